#pragma once

#include "base/errors.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace engine {
class Messenger;
class MethodChannel;
struct MethodCall;
class MethodResult;
} // namespace engine

// The program's side of the store's updates: the channel "mosswick/store_update"
// over the system's store interface, which a platform layer provides.
namespace runner::store_update {

inline constexpr char kStoreUpdateChannel[] = "mosswick/store_update";
inline constexpr char kCodeNoPackage[] = "no_package";
inline constexpr char kCodeCheckFailed[] = "check_failed";
inline constexpr char kCodeNoUpdates[] = "no_updates";
inline constexpr char kCodeStartFailed[] = "start_failed";
inline constexpr char kNoUpdatesMessage[] = "Store reports no package updates";
inline constexpr char kQueryStatusPrefix[] = "GetAppAndOptionalStorePackageUpdatesAsync status ";
inline constexpr int kStatusCompleted = 1;
inline constexpr char kLogTag[] = "[store_update] ";
// Debug lines are cut to this many bytes, the line's end included.
inline constexpr int kLogLineBytes = 512;

// A package version: four 16-bit parts, compared as one number, major first.
struct PackageVersion
{
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint16_t build = 0;
    std::uint16_t revision = 0;

    [[nodiscard]] std::uint64_t packed() const noexcept
    {
        return (std::uint64_t{major} << 48) | (std::uint64_t{minor} << 32) | (std::uint64_t{build} << 16) | revision;
    }
};

// The four parts in decimal, joined by ".".
[[nodiscard]] QString formatPackageVersion(const PackageVersion& version);

// A failure of the system's store interface, with its error text ("0x%08X " and
// the system's message).
QV_DECLARE_ERROR(StorePlatformFailure, base::Error)

// The package updates one query found. Reading may fail (StorePlatformFailure).
class StoreUpdateList
{
public:
    virtual ~StoreUpdateList();
    [[nodiscard]] virtual std::size_t count() const = 0;
    [[nodiscard]] virtual PackageVersion versionAt(std::size_t index) const = 0;
};

// How a query ended: the system's status, and the list when it completed and
// could be read, else the error text of the read.
struct StoreQueryOutcome
{
    int status = 0;
    std::shared_ptr<StoreUpdateList> updates;
    QString readError;
};

// The system's store and package interface. Calls come on the platform thread;
// completions may run on any thread.
class StorePlatform
{
public:
    virtual ~StorePlatform();
    // The store context is bound to this window when the platform first makes it.
    virtual void setOwnerWindow(QWidget* owner) = 0;
    // The running package's version; throws StorePlatformFailure without package identity.
    [[nodiscard]] virtual PackageVersion packageVersion() = 0;
    // Starts the query for this application's package updates; `completion` runs
    // once, on any thread. Throws StorePlatformFailure when the query cannot be
    // made or its completion attached.
    virtual void queryUpdates(std::function<void(StoreQueryOutcome outcome)> completion) = 0;
    // Asks the store to download and install the listed updates, replacing the
    // operation kept before; `finished` may run later on any thread with a debug
    // line. Throws StorePlatformFailure when the request fails.
    virtual void requestDownloadAndInstall(const std::shared_ptr<StoreUpdateList>& updates,
                                           std::function<void(const QString& line)> finished) = 0;
};

// Runs a task on the platform thread; false when it could not be handed over.
// May be called from any thread.
using PlatformThreadPoster = std::function<bool(std::function<void()> task)>;
using DebugLine = std::function<void(const QString& line)>;

// Answers "packageVersion", "check" and "start" on one messenger.
class StoreUpdateService final : public QObject
{
    Q_OBJECT

public:
    // Without a poster, a queued call to an object that lives as long as the
    // application; without a debug sink, the debug output.
    StoreUpdateService(engine::Messenger& messenger, QWidget* owner, StorePlatform& platform,
                       PlatformThreadPoster post = {}, DebugLine debug = {});
    ~StoreUpdateService() override;

private:
    void handle(const engine::MethodCall& call, engine::MethodResult result);
    void checkStoreUpdates(engine::MethodResult result, bool start);
    void onCheckCompleted(engine::MethodResult result, bool start, const StoreQueryOutcome& outcome);
    void startStoreInstall(engine::MethodResult result, const std::shared_ptr<StoreUpdateList>& updates);
    void debug(const QString& line) const;

    StorePlatform& _platform;
    std::unique_ptr<engine::MethodChannel> _channel;
    PlatformThreadPoster _post;
    DebugLine _debug;
};

// The process's one service: made by the first call, later calls do nothing.
void registerStoreUpdate(std::unique_ptr<StoreUpdateService>& slot, engine::Messenger& messenger, QWidget* owner,
                         StorePlatform& platform);

} // namespace runner::store_update
