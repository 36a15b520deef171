/*
 * Looks for a cloud copy on the set server and restores it through the ordinary backup import. The
 * download runs as a task of the file task sheet and leaves its zip in a job shared with the
 * waiting coroutine, which then imports the zip, deletes its folder and turns the copy on if the
 * import succeeded. Cancelling, finding nothing, failing and restoring each end in a
 * CloudProbeResult, and only a failure carries a text.
 */
#include "app/ui/cloud_restore_flow.h"

#include "app/generated/app_localizations.h"
#include "app/generated/localizations_scope.h"
#include "app/models/file_task.h"
#include "app/services/app_flags.h"
#include "app/services/cloud_sync_service.h"
#include "app/ui/app_icons.h"
#include "app/ui/file_task_sheet.h"

#include "base/future_coroutine.h"
#include "base/futures.h"
#include "base/isolate_task.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace app {

namespace {

// Shared by the sheet's task and probe(). The task's future carries no value, so the downloaded
// zip comes back through `zip`; empty after a finished download means that there was no copy.
struct DownloadJob
{
    std::shared_ptr<FileTaskRow> row = std::make_shared<FileTaskRow>();
    std::optional<QString> zip;
};

// Changes to the row become visible only through controls.changed(), so each one is followed by
// that call.
base::Async<void> download(CloudSyncService* sync, std::shared_ptr<DownloadJob> job,
                           std::shared_ptr<const AppLocalizations> texts, FileTaskControls controls)
{
    job->row->state = FileTaskState::downloading;
    controls.changed();
    // The progress callback is also the place where a cancel takes effect: it throws
    // FileTaskCancelled out of the download, and probe() turns that into the cancelled outcome.
    CloudDownloadProgress progress = [job, texts, controls](qsizetype done, qsizetype total) {
        if (controls.cancelled && controls.cancelled()) {
            throw FileTaskCancelled();
        }
        job->row->detail = texts->progressOfTotal(QString::number(done), QString::number(total));
        // With 3 of 12 done the bar stands at 0.25. A total of 0 gives 0.0 instead of a division
        // by zero.
        job->row->progress = total == 0 ? 0.0 : double(done) / double(total);
        controls.changed();
    };
    QFuture<std::optional<QString>> downloading = downloadCloudCopyAsZip(*sync, std::move(progress));
    job->zip = co_await base::awaitWhileAlive(sync, downloading);
    job->row->state = FileTaskState::done;
    controls.changed();
}

// Takes its arguments by value because it outlives the call that started it. The services hold
// references, which must stay valid until the returned future is finished.
base::Async<CloudProbeResult> probe(QPointer<QWidget> context, CloudRestoreServices services)
{
    if (services.flows.flags.cloudCopy().url().isEmpty()) {
        co_return CloudProbeResult{std::nullopt, CloudProbeOutcome::cancelled};
    }
    const auto texts = l10n(context);
    auto job = std::make_shared<DownloadJob>();
    job->row->name = texts->cloudCopyDownloadStep();
    job->row->iconSvg = icons::cloudDownload().svg();
    CloudSyncService* sync = &services.sync;
    FileTask task = [sync, job, texts](FileTaskControls controls) {
        return download(sync, job, texts, std::move(controls)).future;
    };
    try {
        QFuture<void> sheet = runFileTaskSheet(context, {job->row}, std::move(task), texts->cloudCopyProbeTitle());
        co_await base::awaitFuture(sheet);
    } catch (const FileTaskCancelled&) {
        // A cancel is the user's choice, so it is neither logged nor given an error text, unlike
        // the failures caught below.
        co_return CloudProbeResult{std::nullopt, CloudProbeOutcome::cancelled};
    } catch (...) {
        qDebug().noquote() << kProbeCloudCopyFailed + cloudFailureForLog(std::current_exception());
        co_return CloudProbeResult{cloudErrorForUser(*texts, std::current_exception()), CloudProbeOutcome::failed};
    }
    if (!job->zip) {
        co_return CloudProbeResult{std::nullopt, CloudProbeOutcome::empty};
    }
    bool imported = false;
    if (context) {
        try {
            QFuture<bool> importing =
                importBackup(context, services.flows, {.source = *job->zip, .sourceVouched = true});
            imported = co_await base::awaitFuture(importing);
        } catch (...) {
            // A failed import counts as not imported. The exception ends here so that the
            // downloaded files are still removed below.
            imported = false;
        }
    }
    // The whole folder around the zip goes, so the zip must lie in a folder of its own. This comes
    // after the import, which reads the zip, and happens whether or not it succeeded; the worker
    // keeps the deletion off the UI thread.
    const QString folder = QFileInfo(*job->zip).absolutePath();
    QFuture<void> removing = base::runInWorker([folder]() { QDir(folder).removeRecursively(); });
    co_await base::awaitFuture(removing);
    if (imported) {
        // The switch is written only after a successful import; a declined or failed one leaves it
        // as it was.
        services.flows.flags.cloudCopy().setEnabled(true);
        co_return CloudProbeResult{std::nullopt, CloudProbeOutcome::restored};
    }
    co_return CloudProbeResult{std::nullopt, CloudProbeOutcome::cancelled};
}

} // namespace

QFuture<CloudProbeResult> probeAndRestoreFromCloud(QWidget* context, const CloudRestoreServices& services)
{
    return probe(context, services).future;
}

} // namespace app
