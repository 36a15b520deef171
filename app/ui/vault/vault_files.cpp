/*
 * Brings files, notes and recordings into the vault and takes stored files out again to reveal,
 * export or send. Saving goes through a batch that handles one item at a time under a progress
 * sheet: hash the source, seal it into the archive, then store a record under the same id. Taking
 * out starts from the record's id, finds the sealed blob, loads the keys and decrypts. The work is
 * chained futures whose later steps can run after a widget has closed, so widgets are held in
 * QPointers and tested again before use.
 */
#include "app/ui/vault/vault_files.h"

#include "app/generated/app_localizations.h"
#include "app/generated/localizations_scope.h"
#include "app/services/archive_store.h"
#include "app/services/audio_recorder_service.h"
#include "app/services/chat_store.h"
#include "app/services/file_digest.h"
#include "app/services/vault_notes.h"
#include "app/services/secure_store.h"
#include "app/services/shell_requests.h"
#include "app/services/vault_store.h"
#include "app/ui/block_list.h"
#include "app/ui/chat/chat_style.h"
#include "app/ui/chat/qvf_import.h"
#include "app/ui/composer/audio_recorder_sheet.h"
#include "app/ui/file_dialogs.h"
#include "app/ui/file_task_sheet.h"
#include "app/ui/shared_sheets.h"
#include "app/ui/vault/vault_presenters.h"
#include "app/ui/vault/vault_record_share.h"
#include "app/utils/cancellation.h"
#include "app/utils/error_text.h"
#include "base/clock.h"
#include "base/errors.h"
#include "base/futures.h"
#include "base/guarded_continuation.h"
#include "mosswick/src/navigator.h"
#include "mosswick/src/standard_sheets.h"
#include "quenby/src/qr_image_picker.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QWidget>

namespace app {

namespace {

void logFiles(const QString& text)
{
    qDebug().noquote() << kVaultFilesTag.toString() + text;
}

// The failure again as its own type (a copy of the QException would keep only its base).
std::exception_ptr captured(const QException& error)
{
    try {
        // raise() is virtual and throws the derived type, which current_exception() then keeps.
        // Tests such as isCancelled() need that type.
        error.raise();
    } catch (...) {
        return std::current_exception();
    }
    return {};
}

constexpr QRgb kVaultDiscardColor = 0xFFDE3B3B;

// A record made here: not a favourite, without options or tags, created and updated now.
VaultRecord newVaultRecord(const QString& id, QStringView kind, const QString& title, const VaultFieldMap& fields,
                           const std::optional<QString>& folderId, const QDateTime& now)
{
    return VaultRecord(VaultRecord::Init{
        .id = id,
        .kind = kind.toString(),
        .title = title,
        .fields = fields,
        .folder = folderId,
        .createdAt = now,
        .updatedAt = now,
    });
}

// Best effort: a missing path is fine and the result of the removal is dropped, so callers go on
// either way.
void deleteIfThere(const QString& path)
{
    if (QFileInfo::exists(path)) {
        QFile::remove(path);
    }
}

// Deletes the files once the save is over, saved or failed; a failure goes on.
QFuture<std::optional<QString>> deletingAfter(QFuture<std::optional<QString>> save, QStringList paths)
{
    // The continuation takes the future, not its value, because one taking the value would be
    // skipped on failure and leave the files on disk.
    return save.then(base::continuationContext(), [paths](QFuture<std::optional<QString>> settled) {
        for (const QString& path : paths) {
            deleteIfThere(path);
        }
        return settled.result(); // rethrows a failure
    });
}

// The incoming notes one after another, each stored and then its after-save step run;
// the first note's id lands in `first`.
QFuture<void> saveIncomingNotes(const VaultFileServices& services, QList<VaultIncomingItem> notes, int index,
                                std::optional<QString> folderId, std::shared_ptr<std::optional<QString>> first)
{
    // Ends the recursion, and also answers an empty list at once without touching `first`.
    if (index >= notes.size()) {
        return base::readyFuture();
    }
    // A copy, because the continuations below run after this call has returned.
    const VaultIncomingItem note = notes[index];
    const QString id = ChatStore::newId(services.clock);
    const QDateTime now = services.clock.now();
    VaultFieldMap fields;
    fields.insert(QStringLiteral("text"), note.text);
    const VaultRecord record = newVaultRecord(id, kVaultKindNote, note.label, fields, folderId, now);
    // Set before the store has answered. That is harmless to the caller, since a failed upsert
    // fails the whole chain and the id is then not read.
    if (index == 0) {
        *first = id;
    }
    // The after-save step waits for the record, and the next note waits for both. A failure in
    // either skips the notes that remain; those already stored stay.
    return services.store.upsert(record)
        .then(base::continuationContext(), [note]() { return note.onSaved ? note.onSaved() : base::readyFuture(); })
        .unwrap()
        .then(base::continuationContext(),
              base::whileAlive(&services.store, [services, notes, index, folderId, first]() {
                  return saveIncomingNotes(services, notes, index + 1, folderId, first);
              }))
        .unwrap();
}

} // namespace

// The object owns the file on disk. Holding it in a shared_ptr across continuations means an early
// return or a failure deletes the copy as well, once the last holder lets go.
VaultTempFile::~VaultTempFile()
{
    deleteIfThere(_path);
}

// The two failure texts are copied out here, so a failure that arrives later needs no localisation
// lookup through a widget that may be gone.
VaultFileBatch::VaultFileBatch(VaultFileServices services, std::optional<QString> folderId, QList<VaultSaveItem> items,
                               std::function<bool()> mounted, const AppLocalizations& texts, QObject* parent)
    : QObject(parent), _s(std::move(services)), _folderId(std::move(folderId)), _items(std::move(items)),
      _mounted(std::move(mounted)), _failedText(texts.fileSaveFailed()),
      _cloudFailedText(texts.cloudDownloadFailedShort())
{
    // Rows and items run in parallel: the same index means the same file everywhere in the batch,
    // so neither list may be reordered. The rows are shared because the sheet shows them while the
    // batch changes them.
    for (const VaultSaveItem& item : _items) {
        auto row = std::make_shared<FileTaskRow>();
        row->name = item.name;
        _rows.push_back(std::move(row));
    }
}

VaultFileBatch::~VaultFileBatch()
{
    // A worker still sealing stops at its next chunk.
    _cancelFlag->store(true);
}

// Asks the sheet and is used between steps. The separate _cancelFlag is for the hashing and
// sealing code, which polls it without touching the batch. Before run() there are no controls and
// the answer is no.
bool VaultFileBatch::userCancelled() const
{
    return _controls.cancelled && _controls.cancelled();
}

// An id is given only for a batch of exactly one item: one stored file gives its id, three give
// none. A cancelled batch gives none even if its file was stored.
std::optional<QString> VaultFileBatch::result() const
{
    return _cancelled || _items.size() != 1 ? std::nullopt : _first;
}

// Must be called before anything else reads the controls. It hooks up cancelling first, then fills
// in the sizes so that the sheet can show them before the first file starts, and then walks the
// items.
QFuture<void> VaultFileBatch::run(FileTaskControls controls)
{
    _controls = std::move(controls);
    if (_controls.whenCancelled) {
        // Captures the flag and not `this`, so a cancel that arrives after the batch has gone
        // still has something valid to write to.
        _controls.whenCancelled([flag = _cancelFlag]() { flag->store(true); });
    }
    // A size that cannot be read stays unknown; the item is still tried.
    for (int i = 0; i < _items.size(); ++i) {
        const QFileInfo info(_items[i].source);
        if (info.isFile()) {
            _rows[static_cast<std::size_t>(i)]->size = info.size();
        }
    }
    if (_controls.changed) {
        _controls.changed();
    }
    // Whether the user cancelled is recorded once the last step is over, so result() still knows
    // it after the run.
    return step(0).then(base::continuationContext(), base::whileAlive(this, [this]() {
                                                         _cancelled = userCancelled();
                                                     }));
}

// Handles one item and then calls itself for the next from a continuation, so files are sealed
// strictly one after another. A cancel or a closed owner ends the chain quietly with a finished
// future, leaving the remaining rows as they are.
QFuture<void> VaultFileBatch::step(int index)
{
    if (index >= _items.size() || userCancelled()) {
        return base::readyFuture();
    }
    // A batch built without a `mounted` function counts as mounted.
    if (_mounted && !_mounted()) {
        return base::readyFuture();
    }
    // Tested again at its turn, because a file may have vanished while earlier ones were being
    // sealed. A missing file yields no id and is marked as failed below, and the batch goes on.
    const bool exists = QFileInfo(_items[index].source).isFile();
    QFuture<std::optional<QString>> made =
        exists ? encryptAndUpsert(index) : base::readyFuture(std::optional<QString>());
    return made
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this, index](const std::optional<QString>& id) -> QFuture<void> {
                                   // Only the first item's id is kept, which is enough because
                                   // result() answers for single-item batches alone. It stays
                                   // empty when that item failed.
                                   if (index == 0) {
                                       _first = id;
                                   }
                                   FileTaskRow& row = *_rows[static_cast<std::size_t>(index)];
                                   QFuture<void> after = base::readyFuture();
                                   if (id) {
                                       if (_items[index].onSaved) {
                                           // Runs only for a stored item and is waited for before
                                           // the next one starts. If it fails, the whole run fails
                                           // and later items are not tried.
                                           after = _items[index].onSaved();
                                       }
                                   } else if (!userCancelled() && row.state != FileTaskState::failed) {
                                       // Reached for a missing source, for example. A row already
                                       // marked as failed keeps its own text, such as the cloud
                                       // message, and a cancel by the user is not shown as a
                                       // failure.
                                       row.state = FileTaskState::failed;
                                       row.error = _failedText;
                                   }
                                   if (_controls.changed) {
                                       _controls.changed();
                                   }
                                   return after.then(base::continuationContext(),
                                                     base::whileAlive(this, [this, index]() { return step(index + 1); }))
                                       .unwrap();
                               }))
        .unwrap();
}

QFuture<std::optional<QString>> VaultFileBatch::encryptAndUpsert(int index)
{
    // A placeholder has no content on disk yet, so it has to be downloaded before it can be
    // hashed. Local files skip straight to sealing.
    const QString source = _items[index].source;
    if (!_s.placeholders->isDataless(source)) {
        return sealAndUpsert(index);
    }
    FileTaskRow& row = *_rows[static_cast<std::size_t>(index)];
    row.state = FileTaskState::downloading;
    if (_controls.changed) {
        _controls.changed();
    }
    QPointer<VaultFileBatch> self(this);
    // Failures are caught before the sealing step is attached, so the cloud text covers the
    // download alone; sealing reports its own failures. A failed download and a cancel during it
    // both become false, which yields no id, and step() then tells the two apart by the row state
    // and the cancel test.
    return materializeCloudFile(source, _s.openCloudFile)
        .then(base::continuationContext(), [self]() { return self && !self->userCancelled(); })
        .onFailed(base::continuationContext(),
                  [self, index](const QException& failure) {
                      logFiles(QStringLiteral("cloud download failed: ") + errorText(failure));
                      if (self) {
                          FileTaskRow& failed = *self->_rows[static_cast<std::size_t>(index)];
                          failed.state = FileTaskState::failed;
                          failed.error = self->_cloudFailedText;
                          if (self->_controls.changed) {
                              self->_controls.changed();
                          }
                      }
                      return false;
                  })
        .then(base::continuationContext(),
              [self, index](bool local) {
                  return self && local ? self->sealAndUpsert(index) : base::readyFuture(std::optional<QString>());
              })
        .unwrap();
}

// The order matters: the blob is sealed before the record is stored, so a record does not appear
// without its file. If a later stage fails, failed() removes the blob again. Failures end here as
// an empty id, which lets the batch go on to the next file.
QFuture<std::optional<QString>> VaultFileBatch::sealAndUpsert(int index)
{
    const VaultSaveItem item = _items[index];
    // Made before any work because it names both the blob in the archive and the record, and the
    // cleanup needs it too.
    const QString id = ChatStore::newId(_s.clock);
    // Read again rather than taken from run(), since the file may have been downloaded or changed
    // since. The same number goes into the row and the record.
    const qint64 size = QFileInfo(item.source).size();
    FileTaskRow& row = *_rows[static_cast<std::size_t>(index)];
    row.state = FileTaskState::working;
    row.size = size;
    if (_controls.changed) {
        _controls.changed();
    }
    auto flag = _cancelFlag;
    // Holds the flag by value, so it can still be polled after the batch is destroyed; the
    // destructor sets the flag to stop that work.
    const auto cancelled = [flag]() { return flag->load(); };
    logFiles(QStringLiteral("sha256 start"));
    QPointer<VaultFileBatch> self(this);
    // Shared because the callback may be copied; a plain bool would then be separate in each copy
    // and the first progress could be logged more than once.
    auto firstProgress = std::make_shared<bool>(true);
    return fileSha256With(item.source, FileDigestOptions{cancelled, kVaultFilesTag.toString()})
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this, item, id, index, cancelled, firstProgress](const QString& hash) {
                                   logFiles(QStringLiteral("sha256 done, encrypting"));
                                   QPointer<VaultFileBatch> guard(this);
                                   const auto progress = [guard, index, firstProgress](double fraction) {
                                       // exchange() returns the old value and stores false, so the
                                       // log line appears on the first call only.
                                       if (std::exchange(*firstProgress, false)) {
                                           logFiles(QStringLiteral("first encrypt progress"));
                                       }
                                       // Progress can still arrive after a cancel or after the
                                       // batch is gone. It is dropped, so the row does not move
                                       // any more.
                                       if (!guard || guard->_cancelFlag->load()) {
                                           return;
                                       }
                                       guard->_rows[static_cast<std::size_t>(index)]->progress = fraction;
                                       if (guard->_controls.changed) {
                                           guard->_controls.changed();
                                       }
                                   };
                                   // Sealing has no value of its own to hand on, so the hash is
                                   // passed through it to the step that writes the record.
                                   return _s.archive.saveVaultFile(item.source, item.name, id, progress, cancelled)
                                       .then(base::continuationContext(), [hash]() { return hash; });
                               }))
        .unwrap()
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this, item, id, index, size](const QString& hash) -> QFuture<std::optional<QString>> {
                                   logFiles(QStringLiteral("encrypt done"));
                                   const QDateTime now = _s.clock.now();
                                   VaultFieldMap fields;
                                   fields.insert(QStringLiteral("name"), item.name);
                                   // Kept as text like the other fields, in bytes and without
                                   // grouping, for example "1536".
                                   fields.insert(QStringLiteral("size"), QString::number(size));
                                   fields.insert(QStringLiteral("sha256"), hash);
                                   const VaultRecord record =
                                       newVaultRecord(id, kVaultKindFile, item.name, fields, _folderId, now);
                                   return _s.store.upsert(record).then(
                                       base::continuationContext(),
                                       base::whileAlive(this, [this, id, index]() -> std::optional<QString> {
                                           // Set only after the store has accepted the record; a
                                           // sealed blob alone does not count as saved.
                                           _rows[static_cast<std::size_t>(index)]->state = FileTaskState::done;
                                           if (_controls.changed) {
                                               _controls.changed();
                                           }
                                           return id;
                                       }));
                               }))
        .unwrap()
        .onFailed(base::continuationContext(),
                  [self, id, index](const QException& failure) -> std::optional<QString> {
                      // Covers the whole chain: hashing, sealing and storing the record.
                      const std::exception_ptr error = captured(failure);
                      if (!self) {
                          return std::nullopt;
                      }
                      // An empty detail is how a cancel is told apart from a real failure. The
                      // cleanup runs for both.
                      self->failed(index, id, isCancelled(error) ? QString() : errorTextWithTrace(error));
                      return std::nullopt;
                  });
}

// Removes the blob in either case, but marks the row only when `detail` has text. The removal is
// not waited for and its own failure is ignored, as there may be no blob yet when hashing failed.
void VaultFileBatch::failed(int index, const QString& recordId, const QString& detail)
{
    // Whatever was written under the id goes; the sealing writes by rename, so
    // this is only ever a complete blob whose record was not stored.
    (void)_s.archive.deleteVaultFile(recordId).onFailed(base::continuationContext(), [](const QException&) {});
    if (detail.isEmpty()) {
        return; // cancelled: the row stays as it was
    }
    logFiles(QStringLiteral("encrypt failed: ") + detail);
    FileTaskRow& row = *_rows[static_cast<std::size_t>(index)];
    row.state = FileTaskState::failed;
    // The sheet gets the short localised text; the detailed error with its trace goes to the log
    // only.
    row.error = _failedText;
    if (_controls.changed) {
        _controls.changed();
    }
}

// Yields the id of a single saved file and none otherwise. Failures are logged here and not passed
// on, so callers cannot tell a failure from a cancel and need no error handling of their own.
QFuture<std::optional<QString>> saveVaultFilesWithSheet(QWidget* context, const VaultFileServices& services,
                                                        const std::optional<QString>& folderId,
                                                        QList<VaultSaveItem> items)
{
    const auto texts = l10n(context);
    QPointer<QWidget> guard(context);
    // The batch is a child of `context` and dies with it if the widget closes early. Otherwise it
    // is deleted when the sheet has finished, which is why it is followed through a QPointer from
    // here on.
    auto* batch = new VaultFileBatch(services, folderId, std::move(items), [guard]() { return !guard.isNull(); },
                                     *texts, context);
    QPointer<VaultFileBatch> held(batch);
    FileTaskSheetOptions options;
    options.finishedTitle = [texts](int done, int total) { return texts->vaultBatchSavedCount(done, total); };
    options.workingLabel = texts->encryptingFile();
    return runFileTaskSheet(
               context, batch->rows(),
               [held](FileTaskControls controls) {
                   // If the batch has died before the sheet starts it, a finished future lets the
                   // sheet end instead of waiting.
                   return held ? held->run(std::move(controls)) : base::readyFuture();
               },
               texts->vaultBatchSavingTitle(), std::move(options))
        .then(base::continuationContext(),
              [held]() -> std::optional<QString> {
                  if (!held) {
                      return std::nullopt;
                  }
                  const std::optional<QString> id = held->result();
                  // Deletion waits for the event loop, so the batch is not destroyed underneath
                  // code of its own that may still be on the call stack.
                  held->deleteLater();
                  return id;
              })
        .onFailed(base::continuationContext(), [held](const QException& failure) -> std::optional<QString> {
            const std::exception_ptr error = captured(failure);
            if (held) {
                held->deleteLater();
            }
            // A cancel is the user's choice and leaves no trace in the log.
            if (!isCancelled(error)) {
                logFiles(QStringLiteral("batch failed: ") + errorTextWithTrace(error));
            }
            return std::nullopt;
        });
}

QString vaultDropContainer(const QString& path)
{
    // Takes the folder name after "Containers": "/Library/Containers/some.app/Data/a.pdf" gives
    // "some.app". The closing slash is required, so a path that ends at the container itself gives
    // "none".
    static const QRegularExpression container(QStringLiteral("/Library/Containers/([^/]+)/"));
    const QRegularExpressionMatch match = container.match(path);
    return match.hasMatch() ? match.captured(1) : QStringLiteral("none");
}

QList<VaultDropItem> vaultDropItemsOf(const QStringList& paths)
{
    QList<VaultDropItem> items;
    for (const QString& path : paths) {
        // The later of the two separators wins, so both path styles work: "docs/a.pdf" and
        // "docs\a.pdf" both give "a.pdf". With neither, lastIndexOf gives -1 twice and the whole
        // path is the name.
        const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
        items.append({slash < 0 ? path : path.mid(slash + 1), path});
    }
    return items;
}

QFuture<std::optional<QString>> addVaultDroppedFiles(QWidget* context, const VaultFileServices& services,
                                                     const QList<VaultDropItem>& items,
                                                     const std::optional<QString>& folderId)
{
    QList<VaultSaveItem> save;
    for (const VaultDropItem& item : items) {
        logFiles(QStringLiteral("drop from container: ") + vaultDropContainer(item.path));
        // No after-save step, and nothing here deletes the sources: dropped files stay where they
        // were.
        save.append({item.name, item.path, {}});
    }
    return saveVaultFilesWithSheet(context, services, folderId, std::move(save));
}

// Shows the sealed blob itself, not a decrypted copy. An id that cannot be resolved and a failing
// reveal share one message, while a blob that is absent from disk has its own. `context` must be
// alive on entry, because the first two checks use it directly.
QFuture<void> revealVaultFile(QWidget* context, const VaultFileServices& services, const VaultRecord& record)
{
    QPointer<QWidget> guard(context);
    QString blob;
    try {
        blob = services.archive.vaultFile(record.id());
    } catch (const base::Error&) {
        logFiles(QStringLiteral("reveal failed: ") + errorTextWithTrace(std::current_exception()));
        return showErrorSheet(context, l10n(context)->fileOpenFailed());
    }
    // A resolved path does not prove that the file is there.
    if (!QFileInfo(blob).isFile()) {
        return showErrorSheet(context, l10n(context)->fileMissingOnDevice());
    }
    try {
        if (services.reveal) {
            services.reveal(blob);
        }
    } catch (...) {
        // The reveal function is supplied by the caller and may throw anything, so this catch
        // takes every type. Nothing passes out to the caller; the failure is logged and, if the
        // widget is still there, shown.
        logFiles(QStringLiteral("reveal failed: ") + errorTextWithTrace(std::current_exception()));
        if (guard) {
            return showErrorSheet(context, l10n(context)->fileOpenFailed());
        }
    }
    return base::readyFuture();
}

namespace {

// Closes the sheet or page that holds `context`, never a navigator's first route (the shell's).
void closeStartingRoute(QWidget* context)
{
    mosswick::Route* route = mosswick::Route::of(context);
    // The first route is compared by identity; closing it would take away the page everything else
    // sits on. A widget outside a route is left alone.
    if (route && route->navigator() && route->navigator()->routes().value(0) != route) {
        route->close();
    }
}

// Decrypts the blob into the private temporary folder and seals that copy for the
// peer under the root navigator once the conversation was asked to open.
QFuture<void> decryptAndSeal(const QPointer<QWidget>& guard, const std::shared_ptr<VaultSendServices>& s,
                             const IdentityKeys& keys, const QString& blob, const QString& peer)
{
    // Each stage may find the widget gone and then stops quietly. No result from the decryption
    // also ends the chain here, without an error.
    return decryptQvfToTemp(guard, keys, blob, s->clock)
        .then(base::continuationContext(),
              [guard, s, keys, peer](const std::optional<DecryptedTemp>& decrypted) -> QFuture<void> {
                  if (!decrypted) {
                      return base::readyFuture();
                  }
                  // Wrapped before the first possible return, so the decrypted copy is deleted on
                  // the early exits below as well.
                  auto copy = std::make_shared<VaultTempFile>(decrypted->file);
                  const QString name = decrypted->name;
                  if (!guard) {
                      return base::readyFuture(); // the copy goes with `copy`
                  }
                  // The contacts are needed only for the title of the conversation.
                  return s->secure.loadContacts()
                      .then(base::continuationContext(),
                            [guard, s, keys, peer, copy, name](const QList<Contact>& contacts) -> QFuture<void> {
                                if (!guard) {
                                    return base::readyFuture();
                                }
                                const QString title = chatTitle(contacts, peer);
                                // Found before the starting route is closed, because closing can
                                // destroy `guard` and with it the way to the root. From there on
                                // only `root` is used, and it is tested again before sealing.
                                QPointer<QWidget> root(&mosswick::Navigator::rootOf(guard));
                                closeStartingRoute(guard);
                                s->chatNav.requestOpen(peer);
                                if (!root) {
                                    return base::readyFuture();
                                }
                                // The sealing deletes the copy; `copy` stays held until it is over.
                                return s->sealFileFor(root, keys, name, peer, title, copy->path())
                                    .then(base::continuationContext(), [copy](QFuture<void> sealed) {
                                        (void)copy;
                                        // Taking the future rather than its value makes this run
                                        // after a failure too, so `copy` is held to the end in
                                        // both cases.
                                        sealed.waitForFinished(); // rethrows a failure
                                    });
                            })
                      .unwrap();
              })
        .unwrap();
}

} // namespace

// Gives the blob's path, or none once the user has been told that the file is missing. Callers
// therefore just stop on none and must not show a second message.
QFuture<std::optional<QString>> vaultBlobOrExplain(QWidget* context, const VaultFileServices& services,
                                                   const VaultRecord& record)
{
    using Result = std::optional<QString>;
    QString blob;
    try {
        blob = services.archive.vaultFile(record.id());
    } catch (const base::Error& error) {
        // Only logged: the path stays empty and ends in the same notice as a file that is not on
        // disk.
        logFiles(QStringLiteral("blob not resolved: ") + error.message());
    }
    if (!blob.isEmpty() && QFileInfo(blob).isFile()) {
        return base::readyFuture(Result(blob));
    }
    // Without a widget there is nowhere to show the notice, so none is returned silently.
    if (!context) {
        return base::readyFuture(Result());
    }
    // May run directly on whichever thread finishes the future, as it only builds an empty value
    // and touches no widget.
    return showNoticeSheet(context, l10n(context)->fileMissingOnDevice()).then(QtFuture::Launch::Sync, []() {
        return Result();
    });
}

QFuture<void> exportVaultFileRecord(QWidget* context, const VaultFileServices& services, SecureStore& secure,
                                    const VaultRecord& record)
{
    QPointer<QWidget> guard(context);
    // The chain keeps this pointer and uses it after the call has returned, so the store must
    // outlive the export.
    SecureStore* store = &secure;
    return vaultBlobOrExplain(context, services, record)
        .then(base::continuationContext(),
              [guard, store](const std::optional<QString>& blob) -> QFuture<void> {
                  if (!blob || !guard) {
                      return base::readyFuture();
                  }
                  // The keys are loaded only once the blob is known to exist and the widget is
                  // still there.
                  return store->loadKeyPair()
                      .then(base::continuationContext(),
                            [guard, file = *blob](const IdentityKeys& keys) -> QFuture<void> {
                                if (!guard) {
                                    return base::readyFuture();
                                }
                                return deliverDecryptedQvf(guard, std::nullopt, keys, file);
                            })
                      .unwrap();
              })
        .unwrap();
}

QFuture<void> sendVaultFileToPeer(QWidget* context, const VaultFileServices& services, const VaultSendServices& send,
                                  const VaultRecord& record)
{
    QPointer<QWidget> guard(context);
    // One copy shared by all the nested continuations, since the caller's object may be gone by
    // the time they run.
    auto s = std::make_shared<VaultSendServices>(send);
    return vaultBlobOrExplain(context, services, record)
        .then(base::continuationContext(),
              [guard, s](const std::optional<QString>& blob) -> QFuture<void> {
                  if (!blob || !guard) {
                      return base::readyFuture();
                  }
                  const QString file = *blob;
                  return s->secure.loadKeyPair()
                      .then(base::continuationContext(),
                            [guard, s, file](const IdentityKeys& keys) -> QFuture<void> {
                                if (!guard) {
                                    return base::readyFuture();
                                }
                                // The recipient is chosen before anything is decrypted, so backing
                                // out of the picker leaves no readable copy on disk.
                                return s->pickRecipient(guard, keys)
                                    .then(base::continuationContext(),
                                          [guard, s, file, keys](const std::optional<QString>& peer) {
                                              if (!peer || !guard) {
                                                  return base::readyFuture();
                                              }
                                              return decryptAndSeal(guard, s, keys, file, *peer);
                                          })
                                    .unwrap();
                            })
                      .unwrap();
              })
        .unwrap();
}

// The code travels beside the message so that reportPickFailure() can choose by it without reading
// the text.
PlatformError::PlatformError(QString code, QString message) : base::Error(std::move(message)), _code(std::move(code))
{}

void reportPickFailure(QWidget* context, const std::exception_ptr& error)
{
    // Logged before the widget test, so a failure leaves a trace even when there is no place to
    // show it.
    logFiles(QStringLiteral("pick failed: ") + errorTextWithTrace(error));
    if (!context) {
        return;
    }
    const auto texts = l10n(context);
    bool denied = false;
    try {
        // Rethrown only to look at its type. Anything other than a PlatformError falls into the
        // empty handler and leaves `denied` false, which leads to the general message.
        std::rethrow_exception(error);
    } catch (const PlatformError& failure) {
        denied = failure.code() == u"photo_access_denied" || failure.code() == u"permission_denied";
    } catch (...) {
    }
    if (!denied) {
        (void)showErrorSheet(context, texts->fileOpenFailed());
        return;
    }
    mosswick::ConfirmSheetOptions options;
    options.title = texts->photoLibraryAccessTitle();
    options.message = texts->photoLibraryAccessMessage();
    (void)mosswick::showAppConfirmBottomSheet(context, texts->closeLabel(), texts->openSystemSettings(),
                                              std::move(options))
        .then(base::continuationContext(), [](const std::optional<bool>& yes) {
            // Comparing the optional with true treats a dismissed sheet like a refusal; only an
            // explicit yes opens the settings.
            if (yes == true) {
                openSystemAppSettings();
            }
        });
}

QFuture<std::optional<VaultPickedFile>> pickImageFromGalleryOrDisk(QWidget* context)
{
    QPointer<QWidget> guard(context);
    const quenby::QrImageTypeGroup images = quenby::qrImageTypeGroup(l10n(context)->vaultAddPhoto());
    // A single file type group limits the dialog to the image extensions that the QR picker also
    // uses.
    return openFile(context, {FileTypeGroup{images.label, images.extensions}})
        .then(base::continuationContext(),
              [](const std::optional<QString>& path) -> std::optional<VaultPickedFile> {
                  // The dialog was dismissed, which is not an error and shows nothing.
                  if (!path) {
                      return std::nullopt;
                  }
                  return VaultPickedFile{*path, QFileInfo(*path).fileName()};
              })
        .onFailed(base::continuationContext(), [guard](const QException& failure) -> std::optional<VaultPickedFile> {
            const std::exception_ptr error = captured(failure);
            // The failure is turned into none in both branches, so callers see the same result as
            // for a dismissed dialog.
            if (guard) {
                reportPickFailure(guard, error);
            } else {
                logFiles(QStringLiteral("pick failed: ") + errorTextWithTrace(error));
            }
            return std::nullopt;
        });
}

QFuture<std::optional<QString>> saveVaultTempFiles(QWidget* context, const VaultFileServices& services,
                                                   const QList<VaultDropItem>& files,
                                                   const std::optional<QString>& folderId)
{
    QList<VaultSaveItem> items;
    QStringList paths;
    for (const VaultDropItem& file : files) {
        items.append({file.name, file.path, {}});
        // Collected separately because `items` is moved into the save below, while the paths are
        // still needed afterwards.
        paths << file.path;
    }
    // These sources belong to this call: they are deleted after the save whether it succeeded,
    // failed or was cancelled.
    return deletingAfter(saveVaultFilesWithSheet(context, services, folderId, std::move(items)), paths);
}

// Notes are stored first, without a sheet, and then all files go through one batch, so the order
// between notes and files is not kept. An id comes back only when exactly one item was waiting.
QFuture<std::optional<QString>> saveVaultIncoming(QWidget* context, const VaultFileServices& services,
                                                  VaultIncoming& incoming, const std::optional<QString>& folderId)
{
    if (!incoming.items()) {
        return base::readyFuture(std::optional<QString>());
    }
    // A copy, because `incoming` is cleared at the end and may even be destroyed before the chain
    // is over.
    const QList<VaultIncomingItem> waiting = *incoming.items();
    // Counted before the split: one note and one file give two lists of one, but not a single
    // result.
    const bool single = waiting.size() == 1;
    QList<VaultIncomingItem> notes;
    QList<VaultSaveItem> files;
    for (const VaultIncomingItem& item : waiting) {
        if (item.kind == VaultIncomingItem::Kind::note) {
            notes << item;
        } else {
            files.append({item.label, item.path, item.onSaved});
        }
    }
    QPointer<QWidget> guard(context);
    QPointer<VaultIncoming> list(&incoming);
    // Shared by both stages. The files' result overwrites that of the notes, which does no harm
    // because it is only returned for a single item, where just one stage has anything to store.
    auto result = std::make_shared<std::optional<QString>>();
    return saveIncomingNotes(services, notes, 0, folderId, result)
        .then(base::continuationContext(),
              [guard, services, files, folderId, result]() -> QFuture<void> {
                  if (files.isEmpty() || !guard) {
                      return base::readyFuture();
                  }
                  return saveVaultFilesWithSheet(guard, services, folderId, files)
                      .then(base::continuationContext(), [result](const std::optional<QString>& id) { *result = id; });
              })
        .unwrap()
        .then(base::continuationContext(), [list, result, single]() -> std::optional<QString> {
            // Reached also when the file batch failed or was cancelled, as that resolves to none.
            // A note that could not be stored fails the chain instead, and the list then stays
            // filled.
            if (list) {
                list->clear();
            }
            return single ? *result : std::nullopt;
        });
}

QString vaultVoiceRecordingName(const QDateTime& at)
{
    // For 5 March 2024 at 14:07:09 this gives "voice_20240305_140709.m4a". Two recordings within
    // one second would share a name but not a record, since records go by their own id.
    return QStringLiteral("voice_") + at.toString(QStringLiteral("yyyyMMdd_HHmmss")) + QStringLiteral(".m4a");
}

QFuture<std::optional<RecordingResult>> recordAudioViaSheet(QWidget* context, const AudioRecorderService& recorder)
{
    QPointer<QWidget> guard(context);
    // Used again each time the sheet starts a recording, so the service must outlive the sheet.
    const AudioRecorderService* service = &recorder;
    return recorder.hasPermission()
        .then(base::continuationContext(),
              [guard, service](bool granted) -> QFuture<std::optional<RecordingResult>> {
                  if (!guard) {
                      return base::readyFuture(std::optional<RecordingResult>());
                  }
                  const auto texts = l10n(guard);
                  if (!granted) {
                      mosswick::ConfirmSheetOptions options;
                      options.title = texts->microphoneAccessTitle();
                      options.message = texts->microphoneAccessMessage();
                      return mosswick::showAppConfirmBottomSheet(guard, texts->closeLabel(),
                                                                 texts->openSystemSettings(), std::move(options))
                          .then(base::continuationContext(), [](const std::optional<bool>& yes) {
                              if (yes == true) {
                                  openSystemAppSettings();
                              }
                              // None even when the settings were opened: the permission is not
                              // asked for again here, and the user has to start over.
                              return std::optional<RecordingResult>();
                          });
                  }
                  const StartSheetRecorder start = [service]() {
                      std::unique_ptr<RecordingSession> session = service->newSession();
                      // Taken before the session is moved into the sheet's recorder, because the
                      // unique_ptr is empty after that.
                      RecordingSession* running = session.get();
                      auto held = std::make_shared<SessionSheetRecorder>(std::move(session));
                      // The continuation holds the recorder, which keeps the session alive until
                      // its start has finished. Only then does the sheet receive it.
                      return running->start().then(base::continuationContext(),
                                                   [held]() { return std::static_pointer_cast<SheetRecorder>(held); });
                  };
                  QPointer<QWidget> asker = guard;
                  const ConfirmDiscard confirmDiscard = [asker]() -> QFuture<bool> {
                      // With nobody left to ask, the recording is given up.
                      if (!asker) {
                          return base::readyFuture(true);
                      }
                      YesNoOptions options;
                      options.confirmColor = QColor::fromRgba(kVaultDiscardColor);
                      return showYesNoSheet(asker, l10n(asker)->vaultDiscardRecordingQuestion(), std::move(options))
                          .then(base::continuationContext(),
                                [](const std::optional<bool>& yes) { return yes == true; });
                  };
                  const RecorderError onError = [asker](const QString& error) {
                      // The detail goes to the log; the user sees only the general message, and
                      // only while the widget is there.
                      logFiles(QStringLiteral("recording failed: ") + error);
                      if (asker) {
                          (void)showErrorSheet(asker, l10n(asker)->fileSaveFailed());
                      }
                  };
                  return showAudioRecorderSheet(guard, {texts->vaultAddAudio(), texts->cancel()}, start, confirmDiscard,
                                                onError);
              })
        .unwrap();
}

QFuture<std::optional<QString>> recordVaultAudio(QWidget* context, const VaultFileServices& services,
                                                 const AudioRecorderService& recorder,
                                                 const std::optional<QString>& folderId)
{
    QPointer<QWidget> guard(context);
    return recordAudioViaSheet(context, recorder)
        .then(base::continuationContext(),
              [guard, services, folderId](const std::optional<RecordingResult>& recording) {
                  if (!recording) {
                      return base::readyFuture(std::optional<QString>());
                  }
                  if (!guard) {
                      // No sheet can be shown any more, so the unencrypted recording is removed
                      // here. In the normal case deletingAfter() does that.
                      deleteIfThere(recording->file);
                      return base::readyFuture(std::optional<QString>());
                  }
                  // The time at which the recording was handed over, not the time it began.
                  const QString name = vaultVoiceRecordingName(services.clock.now());
                  // The recording is only a source for the vault, so it goes once the save is
                  // over, even if sealing failed.
                  return deletingAfter(
                      saveVaultFilesWithSheet(guard, services, folderId, {{name, recording->file, {}}}),
                      {recording->file});
              })
        .unwrap();
}

} // namespace app
