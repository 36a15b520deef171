#include "base/preference_store.h"
#include "tests/support/await_future.h"
#include "tests/support/captured_log.h"
#include "tests/support/fake_time.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"

#include <QFile>
#include <QLockFile>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::optional<std::int64_t> intOnDisk(const QString& path, const QString& key)
{
    return base::PreferenceStore(path).getInt(key);
}

} // namespace

class PreferenceStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void typedValuesSurviveReopen()
    {
        qvtest::TempDir dir;
        const QString path = dir.filePath(QStringLiteral("prefs/preferences.json"));
        {
            base::PreferenceStore store(path);
            QVERIFY(store.setString(QStringLiteral("s"), QStringLiteral("text")));
            QVERIFY(store.setBool(QStringLiteral("b"), false));
            QVERIFY(store.setInt(QStringLiteral("i"), std::int64_t{1} << 60));
            QVERIFY(store.setDouble(QStringLiteral("d"), 2.0));
            QVERIFY(store.setStringList(QStringLiteral("l"), {QStringLiteral("x"), QStringLiteral("y")}));
            QCOMPARE(store.revision(), std::uint64_t{5});
        }
        base::PreferenceStore store(path);
        QCOMPARE(store.getString(QStringLiteral("s")), std::optional<QString>(QStringLiteral("text")));
        QCOMPARE(store.getBool(QStringLiteral("b")), std::optional<bool>(false));
        QCOMPARE(store.getInt(QStringLiteral("i")), std::optional<std::int64_t>(std::int64_t{1} << 60));
        // A double stays a double, even when whole, and is not read as an integer.
        QCOMPARE(store.getDouble(QStringLiteral("d")), std::optional<double>(2.0));
        QCOMPARE(store.getInt(QStringLiteral("d")), std::nullopt);
        QCOMPARE(store.getStringList(QStringLiteral("l")),
                 std::optional<QStringList>(QStringList({QStringLiteral("x"), QStringLiteral("y")})));
        QCOMPARE(store.getString(QStringLiteral("absent")), std::nullopt);
        QCOMPARE(store.getString(QStringLiteral("b")), std::nullopt);
        QCOMPARE(QFile(path).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
    }

    // Two handles over one file stand for the main program and the passkey
    // process: each one's change survives the other's later write.
    void changesFromAnotherProcessAreNotLost()
    {
        qvtest::TempDir dir;
        const QString path = dir.filePath(QStringLiteral("p.json"));
        base::PreferenceStore main(path);
        base::PreferenceStore passkey(path);
        QVERIFY(main.setInt(QStringLiteral("from_main"), 1));
        qvtest::await(main.flush());
        QVERIFY(passkey.setInt(QStringLiteral("from_passkey"), 2));
        QVERIFY(main.setInt(QStringLiteral("from_main_again"), 3));
        // Both writes are behind at once: each merges what the other wrote.
        QFuture<void> passkeyWritten = passkey.flush();
        QFuture<void> mainWritten = main.flush();
        qvtest::await(passkeyWritten);
        qvtest::await(mainWritten);
        base::PreferenceStore reopened(path);
        QCOMPARE(reopened.getInt(QStringLiteral("from_main")), std::optional<std::int64_t>(1));
        QCOMPARE(reopened.getInt(QStringLiteral("from_passkey")), std::optional<std::int64_t>(2));
        QCOMPARE(reopened.getInt(QStringLiteral("from_main_again")), std::optional<std::int64_t>(3));
    }

    void removeWhereRemovesInOneChange()
    {
        qvtest::TempDir dir;
        base::PreferenceStore store(dir.filePath(QStringLiteral("p.json")));
        store.setInt(QStringLiteral("decoy/a"), 1);
        store.setInt(QStringLiteral("decoy/b"), 2);
        store.setInt(QStringLiteral("c"), 3);
        const auto before = store.revision();
        QVERIFY(store.removeWhere([](const QString& k) { return k.startsWith(QStringLiteral("decoy/")); }));
        QCOMPARE(store.revision(), before + 1);
        QCOMPARE(store.keys(), QStringList({QStringLiteral("c")}));
    }

    void damagedFileIsKeptAsideAndReadAsEmpty_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("cut short") << QByteArray("{\"cut");
        // Copying or writing a value this deep would overflow the stack.
        QTest::newRow("nested too deep") << QByteArray("{\"k\":" + QByteArray(100'000, '[') + QByteArray(100'000, ']') +
                                                       "}");
    }
    void damagedFileIsKeptAsideAndReadAsEmpty()
    {
        QFETCH(QByteArray, content);
        qvtest::TempDir dir;
        const QString path = dir.write(QStringLiteral("p.json"), content);
        base::PreferenceStore store(path);
        QVERIFY(store.keys().isEmpty());
        QCOMPARE(dir.read(QStringLiteral("p.json.damaged")), content);
        QVERIFY(store.setInt(QStringLiteral("k"), 1));
        qvtest::await(store.flush());
        QCOMPARE(base::PreferenceStore(path).getInt(QStringLiteral("k")), std::optional<std::int64_t>(1));
    }

    // Changes within the write-behind window become one write in which the last
    // value of a key wins; nothing reaches the file before the window ends.
    void changesAreWrittenBehindAndCoalesced()
    {
        qvtest::TempDir dir;
        const QString path = dir.filePath(QStringLiteral("p.json"));
        qvtest::FakeClock clock;
        qvtest::FakeTimerService timers(clock);
        base::PreferenceStore store(path, nullptr, &timers);
        QSignalSpy changed(&store, &base::PreferenceStore::changed);
        for (int i = 1; i <= 3; ++i) {
            QVERIFY(store.setInt(QStringLiteral("k"), i));
            QCOMPARE(store.getInt(QStringLiteral("k")), std::optional<std::int64_t>(i));
        }
        QCOMPARE(changed.size(), 3);
        QVERIFY(store.hasUnwrittenChanges());
        timers.advance(base::PreferenceStore::kWriteBehind - std::chrono::milliseconds(1));
        QVERIFY(!QFile::exists(path));
        timers.advance(std::chrono::milliseconds(1));
        QTRY_VERIFY_WITH_TIMEOUT(!store.hasUnwrittenChanges(), 5000);
        QCOMPARE(intOnDisk(path, QStringLiteral("k")), std::optional<std::int64_t>(3));
        QVERIFY(store.lastWriteError().isEmpty());
    }

    // A folder that cannot be created (its parent is a file) stands for a failing
    // disk, also for root, who ignores permissions. The value stays in memory, the
    // failure is logged once however often it recurs, and a later write tries again.
    void failedWriteIsReportedAndKeepsTheValueInMemory()
    {
        qvtest::TempDir dir;
        dir.write(QStringLiteral("blocker"), "not a folder");
        qvtest::CapturedLog log(qvtest::CapturedLog::Kinds::all);
        base::PreferenceStore store(dir.filePath(QStringLiteral("blocker/p.json")));
        QVERIFY(store.setInt(QStringLiteral("k"), 2));
        QVERIFY(qvtest::failureOf(store.flush()) != QStringLiteral("no failure"));
        QVERIFY(!store.lastWriteError().isEmpty());
        QCOMPARE(store.getInt(QStringLiteral("k")), std::optional<std::int64_t>(2));
        QVERIFY(store.setInt(QStringLiteral("k"), 3));
        QVERIFY(qvtest::failureOf(store.flush()) != QStringLiteral("no failure"));
        QCOMPARE(store.getInt(QStringLiteral("k")), std::optional<std::int64_t>(3));
        QCOMPARE(dir.read(QStringLiteral("blocker")), QByteArray("not a folder"));
        QCOMPARE(log.linesStartingWith(u"[Prefs] preferences could not be written: ").size(), 1);

        // The disk comes back: the next write holds every change kept in memory.
        QVERIFY(QFile::remove(dir.filePath(QStringLiteral("blocker"))));
        QVERIFY(store.setBool(QStringLiteral("b"), true));
        qvtest::await(store.flush());
        QVERIFY(store.lastWriteError().isEmpty());
        QCOMPARE(intOnDisk(dir.filePath(QStringLiteral("blocker/p.json")), QStringLiteral("k")),
                 std::optional<std::int64_t>(3));
    }

    // While another process holds the file the change is in memory at once and
    // its write waits on the storage thread; the file keeps the old value until
    // the other process lets go.
    void aChangeWaitsWhileAnotherHoldsTheFile()
    {
        qvtest::TempDir dir;
        const QString path = dir.filePath(QStringLiteral("p.json"));
        base::PreferenceStore store(path);
        QVERIFY(store.setInt(QStringLiteral("k"), 1));
        qvtest::await(store.flush());
        QLockFile held(path + QStringLiteral(".lock"));
        QVERIFY(held.tryLock(0));
        QSignalSpy changed(&store, &base::PreferenceStore::changed);

        QVERIFY(store.setInt(QStringLiteral("k"), 2));
        QCOMPARE(store.getInt(QStringLiteral("k")), std::optional<std::int64_t>(2));
        QCOMPARE(changed.size(), 1);
        QFuture<void> written = store.flush();
        QCOMPARE(intOnDisk(path, QStringLiteral("k")), std::optional<std::int64_t>(1));
        held.unlock();
        qvtest::await(written);
        QCOMPARE(intOnDisk(path, QStringLiteral("k")), std::optional<std::int64_t>(2));
    }

    // A holder that does not let go in time: the write fails with a clear error,
    // memory keeps the change, the file the old value, and the next try writes it.
    void aChangeFailsWhileAnotherHoldsTheFile()
    {
        qvtest::TempDir dir;
        const QString path = dir.filePath(QStringLiteral("p.json"));
        base::PreferenceStore store(path, nullptr, nullptr, std::chrono::milliseconds(50));
        QVERIFY(store.setInt(QStringLiteral("k"), 1));
        qvtest::await(store.flush());
        QLockFile held(path + QStringLiteral(".lock"));
        QVERIFY(held.tryLock(0));

        QTest::ignoreMessage(QtWarningMsg,
                             "[Prefs] preferences could not be written: The preferences are being changed by another "
                             "process");
        QVERIFY(store.setInt(QStringLiteral("k"), 2));
        QCOMPARE(qvtest::failureOf(store.flush()), QStringLiteral("The preferences are being changed by another process"));
        QCOMPARE(store.lastWriteError(), QStringLiteral("The preferences are being changed by another process"));
        QCOMPARE(store.getInt(QStringLiteral("k")), std::optional<std::int64_t>(2));
        QCOMPARE(intOnDisk(path, QStringLiteral("k")), std::optional<std::int64_t>(1));
        held.unlock();
        QVERIFY(store.setInt(QStringLiteral("other"), 3));
        qvtest::await(store.flush());
        QVERIFY(store.lastWriteError().isEmpty());
        QCOMPARE(intOnDisk(path, QStringLiteral("k")), std::optional<std::int64_t>(2));
    }

    // A process killed after a change that only memory holds: the next start reads
    // the last value written, from a whole file, never a damaged one.
    void aKilledProcessLeavesTheLastWrittenValue()
    {
        qvtest::TempDir dir;
        const QString path = dir.filePath(QStringLiteral("p.json"));
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            qvtest::FakeClock clock;
            qvtest::FakeTimerService timers(clock);
            base::PreferenceStore store(path, nullptr, &timers);
            store.setInt(QStringLiteral("k"), 1);
            store.setString(QStringLiteral("s"), QStringLiteral("written"));
            const bool written = store.flushNow();
            store.setInt(QStringLiteral("k"), 2); // acknowledged, in memory only
            if (written) {
                ::raise(SIGKILL);
            }
            ::_exit(1);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), SIGKILL);
        base::PreferenceStore next(path);
        QCOMPARE(next.getInt(QStringLiteral("k")), std::optional<std::int64_t>(1));
        QCOMPARE(next.getString(QStringLiteral("s")), std::optional<QString>(QStringLiteral("written")));
        QVERIFY(!QFile::exists(path + QStringLiteral(".damaged")));
    }

    // The store goes with a change unwritten: its destructor writes it.
    void closingWritesWhatIsBehind()
    {
        qvtest::TempDir dir;
        const QString path = dir.filePath(QStringLiteral("p.json"));
        {
            qvtest::FakeClock clock;
            qvtest::FakeTimerService timers(clock);
            base::PreferenceStore store(path, nullptr, &timers);
            QVERIFY(store.setInt(QStringLiteral("k"), 7));
            QVERIFY(!QFile::exists(path));
        }
        QCOMPARE(intOnDisk(path, QStringLiteral("k")), std::optional<std::int64_t>(7));
    }
};

QV_TEST_CLASS(PreferenceStoreTest)
#include "preference_store_test.moc"
