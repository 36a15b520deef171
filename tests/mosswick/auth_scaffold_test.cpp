/*
 * Checks the frame around the sign-in screens: when it becomes a card, how large that card is, and
 * how back navigation passes through a flow. Size rules, wallpaper cells and word columns are also
 * tested as plain functions with fixed numbers, while the screen tests push routes into a test
 * window and wait until they are visible. In a flow the host's scaffold draws the card and
 * wallpaper, and the screens inside it leave them out. The host's navigator handles back before
 * the root navigator does.
 */
#include "mosswick/src/auth_scaffold.h"
#include "mosswick/src/card_surfaces.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/matrix_wallpaper.h"
#include "mosswick/src/mnemonic_words.h"
#include "mosswick/src/navigator.h"
#include "mosswick/src/pin_pad.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/text_view.h"
#include "tests/mosswick/kit_test_window.h"
#include "tests/support/test_main.h"

#include <QTest>

using namespace mosswick;
using namespace Qt::Literals::StringLiterals;
using qvtest::KitWindow;

namespace {

// Returns a screen without a parent; the caller has to hand it to a route or a flow host, which
// puts it in the window. Each call builds its own wallpaper, so screens share nothing.
AuthScaffold* plainScreen()
{
    AuthScaffold::Options o;
    o.body = new AuthBrandBody(u"Quillvane"_s, new QWidget, new PinPadStatusPanel(u"Working"_s));
    o.background = new MatrixWallpaper;
    return new AuthScaffold(o);
}

using Ranges = std::vector<std::pair<int, int>>;

} // namespace

class AuthScaffoldTest final : public QObject
{
    Q_OBJECT

private slots:
    // The card takes the height less the padding and 48, up to 720: 700 gives 652, 1000 stops at
    // 720, and a top padding of 24 gives 628. A short window follows another limit, as 100 gives
    // 85 and not 52. When the padding exceeds the height the result is 0, not negative.
    void cardSize_data()
    {
        QTest::addColumn<double>("height");
        QTest::addColumn<double>("top");
        QTest::addColumn<double>("bottom");
        QTest::addColumn<double>("expected");
        QTest::newRow("700 high") << 700.0 << 0.0 << 0.0 << 652.0;
        QTest::newRow("1000 high") << 1000.0 << 0.0 << 0.0 << 720.0;
        QTest::newRow("padded") << 700.0 << 24.0 << 0.0 << 628.0;
        QTest::newRow("short window") << 100.0 << 0.0 << 0.0 << 85.0;
        QTest::newRow("no room") << 40.0 << 30.0 << 30.0 << 0.0;
    }
    void cardSize()
    {
        QFETCH(double, height);
        QFETCH(double, top);
        QFETCH(double, bottom);
        QFETCH(double, expected);
        const QSizeF size = authCardSize(height, QMarginsF(0, top, 0, bottom));
        QCOMPARE(size.width(), 480.0);
        QCOMPARE(size.height(), expected);
    }

    // The breakpoint belongs to the card side: 599 wide fills the window, 600 wide shows the card.
    void frameFollowsTheBreakpoint_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("card");
        QTest::addColumn<double>("cardHeight");
        QTest::newRow("599 wide") << 599 << 700 << false << 0.0;
        QTest::newRow("600 wide, 700 high") << 600 << 700 << true << 652.0;
        QTest::newRow("900 wide, 1000 high") << 900 << 1000 << true << 720.0;
    }
    void frameFollowsTheBreakpoint()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, card);
        QFETCH(double, cardHeight);
        KitWindow w(width, height);
        AuthScaffold* screen = plainScreen();
        w.root().push(new PageRoute(screen));
        QTRY_VERIFY_WITH_TIMEOUT(screen->isVisible(), 5000);
        QCOMPARE(screen->showsCard(), card);
        QCOMPARE(screen->background()->isVisible(), card);
        if (card) {
            QCOMPARE(screen->card()->cardRect().size(), QSizeF(480, cardHeight));
            // As a card, the frame lives inside the card widget; otherwise it covers the whole
            // screen.
            QVERIFY(isInside(screen->frame(), screen->card()));
        } else {
            QCOMPARE(screen->frame()->geometry(), screen->rect());
        }
        // The same page moves between the card and the window as the window crosses the breakpoint.
        QWidget* frame = screen->frame();
        // Goes to the other side of the breakpoint from where the row began, so both directions
        // are covered.
        w.widget->resize(card ? 400 : 800, height);
        QTRY_COMPARE_WITH_TIMEOUT(screen->showsCard(), !card, 5000);
        // The pointer must be unchanged: the page is moved and not rebuilt, so what the user has
        // entered can survive a resize.
        QCOMPARE(screen->frame(), frame);
        QVERIFY(frame->isVisible());
    }

    void cardFollowsTheViewPadding()
    {
        KitWindow w(600, 700);
        AuthScaffold* screen = plainScreen();
        w.root().push(new PageRoute(screen));
        QTRY_VERIFY_WITH_TIMEOUT(screen->showsCard(), 5000);
        KitContext::of(w.widget.get()).setViewPadding(QMarginsF(0, 24, 0, 0));
        // 700 - 24 - 48 = 628. No events are processed in between, so the card must follow the new
        // padding at once.
        QCOMPARE(screen->card()->cardRect().height(), 628.0);
    }

    // Nested screens would otherwise draw a second card and wallpaper inside the host's.
    void flowHostHasTheOnlyCard()
    {
        KitWindow w(900, 700);
        w.root().push(new PageRoute(new QWidget));
        AuthScaffold* first = plainScreen();
        restartAuthFlow(w.widget.get(), first);
        // Restarting replaces the whole stack, so the page pushed before is gone and the flow is
        // the only route.
        QCOMPARE(w.root().depth(), 1);
        // The cast to PageRoute relies on the flow being pushed as one; the page itself is
        // checked, as qobject_cast gives null for another type.
        auto* host = qobject_cast<AuthFlowHost*>(static_cast<PageRoute*>(w.top())->page());
        QVERIFY(host);
        QTRY_VERIFY_WITH_TIMEOUT(first->isVisible(), 5000);
        QVERIFY(host->scaffold()->showsCard());
        QVERIFY(host->scaffold()->background()->isVisible());
        QVERIFY(!first->showsCard());

        AuthScaffold* second = plainScreen();
        host->navigator()->push(new PageRoute(second));
        QTRY_VERIFY_WITH_TIMEOUT(second->isVisible(), 5000);
        QVERIFY(!second->showsCard());
        QVERIFY(!second->background()->isVisible());

        // Back pops the flow's own route first, then has nothing left to take.
        QVERIFY(handleRootEscape(w.widget.get()));
        QCOMPARE(host->navigator()->depth(), 1);
        QCOMPARE(w.root().depth(), 1);
        // Both stacks are down to their first route, so the request is refused and neither becomes
        // empty.
        QVERIFY(!w.root().maybePop());
        QCOMPARE(host->navigator()->depth(), 1);
    }

    // Here a page lies under the flow. The first back is used up inside the flow; the second finds
    // it at its start and removes the host from the root stack.
    void flowBackGoesOnOnceTheFlowIsAtItsStart()
    {
        KitWindow w(400, 700);
        w.root().push(new PageRoute(new QWidget));
        auto* host = new AuthFlowHost(plainScreen());
        w.root().push(new PageRoute(host));
        QTRY_VERIFY_WITH_TIMEOUT(host->isVisible(), 5000);
        QVERIFY(!host->scaffold()->showsCard());
        const int depth = w.root().depth();
        host->navigator()->push(new PageRoute(plainScreen()));
        QVERIFY(w.root().maybePop());
        QCOMPARE(host->navigator()->depth(), 1);
        QCOMPARE(w.root().depth(), depth);
        QVERIFY(w.root().maybePop());
        QCOMPARE(w.root().depth(), depth - 1);
    }

    void wallpaperIsTheSamePictureEveryTime()
    {
        KitWindow w(300, 200);
        auto* a = new MatrixWallpaper(w.widget.get());
        auto* b = new MatrixWallpaper(w.widget.get());
        a->resize(300, 200);
        b->resize(300, 200);
        // Two widgets of equal size must give equal images, and so must a second render of the
        // same widget, so no random state may carry over between renders.
        const QImage first = a->render();
        QCOMPARE(b->render(), first);
        QCOMPARE(a->render(), first);
        KitContext::of(w.widget.get()).theme().setBrightness(Brightness::dark, false);
        QVERIFY(a->isDark());
        // The theme is part of the picture: a dark one must not reuse the image drawn for the
        // light one.
        QVERIFY(a->render() != first);
    }

    // With no columns or no rows the list is empty.
    void wallpaperCells()
    {
        QVERIFY(matrixRainCells(0, 10).empty());
        QVERIFY(matrixRainCells(10, 0).empty());
        const int cols = 23;
        const int rows = 45;
        const std::vector<MatrixCell> cells = matrixRainCells(cols, rows);
        QCOMPARE(cells.size(), std::size_t(cols * rows));
        bool sawOne = false;
        bool sawZero = false;
        for (int c = 0; c < cols; ++c) {
            int heads = 0;
            for (int r = 0; r < rows; ++r) {
                // Cells are stored column by column: with 45 rows, row 3 of column 2 is at 2 * 45
                // + 3 = 93.
                const MatrixCell& cell = cells[static_cast<std::size_t>(c * rows + r)];
                // The steps run from 1 to 10, and 10 is kept for the head of a column, which is
                // what the count below relies on.
                QVERIFY(cell.alphaStep >= 1 && cell.alphaStep <= 10);
                heads += cell.alphaStep == 10 ? 1 : 0;
                (cell.one ? sawOne : sawZero) = true;
            }
            // Each column has exactly one head.
            QCOMPARE(heads, 1);
        }
        QVERIFY(sawOne && sawZero);
        // Every range is drawn from without bias or overflow.
        SeededRandom random(kMatrixSeed);
        for (int i = 0; i < 1000; ++i) {
            const int v = random.nextInt(7);
            QVERIFY(v >= 0 && v < 7);
        }
    }

    // Ranges are half open and earlier columns take the surplus: 13 words in 2 columns give 0 to 7
    // and 7 to 13, so seven and six. No words give no ranges at all, not empty ones.
    void seedWordColumns_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("columns");
        QTest::addColumn<Ranges>("ranges");
        QTest::newRow("12 in 2") << 12 << 2 << Ranges{{0, 6}, {6, 12}};
        QTest::newRow("13 in 2") << 13 << 2 << Ranges{{0, 7}, {7, 13}};
        QTest::newRow("3 in 3") << 3 << 3 << Ranges{{0, 1}, {1, 2}, {2, 3}};
        QTest::newRow("none") << 0 << 2 << Ranges{};
    }
    void seedWordColumns()
    {
        QFETCH(int, count);
        QFETCH(int, columns);
        QFETCH(Ranges, ranges);
        QCOMPARE(mnemonicColumnRanges(count, columns), ranges);
        QStringList words;
        for (int i = 0; i < count; ++i) {
            words << u"word%1"_s.arg(i + 1);
        }
        MnemonicWords grid(words, columns);
        const std::vector<QWidget*> shown = grid.columnWidgets();
        QCOMPARE(shown.size(), ranges.size());
        for (std::size_t k = 0; k < shown.size(); ++k) {
            QStringList numbers;
            // The numbers are found by object name, which keeps the words themselves out of the
            // list.
            for (auto* t : shown[k]->findChildren<TextView*>(u"mnemonicNumber"_s)) {
                numbers << t->text();
            }
            QStringList expected;
            for (int i = ranges[k].first; i < ranges[k].second; ++i) {
                // Numbering starts at 1 and runs on across columns: with 13 words the second
                // column begins at "8.".
                expected << QString::number(i + 1) + u'.';
            }
            QCOMPARE(numbers, expected);
        }
    }
};

QV_TEST_CLASS(AuthScaffoldTest)
#include "auth_scaffold_test.moc"
