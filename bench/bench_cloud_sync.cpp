// A run of the cloud copy over an archive of files that all reached the server in
// an earlier run (their number is the benchmark's argument), against the local
// storage service of the tests (tests/peers/storage_peer.py, which needs
// python3-cryptography): the time of one run, the files it hashed (the goal is
// none: the digest cache knows every file) and the object requests it sent (none:
// nothing changed on either side).
#include "tests/app_cloud/cloud_fixture.h"

#include "base/crypto.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

// The first run pushes every file for real and the sealed layout stores its whole
// index after each one, so the setup grows with the square of the archive: 2,000
// files keep it to minutes.
constexpr int kFiles = 2'000;

struct Synced
{
    qvtest::StorageService service;
    std::unique_ptr<qvtest::Installation> installation;
    // Signed times follow the wall clock, as the service checks them against it.
    QTimer wallClock;
};

void fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// The archive of `files` small files across 100 conversations, pushed once.
Synced& synced(int files)
{
    static std::unique_ptr<Synced> made;
    if (made) {
        return *made;
    }
    made = std::make_unique<Synced>();
    if (!made->service.start()) {
        fail("the storage service did not start (python3-cryptography missing?)");
    }
    made->installation = std::make_unique<qvtest::Installation>(made->service.baseUrl());
    qvtest::Installation& a = *made->installation;
    QObject::connect(&made->wallClock, &QTimer::timeout,
                     [&a]() { a.b.f.clock.setMs(QDateTime::currentMSecsSinceEpoch()); });
    made->wallClock.start(1000);
    a.waitIdle();
    const QDir root(a.b.archive->root());
    for (int i = 0; i < files; ++i) {
        const QString path = root.filePath(QStringLiteral("peer-%1/file-%2.qvf").arg(i % 100).arg(i));
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        const QByteArray bytes = base::crypto::randomBytes(512);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            fail("could not write the archive");
        }
    }
    if (qvtest::await(a.sync->sync()).error) {
        fail("the first run failed");
    }
    return *made;
}

void BM_CloudSyncUnchanged(benchmark::State& state)
{
    const int files = int(state.range(0));
    Synced& s = synced(files);
    qvtest::Installation& a = *s.installation;
    std::int64_t hashed = 0;
    int requests = 0;
    for (auto _ : state) {
        a.b.f.clock.setMs(QDateTime::currentMSecsSinceEpoch());
        const std::int64_t hashedBefore = a.sync->filesHashed();
        const std::size_t logged = s.service.log().size();
        const auto t0 = Clock::now();
        const app::CloudSyncResult result = qvtest::await(a.sync->sync());
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        if (result.error || !result.ran) {
            state.SkipWithError("the run failed");
            break;
        }
        hashed += a.sync->filesHashed() - hashedBefore;
        requests += s.service.objectRequests(logged);
    }
    state.counters["files"] = benchmark::Counter(files);
    state.counters["files_hashed"] = benchmark::Counter(double(hashed), benchmark::Counter::kAvgIterations);
    state.counters["object_requests"] = benchmark::Counter(double(requests), benchmark::Counter::kAvgIterations);
}

} // namespace

BENCHMARK(BM_CloudSyncUnchanged)->Arg(kFiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
