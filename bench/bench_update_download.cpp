// A 200 MiB installer downloaded over the loopback by the update installer (every
// chunk written to a private temporary file and through SHA-256, then verified and
// renamed), against a plain copy of the same bytes from the same server: a GET
// whose chunks are only written to a file. Both alternate in one run.
//
// "throughput_vs_plain" is the installer's throughput over the plain copy's: 1.0
// means the streamed digest and the checks cost nothing beyond the transfer;
// "sha256_MiB_per_s" is SHA-256 alone over the same bytes in memory, the bound
// that the streamed digest cannot pass.
#include "fenwold/src/update_check.h"
#include "fenwold/src/update_installer_windows.h"

#include "base/clock.h"
#include "base/crypto.h"
#include "base/encoding.h"
#include "base/private_files.h"
#include "tests/support/local_http_server.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <functional>

namespace {

using Clock = std::chrono::steady_clock;

constexpr qint64 kMiB = 1 << 20;
constexpr qint64 kBytes = 200 * kMiB;

double secondsOf(const std::function<void()>& f)
{
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Runs the event loop while it waits, since blocking the thread would also hold up the network
// events and timers that the future may depend on. The result is read only once the future has
// finished.
template <typename T> T awaitFuture(QFuture<T> future)
{
    while (!future.isFinished()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return future.result();
}

// Used both as the digest the installer must find and, when timed, as the cost of hashing alone.
// It hashes whole blocks, so the block size has to divide kBytes: a block of 1 MiB, for example,
// would take 200 passes.
QString patternDigest()
{
    base::crypto::Sha256 hash;
    for (qint64 at = 0; at < kBytes; at += qvtest::patternBlock().size()) {
        hash.update(qvtest::patternBlock());
    }
    return base::toHex(hash.final());
}

// Reports success without starting anything, so a job can be given a launcher and no process is
// ever run.
class NoLauncher final : public fenwold::InstallerLauncher
{
public:
    [[nodiscard]] QFuture<void> launchDetached(const fenwold::InstallerCommand&) override
    {
        return QtFuture::makeReadyFuture();
    }
};

struct Workload
{
    // First, because the folder and the preferences file below are placed inside it, and it must
    // outlive what uses them.
    QTemporaryDir dir;
    QString folder = dir.filePath(QStringLiteral("updates"));
    qvtest::LocalHttpServer server;
    base::PreferenceStore prefs{dir.filePath(QStringLiteral("preferences.json"))};
    fenwold::UpdateCheck check{prefs, base::SystemClock::instance(), base::QtTimerService::instance(),
                               std::make_unique<fenwold::HttpManifestSource>(
                                   base::QtTimerService::instance(),
                                   fenwold::HttpManifestSource::Transport::allowPlainHttpForTesting)};
    NoLauncher launcher;
    fenwold::UpdateInfo info;

    Workload()
    {
        base::ensurePrivateFolder(folder);
        qvtest::HttpAnswer installer;
        // The header is written by hand and the body left out: generatedBytes has the server
        // produce it, so 200 MiB need not be kept in the answer. Content-Length has to state the
        // same number.
        installer.bytes = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n"
                          "Content-Length: " +
                          QByteArray::number(kBytes) + "\r\n\r\n";
        installer.generatedBytes = kBytes;
        server.route("/installer.exe", installer);
        // The manifest names another build: the job keeps the update it is given.
        server.route("/version.json", qvtest::httpResponse("200 OK", "{}", true, "application/json"));
        fenwold::UpdateCheckConfig config;
        config.manifestUrl = server.url(QStringLiteral("/version.json"));
        config.installerPrefix = QStringLiteral("Quillvane-");
        // An empty log, so that printing takes no part in the timing.
        config.log = [](const QString&, const std::optional<QString>&) {};
        check.configure(config);
        info.version = QStringLiteral("1.4.2");
        info.build = 105;
        info.url = server.url(QStringLiteral("/installer.exe"));
        // Size and digest must describe exactly what the server sends, or the installer's
        // verification fails and with it the benchmark.
        info.size = kBytes;
        info.sha256 = patternDigest();
    }

    bool installerDownload()
    {
        // Removes the result of the previous run, so that a finished file cannot stand in for a
        // download. The name is the prefix, the version and the build of info, "Quillvane-" with
        // 1.4.2 and 105, and has to change with them.
        QFile::remove(QDir(folder).filePath(QStringLiteral("Quillvane-1.4.2-105.exe")));
        // A new job for each run, so no progress or state is carried over from the last one.
        fenwold::UpdateInstallerWindows job(
            info, {},
            fenwold::UpdateInstallerWindows::Parts{
                .check = check,
                .timers = base::QtTimerService::instance(),
                .launcher = launcher,
                .folder = folder,
                .installerPrefix = QStringLiteral("Quillvane-"),
                .transport = fenwold::UpdateInstallerWindows::Transport::allowPlainHttpForTesting,
                .log = [](const QString&) {}});
        return awaitFuture(job.download());
    }

    // Returns the number of bytes written, or -1 if the file cannot be opened; the caller takes
    // anything but kBytes as a failure.
    qint64 plainCopy()
    {
        QFile out(dir.filePath(QStringLiteral("plain.bin")));
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return -1;
        }
        QNetworkAccessManager client;
        QNetworkReply* reply = client.get(QNetworkRequest(*info.url));
        // Limits what the reply holds to 1 MiB, so that a slow disk holds back the transfer
        // instead of letting the body collect in memory.
        reply->setReadBufferSize(kMiB);
        qint64 count = 0;
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [&]() {
            // Empties the buffer at each signal, at most 256 KiB a read: a full buffer of 1 MiB
            // takes four.
            while (reply->bytesAvailable() > 0) {
                const QByteArray chunk = reply->read(256 * 1024);
                count += out.write(chunk);
            }
        });
        while (!reply->isFinished()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        }
        // Takes what is still buffered when the reply finishes, so the tail of the body is not
        // lost from the count.
        count += out.write(reply->readAll());
        out.close();
        reply->deleteLater();
        return count;
    }
};

void BM_UpdateDownload200MiB(benchmark::State& state)
{
    // Static, so the server and the expected digest are set up once, before the timed loop, even
    // if the library calls this function again.
    static Workload w;
    double oursSeconds = 0;
    double plainSeconds = 0;
    double hashSeconds = 0;
    int turn = 0;
    for (auto _ : state) {
        double oursTime = 0;
        // Alternating, so that neither always runs with the warmer cache.
        for (int step = 0; step < 2; ++step) {
            // On turn 0 the installer goes first and the plain copy second; on turn 1 step 0 gives
            // 1, so the copy goes first.
            if ((turn + step) % 2 == 0) {
                bool ok = false;
                oursTime = secondsOf([&] { ok = w.installerDownload(); });
                if (!ok) {
                    state.SkipWithError("the installer's download failed");
                    return;
                }
            } else {
                qint64 copied = 0;
                plainSeconds += secondsOf([&] { copied = w.plainCopy(); });
                if (copied != kBytes) {
                    state.SkipWithError("the plain copy failed");
                    return;
                }
            }
        }
        // Hashed in the same iteration, so that it meets the same machine conditions, but kept out
        // of the iteration's reported time.
        hashSeconds += secondsOf([] { benchmark::DoNotOptimize(patternDigest()); });
        oursSeconds += oursTime;
        // Only the installer's seconds are reported as the iteration time; the other two appear in
        // the counters alone.
        state.SetIterationTime(oursTime);
        ++turn;
    }
    const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(kBytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["ours_MiB_per_s"] = benchmark::Counter(bytes / oursSeconds / double(kMiB));
    state.counters["plain_MiB_per_s"] = benchmark::Counter(bytes / plainSeconds / double(kMiB));
    state.counters["sha256_MiB_per_s"] = benchmark::Counter(bytes / hashSeconds / double(kMiB));
    // Both sides move the same number of bytes, so the ratio of throughputs is the inverse ratio
    // of times: 2.0 s for the copy and 2.5 s for the installer give 0.8.
    state.counters["throughput_vs_plain"] = benchmark::Counter(plainSeconds / oursSeconds);
}

// UseManualTime makes the library take the value from SetIterationTime instead of its own clock.
// With four iterations each order runs twice.
BENCHMARK(BM_UpdateDownload200MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

} // namespace

int main(int argc, char** argv)
{
    // Made before the benchmarks run, as the workload's timers and network objects need an
    // application object.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // A mistyped flag ends the program here, before any download starts.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
