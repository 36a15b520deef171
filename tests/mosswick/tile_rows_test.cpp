#include "mosswick/src/app_reorder.h"
#include "mosswick/src/balanced_tile_rows.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/empty_states.h"
#include "mosswick/src/qr_sheet.h"
#include "mosswick/src/record_rows.h"
#include "mosswick/src/result_item_sheet.h"
#include "mosswick/src/settings_rows.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/text_view.h"
#include "quenby/src/qr_image_decoder.h"
#include "tests/mosswick/kit_test_window.h"
#include "tests/support/test_main.h"

#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace mosswick;
using namespace Qt::Literals::StringLiterals;
using qvtest::KitWindow;

namespace {

std::vector<QSizeF> tiles(const std::vector<double>& widths, double height = 50)
{
    std::vector<QSizeF> out;
    for (double w : widths) {
        out.emplace_back(w, height);
    }
    return out;
}

QWidget* fixedBox(QSize size)
{
    auto* w = new QWidget;
    w->setFixedSize(size);
    return w;
}

} // namespace

class TileRowsTest final : public QObject
{
    Q_OBJECT

private slots:
    void splitEvenly_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("rows");
        QTest::addColumn<std::vector<int>>("sizes");
        QTest::newRow("7 in 3") << 7 << 3 << std::vector<int>{3, 2, 2};
        QTest::newRow("5 in 8: one each") << 5 << 8 << std::vector<int>{1, 1, 1, 1, 1};
        QTest::newRow("6 in 2") << 6 << 2 << std::vector<int>{3, 3};
        QTest::newRow("none") << 0 << 3 << std::vector<int>{};
        QTest::newRow("no rows asked: one") << 4 << 0 << std::vector<int>{4};
    }
    void splitEvenly()
    {
        QFETCH(int, count);
        QFETCH(int, rows);
        QFETCH(std::vector<int>, sizes);
        QCOMPARE(BalancedTileRows::splitEvenly(count, rows), sizes);
    }

    void rowSplit_data()
    {
        QTest::addColumn<std::vector<double>>("widths");
        QTest::addColumn<double>("maxWidth");
        QTest::addColumn<std::vector<int>>("rows");
        QTest::newRow("four 100 in 350: 2 + 2, not greedy 3 + 1")
            << std::vector<double>{100, 100, 100, 100} << 350.0 << std::vector<int>{2, 2};
        QTest::newRow("five 100 in 350: 3 + 2")
            << std::vector<double>{100, 100, 100, 100, 100} << 350.0 << std::vector<int>{3, 2};
        QTest::newRow("even split too wide: greedy kept")
            << std::vector<double>{100, 100, 100, 300} << 350.0 << std::vector<int>{3, 1};
        QTest::newRow("a tile as wide as the space: a row of its own")
            << std::vector<double>{350, 100} << 350.0 << std::vector<int>{1, 1};
        QTest::newRow("a tile wider than the space is kept")
            << std::vector<double>{500} << 350.0 << std::vector<int>{1};
        QTest::newRow("all in one row") << std::vector<double>{100, 100, 100} << 316.0 << std::vector<int>{3};
        QTest::newRow("no tiles") << std::vector<double>{} << 350.0 << std::vector<int>{};
    }
    void rowSplit()
    {
        QFETCH(std::vector<double>, widths);
        QFETCH(double, maxWidth);
        QFETCH(std::vector<int>, rows);
        QCOMPARE(BalancedTileRows::rowSizes(widths, 8, maxWidth), rows);
    }

    void placementCentresAndMirrorsRows()
    {
        const auto sizes = tiles({100, 100, 100, 100});
        const TileRowsPlacement ltr = BalancedTileRows::place(sizes, 8, 12, 350, false, 350);
        QCOMPARE(ltr.size, QSizeF(350, 112));
        const std::vector<QRectF> expected = {QRectF(71, 0, 100, 50), QRectF(179, 0, 100, 50), QRectF(71, 62, 100, 50),
                                              QRectF(179, 62, 100, 50)};
        QCOMPARE(ltr.rects, expected);
        // Right to left: the first tile of each row stands at the right, the rows stay centred.
        const TileRowsPlacement rtl = BalancedTileRows::place(sizes, 8, 12, 350, true, 350);
        QCOMPARE(rtl.rects[0], expected[1]);
        QCOMPARE(rtl.rects[1], expected[0]);
        QCOMPARE(rtl.rects[2], expected[3]);
        QCOMPARE(rtl.rects[3], expected[2]);
        // Without a width to fill, the box is as wide as its widest row.
        QCOMPARE(BalancedTileRows::place(sizes, 8, 12, 350, false).size, QSizeF(208, 112));
        // Rows are as high as their highest tile, tiles top-aligned.
        const TileRowsPlacement mixed =
            BalancedTileRows::place({QSizeF(100, 40), QSizeF(100, 70), QSizeF(100, 30)}, 8, 12, 250, false);
        QCOMPARE(mixed.rects[2].top(), 82.0);
        QCOMPARE(mixed.size.height(), 112.0);
        // No tiles: 0 × 0.
        QCOMPARE(BalancedTileRows::place({}, 8, 12, 350, false).size, QSizeF(0, 0));
    }

    void flowRowsStartAtTheLeadingEdge()
    {
        const auto sizes = tiles({100, 100, 100, 100, 100});
        const TileRowsPlacement ltr =
            BalancedTileRows::place(sizes, 8, 12, 350, false, 350, TileRowsMode::flowFromStart);
        QCOMPARE(ltr.rects[0].left(), 0.0);
        QCOMPARE(ltr.rects[3], QRectF(0, 62, 100, 50));
        const TileRowsPlacement rtl =
            BalancedTileRows::place(sizes, 8, 12, 350, true, 350, TileRowsMode::flowFromStart);
        QCOMPARE(rtl.rects[0].right(), 350.0);
        // Four tiles flow greedily (3 + 1) instead of balancing.
        QCOMPARE(BalancedTileRows::rowSizes({100, 100, 100, 100}, 8, 350, TileRowsMode::flowFromStart),
                 (std::vector<int>{3, 1}));
    }

    void widgetLaysOutItsTiles()
    {
        KitWindow w(350);
        std::vector<QWidget*> boxes;
        for (int i = 0; i < 4; ++i) {
            boxes.push_back(fixedBox(QSize(100, 50)));
        }
        auto* rows = new BalancedTileRows(boxes);
        w.layout()->setContentsMargins(0, 0, 0, 0);
        w.layout()->addWidget(rows, 0, Qt::AlignTop);
        QCOMPARE(rows->heightForWidth(350), 112);
        QTRY_COMPARE_WITH_TIMEOUT(boxes[2]->geometry(), QRect(71, 62, 100, 50), 2000);
        QCOMPARE(rows->sizeHint().width(), 4 * 100 + 3 * 8);
        w.widget->setLayoutDirection(Qt::RightToLeft);
        QTRY_COMPARE_WITH_TIMEOUT(boxes[0]->geometry(), QRect(179, 0, 100, 50), 2000);
    }

    void reorderTarget_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<double>("top");
        QTest::addColumn<int>("target");
        // Three rows of 40: centres at 20, 60, 100.
        QTest::newRow("still") << 0 << 0.0 << 0;
        QTest::newRow("less than half over the next") << 0 << 19.0 << 0;
        QTest::newRow("more than half over the next") << 0 << 21.0 << 1;
        QTest::newRow("below the last") << 0 << 80.0 << 2;
        QTest::newRow("last to the top") << 2 << 0.0 << 0;
        QTest::newRow("last half over the middle") << 2 << 59.0 << 1;
    }
    void reorderTarget()
    {
        QFETCH(int, from);
        QFETCH(double, top);
        QFETCH(int, target);
        QCOMPARE(reorderTargetIndex({40, 40, 40}, 0, from, top), target);
    }

    void reorderedTopsMakeRoom()
    {
        QCOMPARE(reorderedTops({40, 20, 30}, 0, 0, 2), (std::vector<double>{50, 0, 20}));
        QCOMPARE(reorderedTops({40, 20, 30}, 4, 2, 0), (std::vector<double>{34, 78, 0}));
        QCOMPARE(reorderedTops({40, 20, 30}, 0, -1, -1), (std::vector<double>{0, 40, 60}));
    }

    void draggingTheFirstRowBelowTheLast()
    {
        KitWindow w(300);
        std::vector<std::pair<int, int>> reports;
        int starts = 0;
        ReorderableColumn::Options o;
        o.onReorder = [&reports](int from, int to) { reports.emplace_back(from, to); };
        o.onReorderStart = [&starts](int) { ++starts; };
        auto* column = new ReorderableColumn(o);
        std::vector<QPushButton*> buttons;
        std::vector<QWidget*> rows;
        int clicks = 0;
        for (int i = 0; i < 3; ++i) {
            auto* button = new QPushButton(QString::number(i));
            button->setFixedHeight(40);
            QObject::connect(button, &QPushButton::clicked, [&clicks] { ++clicks; });
            buttons.push_back(button);
            rows.push_back(new AppReorderDragZone(i, button));
        }
        column->setRows(rows);
        w.layout()->addWidget(column, 0, Qt::AlignTop);
        QTRY_COMPARE_WITH_TIMEOUT(rows[2]->y(), 80, 2000);

        // A press that does not move stays a tap.
        QTest::mouseClick(buttons[0], Qt::LeftButton, {}, QPoint(10, 20));
        QCOMPARE(clicks, 1);
        QVERIFY(reports.empty());

        QTest::mousePress(buttons[0], Qt::LeftButton, {}, QPoint(10, 20));
        QTest::mouseMove(buttons[0], QPoint(10, 60));
        QVERIFY(column->isDragging());
        QCOMPARE(starts, 1);
        QTest::mouseMove(buttons[0], QPoint(10, 140));
        // The dragged row follows the pointer while the others make room.
        QCOMPARE(rows[0]->y(), 80);
        QTRY_COMPARE_WITH_TIMEOUT(rows[1]->y(), 0, 2000);
        QTest::mouseRelease(buttons[0], Qt::LeftButton, {}, QPoint(10, 140));
        QCOMPARE(reports, (std::vector<std::pair<int, int>>{{0, 2}}));
        // The drag was no tap.
        QCOMPARE(clicks, 1);
        QCOMPARE(column->rows(), (std::vector<QWidget*>{rows[1], rows[2], rows[0]}));
        QCOMPARE(static_cast<AppReorderDragZone*>(rows[0])->index(), 2);
        QCOMPARE(rows[0]->y(), 80);
    }

    void qrImageIsAWhiteSquareThatReads()
    {
        KitWindow w(400);
        w.widget->setStyleSheet(u"background: black;"_s);
        const QString link = u"otpauth://totp/Quillvane:ann?secret=JBSWY3DPEHPK3PXP&issuer=Quillvane"_s;
        auto* image = new AppQrImage(link, 220, w.widget.get());
        image->show();
        QCOMPARE(image->size(), QSize(236, 236));
        QVERIFY(image->hasSymbol());
        const QImage shot = image->grab().toImage();
        // The 8 border is white in a dark theme too.
        QCOMPARE(shot.pixelColor(3, 3), QColor(Qt::white));
        QCOMPARE(shot.pixelColor(232, 118), QColor(Qt::white));
        // The symbol's finder pattern starts at the border.
        QCOMPARE(shot.pixelColor(9, 9), QColor(Qt::black));
        QCOMPARE(quenby::decodeQrImage(shot), std::optional<QString>(link));
    }

    void qrImageOfTooMuchTextStaysEmpty()
    {
        AppQrImage image(QString(8000, u'x'));
        QVERIFY(!image.hasSymbol());
        QCOMPARE(image.sizeHint(), QSize(236, 236));
        const QImage shot = image.grab().toImage();
        QCOMPARE(shot.pixelColor(118, 118), QColor(Qt::white));
    }

    void qrSheetClosesFromItsHeader()
    {
        KitWindow w(900);
        QFuture<void> closed = showQrSheet(w.widget.get(), u"otpauth://totp/x?secret=AAAA"_s, u"Scan the code"_s,
                                           u"Anyone who sees this code can make your one-time codes"_s);
        auto* header = w.find<CardHeaderBar>();
        QVERIFY(header);
        QCOMPARE(header->titleView()->text(), u"Scan the code"_s);
        QVERIFY(w.find<AppQrImage>());
        const auto* warning = w.top()->findChild<TextView*>(u"qrSheetWarning"_s);
        QVERIFY(warning);
        QCOMPARE(warning->resolvedStyle().color, QColor::fromRgba(AppTheme::of(warning).colorScheme.error));
        QCOMPARE(warning->resolvedStyle().size, std::optional<double>(12));
        QVERIFY(header->closeButton());
        header->closeButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(closed.isFinished(), 2000);
    }

    void resultSheetHostCallsOnDoneOnce_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("its button") << u"button"_s;
        QTest::newRow("Escape") << u"escape"_s;
        QTest::newRow("a tap outside") << u"outside"_s;
    }
    void resultSheetHostCallsOnDoneOnce()
    {
        QFETCH(QString, how);
        KitWindow w(900);
        int done = 0;
        ResultItemSheetHost::Options o;
        o.title = u"Passkey created"_s;
        o.closeLabel = u"Continue"_s;
        o.name = u"Example Shop"_s;
        o.subtitle = u"ann@example.org"_s;
        o.candidates = {u"shop.example"_s};
        o.color = Qt::darkBlue;
        o.onDone = [&done] { ++done; };
        auto* host = new ResultItemSheetHost(o);
        w.layout()->addWidget(host);
        QTRY_VERIFY_WITH_TIMEOUT(w.root().depth() == 2, 2000);
        auto* row = w.find<RecordListItem>();
        QVERIFY(row);
        QCOMPARE(row->options().title, u"Example Shop"_s);
        QVERIFY(w.find<ServiceAvatar>());
        QVERIFY(!w.find<AppBottomSheetInfoIcon>());
        if (how == u"button"_s) {
            w.find<SecondaryButton>()->body()->click();
        } else if (how == u"escape"_s) {
            QVERIFY(handleRootEscape(w.widget.get()));
        } else {
            QTest::mouseClick(w.top(), Qt::LeftButton, {}, QPoint(5, 5));
        }
        QTRY_COMPARE_WITH_TIMEOUT(done, 1, 2000);
        QCOMPARE(w.root().depth(), 1);
        // Showing the page again opens nothing more.
        host->hide();
        host->show();
        bool later = false;
        QTimer::singleShot(0, [&later] { later = true; });
        QTRY_VERIFY_WITH_TIMEOUT(later, 2000);
        QCOMPARE(w.root().depth(), 1);
        QCOMPARE(done, 1);
    }

    void resultSheetHostHiddenBeforeItsFirstFrameOpensNothing()
    {
        KitWindow w(900);
        int done = 0;
        ResultItemSheetHost::Options o;
        o.onDone = [&done] { ++done; };
        auto* host = new ResultItemSheetHost(o);
        w.layout()->addWidget(host);
        host->show();
        QVERIFY(host->isVisible());
        host->hide();
        // Zero-time timers run in order: once this one ran, the host's first frame has passed.
        bool later = false;
        QTimer::singleShot(0, [&later] { later = true; });
        QTRY_VERIFY_WITH_TIMEOUT(later, 2000);
        QVERIFY(!host->hasOpened());
        QCOMPARE(w.root().depth(), 1);
    }
};

QV_TEST_CLASS(TileRowsTest)
#include "tile_rows_test.moc"
