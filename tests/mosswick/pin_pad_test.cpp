/*
 * Checks PIN entry at two levels: the entry object alone, driven by fake timers, and then the
 * panel that shows it and feeds it mouse and keyboard input. Where a PIN is to be judged,
 * ScriptedVerify usually supplies the verification callback and parks each request in a promise
 * until the test answers it. The usual path is to type the digits, wait on the real event loop
 * until the callback has run, advance the fake clock to a chosen moment, answer, and wait again
 * for the verdict to arrive. That order matters, because before the callback has run there is no
 * promise to answer.
 */
#include "base/errors.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/navigator.h"
#include "mosswick/src/pin_entry.h"
#include "mosswick/src/pin_pad.h"
#include "mosswick/src/sheet_host.h"
#include "tests/mosswick/kit_test_window.h"
#include "tests/support/fake_time.h"
#include "tests/support/test_main.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QFutureWatcher>
#include <QKeyEvent>
#include <QPromise>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace mosswick;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using qvtest::KitWindow;

namespace {

// Two of these refuse a PIN by different routes: reject delivers the value false, while fail
// delivers an exception in place of a value.
enum class Verdict
{
    accept,
    reject,
    fail,
};

// A verification the test answers by hand; it remembers the PIN it was given.
struct ScriptedVerify
{
    // Null until the first verification call. Each later call replaces it, so answer() speaks to
    // the latest request.
    std::shared_ptr<QPromise<bool>> promise;
    QString received;
    // Tests wait for this to reach 1 before they answer, since that is the sign that the promise
    // exists.
    int calls = 0;

    // The returned callback captures this object's address, so the object must stay where it is
    // for as long as the callback can still be called.
    PinEntry::Verify callback()
    {
        return [this](const base::SecretBytes& pin) {
            ++calls;
            // Copies the PIN as text, because the reference is good only for the length of the
            // call.
            received = pin.toUtf8String();
            promise = std::make_shared<QPromise<bool>>();
            promise->start();
            // The future is handed out started but unfinished, which keeps the entry waiting until
            // answer() is called.
            return promise->future();
        };
    }

    // Call it once per verification and only after the callback has run: it dereferences the
    // promise without a check.
    void answer(Verdict verdict)
    {
        switch (verdict) {
        case Verdict::accept:
        case Verdict::reject:
            promise->addResult(verdict == Verdict::accept);
            break;
        case Verdict::fail:
            // The error travels inside the future and is thrown again where the result is read.
            // Its text is what the log check in verdicts() looks for.
            promise->setException(base::StorageError(u"the guard's store is unreadable"_s));
            break;
        }
        // Needed after a value and after an exception alike, because the future does not count as
        // finished until this runs.
        promise->finish();
    }
};

// Feeds the digits straight to the entry and so bypasses the key filter. Pass only the characters
// 0 to 9: '7' is 55 and '0' is 48, which gives the digit 7, but another character would give a
// number outside that range.
void typeDigits(PinEntry& entry, const QString& digits)
{
    for (QChar c : digits) {
        entry.appendDigit(c.unicode() - '0');
    }
}

// Sends one key event to the widget as the window would; returns whether it was consumed.
bool sendKey(QWidget* target, QEvent::Type type, int key, const QString& text, Qt::KeyboardModifiers mods = {})
{
    QKeyEvent event(type, key, mods, text);
    // Qt creates events as accepted. Clearing the flag first makes a true result mean that a
    // handler, in the target or in a parent the event was passed on to, really took the key.
    event.ignore();
    QCoreApplication::sendEvent(target, &event);
    return event.isAccepted();
}

// Every accessible text below the widget.
void collectAccessibleTexts(QAccessibleInterface* node, QStringList& out)
{
    // Covers a widget without an accessible interface as well as a child that cannot be fetched,
    // so callers need no check of their own.
    if (!node) {
        return;
    }
    for (QAccessible::Text t : {QAccessible::Name, QAccessible::Value, QAccessible::Description}) {
        out << node->text(t);
    }
    // A control can publish its value through this interface without repeating it in its text, so
    // a PIN leaked this way would otherwise go unnoticed.
    if (QAccessibleValueInterface* value = node->valueInterface()) {
        out << value->currentValue().toString();
    }
    for (int i = 0; i < node->childCount(); ++i) {
        collectAccessibleTexts(node->child(i), out);
    }
}

} // namespace

// The entry without any widget, on fake timers.
class PinEntryTest final : public QObject
{
    Q_OBJECT

private slots:
    // No length is set, so the fourth digit completes the PIN and locks the entry. The
    // verification is left unanswered to keep it locked for the rest of the test.
    void digitsWhileBusyChangeNothing()
    {
        qvtest::FakeClock clock;
        qvtest::FakeTimerService timers(clock);
        PinEntry entry(timers);
        ScriptedVerify verify;
        entry.setVerify(verify.callback());
        typeDigits(entry, u"2580"_s);
        QVERIFY(entry.isBusy());
        // The entry is busy from the last digit on, but the callback may run later, so the call
        // count is waited for rather than checked at once.
        QTRY_COMPARE_WITH_TIMEOUT(verify.calls, 1, 5000);
        QCOMPARE(verify.received, u"2580"_s);

        entry.appendDigit(7);
        entry.backspace();
        entry.clear();
        // Backspace and Escape are the pad's even while it is locked, but change nothing.
        QVERIFY(entry.handleKey(QEvent::KeyPress, Qt::Key_Backspace, {}));
        QVERIFY(entry.handleKey(QEvent::KeyPress, Qt::Key_Escape, {}));
        QVERIFY(entry.handleKey(QEvent::KeyPress, Qt::Key_3, u"3"_s));
        // Six inputs came in while locked: three direct calls and three keys. The same four digits
        // remain and no second verification has started.
        QCOMPARE(entry.enteredCount(), 4);
        QCOMPARE(verify.calls, 1);
    }

    // The delays lie on both sides of the 200 ms spinner limit: 0, 50 and 100 ms must stay below
    // it, 300 ms must pass it. A failure has its own row because it must also be logged.
    void verdicts_data()
    {
        QTest::addColumn<int>("answerAfterMs");
        QTest::addColumn<Verdict>("verdict");
        QTest::newRow("accepted within 100 ms") << 100 << Verdict::accept;
        QTest::newRow("accepted after 300 ms") << 300 << Verdict::accept;
        QTest::newRow("refused at once") << 0 << Verdict::reject;
        QTest::newRow("refused after 300 ms") << 300 << Verdict::reject;
        QTest::newRow("verification failed") << 50 << Verdict::fail;
    }
    // Runs one PIN through each outcome. Acceptance unlocks the entry as soon as the verdict
    // arrives, whereas a refusal or failure first keeps it locked with the error showing for 500
    // ms. Both paths then have to leave the same empty, idle entry.
    void verdicts()
    {
        QFETCH(int, answerAfterMs);
        QFETCH(Verdict, verdict);
        qvtest::FakeClock clock;
        qvtest::FakeTimerService timers(clock);
        PinEntry entry(timers);
        ScriptedVerify verify;
        QStringList log;
        entry.setVerify(verify.callback());
        entry.setLog([&log](const QString& line) { log << line; });
        bool spinnerSeen = false;
        // Remembers any appearance of the spinner, so one that flashes up between two direct
        // checks is caught as well.
        connect(&entry, &PinEntry::changed, this, [&] { spinnerSeen = spinnerSeen || entry.showsSpinner(); });

        typeDigits(entry, u"1397"_s);
        QTRY_COMPARE_WITH_TIMEOUT(verify.calls, 1, 5000);
        // Time moves before the answer is given, so the entry lives through the whole delay
        // without a verdict. At 100 ms the spinner is still off, at 300 ms it is on.
        timers.advance(std::chrono::milliseconds(answerAfterMs));
        // The spinner shows only once 200 ms pass without a verdict.
        QCOMPARE(entry.showsSpinner(), answerAfterMs >= 200);
        verify.answer(verdict);

        if (verdict == Verdict::accept) {
            QTRY_VERIFY_WITH_TIMEOUT(!entry.isBusy(), 5000);
            QVERIFY(!entry.showsError());
        } else {
            // A failed verification counts as a refusal: the pad is never left locked.
            QTRY_VERIFY_WITH_TIMEOUT(entry.showsError(), 5000);
            QVERIFY(entry.isBusy());
            // Typed while the error still holds the lock: this digit must not turn up in the fresh
            // entry, which the count of 0 below confirms.
            entry.appendDigit(1);
            // 499 ms is the last moment at which the error must still show. One more millisecond
            // completes the 500 ms hold and unlocks the entry.
            timers.advance(499ms);
            QVERIFY(entry.showsError());
            timers.advance(1ms);
            QVERIFY(!entry.showsError());
            QVERIFY(!entry.isBusy());
        }
        QVERIFY(!entry.showsSpinner());
        QCOMPARE(spinnerSeen, answerAfterMs >= 200);
        QCOMPARE(entry.enteredCount(), 0);
        // The spinner timer has to be cancelled by an early verdict. With an answer after 50 ms, a
        // timer left running would still go off at the 200 ms mark.
        QCOMPARE(timers.activeTimers(), 0);
        if (verdict == Verdict::fail) {
            // A failure leaves exactly one log line, which gives the reason but must not contain
            // the PIN. Ordinary verdicts leave none.
            QCOMPARE(log.size(), 1);
            QVERIFY(log.first().contains(u"the guard's store is unreadable"_s));
            QVERIFY(!log.first().contains(u"1397"_s));
        } else {
            QVERIFY(log.isEmpty());
        }
        // The pad takes a new PIN afterwards.
        typeDigits(entry, u"12"_s);
        QCOMPARE(entry.enteredCount(), 2);
    }

    // Here the callback throws before it has returned any future, unlike Verdict::fail, where the
    // error arrives through one. The outcome has to be the same: error shown, hold of 500 ms,
    // entry unlocked, one log line.
    void verificationThatThrowsCountsAsRefused()
    {
        qvtest::FakeClock clock;
        qvtest::FakeTimerService timers(clock);
        PinEntry entry(timers);
        QStringList log;
        // The return type must be written out, since a lambda that only throws would be deduced to
        // return void.
        entry.setVerify([](const base::SecretBytes&) -> QFuture<bool> { throw base::StorageError(u"locked"_s); });
        entry.setLog([&log](const QString& line) { log << line; });
        typeDigits(entry, u"0000"_s);
        QTRY_VERIFY_WITH_TIMEOUT(entry.showsError(), 5000);
        timers.advance(500ms);
        QVERIFY(!entry.isBusy());
        QCOMPARE(log.size(), 1);
    }

    // Destroys the entry while its verification is pending. The promise lives in ScriptedVerify,
    // so it can still be answered afterwards.
    void entryGoneBeforeTheVerdict()
    {
        qvtest::FakeClock clock;
        qvtest::FakeTimerService timers(clock);
        // Held by pointer so that it can be destroyed in the middle of the test, before the timers
        // it uses.
        auto entry = std::make_unique<PinEntry>(timers);
        ScriptedVerify verify;
        entry->setVerify(verify.callback());
        typeDigits(*entry, u"4444"_s);
        QTRY_COMPARE_WITH_TIMEOUT(verify.calls, 1, 5000);
        entry.reset();
        // The entry was waiting for a verdict when it went, so its spinner timer has to go with
        // it.
        QCOMPARE(timers.activeTimers(), 0);
        // A late answer touches nothing: its delivery runs to the end without the entry.
        QFutureWatcher<bool> delivered;
        // The spy is connected before the answer is given; if the signal came earlier, the wait
        // below would time out.
        QSignalSpy finished(&delivered, &QFutureWatcherBase::finished);
        delivered.setFuture(verify.promise->future());
        verify.answer(Verdict::reject);
        QVERIFY(finished.wait(5000));
        QCOMPARE(timers.activeTimers(), 0);
    }

    // Each row types the digits in "before", sends one key, and names the expected return value
    // and digit count. Event types and keys are stored as int to match their columns.
    void keys_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("consumed");
        QTest::addColumn<int>("after");
        QTest::newRow("digit row") << int(QEvent::KeyPress) << int(Qt::Key_7) << u"7"_s << QString() << true << 1;
        // handleKey() gets no modifiers, so a digit from the number block looks to it just like
        // one from the top row.
        QTest::newRow("number block") << int(QEvent::KeyPress) << int(Qt::Key_4) << u"4"_s << u"1"_s << true << 2;
        QTest::newRow("key-up") << int(QEvent::KeyRelease) << int(Qt::Key_7) << u"7"_s << QString() << false << 0;
        QTest::newRow("letter") << int(QEvent::KeyPress) << int(Qt::Key_A) << u"a"_s << u"1"_s << false << 1;
        // U+0663 is the Arabic-Indic digit three. QChar::isDigit() says yes to it, so this row
        // fails if the entry filters its input with that call.
        QTest::newRow("other script's digit")
            << int(QEvent::KeyPress) << int(Qt::Key_unknown) << u"\u0663"_s << QString() << false << 0;
        QTest::newRow("backspace") << int(QEvent::KeyPress) << int(Qt::Key_Backspace) << QString() << u"12"_s << true
                                   << 1;
        // Backspace is consumed even with nothing to remove, while Escape on an empty entry is
        // not, which leaves Escape free for whatever surrounds the pad.
        QTest::newRow("backspace on nothing")
            << int(QEvent::KeyPress) << int(Qt::Key_Backspace) << QString() << QString() << true << 0;
        // Escape drops both digits at once, where Backspace on the same entry leaves one.
        QTest::newRow("escape") << int(QEvent::KeyPress) << int(Qt::Key_Escape) << u"\x1b"_s << u"12"_s << true << 0;
        QTest::newRow("escape on nothing")
            << int(QEvent::KeyPress) << int(Qt::Key_Escape) << u"\x1b"_s << QString() << false << 0;
    }
    void keys()
    {
        QFETCH(int, type);
        QFETCH(int, key);
        QFETCH(QString, text);
        QFETCH(QString, before);
        QFETCH(bool, consumed);
        QFETCH(int, after);
        qvtest::FakeClock clock;
        qvtest::FakeTimerService timers(clock);
        PinEntry entry(timers);
        // The rows reach at most three digits, so with a length of six none of them completes a
        // PIN and locks the entry.
        entry.setPinLength(6);
        typeDigits(entry, before);
        QCOMPARE(entry.handleKey(static_cast<QEvent::Type>(type), key, text), consumed);
        QCOMPARE(entry.enteredCount(), after);
    }

    // Setting the length already in use keeps the digits, 3 of 6 here, while a different length
    // discards them.
    void newLengthEmptiesTheEntry()
    {
        qvtest::FakeClock clock;
        qvtest::FakeTimerService timers(clock);
        PinEntry entry(timers);
        entry.setPinLength(6);
        typeDigits(entry, u"123"_s);
        entry.setPinLength(6);
        QCOMPARE(entry.enteredCount(), 3);
        entry.setPinLength(5);
        QCOMPARE(entry.enteredCount(), 0);

        // A length change between the last digit and the start of its verification verifies nothing.
        ScriptedVerify verify;
        entry.setVerify(verify.callback());
        typeDigits(entry, u"12345"_s);
        // No event loop may run between the last digit and the length change, or the verification
        // could start first. A plain check keeps that gap closed.
        QVERIFY(entry.isBusy());
        entry.setPinLength(6);
        // The entry must unlock by itself although no verdict will ever come, because the
        // verification was dropped before it began.
        QTRY_VERIFY_WITH_TIMEOUT(!entry.isBusy(), 5000);
        QCOMPARE(verify.calls, 0);
    }
};

// The pad's view on the offscreen platform.
class PinPadPanelTest final : public QObject
{
    Q_OBJECT

private:
    // The layout reparents the panel, so the caller must not delete it. Missing focus after five
    // seconds is not reported, because QVERIFY returns without a value and cannot be used in a
    // function that has a result. Tests that depend on focus check it themselves.
    static PinPadPanel* addPanel(KitWindow& w, PinPadPanel::Options o)
    {
        auto* panel = new PinPadPanel(std::move(o));
        w.layout()->addWidget(panel);
        panel->show();
        // The pad takes the keyboard focus when it first shows.
        [[maybe_unused]] const bool focused = QTest::qWaitFor([panel] { return panel->hasFocus(); }, 5000);
        return panel;
    }
    // Looks a button up by object name. The result is null if there is none, which lengthButtons()
    // uses to tell that a button is absent; other callers use the pointer directly.
    static QAbstractButton* padKey(PinPadPanel* panel, const QString& name)
    {
        return panel->findChild<QAbstractButton*>(name);
    }

private slots:
    // One delay on each side of the 200 ms limit, so the same test covers both the untouched and
    // the dimmed pad.
    void slowVerdictDimsThePadBehindTheSpinner_data()
    {
        QTest::addColumn<int>("answerAfterMs");
        QTest::newRow("fast") << 100;
        QTest::newRow("slow") << 300;
    }
    void slowVerdictDimsThePadBehindTheSpinner()
    {
        QFETCH(int, answerAfterMs);
        KitWindow w(400);
        ScriptedVerify verify;
        PinPadPanel::Options o;
        o.onCompleted = verify.callback();
        PinPadPanel* panel = addPanel(w, o);
        // findChild() also finds hidden widgets, so the spinner can be fetched before it has ever
        // been shown.
        QWidget* spinner = panel->findChild<QWidget*>(u"pinPadSpinner"_s);
        QTest::keyClicks(panel, u"8642"_s);
        QTRY_COMPARE_WITH_TIMEOUT(verify.calls, 1, 5000);
        QCOMPARE(verify.received, u"8642"_s);
        w.timers.advance(std::chrono::milliseconds(answerAfterMs));
        const bool slow = answerAfterMs >= 200;
        QCOMPARE(spinner->isVisible(), slow);
        // Spinner and dimming belong together: at 100 ms the pad keeps full opacity, at 300 ms it
        // has dropped to the busy value.
        QCOMPARE(panel->padOpacity(), slow ? kPinPadBusyOpacity : 1.0);
        // Busy keys are inert.
        QTest::mousePress(padKey(panel, u"pinKey5"_s), Qt::LeftButton);
        QTest::mouseRelease(padKey(panel, u"pinKey5"_s), Qt::LeftButton);
        QCOMPARE(panel->entry().enteredCount(), 4);
        verify.answer(Verdict::accept);
        QTRY_VERIFY_WITH_TIMEOUT(!panel->entry().isBusy(), 5000);
        QVERIFY(!spinner->isVisible());
        QCOMPARE(panel->padOpacity(), 1.0);
    }

    // Answers with a failure instead of a plain refusal, so this also shows that an error from the
    // verification looks to the user like a wrong PIN.
    void refusedPinShowsRedDotsAndShakes()
    {
        KitWindow w(400, 700, /*animations=*/true);
        ScriptedVerify verify;
        PinPadPanel::Options o;
        o.onCompleted = verify.callback();
        PinPadPanel* panel = addPanel(w, o);
        QTest::keyClicks(panel, u"1111"_s);
        QTRY_COMPARE_WITH_TIMEOUT(verify.calls, 1, 5000);
        verify.answer(Verdict::fail);
        QTRY_VERIFY_WITH_TIMEOUT(panel->entry().showsError(), 5000);
        // Read before any fake time passes, since the shake is tied to the start of the error.
        QVERIFY(panel->isShaking());
        // A single step of exactly the hold time must be enough to clear the error and unlock the
        // pad.
        w.timers.advance(kPinRejectHold);
        QVERIFY(!panel->entry().showsError());
        QVERIFY(!panel->entry().isBusy());
    }

    // The count rises on the press and must not rise again on the release, or each tap would enter
    // its digit twice.
    void keysActOnPress()
    {
        KitWindow w(400);
        PinPadPanel::Options o;
        o.pinLength = 6;
        PinPadPanel* panel = addPanel(w, o);
        QTest::mousePress(padKey(panel, u"pinKey9"_s), Qt::LeftButton);
        QCOMPARE(panel->entry().enteredCount(), 1);
        QTest::mouseRelease(padKey(panel, u"pinKey9"_s), Qt::LeftButton);
        QCOMPARE(panel->entry().enteredCount(), 1);
        QTest::mousePress(padKey(panel, u"pinKeyBackspace"_s), Qt::LeftButton);
        QTest::mouseRelease(padKey(panel, u"pinKeyBackspace"_s), Qt::LeftButton);
        QCOMPARE(panel->entry().enteredCount(), 0);
    }

    // Sends the same digit with and without the keypad modifier, then a release, which must be
    // neither counted nor consumed.
    void keyboardDigitsAndRelease()
    {
        KitWindow w(400);
        PinPadPanel::Options o;
        o.pinLength = 6;
        PinPadPanel* panel = addPanel(w, o);
        QVERIFY(sendKey(panel, QEvent::KeyPress, Qt::Key_3, u"3"_s));
        QVERIFY(sendKey(panel, QEvent::KeyPress, Qt::Key_3, u"3"_s, Qt::KeypadModifier));
        QVERIFY(!sendKey(panel, QEvent::KeyRelease, Qt::Key_3, u"3"_s));
        QCOMPARE(panel->entry().enteredCount(), 2);
        QVERIFY(sendKey(panel, QEvent::KeyPress, Qt::Key_Backspace, {}));
        QVERIFY(sendKey(panel, QEvent::KeyPress, Qt::Key_Backspace, {}));
        // Two digits were entered, so this third Backspace finds nothing to remove and still has
        // to be consumed.
        QVERIFY(sendKey(panel, QEvent::KeyPress, Qt::Key_Backspace, {}));
        QCOMPARE(panel->entry().enteredCount(), 0);
    }

    // The first Escape empties the two digits and stays on the page, the second finds nothing and
    // takes the page away: depth 3, then 3, then 2.
    void escapeReachesTheScreenOnlyWhenNothingIsEntered()
    {
        KitWindow w(400);
        installRootEscape(w.widget.get());
        // This extra page lies under the pad's page, so leaving the pad still ends one level above
        // the starting page.
        w.root().push(new PageRoute(new QWidget));
        PinPadPanel::Options o;
        auto* panel = new PinPadPanel(o);
        w.root().push(new PageRoute(panel));
        QTRY_VERIFY_WITH_TIMEOUT(panel->hasFocus(), 5000);
        QCOMPARE(w.root().depth(), 3);
        QTest::keyClicks(panel, u"12"_s);
        QTest::keyClick(panel, Qt::Key_Escape);
        QCOMPARE(panel->entry().enteredCount(), 0);
        QCOMPARE(w.root().depth(), 3);
        QTest::keyClick(panel, Qt::Key_Escape);
        QCOMPARE(w.root().depth(), 2);
    }

    // Four is the shortest length and eight the longest. At either limit the button that would
    // step past it is missing, and six offers both.
    void lengthButtons_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("shorter");
        QTest::addColumn<bool>("longer");
        QTest::newRow("4") << 4 << false << true;
        QTest::newRow("6") << 6 << true << true;
        QTest::newRow("8") << 8 << true << false;
    }
    void lengthButtons()
    {
        QFETCH(int, length);
        QFETCH(bool, shorter);
        QFETCH(bool, longer);
        KitWindow w(400);
        QList<int> asked;
        PinPadPanel::Options o;
        o.pinLength = length;
        o.onLengthChanged = [&asked](int n) { asked << n; };
        PinPadPanel* panel = addPanel(w, o);
        auto* minus = padKey(panel, u"pinPadShorter"_s);
        auto* plus = padKey(panel, u"pinPadLonger"_s);
        QCOMPARE(minus != nullptr, shorter);
        QCOMPARE(plus != nullptr, longer);
        // A missing button keeps its slot: the dots stay centred.
        const std::vector<double> centres = panel->dotCentres();
        // One centre for each dot, so the count follows the chosen length and not the digits
        // entered.
        QCOMPARE(static_cast<int>(centres.size()), length);
        // The dots are centred if the midpoint of the first and last lies at half the width. With
        // centres at 20 and 80 in a width of 100, both sides come to 50.
        QCOMPARE((centres.front() + centres.back()) / 2, panel->dots()->width() / 2.0);
        if (plus) {
            plus->click();
            // The click reports the wished length, such as 5 when 4 is set. Applying it is up to
            // the owner, as done below through setOptions().
            QCOMPARE(asked, QList<int>{length + 1});
        }
        QTest::keyClicks(panel, u"12"_s);
        // Picks a neighbour within the limits: 4 becomes 5, 6 becomes 7, and 8 goes down to 7. It
        // differs from the current length in each row, which is what empties the two digits.
        o.pinLength = length == 8 ? 7 : length + 1;
        panel->setOptions(o);
        QCOMPARE(panel->entry().enteredCount(), 0);
        QCOMPARE(panel->dotCentres().size(), static_cast<std::size_t>(o.pinLength));
    }

    // One button serves two roles. As the clear key it shows only while digits are entered; given
    // an icon and an action of its own, it shows on an empty pad too.
    void bottomLeftKey()
    {
        KitWindow w(400);
        PinPadPanel::Options o;
        o.pinLength = 6;
        o.showClearKey = true;
        PinPadPanel* panel = addPanel(w, o);
        auto* extra = padKey(panel, u"pinKeyExtra"_s);
        // Tests the explicit hidden state, since isVisible() is also false when merely a parent is
        // not shown.
        QVERIFY(extra->isHidden());
        QTest::keyClicks(panel, u"55"_s);
        QVERIFY(extra->isVisible());
        QCOMPARE(extra->accessibleName(), KitContext::of(panel).toolkitTexts().pinClear);
        // No release is sent, so the clearing has to happen on the press itself.
        QTest::mousePress(extra, Qt::LeftButton);
        QCOMPARE(panel->entry().enteredCount(), 0);
        QVERIFY(extra->isHidden());

        int fingerprint = 0;
        o.extraKeyIcon = PinPadKeyIcon{icons::key(), 28, QColor::fromRgba(AppColors::primary), u"Use fingerprint"_s};
        o.onExtraKey = [&fingerprint] { ++fingerprint; };
        panel->setOptions(o);
        // showClearKey is still set, yet with nothing entered the button now shows the extra
        // action.
        QVERIFY(extra->isVisible());
        QCOMPARE(extra->accessibleName(), u"Use fingerprint"_s);
        QTest::mousePress(extra, Qt::LeftButton);
        QCOMPARE(fingerprint, 1);
    }

    // Types four of six digits, so the PIN stays incomplete and on the pad while the texts are
    // gathered.
    void digitsAreNeverReadAloud()
    {
        KitWindow w(400);
        PinPadPanel::Options o;
        o.pinLength = 6;
        o.subtitle = u"Enter your PIN"_s;
        PinPadPanel* panel = addPanel(w, o);
        // addPanel() does not report missing focus, so it is checked here before typing.
        QVERIFY(panel->hasFocus());
        QTest::keyClicks(panel, u"9173"_s);
        QStringList texts;
        collectAccessibleTexts(QAccessible::queryAccessibleInterface(panel), texts);
        for (const QString& t : texts) {
            // The first three digits are looked for as well, so a text that lags one key behind
            // also fails. The offending text is printed.
            QVERIFY2(!t.contains(u"9173"_s) && !t.contains(u"917"_s), qPrintable(t));
        }
        // The dots announce how many digits there are, never which.
        QCOMPARE(panel->dots()->accessibleName(), u"4 of 6 digits entered"_s);
        QCOMPARE(padKey(panel, u"pinKeyBackspace"_s)->accessibleName(), u"Backspace"_s);
    }

    // The prompt wins over a subtitle that is still set in the options, and taking the prompt away
    // brings the subtitle back.
    void promptPanelReplacesTheSubtitle()
    {
        KitWindow w(400);
        PinPadPanel::Options o;
        o.subtitle = u"Enter your PIN"_s;
        int closed = 0;
        PinPadPromptPanel prompt;
        prompt.text = u"Unlock to pair with Parlune Chat"_s;
        prompt.highlight = u"Parlune Chat"_s;
        prompt.icon = icons::chat();
        prompt.closeTooltip = u"Cancel"_s;
        prompt.onClose = [&closed] { ++closed; };
        o.promptPanel = prompt;
        PinPadPanel* panel = addPanel(w, o);
        QVERIFY(!panel->findChild<QWidget*>(u"pinPadSubtitle"_s));
        auto* close = padKey(panel, u"pinPadPromptClose"_s);
        QCOMPARE(close->accessibleName(), u"Cancel"_s);
        close->click();
        QCOMPARE(closed, 1);
        o.promptPanel.reset();
        panel->setOptions(o);
        // No event loop runs after setOptions(), so the old prompt must already be out of the
        // tree. With deleteLater() alone it would still be found here.
        QVERIFY(!panel->findChild<QWidget*>(u"pinPadPrompt"_s));
        QVERIFY(panel->findChild<QWidget*>(u"pinPadSubtitle"_s));
    }

    void statusPanelTakesThePadsRoom()
    {
        KitWindow w(400);
        PinPadPanel::Options o;
        auto* panel = new PinPadPanel(o);
        auto* status = new PinPadStatusPanel(u"Signing in…"_s);
        auto* empty = new PinPadStatusPanel();
        w.layout()->addWidget(panel);
        w.layout()->addWidget(status);
        w.layout()->addWidget(empty);
        // Without subtitle or prompt, the pad is as high as its dots, the gap and the number pad
        // together. A status panel of the same height, with or without text, can take its place
        // and nothing around it moves.
        const int padHeight = kPinDotsBoxHeight + kPinPadGap + kPinNumPadHeight;
        QCOMPARE(panel->sizeHint().height(), padHeight);
        QCOMPARE(status->sizeHint().height(), padHeight);
        QCOMPARE(empty->sizeHint().height(), padHeight);
    }
};

// The classes are defined in a .cpp with Q_OBJECT, so the .moc file has to be included after them.
QV_TEST_CLASS(PinEntryTest)
QV_TEST_CLASS(PinPadPanelTest)
#include "pin_pad_test.moc"
