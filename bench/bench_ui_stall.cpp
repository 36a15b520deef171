// How long the UI thread is kept from its events while the stores work: for a
// vault of 10^3, 10^4 and 10^5 records and a conversation of as many messages,
// 100 changes, one an event, and then a cold load (a new store over the same
// storage) are issued from the UI thread while a 1 ms timer on it records the longest gap between its
// ticks.
//
// Counters: max_stall_ms, the longest gap between two ticks; changes, the changes
// per second of wall time. The *OnUiThread benchmarks run the storage's jobs on the
// UI thread, as they ran before the storage thread: the figure to compare with.
#include "bench/store_profile.h"

#include "base/storage_thread.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QList>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace {

using benchstores::armorOf;
using benchstores::await;
using benchstores::kPeer;
using benchstores::Profile;
using benchstores::profileOf;

constexpr int kChanges = 100;

// The longest gap between the ticks of a 1 ms timer on the calling thread, from
// its start to the last call of longestMs().
class StallWatch final
{
public:
    StallWatch()
    {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(1);
        QObject::connect(&_timer, &QTimer::timeout, [this]() { tick(); });
        _clock.start();
        _timer.start();
    }

    [[nodiscard]] double longestMs()
    {
        tick();
        return static_cast<double>(_longestNs) / 1e6;
    }

private:
    void tick()
    {
        const qint64 now = _clock.nsecsElapsed();
        _longestNs = std::max(_longestNs, now - _lastNs);
        _lastNs = now;
    }

    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _lastNs = 0;
    qint64 _longestNs = 0;
};

using Change = std::function<QFuture<void>(Profile&)>;
using Load = std::function<QFuture<void>(Profile&)>;

void measureStall(benchmark::State& state, const Change& change, const Load& load)
{
    Profile& p = profileOf(state.range(0));
    double longest = 0;
    for (auto _ : state) {
        StallWatch watch;
        // One change an event, as a user's changes come, so that the loop runs between them.
        QList<QFuture<void>> changes;
        QTimer issuer;
        QEventLoop issuing;
        QObject::connect(&issuer, &QTimer::timeout, [&]() {
            changes << change(p);
            if (changes.size() == kChanges) {
                issuer.stop();
                issuing.quit();
            }
        });
        issuer.start(0);
        issuing.exec();
        for (QFuture<void>& f : changes) {
            await(f);
        }
        p.reopen();
        await(load(p));
        longest = std::max(longest, watch.longestMs());
    }
    state.counters["max_stall_ms"] = longest;
    state.counters["changes"] =
        benchmark::Counter(static_cast<double>(kChanges * state.iterations()), benchmark::Counter::kIsRate);
}

QFuture<void> vaultChange(Profile& p)
{
    return p.vault->upsert(p.record(QStringLiteral("stall") + QString::number(p.next++)));
}

QFuture<void> vaultLoad(Profile& p)
{
    return p.vault->records().then([](const QList<app::VaultRecord>&) {});
}

QFuture<void> chatChange(Profile& p)
{
    return p.chats->addOutgoing(armorOf(p.next++), kPeer, QStringLiteral("hello")).then([](const app::ChatMessage&) {});
}

QFuture<void> chatLoad(Profile& p)
{
    return p.chats->messages(kPeer).then([](const QList<app::ChatMessage>&) {});
}

void BM_VaultChangeStall(benchmark::State& state)
{
    measureStall(state, vaultChange, vaultLoad);
}

void BM_ChatChangeStall(benchmark::State& state)
{
    measureStall(state, chatChange, chatLoad);
}

// The jobs on the UI thread while `measure` runs.
void onUiThread(benchmark::State& state, const Change& change, const Load& load)
{
    base::StorageThread& storage = base::StorageThread::instance();
    storage.drain();
    storage.setRunsInline(true);
    measureStall(state, change, load);
    storage.setRunsInline(false);
}

void BM_VaultChangeStallOnUiThread(benchmark::State& state)
{
    onUiThread(state, vaultChange, vaultLoad);
}

void BM_ChatChangeStallOnUiThread(benchmark::State& state)
{
    onUiThread(state, chatChange, chatLoad);
}

void sizes(benchmark::internal::Benchmark* b)
{
    b->Unit(benchmark::kMillisecond)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Iterations(1)->UseRealTime();
}

} // namespace

BENCHMARK(BM_VaultChangeStallOnUiThread)->Apply(sizes);
BENCHMARK(BM_VaultChangeStall)->Apply(sizes);
BENCHMARK(BM_ChatChangeStallOnUiThread)->Apply(sizes);
BENCHMARK(BM_ChatChangeStall)->Apply(sizes);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
