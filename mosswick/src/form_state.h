#pragma once

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace mosswick {

// The logic of a form, without its widgets: each field's validator and shown
// error, moving on from a field with Enter, the submit (everything validated,
// the first invalid field focused, else the asynchronous submit with a busy
// state), and whether closing would throw input away. AppForm shows it.
class FormState final : public QObject
{
    Q_OBJECT

public:
    // Nothing = valid; otherwise the error text ("*": a required field is empty).
    using Validator = std::function<std::optional<QString>()>;

    // What a request to close the form comes to.
    enum class CloseAnswer
    {
        allow,   // nothing to lose
        refuse,  // busy, or the discard question is already asked
        askFirst // input would be lost: ask, then answer discardAnswered()
    };
    Q_ENUM(CloseAnswer)

    FormState(QList<Validator> validators, std::function<QFuture<void>()> onSubmit, QObject* parent = nullptr);
    ~FormState() override;

    // The same number of fields keeps the shown errors; another number starts anew.
    void setValidators(QList<Validator> validators);

    [[nodiscard]] int fieldCount() const { return static_cast<int>(_fields.size()); }
    [[nodiscard]] std::optional<QString> errorAt(int index) const;
    [[nodiscard]] std::optional<QString> validate(int index) const;
    [[nodiscard]] bool isBusy() const { return _busy; }
    [[nodiscard]] int attempts() const { return _attempts; }
    // Some field holds valid input, which closing would throw away.
    [[nodiscard]] bool hasUnsavedInput() const;

    // The field's input changed: its error follows.
    void revalidate(int index);
    // Enter in a field: on the last one, the submit (`focusedField` as there);
    // otherwise the field is checked and, when valid, the next one is checked and focused.
    void fieldSubmitted(int index, int focusedField);
    // Validates (the focused field first, -1 for none), focuses the first invalid
    // field after the focused one, or runs the submit. Refused while busy. The
    // future carries the submit's failure, which is also logged.
    QFuture<void> submit(int focusedField);

    [[nodiscard]] CloseAnswer requestClose();
    // The discard question has been answered (either way).
    void discardAnswered() { _asking = false; }

signals:
    void busyChanged(bool busy);
    void attemptsChanged(int attempts);
    // One field's shown error changed.
    void errorChanged(int index, const std::optional<QString>& error);
    void errorsChanged();
    // The view moves the focus to this field.
    void focusRequested(int index);

private:
    struct Field
    {
        Validator validator;
        std::optional<QString> error;
    };

    void showError(int index, const std::optional<QString>& error);
    void raiseAttempts();
    QFuture<void> runSubmit();
    void setBusy(bool busy);

    std::vector<Field> _fields;
    std::function<QFuture<void>()> _onSubmit;
    bool _busy = false;
    int _attempts = 0;
    bool _asking = false;
};

} // namespace mosswick
