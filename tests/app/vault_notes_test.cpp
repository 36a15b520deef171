/*
 * Drives VaultNotes against real chat and vault stores, with recording archives standing in for
 * the file layer, then reads the outcome back through the vault, the flags and the archives' logs.
 * Before each test, init() rebuilds the whole set on one state fixture, whose scope, storage,
 * flags and clock both stores share. Tests steer the code by changing the title, the clock or the
 * archive's failure text between calls. VaultIncoming and VaultRecents are checked here as well,
 * each built inside its own test.
 */
#include "app/services/vault_notes.h"

#include "app/models/stored_time.h"
#include "app/services/chat_store.h"
#include "app/services/vault_store.h"
#include "tests/app/store_test_support.h"
#include "tests/support/state_fixture.h"
#include "tests/support/test_main.h"
#include "tests/support/text_literal.h"

#include <QRegularExpression>
#include <QTest>
#include <QThreadPool>

using app::ChatMessage;
using app::VaultFolder;
using app::VaultNotesResult;
using app::VaultRecord;
using qvtest::await;
using qvtest::failureOf;

namespace {

// The peer key for both importMerge and absorbChat. They have to agree, or the checks on what is
// left of the conversation would look at a different one.
const QString kOwn = QStringLiteral("qvown");

using qvtest::s;

QDateTime at(std::int64_t ms)
{
    return app::localTimeFromMs(ms, "t");
}

// Replaces any file already at the path. The QFile closes when it goes out of scope, so the bytes
// are on disk before the caller goes on. A failed QVERIFY leaves only this helper: the test is
// marked failed but continues.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

class VaultNotesTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<qvtest::StateFixture> _f;
    // Each member is built from ones declared above it. Members are destroyed in reverse order, so
    // _notes goes before the stores, and the stores before the archives and the fixture.
    std::unique_ptr<qvtest::RecordingChatArchive> _chatArchive;
    std::unique_ptr<qvtest::RecordingVaultArchive> _vaultArchive;
    std::unique_ptr<app::ChatStore> _chats;
    std::unique_ptr<app::VaultStore> _vault;
    std::unique_ptr<app::VaultNotes> _notes;
    // Read through a callback whenever the notes folder title is asked for, so a test can change
    // it midway without rebuilding _notes.
    QString _title = s("Notes");
    // Lines logged by VaultNotes alone; the stores get a callback that drops theirs, so the whole
    // list can be compared.
    QStringList _debug;

    app::VaultNotes& notes() { return *_notes; }
    // Tests index into this list and count on the latest update time coming first.
    QList<VaultRecord> records() { return await(_vault->records()); }

private slots:
    // Qt Test calls this before each test function and each data row, so record counts and
    // recorded calls start from nothing.
    void init()
    {
        _f = std::make_unique<qvtest::StateFixture>();
        _chatArchive = std::make_unique<qvtest::RecordingChatArchive>();
        _vaultArchive = std::make_unique<qvtest::RecordingVaultArchive>();
        const auto quiet = [](const QString&) {};
        _chats = std::make_unique<app::ChatStore>(_f->scope, *_f->storage, _f->flags, *_chatArchive, _f->clock, quiet);
        _vault = std::make_unique<app::VaultStore>(_f->scope, *_f->storage, _f->flags, *_vaultArchive, _f->clock, quiet,
                                                   quiet);
        _title = s("Notes");
        _debug.clear();
        _notes = std::make_unique<app::VaultNotes>(
            *_vault, *_vaultArchive, *_chats, _f->flags, _f->clock,
            [this]() { return QtFuture::makeReadyFuture(_title); }, [this](const QString& line) { _debug << line; });
    }

    // Covers the order of lookup: the id kept in the flags, then a root folder bearing the current
    // title, then a new folder.
    void notesFolderIsFoundOrMade()
    {
        const QString made = await(notes().folderId());
        QCOMPARE(await(_vault->folders())[0].name(), s("Notes"));
        QCOMPARE(_f->flags.vaultNotesFolderId(), made);
        _title = s("Заметки");
        QCOMPARE(await(notes().folderId()), made); // the stored id still names it

        // Deleted: a root folder with the title takes its place.
        (void)await(_vault->deleteFolderTree(made));
        // No parent is given, which makes this a root folder.
        await(_vault->upsertFolder(VaultFolder(
            VaultFolder::Init{.id = s("mine"), .name = s("Заметки"), .createdAt = at(1), .updatedAt = at(1)})));
        QCOMPARE(await(notes().folderId()), s("mine"));
        // The flag now points at the folder that was found, replacing the id of the deleted one.
        QCOMPARE(_f->flags.vaultNotesFolderId(), s("mine"));
    }

    void notesAreAddedOnce()
    {
        // Text and creation time together decide what a repeat is. The second call changes neither
        // and adds nothing, yet still reports the folder; the third has the same text at 6000 and
        // becomes a new note.
        const VaultNotesResult first = await(notes().addNote(s("hello\nworld"), at(5000)));
        QVERIFY(first.added);
        QCOMPARE(await(notes().addNote(s("hello\nworld"), at(5000))), (VaultNotesResult{first.folderId, false}));
        QVERIFY(await(notes().addNote(s("hello\nworld"), at(6000), at(9000))).added);
        const QList<VaultRecord> list = records();
        QCOMPARE(list.size(), 2);
        // The optional third argument sets the update time apart from the creation time: created
        // at 6000, updated at 9000, so this note sorts first.
        QCOMPARE(app::storedMs(list[0].updatedAt()), std::int64_t{9000});
        QCOMPARE(list[0].folder(), first.folderId);
        QCOMPARE(list[0].kind(), s("text-note"));

        (void)await(notes().addNote(s("   "), at(7000)));
        // Blank text is filed too, but with a title made from its time, as there is no text to
        // take one from.
        const QString title = records()[1].title(); // by update time: 9000, 7000, 5000
        // The pattern checks only the shape, because the hour depends on the local time zone; the
        // comparison below ties the title to the exact time.
        QVERIFY2(QRegularExpression(s("^\\d+-\\d\\d-\\d\\d \\d\\d:\\d\\d$")).match(title).hasMatch(),
                 qPrintable(title));
        QCOMPARE(title, app::vaultNotesDateTitle(at(7000)));
    }

    // The bool chooses between copying (false) and moving (true). The last argument is the size, 6
    // for the bytes of "sealed", and is stored as text.
    void filesAreAdoptedOnce()
    {
        const QString path = _f->dir.filePath(s("a.qvf"));
        writeFile(path, "sealed");
        QVERIFY(await(notes().addFile(path, at(5000), false, s("a.txt"), 6)).added);
        QCOMPARE(_vaultArchive->adopted.size(), 1);
        QVERIFY(_vaultArchive->adopted[0].endsWith(s(" copied")));
        QCOMPARE(records()[0].fields().value(s("size")), s("6"));
        // The same time, name and size make this a repeat, even though it now asks for a move.
        QVERIFY(!await(notes().addFile(path, at(5000), true, s("a.txt"), 6)).added);
        QVERIFY(!QFile::exists(path)); // the duplicate offered for a move is deleted
        QCOMPARE(_vaultArchive->adopted.size(), 1);

        // A new time and name keep this call from being taken for a repeat, so it reaches the
        // failing archive. The error comes out through the future and no record is left behind.
        _vaultArchive->adoptFailure = s("disk full");
        writeFile(path, "other");
        QCOMPARE(failureOf(notes().addFile(path, at(6000), true, s("b.txt"), 5)), s("disk full"));
        QCOMPARE(records().size(), 1);
    }

    void conversationWithOneselfIsAbsorbed()
    {
        const QString dir = _f->dir.filePath(s("conv"));
        QVERIFY(QDir().mkpath(dir));
        writeFile(QDir(dir).filePath(s("f1.qvf")), "sealed");
        // Of these five only "note" and "file" are filed. The blank text, the absent file and the
        // name that climbs out of the directory are passed over without counting as failures, so
        // the conversation can still be deleted afterwards.
        const QList<ChatMessage> messages{
            ChatMessage({.id = s("blank"), .text = s(" \n "), .outgoing = true, .at = at(1000), .armorSha = s("d1")}),
            ChatMessage(
                {.id = s("gone"), .outgoing = true, .at = at(2000), .armorSha = s("d2"), .qvfName = s("missing.qvf")}),
            ChatMessage(
                {.id = s("escape"), .outgoing = true, .at = at(2500), .armorSha = s("d5"), .qvfName = s("../f1.qvf")}),
            ChatMessage({.id = s("note"),
                         .text = s("keep me"),
                         .outgoing = true,
                         .at = at(3000),
                         .sentAt = at(2900),
                         .armorSha = s("d3")}),
            ChatMessage({.id = s("file"),
                         .outgoing = true,
                         .at = at(4000),
                         .armorSha = s("d4"),
                         .fileName = s("photo.jpg"),
                         .qvfName = s("f1.qvf")}),
        };
        (void)await(_chats->importMerge(app::OrderedMap<QList<ChatMessage>>{{kOwn, messages}}));
        QCOMPARE(await(notes().absorbChat(messages, kOwn, dir)), 2);
        const QList<VaultRecord> list = records();
        QCOMPARE(list.size(), 2);
        // The file message has no sentAt, so its time is at, 4000.
        QCOMPARE(app::storedMs(list[0].createdAt()), std::int64_t{4000});
        QCOMPARE(list[0].fields().value(s("name")), s("photo.jpg"));
        QCOMPARE(list[0].fields().value(s("size")), s("6")); // the file's length
        // Here sentAt is present and wins: 2900, not 3000.
        QCOMPARE(app::storedMs(list[1].createdAt()), std::int64_t{2900});
        // Absorbing moves files out of the conversation's directory rather than copying them.
        QVERIFY(!QFile::exists(QDir(dir).filePath(s("f1.qvf"))));
        QVERIFY(await(_chats->messages(kOwn)).isEmpty());
        QCOMPARE(_chatArchive->calls.last(), s("deletePeer qvown"));

        // Again (a backup merge bringing the same conversation): nothing new.
        QCOMPARE(await(notes().absorbChat(messages, kOwn, dir)), 0);
        QCOMPARE(records().size(), 2);
    }

    // A message that fails doesn't stop the ones after it, but any failure keeps the entire
    // conversation. The result counts new records only, here the note.
    void absorbingLogsAndSkipsAFailure()
    {
        const QString dir = _f->dir.filePath(s("conv"));
        QVERIFY(QDir().mkpath(dir));
        writeFile(QDir(dir).filePath(s("f.qvf")), "x");
        // Stays in force for each adoption until it is reset below.
        _vaultArchive->adoptFailure = s("no space");
        const QList<ChatMessage> messages{
            ChatMessage({.id = s("f"), .outgoing = true, .at = at(1000), .armorSha = s("d"), .qvfName = s("f.qvf")}),
            ChatMessage({.id = s("n"), .text = s("t"), .outgoing = true, .at = at(2000), .armorSha = s("e")}),
        };
        (void)await(_chats->importMerge(app::OrderedMap<QList<ChatMessage>>{{kOwn, messages}}));
        QCOMPARE(await(notes().absorbChat(messages, kOwn, dir)), 1);
        QCOMPARE(_debug, (QStringList{s("[VaultNotes] message f skipped: no space"),
                                      s("[VaultNotes] conversation kept: messages failed to file: 1")}));
        // The file that could not be filed is still reachable through its conversation ...
        QCOMPARE(await(_chats->messages(kOwn)).size(), 2);
        QVERIFY(QFile::exists(QDir(dir).filePath(s("f.qvf"))));

        // ... and a later run files it without a second copy of the note, then lets the conversation go.
        _vaultArchive->adoptFailure.reset();
        // The note is recognised as a repeat, so only the file counts.
        QCOMPARE(await(notes().absorbChat(messages, kOwn, dir)), 1);
        QCOMPARE(records().size(), 2);
        QVERIFY(await(_chats->messages(kOwn)).isEmpty());
    }

    void incomingItems()
    {
        app::VaultIncoming incoming;
        int changes = 0;
        connect(&incoming, &app::VaultIncoming::itemsChanged, this, [&changes]() { ++changes; });
        const QString temp = _f->dir.filePath(s("temp.bin"));
        const QString kept = _f->dir.filePath(s("kept.bin"));
        writeFile(temp, "t");
        writeFile(kept, "k");
        // Only the first item is marked as a temporary copy, which hands its file over for
        // deletion once the item is dropped. The second path stays the caller's own.
        incoming.set({{.kind = app::VaultIncomingItem::Kind::file, .label = s("t"), .path = temp, .tempCopy = true},
                      {.kind = app::VaultIncomingItem::Kind::file, .label = s("k"), .path = kept}},
                     true);
        QCOMPARE(incoming.items()->size(), 2);
        QVERIFY(incoming.openRoot());
        // An empty list leaves no items at all, not an empty set of them.
        incoming.set({});
        QVERIFY(!incoming.items().has_value());
        // The temporary file is deleted on the global thread pool, so the check has to wait for
        // it.
        QThreadPool::globalInstance()->waitForDone();
        QVERIFY(!QFile::exists(temp));
        QVERIFY(QFile::exists(kept));
        incoming.set({{.kind = app::VaultIncomingItem::Kind::note, .label = s("n"), .text = s("x")}}, false, true);
        QVERIFY(incoming.saveNow());
        incoming.clear();
        QVERIFY(!incoming.items().has_value());
        // One signal for each of the three set() calls and one for clear().
        QCOMPARE(changes, 4);
    }

    void recentsDecode_data()
    {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("last bar splits") << QStringList{s("a|b|5")} << QStringList{s("a|b")};
        // "|5" has an empty id, "x" has no bar, and "y|z" has no number after its bar; all three
        // are dropped.
        QTest::newRow("no id or no bar") << QStringList{s("|5"), s("x"), s("y|z")} << QStringList{};
        QTest::newRow("first wins") << QStringList{s("a|5"), s("a|6"), s("b|1")} << QStringList{s("a"), s("b")};
    }

    void recentsDecode()
    {
        QFETCH(QStringList, texts);
        QFETCH(QStringList, ids);
        QCOMPARE(app::VaultRecents::decode(texts).keys(), ids);
    }

    // Entries stand in list order, not by time: of 25 stored, r0 to r19 are loaded although r0 has
    // the earliest time. Marking r5 moves it to the front with the clock's time and takes out its
    // old entry, giving r5, r0, r1 and so on, still 20.
    void recentsKeepTwenty()
    {
        QStringList texts;
        for (int i = 0; i < 25; ++i) {
            texts << QStringLiteral("r%1|%2").arg(i).arg(1000 + i);
        }
        _f->flags.prefs().setStringList(s("vault_recent_sent"), texts);
        app::VaultRecents recents(_f->flags, _f->clock);
        QCOMPARE(recents.load().size(), 20);
        _f->clock.setMs(99'000);
        recents.markSent(s("r5"));
        const app::OrderedMap<QDateTime> loaded = recents.load();
        QCOMPARE(loaded.size(), 20);
        QCOMPARE(loaded.keys().first(), s("r5"));
        QCOMPARE(app::storedMs(*loaded.find(s("r5"))), std::int64_t{99'000});
        // markSent has already written the new list to the preferences, with no separate save.
        QCOMPARE(_f->flags.prefs().getStringList(s("vault_recent_sent"))->first(), s("r5|99000"));
        QCOMPARE(loaded.keys()[1], s("r0"));
    }
};

QV_TEST_CLASS(VaultNotesTest)
#include "vault_notes_test.moc"
