/*
 * Turns bytes into hex or Base64 text and back, with malformed text ending in a FormatError rather
 * than a partial result. Both Base64 variants share one encoder and one decoder; the public
 * functions only choose the alphabet or its lookup table and the padding rule. The tables are
 * built at compile time from the same alphabet strings the encoder indexes, so the two directions
 * cannot drift apart.
 */
#include "base/encoding.h"

#include "base/errors.h"

#include <array>

namespace base {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kBase64UrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

[[noreturn]] void fail(const QString& what)
{
    throw FormatError(QStringLiteral("Invalid ") + what);
}

// Returns -1 for a non-hex character, which fromHex must test before it shifts and joins the two
// digits.
int hexValue(char16_t c) noexcept
{
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    return -1;
}

using DecodeTable = std::array<signed char, 128>;

constexpr DecodeTable makeDecodeTable(const char* alphabet)
{
    DecodeTable table{};
    // Zero is the value of 'A', so unused entries need -1 to stand apart from it.
    for (auto& entry : table) {
        entry = -1;
    }
    for (int i = 0; i < 64; ++i) {
        table[static_cast<std::size_t>(alphabet[i])] = static_cast<signed char>(i);
    }
    return table;
}

constexpr DecodeTable kBase64Table = makeDecodeTable(kBase64Alphabet);
constexpr DecodeTable kBase64UrlTable = makeDecodeTable(kBase64UrlAlphabet);

enum class Padding
{
    Required,
    Optional,
};

QString encodeBase64(QByteArrayView bytes, const char* alphabet, bool pad)
{
    QString out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    qsizetype i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned int v = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8) | in[i + 2];
        out.append(QLatin1Char(alphabet[(v >> 18) & 63]));
        out.append(QLatin1Char(alphabet[(v >> 12) & 63]));
        out.append(QLatin1Char(alphabet[(v >> 6) & 63]));
        out.append(QLatin1Char(alphabet[v & 63]));
    }
    const qsizetype left = bytes.size() - i;
    if (left > 0) {
        // One or two bytes remain, placed at the top of the 24-bit group with zeros below: the
        // single byte 0x4D gives 0x4D0000, indices 19 and 16, so TQ== with padding or TQ without.
        unsigned int v = unsigned(in[i]) << 16;
        if (left == 2) {
            v |= unsigned(in[i + 1]) << 8;
        }
        out.append(QLatin1Char(alphabet[(v >> 18) & 63]));
        out.append(QLatin1Char(alphabet[(v >> 12) & 63]));
        if (left == 2) {
            out.append(QLatin1Char(alphabet[(v >> 6) & 63]));
        }
        if (pad) {
            out.append(left == 1 ? QStringLiteral("==") : QStringLiteral("="));
        }
    }
    return out;
}

// Strict: only the alphabet, padding only where it belongs, and unused bits of the
// last character zero, so that every byte string has exactly one accepted text.
QByteArray decodeBase64(QStringView text, const DecodeTable& table, Padding padding, const QString& what)
{
    qsizetype pads = 0;
    // Stops at two, so a third '=' stays in the body and fails the table lookup.
    while (pads < 2 && pads < text.size() && text[text.size() - 1 - pads] == u'=') {
        ++pads;
    }
    // With optional padding, text without '=' skips this test, but once one appears the whole must
    // fill groups of four: TQ and TQ== pass, TQ= does not.
    if ((pads > 0 || padding == Padding::Required) && text.size() % 4 != 0) {
        fail(what);
    }
    const QStringView body = text.first(text.size() - pads);
    const qsizetype tail = body.size() % 4;
    // A lone last character carries six bits, too few for a byte.
    if (tail == 1) {
        fail(what);
    }
    QByteArray out;
    out.reserve(body.size() / 4 * 3 + 2);
    unsigned int accumulator = 0;
    int bits = 0;
    for (const QChar ch : body) {
        const char16_t c = ch.unicode();
        // The range test comes first because a UTF-16 unit can exceed the 128 entries.
        const int value = c < table.size() ? table[c] : -1;
        if (value < 0) {
            fail(what);
        }
        // At most 12 bits are pending after a shift, so the 16-bit mask drops only bits already
        // written out.
        accumulator = ((accumulator << 6) | static_cast<unsigned int>(value)) & 0xffffU;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.append(static_cast<char>((accumulator >> bits) & 0xff));
        }
    }
    // TQ leaves four zero bits and passes; TR would give the same byte 0x4D but leaves 0001, so it
    // is refused.
    if ((accumulator & ((1U << bits) - 1)) != 0) {
        fail(what); // bits left over from the last character must be zero
    }
    return out;
}

} // namespace

QString toHex(QByteArrayView bytes)
{
    QString out(bytes.size() * 2, Qt::Uninitialized);
    QChar* o = out.data();
    for (const char b : bytes) {
        const auto v = static_cast<unsigned char>(b);
        *o++ = QLatin1Char(kHexDigits[v >> 4]);
        *o++ = QLatin1Char(kHexDigits[v & 15]);
    }
    return out;
}

QByteArray fromHex(QStringView text, const QString& what)
{
    if (text.size() % 2 != 0) {
        fail(what);
    }
    QByteArray out(text.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < out.size(); ++i) {
        const int high = hexValue(text[2 * i].unicode());
        const int low = hexValue(text[2 * i + 1].unicode());
        if (high < 0 || low < 0) {
            fail(what);
        }
        out[i] = static_cast<char>((high << 4) | low);
    }
    return out;
}

QString toBase64(QByteArrayView bytes)
{
    return encodeBase64(bytes, kBase64Alphabet, true);
}

QByteArray fromBase64(QStringView text, const QString& what)
{
    return decodeBase64(text, kBase64Table, Padding::Required, what);
}

QString toBase64Url(QByteArrayView bytes)
{
    return encodeBase64(bytes, kBase64UrlAlphabet, false);
}

QByteArray fromBase64Url(QStringView text, const QString& what)
{
    return decodeBase64(text, kBase64UrlTable, Padding::Optional, what);
}

} // namespace base
