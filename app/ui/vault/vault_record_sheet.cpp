/*
 * Shows one vault record as an editable form in a bottom sheet, a centred dialog or a full page,
 * and completes a future when the form closes. VaultRecordSheetState holds the values, the marks
 * and the rules, while VaultRecordSheet turns them into rows and hands typed text back through
 * bindText. State signals drive the way back: a change in the form's shape rebuilds the rows, and
 * other changes just refresh the marks. Texts live in the state, so rows may be thrown away at any
 * moment and filled again. The constructor connects the signals, then builds, then starts the
 * state, in that order. A second, smaller sheet asks for the name and type of a custom field.
 */
#include "app/ui/vault/vault_record_sheet.h"

#include "app/generated/localizations_scope.h"
#include "app/models/text_rules.h"
#include "app/ui/app_icons.h"
#include "app/ui/composer/composer_format_toolbar.h"
#include "app/ui/screen_texts.h"
#include "app/ui/secret_clipboard.h"
#include "app/ui/shared_sheets.h"
#include "app/ui/vault/vault_presenters.h"
#include "base/guarded_continuation.h"

#include "mosswick/src/app_bar_fields.h"
#include "mosswick/src/app_form.h"
#include "mosswick/src/card_surfaces.h"
#include "mosswick/src/choice_fields.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/navigator.h"
#include "mosswick/src/primary_action_shortcuts.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/sheet_menus.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/text_field_controller.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>
#include <QTimer>
#include <QVBoxLayout>

namespace app {

namespace {

constexpr int kFieldGap = 12;
constexpr int kBarGap = 20;
constexpr int kSheetBottomGap = 16;
constexpr int kSheetMarkdownMinLines = 6;
constexpr int kActionRowIconSize = 20;
constexpr double kActionRowRadius = 8;
constexpr QMargins kFullPageInset{16, 8, 16, 4};
constexpr QMargins kBarTitlePadding{8, 0, 8, 0};
// Dynamic properties put on the editors: the first tells eventFilter which field lost the focus,
// the second marks a secret and carries the label named in the copy toast.
constexpr char kFieldKeyProperty[] = "vaultFieldKey";
constexpr char kSecretLabelProperty[] = "vaultSecretLabel";

// A plain text box lays its text out left to right and draws its placeholder on the
// left whatever stands around it; this one follows the window's direction (right to
// left in Arabic and Persian), so that a note starts where its reader starts.
class DirectionalTextBox final : public QPlainTextEdit
{
public:
    // changeEvent reports later changes of direction, so the first one is applied here.
    DirectionalTextBox() { followDirection(); }

    // Drawn at the start side while the box is empty (in place of the placeholder).
    void setHint(const QString& hint)
    {
        _hint = hint;
        viewport()->update();
    }

protected:
    void changeEvent(QEvent* event) override
    {
        // The base class handles the change first, then the document's own option is brought in
        // line with the new direction.
        QPlainTextEdit::changeEvent(event);
        if (event->type() == QEvent::LayoutDirectionChange) {
            followDirection();
            viewport()->update();
        }
    }

    void paintEvent(QPaintEvent* event) override
    {
        QPlainTextEdit::paintEvent(event);
        // The hint shows while the document has no text at all; a single space already hides it.
        if (_hint.isEmpty() || !document()->isEmpty()) {
            return;
        }
        QPainter painter(viewport());
        painter.setPen(palette().placeholderText().color());
        // The document margin is where the text itself starts, so the hint stands where the first
        // typed letter will appear.
        const int margin = static_cast<int>(document()->documentMargin());
        const QRect area = viewport()->rect().adjusted(margin, margin, -margin, 0);
        painter.drawText(area, static_cast<int>(startSide() | Qt::AlignTop) | Qt::TextWordWrap, _hint);
    }

private:
    [[nodiscard]] Qt::Alignment startSide() const
    {
        return layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
    }

    void followDirection()
    {
        // A plain text layout takes its alignment as it is, never mirrored: the start side is set here.
        QTextOption option = document()->defaultTextOption();
        // Setting the option lays the whole document out again, so it is left alone when nothing
        // differs.
        if (option.textDirection() != layoutDirection() || option.alignment() != startSide()) {
            option.setTextDirection(layoutDirection());
            option.setAlignment(startSide());
            document()->setDefaultTextOption(option);
        }
    }

    QString _hint;
};

// Passed both as the error of a missing field and as `requiredErrorText`, so the two strings are
// equal wherever a field is marked as required.
const QString& requiredMark()
{
    static const QString mark = QString::fromUtf16(mosswick::kRequiredFieldMark);
    return mark;
}

// Falls back to English when no localizations scope stands around the widget.
QString localeNameOf(const QWidget* context)
{
    if (const LocalizationsScope* scope = LocalizationsScope::find(context)) {
        return scope->locale().toString();
    }
    return QStringLiteral("en");
}

mosswick::AppDateFieldLabels dateLabels(const AppLocalizations& texts, const QString& localeName)
{
    mosswick::AppDateFieldLabels labels{texts.vaultDateDay(), texts.vaultDateMonth(), texts.vaultDateYear(), {}};
    const QLocale locale(localeName);
    // The names are added from January to December, so index 0 is month 1. The standalone form is
    // the one for a month named without a day.
    for (int month = 1; month <= 12; ++month) {
        QString name = locale.standaloneMonthName(month, QLocale::LongFormat);
        if (!name.isEmpty()) {
            // Some locales write months in lower case: "januari" becomes "Januari". The emptiness
            // check above protects the access to the first letter.
            name[0] = name.at(0).toUpper();
        }
        labels.monthNames << name;
    }
    return labels;
}

// The flags add up. A hidden secret number field gets ImhPreferNumbers, ImhNoAutoUppercase,
// ImhSensitiveData, ImhNoPredictiveText and ImhHiddenText together; once it is revealed, just
// ImhHiddenText goes.
Qt::InputMethodHints inputHintsOf(const VaultFieldSpec& field, bool obscured)
{
    Qt::InputMethodHints hints = Qt::ImhNone;
    switch (field.input) {
    case VaultFieldInput::number:
        hints |= Qt::ImhPreferNumbers;
        break;
    case VaultFieldInput::email:
        hints |= Qt::ImhEmailCharactersOnly;
        break;
    case VaultFieldInput::phone:
        hints |= Qt::ImhDialableCharactersOnly;
        break;
    case VaultFieldInput::url:
        hints |= Qt::ImhUrlCharactersOnly;
        break;
    case VaultFieldInput::date:
        hints |= Qt::ImhDate;
        break;
    case VaultFieldInput::multiline:
    case VaultFieldInput::markdown:
        hints |= Qt::ImhMultiLine;
        break;
    default:
        break;
    }
    // Markdown is prose, so its sentences may start with an automatic capital, unless the field is
    // secret, which switches that off again below.
    if (field.input != VaultFieldInput::markdown) {
        hints |= Qt::ImhNoAutoUppercase;
    }
    if (field.secret) {
        hints |= Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase;
    }
    if (obscured) {
        hints |= Qt::ImhHiddenText;
    }
    return hints;
}

// Built from its path on first use and shared from then on; the same goes for the crossed-out icon
// below.
const mosswick::Icon& visibilityIcon()
{
    static const mosswick::Icon icon = mosswick::Icon::fromPath(QStringLiteral(
        "M12 4.5C7 4.5 2.73 7.61 1 12c1.73 4.39 6 7.5 11 7.5s9.27-3.11 11-7.5c-1.73-4.39-6-7.5-11-7.5zM12 17c-2.76 "
        "0-5-2.24-5-5s2.24-5 5-5 5 2.24 5 5-2.24 5-5 5zm0-8c-1.66 0-3 1.34-3 3s1.34 3 3 3 3-1.34 3-3-1.34-3-3-3z"));
    return icon;
}

const mosswick::Icon& visibilityOffIcon()
{
    static const mosswick::Icon icon = mosswick::Icon::fromPath(QStringLiteral(
        "M12 7c2.76 0 5 2.24 5 5 0 .65-.13 1.26-.36 1.83l2.92 2.92c1.51-1.26 2.7-2.89 3.43-4.75-1.73-4.39-6-7.5-11-7.5-1.4 "
        "0-2.74.25-3.98.7l2.16 2.16C10.74 7.13 11.35 7 12 7zM2 4.27l2.28 2.28.46.46C3.08 8.3 1.78 10.02 1 12c1.73 4.39 "
        "6 7.5 11 7.5 1.55 0 3.03-.3 4.38-.84l.42.42L19.73 22 21 20.73 3.27 3 2 4.27zM7.53 9.8l1.55 1.55c-.05.21-.08.43-"
        ".08.65 0 1.66 1.34 3 3 3 .22 0 .44-.03.65-.08l1.55 1.55c-.67.33-1.41.53-2.2.53-2.76 0-5-2.24-5-5 0-.79.2-1.53."
        "53-2.2zm4.31-.78 3.15 3.15.02-.16c0-1.66-1.34-3-3-3l-.17.01z"));
    return icon;
}

// For the frames that listRow makes by hand; the other text fields pass the same two texts through
// AppFormField's options.
mosswick::FormFieldFrame::Options frameOptions(const std::optional<QString>& error)
{
    mosswick::FormFieldFrame::Options o;
    o.errorText = error;
    o.requiredErrorText = requiredMark();
    return o;
}

mosswick::SheetOptions fullWindowSheet()
{
    mosswick::SheetOptions o;
    o.fullWindow = true;
    return o;
}

// A tappable row of the form: an icon and a text in the secondary colour.
class EditorActionRow final : public mosswick::TapTarget
{
public:
    EditorActionRow(QString text, mosswick::Icon icon, bool iconFirst, QWidget* parent = nullptr)
        : TapTarget(parent), _text(std::move(text)), _icon(std::move(icon)), _iconFirst(iconFirst)
    {
        setAccessibleName(_text);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }
    [[nodiscard]] QSize sizeHint() const override
    {
        const QFont f = font();
        // Leaves room around what paintEvent draws. A text 100 wide gives a width of 144, of which
        // the icon-first form uses 4 + 20 + 6 + 102 = 132.
        return {QFontMetrics(f).horizontalAdvance(_text) + kActionRowIconSize + 24, 36};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor color = mosswick::ListColors::secondary(this);
        // The tint behind the row is drawn first, so that the icon and the text stay on top of it.
        if (const double layer = stateLayerOpacity(); layer > 0) {
            p.setPen(Qt::NoPen);
            p.setBrush(mosswick::withAlpha(color, layer));
            p.drawRoundedRect(QRectF(rect()), kActionRowRadius, kActionRowRadius);
        }
        const QFontMetrics metrics(font());
        const int textWidth = metrics.horizontalAdvance(_text);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const int iconY = (height() - kActionRowIconSize) / 2;
        int x = 4;
        QRect iconRect;
        QRect textRect;
        if (_iconFirst) {
            iconRect = QRect(x, iconY, kActionRowIconSize, kActionRowIconSize);
            textRect = QRect(x + kActionRowIconSize + 6, 0, textWidth + 2, height());
        } else {
            textRect = QRect(x, 0, textWidth + 2, height());
            iconRect = QRect(x + textWidth + 4, iconY, kActionRowIconSize, kActionRowIconSize);
        }
        // Mirrors the rectangles laid out for left to right. In a row 144 wide an icon at x 4 has
        // its right edge at 23 and moves to 144 - 23 - 1 = 120, which leaves the same 4 pixels
        // free on the other side.
        if (rtl) {
            iconRect.moveLeft(width() - iconRect.right() - 1);
            textRect.moveLeft(width() - textRect.right() - 1);
        }
        _icon.paint(p, QRectF(iconRect), color, layoutDirection());
        p.setPen(color);
        p.setFont(font());
        p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, _text);
    }

private:
    QString _text;
    mosswick::Icon _icon;
    bool _iconFirst;
};

// The icon button at the end of a secret field.
mosswick::RoundIconButton* revealButton(bool obscured, const AppLocalizations& texts, std::function<void()> onTap)
{
    // Tooltip and icon tell what a tap will do, not the present state: a hidden value offers to
    // show itself.
    const QString tip = obscured ? texts.vaultShowValue() : texts.vaultHideValue();
    auto* button = new mosswick::RoundIconButton(obscured ? visibilityIcon() : visibilityOffIcon(), tip, std::move(onTap));
    button->setToolTip(tip);
    button->setDiameter(32);
    button->setIconSize(20);
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

} // namespace

// -- Services

VaultEditorServices::VaultEditorServices(QWidget* window, VaultStore& store, ShortcutOwners& saveShortcuts,
                                         const base::Clock& clock)
    // On the top-level window, where `find` looks: the root may stand inside a host window.
    : QObject(window->window()), _store(store), _saveShortcuts(saveShortcuts), _clock(clock)
{
}

// Looks just at the direct children of the top-level window, where the constructor put the
// services. Returns null for a null context or a window without them.
VaultEditorServices* VaultEditorServices::find(const QWidget* context)
{
    if (!context) {
        return nullptr;
    }
    return context->window()->findChild<VaultEditorServices*>(QString(), Qt::FindDirectChildrenOnly);
}

// For callers that cannot go on without the services: throws instead of returning null.
VaultEditorServices& VaultEditorServices::of(const QWidget* context)
{
    if (auto* services = find(context)) {
        return *services;
    }
    throw MissingVaultEditorServicesError(QStringLiteral("No vault editor services on this window"));
}

// -- Opening

QFuture<std::optional<QString>> showVaultRecordSheet(QWidget* context, const QString& kind,
                                                     VaultRecordSheetOptions options)
{
    // Throws before anything is built when the window has no services.
    VaultEditorServices& services = VaultEditorServices::of(context);
    auto dates = std::make_shared<const VaultDateFormat>(localeNameOf(context));
    VaultRecordSheetState::Inputs inputs{kind, std::move(options.existing), std::move(options.folderId),
                                         std::move(options.initialFields)};
    // Decided once, at opening: the builder below captures the result, so a later change of the
    // window's width does not switch an open editor to another form.
    const VaultEditorPresentation shown =
        VaultRecordSheetState::presentationOf(kind, mosswick::twoPaneLayout(context));
    QPointer<VaultEditorServices> guarded(&services);
    // The centred dialog and the full page both get the layout with the title in the bar; the
    // bottom sheet alone gets the title as a form field. The inputs are captured by value, because
    // the builder may run after this function has returned.
    auto builder = [guarded, inputs, dates, shown](QWidget* from) -> QWidget* {
        // The window, and the services with it, may be gone by the time the host calls the
        // builder; an empty widget then stands in for the editor.
        if (!guarded) {
            return new QWidget;
        }
        // Made inside the context, so that it finds the catalogue and the theme; the host moves it.
        return new VaultRecordSheet(*guarded, inputs, dates, shown != VaultEditorPresentation::sheet, from);
    };
    switch (shown) {
    case VaultEditorPresentation::sheet:
        return mosswick::showAppBottomSheet<QString>(context, builder, fullWindowSheet());
    case VaultEditorPresentation::centredDialog:
        return mosswick::showCenteredSheetDialog<QString>(context, builder);
    // Leaves the switch, since a page has no helper that returns the future: the route is made and
    // pushed by hand below.
    case VaultEditorPresentation::fullPage:
        break;
    }
    // The two ends of one result: the caller gets the future, and the route gets the completion
    // before it is pushed, so that it holds it from the moment it can be closed.
    auto [future, completion] = mosswick::detail::makeResult<QString>();
    auto* route = new mosswick::PageRoute(builder(context));
    route->setCompletion(std::move(completion));
    mosswick::Navigator::rootOf(context).push(route);
    return future;
}

// The kind and the folder are taken from the record itself, and no initial fields are given,
// because the record brings its own.
QFuture<std::optional<QString>> showVaultRecordEditor(QWidget* context, const VaultRecord& record)
{
    return showVaultRecordSheet(context, record.kind(), VaultRecordSheetOptions{record, record.folder(), {}});
}

// -- Custom field sheet

std::optional<VaultCustomFieldEdit> vaultCustomFieldSubmit(const QString& name, VaultCustomFieldType type)
{
    // Outer spaces do not count: "  PIN " gives the label "PIN", and a name of spaces alone gives
    // no edit at all, which keeps the sheet open.
    const QString label = trimText(name);
    if (label.isEmpty()) {
        return std::nullopt;
    }
    return VaultCustomFieldEdit{VaultFieldOptions(label, type), false};
}

// Without `options` the sheet adds a field; with them it edits that field and also offers its
// removal. A new name and type or a removal come back as the value of the same future.
QFuture<std::optional<VaultCustomFieldEdit>> showVaultCustomFieldSheet(QWidget* context,
                                                                       const std::optional<VaultFieldOptions>& options)
{
    return mosswick::showAppBottomSheet<VaultCustomFieldEdit>(context, [options](QWidget* from) -> QWidget* {
        const auto texts = l10n(from);
        auto* edit = new QLineEdit(options ? options->label() : QString());
        edit->setObjectName(QStringLiteral("customFieldName"));
        // Shared between the select field and the submit handler, both of which run after this
        // builder has returned. A new field starts as a secret.
        auto type = std::make_shared<VaultCustomFieldType>(options ? options->type() : VaultCustomFieldType::secret);
        QPointer<QLineEdit> guarded(edit);

        mosswick::AppFormFieldConfig field;
        field.focusNode = edit;
        // Trims as vaultCustomFieldSubmit does, so a name that passes here is not turned down
        // there. A name field that is already gone counts as missing.
        field.validator = [guarded]() -> std::optional<QString> {
            if (!guarded || trimText(guarded->text()).isEmpty()) {
                return requiredMark();
            }
            return std::nullopt;
        };
        const QString label = texts->vaultCustomFieldName();
        const QString hint = texts->vaultCustomFieldNameHint();
        field.builder = [edit, label, hint](QWidget*, const mosswick::AppFormFieldBinding& binding) -> QWidget* {
            mosswick::AppFormField::Options f;
            f.controller = edit;
            f.label = label;
            f.hint = hint;
            f.errorText = binding.errorText;
            f.requiredErrorText = requiredMark();
            f.onChanged = binding.onChanged;
            f.onSubmitted = binding.onSubmitted;
            return new mosswick::AppFormField(f);
        };

        // The types travel through the select field as integers and are cast back in its callback;
        // the two casts have to stay a pair.
        const QList<mosswick::ChoiceOption<int>> choices{
            {texts->vaultCustomTypeText(), static_cast<int>(VaultCustomFieldType::text)},
            {texts->vaultCustomTypeSecret(), static_cast<int>(VaultCustomFieldType::secret)},
            {texts->vaultCustomTypeMultiline(), static_cast<int>(VaultCustomFieldType::multiline)},
        };
        auto* typeField = mosswick::AppSelectField::create<int>(
            texts->vaultCustomFieldType(), choices, static_cast<int>(*type),
            [type](const int& chosen) { *type = static_cast<VaultCustomFieldType>(chosen); });
        typeField->setObjectName(QStringLiteral("customFieldType"));

        mosswick::AppForm::Options form;
        form.title = options ? texts->vaultEditCustomField() : texts->vaultAddCustomField();
        form.fields = {field};
        form.footer = {typeField};
        // Removal makes sense for a field that exists, so the row is left out while adding.
        if (options) {
            mosswick::AppBottomSheetMenuItem::Options remove;
            remove.icon = mosswick::icons::deleteOutline();
            remove.label = texts->vaultRemoveCustomField();
            remove.danger = true;
            // Closes the sheet with the removal as its result, without looking at the name: a
            // field can be removed even while its name is empty.
            remove.onTap = [guarded]() {
                if (guarded) {
                    mosswick::closeSheetWith(guarded.data(), VaultCustomFieldEdit::removal());
                }
            };
            auto* removeRow = new mosswick::AppBottomSheetMenuItem(remove);
            removeRow->setObjectName(QStringLiteral("customFieldRemove"));
            form.footer.push_back(removeRow);
        }
        form.submitIcon = mosswick::icons::check();
        form.closeIcon = mosswick::icons::close();
        // Checks the name once more through vaultCustomFieldSubmit and closes the sheet just when
        // there is an edit. Nothing here is waited for, so the returned future is already
        // finished.
        form.onSubmit = [guarded, type]() -> QFuture<void> {
            if (guarded) {
                if (const auto edit = vaultCustomFieldSubmit(guarded->text(), *type)) {
                    mosswick::closeSheetWith(guarded.data(), *edit);
                }
            }
            return QtFuture::makeReadyFuture();
        };
        auto* body = new mosswick::AppBottomSheetBody(new mosswick::AppForm(std::move(form)));
        // The body is not in its sheet until this builder returns, so the focus request is queued
        // behind it. With `body` as the receiver, the call is dropped if the body is deleted
        // first.
        QMetaObject::invokeMethod(
            body,
            [body, guarded] {
                if (guarded) {
                    mosswick::focusAfterSheetOpens(body, guarded.data());
                }
            },
            Qt::QueuedConnection);
        return body;
    });
}

// -- The editor

VaultRecordSheet::VaultRecordSheet(VaultEditorServices& services, VaultRecordSheetState::Inputs inputs,
                                   std::shared_ptr<const VaultDateFormat> dates, bool fullPage, QWidget* parent)
    : QWidget(parent),
      _state(new VaultRecordSheetState(
          VaultRecordSheetState::Services{services.store(), services.saveShortcuts(), services.clock()},
          std::move(inputs), std::move(dates), this)),
      _fullPage(fullPage)
{
    setObjectName(QStringLiteral("vaultRecordSheet"));
    // Has to be set before build(), because listRow asks for it while the first rows are made.
    _listEditor = services.listEditor;
    connect(_state, &VaultRecordSheetState::changed, this, &VaultRecordSheet::onStateChanged);
    connect(_state, &VaultRecordSheetState::fieldReplaced, this, &VaultRecordSheet::onFieldReplaced);
    connect(_state, &VaultRecordSheetState::focusRequested, this, &VaultRecordSheet::onFocusRequested);
    connect(_state, &VaultRecordSheetState::closed, this, &VaultRecordSheet::closeWith);
    connect(_state, &VaultRecordSheetState::saveFailed, this, [this](const QString& detail) {
        (void)showErrorSheet(this, l10n(this)->storageAccessError(detail));
    });
    // The rows have to exist before start(), and the signals have to be connected by then, so that
    // whatever the state reports from the start on finds its editors.
    build();
    _state->start();
}

VaultRecordSheet::~VaultRecordSheet() = default;

void VaultRecordSheet::build()
{
    const auto texts = l10n(this);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    mosswick::SheetTitleBar::Options bar;
    bar.actionIcon = mosswick::icons::check();
    bar.actionLabel = texts->save();
    // The future is dropped: the results reach this widget through the `closed` and `saveFailed`
    // signals connected in the constructor.
    bar.onAction = [this]() { (void)_state->save(); };
    if (_fullPage) {
        mosswick::AppBarTitleField::Options t;
        t.hint = texts->vaultEnterTitle();
        t.hasError = _state->titleMissing();
        t.padding = kBarTitlePadding;
        // For a list kind Enter in the title saves; for the other kinds it moves the focus out of
        // the title and into the rows.
        t.onSubmitted = [this](const QString&) {
            if (VaultRecordSheetState::listKindOf(_state->spec().kind)) {
                (void)_state->save();
            } else if (!_rows.isEmpty() && _rows.begin()->editor) {
                _rows.begin()->editor->setFocus(Qt::OtherFocusReason);
            }
        };
        auto* titleField = new mosswick::AppBarTitleField(t);
        titleField->setObjectName(QStringLiteral("vaultEditorTitle"));
        _titleEdit = titleField->lineEdit();
        _barTitle = titleField;
        bar.titleField = titleField;
    } else {
        bar.title = _state->spec().kind == kVaultKindTotp ? vaultKindTitleOne(*texts, _state->spec().kind)
                                                          : vaultKindTitle(*texts, _state->spec().kind);
    }
    auto* titleBar = new mosswick::SheetTitleBar(bar);
    titleBar->setObjectName(QStringLiteral("vaultEditorBar"));
    // The bar may have no action button, so it is checked before it gets its name.
    if (titleBar->actionButton()) {
        titleBar->actionButton()->setObjectName(QStringLiteral("vaultEditorSave"));
    }

    // Rebuilding replaces what is inside this host and leaves the host, the bar and the title
    // alone, so a rebuild does not disturb someone typing a title.
    _rowsHost = new QWidget;
    _rowsLayout = new QVBoxLayout(_rowsHost);
    _rowsLayout->setContentsMargins(0, 0, 0, 0);
    _rowsLayout->setSpacing(0);

    if (!_fullPage) {
        mosswick::AppFormField::Options t;
        _titleEdit = new QLineEdit;
        t.controller = _titleEdit;
        t.label = texts->vaultTitleLabel();
        t.hint = texts->vaultEnterTitle();
        t.requiredErrorText = texts->vaultEnterTitle();
        t.onSubmitted = [this](const QString&) { (void)_state->save(); };
        auto* titleField = new mosswick::AppFormField(t);
        titleField->setObjectName(QStringLiteral("vaultEditorTitle"));
        // Set in the sheet form alone, as `_barTitle` is in the page form; updateMarks tests both
        // and so marks the title in whichever place it has.
        _titleSink = titleField;
        auto* column = new QWidget;
        auto* columnLayout = new QVBoxLayout(column);
        columnLayout->setContentsMargins(0, 0, 0, 0);
        columnLayout->setSpacing(0);
        columnLayout->addWidget(titleField);
        columnLayout->addSpacing(kFieldGap);
        columnLayout->addWidget(_rowsHost);
        auto* gap = new QWidget;
        gap->setFixedHeight(kBarGap);
        auto* bottom = new QWidget;
        bottom->setFixedHeight(kSheetBottomGap);
        mosswick::AppBottomSheetScrollBody::Options body;
        body.header = {titleBar, gap};
        body.content = column;
        body.footer = {bottom};
        body.padding = mosswick::kStandardSheetInset;
        root->addWidget(new mosswick::AppBottomSheetScrollBody(body));
    } else {
        // The page fills its own background through the Window role, in the colour that the bottom
        // sheets have.
        setAutoFillBackground(true);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, mosswick::appBottomSheetColor(this));
        setPalette(palette);
        auto* page = new QWidget;
        auto* pageLayout = new QVBoxLayout(page);
        pageLayout->setContentsMargins(kFullPageInset);
        pageLayout->setSpacing(0);
        pageLayout->addWidget(titleBar);
        pageLayout->addSpacing(kBarGap);
        // The rows get the height left below the bar, which rebuildRows passes on to a note body
        // or a list.
        pageLayout->addWidget(_rowsHost, 1);
        mosswick::PrimaryActionShortcuts::Options keys;
        // The primary shortcut does the same as the bar's action button.
        keys.onPrimary = [this]() { (void)_state->save(); };
        root->addWidget(new mosswick::PrimaryActionShortcuts(page, keys));
    }

    // Set before textChanged is connected, so that loading the title does not count as an edit.
    _titleEdit->setText(_state->title().text);
    // The title carries no field key and no secret label, so eventFilter lets its events through
    // untouched.
    _titleEdit->installEventFilter(this);
    connect(_titleEdit, &QLineEdit::textChanged, this, [this]() {
        if (_titleEdit) {
            // Both ends are the cursor position, so the state gets a plain caret and not the
            // selection.
            _state->editTitle(mosswick::TextEditValue{_titleEdit->text(), _titleEdit->cursorPosition(),
                                                      _titleEdit->cursorPosition()});
        }
    });
    rebuildRows();
    updateMarks();
}

// Describes what the rows look like, without their texts, so typing does not cause a rebuild. A
// hidden secret "pin" without a label, whose input has the value 0, gives "pin:1001", and
// "pin:0001" once revealed; the advanced flag follows after a bar. A new property that changes
// which widget a row gets has to be added here, or the form keeps showing the old row.
QString VaultRecordSheet::shapeSignature() const
{
    QStringList parts;
    for (const VaultFieldSpec& field : _state->formFields()) {
        parts << field.key + QLatin1Char(':') + QString::number(_state->isObscured(field.key)) +
                     QString::number(_state->isFreeTextDate(field.key)) + (field.label.value_or(QString())) +
                     QString::number(static_cast<int>(field.input)) + QString::number(field.secret);
    }
    parts << QString::number(_state->advancedOpen());
    return parts.join(QLatin1Char('|'));
}

// Compares the shape with the one on screen, so most of the cost is avoided while a value changes
// and the form stays the same. After closing nothing is touched any more.
void VaultRecordSheet::onStateChanged()
{
    if (_state->isClosed()) {
        return;
    }
    if (shapeSignature() != _shape) {
        rebuildRows();
    }
    updateMarks();
}

// Makes the rows anew from the state. The texts are read back from there, so nothing typed is
// lost, but pointers to the old editors and controllers must not be kept across this call.
void VaultRecordSheet::rebuildRows()
{
    QString focusedKey;
    // The focus is remembered by field key, since the widget that has it is about to be replaced.
    // It may sit deep inside a list editor or a date field, hence the ancestor test.
    if (QWidget* focused = QApplication::focusWidget()) {
        for (auto it = _rows.cbegin(); it != _rows.cend(); ++it) {
            if (it->editor && (focused == it->editor || it->editor->isAncestorOf(focused))) {
                focusedKey = it.key();
            }
        }
    }
    // The toolbar was made for the controller of one of the old rows, so it goes with them.
    if (_toolbar) {
        _toolbar->deleteLater();
    }
    // Rows go later: the button that asked for this may still be inside one.
    for (const QPointer<QWidget>& w : std::as_const(_rowWidgets)) {
        if (w) {
            // Deletion waits for the event loop, so the old row is hidden and taken out of the
            // layout now; otherwise it would stand beside the new rows until then.
            w->hide();
            _rowsLayout->removeWidget(w);
            w->deleteLater();
        }
    }
    _rowWidgets.clear();
    _rows.clear();
    // With the widgets taken out, spacings and stretches are left. takeAt hands over their
    // ownership, so they are deleted here.
    while (QLayoutItem* item = _rowsLayout->takeAt(0)) {
        delete item;
    }

    const auto texts = l10n(this);
    auto add = [this](QWidget* w, int stretch = 0) {
        _rowsLayout->addWidget(w, stretch);
        _rowWidgets << w;
    };
    bool stretched = false;
    const QList<VaultFieldSpec> fields = _state->formFields();
    bool advancedDone = false;
    for (const VaultFieldSpec& field : fields) {
        // The toggle stands directly before the first advanced or custom field, and once at most.
        if (!advancedDone && (field.advanced || field.custom) && _state->hasAdvancedFields()) {
            advancedDone = true;
            add(actionRow(texts->vaultAdvancedFields(),
                          _state->advancedOpen() ? icons::expandLess() : icons::expandMore(),
                          QStringLiteral("vaultAdvancedToggle"), [this]() { _state->toggleAdvanced(); }));
            _rowsLayout->addSpacing(kFieldGap);
        }
        Row row;
        QWidget* w = fieldRow(field, row);
        w->setProperty(kFieldKeyProperty, field.key);
        // On a full page a note body or a list takes the height left, and no gap follows it. In
        // the bottom sheet, which scrolls, the same fields keep their own height.
        const bool fills = _fullPage && (field.input == VaultFieldInput::markdown || field.input == VaultFieldInput::checklist ||
                                         field.input == VaultFieldInput::links);
        add(w, fills ? 1 : 0);
        stretched = stretched || fills;
        if (!fills) {
            _rowsLayout->addSpacing(kFieldGap);
        }
        _rows.insert(field.key, row);
    }
    // When no advanced or custom field came up in the loop, the toggle has not been placed yet and
    // goes below the last row, so that the fields can still be opened.
    if (!advancedDone && _state->hasAdvancedFields()) {
        add(actionRow(texts->vaultAdvancedFields(), _state->advancedOpen() ? icons::expandLess() : icons::expandMore(),
                      QStringLiteral("vaultAdvancedToggle"), [this]() { _state->toggleAdvanced(); }));
        _rowsLayout->addSpacing(kFieldGap);
    }
    if (_state->spec().allowsCustomFields) {
        add(actionRow(texts->vaultAddCustomField(), mosswick::icons::add(), QStringLiteral("vaultAddCustomField"),
                      [this]() { editCustomField(std::nullopt); }));
        _rowsLayout->addSpacing(kFieldGap);
    }
    // With no row to fill the height, an empty stretch takes it and keeps the rows together at the
    // top.
    if (!stretched) {
        _rowsLayout->addStretch(1);
    }
    // Recorded after the build, so the next onStateChanged compares with what is really on screen.
    _shape = shapeSignature();
    // The field may have vanished from the form in the meantime; then the focus is not restored.
    if (!focusedKey.isEmpty() && _rows.contains(focusedKey) && _rows.value(focusedKey).editor) {
        _rows.value(focusedKey).editor->setFocus(Qt::OtherFocusReason);
    }
}

QWidget* VaultRecordSheet::actionRow(const QString& text, const mosswick::Icon& icon, const QString& name,
                                     std::function<void()> onTap)
{
    // The side of the icon hangs on the object name: the advanced toggle has its arrow after the
    // text, the other rows have their icon before it. Renaming the toggle in one place alone would
    // move its arrow.
    const bool iconFirst = name != QStringLiteral("vaultAdvancedToggle");
    auto* row = new EditorActionRow(text, icon, iconFirst);
    row->setObjectName(name);
    connect(row, &QAbstractButton::clicked, this, [onTap = std::move(onTap)]() { onTap(); });
    // The stretch beside the row keeps it at its own width, so a tap on the empty space to its
    // side does nothing.
    auto* holder = new QWidget;
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(row);
    layout->addStretch(1);
    return holder;
}

// Turns the state's mark into the text under the field. A wrong format shows the field's hint as
// an example, so a field that can be marked this way needs a hint, or is a date, for the message
// to have an example in it.
std::optional<QString> VaultRecordSheet::errorFor(const VaultFieldSpec& field) const
{
    switch (_state->markOf(field.key)) {
    case VaultFieldMark::missing:
        return requiredMark();
    case VaultFieldMark::badFormat:
        return l10n(this)->vaultFieldFormatExample(hintFor(field).value_or(QString()));
    case VaultFieldMark::none:
        break;
    }
    return std::nullopt;
}

// The field's own hint comes first, and a date without one shows the help text of the date format.
// textRow shows the result as a placeholder and errorFor puts it into its message.
std::optional<QString> VaultRecordSheet::hintFor(const VaultFieldSpec& field) const
{
    if (field.hint) {
        return field.hint;
    }
    if (field.input == VaultFieldInput::date) {
        return _state->dates().helpText();
    }
    return std::nullopt;
}

// Makes the widget for one field and fills `row` with the parts that later calls need: `sink` for
// errors, `editor` for the focus, `controller` for replaced text. Dates and selects set no
// controller, so onFieldReplaced passes them over. A date that the state treats as free text goes
// on to textRow.
QWidget* VaultRecordSheet::fieldRow(const VaultFieldSpec& field, Row& row)
{
    const auto texts = l10n(this);
    const QString label = vaultFieldSpecLabel(*texts, field);
    if (field.input == VaultFieldInput::date && !_state->isFreeTextDate(field.key)) {
        mosswick::AppDateField::Options o;
        o.label = label;
        o.value = parseVaultIsoDate(_state->text(field.key));
        o.labels = dateLabels(*texts, localeNameOf(this));
        o.errorText = errorFor(field);
        // Copied for the callback: `field` refers to a list that lives just as long as the
        // rebuild.
        const QString key = field.key;
        o.onChanged = [this, key](const std::optional<QDate>& date) { _state->chooseDate(key, date); };
        auto* date = new mosswick::AppDateField(o);
        date->setObjectName(QStringLiteral("vaultField-") + field.key);
        row.sink = date;
        row.editor = date->focusNode();
        row.widget = date;
        return date;
    }
    if (field.input == VaultFieldInput::select) {
        QList<mosswick::ChoiceOption<QString>> choices;
        // An option is its own label, so the stored value is the very text that the user sees.
        for (const QString& option : field.options) {
            choices << mosswick::ChoiceOption<QString>{option, option};
        }
        // An empty or blank value means that nothing is chosen yet; any other text is passed on
        // trimmed.
        const QString current = trimText(_state->text(field.key));
        const QString key = field.key;
        auto* select = mosswick::AppSelectField::create<QString>(
            label, choices, current.isEmpty() ? std::nullopt : std::optional<QString>(current),
            [this, key](const QString& chosen) { _state->chooseOption(key, chosen); }, field.hint.value_or(QString()),
            errorFor(field));
        select->setObjectName(QStringLiteral("vaultField-") + field.key);
        row.sink = select;
        row.editor = select->box();
        row.widget = select;
        return select;
    }
    if (field.input == VaultFieldInput::checklist || field.input == VaultFieldInput::links) {
        return listRow(field, row);
    }
    return textRow(field, row);
}

// A list keeps its items as one text. With a list editor the text box is hidden and serves as its
// storage; without one the box itself becomes the field.
QWidget* VaultRecordSheet::listRow(const VaultFieldSpec& field, Row& row)
{
    const QString key = field.key;
    // The items' text lives in a text box of its own, which the list editor writes.
    auto* box = new QPlainTextEdit(_state->text(key));
    box->setObjectName(QStringLiteral("vaultItems-") + key);
    auto* controller = new mosswick::TextFieldController(box, box);
    // Bound before the list editor is made, so that anything the editor writes while it is being
    // set up already reaches the state.
    bindText(key, controller, box);
    QWidget* editor = _listEditor ? _listEditor(field.input, *controller, this) : nullptr;
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(box);
    if (editor) {
        box->hide();
        editor->setObjectName(QStringLiteral("vaultField-") + key);
        layout->addWidget(editor, 1);
    } else {
        // The name goes to the widget the user sees, so looking up a field by name finds the right
        // one in both cases.
        box->setObjectName(QStringLiteral("vaultField-") + key);
    }
    // The controller is that of the text box in both cases, so text replaced by the state arrives
    // there even while the box is hidden.
    row.controller = controller;
    row.editor = editor ? editor : box;
    if (!editor) {
        auto* frame = new mosswick::FormFieldFrame(frameOptions(errorFor(field)), holder);
        row.sink = frame;
        row.widget = frame;
        return frame;
    }
    // A list editor fills the height left (a field's frame keeps its content's height);
    // its mark stands below it.
    auto* column = new QWidget;
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    columnLayout->addWidget(holder, 1);
    // A frame without a child: it shows the mark alone and leaves the height to the list above it.
    auto* mark = new mosswick::FormFieldFrame(frameOptions(errorFor(field)), nullptr);
    columnLayout->addWidget(mark);
    row.sink = mark;
    row.widget = column;
    return column;
}

// Makes one of three things: a frameless note body on a full page, a framed text box for other
// multi-line fields, or a framed single line for the rest. In each case the text is set before
// bindText, so that loading a value does not come back as an edit.
QWidget* VaultRecordSheet::textRow(const VaultFieldSpec& field, Row& row)
{
    const auto texts = l10n(this);
    const QString key = field.key;
    const bool obscured = _state->isObscured(key);
    const bool markdown = field.input == VaultFieldInput::markdown;
    // A hidden value is shown in a QLineEdit, because a QPlainTextEdit has no password echo. A
    // multi-line secret is therefore one masked line at first and becomes a text box when it is
    // revealed and the rows are rebuilt.
    const bool multiline = !obscured && (field.input == VaultFieldInput::multiline || markdown);

    if (markdown && _fullPage) {
        // The body of a note fills the page, without a frame.
        auto* box = new DirectionalTextBox;
        box->setObjectName(QStringLiteral("vaultField-") + key);
        box->setFrameShape(QFrame::NoFrame);
        box->setInputMethodHints(inputHintsOf(field, false));
        box->setHint(vaultFieldSpecLabel(*texts, field));
        const mosswick::AppTheme& theme = mosswick::AppTheme::of(this);
        box->setFont(theme.textTheme.bodyLarge.font(mosswick::textScaleOf(this)));
        QPalette palette = box->palette();
        // The page's own background shows through the box.
        palette.setColor(QPalette::Base, Qt::transparent);
        palette.setColor(QPalette::Text, QColor::fromRgba(theme.colorScheme.onSurface));
        box->setPalette(palette);
        box->setPlainText(_state->text(key));
        // The standard menu is replaced: bindText connects this request to syncMarkdownToolbar,
        // which shows the format toolbar for the selection.
        box->setContextMenuPolicy(Qt::CustomContextMenu);
        auto* controller = new mosswick::TextFieldController(box, box);
        bindText(key, controller, box);
        // Not framed: the body fills the page (a missing body gets the focus).
        row.controller = controller;
        row.editor = box;
        row.widget = box;
        return box;
    }

    mosswick::AppFormField::Options o;
    o.label = vaultFieldSpecLabel(*texts, field);
    o.hint = hintFor(field);
    o.errorText = errorFor(field);
    o.requiredErrorText = requiredMark();
    o.inputHints = inputHintsOf(field, obscured);
    // Keeps what is typed into a secret field out of suggestions and corrections.
    o.enableSuggestions = !field.secret;
    o.autocorrect = !field.secret && !obscured;
    if (multiline) {
        o.multiLineController = new DirectionalTextBox;
        o.maxLines = 1000;
        o.minLines = markdown ? kSheetMarkdownMinLines : 1;
    } else {
        o.controller = new QLineEdit;
        // Enter saves from a single line; in a text box it has to start a new line, so no handler
        // is set there.
        o.onSubmitted = [this](const QString&) { (void)_state->save(); };
    }
    if (field.secret) {
        // Whether a value is hidden is part of shapeSignature, so a toggle leads to new rows and
        // replaces the very button that was tapped, which is why rebuildRows deletes old rows
        // later.
        o.suffix = revealButton(obscured, *texts, [this, key]() { _state->toggleObscured(key); });
        o.suffix->setObjectName(QStringLiteral("vaultReveal-") + key);
    }
    auto* formField = new mosswick::AppFormField(o);
    formField->setObjectName(QStringLiteral("vaultField-") + key);
    if (field.custom) {
        // The pencil of a custom field's label opens its sheet.
        formField->frame()->labelRow()->setAccessibleDescription(texts->vaultEditCustomField());
        auto* pencil = new mosswick::RoundIconButton(icons::edit(), texts->vaultEditCustomField(),
                                                     [this, key]() { editCustomField(key); });
        pencil->setObjectName(QStringLiteral("vaultEditCustom-") + key);
        pencil->setToolTip(texts->vaultEditCustomField());
        pencil->setDiameter(28);
        pencil->setIconSize(18);
        auto* holder = new QWidget;
        auto* layout = new QVBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto* head = new QHBoxLayout;
        head->addStretch(1);
        head->addWidget(pencil);
        layout->addLayout(head);
        layout->addWidget(formField);
        // The placed widget is the holder with the pencil, while errors still go to the form field
        // inside it through `row.sink`.
        row.widget = holder;
    } else {
        row.widget = formField;
    }
    mosswick::TextFieldController* controller = nullptr;
    QWidget* editor = nullptr;
    // Exactly one kind of editor was put into the options above, and this finds out which one by
    // asking for the line.
    if (QLineEdit* line = formField->lineEdit()) {
        line->setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
        line->setText(_state->text(key));
        controller = new mosswick::TextFieldController(line, line);
        editor = line;
    } else {
        QPlainTextEdit* box = formField->textBox();
        box->setPlainText(_state->text(key));
        if (markdown) {
            box->setContextMenuPolicy(Qt::CustomContextMenu);
        }
        controller = new mosswick::TextFieldController(box, box);
        editor = box;
    }
    editor->setObjectName(QStringLiteral("vaultEdit-") + key);
    if (field.secret) {
        // Copies of a secret go through the secret clipboard (Ctrl+C, Ctrl+X), never the text menu.
        editor->setProperty(kSecretLabelProperty, vaultFieldSpecLabel(*texts, field));
        editor->setContextMenuPolicy(Qt::NoContextMenu);
    }
    if (obscured) {
        // A hidden value is read aloud as nothing.
        editor->setAccessibleDescription(QString());
    }
    // Comes last, after the text, the echo mode and the properties are set.
    bindText(key, controller, editor);
    row.sink = formField;
    row.controller = controller;
    row.editor = editor;
    return row.widget;
}

// Connects an editor with the state in the typing direction. The state answers each edit with the
// value it wants shown, and that answer is written back when it differs from what was typed.
void VaultRecordSheet::bindText(const QString& key, mosswick::TextFieldController* controller, QWidget* editor)
{
    editor->setProperty(kFieldKeyProperty, key);
    editor->installEventFilter(this);
    QPointer<mosswick::TextFieldController> guarded(controller);
    connect(controller, &mosswick::TextFieldController::valueChanged, this, [this, key, guarded]() {
        // `_applying` is set while this class writes into an editor itself; without the check that
        // write would come back here as a new edit.
        if (_applying || !guarded || _state->isClosed()) {
            return;
        }
        mosswick::TextEditValue typed = guarded->value();
        // For the text "abc" without a caret both ends become 3, the place after the last letter.
        if (!typed.isValid()) {
            // No caret reported yet: the edit happened at the end.
            typed.base = typed.extent = typed.text.size();
        }
        const mosswick::TextEditValue shown = _state->editField(key, typed);
        // The comparison covers the text and the caret. An equal value is not set again, which
        // leaves the editor undisturbed while typing goes on normally.
        if (shown != typed) {
            _applying = true;
            guarded->setValue(shown);
            _applying = false;
        }
        if (_state->spec().fields.size() > 0) {
            for (const VaultFieldSpec& field : _state->spec().fields) {
                if (field.key == key && field.input == VaultFieldInput::markdown) {
                    // Waits for the event loop, because the edit may have led to a rebuild; the
                    // row is then looked up again by its key.
                    QTimer::singleShot(0, this, [this, key]() { syncMarkdownToolbar(key); });
                }
            }
        }
    });
    if (auto* box = qobject_cast<QPlainTextEdit*>(editor)) {
        // The signal comes from boxes with the custom menu policy, which textRow sets for
        // markdown; for a box with another policy this connection stays silent.
        connect(box, &QWidget::customContextMenuRequested, this, [this, key]() { syncMarkdownToolbar(key); });
    }
}

// Pushes the present marks into the existing widgets without rebuilding any of them. A note body
// on a full page has no sink and is passed over.
void VaultRecordSheet::updateMarks()
{
    if (_titleSink) {
        _titleSink->setErrorText(_state->titleMissing() ? std::optional<QString>(l10n(this)->vaultEnterTitle())
                                                        : std::nullopt);
    }
    if (_barTitle) {
        _barTitle->setHasError(_state->titleMissing());
    }
    for (const VaultFieldSpec& field : _state->formFields()) {
        const auto it = _rows.constFind(field.key);
        if (it != _rows.constEnd() && it->sink && it->widget) {
            it->sink->setErrorText(errorFor(field));
        }
    }
}

// The other direction of bindText: the state has changed a text by itself and the editor has to
// follow.
void VaultRecordSheet::onFieldReplaced(const QString& key)
{
    const auto it = _rows.constFind(key);
    if (it == _rows.constEnd() || !it->controller || _applying) {
        return;
    }
    const mosswick::TextEditValue value = _state->value(key);
    // An equal text is not written again, which would move the caret for nothing.
    if (it->controller->text() != value.text) {
        _applying = true;
        it->controller->setValue(value);
        _applying = false;
    }
}

void VaultRecordSheet::onFocusRequested(const QString& key)
{
    // An empty key stands for the title, which is not one of the rows.
    if (key.isEmpty()) {
        if (_titleEdit) {
            _titleEdit->setFocus(Qt::OtherFocusReason);
        }
        return;
    }
    const auto it = _rows.constFind(key);
    if (it != _rows.constEnd() && it->editor) {
        it->editor->setFocus(Qt::OtherFocusReason);
    }
}

// Without a key the sheet adds a field; with one it starts from the present name and type of that
// field. The rows change when the state reports the edit.
void VaultRecordSheet::editCustomField(const std::optional<QString>& key)
{
    std::optional<VaultFieldOptions> options;
    if (key) {
        for (const VaultCustomField& custom : _state->customFields()) {
            if (custom.key == *key) {
                options = custom.options;
            }
        }
    }
    (void)showVaultCustomFieldSheet(this, options)
        .then(base::continuationContext(),
              base::whileAlive(this, [this, key](const std::optional<VaultCustomFieldEdit>& edit) {
                  // Called for a dismissed sheet as well, with an empty edit. A returned key names
                  // the field that was just added.
                  const std::optional<QString> added = _state->applyCustomFieldEdit(key, edit);
                  if (added) {
                      // Put off to the event loop, so that the row of the new field is there when
                      // the focus is set.
                      QTimer::singleShot(0, this, [this, k = *added]() { onFocusRequested(k); });
                  }
              }));
}

// A toolbar that exists but is hidden counts as none.
ComposerFormatToolbar* VaultRecordSheet::formatToolbar() const
{
    return _toolbar && _toolbar->isVisible() ? _toolbar.data() : nullptr;
}

// Shows the toolbar while the field has a selection and hides it otherwise. A caret at 3 to 3
// hides it, a selection from 2 to 5 shows it, and a negative end means that no caret has been
// reported.
void VaultRecordSheet::syncMarkdownToolbar(const QString& key)
{
    const auto it = _rows.constFind(key);
    if (it == _rows.constEnd() || !it->controller || _state->isClosed()) {
        return;
    }
    const mosswick::TextEditValue value = it->controller->value();
    if (!(value.start() >= 0 && value.end() >= 0 && value.start() != value.end())) {
        if (_toolbar) {
            _toolbar->hide();
        }
        return;
    }
    // A toolbar works on one controller, so it is reused for the same field and made anew for
    // another.
    if (!_toolbar || _toolbarKey != key) {
        if (_toolbar) {
            _toolbar->deleteLater();
        }
        const auto texts = l10n(this);
        ComposerFormatToolbar::Options o;
        o.l10n = markdownComposerL10n(*texts);
        o.editLabels = {texts->vaultCut(), texts->copy(), texts->vaultPaste(), texts->selectAll()};
        o.onHelp = [self = QPointer<VaultRecordSheet>(this)]() {
            if (self) {
                showMarkdownHelp(self);
            }
        };
        _toolbar = new ComposerFormatToolbar(*it->controller, o, this);
        _toolbar->setObjectName(QStringLiteral("vaultFormatToolbar"));
        _toolbarKey = key;
    }
    // Has to be shown before it is placed, because placeToolbar does nothing for a hidden toolbar.
    _toolbar->show();
    _toolbar->raise();
    placeToolbar();
}

void VaultRecordSheet::placeToolbar()
{
    if (!_toolbar || !_toolbar->isVisible()) {
        return;
    }
    const auto it = _rows.constFind(_toolbarKey);
    auto* box = it != _rows.constEnd() ? qobject_cast<QPlainTextEdit*>(it->editor.data()) : nullptr;
    // At least 200 wide, but 8 pixels stay free on each side. In a sheet 400 wide a toolbar that
    // wants 300 gets 300, and one that wants 500 gets 384.
    const int width = std::min(this->width() - 16, std::max(_toolbar->sizeHint().width(), 200));
    // A widget whose height does not depend on its width reports -1 here, and its size hint is
    // taken instead.
    const int height = _toolbar->heightForWidth(width) > 0 ? _toolbar->heightForWidth(width)
                                                           : _toolbar->sizeHint().height();
    QPoint anchor(8, 8);
    if (box) {
        // textCursor() returns a copy, so moving it to the start of the selection leaves the
        // user's selection as it is.
        QTextCursor cursor = box->textCursor();
        cursor.setPosition(cursor.selectionStart());
        const QRect caret = box->cursorRect(cursor);
        anchor = box->viewport()->mapTo(this, caret.topLeft());
        // Above the selection, or below it when there is no room.
        anchor.ry() -= height + 4;
        // With a toolbar 40 high, a caret whose top is at 60 gives 60 - 44 = 16 and fits; a top at
        // 30 gives -14, so the toolbar goes 4 pixels below the caret instead.
        if (anchor.y() < 0) {
            anchor.setY(box->viewport()->mapTo(this, caret.bottomLeft()).y() + 4);
        }
    }
    // Centred on the start of the selection and kept inside the sheet: with a width of 400, a
    // toolbar of 300 and an anchor at 100, the result is -50 and becomes 8. The inner max keeps
    // the upper bound from falling below 8, since std::clamp needs its bounds in order.
    const int x = std::clamp(anchor.x() - width / 2, 8, std::max(8, this->width() - width - 8));
    _toolbar->setGeometry(x, std::max(0, anchor.y()), width, height);
}

// Watches the editors for two things: copy and cut in a line that holds a secret, and the loss of
// the focus, which lets the state check the field.
bool VaultRecordSheet::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
        auto* line = qobject_cast<QLineEdit*>(watched);
        const QVariant label = watched->property(kSecretLabelProperty);
        auto* key = static_cast<QKeyEvent*>(event);
        const bool copy = key->matches(QKeySequence::Copy);
        const bool cut = key->matches(QKeySequence::Cut);
        // The event is accepted and swallowed in both of its stages. Accepting the
        // ShortcutOverride claims the keys for this editor, so they arrive as a KeyPress and do
        // not set off a shortcut of the window.
        if (line && label.isValid() && (copy || cut)) {
            event->accept();
            // Acts on the KeyPress alone, or one keystroke would copy twice. While the value is
            // hidden the keys are still swallowed, but nothing is copied or cut.
            if (event->type() == QEvent::KeyPress && line->echoMode() == QLineEdit::Normal && line->hasSelectedText()) {
                (void)copySecretToClipboard(this, line->selectedText(), true,
                                            l10n(this)->vaultCopiedToast(label.toString()));
                if (cut) {
                    // With a selection, del() removes exactly the selected text; it runs after the
                    // copy, which still needs it.
                    line->del();
                }
            }
            return true;
        }
    }
    if (event->type() == QEvent::FocusOut) {
        const QString key = watched->property(kFieldKeyProperty).toString();
        if (!key.isEmpty()) {
            const QString k = key;
            // After the focus moved: the check may rebuild the form.
            QTimer::singleShot(0, this, [this, k]() { _state->fieldLostFocus(k); });
        }
    }
    // Focus events are just observed, so they go on to the editor.
    return QWidget::eventFilter(watched, event);
}

void VaultRecordSheet::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The toolbar is placed by hand and not by a layout, so it has to follow each new size.
    placeToolbar();
}

void VaultRecordSheet::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A widget can be shown again after being hidden; the guard and the first focus are wanted
    // once.
    if (_shownOnce) {
        return;
    }
    _shownOnce = true;
    // The route is looked up here and not in the constructor, because the editor is built before
    // its host has taken it in.
    if (mosswick::Route* route = mosswick::Route::of(this); route && _state->titleInBar()) {
        // The guard may outlive the editor, and then lets the route go.
        route->setPopGuard([self = QPointer<VaultRecordSheet>(this)]() { return !self || self->requestLeave(); });
    }
    // An existing record opens without the focus in a field; a new one is ready for typing at
    // once.
    if (_state->isNew()) {
        QTimer::singleShot(0, this, [this]() { focusInitially(); });
    }
}

// The sheet starts in its title. A full page starts in the note body if it has one, and otherwise
// leaves the focus where it is.
void VaultRecordSheet::focusInitially()
{
    QWidget* target = nullptr;
    if (!_fullPage) {
        target = _titleEdit;
    } else {
        for (const VaultFieldSpec& field : _state->spec().fields) {
            if (field.input == VaultFieldInput::markdown && _rows.contains(field.key)) {
                target = _rows.value(field.key).editor;
                break;
            }
        }
    }
    if (target) {
        mosswick::focusAfterSheetOpens(this, target);
    }
}

// Tells the route whether it may go now. With unsaved changes it answers no, asks the user and
// leaves the rest to answerLeave; once the state is closed it answers yes, so the question does
// not come up again on the way out.
bool VaultRecordSheet::requestLeave()
{
    if (_state->isClosed() || !_state->dirty()) {
        return true;
    }
    // A second attempt while the question is open is refused without opening another sheet.
    if (_asking) {
        return false;
    }
    _asking = true;
    (void)showYesNoSheet(this, l10n(this)->vaultSaveChangesQuestion())
        .then(base::continuationContext(), base::whileAlive(this, [this](const std::optional<bool>& answer) {
                  // Cleared before the answer is handled, so that a user who stays can be asked
                  // again next time. A dismissed question arrives as an empty answer.
                  _asking = false;
                  _state->answerLeave(answer);
              }));
    return false;
}

// Ends the editor with the record's id as its result, or with an invalid QVariant when there is
// none.
void VaultRecordSheet::closeWith(const std::optional<QString>& recordId)
{
    if (_toolbar) {
        _toolbar->hide();
    }
    mosswick::closeSheet(this, recordId ? QVariant(*recordId) : QVariant());
}

// Null for a key that has no row at present. The pointer is good until the next rebuild, so it
// should be asked for again and not stored.
QWidget* VaultRecordSheet::editorOf(const QString& key) const
{
    const auto it = _rows.constFind(key);
    return it != _rows.constEnd() ? it->editor.data() : nullptr;
}

} // namespace app
