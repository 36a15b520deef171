/*
 * Turns message text into a tree of styled runs, in which quotes, code blocks, lists, tables and
 * rules are boxes embedded in the text. toTextSpan parses the text and hands the nodes to a
 * SpanRenderer; inline elements recurse with a copy of the style that they change, and plain text
 * ends in a search for addresses, then for phone numbers. The renderer holds only the base style,
 * the colours and the tap callback, and none of them changes while it runs. The functions for
 * quote colours and for addresses that open directly work without it.
 */
#include "mosswick/src/markdown/markdown_spans.h"

#include "mosswick/src/markdown/message_markdown.h"
#include "mosswick/src/markdown/phone_links.h"

#include <QRegularExpression>

#include <algorithm>
#include <exception>

namespace mosswick {

namespace {

const QString kLineFeed = QStringLiteral("\n");
const QString kMonospace = QStringLiteral("monospace");
// Compared with the whole class attribute. An item with this class gets no marker, since its
// checkbox is drawn as part of the body.
const QString kTaskItemClass = QStringLiteral("task-list-item");
// Stands in for the base colour when a caller passes a style without one.
constexpr QRgb kFallbackGrey = 0xFF9E9E9E;
// Space between blocks, and below a line break inside a paragraph.
constexpr double kBlockSpacerSize = 8;
constexpr double kLineSpacerSize = 4;
constexpr double kBulletMarkerWidth = 18;
// Wider than the bullet column because the marker is a number and a full stop.
constexpr double kOrderedMarkerWidth = 26;
constexpr double kListRowSpacing = 2;
constexpr int kBold = 700;

// Web, mail and tel addresses written in plain text. ECMAScript's \s is spelled out
// (PCRE2's lacks U+00A0, U+FEFF, U+2028 and the other Unicode spaces).
const QRegularExpression& autoLinkPattern()
{
    static const QRegularExpression pattern = [] {
        const QString spaces = QStringLiteral("\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}"
                                              "\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}");
        const QString source = QStringLiteral("((?:https?|ftp)://[^") + spaces +
                               QStringLiteral("<>\\]\\)\\}]+|www\\.[^") + spaces +
                               QStringLiteral("<>\\]\\)\\}]+|mailto:[\\w.+-]+@[\\w-]+(?:\\.[\\w-]+)+|tel:\\+?[\\d") +
                               spaces + QStringLiteral("().\\-]+|[\\w.+-]+@[\\w-]+(?:\\.[\\w-]+)+)");
        return QRegularExpression(source, QRegularExpression::CaseInsensitiveOption);
    }();
    return pattern;
}

const QRegularExpression& schemePattern()
{
    // Group 1 is the scheme without its colon. Text with no colon after a leading run of scheme
    // characters does not match.
    static const QRegularExpression pattern(QStringLiteral("^([a-zA-Z][a-zA-Z0-9+\\-.]*):"));
    return pattern;
}

// Characters that end a sentence or close a bracket rather than belong to an address.
// appendWithAutoLinks strips them from the end of a match; inside an address they stay.
bool isTrailingPunctuation(QChar c)
{
    static const QString kChars = QStringLiteral(".,;:!?)]}>");
    return kChars.contains(c);
}

// Replaces the alpha of the colour instead of multiplying it, so a colour that is already
// translucent ends up with exactly `alpha`.
QColor opacity(QColor color, double alpha)
{
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

TextRun plainRun(QString text, const SpanStyle& style)
{
    TextRun run;
    run.text = std::move(text);
    run.style = style;
    return run;
}

// A box takes one place in the text, held by U+FFFC, the object replacement character.
// TextRun::plainText therefore counts it as one character and leaves out what the box contains.
TextRun boxRun(std::shared_ptr<const SpanBox> box)
{
    TextRun run;
    run.text = QString(QChar(0xFFFC));
    run.box = std::move(box);
    return run;
}

// A line feed and a line of `size` pixels: the space between blocks and lines.
void appendSpacedBreak(std::vector<TextRun>& into, const SpanStyle& style, double size)
{
    // The first feed ends the current line in the inherited style. The second stands on a line of
    // its own and gives it its height: size 8 with a line height of 1.0 makes a gap of 8 pixels.
    into.push_back(plainRun(kLineFeed, {}));
    SpanStyle spacer = style;
    spacer.fontSize = size;
    spacer.height = 1.0;
    into.push_back(plainRun(kLineFeed, spacer));
}

// Walks the parsed nodes with a fixed base style. Every method is const and appends to a vector of
// the caller or returns a new box, so one renderer can be entered recursively. A different base
// style or set of colours needs another instance, as in quoteBox.
class SpanRenderer final
{
public:
    SpanRenderer(SpanStyle style, MarkdownColors colors, MessageMarkdownRender::LinkTap onLinkTap)
        : _style(std::move(style)), _colors(std::move(colors)), _onLinkTap(std::move(onLinkTap))
    {
    }

    // Renders a whole message, or the inside of a quote. The base style sits on the root, and the
    // separators between blocks carry an empty style so that they inherit it.
    [[nodiscard]] TextRun renderRoot(const MarkdownNodes& nodes) const
    {
        TextRun root;
        root.style = _style;
        bool elementBefore = false;
        for (const MarkdownNode& node : nodes) {
            if (!node.isText()) {
                // The gap goes before an element that follows an earlier one, so there is none
                // above the first or below the last. Text nodes neither ask for a gap nor reset
                // the flag.
                if (elementBefore) {
                    appendSpacedBreak(root.children, {}, kBlockSpacerSize);
                }
                elementBefore = true;
            }
            renderBlock(node, root.children);
        }
        return root;
    }

private:
    // Handles the tags that stand as blocks. Headings and the last branch, which also takes
    // paragraphs, add their runs straight to the parent's text; the others add a single box run.
    void renderBlock(const MarkdownNode& node, std::vector<TextRun>& into) const
    {
        if (node.isText()) {
            appendInlineText(MessageMarkdown::unescapeHtml(node.text), into, _style);
            return;
        }
        const QString& tag = node.tag;
        // The exact length and the digit range matter: headingStyle uses the digit as an array
        // index, and "hr" also starts with h and has two characters.
        if (tag.size() == 2 && tag.at(0) == u'h' && tag.at(1) >= u'1' && tag.at(1) <= u'6') {
            const SpanStyle heading = headingStyle(tag);
            for (const MarkdownNode& child : node.children) {
                renderInline(child, into, heading);
            }
        } else if (tag == u"blockquote") {
            into.push_back(boxRun(quoteBox(node)));
        } else if (tag == u"pre") {
            // The content is taken as flat text and kept as a string, not as runs, so nothing
            // inside a code block is styled or turned into a link.
            auto box = std::make_shared<SpanBox>();
            box->kind = SpanBoxKind::code;
            box->code = MessageMarkdown::unescapeHtml(node.textContent());
            box->codeStyle = _style;
            box->codeStyle.fontFamily = kMonospace;
            box->codeStyle.color = _colors.codeColor;
            box->fill = _colors.codeBackground;
            into.push_back(boxRun(std::move(box)));
        } else if (tag == u"table") {
            into.push_back(boxRun(buildTable(node)));
        } else if (tag == u"ul" || tag == u"ol") {
            into.push_back(boxRun(buildList(node, 0, tag == u"ol")));
        } else if (tag == u"hr") {
            auto box = std::make_shared<SpanBox>();
            box->kind = SpanBoxKind::rule;
            box->line = opacity(baseColor(), 0.4);
            into.push_back(boxRun(std::move(box)));
        } else {
            for (const MarkdownNode& child : node.children) {
                renderInline(child, into, _style);
            }
        }
    }

    // Expects a tag from h1 to h6. The digit picks the scale: h3 gives index 2, so a base size of
    // 20 becomes 22. From h4 on the size stays the same and only the weight sets a heading apart.
    // Without a base size there is nothing to scale, and only the weight is set.
    [[nodiscard]] SpanStyle headingStyle(const QString& tag) const
    {
        static constexpr double kScales[] = {1.3, 1.2, 1.1, 1.0, 1.0, 1.0};
        SpanStyle style = _style;
        style.fontWeight = kBold;
        if (style.fontSize) {
            style.fontSize = *style.fontSize * kScales[tag.at(1).unicode() - u'1'];
        }
        return style;
    }

    // Renders the quoted nodes with a second renderer whose base colour is the quote's text
    // colour, so that headings, lists and rules inside follow it too. Code in a quote takes the
    // same colour on a 12 percent tint of it. The tap callback is passed on, which keeps links in
    // quotes working.
    [[nodiscard]] std::shared_ptr<const SpanBox> quoteBox(const MarkdownNode& node) const
    {
        SpanStyle quoteStyle = _style;
        quoteStyle.color = _colors.quoteTextColor;
        MarkdownColors quoteColors = _colors;
        quoteColors.codeBackground = opacity(_colors.quoteTextColor, 0.12);
        quoteColors.codeColor = _colors.quoteTextColor;
        const SpanRenderer inner(quoteStyle, quoteColors, _onLinkTap);
        auto box = std::make_shared<SpanBox>();
        box->kind = SpanBoxKind::quote;
        box->content = inner.renderRoot(node.children);
        box->fill = _colors.quoteBackground;
        box->bar = _colors.quoteBarColor;
        return box;
    }

    [[nodiscard]] QColor baseColor() const { return _style.color.value_or(QColor::fromRgba(kFallbackGrey)); }

    // Adds the runs of one inline node. `style` is already complete for this depth: each tag
    // copies it, changes its own part and passes the copy down, so strong around em gives both
    // bold and italic. Decoration is a single value, so with del and u nested the inner one
    // applies.
    void renderInline(const MarkdownNode& node, std::vector<TextRun>& into, const SpanStyle& style) const
    {
        if (node.isText()) {
            appendInlineText(MessageMarkdown::unescapeHtml(node.text), into, style);
            return;
        }
        const QString& tag = node.tag;
        const auto children = [&](const SpanStyle& childStyle) {
            for (const MarkdownNode& child : coalesceText(node.children)) {
                renderInline(child, into, childStyle);
            }
        };
        SpanStyle next = style;
        if (tag == u"strong") {
            next.fontWeight = kBold;
            children(next);
        } else if (tag == u"em") {
            next.italic = true;
            children(next);
        } else if (tag == u"del") {
            next.decoration = SpanDecoration::lineThrough;
            children(next);
        } else if (tag == u"u") {
            next.decoration = SpanDecoration::underline;
            children(next);
        } else if (tag == u"code") {
            next.color = _colors.codeColor;
            next.background = _colors.codeBackground;
            next.fontFamily = kMonospace;
            // Flat text in one run, without the search for links. The weight and slant of the
            // surrounding text are kept.
            into.push_back(plainRun(MessageMarkdown::unescapeHtml(node.textContent()), next));
        } else if (tag == u"input") {
            if (node.attribute(u"type") == u"checkbox") {
                // The first attribute is left out, and a later one with the value "true" ticks the
                // box, whatever its name. The check of the type above means that the list is not
                // empty, so begin() + 1 is a valid position.
                const bool ticked = std::any_of(node.attributes.begin() + 1, node.attributes.end(),
                                                [](const auto& attribute) { return attribute.second == u"true"; });
                into.push_back(plainRun(ticked ? QStringLiteral("\u2611 ") : QStringLiteral("\u2610 "), style));
            }
        } else if (tag == u"a") {
            const QString address = MessageMarkdown::normalizeHref(node.attribute(u"href"));
            const QString text = MessageMarkdown::unescapeHtml(node.textContent());
            // The label is flattened to plain text, so markup inside a link adds no style. A link
            // without a label shows its address.
            into.push_back(linkRun(text.isEmpty() ? address : text, address, style));
        } else if (tag == u"br") {
            into.push_back(plainRun(kLineFeed, {}));
        } else if (tag == u"img") {
            const QString alt = node.attribute(u"alt");
            // An image appears as its alternative text, or not at all when it has none.
            if (!alt.isEmpty()) {
                appendInlineText(MessageMarkdown::unescapeHtml(alt), into, style);
            }
        } else {
            // A tag without a rule of its own is dropped, but its content is kept in the current
            // style.
            children(style);
        }
    }

    // Adjacent text nodes joined, so that links and phone numbers are found across them.
    [[nodiscard]] static MarkdownNodes coalesceText(const MarkdownNodes& nodes)
    {
        MarkdownNodes joined;
        joined.reserve(nodes.size());
        for (const MarkdownNode& node : nodes) {
            if (node.isText() && !joined.empty() && joined.back().isText()) {
                joined.back().text += node.text;
            } else {
                joined.push_back(node);
            }
        }
        return joined;
    }

    // Builds the run for links from markup, bare addresses and phone numbers alike, so they look
    // and react the same. Weight, slant and size come from the surrounding style.
    [[nodiscard]] TextRun linkRun(QString text, const QString& address, const SpanStyle& style) const
    {
        SpanStyle linkStyle = style;
        linkStyle.color = _colors.linkColor;
        linkStyle.decoration = SpanDecoration::underline;
        linkStyle.decorationColor = _colors.linkColor;
        TextRun run = plainRun(std::move(text), linkStyle);
        run.link = address;
        if (!address.isEmpty() && _onLinkTap) {
            // The callback and the address are captured by value because the run outlives the
            // renderer, which toTextSpan creates as a temporary. With no address or no callback
            // the run has the look of a link but is not tappable.
            run.onTap = [onLinkTap = _onLinkTap, address] { onLinkTap(address); };
        }
        return run;
    }

    // Splits the text at its line feeds before the search for links. Empty pieces add no run but
    // still get their break, so "a\n\nb" keeps two breaks between a and b.
    void appendInlineText(const QString& text, std::vector<TextRun>& into, const SpanStyle& style) const
    {
        if (text.isEmpty()) {
            return;
        }
        if (!text.contains(u'\n')) {
            appendWithAutoLinks(text, into, style);
            return;
        }
        const QStringList pieces = text.split(u'\n');
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            if (i > 0) {
                appendSpacedBreak(into, style, kLineSpacerSize);
            }
            if (!pieces.at(i).isEmpty()) {
                appendWithAutoLinks(pieces.at(i), into, style);
            }
        }
    }

    void appendWithAutoLinks(const QString& text, std::vector<TextRun>& into, const SpanStyle& style) const
    {
        // `resume` is where the text not yet written starts. The stretch before each match goes
        // through the phone search, which therefore never sees the digits inside an address.
        qsizetype resume = 0;
        QRegularExpressionMatchIterator it = autoLinkPattern().globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            const qsizetype start = match.capturedStart(0);
            const qsizetype end = match.capturedEnd(0);
            appendPlainWithPhones(text.mid(resume, start - resume), into, style);
            qsizetype linkEnd = end;
            while (linkEnd > start && isTrailingPunctuation(text.at(linkEnd - 1))) {
                --linkEnd;
            }
            if (linkEnd == start) {
                into.push_back(plainRun(text.mid(start, end - start), style));
                resume = end;
                continue;
            }
            const QString linked = text.mid(start, linkEnd - start);
            into.push_back(linkRun(linked, MessageMarkdown::normalizeHref(linked), style));
            resume = linkEnd;
        }
        if (resume < text.size()) {
            appendPlainWithPhones(text.mid(resume), into, style);
        }
    }

    // The last step for plain text: writes the phone numbers as links and the stretches between
    // them as plain runs. It relies on the matches coming in text order without overlaps, as
    // `from` only moves forward.
    void appendPlainWithPhones(const QString& text, std::vector<TextRun>& into, const SpanStyle& style) const
    {
        if (text.isEmpty()) {
            return;
        }
        qsizetype from = 0;
        for (const PhoneLinkMatch& phone : PhoneLinks::allMatches(text)) {
            if (phone.start > from) {
                into.push_back(plainRun(text.mid(from, phone.start - from), style));
            }
            into.push_back(linkRun(text.mid(phone.start, phone.end - phone.start), phone.href, style));
            from = phone.end;
        }
        if (from < text.size()) {
            into.push_back(plainRun(text.mid(from), style));
        }
    }

    // Makes one row per li and skips other children. `depth` is 0 for an outer list and grows by
    // one with each nested list, ordered or not; it selects the bullet, which repeats after three
    // levels.
    [[nodiscard]] std::shared_ptr<const SpanBox> buildList(const MarkdownNode& list, int depth, bool ordered) const
    {
        static const QString kBullets[] = {QStringLiteral("\u2022"), QStringLiteral("\u25E6"),
                                           QStringLiteral("\u25AA")};
        bool numeric = false;
        const QString startText = list.attribute(u"start");
        // A missing or unreadable start attribute leaves `numeric` false and the count begins at
        // 1. With start="3" the first markers are "3." and "4.".
        int counter = startText.toInt(&numeric);
        if (!numeric) {
            counter = 1;
        }
        auto box = std::make_shared<SpanBox>();
        box->kind = SpanBoxKind::list;
        for (const MarkdownNode& item : list.children) {
            if (!item.isElement(u"li")) {
                continue;
            }
            SpanListRow row;
            row.spaceAbove = box->rows.empty() ? 0 : kListRowSpacing;
            if (item.attribute(u"class") != kTaskItemClass) {
                if (ordered) {
                    row.marker = plainRun(QString::number(counter) + u'.', _style);
                    row.markerWidth = kOrderedMarkerWidth;
                    row.markerAlignment = Qt::AlignRight;
                } else {
                    row.marker = plainRun(kBullets[depth % 3], _style);
                    row.markerWidth = kBulletMarkerWidth;
                    row.markerAlignment = Qt::AlignLeft;
                }
            }
            row.body = buildListItemBody(item, depth);
            box->rows.push_back(std::move(row));
            // Task items are counted as well, although they show no number, so a numbered item
            // after one skips a value.
            ++counter;
        }
        return box;
    }

    // Turns the content of an item into one box. Inline runs gather in `pending` until a nested
    // list or the end of a paragraph closes them into a text box. An item with a line of text and
    // a nested list becomes a stack of two boxes.
    [[nodiscard]] std::shared_ptr<const SpanBox> buildListItemBody(const MarkdownNode& item, int depth) const
    {
        std::vector<TextRun> pending;
        std::vector<std::shared_ptr<const SpanBox>> boxes;
        const auto flushInline = [&] {
            if (pending.empty()) {
                return;
            }
            auto text = std::make_shared<SpanBox>();
            text->kind = SpanBoxKind::text;
            text->content.style = _style;
            text->content.children = std::move(pending);
            // A moved-from vector has no guaranteed content, so it is reset before the next runs
            // are gathered.
            pending = {};
            boxes.push_back(std::move(text));
        };
        for (const MarkdownNode& child : item.children) {
            if (child.isElement(u"ul") || child.isElement(u"ol")) {
                flushInline();
                boxes.push_back(buildList(child, depth + 1, child.isElement(u"ol")));
            } else if (child.isElement(u"p")) {
                // Nothing is flushed before a paragraph, so a checkbox in front of it stays on the
                // paragraph's first line.
                for (const MarkdownNode& inline_ : child.children) {
                    renderInline(inline_, pending, _style);
                }
                flushInline();
            } else {
                renderInline(child, pending, _style);
            }
        }
        flushInline();
        // A single box is returned as it is, without a stack around it. An item with no content
        // still gets an empty text box, so a row's body is never null.
        if (boxes.size() == 1) {
            return boxes.front();
        }
        auto body = std::make_shared<SpanBox>();
        if (boxes.empty()) {
            body->kind = SpanBoxKind::text;
            body->content.style = _style;
            return body;
        }
        body->kind = SpanBoxKind::stack;
        body->stack = std::move(boxes);
        return body;
    }

    // Looks at direct children only. The pointer refers into the parsed tree and is valid only as
    // long as that tree.
    [[nodiscard]] static const MarkdownNode* firstChild(const MarkdownNode& node, QStringView tag)
    {
        for (const MarkdownNode& child : node.children) {
            if (child.isElement(tag)) {
                return &child;
            }
        }
        return nullptr;
    }

    [[nodiscard]] static std::vector<const MarkdownNode*> cellsOf(const MarkdownNode& row)
    {
        std::vector<const MarkdownNode*> cells;
        for (const MarkdownNode& child : row.children) {
            if (child.isElement(u"td") || child.isElement(u"th")) {
                cells.push_back(&child);
            }
        }
        return cells;
    }

    [[nodiscard]] static Qt::Alignment alignmentOf(const MarkdownNode& cell)
    {
        const QString align = cell.attribute(u"align").toLower();
        // Left and right stay where they are in either reading direction.
        if (align.contains(u"right")) {
            // Without AlignAbsolute Qt swaps left and right in right-to-left layouts.
            return Qt::AlignRight | Qt::AlignAbsolute;
        }
        if (align.contains(u"center")) {
            return Qt::AlignHCenter;
        }
        if (align.contains(u"left")) {
            return Qt::AlignLeft | Qt::AlignAbsolute;
        }
        return Qt::AlignLeading;
    }

    // The style is set on the cell's run and also handed to its children, so header cells stay
    // bold through nested markup.
    [[nodiscard]] TextRun cellRun(const MarkdownNode& cell, const SpanStyle& style) const
    {
        TextRun run;
        run.style = style;
        for (const MarkdownNode& child : coalesceText(cell.children)) {
            renderInline(child, run.children, style);
        }
        return run;
    }

    // The header is the first row of thead, and only its cells decide the alignment of the
    // columns. A table without thead has no header cells.
    [[nodiscard]] std::shared_ptr<const SpanBox> buildTable(const MarkdownNode& table) const
    {
        auto box = std::make_shared<SpanBox>();
        box->kind = SpanBoxKind::table;
        SpanStyle headerStyle = _style;
        headerStyle.fontWeight = kBold;
        if (const MarkdownNode* head = firstChild(table, u"thead")) {
            if (const MarkdownNode* row = firstChild(*head, u"tr")) {
                for (const MarkdownNode* cell : cellsOf(*row)) {
                    box->headerCells.push_back(cellRun(*cell, headerStyle));
                    box->alignments.push_back(alignmentOf(*cell));
                }
            }
        }
        const MarkdownNode* body = firstChild(table, u"tbody");
        // Without a tbody the rows are looked for directly under the table. A thead found there is
        // skipped, as it is not a tr.
        const MarkdownNode& rowsParent = body != nullptr ? *body : table;
        std::size_t columns = box->headerCells.size();
        for (const MarkdownNode& row : rowsParent.children) {
            if (!row.isElement(u"tr")) {
                continue;
            }
            std::vector<TextRun> cells;
            for (const MarkdownNode* cell : cellsOf(row)) {
                cells.push_back(cellRun(*cell, _style));
            }
            columns = std::max(columns, cells.size());
            box->bodyRows.push_back(std::move(cells));
        }
        box->columns = static_cast<int>(columns);
        // Body rows may be wider than the header. With two header cells and a row of three, there
        // are three columns, and the third is aligned to the start of the reading direction.
        box->alignments.resize(columns, Qt::AlignLeading);
        box->fill = opacity(baseColor(), 0.08);
        box->line = opacity(baseColor(), 0.3);
        return box;
    }

    SpanStyle _style;
    MarkdownColors _colors;
    MessageMarkdownRender::LinkTap _onLinkTap;
};

} // namespace

// Returns a new style and changes neither of the two. The test in `take` asks whether a value is
// set, not what it is, so an italic of false or a decoration of none in `over` does replace the
// earlier value.
SpanStyle SpanStyle::merged(const SpanStyle& over) const
{
    SpanStyle out = *this;
    const auto take = [](auto& into, const auto& from) {
        if (from) {
            into = from;
        }
    };
    take(out.fontSize, over.fontSize);
    take(out.fontWeight, over.fontWeight);
    take(out.italic, over.italic);
    take(out.color, over.color);
    take(out.decoration, over.decoration);
    take(out.decorationColor, over.decorationColor);
    take(out.background, over.background);
    take(out.fontFamily, over.fontFamily);
    take(out.height, over.height);
    return out;
}

QString TextRun::plainText() const
{
    QString out = text;
    for (const TextRun& child : children) {
        out += child.plainText();
    }
    return out;
}

TextRun MessageMarkdownRender::toTextSpan(const QString& text, const SpanStyle& style, const MarkdownColors& colors,
                                          LinkTap onLinkTap)
{
    // The length is counted in UTF-16 units, and a text of exactly the limit is still formatted.
    // The check must come before the parser, whose running time it bounds.
    if (text.isEmpty() || text.size() > kMaxFormattedLength) {
        return plainRun(text, style);
    }
    MarkdownNodes nodes;
    try {
        nodes = MessageMarkdown::parse(text);
    } catch (const std::exception&) {
        // A text that the parser rejects with an exception is shown as written instead of being
        // lost.
        return plainRun(text, style);
    }
    return SpanRenderer(style, colors, std::move(onLinkTap)).renderRoot(nodes);
}

MessageQuoteChrome MessageMarkdownRender::quoteChromeForBubble(QColor accent, SurfaceBrightness brightness,
                                                               QColor textColor)
{
    const bool dark = brightness == SurfaceBrightness::dark;
    const float t = dark ? 0.14F : 0.10F;
    const auto towards = [t](float from, float to) { return from + (to - from) * t; };
    QColor quoteText;
    quoteText.setRgbF(towards(textColor.redF(), accent.redF()), towards(textColor.greenF(), accent.greenF()),
                      towards(textColor.blueF(), accent.blueF()), towards(textColor.alphaF(), accent.alphaF()));
    return {quoteText, opacity(accent, dark ? 0.7 : 0.6), opacity(accent, dark ? 0.16 : 0.10)};
}

bool MessageMarkdownRender::opensDirectly(const QString& address)
{
    const QRegularExpressionMatch match = schemePattern().match(address.trimmed());
    if (!match.hasMatch()) {
        return false;
    }
    const QString scheme = match.captured(1).toLower();
    return scheme == u"http" || scheme == u"https" || scheme == u"mailto" || scheme == u"tel";
}

} // namespace mosswick
