#pragma once

#include "base/errors.h"
#include "base/json_fwd.h"

#include <QDateTime>

#include <cstdint>
#include <optional>

// Times in stored records: integer milliseconds since 1970-01-01T00:00:00Z (the
// floor of the microseconds divided by 1000, see base::microsToMs), read back with
// millisecond precision.
namespace app {

// A stored time outside the range of the date type.
QV_DECLARE_ERROR(TimeRangeError, base::FormatError)

// ±8,640,000,000,000,000 ms, the range of the date type.
inline constexpr std::int64_t kMaxStoredMs = 8'640'000'000'000'000;

// The stored count of a time (0 for an invalid time).
[[nodiscard]] std::int64_t storedMs(const QDateTime& time);
// The time of a stored count, local or UTC. Throws TimeRangeError naming `member`
// when the count lies outside the range.
[[nodiscard]] QDateTime localTimeFromMs(std::int64_t ms, const char* member);
[[nodiscard]] QDateTime utcTimeFromMs(std::int64_t ms, const char* member);

// The count held by `member`: nothing when it is missing or null; FormatError when it
// is no integer; TimeRangeError when it lies outside the range.
[[nodiscard]] std::optional<std::int64_t> optStoredMs(const base::Json& object, const char* member);

} // namespace app
