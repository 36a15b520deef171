/*
 * Looks the top-level window up anew for each operation and throws when there is none;
 * bringWindowFront catches that like any other failure and logs it, so its caller goes on without
 * the window.
 */
#include "app/services/bring_window_front.h"

#include "base/errors.h"
#include "tallowby/src/log_entry.h"

#include <QDebug>

namespace app {

namespace {

constexpr QStringView kNoWindow = u"no window";
// Begins with the bracket that closes the tag: "MainShell" gives "[MainShell] bring window front
// failed: ".
constexpr QStringView kFailedLine = u"] bring window front failed: ";

} // namespace

WindowManager::~WindowManager() = default;

TopLevelWindowManager::TopLevelWindowManager(std::function<QWindow*()> window) : _window(std::move(window))
{}

QWindow& TopLevelWindowManager::window() const
{
    // An unset function counts as a missing window; calling it would throw std::bad_function_call
    // instead.
    QWindow* w = _window ? _window() : nullptr;
    if (w == nullptr) {
        throw base::Error(kNoWindow.toString());
    }
    return *w;
}

bool TopLevelWindowManager::isMinimized()
{
    return window().windowStates().testFlag(Qt::WindowMinimized);
}

void TopLevelWindowManager::restore()
{
    QWindow& w = window();
    w.setWindowStates(w.windowStates() & ~Qt::WindowMinimized);
}

void TopLevelWindowManager::show()
{
    window().setVisible(true);
}

void TopLevelWindowManager::focus()
{
    QWindow& w = window();
    w.raise();
    w.requestActivate();
}

void bringWindowFront(WindowManager& windows, const QString& tag)
{
    try {
        if (windows.isMinimized()) {
            windows.restore();
        }
        windows.show();
        windows.focus();
    } catch (...) {
        const QString line = QLatin1Char('[') + tag + kFailedLine + tallowby::errorText(std::current_exception());
        qDebug().noquote() << line;
    }
}

} // namespace app
