#pragma once

#include <QFuture>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

// The choice of the cloud copy's server, the one-time offer to keep a copy, and the
// prompts that lead a profile from the dual copy to the sealed one alone.
namespace app {

class AppFlags;
class AppLocalizations;
class CloudSyncService;

enum class CloudOfferChoice
{
    enable,
    ownServer,
    notNow,
};

// What the cloud copy's screens stand on.
struct CloudCopyUiServices
{
    CloudSyncService& sync;
    AppFlags& flags;
    // The build's storage server, the hint of the server sheet.
    QString builtInEndpoint;
};

// The server sheet, prefilled with `currentUrl`: an address without "http://" or
// "https://" gets "https://", and it is saved only once it answered the probe.
// True when a new server was probed and saved.
QFuture<bool> pickCloudServer(QWidget* context, const CloudCopyUiServices& services, const QString& currentUrl);
// Nothing when the server is usable, else the user text of why not.
QFuture<std::optional<QString>> probeCloudServer(std::shared_ptr<const AppLocalizations> texts,
                                                 CloudSyncService& sync, const QString& baseUrl);

// While the copy is undecided ("cloud_copy_enabled" never written) and a server is set.
[[nodiscard]] bool cloudCopyOfferCanShow(const AppFlags& flags);
// The offer once it was armed, if it can still be shown; else the arming is dropped.
QFuture<void> showCloudCopyOfferIfArmed(QWidget* context, const CloudCopyUiServices& services);
// The offer sheet and what its choice does.
QFuture<void> showCloudCopyOffer(QWidget* context, const CloudCopyUiServices& services);

// The legacy copy's offer once it is due, else its one-time notice.
QFuture<void> maybeShowCloudLegacyCopy(QWidget* context, const CloudCopyUiServices& services);
// Asks, then retires the legacy copy and tells how it went.
QFuture<void> confirmCloudLegacyDelete(QWidget* context, const CloudCopyUiServices& services, bool offer = false);

} // namespace app
