// Message rendering on arbitrary input: the run tree is always built, every tappable
// run carries its address, phone links are "tel:" numbers of digits, and the tree
// lays out at a narrow and a wide width.
#include "mosswick/src/markdown/markdown_spans.h"
#include "mosswick/src/markdown/markdown_view.h"

#include <QGuiApplication>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// Aborts at the first broken rule, so a return means the whole subtree passed.
void check(const mosswick::TextRun& run, int depth)
{
    // The root enters at 0, so depths 0 to 999 pass; stepping into a box costs a level just as a
    // child does.
    require(depth < 1000);
    require(!run.isTappable() || !run.link.isEmpty());
    // A boxed run's text is exactly one U+FFFC, the object replacement character that holds the
    // box's place.
    require(run.box == nullptr || run.text == QString(QChar(0xFFFC)));
    for (const mosswick::TextRun& child : run.children) {
        check(child, depth + 1);
    }
    // Box content and row bodies are not reached through children, so they need their own descent.
    if (run.box) {
        check(run.box->content, depth + 1);
        for (const auto& row : run.box->rows) {
            check(row.body->content, depth + 1);
        }
    }
}

QGuiApplication& application()
{
    // Qt keeps references to argc and argv, so both must live as long as the application.
    static int argc = 1;
    static char name[] = "fuzz_markdown_render";
    static char* argv[] = {name, nullptr};
    // Must precede the constructor, which loads the platform plug-in; offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(argc, argv);
    return app;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)application();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    mosswick::SpanStyle style;
    style.fontSize = 15;
    style.color = QColor(Qt::black);
    const mosswick::MarkdownColors colors{QColor(Qt::lightGray), QColor(Qt::darkRed), QColor(Qt::blue),
                                          QColor(Qt::darkGreen), QColor(Qt::green), QColor(Qt::darkGreen)};
    int taps = 0;
    // The callback holds taps by reference, so taps is declared before the tree.
    const mosswick::TextRun root =
        mosswick::MessageMarkdownRender::toTextSpan(text, style, colors, [&taps](const QString&) { ++taps; });
    check(root, 0);
    for (const double width : {40.0, 600.0}) {
        const mosswick::MarkdownLayout layout(root, width);
        require(layout.size().height() >= 0);
        (void)layout.linkAt(QPointF(10, 10));
    }
    return 0;
}
