// The strict decoders of base: hex, base64, base64url, the big-endian reader and
// the DER signature reader. The first byte picks the decoder. A text a decoder
// accepts must be the one canonical text of its bytes.
#include "base/byte_io.h"
#include "base/crypto.h"
#include "base/encoding.h"
#include "base/errors.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition)
{
    // Aborting, unlike throwing, cannot be swallowed by the FormatError handlers around the
    // checks.
    if (!condition) {
        std::abort();
    }
}

void decodeText(std::uint8_t mode, QByteArrayView input)
{
    // Latin-1 maps each byte to one character, so bytes from 0x80 up reach the decoders as well.
    const QString text = QString::fromLatin1(input.data(), input.size());
    try {
        switch (mode % 3) {
        case 0:
            // Hex is compared in lower case, so "AF" may be accepted and come back as "af"; base64
            // below has to match exactly.
            require(base::toHex(base::fromHex(text)) == text.toLower());
            break;
        case 1:
            require(base::toBase64(base::fromBase64(text)) == text);
            break;
        default: {
            // Padding is removed before comparing because the encoder's text is expected without
            // it: "YQ==" must come back as "YQ".
            QString unpadded = text;
            while (unpadded.endsWith(QLatin1Char('='))) {
                unpadded.chop(1);
            }
            require(base::toBase64Url(base::fromBase64Url(text)) == unpadded);
            break;
        }
        }
    } catch (const base::FormatError&) {
    }
}

// The input drives a reader: each byte is an operation over the rest.
void readFields(QByteArrayView input)
{
    if (input.isEmpty()) {
        return;
    }
    // One byte supplies all eight operations as overlapping bit pairs: 0x06 gives u64, bytes, u32
    // and then five times u8.
    const std::uint8_t ops = static_cast<std::uint8_t>(input[0]);
    base::ByteReader reader(input.sliced(1), QStringLiteral("Too short"));
    try {
        for (int step = 0; step < 8; ++step) {
            const qsizetype before = reader.remaining();
            switch ((ops >> step) & 3) {
            case 0:
                (void)reader.u8();
                break;
            case 1:
                (void)reader.u32();
                break;
            case 2:
                (void)reader.u64();
                break;
            // The length runs from -128 to 637 and is negative for a length byte up to 42, so
            // negative and oversized requests are both tried.
            default:
                (void)reader.bytes(reader.u8() * 3 - 128);
                break;
            }
            // Every operation must consume something, and the total leaves out the operations
            // byte.
            require(reader.remaining() < before && reader.position() + reader.remaining() == input.size() - 1);
        }
    } catch (const base::FormatError&) {
    }
}

void verifyDer(QByteArrayView input)
{
    static const QByteArray publicKey =
        base::fromHex(u"0460fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
                      u"7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299");
    (void)base::crypto::p256VerifyDer(publicKey, "sample", input);
    // 65 bytes is the size of an uncompressed P-256 point, so such input is also tried as the key.
    if (input.size() == 65) {
        (void)base::crypto::p256VerifyDer(input, "sample", input);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Needed before `size - 1`, which would wrap around at zero.
    if (size == 0) {
        return 0;
    }
    const QByteArrayView rest(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
    const std::uint8_t mode = data[0] % 5;
    if (mode < 3) {
        decodeText(mode, rest);
    } else if (mode == 3) {
        readFields(rest);
    } else {
        verifyDer(rest);
    }
    return 0;
}
