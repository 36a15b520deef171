/*
 * Runs the update checker against a real HTTP server on the loopback, so status codes, redirects,
 * size limits and timeouts pass through the actual HttpManifestSource. A test usually routes an
 * answer, builds a checker for the server's address, awaits start() and reads the outcome from
 * available() and the log. The network is real but the timers are fake, so a timeout expires only
 * when a test advances them.
 */
#include "fenwold/src/update_check.h"

#include "tests/support/local_http_server.h"
#include "tests/fenwold/update_test_support.h"
#include "tests/support/await_future.h"
#include "tests/support/test_main.h"
#include "tests/support/wait_until.h"

#include <QTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using fenwold::HttpManifestSource;
using fenwold::UpdateCheck;
using qvtest::LocalHttpServer;

namespace {

// With declareLength off there is no Content-Length, and the end of the body is marked by the
// server closing the connection.
QByteArray response(const QByteArray& status, const QByteArray& body, bool declareLength = true)
{
    return qvtest::httpResponse(status, body, declareLength, "application/json");
}

// manifest(105) announces version 1.105 as build 105, with a Windows artifact that has an address
// and a size.
QByteArray manifest(int build)
{
    return "{\"build\":" + QByteArray::number(build) + ",\"version\":\"1." + QByteArray::number(build) +
           "\",\"artifacts\":{\"windows\":{\"url\":\"https://dl.test/Q.exe\",\"size\":5}}}";
}

} // namespace

class ManifestFetchTest final : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<qvtest::CheckerEnvironment> _env;
    std::unique_ptr<LocalHttpServer> _server;

    // The checker works on the environment's preferences, clock and timers, so it has to be gone
    // before cleanup() resets _env; the tests keep it in a local for that. Plain HTTP is allowed
    // by default here because the local server has no TLS.
    std::unique_ptr<UpdateCheck>
    checker(const QUrl& manifestUrl,
            HttpManifestSource::Transport transport = HttpManifestSource::Transport::allowPlainHttpForTesting)
    {
        auto check = std::make_unique<UpdateCheck>(_env->prefs, _env->clock, _env->timers,
                                                   std::make_unique<HttpManifestSource>(_env->timers, transport));
        check->configure(_env->config(manifestUrl));
        return check;
    }

private slots:
    void init()
    {
        _env = std::make_unique<qvtest::CheckerEnvironment>();
        _server = std::make_unique<LocalHttpServer>();
    }
    void cleanup()
    {
        _server.reset();
        _env.reset();
    }

    void answers_data()
    {
        QTest::addColumn<QByteArray>("answer");
        // The value -1 stands for no update on offer.
        QTest::addColumn<qint64>("available");
        QTest::addColumn<QString>("logLine");

        // One byte over the limit, so 262145 blanks.
        const QByteArray huge(HttpManifestSource::kMaxManifestBytes + 1, ' ');
        QTest::newRow("found") << response("200 OK", manifest(105)) << qint64(105)
                               << u"checked: update available 1.105 (105)"_s;
        QTest::newRow("up to date") << response("200 OK", manifest(104)) << qint64(-1)
                                    << u"checked: up to date (current 104)"_s;
        QTest::newRow("not found") << response("404 Not Found", "<html>gone</html>") << qint64(-1)
                                   << u"check failed: HTTP 404"_s;
        // This body is over the limit too, yet the status is what must be reported.
        QTest::newRow("error with a large page")
            << response("500 Internal Server Error", huge) << qint64(-1) << u"check failed: HTTP 500"_s;
        // The relative Location leads to /v2.json, which answers() routes to build 106, so finding
        // 106 proves that the redirect was followed.
        QTest::newRow("redirect followed") << QByteArray("HTTP/1.1 302 Found\r\nLocation: /v2.json\r\n"
                                                         "Content-Length: 0\r\nConnection: close\r\n\r\n")
                                           << qint64(106) << u"checked: update available 1.106 (106)"_s;
        QTest::newRow("declared too large")
            << response("200 OK", huge) << qint64(-1) << u"check failed: manifest larger than 262144 bytes"_s;
        // Without a declared length the limit can only be noticed while the body arrives. The text
        // begins with a complete manifest, which must not be accepted from the part already read.
        QTest::newRow("streamed too large") << response("200 OK", manifest(105) + huge, false) << qint64(-1)
                                            << u"check failed: manifest larger than 262144 bytes"_s;
        // Blanks are legal after a JSON object, so this pads a good manifest to exactly 262144
        // bytes: the limit itself is still accepted.
        QTest::newRow("largest accepted")
            << response("200 OK",
                        manifest(105) + QByteArray(HttpManifestSource::kMaxManifestBytes - manifest(105).size(), ' '),
                        false)
            << qint64(105) << u"checked: update available 1.105 (105)"_s;
        QTest::newRow("not UTF-8") << response("200 OK", "{\"build\":105,\"version\":\"\xff\"}") << qint64(-1)
                                   << u"check failed: manifest is not valid UTF-8"_s;
    }
    void answers()
    {
        QFETCH(QByteArray, answer);
        QFETCH(qint64, available);
        QFETCH(QString, logLine);
        _server->route("/version.json", answer);
        _server->route("/v2.json", response("200 OK", manifest(106)));
        auto check = checker(_server->url(u"/version.json"_s));
        qvtest::await(check->start());
        QCOMPARE(check->available() ? check->available()->build : -1, available);
        QVERIFY2(_env->log.contains(logLine), qPrintable(_env->log.join(u'\n')));
        QVERIFY(!check->checking());
    }

    // A server that never answers: the attempt fails when its stage runs out
    // (the client may report the request as sent only after the server read it,
    // so the stage that ends it is the connection's or the response's).
    void slowServerTimesOut()
    {
        auto check = checker(_server->url(u"/silent"_s));
        auto started = check->start();
        QVERIFY(_server->waitForRequest());
        QCOMPARE(_server->requestCount(), 1);
        // Stops one millisecond before the connect timeout, so the attempt must still be open.
        _env->timers.advance(HttpManifestSource::kConnectTimeout - 1ms);
        QVERIFY(!started.isFinished()); // no stage has run out
        // The report that the request was sent comes from the transport's thread, maybe late, and
        // starts the response's stage anew: the clock steps on until one stage has run out.
        QVERIFY(qvtest::waitUntil([&]() {
            _env->timers.advance(100ms);
            return started.isFinished();
        }));
        qvtest::await(started);
        const QStringList failures = _env->log.filter(u"check failed: "_s);
        // One attempt may log one failure, whichever stage ended it.
        QCOMPARE(failures.size(), 1);
        QVERIFY2(failures.constFirst() == u"check failed: no response within 15 s"_s ||
                     failures.constFirst() == u"check failed: no connection within 10 s"_s,
                 qPrintable(failures.constFirst()));
        QVERIFY(!check->checking());
        QVERIFY(!check->available());
        QCOMPARE(_env->timers.activeTimers(), 1); // the retry
    }

    void plainHttpIsRefused()
    {
        _server->route("/version.json", response("200 OK", manifest(105)));
        auto check = checker(_server->url(u"/version.json"_s), HttpManifestSource::Transport::httpsOnly);
        qvtest::await(check->start());
        QVERIFY(!check->available());
        // The server had an answer ready but saw no request, so the address is refused before
        // anything is sent.
        QCOMPARE(_server->requestCount(), 0);
        QVERIFY(_env->log.contains(u"check failed: manifest address is not https"_s));
    }
};

QV_TEST_CLASS(ManifestFetchTest)
#include "manifest_fetch_test.moc"
