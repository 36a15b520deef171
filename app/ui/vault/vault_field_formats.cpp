/*
 * Turns vault field text between the form people type and see and the form that is stored, and
 * reads and writes dates. Card numbers and expiries are reduced to their ASCII digits and rebuilt
 * with separators, so formatting text that is already formatted changes nothing. The input
 * formatters run the same two functions on each edit and then place the caret by counting digits.
 * Dates are tried in the fixed ISO and dotted forms first and reach the ICU-backed locale format
 * last.
 */
#include "app/ui/vault/vault_field_formats.h"

#include "app/models/text_rules.h"
#include "mosswick/src/totp/totp.h"

#include <QDateTime>
#include <QRegularExpression>

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

namespace app {

namespace {

// The limits count digits alone, so separators use up no room: 19 digits come out as 23 characters
// with their 4 spaces.
constexpr qsizetype kPanDigits = 19;
constexpr qsizetype kExpDigits = 4;
constexpr char kCompactDateSkeleton[] = "yMd";
// Dates are written in the Gregorian calendar, whatever the locale's own.
constexpr char kGregorian[] = "@calendar=gregorian";

bool isAsciiDigit(QChar c)
{
    // QChar::isDigit() would also accept the digits of other scripts. Extraction, caret count and
    // caret search share this test, so their counts agree.
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

QString digitsOf(const QString& text, qsizetype limit)
{
    QString digits;
    for (QChar c : text) {
        if (digits.size() == limit) {
            break;
        }
        if (isAsciiDigit(c)) {
            digits.append(c);
        }
    }
    return digits;
}

QString fromIcu(const icu::UnicodeString& text)
{
    // Lengths are UTF-16 units on both sides, so nothing is converted. QString copies the buffer
    // and does not depend on the ICU string afterwards.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

icu::UnicodeString toIcu(const QString& text)
{
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
}

// "M/d/y" → "mm/dd/yyyy": each run of a date letter as its lower-case letter,
// a year as four; quoted literals and other characters stay.
QString spelledPattern(const QString& pattern)
{
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('\'')) {
            quoted = !quoted;
            continue;
        }
        if (quoted) {
            out.append(c);
            continue;
        }
        const QChar lower = c.toLower();
        if (lower == QLatin1Char('y') || lower == QLatin1Char('m') || lower == QLatin1Char('d') ||
            lower == QLatin1Char('l')) {
            // Leaves i on the last letter of the run and the outer ++i steps past it, so "M" and
            // "MM" both give a single "mm".
            while (i + 1 < pattern.size() && pattern.at(i + 1) == c) {
                ++i;
            }
            if (lower == QLatin1Char('y')) {
                out.append(QStringLiteral("yyyy"));
            } else if (lower == QLatin1Char('d')) {
                out.append(QStringLiteral("dd"));
            } else {
                out.append(QStringLiteral("mm"));
            }
            continue;
        }
        // Right-to-left and other invisible marks of a pattern carry nothing to read.
        if (c.category() != QChar::Other_Format) {
            out.append(c);
        }
    }
    return out;
}

// Only digits are sure to survive formatting, so the caret is carried over as a digit count.
// Typing the last digit of "12345" gives a count of 5; in "1234 5" the fifth digit is at index 5,
// so the caret becomes 6. With no digit before it the caret goes to 0, and a selection collapses
// to its end.
mosswick::TextEditValue formatWithCaret(const mosswick::TextEditValue& typed, QString (*format)(const QString&))
{
    const QString formatted = format(typed.text);
    const qsizetype count = vaultDigitsBefore(typed.text, typed.end());
    qsizetype caret = 0;
    if (count > 0) {
        // Stands when the limit cut digits off before the caret: of 20 typed digits 19 remain, the
        // twentieth is not found, and the caret stays at the end.
        caret = formatted.size();
        qsizetype seen = 0;
        for (qsizetype i = 0; i < formatted.size(); ++i) {
            if (isAsciiDigit(formatted.at(i)) && ++seen == count) {
                caret = i + 1;
                break;
            }
        }
    }
    return mosswick::TextEditValue{formatted, caret, caret};
}

} // namespace

QString formatVaultPan(const QString& text)
{
    const QString digits = digitsOf(text, kPanDigits);
    QString out;
    // An upper bound: 16 digits reserve 20 characters and use 19.
    out.reserve(digits.size() + digits.size() / 4);
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // The space waits for the next digit, so "1234" has no trailing space that would come back
        // each time it is deleted.
        if (i > 0 && i % 4 == 0) {
            out.append(QLatin1Char(' '));
        }
        out.append(digits.at(i));
    }
    return out;
}

QString formatVaultExp(const QString& text)
{
    const QString digits = digitsOf(text, kExpDigits);
    // A slash added after two digits would reappear as soon as it was deleted. This way "12/3"
    // shrinks to "12" and then to "1".
    if (digits.size() < 3) {
        return digits;
    }
    return digits.left(2) + QLatin1Char('/') + digits.mid(2);
}

QString vaultFieldDisplayValue(const QString& key, const QString& stored)
{
    if (key == kVaultPanKey) {
        return formatVaultPan(stored);
    }
    if (key == kVaultExpKey) {
        return formatVaultExp(stored);
    }
    return stored;
}

QString vaultFieldStoreValue(const QString& key, const QString& typed)
{
    const QString trimmed = trimText(typed);
    if (key == kVaultTotpSecretKey) {
        return mosswick::normalizeBase32(trimmed);
    }
    if (key == kVaultTotpAlgorithmKey) {
        return trimmed.toUpper().remove(QLatin1Char('-'));
    }
    // Card number and expiry keep their separators in the stored text; the display side strips and
    // rebuilds them, so "12345" and "1234 5" show alike.
    return trimmed;
}

std::optional<QDate> vaultValidDate(int year, int month, int day)
{
    if (month < 1 || month > 12 || day < 1) {
        return std::nullopt;
    }
    // QDate refuses 30 February and also the year 0, which it does not have.
    const QDate date(year, month, day);
    if (!date.isValid() || date.month() != month || date.day() != day) {
        return std::nullopt;
    }
    return date;
}

std::optional<QDate> parseVaultIsoDate(const QString& text)
{
    // Static, so the pattern is compiled once. The anchors refuse longer text, such as a date
    // followed by a time.
    static const QRegularExpression iso(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})$"));
    const QRegularExpressionMatch m = iso.match(trimText(text));
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    return vaultValidDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
}

QString formatVaultIsoDate(const QDate& date)
{
    return QStringLiteral("%1-%2-%3")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

// Keeps the ICU types out of the header. The destructor and the moves are defaulted below because
// unique_ptr needs this type complete to delete it. A moved-from object has no _icu, so parse()
// and format() must not be called on it.
struct VaultDateFormat::Icu
{
    std::unique_ptr<icu::SimpleDateFormat> format;
};

VaultDateFormat::VaultDateFormat(const QString& localeName) : _icu(std::make_unique<Icu>())
{
    UErrorCode status = U_ZERO_ERROR;
    const QByteArray name = localeName.toLatin1() + QByteArray(kGregorian);
    const icu::Locale locale(name.constData());
    const std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    // Used when ICU gives no generator or no best pattern, so the pattern and the help text are
    // filled either way.
    icu::UnicodeString pattern(u"y-MM-dd");
    if (U_SUCCESS(status) && generator) {
        const icu::UnicodeString best = generator->getBestPattern(icu::UnicodeString(kCompactDateSkeleton), status);
        if (U_SUCCESS(status)) {
            pattern = best;
        }
    }
    // ICU calls do nothing when handed a failed status, so a generator failure would otherwise
    // also stop the formatter from being made with the fallback pattern.
    status = U_ZERO_ERROR;
    auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    // On failure the format stays null: parse() then reads nothing and format() writes ISO.
    if (U_SUCCESS(status)) {
        // Strict reading refuses 31 February instead of rolling it over into March.
        format->setLenient(false);
        // Calendar dates, whatever the zone: read and written at UTC.
        format->setTimeZone(*icu::TimeZone::getGMT());
        _icu->format = std::move(format);
    }
    _pattern = fromIcu(pattern);
    _help = spelledPattern(_pattern);
}

VaultDateFormat::~VaultDateFormat() = default;
VaultDateFormat::VaultDateFormat(VaultDateFormat&&) noexcept = default;
VaultDateFormat& VaultDateFormat::operator=(VaultDateFormat&&) noexcept = default;

std::optional<QDate> VaultDateFormat::parse(const QString& text) const
{
    if (!_icu->format || text.isEmpty()) {
        return std::nullopt;
    }
    const icu::UnicodeString source = toIcu(text);
    icu::ParsePosition position(0);
    const UDate when = _icu->format->parse(source, position);
    // ICU can succeed on a prefix and leave the rest unread, so the end position must equal the
    // length; "1/2/2024x" is refused here.
    if (position.getErrorIndex() >= 0 || position.getIndex() != source.length()) {
        return std::nullopt;
    }
    const QDate date = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(when), Qt::UTC).date();
    return date.isValid() ? std::optional<QDate>(date) : std::nullopt;
}

QString VaultDateFormat::format(const QDate& date) const
{
    if (!_icu->format) {
        return formatVaultIsoDate(date);
    }
    // Noon of that day at UTC, written at UTC: the calendar date.
    const UDate noon = static_cast<UDate>(QDateTime(date, QTime(12, 0), Qt::UTC).toMSecsSinceEpoch());
    icu::UnicodeString text;
    _icu->format->format(noon, text);
    return fromIcu(text);
}

std::optional<QDate> parseVaultDate(const QString& text, const VaultDateFormat* locale)
{
    const QString trimmed = trimText(text);
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    if (const std::optional<QDate> iso = parseVaultIsoDate(trimmed)) {
        return iso;
    }
    static const QRegularExpression dotted(QStringLiteral("^(\\d{1,2})\\.(\\d{1,2})\\.(\\d{4})$"));
    if (const QRegularExpressionMatch m = dotted.match(trimmed); m.hasMatch()) {
        // Day first whatever the locale: "03.04.2024" is 3 April. The match is final, so
        // "31.02.2024" gives none without asking the locale, while an impossible ISO date goes on
        // to the later forms.
        return vaultValidDate(m.captured(3).toInt(), m.captured(2).toInt(), m.captured(1).toInt());
    }
    return locale ? locale->parse(trimmed) : std::nullopt;
}

qsizetype vaultDigitsBefore(const QString& text, qsizetype position)
{
    const qsizetype end = std::clamp<qsizetype>(position, 0, text.size());
    qsizetype count = 0;
    for (qsizetype i = 0; i < end; ++i) {
        if (isAsciiDigit(text.at(i))) {
            ++count;
        }
    }
    return count;
}

mosswick::TextEditValue VaultPanInputFormatter::formatEditUpdate(const mosswick::TextEditValue&,
                                                                 const mosswick::TextEditValue& newValue)
{
    return formatWithCaret(newValue, formatVaultPan);
}

mosswick::TextEditValue VaultExpInputFormatter::formatEditUpdate(const mosswick::TextEditValue&,
                                                                 const mosswick::TextEditValue& newValue)
{
    return formatWithCaret(newValue, formatVaultExp);
}

VaultInputFormatter vaultFieldInputFormatter(const QString& key)
{
    if (key == kVaultPanKey) {
        return &VaultPanInputFormatter::formatEditUpdate;
    }
    if (key == kVaultExpKey) {
        return &VaultExpInputFormatter::formatEditUpdate;
    }
    // Null means typing is left alone, so callers must test the pointer before calling it.
    return nullptr;
}

} // namespace app
