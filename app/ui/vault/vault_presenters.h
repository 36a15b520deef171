#pragma once

#include "app/models/vault_kind_spec.h"
#include "app/models/vault_record.h"
#include "app/ui/vault/vault_field_formats.h"

#include "mosswick/src/icons.h"

#include <QColor>
#include <QDate>
#include <QHash>
#include <QList>
#include <QLocale>
#include <QString>

#include <optional>
#include <utility>

class QWidget;

namespace base {
class Clock;
} // namespace base

// How every screen shows a vault kind, a record, a field label or a folder path.
namespace app {

class AppLocalizations;

inline constexpr QStringView kVaultKindLogin = u"login-password";
inline constexpr QStringView kVaultKindCard = u"card-details";
inline constexpr QStringView kVaultKindPersonal = u"personal-data";
inline constexpr QStringView kVaultKindNote = u"text-note";
inline constexpr QStringView kVaultKindChecklist = u"checklist";
inline constexpr QStringView kVaultKindLinks = u"links";
inline constexpr QStringView kVaultKindTotp = u"totp";
inline constexpr QStringView kVaultKindPasskey = u"passkey";
inline constexpr QStringView kVaultKindFile = u"file";

inline constexpr int kVaultRecordIconSize = 26;

[[nodiscard]] const mosswick::Icon& vaultKindIcon(const QString& kind);
// The primary shade of the kind's hue.
[[nodiscard]] QColor vaultKindColor(const QString& kind);
// Singular (add menu, picker) and plural (section chips, lists) names; an unknown kind is its own name.
[[nodiscard]] QString vaultKindTitleOne(const AppLocalizations& texts, const QString& kind);
[[nodiscard]] QString vaultKindTitle(const AppLocalizations& texts, const QString& kind);
// The name used inside sentences.
[[nodiscard]] QString vaultKindName(const AppLocalizations& texts, const QString& kind);

// A file record's icon follows its file name; other records show their kind's icon.
[[nodiscard]] const mosswick::Icon& vaultRecordIcon(const VaultRecord& record);
// The picture in front of a record: a service avatar for logins, codes and passkeys,
// else the record's icon in the kind colour.
[[nodiscard]] QWidget* vaultRecordLeading(const VaultRecord& record, QWidget* parent = nullptr);
// A code's account, a passkey's user name (else its display name); trimmed, none when empty.
[[nodiscard]] std::optional<QString> vaultRecordAccount(const VaultRecord& record);
// The update time as the chat list writes it, with the time of day; none at or before the epoch.
[[nodiscard]] std::optional<QString> vaultModifiedLabel(const base::Clock& clock, const AppLocalizations& texts,
                                                        const VaultRecord& record);
[[nodiscard]] std::optional<QString> vaultModifiedLabel(const QWidget* context, const VaultRecord& record);
// The account line, else the modified label.
[[nodiscard]] std::optional<QString> vaultRecordSubtitle(const base::Clock& clock, const AppLocalizations& texts,
                                                         const VaultRecord& record);
[[nodiscard]] std::optional<QString> vaultRecordSubtitle(const QWidget* context, const VaultRecord& record);

// The label of a kind field's key; an unknown key is its own label.
[[nodiscard]] QString vaultFieldLabel(const AppLocalizations& texts, const QString& key);
// A custom field's label (else its key); a kind field's label.
[[nodiscard]] QString vaultFieldSpecLabel(const AppLocalizations& texts, const VaultFieldSpec& spec);
// The record's fields that hold a non-empty text, kind fields first, then custom ones.
[[nodiscard]] QList<std::pair<VaultFieldSpec, QString>> vaultFilledFields(const VaultRecord& record);
// The one field's text of a single-field kind ("" when missing); none otherwise.
[[nodiscard]] std::optional<QString> vaultNoteText(const VaultRecord& record);
// The record as plain text for copying and sharing (secret values included: the user asked for them).
[[nodiscard]] QString vaultRecordText(const AppLocalizations& texts, const QLocale& locale, const VaultRecord& record);
// "Vault / parent / folder"; the vault's name alone for the root or an unknown folder.
[[nodiscard]] QString vaultFolderPathLabel(const AppLocalizations& texts, const QHash<QString, VaultFolder>& byId,
                                           const std::optional<QString>& folderId);

// Folders: the filled folder with lines when it holds something, the plain folder otherwise.
[[nodiscard]] const mosswick::Icon& vaultFolderIcon(bool hasContent);
[[nodiscard]] const mosswick::Icon& vaultFolderOutlinedIcon();
[[nodiscard]] const mosswick::Icon& vaultFolderOpenIcon();
[[nodiscard]] const mosswick::Icon& vaultKeyOffIcon();

} // namespace app
