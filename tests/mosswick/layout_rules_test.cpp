/*
 * Feeds plain numbers to the kit's layout functions and compares the rectangles, offsets and flags
 * they return, so no window is needed. Where a slot has a partner ending in `_data`, Qt Test runs
 * the partner first and then the slot once for each row; the `QFETCH` names and types must match
 * the columns added there. Many rows sit exactly on a limit or just past it, so a changed gap,
 * margin or comparison shows up as a failed row.
 */
#include "mosswick/src/adaptive_shell.h"
#include "mosswick/src/app_screen_bar.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/card_surfaces.h"
#include "mosswick/src/edge_faded_scroll.h"
#include "mosswick/src/pane_divider.h"
#include "mosswick/src/settings_rows.h"
#include "mosswick/src/sheet_anchor.h"
#include "tests/support/test_main.h"

#include <QTest>

#include <limits>

using namespace mosswick;

// The kit's layout rules as tables, without widgets.
class LayoutRulesTest final : public QObject
{
    Q_OBJECT

private slots:
    // The child is centred on the point, then pushed back until 8 is left at each edge of the 800
    // × 600 area. At (5, 5) plain centring would give (-95, -45), so both axes stop at 8.
    void centeredAtKeepsInside_data()
    {
        QTest::addColumn<QPointF>("centre");
        QTest::addColumn<QSizeF>("child");
        QTest::addColumn<QPointF>("topLeft");
        const QSizeF card(200, 100);
        QTest::newRow("middle") << QPointF(400, 300) << card << QPointF(300, 250);
        QTest::newRow("top-left corner") << QPointF(5, 5) << card << QPointF(8, 8);
        QTest::newRow("bottom-right corner") << QPointF(799, 599) << card << QPointF(800 - 200 - 8, 600 - 100 - 8);
    }
    void centeredAtKeepsInside()
    {
        QFETCH(QPointF, centre);
        QFETCH(QSizeF, child);
        QFETCH(QPointF, topLeft);
        QCOMPARE(centeredAtPosition(QSizeF(800, 600), centre, child), topLeft);
        // The largest child leaves the same 8 on both sides: 800 − 16 = 784 and 600 − 16 = 584.
        QCOMPARE(centeredAtMaxSize(QSizeF(800, 600)), QSizeF(784, 584));
    }

    // A 200 × 150 menu goes 2 below its anchor with the left edges aligned, and changes side only
    // where it would leave the 800 × 600 area.
    void popupPlacement_data()
    {
        QTest::addColumn<QRectF>("anchor");
        QTest::addColumn<QMarginsF>("insets");
        QTest::addColumn<QPointF>("topLeft");
        const QSizeF menu(200, 150);
        Q_UNUSED(menu);
        QTest::newRow("below, left edges aligned") << QRectF(100, 100, 80, 40) << QMarginsF() << QPointF(100, 142);
        // Left-aligned, the menu would reach 700 + 200 = 900, past the area, so its right edge
        // takes the anchor's right edge at 780.
        QTest::newRow("right edge aligned near the right") << QRectF(700, 100, 80, 40) << QMarginsF()
                                                            << QPointF(780 - 200, 142);
        // Below the anchor the menu would end at 500 + 40 + 2 + 150 = 692, past 600, so it goes 2
        // above the anchor instead.
        QTest::newRow("above near the bottom") << QRectF(100, 500, 80, 40) << QMarginsF() << QPointF(100, 500 - 150 - 2);
        QTest::newRow("zero-size point") << QRectF(300, 200, 0, 0) << QMarginsF() << QPointF(300, 202);
        // The insets add to the edge margin of 8. The anchor alone would give (0, 12), but the
        // least allowed position is (20 + 8, 30 + 8).
        QTest::newRow("clamped inside the insets") << QRectF(0, 0, 10, 10) << QMarginsF(20, 30, 0, 0)
                                                    << QPointF(28, 38);
    }
    void popupPlacement()
    {
        QFETCH(QRectF, anchor);
        QFETCH(QMarginsF, insets);
        QFETCH(QPointF, topLeft);
        QCOMPARE(popupAtAnchorPosition(QSizeF(800, 600), insets, anchor, QSizeF(200, 150)), topLeft);
    }

    // With room, label and spinner are centred as one group: the label moves by half of w, which
    // is 17, and the spinner takes the freed side with a gap of 8. The spinner's y is (20 − 26) /
    // 2 = −3 in every row.
    void spinnerBesideText_data()
    {
        QTest::addColumn<double>("maxWidth");
        QTest::addColumn<bool>("rtl");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<QPointF>("label");
        QTest::addColumn<QPointF>("spinner");
        // Label 100 × 20, spinner 26 × 26: w = 34.
        QTest::newRow("room, ltr") << 134.0 << false << false << QPointF(17, 0) << QPointF(-17, -3);
        QTest::newRow("room, rtl") << 134.0 << true << false << QPointF(-17, 0) << QPointF(100 - 17 + 8, -3);
        // 100 + 34 = 134 is the least width for both. At 133 the label is hidden and the spinner
        // is centred over its place, (100 − 26) / 2 = 37.
        QTest::newRow("no room") << 133.0 << false << true << QPointF(0, 0) << QPointF(37, -3);
    }
    void spinnerBesideText()
    {
        QFETCH(double, maxWidth);
        QFETCH(bool, rtl);
        QFETCH(bool, hidden);
        QFETCH(QPointF, label);
        QFETCH(QPointF, spinner);
        const SpinnerPlacement p = childWithSpinnerLayout(QSizeF(100, 20), QSizeF(26, 26), maxWidth, rtl);
        QCOMPARE(p.labelHidden, hidden);
        QCOMPARE(p.labelOffset, label);
        QCOMPARE(p.spinnerOffset, spinner);
    }

    // Each button gets (300 − 12) / 2 = 144. A need of exactly 144 still fits; one button needing
    // 145 stacks both at full width, with the primary on top and the secondary at 48 + 12 = 60.
    void buttonPair_data()
    {
        QTest::addColumn<double>("secondary");
        QTest::addColumn<double>("primary");
        QTest::addColumn<bool>("rtl");
        QTest::addColumn<bool>("stacked");
        QTest::addColumn<QRectF>("primaryRect");
        QTest::addColumn<QRectF>("secondaryRect");
        QTest::newRow("both fit") << 144.0 << 100.0 << false << false << QRectF(156, 0, 144, 48)
                                  << QRectF(0, 0, 144, 48);
        QTest::newRow("one needs 145") << 100.0 << 145.0 << false << true << QRectF(0, 0, 300, 48)
                                       << QRectF(0, 60, 300, 48);
        QTest::newRow("rtl puts the primary left") << 100.0 << 100.0 << true << false << QRectF(0, 0, 144, 48)
                                                   << QRectF(156, 0, 144, 48);
    }
    void buttonPair()
    {
        QFETCH(double, secondary);
        QFETCH(double, primary);
        QFETCH(bool, rtl);
        QFETCH(bool, stacked);
        QFETCH(QRectF, primaryRect);
        QFETCH(QRectF, secondaryRect);
        const auto h48 = [](double) { return 48.0; };
        const ButtonPairLayout l = actionButtonPairLayout(300, 12, secondary, primary, h48, h48, rtl);
        QCOMPARE(l.stacked, stacked);
        QCOMPARE(l.primary, primaryRect);
        QCOMPARE(l.secondary, secondaryRect);
        // Unbounded: as wide as both side by side.
        const ButtonPairLayout open =
            actionButtonPairLayout(std::numeric_limits<double>::infinity(), 12, 100, 120, h48, h48, false);
        // With no width to share out, each button keeps its own need: 100 + 12 + 120 = 232.
        QCOMPARE(open.size.width(), 232.0);
    }

    // Title, a gap of 12 and value must stay half a pixel under the available 260. 100 + 12 +
    // 147.5 = 259.5 passes, while 100 + 12 + 148 = 260 stacks.
    void labelValueDecision_data()
    {
        QTest::addColumn<double>("title");
        QTest::addColumn<double>("value");
        QTest::addColumn<bool>("subtitle");
        QTest::addColumn<bool>("side");
        // A row 360 wide with leading icon and chevron: A = 360 − 32 − 36 − 32 = 260.
        QTest::newRow("exactly 260 stacks") << 100.0 << 148.0 << false << false;
        QTest::newRow("259.5 fits") << 100.0 << 147.5 << false << true;
        QTest::newRow("a subtitle always stacks") << 10.0 << 10.0 << true << false;
    }
    void labelValueDecision()
    {
        QFETCH(double, title);
        QFETCH(double, value);
        QFETCH(bool, subtitle);
        QFETCH(bool, side);
        LabelValueMeasure m;
        // The row's 32 of padding is already taken off here; the function itself subtracts 36 for
        // the leading icon and 32 for the chevron.
        m.width = 360 - 32;
        m.hasLeading = true;
        m.hasChevron = true;
        m.hasSubtitle = subtitle;
        m.titleWidth = title;
        m.valueWidth = value;
        QCOMPARE(labelValueAvailable(m), 260.0);
        QCOMPARE(labelValueSideBySide(m), side);
        m.valueIconSize = 14;
        // A 14 icon beside the value costs 18 more. The row that fitted at 259.5 now needs 277.5
        // and must stack; a row that stacks anyway passes through the first half of the condition.
        QVERIFY(!labelValueSideBySide(m) || title + 12 + value + 18 <= 259.5);
    }

    // The upper limit for the list pane follows the available width, but stays between 260 and
    // 500.
    void paneClamps_data()
    {
        QTest::addColumn<double>("available");
        QTest::addColumn<double>("max");
        QTest::newRow("800") << 800.0 << 473.0;
        QTest::newRow("narrow keeps the floor") << 500.0 << 260.0;
        QTest::newRow("wide keeps the ceiling") << 2000.0 << 500.0;
    }
    void paneClamps()
    {
        QFETCH(double, available);
        QFETCH(double, max);
        QCOMPARE(paneDividerMax(available), max);
        // A drag far past either end stops at the limit: 320 + 1000 gives `max`, 320 − 1000 gives
        // 260. In the narrow row both limits are 260, so the pane cannot move at all.
        QCOMPARE(paneWidthAfterDrag(320, 1000, max), max);
        QCOMPARE(paneWidthAfterDrag(320, -1000, max), 260.0);
        QCOMPARE(paneListWidthFor(900, max), max);
    }

    // The x is 400 − 16 − 56 = 328 throughout; only the bottom of the content and the bottom inset
    // change.
    void fabLocation()
    {
        // With a bottom bar of 56 the button sits 16 above it, 16 from the right edge.
        QCOMPARE(symmetricEndFloatFabLocation(QSizeF(400, 800), 744, 0, QSizeF(56, 56)), QPointF(328, 800 - 72 - 56));
        QCOMPARE(symmetricEndFloatFabLocation(QSizeF(400, 800), 800, 0, QSizeF(56, 56)), QPointF(328, 800 - 16 - 56));
        // An inset of 30 replaces the usual gap of 16 and is not added to it.
        QCOMPARE(symmetricEndFloatFabLocation(QSizeF(400, 800), 800, 30, QSizeF(56, 56)), QPointF(328, 800 - 30 - 56));
    }

    // The result is the height of the card that lies under the keyboard.
    void keyboardCover_data()
    {
        QTest::addColumn<double>("keyboard");
        QTest::addColumn<double>("cover");
        // A 400-high card centred in a 1000-high window spans 300..700.
        QTest::newRow("closed") << 0.0 << 0.0;
        // The keyboard's top is at 1000 − 500 = 500, so the card's 500..700 is covered.
        QTest::newRow("lower half") << 500.0 << 200.0;
        // The keyboard reaches up to 100, above the card's top, so the cover stops at the card's
        // height of 400.
        QTest::newRow("all of it") << 900.0 << 400.0;
    }
    void keyboardCover()
    {
        QFETCH(double, keyboard);
        QFETCH(double, cover);
        QCOMPARE(authCardKeyboardCover(1000, 0, 0, keyboard, 400), cover);
    }

    // Stops are fractions of the extent, here 24 / 240 = 0.1, and a side that does not fade gets
    // 0. A distance of 1 does not yet count as something to fade; 2 does.
    void edgeFades()
    {
        QVERIFY(!fadesBeyond(1));
        QVERIFY(fadesBeyond(2));
        const EdgeFadeStops both = edgeFadeStops(240, 24, true, true);
        QCOMPARE(both.start, 0.1);
        QCOMPARE(both.end, 0.1);
        const EdgeFadeStops none = edgeFadeStops(240, 24, false, false);
        QCOMPARE(none.start, 0.0);
        QCOMPARE(none.end, 0.0);
    }

    // The first flag alone narrows the spacing from 16 to 8, and the second brings 16 back. An
    // explicit value wins over the flags.
    void titleSpacing()
    {
        QCOMPARE(appBarTitleSpacing(false, false, std::nullopt), 16.0);
        QCOMPARE(appBarTitleSpacing(true, false, std::nullopt), 8.0);
        QCOMPARE(appBarTitleSpacing(true, true, std::nullopt), 16.0);
        QCOMPARE(appBarTitleSpacing(true, false, 4.0), 4.0);
    }

    // Icons must contrast with the background: light on the near-black colour, dark on the
    // near-white one.
    void systemBars()
    {
        const SystemBarsStyle dark = appSystemBarsStyle(QColor::fromRgba(0xFF010102));
        QVERIFY(dark.navigationIconsLight);
        QVERIFY(dark.statusIconsLight);
        const SystemBarsStyle light = appSystemBarsStyle(QColor::fromRgba(0xFFF1F1F3));
        QVERIFY(!light.navigationIconsLight);
        QCOMPARE(light.statusBarColor.alpha(), 0);
    }
};

// The class has `Q_OBJECT` in a .cpp file, so the moc output has to be included after it for its
// meta-object to be compiled.
QV_TEST_CLASS(LayoutRulesTest)
#include "layout_rules_test.moc"
