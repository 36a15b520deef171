#pragma once

#include "app/models/vault_record.h"
#include "app/ui/vault/vault_record_actions.h"
#include "app/ui/vault/vault_record_share.h"

#include <QFuture>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace base {
class Clock;
} // namespace base

// The record actions and share menus over the profile's services: what the vault
// lists and the record card open for one record.
namespace app {

class ArchiveStore;
class SecureStore;
class TotpRecents;
class VaultClipboard;
class VaultStore;

struct VaultRecordMenuServices
{
    VaultStore& store;
    VaultClipboard& clipboard;
    ArchiveStore& archive;
    SecureStore& secure;
    const base::Clock& clock;
    std::shared_ptr<TotpRecents> recents;
    // Shows a path selected in the file manager.
    std::function<void(const QString& path)> reveal;
    // Without it the share menus offer no sending.
    std::optional<VaultSendServices> send = {};
};

// What performing an action does, for screens under `context`.
[[nodiscard]] VaultRecordActionServices vaultRecordActionServices(QWidget* context,
                                                                  const VaultRecordMenuServices& services);
// A file record's share menu (send to a conversation, decrypt and save, show in
// folder), else the record's (a one-time code's QR, send to a conversation, copy as envelope).
void showVaultRecordShareMenu(QWidget* context, const VaultRecordMenuServices& services, const VaultRecord& record,
                              std::function<void()> beforeChat = {});
// The otpauth link of a one-time-code record as a QR code, for the user's own authenticator.
QFuture<void> showVaultTotpQrSheet(QWidget* context, const VaultRecord& record);
// Asks, then deletes the record with its blob.
QFuture<void> deleteVaultRecord(QWidget* context, VaultStore& store, const VaultRecord& record);

} // namespace app
