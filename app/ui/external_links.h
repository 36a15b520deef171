#pragma once

#include <QFuture>
#include <QString>
#include <QWidget>

// Opening links outside the application, never through a shell.
namespace app {

inline constexpr char16_t kOpenLinkFailedLog[] = u"[openLinkExternally] launchUrl(";

enum class ForeignLinkAction
{
    // Not a link the desktop can open: no scheme, or it does not parse.
    invalid,
    // http, https, mailto and tel open at once.
    open,
    // Any other scheme opens only after the user agreed.
    ask,
};

// What is done with a link that came from another person (a message, a shared record).
[[nodiscard]] ForeignLinkAction foreignLinkAction(const QString& link);

// Hands the link to the desktop's default handler. A link that does not parse,
// names no scheme or is refused shows the error sheet `linkOpenFailed` (while the
// context is still shown). Completes when done; never fails.
QFuture<void> openLinkExternally(QWidget* context, const QString& url);

// The one way to open a link that came from another person: http, https, mailto
// and tel open at once; any other scheme first asks, showing the whole address.
QFuture<void> openForeignLink(QWidget* context, const QString& url);

} // namespace app
