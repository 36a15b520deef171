#include "mosswick/src/files/secure_storage_file_guard.h"

#include "base/errors.h"
#include "base/private_files.h"
#include "tests/mosswick_files/files_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <optional>

// The guard around one entry's file, with operations that stand for the storage:
// a read gives the file's bytes or nothing, a write replaces the file by rename.
class SecureStorageFileGuardTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<qvtest::TempDir> _dir;
    QStringList _log;
    std::unique_ptr<mosswick::SecureStorageFileGuard> _guard;

    [[nodiscard]] QString data() const { return _dir->filePath(QStringLiteral("0f00")); }
    [[nodiscard]] QString backup() const { return data() + QStringLiteral(".bak"); }

    std::optional<QByteArray> readEntry()
    {
        return _guard->read(data(), [this]() -> std::optional<QByteArray> {
            if (!QFileInfo::exists(data())) {
                return std::nullopt;
            }
            return qvtest::contentOf(data());
        });
    }

    void writeEntry(const QByteArray& bytes)
    {
        _guard->write(data(), [this, bytes]() { base::writePrivateFile(data(), bytes); });
    }

private slots:
    void init()
    {
        _dir = std::make_unique<qvtest::TempDir>();
        _log.clear();
        _guard = std::make_unique<mosswick::SecureStorageFileGuard>([this](const QString& t) { _log << t; });
    }

    void aFirstStartReadsNothingAndMakesNoBackup()
    {
        QCOMPARE(readEntry(), std::nullopt);
        QVERIFY(!QFileInfo::exists(backup()));
        QVERIFY(_log.isEmpty());
    }

    // Every write leaves the backup as a hard link of the new file; all files are 0600.
    void writesRefreshTheBackupAsAHardLink()
    {
        writeEntry("one");
        QCOMPARE(qvtest::inodeOf(backup()), qvtest::inodeOf(data()));
        writeEntry("two");
        QCOMPARE(qvtest::contentOf(backup()), QByteArray("two"));
        QCOMPARE(qvtest::inodeOf(backup()), qvtest::inodeOf(data()));
        QCOMPARE(qvtest::modeOf(data()), 0600);
        QCOMPARE(qvtest::modeOf(backup()), 0600);
        QVERIFY(_log.isEmpty());
        QCOMPARE(QDir(_dir->path()).entryList(QDir::Files),
                 QStringList({QStringLiteral("0f00"), QStringLiteral("0f00.bak")}));
    }

    void aReadMakesAMissingBackup()
    {
        base::writePrivateFile(data(), "stored earlier");
        QCOMPARE(readEntry(), std::optional<QByteArray>("stored earlier"));
        QCOMPARE(qvtest::inodeOf(backup()), qvtest::inodeOf(data()));
    }

    // The data file vanished: it is restored from the backup before the read, and
    // the backup stays.
    void aVanishedFileIsRestoredBeforeTheRead()
    {
        writeEntry("the identity");
        QVERIFY(QFile::remove(data()));
        QCOMPARE(readEntry(), std::optional<QByteArray>("the identity"));
        QCOMPARE(qvtest::contentOf(backup()), QByteArray("the identity"));
        QCOMPARE(qvtest::modeOf(data()), 0600);
        QCOMPARE(_log, QStringList({mosswick::kGuardRestoredLog + QStringLiteral("data file missing (0f00)")}));
    }

    // The fault this guard exists for: a write after the file vanished restores
    // it first, and never destroys the backup; a failing write leaves both as
    // they were.
    void aFileVanishingBeforeAWriteKeepsItsBackup()
    {
        writeEntry("old value");
        QVERIFY(QFile::remove(data()));
        QVERIFY_THROWS_EXCEPTION(base::FileSystemError, _guard->write(data(), []() {
            throw base::FileSystemError(QStringLiteral("No space left on device"));
        }));
        QCOMPARE(qvtest::contentOf(data()), QByteArray("old value"));
        QCOMPARE(qvtest::contentOf(backup()), QByteArray("old value"));

        QVERIFY(QFile::remove(data()));
        bool restoredBeforeTheWrite = false;
        _guard->write(data(), [this, &restoredBeforeTheWrite]() {
            restoredBeforeTheWrite = qvtest::contentOf(data()) == "old value";
            base::writePrivateFile(data(), "new value");
        });
        QVERIFY(restoredBeforeTheWrite);
        QCOMPARE(qvtest::contentOf(backup()), QByteArray("new value"));
        QCOMPARE(qvtest::inodeOf(backup()), qvtest::inodeOf(data()));
    }

    // A write that leaves no data file keeps the backup: only a deliberate delete drops it.
    void onlyADeliberateDeleteDropsTheBackup()
    {
        writeEntry("value");
        _guard->write(data(), [this]() { QFile::remove(data()); });
        QCOMPARE(qvtest::contentOf(backup()), QByteArray("value"));

        _guard->remove(data(), [this]() { return QFile::remove(data()); });
        QVERIFY(!QFileInfo::exists(data()));
        QVERIFY(!QFileInfo::exists(backup()));
        QCOMPARE(readEntry(), std::nullopt); // nothing comes back from the dead
    }

    void aFailedReadOfAnExistingFilePassesOnAndKeepsTheBackup()
    {
        writeEntry("good");
        base::writePrivateFile(data(), "damaged");
        QVERIFY_THROWS_EXCEPTION(base::StorageError, _guard->read(data(), []() -> int {
            throw base::StorageError(QStringLiteral("damaged"));
        }));
        QCOMPARE(qvtest::contentOf(backup()), QByteArray("good"));
        QVERIFY(_log.isEmpty());
    }

    // A backup step that fails after a successful read is logged; the read stands.
    void aFailedBackupAfterAReadIsLoggedAndTheReadStands()
    {
        base::writePrivateFile(data(), "value");
        // A folder where the backup's link is to be made: the step fails.
        QVERIFY(QDir().mkpath(backup() + QStringLiteral(".tmp/blocker")));
        QCOMPARE(readEntry(), std::optional<QByteArray>("value"));
        QCOMPARE(_log.size(), 1);
        QVERIFY(_log.first().startsWith(mosswick::kGuardBackupFailedLog));
    }

    void aFailedBackupAfterAWriteIsLoggedAndTheWriteStands()
    {
        writeEntry("first");
        QVERIFY(QFile::remove(backup()));
        QVERIFY(QDir().mkpath(backup() + QStringLiteral("/inside"))); // the backup's place is taken
        writeEntry("second");
        QCOMPARE(qvtest::contentOf(data()), QByteArray("second"));
        QCOMPARE(_log.size(), 1);
        QVERIFY(_log.first().startsWith(mosswick::kGuardBackupFailedLog));
    }

    // A restore that cannot be done fails the operation before it runs, so that a
    // missing file is never read as an absent key nor written over.
    void aFailedRestoreStopsTheOperation()
    {
        QVERIFY(QDir().mkpath(backup())); // a backup that cannot be copied
        bool ran = false;
        QVERIFY_THROWS_EXCEPTION(base::StorageError, _guard->read(data(), [&ran]() {
            ran = true;
            return 0;
        }));
        QVERIFY_THROWS_EXCEPTION(base::StorageError, _guard->write(data(), [&ran]() { ran = true; }));
        QVERIFY(!ran);
        QVERIFY(QFileInfo(backup()).isDir());
        QVERIFY(!_log.isEmpty());
        QVERIFY(_log.last().startsWith(mosswick::kGuardRestoreFailedLog));
        QVERIFY(_log.last().endsWith(QStringLiteral(" (after: data file missing (0f00))")));
    }

    void restoreMissingBringsBackEveryVanishedFileOfAFolder()
    {
        const QString second = _dir->filePath(QStringLiteral("0f01"));
        writeEntry("a");
        _guard->write(second, [&second]() { base::writePrivateFile(second, "b"); });
        QVERIFY(QFile::remove(data()));
        QVERIFY(QFile::remove(second));
        _guard->restoreMissing(_dir->path());
        QCOMPARE(qvtest::contentOf(data()), QByteArray("a"));
        QCOMPARE(qvtest::contentOf(second), QByteArray("b"));
        QCOMPARE(_log.size(), 2);
    }
};

QV_TEST_CLASS(SecureStorageFileGuardTest)
#include "secure_storage_file_guard_test.moc"
