// The digest of a 256 MiB file on disk against SHA-256 (base::crypto::Sha256) over
// the same bytes in memory, measured in the same run; and the peak resident memory
// of digesting files of growing size, each measured in a fresh child process.
//
// "throughput_vs_raw" is the file digest's throughput over the hash's alone: 1.0
// means reading the file in chunks costs nothing beyond the hash. The memory
// goal: "growth_1GiB_MiB" stays at a few MiB, whatever the size of the file.
#include "app/services/file_digest.h"
#include "base/crypto.h"

#include "bench/peak_memory.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace {

using Clock = std::chrono::steady_clock;

constexpr qint64 kMiB = 1 << 20;
constexpr qint64 kFileBytes = 256 * kMiB;
constexpr char kPeakChildFlag[] = "--digest-peak";

double secondsOf(const std::function<void()>& f)
{
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Workload
{
    QTemporaryDir dir;
    QString file = dir.filePath(QStringLiteral("file.bin"));
    QByteArray bytes = base::crypto::randomBytes(kFileBytes);

    Workload()
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "could not write the file\n");
            std::abort();
        }
    }
};

void BM_FileDigest256MiB(benchmark::State& state)
{
    static Workload w;
    double oursSeconds = 0;
    double rawSeconds = 0;
    int turn = 0;
    for (auto _ : state) {
        double oursTime = 0;
        // Alternating, so that neither always runs with the warmer cache.
        for (int step = 0; step < 2; ++step) {
            if ((turn + step) % 2 == 0) {
                oursTime = secondsOf([&] { benchmark::DoNotOptimize(app::fileSha256(w.file).result()); });
            } else {
                rawSeconds += secondsOf([&] {
                    base::crypto::Sha256 hash;
                    for (qint64 at = 0; at < w.bytes.size(); at += app::kFileDigestChunkBytes) {
                        hash.update(QByteArrayView(w.bytes).sliced(at, app::kFileDigestChunkBytes));
                    }
                    benchmark::DoNotOptimize(hash.final());
                });
            }
        }
        oursSeconds += oursTime;
        state.SetIterationTime(oursTime);
        ++turn;
    }
    const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(kFileBytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["ours_MiB_per_s"] = benchmark::Counter(bytes / oursSeconds / double(kMiB));
    state.counters["raw_MiB_per_s"] = benchmark::Counter(bytes / rawSeconds / double(kMiB));
    state.counters["throughput_vs_raw"] = benchmark::Counter(rawSeconds / oursSeconds);
}

// The child: digests a sparse file of `size` bytes and prints its peak resident set
// (VmHWM, in KiB). Size 0 gives the process's own footprint.
int digestPeakChild(qint64 size)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("file.bin"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || !f.resize(size)) {
        return 2;
    }
    f.close();
    if (app::fileSha256(path).result().size() != 64) {
        return 4;
    }
    return qvbench::printPeakResidentKiB();
}

double childPeakMiB(qint64 size)
{
    return qvbench::childPeakMiB(kPeakChildFlag, size);
}

void BM_FileDigestPeakMemory(benchmark::State& state)
{
    double empty = 0;
    double large = 0;
    for (auto _ : state) {
        empty = childPeakMiB(0);
        large = childPeakMiB(1024 * kMiB);
    }
    if (empty < 0 || large < 0) {
        state.SkipWithError("a child process failed");
        return;
    }
    state.counters["peak_empty_MiB"] = benchmark::Counter(empty);
    state.counters["peak_1GiB_MiB"] = benchmark::Counter(large);
    state.counters["growth_1GiB_MiB"] = benchmark::Counter(large - empty);
}

BENCHMARK(BM_FileDigest256MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_FileDigestPeakMemory)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string_view(argv[1]) == kPeakChildFlag) {
        return digestPeakChild(std::stoll(argv[2]));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
