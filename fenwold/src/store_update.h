#pragma once

#include "fenwold/src/update_manifest.h"

#include "base/errors.h"

#include <QFuture>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace engine {
class Messenger;
class MethodChannel;
} // namespace engine

namespace fenwold {

// The package identity of the maker-signed package that is installed outside the
// store: a program run from it counts as a direct install.
struct WindowsSideloadIdentity
{
    QString name;
    QString publisherId;
};

// The channel the program's native store service answers.
inline constexpr QStringView kStoreUpdateChannel = u"mosswick/store_update";
inline constexpr QStringView kStorePagePrefix = u"ms-windows-store://pdp/?productid=";

// A platform error answered on the store channel: its code ("no_package",
// "check_failed", "no_updates", "start_failed") and message.
class StorePlatformError : public base::Error
{
public:
    StorePlatformError(QString code, QString message);
    [[nodiscard]] const QString& code() const noexcept { return _code; }
    void raise() const override { throw *this; }
    [[nodiscard]] StorePlatformError* clone() const override { return new StorePlatformError(*this); }

private:
    QString _code;
};

// The store channel answered something other than a platform error or a value:
// nobody listens, or the method is not implemented.
QV_DECLARE_ERROR(StoreChannelError, base::Error)

// A four-part package version as one comparable number: the leading digits of
// each of the first four parts (none or too large: 0), clamped to 0..9999.
[[nodiscard]] std::int64_t encodeVersionNumber(QStringView text);

// True unless the executable lies in a store package folder ("\WindowsApps\<folder>\",
// any case) other than one of the maker-signed sideload package.
[[nodiscard]] bool isWindowsDirectInstall(QStringView executablePath, const WindowsSideloadIdentity& sideload);

// A store that delivers the program's updates itself; the checker asks it
// instead of reading the manifest.
class StoreUpdateProvider
{
public:
    virtual ~StoreUpdateProvider();
    // The store's build number of the installed package.
    [[nodiscard]] virtual QFuture<std::int64_t> currentBuild() = 0;
    // The store's newer package, or nothing when the installed one is the newest.
    [[nodiscard]] virtual QFuture<std::optional<UpdateInfo>> check(std::int64_t currentBuild) = 0;
    // Lets the store download and install the update.
    [[nodiscard]] virtual QFuture<void> startUpdate() = 0;
    [[nodiscard]] virtual QUrl storePageUrl() const = 0;
};

// Hands a link to the desktop; true when it accepted.
using UrlLauncher = std::function<bool(const QUrl& url)>;

// The store's updates over the program's store channel on the application's
// messenger. Every call runs on the messenger's thread.
class StoreUpdateWindows final : public StoreUpdateProvider
{
public:
    StoreUpdateWindows(QString productId, engine::Messenger& messenger, UrlLauncher openUrl);
    ~StoreUpdateWindows() override;

    [[nodiscard]] QFuture<std::int64_t> currentBuild() override;
    [[nodiscard]] QFuture<std::optional<UpdateInfo>> check(std::int64_t currentBuild) override;
    // A platform error of "start" opens the store page instead; when that is
    // refused too, the platform error passes on.
    [[nodiscard]] QFuture<void> startUpdate() override;
    [[nodiscard]] QUrl storePageUrl() const override;
    [[nodiscard]] const QString& productId() const noexcept { return _productId; }

private:
    QString _productId;
    std::unique_ptr<engine::MethodChannel> _channel;
    UrlLauncher _openUrl;
};

// What the platform tells about the running program: how it was installed, the
// build its package information reports, and the store that updates it.
class UpdatePlatform
{
public:
    virtual ~UpdatePlatform();
    // True when the program came from the maker's site rather than a store.
    [[nodiscard]] virtual QFuture<bool> isDirectDistribution() = 0;
    // The build number the package information reports, as text; nothing when
    // the platform keeps none. Fails when the query fails.
    [[nodiscard]] virtual QFuture<std::optional<QString>> packageBuildNumber() = 0;
    // The store's provider on a store install; nothing when none is reachable.
    [[nodiscard]] virtual QFuture<std::shared_ptr<StoreUpdateProvider>> detectStoreUpdateProvider() = 0;
};

// Linux has no store install and no package build number: every install is
// direct and the configured build counts.
class NullUpdatePlatform final : public UpdatePlatform
{
public:
    [[nodiscard]] QFuture<bool> isDirectDistribution() override;
    [[nodiscard]] QFuture<std::optional<QString>> packageBuildNumber() override;
    [[nodiscard]] QFuture<std::shared_ptr<StoreUpdateProvider>> detectStoreUpdateProvider() override;
};

// The program as it runs: direct or store by the folder of its executable, and
// on a store install the store provider over the application's messenger. The
// package information keeps no build number here (the configured build counts).
class DesktopUpdatePlatform final : public UpdatePlatform
{
public:
    struct Parts
    {
        // The canonical path of the running executable.
        QString executablePath;
        WindowsSideloadIdentity sideload;
        QString microsoftProductId;
        engine::Messenger& messenger;
        UrlLauncher openUrl;
    };

    explicit DesktopUpdatePlatform(Parts parts);

    [[nodiscard]] QFuture<bool> isDirectDistribution() override;
    [[nodiscard]] QFuture<std::optional<QString>> packageBuildNumber() override;
    [[nodiscard]] QFuture<std::shared_ptr<StoreUpdateProvider>> detectStoreUpdateProvider() override;

private:
    Parts _parts;
};

} // namespace fenwold
