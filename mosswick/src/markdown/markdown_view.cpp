/*
 * Lays out a tree of styled runs as nested blocks, paints them, finds the link under a point and
 * shows the result in a widget. Widths are handed down while the blocks are built and sizes come
 * back up, with TextBlock and layOutBox calling each other for boxes inside text. Painting and hit
 * testing then walk the finished blocks with the same offsets, so a change of position in one has
 * to be made in the other. The view owns the run tree and keeps one layout of it, built on demand
 * by layoutAt. Link results are pointers into that tree, so a layout must not be used once its
 * tree has been replaced.
 */
#include "mosswick/src/markdown/markdown_view.h"

#include "mosswick/src/fonts/kit_fonts.h"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace mosswick {

namespace detail {

// A laid-out part of a run tree, positioned by its parent.
class SpanBlock
{
public:
    virtual ~SpanBlock() = default;
    [[nodiscard]] QSizeF size() const { return _size; }
    // The origin is the block's top left corner in the painter's coordinates, whereas linkAt takes
    // a point measured from that same corner. Parents add a child's offset in one and subtract it
    // in the other.
    virtual void paint(QPainter& painter, QPointF origin) const = 0;
    [[nodiscard]] virtual const TextRun* linkAt(QPointF point) const = 0;

protected:
    // Set while the block is built. Parents read it to place the block, and right to left a wrong
    // width also shifts it sideways.
    QSizeF _size;
};

} // namespace detail

namespace {

using detail::SpanBlock;

constexpr double kDefaultFontSize = 14;
constexpr double kBoxRadius = 6;
constexpr double kMarkerGap = 4;
const QColor kDefaultTextColor(Qt::black);

// What every block of one layout shares: the text scale and the reading direction.
struct Metrics
{
    double textScale = 1.0;
    bool rtl = false;
};

// The x of a part `width` wide placed at `x` from the start side of a block `outer` wide.
double placeX(double x, double width, double outer, bool rtl)
{
    // With an outer width of 300, a part 100 wide at 20 stays at 20 left to right and lands at 300
    // - 20 - 100 = 180 right to left.
    return rtl ? outer - x - width : x;
}

QFont fontOf(const SpanStyle& style, double textScale)
{
    QFont font;
    if (style.fontFamily) {
        applyKitFontFamilies(font, {*style.fontFamily});
        if (*style.fontFamily == u"monospace") {
            font.setStyleHint(QFont::Monospace);
        }
    } else {
        applyKitFontFamilies(font);
    }
    // Qt accepts only pixel sizes above zero, hence the floor of 1 for tiny scales. Halves round
    // up: 14 at a scale of 1.25 is 17.5 and becomes 18.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(style.fontSize.value_or(kDefaultFontSize) * textScale))));
    font.setWeight(static_cast<QFont::Weight>(std::clamp(style.fontWeight.value_or(400), 100, 900)));
    font.setItalic(style.italic.value_or(false));
    return font;
}

QTextCharFormat formatOf(const SpanStyle& style, double textScale)
{
    QTextCharFormat format;
    format.setFont(fontOf(style, textScale));
    format.setForeground(style.color.value_or(kDefaultTextColor));
    if (style.background) {
        format.setBackground(*style.background);
    }
    const SpanDecoration decoration = style.decoration.value_or(SpanDecoration::none);
    format.setFontUnderline(decoration == SpanDecoration::underline);
    format.setFontStrikeOut(decoration == SpanDecoration::lineThrough);
    // Qt uses this colour for strike-outs as well as underlines, so one call serves both
    // decorations.
    if (style.decorationColor) {
        format.setUnderlineColor(*style.decorationColor);
    }
    return format;
}

double emptyLineHeight(const SpanStyle& style, double textScale)
{
    const double size = style.fontSize.value_or(kDefaultFontSize) * textScale;
    if (style.height) {
        return size * *style.height;
    }
    return QFontMetricsF(fontOf(style, textScale)).height();
}

// Declared ahead because the recursion goes both ways: TextBlock calls it for a box in the text,
// and it builds TextBlocks for the content of boxes.
std::unique_ptr<SpanBlock> layOutBox(const SpanBox& box, const SpanStyle& inherited, double width, const Metrics& metrics);

// Lines of text with the boxes between them, from one run tree.
class TextBlock final : public SpanBlock
{
public:
    // The width is kept at 1 or more because callers subtract insets and may arrive at zero or
    // less. Once all runs are collected, the last text is still pending and needs the final
    // finishLine. The block then reports its widest line as its width, not the width it was
    // offered.
    TextBlock(const TextRun& root, const SpanStyle& inherited, double width, const Metrics& metrics)
        : _width(std::max(1.0, width)), _metrics(metrics)
    {
        collect(root, inherited);
        finishLine(true);
        _size = QSizeF(_natural, _y);
    }

    void paint(QPainter& painter, QPointF origin) const override
    {
        for (const Line& line : _lines) {
            // A line with neither box nor layout is an empty one: it takes up height and paints
            // nothing.
            if (line.box) {
                line.box->paint(painter, origin + QPointF(boxX(*line.box), line.y));
            } else if (line.layout) {
                line.layout->draw(&painter, origin + QPointF(textShift(), line.y), line.formats);
            }
        }
    }

    [[nodiscard]] const TextRun* linkAt(QPointF point) const override
    {
        for (const Line& line : _lines) {
            const QPointF local = point - QPointF(line.box ? boxX(*line.box) : textShift(), line.y);
            // The bottom edge is excluded, so a point on the border of two lines belongs to the
            // lower one alone.
            if (local.y() < 0 || local.y() >= line.height) {
                continue;
            }
            if (line.box) {
                return line.box->linkAt(local);
            }
            if (!line.layout) {
                return nullptr;
            }
            for (int i = 0; i < line.layout->lineCount(); ++i) {
                const QTextLine textLine = line.layout->lineAt(i);
                // The written part of the line: a right-to-left line stands at the right.
                if (!textLine.naturalTextRect().contains(local)) {
                    continue;
                }
                // Asks for the character under the point, not the nearest gap between characters.
                // Otherwise the right half of a link's last character would give the position
                // after it and miss the piece.
                const int at = textLine.xToCursor(local.x(), QTextLine::CursorOnCharacter);
                for (const Piece& piece : line.pieces) {
                    if (at >= piece.start && at < piece.start + piece.length) {
                        return piece.run;
                    }
                }
            }
            // Lines do not overlap vertically, so once the height matches no later line can hold
            // the point.
            return nullptr;
        }
        return nullptr;
    }

private:
    // Lines are laid out across the whole width; right-to-left ones end at its right
    // edge, which the block, as wide as its widest line, moves to its own.
    [[nodiscard]] double textShift() const { return _metrics.rtl ? _size.width() - _width : 0; }
    [[nodiscard]] double boxX(const SpanBlock& box) const
    {
        return placeX(0, box.size().width(), _size.width(), _metrics.rtl);
    }

    // The stretch of a line's text that came from one link run. The pointer leads into the
    // caller's run tree and is not owned.
    struct Piece
    {
        int start = 0;
        int length = 0;
        const TextRun* run = nullptr;
    };

    // One paragraph up to a line feed, possibly wrapped to several text lines, or one box, or an
    // empty line with only a height. The y is measured from the top of the block.
    struct Line
    {
        double y = 0;
        double height = 0;
        // Held by pointer because a QTextLayout can be neither copied nor moved, while lines move
        // into and within the vector.
        std::unique_ptr<QTextLayout> layout;
        QList<QTextLayout::FormatRange> formats;
        std::vector<Piece> pieces;
        std::unique_ptr<SpanBlock> box;
    };

    // Walks the tree depth first, a run's own text before its children, which gives the reading
    // order. The merged style is passed on, so children inherit what they do not set. A run with a
    // box shows the box in place of its text, but its children still follow.
    void collect(const TextRun& run, const SpanStyle& inherited)
    {
        const SpanStyle style = inherited.merged(run.style);
        if (run.box) {
            // Text gathered so far has to become a line first, or it would end up below the box.
            // Passing false keeps a line feed just before the box from adding an empty line.
            finishLine(false);
            Line line;
            line.box = layOutBox(*run.box, style, _width, _metrics);
            line.y = _y;
            line.height = line.box->size().height();
            _natural = std::max(_natural, line.box->size().width());
            _y += line.height;
            _lines.push_back(std::move(line));
            _afterBox = true;
        } else {
            qsizetype from = 0;
            // Splits at line feeds. For "a\n\nb" the first feed closes the line "a", the second
            // finds no pending text and makes an empty line, and "b" stays pending so that the
            // next run can continue the same line.
            while (from < run.text.size()) {
                const qsizetype feed = run.text.indexOf(u'\n', from);
                const qsizetype end = feed < 0 ? run.text.size() : feed;
                if (end > from) {
                    append(run, run.text.mid(from, end - from), style);
                }
                if (feed < 0) {
                    break;
                }
                endLine(style);
                // Has to come after endLine, since finishing a line with text clears the
                // remembered feed.
                _lastFeed = style;
                from = feed + 1;
            }
        }
        for (const TextRun& child : run.children) {
            collect(child, style);
        }
    }

    // Adds text to the pending line without laying it out, so runs with different styles can share
    // and wrap in one paragraph.
    void append(const TextRun& run, const QString& text, const SpanStyle& style)
    {
        if (_afterBox) {
            _afterBox = false;
        }
        QTextLayout::FormatRange range;
        // Positions count from the start of the pending line, so they are taken before the text is
        // added: "ab" and then "cde" give the ranges 0 to 2 and 2 to 5.
        range.start = static_cast<int>(_text.size());
        range.length = static_cast<int>(text.size());
        range.format = formatOf(style, _metrics.textScale);
        _formats.append(range);
        // Only links are looked up again; other runs may be gone by then (a code box's
        // text is a run of its own making).
        if (!run.link.isEmpty()) {
            _pieces.push_back({range.start, range.length, &run});
        }
        _text += text;
    }

    // A line feed: the line so far ends; an empty one is as high as the feed's style.
    void endLine(const SpanStyle& feedStyle)
    {
        if (_text.isEmpty()) {
            // The box already stands on a line of its own, so the first feed after it only ends
            // that line. A second feed does make an empty line.
            if (_afterBox) {
                _afterBox = false;
                return;
            }
            Line line;
            line.y = _y;
            line.height = emptyLineHeight(feedStyle, _metrics.textScale);
            _y += line.height;
            _lines.push_back(std::move(line));
            return;
        }
        finishLine(false);
    }

    // Turns the pending text into a wrapped Line and clears the pending state. It runs at a line
    // feed, before a box and once at the end, and only that last call passes true.
    void finishLine(bool atEnd)
    {
        if (_text.isEmpty()) {
            // A text that ends with a line feed shows an empty last line.
            if (atEnd && _lastFeed && !_afterBox) {
                Line line;
                line.y = _y;
                line.height = emptyLineHeight(*_lastFeed, _metrics.textScale);
                _y += line.height;
                _lines.push_back(std::move(line));
            }
            return;
        }
        Line line;
        line.layout = std::make_unique<QTextLayout>(_text);
        line.layout->setFormats(_formats);
        QTextOption option;
        // Breaks inside a word when the word alone is wider than the line, so long addresses do
        // not run out of the block.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        option.setTextDirection(_metrics.rtl ? Qt::RightToLeft : Qt::LeftToRight);
        // Qt mirrors left and right for right-to-left text unless the alignment is absolute.
        // Without that flag these lines would end up on the left.
        option.setAlignment(Qt::AlignAbsolute | (_metrics.rtl ? Qt::AlignRight : Qt::AlignLeft));
        line.layout->setTextOption(option);
        line.layout->beginLayout();
        double height = 0;
        for (QTextLine textLine = line.layout->createLine(); textLine.isValid();
             textLine = line.layout->createLine()) {
            textLine.setLineWidth(_width);
            textLine.setPosition(QPointF(0, height));
            height += textLine.height();
            // Wrapped lines of 120 and 80 in a width of 300 make the block 120 wide. The cap
            // matters when even one character is wider than the line.
            _natural = std::max(_natural, std::min(_width, textLine.naturalTextWidth()));
        }
        line.layout->endLayout();
        // Copied rather than taken from the layout, because paint hands the ranges to draw along
        // with the text.
        line.formats = _formats;
        line.pieces = std::move(_pieces);
        line.y = _y;
        line.height = height;
        _y += height;
        _lines.push_back(std::move(line));
        _text.clear();
        _formats.clear();
        // The vector was moved from above, which leaves its content unspecified, so it is cleared
        // before the next line uses it.
        _pieces.clear();
        // The feed has been followed by text, so it no longer ends the whole text and must not
        // produce an empty last line.
        _lastFeed.reset();
    }

    // The width offered for wrapping. The block's own width may be smaller, and textShift makes up
    // the difference right to left.
    double _width;
    Metrics _metrics;
    double _y = 0;
    double _natural = 0;
    // True from the placing of a box until text or a line feed follows it.
    bool _afterBox = false;
    // The style of the latest line feed with no text line finished since. It gives the height of
    // the empty last line.
    std::optional<SpanStyle> _lastFeed;
    QString _text;
    QList<QTextLayout::FormatRange> _formats;
    std::vector<Piece> _pieces;
    std::vector<Line> _lines;
};

// A block inset in a box: quotes and code.
class InsetBlock final : public SpanBlock
{
public:
    struct Geometry
    {
        QMarginsF outer; // space around the box
        QMarginsF inner; // content inset
    };

    InsetBlock(std::unique_ptr<SpanBlock> content, Geometry geometry, QColor fill, std::optional<QColor> bar,
               double width)
        : _content(std::move(content)), _geometry(geometry), _fill(fill), _bar(bar)
    {
        const QMarginsF in = geometry.inner;
        // The box hugs its content up to the offered width: quote text 100 wide with insets of 10
        // and 6 makes a box of 116. The outer margins add to the height only, so that text at 20
        // high gives 20 + 8 + 4 = 32.
        _boxWidth = std::min(width, _content->size().width() + in.left() + in.right());
        _size = QSizeF(_boxWidth, _content->size().height() + in.top() + in.bottom() + geometry.outer.top() +
                                      geometry.outer.bottom());
    }

    void paint(QPainter& painter, QPointF origin) const override
    {
        const QRectF box(origin.x(), origin.y() + _geometry.outer.top(), _boxWidth,
                         _size.height() - _geometry.outer.top() - _geometry.outer.bottom());
        painter.save();
        QPainterPath clip;
        clip.addRoundedRect(box, kBoxRadius, kBoxRadius);
        // Intersecting keeps any clip already set by an enclosing block. The rounded clip also
        // shapes the ends of the bar.
        painter.setClipPath(clip, Qt::IntersectClip);
        painter.fillRect(box, _fill);
        if (_bar) {
            painter.fillRect(QRectF(box.left(), box.top(), 3, box.height()), *_bar);
        }
        painter.restore();
        // Painted after the restore, so the rounded corners clip the fill and the bar but never
        // the text.
        _content->paint(painter, box.topLeft() + QPointF(_geometry.inner.left(), _geometry.inner.top()));
    }

    [[nodiscard]] const TextRun* linkAt(QPointF point) const override
    {
        // Undoes the offset used in paint. For a quote the content starts at (10, 6), of which 2
        // is the outer top margin.
        return _content->linkAt(point - QPointF(_geometry.inner.left(),
                                                _geometry.outer.top() + _geometry.inner.top()));
    }

private:
    std::unique_ptr<SpanBlock> _content;
    Geometry _geometry;
    QColor _fill;
    std::optional<QColor> _bar;
    double _boxWidth = 0;
};

class RuleBlock final : public SpanBlock
{
public:
    RuleBlock(QColor color, double width) : _color(color) { _size = QSizeF(width, 13); }
    void paint(QPainter& painter, QPointF origin) const override
    {
        painter.fillRect(QRectF(origin.x(), origin.y() + 6, _size.width(), 1), _color);
    }
    [[nodiscard]] const TextRun* linkAt(QPointF) const override { return nullptr; }

private:
    QColor _color;
};

// Blocks from top to bottom, each at the start side.
class StackBlock final : public SpanBlock
{
public:
    explicit StackBlock(bool rtl) : _rtl(rtl) {}

    void add(std::unique_ptr<SpanBlock> block)
    {
        const double y = _size.height();
        _size = QSizeF(std::max(_size.width(), block->size().width()), y + block->size().height());
        _parts.push_back({std::move(block), y});
    }

    void paint(QPainter& painter, QPointF origin) const override
    {
        for (const Part& part : _parts) {
            part.block->paint(painter, origin + at(part));
        }
    }

    [[nodiscard]] const TextRun* linkAt(QPointF point) const override
    {
        for (const Part& part : _parts) {
            const QRectF area(at(part), part.block->size());
            if (area.contains(point)) {
                return part.block->linkAt(point - at(part));
            }
        }
        return nullptr;
    }

private:
    struct Part
    {
        std::unique_ptr<SpanBlock> block;
        double y = 0;
    };

    // Worked out on each call and not stored, because right to left a wider part added later moves
    // the narrower ones before it.
    [[nodiscard]] QPointF at(const Part& part) const
    {
        return {placeX(0, part.block->size().width(), _size.width(), _rtl), part.y};
    }

    bool _rtl;
    std::vector<Part> _parts;
};

// List rows: the marker column, a gap, the body; marker and body aligned at the top.
class ListBlock final : public SpanBlock
{
public:
    // Each row's horizontal positions are kept from the start side and turned into real ones only
    // by x(), so the same numbers serve both directions.
    ListBlock(const SpanBox& box, const SpanStyle& inherited, double width, const Metrics& metrics)
        : _rtl(metrics.rtl)
    {
        double y = 0;
        for (const SpanListRow& row : box.rows) {
            y += row.spaceAbove;
            double bodyX = 0;
            Row laid;
            if (row.marker) {
                laid.marker = std::make_unique<TextBlock>(*row.marker, inherited, row.markerWidth, metrics);
                // A right-aligned marker is pushed against the body: one 10 wide in a column of 24
                // starts at 14. After mirroring it still touches the gap.
                laid.markerX = row.markerAlignment.testFlag(Qt::AlignRight)
                                   ? row.markerWidth - laid.marker->size().width()
                                   : 0;
                // With a marker column of 24 the body starts at 28. A row without a marker starts
                // at 0 and gets the full width.
                bodyX = row.markerWidth + kMarkerGap;
            }
            // The body is dereferenced unchecked, so every row must have one; only the marker may
            // be absent.
            laid.body = layOutBox(*row.body, inherited, std::max(1.0, width - bodyX), metrics);
            laid.bodyX = bodyX;
            laid.y = y;
            const double height =
                std::max(laid.body->size().height(), laid.marker ? laid.marker->size().height() : 0.0);
            y += height;
            _rows.push_back(std::move(laid));
        }
        // Takes the whole offered width, not the widest row, so that right to left the marker
        // column stands at the far right edge.
        _size = QSizeF(width, y);
    }

    void paint(QPainter& painter, QPointF origin) const override
    {
        for (const Row& row : _rows) {
            if (row.marker) {
                row.marker->paint(painter, origin + QPointF(x(row.markerX, *row.marker), row.y));
            }
            row.body->paint(painter, origin + QPointF(x(row.bodyX, *row.body), row.y));
        }
    }

    // Only bodies are searched, so a link in a marker is not found.
    [[nodiscard]] const TextRun* linkAt(QPointF point) const override
    {
        for (const Row& row : _rows) {
            const QPointF local = point - QPointF(x(row.bodyX, *row.body), row.y);
            if (QRectF(QPointF(), row.body->size()).contains(local)) {
                return row.body->linkAt(local);
            }
        }
        return nullptr;
    }

private:
    // Right to left, the marker column stands at the right.
    [[nodiscard]] double x(double start, const SpanBlock& part) const
    {
        return placeX(start, part.size().width(), _size.width(), _rtl);
    }

    bool _rtl;

    struct Row
    {
        std::unique_ptr<SpanBlock> marker;
        double markerX = 0;
        std::unique_ptr<SpanBlock> body;
        double bodyX = 0;
        double y = 0;
    };
    std::vector<Row> _rows;
};

// Equal columns, cells at the top of their rows, a bordered box with rounded corners.
class TableBlock final : public SpanBlock
{
public:
    static constexpr double kSpace = 4;
    static constexpr double kLine = 0.5;
    static constexpr QMarginsF kCellInset{8, 4, 8, 4};

    TableBlock(const SpanBox& box, const SpanStyle& inherited, double width, const Metrics& metrics)
        : _rtl(metrics.rtl), _columns(box.columns), _fill(box.fill), _line(box.line)
    {
        // Leaves before the division by the column count. The paint and hit-test methods repeat
        // this check, since there are no cells to visit.
        if (_columns == 0) {
            return;
        }
        _columnWidth = width / _columns;
        // A width of 300 with 3 columns gives columns of 100 and 84 for the text of each cell.
        const double cellWidth = std::max(1.0, _columnWidth - kCellInset.left() - kCellInset.right());
        const auto addRow = [&](const std::vector<TextRun>& cells, bool header) {
            Row row;
            row.header = header;
            double height = 0;
            // Runs over the columns and not over the given cells, so a short row is filled up with
            // empty cells and surplus cells are dropped. Every row then has exactly one cell per
            // column, which paint and linkAt rely on when indexing.
            for (int c = 0; c < _columns; ++c) {
                const TextRun empty;
                // Both sides are const objects of the same type, so the reference binds to the run
                // in the tree without a copy. A copy would die with this pass of the loop and
                // leave the cell's link pointers dangling.
                const TextRun& run = c < static_cast<int>(cells.size()) ? cells[static_cast<std::size_t>(c)] : empty;
                auto cell = std::make_unique<TextBlock>(run, inherited, cellWidth, metrics);
                height = std::max(height, cell->size().height());
                row.cells.push_back(std::move(cell));
            }
            // The tallest cell sets the row's height: 20 with the insets of 4 above and below
            // makes 28.
            row.height = height + kCellInset.top() + kCellInset.bottom();
            _rows.push_back(std::move(row));
        };
        if (!box.headerCells.empty()) {
            addRow(box.headerCells, true);
        }
        for (const std::vector<TextRun>& cells : box.bodyRows) {
            addRow(cells, false);
        }
        // Needs an entry for every column, because offsetFor indexes it without a check.
        _alignments = box.alignments;
        double height = 0;
        for (const Row& row : _rows) {
            height += row.height;
        }
        _size = QSizeF(width, height + 2 * kSpace);
    }

    void paint(QPainter& painter, QPointF origin) const override
    {
        if (_columns == 0) {
            return;
        }
        const QRectF frame(origin.x(), origin.y() + kSpace, _size.width(), _size.height() - 2 * kSpace);
        painter.save();
        QPainterPath clip;
        // Rounds the corners of the header fill and of the ends of the grid lines.
        clip.addRoundedRect(frame, kBoxRadius, kBoxRadius);
        painter.setClipPath(clip, Qt::IntersectClip);
        double y = frame.top();
        for (std::size_t r = 0; r < _rows.size(); ++r) {
            const Row& row = _rows[r];
            if (row.header) {
                painter.fillRect(QRectF(frame.left(), y, frame.width(), row.height), _fill);
            }
            for (int c = 0; c < _columns; ++c) {
                const SpanBlock& cell = *row.cells[static_cast<std::size_t>(c)];
                const double cellLeft = frame.left() + visualColumn(c) * _columnWidth + kCellInset.left();
                const double room = _columnWidth - kCellInset.left() - kCellInset.right();
                painter.save();
                painter.translate(cellLeft + offsetFor(c, room - cell.size().width()), y + kCellInset.top());
                cell.paint(painter, QPointF());
                painter.restore();
            }
            y += row.height;
            // Lines go between rows and not below the last, where the border runs. Half of each
            // lies in the next row, which stays visible because only the header, the first row,
            // has a fill.
            if (r + 1 < _rows.size()) {
                painter.fillRect(QRectF(frame.left(), y - kLine / 2, frame.width(), kLine), _line);
            }
        }
        for (int c = 1; c < _columns; ++c) {
            painter.fillRect(QRectF(frame.left() + c * _columnWidth - kLine / 2, frame.top(), kLine, frame.height()),
                             _line);
        }
        painter.restore();
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(_line, kLine));
        painter.setBrush(Qt::NoBrush);
        // A pen paints half its thickness to each side of the path, so moving the path in by half
        // a line keeps the whole border inside the frame.
        painter.drawRoundedRect(frame.adjusted(kLine / 2, kLine / 2, -kLine / 2, -kLine / 2), kBoxRadius, kBoxRadius);
        painter.restore();
    }

    [[nodiscard]] const TextRun* linkAt(QPointF point) const override
    {
        if (_columns == 0) {
            return nullptr;
        }
        double y = kSpace;
        for (const Row& row : _rows) {
            if (point.y() >= y && point.y() < y + row.height) {
                // Division gives the column as seen from the left, and visualColumn turns it into
                // the logical one: with 3 columns of 100, x = 250 is column 2, or column 0 right
                // to left. The clamp keeps a point on or beyond the side edges within the row's
                // cells.
                const int c = visualColumn(std::clamp(static_cast<int>(point.x() / _columnWidth), 0, _columns - 1));
                const SpanBlock& cell = *row.cells[static_cast<std::size_t>(c)];
                const double room = _columnWidth - kCellInset.left() - kCellInset.right();
                // Has to match the cell position in paint, or links would react beside their text.
                const double left =
                    visualColumn(c) * _columnWidth + kCellInset.left() + offsetFor(c, room - cell.size().width());
                return cell.linkAt(point - QPointF(left, y + kCellInset.top()));
            }
            y += row.height;
        }
        return nullptr;
    }

private:
    struct Row
    {
        std::vector<std::unique_ptr<SpanBlock>> cells;
        double height = 0;
        bool header = false;
    };

    // Right to left, the first column stands at the right (the mapping is its own inverse).
    [[nodiscard]] int visualColumn(int column) const { return _rtl ? _columns - 1 - column : column; }

    // How far a cell's text moves right within its column. With 34 to spare, centred text moves 17
    // and text at the right 34.
    [[nodiscard]] double offsetFor(int column, double spare) const
    {
        const bool rtl = _rtl;
        const Qt::Alignment align = _alignments[static_cast<std::size_t>(column)];
        if (align.testFlag(Qt::AlignHCenter)) {
            return spare / 2;
        }
        const bool right = align.testFlag(Qt::AlignRight);
        // Unless the alignment is absolute, left and right swap right to left: a right-aligned
        // column then gets offset 0, and one without the right flag goes to the right edge.
        const bool atRight = align.testFlag(Qt::AlignAbsolute) ? right : right != rtl;
        return atRight ? spare : 0;
    }

    bool _rtl;
    int _columns = 0;
    double _columnWidth = 0;
    QColor _fill;
    QColor _line;
    std::vector<Qt::Alignment> _alignments;
    std::vector<Row> _rows;
};

// Builds the block for one box, at most as wide as offered for quotes and code. Boxes in stacks,
// list bodies and text come back here, so nesting has no fixed depth.
std::unique_ptr<SpanBlock> layOutBox(const SpanBox& box, const SpanStyle& inherited, double width, const Metrics& metrics)
{
    switch (box.kind) {
    case SpanBoxKind::quote: {
        const InsetBlock::Geometry geometry{QMarginsF(0, 2, 0, 2), QMarginsF(10, 4, 6, 4)};
        // The 16 is the sum of the left and right inner insets, 10 + 6 here and 8 + 8 for code. It
        // has to change with them, or the text would wrap at a width that does not fit the box.
        auto content = std::make_unique<TextBlock>(box.content, inherited, width - 16, metrics);
        return std::make_unique<InsetBlock>(std::move(content), geometry, box.fill, box.bar, width);
    }
    case SpanBoxKind::code: {
        const InsetBlock::Geometry geometry{QMarginsF(0, 4, 0, 4), QMarginsF(8, 6, 8, 6)};
        // Lives only during this call, while the block stays. That works because TextBlock keeps
        // pointers to link runs alone and this run is given no link.
        TextRun code;
        code.text = box.code;
        code.style = box.codeStyle;
        auto content = std::make_unique<TextBlock>(code, inherited, width - 16, metrics);
        return std::make_unique<InsetBlock>(std::move(content), geometry, box.fill, std::nullopt, width);
    }
    case SpanBoxKind::table:
        return std::make_unique<TableBlock>(box, inherited, width, metrics);
    case SpanBoxKind::list:
        return std::make_unique<ListBlock>(box, inherited, width, metrics);
    case SpanBoxKind::rule:
        return std::make_unique<RuleBlock>(box.line, width);
    case SpanBoxKind::stack: {
        auto stack = std::make_unique<StackBlock>(metrics.rtl);
        for (const auto& part : box.stack) {
            stack->add(layOutBox(*part, inherited, width, metrics));
        }
        return stack;
    }
    // Plain text leaves the switch and is built by the return below, which also gives a result for
    // a value outside the enum.
    case SpanBoxKind::text:
        break;
    }
    return std::make_unique<TextBlock>(box.content, inherited, width, metrics);
}

} // namespace

// The second initializer reads the block's size, so _block must stay declared before _x. Right to
// left, a block 120 wide in a width of 300 is placed at 180.
MarkdownLayout::MarkdownLayout(const TextRun& root, double width, double textScale, Qt::LayoutDirection direction)
    : _block(std::make_unique<TextBlock>(root, SpanStyle{}, width, Metrics{textScale, direction == Qt::RightToLeft})),
      _x(placeX(0, _block->size().width(), width, direction == Qt::RightToLeft))
{
}

// Defined here because deleting the block needs the full SpanBlock type, which the header only
// declares.
MarkdownLayout::~MarkdownLayout() = default;

QSizeF MarkdownLayout::size() const
{
    return _block->size();
}

void MarkdownLayout::paint(QPainter& painter, QPointF origin) const
{
    _block->paint(painter, origin + QPointF(_x, 0));
}

const TextRun* MarkdownLayout::linkAt(QPointF point) const
{
    return _block->linkAt(point - QPointF(_x, 0));
}

MarkdownView::MarkdownView(QWidget* parent) : QWidget(parent)
{
    // Without tracking, Qt reports moves only while a button is held, and the cursor would not
    // change over links.
    setMouseTracking(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

MarkdownView::~MarkdownView() = default;

// The old layout and the pressed run point into the tree being replaced, so both are dropped here
// before anything can use them again.
void MarkdownView::setRoot(TextRun root)
{
    _root = std::move(root);
    _layout.reset();
    _pressed = nullptr;
    updateGeometry();
    update();
}

// The pressed run stays valid, since the tree itself does not change.
void MarkdownView::setTextScale(double scale)
{
    _textScale = scale;
    _layout.reset();
    updateGeometry();
    update();
}

// Builds the layout on first use or for another width and keeps just that one. The reference holds
// until the layout is reset or asked for at another width. Scale and direction are not compared,
// so whatever changes them has to reset the layout.
const MarkdownLayout& MarkdownView::layoutAt(int width) const
{
    if (!_layout || _layoutWidth != width) {
        _layout = std::make_unique<MarkdownLayout>(_root, std::max(1, width), _textScale, layoutDirection());
        // Stores the width as asked for, not the one raised to 1, so that repeated calls with 0
        // still find the kept layout.
        _layoutWidth = width;
    }
    return *_layout;
}

int MarkdownView::heightForWidth(int width) const
{
    // Rounded up so that the last line is not cut: 40.2 becomes 41.
    return static_cast<int>(std::ceil(layoutAt(width).size().height()));
}

QSize MarkdownView::sizeHint() const
{
    constexpr int kHintWidth = 320;
    // Uses a layout of its own, so asking for the hint does not throw away the one kept for the
    // current width.
    const QSizeF size = MarkdownLayout(_root, kHintWidth, _textScale, layoutDirection()).size();
    return QSize(static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height())));
}

void MarkdownView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setLayoutDirection(layoutDirection());
    layoutAt(width()).paint(painter, QPointF());
}

bool MarkdownView::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const TextRun* run = layoutAt(width()).linkAt(help->pos());
        if (run != nullptr && !run->link.isEmpty()) {
            QToolTip::showText(help->globalPos(), run->link, this);
        } else {
            QToolTip::hideText();
            // An ignored tooltip event is offered by Qt to the parent widget, which can then show
            // its own tip where there is no link.
            event->ignore();
        }
        return true;
    }
    return QWidget::event(event);
}

void MarkdownView::mousePressEvent(QMouseEvent* event)
{
    _pressed = event->button() == Qt::LeftButton ? layoutAt(width()).linkAt(event->position()) : nullptr;
    if (_pressed != nullptr && _pressed->onTap) {
        // Otherwise a tappable parent would take the press, and the release with it.
        event->accept();
        return;
    }
    // A link without a tap handler is treated like plain text: it is forgotten and the press goes
    // on to the base class.
    _pressed = nullptr;
    QWidget::mousePressEvent(event);
}

void MarkdownView::mouseReleaseEvent(QMouseEvent* event)
{
    // Clears the pressed run before the handler runs, so each press leads to one tap at most,
    // whatever the handler does to the view.
    const TextRun* pressed = std::exchange(_pressed, nullptr);
    if (event->button() == Qt::LeftButton && pressed != nullptr && pressed->onTap &&
        layoutAt(width()).linkAt(event->position()) == pressed) {
        pressed->onTap();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void MarkdownView::mouseMoveEvent(QMouseEvent* event)
{
    const TextRun* run = layoutAt(width()).linkAt(event->position());
    // The hand appears only for links that can be tapped, the same test the press uses.
    if (run != nullptr && run->onTap) {
        setCursor(Qt::PointingHandCursor);
    } else {
        unsetCursor();
    }
    QWidget::mouseMoveEvent(event);
}

void MarkdownView::resizeEvent(QResizeEvent* event)
{
    _layout.reset();
    QWidget::resizeEvent(event);
}

void MarkdownView::changeEvent(QEvent* event)
{
    // The direction goes into the layout but layoutAt does not compare it, so a change would
    // otherwise keep showing the old arrangement.
    if (event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::FontChange) {
        _layout.reset();
        updateGeometry();
        update();
    }
    QWidget::changeEvent(event);
}

} // namespace mosswick
