// Sealing and opening a 256 MiB sealed file on disk, each against raw
// XChaCha20-Poly1305 (base::crypto::xchachaSealTo / xchachaOpenTo) over the same
// bytes in memory, measured in the same run; and the peak resident memory of
// sealing files of growing size, each measured in a fresh child process.
//
// "throughput_vs_raw" is the sealed file's throughput over the cipher's: 1.0 means
// the file format and the disk cost nothing beyond the cipher. "copy_MiB_per_s" is a
// plain copy of the same file, the bound the disk sets: the stream holds one chunk
// and does its reads, sealing and writes one after another, so its time is about
// the cipher's plus the copy's ("vs_raw_plus_copy" near 1.0). Committing the
// temporary file syncs it to disk before the rename, which the copy pays too.
#include "app/crypto/identity_keys.h"
#include "app/crypto/qvf.h"
#include "base/crypto.h"

#include "bench/peak_memory.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QFile>
#include <QSaveFile>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

namespace {

using Clock = std::chrono::steady_clock;

constexpr qint64 kMiB = 1 << 20;
constexpr qint64 kFileBytes = 256 * kMiB;
constexpr char kPeakChildFlag[] = "--seal-peak";

app::IdentityKeys benchKeys()
{
    return app::deriveIdentityKeysFromSeed(base::SecretBytes(QByteArray(64, char(0x5E))));
}

double secondsOf(const std::function<void()>& f)
{
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The files and the in-memory copy of their bytes, made once for both benchmarks.
struct Workload
{
    QTemporaryDir dir;
    QString source;
    QString sealed;
    QString opened;
    QByteArray plain;
    QByteArray key = base::crypto::randomBytes(base::crypto::kXChaChaKeyBytes);
    QByteArray nonce = base::crypto::randomBytes(base::crypto::kXChaChaNonceBytes);
    app::IdentityKeys keys = benchKeys();

    Workload()
    {
        source = dir.filePath(QStringLiteral("source.bin"));
        sealed = dir.filePath(QStringLiteral("sealed.qvf"));
        opened = dir.filePath(QStringLiteral("opened.bin"));
        plain = base::crypto::randomBytes(kFileBytes);
        QFile f(source);
        if (!f.open(QIODevice::WriteOnly) || f.write(plain) != plain.size()) {
            std::fprintf(stderr, "could not write the source file\n");
            std::abort();
        }
    }
};

Workload& workload()
{
    static Workload w;
    return w;
}

// The cipher alone over the same bytes, chunk by chunk into one reused buffer.
void rawSeal(const Workload& w, QByteArray& out)
{
    for (qint64 at = 0; at < w.plain.size(); at += kMiB) {
        base::crypto::xchachaSealTo(out.data(), w.key, w.nonce, QByteArrayView(w.plain).sliced(at, kMiB));
    }
}

void rawOpen(const Workload& w, const QByteArray& sealedChunks, QByteArray& out)
{
    const qint64 step = kMiB + base::crypto::kXChaChaTagBytes;
    for (qint64 at = 0; at < sealedChunks.size(); at += step) {
        if (!base::crypto::xchachaOpenTo(out.data(), w.key, w.nonce, QByteArrayView(sealedChunks).sliced(at, step))) {
            std::abort();
        }
    }
}

// The same bytes through the same kind of files without the cipher (read in
// chunks, written to a temporary file that is synced and renamed): what the disk
// alone allows, to read the ratio against.
void copyFile(const QString& from, const QString& to)
{
    QFile in(from);
    QSaveFile out(to);
    QByteArray buffer(kMiB, Qt::Uninitialized);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered) ||
        !out.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        std::abort();
    }
    for (qint64 n = 0; (n = in.read(buffer.data(), buffer.size())) > 0;) {
        out.write(buffer.constData(), n);
    }
    if (!out.commit()) {
        std::abort();
    }
}

// Runs ours, the cipher alone and the plain copy in a rotating order, so that none
// always has a warm cache. Outputs are removed before each run, outside the timing.
void compare(benchmark::State& state, const QString& output, const std::function<void()>& ours,
             const std::function<void()>& raw, const std::function<void()>& copy)
{
    double oursSeconds = 0;
    double rawSeconds = 0;
    double copySeconds = 0;
    int turn = 0;
    for (auto _ : state) {
        double oursTime = 0;
        for (int step = 0; step < 3; ++step) {
            QFile::remove(output);
            switch ((turn + step) % 3) {
            case 0:
                oursTime = secondsOf(ours);
                break;
            case 1:
                rawSeconds += secondsOf(raw);
                break;
            default:
                copySeconds += secondsOf(copy);
                break;
            }
        }
        oursSeconds += oursTime;
        state.SetIterationTime(oursTime);
        ++turn;
    }
    QFile::remove(output);
    const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(kFileBytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["ours_MiB_per_s"] = benchmark::Counter(bytes / oursSeconds / double(kMiB));
    state.counters["raw_MiB_per_s"] = benchmark::Counter(bytes / rawSeconds / double(kMiB));
    state.counters["copy_MiB_per_s"] = benchmark::Counter(bytes / copySeconds / double(kMiB));
    state.counters["throughput_vs_raw"] = benchmark::Counter(rawSeconds / oursSeconds);
    // 1.0: nothing beyond the cipher and the file I/O done one after the other.
    state.counters["vs_raw_plus_copy"] = benchmark::Counter((rawSeconds + copySeconds) / oursSeconds);
}

void BM_SealQvf256MiB(benchmark::State& state)
{
    Workload& w = workload();
    QByteArray out(kMiB + base::crypto::kXChaChaTagBytes, Qt::Uninitialized);
    compare(
        state, w.sealed, [&] { app::encryptQvf(w.source, std::nullopt, w.sealed, {w.keys.address()}, w.keys); },
        [&] {
            rawSeal(w, out);
            benchmark::DoNotOptimize(out.data());
        },
        [&] { copyFile(w.source, w.sealed); });
}

void BM_OpenQvf256MiB(benchmark::State& state)
{
    Workload& w = workload();
    app::encryptQvf(w.source, std::nullopt, w.sealed, {w.keys.address()}, w.keys);
    QByteArray sealedChunks;
    sealedChunks.reserve(kFileBytes + (kFileBytes / kMiB) * base::crypto::kXChaChaTagBytes);
    QByteArray chunk(kMiB + base::crypto::kXChaChaTagBytes, Qt::Uninitialized);
    for (qint64 at = 0; at < kFileBytes; at += kMiB) {
        base::crypto::xchachaSealTo(chunk.data(), w.key, w.nonce, QByteArrayView(w.plain).sliced(at, kMiB));
        sealedChunks.append(chunk);
    }
    QByteArray out(kMiB, Qt::Uninitialized);
    compare(
        state, w.opened, [&] { (void)app::decryptQvf(w.sealed, w.opened, w.keys); },
        [&] {
            rawOpen(w, sealedChunks, out);
            benchmark::DoNotOptimize(out.data());
        },
        [&] { copyFile(w.sealed, w.opened); });
}

// The child: seals a sparse file of `size` bytes and prints its peak resident set
// (VmHWM, in KiB). Size 0 gives the process's own footprint.
int sealPeakChild(qint64 size)
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.bin"));
    QFile f(source);
    if (!f.open(QIODevice::WriteOnly) || !f.resize(size)) {
        return 2;
    }
    f.close();
    const app::IdentityKeys keys = benchKeys();
    app::encryptQvf(source, std::nullopt, dir.filePath(QStringLiteral("sealed.qvf")), {keys.address()}, keys);
    return qvbench::printPeakResidentKiB();
}

double childPeakMiB(qint64 size)
{
    return qvbench::childPeakMiB(kPeakChildFlag, size);
}

void BM_SealPeakMemory(benchmark::State& state)
{
    double empty = 0;
    double medium = 0;
    double large = 0;
    for (auto _ : state) {
        empty = childPeakMiB(0);
        medium = childPeakMiB(64 * kMiB);
        large = childPeakMiB(1024 * kMiB);
    }
    if (empty < 0 || medium < 0 || large < 0) {
        state.SkipWithError("a child process failed");
        return;
    }
    state.counters["peak_empty_MiB"] = benchmark::Counter(empty);
    state.counters["peak_64MiB_MiB"] = benchmark::Counter(medium);
    state.counters["peak_1GiB_MiB"] = benchmark::Counter(large);
    // Above the empty process: the goal is a few MiB that do not grow with the size.
    state.counters["growth_1GiB_MiB"] = benchmark::Counter(large - empty);
}

BENCHMARK(BM_SealQvf256MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_OpenQvf256MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_SealPeakMemory)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string_view(argv[1]) == kPeakChildFlag) {
        return sealPeakChild(std::stoll(argv[2]));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
