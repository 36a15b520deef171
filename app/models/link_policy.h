#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// Which links the application hands to the desktop, and how.
namespace app {

// The link parsed leniently, when it parses and names a scheme.
[[nodiscard]] std::optional<QUrl> parseExternalLink(const QString& link);

} // namespace app
