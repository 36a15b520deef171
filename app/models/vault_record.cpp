/*
 * Converts vault records and folders between their stored JSON and value objects, and makes
 * changed copies of them. Reading is strict about field values, where a wrong type throws, but
 * forgiving about tags and field options, where odd entries are dropped or given defaults. Writing
 * leaves out empty options, and reading takes their absence as empty. The copyWith methods start
 * from a full copy of the data and replace only what the caller has set, leaving the original
 * untouched.
 */
#include "app/models/vault_record.h"

#include "app/models/stored_time.h"

#include "base/json.h"

namespace app {

namespace {

using base::Json;

// The value must already be known to be a string, since get_ref throws for other types. The
// callers here check is_string first.
QString jsonText(const Json& value)
{
    return base::toQString(value.get_ref<const std::string&>());
}

// "fields": an object whose values are texts (null reads as the empty text).
VaultFieldMap readFields(const Json& object)
{
    VaultFieldMap out;
    const Json* fields = base::optObject(object, "fields");
    if (!fields) {
        return out;
    }
    for (auto it = fields->begin(); it != fields->end(); ++it) {
        if (it->is_null()) {
            out.insert(base::toQString(it.key()), QString());
        } else if (it->is_string()) {
            out.insert(base::toQString(it.key()), jsonText(*it));
        } else {
            // Skipping the value instead would lose it without notice the next time the record is
            // written, so the whole record is refused.
            throw base::FormatError(QStringLiteral("fields: expected text values"));
        }
    }
    return out;
}

Json writeFields(const VaultFieldMap& fields)
{
    // Starting from an object makes an empty map come out as {} and not as null. Empty values are
    // written too, so a null that was read goes back as an empty text.
    Json out = Json::object();
    for (const auto& [key, value] : fields) {
        out[key.toStdString()] = value.toStdString();
    }
    return out;
}

// "tags": a list; elements that are not texts are dropped, so one odd tag never
// makes the record unusable.
QStringList readTags(const Json& object)
{
    QStringList out;
    const Json* tags = base::optArray(object, "tags");
    if (!tags) {
        return out;
    }
    for (const Json& tag : *tags) {
        if (tag.is_string()) {
            out.append(jsonText(tag));
        }
    }
    return out;
}

QDateTime readLocalTime(const Json& object, const char* member)
{
    // A missing time reads as 0, the epoch, so a record without times still loads and counts as
    // very old.
    return localTimeFromMs(optStoredMs(object, member).value_or(0), member);
}

} // namespace

QString vaultCustomFieldTypeText(VaultCustomFieldType type)
{
    switch (type) {
    case VaultCustomFieldType::text:
        return QStringLiteral("text");
    case VaultCustomFieldType::secret:
        return QStringLiteral("secret");
    case VaultCustomFieldType::multiline:
        return QStringLiteral("multiline");
    }
    // For a value outside the enumeration the most guarded type is named, the same default that
    // reading uses for unknown types.
    return QStringLiteral("secret");
}

std::optional<VaultCustomFieldType> vaultCustomFieldTypeFromText(const QString& text)
{
    // Comparing against the text function keeps both directions in agreement. A new type has to be
    // added to this list as well, or its stored text would not be recognized.
    for (VaultCustomFieldType t :
         {VaultCustomFieldType::text, VaultCustomFieldType::secret, VaultCustomFieldType::multiline}) {
        if (vaultCustomFieldTypeText(t) == text) {
            return t;
        }
    }
    return std::nullopt;
}

Json VaultFieldOptions::toJson() const
{
    Json out = Json::object();
    base::putString(out, "label", _label);
    base::putString(out, "type", vaultCustomFieldTypeText(_type));
    return out;
}

size_t qHash(const VaultFieldOptions& options, size_t seed) noexcept
{
    // Only label and type go in, so options that agree in both get the same hash for the same
    // seed.
    return qHashMulti(seed, options.label(), static_cast<int>(options.type()));
}

Json vaultFieldOptionsToJson(const VaultFieldOptionsMap& options)
{
    Json out = Json::object();
    for (const auto& [key, value] : options) {
        out[key.toStdString()] = value.toJson();
    }
    return out;
}

VaultFieldOptionsMap vaultFieldOptionsFromJson(const Json& value)
{
    VaultFieldOptionsMap out;
    // Options only describe how a field is presented, so unusable ones do not make the record fail
    // as a bad field value does.
    if (!value.is_object()) {
        return out;
    }
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (!it->is_object()) {
            // The value itself is not lost: vaultRecordFields still lists a custom key without
            // options, as a secret field.
            continue;
        }
        const QString key = base::toQString(it.key());
        const auto label = it->find("label");
        const auto type = it->find("type");
        std::optional<VaultCustomFieldType> t;
        if (type != it->end() && type->is_string()) {
            t = vaultCustomFieldTypeFromText(jsonText(*type));
        }
        // Each part falls back separately. An entry "custom-1" holding only the type "date"
        // becomes a secret field labelled "custom-1", while a readable label is kept even when the
        // type is not.
        out.insert(key, VaultFieldOptions(label != it->end() && label->is_string() ? jsonText(*label) : key,
                                          t.value_or(VaultCustomFieldType::secret)));
    }
    return out;
}

VaultRecord::VaultRecord(Init init) : _d(std::move(init))
{}

VaultRecord VaultRecord::fromJson(const Json& object)
{
    base::requireObject(object, QStringLiteral("vault record"));
    Init d;
    d.id = base::requireString(object, "id");
    d.kind = base::requireString(object, "kind");
    d.title = base::stringOr(object, "title");
    d.fields = readFields(object);
    // Records stored without options leave the map empty, which toJson in turn leaves out.
    if (const auto options = object.find("fieldOptions"); options != object.end()) {
        d.fieldOptions = vaultFieldOptionsFromJson(*options);
    }
    d.tags = readTags(object);
    d.favorite = base::boolOr(object, "favorite");
    d.folder = base::optString(object, "folder");
    d.createdAt = readLocalTime(object, "createdAt");
    d.updatedAt = readLocalTime(object, "updatedAt");
    return VaultRecord(std::move(d));
}

Json VaultRecord::toJson() const
{
    Json out = Json::object();
    base::putString(out, "id", _d.id);
    base::putString(out, "kind", _d.kind);
    base::putString(out, "title", _d.title);
    // Written even when empty, unlike the options below.
    out["fields"] = writeFields(_d.fields);
    if (!_d.fieldOptions.isEmpty()) {
        out["fieldOptions"] = vaultFieldOptionsToJson(_d.fieldOptions);
    }
    base::putStringListIfNotEmpty(out, "tags", _d.tags);
    base::putBoolIfTrue(out, "favorite", _d.favorite);
    base::putOptString(out, "folder", _d.folder);
    out["createdAt"] = storedMs(_d.createdAt);
    out["updatedAt"] = storedMs(_d.updatedAt);
    return out;
}

VaultRecord VaultRecord::copyWith(const Changes& changes) const
{
    // Id, kind, tags and creation time come over from this copy, as nothing below replaces them.
    Init d = _d;
    if (changes.title) {
        d.title = *changes.title;
    }
    if (changes.fields) {
        // The new map replaces the old one as a whole. A caller who changes one value has to pass
        // all the others too, or they are gone from the copy.
        d.fields = *changes.fields;
    }
    if (changes.fieldOptions) {
        d.fieldOptions = *changes.fieldOptions;
    }
    if (changes.favorite) {
        d.favorite = *changes.favorite;
    }
    if (changes.folder) {
        d.folder = *changes.folder;
    }
    // The time does not move by itself: without a new one the copy keeps the old, even if other
    // members changed.
    if (changes.updatedAt) {
        d.updatedAt = *changes.updatedAt;
    }
    return VaultRecord(std::move(d));
}

VaultFolder::VaultFolder(Init init) : _d(std::move(init))
{}

VaultFolder VaultFolder::fromJson(const Json& object)
{
    base::requireObject(object, QStringLiteral("vault folder"));
    Init d;
    d.id = base::requireString(object, "id");
    d.name = base::stringOr(object, "name");
    d.parent = base::optString(object, "parent");
    d.createdAt = readLocalTime(object, "createdAt");
    d.updatedAt = readLocalTime(object, "updatedAt");
    return VaultFolder(std::move(d));
}

Json VaultFolder::toJson() const
{
    Json out = Json::object();
    base::putString(out, "id", _d.id);
    base::putString(out, "name", _d.name);
    base::putOptString(out, "parent", _d.parent);
    out["createdAt"] = storedMs(_d.createdAt);
    out["updatedAt"] = storedMs(_d.updatedAt);
    return out;
}

VaultFolder VaultFolder::copyWith(const QDateTime& updatedAt, const Changes& changes) const
{
    Init d = _d;
    // Unlike for a record, the caller must give the time of change, so a folder cannot be altered
    // with its old time kept by oversight.
    d.updatedAt = updatedAt;
    if (changes.name) {
        d.name = *changes.name;
    }
    if (changes.parent) {
        d.parent = *changes.parent;
    }
    return VaultFolder(std::move(d));
}

VaultFolder VaultFolder::copyWith(const QDateTime& updatedAt) const
{
    // With no changes set, name and parent stay and only the time moves.
    return copyWith(updatedAt, Changes{});
}

} // namespace app
