/*
 * Turns thrown failures and HTTP responses into a kind, a short text and a fuller raw text, and
 * compares all three with what is expected. Most tests are pairs: the slot ending in _data fills a
 * table, and QTest runs the slot of the same name once for each row, where QFETCH reads the cells
 * by column name. The later tables check the helpers for cleaning up detail text, reading a page
 * title and recognising HTML. No state passes from one test to another.
 */
#include "mosswick/src/error_description.h"
#include "tests/support/test_main.h"

#include <QTest>

#include <functional>
#include <stdexcept>

using namespace mosswick;
using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

using Thrower = std::function<void()>;
// Lets a QTest column hold a function, so that a row can carry the throw itself. The macro needs a
// name without commas or spaces, hence the alias.
Q_DECLARE_METATYPE(Thrower)
Q_DECLARE_METATYPE(mosswick::ErrorKind)

class ErrorDescriptionTest final : public QObject
{
    Q_OBJECT

private slots:
    // A row holds a function that throws, not a finished exception, so the failure reaches
    // describeError with its real dynamic type, just as from a catch block.
    void classifiesFailures_data()
    {
        QTest::addColumn<Thrower>("fail");
        QTest::addColumn<ErrorKind>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("raw");
        // 10000 ms divides evenly by 1000, so the text counts in seconds, while raw stays in
        // milliseconds.
        QTest::newRow("time-out of whole seconds")
            << Thrower([] { throw TimeoutError({}, 10s); }) << ErrorKind::timeout << u"timeout 10s"_s
            << u"TimeoutError after 10000 ms"_s;
        // 2500 ms is no whole number of seconds and keeps its unit. The message goes to raw alone;
        // the text shows nothing but the duration.
        QTest::newRow("time-out of a fraction")
            << Thrower([] { throw TimeoutError(u"no answer"_s, 2500ms); }) << ErrorKind::timeout
            << u"timeout 2500ms"_s << u"TimeoutError after 2500 ms: no answer"_s;
        // The system's reason follows the message in parentheses. The error number appears in raw
        // but not in the text.
        QTest::newRow("socket failure with the system's reason")
            << Thrower([] { throw SocketError(u"Connection refused"_s, OsError{111, u"refused"_s}); })
            << ErrorKind::offline << u"Connection refused (refused)"_s
            << u"SocketError: Connection refused (OS Error: refused, errno = 111)"_s;
        // An empty reason must not leave empty parentheses in the text, though raw still shows the
        // empty place before errno.
        QTest::newRow("socket failure with an empty system reason")
            << Thrower([] { throw SocketError(u"Host down"_s, OsError{64, {}}); }) << ErrorKind::offline
            << u"Host down"_s << u"SocketError: Host down (OS Error: , errno = 64)"_s;
        // With nothing to show, the text falls back to a fixed phrase so that it is never blank
        // here; raw ends right after its prefix.
        QTest::newRow("socket failure without any message")
            << Thrower([] { throw SocketError({}); }) << ErrorKind::offline << u"socket error"_s
            << u"SocketError: "_s;
        // A failed TLS handshake counts as the server's trouble, not as being offline as for a
        // plain socket failure.
        QTest::newRow("TLS failure")
            << Thrower([] { throw TlsError(u"CERTIFICATE_VERIFY_FAILED"_s); }) << ErrorKind::serverUnavailable
            << u"TLS: CERTIFICATE_VERIFY_FAILED"_s << u"TlsError: CERTIFICATE_VERIFY_FAILED"_s;
        // The status is found in the middle of the message, and the words around it are dropped
        // from raw too. The result equals that of a 404 response with an empty body.
        QTest::newRow("HTTP failure naming a status is that answer")
            << Thrower([] { throw HttpError(u"server replied HTTP 404 here"_s); }) << ErrorKind::rejected
            << u"HTTP 404"_s << u"HTTP 404"_s;
        // Same path as the row above, but a 5xx status changes the kind from rejected to
        // serverUnavailable.
        QTest::newRow("HTTP failure naming a server status")
            << Thrower([] { throw HttpError(u"HTTP 503"_s); }) << ErrorKind::serverUnavailable << u"HTTP 503"_s
            << u"HTTP 503"_s;
        QTest::newRow("HTTP failure without status")
            << Thrower([] { throw HttpError(u"Network unreachable"_s); }) << ErrorKind::offline
            << u"Network unreachable"_s << u"HttpError: Network unreachable"_s;
        // Reading 4040 as 404 with a digit left over would turn this into a refusal. The number
        // must end after three digits, so this is handled as a message without status.
        QTest::newRow("four digits are no status")
            << Thrower([] { throw HttpError(u"HTTP 4040"_s); }) << ErrorKind::offline << u"HTTP 4040"_s
            << u"HttpError: HTTP 4040"_s;
        // The type name is kept for raw, and the text starts with the message itself.
        QTest::newRow("client connection failure loses its type prefix")
            << Thrower([] { throw ClientConnectionError(u"Connection closed before full header"_s); })
            << ErrorKind::offline << u"Connection closed before full header"_s
            << u"ClientConnectionError: Connection closed before full header"_s;
        // Unlike the network failures above, raw gets no type name in front here.
        QTest::newRow("format failure shows its message")
            << Thrower([] { throw base::FormatError(u"unexpected end of input"_s); }) << ErrorKind::unknown
            << u"unexpected end of input"_s << u"unexpected end of input"_s;
        // The folders of a quoted absolute path are replaced by an ellipsis in the text, leaving
        // the file name. Raw keeps the whole path.
        QTest::newRow("file failure")
            << Thrower([] { throw base::FileSystemError(u"cannot open '/home/ann/backups/2026.qvb'"_s); })
            << ErrorKind::unknown << u"cannot open '\u2026/2026.qvb'"_s
            << u"cannot open '/home/ann/backups/2026.qvb'"_s;
        QTest::newRow("a plain standard failure")
            << Thrower([] { throw std::runtime_error("disk full"); }) << ErrorKind::unknown << u"disk full"_s
            << u"disk full"_s;
        // The platform's client quotes the whole URL; tokens in it stay out of both texts.
        QTest::newRow("URL credentials and query are left out")
            << Thrower([] { throw HttpError(u"Error transferring https://ann:pw@login.example/cb?code=s3cret#x"_s); })
            << ErrorKind::offline << u"Error transferring https://login.example/cb?\u2026"_s
            << u"HttpError: Error transferring https://login.example/cb?\u2026"_s;
    }
    void classifiesFailures()
    {
        QFETCH(Thrower, fail);
        QFETCH(ErrorKind, kind);
        QFETCH(QString, text);
        QFETCH(QString, raw);
        // Stays null if a row's function returns without throwing, so each row has to throw.
        // Catching everything matters because the rows mix the kit's own types with
        // std::runtime_error.
        std::exception_ptr caught;
        try {
            fail();
        } catch (...) {
            caught = std::current_exception();
        }
        const ErrorDescription d = describeError(caught);
        QCOMPARE(d.kind, kind);
        QCOMPARE(d.text, text);
        QCOMPARE(d.raw, raw);
    }

    // Text and raw are equal here, and the expected form shows that string once, after the kind's
    // name.
    void textForm()
    {
        const ErrorDescription d{ErrorKind::serverUnavailable, u"HTTP 502"_s, u"HTTP 502"_s};
        QCOMPARE(d.toString(), u"ErrorDescription(ErrorKind.serverUnavailable, HTTP 502)"_s);
    }

    void httpResponses_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<ErrorKind>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("raw");
        // The spaces and the line break around the body are trimmed in both texts. Without a
        // content type, raw has no line for it.
        QTest::newRow("404 plain text") << 404 << u"  Not found \n"_s << QString() << ErrorKind::rejected
                                        << u"HTTP 404\nNot found"_s << u"HTTP 404\nNot found"_s;
        // An HTML page in a 4xx response makes it serverUnavailable where plain text would give
        // rejected. The text shows the title with its entity decoded, while raw keeps the markup
        // as received.
        QTest::newRow("403 HTML with an entity")
            << 403 << u"<html><head><title>Access &amp; Denied</title></head></html>"_s << u"text/html"_s
            << ErrorKind::serverUnavailable << u"HTTP 403\nAccess & Denied"_s
            << u"HTTP 403\ntext/html\n<html><head><title>Access &amp; Denied</title></head></html>"_s;
        // The body has no markup, so the content type decides, whatever its letter case and
        // despite the charset after it. With no title to show, the text says "HTML page".
        QTest::newRow("4xx by content type alone is HTML")
            << 401 << u"nope"_s << u"Text/HTML; charset=utf-8"_s << ErrorKind::serverUnavailable
            << u"HTTP 401\nHTML page"_s << u"HTTP 401\nText/HTML; charset=utf-8\nnope"_s;
        QTest::newRow("502 empty") << 502 << QString() << QString() << ErrorKind::serverUnavailable << u"HTTP 502"_s
                                   << u"HTTP 502"_s;
        QTest::newRow("302") << 302 << QString() << QString() << ErrorKind::serverUnavailable << u"HTTP 302"_s
                             << u"HTTP 302"_s;
        // A 2xx status is not a failure in itself, so neither this row nor the 204 below gets a
        // more definite kind.
        QTest::newRow("200") << 200 << QString() << QString() << ErrorKind::unknown << u"HTTP 200"_s << u"HTTP 200"_s;
        QTest::newRow("204") << 204 << QString() << QString() << ErrorKind::unknown << u"HTTP 204"_s << u"HTTP 204"_s;
        // The limit of three lines includes the status line, so two of the body's four lines
        // remain, and the ellipsis joins the last one. Raw keeps the body whole.
        QTest::newRow("JSON refusal of four lines keeps three")
            << 400 << u"{\n\"error\": \"bad\",\n\"hint\": 1\n}"_s << u"application/json"_s << ErrorKind::rejected
            << u"HTTP 400\n{\n\"error\": \"bad\",\u2026"_s
            << u"HTTP 400\napplication/json\n{\n\"error\": \"bad\",\n\"hint\": 1\n}"_s;
    }
    void httpResponses()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, contentType);
        QFETCH(ErrorKind, kind);
        QFETCH(QString, text);
        QFETCH(QString, raw);
        // A null cell stands for a response without a content type and becomes nullopt; any other
        // string is passed on.
        const auto d = describeHttpResponse(status, body,
                                            contentType.isNull() ? std::nullopt : std::optional<QString>(contentType));
        QCOMPARE(d.kind, kind);
        QCOMPARE(d.text, text);
        QCOMPARE(d.raw, raw);
    }

    // Raw and text have separate limits. The body has no line breaks, so splitting raw must give
    // exactly three lines: status, content type and the cut body.
    void longBodyIsCutInRaw()
    {
        const QString body(5000, u'x');
        const auto d = describeHttpResponse(500, body, u"text/plain"_s);
        const QStringList lines = d.raw.split(u'\n');
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], u"HTTP 500"_s);
        QCOMPARE(lines[1], u"text/plain"_s);
        QCOMPARE(lines[2], QString(2048, u'x') + u'\u2026');
        // 240 characters are kept and the ellipsis is the 241st, counted over the whole text and
        // not over the body alone.
        QCOMPARE(d.text.size(), 241);
        QVERIFY(d.text.endsWith(u'\u2026'));
    }

    void sanitize_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("maxChars");
        QTest::addColumn<int>("maxLines");
        QTest::addColumn<QString>("expected");
        QStringList ten;
        for (int i = 1; i <= 10; ++i) {
            ten << u"line %1"_s.arg(i);
        }
        QTest::newRow("ten lines keep eight") << ten.join(u'\n') << 600 << 8
                                              << ten.mid(0, 8).join(u'\n') + u'\u2026';
        QStringList forty;
        for (int i = 1; i <= 40; ++i) {
            forty << u"frame %1"_s.arg(i);
        }
        QTest::newRow("detail text keeps twelve") << forty.join(u'\n') << 1200 << 12
                                                  << forty.mid(0, 12).join(u'\n') + u'\u2026';
        // The no-break space after "second" is trimmed like an ordinary one, and a line holding
        // just a space and a tab counts as blank.
        QTest::newRow("blank lines dropped, ends trimmed")
            << u"  first  \n\n \t \nsecond\u00A0\n"_s << 600 << 8 << u"first\nsecond"_s;
        // Backslashes separate folders too, but the shortened path is written with a slash. The
        // words outside the quotes survive.
        QTest::newRow("Windows path between apostrophes")
            << u"cannot read 'C:\\Users\\ann\\Docs\\file.txt' now"_s << 600 << 8
            << u"cannot read '\u2026/file.txt' now"_s;
        // The opening and closing quotes need not match, and each is kept as it stands.
        QTest::newRow("mixed quotes and a POSIX path")
            << u"open \"/var/lib/app/data.db' failed"_s << 600 << 8 << u"open \"\u2026/data.db' failed"_s;
        // Shortening applies to absolute paths; this one starts with neither a slash nor a drive
        // letter.
        QTest::newRow("relative path untouched") << u"open 'data/file.txt'"_s << 600 << 8
                                                 << u"open 'data/file.txt'"_s;
        // Stack frames go without an ellipsis in their place, unlike lines lost to the limit.
        QTest::newRow("stack trace removed")
            << u"Bad state: no element\n#0      main (file:///a.dart:3:5)\n#1      run"_s << 600 << 8
            << u"Bad state: no element"_s;
        // The page gives way to its title on a line of its own, after the words before it. Runs of
        // white space inside the title, the line break included, become one space.
        QTest::newRow("HTML page by its title")
            << u"Upload failed: <!DOCTYPE html><html><title>502  Bad\nGateway</title></html>"_s << 600 << 8
            << u"Upload failed:\n502 Bad Gateway"_s;
        QTest::newRow("HTML page without title")
            << u"<html><body>oops</body></html>"_s << 600 << 8 << u"HTML page"_s;
        // The first six characters are "abcde " with its space, which is trimmed before the
        // ellipsis is added.
        QTest::newRow("characters capped and trimmed")
            << u"abcde fghij"_s << 6 << 8 << u"abcde\u2026"_s;
        // The emoji takes two UTF-16 units, so a cut after three would keep half of it. The whole
        // character goes and two units remain.
        QTest::newRow("a cut never splits a surrogate pair")
            << u"ab\U0001F600cd"_s << 3 << 8 << u"ab\u2026"_s;
    }
    void sanitize()
    {
        QFETCH(QString, input);
        QFETCH(int, maxChars);
        QFETCH(int, maxLines);
        QFETCH(QString, expected);
        QCOMPARE(sanitizeErrorDetail(input, maxChars, maxLines), expected);
    }

    void htmlTitles_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("title"); // null: none
        // Each entity is decoded once: "&amp;lt;" has to end as "&lt;", which fails if the
        // ampersand is decoded before "&lt;" is looked for. The tag also matches in capitals and
        // with an attribute.
        QTest::newRow("entities in order") << u"<TITLE lang=en>&lt;a&gt; &quot;b&quot; &#39;c&#39;&nbsp;&amp;lt;</TITLE>"_s
                                           << u"<a> \"b\" 'c' &lt;"_s;
        // A title of nothing but white space counts as no title, so callers need not check for an
        // empty one.
        QTest::newRow("empty title") << u"<title> \n </title>"_s << QString();
        QTest::newRow("no title") << u"<html></html>"_s << QString();
    }
    void htmlTitles()
    {
        QFETCH(QString, html);
        QFETCH(QString, title);
        const auto t = htmlTitle(html);
        // Presence is compared first, so a missing title and an unexpected one both fail here
        // before the optional is read.
        QCOMPARE(t.has_value(), !title.isNull());
        if (t) {
            QCOMPARE(*t, title);
        }
    }

    void htmlDetection_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("html");
        QTest::newRow("doctype with a no-break space") << u"<!DOCTYPE\u00A0html>"_s << true;
        QTest::newRow("body tag") << u"x <BODY>"_s << true;
        // "<html" must be followed by the end of the tag name, or any longer word starting that
        // way would match.
        QTest::newRow("a word starting like html") << u"<htmlish>"_s << false;
        QTest::newRow("plain") << u"Not found"_s << false;
    }
    void htmlDetection()
    {
        QFETCH(QString, text);
        QFETCH(bool, html);
        QCOMPARE(looksLikeHtml(text), html);
    }
};

// The moc output is included below because the Q_OBJECT class is defined in a .cpp file and moc's
// code needs its full definition.
QV_TEST_CLASS(ErrorDescriptionTest)
#include "error_description_test.moc"
