#pragma once

#include "app/crypto/identity_keys.h"
#include "app/models/vault_record.h"

#include <QFuture>
#include <QList>
#include <QLocale>
#include <QString>

class QWidget;

namespace base {
class Clock;
} // namespace base

// Vault records (never files) travel as envelopes: their readable text as the
// body and a machine-readable copy of them as the meta. Copying as an envelope
// seals them to the profile's own address only.
namespace app {

class AppLocalizations;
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

struct VaultShareServices
{
    SecureStore& secure;
    const base::Clock& clock;
};

// Leaves the file records out (telling the user when there were any) and copies
// the rest as an envelope that only the own keys open, with a toast.
QFuture<void> shareVaultRecordsEnvelope(QWidget* context, const VaultShareServices& services,
                                        const QList<VaultRecord>& records);
// The menu of sharing the records: copy as envelope.
void showVaultRecordsShareMenu(QWidget* context, const VaultShareServices& services, const QList<VaultRecord>& records);
// Asks before sharing a selection that mixes file records (crossed out) with
// others: true when the user confirms "Send (n)".
QFuture<bool> confirmVaultMixedShare(QWidget* context, const QList<VaultRecord>& records, int transferable);
// The selection bar's share: the mixed question first, then the share menu.
void shareSelectedVaultRecords(QWidget* context, const VaultShareServices& services, const QList<VaultRecord>& records,
                               int transferable);

} // namespace app
