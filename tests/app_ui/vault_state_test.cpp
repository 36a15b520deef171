/*
 * Tests the vault tab's logic without widgets: navigation, loading, selection, renaming,
 * highlighting, dragging, secret copies and the text presenters. VaultScreenState sits in the
 * middle, reading the real store, steering VaultNav and the selection, and asking its questions
 * through a port that ScriptedPort answers. Time and frames move when a test says so, through a
 * fake timer service and a queue of waiting steps. A test normally fills the store with `put`,
 * starts the state with `tab`, acts on it and compares ids. Store changes made after that reach
 * the state through a reload, so their effects are polled for.
 */
#include "app/generated/app_localizations.h"
#include "app/generated/catalogue_locale.h"
#include "app/models/list_selection_controller.h"
#include "app/models/stored_time.h"
#include "app/services/clipboard_scan.h"
#include "app/services/shell_requests.h"
#include "app/services/vault_clipboard.h"
#include "app/services/vault_store.h"
#include "app/ui/secret_clipboard.h"
#include "app/ui/vault/vault_nav.h"
#include "app/ui/vault/vault_presenters.h"
#include "app/ui/vault/vault_screen_state.h"
#include "app/ui/vault/vault_tiles.h"
#include "tests/app/store_test_support.h"
#include "tests/support/state_fixture.h"
#include "tests/support/test_main.h"
#include "tests/support/text_literal.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPromise>
#include <QSignalSpy>
#include <QTest>

using app::VaultBody;
using app::VaultFolder;
using app::VaultNav;
using app::VaultRecord;
using app::VaultScreenState;
using app::VaultSection;
using qvtest::await;

namespace {

using qvtest::s;

// The title equals the id, so expected texts can be written from the id alone. The times are fixed
// at 1000 and 2000 ms and don't follow the clock; the presenter test passes 0 for the second to
// get a record without a modified label.
VaultRecord rec(const char* id, std::optional<QString> folder = std::nullopt, const char* kind = "login-password",
                app::VaultFieldMap fields = {}, std::int64_t updatedMs = 2000)
{
    return VaultRecord(VaultRecord::Init{
        .id = s(id),
        .kind = s(kind),
        .title = s(id),
        .fields = std::move(fields),
        .folder = std::move(folder),
        .createdAt = app::localTimeFromMs(1000, "c"),
        .updatedAt = app::localTimeFromMs(updatedMs, "u"),
    });
}

// The name falls back to the id. The parent isn't checked against anything, so loops and unknown
// parents can be built freely.
VaultFolder fold(const char* id, std::optional<QString> parent = std::nullopt, const char* name = nullptr)
{
    return VaultFolder(VaultFolder::Init{
        .id = s(id),
        .name = s(name ? name : id),
        .parent = std::move(parent),
        .createdAt = app::localTimeFromMs(1000, "c"),
        .updatedAt = app::localTimeFromMs(1000, "u"),
    });
}

// Keeps the order of the list, so comparing ids also tests sorting and filtering order.
template <typename T> QStringList idsOf(const QList<T>& items)
{
    QStringList ids;
    for (const T& item : items) {
        ids << item.id();
    }
    return ids;
}

// Answers the screen's questions as the test says and records what it showed.
struct ScriptedPort final : app::VaultScreenPort
{
    // Loads the real English catalogue once per port, so expected wording can be compared with
    // literals.
    std::shared_ptr<const app::AppLocalizations> english =
        await(app::detail::AppLocalizationsDelegate().load(app::CatalogueLocale::fromTag(u"en")));
    // Deletion is confirmed unless a test says otherwise, whereas a question for a name gets no
    // answer until one is set.
    std::optional<bool> deleteAnswer = true;
    std::optional<QString> nameAnswer;
    QStringList asked; // "title | message" of each question
    QStringList names; // "initial | suffix" of each rename
    QStringList notices;
    QStringList errors;
    QStringList cards;

    std::shared_ptr<const app::AppLocalizations> texts() override { return english; }
    QFuture<std::optional<bool>> askDelete(const QString& title, const QString& message) override
    {
        asked << title + QStringLiteral(" | ") + message;
        return QtFuture::makeReadyFuture(deleteAnswer);
    }
    QFuture<std::optional<QString>> askName(const QString&, const QString&, const QString& initial,
                                            const std::optional<QString>& suffix) override
    {
        // A "-" marks a question without a suffix, which keeps it apart from an empty one:
        // "photo.jpg" logs as `photo | .jpg` and ".env" as `.env | -`.
        names << initial + QStringLiteral(" | ") + suffix.value_or(QStringLiteral("-"));
        return QtFuture::makeReadyFuture(nameAnswer);
    }
    void showNotice(const QString& text) override { notices << text; }
    void showError(const QString& text) override { errors << text; }
    void openRecordCard(const VaultRecord& record) override { cards << record.id(); }
    // These three do nothing and leave no trace, as no test in this class looks at them.
    void shareRecords(const QList<VaultRecord>&, int) override {}
    void addEntry() override {}
    void pasteFromSystem() override {}
    // The return value tells the state whether the row could be brought into view. False makes it
    // scroll the lists to the top and try once more.
    bool revealRecord(const QString& recordId) override
    {
        revealed << recordId;
        return revealAnswer;
    }
    void scrollListsToTop() override { ++scrolledToTop; }

    QStringList revealed;
    bool revealAnswer = true;
    int scrolledToTop = 0;
};

} // namespace

// Qt calls `init` before and `cleanup` after each test function and each data row, so every row
// starts with an empty store, a new navigation and no selection.
class VaultStateTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<qvtest::StateFixture> _f;
    std::unique_ptr<qvtest::RecordingVaultArchive> _archive;
    std::unique_ptr<app::VaultStore> _store;
    std::unique_ptr<app::VaultClipboard> _clipboard;
    std::unique_ptr<app::ListSelectionRegistry> _registry;
    std::unique_ptr<app::ListSelectionController> _selection;
    std::unique_ptr<VaultNav> _nav;
    std::unique_ptr<ScriptedPort> _port;
    std::unique_ptr<VaultScreenState> _state;
    std::unique_ptr<qvtest::FakeTimerService> _timers;
    // The steps waiting for the next frame, run by `frame()`.
    QList<std::function<void()>> _frames;

    // Runs what waited for this frame; what they schedule waits for the next.
    void frame()
    {
        // The queue is emptied before the steps run. A step that schedules another then adds to
        // the new queue, which neither disturbs this loop nor runs within the same frame.
        const QList<std::function<void()>> due = std::exchange(_frames, {});
        for (const std::function<void()>& step : due) {
            step();
        }
    }

    // Folders are written first, so a record's folder is known by the time the record arrives.
    // Each write is awaited, which keeps the stored order equal to the order given.
    void put(const QList<VaultRecord>& records, const QList<VaultFolder>& folders = {})
    {
        for (const VaultFolder& f : folders) {
            await(_store->upsertFolder(f));
        }
        for (const VaultRecord& r : records) {
            await(_store->upsert(r));
        }
    }
    // A tab started over what the store holds, its first load done.
    VaultScreenState& tab()
    {
        // The state works on references to the members built in `init`, and its callback for the
        // next frame just queues the step. Such a step runs when a test calls `frame()`, not by
        // itself.
        _state = std::make_unique<VaultScreenState>(
            VaultScreenState::Services{*_store, *_clipboard, *_nav, *_selection, _f->clock, *_timers,
                                       [this](std::function<void()> step) { _frames << std::move(step); }},
            *_port);
        // Started before the awaited load, so the first read has been applied when the reference
        // is returned and later store changes are followed.
        _state->start();
        await(_state->load());
        return *_state;
    }

private slots:
    void init()
    {
        _f = std::make_unique<qvtest::StateFixture>();
        // Tied to the fixture's clock, the same one the state and the clipboard read.
        _timers = std::make_unique<qvtest::FakeTimerService>(_f->clock);
        _frames.clear();
        // Keeps the tombstones it is given in order, which lets a test see the sequence of
        // deletions.
        _archive = std::make_unique<qvtest::RecordingVaultArchive>();
        _store = std::make_unique<app::VaultStore>(
            _f->scope, *_f->storage, _f->flags, *_archive, _f->clock, [](const QString&) {}, [](const QString&) {});
        _clipboard = std::make_unique<app::VaultClipboard>(
            *_store, [](const QString&, const QString&) { return QtFuture::makeReadyFuture(); }, _f->clock);
        _registry = std::make_unique<app::ListSelectionRegistry>();
        _selection = std::make_unique<app::ListSelectionController>(*_registry);
        // Works on the same flags that tests write to. Flags set later in a test are still
        // honoured, because the saved path is taken up at the first load.
        _nav = std::make_unique<VaultNav>(_f->flags);
        _port = std::make_unique<ScriptedPort>();
    }
    void cleanup()
    {
        // The state goes first because it refers to the navigation, selection, clipboard, store
        // and timers; the registry follows the selection built on it. Letting a service go earlier
        // would leave the state with a dangling reference.
        _state.reset();
        _nav.reset();
        _selection.reset();
        _registry.reset();
        _clipboard.reset();
        _store.reset();
        // Steps still waiting may hold on to the state destroyed above, so they are dropped unrun.
        _frames.clear();
        _timers.reset();
    }

    // -- Navigation

    void upAndJumps()
    {
        QSignalSpy changed(_nav.get(), &VaultNav::changed);
        // At the root there is nothing to go up to: the call answers false and sends no signal, so
        // a caller can pass the back action on.
        QVERIFY(!_nav->up());
        QCOMPARE(changed.count(), 0);

        _nav->openFolder(fold("a"));
        _nav->openFolder(fold("b", s("a")));
        _nav->openSearch();
        _nav->setSearchQuery(s("x"));
        // Going up closes an open search before it leaves a folder. The query is cleared and the
        // path stays at a/b, so leaving b would take a second call.
        QVERIFY(_nav->up());
        QVERIFY(!_nav->searchMode());
        QVERIFY(_nav->searchQuery().isEmpty());
        QCOMPARE(_nav->pathIds(), (QStringList{s("a"), s("b")}));

        // A jump to the depth of the path only closes the search.
        _nav->openSearch();
        _nav->jumpTo(2);
        QVERIFY(!_nav->searchMode());
        QCOMPARE(_nav->path().size(), 2);
        // Depth 0 is the root, and the shortened path is written to the flags at once, not at some
        // later save.
        _nav->jumpTo(0);
        QVERIFY(_nav->atRoot());
        QCOMPARE(_f->flags.vaultPathIds(), QStringList());

        // The same section twice keeps the search.
        _nav->openSearch();
        _nav->setSection(VaultSection::records);
        QVERIFY(_nav->searchMode());
        // A change of section ends the search, whereas choosing the section already shown leaves
        // it alone.
        _nav->setSection(VaultSection::totp);
        QVERIFY(!_nav->searchMode());
        QCOMPARE(_f->flags.vaultSectionKind(), std::optional<QString>(s("totp")));
        _nav->setSection(VaultSection::records);
        // The records section is the default and is stored as no value, while other sections are
        // stored by their kind.
        QCOMPARE(_f->flags.vaultSectionKind(), std::nullopt);
    }

    void openFolderById_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QStringList>("path");
        QTest::newRow("two levels down") << s("c") << QStringList{s("a"), s("b"), s("c")};
        // From x the parents run y, x, y and so on without end. With five folders the climb stops
        // after six steps, x y x y x y, which read from the top is the path expected here.
        QTest::newRow("a parent loop ends") << s("x") << QStringList{s("y"), s("x"), s("y"), s("x"), s("y"), s("x")};
        QTest::newRow("the root") << QString() << QStringList();
        // An id that no folder has leads to the root and not to an error or the old place.
        QTest::newRow("an unknown id") << s("gone") << QStringList();
    }
    void openFolderById()
    {
        QFETCH(QString, id);
        QFETCH(QStringList, path);
        const QList<VaultFolder> folders{fold("a"), fold("b", s("a")), fold("c", s("b")), fold("x", s("y")),
                                         fold("y", s("x"))};
        // Starts from an open search and then another section, so the checks below can show that
        // opening a folder leaves both behind.
        _nav->openSearch();
        _nav->setSection(VaultSection::passkey);
        _nav->openFolderById(id, folders);
        QCOMPARE(_nav->pathIds(), path);
        // The guard against loops in numbers: a climb may collect one entry more than there are
        // folders, so five folders allow six.
        QVERIFY(path.size() <= folders.size() + 1);
        QCOMPARE(_nav->section(), VaultSection::records);
        QVERIFY(!_nav->searchMode());
        // Marks the saved path as dealt with, or the next load would put it in place of the folder
        // just opened.
        QVERIFY(_nav->pathRestored());
    }

    void requestsNotifyTwice()
    {
        app::VaultOpenRequests requests;
        QSignalSpy changed(&requests.pendingOpen, &app::RequestSlotSignals::changed);
        // Asking twice for the same id must be noticed twice. Taking the request empties the slot,
        // so the second one is a change again.
        VaultNav::requestOpen(requests, s("a"));
        QCOMPARE(requests.pendingOpen.take(), std::optional<QString>(s("a")));
        VaultNav::requestOpen(requests, s("a"));
        QCOMPARE(requests.pendingOpen.take(), std::optional<QString>(s("a")));
        // Two requests and two takes make four changes; more are allowed, since a request may also
        // clear the slot first.
        QVERIFY(changed.count() >= 4);
    }

    void savedPathRestores_data()
    {
        QTest::addColumn<QStringList>("saved");
        QTest::addColumn<QStringList>("deleted");
        QTest::addColumn<QStringList>("path");
        QTest::addColumn<QStringList>("resaved");
        QTest::newRow("all there") << QStringList{s("a"), s("b")} << QStringList() << QStringList{s("a"), s("b")}
                                   << QStringList{s("a"), s("b")};
        // Deleting a removes its whole tree, b included, so nothing of a/b is left.
        QTest::newRow("first deleted") << QStringList{s("a"), s("b")} << QStringList{s("a")} << QStringList()
                                       << QStringList();
        // The saved path is kept up to the first folder that is gone: from a/b/c with b deleted, a
        // remains, and c went with b's tree.
        QTest::newRow("middle deleted") << QStringList{s("a"), s("b"), s("c")} << QStringList{s("b")}
                                        << QStringList{s("a")} << QStringList{s("a")};
    }
    void savedPathRestores()
    {
        QFETCH(QStringList, saved);
        QFETCH(QStringList, deleted);
        QFETCH(QStringList, path);
        QFETCH(QStringList, resaved);
        put({}, {fold("a"), fold("b", s("a")), fold("c", s("b"))});
        for (const QString& id : deleted) {
            await(_store->deleteFolderTree(id));
        }
        // Written after the navigation object was made, so the path can't have been read in its
        // constructor; the first load has to restore it.
        _f->flags.setVaultPathIds(saved);
        tab();
        QCOMPARE(_nav->pathIds(), path);
        // The shortened path is also saved again, so folders that are gone aren't looked for at
        // the next start.
        QCOMPARE(_f->flags.vaultPathIds(), resaved);
        // Restored once: a later load changes nothing.
        _nav->goRoot();
        await(_state->load());
        QVERIFY(_nav->path().isEmpty());
    }

    void savedSectionAndEarlyNavigation()
    {
        put({rec("code", std::nullopt, "totp")});
        _f->flags.setVaultSectionKind(s("totp"));
        tab();
        QCOMPARE(_nav->section(), VaultSection::totp);
        QCOMPARE(_state->body(), VaultBody::rootPager);

        // A navigation before the first load wins over the saved path.
        _state.reset();
        _nav = std::make_unique<VaultNav>(_f->flags);
        put({}, {fold("a")});
        _f->flags.setVaultPathIds({s("a")});
        // Going somewhere before the first load counts as the user's choice, and the saved folder
        // a is then ignored.
        _nav->openKind(s("passkey"));
        tab();
        QCOMPARE(_nav->section(), VaultSection::passkey);
        QVERIFY(_nav->path().isEmpty());
    }

    void renamedAndDeletedFoldersFollowTheStore()
    {
        put({}, {fold("a"), fold("b", s("a"))});
        tab();
        _nav->openFolderById(s("b"), _state->folders());
        // The path keeps folders and not just ids, so a rename in the store has to reach the entry
        // already in the path.
        await(_store->upsertFolder(fold("b", s("a"), "renamed")));
        QTRY_COMPARE_WITH_TIMEOUT(_nav->folderName(), std::optional<QString>(s("renamed")), 5000);
        // The parent is deleted while its child is open, and both entries must leave the path,
        // since the child went with the tree.
        await(_store->deleteFolderTree(s("a")));
        QTRY_VERIFY_WITH_TIMEOUT(_nav->path().isEmpty(), 5000);
    }

    // -- Levels

    void scopes()
    {
        // Covers the ways an item gets to the root: no folder, a folder that doesn't exist, or a
        // parent that doesn't exist. "orphan" and "lost" would otherwise be out of reach.
        put({rec("top"), rec("orphan", s("gone")), rec("inside", s("f")), rec("code", std::nullopt, "totp"),
             rec("key", std::nullopt, "passkey")},
            {fold("f"), fold("lost", s("missing")), fold("sub", s("f"))});
        tab();
        QCOMPARE(idsOf(_state->scopedFolders()), (QStringList{s("f"), s("lost")}));
        // Codes and passkeys have sections of their own and don't show among the records, although
        // they too have no folder.
        QCOMPARE(idsOf(_state->scopedRecords()), (QStringList{s("top"), s("orphan")}));
        QCOMPARE(idsOf(_state->scopedRecords(VaultSection::totp)), QStringList{s("code")});
        QCOMPARE(idsOf(_state->scopedRecords(VaultSection::passkey)), QStringList{s("key")});
        QVERIFY(_state->scopedFolders(VaultSection::totp).isEmpty());
        // The count takes direct contents of both sorts: the record "inside" and the folder "sub"
        // make two.
        QCOMPARE(_state->folderItemCount(s("f")), 2);
        QVERIFY(!_state->folderHasContent(s("sub")));
        _nav->openFolder(_state->folders().at(0));
        QCOMPARE(idsOf(_state->scopedRecords()), QStringList{s("inside")});
        QCOMPARE(idsOf(_state->scopedFolders()), QStringList{s("sub")});
        // The level is empty but the vault isn't, and `hasItems` speaks for the vault as a whole.
        _nav->openFolder(fold("sub", s("f")));
        QCOMPARE(_state->body(), VaultBody::emptyFolder);
        QVERIFY(_nav->hasItems());
    }

    void emptyVault()
    {
        // No `put` first: with nothing stored, navigation and selection both have to report that
        // there is nothing to act on.
        tab();
        QVERIFY(_state->rootRecordsEmpty());
        QVERIFY(!_nav->hasItems());
        QVERIFY(!_state->wallpaperShown());
        QVERIFY(!_selection->hasItems());
        QVERIFY(_state->sectionEmpty(VaultSection::totp));
    }

    void twoLoadsOutOfOrder()
    {
        using Read = std::pair<QList<VaultRecord>, QList<VaultFolder>>;
        // Each load's read is kept open here, which lets the test choose the order in which they
        // are answered.
        std::vector<std::shared_ptr<QPromise<Read>>> reads;
        VaultScreenState::Services services{*_store, *_clipboard, *_nav, *_selection, _f->clock, *_timers};
        services.read = [&reads]() {
            auto promise = std::make_shared<QPromise<Read>>();
            promise->start();
            reads.push_back(promise);
            return promise->future();
        };
        // A state of its own instead of `tab()`, because `tab()` awaits its first load and these
        // reads don't finish by themselves.
        VaultScreenState state(services, *_port);
        const QFuture<void> older = state.load();
        const QFuture<void> newer = state.load();
        // The second load is answered first and sets the list.
        reads[1]->addResult(Read{{rec("kept")}, {}});
        reads[1]->finish();
        await(newer);
        // The first load's answer comes late and still has the deleted record. It must be dropped,
        // or that record would reappear in the list.
        reads[0]->addResult(Read{{rec("deleted"), rec("kept")}, {}});
        reads[0]->finish();
        // The overtaken load has to finish as well, or whoever waits for it would hang.
        await(older);
        QCOMPARE(idsOf(state.records()), QStringList{s("kept")});
    }

    // -- Selection

    void deleteFolderWithItsRecords()
    {
        put({rec("r1", s("f")), rec("r2", s("sub")), rec("loose")}, {fold("f"), fold("sub", s("f"))});
        tab();
        _state->enterSelection(s("f"));
        _nav->openFolder(fold("f")); // navigation ends the selection
        QVERIFY(!_state->selecting());
        _nav->goRoot();
        _state->enterSelection(s("f"));
        // Adds to the running selection instead of replacing it, which makes two: the folder f and
        // the record r1.
        _state->selectForMenu(std::nullopt, s("r1"));
        QCOMPARE(_selection->count(), 2);
        await(_state->deleteSelected());
        QCOMPARE(_port->asked.size(), 1);
        // r1 is selected and also lies in f, yet counts once; r2 lies deeper, in sub. That gives
        // the 2 records of the message.
        QVERIFY2(_port->asked[0].contains(s("selected folders and 2 records")), qPrintable(_port->asked[0]));
        QCOMPARE(idsOf(await(_store->records())), QStringList{s("loose")});
        QVERIFY(await(_store->folders()).isEmpty());
        QVERIFY(!_state->selecting());
        // The record itself went first, then the tree.
        QVERIFY(!_archive->tombstones.isEmpty());
        // The order matters where r1 is both selected and inside the tree: deleted first, it is no
        // longer there when the tree goes.
        QCOMPARE(_archive->tombstones.first().subject(), s("r1"));
    }

    void deleteTexts_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QStringList>("records");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one record") << QStringList() << QStringList{s("a")} << s("Delete record?");
        // The folder f holds the record c, so the message names 1 record although none was
        // selected.
        QTest::newRow("one folder") << QStringList{s("f")} << QStringList()
                                    << s("Delete folder? | The folder and 1 record");
        QTest::newRow("records") << QStringList() << QStringList{s("a"), s("b")}
                                 << s("Delete selected? | Selected records will");
    }
    void deleteTexts()
    {
        QFETCH(QStringList, folders);
        QFETCH(QStringList, records);
        QFETCH(QString, expected);
        put({rec("a"), rec("b"), rec("c", s("f"))}, {fold("f")});
        tab();
        for (const QString& id : folders) {
            _state->toggleFolder(id);
        }
        for (const QString& id : records) {
            _state->toggleRecord(id);
        }
        // The question is refused, so the text can be checked and the three records must still be
        // there afterwards.
        _port->deleteAnswer = false;
        await(_state->deleteSelected());
        // Taking the entry with `value(0)` gives an empty string when nothing was asked, so the
        // check fails with a message instead of an assertion inside the list.
        QVERIFY2(_port->asked.value(0).startsWith(expected), qPrintable(_port->asked.value(0)));
        QCOMPARE(await(_store->records()).size(), 3);
    }

    void selectAllAndToggles()
    {
        put({rec("a"), rec("b"), rec("code", std::nullopt, "totp")}, {fold("f")});
        tab();
        _state->selectAll();
        // Three are the records a and b and the folder f; the code belongs to another section and
        // isn't touched.
        QCOMPARE(_selection->count(), 3);
        QVERIFY(_selection->allSelected());
        // Clearing everything at once keeps selection mode open, unlike toggling off the last item
        // by hand, which ends it further down.
        _state->toggleSelectAll();
        QVERIFY(_state->selecting());
        QCOMPARE(_state->selectedCount(), 0);
        _state->toggleSelectAll();
        QCOMPARE(_state->selectedCount(), 3);
        // Toggling off the last one ends selection mode.
        _state->exitSelection();
        _state->enterSelection(std::nullopt, s("a"));
        _state->toggleRecord(s("a"));
        QVERIFY(!_state->selecting());

        _nav->setSection(VaultSection::totp);
        _state->selectAll();
        QCOMPARE(_state->selectedRecordIds(), QStringList{s("code")});
        QVERIFY(!_state->cutCopyOffered());
        // Cutting isn't offered in this section, and calling it anyway changes nothing: the
        // clipboard stays empty and the selection stays as it was.
        _state->bufferSelected(true);
        QVERIFY(!_clipboard->item());
        QVERIFY(_state->selecting());
    }

    void cutBufferDims()
    {
        put({rec("a"), rec("b")}, {fold("f")});
        tab();
        _state->enterSelection(s("f"), s("a"));
        // True means cut. The selection ends and both items become the clipboard's, which is what
        // the dimmed look is read from.
        _state->bufferSelected(true);
        QVERIFY(!_state->selecting());
        QVERIFY(_state->isCutRecord(s("a")));
        QVERIFY(_state->isCutFolder(s("f")));
        QVERIFY(!_state->isCutRecord(s("b")));
        // A copy replaces the cut, and a copied record isn't dimmed.
        _clipboard->copy(s("b"));
        QVERIFY(!_state->isCutRecord(s("b")));
        // A cut folder may not go into itself.
        _clipboard->cutFolder(s("f"));
        _nav->openFolder(fold("f"));
        QVERIFY(!_state->pasteOffered());
    }

    void renames_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("offered");
        QTest::addColumn<QString>("stored");
        // The question shows "photo" and keeps ".jpg" aside, so the answer "holiday" is stored as
        // "holiday.jpg". The file type survives even if the user types no extension.
        QTest::newRow("a file keeps its extension")
            << s("photo.jpg") << s("file") << s("photo | .jpg") << s("holiday.jpg");
        // The dot is the first character, so the whole title is offered for editing and the answer
        // replaces it completely.
        QTest::newRow("a leading dot is no extension") << s(".env") << s("text-note") << s(".env | -") << s("holiday");
    }
    void renames()
    {
        QFETCH(QString, title);
        QFETCH(QString, kind);
        QFETCH(QString, offered);
        QFETCH(QString, stored);
        app::VaultFieldMap fields;
        fields.insert(s("name"), title);
        VaultRecord record(VaultRecord::Init{.id = s("r"), .kind = kind, .title = title, .fields = fields});
        put({record});
        tab();
        _port->nameAnswer = s("holiday");
        await(_state->renameRecord(record));
        QCOMPARE(_port->names, QStringList{offered});
        const VaultRecord saved = await(_store->records()).first();
        QCOMPARE(saved.title(), stored);
        // A file record carries its name in a field besides the title, and the two must stay equal
        // after a rename.
        if (kind == s("file")) {
            QCOMPARE(saved.fields().value(s("name")), stored);
        }
    }

    void folderRenameWritesOnlyAChange()
    {
        put({}, {fold("f", std::nullopt, "Work")});
        tab();
        // The revision moves with a write, so an unchanged number shows that neither the same name
        // nor a cancelled question wrote anything.
        const std::int64_t before = _store->revision().value();
        _port->nameAnswer = s("Work");
        await(_state->renameFolderOf(_state->folders().first()));
        _port->nameAnswer = std::nullopt;
        await(_state->renameFolderOf(_state->folders().first()));
        QCOMPARE(_store->revision().value(), before);
        _port->nameAnswer = s("Home");
        await(_state->renameFolderOf(_state->folders().first()));
        QCOMPARE(await(_store->folders()).first().name(), s("Home"));
    }

    void filters_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("records");
        QTest::addColumn<int>("folders");
        // Blanks are trimmed to an empty query, which lets every record through but finds no
        // folder.
        QTest::newRow("spaces") << s("   ") << QStringList{s("Mail"), s("Bank")} << 0;
        // Trimmed and compared without regard to case, " MAI " matches inside both the title
        // "Mail" and the folder name "Mailboxes".
        QTest::newRow("a title") << s(" MAI ") << QStringList{s("Mail")} << 1;
        QTest::newRow("an open field") << s("alice") << QStringList{s("Mail")} << 0;
        // A secret field is left out of the search, since a match would tell an onlooker that the
        // typed text is in a password.
        QTest::newRow("only in the password") << s("hunter2") << QStringList() << 0;
    }
    void filters()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, records);
        QFETCH(int, folders);
        app::VaultFieldMap mail;
        mail.insert(s("login"), s("alice@example.org"));
        mail.insert(s("password"), s("hunter2"));
        const QList<VaultRecord> all{
            VaultRecord({.id = s("1"), .kind = s("login-password"), .title = s("Mail"), .fields = mail}),
            VaultRecord({.id = s("2"), .kind = s("card-details"), .title = s("Bank")})};
        QStringList titles;
        for (const VaultRecord& r : app::filterVaultRecords(all, query)) {
            titles << r.title();
        }
        QCOMPARE(titles, records);
        QCOMPARE(app::filterVaultFolders({fold("m", std::nullopt, "Mailboxes")}, query).size(), folders);
    }

    // -- The highlight of a record just added

    // The record arrives with a later reload: tested once a frame, highlighted, brought
    // into view after the next frame and let go 1.5 s after it lit.
    void flashWaitsForTheReloadThenLetsGo()
    {
        put({rec("a")});
        VaultScreenState& state = tab();
        state.flashRecord(s("new"));
        QVERIFY(!state.flashRecordId());
        // The record isn't in the list yet, so a single step waits for the next frame to look
        // again.
        QCOMPARE(_frames.size(), 1);
        await(_store->upsert(rec("new")));
        // Loaded explicitly, so that the list holds the record when the frame runs and the test
        // doesn't depend on the store's own notification.
        await(state.load());
        frame();
        QCOMPARE(state.flashRecordId(), std::optional<QString>(s("new")));
        QCOMPARE(state.flashGeneration(), 1);
        // Lighting and revealing are a frame apart: the row has to be laid out before it can be
        // brought into view.
        QVERIFY(_port->revealed.isEmpty());
        frame();
        QCOMPARE(_port->revealed, QStringList{s("new")});
        QVERIFY(_frames.isEmpty());
        // The edges of the 1.5 s: still lit after 1499 ms, gone with one more, 1500. Frames don't
        // move the fake time, so counting starts at zero here.
        _timers->advance(std::chrono::milliseconds(1499));
        QVERIFY(state.flashRecordId());
        _timers->advance(std::chrono::milliseconds(1));
        QVERIFY(!state.flashRecordId());
    }

    void flashNeedsTheRecordInTheLevel()
    {
        put({rec("inside", s("f"))}, {fold("f")});
        VaultScreenState& state = tab();
        state.flashRecord(s("inside")); // filed below the root shown
        QVERIFY(!state.flashRecordId());
        // The record is known but lies in another level, so waiting would be of no use and nothing
        // is scheduled.
        QVERIFY(_frames.isEmpty());
        state.flashRecord(s("never"));
        // The first look happens inside `flashRecord`, so the loop starts at 1. With the limit of
        // a hundred, 99 frames follow, and after the last one no step is waiting.
        for (int i = 1; i < app::kVaultFlashWaitFrames; ++i) {
            QCOMPARE(_frames.size(), 1);
            frame();
        }
        QVERIFY(_frames.isEmpty()); // a hundred tests, then it gives up
        QVERIFY(!state.flashRecordId());
    }

    // A row not laid out sends the lists to the top and tries once more; a newer
    // highlight silences the older one's steps and outlives its timer.
    void newerFlashWins()
    {
        put({rec("a"), rec("b")});
        VaultScreenState& state = tab();
        _port->revealAnswer = false;
        // Lit at 0 ms, with its step for bringing the row into view still waiting when the next
        // highlight comes.
        state.flashRecord(s("a"));
        _timers->advance(std::chrono::milliseconds(1000));
        state.flashRecord(s("b"));
        QCOMPARE(state.flashGeneration(), 2);
        // Both highlights have a step in this frame. The one for a sees a newer generation and
        // does nothing, so b alone is asked for.
        frame();
        QCOMPARE(_port->revealed, QStringList{s("b")});
        QCOMPARE(_port->scrolledToTop, 1);
        frame();
        QCOMPARE(_port->revealed, (QStringList{s("b"), s("b")}));
        QCOMPARE(_port->scrolledToTop, 2);
        // After the second failed try there is no third, so a row that can't be shown doesn't keep
        // frames running.
        QVERIFY(_frames.isEmpty());
        // The time is now 1500 ms, when the timer of a would run out. It must not put out b, which
        // was lit at 1000.
        _timers->advance(std::chrono::milliseconds(500));
        QCOMPARE(state.flashRecordId(), std::optional<QString>(s("b")));
        // At 2500 ms, b has had its own 1.5 s.
        _timers->advance(std::chrono::milliseconds(1000));
        QVERIFY(!state.flashRecordId());
    }

    // -- Drag and drop

    void dragCarriesTheSelection()
    {
        put({rec("a"), rec("b"), rec("c"), rec("d")}, {fold("f"), fold("child", s("f"))});
        tab();
        const VaultRecord fourth = _state->records().at(3);
        // Without a selection a drag carries just the item under the pointer.
        const auto single = _state->dragPayloadFor(std::nullopt, fourth);
        QCOMPARE(single.count(), 1);
        _state->enterSelection(std::nullopt, s("a"));
        _state->toggleRecord(s("b"));
        _state->toggleRecord(s("c"));
        // Found by its id, because the payload must start from an item known to lie outside the
        // selection of a, b and c.
        const VaultRecord d = *std::find_if(_state->records().begin(), _state->records().end(),
                                            [](const VaultRecord& r) { return r.id() == s("d"); });
        const auto payload = _state->dragPayloadFor(std::nullopt, d);
        QCOMPARE(payload.count(), 4); // the chip reads "+3"
        // Starting the drag takes the dragged item into the selection, so that what is marked and
        // what moves are the same.
        _state->dragStarted(payload);
        QVERIFY(_state->selectedRecordIds().contains(s("d")));
        QVERIFY(_state->inDrag(std::nullopt, s("a")));
        _state->dragEnded();
        QVERIFY(!_state->inDrag(std::nullopt, s("a")));

        const auto folder = _state->dragPayloadFor(fold("f"), std::nullopt);
        // A folder can go neither into itself nor into a folder below it, as that would cut the
        // branch off from the root. `drop` repeats this check, so a refused target moves nothing
        // even when called directly.
        QVERIFY(!_state->acceptsDrop(folder, s("f")));
        QVERIFY(!_state->acceptsDrop(folder, s("child")));
        QVERIFY(!await(_state->drop(folder, s("child"))));
        QVERIFY(await(_state->drop(payload, s("child"))));
        QVERIFY(!_state->selecting());
        // All four records have left the root shown here; this is polled because the list follows
        // the store with a reload.
        QTRY_COMPARE_WITH_TIMEOUT(_state->scopedRecords().size(), 0, 5000);
        // Search results don't stand for a place in the tree, so dragging is off there.
        _nav->openSearch();
        QVERIFY(!_state->draggable(false));
    }

    // -- Copies

    void secretCopies_data()
    {
        QTest::addColumn<bool>("secret");
        QTest::addColumn<bool>("otherCopy");
        QTest::addColumn<QString>("after");
        QTest::newRow("a secret goes after a minute") << true << false << QString();
        QTest::newRow("another copy meanwhile stays") << true << true << s("mine");
        QTest::newRow("an open value stays") << false << false << s("pw-123");
    }
    void secretCopies()
    {
        QFETCH(bool, secret);
        QFETCH(bool, otherCopy);
        QFETCH(QString, after);
        // Timers for this test alone, so the minute can pass without touching those of the state.
        qvtest::FakeTimerService timers(_f->clock);
        app::ClipboardScan scan;
        app::SecretClipboard clipboard(timers, scan);
        clipboard.copy(s("pw-123"), secret);
        QClipboard* system = QGuiApplication::clipboard();
        QCOMPARE(system->text(), s("pw-123"));
        // Secret copies carry a mark that tells clipboard managers not to keep them; an open value
        // goes without it.
        QCOMPARE(system->mimeData()->hasFormat(QString::fromLatin1(app::kPasswordManagerHint)), secret);
        if (otherCopy) {
            // Replaces the secret with foreign content. The clearing has to see that the clipboard
            // isn't its own any more and leave it alone.
            system->setText(s("mine"));
        }
        // One second before the minute nothing may have changed; the second step completes the 60.
        timers.advance(std::chrono::seconds(59));
        QCOMPARE(system->text(), otherCopy ? s("mine") : s("pw-123"));
        timers.advance(std::chrono::seconds(1));
        QCOMPARE(system->text(), after);
        // No clearing may be left waiting in any row: it is done, it was let go because of the
        // other copy, or it was not set up at all.
        QVERIFY(!clipboard.pending());
    }

    // -- Presenters and the grid

    void presenters()
    {
        const app::AppLocalizations& t = *_port->english;
        app::VaultFieldMap totp;
        // An account of blanks counts as none after trimming, in the same way as " Alice " below
        // loses its spaces.
        totp.insert(s("account"), s("  "));
        QCOMPARE(app::vaultRecordAccount(rec("t", std::nullopt, "totp", totp)), std::nullopt);
        app::VaultFieldMap passkey;
        passkey.insert(s("userDisplayName"), s(" Alice "));
        QCOMPARE(app::vaultRecordAccount(rec("p", std::nullopt, "passkey", passkey)),
                 std::optional<QString>(s("Alice")));
        // An update time of 0 means the time isn't known, so no label is given in place of a date
        // from 1970.
        QCOMPARE(app::vaultModifiedLabel(_f->clock, t, rec("old", std::nullopt, "text-note", {}, 0)), std::nullopt);
        QVERIFY(app::vaultRecordSubtitle(_f->clock, t, rec("t", std::nullopt, "totp", totp)).has_value());
        QCOMPARE(app::vaultFieldLabel(t, s("cvv")), s("CVV/CVC"));
        // A key or kind that the catalogue doesn't know is shown as it is stored, so fields from
        // elsewhere stay readable.
        QCOMPARE(app::vaultFieldLabel(t, s("unknown-key")), s("unknown-key"));
        QVERIFY(app::vaultKindTitle(t, s("text-note")) != app::vaultKindTitleOne(t, s("text-note")));
        QCOMPARE(app::vaultKindName(t, s("card-details")), t.vaultKindCardName());
        QCOMPARE(app::vaultKindTitle(t, s("weird")), s("weird"));
        app::VaultFieldMap login;
        login.insert(s("site"), s("example.org"));
        login.insert(s("password"), s("pw"));
        // Title first, then one labelled line per field. The password is written out in full, as
        // this text is what gets shared.
        QCOMPARE(app::vaultRecordText(t, QLocale::c(), rec("Mail", std::nullopt, "login-password", login)),
                 s("Mail\nWebsite: example.org\nPassword: pw"));
        QHash<QString, VaultFolder> byId{{s("a"), fold("a", std::nullopt, "Home")},
                                         {s("b"), fold("b", s("a"), "Bank")}};
        // Built by climbing from b to its parent a and then putting the root's name in front:
        // Vault, Home, Bank.
        QCOMPARE(app::vaultFolderPathLabel(t, byId, s("b")), s("Vault / Home / Bank"));
        QCOMPARE(app::vaultFolderPathLabel(t, byId, std::nullopt), s("Vault"));
    }

    void gridColumns_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        // Rows give the full width; the insets of both sides are taken off before the columns are
        // counted.
        QTest::newRow("700") << 700 << 3;
        QTest::newRow("328") << 328 << 1;
        QTest::newRow("1000") << 1000 << 3;
        // Even a width too small for a normal tile gives one column, so a layout can divide by the
        // result.
        QTest::newRow("100") << 100 << 1;
    }
    void gridColumns()
    {
        QFETCH(int, width);
        QFETCH(int, columns);
        QCOMPARE(app::vaultTileColumns(width - 2 * app::kVaultTileInsetH, app::kVaultTileMaxWidth), columns);
    }
};

// The moc source included below carries the meta-object code for the class, which Qt needs to find
// the slots by name.
QV_TEST_CLASS(VaultStateTest)
#include "vault_state_test.moc"
