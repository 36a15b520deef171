/*
 * Opens zips read-only through libzip, lists their entries once and hands out their contents in
 * memory or as files. A ZipReader keeps the archive handle and the list built by its constructor;
 * after close() the list remains, but reading and extracting throw. The background extraction
 * opens its own reader in the worker, maps names to entries, checks kinds and disk space for the
 * whole list, and only then writes target after target. Declared sizes serve for early refusal,
 * while the bytes actually inflated are counted again during each copy.
 */
#include "app/services/zip_extract.h"

#include "base/errors.h"
#include "base/isolate_task.h"
#include "base/private_files.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QSaveFile>
#include <QStorageInfo>

#include <zip.h>

#include <algorithm>

namespace app {

namespace {

// Size of the one buffer shared by a whole extraction, and the cap on what read() reserves up
// front.
constexpr qsizetype kExtractBufferBytes = 1048576;

// Holds copies of everything the worker needs, since the caller's references may be gone by the
// time it runs.
struct ExtractJob
{
    QString zipPath;
    QList<ZipExtraction> pairs;
    ZipExtractOptions options;
};

struct ZipFileClose
{
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Writes one entry to `target` through a temporary file.
void extractOne(zip_t* archive, const ZipReader::Entry& entry, const QString& target, QByteArray& buffer,
                const WriteFaultHook& writeFault)
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    // Method and kind are settled before the target is opened, so a refused entry creates no
    // temporary file.
    if (zip_stat_index(archive, entry.index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_COMP_METHOD) == 0) {
        throw base::FormatError(kTruncatedZipEntry + entry.name);
    }
    if (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE) {
        throw base::FormatError(kUnsupportedZipCompression + QString::number(stat.comp_method));
    }
    // Checked here as well because ZipReader::extract can be called without checkBeforeWriting.
    if (!entry.isFile) {
        throw base::FormatError(kZipEntryNoFile + entry.name);
    }
    std::unique_ptr<zip_file_t, ZipFileClose> data(zip_fopen_index(archive, entry.index, 0));
    if (!data) {
        throw base::FormatError(kTruncatedZipEntry + entry.name);
    }
    const std::unique_ptr<QIODevice> fault = writeFault ? writeFault(target) : nullptr;
    if (fault && !fault->isOpen()) {
        fault->open(QIODevice::WriteOnly);
    }
    // The bytes go to a temporary file that replaces the target only on commit; until then an
    // existing target keeps its content.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly)) {
        throw base::FileSystemError(QStringLiteral("Cannot write ") + target + QStringLiteral(": ")
                                    + file.errorString());
    }
    try {
        const bool sized = (stat.valid & ZIP_STAT_SIZE) != 0;
        std::uint64_t total = 0;
        for (;;) {
            // One byte past the declared size is enough to know the entry lies.
            auto wanted = static_cast<zip_uint64_t>(buffer.size());
            if (sized) {
                // For a declared size of 100 the first read asks for 101 bytes; after 100 have
                // arrived the next asks for 1, which must return 0. The subtraction cannot wrap,
                // because a total above the size has already thrown.
                wanted = std::min<zip_uint64_t>(wanted, stat.size - total + 1);
            }
            const zip_int64_t n = zip_fread(data.get(), buffer.data(), wanted);
            if (n < 0) {
                throw base::FormatError(kTruncatedZipEntry + entry.name);
            }
            if (n == 0) {
                break;
            }
            total += static_cast<std::uint64_t>(n);
            // Tested before writing, so the piece that crosses the declared size does not reach
            // the file.
            if (sized && total > stat.size) {
                throw base::FormatError(kTruncatedZipEntry + entry.name);
            }
            writeFully(file, QByteArrayView(buffer.constData(), static_cast<qsizetype>(n)), target, fault.get());
        }
        // Catches the opposite case: data that ends cleanly but early, such as 80 bytes of a
        // declared 100. Entries without a declared size skip both comparisons.
        if (sized && total != stat.size) {
            throw base::FormatError(kTruncatedZipEntry + entry.name);
        }
    } catch (...) {
        file.cancelWriting();
        throw;
    }
    base::commitDurably(file, /*syncFolderToo=*/false); // the caller syncs each folder once
}

// Whether the entry is a plain file: not a link, a device or another special
// kind its system recorded. Other systems record no kind.
bool isFileEntry(zip_t* archive, zip_uint64_t index)
{
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0 || system != ZIP_OPSYS_UNIX) {
        return true;
    }
    constexpr zip_uint32_t kKindMask = 0170000;
    constexpr zip_uint32_t kRegularFile = 0100000;
    // The upper half holds the Unix mode: 0100644 masks to 0100000 and passes, while a link's
    // 0120777 masks to 0120000 and is refused. Zero means no kind was recorded and counts as a
    // file.
    const zip_uint32_t kind = (attributes >> 16) & kKindMask;
    return kind == 0 || kind == kRegularFile;
}

// The bytes free for `folder` as the system tells them.
std::optional<std::int64_t> systemFreeSpace(const QString& folder)
{
    const QStorageInfo volume(folder);
    // An unknown volume gives no number, and the caller then skips the space check for that
    // folder.
    return volume.isValid() ? std::optional<std::int64_t>(volume.bytesAvailable()) : std::nullopt;
}

// Before anything is written: each entry that will be extracted is a file, and
// the declared sizes so far with the margin fit the free space of each target's
// folder, so that a huge or numerous zip fails at once and whole.
void checkBeforeWriting(const ZipReader& reader, const QList<ZipExtraction>& pairs,
                        const QHash<QString, qsizetype>& byName, const ZipExtractOptions& options)
{
    // Each folder is asked once and the answer kept, an unknown one included, so all its targets
    // are measured against the same figure.
    QHash<QString, std::optional<std::int64_t>> freeByFolder;
    // One running total covers all folders. With the 16 MiB margin, entries of 10 and 5 MiB need
    // 26 and then 31 MiB, so a folder with 30 MiB free fails at the second.
    std::int64_t needed = kZipFreeSpaceMargin;
    for (const ZipExtraction& pair : pairs) {
        const auto found = byName.constFind(pair.entryName);
        if (found == byName.cend()) {
            continue; // reported in its turn
        }
        const ZipReader::Entry& entry = reader.entries()[*found];
        if (!entry.isFile) {
            throw base::FormatError(kZipEntryNoFile + entry.name);
        }
        needed += entry.size;
        const QString folder = QFileInfo(pair.target).absolutePath();
        auto free = freeByFolder.constFind(folder);
        if (free == freeByFolder.cend()) {
            free = freeByFolder.insert(folder, options.freeSpace ? options.freeSpace(folder) : systemFreeSpace(folder));
        }
        if (*free && needed > **free) {
            throw base::FileSystemError(kZipDiskFull + entry.name);
        }
    }
}

} // namespace

// Defined here so that the header needs no libzip types.
struct ZipReader::Handle
{
    zip_t* archive = nullptr;
};

bool isSafeZipEntryName(QStringView name)
{
    if (name.isEmpty() || name.startsWith(u'/') || name.contains(u'\\')) {
        return false;
    }
    // Only the second character is tested: "C:x" is refused, "ab:c" is not.
    if (name.size() >= 2 && name[1] == u':') {
        return false; // a drive letter
    }
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
            return false;
        }
    }
    // Parts are compared whole, so "a/../b" is refused but "..a/b" passes. Split keeps empty
    // parts, which also refuses "a//b" and a trailing slash.
    for (const QStringView part : name.split(u'/')) {
        if (part.isEmpty() || part == u"." || part == u"..") {
            return false;
        }
    }
    return true;
}

ZipReader::ZipReader(const QString& zipPath) : _handle(std::make_unique<Handle>())
{
    int error = 0;
    const QByteArray native = QFile::encodeName(zipPath);
    _handle->archive = zip_open(native.constData(), ZIP_RDONLY, &error);
    if (_handle->archive == nullptr) {
        zip_error_t e;
        zip_error_init_with_code(&e, error);
        const QString why = QString::fromUtf8(zip_error_strerror(&e));
        zip_error_fini(&e);
        throw base::FormatError(QStringLiteral("Not a readable zip: ") + why);
    }
    const zip_int64_t count = zip_get_num_entries(_handle->archive, 0);
    if (count > kMaxZipEntries) {
        // The destructor does not run when a constructor throws, and Handle does not close its raw
        // pointer, so the archive is closed by hand.
        close();
        throw base::FormatError(kTooManyZipEntries);
    }
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        zip_stat_init(&stat);
        // The flag makes libzip return the name as UTF-8 whatever encoding it guesses, which the
        // conversion below relies on.
        if (zip_stat_index(_handle->archive, index, ZIP_FL_ENC_GUESS, &stat) != 0 || stat.name == nullptr) {
            continue;
        }
        const QString name = QString::fromUtf8(stat.name);
        if (name.endsWith(u'/')) {
            continue;
        }
        // An undeclared size is listed as 0, so it passes the early size checks and adds nothing
        // to the space needed.
        const std::int64_t size = (stat.valid & ZIP_STAT_SIZE) != 0 ? static_cast<std::int64_t>(stat.size) : 0;
        // The archive's own index is stored because skipped entries shift positions: with "a/" at
        // 0 and "a/b" at 1, the first listed entry has index 1.
        _entries.append(Entry{name, index, size, isFileEntry(_handle->archive, index)});
    }
}

ZipReader::~ZipReader()
{
    close();
}

void ZipReader::close()
{
    // Clearing the pointer makes repeated calls harmless, including the destructor's, and is what
    // read() and extract() test for.
    if (_handle && _handle->archive != nullptr) {
        zip_discard(_handle->archive);
        _handle->archive = nullptr;
    }
}

QByteArray ZipReader::read(const Entry& entry, std::int64_t maxBytes) const
{
    if (_handle->archive == nullptr) {
        throw base::FormatError(QStringLiteral("Zip is closed"));
    }
    // Refuses by the declared size before inflating anything; the loop below enforces the same
    // bound on the real bytes.
    if (entry.size > maxBytes) {
        throw base::FormatError(QStringLiteral("Zip entry too large: ") + entry.name);
    }
    std::unique_ptr<zip_file_t, ZipFileClose> data(zip_fopen_index(_handle->archive, entry.index, 0));
    if (!data) {
        throw base::FormatError(kTruncatedZipEntry + entry.name);
    }
    QByteArray bytes;
    // The reservation is capped, so a huge declared size alone cannot cause a huge allocation.
    bytes.reserve(static_cast<qsizetype>(qMin<std::int64_t>(entry.size, kExtractBufferBytes)));
    char piece[65536];
    for (;;) {
        const zip_int64_t n = zip_fread(data.get(), piece, sizeof piece);
        if (n < 0) {
            throw base::FormatError(kTruncatedZipEntry + entry.name);
        }
        if (n == 0) {
            break;
        }
        // Tested before appending: with a limit of 100, an entry declaring 10 bytes but inflating
        // to 150 throws here, and the result stays within the limit.
        if (bytes.size() + n > maxBytes) {
            throw base::FormatError(QStringLiteral("Zip entry too large: ") + entry.name);
        }
        bytes.append(piece, static_cast<qsizetype>(n));
    }
    return bytes;
}

void ZipReader::extract(const Entry& entry, const QString& target, QByteArray& buffer,
                        const WriteFaultHook& writeFault) const
{
    if (_handle->archive == nullptr) {
        throw base::FormatError(QStringLiteral("Zip is closed"));
    }
    extractOne(_handle->archive, entry, target, buffer, writeFault);
}

QFuture<void> extractZipEntries(const QString& zipPath, const QList<ZipExtraction>& pairs,
                                const ZipProgress& onProgress, const ZipExtractOptions& options)
{
    const auto total = static_cast<std::int64_t>(pairs.size());
    // Called directly on the caller's thread before any work starts; an empty list reports (0, 0)
    // and finishes without opening the zip.
    if (onProgress) {
        onProgress(0, total);
    }
    if (pairs.isEmpty()) {
        return QtFuture::makeReadyFuture();
    }
    auto worker = [](const ExtractJob& job, const base::TaskProgress& progress) {
        ZipReader reader(job.zipPath);
        QHash<QString, qsizetype> byName;
        QHash<QString, int> seen;
        for (qsizetype i = 0; i < reader.entries().size(); ++i) {
            const QString& name = reader.entries()[i].name;
            // Only the first index of a name is mapped, while the count goes on. A name found
            // twice is therefore refused when a pair asks for it, and ignored otherwise.
            if (++seen[name] == 1) {
                byName.insert(name, i);
            }
        }
        checkBeforeWriting(reader, job.pairs, byName, job.options);
        // Left uninitialized because only the bytes zip_fread has just filled are passed on.
        QByteArray buffer(kExtractBufferBytes, Qt::Uninitialized);
        std::int64_t done = 0;
        QSet<QString> folders;
        for (const ZipExtraction& pair : job.pairs) {
            // Cancellation is noticed between entries; one already being written is finished
            // first.
            progress.throwIfCancelled();
            if (!isSafeZipEntryName(pair.entryName)) {
                throw base::FormatError(kUnsafeZipEntry);
            }
            const auto found = byName.constFind(pair.entryName);
            if (found == byName.cend()) {
                throw base::FormatError(kMissingZipEntry + pair.entryName);
            }
            if (seen.value(pair.entryName) > 1) {
                throw base::FormatError(kDuplicateZipEntry + pair.entryName);
            }
            reader.extract(reader.entries()[*found], pair.target, buffer, job.options.writeFault);
            // A set, so that many targets in one folder cost a single folder sync at the end.
            folders.insert(QFileInfo(pair.target).absolutePath());
            progress(++done);
        }
        // The renames count as stored once their folders are on the disk.
        for (const QString& folder : folders) {
            base::syncFolderEntries(folder);
        }
    };
    QFuture<void> work =
        base::runIsolateTask<void>(worker, ExtractJob{zipPath, pairs, options}, [onProgress, total](std::int64_t done) {
            if (onProgress) {
                onProgress(done, total);
            }
        });
    // Handles only the worker's exception type; a failure of another type passes through
    // unchanged.
    return work.onFailed([zipPath](const base::IsolateTaskException& e) {
        throw base::FileSystemError(kZipExtractFailedPrefix + e.message() + QStringLiteral(" (") + zipPath
                                    + QStringLiteral(")"));
    });
}

} // namespace app
