/*
 * Tests how links leave the application, and the actions on the screen and selection bars. For
 * links, the window records each launch and can refuse it, while its top sheet shows the failure
 * or the question. For bars, the tests build the widgets, compare their names in order and then
 * press them to see which callbacks run. Menus are compared entry by entry, dividers included,
 * since which entries appear depends on which callbacks were given.
 */
#include "app/models/list_selection_controller.h"
#include "app/ui/external_links.h"
#include "app/ui/screen_bar_actions.h"
#include "tests/app_ui/screen_fixture.h"
#include "tests/support/test_main.h"

#include "mosswick/src/app_screen_bar.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/desktop_popup_menu.h"
#include "mosswick/src/empty_states.h"
#include "mosswick/src/sheet_menus.h"
#include "mosswick/src/text_view.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Whether a sheet shows the text anywhere.
bool shows(const qvtest::ScreenWindow& w, const QString& text)
{
    // Only the top sheet is searched, so the same text on a page below doesn't count. Without a
    // sheet the answer is no.
    if (!w.top()) {
        return false;
    }
    for (const auto* view : w.top()->findChildren<mosswick::TextView*>()) {
        if (view->text() == text) {
            return true;
        }
    }
    return false;
}

QStringList names(const std::vector<QWidget*>& widgets)
{
    // Reads accessible names because the bar holds different kinds of widgets. Their order is
    // kept, so a swapped pair fails the comparison.
    QStringList out;
    for (const QWidget* w : widgets) {
        out << w->accessibleName();
    }
    return out;
}

// The menu's entries as shown: item labels, "—" for a line.
QStringList entries(mosswick::AppBottomSheetMenu* menu)
{
    QStringList out;
    // Whatever is not a menu item is taken for a dividing line.
    for (QWidget* e : menu->entries()) {
        if (auto* item = qobject_cast<mosswick::AppBottomSheetMenuItem*>(e)) {
            out << item->label();
        } else {
            out << u"—"_s;
        }
    }
    return out;
}

} // namespace

class LinksAndBarsTest final : public QObject
{
    Q_OBJECT

private slots:
    void aLinkWithoutASchemeFailsWithoutOpening()
    {
        qvtest::ScreenWindow w;
        (void)app::openLinkExternally(w.widget.get(), u"example.com"_s);
        QTRY_VERIFY_WITH_TIMEOUT(shows(w, w.texts()->linkOpenFailed()), 5000);
        // The link is turned down before the launcher is asked.
        QVERIFY(w.launched.isEmpty());
    }

    void aRefusedLinkFails()
    {
        qvtest::ScreenWindow w;
        // Makes the launcher refuse. The address is still recorded, which shows that it was tried
        // before the failure appeared.
        w.launchAnswer = false;
        (void)app::openLinkExternally(w.widget.get(), u"https://example.com"_s);
        QCOMPARE(w.launched, QStringList{u"https://example.com"_s});
        QTRY_VERIFY_WITH_TIMEOUT(shows(w, w.texts()->linkOpenFailed()), 5000);
    }

    void foreignWebAndMailLinksOpenAtOnce()
    {
        qvtest::ScreenWindow w;
        (void)app::openForeignLink(w.widget.get(), u"https://example.com/a"_s);
        (void)app::openForeignLink(w.widget.get(), u"mailto:ann@example.org"_s);
        QCOMPARE(w.launched, (QStringList{u"https://example.com/a"_s, u"mailto:ann@example.org"_s}));
        // Depth 1: no question was put over the page for either link.
        QCOMPARE(w.root().depth(), 1);
    }

    void anotherSchemeAsksFirst_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("No opens nothing") << false;
        QTest::newRow("Yes opens it") << true;
    }
    void anotherSchemeAsksFirst()
    {
        QFETCH(bool, yes);
        qvtest::ScreenWindow w;
        // Has a path and a query, so a shortened address in the question would fail the
        // comparison.
        const QString link = u"smb://x/share?user=ann"_s;
        auto done = app::openForeignLink(w.widget.get(), link);
        QTRY_VERIFY_WITH_TIMEOUT(shows(w, w.texts()->linkOpenConfirmTitle()), 5000);
        auto* address = w.top()->findChild<mosswick::TextView*>(u"foreignLinkAddress"_s);
        QVERIFY(address);
        QCOMPARE(address->text(), link); // the whole address
        if (yes) {
            // The primary button answers Yes and the secondary one No.
            w.find<mosswick::PrimaryButton>()->body()->click();
        } else {
            w.find<mosswick::SecondaryButton>()->body()->click();
        }
        // The future finishes with either answer, so a caller never hangs on a refusal.
        QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), 5000);
        QCOMPARE(w.launched, yes ? QStringList{link} : QStringList{});
    }

    void theScanButtonIsOnEveryBar()
    {
        qvtest::ScreenWindow w;
        const auto texts = w.texts();
        QCOMPARE(names(app::screenBarActions(w.widget.get(), [] {})), QStringList{texts->scanQrAction()});
        // The two extra callbacks add search in front of the scan button and the overflow button
        // behind it.
        const auto all = app::screenBarActions(w.widget.get(), [] {}, {[] {}, [] {}});
        QCOMPARE(names(all), (QStringList{texts->search(), texts->scanQrAction(), texts->moreActions()}));
        QCOMPARE(all[0]->toolTip(), texts->search());
        QVERIFY(all[2]->toolTip().isEmpty());
        qDeleteAll(all);
    }

    void overflowMenuEntries()
    {
        qvtest::ScreenWindow w;
        const auto t = w.texts();
        // An empty function leaves its entry out: without the select callback there is no Select,
        // and with a single group there is no line either.
        auto* onlyRefreshAndSave = app::shellOverflowMenu(w.widget.get(), [] {}, {}, {.onSaveBackup = [] {}});
        QCOMPARE(entries(onlyRefreshAndSave), (QStringList{t->cloudCopyRefresh(), t->backupSaveAction()}));
        // Found by object name, which for a menu item equals its label.
        auto* refresh = onlyRefreshAndSave->findChild<mosswick::AppBottomSheetMenuItem*>(t->cloudCopyRefresh());
        QVERIFY(refresh);
        auto* pill = refresh->findChild<mosswick::HotkeyPill*>();
        QVERIFY(pill);
        QCOMPARE(pill->label(), u"Ctrl+R"_s);
        delete onlyRefreshAndSave;

        auto* withSelect = app::shellOverflowMenu(w.widget.get(), [] {}, [] {}, {.onSaveBackup = [] {}});
        // With the select callback, Select forms a second group, and the line appears between the
        // two.
        QCOMPARE(entries(withSelect),
                 (QStringList{t->cloudCopyRefresh(), t->backupSaveAction(), u"—"_s, t->selectAction()}));
        delete withSelect;

        auto* folder = app::shellOverflowMenu(w.widget.get(), [] {}, [] {},
                                              {.onAdd = [] {}, .onPaste = [] {}, .onCutFolder = [] {},
                                               .onRenameFolder = [] {}, .onDeleteFolder = [] {}});
        // Four groups with three lines: adding, refresh, changes to the folder, and delete alone
        // at the end. Select now sits among the folder's changes, and there is no backup entry
        // because its callback isn't set.
        QCOMPARE(entries(folder), (QStringList{t->vaultAddTitle(), t->vaultPaste(), u"—"_s, t->cloudCopyRefresh(),
                                               u"—"_s, t->vaultCut(), t->rename(), t->selectAction(), u"—"_s,
                                               t->deleteAction()}));
        delete folder;
    }

    void choosingAnEntryClosesTheMenuFirst()
    {
        qvtest::ScreenWindow w;
        // -1 can't be a real depth, so it would show that the callback never ran.
        int depthWhenRun = -1;
        auto closed = app::showShellOverflowMenu(w.widget.get(), [] {}, [&] { depthWhenRun = w.root().depth(); });
        QTRY_VERIFY_WITH_TIMEOUT(w.find<mosswick::AppBottomSheetMenu>(), 5000);
        auto* select = w.find<mosswick::AppBottomSheetMenu>()->findChild<mosswick::AppBottomSheetMenuItem*>(
            w.texts()->selectAction());
        QVERIFY(select);
        select->row()->click();
        QTRY_VERIFY_WITH_TIMEOUT(closed.isFinished(), 5000);
        // The depth was taken inside the callback. 1 means the menu had already gone, so an action
        // that opens a sheet of its own doesn't land on top of the menu.
        QCOMPARE(depthWhenRun, 1);
    }

    void selectionBar_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("all");
        QTest::newRow("nothing selected") << 0 << false;
        QTest::newRow("some selected") << 2 << false;
        QTest::newRow("all selected") << 3 << true;
    }
    void selectionBar()
    {
        QFETCH(int, count);
        QFETCH(bool, all);
        qvtest::ScreenWindow w;
        const auto t = w.texts();
        app::ListSelectionRegistry registry;
        app::ListSelectionController controller(registry);
        // Stands in for the list that owns the selection. The callbacks only note their names, so
        // both the calls and their order can be compared.
        QObject list;
        QStringList calls;
        app::ListSelectionController::Callbacks callbacks;
        callbacks.onToggleAll = [&] { calls << u"toggle"_s; };
        callbacks.onDelete = [&] { calls << u"delete"_s; };
        callbacks.onExit = [&] { calls << u"exit"_s; };
        controller.bind(&list, callbacks);
        // The bar must reflect what was published here: `all` chooses between the two labels of
        // the first button, and `count` enables Delete.
        controller.publish(true, all, count, true);
        const auto buttons = app::selectionBarActions(w.widget.get(), controller);
        QCOMPARE(names(buttons), (QStringList{all ? t->deselectAll() : t->selectAll(), t->deleteAction()}));
        // Delete may be the icon button itself or a widget around it, so both are tried. The
        // enabled state and the click belong to the inner button.
        auto* remove = qobject_cast<mosswick::AppIconButton*>(buttons[1]);
        if (!remove) {
            remove = buttons[1]->findChild<mosswick::AppIconButton*>();
        }
        QVERIFY(remove);
        QCOMPARE(remove->isEnabled(), count > 0); // shown, but disabled at 0
        // The buttons have to stand in the shown window before they can take mouse clicks.
        for (QWidget* b : buttons) {
            w.layout()->addWidget(b);
        }
        QWidget* leading = app::selectionBarLeading(w.widget.get(), controller);
        QCOMPARE(leading->accessibleName(), t->cancel());
        w.layout()->addWidget(leading);
        for (QWidget* b : {buttons[0], static_cast<QWidget*>(remove), leading}) {
            QTest::mouseClick(b, Qt::LeftButton);
        }
        // With a count of 0 the click on the disabled Delete is lost, which leaves toggle and
        // exit. With 2 or 3 all three calls arrive in click order.
        QCOMPARE(calls, count > 0 ? (QStringList{u"toggle"_s, u"delete"_s, u"exit"_s})
                                  : (QStringList{u"toggle"_s, u"exit"_s}));
        // With `false` as the last argument one of the two buttons is left out.
        QCOMPARE(names(app::selectionBarActions(w.widget.get(), controller, false)).size(), 1);
    }
};

QV_TEST_CLASS(LinksAndBarsTest)
#include "links_and_bars_test.moc"
