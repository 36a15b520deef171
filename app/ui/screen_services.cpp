/*
 * Hangs services and hooks on a top-level window as its direct child, so a widget anywhere inside
 * that window reaches them through window().
 */
#include "app/ui/screen_services.h"

#include <QDesktopServices>

namespace app {

ScreenServices::ScreenServices(QWidget* window, ClipboardScan& clipboardScan, AppFlags& flags, ShareService& share)
    : QObject(window->window()), launchUrl([](const QUrl& url) { return QDesktopServices::openUrl(url); }),
      _clipboardScan(clipboardScan), _flags(flags), _share(share)
{}

ScreenServices* ScreenServices::find(const QWidget* context)
{
    if (!context) {
        return nullptr;
    }
    return context->window()->findChild<ScreenServices*>(QString(), Qt::FindDirectChildrenOnly);
}

ScreenServices& ScreenServices::of(const QWidget* context)
{
    // A null context takes the same path as a window without services: find returns null and this
    // throws.
    if (auto* services = find(context)) {
        return *services;
    }
    throw MissingScreenServicesError(QStringLiteral("No screen services on this window"));
}

} // namespace app
