/*
 * Carries a sealed file from its path to a place in the application or to a decrypted copy. An
 * import reads the header in a worker, has the file taken in or its sender refused, then asks in a
 * sheet whether to go to the filed item or to decrypt. The decrypting functions share one progress
 * sheet task, whose progress callback also brings a cancel back to the worker. Steps are chained
 * as futures, and failures travel along them as exceptions. The widget may close during a wait, so
 * the chains hold it by QPointer and check it before using it again.
 */
#include "app/ui/chat/qvf_import.h"

#include "app/generated/app_localizations.h"
#include "app/generated/localizations_scope.h"
#include "app/models/chat_message.h"
#include "app/models/file_names.h"
#include "app/models/file_task.h"
#include "app/services/archive_store.h"
#include "app/services/chat_store.h"
#include "app/services/shell_requests.h"
#include "app/ui/file_dialogs.h"
#include "app/ui/file_task_sheet.h"
#include "app/ui/screen_texts.h"
#include "app/ui/shared_sheets.h"
#include "app/ui/vault/vault_nav.h"
#include "app/utils/error_text.h"
#include "base/errors.h"
#include "base/guarded_continuation.h"
#include "base/isolate_task.h"

#include "mosswick/src/file_saved_sheet.h"
#include "mosswick/src/files/file_helpers.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QPointer>

namespace app {

namespace {

using MaybePeer = std::optional<QString>;

void logLine(QStringView prefix, const std::exception_ptr& error)
{
    qDebug().noquote() << prefix.toString() + errorTextWithTrace(error);
}

// The message a failed decryption shows, after its debug line: none for a cancel.
std::optional<QString> decryptFailureMessage(const AppLocalizations& texts, const std::exception_ptr& error)
{
    // Rethrown to sort the failure by its type. The first two cases return without a debug line;
    // whatever else it is gets logged and the general text.
    try {
        std::rethrow_exception(error);
    } catch (const FileTaskCancelled&) {
        return std::nullopt;
    } catch (const base::AuthenticationError&) {
        return texts.decryptFailedDetails();
    } catch (...) {
        logLine(kQvfDecryptFailedLine, error);
    }
    return texts.fileSaveFailed();
}

} // namespace

// Path and keys are captured by value, because the function returns before the worker reads them.
QFuture<QvfInfo> readQvfInfoInWorker(const QString& path, const IdentityKeys& keys)
{
    // A plain worker: the decryption failure keeps its type across.
    return base::runInWorker([path, keys]() { return readQvfInfo(path, keys); });
}

QFuture<QvfInfo> decryptQvfInWorker(const QString& input, const QString& output, const IdentityKeys& keys,
                                    std::function<void(double)> onProgress,
                                    std::shared_ptr<std::atomic<bool>> cancelled)
{
    // The application object is the receiver for progress: calls posted to it run in its thread,
    // not in the worker.
    QPointer<QObject> home(QCoreApplication::instance());
    ProgressCallback report = [home, onProgress = std::move(onProgress), cancelled](double fraction) {
        if (cancelled && cancelled->load()) {
            // The throw leaves decryptQvf through its progress callback and becomes the failure of
            // the future; this is how a cancel stops the work. With a null `cancelled` there is no
            // such stop.
            throw FileTaskCancelled();
        }
        if (home && onProgress) {
            // Queued, so the worker goes on without waiting for the sheet; the fraction is copied
            // into the call.
            QMetaObject::invokeMethod(
                home.data(), [onProgress, fraction]() { onProgress(fraction); }, Qt::QueuedConnection);
        }
    };
    return base::runInWorker([input, output, keys, report]() { return decryptQvf(input, output, keys, report); });
}

QFuture<void> decryptWithSheet(QWidget* context, const IdentityKeys& keys, const QString& displayName,
                               const QString& output, std::optional<std::int64_t> size, const QString& qvfPath)
{
    // Shared, because the sheet holds this row while the task's callbacks go on changing it after
    // the function has returned.
    auto row = std::make_shared<FileTaskRow>();
    row->name = displayName;
    row->size = size;
    row->state = FileTaskState::working;
    // Atomic, since it is set where progress is delivered and read in the worker.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    FileTask task = [row, cancelled, keys, output, qvfPath](FileTaskControls controls) {
        return decryptQvfInWorker(
                   qvfPath, output, keys,
                   [row, cancelled, controls](double fraction) {
                       // The sheet's answer is read here and by the worker at its next chunk.
                       if (controls.cancelled()) {
                           // A cancel takes effect at a later report: if the callback for 0.4 sees
                           // it, the flag is set here and the worker throws when it next reports,
                           // say at 0.5. The row keeps its last fraction.
                           cancelled->store(true);
                           return;
                       }
                       row->progress = fraction;
                       controls.changed();
                   },
                   cancelled)
            .then(base::continuationContext(), [row, controls](const QvfInfo&) {
                // Set by hand so that the row ends full whatever fraction came last. This step
                // takes the result, not the future, so after a failure it is skipped and the
                // exception passes on to the sheet.
                row->progress = 1;
                row->state = FileTaskState::done;
                controls.changed();
            });
    };
    return runFileTaskSheet(context, {row}, std::move(task), l10n(context)->decryptingFile());
}

QFuture<bool> decryptWithSheetGuarded(QWidget* context, const IdentityKeys& keys, const QString& displayName,
                                      const QString& output, std::optional<std::int64_t> size, const QString& qvfPath)
{
    QPointer<QWidget> guard(context);
    // The continuation takes the future itself, not its value, so that it runs after a failure
    // too; unwrap() then turns the future of a future into a plain one.
    return decryptWithSheet(context, keys, displayName, output, size, qvfPath)
        .then(base::continuationContext(),
              [guard](QFuture<void> done) -> QFuture<bool> {
                  try {
                      // The future is finished by now, so this does not wait; it rethrows a stored
                      // failure into the catch below.
                      done.waitForFinished();
                      return QtFuture::makeReadyFuture(true);
                  } catch (...) {
                      // decryptQvf took its temporary file away; the chosen path keeps what it held.
                      const auto error = std::current_exception();
                      const std::optional<QString> message =
                          guard ? decryptFailureMessage(*l10n(guard), error) : std::nullopt;
                      // No message means a cancel, which the user asked for, or a closed widget:
                      // both give false without a sheet.
                      if (!message || !guard) {
                          return QtFuture::makeReadyFuture(false);
                      }
                      return showErrorSheet(guard, *message).then(QtFuture::Launch::Sync, []() { return false; });
                  }
              })
        .unwrap();
}

std::optional<QString> storedQvfFile(QWidget* context, ArchiveStore& archive, const QString& peer,
                                     const ChatMessage& message, bool toastIfMissing)
{
    // The message names no sealed file, which differs from a file that is missing: no sheet is
    // shown, whatever `toastIfMissing` says.
    if (!message.qvfName()) {
        return std::nullopt;
    }
    try {
        const QString file = archive.resolveQvf(peer, *message.qvfName());
        // A path that resolves but holds no file, for instance a folder or nothing at all, falls
        // through to the missing case.
        if (QFileInfo(file).isFile()) {
            return file;
        }
    } catch (const base::Error& error) {
        // A name that cannot be resolved is treated as a missing file: logged, then handled below
        // like one.
        qDebug().noquote() << QStringLiteral("[chat_files] stored qvf not resolved: ") + error.message();
    }
    if (toastIfMissing && context != nullptr) {
        (void)showErrorSheet(context, l10n(context)->fileMissingOnDevice());
    }
    return std::nullopt;
}

QFuture<void> deliverDecryptedQvf(QWidget* context, std::optional<QvfInfo> info, const IdentityKeys& keys,
                                  const QString& qvfPath)
{
    QPointer<QWidget> guard(context);
    // A header already at hand is wrapped in a finished future, so both cases run the same chain.
    QFuture<QvfInfo> header = info ? QtFuture::makeReadyFuture(*info) : readQvfInfoInWorker(qvfPath, keys);
    return header
        .then(base::continuationContext(),
              [guard, keys, qvfPath](const QvfInfo& read) -> QFuture<void> {
                  if (!guard) {
                      return QtFuture::makeReadyFuture();
                  }
                  // The name comes from the sealed file's header and goes through safeBaseName
                  // before the dialog gets it. It is only a suggestion: the copy is written to the
                  // path the dialog returns.
                  return getSaveLocation(guard, mosswick::safeBaseName(read.name))
                      .then(base::continuationContext(),
                            [guard, keys, qvfPath, read](const std::optional<QString>& path) -> QFuture<void> {
                                // No path means that no place was chosen, which ends quietly and
                                // is not a failure.
                                if (!path || !guard) {
                                    return QtFuture::makeReadyFuture();
                                }
                                const QString target = *path;
                                return decryptWithSheet(guard, keys, read.name, target, read.size, qvfPath)
                                    .then(base::continuationContext(),
                                          [guard, target]() -> QFuture<void> {
                                              if (!guard) {
                                                  return QtFuture::makeReadyFuture();
                                              }
                                              return mosswick::showFileSavedSheet(guard, true, target,
                                                                                  fileSavedSheetTexts(*l10n(guard)));
                                          })
                                    .unwrap();
                            })
                      .unwrap();
              })
        .unwrap()
        .then(base::continuationContext(),
              [guard](QFuture<void> done) -> QFuture<void> {
                  try {
                      // Failures of the header, the dialog, the decryption or the saved sheet
                      // arrive here together: the steps above take values and are skipped once one
                      // before them has failed.
                      done.waitForFinished();
                      return QtFuture::makeReadyFuture();
                  } catch (...) {
                      // Nothing is deleted at the chosen path: decryptQvf removed its own temporary file,
                      // and a file the user chose to replace stays as it was.
                      const auto error = std::current_exception();
                      const std::optional<QString> message =
                          guard ? decryptFailureMessage(*l10n(guard), error) : std::nullopt;
                      if (!message || !guard) {
                          return QtFuture::makeReadyFuture();
                      }
                      return showErrorSheet(guard, *message);
                  }
              })
        .unwrap();
}

QFuture<std::optional<DecryptedTemp>> decryptQvfToTemp(QWidget* context, const IdentityKeys& keys,
                                                       const QString& qvfPath, const base::Clock& clock)
{
    using Result = std::optional<DecryptedTemp>;
    QPointer<QWidget> guard(context);
    // Made before the first wait: `clock` is a reference that the continuations do not hold.
    const QString id = ChatStore::newId(clock);
    return readQvfInfoInWorker(qvfPath, keys)
        .then(base::continuationContext(),
              [guard, keys, qvfPath, id](QFuture<QvfInfo> read) -> QFuture<Result> {
                  QvfInfo info;
                  try {
                      info = read.result();
                  } catch (...) {
                      // A header failure of whatever type gets the same general text here, unlike
                      // in importQvf, where an AuthenticationError has its own.
                      logLine(kQvfHeaderFailedLine, std::current_exception());
                      if (!guard) {
                          return QtFuture::makeReadyFuture(Result());
                      }
                      return showErrorSheet(guard, l10n(guard)->fileSaveFailed()).then(QtFuture::Launch::Sync, []() {
                          return Result();
                      });
                  }
                  if (!guard) {
                      return QtFuture::makeReadyFuture(Result());
                  }
                  QString file;
                  try {
                      // The file is named after the new id, not after the sender's name: an id of
                      // m1 asks for m1.out. The sender's name is returned beside the path in
                      // DecryptedTemp.
                      file = mosswick::appTempFile(id + kDecryptedTempSuffix.toString());
                  } catch (...) {
                      logLine(kQvfDecryptFailedLine, std::current_exception());
                      return showErrorSheet(guard, l10n(guard)->fileSaveFailed()).then(QtFuture::Launch::Sync, []() {
                          return Result();
                      });
                  }
                  return decryptWithSheetGuarded(guard, keys, info.name, file, info.size, qvfPath)
                      .then(QtFuture::Launch::Sync, [file, name = info.name](bool decrypted) {
                          // decryptWithSheetGuarded has dealt with a failure itself, so false only
                          // has to become an empty result.
                          return decrypted ? Result(DecryptedTemp{file, name}) : Result();
                      });
              })
        .unwrap();
}

QFuture<std::optional<QString>> importQvf(QWidget* context, const ChatImportServices& services,
                                          const IdentityKeys& keys, const QString& qvfPath)
{
    QPointer<QWidget> guard(context);
    // Copied once and shared by the nested continuations, which run after this function has
    // returned, when the caller's `services` may be gone.
    auto s = std::make_shared<ChatImportServices>(services);
    return readQvfInfoInWorker(qvfPath, keys)
        .then(base::continuationContext(),
              [guard, s, keys, qvfPath](QFuture<QvfInfo> read) -> QFuture<MaybePeer> {
                  QvfInfo info;
                  try {
                      // result() rethrows what the worker threw with its type kept. An
                      // AuthenticationError gets its own text and no debug line; other failures
                      // are logged and shown as a file that could not be opened.
                      info = read.result();
                  } catch (const base::AuthenticationError&) {
                      if (!guard) {
                          return QtFuture::makeReadyFuture(MaybePeer());
                      }
                      return showErrorSheet(guard, l10n(guard)->decryptFailedDetails())
                          .then(QtFuture::Launch::Sync, []() { return MaybePeer(); });
                  } catch (...) {
                      logLine(kQvfReadFailedLine, std::current_exception());
                      if (!guard) {
                          return QtFuture::makeReadyFuture(MaybePeer());
                      }
                      return showErrorSheet(guard, l10n(guard)->fileOpenFailed()).then(QtFuture::Launch::Sync, []() {
                          return MaybePeer();
                      });
                  }
                  // Checked before the intake: with the widget gone by now, nothing is filed.
                  if (!guard) {
                      return QtFuture::makeReadyFuture(MaybePeer());
                  }
                  // Filing comes before the sheet asks anything, and nothing below undoes it, so
                  // the file stays filed when the user closes the sheet or only wants a decrypted
                  // copy.
                  return intakeIncomingQvf(s->intake, info, keys.address(), qvfPath)
                      .then(base::continuationContext(),
                            [guard, s, keys, qvfPath, info](QFuture<IntakeDestination> filed) -> QFuture<MaybePeer> {
                                // Optional only because it is assigned inside the try; both
                                // catches return, so after them it holds a value. A failure of
                                // another type is not caught here and reaches the caller through
                                // the returned future.
                                std::optional<IntakeDestination> where;
                                try {
                                    where = filed.result();
                                } catch (const SenderBlockedException&) {
                                    if (!guard) {
                                        return QtFuture::makeReadyFuture(MaybePeer());
                                    }
                                    return showErrorSheet(guard, l10n(guard)->blockedSenderRejected())
                                        .then(QtFuture::Launch::Sync, []() { return MaybePeer(); });
                                } catch (const UnknownSenderException&) {
                                    if (!guard) {
                                        return QtFuture::makeReadyFuture(MaybePeer());
                                    }
                                    return showErrorSheet(guard, l10n(guard)->unknownSenderRejected())
                                        .then(QtFuture::Launch::Sync, []() { return MaybePeer(); });
                                }
                                if (!guard) {
                                    return QtFuture::makeReadyFuture(MaybePeer());
                                }
                                const IntakeDestination to = *where;
                                return intakeMetaRows(guard, s->intake.secureStore, keys, info.to, info.sender,
                                                      info.sentAt)
                                    .then(base::continuationContext(),
                                          [guard, s, keys, qvfPath, info, to](QList<IntakeRow> rows) {
                                              if (!guard) {
                                                  return QtFuture::makeReadyFuture(MaybePeer());
                                              }
                                              const auto texts = l10n(guard);
                                              rows.append({texts->qvfImportFileName(), info.name});
                                              rows.append({texts->qvfImportSize(), formatFileSize(info.size)});
                                              // A note that is absent or only white space adds no
                                              // row; otherwise it is shown trimmed, so "  hello "
                                              // reads "hello".
                                              if (const QString note = info.note.value_or(QString()).trimmed();
                                                  !note.isEmpty()) {
                                                  rows.append({texts->qvfImportNote(), note});
                                              }
                                              // The kind of destination picks the label of the
                                              // go-to action here and, further down, where that
                                              // action leads.
                                              const bool toChat = std::holds_alternative<IntakeToChat>(to);
                                              return showIntakeSheet(
                                                         guard,
                                                         toChat ? texts->goToMessageAction() : texts->goToVaultAction(),
                                                         rows, texts->qvfDecryptAction(), texts->qvfImportTitle())
                                                  .then(base::continuationContext(),
                                                        [guard, s, keys, qvfPath, info,
                                                         to](const std::optional<bool>& answer) -> QFuture<MaybePeer> {
                                                            // The answer has three values: none when the sheet
                                                            // gave no choice, false for decrypting, true for
                                                            // going to the filed item.
                                                            if (!answer || !guard) {
                                                                return QtFuture::makeReadyFuture(MaybePeer());
                                                            }
                                                            if (!*answer) {
                                                                // The header is passed along, so it is not read a
                                                                // second time. Failures are handled inside this
                                                                // call, and the import ends without a peer, since no
                                                                // conversation is to be opened.
                                                                return deliverDecryptedQvf(guard, info, keys, qvfPath)
                                                                    .then(QtFuture::Launch::Sync,
                                                                          []() { return MaybePeer(); });
                                                            }
                                                            if (const auto* chat = std::get_if<IntakeToChat>(&to)) {
                                                                // Requested before the peer is returned, so the
                                                                // message to highlight is already set when the
                                                                // caller opens the conversation.
                                                                s->highlight.request(chat->result.messageId,
                                                                                     chat->result.peer);
                                                                return QtFuture::makeReadyFuture(
                                                                    MaybePeer(chat->result.peer));
                                                            }
                                                            const auto* notes = std::get_if<IntakeToVault>(&to);
                                                            // A vault destination has no peer to return: the
                                                            // vault is opened through a request that carries the
                                                            // note's folder, and the caller gets none.
                                                            VaultNav::requestOpen(s->vaultRequests,
                                                                                  notes ? notes->result.folderId
                                                                                        : QString());
                                                            return QtFuture::makeReadyFuture(MaybePeer());
                                                        })
                                                  .unwrap();
                                          })
                                    .unwrap();
                            })
                      .unwrap();
              })
        .unwrap();
}

} // namespace app
