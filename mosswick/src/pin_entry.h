#pragma once

#include "base/secret_bytes.h"

#include <QEvent>
#include <QFuture>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace base {
class Timer;
class TimerService;
} // namespace base

namespace mosswick {

// Timing of the PIN pad.
inline constexpr std::chrono::milliseconds kPinSpinnerDelay{200};
inline constexpr std::chrono::milliseconds kPinRejectHold{500};
inline constexpr int kPinMinLength = 4;
inline constexpr int kPinMaxLength = 8;

// What a key does to a PIN entry.
enum class PinKeyAction
{
    none,
    digit,
    backspace,
    clear,
};

// The PIN being typed on a pad: its digits, and whether it is being verified
// (busy), long enough to show a spinner, or just rejected (error). It has no
// widgets; the pad's view draws it. The digits stay in a wiping buffer, leave only
// through the verification and are dropped after every outcome.
class PinEntry final : public QObject
{
    Q_OBJECT

public:
    // Gets the whole PIN (valid for the call only) and answers true when it is accepted.
    using Verify = std::function<QFuture<bool>(const base::SecretBytes& pin)>;
    using Log = std::function<void(const QString& line)>;

    explicit PinEntry(base::TimerService& timers, QObject* parent = nullptr);
    ~PinEntry() override;

    void setVerify(Verify verify) { _verify = std::move(verify); }
    // Where a verification that failed instead of answering is reported.
    void setLog(Log log) { _log = std::move(log); }

    // A length other than the current one empties the entry.
    void setPinLength(int length);
    [[nodiscard]] int pinLength() const { return _length; }

    [[nodiscard]] int enteredCount() const { return static_cast<int>(_digits.size()); }
    [[nodiscard]] bool isBusy() const { return _busy; }
    [[nodiscard]] bool showsSpinner() const { return _spinner; }
    [[nodiscard]] bool showsError() const { return _error; }

    // Ignored while busy or once the PIN is complete; the last digit starts the verification.
    void appendDigit(int digit);
    void backspace();
    void clear();

    // What a key would do: a digit typed (digit row or number block), Backspace,
    // and Escape while digits are entered; nothing else is the entry's.
    [[nodiscard]] PinKeyAction keyAction(int key, const QString& text) const;
    // Answers a key event; true when the entry consumed it (even if nothing changed).
    bool handleKey(QEvent::Type type, int key, const QString& text);

signals:
    void changed();
    // The PIN was refused: the view shakes.
    void rejected();

private:
    void verify();
    void finish(bool accepted);

    base::TimerService& _timers;
    Verify _verify;
    Log _log;
    base::SecretBytes _digits;
    int _length = kPinMinLength;
    bool _busy = false;
    bool _spinner = false;
    bool _error = false;
    std::unique_ptr<base::Timer> _spinnerTimer;
    std::unique_ptr<base::Timer> _holdTimer;
};

} // namespace mosswick
