/*
 * Files text and files into one notes folder of the vault, holds a list of items waiting to be
 * saved, and keeps a short list of recently sent record ids in the preferences. Each public notes
 * call puts one job on a shared queue; the job finds or creates the folder, reads the stored
 * records to spot a duplicate, and only then writes. The job bodies ending in "Now" call one
 * another directly, since they already run inside a queued job. Waiting items live in memory,
 * while the recent list is decoded from and encoded to text on each use.
 */
#include "app/services/vault_notes.h"

#include "app/models/stored_time.h"
#include "app/models/vault_kind_spec.h"
#include "app/models/vault_record.h"
#include "app/services/app_flags.h"
#include "app/services/archive_io.h"
#include "app/services/chat_store.h"
#include "app/services/vault_store.h"
#include "base/futures.h"
#include "base/guarded_continuation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <memory>

namespace app {

namespace {

// These kind and field names are both written into new records and compared in the duplicate
// checks, so changing one would make records stored under the old name look new.
const QString kNoteKind = QStringLiteral("text-note");
const QString kFileKind = QStringLiteral("file");
const QString kTextField = QStringLiteral("text");
const QString kNameField = QStringLiteral("name");
const QString kSizeField = QStringLiteral("size");
constexpr QStringView kMessageSkipped = u"[VaultNotes] message ";
constexpr QStringView kSkipped = u" skipped: ";
constexpr QStringView kConversationKept = u"[VaultNotes] conversation kept: messages failed to file: ";

// The width of 2 is a minimum filled with zeros: 7 gives "07" and 12 stays "12".
QString twoDigits(int n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

} // namespace

// Converts to local time before splitting into date and time, so both halves belong to the same
// local day. Nine hours and five minutes end the title as "09:05"; the year is not padded.
QString vaultNotesDateTitle(const QDateTime& time)
{
    const QDateTime local = time.toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
    return QString::number(d.year()) + QLatin1Char('-') + twoDigits(d.month()) + QLatin1Char('-') + twoDigits(d.day()) +
           QLatin1Char(' ') + twoDigits(t.hour()) + QLatin1Char(':') + twoDigits(t.minute());
}

// -- Notes

VaultNotes::VaultNotes(VaultStore& vault, VaultArchive& archive, ChatStore& chats, AppFlags& flags,
                       const base::Clock& clock, NotesTitle notesTitle, DebugLog debugLog, QObject* parent)
    : QObject(parent), _vault(vault), _archive(archive), _chats(chats), _flags(flags), _clock(clock),
      _notesTitle(std::move(notesTitle)), _debugLog(std::move(debugLog))
{}

VaultNotes::~VaultNotes() = default;

// Calls the log function without testing it, so the constructor must be given a callable one; an
// empty std::function would throw here.
void VaultNotes::debug(const QString& line) const
{
    _debugLog(line);
}

// Goes through the queue because two overlapping lookups could both find no folder and each create
// one.
QFuture<QString> VaultNotes::folderId()
{
    return _queue.run([this]() { return folderIdNow(); });
}

// Must run inside a queued job. Tries three sources in turn: the remembered id, a root folder with
// the notes title, and a new folder. Each later step returns a future of its own, which unwrap()
// flattens so that callers see one QFuture<QString>.
QFuture<QString> VaultNotes::folderIdNow()
{
    return _vault.folders()
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this](const QList<VaultFolder>& folders) -> QFuture<QString> {
                                   // The remembered id counts only while a folder with that id
                                   // still exists. Its name and parent are not looked at, so a
                                   // notes folder that was renamed or moved stays in use.
                                   const std::optional<QString> stored = _flags.vaultNotesFolderId();
                                   if (stored && std::any_of(folders.cbegin(), folders.cend(),
                                                             [&](const VaultFolder& f) { return f.id() == *stored; })) {
                                       return base::readyFuture(*stored);
                                   }
                                   // The title is asked for only when the remembered id is of no
                                   // use, so a change of language does not by itself lead to a
                                   // second folder.
                                   return _notesTitle()
                                       .then(
                                           base::continuationContext(),
                                           base::whileAlive(this,
                                                            [this, folders](const QString& title) -> QFuture<QString> {
                                                                for (const VaultFolder& f : folders) {
                                                                    // Only a folder at the root with exactly this title
                                                                    // is taken over, and the first match wins. Its id is
                                                                    // remembered, so the next call ends at the check
                                                                    // above.
                                                                    if (!f.parent() && f.name() == title) {
                                                                        _flags.setVaultNotesFolderId(f.id());
                                                                        return base::readyFuture(f.id());
                                                                    }
                                                                }
                                                                const QDateTime now = _clock.now();
                                                                const VaultFolder folder(VaultFolder::Init{
                                                                    .id = ChatStore::newId(_clock),
                                                                    .name = title,
                                                                    .createdAt = now,
                                                                    .updatedAt = now,
                                                                });
                                                                // The id is remembered only after the store has
                                                                // accepted the folder; a failed write leaves the
                                                                // flag as it was. The id is captured by value
                                                                // because the local folder is gone when this
                                                                // continuation runs.
                                                                return _vault.upsertFolder(folder).then(
                                                                    base::continuationContext(),
                                                                    base::whileAlive(this, [this, id = folder.id()]() {
                                                                        _flags.setVaultNotesFolderId(id);
                                                                        return id;
                                                                    }));
                                                            }))
                                       .unwrap();
                               }))
        .unwrap();
}

// The job may start after this call has returned, so the arguments are captured by value and not
// by reference.
QFuture<VaultNotesResult> VaultNotes::addNote(const QString& text, const QDateTime& createdAt,
                                              const std::optional<QDateTime>& editedAt)
{
    return _queue.run([=, this]() { return addNoteNow(text, createdAt, editedAt); });
}

// Must run inside a queued job: the duplicate check and the write that follows it are separate
// asynchronous steps, and another note filed between them could be stored twice.
QFuture<VaultNotesResult> VaultNotes::addNoteNow(const QString& text, const QDateTime& createdAt,
                                                 const std::optional<QDateTime>& editedAt)
{
    return folderIdNow()
        .then(base::continuationContext(),
              base::whileAlive(
                  this,
                  [=, this](const QString& folder) {
                      return _vault.records()
                          .then(base::continuationContext(),
                                base::whileAlive(
                                    this,
                                    [=, this](const QList<VaultRecord>& records) -> QFuture<VaultNotesResult> {
                                        const std::int64_t created = storedMs(createdAt);
                                        // A note is known when kind, creation time and text all
                                        // match. The folder is not compared, so a note since moved
                                        // elsewhere in the vault is still not added again; neither
                                        // is the edit time. The field is looked up before it is
                                        // dereferenced because a record may lack it.
                                        const bool known =
                                            std::any_of(records.cbegin(), records.cend(), [&](const VaultRecord& r) {
                                                return r.kind() == kNoteKind && storedMs(r.createdAt()) == created &&
                                                       r.fields().find(kTextField) &&
                                                       *r.fields().find(kTextField) == text;
                                            });
                                        if (known) {
                                            return base::readyFuture(VaultNotesResult{folder, false});
                                        }
                                        const VaultFieldMap fields{{kTextField, text}};
                                        QString title = vaultDerivedTitle(kNoteKind, fields);
                                        // Some texts yield no derived title; the creation time
                                        // then stands in, so the note still has a name to show.
                                        if (title.isEmpty()) {
                                            title = vaultNotesDateTitle(createdAt);
                                        }
                                        // Both times come from the caller, with the edit time
                                        // falling back to the creation time. The clock serves only
                                        // to make the id.
                                        const VaultRecord note(VaultRecord::Init{
                                            .id = ChatStore::newId(_clock),
                                            .kind = kNoteKind,
                                            .title = title,
                                            .fields = fields,
                                            .folder = folder,
                                            .createdAt = createdAt,
                                            .updatedAt = editedAt.value_or(createdAt),
                                        });
                                        // Reports the note as added only if the write succeeds; a
                                        // store error skips this continuation and reaches the
                                        // caller through the future.
                                        return _vault.upsert(note).then([folder]() {
                                            return VaultNotesResult{folder, true};
                                        });
                                    }))
                          .unwrap();
                  }))
        .unwrap();
}

QFuture<VaultNotesResult> VaultNotes::addFile(const QString& sealedFile, const QDateTime& createdAt, bool move,
                                              const QString& displayName, std::int64_t size)
{
    return _queue.run([=, this]() { return addFileNow(sealedFile, createdAt, move, displayName, size); });
}

// Must run inside a queued job, for the same reason as addNoteNow().
QFuture<VaultNotesResult> VaultNotes::addFileNow(const QString& sealedFile, const QDateTime& createdAt, bool move,
                                                 const QString& displayName, std::int64_t size)
{
    // The size is kept as decimal text in the record's fields, so the duplicate check compares
    // text with text: 2048 is stored and matched as "2048".
    const QString sizeText = QString::number(size);
    return folderIdNow()
        .then(base::continuationContext(),
              base::whileAlive(
                  this,
                  [=, this](const QString& folder) {
                      return _vault.records()
                          .then(base::continuationContext(),
                                base::whileAlive(
                                    this,
                                    [=, this](const QList<VaultRecord>& records) -> QFuture<VaultNotesResult> {
                                        const std::int64_t created = storedMs(createdAt);
                                        // Files are compared by kind, creation time, display name
                                        // and size; the contents are not read. Two files that
                                        // agree in all four count as the same one.
                                        const bool known =
                                            std::any_of(records.cbegin(), records.cend(), [&](const VaultRecord& r) {
                                                return r.kind() == kFileKind && storedMs(r.createdAt()) == created &&
                                                       r.fields().value(kNameField) == displayName &&
                                                       r.fields().value(kSizeField) == sizeText;
                                            });
                                        if (known) {
                                            // With move set, the source is removed here too, since
                                            // a matching record is already in the vault. Without
                                            // move it is left where it is.
                                            if (move) {
                                                QFile::remove(sealedFile);
                                            }
                                            return base::readyFuture(VaultNotesResult{folder, false});
                                        }
                                        // Built before the blob is handed over because the archive
                                        // files the blob under this record's id. If that step
                                        // fails, the record is not written and the error goes to
                                        // the caller.
                                        const VaultRecord record(VaultRecord::Init{
                                            .id = ChatStore::newId(_clock),
                                            .kind = kFileKind,
                                            .title = displayName,
                                            .fields = VaultFieldMap{{kNameField, displayName}, {kSizeField, sizeText}},
                                            .folder = folder,
                                            .createdAt = createdAt,
                                            .updatedAt = createdAt,
                                        });
                                        // The record is stored only once its blob is in place.
                                        return _archive.adoptVaultFile(record.id(), sealedFile, move)
                                            .then(base::continuationContext(),
                                                  base::whileAlive(this,
                                                                   [this, record]() { return _vault.upsert(record); }))
                                            .unwrap()
                                            .then([folder]() {
                                                return VaultNotesResult{folder, true};
                                            });
                                    }))
                          .unwrap();
                  }))
        .unwrap();
}

// The whole conversation is one queued job, so no other note or file is added in between. It calls
// the "Now" bodies directly: waiting here for another queued job would wait for a job that cannot
// start until this one ends.
QFuture<int> VaultNotes::absorbChat(const QList<ChatMessage>& messages, const QString& peer,
                                    const QString& conversationDir)
{
    return _queue.run([=, this]() {
        // The counters are shared pointers because the continuations use them after this lambda
        // has returned.
        auto count = std::make_shared<int>(0);
        auto failed = std::make_shared<int>(0);
        QFuture<void> chain = QtFuture::makeReadyFuture();
        // Links the messages into one chain, each starting after the previous one was filed and
        // counted. The order matters: two equal messages with the same time give one note, because
        // the second check already sees the first record. With no messages the chain is ready at
        // once and the conversation is still deleted.
        for (const ChatMessage& m : messages) {
            chain =
                chain
                    .then(base::continuationContext(),
                          base::whileAlive(
                              this,
                              [=, this]() -> QFuture<bool> {
                                  // The time sent is preferred and at() is the fallback. The same
                                  // message gives the same time on a later run, which lets the
                                  // duplicate check recognise it.
                                  const QDateTime time = m.sentAt().value_or(m.at());
                                  if (!m.qvfName()) {
                                      if (m.text().trimmed().isEmpty()) {
                                          return base::readyFuture(false);
                                      }
                                      return addNoteNow(m.text(), time, m.editedAt()).then([](VaultNotesResult r) {
                                          return r.added;
                                      });
                                  }
                                  const QString path = QDir(conversationDir).filePath(*m.qvfName());
                                  // The name comes from the message, so it must pass as a plain
                                  // file name before the path is looked up on disk. A rejected
                                  // name or a missing file answers false, which counts neither as
                                  // added nor as failed.
                                  if (!isPlainFileName(*m.qvfName()) || !QFileInfo(path).isFile()) {
                                      return base::readyFuture(false);
                                  }
                                  const std::int64_t size = m.fileSize().value_or(QFileInfo(path).size());
                                  // A message without a file name of its own is shown under its
                                  // stored name. Only records really added count; a duplicate
                                  // gives false.
                                  return addFileNow(path, time, true, m.fileName().value_or(*m.qvfName()), size)
                                      .then([](VaultNotesResult r) { return r.added; });
                              }))
                    .unwrap()
                    .then(base::continuationContext(),
                          base::whileAlive(this, [this, count, failed, id = m.id()](QFuture<bool> done) {
                              // Taking the future itself, not its value, makes this run after a
                              // failure too; result() then rethrows the error. Catching it here
                              // keeps the chain going, so one bad message does not stop the rest.
                              // With three messages filed, one blank and one failing, count ends
                              // at 3 and failed at 1, and the conversation is kept.
                              try {
                                  if (done.result()) {
                                      ++*count;
                                  }
                              } catch (const base::Error& e) {
                                  ++*failed;
                                  debug(kMessageSkipped + id + kSkipped + e.message());
                              } catch (const std::exception& e) {
                                  ++*failed;
                                  debug(kMessageSkipped + id + kSkipped + QString::fromUtf8(e.what()));
                              }
                          }));
        }
        // A message that failed to file (a full disk, a store error) is still only in the
        // conversation: deleting it then would lose it, so the conversation stays for a later run.
        // Messages with nothing to file (blank text, a missing file) do not hold it back.
        return chain
            .then(base::continuationContext(),
                  base::whileAlive(this,
                                   [this, peer, failed]() {
                                       if (*failed > 0) {
                                           debug(kConversationKept + QString::number(*failed));
                                           return QtFuture::makeReadyFuture();
                                       }
                                       // Reached only when nothing failed. An error while deleting
                                       // goes to the caller in place of the count.
                                       return _chats.deleteChat(peer);
                                   }))
            .unwrap()
            .then([count]() { return *count; });
    });
}

// -- Incoming items

VaultIncoming::VaultIncoming(QObject* parent) : QObject(parent)
{}

VaultIncoming::~VaultIncoming() = default;

// Collects the paths first, because both callers replace or reset the items right after this
// returns, while the deletion runs on another thread with its own copy of the list.
void VaultIncoming::deleteTempCopies()
{
    QStringList paths;
    if (_items) {
        for (const VaultIncomingItem& item : *_items) {
            // Files without the tempCopy mark do not belong to the list and are left on disk.
            if (item.kind == VaultIncomingItem::Kind::file && item.tempCopy) {
                paths << item.path;
            }
        }
    }
    if (!paths.isEmpty()) {
        // Not awaited; a copy that cannot be deleted stays.
        (void)QtConcurrent::run([paths]() {
            for (const QString& path : paths) {
                QFile::remove(path);
            }
        });
    }
}

// The old items' copies must be collected before the list is replaced, as their paths are known
// only from it. The signal comes last, so slots read the new items and both flags together.
void VaultIncoming::set(const QList<VaultIncomingItem>& items, bool openRoot, bool saveNow)
{
    deleteTempCopies();
    _openRoot = openRoot;
    _saveNow = saveNow;
    // An empty list is stored as nothing, so readers need to test only whether a value is present.
    _items = items.isEmpty() ? std::nullopt : std::optional(items);
    emit itemsChanged();
}

// Emits the signal even when no item was waiting.
void VaultIncoming::clear()
{
    deleteTempCopies();
    _items.reset();
    emit itemsChanged();
}

// -- Recents

VaultRecents::VaultRecents(AppFlags& flags, const base::Clock& clock) : _flags(flags), _clock(clock)
{}

// Reads entries of the form id, bar, milliseconds, and skips a malformed one without failing the
// rest. The limit counts accepted entries, so skipped ones do not use up places.
OrderedMap<QDateTime> VaultRecents::decode(const QStringList& texts)
{
    static const QRegularExpression kDecimal(QStringLiteral("^[+-]?[0-9]+$"));
    OrderedMap<QDateTime> out;
    for (const QString& text : texts) {
        if (out.size() >= kVaultRecentsMax) {
            break;
        }
        // Splits at the last bar, so an id may contain one: "a|b|1000" gives the id "a|b" and the
        // number "1000". A position of -1 means no bar and 0 an empty id; both are skipped.
        const qsizetype bar = text.lastIndexOf(QLatin1Char('|'));
        if (bar <= 0) {
            continue;
        }
        const QString id = text.left(bar);
        const QString number = text.mid(bar + 1);
        bool ok = false;
        // The pattern is stricter than toLongLong(), which would ignore leading blanks. A number
        // too large for 64 bits passes the pattern but leaves ok false. For a repeated id the
        // first entry stays, which is the newest in a list written by markSent().
        const qint64 ms = kDecimal.match(number).hasMatch() ? number.toLongLong(&ok) : 0;
        if (!ok || out.contains(id)) {
            continue;
        }
        // A number can fit 64 bits and still lie outside the accepted time range; that entry alone
        // is dropped.
        try {
            out.insert(id, utcTimeFromMs(ms, "sent"));
        } catch (const TimeRangeError&) {
            continue;
        }
    }
    return out;
}

// Writes entries in map order and stops at the limit, so whatever stands last is cut off.
QStringList VaultRecents::encode(const OrderedMap<QDateTime>& sent)
{
    QStringList out;
    for (const auto& [id, time] : sent) {
        if (out.size() >= kVaultRecentsMax) {
            break;
        }
        out << id + QLatin1Char('|') + QString::number(storedMs(time.toUTC()));
    }
    return out;
}

// A preference that was never set reads as an empty list.
OrderedMap<QDateTime> VaultRecents::load() const
{
    return decode(_flags.prefs().getStringList(kVaultRecentSentKey.toString()).value_or(QStringList()));
}

// Puts the record first with the current time and appends the others in their old order, leaving
// out its earlier entry. With 20 stored and a new id the map holds 21, and encode() drops the
// last, the oldest; an id already listed only moves to the front.
void VaultRecents::markSent(const QString& recordId)
{
    OrderedMap<QDateTime> next;
    next.insert(recordId, _clock.nowUtc());
    for (const auto& [id, time] : load()) {
        if (id != recordId) {
            next.insert(id, time);
        }
    }
    _flags.prefs().setStringList(kVaultRecentSentKey.toString(), encode(next));
}

} // namespace app
