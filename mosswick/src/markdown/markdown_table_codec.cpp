/*
 * Converts between rows of cell texts and the lines of a markdown table, and finds the table
 * around a caret. serialize and parse share one escape: a bar inside a cell is written with a
 * backslash and read back as a bar. tableRangeAt returns the stretch of text that holds a table,
 * which is the form that parse reads. Nothing is kept between calls.
 */
#include "mosswick/src/markdown/markdown_table_codec.h"

#include "mosswick/src/markdown/message_markdown.h"

#include <algorithm>

namespace mosswick {
namespace {

const QString kEscapedBar = QStringLiteral("\\|");
const QString kCellSeparator = QStringLiteral(" | ");
// Has no bar in front, so serialize adds one: two columns give "| --- | --- |".
const QString kSeparatorCell = QStringLiteral(" --- |");

QString rowLine(const QStringList& cells)
{
    return QStringLiteral("| ") + cells.join(kCellSeparator) + QStringLiteral(" |");
}

// A cell as one line of the table: its line feeds as spaces, its bars escaped.
QString writtenCell(QString cell)
{
    // A line feed left in a cell would end the table row, and a bare bar would start another cell.
    cell.replace(u'\n', u' ');
    cell.replace(QStringLiteral("|"), kEscapedBar);
    return cell.trimmed();
}

bool isBlank(QStringView text)
{
    return text.trimmed().isEmpty();
}

// A line of the text (start to its line feed or the end) that could belong to a table.
bool isTableLine(const QString& text, qsizetype start, qsizetype end)
{
    const QStringView line = QStringView(text).mid(start, end - start);
    return !isBlank(line) && line.contains(u'|');
}

// The last line has no line feed and ends at the end of the text.
qsizetype lineEndFrom(const QString& text, qsizetype start)
{
    const qsizetype feed = text.indexOf(u'\n', start);
    return feed < 0 ? text.size() : feed;
}

} // namespace

// Pads short rows to the widest one and puts the separator line after the first row, which makes
// that row the header. The rows {A, B} and {1} become "| A | B |", "| --- | --- |" and "| 1 |  |".
// Without any cell the result is empty.
QString MarkdownTableCodec::serialize(const QList<QStringList>& rows)
{
    qsizetype columns = 0;
    for (const QStringList& row : rows) {
        columns = std::max(columns, row.size());
    }
    if (columns == 0) {
        return {};
    }
    QStringList lines;
    lines.reserve(rows.size() + 1);
    for (const QStringList& row : rows) {
        QStringList cells;
        cells.reserve(columns);
        for (qsizetype column = 0; column < columns; ++column) {
            cells.append(column < row.size() ? writtenCell(row.at(column)) : QString());
        }
        lines.append(rowLine(cells));
        if (lines.size() == 1) {
            lines.append(u'|' + kSeparatorCell.repeated(columns));
        }
    }
    return lines.join(u'\n');
}

// Blank lines are skipped and not counted, and a separator is dropped only as the second line that
// counts; further down it is read as a row. The first row sets the width: longer rows are cut to
// it and shorter ones filled with empty cells.
QList<QStringList> MarkdownTableCodec::parse(const QString& text)
{
    QList<QStringList> rows;
    qsizetype kept = 0;
    for (const QString& line : text.split(u'\n')) {
        if (isBlank(line)) {
            continue;
        }
        ++kept;
        if (kept == 2 && MessageMarkdown::isTableSeparatorLine(line)) {
            continue;
        }
        rows.append(splitRow(line));
    }
    if (rows.isEmpty()) {
        return rows;
    }
    const qsizetype width = rows.constFirst().size();
    for (QStringList& row : rows) {
        if (row.size() > width) {
            row.resize(width);
        }
        while (row.size() < width) {
            row.append(QString());
        }
    }
    return rows;
}

// The outer bars are optional. "| a\|b | c |" gives "a|b" and "c". There is at least one cell in
// the result, even for a blank line.
QStringList MarkdownTableCodec::splitRow(const QString& line)
{
    QStringView rest = QStringView(line).trimmed();
    if (rest.startsWith(u'|')) {
        rest = rest.mid(1);
    }
    // An escaped bar at the end is part of the last cell and has to stay.
    if (rest.endsWith(u'|') && !rest.endsWith(kEscapedBar)) {
        rest.chop(1);
    }
    QStringList cells;
    QString cell;
    for (qsizetype i = 0; i < rest.size(); ++i) {
        const QChar c = rest.at(i);
        if (c == u'\\' && i + 1 < rest.size() && rest.at(i + 1) == u'|') {
            cell += u'|';
            ++i;
        } else if (c == u'|') {
            cells.append(cell.trimmed());
            cell.clear();
        } else {
            cell += c;
        }
    }
    cells.append(cell.trimmed());
    return cells;
}

// Grows the caret's line upwards and downwards while the neighbouring lines are not blank and
// contain a bar. The range runs from the start of the first line to the end of the last, without
// its line feed.
std::optional<TextRange> MarkdownTableCodec::tableRangeAt(const QString& text, qsizetype caret)
{
    if (text.isEmpty() || !text.contains(u'|')) {
        return std::nullopt;
    }
    caret = std::clamp<qsizetype>(caret, 0, text.size());
    // A start position of -1 makes lastIndexOf search from the end of the text, so a caret at 0 is
    // handled apart. A caret just after a line feed belongs to the line that follows.
    const qsizetype lineStart = caret == 0 ? 0 : text.lastIndexOf(u'\n', caret - 1) + 1;
    const qsizetype lineEnd = lineEndFrom(text, lineStart);
    if (!isTableLine(text, lineStart, lineEnd)) {
        return std::nullopt;
    }

    qsizetype top = lineStart;
    while (top > 0) {
        // The line above ends at the line feed just before `top`.
        const qsizetype aboveEnd = top - 1;
        const qsizetype aboveStart = aboveEnd == 0 ? 0 : text.lastIndexOf(u'\n', aboveEnd - 1) + 1;
        if (!isTableLine(text, aboveStart, aboveEnd)) {
            break;
        }
        top = aboveStart;
    }

    qsizetype bottom = lineEnd;
    // A line feed at the very end of the text does not open another line.
    while (bottom + 1 < text.size()) {
        const qsizetype nextStart = bottom + 1;
        const qsizetype nextEnd = lineEndFrom(text, nextStart);
        if (!isTableLine(text, nextStart, nextEnd)) {
            break;
        }
        bottom = nextEnd;
    }

    const QStringList lines = text.mid(top, bottom - top).split(u'\n');
    // The separator has to be the second line of the block; lines with bars but without it there
    // are not taken for a table.
    if (lines.size() >= 2 && MessageMarkdown::isTableSeparatorLine(lines.at(1))) {
        return TextRange{top, bottom};
    }
    return std::nullopt;
}

} // namespace mosswick
