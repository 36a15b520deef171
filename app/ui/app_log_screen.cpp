/*
 * Adapts the tallowby log screen to this application. The text table is filled from the catalogue
 * and the labels become tags, and both are handed to the kit's screen together with a delegate.
 * Through that delegate come the file name prefix, the share action and the save dialog. Sharing
 * runs in three stages: the target is asked for, the copy is made by an isolate task, and the
 * messages the copy gave are logged once it has ended.
 */
#include "app/ui/app_log_screen.h"

#include "app/ui/file_dialogs.h"
#include "app/ui/screen_texts.h"
#include "app/utils/app_log.h"

#include "base/guarded_continuation.h"
#include "base/isolate_task.h"
#include "mosswick/src/files/file_helpers.h"

#include <QFileInfo>
#include <QVBoxLayout>

namespace app {

using namespace Qt::Literals::StringLiterals;

tallowby::AppLogTexts appLogTexts(const AppLocalizations& l10n)
{
    tallowby::AppLogTexts t;
    t.title = l10n.appLog();
    t.searchHint = l10n.appLogSearchHint();
    t.allLabels = l10n.appLogAll();
    // Both filters use the same word for "no restriction", so a change to appLogAll shows in the
    // label list and the level list alike.
    t.allLevels = l10n.appLogAll();
    t.levelDebug = l10n.appLogLevelDebug();
    t.levelInfo = l10n.appLogLevelInfo();
    t.levelWarnings = l10n.appLogLevelWarnings();
    t.levelErrors = l10n.appLogLevelErrors();
    t.shareToApp = l10n.appLogShareToApp();
    t.saveToFile = l10n.appLogSaveToFile();
    t.copy = l10n.copy();
    t.share = l10n.share();
    t.clear = l10n.appLogClear();
    t.cleared = l10n.appLogCleared();
    t.copied = l10n.appLogCopied();
    t.nothingToShare = l10n.appLogNothingToShare();
    t.empty = l10n.appLogEmpty();
    t.newestFirst = l10n.appLogNewestFirst();
    t.oldestFirst = l10n.appLogOldestFirst();
    t.levelsTitle = l10n.appLogLevelsTitle();
    t.labelsTitle = l10n.appLogLabelsTitle();
    t.entriesTitle = l10n.appLogEntriesTitle();
    t.loggingOff = l10n.appLogLoggingOff();
    // The saved-file wording is taken from the same helper the backup export uses, so both sheets
    // read the same.
    const mosswick::FileSavedSheetTexts saved = fileSavedSheetTexts(l10n);
    t.fileSavedTitle = saved.title;
    t.fileSavedOpen = saved.openAction;
    t.fileSavedShowInFolder = saved.showInFolder;
    t.fileSavedClose = saved.close;
    t.fileSavedOpenFailed = saved.openFailed;
    return t;
}

QStringList appLogLabelTags()
{
    QStringList tags;
    // The tags follow the order of kLogLabels, so reordering that table reorders them here too.
    for (LogLabel label : kLogLabels) {
        tags.push_back(logLabelTag(label));
    }
    return tags;
}

QFuture<void> shareLogFile(QWidget* context, const QString& file)
{
    const QList<FileTypeGroup> types{{kLogShareTypeLabel.toString(), {u"txt"_s, u"log"_s}}};
    return getSaveLocation(context, QFileInfo(file).fileName(), types)
        .then(base::continuationContext(), [file](const std::optional<QString>& target) -> QFuture<void> {
            // No target means the dialog was dismissed; that counts as a normal end, not a
            // failure.
            if (!target) {
                return QtFuture::makeReadyFuture();
            }
            // Off the UI thread; the fallbacks it took go to the log afterwards.
            return base::runIsolateTask<QStringList>(
                       [](const std::pair<QString, QString>& job, const base::TaskProgress&) {
                           // Messages are collected in a list and returned as the task's result,
                           // so appLog is not called from inside the task. If the copy throws, the
                           // list is lost with it and the logging step below is skipped.
                           QStringList messages;
                           mosswick::copyFileTo(job.first, job.second,
                                                [&messages](const QString& m) { messages.push_back(m); });
                           return messages;
                       },
                       std::pair(file, *target))
                .then(base::continuationContext(), [](const QStringList& messages) {
                    for (const QString& m : messages) {
                        appLog(LogLabel::app, m);
                    }
                });
        })
        .unwrap();
}

AppLogScreen::AppLogScreen(tallowby::AppLogger& logger, base::TimerService& timers, const base::Clock& clock,
                           const AppLocalizations& l10n, QWidget* parent)
    : QWidget(parent)
{
    tallowby::AppLogScreenDelegate delegate;
    delegate.fileNamePrefix = kLogFileNamePrefix.toString();
    delegate.shareFile = shareLogFile;
    // The kit supplies the label and extension, which become a single file type with one
    // extension.
    delegate.saveLocation = [](QWidget* context, const QString& suggested, const QString& typeLabel,
                               const QString& extension) {
        return getSaveLocation(context, suggested, {{typeLabel, {extension}}});
    };
    _screen = new tallowby::AppLogScreen(logger, std::move(delegate), appLogTexts(l10n), appLogLabelTags(), timers,
                                         clock);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout belongs to this widget, so adding the screen makes it a child that is deleted
    // along with it.
    layout->addWidget(_screen);
}

} // namespace app
