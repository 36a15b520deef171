/*
 * Runs the backup import and export from the user's side: file dialogs, questions, progress
 * sheets, result sheets and error messages around the work done by the importer and the store. An
 * import goes from picking a file, or taking a given one, through recognising its kind and
 * possibly asking about its source, to a progress sheet and then a result sheet. An export asks
 * for a target, writes the file, marks the backup as taken and shows the saved file. The steps are
 * chained futures, and the screen or a service may disappear between two of them, so they are held
 * in QPointers and checked again after a wait. Most failures are turned into a log line and a
 * message, with false as the result. A picked document is fetched separately, with its progress
 * written into a task row.
 */
#include "app/ui/backup_flows.h"

#include "app/generated/localizations_scope.h"
#include "app/utils/error_text.h"
#include "app/models/file_names.h"
#include "app/services/app_flags.h"
#include "app/services/backup_store.h"
#include "app/services/scoped_folder.h"
#include "app/services/secure_store.h"
#include "app/ui/app_icons.h"
#include "app/ui/file_dialogs.h"
#include "app/ui/file_task_sheet.h"
#include "app/ui/merge_result_sheet.h"
#include "app/ui/quillvane_settings_scope.h"
#include "app/ui/screen_texts.h"
#include "app/ui/shared_sheets.h"
#include "base/clock.h"
#include "base/guarded_continuation.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/error_description.h"
#include "mosswick/src/file_saved_sheet.h"
#include "mosswick/src/primary_action_shortcuts.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QDebug>
#include <QPointer>
#include <QVBoxLayout>

namespace app {

namespace {

// The pause between two looks at the cancel request while a document is copied, so a cancellation
// can go unnoticed for about 300 ms.
constexpr std::chrono::milliseconds kFetchCancelCheck{300};
constexpr double kProceedTextSize = 16;

void log(const QString& line)
{
    qDebug().noquote() << line;
}

QList<FileTypeGroup> backupTypeGroup()
{
    return {{kBackupTypeLabel, {kBackupExtension}}};
}

} // namespace

// Names and icons are set for all three steps, whatever the kind, but the decrypt step is only
// revealed for the kinds tested below. The steps are shared because both the sheet's rows and the
// importer's run work on them.
std::shared_ptr<ImportSteps> makeImportSteps(const AppLocalizations& texts, BackupKind kind)
{
    auto steps = std::make_shared<ImportSteps>();
    steps->decrypt->name = texts.importStepDecrypt();
    steps->decrypt->iconSvg = icons::lockOpen().svg();
    steps->unpack->name = texts.importStepUnpack();
    steps->unpack->iconSvg = icons::unarchive().svg();
    steps->merge->name = texts.importStepMerge();
    steps->merge->iconSvg = icons::mergeType().svg();
    if (kind == BackupKind::sealed || kind == BackupKind::container) {
        steps->showDecrypt();
    }
    return steps;
}

namespace {

// The theme and the language go through the screen's settings scope, when it has one.
std::optional<DisplaySettingsTarget> displayTarget(const QWidget* context)
{
    // Both callbacks keep a QPointer and test it when called, because the import may reach the
    // display settings after the screen and its scope are gone. The setting is then skipped.
    QPointer<QuillvaneSettingsScope> scope = QuillvaneSettingsScope::maybeOf(context);
    if (!scope) {
        return std::nullopt;
    }
    return DisplaySettingsTarget{
        .setThemeMode =
            [scope](const QString& key) {
                if (scope) {
                    scope->setThemeMode(themeModeFromKey(key));
                }
            },
        .setLocaleCode =
            [scope](const std::optional<QString>& code) {
                if (scope) {
                    scope->setLocaleCode(code);
                }
            },
    };
}

} // namespace

// Completes with true only for an explicit Continue. A sheet dismissed without an answer gives an
// empty optional, which compares unequal to true and so counts as a refusal.
QFuture<bool> askUnverifiedBackupSource(QWidget* context)
{
    const auto texts = l10n(context);
    mosswick::ConfirmSheetOptions options;
    options.title = texts->backupUnverifiedTitle();
    options.message = texts->backupUnverifiedMessage();
    options.icon = icons::emergency();
    options.iconColor = QColor::fromRgba(kBackupErrorColor);
    return mosswick::showAppConfirmBottomSheet(context, texts->cancel(), texts->continueAction(), std::move(options))
        .then([](const std::optional<bool>& answer) { return answer == true; });
}

namespace {

// The import's failures told to the user; a cancellation is told nothing.
QFuture<void> reportImportFailure(QPointer<QWidget> guard, const std::exception_ptr& error)
{
    // Both stay empty when the screen is gone. The failure is still logged in that case, but no
    // sheet is opened.
    std::optional<QString> message;
    std::optional<QString> detail;
    try {
        // Rethrowing is how the stored exception is sorted by type. The specific handlers must
        // stay ahead of the catch-all, or a cancellation would be reported as a failed import.
        std::rethrow_exception(error);
    } catch (const FileTaskCancelled&) {
        return QtFuture::makeReadyFuture();
    } catch (const NotBackupException& e) {
        log(kImportLogTag + notBackupKindName(e.kind()) + QStringLiteral(": ") + e.cause());
        if (guard) {
            const auto texts = l10n(guard);
            // A backup of another profile gets its own wording; the other kinds share the "not a
            // backup" message. Neither shows a detail text, as the cause goes to the log only.
            message = e.kind() == NotBackupKind::wrongProfile ? texts->backupWrongProfile() : texts->notBackupFile();
        }
    } catch (...) {
        log(kImportLogTag + QStringLiteral("failed: ") + errorTextWithTrace(error));
        if (guard) {
            message = l10n(guard)->backupImportFailed();
            detail = mosswick::describeError(error).text;
        }
    }
    if (!guard || !message) {
        return QtFuture::makeReadyFuture();
    }
    return showBackupError(guard, *message, detail);
}

// The sheet over the import of one file whose kind is known.
QFuture<bool> runImportSheet(QPointer<QWidget> guard, const BackupFlowServices& services, const QString& path,
                             BackupKind kind)
{
    const auto texts = l10n(guard);
    const std::shared_ptr<ImportSteps> steps = makeImportSteps(*texts, kind);
    // Carries the merge result from the task to the continuation after the sheet, since the
    // sheet's own future is void. It stays empty until the importer has succeeded.
    auto result = std::make_shared<std::optional<BackupMergeResult>>();
    QPointer<BackupImporter> importer(&services.importer);
    // Looked up now, while the screen is known to exist, and copied into the task.
    const std::optional<DisplaySettingsTarget> display = displayTarget(guard);
    FileTask task = [guard, importer, path, kind, steps, result, display](FileTaskControls controls) -> QFuture<void> {
        // The task is started by the sheet, not here, so the screen and the importer are tested
        // again before the run is built.
        if (!guard || !importer) {
            throw base::Error(kImportHostDisposed);
        }
        BackupImporter::Run run{.file = path,
                                .kind = kind,
                                .controls = std::move(controls),
                                .steps = steps,
                                .hostAlive = [guard]() { return !guard.isNull(); },
                                .display = display};
        // Stored with a synchronous continuation, so the result is in place before the future
        // returned to the sheet finishes.
        return importer->run(std::move(run)).then(QtFuture::Launch::Sync, [result](const BackupMergeResult& merged) {
            *result = merged;
        });
    };
    QPointer<AppFlags> flags(&services.flags);
    QPointer<SecureStore> store(&services.secureStore);
    return runFileTaskSheet(guard, steps->rows, std::move(task), texts->importProgressTitle())
        .then(base::continuationContext(), [guard, flags, store, result](QFuture<void> done) -> QFuture<bool> {
            try {
                // The continuation takes the future itself, so a failure of the task arrives here
                // as a rethrown exception instead of skipping this step.
                done.waitForFinished();
            } catch (...) {
                return reportImportFailure(guard, std::current_exception()).then(QtFuture::Launch::Sync, []() {
                    return false;
                });
            }
            if (!*result) {
                return QtFuture::makeReadyFuture(false);
            }
            // Cleared before the screen is tested: the merge has succeeded, so the pending restore
            // offer is dropped even if there is no longer a screen to show the result on.
            if (flags) {
                flags->setRestoreOfferPending(false);
            }
            if (!guard || !store) {
                return QtFuture::makeReadyFuture(false);
            }
            (void)showImportResult(guard, *store, **result);
            // The result sheet is opened without being waited for, so true is returned while it
            // may still be on screen.
            return QtFuture::makeReadyFuture(true);
        })
        .unwrap();
}

// Recognises the file, asks about a file nothing vouches for, then runs the sheet.
QFuture<bool> importFile(QPointer<QWidget> guard, const BackupFlowServices& services, const QString& path,
                         bool picked, bool vouched)
{
    log(kImportLogTag + QStringLiteral("start: ") + path + QStringLiteral(" picker=") +
        (picked ? QStringLiteral("true") : QStringLiteral("false")));
    // The importer is watched from here on because recognising the file takes time and the
    // importer is used again afterwards.
    QPointer<BackupImporter> importer(&services.importer);
    // Shared between the continuations: the first writes the recognised kind and the last reads
    // it. The initial value is only a placeholder, since a failed recognition never reaches the
    // sheet.
    auto kind = std::make_shared<BackupKind>(BackupKind::qv1);
    return services.importer.recognize(path)
        .then(base::continuationContext(),
              [importer, path, kind, vouched](BackupKind recognized) {
                  *kind = recognized;
                  // False here means "no question needed", not "stop". The next step turns it into
                  // a go-ahead, so a vouched file moves straight on to the sheet.
                  if (vouched) {
                      return QtFuture::makeReadyFuture(false);
                  }
                  if (!importer) {
                      throw base::Error(kImportHostDisposed);
                  }
                  return importer->needsSourceQuestion(path, recognized);
              })
        .unwrap()
        .then(base::continuationContext(),
              [guard](bool ask) {
                  if (!guard) {
                      return QtFuture::makeReadyFuture(false);
                  }
                  // The meaning of the bool changes here: it came in as "must ask" and leaves as
                  // "may import". With ask false the import proceeds; with ask true the user's
                  // answer decides.
                  return ask ? askUnverifiedBackupSource(guard) : QtFuture::makeReadyFuture(true);
              })
        .unwrap()
        .then(base::continuationContext(),
              [guard, services, path, kind](QFuture<bool> answered) -> QFuture<bool> {
                  bool go = false;
                  try {
                      // Failures of any earlier step surface here, because the continuations
                      // before this one take plain values and are skipped when an exception passes
                      // through. One handler therefore covers recognising, the source check and
                      // the question.
                      go = answered.result();
                  } catch (...) {
                      return reportImportFailure(guard, std::current_exception()).then(QtFuture::Launch::Sync, []() {
                          return false;
                      });
                  }
                  // A refusal ends quietly: no message, just false.
                  if (!go || !guard) {
                      return QtFuture::makeReadyFuture(false);
                  }
                  return runImportSheet(guard, services, path, *kind);
              })
        .unwrap();
}

// A sheet of the message with one Continue button.
QWidget* proceedSheet(const QString& message, const QString& continueLabel)
{
    // Built without a parent; the body and then the shortcuts wrapper take it in, and the wrapper
    // is what the caller receives.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new mosswick::AppBottomSheetInfoIcon(mosswick::icons::infoOutline()), 0, Qt::AlignHCenter);
    column->addSpacing(mosswick::kSheetGapIcon);
    auto* text = new mosswick::TextView(message);
    text->setObjectName(QStringLiteral("backupProceedMessage"));
    text->setAlignment(Qt::AlignHCenter);
    text->setStyleProvider([](const QWidget* w) {
        return mosswick::AppTheme::of(w).textTheme.bodyLarge.withSize(kProceedTextSize);
    });
    column->addWidget(text);
    column->addSpacing(mosswick::kSheetGapFooterTop);
    auto* button = new mosswick::PrimaryButton(continueLabel);
    // The button and the primary key both close the sheet with true, and the secondary key closes
    // it with false, so keyboard and pointer give the same answers.
    button->setOnPressed([button]() { mosswick::closeSheetWith(button, true); });
    column->addWidget(button);
    column->addSpacing(mosswick::kSheetGapFooterBottom);
    auto* body = new mosswick::AppBottomSheetBody(content);
    mosswick::PrimaryActionShortcuts::Options keys;
    keys.onPrimary = [body]() { mosswick::closeSheetWith(body, true); };
    keys.onSecondary = [body]() { mosswick::closeSheetWith(body, false); };
    // The wrapper takes the focus on its own, so the keys work without a click into the sheet
    // first.
    keys.autofocus = true;
    return new mosswick::PrimaryActionShortcuts(body, std::move(keys));
}

} // namespace

// A path given in the options skips the picker and may be vouched for by the caller. A picked file
// is passed on as not vouched for, so the importer decides whether its source must be asked about.
// The result is true only when an import has finished and its result sheet was opened.
QFuture<bool> importBackup(QWidget* context, const BackupFlowServices& services, ImportOptions options)
{
    QPointer<QWidget> guard(context);
    if (options.source) {
        return importFile(guard, services, *options.source, false, options.sourceVouched);
    }
    const auto texts = l10n(context);
    // The second group has no extensions, which lets the user choose a backup whose file name lost
    // its ending. What the file really is gets decided by recognising it, not by its name.
    const QList<FileTypeGroup> groups{{kBackupTypeLabel, {kBackupExtension}}, {texts->allFilesFilter(), {}}};
    return openFile(context, groups)
        .then(base::continuationContext(),
              [guard, services](QFuture<std::optional<QString>> picked) -> QFuture<bool> {
                  std::optional<QString> path;
                  try {
                      path = picked.result();
                  } catch (...) {
                      // A dialog that fails is logged and told to the user, unlike a dialog that
                      // is dismissed, which gives an empty path and ends silently below.
                      log(kImportLogTag + QStringLiteral("pick failed: ") + errorTextWithTrace(std::current_exception()));
                      if (!guard) {
                          return QtFuture::makeReadyFuture(false);
                      }
                      return showErrorSheet(guard, l10n(guard)->fileOpenFailed()).then(QtFuture::Launch::Sync, []() {
                          return false;
                      });
                  }
                  if (!path || !guard) {
                      return QtFuture::makeReadyFuture(false);
                  }
                  return importFile(guard, services, *path, true, false);
              })
        .unwrap();
}

// Adds no choice of its own: it calls importBackup with the default options.
QFuture<bool> importBackupWithSourceChoice(QWidget* context, const BackupFlowServices& services)
{
    return importBackup(context, services);
}

// The day is the local one, so around midnight the name matches the user's calendar, not UTC.
// Year, month and day in this order make the names sort by date.
QString exportFileName(const QDateTime& now)
{
    return now.toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd"));
}

// Leaves exactly one ending, in whatever letter case it already has. "a" becomes "a.qvb", "a.QVB"
// stays as it is, and "a.qvb.qvb.qvb" loses four characters twice to become "a.qvb".
QString ensureQvbExtension(const QString& path)
{
    static const QString single = QStringLiteral(".qvb");
    static const QString doubled = QStringLiteral(".qvb.qvb");
    QString out = path;
    // Only a doubled ending is shortened, and by one ending per turn, so the loop always leaves
    // the last one in place.
    while (out.endsWith(doubled, Qt::CaseInsensitive)) {
        out.chop(single.size());
    }
    return out.endsWith(single, Qt::CaseInsensitive) ? out : out + single;
}

// The unnamed flag has no effect. True means the file was written and the backup marked as taken;
// a dismissed dialog gives false without a message, and a failure gives false with an error sheet
// if the screen still exists.
QFuture<bool> exportBackup(QWidget* context, const BackupFlowServices& services, bool /*shareChoice*/)
{
    QPointer<QWidget> guard(context);
    const auto nowOf = [&services]() { return QDateTime::fromMSecsSinceEpoch(services.clock.nowMs()); };
    const QString name = exportFileName(nowOf()) + QStringLiteral(".qvb");
    // The only target is a file.
    if (!guard) {
        return QtFuture::makeReadyFuture(false);
    }
    // Taken before the dialog opens, since the store and the flags may be gone by the time the
    // user has chosen a target.
    QPointer<BackupStore> backups(&services.backups);
    QPointer<AppFlags> flags(&services.flags);
    // Holds the final path once the write has succeeded. While it is empty, the last step knows
    // that nothing was saved.
    auto written = std::make_shared<std::optional<QString>>();
    return getSaveLocation(context, exportFileName(nowOf()) + QStringLiteral(".qvb"), backupTypeGroup())
        .then(base::continuationContext(),
              [backups, name, written](const std::optional<QString>& chosen) {
                  // Finishing normally with no path recorded is how a dismissed dialog is told
                  // apart from a failure.
                  if (!chosen) {
                      return QtFuture::makeReadyFuture();
                  }
                  if (!backups) {
                      // Not handled here: the exception travels through the chain to the last
                      // step, which logs it and shows the error.
                      throw base::Error(QStringLiteral("backup store gone"));
                  }
                  const QString path = ensureQvbExtension(*chosen);
                  // The path is recorded in a continuation of the write, so a failed write leaves
                  // it empty and passes its exception on.
                  return backups->writeTo(path, name).then(QtFuture::Launch::Sync,
                                                           [written, path]() { *written = path; });
              })
        .unwrap()
        .then(base::continuationContext(),
              [guard, flags, written](QFuture<void> done) {
                  try {
                      // Rethrows whatever went wrong in the dialog or the write, so both end in
                      // the handler below.
                      done.waitForFinished();
                      if (!*written) {
                          return false;
                      }
                      if (!flags) {
                          throw base::Error(QStringLiteral("preferences gone"));
                      }
                      // Reached only with a written file, so neither a dismissed dialog nor a
                      // failed write counts as a backup.
                      flags->markBackupTaken();
                  } catch (...) {
                      log(kExportLogTag + errorTextWithTrace(std::current_exception()));
                      if (guard) {
                          (void)showErrorSheet(guard, l10n(guard)->fileSaveFailed());
                      }
                      return false;
                  }
                  // Neither this sheet nor the error sheet is waited for; the result is ready as
                  // soon as the sheet has been requested.
                  if (guard) {
                      (void)mosswick::showFileSavedSheet(guard, false, **written, fileSavedSheetTexts(*l10n(guard)));
                  }
                  return true;
              });
}

QFuture<void> maybeOfferBackupRefresh(QWidget* context, const BackupFlowServices& services)
{
    // With no screen to ask on, the function returns before the offer is marked, so it stays due
    // for a later call.
    if (!services.flags.backupRefreshOfferDue() || context == nullptr) {
        return QtFuture::makeReadyFuture();
    }
    // Marked first: whatever the answer, the offer never comes back.
    services.flags.setBackupRefreshOffered();
    const auto texts = l10n(context);
    mosswick::ConfirmSheetOptions options;
    options.title = texts->backupRefreshOfferTitle();
    options.message = texts->backupRefreshOfferMessage();
    options.icon = mosswick::icons::share();
    QPointer<QWidget> guard(context);
    return mosswick::showAppConfirmBottomSheet(context, texts->notNow(), texts->backupExportAction(),
                                               std::move(options))
        .then(base::continuationContext(),
              [guard, services](const std::optional<bool>& answer) {
                  // Not now and a dismissed sheet are treated alike, because an empty answer also
                  // differs from true.
                  if (answer != true || !guard) {
                      return QtFuture::makeReadyFuture();
                  }
                  // The outcome of the export is dropped here; the export shows its own success or
                  // error sheet.
                  return exportBackup(guard, services).then(QtFuture::Launch::Sync, [](bool) {});
              })
        .unwrap();
}

// Like the source question, this yields true only for a deliberate Continue; the secondary key or
// a dismissal gives false.
QFuture<bool> showBackupProceedSheet(QWidget* context, const QString& message)
{
    // Read before the sheet is built, so the builder needs only the two strings it copies and not
    // the context.
    const QString label = l10n(context)->continueAction();
    return mosswick::showAppBottomSheet<bool>(context,
                                              [message, label](QWidget*) { return proceedSheet(message, label); })
        .then([](const std::optional<bool>& answer) { return answer == true; });
}

QFuture<void> showBackupError(QWidget* context, const QString& message, const std::optional<QString>& detail)
{
    mosswick::InfoSheetOptions options;
    options.message = message;
    options.detail = detail;
    options.icon = icons::errorOutline();
    options.iconColor = QColor::fromRgba(kBackupErrorColor);
    return mosswick::showInfoBottomSheet(context, l10n(context)->closeLabel(), std::move(options));
}

QFuture<void> showImportResult(QWidget* context, SecureStore& secureStore, const BackupMergeResult& result)
{
    const auto texts = l10n(context);
    std::optional<QString> detail;
    // A vault that could not be read doesn't replace the merge result: the sheet still tells
    // whether changes were applied, with the failure and its cause on two lines as the detail.
    if (result.vaultReadError) {
        detail = texts->importResultVaultFailed() + QLatin1Char('\n') + *result.vaultReadError;
    }
    return showMergeResultSheet(context, secureStore, result, texts->backupChangesApplied(), texts->backupNoChanges(),
                                detail);
}

// Ends in one of three ways: with a path, with an empty optional when the copy gave no folder or
// failed, or with FileTaskCancelled when the user cancelled. The folder is held by reference in
// the periodic check, so it must outlive the fetch.
QFuture<std::optional<QString>> fetchPickedDocument(ScopedFolder& folder, base::TimerService& timers,
                                                    const QString& reference, std::optional<std::int64_t> size,
                                                    std::shared_ptr<FileTaskRow> row, FileTaskControls controls)
{
    // Shared by the timer and the copy's continuation, either of which may be the one to end the
    // fetch.
    struct Fetch
    {
        QPromise<std::optional<QString>> promise;
        std::unique_ptr<base::Timer> timer;
        bool ended = false;
        bool cancelled = false;
    };
    auto fetch = std::make_shared<Fetch>();
    fetch->promise.start();
    // The callback is optional, so each row update goes through this test.
    const auto changed = [controls]() {
        if (controls.changed) {
            controls.changed();
        }
    };
    // The single exit of the fetch. The first call wins and a later one returns at once; without
    // that, a copy finishing after a cancellation would try to complete the promise a second time.
    const auto end = [fetch](std::optional<QString> path) {
        if (fetch->ended) {
            return;
        }
        fetch->ended = true;
        if (fetch->timer) {
            fetch->timer->cancel();
        }
        // A cancellation is passed on as an exception, so callers can tell it from a copy that
        // simply produced no file.
        if (fetch->cancelled) {
            fetch->promise.setException(std::make_exception_ptr(FileTaskCancelled()));
        } else {
            fetch->promise.addResult(std::move(path));
        }
        fetch->promise.finish();
    };
    row->size = size;
    row->state = FileTaskState::working;
    changed();
    QFuture<std::optional<QString>> result = fetch->promise.future();
    // Started before the copy, so that end finds a timer to stop. If the caller gave no cancel
    // query, the check does nothing and the copy runs to its end.
    fetch->timer = timers.startPeriodic(kFetchCancelCheck, [fetch, controls, end, &folder]() {
        if (fetch->ended || !controls.cancelled || !controls.cancelled()) {
            return;
        }
        // Must be set before end is called, which reads it to choose between the exception and the
        // empty result.
        fetch->cancelled = true;
        (void)folder.cancelReadDocumentCopy();
        end(std::nullopt);
    });
    folder
        .copyReadDocument(reference,
                          [row, changed](std::int64_t copied, std::optional<std::int64_t> total) {
                              // A known, positive total gives a fraction: 50 of 200 bytes sets the
                              // progress to 0.25. With the total unknown or zero there is nothing
                              // to divide by, so the row shows the copied amount as text instead.
                              if (total && *total > 0) {
                                  row->size = *total;
                                  row->progress = static_cast<double>(copied) / static_cast<double>(*total);
                              } else {
                                  row->detail = formatFileSize(copied);
                              }
                              changed();
                          })
        .then(base::continuationContext(),
              [row, changed, end](QFuture<std::optional<PickedFolder>> copied) {
                  std::optional<QString> path;
                  try {
                      if (const std::optional<PickedFolder> picked = copied.result()) {
                          path = picked->path;
                      }
                  } catch (...) {
                      // A failing copy is no file.
                  }
                  // The row is marked done only when there is a path. Without one it keeps its
                  // state, and the caller learns of it from the empty result.
                  if (path) {
                      row->state = FileTaskState::done;
                      row->progress = 1;
                      changed();
                  }
                  end(path);
              });
    return result;
}

} // namespace app
