#pragma once

#include "app/models/chat_message.h"
#include "app/models/vault_record.h"
#include "app/services/vault_records_meta.h"
#include "app/ui/chat/message_bubble.h"

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QStringView>
#include <QWidget>

#include <functional>
#include <optional>

namespace base {
class Clock;
} // namespace base

// Vault records that a contact shared in a message: the bubble's chips, the sheet
// that lists them, and saving them into the vault.
namespace app {

class AppLocalizations;
class PasskeySeed;
class VaultStore;

inline constexpr QStringView kBadRecordsMetaLine = u"[vault_records_message] bad qv-records in ";
inline constexpr int kBubbleRecordChips = 3;

// What saving records from a message stands on.
struct MessageRecordsServices
{
    VaultStore& vault;
    PasskeySeed& passkeys;
    const base::Clock& clock;
};

// The records the message carries; none for a message without a records meta, and
// none (with a log line naming the message) for one whose records meta is malformed.
[[nodiscard]] std::optional<VaultRecordsMeta> messageVaultRecords(const ChatMessage& message);

// The records as vault records to show: no id, the message's time as both times.
[[nodiscard]] QList<VaultRecord> transferRecordViews(const VaultRecordsMeta& meta, const QDateTime& time);

// The bubble's records: the count, three chips and one for the rest, and for an
// incoming message the save row ("Saved to Vault" without a tap once saved).
[[nodiscard]] BubbleRecords bubbleRecordsOf(const AppLocalizations& texts, const ChatMessage& message,
                                            const VaultRecordsMeta& meta, std::function<void()> onSave, bool saved);

// Lists every record, with "Save to Vault" when `canSave`; true when the user chose to save.
[[nodiscard]] QFuture<bool> showMessageVaultRecordsSheet(QWidget* context, const ChatMessage& message,
                                                         const VaultRecordsMeta& meta, bool canSave);

// Imports the message's records and tells how many were saved and skipped (while
// the view is shown). None when the message carries no records.
[[nodiscard]] QFuture<std::optional<VaultRecordsImportResult>>
saveMessageVaultRecords(QWidget* context, const MessageRecordsServices& services, const ChatMessage& message);

} // namespace app
