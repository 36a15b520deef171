/*
 * Tests the bottom-sheet menus in both of their forms: the popup card opened through
 * showAppBottomSheet in a 900-wide window, and the menu put straight into the layout of a 400-wide
 * one. The divider rule is checked first on bare enum values and then on real menus. Popup tests
 * open the menu, look it up from the window, and in two cases click an entry and read the value
 * the sheet gives back. The helpers build items, turn a menu into a list of strings and count
 * coloured pixels in a grabbed image.
 */
#include "mosswick/src/balanced_tile_rows.h"
#include "mosswick/src/desktop_popup_menu.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/sheet_menus.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/text_view.h"
#include "tests/mosswick/kit_test_window.h"
#include "tests/support/test_main.h"

#include <QFrame>
#include <QPushButton>
#include <QTest>

// QTest keeps column values through Qt's meta-type system; this declares the element type of the
// vector column in dangerDividers_data.
Q_DECLARE_METATYPE(mosswick::MenuEntryKind)

using namespace mosswick;
using namespace Qt::Literals::StringLiterals;
using qvtest::KitWindow;

namespace {

// Builds an item with a fixed icon, so that calls differ in just the values under test. The item
// has no parent yet: the caller hands it to a menu or a layout. A result left at nullopt means the
// item carries no value.
AppBottomSheetMenuItem* item(const QString& label, bool danger = false, std::optional<QColor> color = {},
                             std::optional<QVariant> result = std::nullopt)
{
    AppBottomSheetMenuItem::Options o;
    o.icon = icons::share();
    o.label = label;
    o.danger = danger;
    o.color = color;
    o.result = std::move(result);
    return new AppBottomSheetMenuItem(std::move(o));
}

// Turns a menu into one string per entry, in order: the label of an item, a dash for the menu's
// own divider. A plain QFrame left among the entries would come out as "?" and fail the
// comparison.
QStringList shape(const AppBottomSheetMenu& menu)
{
    QStringList out;
    for (QWidget* entry : menu.entries()) {
        if (qobject_cast<AppBottomSheetMenuDivider*>(entry)) {
            out << u"—"_s;
        } else if (auto* i = qobject_cast<AppBottomSheetMenuItem*>(entry)) {
            out << i->label();
        } else {
            out << u"?"_s;
        }
    }
    return out;
}

// Pixels of a colour (within a small distance) inside a rectangle of an image.
int pixelsNear(const QImage& image, const QRect& area, QColor color)
{
    int count = 0;
    // QRect's bottom() and right() are the last row and column inside the area, so both loops
    // include them. The area has to lie within the image.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The distance is the sum of the three channel differences, alpha left out. Against
            // (0, 160, 0) a pixel of (10, 150, 10) is 30 away and counts; (20, 140, 20) is 60 away
            // and does not.
            if (std::abs(c.red() - color.red()) + std::abs(c.green() - color.green()) +
                    std::abs(c.blue() - color.blue()) <
                40) {
                ++count;
            }
        }
    }
    return count;
}

// Gives a part's place in an ancestor's coordinates, as used to read an image grabbed from that
// ancestor. geometry() would not do for a nested part, since it is relative to the direct parent.
QRect rectIn(const QWidget* part, const QWidget* ancestor)
{
    return QRect(part->mapTo(ancestor, QPoint(0, 0)), part->size());
}

} // namespace

// QTest runs the private slots as tests; a slot ending in _data fills the table for the slot of
// the same name, which then runs once per row.
class SheetMenusTest final : public QObject
{
    Q_OBJECT

private slots:
    void dangerDividers_data()
    {
        using K = MenuEntryKind;
        QTest::addColumn<std::vector<MenuEntryKind>>("entries");
        // The expected order is written as indexes into entries, with kInsertedDivider where a
        // line is added.
        QTest::addColumn<std::vector<int>>("shown");
        QTest::newRow("Share, Copy, Delete*: one line before Delete")
            << std::vector<K>{K::item, K::item, K::danger} << std::vector<int>{0, 1, kInsertedDivider, 2};
        // A danger run that opens the menu has nothing above it to be set apart from.
        QTest::newRow("Delete*, Remove*: none") << std::vector<K>{K::danger, K::danger} << std::vector<int>{0, 1};
        QTest::newRow("the caller's divider is not doubled")
            << std::vector<K>{K::item, K::divider, K::danger} << std::vector<int>{0, 1, 2};
        // Just the first danger item of a run gets a line: 1 and 2 stay together, while 4 gets its
        // own because the plain item 3 ended the run. No line follows a run.
        QTest::newRow("two runs of danger items")
            << std::vector<K>{K::item, K::danger, K::danger, K::item, K::danger}
            << std::vector<int>{0, kInsertedDivider, 1, 2, 3, kInsertedDivider, 4};
        QTest::newRow("empty") << std::vector<K>{} << std::vector<int>{};
    }
    void dangerDividers()
    {
        QFETCH(std::vector<MenuEntryKind>, entries);
        QFETCH(std::vector<int>, shown);
        QCOMPARE(withDangerDividers(entries), shown);
    }

    void menuSetsDangerItemsApart()
    {
        AppBottomSheetMenu menu({item(u"Share"_s), item(u"Copy"_s), item(u"Delete"_s, true)});
        QCOMPARE(shape(menu), (QStringList{u"Share"_s, u"Copy"_s, u"—"_s, u"Delete"_s}));
        AppBottomSheetMenu dangers({item(u"Delete"_s, true), item(u"Remove"_s, true)});
        QCOMPARE(shape(dangers), (QStringList{u"Delete"_s, u"Remove"_s}));
        // A plain divider becomes the menu's own, and is not doubled before a danger item.
        auto* plain = new QFrame;
        plain->setFrameShape(QFrame::HLine);
        AppBottomSheetMenu withLine({item(u"Copy"_s), plain, item(u"Delete"_s, true)});
        QCOMPARE(shape(withLine), (QStringList{u"Copy"_s, u"—"_s, u"Delete"_s}));
    }

    void itemColours()
    {
        KitWindow w(600);
        const QColor green(0, 160, 0);
        auto* tinted = item(u"Copy"_s, false, green);
        auto* danger = item(u"Delete"_s, true);
        w.layout()->addWidget(tinted);
        w.layout()->addWidget(danger);
        // Until the layout has given the row a real width, the grabbed images and the rectangles
        // of icon and label would mean nothing.
        QTRY_VERIFY_WITH_TIMEOUT(tinted->row()->width() > 100, 2000);
        const QColor red = QColor::fromRgba(AppColors::danger);
        const QColor text = QColor::fromRgba(AppTheme::of(tinted).colorScheme.onSurface);

        // A custom colour tints the icon only.
        QCOMPARE(tinted->row()->labelColor(), text);
        const QImage a = tinted->grab().toImage();
        // Green in the icon proves the tint and no green in the label proves that it stops there.
        // The third check shows that the label was drawn at all; an empty label would pass the
        // second one too.
        QVERIFY(pixelsNear(a, rectIn(tinted->row()->leading(), tinted), green) > 20);
        QCOMPARE(pixelsNear(a, rectIn(tinted->row()->labelView(), tinted), green), 0);
        QVERIFY(pixelsNear(a, rectIn(tinted->row()->labelView(), tinted), text) > 0);

        // A danger item colours icon and label.
        QCOMPARE(danger->row()->labelColor(), red);
        // No colour was given for this item, so the reported icon colour comes from the danger
        // flag.
        QCOMPARE(danger->iconColor(), std::optional<QColor>(red));
        const QImage b = danger->grab().toImage();
        QVERIFY(pixelsNear(b, rectIn(danger->row()->leading(), danger), red) > 20);
        QVERIFY(pixelsNear(b, rectIn(danger->row()->labelView(), danger), red) > 0);
    }

    void menuOpensAsPopupAndClosesWithTheItemsValue()
    {
        KitWindow w(900);
        auto* button = new QPushButton(u"More"_s, w.widget.get());
        button->setGeometry(40, 40, 120, 40);
        button->show();
        // The sheet call is given the window and not the button, so the click must come first for
        // the popup to be placed by it. The button's lower edge is at 40 + 40 = 80, which puts the
        // card at 82.
        QTest::mouseClick(button, Qt::LeftButton);
        auto chosen = showAppBottomSheet<int>(w.widget.get(), [](QWidget*) {
            return new AppBottomSheetMenu(
                {item(u"Share"_s, false, {}, 1), item(u"Copy"_s, false, {}, 2), item(u"Delete"_s, true, {}, 3)});
        });
        auto* menu = w.find<AppBottomSheetMenu>();
        QVERIFY(menu);
        QVERIFY(menu->isPopupForm());
        QVERIFY(!menu->titleView());
        QCOMPARE(w.top()->accessibleName(), KitContext::of(w.widget.get()).toolkitTexts().dismiss);
        // The position is taken from the surface rectangle inside the card, not from the card
        // widget's own corner.
        auto* card = w.find<DesktopPopupMenuCard>();
        QVERIFY(card);
        // Two below the pressed button, left edges aligned.
        QCOMPARE(card->mapTo(w.top(), card->surfaceRect().topLeft().toPoint()), QPoint(40, 82));
        // The search finds item rows and skips the line before Delete, so rows[2] is Delete and
        // its click must give 3.
        QList<DesktopPopupMenuItem*> rows = menu->findChildren<DesktopPopupMenuItem*>();
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0]->sizeHint().height(), 10 + 24 + 10);
        rows[2]->click();
        QTRY_VERIFY_WITH_TIMEOUT(chosen.isFinished(), 2000);
        QCOMPARE(chosen.result(), std::optional<int>(3));
    }

    void longLabelsStayWithin400()
    {
        KitWindow w(900);
        QTest::mouseClick(w.widget.get(), Qt::LeftButton, {}, QPoint(100, 100));
        const QString longLabel = u"Move to a folder whose name is far too long for any menu to hold on one line"_s;
        (void)showAppBottomSheet(w.widget.get(), [&](QWidget*) {
            return new AppBottomSheetMenu({item(u"Copy"_s), item(longLabel)});
        });
        auto* card = w.find<DesktopPopupMenuCard>();
        QVERIFY(card);
        // The long label wants more room than this, so the card ends exactly at its limit.
        QCOMPARE(card->surfaceRect().width(), 400.0);
        // A spot that is no control: the card's corner two below it.
        QCOMPARE(card->mapTo(w.top(), card->surfaceRect().topLeft().toPoint()), QPoint(100, 102));
        auto* longRow = card->findChildren<DesktopPopupMenuItem*>().at(1);
        QVERIFY(longRow->width() <= 400);
        (void)longRow->grab();
        // Read after the grab above, which makes the row paint even if no paint event has reached
        // it yet.
        QVERIFY(longRow->labelView()->isElided());
        QVERIFY(!card->findChildren<DesktopPopupMenuItem*>().at(0)->labelView()->isElided());
    }

    void menuEmbeddedInASheetShowsItsTitle()
    {
        KitWindow w(400);
        auto* menu = new AppBottomSheetMenu({item(u"Share"_s)}, u"Actions"_s);
        w.layout()->addWidget(menu);
        QVERIFY(!menu->isPopupForm());
        QVERIFY(menu->titleView());
        QCOMPARE(menu->titleView()->text(), u"Actions"_s);
        // The menu was given one item and no danger entry, so the first entry is that item and the
        // cast needs no check.
        auto* entry = static_cast<AppBottomSheetMenuItem*>(menu->entries().at(0));
        QVERIFY(!qobject_cast<DesktopPopupMenuItem*>(entry->row()));
        QTRY_COMPARE_WITH_TIMEOUT(entry->row()->height(), 56, 2000);
        QCOMPARE(entry->mapTo(menu, QPoint(0, 0)).x(), 16);
    }

    void tileMenuAlignment_data()
    {
        QTest::addColumn<int>("count");
        // The enum passes through the table as an int and is cast back in the test.
        QTest::addColumn<int>("alignment");
        QTest::addColumn<bool>("balanced");
        QTest::newRow("two tiles centre even with start alignment") << 2 << int(TileAlignment::start) << true;
        QTest::newRow("five tiles flow from the start") << 5 << int(TileAlignment::start) << false;
        QTest::newRow("five tiles centred") << 5 << int(TileAlignment::center) << true;
    }
    void tileMenuAlignment()
    {
        QFETCH(int, count);
        QFETCH(int, alignment);
        QFETCH(bool, balanced);
        KitWindow w(900);
        AppBottomSheetTileMenu::Options o;
        o.title = u"Add"_s;
        o.alignment = static_cast<TileAlignment>(alignment);
        for (int i = 0; i < count; ++i) {
            o.tiles.push_back(new AppBottomSheetTileItem(icons::key(), Qt::blue, u"Tile %1"_s.arg(i), {}));
        }
        // The copy points at the same tile widgets, so their geometry can be read once the menu
        // has laid them out.
        auto tiles = o.tiles;
        (void)showAppBottomSheet(w.widget.get(), [&](QWidget*) { return new AppBottomSheetTileMenu(o); });
        auto* menu = w.find<AppBottomSheetTileMenu>();
        QVERIFY(menu);
        QVERIFY(menu->titleBar());
        QCOMPARE(menu->tileRows()->isBalanced(), balanced);
        BalancedTileRows* rows = menu->tileRows()->rows();
        // Before the layout has run, tiles could share one y and the search for the end of the
        // first row would run too far.
        QTRY_VERIFY_WITH_TIMEOUT(rows->width() > 300, 2000);
        QCOMPARE(tiles[0]->size(), QSize(104, tiles[0]->sizeHint().height()));
        // The last tile of the first row.
        size_t last = 0;
        // Walks on while the next tile has the same y as the first. The size check comes first, so
        // the walk also ends when all tiles fit in one row.
        while (last + 1 < tiles.size() && tiles[last + 1]->y() == tiles[0]->y()) {
            ++last;
        }
        const int firstX = tiles[0]->x();
        // QRect::right() is the last column inside, hence the + 1: a tile at 0 with width 104 has
        // right() 103 and its edge at 104.
        const int lastRight = tiles[last]->geometry().right() + 1;
        // Centred means that the gap on the left equals the gap on the right, give or take one
        // pixel when the spare width is odd: gaps of 100 and 101 pass.
        if (balanced) {
            // The row is centred in the body.
            QVERIFY(std::abs(firstX - (rows->width() - lastRight)) <= 1);
        } else {
            QCOMPARE(firstX, 0);
        }
    }

    void tileMenuWithoutTitleHasNoTitleBarAndClosesWithTheTilesValue()
    {
        KitWindow w(900);
        AppBottomSheetTileMenu::Options o;
        int taps = 0;
        // The tile gets both a tap handler and a value of 7; one click must run the handler once
        // and close the sheet with that value.
        o.tiles.push_back(new AppBottomSheetTileItem(
            icons::key(), Qt::blue, u"Login"_s, [&taps] { ++taps; }, 7));
        auto tile = o.tiles[0];
        auto chosen = showAppBottomSheet<int>(w.widget.get(), [&](QWidget*) { return new AppBottomSheetTileMenu(o); });
        auto* menu = w.find<AppBottomSheetTileMenu>();
        QVERIFY(menu);
        QVERIFY(!menu->titleBar());
        QVERIFY(!w.top()->findChild<SheetTitleBar*>());
        QCOMPARE(tile->accessibleName(), u"Login"_s);
        tile->click();
        QTRY_VERIFY_WITH_TIMEOUT(chosen.isFinished(), 2000);
        QCOMPARE(chosen.result(), std::optional<int>(7));
        QCOMPARE(taps, 1);
    }
};

// The Q_OBJECT class is defined in a .cpp, so its moc output has to be included below it, where
// the class is complete.
QV_TEST_CLASS(SheetMenusTest)
#include "sheet_menus_test.moc"
