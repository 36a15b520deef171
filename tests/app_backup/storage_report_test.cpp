/*
 * Tests the storage report: which files of the archive folder it lists, to whom it assigns them,
 * how it adds up the totals, and what deleting an entry changes. The tests put files of known
 * sizes straight into the archive's folders, build a report and compare it with those sizes or
 * with a fresh count of the folder. Sizes are chosen to differ, because entries come largest first
 * and the tests pick them by index. Work queued by the archive has to settle before the disk or
 * the stores are looked at.
 */
#include "app/services/storage_report.h"

#include "app/services/app_flags.h"
#include "tests/app_backup/backup_fixture.h"
#include "tests/support/test_main.h"
#include "tests/support/text_literal.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTest>

using qvtest::await;
using qvtest::BackupFixture;

namespace {

using qvtest::s;

// Makes the parent folders as needed and fills the file with 'x', since only its size matters
// here. It returns no status, so a failed open or short write ends the whole test program through
// qFatal.
void writeFile(const QString& path, qsizetype size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(QByteArray(size, 'x')) != size) {
        qFatal("writeFile failed");
    }
}

// The file name goes into the "name" field, apart from the title, so a test can leave one blank
// and see the other used.
app::VaultRecord fileRecord(const char* id, const char* name, const char* title)
{
    app::VaultRecord::Init init;
    init.id = s(id);
    init.kind = s("file");
    init.title = s(title);
    init.fields.insert(s("name"), s(name));
    init.folder = s("folder-1");
    return app::VaultRecord(init);
}

// Member order matters: the reporter's initializer dereferences the stores in x, so x has to be
// built first, and lines has to exist before anything is logged. The log callback holds this, so a
// rig has to stay where it was built.
struct ReportRig
{
    BackupFixture x;
    QStringList lines;
    app::StorageReporter reporter{app::StorageReporter::Dependencies{
        .archive = *x.archive,
        .vault = *x.vault,
        .chats = *x.chats,
        .flags = x.f.flags,
        .log = [this](const QString& line) { lines << line; },
    }};

    app::StorageReport build() { return await(reporter.buildStorageReport()); }
    // The sum of the sizes of the regular files directly in `dir` (or below it).
    std::int64_t bytesIn(const QString& dir, bool recursive)
    {
        std::int64_t sum = 0;
        // The Hidden filter also lets the iterator see names that begin with a dot, such as the
        // .storage folder summed below; without it the expected totals would come out too small.
        QDirIterator it(dir, QDir::Files | QDir::Hidden,
                        recursive ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
        while (it.hasNext()) {
            sum += QFileInfo(it.next()).size();
        }
        return sum;
    }
};

} // namespace

class StorageReportTest : public QObject
{
    Q_OBJECT

private slots:
    // Every file lands in exactly one total; sealed files are entries by owner.
    void filesAreClassifiedByOwner()
    {
        ReportRig r;
        BackupFixture& x = r.x;
        x.haveMessage(); // Bob's ledger
        // The 9000 comes back in the expected message id, file-9000. The expected size of this
        // entry is 3000, the length of the file written to disk below.
        const app::ChatMessage fileMessage = qvtest::fileMessage(s("owned.qvf"), s("sha"), 9000, false);
        (void)await(x.chats->importMerge(app::OrderedMap<QList<app::ChatMessage>>{{x.bob.address(), {fileMessage}}}));
        qvtest::settle(x.archive->queue());
        const QString peerDir = x.archive->peerDir(x.bob.address());
        writeFile(QDir(peerDir).filePath(s("owned.qvf")), 3000);
        writeFile(QDir(peerDir).filePath(s("stray.qvf")), 2000);
        const QString blobs = x.archive->vaultFilesDir();
        await(x.vault->upsert(fileRecord("r1", "report.pdf", "Report")));
        // A name of blanks only counts as no name, so the entry is expected under the title,
        // "Scan".
        await(x.vault->upsert(fileRecord("r2", "   ", "Scan")));
        writeFile(QDir(blobs).filePath(s("r1.qvf")), 5000);
        writeFile(QDir(blobs).filePath(s("r2.qvf")), 4000);
        writeFile(QDir(blobs).filePath(s("gone.qvf")), 1000); // its record was deleted
        writeFile(QDir(x.archive->root()).filePath(s("meta.qv1e")), 100);
        qvtest::settle(x.archive->queue());

        const app::StorageReport report = r.build();
        QStringList got;
        for (const app::StorageEntry& e : report.entries) {
            // Each entry becomes one line of kind, name, size, peer, record id, message id and
            // folder id, with "-" for an absent value, so a single comparison covers both content
            // and order.
            got << QString::number(int(e.kind)) + u' ' + e.name + u' ' + QString::number(e.size) + u' ' +
                       (e.peer == x.bob.address() ? s("bob") : e.peer.value_or(s("-"))) + u' ' +
                       e.recordId.value_or(s("-")) + u' ' + e.messageId.value_or(s("-")) + u' ' +
                       e.folderId.value_or(s("-"));
        }
        // Kind 1 is a file with a vault record, 0 a file that a chat message refers to, and 2 an
        // orphan. An orphan keeps what its place tells: stray.qvf its peer, gone.qvf the record id
        // taken from its name.
        QCOMPARE(got, (QStringList{s("1 report.pdf 5000 - r1 - folder-1"), s("1 Scan 4000 - r2 - folder-1"),
                                   s("0 f.bin 3000 bob - file-9000 -"), s("2 stray.qvf 2000 bob - - -"),
                                   s("2 gone.qvf 1000 - gone - -")}));
        // The two orphans, 2000 + 1000.
        QCOMPARE(report.orphanBytes, std::int64_t{3000});
        QCOMPARE(report.orphans().size(), 2);
        const QString root = x.archive->root();
        QCOMPARE(report.serviceBytes, r.bytesIn(root, false));
        // Orphans have a total of their own, so gone.qvf's 1000 bytes come off the vault folder's
        // sum and stray.qvf's 2000 off the peer folder's. With nothing counted twice, the grand
        // total equals the size of the whole tree.
        QCOMPARE(report.vaultBytes, r.bytesIn(QDir(root).filePath(s(".storage")), true) - 1000);
        QCOMPARE(report.chatBytes, r.bytesIn(peerDir, false) - 2000);
        QVERIFY(report.chatBytes > 3000); // the ledger counts too
        QCOMPARE(report.totalBytes(), r.bytesIn(root, true));

        // A chat file goes with its message; the conversation's other messages stay.
        await(r.reporter.deleteStorageEntry(report.entries[2]));
        qvtest::settle(x.archive->queue());
        const QList<app::ChatMessage> left = await(x.chats->messages(x.bob.address()));
        QCOMPARE(left.size(), 1);
        QCOMPARE(left[0].text(), s("hello"));
    }

    // The report holds every file, largest first; the totals cover all.
    void manyFilesAllCounted()
    {
        ReportRig r;
        for (int i = 0; i < 60; ++i) {
            // Sizes run from 100 to 159, all different, so the first and last entries are known.
            // No file has a record, which makes all of them orphans.
            writeFile(QDir(r.x.archive->vaultFilesDir()).filePath(QString::number(i) + s(".qvf")), 100 + i);
        }
        const app::StorageReport report = r.build();
        QCOMPARE(report.entries.size(), 60);
        QCOMPARE(report.entries.first().size, std::int64_t{159});
        QCOMPARE(report.entries.last().size, std::int64_t{100});
        // 60 files of 100 bytes are 6000, and the extra 0 + 1 + ... + 59 is 1770, together 7770.
        QCOMPARE(report.orphanBytes, std::int64_t{60 * 100 + 59 * 60 / 2});
    }

    // The archive is constructed but not opened here, while the vault and chats come from a
    // working rig, so the empty report is due to the archive alone.
    void unopenedArchiveGivesTheEmptyReport()
    {
        qvtest::StateFixture f;
        qvtest::FakeTimerService timers{f.clock};
        app::ArchiveStore archive(f.dir.path(), f.clock, timers,
                                  []() { return QtFuture::makeReadyFuture(app::ArchiveMetaInputs{}); });
        ReportRig r;
        app::StorageReporter reporter({.archive = archive,
                                       .vault = *r.x.vault,
                                       .chats = *r.x.chats,
                                       .flags = r.x.f.flags,
                                       .log = [](const QString&) {}});
        const app::StorageReport report = await(reporter.buildStorageReport());
        QVERIFY(report.entries.isEmpty());
        QCOMPARE(report.totalBytes(), std::int64_t{0});
    }

    // A vault file whose record is still there takes the record with it, with a
    // tombstone; an orphan just goes and counts as a change for the next backup.
    void deletingEntries()
    {
        ReportRig r;
        BackupFixture& x = r.x;
        await(x.vault->upsert(fileRecord("r1", "report.pdf", "Report")));
        writeFile(QDir(x.archive->vaultFilesDir()).filePath(s("r1.qvf")), 500);
        writeFile(QDir(x.archive->vaultFilesDir()).filePath(s("old.qvf")), 400);
        const app::StorageReport report = r.build();
        QCOMPARE(report.entries.size(), 2);
        // Read after the setup, because the upsert above may count as a change too; the difference
        // then belongs to the deletion alone.
        const std::int64_t changes = x.f.flags.backupChangeCount();

        // With sizes 500 and 400, r1.qvf is entry 0 and old.qvf entry 1. The report is a snapshot,
        // so index 0 still means r1.qvf after this deletion.
        await(r.reporter.deleteStorageEntry(report.entries[1])); // the orphan
        QVERIFY(!QFileInfo::exists(report.entries[1].file));
        QCOMPARE(x.f.flags.backupChangeCount(), changes + 1);

        await(r.reporter.deleteStorageEntry(report.entries[0]));
        qvtest::settle(x.archive->queue());
        QVERIFY(await(x.vault->records()).isEmpty());
        QVERIFY(!QFileInfo::exists(report.entries[0].file));
        bool tombstoned = false;
        for (const app::Tombstone& t : await(x.archive->tombstones()).items()) {
            // The tombstone has to name the record's id and be of the record kind; one of another
            // kind with the same subject would not do.
            tombstoned = tombstoned || (t.kind() == app::TombstoneKind::record && t.subject() == u"r1");
        }
        QVERIFY(tombstoned);
        QVERIFY(r.build().entries.isEmpty());
    }
};

QV_TEST_CLASS(StorageReportTest)
#include "storage_report_test.moc"
