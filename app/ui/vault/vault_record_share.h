#pragma once

#include "app/crypto/identity_keys.h"
#include "app/models/vault_record.h"
#include "app/services/local_api_handoff.h"

#include <QFuture>
#include <QList>
#include <QLocale>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace mosswick {
class Icon;
} // namespace mosswick

namespace base {
class Clock;
} // namespace base

// Vault records (never files) travel as envelopes: their readable text as the
// body and a machine-readable copy of them as the meta. Copying as an envelope
// seals them to the profile's own address only.
namespace app {

class AppLocalizations;
class ChatMessage;
class ChatNav;
class ChatStore;
class SecureStore;

// The records without the file records, in their order.
[[nodiscard]] QList<VaultRecord> transferableVaultRecords(const QList<VaultRecord>& records);
// The readable texts of the records, an empty line between two.
[[nodiscard]] QString vaultRecordsText(const AppLocalizations& texts, const QLocale& locale,
                                       const QList<VaultRecord>& records);
// The armored envelope of the (transferable, non-empty) records sealed to the own address alone.
[[nodiscard]] QString sealVaultRecordsForSelf(const AppLocalizations& texts, const QLocale& locale,
                                              const QList<VaultRecord>& records, const IdentityKeys& keys,
                                              const base::Clock& clock);

// What sending to a conversation takes.
struct VaultSendServices
{
    SecureStore& secure;
    ChatStore& chats;
    ChatNav& chatNav;
    const base::Clock& clock;
    // The recipient picker: the peer's address, or none.
    std::function<QFuture<std::optional<QString>>(QWidget* context, const IdentityKeys& keys)> pickRecipient = {};
    // Offers a stored outgoing message to the paired companion; not accepted and
    // without a reason when none is paired.
    std::function<QFuture<OutgoingPushResult>(const QString& peer, const ChatMessage& message)> push = {};
    // Seals a temporary plain file for the peer as an outgoing file message under
    // `root`, without asking, and deletes the plain file in every outcome.
    std::function<QFuture<void>(QWidget* root, const IdentityKeys& keys, const QString& name, const QString& peer,
                                const QString& title, const QString& source)>
        sealFileFor = {};
};

struct VaultShareServices
{
    SecureStore& secure;
    const base::Clock& clock;
    // Without it the share menus offer no sending.
    std::optional<VaultSendServices> send = {};
};

// One item of the share menus: closes its menu, then runs `onTap`.
[[nodiscard]] QWidget* vaultShareMenuItem(const mosswick::Icon& icon, const QString& label, const QString& name,
                                          std::function<void()> onTap);

// Offers the stored outgoing message to the companion without waiting for it: a
// refusal with a reason shows its error sheet under `root` (while it lives), a
// failure is logged.
void pushVaultMessage(QWidget* root, const VaultSendServices& services, const QString& peer,
                      const ChatMessage& message);
// Leaves the file records out (telling the user when there were any), lets the
// user pick a conversation, seals the records for that peer and stores them as an
// outgoing message; then `beforeChat` runs, the conversation opens and the message
// is offered to the companion.
QFuture<void> sendVaultRecordsToPeer(QWidget* context, const VaultSendServices& services,
                                     const QList<VaultRecord>& records, std::function<void()> beforeChat = {});
// The two items of sharing the records, each closing its menu first and working
// under `context`: send to a conversation (when sending is there), copy as envelope.
[[nodiscard]] std::vector<QWidget*> vaultShareMenuItems(QWidget* context, const VaultShareServices& services,
                                                        const QList<VaultRecord>& records,
                                                        std::function<void()> beforeChat = {});

// Leaves the file records out (telling the user when there were any) and copies
// the rest as an envelope that only the own keys open, with a toast.
QFuture<void> shareVaultRecordsEnvelope(QWidget* context, const VaultShareServices& services,
                                        const QList<VaultRecord>& records);
// The menu of sharing the records: send to a conversation, copy as envelope.
void showVaultRecordsShareMenu(QWidget* context, const VaultShareServices& services, const QList<VaultRecord>& records);
// Asks before sharing a selection that mixes file records (crossed out) with
// others: true when the user confirms "Send (n)".
QFuture<bool> confirmVaultMixedShare(QWidget* context, const QList<VaultRecord>& records, int transferable);
// The selection bar's share: the mixed question first, then the share menu.
void shareSelectedVaultRecords(QWidget* context, const VaultShareServices& services, const QList<VaultRecord>& records,
                               int transferable);

} // namespace app
