#include "app/ui/cloud_shell_binding.h"

#include "app/services/cloud_sync_service.h"
#include "app/ui/cloud_refresh.h"
#include "app/ui/shell_hooks.h"

#include "base/futures.h"

namespace app {

void bindCloudHooks(ShellHooks& hooks, const CloudCopyUiServices& services, SecureStore& secureStore,
                    std::function<QWidget*()> window)
{
    CloudSyncService* sync = &services.sync;
    hooks.cloudSyncStart = [sync]() { sync->start(); };
    hooks.cloudSyncBackgrounded = [sync]() { sync->onAppBackgrounded(); };
    hooks.refreshFromCloud = [services, store = &secureStore, window = std::move(window)]() {
        QWidget* context = window();
        return context ? refreshFromCloud(context, services, *store) : base::readyFuture();
    };
    hooks.offers.cloudLegacy = [services](QWidget* context) { return maybeShowCloudLegacyCopy(context, services); };
}

} // namespace app
