#pragma once

#include "mosswick/src/icons.h"
#include "mosswick/src/markdown/markdown_l10n.h"
#include "mosswick/src/markdown/message_format_actions.h"
#include "mosswick/src/text_field_controller.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace mosswick {
class AppActionChip;
}

namespace app {

// The labels of the clipboard chips.
struct EditLabels
{
    QString cut;
    QString copy;
    QString paste;
    QString selectAll;
};

// The range the user last selected, so that a chip pressed after a click collapsed
// the selection still acts on it.
class FormatSelectionMemory final
{
public:
    // Keeps a valid range; carets and no selection leave the memory alone.
    void observe(const mosswick::TextEditValue& value);
    void forget() { _last.reset(); }
    // The value with the remembered range when the value has no range of its own and
    // the range still fits the text; none when nothing is to change.
    [[nodiscard]] std::optional<mosswick::TextEditValue> restored(const mosswick::TextEditValue& value) const;

private:
    std::optional<std::pair<qsizetype, qsizetype>> _last;
};

// The clipboard chips as values: what goes on the clipboard and the field's next value.
struct ClipboardEdit
{
    QString clipboardText;
    mosswick::TextEditValue value;
};
[[nodiscard]] std::optional<ClipboardEdit> cutSelection(const mosswick::TextEditValue& value);
[[nodiscard]] std::optional<QString> copySelection(const mosswick::TextEditValue& value);

// What the link prompt's submit found.
struct LinkInput
{
    QString label; // as typed
    QString url;   // trimmed
};

// The link prompt's logic: an empty URL marks the field, one that does not look like a
// link marks it with a message; any change of the URL clears the mark.
class LinkPromptState final : public QObject
{
    Q_OBJECT

public:
    explicit LinkPromptState(QString invalidMessage, QObject* parent = nullptr);
    // None while the field is unmarked; an empty text marks it without a message.
    [[nodiscard]] const std::optional<QString>& error() const { return _error; }
    [[nodiscard]] std::optional<LinkInput> submit(const QString& label, const QString& url);
    void urlChanged();

signals:
    void errorChanged();

private:
    void setError(std::optional<QString> error);

    QString _invalidMessage;
    std::optional<QString> _error;
};

// Asks for a link's text and address and puts "[text](address)" in place of the
// selection (or at the end). Completes once the prompt is closed.
QFuture<void> promptInsertLink(QWidget* context, mosswick::TextFieldController& controller,
                               const mosswick::MarkdownComposerL10n& l10n);

// The chips over the composer that format the text: clipboard, help, markers, blocks,
// link and the optional table and layout chips. It never takes the focus, so the
// field keeps its focus and selection while chips are pressed.
class ComposerFormatToolbar final : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        mosswick::MarkdownComposerL10n l10n;
        EditLabels editLabels;
        std::function<void()> onInsertTable; // optional
        std::function<void()> onHelp;
        std::function<void()> onConvertLayout; // optional
    };

    ComposerFormatToolbar(mosswick::TextFieldController& controller, Options options, QWidget* parent = nullptr);

    // Listens to another controller and forgets the remembered range.
    void setController(mosswick::TextFieldController& controller);

private:
    void run(const std::function<void()>& action);
    void apply(const std::function<mosswick::TextEditValue(const mosswick::TextEditValue&)>& edit);
    void restoreSelection();
    void onControllerChanged();
    void selectAll();
    void copySelected();
    void cutSelected();
    void paste();
    mosswick::AppActionChip* chip(const mosswick::Icon& icon, const QString& tooltip, const char* name,
                                  std::function<void()> onTap);

    QPointer<mosswick::TextFieldController> _controller;
    QMetaObject::Connection _connection;
    Options _o;
    FormatSelectionMemory _memory;
};

} // namespace app
