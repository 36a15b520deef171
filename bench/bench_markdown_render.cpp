// Rendering message markdown on the UI thread: a typical message, and the slowest
// inputs known for the parser at the longest length that is still formatted. Each
// is measured as the run tree alone and as the tree laid out at 360 pixels, against
// parsing the same text into nodes (the parser's own share) in the same run.
#include "mosswick/src/markdown/markdown_spans.h"
#include "mosswick/src/markdown/markdown_view.h"
#include "mosswick/src/markdown/message_markdown.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QString>

namespace {

using mosswick::MessageMarkdownRender;

// Measures three stages on the same four texts: parsing to nodes, building the run tree, and
// building plus laying out that tree. The stages are cumulative rather than separate, so the cost
// of layout is the difference between the last two. A benchmark argument from 0 to 3 picks both
// the text and its label. Texts are built before the loop and so are not timed.
constexpr qsizetype kCap = MessageMarkdownRender::kMaxFormattedLength;

QString sample(int which)
{
    switch (which) {
    case 0:
        return QStringLiteral("Hello **world**, a _message_ with `code`, a [link](https://example.org/a?b=c), "
                              "www.example.org and +1 (555) 010-0199.\n\n> quoted *reply*\n\n- one\n- [x] two\n\n"
                              "| A | B |\n|:--|--:|\n| 1 | 2 |");
    case 1:
        // The pattern is 6 characters long, so the division keeps the text within the cap, at most
        // 5 short of it.
        return QStringLiteral("-\n 1.\n").repeated(kCap / 6);
    case 2:
        // A header and a delimiter row of kCap / 8 columns, then kCap / 4 lines of a single bar.
        // The parts add up to slightly more than the cap: for a cap of 8,000 they give 2,000 + 1 +
        // 2,000 + 1 + 4,000 = 8,002, which left() trims to 8,000.
        return QString(QStringLiteral("|a").repeated(kCap / 8) + QStringLiteral("\n") +
                       QStringLiteral("|-").repeated(kCap / 8) + QStringLiteral("\n") +
                       QStringLiteral("|\n").repeated(kCap / 4))
            .left(kCap);
    default:
        // Where two copies meet, two backticks and one join into a run of three, so the inner runs
        // differ in length from the first and the last.
        return QStringLiteral("`a``").repeated(kCap / 4);
    }
}

// Indexed by the same number as the cases of sample(), so a new case needs its name at the same
// place and a wider DenseRange below.
const char* const kNames[] = {"typical message", "lone markers at the cap", "wide table at the cap",
                              "backticks at the cap"};

mosswick::SpanStyle style()
{
    mosswick::SpanStyle s;
    s.fontSize = 15;
    s.color = QColor(Qt::black);
    return s;
}

const mosswick::MarkdownColors kColors{QColor(Qt::lightGray), QColor(Qt::darkRed),   QColor(Qt::blue),
                                       QColor(Qt::darkGreen), QColor(Qt::green),     QColor(Qt::darkGreen)};

void parseOnly(benchmark::State& state)
{
    const QString text = sample(static_cast<int>(state.range(0)));
    state.SetLabel(kNames[state.range(0)]);
    for (auto _ : state) {
        benchmark::DoNotOptimize(mosswick::MessageMarkdown::parse(text));
    }
}

void runTree(benchmark::State& state)
{
    const QString text = sample(static_cast<int>(state.range(0)));
    state.SetLabel(kNames[state.range(0)]);
    for (auto _ : state) {
        benchmark::DoNotOptimize(MessageMarkdownRender::toTextSpan(text, style(), kColors));
    }
}

void laidOut(benchmark::State& state)
{
    const QString text = sample(static_cast<int>(state.range(0)));
    state.SetLabel(kNames[state.range(0)]);
    for (auto _ : state) {
        // A named variable, so the tree stays alive for as long as the layout made from it.
        const mosswick::TextRun root = MessageMarkdownRender::toTextSpan(text, style(), kColors);
        const mosswick::MarkdownLayout layout(root, 360);
        benchmark::DoNotOptimize(layout.size());
    }
}

BENCHMARK(parseOnly)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(runTree)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(laidOut)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Qt reads this when the application object is constructed, so it must be set before that; no
    // display is then needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt sees just the program name, and the benchmark flags stay in argc and argv for Initialize.
    // QGuiApplication keeps a reference to this count, so it must live as long as app.
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
