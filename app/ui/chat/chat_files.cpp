/*
 * Seals files for a contact, opens sealed ones that come in, and acts on the sealed files behind
 * chat messages. Picked and dropped paths are first split: sealed files are imported, the rest go
 * through a question and a task sheet, then one at a time through download, sealing in a worker,
 * hashing, the message and the offer. Sheet and task share the same row objects, and an atomic
 * flag carries cancellation into the worker. Screens are held as guarded pointers and checked
 * again after a wait, because a widget may go while a sheet or worker runs.
 */
#include "app/ui/chat/chat_files.h"

#include "app/crypto/qvf.h"
#include "app/generated/app_localizations.h"
#include "app/generated/localizations_scope.h"
#include "app/models/chat_message.h"
#include "app/models/file_names.h"
#include "app/models/file_task.h"
#include "app/services/app_flags.h"
#include "app/services/archive_store.h"
#include "app/services/chat_store.h"
#include "app/services/file_digest.h"
#include "app/services/media_preview_cache.h"
#include "app/services/secure_store.h"
#include "app/services/vault_notes.h"
#include "app/ui/app_icons.h"
#include "app/ui/app_images.h"
#include "app/ui/chat/audio_play_chip.h"
#include "app/ui/chat/chat_style.h"
#include "app/ui/chat/qvf_import.h"
#include "app/ui/file_dialogs.h"
#include "app/ui/file_task_sheet.h"
#include "app/ui/shared_sheets.h"
#include "app/ui/system_share.h"
#include "app/utils/error_text.h"
#include "base/futures.h"
#include "base/guarded_continuation.h"
#include "base/isolate_task.h"

#include "mosswick/src/app_toast.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/empty_states.h"
#include "mosswick/src/files/file_helpers.h"
#include "mosswick/src/icons.h"
#include "mosswick/src/record_rows.h"
#include "mosswick/src/settings_rows.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/sheet_menus.h"
#include "mosswick/src/surface_painting.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QApplication>
#include <QClipboard>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>
#include <QVBoxLayout>

#include <atomic>

namespace app {

using namespace Qt::Literals::StringLiterals;

namespace {

using Screen = QPointer<QWidget>;

void logLine(QStringView prefix, const QString& text)
{
    // Without noquote() QDebug would wrap the string in quotes and escape its line breaks, which
    // would make a logged trace hard to read.
    qDebug().noquote() << prefix.toString() + text;
}

// Runs `step` for 0 to count - 1, each once the one before has completed; stops
// after a step that answers false.
QFuture<void> forEachInTurn(int index, int count, std::shared_ptr<const std::function<QFuture<bool>(int)>> step)
{
    // Ends the recursion, and also covers a count of 0: the future is then ready at once and
    // `step` is never called.
    if (index >= count) {
        return base::readyFuture();
    }
    // The next round starts only inside this continuation, so two steps never overlap. unwrap()
    // flattens the nested futures, so the caller's future finishes with the last step. If a step
    // fails, the continuation is skipped because it takes a plain value; no later step runs and
    // the exception reaches the caller.
    return (*step)(index)
        .then(base::continuationContext(),
              [index, count, step](bool goOn) -> QFuture<void> {
                  if (!goOn) {
                      return base::readyFuture();
                  }
                  return forEachInTurn(index + 1, count, step);
              })
        .unwrap();
}

QFuture<void> forEachInTurn(int count, std::function<QFuture<bool>(int)> step)
{
    // One shared copy of the function serves all rounds. Passing the function itself would copy
    // its captures, such as lists of paths and entries, for each index.
    return forEachInTurn(0, count, std::make_shared<const std::function<QFuture<bool>(int)>>(std::move(step)));
}

// A message id as this application makes them: digits, letters, "-" and "_" only.
bool isPlainId(const QString& id)
{
    // Ids become part of paths in handoffCopyPath and vaultStagingName. With 1 to 80 characters
    // and neither dots nor slashes allowed, an id such as "../x" or an empty one is refused before
    // a path is built from it.
    static const QRegularExpression kPlainId(u"^[A-Za-z0-9_-]{1,80}$"_s);
    return kPlainId.match(id).hasMatch();
}

// "Don't show again" with its box in front, ticked in the primary colour.
class DontShowAgainBox final : public mosswick::TapTarget
{
public:
    // The tick is written to a bool shared with confirmEncrypt, which reads it once the sheet has
    // answered, when this widget may already be gone.
    explicit DontShowAgainBox(const QString& label, std::shared_ptr<bool> ticked) : _ticked(std::move(ticked))
    {
        setObjectName(u"dontShowAgain"_s);
        setAccessibleName(label);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 8, 0, 8);
        row->setSpacing(8);
        _box = new mosswick::IconView(icons::checkBoxOutlineBlank(), 24);
        row->addWidget(_box);
        row->addWidget(new mosswick::TextView(label), 1);
        connect(this, &QAbstractButton::toggled, this, [this](bool on) {
            *_ticked = on;
            _box->setIcon(on ? icons::checkBox() : icons::checkBoxOutlineBlank());
            _box->setColor(on ? QColor::fromRgba(kChatFileAccent) : QColor());
        });
    }

protected:
    // Draws nothing of its own: the icon and the label are child widgets that paint themselves.
    void paintEvent(QPaintEvent*) override {}

private:
    std::shared_ptr<bool> _ticked;
    mosswick::IconView* _box;
};

// The question before sealing: true to go on.
QFuture<bool> confirmEncrypt(QWidget* screen, const ChatFileServices& services, const QStringList& names,
                             const QString& title, bool confirm)
{
    // The continuation below keeps this pointer while the sheet is open, so the flags have to
    // outlive the question.
    AppFlags* flags = &services.imports.intake.flags;
    // Two ways past the question: the caller asks for none, or an earlier "Don't show again" was
    // stored. Both answer yes without showing a sheet.
    if (!confirm || flags->skipEncryptFileConfirm()) {
        return base::readyFuture(true);
    }
    const auto texts = l10n(screen);
    const bool single = names.size() == 1;
    auto ticked = std::make_shared<bool>(false);
    YesNoOptions options;
    options.message = single ? texts->encryptFileMessage(names.first(), title)
                             : texts->encryptFilesMessage(names.size(), title);
    options.content = new DontShowAgainBox(texts->dontShowAgain(), ticked);
    return showYesNoSheet(screen, single ? texts->encryptFileQuestion() : texts->encryptFilesQuestion(), options)
        .then(base::continuationContext(), [flags, ticked](const std::optional<bool>& answer) {
            // A sheet that closes without an answer gives an empty optional and counts as no.
            const bool yes = answer.value_or(false);
            // The tick is stored only together with a yes. Someone who ticks the box and then
            // declines is asked again next time; otherwise later files would be sealed without a
            // question after a refusal.
            if (yes && *ticked) {
                flags->setSkipEncryptFileConfirm();
            }
            return yes;
        });
}

void deleteFiles(const QStringList& files)
{
    // A file that is already gone is passed over, and a removal that fails is not reported.
    for (const QString& file : files) {
        if (QFileInfo::exists(file)) {
            QFile::remove(file);
        }
    }
}

// Everything one entry's sealing needs, shared by its steps.
struct EntryJob
{
    // The window may close while the job is under way, so this is tested before a sheet is shown
    // on it.
    Screen screen;
    ChatFileServices services;
    IdentityKeys keys;
    QString peer;
    QString source;
    QString name;
    // The same row object the task sheet was given: what the job writes here is what the sheet can
    // show after `controls.changed()`.
    std::shared_ptr<FileTaskRow> row;
    FileTaskControls controls;
    // Set on the application's thread and read by the worker, hence atomic. All entries of one run
    // share it.
    std::shared_ptr<std::atomic<bool>> cancelled;
    std::shared_ptr<const AppLocalizations> texts;
    // The name the archive chose for the sealed file, as opposed to `name`, which the user sees.
    // This and `output`, its full path, stay empty until encryptOneIntoRow fills them in.
    QString outputName;
    QString output;
};

// Runs the encryption in a worker and links it both ways: fractions travel from the worker to the
// row through queued calls, and cancellation travels back through the atomic flag. The returned
// future fails with FileTaskCancelled after a cancellation and with the sealing's own exception
// otherwise, so the caller has to tell the two apart.
QFuture<void> sealInWorker(const std::shared_ptr<EntryJob>& job)
{
    QPointer<QObject> home(QCoreApplication::instance());
    auto row = job->row;
    auto controls = job->controls;
    auto cancelled = job->cancelled;
    // Runs on the application's thread, which keeps `row` and `controls` out of the worker's
    // hands. It also copies a cancellation into the atomic flag, which matters when the controls
    // have no `whenCancelled` hook: the worker then stops at a later progress report.
    auto onFraction = [row, controls, cancelled](double fraction) {
        if (controls.cancelled()) {
            cancelled->store(true);
            return;
        }
        row->progress = fraction;
        controls.changed();
    };
    QvfSealOptions options;
    options.onProgress = [home, cancelled, onFraction](double fraction) {
        // Called by encryptQvf in the worker. Throwing is how the sealing is broken off: the
        // exception unwinds through encryptQvf and comes out of the worker's future. Cancelling
        // therefore takes effect at the next progress report, not at once.
        if (cancelled->load()) {
            throw FileTaskCancelled();
        }
        if (home) {
            // Queued, so the worker goes on without waiting for the interface. `home` is the
            // application object, and its thread is where the call lands.
            QMetaObject::invokeMethod(
                home.data(), [onFraction, fraction]() { onFraction(fraction); }, Qt::QueuedConnection);
        }
    };
    options.clock = &job->services.clock;
    // The worker gets its own copies of the values instead of the job, so it does not read fields
    // that the other thread may change.
    return base::runInWorker([source = job->source, name = job->name, output = job->output, peer = job->peer,
                              keys = job->keys, options]() {
        encryptQvf(source, name, output, QStringList{peer}, keys, options);
    });
}

// After the sealed file is written: its hash, the message, the companion's offer.
QFuture<void> storeAndOffer(const std::shared_ptr<EntryJob>& job)
{
    ChatStore* chats = &job->services.imports.intake.chats;
    // The size of the source as sealIntoRow read it, not that of the sealed file; 0 when it is
    // unknown.
    const qint64 size = job->row->size.value_or(0);
    // The digest is taken over the sealed output, so this can only follow a finished sealing. The
    // message is stored before the offer because marking it as handed off needs its id.
    return fileSha256(job->output)
        .then(base::continuationContext(), base::whileAlive(chats, [job, chats, size](const QString& digest) {
                  return chats->addOutgoingFile(job->name, size, job->peer, digest, job->outputName);
              }))
        .unwrap()
        .then(base::continuationContext(),
              [job, chats](QFuture<ChatMessage> stored) -> QFuture<void> {
                  // Taking the future instead of its value lets this block see a failure of the
                  // hashing as well as one of the chat store, since an exception from the first
                  // step passes through to here.
                  try {
                      stored.waitForFinished();
                  } catch (...) {
                      // No message names the sealed file: it would only lie in the folder and every backup.
                      QFile::remove(job->output);
                      // Thrown on so that the whole run ends. A failed sealing only marks its row
                      // and lets the next file have its turn; a failure here skips the
                      // continuations up to forEachInTurn, and no later entry starts.
                      throw;
                  }
                  const ChatMessage message = stored.result();
                  // Without a companion to offer the file to, the stored message is the end of the
                  // work.
                  if (!job->services.offerFile) {
                      return base::readyFuture();
                  }
                  return job->services.offerFile(job->output, job->peer, job->outputName)
                      .then(base::continuationContext(),
                            base::whileAlive(chats, [job, chats, id = message.id()](
                                                        const OutgoingPushResult& result) -> QFuture<void> {
                                // Only an accepted offer marks the message. After a refusal it
                                // stays as addOutgoingFile stored it, and the file can still be
                                // handed over by copying or showing it.
                                if (result.accepted) {
                                    return chats->markHandedOff(job->peer, id, true);
                                }
                                // A refusal without a reason stays silent, and so does one whose
                                // screen has closed.
                                if (result.reason && job->screen) {
                                    (void)showErrorSheet(job->screen, result.noPeerChat()
                                                                          ? job->texts->parluneNoChatWithPeer()
                                                                          : job->texts->parlunePushRejected());
                                }
                                return base::readyFuture();
                            }))
                      .unwrap();
              })
        .unwrap();
}

// Seals one local file and keeps the row in step. Cancellation and sealing errors are settled here
// and complete the future normally, so they do not stop the run; only what storeAndOffer throws
// goes further up.
QFuture<void> sealIntoRow(const std::shared_ptr<EntryJob>& job)
{
    const QFileInfo info(job->source);
    // Read again although encryptFilesTask already did: a cloud file may have been downloaded in
    // between. If the file has vanished, the earlier size stays.
    job->row->size = info.exists() ? std::optional<qint64>(info.size()) : job->row->size;
    job->row->state = FileTaskState::working;
    job->controls.changed();
    return sealInWorker(job)
        .then(base::continuationContext(),
              [job](QFuture<void> sealed) -> QFuture<void> {
                  try {
                      sealed.waitForFinished();
                  } catch (const FileTaskCancelled&) {
                      // A cancelled sealing may have written part of its output, which goes. The
                      // row gets no error, and forEachInTurn stops by itself because the next step
                      // finds the controls cancelled.
                      QFile::remove(job->output);
                      return base::readyFuture();
                  } catch (...) {
                      // The log gets the error with its trace, the row only the short text. The
                      // future still completes normally, so with three files and a failure in the
                      // second, the third is sealed all the same.
                      const std::exception_ptr error = std::current_exception();
                      logLine(kEncryptFailedLine, errorTextWithTrace(error));
                      QFile::remove(job->output);
                      job->row->state = FileTaskState::failed;
                      job->row->error = job->texts->encryptionError(errorText(error));
                      job->controls.changed();
                      return base::readyFuture();
                  }
                  // The last reported fraction need not be 1, so the row is filled up here. It
                  // shows as done before the hash, the message and the offer, which follow in
                  // storeAndOffer.
                  job->row->state = FileTaskState::done;
                  job->row->progress = 1;
                  job->controls.changed();
                  return storeAndOffer(job);
              })
        .unwrap();
}

// Takes one entry from its source to the stored message: check that it exists, reserve an output,
// download if needed, seal. Failures that concern this file alone end in its row, with a future
// that completes normally. A refusal by the archive leaves as an exception thrown directly from
// this call, which encryptFilesTask turns into a failed future.
QFuture<void> encryptOneIntoRow(const std::shared_ptr<EntryJob>& job)
{
    if (!QFileInfo::exists(job->source)) {
        job->row->state = FileTaskState::failed;
        job->row->error = job->texts->fileOpenFailed();
        job->controls.changed();
        return base::readyFuture();
    }
    ArchiveStore* archive = &job->services.imports.intake.archive;
    job->outputName = archive->newQvfName();
    job->output = archive->resolveQvf(job->peer, job->outputName);
    QFuture<bool> local = base::readyFuture(true);
    // A placeholder has a name and a size but its content is still in the cloud, so it has to be
    // fetched before the worker reads it.
    if (job->services.placeholders->isDataless(job->source)) {
        job->row->state = FileTaskState::downloading;
        job->controls.changed();
        // Three endings: fetched gives true, fetched but cancelled meanwhile gives false, and a
        // failed download gives false after the row has been marked. Because onFailed comes last
        // and answers with a value, a download error does not end the run.
        local = materializeCloudFile(job->source, job->services.openCloudFile)
                    .then(base::continuationContext(), [job]() { return !job->controls.cancelled(); })
                    .onFailed(base::continuationContext(), [job](const QException& error) {
                        logLine(kCloudDownloadFailedLine, errorText(error));
                        job->row->state = FileTaskState::failed;
                        job->row->error = job->texts->cloudDownloadFailedShort();
                        job->controls.changed();
                        return false;
                    });
    }
    // False skips the sealing of this entry only; the future completes and the next entry is
    // tried.
    return local
        .then(base::continuationContext(),
              [job](bool goOn) -> QFuture<void> { return goOn ? sealIntoRow(job) : base::readyFuture(); })
        .unwrap();
}

QFuture<void> runEncryptSheet(const Screen& screen, const ChatFileServices& services,
                              const QList<SourceEntry>& entries, const QStringList& names, const IdentityKeys& keys,
                              const QString& peer)
{
    const auto texts = l10n(screen);
    FileTaskRows rows;
    // One row for each name in the same order, because encryptFilesTask matches rows and entries
    // by index.
    for (const QString& name : names) {
        auto row = std::make_shared<FileTaskRow>();
        row->name = name;
        rows.push_back(row);
    }
    // Made before `rows` is moved into the sheet. The task keeps its own copy of the list, and
    // both copies point to the same row objects.
    FileTask task = encryptFilesTask(screen, services, entries, rows, keys, peer);
    FileTaskSheetOptions options;
    options.finishedTitle = [texts](int done, int total) { return texts->encryptedCountOfTotal(done, total); };
    return runFileTaskSheet(screen, std::move(rows), std::move(task),
                            names.size() == 1 ? texts->encryptingFile() : texts->encryptingFiles(), options);
}

QString lastSegment(const QString& path)
{
    // Accepts both kinds of slash and cuts after the later one. For "/home/u/a.pdf" the last slash
    // is at 7, so mid(8) gives "a.pdf". Without a slash both searches give -1 and the whole string
    // is the name; a path that ends in a slash gives an empty name.
    const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return slash >= 0 ? path.mid(slash + 1) : path;
}

} // namespace

// -- Sealing files for a contact

QString SourceEntry::displayName() const
{
    return nameOverride ? *nameOverride : lastSegment(source);
}

// Builds the work but does not start it: the returned function runs when the sheet calls it with
// its controls. `entries` must hold at least as many items as `rows`, since both are read with the
// same index.
FileTask encryptFilesTask(QWidget* screen, const ChatFileServices& services, const QList<SourceEntry>& entries,
                          const FileTaskRows& rows, const IdentityKeys& keys, const QString& peer)
{
    const Screen guard(screen);
    const auto texts = l10n(screen);
    return [guard, services, entries, keys, peer, rows, texts](FileTaskControls controls) {
        // All sizes are filled in before the first file starts, so waiting rows can show theirs
        // too. A missing file keeps an empty size here and is reported when its turn comes.
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const QFileInfo info(entries.at(static_cast<qsizetype>(i)).source);
            if (info.exists()) {
                rows[i]->size = info.size();
            }
        }
        controls.changed();
        // One flag for the whole run, so cancelling during the first file also holds for the ones
        // after it.
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        if (controls.whenCancelled) {
            controls.whenCancelled([cancelled]() { cancelled->store(true); });
        }
        return forEachInTurn(static_cast<int>(rows.size()), [=](int i) -> QFuture<bool> {
            // Checked before each entry. False ends the loop, so after a cancellation or once the
            // screen is gone no further file is begun.
            if (controls.cancelled() || !guard) {
                return base::readyFuture(false);
            }
            // The values follow the order of EntryJob's fields. The two empty strings at the end
            // are the output's name and path, which encryptOneIntoRow sets.
            auto job = std::make_shared<EntryJob>(EntryJob{guard, services, keys, peer, entries.at(i).source,
                                                           entries.at(i).displayName(),
                                                           rows[static_cast<std::size_t>(i)], controls, cancelled,
                                                           texts, QString(), QString()});
            try {
                // True whenever the future completes normally, even if the row failed: one bad
                // file does not hold up the others. Only an exception ends the loop.
                return encryptOneIntoRow(job).then([]() { return true; });
            } catch (...) {
                // The archive refused the output's place: the whole operation ends with it.
                return QtFuture::makeExceptionalFuture<bool>(std::current_exception());
            }
        });
    };
}

// Asks, then seals all entries in one sheet. With `deleteSource` the source files are removed at
// the end whatever happens: after a no, after the screen has closed, after success and after a
// failure.
QFuture<void> encryptFilesFor(QWidget* screen, const ChatFileServices& services, const QList<SourceEntry>& entries,
                              const IdentityKeys& keys, const QString& peer, const QString& title,
                              EncryptOptions options)
{
    if (entries.isEmpty()) {
        return base::readyFuture();
    }
    QStringList names;
    QStringList sources;
    for (const SourceEntry& entry : entries) {
        names << entry.displayName();
        sources << entry.source;
    }
    // Holds its own list of paths, because it runs long after this function has returned.
    const auto cleanUp = [sources, deleteSource = options.deleteSource]() {
        if (deleteSource) {
            deleteFiles(sources);
        }
    };
    Screen guard(screen);
    return confirmEncrypt(screen, services, names, title, options.confirm)
        .then(base::continuationContext(),
              [guard, services, entries, names, keys, peer, cleanUp](QFuture<bool> answer) -> QFuture<void> {
                  // result() may only be called on a future that has a result, so the states are
                  // checked first. A question that was cancelled or failed counts as a no and
                  // still reaches the clean-up, which a continuation taking a plain bool would
                  // skip.
                  const bool yes = answer.isValid() && !answer.isCanceled() && answer.resultCount() > 0 &&
                                   answer.result();
                  if (!yes || !guard) {
                      cleanUp();
                      return base::readyFuture();
                  }
                  return runEncryptSheet(guard, services, entries, names, keys, peer)
                      .then(base::continuationContext(), [cleanUp](QFuture<void> done) {
                          // Clean-up comes first because waitForFinished() rethrows a failure of
                          // the run; the other way round, an exception would leave the sources on
                          // disk.
                          cleanUp();
                          done.waitForFinished();
                      });
              })
        .unwrap();
}

// For a file the application made itself: `source` is deleted afterwards, also when the user
// declines. Pass a temporary copy, not a file the user wants to keep.
QFuture<void> encryptFileFor(QWidget* screen, const ChatFileServices& services, const IdentityKeys& keys,
                             const QString& displayName, const QString& peer, const QString& title,
                             const QString& source, bool confirm)
{
    return encryptFilesFor(screen, services, {SourceEntry{displayName, source}}, keys, peer, title,
                           EncryptOptions{.confirm = confirm, .deleteSource = true});
}

QFuture<void> attachFile(QWidget* screen, const ChatFileServices& services, const IdentityKeys& keys,
                         OpenChatAndWait openOtherChat, const QString& peer, const QString& title)
{
    Screen guard(screen);
    return openFile(screen)
        .then(base::continuationContext(),
              [guard, services, keys, openOtherChat, peer, title](QFuture<std::optional<QString>> picked) {
                  std::optional<QString> path;
                  try {
                      // A failed dialog makes result() throw, so it is logged and shown here. An
                      // empty optional below means that nothing was picked and ends quietly.
                      path = picked.result();
                  } catch (...) {
                      logLine(kPickFailedLine, errorTextWithTrace(std::current_exception()));
                      if (guard) {
                          (void)showErrorSheet(guard, l10n(guard)->fileOpenFailed());
                      }
                      return base::readyFuture();
                  }
                  if (!path || !guard) {
                      return base::readyFuture();
                  }
                  // A picked file takes the same way as a dropped one, so a sealed file that is
                  // picked is imported and not sealed a second time.
                  return handleDroppedFiles(guard, services, keys, openOtherChat, {*path}, peer, title);
              })
        .unwrap();
}

QFuture<void> handleDroppedFiles(QWidget* screen, const ChatFileServices& services, const IdentityKeys& keys,
                                 OpenChatAndWait openOtherChat, const QStringList& paths, const QString& peer,
                                 const QString& title)
{
    Screen guard(screen);
    return importQvfAndCollectRegular(screen, services, keys, std::move(openOtherChat), paths)
        .then(base::continuationContext(),
              [guard, services, keys, peer, title](const std::optional<QStringList>& regular) -> QFuture<void> {
                  // Nothing left to seal: the screen has gone, or none of the paths was an
                  // ordinary file.
                  if (!regular || regular->isEmpty() || !guard) {
                      return base::readyFuture();
                  }
                  QList<SourceEntry> entries;
                  for (const QString& path : *regular) {
                      entries << SourceEntry{std::nullopt, path};
                  }
                  return encryptFilesFor(guard, services, entries, keys, peer, title);
              })
        .unwrap();
}

// Sorts files dropped where no conversation is open: sealed ones are imported first, and for the
// rest the user picks a recipient or the vault. The answer is true only when files were handed to
// the vault; sealing for a contact, giving up and finding nothing to seal all answer false.
QFuture<bool> routeDroppedFilesOutsideChat(QWidget* screen, const ChatFileServices& services,
                                           const IdentityKeys& keys, OpenChatAndWait openChat,
                                           const QStringList& paths)
{
    Screen guard(screen);
    // Ties the caller's function to the screen: once that is gone, or if no function was given, an
    // import goes on without opening a conversation.
    OpenChatAndWait openImported = [guard, openChat](const QString& peer) {
        return guard && openChat ? openChat(peer) : base::readyFuture();
    };
    return importQvfAndCollectRegular(screen, services, keys, openImported, paths)
        .then(base::continuationContext(),
              [guard, services, keys, openChat](const std::optional<QStringList>& regular) -> QFuture<bool> {
                  if (!regular || regular->isEmpty() || !guard) {
                      return base::readyFuture(false);
                  }
                  const QStringList files = *regular;
                  // A picker supplied with the services takes the place of the built-in one; both
                  // answer with the same kind of value.
                  return (services.pickRecipient
                              ? services.pickRecipient(guard, keys)
                              : showChatRecipientPicker(guard, services.picker, services.clock, keys, true))
                      .then(base::continuationContext(),
                            [guard, services, keys, openChat, files](const std::optional<QString>& target)
                                -> QFuture<bool> {
                                if (!target || !guard) {
                                    return base::readyFuture(false);
                                }
                                // These two answers stand for the vault, and any other is taken as
                                // a contact's address. "vault-root" passes true and false to
                                // set(), "vault" passes false and true.
                                if (*target == u"vault"_s || *target == u"vault-root"_s) {
                                    QList<VaultIncomingItem> items;
                                    for (const QString& file : files) {
                                        VaultIncomingItem item;
                                        item.kind = VaultIncomingItem::Kind::file;
                                        item.label = QFileInfo(file).fileName();
                                        item.path = file;
                                        item.tempCopy = false; // the user's own file
                                        items << item;
                                    }
                                    services.vaultIncoming.set(items, *target == u"vault-root"_s,
                                                               *target == u"vault"_s);
                                    return base::readyFuture(true);
                                }
                                const QString peer = *target;
                                return services.imports.intake.secureStore.loadContacts()
                                    .then(base::continuationContext(),
                                          [guard, services, keys, openChat, files,
                                           peer](const QList<Contact>& contacts) -> QFuture<bool> {
                                              const QString title = chatTitle(contacts, peer);
                                              // The conversation is opened before the question
                                              // appears. That can take time or close the old
                                              // screen, hence the fresh check of `guard` inside.
                                              return (openChat ? openChat(peer) : base::readyFuture())
                                                  .then(base::continuationContext(),
                                                        [guard, services, keys, files, peer, title]() {
                                                            if (!guard) {
                                                                return base::readyFuture(false);
                                                            }
                                                            QList<SourceEntry> entries;
                                                            for (const QString& file : files) {
                                                                entries << SourceEntry{std::nullopt, file};
                                                            }
                                                            return encryptFilesFor(guard, services, entries, keys,
                                                                                   peer, title)
                                                                .then([]() { return false; });
                                                        })
                                                  .unwrap();
                                          })
                                    .unwrap();
                            })
                      .unwrap();
              })
        .unwrap();
}

// Goes through the paths one at a time, imports the sealed ones and returns the others in their
// original order. An empty list means that nothing is left to seal; no list at all means that the
// screen went away, and what was collected until then is dropped.
QFuture<std::optional<QStringList>> importQvfAndCollectRegular(QWidget* screen, const ChatFileServices& services,
                                                               const IdentityKeys& keys, OpenChatAndWait onImported,
                                                               const QStringList& paths)
{
    Screen guard(screen);
    // Shared with the steps, which run after this function has returned and add to the same list.
    auto regular = std::make_shared<QStringList>();
    auto gone = std::make_shared<bool>(false);
    auto step = [guard, services, keys, onImported, paths, regular, gone](int index) -> QFuture<bool> {
        const QString path = paths.at(index);
        // A path that no longer exists is passed over; true lets the next one have its turn.
        if (!QFileInfo::exists(path)) {
            return base::readyFuture(true);
        }
        if (!guard) {
            *gone = true;
            return base::readyFuture(false);
        }
        QFuture<bool> local = base::readyFuture(true);
        // Only placeholders named .qvf are fetched here, since they may need importing at once. A
        // placeholder such as "report.pdf" stays in the cloud for now, is listed as ordinary, and
        // is downloaded by encryptOneIntoRow if the user agrees to seal it.
        if (services.placeholders->isDataless(path) && fileExt(path) == u"qvf"_s) {
            local = downloadCloudFileWithSheet(guard, path, services.openCloudFile);
        }
        return local
            .then(base::continuationContext(),
                  [guard, services, keys, onImported, path, regular, gone](bool fetched) -> QFuture<bool> {
                      // The download did not succeed: this path is left out, neither imported nor
                      // listed, and the next one is tried.
                      if (!fetched) {
                          return base::readyFuture(true);
                      }
                      bool sealed = false;
                      // A placeholder is not examined, as its content is not on this disk; it
                      // counts as ordinary. For local files looksLikeQvf decides, so the extension
                      // alone does not make a file sealed.
                      if (!services.placeholders->isDataless(path)) {
                          try {
                              sealed = looksLikeQvf(path);
                          } catch (const base::Error&) {
                              sealed = false; // unreadable: its sealing reports it
                          }
                      }
                      if (!sealed) {
                          *regular << path;
                          return base::readyFuture(true);
                      }
                      // Checked again because the download may have taken a while and the import
                      // needs a screen for its sheets.
                      if (!guard) {
                          *gone = true;
                          return base::readyFuture(false);
                      }
                      return importQvf(guard, services.imports, keys, path)
                          .then(base::continuationContext(),
                                [onImported](const std::optional<QString>& peer) -> QFuture<bool> {
                                    // An import that names no contact still lets the next file
                                    // have its turn.
                                    if (!peer || !onImported) {
                                        return base::readyFuture(true);
                                    }
                                    // The next path waits until the caller's function has finished
                                    // for this one, so several imports do not open conversations
                                    // on top of each other.
                                    return onImported(*peer).then([]() { return true; });
                                })
                          .unwrap();
                  })
            .unwrap();
    };
    return forEachInTurn(static_cast<int>(paths.size()), step)
        .then(base::continuationContext(), [regular, gone]() -> std::optional<QStringList> {
            if (*gone) {
                return std::nullopt;
            }
            return *regular;
        });
}

// -- Sealed files in conversations

std::optional<QString> handoffCopyPath(const QString& tempDir, const ChatMessage& message)
{
    // The id becomes a folder of its own, so two messages that both carry "scan.pdf" get separate
    // copies and neither overwrites the other.
    if (!isPlainId(message.id())) {
        return std::nullopt;
    }
    // The file name comes with the message, so it goes through safeBaseName before it joins the
    // path. The suffix is added first, which leaves something to clean even when the message has
    // no name.
    const QString name = mosswick::safeBaseName(message.fileName().value_or(QString()) + kSealedSuffix.toString());
    return QDir(tempDir).filePath(kHandoffFolder.toString() + u'/' + message.id() + u'/' + name);
}

// Builds the temporary file's name from the prefix and the id instead of the message's file name,
// so staged files of different messages do not collide.
std::optional<QString> vaultStagingName(const ChatMessage& message)
{
    if (!isPlainId(message.id())) {
        return std::nullopt;
    }
    static const QRegularExpression kPlainExtension(u"^[a-z0-9]{1,10}$"_s);
    const QString ext = fileExt(message.fileName());
    QString name = kToVaultPrefix.toString() + message.id();
    // The extension is kept only if it is 1 to 10 lowercase letters or digits: "jpeg" is appended
    // as ".jpeg", while "a b" or an empty one leaves the name without an extension.
    if (kPlainExtension.match(ext).hasMatch()) {
        name += u'.' + ext;
    }
    return name;
}

// Answers true only if the file manager was called without an error; chatFileMenuItems relies on
// that before it marks the message as handed off.
bool revealQvf(QWidget* screen, const ChatFileServices& services, const ChatMessage& message, const QString& peer)
{
    const std::optional<QString> stored = storedQvfFile(screen, services.imports.intake.archive, peer, message);
    if (!stored || !screen) {
        return false;
    }
    try {
        mosswick::revealInFileManager(*stored, true);
        return true;
    } catch (...) {
        logLine(kRevealQvfFailedLine, errorTextWithTrace(std::current_exception()));
        (void)showErrorSheet(screen, l10n(screen)->fileOpenFailed());
        return false;
    }
}

namespace {

// One clipboard item holding the file, as file managers and messengers paste it.
void putFileOnClipboard(const QString& file)
{
    const QUrl url = QUrl::fromLocalFile(file);
    auto* data = new QMimeData;
    data->setUrls({url});
    data->setData(kCopiedFilesMime.toString(), "copy\n" + url.toEncoded());
    // The clipboard takes ownership of `data`, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(data);
}

} // namespace

// Puts a copy on the clipboard, under a readable name in the temporary folder, so other programs
// are not pointed at the archive's own file. The copying runs in a worker, the clipboard is set
// afterwards in the continuation. The answer tells whether the clipboard now holds the file.
QFuture<bool> copyQvfToClipboard(QWidget* screen, const ChatFileServices& services, const ChatMessage& message,
                                 const QString& peer)
{
    const std::optional<QString> stored = storedQvfFile(screen, services.imports.intake.archive, peer, message);
    if (!stored || !screen) {
        return base::readyFuture(false);
    }
    Screen guard(screen);
    const QString source = *stored;
    const QString id = message.id();
    const ChatMessage copy = message;
    // Captures values only: `message` is a reference that may be gone by the time the worker runs.
    return base::runInWorker([source, copy]() {
               const std::optional<QString> target = handoffCopyPath(mosswick::appTempDir(), copy);
               if (!target) {
                   // Thrown instead of returned, so that a refused id, a missing folder and a
                   // failed copy all arrive at the one catch below.
                   throw base::InvalidArgumentError(u"Not a message id"_s);
               }
               if (!QDir().mkpath(QFileInfo(*target).absolutePath())) {
                   throw base::FileSystemError(u"Cannot create the hand-off folder"_s);
               }
               return mosswick::copyFileTo(source, *target, [](const QString& line) { qDebug().noquote() << line; });
           })
        .then(base::continuationContext(), [guard](QFuture<QString> copied) {
            try {
                // result() rethrows whatever the worker threw, so the clipboard is touched only
                // after a complete copy.
                putFileOnClipboard(copied.result());
            } catch (...) {
                logLine(kCopyQvfFailedLine, errorTextWithTrace(std::current_exception()));
                if (guard) {
                    (void)showErrorSheet(guard, l10n(guard)->fileSaveFailed());
                }
                return false;
            }
            // Only the toast depends on the screen. If that has closed, the answer is still true,
            // because the clipboard does hold the file.
            if (guard) {
                mosswick::showAppToast(guard, l10n(guard)->qvfCopiedToast(), std::nullopt,
                                       mosswick::AppToastStyle::card);
            }
            return true;
        });
}

QFuture<void> markQvfHandedOff(const ChatFileServices& services, const QString& peer, const ChatMessage& message)
{
    // A message that no longer waits for its hand-off is left alone, so copying or showing the
    // same file again writes nothing to the store.
    if (!message.awaitsHandoff()) {
        return base::readyFuture();
    }
    return services.imports.intake.chats.markHandedOff(peer, message.id());
}

// Makes the three items without a parent; the caller has to put them into a menu, which then owns
// them. Their handlers hold copies of the services, keys and message, since they run long after
// this call, and check the screen before they act.
QList<mosswick::AppBottomSheetMenuItem*> chatFileMenuItems(QWidget* screen, const ChatFileServices& services,
                                                           const IdentityKeys& keys, const ChatMessage& message,
                                                           const QString& peer)
{
    const auto texts = l10n(screen);
    Screen guard(screen);
    mosswick::AppBottomSheetMenuItem::Options decrypt;
    decrypt.icon = svgAssetIcon(QString::fromUtf16(kDecryptIconOutline));
    decrypt.label = texts->decryptAndSaveAction();
    decrypt.result = QVariant();
    decrypt.onTap = [guard, services, keys, message, peer]() {
        if (guard) {
            (void)saveDecryptedFile(guard, services, keys, message, peer);
        }
    };
    mosswick::AppBottomSheetMenuItem::Options copy;
    copy.icon = mosswick::icons::contentCopy();
    copy.label = texts->copyQvfAction();
    copy.result = QVariant();
    // The hand-off is marked only once the copy has reached the clipboard. If the copying fails,
    // or the screen closes first, the message keeps waiting for it.
    copy.onTap = [guard, services, message, peer]() {
        if (!guard) {
            return;
        }
        (void)copyQvfToClipboard(guard, services, message, peer)
            .then(base::continuationContext(), base::whileAlive(guard.data(), [services, message, peer](bool copied) {
                return copied ? markQvfHandedOff(services, peer, message) : base::readyFuture();
            }))
            .unwrap();
    };
    mosswick::AppBottomSheetMenuItem::Options reveal;
    reveal.icon = icons::folderOpen();
    // Linux has no Explorer: the file manager's own words.
    reveal.label = texts->showInFolder();
    reveal.result = QVariant();
    reveal.onTap = [guard, services, message, peer]() {
        if (guard && revealQvf(guard, services, message, peer)) {
            (void)markQvfHandedOff(services, peer, message);
        }
    };
    return {new mosswick::AppBottomSheetMenuItem(decrypt), new mosswick::AppBottomSheetMenuItem(copy),
            new mosswick::AppBottomSheetMenuItem(reveal)};
}

QFuture<void> saveDecryptedFile(QWidget* screen, const ChatFileServices& services, const IdentityKeys& keys,
                                const ChatMessage& message, const QString& peer)
{
    const std::optional<QString> stored = storedQvfFile(screen, services.imports.intake.archive, peer, message);
    if (!stored || !screen) {
        return base::readyFuture();
    }
    return deliverDecryptedQvf(screen, std::nullopt, keys, *stored);
}

// Decrypts the message's file into the temporary folder and announces it to the vault. True means
// that it is staged, not that the vault has saved it: the message is deleted only by the item's
// `onSaved`, so giving up in the vault leaves the conversation as it was.
QFuture<bool> stageMessageForVault(QWidget* screen, const ChatFileServices& services, const IdentityKeys& keys,
                                   const ChatMessage& message, const QString& peer)
{
    const std::optional<QString> stored = storedQvfFile(screen, services.imports.intake.archive, peer, message);
    if (!stored || !screen) {
        return base::readyFuture(false);
    }
    const std::optional<QString> name = vaultStagingName(message);
    QString staging;
    // An empty `staging` stands for both failures, a message id that is refused and a temporary
    // folder that cannot be used, and both lead to the same error sheet below.
    try {
        if (name) {
            staging = mosswick::appTempFile(*name);
        }
    } catch (const base::Error& error) {
        logLine(kQvfDecryptFailedLine, error.message());
    }
    if (staging.isEmpty()) {
        (void)showErrorSheet(screen, l10n(screen)->fileSaveFailed());
        return base::readyFuture(false);
    }
    const QString displayName = message.fileName().value_or(QString());
    ChatStore* chats = &services.imports.intake.chats;
    VaultIncoming* incoming = &services.vaultIncoming;
    // The continuation is tied to the vault's inbox, the object it writes to, and not to the
    // screen: a file that has been decrypted is still announced if the screen closes meanwhile.
    return decryptWithSheetGuarded(screen, keys, displayName, staging, message.fileSize(), *stored)
        .then(base::continuationContext(),
              base::whileAlive(incoming, [incoming, chats, staging, displayName, peer, id = message.id()](bool decrypted) {
                  if (!decrypted) {
                      return false;
                  }
                  VaultIncomingItem item;
                  item.kind = VaultIncomingItem::Kind::file;
                  item.label = displayName;
                  item.path = staging;
                  // Marks the file as the application's own temporary copy, unlike the user's
                  // files in routeDroppedFilesOutsideChat, which are passed with false.
                  item.tempCopy = true;
                  // The file moves: the message goes once the vault has it.
                  item.onSaved = [chats, peer, id]() { return chats->deleteMessage(peer, id); };
                  incoming->set({item});
                  return true;
              }));
}

namespace {

mosswick::SettingsListRow* cardRow(const QString& label, const QString& value, std::function<void()> onTap = {})
{
    mosswick::SettingsListRow::Options options;
    options.title = label;
    options.value = value;
    options.onTap = std::move(onTap);
    auto* row = new mosswick::SettingsListRow(std::move(options));
    row->setObjectName(u"ChatFileCardRow"_s);
    return row;
}

mosswick::AppActionChip* chip(const mosswick::Icon& icon, const QString& tooltip, QColor color,
                              std::function<void()> onTap)
{
    auto* chip = new mosswick::AppActionChip(icon, tooltip, std::move(onTap));
    chip->setColor(color);
    return chip;
}

} // namespace

QFuture<void> showChatFileCard(QWidget* screen, const ChatFileServices& services, ChatFileCardActions actions,
                               const IdentityKeys& keys, const ChatMessage& message, const QString& peer)
{
    const QString own = keys.address();
    // The two ends swap with the direction: for an outgoing message this side is the sender and
    // `peer` the recipient, for an incoming one the other way round.
    const QString sender = message.outgoing() ? own : peer;
    const QStringList recipients{message.outgoing() ? peer : own};
    // The time of sending if the message has one, otherwise the message's own time.
    const QDateTime time = message.sentAt().value_or(message.at());
    Screen guard(screen);
    // These rows need the contacts from the store, so they are loaded before the sheet opens; the
    // builder below has to return its widget at once and cannot wait.
    return intakeMetaRows(screen, services.imports.intake.secureStore, keys, recipients, sender, time)
        .then(base::continuationContext(),
              [guard, services, actions, keys, message, peer](const QList<IntakeRow>& meta) -> QFuture<void> {
                  if (!guard) {
                      return base::readyFuture();
                  }
                  const auto texts = l10n(guard);
                  const QString name = message.fileName().value_or(QString());
                  const QColor green = QColor::fromRgba(kChatFileIconColor);
                  // Captures copies of everything, because the builder and the handlers inside it
                  // run after this continuation has returned.
                  mosswick::SheetBuilder builder = [=](QWidget*) -> QWidget* {
                      auto* card = new QWidget;
                      card->setObjectName(u"chatFileCard"_s);
                      // The handlers work on the card, not on the screen below it, so further
                      // sheets are opened from the card, and a tap that outlives the card does
                      // nothing.
                      QPointer<QWidget> self(card);
                      const auto close = [self]() {
                          if (self) {
                              mosswick::closeSheet(self);
                          }
                      };

                      auto* body = new QWidget;
                      auto* fields = new QVBoxLayout(body);
                      fields->setContentsMargins(0, 0, 0, 0);
                      fields->setSpacing(0);
                      // Puts a divider in front of each row but the first, so three rows get two
                      // dividers and the list neither begins nor ends with one.
                      const auto addRow = [fields](QWidget* row) {
                          if (fields->count() > 0) {
                              fields->addWidget(mosswick::settingsSectionDivider(false));
                          }
                          fields->addWidget(row);
                      };
                      for (const IntakeRow& row : meta) {
                          addRow(cardRow(row.first, row.second));
                      }
                      auto* nameRow = cardRow(texts->qvfImportFileName(), name, [self, name, texts]() {
                          if (self) {
                              (void)copyToClipboard(self, name, texts->vaultCopiedToast(texts->qvfImportFileName()));
                          }
                      });
                      nameRow->setToolTip(texts->copy());
                      addRow(nameRow);
                      if (message.fileSize()) {
                          addRow(cardRow(texts->qvfImportSize(), formatFileSize(*message.fileSize())));
                      }
                      // A text of blanks alone becomes empty here and gets no row.
                      const QString note = message.text().trimmed();
                      if (!note.isEmpty()) {
                          addRow(cardRow(texts->qvfImportNote(), note));
                      }

                      std::vector<QWidget*> chips;
                      const MediaKind kind = mediaKindOfName(message.fileName());
                      // Without media services, or for a file that is not audio, image or video,
                      // no preview chip is made. The file menu, vault and delete chips are there
                      // in either case.
                      if (services.media) {
                          const MediaPreviewServices media = *services.media;
                          if (kind == MediaKind::audio) {
                              AudioSource source;
                              // The sound is not decrypted when the card opens: the chip gets a
                              // function that provides the file when it is called. Its counterpart
                              // below releases the preview by message id and ignores the path it
                              // is given.
                              source.resolve = [media, keys, message, peer](QWidget* where) {
                                  return ensureMediaPreviewFile(where, media, keys, message, peer);
                              };
                              source.release = [media, id = message.id()](const QString&) {
                                  media.previews.release(id);
                                  return base::readyFuture();
                              };
                              chips.push_back(new AudioPlayChip(source, media.viewers.players));
                          } else if (kind == MediaKind::image || kind == MediaKind::video) {
                              const bool image = kind == MediaKind::image;
                              chips.push_back(chip(image ? icons::visibility() : icons::playArrow(),
                                                   image ? texts->mediaOpenAction() : texts->mediaPlayAction(), green,
                                                   [self, media, keys, message, peer]() {
                                                       if (self) {
                                                           (void)openMediaMessage(self, media, keys, message, peer);
                                                       }
                                                   }));
                          }
                      }
                      chips.push_back(chip(icons::insertDriveFile(), texts->mediaOpenAction(), QColor(),
                                           [self, services, keys, message, peer]() {
                                               if (!self) {
                                                   return;
                                               }
                                               const auto items =
                                                   chatFileMenuItems(self, services, keys, message, peer);
                                               (void)mosswick::showAppBottomSheet(self, [items](QWidget*) {
                                                   return new mosswick::AppBottomSheetMenu(
                                                       std::vector<QWidget*>(items.begin(), items.end()));
                                               });
                                           }));
                      chips.push_back(chip(svgAssetIcon(QString::fromUtf16(kVaultIconOutline)),
                                           texts->saveToVaultAction(), QColor::fromRgba(kChatFileAccent), [self, services, actions, keys,
                                                                                  message, peer]() {
                                               if (!self) {
                                                   return;
                                               }
                                               (void)stageMessageForVault(self, services, keys, message, peer)
                                                   .then(base::continuationContext(), [self, actions](bool staged) {
                                                       // The card closes only when the file is staged;
                                                       // after a failure it stays open. If the user has
                                                       // closed it meanwhile, the file is staged all the
                                                       // same, but `onMovedToVault` is not called.
                                                       if (staged && self) {
                                                           mosswick::closeSheet(self);
                                                           if (actions.onMovedToVault) {
                                                               actions.onMovedToVault();
                                                           }
                                                       }
                                                   });
                                           }));
                      chips.push_back(chip(mosswick::icons::deleteOutline(), texts->deleteAction(),
                                           QColor::fromRgba(mosswick::AppColors::danger), [close, actions]() {
                                               // The card is closed before the owner's handler is
                                               // called, so whatever that handler shows does not
                                               // compete with this sheet. The handler is optional,
                                               // and without one the tap just closes the card.
                                               close();
                                               if (actions.onDelete) {
                                                   actions.onDelete();
                                               }
                                           }));

                      mosswick::RecordCardLayout::Options layout;
                      layout.title = name;
                      layout.icon = vaultFileIcon(message.fileName());
                      layout.iconColor = green;
                      layout.headerAction = mosswick::CardHeaderBar::roundButton(
                          mosswick::icons::moreVert(),
                          [close, actions]() {
                              close();
                              if (actions.onMessageMenu) {
                                  actions.onMessageMenu();
                              }
                          },
                          texts->moreActions());
                      layout.body = body;
                      layout.actions = chips;
                      auto* column = new QVBoxLayout(card);
                      column->setContentsMargins(0, 0, 0, 0);
                      column->addWidget(new mosswick::RecordCardLayout(layout));
                      return card;
                  };
                  return mosswick::showAppBottomSheet(guard, builder).then([](const std::optional<QVariant>&) {});
              })
        .unwrap();
}

} // namespace app
