#pragma once

#include "mosswick/src/markdown/message_format_actions.h"

#include <QObject>
#include <QPointer>

class QLineEdit;
class QPlainTextEdit;

namespace mosswick {

// A text field's text and selection as one value. Setting a value is one change of
// the field: one undo step and one valueChanged. Until the user places the caret or a
// value with a selection is set, the field reports no selection (-1).
class TextFieldController final : public QObject
{
    Q_OBJECT

public:
    explicit TextFieldController(QPlainTextEdit* box, QObject* parent = nullptr);
    explicit TextFieldController(QLineEdit* line, QObject* parent = nullptr);

    [[nodiscard]] TextEditValue value() const;
    [[nodiscard]] QString text() const;
    void setValue(const TextEditValue& value);
    // The editor, to focus it.
    [[nodiscard]] QWidget* field() const;

signals:
    void valueChanged();

private:
    void connectField();
    void onFieldChanged();

    QPointer<QPlainTextEdit> _box;
    QPointer<QLineEdit> _line;
    bool _selectionKnown = false;
    bool _setting = false;
};

} // namespace mosswick
