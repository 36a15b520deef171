/*
 * Seals a text for a recipient and the sender, and opens such an envelope again. Encryption
 * collects the distinct public keys, wraps one random content key for each of them, seals the
 * payload under that content key and armors the frame. Decryption runs the other way: armor,
 * frame, slots, payload. The layout written here has to match parseEnvelopeFrame and parsePayload
 * byte for byte, and both directions must derive the key-encryption key from the same two
 * agreements in the same order.
 */
#include "app/crypto/envelope.h"

#include "app/crypto/identity_keys.h"
#include "app/models/stored_time.h"
#include "base/byte_io.h"
#include "base/clock.h"
#include "base/crypto.h"
#include "base/encoding.h"
#include "base/errors.h"
#include "jessamor/src/bech32.h"

#include <QSet>

#include <limits>
#include <utility>

namespace app {

namespace {

constexpr qsizetype kKeyBytes = base::crypto::kX25519KeyBytes;
constexpr qsizetype kNonceBytes = base::crypto::kXChaChaNonceBytes;
constexpr qsizetype kTagBytes = base::crypto::kXChaChaTagBytes;
// The length of a listed address is written as one byte, so 255 is the longest that fits.
constexpr qsizetype kMaxRecipientBytes = 255;

const QString kUnusableKey = QStringLiteral("Recipient key cannot be used");

// Every key-encryption key is used once (a new ephemeral key per envelope, each
// recipient key once), so the all-zero nonce never repeats under one key.
const QByteArray& slotNonce()
{
    static const QByteArray kZero(kNonceBytes, '\0');
    return kZero;
}

// HKDF over X25519(a) || X25519(b). The sender computes X25519(ephemeral, recipient)
// and X25519(sender static, recipient); the recipient X25519(own, ephemeral) and
// X25519(own, sender). None when either agreement has no usable result (a key of
// low order gives all zeros, which anyone can compute).
std::optional<base::SecretBytes> kekFromParts(QByteArrayView firstPrivate, QByteArrayView firstPublic,
                                              QByteArrayView secondPrivate, QByteArrayView secondPublic)
{
    const std::optional<base::SecretBytes> first = base::crypto::x25519(firstPrivate, firstPublic);
    const std::optional<base::SecretBytes> second = base::crypto::x25519(secondPrivate, secondPublic);
    if (!first || !second) {
        return std::nullopt;
    }
    // The ephemeral agreement goes first on both sides. Swapping the two in one caller would give
    // a different key, and no slot would open.
    base::SecretBytes material = *first;
    material.append(second->view());
    return deriveKey(material.view(), kLabelKek);
}

[[noreturn]] void tooManyRecipients(qsizetype count)
{
    throw base::InvalidArgumentError(QStringLiteral("Too many recipients: ") + QString::number(count));
}

[[noreturn]] void noRecipient()
{
    throw base::InvalidArgumentError(QStringLiteral("At least one recipient is required"));
}

std::int64_t sendingTime(const EnvelopeOptions& options)
{
    // An explicit time takes precedence; the clock is read only when there is none.
    if (!options.sentAt) {
        const base::Clock& clock = options.clock ? *options.clock : base::SystemClock::instance();
        return clock.nowMs();
    }
    if (!options.sentAt->isValid()) {
        throw base::InvalidArgumentError(QStringLiteral("Invalid sending time"));
    }
    const std::int64_t ms = options.sentAt->toMSecsSinceEpoch();
    // The bounds are symmetric and inclusive: exactly kMaxStoredMs passes, one millisecond more
    // throws.
    if (ms < -kMaxStoredMs || ms > kMaxStoredMs) {
        throw base::InvalidArgumentError(QStringLiteral("Sending time out of range"));
    }
    return ms;
}

QString armor(QByteArrayView envelope)
{
    return kArmorBegin + QLatin1Char('\n') + base::toBase64(envelope) + QLatin1Char('\n') + kArmorEnd;
}

} // namespace

namespace detail {

// Writes flags, time, optional meta, optional recipients and then the text. For the text "hi"
// alone that is 1 + 8 + 2 = 11 bytes; a meta of "a" adds a 4-byte length and one byte, making 16.
QByteArray buildPayload(const QString& text, const std::optional<QString>& meta, std::int64_t sentAtMs,
                        const QStringList& recipients)
{
    if (recipients.size() > kMaxKeySlots) {
        tooManyRecipients(recipients.size());
    }
    std::uint8_t flags = 0;
    flags |= meta ? kFlagMeta : 0;
    // An empty list leaves the bit clear and writes no count byte, so it reads back as no list at
    // all.
    flags |= recipients.isEmpty() ? 0 : kFlagRecipients;
    base::ByteWriter out;
    // A time before 1970 is negative; the cast keeps its bits and parsePayload casts them back.
    out.u8(flags).u64(static_cast<std::uint64_t>(sentAtMs));
    if (meta) {
        const QByteArray utf8 = meta->toUtf8();
        if (utf8.size() > std::numeric_limits<std::uint32_t>::max()) {
            throw base::InvalidArgumentError(QStringLiteral("Meta text too long"));
        }
        out.u32(static_cast<std::uint32_t>(utf8.size())).bytes(utf8);
    }
    if (!recipients.isEmpty()) {
        out.u8(static_cast<std::uint8_t>(recipients.size()));
        for (const QString& recipient : recipients) {
            const QByteArray utf8 = recipient.toUtf8();
            if (utf8.size() > kMaxRecipientBytes) {
                throw base::InvalidArgumentError(QStringLiteral("Recipient address too long: ") + recipient);
            }
            out.u8(static_cast<std::uint8_t>(utf8.size())).bytes(utf8);
        }
    }
    // The text comes last and has no length field, because the reader takes whatever remains. This
    // UTF-8 copy of the plaintext is wiped once it has been written.
    QByteArray utf8 = text.toUtf8();
    out.bytes(utf8);
    base::wipe(utf8);
    return out.take();
}

} // namespace detail

// The set answers whether a key was seen and the list keeps the order. Addresses A, B, A give A, B
// and then the sender's key.
QList<QByteArray> collectSlotPubs(const QStringList& addresses, const IdentityKeys& keys)
{
    QList<QByteArray> publicKeys;
    QSet<QByteArray> seen;
    const auto enter = [&](const QByteArray& key) {
        if (!seen.contains(key)) {
            seen.insert(key);
            publicKeys.append(key);
        }
    };
    for (const QString& address : addresses) {
        enter(jessamor::decodeBech32(address));
    }
    // This has to be tested before the sender's key is entered, since afterwards the list can't be
    // empty.
    if (publicKeys.isEmpty()) {
        noRecipient();
    }
    keys.checkLengths();
    enter(keys.x25519Public());
    // The limit counts the sender's own slot, so at most 254 other keys fit.
    if (publicKeys.size() > kMaxKeySlots) {
        tooManyRecipients(publicKeys.size());
    }
    return publicKeys;
}

// Compares the exact text of addresses, whereas collectSlotPubs compares decoded keys. With own
// address O, the input A, O, A gives just A, and O alone gives an empty list.
QStringList listedRecipients(const QStringList& addresses, const IdentityKeys& keys)
{
    const QString own = keys.address();
    QStringList listed;
    for (const QString& address : addresses) {
        if (address != own && !listed.contains(address)) {
            listed.append(address);
        }
    }
    return listed;
}

// Repeats the count checks of collectSlotPubs because callers may pass a list of their own. The
// content key must be 32 bytes, as each slot buffer has a fixed size.
WrappedKeySlots wrapKeySlots(QByteArrayView contentKey, const QList<QByteArray>& publicKeys, const IdentityKeys& keys)
{
    keys.checkLengths();
    if (publicKeys.isEmpty()) {
        noRecipient();
    }
    if (publicKeys.size() > kMaxKeySlots) {
        tooManyRecipients(publicKeys.size());
    }
    const base::SecretBytes ephemeralPrivate = base::crypto::randomSecret(kKeyBytes);
    WrappedKeySlots wrapped;
    wrapped.ephPub = base::crypto::x25519PublicKey(ephemeralPrivate.view());
    wrapped.keySlots.reserve(publicKeys.size());
    for (const QByteArray& publicKey : publicKeys) {
        // Both agreements use the recipient's public key, so the recipient can repeat them with
        // its one private key. The sender's own slot works the same way, with the sender as
        // recipient, which lets the sender reopen the envelope.
        const std::optional<base::SecretBytes> kek =
            kekFromParts(ephemeralPrivate.view(), publicKey, keys.x25519Private().view(), publicKey);
        if (!kek) {
            // One unusable key fails the whole call, so a recipient is not dropped silently.
            throw base::InvalidArgumentError(kUnusableKey);
        }
        // The buffer may start uninitialized: the 32-byte sealed key and its 16-byte tag fill all
        // 48 bytes.
        QByteArray slot(kKeySlotBytes, Qt::Uninitialized);
        base::crypto::xchachaSealTo(slot.data(), kek->view(), slotNonce(), contentKey);
        wrapped.keySlots.append(std::move(slot));
    }
    // Fisher-Yates with the secure source: the order says nothing about whose slot is whose.
    for (qsizetype i = wrapped.keySlots.size() - 1; i > 0; --i) {
        // The bound i + 1 lets j equal i, so a slot may stay where it is. With two slots, i is 1
        // and j is 0 or 1: swap or keep, equally likely.
        const auto j = static_cast<qsizetype>(base::crypto::randomUniform(static_cast<std::uint32_t>(i + 1)));
        wrapped.keySlots.swapItemsAt(i, j);
    }
    return wrapped;
}

std::optional<base::SecretBytes> unwrapKeySlots(QByteArrayView ephemeralPublic, const IdentityKeys& keys,
                                                QByteArrayView senderPublic, const QList<QByteArrayView>& keySlots)
{
    // The key depends on the reader and the two public keys, not on the slot, so one derivation
    // serves the whole loop.
    const std::optional<base::SecretBytes> kek =
        kekFromParts(keys.x25519Private().view(), ephemeralPublic, keys.x25519Private().view(), senderPublic);
    if (!kek) {
        return std::nullopt;
    }
    base::SecretBytes contentKey(kKeyBytes);
    // Slots carry no hint of their owner, so each is tried in turn; one meant for somebody else
    // fails its tag check.
    for (const QByteArrayView slot : keySlots) {
        // The size test comes first so that an opened slot yields exactly the 32 bytes contentKey
        // has room for.
        if (slot.size() == kKeySlotBytes &&
            base::crypto::xchachaOpenTo(reinterpret_cast<char*>(contentKey.data()), kek->view(), slotNonce(), slot)) {
            return contentKey;
        }
    }
    return std::nullopt;
}

QString encryptEnvelope(const QString& text, const QString& recipientAddress, const IdentityKeys& keys,
                        const EnvelopeOptions& options)
{
    // The address and the time are checked before any secret is drawn.
    const QList<QByteArray> publicKeys = collectSlotPubs({recipientAddress}, keys);
    const std::int64_t sentAtMs = sendingTime(options);
    const base::SecretBytes contentKey = base::crypto::randomSecret(base::crypto::kXChaChaKeyBytes);
    const WrappedKeySlots wrapped = wrapKeySlots(contentKey.view(), publicKeys, keys);

    QByteArray payload = detail::buildPayload(text, options.meta, sentAtMs, listedRecipients({recipientAddress}, keys));
    const QByteArray nonce = randomBytes(kNonceBytes);

    // The sum is the size of the whole frame. For two slots and a 74-byte payload it is 1 + 64 + 1
    // + 96 + 24 + 74 + 16 = 276 bytes.
    base::ByteWriter out(1 + 2 * kKeyBytes + 1 + wrapped.keySlots.size() * kKeySlotBytes + nonce.size() +
                         payload.size() + kTagBytes);
    out.u8(kEnvelopeVersion).bytes(keys.x25519Public()).bytes(wrapped.ephPub);
    out.u8(static_cast<std::uint8_t>(wrapped.keySlots.size()));
    for (const QByteArray& slot : wrapped.keySlots) {
        out.bytes(slot);
    }
    out.bytes(nonce);
    QByteArray sealed(payload.size() + kTagBytes, Qt::Uninitialized);
    // The content key is new for each envelope and the nonce is random; the nonce travels in the
    // clear just before the ciphertext.
    base::crypto::xchachaSealTo(sealed.data(), contentKey.view(), nonce, payload);
    base::wipe(payload);
    out.bytes(sealed);
    return armor(out.data());
}

EnvelopeContent decryptEnvelope(const QString& armoredText, const IdentityKeys& keys)
{
    const QByteArray bytes = decodeArmor(armoredText);
    // The frame holds views into `bytes`, which must therefore stay alive and unchanged until the
    // payload is opened.
    const detail::EnvelopeFrame frame = detail::parseEnvelopeFrame(bytes);
    keys.checkLengths();
    const std::optional<base::SecretBytes> contentKey =
        unwrapKeySlots(frame.ephemeralPublic, keys, frame.senderPublic, frame.keySlots);
    if (!contentKey) {
        // Not being a recipient and having damaged slots end in the same error, since a failed tag
        // can't tell them apart.
        base::crypto::failAuthentication();
    }
    const base::SecretBytes payload =
        base::crypto::xchachaOpenSecret(contentKey->view(), frame.payloadNonce, frame.sealedPayload);
    // Parsing starts only after the payload's tag has been verified.
    return detail::parsePayload(payload.view());
}

} // namespace app
