/*
 * Checks the selection bar, check indicator, filter chips, pill and segmented switcher, both
 * through their pure layout functions and as real widgets in a `KitWindow`. Each widget is created
 * with `new` and parented into that window, which deletes it when the test ends. Animations are
 * off unless the window's third argument is true, and state that may settle later is polled with
 * the `QTRY` macros. Expected widths are measured from the text at run time, so they hold for
 * whichever font is in use.
 */
#include "mosswick/src/buttons.h"
#include "mosswick/src/edge_faded_scroll.h"
#include "mosswick/src/empty_states.h"
#include "mosswick/src/filter_chips.h"
#include "mosswick/src/list_selection.h"
#include "mosswick/src/pills.h"
#include "mosswick/src/text_view.h"
#include "tests/mosswick/kit_test_window.h"
#include "tests/support/test_main.h"

#include <QScrollBar>
#include <QTest>

using namespace mosswick;
using namespace Qt::Literals::StringLiterals;
using qvtest::KitWindow;

namespace {

// The style has to match the one the bar measures its labels with, because the widths at which
// labels appear are worked out from this result.
double labelWidth(const QString& label, double scale = 1.0)
{
    return oneLineWidth(label, TextStyle{16.0, 600, std::nullopt, std::nullopt, std::nullopt}, scale);
}

// Each item's value equals its index, so a reported value names the chip directly. The default
// `withCount` of -1 matches no index and leaves every count at 0.
std::vector<FilterChipItem<int>> manyChips(int n, int withCount = -1, int count = 0)
{
    std::vector<FilterChipItem<int>> items;
    for (int i = 0; i < n; ++i) {
        items.push_back({i, u"Filter %1"_s.arg(i), Icon(), i == withCount ? count : 0});
    }
    return items;
}

} // namespace

class ListSelectionTest final : public QObject
{
    Q_OBJECT

private slots:
    // A label needs its text width plus 66 for the rest of the button, and an exact fit counts as
    // fitting. Each action is judged by itself, so one can be labelled while its neighbour shows
    // only an icon.
    void barLabelsAnActionOnlyWhenItsLabelFitsItsShare()
    {
        // Two actions on 300: shares of (300 - 12) / 2 = 144 each.
        const SelectionBarLayout two = selectionBarLayout(300, {78, 79}, false, false);
        QCOMPARE(two.actions.size(), size_t(2));
        QCOMPARE(two.actions[0].rect, QRectF(0, 0, 144, 48));
        QCOMPARE(two.actions[1].rect, QRectF(156, 0, 144, 48));
        QVERIFY(two.actions[0].labelled);  // 78 + 66 = 144
        QVERIFY(!two.actions[1].labelled); // 79 + 66 > 144
        QVERIFY(!two.trailing);
        // A trailing action takes 72 after a 12 gap; right to left everything mirrors.
        const SelectionBarLayout rtl = selectionBarLayout(300, {10, 10}, true, true);
        // What is left for the two actions is 300 − 72 − 12 = 216, less the gap of 12 between
        // them, so 102 each. Mirrored, the first action ends at the right edge and the trailing
        // one starts at 0.
        QCOMPARE(rtl.actions[0].rect, QRectF(300 - 102, 0, 102, 48));
        QCOMPARE(rtl.actions[1].rect, QRectF(300 - 102 - 12 - 102, 0, 102, 48));
        QCOMPARE(*rtl.trailing, QRectF(0, 0, 72, 48));
    }

    // Works out the widths at which labels should appear, then resizes one bar through them, which
    // also shows that the labels follow a resize.
    void barShowsIconsWithTooltipsWhenNarrowAndLabelsWhenWide()
    {
        KitWindow w(900);
        std::vector<SelectionBarAction> actions{{icons::contentCopy(), u"Copy"_s, [] {}, false},
                                                {icons::deleteOutline(), u"Delete everything selected"_s, [] {}, true}};
        auto* bar = new SelectionBottomBar(actions, std::nullopt, w.widget.get());
        bar->show();
        QCOMPARE(bar->height(), 8 + 48 + 12);
        // The bar keeps 12 at each side and 12 between the buttons; for 900 that is (900 − 36) / 2
        // = 432 each.
        auto shareAt = [](int width) { return (width - 24 - 12) / 2.0; };
        const double copy = labelWidth(u"Copy"_s);
        const double del = labelWidth(u"Delete everything selected"_s);
        // Narrow: neither fits. Middle: only the short one. Wide: both.
        const int narrow = static_cast<int>(2 * (copy + 66) + 36) - 4;
        const int middle = static_cast<int>(std::ceil(2 * (copy + 66) + 36)) + 1;
        // The middle case only means something if the long label does not fit there, so this is
        // checked before the loop relies on it.
        QVERIFY(shareAt(middle) < del + 66);
        for (const auto& [width, first, second] : std::vector<std::tuple<int, bool, bool>>{
                 {narrow, false, false}, {middle, true, false}, {900, true, true}}) {
            bar->resize(width, bar->height());
            QCOMPARE(bar->isLabelled(0), first);
            QCOMPARE(bar->isLabelled(1), second);
            for (int i = 0; i < 2; ++i) {
                SecondaryButton* b = bar->buttons()[static_cast<size_t>(i)];
                // The accessible name stays whether or not the label is drawn. The visible label
                // and the tooltip exclude each other, so the text can be found in exactly one of
                // them.
                QCOMPARE(b->body()->accessibleName(), actions[static_cast<size_t>(i)].label);
                QCOMPARE(b->label().isEmpty(), !bar->isLabelled(i));
                QCOMPARE(b->toolTip().isEmpty(), bar->isLabelled(i));
                // Shares can end in half a pixel while widget geometry is whole, hence the
                // tolerance of 1.
                QVERIFY(std::abs(b->geometry().width() - shareAt(width)) <= 1);
            }
        }
    }

    // An action with an empty callback counts as disabled. It then gets no colour of its own even
    // when it is marked destructive, and its button takes no input.
    void disabledDestructiveActionIsNotRed()
    {
        const SelectionBarAction enabled{icons::deleteOutline(), u"Delete"_s, [] {}, true};
        const SelectionBarAction disabled{icons::deleteOutline(), u"Delete"_s, {}, true};
        const SelectionBarAction plain{icons::contentCopy(), u"Copy"_s, [] {}, false};
        QCOMPARE(selectionActionColor(enabled), QColor::fromRgba(AppColors::danger));
        QVERIFY(!selectionActionColor(disabled));
        QVERIFY(!selectionActionColor(plain));

        KitWindow w(600);
        int copies = 0;
        // `buttons()` lists the trailing action after the ordinary ones, so it is index 2 here.
        auto* bar =
            new SelectionBottomBar({{icons::contentCopy(), u"Copy"_s, [&] { ++copies; }, false}, disabled},
                                   SelectionBarAction{icons::moreVert(), u"More"_s, [] {}, false}, w.widget.get());
        bar->resize(600, bar->height());
        bar->show();
        QVERIFY(!bar->buttons()[1]->body()->isEnabled());
        QTest::mouseClick(bar->buttons()[0]->body(), Qt::LeftButton);
        QCOMPARE(copies, 1);
        // The trailing action is icon-only in its 72 slot at the end.
        SecondaryButton* more = bar->buttons()[2];
        // The slot ends 12 before the right edge: x = 600 − 12 − 72 = 516. Having no label, it
        // carries its name in the tooltip and the accessible name.
        QCOMPARE(more->geometry(), QRect(600 - 12 - 72, 8, 72, 48));
        QCOMPARE(more->toolTip(), u"More"_s);
        QCOMPARE(more->body()->accessibleName(), u"More"_s);
    }

    // Needs a window with animations on, as otherwise the progress would jump at once and the way
    // to 1 would not be exercised.
    void checkIndicatorAnimatesBetweenItsLooks()
    {
        KitWindow w(300, 300, true);
        auto* check = new SelectionCheckIndicator(false, w.widget.get());
        check->show();
        QCOMPARE(check->size(), QSize(22, 22));
        QCOMPARE(check->progress(), 0.0);
        check->setSelected(true);
        // The selected state changes immediately; only the drawn progress takes time to follow.
        QVERIFY(check->isSelected());
        QTRY_COMPARE_WITH_TIMEOUT(check->progress(), 1.0, 5000);
        // With animations switched off the indicator must reach its end value inside
        // `setSelected`, so the next comparison does not wait.
        KitContext::of(w.widget.get()).setDisableAnimations(true);
        check->setSelected(false);
        QCOMPARE(check->progress(), 0.0);
    }

    // An empty badge text in a row means that the chip must have no badge at all. Counts too large
    // for the badge are cut to "99+", as with 120.
    void chipBadges_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("badge");
        QTest::newRow("zero") << 0 << QString();
        QTest::newRow("seven") << 7 << u"7"_s;
        QTest::newRow("120") << 120 << u"99+"_s;
    }
    void chipBadges()
    {
        QFETCH(int, count);
        QFETCH(QString, badge);
        KitWindow w(400);
        // The count goes on chip 1 while chip 0 is the selected one, so the badge is checked on an
        // unselected chip.
        auto* bar = new FilterChipBar<int>(manyChips(2, 1, count), 0, {}, w.widget.get());
        bar->resize(400, 40);
        bar->show();
        detail::FilterChip* chip = bar->chip(1);
        QCOMPARE(chip->badge() != nullptr, !badge.isEmpty());
        // The badge brings the chip's end padding down from 10 to 4.
        QCOMPARE(chip->endPadding(), badge.isEmpty() ? 10 : 4);
        if (chip->badge()) {
            QCOMPARE(chip->badge()->label(), badge);
            QCOMPARE(chip->badge()->boxSize().height(), 18.0);
        }
        QVERIFY(chip->height() >= 30 && chip->width() >= 50);
        QCOMPARE(bar->height(), 40);
    }

    // Chip 1 starts selected and shows white text; the others use the theme's text and outline
    // colours.
    void chipColoursFollowSelectionAndTheme()
    {
        KitWindow w(400);
        int tapped = -1;
        auto* bar = new FilterChipBar<int>(
            manyChips(3), 1, [&](const int& v) { tapped = v; }, w.widget.get());
        bar->resize(400, 40);
        bar->show();
        QCOMPARE(bar->chip(1)->foregroundColor(), QColor(Qt::white));
        QCOMPARE(bar->chip(0)->foregroundColor(), QColor::fromRgba(kFilterChipTextLight));
        QCOMPARE(bar->chip(0)->outlineColor(), QColor::fromRgba(kFilterChipOutlineLight));
        QTest::mouseClick(bar->chip(2), Qt::LeftButton);
        QCOMPARE(tapped, 2);
        // The tap only reports; the caller selects.
        QVERIFY(!bar->chip(2)->isSelected());
        bar->setSelected(2);
        QVERIFY(bar->chip(2)->isSelected());
        QVERIFY(!bar->chip(1)->isSelected());
        // Chip 0 is still unselected, so it must move to the dark pair of colours. The text colour
        // is polled since it need not have changed when the call returns; the outline is read once
        // the text has settled.
        KitContext::of(w.widget.get()).theme().setBrightness(Brightness::dark, false);
        QTRY_COMPARE_WITH_TIMEOUT(bar->chip(0)->foregroundColor(), QColor::fromRgba(kFilterChipTextDark), 5000);
        QCOMPARE(bar->chip(0)->outlineColor(), QColor::fromRgba(kFilterChipOutlineDark));
    }

    void chipSelectedOutOfViewScrollsToTheMiddle_data()
    {
        QTest::addColumn<bool>("rtl");
        QTest::newRow("left to right") << false;
        QTest::newRow("right to left") << true;
    }
    // Runs with animations on, so that a later selection can be caught before it has scrolled.
    void chipSelectedOutOfViewScrollsToTheMiddle()
    {
        QFETCH(bool, rtl);
        KitWindow w(360, 700, true);
        w.widget->setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
        // Selected at its first showing: in the middle at once.
        auto* bar = new FilterChipBar<int>(manyChips(12), 6, {}, w.widget.get());
        bar->setGeometry(0, 0, 360, 40);
        bar->show();
        // Gives the signed distance in pixels from the chip's centre to the viewport's centre. It
        // is measured on screen, so the same check serves both directions.
        auto middleOf = [&](int index) {
            const QWidget* chip = bar->chip(index);
            const QPoint centre = chip->mapTo(bar->scroll()->viewport(), chip->rect().center());
            return centre.x() - bar->scroll()->viewport()->width() / 2;
        };
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(middleOf(6)) <= 1, 5000);
        // Selected later, far out of view: it comes to the middle over the animation.
        bar->setSelected(2);
        // Read straight after the selection, the chip is still far from the middle, which proves
        // that the bar scrolls there and does not jump.
        QVERIFY(std::abs(middleOf(2)) > 100);
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(middleOf(2)) <= 1, 5000);
        // Near the start the bar cannot scroll before its start.
        bar->setSelected(0);
        QTRY_COMPARE_WITH_TIMEOUT(bar->scrollOffset(), 0.0, 5000);
    }

    // The offset is chip start + half its width − half the viewport, kept between 0 and content −
    // viewport. 500 + 40 − 150 = 390 stays; 10 + 40 − 150 = −100 becomes 0; 950 + 25 − 150 = 825
    // becomes 1000 − 300 = 700. Content narrower than the viewport gives 0.
    void chipCentreOffsets()
    {
        QCOMPARE(chipCentreScrollOffset(500, 80, 300, 1000), 390.0);
        QCOMPARE(chipCentreScrollOffset(10, 80, 300, 1000), 0.0);
        QCOMPARE(chipCentreScrollOffset(950, 50, 300, 1000), 700.0);
        QCOMPARE(chipCentreScrollOffset(100, 50, 300, 200), 0.0);
    }

    // Covers the eight combinations of scale, trailing icon and label, with a row name built for
    // each so that a failure tells which one it was.
    void pillMeasuresEqualTheLaidOutPill_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("trailing");
        QTest::addColumn<QString>("label");
        for (const double scale : {1.0, 2.0}) {
            for (const bool trailing : {false, true}) {
                for (const QString& label : {QString(), u"Clipboard: 3 items"_s}) {
                    QTest::addRow("scale %g%s%s", scale, trailing ? ", trailing" : "",
                                  label.isEmpty() ? ", no label" : "")
                        << scale << trailing << label;
                }
            }
        }
    }
    // The static measures must predict the size that the real pill gets, because a caller may use
    // them before any pill exists.
    void pillMeasuresEqualTheLaidOutPill()
    {
        QFETCH(double, scale);
        QFETCH(bool, trailing);
        QFETCH(QString, label);
        KitWindow w(600);
        KitContext::of(w.widget.get()).setTextScale(scale);
        auto* pill = new SelectedPill(
            new IconView(icons::key(), 18), label, [] {}, trailing ? icons::chevronRight() : Icon());
        // The alignment keeps the layout from stretching the pill over the column, so its own size
        // can be compared.
        w.layout()->addWidget(pill, 0, Qt::AlignLeft | Qt::AlignTop);
        const int width = SelectedPill::measureWidth(w.widget.get(), trailing, label);
        // Laid out once the window's layout has run.
        QTRY_COMPARE_WITH_TIMEOUT(
            pill->size(), QSize(width, static_cast<int>(std::ceil(SelectedPill::measureHeight(w.widget.get())))), 5000);
        // Only the 24 content scales, not the 8 around it: 32 at scale 1 and 56 at scale 2.
        QCOMPARE(SelectedPill::measureHeight(w.widget.get()), 24 * scale + 8);
        // The parts add up: the label fits exactly, one pixel less cuts it.
        QVERIFY(!pill->labelElided());
        if (!label.isEmpty()) {
            pill->setFixedWidth(width - 1);
            QVERIFY(pill->labelElided());
        }
        // Paddings and gaps stay fixed while the icons scale. At scale 1 this is 12 + 4 + 24 = 40
        // without a trailing icon and 4 + 4 + 24 + 18 + 6 = 56 with one.
        const double fixed = (trailing ? 4 : 12) + 4 + 24 * scale + (trailing ? 18 * scale + 6 : 0);
        if (label.isEmpty()) {
            QCOMPARE(width, static_cast<int>(std::ceil(fixed)));
        } else {
            const double text = oneLineWidth(label, SelectedPill::labelStyle(w.widget.get()), scale);
            // A label adds its text and a gap of 6, and without one both are dropped. The sum is
            // rounded up once at the end, as rounding each part could come out a pixel wider.
            QCOMPARE(width, static_cast<int>(std::ceil(fixed + 6 + text)));
        }
    }

    // Both segments cost 44, plus 22 and the text width where there is a label: 8 + 88 + 72 + 92 =
    // 260. An empty label drops its 22 too, giving 188. The content layout needs the full width,
    // so 299.5 for 300 already wraps.
    void switcherContentWidths()
    {
        QCOMPARE(segmentedContentWidth({50, 70}, {u"a"_s, u"b"_s}), 8 + 2 * 44 + 22 + 50 + 22 + 70.0);
        QCOMPARE(segmentedContentWidth({0, 70}, {QString(), u"b"_s}), 8 + 2 * 44 + 22 + 70.0);
        QCOMPARE(segmentLayoutFor(300, 300), SegmentLayout::content);
        QCOMPARE(segmentLayoutFor(299.5, 300), SegmentLayout::wrap);
        QCOMPARE(segmentLayoutFor(std::numeric_limits<double>::infinity(), 1e9), SegmentLayout::content);
    }

    void switcherWrapsWithSharedWidthsOnlyWhenItsTextsDoNotFit()
    {
        KitWindow w(900);
        int changed = -1;
        auto* sw = new PillSegmentedSwitcher(
            {u"On this device"_s, u"With a security key or another phone"_s}, 1, [&](int i) { changed = i; },
            w.widget.get());
        // Rounded up, since a width even a fraction under the content width would switch to the
        // wrapped layout.
        const int content = static_cast<int>(std::ceil(sw->contentWidth()));
        sw->setGeometry(0, 0, content, sw->heightForWidth(content));
        sw->show();
        QCOMPARE(sw->currentLayout(), SegmentLayout::content);
        const QRect a = sw->segment(0)->geometry();
        const QRect b = sw->segment(1)->geometry();
        // When the texts fit, each segment is as wide as its own content, so these two labels must
        // give different widths.
        QVERIFY(a.width() != b.width());
        QVERIFY(sw->showsCheck(1));
        QVERIFY(!sw->showsCheck(0));
        QCOMPARE(a.height(), b.height());

        const int narrow = 300;
        sw->setGeometry(0, 0, narrow, sw->heightForWidth(narrow));
        QCOMPARE(sw->currentLayout(), SegmentLayout::wrap);
        const QRect wa = sw->segment(0)->geometry();
        const QRect wb = sw->segment(1)->geometry();
        QVERIFY(std::abs(wa.width() - wb.width()) <= 1);
        // The 8 around the segments is the same as in the content width; the remaining 292 is
        // split evenly, 146 each.
        QCOMPARE(wa.width() + wb.width(), narrow - 8);
        QCOMPARE(wa.height(), wb.height());
        QVERIFY(sw->showsCheck(1));
        // More than one line's height shows that the long text really wrapped and was not cut; the
        // extra 1 allows for rounding.
        QVERIFY(sw->segmentText(1)->height() > sw->segmentText(1)->resolvedStyle().lineHeight() + 1);
        QTest::mouseClick(sw->segment(0), Qt::LeftButton);
        QCOMPARE(changed, 0);
        // The click has only reported index 0, so the test selects it as a caller would. The check
        // mark and the checked state must then move together.
        sw->setSelectedIndex(0);
        QVERIFY(sw->showsCheck(0));
        QVERIFY(!sw->showsCheck(1));
        QVERIFY(sw->segment(0)->isChecked());
        QVERIFY(!sw->segment(1)->isChecked());
    }
};

QV_TEST_CLASS(ListSelectionTest)
#include "list_selection_test.moc"
