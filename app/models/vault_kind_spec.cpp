/*
 * Describes each record kind as a row of field specs and answers questions about records from
 * those rows. The table is built once, on first use, and shared by all lookups. Its field order
 * carries meaning: it sets the order of a record's fields, of the values given out for a request
 * and of the search for a derived title. Custom fields are not in the table; their specs are made
 * per record from the stored options or, without options, from the key alone.
 */
#include "app/models/vault_kind_spec.h"

#include "app/models/list_texts.h"
#include "app/models/text_rules.h"
#include "mosswick/src/markdown/message_markdown.h"

#include <algorithm>

namespace app {

namespace {

// Counted in UTF-16 code units, with the closing ellipsis included.
constexpr qsizetype kMaxDerivedTitle = 60;

using In = VaultFieldInput;

// Builders for the rows below; everything not given is false, absent or empty.
VaultFieldSpec field(const char16_t* key, In input)
{
    VaultFieldSpec f;
    f.key = QString::fromUtf16(key);
    f.input = input;
    return f;
}

// Like the other wrappers below, this takes a spec by value, changes it and hands it back, so that
// a row can nest several of them around one field() call.
VaultFieldSpec secret(VaultFieldSpec f)
{
    f.secret = true;
    return f;
}

VaultFieldSpec required(VaultFieldSpec f)
{
    f.required = true;
    return f;
}

VaultFieldSpec advanced(VaultFieldSpec f)
{
    f.advanced = true;
    return f;
}

VaultFieldSpec hidden(VaultFieldSpec f)
{
    f.hidden = true;
    return f;
}

VaultFieldSpec hint(VaultFieldSpec f, const char16_t* text)
{
    f.hint = QString::fromUtf16(text);
    return f;
}

// Sets the hint along with the pattern, so a hint() nested inside this call would be overwritten.
VaultFieldSpec pattern(VaultFieldSpec f, const char16_t* ecmaPattern, const char16_t* hintText)
{
    f.pattern = QString::fromUtf16(ecmaPattern);
    return hint(std::move(f), hintText);
}

VaultFieldSpec select(VaultFieldSpec f, QStringList options)
{
    f.options = std::move(options);
    return f;
}

VaultFieldSpec duplicateOf(VaultFieldSpec f, const char16_t* key)
{
    f.duplicateOf = QString::fromUtf16(key);
    return f;
}

// The three flags are positional: a row that allows custom fields has to spell out the two before
// it.
VaultKindSpec kind(const char16_t* id, QList<VaultFieldSpec> fields, bool isFile = false, bool renameOnly = false,
                   bool allowsCustomFields = false)
{
    return VaultKindSpec{QString::fromUtf16(id), std::move(fields), isFile, renameOnly, allowsCustomFields};
}

QList<VaultKindSpec> buildTable()
{
    const bool custom = true;
    // Patterns apply to the whole value. The expiry accepts "12/27" and "1227" but not "13/27";
    // the card number takes 12 to 23 digits and spaces, so 16 digits in groups of four (19
    // characters) fit; the period runs from 1 to 9999. The algorithm pattern is wider than its
    // three options and also lets through spellings such as "sha-256". A changed key no longer
    // finds the values stored under the old one, and vaultDerivedTitle names some keys directly.
    return {
        kind(u"login-password",
             {
                 hint(field(u"site", In::url), u"example.com"),
                 field(u"login", In::text),
                 required(secret(field(u"password", In::text))),
             },
             false, false, custom),
        kind(u"card-details",
             {
                 field(u"holder", In::text),
                 required(secret(pattern(field(u"pan", In::number), uR"([\d ]{12,23})", u"1234 5678 9012 3456"))),
                 pattern(field(u"exp", In::number), uR"((0[1-9]|1[0-2])/?\d{2})", u"MM/YY"),
                 secret(pattern(field(u"cvv", In::number), uR"(\d{3,4})", u"123")),
                 field(u"billingAddress", In::multiline),
             },
             false, false, custom),
        kind(u"personal-data",
             {
                 required(field(u"name", In::text)),
                 field(u"birthdate", In::date),
                 pattern(field(u"phone", In::phone), uR"(\+?[\d\s()\-]*\d[\d\s()\-]*)", u"+1 234 567 8900"),
                 pattern(field(u"email", In::email), uR"([^@\s]+@[^@\s]+\.[^@\s]+)", u"name@example.com"),
                 field(u"address", In::multiline),
             },
             false, false, custom),
        kind(u"text-note", {required(field(u"text", In::markdown))}),
        kind(u"checklist", {required(field(u"items", In::checklist))}),
        kind(u"links", {required(field(u"items", In::links))}),
        kind(u"totp",
             {
                 required(
                     secret(pattern(field(u"secret", In::text), uR"([A-Za-z2-7 =\-]{8,})", u"JBSW Y3DP EHPK 3PXP"))),
                 hint(field(u"issuer", In::text), u"GitHub"),
                 hint(field(u"account", In::text), u"name@example.com"),
                 advanced(pattern(select(field(u"algorithm", In::select),
                                         {QStringLiteral("SHA1"), QStringLiteral("SHA256"), QStringLiteral("SHA512")}),
                                  uR"([Ss][Hh][Aa]-?(?:1|256|512))", u"SHA1")),
                 advanced(pattern(select(field(u"digits", In::select),
                                         {QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("8")}),
                                  u"[678]", u"6")),
                 advanced(pattern(field(u"period", In::number), uR"([1-9]\d{0,3})", u"30")),
             },
             false, false, custom),
        kind(u"passkey",
             {
                 required(field(u"rpId", In::text)),
                 duplicateOf(field(u"rpName", In::text), u"rpId"),
                 field(u"userName", In::text),
                 duplicateOf(field(u"userDisplayName", In::text), u"userName"),
                 hidden(field(u"userHandle", In::text)),
                 hidden(field(u"credentialId", In::text)),
                 hidden(required(field(u"keyIndex", In::text))),
             },
             false, true),
        kind(u"file",
             {
                 field(u"name", In::text),
                 field(u"size", In::text),
                 field(u"sha256", In::text),
             },
             true),
    };
}

QString trimmedValue(const VaultFieldMap& values, const char16_t* key)
{
    return trimText(values.value(QString::fromUtf16(key)));
}

// The first non-empty line of a note, without its markdown.
QString firstNoteLine(const QString& text)
{
    // Splitting at "\n" alone is enough for "\r\n" text, since trimming removes the "\r" left at
    // the end of a line.
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString t = trimText(line);
        if (!t.isEmpty()) {
            // The first line that is not blank decides; later lines are not tried, even if
            // stripping should leave nothing of it.
            return mosswick::MessageMarkdown::strip(t);
        }
    }
    return {};
}

std::optional<QString> titleFromField(const VaultFieldSpec& spec, const QString& value)
{
    switch (spec.input) {
    case In::markdown:
        return firstNoteLine(value);
    case In::checklist: {
        const QList<ChecklistItem> items = normalizeChecklist(parseChecklist(value));
        return items.isEmpty() ? std::nullopt : std::optional<QString>(items.first().text());
    }
    case In::links: {
        const QList<LinkItem> items = parseLinkList(value);
        if (items.isEmpty()) {
            return std::nullopt;
        }
        const LinkItem& first = items.first();
        if (!first.title().isEmpty()) {
            return first.title();
        }
        // An untitled link is named by its host, or by the whole address when no host can be had
        // from it.
        return linkHost(first.url()).value_or(first.url());
    }
    // The other inputs, among them those of passwords, card numbers and keys, offer no title, so
    // no secret value is copied into one.
    default:
        return std::nullopt;
    }
}

// An optional sign and ASCII digits, within 64 bits; nothing otherwise.
std::optional<qint64> signedDecimal(QStringView text)
{
    // The sign is set aside only for the digit check; the conversion below reads the full text,
    // sign included.
    const QStringView digits =
        text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-')) ? text.mid(1) : text;
    const auto isDigit = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
    // A lone sign has to be refused separately, because all_of is true for an empty range. The
    // digit check also keeps out surrounding spaces, which toLongLong would skip.
    if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), isDigit)) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    // A number such as 9223372036854775808 passes the digit check but does not fit, and so counts
    // as no number.
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace

bool VaultFieldSpec::duplicatesIn(const VaultFieldMap& values) const
{
    if (!duplicateOf) {
        return false;
    }
    // The field's own value is looked at first: an empty field repeats nothing, even when the
    // other one is empty too. With rpId "example.com", an rpName of " example.com " counts as a
    // repeat.
    const QString* own = values.find(key);
    if (!own) {
        return false;
    }
    const QString mine = trimText(*own);
    if (mine.isEmpty()) {
        return false;
    }
    const QString* other = values.find(*duplicateOf);
    return other && trimText(*other) == mine;
}

bool VaultFieldSpec::acceptsValue(const QString& value) const
{
    // Empty passes even for a required field; whether such a field is filled in has to be checked
    // apart from this.
    return value.isEmpty() || !pattern || ecmaFullMatch(*pattern, value);
}

const QList<VaultKindSpec>& vaultKindSpecs()
{
    // A local static is initialized once, even with several threads calling, and is not changed
    // afterwards. The pointers that vaultKindSpec hands out rely on that.
    static const QList<VaultKindSpec> table = buildTable();
    return table;
}

const VaultKindSpec* vaultKindSpec(const QString& kind)
{
    // The id has to match exactly, including case. Callers must expect nullptr, since a stored
    // record can carry a kind that has no row.
    for (const VaultKindSpec& spec : vaultKindSpecs()) {
        if (spec.kind == kind) {
            return &spec;
        }
    }
    return nullptr;
}

VaultFieldSpec vaultCustomFieldSpec(const QString& key, const std::optional<VaultFieldOptions>& options)
{
    // Without options nothing says what the value is, so it is treated as secret rather than shown
    // openly, with its key as the label.
    const VaultCustomFieldType type = options ? options->type() : VaultCustomFieldType::secret;
    VaultFieldSpec f;
    f.key = key;
    f.secret = type == VaultCustomFieldType::secret;
    f.input = type == VaultCustomFieldType::multiline ? In::multiline : In::text;
    f.custom = true;
    f.label = options ? options->label() : key;
    return f;
}

QList<VaultFieldSpec> vaultRecordFields(const VaultRecord& record)
{
    QList<VaultFieldSpec> out;
    // An unknown kind adds no fields of its own, but the custom fields below are still listed.
    if (const VaultKindSpec* spec = vaultKindSpec(record.kind())) {
        out = spec->fields;
    }
    for (const auto& [key, options] : record.fieldOptions()) {
        out.append(vaultCustomFieldSpec(key, options));
    }
    const QStringView prefix(kCustomFieldPrefix);
    for (const auto& entry : record.fields()) {
        // The second test keeps a field with options from being listed twice. With values for
        // custom-1 and custom-2 and options for custom-2 only, the result has custom-2 first and
        // then custom-1.
        if (entry.first.startsWith(prefix) && !record.fieldOptions().contains(entry.first)) {
            out.append(vaultCustomFieldSpec(entry.first, std::nullopt));
        }
    }
    return out;
}

QString vaultNextCustomKey(const QStringList& keysInUse)
{
    const QStringView prefix(kCustomFieldPrefix);
    // Starting at 0 makes the first key custom-1 and lets negative numbers drop out. Keys
    // custom-2, custom-7 and custom-x lead to custom-8: gaps are not filled, and a suffix that is
    // no number is ignored.
    qint64 n = 0;
    for (const QString& key : keysInUse) {
        if (!key.startsWith(prefix)) {
            continue;
        }
        if (const std::optional<qint64> value = signedDecimal(QStringView(key).mid(prefix.size()))) {
            n = std::max(n, *value);
        }
    }
    // The addition is unsigned because n can be the largest qint64, where a signed addition would
    // overflow.
    return QString::fromUtf16(kCustomFieldPrefix) + QString::number(static_cast<quint64>(n) + 1);
}

VaultFieldMap vaultRecordRequestFields(const VaultRecord& record)
{
    VaultFieldMap out;
    const VaultKindSpec* spec = vaultKindSpec(record.kind());
    if (!spec) {
        return out;
    }
    // Walking the table instead of the record means that a value leaves only if its kind defines
    // the key; custom and unknown keys stay behind.
    for (const VaultFieldSpec& f : spec->fields) {
        const QString* value = record.fields().find(f.key);
        if (value && !value->isEmpty()) {
            out.insert(f.key, *value);
        }
    }
    return out;
}

QString vaultDerivedTitle(const QString& kind, const VaultFieldMap& values)
{
    const VaultKindSpec* spec = vaultKindSpec(kind);
    if (!spec) {
        return {};
    }
    std::optional<QString> candidate;
    // These two kinds have only fields that titleFromField passes over, so their titles are picked
    // by key. The second choice is not trimmed here because the final trim covers it.
    if (kind == u"totp") {
        candidate = trimmedValue(values, u"issuer");
        if (candidate->isEmpty()) {
            candidate = values.value(QStringLiteral("account"));
        }
    } else if (kind == u"passkey") {
        candidate = trimmedValue(values, u"rpName");
        if (candidate->isEmpty()) {
            candidate = values.value(QStringLiteral("rpId"));
        }
    }
    // The check comes before each field, so an empty candidate does not end the search. Kinds made
    // up of plain inputs, such as login-password, come out with an empty title.
    for (const VaultFieldSpec& f : spec->fields) {
        if (candidate && !candidate->isEmpty()) {
            break;
        }
        if (std::optional<QString> t = titleFromField(f, values.value(f.key))) {
            candidate = std::move(t);
        }
    }
    QString title = trimText(candidate.value_or(QString()));
    // A title of 60 units stays whole. One of 61 is cut to 59 plus the ellipsis, which makes 60
    // again, or fewer if the cut ends in white space.
    if (title.size() > kMaxDerivedTitle) {
        // The title was trimmed, so trimming the cut only drops white space at its end.
        title = trimText(title.left(kMaxDerivedTitle - 1)) + QChar(0x2026);
    }
    return title;
}

} // namespace app
