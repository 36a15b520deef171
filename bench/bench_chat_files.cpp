// Sealing a 1 GiB file for a contact through the progress sheet's task of
// encryptFilesFor (without the sheet): sealed in a worker, hashed, stored as an
// outgoing file message in a real chat store and archive. Beside it the physical
// reference of the same run, encryptQvf alone over the same file; and the longest
// stretch the UI thread was busy while the job ran (a 1 ms timer notes every gap).
#include "app/crypto/identity_keys.h"
#include "app/crypto/qvf.h"
#include "app/generated/catalogue_locale.h"
#include "app/generated/localizations_scope.h"
#include "app/services/app_flags.h"
#include "app/services/archive_startup.h"
#include "app/services/archive_store.h"
#include "app/services/chat_store.h"
#include "app/services/profile_scope.h"
#include "app/services/secure_store.h"
#include "app/services/shell_requests.h"
#include "app/services/vault_notes.h"
#include "app/ui/chat/chat_files.h"
#include "base/clock.h"
#include "base/preference_store.h"
#include "base/secure_storage.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace {

constexpr qint64 kMiB = 1 << 20;
constexpr qint64 kFileBytes = 1024 * kMiB;

class FixedKey final : public base::SecureStorageKeySource
{
public:
    QFuture<std::optional<base::SecretBytes>> readKey() override { return QtFuture::makeReadyFuture(_key); }
    QFuture<void> writeKey(const base::SecretBytes& key) override
    {
        _key = key;
        return QtFuture::makeReadyFuture();
    }

private:
    std::optional<base::SecretBytes> _key;
};

template <typename T> void awaitFuture(QFuture<T> future)
{
    while (!future.isFinished()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    future.waitForFinished();
}

struct Profile
{
    QTemporaryDir dir;
    base::SystemClock clock;
    base::QtTimerService timers;
    base::PreferenceStore prefs{dir.filePath(QStringLiteral("prefs.json"))};
    app::ProfileScope scope{prefs};
    app::AppFlags flags{scope, prefs, clock};
    base::SecureStorage storage{dir.filePath(QStringLiteral("secure")), std::make_shared<FixedKey>()};
    app::SecureStore secure{scope, flags, storage, clock, [](bool) {}, [](const QString&) {}};
    std::unique_ptr<app::ArchiveStore> archive;
    std::unique_ptr<app::ArchiveMirror> mirror;
    std::unique_ptr<app::ChatStore> chats;
    app::ChatHighlight highlight;
    app::VaultOpenRequests vaultRequests;
    app::VaultIncoming incoming;
    app::IdentityKeys keys = app::deriveIdentityKeysFromSeed(base::SecretBytes(QByteArray(64, char(0xA1))));
    QString peer = app::deriveIdentityKeysFromSeed(base::SecretBytes(QByteArray(64, char(0xB2)))).address();
    QString source = dir.filePath(QStringLiteral("film.bin"));

    Profile()
    {
        archive = std::make_unique<app::ArchiveStore>(dir.filePath(QStringLiteral("support")), clock, timers, []() {
            return QtFuture::makeReadyFuture(app::ArchiveMetaInputs{});
        });
        mirror = std::make_unique<app::ArchiveMirror>(*archive);
        chats = std::make_unique<app::ChatStore>(scope, storage, flags, *mirror, clock, [](const QString&) {});
        archive->open(app::ProfileSlot::main, keys);
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly)) {
            qFatal("cannot write the source");
        }
        QByteArray block(kMiB, Qt::Uninitialized);
        for (qsizetype i = 0; i < block.size(); ++i) {
            block[i] = static_cast<char>((i * 131) & 0xFF);
        }
        for (qint64 at = 0; at < kFileBytes; at += kMiB) {
            file.write(block);
        }
    }

    [[nodiscard]] app::ChatFileServices services()
    {
        app::IntakeServices intake;
        intake.secureStore = &secure;
        intake.flags = &flags;
        intake.chats = chats.get();
        intake.archive = archive.get();
        intake.clock = &clock;
        return app::ChatFileServices{
            app::ChatImportServices{intake, highlight, vaultRequests,
                                    [](QWidget*, const QString&) { return QtFuture::makeReadyFuture(); }},
            incoming, app::ChatSearchServices{*chats, secure, flags, nullptr}, clock};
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
        app::FileTaskControls controls{[]() { return false; }, []() {}, [](bool) {}};
        const app::FileTask task =
            app::encryptFilesTask(&screen, services, {app::SourceEntry{std::nullopt, p.source}}, rows, p.keys, p.peer);

        QElapsedTimer tick;
        QTimer probe;
        probe.setInterval(1);
        QObject::connect(&probe, &QTimer::timeout, [&]() {
            longestBusyMs = std::max(longestBusyMs, tick.restart() - 1);
        });
        QElapsedTimer ours;
        ours.start();
        tick.start();
        probe.start();
        awaitFuture(task(controls));
        probe.stop();
        oursSeconds = static_cast<double>(ours.nsecsElapsed()) / 1e9;
        if (row->state != app::FileTaskState::done) {
            state.SkipWithError("the file was not sealed");
            break;
        }

        const QString raw = p.dir.filePath(QStringLiteral("raw.qvf"));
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
    state.counters["throughput_vs_encryptQvf"] = benchmark::Counter(rawSeconds / oursSeconds);
    state.counters["ui_longest_busy_ms"] = benchmark::Counter(static_cast<double>(longestBusyMs));
}

BENCHMARK(BM_SealForContact1GiB)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
