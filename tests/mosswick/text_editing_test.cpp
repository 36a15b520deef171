/*
 * Checks how keys of the numeric keypad edit text, from the pure rules up to real fields. A table
 * maps key, Ctrl and Shift to an action; a second set of rules decides whether an event may use
 * that table at all; a tracker recognises a Shift that was let go just before the key. With the
 * shortcuts object alive, events sent to a focused field run through all of this, and the
 * timestamps given to the events decide what counts as shifted. The remaining tests cover the
 * query for a focused text field and the text selected in a chat bubble, which has to survive a
 * right click.
 */
#include "mosswick/src/text_editing.h"
#include "tests/mosswick/kit_test_window.h"
#include "tests/support/test_main.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

using namespace mosswick;
using namespace Qt::Literals::StringLiterals;
using qvtest::KitWindow;

// Both enums are used with test data columns or stand beside them, and QFETCH needs a meta type
// for a column's type.
Q_DECLARE_METATYPE(NumpadKey)
Q_DECLARE_METATYPE(TextEditAction)

namespace {

// Sends a key of the numeric keypad to the focus widget as the platform does.
void numpad(QWidget* target, int key, Qt::KeyboardModifiers mods, ulong timeMs, bool repeat = false,
            const QString& text = {})
{
    // The keypad flag is set on each event, because Left or Home from the keypad has the same key
    // code as the ordinary key. With the modifiers given it makes the event look like one from the
    // platform.
    QKeyEvent press(QEvent::KeyPress, key, mods | Qt::KeypadModifier, text, repeat);
    // The time is set by hand so that the distance to the last Shift release is exact and does not
    // depend on how fast the test runs. It is in milliseconds, while the tracker tested below
    // counts in microseconds.
    press.setTimestamp(timeMs);
    // sendEvent returns after the event has been handled, so the caller can check the field on the
    // next line.
    QApplication::sendEvent(target, &press);
}

// Sends a key without the keypad flag, as press or as release. The tests use it for Shift, whose
// release time opens the short span in which a keypad key still counts as shifted.
void plainKey(QWidget* target, int key, bool press, ulong timeMs)
{
    QKeyEvent e(press ? QEvent::KeyPress : QEvent::KeyRelease, key, Qt::NoModifier);
    e.setTimestamp(timeMs);
    QApplication::sendEvent(target, &e);
}

} // namespace

class TextEditingTest final : public QObject
{
    Q_OBJECT

private slots:
    // Shift extends the selection on the keys that move the cursor. On 0 and decimal it picks
    // another action instead, and extend stays false. Ctrl goes before Shift on those two:
    // Ctrl+Shift+0 copies just as Ctrl+0 does, and does not paste.
    void bindings_data()
    {
        QTest::addColumn<NumpadKey>("key");
        QTest::addColumn<bool>("control");
        QTest::addColumn<bool>("shift");
        QTest::addColumn<int>("action"); // -1: no binding
        QTest::addColumn<bool>("extend");
        QTest::newRow("4 back") << NumpadKey::n4 << false << false << int(TextEditAction::charBack) << false;
        QTest::newRow("Ctrl+6 next word") << NumpadKey::n6 << true << false << int(TextEditAction::wordForward) << false;
        QTest::newRow("Ctrl+8 paragraph") << NumpadKey::n8 << true << false << int(TextEditAction::paragraphBack) << false;
        QTest::newRow("Shift+2 extends down") << NumpadKey::n2 << false << true << int(TextEditAction::lineDown) << true;
        QTest::newRow("7 line start") << NumpadKey::n7 << false << false << int(TextEditAction::lineStart) << false;
        QTest::newRow("Ctrl+Shift+1 text end") << NumpadKey::n1 << true << true << int(TextEditAction::textEnd) << true;
        QTest::newRow("9 page up") << NumpadKey::n9 << false << false << int(TextEditAction::pageUp) << false;
        // Page up has no Ctrl variant. The result is no binding at all, not a fallback to the
        // plain key.
        QTest::newRow("Ctrl+9 nothing") << NumpadKey::n9 << true << false << -1 << false;
        QTest::newRow("decimal deletes") << NumpadKey::decimal << false << false << int(TextEditAction::deleteForward) << false;
        QTest::newRow("Ctrl+decimal deletes a word") << NumpadKey::decimal << true << false << int(TextEditAction::deleteWordForward) << false;
        QTest::newRow("Shift+decimal cuts") << NumpadKey::decimal << false << true << int(TextEditAction::cut) << false;
        QTest::newRow("Ctrl+Shift+decimal deletes a word") << NumpadKey::decimal << true << true << int(TextEditAction::deleteWordForward) << false;
        QTest::newRow("Shift+0 pastes") << NumpadKey::n0 << false << true << int(TextEditAction::paste) << false;
        QTest::newRow("Ctrl+0 copies") << NumpadKey::n0 << true << false << int(TextEditAction::copy) << false;
        QTest::newRow("Ctrl+Shift+0 copies") << NumpadKey::n0 << true << true << int(TextEditAction::copy) << false;
        QTest::newRow("0 alone nothing") << NumpadKey::n0 << false << false << -1 << false;
        QTest::newRow("5 nothing") << NumpadKey::n5 << false << true << -1 << false;
    }
    void bindings()
    {
        QFETCH(NumpadKey, key);
        QFETCH(bool, control);
        QFETCH(bool, shift);
        QFETCH(int, action);
        QFETCH(bool, extend);
        const auto b = numpadBinding(key, control, shift);
        QCOMPARE(b.has_value(), action >= 0);
        // Rows with action -1 end at the check above; their extend value is a filler and is not
        // compared.
        if (b) {
            QCOMPARE(int(b->action), action);
            QCOMPARE(b->extend, extend);
        }
    }

    // The first row is a press that is bound. Typed text, Alt, the system key, NumLock or a
    // release each takes the binding away when it is the one thing changed. NumLock together with
    // Shift is bound again, since Shift turns the keypad back to its cursor keys.
    void eventRules_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("alt");
        QTest::addColumn<bool>("meta");
        QTest::addColumn<bool>("shift");
        QTest::addColumn<bool>("numLock");
        QTest::addColumn<bool>("press");
        QTest::addColumn<bool>("bound");
        QTest::newRow("NumLock off") << QString() << false << false << false << false << true << true;
        QTest::newRow("a typed digit is the field's") << u"4"_s << false << false << false << false << true << false;
        QTest::newRow("Alt never") << QString() << true << false << false << false << true << false;
        QTest::newRow("the system key never") << QString() << false << true << false << false << true << false;
        QTest::newRow("NumLock on without Shift") << QString() << false << false << false << true << true << false;
        QTest::newRow("NumLock on with Shift") << QString() << false << false << true << true << true << true;
        QTest::newRow("a release") << QString() << false << false << false << false << false << false;
    }
    void eventRules()
    {
        QFETCH(QString, text);
        QFETCH(bool, alt);
        QFETCH(bool, meta);
        QFETCH(bool, shift);
        QFETCH(bool, numLock);
        QFETCH(bool, press);
        QFETCH(bool, bound);
        NumpadEvent e;
        // The 4 key has a binding with Shift and without, so a row that expects none can only get
        // that from the event rules.
        e.key = NumpadKey::n4;
        e.press = press;
        e.text = text;
        e.alt = alt;
        e.meta = meta;
        e.shiftHeld = shift;
        e.numLockOn = numLock;
        QCOMPARE(numpadEventBinding(e).has_value(), bound);
    }

    void virtualShift()
    {
        // Times are in microseconds, so 50'000 is the 50 ms span. The tracker remembers which keys
        // began as shifted, and that memory, not the span, covers their repeats.
        VirtualShiftTracker t;
        t.onKey(Qt::Key_Shift, true, false, 1'000'000);
        t.onKey(Qt::Key_Shift, false, false, 2'000'000);
        // Within 50 ms of the release the key counts as shifted, and so do its repeats.
        QVERIFY(t.isShiftHeld(Qt::Key_Right, false, true, false, 2'050'000));
        // This is 600 ms after Shift went up, far outside the span. It holds only because the
        // press before it was counted as shifted.
        QVERIFY(t.isShiftHeld(Qt::Key_Right, false, false, true, 2'600'000));
        // The release half of an auto-repeat is no release.
        t.onKey(Qt::Key_Right, false, true, 2'650'000);
        // Had the repeat's release half cleared the key, the selection would stop growing after
        // the first repeat.
        QVERIFY(t.isShiftHeld(Qt::Key_Right, false, false, true, 2'660'000));
        // A real release forgets the key, so a later repeat of it is judged afresh and is not
        // shifted.
        t.onKey(Qt::Key_Right, false, false, 2'700'000);
        QVERIFY(!t.isShiftHeld(Qt::Key_Right, false, false, true, 2'800'000));
        // 51 ms after: not shifted.
        t.onKey(Qt::Key_Shift, false, false, 3'000'000);
        // Exactly 50 ms still counted further up, so the limit belongs to the span and 51 ms is
        // past it. A key turned down here is not remembered either.
        QVERIFY(!t.isShiftHeld(Qt::Key_Left, false, true, false, 3'051'000));
        // A Shift press clears the held keys at once.
        QVERIFY(t.isShiftHeld(Qt::Key_Up, false, true, false, 3'010'000));
        // The check above steps back to 10 ms after the release and so puts Up among the held
        // keys. Without it the list would be empty already and the next check would prove nothing.
        t.onKey(Qt::Key_Shift, true, false, 3'020'000);
        QVERIFY(t.heldKeys().isEmpty());
        // The old release time is dropped too, so it cannot make a later key count as shifted.
        QVERIFY(!t.lastShiftUp());
    }

    void numpadEditsTheFocusedField()
    {
        KitWindow w(400);
        w.widget->activateWindow();
        // Without an active window the field gets no focus, and the shortcuts work on the focused
        // field.
        QVERIFY(QTest::qWaitForWindowActive(w.widget.get()));
        // Nothing calls this object by name: the keypad keys act on the field for as long as it
        // exists.
        NumpadTextEditingShortcuts shortcuts;
        auto* edit = new QLineEdit(u"one two three"_s);
        w.layout()->addWidget(edit);
        QCoreApplication::processEvents();
        edit->setFocus();
        QCOMPARE(QApplication::focusWidget(), edit);
        // Puts the cursor at 13, the length of the text. One step back gives 12, and a word back
        // gives 8, where "three" begins.
        edit->end(false);
        numpad(edit, Qt::Key_Left, Qt::NoModifier, 100);
        QCOMPARE(edit->cursorPosition(), 12);
        numpad(edit, Qt::Key_Left, Qt::ControlModifier, 110);
        QCOMPARE(edit->cursorPosition(), 8);
        numpad(edit, Qt::Key_Home, Qt::NoModifier, 120);
        QCOMPARE(edit->cursorPosition(), 0);
        // The keyboard let Shift go just before the key: it still extends.
        plainKey(edit, Qt::Key_Shift, true, 200);
        // Shift goes up at 300 and the key comes at 350, just inside the 50 ms. The repeat at 400
        // is outside, but belongs to a key already counted as shifted, so both steps extend and
        // "on" is selected. Neither event carries the Shift modifier.
        plainKey(edit, Qt::Key_Shift, false, 300);
        numpad(edit, Qt::Key_Right, Qt::NoModifier, 350);
        numpad(edit, Qt::Key_Right, Qt::NoModifier, 400, true);
        QCOMPARE(edit->selectedText(), u"on"_s);
        // Shift+decimal cuts, Shift+0 pastes.
        numpad(edit, Qt::Key_Delete, Qt::ShiftModifier, 500);
        // The cut text is "on", and it now waits on the clipboard for the paste below.
        QCOMPARE(edit->text(), u"e two three"_s);
        // The Right key was never released, yet End must move without selecting: holds are kept
        // per key. Otherwise the paste would replace the text instead of adding to it.
        numpad(edit, Qt::Key_End, Qt::NoModifier, 600);
        // Insert is the key code of keypad 0 when it does not type a digit.
        numpad(edit, Qt::Key_Insert, Qt::ShiftModifier, 700);
        QCOMPARE(edit->text(), u"e two threeon"_s);
        // With Alt the key goes on to the field untouched.
        numpad(edit, Qt::Key_Home, Qt::AltModifier, 800);
        QCOMPARE(edit->cursorPosition(), edit->text().size());
    }

    // The text has 22 characters with the line break, and the second paragraph starts at 11. The
    // same keypad keys as in a line edit have to work on a text box with several paragraphs.
    void textBoxParagraphs()
    {
        KitWindow w(400);
        w.widget->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.widget.get()));
        NumpadTextEditingShortcuts shortcuts;
        auto* box = new QPlainTextEdit(u"first line\nsecond line"_s);
        w.layout()->addWidget(box);
        QCoreApplication::processEvents();
        box->setFocus();
        box->moveCursor(QTextCursor::End);
        // From the end of a paragraph this goes to the start of that same paragraph, from 22 to
        // 11, and not on to the one above.
        numpad(box, Qt::Key_Up, Qt::ControlModifier | Qt::ShiftModifier, 100);
        QCOMPARE(box->textCursor().selectedText(), u"second line"_s);
        numpad(box, Qt::Key_End, Qt::ControlModifier, 200);
        // With Ctrl, Home means the start of the whole text. The plain key would stop at 11, the
        // start of the line.
        numpad(box, Qt::Key_Home, Qt::ControlModifier, 300);
        QCOMPARE(box->textCursor().position(), 0);
    }

    void focusedInEditable()
    {
        KitWindow w(400);
        w.widget->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.widget.get()));
        auto* edit = new QLineEdit;
        auto* other = new QWidget;
        other->setFocusPolicy(Qt::StrongFocus);
        w.layout()->addWidget(edit);
        w.layout()->addWidget(other);
        QCoreApplication::processEvents();
        // Activating the window may already have given the focus to some widget, and the first
        // check needs a state without any focused field.
        if (QWidget* f = QApplication::focusWidget()) {
            f->clearFocus();
        }
        QVERIFY(!focusedInEditableText());
        edit->setFocus();
        QVERIFY(focusedInEditableText());
        other->setFocus();
        // Focus on a widget that holds no text must give false as well, not just the absence of
        // focus.
        QVERIFY(!focusedInEditableText());
    }

    void bubbleSelectionKeptForTheMenu()
    {
        // There are two layers: the live selection with its bubble's id, and a copy kept by a
        // right press. While a copy is kept, it alone answers, so "m1" still gives its text
        // although the live selection has moved to "m2".
        BubbleTextSelection s;
        s.onSelected(u"m1"_s, u"hello"_s);
        // A right click keeps the selection even when the click changes the live one.
        s.onPointerDown(Qt::RightButton);
        s.onSelected(u"m2"_s, u"other"_s);
        QCOMPARE(s.selectedTextFor(u"m1"_s), u"hello"_s);
        QCOMPARE(s.selectedTextFor(u"m2"_s), QString());
        // A left click clears what was kept: the live selection of that bubble only.
        s.onPointerDown(Qt::LeftButton);
        QCOMPARE(s.selectedTextFor(u"m1"_s), QString());
        QCOMPARE(s.selectedTextFor(u"m2"_s), u"other"_s);
        // An empty text means that nothing is selected any more, so the id goes as well and no
        // bubble is left marked.
        s.onSelected(u"m2"_s, QString());
        QVERIFY(!s.selectedId());
        // Right and left together is no secondary press.
        s.onSelected(u"m3"_s, u"x"_s);
        s.onPointerDown(Qt::RightButton | Qt::LeftButton);
        QCOMPARE(s.selectedTextFor(u"m3"_s), u"x"_s);
    }

    void bubbleAreaReportsTheSelection()
    {
        KitWindow w(400);
        QStringList reported;
        auto* label = new QLabel(u"some bubble text"_s);
        // The label needs selectable text, or setSelection below would have nothing to act on.
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto* area = new BubbleSelectionArea(label, [&reported](const QString& t) { reported << t; });
        w.layout()->addWidget(area);
        QCoreApplication::processEvents();
        // The area switches off the label's own context menu, so a right click is left to the
        // widgets above it.
        QCOMPARE(label->contextMenuPolicy(), Qt::NoContextMenu);
        // Start 5 and length 6 cover "bubble", after the five characters of "some ".
        label->setSelection(5, 6);
        // The selection was set by code; letting the mouse button go is what makes the area report
        // it.
        QTest::mouseRelease(label, Qt::LeftButton);
        QCoreApplication::processEvents();
        // Comparing the whole list also catches a second report for the same selection.
        QCOMPARE(reported, QStringList{u"bubble"_s});
    }
};

QV_TEST_CLASS(TextEditingTest)
#include "text_editing_test.moc"
