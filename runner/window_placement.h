#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace runner {

// Where a window opens, in logical pixels.
struct WindowPlacement
{
    QPoint origin;
    QSize size;
};

inline constexpr int kBaseDpi = 96;

[[nodiscard]] WindowPlacement mainWindowPlacement();    // 10,10, 1280×720
[[nodiscard]] WindowPlacement passkeyWindowPlacement(); // 240,120, 430×640

// The window's rectangle in device pixels on a monitor of `dpi`: position and
// size each multiplied by dpi / 96 and truncated toward zero.
[[nodiscard]] QRect devicePixelRect(const WindowPlacement& placement, double dpi);

} // namespace runner
