/*
 * Checks title extraction from two sides: the parser directly on strings, and the whole fetch over
 * real HTTP against a server on the loopback. A network test sets up its routes, starts a fetch,
 * waits for the future and compares the title, the requests the server recorded and the log lines
 * with the fetcher's prefix. An empty optional stands for any kind of "no title", so the log is
 * what separates a quiet refusal from a failure. Sockets run in real time while the fetcher's
 * time-outs hang on fake timers, so a time-out happens only where a test advances them.
 */
#include "app/services/page_title.h"

#include "tests/support/captured_log.h"
#include "tests/support/fake_time.h"
#include "tests/support/local_http_server.h"
#include "tests/support/test_main.h"
#include "tests/support/wait_until.h"

#include <QTest>

#include <optional>

using namespace std::chrono_literals;

namespace {

using Title = std::optional<QString>;

// Filters the captured lines, so that output from other components in the same capture does not
// disturb the exact comparisons.
constexpr QStringView kLogPrefix = u"[PageTitle] ";

} // namespace

class PageTitleTest final : public QObject
{
    Q_OBJECT

private:
    // Must stay above _timers, which is built from it: members are initialised in the order they
    // are declared.
    qvtest::FakeClock _clock;
    qvtest::FakeTimerService _timers{_clock};

    // Fetches with the fake timers, which never fire unless a test moves them.
    Title fetch(const QUrl& url)
    {
        QFuture<Title> f = app::PageTitle::fetch(url, _timers);
        // Calling result() on an unfinished future would block the test. The marker text also
        // differs from an empty optional, so a fetch that hangs fails even the tests that expect
        // no title.
        if (!qvtest::waitFor(f).isFinished()) {
            return QStringLiteral("<still running>");
        }
        return f.result();
    }

private slots:
    void extractsTitle_data()
    {
        QTest::addColumn<QString>("html");
        // QTest wants the type of a streamed value to match its column, hence the explicit
        // Title(...) in the rows. Title() is "no title", which is not the same as an optional
        // holding an empty string.
        QTest::addColumn<Title>("title");
        QTest::newRow("plain") << QStringLiteral("<html><head><title>Hello</title></head>")
                               << Title(QStringLiteral("Hello"));
        QTest::newRow("upper case with attribute")
            << QStringLiteral("<TITLE lang=\"en\">A &amp; B</TITLE>") << Title(QStringLiteral("A & B"));
        QTest::newRow("lines, extra blanks, blank before >")
            << QStringLiteral("<title>\n   Several \n\t lines  here \n</title >")
            << Title(QStringLiteral("Several lines here"));
        // The match has to end at the nearest end tag; a greedy one would run on to the second
        // </title>.
        QTest::newRow("first title wins")
            << QStringLiteral("<title>One</title><title>Two</title>") << Title(QStringLiteral("One"));
        QTest::newRow("inner tags removed")
            << QStringLiteral("<title>a <b>bold</b> word</title>") << Title(QStringLiteral("a bold word"));
        // Fixes the order of two steps: tags are removed before references are decoded. The other
        // way round, &lt;b&gt; would turn into <b>, be taken for a tag, and only "x" would be
        // left.
        QTest::newRow("encoded brackets stay text")
            << QStringLiteral("<title>&lt;b&gt;x</title>") << Title(QStringLiteral("<b>x"));
        // Once the span tags and the blanks are gone nothing remains, and that counts as no title
        // rather than as an empty one.
        QTest::newRow("only tags and blanks") << QStringLiteral("<title> <span> </span>\n</title>") << Title();
        QTest::newRow("empty") << QStringLiteral("<title></title>") << Title();
        QTest::newRow("no title") << QStringLiteral("<html><body>x</body></html>") << Title();
        // The tag name has to end after "title"; a bare prefix match would accept <titled>.
        QTest::newRow("not a title tag") << QStringLiteral("<titled>x</titled>") << Title();
        // Without an end tag there is no title, so a page cut off in the middle of one gives
        // nothing instead of a fragment.
        QTest::newRow("unclosed") << QStringLiteral("<title>never closed") << Title();
        // 65 is "A", and hexadecimal 42 is 66, "B".
        QTest::newRow("decimal and hex") << QStringLiteral("<title>&#65;&#x42;</title>") << Title(QStringLiteral("AB"));
        QTest::newRow("upper-case X is no hex reference")
            << QStringLiteral("<title>&#X41;</title>") << Title(QStringLiteral("&#X41;"));
        QTest::newRow("unknown name stays")
            << QStringLiteral("<title>&X; &foo;</title>") << Title(QStringLiteral("&X; &foo;"));
        QTest::newRow("names in any case")
            << QStringLiteral("<title>&AMP;&Quot;&apos;</title>") << Title(QStringLiteral("&\"'"));
        // 1114112 is 0x110000, one past U+10FFFF. The reference stays as written in both
        // notations; the "astral" row below holds the last value that is still decoded, 1114111.
        QTest::newRow("past the last code point")
            << QStringLiteral("<title>&#1114112;|&#x110000;</title>") << Title(QStringLiteral("&#1114112;|&#x110000;"));
        // The number does not fit 64 bits. A failed conversion must leave the text alone, not
        // produce a wrapped or zero character.
        QTest::newRow("number too long to parse") << QStringLiteral("<title>&#99999999999999999999999;</title>")
                                                  << Title(QStringLiteral("&#99999999999999999999999;"));
        // 0xD800 and 57343 (0xDFFF) are the two ends of the surrogate range. Neither is a
        // character on its own, so both references stay text, while the raw U+2028 between them
        // becomes an ordinary blank.
        QTest::newRow("surrogate halves stay")
            << QStringLiteral("<title>&#xD800;\u2028&#57343;</title>") << Title(QStringLiteral("&#xD800; &#57343;"));
        // Both characters take two UTF-16 units in a QString, so the decoder has to write a
        // surrogate pair; a single 16-bit unit would cut the value.
        QTest::newRow("astral") << QStringLiteral("<title>&#x1F600;&#1114111;</title>")
                                << Title(QString::fromUcs4(U"\U0001F600\U0010FFFF"));
        QTest::newRow("table") << QStringLiteral("<title>&laquo;&raquo;&ndash;&mdash;&hellip;&copy;&lt;&gt;</title>")
                               << Title(QStringLiteral("\u00AB\u00BB\u2013\u2014\u2026\u00A9<>"));
        // ECMAScript white space (wider than PCRE2's \s) joins to one blank, also
        // when it came from a reference.
        QTest::newRow("wide white space")
            << QStringLiteral("<title>\u00A0A&nbsp;\u2028B\uFEFF\u3000</title>") << Title(QStringLiteral("A B"));
        // The same wide class of blanks ends the tag name: U+00A0 separates "title" from its
        // attribute, and U+2003 may stand before the closing bracket.
        QTest::newRow("space class in the tag")
            << QStringLiteral("<title\u00A0id=x>T</title\u2003>") << Title(QStringLiteral("T"));
    }
    void extractsTitle()
    {
        QFETCH(QString, html);
        QFETCH(Title, title);
        QCOMPARE(app::PageTitle::extractHtmlTitle(html), title);
    }

    void fetchesTitleWithOnlyTheAcceptHeader()
    {
        qvtest::LocalHttpServer server(qvtest::LocalHttpServer::Unrouted::notFound);
        server.routeHtml("/page", "<html><head><title>Caf\xc3\xa9 &amp; Bar</title></head><body></body></html>");
        QUrl url = server.url(QStringLiteral("/page?q=1"));
        // Credentials in the address are the bait for the Authorization check below: they must not
        // turn into a header.
        url.setUserInfo(QStringLiteral("user:secret"));
        QCOMPARE(fetch(url), Title(QStringLiteral("Caf\u00e9 & Bar")));

        // One page costs one request, with no probe beforehand and no retry.
        QCOMPARE(server.requests().size(), 1);
        const QByteArray head = server.requests().constFirst();
        QVERIFY(head.startsWith("GET /page?q=1 HTTP/1.1\r\n"));
        // Header names are case-insensitive, so the checks run on a lower-case copy. The request
        // line is compared before that, in its original case.
        const QByteArray lower = head.toLower();
        // The line breaks on both sides tie the match to a whole header line, so a longer Accept
        // list would fail.
        QVERIFY(lower.contains("\r\naccept: text/html\r\n"));
        QVERIFY(!lower.contains("authorization"));
        QVERIFY(!lower.contains("cookie"));
    }

    void otherSchemesMakeNoRequest_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1/x");
        QTest::newRow("mailto") << QStringLiteral("mailto:a@example.com");
        QTest::newRow("file") << QStringLiteral("file:///etc/hostname");
        // Parses as a URL without a scheme, which is refused like a foreign one.
        QTest::newRow("none") << QStringLiteral("just words");
    }
    void otherSchemesMakeNoRequest()
    {
        QFETCH(QString, url);
        // Calls the fetcher directly, not through the waiting helper: the future has to be
        // finished on return, before the event loop has had a chance to run.
        QFuture<Title> f = app::PageTitle::fetch(QUrl(url), _timers);
        QVERIFY(f.isFinished());
        QCOMPARE(f.result(), Title());
    }

    void refusedAnswersGiveNothingSilently_data()
    {
        QTest::addColumn<QByteArray>("head");
        // Has no content type, which by itself is accepted (see acceptedContentTypes), so here it
        // is the status that refuses. The 201 row shows that a success status other than 200 is
        // not enough even for HTML.
        QTest::newRow("204") << QByteArrayLiteral("HTTP/1.1 204 No Content");
        QTest::newRow("201") << QByteArrayLiteral("HTTP/1.1 201 Created\r\nContent-Type: text/html");
        QTest::newRow("404") << QByteArrayLiteral("HTTP/1.1 404 Not Found\r\nContent-Type: text/html");
        QTest::newRow("500") << QByteArrayLiteral("HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html");
        QTest::newRow("plain text") << QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Type: text/plain");
        QTest::newRow("json") << QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Type: application/json");
    }
    void refusedAnswersGiveNothingSilently()
    {
        QFETCH(QByteArray, head);
        qvtest::LocalHttpServer server(qvtest::LocalHttpServer::Unrouted::notFound);
        // The body holds a perfectly good title, so an empty result can only come from the status
        // or the content type.
        server.route("/x", qvtest::keptAlive(head, QByteArrayLiteral("<title>There</title>")));
        // Has to exist before the fetch starts, as it can only collect lines written during its
        // lifetime.
        qvtest::CapturedLog lines;
        QCOMPARE(fetch(server.url(QStringLiteral("/x"))), Title());
        // An answer that is simply not a page is an ordinary outcome and leaves no log line,
        // unlike the bad redirects and time-outs further down.
        QCOMPARE(lines.linesStartingWith(kLogPrefix), QStringList());
    }

    void acceptedContentTypes_data()
    {
        QTest::addColumn<QByteArray>("head");
        // A missing content type is given the benefit of the doubt. In the other rows the
        // parameter after the semicolon and the letter case do not count.
        QTest::newRow("no content type") << QByteArrayLiteral("HTTP/1.1 200 OK");
        QTest::newRow("xhtml with charset")
            << QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Type: application/xhtml+xml; charset=utf-8");
        QTest::newRow("upper case") << QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Type: TEXT/HTML");
    }
    void acceptedContentTypes()
    {
        QFETCH(QByteArray, head);
        qvtest::LocalHttpServer server(qvtest::LocalHttpServer::Unrouted::notFound);
        server.route("/x", qvtest::keptAlive(head, QByteArrayLiteral("<title>There</title>")));
        QCOMPARE(fetch(server.url(QStringLiteral("/x"))), Title(QStringLiteral("There")));
    }

    void bodyIsUtf8WhateverTheCharset()
    {
        qvtest::LocalHttpServer server(qvtest::LocalHttpServer::Unrouted::notFound);
        // The bytes E9 and E8 are accented letters in Latin-1 but broken sequences in UTF-8. Each
        // becomes one U+FFFD, which shows that the declared charset is ignored and that bad bytes
        // do not fail the fetch.
        server.route("/latin1",
                     qvtest::keptAlive(QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=iso-8859-1"),
                                       QByteArrayLiteral("<title>Caf\xe9 cr\xe8me</title>")));
        QCOMPARE(fetch(server.url(QStringLiteral("/latin1"))), Title(QStringLiteral("Caf\uFFFD cr\uFFFDme")));
    }

    void hugePageIsReadOnlyToTheLimit()
    {
        qvtest::LocalHttpServer server(qvtest::LocalHttpServer::Unrouted::notFound);
        // Four MiB, more than the fetcher reads. The title behind the filler is out of reach,
        // while the one in front is still found: hitting the limit ends the reading normally and
        // is not treated as an error.
        const QByteArray filler(4 * 1024 * 1024, 'x');
        server.routeHtml("/late", "<html><head>" + filler + "<title>Too late</title></head></html>");
        server.routeHtml("/early", "<html><head><title>Early</title></head>" + filler + "</html>");
        QCOMPARE(fetch(server.url(QStringLiteral("/late"))), Title());
        QCOMPARE(fetch(server.url(QStringLiteral("/early"))), Title(QStringLiteral("Early")));
    }

    void followsRedirects()
    {
        qvtest::LocalHttpServer server(qvtest::LocalHttpServer::Unrouted::notFound);
        // The first hop has a relative Location and the second an absolute one; both forms must
        // resolve.
        server.routeRedirect("/a", "/b");
        server.routeRedirect("/b", server.url(QStringLiteral("/c")).toEncoded());
        server.routeHtml("/c", "<title>Landed</title>");
        QCOMPARE(fetch(server.url(QStringLiteral("/a"))), Title(QStringLiteral("Landed")));
        QCOMPARE(server.requests().size(), 3);
    }

    void refusesBadRedirects_data()
    {
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<int>("requests");
        // The route points at itself, so the first request plus kMaxRedirects followed ones reach
        // the server before the fetcher gives up. The other rows stop after one request, because
        // the new scheme is checked before anything is sent to it.
        QTest::newRow("loop") << QByteArrayLiteral("/loop") << 1 + app::PageTitle::kMaxRedirects;
        QTest::newRow("to ftp") << QByteArrayLiteral("ftp://127.0.0.1/file") << 1;
        QTest::newRow("to file") << QByteArrayLiteral("file:///etc/hostname") << 1;
    }
    void refusesBadRedirects()
    {
        QFETCH(QByteArray, location);
        QFETCH(int, requests);
        qvtest::LocalHttpServer server(qvtest::LocalHttpServer::Unrouted::notFound);
        server.routeRedirect("/loop", location);
        qvtest::CapturedLog lines;
        QCOMPARE(fetch(server.url(QStringLiteral("/loop"))), Title());
        QCOMPARE(server.requests().size(), requests);
        // A refused redirect is reported once, however many hops came before it.
        QCOMPARE(lines.linesStartingWith(kLogPrefix).size(), 1);
    }

    // Connection refused: the log line names the address without user, password, port or query.
    void noServerLogsAddressOnly()
    {
        quint16 port = 0;
        {
            // Port 0 lets the system pick a free port. The listener closes at the end of the
            // block, so the number is known but nobody listens there and the connection is
            // refused.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        QUrl url(QStringLiteral("http://127.0.0.1/some/path?token=hidden#frag"));
        url.setPort(port);
        url.setUserInfo(QStringLiteral("user:secret"));
        qvtest::CapturedLog lines;
        QCOMPARE(fetch(url), Title());
        QCOMPARE(lines.linesStartingWith(kLogPrefix),
                 QStringList{QStringLiteral("[PageTitle] http://127.0.0.1/some/path: ConnectionRefusedError")});
    }

    // A server that takes the request and never answers: the stage time-out ends it.
    void silentServerTimesOut()
    {
        qvtest::LocalHttpServer server(qvtest::LocalHttpServer::Unrouted::notFound);
        server.silence("/slow");
        qvtest::CapturedLog lines;
        QFuture<Title> f = app::PageTitle::fetch(server.url(QStringLiteral("/slow")), _timers);
        // Time may move only once the request has arrived; otherwise the time-out could hit the
        // connecting stage instead of the wait for an answer.
        QVERIFY(QTest::qWaitFor([&server]() { return server.requests().size() == 1; }, 20000));
        // Seven seconds lie within the stage's limit. Events are processed before the check, so
        // that a time-out fired too early would have shown itself.
        _timers.advance(7s);
        QCoreApplication::processEvents();
        QVERIFY(!f.isFinished());
        // A stage begins when the transport's thread reports the one before, maybe late.
        int rounds = 0;
        // The predicate is polled, and each poll on an unfinished fetch moves time by one full
        // stage, at most four times. After that it merely waits, so a fetch that ignores its
        // time-outs fails here instead of being pushed along forever.
        QVERIFY(qvtest::waitUntil([&]() {
            if (!f.isFinished() && rounds++ < 4) {
                _timers.advance(app::PageTitle::kStageTimeout);
            }
            return f.isFinished();
        }));
        QCOMPARE(f.result(), Title());
        QCOMPARE(lines.linesStartingWith(kLogPrefix),
                 QStringList{QStringLiteral("[PageTitle] http://127.0.0.1/slow: timed out")});
        // A timer left armed would still fire into a fetch that has already finished.
        QCOMPARE(_timers.activeTimers(), 0);
    }

    // The head and a first piece arrive, then nothing: no title, even though the
    // piece holds one, because the body never ended.
    void stalledBodyTimesOut()
    {
        qvtest::LocalHttpServer server(qvtest::LocalHttpServer::Unrouted::notFound);
        server.route("/stall", qvtest::stalled(QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Type: text/html"),
                                               QByteArrayLiteral("<title>Half</title>")));
        QFuture<Title> f = app::PageTitle::fetch(server.url(QStringLiteral("/stall")), _timers);
        QVERIFY(QTest::qWaitFor([&server]() { return server.requests().size() == 1; }, 20000));
        int rounds = 0;
        // Up to five advances, since the head and the body can each use up a stage and the server
        // having the request does not mean that the client has read the head yet.
        QVERIFY(qvtest::waitUntil([&]() {
            if (!f.isFinished() && rounds++ < 5) {
                _timers.advance(app::PageTitle::kStageTimeout);
            }
            return f.isFinished();
        }));
        QCOMPARE(f.result(), Title());
    }
};

QV_TEST_CLASS(PageTitleTest)
#include "page_title_test.moc"
