/*
 * Holds the opening positions and sizes of two windows and turns such a logical rectangle into
 * device pixels.
 */
#include "runner/window_placement.h"

namespace runner {

namespace {

int scaled(int value, double scale)
{
    return static_cast<int>(value * scale); // truncates toward zero
}

} // namespace

WindowPlacement mainWindowPlacement()
{
    return {QPoint(10, 10), QSize(1280, 720)};
}

WindowPlacement passkeyWindowPlacement()
{
    return {QPoint(240, 120), QSize(430, 640)};
}

QRect devicePixelRect(const WindowPlacement& placement, double dpi)
{
    // At 120 dpi the scale is 1.25, so a width of 430 gives 537.5 and becomes 537.
    const double scale = dpi / kBaseDpi;
    return {scaled(placement.origin.x(), scale), scaled(placement.origin.y(), scale),
            scaled(placement.size.width(), scale), scaled(placement.size.height(), scale)};
}

} // namespace runner
