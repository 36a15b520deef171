/*
 * Draws the frame of a text field around an editor widget and builds the decoration that describes
 * it. DecoratedField keeps a builder function instead of a finished decoration and calls it
 * whenever it needs one, so colours come from the current theme. refresh() pushes margins, palette
 * and hint into the layout and editor, while paintEvent() draws fill and border behind them. Focus
 * belongs to the editor, so an event filter on it triggers the repaint that switches borders.
 */
#include "mosswick/src/input_decoration.h"

#include "mosswick/src/surface_painting.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace mosswick {

BorderSide inputFieldBorderSide(const QWidget* context)
{
    const ColorScheme& s = AppTheme::of(context).colorScheme;
    // A scheme value of 0 means no outline colour is set, and onSurface steps in. fromRgba() keeps
    // the alpha, which the plain QColor constructor would drop.
    return {kInputBorderWidth, QColor::fromRgba(s.outlineVariant ? s.outlineVariant : s.onSurface)};
}

BorderSide inputFieldBorderSideFocused(const QWidget* context)
{
    return {kInputBorderWidth, AppColors::primaryOf(context)};
}

BorderSide inputFieldErrorSide(const QWidget* context, double width)
{
    return {width, QColor::fromRgba(AppTheme::of(context).colorScheme.error)};
}

InputDecoration appFormFieldDecoration(const QWidget* context, const FormFieldDecorationOptions& options)
{
    InputDecoration d;
    d.borderRadius = options.borderRadius;
    d.contentPadding = options.contentPadding;
    d.hasError = options.hasError;
    d.hintMaxLines = options.hintMaxLines;
    d.hintText = options.hintText;
    d.isDense = options.isDense;
    d.prefixIconConstraints = options.prefixIconConstraints;
    d.suffixIconConstraints = options.suffixIconConstraints;
    d.filled = true;
    d.fillColor = ListColors::item(context);
    if (options.hasError) {
        // Both states get the error side, so focusing an invalid field does not hide its error.
        d.border = d.focusedBorder = inputFieldErrorSide(context, kInputErrorBorderWidth);
    } else {
        d.border = inputFieldBorderSide(context);
        d.focusedBorder = inputFieldBorderSideFocused(context);
    }
    return d;
}

DecoratedField::DecoratedField(QWidget* editor, DecorationBuilder decoration, QWidget* parent)
    : QWidget(parent), _editor(editor), _prefixBox(new QWidget(this)), _suffixBox(new QWidget(this)),
      _decoration(std::move(decoration))
{
    // The layout has to exist before the refresh() at the end, which sets its margins.
    auto* row = new QHBoxLayout(this);
    row->setSpacing(0);
    row->addWidget(_prefixBox, 0, Qt::AlignVCenter);
    row->addWidget(editor, 1);
    row->addWidget(_suffixBox, 0, Qt::AlignVCenter);
    _prefixBox->hide();
    _suffixBox->hide();
    editor->installEventFilter(this);
    // QLineEdit has its own frame switch and is no QFrame; the text areas are, so they take the
    // other branch. Either way this widget draws the only border.
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        line->setFrame(false);
    } else if (auto* frame = qobject_cast<QFrame*>(editor)) {
        frame->setFrameShape(QFrame::NoFrame);
    }
    // A scroll area shows its content on a separate viewport, which would otherwise cover the fill
    // painted here.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(editor)) {
        area->viewport()->setAutoFillBackground(false);
    }
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    refresh();
}

void DecoratedField::place(QWidget* box, QWidget* child, const std::optional<QSize>& constraints)
{
    // A widget accepts no second layout while it has one, so the old one goes first. Deleting a
    // layout does not delete its widgets; the setters have already deleted the previous child.
    delete box->layout();
    if (!child) {
        box->hide();
        return;
    }
    auto* l = new QHBoxLayout(box);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(child, 0, Qt::AlignCenter);
    if (constraints) {
        box->setFixedSize(*constraints);
    } else {
        // Without constraints the icon gets at least a 48 by 48 area and the box may grow with a
        // larger child.
        box->setMinimumSize(48, 48);
    }
    box->show();
}

// Takes ownership: the old prefix is deleted and the new one becomes a child of its box, so it
// must be a different widget. Null removes the prefix and brings the normal padding back through
// refresh().
void DecoratedField::setPrefix(QWidget* prefix)
{
    delete _prefix;
    _prefix = prefix;
    place(_prefixBox, prefix, decoration().prefixIconConstraints);
    refresh();
}

void DecoratedField::setSuffix(QWidget* suffix)
{
    delete _suffix;
    _suffix = suffix;
    place(_suffixBox, suffix, decoration().suffixIconConstraints);
    refresh();
}

void DecoratedField::setDecoration(DecorationBuilder decoration)
{
    _decoration = std::move(decoration);
    refresh();
}

// Builds a fresh decoration on each call, with this field as the theme context. An empty builder
// gives the defaults.
InputDecoration DecoratedField::decoration() const
{
    return _decoration ? _decoration(this) : InputDecoration{};
}

bool DecoratedField::isFocused() const
{
    return _editor && _editor->hasFocus();
}

BorderSide DecoratedField::activeBorder() const
{
    const InputDecoration d = decoration();
    return isFocused() ? d.focusedBorder : d.border;
}

void DecoratedField::refresh()
{
    const InputDecoration d = decoration();
    QMargins m = d.resolvedContentPadding();
    // An icon box stands in for the padding on its side.
    if (_prefix) {
        m.setLeft(0);
    }
    if (_suffix) {
        m.setRight(0);
    }
    layout()->setContentsMargins(m);
    if (_editor) {
        // The field paints the fill; the editor stays clear over it. Its palette is
        // made from the field's own, so that it follows theme changes.
        QPalette p = palette();
        p.setColor(QPalette::Base, Qt::transparent);
        p.setColor(QPalette::PlaceholderText, d.hintColor.value_or(AppTheme::of(this).hintColor));
        _editor->setPalette(p);
        // A missing hint becomes an empty string, which clears one set by an earlier decoration.
        const QString hint = d.hintText.value_or(QString());
        if (auto* line = qobject_cast<QLineEdit*>(_editor)) {
            line->setPlaceholderText(hint);
        } else if (auto* plain = qobject_cast<QPlainTextEdit*>(_editor)) {
            plain->setPlaceholderText(hint);
        } else if (auto* rich = qobject_cast<QTextEdit*>(_editor)) {
            rich->setPlaceholderText(hint);
        }
    }
    // The margins may have changed the wanted size, so the parent layout is told as well as the
    // painting.
    updateGeometry();
    update();
}

void DecoratedField::paintEvent(QPaintEvent*)
{
    const InputDecoration d = decoration();
    const BorderSide side = isFocused() ? d.focusedBorder : d.border;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on its path, so the path moves in by half the width. With a width of 2 it
    // lies 1 inside the edge and the stroke covers 0 to 2, with nothing clipped.
    const QRectF r = QRectF(rect()).adjusted(side.width / 2, side.width / 2, -side.width / 2, -side.width / 2);
    if (d.shape == InputBorderShape::outline) {
        const QPainterPath path = roundedPath(r, CornerRadii::all(d.borderRadius));
        if (d.filled) {
            p.fillPath(path, d.fillColor);
        }
        if (side.width > 0) {
            p.setPen(QPen(side.color, side.width));
            p.drawPath(path);
        }
        return;
    }
    if (d.filled) {
        // Other shapes get a fill rounded at the top only and a single line along the bottom.
        p.fillPath(roundedPath(QRectF(rect()), CornerRadii::top(d.borderRadius)), d.fillColor);
    }
    if (side.width > 0) {
        p.setPen(QPen(side.color, side.width));
        // Raised by half its width to stay inside: at height 48 and width 2 the line runs at y =
        // 47 and covers 46 to 48.
        p.drawLine(QPointF(0, height() - side.width / 2), QPointF(width(), height() - side.width / 2));
    }
}

void DecoratedField::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        // refresh() sets the palette of the editor, not of this widget, so it does not lead back
        // here.
        refresh();
    } else if (event->type() == QEvent::LayoutDirectionChange) {
        update();
    }
    QWidget::changeEvent(event);
}

bool DecoratedField::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _editor && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        // Only a repaint is needed, as focus changes the border's look and not the margins. The
        // event itself still goes on to the editor.
        update();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace mosswick
