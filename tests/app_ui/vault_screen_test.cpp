// The vault tab on the offscreen platform inside the real main shell: rows and
// tiles by name, dimmed cut items, the keys of the selection and the crumbs.
#include "app/entry/application_services.h"
#include "app/models/list_selection_controller.h"
#include "app/models/stored_time.h"
#include "app/models/tombstone.h"
#include "app/services/app_flags.h"
#include "app/services/identity_service.h"
#include "app/services/vault_clipboard.h"
#include "app/services/vault_notes.h"
#include "app/services/vault_store.h"
#include "app/services/passkey_channel.h"
#include "app/ui/main_shell.h"
#include "app/ui/passkey_provider.h"
#include "app/ui/shell_hooks.h"
#include "app/ui/vault/path_breadcrumbs.h"
#include "app/ui/vault/vault_buffer_fab.h"
#include "app/ui/vault/vault_level_list.h"
#include "app/ui/vault/vault_record_sheet.h"
#include "app/ui/vault/vault_screen.h"
#include "app/ui/vault/vault_search_screen.h"
#include "app/ui/vault/vault_tiles.h"
#include "app/ui/vault/vault_totp.h"
#include "tests/app_ui/screen_fixture.h"

#include "base/secret_bytes.h"
#include "engine/method_channel.h"
#include "mosswick/src/app_screen_bar.h"
#include "mosswick/src/desktop_popup_menu.h"
#include "mosswick/src/pills.h"
#include "mosswick/src/record_rows.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/sheet_menus.h"
#include "mosswick/src/totp_views.h"
#include "tests/support/application_fixture.h"
#include "tests/support/await_future.h"
#include "tests/support/test_main.h"

#include <QClipboard>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The title is the id, so a test finds the row of record "a" by the accessible name "a". Without a
// folder the record lies at the root.
app::VaultRecord record(const QString& id, std::optional<QString> folder = std::nullopt)
{
    return app::VaultRecord(app::VaultRecord::Init{
        .id = id,
        .kind = u"login-password"_s,
        .title = id,
        .folder = std::move(folder),
        .createdAt = app::localTimeFromMs(1000, "c"),
        .updatedAt = app::localTimeFromMs(2000, "u"),
    });
}

// Named by its id like the records, and at the root unless a parent is given.
app::VaultFolder folder(const QString& id, std::optional<QString> parent = std::nullopt)
{
    return app::VaultFolder(app::VaultFolder::Init{.id = id,
                                                   .name = id,
                                                   .parent = std::move(parent),
                                                   .createdAt = app::localTimeFromMs(1000, "c"),
                                                   .updatedAt = app::localTimeFromMs(1000, "u")});
}

// The real services and shell in a window of the given width, over a seeded vault.
struct VaultRig
{
    // `prepare` runs over the seeded services before the shell is made.
    explicit VaultRig(int width, const char16_t* language = u"en",
                      const std::function<void(app::ApplicationServices&)>& prepare = {})
        : window(width, language)
    {
        // As the application does for a right-to-left language.
        if (QStringView(language) == u"ar") {
            // Set before the shell is made, so its widgets are built in the right direction from
            // the start.
            window.widget->setLayoutDirection(Qt::RightToLeft);
        }
        (void)qvtest::await(f.s().identity().createIdentity(base::SecretBytes(QByteArrayView(
            "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about"))));
        f.s().flags().setDisplayName(u"Ada"_s);
        f.s().flags().setClipboardAutoDecrypt(false);
        // The tests count on this tree: folders "f" and "g" and records "a", "b" and "c" at the
        // root, folder "sub" and record "inside" in "f", and nothing in "g". The parent "f" is
        // stored before what lies in it.
        qvtest::await(f.s().vault().upsertFolder(folder(u"f"_s)));
        qvtest::await(f.s().vault().upsertFolder(folder(u"g"_s)));
        qvtest::await(f.s().vault().upsertFolder(folder(u"sub"_s, u"f"_s)));
        for (const char16_t* id : {u"a", u"b", u"c"}) {
            qvtest::await(f.s().vault().upsert(record(QString::fromUtf16(id))));
        }
        qvtest::await(f.s().vault().upsert(record(u"inside"_s, u"f"_s)));
        if (prepare) {
            prepare(f.s());
        }
        // Made last, so its first build meets the seeded vault and the saved flags. It has no
        // parent here; adding it to the layout below gives it one.
        shell = new app::MainShell(f.s().mainShellServices(), f.s().shellHooks());
        window.layout()->addWidget(shell);
    }
    // The shell is built on the services of the fixture, so it goes before the members are
    // destroyed. Deleting a child takes it out of its parent, so the window does not delete it
    // again.
    ~VaultRig() { delete shell; }

    // Null when the shell's vault page is not a VaultScreen, which is why several waits test this
    // pointer before using it.
    app::VaultScreen* screen() { return qobject_cast<app::VaultScreen*>(shell->page(app::ShellTab::vault)); }
    // Visible widgets of one type and object name under the shell. Hidden ones, such as those on a
    // pager page that is not showing, are left out. The list follows the tree of children, not the
    // place on screen.
    template <typename T> QList<T*> named(const QString& name)
    {
        QList<T*> found;
        for (T* w : shell->findChildren<T*>(name)) {
            if (w->isVisible()) {
                found << w;
            }
        }
        return found;
    }
    // Matches rows and tiles alike, as both carry these object names, and skips other widgets that
    // happen to share the accessible name, such as a label. Null when there is none. A change can
    // rebuild the list, so call it again instead of keeping the pointer.
    QWidget* item(const QString& accessibleName)
    {
        for (QWidget* w : shell->findChildren<QWidget*>()) {
            if (w->isVisible() && w->accessibleName() == accessibleName &&
                (w->objectName() == u"vaultRecordRow"_s || w->objectName() == u"vaultFolderRow"_s)) {
                return w;
            }
        }
        return nullptr;
    }
    // The level's rows and tiles that stand as widgets now.
    int madeRows()
    {
        // isVisible() is also true for a row that is scrolled out of sight, so this counts what
        // has been made and not just what can be seen.
        int n = 0;
        for (QWidget* w : shell->findChildren<QWidget*>()) {
            if (w->isVisible() && (w->objectName() == u"vaultRecordRow"_s || w->objectName() == u"vaultFolderRow"_s)) {
                ++n;
            }
        }
        return n;
    }
    // Compares focus by name, which still works after a rebuild has put another widget in the
    // row's place. Empty when nothing has the focus.
    QString focusedName() const
    {
        return QApplication::focusWidget() ? QApplication::focusWidget()->accessibleName() : QString();
    }
    // Keys go to the focused widget, as they would from a keyboard, and to the shell when there is
    // none. A test that has just changed the level should therefore set the focus first.
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : shell;
        QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
    }

    // Declared first, so the services are made before the window and outlive it.
    qvtest::ApplicationFixture f{true, false};
    qvtest::ScreenWindow window;
    app::MainShell* shell = nullptr;
};

// Searches the whole application and not just the shell, so a menu is found wherever it was put.
// Also null when the first visible widget of that name is of another type.
mosswick::AppBottomSheetMenu* visibleMenu(const QString& name)
{
    for (QWidget* w : QApplication::allWidgets()) {
        if (w->objectName() == name && w->isVisible()) {
            return qobject_cast<mosswick::AppBottomSheetMenu*>(w);
        }
    }
    return nullptr;
}

// The same search for a widget of whatever type, used for sheets, cards and buttons that may stand
// outside the shell's tree.
QWidget* visibleWidget(const QString& name)
{
    for (QWidget* w : QApplication::allWidgets()) {
        if (w->isVisible() && w->objectName() == name) {
            return w;
        }
    }
    return nullptr;
}

} // namespace

class VaultScreenTest final : public QObject
{
    Q_OBJECT

private slots:
    void rowsNarrowTilesWide()
    {
        {
            // Each width has a rig of its own in its own block, so the first shell and its
            // services are gone before the second set is made.
            VaultRig rig(400);
            // Three records and two folders: "inside" and "sub" lie in "f" and do not belong to
            // the root level.
            QTRY_COMPARE_WITH_TIMEOUT(rig.named<mosswick::RecordListItem>(u"vaultRecordRow"_s).size(), 3, 5000);
            QCOMPARE(rig.named<mosswick::RecordListItem>(u"vaultFolderRow"_s).size(), 2);
            // Rows and tiles share their object names, so the widget type is what tells the two
            // forms apart.
            QVERIFY(rig.named<app::VaultGridTile>(u"vaultRecordRow"_s).isEmpty());
            // The folder with content shows its count.
            QVERIFY(rig.item(u"f"_s)->findChild<QWidget*>(u"vaultFolderCount"_s));
        }
        {
            VaultRig rig(1200);
            QTRY_COMPARE_WITH_TIMEOUT(rig.named<app::VaultGridTile>(u"vaultRecordRow"_s).size(), 3, 5000);
            QCOMPARE(rig.named<app::VaultGridTile>(u"vaultFolderRow"_s).size(), 2);
            QTRY_VERIFY_WITH_TIMEOUT(!rig.named<QWidget>(u"vaultWallpaper"_s).isEmpty(), 5000);
        }
    }

    void cutItemsAreDimmed()
    {
        VaultRig rig(400);
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"a"_s), 5000);
        // Folder ids come first and record ids second, here and in copyItems().
        rig.f.s().vaultClipboard().cutItems({u"f"_s}, {u"a"_s});
        // The row is looked up twice within one poll because dimming may rebuild it; a pointer
        // taken before the cut could be stale.
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"a"_s) && rig.item(u"a"_s)->property("vaultDimmed").toBool(), 5000);
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(rig.item(u"a"_s)->graphicsEffect());
        QVERIFY(effect);
        // The property marks the state and the effect makes it visible, so both are checked. "b"
        // was not cut and must keep the property off.
        QCOMPARE(effect->opacity(), 0.4);
        QVERIFY(rig.item(u"f"_s)->property("vaultDimmed").toBool());
        QVERIFY(!rig.item(u"b"_s)->property("vaultDimmed").toBool());
    }

    void escapeLeavesTheSelectionThenGoesUp()
    {
        VaultRig rig(400);
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"f"_s), 5000);
        rig.item(u"f"_s)->setFocus();
        QTest::keyClick(rig.item(u"f"_s), Qt::Key_Return); // Enter taps
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"inside"_s), 5000);
        app::VaultScreen* screen = rig.screen();
        QCOMPARE(screen->nav().pathIds(), QStringList{u"f"_s});
        rig.key(Qt::Key_A, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(screen->state().selecting(), 5000);
        // Select all covers the open level: the folder "sub" and the record "inside" make 2.
        QCOMPARE(screen->state().selectedCount(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.named<QWidget>(u"vaultSelectionBar"_s).isEmpty(), 5000);
        rig.key(Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!screen->state().selecting(), 5000);
        // The first Escape ends the selection and must leave the path alone; the second, with
        // nothing selected, goes up to the root.
        QCOMPARE(screen->nav().pathIds(), QStringList{u"f"_s});
        rig.key(Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(screen->nav().path().isEmpty(), 5000);
    }

    void cutThenPasteElsewhereMoves()
    {
        VaultRig rig(400);
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"a"_s), 5000);
        app::VaultScreen* screen = rig.screen();
        // The first argument is for a folder and the second for a record, so this starts with
        // record "a" alone; the next call adds "b".
        screen->state().enterSelection(std::nullopt, u"a"_s);
        screen->state().toggleRecord(u"b"_s);
        rig.key(Qt::Key_X, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(rig.f.s().vaultClipboard().item().has_value(), 5000);
        // Cutting ends the selection at once; the items are now held by the clipboard.
        QVERIFY(!screen->state().selecting());
        screen->nav().openFolderById(u"g"_s, screen->state().folders());
        // "g" has nothing in it, so its empty notice shows that the level has changed before
        // anything is pasted.
        QTRY_VERIFY_WITH_TIMEOUT(rig.named<QWidget>(u"vaultFolderEmpty"_s).size() == 1, 5000);
        // The row that had the focus may have gone with the old level, so the shell takes it and
        // Ctrl+V has a sure target.
        rig.shell->setFocus();
        rig.key(Qt::Key_V, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"a"_s) && rig.item(u"b"_s), 5000);
        // The view alone could not tell a move from a copy. In the store the same ids must now
        // name "g" as their folder.
        const QList<app::VaultRecord> records = qvtest::await(rig.f.s().vault().records());
        for (const app::VaultRecord& r : records) {
            if (r.id() == u"a"_s || r.id() == u"b"_s) {
                QCOMPARE(r.folder(), std::optional<QString>(u"g"_s));
            }
        }

        // Delete asks, then deletes the selection.
        screen->state().enterSelection(std::nullopt, u"a"_s);
        rig.shell->setFocus();
        rig.key(Qt::Key_Delete);
        mosswick::KitButton* yes = nullptr;
        // The button is looked up by its label on each poll, because the question appears some
        // time after the key.
        QTRY_VERIFY_WITH_TIMEOUT(
            (yes = qvtest::visibleButton(rig.window.widget.get(), rig.window.texts()->yesLabel())) != nullptr, 5000);
        yes->body()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.item(u"a"_s), 5000);
        // "b" was pasted into the same folder but not selected, so it must survive the deletion.
        QVERIFY(rig.item(u"b"_s));
        QVERIFY(!screen->state().selecting());
    }

    // Ten thousand records at the root: a screenful of rows, the arrows walk them
    // all, and a jump to the last one brings it into view with its highlight.
    void aLongLevelMakesOnlyTheRowsInView_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("rows") << 400;
        QTest::newRow("tiles") << 1200;
    }
    // Runs over both forms, since rows and tiles each have to build their widgets on demand. The
    // limits below are loose on purpose: they tell a screenful from thousands and do not fix an
    // exact number.
    void aLongLevelMakesOnlyTheRowsInView()
    {
        QFETCH(int, width);
        // Seeded before the shell exists, so the very first build already has to cope with the
        // full level.
        VaultRig rig(width, u"en", [](app::ApplicationServices& s) {
            QList<app::VaultRecord> many;
            for (int i = 0; i < 10'000; ++i) {
                app::VaultRecord r = record(u"n"_s + QString::number(i));
                // The division is a whole-number one, so ten records share each time: n0 to n9 get
                // 5000 ms, n9000 gets 4100 and n9999 gets 4001. All are later than the 2000 ms of
                // the seeded records.
                many << app::VaultRecord(app::VaultRecord::Init{.id = r.id(),
                                                                .kind = r.kind(),
                                                                .title = r.title(),
                                                                .createdAt = r.createdAt(),
                                                                .updatedAt = app::localTimeFromMs(5000 - i / 10, "u")});
            }
            (void)qvtest::await(s.vault().importMerge(many, std::nullopt, app::TombstoneSet()));
        });
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"f"_s), 10000);
        app::VaultLevelList* list = rig.screen()->currentList();
        QVERIFY(list);
        // The list counts 10,005 entries: two folders, the three seeded records and the new ones.
        // The contents of "f" are not among them.
        QCOMPARE(list->count(), 2 + 3 + 10'000);
        // Fewer than 120 widgets may stand for those entries; on failure the actual number is
        // printed.
        QVERIFY2(rig.madeRows() < 120, qPrintable(QString::number(rig.madeRows())));

        // The next item is below in rows, beside in tiles.
        const Qt::Key next = list->form() == app::VaultLevelList::Form::rows ? Qt::Key_Down : Qt::Key_Right;
        rig.item(u"f"_s)->setFocus();
        rig.key(next);
        QCOMPARE(rig.focusedName(), u"g"_s);
        rig.key(Qt::Key_End);
        // Indices start at 0, so the last of 10,005 entries is 10,004.
        QCOMPARE(list->currentIndex(), std::optional<int>(list->count() - 1));
        // An entry may have no widget while it is out of view, so End has to make the last one,
        // scroll to it and give it the focus.
        QVERIFY(list->madeItem(list->count() - 1) && list->madeItem(list->count() - 1)->hasFocus());
        QVERIFY(list->verticalScrollBar()->value() > 0);
        // Counted again after the jump, since rows made at the top must not pile up with those
        // made at the end.
        QVERIFY2(rig.madeRows() < 120, qPrintable(QString::number(rig.madeRows())));
        rig.key(Qt::Key_Home);
        QCOMPARE(rig.focusedName(), u"f"_s);
        QCOMPARE(list->verticalScrollBar()->value(), 0);

        // Rebuilding on a change keeps the focused row.
        rig.key(next);
        rig.f.s().vaultClipboard().cutItems({u"g"_s}, {});
        // The dimmed mark shows that the change has reached the list; checking the focus earlier
        // could pass before any rebuild.
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"g"_s) && rig.item(u"g"_s)->property("vaultDimmed").toBool(), 5000);
        QCOMPARE(rig.focusedName(), u"g"_s);

        // This row is far outside the rows made so far, so the list has to find it by its id,
        // scroll there and make it.
        rig.screen()->state().flashRecord(u"n9000"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.named<QWidget>(u"vaultFlash"_s).isEmpty(), 5000);
        // The row's rectangle is moved into viewport coordinates and must lie in it completely; a
        // row that is partly cut off does not count. False while the row has not been made.
        auto inView = [&rig, list]() {
            QWidget* row = rig.item(u"n9000"_s);
            return row && list->viewport()->rect().contains(QRect(row->mapTo(list->viewport(), QPoint()), row->size()));
        };
        QTRY_VERIFY_WITH_TIMEOUT(inView(), 5000);
        QVERIFY(rig.madeRows() < 120);
    }

    // The root pages every section at once; the chips only turn the page.
    void rootPagerPagesTheSections()
    {
        // The section is stored before the shell is built, so the screen has to open on it rather
        // than switch to it later.
        VaultRig rig(400, u"en", [](app::ApplicationServices& s) { s.flags().setVaultSectionKind(u"passkey"_s); });
        QTRY_VERIFY_WITH_TIMEOUT(rig.screen() && rig.screen()->rootPager(), 5000);
        QStackedWidget* pager = rig.screen()->rootPager();
        QCOMPARE(pager->objectName(), u"rootPager"_s);
        // One page for each section; the passkeys are at index 2 and the records at index 0.
        QCOMPARE(pager->count(), 3);
        QCOMPARE(pager->currentIndex(), 2); // the saved section opens on its page
        QTRY_VERIFY_WITH_TIMEOUT(!rig.named<QWidget>(u"vaultSectionEmpty"_s).isEmpty(), 5000);
        // The records page is built behind it.
        QVERIFY(pager->widget(0)->findChild<app::VaultLevelList*>());
        rig.screen()->nav().setSection(app::VaultSection::records);
        QTRY_COMPARE_WITH_TIMEOUT(pager->currentIndex(), 0, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"a"_s), 5000);
        // The same pager object stays in place when the section changes; just its current page
        // moves.
        QCOMPARE(rig.screen()->rootPager(), pager);
        rig.screen()->nav().openFolder(rig.screen()->state().folders().first());
        // Inside a folder there is no pager: the pointer turns null, so it must be asked for again
        // after each change of level.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.screen()->rootPager(), 5000);
    }

    // The passkey section follows the provider: empty, the guide with its action;
    // with passkeys, the row that turns the provider on heads them until it is on.
    void thePasskeySectionFollowsTheProvider()
    {
        VaultRig rig(400, u"en", [](app::ApplicationServices& s) {
            s.flags().setVaultSectionKind(u"passkey"_s);
            s.flags().setPasskeyProviderOfferAsked();
        });
        // The handler below reads this by reference, so changing it later changes the answer to
        // the next question.
        bool isDefault = false;
        // The test plays the other end of the passkey channel, from the host side of the fixture's
        // bus, and decides what the app learns about the provider.
        engine::MethodChannel program(rig.f.bus.host(), app::kPasskeyChannelName.toString());
        program.setMethodCallHandler([&isDefault](const engine::MethodCall& call, engine::MethodResult result) {
            // This call is answered with a number, the others with a bool: supported is true, the
            // default provider follows the variable above, and a method not named here gets false.
            if (call.method == "setIndex"_L1) {
                result.success(std::int64_t{0});
                return;
            }
            result.success(call.method == "isProviderSupported"_L1 || (call.method == "isDefaultProvider"_L1 && isDefault));
        });
        const auto texts = rig.window.texts();
        // The guide's button appears once the answers are in: the provider is supported but not
        // the default.
        QTRY_VERIFY_WITH_TIMEOUT(qvtest::visibleButton(rig.shell, texts->vaultPasskeySetDefault()), 5000);
        QVERIFY(!rig.named<QWidget>(u"vaultSectionEmpty"_s).isEmpty());
        QVERIFY(qvtest::showsText(rig.shell, texts->vaultNoPasskeys()));
        // The add button of the section shows the guide.
        rig.screen()->addEntry();
        QTRY_VERIFY_WITH_TIMEOUT(visibleWidget(u"passkeyGuideSheet"_s), 5000);
        // Closed and waited for before going on, so the sheet does not stand over the section
        // during the next steps.
        mosswick::closeSheet(visibleWidget(u"passkeyGuideSheet"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!visibleWidget(u"passkeyGuideSheet"_s), 5000);

        app::VaultRecord passkey(app::VaultRecord::Init{.id = u"pk"_s,
                                                        .kind = u"passkey"_s,
                                                        .title = u"example.com"_s,
                                                        .createdAt = app::localTimeFromMs(1000, "c"),
                                                        .updatedAt = app::localTimeFromMs(2000, "u")});
        qvtest::await(rig.f.s().vault().upsert(passkey));
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"example.com"_s), 5000);
        // One passkey is enough to replace the empty guide with a list, and the offer moves into a
        // row at its head.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.named<QWidget>(u"passkeyProviderOff"_s).isEmpty(), 5000);
        QVERIFY(rig.named<QWidget>(u"vaultSectionEmpty"_s).isEmpty());
        // It heads the list and scrolls with it; the passkeys stand below it.
        QWidget* row = rig.named<QWidget>(u"passkeyProviderOff"_s).front();
        app::VaultLevelList* list = rig.screen()->currentList();
        QVERIFY(list && list->widget()->isAncestorOf(row));
        // Measured within the list's content widget, so the position is the same however far the
        // list has been scrolled.
        const auto topOf = [list](const QWidget* w) { return w->mapTo(list->widget(), QPoint()).y(); };
        // The passkey must begin at or below the lower edge of the head row, so the two do not
        // overlap.
        QTRY_VERIFY_WITH_TIMEOUT(topOf(rig.item(u"example.com"_s)) >= topOf(row) + row->height(), 5000);

        isDefault = true;
        // Changing the variable tells the app nothing. This signal stands for the user coming back
        // from the system settings, and after it the section has to learn the new answer.
        emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        QTRY_VERIFY_WITH_TIMEOUT(rig.named<QWidget>(u"passkeyProviderOff"_s).isEmpty(), 5000);
        // The passkeys move up into its place.
        QTRY_COMPARE_WITH_TIMEOUT(topOf(rig.item(u"example.com"_s)), app::kVaultListTopInset, 5000);
    }

    // A right click on a record opens its actions; Select starts the selection with it.
    void recordMenuActsOnTheRecord()
    {
        VaultRig rig(500);
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"b"_s), 5000);
        // Sent with the row's centre as its position, relative to the row itself.
        QTest::mouseClick(rig.item(u"b"_s), Qt::RightButton, {}, rig.item(u"b"_s)->rect().center());
        mosswick::AppBottomSheetMenu* menu = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((menu = visibleMenu(u"vaultRecordMenu"_s)) != nullptr, 5000);
        QStringList labels;
        for (auto* item : menu->findChildren<mosswick::AppBottomSheetMenuItem*>()) {
            labels << item->label();
        }
        // No password to copy and no open callback: [edit], [share], [cut, copy, select], [delete].
        QCOMPARE(labels, (QStringList{u"Edit"_s, u"Share"_s, u"Cut"_s, u"Copy"_s, u"Select"_s, u"Delete"_s}));
        menu->findChild<mosswick::AppBottomSheetMenuItem*>(u"Select"_s)->row()->click();
        QTRY_VERIFY_WITH_TIMEOUT(rig.screen()->state().selecting(), 5000);
        // The selection starts with the record that was clicked, although nothing was selected
        // before the menu opened.
        QCOMPARE(rig.screen()->state().selectedRecordIds(), QStringList{u"b"_s});
    }

    // On a narrow window Ctrl+F searches in the tab itself: the bar's field filters the records.
    void narrowSearchFiltersInTheTab()
    {
        VaultRig rig(400);
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"b"_s), 5000);
        // Calls the shell's hook directly, without a key event, so the case covers the search and
        // not the shortcut that leads to it.
        rig.f.s().shellHooks().vault.openSearch(rig.screen());
        QTRY_VERIFY_WITH_TIMEOUT(!rig.named<QWidget>(u"vaultSearchField"_s).isEmpty(), 5000);
        auto* field = rig.named<QWidget>(u"vaultSearchField"_s).constFirst()->findChild<QLineEdit*>();
        QVERIFY(field);
        // "inside" lies in the folder "f" while the root is open, so a match shows that the search
        // reaches below the current level.
        field->setText(u"insi"_s);
        const auto found = [&rig]() {
            QStringList out;
            for (QWidget* row : rig.named<QWidget>(u"vaultSearchRecordRow"_s)) {
                out << row->accessibleName();
            }
            return out;
        };
        QTRY_COMPARE_WITH_TIMEOUT(found(), QStringList{u"inside"_s}, 5000);
    }

    // The one-time codes tick every second, the most recently used first; a tap copies the code of that moment.
    void totpSectionTicksAndCopies()
    {
        // Used twice: to seed the vault and to work out the expected code without reading it from
        // the screen. Both records have the same secret and therefore the same code at a given
        // moment.
        const auto totp = [](const QString& id, const QString& title) {
            return app::VaultRecord(app::VaultRecord::Init{
                .id = id,
                .kind = u"totp"_s,
                .title = title,
                .fields = {{u"secret"_s, u"JBFHX9CSUMMI2IFV"_s}},
                .createdAt = app::localTimeFromMs(1000, "c"),
                .updatedAt = app::localTimeFromMs(2000, "u"),
            });
        };
        VaultRig rig(500, u"en", [&](app::ApplicationServices& s) {
            s.flags().setVaultSectionKind(u"totp"_s);
            qvtest::await(s.vault().upsert(totp(u"t1"_s, u"beta"_s)));
            qvtest::await(s.vault().upsert(totp(u"t2"_s, u"Alpha"_s)));
        });
        const auto pills = [&rig]() { return rig.named<mosswick::TotpCodePill>(u"vaultTotpPill"_s); };
        // Reads the rows in the order of the shell's children, which is taken here as the order of
        // the list.
        const auto titles = [&rig]() {
            QStringList out;
            for (QWidget* row : rig.named<QWidget>(u"vaultRecordRow"_s)) {
                out << row->accessibleName();
            }
            return out;
        };
        QTRY_COMPARE_WITH_TIMEOUT(pills().size(), 2, 5000);
        // Neither code has been used yet. "beta" was stored first, so "Alpha" in front shows that
        // the order is not that of storing.
        QCOMPARE(titles(), (QStringList{u"Alpha"_s, u"beta"_s}));
        // The first pill belongs to "Alpha", yet the code is worked out from "beta"; this holds
        // because the two share a secret.
        const std::optional<QString> now = app::vaultTotpCodeAt(totp(u"t1"_s, u"beta"_s), rig.f.clock.now());
        QCOMPARE(pills().first()->code(), now);
        const int left = pills().first()->secondsLeft();
        // The fixture's timers are moved by hand, so no real second passes and the countdown can
        // be predicted.
        rig.f.timers.advance(std::chrono::seconds(1));
        // A countdown of 17 goes on to 16, and 1 wraps to 30 because a new code begins.
        QTRY_COMPARE_WITH_TIMEOUT(pills().first()->secondsLeft(), left == 1 ? 30 : left - 1, 5000);

        rig.f.timers.advance(std::chrono::seconds(30)); // a new code
        // The last pill is that of "beta", by the order checked above. A QPointer, because the tap
        // reorders the list and may destroy the pill.
        QPointer<mosswick::TotpCodePill> beta = pills().last();
        beta->click();
        // Time stands still between the click and this line, so both work from the same moment.
        const QString copied = app::vaultTotpCodeAt(totp(u"t1"_s, u"beta"_s), rig.f.clock.now()).value();
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), copied, 5000);
        // Copying counts as use, so "beta" moves ahead of "Alpha" although its title sorts later.
        QTRY_COMPARE_WITH_TIMEOUT(titles(), (QStringList{u"beta"_s, u"Alpha"_s}), 5000);
    }

    void crumbsPointBackwardsInArabic()
    {
        VaultRig rig(1200, u"ar"); // the crumbs stand in the bar of wide windows
        QTRY_VERIFY_WITH_TIMEOUT(rig.screen() && rig.screen()->state().loaded(), 5000);
        // "sub" lies in "f", so the path is two folders long and gives three crumbs with the root.
        rig.screen()->nav().openFolderById(u"sub"_s, rig.screen()->state().folders());
        QTRY_COMPARE_WITH_TIMEOUT(rig.named<app::PathBreadcrumbs>(u"vaultBreadcrumbs"_s).size(), 1, 5000);
        app::PathBreadcrumbs* crumbs = rig.named<app::PathBreadcrumbs>(u"vaultBreadcrumbs"_s).first();
        QCOMPARE(crumbs->labels().size(), 3);
        // The separator has to be the angle that points left, with a space on each side, since the
        // path runs from right to left.
        QVERIFY2(crumbs->text().contains(u" \u2039 "_s), qPrintable(crumbs->text()));
        // Crumb 0 is the root and crumb 1 is "f", so this goes up one level and leaves "f" as the
        // whole path.
        crumbs->activate(1);
        QCOMPARE(rig.screen()->nav().pathIds(), QStringList{u"f"_s});
    }

    // What was copied waits in a button before the add button: its pill names the
    // items; inside a cut folder it cannot paste; its close part empties the buffer.
    void bufferButtonNamesItsItems()
    {
        VaultRig rig(400);
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"a"_s), 5000);
        // Empty unless exactly one button is showing, so a doubled button makes the waits below
        // fail just as a missing one does.
        const auto pill = [&rig]() -> QString {
            const QList<app::VaultBufferFab*> fabs = rig.named<app::VaultBufferFab>(u"vaultBufferButton"_s);
            if (fabs.size() != 1) {
                return {};
            }
            auto* p = fabs.first()->findChild<mosswick::SelectedPill*>(u"vaultBufferFabPill"_s);
            return p ? p->label() : QString();
        };
        rig.f.s().vaultClipboard().copyItems({u"f"_s, u"g"_s}, {u"a"_s});
        // Several items are counted by type, folders first. A single one is called by its own
        // name, as with "f" in the next step.
        QTRY_COMPARE_WITH_TIMEOUT(pill(), u"2 folders, 1 record"_s, 5000);
        QVERIFY(rig.named<app::VaultBufferFab>(u"vaultBufferButton"_s).first()->tapZone()->isEnabled());

        rig.f.s().vaultClipboard().cutFolder(u"f"_s);
        QTRY_COMPARE_WITH_TIMEOUT(pill(), u"f"_s, 5000);
        rig.screen()->nav().openFolderById(u"sub"_s, rig.screen()->state().folders());
        // "sub" is inside the cut "f", and moving a folder into its own contents would cut the
        // branch off from the root. The button stays in sight with its tap part disabled.
        QTRY_VERIFY_WITH_TIMEOUT(
            rig.named<app::VaultBufferFab>(u"vaultBufferButton"_s).size() == 1 &&
                !rig.named<app::VaultBufferFab>(u"vaultBufferButton"_s).first()->tapZone()->isEnabled(),
            5000);
        rig.screen()->nav().goRoot();
        QTRY_VERIFY_WITH_TIMEOUT(
            rig.named<app::VaultBufferFab>(u"vaultBufferButton"_s).size() == 1 &&
                rig.named<app::VaultBufferFab>(u"vaultBufferButton"_s).first()->tapZone()->isEnabled(),
            5000);
        // Never in the one-time-code section.
        rig.screen()->nav().setSection(app::VaultSection::totp);
        // The button hides in this section but the buffer is kept: back among the records it
        // returns without a new copy.
        QTRY_VERIFY_WITH_TIMEOUT(rig.named<app::VaultBufferFab>(u"vaultBufferButton"_s).isEmpty(), 5000);
        rig.screen()->nav().setSection(app::VaultSection::records);
        QTRY_COMPARE_WITH_TIMEOUT(rig.named<app::VaultBufferFab>(u"vaultBufferButton"_s).size(), 1, 5000);
        static_cast<QAbstractButton*>(rig.named<app::VaultBufferFab>(u"vaultBufferButton"_s).first()->clearZone())
            ->click();
        QTRY_VERIFY_WITH_TIMEOUT(rig.named<app::VaultBufferFab>(u"vaultBufferButton"_s).isEmpty(), 5000);
        // The close part has to empty the clipboard service too, not just take the button away.
        QVERIFY(!rig.f.s().vaultClipboard().item());
    }

    // Items that came in wait in a "Save here" button; a tap saves them into the open
    // folder and a single note's card opens.
    void incomingButtonSavesHere()
    {
        VaultRig rig(400);
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"f"_s), 5000);
        // Opened first, because the save goes into whatever folder is open at the moment of the
        // tap.
        rig.screen()->nav().openFolderById(u"f"_s, rig.screen()->state().folders());
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"inside"_s), 5000);
        app::VaultIncomingItem note;
        note.kind = app::VaultIncomingItem::Kind::note;
        note.label = u"From Bob"_s;
        note.text = u"the door code is 4711"_s;
        // The list is handed to the service and not to the screen, which has to notice it and show
        // the button by itself.
        rig.f.s().vaultIncoming().set({note});
        QTRY_COMPARE_WITH_TIMEOUT(rig.named<app::VaultBufferFab>(u"vaultIncomingButton"_s).size(), 1, 5000);
        app::VaultBufferFab* fab = rig.named<app::VaultBufferFab>(u"vaultIncomingButton"_s).first();
        QCOMPARE(fab->tapZone()->toolTip(), u"Save here"_s);
        QCOMPARE(fab->findChild<mosswick::SelectedPill*>()->label(), u"From Bob"_s);
        static_cast<QAbstractButton*>(fab->tapZone())->click();
        // Once saved, the waiting items are cleared, so a second tap cannot store the note twice.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.f.s().vaultIncoming().items(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"From Bob"_s), 5000);
        const QList<app::VaultRecord> records = qvtest::await(rig.f.s().vault().records());
        // The new id is not known here, so the record is found by its title, which was taken from
        // the item's label.
        const auto saved = std::find_if(records.begin(), records.end(),
                                        [](const app::VaultRecord& r) { return r.title() == u"From Bob"_s; });
        QVERIFY(saved != records.end());
        QCOMPARE(saved->folder(), std::optional(u"f"_s));
        QCOMPARE(saved->kind(), u"text-note"_s);
        QTRY_VERIFY_WITH_TIMEOUT(visibleWidget(u"vaultRecordCard"_s), 5000);
        QVERIFY(rig.named<app::VaultBufferFab>(u"vaultIncomingButton"_s).isEmpty());
    }

    // The picker's star makes a record its kind's default; its add button picks the
    // record the editor saves.
    void pickerStarsAndAdds()
    {
        VaultRig rig(1200);
        QTRY_VERIFY_WITH_TIMEOUT(rig.screen() && rig.screen()->state().loaded(), 5000);
        app::ApplicationServices& s = rig.f.s();
        // As the root installs them on its window.
        new app::VaultEditorServices(rig.window.widget.get(), s.vault(), s.saveShortcuts(), s.clock());
        s.vaultRecents().markSent(u"c"_s); // the picker reads what was sent
        // The future ends with the id of the chosen record. The last argument names the kind of
        // record that is asked for.
        QFuture<std::optional<QString>> picked =
            app::showVaultRecordPicker(rig.shell, {s.vault(), s.clock(), &s.vaultRecents()}, u"login-password"_s);
        // Looks the star up by the title of its row each time, as the rows may be rebuilt after a
        // click. Null until such a row is visible.
        const auto starOf = [](const QString& title) -> mosswick::AppIconButton* {
            for (QWidget* w : QApplication::allWidgets()) {
                if (w->isVisible() && w->objectName() == u"vaultSearchRecordRow"_s && w->accessibleName() == title) {
                    return w->findChild<mosswick::AppIconButton*>(u"vaultSearchDefaultStar"_s);
                }
            }
            return nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(starOf(u"b"_s), 5000);
        QCOMPARE(starOf(u"b"_s)->accessibleName(), u"Use by default"_s);
        starOf(u"b"_s)->click();
        // Reads the flag from the store, so the check does not rest on how the star is drawn. An
        // unknown id gives false as well.
        const auto favourite = [&s](const QString& id) {
            for (const app::VaultRecord& r : qvtest::await(s.vault().records())) {
                if (r.id() == id) {
                    return r.favorite();
                }
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(favourite(u"b"_s), 5000);

        QWidget* add = nullptr;
        // The picker is still open after the star was clicked: marking a default is not a choice,
        // and the add button can be used next.
        QTRY_VERIFY_WITH_TIMEOUT((add = visibleWidget(u"vaultPickerAddButton"_s)) != nullptr, 5000);
        QCOMPARE(add->accessibleName(), u"Add password"_s);
        static_cast<QAbstractButton*>(add)->click();
        QLineEdit* title = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(visibleWidget(u"vaultEditorTitle"_s) &&
                                     (title = visibleWidget(u"vaultEditorTitle"_s)->findChild<QLineEdit*>()),
                                 5000);
        title->setFocus(Qt::OtherFocusReason);
        QTest::keyClicks(title, u"New site"_s);
        QWidget* password = visibleWidget(u"vaultEdit-password"_s);
        QVERIFY(password);
        // The named editor may be a line edit itself or a widget that holds one, and both are
        // accepted.
        QLineEdit* passwordField =
            qobject_cast<QLineEdit*>(password) ? qobject_cast<QLineEdit*>(password) : password->findChild<QLineEdit*>();
        QVERIFY(passwordField);
        passwordField->setFocus(Qt::OtherFocusReason);
        QTest::keyClicks(passwordField, u"hunter-2"_s);
        QWidget* save = visibleWidget(u"vaultEditorSave"_s);
        QVERIFY(save);
        static_cast<QAbstractButton*>(save)->click();
        // One click on save ends both: the editor stores the record, and the picker answers with
        // it without a further choice.
        QTRY_VERIFY_WITH_TIMEOUT(picked.isFinished(), 5000);
        const std::optional<QString> id = qvtest::await(picked);
        QVERIFY(id);
        bool found = false;
        for (const app::VaultRecord& r : qvtest::await(s.vault().records())) {
            // The id and the title must match on the same record, so the picker's answer is the
            // one just typed and not one of the seeded ones.
            found = found || (r.id() == *id && r.title() == u"New site"_s);
        }
        QVERIFY(found);
    }
};

QV_TEST_CLASS(VaultScreenTest)
#include "vault_screen_test.moc"
