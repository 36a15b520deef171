#pragma once

#include <QColor>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <optional>

namespace mosswick {

// The background of every sheet and card: surfaceContainerLow of the scheme.
[[nodiscard]] QColor appBottomSheetColor(const QWidget* context);

// Geometry of the kit's cards.
inline constexpr double kCardElevation = 6;
inline constexpr QRgb kCardShadowColor = 0x42000000;
inline constexpr double kCardRadius = 14;

// Keeps its child clear of the on-screen keyboard: the child is inset from the
// bottom by the keyboard's inset.
class CardAboveKeyboard final : public QWidget
{
    Q_OBJECT

public:
    explicit CardAboveKeyboard(QWidget* child, QWidget* parent = nullptr);
    [[nodiscard]] QWidget* child() const { return _child; }

private:
    void relayout();
    QPointer<QWidget> _child;
};

// Marks everything inside it as lying in an authentication card or flow, so that
// authentication frames inside render as plain frames.
class AuthEmbeddedScope final
{
public:
    static void mark(QWidget* widget);
    [[nodiscard]] static bool of(const QWidget* context);
};

// The part of a fixed-size centred card that the on-screen keyboard covers:
// clamp(top + (avail + height) / 2 − (H − keyboard), 0, height), with
// avail = H − top − bottom.
[[nodiscard]] double authCardKeyboardCover(double windowHeight, double topPadding, double bottomPadding,
                                           double keyboardInset, double cardHeight);

// The centred elevated card of dialogs and, on wide windows, authentication
// frames: elevation 6, radius 14, the sheet colour. Its inside is exactly `size`
// when given, else limited by the maximum size.
class AuthCard final : public QWidget
{
    Q_OBJECT

public:
    explicit AuthCard(QWidget* child, QWidget* parent = nullptr);
    void setFixedCardSize(std::optional<QSizeF> size);
    void setMaximumCardSize(QSizeF size);
    [[nodiscard]] QWidget* child() const { return _child; }
    // The card's rectangle inside this widget (the rest is the shadow's room and the centring).
    [[nodiscard]] QRectF cardRect() const;
    // The bottom inset the child sees for the keyboard (fixed size only).
    [[nodiscard]] double childBottomInset() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void relayout();
    QPointer<QWidget> _child;
    QWidget* _clip;
    std::optional<QSizeF> _size;
    QSizeF _max{480, 1e6};
};

// A widget that clips its children to a rounded rectangle (anti-aliased edges are
// painted over the corners in the surface colour behind them).
class RoundedClip final : public QWidget
{
    Q_OBJECT

public:
    explicit RoundedClip(QWidget* parent = nullptr);
    void setRadii(double topLeft, double topRight, double bottomRight, double bottomLeft);
    void setFill(QColor color);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateMask();
    double _r[4] = {0, 0, 0, 0};
    QColor _fill;
};

} // namespace mosswick
