#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace app {

// The labels the log files entries under, in the order the log screen lists them.
enum class LogLabel
{
    app,
    vault,
    chat,
    backup,
    siteLogin,
    security,
    passkey,
    media,
    update,
    engine, // errors reported by the UI layer and errors nothing caught
};

inline constexpr std::array<LogLabel, 10> kLogLabels{
    LogLabel::app,      LogLabel::vault,   LogLabel::chat,  LogLabel::backup, LogLabel::siteLogin,
    LogLabel::security, LogLabel::passkey, LogLabel::media, LogLabel::update, LogLabel::engine,
};

// The text stored in entries and shown on the log screen ("app", "site-login", ...).
[[nodiscard]] QString logLabelTag(LogLabel label);
// The label of a component tag (exact, case-sensitive); unknown tags, the labels'
// own tags and no tag at all give `app`.
[[nodiscard]] LogLabel logLabelFromTag(const std::optional<QString>& componentTag);

} // namespace app
