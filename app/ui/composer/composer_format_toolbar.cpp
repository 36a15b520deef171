#include "app/ui/composer/composer_format_toolbar.h"

#include "app/ui/app_icons.h"
#include "app/ui/composer/composer_icons.h"
#include "app/ui/composer/wrap_layout.h"
#include "mosswick/src/app_form.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/markdown/message_markdown.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/theme.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPromise>
#include <QVBoxLayout>

namespace app {

namespace {

using namespace Qt::StringLiterals;
using mosswick::MessageFormatActions;
using mosswick::TextEditValue;

constexpr int kChipSpacing = 8;
constexpr int kHaloInset = 4;

QWidget* buildLinkPrompt(const QString& initialLabel, const mosswick::MarkdownComposerL10n& l10n)
{
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* state = new LinkPromptState(l10n.linkUrlInvalid, column);

    auto* labelEdit = new QLineEdit(initialLabel);
    labelEdit->setObjectName(u"link_label"_s);
    labelEdit->setAccessibleName(l10n.linkLabelHint);
    auto* urlEdit = new QLineEdit;
    urlEdit->setObjectName(u"link_url"_s);
    urlEdit->setAccessibleName(l10n.linkUrlHint);
    QPointer<QLineEdit> label(labelEdit);
    QPointer<QLineEdit> url(urlEdit);

    auto submit = [state, label, url]() {
        if (!label || !url) {
            return;
        }
        if (const std::optional<LinkInput> input = state->submit(label->text(), url->text())) {
            mosswick::closeSheetWith(url.data(), QVariant::fromValue(QStringList{input->label, input->url}));
        } else {
            url->setFocus(Qt::OtherFocusReason);
        }
    };

    mosswick::SheetTitleBar::Options bar;
    bar.title = l10n.linkInsertTitle;
    bar.actionIcon = mosswick::icons::check();
    bar.onAction = submit;
    layout->addWidget(new mosswick::SheetTitleBar(bar));
    layout->addSpacing(20);
    mosswick::AppFormFieldLabel::Options labelTitle;
    labelTitle.text = l10n.linkLabelHint;
    layout->addWidget(new mosswick::AppFormFieldLabel(labelTitle));
    layout->addSpacing(16 / 3);
    mosswick::AppFormField::Options labelField;
    labelField.controller = labelEdit;
    labelField.actionNext = true;
    labelField.onSubmitted = [url](const QString&) {
        if (url) {
            url->setFocus(Qt::TabFocusReason);
        }
    };
    layout->addWidget(new mosswick::AppFormField(labelField));
    layout->addSpacing(16);
    mosswick::AppFormFieldLabel::Options urlTitle;
    urlTitle.text = l10n.linkUrlHint;
    auto* urlLabel = new mosswick::AppFormFieldLabel(urlTitle);
    layout->addWidget(urlLabel);
    layout->addSpacing(16 / 3);
    mosswick::AppFormField::Options urlOptions;
    urlOptions.controller = urlEdit;
    urlOptions.hint = u"https://"_s;
    urlOptions.inputHints = Qt::ImhUrlCharactersOnly | Qt::ImhNoPredictiveText;
    urlOptions.autocorrect = false;
    urlOptions.enableSuggestions = false;
    urlOptions.onChanged = [state](const QString&) { state->urlChanged(); };
    urlOptions.onSubmitted = [submit](const QString&) { submit(); };
    auto* urlField = new mosswick::AppFormField(urlOptions);
    layout->addWidget(urlField);
    QObject::connect(state, &LinkPromptState::errorChanged, urlField, [state, urlField, urlLabel] {
        urlField->setErrorText(state->error());
        urlLabel->setRequiredMark(state->error().has_value());
    });
    layout->addSpacing(28);

    auto* body = new mosswick::AppBottomSheetBody(column, QMargins(16, 8, 16, 0));
    QWidget* first = initialLabel.isEmpty() ? static_cast<QWidget*>(labelEdit) : urlEdit;
    QPointer<QWidget> target(first);
    QMetaObject::invokeMethod(
        body,
        [body, target] {
            if (target) {
                mosswick::focusAfterSheetOpens(body, target.data());
            }
        },
        Qt::QueuedConnection);
    return body;
}

} // namespace

void FormatSelectionMemory::observe(const TextEditValue& value)
{
    if (value.hasRange()) {
        _last = {value.base, value.extent};
    }
}

std::optional<TextEditValue> FormatSelectionMemory::restored(const TextEditValue& value) const
{
    if (value.hasRange() || !_last || std::max(_last->first, _last->second) > value.text.size()) {
        return std::nullopt;
    }
    return TextEditValue{value.text, _last->first, _last->second};
}

std::optional<ClipboardEdit> cutSelection(const TextEditValue& value)
{
    const QString selected = MessageFormatActions::selectedText(value);
    if (selected.isEmpty()) {
        return std::nullopt;
    }
    return ClipboardEdit{selected, MessageFormatActions::replaceSelection(value, {})};
}

std::optional<QString> copySelection(const TextEditValue& value)
{
    const QString selected = MessageFormatActions::selectedText(value);
    if (selected.isEmpty()) {
        return std::nullopt;
    }
    return selected;
}

LinkPromptState::LinkPromptState(QString invalidMessage, QObject* parent)
    : QObject(parent), _invalidMessage(std::move(invalidMessage))
{}

std::optional<LinkInput> LinkPromptState::submit(const QString& label, const QString& url)
{
    const QString trimmed = url.trimmed();
    if (trimmed.isEmpty()) {
        setError(QString(u""_s));
        return std::nullopt;
    }
    if (!mosswick::MessageMarkdown::looksLikeLink(trimmed)) {
        setError(_invalidMessage);
        return std::nullopt;
    }
    return LinkInput{label, trimmed};
}

void LinkPromptState::urlChanged()
{
    setError(std::nullopt);
}

void LinkPromptState::setError(std::optional<QString> error)
{
    if (_error == error) {
        return;
    }
    _error = std::move(error);
    emit errorChanged();
}

QFuture<void> promptInsertLink(QWidget* context, mosswick::TextFieldController& controller,
                               const mosswick::MarkdownComposerL10n& l10n)
{
    const TextEditValue noted = controller.value();
    const QString initialLabel = MessageFormatActions::selectedText(noted);
    QPointer<mosswick::TextFieldController> guarded(&controller);
    return mosswick::showAppBottomSheet<QStringList>(
               context, [initialLabel, l10n](QWidget*) { return buildLinkPrompt(initialLabel, l10n); })
        .then(qApp, [guarded, noted](const std::optional<QStringList>& result) {
            if (!guarded || !result || result->size() != 2) {
                return;
            }
            if (const auto value = MessageFormatActions::insertLink(noted, result->at(0), result->at(1))) {
                guarded->setValue(*value);
            }
        });
}

ComposerFormatToolbar::ComposerFormatToolbar(mosswick::TextFieldController& controller, Options options,
                                             QWidget* parent)
    : QWidget(parent), _o(std::move(options))
{
    setObjectName(u"composer_format_toolbar"_s);
    setFocusPolicy(Qt::NoFocus);
    auto* chips = new QWidget;
    auto* wrap = new WrapLayout(kChipSpacing, kChipSpacing, true, chips);
    const auto& t = _o.l10n;
    const auto& e = _o.editLabels;
    wrap->addWidget(chip(icons::contentCut(), e.cut, "format_cut", [this] { run([this] { cutSelected(); }); }));
    wrap->addWidget(
        chip(mosswick::icons::contentCopy(), e.copy, "format_copy", [this] { run([this] { copySelected(); }); }));
    wrap->addWidget(chip(icons::contentPaste(), e.paste, "format_paste", [this] { run([this] { paste(); }); }));
    wrap->addWidget(chip(icons::selectAll(), e.selectAll, "format_select_all", [this] { selectAll(); }));
    wrap->addWidget(chip(mosswick::icons::helpOutline(), t.helpTitle, "format_help", [this] {
        if (_o.onHelp) {
            _o.onHelp();
        }
    }));
    auto* heading = chip({}, t.heading, "format_heading",
                         [this] { run([this] { apply(&MessageFormatActions::prependHeading); }); });
    heading->setText(u"H"_s);
    wrap->addWidget(heading);
    const auto wrapWith = [this](const QString& marker) {
        return [this, marker] {
            run([this, marker] {
                apply([marker](const TextEditValue& v) {
                    return MessageFormatActions::wrapSelection(v, marker, marker);
                });
            });
        };
    };
    wrap->addWidget(chip(icons::formatBold(), t.bold, "format_bold", wrapWith(u"**"_s)));
    wrap->addWidget(chip(icons::formatItalic(), t.italic, "format_italic", wrapWith(u"_"_s)));
    wrap->addWidget(chip(icons::formatUnderlined(), t.underline, "format_underline", wrapWith(u"++"_s)));
    wrap->addWidget(chip(icons::formatStrikethrough(), t.strike, "format_strike", wrapWith(u"~~"_s)));
    wrap->addWidget(chip(icons::code(), t.code, "format_code", wrapWith(u"`"_s)));
    wrap->addWidget(chip(icons::formatQuote(), t.quote, "format_quote",
                         [this] { run([this] { apply(&MessageFormatActions::prependQuote); }); }));
    wrap->addWidget(chip(icons::link(), t.link, "format_link", [this] {
        run([this] {
            if (_controller) {
                (void)promptInsertLink(this, *_controller, _o.l10n);
            }
        });
    }));
    if (_o.onInsertTable) {
        wrap->addWidget(chip(icons::tableChart(), t.table, "format_table", [this] { _o.onInsertTable(); }));
    }
    if (_o.onConvertLayout) {
        wrap->addWidget(chip(icons::translate(), t.convertLayout, "format_convert_layout",
                             [this] { run([this] { _o.onConvertLayout(); }); }));
    }
    auto* halo = new mosswick::ChipsHalo(chips);
    halo->setFocusPolicy(Qt::NoFocus);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(kHaloInset, kHaloInset, kHaloInset, kHaloInset);
    outer->addWidget(halo);
    setController(controller);
}

mosswick::AppActionChip* ComposerFormatToolbar::chip(const mosswick::Icon& icon, const QString& tooltip,
                                                     const char* name, std::function<void()> onTap)
{
    auto* c = new mosswick::AppActionChip(icon, tooltip, std::move(onTap));
    c->setObjectName(QString::fromLatin1(name));
    c->setAccessibleName(tooltip);
    c->setFocusPolicy(Qt::NoFocus);
    return c;
}

void ComposerFormatToolbar::setController(mosswick::TextFieldController& controller)
{
    if (_controller == &controller) {
        return;
    }
    disconnect(_connection);
    _controller = &controller;
    _memory.forget();
    _connection = connect(&controller, &mosswick::TextFieldController::valueChanged, this,
                          &ComposerFormatToolbar::onControllerChanged);
    onControllerChanged();
}

void ComposerFormatToolbar::onControllerChanged()
{
    if (_controller) {
        _memory.observe(_controller->value());
    }
}

void ComposerFormatToolbar::restoreSelection()
{
    if (!_controller) {
        return;
    }
    if (const auto value = _memory.restored(_controller->value())) {
        _controller->setValue(*value);
    }
}

void ComposerFormatToolbar::run(const std::function<void()>& action)
{
    restoreSelection();
    action();
}

void ComposerFormatToolbar::apply(const std::function<TextEditValue(const TextEditValue&)>& edit)
{
    if (_controller) {
        _controller->setValue(edit(_controller->value()));
    }
}

void ComposerFormatToolbar::selectAll()
{
    if (_controller) {
        const QString text = _controller->text();
        _controller->setValue({text, 0, text.size()});
    }
}

void ComposerFormatToolbar::copySelected()
{
    if (!_controller) {
        return;
    }
    if (const auto text = copySelection(_controller->value())) {
        QGuiApplication::clipboard()->setText(*text);
    }
}

void ComposerFormatToolbar::cutSelected()
{
    if (!_controller) {
        return;
    }
    if (const auto edit = cutSelection(_controller->value())) {
        QGuiApplication::clipboard()->setText(edit->clipboardText);
        _controller->setValue(edit->value);
    }
}

void ComposerFormatToolbar::paste()
{
    if (!_controller) {
        return;
    }
    const QString text = QGuiApplication::clipboard()->text();
    if (!text.isEmpty()) {
        _controller->setValue(MessageFormatActions::replaceSelection(_controller->value(), text));
    }
}

} // namespace app
