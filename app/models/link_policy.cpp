#include "app/models/link_policy.h"

#include <QStringList>

namespace app {

std::optional<QUrl> parseExternalLink(const QString& link)
{
    const QUrl url(link.trimmed(), QUrl::TolerantMode);
    if (!url.isValid() || url.scheme().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

ForeignLinkAction foreignLinkAction(const QString& link)
{
    const auto url = parseExternalLink(link);
    if (!url) {
        return ForeignLinkAction::invalid;
    }
    static const QStringList direct{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto"),
                                    QStringLiteral("tel")};
    return direct.contains(url->scheme()) ? ForeignLinkAction::open : ForeignLinkAction::ask;
}

} // namespace app
