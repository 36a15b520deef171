#pragma once

#include "app/crypto/sealed_stream.h"
#include "base/json_fwd.h"
#include "base/secret_bytes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QLatin1String>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

class QIODevice;

namespace base {
class Clock;
}

// Sealed files (".qvf"): one file of any size for one or more recipients and the
// sender. "QVF1", version 1, the sender's key (32), the ephemeral key (32), the
// slot count n (1 to 255), n envelope key slots sealing the file key, then a sealed
// stream under the file key whose header names the file.
//
// Every function here blocks on file I/O and runs in a worker. Outputs are written
// to a temporary file beside the output path and renamed over it on success; a
// failure leaves whatever stood at the output path before.
namespace app {

class IdentityKeys;

inline constexpr QLatin1String kQvfMagic{"QVF1"};
inline constexpr QLatin1String kQvfLabel{".qvf"};
constexpr std::uint8_t kQvfVersion = 1;

// What a reader learns from the header.
struct QvfInfo
{
    QString sender; // the sender's address
    std::optional<QStringList> to;
    // The sender's display name of the file: text from someone else. Reduce it to a
    // safe base name before building any path from it.
    QString name;
    std::int64_t size = 0;
    std::int64_t chunk = 0;
    QDateTime sentAt; // UTC
    std::optional<QString> note;

    [[nodiscard]] bool operator==(const QvfInfo& other) const = default;
};

struct QvfSealOptions
{
    // Stored when not empty (a blank note is stored as it is).
    std::optional<QString> note = {};
    ProgressCallback onProgress = {};
    // The source of the sealing time; the system clock when null.
    const base::Clock* clock = nullptr;
};

// Seals the file at `source` for `recipients` and the sender into `output`. `name`
// is the display name; without one it is the part of the source path after its
// last "\" or "/". Throws the failures of collectSlotPubs and wrapKeySlots (before
// anything is written), base::FileSystemError when a file cannot be opened, read,
// written or renamed, or "Input file changed during encryption" when the source
// shrinks while it is sealed.
void encryptQvf(const QString& source, const std::optional<QString>& name, const QString& output,
                const QStringList& recipients, const IdentityKeys& keys, const QvfSealOptions& options = {});

// The header of the sealed file at `path`, which only a recipient's keys open.
// Throws base::FormatError ("Not a .qvf file", "Unsupported .qvf version: <v>",
// "No slots in .qvf", "Truncated .qvf", "Bad .qvf header length", "Bad .qvf size",
// a member of the wrong type), app::TimeRangeError, base::AuthenticationError (not
// addressed to these keys, or changed), base::FileSystemError.
[[nodiscard]] QvfInfo readQvfInfo(const QString& path, const IdentityKeys& keys);

// Opens the sealed file at `input` into `output` and returns its header. Throws what
// readQvfInfo throws and what readSealedChunks throws for the body ("Truncated .qvf
// body", "Trailing data after .qvf body", "Bad chunk size", a changed chunk).
QvfInfo decryptQvf(const QString& input, const QString& output, const IdentityKeys& keys,
                   const ProgressCallback& onProgress = {});

// Whether the file begins with "QVF1". Throws base::FileSystemError when it cannot be read.
[[nodiscard]] bool looksLikeQvf(const QString& path);

namespace detail {

struct ParsedQvfHeader
{
    QvfInfo info;
    base::SecretBytes fileKey;
    QByteArray noncePrefix;
};

// Reads and opens everything up to the first chunk, checking in the format's order.
[[nodiscard]] ParsedQvfHeader readQvfHeader(QIODevice& file, const IdentityKeys& keys);
// The info of an opened header JSON and the sender's 32-byte key.
[[nodiscard]] QvfInfo qvfInfoFromHeader(const base::Json& header, QByteArrayView senderPublic);
// The header JSON a writer seals.
[[nodiscard]] QByteArray qvfHeaderJson(const QString& name, std::int64_t size, std::int64_t sentAtMs,
                                       const std::optional<QString>& note, const QStringList& to);
// The part of a path after the later of its last "\" and its last "/".
[[nodiscard]] QString basename(const QString& path);

} // namespace detail

} // namespace app
