#pragma once

#include "app/models/vault_record.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The nine record kinds: which fields a record has and how each is edited, shown
// and checked; one constant table.
namespace app {

// How a field is edited.
enum class VaultFieldInput
{
    text,
    number,
    email,
    phone,
    url,
    multiline,
    date,
    markdown,
    checklist,
    links,
    select,
};

// One field of a kind, or one custom field of a record.
struct VaultFieldSpec final
{
    QString key;
    bool secret = false;
    VaultFieldInput input = VaultFieldInput::text;
    bool required = false;
    // An ECMAScript regular expression that a non-empty value matches as a whole.
    std::optional<QString> pattern;
    std::optional<QString> hint;
    bool advanced = false;
    QStringList options; // the choices of a select field
    bool hidden = false;
    std::optional<QString> duplicateOf;
    bool custom = false;
    std::optional<QString> label; // custom fields only

    // Whether this field merely repeats its duplicateOf field in `values` (trimmed
    // values equal, this one not empty) and is therefore not shown.
    [[nodiscard]] bool duplicatesIn(const VaultFieldMap& values) const;
    // Whether `value` passes the pattern: empty values and fields without a pattern always do.
    [[nodiscard]] bool acceptsValue(const QString& value) const;

    [[nodiscard]] bool operator==(const VaultFieldSpec&) const = default;
};

struct VaultKindSpec final
{
    QString kind;
    QList<VaultFieldSpec> fields;
    bool isFile = false;             // owns a sealed file blob; its file name is the value of "name"
    bool renameOnly = false;         // editing only changes the title
    bool allowsCustomFields = false; // the editor offers custom fields
};

inline constexpr char16_t kCustomFieldPrefix[] = u"custom-";

// Every row, in table order.
[[nodiscard]] const QList<VaultKindSpec>& vaultKindSpecs();
// The row of `kind`, or nullptr. The rows live as long as the program.
[[nodiscard]] const VaultKindSpec* vaultKindSpec(const QString& kind);

// The kind's fields, then the custom fields with options in their order, then
// the custom keys of the values that have no options (secret, one line).
[[nodiscard]] QList<VaultFieldSpec> vaultRecordFields(const VaultRecord& record);
[[nodiscard]] VaultFieldSpec vaultCustomFieldSpec(const QString& key, const std::optional<VaultFieldOptions>& options);
// "custom-" and one more than the largest number among the custom keys in use.
[[nodiscard]] QString vaultNextCustomKey(const QStringList& keysInUse);
// The kind's non-empty values in table order (secret and hidden ones included,
// custom ones not): the answer to a site's data request.
[[nodiscard]] VaultFieldMap vaultRecordRequestFields(const VaultRecord& record);
// A title for a record whose title was left empty, at most 60 code units.
[[nodiscard]] QString vaultDerivedTitle(const QString& kind, const VaultFieldMap& values);

} // namespace app
