/*
 * Works out where a card opens from the last press in the window and computes the card's position.
 * resolve() tries an on-screen anchored card under the point, then a button there, then falls back
 * to the bare point. AnchoredSheetCard::attach() stores an anchor in dynamic properties of the
 * card and lists the card in the window's KitContext; anchorAt() reads both back. The functions at
 * the end are pure geometry over sizes, insets and rectangles.
 */
#include "mosswick/src/sheet_anchor.h"

#include "mosswick/src/kit_context.h"
#include "mosswick/src/surface_painting.h"

#include <algorithm>

namespace mosswick {

namespace {

// attach() writes these properties and anchorAt() reads them. A name that differs between the two
// would read as 0 and an empty point, giving an anchor centred at (0, 0).
const char* const kAnchorKind = "mosswickAnchorKind";
const char* const kAnchorPoint = "mosswickAnchorPoint";
const char* const kAnchorRect = "mosswickAnchorRect";

// A clamp that never throws on an empty range: the lower bound wins, as the layout does.
double clampTo(double v, double lo, double hi)
{
    // std::clamp is undefined when hi < lo. Here lo 8 and hi -20 give 8 for any v, so an oversized
    // card keeps its top-left corner in view.
    return std::max(lo, std::min(v, hi));
}

} // namespace

QPointF SheetAnchor::focusPoint() const
{
    return _kind == Kind::near ? _rect.center() : _point;
}

QPointF lastPointerPositionOr(const QWidget* context)
{
    const KitContext& kit = KitContext::of(context);
    if (const auto p = kit.lastPointerPosition()) {
        return *p;
    }
    return QRectF(kit.window()->rect()).center();
}

SheetAnchor SheetAnchor::resolve(const QWidget* context) const
{
    if (isResolved()) {
        return *this;
    }
    const QPointF point = lastPointerPositionOr(context);
    // The card is tried before the button: a button inside an anchored card yields the card's
    // anchor, so the new sheet opens where the card did.
    if (const auto inner = AnchoredSheetCard::anchorAt(context, point)) {
        return *inner;
    }
    if (const auto rect = buttonRectForPoint(context, point)) {
        return nearRect(*rect);
    }
    return centeredAt(point);
}

std::optional<QRectF> buttonRectForPoint(const QWidget* context, QPointF windowPoint)
{
    QWidget* window = context->window();
    // childAt() gives the deepest child, often a label or icon, so the walk goes up to the control
    // around it. The window itself is never a match.
    for (QWidget* w = window->childAt(windowPoint.toPoint()); w && w != window; w = w->parentWidget()) {
        if (hasButtonSemantics(w) && w->isVisible()) {
            return QRectF(QPointF(w->mapTo(window, QPoint(0, 0))), QSizeF(w->size()));
        }
    }
    return std::nullopt;
}

void AnchoredSheetCard::attach(QWidget* card, const SheetAnchor& anchor)
{
    card->setProperty(kAnchorKind, static_cast<int>(anchor.kind()));
    card->setProperty(kAnchorPoint, anchor.point());
    card->setProperty(kAnchorRect, anchor.rect());
    auto& cards = KitContext::of(card).anchoredCards();
    // Removing the card first moves a re-attached one to the end without duplicates; entries of
    // destroyed cards go too.
    cards.removeAll(QPointer<QObject>(card));
    cards.removeAll(QPointer<QObject>());
    cards.append(card);
}

void AnchoredSheetCard::detach(QWidget* card)
{
    if (KitContext* kit = KitContext::find(card)) {
        kit->anchoredCards().removeAll(QPointer<QObject>(card));
    }
}

std::optional<SheetAnchor> AnchoredSheetCard::anchorAt(const QWidget* context, QPointF windowPoint)
{
    KitContext* kit = KitContext::find(context);
    if (!kit) {
        return std::nullopt;
    }
    std::optional<SheetAnchor> found;
    // There is no early exit: a later match overwrites an earlier one, so the last attached card
    // wins.
    for (const QPointer<QObject>& entry : kit->anchoredCards()) {
        auto* card = qobject_cast<QWidget*>(entry.data());
        if (!card || !card->isVisible()) {
            continue;
        }
        const QPointF topLeft = card->mapTo(kit->window(), QPointF(0, 0));
        const bool inside = topLeft.x() <= windowPoint.x() && windowPoint.x() < topLeft.x() + card->width() &&
                            topLeft.y() <= windowPoint.y() && windowPoint.y() < topLeft.y() + card->height();
        if (inside) {
            const auto kind = static_cast<SheetAnchor::Kind>(card->property(kAnchorKind).toInt());
            found = kind == SheetAnchor::Kind::near ? SheetAnchor::nearRect(card->property(kAnchorRect).toRectF())
                                                    : SheetAnchor::centeredAt(card->property(kAnchorPoint).toPointF());
        }
    }
    return found;
}

QSizeF centeredAtMaxSize(QSizeF available)
{
    return {std::max(0.0, available.width() - 16), std::max(0.0, available.height() - 16)};
}

QPointF centeredAtPosition(QSizeF available, QPointF centre, QSizeF child)
{
    // With 400 available and a child 300 wide centred on x 350, the wish is 200 and the limit 400
    // − 300 − 8 = 92.
    const double x = clampTo(centre.x() - child.width() / 2, 8, available.width() - child.width() - 8);
    const double y = clampTo(centre.y() - child.height() / 2, 8, available.height() - child.height() - 8);
    return {x, y};
}

QRectF popupUsableArea(QSizeF size, QMarginsF insets)
{
    const double left = insets.left() + 8;
    const double top = insets.top() + 8;
    const double right = size.width() - insets.right() - 8;
    const double bottom = size.height() - insets.bottom() - 8;
    return QRectF(QPointF(left, top), QSizeF(std::max(0.0, right - left), std::max(0.0, bottom - top)));
}

QPointF popupAtAnchorPosition(QSizeF size, QMarginsF insets, QRectF r, QSizeF child)
{
    const QRectF area = popupUsableArea(size, insets);
    double x = r.left();
    // With an area ending at 392, an anchor from 300 to 340 and a child 200 wide, 500 passes the
    // edge, so x becomes 140.
    if (r.left() + child.width() > area.right()) {
        x = r.right() - child.width();
    }
    double y = r.bottom() + 2;
    if (y + child.height() > area.bottom()) {
        y = r.top() - child.height() - 2;
    }
    // Either flip can overshoot the opposite side, so the clamp comes last; the pop-up may then
    // cover its anchor.
    x = clampTo(x, area.left(), area.right() - child.width());
    y = clampTo(y, area.top(), area.bottom() - child.height());
    return {x, y};
}

} // namespace mosswick
