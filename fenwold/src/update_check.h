#pragma once

#include "fenwold/src/manifest_fetch.h"
#include "fenwold/src/store_update.h"
#include "fenwold/src/update_manifest.h"

#include "base/clock.h"
#include "base/preference_store.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace fenwold {

// The product web site, home of the manifest and the download page.
inline constexpr QStringView kProductSiteHost = u"quillvane.app";
// "https://<site>/version.json" and "https://<site>/download".
[[nodiscard]] QUrl productManifestUrl();
[[nodiscard]] QUrl productDownloadPageUrl();

struct StoreIds
{
    QString appleAppId;
    QString microsoftProductId;
};

// What the application's log callback puts before each line of the checker, and
// what the checker writes before them to the debug log while it has no callback.
inline constexpr QStringView kUpdateCheckLogTag = u"[UpdateCheck] ";

// Receives every log line of the checker: the text, and the failure's text when
// the line reports one.
using UpdateLog = std::function<void(const QString& text, const std::optional<QString>& error)>;

// Given once by the application's entry.
struct UpdateCheckConfig
{
    QUrl manifestUrl;
    // Minimum age of the last successful check before a check that is not forced.
    std::chrono::milliseconds recheckInterval{std::chrono::hours(1)};
    QUrl downloadPageUrl;
    // This program's build when the platform reports none.
    std::int64_t build = 0;
    WindowsSideloadIdentity windowsSideload;
    QString installerPrefix;
    StoreIds storeIds;
    UpdateLog log;
};

enum class UpdateCheckResult
{
    found,
    upToDate,
    failed,
};

// Tells whether a newer build exists: checks at start and when the application
// is used again, retries failed checks, and remembers the found update across
// restarts in the machine's preferences (not a profile's: a profile switch or a
// wipe leaves it alone). One per application context; every operation runs on
// the thread that created it.
class UpdateCheck final : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kMinAttemptSpacing{45'000};
    static constexpr std::chrono::milliseconds kRetryDelay{45'000};
    static constexpr int kMaxTimerRetries = 3;
    static constexpr std::chrono::milliseconds kStoreRecheckInterval{std::chrono::hours(24)};

    // Without a source the manifest is read over HTTPS; without a platform the
    // install counts as direct.
    UpdateCheck(base::PreferenceStore& preferences, const base::Clock& clock, base::TimerService& timers,
                std::unique_ptr<ManifestSource> source = nullptr, std::unique_ptr<UpdatePlatform> platform = nullptr,
                QObject* parent = nullptr);
    ~UpdateCheck() override;

    void configure(UpdateCheckConfig config);
    [[nodiscard]] const std::optional<UpdateCheckConfig>& config() const noexcept { return _config; }

    // Runs once: restores the found update, then makes a forced check.
    QFuture<void> start();
    // A check unless one ran within 45 s or (unless forced) the last success is
    // still fresh; a failure retries after 45 s, at most three times in a row.
    QFuture<void> onUsed(bool force = false);
    // The application returned to the foreground; acts once start has run.
    void applicationResumed();
    // An explicit check: failed when off or while a check runs.
    QFuture<UpdateCheckResult> checkNow();
    QFuture<void> setIncludeBeta(bool value);
    [[nodiscard]] bool shouldOffer(const UpdateInfo& info) const noexcept { return _dismissedBuild < info.build; }
    // The user saw the offer of this build.
    QFuture<void> dismissOffer(const UpdateInfo& info);
    [[nodiscard]] static QUrl downloadPage(const UpdateInfo& info, const QString& languageCode);
    [[nodiscard]] static QUrl buildDownloadPage(const QUrl& page, const QString& languageCode);
    // On a store install, lets the store install the update; nothing otherwise.
    QFuture<void> openStoreUpdate(const UpdateInfo& info);
    // The manifest's entry read again just before a download: the fresh entry of
    // the same build, or nothing (another build, a store install, a failure).
    QFuture<std::optional<UpdateInfo>> refreshArtifact(const UpdateInfo& info);

    [[nodiscard]] std::int64_t currentBuild() const noexcept;
    [[nodiscard]] std::optional<AppStoreKind> store() const noexcept;

    [[nodiscard]] const std::optional<UpdateInfo>& available() const noexcept { return _available; }
    [[nodiscard]] bool active() const noexcept { return _active; }
    [[nodiscard]] bool includeBeta() const noexcept { return _includeBeta; }
    [[nodiscard]] std::int64_t dismissedBuild() const noexcept { return _dismissedBuild; }
    [[nodiscard]] bool checking() const noexcept { return _checking; }

    // Started by start with the restored update (or nothing), not awaited: the
    // installer sweeps the downloads of earlier updates.
    void setSweepStaleDownloads(std::function<void(const std::optional<UpdateInfo>& restored)> sweep);

    // Whether a non-forced check is due (both times in microseconds, the last
    // success in milliseconds). A time later than now counts as long past, so
    // that a clock set back never stops the checks.
    [[nodiscard]] static bool checkDue(std::optional<std::int64_t> lastAttemptMicros, std::int64_t lastSuccessMs,
                                       std::int64_t nowMicros, std::chrono::milliseconds interval);

signals:
    void availableChanged();
    void activeChanged(bool active);
    void includeBetaChanged(bool includeBeta);
    void dismissedBuildChanged(qint64 build);

private:
    QFuture<void> startDirect();
    QFuture<void> startStore();
    void finishStart();
    QFuture<bool> attempt();
    QFuture<bool> checkOnce();
    QFuture<std::optional<UpdateInfo>> fetchUpdate();
    QFuture<std::optional<UpdateInfo>> fetchManifest();
    void scheduleRetry(bool force);
    void restoreFound();
    void persistFound(const std::optional<UpdateInfo>& info);
    void clearFound();
    void setAvailable(std::optional<UpdateInfo> info);
    void setActive(bool value);
    void setIncludeBetaValue(bool value);
    void setDismissedBuild(std::int64_t value);
    [[nodiscard]] std::chrono::milliseconds recheckAfterSuccess() const;
    [[nodiscard]] QString restoredText() const;
    void log(const QString& text, const std::optional<QString>& error = std::nullopt) const;
    // A failure of a check that nobody awaits is logged, never dropped.
    void logUnawaited(QFuture<void> future);

    base::PreferenceStore& _preferences;
    const base::Clock& _clock;
    base::TimerService& _timers;
    std::unique_ptr<ManifestSource> _source;
    std::unique_ptr<UpdatePlatform> _platform;
    std::function<void(const std::optional<UpdateInfo>&)> _sweep;

    std::optional<UpdateInfo> _available;
    bool _active = false;
    bool _includeBeta = false;
    std::int64_t _dismissedBuild = 0;

    std::optional<UpdateCheckConfig> _config;
    bool _started = false;
    bool _observingUse = false;
    std::shared_ptr<StoreUpdateProvider> _storeProvider;
    std::optional<std::int64_t> _currentBuild;
    bool _checking = false;
    std::optional<std::int64_t> _lastAttemptMicros;
    std::unique_ptr<base::Timer> _retryTimer;
    int _timerRetriesLeft = kMaxTimerRetries;
};

} // namespace fenwold
