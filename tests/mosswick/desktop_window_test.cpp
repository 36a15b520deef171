/*
 * Checks how the desktop window picks its opening size and place, saves them when it is moved, and
 * tracks whether it can be seen. A fake window manager stands in for the platform: tests set its
 * answers or failures beforehand, call initDesktopWindowState or the tracker, and then emit its
 * signals by hand. Bounds pass through a preference store as four integers, and saves run on the
 * timers of the KitWindow, so the delays are exact to the millisecond. The remaining tests cover
 * the pure calculations behind this, such as moving bounds back onto a display and the halo of the
 * pulsing dot.
 */
#include "base/errors.h"
#include "base/preference_store.h"
#include "mosswick/src/desktop_window.h"
#include "mosswick/src/kit_errors.h"
#include "tests/mosswick/kit_test_window.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"

#include <QTest>

using namespace mosswick;
using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;
using qvtest::KitWindow;

namespace {

// A window manager that records what it is told and fails where a test asks.
class FakeWindowManager final : public WindowManager
{
public:
    // Each flag makes one call throw a StateError: ensureInitialized, bounds or isVisible. They
    // can be switched in the middle of a test.
    bool failInit = false;
    bool failBounds = false;
    bool failVisible = false;
    bool visible = true;
    QSize display{1920, 1040};
    // Not an initializer list: g++ 12 warns of its temporary array as uninitialized at -O2.
    QList<QRect> areas = QList<QRect>(1, QRect(0, 0, 1920, 1040));
    QRect current{100, 100, 420, 780};
    // Empty until applyOptions is called, so a test can tell "never asked" from any size.
    std::optional<QSize> optionsSize;
    bool centered = false;
    QSize minimum;
    // Empty until setBounds is called; this tells a restored window from one that was merely
    // centred.
    std::optional<QRect> setTo;
    int visibilityQueries = 0;

    void ensureInitialized() override
    {
        if (failInit) {
            throw mosswick::StateError(u"no window manager"_s);
        }
    }
    void applyOptions(QSize size, bool center, QSize min) override
    {
        optionsSize = size;
        centered = center;
        minimum = min;
    }
    // Records the request and takes it on as the current bounds, but emits no moved signal.
    void setBounds(const QRect& bounds) override { setTo = current = bounds; }
    [[nodiscard]] QRect bounds() const override
    {
        if (failBounds) {
            throw mosswick::StateError(u"bounds unavailable"_s);
        }
        return current;
    }
    [[nodiscard]] bool isVisible() const override
    {
        ++const_cast<FakeWindowManager*>(this)->visibilityQueries;
        if (failVisible) {
            throw mosswick::StateError(u"no answer"_s);
        }
        return visible;
    }
    [[nodiscard]] QSize primaryDisplaySize() const override { return display; }
    [[nodiscard]] QList<QRect> displayAreas() const override { return areas; }

    void moveTo(QRect r)
    {
        // The bounds change before the signal goes out, so a listener that asks for them at once
        // already gets the new ones.
        current = r;
        emit moved();
    }
};

// Writes four separate values, so one save raises the revision of the store by four, as the test
// of delayed saves expects.
void storeBounds(base::PreferenceStore& prefs, QRect r)
{
    prefs.setInt(QString::fromUtf16(kWindowXKey), r.x());
    prefs.setInt(QString::fromUtf16(kWindowYKey), r.y());
    prefs.setInt(QString::fromUtf16(kWindowWidthKey), r.width());
    prefs.setInt(QString::fromUtf16(kWindowHeightKey), r.height());
}

std::optional<QRect> savedBounds(const base::PreferenceStore& prefs)
{
    const auto x = prefs.getInt(QString::fromUtf16(kWindowXKey));
    const auto y = prefs.getInt(QString::fromUtf16(kWindowYKey));
    const auto w = prefs.getInt(QString::fromUtf16(kWindowWidthKey));
    const auto h = prefs.getInt(QString::fromUtf16(kWindowHeightKey));
    // A single missing value voids the whole rectangle, so a half-written set is never taken for
    // saved bounds.
    if (!x || !y || !w || !h) {
        return std::nullopt;
    }
    return QRect(int(*x), int(*y), int(*w), int(*h));
}

// A window whose bounds are handled through a fake window manager, over a fresh store.
struct BoundsFixture
{
    explicit BoundsFixture(std::optional<QRect> stored = std::nullopt,
                           std::function<void(FakeWindowManager&)> prepare = {})
        : prefs(dir.path() + u"/prefs.json"_s)
    {
        if (stored) {
            storeBounds(prefs, *stored);
        }
        auto manager = std::make_unique<FakeWindowManager>();
        // The window state takes over the manager below; this plain pointer keeps it within reach
        // of the test and must not be deleted.
        fake = manager.get();
        if (prepare) {
            // Runs before the start, because the display size and the failure flags are consulted
            // during it.
            prepare(*fake);
        }
        // Comes last: the stored bounds and the prepared manager have to be in place when the
        // window state starts.
        initDesktopWindowState(w.widget.get(), prefs, std::move(manager));
    }

    KitWindow w{400};
    // Declared ahead of prefs, which takes its path from it; members are built in this order.
    qvtest::TempDir dir;
    base::PreferenceStore prefs;
    FakeWindowManager* fake = nullptr;
};

} // namespace

class DesktopWindowTest final : public QObject
{
    Q_OBJECT

private slots:
    void defaultSize_data()
    {
        QTest::addColumn<int>("displayHeight");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("logged");
        QTest::newRow("tall display") << 1040 << 780 << false;
        QTest::newRow("display lower than the default") << 700 << 700 << false;
        // 560 is still accepted as a height, while 500 is not: below the minimum the default of
        // 780 is kept and a message is printed.
        QTest::newRow("display exactly at the minimum") << 560 << 560 << false;
        QTest::newRow("display below the minimum keeps 780") << 500 << 780 << true;
        QTest::newRow("unknown display height") << 0 << 780 << false;
    }
    void defaultSize()
    {
        QFETCH(int, displayHeight);
        QFETCH(int, height);
        QFETCH(bool, logged);
        if (logged) {
            // An announced message that never arrives fails the test, so this checks the logging
            // as well as keeping the output quiet.
            QTest::ignoreMessage(QtDebugMsg, QRegularExpression(u"^\\[DesktopWindow\\] defaultWindowSize: .+"_s));
        }
        QCOMPARE(defaultWindowSize([displayHeight] { return QSize(1280, displayHeight); }),
                 QSize(kWindowDefaultWidth, height));
    }

    void failingDisplayQueryKeepsTheDefault()
    {
        QTest::ignoreMessage(QtDebugMsg, "[DesktopWindow] defaultWindowSize: no screen");
        // The error from the query must not escape. Its text ends up in the printed line, and the
        // size falls back to 420 by 780.
        const QSize size = defaultWindowSize([]() -> QSize { throw mosswick::StateError(u"no screen"_s); });
        QCOMPARE(size, QSize(420, 780));
    }

    void storedBounds_data()
    {
        QTest::addColumn<QRect>("stored");
        QTest::addColumn<bool>("restored");
        QTest::newRow("normal") << QRect(40, 50, 800, 600) << true;
        QTest::newRow("minimum size") << QRect(0, 0, 360, 560) << true;
        QTest::newRow("narrower than the minimum") << QRect(0, 0, 300, 700) << false;
        // One pixel below the minimum height of 560 is enough to discard the stored bounds.
        QTest::newRow("lower than the minimum") << QRect(0, 0, 500, 559) << false;
        // Negative coordinates are valid, as a display may stand to the left of or above the
        // primary one.
        QTest::newRow("negative position") << QRect(-1600, -20, 500, 600) << true;
    }
    void storedBounds()
    {
        QFETCH(QRect, stored);
        QFETCH(bool, restored);
        qvtest::TempDir dir;
        base::PreferenceStore prefs(dir.path() + u"/prefs.json"_s);
        storeBounds(prefs, stored);
        QCOMPARE(storedWindowBounds(prefs).has_value(), restored);
        if (restored) {
            QCOMPARE(*storedWindowBounds(prefs), stored);
        }
        // A missing value is no stored bounds at all.
        prefs.remove(QString::fromUtf16(kWindowYKey));
        QVERIFY(!storedWindowBounds(prefs));
    }

    void ontoDisplays_data()
    {
        const QList<QRect> two{QRect(0, 0, 1920, 1040), QRect(1920, 0, 1280, 1024)};
        QTest::addColumn<QRect>("bounds");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("on the primary display") << QRect(100, 100, 800, 600) << QRect(100, 100, 800, 600);
        // 120 by 140 pixels of it still lie on the first display (1800 to 1920 and 900 to 1040),
        // and that is enough to leave it alone.
        QTest::newRow("partly off a display stays") << QRect(1800, 900, 800, 600) << QRect(1800, 900, 800, 600);
        QTest::newRow("on the second display") << QRect(2000, 50, 800, 600) << QRect(2000, 50, 800, 600);
        QTest::newRow("right of every display: to the nearest, whole")
            << QRect(4000, 100, 800, 600) << QRect(2400, 100, 800, 600);
        QTest::newRow("above every display") << QRect(100, -3000, 800, 600) << QRect(100, 0, 800, 600);
        // 2500 by 1200 fits nowhere, so the size is cut to the 1920 by 1040 of the first display.
        QTest::newRow("larger than the display it lands on")
            << QRect(-5000, 0, 2500, 1200) << QRect(0, 0, 1920, 1040);
    }
    void ontoDisplays()
    {
        QFETCH(QRect, bounds);
        QFETCH(QRect, expected);
        const QList<QRect> displays{QRect(0, 0, 1920, 1040), QRect(1920, 0, 1280, 1024)};
        QCOMPARE(boundsOntoDisplays(bounds, displays), expected);
    }

    void firstStartOpensCentredAtTheDefaultSize()
    {
        BoundsFixture f({}, [](FakeWindowManager& m) { m.display = QSize(1366, 728); });
        FakeWindowManager* fake = f.fake;
        // The default height of 780 does not fit a display 728 high, so the window opens at 728.
        QCOMPARE(fake->optionsSize, std::optional<QSize>(QSize(420, 728)));
        QVERIFY(fake->centered);
        QCOMPARE(fake->minimum, QSize(360, 560));
        // The position is left to the centring, so no bounds may be set afterwards.
        QVERIFY(!fake->setTo);
    }

    void savedBoundsAreRestored()
    {
        BoundsFixture f(QRect(30, 40, 900, 700));
        FakeWindowManager* fake = f.fake;
        // The saved size is used from the start, and the position follows through setBounds.
        QCOMPARE(fake->optionsSize, std::optional<QSize>(QSize(900, 700)));
        QVERIFY(!fake->centered);
        QCOMPARE(fake->setTo, std::optional<QRect>(QRect(30, 40, 900, 700)));
    }

    void movesSaveOnce500msAfterTheLast()
    {
        BoundsFixture f;
        FakeWindowManager* fake = f.fake;
        KitWindow& w = f.w;
        base::PreferenceStore& prefs = f.prefs;
        const std::uint64_t before = prefs.revision();
        for (int i = 0; i < 5; ++i) {
            fake->moveTo(QRect(10 * i, 20, 800, 600));
            // 300 ms is shorter than the delay of 500, so each move restarts the wait before a
            // save can happen.
            w.timers.advance(300ms);
        }
        QCOMPARE(prefs.revision(), before);
        // 300 ms have passed since the last move; 199 more make 499, one short of the save.
        w.timers.advance(199ms);
        QCOMPARE(prefs.revision(), before);
        w.timers.advance(1ms);
        // The last of the five moves has i = 4, hence x = 40. The positions in between are never
        // written.
        QCOMPARE(savedBounds(prefs), std::optional<QRect>(QRect(40, 20, 800, 600)));
        // One save is four writes, so a second save would show as a difference of eight.
        QCOMPARE(prefs.revision(), before + 4);
        w.timers.advance(2s);
        QCOMPARE(prefs.revision(), before + 4);
    }

    void flushSavesAtOnceAndCancelsThePendingSave()
    {
        BoundsFixture f;
        FakeWindowManager* fake = f.fake;
        KitWindow& w = f.w;
        base::PreferenceStore& prefs = f.prefs;
        fake->moveTo(QRect(5, 6, 700, 650));
        w.timers.advance(100ms);
        // The delayed save is still pending after 100 ms; the flush writes the bounds now and does
        // not wait for it.
        flushDesktopWindowBounds(w.widget.get());
        QCOMPARE(savedBounds(prefs), std::optional<QRect>(QRect(5, 6, 700, 650)));
        const std::uint64_t after = prefs.revision();
        w.timers.advance(1s);
        // The second that has passed is longer than the delay, so the old timer would have written
        // by now if it were still running.
        QCOMPARE(prefs.revision(), after);
    }

    void failingWindowManager()
    {
        KitWindow w(400);
        qvtest::TempDir dir;
        base::PreferenceStore prefs(dir.path() + u"/prefs.json"_s);
        // A window manager that cannot start: nothing restored, nothing saved, flush a no-op.
        auto broken = std::make_unique<FakeWindowManager>();
        broken->failInit = true;
        // Taken before the move below hands the manager over, so that the test can still emit its
        // signals.
        FakeWindowManager* fake = broken.get();
        initDesktopWindowState(w.widget.get(), prefs, std::move(broken));
        QVERIFY(!fake->optionsSize);
        // A move after a failed start must not lead to a save, even once the delay has run out.
        fake->moveTo(QRect(1, 2, 800, 600));
        w.timers.advance(1s);
        flushDesktopWindowBounds(w.widget.get());
        QVERIFY(prefs.keys().isEmpty());
        // Bounds that cannot be read are reported and leave the stored values.
        storeBounds(prefs, QRect(10, 10, 800, 600));
        auto noBounds = std::make_unique<FakeWindowManager>();
        // The manager starts normally this time and fails just when its bounds are read.
        noBounds->failBounds = true;
        initDesktopWindowState(w.widget.get(), prefs, std::move(noBounds));
        QTest::ignoreMessage(QtDebugMsg, "[DesktopWindow] persistBounds: bounds unavailable");
        flushDesktopWindowBounds(w.widget.get());
        QCOMPARE(savedBounds(prefs), std::optional<QRect>(QRect(10, 10, 800, 600)));
    }

    void visibilityFollowsEventsAndPolls()
    {
        KitWindow w(400);
        FakeWindowManager fake;
        WindowVisibility& tracker = WindowVisibility::of(w.widget.get());
        // The tracker is given a plain pointer to a local object, so it is detached again at the
        // end of the test.
        tracker.setManager(&fake);
        PulsingDot::Options o;
        o.pulse = true;
        auto* dot = new PulsingDot(o);
        auto* gate = new HiddenWindowTickerGate(new QWidget);
        w.layout()->addWidget(dot);
        w.layout()->addWidget(gate);
        // Pulsing needs animations; the window of the test has them off.
        KitContext::of(w.widget.get()).setDisableAnimations(false);
        // Sets the pulse again now that animations are allowed, so that the dot looks at the
        // changed setting.
        dot->setPulse(true);
        QCoreApplication::processEvents();
        // The dot and the gate each count as one user of the tracker.
        QCOMPARE(tracker.users(), 2);
        QVERIFY(dot->isPulsing());
        emit fake.hidden();
        QVERIFY(!gate->tickingEnabled());
        QVERIFY(!dot->isPulsing());
        emit fake.shown();
        QVERIFY(gate->tickingEnabled());
        QVERIFY(dot->isPulsing());
        // Made visible again without a show event: the 1 s poll notices.
        emit fake.hidden();
        fake.visible = true;
        // One millisecond short of the poll, the gate must still believe the window is hidden.
        w.timers.advance(999ms);
        QVERIFY(!gate->tickingEnabled());
        w.timers.advance(1ms);
        QVERIFY(gate->tickingEnabled());
        // A failing query is printed once and keeps the flag.
        fake.failVisible = true;
        QTest::ignoreMessage(QtDebugMsg, "[DesktopWindow] isVisible failed: no answer");
        emit fake.focused();
        emit fake.focused();
        // An unanswered query says nothing about the window, so the last known state stands and
        // the gate keeps ticking.
        QVERIFY(gate->tickingEnabled());
        // Reduced animations: a still dot.
        KitContext::of(w.widget.get()).setDisableAnimations(true);
        dot->setPulse(true);
        QVERIFY(!dot->isPulsing());
        delete dot;
        delete gate;
        // Deleting the widgets has to sign them off, or the tracker would go on serving users that
        // no longer exist.
        QCOMPARE(tracker.users(), 0);
        tracker.setManager(nullptr);
    }

    void haloCycle_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<bool>("drawn");
        QTest::addColumn<double>("diameter");
        QTest::newRow("start") << 0.0 << true << 8.0;
        // 0.55 itself no longer draws a halo; growth covers the values below it, and the rest of
        // the cycle is still.
        QTest::newRow("end of the growth") << 0.55 << false << 0.0;
        QTest::newRow("still part") << 0.8 << false << 0.0;
    }
    void haloCycle()
    {
        QFETCH(double, value);
        QFETCH(bool, drawn);
        QFETCH(double, diameter);
        const auto halo = pulseHaloAt(value);
        QCOMPARE(halo.has_value(), drawn);
        if (halo) {
            QCOMPARE(halo->diameter, diameter);
            QCOMPARE(halo->opacity, 0.35);
        }
        // Mid-growth the halo is between the two sizes and fading.
        const auto mid = pulseHaloAt(0.3);
        // 0.3 is a little past the middle of the growth, so the diameter lies strictly between 8
        // and 20 and the opacity has dropped below its starting 0.35.
        QVERIFY(mid && mid->diameter > 8 && mid->diameter < 20 && mid->opacity < 0.35);
    }
};

QV_TEST_CLASS(DesktopWindowTest)
#include "desktop_window_test.moc"
