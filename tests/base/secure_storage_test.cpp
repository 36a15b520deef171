/*
 * Exercises an encrypted key-value store kept in a folder, checking both what its calls return and
 * the names, modes and bytes of the files on disk. Storage calls hand back futures, which the
 * tests wait for with await, or turn into an error text with failureOf where a refusal is
 * expected. One class works in this process with keys held in memory, one starts itself again in
 * child processes to meet a real or an unreachable keyring, and one lets two processes change the
 * same folder. Where a refused call must leave no trace, a snapshot of the folder from before is
 * compared with one from after.
 */
#include "base/crypto.h"
#include "base/secure_storage.h"
#include "base/storage_thread.h"
#include "tests/support/await_future.h"
#include "tests/support/memory_key_source.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"
#include "tests/support/wait_until.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTextStream>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <stdexcept>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using qvtest::await;
using qvtest::failureOf;
using qvtest::MemoryKeySource;

// The length comes from the terminating zero, so a value with a zero byte inside would be cut
// short here.
base::SecretBytes secret(const char* text)
{
    return base::SecretBytes(QByteArrayView(text));
}

// An absent entry gets a marker text, so that it compares differently from an entry stored with an
// empty value, which gives an empty string.
QString text(const std::optional<base::SecretBytes>& value)
{
    return value ? value->toUtf8String() : QStringLiteral("<absent>");
}

// Every file of the folder with its bytes, to show that nothing changed.
QMap<QString, QByteArray> snapshot(const QString& folder)
{
    // The map is ordered by file name, so two snapshots compare equal whatever order the directory
    // lists its files in. A file that cannot be opened is left out without an error.
    QMap<QString, QByteArray> files;
    // Hidden is needed for dot files such as the lock file. Subfolders are not listed.
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
        QFile f(QDir(folder).filePath(name));
        if (f.open(QIODevice::ReadOnly)) {
            files.insert(name, f.readAll());
        }
    }
    return files;
}

// The mask keeps the permission bits with setuid, setgid and sticky and drops the file type, so a
// private file gives exactly 0600. A failed stat gives -1, which equals no real mode.
int modeOf(const QString& path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

} // namespace

// Runs against a folder and a key source that init() makes anew. The key source also counts its
// reads and writes, which is how the tests see when the storage asked for a key or stored one.
class SecureStorageTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<qvtest::TempDir> _dir;
    // Shared by the storages that reopen() makes without a source of their own, so a key made by
    // the first is found by the next, as it would be in a keyring after a restart.
    std::shared_ptr<MemoryKeySource> _keys;
    std::unique_ptr<base::SecureStorage> _storage;

    // A subfolder that is not created here, so its mode is the storage's own doing and not that of
    // the temporary folder.
    [[nodiscard]] QString folder() const { return _dir->filePath(QStringLiteral("secure")); }

    // Opens another storage on the same folder while _storage stays open beside it. Given a key
    // source it uses that one; with none it falls back to _keys, which holds the folder's own key.
    std::unique_ptr<base::SecureStorage> reopen(std::shared_ptr<MemoryKeySource> keys = {})
    {
        return std::make_unique<base::SecureStorage>(folder(), keys ? keys : _keys);
    }

private slots:
    // Qt Test calls this before each test function and each data row. The old storage goes first,
    // before the folder it works in is replaced, and reopen() comes last because it needs both the
    // new folder and the new key source.
    void init()
    {
        _storage.reset();
        _dir = std::make_unique<qvtest::TempDir>();
        _keys = std::make_shared<MemoryKeySource>();
        _storage = reopen();
    }

    void entriesRoundTripAndSurviveReopen()
    {
        await(_storage->write(QStringLiteral("identity_keys_v1"), secret("{\"k\":1}")));
        // The slash is part of the name and must not turn into a subfolder; names() has to give it
        // back whole.
        await(_storage->write(QStringLiteral("decoy/identity_keys_v1"), secret("decoy value")));
        // An empty value is still an entry: it reads back as empty and is listed, unlike a name
        // that was never written.
        await(_storage->write(QStringLiteral("empty"), base::SecretBytes()));
        QCOMPARE(_keys->writes, 1); // one key for the folder, made on first use

        auto again = reopen();
        QCOMPARE(text(await(again->read(QStringLiteral("identity_keys_v1")))), QStringLiteral("{\"k\":1}"));
        QCOMPARE(text(await(again->read(QStringLiteral("decoy/identity_keys_v1")))), QStringLiteral("decoy value"));
        QCOMPARE(text(await(again->read(QStringLiteral("empty")))), QString());
        QCOMPARE(text(await(again->read(QStringLiteral("absent")))), QStringLiteral("<absent>"));
        // The test relies on no particular order from names(), so the list is sorted before it is
        // compared.
        QStringList names = await(again->names());
        names.sort();
        QCOMPARE(names, QStringList({QStringLiteral("decoy/identity_keys_v1"), QStringLiteral("empty"),
                                     QStringLiteral("identity_keys_v1")}));
        // Still one: the second storage found the stored key and made none of its own.
        QCOMPARE(_keys->writes, 1);

        // The result tells whether there was an entry to remove, so the same call gives true and
        // then false.
        QVERIFY(await(again->remove(QStringLiteral("empty"))));
        QVERIFY(!await(again->remove(QStringLiteral("empty"))));
        QCOMPARE(text(await(again->read(QStringLiteral("empty")))), QStringLiteral("<absent>"));
    }

    // File names are keyed hashes, names and values are sealed, and only this user
    // can read the folder.
    void folderAndFilesArePrivateAndOpaque()
    {
        await(_storage->write(QStringLiteral("chat_msgs_v1_qv1peer"), secret("the plaintext value")));
        QCOMPARE(modeOf(folder()), 0700);
        const auto files = snapshot(folder());
        // One entry makes at least two files, because the folder also holds files of the storage's
        // own, such as key.check. The check also keeps the loop below from passing on an empty
        // listing.
        QVERIFY(files.size() >= 2);
        for (auto it = files.begin(); it != files.end(); ++it) {
            QCOMPARE(modeOf(QDir(folder()).filePath(it.key())), 0600);
            // The entry's name is looked for in parts: "chat" in the file names, "qv1peer" in the
            // contents, next to a word of the value.
            QVERIFY(!it.key().contains(QStringLiteral("chat")));
            QVERIFY(!it.value().contains("plaintext"));
            QVERIFY(!it.value().contains("qv1peer"));
        }
    }

    // A file copied over another key's file does not open as that key, and a
    // damaged file fails the same way; neither is changed by the attempt.
    void foreignOrDamagedEntryFailsAndStaysAsItWas_data()
    {
        // The text picks the branch that prepares the bytes; what is neither "swap", "flip" nor
        // "cut" ends in the last branch, which empties the file.
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("nameOpens"); // only the value was damaged
        QTest::newRow("another key's file") << QStringLiteral("swap") << false;
        QTest::newRow("a changed byte") << QStringLiteral("flip") << true;
        QTest::newRow("cut short") << QStringLiteral("cut") << true;
        QTest::newRow("empty file") << QStringLiteral("empty") << false;
    }
    void foreignOrDamagedEntryFailsAndStaysAsItWas()
    {
        QFETCH(QString, damage);
        QFETCH(bool, nameOpens);
        await(_storage->write(QStringLiteral("pin_hash"), secret("hash")));
        await(_storage->write(QStringLiteral("decoy/pin_hash"), secret("decoy hash")));
        // The file name cannot be worked out from the entry's name without the key, so a job asks
        // the storage for the path.
        const QString path = await(_storage->run(
            [](base::SecureStorage::Access& a) { return a.pathOf(QStringLiteral("pin_hash")); }));
        const QString other = await(_storage->run(
            [](base::SecureStorage::Access& a) { return a.pathOf(QStringLiteral("decoy/pin_hash")); }));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray bytes = file.readAll();
        file.close();
        if (damage == QStringLiteral("swap")) {
            QFile f(other);
            QVERIFY(f.open(QIODevice::ReadOnly));
            bytes = f.readAll();
        } else if (damage == QStringLiteral("flip")) {
            // Flipping the lowest bit is sure to change the byte. It is the third from the end, in
            // the part that holds the value, so the entry's name still opens.
            bytes[bytes.size() - 3] = static_cast<char>(bytes[bytes.size() - 3] ^ 0x01);
        } else if (damage == QStringLiteral("cut")) {
            // Only the tail is lost. The name is still readable, so names() goes on listing the
            // entry although its value no longer opens.
            bytes.chop(20);
        } else {
            bytes.clear();
        }
        QFile::remove(path);
        // The path is relative to the temporary folder, so this puts the bytes back in the very
        // place the file was removed from.
        _dir->write(QStringLiteral("secure/") + QFileInfo(path).fileName(), bytes);
        // Taken after the damage, so the later comparison shows that the failed calls neither
        // repaired nor deleted the damaged file.
        const auto before = snapshot(folder());

        auto again = reopen();
        QCOMPARE(failureOf(again->read(QStringLiteral("pin_hash"))),
                 QStringLiteral("A secure-storage entry is damaged or belongs to another key"));
        // A write looks at what is already in the entry's place and refuses to replace something
        // it cannot open, so a value that might still be rescued is not lost to an overwrite.
        QCOMPARE(failureOf(again->write(QStringLiteral("pin_hash"), secret("new hash"))),
                 QStringLiteral("A secure-storage entry that does not open is in the way; it was left as it was"));
        QStringList names = await(again->names());
        names.sort();
        QCOMPARE(names, nameOpens ? QStringList({QStringLiteral("decoy/pin_hash"), QStringLiteral("pin_hash")})
                                  : QStringList({QStringLiteral("decoy/pin_hash")}));
        // Counts the files whose name does not open. The swapped and the emptied file give 1; the
        // flipped and the cut one give 0, since only their values are damaged.
        QCOMPARE(await(again->run([](base::SecureStorage::Access& a) { return a.unreadableCount(); })),
                 nameOpens ? 0 : 1);
        QCOMPARE(snapshot(folder()), before);
        // The untouched entry still reads; only a deliberate remove takes the damaged one away.
        QCOMPARE(text(await(again->read(QStringLiteral("decoy/pin_hash")))), QStringLiteral("decoy hash"));
        // Removing does not need the entry to open. Once it is gone the place is free, and the
        // write that was refused above goes through.
        QVERIFY(await(again->remove(QStringLiteral("pin_hash"))));
        await(again->write(QStringLiteral("pin_hash"), secret("new hash")));
        QCOMPARE(text(await(again->read(QStringLiteral("pin_hash")))), QStringLiteral("new hash"));
    }

    // The keyring's key must open the folder; a wrong key or a missing key next
    // to stored data stops every operation without writing anything.
    void aKeyThatDoesNotFitChangesNothing_data()
    {
        QTest::addColumn<QString>("keyring");
        // Without the check file, the storage has to notice from the entries alone that the key
        // does not fit or that there is data to protect.
        QTest::addColumn<bool>("withCheckFile");
        QTest::addColumn<QString>("failure");
        const QString wrong = QStringLiteral("The keyring's key does not open the secure storage");
        const QString missing = QStringLiteral("The keyring holds no key for the secure storage, which has data");
        QTest::newRow("another key") << QStringLiteral("other") << true << wrong;
        QTest::newRow("another key, no check file") << QStringLiteral("other") << false << wrong;
        QTest::newRow("no key") << QStringLiteral("none") << true << missing;
        QTest::newRow("no key, no check file") << QStringLiteral("none") << false << missing;
        QTest::newRow("a key of the wrong length") << QStringLiteral("short") << true
                                                   << QStringLiteral("The keyring's secure-storage key is damaged");
    }
    void aKeyThatDoesNotFitChangesNothing()
    {
        QFETCH(QString, keyring);
        QFETCH(bool, withCheckFile);
        QFETCH(QString, failure);
        await(_storage->write(QStringLiteral("identity_keys_v1"), secret("keys")));
        if (!withCheckFile) {
            // The removal must succeed, or the row would quietly test the same case as the one
            // with the check file.
            QVERIFY(QFile::remove(QDir(folder()).filePath(QStringLiteral("key.check"))));
        }
        // Taken after the check file may have been removed, so the comparison below also shows
        // that a refused call does not write a new one.
        const auto before = snapshot(folder());

        // Starts with no key. The "none" row matches neither branch below and leaves it that way.
        auto keys = std::make_shared<MemoryKeySource>();
        if (keyring == QStringLiteral("other")) {
            keys->stored = base::crypto::randomBytes(32);
        } else if (keyring == QStringLiteral("short")) {
            // Half the 32 bytes of a proper key, so it is refused for its length and gets a
            // failure text of its own.
            keys->stored = QByteArray(16, 'k');
        }
        auto again = reopen(keys);
        // Three kinds of call in a row must give the same failure, so the first refusal does not
        // leave the storage half open for the next call.
        QCOMPARE(failureOf(again->write(QStringLiteral("identity_keys_v1"), secret("new keys"))), failure);
        QCOMPARE(failureOf(again->remove(QStringLiteral("identity_keys_v1"))), failure);
        QCOMPARE(failureOf(again->names()), failure);
        // No new key went to the keyring. One stored here would take the place of the key that the
        // existing data needs.
        QCOMPARE(keys->writes, 0);
        QCOMPARE(snapshot(folder()), before);
        QVERIFY(!again->isUnlocked());
    }

    // A keyring that cannot be reached fails the call; the key is asked for again
    // on the next one, so the storage works once the keyring is back.
    void keyringFailureIsAStorageErrorAndNotRemembered()
    {
        await(_storage->write(QStringLiteral("k"), secret("v")));
        // The copy carries the right key but has a failure and counters of its own. Its read count
        // is set back to zero because the copy also takes over the reads already made through
        // _keys.
        auto keys = std::make_shared<MemoryKeySource>(*_keys);
        keys->failure = QStringLiteral("The keyring is not available: locked");
        keys->reads = 0;
        auto again = reopen(keys);
        try {
            await(again->read(QStringLiteral("k")));
            QFAIL("read succeeded without a key");
        } catch (const base::StorageError& e) {
            // Caught as the general storage error and then checked for the keyring kind, which
            // shows that code handling only StorageError also covers a keyring that is out of
            // reach.
            QVERIFY(dynamic_cast<const base::KeyringError*>(&e));
        }
        keys->failure.reset();
        QCOMPARE(text(await(again->read(QStringLiteral("k")))), QStringLiteral("v"));
        // One read that failed and one that succeeded; a remembered failure would have left the
        // count at 1.
        QCOMPARE(keys->reads, 2);
    }

    // Read-change-write jobs started together, while the key is still on its way,
    // each see the previous one's result: none of the increments is lost.
    void overlappingReadChangeWritesKeepEveryChange()
    {
        // The key is there from the start but its delivery is held back, so all 25 jobs are given
        // before the first of them can run.
        _keys->stored = base::crypto::randomBytes(32);
        _keys->holdReads = true;
        QList<QFuture<void>> jobs;
        for (int i = 0; i < 25; ++i) {
            jobs << _storage->run([](base::SecureStorage::Access& a) {
                const auto value = a.read(QStringLiteral("count"));
                // A missing entry counts as 0, so the first job writes 1 and the twenty-fifth
                // writes 25. Two jobs reading the same number would leave the total lower.
                const int n = value ? value->toUtf8String().toInt() : 0;
                a.write(QStringLiteral("count"), QByteArray::number(n + 1));
            });
        }
        // The waiting jobs share a single request for the key instead of each sending its own.
        QCOMPARE(_keys->reads, 1);
        _keys->release();
        for (auto& job : jobs) {
            await(job);
        }
        QCOMPARE(text(await(_storage->read(QStringLiteral("count")))), QStringLiteral("25"));
        QCOMPARE(_keys->reads, 1);
    }

    // A storage call made from inside a job must be done at once. Were it queued, it would come
    // after the job that is waiting for it, and neither could go on.
    void nestedCallRunsInsideTheJob()
    {
        auto outer = _storage->run([this](base::SecureStorage::Access& a) {
            a.write(QStringLiteral("a"), "1");
            QFuture<std::optional<base::SecretBytes>> inner = _storage->read(QStringLiteral("a"));
            // Asks whether the inner call is finished instead of waiting for it, so a queued call
            // fails the comparison instead of hanging the test. The "1" also shows that the inner
            // read sees what the job has just written.
            return inner.isFinished() ? text(inner.result()) : QStringLiteral("queued behind itself");
        });
        QCOMPARE(await(outer), QStringLiteral("1"));
    }

    void changesAreAnnouncedAfterTheJob()
    {
        int announced = 0;
        connect(_storage.get(), &base::SecureStorage::changed, this, [&announced]() { ++announced; });
        await(_storage->run([](base::SecureStorage::Access& a) {
            a.write(QStringLiteral("a"), "1");
            a.write(QStringLiteral("b"), "2");
        }));
        // The revision counts each of the two writes, while the signal below comes once for the
        // whole job.
        QCOMPARE(_storage->revision(), std::uint64_t{2});
        // The announcement may still be waiting in this thread's event queue, so the events are
        // run before the signals are counted.
        QCoreApplication::processEvents();
        QCOMPARE(announced, 1);
        // Reading changes nothing and must not be announced; the count stays at 1.
        await(_storage->read(QStringLiteral("a")));
        QCoreApplication::processEvents();
        QCOMPARE(announced, 1);
    }

    // The job runs on the storage thread and answers here; while it waits for the
    // folder lock that another process holds, this thread goes on with its events.
    void jobsWaitOnTheStorageThreadNotHere()
    {
        // This first write creates the lock file, which is opened below without O_CREAT, and
        // fetches the key, so that the next job has only the lock to wait for.
        await(_storage->write(QStringLiteral("a"), secret("1")));
        const QByteArray lockPath = QFile::encodeName(QDir(folder()).filePath(QStringLiteral(".lock")));
        // An flock belongs to the open file description, so a lock taken through this separate
        // open conflicts with the storage's own even though both are in one process.
        const int other = ::open(lockPath.constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(other >= 0);
        QCOMPARE(::flock(other, LOCK_EX), 0);

        QThread* const here = QThread::currentThread();
        QFuture<bool> job = _storage->run([](base::SecureStorage::Access& a) {
            a.write(QStringLiteral("a"), "2");
            return base::StorageThread::instance().isCurrent();
        });
        // A continuation without a context runs in the thread that completes the future. The job
        // is still held up by the lock when this is attached, so the thread recorded here is the
        // one that delivers the answer.
        QFuture<QThread*> answeredOn = job.then([](bool) { return QThread::currentThread(); });
        bool eventsRan = false;
        // The timer fires only when this thread gets back to its event loop, which it could not do
        // if run() blocked on the lock.
        QTimer::singleShot(0, this, [&eventsRan]() { eventsRan = true; });
        QVERIFY(qvtest::waitUntil([&eventsRan]() { return eventsRan; }));
        // The events have run and the job is still open, so the wait for the lock really takes
        // place and takes place elsewhere.
        QVERIFY(!job.isFinished());

        ::flock(other, LOCK_UN);
        ::close(other);
        QVERIFY(await(job));
        QCOMPARE(await(answeredOn), here);
        QCOMPARE(text(await(_storage->read(QStringLiteral("a")))), QStringLiteral("2"));
    }

    // A job that throws fails its own future with its own failure; the jobs
    // around it land, what it wrote before it threw stays, and the folder lock
    // is free again.
    void aThrowingJobFailsOnlyItsOwnFuture_data()
    {
        QTest::addColumn<bool>("writesFirst");
        QTest::addColumn<bool>("storageFailure");
        QTest::newRow("a storage failure") << false << true;
        QTest::newRow("any other exception") << false << false;
        QTest::newRow("after a write") << true << true;
    }

    void aThrowingJobFailsOnlyItsOwnFuture()
    {
        QFETCH(bool, writesFirst);
        QFETCH(bool, storageFailure);
        QFuture<void> before = _storage->write(QStringLiteral("before"), secret("1"));
        // Both ways out of the job throw, so it has no result and its future is a QFuture<void>.
        QFuture<void> bad = _storage->run([=](base::SecureStorage::Access& a) {
            if (writesFirst) {
                a.write(QStringLiteral("bad"), "written");
            }
            if (storageFailure) {
                throw base::SecureStorageError(QStringLiteral("the job failed"));
            }
            throw std::runtime_error("the job failed");
        });
        // Given without waiting for the failing job, so it is queued behind it and shows that the
        // queue goes on after the exception.
        QFuture<void> after = _storage->write(QStringLiteral("after"), secret("3"));
        await(before);
        await(after);
        // Jobs finish in the order they were given, so once the last one is done the failing one
        // needs no wait of its own.
        QVERIFY(bad.isFinished());
        if (storageFailure) {
            QCOMPARE(failureOf(bad), QStringLiteral("the job failed"));
        } else {
            // waitForFinished() throws the stored exception again with its own type; a foreign
            // exception is not turned into a storage error.
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, bad.waitForFinished());
        }
        QCOMPARE(text(await(_storage->read(QStringLiteral("before")))), QStringLiteral("1"));
        QCOMPARE(text(await(_storage->read(QStringLiteral("after")))), QStringLiteral("3"));
        // There is no rollback: a write made before the throw remains, so a job with several
        // writes can leave only the first of them behind.
        QCOMPARE(text(await(_storage->read(QStringLiteral("bad")))),
                 writesFirst ? QStringLiteral("written") : QStringLiteral("<absent>"));
        // Nothing of the job holds the lock: another storage (another process's
        // stand-in) gets in.
        QCOMPARE(text(await(reopen()->read(QStringLiteral("after")))), QStringLiteral("3"));
    }

    // Changes given just before the storage goes either land or fail their
    // futures; nothing is touched after it went.
    void changesGivenJustBeforeTheStorageGoes()
    {
        // Brings the key in first, so the writes below do not have to wait for it when the storage
        // is destroyed.
        await(_storage->write(QStringLiteral("warm"), secret("key at hand")));
        QList<QFuture<void>> writes;
        for (int i = 0; i < 5; ++i) {
            writes << _storage->write(QStringLiteral("k") + QString::number(i), secret("v"));
        }
        _storage.reset();
        for (QFuture<void>& w : writes) {
            // Either outcome is accepted, but each future must finish; one left open would keep
            // its caller waiting for ever.
            QVERIFY(qvtest::waitUntil([&w]() { return w.isFinished(); }));
        }
        _storage = reopen();
        for (int i = 0; i < writes.size(); ++i) {
            // Only a write that reported success has to be found again. For a failed one the test
            // makes no claim about the folder.
            if (qvtest::succeeded(writes[i])) {
                QCOMPARE(text(await(_storage->read(QStringLiteral("k") + QString::number(i)))), QStringLiteral("v"));
            }
        }
    }

    // Something that is no entry file at a key's place is left alone, and a
    // temporary file of a write that a crash interrupted is cleaned away on the
    // next start.
    void strangeFilesAreLeftAloneAndStaleTemporariesGo()
    {
        const QString path = await(
            _storage->run([](base::SecureStorage::Access& a) { return a.pathOf(QStringLiteral("blocked")); }));
        // Puts a directory where the entry's file would go. The folder inside it shows afterwards
        // that the contents were kept as well.
        QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
        QCOMPARE(failureOf(_storage->read(QStringLiteral("blocked"))),
                 QStringLiteral("A secure-storage entry could not be read: not a regular file"));
        QCOMPARE(failureOf(_storage->write(QStringLiteral("blocked"), secret("v"))),
                 QStringLiteral("A secure-storage entry that does not open is in the way; it was left as it was"));
        QVERIFY(QFileInfo::exists(path + QStringLiteral("/inside")));

        // Built like the name of an unfinished write: the entry's file name, then ".tmp." and a
        // random-looking ending.
        const QString stale = QFileInfo(path).fileName() + QStringLiteral(".tmp.0123456789ab");
        _dir->write(QStringLiteral("secure/") + stale, "half a write");
        auto again = reopen();
        // Waiting for the first call to finish gives the new storage the time to have cleaned up
        // before the folder is looked at.
        await(again->names());
        QVERIFY(!QFileInfo::exists(QDir(folder()).filePath(stale)));
    }

    // A value whose file would be larger than a read accepts is refused before
    // anything is written: stored, it could neither be read back nor replaced.
    void aValueTooLargeToReadBackIsRefused()
    {
        await(_storage->write(QStringLiteral("k"), secret("small")));
        const auto before = snapshot(folder());
        // Zero pages that are never touched cost no memory.
        const auto size = static_cast<std::size_t>(base::SecureStorage::kMaxEntryBytes);
        void* zeros = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        QVERIFY(zeros != MAP_FAILED);
        // The value alone stays 32 bytes under the limit, but the file holds more than the bare
        // value, and that takes it over. A check of the value's length against the limit would let
        // it through.
        const QByteArrayView huge(static_cast<const char*>(zeros), base::SecureStorage::kMaxEntryBytes - 32);
        // The job sees only a view into the mapping, so the mapping must stay until failureOf()
        // has seen the job end. It is released before the comparisons, which return early when
        // they fail.
        const QString failure = failureOf(
            _storage->run([huge](base::SecureStorage::Access& a) { a.write(QStringLiteral("k"), huge); }));
        ::munmap(zeros, size);
        QCOMPARE(failure, QStringLiteral("A secure-storage entry is larger than the storage allows"));
        QCOMPARE(snapshot(folder()), before);
        QCOMPARE(text(await(_storage->read(QStringLiteral("k")))), QStringLiteral("small"));
    }

    // The limit counts bytes, and each "n" takes one: 0 and 1025 are refused, while 1024, the
    // longest name allowed, is accepted.
    void badNamesAreRefused()
    {
        QVERIFY(failureOf(_storage->write(QString(), secret("v"))).contains(QStringLiteral("1 to 1024 bytes")));
        QVERIFY(failureOf(_storage->write(QString(1025, QLatin1Char('n')), secret("v")))
                    .contains(QStringLiteral("1 to 1024 bytes")));
        await(_storage->write(QString(1024, QLatin1Char('n')), secret("v")));
    }
};

// The real path: the OS keyring on the Secret Service. The test starts its own
// D-Bus session and an unlocked gnome-keyring in a fresh home, then runs itself
// inside them.
class SecureStorageKeyringTest : public QObject
{
    Q_OBJECT

    static constexpr char kChildMode[] = "QV_KEYRING_CHILD";

    // Runs this test function again in a child process; `session` puts it inside a
    // private D-Bus session with an unlocked keyring.
    static void runChild(const QString& function, bool session)
    {
        // Declared before the process, so it is destroyed after it and the child does not lose its
        // home while it runs.
        qvtest::TempDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Takes out what would lead the child to the user's own folders, session bus, desktop or
        // keyring, so that the test cannot touch the real one.
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR",
                                 "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "GNOME_KEYRING_CONTROL"}) {
            env.remove(QString::fromLatin1(name));
        }
        env.insert(QStringLiteral("HOME"), home.path());
        // Carries the function's name, which isChild() compares. It makes the second run carry out
        // the test body instead of starting yet another child.
        env.insert(QString::fromLatin1(kChildMode), function);
        const QStringList testArgs = {QCoreApplication::applicationFilePath(), QStringLiteral("--class"),
                                      QStringLiteral("SecureStorageKeyringTest"), function};
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        if (session) {
            // The daemon reads the login keyring's password on stdin, creates that
            // keyring unlocked and stays in the background for the session.
            const QString script = QStringLiteral(
                "printf %s quillvane-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null"
                " && exec \"$@\"");
            // With sh -c, the word after the script becomes $0, so "keyring-session" fills that
            // place and "$@" is exactly testArgs. The exec puts the test program in the shell's
            // place, so its exit code is the one that arrives here.
            child.start(QStringLiteral("dbus-run-session"),
                        QStringList{QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                                    QStringLiteral("keyring-session")} +
                            testArgs);
        } else {
            // No session bus at all.
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + home.filePath(QStringLiteral("no-bus")));
            // The process took a copy of the environment above, so it has to be given again after
            // the address was added. The address points to a socket that nobody made; with none
            // set, a bus library could look for a default bus.
            child.setProcessEnvironment(env);
            child.start(testArgs.first(), testArgs.mid(1));
        }
        // A failed check returns only from this helper. The callers return right after the call
        // anyway, and the failure is already recorded.
        QVERIFY2(child.waitForStarted(), "the child did not start");
        QVERIFY2(child.waitForFinished(300000), "the child did not finish");
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
        const QByteArray passed = QByteArray("PASS   : SecureStorageKeyringTest::") + function.toLatin1();
        // The exit code alone is not enough, since a run in which the function was never carried
        // out could end with 0 too. The text has to match the line Qt Test prints, spaces
        // included.
        QVERIFY2(output.contains(passed), output.constData());
    }

    // In the outer run the variable is not set, so the comparison is with an empty text and fails.
    static bool isChild(const char* function)
    {
        return qEnvironmentVariable(kChildMode) == QLatin1String(function);
    }

private slots:
    void realKeyringKeepsTheKeyAcrossStorages()
    {
        if (!isChild("realKeyringKeepsTheKeyAcrossStorages")) {
            runChild(QStringLiteral("realKeyringKeepsTheKeyAcrossStorages"), true);
            return;
        }
        qvtest::TempDir dir;
        const QString folder = dir.filePath(QStringLiteral("secure"));
        auto keyring = std::make_shared<base::KeyringKeySource>();
        // The child's keyring is new and must be empty; a key found here would mean that the run
        // had reached some other keyring.
        QCOMPARE(await(keyring->readKey()).has_value(), false);
        {
            // The first write makes the key and puts it in the keyring. The inner block ends this
            // storage before another one opens the folder.
            base::SecureStorage storage(folder, keyring);
            await(storage.write(QStringLiteral("mnemonic"), secret("twelve words")));
        }
        const std::optional<base::SecretBytes> key = await(keyring->readKey());
        QVERIFY(key.has_value());
        QCOMPARE(key->size(), qsizetype{32});

        // A new storage (a restart) takes the same key from the keyring.
        base::SecureStorage again(folder, std::make_shared<base::KeyringKeySource>());
        QCOMPARE(text(await(again.read(QStringLiteral("mnemonic")))), QStringLiteral("twelve words"));

        // With the keyring's entry gone, the stored data is not given a new key.
        await(keyring->removeKey());
        base::SecureStorage orphaned(folder, std::make_shared<base::KeyringKeySource>());
        QCOMPARE(failureOf(orphaned.read(QStringLiteral("mnemonic"))),
                 QStringLiteral("The keyring holds no key for the secure storage, which has data"));
        // The failed read must not have put a new key in the keyring, since that key could not
        // open the data already stored.
        QCOMPARE(await(keyring->readKey()).has_value(), false);
    }

    // A locked keyring fails the call (there is no one to answer an unlock
    // prompt here) and leaves the stored entries as they were.
    void lockedKeyringIsAStorageErrorAndChangesNothing()
    {
        if (!isChild("lockedKeyringIsAStorageErrorAndChangesNothing")) {
            runChild(QStringLiteral("lockedKeyringIsAStorageErrorAndChangesNothing"), true);
            return;
        }
        qvtest::TempDir dir;
        const QString folder = dir.filePath(QStringLiteral("secure"));
        {
            // Done while the keyring is open, so there is a key and an entry before the lock
            // comes.
            base::SecureStorage storage(folder, std::make_shared<base::KeyringKeySource>());
            await(storage.write(QStringLiteral("mnemonic"), secret("twelve words")));
        }
        const auto before = snapshot(folder);
        QProcess lock;
        // Asks the Secret Service to lock the login collection. With --print-reply the command
        // waits for the answer, so an exit code of 0 means that the request was accepted.
        lock.start(QStringLiteral("dbus-send"),
                   {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                    QStringLiteral("--dest=org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                    QStringLiteral("org.freedesktop.Secret.Service.Lock"),
                    QStringLiteral("array:objpath:/org/freedesktop/secrets/collection/login")});
        QVERIFY(lock.waitForFinished(30000));
        QCOMPARE(lock.exitCode(), 0);

        // A new storage has no key in memory and must ask the locked keyring for it.
        base::SecureStorage locked(folder, std::make_shared<base::KeyringKeySource>());
        try {
            await(locked.write(QStringLiteral("mnemonic"), secret("other words")));
            QFAIL("a write succeeded with the keyring locked");
        } catch (const base::KeyringError& e) {
            QCOMPARE(e.message(), QStringLiteral("The keyring is locked"));
        }
        QCOMPARE(snapshot(folder), before);
        // An empty folder gets no new key while the keyring is locked either.
        qvtest::TempDir fresh;
        // Here no data stands in the way of making a key, so the refusal comes from the locked
        // keyring alone.
        base::SecureStorage empty(fresh.filePath(QStringLiteral("secure")), std::make_shared<base::KeyringKeySource>());
        QCOMPARE(failureOf(empty.write(QStringLiteral("mnemonic"), secret("words"))),
                 QStringLiteral("The keyring is locked"));
    }

    void noKeyringIsAStorageErrorWithoutAFallback()
    {
        if (!isChild("noKeyringIsAStorageErrorWithoutAFallback")) {
            runChild(QStringLiteral("noKeyringIsAStorageErrorWithoutAFallback"), false);
            return;
        }
        qvtest::TempDir dir;
        const QString folder = dir.filePath(QStringLiteral("secure"));
        base::SecureStorage storage(folder, std::make_shared<base::KeyringKeySource>());
        try {
            await(storage.write(QStringLiteral("mnemonic"), secret("twelve words")));
            QFAIL("a write succeeded without a keyring");
        } catch (const base::KeyringError& e) {
            // Only the beginning is compared, because the rest of the message gives the cause,
            // which can differ from system to system.
            QVERIFY(e.message().startsWith(QStringLiteral("The keyring is not available")));
        }
        // Nothing was written: no entry, and no plaintext stand-in anywhere in the fresh home.
        QVERIFY(!QFileInfo::exists(folder) || QDir(folder).entryList(QDir::Files).filter(QRegularExpression(
                                                  QStringLiteral("^[0-9a-f]{64}$"))).isEmpty());
        // The home folder is the fresh one that runChild() set through HOME, so any file found in
        // it, hidden or in a subfolder, was left by this run.
        QDirIterator home(QDir::homePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        QVERIFY2(!home.hasNext(), qPrintable(home.hasNext() ? home.next() : QString()));
    }
};

// Two processes of the program over one folder (the passkey window's process and
// the main one): each runs read-change-writes of a shared counter and writes keys
// of its own, at the same time. The folder lock makes every job whole, so nothing
// is lost.
class SecureStorageProcessesTest : public QObject
{
    Q_OBJECT

    static constexpr char kChildFolder[] = "QV_SECURE_STORAGE_CHILD_FOLDER";
    // Made by each process, so the shared counter must end at 60.
    static constexpr int kChanges = 30;

    // Each process builds its own source with the same 32 bytes already stored. Neither has to
    // make a key, and each can open what the other wrote.
    static std::shared_ptr<MemoryKeySource> sharedKey()
    {
        auto keys = std::make_shared<MemoryKeySource>();
        keys->stored = QByteArray(32, '\x5a');
        return keys;
    }

    // Adds one to "count" and writes "<who>-<i>", each change one job.
    static QList<QFuture<void>> change(base::SecureStorage& storage, const QString& who)
    {
        // The futures are returned unawaited, so all the changes are queued at once and meet those
        // of the other process.
        QList<QFuture<void>> changes;
        for (int i = 0; i < kChanges; ++i) {
            // Name and number are captured by value, because the job can run after the loop has
            // moved on and the function has returned.
            changes << storage.run([who, i](base::SecureStorage::Access& a) {
                // Reading and writing the counter in one job is what keeps the sum right; as two
                // separate calls, the other process could write in between and its change would be
                // lost.
                const auto value = a.read(QStringLiteral("count"));
                const int n = value ? value->toUtf8String().toInt() : 0;
                a.write(QStringLiteral("count"), QByteArray::number(n + 1));
                a.write(who + QLatin1Char('-') + QString::number(i), "x");
            });
        }
        return changes;
    }

private slots:
    void twoProcessesChangingAtOnceLoseNothing()
    {
        // The same function plays both parts: with the folder in the environment it is the child,
        // without it the parent.
        const QString childFolder = qEnvironmentVariable(kChildFolder);
        if (!childFolder.isEmpty()) {
            base::SecureStorage storage(childFolder, sharedKey());
            // Opens the storage fully before reporting, so the child's changes begin right after
            // "ready".
            await(storage.names());
            // Qt::endl also flushes. Without that the word could stay in the buffer while the
            // parent waits for it.
            QTextStream(stdout) << "ready" << Qt::endl;
            for (QFuture<void>& f : change(storage, QStringLiteral("child"))) {
                await(f);
            }
            return;
        }
        qvtest::TempDir dir;
        const QString folder = dir.filePath(QStringLiteral("secure"));
        base::SecureStorage storage(folder, sharedKey());
        await(storage.names()); // the folder and its check file exist before the child comes

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildFolder), folder);
        QProcess child;
        child.setProcessEnvironment(env);
        // Error output goes straight to the parent's own, and standard output stays readable here
        // for "ready" and the result line.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--class"), QStringLiteral("SecureStorageProcessesTest"),
                     QStringLiteral("twoProcessesChangingAtOnceLoseNothing")});
        QVERIFY2(child.waitForStarted(), "the child did not start");
        QByteArray output;
        // The wait also ends when the child stops early, so a crash does not use up the whole
        // minute; the exit check further down then reports it.
        QVERIFY2(qvtest::waitUntil(
                     [&]() {
                         output += child.readAll();
                         return output.contains("\nready\n") || child.state() == QProcess::NotRunning;
                     },
                     std::chrono::seconds(60)),
                 "the child did not get ready");
        // Started as soon as the child is ready, so that both queues run at the same time.
        QList<QFuture<void>> mine = change(storage, QStringLiteral("parent"));
        for (QFuture<void>& f : mine) {
            await(f);
        }
        // Waits with this thread's events running, which is also how the process object learns
        // that the child has ended.
        QVERIFY2(qvtest::waitUntil([&child]() { return child.state() == QProcess::NotRunning; },
                                   std::chrono::seconds(120)),
                 "the child did not finish");
        // Fetches what the child wrote since the last look, as the result line comes at the very
        // end.
        output += child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
        QVERIFY2(output.contains("PASS   : SecureStorageProcessesTest::twoProcessesChangingAtOnceLoseNothing"),
                 output.constData());

        // Two times 30 gives 60. Each change overwritten by the other process would lower it by
        // one.
        QCOMPARE(text(await(storage.read(QStringLiteral("count")))), QString::number(2 * kChanges));
        const QStringList names = await(storage.names());
        // The counter could be right while entries are missing, so each process's own names, from
        // 0 to 29, are looked up as well.
        for (int i = 0; i < kChanges; ++i) {
            QVERIFY(names.contains(QStringLiteral("parent-") + QString::number(i)));
            QVERIFY(names.contains(QStringLiteral("child-") + QString::number(i)));
        }
    }
};

// The child runs name their class as text after --class and in the expected result line, so
// renaming a class means changing those strings too. The moc include at the end is needed because
// the Q_OBJECT classes are defined in a source file and not in a header.
QV_TEST_CLASS(SecureStorageTest)
QV_TEST_CLASS(SecureStorageKeyringTest)
QV_TEST_CLASS(SecureStorageProcessesTest)
#include "secure_storage_test.moc"
