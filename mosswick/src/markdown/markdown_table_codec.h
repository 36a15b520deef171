#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace mosswick {

// A range of a text in UTF-16 code units, as a text field's selection counts them:
// start inclusive, end exclusive.
struct TextRange
{
    qsizetype start = 0;
    qsizetype end = 0;

    friend bool operator==(const TextRange&, const TextRange&) = default;
};

// The text side of message tables: rows of cells to and from a pipe table. The first
// row is the header. Stateless; malformed pipe text reads as whatever cells its bars give.
class MarkdownTableCodec final
{
public:
    MarkdownTableCodec() = delete;

    // The pipe table of the rows, without a line feed at the end, every row as wide as the
    // longest; an empty text when no row has a cell. Line breaks in a cell become spaces
    // and bars are escaped, so every cell stays in its row and column.
    [[nodiscard]] static QString serialize(const QList<QStringList>& rows);

    // The rows of a pipe table, each as wide as the header row. The separator line is
    // skipped only as the second non-blank line. No rows for a text of blank lines.
    [[nodiscard]] static QList<QStringList> parse(const QString& text);

    // The pipe table around the caret's line: a block of lines with bars whose second
    // line is a separator line; none elsewhere.
    [[nodiscard]] static std::optional<TextRange> tableRangeAt(const QString& text, qsizetype caret);

    // The cells of one table line: outer bars dropped, "\|" read as a bar inside a cell,
    // cells trimmed.
    [[nodiscard]] static QStringList splitRow(const QString& line);
};

} // namespace mosswick
