/*
 * Translates log labels to text and component names to labels. The first direction is a switch
 * over the enumerators; the second is a linear search through a constant table in which several
 * components share one label. Neither direction can fail: whatever is not recognised ends up as
 * app. There is no state beyond the table, so both can be called from any thread.
 */
#include "app/utils/log_label.h"

namespace app {

namespace {

struct ComponentTag
{
    // Views a string literal, which lives as long as the program, so the table owns nothing and
    // can be constexpr.
    QStringView tag;
    LogLabel label;
};

// Component names only: a line tagged with a label's own tag is filed under app.
constexpr std::array<ComponentTag, 39> kComponentTags{{
    {u"VaultStore", LogLabel::vault},
    {u"VaultNotes", LogLabel::vault},
    {u"vault_files", LogLabel::vault},
    {u"DataScreen", LogLabel::vault},
    {u"StorageReport", LogLabel::vault},
    {u"Chat", LogLabel::chat},
    {u"chat_files", LogLabel::chat},
    {u"envelope_import", LogLabel::chat},
    {u"IncomingFiles", LogLabel::chat},
    {u"Share", LogLabel::chat},
    {u"ArchiveStore", LogLabel::backup},
    {u"importBackup", LogLabel::backup},
    {u"exportBackup", LogLabel::backup},
    {u"RestoreBackup", LogLabel::backup},
    {u"qv_login", LogLabel::siteLogin},
    {u"LocalApi", LogLabel::siteLogin},
    {u"link_parlune", LogLabel::siteLogin},
    {u"qv_status", LogLabel::siteLogin},
    {u"Lock", LogLabel::security},
    {u"PinSetup", LogLabel::security},
    {u"ConfirmOwner", LogLabel::security},
    {u"DeriveKeys", LogLabel::security},
    {u"IdentityService", LogLabel::security},
    {u"SeedClipboard", LogLabel::security},
    {u"Passkey", LogLabel::passkey},
    {u"media_preview", LogLabel::media},
    {u"preview_cache", LogLabel::media},
    {u"clipboard_media", LogLabel::media},
    {u"AudioRecorderService", LogLabel::media},
    {u"audio_play_chip", LogLabel::media},
    {u"FullscreenVideo", LogLabel::media},
    {u"ScreenCapture", LogLabel::media},
    {u"WindowsCamera", LogLabel::media},
    {u"WindowsQrScanner", LogLabel::media},
    {u"UpdateCheck", LogLabel::update},
    {u"UpdateInstaller", LogLabel::update},
    {u"UpdateInstallSheet", LogLabel::update},
    {u"UpdateSheet", LogLabel::update},
    {u"StoreUpdate", LogLabel::update},
}};

} // namespace

QString logLabelTag(LogLabel label)
{
    // There is no default case, so that a compiler with switch warnings on can point out an
    // enumerator that has no tag.
    switch (label) {
    case LogLabel::app:
        return QStringLiteral("app");
    case LogLabel::vault:
        return QStringLiteral("vault");
    case LogLabel::chat:
        return QStringLiteral("chat");
    case LogLabel::backup:
        return QStringLiteral("backup");
    case LogLabel::siteLogin:
        return QStringLiteral("site-login");
    case LogLabel::security:
        return QStringLiteral("security");
    case LogLabel::passkey:
        return QStringLiteral("passkey");
    case LogLabel::media:
        return QStringLiteral("media");
    case LogLabel::update:
        return QStringLiteral("update");
    case LogLabel::engine:
        return QStringLiteral("engine");
    }
    // Reached only by a value that is none of the enumerators, such as one cast from an integer.
    return QStringLiteral("app");
}

LogLabel logLabelFromTag(const std::optional<QString>& componentTag)
{
    if (componentTag) {
        for (const auto& row : kComponentTags) {
            // The whole tag must match: "Share" gives chat, while "share" and "ShareSheet" fall
            // through to app. No tag occurs twice in the table, so the order of rows does not
            // affect the result.
            if (row.tag == *componentTag) {
                return row.label;
            }
        }
    }
    return LogLabel::app;
}

} // namespace app
