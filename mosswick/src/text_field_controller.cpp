/*
 * Reads and writes the text and selection of a multi-line or a single-line Qt editor as one value.
 * The editor's text, caret and selection signals all lead to one slot, which marks the selection
 * as known and passes the news on. While a new value is being written, a flag silences that slot,
 * so listeners hear of the change once, after it is complete. The editor is held by a guarded
 * pointer: once it is destroyed, the text reads as empty.
 */
#include "mosswick/src/text_field_controller.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>

namespace mosswick {

TextFieldController::TextFieldController(QPlainTextEdit* box, QObject* parent) : QObject(parent), _box(box)
{
    connectField();
}

TextFieldController::TextFieldController(QLineEdit* line, QObject* parent) : QObject(parent), _line(line)
{
    connectField();
}

void TextFieldController::connectField()
{
    if (_box) {
        connect(_box, &QPlainTextEdit::textChanged, this, &TextFieldController::onFieldChanged);
        connect(_box, &QPlainTextEdit::cursorPositionChanged, this, &TextFieldController::onFieldChanged);
        connect(_box, &QPlainTextEdit::selectionChanged, this, &TextFieldController::onFieldChanged);
    } else if (_line) {
        connect(_line, &QLineEdit::textChanged, this, &TextFieldController::onFieldChanged);
        connect(_line, &QLineEdit::cursorPositionChanged, this, &TextFieldController::onFieldChanged);
        connect(_line, &QLineEdit::selectionChanged, this, &TextFieldController::onFieldChanged);
    }
}

void TextFieldController::onFieldChanged()
{
    if (_setting) {
        return;
    }
    _selectionKnown = true;
    emit valueChanged();
}

QWidget* TextFieldController::field() const
{
    if (_box) {
        return _box;
    }
    return _line;
}

QString TextFieldController::text() const
{
    if (_box) {
        return _box->toPlainText();
    }
    return _line ? _line->text() : QString();
}

TextEditValue TextFieldController::value() const
{
    TextEditValue v{text(), -1, -1};
    if (!_selectionKnown) {
        return v;
    }
    if (_box) {
        const QTextCursor cursor = _box->textCursor();
        v.base = cursor.anchor();
        v.extent = cursor.position();
    } else if (_line) {
        if (_line->hasSelectedText()) {
            const qsizetype start = _line->selectionStart();
            const qsizetype end = _line->selectionEnd();
            // QLineEdit keeps the caret at the moving end.
            const bool backwards = _line->cursorPosition() == start;
            // With 2 to 5 selected and the caret at 2, base becomes 5 and extent 2; with the caret
            // at 5 they are 2 and 5.
            v.base = backwards ? end : start;
            v.extent = backwards ? start : end;
        } else {
            v.base = v.extent = _line->cursorPosition();
        }
    }
    return v;
}

void TextFieldController::setValue(const TextEditValue& value)
{
    const TextEditValue before = this->value();
    if (before == value) {
        return;
    }
    // The edits below emit the field's signals while they run; without the flag, listeners would
    // read half-applied values.
    _setting = true;
    const qsizetype size = value.text.size();
    // Positions beyond the new text are clamped to its end; a value without a selection puts the
    // caret there.
    const qsizetype base = value.isValid() ? std::clamp<qsizetype>(value.base, 0, size) : size;
    const qsizetype extent = value.isValid() ? std::clamp<qsizetype>(value.extent, 0, size) : size;
    if (_box) {
        QTextCursor cursor = _box->textCursor();
        cursor.beginEditBlock();
        if (before.text != value.text) {
            cursor.select(QTextCursor::Document);
            cursor.insertText(value.text);
        }
        cursor.endEditBlock();
        cursor.setPosition(int(base));
        cursor.setPosition(int(extent), QTextCursor::KeepAnchor);
        _box->setTextCursor(cursor);
    } else if (_line) {
        if (before.text != value.text) {
            // Replacing the selected text keeps the undo history, which setText would clear.
            _line->selectAll();
            _line->insert(value.text);
        }
        // A negative length selects backwards: base 5 and extent 2 give length -3 and leave the
        // caret at 2.
        _line->setSelection(int(base), int(extent - base));
        if (base == extent) {
            _line->setCursorPosition(int(extent));
        }
    }
    // Both flags are settled before the signal, so a listener calling value() gets the final
    // selection.
    _selectionKnown = value.isValid();
    _setting = false;
    emit valueChanged();
}

} // namespace mosswick
