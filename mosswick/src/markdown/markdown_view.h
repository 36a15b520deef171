#pragma once

#include "mosswick/src/markdown/markdown_spans.h"

#include <QPointF>
#include <QSizeF>
#include <QWidget>

#include <memory>

class QPainter;

namespace mosswick {

namespace detail {
class SpanBlock;
}

// A run tree laid out at a width: lines of text, and the embedded boxes each on
// lines of their own. Font sizes follow the text scale; box geometry does not. It
// points into the run tree, which must outlive it.
class MarkdownLayout final
{
public:
    // Right to left, lines and boxes start at the right, list markers stand at the
    // right and the first table column is the rightmost.
    MarkdownLayout(const TextRun& root, double width, double textScale = 1.0,
                   Qt::LayoutDirection direction = Qt::LeftToRight);
    ~MarkdownLayout();
    MarkdownLayout(const MarkdownLayout&) = delete;
    MarkdownLayout& operator=(const MarkdownLayout&) = delete;

    [[nodiscard]] QSizeF size() const;
    void paint(QPainter& painter, QPointF origin) const;
    // The run under a point of the layout, or nullptr (only runs with a link count).
    [[nodiscard]] const TextRun* linkAt(QPointF point) const;

private:
    std::unique_ptr<detail::SpanBlock> _block;
    double _x = 0;
};

// Shows one run tree. A click on a link runs its tap handler, which hands the
// address to whoever rendered the text; the view opens nothing itself. A press on
// a link is the view's own (a tappable parent does not take it), and a link's
// tooltip is its address.
class MarkdownView final : public QWidget
{
    Q_OBJECT

public:
    explicit MarkdownView(QWidget* parent = nullptr);
    ~MarkdownView() override;

    void setRoot(TextRun root);
    [[nodiscard]] const TextRun& root() const { return _root; }
    void setTextScale(double scale);

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    const MarkdownLayout& layoutAt(int width) const;

    TextRun _root;
    double _textScale = 1.0;
    mutable std::unique_ptr<MarkdownLayout> _layout;
    mutable int _layoutWidth = -1;
    const TextRun* _pressed = nullptr;
};

} // namespace mosswick
