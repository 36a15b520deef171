/*
 * Exercises the export of a profile's archive into a backup container, its unwrapping back into a
 * zip, the check whether the user should be reminded to back up, and the deletion of a slot's
 * backup folder. The round trip is checked by comparing the archive's files with the zip entries,
 * the container's header by opening it with the backup key. Failure cases compare the text of the
 * error and make sure that no half-written target and no temporary folder stays behind.
 */
#include "app/services/backup_store.h"

#include "app/crypto/backup_keys.h"
#include "app/crypto/qvc.h"
#include "app/crypto/qvf.h"
#include "app/services/archive_startup.h"
#include "app/services/archive_store.h"
#include "app/services/chat_store.h"
#include "app/services/passkey_seed.h"
#include "app/services/vault_notes.h"
#include "app/services/vault_store.h"
#include "app/services/zip_extract.h"
#include "mosswick/src/files/file_helpers.h"
#include "tests/app/archive_test_support.h"
#include "tests/app/sealing_test_support.h"
#include "tests/app_backup/backup_fixture.h"
#include "tests/support/state_fixture.h"
#include "tests/support/test_main.h"
#include "tests/support/text_literal.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

#include <memory>

using qvtest::await;

using qvtest::BackupFixture;

namespace {

using qvtest::s;

// A file that cannot be opened gives empty bytes, just like an empty file. Tests that care about
// the difference ask `QFile::exists` as well.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return f.readAll();
}

// Creates missing parent folders and replaces an existing file. A failure here ends the whole run,
// because a test over incomplete files would tell nothing.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        qFatal("writeFile failed");
    }
}

// The export folders left in the private temporary folder.
QStringList exportLeftovers()
{
    // Tests compare this list before and after an export instead of expecting it to be empty, so
    // folders that were there earlier do no harm.
    return QDir(mosswick::appTempDir()).entryList({s("qv_export*")}, QDir::Dirs | QDir::NoDotAndDotDot);
}

// "<type>: <message>" of a future's failure.
template <typename T> QString failureOf(QFuture<T> future)
{
    // Waiting on a future rethrows the exception it holds, and that is how the helper gets to see
    // the failure.
    return qvtest::failureOf([&future]() { qvtest::settled(future).waitForFinished(); });
}

// Every regular file under `root` by its relative name, with its bytes.
QMap<QString, QByteArray> filesUnder(const QString& root)
{
    QMap<QString, QByteArray> files;
    // The hidden flag is needed to enter ".storage", whose name starts with a dot. Without it
    // these files would be missing from the expected side.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(root).relativeFilePath(path), readAll(path));
    }
    return files;
}

// Gives the same shape as `filesUnder`. Both maps are sorted by name, so the order of entries in
// the zip does not matter. Of two entries with one name the later would remain.
QMap<QString, QByteArray> zipEntries(const QString& zipPath)
{
    QMap<QString, QByteArray> entries;
    const app::ZipReader reader(zipPath);
    for (const app::ZipReader::Entry& e : reader.entries()) {
        entries.insert(e.name, reader.read(e, std::int64_t{1} << 26));
    }
    return entries;
}

} // namespace

class BackupStoreTest : public QObject
{
    Q_OBJECT

private slots:
    // The archive's files come back byte for byte, whatever the target is called.
    void writeThenUnwrapGivesTheArchive()
    {
        BackupFixture x;
        x.haveMessage();
        await(x.f.store->saveContacts({app::Contact(x.bob.address(), s("Bob"))}));
        const QString root = x.archive->root();
        // Both files are put straight on the disk, past the stores. They show that the export
        // takes what lies in the folder, including a file in a folder of its own.
        writeFile(QDir(root).filePath(s(".storage/files/r1.QVF")), QByteArray(3000, 'q'));
        writeFile(QDir(root).filePath(s("stray/notes.txt")), "kept as it is");
        const QStringList leftoversBefore = exportLeftovers();

        // The file name differs from the inner name given to `writeTo`, since users may rename a
        // backup.
        const QString target = x.path("my copy.qvb");
        await(x.backups->writeTo(target, s("2026-12-15.qvb")));

        QVERIFY(app::looksLikeQvc(target));
        QCOMPARE(exportLeftovers(), leftoversBefore);
        QList<double> progress;
        const QString zip = x.path("out.zip");
        await(x.backups->unwrap(
            target, zip, [&progress](double v) { progress << v; }, true));
        // Comes before `last`, which must not be called on an empty list.
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last(), 1.0);
        // Two empty maps would be equal too. The checks below make sure that the metadata, the
        // vault records and Bob's messages really are part of the comparison.
        const QMap<QString, QByteArray> expected = filesUnder(root);
        QVERIFY(expected.contains(s("meta.qv1e")));
        QVERIFY(expected.contains(s(".storage/records.qv1e")));
        QVERIFY(expected.contains(x.bob.address() + s("/messages.ndjson")));
        QCOMPARE(zipEntries(zip), expected);
    }

    // {"name", "size", "chunk", "createdAt"} in that order: the inner name, the
    // zip's length, 1 MiB and the clock's time when the export started.
    void headerCarriesTheInnerName()
    {
        BackupFixture x;
        // Has to be set before the export, because the header takes its creation time from this
        // clock.
        x.f.clock.setMs(1'765'000'000'123);
        const QString target = x.path("renamed-by-user.qvb");
        await(x.backups->writeTo(target, s("2026-12-15.qvb")));
        const QString zip = x.path("out.zip");
        await(x.backups->unwrap(target, zip, {}, true));

        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Each read moves on in the file, so the order matters: four letters and the version byte,
        // then the salt, then the sealed head.
        QCOMPARE(file.read(5), QByteArray("QVC1\x01"));
        const QByteArray salt = file.read(app::kQvcSaltBytes);
        // The header does not open with the backup key itself, but with a key derived from it and
        // this file's salt.
        const base::SecretBytes fileKey = app::detail::qvcFileKey(x.backupKey().view(), salt);
        const app::SealedHead head = app::readSealedHead(file, app::kQvcLabel);
        const base::Json header = app::openSealedHeader(head, fileKey.view());
        // Compares the dumped text, so the order of the fields is checked along with their values.
        // The chunk size 1048576 is 1024 times 1024.
        QCOMPARE(QString::fromStdString(header.dump()), s(R"({"name":"2026-12-15.qvb","size":)") +
                                                            QString::number(QFileInfo(zip).size()) +
                                                            s(R"(,"chunk":1048576,"createdAt":1765000000123})"));
    }

    // A target that cannot be written is the worker's failure, named after the
    // target; the zip's folder goes all the same.
    void workerFailureIsABackupFailure()
    {
        BackupFixture x;
        const QStringList leftoversBefore = exportLeftovers();
        // The folder does not exist and is not created by the export, so opening the target fails.
        const QString target = x.path("missing-folder/b.qvb");
        const QString failure = failureOf(x.backups->writeTo(target, s("b.qvb")));
        QVERIFY2(failure.startsWith(s("FileSystemError: backup failed: ")), qPrintable(failure));
        QVERIFY(failure.endsWith(s(" (") + target + s(")")));
        QCOMPARE(exportLeftovers(), leftoversBefore);
        QVERIFY(!QFile::exists(target));
    }

    void noPhraseFailsUnchanged()
    {
        // A fixture without a stored phrase. The error arrives as it was raised, without the
        // "backup failed: " text that a worker's failure gets.
        BackupFixture x(false);
        QCOMPARE(failureOf(x.backups->writeTo(x.path("b.qvb"), s("b.qvb"))), s("Error: Mnemonic is not stored"));
    }

    // Another seed, damage and foreign files fail with the decoder's error and
    // leave what stood at the target.
    void unwrapFailures_data()
    {
        // `damage` selects the branch in the test and `failure` is the start of the expected text.
        // Rows that end after the type leave the rest of the message open.
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("targetExisted");
        QTest::addColumn<QString>("failure");
        QTest::newRow("another seed") << s("seed") << false << s("AuthenticationError: ");
        QTest::newRow("another seed, old target") << s("seed") << true << s("AuthenticationError: ");
        QTest::newRow("changed body byte") << s("flip") << true << s("AuthenticationError: ");
        QTest::newRow("cut short") << s("cut") << false << s("FormatError: Truncated backup container body");
        QTest::newRow("trailing bytes") << s("trail") << true
                                        << s("FormatError: Trailing data after backup container body");
        QTest::newRow("not a container") << s("foreign") << false << s("FormatError: Not a backup container");
        QTest::newRow("other version") << s("version") << false
                                       << s("FormatError: Unsupported backup container version: 2");
    }
    void unwrapFailures()
    {
        QFETCH(QString, damage);
        QFETCH(bool, targetExisted);
        QFETCH(QString, failure);
        BackupFixture x;
        // Bytes that do not compress, so the body spans several chunks.
        QByteArray big(3 * 1024 * 1024 + 17, Qt::Uninitialized);
        // The fixed seed gives the same bytes in each run. At 1 MiB a chunk, a little over 3 MiB
        // of such data takes at least four chunks. The count is in 32-bit words, hence the
        // division by 4.
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(big.data()), big.size() / 4);
        writeFile(QDir(x.archive->root()).filePath(s("big.bin")), big);
        const QString source = x.path("b.qvb");
        // The container itself is sound and only its key comes from another seed, so it is written
        // directly and not through the fixture's store.
        if (damage == s("seed")) {
            const QString zip = x.path("plain.zip");
            writeFile(zip, "PK plain");
            base::SecretBytes otherSeed(QByteArray(64, '\x11'));
            app::encryptQvc(app::deriveBackupKeys(otherSeed).backupKey().view(), zip, s("b.qvb"), source);
        } else {
            await(x.backups->writeTo(source, s("b.qvb")));
            QByteArray bytes = readAll(source);
            if (damage == s("flip")) {
                // Flipping one bit always changes the byte. In a file of more than 3 MiB the
                // middle is far behind the header, so the body is what fails.
                bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
            } else if (damage == s("cut")) {
                // Leaves more than 2 MiB, so the header is whole and the body ends too early.
                bytes.chop(1024 * 1024);
            } else if (damage == s("trail")) {
                bytes.append("extra");
            } else if (damage == s("foreign")) {
                bytes = "QVF1 not a backup";
            } else if (damage == s("version")) {
                // Index 4 is the version byte that follows the four letters.
                bytes[4] = 2;
            }
            writeFile(source, bytes);
        }
        const QString target = x.path("out.zip");
        if (targetExisted) {
            writeFile(target, "old");
        }
        const QString got = failureOf(x.backups->unwrap(source, target, {}, true));
        QVERIFY2(got.startsWith(failure), qPrintable(got));
        // A failed unwrap neither creates the target nor removes one that was there, and the old
        // bytes below must be unchanged.
        QCOMPARE(QFile::exists(target), targetExisted);
        if (targetExisted) {
            QCOMPARE(readAll(target), QByteArray("old"));
        }
    }

    // The older form: a sealed file addressed to this identity opens with its keys,
    // one addressed to somebody else does not.
    void unwrapSealedFile()
    {
        BackupFixture x;
        const QString plain = x.path("archive.zip");
        writeFile(plain, "zip bytes");
        const QString own = x.path("own.qvf");
        const QString foreign = x.path("foreign.qvf");
        // Both files hold the same content and differ in whom they are sealed for. The fixture's
        // own identity is Alice.
        app::encryptQvf(plain, s("2026-12-15.qvb"), own, {x.alice.address()}, x.alice);
        app::encryptQvf(plain, s("2026-12-15.qvb"), foreign, {x.bob.address()}, x.bob);
        // The last argument is false for this older form and true for the container written by
        // `writeTo`.
        await(x.backups->unwrap(own, x.path("out.zip"), {}, false));
        QCOMPARE(readAll(x.path("out.zip")), QByteArray("zip bytes"));
        const QString failure = failureOf(x.backups->unwrap(foreign, x.path("out2.zip"), {}, false));
        QVERIFY2(failure.startsWith(s("AuthenticationError: ")), qPrintable(failure));
        QVERIFY(!QFile::exists(x.path("out2.zip")));
    }

    void needsAttention_data()
    {
        QTest::addColumn<bool>("cloudCopy");
        QTest::addColumn<int>("changes");
        QTest::addColumn<bool>("backedUp");
        QTest::addColumn<bool>("contacts");
        QTest::addColumn<bool>("messages");
        QTest::addColumn<bool>("expected");
        // With the cloud copy on there is no reminder, even with 40 changes and no backup.
        QTest::newRow("cloud copy on, 40 changes") << true << 40 << false << true << true << false;
        QTest::newRow("nothing at all") << false << 0 << false << false << false << false;
        QTest::newRow("no backup, contacts") << false << 0 << false << true << false << true;
        QTest::newRow("no backup, messages only") << false << 0 << false << false << true << true;
        // No contacts and no messages, but the change count alone is enough to call for a backup.
        QTest::newRow("no backup, vault changes only") << false << 3 << false << false << false << true;
        // Once a backup was taken, only later changes count. The contacts and messages themselves
        // no longer do.
        QTest::newRow("backed up, no change since") << false << 0 << true << true << true << false;
        QTest::newRow("backed up, one change since") << false << 1 << true << true << true << true;
    }
    void needsAttention()
    {
        QFETCH(bool, cloudCopy);
        QFETCH(int, changes);
        QFETCH(bool, backedUp);
        QFETCH(bool, contacts);
        QFETCH(bool, messages);
        QFETCH(bool, expected);
        BackupFixture x;
        if (contacts) {
            await(x.f.store->saveContacts({app::Contact(x.bob.address(), s("Bob"))}));
        }
        if (messages) {
            x.haveMessage();
        }
        // The saves above counted changes of their own: start from what the row says.
        const app::ScopedPrefs prefs = x.f.flags.prefs();
        if (backedUp) {
            x.f.clock.setMs(2'000'000);
            x.f.flags.markBackupTaken();
            QCOMPARE(x.f.flags.lastBackupAt()->toMSecsSinceEpoch(), 2'000'000);
        }
        // Set after the saves and the backup mark, so that the row's number stands whatever those
        // steps did to the counter.
        prefs.setInt(s("backup_change_count"), changes);
        x.f.flags.cloudCopy().setEnabled(cloudCopy);
        QCOMPARE(await(x.backups->needsAttention()), expected);
    }

    // Only the slot's own folder goes, with what it holds; a missing one is no failure.
    void wipeDeletesTheSlotsFolder()
    {
        qvtest::TempDir dir;
        const QString support = dir.filePath(s("support"));
        const QString main = app::BackupStore::backupsDirectory(support, app::ProfileSlot::main);
        const QString decoy = app::BackupStore::backupsDirectory(support, app::ProfileSlot::decoy);
        QCOMPARE(QFileInfo(decoy).fileName(), s("backups_decoy"));
        // The folder does not exist yet at this point, and wiping it still has to succeed.
        await(app::BackupStore::wipe(support, app::ProfileSlot::decoy));
        writeFile(QDir(main).filePath(s("a/2026-12-15.qvb")), "x");
        writeFile(QDir(decoy).filePath(s("b.qvb")), "y");
        await(app::BackupStore::wipe(support, app::ProfileSlot::decoy));
        QVERIFY(!QDir(decoy).exists());
        // The main slot's backup lies under the same support folder and must survive the wipe of
        // the other slot.
        QVERIFY(QFile::exists(QDir(main).filePath(s("a/2026-12-15.qvb"))));
        // This time the folder holds a subfolder, so the deletion has to reach below the first
        // level.
        await(app::BackupStore::wipe(support, app::ProfileSlot::main));
        QVERIFY(!QDir(main).exists());
    }
};

QV_TEST_CLASS(BackupStoreTest)
#include "backup_store_test.moc"
