/*
 * Collects the digits of a PIN, hands them to a verification callback once the set length is
 * reached, and turns the asynchronous answer into state that a view reads after changed(). The
 * path is appendDigit, then a queued verify, then finish when the future ends. The busy flag is
 * the lock: it goes up with the last digit and comes down on acceptance, after the hold that
 * follows a rejection, or when the length changed before verify ran.
 */
#include "mosswick/src/pin_entry.h"

#include "base/clock.h"
#include "base/errors.h"

#include <QFutureWatcher>
#include <QPointer>

#include <exception>

namespace mosswick {

namespace {

const char kLogTag[] = "[PinPad] ";

} // namespace

PinEntry::PinEntry(base::TimerService& timers, QObject* parent) : QObject(parent), _timers(timers)
{}

PinEntry::~PinEntry() = default;

// Leaves the busy flag alone: if a verification is already queued, verify finds that the count no
// longer matches and releases the lock itself.
void PinEntry::setPinLength(int length)
{
    if (length == _length) {
        return;
    }
    _length = length;
    _digits.clear();
    emit changed();
}

void PinEntry::appendDigit(int digit)
{
    if (_busy || enteredCount() >= _length || digit < 0 || digit > 9) {
        return;
    }
    _error = false;
    const char c = static_cast<char>('0' + digit);
    _digits.append(QByteArrayView(&c, 1));
    if (enteredCount() < _length) {
        emit changed();
        return;
    }
    // Raised before the queued call, so a Backspace arriving between the fourth of four digits and
    // verify is ignored.
    _busy = true;
    emit changed();
    // The view draws the last dot filled before the verification starts.
    QMetaObject::invokeMethod(this, &PinEntry::verify, Qt::QueuedConnection);
}

void PinEntry::backspace()
{
    if (_busy || _digits.isEmpty()) {
        return;
    }
    _digits = _digits.mid(0, _digits.size() - 1);
    emit changed();
}

void PinEntry::clear()
{
    if (_busy || _digits.isEmpty()) {
        return;
    }
    _digits.clear();
    emit changed();
}

PinKeyAction PinEntry::keyAction(int key, const QString& text) const
{
    // Only ASCII 0 to 9 count, because handleKey gets the value by subtracting '0': the text "7"
    // gives 7.
    if (text.size() == 1 && text[0] >= QLatin1Char('0') && text[0] <= QLatin1Char('9')) {
        return PinKeyAction::digit;
    }
    if (key == Qt::Key_Backspace) {
        return PinKeyAction::backspace;
    }
    // While busy the whole PIN counts as entered, even once its digits are wiped.
    if (key == Qt::Key_Escape && (!_digits.isEmpty() || _busy)) {
        return PinKeyAction::clear;
    }
    return PinKeyAction::none;
}

bool PinEntry::handleKey(QEvent::Type type, int key, const QString& text)
{
    // Key-down and its repeats only.
    if (type != QEvent::KeyPress) {
        return false;
    }
    switch (keyAction(key, text)) {
    case PinKeyAction::digit:
        appendDigit(text[0].unicode() - '0');
        return true;
    case PinKeyAction::backspace:
        backspace();
        return true;
    case PinKeyAction::clear:
        clear();
        return true;
    case PinKeyAction::none:
        break;
    }
    return false;
}

void PinEntry::verify()
{
    if (enteredCount() != _length) {
        // The length changed before the verification could start: nothing to verify.
        _busy = false;
        emit changed();
        return;
    }
    // The spinner shows only if the answer takes longer than 200 ms; a faster one reaches finish,
    // which drops the timer before it fires.
    _spinnerTimer = _timers.startOneShot(kPinSpinnerDelay, [this] {
        if (_busy && !_error) {
            _spinner = true;
            emit changed();
        }
    });
    QFuture<bool> answer;
    const QPointer<PinEntry> self(this);
    try {
        if (!_verify) {
            throw base::Error(QStringLiteral("no verification is set"));
        }
        answer = _verify(_digits);
    } catch (const std::exception& e) {
        if (_log) {
            _log(QLatin1String(kLogTag) + QStringLiteral("verification failed: ") + QString::fromUtf8(e.what()));
        }
        if (self) {
            finish(false);
        }
        return;
    }
    if (!self) {
        return;
    }
    // The watcher dies with the entry, so an answer that comes after the pad is gone touches nothing.
    auto* watcher = new QFutureWatcher<bool>(this);
    // Connected before setFuture, so a future that is already finished still reaches the handler.
    connect(watcher, &QFutureWatcher<bool>::finished, this, [this, watcher] {
        watcher->deleteLater();
        QFuture<bool> done = watcher->future();
        bool accepted = false;
        QString failure;
        try {
            done.waitForFinished();
            // A cancelled future can finish without a result, and there is nothing to read from it
            // then; that counts as a failure.
            if (done.resultCount() > 0) {
                accepted = done.result();
            } else {
                failure = QStringLiteral("no answer");
            }
        } catch (const base::Error& e) {
            failure = e.message();
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        } catch (...) {
            failure = QStringLiteral("unknown failure");
        }
        // A verification that failed counts as a wrong PIN, so the pad never stays locked.
        if (!failure.isEmpty() && _log) {
            _log(QLatin1String(kLogTag) + QStringLiteral("verification failed: ") + failure);
        }
        finish(accepted);
    });
    watcher->setFuture(answer);
}

void PinEntry::finish(bool accepted)
{
    _spinnerTimer.reset();
    _spinner = false;
    // Nothing of the PIN outlives its verdict.
    _digits.clear();
    if (accepted) {
        _busy = false;
        emit changed();
        return;
    }
    _error = true;
    emit changed();
    emit rejected();
    // Busy stays up during the 500 ms hold, so nothing can be typed while the error shows; this
    // callback releases both.
    _holdTimer = _timers.startOneShot(kPinRejectHold, [this] {
        _busy = false;
        _error = false;
        emit changed();
    });
}

} // namespace mosswick
