// Parsing and stripping message markdown: one 1 MiB message and 10,000 short ones,
// each against the raw parser (cmark-gfm with the same published extensions) on the
// same bytes, measured in the same run. The difference is what the dialect's own
// rules and the tree of nodes cost.
#include "mosswick/src/markdown/message_markdown.h"

#include <benchmark/benchmark.h>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>

namespace {

using mosswick::MessageMarkdown;

// Blocks a chat message is made of, repeated to the wanted size.
const QStringList& sampleBlocks()
{
    static const QStringList kBlocks{
        QStringLiteral("Hello **world**, this is a _message_ with `code`, a [link](https://example.org/a?b=c) and "
                       "++underlined++ and ~~struck~~ words.\nIt goes on for a second line."),
        QStringLiteral("- first item\n- second item with *emphasis*\n  - nested item\n- [x] done\n- [ ] open"),
        QStringLiteral("> A quoted reply\n> over two lines with **bold**"),
        QStringLiteral("| Name | Value |\n|:-----|------:|\n| one | 1 |\n| two | 2 |\n| three | 3 |"),
        QStringLiteral("```\nlet x = 1;\nlet y = x + 2;\n```"),
        QStringLiteral("## A heading\n\n1. one\n2. two\n3. three"),
        QStringLiteral("Прошу подтвердить встречу в 10:00, адрес: www.example.org/map &amp; <b>not html</b>"),
    };
    return kBlocks;
}

QString largeMessage()
{
    QString text;
    for (qsizetype i = 0; text.toUtf8().size() < (1 << 20); ++i) {
        // Check the size only now and then: the loop builds a megabyte.
        for (int j = 0; j < 64; ++j) {
            text += sampleBlocks().at((i * 64 + j) % sampleBlocks().size()) + QStringLiteral("\n\n");
        }
    }
    return text;
}

QStringList shortMessages()
{
    static const QStringList kShort{
        QStringLiteral("ok"),
        QStringLiteral("see **this** one"),
        QStringLiteral("- milk\n- bread"),
        QStringLiteral("call me at +1 (555) 010-0199"),
        QStringLiteral("[the doc](https://example.org/doc) is _ready_"),
        QStringLiteral("++important++ and `x = 1`"),
        QStringLiteral("> quoted\n\nanswer"),
        QStringLiteral("1."),
    };
    QStringList messages;
    for (int i = 0; i < 10000; ++i) {
        messages.append(kShort.at(i % kShort.size()) + QString::number(i));
    }
    return messages;
}

// The reference: the published parser alone, from UTF-8 bytes to its own tree.
void rawParse(const QByteArray& utf8)
{
    static const bool registered = [] {
        cmark_gfm_core_extensions_ensure_registered();
        return true;
    }();
    (void)registered;
    cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
    for (const char* name : {"table", "strikethrough", "tasklist"}) {
        cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
    }
    cmark_parser_feed(parser, utf8.constData(), static_cast<std::size_t>(utf8.size()));
    cmark_node* document = cmark_parser_finish(parser);
    benchmark::DoNotOptimize(document);
    cmark_node_free(document);
    cmark_parser_free(parser);
}

// Runs ours and the reference alternately, reports ours as the iteration time and the
// ratio of the two.
void compare(benchmark::State& state, double bytesPerRun, const std::function<void()>& ours,
             const std::function<void()>& raw)
{
    using Clock = std::chrono::steady_clock;
    double oursSeconds = 0;
    double rawSeconds = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        oursFirst ? ours() : raw();
        const auto t1 = Clock::now();
        oursFirst ? raw() : ours();
        const auto t2 = Clock::now();
        const double first = std::chrono::duration<double>(t1 - t0).count();
        const double second = std::chrono::duration<double>(t2 - t1).count();
        const double oursTime = oursFirst ? first : second;
        oursSeconds += oursTime;
        rawSeconds += oursFirst ? second : first;
        state.SetIterationTime(oursTime);
        oursFirst = !oursFirst;
    }
    const double bytes = static_cast<double>(state.iterations()) * bytesPerRun;
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["raw_bytes_per_second"] =
        benchmark::Counter(bytes / rawSeconds, benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
    // Time of ours over time of the raw parser on the same bytes.
    state.counters["ratio"] = benchmark::Counter(oursSeconds / rawSeconds);
}

void BM_ParseLargeMessage(benchmark::State& state)
{
    const QString text = largeMessage();
    const QByteArray utf8 = text.toUtf8();
    compare(
        state, static_cast<double>(utf8.size()), [&] { benchmark::DoNotOptimize(MessageMarkdown::parse(text)); },
        [&] { rawParse(utf8); });
}

void BM_StripLargeMessage(benchmark::State& state)
{
    const QString text = largeMessage();
    const QByteArray utf8 = text.toUtf8();
    compare(
        state, static_cast<double>(utf8.size()), [&] { benchmark::DoNotOptimize(MessageMarkdown::strip(text)); },
        [&] { rawParse(utf8); });
}

// 10,000 short messages, each handled by `handle`, against the raw parser on each.
void shortMessagesRun(benchmark::State& state, const std::function<void(const QString&)>& handle)
{
    const QStringList messages = shortMessages();
    QList<QByteArray> utf8;
    double bytes = 0;
    for (const QString& m : messages) {
        utf8.append(m.toUtf8());
        bytes += static_cast<double>(utf8.last().size());
    }
    compare(
        state, bytes,
        [&] {
            for (const QString& m : messages) {
                handle(m);
            }
        },
        [&] {
            for (const QByteArray& m : utf8) {
                rawParse(m);
            }
        });
}

void BM_ParseShortMessages(benchmark::State& state)
{
    shortMessagesRun(state, [](const QString& m) { benchmark::DoNotOptimize(MessageMarkdown::parse(m)); });
}

void BM_StripShortMessages(benchmark::State& state)
{
    shortMessagesRun(state, [](const QString& m) { benchmark::DoNotOptimize(MessageMarkdown::strip(m)); });
}

BENCHMARK(BM_ParseLargeMessage)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StripLargeMessage)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseShortMessages)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StripShortMessages)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
