#pragma once

#include "app/models/vault_record.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What the record card shows of a record, and the texts over a record's open
// (non-secret) values that search and site login show; no widgets.
namespace app {

class AppLocalizations;

// A value as the card shows it while secret values are hidden: a card number of at
// least four digits as "•••• " and its last four, anything else as six bullets.
[[nodiscard]] QString maskedVaultValue(const QString& key, const QString& value);

// The compact local date ("yMd" in the locale) and the card's modification time
// ("yMMMd" and the 24-hour time), both in local time.
[[nodiscard]] QString vaultCompactDate(const QString& localeName, const QDate& date);
[[nodiscard]] QString vaultModifiedTime(const QString& localeName, const QDateTime& time);

// One row of the card's fields view, without widgets.
struct VaultCardRow
{
    enum class Kind
    {
        value,     // a label-and-value row that copies on a tap
        link,      // a url that looks like a link: opens on a tap
        note,      // the note preview
        checklist, // the checklist block
        links,     // the link-list block
        totp,      // the live one-time code
        fileName,
        fileSize,  // no tap
        modified,  // "Last modified", no tap
    };

    Kind kind = Kind::value;
    QString key;
    QString label;
    // What the row shows (masked while a secret is hidden).
    QString shown;
    // What a tap copies: the unmasked display value.
    QString copyValue;
    bool secret = false;
};

struct VaultCardRowsInput
{
    const AppLocalizations& texts;
    QString localeName;
    bool reveal = false;
    // A settings scope is present and the card is not compact.
    bool showModified = false;
};

// The rows of the fields view, in order.
[[nodiscard]] QList<VaultCardRow> vaultRecordCardRows(const VaultRecord& record, const VaultCardRowsInput& input);
// Whether any secret field of the kind holds a non-empty value.
[[nodiscard]] bool vaultRecordHasSecretValues(const VaultRecord& record);
// Whether editing only renames: file-backed or rename-only kinds (never an unknown kind).
[[nodiscard]] bool vaultRecordRenameStyleEdit(const VaultRecord& record);

// The values of the record's fields that are neither secret nor hidden on the card,
// non-empty, in field order (none for an unknown kind).
[[nodiscard]] QStringList vaultOpenFieldValues(const VaultRecord& record);
// The first non-empty line of the open values, markdown stripped and trimmed.
[[nodiscard]] std::optional<QString> vaultRecordOpenFieldLabel(const VaultRecord& record);
// The first line of the open values that contains the trimmed, lower-cased query;
// none for a blank query or one the title already contains.
[[nodiscard]] std::optional<QString> vaultRecordMatchSnippet(const VaultRecord& record, const QString& query);
// The labels of the kind's filled fields a site would receive, joined with " · ".
[[nodiscard]] QString vaultRecordRequestFieldsLabel(const AppLocalizations& texts, const VaultRecord& record);

} // namespace app
