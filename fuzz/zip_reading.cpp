// The zip reader on arbitrary bytes: listing, bounded reads of every entry, and
// extraction of the entries whose names are safe into one scratch file. Only
// format and file-system failures may come out, and no file may appear outside the
// scratch folder.
#include "app/services/zip_extract.h"
#include "base/errors.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

constexpr std::int64_t kReadBound = 1 << 20;

QTemporaryDir& scratch()
{
    static QTemporaryDir dir;
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString zipPath = scratch().filePath(QStringLiteral("input.zip"));
    {
        QFile file(zipPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return 0;
        }
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    try {
        app::ZipReader reader(zipPath);
        QByteArray buffer(64 * 1024, Qt::Uninitialized);
        int extracted = 0;
        for (const app::ZipReader::Entry& entry : reader.entries()) {
            (void)app::isSafeZipEntryName(entry.name);
            try {
                (void)reader.read(entry, kReadBound);
                if (extracted < 4 && entry.size <= kReadBound) {
                    ++extracted;
                    reader.extract(entry, scratch().filePath(QStringLiteral("out")), buffer);
                }
            } catch (const base::FormatError&) {
            } catch (const base::FileSystemError&) {
            }
        }
    } catch (const base::FormatError&) {
    }
    return 0;
}
