/*
 * Shows toasts in a test window and checks how long they live, where they sit and how they react
 * to presses. The tests advance the window's own timers by hand, so lifetimes are checked to the
 * millisecond without waiting, while settle runs the posted work that those timers do not cover.
 * Pills are found with pillsOf as direct children of the window; a card opens as a sheet, so its
 * tests look at the depth of the route stack.
 */
#include "mosswick/src/app_toast.h"
#include "mosswick/src/auto_close_scope.h"
#include "mosswick/src/standard_sheets.h"
#include "tests/mosswick/kit_test_window.h"
#include "tests/support/test_main.h"

#include <QPushButton>
#include <QTest>

using namespace mosswick;
using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;
using qvtest::KitWindow;

namespace {

// Qt keeps child widgets in stacking order with the topmost last, so the result runs from the
// lowest pill to the highest.
QList<detail::AppToastEntry*> pillsOf(const KitWindow& w)
{
    QList<detail::AppToastEntry*> shown;
    for (auto* e : w.widget->findChildren<detail::AppToastEntry*>(Qt::FindDirectChildrenOnly)) {
        if (e->isVisible()) {
            shown.push_back(e);
        }
    }
    return shown;
}

// Lets posted work run (the fade-in after the first frame, deferred deletes).
void settle()
{
    QCoreApplication::processEvents();
    // Deferred deletes are not run by processEvents when no event loop is active, so they are sent
    // explicitly. The last pass handles whatever the deletes set off.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace

class AppToastTest final : public QObject
{
    Q_OBJECT

private slots:
    // The pill starts transparent, is opaque after the first turn of the event loop, begins to
    // hide at 2000 ms and is gone at 2200 ms. Each limit is tested one millisecond before and at
    // the moment itself.
    void pillLivesTwoSecondsAndFades()
    {
        KitWindow w(800);
        showAppToast(w.widget.get(), u"Copied"_s);
        auto pills = pillsOf(w);
        QCOMPARE(pills.size(), 1);
        QCOMPARE(pills[0]->pill()->opacity(), 0.0);
        settle();
        QCOMPARE(pills[0]->pill()->opacity(), 1.0);
        w.timers.advance(1999ms);
        QVERIFY(!pills[0]->isHiding());
        w.timers.advance(1ms);
        QVERIFY(pills[0]->isHiding());
        QCOMPARE(pills[0]->pill()->opacity(), 0.0);
        w.timers.advance(199ms);
        // Hiding and removal are separate steps: the entry still exists, although its opacity is
        // already 0.
        QCOMPARE(pillsOf(w).size(), 1);
        w.timers.advance(1ms);
        settle();
        QVERIFY(pillsOf(w).isEmpty());
    }

    // The second toast starts at 500 ms. The first hides at 500 + 1500 = 2000 ms, the second at
    // 2500 ms, so a new toast neither extends nor replaces an older one.
    void twoToastsKeepTheirOwnTimes()
    {
        KitWindow w(800);
        showAppToast(w.widget.get(), u"First"_s);
        w.timers.advance(500ms);
        showAppToast(w.widget.get(), u"Second"_s);
        settle();
        const auto pills = pillsOf(w);
        QCOMPARE(pills.size(), 2);
        // The newer pill lies on top.
        QCOMPARE(pills[1]->pill()->text(), u"Second"_s);
        const QPointF first = QRectF(pills[0]->pill()->geometry()).center();
        const QPointF second = QRectF(pills[1]->pill()->geometry()).center();
        // Both pills share one centre; the tolerance covers the rounding of different widths.
        QVERIFY((first - second).manhattanLength() <= 1);
        w.timers.advance(1500ms);
        QVERIFY(pills[0]->isHiding());
        QVERIFY(!pills[1]->isHiding());
        w.timers.advance(500ms);
        QVERIFY(pills[1]->isHiding());
    }

    void aPressHidesEveryPillAndStillReachesItsTarget()
    {
        KitWindow w(800);
        int clicks = 0;
        auto* button = new QPushButton(u"Under"_s, w.widget.get());
        // Placed at the bottom centre, x from 300 to 500 in a window 800 wide, so that the pills
        // lie over it.
        button->setGeometry(300, 600, 200, 60);
        button->show();
        QObject::connect(button, &QPushButton::clicked, [&clicks] { ++clicks; });
        showAppToast(w.widget.get(), u"One"_s);
        showAppToast(w.widget.get(), u"Two"_s);
        settle();
        const auto pills = pillsOf(w);
        // The pill sits over the button, and the click still gets there.
        QVERIFY(pills[0]->pill()->geometry().intersects(button->geometry()));
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(clicks, 1);
        QVERIFY(pills[0]->isHiding());
        QVERIFY(pills[1]->isHiding());
    }

    void placement_data()
    {
        QTest::addColumn<double>("keyboard");
        QTest::addColumn<bool>("centerOver");
        QTest::addColumn<QString>("text");
        QTest::newRow("bottom of the window") << 0.0 << false << u"Saved"_s;
        QTest::newRow("above the keyboard") << 250.0 << false << u"Saved"_s;
        QTest::newRow("centred over a pane") << 0.0 << true << u"Saved"_s;
        QTest::newRow("a long text wraps 24 from the edges")
            << 0.0 << false << QString(u"a very long confirmation "_s).repeated(12);
    }
    void placement()
    {
        QFETCH(double, keyboard);
        QFETCH(bool, centerOver);
        QFETCH(QString, text);
        KitWindow w(600, 700);
        KitContext::of(w.widget.get()).setKeyboardInset(keyboard);
        const QRect pane(300, 100, 300, 400);
        // The toast takes the pane in global coordinates, while the checks below use those of the
        // window.
        const QRectF global(QPointF(w.widget->mapToGlobal(pane.topLeft())), QSizeF(pane.size()));
        showAppToast(w.widget.get(), text, centerOver ? std::optional<QRectF>(global) : std::nullopt);
        auto* pill = pillsOf(w)[0]->pill();
        const QRectF surface = pill->surfaceRect().translated(pill->pos());
        if (centerOver) {
            // The pane's centre is x = 450 and y = 300, far from the default place at the bottom.
            QVERIFY(std::abs(surface.center().x() - QRectF(pane).center().x()) <= 1);
            QVERIFY(std::abs(surface.center().y() - QRectF(pane).center().y()) <= 1);
        } else {
            QVERIFY(std::abs(surface.center().x() - 300) <= 1);
            // The pill ends 32 above the window's bottom or the keyboard: at 668 without one, at
            // 418 with an inset of 250.
            QCOMPARE(qRound(surface.bottom()), qRound(700 - 32 - keyboard));
            QVERIFY(surface.left() >= 24 - 1);
            QVERIFY(surface.right() <= 600 - 24 + 1);
        }
        // Only the long text, 12 times 25 characters, may need more than one line's height;
        // "Saved" must stay at 60 or below.
        QCOMPARE(surface.height() > 60, text.size() > 100);
    }

    void cardOpensAsASheetAndIgnoresTheRectangle()
    {
        KitWindow w(900, 700, true);
        showAppToast(w.widget.get(), u"Contact blocked"_s, QRectF(0, 0, 10, 10), AppToastStyle::card);
        // The rectangle was given, yet no pill may appear: the card style takes a sheet on top of
        // the base route instead.
        QVERIFY(pillsOf(w).isEmpty());
        QVERIFY(w.root().depth() == 2);
        // The entry runs in real time, hence the retry. The closing time starts only once the
        // sheet has arrived, so advancing the timers earlier would have no effect.
        QTRY_VERIFY(w.top()->isEntryCompleted());
        QCoreApplication::processEvents();
        auto* scope = w.find<AutoCloseScope>();
        QVERIFY(scope && scope->isStarted());
        QVERIFY(w.find<AppBottomSheetInfoIcon>());
        // A press inside does not stop it.
        QTest::mouseClick(scope, Qt::LeftButton);
        w.timers.advance(2s);
        QTRY_COMPARE(w.root().depth(), 1);
    }

    // Ten seconds are five times the card's usual life, and the sheet must still be there.
    void cardStaysWithoutAnimations()
    {
        KitWindow w(900);
        showAppToast(w.widget.get(), u"Saved"_s, std::nullopt, AppToastStyle::card);
        QCoreApplication::processEvents();
        w.timers.advance(10s);
        QCOMPARE(w.root().depth(), 2);
    }

    void noContextShowsNothing()
    {
        // A null context has no window to attach to, so the call must return without effect.
        showAppToast(nullptr, u"Nobody"_s);
        QCOMPARE(AppToastStyleValue::instance().value(), AppToastStyle::pill);
    }
};

QV_TEST_CLASS(AppToastTest)
#include "app_toast_test.moc"
