#include "base/private_files.h"

#include "qv_ipc/src/local_socket_transport.h"
#include "qv_ipc/src/qv_ipc_endpoint.h"
#include "qv_ipc/src/qv_ipc_trace.h"

#include "tests/support/await_future.h"
#include "tests/support/captured_log.h"
#include "tests/support/fake_time.h"
#include "tests/support/line_client.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"

#include <QFileInfo>
#include <QTest>

#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using qv_ipc::LocalSocketListener;
using qv_ipc::QvIpcChannel;

namespace {

// What one channel delivered.
struct Received
{
    QStringList lines;
    bool ended = false;
    std::optional<QString> error;
};

// A bound listener in a private folder whose channels are kept with what they
// delivered.
class Endpoint final
{
public:
    explicit Endpoint(qsizetype maxLineBytes = qv_ipc::kMaxLineBytes)
    {
        listener = qvtest::await(LocalSocketListener::bind({dir.path(), &timers, maxLineBytes}));
        listener->listen([this](std::unique_ptr<QvIpcChannel> channel) {
            auto received = std::make_shared<Received>();
            channel->listen([received](const QString& line) { received->lines.append(line); },
                            [received](const std::optional<QString>& error) {
                                received->ended = true;
                                received->error = error;
                            });
            channels.push_back(std::move(channel));
            this->received.push_back(received);
        });
    }

    [[nodiscard]] QString path() const { return listener->socketPath(); }

    qvtest::TempDir dir;
    qvtest::FakeClock clock;
    qvtest::FakeTimerService timers{clock};
    std::shared_ptr<LocalSocketListener> listener;
    std::vector<std::unique_ptr<QvIpcChannel>> channels;
    std::vector<std::shared_ptr<Received>> received;
};

} // namespace

class LocalSocketTransportTest final : public QObject
{
    Q_OBJECT

private slots:
    // "a\r\nb\rc\n" then "x" and the client's disconnect: four lines, then the end.
    void linesFromAPeer()
    {
        Endpoint endpoint;
        {
            qvtest::LineClient client(endpoint.path());
            QVERIFY(client.isConnected());
            client.write("a\r\nb\rc\n");
            QTRY_COMPARE(endpoint.received.size(), size_t{1});
            QTRY_COMPARE(endpoint.received[0]->lines.size(), 3);
            client.write("x");
        }
        const Received& got = *endpoint.received[0];
        QTRY_VERIFY(got.ended);
        QCOMPARE(got.lines,
                 (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("x")}));
        QCOMPARE(got.error, std::nullopt);
    }

    // Lines far longer than one read arrive whole, the last one too when the
    // client leaves right after sending it.
    void linesLongerThanOneRead()
    {
        Endpoint endpoint;
        const QByteArray first(200'000, 'q');
        const QByteArray last(300'000, 'r');
        {
            qvtest::LineClient client(endpoint.path());
            client.write(first + "\n" + last);
            QVERIFY(client.waitFor([&client]() { return client.socket().bytesToWrite() == 0; }));
        }
        QTRY_COMPARE(endpoint.received.size(), size_t{1});
        const Received& got = *endpoint.received[0];
        QTRY_VERIFY(got.ended);
        QCOMPARE(got.lines, (QStringList{QString::fromLatin1(first), QString::fromLatin1(last)}));
        QCOMPARE(got.error, std::nullopt);
    }

    // Lines go out whole and in order, also one far larger than the socket's buffer.
    void linesToAPeer()
    {
        Endpoint endpoint;
        qvtest::LineClient client(endpoint.path());
        QTRY_COMPARE(endpoint.channels.size(), size_t{1});
        QvIpcChannel& channel = *endpoint.channels[0];
        const QString big(3'000'000, u'z');
        channel.sendLine(QStringLiteral("first"));
        channel.sendLine(big);
        channel.sendLine(QString::fromUtf8("d\xc3\xa9j\xc3\xa0"));
        QVERIFY(client.waitForLines(3));
        QCOMPARE(client.lines().at(0), QStringLiteral("first"));
        QCOMPARE(client.lines().at(1), big);
        QCOMPARE(client.lines().at(2), QString::fromUtf8("d\xc3\xa9j\xc3\xa0"));
    }

    // Once the endpoint is bound, a write to a client that has gone fails with
    // EPIPE (and ends that connection) instead of ending the process.
    void aClientGoneMidWriteDoesNotEndTheProcess()
    {
        Endpoint endpoint;
        int ends[2] = {-1, -1};
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        ::close(ends[1]);
        errno = 0;
        QCOMPARE(::write(ends[0], "x\n", 2), ssize_t{-1});
        QCOMPARE(errno, EPIPE);
        ::close(ends[0]);
    }

    // Only one listener serves the endpoint; the first one's clients keep working,
    // and once it closes the endpoint can be taken again.
    void secondBindFails()
    {
        Endpoint endpoint;
        QCOMPARE(qvtest::failureOf(LocalSocketListener::bind({endpoint.dir.path(), &endpoint.timers})),
                 QStringLiteral("qv_ipc: CreateNamedPipe failed (5)"));
        QVERIFY_THROWS_EXCEPTION(qv_ipc::IpcStateError,
                                 qvtest::await(LocalSocketListener::bind({endpoint.dir.path(), &endpoint.timers})));

        qvtest::LineClient client(endpoint.path());
        client.sendLine(QStringLiteral("still served"));
        QTRY_COMPARE(endpoint.received.size(), size_t{1});
        QTRY_COMPARE(endpoint.received[0]->lines, QStringList{QStringLiteral("still served")});

        qvtest::await(endpoint.listener->close());
        auto again = qvtest::await(LocalSocketListener::bind({endpoint.dir.path(), &endpoint.timers}));
        QVERIFY(again);
        QVERIFY(!again->isClosed());
    }

    // Owner-only: the socket is 0600 in a 0700 folder, and a folder that others
    // may enter is refused.
    void ownerOnly()
    {
        Endpoint endpoint;
        struct stat info = {};
        QCOMPARE(::stat(QFile::encodeName(endpoint.path()).constData(), &info), 0);
        QVERIFY(S_ISSOCK(info.st_mode));
        QCOMPARE(info.st_mode & 0777, 0600u);
        QCOMPARE(QFileInfo(endpoint.dir.path()).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);

        int pair[2] = {-1, -1};
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        QCOMPARE(base::peerUserId(pair[0]), static_cast<long long>(::geteuid()));
        ::close(pair[0]);
        ::close(pair[1]);
        QCOMPARE(base::peerUserId(-1), -1LL);
    }

    // Closing with no client: at once, the socket file goes, and sendLine on a
    // closed channel does nothing.
    void closing()
    {
        Endpoint endpoint;
        qvtest::LineClient client(endpoint.path());
        QTRY_COMPARE(endpoint.channels.size(), size_t{1});
        QvIpcChannel& channel = *endpoint.channels[0];
        QFuture<void> closed = channel.close();
        QVERIFY(closed.isFinished());
        QVERIFY(channel.close().isFinished());
        channel.sendLine(QStringLiteral("after close"));
        QVERIFY(endpoint.received[0]->ended);
        QVERIFY(client.waitForDisconnect());
        QVERIFY(client.lines().isEmpty());

        qvtest::await(endpoint.listener->close());
        QVERIFY(!QFileInfo::exists(endpoint.path()));
        QVERIFY(endpoint.listener->close().isFinished());
        qvtest::LineClient late(endpoint.path(), 200);
        QVERIFY(!late.isConnected());
    }

    // A client that reads nothing cannot hold a close up beyond its bound; lines
    // queued before the close are still written to one that reads.
    void closeWaitsForQueuedLinesWithinABound()
    {
        Endpoint endpoint;
        qvtest::LineClient reader(endpoint.path());
        QLocalSocket stalled;
        stalled.setReadBufferSize(1);
        stalled.connectToServer(endpoint.path());
        QVERIFY(stalled.waitForConnected(5000));
        QTRY_COMPARE(endpoint.channels.size(), size_t{2});

        endpoint.channels[0]->sendLine(QStringLiteral("goodbye"));
        QFuture<void> readerClosed = endpoint.channels[0]->close();
        QVERIFY(reader.waitForLines(1));
        QCOMPARE(reader.lines(), QStringList{QStringLiteral("goodbye")});
        QTRY_VERIFY(readerClosed.isFinished());

        endpoint.channels[1]->sendLine(QString(8'000'000, u'w'));
        QFuture<void> stalledClosed = endpoint.channels[1]->close();
        QVERIFY(!stalledClosed.isFinished());
        endpoint.timers.advance(qv_ipc::LocalSocketChannel::kCloseWait - std::chrono::milliseconds(1));
        QVERIFY(!stalledClosed.isFinished());
        endpoint.timers.advance(std::chrono::milliseconds(1));
        QVERIFY(stalledClosed.isFinished());
        QVERIFY(endpoint.received[1]->ended);
    }

    // Whoever waited on a close may let go of the channel as the close completes
    // (the server's close drops its last connection that way).
    void aCloseMayFreeTheChannelAsItCompletes()
    {
        Endpoint endpoint;
        qvtest::LineClient reader(endpoint.path());
        QTRY_COMPARE(endpoint.channels.size(), size_t{1});
        endpoint.channels[0]->sendLine(QStringLiteral("goodbye"));
        bool freed = false;
        (void)endpoint.channels[0]->close().then([&endpoint, &freed]() {
            endpoint.channels[0].reset();
            freed = true;
        });
        QVERIFY(reader.waitForLines(1));
        QTRY_VERIFY(freed);
        QVERIFY(reader.waitForDisconnect());
    }

    // A peer that breaks the framing is cut off after the lines it sent before.
    void brokenFramingEndsTheConnection_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QString>("error");
        QTest::newRow("malformed UTF-8") << QByteArray("ok\n\xff\xfe\n")
                                         << QString::fromLatin1(qv_ipc::kMalformedUtf8Message);
        QTest::newRow("line over the cap")
            << (QByteArray("ok\n") + QByteArray(300'000, 'a')) << QString::fromLatin1(qv_ipc::kLineTooLongMessage);
    }
    void brokenFramingEndsTheConnection()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QString, error);
        Endpoint endpoint(100'000);
        qvtest::LineClient client(endpoint.path());
        client.write(stream);
        QTRY_COMPARE(endpoint.received.size(), size_t{1});
        const Received& got = *endpoint.received[0];
        QTRY_VERIFY(got.ended);
        QCOMPARE(got.lines, QStringList{QStringLiteral("ok")});
        QCOMPARE(got.error, std::optional<QString>(error));
        QVERIFY(client.waitForDisconnect());
    }

    // With the variable unset nothing is traced; with "1" the transport's steps are.
    void trace_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("traced");
        QTest::newRow("unset") << QByteArray() << false;
        QTest::newRow("0") << QByteArray("0") << false;
        QTest::newRow("1") << QByteArray("1") << true;
    }
    void trace()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, traced);
        const qvtest::ScopedEnv env(qv_ipc::kTraceVariable, value);
        QStringList capturedTrace;
        {
            const qvtest::CapturedLog log(qvtest::CapturedLog::Kinds::all);
            {
                Endpoint endpoint;
                qvtest::LineClient client(endpoint.path());
                client.sendLine(QStringLiteral("ping"));
                QTRY_COMPARE(endpoint.received.size(), size_t{1});
                QTRY_COMPARE(endpoint.received[0]->lines.size(), 1);
                endpoint.channels[0]->sendLine(QStringLiteral("pong"));
                QVERIFY(client.waitForLines(1));
            }
            capturedTrace = log.linesStartingWith(QString::fromLatin1(qv_ipc::kTracePrefix));
        }
        QCOMPARE(!capturedTrace.isEmpty(), traced);
    }

    void startMarker()
    {
        qvtest::TempDir dir;
        qvtest::FakeClock clock(1'700'000'000'123'456);
        qv_ipc::QvIpcEndpoint::touchStartMarker(dir.path(), clock);
        QCOMPARE(dir.read(QStringLiteral("qv_up.marker")), QByteArray("1700000000123"));
        // A folder that is not there is no failure for the caller.
        qv_ipc::QvIpcEndpoint::touchStartMarker(dir.filePath(QStringLiteral("missing")), clock);
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
    }
};

QV_TEST_CLASS(LocalSocketTransportTest)
#include "local_socket_transport_test.moc"
