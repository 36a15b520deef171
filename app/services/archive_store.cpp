#include "app/services/archive_store.h"

#include "app/crypto/envelope.h"
#include "app/crypto/qvf.h"
#include "app/services/chat_store.h"
#include "app/services/zip_extract.h"
#include "base/clock.h"
#include "base/futures.h"
#include "base/guarded_continuation.h"
#include "base/isolate_task.h"
#include "base/private_files.h"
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

#include <chrono>
#include <cstdio>

namespace app {

namespace {

using namespace std::chrono_literals;

constexpr auto kMetaDebounce = 2000ms;
// A bound on what a zip's document or ledger may hold before it is read into memory.
constexpr std::int64_t kMaxDocumentBytes = 512LL * 1024 * 1024;

constexpr QLatin1String kTmpSuffix{".tmp"};
constexpr QStringView kAppendFailed = u"[ArchiveStore] append failed: ";
constexpr QStringView kFlagsFailed = u"[ArchiveStore] flags failed: ";
constexpr QStringView kRemoveFailed = u"[ArchiveStore] remove failed: ";
constexpr QStringView kDeletePeerFailed = u"[ArchiveStore] deletePeer failed: ";
constexpr QStringView kMetaWriteFailed = u"[ArchiveStore] meta write failed: ";
constexpr QStringView kTombstonesReadFailed = u"[ArchiveStore] tombstones read failed: ";
constexpr QStringView kTombstonesWriteFailed = u"[ArchiveStore] tombstones write failed: ";
constexpr QStringView kCanonicalizeFailed = u"[ArchiveStore] canonicalize failed: ";
constexpr QStringView kZipTombstonesSkipped = u"[ArchiveStore] zip tombstones skipped: ";
constexpr QStringView kZipVaultRecordsSkipped = u"[ArchiveStore] zip vault records skipped: ";
constexpr QStringView kZipVaultFileSkipped = u"[ArchiveStore] zip vault file skipped: ";
constexpr QStringView kZipChatFileSkipped = u"[ArchiveStore] zip file skipped: ";

constexpr char kVersion[] = "version";
constexpr char kSettings[] = "settings";
constexpr char kContacts[] = "contacts";
constexpr char kAvatars[] = "avatars";
constexpr char kFolders[] = "folders";
constexpr char kRecords[] = "records";
constexpr char kItems[] = "items";
constexpr char kSha[] = "sha";
constexpr char kQvf[] = "qvf";

void debugLine(QStringView prefix, const QString& text)
{
    const QString line = prefix + text;
    qDebug().noquote() << line;
}

void logFailure(QStringView prefix)
{
    debugLine(prefix, describeFailure(std::current_exception()));
}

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

void countQvf(ArchiveStats& stats, std::int64_t size)
{
    ++stats.files;
    stats.smallestQvfBytes = stats.smallestQvfBytes ? qMin(*stats.smallestQvfBytes, size) : size;
    stats.largestQvfBytes = stats.largestQvfBytes ? qMax(*stats.largestQvfBytes, size) : size;
}

} // namespace

ArchiveStore::ArchiveStore(QString appSupportDir, const base::Clock& clock, base::TimerService& timers,
                           ArchiveMetaLoader metaLoader, QObject* parent)
    : QObject(parent), _appSupportDir(std::move(appSupportDir)), _clock(clock), _timers(timers),
      _metaLoader(std::move(metaLoader))
{}

ArchiveStore::~ArchiveStore() = default;

QString ArchiveStore::rootFor(const QString& appSupportDir, ProfileSlot slot)
{
    const QString name = slot == ProfileSlot::decoy ? kArchiveFolder + kDecoyArchiveSuffix : QString(kArchiveFolder);
    return QDir(appSupportDir).filePath(name);
}

void ArchiveStore::open(ProfileSlot slot, const IdentityKeys& keys)
{
    keys.checkLengths();
    _slot = slot;
    _root = rootFor(_appSupportDir, slot);
    _keys = keys;
}

void ArchiveStore::resetForProfileSwitch()
{
    ++_generation;
    _metaTimer.reset();
    _root.reset();
    _keys.reset();
    _slot.reset();
    _tombstoneCache.reset();
    _statsDirty = true;
}

const IdentityKeys& ArchiveStore::keys() const
{
    if (!_keys) {
        throw ArchiveStateError(kArchiveNotInitialized);
    }
    return *_keys;
}

std::int64_t ArchiveStore::nowMs() const
{
    return _clock.nowMs();
}

QString ArchiveStore::root() const
{
    if (!_root) {
        throw ArchiveStateError(kArchiveNotInitialized);
    }
    return ensureDir(*_root);
}

QString ArchiveStore::storageDir() const
{
    return ensureDir(QDir(root()).filePath(kStorageFolder));
}

QString ArchiveStore::vaultFilesDir() const
{
    return ensureDir(QDir(storageDir()).filePath(kVaultFilesFolder));
}

QString ArchiveStore::peerDir(const QString& peer) const
{
    requirePeer(peer);
    return ensureDir(QDir(root()).filePath(peer));
}

QString ArchiveStore::vaultFile(const QString& recordId) const
{
    requirePlainName(recordId);
    return QDir(vaultFilesDir()).filePath(recordId + kSealedFileSuffix);
}

QString ArchiveStore::resolveQvf(const QString& peer, const QString& fileName) const
{
    requirePlainName(fileName);
    return QDir(peerDir(peer)).filePath(fileName);
}

QString ArchiveStore::newQvfName() const
{
    return ChatStore::newId(_clock) + kSealedFileSuffix;
}

QString ArchiveStore::ledgerPath(const QString& peer) const
{
    return QDir(peerDir(peer)).filePath(kLedgerFileName);
}

QString ArchiveStore::tombstonesPath() const
{
    return QDir(storageDir()).filePath(kTombstonesFileName);
}

QList<base::Json> ArchiveStore::readLedgerFile(const QString& peer) const
{
    const QString path = ledgerPath(peer);
    if (!QFileInfo::exists(path)) {
        return {};
    }
    return parseLedger(readWholeFile(path));
}

void ArchiveStore::writeLedgerFile(const QString& peer, const QList<base::Json>& lines)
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

void ArchiveStore::deleteQvf(const QString& peer, const QString& name) const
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

QFuture<QList<base::Json>> ArchiveStore::readLedger(const QString& peer)
{
    return _queue.run([this, peer]() { return readLedgerFile(peer); });
}

QFuture<void> ArchiveStore::appendMessages(const QString& peer, const QList<ChatMessage>& messages, bool dedupe)
{
    return _queue.run([this, peer, messages, dedupe]() {
        if (!isReady()) {
            return;
        }
        try {
            QSet<QString> known;
            if (dedupe) {
                for (const base::Json& line : readLedgerFile(peer)) {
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
                batch.append(base::dumpJson(ledgerLineFor(keys(), message, &_clock)));
                batch.append('\n');
                written.append(message);
            }
            if (written.isEmpty()) {
                return;
            }
            const QString path = ledgerPath(peer);
            const bool ledgerWasNew = !QFileInfo::exists(path);
            appendLinesToFile(path, batch, _writeFault);
            bumpStatsOnAppend(peer, written, ledgerWasNew);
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

QFuture<void> ArchiveStore::updateMessageFlags(const QString& peer, const QHash<QString, MessageFlags>& flags)
{
    return _queue.run([this, peer, flags]() {
        if (!isReady() || flags.isEmpty()) {
            return;
        }
        try {
            QList<base::Json> lines = readLedgerFile(peer);
            bool changed = false;
            for (base::Json& line : lines) {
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
                writeLedgerFile(peer, lines);
            }
        } catch (...) {
            logFailure(kFlagsFailed);
        }
    });
}

QFuture<void> ArchiveStore::removeMessages(const QString& peer, const QList<ChatMessage>& messages, bool tombstone)
{
    return _queue.run([this, peer, messages, tombstone]() {
        if (!isReady()) {
            return;
        }
        markStatsDirty();
        try {
            requirePeer(peer);
            QSet<QString> digests;
            QList<Tombstone> made;
            const std::int64_t now = nowMs();
            for (const ChatMessage& message : messages) {
                digests.insert(message.armorSha());
                if (tombstone && !message.armorSha().isEmpty()) {
                    made.append(Tombstone::message(peer, message.armorSha(), now));
                }
            }
            if (!made.isEmpty()) {
                mergeTombstones(made);
            }
            for (const ChatMessage& message : messages) {
                if (message.qvfName()) {
                    deleteQvf(peer, *message.qvfName());
                }
            }
            QList<base::Json> kept;
            bool dropped = false;
            for (const base::Json& line : readLedgerFile(peer)) {
                const bool match = line.contains(kSha) && line.at(kSha).is_string()
                                   && digests.contains(base::toQString(line.at(kSha).get<std::string>()));
                if (!match) {
                    kept.append(line);
                    continue;
                }
                dropped = true;
                if (line.contains(kQvf) && line.at(kQvf).is_string()) {
                    deleteQvf(peer, base::toQString(line.at(kQvf).get<std::string>()));
                }
            }
            if (dropped) {
                writeLedgerFile(peer, kept);
            }
        } catch (...) {
            logFailure(kRemoveFailed);
        }
    });
}

QFuture<void> ArchiveStore::deletePeer(const QString& peer)
{
    return _queue.run([this, peer]() {
        if (!isReady()) {
            return;
        }
        markStatsDirty();
        try {
            requirePeer(peer);
            mergeTombstones({Tombstone::chat(peer, nowMs())});
            QDir folder(QDir(root()).filePath(peer));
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
    _metaTimer = _timers.startOneShot(kMetaDebounce, [this]() { (void)writeMeta(); });
}

QFuture<void> ArchiveStore::writeMeta()
{
    return _queue.run([this]() -> QFuture<void> {
        if (!isReady()) {
            return base::readyFuture();
        }
        const std::uint64_t generation = _generation;
        QFuture<ArchiveMetaInputs> loading;
        try {
            loading = _metaLoader();
        } catch (...) {
            logFailure(kMetaWriteFailed);
            return base::readyFuture();
        }
        return loading.then(
            base::continuationContext(), base::whileAlive(this, [this, generation](QFuture<ArchiveMetaInputs> done) {
                try {
                    const ArchiveMetaInputs inputs = done.result();
                    if (generation != _generation || !isReady()) {
                        return; // the profile changed while the inputs were read
                    }
                    const QString own = keys().address();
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
                        if (avatar != inputs.avatars.cend() && !avatars.contains(address.toStdString())) {
                            avatars[address.toStdString()] = std::string(avatar->toBase64().constData());
                        }
                    }
                    base::Json document = base::Json::object();
                    document[kVersion] = 1;
                    document[kSettings] = inputs.settings.is_object() ? inputs.settings : base::Json::object();
                    document[kContacts] = std::move(contacts);
                    document[kAvatars] = std::move(avatars);
                    writeFileAtomically(QDir(root()).filePath(kMetaFileName), sealDocument(document), _writeFault);
                } catch (...) {
                    logFailure(kMetaWriteFailed);
                }
            }));
    });
}

QByteArray ArchiveStore::sealDocument(const base::Json& document) const
{
    return encryptEnvelope(base::dumpJsonString(document), keys().address(), keys(), EnvelopeOptions{{}, {}, &_clock})
        .toUtf8();
}

base::Json ArchiveStore::openDocument(QByteArrayView bytes, const QString& what) const
{
    const QString text = decodeUtf8Strict(bytes, what);
    const EnvelopeContent content = decryptEnvelope(text, keys());
    if (senderAddressFromArmor(text) != keys().address()) {
        // Sealed to this profile by someone else: not one of its own documents.
        throw base::AuthenticationError(what + QStringLiteral(" is not sealed by this profile"));
    }
    base::Json object = base::parseJson(content.text.toUtf8(), what);
    base::requireObject(object, what);
    return object;
}

TombstoneSet& ArchiveStore::loadTombstones()
{
    if (_tombstoneCache) {
        return *_tombstoneCache;
    }
    TombstoneSet set;
    try {
        const QString path = tombstonesPath();
        if (QFileInfo::exists(path)) {
            const base::Json object = openDocument(readWholeFile(path), kTombstonesFileName);
            if (const base::Json* items = base::optArray(object, kItems)) {
                set = TombstoneSet::fromJson(*items);
            }
        }
    } catch (...) {
        logFailure(kTombstonesReadFailed);
        set = TombstoneSet();
    }
    _tombstoneCache = set;
    return *_tombstoneCache;
}

void ArchiveStore::writeTombstones(const TombstoneSet& set)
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
    document[kItems] = set.toJson();
    const QByteArray sealed = sealDocument(document);
    // The temporary name of the format, then a rename over the old file.
    const QString temporary = path + kTmpSuffix;
    writeFileAtomically(temporary, sealed, _writeFault);
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(temporary);
        throw base::FileSystemError(QStringLiteral("Cannot replace ") + path);
    }
    base::syncFolderEntries(QFileInfo(path).absolutePath());
}

void ArchiveStore::mergeTombstones(const QList<Tombstone>& tombstones)
{
    TombstoneSet& set = loadTombstones();
    if (!set.addAll(tombstones)) {
        return;
    }
    try {
        writeTombstones(set);
    } catch (...) {
        logFailure(kTombstonesWriteFailed); // the merged set stays cached for the next write
    }
}

QFuture<TombstoneSet> ArchiveStore::tombstones()
{
    return _queue.run([this]() {
        if (!isReady()) {
            return TombstoneSet();
        }
        return loadTombstones();
    });
}

QFuture<void> ArchiveStore::addTombstones(const QList<Tombstone>& tombstones)
{
    return _queue.run([this, tombstones]() {
        if (!isReady()) {
            return;
        }
        mergeTombstones(tombstones);
    });
}

QFuture<bool> ArchiveStore::canonicalizeLedger(const QString& peer, const QList<base::Json>& incoming,
                                               const TombstoneSet& tombstones)
{
    return _queue.run([this, peer, incoming, tombstones]() {
        if (!isReady()) {
            return false;
        }
        try {
            const QString folder = peerDir(peer);
            const QList<base::Json> local = readLedgerFile(peer);
            const auto hasLocalFile = [&folder](const QString& name) {
                return QFileInfo(QDir(folder).filePath(name)).isFile();
            };
            const std::optional<QList<base::Json>> merged =
                mergeLedgerLines(local, incoming, tombstones, peer, hasLocalFile);
            if (!merged) {
                return false;
            }
            markStatsDirty();
            writeLedgerFile(peer, *merged);
            return true;
        } catch (...) {
            logFailure(kCanonicalizeFailed);
            return false;
        }
    });
}

QFuture<void> ArchiveStore::saveVaultFile(const QString& source, const QString& displayName, const QString& recordId,
                                          const ProgressCallback& onProgress, std::function<bool()> cancelled)
{
    return _queue.run([this, source, displayName, recordId, onProgress, cancelled]() -> QFuture<void> {
        const IdentityKeys sealer = keys();
        const QString target = vaultFile(recordId);
        QPointer<ArchiveStore> self(this);
        ProgressCallback relay;
        if (onProgress || cancelled) {
            relay = [self, onProgress, cancelled](double fraction) {
                // The sealing reports after every chunk: the place to stop it.
                if (cancelled && cancelled()) {
                    throw base::CancelledError(QStringLiteral("Sealing cancelled"));
                }
                if (onProgress) {
                    QMetaObject::invokeMethod(
                        self.data(), [onProgress, fraction]() { onProgress(fraction); }, Qt::QueuedConnection);
                }
            };
        }
        const base::Clock* clock = &_clock;
        QFuture<void> sealing = base::runInWorker([source, displayName, target, sealer, relay, clock]() {
            QvfSealOptions options;
            options.onProgress = relay;
            options.clock = clock;
            encryptQvf(source, displayName, target, {sealer.address()}, sealer, options);
        });
        return sealing.then(base::continuationContext(), base::whileAlive(this, [this]() { markStatsDirty(); }));
    });
}

QFuture<void> ArchiveStore::adoptVaultFile(const QString& recordId, const QString& sealedFile, bool move)
{
    return _queue.run([this, recordId, sealedFile, move]() {
        markStatsDirty();
        const QString target = vaultFile(recordId);
        if (readQvfInfo(sealedFile, keys()).sender != keys().address()) {
            throw base::FormatError(QStringLiteral("The sealed file is not sealed by this profile"));
        }
        const mosswick::FileLog log = [](const QString& text) { qDebug().noquote() << text; };
        if (move) {
            (void)mosswick::moveFileTo(sealedFile, target, log);
        } else {
            (void)mosswick::copyFileTo(sealedFile, target, log);
        }
    });
}

QFuture<void> ArchiveStore::copyVaultFile(const QString& fromRecordId, const QString& toRecordId)
{
    return _queue.run([this, fromRecordId, toRecordId]() {
        const QString from = vaultFile(fromRecordId);
        const QString to = vaultFile(toRecordId);
        if (!QFileInfo(from).isFile()) {
            return;
        }
        (void)mosswick::copyFileTo(from, to, [](const QString& text) { qDebug().noquote() << text; });
        markStatsDirty();
    });
}

QFuture<void> ArchiveStore::deleteVaultFile(const QString& recordId)
{
    return _queue.run([this, recordId]() {
        const QString path = vaultFile(recordId);
        if (QFileInfo::exists(path) && !QFile::remove(path)) {
            throw base::FileSystemError(QStringLiteral("Cannot delete ") + path);
        }
        markStatsDirty();
    });
}

QFuture<void> ArchiveStore::wipeAll(ProfileSlot slot)
{
    return _queue.run([this, slot]() {
        if (_slot && *_slot == slot) {
            resetForProfileSwitch();
        }
        QDir(rootFor(_appSupportDir, slot)).removeRecursively();
        if (slot == ProfileSlot::main) {
            QDir(QDir(_appSupportDir).filePath(kLegacyQvfFolder)).removeRecursively();
        }
    });
}

void ArchiveStore::bumpStatsOnAppend(const QString& peer, const QList<ChatMessage>& appended, bool ledgerWasNew)
{
    if (!_statsCache || _statsDirty) {
        return;
    }
    try {
        ArchiveStats next = *_statsCache;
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
        _statsCache = next;
    } catch (...) {
        _statsDirty = true;
    }
}

ArchiveStats ArchiveStore::scanStats() const
{
    ArchiveStats stats;
    if (!_root || !QFileInfo(*_root).isDir()) {
        return stats;
    }
    const QDir rootDir(*_root);
    const auto filters = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    for (const QFileInfo& entry : rootDir.entryInfoList(filters, QDir::Name)) {
        if (entry.isSymLink()) {
            continue;
        }
        if (entry.isFile()) {
            stats.bytes += entry.size();
        } else if (entry.isDir() && entry.fileName() == kStorageFolder) {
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
            if (lines > 0 || sealed > 0) {
                ++stats.chats;
            }
            stats.messages += lines;
        }
    }
    return stats;
}

QFuture<ArchiveStats> ArchiveStore::stats()
{
    return _queue.run([this]() {
        if (_statsCache && !_statsDirty) {
            return *_statsCache;
        }
        ArchiveStats fresh = scanStats();
        _statsCache = fresh;
        _statsDirty = false;
        return fresh;
    });
}

namespace {

// What readZip carries from one stage to the next.
struct ZipReadState
{
    explicit ZipReadState(IdentityKeys k) : keys(std::move(k)) {}
    IdentityKeys keys;
    ArchiveZipData data;
    ArchiveProgress progress;
    std::int64_t done = 0;
    std::int64_t total = 0;
    QList<ZipExtraction> queued;
    QStringList extractedVaultFiles;
    QList<QPair<QString, QString>> extractedChatFiles; // (target, peer)
    QMap<QString, QString> ledgerTexts;
    QMap<QString, QStringList> keptLines;
    QPromise<ArchiveZipData> promise;

    void report() const
    {
        if (progress) {
            progress(done, total);
        }
    }
    void fail(std::exception_ptr error)
    {
        promise.setException(error);
        promise.finish();
    }
};

[[nodiscard]] QByteArray decodeBase64Strict(const std::string& text)
{
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        throw base::FormatError(QStringLiteral("avatars: bad base64"));
    }
    return *decoded;
}

} // namespace

QFuture<ArchiveZipData> ArchiveStore::readZip(const QString& zipPath, const ArchiveProgress& onProgress)
{
    if (!_keys || !_root) {
        return base::failedFuture<ArchiveZipData>(std::make_exception_ptr(ArchiveStateError(kArchiveNotInitialized)));
    }
    auto state = std::make_shared<ZipReadState>(*_keys);
    state->progress = onProgress;
    state->promise.start();
    QFuture<ArchiveZipData> result = state->promise.future();
    const QString own = _keys->address();

    try {
        ZipReader reader(zipPath);
        state->total = reader.entries().size();
        state->report();
        QHash<QString, int> nameCounts;
        for (const ZipReader::Entry& entry : reader.entries()) {
            ++nameCounts[entry.name];
        }
        QSet<QString> seen;
        for (const ZipReader::Entry& entry : reader.entries()) {
            bool queued = false;
            std::exception_ptr failure;
            try {
                QStringList parts = entry.name.split(u'/', Qt::SkipEmptyParts);
                if (parts.size() == 2 && parts[0] != kStorageFolder) {
                    parts[0] = parts[0].toLower();
                }
                const QString key = parts.join(u'/');
                // An unsafe name, or a name the zip holds twice (which of them would be
                // meant?), is skipped and never written; so is a second spelling of one peer.
                const bool usable =
                    isSafeZipEntryName(entry.name) && nameCounts.value(entry.name) == 1 && !seen.contains(key);
                seen.insert(key);
                if (!usable) {
                    // skipped
                } else if (parts.size() == 1 && parts[0] == kMetaFileName) {
                    base::Json meta;
                    try {
                        meta = openDocument(reader.read(entry, kMaxDocumentBytes), kMetaFileName);
                    } catch (const base::AuthenticationError&) {
                        throw ArchiveWrongProfileException(QStringLiteral("The archive belongs to another identity"));
                    }
                    if (const base::Json* settings = base::optObject(meta, kSettings)) {
                        state->data.settings = *settings;
                    }
                    if (const base::Json* contacts = base::optArray(meta, kContacts)) {
                        for (const base::Json& element : *contacts) {
                            Contact contact = Contact::fromJson(element);
                            (void)jessamor::decodeBech32(contact.address());
                            state->data.contacts.append(std::move(contact));
                        }
                    }
                    const auto avatars = meta.find(kAvatars);
                    if (avatars != meta.end() && avatars->is_object()) {
                        for (auto it = avatars->begin(); it != avatars->end(); ++it) {
                            const QString address = base::toQString(it.key());
                            (void)jessamor::decodeBech32(address);
                            if (!it.value().is_string()) {
                                throw base::FormatError(QStringLiteral("avatars: expected a string"));
                            }
                            state->data.avatars.insert(address, decodeBase64Strict(it.value().get<std::string>()));
                        }
                    }
                } else if (parts.size() == 3 && parts[0] == kStorageFolder && parts[1] == kVaultFilesFolder) {
                    const QString& name = parts[2];
                    if (name.endsWith(kSealedFileSuffix) && isPlainFileName(name)) {
                        const QString target = QDir(vaultFilesDir()).filePath(name);
                        if (!QFileInfo::exists(target)) {
                            state->queued.append({entry.name, target});
                            state->extractedVaultFiles.append(target);
                            queued = true;
                        }
                    }
                } else if (parts.size() == 2 && parts[0] == kStorageFolder && parts[1] == kTombstonesFileName) {
                    try {
                        const base::Json object = openDocument(reader.read(entry, kMaxDocumentBytes), kTombstonesFileName);
                        if (const base::Json* items = base::optArray(object, kItems)) {
                            state->data.tombstones = TombstoneSet::fromJson(*items);
                        }
                    } catch (...) {
                        logFailure(kZipTombstonesSkipped);
                    }
                } else if (parts.size() == 2 && parts[0] == kStorageFolder && parts[1] == kRecordsFileName) {
                    try {
                        const base::Json object = openDocument(reader.read(entry, kMaxDocumentBytes), kRecordsFileName);
                        if (const base::Json* folders = base::optArray(object, kFolders)) {
                            for (const base::Json& element : *folders) {
                                state->data.vaultFolders.append(VaultFolder::fromJson(element));
                            }
                        }
                        if (const base::Json* records = base::optArray(object, kRecords)) {
                            for (const base::Json& element : *records) {
                                state->data.vaultRecords.append(VaultRecord::fromJson(element));
                            }
                        }
                    } catch (...) {
                        const QString text = describeFailure(std::current_exception());
                        debugLine(kZipVaultRecordsSkipped, text);
                        state->data.vaultReadError = text;
                    }
                } else if (parts.size() == 2 && parts[0] != kStorageFolder && isArchivePeer(parts[0])) {
                    const QString& peer = parts[0];
                    const QString& name = parts[1];
                    if (name == kLedgerFileName) {
                        state->ledgerTexts.insert(peer,
                                                  decodeUtf8Strict(reader.read(entry, kMaxDocumentBytes),
                                                                   QStringLiteral("Ledger")));
                    } else if (name.endsWith(kSealedFileSuffix) && isPlainFileName(name)) {
                        const QString target = resolveQvf(peer, name);
                        if (!QFileInfo::exists(target)) {
                            state->queued.append({entry.name, target});
                            state->extractedChatFiles.append({target, peer});
                            queued = true;
                        }
                    }
                }
            } catch (...) {
                failure = std::current_exception();
            }
            if (!queued) {
                ++state->done;
                state->report();
            }
            if (failure) {
                std::rethrow_exception(failure);
            }
        }
        reader.close();
        for (auto it = state->ledgerTexts.cbegin(); it != state->ledgerTexts.cend(); ++it) {
            const QStringList kept = splitLedgerText(it.value());
            state->keptLines.insert(it.key(), kept);
            state->total += kept.size();
        }
        state->report();

        const std::int64_t base = state->done;
        QFuture<void> extraction = extractZipEntries(zipPath, state->queued, [state, base](std::int64_t d, std::int64_t) {
            state->done = base + d;
            state->report();
        });
        QPointer<ArchiveStore> self(this);
        extraction.then(
            base::continuationContext(), base::whileAlive(this, [this, state, base, own](QFuture<void> extracted) {
                try {
                    extracted.waitForFinished();
                    state->done = base + state->queued.size();
                    // A vault blob is this profile's own file or no blob at all.
                    for (const QString& target : state->extractedVaultFiles) {
                        try {
                            if (readQvfInfo(target, state->keys).sender != own) {
                                throw base::FormatError(QStringLiteral("not sealed by this profile"));
                            }
                        } catch (...) {
                            logFailure(kZipVaultFileSkipped);
                            QFile::remove(target);
                        }
                    }
                    // A conversation's sealed file comes from its peer or from this profile.
                    for (const auto& [target, peer] : state->extractedChatFiles) {
                        try {
                            const QString sender = readQvfInfo(target, state->keys).sender;
                            if (sender != own && sender != peer) {
                                throw base::FormatError(QStringLiteral("not sealed by this profile or the peer"));
                            }
                        } catch (...) {
                            logFailure(kZipChatFileSkipped);
                            QFile::remove(target);
                        }
                    }
                    LedgerParseInput input{state->keys, state->keptLines, {}};
                    for (auto it = state->keptLines.cbegin(); it != state->keptLines.cend(); ++it) {
                        input.folders.insert(it.key(), peerDir(it.key()));
                    }
                    const std::int64_t beforeLines = state->done;
                    QFuture<QMap<QString, QList<ChatMessage>>> parsing =
                        base::runIsolateTask<QMap<QString, QList<ChatMessage>>>(
                            [](const LedgerParseInput& in, const base::TaskProgress& progress) {
                                return parseLedgers(in, progress);
                            },
                            std::move(input),
                            [state, beforeLines](std::int64_t handled) {
                                state->done = beforeLines + handled;
                                state->report();
                            });
                    parsing.then(base::continuationContext(),
                                 base::whileAlive(this, [state](QFuture<QMap<QString, QList<ChatMessage>>> parsed) {
                                     try {
                                         state->data.chats = parsed.result();
                                         for (auto it = state->keptLines.cbegin(); it != state->keptLines.cend();
                                              ++it) {
                                             QList<base::Json> lines;
                                             for (const QString& line : it.value()) {
                                                 if (std::optional<base::Json> object = tryDecodeLedgerLine(line)) {
                                                     lines.append(std::move(*object));
                                                 }
                                             }
                                             state->data.ledgerLines.insert(it.key(), std::move(lines));
                                         }
                                         state->promise.addResult(std::move(state->data));
                                         state->promise.finish();
                                     } catch (...) {
                                         state->fail(std::current_exception());
                                     }
                                 }));
                } catch (...) {
                    state->fail(std::current_exception());
                }
            }));
    } catch (...) {
        state->fail(std::current_exception());
    }
    return result;
}

} // namespace app
