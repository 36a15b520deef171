#pragma once

#include "app/services/backup_merge.h"
#include "app/services/cloud_copy_layouts.h"
#include "app/services/cloud_store.h"

#include "base/clock.h"

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <variant>

// The cloud copy: the current profile's archive folder kept on the storage service,
// and what other devices of the same phrase put there merged into the stores.
namespace app {

class AppFlags;
class AppLocalizations;
class ArchiveStartup;
class ArchiveStore;
class PasskeySeed;

inline constexpr QLatin1String kCloudSyncTag{"[CloudSync] "};
// The gap after a successful run within which leaving the window runs no sync.
inline constexpr std::int64_t kBackgroundSyncGapMs = 30'000;

// What one call of `sync` did: the failure of a failed run; the merge of what it
// pulled; `ran` false when it did nothing (the copy off, or a run under way).
struct CloudSyncResult
{
    std::exception_ptr error;
    std::optional<BackupMergeResult> pulled;
    bool ran = false;
};

// What the service stands on.
struct CloudSyncServices
{
    AppFlags& flags;
    ArchiveStore& archive;
    // Writes the pending archive documents before a push.
    ArchiveStartup& archiveStartup;
    PasskeySeed& seed;
    BackupMergeStores merge;
    const base::Clock& clock;
    base::TimerService& timers;
    // Where the working folders go; empty: the private temporary folder.
    QString tempDir = {};
    // The debug lines.
    std::function<void(const QString& line)> debugLog;
};

// The cloud copy's one instance in the main window's engine. Every operation runs
// on the UI thread; one run at a time.
class CloudSyncService final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool syncing READ syncing NOTIFY syncingChanged)
    Q_PROPERTY(QString progress READ progress NOTIFY progressChanged)

public:
    explicit CloudSyncService(CloudSyncServices services, QObject* parent = nullptr);
    ~CloudSyncService() override;

    [[nodiscard]] bool syncing() const noexcept { return _syncing; }
    // "done / total" of the transfer under way; empty otherwise.
    [[nodiscard]] const QString& progress() const noexcept { return _progress; }

    // The first call listens to data changes; every call starts a run without waiting.
    void start();
    QFuture<CloudSyncResult> sync();
    // A run, unless the last successful one ended less than 30 s ago.
    void onAppBackgrounded();
    // Retires the legacy copy in a run now, or in the run after the one under way.
    QFuture<CloudSyncResult> retireLegacyCopy();
    // Both copies deleted on the server, the legacy one first; then the digest
    // cache and the known etags emptied. The caller resets the rest.
    QFuture<void> deleteAll();
    // Fails unless both storage ids of `baseUrl` can be listed ("ids-limit" is
    // accepted for the sealed one).
    QFuture<void> probe(const QString& baseUrl);

    // The relative paths and digests of the regular files below `folder` (links not
    // followed, ".tmp" and ".part" left out), hashing only files the cache does not
    // know in the same size, time and inode.
    QFuture<LocalFileMap> scanLocal(const QString& folder);
    // Files hashed by scans so far.
    [[nodiscard]] std::int64_t filesHashed() const noexcept { return _filesHashed; }

    [[nodiscard]] const CloudSyncServices& services() const noexcept { return _s; }
    [[nodiscard]] CloudStoreServices storeServices() const { return {_s.seed, _s.clock, _s.timers}; }
    void log(const QString& line) const;

signals:
    void syncingChanged(bool syncing);
    void progressChanged(const QString& progress);

private:
    struct Side;
    friend struct CloudSyncRun;

    void onChanged();
    void setProgress(const QString& text);
    void setSyncing(bool value);

    CloudSyncServices _s;
    bool _syncing = false;
    // Between the test of `syncing` and its setting, a call counts as one during a run.
    bool _entering = false;
    QString _progress;
    std::optional<std::int64_t> _lastSyncEndMs;
    bool _started = false;
    bool _exportNeeded = true;
    bool _rerun = false;
    // The sides of the run in progress, whose layouts let go of the flags when the
    // service goes before the run has ended.
    QList<Side*> _runSides;
    QHash<QString, LocalFile> _digestCache;
    std::int64_t _filesHashed = 0;
};

// A new folder whose name starts with `prefix` in `tempDir` (empty: the private
// temporary folder). Blocks: call it in a worker.
[[nodiscard]] QString createCloudWorkingFolder(const QString& tempDir, QStringView prefix);

// The failure's text and type for a debug line.
[[nodiscard]] QString cloudFailureForLog(const std::exception_ptr& failure);

// The user text of a failure, or of a stored error text.
[[nodiscard]] QString cloudErrorForUser(const AppLocalizations& texts, const std::exception_ptr& failure);
[[nodiscard]] QString cloudErrorForUser(const AppLocalizations& texts, const QString& storedError);

} // namespace app
