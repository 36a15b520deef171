// Building and laying out message bubbles, which the conversation does for every
// message that scrolls near its viewport: a markdown text bubble with the run tree
// taken from the conversation's cache and made anew, a file bubble, and a records
// bubble; beside the physical reference measured in the same run, laying out the
// same run tree alone at the same width.
#include "app/generated/catalogue_locale.h"
#include "app/generated/localizations_scope.h"
#include "app/ui/chat/message_bubble.h"
#include "app/ui/markdown_text.h"

#include "mosswick/src/markdown/markdown_view.h"

#include "bench/offscreen_main.h"

#include <benchmark/benchmark.h>

#include <QApplication>

namespace {

constexpr int kWidth = 400;

const QString kText = QStringLiteral(
    "Meet at **platform 4** at 9:30 — the [timetable](https://example.com/t) says the train is late.\n"
    "Bring:\n- the keys\n- the *blue* umbrella\n- `door code 4821`");

app::ChatMessage message(const QString& text, bool file = false)
{
    app::ChatMessage::Init init;
    init.id = QStringLiteral("m1");
    init.text = text;
    init.at = QDateTime(QDate(2024, 3, 5), QTime(9, 7));
    if (file) {
        init.qvfName = QStringLiteral("f.qvf");
        init.fileName = QStringLiteral("Quarterly report 2024.pdf");
        init.fileSize = 1'572'864;
    }
    return app::ChatMessage(std::move(init));
}

struct Window
{
    Window()
    {
        new app::LocalizationsScope(app::CatalogueLocale::fromTag(u"en"), &widget);
        widget.resize(kWidth, 800);
    }
    QWidget widget;
};

void build(benchmark::State& state, app::MessageBubble::Options options, QWidget& parent)
{
    for (auto _ : state) {
        auto* bubble = new app::MessageBubble(options, &parent);
        benchmark::DoNotOptimize(bubble->heightForWidth(kWidth));
        bubble->resize(kWidth, bubble->heightForWidth(kWidth));
        state.PauseTiming();
        delete bubble;
        state.ResumeTiming();
    }
}

void textBubbleCached(benchmark::State& state)
{
    Window w;
    app::BubbleTextCache cache(&w.widget);
    app::MessageBubble::Options options{.message = message(kText)};
    options.textCache = &cache;
    build(state, options, w.widget);
}

void textBubbleUncached(benchmark::State& state)
{
    Window w;
    build(state, {.message = message(kText)}, w.widget);
}

void fileBubble(benchmark::State& state)
{
    Window w;
    build(state, {.message = message(QString(), true)}, w.widget);
}

void recordsBubble(benchmark::State& state)
{
    Window w;
    app::BubbleRecords records;
    records.title = QStringLiteral("Vault records: 5");
    for (const char* title : {"Mail", "Travel card", "Door codes"}) {
        records.chips.append({std::nullopt, QString::fromLatin1(title)});
    }
    records.chips.append({std::nullopt, QStringLiteral("2 more records")});
    records.actionLabel = QStringLiteral("Save to Vault (5)");
    records.onSave = [] {};
    build(state, {.message = message(QStringLiteral("shared")), .records = records}, w.widget);
}

// The reference: the same tree laid out alone, as often as the bubble lays it out.
void layoutAlone(benchmark::State& state)
{
    Window w;
    mosswick::SpanStyle style;
    style.fontSize = 16;
    const mosswick::TextRun run = app::markdownTextSpan(&w.widget, kText, style, Qt::black);
    for (auto _ : state) {
        const mosswick::MarkdownLayout laid(run, kWidth * 0.75, 1.0);
        benchmark::DoNotOptimize(laid.size());
    }
}

} // namespace

BENCHMARK(textBubbleCached)->Unit(benchmark::kMicrosecond);
BENCHMARK(textBubbleUncached)->Unit(benchmark::kMicrosecond);
BENCHMARK(fileBubble)->Unit(benchmark::kMicrosecond);
BENCHMARK(recordsBubble)->Unit(benchmark::kMicrosecond);
BENCHMARK(layoutAlone)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    return benchui::runOffscreen(argc, argv);
}
