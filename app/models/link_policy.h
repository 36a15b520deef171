#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// Which links the application hands to the desktop, and how.
namespace app {

// The link parsed leniently, when it parses and names a scheme.
[[nodiscard]] std::optional<QUrl> parseExternalLink(const QString& link);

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

} // namespace app
