/*
 * Chooses the menu entries a message offers, in display order, and formats two texts: its metadata
 * and the label of a vault note. The functions are independent and keep no state.
 */
#include "app/ui/chat/message_menu.h"

#include "app/models/file_names.h"
#include "app/utils/locale_dates.h"
#include "base/json.h"

#include <QLocale>

namespace app {

namespace {

constexpr QStringView kMediumDateSkeleton = u"yMMMd";
constexpr QStringView kTimeSkeleton = u"Hm";
constexpr int kMetaIndent = 2;

} // namespace

// An incoming text without selection, armored text, metadata or records gives copyText,
// moveToVault, report and deleteMessage, in that order.
QList<MessageMenuEntry> messageMenuEntries(const ChatMessage& message, const QString& selectedText,
                                           std::optional<int> recordCount)
{
    QList<MessageMenuEntry> entries;
    const bool file = message.isFile();
    // Only the presence of a count matters; a count of 0 still means records, which rules out edit
    // and moveToVault.
    const bool records = recordCount.has_value();
    if (!selectedText.isEmpty()) {
        entries << MessageMenuEntry::copySelectedText;
    }
    if (file) {
        switch (mediaKindOfName(message.fileName())) {
        case MediaKind::image:
            entries << MessageMenuEntry::openMedia;
            break;
        case MediaKind::audio:
        case MediaKind::video:
            entries << MessageMenuEntry::playMedia;
            break;
        case MediaKind::other:
            break;
        }
        entries << MessageMenuEntry::fileEntries;
    } else {
        entries << MessageMenuEntry::copyText;
        if (message.outgoing() && !records) {
            entries << MessageMenuEntry::edit;
        }
    }
    if (!message.armored().isEmpty()) {
        entries << MessageMenuEntry::copySecretMessage;
    }
    if (records) {
        entries << MessageMenuEntry::saveRecords;
    } else if (!file) {
        entries << MessageMenuEntry::moveToVault;
    }
    if (message.meta()) {
        entries << MessageMenuEntry::metadata;
    }
    if (!message.outgoing()) {
        entries << MessageMenuEntry::report;
    }
    entries << MessageMenuEntry::deleteMessage;
    return entries;
}

QString formatMessageMeta(const QString& meta)
{
    // Text that does not parse within the parser's bounds is shown unchanged rather than dropped.
    const std::optional<base::Json> json = base::tryParseJsonBounded(meta.toUtf8());
    if (!json) {
        return meta;
    }
    // The replace handler puts a substitute character for invalid UTF-8, where the default handler
    // would throw. Non-ASCII text stays readable because escaping is off.
    return base::toQString(json->dump(kMetaIndent, ' ', false, nlohmann::json::error_handler_t::replace));
}

QString messageVaultNoteLabel(const QString& chatTitle, const QDateTime& at, const QString& localeName)
{
    const QDateTime local = at.toLocalTime();
    const std::optional<QString> date = skeletonDateText(local, localeName, kMediumDateSkeleton);
    const std::optional<QString> time = skeletonDateText(local, localeName, kTimeSkeleton);
    // Both parts must be available, otherwise the fixed pattern supplies the whole, so the two
    // styles never mix. In English the fallback reads like 5 Mar 2024 09:07.
    const QString when = date && time ? *date + QLatin1Char(' ') + *time
                                      : QLocale(localeName).toString(local, QStringLiteral("d MMM yyyy HH:mm"));
    return chatTitle + QStringLiteral(", ") + when;
}

} // namespace app
