#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <optional>

// Dates and times as a locale writes them for a skeleton of ICU's date patterns.
namespace app {

// The wall-clock fields of `wallClock` (its date and time as they read, whatever its
// zone) in the locale's best pattern for the skeleton ("yMMMd", "Hm"), in the
// Gregorian calendar; none when the locale's data gives no pattern.
[[nodiscard]] std::optional<QString> skeletonDateText(const QDateTime& wallClock, const QString& localeName,
                                                      QStringView skeleton);

} // namespace app
