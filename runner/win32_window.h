#pragma once

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace runner {

class SystemThemeSource;

namespace detail {
class HostWidget;
}

// The base of the program's top-level windows: creates the native window (hidden
// until show()), hosts one content widget over its whole client area, keeps the
// title bar dark or light, and may end the program when the user closes it.
class Win32Window
{
public:
    Win32Window();
    virtual ~Win32Window();
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    // Origin and size in logical pixels. False when the window cannot be made or
    // onWindowCreated() refuses; the object can then only be deleted or created again.
    bool create(const QString& title, QPoint origin, QSize size);
    // Ends the native window; safe to call more than once.
    void destroy();
    // Makes `child` the content, over the whole client area, with the keyboard focus.
    void setContent(QWidget* child);
    [[nodiscard]] QRect clientArea() const;
    // The native window, or nullptr before create() and after destroy().
    [[nodiscard]] QWidget* windowHandle() const;
    void setQuitOnClose(bool quitOnClose) { _quitOnClose = quitOnClose; }
    [[nodiscard]] bool quitOnClose() const noexcept { return _quitOnClose; }
    // Shows the window in its normal state; whether it was visible before.
    bool show();

    // The title bar from the system's colour scheme; left alone when that cannot be read.
    void applyTitleBarTheme();
    // The title bar dark or light on request.
    void setDarkTitleBar(bool dark);
    // What the title bar was last set to; nothing while the system default stands.
    [[nodiscard]] std::optional<bool> titleBarDark() const noexcept { return _titleBarDark; }

    // The process's source of the system theme (may be null: nothing readable).
    static void setSystemThemeSource(SystemThemeSource* source);
    [[nodiscard]] static SystemThemeSource* systemThemeSource();
    // How "post the quit message" is done; tests replace it.
    static void setQuitFunction(std::function<void(int exitCode)> quit);

protected:
    virtual bool onWindowCreated();
    virtual void onWindowDestroyed();

private:
    friend class detail::HostWidget;
    // The user closed the native window.
    void onNativeWindowClosed();
    void setTitleBarAttribute(bool dark);

    QPointer<detail::HostWidget> _window;
    QPointer<QWidget> _content;
    bool _quitOnClose = false;
    std::optional<bool> _titleBarDark;
};

} // namespace runner
