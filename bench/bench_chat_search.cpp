// The recipient picker's filtering per keystroke over 2,000 conversations with
// 2,000 contacts for their titles, against one plain substring pass over the
// same titles in the same run. Loading (titles from the contacts, recent peers
// first) is measured apart: it runs once per change of the stores, not per key.
#include "app/models/contact.h"
#include "app/ui/chat/chat_search_screen.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

namespace {

constexpr int kCount = 2000;

struct Data
{
    QList<app::ChatSummary> chats;
    QList<app::Contact> contacts;
    QStringList recent;
    QList<app::SearchableChat> rows;
    QStringList titlesLower;

    Data()
    {
        for (int i = 0; i < kCount; ++i) {
            const QString peer = QStringLiteral("qv1peer%1").arg(i, 6, 10, QLatin1Char('0'));
            app::ChatSummary c;
            c.peer = peer;
            c.lastText = QStringLiteral("**Meeting** at %1, bring the _keys_ and `notes`").arg(i);
            chats.append(c);
            contacts.append(app::Contact(peer, QStringLiteral("Contact %1 Surname").arg(i)));
            if (i % 100 == 0) {
                recent << peer;
            }
        }
        rows = load();
        for (const auto& r : rows) {
            titlesLower << r.titleLower;
        }
    }

    [[nodiscard]] QList<app::SearchableChat> load() const
    {
        return app::searchableChats(app::mruFirst(chats, recent), contacts);
    }
};

const Data& data()
{
    static const Data d;
    return d;
}

// A user typing "contact 19" one key at a time.
const QStringList& keystrokes()
{
    static const QStringList typed = [] {
        QStringList out;
        const QString word = QStringLiteral("contact 19");
        for (int i = 1; i <= word.size(); ++i) {
            out << word.left(i);
        }
        return out;
    }();
    return typed;
}

void pickerFilterPerKeystroke(benchmark::State& state)
{
    const Data& d = data();
    for (auto _ : state) {
        for (const QString& q : keystrokes()) {
            benchmark::DoNotOptimize(app::filterChats(d.rows, q));
        }
    }
    state.SetItemsProcessed(state.iterations() * keystrokes().size());
}

void plainSubstringPassPerKeystroke(benchmark::State& state)
{
    const Data& d = data();
    for (auto _ : state) {
        for (const QString& q : keystrokes()) {
            int hits = 0;
            for (const QString& title : d.titlesLower) {
                hits += title.contains(q) ? 1 : 0;
            }
            benchmark::DoNotOptimize(hits);
        }
    }
    state.SetItemsProcessed(state.iterations() * keystrokes().size());
}

void pickerLoad(benchmark::State& state)
{
    const Data& d = data();
    for (auto _ : state) {
        benchmark::DoNotOptimize(d.load());
    }
}

} // namespace

BENCHMARK(pickerFilterPerKeystroke)->Unit(benchmark::kMicrosecond);
BENCHMARK(plainSubstringPassPerKeystroke)->Unit(benchmark::kMicrosecond);
BENCHMARK(pickerLoad)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
