/*
 * Wraps a Qt widget as a top-level window with one content widget inside. create() first calls
 * destroy(), then builds the widget, follows the theme source and ends with the onWindowCreated()
 * hook. When the user closes the window, closeEvent() queues onNativeWindowClosed(), which calls
 * destroy() and, if asked to, the quit function. The widget points back to its owner with a plain
 * pointer, so detach() has to run before the owner goes. The theme source and the quit function
 * are shared by the whole process.
 */
#include "runner/win32_window.h"

#include "runner/platform/linux/title_bar.h"
#include "runner/title_bar_theme.h"
#include "runner/window_placement.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

namespace runner {

namespace {

// A QPointer, so a source that has been deleted reads as null here.
QPointer<SystemThemeSource>& themeSource()
{
    static QPointer<SystemThemeSource> source;
    return source;
}

std::function<void(int)>& quitFunction()
{
    static std::function<void(int)> quit = [](int exitCode) { QCoreApplication::exit(exitCode); };
    return quit;
}

} // namespace

namespace detail {

// The native window of a Win32Window.
class HostWidget final : public QWidget
{
public:
    explicit HostWidget(Win32Window& owner) : _owner(&owner)
    {
        // Win32Window decides when the widget is deleted; a close must leave it alive for the
        // queued call in closeEvent().
        setAttribute(Qt::WA_DeleteOnClose, false);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        event->accept();
        // The window goes away after this event has been handled, as it does
        // when the user closes it.
        QMetaObject::invokeMethod(
            this,
            [this]() {
                if (_owner) {
                    _owner->onNativeWindowClosed();
                }
            },
            Qt::QueuedConnection);
    }

    void changeEvent(QEvent* event) override
    {
        // ActivationChange also arrives when the window loses activation, hence the
        // isActiveWindow() test. _owner is null once detached.
        if (event->type() == QEvent::ActivationChange && isActiveWindow() && _owner && _owner->_content) {
            _owner->_content->setFocus(Qt::ActiveWindowFocusReason);
        }
        QWidget::changeEvent(event);
    }

public:
    // The window object lets go of its native window.
    void detach() { _owner = nullptr; }

private:
    Win32Window* _owner;
};

} // namespace detail

Win32Window::Win32Window() = default;

// destroy() is not used here, since its onWindowDestroyed() call would reach only the base version
// by now. Deleting the widget also drops a close call that is still queued for it.
Win32Window::~Win32Window()
{
    // Subclasses have run their own clean-up in their destructors already.
    if (_window) {
        _window->detach();
        delete _window.data();
    }
}

void Win32Window::setSystemThemeSource(SystemThemeSource* source)
{
    themeSource() = source;
}

SystemThemeSource* Win32Window::systemThemeSource()
{
    return themeSource().data();
}

void Win32Window::setQuitFunction(std::function<void(int)> quit)
{
    // An empty function restores the default, so the stored one can be called without a check.
    quitFunction() = quit ? std::move(quit) : [](int exitCode) { QCoreApplication::exit(exitCode); };
}

bool Win32Window::create(const QString& title, QPoint origin, QSize size)
{
    destroy();
    _titleBarDark.reset();
    auto* window = new detail::HostWidget(*this);
    _window = window;
    window->setWindowTitle(title);
    // Qt places windows in logical pixels and scales them for the monitor itself.
    window->move(origin);
    window->resize(size);
    window->winId(); // the native window exists from here on, still hidden
    const QScreen* screen = QGuiApplication::screenAt(origin);
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    // Only for the log line: a ratio of 1.5 gives 144 dpi, and 1280x720 at 10,10 is logged as 1920
    // x 1080 at 15 15.
    const double dpi = screen ? screen->devicePixelRatio() * kBaseDpi : kBaseDpi;
    const QRect device = devicePixelRect({origin, size}, dpi);
    qDebug().noquote() << "[Win32Window] created" << title << "at" << device.x() << device.y() << device.width() << "x"
                       << device.height() << "device pixels";
    if (themeSource()) {
        // The widget is the connection's context, so the lambda and its captured this are dropped
        // together with the widget.
        QObject::connect(themeSource().data(), &SystemThemeSource::changed, window, [this]() { applyTitleBarTheme(); });
    }
    applyTitleBarTheme();
    return onWindowCreated();
}

void Win32Window::destroy()
{
    // The hook runs first, while the window still stands. It runs on each call, even when create()
    // calls this with no window yet, so overrides must cope with that.
    onWindowDestroyed();
    if (_window) {
        detail::HostWidget* window = _window.data();
        // Cleared before hiding, so events set off by hide() find no window in this object and a
        // repeated destroy() skips this block.
        _window.clear();
        window->detach();
        if (themeSource()) {
            QObject::disconnect(themeSource().data(), nullptr, window, nullptr);
        }
        window->hide();
        // Not deleted at once: this may run inside one of the window's own events.
        window->deleteLater();
    }
}

void Win32Window::onNativeWindowClosed()
{
    destroy();
    if (_quitOnClose) {
        quitFunction()(0);
    }
}

void Win32Window::setContent(QWidget* child)
{
    _content = child;
    if (!_window || !child) {
        return;
    }
    _window->layout()->addWidget(child);
    child->show();
    child->setFocus(Qt::OtherFocusReason);
}

QRect Win32Window::clientArea() const
{
    return _window ? _window->rect() : QRect();
}

QWidget* Win32Window::windowHandle() const
{
    return _window.data();
}

bool Win32Window::show()
{
    if (!_window) {
        return false;
    }
    const bool wasVisible = _window->isVisible();
    _window->showNormal();
    return wasVisible;
}

void Win32Window::applyTitleBarTheme()
{
    const std::optional<bool> dark = titleBarDarkForScheme(themeSource() ? themeSource()->colorScheme() : std::nullopt);
    if (dark) {
        setTitleBarAttribute(*dark);
    }
}

void Win32Window::setDarkTitleBar(bool dark)
{
    if (!_window) {
        return;
    }
    setTitleBarAttribute(dark);
    _window->update();
}

void Win32Window::setTitleBarAttribute(bool dark)
{
    if (!_window) {
        return;
    }
    _titleBarDark = dark;
    platform::applyDarkTitleBar(_window.data(), dark);
}

bool Win32Window::onWindowCreated()
{
    return true;
}

void Win32Window::onWindowDestroyed()
{}

} // namespace runner
