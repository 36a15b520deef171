// Lines of the log file as the start-up replay reads them: any bytes, decoded
// with replacement and split at LF. A line that parses must format into a line
// that parses again to the same level and tag.
#include "tallowby/src/log_entry.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (QStringView line : QStringView(text).split(u'\n')) {
        const auto entry = tallowby::LogEntry::tryParseLine(line);
        if (!entry) {
            continue;
        }
        const auto again = tallowby::LogEntry::tryParseLine(entry->formatLine());
        if (!again || again->level() != entry->level() || again->tag() != entry->tag()) {
            std::abort();
        }
    }
    return 0;
}
