#pragma once

#include <QColor>
#include <QString>
#include <Qt>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mosswick {

enum class SpanDecoration
{
    none,
    underline,
    lineThrough,
};

// The style of a run. Unset values come from the parent run.
struct SpanStyle final
{
    std::optional<double> fontSize; // logical pixels
    std::optional<int> fontWeight;  // 100..900
    std::optional<bool> italic;
    std::optional<QColor> color;
    std::optional<SpanDecoration> decoration;
    std::optional<QColor> decorationColor;
    std::optional<QColor> background;
    std::optional<QString> fontFamily;
    std::optional<double> height; // line height as a multiple of the size

    // The values that `over` sets win.
    [[nodiscard]] SpanStyle merged(const SpanStyle& over) const;

    friend bool operator==(const SpanStyle&, const SpanStyle&) = default;
};

struct SpanBox;

// One run of styled text, or an embedded box that sits in the line. The tap
// handler of a link run calls the caller's callback with `link`.
struct TextRun final
{
    QString text;
    SpanStyle style;
    std::vector<TextRun> children;
    // The address a link run opens (empty for other runs).
    QString link;
    std::function<void()> onTap;
    std::shared_ptr<const SpanBox> box;

    [[nodiscard]] bool isBox() const noexcept { return box != nullptr; }
    [[nodiscard]] bool isTappable() const noexcept { return static_cast<bool>(onTap); }
    // The run's text and its children's, in order; a box counts as U+FFFC.
    [[nodiscard]] QString plainText() const;
};

enum class SpanBoxKind
{
    quote, // `content` on `fill` with a `bar` along the start edge
    code,  // `code` in `codeStyle` on `fill`
    table,
    list,
    text,  // `content` alone (a list item's paragraph)
    stack, // `stack` from top to bottom
    rule,  // a 1-pixel line in `line`
};

// One row of a list box: a marker column (none for task items, whose box is the
// marker) and the item's body.
struct SpanListRow final
{
    std::optional<TextRun> marker;
    double markerWidth = 0;
    Qt::Alignment markerAlignment = Qt::AlignLeft;
    std::shared_ptr<const SpanBox> body;
    double spaceAbove = 0;
};

// A laid-out block inside the text: quotes, code, tables, lists and rules.
struct SpanBox final
{
    SpanBoxKind kind = SpanBoxKind::text;
    TextRun content;
    QString code;
    SpanStyle codeStyle;
    QColor fill;
    QColor bar;
    QColor line;
    std::vector<std::shared_ptr<const SpanBox>> stack;
    std::vector<SpanListRow> rows;
    // Tables. Cells are runs; a row shorter than `columns` is filled when laid out.
    int columns = 0;
    // Per column: AlignLeading is the start of the reading direction; left and right
    // carry AlignAbsolute.
    std::vector<Qt::Alignment> alignments;
    std::vector<TextRun> headerCells;
    std::vector<std::vector<TextRun>> bodyRows;
};

// The three colours of block quotes on a surface.
struct MessageQuoteChrome final
{
    QColor textColor;
    QColor barColor;
    QColor backgroundColor;
};

// The colours a rendering needs besides the base style.
struct MarkdownColors final
{
    QColor codeBackground;
    QColor codeColor;
    QColor linkColor;
    QColor quoteBarColor;
    QColor quoteBackground;
    QColor quoteTextColor;
};

enum class SurfaceBrightness
{
    light,
    dark,
};

// Message text in the markdown dialect turned into one tree of styled runs for a
// single text view. Stateless.
class MessageMarkdownRender final
{
public:
    MessageMarkdownRender() = delete;

    using LinkTap = std::function<void(const QString& address)>;

    // Longer texts are shown unformatted: some inputs take the parser time that
    // grows faster than their length, and rendering runs on the UI thread.
    static constexpr qsizetype kMaxFormattedLength = 8 * 1024;

    // The root run of a text. `onLinkTap` gets the address of a tapped link; without
    // it links look the same but do nothing. The caller decides whether an address
    // opens directly (see opensDirectly).
    [[nodiscard]] static TextRun toTextSpan(const QString& text, const SpanStyle& style, const MarkdownColors& colors,
                                            LinkTap onLinkTap = {});

    [[nodiscard]] static MessageQuoteChrome quoteChromeForBubble(QColor accent, SurfaceBrightness brightness,
                                                                 QColor textColor);

    // Whether a link from someone else's text may open without asking: http, https,
    // mailto and tel only.
    [[nodiscard]] static bool opensDirectly(const QString& address);
};

} // namespace mosswick
