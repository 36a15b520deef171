/*
 * Seals and opens data of any length in chunks with XChaCha20-Poly1305, holding one chunk in
 * memory at a time. A stream is a random nonce prefix, the length of the header box, the header's
 * nonce and box, then the chunks, each followed by its tag. A chunk's nonce is the prefix, its
 * index and a last-chunk flag, which binds it to its place. The reading functions share one device
 * and each starts where the one before stopped, so the head must be read before the chunks, whose
 * sizes come from the opened header. File outputs go through writeFileAtomically(), so a failure
 * midway leaves no partial result.
 */
#include "app/crypto/sealed_stream.h"

#include "app/crypto/envelope.h"
#include "base/byte_io.h"
#include "base/crypto.h"
#include "base/errors.h"
#include "base/json.h"
#include "base/private_files.h"
#include "base/secret_bytes.h"

#include <QFile>
#include <QIODevice>
#include <QSaveFile>

#include <algorithm>
#include <limits>

namespace app {

namespace {

constexpr qsizetype kLengthBytes = 4;
constexpr qsizetype kTagBytes = base::crypto::kXChaChaTagBytes;
constexpr qsizetype kNonceBytes = base::crypto::kXChaChaNonceBytes;
// An exclusive limit: the largest count is 2^32 - 1, which fits 32 bits, as does every index below
// it.
constexpr std::int64_t kMaxChunkCount = std::int64_t{1} << 32;

const QString kInputChanged = QStringLiteral("Input file changed during encryption");
const QString kBadChunkSize = QStringLiteral("Bad chunk size");
const QString kReadFailed = QStringLiteral("Could not read the input file");
const QString kWriteFailed = QStringLiteral("Could not write the output file");
const QString kCreateFailed = QStringLiteral("Could not create the output file");
const QString kOpenFailed = QStringLiteral("Could not open the file");
const QString kHeaderWhat = QStringLiteral("sealed header");

// Reads until `n` bytes have come or the input ends; returns how many came.
qint64 readFully(QIODevice& in, char* out, qint64 n)
{
    qint64 got = 0;
    // A device may return fewer bytes than asked for without being at its end, hence the loop.
    while (got < n) {
        const qint64 r = in.read(out + got, n - got);
        if (r < 0) {
            throw base::FileSystemError(kReadFailed);
        }
        // Taken as the end of the input; the caller decides whether a short result is an error.
        if (r == 0) {
            break;
        }
        got += r;
    }
    return got;
}

void writeAll(QIODevice& out, const char* data, qint64 n)
{
    qint64 done = 0;
    while (done < n) {
        const qint64 w = out.write(data + done, n - done);
        // Zero counts as a failure too, or the loop would never end.
        if (w <= 0) {
            throw base::FileSystemError(kWriteFailed);
        }
        done += w;
    }
}

void requireStreamKey(QByteArrayView key)
{
    if (key.size() != base::crypto::kXChaChaKeyBytes) {
        throw base::InvalidArgumentError(QStringLiteral("Stream key must be 32 bytes"));
    }
}

// The last five bytes of a chunk nonce: the index and the last-chunk flag.
void setChunkPosition(QByteArray& nonce, std::uint32_t index, bool last) noexcept
{
    // In the 24-byte nonce, bytes 0 to 18 are the prefix, 19 to 22 the index and 23 the flag. The
    // caller must pass an array of full length.
    base::putU32(nonce.data() + kStreamNoncePrefixBytes, index);
    nonce[kNonceBytes - 1] = last ? char(1) : char(0);
}

[[noreturn]] void failSize(const QString& label)
{
    throw base::FormatError(QStringLiteral("Bad ") + label + QStringLiteral(" size"));
}

void report(const ProgressCallback& onProgress, std::int64_t done, std::int64_t size)
{
    if (onProgress) {
        // Empty input still has one chunk to report, and 0 / 0 would not be a number.
        onProgress(size == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(size));
    }
}

} // namespace

namespace detail {

// Rounds up: 10 bytes in chunks of 4 give 2 + 1 = 3, and 8 bytes give 2. No value means that an
// argument is out of range or that the index could not number all chunks.
std::optional<std::uint32_t> sealedChunkCount(std::int64_t size, std::int64_t chunk) noexcept
{
    if (size < 0 || chunk < 1) {
        return std::nullopt;
    }
    // Empty data still gets one empty chunk, so its end carries a tag like any other.
    if (size == 0) {
        return 1;
    }
    // Division only: no product of header values can overflow.
    const std::int64_t count = size / chunk + (size % chunk != 0 ? 1 : 0);
    if (count >= kMaxChunkCount) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(count);
}

QByteArray chunkNonce(QByteArrayView noncePrefix, std::uint32_t index, bool last)
{
    // Checked before the copy, which would run past the nonce for a prefix longer than 24 bytes.
    if (noncePrefix.size() != kStreamNoncePrefixBytes) {
        throw base::InvalidArgumentError(QStringLiteral("Nonce prefix must be 19 bytes"));
    }
    QByteArray nonce(kNonceBytes, '\0');
    std::copy(noncePrefix.begin(), noncePrefix.end(), nonce.begin());
    setChunkPosition(nonce, index, last);
    return nonce;
}

} // namespace detail

void writeSealedStream(QByteArrayView headerJson, QIODevice& input, QByteArrayView key,
                       const ProgressCallback& onProgress, QIODevice& output, std::int64_t size)
{
    // All checks come before the first write, so a refused call leaves the output untouched.
    requireStreamKey(key);
    if (size < 0) {
        throw base::InvalidArgumentError(QStringLiteral("Stream size must not be negative"));
    }
    const std::optional<std::uint32_t> count = detail::sealedChunkCount(size, kSealedChunkBytes);
    if (!count) {
        // The chunk index is 32 bits; going on would repeat nonces.
        throw base::InvalidArgumentError(QStringLiteral("Input too large to seal"));
    }
    // Readers refuse a larger header box, so it is never written.
    if (headerJson.size() > kMaxSealedHeaderBox - kTagBytes) {
        throw base::InvalidArgumentError(QStringLiteral("Stream header too large"));
    }

    // The header and the chunks share one key, so the header gets a full random nonce of its own
    // instead of a place in the chunk numbering.
    const QByteArray headerNonce = randomBytes(kNonceBytes);
    const QByteArray noncePrefix = randomBytes(kStreamNoncePrefixBytes);
    const qsizetype box = headerJson.size() + kTagBytes;
    // The fixed fields take 19 + 4 + 24 = 47 bytes. A header of 100 bytes makes a box of 116 with
    // its 16-byte tag, and a head of 163.
    QByteArray head(kStreamNoncePrefixBytes + kLengthBytes + kNonceBytes + box, Qt::Uninitialized);
    char* p = head.data();
    p = std::copy(noncePrefix.begin(), noncePrefix.end(), p);
    base::putU32(p, static_cast<std::uint32_t>(box));
    p += kLengthBytes;
    p = std::copy(headerNonce.begin(), headerNonce.end(), p);
    base::crypto::xchachaSealTo(p, key, headerNonce, headerJson);
    writeAll(output, head.constData(), head.size());

    // One chunk and its tag, sealed in place (the cipher allows its output to be its
    // input): the only buffer, whatever the size.
    base::SecretBytes buffer(std::min(size, kSealedChunkBytes) + kTagBytes);
    char* chunkData = reinterpret_cast<char*>(buffer.data());
    // The five zero bytes are placeholders that setChunkPosition() overwrites on each turn.
    QByteArray nonce = noncePrefix + QByteArray(kNonceBytes - kStreamNoncePrefixBytes, '\0');
    std::int64_t done = 0;
    for (std::uint32_t i = 0; i < *count; ++i) {
        const bool last = i + 1 == *count;
        const qint64 length = last ? size - done : kSealedChunkBytes;
        // The size was fixed before sealing and is part of the header, so a short read means the
        // source has shrunk.
        if (readFully(input, chunkData, length) != length) {
            throw base::FileSystemError(kInputChanged);
        }
        // Must come before sealing: using one nonce twice under the same key breaks the cipher.
        setChunkPosition(nonce, i, last);
        base::crypto::xchachaSealTo(chunkData, key, nonce, QByteArrayView(chunkData, length));
        writeAll(output, chunkData, length + kTagBytes);
        done += length;
        report(onProgress, done, size);
    }
}

QByteArray readExact(QIODevice& file, qsizetype n, const QString& label)
{
    if (n < 0) {
        throw base::InvalidArgumentError(QStringLiteral("Negative byte count"));
    }
    QByteArray out(n, Qt::Uninitialized);
    // A short input is named as truncation of the format, while a failed read keeps its own file
    // system error.
    if (readFully(file, out.data(), n) != n) {
        throw base::FormatError(QStringLiteral("Truncated ") + label);
    }
    return out;
}

SealedHead readSealedHead(QIODevice& file, const QString& label)
{
    SealedHead head;
    head.noncePrefix = readExact(file, kStreamNoncePrefixBytes, label);
    // The temporary array lives until the end of the full expression, so the pointer stays valid
    // during the call.
    const std::uint32_t box = base::getU32(readExact(file, kLengthBytes, label).constData());
    // Tested before the box is read, because a 32-bit length could otherwise ask for an allocation
    // of almost 4 GiB.
    if (box < kMinSealedHeaderBox || box > kMaxSealedHeaderBox) {
        throw base::FormatError(QStringLiteral("Bad ") + label + QStringLiteral(" header length"));
    }
    head.headerNonce = readExact(file, kNonceBytes, label);
    head.headerBox = readExact(file, static_cast<qsizetype>(box), label);
    return head;
}

base::Json openSealedHeader(const SealedHead& head, QByteArrayView key)
{
    requireStreamKey(key);
    // A box too short to hold a tag cannot be genuine, so it fails in the same way as one that
    // does not open.
    if (head.headerNonce.size() != kNonceBytes || head.headerBox.size() < kTagBytes) {
        base::crypto::failAuthentication();
    }
    const base::SecretBytes json = base::crypto::xchachaOpenSecret(key, head.headerNonce, head.headerBox);
    base::Json value = base::parseJson(json.view(), kHeaderWhat);
    base::requireObject(value, kHeaderWhat);
    return value;
}

void readSealedChunks(std::int64_t chunk, QByteArrayView key, const QString& label, QByteArrayView noncePrefix,
                      const ProgressCallback& onProgress, QIODevice& output, QIODevice& input, std::int64_t size)
{
    if (size < 0) {
        failSize(label);
    }
    // Checked before anything is allocated: the header is outside input.
    if (chunk < 1 || chunk > kMaxSealedChunkBytes) {
        throw base::FormatError(kBadChunkSize);
    }
    const std::optional<std::uint32_t> count = detail::sealedChunkCount(size, chunk);
    // A chunk size within range can still be too small for the data: 2^40 bytes in chunks of 1
    // would need more indexes than 32 bits hold.
    if (!count) {
        throw base::FormatError(kBadChunkSize);
    }
    requireStreamKey(key);
    // Built here to check the prefix length once; index and flag are set again for each chunk.
    QByteArray nonce = detail::chunkNonce(noncePrefix, 0, false);

    // One chunk and its tag, opened in place: the only buffer, whatever the size.
    base::SecretBytes buffer(std::min(size, chunk) + kTagBytes);
    char* chunkData = reinterpret_cast<char*>(buffer.data());
    std::int64_t done = 0;
    for (std::uint32_t i = 0; i < *count; ++i) {
        const bool last = i + 1 == *count;
        // The last chunk takes what is left: size 10 with chunks of 4 reads 4, 4 and 2 bytes, each
        // with its tag.
        const qint64 length = last ? size - done : chunk;
        if (readFully(input, chunkData, length + kTagBytes) != length + kTagBytes) {
            throw base::FormatError(QStringLiteral("Truncated ") + label + QStringLiteral(" body"));
        }
        setChunkPosition(nonce, i, last);
        // A chunk that was moved, or a stream cut at a chunk boundary with a matching size, meets
        // another index or flag than it was sealed with, and its tag fails. Plain text is written
        // only after this test.
        if (!base::crypto::xchachaOpenTo(chunkData, key, nonce, QByteArrayView(chunkData, length + kTagBytes))) {
            base::crypto::failAuthentication();
        }
        writeAll(output, chunkData, length);
        done += length;
        report(onProgress, done, size);
    }

    // One more byte would be data after the last chunk (this also works for
    // inputs that do not know their length).
    char extra = 0;
    const qint64 r = input.read(&extra, 1);
    if (r < 0) {
        throw base::FileSystemError(kReadFailed);
    }
    if (r > 0) {
        throw base::FormatError(QStringLiteral("Trailing data after ") + label + QStringLiteral(" body"));
    }
}

void readSealedMagic(QIODevice& file, QByteArrayView magic, std::uint8_t version, const QString& label,
                     const QString& notThisFormat)
{
    // Magic and version are read together, so a file shorter than both is reported as truncated
    // and not as another format.
    const QByteArray start = readExact(file, magic.size() + 1, label);
    if (QByteArrayView(start).first(magic.size()) != magic) {
        throw base::FormatError(notThisFormat);
    }
    // Keeps versions above 127 from showing as negative numbers in the message.
    const auto found = static_cast<std::uint8_t>(start[magic.size()]);
    if (found != version) {
        throw base::FormatError(QStringLiteral("Unsupported ") + label + QStringLiteral(" version: ") +
                                QString::number(found));
    }
}

void sealIntoFile(const QString& output, QByteArrayView prefix, QByteArrayView headerJson, QIODevice& input,
                  QByteArrayView key, const ProgressCallback& onProgress, std::int64_t size)
{
    // Capturing by reference is fine because the function is called before writeFileAtomically()
    // returns.
    writeFileAtomically(output, [&](QIODevice& out) {
        writeBytes(out, prefix);
        writeSealedStream(headerJson, input, key, onProgress, out, size);
    });
}

void openSealedBodyToFile(std::int64_t chunk, QByteArrayView key, const QString& label, QByteArrayView noncePrefix,
                          const ProgressCallback& onProgress, QIODevice& input, std::int64_t size,
                          const QString& output)
{
    // Chunks that opened before a later one fails have gone only to the temporary file, which is
    // then dropped.
    writeFileAtomically(output, [&](QIODevice& out) {
        readSealedChunks(chunk, key, label, noncePrefix, onProgress, out, input, size);
    });
}

std::int64_t sealedHeaderSize(const base::Json& header, const char* member, const QString& label)
{
    // An unsigned number beyond 2^63 - 1 is no size either.
    const auto it = header.find(member);
    // The end test comes first because the rest dereferences the iterator. A number such as 5.0 is
    // not an integer and is refused. Unsigned values are compared in their own type, since 2^63
    // read as signed would turn negative.
    const bool valid =
        it != header.end() && it->is_number_integer() &&
        (it->is_number_unsigned() ? it->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())
                                  : it->get<std::int64_t>() >= 0);
    if (!valid) {
        failSize(label);
    }
    return it->get<std::int64_t>();
}

void writeBytes(QIODevice& output, QByteArrayView bytes)
{
    writeAll(output, bytes.data(), bytes.size());
}

void openForReading(QFile& file)
{
    // Unbuffered, so Qt keeps no read-ahead copy of plain text beside the wiped chunk buffer.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        throw base::FileSystemError(kOpenFailed);
    }
}

bool fileHasMagic(const QString& path, QByteArrayView magic)
{
    QFile file(path);
    openForReading(file);
    QByteArray start(magic.size(), Qt::Uninitialized);
    const qint64 got = readFully(file, start.data(), start.size());
    // A file shorter than the magic is simply not of this format, so the answer is false and not
    // an error.
    return got == magic.size() && QByteArrayView(start) == magic;
}

void writeFileAtomically(const QString& path, const std::function<void(QIODevice&)>& write)
{
    // QSaveFile writes beside the target and renames on commit; destroyed without a
    // commit (a failure, an exception) it deletes its temporary file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        throw base::FileSystemError(kCreateFailed);
    }
    // An exception from here skips the commit, so the target keeps its old content.
    write(file);
    try {
        base::commitDurably(file);
    } catch (const base::FileSystemError&) {
        // Replaces the message of a failed commit with the one writeAll() uses; other exception
        // types pass through unchanged.
        throw base::FileSystemError(kWriteFailed);
    }
}

} // namespace app
