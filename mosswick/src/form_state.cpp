/*
 * Runs a form's logic apart from its view: validators are called on demand, the errors to show are
 * stored per field, and signals tell the view what to redraw or focus. Enter in a field arrives
 * through fieldSubmitted(), which checks that field and moves on, or goes to submit() on the last
 * one. submit() validates and then hands over to runSubmit(), whose busy flag holds until the
 * started future finishes. That flag blocks a second submit and a close request alike.
 */
#include "mosswick/src/form_state.h"

#include "base/errors.h"
#include "base/futures.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>

namespace mosswick {

FormState::FormState(QList<Validator> validators, std::function<QFuture<void>()> onSubmit, QObject* parent)
    : QObject(parent), _onSubmit(std::move(onSubmit))
{
    for (Validator& v : validators) {
        _fields.push_back({std::move(v), std::nullopt});
    }
}

FormState::~FormState() = default;

void FormState::setValidators(QList<Validator> validators)
{
    // With an equal count the validators are swapped in place and no signal goes out. Otherwise
    // the old indexes no longer match, so fields and errors are dropped together.
    if (validators.size() == fieldCount()) {
        for (int i = 0; i < fieldCount(); ++i) {
            _fields[i].validator = std::move(validators[i]);
        }
        return;
    }
    _fields.clear();
    for (Validator& v : validators) {
        _fields.push_back({std::move(v), std::nullopt});
    }
    emit errorsChanged();
}

std::optional<QString> FormState::errorAt(int index) const
{
    return index >= 0 && index < fieldCount() ? _fields[index].error : std::nullopt;
}

// Runs the validator without storing its result; showError() is what makes an error visible. The
// index must be in range, and a field without a validator counts as valid.
std::optional<QString> FormState::validate(int index) const
{
    const Validator& v = _fields[index].validator;
    return v ? v() : std::nullopt;
}

bool FormState::hasUnsavedInput() const
{
    for (int i = 0; i < fieldCount(); ++i) {
        if (!validate(i)) {
            return true;
        }
    }
    return false;
}

void FormState::showError(int index, const std::optional<QString>& error)
{
    Field& f = _fields[index];
    // An unchanged error emits nothing, so the view hears only of real changes.
    if (f.error == error) {
        return;
    }
    f.error = error;
    emit errorChanged(index, error);
    emit errorsChanged();
}

void FormState::revalidate(int index)
{
    if (index >= 0 && index < fieldCount()) {
        showError(index, validate(index));
    }
}

void FormState::raiseAttempts()
{
    ++_attempts;
    emit attemptsChanged(_attempts);
}

void FormState::fieldSubmitted(int index, int focusedField)
{
    if (index == fieldCount() - 1) {
        (void)submit(focusedField);
        return;
    }
    const std::optional<QString> error = validate(index);
    if (error) {
        raiseAttempts();
        showError(index, error);
        return;
    }
    showError(index, std::nullopt);
    const int next = index + 1;
    if (const std::optional<QString> nextError = validate(next)) {
        raiseAttempts();
        showError(next, nextError);
    }
    emit focusRequested(next);
}

QFuture<void> FormState::submit(int focusedField)
{
    if (_busy) {
        return base::readyFuture();
    }
    // Counted before validation, so valid and invalid submits both raise it, while one refused as
    // busy does not.
    raiseAttempts();
    if (!_fields.empty()) {
        const int focused = focusedField >= 0 && focusedField < fieldCount() ? focusedField : -1;
        if (focused >= 0) {
            // An invalid focused field ends the submit here, leaving the other fields' shown
            // errors as they were.
            if (const std::optional<QString> error = validate(focused)) {
                showError(focused, error);
                emit focusRequested(focused);
                return base::readyFuture();
            }
            showError(focused, std::nullopt);
        }
        bool invalid = false;
        for (int i = 0; i < fieldCount(); ++i) {
            const std::optional<QString> error = validate(i);
            invalid = invalid || error.has_value();
            showError(i, error);
        }
        if (invalid) {
            // The search starts after the focused field and wraps round. With 4 fields and field 2
            // focused it visits 3, 0, 1, 2, so errors on 0 and 1 put the focus on 0.
            const int start = focused >= 0 ? focused + 1 : 0;
            for (int k = 0; k < fieldCount(); ++k) {
                const int i = (start + k) % fieldCount();
                if (_fields[i].error) {
                    emit focusRequested(i);
                    break;
                }
            }
            return base::readyFuture();
        }
    }
    QFuture<void> result = runSubmit();
    // Nobody awaits a submit started by a key or a button: its failure is logged.
    return result.onFailed(qApp, [](const std::exception& e) {
        const auto* error = dynamic_cast<const base::Error*>(&e);
        qWarning().noquote() << QStringLiteral("[AppForm] submit failed: ") +
                                    (error ? error->toString() : QString::fromUtf8(e.what()));
        // Rethrown so that the returned future still carries the failure.
        throw;
    });
}

void FormState::setBusy(bool busy)
{
    if (_busy == busy) {
        return;
    }
    _busy = busy;
    emit busyChanged(busy);
}

QFuture<void> FormState::runSubmit()
{
    // Set before _onSubmit is called, so a submit() made from inside it is refused.
    setBusy(true);
    auto finish = [self = QPointer<FormState>(this)] {
        if (self) {
            self->setBusy(false);
        }
    };
    QFuture<void> started;
    try {
        started = _onSubmit ? _onSubmit() : base::readyFuture();
    } catch (...) {
        // Without a future there is no continuation to end the busy state, so it ends here.
        finish();
        return base::failedFuture<void>(std::current_exception());
    }
    // The application object is the context: a form that is gone must not stop the
    // continuation (it still ends the busy state and passes the failure on).
    return started.then(qApp, [finish](QFuture<void> f) {
        // Taking the future as the argument lets this run after a failure too.
        finish();
        f.waitForFinished(); // passes a failure on
    });
}

FormState::CloseAnswer FormState::requestClose()
{
    if (_busy || _asking) {
        return CloseAnswer::refuse;
    }
    if (!hasUnsavedInput()) {
        return CloseAnswer::allow;
    }
    // Stays set until discardAnswered(), so repeated close requests do not ask twice.
    _asking = true;
    return CloseAnswer::askFirst;
}

} // namespace mosswick
