#pragma once

#include "app/crypto/envelope_parse.h"
#include "base/crypto.h"
#include "base/secret_bytes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace base {
class Clock;
}

// Envelopes: a text with an optional meta text, its time and the other recipients,
// sealed under a random content key; the key is sealed once per recipient public
// key (and always for the sender) in a key slot whose key-encryption key comes from
// X25519 of an ephemeral key and of the sender's static key with the recipient's.
// A slot opens only for the recipient and the sender, which is what authenticates
// the sender: there is no signature.
namespace app {

class IdentityKeys;

// n fresh bytes from the system's secure random source, for nonces, salts and
// tokens. (Fresh keys are better drawn as base::crypto::randomSecret.)
[[nodiscard]] inline QByteArray randomBytes(qsizetype n)
{
    return base::crypto::randomBytes(n);
}

struct EnvelopeOptions
{
    std::optional<QString> meta = {};
    // The time of sending; now by `clock` when absent.
    std::optional<QDateTime> sentAt = {};
    // The system clock when null.
    const base::Clock* clock = nullptr;
};

// The armored envelope of `text` to one recipient (and the sender). Throws the
// address decoder's base::FormatError for a bad address and
// base::InvalidArgumentError for a recipient key that cannot be used (one of low
// order), an invalid or out-of-range time, or a meta text too long for the format.
[[nodiscard]] QString encryptEnvelope(const QString& text, const QString& recipientAddress, const IdentityKeys& keys,
                                      const EnvelopeOptions& options = {});

// Opens an armored envelope (text around the armor is ignored). Throws
// base::FormatError for damaged armor or framing, base::AuthenticationError when no
// slot opens or the payload was changed, and app::TimeRangeError for a time outside
// the date range.
[[nodiscard]] EnvelopeContent decryptEnvelope(const QString& armoredText, const IdentityKeys& keys);

// The distinct public keys of `addresses`, in order, with the sender's own key added
// (it keeps an earlier place). Throws the address decoder's base::FormatError and
// base::InvalidArgumentError "At least one recipient is required" or
// "Too many recipients: <count>" (more than 255 keys).
[[nodiscard]] QList<QByteArray> collectSlotPubs(const QStringList& addresses, const IdentityKeys& keys);

// The recipients an envelope or a sealed file lists: the addresses as given, without
// duplicates and without the text of the sender's own address.
[[nodiscard]] QStringList listedRecipients(const QStringList& addresses, const IdentityKeys& keys);

struct WrappedKeySlots
{
    QByteArray ephPub;
    QList<QByteArray> keySlots; // 48 bytes each, in a random order
};

// Seals the 32-byte content key once for each public key under a new ephemeral key.
// Throws base::InvalidArgumentError for a public key of low order or a bad length.
[[nodiscard]] WrappedKeySlots wrapKeySlots(QByteArrayView contentKey, const QList<QByteArray>& publicKeys,
                                           const IdentityKeys& keys);

// The content key of the first slot that opens for `keys`, or none. A sender or
// ephemeral key of low order opens nothing.
[[nodiscard]] std::optional<base::SecretBytes> unwrapKeySlots(QByteArrayView ephemeralPublic, const IdentityKeys& keys,
                                                              QByteArrayView senderPublic,
                                                              const QList<QByteArrayView>& keySlots);

namespace detail {
// The plaintext payload. Throws base::InvalidArgumentError for a meta text longer
// than 2^32 - 1 bytes, more than 255 recipients or one longer than 255 bytes.
[[nodiscard]] QByteArray buildPayload(const QString& text, const std::optional<QString>& meta, std::int64_t sentAtMs,
                                      const QStringList& recipients);
} // namespace detail

} // namespace app
