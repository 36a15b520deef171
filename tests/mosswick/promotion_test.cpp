/*
 * Checks the texts, logos and sheet that promote sister apps, and the hint that covers an area for
 * dropped files. The text tests compare each language with English, which is also the fallback, so
 * an equal text reveals a missing translation. The sheet tests open a sheet in a test window, wait
 * until it can be found by name, and only then look up its rows; a future tells when the sheet is
 * gone.
 */
#include "mosswick/src/file_drop_hint_overlay.h"
#include "mosswick/src/settings_rows.h"
#include "mosswick/src/sister_app_promo.h"
#include "tests/mosswick/kit_test_window.h"
#include "tests/support/test_main.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace mosswick;
using namespace Qt::Literals::StringLiterals;
using qvtest::KitWindow;

class PromotionTest final : public QObject
{
    Q_OBJECT

private slots:
    // German stands for a language without texts of its own, so both title and subtitle must come
    // out in English.
    void languagesOfTheirOwn()
    {
        // A language without a row shows English.
        QCOMPARE(ourAppsTitle(QLocale(QLocale::German, QLocale::Germany)), u"Our apps"_s);
        QCOMPARE(SisterAppPromo::promoSubtitleFor(SisterApp::parluneChat, u"de"_s),
                 u"A messenger that doesn't know you: no phone number, no ads, no tracking."_s);
        const QStringList codes = SisterAppPromo::languageCodes();
        // An exact count, so it has to change along with the list of languages.
        QCOMPARE(codes.size(), 18);
        for (SisterApp app : {SisterApp::typomend, SisterApp::parluneChat, SisterApp::quillvane, SisterApp::framlet}) {
            const QString english = SisterAppPromo::promoSubtitleFor(app, u"en"_s);
            for (const QString& code : codes) {
                // English would equal itself and is skipped.
                if (code != u"en"_s) {
                    QVERIFY2(SisterAppPromo::promoSubtitleFor(app, code) != english, qPrintable(code));
                    QVERIFY2(ourAppsTitleFor(code) != u"Our apps"_s, qPrintable(code));
                }
            }
            // A pixmap is null if its file cannot be loaded, so this proves that each logo path
            // leads to a readable image.
            QVERIFY(!QPixmap(sisterAppLogoPath(app)).isNull());
            QVERIFY(sisterAppWebAddress(app).startsWith(u"https://"_s));
        }
    }

    // One logo is 32 wide and three take 74, so each further logo adds 21 and covers 11 of its
    // neighbour. An empty pile takes no room.
    void pileSizes_data()
    {
        QTest::addColumn<int>("apps");
        QTest::addColumn<QSize>("size");
        QTest::newRow("none") << 0 << QSize(0, 0);
        QTest::newRow("one") << 1 << QSize(32, 32);
        QTest::newRow("three") << 3 << QSize(74, 32);
    }
    void pileSizes()
    {
        QFETCH(int, apps);
        QFETCH(QSize, size);
        // Repeats a single app; duplicates still count as separate logos.
        std::vector<SisterApp> list(static_cast<std::size_t>(apps), SisterApp::typomend);
        AppLogoPile pile(list);
        QCOMPARE(pile.sizeHint(), size);
    }

    void sheetRowsAndTheirActions()
    {
        KitWindow w(900);
        QStringList ran;
        // Starts as true, so an action that never ran would fail the check below.
        bool sheetOpenWhenRun = true;
        QList<AppPromoTab> tabs{
            {SisterApp::typomend, u"Typomend"_s, u"pitch"_s,
             [&] {
                 // The sheet counts as open only if it exists, is visible, and lies on a page that
                 // is not already leaving. The first test guards the second against null.
                 sheetOpenWhenRun = w.widget->findChild<QWidget*>(u"appPromoSheet"_s) != nullptr &&
                                    w.widget->findChild<QWidget*>(u"appPromoSheet"_s)->isVisible() &&
                                    w.root().depth() > 1 && !w.top()->isLeaving();
                 ran << u"typomend"_s;
             }},
            {SisterApp::framlet, u"Framlet"_s, u"pitch"_s, {}},
        };
        auto done = showAppPromoSheet(w.widget.get(), tabs, u"Our apps"_s);
        QTRY_VERIFY_WITH_TIMEOUT(w.widget->findChild<QWidget*>(u"appPromoSheet"_s), 5000);
        const auto rows = w.widget->findChildren<AppPromoRow*>();
        QCOMPARE(rows.size(), 2);
        // The chevron marks a row that has an action; the tab with an empty one gets none.
        QVERIFY(rows[0]->row()->options().chevron);
        QVERIFY(!rows[1]->row()->options().chevron);
        // The inert row does nothing.
        rows[1]->row()->click();
        QVERIFY(!done.isFinished());
        // The other closes the sheet first, then runs its action.
        rows[0]->row()->click();
        // Checked straight after the click, so the action must run within it. The sheet may take
        // longer to finish closing, which is why its future is waited for.
        QCOMPARE(ran, QStringList{u"typomend"_s});
        QVERIFY(!sheetOpenWhenRun);
        QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), 5000);
    }

    // Without tabs the launcher's pile shrinks to nothing, but the sheet still opens.
    void emptyTabsShowOnlyTheHeader()
    {
        KitWindow w(900);
        AppPromoLauncherRow row(u"Our apps"_s, {});
        QCOMPARE(row.pile()->sizeHint(), QSize(0, 0));
        auto done = showAppPromoSheet(w.widget.get(), {}, u"Our apps"_s);
        QTRY_VERIFY_WITH_TIMEOUT(w.widget->findChild<QWidget*>(u"appPromoSheet"_s), 5000);
        QVERIFY(w.widget->findChildren<AppPromoRow*>().isEmpty());
    }

    void dropHintLetsClicksThrough()
    {
        KitWindow w(400);
        auto* area = new QWidget;
        area->setMinimumHeight(300);
        auto* button = new QPushButton(u"Below"_s, area);
        button->setGeometry(20, 20, 200, 60);
        w.layout()->addWidget(area);
        auto* hint = new FileDropHintOverlay(u"Drop files to send"_s, area);
        hint->show();
        // The hint has to cover the whole area, otherwise the click below might miss it and prove
        // nothing.
        QTRY_COMPARE_WITH_TIMEOUT(hint->geometry(), area->rect(), 5000);
        QSignalSpy clicked(button, &QPushButton::clicked);
        // What the window hands a press at that point to: the button under the hint.
        const QPoint at(60, 50);
        // childAt() skips widgets that are transparent for the mouse. The point (60, 50) lies
        // inside the button, which spans 20 to 220 across and 20 to 80 down, so a hint that took
        // clicks would be returned instead.
        QWidget* target = area->childAt(at);
        QCOMPARE(target, static_cast<QWidget*>(button));
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(area, at));
        QCOMPARE(clicked.size(), 1);
        // Drops must go to the area underneath, so the hint may not claim them.
        QVERIFY(!hint->acceptDrops());
    }
};

QV_TEST_CLASS(PromotionTest)
#include "promotion_test.moc"
