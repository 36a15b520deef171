// Sealing a 1 GiB file for a contact through the progress sheet's task of
// encryptFilesFor (without the sheet): sealed in a worker, hashed, stored as an
// outgoing file message in a real chat store and archive. Beside it the physical
// reference of the same run, encryptQvf alone over the same file; and the longest
// stretch the UI thread was busy while the job ran (a 1 ms timer notes every gap).
#include "app/crypto/identity_keys.h"
#include "app/crypto/qvf.h"
#include "app/generated/catalogue_locale.h"
#include "app/generated/localizations_scope.h"
#include "app/services/shell_requests.h"
#include "app/ui/chat/chat_files.h"
#include "tests/support/store_graph.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace {

constexpr qint64 kMiB = 1 << 20;
constexpr qint64 kFileBytes = 1024 * kMiB;

// Keeps this thread's event loop turning until the future finishes, in slices of at most 5 ms, so
// timers and continuations queued to the UI thread still run; a plain blocking wait would starve
// them. The last waitForFinished() returns at once and rethrows an exception the future may hold.
template <typename T> void awaitFuture(QFuture<T> future)
{
    while (!future.isFinished()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    future.waitForFinished();
}

// One profile's stores as the application wires them, the archive opened, and
// the file to seal.
struct Profile : qvtest::StoreGraph
{
    app::ChatHighlight highlight;
    app::VaultOpenRequests vaultRequests;
    app::VaultIncoming incoming;
    // Two different fixed seeds give sender and recipient different addresses that stay the same
    // from run to run.
    app::IdentityKeys keys = app::deriveIdentityKeysFromSeed(base::SecretBytes(QByteArray(64, char(0xA1))));
    QString peer = app::deriveIdentityKeysFromSeed(base::SecretBytes(QByteArray(64, char(0xB2)))).address();
    QString source = f.dir.filePath(QStringLiteral("film.bin"));

    Profile()
    {
        archive->open(app::ProfileSlot::main, keys);
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly)) {
            qFatal("cannot write the source");
        }
        QByteArray block(kMiB, Qt::Uninitialized);
        for (qsizetype i = 0; i < block.size(); ++i) {
            // 131 is odd, so any 256 neighbouring bytes hold each value once: 0, 131, 6 (262 &
            // 0xFF), 137 and so on. The block is then written 1024 times.
            block[i] = static_cast<char>((i * 131) & 0xFF);
        }
        for (qint64 at = 0; at < kFileBytes; at += kMiB) {
            file.write(block);
        }
    }

    [[nodiscard]] app::ChatFileServices services()
    {
        return app::ChatFileServices{
            app::ChatImportServices{intakeServices(), highlight, vaultRequests,
                                    [](QWidget*, const QString&) { return QtFuture::makeReadyFuture(); }},
            incoming, app::ChatSearchServices{*chats, *f.store, f.flags, nullptr}, f.clock};
    }
};

void BM_SealForContact1GiB(benchmark::State& state)
{
    Profile p;
    QWidget screen;
    new app::LocalizationsScope(app::CatalogueLocale::fromTag(QStringLiteral("en")), &screen);
    const app::ChatFileServices services = p.services();
    double oursSeconds = 0;
    double rawSeconds = 0;
    qint64 longestBusyMs = 0;
    for (auto _ : state) {
        auto row = std::make_shared<app::FileTaskRow>();
        const app::FileTaskRows rows{row};
        // Stand in for the sheet: the first callback answers false and the other two do nothing.
        app::FileTaskControls controls{[]() { return false; }, []() {}, [](bool) {}};
        // Building the task stays outside the measured time; it is started by the call inside
        // awaitFuture below.
        const app::FileTask task =
            app::encryptFilesTask(&screen, services, {app::SourceEntry{std::nullopt, p.source}}, rows, p.keys, p.peer);

        QElapsedTimer tick;
        QTimer probe;
        probe.setInterval(1);
        QObject::connect(&probe, &QTimer::timeout, [&]() {
            // restart() gives the milliseconds since the previous tick, and the timer's own 1 ms
            // is taken off: ticks 9 ms apart count as 8 ms busy. The maximum is kept across
            // iterations.
            longestBusyMs = std::max(longestBusyMs, tick.restart() - 1);
        });
        QElapsedTimer ours;
        ours.start();
        // tick must run before the probe's first timeout, which reads it through restart().
        tick.start();
        probe.start();
        awaitFuture(task(controls));
        // Stopped before the reference, which blocks this thread and is no part of the job's busy
        // time.
        probe.stop();
        oursSeconds = static_cast<double>(ours.nsecsElapsed()) / 1e9;
        // The outcome is read from the row, as the task reports it there.
        if (row->state != app::FileTaskState::done) {
            state.SkipWithError("the file was not sealed");
            break;
        }

        const QString raw = p.f.dir.filePath(QStringLiteral("raw.qvf"));
        QElapsedTimer reference;
        reference.start();
        app::encryptQvf(p.source, std::nullopt, raw, {p.peer}, p.keys);
        rawSeconds = static_cast<double>(reference.nsecsElapsed()) / 1e9;
        QFile::remove(raw);
        state.SetIterationTime(oursSeconds);
    }
    const double bytes = static_cast<double>(kFileBytes);
    state.counters["ours_MiB_per_s"] = benchmark::Counter(bytes / oursSeconds / double(kMiB));
    state.counters["encryptQvf_MiB_per_s"] = benchmark::Counter(bytes / rawSeconds / double(kMiB));
    // The times come from the last iteration. With 4 s for encryptQvf and 5 s for the task this is
    // 0.8; 1.0 means no overhead.
    state.counters["throughput_vs_encryptQvf"] = benchmark::Counter(rawSeconds / oursSeconds);
    state.counters["ui_longest_busy_ms"] = benchmark::Counter(static_cast<double>(longestBusyMs));
}

BENCHMARK(BM_SealForContact1GiB)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    // Widgets and the event loop need the application object first; it also takes Qt's own options
    // out of argv before the benchmark library parses the rest.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
