/*
 * Turns a vault record into plain strings and row structs that a card, a search result or a login
 * prompt can show. Dates are formatted by ICU and fall back to fixed numeric forms when ICU yields
 * no pattern. For the card, the kind's spec picks the file branch or the field branch, and a field
 * passes the hidden, empty and duplicate checks before its input type decides the row. The texts
 * for search share one path: the open values are collected first, then split into cleaned lines,
 * and the first line that fits wins. No state is kept between calls.
 */
#include "app/ui/vault/vault_record_fields.h"

#include "app/generated/app_localizations.h"
#include "app/models/file_names.h"
#include "app/models/vault_kind_spec.h"
#include "app/ui/vault/vault_presenters.h"

#include "mosswick/src/markdown/message_markdown.h"

#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>

#include <QRegularExpression>

#include <memory>

namespace app {

namespace {

constexpr char16_t kSixBullets[] = u"••••••";
constexpr char16_t kFourBullets[] = u"•••• ";
constexpr char16_t kRequestSeparator[] = u" · ";
// An ICU locale keyword. Without it a locale with another default calendar would show that
// calendar's year, as Thai does with 2567 for 2024.
constexpr char kGregorian[] = "@calendar=gregorian";

// Both sides hold UTF-16, so the buffer can be read as QChar. The length is passed along because
// the ICU buffer need not end in a null, and QString copies the characters, so the result outlives
// the argument.
QString fromIcu(const icu::UnicodeString& text)
{
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// The locale's pattern for a skeleton ("yMd", "yMMMd", "Hm"); none when ICU has none.
std::optional<icu::UnicodeString> skeletonPattern(const icu::Locale& locale, const char16_t* skeleton)
{
    UErrorCode status = U_ZERO_ERROR;
    // The caller owns what createInstance returns; the unique_ptr frees it on the failure returns
    // too.
    const std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status) || !generator) {
        return std::nullopt;
    }
    // The skeleton names the wanted fields and the locale sets their order and separators: "yMd"
    // becomes month first in US English and day first in German.
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return pattern;
}

// `instant` (ms since the epoch) in the skeleton's form; `utc` reads it in UTC, else in local time.
std::optional<QString> formatSkeleton(const QString& localeName, const char16_t* skeleton, double instant, bool utc)
{
    // A name such as "de_DE" becomes "de_DE@calendar=gregorian".
    const QByteArray name = localeName.toLatin1() + QByteArray(kGregorian);
    const icu::Locale locale(name.constData());
    const std::optional<icu::UnicodeString> pattern = skeletonPattern(locale, skeleton);
    if (!pattern) {
        return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(*pattern, locale, status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    if (utc) {
        // ICU keeps ownership of the GMT zone and the format takes a copy. Without this call the
        // format stays in the default zone, which is what the local case wants.
        format.setTimeZone(*icu::TimeZone::getGMT());
    }
    icu::UnicodeString text;
    format.format(instant, text);
    return fromIcu(text);
}

// Keeps ASCII digits alone, so the spaces and dashes of a typed card number drop out: "4111
// 1111-1111 1234" gives sixteen digits.
QString digitsOf(const QString& text)
{
    QString digits;
    for (const QChar c : text) {
        if (c >= u'0' && c <= u'9') {
            digits += c;
        }
    }
    return digits;
}

// The emptiness check comes after stripping and trimming, so a line made of nothing but markup or
// spaces is dropped too, and callers can take any returned line as showable text.
QStringList strippedLines(const QString& value)
{
    QStringList lines;
    for (const QString& line : value.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")))) {
        const QString stripped = mosswick::MessageMarkdown::strip(line).trimmed();
        if (!stripped.isEmpty()) {
            lines << stripped;
        }
    }
    return lines;
}

} // namespace

QString maskedVaultValue(const QString& key, const QString& value)
{
    if (key == u"pan") {
        const QString digits = digitsOf(value);
        // "4111 1111 1111 1234" ends in "1234" after the bullets. With three digits or fewer the
        // last four would be the whole number, so it gets the fixed six bullets, which also do not
        // tell a value's length.
        if (digits.size() >= 4) {
            return QString::fromUtf16(kFourBullets) + digits.right(4);
        }
    }
    return QString::fromUtf16(kSixBullets);
}

QString vaultCompactDate(const QString& localeName, const QDate& date)
{
    // Noon of that day in UTC, read in UTC: the calendar date, whatever the zone.
    const double noon = static_cast<double>(QDateTime(date, QTime(12, 0), Qt::UTC).toMSecsSinceEpoch());
    return formatSkeleton(localeName, u"yMd", noon, true).value_or(date.toString(Qt::ISODate));
}

QString vaultModifiedTime(const QString& localeName, const QDateTime& time)
{
    const double instant = static_cast<double>(time.toMSecsSinceEpoch());
    const std::optional<QString> date = formatSkeleton(localeName, u"yMMMd", instant, false);
    const std::optional<QString> clock = formatSkeleton(localeName, u"Hm", instant, false);
    // If either half is missing, both are replaced, so a localized date is not joined to a clock
    // of another style.
    if (!date || !clock) {
        return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    }
    return *date + QLatin1Char(' ') + *clock;
}

bool vaultRecordHasSecretValues(const VaultRecord& record)
{
    const VaultKindSpec* spec = vaultKindSpec(record.kind());
    if (!spec) {
        return false;
    }
    for (const VaultFieldSpec& field : vaultRecordFields(record)) {
        // The hidden flag is not looked at, so a filled secret field counts even if the card has
        // no row for it.
        if (field.secret && !record.fields().value(field.key).isEmpty()) {
            return true;
        }
    }
    return false;
}

bool vaultRecordRenameStyleEdit(const VaultRecord& record)
{
    const VaultKindSpec* spec = vaultKindSpec(record.kind());
    return spec && (spec->isFile || spec->renameOnly);
}

// The order is fixed here: name and size for a file, or the live code and then the fields in spec
// order, with the modification time last. An unknown kind matches neither branch and can get the
// modification row alone.
QList<VaultCardRow> vaultRecordCardRows(const VaultRecord& record, const VaultCardRowsInput& input)
{
    QList<VaultCardRow> rows;
    const VaultKindSpec* spec = vaultKindSpec(record.kind());
    if (spec && spec->isFile) {
        const QString name = record.fields().value(QStringLiteral("name"));
        if (!name.isEmpty()) {
            rows << VaultCardRow{VaultCardRow::Kind::fileName, QStringLiteral("name"), input.texts.vaultFileName(),
                                 name, name, false};
        }
        bool ok = false;
        const qint64 size = record.fields().value(QStringLiteral("size")).trimmed().toLongLong(&ok);
        // Empty or non-numeric text leaves ok false, so "abc" and "-5" give no row, while "0"
        // does.
        if (ok && size >= 0) {
            const QString shown = formatFileSize(size);
            rows << VaultCardRow{VaultCardRow::Kind::fileSize, QStringLiteral("size"), input.texts.qvfImportSize(),
                                 shown, shown, false};
        }
    } else if (spec) {
        if (record.kind() == kVaultKindTotp) {
            // The shown and copied texts stay empty because the code changes with time; the row
            // just marks its place at the top.
            rows << VaultCardRow{VaultCardRow::Kind::totp, {}, input.texts.vaultTotpCodeLabel(), {}, {}, true};
        }
        for (const VaultFieldSpec& field : vaultRecordFields(record)) {
            const QString value = record.fields().value(field.key);
            if (field.hidden || value.isEmpty() || field.duplicatesIn(record.fields())) {
                continue;
            }
            VaultCardRow row;
            row.key = field.key;
            row.label = vaultFieldSpecLabel(input.texts, field);
            row.secret = field.secret;
            // The raw value is the starting point for every kind. Rows that leave the switch
            // before the masking line keep it in shown, so a new case added there has to deal with
            // secret values itself.
            row.shown = value;
            row.copyValue = value;
            switch (field.input) {
            case VaultFieldInput::markdown:
                row.kind = VaultCardRow::Kind::note;
                break;
            case VaultFieldInput::checklist:
                row.kind = VaultCardRow::Kind::checklist;
                break;
            case VaultFieldInput::links:
                row.kind = VaultCardRow::Kind::links;
                break;
            default:
                // A url that does not look like a link goes on as a plain value row, which is the
                // kind a new row starts with.
                if (field.input == VaultFieldInput::url && mosswick::MessageMarkdown::looksLikeLink(value)) {
                    row.kind = VaultCardRow::Kind::link;
                    break;
                }
                if (field.input == VaultFieldInput::date) {
                    // Text that does not parse as an ISO date stays as it was entered;
                    // "2027-05-01" becomes "5/1/2027" in US English, both on screen and when
                    // copied.
                    if (const std::optional<QDate> date = parseVaultIsoDate(value)) {
                        row.copyValue = vaultCompactDate(input.localeName, *date);
                    }
                }
                // The mask is made from the raw value, not from the formatted one, and copyValue
                // stays unmasked either way.
                row.shown = field.secret && !input.reveal ? maskedVaultValue(field.key, value) : row.copyValue;
                break;
            }
            rows << row;
        }
    }
    // A time at or before the epoch counts as not known and gets no row.
    if (input.showModified && record.updatedAt().isValid() && record.updatedAt().toMSecsSinceEpoch() > 0) {
        const QString shown = vaultModifiedTime(input.localeName, record.updatedAt());
        rows << VaultCardRow{VaultCardRow::Kind::modified, {}, input.texts.backupFileModified(), shown, shown, false};
    }
    return rows;
}

// The label and the match snippet both read through this function, so its secret check is what
// keeps secret values out of them.
QStringList vaultOpenFieldValues(const VaultRecord& record)
{
    QStringList values;
    if (!vaultKindSpec(record.kind())) {
        return values;
    }
    for (const VaultFieldSpec& spec : vaultRecordFields(record)) {
        if (spec.secret || spec.hidden) {
            continue;
        }
        const QString value = record.fields().value(spec.key);
        if (!value.isEmpty()) {
            values << value;
        }
    }
    return values;
}

std::optional<QString> vaultRecordOpenFieldLabel(const VaultRecord& record)
{
    // A value whose lines are all blank after stripping is passed over and the next field is
    // tried.
    for (const QString& value : vaultOpenFieldValues(record)) {
        const QStringList lines = strippedLines(value);
        if (!lines.isEmpty()) {
            return lines.first();
        }
    }
    return std::nullopt;
}

std::optional<QString> vaultRecordMatchSnippet(const VaultRecord& record, const QString& query)
{
    const QString needle = query.trimmed().toLower();
    // The blank test has to come before the search, since every text contains the empty string.
    if (needle.isEmpty() || record.title().toLower().contains(needle)) {
        return std::nullopt;
    }
    for (const QString& value : vaultOpenFieldValues(record)) {
        for (const QString& line : strippedLines(value)) {
            // Case is ignored for the match, but the line is returned as written: " BANK " finds
            // and returns "My Bank login". A query cannot match across a line break.
            if (line.toLower().contains(needle)) {
                return line;
            }
        }
    }
    return std::nullopt;
}

QString vaultRecordRequestFieldsLabel(const AppLocalizations& texts, const VaultRecord& record)
{
    QStringList labels;
    const VaultFieldMap fields = vaultRecordRequestFields(record);
    // The keys alone are read, so no field value gets into the label.
    for (const QString& key : fields.keys()) {
        labels << vaultFieldLabel(texts, key);
    }
    return labels.join(QString::fromUtf16(kRequestSeparator));
}

} // namespace app
