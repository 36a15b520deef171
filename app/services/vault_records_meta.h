#pragma once

#include "app/models/vault_record.h"
#include "app/services/passkey_seed.h"
#include "app/services/vault_store.h"

#include "base/clock.h"

#include <QByteArray>
#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace app {

inline constexpr QStringView kVaultRecordsMetaType = u"qv-records";

// One record as it travels: no id, tags, favourite mark, folder or times.
struct TransferRecord
{
    QString kind;
    QString title;
    VaultFieldMap fields;
    VaultFieldOptionsMap fieldOptions;

    [[nodiscard]] static TransferRecord of(const VaultRecord& record);
    [[nodiscard]] bool operator==(const TransferRecord&) const = default;
};

// The meta text of an envelope that carries vault records.
struct VaultRecordsMeta
{
    QList<TransferRecord> records; // never empty

    // base::InvalidArgumentError for a file record or an empty list.
    [[nodiscard]] static VaultRecordsMeta of(const QList<VaultRecord>& records);
    [[nodiscard]] QByteArray encode() const;
    // Whether the text is a JSON object of type "qv-records".
    [[nodiscard]] static bool isRecordsMeta(const std::optional<QString>& text);
    // Nothing when the text is no records meta; base::FormatError "bad-version",
    // "bad-records" or "bad-kind" for a malformed one, refused as a whole.
    [[nodiscard]] static std::optional<VaultRecordsMeta> parse(const std::optional<QString>& text);
    [[nodiscard]] bool operator==(const VaultRecordsMeta&) const = default;
};

struct VaultRecordsImportResult
{
    QStringList addedIds;
    QStringList existingIds; // one per incoming record a local record already held
    int rejectedCount = 0;
};

// New vault records at the root from the meta, with the envelope's time as their
// creation and update time. Records the vault already holds are not added again;
// records that cannot belong to this user (a passkey of another seed, a broken
// one-time-code) are refused and counted.
[[nodiscard]] QFuture<VaultRecordsImportResult> importVaultRecords(VaultStore& store, PasskeySeed& passkeys,
                                                                   const base::Clock& clock,
                                                                   const VaultRecordsMeta& meta, const QDateTime& time);

} // namespace app
