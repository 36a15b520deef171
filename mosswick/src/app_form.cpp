/*
 * Builds a form: labelled fields, their error lines, and a bar with close and submit. AppFormField
 * joins an editor, its decoration and a FormFieldFrame, and the frame decides whether an error
 * becomes a mark, stands in the label row or goes below. AppForm builds its fields from configs
 * and leaves validation, submitting and the unsaved-input check to FormState, whose signals come
 * back as shown errors, focus moves and the busy look. Field indexes tie the two together, so
 * _fields and the validators must keep one order. Heights travel upwards through heightForWidth
 * and LayoutRequest events.
 */
#include "mosswick/src/app_form.h"

#include "mosswick/src/kit_context.h"
#include "mosswick/src/navigator.h"
#include "mosswick/src/primary_action_shortcuts.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/surface_painting.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include "base/errors.h"

#include <QApplication>
#include <QDebug>
#include <QEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputMethod>
#include <QAbstractTextDocumentLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPromise>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <exception>

namespace mosswick {

namespace {

using namespace Qt::Literals::StringLiterals;

const Icon& editOutlinedIcon()
{
    static const Icon icon = Icon::fromPath(
        u"M14.06 9.02l.92.92L5.92 19H5v-.92l9.06-9.06M17.66 3c-.25 0-.51.1-.7.29l-1.83 1.83 3.75 3.75 1.83-1.83c.39-.39"
        u".39-1.02 0-1.41l-2.34-2.34c-.2-.2-.45-.29-.71-.29zm-3.6 3.19L3 17.25V21h3.75L17.81 9.94l-3.75-3.75z"_s);
    return icon;
}

QColor errorColorOf(const QWidget* w)
{
    return QColor::fromRgba(AppTheme::of(w).colorScheme.error);
}

// The height a child needs at `width`; a null or hidden widget takes none. The minimum height
// counts too, so a widget fixed at 80 whose hint says 60 gets 80.
int heightOf(const QWidget* w, int width)
{
    if (!w || w->isHidden()) {
        return 0;
    }
    return std::max(w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height(), w->minimumHeight());
}

// The widget of a built field that shows the form's error.
FormErrorSink* errorSinkOf(QWidget* built)
{
    if (!built) {
        return nullptr;
    }
    if (auto* sink = dynamic_cast<FormErrorSink*>(built)) {
        return sink;
    }
    // The children are searched at any depth and the first sink found gets the error, so a builder
    // may wrap its field in other widgets.
    for (QWidget* w : built->findChildren<QWidget*>()) {
        if (auto* sink = dynamic_cast<FormErrorSink*>(w)) {
            return sink;
        }
    }
    return nullptr;
}

// The widget that takes the keyboard focus for a built field.
QWidget* focusTargetOf(QWidget* built)
{
    if (!built) {
        return nullptr;
    }
    // The proxy comes first because the focus events go to it: AppFormField names its editor as
    // proxy, and a filter on the field itself would not see the FocusOut.
    if (QWidget* proxy = built->focusProxy()) {
        return proxy;
    }
    if (built->focusPolicy() & Qt::TabFocus) {
        return built;
    }
    for (QWidget* w : built->findChildren<QWidget*>()) {
        if (w->focusPolicy() & Qt::TabFocus) {
            return w;
        }
    }
    return built;
}

// Swallows pointer input over the form's content while a submit runs.
class InputBlocker final : public QWidget
{
public:
    explicit InputBlocker(QWidget* parent) : QWidget(parent) { hide(); }

protected:
    // An accepted press stops here. Ignored, it could travel up to AppForm::mousePressEvent, which
    // can clear the focus.
    void mousePressEvent(QMouseEvent* e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }
    void mouseDoubleClickEvent(QMouseEvent* e) override { e->accept(); }
    void wheelEvent(QWheelEvent* e) override { e->accept(); }
};

AppBottomSheetHandle* nearestHandle(QWidget* w)
{
    for (; w; w = w->parentWidget()) {
        if (auto* handle = qobject_cast<AppBottomSheetHandle*>(w)) {
            return handle;
        }
    }
    return nullptr;
}

// Keeps the order of the fields, so that index i means the same field here, in _fields and in
// FormState's signals.
QList<FormState::Validator> validatorsOf(const QList<AppFormFieldConfig>& fields)
{
    QList<FormState::Validator> validators;
    for (const AppFormFieldConfig& f : fields) {
        validators.append(f.validator);
    }
    return validators;
}

} // namespace

FormErrorSink::~FormErrorSink() = default;

QColor onSurfaceOf(const QWidget* context)
{
    return QColor::fromRgba(AppTheme::of(context).colorScheme.onSurface);
}

QColor onSurfaceVariantOf(const QWidget* context)
{
    const ColorScheme& s = AppTheme::of(context).colorScheme;
    // A variant colour of 0 counts as not set and falls back to onSurface.
    return QColor::fromRgba(s.onSurfaceVariant ? s.onSurfaceVariant : s.onSurface);
}

// --- AppFormFieldLabel -----------------------------------------------------

AppFormFieldLabel::AppFormFieldLabel(Options options, QWidget* parent) : QWidget(parent), _o(std::move(options))
{
    if (_o.action) {
        auto* button = new RoundIconButton(editOutlinedIcon(), _o.action->tooltip,
                                           [onTap = _o.action->onTap] {
                                               if (onTap) {
                                                   onTap();
                                               }
                                           },
                                           this);
        button->setIconSize(kFieldLabelActionIconSize);
        button->setFixedSize(kFieldLabelActionWidth, kFieldLabelActionHeight);
        // A plain icon without a round surface of its own.
        button->setFillColor(Qt::transparent);
        _action = button;
    }
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void AppFormFieldLabel::setRequiredMark(bool on)
{
    // The mark does not enter sizeHint, so a repaint is enough and the layout is left alone. The
    // same holds for the inline error.
    if (_o.requiredMark != on) {
        _o.requiredMark = on;
        update();
    }
}

void AppFormFieldLabel::setInlineError(const std::optional<QString>& error)
{
    if (_o.inlineError != error) {
        _o.inlineError = error;
        update();
    }
}

TextStyle AppFormFieldLabel::labelStyle(const QWidget* context)
{
    const TextStyle s = AppTheme::of(context).textTheme.bodyLarge;
    return s.color ? s : s.withColor(QColor::fromRgba(AppTheme::of(context).colorScheme.onSurface));
}

TextStyle AppFormFieldLabel::inlineErrorStyle(const QWidget* context)
{
    return AppTheme::of(context).textTheme.bodyMedium.withColor(errorColorOf(context));
}

int AppFormFieldLabel::trailingWidthOf(const QWidget*)
{
    return kFieldLabelActionWidth;
}

QSize AppFormFieldLabel::sizeHint() const
{
    const double scale = textScaleOf(this);
    const double line = std::max(labelStyle(this).lineHeight(scale), _action ? double(kFieldLabelActionHeight) : 0.0);
    const int w = kFieldLabelStartPadding + static_cast<int>(std::ceil(oneLineWidth(_o.text, labelStyle(this), scale)));
    return {w, static_cast<int>(std::ceil(line + kFieldLabelBottomPadding))};
}

QSize AppFormFieldLabel::minimumSizeHint() const
{
    return {0, sizeHint().height()};
}

void AppFormFieldLabel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeAction();
}

void AppFormFieldLabel::placeAction()
{
    if (!_action) {
        return;
    }
    // The button is centred in the row without its bottom padding, as the text is, and stays at y
    // 0 when the row is lower than the button.
    const int rowHeight = height() - static_cast<int>(std::ceil(kFieldLabelBottomPadding));
    const int y = std::max(0, (rowHeight - kFieldLabelActionHeight) / 2);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    _action->move(rtl ? 0 : width() - kFieldLabelActionWidth, y);
}

void AppFormFieldLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const double scale = textScaleOf(this);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const TextStyle label = labelStyle(this);
    const QFont labelFont = label.font(scale, _o.text);
    const double rowHeight = height() - kFieldLabelBottomPadding;
    const double end = width() - (_action ? kFieldLabelActionWidth : 0);
    double x = kFieldLabelStartPadding;
    // `at` counts from the side where reading starts, and the lambda mirrors it in right-to-left
    // layouts: at 10 with a text 50 wide in a width of 200, the left edge is 140. It returns the
    // drawn width, from which the caller places the required mark.
    auto draw = [&](const QString& text, const QFont& font, QColor color, double at, double room) {
        QFontMetricsF metrics(font);
        const QString shown = metrics.elidedText(text, Qt::ElideRight, room);
        const double w = metrics.horizontalAdvance(shown);
        const double left = rtl ? width() - at - w : at;
        p.setFont(font);
        p.setPen(color);
        p.drawText(QRectF(left, 0, w + 1, rowHeight), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
        return w;
    };
    double errorWidth = 0;
    const QFont errorFont = inlineErrorStyle(this).font(scale, _o.inlineError.value_or(QString()));
    if (_o.inlineError) {
        // The error takes its room first, at most what lies between the start padding and the end,
        // and the label is elided into the rest. With no room left errorWidth is 0 and the error
        // is not drawn.
        errorWidth = std::min(QFontMetricsF(errorFont).horizontalAdvance(*_o.inlineError),
                              std::max(0.0, end - kFieldInlineErrorEndPadding - x - kFieldInlineErrorGap));
    }
    const double labelRoom = std::max(0.0, end - x - (_o.inlineError ? errorWidth + kFieldInlineErrorGap + kFieldInlineErrorEndPadding : 0));
    x += draw(_o.text, labelFont, label.resolvedColor(), x, labelRoom);
    if (_o.requiredMark) {
        draw(u" *"_s, labelFont, errorColorOf(this), x, std::max(0.0, end - x));
    }
    if (_o.inlineError && errorWidth > 0) {
        const double at = end - kFieldInlineErrorEndPadding - errorWidth;
        draw(*_o.inlineError, errorFont, errorColorOf(this), at, errorWidth);
    }
}

// --- FormFieldFrame --------------------------------------------------------

bool inlineErrorFits(double labelWidth, double errorWidth, double available)
{
    // A width that is unbounded, zero or negative counts as no fit, which sends the error to the
    // line below.
    if (!std::isfinite(available) || available <= 0) {
        return false;
    }
    return labelWidth + kFieldInlineErrorGap + errorWidth + kFieldInlineErrorEndPadding <= available;
}

FormFieldFrame::FormFieldFrame(Options options, QWidget* child, QWidget* parent)
    : QWidget(parent), _o(std::move(options)), _child(child), _below(new TextView(QString(), this))
{
    if (_o.label) {
        AppFormFieldLabel::Options l;
        l.text = *_o.label;
        l.action = _o.labelAction;
        _label = new AppFormFieldLabel(l, this);
    }
    if (child) {
        child->setParent(this);
    }
    _below->setMaxLines(_o.errorMaxLines);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Sets the first texts from the width known so far; resizeEvent arranges again when the real
    // width arrives.
    apply(arrange(std::max(1, width())));
}

std::optional<QString> FormFieldFrame::decapitalize(const std::optional<QString>& text)
{
    // Lowers the first character: "Name missing" becomes "name missing". Absent and empty texts
    // are returned as they are, which also guards the at(0) below.
    if (!text || text->isEmpty()) {
        return text;
    }
    // The first character (a surrogate pair counts as one).
    const qsizetype n = text->at(0).isHighSurrogate() && text->size() > 1 ? 2 : 1;
    return text->left(n).toLower() + text->mid(n);
}

bool FormFieldFrame::isRequiredError() const
{
    // An error that equals the required text is shown as the mark after the label and not as a
    // sentence, so both texts must have exactly the same wording.
    return _o.errorText && _o.requiredErrorText && *_o.errorText == *_o.requiredErrorText;
}

std::optional<QString> FormFieldFrame::shownError() const
{
    if (!_o.errorText || isRequiredError()) {
        return std::nullopt;
    }
    return decapitalize(_o.errorText);
}

FormFieldFrame::Arrangement FormFieldFrame::arrange(int width) const
{
    Arrangement a;
    const std::optional<QString> error = shownError();
    if (error && _o.label) {
        const double scale = textScaleOf(this);
        const double room = width - kFieldInlineErrorEndPadding - (_o.labelAction ? AppFormFieldLabel::trailingWidthOf(this) : 0);
        a.inlineError = inlineErrorFits(oneLineWidth(*_o.label, AppFormFieldLabel::labelStyle(this), scale),
                                        oneLineWidth(*error, AppFormFieldLabel::inlineErrorStyle(this), scale), room);
    }
    // An error that stands inline or as the required mark leaves the line below to the helper
    // text; an error that does not fit inline takes the helper's place.
    if (error && !a.inlineError) {
        a.below = error;
        a.belowIsError = true;
    } else {
        a.below = decapitalize(_o.helperText);
        if (a.below && a.below->isEmpty()) {
            a.below.reset();
        }
    }
    return a;
}

void FormFieldFrame::apply(const Arrangement& a)
{
    _inline = a.inlineError;
    if (_label) {
        _label->setRequiredMark(isRequiredError());
        _label->setInlineError(a.inlineError ? shownError() : std::nullopt);
    }
    _below->setText(a.below.value_or(QString()));
    _below->setVisible(a.below.has_value());
    const bool isError = a.belowIsError;
    // The flag is captured by value because the provider is kept and called after `a` is gone.
    _below->setStyleProvider([isError](const QWidget* w) {
        return AppTheme::of(w).textTheme.bodySmall.withColor(isError ? errorColorOf(w) : onSurfaceVariantOf(w));
    });
}

void FormFieldFrame::setErrorText(const std::optional<QString>& error)
{
    if (_o.errorText == error) {
        return;
    }
    // The line below grows and shrinks over 200 ms, anchored at the top.
    const int before = belowHeight(std::max(1, width()));
    // The old height has to be measured before this store, since belowHeight works from
    // _o.errorText; otherwise start and end would be equal and nothing would animate.
    _o.errorText = error;
    apply(arrange(std::max(1, width())));
    animateBelow(before);
    updateGeometry();
    place();
}

int FormFieldFrame::belowHeight(int width) const
{
    const Arrangement a = arrange(width);
    if (!a.below) {
        return 0;
    }
    // A throwaway view measures the text the arrangement would show at this width, so a layout can
    // ask about widths other than the current one without changing _below.
    TextView probe(*a.below);
    probe.setMaxLines(_o.errorMaxLines);
    probe.setStyle(AppTheme::of(this).textTheme.bodySmall);
    return kFieldBelowLinePadding.top() +
           probe.heightForWidth(std::max(1, width - kFieldBelowLinePadding.left() - kFieldBelowLinePadding.right()));
}

int FormFieldFrame::heightForWidth(int width) const
{
    int h = _label ? _label->sizeHint().height() : 0;
    h += heightOf(_child, width);
    const bool animating = _belowAnimation && _belowAnimation->state() == QAbstractAnimation::Running;
    // While the animation runs, its value stands in for the final height of the lower line. From 0
    // to 20 with the value at 12.4, that line counts as 12.
    h += animating ? static_cast<int>(std::lround(_belowAnimation->currentValue().toDouble())) : belowHeight(width);
    return h;
}

void FormFieldFrame::animateBelow(int from)
{
    const int to = belowHeight(std::max(1, width()));
    const int duration = animationDuration(this, kSurfaceAnimationMs);
    // Nothing moves when the height stays, animations take no time or the frame is not on screen;
    // heightForWidth then gives the final height at once.
    if (from == to || duration == 0 || !isVisible()) {
        return;
    }
    if (!_belowAnimation) {
        _belowAnimation = new QVariantAnimation(this);
        _belowAnimation->setEasingCurve(QEasingCurve::OutCubic);
        // Each step invalidates the height, so the parent layout asks heightForWidth again and
        // follows the running value.
        connect(_belowAnimation, &QVariantAnimation::valueChanged, this, [this] { updateGeometry(); });
        connect(_belowAnimation, &QVariantAnimation::finished, this, [this] { updateGeometry(); });
    }
    _belowAnimation->stop();
    _belowAnimation->setDuration(duration);
    _belowAnimation->setStartValue(double(from));
    _belowAnimation->setEndValue(double(to));
    _belowAnimation->start();
}

QSize FormFieldFrame::sizeHint() const
{
    const int w = std::max(_child ? _child->sizeHint().width() : 0, _label ? _label->sizeHint().width() : 0);
    // The height is measured for at least 200, so a narrow child does not make the texts wrap into
    // many lines: a width of 120 still gets the height for 200.
    return {w, heightForWidth(std::max(w, 200))};
}

QSize FormFieldFrame::minimumSizeHint() const
{
    return {0, heightForWidth(200)};
}

void FormFieldFrame::place()
{
    const int w = width();
    // The label, the child and the line below are stacked with the same heights that
    // heightForWidth adds up; a change to one needs the same change in the other.
    int y = 0;
    if (_label) {
        const int h = _label->sizeHint().height();
        _label->setGeometry(0, y, w, h);
        y += h;
    }
    if (_child) {
        const int h = heightOf(_child, w);
        _child->setGeometry(0, y, w, h);
        y += h;
    }
    if (_below->isVisible()) {
        const int bw = std::max(1, w - kFieldBelowLinePadding.left() - kFieldBelowLinePadding.right());
        const int left = layoutDirection() == Qt::RightToLeft ? kFieldBelowLinePadding.right() : kFieldBelowLinePadding.left();
        _below->setGeometry(left, y + kFieldBelowLinePadding.top(), bw, _below->heightForWidth(bw));
    }
}

void FormFieldFrame::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const Arrangement a = arrange(width());
    // A new width can move the error between the label row and the line below. Applying only a
    // real change keeps resizing from asking for layout again and again.
    if (a.inlineError != _inline || _below->text() != a.below.value_or(QString())) {
        apply(a);
        updateGeometry();
    }
    place();
}

bool FormFieldFrame::event(QEvent* event)
{
    // The frame has no QLayout, so a child's changed size arrives as a LayoutRequest; it is passed
    // up by updateGeometry and answered here by place.
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        place();
    }
    return QWidget::event(event);
}

// --- AppFormField ----------------------------------------------------------

AppFormField::AppFormField(Options options, QWidget* parent) : QWidget(parent), _o(std::move(options))
{
    Qt::InputMethodHints hints = _o.inputHints;
    // Either switch turned off is enough to turn the predictive text off, as both map to the one
    // hint.
    if (!_o.enableSuggestions || !_o.autocorrect) {
        hints |= Qt::ImhNoPredictiveText;
    }
    // A multi-line controller picks the text box even when maxLines is 1. A controller given by
    // the caller becomes the editor itself, so the settings below overwrite the ones it came with.
    if (_o.multiLineController || _o.maxLines > 1) {
        _box = _o.multiLineController ? _o.multiLineController : new QPlainTextEdit;
        _box->setReadOnly(false);
        _box->setTabChangesFocus(true);
        _box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        _box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        _box->setInputMethodHints(hints | Qt::ImhMultiLine);
        _box->document()->setDocumentMargin(0);
        _editor = _box;
        // The box grows with its text from minLines up to maxLines, then scrolls.
        connect(_box->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
                &AppFormField::fitLines);
    } else {
        _edit = _o.controller ? _o.controller : new QLineEdit;
        _edit->setAlignment(_o.textAlign | Qt::AlignVCenter);
        _edit->setEchoMode(QLineEdit::Normal);
        _edit->setReadOnly(false);
        _edit->setInputMethodHints(hints);
        _editor = _edit;
    }
    _field = new DecoratedField(_editor, [this](const QWidget* context) {
        FormFieldDecorationOptions d;
        d.hintText = FormFieldFrame::decapitalize(_o.hint);
        d.hintMaxLines = _o.hintMaxLines;
        d.hasError = _o.errorText.has_value();
        d.contentPadding = kInputContentPadding;
        if (_suffixText || _o.suffix) {
            // With a suffix text the constraint is the whole row, text and widget together; a
            // suffix alone is measured by itself. The callback reads this when it runs, so it
            // follows _suffixText as set further down.
            const QWidget* box = _o.suffix && !_suffixText ? _o.suffix : _suffixText->parentWidget();
            d.suffixIconConstraints = box->sizeHint();
        }
        return appFormFieldDecoration(context, d);
    });
    if (_o.suffix || _o.suffixText) {
        auto* box = new QWidget;
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(_o.suffixText ? 4 : 0, 0, _o.suffixText ? kInputContentPadding.right() : 0, 0);
        row->setSpacing(0);
        if (_o.suffixText) {
            auto* t = new TextView(*_o.suffixText);
            t->setForceLeftToRight(true);
            t->setMaxLines(1);
            t->setStyleProvider([](const QWidget* w) {
                return AppTheme::of(w).textTheme.bodyLarge.withColor(onSurfaceVariantOf(w));
            });
            _suffixText = t;
            row->addWidget(t);
        }
        // Alone, the suffix stands in the field itself: the box (and its children) go.
        if (_o.suffix && _suffixText) {
            row->addWidget(_o.suffix);
        }
        if (_suffixText) {
            // A name with its extension reads left to right in every language.
            _field->setLayoutDirection(Qt::LeftToRight);
            _field->setSuffix(box);
        } else {
            delete box;
            _field->setSuffix(_o.suffix);
        }
    }
    FormFieldFrame::Options f;
    f.label = _o.label;
    f.errorText = _o.errorText;
    f.requiredErrorText = _o.requiredErrorText;
    f.helperText = _o.helperText;
    f.errorMaxLines = _o.errorMaxLines;
    _frame = new FormFieldFrame(f, _field);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_frame);
    // Focusing the field focuses the editor, and focusTargetOf finds the editor through this
    // proxy.
    setFocusProxy(_editor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    if (_box) {
        // The box reports any change of its text, the line edit below only what the user types,
        // because textChanged fires for text set in code and textEdited does not.
        if (_o.onChanged) {
            connect(_box, &QPlainTextEdit::textChanged, this, [this] { _o.onChanged(_box->toPlainText()); });
        }
        fitLines();
    } else {
        if (_o.onChanged) {
            connect(_edit, &QLineEdit::textEdited, this, [this](const QString& t) { _o.onChanged(t); });
        }
        if (_o.onSubmitted) {
            connect(_edit, &QLineEdit::returnPressed, this, [this] { _o.onSubmitted(_edit->text()); });
        }
    }
}

void AppFormField::setErrorText(const std::optional<QString>& error)
{
    if (_o.errorText == error) {
        return;
    }
    // Stored before the refresh, because the decoration reads hasError from it; the frame keeps
    // its own copy and places the text.
    _o.errorText = error;
    _frame->setErrorText(error);
    _field->refresh();
    updateGeometry();
}

int AppFormField::visibleLines() const
{
    if (!_box) {
        return 1;
    }
    int lines = 0;
    // Counts wrapped lines, not paragraphs; a block that is not laid out yet counts as one. With
    // minLines 2 and maxLines 5, a text of 1 line gives 2, of 3 gives 3 and of 7 gives 5.
    for (QTextBlock b = _box->document()->begin(); b.isValid(); b = b.next()) {
        lines += std::max(1, b.layout() ? b.layout()->lineCount() : 1);
    }
    return std::clamp(lines, std::max(1, _o.minLines.value_or(1)), std::max(1, _o.maxLines));
}

void AppFormField::fitLines()
{
    if (!_box) {
        return;
    }
    // Three lines with a spacing of 17 and a frame of 1 give 3 * 17 + 2 + 4 = 57.
    const int height = visibleLines() * QFontMetrics(_box->font()).lineSpacing() + 2 * _box->frameWidth() + 4;
    // Setting the height can change the document layout, whose signal calls this again; the test
    // ends that round once the height is right.
    if (_box->height() != height || _box->minimumHeight() != height) {
        _box->setFixedHeight(height);
        updateGeometry();
    }
}

void AppFormField::applyTextStyle()
{
    // The input in bodyLarge at the window's text scale, in onSurface.
    const TextStyle style = AppFormFieldLabel::labelStyle(this);
    _editor->setFont(style.font(textScaleOf(this)));
    QPalette p = _editor->palette();
    p.setColor(QPalette::Text, style.resolvedColor());
    _editor->setPalette(p);
    // The height follows the font, so this comes after setFont.
    fitLines();
}

void AppFormField::changeEvent(QEvent* event)
{
    // The new palette goes to the editor and not to this widget, so applyTextStyle does not set
    // off this event again.
    if (event->type() == QEvent::PaletteChange) {
        applyTextStyle();
    }
    QWidget::changeEvent(event);
}

void AppFormField::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    applyTextStyle();
    if (!_shownOnce) {
        _shownOnce = true;
        if (_o.autofocus) {
            _editor->setFocus(Qt::OtherFocusReason);
        }
    }
}

// --- AppForm ---------------------------------------------------------------

// The round submit button: filled in the primary colour, a white spinner while busy.
class AppForm::SubmitButton final : public TapTarget
{
public:
    SubmitButton(Icon icon, const QString& name, QWidget* parent)
        : TapTarget(parent), _icon(std::move(icon)), _spinner(new CircularSpinner(kFormSpinnerSize, kFormSpinnerStroke, this))
    {
        setAccessibleName(name);
        setToolTip(name);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(kFormBarButtonSize, kFormBarButtonSize);
        _spinner->setColor(Qt::white);
        _spinner->setGeometry((kFormBarButtonSize - kFormSpinnerSize) / 2, (kFormBarButtonSize - kFormSpinnerSize) / 2,
                              kFormSpinnerSize, kFormSpinnerSize);
        _spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
        _spinner->hide();
    }
    void setBusy(bool busy)
    {
        // A disabled button takes no second click while the submit runs, and paintEvent leaves out
        // the icon where the spinner turns.
        _busy = busy;
        setEnabled(!busy);
        _spinner->setVisible(busy);
        update();
    }
    [[nodiscard]] bool isBusy() const { return _busy; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect());
        p.setPen(Qt::NoPen);
        p.setBrush(AppColors::primaryOf(this));
        p.drawEllipse(r);
        if (const double overlay = stateLayerOpacity(); overlay > 0 && isEnabled()) {
            p.setBrush(withAlpha(QColor(Qt::white), overlay));
            p.drawEllipse(r);
        }
        if (!_busy) {
            const QRectF box(r.center() - QPointF(kFormSubmitIconSize / 2.0, kFormSubmitIconSize / 2.0),
                             QSizeF(kFormSubmitIconSize, kFormSubmitIconSize));
            _icon.paint(p, box, Qt::white, layoutDirection());
        }
    }
    [[nodiscard]] bool hitButton(const QPoint& pos) const override
    {
        // Only the circle takes clicks; the corners of the square widget lie farther from the
        // centre than half its size.
        const QPointF c = QRectF(rect()).center();
        return std::hypot(pos.x() - c.x(), pos.y() - c.y()) <= kFormBarButtonSize / 2.0;
    }

private:
    Icon _icon;
    CircularSpinner* _spinner;
    bool _busy = false;
};

AppForm::AppForm(Options options, QWidget* parent)
    : QWidget(parent), _o(std::move(options)), _state(new FormState(validatorsOf(_o.fields), _o.onSubmit, this))
{
    setObjectName(u"mosswick::AppForm"_s);
    // showBusy is connected before the signal is passed on, so listeners of the form find its
    // controls already in the new state.
    connect(_state, &FormState::busyChanged, this, &AppForm::showBusy);
    connect(_state, &FormState::busyChanged, this, &AppForm::busyChanged);
    connect(_state, &FormState::attemptsChanged, this, &AppForm::attemptsChanged);
    connect(_state, &FormState::errorsChanged, this, &AppForm::errorsChanged);
    connect(_state, &FormState::errorChanged, this, &AppForm::showFieldError);
    connect(_state, &FormState::focusRequested, this, &AppForm::focusField);
    _content = new QWidget;
    // The content may sit inside the shortcuts wrapper and be resized by it, so its own Resize
    // event starts place().
    _content->installEventFilter(this);
    _bar = new QWidget(_content);
    _close = new RoundIconButton(_o.closeIcon.isNull() ? icons::close() : _o.closeIcon,
                                 KitContext::of(this).toolkitTexts().close, [this] { requestClose(); }, _bar);
    _close->setDiameter(kFormBarButtonSize);
    _submit = new SubmitButton(_o.submitIcon.isNull() ? icons::check() : _o.submitIcon,
                               _o.submitLabel.isEmpty() ? _o.title : _o.submitLabel, _bar);
    connect(_submit, &QAbstractButton::clicked, this, [this] { (void)submit(); });
    _title = new TextView(_o.title, _bar);
    _title->setMaxLines(1);
    _title->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    _title->setStyleProvider([](const QWidget* w) {
        const TextStyle s = AppTheme::of(w).textTheme.titleLarge;
        return s.color ? s : s.withColor(QColor::fromRgba(AppTheme::of(w).colorScheme.onSurface));
    });
    _column = new QWidget;
    auto* column = new QVBoxLayout(_column);
    column->setContentsMargins(0, 0, 0, kFormScrollBottom);
    column->setSpacing(static_cast<int>(std::lround(_o.fieldSpacing)));
    _scroll = new QScrollArea(_content);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->viewport()->setAutoFillBackground(false);
    _scroll->setWidget(_column);
    // QScrollArea::setWidget turns the background fill on, so it has to be switched off after that
    // call.
    _column->setAutoFillBackground(false);
    _blocker = new InputBlocker(_content);
    for (QWidget* h : _o.header) {
        column->addWidget(h);
    }
    buildFields();
    for (QWidget* f : _o.footer) {
        column->addWidget(f);
    }
    // No layout of its own: a layout would answer the form's height in place of heightForWidth.
    if (_o.keyboardShortcuts) {
        PrimaryActionShortcuts::Options keys;
        keys.onPrimary = [this] { (void)submit(); };
        keys.onSecondary = [this] { requestClose(); };
        _top = new PrimaryActionShortcuts(_content, std::move(keys));
    } else {
        _top = _content;
    }
    _top->setParent(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

AppForm::~AppForm()
{
    // A form destroyed during a submit would leave the sheet's drag lock held, as showBusy(false)
    // can no longer run.
    if (_state->isBusy() && _lockHandle) {
        if (auto* h = qobject_cast<AppBottomSheetHandle*>(_lockHandle.data())) {
            h->dragLock().release();
        }
    }
    for (Field& f : _fields) {
        if (f.node) {
            f.node->removeEventFilter(this);
        }
    }
}

AppForm* AppForm::of(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* form = qobject_cast<AppForm*>(const_cast<QWidget*>(w))) {
            return form;
        }
    }
    return nullptr;
}

QAbstractButton* AppForm::submitButton() const
{
    return _submit;
}

bool AppForm::isBusy() const
{
    return _state->isBusy();
}

int AppForm::attempts() const
{
    return _state->attempts();
}

std::optional<QString> AppForm::errorAt(int index) const
{
    return _state->errorAt(index);
}

QWidget* AppForm::nodeAt(int index) const
{
    return index >= 0 && index < fieldCount() ? _fields[index].node.data() : nullptr;
}

QWidget* AppForm::fieldAt(int index) const
{
    return index >= 0 && index < fieldCount() ? _fields[index].built.data() : nullptr;
}

void AppForm::buildFields()
{
    auto* column = static_cast<QVBoxLayout*>(_column->layout());
    // Fields go between the header and the footer: with two header widgets, field 0 stands at
    // position 2.
    const int at = static_cast<int>(_o.header.size());
    for (int i = 0; i < _o.fields.size(); ++i) {
        Field f;
        f.config = _o.fields[i];
        AppFormFieldBinding binding;
        binding.focusNode = f.config.focusNode;
        // The index is fixed into the callbacks here, so fields may not be reordered without being
        // built again.
        binding.onChanged = [this, i](const QString&) { _state->revalidate(i); };
        binding.onSubmitted = [this, i](const QString&) { _state->fieldSubmitted(i, focusedField()); };
        QWidget* built = f.config.builder ? f.config.builder(this, binding) : nullptr;
        // A field without a widget still gets an empty one, so row positions and indexes stay
        // aligned.
        if (!built) {
            built = new QWidget;
        }
        // A transparent 1.5 px frame of radius 10 around each field.
        auto* wrapper = new QWidget;
        auto* wl = new QVBoxLayout(wrapper);
        wl->setContentsMargins(2, 2, 2, 2);
        wl->addWidget(built);
        f.wrapper = wrapper;
        f.built = built;
        // The caller's focus node wins over a searched one. The filter on it lets eventFilter
        // validate the field when it loses the focus.
        f.node = f.config.focusNode ? f.config.focusNode.data() : focusTargetOf(built);
        if (f.node) {
            f.node->installEventFilter(this);
        }
        column->insertWidget(at + i, wrapper);
        _fields.push_back(std::move(f));
    }
}

void AppForm::clearFields()
{
    for (Field& f : _fields) {
        if (f.node) {
            f.node->removeEventFilter(this);
        }
        // Nodes the caller owns go back to the caller.
        if (f.config.focusNode && f.wrapper && isInside(f.config.focusNode, f.wrapper)) {
            f.config.focusNode->setParent(nullptr);
        }
        // Deletes the built field with everything still inside, which is why the caller's node had
        // to leave the wrapper first.
        delete f.wrapper;
    }
    _fields.clear();
}

void AppForm::setFields(QList<AppFormFieldConfig> fields)
{
    // With the same number of fields the widgets stay, with their text and focus, and just the
    // validators are exchanged; new builders are not run. Another number rebuilds the rows, and
    // the validators follow once _fields matches them.
    if (fields.size() == fieldCount()) {
        for (int i = 0; i < fieldCount(); ++i) {
            _fields[i].config.validator = fields[i].validator;
        }
        _state->setValidators(validatorsOf(fields));
        return;
    }
    clearFields();
    _o.fields = std::move(fields);
    buildFields();
    _state->setValidators(validatorsOf(_o.fields));
    updateGeometry();
}

void AppForm::showFieldError(int index, const std::optional<QString>& error)
{
    if (index < fieldCount()) {
        if (FormErrorSink* sink = errorSinkOf(_fields[index].built)) {
            sink->setErrorText(error);
        }
    }
}

int AppForm::focusedField() const
{
    for (int i = 0; i < fieldCount(); ++i) {
        if (_fields[i].node && _fields[i].node->hasFocus()) {
            return i;
        }
    }
    return -1;
}

void AppForm::focusField(int index)
{
    QWidget* node = _fields[index].node;
    if (!node) {
        return;
    }
    // Asked before setFocus: a field that already has the focus gets no new focus event, so the
    // keyboard is called up by hand.
    const bool had = node->hasFocus();
    node->setFocus(Qt::OtherFocusReason);
    _scroll->ensureWidgetVisible(_fields[index].wrapper);
    if (had) {
        QGuiApplication::inputMethod()->show();
    }
}

QFuture<void> AppForm::submit()
{
    // The submit button, the shortcut and outside callers meet here. FormState gets the index of
    // the focused field, or -1 when the focus is elsewhere.
    return _state->submit(focusedField());
}

void AppForm::showBusy(bool busy)
{
    _close->setEnabled(!busy);
    _submit->setBusy(busy);
    _blocker->setVisible(busy);
    if (busy) {
        // The blocker covers the scroll area only; close and submit are disabled above.
        _blocker->raise();
        // The sheet holds still while the submit runs.
        AppBottomSheetHandle* handle = nearestHandle(this);
        // Kept so that the release goes to the handle that was held, even if the form has moved to
        // another parent; the guarded pointer becomes null if the handle is destroyed.
        _lockHandle = handle;
        if (handle) {
            handle->dragLock().hold();
        }
        return;
    }
    if (auto* h = qobject_cast<AppBottomSheetHandle*>(_lockHandle.data())) {
        h->dragLock().release();
    }
    _lockHandle.clear();
}

bool AppForm::hasUnsavedInput() const
{
    return _state->hasUnsavedInput();
}

bool AppForm::allowPop()
{
    // Answers at once and does not wait for the user. When there is nothing to ask, FormState's
    // answer is returned; otherwise the confirm sheet opens, false keeps the route open for now,
    // and the callback closes it after a yes.
    const FormState::CloseAnswer answer = _state->requestClose();
    if (answer != FormState::CloseAnswer::askFirst) {
        return answer == FormState::CloseAnswer::allow;
    }
    QPointer<Route> route = Route::of(this);
    ConfirmSheetOptions o;
    o.message = _o.discardMessage;
    o.icon = icons::helpOutline();
    showAppConfirmBottomSheet(this, _o.discardCancelLabel, _o.discardConfirmLabel, o)
        .then(qApp, [self = QPointer<AppForm>(this), route](const std::optional<bool>& answer) {
            // The sheet may be answered after the form is gone, and then there is nothing to
            // report to.
            if (!self) {
                return;
            }
            // Reported for either answer and before the close, so FormState learns that the
            // question is over. A sheet dismissed without an answer counts as staying.
            self->_state->discardAnswered();
            if (answer.value_or(false) && route) {
                route->close();
            }
        });
    return false;
}

void AppForm::installPopGuard()
{
    // Called on every show: a form without a route tries again next time, and one guard is enough
    // per form.
    if (_guardInstalled) {
        return;
    }
    if (Route* route = Route::of(this)) {
        _guardInstalled = true;
        QPointer<AppForm> self(this);
        // The route can outlive the form; a guard whose form is gone lets the pop through.
        route->setPopGuard([self] { return !self || self->allowPop(); });
    }
}

void AppForm::requestClose()
{
    Route* route = Route::of(this);
    // The close button and the secondary shortcut take this path; without a route nothing happens.
    if (route && route->allowsPop()) {
        route->close();
    }
}

int AppForm::bottomPadding() const
{
    const KitContext* kit = KitContext::find(this);
    return kit && kit->keyboardInset() > 0 ? kFormScrollBottomWithKeyboard : kFormScrollBottom;
}

int AppForm::maxHeight() const
{
    // A form that is its own window has no outer window to measure against, so its height is not
    // limited.
    if (window() == this) {
        return QWIDGETSIZE_MAX;
    }
    const KitContext* kit = KitContext::find(this);
    const int top = kit ? static_cast<int>(kit->viewPadding().top()) : 0;
    return std::max(kFormBarButtonSize, window()->height() - top - kFormTopReserve);
}

int AppForm::columnHeight(int width) const
{
    // Includes the column's margins, and so the bottom padding that place() last set.
    return _column->layout()->totalHeightForWidth(width);
}

int AppForm::heightForWidth(int width) const
{
    const KitContext* kit = KitContext::find(this);
    const int inset = kit ? static_cast<int>(std::lround(kit->keyboardInset())) : 0;
    // Bar, spacing, fields and keyboard inset add up to the wanted height; past maxHeight the
    // scroll area takes over the rest.
    const int h = kFormBarButtonSize + static_cast<int>(std::lround(_o.titleSpacing)) + columnHeight(width) + inset;
    return std::min(h, maxHeight());
}

QSize AppForm::sizeHint() const
{
    const int w = std::max(320, _column->sizeHint().width());
    return {w, heightForWidth(w)};
}

void AppForm::place()
{
    const int w = _content->width();
    _column->layout()->setContentsMargins(0, 0, 0, bottomPadding());
    _bar->setGeometry(0, 0, w, kFormBarButtonSize);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    _close->move(rtl ? w - kFormBarButtonSize : 0, 0);
    _submit->move(rtl ? 0 : w - kFormBarButtonSize, 0);
    _title->setGeometry(kFormBarButtonSize, 0, std::max(0, w - 2 * kFormBarButtonSize), kFormBarButtonSize);
    const int top = kFormBarButtonSize + static_cast<int>(std::lround(_o.titleSpacing));
    const KitContext* kit = KitContext::find(this);
    const int inset = kit ? static_cast<int>(std::lround(kit->keyboardInset())) : 0;
    // The scroll area ends above the keyboard: a content height of 600 with top at 60 and an inset
    // of 250 leaves 290.
    _scroll->setGeometry(0, top, w, std::max(0, _content->height() - top - inset));
    _blocker->setGeometry(_scroll->geometry());
}

void AppForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    installPopGuard();
    place();
}

void AppForm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    _top->setGeometry(rect());
    place();
}

void AppForm::mousePressEvent(QMouseEvent* event)
{
    // A press outside any field lets the keyboard focus go.
    const QPoint at = event->position().toPoint();
    const bool onField = std::any_of(_fields.begin(), _fields.end(), [this, at](const Field& f) {
        // mapTo gives the wrapper's place in the form after scrolling, so the press and the field
        // are compared in one coordinate system.
        return f.wrapper && f.wrapper->isVisible() && QRect(f.wrapper->mapTo(this, QPoint(0, 0)), f.wrapper->size()).contains(at);
    });
    if (QWidget* focus = QApplication::focusWidget(); !onField && focus && isInside(focus, this)) {
        focus->clearFocus();
    }
    event->accept();
}

bool AppForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _content && event->type() == QEvent::Resize) {
        place();
    } else if (event->type() == QEvent::FocusOut && isVisible() &&
               static_cast<QFocusEvent*>(event)->reason() != Qt::ActiveWindowFocusReason &&
               static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
        // Leaving the window keeps the field's focus: only leaving the field validates it.
        for (int i = 0; i < fieldCount(); ++i) {
            if (_fields[i].node == watched) {
                // A popup such as a context menu takes the focus only for a while, so its reason
                // is left out above along with the window change.
                _state->revalidate(i);
                break;
            }
        }
    }
    // The filter only listens; the watched widget still receives the event.
    return QWidget::eventFilter(watched, event);
}

bool AppForm::event(QEvent* event)
{
    // The form has no layout of its own, so a size change inside arrives here and is passed up to
    // its parent.
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
    }
    return QWidget::event(event);
}

} // namespace mosswick
