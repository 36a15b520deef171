/*
 * Seals a file once under a random file key and stores that key in one slot per public key, so the
 * content is not repeated for each recipient. The sender's key, the ephemeral key and the slots
 * stand before the sealed stream, since a reader needs them to recover the file key.
 * readQvfHeader() goes from the slots to the file key to the header and stops at the first chunk.
 * readQvfInfo() ends there, so it says nothing about the body, while decryptQvf() reads on from
 * the same position.
 */
#include "app/crypto/qvf.h"

#include "app/crypto/bech32.h"
#include "app/crypto/envelope.h"
#include "app/crypto/identity_keys.h"
#include "app/models/stored_time.h"
#include "base/byte_io.h"
#include "base/clock.h"
#include "base/crypto.h"
#include "base/errors.h"
#include "base/json.h"

#include <QFile>

namespace app {

namespace {

constexpr qsizetype kKeyBytes = base::crypto::kX25519KeyBytes;
constexpr qsizetype kMagicBytes = 4;

constexpr char kNameMember[] = "name";
constexpr char kSizeMember[] = "size";
constexpr char kChunkMember[] = "chunk";
constexpr char kSentAtMember[] = "sentAt";
constexpr char kNoteMember[] = "note";
constexpr char kToMember[] = "to";

const QString kLabel = kQvfLabel;

} // namespace

namespace detail {

QString basename(const QString& path)
{
    // A missing separator gives -1, so the later one wins and -1 means there is none. Both kinds
    // count on every platform: in "C:\a/b.txt" they are at 2 and 4, leaving "b.txt". A path that
    // ends in a separator gives an empty name.
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
    return cut < 0 ? path : path.sliced(cut + 1);
}

QByteArray qvfHeaderJson(const QString& name, std::int64_t size, std::int64_t sentAtMs,
                         const std::optional<QString>& note, const QStringList& to)
{
    base::Json header = base::Json::object();
    base::putString(header, kNameMember, name);
    header[kSizeMember] = size;
    header[kChunkMember] = kSealedChunkBytes;
    header[kSentAtMember] = sentAtMs;
    // An absent note and an empty one both leave the member out, so a reader cannot tell them
    // apart.
    if (note) {
        base::putStringIfNotEmpty(header, kNoteMember, *note);
    }
    base::putStringListIfNotEmpty(header, kToMember, to);
    return base::dumpJson(header);
}

QvfInfo qvfInfoFromHeader(const base::Json& header, QByteArrayView senderPublic)
{
    QvfInfo info;
    info.size = sealedHeaderSize(header, kSizeMember, kLabel);
    info.name = base::requireString(header, kNameMember);
    info.chunk = base::requireInt64(header, kChunkMember);
    info.sentAt = utcTimeFromMs(base::requireInt64(header, kSentAtMember), kSentAtMember);
    info.note = base::optString(header, kNoteMember);
    info.to = base::optStringList(header, kToMember);
    // Comes from the key in front of the slots, the one given to unwrapKeySlots(), and not from a
    // member of the JSON.
    info.sender = encodeIdentityAddress(senderPublic);
    return info;
}

ParsedQvfHeader readQvfHeader(QIODevice& file, const IdentityKeys& keys)
{
    readSealedMagic(file, QByteArrayView(kQvfMagic.data(), kMagicBytes), kQvfVersion, kLabel,
                    QStringLiteral("Not a .qvf file"));
    // One read for the sender's key, the ephemeral key and the slot count. The views below point
    // into this array, so it must outlive their use.
    const QByteArray keysAndCount = readExact(file, 2 * kKeyBytes + 1, kLabel);
    const QByteArrayView senderPublic = QByteArrayView(keysAndCount).first(kKeyBytes);
    const QByteArrayView ephemeralPublic = QByteArrayView(keysAndCount).sliced(kKeyBytes, kKeyBytes);
    // Where char is signed, a count of 200 would read as -56 without the cast.
    const qsizetype slotCount = static_cast<std::uint8_t>(keysAndCount[2 * kKeyBytes]);
    if (slotCount == 0) {
        throw base::FormatError(QStringLiteral("No slots in .qvf"));
    }
    // The count is one byte, so at most 255 slots are allocated for.
    const QByteArray slotBytes = readExact(file, slotCount * kKeySlotBytes, kLabel);
    QList<QByteArrayView> keySlots;
    for (qsizetype i = 0; i < slotCount; ++i) {
        keySlots.append(QByteArrayView(slotBytes).sliced(i * kKeySlotBytes, kKeySlotBytes));
    }
    // Read before any slot is tried, so a truncated file is reported as such even to someone it is
    // not addressed to.
    const SealedHead head = readSealedHead(file, kLabel);

    // Damaged keys of the reader's own give a format error here, not a misleading authentication
    // failure.
    keys.checkLengths();
    std::optional<base::SecretBytes> fileKey = unwrapKeySlots(ephemeralPublic, keys, senderPublic, keySlots);
    if (!fileKey) {
        base::crypto::failAuthentication();
    }
    const base::Json header = openSealedHeader(head, fileKey->view());
    return {qvfInfoFromHeader(header, senderPublic), std::move(*fileKey), head.noncePrefix};
}

} // namespace detail

void encryptQvf(const QString& source, const std::optional<QString>& name, const QString& output,
                const QStringList& recipients, const IdentityKeys& keys, const QvfSealOptions& options)
{
    const QList<QByteArray> publicKeys = collectSlotPubs(recipients, keys);
    const base::SecretBytes fileKey = base::crypto::randomSecret(base::crypto::kXChaChaKeyBytes);
    const WrappedKeySlots wrapped = wrapKeySlots(fileKey.view(), publicKeys, keys);
    const QStringList to = listedRecipients(recipients, keys);
    const base::Clock& clock = options.clock ? *options.clock : base::SystemClock::instance();

    QFile input(source);
    openForReading(input);
    const std::int64_t size = input.size();
    // Without a given name only the last part of the path is sealed, which keeps the sender's
    // folders out of the header.
    const QByteArray header =
        detail::qvfHeaderJson(name ? *name : detail::basename(source), size, clock.nowMs(), options.note, to);

    // Four magic bytes, the version, two 32-byte keys and the count make 70 bytes, followed by the
    // slots.
    base::ByteWriter prefix(kMagicBytes + 1 + 2 * kKeyBytes + 1 + wrapped.keySlots.size() * kKeySlotBytes);
    prefix.bytes(QByteArrayView(kQvfMagic.data(), kMagicBytes)).u8(kQvfVersion);
    // The count field is one byte, so the cast relies on there being at most 255 slots. The order
    // must match readQvfHeader().
    prefix.bytes(keys.x25519Public()).bytes(wrapped.ephPub).u8(static_cast<std::uint8_t>(wrapped.keySlots.size()));
    for (const QByteArray& slot : wrapped.keySlots) {
        prefix.bytes(slot);
    }
    sealIntoFile(output, prefix.data(), header, input, fileKey.view(), options.onProgress, size);
}

QvfInfo readQvfInfo(const QString& path, const IdentityKeys& keys)
{
    QFile file(path);
    openForReading(file);
    return detail::readQvfHeader(file, keys).info;
}

QvfInfo decryptQvf(const QString& input, const QString& output, const IdentityKeys& keys,
                   const ProgressCallback& onProgress)
{
    QFile file(input);
    openForReading(file);
    // Fails before the output is created when no slot opens or the header is damaged.
    const detail::ParsedQvfHeader parsed = detail::readQvfHeader(file, keys);
    openSealedBodyToFile(parsed.info.chunk, parsed.fileKey.view(), kLabel, parsed.noncePrefix, onProgress, file,
                         parsed.info.size, output);
    return parsed.info;
}

bool looksLikeQvf(const QString& path)
{
    return fileHasMagic(path, QByteArrayView(kQvfMagic.data(), kMagicBytes));
}

} // namespace app
