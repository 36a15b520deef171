/*
 * Turns log entries into single TAB-separated lines and reads such lines back. Writing runs from
 * LogEntry::formatLine through text and formatIsoTime; reading runs from LogEntry::tryParseLine
 * through parseIsoTime and parseAppLogLevel. Both directions meet in the same calendar arithmetic
 * and zone offset lookup, so a change to one side of a pair has to be matched in the other. Error
 * and stack are folded into the text when written and come back as part of the message.
 */
#include "tallowby/src/log_entry.h"

#include "base/errors.h"

#include <array>
#include <cstdlib>

namespace tallowby {

namespace {

constexpr std::int64_t kMicrosPerMs = 1000;
constexpr std::int64_t kMsPerDay = 86'400'000;
// The range of times the log accepts: about 273,000 years either side of 1970,
// well inside what 64-bit microseconds hold.
constexpr std::int64_t kMaxAbsDays = 100'000'000;
constexpr auto kUnknownError = u"unknown error";

// Rounds toward minus infinity, where plain division rounds toward zero. Times before 1970 need
// this: -1 divided by 1000 gives -1 here, not 0, so the remainder a - q * b stays between 0 and b
// - 1 for the positive divisors used below.
constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back (era-based
// arithmetic, exact for every year).
constexpr std::int64_t daysFromCivil(std::int64_t y, int m, int d)
{
    // The year is counted from March, which puts the leap day at its very end. January and
    // February therefore belong to the year before.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = floorDiv(y, 400);
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = (m + 9) % 12;
    // Days since 1 March. The first term is the number of days before the month: April has mp 1
    // and gives 155 / 5 = 31, May has mp 2 and gives 308 / 5 = 61.
    const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    // For 1970-01-01 itself: y is 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 +
    // 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

struct CivilDate
{
    std::int64_t year;
    int month;
    int day;
};

constexpr CivilDate civilFromDays(std::int64_t z)
{
    z += 719468;
    const std::int64_t era = floorDiv(z, 146097);
    const std::int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. The last term matters only on the final day
    // of an era: for doe 146096 the sum is 145999, which gives year 399; without it the result
    // would be 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // The inverse of the month formula in daysFromCivil: day 306 gives 1532 / 153 = 10, which the
    // lines below turn into January.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

constexpr bool isLeap(std::int64_t y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

constexpr int daysInMonth(std::int64_t y, int m)
{
    constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be 1 to 12, because it indexes the table directly.
    return m == 2 && isLeap(y) ? 29 : kDays[static_cast<std::size_t>(m - 1)];
}

int offsetFromQt(std::int64_t utcMs)
{
    return QDateTime::fromMSecsSinceEpoch(utcMs, Qt::LocalTime).offsetFromUtc();
}

// The local zone's offset at a UTC time. Looking it up costs a trip through the
// C library, so it is remembered per quarter hour: zone transitions never come
// and go within fifteen minutes, so a quarter whose two ends agree has one offset.
int localOffsetSeconds(std::int64_t utcMs)
{
    constexpr std::int64_t kBucketMs = 15 * 60 * 1000;
    // No time in milliseconds divides down to this bucket, so the first call on each thread fills
    // the cache.
    thread_local std::int64_t cachedBucket = INT64_MIN;
    thread_local int cachedOffset = 0;
    thread_local bool cachedStable = false;
    const std::int64_t bucket = floorDiv(utcMs, kBucketMs);
    if (bucket != cachedBucket) {
        const int first = offsetFromQt(bucket * kBucketMs);
        const int last = offsetFromQt(bucket * kBucketMs + kBucketMs - 1);
        cachedBucket = bucket;
        cachedOffset = first;
        cachedStable = first == last;
    }
    // A quarter hour that contains a transition has two offsets, so times in it are looked up one
    // by one.
    return cachedStable ? cachedOffset : offsetFromQt(utcMs);
}

// Local wall-clock milliseconds (as if the zone were UTC) to the UTC time they name.
std::int64_t localWallToUtcMs(std::int64_t wallMs)
{
    // The first lookup treats the wall time as UTC and can land on the wrong side of a zone
    // change; the second uses the offset in force at the guess. Say the zone goes from +1 to +2 at
    // 01:00 UTC: wall time 01:30 first gets +2 and the guess 23:30, where +1 holds, so the result
    // is 00:30 UTC.
    const std::int64_t guess = wallMs - std::int64_t{localOffsetSeconds(wallMs)} * 1000;
    return wallMs - std::int64_t{localOffsetSeconds(guess)} * 1000;
}

void putDigits(QChar*& out, std::int64_t value, int width)
{
    // Fills from the right and pads with zeros; digits beyond the width are lost. The value must
    // not be negative, since its remainders would then be negative too.
    for (int i = width - 1; i >= 0; --i) {
        out[i] = QChar(u'0' + static_cast<char16_t>(value % 10));
        value /= 10;
    }
    out += width;
}

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Reads exactly `count` ASCII digits at `pos`.
bool readDigits(QStringView s, qsizetype& pos, int count, std::int64_t& value)
{
    // On failure the position stays where it was, which lets parseIsoTime try an optional part and
    // carry on. The value may already have been overwritten by then.
    if (pos + count > s.size()) {
        return false;
    }
    value = 0;
    for (int i = 0; i < count; ++i) {
        const QChar c = s[pos + i];
        if (!isDigit(c)) {
            return false;
        }
        value = value * 10 + (c.unicode() - u'0');
    }
    pos += count;
    return true;
}

bool skipChar(QStringView s, qsizetype& pos, char16_t c)
{
    if (pos < s.size() && s[pos] == QChar(c)) {
        ++pos;
        return true;
    }
    return false;
}

// Counts the ASCII digits at `pos` and moves past them.
qsizetype skipDigits(QStringView s, qsizetype& pos)
{
    const qsizetype start = pos;
    while (pos < s.size() && isDigit(s[pos])) {
        ++pos;
    }
    return pos - start;
}

// The header of the log's earlier line format: "[...] | H:MM:SS Nms | ".
qsizetype legacyHeaderLength(QStringView text)
{
    qsizetype pos = 0;
    if (!skipChar(text, pos, u'[')) {
        return 0;
    }
    const qsizetype close = text.indexOf(u']', pos);
    if (close < 0) {
        return 0;
    }
    pos = close + 1;
    const auto literal = [&](QStringView what) {
        if (text.mid(pos).startsWith(what)) {
            pos += what.size();
            return true;
        }
        return false;
    };
    if (!literal(u" | ")) {
        return 0;
    }
    const qsizetype hourDigits = skipDigits(text, pos);
    std::int64_t unused = 0;
    // The checks run from left to right and each one moves the position, so their order is the
    // format itself. For "[abc] | 1:02:03 45ms | hello" the header is 23 characters long and
    // "hello" remains.
    if (hourDigits < 1 || hourDigits > 2 || !skipChar(text, pos, u':') || !readDigits(text, pos, 2, unused) ||
        !skipChar(text, pos, u':') || !readDigits(text, pos, 2, unused) || !skipChar(text, pos, u' ') ||
        skipDigits(text, pos) < 1 || !literal(u"ms | ")) {
        return 0;
    }
    return pos;
}

} // namespace

QString appLogLevelName(AppLogLevel level)
{
    switch (level) {
    case AppLogLevel::debug:
        return QStringLiteral("debug");
    case AppLogLevel::info:
        return QStringLiteral("info");
    case AppLogLevel::warning:
        return QStringLiteral("warning");
    case AppLogLevel::error:
        return QStringLiteral("error");
    }
    return QStringLiteral("info");
}

AppLogLevel parseAppLogLevel(QStringView text)
{
    struct Word
    {
        QStringView word;
        AppLogLevel level;
    };
    static constexpr std::array<Word, 13> kWords{{
        {u"debug", AppLogLevel::debug},
        {u"verbose", AppLogLevel::debug},
        {u"trace", AppLogLevel::debug},
        {u"fine", AppLogLevel::debug},
        {u"finer", AppLogLevel::debug},
        {u"finest", AppLogLevel::debug},
        {u"warning", AppLogLevel::warning},
        {u"warn", AppLogLevel::warning},
        {u"error", AppLogLevel::error},
        {u"critical", AppLogLevel::error},
        {u"severe", AppLogLevel::error},
        {u"shout", AppLogLevel::error},
        {u"fatal", AppLogLevel::error},
    }};
    // Trimming and lowering come first, so " WARN " finds "warn". The word "info" needs no row, as
    // it falls through to the default.
    const QString word = text.trimmed().toString().toLower();
    for (const auto& entry : kWords) {
        if (word == entry.word) {
            return entry.level;
        }
    }
    return AppLogLevel::info;
}

QString errorText(const std::exception& error)
{
    if (const auto* own = dynamic_cast<const base::Error*>(&error)) {
        return own->toString();
    }
    return QString::fromUtf8(error.what());
}

QString errorText(const std::exception_ptr& error)
{
    // Rethrowing a null pointer is not allowed, so it is answered here.
    if (!error) {
        return QString::fromUtf16(kUnknownError);
    }
    try {
        // Rethrowing is how the object behind the pointer is reached; what does not derive from
        // std::exception has no text to offer.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorText(e);
    } catch (...) {
        return QString::fromUtf16(kUnknownError);
    }
}

LogEntry::LogEntry(std::int64_t timeMicros, AppLogLevel level, QString tag, QString message,
                   std::optional<QString> error, std::optional<QString> stack, bool utc)
    : _timeMicros(timeMicros), _level(level), _utc(utc), _tag(std::move(tag)), _message(std::move(message)),
      _error(std::move(error)), _stack(std::move(stack))
{
}

QDateTime LogEntry::time() const
{
    return QDateTime::fromMSecsSinceEpoch(floorDiv(_timeMicros, kMicrosPerMs), _utc ? Qt::UTC : Qt::LocalTime);
}

QString LogEntry::text() const
{
    if (!_error && !_stack) {
        return _message;
    }
    QString out = _message;
    if (_error) {
        out += QLatin1Char('\n') + *_error;
    }
    if (_stack) {
        out += QLatin1Char('\n') + *_stack;
    }
    return out;
}

QString formatIsoTime(std::int64_t timeMicros, bool utc)
{
    const std::int64_t ms = floorDiv(timeMicros, kMicrosPerMs);
    // Between 0 and 999 even before 1970, thanks to the floor above. For -1 microsecond, ms is -1
    // and micros is 999, which prints as 1969-12-31T23:59:59.999999Z.
    const std::int64_t micros = timeMicros - ms * kMicrosPerMs;
    const std::int64_t wallMs = utc ? ms : ms + std::int64_t{localOffsetSeconds(ms)} * 1000;
    const std::int64_t days = floorDiv(wallMs, kMsPerDay);
    std::int64_t msOfDay = wallMs - days * kMsPerDay;
    const CivilDate date = civilFromDays(days);

    // Longest form: "+YYYYYY-MM-DDTHH:MM:SS.mmmuuuZ".
    std::array<QChar, 32> buffer{};
    QChar* out = buffer.data();
    // Other years get a sign and six digits, the form parseIsoTime expects after a sign. Six are
    // enough, as 64-bit microseconds reach only about 292,000 years from 1970.
    if (date.year >= 0 && date.year <= 9999) {
        putDigits(out, date.year, 4);
    } else {
        *out++ = date.year < 0 ? u'-' : u'+';
        putDigits(out, std::abs(date.year), 6);
    }
    *out++ = u'-';
    putDigits(out, date.month, 2);
    *out++ = u'-';
    putDigits(out, date.day, 2);
    *out++ = u'T';
    putDigits(out, msOfDay / 3'600'000, 2);
    msOfDay %= 3'600'000;
    *out++ = u':';
    putDigits(out, msOfDay / 60'000, 2);
    msOfDay %= 60'000;
    *out++ = u':';
    putDigits(out, msOfDay / 1000, 2);
    *out++ = u'.';
    putDigits(out, msOfDay % 1000, 3);
    if (micros != 0) {
        putDigits(out, micros, 3);
    }
    if (utc) {
        *out++ = u'Z';
    }
    return QString(buffer.data(), out - buffer.data());
}

std::optional<ParsedTime> parseIsoTime(QStringView s)
{
    qsizetype pos = 0;
    std::int64_t year = 0;
    if (pos < s.size() && (s[pos] == u'+' || s[pos] == u'-')) {
        const bool negative = s[pos] == u'-';
        ++pos;
        if (!readDigits(s, pos, 6, year)) {
            return std::nullopt;
        }
        year = negative ? -year : year;
    } else if (!readDigits(s, pos, 4, year)) {
        return std::nullopt;
    }
    std::int64_t month = 0;
    std::int64_t day = 0;
    // The result is ignored because the dash is optional: "2024-01-31" and "20240131" read the
    // same.
    skipChar(s, pos, u'-');
    if (!readDigits(s, pos, 2, month)) {
        return std::nullopt;
    }
    skipChar(s, pos, u'-');
    if (!readDigits(s, pos, 2, day)) {
        return std::nullopt;
    }
    // The month is tested before daysInMonth uses it as an index.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, static_cast<int>(month))) {
        return std::nullopt;
    }

    std::int64_t hour = 0;
    std::int64_t minute = 0;
    std::int64_t second = 0;
    std::int64_t fraction = 0; // microseconds
    bool utc = false;
    std::int64_t offsetMinutes = 0;
    if (pos < s.size()) {
        if (s[pos] != u'T' && s[pos] != u't' && s[pos] != u' ') {
            return std::nullopt;
        }
        ++pos;
        if (!readDigits(s, pos, 2, hour)) {
            return std::nullopt;
        }
        const qsizetype beforeMinute = pos;
        skipChar(s, pos, u':');
        if (readDigits(s, pos, 2, minute)) {
            const qsizetype beforeSecond = pos;
            skipChar(s, pos, u':');
            if (readDigits(s, pos, 2, second)) {
                if (skipChar(s, pos, u'.') || skipChar(s, pos, u',')) {
                    const qsizetype start = pos;
                    const qsizetype count = skipDigits(s, pos);
                    if (count == 0) {
                        return std::nullopt;
                    }
                    // Always takes six places: a missing digit counts as zero and further ones are
                    // dropped, so "5" becomes 500000 and "1234567" becomes 123456.
                    for (qsizetype i = 0; i < 6; ++i) {
                        fraction = fraction * 10 + (i < count ? s[start + i].unicode() - u'0' : 0);
                    }
                }
            } else {
                // Goes back to before the colon, so "12:30" is accepted without seconds while the
                // stray colon of "12:30:" is left over and rejected at the end.
                pos = beforeSecond;
            }
        } else {
            pos = beforeMinute;
        }
        if (hour > 23 || minute > 59 || second > 59) {
            return std::nullopt;
        }
        skipChar(s, pos, u' ');
        if (skipChar(s, pos, u'Z') || skipChar(s, pos, u'z')) {
            utc = true;
        } else if (pos < s.size() && (s[pos] == u'+' || s[pos] == u'-')) {
            const bool negative = s[pos] == u'-';
            ++pos;
            std::int64_t offHours = 0;
            std::int64_t offMinutes = 0;
            if (!readDigits(s, pos, 2, offHours)) {
                return std::nullopt;
            }
            const qsizetype beforeOffMinute = pos;
            skipChar(s, pos, u':');
            if (!readDigits(s, pos, 2, offMinutes)) {
                pos = beforeOffMinute;
            }
            if (offHours > 23 || offMinutes > 59) {
                return std::nullopt;
            }
            // An offset is folded into the time and not kept; such an entry is written back with
            // "Z".
            utc = true;
            offsetMinutes = (offHours * 60 + offMinutes) * (negative ? -1 : 1);
        }
        if (pos != s.size()) {
            return std::nullopt;
        }
    }

    const std::int64_t days = daysFromCivil(year, static_cast<int>(month), static_cast<int>(day));
    // Must come before the multiplications: a six-digit year can reach some 364 million days, and
    // that many in microseconds would overflow 64 bits.
    if (days > kMaxAbsDays || days < -kMaxAbsDays) {
        return std::nullopt;
    }
    const std::int64_t wallMs = days * kMsPerDay + ((hour * 60 + minute) * 60 + second) * 1000;
    // An offset is what local time is ahead of UTC, hence the subtraction: 12:00+02:00 has 120
    // minutes and becomes 10:00 UTC.
    const std::int64_t utcMs = utc ? wallMs - offsetMinutes * 60'000 : localWallToUtcMs(wallMs);
    return ParsedTime{utcMs * kMicrosPerMs + fraction, utc};
}

QString LogEntry::formatLine() const
{
    const QString body = text();
    QString line = formatIsoTime(_timeMicros, _utc);
    line.reserve(line.size() + 16 + _tag.size() + body.size() + 8);
    line += QLatin1Char('\t') + appLogLevelName(_level) + QLatin1Char('\t') + _tag + QLatin1Char('\t');
    // Copies whole runs between line breaks. For "a", CR, LF, "b" the CR ends the first run and
    // adds nothing, the LF adds the two-character mark, and the tail after the loop adds "b".
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < body.size(); ++i) {
        const QChar c = body[i];
        if (c == u'\r' || c == u'\n') {
            line += QStringView(body).mid(runStart, i - runStart);
            if (c == u'\n') {
                line += QLatin1String("\\n");
            }
            runStart = i + 1;
        }
    }
    line += QStringView(body).mid(runStart);
    return line;
}

std::optional<LogEntry> LogEntry::tryParseLine(QStringView line)
{
    // Only the first three TABs separate fields, so TABs inside the text survive. A missing one
    // carries -1 through to the single check below.
    const qsizetype tab1 = line.indexOf(u'\t');
    const qsizetype tab2 = tab1 < 0 ? -1 : line.indexOf(u'\t', tab1 + 1);
    const qsizetype tab3 = tab2 < 0 ? -1 : line.indexOf(u'\t', tab2 + 1);
    if (tab3 < 0) {
        return std::nullopt;
    }
    const auto time = parseIsoTime(line.first(tab1));
    if (!time) {
        return std::nullopt;
    }
    QString text = line.mid(tab3 + 1).toString();
    text.replace(QLatin1String("\\n"), QLatin1String("\n"));
    // Lines in the earlier format repeat their own header inside the text; it is cut off so that
    // only the message is kept.
    if (const qsizetype header = legacyHeaderLength(text); header > 0) {
        text.remove(0, header);
    }
    // Error and stack stay empty because the text already contains them. The zone flag is kept, so
    // formatLine writes the time in the same kind of zone again.
    return LogEntry(time->micros, parseAppLogLevel(line.mid(tab1 + 1, tab2 - tab1 - 1)),
                    line.mid(tab2 + 1, tab3 - tab2 - 1).toString(), std::move(text), std::nullopt, std::nullopt,
                    time->utc);
}

} // namespace tallowby
