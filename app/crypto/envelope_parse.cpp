/*
 * Takes envelopes apart without touching a key. Text passes through extractArmor and decodeArmor
 * to become bytes, which parseEnvelopeFrame cuts into views; parsePayload reads the plaintext
 * after decryptEnvelope has opened it. Lengths are checked before slicing, and malformed input
 * ends in base::FormatError.
 */
#include "app/crypto/envelope_parse.h"

#include "app/crypto/bech32.h"
#include "app/models/stored_time.h"
#include "base/byte_io.h"
#include "base/encoding.h"
#include "base/errors.h"

#include <QStringDecoder>

namespace app {

namespace {

constexpr qsizetype kKeyBytes = 32;
constexpr qsizetype kSenderEnd = 1 + kKeyBytes; // the version byte and the sender's key
// 1 + 64 + 1 = 66, where the first slot begins; the slot count is the byte before it, at 65.
constexpr qsizetype kSlotsOffset = 1 + 2 * kKeyBytes + 1;
constexpr qsizetype kPayloadNonceBytes = 24;
constexpr qsizetype kPayloadTagBytes = 16;
// One flags byte and eight bytes of time, present in every payload.
constexpr qsizetype kFixedPayloadBytes = 9;

const QString kMissingMarkers = QStringLiteral("Missing armor markers");
const QString kEnvelopeTooShort = QStringLiteral("Envelope too short");
const QString kPayloadTooShort = QStringLiteral("Envelope payload too short");
const QString kMalformedUtf8 = QStringLiteral("Malformed UTF-8 in envelope payload");

// Strict UTF-8: a malformed sequence is an error, and a leading byte-order mark is
// kept as a character, so the text comes back exactly as it was sealed.
QString strictUtf8(QByteArrayView bytes)
{
    // Stateless makes a sequence cut off at the end an error; otherwise the decoder would hold it
    // back and wait for more input.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // decode() returns a lazy object, and the conversion to QString does the work, so hasError()
    // means something only after this line.
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        throw base::FormatError(kMalformedUtf8);
    }
    return text;
}

} // namespace

namespace detail {

bool isArmorSpace(char16_t c) noexcept
{
    switch (c) {
    case u'\t':
    case u'\n':
    case u'\v':
    case u'\f':
    case u'\r':
    case u' ':
    case u'\u00A0':
    case u'\u1680':
    case u'\u2028':
    case u'\u2029':
    case u'\u202F':
    case u'\u205F':
    case u'\u3000':
    case u'\uFEFF':
        return true;
    default:
        return c >= u'\u2000' && c <= u'\u200A';
    }
}

EnvelopeContent parsePayload(QByteArrayView payload)
{
    if (payload.size() < kFixedPayloadBytes) {
        throw base::FormatError(kPayloadTooShort);
    }
    base::ByteReader in(payload, kPayloadTooShort);
    const std::uint8_t flags = in.u8();
    // An unknown flag could announce a field this reader can't skip, which would shift all that
    // follows. Flags 3 pass, 4 throws.
    if ((flags & ~(kFlagMeta | kFlagRecipients)) != 0) {
        throw base::FormatError(QStringLiteral("Unsupported payload flags: ") + QString::number(flags));
    }
    EnvelopeContent content;
    content.sentAt = utcTimeFromMs(static_cast<std::int64_t>(in.u64()), "sentAt");
    if (flags & kFlagMeta) {
        const std::uint32_t length = in.u32();
        // Compared in 64 bits, so the largest 32-bit length can't wrap. A length of 10 with 4
        // bytes left throws here.
        if (length > static_cast<std::uint64_t>(in.remaining())) {
            throw base::FormatError(kPayloadTooShort);
        }
        content.meta = strictUtf8(in.bytes(static_cast<qsizetype>(length)));
    }
    if (flags & kFlagRecipients) {
        const std::uint8_t count = in.u8();
        QStringList recipients;
        recipients.reserve(count);
        for (int i = 0; i < count; ++i) {
            const std::uint8_t length = in.u8();
            recipients.append(strictUtf8(in.bytes(length)));
        }
        // A set flag with a count of zero gives an empty list, which differs from none;
        // buildPayload does not write that form.
        content.recipients = std::move(recipients);
    }
    // The text has no length of its own and may be empty.
    content.text = strictUtf8(in.rest());
    return content;
}

EnvelopeFrame parseEnvelopeFrame(QByteArrayView bytes)
{
    if (bytes.isEmpty()) {
        throw base::FormatError(kEnvelopeTooShort);
    }
    const auto version = static_cast<std::uint8_t>(bytes[0]);
    // The version is checked before the full length, so a short envelope of another version is
    // reported as unsupported rather than too short.
    if (version != kEnvelopeVersion) {
        throw base::FormatError(QStringLiteral("Unsupported envelope version: ") + QString::number(version));
    }
    if (bytes.size() < kSlotsOffset) {
        throw base::FormatError(kEnvelopeTooShort);
    }
    // Plain char may be signed; without the cast a count of 200 could come out negative.
    const qsizetype slotCount = static_cast<std::uint8_t>(bytes[kSlotsOffset - 1]);
    const qsizetype slotBytes = slotCount * kKeySlotBytes;
    // Two slots need at least 66 + 96 + 24 + 16 = 202 bytes. A sealed payload of just a tag passes
    // here and is refused by parsePayload once opened.
    if (slotCount == 0 || bytes.size() < kSlotsOffset + slotBytes + kPayloadNonceBytes + kPayloadTagBytes) {
        throw base::FormatError(kEnvelopeTooShort);
    }
    EnvelopeFrame frame;
    // The fields borrow from `bytes` and copy nothing, so the caller's buffer must outlive the
    // frame.
    frame.senderPublic = bytes.sliced(1, kKeyBytes);
    frame.ephemeralPublic = bytes.sliced(1 + kKeyBytes, kKeyBytes);
    for (qsizetype i = 0; i < slotCount; ++i) {
        frame.keySlots.append(bytes.sliced(kSlotsOffset + i * kKeySlotBytes, kKeySlotBytes));
    }
    frame.payloadNonce = bytes.sliced(kSlotsOffset + slotBytes, kPayloadNonceBytes);
    frame.sealedPayload = bytes.sliced(kSlotsOffset + slotBytes + kPayloadNonceBytes);
    return frame;
}

} // namespace detail

QString extractArmor(const QString& text)
{
    // Both searches start at the beginning of the text, so a stray end line ahead of the begin
    // line makes the call fail even if a complete block follows.
    const qsizetype begin = text.indexOf(kArmorBegin);
    const qsizetype end = text.indexOf(kArmorEnd);
    // An end line that overlaps the begin line's dashes is no end line after it.
    if (begin < 0 || end < 0 || end < begin + kArmorBegin.size()) {
        throw base::FormatError(kMissingMarkers);
    }
    return text.sliced(begin, end + kArmorEnd.size() - begin);
}

QByteArray decodeArmor(const QString& text)
{
    const QString block = extractArmor(text);
    // The block starts and ends with the markers, so cutting their lengths leaves the body, which
    // may be empty.
    const QStringView body =
        QStringView(block).sliced(kArmorBegin.size(), block.size() - kArmorBegin.size() - kArmorEnd.size());
    QString compact;
    compact.reserve(body.size());
    for (const QChar c : body) {
        if (!detail::isArmorSpace(c.unicode())) {
            compact.append(c);
        }
    }
    return base::fromBase64(compact);
}

QString senderAddressFromArmor(const QString& text)
{
    const QByteArray bytes = decodeArmor(text);
    // Only the first 33 bytes are needed, so a truncated envelope can still name its sender. The
    // key is what the envelope states; opening a slot is what confirms it.
    if (bytes.size() < kSenderEnd) {
        throw base::FormatError(kEnvelopeTooShort);
    }
    return encodeIdentityAddress(QByteArrayView(bytes).sliced(1, kSenderEnd - 1));
}

// True is only a hint: the end line may be missing or the version another, and extractArmor can
// still throw.
bool looksLikeArmor(const QString& text)
{
    return text.contains(kArmorProbe);
}

} // namespace app
