/*
 * Draws the rows of a pop-up menu and the card that holds them. A row makes its parts child
 * widgets, adds up their size hints for its own and places them by hand, as it has no layout; a
 * tap runs the row's callback. The card paints its shadows and surface itself and puts the content
 * in a scroll area inside a rounded clip. Its size hint, height and resize all apply the same
 * width cap, so they have to change together.
 */
#include "mosswick/src/desktop_popup_menu.h"

#include "mosswick/src/card_surfaces.h"
#include "mosswick/src/empty_states.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace mosswick {

// --- MenuRow ------------------------------------------------------------------

MenuRow::MenuRow(Options options, Geometry geometry, QWidget* parent)
    : TapTarget(parent), _o(std::move(options)), _g(geometry), _label(new TextView(_o.label, this))
{
    setAccessibleName(_o.label);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    _label->setMaxLines(1);
    _label->setStyleProvider([this](const QWidget*) {
        TextStyle style = AppTheme::of(this).textTheme.titleMedium.withColor(labelColor());
        return _g.labelWeight ? style.withWeight(*_g.labelWeight) : style;
    });
    if (_o.leading) {
        _o.leading->setParent(this);
    }
    if (_o.hotkey) {
        _hotkey = new HotkeyPill(*_o.hotkey, this);
    }
    // The row takes every press: its parts only show.
    for (QWidget* part : {_o.leading, static_cast<QWidget*>(_label), static_cast<QWidget*>(_hotkey)}) {
        if (part) {
            part->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
    }
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (_o.onTap) {
            _o.onTap();
        }
    });
}

QColor MenuRow::labelColor() const
{
    return _o.color.value_or(QColor::fromRgba(AppTheme::of(this).colorScheme.onSurface));
}

// Adds up the same paddings, gaps and slots that placeParts() uses, so a row at its hint gives the
// label its full width. With a 24 by 24 leading part, a label 100 by 20 and a pill 30 by 18, a
// DesktopPopupMenuItem comes to 16 + 24 + 14 + 100 + 12 + 30 + 16 = 212 wide and 10 + 24 + 10 = 44
// high.
QSize MenuRow::sizeHint() const
{
    const QSize leading = _o.leading ? _o.leading->sizeHint() : QSize();
    const QSize label = _label->sizeHint();
    const QSize pill = _hotkey ? _hotkey->sizeHint() : QSize();
    int w = _g.padding.left() + label.width() + _g.padding.right();
    if (_o.leading) {
        w += std::max(_g.minLeadingWidth, leading.width()) + _g.leadingGap;
    }
    if (_hotkey) {
        w += _g.hotkeyGap + pill.width();
    }
    // A missing part has the size QSize(), which is -1 by -1; the 0 keeps the content height from
    // going negative.
    const int content = std::max({leading.height(), label.height(), pill.height(), 0});
    return {w, std::max(_g.minHeight, _g.padding.top() + content + _g.padding.bottom())};
}

// Works in left-to-right coordinates, taking the leading part from the start and the pill from the
// end; the label gets what is left between them.
void MenuRow::placeParts()
{
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const QRect inner = rect().marginsRemoved(_g.padding);
    auto place = [&](QWidget* part, int x, int w) {
        const int h = std::min(inner.height(), part->sizeHint().height());
        // Mirrors the part for right-to-left: in a row 212 wide, a part 24 wide at x 16 goes to
        // 212 - 16 - 24 = 172.
        part->setGeometry(rtl ? width() - x - w : x, inner.top() + (inner.height() - h) / 2, w, h);
    };
    int x = inner.left();
    int end = inner.right() + 1;
    if (_o.leading) {
        const int w = _o.leading->sizeHint().width();
        place(_o.leading, x, w);
        // A narrow leading part still takes up the minimum slot, so labels line up across rows
        // whose parts fit in it.
        x += std::max(_g.minLeadingWidth, w) + _g.leadingGap;
    }
    if (_hotkey) {
        const int w = _hotkey->sizeHint().width();
        end -= w;
        place(_hotkey, end, w);
        end -= _g.hotkeyGap;
    }
    place(_label, x, std::max(0, end - x));
}

void MenuRow::resizeEvent(QResizeEvent* event)
{
    TapTarget::resizeEvent(event);
    placeParts();
}

bool MenuRow::event(QEvent* event)
{
    // Without a layout, nothing else moves the parts when the direction turns or a part's size
    // hint changes.
    if (event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::LayoutRequest) {
        placeParts();
    }
    return TapTarget::event(event);
}

void MenuRow::paintEvent(QPaintEvent*)
{
    if (const double o = stateLayerOpacity(); o > 0) {
        QPainter p(this);
        p.fillRect(rect(), withAlpha(AppTheme::of(this).colorScheme.onSurface, o));
    }
}

DesktopPopupMenuItem::DesktopPopupMenuItem(Options options, QWidget* parent)
    : MenuRow(std::move(options),
              Geometry{kPopupMenuItemPadding, kPopupMenuItemLeadingGap, 0, kPopupMenuItemHotkeyGap, 0,
                       kPopupMenuItemLabelWeight},
              parent)
{}

// --- DesktopPopupMenuCard ---------------------------------------------------------

DesktopPopupMenuCard::DesktopPopupMenuCard(QWidget* child, double maxWidth, QWidget* parent)
    : QWidget(parent), _child(child), _clip(new RoundedClip(this)), _scroll(new QScrollArea(_clip)), _maxWidth(maxWidth)
{
    // Marked before the child moves in, so that the child already sees the pop-up around it.
    DesktopPopupMenuScope::mark(this);
    setContentsMargins(kPopupMenuShadowRoom, kPopupMenuShadowRoom, kPopupMenuShadowRoom, kPopupMenuShadowRoom);
    _clip->setRadii(kPopupMenuCardRadius, kPopupMenuCardRadius, kPopupMenuCardRadius, kPopupMenuCardRadius);
    _scroll->setFrameShape(QFrame::NoFrame);
    // The child takes the viewport's width; with the sideways bar off, a menu row that gets too
    // little room cuts its label.
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->viewport()->setAutoFillBackground(false);
    _scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    if (child) {
        _scroll->setWidget(child);
        // After setWidget, which turns it on: the card's surface shows through.
        child->setAutoFillBackground(false);
    }
}

QRectF DesktopPopupMenuCard::surfaceRect() const
{
    return QRectF(contentsRect());
}

QSize DesktopPopupMenuCard::sizeHint() const
{
    const QMargins m = contentsMargins();
    // A child 520 wide under a cap of 400 gives 400, and 400 + 2 * 36 = 472 with the margins.
    // Without a child only the margins remain.
    const int inner = _child ? std::min(_child->sizeHint().width(), static_cast<int>(_maxWidth)) : 0;
    return {inner + m.left() + m.right(), heightForWidth(inner + m.left() + m.right())};
}

int DesktopPopupMenuCard::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    // The given width includes the shadow margins; below 72 the clamp keeps the child's width at 0
    // instead of negative.
    const int inner = std::clamp(width - m.left() - m.right(), 0, static_cast<int>(_maxWidth));
    int h = 0;
    if (_child) {
        h = _child->hasHeightForWidth() ? _child->heightForWidth(inner) : _child->sizeHint().height();
    }
    return h + m.top() + m.bottom();
}

void DesktopPopupMenuCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF surface = surfaceRect();
    const CornerRadii radii = CornerRadii::all(kPopupMenuCardRadius);
    paintRoundedShadow(p, surface, radii, QColor::fromRgba(kPopupMenuNearShadow),
                       blurRadiusToSigma(kPopupMenuNearShadowBlur));
    paintRoundedShadow(p, surface, radii, QColor::fromRgba(kPopupMenuFarShadow),
                       blurRadiusToSigma(kPopupMenuFarShadowBlur), QPointF(0, kPopupMenuFarShadowOffset));
    // The item colour follows the theme, whose switch animates over 200 ms.
    p.fillPath(roundedPath(surface, radii), ListColors::item(this));
}

void DesktopPopupMenuCard::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    QRect inner = contentsRect();
    inner.setWidth(std::min(inner.width(), static_cast<int>(_maxWidth)));
    _clip->setGeometry(inner);
    // Set after the clip, whose new rect it fills.
    _scroll->setGeometry(_clip->rect());
}

} // namespace mosswick
