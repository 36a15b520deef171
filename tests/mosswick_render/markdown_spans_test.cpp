/*
 * Markdown is turned into a tree of text runs and boxes, and that tree is checked as text, as
 * single runs, as measured layout and under mouse clicks. render() builds the tree with one fixed
 * style and palette, describe() flattens it into a compact string for the structure table, and
 * findRun() picks out one run for closer checks. The layout tests express positions as multiples
 * of a measured line height plus fixed gaps, so they do not depend on the font in use.
 */
#include "mosswick/src/markdown/markdown_spans.h"
#include "mosswick/src/markdown/markdown_view.h"
#include "mosswick/src/markdown/phone_links.h"
#include "tests/support/test_main.h"

#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

using mosswick::MarkdownColors;
using mosswick::MessageMarkdownRender;
using mosswick::SpanBox;
using mosswick::SpanBoxKind;
using mosswick::SpanDecoration;
using mosswick::SpanStyle;
using mosswick::TextRun;

namespace {

const QColor kText(0x20, 0x20, 0x20);
// The six colours all differ, so a colour applied in the wrong role fails a comparison.
const MarkdownColors kColors{QColor(0xEE, 0xEE, 0xEE), QColor(0xC0, 0x00, 0x00), QColor(0x32, 0x6A, 0xFB),
                             QColor(0x00, 0x80, 0x00), QColor(0xE0, 0xF0, 0xE0), QColor(0x00, 0x60, 0x00)};

// The weight stays unset, which describe() reads as 400. The size of 16 is what the heading rows
// scale from: 20.8 is 16 * 1.3 and 19.2 is 16 * 1.2.
SpanStyle baseStyle()
{
    SpanStyle style;
    style.fontSize = 16;
    style.color = kText;
    return style;
}

// Declared early because describe() and describeBox() call each other for boxes nested in runs.
QString describe(const TextRun& run, const SpanStyle& base);

// Writes a box as its kind with the contents in braces. A text box adds no wrapper, so a plain
// list item reads "a", and only an item holding several blocks shows as a stack.
QString describeBox(const SpanBox& box, const SpanStyle& base)
{
    const auto runs = [&](const TextRun& root) { return describe(root, base); };
    switch (box.kind) {
    case SpanBoxKind::quote:
        return QStringLiteral("quote{") + runs(box.content) + u'}';
    case SpanBoxKind::code:
        // replace() changes the string in place, so it works on a copy; a line end is written as a
        // backslash and an n.
        return QStringLiteral("code{") + QString(box.code).replace(u'\n', QStringLiteral("\\n")) + u'}';
    case SpanBoxKind::rule:
        return QStringLiteral("rule");
    case SpanBoxKind::text:
        return runs(box.content);
    case SpanBoxKind::stack: {
        QStringList parts;
        for (const auto& part : box.stack) {
            parts << describeBox(*part, base);
        }
        return QStringLiteral("stack{") + parts.join(u';') + u'}';
    }
    case SpanBoxKind::list: {
        QStringList rows;
        for (const auto& row : box.rows) {
            const QString marker = row.marker ? row.marker->text + u' ' : QString();
            rows << marker + describeBox(*row.body, base);
        }
        return QStringLiteral("list{") + rows.join(u';') + u'}';
    }
    case SpanBoxKind::table: {
        QStringList aligns;
        for (const Qt::Alignment a : box.alignments) {
            // Right and centre are tested first, so AlignAbsolute alone is read as an explicit
            // left. S stands for a column without a given alignment: ":--", "--:" and ":-:" give
            // LRC, plain dashes give S.
            aligns << (a.testFlag(Qt::AlignRight) ? QStringLiteral("R")
                       : a.testFlag(Qt::AlignHCenter) ? QStringLiteral("C")
                       : a.testFlag(Qt::AlignAbsolute) ? QStringLiteral("L")
                                                       : QStringLiteral("S"));
        }
        QStringList rows;
        QStringList head;
        for (const auto& cell : box.headerCells) {
            head << runs(cell);
        }
        rows << head.join(u',');
        for (const auto& row : box.bodyRows) {
            QStringList cells;
            for (const auto& cell : row) {
                cells << runs(cell);
            }
            rows << cells.join(u',');
        }
        // The rows are appended after the arg() calls, so a percent sign in a cell is not taken
        // for a placeholder.
        return QStringLiteral("table%1[%2]{").arg(box.columns).arg(aligns.join(QString())) + rows.join(u';') + u'}';
    }
    }
    return {};
}

// Runs in order, separated by "|"; a run's look differing from the base in brackets:
// b bold, i italic, u underline, s line-through, mono, size, link address.
QString describe(const TextRun& run, const SpanStyle& base)
{
    QStringList parts;
    // A run with a box is described by the box alone and its own text is ignored; its children
    // still follow.
    if (run.box) {
        parts << describeBox(*run.box, base);
    } else if (!run.text.isEmpty()) {
        QString text = run.text;
        text.replace(u'\n', QStringLiteral("\u23CE"));
        QStringList flags;
        const SpanStyle& s = run.style;
        // Bold is reported only as a change from the base, with an unset weight counting as 400.
        // Weights other than 700 leave no mark.
        if (s.fontWeight.value_or(400) == 700 && base.fontWeight.value_or(400) != 700) {
            flags << QStringLiteral("b");
        }
        if (s.italic.value_or(false)) {
            flags << QStringLiteral("i");
        }
        // Links are underlined by default, so the underline is left out for them and checked
        // separately in the callback test.
        if (s.decoration == SpanDecoration::underline && run.link.isEmpty()) {
            flags << QStringLiteral("u");
        }
        if (s.decoration == SpanDecoration::lineThrough) {
            flags << QStringLiteral("s");
        }
        // A font family that is set counts as mono, whatever its name.
        if (s.fontFamily) {
            flags << QStringLiteral("mono");
        }
        // QString::number keeps six significant digits, so a scaled size prints as 20.8 without
        // rounding noise.
        if (s.fontSize && s.fontSize != base.fontSize) {
            flags << QString::number(*s.fontSize);
        }
        if (!run.link.isEmpty()) {
            flags << QStringLiteral("link=") + run.link;
        }
        parts << (flags.isEmpty() ? text : text + u'[' + flags.join(u' ') + u']');
    }
    for (const TextRun& child : run.children) {
        const QString inner = describe(child, base);
        // Empty children are dropped, otherwise they would leave stray separators in the expected
        // strings.
        if (!inner.isEmpty()) {
            parts << inner;
        }
    }
    return parts.join(u'|');
}

// Without a tap handler the links are still styled but cannot be tapped.
TextRun render(const QString& markdown, MessageMarkdownRender::LinkTap tap = {})
{
    return MessageMarkdownRender::toTextSpan(markdown, baseStyle(), kColors, std::move(tap));
}

// The first run (depth first) whose text is `text`.
const TextRun* findRun(const TextRun& root, const QString& text)
{
    // The result points into the given tree, so the tree has to outlive it. Box contents and list
    // row bodies are searched, stack parts and table cells are not; no match gives null.
    if (!root.box && root.text == text) {
        return &root;
    }
    for (const TextRun& child : root.children) {
        if (const TextRun* found = findRun(child, text)) {
            return found;
        }
    }
    if (root.box) {
        if (const TextRun* found = findRun(root.box->content, text)) {
            return found;
        }
        for (const auto& row : root.box->rows) {
            if (const TextRun* found = findRun(row.body->content, text)) {
                return found;
            }
        }
    }
    return nullptr;
}

} // namespace

class MarkdownSpansTest final : public QObject
{
    Q_OBJECT

private slots:
    void structure_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("runs");
        const QString feed = QStringLiteral("\u23CE");
        // A gap between blocks is two runs: a line end at the base size that closes the text line,
        // then one at size 8 that makes the gap. A soft break does the same with size 4, a hard
        // break has only the first.
        const QString block = feed + u'|' + feed + QStringLiteral("[8]");
        const QString line = feed + u'|' + feed + QStringLiteral("[4]");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("italic") << QStringLiteral("Hello *world*") << QStringLiteral("Hello |world[i]");
        QTest::newRow("bold italic") << QStringLiteral("**bold _both_**") << QStringLiteral("bold [b]|both[b i]");
        // A style holds one decoration, so of nested underline and line-through the inner one
        // remains.
        QTest::newRow("innermost decoration") << QStringLiteral("++~~x~~++") << QStringLiteral("x[s]");
        QTest::newRow("underline in word") << QStringLiteral("ab++cd++ef") << QStringLiteral("ab|cd[u]|ef");
        QTest::newRow("h1") << QStringLiteral("# Big") << QStringLiteral("Big[b 20.8]");
        QTest::newRow("h2") << QStringLiteral("## Mid") << QStringLiteral("Mid[b 19.2]");
        QTest::newRow("h4") << QStringLiteral("#### Small") << QStringLiteral("Small[b]");
        QTest::newRow("paragraphs") << QStringLiteral("a\n\nb") << QStringLiteral("a|") + block + QStringLiteral("|b");
        QTest::newRow("soft break") << QStringLiteral("a\nb") << QStringLiteral("a|") + line + QStringLiteral("|b");
        QTest::newRow("hard break") << QStringLiteral("a  \nb") << QStringLiteral("a|") + feed + QStringLiteral("|b");
        QTest::newRow("inline code") << QStringLiteral("x `a<b` y") << QStringLiteral("x |a<b[mono]| y");
        // Tags are kept as literal text while entities are decoded; inside code blocks entities
        // stay as written.
        QTest::newRow("html literal") << QStringLiteral("<b>x</b> &amp;") << QStringLiteral("<b>x</b> &");
        QTest::newRow("www trailing stop")
            << QStringLiteral("see www.a.b.") << QStringLiteral("see |www.a.b[link=https://www.a.b]|.");
        QTest::newRow("url in parens")
            << QStringLiteral("(https://a.b/x)") << QStringLiteral("(|https://a.b/x[link=https://a.b/x]|)");
        QTest::newRow("bare email") << QStringLiteral("mail a@b.cd now")
                                    << QStringLiteral("mail |a@b.cd[link=mailto:a@b.cd]| now");
        // The blank before "now" stays in the shown text but not in the address. A written tel:
        // address keeps its inner blanks, while a detected phone number is reduced to its digits
        // and a leading plus.
        QTest::newRow("tel keeps trailing blank")
            << QStringLiteral("call tel:+1 555 0100 now")
            << QStringLiteral("call |tel:+1 555 0100 [link=tel:+1 555 0100]|now");
        QTest::newRow("link host form") << QStringLiteral("[x](a.b)") << QStringLiteral("x[link=https://a.b]");
        // A link without text shows its completed address, so there is still something to tap.
        QTest::newRow("empty link text")
            << QStringLiteral("[](www.a.b)") << QStringLiteral("https://www.a.b[link=https://www.a.b]");
        // Formatting inside a link is flattened: both words become one run and the bold is lost.
        QTest::newRow("bold link") << QStringLiteral("[**x** y](http://q.r)")
                                   << QStringLiteral("x y[link=http://q.r]");
        QTest::newRow("image alt") << QStringLiteral("![diagram](d.png)") << QStringLiteral("diagram");
        QTest::newRow("image without alt") << QStringLiteral("![](d.png)") << QString();
        QTest::newRow("phone with plus")
            << QStringLiteral("call +1 (555) 010-0199")
            << QStringLiteral("call |+1 (555) 010-0199[link=tel:+15550100199]");
        // Without a plus, eleven digits count as a phone number when they begin with 8 but not
        // with 1, as the next row shows.
        QTest::newRow("phone 8 eleven digits")
            << QStringLiteral("8 000 123 45 67") << QStringLiteral("8 000 123 45 67[link=tel:80001234567]");
        QTest::newRow("phone 1 eleven digits") << QStringLiteral("1 000 123 45 67") << QStringLiteral("1 000 123 45 67");
        QTest::newRow("phone parens ten")
            << QStringLiteral("(555) 010-0199") << QStringLiteral("(555) 010-0199[link=tel:5550100199]");
        QTest::newRow("date is no phone") << QStringLiteral("15.01.24") << QStringLiteral("15.01.24");
        // A plus alone is not enough: six digits are too few for a phone number.
        QTest::newRow("short plus") << QStringLiteral("+12 34 56") << QStringLiteral("+12 34 56");
        QTest::newRow("after letter") << QStringLiteral("x1 000 123 45 67") << QStringLiteral("x1 000 123 45 67");
        // The bullet changes for three depths and the fourth starts over with the first one. Items
        // that hold a nested list become stacks, the innermost item stays plain text.
        QTest::newRow("bullets by depth")
            << QStringLiteral("- a\n  - b\n    - c\n      - d")
            << QStringLiteral("list{\u2022 stack{a;list{\u25E6 stack{b;list{\u25AA stack{c;list{\u2022 d}}}}}}}");
        QTest::newRow("ordered start") << QStringLiteral("3. x\n4. y") << QStringLiteral("list{3. x;4. y}");
        QTest::newRow("ordered paren") << QStringLiteral("1) x") << QStringLiteral("list{1. x}");
        QTest::newRow("loose items") << QStringLiteral("- a\n\n- b") << QStringLiteral("list{\u2022 a;\u2022 b}");
        QTest::newRow("task items") << QStringLiteral("- [x] done\n- [ ] open")
                                    << QStringLiteral("list{\u2611 |done;\u2610 |open}");
        // The check box replaces the number, but the item is still counted, so the next one shows
        // 2.
        QTest::newRow("ordered task counts")
            << QStringLiteral("1. [ ] a\n2. b") << QStringLiteral("list{\u2610 |a;2. b}");
        QTest::newRow("quote") << QStringLiteral("> q *e*") << QStringLiteral("quote{q |e[i]}");
        QTest::newRow("nested quote") << QStringLiteral("> a\n>\n> > b")
                                      << QStringLiteral("quote{a|") + block + QStringLiteral("|quote{b}}");
        // The content keeps its final line end, which the layout later draws as an empty second
        // line.
        QTest::newRow("code block") << QStringLiteral("```\nx\n```") << QStringLiteral("code{x\\n}");
        QTest::newRow("code block escapes") << QStringLiteral("    <a> &amp;") << QStringLiteral("code{<a> &amp;\\n}");
        QTest::newRow("rule") << QStringLiteral("a\n\n---\n\nb")
                              << QStringLiteral("a|") + block + QStringLiteral("|rule|") + block + QStringLiteral("|b");
        // A short row is filled up to the column count, so two empty cells leave "1,,".
        QTest::newRow("table aligned and filled")
            << QStringLiteral("| X | Y | Z |\n|:--|--:|:-:|\n| 1 |")
            << QStringLiteral("table3[LRC]{X[b],Y[b],Z[b];1,,}");
        QTest::newRow("table without align")
            << QStringLiteral("a | b\n--- | ---\n[l](x.y) | 2")
            << QStringLiteral("table2[SS]{a[b],b[b];l[link=https://x.y],2}");
        // The delimiter row has one cell against two in the header, so the text stays a paragraph
        // with soft breaks. The doubled bars are a literal table bar followed by the separator of
        // describe().
        QTest::newRow("table cell counts differ") << QStringLiteral("| a | b |\n| --- |\n| 1 | 2 |")
                                                  << QStringLiteral("| a | b ||") + line + QStringLiteral("|| --- |") +
                                                         u'|' + line + QStringLiteral("|| 1 | 2 |");
        QTest::newRow("lone marker") << QStringLiteral("-") << QStringLiteral("-");
    }

    void structure()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, runs);
        QCOMPARE(describe(render(markdown), baseStyle()), runs);
    }

    void linksReportTheirAddressOnlyWithACallback()
    {
        QStringList tapped;
        // The handler stores into the list by reference, so the list is declared before the tree
        // that keeps the handler.
        const TextRun root =
            render(QStringLiteral("[x](a.b) and +7 912 345-67-89"), [&](const QString& address) { tapped << address; });
        const TextRun* link = findRun(root, QStringLiteral("x"));
        const TextRun* phone = findRun(root, QStringLiteral("+7 912 345-67-89"));
        QVERIFY(link && link->isTappable());
        QVERIFY(phone && phone->isTappable());
        link->onTap();
        phone->onTap();
        // The detected phone number loses its blanks and hyphens but keeps the plus, and the order
        // follows the two taps.
        QCOMPARE(tapped, QStringList({QStringLiteral("https://a.b"), QStringLiteral("tel:+79123456789")}));

        const TextRun silent = render(QStringLiteral("[x](a.b)"));
        const TextRun* styled = findRun(silent, QStringLiteral("x"));
        QVERIFY(styled != nullptr);
        QVERIFY(!styled->isTappable());
        QCOMPARE(styled->style.color, kColors.linkColor);
        QCOMPARE(styled->style.decoration, SpanDecoration::underline);
    }

    void quoteAndCodeColours()
    {
        const TextRun root = render(QStringLiteral("> `c`"));
        // A single block has no spacer before or after it, which makes front() below the quote
        // itself.
        QCOMPARE(root.children.size(), std::size_t(1));
        const SpanBox& quote = *root.children.front().box;
        QCOMPARE(quote.fill, kColors.quoteBackground);
        QCOMPARE(quote.bar, kColors.quoteBarColor);
        QCOMPARE(quote.content.style.color, kColors.quoteTextColor);
        // Inline code in a quote takes the quote's text colour, and its background is that same
        // colour at 12 % opacity.
        const TextRun& code = quote.content.children.front();
        QCOMPARE(code.style.color, kColors.quoteTextColor);
        // QColor stores its channels as 16-bit integers, so 0.12 comes back slightly off and needs
        // a tolerance.
        QVERIFY(qAbs(code.style.background->alphaF() - 0.12) < 1e-3);
        QCOMPARE(code.style.background->rgb(), kColors.quoteTextColor.rgb());
    }

    void quoteChrome_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<double>("bar");
        QTest::addColumn<double>("fill");
        // The share of the way the text colour moves towards the accent.
        QTest::addColumn<double>("towards");
        QTest::newRow("dark") << true << 0.7 << 0.16 << 0.14;
        QTest::newRow("light") << false << 0.6 << 0.10 << 0.10;
    }

    void quoteChrome()
    {
        QFETCH(bool, dark);
        QFETCH(double, bar);
        QFETCH(double, fill);
        QFETCH(double, towards);
        const QColor accent(0x32, 0x6A, 0xFB);
        // Partly transparent on purpose, because the blend covers alpha as well. In the dark case
        // red goes from 200 to 200 - 150 * 0.14 = 179, and alpha from about 0.39 to 0.48.
        const QColor text(200, 200, 200, 100);
        const auto chrome = MessageMarkdownRender::quoteChromeForBubble(
            accent, dark ? mosswick::SurfaceBrightness::dark : mosswick::SurfaceBrightness::light, text);
        QCOMPARE(chrome.barColor.rgb(), accent.rgb());
        QVERIFY(qAbs(chrome.barColor.alphaF() - bar) < 1e-3);
        QVERIFY(qAbs(chrome.backgroundColor.alphaF() - fill) < 1e-3);
        QVERIFY(qAbs(chrome.textColor.redF() - (text.redF() + (accent.redF() - text.redF()) * towards)) < 1e-3);
        QVERIFY(qAbs(chrome.textColor.alphaF() - (text.alphaF() + (1.0 - text.alphaF()) * towards)) < 1e-3);
    }

    void opensDirectly_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("direct");
        // Four schemes open directly, compared without regard to case; other schemes and addresses
        // without one do not.
        QTest::newRow("https") << QStringLiteral("https://a.b") << true;
        QTest::newRow("http upper") << QStringLiteral("HTTP://a.b") << true;
        QTest::newRow("mailto") << QStringLiteral("mailto:a@b.c") << true;
        QTest::newRow("tel") << QStringLiteral("tel:+123") << true;
        QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false;
        QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << false;
        QTest::newRow("own scheme") << QStringLiteral("qv://login?x") << false;
        QTest::newRow("relative") << QStringLiteral("foo") << false;
        QTest::newRow("ftp") << QStringLiteral("ftp://a") << false;
    }

    void opensDirectly()
    {
        QFETCH(QString, address);
        QFETCH(bool, direct);
        QCOMPARE(MessageMarkdownRender::opensDirectly(address), direct);
    }

    void tooLongOrBrokenTextShowsUnformatted()
    {
        // The pattern is six characters long, so the text is six times the limit. It has to come
        // back whole in the root run, with its asterisks and no children.
        const QString longText = QStringLiteral("**a** ").repeated(MessageMarkdownRender::kMaxFormattedLength);
        const TextRun root = render(longText);
        QCOMPARE(root.text, longText);
        QVERIFY(root.children.empty());
    }

    void layoutSpacing()
    {
        const auto height = [](const QString& markdown) {
            // The tree is a temporary that lives until the end of this statement, so the height is
            // read in the same expression.
            return mosswick::MarkdownLayout(render(markdown), 300).size().height();
        };
        const double one = height(QStringLiteral("a"));
        QVERIFY(one > 0);
        // Two text lines plus the size 8 spacer; the first line end of the gap only closes line
        // "a" and adds no height of its own.
        QCOMPARE(height(QStringLiteral("a\n\nb")), 2 * one + 8);
        QCOMPARE(height(QStringLiteral("a\nb")), 2 * one + 4);
        QCOMPARE(height(QStringLiteral("a  \nb")), 2 * one);
        // Rule: 1 pixel with 6 above and below, between two block spacers.
        QCOMPARE(height(QStringLiteral("a\n\n---\n\nb")), 2 * one + 8 + 13 + 8);
        // Code keeps the empty line its content ends with: two lines in the box.
        QVERIFY(height(QStringLiteral("```\nx\n```")) > 4 + 6 + 1.5 * one + 6 + 4);
    }

    void clickOnLinkRunsItsHandler()
    {
        QStringList tapped;
        mosswick::MarkdownView view;
        view.setRoot(render(QStringLiteral("[xxxxxxxx](a.b)\n\n- [yyyyyyyy](c.d)\n\n```\ncode\n```"),
                            [&](const QString& address) { tapped << address; }));
        // The height is fitted to the width first, so the click positions computed below fall
        // inside the view.
        view.resize(400, view.heightForWidth(400));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const double one = mosswick::MarkdownLayout(render(QStringLiteral("a")), 300).size().height();
        QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(10, static_cast<int>(one / 2)));
        // The second block starts one line and an 8 pixel gap down; x = 40 lies beyond the 22
        // pixel marker column and inside the link text.
        QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(40, static_cast<int>(one + 8 + one / 2)));
        // Beside the text, and on code: nothing.
        QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(390, static_cast<int>(one / 2)));
        // Two blocks with their gaps, then 4 outside and 6 inside the code box, lead to the middle
        // of the first code line.
        QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(20, static_cast<int>(2 * (one + 8) + 4 + 6 + one / 2)));
        QCOMPARE(tapped, QStringList({QStringLiteral("https://a.b"), QStringLiteral("https://c.d")}));
    }

    // Right to left, text and boxes start at the right edge.
    void rightToLeftPlacement()
    {
        const TextRun root = render(QStringLiteral("[xxxx](a.b)\n\n- [yyyy](c.d)\n\n| [zzzz](e.f) | b |\n|---|---|\n| 1 | 2 |"));
        // One tree is laid out in both directions, so each position can be checked together with
        // its mirror image at width 300.
        const mosswick::MarkdownLayout rtl(root, 300, 1.0, Qt::RightToLeft);
        const mosswick::MarkdownLayout ltr(root, 300, 1.0, Qt::LeftToRight);
        const double one = mosswick::MarkdownLayout(render(QStringLiteral("a")), 300).size().height();
        const auto linkOf = [](const mosswick::MarkdownLayout& layout, QPointF at) {
            // linkAt() gives null where there is no link; an empty string makes that comparable.
            const TextRun* run = layout.linkAt(at);
            return run != nullptr ? run->link : QString();
        };
        QCOMPARE(linkOf(rtl, {295, one / 2}), QStringLiteral("https://a.b"));
        QCOMPARE(linkOf(rtl, {5, one / 2}), QString());
        QCOMPARE(linkOf(ltr, {5, one / 2}), QStringLiteral("https://a.b"));
        // The item's body stands left of the marker column at the right.
        QCOMPARE(linkOf(rtl, {300 - 22 - 5, one + 8 + one / 2}), QStringLiteral("https://c.d"));
        QCOMPARE(linkOf(ltr, {22 + 5, one + 8 + one / 2}), QStringLiteral("https://c.d"));
        // The first column is the right half, its cells starting at the column's right.
        const double headerRow = 2 * (one + 8) + 4 + 4 + one / 2;
        QCOMPARE(linkOf(rtl, {300 - 8 - 5, headerRow}), QStringLiteral("https://e.f"));
        // The same distance from the other edge falls in the second column, whose header has no
        // link.
        QCOMPARE(linkOf(rtl, {8 + 5, headerRow}), QString());
        QCOMPARE(linkOf(ltr, {8 + 5, headerRow}), QStringLiteral("https://e.f"));
    }

    // Inputs on which the parser is known to slow down grow no further than the cap.
    void worstCasesStayQuick_data()
    {
        QTest::addColumn<QString>("text");
        // Inputs are built to be at most this long, since longer text would be shown unformatted
        // and would not reach the parser.
        const qsizetype n = MessageMarkdownRender::kMaxFormattedLength;
        // The parts add up to n / 4 + 1 + n / 4 + 1 + n / 2, two over the limit, so left() trims
        // them. With n / 8 columns and about n / 4 nearly empty rows, filling up the rows would
        // need cells in the order of n * n / 32.
        QTest::newRow("table columns") << QString(QStringLiteral("|a").repeated(n / 8) + QStringLiteral("\n") +
                                           QStringLiteral("|-").repeated(n / 8) + QStringLiteral("\n") +
                                           QStringLiteral("|\n").repeated(n / 4))
                                              .left(n);
        QTest::newRow("brackets") << QStringLiteral("[").repeated(n / 2) + QStringLiteral("a](b)").repeated(n / 10);
        QTest::newRow("emphasis") << QStringLiteral("*a_ ").repeated(n / 4);
        // Two characters for each level give n / 2 nested quotes, which strains depth rather than
        // length.
        QTest::newRow("quotes") << QStringLiteral("> ").repeated(n / 2);
        QTest::newRow("backticks") << QStringLiteral("`a``").repeated(n / 4);
        QTest::newRow("lone markers") << QStringLiteral("-\n 1.\n").repeated(n / 6);
    }

    void worstCasesStayQuick()
    {
        QFETCH(QString, text);
        const TextRun root = render(text);
        // Layout is included because deep nesting and wide tables burden it as well as the parser.
        const mosswick::MarkdownLayout layout(root, 400);
        QVERIFY(layout.size().height() > 0);
    }
};

QV_TEST_CLASS(MarkdownSpansTest)
#include "markdown_spans_test.moc"
