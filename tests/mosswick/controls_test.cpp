/*
 * Drives the buttons, the adaptive shell, the split panes, the Enter and Escape shortcuts, the
 * auto-close countdown and the settings rows as a user would, in real shown windows. Most tests
 * build a window, lay the widget out in it, wait until it is exposed and then send mouse or key
 * events, since geometry and focus mean little before that. The countdown tests replace the clock
 * and timers of the window's KitContext, so time moves just when they advance it. The pane tests
 * swap in a preference store of their own and must undo that at the end, as the pane width is
 * shared by the whole process.
 */
#include "base/preference_store.h"
#include "mosswick/src/adaptive_shell.h"
#include "mosswick/src/auto_close_scope.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/pane_divider.h"
#include "mosswick/src/primary_action_shortcuts.h"
#include "mosswick/src/settings_rows.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/text_view.h"
#include "tests/support/fake_time.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPromise>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace mosswick;

namespace {

// The caller owns the window and, through Qt's parent chain, whatever is laid out in it.
// Animations are turned off so that checks see final states instead of frames in between.
std::unique_ptr<QWidget> makeWindow(int width, int height = 700)
{
    auto window = std::make_unique<QWidget>();
    window->resize(width, height);
    KitContext::of(window.get()).setDisableAnimations(true);
    return window;
}

// A failed wait leaves this helper but not the calling test, so later checks may fail as a
// consequence of it.
void showAndWait(QWidget* window)
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
}

// The parent must not have a layout yet, because this installs one. The window owns the returned
// shell.
AdaptiveShell* makeShell(QWidget* parent, std::function<void(int)> onSelect, bool hideNavigation = false)
{
    AdaptiveShellOptions o;
    o.title = QStringLiteral("Vault");
    o.destinations = {{icons::person(), {}, QStringLiteral("Profile"), {}},
                      {icons::key(), {}, QStringLiteral("Vault"), {}},
                      {icons::chat(), {}, QStringLiteral("Chats"), {}},
                      {icons::settings(), {}, QStringLiteral("Settings"), {}}};
    // Starts on the second destination, so that a tap on the third is a real change.
    o.currentIndex = 1;
    o.onDestinationSelected = std::move(onSelect);
    o.body = new QLabel(QStringLiteral("body"));
    o.hideNavigation = hideNavigation;
    auto* shell = new AdaptiveShell(std::move(o), parent);
    auto* layout = new QVBoxLayout(parent);
    // Without margins the shell is exactly as wide as the window. Default margins would leave less
    // than 600 pixels in a 600 pixel window and blur the breakpoint rows.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(shell);
    return shell;
}

} // namespace

class ControlsTest final : public QObject
{
    Q_OBJECT

private slots:
    void asyncButtonShowsSpinnerUntilDone()
    {
        auto window = makeWindow(400);
        int presses = 0;
        // Shared between the handler and the test: the handler hands out the future, and the test
        // decides when the work ends.
        auto promise = std::make_shared<QPromise<void>>();
        auto* button = new PrimaryButton(QStringLiteral("Save"), [&presses, promise] {
            ++presses;
            promise->start();
            return promise->future();
        });
        auto* layout = new QVBoxLayout(window.get());
        layout->addWidget(button);
        showAndWait(window.get());
        QTest::mouseClick(button->body(), Qt::LeftButton);
        QCOMPARE(presses, 1);
        // The handler has returned by now, but its future is unfinished, and that keeps the button
        // busy.
        QVERIFY(button->isBusy());
        QVERIFY(button->body()->findChild<CircularSpinner*>()->isVisible());
        // Presses while busy are ignored.
        QTest::mouseClick(button->body(), Qt::LeftButton);
        QCOMPARE(presses, 1);
        promise->finish();
        // The end of the future may reach the button through the event loop, so this waits for it
        // instead of checking at once.
        QTRY_VERIFY(!button->isBusy());
        // The spinner is hidden, not deleted: findChild must still find it here, or the call would
        // go through a null pointer.
        QVERIFY(!button->body()->findChild<CircularSpinner*>()->isVisible());
    }

    void plainHandlerNeverBusy()
    {
        auto window = makeWindow(400);
        int presses = 0;
        // This handler returns nothing to wait for, so two clicks in a row must both count.
        auto* button = new SecondaryButton(QStringLiteral("Close"), [&presses] { ++presses; });
        auto* layout = new QVBoxLayout(window.get());
        layout->addWidget(button);
        showAndWait(window.get());
        QTest::mouseClick(button->body(), Qt::LeftButton);
        QTest::mouseClick(button->body(), Qt::LeftButton);
        QCOMPARE(presses, 2);
        QVERIFY(!button->isBusy());
        QVERIFY(button->body()->height() >= 48);
        // Without a handler the button is disabled.
        auto* disabled = new PrimaryButton(QStringLiteral("Off"));
        QVERIFY(!disabled->body()->isEnabled());
        // This button was never put into a layout, so no parent deletes it.
        delete disabled;
    }

    // The work ends after its button is gone. The check is that finishing the promise and running
    // the events does not reach the deleted button, so there is nothing left to compare at the
    // end. The test holds the promise too, which keeps it alive when the button and its handler
    // are destroyed.
    void removedBusyButtonIsLeftAlone()
    {
        auto promise = std::make_shared<QPromise<void>>();
        auto* button = new PrimaryButton(QStringLiteral("Go"), [promise] {
            promise->start();
            return promise->future();
        });
        button->body()->click();
        QVERIFY(button->isBusy());
        delete button;
        promise->finish();
        QCoreApplication::processEvents();
    }

    void busyActionPassesFailureOn()
    {
        auto promise = std::make_shared<QPromise<void>>();
        bool sawBusy = false;
        // Filled by the builder below. The call to run() straight after construction relies on the
        // constructor having built the idle state already.
        BusyAction::Run run;
        BusyAction action([promise] {
            promise->start();
            return promise->future();
        },
                          [&](QWidget*, bool busy, BusyAction::Run r) {
                              // Once true it stays true; otherwise the idle build after the work
                              // would wipe out the evidence of the busy one.
                              sawBusy = sawBusy || busy;
                              if (!busy) {
                                  run = r;
                              }
                              return new QLabel(busy ? QStringLiteral("busy") : QStringLiteral("idle"));
                          });
        QFuture<void> result = run();
        QVERIFY(action.isBusy());
        QVERIFY(sawBusy);
        promise->setException(std::make_exception_ptr(base::StorageError(QStringLiteral("disk"))));
        // Storing the exception does not end the future by itself; finish() does.
        promise->finish();
        QTRY_VERIFY(result.isFinished());
        QVERIFY(!action.isBusy());
        bool failed = false;
        try {
            // Waiting on a future that holds an exception throws it again here. Catching
            // StorageError by type shows that the failure arrives unchanged and is not replaced by
            // a general one.
            result.waitForFinished();
        } catch (const base::StorageError&) {
            failed = true;
        }
        QVERIFY(failed);
    }

    void shellSwitchesAtBreakpoint_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("hideNavigation");
        QTest::addColumn<bool>("rail");
        QTest::addColumn<bool>("bar");
        // At 600 pixels the rail shows, and one pixel less brings the bottom bar. The last two
        // rows show that hideNavigation removes the bar but has no effect on the rail.
        QTest::newRow("600") << 600 << false << true << false;
        QTest::newRow("599") << 599 << false << false << true;
        QTest::newRow("599 without navigation") << 599 << true << false << false;
        QTest::newRow("600 ignores hideNavigation") << 600 << true << true << false;
    }
    void shellSwitchesAtBreakpoint()
    {
        QFETCH(int, width);
        QFETCH(bool, hideNavigation);
        QFETCH(bool, rail);
        QFETCH(bool, bar);
        auto window = makeWindow(width);
        // No destination has the index -1, so a callback that never ran cannot pass for a choice.
        int selected = -1;
        AdaptiveShell* shell = makeShell(window.get(), [&selected](int i) { selected = i; }, hideNavigation);
        showAndWait(window.get());
        QCOMPARE(shell->showsRail(), rail);
        QCOMPARE(shell->showsBottomBar(), bar);
        // With neither rail nor bar there is no destination to tap, so the row ends with the two
        // checks above.
        if (rail || bar) {
            const auto buttons = shell->destinationButtons();
            QCOMPARE(buttons.size(), size_t(4));
            QCOMPARE(buttons[2]->accessibleName(), QStringLiteral("Chats"));
            QTest::mouseClick(buttons[2], Qt::LeftButton);
            QCOMPARE(selected, 2);
        }
    }

    void shellFollowsResizeAndMirrors()
    {
        auto window = makeWindow(900);
        AdaptiveShell* shell = makeShell(window.get(), {});
        showAndWait(window.get());
        QVERIFY(shell->showsRail());
        QCOMPARE(shell->rail()->x(), 0);
        window->setLayoutDirection(Qt::RightToLeft);
        QCoreApplication::processEvents();
        // QRect::right() is x + width - 1, so a rail flush with the right edge of a shell 900 wide
        // ends at 899.
        QCOMPARE(shell->rail()->geometry().right(), shell->width() - 1);
        // 500 lies below the breakpoint of 600, so the same shell has to change from rail to bar
        // while it is on screen.
        window->resize(500, 700);
        QCoreApplication::processEvents();
        QVERIFY(shell->showsBottomBar());
        // The first destination stands at the right in right-to-left layouts.
        const auto buttons = shell->destinationButtons();
        QVERIFY(buttons[0]->x() > buttons[3]->x());
    }

    void paneWidthIsStoredInPreferences_data()
    {
        QTest::addColumn<std::optional<double>>("stored");
        QTest::addColumn<double>("loaded");
        QTest::newRow("nothing stored") << std::optional<double>() << 320.0;
        // Stored values outside 260 to 500 are pulled to the nearer limit on loading; with nothing
        // stored the width is 320.
        QTest::newRow("100 loads as 260") << std::optional<double>(100) << 260.0;
        QTest::newRow("900 loads as 500") << std::optional<double>(900) << 500.0;
    }
    void paneWidthIsStoredInPreferences()
    {
        QFETCH(std::optional<double>, stored);
        QFETCH(double, loaded);
        qvtest::TempDir dir;
        base::PreferenceStore store(dir.filePath(QStringLiteral("preferences.json")));
        // Must come before load(), which reads from whatever store is current.
        base::PreferenceStore::setInstanceForTesting(&store);
        if (stored) {
            store.setDouble(QStringLiteral("pane_list_width"), *stored);
        }
        PaneListWidth& width = PaneListWidth::instance();
        // The width object outlives each data row. Without the reset, load() would count as done
        // from the row before and keep its value.
        width.resetForTesting();
        width.load();
        QCOMPARE(width.value(), loaded);
        // Once per run.
        store.setDouble(QStringLiteral("pane_list_width"), 400);
        width.load();
        // 400 lies within the limits and differs from the expected value of each row, so a second
        // read of the store would show here.
        QCOMPARE(width.value(), loaded);
        // The store is a local object, so it is taken out of use before it goes out of scope. The
        // reset after it keeps this width from leaking into other tests.
        base::PreferenceStore::setInstanceForTesting(nullptr);
        width.resetForTesting();
    }

    void dividerDragClampsAndSaves()
    {
        qvtest::TempDir dir;
        base::PreferenceStore store(dir.filePath(QStringLiteral("preferences.json")));
        base::PreferenceStore::setInstanceForTesting(&store);
        PaneListWidth::instance().resetForTesting();
        auto window = makeWindow(800);
        auto* panes = new ListDetailPanes(new QLabel(QStringLiteral("list")), new QLabel(QStringLiteral("detail")));
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(panes);
        showAndWait(window.get());
        PaneDragDivider* divider = panes->divider();
        // In a window 800 wide the limit is 473, tighter than the 500 that loading allows.
        QCOMPARE(divider->maxWidth(), 473.0);
        // The divider starts where the list ends, at the default width of 320.
        QCOMPARE(divider->x(), 320);
        const QPoint c(3, 100);
        QTest::mousePress(divider, Qt::LeftButton, {}, c);
        QTest::mouseMove(divider, c + QPoint(400, 0));
        // 320 + 400 would be 720, so the width stops at 473.
        QCOMPARE(PaneListWidth::instance().value(), 473.0);
        // The width already follows the drag, but nothing is written until the button is released;
        // a drag would otherwise write to the store at each mouse move.
        QVERIFY(!store.getDouble(QStringLiteral("pane_list_width")));
        QTest::mouseRelease(divider, Qt::LeftButton, {}, c + QPoint(400, 0));
        QCOMPARE(*store.getDouble(QStringLiteral("pane_list_width")), 473.0);
        QTest::mousePress(divider, Qt::LeftButton, {}, c);
        QTest::mouseMove(divider, c - QPoint(600, 0));
        QTest::mouseRelease(divider, Qt::LeftButton, {}, c - QPoint(600, 0));
        // From 473 a move of 600 to the left would end at -127, so the width stops at the lower
        // limit of 260.
        QCOMPARE(PaneListWidth::instance().value(), 260.0);
        base::PreferenceStore::setInstanceForTesting(nullptr);
        PaneListWidth::instance().resetForTesting();
    }

    void enterAnswersTopMostOnly()
    {
        auto window = makeWindow(900);
        // Installed as in a real window, so the shortcuts are tried next to the root's own
        // handling of Escape.
        installRootEscape(window.get());
        int saved = 0;
        int confirmed = 0;
        auto* screen = new PrimaryActionShortcuts(new QLabel(QStringLiteral("screen")),
                                                  {[&saved] { ++saved; }, false, {}, true});
        auto* layout = new QVBoxLayout(window.get());
        layout->addWidget(screen);
        showAndWait(window.get());
        window->activateWindow();
        // QApplication::focusWidget() is null while no window of the application is active, and
        // keyClick needs a widget to send to.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(saved, 1);
        // The builder makes the content of the sheet with shortcuts of its own. Its primary action
        // closes the sheet through the content widget and hands over true, which becomes the
        // result of the returned future.
        auto sheet = showAppBottomSheet(window.get(), [&confirmed](QWidget*) {
            auto* content = new QLabel(QStringLiteral("confirm"));
            return new PrimaryActionShortcuts(content, {[&confirmed, content] {
                                                            ++confirmed;
                                                            closeSheetWith(content, true);
                                                        },
                                                        false, [content] { closeSheet(content); }, true});
        });
        QCoreApplication::processEvents();
        // The key goes to whatever has the focus now, so this also checks that opening the sheet
        // moved the focus away from the screen.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(confirmed, 1);
        // Still 1 from the first Enter: the screen below did not answer the second one as well.
        QCOMPARE(saved, 1);
        QVERIFY(sheet.isFinished());
        // Two layers: the outer optional says that a result was given at all, and the QVariant
        // inside carries the true.
        QCOMPARE(sheet.result(), std::optional<QVariant>(QVariant(true)));
    }

    void keysThatAreNotTaken()
    {
        auto window = makeWindow(900);
        int primary = 0;
        auto* field = new QLineEdit;
        auto* content = new QWidget;
        auto* inner = new QVBoxLayout(content);
        inner->addWidget(field);
        // Just a primary action is given. The empty third entry is the missing secondary one that
        // the Escape check below depends on.
        auto* shortcuts = new PrimaryActionShortcuts(content, {[&primary] { ++primary; }, false, {}, false});
        auto* layout = new QVBoxLayout(window.get());
        layout->addWidget(shortcuts);
        showAndWait(window.get());
        // A text field with the focus keeps Enter.
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(primary, 0);
        // The calls below ask the shortcuts directly, and a focused text field would still claim
        // Enter for itself.
        field->clearFocus();
        // Repeats are ignored; Space only where asked; Escape without a secondary action is left alone.
        QVERIFY(!shortcuts->handleKey(Qt::Key_Return, true));
        QVERIFY(!shortcuts->handleKey(Qt::Key_Space, false));
        QVERIFY(!shortcuts->handleKey(Qt::Key_Escape, false));
        // Key_Enter is the key on the number pad; it counts the same as Key_Return.
        QVERIFY(shortcuts->handleKey(Qt::Key_Enter, false));
        QCOMPARE(primary, 1);
        // The mark is kept per window and has to be read before the event loop runs again, because
        // it is cleared from there.
        QVERIFY(PrimaryActionShortcuts::keyHandled(window.get()));
        // A root Escape in the same dispatch does nothing.
        QVERIFY(!handleRootEscape(window.get()));
        // Once events have run the mark is gone, so a later key press starts afresh.
        QTRY_VERIFY(!PrimaryActionShortcuts::keyHandled(window.get()));
    }

    void coveredRouteDoesNotAnswer()
    {
        auto window = makeWindow(900);
        int primary = 0;
        QWidget* content = nullptr;
        // Set inside the builder, so it can be used only after the first sheet has been built.
        PrimaryActionShortcuts* inSheet = nullptr;
        showAndWait(window.get());
        showAppBottomSheet(window.get(), [&](QWidget*) {
            content = new QLabel(QStringLiteral("sheet"));
            inSheet = new PrimaryActionShortcuts(content, {[&primary] { ++primary; }, false, {}, false});
            return inSheet;
        });
        QCoreApplication::processEvents();
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(10, 10));
        // A pop-up above the sheet's route.
        showAppBottomSheet(window.get(), [](QWidget*) { return new AppBottomSheetMenu; });
        // Asked directly, without the focus playing a part, so the refusal comes from the covered
        // route. No events run after the second sheet is shown, so the cover counts from that call
        // on.
        QVERIFY(!inSheet->handleKey(Qt::Key_Return, false));
        QCOMPARE(primary, 0);
    }

    // Follows one countdown of ten seconds through running, pause, resumption and firing. The
    // window is built by hand because makeWindow turns animations off, which would stop the
    // countdown from starting.
    void autoCloseCountsDownOnFakeTime()
    {
        qvtest::FakeClock clock;
        qvtest::FakeTimerService timers(clock);
        auto window = std::make_unique<QWidget>();
        KitContext& kit = KitContext::of(window.get());
        // The fake time has to be in place before the window is shown, as showing it starts the
        // countdown.
        kit.setTimeSources(&clock, &timers);
        kit.setAccessibleNavigation(false);
        int closed = 0;
        auto* scope = new AutoCloseScope(new QLabel(QStringLiteral("done")),
                                         {std::chrono::seconds(10), [&closed] { ++closed; }, true, true});
        auto* button = new SecondaryButton(QStringLiteral("Close"), [] {});
        scope->layout()->addWidget(button);
        // The button is inside the scope's layout by now, so the scope can be found from it
        // through its parents.
        button->followAutoCloseProgress();
        auto* layout = new QVBoxLayout(window.get());
        layout->addWidget(scope);
        window->resize(400, 300);
        showAndWait(window.get());
        QVERIFY(scope->isStarted());
        QVERIFY(AutoCloseScope::progressOf(button));
        timers.advance(std::chrono::seconds(5));
        // 5 of 10 seconds is a value of 0.5, which times ten gives 5. Rounding keeps tiny errors
        // of floating point out of the comparison.
        QCOMPARE(qRound(scope->countdown()->value() * 10), 5);
        // The window going inactive pauses it.
        QEvent deactivate(QEvent::WindowDeactivate);
        QApplication::sendEvent(window.get(), &deactivate);
        // 20 seconds is more than the whole countdown, so a closed count of 0 can come only from
        // the pause.
        timers.advance(std::chrono::seconds(20));
        QCOMPARE(closed, 0);
        QEvent activate(QEvent::WindowActivate);
        QApplication::sendEvent(window.get(), &activate);
        // The 5 seconds left over from before the pause are enough; a countdown that began again
        // would need 10.
        timers.advance(std::chrono::seconds(5));
        QCOMPARE(closed, 1);
        QVERIFY(scope->hasFired());
        // After firing, the button has no progress left to follow.
        QVERIFY(!AutoCloseScope::progressOf(button));
    }

    void autoCloseGivesUpOnInteraction()
    {
        qvtest::FakeClock clock;
        qvtest::FakeTimerService timers(clock);
        auto window = std::make_unique<QWidget>();
        KitContext& kit = KitContext::of(window.get());
        kit.setTimeSources(&clock, &timers);
        kit.setAccessibleNavigation(false);
        int closed = 0;
        auto* label = new QLabel(QStringLiteral("done"));
        auto* scope = new AutoCloseScope(label, {std::chrono::seconds(10), [&closed] { ++closed; }, true, true});
        auto* layout = new QVBoxLayout(window.get());
        layout->addWidget(scope);
        window->resize(400, 300);
        showAndWait(window.get());
        // A click on the content is enough, even though the label itself does nothing with it.
        QTest::mouseClick(label, Qt::LeftButton);
        QVERIFY(scope->isCancelled());
        // Unlike the pause for an inactive window, this is final: 30 seconds are three times the
        // countdown and nothing fires.
        timers.advance(std::chrono::seconds(30));
        QCOMPARE(closed, 0);
    }

    void autoCloseNeverRunsWithoutMotion()
    {
        qvtest::FakeClock clock;
        qvtest::FakeTimerService timers(clock);
        // makeWindow turns the animations off, the condition under test here.
        auto window = makeWindow(400);
        KitContext::of(window.get()).setTimeSources(&clock, &timers);
        int closed = 0;
        auto* scope = new AutoCloseScope(new QLabel(QStringLiteral("x")),
                                         {std::chrono::seconds(1), [&closed] { ++closed; }, false, true});
        auto* layout = new QVBoxLayout(window.get());
        layout->addWidget(scope);
        showAndWait(window.get());
        timers.advance(std::chrono::seconds(10));
        QCOMPARE(closed, 0);
        // Nobody touched the window, yet the scope counts as cancelled and not as waiting, so it
        // will not start later.
        QVERIFY(scope->isCancelled());
    }

    void rows()
    {
        auto window = makeWindow(360);
        int taps = 0;
        int trailingTaps = 0;
        int switchTaps = 0;
        SettingsListRow::Options danger;
        danger.title = QStringLiteral("Delete");
        danger.subtitle = QStringLiteral("Removes everything");
        danger.danger = true;
        auto* dangerRow = new SettingsListRow(danger);
        SettingsListRow::Options split;
        split.title = QStringLiteral("Cloud copy");
        split.trailing = new SettingsSwitch(true, [&switchTaps](bool) { ++switchTaps; });
        // Splits the row into two targets: the trailing part answers with onTrailingTap and the
        // rest with onTap.
        split.splitTrailing = true;
        split.onTrailingTap = [&trailingTaps] { ++trailingTaps; };
        split.onTap = [&taps] { ++taps; };
        auto* splitRow = new SettingsListRow(split);
        SettingsListRow::Options reserved;
        reserved.title = QStringLiteral("One line");
        // Keeps room for two lines although the title needs one, so that the row lines up with
        // neighbours whose titles wrap.
        reserved.titleReservedLines = 2;
        auto* reservedRow = new SettingsListRow(reserved);
        SettingsListRow::Options twoLines;
        // At 360 pixels this title wraps, which makes the row the yardstick for the reserved
        // height.
        twoLines.title = QStringLiteral("A title long enough to need a second line in a narrow row of this width");
        auto* twoLineRow = new SettingsListRow(twoLines);
        QWidget* section =
            settingsListSection(QStringLiteral("Data"), {dangerRow, splitRow, reservedRow, twoLineRow});
        auto* point = introPoint(QStringLiteral("A long explanation that is never cut short."), QStringLiteral("Point"));
        auto* layout = new QVBoxLayout(window.get());
        layout->addWidget(section);
        layout->addWidget(point);
        showAndWait(window.get());

        // The value is in the order alpha, red, green, blue; FF at the front means fully opaque.
        // The subtitle has the same red at an opacity of 0.65.
        QCOMPARE(dangerRow->titleView()->resolvedStyle().color->rgba(), 0xFFDE3B3Bu);
        QCOMPARE(dangerRow->subtitleView()->resolvedStyle().color->rgba(), withAlpha(AppColors::danger, 0.65).rgba());
        QTest::mouseClick(splitRow->trailingArea(), Qt::LeftButton);
        QCOMPARE(trailingTaps, 1);
        // The tap on the trailing area must not reach the switch as well, or one tap would act
        // twice.
        QCOMPARE(switchTaps, 0);
        // 20 pixels from the left at half height is well clear of the trailing area, so this tap
        // belongs to the row.
        QTest::mouseClick(splitRow, Qt::LeftButton, {}, QPoint(20, splitRow->height() / 2));
        QCOMPARE(taps, 1);
        QCOMPARE(reservedRow->height(), twoLineRow->height());
        for (auto* row : {dangerRow, splitRow, reservedRow}) {
            QVERIFY(row->height() >= 48);
        }
        // Three dividers between four rows.
        int dividers = 0;
        for (QWidget* w : section->findChildren<QWidget*>()) {
            // Dividers are recognised by their height of one pixel, so the count needs a finished
            // layout. Any other widget of that height in the section would be counted too.
            dividers += w->height() == 1 && !qobject_cast<SettingsListRow*>(w) ? 1 : 0;
        }
        QCOMPARE(dividers, 3);
        QVERIFY(!point->findChild<QWidget*>(QStringLiteral("chevron")));
        // The point only explains something, so it must not present itself as a button to
        // assistive tools.
        QVERIFY(!hasButtonSemantics(point));
        QVERIFY(!point->subtitleView()->isElided());
    }

    void labelAndValueRowMeasures()
    {
        auto window = makeWindow(360);
        SettingsListRow::Options o;
        o.title = QStringLiteral("Language");
        o.value = QStringLiteral("English");
        o.icon = icons::language();
        o.chevron = true;
        auto* row = new SettingsListRow(o);
        // A copy that differs by the subtitle alone, so the change from side by side to stacked
        // can be put down to it.
        SettingsListRow::Options withSubtitle = o;
        withSubtitle.subtitle = QStringLiteral("Of the whole application");
        auto* stacked = new SettingsListRow(withSubtitle);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(row);
        layout->addWidget(stacked);
        // The stretch takes up the spare height, so the rows keep their natural size.
        layout->addStretch();
        showAndWait(window.get());
        QVERIFY(row->valueSideBySide());
        QVERIFY(!stacked->valueSideBySide());
        // Centres are compared, not tops, because the title and the value may differ in height.
        QCOMPARE(row->valueView()->geometry().center().y(), row->titleView()->geometry().center().y());
        QVERIFY(stacked->valueView()->y() > stacked->titleView()->y());
        // The row mirrors in right-to-left layouts.
        const int ltrTitleX = row->titleView()->x();
        // The direction set on the window passes down to its children; the events after it let the
        // layout run before the position is read.
        window->setLayoutDirection(Qt::RightToLeft);
        QCoreApplication::processEvents();
        QVERIFY(row->titleView()->x() > ltrTitleX);
    }
};

QV_TEST_CLASS(ControlsTest)
#include "controls_test.moc"
