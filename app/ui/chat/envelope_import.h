#pragma once

#include "app/crypto/identity_keys.h"
#include "app/models/vault_record.h"
#include "app/services/incoming_intake.h"
#include "app/services/vault_records_meta.h"

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

// Incoming envelopes, and the sheet that tells what arrived from an envelope or a
// sealed file: its sender, recipients, date and text, with a way to jump there.
namespace app {

class AppLocalizations;
class ChatHighlight;
class SecureStore;
class VaultOpenRequests;

inline constexpr QStringView kEnvelopeIntakeFailedLine = u"[envelope_import] intake failed: ";

// What the envelope and sealed-file imports stand on.
struct ChatImportServices
{
    // The stores the intake files into; their secure store also gives the contacts.
    IntakeServices intake;
    ChatHighlight& highlight;
    VaultOpenRequests& vaultRequests;
    // Shows a vault record's card; completes when it is closed.
    std::function<QFuture<void>(QWidget* context, const QString& recordId)> showRecordCard;
};

// One label-and-value line of an intake sheet.
using IntakeRow = std::pair<QString, QString>;

// "dd.MM.yyyy, HH:mm" of the time in local time.
[[nodiscard]] QString intakeDateText(const QDateTime& time);

// The summary of shared records taken into the vault.
[[nodiscard]] QString vaultRecordsImportSummary(const AppLocalizations& texts, const VaultRecordsImportResult& result);

// "From", "To" (only with recipients) and "Date"; the own address is "You", others
// their contact's name or their short address. No rows when the screen went meanwhile.
[[nodiscard]] QFuture<QList<IntakeRow>> intakeMetaRows(QWidget* context, SecureStore& contacts,
                                                       const IdentityKeys& keys,
                                                       const std::optional<QStringList>& recipients,
                                                       const QString& sender, const QDateTime& sentAt);

// The title, the rows and two buttons: true for the primary one (or Enter), false
// for the secondary one, none when dismissed otherwise.
[[nodiscard]] QFuture<std::optional<bool>> showIntakeSheet(QWidget* context, const QString& primaryLabel,
                                                           const QList<IntakeRow>& rows, const QString& secondaryLabel,
                                                           const QString& title);

// Opens the kind's section for one kind, the vault's root for none or several.
void requestVaultSection(VaultOpenRequests& requests, const QStringList& kinds);

// The sheet listing several received records: the index of a tapped record (int),
// true for "Go to the Vault", false for close, none when dismissed.
[[nodiscard]] QFuture<std::optional<QVariant>> showVaultRecordsReceivedSheet(QWidget* context,
                                                                             const QList<VaultRecord>& records,
                                                                             const VaultRecordsImportResult& result);

// The records an envelope brought: one opens its card at once, several are listed
// (a tap opens one, "Go to the Vault" their section). Records gone meanwhile are left out.
[[nodiscard]] QFuture<void> showVaultRecordsReceived(QWidget* context, const ChatImportServices& services,
                                                     const VaultRecordsImportResult& result);

// Takes the armored text in and tells what arrived. The peer whose conversation
// the caller opens, or none. `fromAutoScan`: found by the clipboard scan, so that
// nothing is shown unless something new was stored.
[[nodiscard]] QFuture<std::optional<QString>> importEnvelope(QWidget* context, const ChatImportServices& services,
                                                             const QString& text, const IdentityKeys& keys,
                                                             bool fromAutoScan = false);

} // namespace app
