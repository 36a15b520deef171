// Saving and restoring a backup of an archive folder of 1 GiB in 20 sealed files,
// and of one of 50,000 small files: the export (the zip of the folder, then the
// container around it) and the import's heavy part (opening the container, then
// writing every entry of the zip back), each against the physical reference
// measured in the same run: copying the same files once, which is the disk work
// neither can avoid. And the peak resident memory of a whole export and import,
// each in a fresh child process, against that of the child doing nothing: the
// goal is a chunk's worth, not the archive's.
#include "app/crypto/qvc.h"
#include "app/services/backup_store.h"
#include "app/services/zip_extract.h"
#include "base/crypto.h"

#include "bench/peak_memory.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace {

using Clock = std::chrono::steady_clock;

constexpr qint64 kMiB = 1 << 20;
constexpr char kPeakChildFlag[] = "--backup-peak";

// 0: nothing; 1: 1 GiB in 20 files; 2: 50,000 files of 2 KiB.
enum Layout : qint64
{
    empty = 0,
    large = 1,
    many = 2,
};

double secondsOf(const std::function<void()>& f)
{
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void writeRandom(const QString& path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        std::abort();
    }
    // Sealed files do not compress: random bytes stand for them.
    const QByteArray chunk = base::crypto::randomBytes(static_cast<qsizetype>(std::min<qint64>(size, 8 * kMiB)));
    for (qint64 done = 0; done < size; done += chunk.size()) {
        file.write(chunk.constData(), std::min<qint64>(chunk.size(), size - done));
    }
}

// An archive folder in the profile's layout.
struct Archive
{
    QTemporaryDir dir;
    QString root = dir.filePath(QStringLiteral("archive"));
    qint64 bytes = 0;

    explicit Archive(qint64 layout)
    {
        QDir().mkpath(root);
        writeRandom(QDir(root).filePath(QStringLiteral("meta.qv1e")), 4096);
        if (layout == large) {
            for (int i = 0; i < 20; ++i) {
                writeRandom(QDir(root).filePath(QStringLiteral(".storage/files/record-%1.qvf").arg(i)), 1024 * kMiB / 20);
            }
        } else if (layout == many) {
            for (int i = 0; i < 50'000; ++i) {
                writeRandom(QDir(root).filePath(QStringLiteral("peer-%1/file-%2.qvf").arg(i % 100).arg(i)), 2048);
            }
        }
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            bytes += QFileInfo(it.next()).size();
        }
    }
};

base::SecretBytes backupKey()
{
    return base::SecretBytes(QByteArray(32, char(0x5B)));
}

void exportBackup(const Archive& archive, const QString& work, const QString& target)
{
    app::detail::buildBackup({.archiveRoot = archive.root,
                              .zipPath = QDir(work).filePath(QStringLiteral("archive.zip")),
                              .targetPath = target,
                              .backupKey = backupKey(),
                              .name = QStringLiteral("2026-01-01.qvb"),
                              .createdAtMs = 1'700'000'000'000});
    QFile::remove(QDir(work).filePath(QStringLiteral("archive.zip")));
}

// The container opened, then every entry written under `into`.
void importBackup(const QString& target, const QString& work, const QString& into)
{
    const QString zip = QDir(work).filePath(QStringLiteral("backup.zip"));
    (void)app::decryptQvc(backupKey().view(), target, zip);
    QList<app::ZipExtraction> pairs;
    QSet<QString> folders;
    {
        const app::ZipReader reader(zip);
        for (const app::ZipReader::Entry& entry : reader.entries()) {
            pairs.push_back({entry.name, QDir(into).filePath(entry.name)});
            folders.insert(QFileInfo(pairs.back().target).absolutePath());
        }
    }
    // The extraction writes into folders that stand, as the archive's reader makes
    // each peer's and the vault's folder before it hands over the entries.
    for (const QString& folder : folders) {
        QDir().mkpath(folder);
    }
    QFuture<void> extracted = app::extractZipEntries(zip, pairs);
    while (!extracted.isFinished()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    extracted.waitForFinished(); // a failure ends the run
    QFile::remove(zip);
}

void copyFiles(const Archive& archive, const QString& into)
{
    QDirIterator it(archive.root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString from = it.next();
        const QString to = QDir(into).filePath(QDir(archive.root).relativeFilePath(from));
        QDir().mkpath(QFileInfo(to).absolutePath());
        QFile::copy(from, to);
    }
}

Archive& archiveOf(qint64 layout)
{
    static std::map<qint64, std::unique_ptr<Archive>> made;
    auto& archive = made[layout];
    if (!archive) {
        archive = std::make_unique<Archive>(layout);
    }
    return *archive;
}

void report(benchmark::State& state, double bytes, double oursSeconds, double copySeconds)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["ours_MiB_per_s"] = benchmark::Counter(bytes / oursSeconds / double(kMiB));
    state.counters["copy_MiB_per_s"] = benchmark::Counter(bytes / copySeconds / double(kMiB));
    state.counters["throughput_vs_copy"] = benchmark::Counter(copySeconds / oursSeconds);
}

void BM_BackupExport(benchmark::State& state)
{
    const Archive& archive = archiveOf(state.range(0));
    double ours = 0;
    double copy = 0;
    for (auto _ : state) {
        QTemporaryDir work;
        const double t = secondsOf([&] { exportBackup(archive, work.path(), work.filePath(QStringLiteral("b.qvb"))); });
        copy += secondsOf([&] { copyFiles(archive, work.filePath(QStringLiteral("copy"))); });
        ours += t;
        state.SetIterationTime(t);
    }
    report(state, double(state.iterations()) * double(archive.bytes), ours, copy);
}

void BM_BackupImport(benchmark::State& state)
{
    const Archive& archive = archiveOf(state.range(0));
    QTemporaryDir saved;
    const QString target = saved.filePath(QStringLiteral("b.qvb"));
    exportBackup(archive, saved.path(), target);
    double ours = 0;
    double copy = 0;
    for (auto _ : state) {
        QTemporaryDir work;
        const double t = secondsOf([&] { importBackup(target, work.path(), work.filePath(QStringLiteral("restored"))); });
        copy += secondsOf([&] { copyFiles(archive, work.filePath(QStringLiteral("copy"))); });
        ours += t;
        state.SetIterationTime(t);
    }
    report(state, double(state.iterations()) * double(archive.bytes), ours, copy);
}

// The child: exports and imports an archive of the layout and prints its peak
// resident set (VmHWM, in KiB). The empty layout gives the process's own footprint.
int backupPeakChild(qint64 layout)
{
    const Archive archive(layout);
    QTemporaryDir work;
    const QString target = work.filePath(QStringLiteral("b.qvb"));
    exportBackup(archive, work.path(), target);
    importBackup(target, work.path(), work.filePath(QStringLiteral("restored")));
    return qvbench::printPeakResidentKiB();
}

void BM_BackupPeakMemory(benchmark::State& state)
{
    double base = 0;
    double peak = 0;
    for (auto _ : state) {
        base = qvbench::childPeakMiB(kPeakChildFlag, empty);
        peak = qvbench::childPeakMiB(kPeakChildFlag, state.range(0));
    }
    if (base < 0 || peak < 0) {
        state.SkipWithError("a child process failed");
        return;
    }
    state.counters["peak_empty_MiB"] = benchmark::Counter(base);
    state.counters["peak_MiB"] = benchmark::Counter(peak);
    state.counters["growth_MiB"] = benchmark::Counter(peak - base);
}

BENCHMARK(BM_BackupExport)->Arg(large)->Arg(many)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_BackupImport)->Arg(large)->Arg(many)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_BackupPeakMemory)->Arg(large)->Arg(many)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::string_view(argv[1]) == kPeakChildFlag) {
        return backupPeakChild(std::stoll(argv[2]));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
