#pragma once

#include <QMarginsF>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <optional>

namespace mosswick {

// Where a card opens. Callers pass only SheetAnchor::nearCaller(); it is resolved
// against the caller's window before a route uses it, into a point the card is
// centred on or the rectangle of the control that opened it. Coordinates are
// logical pixels of the window.
class SheetAnchor final
{
public:
    enum class Kind
    {
        nearCaller,
        centered,
        near,
    };

    [[nodiscard]] static SheetAnchor nearCaller() { return SheetAnchor(Kind::nearCaller, {}, {}); }
    [[nodiscard]] static SheetAnchor centeredAt(QPointF point) { return SheetAnchor(Kind::centered, point, {}); }
    [[nodiscard]] static SheetAnchor nearRect(QRectF rect) { return SheetAnchor(Kind::near, {}, rect); }

    [[nodiscard]] Kind kind() const { return _kind; }
    [[nodiscard]] bool isResolved() const { return _kind != Kind::nearCaller; }
    [[nodiscard]] QPointF point() const { return _point; }
    [[nodiscard]] QRectF rect() const { return _rect; }
    // The point a transition scales about: the centre point, or the centre of the rectangle.
    [[nodiscard]] QPointF focusPoint() const;

    // Resolves a near-caller anchor in the context's window (see the .cpp); a resolved one stays as it is.
    [[nodiscard]] SheetAnchor resolve(const QWidget* context) const;

    friend bool operator==(const SheetAnchor&, const SheetAnchor&) = default;

private:
    SheetAnchor(Kind kind, QPointF point, QRectF rect) : _kind(kind), _point(point), _rect(rect) {}
    Kind _kind;
    QPointF _point;
    QRectF _rect;
};

inline constexpr const char* kUnresolvedAnchorMessage = "SheetAnchor.nearCaller() must be resolved first";

// The last pointer-down position of the window (see KitContext); the window's
// centre stands in before the first press.
[[nodiscard]] QPointF lastPointerPositionOr(const QWidget* context);

// The window rectangle of the innermost control with button semantics under a
// window point, or nothing.
[[nodiscard]] std::optional<QRectF> buttonRectForPoint(const QWidget* context, QPointF windowPoint);

// Registers the frame of an anchored card while it is on screen, so a sheet
// opened from inside it reuses its anchor.
class AnchoredSheetCard final
{
public:
    static void attach(QWidget* card, const SheetAnchor& anchor);
    static void detach(QWidget* card);
    // The anchor of the most recently attached on-screen card under the window point.
    [[nodiscard]] static std::optional<SheetAnchor> anchorAt(const QWidget* context, QPointF windowPoint);
};

// A child placed by a layout rule: its size limit and its top-left corner.
struct ChildPlacement
{
    QSizeF maxSize;
    QPointF topLeft;
};

// A card centred on a point: at most (W − 16) × (H − 16), kept 8 from the edges.
[[nodiscard]] QSizeF centeredAtMaxSize(QSizeF available);
[[nodiscard]] QPointF centeredAtPosition(QSizeF available, QPointF centre, QSizeF child);

// A pop-up beside a control: below it, 2 away, left edges aligned; right edges
// aligned where it would pass the right edge; above it where it does not fit
// below; clamped to the area inside the system insets and 8 more on each side.
[[nodiscard]] QRectF popupUsableArea(QSizeF size, QMarginsF systemInsets);
[[nodiscard]] QPointF popupAtAnchorPosition(QSizeF size, QMarginsF systemInsets, QRectF anchor, QSizeF child);

} // namespace mosswick
