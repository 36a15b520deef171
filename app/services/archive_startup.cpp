/*
 * Brings a profile's archive up and keeps its two sealed documents in step with the stores. init()
 * opens the archive and then runs three flag-guarded migrations in a fixed order, where one starts
 * when the one before has finished and a handler at the end logs whatever failed. From then on
 * revision signals drive debounced writes: contacts, profile and flags lead to the archive's own
 * meta document, the vault to the records document built here. ArchiveMirror is a thin adapter
 * through which the chat and vault stores reach the same archive. The records writer depends on
 * the keys stored by init(), and a profile switch clears them.
 */
#include "app/services/archive_startup.h"

#include "app/crypto/envelope.h"
#include "app/services/app_flags.h"
#include "app/services/archive_io.h"
#include "app/services/archive_store.h"
#include "app/services/profile_scope.h"
#include "app/services/secure_store.h"
#include "app/services/vault_notes.h"
#include "base/guarded_continuation.h"
#include "base/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <cstdio>

namespace app {

namespace {

// A further vault change restarts this wait, so a burst of edits ends in one write: changes at 0,
// 500 and 1500 ms give a single write at about 3500 ms.
constexpr std::chrono::milliseconds kRecordsDebounce{2000};

QString failureText(const std::exception_ptr& error)
{
    return describeFailure(error);
}

// Through a temporary name, so that a failed copy leaves no partial file under the real one;
// synced with its folder, since the legacy folder goes once the migration is done.
void copyWhole(const QString& from, const QString& to)
{
    const QString temporary = to + QStringLiteral(".part");
    // QFile::copy() refuses to overwrite, so a temporary file left by an interrupted run would
    // make later attempts fail as well.
    QFile::remove(temporary);
    try {
        QFile copy(temporary);
        // The copy is made by name first and opened afterwards, because the sync below needs a
        // handle on the finished file.
        if (!QFile::copy(from, temporary) || !copy.open(QIODevice::ReadOnly)) {
            throw base::FileSystemError(QStringLiteral("Cannot copy a sealed file into the archive"));
        }
        base::syncFile(copy.handle(), temporary);
        copy.close();
        if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(to).constData()) != 0) {
            throw base::FileSystemError(QStringLiteral("Cannot copy a sealed file into the archive"));
        }
    } catch (...) {
        // Reached by a failed copy, sync or rename alike. The error then travels on and ends
        // migrate() before the step that deletes the legacy folder is even attached.
        QFile::remove(temporary);
        throw;
    }
    base::syncFolderEntries(QFileInfo(to).absolutePath());
}

} // namespace

// -- The mirror

ArchiveMirror::ArchiveMirror(ArchiveStore& archive) : _archive(archive)
{}

QFuture<void> ArchiveMirror::appendMessages(const QString& peer, const QList<ChatMessage>& messages, bool dedupe)
{
    // The secure store holds the messages and stays the reference: an append that
    // failed is logged by the archive and never fails the chat store's change.
    return _archive.appendMessages(peer, messages, dedupe).onFailed([]() {});
}

// Turns the messages into a map from digest to flags, the form in which the archive looks up its
// ledger lines. Two messages with the same digest share one entry, and the later one wins.
QFuture<void> ArchiveMirror::updateMessageFlags(const QString& peer, const QList<ChatMessage>& messages)
{
    QHash<QString, MessageFlags> flags;
    for (const ChatMessage& m : messages) {
        flags.insert(m.armorSha(), MessageFlags{m.handedOff(), m.delivered()});
    }
    return _archive.updateMessageFlags(peer, flags);
}

QFuture<void> ArchiveMirror::removeMessages(const QString& peer, const QList<ChatMessage>& messages, bool tombstone)
{
    return _archive.removeMessages(peer, messages, tombstone);
}

QFuture<void> ArchiveMirror::deletePeer(const QString& peer)
{
    return _archive.deletePeer(peer);
}

QFuture<void> ArchiveMirror::addTombstones(const QList<Tombstone>& tombstones)
{
    return _archive.addTombstones(tombstones);
}

// No failure handler here, unlike the append: a file that could not be deleted fails the returned
// future, so the caller gets to see it.
QFuture<void> ArchiveMirror::deleteVaultFile(const QString& recordId)
{
    return _archive.deleteVaultFile(recordId);
}

// The archive checks that the file was sealed by the open profile before it moves or copies it; a
// refusal comes back as a failed future.
QFuture<void> ArchiveMirror::adoptVaultFile(const QString& recordId, const QString& sealedFile, bool move)
{
    return _archive.adoptVaultFile(recordId, sealedFile, move);
}

// -- The start

ArchiveStartup::ArchiveStartup(Dependencies dependencies, QObject* parent)
    : QObject(parent), _deps(std::move(dependencies))
{}

ArchiveStartup::~ArchiveStartup() = default;

// The dependencies must supply the callback: an empty std::function would throw here, and the
// failure handlers below log through this method.
void ArchiveStartup::debug(const QString& line) const
{
    _deps.debugLog(line);
}

// Neither a failed open nor a failed migration reaches the caller as a failed future. Both end as
// a log line, so a finished future does not say that the migrations are done; the flags do.
QFuture<void> ArchiveStartup::init(const IdentityKeys& keys)
{
    // Copied, since a debounced records write may need the keys long after the caller's object is
    // gone.
    _keys = keys;
    // init() can be called again after a profile switch, while these connections last as long as
    // this object. Connecting a second time would make one change trigger its handler twice.
    if (!_listening) {
        _listening = true;
        ArchiveStore* archive = &_deps.archive;
        const auto meta = [archive](std::int64_t) { archive->scheduleMetaWrite(); };
        connect(&_deps.secureStore.contactsRevision(), &Revision::changed, this, meta);
        connect(&_deps.flags.profileRevision(), &Revision::changed, this, meta);
        connect(&_deps.flags.flagsRevision(), &Revision::changed, this, meta);
        // The vault has a timer of its own, so steady edits there do not put off the meta
        // document, and the other way round.
        connect(&_deps.vault.revision(), &Revision::changed, this, [this](std::int64_t) { scheduleRecordsWrite(); });
    }
    // The migration steps capture this reference, so the flags object has to outlive the whole
    // chain.
    AppFlags& flags = _deps.flags;
    try {
        // Comes before the migrations, which resolve peer folders below the archive's root. It
        // throws on keys of the wrong length; then no migration is tried and no flag is set.
        _deps.archive.open(_deps.scope.current(), keys);
    } catch (...) {
        debug(kInitFailedLine + failureText(std::current_exception()));
        return QtFuture::makeReadyFuture();
    }
    // A ready future gives the first migration something to continue. An exception skips the steps
    // after it, since a continuation that does not take the future itself is not run after a
    // failure. If the notes step fails, for example, the archive flag is already set, the notes
    // flag is not, and the next start skips migrate() and begins with the notes.
    return QtFuture::makeReadyFuture()
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this, &flags]() {
                                   return flags.archiveMigrated() ? QtFuture::makeReadyFuture()
                                                                  : migrate().then(base::continuationContext(),
                                                                                   base::whileAlive(this, [&flags]() {
                                                                                       flags.setArchiveMigrated();
                                                                                   }));
                               }))
        .unwrap()
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this, &flags, keys]() {
                                   // Comes after the archive migration, which has by then copied
                                   // the sealed files it found into the peer folders.
                                   // migrateNotesChat() hands one of those folders to the vault
                                   // notes.
                                   return flags.notesChatMigrated()
                                              ? QtFuture::makeReadyFuture()
                                              : migrateNotesChat(keys).then(base::continuationContext(),
                                                                            base::whileAlive(this, [&flags]() {
                                                                                flags.setNotesChatMigrated();
                                                                            }));
                               }))
        .unwrap()
        .then(base::continuationContext(), base::whileAlive(this,
                                                            [this, &flags]() {
                                                                return flags.vaultHomeKindsMigrated()
                                                                           ? QtFuture::makeReadyFuture()
                                                                           : _deps.vault.migrateHomeKinds().then(
                                                                                 base::continuationContext(),
                                                                                 base::whileAlive(this, [&flags]() {
                                                                                     flags.setVaultHomeKindsMigrated();
                                                                                 }));
                                                            }))
        .unwrap()
        .then(base::continuationContext(), base::whileAlive(this, [&flags]() { flags.dropLegacyBackupDir(); }))
        .then(base::continuationContext(), base::whileAlive(this, [this](QFuture<void> done) {
                  // Taking the future instead of its value makes this handler run after a failure
                  // too; waitForFinished() rethrows the stored exception, which ends here.
                  try {
                      done.waitForFinished();
                  } catch (...) {
                      debug(kInitFailedLine + failureText(std::current_exception()));
                  }
              }));
}

// Works peer by peer: the sealed files named by a peer's messages are copied, then its ledger
// append joins the chain, so the appends run one after another. A repeat after an interruption
// passes over files that are already in place and, with dedupe on, over digests the ledger already
// holds.
QFuture<void> ArchiveStartup::migrate()
{
    return _deps.chats.exportAll()
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this](const OrderedMap<QList<base::Json>>& exported) {
                                   const QString legacy = QDir(_deps.appSupportDir).filePath(kLegacyQvfFolder);
                                   // With nothing exported this stays a finished future, and the
                                   // cleanup and the meta write still run.
                                   QFuture<void> chain = QtFuture::makeReadyFuture();
                                   for (const auto& [peer, objects] : exported) {
                                       QList<ChatMessage> messages;
                                       for (const base::Json& object : objects) {
                                           messages.append(ChatMessage::fromJson(object));
                                       }
                                       for (const ChatMessage& m : messages) {
                                           // The name is joined to folder paths below, so it has
                                           // to be a plain one. A message skipped here brings no
                                           // file along but is still appended to the ledger.
                                           if (!m.qvfName() || !isPlainFileName(*m.qvfName())) {
                                               continue;
                                           }
                                           const QString from = QDir(legacy).filePath(*m.qvfName());
                                           // Also creates the peer's folder when needed, and
                                           // throws if the peer is not a peer address, which ends
                                           // the migration.
                                           const QString to = _deps.archive.resolveQvf(peer, *m.qvfName());
                                           // copyWhole() gives the real name to finished copies
                                           // alone, so a target from an earlier run is kept as it
                                           // is. A source that is not there is passed over without
                                           // an error.
                                           if (QFileInfo(from).isFile() && !QFileInfo::exists(to)) {
                                               copyWhole(from, to);
                                           }
                                       }
                                       chain = chain
                                                   // A structured binding is captured as an explicit copy.
                                                   .then(base::continuationContext(),
                                                         base::whileAlive(this,
                                                                          [this, peer = peer, messages]() {
                                                                              // A failed append is logged by the
                                                                              // archive and the migration still counts
                                                                              // as done: the conversations stay in the
                                                                              // secure store.
                                                                              return _deps.archive
                                                                                  .appendMessages(peer, messages, true)
                                                                                  .onFailed([]() {});
                                                                          }))
                                                   .unwrap();
                                   }
                                   // Attached after the loop, so an exception from copyWhole()
                                   // means that the legacy folder stays for the next try.
                                   return chain
                                       .then(base::continuationContext(),
                                             base::whileAlive(this,
                                                              [this, legacy]() {
                                                                  if (QFileInfo(legacy).isDir()) {
                                                                      QDir(legacy).removeRecursively();
                                                                  }
                                                                  // Returned so that the migration, and with it the
                                                                  // flag, waits for this write. The archive logs a
                                                                  // failed meta write itself, so that does not hold
                                                                  // the flag back.
                                                                  return _deps.archive.writeMeta();
                                                              }))
                                       .unwrap();
                               }))
        .unwrap();
}

// Hands the conversation filed under the profile's own address to the vault notes, together with
// the folder of its sealed files. With no messages it returns early, before peerDir() could create
// that folder.
QFuture<void> ArchiveStartup::migrateNotesChat(const IdentityKeys& keys)
{
    const QString own = keys.address();
    return _deps.chats.messages(own)
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this, own](const QList<ChatMessage>& messages) -> QFuture<void> {
                                   if (messages.isEmpty()) {
                                       return QtFuture::makeReadyFuture();
                                   }
                                   return _deps.notes.absorbChat(messages, own, _deps.archive.peerDir(own))
                                       .then(base::continuationContext(), base::whileAlive(this, [this](int count) {
                                                 debug(kNotesChatLine + QString::number(count) +
                                                       QStringLiteral(" records"));
                                             }));
                               }))
        .unwrap();
}

void ArchiveStartup::scheduleRecordsWrite()
{
    if (!_deps.archive.isReady()) {
        return;
    }
    // Dropping the old timer cancels its pending shot, and the new one starts a full wait. The
    // bare `this` in the callback holds because this object owns the timer.
    _recordsTimer.reset();
    _recordsTimer = _deps.timers.startOneShot(kRecordsDebounce, [this]() { (void)writeVaultRecords(); });
}

// Reads the folders, then the records, and writes both as one JSON document sealed to the
// profile's own address. The file is replaced in one atomic write.
QFuture<void> ArchiveStartup::writeVaultRecords()
{
    if (!_deps.archive.isReady() || !_keys) {
        return QtFuture::makeReadyFuture();
    }
    // Carries the folders from the first continuation to the second, which run after this method
    // has returned; the shared pointer keeps the list alive in between.
    auto folders = std::make_shared<QList<VaultFolder>>();
    return _deps.vault.folders()
        .then(base::continuationContext(), base::whileAlive(this,
                                                            [this, folders](const QList<VaultFolder>& list) {
                                                                *folders = list;
                                                                return _deps.vault.records();
                                                            }))
        .unwrap()
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this, folders](const QList<VaultRecord>& records) {
                                   base::Json document = base::Json::object();
                                   document["version"] = 1;
                                   // Without folders the member is left out, while the records are
                                   // written even as an empty array: an empty vault gives a
                                   // document with version 1 and no records.
                                   if (!folders->isEmpty()) {
                                       base::Json list = base::Json::array();
                                       for (const VaultFolder& f : *folders) {
                                           list.push_back(f.toJson());
                                       }
                                       document["folders"] = std::move(list);
                                   }
                                   base::Json list = base::Json::array();
                                   for (const VaultRecord& r : records) {
                                       list.push_back(r.toJson());
                                   }
                                   document["records"] = std::move(list);
                                   const QString sealed =
                                       encryptEnvelope(base::dumpJsonString(document), _keys->address(), *_keys,
                                                       EnvelopeOptions{{}, {}, &_deps.clock});
                                   writeFileAtomically(QDir(_deps.archive.storageDir()).filePath(kRecordsFileName),
                                                       sealed.toUtf8());
                               }))
        .then(base::continuationContext(), base::whileAlive(this, [this](QFuture<void> done) {
                  // Logged here because the debounce timer discards the returned future, so nobody
                  // else would notice the failure.
                  try {
                      done.waitForFinished();
                  } catch (...) {
                      debug(kRecordsWriteFailedLine + failureText(std::current_exception()));
                  }
              }));
}

// The second write starts when the first is done, and the root is answered after both. The two
// writers log their failures and finish normally, so an answer does not prove that the files are
// fresh. With no profile open, root() throws and the future fails.
QFuture<QString> ArchiveStartup::prepareExport()
{
    return _deps.archive.writeMeta()
        .then(base::continuationContext(), base::whileAlive(this, [this]() { return writeVaultRecords(); }))
        .unwrap()
        .then(base::continuationContext(), base::whileAlive(this, [this]() { return _deps.archive.root(); }));
}

void ArchiveStartup::resetForProfileSwitch()
{
    // A pending write must not outlive its profile: fired after the next init(), it would work
    // with the new keys and folder. The signal connections stay in place for the next profile.
    _recordsTimer.reset();
    _keys.reset();
    _deps.archive.resetForProfileSwitch();
}

} // namespace app
