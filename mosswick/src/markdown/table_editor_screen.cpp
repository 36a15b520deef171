/*
 * Lets the user edit a markdown table as a grid of line edits and returns the result as markdown
 * text through a future. The state object keeps the cell texts in rows of equal width and signals
 * each row or column it adds or removes; the screen answers by building or deleting widgets, so
 * both sides share the same indexes, with row 0 as the header. Typing runs the other way: an
 * edited cell writes into the state, which may append a row and so call back into the screen.
 * Confirming serializes the rows and closes the route with the text.
 */
#include "mosswick/src/markdown/table_editor_screen.h"

#include "mosswick/src/app_screen_bar.h"
#include "mosswick/src/icons.h"
#include "mosswick/src/input_decoration.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/markdown/markdown_table_codec.h"
#include "mosswick/src/navigator.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPromise>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace mosswick {
namespace {

constexpr int kHeaderWeight = 600;
constexpr double kHeaderFillOpacity = 0.6;
constexpr int kActionGap = 4;

// Outlined circles with a minus and a plus, in the kit's 24-unit icon grid.
const Icon& removeCircleOutline()
{
    static const Icon icon = Icon::fromSvg(
        QByteArrayLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" )"
                          R"(stroke-width="2"><circle cx="12" cy="12" r="9"/><path d="M7.5 12h9"/></svg>)"));
    return icon;
}

const Icon& addCircleOutline()
{
    static const Icon icon = Icon::fromSvg(
        QByteArrayLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" )"
                          R"(stroke-width="2"><circle cx="12" cy="12" r="9"/><path d="M7.5 12h9M12 7.5v9"/></svg>)"));
    return icon;
}

// The platform's own label of an OK button, in the language of Qt's loaded translations.
QString platformOkLabel()
{
    // Without a loaded translation for this context, translate returns the source text, so the
    // label falls back to "OK".
    return QCoreApplication::translate("QPlatformTheme", "OK");
}

} // namespace

// The first row sets the width, clamped to the column limits, and the other rows are padded or cut
// to match. With a width of 3, a row of 5 cells loses its last two and a row of 1 gains two empty
// ones.
TableEditorState::TableEditorState(const std::optional<QList<QStringList>>& initialRows, QObject* parent)
    : QObject(parent)
{
    if (initialRows && !initialRows->isEmpty()) {
        _columns = std::clamp(static_cast<int>(initialRows->constFirst().size()), kMinColumns, kMaxColumns);
        for (QStringList row : *initialRows) {
            row.resize(_columns);
            _rows.append(row);
        }
        // A table with only a header gets a body row to type in.
        if (_rows.size() == 1) {
            _rows.append(QStringList(_columns, QString()));
        }
    } else {
        _columns = kNewTableColumns;
        for (int i = 0; i < kNewTableRows; ++i) {
            _rows.append(QStringList(_columns, QString()));
        }
    }
    // The last row starts out blank, so there is room to continue the table. A header-only table
    // already got its blank row above and gains no second one here.
    if (!isBlankRow(_rows.constLast())) {
        _rows.append(QStringList(_columns, QString()));
    }
}

// Cells holding only whitespace count as blank.
bool TableEditorState::isBlankRow(const QStringList& row)
{
    return std::all_of(row.begin(), row.end(), [](const QString& cell) { return cell.trimmed().isEmpty(); });
}

void TableEditorState::newRow()
{
    // The row has to be stored before the signal goes out, because the screen reads the new cells'
    // texts from the state while handling it.
    _rows.append(QStringList(_columns, QString()));
    emit rowAdded(static_cast<int>(_rows.size()) - 1);
}

// Stores the text and keeps an empty row below the one being filled. With rows 0 to 2, typing in
// row 2 appends row 3; further typing in row 2 appends nothing, as it is no longer the last.
// Indexes outside the table are ignored.
void TableEditorState::onCellChanged(int row, int column, const QString& text)
{
    if (row < 0 || row >= _rows.size() || column < 0 || column >= _columns) {
        return;
    }
    _rows[row][column] = text;
    const QStringList& last = _rows.constLast();
    // A single space is enough here, although isBlankRow would still call that row blank. The
    // result is taken before newRow, whose append can move the rows and invalidate the reference.
    const bool lastHasText = std::any_of(last.begin(), last.end(), [](const QString& cell) { return !cell.isEmpty(); });
    if (row == _rows.size() - 1 && lastHasText) {
        newRow();
    }
}

void TableEditorState::addColumn()
{
    if (!canAddColumn()) {
        return;
    }
    ++_columns;
    for (QStringList& row : _rows) {
        row.append(QString());
    }
    emit columnAdded();
}

void TableEditorState::removeColumn()
{
    if (!canRemoveColumn()) {
        return;
    }
    // The texts of the last column are dropped for good; adding a column again brings back empty
    // cells.
    --_columns;
    for (QStringList& row : _rows) {
        row.removeLast();
    }
    emit columnRemoved();
}

// Works on a copy, so the edited rows stay as they are. Only blank rows at the end are cut and the
// header is kept: one-column rows "A", "1", "", "2", "" become "A", "1", "", "2". A table blank
// throughout gives an empty string.
QString TableEditorState::submit() const
{
    QList<QStringList> rows = _rows;
    while (rows.size() > 1 && isBlankRow(rows.constLast())) {
        rows.removeLast();
    }
    if (std::all_of(rows.begin(), rows.end(), [](const QStringList& row) { return isBlankRow(row); })) {
        return {};
    }
    return MarkdownTableCodec::serialize(rows);
}

TableEditorScreen::TableEditorScreen(const std::optional<QList<QStringList>>& initialRows, MarkdownComposerL10n l10n,
                                     QWidget* parent)
    : QWidget(parent), _l10n(std::move(l10n)), _state(initialRows),
      _focusFirstCell(!initialRows.has_value())
{
    _removeColumn = new AppIconButton(removeCircleOutline(), _l10n.tableRemoveColumn, [this] { _state.removeColumn(); });
    _columnCount = new TextView();
    _columnCount->setForceLeftToRight(true);
    _addColumn = new AppIconButton(addCircleOutline(), _l10n.tableAddColumn, [this] { _state.addColumn(); });
    auto* gap = new QWidget();
    gap->setFixedWidth(kActionGap);
    _confirm = new AppIconButton(icons::check(), platformOkLabel(), [this] { submit(); });

    AppScreenBarOptions bar;
    bar.actions = {_removeColumn, _columnCount, _addColumn, gap, _confirm};
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(appBarInColumn(appScreenBar(_l10n.tableTitle, std::move(bar))));

    _scroll = new QScrollArea();
    _scroll->setFrameShape(QFrame::NoFrame);
    // The grid keeps the size its layout asks for, so a table wider than the viewport scrolls
    // instead of being squeezed.
    _scroll->setWidgetResizable(false);
    _scroll->viewport()->setAutoFillBackground(false);
    _grid = new QWidget();
    _grid->setAutoFillBackground(false);
    _gridLayout = new QGridLayout(_grid);
    _gridLayout->setContentsMargins(kSideInset, kTopInset, kSideInset, kBottomInset);
    _gridLayout->setHorizontalSpacing(kCellGap);
    _gridLayout->setVerticalSpacing(kCellGap);
    _gridLayout->setSizeConstraint(QLayout::SetFixedSize);
    _scroll->setWidget(_grid);
    column->addWidget(_scroll, 1);

    // The state emits nothing while it is constructed, so the cells of its first rows are built
    // directly; the signals cover later changes.
    for (int row = 0; row < _state.rows().size(); ++row) {
        addRowOfCells(row);
    }
    connect(&_state, &TableEditorState::rowAdded, this, &TableEditorScreen::addRowOfCells);
    connect(&_state, &TableEditorState::columnAdded, this, &TableEditorScreen::addColumnOfCells);
    connect(&_state, &TableEditorState::columnRemoved, this, &TableEditorScreen::removeColumnOfCells);
    updateActions();
}

// Shares the width left after the side insets and gaps equally, rounding down. Below the minimum
// width the minimum wins, and the grid grows wider than the viewport.
int TableEditorScreen::cellWidth(int availableWidth, int columns)
{
    const int fitting = (availableWidth - 2 * kSideInset - (columns - 1) * kCellGap) / std::max(columns, 1);
    return std::max(kMinCellWidth, fitting);
}

// Gives null outside the grid, which focusNextCell relies on to stop after the last cell.
QLineEdit* TableEditorScreen::cell(int row, int column) const
{
    if (row < 0 || row >= _cells.size() || column < 0 || column >= _cells.at(row).size()) {
        return nullptr;
    }
    return qobject_cast<QLineEdit*>(_cells.at(row).at(column)->editor());
}

// The state must already hold this row and column, since the initial text is read from it.
DecoratedField* TableEditorScreen::buildCell(int row, int column)
{
    const bool header = row == 0;
    auto* edit = new QLineEdit(_state.rows().at(row).at(column));
    edit->setFrame(false);
    TextStyle style = AppTheme::of(this).textTheme.bodyLarge;
    if (header) {
        style = style.withWeight(kHeaderWeight);
    }
    edit->setFont(style.font(textScaleOf(this)));
    const QString hint = _l10n.tableHeaderHint;
    auto* field = new DecoratedField(edit, [header, hint](const QWidget* context) {
        FormFieldDecorationOptions options;
        options.contentPadding = QMargins(kCellPadding, kCellPadding, kCellPadding, kCellPadding);
        if (header) {
            options.hintText = hint;
        }
        InputDecoration decoration = appFormFieldDecoration(context, options);
        if (header) {
            const ColorScheme& scheme = AppTheme::of(context).colorScheme;
            // A container colour of 0 is replaced by the plain surface colour.
            const QRgb fill = scheme.surfaceContainerHighest != 0 ? scheme.surfaceContainerHighest : scheme.surface;
            decoration.fillColor = withAlpha(fill, kHeaderFillOpacity);
        }
        return decoration;
    });
    // The captured indexes stay right because rows are only appended and columns only come and go
    // at the right edge. textEdited fires for user edits, not for setText.
    connect(edit, &QLineEdit::textEdited, this,
            [this, row, column](const QString& text) { _state.onCellChanged(row, column, text); });
    connect(edit, &QLineEdit::returnPressed, this, [this, row, column] { focusNextCell(row, column); });
    return field;
}

void TableEditorScreen::addRowOfCells(int row)
{
    QList<DecoratedField*> cells;
    for (int column = 0; column < _state.columns(); ++column) {
        DecoratedField* field = buildCell(row, column);
        _gridLayout->addWidget(field, row, column);
        cells.append(field);
    }
    // The row's position in the list must equal its index in the state, so rows have to arrive in
    // order. It is appended before relayout so that the new cells get their width too.
    _cells.append(cells);
    relayout();
}

void TableEditorScreen::addColumnOfCells()
{
    // The state has already grown, so its last column is the new one.
    const int column = _state.columns() - 1;
    for (int row = 0; row < _cells.size(); ++row) {
        DecoratedField* field = buildCell(row, column);
        _gridLayout->addWidget(field, row, column);
        _cells[row].append(field);
    }
    updateActions();
    relayout();
}

void TableEditorScreen::removeColumnOfCells()
{
    for (QList<DecoratedField*>& row : _cells) {
        // The field leaves the list before it is deleted, so relayout never touches a dangling
        // pointer.
        DecoratedField* field = row.takeLast();
        _gridLayout->removeWidget(field);
        delete field;
    }
    updateActions();
    relayout();
}

// Moves along the row, then to the start of the next: with 3 columns, (0, 2) leads to (1, 0).
// After the last cell the focus stays put.
void TableEditorScreen::focusNextCell(int row, int column)
{
    if (column + 1 < _state.columns()) {
        ++column;
    } else {
        ++row;
        column = 0;
    }
    if (QLineEdit* next = cell(row, column)) {
        next->setFocus(Qt::TabFocusReason);
        _scroll->ensureWidgetVisible(next);
    }
}

void TableEditorScreen::updateActions()
{
    _removeColumn->setEnabled(_state.canRemoveColumn());
    _addColumn->setEnabled(_state.canAddColumn());
    _columnCount->setText(QString::number(_state.columns()));
}

void TableEditorScreen::relayout()
{
    const int width = cellWidth(_scroll->viewport()->width(), _state.columns());
    for (const QList<DecoratedField*>& row : _cells) {
        for (DecoratedField* field : row) {
            field->setFixedWidth(width);
        }
    }
    // The scroll area does not resize the grid, so it has to take its new size here.
    _grid->adjustSize();
}

void TableEditorScreen::submit()
{
    // An empty table still closes the route with a string, which showTableEditorScreen tells apart
    // from a close without one.
    const QString text = _state.submit();
    if (Route* route = Route::of(this)) {
        route->close(QVariant(text));
    }
}

void TableEditorScreen::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    painter.fillRect(rect(), ListColors::background(this));
}

void TableEditorScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void TableEditorScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    relayout();
    if (_focusFirstCell) {
        // Cleared at once, so showing the screen again does not pull the focus back to the first
        // cell.
        _focusFirstCell = false;
        // After the navigator has given the new page its first focus.
        QTimer::singleShot(0, this, [this] {
            if (QLineEdit* first = cell(0, 0)) {
                first->setFocus(Qt::OtherFocusReason);
            }
        });
    }
}

// The future yields the table's markdown, an empty string if the table was left blank, or no value
// when the route closes with anything but a string.
QFuture<std::optional<QString>> showTableEditorScreen(QWidget* context,
                                                      const std::optional<QList<QStringList>>& initialRows,
                                                      const MarkdownComposerL10n& l10n)
{
    // The completion shares ownership because the promise must outlive this call.
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    promise->start();
    auto* route = new PageRoute(new TableEditorScreen(initialRows, l10n));
    route->setCompletion([promise](const QVariant& result) {
        // The type is tested rather than the content, so an empty string still counts as a
        // confirmed result.
        if (result.metaType() == QMetaType::fromType<QString>()) {
            promise->addResult(result.toString());
        } else {
            promise->addResult(std::nullopt);
        }
        promise->finish();
    });
    Navigator::rootOf(context).push(route);
    return promise->future();
}

} // namespace mosswick
