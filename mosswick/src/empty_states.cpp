/*
 * Builds and paints the small supporting widgets of a screen: the placeholder of an empty list, a
 * hint card, a header bar, a count badge and a key label. They take their content in the
 * constructor and look up theme colours through the widget itself, mostly while painting or in a
 * style provider, so they depend on where the widget sits. The badge has two layers: one widget
 * measures and paints the capsule, the other keeps it at a corner of its host by watching the
 * host's resizes. Where a widget paints its own text, measuring and painting use the same style
 * and must change together.
 */
#include "mosswick/src/empty_states.h"

#include "base/errors.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/navigator.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/surface_painting.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace mosswick {

namespace {

using namespace Qt::Literals::StringLiterals;

// The style is handed over as a function of the widget, not as a finished value, because the theme
// is found through the widget. The view has no parent yet; the layout it is added to gives it one.
TextView* centredText(const QString& text, std::function<TextStyle(const QWidget*)> style)
{
    auto* t = new TextView(text);
    t->setStyleProvider(std::move(style));
    t->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    return t;
}

TextStyle onSurfaceStyle(const QWidget* w, TextStyle style)
{
    return style.withColor(QColor::fromRgba(AppTheme::of(w).colorScheme.onSurface));
}

} // namespace

// --- EmptyListState --------------------------------------------------------

EmptyListState::EmptyListState(Options o, QWidget* parent) : QWidget(parent)
{
    // Checked before any child is created, since the label is dereferenced below without another
    // test. A label without an action is accepted and simply yields no button.
    if (o.onAction && !o.actionLabel) {
        throw base::InvalidArgumentError(u"an empty-state action needs a label"_s);
    }
    auto* block = new QWidget;
    // The limit applies to the content, so the padding of both sides is added on top.
    block->setMaximumWidth(kEmptyStateMaxWidth + 2 * kEmptyStatePadding);
    _column = new QVBoxLayout(block);
    _column->setContentsMargins(kEmptyStatePadding, kEmptyStatePadding, kEmptyStatePadding, kEmptyStatePadding);
    _column->setSpacing(0);
    // Unlike the texts, the icon gets a fixed colour here; changeEvent has to renew it.
    _icon = new IconView(o.icon, kEmptyStateIconSize, ListColors::secondary(this));
    _column->addWidget(_icon, 0, Qt::AlignHCenter);
    _column->addSpacing(kEmptyStateGapIcon);
    _column->addWidget(centredText(o.title, [](const QWidget* w) {
        return onSurfaceStyle(w, AppTheme::of(w).textTheme.titleMedium);
    }));
    _column->addSpacing(kEmptyStateGapTitle);
    _column->addWidget(centredText(o.message, [](const QWidget* w) {
        return AppTheme::of(w).textTheme.bodyMedium.withColor(ListColors::secondary(w));
    }));
    // The layout makes the extra widget a child of the block, so it is destroyed together with
    // this widget.
    if (o.extra) {
        _column->addSpacing(kEmptyStateGapExtra);
        _column->addWidget(o.extra);
    }
    // This gap stands once before the first button, whether that is the primary or a secondary
    // one.
    if (o.onAction || !o.secondaryActions.empty()) {
        _column->addSpacing(kEmptyStateGapActions);
    }
    if (o.onAction) {
        _primary = new PrimaryButton(*o.actionLabel, o.onAction);
        _primary->setPadding({});
        if (!o.actionIcon.isNull()) {
            _primary->setIcon(o.actionIcon);
        }
        _column->addWidget(_primary);
    }
    for (const EmptyListAction& action : o.secondaryActions) {
        // Only a button that follows another gets this gap. A primary with two secondary actions
        // has two such gaps, two secondary actions alone have one.
        if (_primary || !_secondary.empty()) {
            _column->addSpacing(kEmptyStateGapSecondary);
        }
        auto* button = new SecondaryButton(action.label, action.onTap);
        button->setPadding({});
        if (!action.icon.isNull()) {
            button->setIcon(action.icon);
        }
        _secondary.push_back(button);
        _column->addWidget(button);
    }

    // Centred in the space it has, scrolling when that is too low.
    auto* centring = new QWidget;
    auto* rows = new QVBoxLayout(centring);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->addStretch(1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // The factor of 100 against 1 on each side gives the block nearly all the width until it
    // reaches its maximum; after that the side stretches share the rest and centre it.
    row->addWidget(block, 100);
    row->addStretch(1);
    rows->addLayout(row);
    rows->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // The content widget must grow with the viewport, or the stretches above and below the block
    // would have no spare height to centre it with.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    centring->setAutoFillBackground(false);
    scroll->setWidget(centring);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
}

// Reads the spacers back from the column, top to bottom; items that hold widgets have no spacer
// and are skipped. With one primary and one secondary button and no extra widget the list is icon,
// title, actions and secondary gap.
QList<int> EmptyListState::gaps() const
{
    QList<int> out;
    for (int i = 0; i < _column->count(); ++i) {
        if (QLayoutItem* item = _column->itemAt(i); item->spacerItem()) {
            out.push_back(item->spacerItem()->sizeHint().height());
        }
    }
    return out;
}

// The secondary colour is looked up through this widget, so a new parent can change it just as a
// new palette can.
void EmptyListState::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) {
        _icon->setColor(ListColors::secondary(this));
    }
    QWidget::changeEvent(event);
}

// --- WarningHintCard -------------------------------------------------------

WarningHintCard::WarningHintCard(Options options, QWidget* parent) : QWidget(parent), _o(std::move(options))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kHintCardPadding, kHintCardPadding, kHintCardPadding, kHintCardPadding);
    column->setSpacing(0);
    if (_o.title) {
        _title = new TextView(*_o.title);
        _title->setStyleProvider(
            [](const QWidget* w) { return onSurfaceStyle(w, AppTheme::of(w).textTheme.bodyMedium.withWeight(600)); });
        column->addWidget(_title);
        column->addSpacing(kHintCardTitleGap);
    }
    auto* text = new TextView(_o.text);
    text->setStyleProvider([](const QWidget* w) { return onSurfaceStyle(w, AppTheme::of(w).textTheme.bodyMedium); });
    column->addWidget(text);
    if (_o.child) {
        column->addWidget(_o.child);
    }
    // The text may wrap, so the surrounding layout has to ask for a height that fits the width it
    // gives.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Without a callback the card stays plain: no button role, no keyboard focus and no hand
    // cursor. The event handlers below test the same callback.
    if (_o.onTap) {
        setButtonSemantics(this, true);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(_o.title.value_or(_o.text));
    }
}

QColor WarningHintCard::cardColor() const
{
    const QRgb surface = AppTheme::of(this).colorScheme.surface;
    // The constant's own alpha byte is masked out and replaced. An alpha of 0.2 would give 51,
    // which the next step turns back into 51 / 255 = 0.2.
    const QRgb amber = (kHintCardAmber & 0x00FFFFFF) | (static_cast<QRgb>(std::lround(kHintCardAmberAlpha * 255)) << 24);
    // Alpha blend of the translucent amber over the opaque surface.
    const double a = qAlpha(amber) / 255.0;
    // Works on one channel at a time. With a = 0.2, a top of 200 over a bottom of 100 gives 40 +
    // 80 = 120. The result is an opaque colour.
    auto mix = [a](int top, int bottom) { return static_cast<int>(std::lround(top * a + bottom * (1 - a))); };
    return QColor(mix(qRed(amber), qRed(surface)), mix(qGreen(amber), qGreen(surface)),
                  mix(qBlue(amber), qBlue(surface)));
}

int WarningHintCard::heightForWidth(int width) const
{
    return layout()->totalHeightForWidth(width);
}

void WarningHintCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = roundedPath(QRectF(rect()), CornerRadii::all(kHintCardRadius));
    p.fillPath(shape, cardColor());
    if (_o.onTap) {
        // Just one overlay is painted, the strongest state first: pressed, then focused, then
        // hovered. The overlays do not add up.
        const double overlay = _pressed ? kPressOverlay : (hasFocus() ? kFocusOverlay : (_hovered ? kHoverOverlay : 0));
        if (overlay > 0) {
            p.fillPath(shape, withAlpha(AppTheme::of(this).colorScheme.onSurface, overlay));
        }
    }
}

void WarningHintCard::mousePressEvent(QMouseEvent* event)
{
    // Accepting the press makes this widget receive the matching release. Other buttons, and
    // presses on a card without a callback, go to the base class.
    if (_o.onTap && event->button() == Qt::LeftButton) {
        _pressed = true;
        update();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void WarningHintCard::mouseReleaseEvent(QMouseEvent* event)
{
    if (_pressed && event->button() == Qt::LeftButton) {
        // The pressed state ends before the callback runs, so a callback that opens a modal dialog
        // does not leave the card painted as pressed. Releasing outside the card clears the state
        // without calling back.
        _pressed = false;
        update();
        if (rect().contains(event->position().toPoint())) {
            _o.onTap();
        }
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void WarningHintCard::keyPressEvent(QKeyEvent* event)
{
    if (_o.onTap && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        _o.onTap();
        return;
    }
    QWidget::keyPressEvent(event);
}

void WarningHintCard::enterEvent(QEnterEvent* event)
{
    _hovered = true;
    update();
    QWidget::enterEvent(event);
}

void WarningHintCard::leaveEvent(QEvent* event)
{
    _hovered = false;
    update();
    QWidget::leaveEvent(event);
}

// --- CardHeaderBar ---------------------------------------------------------

RoundIconButton* CardHeaderBar::roundButton(Icon icon, std::function<void()> onPressed, const QString& tooltip)
{
    // The button is returned without a parent, so the caller has to give it one.
    return new RoundIconButton(std::move(icon), tooltip, std::move(onPressed));
}

CardHeaderBar::CardHeaderBar(Options options, QWidget* parent)
    : QWidget(parent), _o(std::move(options)), _titleRow(new QWidget(this))
{
    if (_o.showClose) {
        _close = roundButton(icons::close(), [this] {
            // The navigator is looked up at the click, not at construction, when the bar may not
            // be placed under one yet. Without a navigator the click does nothing.
            if (Navigator* nav = Navigator::of(this)) {
                nav->maybePop();
            }
        }, KitContext::of(this).toolkitTexts().close);
        _close->setParent(this);
    }
    if (_o.action) {
        // The action becomes a child of the bar but joins no layout; like the close button it is
        // positioned by hand in resizeEvent.
        _o.action->setParent(this);
    }
    auto* row = new QHBoxLayout(_titleRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    if (_o.avatar) {
        row->addWidget(_o.avatar, 0, Qt::AlignVCenter);
    }
    _title = new TextView(_o.title);
    _title->setStyleProvider([](const QWidget* w) { return AppFonts::nameStyle(w); });
    _title->setMaxLines(1);
    _title->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    row->addWidget(_title, 1);
    setFixedHeight(kCardHeaderHeight);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize CardHeaderBar::sizeHint() const
{
    // Each end that is present takes a square as wide as the bar is high, the same widths that
    // resizeEvent reserves.
    const int ends = (_close ? kCardHeaderHeight : 0) + (_o.action ? kCardHeaderHeight : 0);
    return {ends + 2 * kCardHeaderTitlePadding + _titleRow->sizeHint().width(), kCardHeaderHeight};
}

QSize CardHeaderBar::minimumSizeHint() const
{
    // A minimum width of zero lets the bar become narrower than its title, which then gets only
    // the space that is left.
    return {0, kCardHeaderHeight};
}

void CardHeaderBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const int w = width();
    const int start = _close ? kCardHeaderHeight : 0;
    const int end = _o.action ? kCardHeaderHeight : 0;
    // Offsets count from the reading start and are mirrored for right-to-left. In a bar 400 wide,
    // a box of 50 at offset 0 starts at x = 0, or at 350 when mirrored.
    auto slot = [&](int fromStart, int size) {
        return QRect(rtl ? w - fromStart - size : fromStart, 0, size, kCardHeaderHeight);
    };
    if (_close) {
        const QRect box = slot(0, kCardHeaderHeight);
        // QRect::center rounds down for even sizes, and the added pixel makes up for it. In a box
        // of 50 the centre is 24, so a button of 40 starts at 24 - 20 + 1 = 5 and leaves 5 on both
        // sides.
        _close->move(box.center() - QPoint(_close->width() / 2, _close->height() / 2) + QPoint(1, 1));
    }
    if (_o.action) {
        const QRect box = slot(w - end, end);
        // An action larger than its square is cut down to it, so it cannot reach into the title.
        const QSize s = _o.action->sizeHint().boundedTo(box.size());
        _o.action->setGeometry(QRect(box.center() - QPoint(s.width() / 2, s.height() / 2) + QPoint(1, 1), s));
    }
    // The title row is only as wide as it needs, centred in the space between the ends.
    const QRect middle = slot(start + kCardHeaderTitlePadding, std::max(0, w - start - end - 2 * kCardHeaderTitlePadding));
    const int rowWidth = std::min(middle.width(), _titleRow->sizeHint().width());
    // The centre is that of the free space, not of the bar. With a width of 400, only a close
    // square of 50 and a padding of 10, the space starts at 60 and is 330 wide, so a row of 100
    // starts at 60 + 115 = 175.
    _titleRow->setGeometry(middle.x() + (middle.width() - rowWidth) / 2, 0, rowWidth, kCardHeaderHeight);
}

// --- BadgeCapsule ----------------------------------------------------------

QString badgeLabel(int count)
{
    // An empty label stands for no badge; the capsule has no size for such counts and BadgeWidget
    // hides itself.
    if (count < 1) {
        return {};
    }
    // A count equal to the limit is still shown exactly; the plus starts one above it.
    return count > kBadgeMaxShown ? QString::number(kBadgeMaxShown) + u'+' : QString::number(count);
}

int BadgeCapsule::borderRoom()
{
    // Rounded up to whole pixels, so a border of fractional width still fits inside the widget.
    return static_cast<int>(std::ceil(kBadgeBorderWidth));
}

BadgeCapsule::BadgeCapsule(Options options, QWidget* parent) : QWidget(parent), _o(std::move(options))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // "99+" reads the same in every language.
    setLayoutDirection(Qt::LeftToRight);
    applySize();
}

void BadgeCapsule::setCount(int count)
{
    _o.count = count;
    // The size comes first because the label may need another width. The explicit repaint is
    // needed too: going from 3 to 4 can leave the size unchanged, and then no resize triggers one.
    applySize();
    update();
}

QString BadgeCapsule::label() const
{
    return badgeLabel(_o.count);
}

QSizeF BadgeCapsule::boxSize() const
{
    if (_o.count < 1) {
        return {};
    }
    const TextStyle style{_o.fontSize, 600, 1.0, std::nullopt, QColor(Qt::white)};
    const double text = QFontMetricsF(style.font(textScaleOf(this))).horizontalAdvance(label());
    // Short labels keep the minimum width and longer ones widen the box. With a minimum of 18 and
    // a padding of 5, a text of 6 gives 18 and a text of 20 gives 30.
    return {std::max(_o.minWidth, text + 2 * kBadgePaddingH), _o.height};
}

QSize BadgeCapsule::sizeHint() const
{
    const QSizeF box = boxSize();
    if (box.isEmpty()) {
        return {0, 0};
    }
    // Room for the border is added on both sides, and paintEvent shifts the box by the same
    // amount.
    return {static_cast<int>(std::ceil(box.width())) + 2 * borderRoom(),
            static_cast<int>(std::ceil(box.height())) + 2 * borderRoom()};
}

void BadgeCapsule::applySize()
{
    setFixedSize(sizeHint());
    setAccessibleName(label());
}

void BadgeCapsule::paintEvent(QPaintEvent*)
{
    const QSizeF box = boxSize();
    if (box.isEmpty()) {
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(QPointF(borderRoom(), borderRoom()), box);
    const double radius = _o.height / 2;
    // The border lies outside the box: a larger shape in the border colour under the fill.
    const double b = kBadgeBorderWidth;
    // The outer radius grows by the border width, which keeps the ring equally thick around the
    // rounded ends.
    p.fillPath(roundedPath(r.adjusted(-b, -b, b, b), CornerRadii::all(radius + b)), _o.borderColor);
    // Without a colour of its own the capsule takes the primary colour found at each paint.
    p.fillPath(roundedPath(r, CornerRadii::all(radius)), _o.color.value_or(AppColors::primaryOf(this)));
    const TextStyle style{_o.fontSize, 600, 1.0, std::nullopt, QColor(Qt::white)};
    p.setFont(style.font(textScaleOf(this)));
    p.setPen(Qt::white);
    p.drawText(r, Qt::AlignCenter, label());
}

// --- BadgeWidget -----------------------------------------------------------

BadgeWidget::BadgeWidget(int count, QColor borderColor, QWidget* host)
    : QWidget(host), _host(host), _capsule(nullptr)
{
    BadgeCapsule::Options o;
    o.count = count;
    o.borderColor = borderColor;
    _capsule = new BadgeCapsule(o, this);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // A child is not told when its parent is resized, so the filter watches the host. The host
    // must not be null here, although place() tests for it.
    host->installEventFilter(this);
    place();
}

void BadgeWidget::setCount(int count)
{
    _capsule->setCount(count);
    // The badge is anchored at its right edge, so a change of width also means a new position.
    place();
}

void BadgeWidget::place()
{
    const QSize s = _capsule->sizeHint();
    if (s.isEmpty() || !_host) {
        setFixedSize(0, 0);
        hide();
        return;
    }
    setFixedSize(s);
    _capsule->move(0, 0);
    // The box edge, not the border's room, stands 0 from the top and 4 from the right.
    const int room = BadgeCapsule::borderRoom();
    // With a host 40 wide, a right distance of 4, a badge of 22 and a room of 2, x is 40 - 4 - 22
    // + 2 = 16. The box inside then ends at 16 + 22 - 2 = 36, which is 4 from the edge.
    move(_host->width() - kBadgeRight - s.width() + room, -room);
    show();
    // Siblings added to the host later would otherwise cover the badge.
    raise();
}

bool BadgeWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _host && event->type() == QEvent::Resize) {
        // The host already has its new size when this event arrives. The event is passed on
        // afterwards, so the host still handles it itself.
        place();
    }
    return QWidget::eventFilter(watched, event);
}

// --- HotkeyPill ------------------------------------------------------------

HotkeyPill::HotkeyPill(QString label, QWidget* parent) : QWidget(parent), _label(std::move(label))
{
    // Fixed to left-to-right so that a label such as "Ctrl+K" keeps its order in a right-to-left
    // interface.
    setLayoutDirection(Qt::LeftToRight);
    setAccessibleName(_label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Shared by sizeHint and paintEvent, so the text is drawn in the font it was measured with.
TextStyle HotkeyPill::textStyle() const
{
    return AppTheme::of(this).textTheme.bodySmall.withWeight(600).withColor(
        QColor::fromRgba(AppTheme::of(this).colorScheme.onSurface));
}

QSize HotkeyPill::sizeHint() const
{
    const TextStyle s = textStyle();
    const double scale = textScaleOf(this);
    const double w = QFontMetricsF(s.font(scale)).horizontalAdvance(_label);
    // Both measures are rounded up before the padding is added, so a fractional text width does
    // not lose its last pixel.
    return {static_cast<int>(std::ceil(w)) + 2 * kHotkeyPaddingH,
            static_cast<int>(std::ceil(s.lineHeight(scale))) + 2 * kHotkeyPaddingV};
}

void HotkeyPill::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const TextStyle s = textStyle();
    p.fillPath(roundedPath(QRectF(rect()), CornerRadii::all(kHotkeyRadius)),
               withAlpha(AppTheme::of(this).colorScheme.onSurface, kHotkeyFillAlpha));
    p.setFont(s.font(textScaleOf(this)));
    p.setPen(s.resolvedColor());
    // Taking the padding off again leaves the area that sizeHint reserved for the text.
    p.drawText(QRectF(rect()).adjusted(kHotkeyPaddingH, kHotkeyPaddingV, -kHotkeyPaddingH, -kHotkeyPaddingV),
               Qt::AlignCenter, _label);
}

} // namespace mosswick
