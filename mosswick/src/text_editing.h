#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

class QKeyEvent;

namespace mosswick {

// --- the numeric keypad in text fields ----------------------------------------

// A key of the numeric keypad, whatever NumLock makes it type.
enum class NumpadKey
{
    n0,
    n1,
    n2,
    n3,
    n4,
    n5,
    n6,
    n7,
    n8,
    n9,
    decimal,
};

// The numpad key of a key event: one that carries the keypad modifier.
[[nodiscard]] std::optional<NumpadKey> numpadKeyOf(int qtKey, Qt::KeyboardModifiers modifiers);

// The text-editing actions the keypad's keys stand for.
enum class TextEditAction
{
    charBack,
    charForward,
    lineUp,
    lineDown,
    wordBack,
    wordForward,
    paragraphBack,
    paragraphForward,
    pageUp,
    pageDown,
    lineStart,
    lineEnd,
    textStart,
    textEnd,
    deleteForward,
    deleteWordForward,
    paste,
    copy,
    cut,
};

struct NumpadBinding
{
    TextEditAction action;
    // Moves extend the selection instead of collapsing it.
    bool extend = false;
};

// The binding of a numpad key with Control and Shift; nothing for numpad 5, a lone
// numpad 0 and every other key.
[[nodiscard]] std::optional<NumpadBinding> numpadBinding(NumpadKey key, bool control, bool shift);

// The Shift that the keyboard releases just before a shifted numpad key counts as
// still held for 50 ms, and for that key's repeats until it is released.
class VirtualShiftTracker final
{
public:
    static constexpr std::int64_t kShiftGraceMicros = 50'000;

    // Follows every key event (`press`: a press, not a release; times in microseconds); never consumes one.
    void onKey(int qtKey, bool press, bool repeat, std::int64_t timeMicros);
    // Whether Shift counts as held for this event (a press inside the grace also
    // marks the key as held until it is released).
    [[nodiscard]] bool isShiftHeld(int qtKey, bool shiftPressed, bool press, bool repeat, std::int64_t timeMicros);

    [[nodiscard]] std::optional<std::int64_t> lastShiftUp() const { return _lastShiftUp; }
    [[nodiscard]] const QSet<int>& heldKeys() const { return _held; }

private:
    std::optional<std::int64_t> _lastShiftUp;
    QSet<int> _held;
};

// Whether an event meets a binding's key and modifiers as the keypad shortcuts
// require: a press or repeat, no typed character, neither Alt nor Meta, Control as
// given, Shift held (by the platform or the tracker) as given, and without Shift,
// NumLock off.
struct NumpadEvent
{
    NumpadKey key;
    bool press = true;
    bool repeat = false;
    QString text;
    bool control = false;
    bool alt = false;
    bool meta = false;
    bool shiftHeld = false;
    bool numLockOn = false;
};
[[nodiscard]] std::optional<NumpadBinding> numpadEventBinding(const NumpadEvent& event);

// Runs an editing action on a text widget (a line edit or a text box); false when
// the widget is no editable text that performs it.
bool performTextEditAction(QWidget* focus, NumpadBinding binding);

// The NumLock state at the moment of the key. The desktop gives no portable answer:
// this reports off, and a key that types its digit is left to the field anyway.
[[nodiscard]] bool realNumLockOn();

// Makes the numeric keypad's navigation keys edit the focused text field in the
// whole application, also when the keyboard turned a shifted key into a navigation
// key after releasing Shift. Install one for the application root.
class NumpadTextEditingShortcuts final : public QObject
{
    Q_OBJECT

public:
    explicit NumpadTextEditingShortcuts(QObject* parent = nullptr);
    ~NumpadTextEditingShortcuts() override;

    // Tests replace the NumLock query.
    void setNumLockQuery(std::function<bool()> query) { _numLock = std::move(query); }
    [[nodiscard]] VirtualShiftTracker& tracker() { return _tracker; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    VirtualShiftTracker _tracker;
    std::function<bool()> _numLock = realNumLockOn;
};

// --- focus and selection --------------------------------------------------------

// Whether the keyboard focus is in an editable text field, so that global
// shortcuts leave typing alone.
[[nodiscard]] bool focusedInEditableText();

// The selected text of each message bubble, with the selection kept from the moment
// the secondary button went down, for the bubble's menu.
class BubbleTextSelection final
{
public:
    void onSelected(const QString& messageId, const QString& text);
    // A press of exactly the secondary button keeps the current selection; any other press clears it.
    void onPointerDown(Qt::MouseButtons buttons);
    // The kept selection of the message when one was kept, else its live selection; empty otherwise.
    [[nodiscard]] QString selectedTextFor(const QString& messageId) const;

    [[nodiscard]] const QString& selectedText() const { return _selectedText; }
    [[nodiscard]] const std::optional<QString>& selectedId() const { return _selectedId; }

private:
    QString _selectedText;
    std::optional<QString> _selectedId;
    QString _pressedText;
    std::optional<QString> _pressedId;
};

// Reports the plain text selected in a bubble's selectable text (an empty text when
// nothing is selected). The bubble's text shows no menu of its own: a right click
// reaches the bubble's menu.
class BubbleSelectionArea final : public QWidget
{
    Q_OBJECT

public:
    BubbleSelectionArea(QWidget* child, std::function<void(const QString&)> onSelectionChanged,
                        QWidget* parent = nullptr);
    [[nodiscard]] QString currentSelection() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    void watch(QWidget* widget);
    void report();

    std::function<void(const QString&)> _onSelectionChanged;
    QString _last;
};

} // namespace mosswick
