/*
 * Checks how sheets, dialogs and popup menus are chosen, placed, stacked and closed within one
 * window. A call to showAppBottomSheet pushes a route on the window's root navigator or, when made
 * from inside an open card, on the navigator that card carries, and returns a future that finishes
 * when the route closes. Placement depends on the window width and on an anchor taken from the
 * last press, so several tests click before they open anything. Most tests run with animations off
 * and can check futures and geometry right after a call. The shared helpers build a window with
 * one button at a known place, simple content, and a way to measure the card.
 */
#include "mosswick/src/buttons.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/kit_errors.h"
#include "mosswick/src/navigator.h"
#include "mosswick/src/sheet_host.h"
#include "tests/support/test_main.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace mosswick;

namespace {

// A window with the kit's context, animations off so routes settle at once.
struct Window
{
    explicit Window(int width, int height = 700)
    {
        widget = std::make_unique<QWidget>();
        widget->resize(width, height);
        // Set before anything opens, because the tests check finished futures and final positions
        // without waiting for a transition.
        KitContext::of(widget.get()).setDisableAnimations(true);
        button = new QPushButton(QStringLiteral("Open"), widget.get());
        // Tests rely on these numbers: the button spans 40 to 160 across and 40 to 80 down, so a
        // popup two pixels below it starts at y 82.
        button->setGeometry(40, 40, 120, 40);
        widget->show();
        QVERIFY(QTest::qWaitForWindowExposed(widget.get()));
    }
    [[nodiscard]] Navigator& root() const { return Navigator::rootOf(widget.get()); }
    [[nodiscard]] Route* top() const { return root().currentRoute(); }
    std::unique_ptr<QWidget> widget;
    // Owned by widget as its child and valid as long as that is.
    QPushButton* button = nullptr;
};

// Returns a widget without a parent, ready to be handed over by a sheet builder. The minimum
// height asks for space whatever the layout needs. The line edit belongs to the content, so the
// pointer passed out through field is good only while the content lives.
QWidget* tallContent(int height, QLineEdit** field = nullptr)
{
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    auto* edit = new QLineEdit;
    layout->addWidget(edit);
    content->setMinimumHeight(height);
    if (field) {
        *field = edit;
    }
    return content;
}

// Finds the first CenteredSheetHost below the route and gives its rectangle in route coordinates.
// Without one the result is an empty rectangle, so size checks fail instead of crashing; the route
// itself must not be null.
QRectF surfaceOf(Route* route)
{
    // The card's surface: the rounded clip that holds the content.
    for (QWidget* w : route->findChildren<QWidget*>()) {
        if (qobject_cast<CenteredSheetHost*>(w)) {
            return QRectF(QPointF(w->mapTo(route, QPoint(0, 0))), QSizeF(w->size()));
        }
    }
    return {};
}

} // namespace

class SheetHostTest final : public QObject
{
    Q_OBJECT

private slots:
    void presentationFollowsWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("centred");
        // 600 is the first width that gets a card and 599 the last that gets a bottom sheet, so
        // the two rows pin the limit from both sides.
        QTest::newRow("900 wide: a centred card") << 900 << true;
        QTest::newRow("600 wide: a centred card") << 600 << true;
        QTest::newRow("599 wide: a bottom sheet") << 599 << false;
        QTest::newRow("360 wide: a bottom sheet") << 360 << false;
    }
    void presentationFollowsWidth()
    {
        QFETCH(int, width);
        QFETCH(bool, centred);
        Window w(width);
        auto result = showAppBottomSheet(w.widget.get(), [](QWidget*) { return tallContent(200); });
        Route* route = w.top();
        QVERIFY(route);
        QCOMPARE(route->objectName(), QStringLiteral("mosswick::AdaptiveSheetRoute"));
        const QRectF s = surfaceOf(route);
        if (centred) {
            QCOMPARE(s.width(), std::min(480.0, static_cast<double>(width)));
            // At 900 wide the 480 card runs from 210 to 690 and is centred on 450. Vertically the
            // centre is 350, half the default window height of 700.
            QCOMPARE(qRound(s.center().x()), width / 2);
            QCOMPARE(qRound(s.center().y()), 350);
        } else {
            QCOMPARE(s.width(), static_cast<double>(width));
            // QRectF::bottom() is top plus height with no pixel taken off, so a sheet resting on
            // the window's edge gives exactly 700.
            QCOMPARE(qRound(s.bottom()), 700);
        }
        w.root().maybePop();
        QVERIFY(result.isFinished());
        // Closing without a choice still finishes the future; the empty optional tells it apart
        // from a chosen value.
        QVERIFY(!result.result().has_value());
    }

    void cardHeightIsLimited()
    {
        Window w(900, 600);
        showAppBottomSheet(w.widget.get(), [](QWidget*) { return tallContent(2000); });
        // Content asking for 2000 is held to 85 percent of the window height, here 510. The same
        // limit applies below after the window narrows to 400 and the card becomes a bottom sheet.
        QCOMPARE(surfaceOf(w.top()).height(), 0.85 * 600);
        w.widget->resize(400, 600);
        QCOMPARE(surfaceOf(w.top()).height(), 0.85 * 600);
    }

    void resizeAcrossBreakpointKeepsState()
    {
        Window w(700);
        QLineEdit* field = nullptr;
        showAppBottomSheet(w.widget.get(), [&field](QWidget*) { return tallContent(200, &field); });
        QVERIFY(field);
        // Typed text is state that lives in the widget alone. Finding it again through the same
        // pointer after both resizes shows that the content was kept and not built anew.
        QTest::keyClicks(field, QStringLiteral("typed"));
        QCOMPARE(surfaceOf(w.top()).width(), 480.0);
        w.widget->resize(500, 700);
        // Lets pending resize and layout events run before the surface is measured.
        QCoreApplication::processEvents();
        QCOMPARE(surfaceOf(w.top()).width(), 500.0);
        QCOMPARE(field->text(), QStringLiteral("typed"));
        w.widget->resize(800, 700);
        QCoreApplication::processEvents();
        QCOMPARE(surfaceOf(w.top()).width(), 480.0);
        QCOMPARE(field->text(), QStringLiteral("typed"));
    }

    void resultComesBackAsFuture()
    {
        Window w(900);
        QWidget* content = nullptr;
        // The template argument fixes the type of the result, so the value passed to
        // closeSheetWith has to be a QString as well. The content pointer is caught here because
        // closing starts from a widget inside the sheet.
        auto result = showAppBottomSheet<QString>(w.widget.get(), [&content](QWidget*) {
            content = tallContent(100);
            return content;
        });
        QVERIFY(!result.isFinished());
        closeSheetWith(content, QStringLiteral("chosen"));
        // Already finished without a turn of the event loop, which holds here because animations
        // are off.
        QVERIFY(result.isFinished());
        QCOMPARE(result.result(), std::optional<QString>(QStringLiteral("chosen")));
        // The page beneath takes input again.
        QVERIFY(!w.root().canPop());
    }

    void scrimTapDismissesOnlyWhenAllowed()
    {
        Window w(900);
        auto open = showAppBottomSheet(w.widget.get(), [](QWidget*) { return tallContent(100); });
        // The point is left of the card, which begins at x 210, and far below its middle, so it
        // hits the scrim.
        QTest::mouseClick(w.top(), Qt::LeftButton, {}, QPoint(10, 690));
        QVERIFY(open.isFinished());
        SheetOptions options;
        options.isDismissible = false;
        auto kept = showAppBottomSheet(w.widget.get(), [](QWidget*) { return tallContent(100); }, options);
        QTest::mouseClick(w.top(), Qt::LeftButton, {}, QPoint(10, 690));
        QVERIFY(!kept.isFinished());
        w.root().maybePop();
    }

    void contentUnderneathTakesNoInput()
    {
        Window w(900);
        int clicks = 0;
        QObject::connect(w.button, &QPushButton::clicked, [&clicks] { ++clicks; });
        showAppBottomSheet(w.widget.get(), [](QWidget*) { return tallContent(100); });
        QTest::mouseClick(w.widget.get(), Qt::LeftButton, {}, w.button->geometry().center());
        QCOMPARE(clicks, 0);
        // Keyboard input is held back as well as the mouse: even a direct request for focus must
        // not reach a control under an open sheet.
        w.button->setFocus();
        QVERIFY(!w.button->hasFocus());
    }

    void nestedSheetOpensInsideCard()
    {
        Window w(900);
        QWidget* inner = nullptr;
        showAppBottomSheet(w.widget.get(), [&inner](QWidget*) {
            inner = tallContent(300);
            return inner;
        });
        Route* card = w.top();
        // Taken with the card already open, so an unchanged depth afterwards shows that the nested
        // sheet did not go to the root navigator.
        const int depth = w.root().depth();
        auto nested = showAppBottomSheet(inner, [](QWidget*) { return tallContent(100); });
        QCOMPARE(w.root().depth(), depth);
        Navigator* navigator = CenteredSheetScope::sheetHostContextOf(inner);
        QVERIFY(navigator);
        // The card's own content is the first route of its navigator and the nested sheet the
        // second.
        QCOMPARE(navigator->depth(), 2);
        QCOMPARE(navigator->currentRoute()->objectName(), QStringLiteral("mosswick::NestedSheetRoute"));
        // Escape closes the nested sheet first; the card stays.
        QVERIFY(handleRootEscape(w.widget.get()));
        QVERIFY(nested.isFinished());
        QCOMPARE(w.top(), card);
        QVERIFY(handleRootEscape(w.widget.get()));
        QVERIFY(!w.root().canPop());
        // Escape reports whether it closed something. It was true for the nested sheet and then
        // for the card; with nothing left to close it is false.
        QVERIFY(!handleRootEscape(w.widget.get()));
    }

    void fullWindowOpensAboveCard()
    {
        Window w(900);
        QWidget* inner = nullptr;
        showAppBottomSheet(w.widget.get(), [&inner](QWidget*) {
            inner = tallContent(300);
            return inner;
        });
        const int depth = w.root().depth();
        SheetOptions options;
        // Makes a call from inside the card go to the root navigator. The root grows by one, while
        // the card's navigator stays at its single base route.
        options.fullWindow = true;
        showAppBottomSheet(inner, [](QWidget*) { return tallContent(100); }, options);
        QCOMPARE(w.root().depth(), depth + 1);
        QCOMPARE(CenteredSheetScope::sheetHostContextOf(inner)->depth(), 1);
    }

    void nonDismissibleNestedSheetStillDrags()
    {
        Window w(900);
        QWidget* inner = nullptr;
        showAppBottomSheet(w.widget.get(), [&inner](QWidget*) {
            inner = tallContent(500);
            return inner;
        });
        QWidget* nestedContent = nullptr;
        SheetOptions options;
        // Turns off closing by a tap on the scrim but not by dragging. The test tries the tap, a
        // drag under lock and a free drag, in that order, because the last one closes the sheet.
        options.isDismissible = false;
        auto nested = showAppBottomSheet(
            inner,
            [&nestedContent](QWidget*) {
                nestedContent = new QLabel(QStringLiteral("nested"));
                nestedContent->setMinimumHeight(200);
                return nestedContent;
            },
            options);
        Route* route = CenteredSheetScope::sheetHostContextOf(inner)->currentRoute();
        // A sheet that can't be dismissed offers its content no DragDismissibleSheetScope, even
        // though the route itself still reacts to drags.
        QVERIFY(!DragDismissibleSheetScope::of(nestedContent));
        // A tap on its scrim does not close it.
        QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(!nested.isFinished());
        // While a form holds the drag lock, dragging does nothing.
        SheetDragLock* lock = SheetDragLockScope::maybeOf(nestedContent);
        QVERIFY(lock);
        lock->hold();
        // The drag starts on the content but is sent to the route, so the point has to be in route
        // coordinates. Moving 400 down is twice the content's minimum height of 200.
        const QPoint start = nestedContent->mapTo(route, QPoint(10, 10));
        QTest::mousePress(route, Qt::LeftButton, {}, start);
        QTest::mouseMove(route, start + QPoint(0, 400));
        QTest::mouseRelease(route, Qt::LeftButton, {}, start + QPoint(0, 400));
        QVERIFY(!nested.isFinished());
        // The same gesture is repeated after the release. It closes the sheet this time, so the
        // lock was what stopped it before.
        lock->release();
        QTest::mousePress(route, Qt::LeftButton, {}, start);
        QTest::mouseMove(route, start + QPoint(0, 400));
        QTest::mouseRelease(route, Qt::LeftButton, {}, start + QPoint(0, 400));
        QVERIFY(nested.isFinished());
    }

    void centredDialogTakesNestedSheetsWithIt()
    {
        Window w(900);
        QWidget* editor = nullptr;
        auto dialog = showCenteredSheetDialog(w.widget.get(), [&editor](QWidget*) {
            editor = tallContent(400);
            return editor;
        });
        auto first = showAppBottomSheet(editor, [](QWidget*) { return tallContent(100); });
        QWidget* second = nullptr;
        auto secondResult = showAppBottomSheet(editor, [&second](QWidget*) {
            second = tallContent(80);
            return second;
        });
        // Three routes on the card's navigator: the editor and the two sheets opened from it.
        QCOMPARE(CenteredSheetScope::sheetHostContextOf(editor)->depth(), 3);
        // One pop at the root takes the dialog and the navigator inside it. The futures of both
        // nested sheets must finish too, or their callers would wait for an answer that can't
        // come.
        w.root().pop();
        QVERIFY(dialog.isFinished());
        QVERIFY(first.isFinished());
        QVERIFY(secondResult.isFinished());
        QVERIFY(!w.root().canPop());
    }

    void menuOpensAsPopupAtEveryWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("narrow") << 360;
        QTest::newRow("wide") << 900;
    }
    void menuOpensAsPopupAtEveryWidth()
    {
        QFETCH(int, width);
        Window w(width);
        // The press comes first because the popup is placed beside the control pressed last.
        QTest::mouseClick(w.button, Qt::LeftButton);
        SheetOptions options;
        options.isDismissible = false;
        auto menu = showAppBottomSheet(
            w.widget.get(),
            [](QWidget*) {
                // It is the type of the content that selects a popup here. The same call with
                // plain content gives a card or a bottom sheet, depending on the width.
                auto* m = new AppBottomSheetMenu;
                auto* layout = new QVBoxLayout(m);
                layout->addWidget(new QLabel(QStringLiteral("Share")));
                return m;
            },
            options);
        Route* route = w.top();
        QCOMPARE(route->objectName(), QStringLiteral("mosswick::DesktopPopupRoute"));
        // Two pixels below the pressed button, left edges aligned.
        QWidget* label = route->findChild<QLabel*>();
        QVERIFY(DesktopPopupMenuScope::isIn(label));
        // Climbs from the label to the menu and then two levels more to the widget that is
        // positioned. A change in how the popup nests its widgets has to be followed here.
        QWidget* scroll = label->parentWidget()->parentWidget()->parentWidget();
        const QPoint topLeft = scroll->mapTo(route, QPoint(0, 0));
        QCOMPARE(topLeft, QPoint(40, 82));
        // A tap outside closes it even though the sheet options said otherwise.
        QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(width - 5, 690));
        QVERIFY(menu.isFinished());
    }

    void anchorResolution()
    {
        Window w(900);
        // No press yet: around the window's centre, where no control lies.
        const SheetAnchor first = SheetAnchor::nearCaller().resolve(w.widget.get());
        // With no press to go by, the anchor falls back to the middle of the 900 by 700 window and
        // is of the centred kind.
        QCOMPARE(first.kind(), SheetAnchor::Kind::centered);
        QCOMPARE(first.point(), QPointF(450, 350));
        // A press on a button: that button's rectangle.
        QTest::mouseClick(w.button, Qt::LeftButton);
        const SheetAnchor near = SheetAnchor::nearCaller().resolve(w.widget.get());
        QCOMPARE(near.kind(), SheetAnchor::Kind::near);
        QCOMPARE(near.rect(), QRectF(40, 40, 120, 40));
        // A press on plain space: centred on the point.
        QTest::mouseClick(w.widget.get(), Qt::LeftButton, {}, QPoint(600, 500));
        const SheetAnchor point = SheetAnchor::nearCaller().resolve(w.widget.get());
        // The latest press replaces the one on the button. Since no control lies at this point,
        // the anchor is the point itself and not a rectangle.
        QCOMPARE(point.kind(), SheetAnchor::Kind::centered);
        QCOMPARE(point.point(), QPointF(600, 500));
    }

    void sheetFromAnchoredCardReusesAnchor()
    {
        Window w(900);
        // Gives nearCaller a button to resolve to; the card then opens with its top at 40 + 40 + 2
        // = 82.
        QTest::mouseClick(w.button, Qt::LeftButton);
        QPushButton* inner = nullptr;
        SheetOptions options;
        options.anchor = SheetAnchor::nearCaller();
        showAppBottomSheet(
            w.widget.get(),
            [&inner](QWidget*) {
                auto* content = tallContent(150);
                inner = new QPushButton(QStringLiteral("Inner"), content);
                content->layout()->addWidget(inner);
                return content;
            },
            options);
        const QRectF firstCard = surfaceOf(w.top());
        QCOMPARE(firstCard.top(), 82.0);
        // This is now the latest press, but it lies inside an anchored card. Resolving from there
        // gives the rectangle of the button that opened the card, so a following sheet keeps the
        // same place.
        QTest::mouseClick(inner, Qt::LeftButton);
        const SheetAnchor again = SheetAnchor::nearCaller().resolve(inner);
        QCOMPARE(again.kind(), SheetAnchor::Kind::near);
        QCOMPARE(again.rect(), QRectF(40, 40, 120, 40));
    }

    void unresolvedAnchorIsAStateError()
    {
        auto content = std::make_unique<QWidget>();
        try {
            // The call is expected to throw before it returns a route, so the delete is not
            // reached and the content stays with its unique_ptr. The delete and QFAIL come into
            // play only if the anchor is accepted.
            delete detail::makeAdaptiveSheetRoute(content.get(), SheetAnchor::nearCaller(), true);
            QFAIL("an unresolved anchor was accepted");
        } catch (const StateError& e) {
            QCOMPARE(e.message(), QStringLiteral("SheetAnchor.nearCaller() must be resolved first"));
        }
    }

    void escapeStaysInItsWindow()
    {
        Window a(900);
        Window b(900);
        auto inA = showAppBottomSheet(a.widget.get(), [](QWidget*) { return tallContent(100); });
        auto inB = showAppBottomSheet(b.widget.get(), [](QWidget*) { return tallContent(100); });
        installRootEscape(a.widget.get());
        installRootEscape(b.widget.get());
        b.widget->activateWindow();
        // The key press below goes to the application's focus widget, which lies in window b only
        // once that window is really active.
        QVERIFY(QTest::qWaitForWindowActive(b.widget.get()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(inB.isFinished());
        QVERIFY(!inA.isFinished());
        // Each window has its own context, and this separation keeps one window's Escape away from
        // the other's sheets.
        QVERIFY(&KitContext::of(a.widget.get()) != &KitContext::of(b.widget.get()));
    }

    void focusAfterOpening()
    {
        Window w(900);
        // Turns animations back on for this window, because the test needs a moment when the route
        // is open but its entry is still running.
        KitContext::of(w.widget.get()).setDisableAnimations(false);
        QLineEdit* field = nullptr;
        QLineEdit* other = nullptr;
        QWidget* content = nullptr;
        showAppBottomSheet(w.widget.get(), [&](QWidget*) {
            content = tallContent(100, &field);
            other = new QLineEdit;
            content->layout()->addWidget(other);
            return content;
        });
        QVERIFY(!w.top()->isEntryCompleted());
        // Asked during the entry, the request is put off: the field has no focus yet and gets it
        // once the entry is complete.
        focusAfterSheetOpens(content, other);
        QVERIFY(!other->hasFocus());
        QTRY_VERIFY_WITH_TIMEOUT(w.top()->isEntryCompleted(), 2000);
        // Polled rather than checked once, as focus may arrive a little after the entry is
        // reported complete.
        QTRY_VERIFY(other->hasFocus());
        // On a route that is already open it focuses at once.
        focusAfterSheetOpens(content, field);
        QVERIFY(field->hasFocus());
    }
};

QV_TEST_CLASS(SheetHostTest)
#include "sheet_host_test.moc"
