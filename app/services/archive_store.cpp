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

constexpr QLatin1String kTmpSuffix{".tmp"};
constexpr QStringView kAppendFailed = u"[ArchiveStore] append failed: ";
constexpr QStringView kFlagsFailed = u"[ArchiveStore] flags failed: ";
constexpr QStringView kRemoveFailed = u"[ArchiveStore] remove failed: ";
constexpr QStringView kDeletePeerFailed = u"[ArchiveStore] deletePeer failed: ";
constexpr QStringView kMetaWriteFailed = u"[ArchiveStore] meta write failed: ";
constexpr QStringView kTombstonesReadFailed = u"[ArchiveStore] tombstones read failed: ";
constexpr QStringView kTombstonesWriteFailed = u"[ArchiveStore] tombstones write failed: ";
constexpr QStringView kCanonicalizeFailed = u"[ArchiveStore] canonicalize failed: ";

constexpr char kVersion[] = "version";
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
                    document[kArchiveSettingsMember] =
                        inputs.settings.is_object() ? inputs.settings : base::Json::object();
                    document[kArchiveContactsMember] = std::move(contacts);
                    document[kArchiveAvatarsMember] = std::move(avatars);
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
            if (const base::Json* items = base::optArray(object, kArchiveItemsMember)) {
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
    document[kArchiveItemsMember] = set.toJson();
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

QFuture<ArchiveZipData> ArchiveStore::readZip(const QString& zipPath, const ArchiveProgress& onProgress)
{
    return readArchiveZip(*this, zipPath, onProgress);
}

} // namespace app
