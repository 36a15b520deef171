#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QLatin1String>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// Reading envelopes without a key: the armor around them and the plaintext
// payload once it has been opened.
namespace app {

inline constexpr QLatin1String kArmorBegin{"-----BEGIN SECRET MESSAGE V1-----"};
inline constexpr QLatin1String kArmorEnd{"-----END SECRET MESSAGE V1-----"};
// The cheap test: the begin line's start, without its version.
inline constexpr QLatin1String kArmorProbe{"-----BEGIN SECRET MESSAGE"};

// An opened envelope.
struct EnvelopeContent
{
    QString text;
    std::optional<QString> meta;
    QDateTime sentAt; // UTC, millisecond precision
    // The listed recipients (never the sender); none when the envelope lists none.
    std::optional<QStringList> recipients;

    [[nodiscard]] bool operator==(const EnvelopeContent& other) const = default;
};

// The first armor block in `text`: from the first begin line through the first end
// line. Throws base::FormatError "Missing armor markers" unless both are there and
// the begin line comes first.
[[nodiscard]] QString extractArmor(const QString& text);
// The binary envelope of the first armor block; white space inside the block (line
// breaks, blanks) is ignored. Throws base::FormatError.
[[nodiscard]] QByteArray decodeArmor(const QString& text);
// The sender's address, read without a key and without checking the version.
// Throws base::FormatError ("Envelope too short" and the armor's errors).
[[nodiscard]] QString senderAddressFromArmor(const QString& text);
// Whether the text holds the start of a begin line anywhere.
[[nodiscard]] bool looksLikeArmor(const QString& text);

// Binary envelope, version 2: version, sender key (32), ephemeral key (32), slot
// count n (1 to 255), n key slots (48 each: the sealed 32-byte content key and its
// tag), payload nonce (24), payload ciphertext and tag.
constexpr std::uint8_t kEnvelopeVersion = 2;
constexpr qsizetype kKeySlotBytes = 48;
constexpr int kMaxKeySlots = 255;
// Payload flags: bit 0 a meta text, bit 1 a recipient list; no others.
constexpr std::uint8_t kFlagMeta = 0x01;
constexpr std::uint8_t kFlagRecipients = 0x02;

namespace detail {
// The fields of a binary envelope, as views into it.
struct EnvelopeFrame
{
    QByteArrayView senderPublic;
    QByteArrayView ephemeralPublic;
    QList<QByteArrayView> keySlots;
    QByteArrayView payloadNonce;
    QByteArrayView sealedPayload; // ciphertext and tag
};
// Throws base::FormatError "Envelope too short" or "Unsupported envelope version: <v>".
[[nodiscard]] EnvelopeFrame parseEnvelopeFrame(QByteArrayView bytes);
// The opened payload: flags, sentAt, the meta, the recipients and the text.
// Throws base::FormatError "Envelope payload too short", "Unsupported payload flags:
// <flags>" or for malformed UTF-8, and app::TimeRangeError for a time outside the
// date range.
[[nodiscard]] EnvelopeContent parsePayload(QByteArrayView payload);
// Whether `c` is white space as ECMAScript's \s sees it.
[[nodiscard]] bool isArmorSpace(char16_t c) noexcept;
} // namespace detail

} // namespace app
