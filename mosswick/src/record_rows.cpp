/*
 * Draws and lays out record rows, their avatars and the detail card, and turns mouse and key
 * events into tap, long press and secondary tap. A row computes its geometry by hand: textWidth()
 * feeds rowHeight(), and sizing, place() and painting all use these two, so they must stay in
 * agreement. RecordGestureTarget sits between the row and TapTarget, filtering presses and
 * releases so that one press does not fire both a long press and a tap. Both avatars share one
 * initials painter, which the service avatar falls back on while it has no logo to render.
 */
#include "mosswick/src/record_rows.h"

#include "base/clock.h"
#include "mosswick/src/app_bar_fields.h"
#include "mosswick/src/empty_states.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/service_icons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace mosswick {

namespace {

constexpr double kInitialsFillAlpha = 0.15;
constexpr int kInitialsWeight = 600;
constexpr int kCardIconSize = 48;
constexpr int kCardGapHeader = 8;
constexpr int kCardGapIcon = 4;
constexpr int kCardActionsPadding = 16;
constexpr int kCardActionsGap = 12;

} // namespace

// Source-over blending on colours that are not premultiplied. An opaque foreground is returned as
// it is; otherwise the background contributes only what the foreground lets through.
QColor alphaBlend(QColor fg, QColor bg)
{
    const double a = fg.alphaF();
    if (a >= 1.0) {
        return fg;
    }
    const double b = bg.alphaF() * (1 - a);
    const double out = a + b;
    // Both colours are fully transparent here, and the division by out below would be a division
    // by zero.
    if (out <= 0) {
        return Qt::transparent;
    }
    // Each channel is weighted by its share of the resulting alpha. Half-transparent white over
    // half-transparent black gives a = 0.5, b = 0.25 and out = 0.75, so a channel becomes 0.5 /
    // 0.75, about 0.67.
    auto channel = [&](double f, double g) { return (f * a + g * b) / out; };
    QColor c;
    c.setRgbF(static_cast<float>(channel(fg.redF(), bg.redF())), static_cast<float>(channel(fg.greenF(), bg.greenF())),
              static_cast<float>(channel(fg.blueF(), bg.blueF())), static_cast<float>(out));
    return c;
}

// The tints are stacked in order, so a selected row under a drag shows both. In a dark theme an
// unselected row stays transparent, and the drop tint then keeps its own alpha of 0.1 and lets the
// surface behind show through.
QColor recordRowBackground(bool dark, QColor primary, QColor onSurface, bool selected, bool dropHover)
{
    const QColor base = QColor::fromRgba(dark ? kRecordRowDarkBase : kRecordRowLightBase);
    QColor background = Qt::transparent;
    if (selected) {
        background = alphaBlend(withAlpha(primary, kRecordRowSelectedAlpha), base);
    } else if (!dark) {
        background = base;
    }
    if (dropHover) {
        background = alphaBlend(withAlpha(onSurface, kRecordRowDropHoverAlpha), background);
    }
    return background;
}

void paintInitialsAvatar(QPainter& painter, const QRectF& circle, const QString& name, QColor color,
                         const QWidget* context)
{
    // The painter belongs to the caller, so the pen, brush, font and render hint set here are
    // restored at the end.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(color, kInitialsFillAlpha));
    painter.drawEllipse(circle);
    const TextStyle style = AppTheme::of(context).textTheme.bodyMedium.withWeight(kInitialsWeight);
    painter.setFont(style.font(textScaleOf(context)));
    painter.setPen(color);
    // Initials are letters of a name, drawn as they are in either reading direction.
    painter.drawText(circle, Qt::AlignCenter, initialsFor(name));
    painter.restore();
}

// --- InitialsAvatar -----------------------------------------------------------

InitialsAvatar::InitialsAvatar(QString name, double radius, QColor color, QWidget* parent)
    : QWidget(parent), _name(std::move(name)), _radius(radius), _color(color)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(_name);
}

QString InitialsAvatar::initials() const
{
    return initialsFor(_name);
}

QSize InitialsAvatar::sizeHint() const
{
    const int d = static_cast<int>(std::ceil(2 * _radius));
    return {d, d};
}

void InitialsAvatar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Centred from the widget's real size, so the circle keeps its radius and stays in the middle
    // if a layout gives the widget more room than its hint.
    const QRectF box(QPointF(width() / 2.0 - _radius, height() / 2.0 - _radius), QSizeF(2 * _radius, 2 * _radius));
    paintInitialsAvatar(p, box, _name, _color, this);
}

// --- ServiceAvatar ------------------------------------------------------------

ServiceAvatar::ServiceAvatar(Options options, QWidget* parent) : QWidget(parent), _o(std::move(options))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(_o.name);
}

// A given index is held as a plain pointer and not owned, so it must outlive the avatar.
ServiceIconIndex& ServiceAvatar::index() const
{
    return _o.index ? *_o.index : ServiceIcons::shared();
}

// A path alone is not enough: without a renderer for it paintEvent() falls back to the initials,
// so the same two checks are made here to report what is really drawn.
std::optional<QString> ServiceAvatar::logoPath() const
{
    const std::optional<QString> path = index().assetFor(_o.candidates);
    if (path && index().renderer(*path)) {
        return path;
    }
    return std::nullopt;
}

QSize ServiceAvatar::sizeHint() const
{
    const int s = static_cast<int>(std::ceil(_o.size));
    return {s, s};
}

void ServiceAvatar::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A widget gets a show event again after being hidden, and the flag keeps later ones from
    // connecting and loading a second time.
    if (_joined) {
        return;
    }
    _joined = true;
    ServiceIconIndex& icons = index();
    // An index that has already settled needs no signal, because the first paint can look the logo
    // up directly. Otherwise the connection is made before the load is requested, so a signal sent
    // during that request is not missed.
    if (!icons.isSettled()) {
        // One redraw when the load ends; the connection goes with this avatar.
        connect(&icons, &ServiceIconIndex::settled, this, qOverload<>(&QWidget::update), Qt::SingleShotConnection);
        (void)icons.ensureLoaded();
    }
}

void ServiceAvatar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(QPointF((width() - _o.size) / 2, (height() - _o.size) / 2), QSizeF(_o.size, _o.size));
    // Looked up at each paint and not cached, which is why a plain update() is enough to switch
    // from initials to logo.
    if (const std::optional<QString> path = index().assetFor(_o.candidates)) {
        if (QSvgRenderer* renderer = index().renderer(*path)) {
            renderer->render(&p, box);
            return;
        }
    }
    paintInitialsAvatar(p, box, _o.name, _o.color, this);
}

// --- RecordItemText -----------------------------------------------------------

RecordItemText::RecordItemText(Options options, QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kRecordTextSubtitleGap);
    _title = buildHighlightedText(options.title, options.query, options.titleStyle, 1);
    column->addWidget(_title);
    if (options.subtitle) {
        _subtitle = buildHighlightedText(
            *options.subtitle, options.query, [](const QWidget* w) { return chatListItemSubtitleStyle(w); },
            options.subtitleMaxLines);
        column->addWidget(_subtitle);
    }
    // Mouse events pass through to the row beneath, so a press on the text counts as a press on
    // the row.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// --- RecordListItem -----------------------------------------------------------

RecordListItem::RecordListItem(Options options, QWidget* parent) : RecordGestureTarget(parent), _o(std::move(options))
{
    setGestureActions(_o.onLongPress, _o.onSecondaryTap);
    setAccessibleName(_o.title);
    setFocusPolicy(Qt::StrongFocus);
    _leadingBox = new QWidget(this);
    _leadingBox->setFixedSize(kRecordRowLeadingBox, kRecordRowLeadingBox);
    _leadingBox->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (_o.leading) {
        // A given leading widget wins over the icon. With neither, the box stays empty but keeps
        // its place, so titles line up across rows.
        _leadingView = _o.leading;
    } else if (!_o.icon.isNull()) {
        _leadingView = new IconView(_o.icon, kRecordRowIconSize, _o.iconColor.value_or(QColor()));
    }
    if (_leadingView) {
        _leadingView->setParent(_leadingBox);
        // A view larger than the box is cut down to it, and a smaller one is centred: the default
        // avatar of 36 gets an offset of (40 - 36) / 2 = 2.
        const QSize s = _leadingView->sizeHint().boundedTo(QSize(kRecordRowLeadingBox, kRecordRowLeadingBox));
        _leadingView->setGeometry((kRecordRowLeadingBox - s.width()) / 2, (kRecordRowLeadingBox - s.height()) / 2,
                                  s.width(), s.height());
        _leadingView->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    RecordItemText::Options text;
    text.title = _o.title;
    text.titleStyle = [](const QWidget* w) {
        return TextStyle{16.0, 400, 1.0, std::nullopt, ListItemTextColors::itemText(w)};
    };
    text.subtitle = _o.subtitle;
    text.subtitleMaxLines = _o.subtitleMaxLines;
    text.query = _o.query;
    _text = new RecordItemText(text, this);
    // Unlike the leading view and the text, the trailing widget is not made transparent to the
    // mouse, so a button placed there can take its own clicks.
    if (_o.trailing) {
        _o.trailing->setParent(this);
    }
    // Mouse taps and the Enter key both arrive here, since keyPressEvent() calls click().
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (_o.onTap) {
            _o.onTap();
        }
    });
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The height depends on how the text wraps, so layouts must ask heightForWidth() instead of
    // relying on the hint alone.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void RecordListItem::setSelected(bool selected)
{
    _o.selected = selected;
    update();
}

void RecordListItem::setDropHover(bool hover)
{
    _o.dropHover = hover;
    update();
}

QColor RecordListItem::backgroundColor() const
{
    const AppTheme& theme = AppTheme::of(this);
    return recordRowBackground(theme.isDark(), QColor::fromRgba(theme.colorScheme.primary),
                               QColor::fromRgba(theme.colorScheme.onSurface), _o.selected, _o.dropHover);
}

QSize RecordListItem::trailingSize() const
{
    return _o.trailing ? _o.trailing->sizeHint().expandedTo(_o.trailing->minimumSize()) : QSize();
}

// What is left for the text after the fixed parts. At width 360 that is 360 - 12 - 40 - 12 - 12 =
// 284, and a trailing widget 24 wide reduces it to 284 - 8 - 24 = 252. Clamped at zero for very
// narrow rows.
int RecordListItem::textWidth(int width) const
{
    int rest = width - kRecordRowPadding - kRecordRowLeadingBox - kRecordRowPadding - kRecordRowPadding;
    if (_o.trailing) {
        rest -= kRecordRowTrailingGap + trailingSize().width();
    }
    return std::max(0, rest);
}

// The tallest part decides, without the divider. Text 30 high needs 50 and so gets the minimum of
// 60, while text 50 high makes the row 70.
int RecordListItem::rowHeight(int width) const
{
    const int text = _text->heightForWidth(textWidth(width));
    const int trailing = _o.trailing ? trailingSize().height() : 0;
    return std::max({kRecordRowMinHeight, text + 2 * kRecordRowTextPadding, kRecordRowLeadingBox, trailing});
}

// The divider adds one pixel below the row, so it does not shift the centring of the content.
int RecordListItem::heightForWidth(int width) const
{
    return rowHeight(width) + (_o.showDivider ? 1 : 0);
}

QSize RecordListItem::sizeHint() const
{
    const int w = 360;
    return {w, heightForWidth(w)};
}

QSize RecordListItem::minimumSizeHint() const
{
    return {kRecordRowLeadingBox + 3 * kRecordRowPadding, heightForWidth(kRecordRowLeadingBox + 3 * kRecordRowPadding)};
}

// Positions are worked out left to right and mirrored at the end. In a 360 wide row the leading
// box at x = 12 moves to 360 - 12 - 40 = 308 when the direction is right to left.
void RecordListItem::place()
{
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const int w = width();
    const int h = rowHeight(w);
    auto mirrored = [&](int x, int width) { return rtl ? w - x - width : x; };
    _leadingBox->move(mirrored(kRecordRowPadding, kRecordRowLeadingBox), (h - kRecordRowLeadingBox) / 2);
    const int tw = textWidth(w);
    const int th = _text->heightForWidth(tw);
    const int textX = kRecordRowPadding + kRecordRowLeadingBox + kRecordRowPadding;
    _text->setGeometry(mirrored(textX, tw), (h - th) / 2, tw, th);
    if (_o.trailing) {
        const QSize s = trailingSize();
        const int x = textX + tw + kRecordRowTrailingGap;
        _o.trailing->setGeometry(mirrored(x, s.width()), (h - s.height()) / 2, s.width(), s.height());
    }
}

void RecordListItem::resizeEvent(QResizeEvent* event)
{
    TapTarget::resizeEvent(event);
    place();
}

void RecordListItem::changeEvent(QEvent* event)
{
    TapTarget::changeEvent(event);
    // A change of direction need not change the size, so no resize event can be counted on to move
    // the children.
    if (event->type() == QEvent::LayoutDirectionChange) {
        place();
    }
}

void RecordListItem::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Excludes the divider strip, so neither the background nor the press tint covers it. The
    // state layer goes over the background to stay visible on a selected row.
    const QRect row(0, 0, width(), rowHeight(width()));
    if (const QColor bg = backgroundColor(); bg.alpha() > 0) {
        p.fillRect(row, bg);
    }
    if (const double o = stateLayerOpacity(); o > 0) {
        p.fillRect(row, withAlpha(ListItemTextColors::itemText(this), o));
    }
    if (_o.showDivider) {
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const int left = rtl ? kRecordRowDividerEnd : kRecordRowDividerStart;
        const int right = rtl ? kRecordRowDividerStart : kRecordRowDividerEnd;
        // QRect::bottom() is the last row inside the rectangle, so adding 1 lands on the extra
        // pixel from heightForWidth(). At width 360 the line runs from 64 for 284 pixels, or from
        // 12 when mirrored.
        p.fillRect(QRect(left, row.bottom() + 1, std::max(0, width() - left - right), 1), ListColors::separator(this));
    }
}

RecordGestureTarget::RecordGestureTarget(QWidget* parent) : TapTarget(parent)
{}

// Defined here because the header only forward-declares the timer type, which the unique_ptr
// member needs complete to destroy.
RecordGestureTarget::~RecordGestureTarget() = default;

void RecordGestureTarget::setGestureActions(std::function<void()> onLongPress, std::function<void()> onSecondaryTap)
{
    _onLongPress = std::move(onLongPress);
    _onSecondaryTap = std::move(onSecondaryTap);
}

void RecordGestureTarget::mousePressEvent(QMouseEvent* event)
{
    // Kept from TapTarget so that a right press does not start a tap. Accepting it makes this
    // widget receive the matching release, where the secondary action runs.
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    TapTarget::mousePressEvent(event);
    _longPressed = false;
    // Checked after the base class has handled the press, since that is what puts the button down.
    if (event->button() == Qt::LeftButton && _onLongPress && isDown()) {
        _longPress = KitContext::of(this).timers().startOneShot(std::chrono::milliseconds(kLongPressMs), [this] {
            if (!isDown()) {
                return;
            }
            // A long press is not also a tap.
            _longPressed = true;
            // Released before the action runs, so the button does not look pressed while the
            // action works. The flag set above makes the coming mouse release end here instead of
            // in TapTarget.
            setDown(false);
            _onLongPress();
        });
    }
}

void RecordGestureTarget::mouseReleaseEvent(QMouseEvent* event)
{
    // Dropped on release, so the timer of a short press does not outlive that press.
    _longPress.reset();
    if (event->button() == Qt::RightButton) {
        event->accept();
        // Releasing outside the row cancels the secondary tap, as it does for an ordinary click.
        if (rect().contains(event->position().toPoint()) && _onSecondaryTap) {
            _onSecondaryTap();
        }
        return;
    }
    if (_longPressed) {
        _longPressed = false;
        event->accept();
        return;
    }
    TapTarget::mouseReleaseEvent(event);
}

void RecordGestureTarget::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Menu && _onSecondaryTap) {
        _onSecondaryTap();
        event->accept();
        return;
    }
    // Enter with a modifier such as Ctrl or Shift is left to the base class, as are the remaining
    // keys.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        click();
        event->accept();
        return;
    }
    TapTarget::keyPressEvent(event);
}

// --- RecordCardLayout -----------------------------------------------------------

RecordCardLayout::RecordCardLayout(Options options, QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    CardHeaderBar::Options header;
    header.title = options.title;
    header.showClose = true;
    header.action = options.headerAction;
    _header = new CardHeaderBar(header);
    column->addWidget(_header);
    column->addSpacing(kCardGapHeader);
    // The icon and the gap after it are added together, so a card without an icon has no stray
    // space above its body.
    if (!options.icon.isNull()) {
        auto* icon = new IconView(options.icon, kCardIconSize, options.iconColor);
        column->addWidget(icon, 0, Qt::AlignHCenter);
        column->addSpacing(kCardGapIcon);
    }
    if (options.body) {
        column->addWidget(options.body);
    }
    auto* actions = new QWidget;
    actions->setObjectName(QStringLiteral("recordCardActions"));
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(kCardActionsPadding, kCardActionsPadding, kCardActionsPadding, kCardActionsPadding);
    row->setSpacing(kCardActionsGap);
    // Equal stretches before and after the chips keep them centred; with no actions the padded
    // strip is still there.
    row->addStretch(1);
    for (QWidget* action : options.actions) {
        row->addWidget(action);
    }
    row->addStretch(1);
    column->addWidget(actions);
}

} // namespace mosswick
