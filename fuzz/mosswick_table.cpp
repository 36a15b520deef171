// Message tables on arbitrary text: parsed rows are all as wide as the header, a table
// of two or more columns survives being written and read again, and the table found at
// a caret is a whole block of lines around it.
#include "mosswick/src/markdown/markdown_table_codec.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using mosswick::MarkdownTableCodec;

void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

void checkRangeAt(const QString& text, qsizetype caret)
{
    const auto range = MarkdownTableCodec::tableRangeAt(text, caret);
    if (!range) {
        return;
    }
    const qsizetype clamped = std::clamp<qsizetype>(caret, 0, text.size());
    require(range->start >= 0 && range->start < range->end && range->end <= text.size());
    require(range->start <= clamped && clamped <= range->end);
    require(range->start == 0 || text.at(range->start - 1) == u'\n');
    require(range->end == text.size() || text.at(range->end) == u'\n');
    require(!MarkdownTableCodec::parse(text.mid(range->start, range->end - range->start)).isEmpty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t kMaxInput = 64 * 1024;
    if (size > kMaxInput) {
        return 0;
    }
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    const QList<QStringList> rows = MarkdownTableCodec::parse(text);
    if (!rows.isEmpty()) {
        const qsizetype width = rows.constFirst().size();
        require(width >= 1);
        for (const QStringList& row : rows) {
            require(row.size() == width);
            for (const QString& cell : row) {
                require(!cell.contains(u'\n') && cell == cell.trimmed());
            }
        }
        const QString written = MarkdownTableCodec::serialize(rows);
        require(!written.isEmpty() && !written.endsWith(u'\n'));
        if (width >= 2) {
            require(MarkdownTableCodec::parse(written) == rows);
            require(MarkdownTableCodec::tableRangeAt(written, 0).has_value());
        }
    }

    const qsizetype length = text.size();
    for (const qsizetype caret : {qsizetype(-1), qsizetype(0), length / 3, length / 2, length - 1, length, length + 1}) {
        checkRangeAt(text, caret);
    }
    return 0;
}
