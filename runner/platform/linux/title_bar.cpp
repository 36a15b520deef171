/*
 * Writes the wanted title bar variant as a text property on the X11 window, for the window manager
 * to read. It needs a build with XCB and a program running on Qt's "xcb" platform; otherwise the
 * call returns without effect.
 */
#include "runner/platform/linux/title_bar.h"

#include <QGuiApplication>
#include <QWidget>

#ifdef QV_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#endif

namespace runner::platform {

#ifdef QV_HAVE_XCB
namespace {

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    // The 0 asks the server to create the atom if it does not exist, so XCB_ATOM_NONE means the
    // request itself failed. The reply belongs to the caller and must be freed.
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply) {
        return XCB_ATOM_NONE;
    }
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

} // namespace
#endif

void applyDarkTitleBar(QWidget* window, bool dark)
{
    if (!window) {
        return;
    }
#ifdef QV_HAVE_XCB
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return;
    }
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) {
        return;
    }
    const xcb_atom_t variant = internAtom(connection, "_GTK_THEME_VARIANT");
    const xcb_atom_t utf8 = internAtom(connection, "UTF8_STRING");
    if (variant == XCB_ATOM_NONE || utf8 == XCB_ATOM_NONE) {
        return;
    }
    const QByteArray value = dark ? QByteArrayLiteral("dark") : QByteArrayLiteral("light");
    // Replacing lets a later "light" overwrite an earlier "dark". The format 8 counts the length
    // in bytes, 5 for "light". winId() creates the native window if there is none yet.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window->winId()), variant, utf8, 8,
                        static_cast<std::uint32_t>(value.size()), value.constData());
    // XCB buffers requests; without the flush the change could wait for later traffic.
    xcb_flush(connection);
#else
    Q_UNUSED(dark);
#endif
}

} // namespace runner::platform
