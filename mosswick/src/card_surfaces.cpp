/*
 * Places content on rounded cards and keeps it clear of the on-screen keyboard. One wrapper simply
 * turns the keyboard inset into a bottom margin, while AuthCard computes its own card rectangle,
 * applies it to an inner RoundedClip and paints shadow and fill behind that clip. Setters, resizes
 * and layout requests on AuthCard all funnel into relayout(), so geometry and child margin are
 * derived in one place. The clip masks its children to the corner shape and carries a property
 * that descendants can look up through their parent chain.
 */
#include "mosswick/src/card_surfaces.h"

#include "mosswick/src/kit_context.h"
#include "mosswick/src/surface_painting.h"
#include "mosswick/src/theme.h"

#include <QEvent>
#include <QPainter>
#include <QRegion>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace mosswick {

QColor appBottomSheetColor(const QWidget* context)
{
    // Every generated scheme carries surfaceContainerLow; surface stands in for a scheme without it.
    const ColorScheme& scheme = AppTheme::of(context).colorScheme;
    // A packed value of 0 counts as absent here; fromRgba keeps the alpha channel of whichever
    // value is used.
    return QColor::fromRgba(scheme.surfaceContainerLow ? scheme.surfaceContainerLow : scheme.surface);
}

CardAboveKeyboard::CardAboveKeyboard(QWidget* child, QWidget* parent) : QWidget(parent), _child(child)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    connect(&KitContext::of(this), &KitContext::viewMetricsChanged, this, [this] { relayout(); });
    // The signal only reports later changes, so the current inset is applied once here.
    relayout();
}

void CardAboveKeyboard::relayout()
{
    const KitContext* kit = KitContext::find(this);
    const int inset = kit ? static_cast<int>(std::lround(kit->keyboardInset())) : 0;
    layout()->setContentsMargins(0, 0, 0, inset);
}

void AuthEmbeddedScope::mark(QWidget* widget)
{
    widget->setProperty("mosswickAuthEmbedded", true);
}

// The walk starts at the context itself and, since parentWidget() crosses window boundaries, also
// reaches a dialog's owner. An unset property reads as false.
bool AuthEmbeddedScope::of(const QWidget* context)
{
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        if (w->property("mosswickAuthEmbedded").toBool()) {
            return true;
        }
    }
    return false;
}

// Height of the card's lower part hidden by the keyboard, for a card centred between the paddings
// as cardRect() does it; the two must stay in step. With window 800, paddings 40 and 20, keyboard
// 300 and card 500, the card ends at 40 + (740 + 500) / 2 = 660 and the keyboard starts at 500, so
// 160 is covered. The card height must not be negative, because it is the upper clamp bound.
double authCardKeyboardCover(double windowHeight, double topPadding, double bottomPadding, double keyboardInset,
                             double cardHeight)
{
    const double avail = windowHeight - topPadding - bottomPadding;
    const double cover = topPadding + (avail + cardHeight) / 2 - (windowHeight - keyboardInset);
    return std::clamp(cover, 0.0, cardHeight);
}

AuthCard::AuthCard(QWidget* child, QWidget* parent) : QWidget(parent), _child(child), _clip(new RoundedClip(this))
{
    auto* layout = new QVBoxLayout(_clip);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    auto* clip = static_cast<RoundedClip*>(_clip);
    clip->setRadii(kCardRadius, kCardRadius, kCardRadius, kCardRadius);
    AuthEmbeddedScope::mark(_clip);
    relayout();
}

void AuthCard::setFixedCardSize(std::optional<QSizeF> size)
{
    _size = size;
    relayout();
}

void AuthCard::setMaximumCardSize(QSizeF size)
{
    _max = size;
    relayout();
}

QRectF AuthCard::cardRect() const
{
    const KitContext* kit = KitContext::find(this);
    const QMarginsF pad = kit ? kit->viewPadding() : QMarginsF();
    const double keyboard = kit ? kit->keyboardInset() : 0;
    // Safe area that keeps the bottom padding; without a fixed size the card also rises above the keyboard.
    QRectF area = QRectF(rect()).marginsRemoved(QMarginsF(pad.left(), pad.top(), pad.right(), pad.bottom()));
    if (!_size) {
        area.setBottom(area.bottom() - keyboard);
    }
    QSizeF s;
    if (_size) {
        s = *_size;
    } else {
        const double w = std::min(_max.width(), area.width());
        const QWidget* c = _child;
        const double hint = c ? (c->hasHeightForWidth() ? c->heightForWidth(static_cast<int>(w))
                                                        : c->sizeHint().height())
                              : 0;
        // The smallest limit wins: a hint of 700 with a maximum of 600 and 500 available gives
        // 500. The floor of 1 covers a missing child or an empty or invalid hint.
        s = QSizeF(w, std::min({_max.height(), area.height(), std::max(hint, 1.0)}));
    }
    return QRectF(area.center() - QPointF(s.width() / 2, s.height() / 2), s);
}

double AuthCard::childBottomInset() const
{
    // Without a fixed size cardRect() has already lifted the card, so an inset here would count
    // the keyboard twice.
    if (!_size) {
        return 0;
    }
    const KitContext* kit = KitContext::find(this);
    const QMarginsF pad = kit ? kit->viewPadding() : QMarginsF();
    return authCardKeyboardCover(height(), pad.top(), pad.bottom(), kit ? kit->keyboardInset() : 0, _size->height());
}

void AuthCard::relayout()
{
    const QRectF card = cardRect();
    // toAlignedRect() rounds outwards, so the clip never ends up smaller than the computed card.
    _clip->setGeometry(card.toAlignedRect());
    if (_size) {
        // The child keeps clear of the part of the card that the keyboard covers.
        _clip->layout()->setContentsMargins(0, 0, 0, static_cast<int>(std::lround(childBottomInset())));
    }
    update();
}

void AuthCard::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

bool AuthCard::event(QEvent* event)
{
    // The card has no layout of its own, so it must recompute its geometry itself when the
    // content's size hint changes.
    if (event->type() == QEvent::LayoutRequest) {
        relayout();
    }
    return QWidget::event(event);
}

void AuthCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Shadow and fill are drawn here rather than in the clip, whose mask would cut off everything
    // outside the rounded shape. Using the clip's geometry keeps them aligned with it.
    const QRectF card = QRectF(_clip->geometry());
    const CornerRadii radii = CornerRadii::all(kCardRadius);
    paintElevationShadow(p, card, radii, kCardElevation, QColor::fromRgba(kCardShadowColor));
    p.fillPath(roundedPath(card, radii), appBottomSheetColor(this));
}

RoundedClip::RoundedClip(QWidget* parent) : QWidget(parent) {}

void RoundedClip::setRadii(double topLeft, double topRight, double bottomRight, double bottomLeft)
{
    _r[0] = topLeft;
    _r[1] = topRight;
    _r[2] = bottomRight;
    _r[3] = bottomLeft;
    updateMask();
}

void RoundedClip::setFill(QColor color)
{
    _fill = color;
    update();
}

void RoundedClip::paintEvent(QPaintEvent*)
{
    // Until a valid fill is set nothing is painted, and the parent's surface shows through.
    if (!_fill.isValid()) {
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(roundedPath(QRectF(rect()), CornerRadii{_r[0], _r[1], _r[2], _r[3]}), _fill);
}

void RoundedClip::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The mask is built from rect(), so each new size needs a new one.
    updateMask();
}

void RoundedClip::updateMask()
{
    if (_r[0] == 0 && _r[1] == 0 && _r[2] == 0 && _r[3] == 0) {
        clearMask();
        return;
    }
    // Children are cut to the rounded shape; the surface itself is painted anti-aliased by the owner.
    const QPainterPath path = roundedPath(QRectF(rect()), CornerRadii{_r[0], _r[1], _r[2], _r[3]});
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

} // namespace mosswick
