#pragma once

#include "app/crypto/sealed_stream.h"
#include "base/clock.h"
#include "base/secret_bytes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QLatin1String>
#include <QString>

#include <cstdint>

class QIODevice;

// Sealed containers ("QVC1"): a file sealed under a 32-byte key (the backup key)
// rather than to an address. "QVC1", version 1, a fresh 16-byte salt, then a sealed
// stream under the file key HKDF(key, salt, "quillvane/backup/file/v1"), so that no
// two containers share a file key. Backup files and the cloud copy's objects are
// such containers.
//
// Every function here blocks on file I/O and runs in a worker. Outputs are written
// to a temporary file beside the output path and renamed over it on success; a
// failure leaves whatever stood at the output path before.
namespace app {

inline constexpr QLatin1String kQvcMagic{"QVC1"};
inline constexpr QLatin1String kQvcLabel{"backup container"};
constexpr std::uint8_t kQvcVersion = 1;
constexpr qsizetype kQvcSaltBytes = 16;
// Magic, version and salt: where the sealed stream begins.
constexpr qsizetype kQvcPrefixBytes = 4 + 1 + kQvcSaltBytes;

// What a reader learns from the header.
struct QvcInfo
{
    // The plain name the writer gave; text from the file, not a path.
    QString name;
    std::int64_t size = 0;
    std::int64_t chunk = 0;

    [[nodiscard]] bool operator==(const QvcInfo& other) const = default;
};

// Seals the file at `source` under `key` (32 bytes) into `output`, with `name` in
// the header. Throws base::InvalidArgumentError for a key of another length,
// base::FileSystemError when a file cannot be opened, read, written or renamed, or
// "Input file changed during encryption" when the source shrinks while it is sealed.
void encryptQvc(QByteArrayView key, const QString& source, const QString& name, const QString& output,
                const base::Clock& clock = base::SystemClock::instance());

// Opens the container at `input` into `output` and returns its header. Throws
// base::FormatError ("Not a backup container", "Unsupported backup container
// version: <v>", "Truncated backup container", "Bad backup container header length",
// "Bad backup container size", a member of the wrong type, and for the body
// "Bad chunk size", "Truncated backup container body", "Trailing data after backup
// container body"), app::TimeRangeError, base::AuthenticationError (another key, or
// changed data), base::InvalidArgumentError (a key of another length),
// base::FileSystemError.
QvcInfo decryptQvc(QByteArrayView key, const QString& input, const QString& output,
                   const ProgressCallback& onProgress = {});

// Whether the file begins with "QVC1". Throws base::FileSystemError when it cannot be read.
[[nodiscard]] bool looksLikeQvc(const QString& path);

namespace detail {

struct ParsedQvcHeader
{
    QvcInfo info;
    base::SecretBytes fileKey;
    QByteArray noncePrefix;
};

// The file key of a container: HKDF-SHA256 of the caller's key with the container's salt.
[[nodiscard]] base::SecretBytes qvcFileKey(QByteArrayView key, QByteArrayView salt);
// Reads and opens everything up to the first chunk, checking in the format's order.
[[nodiscard]] ParsedQvcHeader readQvcHeader(QIODevice& file, QByteArrayView key);
// The header JSON a writer seals.
[[nodiscard]] QByteArray qvcHeaderJson(const QString& name, std::int64_t size, std::int64_t createdAtMs);

} // namespace detail

} // namespace app
