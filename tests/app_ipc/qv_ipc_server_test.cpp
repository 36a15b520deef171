/*
 * Drives a local IPC server end to end: real clients send JSON lines over its endpoint, and the
 * tests compare the lines that come back. Each test that needs a server builds its own fixture
 * with a temporary folder, a fake clock, fake timers and a handler table, so no state passes
 * between tests. Handlers answer through futures, and the fixture keeps the promises of the slow
 * ones so that a test decides when and how they end. Since client and server work asynchronously,
 * a test waits for an answer or a state change before it takes the next step that depends on it.
 */
#include "app/services/qv_ipc_server.h"

#include "qv_ipc/src/qv_ipc_endpoint.h"

#include "tests/support/await_future.h"
#include "tests/support/fake_time.h"
#include "tests/support/line_client.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"

#include <QFileInfo>
#include <QPromise>
#include <QTest>

using app::QvIpcConnection;
using app::QvIpcServer;

namespace {

// Gives back a future that is already finished. The promise is local, but the result lives in
// state shared with the future, so it outlasts this function.
QFuture<base::Json> ready(base::Json result)
{
    QPromise<base::Json> promise;
    promise.start();
    promise.addResult(std::move(result));
    promise.finish();
    return promise.future();
}

// A server on a private folder with a small table of its own: answers at once,
// answers later, fails in the ways a handler can, and pairs a connection.
class Served final
{
public:
    // The wait handler captures this, so a Served has to stay where it was built for as long as
    // its server can call handlers.
    Served()
    {
        app::QvIpcHandlers handlers;
        handlers.insert(QStringLiteral("status"), [](const auto&, const base::Json&) {
            return ready(base::Json{{"identity", false}});
        });
        handlers.insert(QStringLiteral("echo"), [](const auto&, const base::Json& params) { return ready(params); });
        // A null result, which the server writes as an empty object: the answer carries
        // "result":{} and not null.
        handlers.insert(QStringLiteral("nothing"), [](const auto&, const base::Json&) { return ready(nullptr); });
        // Throws before any future exists, so the server has to catch errors from the call itself.
        // The return type is spelled out because a body that only throws would be deduced as void.
        handlers.insert(QStringLiteral("refuse"), [](const auto&, const base::Json&) -> QFuture<base::Json> {
            throw app::QvIpcError(QStringLiteral("locked"), QStringLiteral("Quillvane is locked"));
        });
        // Here the call succeeds and the failure sits in the returned future. It is no QvIpcError,
        // so the client sees the code internal along with the exception's own message.
        handlers.insert(QStringLiteral("broken"), [](const auto&, const base::Json&) -> QFuture<base::Json> {
            QPromise<base::Json> promise;
            promise.start();
            promise.setException(base::StorageError(QStringLiteral("Secure storage is unavailable")));
            promise.finish();
            return promise.future();
        });
        // Parks the request: the promise is started but left open, and a test finishes it later
        // through waiting, whose indexes follow the order in which the requests arrived. The
        // vector holds the only reference, so resetting an entry destroys its promise.
        handlers.insert(QStringLiteral("wait"), [this](const auto&, const base::Json&) {
            waiting.push_back(std::make_shared<QPromise<base::Json>>());
            waiting.back()->start();
            return waiting.back()->future();
        });
        // Pairs the calling connection at once, with no token check, so that tests can reach the
        // paired state in one line.
        handlers.insert(
            QStringLiteral("pair"), [](const std::shared_ptr<QvIpcConnection>& connection, const base::Json&) {
                connection->setClient(app::IpcClient(QStringLiteral("t"), QStringLiteral("parlune"),
                                                     QStringLiteral("Parlune"), QDateTime::fromMSecsSinceEpoch(0)));
                return ready(base::Json{{"paired", true}});
            });
        handlers.insert(QStringLiteral("paired"),
                        [](const std::shared_ptr<QvIpcConnection>& connection, const base::Json&) {
                            return ready(base::Json{{"paired", connection->isPaired()}});
                        });
        server = qvtest::await(QvIpcServer::bind(handlers, clock, timers, options()));
    }

    [[nodiscard]] app::QvIpcServerOptions options() const { return {dir.path()}; }
    [[nodiscard]] QString path() const { return qv_ipc::QvIpcEndpoint::pipePath(dir.path()); }

    // The order of these members matters. Timers are built on the clock, so the clock comes first.
    // Destruction runs backwards: the reference to the server is dropped before the promises,
    // timers, clock and folder that it works with.
    qvtest::TempDir dir;
    qvtest::FakeClock clock{1'700'000'000'000'000};
    qvtest::FakeTimerService timers{clock};
    std::vector<std::shared_ptr<QPromise<base::Json>>> waiting;
    std::shared_ptr<QvIpcServer> server;
};

// A request with a known answer and an id that no other request here uses, so its answer can't be
// mistaken for another one. Tests send it to prove that a connection is still served.
const QString kSentinel = QStringLiteral("{\"id\":999,\"method\":\"status\"}");
const QString kSentinelAnswer = QStringLiteral("{\"id\":999,\"result\":{\"identity\":false}}");

} // namespace

class QvIpcServerTest final : public QObject
{
    Q_OBJECT

private slots:
    // Each line and its answer; an empty answer means none at all, which the
    // request sent right after it proves by being answered first.
    void answers_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("answer");
        // Reads both texts as UTF-8, so a row can give the expected answer as raw bytes, as the
        // one with accented letters does.
        const auto row = [](const char* name, const char* line, const char* answer) {
            QTest::newRow(name) << QString::fromUtf8(line) << QString::fromUtf8(answer);
        };
        row("status without params", "{\"id\":1,\"method\":\"status\"}", "{\"id\":1,\"result\":{\"identity\":false}}");
        row("other members ignored", "{\"jsonrpc\":\"2.0\",\"method\":\"status\",\"id\":2}",
            "{\"id\":2,\"result\":{\"identity\":false}}");
        row("unknown method", "{\"id\":7,\"method\":\"nope\"}",
            "{\"id\":7,\"error\":{\"code\":\"bad_request\",\"message\":\"unknown method nope\"}}");
        row("handler's own code", "{\"id\":3,\"method\":\"refuse\"}",
            "{\"id\":3,\"error\":{\"code\":\"locked\",\"message\":\"Quillvane is locked\"}}");
        row("any other failure is internal", "{\"id\":4,\"method\":\"broken\"}",
            "{\"id\":4,\"error\":{\"code\":\"internal\",\"message\":\"Secure storage is unavailable\"}}");
        row("no result is an empty object", "{\"id\":5,\"method\":\"nothing\"}", "{\"id\":5,\"result\":{}}");
        // The array is replaced by an empty object before the handler runs; echo would otherwise
        // send [1,2] back.
        row("params that are no object read as empty", "{\"id\":6,\"method\":\"echo\",\"params\":[1,2]}",
            "{\"id\":6,\"result\":{}}");
        row("params reach the handler, text unescaped",
            "{\"id\":8,\"method\":\"echo\",\"params\":{\"t\":\"d\\u00e9j\\u00e0\"}}",
            "{\"id\":8,\"result\":{\"t\":\"d\xc3\xa9j\xc3\xa0\"}}");
        row("negative id", "{\"id\":-5,\"method\":\"nothing\"}", "{\"id\":-5,\"result\":{}}");
        // This is 2^63 - 1, the top of a signed 64-bit integer. An id that passed through a double
        // would be rounded to 2^63 and come back changed.
        row("largest id", "{\"id\":9223372036854775807,\"method\":\"nothing\"}",
            "{\"id\":9223372036854775807,\"result\":{}}");
        // From here on the lines are no requests and get no answer, not even an error. An id has
        // to be written as a plain integer: 1e0 equals 1 in value and is still turned down, and
        // 9223372036854775808 is one past the largest id.
        row("id as a string", "{\"id\":\"1\",\"method\":\"status\"}", "");
        row("id with a fraction", "{\"id\":1.5,\"method\":\"status\"}", "");
        row("id with an exponent", "{\"id\":1e0,\"method\":\"status\"}", "");
        row("id beyond 64 bits", "{\"id\":9223372036854775808,\"method\":\"status\"}", "");
        row("no id", "{\"method\":\"status\"}", "");
        // The id is usable here, yet silence is expected. An empty method makes the line no
        // request, while an unknown name such as nope is a request and earns a bad_request error.
        row("empty method", "{\"id\":1,\"method\":\"\"}", "");
        row("method no string", "{\"id\":1,\"method\":[\"status\"]}", "");
        row("array", "[{\"id\":1,\"method\":\"status\"}]", "");
        row("empty line", "", "");
        row("not JSON", "status please", "");
        row("truncated JSON", "{\"id\":1,\"method\":\"stat", "");
        // 1e400 is beyond the range of a double, about 1.8e308. One such number deep in params
        // spoils the whole line, although its id and method are fine.
        row("number out of range", "{\"id\":1,\"method\":\"echo\",\"params\":{\"n\":1e400}}", "");

        // Params nested as deep as the bound are served; one level more, or a
        // line of tens of thousands (which copying or writing would take down),
        // is no request.
        const auto arrays = [](int levels) -> QString { return QString(levels, u'[') + QString(levels, u']'); };
        const int inside = base::kMaxJsonDepth - 2; // the line and its params are two levels
        QTest::newRow("params at the depth bound")
            << QStringLiteral("{\"id\":9,\"method\":\"echo\",\"params\":{\"a\":%1}}").arg(arrays(inside))
            << QStringLiteral("{\"id\":9,\"result\":{\"a\":%1}}").arg(arrays(inside));
        QTest::newRow("params past the depth bound")
            << QStringLiteral("{\"id\":9,\"method\":\"echo\",\"params\":{\"a\":%1}}").arg(arrays(inside + 1))
            << QString();
        // The paired handler ignores its params, and an array would normally be read as an empty
        // object, so without the depth bound this line would be answered. Silence shows that depth
        // is judged before the request reaches a handler.
        QTest::newRow("deep params before pairing")
            << QStringLiteral("{\"id\":1,\"method\":\"paired\",\"params\":%1}").arg(arrays(100'000)) << QString();
        // This line and the one before it run to about 200,000 characters each. They must stay
        // below the line cap for unpaired connections, or the connection would be cut and the
        // sentinel never answered.
        QTest::newRow("deep line, never closed") << QString(200'000, u'[') << QString();
    }
    void answers()
    {
        QFETCH(QString, line);
        QFETCH(QString, answer);
        Served served;
        qvtest::LineClient client(served.path());
        client.sendLine(line);
        client.sendLine(kSentinel);
        if (answer.isEmpty()) {
            QVERIFY(client.waitForLines(1));
            QCOMPARE(client.lines().first(), kSentinelAnswer);
        } else {
            // The order counts as well as the text: the handlers in these rows finish at once, so
            // the answers must leave in the order the lines were sent.
            QVERIFY(client.waitForLines(2));
            QCOMPARE(client.lines().first(), answer);
            QCOMPARE(client.lines().at(1), kSentinelAnswer);
        }
    }

    // A connection that has not paired may send short lines only; pairing lifts
    // its cap to what the paired methods need. A line over the cap cuts that
    // connection off, and the server goes on answering.
    void linesAreCappedByPairing()
    {
        Served served;
        const auto echoOf = [](qsizetype bytes) {
            return QStringLiteral("{\"id\":1,\"method\":\"echo\",\"params\":{\"t\":\"%1\"}}").arg(QString(bytes, u'a'));
        };
        qvtest::LineClient unpaired(served.path());
        unpaired.sendLine(echoOf(app::kIpcUnpairedLineBytes - 64));
        QVERIFY(unpaired.waitForLines(1));
        unpaired.sendLine(echoOf(app::kIpcUnpairedLineBytes));
        QVERIFY(unpaired.waitForDisconnect());

        // Lines of megabytes read, parsed and echoed by a sanitizer build on a busy machine: more patience.
        qvtest::LineClient paired(served.path(), 60'000);
        // The answer to pair has to arrive before the long line is sent, so that the higher cap is
        // already in force when the server reads it.
        paired.sendLine(QStringLiteral("{\"id\":1,\"method\":\"pair\"}"));
        QVERIFY(paired.waitForLines(1));
        paired.sendLine(echoOf(app::kIpcPairedLineBytes - 64));
        QVERIFY(paired.waitForLines(2));
        QVERIFY(
            paired.lines().at(1) ==
            QStringLiteral("{\"id\":1,\"result\":{\"t\":\"%1\"}}").arg(QString(app::kIpcPairedLineBytes - 64, u'a')));
        // Pairing raises the cap but does not remove it.
        paired.sendLine(echoOf(app::kIpcPairedLineBytes));
        QVERIFY(paired.waitForDisconnect());

        qvtest::LineClient next(served.path());
        next.sendLine(kSentinel);
        QVERIFY(next.waitForLines(1));
        QCOMPARE(next.lines().first(), kSentinelAnswer);
    }

    // A handler that waits holds up no later request: responses leave in the
    // order the handlers finish, each with its own id.
    void waitingHandlerHoldsNothingUp()
    {
        Served served;
        qvtest::LineClient client(served.path());
        client.sendLine(QStringLiteral("{\"id\":1,\"method\":\"wait\"}"));
        client.sendLine(QStringLiteral("{\"id\":2,\"method\":\"wait\"}"));
        client.sendLine(QStringLiteral("{\"id\":3,\"method\":\"status\"}"));
        QVERIFY(client.waitForLines(1));
        QCOMPARE(client.lines().first(), QStringLiteral("{\"id\":3,\"result\":{\"identity\":false}}"));
        // Safe to check without waiting: the status request was sent after both wait requests on
        // the same connection, and its answer is already here.
        QCOMPARE(served.waiting.size(), size_t{2});
        // The second request is finished before the first, so the ids come back as 3, 2, 1.
        served.waiting[1]->addResult(base::Json{{"n", 2}});
        served.waiting[1]->finish();
        // A QvIpcError keeps its own code when it arrives through the future, just as it does when
        // a handler throws it directly.
        served.waiting[0]->setException(app::QvIpcError(QStringLiteral("denied"), QStringLiteral("denied")));
        served.waiting[0]->finish();
        QVERIFY(client.waitForLines(3));
        QCOMPARE(client.lines().at(1), QStringLiteral("{\"id\":2,\"result\":{\"n\":2}}"));
        QCOMPARE(client.lines().at(2),
                 QStringLiteral("{\"id\":1,\"error\":{\"code\":\"denied\",\"message\":\"denied\"}}"));

        // Work dropped before it finished is answered all the same.
        client.sendLine(QStringLiteral("{\"id\":4,\"method\":\"wait\"}"));
        // A parked request sends nothing back, so the growing vector is the only sign that the
        // line has reached its handler.
        QTRY_COMPARE(served.waiting.size(), size_t{3});
        // Destroying a QPromise that was started but not finished cancels its future. The server
        // reports that as an error, so the client isn't left waiting for id 4. The emptied entry
        // stays in the vector.
        served.waiting[2].reset();
        QVERIFY(client.waitForLines(4));
        QCOMPARE(client.lines().at(3),
                 QStringLiteral("{\"id\":4,\"error\":{\"code\":\"internal\",\"message\":\"cancelled\"}}"));
    }

    // Pairing belongs to one connection; the set follows connects and
    // disconnects; a broadcast reaches every open connection, paired or not.
    void connectionsAndEvents()
    {
        Served served;
        qvtest::LineClient first(served.path());
        auto second = std::make_unique<qvtest::LineClient>(served.path());
        first.sendLine(QStringLiteral("{\"id\":1,\"method\":\"pair\"}"));
        first.sendLine(QStringLiteral("{\"id\":2,\"method\":\"paired\"}"));
        second->sendLine(QStringLiteral("{\"id\":1,\"method\":\"paired\"}"));
        QVERIFY(first.waitForLines(2));
        QVERIFY(second->waitForLines(1));
        QCOMPARE(first.lines().at(1), QStringLiteral("{\"id\":2,\"result\":{\"paired\":true}}"));
        QCOMPARE(second->lines().at(0), QStringLiteral("{\"id\":1,\"result\":{\"paired\":false}}"));
        QCOMPARE(served.server->connections().size(), 2);
        // Relies on the set keeping connection order: the client that connected first, and paired,
        // comes first.
        QVERIFY(served.server->connections().first()->isPaired());

        served.server->broadcast({app::kIpcShuttingDownEvent.toString(), base::Json::object()});
        // Goes to one connection only. The first client ends up with two events after its two
        // answers, the second with just the broadcast after its one.
        served.server->connections().first()->sendEvent(
            {app::kIpcWhoEvent.toString(), base::Json{{"address", "qv1own"}}});
        QVERIFY(first.waitForLines(4));
        QVERIFY(second->waitForLines(2));
        // The broadcast was given an empty object as params, and the encoded line leaves the
        // member out altogether.
        QCOMPARE(first.lines().at(2), QStringLiteral("{\"event\":\"shutting_down\"}"));
        QCOMPARE(first.lines().at(3), QStringLiteral("{\"event\":\"who\",\"params\":{\"address\":\"qv1own\"}}"));
        QCOMPARE(second->lines().at(1), QStringLiteral("{\"event\":\"shutting_down\"}"));

        // A client that leaves with a request still open: it leaves the set, and
        // the late answer goes nowhere.
        second->sendLine(QStringLiteral("{\"id\":5,\"method\":\"wait\"}"));
        // The request must be in its handler before the client goes away, or there would be no
        // open work left to answer late.
        QTRY_COMPARE(served.waiting.size(), size_t{1});
        second.reset();
        QTRY_COMPARE(served.server->connections().size(), 1);
        served.waiting[0]->addResult(base::Json::object());
        served.waiting[0]->finish();
        // The other client's next request is answered after the late answer was dealt with.
        first.sendLine(QStringLiteral("{\"id\":3,\"method\":\"status\"}"));
        QVERIFY(first.waitForLines(5));
        QCOMPARE(served.server->connections().size(), 1);
    }

    // Past the cap a connection is refused and the log says so; one that leaves
    // makes room for the next.
    void connectionsAreCapped()
    {
        Served served;
        std::vector<std::unique_ptr<qvtest::LineClient>> open;
        // Waiting for an answer in each round makes sure the server has taken the connection in,
        // so the next one after the loop is certain to be over the cap.
        for (int i = 0; i < app::kIpcMaxConnections; ++i) {
            open.push_back(std::make_unique<qvtest::LineClient>(served.path()));
            open.back()->sendLine(kSentinel);
            QVERIFY(open.back()->waitForLines(1));
        }
        // Has to be set before the connection is made. Qt also fails the test if the announced
        // message never comes, so this line checks the log as well as keeping it quiet.
        QTest::ignoreMessage(QtWarningMsg, "[LocalApi] refused a connection: too many are open");
        qvtest::LineClient refused(served.path());
        QVERIFY(refused.waitForDisconnect());

        open.pop_back();
        // The server learns of the departure a little later. Connecting before the count drops
        // could get the new client refused too.
        QTRY_COMPARE(served.server->connections().size(), app::kIpcMaxConnections - 1);
        qvtest::LineClient next(served.path());
        next.sendLine(kSentinel);
        QVERIFY(next.waitForLines(1));
        QCOMPARE(next.lines().first(), kSentinelAnswer);
    }

    // A connection that has not paired is cut off once it stays silent with
    // nothing in hand; a line starts its time over, a request in hand (a hello
    // waiting for the user) holds it, and a paired one is never cut off.
    void idleUnpairedConnectionsAreCutOff()
    {
        Served served;
        qvtest::LineClient silent(served.path());
        silent.sendLine(kSentinel);
        QVERIFY(silent.waitForLines(1));
        // Two steps of one millisecond less than the limit add up to nearly twice the limit. The
        // connection lives through both only because the line between them restarted its time.
        // Each answer is awaited before the clock moves, so the line is known to have been
        // handled.
        served.timers.advance(app::kIpcUnpairedIdle - std::chrono::milliseconds(1));
        silent.sendLine(kSentinel);
        QVERIFY(silent.waitForLines(2));
        served.timers.advance(app::kIpcUnpairedIdle - std::chrono::milliseconds(1));
        silent.sendLine(kSentinel);
        QVERIFY(silent.waitForLines(3));

        qvtest::LineClient waiting(served.path());
        waiting.sendLine(QStringLiteral("{\"id\":1,\"method\":\"wait\"}"));
        QTRY_COMPARE(served.waiting.size(), size_t{1});
        qvtest::LineClient paired(served.path());
        paired.sendLine(QStringLiteral("{\"id\":1,\"method\":\"pair\"}"));
        QVERIFY(paired.waitForLines(1));

        QTest::ignoreMessage(QtWarningMsg, "[LocalApi] dropped an idle connection that had not paired");
        // Twice the limit passes for three connections at once: the silent one is dropped, the one
        // with a parked request is held, and the paired one has no limit.
        served.timers.advance(app::kIpcUnpairedIdle * 2);
        QVERIFY(silent.waitForDisconnect());
        // Answering the parked request ends its hold. The idle time counts from here and not from
        // the request, or the connection would be overdue already.
        served.waiting[0]->addResult(base::Json::object());
        served.waiting[0]->finish();
        QVERIFY(waiting.waitForLines(1));
        paired.sendLine(kSentinel);
        QVERIFY(paired.waitForLines(2));
        QCOMPARE(paired.lines().at(1), kSentinelAnswer);

        // An earlier ignoreMessage covers one message only, so the second drop needs its own.
        QTest::ignoreMessage(QtWarningMsg, "[LocalApi] dropped an idle connection that had not paired");
        served.timers.advance(app::kIpcUnpairedIdle);
        QVERIFY(waiting.waitForDisconnect());
        // By now three full limits have passed since this client paired, and it is still served.
        paired.sendLine(kSentinel);
        QVERIFY(paired.waitForLines(3));
    }

    // The start marker is written by a bind that succeeded, and only by it.
    void startMarkerAndSecondBind()
    {
        Served served;
        const QString marker = served.dir.filePath(qv_ipc::kStartMarkerName.toString());
        // The fake clock starts at 1'700'000'000'000'000 and the marker holds that value divided
        // by 1000.
        QCOMPARE(served.dir.read(qv_ipc::kStartMarkerName.toString()), QByteArray("1700000000000"));
        // Moves the clock so that a rewritten marker would show: it would read 1700000005000. The
        // failed bind must leave the old text in place.
        served.clock.advance(std::chrono::seconds(5));
        QCOMPARE(qvtest::failureOf(QvIpcServer::bind({}, served.clock, served.timers, served.options())),
                 QStringLiteral("qv_ipc: CreateNamedPipe failed (5)"));
        QCOMPARE(served.dir.read(qv_ipc::kStartMarkerName.toString()), QByteArray("1700000000000"));
        QVERIFY(QFileInfo::exists(marker));
    }

    // Closing drops every connection, then the endpoint, which is free again.
    void closing()
    {
        Served served;
        qvtest::LineClient first(served.path());
        qvtest::LineClient second(served.path());
        // Both connections have to be in the set before closing, so that close() is what ends
        // them.
        QTRY_COMPARE(served.server->connections().size(), 2);
        QFuture<void> closed = served.server->close();
        // The set is empty as soon as close() returns, even though its future may finish later.
        QVERIFY(served.server->connections().isEmpty());
        QVERIFY(first.waitForDisconnect());
        QVERIFY(second.waitForDisconnect());
        QTRY_VERIFY(closed.isFinished());
        // Closing again is allowed and gives a future that is already finished.
        QVERIFY(served.server->close().isFinished());
        QVERIFY(!QFileInfo::exists(served.path()));

        // The connection is expected to fail, so the client gets a short wait.
        qvtest::LineClient late(served.path(), 200);
        QVERIFY(!late.isConnected());
        // The new server has no handlers. The unknown method error for status therefore proves
        // that it is the one answering on the same path. The variable keeps it alive until the end
        // of the test.
        auto again = qvtest::await(QvIpcServer::bind({}, served.clock, served.timers, served.options()));
        qvtest::LineClient client(served.path());
        client.sendLine(kSentinel);
        QVERIFY(client.waitForLines(1));
        QCOMPARE(
            client.lines().first(),
            QStringLiteral("{\"id\":999,\"error\":{\"code\":\"bad_request\",\"message\":\"unknown method status\"}}"));
    }

    void lineForms()
    {
        // Null params are left out of the line, as an empty object is. The extra parentheses keep
        // the comma inside the braces from splitting the macro's arguments.
        QCOMPARE((app::QvIpcEvent{app::kIpcUnlinkedEvent.toString(), base::Json()}.encode()),
                 QStringLiteral("{\"event\":\"unlinked\"}"));
        const app::QvIpcError error(QStringLiteral("not_paired"), QStringLiteral("not_paired"));
        QCOMPARE(error.toString(), QStringLiteral("QvIpcError(not_paired): not_paired"));
        const std::optional<app::QvIpcRequest> request =
            app::QvIpcRequest::tryParse(QStringLiteral("{\"id\":12,\"method\":\"encrypt\",\"params\":{\"a\":1}}"));
        // Stops the test here if parsing failed, before the lines below read through the optional.
        QVERIFY(request);
        QCOMPARE(request->id, 12);
        QCOMPARE(request->method, QStringLiteral("encrypt"));
        QCOMPARE(base::dumpJsonString(request->params), QStringLiteral("{\"a\":1}"));
    }
};

// The .moc include comes after the class because a Q_OBJECT class defined in a .cpp file needs its
// generated code compiled in the same file, with the full definition in view.
QV_TEST_CLASS(QvIpcServerTest)
#include "qv_ipc_server_test.moc"
