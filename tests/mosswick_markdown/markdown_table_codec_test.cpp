/*
 * Checks the conversion between lists of rows and pipe-table text, the splitting of one line into
 * cells, and the search for the table around a caret. Qt Test runs each slot once for every row
 * added by the slot of the same name ending in _data, and QFETCH reads the columns by name. One
 * sample table is both the expected text of a writing case and the base of the caret offsets, so
 * changing it shifts those offsets too.
 */
#include "mosswick/src/markdown/markdown_table_codec.h"
#include "tests/support/test_main.h"
#include "tests/support/text_literal.h"

#include <QTest>

using mosswick::MarkdownTableCodec;
using mosswick::TextRange;
using Rows = QList<QStringList>;

namespace {

using qvtest::s;

QStringList row(std::initializer_list<const char*> cells)
{
    QStringList result;
    for (const char* cell : cells) {
        result.append(s(cell));
    }
    return result;
}

// The text is 33 characters long: the header takes 0 to 8, the separator 10 to 22 and the last row
// 24 to 32, with line feeds at 9 and 23.
const char* const kTable = "| A | B |\n| --- | --- |\n| 1 | 2 |";

} // namespace

// Q_OBJECT in a .cpp file needs the generated .moc included at the end of the same file; without
// it the slots have no meta-object code and the build fails.
class MarkdownTableCodecTest final : public QObject
{
    Q_OBJECT

private slots:
    void serialize_data()
    {
        QTest::addColumn<Rows>("rows");
        QTest::addColumn<QString>("text");
        QTest::newRow("two by two") << Rows{row({"A", "B"}), row({"1", "2"})} << s(kTable);
        QTest::newRow("short row filled") << Rows{row({"X", "Y", "Z"}), row({"1"})}
                                          << s("| X | Y | Z |\n| --- | --- | --- |\n| 1 |  |  |");
        // The width comes from the longest row, not from the header, so a header of one cell is
        // padded to two and gets two separator cells.
        QTest::newRow("longest row sets the width") << Rows{row({"h"}), row({"a", "b"})}
                                                    << s("| h |  |\n| --- | --- |\n| a | b |");
        QTest::newRow("header only") << Rows{row({"h"})} << s("| h |\n| --- |");
        // A bar inside a cell gets a backslash so that it does not end the cell, and a line feed
        // becomes a space because a table row must stay on one line.
        QTest::newRow("bar, line feed, spaces") << Rows{row({"a|b", "two\nlines", " x "})}
                                                << s("| a\\|b | two lines | x |\n| --- | --- | --- |");
        // The line feed turns into a space and is then trimmed, so a cell holding nothing else
        // becomes empty and leaves just the two padding spaces between its bars.
        QTest::newRow("line feed at the end trimmed") << Rows{row({"end\n", "\n"})}
                                                      << s("| end |  |\n| --- | --- |");
        QTest::newRow("no rows") << Rows{} << QString();
        QTest::newRow("rows without cells") << Rows{QStringList{}, QStringList{}} << QString();
    }
    void serialize()
    {
        QFETCH(Rows, rows);
        QFETCH(QString, text);
        QCOMPARE(MarkdownTableCodec::serialize(rows), text);
    }

    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Rows>("rows");
        QTest::newRow("escaped bar") << s("| a \\| b | c |") << Rows{row({"a | b", "c"})};
        QTest::newRow("no outer bars, short row filled")
            << s("a | b\n--- | ---\nc") << Rows{row({"a", "b"}), row({"c", ""})};
        // In reading, the first row fixes the width: later rows lose cells beyond it, as z here,
        // or are filled with empty ones, as in the case before.
        QTest::newRow("long row cut") << s("| x |\n| y | z |") << Rows{row({"x"}), row({"y"})};
        QTest::newRow("blank lines only") << s("\n  \n\t\n") << Rows{};
        QTest::newRow("empty text") << QString() << Rows{};
        // Blank lines are dropped before lines are counted, so the separator still counts as the
        // second line although it is the fifth in the text.
        QTest::newRow("blank lines skipped, separator second kept line")
            << s("\n| A | B |\n\n|:---|---:|\n| 1 | 2 |\n")
            << Rows{row({"A", "B"}), row({"1", "2"})};
        QTest::newRow("separator elsewhere is a row")
            << s("| A | B |\n| 1 | 2 |\n| --- | --- |") << Rows{row({"A", "B"}), row({"1", "2"}), row({"---", "---"})};
        // A separator needs at least two cells. With one column the hyphens are read as an
        // ordinary row.
        QTest::newRow("one-column separator is a row") << s("| A |\n| --- |\n| 1 |")
                                                       << Rows{row({"A"}), row({"---"}), row({"1"})};
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(Rows, rows);
        QCOMPARE(MarkdownTableCodec::parse(text), rows);
    }

    void splitRow_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("cells");
        QTest::newRow("outer bars") << s("  | a |  b |  ") << row({"a", "b"});
        QTest::newRow("no bars") << s(" plain ") << row({"plain"});
        // Both bars are outer ones and are removed, which leaves one empty cell. A single bar
        // gives the same result, so a line never splits into zero cells in these cases.
        QTest::newRow("two bars") << s("||") << row({""});
        QTest::newRow("one bar") << s("|") << row({""});
        QTest::newRow("empty inner cell") << s("| a || b |") << row({"a", "", "b"});
        // The backslash makes the last bar part of the cell, so it is not removed as the closing
        // bar.
        QTest::newRow("escaped last bar stays") << s("| a \\|") << row({"a |"});
        // A backslash is an escape only directly before a bar. In the second cell a space stands
        // between the two, so the backslash is kept and the bar still closes the cell.
        QTest::newRow("lone backslash kept") << s("| a\\b | c\\ |") << row({"a\\b", "c\\"});
    }
    void splitRow()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, cells);
        QCOMPARE(MarkdownTableCodec::splitRow(line), cells);
    }

    // What serialize writes, parse reads back: trimmed cells, line feeds as spaces,
    // every row as wide as the longest.
    void roundTrip_data()
    {
        QTest::addColumn<Rows>("rows");
        QTest::addColumn<Rows>("read");
        QTest::newRow("plain") << Rows{row({"A", "B"}), row({"1", "2"})} << Rows{row({"A", "B"}), row({"1", "2"})};
        // These cells hold backslashes of their own, next to a bar and at the end of a cell, where
        // a careless escape would change the text or merge two cells.
        QTest::newRow("bars and backslashes")
            << Rows{row({"a|b", "\\", "|"}), row({"x\\|y", "c\\", "||"})}
            << Rows{row({"a|b", "\\", "|"}), row({"x\\|y", "c\\", "||"})};
        QTest::newRow("line feeds and spaces") << Rows{row({" two\nlines ", "\n"}), row({"a"})}
                                               << Rows{row({"two lines", ""}), row({"a", ""})};
        // Since writing pads the header to three cells, reading, which cuts rows to the header's
        // width, loses nothing from the longer row.
        QTest::newRow("ragged") << Rows{row({"h"}), row({"a", "b", "c"}), row({})}
                                << Rows{row({"h", "", ""}), row({"a", "b", "c"}), row({"", "", ""})};
        // Position alone tells the separator from data: the header of hyphens comes first, the
        // real separator second, and the row of hyphens after it stays a row.
        QTest::newRow("separator-like cells") << Rows{row({"---", "---"}), row({"---", ":---:"})}
                                              << Rows{row({"---", "---"}), row({"---", ":---:"})};
        QTest::newRow("unicode") << Rows{row({"Привет", "😀"})} << Rows{row({"Привет", "😀"})};
    }
    void roundTrip()
    {
        QFETCH(Rows, rows);
        QFETCH(Rows, read);
        QCOMPARE(MarkdownTableCodec::parse(MarkdownTableCodec::serialize(rows)), read);
    }

    void tableRangeAt_data()
    {
        QTest::addColumn<QString>("text");
        // The offsets below are wrapped in qsizetype because Qt Test rejects a value whose type
        // differs from its column's, and a bare literal would be an int.
        QTest::addColumn<qsizetype>("caret");
        QTest::addColumn<qsizetype>("start"); // -1: none
        QTest::addColumn<qsizetype>("end");
        const QString table = s(kTable);
        const qsizetype size = table.size();
        QTest::newRow("start of the table") << table << qsizetype(0) << qsizetype(0) << size;
        QTest::newRow("in the separator") << table << qsizetype(13) << qsizetype(0) << size;
        QTest::newRow("end of the text") << table << size << qsizetype(0) << size;
        // Offset 83 is taken as 33, the end of the text, and -3 in the next case as 0.
        QTest::newRow("caret clamped above") << table << size + 50 << qsizetype(0) << size;
        QTest::newRow("caret clamped below") << table << qsizetype(-3) << qsizetype(0) << size;

        const QString around = s("intro\n\n") + table + s("\n\noutro");
        const qsizetype tableStart = 7;
        QTest::newRow("paragraph before") << around << qsizetype(2) << qsizetype(-1) << qsizetype(-1);
        // Offset 6 lies between the two line feeds, on the empty line itself, which belongs to no
        // table.
        QTest::newRow("blank line before") << around << qsizetype(6) << qsizetype(-1) << qsizetype(-1);
        QTest::newRow("inside, text around") << around << tableStart + 20 << tableStart << tableStart + size;
        QTest::newRow("end of the last row") << around << tableStart + size << tableStart << tableStart + size;
        QTest::newRow("paragraph after") << around << around.size() << qsizetype(-1) << qsizetype(-1);

        const QString second = s("| C | D |\n|---|---|\n| 3 | 4 |");
        const QString two = table + s("\n\n") + second;
        const qsizetype secondStart = size + 2;
        QTest::newRow("first of two") << two << qsizetype(3) << qsizetype(0) << size;
        // The first table ends at 33 and the second starts at 35. A caret at 34 is on the blank
        // line, so neither is chosen.
        QTest::newRow("between two") << two << size + 1 << qsizetype(-1) << qsizetype(-1);
        QTest::newRow("second of two") << two << secondStart + 1 << secondStart << qsizetype(two.size());

        const QString trailing = table + s("\n");
        // After the final line feed the caret is on an empty last line, outside the table. The
        // range found from inside the table also ends before that line feed.
        QTest::newRow("after a final line feed") << trailing << qsizetype(trailing.size()) << qsizetype(-1)
                                                 << qsizetype(-1);
        QTest::newRow("final line feed left out") << trailing << qsizetype(3) << qsizetype(0) << size;

        // The line with a bar above joins the block, which makes the separator its third line. It
        // must be the second, so no table is found.
        QTest::newRow("bar line above the header") << s("a | b\n") + table << qsizetype(8) << qsizetype(-1)
                                                   << qsizetype(-1);
        QTest::newRow("one column") << s("| A |\n| --- |\n| 1 |") << qsizetype(2) << qsizetype(-1) << qsizetype(-1);
        QTest::newRow("no bars") << s("plain\ntext") << qsizetype(2) << qsizetype(-1) << qsizetype(-1);
        QTest::newRow("empty") << QString() << qsizetype(0) << qsizetype(-1) << qsizetype(-1);
        QTest::newRow("no separator") << s("| a |\n| b |") << qsizetype(1) << qsizetype(-1) << qsizetype(-1);
        QTest::newRow("line feed first") << s("\n") + table << qsizetype(1) << qsizetype(1) << size + 1;
    }
    void tableRangeAt()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, caret);
        QFETCH(qsizetype, start);
        QFETCH(qsizetype, end);
        const std::optional<TextRange> range = MarkdownTableCodec::tableRangeAt(text, caret);
        if (start < 0) {
            QVERIFY(!range);
        } else {
            QVERIFY(range);
            // The parentheses are needed because the preprocessor would otherwise take the comma
            // between the braces as one between macro arguments.
            QCOMPARE(*range, (TextRange{start, end}));
        }
    }
};

QV_TEST_CLASS(MarkdownTableCodecTest)
#include "markdown_table_codec_test.moc"
