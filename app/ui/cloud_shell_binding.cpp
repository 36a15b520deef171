/*
 * Connects the shell to the cloud copy by filling its hooks with lambdas, so the shell can start
 * runs and show prompts through them. The lambdas keep pointers and references to the sync
 * service, the flags and the secure store, all of which must outlive the hooks.
 */
#include "app/ui/cloud_shell_binding.h"

#include "app/services/cloud_sync_service.h"
#include "app/ui/cloud_refresh.h"
#include "app/ui/shell_hooks.h"

#include "base/futures.h"
#include "mosswick/src/app_bar_title_spinner.h"

namespace app {

// The constructor takes the present state, for a run that began before the spinner existed, and
// the signal carries later changes. The spinner is the connection's context, so the connection
// ends with it.
QWidget* cloudPullSpinner(mosswick::PullToTitleController& pull, CloudSyncService& sync)
{
    auto* spinner = new mosswick::AppBarTitlePullSpinner(pull, sync.syncing());
    spinner->setObjectName(QStringLiteral("cloudPullSpinner"));
    QObject::connect(&sync, &CloudSyncService::syncingChanged, spinner,
                     [spinner](bool syncing) { spinner->setBusy(syncing); });
    return spinner;
}

void bindCloudHooks(ShellHooks& hooks, const CloudCopyUiServices& services, SecureStore& secureStore,
                    std::function<QWidget*()> window)
{
    CloudSyncService* sync = &services.sync;
    hooks.cloudSyncStart = [sync]() { sync->start(); };
    hooks.cloudSyncBackgrounded = [sync]() { sync->onAppBackgrounded(); };
    // `window` is asked anew on each refresh, so the sheets go over the window of that moment.
    hooks.refreshFromCloud = [services, store = &secureStore, window = std::move(window)]() {
        QWidget* context = window();
        return context ? refreshFromCloud(context, services, *store) : base::readyFuture();
    };
    hooks.cloudPullSpinner = [sync](mosswick::PullToTitleController& pull) { return cloudPullSpinner(pull, *sync); };
    hooks.offers.cloudCopyCanShow = [flags = &services.flags]() { return cloudCopyOfferCanShow(*flags); };
    // The shell's prompt respects the arming, unlike the offer that a refresh brings up.
    hooks.offers.cloudCopy = [services](QWidget* context) { return showCloudCopyOfferIfArmed(context, services); };
    hooks.offers.cloudLegacy = [services](QWidget* context) { return maybeShowCloudLegacyCopy(context, services); };
}

} // namespace app
