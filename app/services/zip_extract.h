#pragma once

#include "app/services/archive_io.h"

#include <QByteArray>
#include <QFuture>
#include <QLatin1String>
#include <QList>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// Reading zips: listing entries, reading small ones into memory with a bound, and
// extracting chosen entries into files in a background worker.
namespace app {

inline constexpr QLatin1String kZipExtractFailedPrefix{"zip extract failed: "};
inline constexpr QLatin1String kMissingZipEntry{"missing zip entry "};
inline constexpr QLatin1String kUnsupportedZipCompression{"unsupported zip compression "};
inline constexpr QLatin1String kTruncatedZipEntry{"truncated zip entry "};
inline constexpr QLatin1String kDuplicateZipEntry{"duplicate zip entry "};
inline constexpr QLatin1String kUnsafeZipEntry{"unsafe zip entry name"};
inline constexpr QLatin1String kZipDiskFull{"not enough disk space for zip entry "};
inline constexpr QLatin1String kZipEntryNoFile{"zip entry is no file "};
inline constexpr QLatin1String kTooManyZipEntries{"too many zip entries"};

// The most entries a zip may hold; far more than a profile's archive has, far
// fewer than it takes to tie up the reader for minutes.
inline constexpr std::int64_t kMaxZipEntries = 65536;
// What extraction leaves free on the disk besides the entries' declared sizes.
inline constexpr std::int64_t kZipFreeSpaceMargin = std::int64_t{16} * 1024 * 1024;

// One piece of extraction work: the entry's name in the zip and the file to write.
struct ZipExtraction
{
    QString entryName;
    QString target;
};

using ZipProgress = std::function<void(std::int64_t done, std::int64_t total)>;

struct ZipExtractOptions
{
    // Sees each target's bytes before the target does (tests stand a full disk in).
    WriteFaultHook writeFault = {};
    // The bytes free for a folder, or nothing when unknown; empty: the system's
    // (tests stand a small disk in).
    std::function<std::optional<std::int64_t>(const QString& folder)> freeSpace = {};
};

// A name that may become a path: relative, no empty or "." or ".." part, no "\",
// no drive letter, no NUL or other control character.
[[nodiscard]] bool isSafeZipEntryName(QStringView name);

// Writes each entry to its target in a background worker, in list order, reporting
// (0, n) first and then (done, n) after each. Stored and deflated entries only; each
// target is written through a temporary file and renamed when whole, so a failure
// leaves no partial target and the targets finished before it in place; the work
// completes once every target and, at the end, each target folder is synced. Before
// anything is written, every entry must be a file, and their declared sizes with
// kZipFreeSpaceMargin must fit the free space; an entry stops the moment it inflates
// past its declared size. Fails with base::FileSystemError "zip extract failed:
// <reason> (<zip path>)", the reasons "missing zip entry <name>", "duplicate zip
// entry <name>", "unsafe zip entry name", "zip entry is no file <name>", "too many
// zip entries", "unsupported zip compression <method>", "truncated zip entry <name>",
// "not enough disk space for zip entry <name>" or a write failure; a failure
// `onProgress` throws passes unchanged and stops the worker.
[[nodiscard]] QFuture<void> extractZipEntries(const QString& zipPath, const QList<ZipExtraction>& pairs,
                                              const ZipProgress& onProgress = {},
                                              const ZipExtractOptions& options = {});

// The file entries of a zip read through libzip, for the archive reader.
class ZipReader final
{
public:
    struct Entry
    {
        QString name;
        std::uint64_t index = 0;
        std::int64_t size = 0; // as the central directory claims it
        bool isFile = true;    // false for a link or another special kind
    };

    // Throws base::FormatError "Not a readable zip" (the reason is libzip's), or
    // "too many zip entries" past kMaxZipEntries.
    explicit ZipReader(const QString& zipPath);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // File entries (names not ending in "/"), in the zip's order.
    [[nodiscard]] const QList<Entry>& entries() const noexcept { return _entries; }
    // The whole content of an entry. Throws base::FormatError when it holds more
    // than `maxBytes`, is damaged or cut short.
    [[nodiscard]] QByteArray read(const Entry& entry, std::int64_t maxBytes) const;
    // Writes an entry to `target` through a temporary file, using `buffer` for the
    // pieces, and syncs it; the caller syncs the target's folder. Throws
    // base::FormatError or base::FileSystemError.
    void extract(const Entry& entry, const QString& target, QByteArray& buffer,
                 const WriteFaultHook& writeFault = {}) const;
    void close();

private:
    struct Handle;
    std::unique_ptr<Handle> _handle;
    QList<Entry> _entries;
};

} // namespace app
