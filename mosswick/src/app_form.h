#pragma once

#include "mosswick/src/form_state.h"
#include "mosswick/src/icons.h"
#include "mosswick/src/input_decoration.h"

#include <QFuture>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QAbstractButton;
class QVariantAnimation;
class QLineEdit;
class QPlainTextEdit;
class QScrollArea;

namespace mosswick {

class CircularSpinner;
class DecoratedField;
class RoundIconButton;
class TextView;

// A validator's answer that means "a required field is empty": a red mark after
// the label and no error line.
inline constexpr char16_t kRequiredFieldMark[] = u"*";

// The English defaults of the discard question (kept in every language).
inline constexpr char16_t kDefaultDiscardMessage[] = u"Discard unsaved changes?";
inline constexpr char16_t kDefaultDiscardConfirm[] = u"OK";
inline constexpr char16_t kDefaultDiscardCancel[] = u"Cancel";

// Geometry of forms and fields.
inline constexpr double kFormFieldSpacing = 16;
inline constexpr double kFormTitleSpacing = 20;
inline constexpr int kFormBarButtonSize = 44;
inline constexpr int kFormSubmitIconSize = 24;
inline constexpr int kFormSpinnerSize = 22;
inline constexpr double kFormSpinnerStroke = 2;
inline constexpr int kFormScrollBottomWithKeyboard = 80;
inline constexpr int kFormScrollBottom = 16;
inline constexpr int kFormTopReserve = 64;
inline constexpr int kFieldLabelStartPadding = 6;
inline constexpr double kFieldLabelBottomPadding = 16.0 / 3.0;
inline constexpr int kFieldInlineErrorGap = 12;
inline constexpr int kFieldInlineErrorEndPadding = 6;
inline constexpr QMargins kFieldBelowLinePadding{6, 6, 12, 0};
inline constexpr int kFieldErrorMaxLines = 3;
// The 48 × 48 tap area of the label action after the desktop's compact density.
inline constexpr int kFieldLabelActionWidth = 40;
inline constexpr int kFieldLabelActionHeight = 24;
inline constexpr int kFieldLabelActionIconSize = 20;

// What the kit's fields draw with besides textScaleOf (kit_context.h): onSurface,
// and onSurfaceVariant (onSurface where the scheme has none).
[[nodiscard]] QColor onSurfaceOf(const QWidget* context);
[[nodiscard]] QColor onSurfaceVariantOf(const QWidget* context);

// A field that shows the form's error for it.
class FormErrorSink
{
public:
    virtual ~FormErrorSink();
    virtual void setErrorText(const std::optional<QString>& error) = 0;
};

// The action at the end of a label row (an edit pencil).
struct AppFormFieldLabelAction
{
    Icon icon;
    QString tooltip;
    std::function<void()> onTap;
};

// The label row of a field: the label, an optional red " *", an error at the row's
// end and an action.
class AppFormFieldLabel final : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        QString text;
        bool requiredMark = false;
        std::optional<QString> inlineError;
        std::optional<AppFormFieldLabelAction> action;
    };

    explicit AppFormFieldLabel(Options options, QWidget* parent = nullptr);
    void setRequiredMark(bool on);
    void setInlineError(const std::optional<QString>& error);
    [[nodiscard]] const Options& options() const { return _o; }

    [[nodiscard]] static TextStyle labelStyle(const QWidget* context);
    [[nodiscard]] static TextStyle inlineErrorStyle(const QWidget* context);
    [[nodiscard]] static int trailingWidthOf(const QWidget* context);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeAction();

    Options _o;
    QWidget* _action = nullptr;
};

// Whether an error fits at the end of the label row: the label's and the error's
// one-line widths with their gaps within `available` (never for an unbounded or empty width).
[[nodiscard]] bool inlineErrorFits(double labelWidth, double errorWidth, double available);

// The frame every kit field stands in: the label row, the field, and a help or
// error line below.
class FormFieldFrame final : public QWidget, public FormErrorSink
{
    Q_OBJECT

public:
    struct Options
    {
        std::optional<AppFormFieldLabelAction> labelAction;
        std::optional<QString> label;
        std::optional<QString> errorText;
        std::optional<QString> requiredErrorText;
        std::optional<QString> helperText;
        int errorMaxLines = kFieldErrorMaxLines;
    };

    FormFieldFrame(Options options, QWidget* child, QWidget* parent = nullptr);

    void setErrorText(const std::optional<QString>& error) override;
    [[nodiscard]] const std::optional<QString>& errorText() const { return _o.errorText; }
    [[nodiscard]] QWidget* child() const { return _child; }
    [[nodiscard]] AppFormFieldLabel* labelRow() const { return _label; }
    // The line below the field (help or error), empty when there is none.
    [[nodiscard]] TextView* belowLine() const { return _below; }
    // Whether the error stands in the label row at the current width.
    [[nodiscard]] bool errorIsInline() const { return _inline; }

    // Nothing or an empty text stays as it is; otherwise the first character in lower case.
    [[nodiscard]] static std::optional<QString> decapitalize(const std::optional<QString>& text);

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Arrangement
    {
        bool inlineError = false;
        std::optional<QString> below;
        bool belowIsError = false;
    };
    [[nodiscard]] std::optional<QString> shownError() const;
    [[nodiscard]] bool isRequiredError() const;
    [[nodiscard]] Arrangement arrange(int width) const;
    void apply(const Arrangement& a);
    void place();
    [[nodiscard]] int belowHeight(int width) const;
    void animateBelow(int from);

    Options _o;
    QVariantAnimation* _belowAnimation = nullptr;
    QPointer<QWidget> _child;
    AppFormFieldLabel* _label = nullptr;
    TextView* _below;
    bool _inline = false;
};

enum class AppFormFieldType
{
    text,
};

// The kit's text field: a decorated line edit in a FormFieldFrame. The line edit is
// the "controller" (it holds the text) and the focus node; pass your own to keep it.
class AppFormField final : public QWidget, public FormErrorSink
{
    Q_OBJECT

public:
    struct Options
    {
        AppFormFieldType type = AppFormFieldType::text;
        QLineEdit* controller = nullptr;
        // More than one line: a text box (the caller's, or one of the field's own)
        // that grows with its text from minLines to maxLines and then scrolls.
        QPlainTextEdit* multiLineController = nullptr;
        int maxLines = 1;
        std::optional<int> minLines;
        std::optional<QString> label;
        std::optional<QString> hint;
        std::optional<QString> helperText;
        std::optional<QString> errorText;
        std::optional<QString> requiredErrorText;
        int errorMaxLines = kFieldErrorMaxLines;
        QWidget* suffix = nullptr;
        std::optional<QString> suffixText;
        Qt::Alignment textAlign = Qt::AlignLeading;
        bool enableSuggestions = true;
        std::optional<int> hintMaxLines;
        // Qt's input hints (Qt::ImhUrlCharactersOnly, Qt::ImhSensitiveData ...).
        Qt::InputMethodHints inputHints = Qt::ImhNone;
        // Next: finishing the edit keeps the focus until the form moves it.
        bool actionNext = false;
        bool autofocus = false;
        bool autocorrect = true;
        std::function<void(const QString&)> onChanged;
        std::function<void(const QString&)> onSubmitted;
    };

    explicit AppFormField(Options options, QWidget* parent = nullptr);

    void setErrorText(const std::optional<QString>& error) override;
    // The single-line editor, or null for a multi-line field.
    [[nodiscard]] QLineEdit* lineEdit() const { return _edit; }
    // The multi-line editor, or null for a single-line field.
    [[nodiscard]] QPlainTextEdit* textBox() const { return _box; }
    // The lines the text box shows now (1 for a single line).
    [[nodiscard]] int visibleLines() const;
    [[nodiscard]] FormFieldFrame* frame() const { return _frame; }
    [[nodiscard]] DecoratedField* field() const { return _field; }
    [[nodiscard]] QWidget* suffixTextView() const { return _suffixText; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyTextStyle();
    void fitLines();

    Options _o;
    QLineEdit* _edit = nullptr;
    QPlainTextEdit* _box = nullptr;
    QWidget* _editor = nullptr;
    DecoratedField* _field;
    FormFieldFrame* _frame;
    QWidget* _suffixText = nullptr;
    bool _shownOnce = false;
};

// What the form hands a field's builder.
struct AppFormFieldBinding
{
    // The caller's node from the config, or null: the built field's own editor is then the node.
    QWidget* focusNode = nullptr;
    std::optional<QString> errorText;
    std::function<void(const QString&)> onChanged;
    std::function<void(const QString&)> onSubmitted;
};

// One field slot of a form.
struct AppFormFieldConfig
{
    // Nothing = valid; otherwise the error text ("*": a required field is empty).
    std::function<std::optional<QString>()> validator;
    std::function<QWidget*(QWidget* context, const AppFormFieldBinding& binding)> builder;
    QPointer<QWidget> focusNode;
};

// A titled form for sheets: validates while the user types and leaves fields, moves
// through the fields with Enter, validates everything on submit and focuses the first
// invalid field, runs an asynchronous submit with a busy state, and asks before
// input is thrown away. The logic is its FormState's; the form shows it.
class AppForm final : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        QString title;
        std::vector<QWidget*> header;
        QList<AppFormFieldConfig> fields;
        std::vector<QWidget*> footer;
        std::function<QFuture<void>()> onSubmit;
        Icon submitIcon;
        // The submit button's accessible name; the title when empty.
        QString submitLabel;
        QString discardMessage = QString::fromUtf16(kDefaultDiscardMessage);
        QString discardConfirmLabel = QString::fromUtf16(kDefaultDiscardConfirm);
        QString discardCancelLabel = QString::fromUtf16(kDefaultDiscardCancel);
        Icon closeIcon;
        double fieldSpacing = kFormFieldSpacing;
        double titleSpacing = kFormTitleSpacing;
        bool keyboardShortcuts = false;
    };

    explicit AppForm(Options options, QWidget* parent = nullptr);
    ~AppForm() override;

    // The same number of fields keeps errors and nodes; another number starts anew.
    void setFields(QList<AppFormFieldConfig> fields);

    // The submit: validates, focuses the first invalid field or runs onSubmit. The
    // future carries onSubmit's failure.
    QFuture<void> submit();
    // A pop request (close button, Escape): refused while busy; asks the discard
    // question when there is input to lose.
    void requestClose();

    [[nodiscard]] FormState& state() const { return *_state; }
    [[nodiscard]] bool isBusy() const;
    [[nodiscard]] int attempts() const;
    [[nodiscard]] int fieldCount() const { return static_cast<int>(_fields.size()); }
    [[nodiscard]] std::optional<QString> errorAt(int index) const;
    [[nodiscard]] QWidget* nodeAt(int index) const;
    [[nodiscard]] QWidget* fieldAt(int index) const;
    [[nodiscard]] bool hasUnsavedInput() const;
    [[nodiscard]] RoundIconButton* closeButton() const { return _close; }
    [[nodiscard]] QAbstractButton* submitButton() const;

    // The nearest form above a widget, or null.
    [[nodiscard]] static AppForm* of(const QWidget* widget);

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

signals:
    void busyChanged(bool busy);
    void attemptsChanged(int attempts);
    void errorsChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Field
    {
        AppFormFieldConfig config;
        QPointer<QWidget> wrapper;
        QPointer<QWidget> built;
        QPointer<QWidget> node;
    };
    class SubmitButton;

    void buildFields();
    void clearFields();
    void showFieldError(int index, const std::optional<QString>& error);
    void focusField(int index);
    [[nodiscard]] int focusedField() const;
    void showBusy(bool busy);
    void place();
    [[nodiscard]] int maxHeight() const;
    [[nodiscard]] int bottomPadding() const;
    [[nodiscard]] int columnHeight(int width) const;
    [[nodiscard]] bool allowPop();
    void installPopGuard();

    Options _o;
    FormState* _state;
    std::vector<Field> _fields;
    QWidget* _content;
    QWidget* _top;
    QWidget* _bar;
    RoundIconButton* _close;
    SubmitButton* _submit;
    TextView* _title;
    QScrollArea* _scroll;
    QWidget* _column;
    QWidget* _blocker;
    bool _guardInstalled = false;
    QPointer<QWidget> _lockHandle;
};

} // namespace mosswick
