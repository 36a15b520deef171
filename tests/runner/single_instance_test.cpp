/*
 * Tests how a second start finds the running instance on Linux: the private runtime folder, the
 * lock inside a folder, and the local socket that carries the command line and files across. Each
 * test works in a temporary folder of its own. The server answers from the test thread's event
 * loop, so waits on it use the QTRY macros, which keep that loop turning. Its timers run on a fake
 * clock and expire only when a test advances it.
 */
#include "runner/forwarding_protocol.h"
#include "runner/platform/linux/single_instance.h"
#include "tests/support/fake_time.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTest>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

using namespace runner;
using namespace runner::platform;
using namespace std::chrono_literals;

namespace {

int modeOf(const QString& path)
{
    // lstat does not follow links, so a link would show its own mode. If the call fails, the
    // zeroed struct gives 0, which matches no expected mode.
    struct stat info = {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    // Drops the file type bits: 040700 for a folder becomes 0700.
    return int(info.st_mode & 0777);
}

using qvtest::ScopedEnv;

// Writes the calls of all three handlers into one list, so that their order relative to each other
// can be checked.
struct Received
{
    QStringList log;
    // The handlers keep a pointer to this object, so it has to outlive the server. The tests
    // declare it first, which destroys it last.
    InstanceServer::Handlers handlers()
    {
        return {[this](const QList<QByteArray>& commandLine) {
                    log << QStringLiteral("command line: ") + QString::fromUtf8(commandLine.join(' '));
                },
                [this](std::uint32_t tag, const QByteArray& payload) {
                    // Returning false declines a tag that is not for opening files, and leaves the
                    // log untouched.
                    if (tag != kOpenFileTag) {
                        return false;
                    }
                    log << QStringLiteral("file: ") + QString::fromUtf8(decodeOpenFilePayload(payload));
                    return true;
                },
                [this]() { log << QStringLiteral("activate"); }};
    }
};

} // namespace

class SingleInstanceTest final : public QObject
{
    Q_OBJECT

private slots:
    void theRuntimeFolderIsPrivate()
    {
        qvtest::TempDir dir;
        {
            ScopedEnv runtime("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
            const QString folder = runtimeFolder();
            QCOMPARE(folder, dir.filePath(QStringLiteral("quillvane")));
            QCOMPARE(modeOf(folder), 0700);
        }
        {
            // Without XDG_RUNTIME_DIR: a folder of this user's own in the cache folder.
            ScopedEnv runtime("XDG_RUNTIME_DIR", QByteArray());
            // The cache folder does not exist yet, so runtimeFolder() has to create the parent as
            // well.
            ScopedEnv cache("XDG_CACHE_HOME", QFile::encodeName(dir.filePath(QStringLiteral("cache"))));
            const QString folder = runtimeFolder();
            QCOMPARE(folder, dir.filePath(QStringLiteral("cache/quillvane-runtime")));
            QCOMPARE(modeOf(folder), 0700);
        }
    }

    void aFolderThatIsNotPrivateIsMendedOrRefused()
    {
        qvtest::TempDir dir;
        const QString open = dir.filePath(QStringLiteral("open"));
        QVERIFY(QDir().mkdir(open));
        ::chmod(QFile::encodeName(open).constData(), 0755);
        // From 0755 to 0700: the owner's bits stay, those of the group and others go.
        ensurePrivateFolder(open);
        QCOMPARE(modeOf(open), 0700);

        const QString file = dir.write(QStringLiteral("file"), "x");
        // A plain file cannot be mended into a folder, so this has to throw.
        QVERIFY_THROWS_EXCEPTION(RuntimeFolderError, ensurePrivateFolder(file));
        const QString link = dir.filePath(QStringLiteral("link"));
        QVERIFY(QFile::link(open, link));
        // The link's target is already 0700 from the step above, so the refusal is about the link
        // itself and not the target's mode.
        QVERIFY_THROWS_EXCEPTION(RuntimeFolderError, ensurePrivateFolder(link));
    }

    void oneLockHolderAtATime()
    {
        qvtest::TempDir dir;
        auto first = InstanceLock::tryAcquire(dir.path());
        QVERIFY(first);
        // Refused within the same process too, so the lock belongs to its holder object and not to
        // the process.
        QVERIFY(!InstanceLock::tryAcquire(dir.path()));
        // Gives the lock up; without this the next attempt would be refused like the one before.
        first.reset();
        QVERIFY(InstanceLock::tryAcquire(dir.path()));
    }

    void aSecondStartHandsEverythingOverInOrder()
    {
        qvtest::TempDir dir;
        qvtest::FakeClock clock;
        qvtest::FakeTimerService timers(clock);
        Received received;
        // A plain file sits where the socket belongs. Binding to a path that exists fails, so
        // listen() has to clear it away first.
        dir.write(QString::fromLatin1(kInstanceSocketName), "left by a crashed instance");
        InstanceServer server(dir.path(), received.handlers(), timers);
        QVERIFY(server.listen());

        // Atomic because the second thread writes it and this one reads it.
        std::atomic<int> result{-1};
        // The forwarding call blocks its thread until it has a result, while the server needs this
        // thread's event loop to answer. On one thread the two would hold each other up.
        std::unique_ptr<QThread> second(QThread::create([&]() {
            result = int(forwardToRunningInstance(dir.path(), {QByteArrayLiteral("qv://x"), QByteArrayLiteral("a.qvf")},
                                                  {QByteArrayLiteral("/w/a.qvf"), QByteArrayLiteral("/w/b.qvb")}));
        }));
        second->start();
        QTRY_VERIFY_WITH_TIMEOUT(second->isFinished(), 20000);
        QCOMPARE(result.load(), int(ForwardResult::Delivered));
        // The command line comes first, the files follow in the order given, and activation is
        // last, once everything to open is known.
        QCOMPARE(received.log,
                 (QStringList{QStringLiteral("command line: qv://x a.qvf"), QStringLiteral("file: /w/a.qvf"),
                              QStringLiteral("file: /w/b.qvb"), QStringLiteral("activate")}));
    }

    void nobodyListening()
    {
        qvtest::TempDir dir;
        // No server was started in this folder, so the call has to report that, with 200 ms as its
        // limit.
        QCOMPARE(forwardToRunningInstance(dir.path(), {}, {}, 200ms), ForwardResult::NoInstance);
    }

    void aPeerThatBreaksTheBoundsIsDropped()
    {
        qvtest::TempDir dir;
        qvtest::FakeClock clock;
        qvtest::FakeTimerService timers(clock);
        Received received;
        InstanceServer server(dir.path(), received.handlers(), timers);
        QVERIFY(server.listen());

        QLocalSocket oversized;
        oversized.connectToServer(server.socketPath());
        QVERIFY(oversized.waitForConnected(5000));
        // Eight bytes in all. The last four are the largest signed 32-bit value, 2147483647, and
        // no payload follows; the server has to hang up rather than wait for more.
        oversized.write(QByteArray::fromHex("51564F46") + QByteArray::fromHex("7FFFFFFF"));
        QTRY_COMPARE_WITH_TIMEOUT(oversized.state(), QLocalSocket::UnconnectedState, 10000);

        QLocalSocket stalled;
        stalled.connectToServer(server.socketPath());
        QVERIFY(stalled.waitForConnected(5000));
        // Only the first ten bytes of a valid frame are sent, so the server is left waiting for
        // the rest.
        stalled.write(encodeFrame({kOpenFileTag, encodeOpenFilePayload(QByteArrayLiteral("/a.qvf"))}).left(10));
        // Waits until the server has started its timer, because advancing the clock earlier would
        // expire nothing. The count of 1 also shows that the dropped peer left no timer behind.
        QTRY_COMPARE_WITH_TIMEOUT(timers.activeTimers(), 1, 10000);
        // Moves the fake clock by the whole patience at once, so the test does not wait for it in
        // real time.
        timers.advance(InstanceServer::kConnectionPatience);
        QTRY_COMPARE_WITH_TIMEOUT(stalled.state(), QLocalSocket::UnconnectedState, 10000);
        // Neither peer completed a frame, so no handler may have run.
        QVERIFY(received.log.isEmpty());
    }
};

QV_TEST_CLASS(SingleInstanceTest)
#include "single_instance_test.moc"
