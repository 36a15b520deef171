/*
 * Keeps a profile's archive on disk: one folder per peer with a ledger and sealed files, a storage
 * folder for tombstones and vault files, and a sealed meta file in the root. Ledger, tombstone,
 * vault and statistics work is queued; when its turn comes, a job copies root, keys and time and
 * then works on the storage thread or a worker. Caches live in a shared state object that a
 * profile switch replaces, so a late job cannot fill the next profile's caches. Before open(),
 * some jobs quietly do nothing while others fail with a state error.
 */
#include "app/services/archive_store.h"

#include "app/crypto/envelope.h"
#include "app/crypto/qvf.h"
#include "app/services/archive_zip_reader.h"
#include "app/services/chat_store.h"
#include "app/services/zip_extract.h"
#include "base/clock.h"
#include "base/futures.h"
#include "base/guarded_continuation.h"
#include "base/isolate_task.h"
#include "base/private_files.h"
#include "base/storage_thread.h"
#include "jessamor/src/bech32.h"
#include "mosswick/src/files/file_helpers.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QPromise>
#include <QSet>

#include <atomic>
#include <chrono>
#include <cstdio>

namespace app {

namespace {

using namespace std::chrono_literals;

// scheduleMetaWrite() restarts this wait, so changes that keep coming less than two seconds apart
// keep putting the write off.
constexpr auto kMetaDebounce = 2000ms;

constexpr QLatin1String kTmpSuffix{".tmp"};
constexpr QStringView kAppendFailed = u"[ArchiveStore] append failed: ";
constexpr QStringView kFlagsFailed = u"[ArchiveStore] flags failed: ";
constexpr QStringView kRemoveFailed = u"[ArchiveStore] remove failed: ";
constexpr QStringView kDeletePeerFailed = u"[ArchiveStore] deletePeer failed: ";
constexpr QStringView kMetaWriteFailed = u"[ArchiveStore] meta write failed: ";
constexpr QStringView kTombstonesReadFailed = u"[ArchiveStore] tombstones read failed: ";
constexpr QStringView kTombstonesWriteFailed = u"[ArchiveStore] tombstones write failed: ";
constexpr QStringView kCanonicalizeFailed = u"[ArchiveStore] canonicalize failed: ";

// Member names as they stand in the files. The last two must match what ledgerLineFor() writes, or
// the lookups by digest and by sealed file below find nothing.
constexpr char kVersion[] = "version";
constexpr char kSha[] = "sha";
constexpr char kQvf[] = "qvf";

void debugLine(QStringView prefix, const QString& text)
{
    const QString line = prefix + text;
    qDebug().noquote() << line;
}

// To be called from a catch block: elsewhere std::current_exception() is null and there is nothing
// to describe.
void logFailure(QStringView prefix)
{
    debugLine(prefix, describeFailure(std::current_exception()));
}

// Returns the path it was given, which lets the helpers below nest. Asking for a path can
// therefore create folders. The helpers go down one level per call because just the last new name
// is synced here; a deep path made in one go would leave its upper levels unsynced.
[[nodiscard]] QString ensureDir(const QString& path)
{
    if (QFileInfo(path).isDir()) {
        return path;
    }
    if (!QDir().mkpath(path)) {
        throw base::FileSystemError(QStringLiteral("Cannot create folder ") + path);
    }
    // A new folder's name is on the disk before anything written into it counts as stored.
    base::syncFolderEntries(QFileInfo(path).absolutePath());
    return path;
}

// The peer becomes a folder name below the root, so it is checked before a path is built from it.
void requirePeer(const QString& peer)
{
    if (!isArchivePeer(peer)) {
        throw base::InvalidArgumentError(QStringLiteral("Not a peer address"));
    }
}

void requirePlainName(const QString& name)
{
    if (!isPlainFileName(name)) {
        throw base::InvalidArgumentError(QStringLiteral("Not a plain file name"));
    }
}

[[nodiscard]] QByteArray readWholeFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw base::FileSystemError(QStringLiteral("Cannot read ") + path + QStringLiteral(": ")
                                    + file.errorString());
    }
    return file.readAll();
}

[[nodiscard]] bool endsWithQvfAnyCase(const QString& name)
{
    return name.endsWith(kSealedFileSuffix, Qt::CaseInsensitive);
}

// The first file sets both limits: sizes of 500 and then 200 bytes give 500/500, then 200/500. The
// byte total is left to the callers, which add up other files as well.
void countQvf(ArchiveStats& stats, std::int64_t size)
{
    ++stats.files;
    stats.smallestQvfBytes = stats.smallestQvfBytes ? qMin(*stats.smallestQvfBytes, size) : size;
    stats.largestQvfBytes = stats.largestQvfBytes ? qMax(*stats.largestQvfBytes, size) : size;
}

// Throws when no profile is open and creates the root otherwise. These helpers take the optional
// as a parameter so that the store and its jobs, which hold separate copies, follow the same path
// rules.
[[nodiscard]] QString rootDirOf(const std::optional<QString>& root)
{
    if (!root) {
        throw ArchiveStateError(kArchiveNotInitialized);
    }
    return ensureDir(*root);
}

[[nodiscard]] QString storageDirOf(const std::optional<QString>& root)
{
    return ensureDir(QDir(rootDirOf(root)).filePath(kStorageFolder));
}

[[nodiscard]] QString vaultFilesDirOf(const std::optional<QString>& root)
{
    return ensureDir(QDir(storageDirOf(root)).filePath(kVaultFilesFolder));
}

[[nodiscard]] QString peerDirOf(const std::optional<QString>& root, const QString& peer)
{
    requirePeer(peer);
    return ensureDir(QDir(rootDirOf(root)).filePath(peer));
}

// The suffix is added here, so record ids are passed without it. The id itself must be a plain
// file name, as it goes straight into the path.
[[nodiscard]] QString vaultFileOf(const std::optional<QString>& root, const QString& recordId)
{
    requirePlainName(recordId);
    return QDir(vaultFilesDirOf(root)).filePath(recordId + kSealedFileSuffix);
}

[[nodiscard]] const IdentityKeys& keysOf(const std::optional<IdentityKeys>& keys)
{
    if (!keys) {
        throw ArchiveStateError(kArchiveNotInitialized);
    }
    return *keys;
}

[[nodiscard]] base::Json openDocumentWith(const IdentityKeys& keys, QByteArrayView bytes, const QString& what)
{
    const QString text = decodeUtf8Strict(bytes, what);
    const EnvelopeContent content = decryptEnvelope(text, keys);
    if (senderAddressFromArmor(text) != keys.address()) {
        // Sealed to this profile by someone else: not one of its own documents.
        throw base::AuthenticationError(what + QStringLiteral(" is not sealed by this profile"));
    }
    base::Json object = base::parseJson(content.text.toUtf8(), what);
    // Callers look up members in the result directly, so an array or a bare number has to be
    // turned away here.
    base::requireObject(object, what);
    return object;
}

// The time a job was started at: the time of everything it writes.
class TimeOfJob final : public base::Clock
{
public:
    explicit TimeOfJob(std::int64_t micros) : _micros(micros) {}
    [[nodiscard]] std::int64_t nowMicros() const override { return _micros; }

private:
    std::int64_t _micros;
};

} // namespace

// What the jobs keep between them. Only the running job touches the caches (one
// job at a time, on the storage thread); the statistics may be marked dirty from
// any thread.
struct ArchiveStore::JobState
{
    // Empty until the first scan. bumpStatsOnAppend() adjusts a value that is there but does not
    // create one.
    std::optional<ArchiveStats> statsCache;
    std::atomic<bool> statsDirty{true};
    // An empty optional means not read yet, which differs from a set that was read and holds no
    // tombstones.
    std::optional<TombstoneSet> tombstoneCache;
};

// What one job works over: copies of the store's folder, keys and write-fault hook
// and the time, taken on the store's thread when the job's turn comes, and the
// caches of the jobs. A job touches this and the files, never the store.
class ArchiveStore::Job final
{
public:
    // Works without an open profile too: root and keys may be empty, and the job finds out through
    // isReady() or through an exception from root() and keys().
    explicit Job(const ArchiveStore& store)
        : _root(store._root), _keys(store._keys), _time(store._clock.nowMicros()), _writeFault(store._writeFault),
          _state(store._jobState)
    {}

    [[nodiscard]] bool isReady() const noexcept { return _root.has_value() && _keys.has_value(); }
    [[nodiscard]] QString root() const { return rootDirOf(_root); }
    [[nodiscard]] QString peerDir(const QString& peer) const { return peerDirOf(_root, peer); }
    [[nodiscard]] QString vaultFile(const QString& recordId) const { return vaultFileOf(_root, recordId); }
    [[nodiscard]] const IdentityKeys& keys() const { return keysOf(_keys); }
    [[nodiscard]] const base::Clock& clock() const noexcept { return _time; }
    [[nodiscard]] std::int64_t nowMs() const { return _time.nowMs(); }
    [[nodiscard]] const WriteFaultHook& writeFault() const noexcept { return _writeFault; }
    [[nodiscard]] JobState& state() const noexcept { return *_state; }
    void markStatsDirty() const noexcept { _state->statsDirty = true; }

    // A missing ledger reads as an empty list. Asking for its path still creates the peer's
    // folder, so reading an unknown peer leaves an empty folder behind; scanStats() does not count
    // that as a chat.
    [[nodiscard]] QList<base::Json> readLedgerFile(const QString& peer) const
    {
        const QString path = ledgerPath(peer);
        if (!QFileInfo::exists(path)) {
            return {};
        }
        return parseLedger(readWholeFile(path));
    }

    [[nodiscard]] QString ledgerPath(const QString& peer) const
    {
        return QDir(peerDir(peer)).filePath(kLedgerFileName);
    }

    // Replaces the whole ledger. An empty list deletes the file instead of leaving an empty one,
    // so the next append treats the ledger as new.
    void writeLedgerFile(const QString& peer, const QList<base::Json>& lines) const
    {
        const QString path = ledgerPath(peer);
        if (lines.isEmpty()) {
            if (QFileInfo::exists(path) && !QFile::remove(path)) {
                throw base::FileSystemError(QStringLiteral("Cannot delete ") + path);
            }
            return;
        }
        writeFileAtomically(path, encodeLedger(lines), _writeFault);
    }

    // The name can come from a ledger line, so one that is not plain is ignored rather than joined
    // to a path. No outcome is reported, since a file that stays must not stop the rest of a
    // removal.
    void deleteQvf(const QString& peer, const QString& name) const
    {
        if (!isPlainFileName(name)) {
            return;
        }
        try {
            const QString path = QDir(peerDir(peer)).filePath(name);
            if (QFileInfo::exists(path)) {
                (void)QFile::remove(path);
            }
        } catch (const base::Error&) {
            // A file that cannot be deleted stays; the ledger no longer names it.
        }
    }

    // Sender and recipient are both the profile itself, which is what openDocumentWith() asks for
    // when the document is read back.
    [[nodiscard]] QByteArray sealDocument(const base::Json& document) const
    {
        return encryptEnvelope(base::dumpJsonString(document), keys().address(), keys(),
                               EnvelopeOptions{{}, {}, &_time})
            .toUtf8();
    }

    // Reads the file at first use and answers from the cache afterwards. The reference leads into
    // the cache, so whatever a caller adds to the set is seen by the next job. A file that cannot
    // be opened is logged and counts as an empty set.
    [[nodiscard]] TombstoneSet& loadTombstones() const
    {
        std::optional<TombstoneSet>& cache = _state->tombstoneCache;
        if (cache) {
            return *cache;
        }
        TombstoneSet set;
        try {
            const QString path = tombstonesPath();
            if (QFileInfo::exists(path)) {
                const base::Json object = openDocumentWith(keys(), readWholeFile(path), kTombstonesFileName);
                if (const base::Json* items = base::optArray(object, kArchiveItemsMember)) {
                    set = TombstoneSet::fromJson(*items);
                }
            }
        } catch (...) {
            logFailure(kTombstonesReadFailed);
            set = TombstoneSet();
        }
        cache = set;
        return *cache;
    }

    void mergeTombstones(const QList<Tombstone>& tombstones) const
    {
        TombstoneSet& set = loadTombstones();
        // `set` is the cached object itself, so the merge shows in the cache before it is on disk.
        // When addAll() answers false there is nothing to write.
        if (!set.addAll(tombstones)) {
            return;
        }
        try {
            writeTombstones(set);
        } catch (...) {
            logFailure(kTombstonesWriteFailed); // the merged set stays cached for the next write
        }
    }

    void bumpStatsOnAppend(const QString& peer, const QList<ChatMessage>& appended, bool ledgerWasNew) const
    {
        // Without a cached result, or with one already marked dirty, the next stats() scans the
        // disk anyway, so there is nothing worth adjusting.
        if (!_state->statsCache || _state->statsDirty) {
            return;
        }
        try {
            // The changes go into a copy, so an exception halfway leaves the cached numbers whole;
            // the handler then marks them dirty to force a scan.
            ArchiveStats next = *_state->statsCache;
            const QDir folder(peerDir(peer));
            for (const ChatMessage& message : appended) {
                if (!message.qvfName() || !isPlainFileName(*message.qvfName())) {
                    continue;
                }
                const QFileInfo file(folder.filePath(*message.qvfName()));
                if (file.isFile()) {
                    countQvf(next, file.size());
                    next.bytes += file.size();
                }
            }
            next.chats += ledgerWasNew ? 1 : 0;
            next.messages += appended.size();
            _state->statsCache = next;
        } catch (...) {
            _state->statsDirty = true;
        }
    }

    [[nodiscard]] ArchiveStats scanStats() const;

private:
    [[nodiscard]] QString tombstonesPath() const
    {
        return QDir(storageDirOf(_root)).filePath(kTombstonesFileName);
    }

    // An empty set is stored as no file at all, which loadTombstones() reads back as an empty set.
    void writeTombstones(const TombstoneSet& set) const
    {
        const QString path = tombstonesPath();
        if (set.isEmpty()) {
            if (QFileInfo::exists(path) && !QFile::remove(path)) {
                throw base::FileSystemError(QStringLiteral("Cannot delete ") + path);
            }
            return;
        }
        base::Json document = base::Json::object();
        document[kVersion] = 1;
        document[kArchiveItemsMember] = set.toJson();
        const QByteArray sealed = sealDocument(document);
        // The temporary name of the format, then a rename over the old file.
        const QString temporary = path + kTmpSuffix;
        // The new content is complete under the temporary name before the old file is touched. If
        // the rename fails, the temporary file is removed and the old tombstones stay in force.
        writeFileAtomically(temporary, sealed, _writeFault);
        if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0) {
            QFile::remove(temporary);
            throw base::FileSystemError(QStringLiteral("Cannot replace ") + path);
        }
        // The rename changed the folder and not the file's content, so it is the folder that has
        // to be synced to make the new name last.
        base::syncFolderEntries(QFileInfo(path).absolutePath());
    }

    std::optional<QString> _root;
    std::optional<IdentityKeys> _keys;
    TimeOfJob _time;
    WriteFaultHook _writeFault;
    std::shared_ptr<JobState> _state;
};

// Goes through the root's entries and treats them in three ways. Loose files add their bytes, the
// storage folder adds bytes and sealed files, and another folder is taken as a peer's: its ledger
// lines count as messages and its sealed files as files.
ArchiveStats ArchiveStore::Job::scanStats() const
{
    ArchiveStats stats;
    // Checks the path itself instead of calling root(), which would create the folder: counting
    // leaves the disk as it is. With no profile open the result is all zeros.
    if (!_root || !QFileInfo(*_root).isDir()) {
        return stats;
    }
    const QDir rootDir(*_root);
    const auto filters = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    for (const QFileInfo& entry : rootDir.entryInfoList(filters, QDir::Name)) {
        // isFile() and isDir() follow links, so without this check a link would be counted as
        // whatever it points to, even outside the root.
        if (entry.isSymLink()) {
            continue;
        }
        if (entry.isFile()) {
            stats.bytes += entry.size();
        } else if (entry.isDir() && entry.fileName() == kStorageFolder) {
            // Walked with its subfolders, since the vault files lie one level deeper. A peer's
            // folder below is listed flat.
            QDirIterator it(entry.filePath(), QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QFileInfo file(it.next());
                stats.bytes += file.size();
                if (endsWithQvfAnyCase(file.fileName())) {
                    countQvf(stats, file.size());
                }
            }
        } else if (entry.isDir()) {
            const QString ledger = QDir(entry.filePath()).filePath(kLedgerFileName);
            // A missing ledger counts as zero lines. One that exists but cannot be read throws,
            // and stats() then leaves the statistics dirty.
            const std::int64_t lines = QFileInfo::exists(ledger) ? parseLedger(readWholeFile(ledger)).size() : 0;
            std::int64_t sealed = 0;
            for (const QFileInfo& file :
                 QDir(entry.filePath()).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks)) {
                stats.bytes += file.size();
                if (endsWithQvfAnyCase(file.fileName())) {
                    ++sealed;
                    countQvf(stats, file.size());
                }
            }
            // An empty folder is no chat, while one with sealed files and no ledger is.
            if (lines > 0 || sealed > 0) {
                ++stats.chats;
            }
            stats.messages += lines;
        }
    }
    return stats;
}

// Works in two stages. The queue calls the outer function on the store's thread, where Job copies
// the store's members; the inner function carries that copy to the storage thread. The copy shows
// the store as it is when the turn comes, not when the method was called.
template <typename F> auto ArchiveStore::enqueue(F work)
{
    return _queue.run([this, work = std::move(work)]() {
        return base::StorageThread::instance().run([job = Job(*this), work]() { return work(job); });
    });
}

ArchiveStore::ArchiveStore(QString appSupportDir, const base::Clock& clock, base::TimerService& timers,
                           ArchiveMetaLoader metaLoader, QObject* parent)
    : QObject(parent), _appSupportDir(std::move(appSupportDir)), _clock(clock), _timers(timers),
      _metaLoader(std::move(metaLoader)), _jobState(std::make_shared<JobState>())
{}

ArchiveStore::~ArchiveStore() = default;

// The two slots lie side by side in the application folder, the decoy's name being the main one
// plus a suffix. It needs no open store, so wipeAll() can address a slot that is not the current
// one.
QString ArchiveStore::rootFor(const QString& appSupportDir, ProfileSlot slot)
{
    const QString name = slot == ProfileSlot::decoy ? kArchiveFolder + kDecoyArchiveSuffix : QString(kArchiveFolder);
    return QDir(appSupportDir).filePath(name);
}

// The key lengths are checked before anything changes, so a throw leaves the store as it was. The
// disk is not touched: the folders appear when a path in them is first asked for.
void ArchiveStore::open(ProfileSlot slot, const IdentityKeys& keys)
{
    keys.checkLengths();
    _slot = slot;
    _root = rootFor(_appSupportDir, slot);
    _keys = keys;
}

void ArchiveStore::resetForProfileSwitch()
{
    // Lets a writeMeta() that still waits for its inputs notice the switch. isReady() alone would
    // not do, as it is true again once the next profile has been opened.
    ++_generation;
    _metaTimer.reset();
    _root.reset();
    _keys.reset();
    _slot.reset();
    // A job still running keeps the caches it has; the next ones start empty.
    _jobState = std::make_shared<JobState>();
}

void ArchiveStore::markStatsDirty() noexcept
{
    _jobState->statsDirty = true;
}

// The reference points into the store's own optional and does not outlast a profile switch. Jobs
// use their own copy of the keys instead.
const IdentityKeys& ArchiveStore::keys() const
{
    return keysOf(_keys);
}

QString ArchiveStore::root() const
{
    return rootDirOf(_root);
}

QString ArchiveStore::storageDir() const
{
    return storageDirOf(_root);
}

QString ArchiveStore::vaultFilesDir() const
{
    return vaultFilesDirOf(_root);
}

QString ArchiveStore::peerDir(const QString& peer) const
{
    return peerDirOf(_root, peer);
}

QString ArchiveStore::vaultFile(const QString& recordId) const
{
    return vaultFileOf(_root, recordId);
}

// The name is checked before peerDir() runs, so a bad one creates no folder. The answer is a path,
// not a promise that the file exists.
QString ArchiveStore::resolveQvf(const QString& peer, const QString& fileName) const
{
    requirePlainName(fileName);
    return QDir(peerDir(peer)).filePath(fileName);
}

QString ArchiveStore::newQvfName() const
{
    return ChatStore::newId(_clock) + kSealedFileSuffix;
}

// Runs at once on the caller's thread, outside the queue, and throws on a document that does not
// pass.
base::Json ArchiveStore::openDocument(QByteArrayView bytes, const QString& what) const
{
    return openDocumentWith(keys(), bytes, what);
}

// Has no isReady() check, so before open() the future fails with the state error instead of
// answering an empty ledger.
QFuture<QList<base::Json>> ArchiveStore::readLedger(const QString& peer)
{
    return enqueue([peer](const Job& job) { return job.readLedgerFile(peer); });
}

// Adds lines to the end of the ledger without rewriting what is there. With dedupe on, a ledger
// holding digests A and B and a call with B and C gains a line for C alone. On a store that is not
// open it finishes without writing, and the caller sees no error.
QFuture<void> ArchiveStore::appendMessages(const QString& peer, const QList<ChatMessage>& messages, bool dedupe)
{
    return enqueue([peer, messages, dedupe](const Job& job) {
        if (!job.isReady()) {
            return;
        }
        try {
            // Stays empty without dedupe, in which case the ledger is not read at all.
            QSet<QString> known;
            if (dedupe) {
                for (const base::Json& line : job.readLedgerFile(peer)) {
                    if (line.contains(kSha) && line.at(kSha).is_string()) {
                        known.insert(base::toQString(line.at(kSha).get<std::string>()));
                    }
                }
            }
            QByteArray batch;
            QList<ChatMessage> written;
            for (const ChatMessage& message : messages) {
                if (dedupe && known.contains(message.armorSha())) {
                    continue;
                }
                // The lines are gathered into one buffer and handed over in a single append. They
                // share the job's fixed clock, so they do not differ in their notion of now.
                batch.append(base::dumpJson(ledgerLineFor(job.keys(), message, &job.clock())));
                batch.append('\n');
                written.append(message);
            }
            if (written.isEmpty()) {
                return;
            }
            const QString path = job.ledgerPath(peer);
            // Has to be asked before the append: afterwards the file is there in either case, and
            // a new conversation could not be told from an old one.
            const bool ledgerWasNew = !QFileInfo::exists(path);
            appendLinesToFile(path, batch, job.writeFault());
            job.bumpStatsOnAppend(peer, written, ledgerWasNew);
        } catch (...) {
            logFailure(kAppendFailed);
            throw; // the lines are not stored: the caller is told, not only the log
        }
    });
}

QFuture<void> ArchiveStore::appendMessage(const QString& peer, const ChatMessage& message)
{
    return appendMessages(peer, {message});
}

// Looks up the digest of each ledger line in the map and rewrites the file if at least one line's
// flags differ. Digests without a line are ignored. A failure is logged and the future still
// succeeds, unlike with appendMessages().
QFuture<void> ArchiveStore::updateMessageFlags(const QString& peer, const QHash<QString, MessageFlags>& flags)
{
    return enqueue([peer, flags](const Job& job) {
        if (!job.isReady() || flags.isEmpty()) {
            return;
        }
        try {
            QList<base::Json> lines = job.readLedgerFile(peer);
            bool changed = false;
            for (base::Json& line : lines) {
                // A line without a text digest cannot be matched. It stays in the list unchanged,
                // since the whole list is written back.
                if (!line.contains(kSha) || !line.at(kSha).is_string()) {
                    continue;
                }
                const auto wanted = flags.constFind(base::toQString(line.at(kSha).get<std::string>()));
                if (wanted == flags.cend() || lineFlags(line) == *wanted) {
                    continue;
                }
                setLineFlags(line, *wanted);
                changed = true;
            }
            if (changed) {
                job.writeLedgerFile(peer, lines);
            }
        } catch (...) {
            logFailure(kFlagsFailed);
        }
    });
}

// Goes from tombstones to sealed files to ledger lines. An interruption in between can leave files
// or lines behind, but the record that the messages were removed has been dealt with first.
// Failures are logged and the future still succeeds.
QFuture<void> ArchiveStore::removeMessages(const QString& peer, const QList<ChatMessage>& messages, bool tombstone)
{
    return enqueue([peer, messages, tombstone](const Job& job) {
        if (!job.isReady()) {
            return;
        }
        // Marked before the work starts, because a failure halfway may come after some files have
        // already gone.
        job.markStatsDirty();
        try {
            // peerDir() would reject a bad address as well, but by then a tombstone naming it
            // could already be stored.
            requirePeer(peer);
            QSet<QString> digests;
            QList<Tombstone> made;
            const std::int64_t now = job.nowMs();
            for (const ChatMessage& message : messages) {
                digests.insert(message.armorSha());
                if (tombstone && !message.armorSha().isEmpty()) {
                    made.append(Tombstone::message(peer, message.armorSha(), now));
                }
            }
            if (!made.isEmpty()) {
                job.mergeTombstones(made);
            }
            for (const ChatMessage& message : messages) {
                if (message.qvfName()) {
                    job.deleteQvf(peer, *message.qvfName());
                }
            }
            QList<base::Json> kept;
            bool dropped = false;
            for (const base::Json& line : job.readLedgerFile(peer)) {
                const bool match = line.contains(kSha) && line.at(kSha).is_string()
                                   && digests.contains(base::toQString(line.at(kSha).get<std::string>()));
                if (!match) {
                    kept.append(line);
                    continue;
                }
                dropped = true;
                // The line may name a sealed file that the caller's message does not, so its name
                // is tried too. If both name the same file, the second attempt finds nothing and
                // returns.
                if (line.contains(kQvf) && line.at(kQvf).is_string()) {
                    job.deleteQvf(peer, base::toQString(line.at(kQvf).get<std::string>()));
                }
            }
            // When no line matched, the ledger is left alone and not rewritten with the same
            // content.
            if (dropped) {
                job.writeLedgerFile(peer, kept);
            }
        } catch (...) {
            logFailure(kRemoveFailed);
        }
    });
}

// One tombstone stands for the whole conversation, however many messages it had, and it is merged
// before the folder goes. A folder that cannot be removed is logged and does not fail the future.
QFuture<void> ArchiveStore::deletePeer(const QString& peer)
{
    return enqueue([peer](const Job& job) {
        if (!job.isReady()) {
            return;
        }
        job.markStatsDirty();
        try {
            requirePeer(peer);
            job.mergeTombstones({Tombstone::chat(peer, job.nowMs())});
            // Built from root() and not from peerDir(), which would create a missing folder just
            // to have it removed again.
            QDir folder(QDir(job.root()).filePath(peer));
            if (folder.exists() && !folder.removeRecursively()) {
                throw base::FileSystemError(QStringLiteral("Cannot delete the conversation's folder"));
            }
        } catch (...) {
            logFailure(kDeletePeerFailed);
        }
    });
}

void ArchiveStore::scheduleMetaWrite()
{
    if (!isReady()) {
        return;
    }
    // Replacing the pointer drops a timer that is still waiting, so the latest change decides when
    // the write runs. The future can be discarded because writeMeta() logs its own failures.
    _metaTimer = _timers.startOneShot(kMetaDebounce, [this]() { (void)writeMeta(); });
}

namespace {

// "meta.qv1e" of `inputs`, with the avatars of the own address first.
[[nodiscard]] base::Json metaDocument(const ArchiveMetaInputs& inputs, const QString& own)
{
    base::Json contacts = base::Json::array();
    for (const Contact& contact : inputs.contacts) {
        contacts.push_back(contact.toJson());
    }
    base::Json avatars = base::Json::object();
    QStringList order{own};
    for (const Contact& contact : inputs.contacts) {
        order.append(contact.address());
    }
    for (const QString& address : order) {
        const auto avatar = inputs.avatars.constFind(address);
        // The own address may also be among the contacts, or a contact may be listed twice; this
        // check leaves one entry per address. An address without an avatar gets no member, and an
        // avatar whose address is not in the list is left out.
        if (avatar != inputs.avatars.cend() && !avatars.contains(address.toStdString())) {
            avatars[address.toStdString()] = std::string(avatar->toBase64().constData());
        }
    }
    base::Json document = base::Json::object();
    document[kVersion] = 1;
    // Settings that are not a JSON object, such as null, become an empty object, so a reader finds
    // the same type in either case.
    document[kArchiveSettingsMember] = inputs.settings.is_object() ? inputs.settings : base::Json::object();
    document[kArchiveContactsMember] = std::move(contacts);
    document[kArchiveAvatarsMember] = std::move(avatars);
    return document;
}

} // namespace

// One queue job in three stages: the loader starts on the store's thread, its result comes back to
// the continuation context, and sealing and writing happen on the storage thread. The queue
// receives the unwrapped future, so the next job waits until the file is written. Failures of the
// loader and of the write are logged and the future succeeds.
QFuture<void> ArchiveStore::writeMeta()
{
    return _queue.run([this]() -> QFuture<void> {
        if (!isReady()) {
            return base::readyFuture();
        }
        const std::uint64_t generation = _generation;
        QFuture<ArchiveMetaInputs> loading;
        // The loader can throw at once or answer a future that fails later. This block covers the
        // first case, the handler in the continuation the second.
        try {
            loading = _metaLoader();
        } catch (...) {
            logFailure(kMetaWriteFailed);
            return base::readyFuture();
        }
        return loading
            .then(base::continuationContext(),
                  base::whileAlive(this, [this, generation](QFuture<ArchiveMetaInputs> done) -> QFuture<void> {
                      ArchiveMetaInputs inputs;
                      try {
                          inputs = done.result();
                      } catch (...) {
                          logFailure(kMetaWriteFailed);
                          return base::readyFuture();
                      }
                      if (generation != _generation || !isReady()) {
                          return base::readyFuture(); // the profile changed while the inputs were read
                      }
                      // The job's copy is taken after the check above, on the same thread, so root
                      // and keys belong to the profile whose inputs were loaded.
                      return base::StorageThread::instance().run([job = Job(*this), inputs]() {
                          try {
                              const QByteArray sealed = job.sealDocument(metaDocument(inputs, job.keys().address()));
                              writeFileAtomically(QDir(job.root()).filePath(kMetaFileName), sealed, job.writeFault());
                          } catch (...) {
                              logFailure(kMetaWriteFailed);
                          }
                      });
                  }))
            .unwrap();
    });
}

// The job answers by value, so the caller gets a copy and the cache stays with the jobs. Before
// open() the set is empty.
QFuture<TombstoneSet> ArchiveStore::tombstones()
{
    return enqueue([](const Job& job) {
        if (!job.isReady()) {
            return TombstoneSet();
        }
        return job.loadTombstones();
    });
}

QFuture<void> ArchiveStore::addTombstones(const QList<Tombstone>& tombstones)
{
    return enqueue([tombstones](const Job& job) {
        if (!job.isReady()) {
            return;
        }
        job.mergeTombstones(tombstones);
    });
}

// Merges incoming lines into the local ledger and answers true when the file was rewritten. False
// covers three cases the caller cannot tell apart: the store is not open, the merge gave no new
// list, or an error was logged.
QFuture<bool> ArchiveStore::canonicalizeLedger(const QString& peer, const QList<base::Json>& incoming,
                                               const TombstoneSet& tombstones)
{
    return enqueue([peer, incoming, tombstones](const Job& job) {
        if (!job.isReady()) {
            return false;
        }
        try {
            const QString folder = job.peerDir(peer);
            const QList<base::Json> local = job.readLedgerFile(peer);
            const auto hasLocalFile = [&folder](const QString& name) {
                return QFileInfo(QDir(folder).filePath(name)).isFile();
            };
            const std::optional<QList<base::Json>> merged =
                mergeLedgerLines(local, incoming, tombstones, peer, hasLocalFile);
            if (!merged) {
                return false;
            }
            // A merge can add lines as well as drop them, so the statistics are counted anew
            // instead of being adjusted.
            job.markStatsDirty();
            job.writeLedgerFile(peer, *merged);
            return true;
        } catch (...) {
            logFailure(kCanonicalizeFailed);
            return false;
        }
    });
}

// Seals the source to the profile's own address, straight into the record's place in the vault
// folder. The work runs in a worker and not on the storage thread, yet the queue waits for it like
// for other jobs. Progress is relayed from the worker to the store's thread by queued calls.
QFuture<void> ArchiveStore::saveVaultFile(const QString& source, const QString& displayName, const QString& recordId,
                                          const ProgressCallback& onProgress, std::function<bool()> cancelled)
{
    return _queue.run([this, source, displayName, recordId, onProgress, cancelled]() -> QFuture<void> {
        (void)keys(); // fails the job before the store is open
        QPointer<ArchiveStore> self(this);
        ProgressCallback relay;
        // With neither a progress callback nor a cancel check the relay stays empty, and the
        // sealing has nothing to call.
        if (onProgress || cancelled) {
            relay = [self, onProgress, cancelled](double fraction) {
                // The sealing reports after every chunk: the place to stop it.
                if (cancelled && cancelled()) {
                    // The exception passes out through encryptQvf() and fails the future, so the
                    // caller learns of the cancellation as an error of its own type.
                    throw base::CancelledError(QStringLiteral("Sealing cancelled"));
                }
                if (onProgress) {
                    QMetaObject::invokeMethod(
                        self.data(), [onProgress, fraction]() { onProgress(fraction); }, Qt::QueuedConnection);
                }
            };
        }
        return base::runInWorker([job = Job(*this), source, displayName, recordId, relay]() {
            const QString target = job.vaultFile(recordId);
            QvfSealOptions options;
            options.onProgress = relay;
            options.clock = &job.clock();
            encryptQvf(source, displayName, target, {job.keys().address()}, job.keys(), options);
            job.markStatsDirty();
        });
    });
}

QFuture<void> ArchiveStore::adoptVaultFile(const QString& recordId, const QString& sealedFile, bool move)
{
    return _queue.run([this, recordId, sealedFile, move]() {
        markStatsDirty();
        return base::runInWorker([job = Job(*this), recordId, sealedFile, move]() {
            const QString target = job.vaultFile(recordId);
            // Comes before the move or copy: a file sealed by someone else is refused while it is
            // still in its old place, and the vault stays unchanged.
            if (readQvfInfo(sealedFile, job.keys()).sender != job.keys().address()) {
                throw base::FormatError(QStringLiteral("The sealed file is not sealed by this profile"));
            }
            const mosswick::FileLog log = [](const QString& text) { qDebug().noquote() << text; };
            if (move) {
                (void)mosswick::moveFileTo(sealedFile, target, log);
            } else {
                (void)mosswick::copyFileTo(sealedFile, target, log);
            }
        });
    });
}

QFuture<void> ArchiveStore::copyVaultFile(const QString& fromRecordId, const QString& toRecordId)
{
    return _queue.run([this, fromRecordId, toRecordId]() {
        return base::runInWorker([job = Job(*this), fromRecordId, toRecordId]() {
            const QString from = job.vaultFile(fromRecordId);
            const QString to = job.vaultFile(toRecordId);
            // A missing source is no error: the job ends without creating a target, and the future
            // succeeds all the same.
            if (!QFileInfo(from).isFile()) {
                return;
            }
            (void)mosswick::copyFileTo(from, to, [](const QString& text) { qDebug().noquote() << text; });
            job.markStatsDirty();
        });
    });
}

// A file that is already gone counts as deleted, so a repeated call succeeds. A delete that fails
// reaches the caller, whereas removeMessages() passes over it.
QFuture<void> ArchiveStore::deleteVaultFile(const QString& recordId)
{
    return enqueue([recordId](const Job& job) {
        const QString path = job.vaultFile(recordId);
        if (QFileInfo::exists(path) && !QFile::remove(path)) {
            throw base::FileSystemError(QStringLiteral("Cannot delete ") + path);
        }
        job.markStatsDirty();
    });
}

QFuture<void> ArchiveStore::wipeAll(ProfileSlot slot)
{
    return _queue.run([this, slot]() {
        // When the slot is the open one, the store is closed first. That drops the pending meta
        // timer, whose write would otherwise create the folder again after the wipe. Wiping the
        // other slot leaves the open profile as it is.
        if (_slot && *_slot == slot) {
            resetForProfileSwitch();
        }
        // Copied on the store's thread, so that the work on the storage thread does not reach back
        // into the store.
        const QString appSupport = _appSupportDir;
        return base::StorageThread::instance().run([appSupport, slot]() {
            QDir(rootFor(appSupport, slot)).removeRecursively();
            // The legacy folder goes with the main slot; wiping the decoy leaves it in place.
            if (slot == ProfileSlot::main) {
                QDir(QDir(appSupport).filePath(kLegacyQvfFolder)).removeRecursively();
            }
        });
    });
}

// Answers from the cache when a scan was made and nothing has been marked dirty since. The first
// call scans, a second one right after it does not, and the first one after deletePeer() scans
// again.
QFuture<ArchiveStats> ArchiveStore::stats()
{
    return enqueue([](const Job& job) {
        JobState& state = job.state();
        // Cleared before the scan: a change marked during it is seen by the next call.
        if (!state.statsDirty.exchange(false) && state.statsCache) {
            return *state.statsCache;
        }
        try {
            state.statsCache = job.scanStats();
        } catch (...) {
            // The exchange above has already cleared the mark. Without setting it again, the next
            // call would take an older cached result for current.
            state.statsDirty = true;
            throw;
        }
        return *state.statsCache;
    });
}

QFuture<ArchiveZipData> ArchiveStore::readZip(const QString& zipPath, const ArchiveProgress& onProgress)
{
    return readArchiveZip(*this, zipPath, onProgress);
}

} // namespace app
