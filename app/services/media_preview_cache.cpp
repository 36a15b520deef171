/*
 * Tracks preview files on disk by name and holds the bytes of small images in memory. Callers get
 * a path from prepareDest or existingOnDisk, which leave the tables alone, then register the file
 * with retain and give it back with release. Both release and dropFileKeepImageBytes end in
 * forget, which clears the count and the path but not the image table. A name can therefore still
 * have bytes after its file is gone, until clearSession empties all three tables.
 */
#include "app/services/media_preview_cache.h"

#include "mosswick/src/files/file_helpers.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <exception>

namespace app {

namespace {

constexpr QFile::Permissions kOwnerOnlyFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// Errors are of no use here: a file that stays is cleared with the session.
void deleteQuiet(const QString& file)
{
    QFile::remove(file);
    const QString parent = QFileInfo(file).absolutePath();
    QDir folder(parent);
    // Hidden and system entries count as content here, so a folder that still holds one is left in
    // place.
    if (folder.exists() && folder.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        folder.rmdir(parent);
    }
}

void makeFolder(const QString& path)
{
    // mkpath also succeeds for a folder that already exists, so the permissions are set again on
    // each call. They apply to the last folder of the path only, not to parents that mkpath made
    // on the way.
    if (!QDir().mkpath(path) || !QFile::setPermissions(path, kOwnerOnlyFolder)) {
        throw base::FileSystemError(QStringLiteral("Cannot create the preview folder"));
    }
}

QString resolvedTempDir(const QString& given)
{
    return given.isEmpty() ? mosswick::appTempDir() : given;
}

} // namespace

MediaPreviewCache::MediaPreviewCache(QString tempDir) : _tempDir(std::move(tempDir))
{}

QString MediaPreviewCache::tempDir() const
{
    return resolvedTempDir(_tempDir);
}

QString MediaPreviewCache::rootDir() const
{
    return QDir(tempDir()).filePath(kPreviewFolderName.toString());
}

QString MediaPreviewCache::prepareDest(const QString& name, const QString& subFolder) const
{
    const QString root = rootDir();
    const QString folder = QDir(root).filePath(mosswick::safeBaseName(subFolder));
    // The root goes first because a root created merely as a parent of the sub-folder would not
    // get the owner-only permissions.
    makeFolder(root);
    makeFolder(folder);
    return QDir(folder).filePath(mosswick::safeBaseName(name));
}

std::optional<QString> MediaPreviewCache::existingOnDisk(std::optional<std::int64_t> expectedSize, const QString& name,
                                                         const QString& subFolder) const
{
    const QString path =
        QDir(QDir(rootDir()).filePath(mosswick::safeBaseName(subFolder))).filePath(mosswick::safeBaseName(name));
    const QFileInfo info(path);
    // Without an expected size, being a regular file is enough; with one, a partly written file of
    // another length is not reused.
    if (!info.isFile() || (expectedSize && info.size() != *expectedSize)) {
        return std::nullopt;
    }
    return path;
}

std::optional<QString> MediaPreviewCache::cachedFile(const QString& name) const
{
    const auto it = _files.constFind(name);
    return it == _files.cend() ? std::nullopt : std::optional<QString>(*it);
}

QString MediaPreviewCache::retain(const QString& file, const QString& name, bool asImage)
{
    _files.insert(name, file);
    _counts[name] += 1;
    // Bytes already held are not read again, so a later retain under the same name leaves them as
    // they are.
    if (asImage && !_images.contains(name)) {
        QFile f(file);
        const std::int64_t size = QFileInfo(file).size();
        if (size >= 1 && size <= kMaxPreviewImageBytes) {
            if (f.open(QIODevice::ReadOnly)) {
                QByteArray bytes = f.readAll();
                // A file whose length changed between the size query and the read is not kept as
                // an image.
                if (bytes.size() == size) {
                    _images.insert(name, std::move(bytes));
                } else {
                    qDebug().noquote().nospace() << kPreviewReadFailedLine << QStringLiteral("short read");
                }
            } else {
                qDebug().noquote().nospace() << kPreviewReadFailedLine << f.errorString();
            }
        }
    }
    return file;
}

void MediaPreviewCache::release(const QString& name)
{
    const int n = _counts.value(name, 0);
    // With two references, the first release stores 1 and returns; the second sees 1 and forgets
    // the file. An unknown name counts as 0 and also reaches forget, which then finds no path to
    // delete.
    if (n > 1) {
        _counts.insert(name, n - 1);
        return;
    }
    forget(name);
}

std::optional<QByteArray> MediaPreviewCache::imageBytes(const QString& name) const
{
    const auto it = _images.constFind(name);
    return it == _images.cend() ? std::nullopt : std::optional<QByteArray>(*it);
}

void MediaPreviewCache::dropFileKeepImageBytes(const QString& name)
{
    forget(name);
}

void MediaPreviewCache::forget(const QString& name)
{
    _counts.remove(name);
    // The path has to be copied out before its entry is removed, since the deletion below needs
    // it.
    const std::optional<QString> file = cachedFile(name);
    _files.remove(name);
    if (file) {
        deleteQuiet(*file);
    }
}

void MediaPreviewCache::clearSession()
{
    _counts.clear();
    _files.clear();
    _images.clear();
    // The folder is passed on unresolved, because the cleanup resolves it inside its own try block
    // and a failure there does not escape from here.
    cleanupMediaPreviewCache(_tempDir);
}

void cleanupMediaPreviewCache(const QString& tempDir)
{
    QString base;
    try {
        base = resolvedTempDir(tempDir);
    } catch (const std::exception&) {
        return; // no temporary folder: nothing of ours can be in it
    }
    for (const QStringView folder : {kPreviewFolderName, kIpcOutFolderName}) {
        QDir dir(QDir(base).filePath(folder.toString()));
        if (dir.exists()) {
            dir.removeRecursively();
        }
    }
}

} // namespace app
