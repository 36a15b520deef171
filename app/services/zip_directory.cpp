/*
 * Lists a folder's files, adds each one to a libzip archive and lets the closing of that archive
 * write the zip. Adding only registers a source and its settings; file data is read in zip_close,
 * so a read failure can still surface there. The archive belongs to a discarding pointer until the
 * close succeeds, which makes every earlier throw drop the pending work. The asynchronous variant
 * runs the same function in a worker and rewraps its failures.
 */
#include "app/services/zip_directory.h"

#include "app/services/archive_io.h"

#include "base/errors.h"
#include "base/isolate_task.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <zip.h>

#include <algorithm>
#include <memory>

namespace app {

namespace {

constexpr QLatin1String kQvfSuffix{".qvf"};

struct ZipDiscard
{
    // Discarding drops pending changes without writing, so unwinding from a throw does not touch
    // the zip path.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

// The message belongs to the archive, so the archive must still be open here; fromUtf8 copies the
// text before unwinding discards it.
[[noreturn]] void failZip(const QString& what, zip_t* archive)
{
    throw base::FileSystemError(what + QStringLiteral(": ") + QString::fromUtf8(zip_strerror(archive)));
}

} // namespace

void zipDirectorySync(const QString& folder, const QString& zipPath)
{
    const QDir root(folder);
    if (!root.exists()) {
        throw base::FileSystemError(QStringLiteral("Folder not found: ") + folder);
    }
    QStringList names;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (info.isFile() && !info.isSymLink()) {
            names.append(root.relativeFilePath(info.filePath()));
        }
    }
    // Directory iteration has no fixed order; sorting gives the same files the same entry order on
    // every run.
    std::sort(names.begin(), names.end());

    int error = 0;
    const QByteArray nativeZip = QFile::encodeName(zipPath);
    std::unique_ptr<zip_t, ZipDiscard> archive(zip_open(nativeZip.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error));
    if (!archive) {
        // With no archive to ask, the reason is built from the bare error code, and copied before
        // zip_error_fini releases what it may point to.
        zip_error_t e;
        zip_error_init_with_code(&e, error);
        const QString why = QString::fromUtf8(zip_error_strerror(&e));
        zip_error_fini(&e);
        throw base::FileSystemError(QStringLiteral("Cannot create ") + zipPath + QStringLiteral(": ") + why);
    }
    for (const QString& relative : names) {
        const QString entryName = QString(relative).replace(u'\\', u'/');
        const QFileInfo info(root.filePath(relative));
        const QByteArray nativeFile = QFile::encodeName(info.filePath());
        zip_source_t* source = zip_source_file(archive.get(), nativeFile.constData(), 0, -1);
        if (source == nullptr) {
            failZip(QStringLiteral("Cannot read ") + info.filePath(), archive.get());
        }
        const QByteArray utf8Name = entryName.toUtf8();
        const zip_int64_t index = zip_file_add(archive.get(), utf8Name.constData(), source, ZIP_FL_ENC_UTF_8);
        // A successful add hands the source to the archive; after a failed one it is still ours
        // and must be freed before failZip throws.
        if (index < 0) {
            zip_source_free(source);
            failZip(QStringLiteral("Cannot add ") + entryName, archive.get());
        }
        const auto entry = static_cast<zip_uint64_t>(index);
        const bool stored = entryName.toLower().endsWith(kQvfSuffix);
        // The Unix mode sits in the upper 16 bits: 0100644 is 0x81A4, so the attributes become
        // 0x81A40000, a regular file when read back.
        const zip_uint32_t attributes = (0100000u | kZipEntryMode) << 16;
        const auto mtime = static_cast<time_t>(info.lastModified().toSecsSinceEpoch());
        if (zip_set_file_compression(archive.get(), entry, stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) != 0
            || zip_file_set_external_attributes(archive.get(), entry, 0, ZIP_OPSYS_UNIX, attributes) != 0
            || zip_file_set_mtime(archive.get(), entry, mtime, 0) != 0) {
            failZip(QStringLiteral("Cannot set up ") + entryName, archive.get());
        }
    }
    if (names.isEmpty()) {
        // libzip writes no file for an empty archive; an empty zip is its end record alone.
        archive.reset();
        static constexpr char kEmptyZip[22] = {'P', 'K', 5, 6};
        writeFileAtomically(zipPath, QByteArrayView(kEmptyZip, sizeof kEmptyZip));
        return;
    }
    // A failed close leaves the archive open and owned, so its error can still be read; a
    // successful one frees it, and the pointer must let go to avoid a second free.
    if (zip_close(archive.get()) != 0) {
        failZip(QStringLiteral("Cannot write ") + zipPath, archive.get());
    }
    (void)archive.release();
}

QFuture<void> zipDirectory(const QString& folder, const QString& zipPath)
{
    struct Paths
    {
        QString folder;
        QString zip;
    };
    // The lambda captures nothing and receives both paths by value, so the worker does not depend
    // on the caller's strings.
    return base::runIsolateTask<void>(
               [](const Paths& paths, const base::TaskProgress&) { zipDirectorySync(paths.folder, paths.zip); },
               Paths{folder, zipPath})
        .onFailed([zipPath](const base::IsolateTaskException& e) {
            throw base::FileSystemError(kZipFailedPrefix + e.message() + QStringLiteral(" (") + zipPath
                                        + QStringLiteral(")"));
        });
}

} // namespace app
