// The archive's two costs that grow with the data: appending one message to a
// conversation whose ledger holds 10^2, 10^4 or 10^6 lines (plainly, and with the
// dedupe that reads the whole ledger first), and reading back a zip of an archive
// of 10^3, 10^4 and 10^5 messages. Each read is set against the physical
// reference measured in the same run: opening the same number of envelopes in a
// plain loop, which is the work the reader cannot avoid.
#include "app/crypto/envelope.h"
#include "app/services/archive_ledger.h"
#include "app/services/archive_store.h"
#include "app/services/zip_directory.h"
#include "base/clock.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <map>

namespace {

const app::IdentityKeys& alice()
{
    static const app::IdentityKeys keys = app::deriveIdentityKeysFromSeed(base::SecretBytes(QByteArray(64, char(0xA1))));
    return keys;
}

const app::IdentityKeys& bob()
{
    static const app::IdentityKeys keys = app::deriveIdentityKeysFromSeed(base::SecretBytes(QByteArray(64, char(0xB2))));
    return keys;
}

const QString& armored()
{
    static const QString text = app::encryptEnvelope(QStringLiteral("a message of ordinary length, say forty"),
                                                     alice().address(), bob());
    return text;
}

template<typename T>
T await(QFuture<T> future)
{
    while (!future.isFinished()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    if constexpr (std::is_void_v<T>) {
        future.waitForFinished();
    } else {
        return future.result();
    }
}

// A ledger of `lines` lines of one envelope each (the reader opens every line
// anyway, so one envelope serves for all of them).
void writeLedger(const QString& path, qint64 lines)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    base::Json line = base::Json::object();
    line["at"] = 0;
    line["out"] = false;
    line["sha"] = "";
    line["armored"] = armored().toStdString();
    QByteArray batch;
    for (qint64 i = 0; i < lines; ++i) {
        line["at"] = 1'700'000'000'000 + i;
        line["sha"] = std::to_string(i);
        batch.append(base::dumpJson(line));
        batch.append('\n');
        if (batch.size() > (1 << 22)) {
            file.write(batch);
            batch.clear();
        }
    }
    file.write(batch);
}

app::ChatMessage newMessage(qint64 i)
{
    app::ChatMessage::Init init;
    init.id = QString::number(i);
    init.at = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000 + i);
    init.armored = armored();
    init.armorSha = QStringLiteral("new-") + QString::number(i);
    return app::ChatMessage(init);
}

struct Archive
{
    QTemporaryDir dir;
    std::unique_ptr<app::ArchiveStore> store;
    explicit Archive()
    {
        store = std::make_unique<app::ArchiveStore>(
            dir.path(), base::SystemClock::instance(), base::QtTimerService::instance(),
            []() { return QtFuture::makeReadyFuture(app::ArchiveMetaInputs{}); });
        store->open(app::ProfileSlot::main, alice());
    }
};

void BM_AppendToLedger(benchmark::State& state)
{
    const qint64 lines = state.range(0);
    const bool dedupe = state.range(1) != 0;
    Archive archive;
    const QString peer = bob().address();
    writeLedger(QDir(archive.store->peerDir(peer)).filePath(app::kLedgerFileName), lines);
    qint64 i = 0;
    for (auto _ : state) {
        await(archive.store->appendMessages(peer, {newMessage(i++)}, dedupe));
    }
    state.counters["ledger_lines"] = static_cast<double>(lines);
    state.SetLabel(dedupe ? "with dedupe (reads the ledger)" : "plain append");
}

// Per size: the archive's zip, written once.
const QString& zipOf(qint64 messages)
{
    static std::map<qint64, std::pair<std::unique_ptr<Archive>, QString>> zips;
    auto& entry = zips[messages];
    if (!entry.first) {
        entry.first = std::make_unique<Archive>();
        const QString root = entry.first->store->root();
        writeLedger(QDir(entry.first->store->peerDir(bob().address())).filePath(app::kLedgerFileName), messages);
        entry.second = entry.first->dir.filePath(QStringLiteral("archive.zip"));
        app::zipDirectorySync(root, entry.second);
    }
    return entry.second;
}

void BM_ReadZip(benchmark::State& state)
{
    const qint64 messages = state.range(0);
    const QString& zip = zipOf(messages);
    for (auto _ : state) {
        Archive target;
        const app::ArchiveZipData data = await(target.store->readZip(zip));
        benchmark::DoNotOptimize(data.chats.size());
        if (data.chats.value(bob().address()).size() != messages) {
            state.SkipWithError("not every message was rebuilt");
        }
    }
    state.SetItemsProcessed(state.iterations() * messages);
}

// The physical reference: opening the same envelopes one after another.
void BM_OpenEnvelopesReference(benchmark::State& state)
{
    const qint64 messages = state.range(0);
    for (auto _ : state) {
        for (qint64 i = 0; i < messages; ++i) {
            benchmark::DoNotOptimize(app::decryptEnvelope(armored(), alice()).text.size());
        }
    }
    state.SetItemsProcessed(state.iterations() * messages);
}

} // namespace

BENCHMARK(BM_AppendToLedger)->Args({100, 0})->Args({10'000, 0})->Args({1'000'000, 0})->Iterations(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AppendToLedger)->Args({100, 1})->Args({10'000, 1})->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendToLedger)->Args({1'000'000, 1})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadZip)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenEnvelopesReference)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
