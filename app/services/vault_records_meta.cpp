/*
 * Turns vault records into the JSON text that travels in an envelope, reads such text back, and
 * adds the records it holds to the local vault. Text of another type is answered with nothing,
 * malformed text of the right type with an exception. The import reads the store's list once and
 * then takes the incoming records strictly one after another: each is compared with the local
 * ones, checked, and written before the next begins. These steps share one run object with the
 * input, the growing local list and the result.
 */
#include "app/services/vault_records_meta.h"

#include "app/models/vault_kind_spec.h"
#include "app/services/chat_store.h"

#include "mosswick/src/totp/totp.h"

#include "base/errors.h"
#include "base/guarded_continuation.h"
#include "base/json.h"

#include <memory>

namespace app {

namespace {

const QString kFileKind = QStringLiteral("file");
const QString kPasskeyKind = QStringLiteral("passkey");
const QString kTotpKind = QStringLiteral("totp");
const QString kBadVersion = QStringLiteral("bad-version");
const QString kBadRecords = QStringLiteral("bad-records");
const QString kBadKind = QStringLiteral("bad-kind");

// Null, empty, unparsable, non-object and otherwise typed text all give nothing, so callers can
// probe a text without catching. Nothing past "type" is checked here.
std::optional<base::Json> decodeType(const std::optional<QString>& text)
{
    if (!text || text->isEmpty()) {
        return std::nullopt;
    }
    base::Json json;
    try {
        json = base::parseJson(text->toUtf8(), QStringLiteral("records meta"));
    } catch (const base::FormatError&) {
        return std::nullopt;
    }
    const auto type = json.is_object() ? json.find("type") : json.end();
    if (!json.is_object() || type == json.end() || !type->is_string() ||
        base::toQString(type->get<std::string>()) != kVaultRecordsMetaType) {
        return std::nullopt;
    }
    return json;
}

TransferRecord parseRecord(const base::Json& item)
{
    if (!item.is_object() || !item.contains("kind") || !item["kind"].is_string() || !item.contains("fields") ||
        !item["fields"].is_object()) {
        throw base::FormatError(kBadRecords);
    }
    TransferRecord record;
    record.kind = base::toQString(item["kind"].get<std::string>());
    if (record.kind == kFileKind || !vaultKindSpec(record.kind)) {
        throw base::FormatError(kBadKind);
    }
    for (const auto& [key, value] : item["fields"].items()) {
        // Numbers are refused too: {"keyIndex": 3} is bad-records while {"keyIndex": "3"} passes,
        // since acceptable reads the index from text.
        if (!value.is_string()) {
            throw base::FormatError(kBadRecords);
        }
        record.fields.insert(base::toQString(key), base::toQString(value.get<std::string>()));
    }
    // A missing or non-text title is no error; it becomes empty and importNext fills it in.
    // Trimming means that " Mail " comes back as "Mail".
    const auto title = item.find("title");
    record.title =
        title != item.end() && title->is_string() ? base::toQString(title->get<std::string>()).trimmed() : QString();
    const auto options = item.find("fieldOptions");
    if (options != item.end()) {
        try {
            record.fieldOptions = vaultFieldOptionsFromJson(*options);
        } catch (const base::FormatError&) {
            record.fieldOptions = {}; // malformed options: none
        }
    }
    return record;
}

// Same number of entries, and each of the local record's keys maps to an equal text.
bool sameFields(const VaultFieldMap& local, const VaultFieldMap& incoming)
{
    if (local.size() != incoming.size()) {
        return false;
    }
    for (const auto& [key, value] : local.entries()) {
        const QString* other = incoming.find(key);
        if (!other || *other != value) {
            return false;
        }
    }
    return true;
}

// Answers through a future because the passkey check asks the seed, while the other kinds are
// decided at once. Kinds other than passkey and totp pass without a check here.
QFuture<bool> acceptable(PasskeySeed& passkeys, const TransferRecord& record)
{
    if (record.kind == kPasskeyKind) {
        bool ok = false;
        const std::int64_t index = record.fields.value(QStringLiteral("keyIndex")).toLongLong(&ok);
        PasskeyTransfer transfer;
        // Normalised for this comparison alone: the record is stored with the rpId as it arrived.
        transfer.rpId = record.fields.value(QStringLiteral("rpId")).trimmed().toLower();
        transfer.keyIndex = index;
        transfer.credentialId = record.fields.value(QStringLiteral("credentialId"));
        // An empty index or "abc" leaves ok false, while "-1" parses and falls to the range test.
        if (!ok || index < 0 || transfer.rpId.isEmpty() || transfer.credentialId.isEmpty()) {
            return QtFuture::makeReadyFuture(false);
        }
        return passkeys.transferMatchesSeed(transfer);
    }
    if (record.kind == kTotpKind) {
        try {
            (void)mosswick::TotpParams::fromFields(record.fields.entries());
        } catch (const base::FormatError&) {
            return QtFuture::makeReadyFuture(false);
        }
    }
    return QtFuture::makeReadyFuture(true);
}

// Held by shared_ptr so that it lives until the last continuation. The store, the passkeys and the
// clock are references and must outlive the run.
struct ImportRun
{
    VaultStore& store;
    PasskeySeed& passkeys;
    const base::Clock& clock;
    QList<TransferRecord> incoming;
    QDateTime time;
    QList<VaultRecord> local;
    VaultRecordsImportResult result;
};

// Handles record i and calls itself with i + 1, finishing with the result past the end. Waiting
// for each write lets the next comparison see it: of two equal new records, the first lands in
// addedIds and the second in existingIds, under the first one's id. A failed write ends the run
// with that error, and the records added before it stay in the store.
QFuture<VaultRecordsImportResult> importNext(std::shared_ptr<ImportRun> run, qsizetype i)
{
    if (i >= run->incoming.size()) {
        return QtFuture::makeReadyFuture(run->result);
    }
    const TransferRecord& record = run->incoming.at(i);
    for (const VaultRecord& existing : run->local) {
        // Title and field options do not count, so a renamed copy is still the same record. The
        // comparison comes before acceptable, so a record already held is not counted as rejected.
        if (existing.kind() == record.kind && sameFields(existing.fields(), record.fields)) {
            run->result.existingIds << existing.id();
            return importNext(run, i + 1);
        }
    }
    return acceptable(run->passkeys, record)
        .then(base::continuationContext(),
              base::whileAlive(&run->store,
                               [run, i](bool ok) -> QFuture<VaultRecordsImportResult> {
                                   const TransferRecord& record = run->incoming.at(i);
                                   if (!ok) {
                                       run->result.rejectedCount += 1;
                                       return importNext(run, i + 1);
                                   }
                                   VaultRecord::Init init;
                                   init.id = ChatStore::newId(run->clock);
                                   init.kind = record.kind;
                                   init.title = record.title;
                                   // The title falls back in two steps: first to one derived from
                                   // the fields, then to the kind itself, such as "totp".
                                   if (init.title.isEmpty()) {
                                       init.title = vaultDerivedTitle(record.kind, record.fields);
                                   }
                                   if (init.title.isEmpty()) {
                                       init.title = record.kind;
                                   }
                                   init.fields = record.fields;
                                   init.fieldOptions = record.fieldOptions;
                                   init.createdAt = run->time;
                                   init.updatedAt = run->time;
                                   const VaultRecord created(init);
                                   return run->store.upsert(created)
                                       .then(base::continuationContext(),
                                             base::whileAlive(&run->store,
                                                              [run, i, created] {
                                                                  // Noted after the write has succeeded, so addedIds
                                                                  // names stored records alone.
                                                                  run->local << created;
                                                                  run->result.addedIds << created.id();
                                                                  return importNext(run, i + 1);
                                                              }))
                                       .unwrap();
                               }))
        .unwrap();
}

} // namespace

TransferRecord TransferRecord::of(const VaultRecord& record)
{
    // The values are positional, and kind and title are both QString: a swap would still compile,
    // so the order must follow the struct's members.
    return TransferRecord{record.kind(), record.title(), record.fields(), record.fieldOptions()};
}

VaultRecordsMeta VaultRecordsMeta::of(const QList<VaultRecord>& records)
{
    VaultRecordsMeta meta;
    for (const VaultRecord& record : records) {
        if (record.kind() == kFileKind) {
            throw base::InvalidArgumentError(QStringLiteral("kind: file records are not transferable"));
        }
        meta.records << TransferRecord::of(record);
    }
    if (meta.records.isEmpty()) {
        throw base::InvalidArgumentError(QStringLiteral("no records"));
    }
    return meta;
}

// One totp record gives
// {"type":"qv-records","data":{"v":1,"records":[{"kind":"totp","title":"Mail","fields":{...}}]}}.
QByteArray VaultRecordsMeta::encode() const
{
    base::Json list = base::Json::array();
    for (const TransferRecord& record : records) {
        base::Json item = base::Json::object();
        item["kind"] = base::toJson(record.kind);
        item["title"] = base::toJson(record.title);
        base::Json fields = base::Json::object();
        for (const auto& [key, value] : record.fields.entries()) {
            fields[key.toStdString()] = base::toJson(value);
        }
        item["fields"] = fields;
        // Left out when empty; parseRecord reads a missing entry as no options, so both directions
        // agree.
        if (!record.fieldOptions.isEmpty()) {
            item["fieldOptions"] = vaultFieldOptionsToJson(record.fieldOptions);
        }
        list.push_back(item);
    }
    base::Json data = base::Json::object();
    data["v"] = 1;
    data["records"] = list;
    base::Json top = base::Json::object();
    top["type"] = base::toJson(kVaultRecordsMetaType.toString());
    top["data"] = data;
    return base::dumpJson(top);
}

bool VaultRecordsMeta::isRecordsMeta(const std::optional<QString>& text)
{
    return decodeType(text).has_value();
}

std::optional<VaultRecordsMeta> VaultRecordsMeta::parse(const std::optional<QString>& text)
{
    const std::optional<base::Json> json = decodeType(text);
    if (!json) {
        return std::nullopt;
    }
    // The version is tested before the records, so another layout is reported as bad-version and
    // not as a bad record. It must be an integer: "1" and 1.0 are refused as well.
    const auto data = json->find("data");
    if (data == json->end() || !data->is_object() || !data->contains("v") || !(*data)["v"].is_number_integer() ||
        (*data)["v"].get<std::int64_t>() != 1) {
        throw base::FormatError(kBadVersion);
    }
    const auto list = data->find("records");
    // Refusing an empty list keeps the promise that records is never empty.
    if (list == data->end() || !list->is_array() || list->empty()) {
        throw base::FormatError(kBadRecords);
    }
    VaultRecordsMeta meta;
    for (const base::Json& item : *list) {
        meta.records << parseRecord(item);
    }
    return meta;
}

QFuture<VaultRecordsImportResult> importVaultRecords(VaultStore& store, PasskeySeed& passkeys,
                                                     const base::Clock& clock, const VaultRecordsMeta& meta,
                                                     const QDateTime& time)
{
    // meta and time are copied into the continuation, which may run after this call has returned.
    return store.records()
        .then(base::continuationContext(),
              base::whileAlive(&store,
                               [&store, &passkeys, &clock, meta, time](const QList<VaultRecord>& local) {
                                   auto run = std::make_shared<ImportRun>(
                                       ImportRun{store, passkeys, clock, meta.records, time, local, {}});
                                   return importNext(run, 0);
                               }))
        .unwrap();
}

} // namespace app
