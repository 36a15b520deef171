#pragma once

#include "app/models/ordered_map.h"
#include "base/json_fwd.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QString>
#include <QStringList>

#include <optional>

// Vault records and folders: immutable values that the stores, the archive,
// backups, sharing and the cloud copy all keep in one JSON form.
namespace app {

// How a custom field's value is treated; the wire text is the name.
enum class VaultCustomFieldType
{
    text,
    secret,
    multiline,
};

[[nodiscard]] QString vaultCustomFieldTypeText(VaultCustomFieldType type);
// The type whose wire text equals `text` (case sensitive), or nothing.
[[nodiscard]] std::optional<VaultCustomFieldType> vaultCustomFieldTypeFromText(const QString& text);

// Label and type of one custom field.
class VaultFieldOptions final
{
public:
    VaultFieldOptions() = default;
    VaultFieldOptions(QString label, VaultCustomFieldType type) : _label(std::move(label)), _type(type) {}

    [[nodiscard]] const QString& label() const { return _label; }
    [[nodiscard]] VaultCustomFieldType type() const { return _type; }
    // {"label", "type"}.
    [[nodiscard]] base::Json toJson() const;

    [[nodiscard]] bool operator==(const VaultFieldOptions& other) const = default;

private:
    QString _label;
    VaultCustomFieldType _type = VaultCustomFieldType::secret;
};

[[nodiscard]] size_t qHash(const VaultFieldOptions& options, size_t seed = 0) noexcept;

// Values by field key, and options by custom-field key, in insertion order.
using VaultFieldMap = OrderedMap<QString>;
using VaultFieldOptionsMap = OrderedMap<VaultFieldOptions>;

// One member per entry, in map order.
[[nodiscard]] base::Json vaultFieldOptionsToJson(const VaultFieldOptionsMap& options);
// Never throws: anything unreadable is dropped or falls back (label: the key; type: secret).
[[nodiscard]] VaultFieldOptionsMap vaultFieldOptionsFromJson(const base::Json& value);

class VaultRecord final
{
public:
    struct Init
    {
        QString id{};
        QString kind{};
        QString title{};
        VaultFieldMap fields{};
        VaultFieldOptionsMap fieldOptions{};
        QStringList tags{};
        bool favorite = false;
        std::optional<QString> folder{}; // nothing: the root
        QDateTime createdAt{};
        QDateTime updatedAt{};

        [[nodiscard]] bool operator==(const Init&) const = default;
    };

    // What copyWith replaces. A `folder` given as std::optional<QString>() moves the
    // record to the root; a `folder` not given keeps it.
    struct Changes
    {
        std::optional<QString> title{};
        std::optional<VaultFieldMap> fields{};
        std::optional<VaultFieldOptionsMap> fieldOptions{};
        std::optional<bool> favorite{};
        std::optional<std::optional<QString>> folder{};
        std::optional<QDateTime> updatedAt{};
    };

    explicit VaultRecord(Init init);

    // Throws base::FormatError when a member has the wrong type and TimeRangeError
    // when a time lies outside the date range. The texts name the member only.
    [[nodiscard]] static VaultRecord fromJson(const base::Json& object);
    [[nodiscard]] base::Json toJson() const;

    // id, kind, tags and createdAt always stay.
    [[nodiscard]] VaultRecord copyWith(const Changes& changes) const;

    [[nodiscard]] const QString& id() const { return _d.id; }
    [[nodiscard]] const QString& kind() const { return _d.kind; }
    [[nodiscard]] const QString& title() const { return _d.title; }
    [[nodiscard]] const VaultFieldMap& fields() const { return _d.fields; }
    [[nodiscard]] const VaultFieldOptionsMap& fieldOptions() const { return _d.fieldOptions; }
    [[nodiscard]] const QStringList& tags() const { return _d.tags; }
    [[nodiscard]] bool favorite() const { return _d.favorite; }
    [[nodiscard]] const std::optional<QString>& folder() const { return _d.folder; }
    [[nodiscard]] const QDateTime& createdAt() const { return _d.createdAt; }
    [[nodiscard]] const QDateTime& updatedAt() const { return _d.updatedAt; }

    // Times compare as instants.
    [[nodiscard]] bool operator==(const VaultRecord& other) const = default;

private:
    Init _d;
};

class VaultFolder final
{
public:
    struct Init
    {
        QString id{};
        QString name{};
        std::optional<QString> parent{}; // nothing: the root
        QDateTime createdAt{};
        QDateTime updatedAt{};

        [[nodiscard]] bool operator==(const Init&) const = default;
    };

    // A `parent` given as std::optional<QString>() moves the folder to the root.
    struct Changes
    {
        std::optional<QString> name{};
        std::optional<std::optional<QString>> parent{};
    };

    explicit VaultFolder(Init init);

    // Throws as VaultRecord::fromJson does.
    [[nodiscard]] static VaultFolder fromJson(const base::Json& object);
    [[nodiscard]] base::Json toJson() const;

    // The update time is always replaced; id and createdAt stay.
    [[nodiscard]] VaultFolder copyWith(const QDateTime& updatedAt, const Changes& changes) const;
    [[nodiscard]] VaultFolder copyWith(const QDateTime& updatedAt) const;

    [[nodiscard]] const QString& id() const { return _d.id; }
    [[nodiscard]] const QString& name() const { return _d.name; }
    [[nodiscard]] const std::optional<QString>& parent() const { return _d.parent; }
    [[nodiscard]] const QDateTime& createdAt() const { return _d.createdAt; }
    [[nodiscard]] const QDateTime& updatedAt() const { return _d.updatedAt; }

    [[nodiscard]] bool operator==(const VaultFolder& other) const = default;

private:
    Init _d;
};

} // namespace app
