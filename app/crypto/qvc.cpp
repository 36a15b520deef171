/*
 * Seals a file under a key derived from the caller's key and a fresh salt, and opens it again. The
 * magic, version and salt stand unencrypted before the sealed stream, because a reader needs the
 * salt to derive the key that opens the header. readQvcHeader() leaves the device at the first
 * chunk, and decryptQvc() continues from there with the file key, nonce prefix and sizes it
 * returned.
 */
#include "app/crypto/qvc.h"

#include "app/crypto/identity_keys.h"
#include "app/models/stored_time.h"
#include "base/byte_io.h"
#include "base/crypto.h"
#include "base/errors.h"
#include "base/json.h"

#include <QFile>

namespace app {

namespace {

constexpr qsizetype kMagicBytes = 4;

constexpr char kNameMember[] = "name";
constexpr char kSizeMember[] = "size";
constexpr char kChunkMember[] = "chunk";
constexpr char kCreatedAtMember[] = "createdAt";

const QString kLabel = kQvcLabel;

} // namespace

namespace detail {

base::SecretBytes qvcFileKey(QByteArrayView key, QByteArrayView salt)
{
    // HKDF would turn a key of any length into some file key; this makes a wrong length an error
    // instead.
    if (key.size() != kDerivedKeyBytes) {
        throw base::InvalidArgumentError(QStringLiteral("Backup key must be 32 bytes"));
    }
    return deriveKey(key, kLabelBackupFile, salt);
}

QByteArray qvcHeaderJson(const QString& name, std::int64_t size, std::int64_t createdAtMs)
{
    base::Json header = base::Json::object();
    base::putString(header, kNameMember, name);
    header[kSizeMember] = size;
    header[kChunkMember] = kSealedChunkBytes;
    header[kCreatedAtMember] = createdAtMs;
    return base::dumpJson(header);
}

ParsedQvcHeader readQvcHeader(QIODevice& file, QByteArrayView key)
{
    readSealedMagic(file, QByteArrayView(kQvcMagic.data(), kMagicBytes), kQvcVersion, kLabel,
                    QStringLiteral("Not a backup container"));
    const QByteArray salt = readExact(file, kQvcSaltBytes, kLabel);
    const SealedHead head = readSealedHead(file, kLabel);

    base::SecretBytes fileKey = qvcFileKey(key, salt);
    const base::Json header = openSealedHeader(head, fileKey.view());
    QvcInfo info;
    info.size = sealedHeaderSize(header, kSizeMember, kLabel);
    info.name = base::requireString(header, kNameMember);
    // Passed on unchecked; readSealedChunks() tests its range before it allocates a buffer.
    info.chunk = base::requireInt64(header, kChunkMember);
    // Checked, not returned: a time outside the date range marks a damaged header.
    (void)utcTimeFromMs(base::requireInt64(header, kCreatedAtMember), kCreatedAtMember);
    return {std::move(info), std::move(fileKey), head.noncePrefix};
}

} // namespace detail

void encryptQvc(QByteArrayView key, const QString& source, const QString& name, const QString& output,
                const base::Clock& clock)
{
    const QByteArray salt = base::crypto::randomBytes(kQvcSaltBytes);
    // Derived before any file is opened, so a key of the wrong length touches nothing on disk.
    const base::SecretBytes fileKey = detail::qvcFileKey(key, salt);

    QFile input(source);
    openForReading(input);
    // This size is sealed into the header and is also the exact number of bytes read later: a
    // source that shrinks fails, and bytes appended meanwhile are left out.
    const std::int64_t size = input.size();
    const QByteArray header = detail::qvcHeaderJson(name, size, clock.nowMs());

    base::ByteWriter prefix(kQvcPrefixBytes);
    prefix.bytes(QByteArrayView(kQvcMagic.data(), kMagicBytes)).u8(kQvcVersion).bytes(salt);
    sealIntoFile(output, prefix.data(), header, input, fileKey.view(), {}, size);
}

QvcInfo decryptQvc(QByteArrayView key, const QString& input, const QString& output, const ProgressCallback& onProgress)
{
    QFile file(input);
    openForReading(file);
    // Opened before the output is created, so a wrong key or a damaged header fails without a
    // temporary file.
    const detail::ParsedQvcHeader parsed = detail::readQvcHeader(file, key);
    openSealedBodyToFile(parsed.info.chunk, parsed.fileKey.view(), kLabel, parsed.noncePrefix, onProgress, file,
                         parsed.info.size, output);
    return parsed.info;
}

bool looksLikeQvc(const QString& path)
{
    return fileHasMagic(path, QByteArrayView(kQvcMagic.data(), kMagicBytes));
}

} // namespace app
