// Appending 1,000,000 ordinary entries to the log: the time the UI thread spends
// (the figure), the longest single append (the UI thread never waits for the
// disk), the number of file writes the writer thread made, and the time until
// everything is on disk, against the physical reference measured in the same
// run: the same bytes appended in 64 KiB writes, each synced, on one thread.
#include "tallowby/src/app_logger.h"
#include "tallowby/src/log_file_sink.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <unistd.h>

namespace {

// Feeds the same stream of generated entries first to the file sink directly, then to the logger
// that owns such a sink. Both benchmarks set up a fresh folder and sink, then hand over to one
// shared routine that times the appends, flushes, and reads the log back. The bytes read back are
// then replayed by a plain synced writer, so the reference depends on the log being complete on
// disk first. Results leave as counters, with the append loop alone as the iteration time.
constexpr int kEntries = 1'000'000;
constexpr qsizetype kChunk = 65'536;

// Timers that never fire: with no event loop running, batches go out by size.
class IdleTimers final : public base::TimerService
{
    class Idle final : public base::Timer
    {
    public:
        void cancel() override {}
        [[nodiscard]] bool isActive() const override { return false; }
    };

public:
    // The callback is dropped, but the caller still gets a real timer object that it can cancel or
    // query.
    std::unique_ptr<base::Timer> startOneShot(std::chrono::milliseconds, std::function<void()>) override
    {
        return std::make_unique<Idle>();
    }
    std::unique_ptr<base::Timer> startPeriodic(std::chrono::milliseconds, std::function<void()>) override
    {
        return std::make_unique<Idle>();
    }
};

// The folder is captured by value, so the providers stay valid after this function returns. timers
// is kept as a bare pointer, so it must outlive the sink; both callers declare it first.
tallowby::LogFileSinkOptions optionsIn(const QString& folder, IdleTimers& timers)
{
    tallowby::LogFileSinkOptions options;
    options.directoryProvider = [folder] { return std::optional(folder); };
    options.documentsDirectoryProvider = [folder] { return std::optional(folder); };
    options.timers = &timers;
    return options;
}

QString messageOf(int i)
{
    return QStringLiteral("[VaultStore] saved record ") + QString::number(i) + QStringLiteral(" in folder 12");
}

// Returns the seconds taken, opening and closing included, or -1 if the file cannot be opened;
// that -1 then shows up as raw_to_disk_s.
double rawAppend(const QString& path, const QByteArray& bytes)
{
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        return -1;
    }
    for (qsizetype at = 0; at < bytes.size(); at += kChunk) {
        // The last piece may be shorter: 150,000 bytes go out as 65,536, 65,536 and 18,928.
        const qsizetype n = std::min(kChunk, bytes.size() - at);
        file.write(bytes.constData() + at, n);
        // fdatasync covers just what the kernel already has, so QFile's own buffer must be emptied
        // first.
        file.flush();
        ::fdatasync(file.handle());
    }
    file.close();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

template<typename Append>
void runAppends(benchmark::State& state, Append append, tallowby::LogFileSink& sink, const QString& path)
{
    using Clock = std::chrono::steady_clock;
    double maxAppend = 0;
    // A fixed start and a step of 1000 give rising timestamps without asking a clock: entry 2 gets
    // base + 2000.
    const std::int64_t base = 1'700'000'000'000'000;
    const auto t0 = Clock::now();
    for (int i = 0; i < kEntries; ++i) {
        // The span includes building the message and the entry, so max_append_us is an upper bound
        // for the append itself.
        const auto before = Clock::now();
        append(tallowby::LogEntry(base + std::int64_t{i} * 1000, tallowby::AppLogLevel::info,
                                  QStringLiteral("vault"), messageOf(i)));
        maxAppend = std::max(maxAppend, std::chrono::duration<double>(Clock::now() - before).count());
    }
    const auto t1 = Clock::now();
    // Called after t1, so the wait for the disk counts towards to_disk_s but not towards the
    // iteration time. It must also come before the file is read back below.
    sink.flushNow();
    const auto t2 = Clock::now();
    const double uiSeconds = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(uiSeconds);

    QFile file(path);
    file.open(QIODevice::ReadOnly);
    const QByteArray written = file.readAll();
    file.close();
    // The copy lies beside the log, so both are written to the same file system.
    const double rawSeconds = rawAppend(path + QStringLiteral(".raw"), written);

    state.counters["entries_per_second"] = benchmark::Counter(kEntries / uiSeconds);
    state.counters["max_append_us"] = benchmark::Counter(maxAppend * 1e6);
    state.counters["file_writes"] = benchmark::Counter(static_cast<double>(sink.fileWrites()));
    state.counters["batches"] = benchmark::Counter(static_cast<double>(sink.batchCount()));
    state.counters["file_mib"] = benchmark::Counter(static_cast<double>(written.size()) / (1 << 20));
    state.counters["to_disk_s"] = benchmark::Counter(std::chrono::duration<double>(t2 - t0).count());
    state.counters["raw_to_disk_s"] = benchmark::Counter(rawSeconds);
}

void BM_SinkAppendMillionEntries(benchmark::State& state)
{
    for (auto _ : state) {
        QTemporaryDir dir;
        IdleTimers timers;
        // Declared after dir and timers, so the sink is destroyed before the folder and the timers
        // it uses.
        tallowby::LogFileSink sink(optionsIn(dir.path(), timers));
        runAppends(
            state, [&sink](const tallowby::LogEntry& entry) { sink.append(entry); }, sink,
            dir.filePath(QStringLiteral("app_log.log")));
    }
}

// The whole fan-out: echo (none here), the 3000-entry store, the file.
void BM_LoggerAddMillionEntries(benchmark::State& state)
{
    for (auto _ : state) {
        QTemporaryDir dir;
        IdleTimers timers;
        // The logger takes ownership of the sink, so the flush and the counters reach it through
        // fileSink().
        tallowby::AppLogger logger(std::make_unique<tallowby::LogFileSink>(optionsIn(dir.path(), timers)), {});
        runAppends(
            state, [&logger](const tallowby::LogEntry& entry) { logger.add(entry); }, logger.fileSink(),
            dir.filePath(QStringLiteral("app_log.log")));
    }
}

// Manual time makes the library use the value from SetIterationTime, leaving out the setup,
// read-back and raw copy. One iteration is already a million appends.
BENCHMARK(BM_SinkAppendMillionEntries)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoggerAddMillionEntries)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
