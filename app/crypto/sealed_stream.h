#pragma once

#include "base/json_fwd.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class QFile;
class QIODevice;

// The sealed stream: an encrypted JSON header followed by the plaintext in chunks,
// each sealed with XChaCha20-Poly1305 under a nonce that binds it to its index and
// to whether it is the last. Sealed files and sealed containers put their own
// prefix in front and supply the 32-byte key. Integers are big-endian.
//
// Layout after the caller's prefix: nonce prefix (19), header box length B (u32),
// header nonce (24), header box (B bytes: ciphertext and tag), then every chunk's
// ciphertext and tag. An empty input is one empty chunk (its tag alone).
//
// The functions here block on file I/O and run in a worker; a progress callback
// that throws (a cancelled task) stops them at the next chunk.
namespace app {

// The chunk size the writer always uses.
constexpr std::int64_t kSealedChunkBytes = 1 << 20;
// The largest chunk a reader accepts; a header may ask for anything, and a reader
// holds one chunk in memory.
constexpr std::int64_t kMaxSealedChunkBytes = std::int64_t{16} << 20;
constexpr qsizetype kStreamNoncePrefixBytes = 19;
constexpr qsizetype kMinSealedHeaderBox = 16;
constexpr qsizetype kMaxSealedHeaderBox = 65536;

// Called with the fraction done, from 0 to 1, once per chunk.
using ProgressCallback = std::function<void(double)>;

// What a reader has read before it has the key.
struct SealedHead
{
    QByteArray noncePrefix; // 19 bytes
    QByteArray headerNonce; // 24 bytes
    QByteArray headerBox;   // ciphertext and tag
};

// Seals `size` bytes of `input` (from its current position) after whatever
// `output` already holds: the header in one write, then one write per chunk.
// Throws base::FileSystemError "Input file changed during encryption" when the
// input ends early (bytes beyond `size` are not sealed), base::FileSystemError when
// a read or write fails, base::InvalidArgumentError for a bad key, a negative size
// or a size that needs 2^32 chunks or more.
void writeSealedStream(QByteArrayView headerJson, QIODevice& input, QByteArrayView key,
                       const ProgressCallback& onProgress, QIODevice& output, std::int64_t size);

// Reads the nonce prefix, the header length, the header nonce and the header box.
// Throws base::FormatError "Truncated <label>" or "Bad <label> header length".
[[nodiscard]] SealedHead readSealedHead(QIODevice& file, const QString& label);

// Opens the header box and parses it. Throws base::AuthenticationError for a wrong
// key or a changed byte, base::FormatError when it is not a JSON object.
[[nodiscard]] base::Json openSealedHeader(const SealedHead& head, QByteArrayView key);

// Opens every chunk from the input's current position into `output` and checks that
// the input ends right after the last. At most one chunk is held in memory.
// Throws base::FormatError "Bad <label> size" (negative size), "Bad chunk size"
// (below 1, above kMaxSealedChunkBytes, or so small that the size needs 2^32 chunks
// or more), "Truncated <label> body", "Trailing data after <label> body";
// base::AuthenticationError for a changed, moved or missing chunk; and
// base::FileSystemError when a read or write fails. What was written before the
// failure stays in `output`: callers write to a temporary file and drop it.
void readSealedChunks(std::int64_t chunk, QByteArrayView key, const QString& label, QByteArrayView noncePrefix,
                      const ProgressCallback& onProgress, QIODevice& output, QIODevice& input, std::int64_t size);

// Reads the magic and the version byte that begin a sealed format. Throws
// base::FormatError "Truncated <label>", `notThisFormat` for other magic, or
// "Unsupported <label> version: <v>".
void readSealedMagic(QIODevice& file, QByteArrayView magic, std::uint8_t version, const QString& label,
                     const QString& notThisFormat);

// `prefix` and then writeSealedStream into a new file at `output`, written
// atomically (writeFileAtomically): any failure leaves what stood at `output`.
void sealIntoFile(const QString& output, QByteArrayView prefix, QByteArrayView headerJson, QIODevice& input,
                  QByteArrayView key, const ProgressCallback& onProgress, std::int64_t size);

// readSealedChunks into a new file at `output`, written atomically
// (writeFileAtomically): any failure leaves what stood at `output`.
void openSealedBodyToFile(std::int64_t chunk, QByteArrayView key, const QString& label, QByteArrayView noncePrefix,
                          const ProgressCallback& onProgress, QIODevice& input, std::int64_t size,
                          const QString& output);

// The size member `member` of an opened header: a whole number from 0 to 2^63 - 1,
// or base::FormatError "Bad <label> size".
[[nodiscard]] std::int64_t sealedHeaderSize(const base::Json& header, const char* member, const QString& label);

// Exactly `n` bytes (a small, bounded count), or base::FormatError "Truncated <label>".
[[nodiscard]] QByteArray readExact(QIODevice& file, qsizetype n, const QString& label);

// Whether the file at `path` begins with `magic`; a shorter file gives false.
// Throws base::FileSystemError when the file cannot be opened or read.
[[nodiscard]] bool fileHasMagic(const QString& path, QByteArrayView magic);

// Opens `file` for reading (unbuffered: the stream reads whole chunks) or throws
// base::FileSystemError.
void openForReading(QFile& file);

// Writes all of `bytes` or throws base::FileSystemError.
void writeBytes(QIODevice& output, QByteArrayView bytes);

// Runs `write` on a new temporary file beside `path` and renames it over `path`
// when `write` returns. On any failure the temporary file is deleted and whatever
// stood at `path` is left as it was. Throws base::FileSystemError when the file
// cannot be created, written or renamed; a failure of `write` passes on.
void writeFileAtomically(const QString& path, const std::function<void(QIODevice&)>& write);

namespace detail {
// The number of chunks of a stream, or nothing when the pair is no valid stream.
[[nodiscard]] std::optional<std::uint32_t> sealedChunkCount(std::int64_t size, std::int64_t chunk) noexcept;
// The 24-byte nonce of chunk `index`.
[[nodiscard]] QByteArray chunkNonce(QByteArrayView noncePrefix, std::uint32_t index, bool last);
} // namespace detail

} // namespace app
