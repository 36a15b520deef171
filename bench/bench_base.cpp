// Sealing throughput of base::crypto against the raw libsodium call on the same
// bytes, measured in the same run. This is the one place outside base/ that calls
// libsodium: it is the reference. Likewise the bounded JSON parse against the
// library's own unbounded one on the same text.
#include "base/crypto.h"
#include "base/json.h"

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <QByteArray>

#include <chrono>
#include <cstdint>

namespace {

constexpr qsizetype kChunkBytes = 1 << 20;

void BM_XChachaSeal1MiB(benchmark::State& state)
{
    if (sodium_init() < 0) {
        state.SkipWithError("libsodium did not start");
        return;
    }
    const QByteArray key = base::crypto::randomBytes(base::crypto::kXChaChaKeyBytes);
    const QByteArray nonce = base::crypto::randomBytes(base::crypto::kXChaChaNonceBytes);
    const QByteArray plaintext = base::crypto::randomBytes(kChunkBytes);
    QByteArray ours(kChunkBytes + base::crypto::kXChaChaTagBytes, Qt::Uninitialized);
    QByteArray raw(ours.size(), Qt::Uninitialized);

    auto sealOurs = [&] { base::crypto::xchachaSealTo(ours.data(), key, nonce, plaintext); };
    auto sealRaw = [&] {
        unsigned long long length = 0;
        crypto_aead_xchacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char*>(raw.data()), &length,
                                                   reinterpret_cast<const unsigned char*>(plaintext.data()),
                                                   static_cast<unsigned long long>(plaintext.size()), nullptr, 0,
                                                   nullptr, reinterpret_cast<const unsigned char*>(nonce.data()),
                                                   reinterpret_cast<const unsigned char*>(key.data()));
    };
    sealOurs();
    sealRaw();
    if (ours != raw) {
        state.SkipWithError("the two seals differ");
        return;
    }

    using Clock = std::chrono::steady_clock;
    double oursSeconds = 0;
    double rawSeconds = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        // Alternate the order so that neither side always runs on a warm cache.
        const auto t0 = Clock::now();
        oursFirst ? sealOurs() : sealRaw();
        const auto t1 = Clock::now();
        oursFirst ? sealRaw() : sealOurs();
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(ours.data());
        benchmark::DoNotOptimize(raw.data());
        benchmark::ClobberMemory();
        const double first = std::chrono::duration<double>(t1 - t0).count();
        const double second = std::chrono::duration<double>(t2 - t1).count();
        const double oursTime = oursFirst ? first : second;
        oursSeconds += oursTime;
        rawSeconds += oursFirst ? second : first;
        state.SetIterationTime(oursTime);
        oursFirst = !oursFirst;
    }
    const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(kChunkBytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes)); // the bytes_per_second column: ours
    state.counters["ours_bytes_per_second"] =
        benchmark::Counter(bytes / oursSeconds, benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
    state.counters["raw_bytes_per_second"] =
        benchmark::Counter(bytes / rawSeconds, benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
    // Time of ours over time of the raw call on the same bytes: 1.0 is no overhead.
    state.counters["ratio"] = benchmark::Counter(oursSeconds / rawSeconds);
}

BENCHMARK(BM_XChachaSeal1MiB)->UseManualTime()->Unit(benchmark::kMillisecond);

// A list of small records, the shape of a store or a ledger: the bounded parse
// must stay linear in the list's length, as the library's own parse is.
void BM_ParseJsonList(benchmark::State& state)
{
    base::Json list = base::Json::array();
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        list.push_back(base::Json{{"id", std::to_string(i)}, {"at", i}, {"fields", {{"login", "me"}}}});
    }
    const std::string text = list.dump();
    const QByteArrayView view(text.data(), static_cast<qsizetype>(text.size()));
    if (base::parseJsonBounded(view) != list) {
        state.SkipWithError("the bounded parse reads another value");
        return;
    }
    using Clock = std::chrono::steady_clock;
    double oursSeconds = 0;
    double rawSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(base::parseJsonBounded(view));
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(base::Json::parse(text));
        const auto t2 = Clock::now();
        oursSeconds += std::chrono::duration<double>(t1 - t0).count();
        rawSeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
    // Time of the bounded parse over the library's own: 1.0 is no overhead.
    state.counters["ratio"] = benchmark::Counter(oursSeconds / rawSeconds);
}

BENCHMARK(BM_ParseJsonList)->Arg(1'000)->Arg(100'000)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
