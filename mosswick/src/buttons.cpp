/*
 * Builds the kit's buttons, chips and small button layouts, with shared busy handling and theme
 * colours. A KitButton only holds margins; the ButtonBody inside measures, paints and takes the
 * clicks, and its BusyState runs the press handler and drops further presses until the returned
 * future finishes. ButtonBody stores its geometry in layoutContent(), which paintEvent() then
 * reads, so a change of content, padding, direction or size has to go through it. BusyAction
 * instead has its whole content built anew when work begins and ends. A secondary button can also
 * paint the countdown of the AutoCloseScope around it.
 */
#include "mosswick/src/buttons.h"

#include "mosswick/src/auto_close_scope.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/theme.h"

#include <QEvent>
#include <QShowEvent>
#include <QFontMetricsF>
#include <QFutureWatcher>
#include <QPainter>
#include <QPromise>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace mosswick {

BusyState::BusyState(QObject* owner) : QObject(owner) {}

// An empty result stands for a dropped press as well as for a handler that returned no future.
std::optional<QFuture<void>> BusyState::run(const PressHandler& handler)
{
    if (_busy || !handler) {
        return std::nullopt;
    }
    auto result = handler();
    if (result) {
        watch(*result);
    }
    return result;
}

void BusyState::watch(QFuture<void> future)
{
    // Work that is already done never turns the control busy, so no spinner flashes up.
    if (future.isFinished()) {
        return;
    }
    // Set before the signal because listeners such as ButtonBody read the state back while they
    // lay out.
    _busy = true;
    emit busyChanged(true);
    // The watcher dies with its owner, so a control removed meanwhile is never touched.
    auto* watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher] {
        watcher->deleteLater();
        _busy = false;
        emit busyChanged(false);
    });
    // The future is set after the connection, so a finish right away is not missed.
    watcher->setFuture(future);
}

// Offsets are relative to the label's own top left corner when it stands alone. If spinner and gap
// take 28 together and that much is free, the label moves 14 towards the end and the spinner
// starts 14 before the old label edge, so the pair stays centred where the label was.
SpinnerPlacement childWithSpinnerLayout(QSizeF label, QSizeF spinner, double maxWidth, bool rightToLeft)
{
    SpinnerPlacement placement;
    const double w = spinner.width() + kButtonIconGap;
    const double free = maxWidth - label.width();
    const double spinnerY = (label.height() - spinner.height()) / 2;
    if (w <= free) {
        if (rightToLeft) {
            placement.labelOffset = QPointF(-w / 2, 0);
            placement.spinnerOffset = QPointF(label.width() - w / 2 + kButtonIconGap, spinnerY);
        } else {
            placement.labelOffset = QPointF(w / 2, 0);
            placement.spinnerOffset = QPointF(-w / 2, spinnerY);
        }
    } else {
        // Without room for both, the spinner takes the label's place, centred on it.
        placement.labelHidden = true;
        placement.spinnerOffset = QPointF((label.width() - spinner.width()) / 2, spinnerY);
    }
    return placement;
}

namespace detail {

// The painted button: a stadium, filled or outlined, with the icon-and-label
// content (or a custom child) and the busy spinner.
class ButtonBody final : public TapTarget
{
public:
    ButtonBody(bool filled, QWidget* parent) : TapTarget(parent), _filled(filled), _busy(new BusyState(this))
    {
        _spinner = new CircularSpinner(kButtonSpinnerSize, kButtonSpinnerStroke, this);
        _spinner->hide();
        setMinimumHeight(kButtonMinHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // A busy button stays enabled and keeps its colours; it is BusyState::run() that ignores
        // the press.
        connect(this, &QAbstractButton::clicked, this, [this] { _busy->run(_handler); });
        connect(_busy, &BusyState::busyChanged, this, [this](bool) {
            layoutContent();
            update();
        });
        enableIfHandled();
    }

    // A button without a handler is disabled, which is also the state it is built in.
    void setHandler(PressHandler handler)
    {
        _handler = std::move(handler);
        enableIfHandled();
    }
    void setLabel(const QString& label)
    {
        _label = label;
        setAccessibleName(label);
        updateGeometry();
        layoutContent();
        update();
    }
    [[nodiscard]] const QString& labelText() const { return _label; }
    void setIconValue(Icon icon)
    {
        _icon = std::move(icon);
        updateGeometry();
        layoutContent();
        update();
    }
    void setChildWidget(QWidget* child)
    {
        // The body owns its child: a new one, or null, deletes the one before.
        delete _child;
        _child = child;
        if (child) {
            child->setParent(this);
            // Lets presses on the child through to the button beneath.
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
            child->show();
        }
        updateGeometry();
        layoutContent();
    }
    void setColor(QColor c)
    {
        _color = c;
        update();
    }
    void setIconRight(bool right)
    {
        _iconRight = right;
        layoutContent();
        update();
    }
    void setOnColored(bool on)
    {
        _onColored = on;
        update();
    }
    void setFill(QColor c)
    {
        _fill = c;
        update();
    }
    void setInnerPadding(int p)
    {
        _inner = p;
        updateGeometry();
        layoutContent();
    }
    // The countdown belongs to someone else and is held by a QPointer, so it reads as null once
    // deleted. The old one is disconnected first, or its ticks would go on repainting this button.
    void setProgress(Countdown* progress)
    {
        if (_progress == progress) {
            return;
        }
        if (_progress) {
            disconnect(_progress, nullptr, this, nullptr);
        }
        _progress = progress;
        if (progress) {
            connect(progress, &Countdown::valueChanged, this, [this] { update(); });
        }
        update();
    }
    [[nodiscard]] Countdown* progress() const { return _progress; }
    [[nodiscard]] bool busy() const { return _busy->isBusy(); }
    [[nodiscard]] CircularSpinner* spinner() const { return _spinner; }

    [[nodiscard]] QSize sizeHint() const override
    {
        const double content = _child ? _child->sizeHint().width() : naturalContentWidth();
        const int h = std::max(kButtonMinHeight, _child ? _child->sizeHint().height() : 0);
        return {static_cast<int>(std::ceil(content)) + 2 * _inner, h};
    }
    // Leaves the content out: a label can be elided down to nothing, so only the inner padding and
    // the height are demanded.
    [[nodiscard]] QSize minimumSizeHint() const override { return {2 * _inner, kButtonMinHeight}; }

    [[nodiscard]] QColor background() const
    {
        const AppTheme& theme = AppTheme::of(this);
        if (!_filled) {
            return Qt::transparent;
        }
        if (!isEnabled()) {
            return withAlpha(theme.colorScheme.onSurface, 0.12);
        }
        return _color.isValid() ? _color : AppColors::primaryOf(this);
    }

    // The order decides: disabled wins over everything, white over a set colour on filled or
    // coloured ground, and the theme's primary colour comes last.
    [[nodiscard]] QColor foreground() const
    {
        const AppTheme& theme = AppTheme::of(this);
        if (!isEnabled()) {
            return theme.disabledColor();
        }
        if (_filled || _onColored) {
            return Qt::white;
        }
        return _color.isValid() ? _color : AppColors::primaryOf(this);
    }

    [[nodiscard]] QColor border() const
    {
        if (!isEnabled()) {
            return withAlpha(AppTheme::of(this).colorScheme.onSurface, 0.12);
        }
        if (_onColored) {
            return withAlpha(QColor(Qt::white), 0.9);
        }
        return _color.isValid() ? _color : AppColors::primaryOf(this);
    }

protected:
    // Paints from back to front: fill, countdown bar, filled background, state overlay, outline,
    // then the content. It also hands the current foreground to the spinner and the custom child,
    // which draw themselves.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect());
        const QPainterPath shape = roundedPath(r, CornerRadii::all(r.height() / 2));
        if (_fill.isValid()) {
            p.fillPath(shape, _fill);
        }
        if (_progress) {
            p.save();
            // The clip keeps the bar inside the rounded ends. At a value of 0.25 a button 200 wide
            // shows a bar of 50, held at the start edge of the reading direction, so it shrinks
            // towards that side.
            p.setClipPath(shape);
            const double w = std::clamp(_progress->value(), 0.0, 1.0) * r.width();
            const QRectF bar = layoutDirection() == Qt::RightToLeft ? QRectF(r.right() - w, r.top(), w, r.height())
                                                                    : QRectF(r.left(), r.top(), w, r.height());
            p.fillRect(bar, AppColors::secondaryBackgroundOf(this));
            p.restore();
        }
        if (_filled) {
            p.fillPath(shape, background());
        }
        const QColor fg = foreground();
        if (const double overlay = stateLayerOpacity(); overlay > 0) {
            p.fillPath(shape, withAlpha(fg, overlay));
        }
        if (!_filled) {
            const double bw = _onColored ? 2 : 1;
            QPen pen(border(), bw);
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            // A pen is centred on its path, so the outline is drawn half a pen width inside; at
            // the edge itself the outer half would be cut off.
            const QRectF inner = r.adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2);
            p.drawPath(roundedPath(inner, CornerRadii::all(inner.height() / 2)));
        }
        _spinner->setColor(fg);
        if (_child) {
            QPalette pal = _child->palette();
            pal.setColor(QPalette::WindowText, fg);
            _child->setPalette(pal);
            return;
        }
        const TextStyle style = textStyle();
        const QFont font = style.font(textScale(), _label);
        p.setFont(font);
        p.setPen(fg);
        // While busy the spinner stands in the icon's slot, so the icon is left out.
        if (_iconRect.isValid() && !busy()) {
            _icon.paint(p, _iconRect, fg, layoutDirection());
        }
        if (_labelRect.width() > 0) {
            const QString text = QFontMetricsF(font).elidedText(_label, Qt::ElideRight, _labelRect.width());
            p.drawText(_labelRect, Qt::AlignVCenter | Qt::AlignHCenter, text);
        }
    }

    void resizeEvent(QResizeEvent* event) override
    {
        TapTarget::resizeEvent(event);
        layoutContent();
    }

    void changeEvent(QEvent* event) override
    {
        TapTarget::changeEvent(event);
        if (event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::FontChange) {
            layoutContent();
        }
    }

private:
    void enableIfHandled() { setEnabled(static_cast<bool>(_handler)); }

    [[nodiscard]] double textScale() const
    {
        return textScaleOf(this);
    }

    [[nodiscard]] TextStyle textStyle() const
    {
        return TextStyle{static_cast<double>(kButtonTextSize), kButtonTextWeight, std::nullopt, std::nullopt,
                         std::nullopt};
    }

    // Busy counts as a slot even without an icon, which gives the spinner a place beside the
    // label.
    [[nodiscard]] bool hasSlot() const { return !_icon.isNull() || busy(); }

    [[nodiscard]] double naturalContentWidth() const
    {
        // Rounded up in the same way as in layoutContent(), so a label given its natural width is
        // not elided.
        const double label = std::ceil(QFontMetricsF(textStyle().font(textScale(), _label)).horizontalAdvance(_label));
        const double slot = hasSlot() ? kButtonIconSize + (_label.isEmpty() ? 0 : kButtonIconGap) : 0;
        return label + slot;
    }

    void layoutContent()
    {
        const QRectF inner = QRectF(rect()).adjusted(_inner, 0, -_inner, 0);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        if (_child) {
            const QSizeF hint = _child->sizeHint();
            const QSizeF label(std::min(hint.width(), inner.width()), std::min(hint.height(), inner.height()));
            const QPointF origin(inner.left() + (inner.width() - label.width()) / 2,
                                 inner.top() + (inner.height() - label.height()) / 2);
            _child->setGeometry(QRectF(origin, label).toAlignedRect());
            // Undoes the hiding from an earlier busy state that had no room for both child and
            // spinner.
            _child->setVisible(true);
            if (busy()) {
                const SpinnerPlacement place =
                    childWithSpinnerLayout(label, QSizeF(kButtonSpinnerSize, kButtonSpinnerSize), inner.width(), rtl);
                _child->move((origin + place.labelOffset).toPoint());
                _child->setVisible(!place.labelHidden);
                _spinner->move((origin + place.spinnerOffset).toPoint());
                _spinner->show();
            } else {
                _spinner->hide();
            }
            return;
        }
        // A centred group of the icon slot, the gap and the label; the label gives way first.
        const double slot = hasSlot() ? kButtonIconSize : 0;
        const double gap = hasSlot() && !_label.isEmpty() ? kButtonIconGap : 0;
        const double labelNatural =
            std::ceil(QFontMetricsF(textStyle().font(textScale(), _label)).horizontalAdvance(_label));
        // With 150 inside, a slot of 20 and a gap of 8, a label that wants 140 gets 122, and
        // paintEvent() elides the rest. The lower bound of 0 covers a button too narrow even for
        // the slot.
        const double labelWidth = std::max(0.0, std::min(labelNatural, inner.width() - slot - gap));
        const double group = slot + gap + labelWidth;
        const double left = inner.left() + (inner.width() - group) / 2;
        // The icon leads in reading order, unless it is asked to trail.
        const bool iconFirstVisually = _iconRight == rtl;
        const double slotX = iconFirstVisually ? left : left + labelWidth + gap;
        const double labelX = iconFirstVisually ? left + slot + gap : left;
        const double cy = height() / 2.0;
        // An empty rectangle is invalid, which is how paintEvent() knows that there is no icon to
        // draw.
        _iconRect = slot > 0 ? QRectF(slotX, cy - slot / 2, slot, slot) : QRectF();
        _labelRect = QRectF(labelX, 0, labelWidth, height());
        if (busy()) {
            _spinner->move(QPointF(slotX, cy - kButtonSpinnerSize / 2.0).toPoint());
            _spinner->show();
        } else {
            _spinner->hide();
        }
    }

    bool _filled;
    BusyState* _busy;
    PressHandler _handler;
    QString _label;
    Icon _icon;
    QPointer<QWidget> _child;
    QColor _color;
    QColor _fill;
    bool _iconRight = false;
    bool _onColored = false;
    int _inner = 24;
    QPointer<Countdown> _progress;
    CircularSpinner* _spinner;
    QRectF _iconRect;
    QRectF _labelRect;
};

} // namespace detail

KitButton::KitButton(bool filled, QWidget* parent) : QWidget(parent), _body(new detail::ButtonBody(filled, this))
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(_body);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    applyPadding();
}

void KitButton::setOnPressed(PressHandler handler)
{
    _body->setHandler(std::move(handler));
}

void KitButton::setLabel(const QString& label)
{
    _body->setLabel(label);
    updateGeometry();
}

void KitButton::setIcon(Icon icon)
{
    _body->setIconValue(std::move(icon));
    updateGeometry();
}

void KitButton::setChild(QWidget* child)
{
    _body->setChildWidget(child);
    updateGeometry();
}

void KitButton::setColor(QColor color)
{
    _body->setColor(color);
}

void KitButton::setPadding(QMargins padding)
{
    _padding = padding;
    applyPadding();
}

void KitButton::setPinToBottom(bool on)
{
    _pinToBottom = on;
    applyPadding();
}

bool KitButton::isBusy() const
{
    return _body->busy();
}

QAbstractButton* KitButton::body() const
{
    return _body;
}

QString KitButton::label() const
{
    return _body->labelText();
}

// Works out the margins afresh from _padding each time, so turning pinning off restores the plain
// padding. Pinned, the left, right and bottom take the larger of padding and inset, not their sum:
// a padding of 16 and an inset of 24 give 24. The top keeps its padding, and without a KitContext
// the side insets count as 0.
void KitButton::applyPadding()
{
    QMargins m = _padding;
    if (_pinToBottom) {
        // Bottom-pinned buttons keep at least the minimum bottom inset; the sides add the view's insets.
        const KitContext* kit = KitContext::find(this);
        const QMarginsF pad = kit ? kit->viewPadding() : QMarginsF();
        m.setLeft(std::max(m.left(), static_cast<int>(pad.left())));
        m.setRight(std::max(m.right(), static_cast<int>(pad.right())));
        m.setBottom(std::max(m.bottom(), static_cast<int>(std::lround(effectiveBottomPadding(this)))));
    }
    layout()->setContentsMargins(m);
    updateGeometry();
}

QSize KitButton::sizeHint() const
{
    // Read from the layout and not from _padding, because pinning may have widened the margins.
    const QMargins m = layout()->contentsMargins();
    const QSize body = _body->sizeHint();
    return {body.width() + m.left() + m.right(), body.height() + m.top() + m.bottom()};
}

QSize KitButton::minimumSizeHint() const
{
    const QMargins m = layout()->contentsMargins();
    const QSize body = _body->minimumSizeHint();
    return {body.width() + m.left() + m.right(), body.height() + m.top() + m.bottom()};
}

void KitButton::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
}

void KitButton::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Insets are looked up through the surroundings, so a pinned button works them out again under
    // a new parent.
    if (event->type() == QEvent::ParentChange && _pinToBottom) {
        applyPadding();
    }
}

PrimaryButton::PrimaryButton(const QString& label, PressHandler onPressed, QWidget* parent) : KitButton(true, parent)
{
    setLabel(label);
    setOnPressed(std::move(onPressed));
}

void PrimaryButton::setIconPosition(PrimaryButtonIconPosition position)
{
    _body->setIconRight(position == PrimaryButtonIconPosition::right);
}

void PrimaryButton::setExpand(bool expand)
{
    // The Maximum policy stops the body at its natural width, and the alignment then centres it in
    // the space left over. With no alignment set, an expanding body fills the whole width.
    _body->setSizePolicy(expand ? QSizePolicy::Expanding : QSizePolicy::Maximum, QSizePolicy::Fixed);
    layout()->setAlignment(_body, expand ? Qt::Alignment() : Qt::AlignHCenter);
}

SecondaryButton::SecondaryButton(const QString& label, PressHandler onPressed, QWidget* parent)
    : KitButton(false, parent)
{
    setLabel(label);
    setOnPressed(std::move(onPressed));
}

void SecondaryButton::setOnColoredBackground(bool on)
{
    _body->setOnColored(on);
}

void SecondaryButton::setFillColor(QColor color)
{
    _body->setFill(color);
}

void SecondaryButton::setInnerPadding(int horizontal)
{
    _body->setInnerPadding(horizontal);
    updateGeometry();
}

void SecondaryButton::setProgress(Countdown* progress)
{
    _body->setProgress(progress);
}

// The scope is looked up in showEvent(), since the button may not stand inside it yet. A button
// already on screen gets no show event of its own now, so the handler is called directly.
void SecondaryButton::followAutoCloseProgress()
{
    _follow = true;
    if (isVisible()) {
        QShowEvent e;
        showEvent(&e);
    }
}

void SecondaryButton::showEvent(QShowEvent* event)
{
    KitButton::showEvent(event);
    // Later shows keep the connection once made; while no scope has been found, each show searches
    // again.
    if (!_follow || _scopeConnection) {
        return;
    }
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* scope = qobject_cast<AutoCloseScope*>(w)) {
            _scopeConnection = connect(scope, &AutoCloseScope::progressChanged, this,
                                       [this] { setProgress(AutoCloseScope::progressOf(this)); });
            // The signal tells only of later changes, so a countdown already under way has to be
            // fetched here.
            setProgress(AutoCloseScope::progressOf(this));
            break;
        }
    }
}

// Puts the two buttons side by side in equal halves, or stacks them when either needs more than
// its half. A width of 308 with a gap of 8 leaves 150 each, and the half pixel of tolerance still
// accepts a button that wants 150.5. An unbounded width is replaced by the natural widths plus the
// gap.
ButtonPairLayout actionButtonPairLayout(double maxWidth, double gap, double secondaryIntrinsic,
                                        double primaryIntrinsic, const std::function<double(double)>& secondaryHeight,
                                        const std::function<double(double)>& primaryHeight, bool rightToLeft)
{
    ButtonPairLayout out;
    const double W = std::isfinite(maxWidth) ? maxWidth : secondaryIntrinsic + gap + primaryIntrinsic;
    const double h = std::max(0.0, (W - gap) / 2);
    out.stacked = secondaryIntrinsic > h + 0.5 || primaryIntrinsic > h + 0.5;
    if (out.stacked) {
        // Heights are asked for at the width each button will really get, because a button may
        // grow taller when narrower. Stacked, that is the full width, with the primary button on
        // top.
        const double ph = primaryHeight(W);
        const double sh = secondaryHeight(W);
        out.primary = QRectF(0, 0, W, ph);
        out.secondary = QRectF(0, ph + gap, W, sh);
        out.size = QSizeF(W, ph + gap + sh);
    } else {
        const double ph = primaryHeight(h);
        const double sh = secondaryHeight(h);
        const double height = std::max(ph, sh);
        const double first = 0;
        const double second = h + gap;
        // The secondary button comes first in reading order, the primary last.
        out.secondary = QRectF(rightToLeft ? second : first, (height - sh) / 2, h, sh);
        out.primary = QRectF(rightToLeft ? first : second, (height - ph) / 2, h, ph);
        out.size = QSizeF(W, height);
    }
    return out;
}

// Takes over both widgets, neither of which may be null: they are used here and again in each
// measurement.
ActionButtonPair::ActionButtonPair(QWidget* primary, QWidget* secondary, double gap, QWidget* parent)
    : QWidget(parent)
    , _primary(primary)
    , _secondary(secondary)
    , _gap(gap)
{
    primary->setParent(this);
    secondary->setParent(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ActionButtonPair::setGap(double gap)
{
    _gap = gap;
    updateGeometry();
    place();
}

// The one source for size queries and placement, so the pair measures itself by the rules it is
// laid out by.
ButtonPairLayout ActionButtonPair::compute(double width) const
{
    const auto heightOf = [](const QWidget* w) {
        return [w](double width) {
            return static_cast<double>(w->hasHeightForWidth() ? w->heightForWidth(static_cast<int>(width))
                                                              : w->sizeHint().height());
        };
    };
    return actionButtonPairLayout(width, _gap, _secondary->sizeHint().width(), _primary->sizeHint().width(),
                                  heightOf(_secondary), heightOf(_primary), layoutDirection() == Qt::RightToLeft);
}

QSize ActionButtonPair::sizeHint() const
{
    // Infinity asks for the natural width instead of fitting into a given one.
    const ButtonPairLayout l = compute(std::numeric_limits<double>::infinity());
    return l.size.toSize();
}

QSize ActionButtonPair::minimumSizeHint() const
{
    // The wider button alone sets the minimum, since the two can be stacked; the height is then
    // the one needed at that width.
    const int w = std::max(_secondary->minimumSizeHint().width(), _primary->minimumSizeHint().width());
    return {w, heightForWidth(w)};
}

int ActionButtonPair::heightForWidth(int width) const
{
    return static_cast<int>(std::ceil(compute(width).size.height()));
}

void ActionButtonPair::place()
{
    _layout = compute(width());
    _primary->setGeometry(_layout.primary.toRect());
    _secondary->setGeometry(_layout.secondary.toRect());
}

void ActionButtonPair::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

bool ActionButtonPair::event(QEvent* event)
{
    // A button's changed size hint comes as a LayoutRequest, as no QLayout manages the pair, and a
    // new direction swaps the sides.
    if (event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        place();
    }
    return QWidget::event(event);
}

// The builder runs in this constructor already, so it has to be callable from the start; it may
// return null, which leaves the area empty.
BusyAction::BusyAction(std::function<QFuture<void>()> action, Builder builder, QWidget* parent)
    : QWidget(parent)
    , _action(std::move(action))
    , _builder(std::move(builder))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

// Replaces the current widget by one built for the present busy state. While busy the builder gets
// an empty Run, so what it builds has no means to start the action a second time.
void BusyAction::rebuild()
{
    delete _current;
    Run run;
    if (!_busy) {
        // The this-> is needed because the local variable run hides the method.
        run = [this] { return this->run(); };
    }
    _current = _builder(this, _busy, run);
    if (_current) {
        layout()->addWidget(_current);
    }
}

// Returns a future of its own instead of the action's, so that the caller hears of the end only
// after the widget has left its busy state. An action that is not set counts as a default future.
QFuture<void> BusyAction::run()
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> result = promise->future();
    // The busy widget is in place before the action starts, so even an action that works at once
    // finds the component busy.
    _busy = true;
    rebuild();
    QFuture<void> work = _action ? _action() : QFuture<void>();
    auto* watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher, work, promise]() mutable {
        watcher->deleteLater();
        _busy = false;
        rebuild();
        try {
            // The work is finished by now, so this does not block; it is called because it throws
            // an exception stored in the future.
            work.waitForFinished();
        } catch (...) {
            // The failure goes on to whoever called run, after the busy state ended.
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    // A result that is gone with this component still reaches its caller.
    connect(this, &QObject::destroyed, watcher, [promise] { promise->finish(); });
    watcher->setFuture(work);
    return result;
}

ListRowSpinner::ListRowSpinner(QWidget* parent) : QWidget(parent), _spinner(new CircularSpinner(18, 2, this))
{
    setFixedSize(18, 18);
    _spinner->setColor(ListColors::secondary(this));
}

// Draws nothing itself, as the child spinner does that; it fetches the colour again so that a
// theme change that brings only a repaint is taken up.
void ListRowSpinner::paintEvent(QPaintEvent*)
{
    _spinner->setColor(ListColors::secondary(this));
}

void ListRowSpinner::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) {
        _spinner->setColor(ListColors::secondary(this));
    }
}

namespace {
constexpr double kFabSize = 56;
constexpr double kFabRoom = 10;
} // namespace

// The widget is larger than the visible button: 56 plus 10 on each side makes 76, which leaves
// room for the shadow. The 24 wide spinner therefore sits at 10 + (56 - 24) / 2 = 26.
PrimaryFab::PrimaryFab(Icon icon, const QString& tooltip, std::function<void()> onPressed, QWidget* parent)
    : TapTarget(parent)
    , _icon(std::move(icon))
    , _onPressed(std::move(onPressed))
    , _spinner(new CircularSpinner(24, 2.5, this))
{
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    _spinner->setColor(Qt::white);
    _spinner->hide();
    setFixedSize(sizeHint());
    _spinner->move(static_cast<int>(kFabRoom + (kFabSize - 24) / 2), static_cast<int>(kFabRoom + (kFabSize - 24) / 2));
    connect(this, &QAbstractButton::clicked, this, [this] {
        // A busy button stays enabled and only ignores the press; the busy state is set from
        // outside through setBusy().
        if (!_busy && _onPressed) {
            _onPressed();
        }
    });
}

void PrimaryFab::setBusy(bool busy)
{
    _busy = busy;
    _spinner->setVisible(busy);
    update();
}

QSize PrimaryFab::sizeHint() const
{
    const int s = static_cast<int>(kFabSize + 2 * kFabRoom);
    return {s, s};
}

QRectF PrimaryFab::surfaceRect() const
{
    return QRectF(kFabRoom, kFabRoom, kFabSize, kFabSize);
}

// The shadow margin belongs to the widget but not to the button, so presses there do not count.
bool PrimaryFab::hitButton(const QPoint& pos) const
{
    return surfaceRect().contains(pos);
}

void PrimaryFab::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = surfaceRect();
    // The Material 3 floating button: a rounded square of radius 16 at elevation 6.
    const CornerRadii radii = CornerRadii::all(16);
    paintElevationShadow(p, r, radii, 6, QColor(0, 0, 0, 0x42));
    p.fillPath(roundedPath(r, radii), AppColors::primaryOf(this));
    if (const double overlay = stateLayerOpacity(); overlay > 0) {
        p.fillPath(roundedPath(r, radii), withAlpha(QColor(Qt::white), overlay));
    }
    // The spinner is centred on the same spot, so the icon gives way to it.
    if (!_busy) {
        _icon.paint(p, QRectF(r.center() - QPointF(12, 12), QSizeF(24, 24)), Qt::white, layoutDirection());
    }
}

// Stays 16 above whatever lies below the content, or above the bottom edge by the larger of 16 and
// the given padding. In a scaffold of 400 by 800 with content ending at 720, the margin is 80 + 16
// = 96, and a button of 76 goes to x = 308, y = 628.
QPointF symmetricEndFloatFabLocation(QSizeF scaffold, double contentBottom, double minBottomPadding, QSizeF fab)
{
    const double below = scaffold.height() - contentBottom;
    const double margin = below > 0 ? below + 16 : std::max(minBottomPadding, 16.0);
    return {scaffold.width() - 16 - fab.width(), scaffold.height() - margin - fab.height()};
}

AppActionChip::AppActionChip(Icon icon, const QString& tooltip, std::function<void()> onTap, QWidget* parent)
    : TapTarget(parent)
    , _icon(std::move(icon))
{
    setFixedSize(48, 48);
    if (!tooltip.isEmpty()) {
        setToolTip(tooltip);
        setAccessibleName(tooltip);
    }
    // Reads _onTap at the time of the click, so setOnTap() can swap the action without connecting
    // again.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (_onTap) {
            _onTap();
        }
    });
    // Goes through the setter so that a chip without an action starts out disabled.
    setOnTap(std::move(onTap));
}

void AppActionChip::setIcon(Icon icon)
{
    _icon = std::move(icon);
    update();
}

void AppActionChip::setText(const QString& text)
{
    _text = text;
    // The text only fills in for a missing accessible name; one taken from the tooltip stays.
    if (accessibleName().isEmpty()) {
        setAccessibleName(text);
    }
    update();
}

// Owns the leading widget and deletes the one before. Its 22 wide square is centred in the 48 wide
// chip, (48 - 22) / 2 = 13, the same place as the icon, and presses pass through it to the chip.
void AppActionChip::setLeading(QWidget* leading)
{
    delete _leading;
    _leading = leading;
    if (leading) {
        leading->setParent(this);
        leading->setAttribute(Qt::WA_TransparentForMouseEvents);
        leading->setGeometry(13, 13, 22, 22);
        leading->show();
    }
    update();
}

void AppActionChip::setColor(QColor color)
{
    _color = color;
    update();
}

void AppActionChip::setOnTap(std::function<void()> onTap)
{
    _onTap = std::move(onTap);
    setEnabled(static_cast<bool>(_onTap));
}

// A missing action outranks a set colour, so a chip that does nothing looks disabled. A scheme
// value of 0 counts as not set and falls back to onSurface.
QColor AppActionChip::contentColor() const
{
    const AppTheme& theme = AppTheme::of(this);
    if (!_onTap) {
        return theme.disabledColor();
    }
    if (_color.isValid()) {
        return _color;
    }
    return QColor::fromRgba(theme.colorScheme.onSurfaceVariant ? theme.colorScheme.onSurfaceVariant
                                                               : theme.colorScheme.onSurface);
}

QSize AppActionChip::sizeHint() const
{
    return {48, 48};
}

void AppActionChip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppTheme& theme = AppTheme::of(this);
    const QRectF r = QRectF(rect());
    const QPainterPath shape = roundedPath(r, CornerRadii::all(14));
    const ColorScheme& s = theme.colorScheme;
    p.fillPath(shape, QColor::fromRgba(s.surfaceContainerHighest ? s.surfaceContainerHighest : s.surface));
    // Hover 0.1, focus 0.12, press 0.1 of the chip's colour (else onSurface).
    const QColor base = _color.isValid() ? _color : QColor::fromRgba(s.onSurface);
    double overlay = 0;
    if (isEnabled()) {
        // The overlays do not add up: press outranks focus, and focus outranks hover.
        overlay = isDown() ? 0.1 : (hasFocus() ? 0.12 : (_hovered ? 0.1 : 0));
    }
    if (overlay > 0) {
        p.fillPath(shape, withAlpha(base, overlay));
    }
    const QColor content = contentColor();
    // Only one kind of content is shown: the leading widget first, then the text, and the icon if
    // there is neither. The leading widget paints itself and gets just the colour, through its
    // palette.
    if (_leading) {
        QPalette pal = _leading->palette();
        pal.setColor(QPalette::WindowText, content);
        _leading->setPalette(pal);
    } else if (!_text.isEmpty()) {
        const TextStyle style{18.0, 600, 1.0, std::nullopt, content};
        p.setFont(style.font(textScaleOf(this)));
        p.setPen(content);
        p.drawText(r, Qt::AlignCenter, _text);
    } else {
        _icon.paint(p, QRectF(13, 13, 22, 22), content, layoutDirection());
    }
}

// The margin of 4 around the child is where the translucent ground shows, so that it reaches a
// little beyond the chips on each side.
ChipsHalo::ChipsHalo(QWidget* child, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(child);
}

void ChipsHalo::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(roundedPath(QRectF(rect()), CornerRadii::all(12)),
               withAlpha(AppTheme::of(this).colorScheme.surface, 0.85));
}

} // namespace mosswick
