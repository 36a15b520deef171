#include "mosswick/src/markdown/message_markdown.h"

#include <QRegularExpression>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace mosswick {

namespace {

// Stored patterns are compiled once, on first use, into function-local statics.
QRegularExpression ecmaPattern(const char* source)
{
    return QRegularExpression(QString::fromLatin1(source));
}

// The patterns of the dialect are ECMAScript's; PCRE2 differs in white space (its \s
// is ASCII), in what `.`, `^` and `$` do around line terminators, and in `$` before
// a final line feed. These pieces spell out the ECMAScript meaning.
#define QV_ECMA_SPACES                                                                                                 \
    "\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}"
#define QV_ECMA_LINE_TERMINATORS "\\n\\r\\x{2028}\\x{2029}"
// \s and \S
#define QV_ECMA_SPACE "[" QV_ECMA_SPACES "]"
#define QV_ECMA_NON_SPACE "[^" QV_ECMA_SPACES "]"
// `.` without the dot-all flag
#define QV_ECMA_ANY "[^" QV_ECMA_LINE_TERMINATORS "]"
// ^ and $ of a multi-line pattern
#define QV_ECMA_LINE_START "(?:^|(?<=[" QV_ECMA_LINE_TERMINATORS "]))"
#define QV_ECMA_LINE_END "(?=[" QV_ECMA_LINE_TERMINATORS "]|\\z)"

// Link forms shared by looksLikeLink and normalizeHref.
#define QV_SCHEME_PREFIX "^[a-zA-Z][a-zA-Z0-9+\\-.]*:"
#define QV_BARE_EMAIL "^[\\w.+\\-]+@[\\w-]+(?:\\.[\\w-]+)+\\z"
#define QV_DOTTED_HOST "^[\\w-]+(?:\\.[\\w-]+)+"

bool isEcmaSpace(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\t' || u == u'\n' || u == 0x0B || u == u'\f' || u == u'\r' || u == u' ' || u == 0xA0 || u == 0x1680 ||
           (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F || u == 0x3000 ||
           u == 0xFEFF;
}

// String trimming with ECMAScript's white space (QString::trimmed differs on U+0085 and U+FEFF).
QString trimmedEcma(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isEcmaSpace(text.at(begin))) {
        ++begin;
    }
    while (end > begin && isEcmaSpace(text.at(end - 1))) {
        --end;
    }
    return begin == 0 && end == text.size() ? text : text.mid(begin, end - begin);
}

} // namespace

namespace detail {

// Underline: a delimiter of exactly two plus signs, paired by CommonMark's
// delimiter-run rules and allowed inside words. A longer run is taken two at a
// time; a single plus sign left over is text.
//
// The underline is an emphasis node marked with this extension: table cells accept
// only a fixed list of inline node types, and emphasis is one of them.
class UnderlineSyntax final
{
public:
    UnderlineSyntax() = delete;

    [[nodiscard]] static cmark_syntax_extension* create()
    {
        cmark_syntax_extension* ext = cmark_syntax_extension_new("qv_underline");
        cmark_llist* chars = cmark_llist_append(cmark_get_default_mem_allocator(), nullptr,
                                                reinterpret_cast<void*>(static_cast<std::size_t>('+')));
        cmark_syntax_extension_set_special_inline_chars(ext, chars);
        cmark_syntax_extension_set_match_inline_func(ext, &UnderlineSyntax::match);
        cmark_syntax_extension_set_inline_from_delim_func(ext, &UnderlineSyntax::insert);
        cmark_syntax_extension_set_can_contain_func(ext, &UnderlineSyntax::canContain);
        return ext;
    }

private:
    static cmark_node* match(cmark_syntax_extension*, cmark_parser*, cmark_node*, unsigned char character,
                             cmark_inline_parser* inlineParser)
    {
        if (character != '+') {
            return nullptr;
        }
        int leftFlanking = 0;
        int rightFlanking = 0;
        int punctBefore = 0;
        int punctAfter = 0;
        const int count = cmark_inline_parser_scan_delimiters(inlineParser, 2, '+', &leftFlanking, &rightFlanking,
                                                              &punctBefore, &punctAfter);
        cmark_node* text = cmark_node_new_with_mem(CMARK_NODE_TEXT, cmark_get_default_mem_allocator());
        cmark_node_set_literal(text, count == 2 ? "++" : "+");
        if (count == 2 && (leftFlanking || rightFlanking)) {
            cmark_inline_parser_push_delimiter(inlineParser, '+', leftFlanking, rightFlanking, text);
        }
        return text;
    }

    static delimiter* insert(cmark_syntax_extension* self, cmark_parser*, cmark_inline_parser* inlineParser,
                             delimiter* opener, delimiter* closer)
    {
        delimiter* const resume = closer->next;
        cmark_node* const underline = opener->inl_text;
        cmark_node* const closerText = closer->inl_text;
        // The opener's own text node becomes the underline, as emphasis does it.
        if (cmark_node_set_type(underline, CMARK_NODE_EMPH)) {
            cmark_node_set_syntax_extension(underline, self);
            for (cmark_node* node = cmark_node_next(underline); node != nullptr && node != closerText;) {
                cmark_node* const next = cmark_node_next(node);
                cmark_node_append_child(underline, node);
                node = next;
            }
            cmark_node_free(closerText);
        }
        // Delimiters between the pair can no longer match anything.
        for (delimiter* d = closer; d != nullptr && d != opener;) {
            delimiter* const previous = d->previous;
            cmark_inline_parser_remove_delimiter(inlineParser, d);
            d = previous;
        }
        cmark_inline_parser_remove_delimiter(inlineParser, opener);
        return resume;
    }

    static int canContain(cmark_syntax_extension*, cmark_node*, cmark_node_type child)
    {
        return (child & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_INLINE ? 1 : 0;
    }
};

// The literal lone list marker: a line that holds only a list marker starts a
// paragraph instead of an empty list item. The block parser offers no hook ahead
// of its list rule, so the rule works on the parsed tree: every list that such a
// line would open has its marker escaped with a backslash, and the text is parsed
// again, until no list opens on a lone marker.
class LiteralLoneMarkerSyntax final
{
public:
    LiteralLoneMarkerSyntax() = delete;

    // Each pass is a full parse; a pass escapes at least one marker, and chains of
    // lone markers in one list are settled within one pass.
    static constexpr int kMaxPasses = 16;

    [[nodiscard]] static const QRegularExpression& loneMarker()
    {
        static const QRegularExpression pattern = ecmaPattern("^[ ]{0,3}(?:\\d{1,9}[.)]|[*+-])[ \\t]*\\z");
        return pattern;
    }

    // Byte offsets in source before which a backslash turns a lone marker into text.
    [[nodiscard]] static std::vector<qsizetype> escapes(cmark_node* document, const QByteArray& source)
    {
        if (!mayHoldLoneMarker(source)) {
            return {};
        }
        const std::vector<qsizetype> starts = lineStarts(source);
        std::vector<qsizetype> result;
        cmark_iter* iter = cmark_iter_new(document);
        cmark_event_type event;
        while ((event = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
            cmark_node* const node = cmark_iter_get_node(iter);
            if (event != CMARK_EVENT_ENTER || cmark_node_get_type(node) != CMARK_NODE_LIST) {
                continue;
            }
            const Outcome outcome = escapeList(node, source, starts, result);
            if (outcome == Outcome::Unsettled) {
                break;
            }
            if (outcome == Outcome::Settled) {
                // Its items are settled: go on after it.
                cmark_iter_reset(iter, node, CMARK_EVENT_EXIT);
            }
        }
        cmark_iter_free(iter);
        return result;
    }

private:
    struct Marker
    {
        bool lone = false;
        qsizetype escapeAt = -1;
    };

    // A lone marker line ends, before its blanks, in a marker that follows a blank, a
    // quote mark or the start of the line. Texts without such a line (most of them)
    // need no walk of their tree.
    static bool mayHoldLoneMarker(const QByteArray& source)
    {
        qsizetype lineStart = 0;
        qsizetype last = -1; // the last character of the line that is not blank
        for (qsizetype i = 0; i <= source.size(); ++i) {
            const char c = i < source.size() ? source.at(i) : '\n';
            if (c == '\n' || c == '\r') {
                if (last >= lineStart && endsInMarker(source, lineStart, last)) {
                    return true;
                }
                lineStart = i + 1;
                last = -1;
            } else if (c != ' ' && c != '\t') {
                last = i;
            }
        }
        return false;
    }

    static bool endsInMarker(const QByteArray& source, qsizetype lineStart, qsizetype last)
    {
        const char end = source.at(last);
        qsizetype before = last - 1;
        if (end == '.' || end == ')') {
            while (before >= lineStart && source.at(before) >= '0' && source.at(before) <= '9') {
                --before;
            }
            if (before == last - 1) {
                return false;
            }
        } else if (end != '-' && end != '*' && end != '+') {
            return false;
        }
        return before < lineStart || source.at(before) == ' ' || source.at(before) == '\t' || source.at(before) == '>';
    }

    static std::vector<qsizetype> lineStarts(const QByteArray& source)
    {
        std::vector<qsizetype> starts{0};
        for (qsizetype i = 0; i < source.size(); ++i) {
            const char c = source.at(i);
            if (c == '\n' || (c == '\r' && (i + 1 == source.size() || source.at(i + 1) != '\n'))) {
                starts.push_back(i + 1);
            }
        }
        return starts;
    }

    static Marker markerOf(cmark_node* item, const QByteArray& source, const std::vector<qsizetype>& starts)
    {
        const int line = cmark_node_get_start_line(item);
        const int column = cmark_node_get_start_column(item);
        if (line < 1 || static_cast<std::size_t>(line) > starts.size() || column < 1) {
            return {};
        }
        const qsizetype begin = starts[static_cast<std::size_t>(line) - 1] + column - 1;
        // Only the marker and blanks may follow; stop at the first other character, as
        // nested markers on one line would otherwise rescan it for each level.
        qsizetype delimiter = begin;
        while (delimiter < source.size() && delimiter - begin < 10 && source.at(delimiter) >= '0' &&
               source.at(delimiter) <= '9') {
            ++delimiter;
        }
        qsizetype end = std::min(delimiter + 1, source.size());
        while (end < source.size() && (source.at(end) == ' ' || source.at(end) == '\t')) {
            ++end;
        }
        if (end < source.size() && source.at(end) != '\n' && source.at(end) != '\r') {
            return {};
        }
        if (!loneMarker().match(QString::fromUtf8(source.constData() + begin, end - begin)).hasMatch()) {
            return {};
        }
        return {true, delimiter};
    }

    enum class Outcome
    {
        Untouched,
        // Escaped, and what follows the list parses as it did.
        Settled,
        // Escaped; what follows may now continue an open paragraph, so the rest of
        // the text waits for the next pass.
        Unsettled,
    };

    // Escapes the lone markers that open one list and those of its items that follow.
    static Outcome escapeList(cmark_node* list, const QByteArray& source, const std::vector<qsizetype>& starts,
                              std::vector<qsizetype>& result)
    {
        cmark_node* const item = cmark_node_first_child(list);
        if (item == nullptr) {
            return Outcome::Untouched;
        }
        const Marker first = markerOf(item, source, starts);
        if (!first.lone) {
            return Outcome::Untouched;
        }
        result.push_back(first.escapeAt);
        // The items after it meet an open paragraph, or a clean slate after a blank
        // line. Only empty items are followed here; the rest waits for the next pass.
        const bool hyphens = cmark_node_get_list_type(list) == CMARK_BULLET_LIST && source.at(first.escapeAt) == '-';
        bool paragraphOpen = true;
        cmark_node* previous = item;
        while (cmark_node_first_child(previous) == nullptr) {
            cmark_node* const next = cmark_node_next(previous);
            if (next == nullptr) {
                // Every item was one line. A blank line after the last closes the
                // paragraph it became (and any quote around it), and the rest parses as it did.
                return blankOrAbsent(source, starts, cmark_node_get_start_line(previous) + 1) ? Outcome::Settled
                                                                                              : Outcome::Unsettled;
            }
            if (cmark_node_get_start_line(next) > cmark_node_get_start_line(previous) + 1) {
                paragraphOpen = false;
            }
            const Marker marker = markerOf(next, source, starts);
            if (!marker.lone) {
                break;
            }
            if (!paragraphOpen) {
                result.push_back(marker.escapeAt);
                paragraphOpen = true;
            } else if (hyphens) {
                // A lone hyphen under a paragraph underlines it as a heading, which ends it.
                paragraphOpen = false;
            }
            // Any other lone marker continues the paragraph as it stands.
            previous = next;
        }
        return Outcome::Unsettled;
    }

    // Whether the given line (counted from 1) holds only spaces and tabs, or is past the end.
    static bool blankOrAbsent(const QByteArray& source, const std::vector<qsizetype>& starts, int line)
    {
        if (line < 1 || static_cast<std::size_t>(line) > starts.size()) {
            return true;
        }
        for (qsizetype i = starts[static_cast<std::size_t>(line) - 1]; i < source.size(); ++i) {
            const char c = source.at(i);
            if (c == '\n' || c == '\r') {
                return true;
            }
            if (c != ' ' && c != '\t') {
                return false;
            }
        }
        return true;
    }
};

} // namespace detail

namespace {

struct TreeDeleter
{
    void operator()(cmark_node* node) const { cmark_node_free(node); }
};
using CmarkTree = std::unique_ptr<cmark_node, TreeDeleter>;

struct Extensions
{
    cmark_syntax_extension* table = nullptr;
    cmark_syntax_extension* strikethrough = nullptr;
    cmark_syntax_extension* tasklist = nullptr;
    cmark_syntax_extension* underline = nullptr;
};

const Extensions& extensions()
{
    static const Extensions result = [] {
        cmark_gfm_core_extensions_ensure_registered();
        Extensions e;
        e.table = cmark_find_syntax_extension("table");
        e.strikethrough = cmark_find_syntax_extension("strikethrough");
        e.tasklist = cmark_find_syntax_extension("tasklist");
        e.underline = detail::UnderlineSyntax::create();
        return e;
    }();
    return result;
}

// The parser keeps the characters that start inline extensions in one table for the
// whole process and clears it after each use, so two parses at once would lose each
// other's strikethrough and underline: parses take turns.
std::mutex& parserMutex()
{
    static std::mutex mutex;
    return mutex;
}

CmarkTree runParser(const QByteArray& source)
{
    const Extensions& ext = extensions();
    if (ext.table == nullptr || ext.strikethrough == nullptr || ext.tasklist == nullptr) {
        throw MarkdownParseError(QStringLiteral("The markdown extensions are missing"));
    }
    const std::lock_guard lock(parserMutex());
    cmark_parser* parser = cmark_parser_new_with_mem(CMARK_OPT_DEFAULT, cmark_get_default_mem_allocator());
    if (parser == nullptr) {
        throw MarkdownParseError(QStringLiteral("The markdown parser could not start"));
    }
    for (cmark_syntax_extension* e : {ext.table, ext.strikethrough, ext.tasklist, ext.underline}) {
        cmark_parser_attach_syntax_extension(parser, e);
    }
    cmark_parser_feed(parser, source.constData(), static_cast<std::size_t>(source.size()));
    CmarkTree document(cmark_parser_finish(parser));
    cmark_parser_free(parser);
    if (!document) {
        throw MarkdownParseError(QStringLiteral("The markdown parser failed"));
    }
    return document;
}

bool isBlock(cmark_node* node)
{
    return (cmark_node_get_type(node) & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_BLOCK;
}

QString literalOf(cmark_node* node)
{
    const char* literal = cmark_node_get_literal(node);
    return literal != nullptr ? QString::fromUtf8(literal) : QString();
}

QString typeName(cmark_node* node)
{
    return QString::fromLatin1(cmark_node_get_type_string(node));
}

void appendText(MarkdownNodes& into, const QString& escaped)
{
    if (escaped.isEmpty()) {
        return;
    }
    if (!into.empty() && into.back().isText()) {
        into.back().text += escaped;
    } else {
        into.push_back(MarkdownNode::makeText(escaped));
    }
}

// Turns the parser's tree into nodes without recursion (its tree may be thousands
// of levels deep) and builds no element below kMaxNestingDepth.
class TreeBuilder final
{
public:
    explicit TreeBuilder(const Extensions& ext) : _ext(ext) {}

    MarkdownNodes build(cmark_node* document)
    {
        MarkdownNodes root;
        cmark_iter* iter = cmark_iter_new(document);
        cmark_event_type event;
        while ((event = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
            cmark_node* const node = cmark_iter_get_node(iter);
            if (node == document) {
                if (event == CMARK_EVENT_ENTER) {
                    _frames.push_back({nullptr, &root, 0});
                }
                continue;
            }
            if (_collect.root != nullptr) {
                collect(node, event);
            } else if (event == CMARK_EVENT_ENTER) {
                enter(node);
            } else {
                _frames.pop_back();
            }
        }
        cmark_iter_free(iter);
        return root;
    }

private:
    struct Frame
    {
        MarkdownNode* element = nullptr; // null for the document and for transparent nodes
        MarkdownNodes* children = nullptr;
        int depth = 0;
        // Table rows: the columns' alignments and the next cell's column.
        const std::uint8_t* alignments = nullptr;
        int columns = 0;
        int nextCell = 0;
        bool header = false;
    };

    // Text gathered from a subtree: the description of an image, or a subtree too
    // deep to build.
    struct Collect
    {
        cmark_node* root = nullptr;
        QString text;
        bool imageDescription = false;
    };

    [[nodiscard]] static bool hasExit(cmark_node* node)
    {
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_HTML_BLOCK:
        case CMARK_NODE_THEMATIC_BREAK:
        case CMARK_NODE_CODE_BLOCK:
        case CMARK_NODE_TEXT:
        case CMARK_NODE_SOFTBREAK:
        case CMARK_NODE_LINEBREAK:
        case CMARK_NODE_CODE:
        case CMARK_NODE_HTML_INLINE:
            return false;
        default:
            return true;
        }
    }

    Frame& top() { return _frames.back(); }

    // Room for `levels` more elements under the current frame.
    [[nodiscard]] bool fits(int levels) { return top().depth + levels <= MessageMarkdown::kMaxNestingDepth; }

    MarkdownNode& addElement(MarkdownNodes& into, QString tag, QList<QPair<QString, QString>> attributes = {})
    {
        into.push_back(MarkdownNode::makeElement(std::move(tag), std::move(attributes)));
        return into.back();
    }

    void push(MarkdownNode& element, int depth) { _frames.push_back({&element, &element.children, depth}); }

    // A node that builds no element of its own: its content goes to the parent's.
    void pushTransparent()
    {
        Frame frame = top();
        frame.element = nullptr;
        _frames.push_back(frame);
    }

    void open(QString tag, QList<QPair<QString, QString>> attributes = {})
    {
        const int depth = top().depth + 1;
        push(addElement(*top().children, std::move(tag), std::move(attributes)), depth);
    }

    void startCollect(cmark_node* node, bool imageDescription)
    {
        _collect = {node, QString(), imageDescription};
        if (!hasExit(node)) {
            collect(node, CMARK_EVENT_ENTER);
        }
    }

    void enter(cmark_node* node)
    {
        const cmark_node_type type = cmark_node_get_type(node);
        if (producesElement(node) && !fits(levelsOf(node))) {
            if (type == CMARK_NODE_LINEBREAK) {
                appendText(*top().children, QStringLiteral("\n"));
            } else {
                startCollect(node, false);
            }
            return;
        }
        switch (type) {
        case CMARK_NODE_PARAGRAPH:
            if (inTightItem(node)) {
                pushTransparent();
            } else {
                open(QStringLiteral("p"));
            }
            return;
        case CMARK_NODE_HEADING:
            open(QStringLiteral("h%1").arg(cmark_node_get_heading_level(node)));
            return;
        case CMARK_NODE_BLOCK_QUOTE:
            open(QStringLiteral("blockquote"));
            return;
        case CMARK_NODE_LIST:
            if (cmark_node_get_list_type(node) == CMARK_ORDERED_LIST) {
                const int start = cmark_node_get_list_start(node);
                QList<QPair<QString, QString>> attributes;
                if (start != 1) {
                    attributes.append({QStringLiteral("start"), QString::number(start)});
                }
                open(QStringLiteral("ol"), std::move(attributes));
            } else {
                open(QStringLiteral("ul"));
            }
            return;
        case CMARK_NODE_ITEM:
            if (isTaskItem(node)) {
                open(QStringLiteral("li"), {{QStringLiteral("class"), QStringLiteral("task-list-item")}});
                QList<QPair<QString, QString>> box{{QStringLiteral("type"), QStringLiteral("checkbox")}};
                if (cmark_gfm_extensions_get_tasklist_item_checked(node)) {
                    box.append({QStringLiteral("checked"), QStringLiteral("true")});
                }
                addElement(*top().children, QStringLiteral("input"), std::move(box));
            } else {
                open(QStringLiteral("li"));
            }
            return;
        case CMARK_NODE_CODE_BLOCK: {
            MarkdownNode& pre = addElement(*top().children, QStringLiteral("pre"));
            MarkdownNode& code = addElement(pre.children, QStringLiteral("code"));
            appendText(code.children, MessageMarkdown::escapeHtml(literalOf(node)));
            return;
        }
        case CMARK_NODE_HTML_BLOCK: {
            // Not interpreted: its source lines show as text.
            QString lines = literalOf(node);
            if (lines.endsWith(u'\n')) {
                lines.chop(1);
            }
            appendText(*top().children, MessageMarkdown::escapeHtml(lines));
            return;
        }
        case CMARK_NODE_THEMATIC_BREAK:
            addElement(*top().children, QStringLiteral("hr"));
            return;
        case CMARK_NODE_TEXT:
        case CMARK_NODE_HTML_INLINE: // raw HTML is not part of the dialect: a typed tag stays text
            appendText(*top().children, MessageMarkdown::escapeHtml(literalOf(node)));
            return;
        case CMARK_NODE_SOFTBREAK:
            appendText(*top().children, QStringLiteral("\n"));
            return;
        case CMARK_NODE_LINEBREAK:
            addElement(*top().children, QStringLiteral("br"));
            return;
        case CMARK_NODE_CODE: {
            MarkdownNode& code = addElement(*top().children, QStringLiteral("code"));
            appendText(code.children, MessageMarkdown::escapeHtml(literalOf(node)));
            return;
        }
        case CMARK_NODE_EMPH:
            open(cmark_node_get_syntax_extension(node) == _ext.underline ? QStringLiteral("u") : QStringLiteral("em"));
            return;
        case CMARK_NODE_STRONG:
            open(QStringLiteral("strong"));
            return;
        case CMARK_NODE_LINK: {
            QList<QPair<QString, QString>> attributes{
                {QStringLiteral("href"), QString::fromUtf8(cmark_node_get_url(node))}};
            const QString title = QString::fromUtf8(cmark_node_get_title(node));
            if (!title.isEmpty()) {
                attributes.append({QStringLiteral("title"), title});
            }
            open(QStringLiteral("a"), std::move(attributes));
            return;
        }
        case CMARK_NODE_IMAGE:
            startCollect(node, true);
            return;
        default:
            break;
        }
        if (cmark_node_get_syntax_extension(node) == _ext.strikethrough) {
            open(QStringLiteral("del"));
        } else if (cmark_node_get_syntax_extension(node) == _ext.table) {
            enterTablePart(node);
        } else if (hasExit(node)) {
            pushTransparent();
        }
    }

    void enterTablePart(cmark_node* node)
    {
        const QString name = typeName(node);
        if (name == QLatin1String("table")) {
            open(QStringLiteral("table"));
            top().alignments = cmark_gfm_extensions_get_table_alignments(node);
            top().columns = cmark_gfm_extensions_get_table_columns(node);
        } else if (isTableRow(node)) {
            Frame& table = top();
            const bool header = cmark_gfm_extensions_get_table_row_is_header(node) != 0;
            MarkdownNode* section = nullptr;
            if (header) {
                section = &addElement(table.element->children, QStringLiteral("thead"));
            } else if (!table.element->children.empty() && table.element->children.back().isElement(u"tbody")) {
                section = &table.element->children.back();
            } else {
                section = &addElement(table.element->children, QStringLiteral("tbody"));
            }
            const std::uint8_t* alignments = table.alignments;
            const int columns = table.columns;
            const int depth = table.depth + 2;
            push(addElement(section->children, QStringLiteral("tr")), depth);
            top().alignments = alignments;
            top().columns = columns;
            top().header = header;
        } else if (name == QLatin1String("table_cell")) {
            Frame& row = top();
            QList<QPair<QString, QString>> attributes;
            const int column = row.nextCell++;
            if (row.alignments != nullptr && column < row.columns) {
                switch (row.alignments[column]) {
                case 'l':
                    attributes.append({QStringLiteral("align"), QStringLiteral("left")});
                    break;
                case 'c':
                    attributes.append({QStringLiteral("align"), QStringLiteral("center")});
                    break;
                case 'r':
                    attributes.append({QStringLiteral("align"), QStringLiteral("right")});
                    break;
                default:
                    break;
                }
            }
            open(row.header ? QStringLiteral("th") : QStringLiteral("td"), std::move(attributes));
        } else {
            pushTransparent();
        }
    }

    void collect(cmark_node* node, cmark_event_type event)
    {
        QString& text = _collect.text;
        const auto endLine = [&text] {
            if (!text.isEmpty() && !text.endsWith(u'\n')) {
                text += u'\n';
            }
        };
        const bool cell =
            cmark_node_get_syntax_extension(node) == _ext.table && typeName(node) == QLatin1String("table_cell");
        if (event == CMARK_EVENT_ENTER) {
            switch (cmark_node_get_type(node)) {
            case CMARK_NODE_TEXT:
            case CMARK_NODE_CODE:
            case CMARK_NODE_HTML_INLINE:
                text += literalOf(node);
                break;
            case CMARK_NODE_CODE_BLOCK:
            case CMARK_NODE_HTML_BLOCK:
                endLine();
                text += literalOf(node);
                endLine();
                break;
            case CMARK_NODE_SOFTBREAK:
            case CMARK_NODE_LINEBREAK:
                text += _collect.imageDescription ? u' ' : u'\n';
                break;
            case CMARK_NODE_THEMATIC_BREAK:
                endLine();
                break;
            default:
                break;
            }
        } else if (node != _collect.root) {
            if (cell) {
                text += u' ';
            } else if (isBlock(node)) {
                endLine();
            }
        }
        if (node == _collect.root && (event == CMARK_EVENT_EXIT || !hasExit(node))) {
            finishCollect();
        }
    }

    void finishCollect()
    {
        Collect done = std::move(_collect);
        _collect = {};
        if (done.imageDescription && fits(1)) {
            QList<QPair<QString, QString>> attributes{
                {QStringLiteral("alt"), MessageMarkdown::escapeHtml(done.text)},
                {QStringLiteral("src"), QString::fromUtf8(cmark_node_get_url(done.root))}};
            const QString title = QString::fromUtf8(cmark_node_get_title(done.root));
            if (!title.isEmpty()) {
                attributes.append({QStringLiteral("title"), title});
            }
            addElement(*top().children, QStringLiteral("img"), std::move(attributes));
            return;
        }
        while (done.text.endsWith(u'\n') || done.text.endsWith(u' ')) {
            done.text.chop(1);
        }
        appendText(*top().children, MessageMarkdown::escapeHtml(done.text));
    }

    [[nodiscard]] bool producesElement(cmark_node* node) const
    {
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_TEXT:
        case CMARK_NODE_SOFTBREAK:
        case CMARK_NODE_HTML_INLINE:
        case CMARK_NODE_HTML_BLOCK:
        case CMARK_NODE_IMAGE: // checked when its description is complete
            return false;
        case CMARK_NODE_PARAGRAPH:
            return !inTightItem(node);
        case CMARK_NODE_CUSTOM_BLOCK:
        case CMARK_NODE_CUSTOM_INLINE:
            return false;
        default:
            return cmark_node_get_syntax_extension(node) == nullptr ||
                   cmark_node_get_syntax_extension(node) == _ext.strikethrough ||
                   cmark_node_get_syntax_extension(node) == _ext.underline ||
                   cmark_node_get_syntax_extension(node) == _ext.table ||
                   cmark_node_get_syntax_extension(node) == _ext.tasklist;
        }
    }

    // The elements a node builds one inside another before its children: a list is
    // nothing without items, nor a table without a row and a cell.
    [[nodiscard]] int levelsOf(cmark_node* node) const
    {
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_CODE_BLOCK:
        case CMARK_NODE_LIST:
            return 2;
        case CMARK_NODE_ITEM:
            return isTaskItem(node) ? 2 : 1;
        default:
            break;
        }
        if (cmark_node_get_syntax_extension(node) == _ext.table) {
            return isTableRow(node) ? 2 : typeName(node) == QLatin1String("table") ? 4 : 1;
        }
        return 1;
    }

    [[nodiscard]] bool isTaskItem(cmark_node* node) const
    {
        return cmark_node_get_type(node) == CMARK_NODE_ITEM && cmark_node_get_syntax_extension(node) == _ext.tasklist;
    }

    [[nodiscard]] bool isTableRow(cmark_node* node) const
    {
        if (cmark_node_get_syntax_extension(node) != _ext.table) {
            return false;
        }
        const char* name = cmark_node_get_type_string(node);
        return std::strcmp(name, "table_row") == 0 || std::strcmp(name, "table_header") == 0;
    }

    // A tight list shows the paragraphs of its items without paragraph elements.
    [[nodiscard]] static bool inTightItem(cmark_node* paragraph)
    {
        cmark_node* const item = cmark_node_parent(paragraph);
        if (item == nullptr || cmark_node_get_type(item) != CMARK_NODE_ITEM) {
            return false;
        }
        cmark_node* const list = cmark_node_parent(item);
        return list != nullptr && cmark_node_get_list_tight(list) != 0;
    }

    const Extensions& _ext;
    std::vector<Frame> _frames;
    Collect _collect;
};

bool isStripBlock(const QString& tag)
{
    static const QStringList kBlocks{QStringLiteral("p"),  QStringLiteral("blockquote"), QStringLiteral("pre"),
                                     QStringLiteral("h1"), QStringLiteral("h2"),         QStringLiteral("h3"),
                                     QStringLiteral("h4"), QStringLiteral("h5"),         QStringLiteral("h6"),
                                     QStringLiteral("li"), QStringLiteral("hr"),         QStringLiteral("tr"),
                                     QStringLiteral("td"), QStringLiteral("th")};
    return kBlocks.contains(tag);
}

// The tree is at most kMaxNestingDepth deep, so recursion is bounded.
void stripInto(const MarkdownNodes& nodes, QString& out)
{
    for (const MarkdownNode& node : nodes) {
        if (node.isText()) {
            out += MessageMarkdown::unescapeHtml(node.text);
        } else if (node.tag == u"br") {
            out += u' ';
        } else if (node.tag == u"img") {
            const QString alt = node.attribute(u"alt");
            if (!alt.isEmpty()) {
                out += MessageMarkdown::unescapeHtml(alt);
            }
        } else {
            stripInto(node.children, out);
            if (isStripBlock(node.tag)) {
                out += u' ';
            }
        }
    }
}

const QRegularExpression& listItemPattern()
{
    static const QRegularExpression pattern =
        ecmaPattern(QV_ECMA_LINE_START "[ \\t]{0,3}(?:[-*+]|\\d{1,9}[.)])[ \\t]+" QV_ECMA_NON_SPACE);
    return pattern;
}

const QRegularExpression& tableSeparatorPattern()
{
    static const QRegularExpression pattern =
        ecmaPattern(QV_ECMA_LINE_START
                    "[ \\t]*\\|?[ \\t]*:?-{3,}:?[ \\t]*(?:\\|[ \\t]*:?-{3,}:?[ \\t]*)+\\|?[ \\t]*" QV_ECMA_LINE_END);
    return pattern;
}

} // namespace

MarkdownNode MarkdownNode::makeText(QString text)
{
    MarkdownNode node;
    node.text = std::move(text);
    return node;
}

MarkdownNode MarkdownNode::makeElement(QString tag, QList<QPair<QString, QString>> attributes)
{
    MarkdownNode node;
    node.tag = std::move(tag);
    node.attributes = std::move(attributes);
    return node;
}

bool MarkdownNode::hasAttribute(QStringView name) const noexcept
{
    for (const auto& attribute : attributes) {
        if (attribute.first == name) {
            return true;
        }
    }
    return false;
}

QString MarkdownNode::attribute(QStringView name) const
{
    for (const auto& attribute : attributes) {
        if (attribute.first == name) {
            return attribute.second;
        }
    }
    return {};
}

QString MarkdownNode::textContent() const
{
    if (isText()) {
        return text;
    }
    QString result;
    for (const MarkdownNode& child : children) {
        result += child.textContent();
    }
    return result;
}

MarkdownNodes MessageMarkdown::parse(const QString& text)
{
    if (text.isEmpty()) {
        return {};
    }
    // The parser would turn NUL into U+FFFD inside its lines and shift the columns it
    // reports; doing it first keeps them true to the source.
    QString clean = text;
    clean.replace(QChar(u'\0'), QChar(QChar::ReplacementCharacter));
    QByteArray source = clean.toUtf8();
    if (source.size() > kMaxSourceBytes) {
        throw MarkdownParseError(QStringLiteral("The text is too large for the markdown parser"));
    }
    for (int pass = 1;; ++pass) {
        CmarkTree document = runParser(source);
        std::vector<qsizetype> escapes;
        if (pass < detail::LiteralLoneMarkerSyntax::kMaxPasses) {
            escapes = detail::LiteralLoneMarkerSyntax::escapes(document.get(), source);
        }
        if (escapes.empty()) {
            return TreeBuilder(extensions()).build(document.get());
        }
        std::sort(escapes.begin(), escapes.end());
        QByteArray escaped;
        escaped.reserve(source.size() + static_cast<qsizetype>(escapes.size()));
        qsizetype from = 0;
        for (const qsizetype at : escapes) {
            escaped.append(source.constData() + from, at - from).append('\\');
            from = at;
        }
        escaped.append(source.constData() + from, source.size() - from);
        source = std::move(escaped);
    }
}

QString MessageMarkdown::strip(const QString& text)
{
    if (text.isEmpty()) {
        return text;
    }
    MarkdownNodes nodes;
    try {
        nodes = parse(text);
    } catch (const std::exception&) {
        return text;
    }
    QString buffer;
    stripInto(nodes, buffer);
    QString collapsed;
    collapsed.reserve(buffer.size());
    for (qsizetype i = 0; i < buffer.size(); ++i) {
        const QChar c = buffer.at(i);
        if (c == u' ' || c == u'\t') {
            while (i + 1 < buffer.size() && (buffer.at(i + 1) == u' ' || buffer.at(i + 1) == u'\t')) {
                ++i;
            }
            collapsed += u' ';
        } else {
            collapsed += c;
        }
    }
    return trimmedEcma(collapsed);
}

QString MessageMarkdown::unescapeHtml(const QString& text)
{
    if (text.isEmpty() || !text.contains(u'&')) {
        return text;
    }
    QString result = text;
    result.replace(QLatin1String("&lt;"), QLatin1String("<"));
    result.replace(QLatin1String("&gt;"), QLatin1String(">"));
    result.replace(QLatin1String("&quot;"), QLatin1String("\""));
    result.replace(QLatin1String("&#39;"), QLatin1String("'"));
    result.replace(QLatin1String("&apos;"), QLatin1String("'"));
    result.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return result;
}

QString MessageMarkdown::escapeHtml(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            result += QLatin1String("&amp;");
            break;
        case u'<':
            result += QLatin1String("&lt;");
            break;
        case u'>':
            result += QLatin1String("&gt;");
            break;
        case u'"':
            result += QLatin1String("&quot;");
            break;
        default:
            result += c;
        }
    }
    return result;
}

bool MessageMarkdown::containsList(const QString& text)
{
    return !text.isEmpty() && listItemPattern().match(text).hasMatch();
}

bool MessageMarkdown::containsTable(const QString& text)
{
    if (text.isEmpty() || !text.contains(u'|') || !text.contains(u'-')) {
        return false;
    }
    return tableSeparatorPattern().match(text).hasMatch();
}

bool MessageMarkdown::isTableSeparatorLine(const QString& line)
{
    return tableSeparatorPattern().match(line).hasMatch();
}

bool MessageMarkdown::looksLikeLink(const QString& text)
{
    static const QRegularExpression space = ecmaPattern(QV_ECMA_SPACE);
    static const QRegularExpression schemeForm = ecmaPattern(QV_SCHEME_PREFIX QV_ECMA_NON_SPACE "+\\z");
    static const QRegularExpression hostForm = ecmaPattern(QV_DOTTED_HOST "(?:[/?#]" QV_ECMA_NON_SPACE "*)?\\z");
    static const QRegularExpression emailForm = ecmaPattern(QV_BARE_EMAIL);
    const QString trimmed = trimmedEcma(text);
    if (trimmed.isEmpty() || space.match(trimmed).hasMatch()) {
        return false;
    }
    return schemeForm.match(trimmed).hasMatch() || hostForm.match(trimmed).hasMatch() ||
           emailForm.match(trimmed).hasMatch();
}

QString MessageMarkdown::normalizeHref(const QString& destination)
{
    static const QRegularExpression scheme = ecmaPattern(QV_SCHEME_PREFIX);
    static const QRegularExpression email = ecmaPattern(QV_BARE_EMAIL);
    static const QRegularExpression host = ecmaPattern(QV_DOTTED_HOST "(?:[/?#]" QV_ECMA_ANY "*)?\\z");
    const QString trimmed = trimmedEcma(destination);
    if (trimmed.isEmpty() || scheme.match(trimmed).hasMatch()) {
        return trimmed;
    }
    if (trimmed.startsWith(QLatin1String("www."))) {
        return QStringLiteral("https://") + trimmed;
    }
    if (email.match(trimmed).hasMatch()) {
        return QStringLiteral("mailto:") + trimmed;
    }
    if (host.match(trimmed).hasMatch()) {
        return QStringLiteral("https://") + trimmed;
    }
    return trimmed;
}

} // namespace mosswick
