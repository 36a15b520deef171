/*
 * Exercises cut, copy and paste of vault folders and records against a real VaultStore whose
 * archive only records calls. Each test builds its own fixture, fills the clipboard's single
 * buffer, pastes, and then reads the store again to see the result. A paste that goes through
 * empties the buffer, while a blocked or failed one keeps it. Seeded items carry an old time and
 * the clock is moved on before the test body runs, so timestamps show what a paste has written.
 */
#include "app/services/vault_clipboard.h"

#include "tests/app/store_test_support.h"
#include "tests/support/state_fixture.h"
#include "tests/support/test_main.h"

#include <QSignalSpy>
#include <QTest>

using app::VaultFolder;
using app::VaultRecord;

namespace {

// Earlier than the time the fixture sets on its clock, so an item still showing it was not
// rewritten.
const QDateTime kThen = QDateTime::fromMSecsSinceEpoch(1'600'000'000'000);

// The name is the id in upper case, so "a1" is named "A1". The copy test relies on this to
// recognise copies, whose ids are new.
VaultFolder makeFolder(const QString& id, const std::optional<QString>& parent = std::nullopt)
{
    return VaultFolder(VaultFolder::Init{id, id.toUpper(), parent, kThen, kThen});
}

VaultRecord makeRecord(const QString& id, const std::optional<QString>& folderId,
                       const QString& kind = QStringLiteral("text-note"))
{
    VaultRecord::Init init;
    init.id = id;
    init.kind = kind;
    init.title = QStringLiteral("title ") + id;
    init.fields.insert(kind == QStringLiteral("file") ? QStringLiteral("name") : QStringLiteral("text"),
                       QStringLiteral("x"));
    // Set on each seeded record so that the copy test can see a copy lose it.
    init.favorite = true;
    init.folder = folderId;
    init.createdAt = kThen;
    init.updatedAt = kThen;
    return VaultRecord(init);
}

// Folders a > a1, a > a2; records r1 in a, r2 in a1, r3 in a2, f (a file) in a1; folder b at the root.
struct ClipboardFixture : qvtest::StateFixture
{
    // Members are built in the order they are declared, and each is passed to the next: the
    // archive to the vault, the vault to the clipboard. Keep that order.
    qvtest::RecordingVaultArchive archive;
    app::VaultStore vault{scope, *storage, flags, archive, clock, [](const QString&) {}, [](const QString&) {}};
    QStringList blobCopies;
    app::VaultClipboard clipboard{vault,
                                  [this](const QString& from, const QString& to) {
                                      // Stands in for copying a sealed file and notes "old id->new
                                      // id".
                                      blobCopies << from + QStringLiteral("->") + to;
                                      return QtFuture::makeReadyFuture();
                                  },
                                  clock};

    // Each write is awaited before the next, so the whole tree is stored when the test body
    // starts. The clock moves on only after that.
    ClipboardFixture()
    {
        for (const VaultFolder& f :
             {makeFolder(QStringLiteral("a")), makeFolder(QStringLiteral("a1"), QStringLiteral("a")),
              makeFolder(QStringLiteral("a2"), QStringLiteral("a")), makeFolder(QStringLiteral("b"))}) {
            qvtest::await(vault.upsertFolder(f));
        }
        for (const VaultRecord& r : {makeRecord(QStringLiteral("r1"), QStringLiteral("a")),
                                     makeRecord(QStringLiteral("r2"), QStringLiteral("a1")),
                                     makeRecord(QStringLiteral("r3"), QStringLiteral("a2")),
                                     makeRecord(QStringLiteral("f"), QStringLiteral("a1"), QStringLiteral("file"))}) {
            qvtest::await(vault.upsert(r));
        }
        clock.setMs(1'700'000'000'000);
    }

    QList<VaultFolder> folders() { return qvtest::await(vault.folders()); }
    QList<VaultRecord> records() { return qvtest::await(vault.records()); }
    // Reads the store afresh on each call, so a result fetched before a paste does not show its
    // effect.
    std::optional<VaultRecord> recordById(const QString& id)
    {
        for (const VaultRecord& r : records()) {
            if (r.id() == id) {
                return r;
            }
        }
        return std::nullopt;
    }
    std::optional<VaultFolder> folderById(const QString& id)
    {
        for (const VaultFolder& f : folders()) {
            if (f.id() == id) {
                return f;
            }
        }
        return std::nullopt;
    }
};

} // namespace

class VaultClipboardTest : public QObject
{
    Q_OBJECT

private slots:
    void settersReplaceTheBufferUnlessBothListsAreEmpty()
    {
        ClipboardFixture f;
        QSignalSpy changed(&f.clipboard, &app::VaultClipboard::changed);
        f.clipboard.cut(QStringLiteral("r1"));
        // With both lists empty the call does nothing: the cut of r1 stays in the buffer and no
        // signal is sent.
        f.clipboard.copyItems();
        QVERIFY(f.clipboard.item()->cut);
        QCOMPARE(f.clipboard.item()->recordIds, QStringList{QStringLiteral("r1")});
        f.clipboard.copyItems({QStringLiteral("a")}, {QStringLiteral("r2")});
        QVERIFY(!f.clipboard.item()->cut);
        QCOMPARE(f.clipboard.item()->folderIds, QStringList{QStringLiteral("a")});
        f.clipboard.clear();
        QVERIFY(!f.clipboard.item());
        // One signal each for the cut, the second copy and the clear.
        QCOMPARE(changed.size(), 3);
    }

    // Moving a folder below itself would detach the tree from the root, so a is blocked for itself
    // and for a1 beneath it, while b and the root are allowed.
    void aFolderCannotBeCutIntoItsOwnTree()
    {
        ClipboardFixture f;
        f.clipboard.cutFolder(QStringLiteral("a"));
        const auto folders = f.folders();
        QVERIFY(f.clipboard.blocksPasteInto(folders, QStringLiteral("a1")));
        QVERIFY(f.clipboard.blocksPasteInto(folders, QStringLiteral("a")));
        QVERIFY(!f.clipboard.blocksPasteInto(folders, QStringLiteral("b")));
        QVERIFY(!f.clipboard.blocksPasteInto(folders, std::nullopt));
        // A blocked paste finishes without an error, so the caller has to look at the buffer or
        // the tree to notice that nothing moved.
        qvtest::await(f.clipboard.pasteInto(QStringLiteral("a1")));
        QCOMPARE(f.folderById(QStringLiteral("a"))->parent(), std::nullopt);
        QVERIFY(f.clipboard.item()); // kept for another target
        // moveItems applies the same rule without the buffer and reports the refusal as false.
        QVERIFY(!qvtest::await(f.clipboard.moveItems({QStringLiteral("a")}, {}, QStringLiteral("a2"))));

        // A copy leaves the original where it is and can form no loop, so the same target is
        // allowed.
        f.clipboard.copyFolder(QStringLiteral("a"));
        QVERIFY(!f.clipboard.blocksPasteInto(folders, QStringLiteral("a1")));
    }

    void cuttingMovesAndLeavesItemsAlreadyInPlace()
    {
        ClipboardFixture f;
        // No record has the id "gone"; the paste passes over it, moves the other two and still
        // empties the buffer.
        f.clipboard.cutItems({QStringLiteral("a1")}, {QStringLiteral("r1"), QStringLiteral("gone")});
        qvtest::await(f.clipboard.pasteInto(QStringLiteral("b")));
        QCOMPARE(f.folderById(QStringLiteral("a1"))->parent(), QStringLiteral("b"));
        QCOMPARE(f.recordById(QStringLiteral("r1"))->folder(), QStringLiteral("b"));
        QCOMPARE(f.recordById(QStringLiteral("r1"))->updatedAt().toMSecsSinceEpoch(), 1'700'000'000'000);
        QVERIFY(!f.clipboard.item());

        // r3 already lies in a2, so it is not written again and keeps its old time, yet the paste
        // counts as done and the buffer is emptied.
        f.clipboard.cut(QStringLiteral("r3"));
        qvtest::await(f.clipboard.pasteInto(QStringLiteral("a2")));
        QCOMPARE(f.recordById(QStringLiteral("r3"))->updatedAt(), kThen); // already there
        QVERIFY(!f.clipboard.item());

        // r3 lies inside a2 and both are cut. Each is moved to the target itself, so r3 ends up at
        // the root beside a2 and no longer in it.
        f.clipboard.cutItems({QStringLiteral("a2")}, {QStringLiteral("r3")});
        qvtest::await(f.clipboard.pasteInto(std::nullopt));
        QCOMPARE(f.folderById(QStringLiteral("a2"))->parent(), std::nullopt);
        QCOMPARE(f.recordById(QStringLiteral("r3"))->folder(), std::nullopt);
    }

    // A copy into its own subtree copies the tree as it was before the paste.
    void copyingDuplicatesTheTreeWithNewIdsAndBlobs()
    {
        ClipboardFixture f;
        f.clipboard.copyFolder(QStringLiteral("a"));
        qvtest::await(f.clipboard.pasteInto(QStringLiteral("a1")));
        QVERIFY(!f.clipboard.item());

        const QList<VaultFolder> folders = f.folders();
        // Four original folders plus copies of a, a1 and a2.
        QCOMPARE(folders.size(), 7);
        QHash<QString, VaultFolder> copies; // by name
        const QStringList original{QStringLiteral("a"), QStringLiteral("a1"), QStringLiteral("a2"),
                                   QStringLiteral("b")};
        for (const VaultFolder& folder : folders) {
            if (original.contains(folder.id())) {
                continue;
            }
            copies.insert(folder.name(), folder);
            QCOMPARE(folder.createdAt().toMSecsSinceEpoch(), 1'700'000'000'000);
        }
        // The fallback folder has no parent, so a missing copy fails the comparison.
        QCOMPARE(copies.value(QStringLiteral("A"), makeFolder(QStringLiteral("x"))).parent(), QStringLiteral("a1"));
        const QString topCopy = copies.value(QStringLiteral("A"), makeFolder(QStringLiteral("x"))).id();
        // The children must hang under the new copy of a; pointing at the original a would mean
        // the ids were not remapped.
        QCOMPARE(copies.value(QStringLiteral("A1"), makeFolder(QStringLiteral("x"))).parent(), topCopy);
        QCOMPARE(copies.value(QStringLiteral("A2"), makeFolder(QStringLiteral("x"))).parent(), topCopy);

        const QList<VaultRecord> records = f.records();
        // Four seeded records plus one copy of each, since all four lie somewhere under a.
        QCOMPARE(records.size(), 8);
        QCOMPARE(copies.size(), 3);
        const QStringList originalRecords{QStringLiteral("r1"), QStringLiteral("r2"), QStringLiteral("r3"),
                                          QStringLiteral("f")};
        for (const VaultRecord& r : records) {
            if (originalRecords.contains(r.id())) {
                continue;
            }
            QVERIFY(!r.favorite());
            QCOMPARE(r.createdAt().toMSecsSinceEpoch(), 1'700'000'000'000);
            // A copy left in an original folder would show that its folder id was carried over
            // unchanged.
            QVERIFY(
                r.folder() &&
                !QStringList({QStringLiteral("a"), QStringLiteral("a1"), QStringLiteral("a2")}).contains(*r.folder()));
            if (r.kind() == QStringLiteral("file")) {
                QCOMPARE(f.blobCopies, QStringList{QStringLiteral("f->") + r.id()});
            }
        }
        // The check inside the loop runs only if a copied file record is found; this count also
        // shows that the three text notes caused no blob copy.
        QCOMPARE(f.blobCopies.size(), 1);
        QVERIFY(f.recordById(QStringLiteral("r1"))->favorite()); // the original stays as it was
    }

    void aFailingBlobCopyEndsThePasteAndKeepsTheBuffer()
    {
        ClipboardFixture f;
        // A second clipboard over the same vault, with a buffer of its own and a blob copy that
        // fails each time.
        app::VaultClipboard failing(
            f.vault,
            [](const QString&, const QString&) {
                return QtFuture::makeExceptionalFuture(
                    std::make_exception_ptr(base::FileSystemError(QStringLiteral("blob not copied"))));
            },
            f.clock);
        // The order matters: f comes first, so its failure stops the paste before r1. Four seeded
        // records and the copy of f make 5, which shows that the record is stored before its blob
        // is copied and is not taken back.
        failing.copyItems({}, {QStringLiteral("f"), QStringLiteral("r1")});
        QCOMPARE(qvtest::failureOf(failing.pasteInto(QStringLiteral("b"))), QStringLiteral("blob not copied"));
        QVERIFY(failing.item());
        QCOMPARE(f.records().size(), 5); // the file record's copy stands, r1 was not reached
    }
};

QV_TEST_CLASS(VaultClipboardTest)
#include "vault_clipboard_test.moc"
