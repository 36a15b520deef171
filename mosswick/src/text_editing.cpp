/*
 * Lets the numeric keypad move the caret and edit in Qt text fields, and keeps track of text
 * selected in message bubbles. An application-wide event filter passes the focus widget's keys to
 * a Shift tracker, maps a keypad press to an editing action and runs it on the nearest editor at
 * or above the focus; the event is swallowed only when the action was carried out. The tracker
 * must see a key before it is asked whether Shift is held. Apart from that, BubbleSelectionArea
 * reports selection changes below it, and BubbleTextSelection remembers a selection by message id
 * and freezes it on a right click.
 */
#include "mosswick/src/text_editing.h"

#include "mosswick/src/primary_action_shortcuts.h"

#include <QApplication>
#include <QChildEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

namespace mosswick {

// --- keys ------------------------------------------------------------------

std::optional<NumpadKey> numpadKeyOf(int qtKey, Qt::KeyboardModifiers modifiers)
{
    // Without the keypad modifier the same key codes come from the digit row or the separate arrow
    // keys, which must keep their normal handling.
    if (!(modifiers & Qt::KeypadModifier)) {
        return std::nullopt;
    }
    switch (qtKey) {
    // Each key is listed under its digit and its navigation name, since the code that arrives
    // depends on Num Lock and Shift.
    case Qt::Key_0:
    case Qt::Key_Insert:
        return NumpadKey::n0;
    case Qt::Key_1:
    case Qt::Key_End:
        return NumpadKey::n1;
    case Qt::Key_2:
    case Qt::Key_Down:
        return NumpadKey::n2;
    case Qt::Key_3:
    case Qt::Key_PageDown:
        return NumpadKey::n3;
    case Qt::Key_4:
    case Qt::Key_Left:
        return NumpadKey::n4;
    case Qt::Key_5:
    case Qt::Key_Clear:
        return NumpadKey::n5;
    case Qt::Key_6:
    case Qt::Key_Right:
        return NumpadKey::n6;
    case Qt::Key_7:
    case Qt::Key_Home:
        return NumpadKey::n7;
    case Qt::Key_8:
    case Qt::Key_Up:
        return NumpadKey::n8;
    case Qt::Key_9:
    case Qt::Key_PageUp:
        return NumpadKey::n9;
    case Qt::Key_Period:
    case Qt::Key_Comma:
    case Qt::Key_Delete:
        return NumpadKey::decimal;
    default:
        return std::nullopt;
    }
}

std::optional<NumpadBinding> numpadBinding(NumpadKey key, bool control, bool shift)
{
    using A = TextEditAction;
    // Shift travels with a movement as its extend flag: 4 moves one character back, Shift+4
    // selects it, and Control+Shift+4 selects back by a word.
    auto move = [shift](A a) { return std::optional<NumpadBinding>(NumpadBinding{a, shift}); };
    switch (key) {
    case NumpadKey::n4:
        return move(control ? A::wordBack : A::charBack);
    case NumpadKey::n6:
        return move(control ? A::wordForward : A::charForward);
    case NumpadKey::n8:
        return move(control ? A::paragraphBack : A::lineUp);
    case NumpadKey::n2:
        return move(control ? A::paragraphForward : A::lineDown);
    case NumpadKey::n9:
        return control ? std::nullopt : move(A::pageUp);
    case NumpadKey::n3:
        return control ? std::nullopt : move(A::pageDown);
    case NumpadKey::n7:
        return move(control ? A::textStart : A::lineStart);
    case NumpadKey::n1:
        return move(control ? A::textEnd : A::lineEnd);
    case NumpadKey::decimal:
        // Control is tested before Shift, so Control+Shift+decimal deletes a word and does not
        // cut. The same order makes Control+Shift+0 copy.
        if (control) {
            return NumpadBinding{A::deleteWordForward};
        }
        return NumpadBinding{shift ? A::cut : A::deleteForward};
    case NumpadKey::n0:
        if (control) {
            return NumpadBinding{A::copy};
        }
        // A plain 0 has no binding, so the event goes on to the editor.
        return shift ? std::optional<NumpadBinding>(NumpadBinding{A::paste}) : std::nullopt;
    case NumpadKey::n5:
        return std::nullopt;
    }
    return std::nullopt;
}

// --- the virtual Shift -----------------------------------------------------

void VirtualShiftTracker::onKey(int qtKey, bool press, bool repeat, std::int64_t timeMicros)
{
    if (qtKey == Qt::Key_Shift) {
        if (repeat) {
            // Auto-repeat of a held Shift must not count as a new press, which would clear the
            // held keys.
            return;
        }
        if (press) {
            // A new Shift press starts afresh: the earlier release and the keys remembered from it
            // no longer count.
            _lastShiftUp.reset();
            _held.clear();
        } else {
            _lastShiftUp = timeMicros;
        }
        return;
    }
    // A held key's repeats come as release and press pairs: only the real release counts.
    if (!press && !repeat) {
        _held.remove(qtKey);
    }
}

bool VirtualShiftTracker::isShiftHeld(int qtKey, bool shiftPressed, bool press, bool repeat, std::int64_t timeMicros)
{
    // A key in _held was first pressed within the grace time, so its repeats stay shifted after
    // that time has run out, until onKey sees its real release.
    if (shiftPressed || _held.contains(qtKey)) {
        return true;
    }
    if (_lastShiftUp) {
        const std::int64_t since = timeMicros - *_lastShiftUp;
        // Shift may be reported as released just before the keypad key that was pressed with it,
        // so a release up to kShiftGraceMicros old still counts. A negative difference means the
        // timestamps are out of order and is refused.
        if (since >= 0 && since <= kShiftGraceMicros) {
            // Only a first press is remembered; a repeat inside the grace time is shifted for this
            // one event.
            if (press && !repeat) {
                _held.insert(qtKey);
            }
            return true;
        }
    }
    return false;
}

std::optional<NumpadBinding> numpadEventBinding(const NumpadEvent& e)
{
    // Neither press nor repeat means a release, which has no action.
    if (!e.press && !e.repeat) {
        return std::nullopt;
    }
    // A key that yields text is typing and is left to the editor, as are combinations with Alt or
    // Meta.
    if (!e.text.isEmpty() || e.alt || e.meta) {
        return std::nullopt;
    }
    // With Num Lock on, the keypad navigates only while Shift is held.
    if (!e.shiftHeld && e.numLockOn) {
        return std::nullopt;
    }
    return numpadBinding(e.key, e.control, e.shiftHeld);
}

bool realNumLockOn()
{
    return false;
}

// --- the editing actions ---------------------------------------------------

namespace {

bool performOnLineEdit(QLineEdit& edit, NumpadBinding b)
{
    using A = TextEditAction;
    const bool editable = !edit.isReadOnly();
    // Moving by a character without extending first drops the selection to its edge: with
    // characters 3 to 7 selected, back puts the caret at 3 and forward at 7.
    const bool collapse = !b.extend && edit.hasSelectedText();
    switch (b.action) {
    case A::charBack:
        if (collapse) {
            edit.setCursorPosition(edit.selectionStart());
        } else {
            edit.cursorBackward(b.extend, 1);
        }
        return true;
    case A::charForward:
        if (collapse) {
            edit.setCursorPosition(edit.selectionEnd());
        } else {
            edit.cursorForward(b.extend, 1);
        }
        return true;
    case A::wordBack:
        edit.cursorWordBackward(b.extend);
        return true;
    case A::wordForward:
        edit.cursorWordForward(b.extend);
        return true;
    // One line: up, page up, paragraph back and the text's start are its start.
    case A::lineUp:
    case A::paragraphBack:
    case A::pageUp:
    case A::lineStart:
    case A::textStart:
        edit.home(b.extend);
        return true;
    case A::lineDown:
    case A::paragraphForward:
    case A::pageDown:
    case A::lineEnd:
    case A::textEnd:
        edit.end(b.extend);
        return true;
    case A::deleteForward:
        // False tells the event filter that nothing was done, so the key continues to the
        // read-only field. The other changing actions do the same.
        if (!editable) {
            return false;
        }
        edit.del();
        return true;
    case A::deleteWordForward:
        if (!editable) {
            return false;
        }
        // An existing selection is deleted as it is; only without one is the next word selected
        // first.
        if (!edit.hasSelectedText()) {
            edit.cursorWordForward(true);
        }
        edit.del();
        return true;
    case A::paste:
        if (!editable) {
            return false;
        }
        edit.paste();
        return true;
    case A::copy:
        // A password field copies nothing (the line edit refuses it itself).
        edit.copy();
        return true;
    case A::cut:
        if (!editable) {
            return false;
        }
        edit.cut();
        return true;
    }
    return false;
}

// A template because QTextEdit and QPlainTextEdit offer the same cursor and clipboard calls but
// share no base class that declares them.
template <class Editor>
bool performOnTextBox(Editor& editor, NumpadBinding b)
{
    using A = TextEditAction;
    const bool editable = !editor.isReadOnly();
    const auto mode = b.extend ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor;
    // textCursor() returns a copy, so a movement has no visible effect until apply() hands it back
    // to the editor.
    QTextCursor c = editor.textCursor();
    auto apply = [&editor, &c] { editor.setTextCursor(c); };
    if (!b.extend && c.hasSelection() && (b.action == A::charBack || b.action == A::charForward)) {
        const int to = b.action == A::charBack ? c.selectionStart() : c.selectionEnd();
        c.setPosition(to);
        apply();
        return true;
    }
    switch (b.action) {
    case A::charBack:
        c.movePosition(QTextCursor::PreviousCharacter, mode);
        break;
    case A::charForward:
        c.movePosition(QTextCursor::NextCharacter, mode);
        break;
    case A::lineUp:
        c.movePosition(QTextCursor::Up, mode);
        break;
    case A::lineDown:
        c.movePosition(QTextCursor::Down, mode);
        break;
    case A::wordBack:
        c.movePosition(QTextCursor::PreviousWord, mode);
        break;
    case A::wordForward:
        c.movePosition(QTextCursor::NextWord, mode);
        break;
    case A::paragraphBack:
        // The first step goes to the start of the current paragraph; only from there does the next
        // one go to the paragraph before. paragraphForward mirrors this at the paragraph's end.
        if (c.atBlockStart()) {
            c.movePosition(QTextCursor::PreviousBlock, mode);
        }
        c.movePosition(QTextCursor::StartOfBlock, mode);
        break;
    case A::paragraphForward:
        if (c.atBlockEnd()) {
            c.movePosition(QTextCursor::NextBlock, mode);
        }
        c.movePosition(QTextCursor::EndOfBlock, mode);
        break;
    case A::pageUp:
    case A::pageDown: {
        // The editor pages itself: hand it the plain key.
        QKeyEvent page(QEvent::KeyPress, b.action == A::pageUp ? Qt::Key_PageUp : Qt::Key_PageDown,
                       b.extend ? Qt::ShiftModifier : Qt::NoModifier);
        // This event passes the application's filters as well. It carries no keypad modifier, so
        // numpadKeyOf gives nothing for it and the call does not loop.
        QCoreApplication::sendEvent(&editor, &page);
        return true;
    }
    case A::lineStart:
        c.movePosition(QTextCursor::StartOfLine, mode);
        break;
    case A::lineEnd:
        c.movePosition(QTextCursor::EndOfLine, mode);
        break;
    case A::textStart:
        c.movePosition(QTextCursor::Start, mode);
        break;
    case A::textEnd:
        c.movePosition(QTextCursor::End, mode);
        break;
    case A::deleteForward:
        if (!editable) {
            return false;
        }
        c.deleteChar();
        break;
    case A::deleteWordForward:
        if (!editable) {
            return false;
        }
        if (!c.hasSelection()) {
            c.movePosition(QTextCursor::NextWord, QTextCursor::KeepAnchor);
        }
        c.removeSelectedText();
        break;
    case A::paste:
        if (!editable) {
            return false;
        }
        // Clipboard actions use the editor's own cursor and return at once, since apply() would
        // then put back a copy taken before the edit.
        editor.paste();
        return true;
    case A::copy:
        editor.copy();
        return true;
    case A::cut:
        if (!editable) {
            return false;
        }
        editor.cut();
        return true;
    }
    apply();
    return true;
}

} // namespace

bool performTextEditAction(QWidget* focus, NumpadBinding binding)
{
    // The focus may sit on a widget inside an editor, so the search climbs through the parents and
    // stops at the first editor found. A null focus gives false.
    for (QWidget* w = focus; w; w = w->parentWidget()) {
        if (auto* line = qobject_cast<QLineEdit*>(w)) {
            return performOnLineEdit(*line, binding);
        }
        if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
            return performOnTextBox(*plain, binding);
        }
        if (auto* rich = qobject_cast<QTextEdit*>(w)) {
            return performOnTextBox(*rich, binding);
        }
    }
    return false;
}

// --- NumpadTextEditingShortcuts ---------------------------------------------

NumpadTextEditingShortcuts::NumpadTextEditingShortcuts(QObject* parent) : QObject(parent)
{
    // The application object must exist before this one is created, as the filter is installed on
    // it.
    qApp->installEventFilter(this);
}

NumpadTextEditingShortcuts::~NumpadTextEditingShortcuts()
{
    qApp->removeEventFilter(this);
}

bool NumpadTextEditingShortcuts::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((type != QEvent::KeyPress && type != QEvent::KeyRelease) || !watched->isWidgetType()) {
        return false;
    }
    // A key event reaches the filter once per widget it is offered to; only the focus widget's counts.
    QWidget* target = QApplication::focusWidget();
    if (target && watched != target) {
        return false;
    }
    if (!target) {
        target = static_cast<QWidget*>(watched);
    }
    auto* key = static_cast<QKeyEvent*>(event);
    const bool press = type == QEvent::KeyPress;
    const bool repeat = key->isAutoRepeat();
    // Qt's timestamps are in milliseconds, the tracker counts in microseconds.
    const std::int64_t time = static_cast<std::int64_t>(key->timestamp()) * 1000;
    // Releases and keys outside the keypad must reach the tracker too, so this comes before the
    // early returns; it also has to precede isShiftHeld below.
    _tracker.onKey(key->key(), press, repeat, time);
    if (!press) {
        return false;
    }
    const std::optional<NumpadKey> numpad = numpadKeyOf(key->key(), key->modifiers());
    if (!numpad) {
        return false;
    }
    NumpadEvent e;
    e.key = *numpad;
    e.press = !repeat;
    e.repeat = repeat;
    e.text = key->text();
    e.control = key->modifiers() & Qt::ControlModifier;
    e.alt = key->modifiers() & Qt::AltModifier;
    e.meta = key->modifiers() & Qt::MetaModifier;
    e.shiftHeld = _tracker.isShiftHeld(key->key(), key->modifiers() & Qt::ShiftModifier, !repeat, repeat, time);
    // Num Lock is asked for only when Shift is not held, because Shift makes the keypad navigate
    // either way. Without a _numLock callback it counts as off.
    e.numLockOn = !e.shiftHeld && _numLock && _numLock();
    const std::optional<NumpadBinding> binding = numpadEventBinding(e);
    // True stops the event here, so the editor does not handle the same key a second time.
    return binding && performTextEditAction(target, *binding);
}

// --- focus and selection ---------------------------------------------------

bool focusedInEditableText()
{
    return focusIsInEditableText(QApplication::focusWidget());
}

void BubbleTextSelection::onSelected(const QString& messageId, const QString& text)
{
    _selectedText = text;
    // Empty text means the selection is gone, so no message owns it any more.
    _selectedId = text.isEmpty() ? std::nullopt : std::optional<QString>(messageId);
}

void BubbleTextSelection::onPointerDown(Qt::MouseButtons buttons)
{
    // The selection is copied at the press, so a change to it after the right click does not alter
    // what selectedTextFor returns. Any other combination of buttons drops the copy.
    if (buttons == Qt::RightButton) {
        _pressedText = _selectedText;
        _pressedId = _selectedId;
    } else {
        _pressedText.clear();
        _pressedId.reset();
    }
}

QString BubbleTextSelection::selectedTextFor(const QString& messageId) const
{
    // While a copy exists it decides alone: another message gets an empty string even if it has
    // the live selection. If nothing was selected at the right click, the live selection is used.
    if (_pressedId) {
        return *_pressedId == messageId ? _pressedText : QString();
    }
    return _selectedId && *_selectedId == messageId ? _selectedText : QString();
}

BubbleSelectionArea::BubbleSelectionArea(QWidget* child, std::function<void(const QString&)> onSelectionChanged,
                                         QWidget* parent)
    : QWidget(parent), _onSelectionChanged(std::move(onSelectionChanged))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child) {
        layout->addWidget(child);
        watch(child);
    }
}

void BubbleSelectionArea::watch(QWidget* widget)
{
    QList<QWidget*> all = widget->findChildren<QWidget*>();
    all.prepend(widget);
    for (QWidget* w : all) {
        // The mark keeps a widget that is visited again from being connected twice.
        if (w->property("mosswick_bubble_watched").toBool()) {
            continue;
        }
        w->setProperty("mosswick_bubble_watched", true);
        if (auto* edit = qobject_cast<QTextEdit*>(w)) {
            connect(edit, &QTextEdit::selectionChanged, this, &BubbleSelectionArea::report);
        } else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
            connect(plain, &QPlainTextEdit::selectionChanged, this, &BubbleSelectionArea::report);
        } else if (qobject_cast<QLabel*>(w)) {
            // A label tells nothing of its selection: look after each press and key.
            w->installEventFilter(this);
        } else {
            // Widgets without text skip the line below and keep their own context menu policy.
            continue;
        }
        // The bubble's own menu answers a right click.
        w->setContextMenuPolicy(Qt::NoContextMenu);
    }
}

QString BubbleSelectionArea::currentSelection() const
{
    QList<QWidget*> all = findChildren<QWidget*>();
    // The first widget with a non-empty selection wins, so one text is reported even if several
    // widgets have a selection.
    for (QWidget* w : all) {
        QString text;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            text = label->selectedText();
        } else if (auto* edit = qobject_cast<QTextEdit*>(w)) {
            text = edit->textCursor().selectedText();
        } else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
            text = plain->textCursor().selectedText();
        }
        if (!text.isEmpty()) {
            // Paragraph separators of a text cursor are line breaks in plain text.
            return text.replace(QChar::ParagraphSeparator, u'\n').replace(QChar::LineSeparator, u'\n');
        }
    }
    return {};
}

void BubbleSelectionArea::report()
{
    const QString now = currentSelection();
    // Many events lead here without a change, so only a different text reaches the callback. _last
    // is updated first, so a report started from inside the callback compares with the new text.
    if (now != _last) {
        _last = now;
        if (_onSelectionChanged) {
            _onSelectionChanged(now);
        }
    }
}

bool BubbleSelectionArea::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
    case QEvent::KeyRelease:
    case QEvent::FocusOut:
        // The filter runs before the label has handled the event; queueing the report lets it read
        // the selection that results.
        QMetaObject::invokeMethod(this, &BubbleSelectionArea::report, Qt::QueuedConnection);
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void BubbleSelectionArea::childEvent(QChildEvent* event)
{
    QWidget::childEvent(event);
    if (event->added()) {
        if (auto* w = qobject_cast<QWidget*>(event->child())) {
            // A child can be announced while its constructor is still running, when its final type
            // is not yet known, so it is examined on the next pass of the event loop. The QPointer
            // covers a child deleted in between, and passing this as context drops the call if the
            // area itself is gone.
            QMetaObject::invokeMethod(this, [this, guarded = QPointer<QWidget>(w)] {
                if (guarded) {
                    watch(guarded);
                }
            }, Qt::QueuedConnection);
        }
    }
}

} // namespace mosswick
