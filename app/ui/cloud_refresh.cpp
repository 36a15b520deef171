/*
 * Runs a sync that the user asked for and shows its outcome. refreshFromCloud() starts a coroutine
 * that picks one of three paths from the flags: the offer, a notice that the copy is off, or a run
 * of the sync service. A run ends in the error sheet, in the merge result sheet or without a
 * sheet.
 */
#include "app/ui/cloud_refresh.h"

#include "app/generated/app_localizations.h"
#include "app/generated/localizations_scope.h"
#include "app/services/app_flags.h"
#include "app/services/cloud_sync_service.h"
#include "app/ui/merge_result_sheet.h"
#include "app/ui/shared_sheets.h"

#include "base/future_coroutine.h"
#include "base/futures.h"

#include <QPointer>

namespace app {

namespace {

// The secure store comes as a pointer, and it must outlive the run, since the result sheet uses it
// only after the last wait.
base::Async<void> refresh(QPointer<QWidget> context, CloudCopyUiServices services, SecureStore* secureStore)
{
    // This offer does not depend on the arming. No run follows here, because the offer starts the
    // sync itself when the user accepts.
    if (cloudCopyOfferCanShow(services.flags)) {
        if (context) {
            co_await base::awaitFuture(showCloudCopyOffer(context, services));
        }
        co_return;
    }
    // A build without a server, and none chosen, has its copy off.
    if (!services.flags.cloudCopy().enabled() || services.flags.cloudCopy().url().isEmpty()) {
        if (context) {
            co_await base::awaitFuture(showNoticeSheet(context, l10n(context)->cloudCopyOff()));
        }
        co_return;
    }
    QPointer<CloudSyncService> sync(&services.sync);
    const CloudSyncResult result = co_await base::awaitFuture(services.sync.sync());
    // Either can be gone after a long run; then the result is dropped without a sheet.
    if (!context || !sync) {
        co_return;
    }
    if (result.error) {
        co_await base::awaitFuture(showErrorSheet(context, cloudErrorForUser(*l10n(context), result.error)));
    } else if (result.pulled && result.pulled->changed) {
        co_await base::awaitFuture(showCloudMergeResultSheet(context, *secureStore, result.pulled));
    }
}

} // namespace

QFuture<void> refreshFromCloud(QWidget* context, const CloudCopyUiServices& services, SecureStore& secureStore)
{
    return refresh(context, services, &secureStore).future;
}

// A missing result is shown like a merge that changed nothing, by way of a default
// BackupMergeResult.
QFuture<void> showCloudMergeResultSheet(QWidget* context, SecureStore& secureStore,
                                        const std::optional<BackupMergeResult>& result)
{
    const auto texts = l10n(context);
    return showMergeResultSheet(context, secureStore, result.value_or(BackupMergeResult{}), texts->cloudChangesApplied(),
                                texts->cloudNoChanges());
}

} // namespace app
