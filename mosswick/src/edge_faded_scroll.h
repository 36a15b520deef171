#pragma once

#include <QScrollArea>
#include <QWidget>

class QGraphicsOpacityEffect;

namespace mosswick {

// Gradient stops of an edge fade over a view of `extent`: (s, e) with
// s = fade / extent when fading at the start (else 0), e likewise at the end.
struct EdgeFadeStops
{
    double start = 0;
    double end = 0;
};
[[nodiscard]] EdgeFadeStops edgeFadeStops(double extent, double fadeExtent, bool fadeStart, bool fadeEnd);
// A fade shows at an edge only when more than 1 pixel of content lies beyond it.
[[nodiscard]] constexpr bool fadesBeyond(double hiddenExtent)
{
    return hiddenExtent > 1;
}

inline constexpr double kEdgeFadeExtent = 24;

// A scroll view whose content fades out over 24 pixels at an edge beyond which
// more content lies.
class EdgeFadedScroll : public QScrollArea
{
    Q_OBJECT

public:
    [[nodiscard]] bool fadesAtStart() const { return _fadeStart; }
    [[nodiscard]] bool fadesAtEnd() const { return _fadeEnd; }
    // Recomputes the fades now (they are otherwise updated after every scroll and resize).
    void updateFades();

protected:
    EdgeFadedScroll(QWidget* child, Qt::Orientation orientation, double fadeExtent, QWidget* parent);
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void scheduleUpdate();

    Qt::Orientation _orientation;
    double _fadeExtent;
    bool _fadeStart = false;
    bool _fadeEnd = false;
    bool _scheduled = false;
    bool _dirty = true;
    QGraphicsOpacityEffect* _effect = nullptr;
};

class EdgeFadedVerticalScroll final : public EdgeFadedScroll
{
    Q_OBJECT

public:
    explicit EdgeFadedVerticalScroll(QWidget* child, double fadeExtent = kEdgeFadeExtent, QMargins padding = {},
                                     QWidget* parent = nullptr);
};

// A strip that scrolls sideways: no scroll bar, draggable with the mouse, and a
// plain wheel turn scrolls it horizontally (with Shift the default handling applies).
class EdgeFadedHorizontalScroll final : public EdgeFadedScroll
{
    Q_OBJECT

public:
    explicit EdgeFadedHorizontalScroll(QWidget* child, double fadeExtent = kEdgeFadeExtent, QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    bool _dragging = false;
    double _dragX = 0;
};

// Passes the scrolling of lists inside pages on as if it came from the page
// itself, so that listeners that heed only the page's own scrolling react to it.
class ScrollDepthFlattener final : public QWidget
{
    Q_OBJECT

public:
    explicit ScrollDepthFlattener(QWidget* child, QWidget* parent = nullptr);

signals:
    // A vertical scroll of `delta` pixels somewhere inside.
    void scrolled(int delta);

protected:
    void childEvent(QChildEvent* event) override;
    bool event(QEvent* event) override;

private:
    void watch();
};

} // namespace mosswick
