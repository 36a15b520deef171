/*
 * Exercises the table editor in two layers. The first test class drives the state object directly:
 * a start table is brought into shape, cells and columns change, and submit turns the rows into
 * Markdown. The second opens the screen in a window, works it with keys and clicks, and reads the
 * outcome from the future that the opening call returned. Events are processed after opening,
 * after confirming or leaving, and before a width is read, so that pending work is done by then.
 * The small helpers at the top build rows and find the drawn field around a cell.
 */
#include "mosswick/src/app_screen_bar.h"
#include "mosswick/src/input_decoration.h"
#include "mosswick/src/markdown/table_editor_screen.h"
#include "tests/mosswick/kit_test_window.h"
#include "tests/support/test_main.h"

#include <QLineEdit>
#include <QTest>

using mosswick::TableEditorScreen;
using mosswick::TableEditorState;
using Rows = QList<QStringList>;
using OptionalRows = std::optional<Rows>;

// QFETCH and addColumn look a column's type up as a meta type. Qt covers QList<QStringList> by
// itself; the optional around it is declared here.
Q_DECLARE_METATYPE(OptionalRows)

namespace {

// The literals are read as UTF-8. An empty literal gives an empty string, which compares equal to
// the null strings that blankRows uses, so the two helpers can be mixed in one expected table.
QStringList row(std::initializer_list<const char*> cells)
{
    QStringList result;
    for (const char* cell : cells) {
        result.append(QString::fromUtf8(cell));
    }
    return result;
}

// Makes a table of the given size by repeating one blank row, so blankRows(3, 3) is a header and
// two rows below it.
Rows blankRows(int rows, int columns)
{
    return Rows(rows, QStringList(columns, QString()));
}

// The drawn field around a cell's text field.
int fieldWidth(const QLineEdit* edit)
{
    // The walk starts at the text field itself and stops at the nearest decorated field above it,
    // which is the widget whose width the layout sets.
    for (const QWidget* w = edit; w; w = w->parentWidget()) {
        if (qobject_cast<const mosswick::DecoratedField*>(w)) {
            return w->width();
        }
    }
    // No real width is negative, so a missing field, or a null edit, fails the comparison instead
    // of passing by chance.
    return -1;
}

// Sets just the labels listed here. The confirm button's name is left alone, and
// newTableTypedAndConfirmed expects it to be OK all the same.
mosswick::MarkdownComposerL10n texts()
{
    mosswick::MarkdownComposerL10n l10n;
    l10n.tableTitle = QStringLiteral("Table");
    l10n.tableAddColumn = QStringLiteral("Add column");
    l10n.tableRemoveColumn = QStringLiteral("Remove column");
    l10n.tableHeaderHint = QStringLiteral("Header");
    return l10n;
}

} // namespace

class TableEditorStateTest final : public QObject
{
    Q_OBJECT

private slots:
    // The header's length decides the column count, kept between one and eight, and the other rows
    // are filled or cut to it. A blank row follows unless the last row below the header is blank
    // already. With no table, or one without rows, the start is three by three.
    void start_data()
    {
        QTest::addColumn<OptionalRows>("initial");
        QTest::addColumn<Rows>("rows");
        QTest::newRow("new table") << OptionalRows() << blankRows(3, 3);
        QTest::newRow("no rows") << OptionalRows(Rows{}) << blankRows(3, 3);
        QTest::newRow("header only") << OptionalRows(Rows{row({"A", "B"})}) << Rows{row({"A", "B"}), row({"", ""})};
        QTest::newRow("two rows") << OptionalRows(Rows{row({"A", "B"}), row({"1", "2"})})
                                  << Rows{row({"A", "B"}), row({"1", "2"}), row({"", ""})};
        QTest::newRow("short rows filled, long cut")
            << OptionalRows(Rows{row({"A", "B"}), row({"1"}), row({"x", "y", "z"})})
            << Rows{row({"A", "B"}), row({"1", ""}), row({"x", "y"}), row({"", ""})};
        // Ten cells are cut to eight, so "9" and "10" are lost, and the row added below is as wide
        // as the cut header, not as the given one.
        QTest::newRow("ten columns") << OptionalRows(Rows{row({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"})})
                                     << Rows{row({"1", "2", "3", "4", "5", "6", "7", "8"}), blankRows(1, 8).first()};
        // A header with no cells is raised to one blank column. Being blank does not make it the
        // row to type into: a second row is still added below it.
        QTest::newRow("header without cells") << OptionalRows(Rows{QStringList{}}) << blankRows(2, 1);
        // Spaces alone count as blank here, so no third row appears, and the two spaces stay in
        // the cell as given.
        QTest::newRow("blank last row kept as the row to type into")
            << OptionalRows(Rows{row({"A"}), row({"  "})}) << Rows{row({"A"}), row({"  "})};
    }
    void start()
    {
        QFETCH(OptionalRows, initial);
        QFETCH(Rows, rows);
        const TableEditorState state(initial);
        QCOMPARE(state.rows(), rows);
        // The column count has to agree with the header row, also after filling, cutting or
        // starting from nothing.
        QCOMPARE(state.columns(), rows.first().size());
    }

    void typingIntoTheLastRowOpensAnother()
    {
        TableEditorState state(std::nullopt);
        int added = 0;
        // Counts the signal, since the row count alone would not show a signal sent twice or for a
        // change that added nothing.
        connect(&state, &TableEditorState::rowAdded, this, [&added] { ++added; });
        // Row 1 is the middle one of rows 0 to 2, so text in it leaves the count at three.
        state.onCellChanged(1, 0, QStringLiteral("middle"));
        QCOMPARE(state.rows().size(), 3);
        // Row 2 is the last one, and a single space is enough to open row 3. This is stricter than
        // the start rule, where a last row of spaces still counts as blank.
        state.onCellChanged(2, 1, QStringLiteral(" "));
        QCOMPARE(state.rows().size(), 4);
        QCOMPARE(state.rows().at(2), row({"", " ", ""}));
        // An empty text in the new last row must not open a fifth one, so the signal count stays
        // at one.
        state.onCellChanged(3, 2, QString());
        QCOMPARE(state.rows().size(), 4);
        QCOMPARE(added, 1);
        // Row 9 lies outside the four rows. The call must neither fail nor grow the table up to
        // that index.
        state.onCellChanged(9, 0, QStringLiteral("outside"));
        QCOMPARE(state.rows().size(), 4);
    }

    void columnsStayWithinOneToEight()
    {
        TableEditorState state(Rows{row({"A", "B"}), row({"1", "2"})});
        // Starting from two columns, six calls reach eight and the other four must change nothing.
        for (int i = 0; i < 10; ++i) {
            state.addColumn();
        }
        QCOMPARE(state.columns(), TableEditorState::kMaxColumns);
        QVERIFY(!state.canAddColumn());
        QCOMPARE(state.rows().first().size(), TableEditorState::kMaxColumns);
        // Seven calls go from eight down to one, and the last three must change nothing. Columns
        // leave from the right, which is why "A" and "1" survive.
        for (int i = 0; i < 10; ++i) {
            state.removeColumn();
        }
        QCOMPARE(state.columns(), TableEditorState::kMinColumns);
        QVERIFY(!state.canRemoveColumn());
        QCOMPARE(state.rows(), (Rows{row({"A"}), row({"1"}), row({""})}));
        // A removed column is gone for good: the new second column is blank and does not bring "B"
        // back.
        state.addColumn();
        QCOMPARE(state.rows().first(), row({"A", ""}));
    }

    // The rows pass through the state first, which may add a blank row at the end, and submit
    // drops trailing blank rows again. Cells of spaces or tabs count as blank. A table with no
    // text at all gives an empty string, not an empty table.
    void submit_data()
    {
        QTest::addColumn<Rows>("rows");
        QTest::addColumn<QString>("text");
        QTest::newRow("all blank") << Rows{row({" ", ""}), row({"", "\t"})} << QString();
        QTest::newRow("header only") << Rows{row({"A", "B"})} << QStringLiteral("| A | B |\n| --- | --- |");
        QTest::newRow("blank rows at the end dropped")
            << Rows{row({"A", "B"}), row({"1", "2"}), row({" ", ""}), row({"", ""})}
            << QStringLiteral("| A | B |\n| --- | --- |\n| 1 | 2 |");
        // Dropping stops at the last row with text, so a blank row above it is written out with
        // empty cells and the user's spacing is kept.
        QTest::newRow("blank rows between kept")
            << Rows{row({"A", "B"}), row({"", ""}), row({"1", "2"})}
            << QStringLiteral("| A | B |\n| --- | --- |\n|  |  |\n| 1 | 2 |");
        // A blank header is still written when there is text below, since a Markdown table needs
        // its header line before the dashes.
        QTest::newRow("blank header, text below")
            << Rows{row({"", ""}), row({"x", ""})} << QStringLiteral("|  |  |\n| --- | --- |\n| x |  |");
    }
    void submit()
    {
        QFETCH(Rows, rows);
        QFETCH(QString, text);
        const TableEditorState state(rows);
        QCOMPARE(state.submit(), text);
    }
};

class TableEditorScreenTest final : public QObject
{
    Q_OBJECT

private slots:
    // From the width, 32 are taken off for the sides and 8 for each gap between columns; the rest
    // is shared in whole pixels. Three columns in 800 give 752 / 3 = 250, and one column in 500
    // has no gap and gives 468. Eight in 400 would get 312 / 8 = 39, so the minimum applies, as it
    // does when the width is 0 and the share would be negative.
    void cellWidth_data()
    {
        QTest::addColumn<int>("available");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("width");
        QTest::newRow("three fill the width") << 800 << 3 << (800 - 32 - 16) / 3;
        QTest::newRow("one column") << 500 << 1 << 468;
        QTest::newRow("eight narrow") << 400 << 8 << TableEditorScreen::kMinCellWidth;
        QTest::newRow("no width") << 0 << 2 << TableEditorScreen::kMinCellWidth;
    }
    void cellWidth()
    {
        QFETCH(int, available);
        QFETCH(int, columns);
        QFETCH(int, width);
        QCOMPARE(TableEditorScreen::cellWidth(available, columns), width);
    }

    void newTableTypedAndConfirmed()
    {
        qvtest::KitWindow window(800);
        window.widget->activateWindow();
        // A widget reports focus only in the active window, so the focus checks below depend on
        // this wait.
        QVERIFY(QTest::qWaitForWindowActive(window.widget.get()));
        QFuture<std::optional<QString>> result = mosswick::showTableEditorScreen(window.widget.get(), {}, texts());
        QCoreApplication::processEvents();
        auto* screen = window.find<TableEditorScreen>();
        QVERIFY(screen);
        QVERIFY(screen->cell(0, 0)->hasFocus());
        QCOMPARE(screen->cell(0, 0)->font().weight(), QFont::DemiBold);
        QCOMPARE(screen->cell(1, 0)->font().weight(), QFont::Normal);
        QCOMPARE(screen->confirmButton()->accessibleName(), QStringLiteral("OK"));
        // A position outside the table gives null. The new table has rows 0 to 2, so row 3 is not
        // there until something is typed into row 2.
        QVERIFY(!screen->cell(3, 0));

        QTest::keyClicks(screen->cell(0, 0), QStringLiteral("Name"));
        // Return moves on to the next cell of the same row.
        QTest::keyClick(screen->cell(0, 0), Qt::Key_Return);
        QVERIFY(screen->cell(0, 1)->hasFocus());
        // Text in the last row opens row 3 in the screen as well, with a field for each of the
        // three columns.
        QTest::keyClicks(screen->cell(2, 1), QStringLiteral("x"));
        QVERIFY(screen->cell(3, 2));
        // The new row gets its geometry in this pass; its field width is compared right after it.
        QCoreApplication::processEvents();
        QCOMPARE(fieldWidth(screen->cell(3, 2)), TableEditorScreen::cellWidth(screen->width(), 3));

        screen->removeColumnButton()->click();
        QVERIFY(!screen->cell(0, 2));
        screen->confirmButton()->click();
        QCoreApplication::processEvents();
        QVERIFY(result.isFinished());
        // Two columns are left. The blank middle row stays because "x" stands below it, while the
        // blank row opened by typing "x" is dropped.
        QCOMPARE(result.result(), std::optional<QString>(QStringLiteral("| Name |  |\n| --- | --- |\n|  |  |\n|  | x |")));
        QVERIFY(!window.find<TableEditorScreen>());
    }

    void columnButtonsFollowTheCount()
    {
        qvtest::KitWindow window(800);
        const QFuture<std::optional<QString>> result =
            mosswick::showTableEditorScreen(window.widget.get(), Rows{row({"A", "B"})}, texts());
        QCoreApplication::processEvents();
        auto* screen = window.find<TableEditorScreen>();
        QVERIFY(!screen->cell(0, 0)->hasFocus());
        QCOMPARE(screen->cell(0, 1)->text(), QStringLiteral("B"));
        // Two columns go down to one, the minimum, so the remove button has to switch itself off.
        screen->removeColumnButton()->click();
        QVERIFY(!screen->removeColumnButton()->isEnabled());
        // Seven clicks lead from one column to eight, the maximum.
        for (int i = 0; i < 7; ++i) {
            screen->addColumnButton()->click();
        }
        QVERIFY(!screen->addColumnButton()->isEnabled());
        QVERIFY(screen->removeColumnButton()->isEnabled());
        // The row below the header was added at the start and has to grow along with it.
        QVERIFY(screen->cell(1, 7));
        QCoreApplication::processEvents();
        QCOMPARE(screen->cell(0, 1)->text(), QString());
        // Eight columns in a window this wide bring a cell down to its minimum width, so the
        // fields stop shrinking here.
        QCOMPARE(fieldWidth(screen->cell(0, 7)), TableEditorScreen::kMinCellWidth);
    }

    void leavingGivesNothing()
    {
        qvtest::KitWindow window(800);
        // Puts a page under the editor, so that there is one to go back to.
        window.root().push(new mosswick::PageRoute(new QWidget()));
        const QFuture<std::optional<QString>> result =
            mosswick::showTableEditorScreen(window.widget.get(), Rows{row({"A", "B"}), row({"1", "2"})}, texts());
        QCoreApplication::processEvents();
        auto* screen = window.find<TableEditorScreen>();
        QCOMPARE(screen->cell(1, 1)->text(), QStringLiteral("2"));
        auto* bar = screen->findChild<mosswick::AppBar*>();
        QVERIFY(bar && bar->backButton());
        bar->backButton()->click();
        QCoreApplication::processEvents();
        QVERIFY(result.isFinished());
        // An empty optional is not the same as an optional holding an empty string, so leaving can
        // be told apart from confirming an empty text.
        QCOMPARE(result.result(), std::optional<QString>());
    }
};

QV_TEST_CLASS(TableEditorStateTest)
QV_TEST_CLASS(TableEditorScreenTest)
#include "table_editor_screen_test.moc"
