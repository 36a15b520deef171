#pragma once

#include "mosswick/src/markdown/markdown_l10n.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QWidget>

#include <optional>

class QGridLayout;
class QLineEdit;
class QScrollArea;

namespace mosswick {

class AppIconButton;
class DecoratedField;
class TextView;

// The grid of the table editor without its widgets: the column count and every cell's
// text, a row to type into always at the end.
class TableEditorState final : public QObject
{
    Q_OBJECT

public:
    static constexpr int kMinColumns = 1;
    static constexpr int kMaxColumns = 8;
    static constexpr int kNewTableColumns = 3;
    static constexpr int kNewTableRows = 3;

    // Without rows (absent or empty) a new three-by-three table.
    explicit TableEditorState(const std::optional<QList<QStringList>>& initialRows, QObject* parent = nullptr);

    [[nodiscard]] int columns() const { return _columns; }
    [[nodiscard]] const QList<QStringList>& rows() const { return _rows; }
    [[nodiscard]] bool canAddColumn() const { return _columns < kMaxColumns; }
    [[nodiscard]] bool canRemoveColumn() const { return _columns > kMinColumns; }

    // A cell's new text; typing into the last row opens one more.
    void onCellChanged(int row, int column, const QString& text);
    void addColumn();
    // Drops the last column with its texts.
    void removeColumn();
    // The table text of the grid without its blank rows at the end; an empty text when
    // every cell is blank.
    [[nodiscard]] QString submit() const;

signals:
    void rowAdded(int row);
    void columnAdded();
    void columnRemoved();

private:
    void newRow();
    [[nodiscard]] static bool isBlankRow(const QStringList& row);

    int _columns = kNewTableColumns;
    QList<QStringList> _rows;
};

// The full screen that edits a table as a grid of single-line fields. Confirming closes
// its route with the table text; leaving it any other way closes it with no result.
class TableEditorScreen final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMinCellWidth = 110;
    static constexpr int kCellGap = 8;
    static constexpr int kSideInset = 16;
    static constexpr int kTopInset = 12;
    static constexpr int kBottomInset = 24;
    static constexpr int kCellPadding = 10;

    TableEditorScreen(const std::optional<QList<QStringList>>& initialRows, MarkdownComposerL10n l10n,
                      QWidget* parent = nullptr);

    [[nodiscard]] TableEditorState& state() { return _state; }
    // The cell's text field, or null outside the grid.
    [[nodiscard]] QLineEdit* cell(int row, int column) const;
    [[nodiscard]] AppIconButton* addColumnButton() const { return _addColumn; }
    [[nodiscard]] AppIconButton* removeColumnButton() const { return _removeColumn; }
    [[nodiscard]] AppIconButton* confirmButton() const { return _confirm; }
    // The width of one cell in a body of the given width.
    [[nodiscard]] static int cellWidth(int availableWidth, int columns);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    DecoratedField* buildCell(int row, int column);
    void addRowOfCells(int row);
    void addColumnOfCells();
    void removeColumnOfCells();
    void focusNextCell(int row, int column);
    void updateActions();
    void relayout();
    void submit();

    MarkdownComposerL10n _l10n;
    TableEditorState _state;
    bool _focusFirstCell = false;
    QList<QList<DecoratedField*>> _cells;
    AppIconButton* _removeColumn = nullptr;
    AppIconButton* _addColumn = nullptr;
    AppIconButton* _confirm = nullptr;
    TextView* _columnCount = nullptr;
    QScrollArea* _scroll = nullptr;
    QWidget* _grid = nullptr;
    QGridLayout* _gridLayout = nullptr;
};

// Pushes the table editor on the root navigator of the context's window. Gives the table
// text when the user confirms (empty when every cell is blank), nothing when they leave.
QFuture<std::optional<QString>> showTableEditorScreen(QWidget* context,
                                                      const std::optional<QList<QStringList>>& initialRows,
                                                      const MarkdownComposerL10n& l10n);

} // namespace mosswick
