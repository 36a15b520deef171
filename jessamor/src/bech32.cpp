/*
 * Converts bytes to bech32 text and back by regrouping bits between 8 and 5, writing one character
 * per 5-bit value and guarding prefix and data with a 30-bit checksum. Encoding computes the
 * checksum over six zero values in its place; decoding runs the same sum over prefix and all
 * values and expects the constant. Encoding takes the prefix it is given, while decoding accepts
 * just kAddressHrp with a 32-byte key. The decoder's checks run from shape and prefix through
 * characters, checksum and padding to key size, and the first to fail picks the error.
 */
#include "jessamor/src/bech32.h"

#include "base/errors.h"

#include <QList>

#include <array>
#include <cstdint>
#include <optional>

namespace jessamor {

namespace {

// A character's position is its value: 'q' is 0 and 'l' is 31. Both directions rely on this order.
constexpr char kCharset[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
constexpr std::array<std::uint32_t, 5> kGenerators = {0x3B6A57B2, 0x26508E6D, 0x1EA119FA, 0x3D4233DD, 0x2A1462B3};
constexpr std::uint32_t kChecksumConstant = 1;
constexpr qsizetype kChecksumValues = 6;
// Covers the whole text, prefix and separator included. An address takes 2 + 1 + 52 + 6 = 61
// characters.
constexpr qsizetype kMaxTextLength = 90;
constexpr QChar kSeparator = u'1';

const QString kInvalidAddress = QStringLiteral("Invalid bech32 address");
const QString kExpectedHrp = QStringLiteral("Expected HRP qv");
const QString kGotHrp = QStringLiteral(", got ");
const QString kInvalidCharacter = QStringLiteral("Invalid bech32 character");
const QString kInvalidChecksum = QStringLiteral("Invalid bech32 checksum");
const QString kInvalidPadding = QStringLiteral("Invalid bit padding");
const QString kExpectedKeyBytes = QStringLiteral("Expected 32-byte pubkey, got %1");

using Values = QList<std::uint8_t>;

// A 30-bit remainder. Each step shifts its top five bits out, brings `v` in at the bottom and
// folds in one generator for each bit shifted out that was set. Values must be below 32. From the
// start value 1, a single 0 gives 32.
[[nodiscard]] std::uint32_t polymod(const Values& values)
{
    std::uint32_t chk = 1;
    for (const std::uint8_t v : values) {
        const std::uint32_t top = chk >> 25;
        chk = ((chk & 0x1FFFFFF) << 5) ^ v;
        for (std::size_t i = 0; i < kGenerators.size(); ++i) {
            if ((top >> i) & 1) {
                chk ^= kGenerators[i];
            }
        }
    }
    return chk;
}

// The prefix as checksum input: the high bits of each character, a zero, then the low five bits.
// "qv" (0x71, 0x76) gives 3, 3, 0, 17, 22.
[[nodiscard]] Values hrpExpand(QStringView hrp)
{
    Values out;
    out.reserve(hrp.size() * 2 + 1);
    for (const QChar c : hrp) {
        out.append(static_cast<std::uint8_t>((c.unicode() >> 5) & 0x07));
    }
    out.append(0);
    for (const QChar c : hrp) {
        out.append(static_cast<std::uint8_t>(c.unicode() & 0x1F));
    }
    return out;
}

// Knows lower case only, so callers lower the text first. Gives -1 for '1', 'b', 'i' and 'o',
// among others.
[[nodiscard]] int charsetValue(QChar c)
{
    for (int i = 0; i < 32; ++i) {
        if (c == QLatin1Char(kCharset[i])) {
            return i;
        }
    }
    return -1;
}

// The data part's values, or nothing when a character is outside the charset.
[[nodiscard]] std::optional<Values> dataValues(QStringView data)
{
    Values values;
    values.reserve(data.size());
    for (const QChar c : data) {
        const int v = charsetValue(c);
        if (v < 0) {
            return std::nullopt;
        }
        values.append(static_cast<std::uint8_t>(v));
    }
    return values;
}

[[nodiscard]] bool checksumValid(QStringView hrp, const Values& values)
{
    return polymod(hrpExpand(hrp) + values) == kChecksumConstant;
}

// Whether a lower-cased text with its separator at `sep` is a well-formed bech32
// string of some other prefix. Only then is the prefix named in the error: it is
// a public identifier, where arbitrary text might be a pasted secret.
[[nodiscard]] bool isOtherBech32(QStringView lower, qsizetype sep)
{
    const QStringView hrp = lower.first(sep);
    for (const QChar c : hrp) {
        if (c.unicode() < 33 || c.unicode() > 126) {
            return false;
        }
    }
    const std::optional<Values> values = dataValues(lower.sliced(sep + 1));
    return values && checksumValid(hrp, *values);
}

} // namespace

QString encodeBech32(const QString& hrp, QByteArrayView bytes)
{
    Values values;
    values.reserve(bytes.size() * 8 / 5 + 1);
    std::uint32_t acc = 0;
    int bits = 0;
    for (const char byte : bytes) {
        // At most 4 bits wait from the byte before, so 12 bits hold them and the new byte; the
        // mask drops what is already written.
        acc = ((acc << 8) | static_cast<std::uint8_t>(byte)) & 0xFFF;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            values.append(static_cast<std::uint8_t>((acc >> bits) & 0x1F));
        }
    }
    if (bits > 0) {
        // The last 1 to 4 bits go to the top of a final value, zeros below. 32 bytes are 256 bits:
        // 51 values and one bit, so the 52nd value is 0 or 16.
        values.append(static_cast<std::uint8_t>((acc << (5 - bits)) & 0x1F));
    }

    Values checked = hrpExpand(hrp) + values;
    checked.append(Values(kChecksumValues, 0));
    const std::uint32_t mod = polymod(checked) ^ kChecksumConstant;
    for (qsizetype i = 0; i < kChecksumValues; ++i) {
        // The highest five bits come first: the shifts run 25, 20, 15, 10, 5, 0.
        values.append(static_cast<std::uint8_t>((mod >> (5 * (kChecksumValues - 1 - i))) & 0x1F));
    }

    QString text = hrp;
    text.reserve(hrp.size() + 1 + values.size());
    text.append(kSeparator);
    for (const std::uint8_t v : values) {
        text.append(QLatin1Char(kCharset[v]));
    }
    return text;
}

QByteArray decodeBech32(QStringView text)
{
    const QString lower = text.toString().toLower();
    // The charset has no '1', so the last one is the separator even when the prefix contains
    // another.
    const qsizetype sep = lower.lastIndexOf(kSeparator);
    // `sep <= 0` covers both a missing separator (-1) and an empty prefix (0).
    if (sep <= 0 || lower.size() - sep - 1 < kChecksumValues || lower.size() > kMaxTextLength) {
        throw base::FormatError(kInvalidAddress);
    }
    const QStringView hrp = QStringView(lower).first(sep);
    if (hrp != kAddressHrp) {
        throw base::FormatError(isOtherBech32(lower, sep) ? QString(kExpectedHrp + kGotHrp + hrp) : kExpectedHrp);
    }
    const std::optional<Values> values = dataValues(QStringView(lower).sliced(sep + 1));
    if (!values) {
        throw base::FormatError(kInvalidCharacter);
    }
    if (!checksumValid(hrp, *values)) {
        throw base::FormatError(kInvalidChecksum);
    }

    QByteArray out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (qsizetype i = 0; i < values->size() - kChecksumValues; ++i) {
        acc = ((acc << 5) | values->at(i)) & 0xFFF;
        bits += 5;
        // One test is enough where encoding loops: at most 7 waiting bits plus 5 make 12, which
        // hold a single whole byte.
        if (bits >= 8) {
            bits -= 8;
            out.append(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    // The rest must be fewer than five bits, all zero. 52 values are 260 bits, that is 32 bytes
    // and 4 padding bits; five or more would be a whole surplus character.
    if (bits >= 5 || ((acc << (8 - bits)) & 0xFF) != 0) {
        throw base::FormatError(kInvalidPadding);
    }
    if (out.size() != kAddressKeyBytes) {
        throw base::FormatError(kExpectedKeyBytes.arg(out.size()));
    }
    return out;
}

} // namespace jessamor
