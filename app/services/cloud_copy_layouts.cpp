/*
 * Maps local files to cloud objects in two layouts. The plain one uses the path as object name and
 * compares the etag with the file's SHA-256. The sealed one derives the name from the path with a
 * key and stores an encrypted container, so it needs an index that ties each container's etag to
 * the digest of its plain content. In both, load fills the index, unseen picks what to fetch,
 * markSeen and put record what is settled, and save writes the index to the flags. In the sealed
 * layout markSeen has an effect only after a fetch of that object has finished.
 */
#include "app/services/cloud_copy_layouts.h"

#include "app/crypto/qvc.h"
#include "app/services/archive_ledger.h"
#include "app/services/file_digest.h"
#include "base/future_coroutine.h"
#include "base/futures.h"
#include "base/isolate_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace app {

namespace {

const QString kLegacyLabel = QStringLiteral("legacy");
const QString kSealedLabel = QStringLiteral("sealed");
const QString kNameMismatch = QStringLiteral(": name mismatch");
const QString kUnsafeName = QStringLiteral(": unsafe name");

// The result of the removal is ignored, because this runs in catch blocks where the first error
// has to reach the caller.
void removeQuietly(const QString& path)
{
    if (!path.isEmpty()) {
        QFile::remove(path);
    }
}

// The target below `folder` of a relative path whose safety was checked.
QString placedPath(const QString& folder, const QString& relativePath)
{
    return QDir(folder).filePath(relativePath);
}

} // namespace

RemoteMap remoteMapOf(const QList<jessamor::CloudObject>& listing)
{
    RemoteMap map;
    for (const jessamor::CloudObject& object : listing) {
        map.insert(object.path, object);
    }
    return map;
}

// The base class is initialised before the members, so the message is built from both strings
// before they are moved.
CloudCopyObjectException::CloudCopyObjectException(QString code, QString detail)
    : base::Error(code + QStringLiteral(": ") + detail), _code(std::move(code)), _detail(std::move(detail))
{}

// Accepted paths are joined to a target folder and must stay below it. QDir::filePath returns an
// absolute path unchanged, so a leading slash would leave the folder; it shows up here as an empty
// first segment. "a/b.txt" passes, while "/a", "a//b", "a/" and "../a" fail. Backslash and colon
// are refused because Windows reads them as a separator and a drive mark.
bool isSafeObjectPath(const QString& path)
{
    if (path.isEmpty() || path.contains(u'\\') || path.contains(u':')) {
        return false;
    }
    const QStringList segments = path.split(u'/');
    return std::none_of(segments.begin(), segments.end(), [](const QString& segment) {
        return segment.isEmpty() || segment == u"." || segment == u"..";
    });
}

// ---------------------------------------------------------------- the legacy layout

PlainCopyLayout::PlainCopyLayout(AppFlags* flags, QObject* parent) : CloudCopyLayout(parent), _flags(flags)
{}

QString PlainCopyLayout::label() const
{
    return kLegacyLabel;
}

void PlainCopyLayout::load()
{
    _index = _flags ? _flags->cloudCopy().knownEtags() : OrderedMap<QString>();
}

void PlainCopyLayout::save()
{
    if (_flags) {
        _flags->cloudCopy().setKnownEtags(_index);
    }
}

void PlainCopyLayout::detach()
{
    // From here on save does nothing and load gives an empty index; the index already in memory
    // stays.
    _flags = nullptr;
}

void PlainCopyLayout::forget()
{
    // Clears only the memory; the stored index stays until the next save.
    _index = {};
}

QList<jessamor::CloudObject> PlainCopyLayout::unseen(const RemoteMap& remote, const LocalFileMap& local) const
{
    QList<jessamor::CloudObject> out;
    for (const auto& [path, object] : remote) {
        if (!isSafeObjectPath(path)) {
            continue;
        }
        const LocalFile* file = local.find(path);
        // The second test keeps a file that was deleted or edited locally from being pulled again
        // while its object is unchanged. With "e1" in the index, an object with etag "e1" is
        // skipped even without a local file, and one with "e2" is listed unless the local digest
        // is "e2".
        if ((file && file->sha256 == object.etag) || _index.value(path) == object.etag) {
            continue;
        }
        out.append(object);
    }
    return out;
}

QFuture<void> PlainCopyLayout::fetch(jessamor::CloudStore& store, const jessamor::CloudObject& object,
                                     const QString& targetFolder)
{
    if (!isSafeObjectPath(object.path)) {
        // Completes without a download; fetchedPath answers an empty string for the same object,
        // so the caller can tell that nothing was placed.
        return base::readyFuture();
    }
    return store.download(object.path, placedPath(targetFolder, object.path));
}

void PlainCopyLayout::markSeen(const jessamor::CloudObject& object)
{
    _index.insert(object.path, object.etag);
}

QString PlainCopyLayout::fetchedPath(const jessamor::CloudObject& object) const
{
    return isSafeObjectPath(object.path) ? object.path : QString();
}

bool PlainCopyLayout::differs(const QString& path, const QString& sha256, const RemoteMap& remote)
{
    const jessamor::CloudObject* object = remote.find(path);
    return !object || object->etag != sha256;
}

QFuture<void> PlainCopyLayout::put(jessamor::CloudStore& store, const QString& path, const QString& file,
                                   const QString& sha256)
{
    // The upload may finish after the layout is destroyed; the result is then not recorded. A
    // failed upload skips the continuation and leaves the index as it was.
    QPointer<PlainCopyLayout> self(this);
    return store.put(path, file, sha256).then(QtFuture::Launch::Sync, [self, path, sha256](const QString&) {
        if (self) {
            // Records the digest and not the etag the store answers, since this layout compares
            // the two as equals.
            self->_index.insert(path, sha256);
        }
    });
}

void PlainCopyLayout::prune(const RemoteMap& remote, const LocalFileMap& local)
{
    for (const QString& path : _index.keys()) {
        // While the object still exists, dropping its entry would make unseen list a locally
        // deleted file again, so the path must be gone on both sides.
        if (!remote.contains(path) && !local.contains(path)) {
            _index.remove(path);
        }
    }
}

// ---------------------------------------------------------------- the sealed layout

SealedCopyLayout::SealedCopyLayout(std::shared_ptr<const BackupKeys> keys, QString scratchFolder, AppFlags* flags,
                                   QObject* parent)
    : CloudCopyLayout(parent), _keys(std::move(keys)), _scratchFolder(std::move(scratchFolder)), _flags(flags)
{}

QString SealedCopyLayout::label() const
{
    return kSealedLabel;
}

void SealedCopyLayout::load()
{
    _index = _flags ? _flags->cloudCopy().sealedIndex() : OrderedMap<SealedIndexEntry>();
}

void SealedCopyLayout::save()
{
    if (_flags) {
        _flags->cloudCopy().setSealedIndex(_index);
    }
}

void SealedCopyLayout::detach()
{
    _flags = nullptr;
}

// The same path has to give the same name every time: the index is keyed by it, and open checks
// containers against it. The name is derived once per path and then taken from _names.
QString SealedCopyLayout::objectName(const QString& path)
{
    const auto it = _names.constFind(path);
    if (it != _names.constEnd()) {
        return *it;
    }
    const QString name = backupObjectName(_keys->namesKey(), path);
    _names.insert(path, name);
    return name;
}

QString SealedCopyLayout::scratch(const QString& prefix)
{
    // One counter serves all prefixes, so no two files of this layout share a name: at 5, open
    // takes "get5" and "plain6".
    return QDir(_scratchFolder).filePath(prefix + QString::number(_scratchCounter++));
}

// The local files cannot help here: the object name does not reveal the path, and the etag belongs
// to the container, not to its plain content. Only the index decides.
QList<jessamor::CloudObject> SealedCopyLayout::unseen(const RemoteMap& remote, const LocalFileMap&) const
{
    QList<jessamor::CloudObject> out;
    for (const auto& [name, object] : remote) {
        const SealedIndexEntry* entry = _index.find(name);
        if (!entry || entry->etag != object.etag) {
            out.append(object);
        }
    }
    return out;
}

namespace {

// Decrypts in a worker and hands the name found inside the container back through innerName, which
// is set before the future completes. The parameters are values, so they live in the coroutine
// across the suspension.
base::Async<void> openContainer(std::shared_ptr<const BackupKeys> keys, QString getFile, QString plainFile,
                                QString objectName, std::shared_ptr<QString> innerName)
{
    try {
        QFuture<QvcInfo> opening = base::runInWorker(
            [keys, getFile, plainFile]() { return decryptQvc(keys->backupKey().view(), getFile, plainFile); });
        const QvcInfo info = co_await base::awaitFuture(opening);
        *innerName = info.name;
    } catch (const base::CancelledError&) {
        // Cancellation passes unchanged, so that it is not reported as a bad object like the other
        // failures.
        throw;
    } catch (...) {
        throw CloudCopyObjectException(kBadObjectCode.toString(),
                                       objectName + QStringLiteral(": ") + describeFailure(std::current_exception()));
    }
}

} // namespace

QFuture<SealedCopyLayout::Opened> SealedCopyLayout::open(jessamor::CloudStore& store,
                                                         const jessamor::CloudObject& object)
{
    struct Run
    {
        // A static function with copied parameters keeps them alive in the coroutine; the caller's
        // object reference may be gone when it resumes. The store is held by pointer and must
        // outlive the run.
        static base::Async<Opened> go(SealedCopyLayout* self, jessamor::CloudStore* store,
                                      jessamor::CloudObject object, QString getFile, QString plainFile)
        {
            try {
                co_await base::awaitWhileAlive(self, store->download(object.path, getFile));
                auto innerName = std::make_shared<QString>();
                co_await base::awaitWhileAlive(
                    self, openContainer(self->_keys, getFile, plainFile, object.path, innerName).future);
                // The container states its own path. Deriving the object name from it again
                // catches a container that lies under the name of another file.
                if (self->objectName(*innerName) != object.path) {
                    throw CloudCopyObjectException(kBadObjectCode.toString(), object.path + kNameMismatch);
                }
                // Lets verify skip this object as long as its etag stays the same.
                self->_opened.insert(object.path, object.etag);
                const QString digest = co_await base::awaitWhileAlive(self, fileSha256(plainFile));
                removeQuietly(getFile);
                // The plain file now belongs to the caller, who moves or deletes it; on failure
                // both scratch files are removed here instead.
                co_return Opened{plainFile, *innerName, digest};
            } catch (...) {
                removeQuietly(plainFile);
                removeQuietly(getFile);
                throw;
            }
        }
    };
    const QString getFile = scratch(QStringLiteral("get"));
    const QString plainFile = scratch(QStringLiteral("plain"));
    return Run::go(this, &store, object, getFile, plainFile).future;
}

QFuture<void> SealedCopyLayout::fetch(jessamor::CloudStore& store, const jessamor::CloudObject& object,
                                      const QString& targetFolder)
{
    struct Run
    {
        static base::Async<void> go(SealedCopyLayout* self, QFuture<Opened> opening, jessamor::CloudObject object,
                                    QString targetFolder)
        {
            const Opened opened = co_await base::awaitWhileAlive(self, opening);
            // The inner name comes from the object: the same safety rule as a legacy path.
            if (!isSafeObjectPath(opened.innerName)) {
                removeQuietly(opened.plainFile);
                throw CloudCopyObjectException(kBadObjectCode.toString(), object.path + kUnsafeName);
            }
            const QString target = placedPath(targetFolder, opened.innerName);
            QFuture<void> placing = base::runInWorker([plain = opened.plainFile, target]() {
                // QFile::rename neither creates folders nor replaces an existing file, so the
                // folder is made and the old target removed first.
                QDir().mkpath(QFileInfo(target).absolutePath());
                QFile::remove(target);
                if (!QFile::rename(plain, target)) {
                    QFile::remove(plain);
                    throw base::FileSystemError(QStringLiteral("cannot place a pulled file"));
                }
            });
            co_await base::awaitWhileAlive(self, placing);
            // Kept as pending, not in the index, so that an object whose fetch is never confirmed
            // by markSeen is listed by unseen again.
            self->_pending.insert(object.path, SealedIndexEntry{object.etag, opened.sha256});
            self->_pendingPaths.insert(object.path, opened.innerName);
        }
    };
    return Run::go(this, open(store, object), object, targetFolder).future;
}

void SealedCopyLayout::markSeen(const jessamor::CloudObject& object)
{
    // Without a pending entry nothing is recorded, so an object that was not placed stays unseen.
    if (const SealedIndexEntry* entry = _pending.find(object.path)) {
        _index.insert(object.path, *entry);
        _pending.remove(object.path);
    }
}

QString SealedCopyLayout::fetchedPath(const jessamor::CloudObject& object) const
{
    return _pendingPaths.value(object.path);
}

void SealedCopyLayout::markSeenAsLocal(const jessamor::CloudObject& object, const LocalFileMap& local)
{
    const LocalFile* file = local.find(_pendingPaths.value(object.path));
    if (const SealedIndexEntry* entry = _pending.find(object.path); entry && file) {
        // The fingerprint becomes that of the local file, where there is one. If the fetched
        // content had digest "p" and the local file now has "q", differs answers false for "q" and
        // the file is not uploaded again.
        _pending.insert(object.path, SealedIndexEntry{entry->etag, file->sha256});
    }
    markSeen(object);
}

bool SealedCopyLayout::differs(const QString& path, const QString& sha256, const RemoteMap& remote)
{
    const QString name = objectName(path);
    const SealedIndexEntry* entry = _index.find(name);
    const jessamor::CloudObject* object = remote.find(name);
    // The fingerprint describes the remote content only while the etag is the one it was recorded
    // with. With entry {e1, s1} and remote etag e2 the answer is true even for a file with digest
    // s1, because the content behind e2 is unknown.
    if (entry && object && object->etag == entry->etag) {
        return entry->fingerprint != sha256;
    }
    return true;
}

QFuture<void> SealedCopyLayout::put(jessamor::CloudStore& store, const QString& path, const QString& file,
                                    const QString& sha256)
{
    struct Run
    {
        static base::Async<void> go(SealedCopyLayout* self, jessamor::CloudStore* store, QString path, QString file,
                                    QString sha256, QString container)
        {
            try {
                QFuture<void> sealing = base::runInWorker([keys = self->_keys, file, path, container]() {
                    // The path is sealed into the container as its inner name; open later derives
                    // the object name from it.
                    encryptQvc(keys->backupKey().view(), file, path, container);
                });
                co_await base::awaitWhileAlive(self, sealing);
                const QString name = self->objectName(path);
                const QString etag = co_await base::awaitWhileAlive(self, store->put(name, container));
                self->_index.insert(name, SealedIndexEntry{etag, sha256});
                // Saved after each upload, because the tie between etag and digest cannot be
                // recomputed from the file. If it were lost, the object would count as unseen and
                // the file as different.
                self->save();
            } catch (...) {
                removeQuietly(container);
                throw;
            }
            removeQuietly(container);
        }
    };
    return Run::go(this, &store, path, file, sha256, scratch(QStringLiteral("put"))).future;
}

void SealedCopyLayout::prune(const RemoteMap& remote, const LocalFileMap& local)
{
    QSet<QString> names;
    for (const auto& [path, file] : local) {
        // The index is keyed by object name, so the local paths are translated before the
        // comparison.
        names.insert(objectName(path));
    }
    for (const QString& name : _index.keys()) {
        if (!remote.contains(name) && !names.contains(name)) {
            _index.remove(name);
        }
    }
}

// Answers true when each local file has an object with the indexed etag and its content is
// confirmed, and false when the two sides are out of step. It fails when an opened object holds
// other content than an unchanged local file. An empty local map gives true without any progress
// call.
QFuture<bool> SealedCopyLayout::verify(jessamor::CloudStore& store, const RemoteMap& remote, const LocalFileMap& local,
                                       const QString& folder,
                                       std::function<void(qsizetype done, qsizetype total)> progress)
{
    struct Run
    {
        // The maps are copied into the coroutine, so the loop and the pointer into remote stay
        // valid across each wait.
        static base::Async<bool> go(SealedCopyLayout* self, jessamor::CloudStore* store, RemoteMap remote,
                                    LocalFileMap local, QString folder,
                                    std::function<void(qsizetype, qsizetype)> progress)
        {
            qsizetype done = 0;
            for (const auto& [path, file] : local) {
                const QString name = self->objectName(path);
                const jessamor::CloudObject* object = remote.find(name);
                const SealedIndexEntry* entry = self->_index.find(name);
                if (!object || !entry || object->etag != entry->etag) {
                    co_return false;
                }
                const QString etag = object->etag;
                // Objects already opened by this layout under the same etag, also by fetch, are
                // not downloaded a second time.
                if (self->_opened.value(name) != etag) {
                    const Opened opened = co_await base::awaitWhileAlive(self, self->open(*store, *object));
                    removeQuietly(opened.plainFile);
                    if (opened.sha256 != file.sha256) {
                        // The digest in the map dates from when the map was built. Hashing the
                        // file again separates a local edit since then, which answers false, from
                        // an object with wrong content, which throws.
                        const QString again =
                            co_await base::awaitWhileAlive(self, fileSha256(placedPath(folder, path)));
                        if (again != file.sha256) {
                            co_return false; // the file changed during the run
                        }
                        throw CloudCopyObjectException(kVerifyFailedCode.toString(), name);
                    }
                }
                // Skipped objects count as well, so the last call reports done equal to the total.
                ++done;
                if (progress) {
                    progress(done, local.size());
                }
            }
            co_return true;
        }
    };
    return Run::go(this, &store, remote, local, folder, std::move(progress)).future;
}

} // namespace app
