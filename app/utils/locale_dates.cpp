#include "app/utils/locale_dates.h"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>

namespace app {

namespace {

// Dates are written in the Gregorian calendar, whatever the locale's own.
constexpr char kGregorian[] = "@calendar=gregorian";

} // namespace

std::optional<QString> skeletonDateText(const QDateTime& wallClock, const QString& localeName, QStringView skeleton)
{
    UErrorCode status = U_ZERO_ERROR;
    const QByteArray name = localeName.toLatin1() + QByteArray(kGregorian);
    const icu::Locale locale(name.constData());
    const std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status) || !generator) {
        return std::nullopt;
    }
    const icu::UnicodeString pattern = generator->getBestPattern(
        icu::UnicodeString(reinterpret_cast<const UChar*>(skeleton.utf16()), static_cast<int32_t>(skeleton.size())),
        status);
    icu::SimpleDateFormat format(pattern, locale, status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    // The same fields as a UTC time, written at UTC: the wall clock, whatever ICU takes for the zone.
    format.setTimeZone(*icu::TimeZone::getGMT());
    const QDateTime fields(wallClock.date(), wallClock.time(), Qt::UTC);
    icu::UnicodeString text;
    format.format(static_cast<UDate>(fields.toMSecsSinceEpoch()), text);
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

} // namespace app
