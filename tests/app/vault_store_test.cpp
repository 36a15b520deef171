/*
 * Exercises the vault store over fixture storage: a test makes changes through the asynchronous
 * calls, then reads back the lists and the side effects. Those are the revision count, the
 * tombstones and blob deletions noted by the archive, and the debug lines. Update times decide
 * both order and merging, so the helpers take them as plain milliseconds and tests set the clock
 * before a deletion. The later tests leave changes overlapping or open further stores over the
 * same storage, to check that nothing reported as saved is lost.
 */
#include "app/services/vault_store.h"

#include "app/models/stored_time.h"
#include "tests/app/store_test_support.h"
#include "tests/support/state_fixture.h"
#include "tests/support/test_main.h"
#include "tests/support/wait_until.h"

#include <QTest>

using app::ProfileSlot;
using app::Tombstone;
using app::VaultFolder;
using app::VaultRecord;
using app::VaultStore;
using qvtest::await;
using qvtest::failureOf;

namespace {

// The id doubles as the title and the creation time is fixed at 1000 ms, so a test states only
// what it is about: update time, folder, kind or favorite mark.
VaultRecord rec(const char* id, std::int64_t updatedMs, std::optional<QString> folder = std::nullopt,
                const char* kind = "login-password", bool favorite = false)
{
    return VaultRecord(VaultRecord::Init{
        .id = QString::fromLatin1(id),
        .kind = QString::fromLatin1(kind),
        .title = QString::fromLatin1(id),
        .favorite = favorite,
        .folder = std::move(folder),
        .createdAt = app::localTimeFromMs(1000, "c"),
        .updatedAt = app::localTimeFromMs(updatedMs, "u"),
    });
}

VaultFolder fold(const char* id, const char* name, std::optional<QString> parent = std::nullopt,
                 std::int64_t updatedMs = 1000)
{
    return VaultFolder(VaultFolder::Init{
        .id = QString::fromLatin1(id),
        .name = QString::fromLatin1(name),
        .parent = std::move(parent),
        .createdAt = app::localTimeFromMs(1000, "c"),
        .updatedAt = app::localTimeFromMs(updatedMs, "u"),
    });
}

template <typename T> QStringList idsOf(const QList<T>& items)
{
    QStringList ids;
    for (const T& item : items) {
        ids << item.id();
    }
    return ids;
}

QString s(const char* text)
{
    return QString::fromLatin1(text);
}

} // namespace

class VaultStoreTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<qvtest::StateFixture> _f;
    std::unique_ptr<qvtest::RecordingVaultArchive> _archive;
    std::unique_ptr<VaultStore> _store;
    QStringList _debug;

    VaultStore& store() { return *_store; }
    // Each store made here works on the fixture's storage and scope, the same archive and the same
    // debug list, so a second one stands beside the first over the same data. Fixture and archive
    // must exist before the call.
    std::unique_ptr<VaultStore> makeStore()
    {
        return std::make_unique<VaultStore>(
            _f->scope, *_f->storage, _f->flags, *_archive, _f->clock, [](const QString&) {},
            [this](const QString& line) { _debug << line; });
    }
    // Waits after each change, so nothing overlaps and the revision rises by one per item.
    void put(const QList<VaultRecord>& records, const QList<VaultFolder>& folders = {})
    {
        for (const VaultFolder& f : folders) {
            await(store().upsertFolder(f));
        }
        for (const VaultRecord& r : records) {
            await(store().upsert(r));
        }
    }

private slots:
    // Qt Test calls this before each test function and each data row, so no row starts with the
    // records or debug lines of another.
    void init()
    {
        _f = std::make_unique<qvtest::StateFixture>();
        _archive = std::make_unique<qvtest::RecordingVaultArchive>();
        _store = makeStore();
        _debug.clear();
    }

    void orderingOfBothLists()
    {
        // Records come newest first, so 3000, 2000, 1000 gives a, c, b. Folders are sorted by
        // name.
        put({rec("a", 3000), rec("b", 1000), rec("c", 2000)}, {fold("f1", "beta"), fold("f2", "Alpha")});
        QCOMPARE(idsOf(await(store().records())), (QStringList{s("a"), s("c"), s("b")}));
        QCOMPARE(idsOf(await(store().folders())), (QStringList{s("f2"), s("f1")}));
        // An update moves the record to its time's place.
        await(store().upsert(rec("b", 5000)));
        QCOMPARE(idsOf(await(store().records())), (QStringList{s("b"), s("a"), s("c")}));
        // Three records, two folders and one update make six changes, counted alike by the
        // revision and the backup flag.
        QCOMPARE(store().revision().value(), 6);
        QCOMPARE(_f->flags.backupChangeCount(), 6);
        // A one-time code never sits in a folder.
        await(store().upsert(rec("t", 100, s("f1"), "totp")));
        QVERIFY(!await(store().records()).last().folder().has_value());
    }

    void strayRecordsAreRepairedAndAutoFoldersPruned()
    {
        put({},
            {fold("auto", "TOTP"), fold("keep", "totp"), fold("parent", "Passkeys"), fold("child", "x", s("parent"))});
        // Written straight to storage, because upsert would already have dropped the folder of a
        // one-time code.
        const QByteArray stray = base::dumpJson(base::Json::array({rec("t", 2000, s("auto"), "totp").toJson()}));
        _f->writeSecure(ProfileSlot::main, s("vault_records_v1"), stray);
        // Taken before the read, since the read itself does the repair: it clears the record's
        // folder and removes the folder named TOTP, and the revision rises by two.
        const std::int64_t revision = store().revision().value();
        const QList<VaultRecord> records = await(store().records());
        QVERIFY(!records[0].folder().has_value());
        QCOMPARE(store().revision().value(), revision + 2);
        // The folder named in lower case stays although it is empty, and Passkeys stays with its
        // child folder.
        QCOMPARE(idsOf(await(store().folders())), (QStringList{s("parent"), s("keep"), s("child")}));
        // The repair is saved and not just returned: the stored bytes no longer name the folder.
        QVERIFY(!_f->readSecure(ProfileSlot::main, s("vault_records_v1"))->contains(s("auto")));
    }

    void undecodableElementsAreSkipped()
    {
        // The first element has a number as its title, so it alone is skipped and logged, while
        // its neighbour is still read.
        _f->writeSecure(ProfileSlot::main, s("vault_records_v1"),
                        QByteArrayLiteral("[{\"id\":\"x\",\"kind\":\"text-note\",\"title\":3},") +
                            base::dumpJson(rec("ok", 1000).toJson()) + "]");
        QCOMPARE(idsOf(await(store().records())), QStringList{s("ok")});
        QCOMPARE(_debug.size(), 1);
        QVERIFY(_debug[0].startsWith(s("[VaultStore] record skipped: ")));
        // A top level that is no list fails the whole read. The failure text must not repeat
        // stored content, here the object's key.
        _f->writeSecure(ProfileSlot::main, s("vault_records_v1"), QByteArrayLiteral("{\"secret\":1}"));
        const QString failure = failureOf(store().records());
        QVERIFY(failure != s("no failure"));
        QVERIFY(!failure.contains(s("secret")));
    }

    void deletingLeavesTombstones()
    {
        put({rec("a", 1000), rec("f", 2000, std::nullopt, "file")});
        // The tombstone takes this time, while the debug line shows the record's own update time,
        // 2000.
        _f->clock.setMs(9000);
        await(store().deleteWithBlob(await(store().records())[0]));
        QCOMPARE(idsOf(await(store().records())), QStringList{s("a")});
        QCOMPARE(_archive->tombstones, (QList<Tombstone>{Tombstone::record(s("f"), 9000)}));
        QCOMPARE(_archive->deletedBlobs, QStringList{s("f")});
        QCOMPARE(_debug.last(), s("[VaultStore] local delete: [f/file@2000]"));
        const std::int64_t revision = store().revision().value();
        // An unknown record id changes nothing and leaves no tombstone, unlike an unknown folder
        // id in deleteFolderTree.
        await(store().deleteRecord(s("none")));
        QCOMPARE(store().revision().value(), revision);
        QCOMPARE(_archive->tombstones.size(), 1);

        // The decoy profile writes no deletion line.
        _f->scope.setActive(ProfileSlot::decoy);
        put({rec("d", 1000)});
        _debug.clear();
        await(store().deleteRecord(s("d")));
        QVERIFY(_debug.isEmpty());
    }

    void deletingAFolderTree()
    {
        put({rec("r1", 1000, s("top")), rec("r2", 2000, s("sub1")), rec("r3", 3000, s("sub2")), rec("out", 4000)},
            {fold("top", "top"), fold("sub1", "s1", s("top")), fold("sub2", "s2", s("top"))});
        _f->clock.setMs(7000);
        const QList<VaultRecord> removed = await(store().deleteFolderTree(s("top")));
        // The removed records come back newest first, whatever their level in the tree.
        QCOMPARE(idsOf(removed), (QStringList{s("r3"), s("r2"), s("r1")}));
        QStringList stones;
        for (const Tombstone& t : _archive->tombstones) {
            QCOMPARE(t.at(), std::int64_t{7000});
            stones << t.mergeKey();
        }
        // Folders are noted from the top down, then the records in the order returned. A merge key
        // names the type before the id, so a folder and a record with equal ids stay apart.
        QCOMPARE(stones, (QStringList{s("folder//top"), s("folder//sub1"), s("folder//sub2"), s("record//r3"),
                                      s("record//r2"), s("record//r1")}));
        QVERIFY(await(store().folders()).isEmpty());
        QCOMPARE(idsOf(await(store().records())), QStringList{s("out")});
        QVERIFY(_archive->deletedBlobs.isEmpty());
        QCOMPARE(_debug.last(), s("[VaultStore] local delete: folders=3 [r3/login-password@3000, "
                                  "r2/login-password@2000, r1/login-password@1000]"));
        // An unknown id still leaves its tombstone.
        _archive->tombstones.clear();
        QVERIFY(await(store().deleteFolderTree(s("ghost"))).isEmpty());
        QCOMPARE(_archive->tombstones.size(), 1);
    }

    void defaultForKind()
    {
        put({rec("a", 1000, std::nullopt, "login-password", true), rec("b", 2000),
             rec("n", 3000, std::nullopt, "text-note", true)});
        _f->clock.setMs(8000);
        // A kind has one default: marking b takes the mark from a, while the note n is of another
        // kind and keeps its own.
        await(store().setDefaultForKind(s("b"), true));
        // Both changed records take the new time and go first.
        QList<VaultRecord> records = await(store().records());
        // Both are stamped 8000 and pass n at 3000. At equal times b stays ahead of a, as before
        // the change.
        QCOMPARE(idsOf(records), (QStringList{s("b"), s("a"), s("n")}));
        QVERIFY(records[0].favorite());
        QVERIFY(!records[1].favorite());
        QVERIFY(records[2].favorite());
        QCOMPARE(app::storedMs(records[1].updatedAt()), std::int64_t{8000});
        // Removing the default does not hand it back to a.
        await(store().setDefaultForKind(s("b"), false));
        records = await(store().records());
        QVERIFY(!records[0].favorite() && !records[1].favorite());
    }

    // Each row meets a store that holds only a at 2000. A later update time replaces it and an
    // earlier one is ignored. At an equal time, field options missing locally are still taken
    // over. A tombstone at exactly the record's time, 500, already blocks it.
    void importMerge_data()
    {
        QTest::addColumn<VaultRecord>("incoming");
        QTest::addColumn<QList<Tombstone>>("tombstones");
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QStringList>("updated");
        QTest::addColumn<QString>("entry");

        VaultRecord withOptions =
            rec("a", 2000).copyWith({.fieldOptions = app::VaultFieldOptionsMap{
                                         {s("c1"), app::VaultFieldOptions(s("L"), app::VaultCustomFieldType::text)}}});
        QTest::newRow("new") << rec("n", 500, s("f")) << QList<Tombstone>{} << QStringList{s("n")} << QStringList{}
                             << s(" +n@500/f");
        QTest::newRow("newer") << rec("a", 3000) << QList<Tombstone>{} << QStringList{} << QStringList{s("a")}
                               << s(" ~a@3000/null(was 2000/null)");
        QTest::newRow("older") << rec("a", 1000) << QList<Tombstone>{} << QStringList{} << QStringList{} << QString();
        QTest::newRow("options only") << withOptions << QList<Tombstone>{} << QStringList{} << QStringList{s("a")}
                                      << s(" opts:a@2000");
        QTest::newRow("covered at its time") << rec("n", 500) << QList<Tombstone>{Tombstone::record(s("n"), 500)}
                                             << QStringList{} << QStringList{} << s(" covered:n/login-password@500");
    }

    void importMerge()
    {
        QFETCH(VaultRecord, incoming);
        QFETCH(QList<Tombstone>, tombstones);
        QFETCH(QStringList, added);
        QFETCH(QStringList, updated);
        QFETCH(QString, entry);
        put({rec("a", 2000)});
        // Taken after the insert, so the check below measures the merge alone: one step if a
        // record was added or updated, none otherwise.
        const std::int64_t revision = store().revision().value();
        const app::VaultMergeResult result =
            await(store().importMerge(QList<VaultRecord>{incoming}, std::nullopt, app::TombstoneSet(tombstones)));
        QCOMPARE(idsOf(result.added), added);
        QCOMPARE(idsOf(result.updated), updated);
        QVERIFY(_debug.last().startsWith(s("[VaultStore] importMerge in=1 local=1 kinds in[login-password=1] "
                                           "local[login-password=1]")));
        QVERIFY(_debug.last().endsWith(entry));
        QCOMPARE(store().revision().value(), revision + (added.isEmpty() && updated.isEmpty() ? 0 : 1));
        if (!updated.isEmpty()) {
            QCOMPARE(await(store().records()).first(), result.updated.first());
        }
    }

    void importMergeOfFoldersAndRemoteDeletions()
    {
        // The merge replaces f1, because 3000 is later than 2000, and leaves out gone, whose
        // tombstone has its own time of 100. The nullopt leaves the records out of the merge.
        put({rec("a", 2000, s("f1")), rec("f", 2000, std::nullopt, "file")}, {fold("f1", "one", std::nullopt, 2000)});
        (void)await(store().importMerge(
            std::nullopt,
            QList<VaultFolder>{fold("f1", "newer", std::nullopt, 3000), fold("gone", "g", std::nullopt, 100)},
            app::TombstoneSet({Tombstone::folder(s("gone"), 100)})));
        QCOMPARE(await(store().folders())[0].name(), s("newer"));
        QCOMPARE(await(store().folders()).size(), 1);

        // A deletion applies from the item's update time on: a at 2000 outlives 1999, f at 2000
        // goes together with its blob, and f1 at 3000 goes too. Losing that folder does not delete
        // a, which was in it.
        const QList<VaultRecord> removed = await(store().applyRemoteDeletions(
            {Tombstone::record(s("a"), 1999), Tombstone::record(s("f"), 2000), Tombstone::folder(s("f1"), 3000)}));
        QCOMPARE(idsOf(removed), QStringList{s("f")});
        QCOMPARE(_archive->deletedBlobs, QStringList{s("f")});
        QCOMPARE(idsOf(await(store().records())), QStringList{s("a")});
        QVERIFY(await(store().folders()).isEmpty());
        // Deletions received from elsewhere add no tombstones of their own.
        QVERIFY(_archive->tombstones.isEmpty());
    }

    void folderTreeFunctions()
    {
        // Here a, b and c form a chain, while x and y name each other as parent, a loop in which
        // no walk ever reaches a root.
        const QList<VaultFolder> folders{fold("a", "A"), fold("b", "B", s("a")), fold("c", "C", s("b")),
                                         fold("x", "X", s("y")), fold("y", "Y", s("x"))};
        QCOMPARE(app::vaultFolderTreeIds(folders, s("a")), (QStringList{s("a"), s("b"), s("c")}));
        // An unknown id comes back as itself, which fits the tombstone left for the unknown folder
        // ghost.
        QCOMPARE(app::vaultFolderTreeIds(folders, s("none")), QStringList{s("none")});
        QHash<QString, VaultFolder> cycle{{s("x"), folders[3]}, {s("y"), folders[4]}};
        // Two folders in a loop give three names, so the walk goes once past the folder count and
        // then ends.
        QCOMPARE(app::vaultFolderPathNames(cycle, s("x")).size(), 3);
        QVERIFY(app::vaultFolderPathNames(cycle, std::nullopt).isEmpty());
        // A path must start at a root folder, and each next id must be a child of the one before.
        // Since x is no child of b, the result stops at b, and a path that starts at b is empty.
        QCOMPARE(idsOf(app::vaultFoldersAlongPath(folders, {s("a"), s("b"), s("x")})), (QStringList{s("a"), s("b")}));
        QVERIFY(app::vaultFoldersAlongPath(folders, {s("b")}).isEmpty());
    }

    void overlappingChangesAreAllKept()
    {
        // Nothing is awaited until all sixty changes are given. If two of them read the same list
        // and both wrote it back, one would erase the other; the counts show that this does not
        // happen.
        QList<QFuture<void>> changes;
        for (int i = 0; i < 30; ++i) {
            const QByteArray id = QByteArray::number(i);
            changes << store().upsert(rec(id.constData(), 1000 + i));
            changes << store().upsertFolder(fold(id.constData(), id.constData()));
        }
        for (auto& c : changes) {
            await(c);
        }
        QCOMPARE(await(store().records()).size(), 30);
        QCOMPARE(await(store().folders()).size(), 30);
        QCOMPARE(store().revision().value(), 60);
    }

    // This engine and the passkey window's change the vault at the same time,
    // neither waiting for the other: every change of both lands.
    void changesFromTwoEnginesAtOnceAllLand()
    {
        std::unique_ptr<VaultStore> other = makeStore();
        QList<QFuture<void>> changes;
        for (int i = 0; i < 20; ++i) {
            // The temporary string lives until the end of the statement, and rec has copied its
            // text into a QString by then.
            changes << store().upsert(rec(("mine" + std::to_string(i)).c_str(), 1000 + i));
            changes << other->upsert(rec(("other" + std::to_string(i)).c_str(), 1000 + i));
            changes << other->upsertFolder(fold(("f" + std::to_string(i)).c_str(), "folder"));
        }
        for (auto& c : changes) {
            await(c);
        }
        QCOMPARE(await(store().records()).size(), 40);
        QCOMPARE(await(other->records()).size(), 40);
        QCOMPARE(await(store().folders()).size(), 20);
    }

    // A change given just before the store goes (its engine closing) lands or
    // fails its future; what it reported as landed is there for the next store.
    void aChangeGivenJustBeforeTheStoreGoes()
    {
        put({rec("a", 1000)});
        QFuture<void> change = store().upsert(rec("late", 2000));
        QFuture<QList<VaultRecord>> read = store().records();
        _store.reset();
        // Waits only for both futures to finish, since the change may also fail once its store is
        // gone.
        QVERIFY(qvtest::waitUntil([&]() { return change.isFinished() && read.isFinished(); }));
        _store = makeStore();
        const bool landed = qvtest::succeeded(change);
        const QStringList ids = idsOf(await(store().records()));
        QVERIFY(ids.contains(s("a")));
        // This holds in one direction: a change reported as landed must be stored, while a failed
        // one may or may not be.
        QVERIFY(!landed || ids.contains(s("late")));
    }

    // A second store stands for the passkey window's engine and for a restart.
    void anotherStoreSeesEverything()
    {
        put({rec("a", 1000)});
        std::unique_ptr<VaultStore> other = makeStore();
        QCOMPARE(idsOf(await(other->records())), QStringList{s("a")});
        await(other->upsert(rec("b", 2000)));
        // The first store sees what the other one wrote, so it must not answer from a list it kept
        // earlier.
        QCOMPARE(idsOf(await(store().records())), (QStringList{s("b"), s("a")}));
        await(store().deleteRecord(s("b")));
        QCOMPARE(idsOf(await(other->records())), QStringList{s("a")});
        // The switch reaches a store that already exists. The decoy profile has its own list,
        // still empty here.
        _f->scope.setActive(ProfileSlot::decoy);
        QVERIFY(await(store().records()).isEmpty());
    }
};

QV_TEST_CLASS(VaultStoreTest)
#include "vault_store_test.moc"
