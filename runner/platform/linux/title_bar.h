#pragma once

class QWidget;

namespace runner::platform {

// Tells the window manager to draw the window's title bar dark or light where
// the desktop takes such a wish (the theme-variant hint of X11 window managers);
// elsewhere the desktop decides and nothing happens.
void applyDarkTitleBar(QWidget* window, bool dark);

} // namespace runner::platform
