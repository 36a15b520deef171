/*
 * Converts between date-times and the millisecond counts of stored records. Reading checks the
 * count against kMaxStoredMs on both sides of zero and puts the member's name into the error;
 * storedMs makes no such check.
 */
#include "app/models/stored_time.h"

#include "base/json.h"

namespace app {

namespace {

[[noreturn]] void outOfRange(const char* member)
{
    throw TimeRangeError(QString::fromUtf8(member) + QStringLiteral(": time out of range"));
}

void checkRange(std::int64_t ms, const char* member)
{
    if (ms < -kMaxStoredMs || ms > kMaxStoredMs) {
        outOfRange(member);
    }
}

} // namespace

std::int64_t storedMs(const QDateTime& time)
{
    return time.isValid() ? time.toMSecsSinceEpoch() : 0;
}

QDateTime localTimeFromMs(std::int64_t ms, const char* member)
{
    checkRange(ms, member);
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
}

QDateTime utcTimeFromMs(std::int64_t ms, const char* member)
{
    checkRange(ms, member);
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

std::optional<std::int64_t> optStoredMs(const base::Json& object, const char* member)
{
    // A value that is no object gets the end iterator, which skips the unsigned test and leaves
    // the case to optInt64.
    const auto it = object.is_object() ? object.find(member) : object.end();
    // The comparison is made unsigned and before the signed read, since a count above the signed
    // maximum has no signed value to check.
    if (it != object.end() && it->is_number_unsigned() &&
        it->get<std::uint64_t>() > static_cast<std::uint64_t>(kMaxStoredMs)) {
        outOfRange(member); // an integer, only too large for a signed count
    }
    const std::optional<std::int64_t> ms = base::optInt64(object, member);
    if (ms) {
        checkRange(*ms, member);
    }
    return ms;
}

} // namespace app
