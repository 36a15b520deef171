/*
 * Accepts trimmed link text only with a scheme, so "readme.txt" gives nothing.
 */
#include "app/models/link_policy.h"


namespace app {

std::optional<QUrl> parseExternalLink(const QString& link)
{
    const QUrl url(link.trimmed(), QUrl::TolerantMode);
    if (!url.isValid() || url.scheme().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

} // namespace app
