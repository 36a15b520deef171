/*
 * Drives CloudStore over real local connections to a fake storage server, while its clock and
 * timers are fakes the tests move by hand. Each test scripts the server's replies, runs a call to
 * its end and compares one short outcome text, so uploads, listings, downloads and deletions share
 * the same expectations. The requests the server recorded are then checked for count, headers and
 * signature. Downloads are also checked on disk: a failed one must leave the older file unchanged
 * and no ".part" file behind.
 */
#include "base/crypto.h"
#include "base/encoding.h"
#include "base/errors.h"
#include "base/json.h"
#include "jessamor/src/cloud_store.h"
#include "jessamor/src/storage_keys.h"
#include "tests/jessamor/fake_storage_server.h"
#include "tests/support/await_future.h"
#include "tests/support/fake_time.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"
#include "tests/support/wait_until.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <limits>
#include <stdexcept>

// Lets describe_data() carry a std::exception_ptr in a QTest column. The macro has to stand
// outside any namespace and before the type's first use there.
Q_DECLARE_METATYPE(std::exception_ptr)

using namespace jessamor;
using qvtest::FakeStorageServer;
using qvtest::StorageReply;
using qvtest::StorageRequest;

namespace {

// In milliseconds, the unit of the x-qv-time header. The fake clock takes microseconds, hence the
// factor of 1000 where it is built.
constexpr std::int64_t kStartMs = 1'700'000'000'000;

// The same seed and label give the same keys on each call, so the store's keys match the ones a
// test hands to the signature check.
StorageKeys sampleKeys()
{
    return deriveStorageKeys(base::SecretBytes(QByteArray(64, '\x2a')), "quillvane/storage-ed25519/v2");
}

// The digest an upload takes when it is given none.
QFuture<QString> digestOf(const QString& path)
{
    // An unreadable file is reported through the future and not thrown, so it reaches the caller
    // of put() in the same way as a network failure.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QtFuture::makeExceptionalFuture<QString>(base::FileSystemError(QStringLiteral("unreadable")));
    }
    return QtFuture::makeReadyFuture(base::toHex(base::crypto::sha256(file.readAll())));
}

// Waits for the future and returns what it failed with, or null on success. waitForFinished()
// rethrows the stored exception, and the pointer taken from it can be examined more than once.
template <typename T> std::exception_ptr failureOf(QFuture<T> future)
{
    try {
        qvtest::settled(future).waitForFinished();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// The failure's type and short text, or "none".
template <typename T> QString outcomeOf(QFuture<T> future)
{
    // The parameter is a copy, but copies of a QFuture share one state, so a test can pass the
    // same future here and to failureOf().
    const std::exception_ptr failure = failureOf(future);
    if (!failure) {
        return QStringLiteral("none");
    }
    // Handlers are tried from the top, so base::Error stays last and takes only what none above it
    // matched. An exception outside all of these types leaves the function.
    try {
        std::rethrow_exception(failure);
    } catch (const CloudStoreException& e) {
        // Joins the status and the described text: status 507 with code "quota" and message "space
        // used up" reads "refused 507 quota: space used up".
        return QStringLiteral("refused ") + QString::number(e.status()) + u' ' + describeCloudError(failure);
    } catch (const CloudTimeoutError&) {
        return QStringLiteral("timeout");
    } catch (const CloudRedirectError&) {
        return QStringLiteral("redirect");
    } catch (const CloudAnswerTooLargeError&) {
        return QStringLiteral("too large");
    } catch (const CloudStoreClosedError&) {
        return QStringLiteral("closed");
    } catch (const CloudSocketError&) {
        return QStringLiteral("socket");
    } catch (const base::FormatError&) {
        return QStringLiteral("format");
    } catch (const base::FileSystemError&) {
        return QStringLiteral("file");
    } catch (const base::Error& e) {
        return QStringLiteral("other ") + e.toString();
    }
}

} // namespace

class CloudStoreTest final : public QObject
{
    Q_OBJECT

    qvtest::FakeClock _clock{kStartMs * 1000};
    // Must be declared after _clock, which it is built from, because members are initialised in
    // declaration order. Nothing here sets the clock back between tests: roundTrip() and
    // clockSkew() expect it to read kStartMs, so they have to stay ahead of the first test that
    // advances time.
    qvtest::FakeTimerService _timers{_clock};

    // A new store for each call, so a clock offset learned or a close() made in one test does not
    // reach the next. The store runs on the shared fake clock and timers, and a test moves its
    // time by advancing them.
    std::unique_ptr<CloudStore> storeFor(const QString& baseUrl)
    {
        return std::make_unique<CloudStore>(baseUrl, sampleKeys(), _clock, _timers, digestOf);
    }

private slots:
    void initTestCase()
    {
        // execute() gives a negative number when the interpreter cannot start or crashes, so
        // comparing with zero covers a missing Python as well as a missing package. A QSKIP in
        // initTestCase() skips every test of the class.
        if (QProcess::execute(qvtest::systemPython(), {QStringLiteral("-c"), QStringLiteral("import cryptography")}) !=
            0) {
            QSKIP("the system Python lacks the cryptography package");
        }
    }

    void objectPaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("sealed name") << QStringLiteral("0123456789abcdef0123456789abcdef")
                                     << QStringLiteral("/v1/o/0123456789abcdef0123456789abcdef");
        QTest::newRow("legacy ledger keeps its slash")
            << QStringLiteral("qv1peer/messages.ndjson") << QStringLiteral("/v1/o/qv1peer/messages.ndjson");
        // The percent sign is itself encoded, to %25, so a name that already contains an escape is
        // not read as one by the server.
        QTest::newRow("space and percent") << QStringLiteral("a b%c") << QStringLiteral("/v1/o/a%20b%25c");
        // These marks and the slash go out as they are; a change to the set would change both the
        // URL and the path that is signed.
        QTest::newRow("component marks stay") << QStringLiteral("-_.!~*'()") << QStringLiteral("/v1/o/-_.!~*'()");
        QTest::newRow("query, fragment and reserved marks")
            << QStringLiteral("a?b#c&d=e+f,g;h:i@j$")
            << QStringLiteral("/v1/o/a%3Fb%23c%26d%3De%2Bf%2Cg%3Bh%3Ai%40j%24");
        // Encoding works on UTF-8 bytes and not on characters: U+00FC becomes the two bytes C3 BC,
        // U+20AC the three bytes E2 82 AC.
        QTest::newRow("utf-8 bytes") << QStringLiteral("f\u00fc\u20ac") << QStringLiteral("/v1/o/f%C3%BC%E2%82%AC");
        // objectPath() only encodes. Refusing dot segments is left to put() and download(), as
        // localFailures() shows.
        QTest::newRow("dot segments stay segments") << QStringLiteral("../x") << QStringLiteral("/v1/o/../x");
    }

    void objectPaths()
    {
        QFETCH(QString, path);
        QFETCH(QString, encoded);
        QCOMPARE(CloudStore::objectPath(path), encoded);
    }

    // Write, list, read and delete against the store, every request checked by the peer.
    void roundTrip()
    {
        FakeStorageServer server;
        qvtest::TempDir dir;
        const auto store = storeFor(server.baseUrl());
        const QByteArray ledger = "{\"id\":1}\n{\"id\":2}\n";
        const QString source = dir.write(QStringLiteral("src/messages.ndjson"), ledger);

        // No digest is given, so the store gets one from digestOf().
        const QString etag = qvtest::await(store->put(QStringLiteral("qv1peer/messages.ndjson"), source));
        QCOMPARE(etag, FakeStorageServer::etagOf(ledger));
        // The etag of the content doubles as its digest here: the signature made with it has to
        // pass the check at the end of this test.
        const QString given =
            qvtest::await(store->put(QStringLiteral("a b%.bin"), source, FakeStorageServer::etagOf(ledger)));
        QCOMPARE(given, etag);

        const QList<CloudObject> listed = qvtest::await(store->list());
        // In path order and not in upload order: "a b%.bin" went up second and is listed first.
        const QList<CloudObject> expected{{QStringLiteral("a b%.bin"), etag},
                                          {QStringLiteral("qv1peer/messages.ndjson"), etag}};
        QCOMPARE(listed, expected);

        // Neither "restore" nor "deep" exists yet, so this also checks that download() makes the
        // missing folders.
        const QString target = dir.filePath(QStringLiteral("restore/deep/messages.ndjson"));
        qvtest::await(store->download(QStringLiteral("qv1peer/messages.ndjson"), target));
        QCOMPARE(dir.read(QStringLiteral("restore/deep/messages.ndjson")), ledger);
        // The content is written under a ".part" name first; once the call has succeeded that name
        // must be gone.
        QVERIFY(!QFile::exists(target + QStringLiteral(".part")));

        qvtest::await(store->deleteAll());
        QVERIFY(server.objects.empty());
        QCOMPARE(qvtest::await(store->list()).size(), 0);

        const QList<StorageRequest>& sent = server.requests();
        // By index: 0 and 1 are the uploads, 2 the listing, 3 the download, 4 the deletion and 5
        // the second listing. The checks below rely on these places.
        QCOMPARE(sent.size(), 6);
        QCOMPARE(sent[0].method, QByteArray("PUT"));
        QCOMPARE(sent[0].header("content-type"), QByteArray("application/octet-stream"));
        QCOMPARE(sent[0].header("content-length"), QByteArray::number(ledger.size()));
        QCOMPARE(sent[0].body, ledger);
        QCOMPARE(sent[1].target, QByteArray("/v1/o/a%20b%25.bin"));
        QCOMPARE(sent[2].target, QByteArray("/v1/list"));
        QCOMPARE(sent[4].method, QByteArray("DELETE"));
        QCOMPARE(sent[4].target, QByteArray("/v1/all"));
        QCOMPARE(sent[0].header("x-qv-storage"), sampleKeys().storageId().toLatin1());
        QCOMPARE(sent[0].header("x-qv-time"), QByteArray::number(kStartMs));
        // The clock has not moved between the two uploads, so their times are equal and only the
        // nonce tells them apart.
        QVERIFY(sent[0].header("x-qv-nonce") != sent[1].header("x-qv-nonce"));
        // The signed headers go out in their fixed order, on every request.
        const QList<QByteArray> signedOrder{"x-qv-storage", "x-qv-time", "x-qv-nonce", "x-qv-sig"};
        for (const StorageRequest& request : sent) {
            QList<QByteArray> names = request.headerNames;
            // Leaves just the signing headers, in the order they were sent. Comparing the whole
            // list also catches one that is missing, doubled or added.
            names.removeIf([](const QByteArray& name) { return !name.startsWith("x-qv-"); });
            QCOMPARE(names, signedOrder);
        }
        // An empty list means that each request passed. A request that fails adds a line with its
        // index and the reason, as in givenDigestIsSigned().
        QCOMPARE(qvtest::rejectedByStoragePeer(sent, sampleKeys()), QStringList());
    }

    // A digest the caller gives is signed as given: the server refuses a body that
    // does not match it, and the peer finds the same.
    void givenDigestIsSigned()
    {
        FakeStorageServer server;
        qvtest::TempDir dir;
        const auto store = storeFor(server.baseUrl());
        const QString source = dir.write(QStringLiteral("f"), "bytes");
        (void)qvtest::await(store->put(QStringLiteral("f"), source, FakeStorageServer::etagOf("other bytes")));
        // The 0 is the index of the only request. The signature covers the digest of "other bytes"
        // while the body is "bytes", so it cannot verify; a store that hashed the file again on
        // its own would leave this list empty.
        QCOMPARE(qvtest::rejectedByStoragePeer(server.requests(), sampleKeys()),
                 QStringList{QStringLiteral("0: signature does not verify")});
    }

    void baseUrls_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QByteArray>("prefix");
        QTest::newRow("bare") << QString() << QByteArray();
        QTest::newRow("one trailing slash") << QStringLiteral("/") << QByteArray();
        // With and without the closing slash the request goes to /store/v1/list, so the store has
        // to drop one trailing slash before it appends its own path.
        QTest::newRow("path prefix") << QStringLiteral("/store") << QByteArray("/store");
        QTest::newRow("path prefix with slash") << QStringLiteral("/store/") << QByteArray("/store");
        // One slash is kept; the transport folds the empty segment it leaves.
        QTest::newRow("two slashes") << QStringLiteral("//") << QByteArray();
    }

    // The prefix goes in front of every request path; the signature covers the
    // request path alone.
    void baseUrls()
    {
        QFETCH(QString, suffix);
        QFETCH(QByteArray, prefix);
        FakeStorageServer server;
        // Set before the first request, so that the server knows which part of the target to
        // expect in front of its own paths.
        server.prefix = prefix;
        const auto store = storeFor(server.baseUrl() + suffix);
        QCOMPARE(qvtest::await(store->list()).size(), 0);
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests()[0].target, prefix + "/v1/list");
        // The check needs the prefix as well: the target is /store/v1/list, but the text that was
        // signed has only /v1/list.
        QCOMPARE(qvtest::rejectedByStoragePeer(server.requests(), sampleKeys(), prefix), QStringList());
    }

    void errorAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reason");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("quota") << 507 << QByteArray("Insufficient Storage")
                               << QByteArray(R"({"error":"quota","message":"space used up"})")
                               << QStringLiteral("refused 507 quota: space used up");
        QTest::newRow("ids limit") << 403 << QByteArray("Forbidden")
                                   << QByteArray(R"({"error":"ids-limit","message":"no more ids"})")
                                   << QStringLiteral("refused 403 ids-limit: no more ids");
        // A body that is not JSON gives the fallback for both parts: the code is "http-" with the
        // status, the message "HTTP " with the status and the reason.
        QTest::newRow("html page") << 502 << QByteArray("Bad Gateway") << QByteArray("<html><title>502</title></html>")
                                   << QStringLiteral("refused 502 http-502: HTTP 502 Bad Gateway");
        // With no reason phrase the message ends after the number, with no blank behind it.
        QTest::newRow("empty reason") << 500 << QByteArray() << QByteArray()
                                      << QStringLiteral("refused 500 http-500: HTTP 500");
        // The two parts fall back separately: the code from the body is kept while the missing
        // message is made up from the status line.
        QTest::newRow("code without message")
            << 413 << QByteArray("Too Large") << QByteArray(R"({"error":"too-large"})")
            << QStringLiteral("refused 413 too-large: HTTP 413 Too Large");
        QTest::newRow("strings of the wrong type")
            << 400 << QByteArray("Bad Request") << QByteArray(R"({"error":7,"message":["x"]})")
            << QStringLiteral("refused 400 http-400: HTTP 400 Bad Request");
        QTest::newRow("a list, not an object") << 401 << QByteArray("Unauthorized") << QByteArray(R"(["quota"])")
                                               << QStringLiteral("refused 401 http-401: HTTP 401 Unauthorized");
        // Written with escapes because a raw string literal could not hold the byte FF. That byte
        // is not valid UTF-8 and comes out as U+FFFD, while the rest of the answer is still used.
        QTest::newRow("malformed utf-8 replaced")
            << 409 << QByteArray("Conflict") << QByteArray("{\"error\":\"busy\",\"message\":\"x\xff\"}")
            << QStringLiteral("refused 409 busy: x\ufffd");
        // The body is well-formed and names a code, yet the fallback is expected: an error answer
        // over the size limit is dropped whole, not read in part.
        QTest::newRow("an error page too long to read")
            << 503 << QByteArray("Unavailable")
            << QByteArray(R"({"error":"quota","message":")") + QByteArray(100'000, 'a') + QByteArray(R"("})")
            << QStringLiteral("refused 503 http-503: HTTP 503 Unavailable");
    }

    // Every request reads an error answer the same way.
    void errorAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, reason);
        QFETCH(QByteArray, body);
        QFETCH(QString, outcome);
        FakeStorageServer server;
        qvtest::TempDir dir;
        // The same answer goes to whatever is asked, so the four calls below differ only in how
        // the store sends them.
        server.setHandler([&](const StorageRequest&) {
            StorageReply reply;
            reply.status = status;
            reply.reason = reason;
            reply.body = body;
            return reply;
        });
        const auto store = storeFor(server.baseUrl());
        const QString source = dir.write(QStringLiteral("f"), "bytes");
        // The target exists beforehand, so an error body written to it, or a file removed too
        // early, would show.
        const QString target = dir.write(QStringLiteral("old"), "kept");
        QCOMPARE(outcomeOf(store->list()), outcome);
        QCOMPARE(outcomeOf(store->put(QStringLiteral("f"), source)), outcome);
        QCOMPARE(outcomeOf(store->deleteAll()), outcome);
        QCOMPARE(outcomeOf(store->download(QStringLiteral("f"), target)), outcome);
        // An error answer never reaches the file.
        QCOMPARE(dir.read(QStringLiteral("old")), QByteArray("kept"));
        QVERIFY(!QFile::exists(target + QStringLiteral(".part")));
    }

    void clockSkew_data()
    {
        QTest::addColumn<QByteArray>("serverTime");
        QTest::addColumn<bool>("serverAgrees");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("outcome");
        // 600,000 ms is ten minutes ahead of the fake clock.
        const QByteArray ahead = QByteArray::number(kStartMs + 600'000);
        QTest::newRow("one retry with the server's time") << ahead << true << 2 << QStringLiteral("none");
        // The server names a time but refuses that too. The outcome is the second refusal, and
        // there is no third request.
        QTest::newRow("a second refusal is final")
            << ahead << false << 2 << QStringLiteral("refused 401 auth-clock-skew: clock off");
        QTest::newRow("behind") << QByteArray::number(kStartMs - 5'000) << true << 2 << QStringLiteral("none");
        QTest::newRow("no server time") << QByteArray() << true << 1
                                        << QStringLiteral("refused 401 auth-clock-skew: clock off");
        // As a number 17e11 equals kStartMs, but the header has to be plain integer text, so it
        // counts as no time at all.
        QTest::newRow("server time not an integer")
            << QByteArray("17e11") << true << 1 << QStringLiteral("refused 401 auth-clock-skew: clock off");
        // An offset no 64-bit number holds gives no retry.
        QTest::newRow("server time at the far end of the range")
            << QByteArray("-9223372036854775808") << true << 1
            << QStringLiteral("refused 401 auth-clock-skew: clock off");
    }

    void clockSkew()
    {
        QFETCH(QByteArray, serverTime);
        QFETCH(bool, serverAgrees);
        QFETCH(int, requests);
        QFETCH(QString, outcome);
        FakeStorageServer server;
        server.setHandler([&](const StorageRequest& request) {
            // The first request carries the clock's own time and is refused. The retry matches
            // exactly because the fake clock stands still between the two.
            if (serverAgrees && request.header("x-qv-time") == serverTime) {
                return FakeStorageServer::json(200, base::Json::array());
            }
            StorageReply reply = FakeStorageServer::refusal(401, "auth-clock-skew", "clock off");
            if (!serverTime.isEmpty()) {
                reply.addHeader("X-QV-Server-Time", serverTime);
            }
            return reply;
        });
        const auto store = storeFor(server.baseUrl());
        QCOMPARE(outcomeOf(store->list()), outcome);
        QCOMPARE(server.requests().size(), requests);
        // The retry is signed afresh: it has the server's time and a new nonce. The offset is the
        // server's time less the clock's, 600,000 for the row ahead and -5,000 for the row behind,
        // and it is kept even when the retry is refused.
        if (requests == 2) {
            const StorageRequest& retry = server.requests()[1];
            QCOMPARE(retry.header("x-qv-time"), serverTime);
            QVERIFY(retry.header("x-qv-nonce") != server.requests()[0].header("x-qv-nonce"));
            QCOMPARE(store->clockOffsetMs(), serverTime.toLongLong() - kStartMs);
        } else {
            // A time that is missing or cannot be used must leave the offset untouched, or later
            // requests would go out with a wrong time.
            QCOMPARE(store->clockOffsetMs(), 0);
        }
        QCOMPARE(qvtest::rejectedByStoragePeer(server.requests(), sampleKeys()), QStringList());
    }

    // A server time at the top of the range is taken; the later requests' times stay
    // pinned there instead of wrapping.
    void clockOffsetAtTheTopOfTheRange()
    {
        FakeStorageServer server;
        // The offset itself still fits, being this value less the current time. Adding it to a
        // clock that has since moved on is what would overflow.
        const QByteArray top = QByteArray::number(std::numeric_limits<std::int64_t>::max());
        server.setHandler([&](const StorageRequest& request) {
            if (request.header("x-qv-time") == top) {
                return FakeStorageServer::json(200, base::Json::array());
            }
            StorageReply reply = FakeStorageServer::refusal(401, "auth-clock-skew", "clock off");
            reply.addHeader("x-qv-server-time", top);
            return reply;
        });
        const auto store = storeFor(server.baseUrl());
        QCOMPARE(outcomeOf(store->list()), QStringLiteral("none"));
        // One second more would put the next time 1000 ms past the largest 64-bit value.
        _clock.advance(std::chrono::seconds(1));
        QCOMPARE(outcomeOf(store->list()), QStringLiteral("none"));
        // The first listing takes two requests, refusal and retry. The second takes one, since the
        // offset is already known.
        QCOMPARE(server.requests().size(), 3);
        QCOMPARE(server.requests()[2].header("x-qv-time"), top);
    }

    // The offset stays for the instance's later requests, and an upload sends its
    // file again on the retry.
    void clockOffsetCarriesOver()
    {
        FakeStorageServer server;
        qvtest::TempDir dir;
        const QByteArray serverTime = QByteArray::number(kStartMs + 90'000);
        // Only the first request is refused. A second refusal would end the upload, because one
        // call gets a single retry.
        bool refused = false;
        server.setHandler([&](const StorageRequest& request) {
            if (!refused) {
                refused = true;
                StorageReply reply = FakeStorageServer::refusal(401, "auth-clock-skew", "clock off");
                reply.addHeader("x-qv-server-time", serverTime);
                return reply;
            }
            base::Json body = base::Json::object();
            body["etag"] = FakeStorageServer::etagOf(request.body).toStdString();
            return FakeStorageServer::json(200, body);
        });
        const auto store = storeFor(server.baseUrl());
        const QString source = dir.write(QStringLiteral("f"), "payload");
        QCOMPARE(qvtest::await(store->put(QStringLiteral("f"), source)), FakeStorageServer::etagOf("payload"));
        _clock.advance(std::chrono::seconds(1));
        (void)qvtest::await(store->put(QStringLiteral("f"), source));
        QCOMPARE(server.requests().size(), 3);
        // The refused request had already used up the file's content, so the retry has to read it
        // from the start.
        QCOMPARE(server.requests()[1].body, QByteArray("payload"));
        // The offset moves the clock to the server's time, kStartMs + 90,000. The second that
        // passed before this upload makes it 91,000.
        QCOMPARE(server.requests()[2].header("x-qv-time"), QByteArray::number(kStartMs + 91'000));
        QCOMPARE(qvtest::rejectedByStoragePeer(server.requests(), sampleKeys()), QStringList());
    }

    void malformedAnswers_data()
    {
        // Selects the call that reads the body: put() when true, list() when false.
        QTest::addColumn<bool>("upload");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("listing: size as text")
            << false << QByteArray(R"([{"path":"a","size":"3","etag":"e","mtime":1}])");
        QTest::newRow("listing: mtime not whole")
            << false << QByteArray(R"([{"path":"a","size":3,"etag":"e","mtime":1.5}])");
        QTest::newRow("listing: etag missing") << false << QByteArray(R"([{"path":"a","size":3,"mtime":1}])");
        QTest::newRow("listing: path as number")
            << false << QByteArray(R"([{"path":1,"size":3,"etag":"e","mtime":1}])");
        // A single bad element fails the whole listing. Skipping it would give the caller a
        // shorter list that looks complete.
        QTest::newRow("listing: one bad element among good")
            << false << QByteArray(R"([{"path":"a","size":3,"etag":"e","mtime":1},7])");
        QTest::newRow("listing: an object") << false << QByteArray(R"({"objects":[]})");
        QTest::newRow("listing: not json") << false << QByteArray("<html></html>");
        QTest::newRow("upload: etag as number") << true << QByteArray(R"({"etag":5})");
        QTest::newRow("upload: no etag") << true << QByteArray(R"({})");
        QTest::newRow("upload: a list") << true << QByteArray(R"(["e"])");
        QTest::newRow("upload: empty") << true << QByteArray();
    }

    void malformedAnswers()
    {
        QFETCH(bool, upload);
        QFETCH(QByteArray, body);
        FakeStorageServer server;
        qvtest::TempDir dir;
        server.setHandler([&](const StorageRequest&) {
            StorageReply reply;
            reply.body = body;
            return reply;
        });
        const auto store = storeFor(server.baseUrl());
        if (upload) {
            QCOMPARE(outcomeOf(store->put(QStringLiteral("f"), dir.write(QStringLiteral("f"), "x"))),
                     QStringLiteral("format"));
        } else {
            QCOMPARE(outcomeOf(store->list()), QStringLiteral("format"));
        }
        // An answer that cannot be read is final; the request is not sent again.
        QCOMPARE(server.requests().size(), 1);
    }

    void hugeListingRefused_data()
    {
        QTest::addColumn<bool>("declared");
        QTest::newRow("declared length") << true;
        QTest::newRow("streamed until close") << false;
    }

    void hugeListingRefused()
    {
        QFETCH(bool, declared);
        FakeStorageServer server;
        server.setHandler([&](const StorageRequest&) {
            StorageReply reply;
            if (declared) {
                // The announced length alone is over the limit. Only "[" is sent and the
                // connection stays open, so a store that waited for the body would not come to an
                // end here.
                reply.declaredLength = CloudStore::kMaxListingBytes + 1;
                reply.body = "[";
                reply.holdOpen = true;
            } else {
                // Without a length the store has to count what arrives. The body is one byte over
                // the limit and all blanks, so "too large" and not "format" shows that the count
                // is acted on before any parsing.
                reply.declaredLength = std::nullopt;
                reply.body = QByteArray(CloudStore::kMaxListingBytes + 1, ' ');
            }
            return reply;
        });
        const auto store = storeFor(server.baseUrl());
        QCOMPARE(outcomeOf(store->list()), QStringLiteral("too large"));
    }

    // A signed GET never follows a redirect to another origin; a request with a
    // body follows none and reads the redirect as the server's answer.
    void redirects_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<bool>("otherOrigin");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("listing to another origin") << false << true << QStringLiteral("redirect");
        // The upload reports the 307 like any other error status. The reply has no body, so code
        // and message are the fallback texts.
        QTest::newRow("upload to another origin")
            << true << true << QStringLiteral("refused 307 http-307: HTTP 307 Temporary Redirect");
        // The origin makes no difference for a request with a body: this one is not followed
        // either.
        QTest::newRow("upload on the same origin")
            << true << false << QStringLiteral("refused 307 http-307: HTTP 307 Temporary Redirect");
    }

    void redirects()
    {
        QFETCH(bool, upload);
        QFETCH(bool, otherOrigin);
        QFETCH(QString, outcome);
        FakeStorageServer server;
        // A second server has its own address, which makes it another origin, and its request
        // count shows whether anything was sent there.
        FakeStorageServer elsewhere;
        qvtest::TempDir dir;
        const QString location = (otherOrigin ? elsewhere.baseUrl() : server.baseUrl()) + QStringLiteral("/v1/moved");
        server.setHandler([&](const StorageRequest&) {
            StorageReply reply;
            reply.status = 307;
            reply.reason = "Temporary Redirect";
            reply.addHeader("Location", location.toLatin1());
            return reply;
        });
        const auto store = storeFor(server.baseUrl());
        if (upload) {
            QCOMPARE(outcomeOf(store->put(QStringLiteral("f"), dir.write(QStringLiteral("f"), "x"))), outcome);
        } else {
            QCOMPARE(outcomeOf(store->list()), outcome);
        }
        // A redirect followed would have been asked before the outcome came.
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(elsewhere.requests().size(), 0);
    }

    // The stage limits run on the injected timers: a control request gets 60 s for
    // its answer, a transfer 1800 s.
    void timeouts_data()
    {
        QTest::addColumn<bool>("transfer");
        QTest::addColumn<int>("limitSeconds");
        QTest::newRow("listing") << false << 60;
        QTest::newRow("download") << true << 1800;
    }

    void timeouts()
    {
        QFETCH(bool, transfer);
        QFETCH(int, limitSeconds);
        FakeStorageServer server;
        qvtest::TempDir dir;
        server.setHandler([](const StorageRequest&) {
            StorageReply reply;
            reply.hang = true;
            return reply;
        });
        const auto store = storeFor(server.baseUrl());
        // An existing file, to show that a download which never gets an answer does not touch it.
        const QString target = dir.write(QStringLiteral("old"), "kept");
        // Both branches need one type, so the listing's future is turned into QFuture<void>. The
        // result is dropped but a failure is still carried over.
        QFuture<void> call = transfer ? store->download(QStringLiteral("f"), target) : QFuture<void>(store->list());
        QVERIFY(qvtest::waitUntil([&]() { return server.requests().size() == 1; }));
        // The transport's thread reports the request as sent a moment after the server has it;
        // the wait for the answer starts with that report.
        QVERIFY(qvtest::waitUntil([&]() { return _timers.nextDueIn() == std::chrono::seconds(limitSeconds); }));
        // Stops one millisecond short of the limit, where the call must still be open; the next
        // millisecond has to end it. The pair fixes the limit exactly.
        _timers.advance(std::chrono::seconds(limitSeconds) - std::chrono::milliseconds(1));
        QVERIFY(!call.isFinished());
        _timers.advance(std::chrono::milliseconds(1));
        const std::exception_ptr failure = failureOf(call);
        QCOMPARE(outcomeOf(call), QStringLiteral("timeout"));
        QCOMPARE(describeCloudError(failure), QStringLiteral("timeout"));
        QCOMPARE(dir.read(QStringLiteral("old")), QByteArray("kept"));
        QVERIFY(!QFile::exists(target + QStringLiteral(".part")));
    }

    // A body cut short fails the download and leaves the older file as it was.
    void downloadCutShort()
    {
        FakeStorageServer server;
        qvtest::TempDir dir;
        server.setHandler([](const StorageRequest&) {
            StorageReply reply;
            // Announces 1000 bytes, sends 400 and ends. The missing 600 are the only sign that the
            // body is not whole.
            reply.declaredLength = 1000;
            reply.body = QByteArray(400, 'z');
            return reply;
        });
        const auto store = storeFor(server.baseUrl());
        const QString target = dir.write(QStringLiteral("a/f"), "older");
        QCOMPARE(outcomeOf(store->download(QStringLiteral("f"), target)), QStringLiteral("socket"));
        QCOMPARE(dir.read(QStringLiteral("a/f")), QByteArray("older"));
        // Lists the whole folder, so a ".part" file left behind would fail the test even though
        // the older file is intact.
        QCOMPARE(dir.listFiles(), QStringList{QStringLiteral("a/f")});
    }

    // A disk that fills up fails the download and leaves the older file as it was.
    void downloadToAFullDisk()
    {
        // Writes to /dev/full fail with "no space left on device". It is a Linux device, so the
        // test is skipped where it is absent.
        if (!QFile::exists(QStringLiteral("/dev/full"))) {
            QSKIP("no /dev/full");
        }
        FakeStorageServer server;
        qvtest::TempDir dir;
        server.objects[QStringLiteral("f")] = QByteArray(300'000, 'n');
        const auto store = storeFor(server.baseUrl());
        const QString target = dir.write(QStringLiteral("f"), "older");
        // The link carries the name the download writes to, which sends the data to the full
        // device. This works only while download() opens an existing ".part" in place; if it
        // removed the name first, the write would succeed.
        QVERIFY(QFile::link(QStringLiteral("/dev/full"), target + QStringLiteral(".part")));
        QCOMPARE(outcomeOf(store->download(QStringLiteral("f"), target)), QStringLiteral("file"));
        QCOMPARE(dir.read(QStringLiteral("f")), QByteArray("older"));
        QCOMPARE(dir.listFiles(), QStringList{QStringLiteral("f")});
    }

    // A complete download replaces the older file.
    void downloadReplaces()
    {
        FakeStorageServer server;
        qvtest::TempDir dir;
        server.objects[QStringLiteral("f")] = QByteArray(300'000, 'n');
        const auto store = storeFor(server.baseUrl());
        const QString target = dir.write(QStringLiteral("f"), "older");
        // A leftover from an earlier run must be overwritten from the start. If the new bytes were
        // appended to it, the comparison below would fail.
        dir.write(QStringLiteral("f.part"), "left from a crash");
        qvtest::await(store->download(QStringLiteral("f"), target));
        QCOMPARE(dir.read(QStringLiteral("f")), server.objects[QStringLiteral("f")]);
        QCOMPARE(dir.listFiles(), QStringList{QStringLiteral("f")});
    }

    void localFailures()
    {
        FakeStorageServer server;
        qvtest::TempDir dir;
        const auto store = storeFor(server.baseUrl());
        QCOMPARE(outcomeOf(store->put(QStringLiteral("f"), dir.filePath(QStringLiteral("missing")))),
                 QStringLiteral("file"));
        // With a digest given, digestOf() is not needed, so here the store itself has to notice
        // that the file cannot be read.
        QCOMPARE(
            outcomeOf(store->put(QStringLiteral("f"), dir.filePath(QStringLiteral("missing")), QStringLiteral("00"))),
            QStringLiteral("file"));
        // A plain file stands where the target's parent folder would have to be, so the folder
        // cannot be made.
        const QString blocker = dir.write(QStringLiteral("blocker"), "a file where a folder must go");
        QCOMPARE(outcomeOf(store->download(QStringLiteral("f"), blocker + QStringLiteral("/f"))),
                 QStringLiteral("file"));
        // The transport would fold these before sending, away from what was signed.
        const QString source = dir.write(QStringLiteral("f"), "x");
        const QString folded = QStringLiteral("other object path has an empty, \".\" or \"..\" segment");
        // The empty path counts as one empty segment. Each path is tried with both calls, as each
        // has to refuse it before anything is sent.
        for (const QString& path : {QStringLiteral("../x"), QStringLiteral("a//b"), QString(), QStringLiteral("a/.")}) {
            QCOMPARE(outcomeOf(store->put(path, source)), folded);
            QCOMPARE(outcomeOf(store->download(path, dir.filePath(QStringLiteral("t")))), folded);
        }
        QCOMPARE(server.requests().size(), 0);

        // Port 1 on the local host normally has no listener, so connecting fails at once.
        const auto unreachable = storeFor(QStringLiteral("http://127.0.0.1:1"));
        QCOMPARE(outcomeOf(unreachable->list()), QStringLiteral("socket"));
        for (const QString& address : {QStringLiteral("ftp://127.0.0.1"), QStringLiteral("not a url"), QString()}) {
            // A bad address does not make the constructor throw; the error comes with the first
            // call. The temporary store lives until the whole expression ends, so it outlasts the
            // wait inside outcomeOf().
            QCOMPARE(outcomeOf(storeFor(address)->list()),
                     QStringLiteral("other storage address is not a valid http or https URL"));
        }
    }

    // Closing aborts what is open at once; later calls fail the same way.
    void close()
    {
        FakeStorageServer server;
        server.setHandler([](const StorageRequest&) {
            StorageReply reply;
            reply.hang = true;
            return reply;
        });
        const auto store = storeFor(server.baseUrl());
        QFuture<QList<CloudObject>> open = store->list();
        // Waits until the request is really under way, so that close() has an open call to abort.
        QVERIFY(qvtest::waitUntil([&]() { return server.requests().size() == 1; }));
        store->close();
        // There is no wait between close() and this check: the open futures must be finished by
        // the time close() returns.
        QVERIFY(open.isFinished());
        QCOMPARE(outcomeOf(open), QStringLiteral("closed"));
        QCOMPARE(outcomeOf(store->deleteAll()), QStringLiteral("closed"));
        // The deletion after close() failed without reaching the server.
        QCOMPARE(server.requests().size(), 1);
    }

    void health_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("hang");
        QTest::addColumn<bool>("healthy");
        QTest::newRow("200") << 200 << false << true;
        // Only status 200 counts as healthy; another success status such as 204 does not.
        QTest::newRow("204") << 204 << false << false;
        QTest::newRow("503") << 503 << false << false;
        QTest::newRow("no answer within 15 s") << 200 << true << false;
    }

    void health()
    {
        QFETCH(int, status);
        QFETCH(bool, hang);
        QFETCH(bool, healthy);
        FakeStorageServer server;
        server.setHandler([&](const StorageRequest&) {
            StorageReply reply;
            reply.status = status;
            // A long body must not change the verdict, which rests on the status.
            reply.body = QByteArray(100'000, 'h');
            reply.hang = hang;
            return reply;
        });
        // The slash at the end checks that it is dropped: the target below is /healthz, not
        // //healthz.
        QFuture<bool> probe = CloudStore::healthy(server.baseUrl() + QStringLiteral("/"), _timers);
        if (hang) {
            QVERIFY(qvtest::waitUntil([&]() { return server.requests().size() == 1; }));
            // Twice the 15 s limit, so the stage that is waiting runs out of time for certain.
            _timers.advance(std::chrono::seconds(30));
        }
        // A probe that times out gives false and does not fail its future, which await() would
        // otherwise pass on.
        QCOMPARE(qvtest::await(probe), healthy);
        QCOMPARE(server.requests().size(), 1);
        const StorageRequest& request = server.requests()[0];
        QCOMPARE(request.target, QByteArray("/healthz"));
        // The probe is a static call that is given no keys, so it must go out without signing
        // headers.
        QVERIFY(!request.headers.contains("x-qv-sig"));
        QVERIFY(!request.headers.contains("x-qv-storage"));
    }

    // A refusal whose body never ends is given up within the probe's 15 s, like
    // any other answer to it.
    void healthGivesUpOnAStalledBody()
    {
        FakeStorageServer server;
        server.setHandler([](const StorageRequest&) {
            StorageReply reply;
            reply.status = 503;
            reply.body = "down";
            // Only four of the 1,000 announced bytes are sent and the connection is held open, so
            // the head arrives and the body never ends.
            reply.declaredLength = 1'000;
            reply.holdOpen = true;
            return reply;
        });
        QFuture<bool> probe = CloudStore::healthy(server.baseUrl(), _timers);
        QVERIFY(qvtest::waitUntil([&]() { return server.requests().size() == 1; }));
        _timers.advance(CloudStore::kHealthTimeout - std::chrono::milliseconds(1));
        QVERIFY(!probe.isFinished()); // every stage has 15 s from when it began
        // Each stage begins when the transport's thread reports the one before (the request
        // sent, the head read), maybe late: the clock steps on until the probe has given up,
        // which is within three stages of 15 s.
        std::chrono::milliseconds stepped = CloudStore::kHealthTimeout - std::chrono::milliseconds(1);
        // The condition itself moves the clock, 100 ms per poll, and the polling gives the
        // transport's thread real time to report. From 14,999 ms it takes at most 301 steps, the
        // last one reaching 45,099 ms; after that it only waits.
        QVERIFY(qvtest::waitUntil([&]() {
            if (!probe.isFinished() && stepped < 3 * CloudStore::kHealthTimeout) {
                _timers.advance(std::chrono::milliseconds(100));
                stepped += std::chrono::milliseconds(100);
            }
            return probe.isFinished();
        }));
        QCOMPARE(probe.result(), false);
    }

    void healthOfBadAddresses()
    {
        // An address with no listener, one that is not a URL and one with another scheme all give
        // a plain false, so callers need no error handling around the probe.
        for (const QString& address :
             {QStringLiteral("http://127.0.0.1:1"), QStringLiteral("::not a url"), QStringLiteral("file:///etc")}) {
            QCOMPARE(qvtest::await(CloudStore::healthy(address, _timers)), false);
        }
    }

    void describe_data()
    {
        // The failures are built by hand, so the wording and the ids-limit test are checked
        // without a server.
        QTest::addColumn<std::exception_ptr>("failure");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("idsLimit");
        QTest::newRow("refusal") << std::make_exception_ptr(
                                        CloudStoreException(507, QStringLiteral("quota"), QStringLiteral("full")))
                                 << QStringLiteral("quota: full") << false;
        QTest::newRow("ids limit") << std::make_exception_ptr(CloudStoreException(403, QStringLiteral("ids-limit"),
                                                                                  QStringLiteral("no more")))
                                   << QStringLiteral("ids-limit: no more") << true;
        // When both texts are present the system's message wins and the general one is left out.
        QTest::newRow("socket with the system's message")
            << std::make_exception_ptr(
                   CloudSocketError(QStringLiteral("connect failed"), QStringLiteral("Connection refused")))
            << QStringLiteral("Connection refused") << false;
        QTest::newRow("socket alone") << std::make_exception_ptr(CloudSocketError(QStringLiteral("connect failed")))
                                      << QStringLiteral("connect failed") << false;
        // A timeout is always described by the one word; its own text is not shown.
        QTest::newRow("timeout") << std::make_exception_ptr(CloudTimeoutError(QStringLiteral("answer not done")))
                                 << QStringLiteral("timeout") << false;
        QTest::newRow("other failure") << std::make_exception_ptr(base::FormatError(QStringLiteral("etag: missing")))
                                       << QStringLiteral("etag: missing") << false;
        // Exceptions from outside the program's own types are described by their what() text.
        QTest::newRow("standard exception")
            << std::make_exception_ptr(std::runtime_error("boom")) << QStringLiteral("boom") << false;
    }

    void describe()
    {
        QFETCH(std::exception_ptr, failure);
        QFETCH(QString, text);
        QFETCH(bool, idsLimit);
        QCOMPARE(describeCloudError(failure), text);
        // True for one refusal code only. The quota row is a refusal too and must give false.
        QCOMPARE(isIdsLimit(failure), idsLimit);
    }

    void refusalTextForm()
    {
        const CloudStoreException refusal(507, QStringLiteral("quota"), QStringLiteral("full"));
        // The text form holds status, code and message for logs, while message() gives the
        // server's words alone.
        QCOMPARE(refusal.toString(), QStringLiteral("CloudStoreException(507 quota: full)"));
        QCOMPARE(refusal.message(), QStringLiteral("full"));
    }
};

// The generated .moc belongs after the class, as the Q_OBJECT macro stands in a .cpp file.
QV_TEST_CLASS(CloudStoreTest)
#include "cloud_store_test.moc"
