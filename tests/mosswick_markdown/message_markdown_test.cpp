/*
 * Checks the Markdown parser through the tree it builds, and the text helpers around it:
 * stripping, escaping, detection of lists and tables, and link handling. Most tree cases write the
 * nodes out as HTML and compare strings, so text, tags, attributes and their order all count. Very
 * deep input is measured with a walk that does not recurse, and parses in several threads guard
 * the parser's shared state. The helpers have rules of their own, in places stricter than the
 * parser's, so a case on one side does not settle the other.
 */
#include "mosswick/src/markdown/message_markdown.h"
#include "tests/support/test_main.h"

#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

using mosswick::MarkdownNode;
using mosswick::MarkdownNodes;
using mosswick::MessageMarkdown;

namespace {

// The tree written the way its reference HTML rendering would be, which is how the
// cases below read best. Text is shown as the tree holds it (escaped).
QString html(const MarkdownNodes& nodes)
{
    // These elements have no content and are written without a closing tag. An element missing
    // from the list would come out with an empty body and an end tag.
    static const QStringList kVoid{QStringLiteral("hr"), QStringLiteral("br"), QStringLiteral("img"),
                                   QStringLiteral("input")};
    QString out;
    for (const MarkdownNode& node : nodes) {
        if (node.isText()) {
            out += node.text;
            continue;
        }
        out += u'<' + node.tag;
        // Attributes are written in the order the node gives them and their values are not escaped
        // here, so a case must match both the order and the raw value.
        for (const auto& [name, value] : node.attributes) {
            out += u' ' + name + QStringLiteral("=\"") + value + u'"';
        }
        out += u'>';
        if (!kVoid.contains(node.tag)) {
            out += html(node.children) + QStringLiteral("</") + node.tag + u'>';
        }
    }
    return out;
}

// Depth of the deepest element, walked without recursion so that a tree built too
// deep fails the check instead of the test.
int elementDepth(const MarkdownNodes& nodes)
{
    // Each pending entry is a list of siblings with the depth of its parent. For a list holding
    // one item with text, the ul is counted at 1 and the li at 2; the text adds nothing. The
    // entries point into the tree, which must stay unchanged during the walk.
    int deepest = 0;
    std::vector<std::pair<const MarkdownNodes*, int>> pending{{&nodes, 0}};
    while (!pending.empty()) {
        // The pair is copied, not referenced: the entry is removed on the next line, and adding
        // children later may move the whole vector.
        const auto [list, depth] = pending.back();
        pending.pop_back();
        for (const MarkdownNode& node : *list) {
            if (!node.isText()) {
                deepest = std::max(deepest, depth + 1);
                pending.emplace_back(&node.children, depth + 1);
            }
        }
    }
    return deepest;
}

// Cases of markdown and the tree it parses into.
void addTreeColumns()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QString>("tree");
}

// The literals are decoded as UTF-8 and end at the first NUL, so a case with a NUL in its text has
// to build its strings another way.
void treeRow(const char* name, const char* markdown, const char* tree)
{
    QTest::newRow(name) << QString::fromUtf8(markdown) << QString::fromUtf8(tree);
}

// Reads the current data row, so it works only when called from a slot whose data has these two
// columns. A failed comparison returns from this helper alone; the slots that use it do nothing
// afterwards.
void checkTree()
{
    QFETCH(QString, markdown);
    QFETCH(QString, tree);
    QCOMPARE(html(MessageMarkdown::parse(markdown)), tree);
}

QString repeated(const QString& piece, int times)
{
    QString out;
    out.reserve(piece.size() * times);
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

} // namespace

class MessageMarkdownTreeTest : public QObject
{
    Q_OBJECT

private slots:
    void dialect_data()
    {
        addTreeColumns();
        // A NUL must not reach the tree or cut the text short: the letter after it is still there.
        QTest::newRow("NUL becomes the replacement character")
            << QString(QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b")) << QStringLiteral("<p>a\uFFFDb</p>");
        treeRow("emphasis", "Hello *world*", "<p>Hello <em>world</em></p>");
        treeRow("strong and em", "**Bold** and _italic_", "<p><strong>Bold</strong> and <em>italic</em></p>");
        treeRow("nested styles", "**bold _both_**", "<p><strong>bold <em>both</em></strong></p>");
        treeRow("heading and body", "# Title\n\nBody", "<h1>Title</h1><p>Body</p>");
        treeRow("setext heading", "Title\n===", "<h1>Title</h1>");
        treeRow("soft break stays in the text", "line one\nline two", "<p>line one\nline two</p>");
        treeRow("hard break by spaces", "a  \nb", "<p>a<br>b</p>");
        treeRow("hard break by backslash", "a\\\nb", "<p>a<br>b</p>");
        // Without blank lines between them, the items hold their text directly. One blank line, as
        // in the next case, makes the list loose and puts a paragraph into both items.
        treeRow("tight list has no paragraphs", "- a\n- b", "<ul><li>a</li><li>b</li></ul>");
        treeRow("loose list keeps them", "- a\n\n- b", "<ul><li><p>a</p></li><li><p>b</p></li></ul>");
        treeRow("nested lists", "- a\n  - b\n    - c", "<ul><li>a<ul><li>b<ul><li>c</li></ul></li></ul></li></ul>");
        treeRow("ordered from one", "1. x\n2. y", "<ol><li>x</li><li>y</li></ol>");
        // The start attribute appears when the first number is not 1; the case above, which starts
        // at 1, has none.
        treeRow("ordered start", "3. x\n4. y", "<ol start=\"3\"><li>x</li><li>y</li></ol>");
        // The box becomes an input element in front of the text, and the marker with its following
        // space is gone. An open box has no checked attribute at all, rather than one set to
        // false.
        treeRow("task items", "- [x] done\n- [X] also\n- [ ] open",
                "<ul><li class=\"task-list-item\"><input type=\"checkbox\" checked=\"true\">done</li>"
                "<li class=\"task-list-item\"><input type=\"checkbox\" checked=\"true\">also</li>"
                "<li class=\"task-list-item\"><input type=\"checkbox\">open</li></ul>");
        treeRow("task item in an ordered list", "1. [x] n",
                "<ol><li class=\"task-list-item\"><input type=\"checkbox\" checked=\"true\">n</li></ol>");
        treeRow("table", "| A | B |\n| --- | --- |\n| 1 | 2 |",
                "<table><thead><tr><th>A</th><th>B</th></tr></thead>"
                "<tbody><tr><td>1</td><td>2</td></tr></tbody></table>");
        // The alignment is repeated on every cell of its column, including the empty cells that
        // fill the short row, so a cell can be drawn without looking back at the header.
        treeRow("table alignments, short row filled", "| X | Y | Z |\n|:--|--:|:-:|\n| 1 |",
                "<table><thead><tr><th align=\"left\">X</th><th align=\"right\">Y</th><th align=\"center\">Z</th></tr>"
                "</thead><tbody><tr><td align=\"left\">1</td><td align=\"right\"></td><td align=\"center\"></td></tr>"
                "</tbody></table>");
        treeRow("table long row cut", "a|b\n-|-\n1|2|3",
                "<table><thead><tr><th>a</th><th>b</th></tr></thead><tbody><tr><td>1</td><td>2</td></tr></tbody>"
                "</table>");
        // With no data rows there is no tbody element, so code that walks a table cannot count on
        // finding one.
        treeRow("table without body", "a|b\n-|-", "<table><thead><tr><th>a</th><th>b</th></tr></thead></table>");
        // The separator has one cell and the header two. The counts must agree, or the lines stay
        // a paragraph.
        treeRow("separator of another width is no table", "| a | b |\n| --- |", "<p>| a | b |\n| --- |</p>");
        treeRow("fenced code ends with a line feed", "```\nx\n```", "<pre><code>x\n</code></pre>");
        treeRow("empty code block", "```\n```", "<pre><code></code></pre>");
        treeRow("indented code", "    a < b", "<pre><code>a &lt; b\n</code></pre>");
        treeRow("code span", "`a<b`", "<p><code>a&lt;b</code></p>");
        treeRow("quote", "> a\n> b", "<blockquote><p>a\nb</p></blockquote>");
        treeRow("rule", "a\n\n***", "<p>a</p><hr>");
        // Attribute values keep a plain ampersand, while text nodes hold it as an entity. Whoever
        // writes real HTML from the tree must escape the attributes.
        treeRow("link with title", "[site](http://x.y/?a=1&b=2 \"T&C\")",
                "<p><a href=\"http://x.y/?a=1&b=2\" title=\"T&C\">site</a></p>");
        treeRow("autolink", "<https://a.b>", "<p><a href=\"https://a.b\">https://a.b</a></p>");
        treeRow("mail autolink", "<me@a.b>", "<p><a href=\"mailto:me@a.b\">me@a.b</a></p>");
        treeRow("bare link is text", "see https://a.b now", "<p>see https://a.b now</p>");
        treeRow("image", "![cat](x.png)", "<p><img alt=\"cat\" src=\"x.png\"></p>");
        // Emphasis and code marks inside a description are dropped and only their text is
        // gathered. That text is escaped, unlike the address and the title.
        treeRow("image description is plain", "![a *b* `<c>`](x.png \"t\")",
                "<p><img alt=\"a b &lt;c&gt;\" src=\"x.png\" title=\"t\"></p>");
        treeRow("text is escaped", "a & b < c \"q\" 'z'", "<p>a &amp; b &lt; c &quot;q&quot; 'z'</p>");
        // The entity is resolved once and the result is escaped once. The second word resolves to
        // an ampersand followed by lt; and comes out as it was typed, not as a less-than sign.
        treeRow("entities resolve, then escape", "&lt;b&gt; &amp;lt;", "<p>&lt;b&gt; &amp;lt;</p>");
        treeRow("inline html is text", "<b>x</b>", "<p>&lt;b&gt;x&lt;/b&gt;</p>");
        // The block has no element around it: its lines become text at the top level of the tree,
        // so a caller must expect text there as well as elements.
        treeRow("html block is its source lines", "<div>\nhi\n</div>", "&lt;div&gt;\nhi\n&lt;/div&gt;");
        treeRow("strikethrough one tilde", "~one~", "<p><del>one</del></p>");
        treeRow("strikethrough two tildes", "~~two~~", "<p><del>two</del></p>");
        // A run of three tildes is no delimiter, although runs of one and of two both are.
        treeRow("three tildes are text", "a ~~~b~~~", "<p>a ~~~b~~~</p>");
        treeRow("underline", "++u++", "<p><u>u</u></p>");
        // With footnotes off, the last line is an ordinary link definition for the label ^1, so
        // the mark in the text becomes a link to note and the definition itself vanishes.
        treeRow("no footnotes or shortcodes", "[^1] :smile:\n\n[^1]: note", "<p><a href=\"note\">^1</a> :smile:</p>");
        treeRow("no heading ids", "# A b", "<h1>A b</h1>");
    }

    void dialect() { checkTree(); }

    // Underline pairs by the delimiter-run rules, two plus signs at a time, and nests
    // with the other delimiters either way round.
    void underlineNextToEmphasis_data()
    {
        addTreeColumns();
        treeRow("single plus signs", "+u+", "<p>+u+</p>");
        treeRow("unclosed", "++u", "<p>++u</p>");
        treeRow("inside a word", "ab++cd++ef", "<p>ab<u>cd</u>ef</p>");
        treeRow("opener before a space", "++ u++", "<p>++ u++</p>");
        // Two of the three signs on each side make the pair. The spare opening sign ends up inside
        // the underline and the spare closing one behind it.
        treeRow("leftover single plus", "+++a+++", "<p><u>+a</u>+</p>");
        treeRow("runs taken two at a time", "++++a++++", "<p><u><u>a</u></u></p>");
        treeRow("strong around", "**++a++**", "<p><strong><u>a</u></strong></p>");
        treeRow("strong inside", "++**a**++", "<p><u><strong>a</strong></u></p>");
        treeRow("emphasis around", "_++a++_", "<p><em><u>a</u></em></p>");
        treeRow("emphasis inside", "++_a_++", "<p><u><em>a</em></u></p>");
        // The signs stand between a letter and an underscore. A run that follows a letter and
        // precedes punctuation cannot open, so they stay text while the emphasis inside still
        // works.
        treeRow("flanking counts the underscore as punctuation", "x++_a_++y", "<p>x++<em>a</em>++y</p>");
        treeRow("strikethrough inside", "++~~x~~++", "<p><u><del>x</del></u></p>");
        // The pair that closes first wins: the second asterisk closes the emphasis and discards
        // the plus signs opened inside it, so the last two have no partner. The next case shows
        // the same with the roles swapped.
        treeRow("crossing emphasis wins first", "*a++b*c++", "<p><em>a++b</em>c++</p>");
        treeRow("crossing underline wins first", "++a*b++c*", "<p><u>a*b</u>c*</p>");
        treeRow("in a table cell", "| ++a++ | b |\n|---|---|\n| ~c~ ++d++ | e |",
                "<table><thead><tr><th><u>a</u></th><th>b</th></tr></thead>"
                "<tbody><tr><td><del>c</del> <u>d</u></td><td>e</td></tr></tbody></table>");
        treeRow("in a link", "[++a++](x)", "<p><a href=\"x\"><u>a</u></a></p>");
        treeRow("not in code", "`++a++`", "<p><code>++a++</code></p>");
        // The backslash takes one sign out of the opening run. The single one left cannot open an
        // underline, so the closing pair stays text too.
        treeRow("escaped plus leaves a single one", "\\++a++", "<p>++a++</p>");
        treeRow("plus list marker stays a list", "+ ++a++", "<ul><li><u>a</u></li></ul>");
    }

    void underlineNextToEmphasis() { checkTree(); }

    // A line holding only a list marker starts a paragraph; it never interrupts a
    // block already open, and a further item of an open list stays an item.
    void loneListMarker_data()
    {
        addTreeColumns();
        treeRow("hyphen", "-", "<p>-</p>");
        treeRow("ordered", "1.", "<p>1.</p>");
        treeRow("ordered with parenthesis", "2)", "<p>2)</p>");
        treeRow("asterisk", "*", "<p>*</p>");
        treeRow("plus", "+", "<p>+</p>");
        treeRow("indented, trailing blanks", "   *  \t", "<p>*</p>");
        treeRow("nine digits", "123456789.", "<p>123456789.</p>");
        // Four spaces make indented code, and this rule comes before the one for lone markers.
        treeRow("four spaces is code", "    -", "<pre><code>-\n</code></pre>");
        treeRow("an item with content is a list", "- item", "<ul><li>item</li></ul>");
        treeRow("the paragraph continues", "-\nfoo", "<p>-\nfoo</p>");
        treeRow("indented continuation", "-\n  foo", "<p>-\nfoo</p>");
        // The hyphen matches the open list, so it adds an empty item. An asterisk in the same
        // place, in the lazy line case below, does not match and continues the item's paragraph
        // instead.
        treeRow("further item of an open list", "- a\n-", "<ul><li>a</li><li></li></ul>");
        treeRow("further item after a blank line", "- a\n\n-", "<ul><li><p>a</p></li><li></li></ul>");
        treeRow("a list may follow", "-\n- a", "<p>-</p><ul><li>a</li></ul>");
        // The first hyphen is paragraph text, which turns the second into a heading underline. A
        // third hyphen then has no open paragraph above it and starts a new one.
        treeRow("a hyphen under it makes a heading", "-\n-", "<h2>-</h2>");
        treeRow("after the heading a new paragraph", "-\n-\n-", "<h2>-</h2><p>-</p>");
        treeRow("separate paragraphs", "-\n\n-\n\n-", "<p>-</p><p>-</p><p>-</p>");
        treeRow("mixed markers separated", "-\n\n*\n\n1.", "<p>-</p><p>*</p><p>1.</p>");
        treeRow("other markers continue the paragraph", "*\n*\n1)", "<p>*\n*\n1)</p>");
        treeRow("ordered markers continue it", "1.\n2.", "<p>1.\n2.</p>");
        // The two ordered markers form one paragraph of two lines, and the hyphen below turns both
        // lines into the heading.
        treeRow("a heading line after continuation", "1)\n2.\n-", "<h2>1)\n2.</h2>");
        treeRow("never interrupts a paragraph", "text\n-\n", "<h2>text</h2>");
        treeRow("never interrupts a paragraph (ordered)", "text\n1.", "<p>text\n1.</p>");
        treeRow("lazy line of an item's paragraph", "- a\n*", "<ul><li>a\n*</li></ul>");
        treeRow("lazy line of a quote", "> a\n-", "<blockquote><p>a\n-</p></blockquote>");
        treeRow("inside a quote", "> -", "<blockquote><p>-</p></blockquote>");
        treeRow("the quote's paragraph goes on", "> -\nfoo", "<blockquote><p>-\nfoo</p></blockquote>");
        // The rule applies again inside a container: the outer hyphen has content, namely the
        // inner one, so it makes a list, while the inner one has none and becomes text.
        treeRow("inside an item", "- -", "<ul><li>-</li></ul>");
        treeRow("inside an ordered item", "1. -\n2. x", "<ol><li>-</li><li>x</li></ol>");
        treeRow("deeper inside items", "- - 1.", "<ul><li><ul><li>1.</li></ul></li></ul>");
        treeRow("carriage returns", "-\r\n\r\n-\r\n", "<p>-</p><p>-</p>");
        // A blank behind the marker does not count as content. The next line has content, so it
        // ends the paragraph and begins the list.
        treeRow("after other text", "text\n\n- \n- b", "<p>text</p><p>-</p><ul><li>b</li></ul>");
    }

    void loneListMarker() { checkTree(); }

    // Thousands of levels, of every kind that nests, come back capped, with their
    // text kept in the deepest element that was built.
    void deepNestingReturns_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<bool>("capped");
        // Pieces that open two containers at once are repeated half as often, so they reach the
        // same number of levels: 5000 times a bullet in a bullet is 10000 lists.
        constexpr int kDepth = 10000;
        const auto row = [](const char* name, const QString& open, const QString& close, int times, bool capped) {
            QTest::newRow(name) << repeated(open, times) + QStringLiteral("deep") + repeated(close, times) << capped;
        };
        row("quotes", QStringLiteral(">"), QString(), kDepth, true);
        row("bullet lists", QStringLiteral("- * "), QString(), kDepth / 2, true);
        row("ordered lists", QStringLiteral("1. "), QString(), kDepth, true);
        row("quotes in lists", QStringLiteral("> - "), QString(), kDepth / 2, true);
        row("emphasis", QStringLiteral("*a "), QStringLiteral(" b*"), kDepth, true);
        row("underline", QStringLiteral("++a "), QStringLiteral(" b++"), kDepth, true);
        row("strikethrough", QStringLiteral("~a "), QStringLiteral(" b~"), kDepth, true);
        row("links in emphasis", QStringLiteral("*[a "), QStringLiteral("](l)*"), kDepth, true);
        // An image is one element: its description is gathered as text.
        row("images", QStringLiteral("!["), QStringLiteral("](i)"), kDepth, false);
    }

    void deepNestingReturns()
    {
        QFETCH(QString, markdown);
        QFETCH(bool, capped);
        const MarkdownNodes nodes = MessageMarkdown::parse(markdown);
        const int depth = elementDepth(nodes);
        QVERIFY2(depth <= MessageMarkdown::kMaxNestingDepth, qPrintable(QString::number(depth)));
        // Images are left out of the lower bound, as a nest of them yields one element and stays
        // far from the cap. For the others it proves that nesting was built up to the cap and not
        // given up early.
        if (capped) {
            // A list or a table that does not fit whole is not begun, so a level or
            // three may stay unused.
            QVERIFY2(depth >= MessageMarkdown::kMaxNestingDepth - 3, qPrintable(QString::number(depth)));
        }
        // Stripping the same input must still find the innermost word, so the cap may drop
        // structure but not text.
        QVERIFY(MessageMarkdown::strip(markdown).contains(QStringLiteral("deep")));
    }

    // The text of what lies below the cap is kept, line by line.
    void cappedContentBecomesText()
    {
        // The first line opens five quotes more than fit. The second has a single mark and still
        // belongs to the innermost paragraph, as a line may continue a paragraph without repeating
        // all its marks.
        const QString markdown =
            repeated(QStringLiteral(">"), MessageMarkdown::kMaxNestingDepth + 5) + QStringLiteral(" a *b*\n> c");
        const MarkdownNodes nodes = MessageMarkdown::parse(markdown);
        QCOMPARE(elementDepth(nodes), MessageMarkdown::kMaxNestingDepth);
        // The depth check above has already shown that the tree is not empty. The walk follows
        // first children until it meets text or an element without children.
        const MarkdownNode* deepest = &nodes.front();
        while (!deepest->children.empty() && !deepest->children.front().isText()) {
            deepest = &deepest->children.front();
        }
        QCOMPARE(deepest->tag, QStringLiteral("blockquote"));
        // At the cap there is no room for a paragraph or an emphasis element, so the quote holds
        // bare text, with the asterisks gone and the line feed kept.
        QCOMPARE(html(deepest->children), QStringLiteral("a b\nc"));
    }

    // The parser keeps the characters that start strikethrough and underline in one
    // table for the whole process; parses running at once must not lose them.
    void parsesInThreadsKeepTheirExtensions()
    {
        // The workers only count mismatches, and the comparison is made on the test's own thread
        // once they have ended. A failing check macro inside a worker would return from its lambda
        // alone and not from the test.
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&wrong] {
                for (int i = 0; i < 200; ++i) {
                    // The input uses strikethrough, underline and a table together, so an
                    // extension lost in any of the 800 parses changes the string.
                    if (html(MessageMarkdown::parse(QStringLiteral("~~a~~ ++b++\n\n| c |\n|---|"))) !=
                        QStringLiteral("<p><del>a</del> <u>b</u></p><table><thead><tr><th>c</th></tr></thead>"
                                       "</table>")) {
                        ++wrong;
                    }
                }
            });
        }
        // All threads are joined before the count is read and before it goes out of scope, since
        // the workers hold a reference to it.
        for (std::thread& thread : threads) {
            thread.join();
        }
        QCOMPARE(wrong.load(), 0);
    }
};

class MessageMarkdownTextTest : public QObject
{
    Q_OBJECT

private slots:
    void strip_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("plain");
        const auto row = [](const char* name, const char* markdown, const char* plain) {
            QTest::newRow(name) << QString::fromUtf8(markdown) << QString::fromUtf8(plain);
        };
        row("empty", "", "");
        row("styles", "**Bold** and _italic_", "Bold and italic");
        row("blocks joined by a space", "# Title\n\nBody", "Title Body");
        row("list", "- a\n- b", "a b");
        row("table", "| A | B |\n| --- | --- |\n| 1 | 2 |", "A B 1 2");
        row("line feed in a paragraph stays", "line one\nline two", "line one\nline two");
        row("image description", "![cat](x.png)", "cat");
        // The image adds nothing, which leaves a blank on either side of it. The two collapse into
        // one.
        row("image without description", "a ![](x.png) b", "a b");
        row("link text only", "[site](x)", "site");
        row("hard break is a space", "a  \nb", "a b");
        row("entity", "&lt;b&gt;", "<b>");
        row("escaped entity", "&amp;lt;", "&lt;");
        row("inline html literal", "<b>x</b>", "<b>x</b>");
        row("lone markers", "-", "-");
        row("lone ordered", "1.", "1.");
        row("lone parenthesis", "2)", "2)");
        row("list item", "- item", "item");
        row("task box left out", "- [x] done\n- [ ] open", "done open");
        row("quote marks left out", "> quoted\n\nreply", "quoted reply");
        // The line feed that ends the code is kept, and the space that joins blocks comes after
        // it. Hence the space at the start of the second line.
        row("code block", "```\nx = 1\n```\nafter", "x = 1\n after");
        // Spaces and tabs collapse to one space, but a line feed inside a paragraph is kept, as
        // the case further up shows.
        row("runs of blanks collapse", "a \t  b", "a b");
        row("outer white space trimmed", "  \n\n a \n\n ", "a");
        // The literal is split because a hexadecimal escape takes in every hex digit that follows,
        // and the letter a is one.
        row("no-break space trimmed",
            "\xC2\xA0"
            "a",
            "a");
        row("html block", "<div>\n*hi*\n</div>", "<div>\n*hi*\n</div>");
        row("rule", "a\n\n---\n\nb", "a b");
        row("underline and strikethrough", "++u++ ~~s~~", "u s");
        row("heading of a lone marker", "-\n-", "-");
    }

    void strip()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, plain);
        QCOMPARE(MessageMarkdown::strip(markdown), plain);
    }

    // A text the parser refuses comes back unchanged, not trimmed.
    void stripReturnsTextTheParserRefuses()
    {
        // The limit counts UTF-8 bytes, not characters. The character used takes three bytes, so a
        // third of the limit plus one is just too long: with a limit of 9, four characters make 12
        // bytes. The spaces at the ends would disappear if the text were trimmed.
        const QString huge = QStringLiteral(" ") + QString(MessageMarkdown::kMaxSourceBytes / 3 + 1, QChar(0x4E00)) +
                             QStringLiteral(" ");
        QVERIFY_THROWS_EXCEPTION(mosswick::MarkdownParseError, (void)MessageMarkdown::parse(huge));
        // A plain equality check keeps the huge text out of the failure message.
        QVERIFY(MessageMarkdown::strip(huge) == huge);
    }

    void unescapeHtml_data()
    {
        QTest::addColumn<QString>("escaped");
        QTest::addColumn<QString>("plain");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("all") << QStringLiteral("&lt;&gt;&quot;&#39;&apos;&amp;") << QStringLiteral("<>\"''&");
        // The ampersand has to be resolved last. Done first, it would produce a new entity that
        // the next replacement turns into a less-than sign.
        QTest::newRow("ampersand last") << QStringLiteral("&amp;lt;") << QStringLiteral("&lt;");
        // Only the entities of the case above are known. The hexadecimal form of the apostrophe
        // stays as it is, although the decimal form is resolved.
        QTest::newRow("others untouched") << QStringLiteral("&nbsp; &#x27; &") << QStringLiteral("&nbsp; &#x27; &");
    }

    void unescapeHtml()
    {
        QFETCH(QString, escaped);
        QFETCH(QString, plain);
        QCOMPARE(MessageMarkdown::unescapeHtml(escaped), plain);
    }

    void escapeThenUnescapeIsIdentity()
    {
        // The text already contains entities. Escaping must turn their ampersands into entities as
        // well, or unescaping would change them into the characters they name.
        const QString text = QStringLiteral("&lt; <a href=\"x\">'&amp;'</a> &#39;");
        QCOMPARE(MessageMarkdown::unescapeHtml(MessageMarkdown::escapeHtml(text)), text);
    }

    void containsList_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("expected");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("bullet") << QStringLiteral("- x") << true;
        QTest::newRow("ordered paren after a space") << QStringLiteral(" 1) x") << true;
        QTest::newRow("on a later line") << QStringLiteral("intro\n* x") << true;
        QTest::newRow("after a carriage return") << QStringLiteral("intro\r+ x") << true;
        // The Unicode line separator starts a new line just as a line feed does. The escape takes
        // exactly four digits, so the 2 after it is the list number.
        QTest::newRow("after a line separator") << QStringLiteral("intro\u20282. x") << true;
        QTest::newRow("no space") << QStringLiteral("-x") << false;
        QTest::newRow("four spaces") << QStringLiteral("    - x") << false;
        // A list number has nine digits at most.
        QTest::newRow("ten digits") << QStringLiteral("1234567890. x") << false;
        // A marker needs content after it, which agrees with the parser treating a lone marker as
        // text. A no-break space, in the next case, does not count as content.
        QTest::newRow("marker alone") << QStringLiteral("- ") << false;
        QTest::newRow("only a no-break space after") << QStringLiteral("- \u00A0") << false;
        QTest::newRow("mid-line") << QStringLiteral("a - x") << false;
    }

    void containsList()
    {
        QFETCH(QString, text);
        QFETCH(bool, expected);
        QCOMPARE(MessageMarkdown::containsList(text), expected);
    }

    void containsTable_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("expected");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("bare bars") << QStringLiteral("a|b\n---|---") << true;
        QTest::newRow("outer bars and colons") << QStringLiteral("| a | b |\n|:---|---:|") << true;
        // This check asks for two columns, although the parser does build a table from a single
        // one.
        QTest::newRow("one column") << QStringLiteral("| a |\n| --- |") << false;
        QTest::newRow("no separator") << QStringLiteral("a | b") << false;
        // Each cell needs three hyphens here, while the parser accepts one.
        QTest::newRow("two hyphens") << QStringLiteral("| a | b |\n| -- | -- |") << false;
        QTest::newRow("separator before a carriage return") << QStringLiteral("a|b\r---|---\rc|d") << true;
        // A separator line is enough for a match; no header above it is required. So a match is a
        // hint that a table may follow, not proof that the parser will build one.
        QTest::newRow("separator before a paragraph separator") << QStringLiteral("---|---\u2029x") << true;
        QTest::newRow("not before a line feed at the very end only") << QStringLiteral("---|--- x\n") << false;
    }

    void containsTable()
    {
        QFETCH(QString, text);
        QFETCH(bool, expected);
        QCOMPARE(MessageMarkdown::containsTable(text), expected);
    }

    void isTableSeparatorLine_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("expected");
        QTest::newRow("plain") << QStringLiteral("---|---") << true;
        QTest::newRow("spaced with bars") << QStringLiteral(" | :---: | --- | ") << true;
        QTest::newRow("tabs") << QStringLiteral("\t---\t|\t---\t") << true;
        QTest::newRow("one cell") << QStringLiteral("|---|") << false;
        QTest::newRow("text in a cell") << QStringLiteral("---|-x-") << false;
        // Only ordinary blanks such as spaces and tabs may surround the cells. This is narrower
        // than the trimming of links below, which removes a no-break space too.
        QTest::newRow("no-break space is not a blank") << QStringLiteral("---|---\u00A0") << false;
    }

    void isTableSeparatorLine()
    {
        QFETCH(QString, line);
        QFETCH(bool, expected);
        QCOMPARE(MessageMarkdown::isTableSeparatorLine(line), expected);
    }

    void looksLikeLink_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("expected");
        QTest::newRow("host with path and query") << QStringLiteral("a.b/c?d") << true;
        // Any scheme followed by something counts, even one of a single letter. With nothing after
        // the colon, as in the last case, it does not.
        QTest::newRow("scheme") << QStringLiteral("x:y") << true;
        QTest::newRow("web address") << QStringLiteral("https://a.b/c") << true;
        QTest::newRow("mail address") << QStringLiteral("me.you+x@mail.example.org") << true;
        QTest::newRow("trimmed") << QStringLiteral("  a.b  ") << true;
        // A no-break space and a byte order mark are trimmed at the ends. Inside the text a
        // no-break space still rules a link out.
        QTest::newRow("trimmed no-break space") << QStringLiteral("\u00A0a.b\uFEFF") << true;
        QTest::newRow("word") << QStringLiteral("hello") << false;
        QTest::newRow("space inside") << QStringLiteral("a b.c") << false;
        QTest::newRow("no-break space inside") << QStringLiteral("a.b/\u00A0c") << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("mail without a dot") << QStringLiteral("me@host") << false;
        QTest::newRow("scheme without a rest") << QStringLiteral("x:") << false;
    }

    void looksLikeLink()
    {
        QFETCH(QString, text);
        QFETCH(bool, expected);
        QCOMPARE(MessageMarkdown::looksLikeLink(text), expected);
    }

    void normalizeHref_data()
    {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("href");
        QTest::newRow("www") << QStringLiteral("www.a.b") << QStringLiteral("https://www.a.b");
        QTest::newRow("host") << QStringLiteral("a.b") << QStringLiteral("https://a.b");
        // Only the scheme is added. The space in the path is left as it is, neither encoded nor a
        // reason to refuse.
        QTest::newRow("host with path") << QStringLiteral("a.b/x y") << QStringLiteral("https://a.b/x y");
        QTest::newRow("other scheme unchanged") << QStringLiteral("ftp://a") << QStringLiteral("ftp://a");
        QTest::newRow("trimmed") << QStringLiteral("  https://a.b  ") << QStringLiteral("https://a.b");
        // A word without a dot is not taken for a host, so it gets no scheme; the same goes for
        // the relative path below.
        QTest::newRow("word unchanged") << QStringLiteral("foo") << QStringLiteral("foo");
        QTest::newRow("mail") << QStringLiteral("me@a.b") << QStringLiteral("mailto:me@a.b");
        QTest::newRow("empty") << QStringLiteral("  ") << QString();
        QTest::newRow("relative unchanged") << QStringLiteral("/a/b") << QStringLiteral("/a/b");
        // A line separator in the path keeps the text from being recognised as a host with a path,
        // so it comes back unchanged, unlike the case with a plain space.
        QTest::newRow("host then a line break") << QStringLiteral("a.b/x\u2028y") << QStringLiteral("a.b/x\u2028y");
    }

    void normalizeHref()
    {
        QFETCH(QString, destination);
        QFETCH(QString, href);
        QCOMPARE(MessageMarkdown::normalizeHref(destination), href);
    }
};

QV_TEST_CLASS(MessageMarkdownTreeTest)
QV_TEST_CLASS(MessageMarkdownTextTest)
#include "message_markdown_test.moc"
