/*
 * Tests small widgets on their own: count badges, the empty list state, the warning card, the card
 * header and the hotkey pill. Where positions matter, the widget is put into a KitWindow of known
 * width, events are processed so that the layout settles, and the geometry is compared with pixels
 * worked out from the table row. Badge labels and empty-state gaps need no window, since the
 * widgets report those values themselves.
 */
#include "base/errors.h"
#include "mosswick/src/empty_states.h"
#include "mosswick/src/navigator.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/text_view.h"
#include "tests/mosswick/kit_test_window.h"
#include "tests/support/test_main.h"

#include <QTest>
#include <QVBoxLayout>

using namespace mosswick;
using namespace Qt::Literals::StringLiterals;
using qvtest::KitWindow;

class SmallComponentsTest final : public QObject
{
    Q_OBJECT

private slots:
    void badgeLabels_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("label");
        // Counts of zero and below give an empty label; 99 is the last count written out in full.
        QTest::newRow("negative") << -3 << QString();
        QTest::newRow("zero") << 0 << QString();
        QTest::newRow("one") << 1 << u"1"_s;
        QTest::newRow("99") << 99 << u"99"_s;
        QTest::newRow("100") << 100 << u"99+"_s;
    }
    void badgeLabels()
    {
        QFETCH(int, count);
        QFETCH(QString, label);
        // The count goes through the free function and then through the widget, so the two must
        // agree on when there is nothing to show.
        QCOMPARE(badgeLabel(count), label);
        BadgeCapsule::Options o;
        o.count = count;
        o.borderColor = Qt::white;
        BadgeCapsule capsule(o);
        // Nothing to show takes no space.
        QCOMPARE(capsule.sizeHint().isEmpty(), label.isEmpty());
        // The width may grow with the label but never drops below 18, while the height stays at
        // 18.
        if (!label.isEmpty()) {
            QVERIFY(capsule.boxSize().width() >= 18);
            QCOMPARE(capsule.boxSize().height(), 18.0);
        }
    }

    void badgeSitsAtTheHostsCorner()
    {
        KitWindow w(300);
        auto* host = new QWidget(w.widget.get());
        host->setGeometry(10, 10, 40, 40);
        host->show();
        auto* badge = new BadgeWidget(7, Qt::white, host);
        const int room = BadgeCapsule::borderRoom();
        // The capsule keeps room for its border around the box, so that room is taken off before
        // comparing. The box must end at 40 - 4 = 36 and start at the host's top. With a room of
        // 2, the badge's last column would be 37 and its top -2, just outside the host.
        QCOMPARE(badge->geometry().right() - room + 1, 40 - 4);
        QCOMPARE(badge->geometry().top() + room, 0);
        // A count that falls to zero must hide the badge and also shrink it, so that no empty area
        // is left on the host.
        badge->setCount(0);
        QVERIFY(badge->isHidden());
        QCOMPARE(badge->size(), QSize(0, 0));
    }

    void emptyStateGaps_data()
    {
        QTest::addColumn<bool>("primary");
        QTest::addColumn<int>("secondaries");
        QTest::addColumn<bool>("extra");
        // Spaces between the parts from top to bottom. Icon, title and message give 16 and 8; the
        // first button then adds 20 and a second one 12. An extra widget adds 16 before the
        // button's 20.
        QTest::addColumn<QList<int>>("gaps");
        QTest::newRow("no actions") << false << 0 << false << QList<int>{16, 8};
        QTest::newRow("two secondaries only") << false << 2 << false << QList<int>{16, 8, 20, 12};
        QTest::newRow("primary and one secondary") << true << 1 << false << QList<int>{16, 8, 20, 12};
        QTest::newRow("extra and primary") << true << 0 << true << QList<int>{16, 8, 16, 20};
    }
    void emptyStateGaps()
    {
        QFETCH(bool, primary);
        QFETCH(int, secondaries);
        QFETCH(bool, extra);
        QFETCH(QList<int>, gaps);
        EmptyListState::Options o;
        o.icon = icons::key();
        o.title = u"No passkeys"_s;
        o.message = u"Passkeys you save appear here."_s;
        if (extra) {
            o.extra = new QWidget;
        }
        if (primary) {
            // Label and handler are set together, because a handler without a label is refused, as
            // emptyStateActionNeedsALabel checks.
            o.actionLabel = u"Add"_s;
            o.onAction = [] {};
        }
        for (int i = 0; i < secondaries; ++i) {
            o.secondaryActions.push_back({icons::add(), u"Import %1"_s.arg(i), [] {}});
        }
        EmptyListState state(o);
        QCOMPARE(state.gaps(), gaps);
        QCOMPARE(state.primaryButton() != nullptr, primary);
        QCOMPARE(static_cast<int>(state.secondaryButtons().size()), secondaries);
    }

    void emptyStateActionNeedsALabel()
    {
        EmptyListState::Options o;
        o.onAction = [] {};
        bool thrown = false;
        // The constructor itself must throw. An exception of another type would not be caught here
        // and would fail the test.
        try {
            EmptyListState state(o);
        } catch (const base::InvalidArgumentError&) {
            thrown = true;
        }
        QVERIFY(thrown);
    }

    void hintCard_data()
    {
        QTest::addColumn<bool>("titled");
        QTest::addColumn<bool>("tappable");
        QTest::newRow("plain") << false << false;
        QTest::newRow("titled and tappable") << true << true;
    }
    void hintCard()
    {
        QFETCH(bool, titled);
        QFETCH(bool, tappable);
        KitWindow w(400);
        int taps = 0;
        WarningHintCard::Options o;
        if (titled) {
            o.title = u"Write it down"_s;
        }
        o.text = u"Anyone with these words can open your vault."_s;
        if (tappable) {
            o.onTap = [&taps] { ++taps; };
        }
        auto* card = new WarningHintCard(o);
        auto* layout = w.layout();
        layout->addWidget(card);
        // The stretch takes the spare height, so the card is not pulled tall by the layout.
        layout->addStretch(1);
        QCoreApplication::processEvents();
        QCOMPARE(card->titleView() != nullptr, titled);
        // Without a title the card starts with the text, 12 from the top.
        const auto texts = card->findChildren<TextView*>();
        // The first text is the title when there is one and the message otherwise; both must start
        // at the same height.
        QCOMPARE(texts.first()->y(), 12);
        QCOMPARE(card->isTappable(), tappable);
        // The click is sent to the plain card as well, where it must have no effect.
        QTest::mouseClick(card, Qt::LeftButton);
        QCOMPARE(taps, tappable ? 1 : 0);
        // Amber at 0.18 over the light surface.
        const QRgb surface = AppTheme::of(card).colorScheme.surface;
        const QColor c = card->cardColor();
        // The expected value is 0.18 of the amber channel plus 0.82 of the surface channel. Over a
        // white surface, blue would be 7 * 0.18 + 255 * 0.82 = 210.36, rounded to 210.
        QCOMPARE(c.red(), qRound(0xFF * 0.18 + qRed(surface) * 0.82));
        QCOMPARE(c.blue(), qRound(0x07 * 0.18 + qBlue(surface) * 0.82));
    }

    void cardHeaderCentresTitleBetweenEnds_data()
    {
        QTest::addColumn<bool>("close");
        QTest::addColumn<bool>("action");
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::newRow("close only") << true << false << Qt::LeftToRight;
        QTest::newRow("close only, right to left") << true << false << Qt::RightToLeft;
        QTest::newRow("both ends") << true << true << Qt::LeftToRight;
    }
    void cardHeaderCentresTitleBetweenEnds()
    {
        QFETCH(bool, close);
        QFETCH(bool, action);
        QFETCH(Qt::LayoutDirection, direction);
        KitWindow w(400);
        // Set on the window before the bar is added, so that the bar inherits the direction.
        w.widget->setLayoutDirection(direction);
        CardHeaderBar::Options o;
        o.title = u"Ann"_s;
        o.showClose = close;
        if (action) {
            o.action = CardHeaderBar::roundButton(icons::share(), [] {}, u"Share"_s);
        }
        auto* bar = new CardHeaderBar(o);
        auto* layout = w.layout();
        // Without margins the bar spans the full 400, which the sums below rely on.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(bar);
        layout->addStretch(1);
        QCoreApplication::processEvents();
        QCOMPARE(bar->height(), 44);
        const int start = close ? 44 : 0;
        const int end = action ? 44 : 0;
        // Start and end swap sides when the layout runs right to left. The title belongs in the
        // middle of what is left: with close alone that is 44 + 356 / 2 = 222, mirrored 178, and
        // with both ends 200.
        const int left = direction == Qt::RightToLeft ? end : start;
        const int right = direction == Qt::RightToLeft ? start : end;
        const double middle = left + (400 - left - right) / 2.0;
        QVERIFY(std::abs(QRectF(bar->titleRow()->geometry()).center().x() - middle) <= 1);
        if (close) {
            const double closeX = QRectF(bar->closeButton()->geometry()).center().x();
            // The button must lie within the 44 pixels at its end, which right to left begin at
            // 400 - 44 = 356.
            QVERIFY(direction == Qt::RightToLeft ? closeX > 356 : closeX < 44);
        }
    }

    void cardHeaderCloseOnARouteThatCannotPop()
    {
        KitWindow w(400);
        CardHeaderBar::Options o;
        o.title = u"Card"_s;
        o.showClose = true;
        auto* page = new CardHeaderBar(o);
        auto* navigator = new Navigator(w.widget.get());
        // The navigator is a child of the window but not in its layout, so its size is set by
        // hand.
        navigator->setGeometry(w.widget->rect());
        navigator->push(new PageRoute(page));
        navigator->show();
        QCoreApplication::processEvents();
        QCOMPARE(navigator->depth(), 1);
        // The header is the navigator's one route. Closing it must leave the depth at 1 and not
        // empty the navigator.
        page->closeButton()->click();
        QCOMPARE(navigator->depth(), 1);
        QCOMPARE(page->closeButton()->accessibleName(), KitContext::of(page).toolkitTexts().close);
    }

    void hotkeyPillReadsLeftToRight()
    {
        KitWindow w(300);
        w.widget->setLayoutDirection(Qt::RightToLeft);
        auto* pill = new HotkeyPill(u"Ctrl+R"_s, w.widget.get());
        // A child normally takes over its parent's direction; the pill must stay left to right so
        // that the key names keep their order.
        QCOMPARE(pill->layoutDirection(), Qt::LeftToRight);
        QCOMPARE(pill->accessibleName(), u"Ctrl+R"_s);
        // The line height is rounded up before the 2 is added: 15.4 would give 16 + 2 = 18.
        QCOMPARE(pill->sizeHint().height(),
                 static_cast<int>(std::ceil(AppTheme::of(pill).textTheme.bodySmall.lineHeight())) + 2);
    }
};

QV_TEST_CLASS(SmallComponentsTest)
#include "small_components_test.moc"
