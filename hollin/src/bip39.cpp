/*
 * Turns 16 bytes of entropy into a 12-word phrase and back, tidies pasted phrases and stretches a
 * phrase into a seed. Both directions pass through a 17-byte buffer, the entropy followed by a
 * checksum from its SHA-256 digest, read or written eleven bits at a time as word indexes. Typed
 * text should go through splitMnemonic and then a validity check, because mnemonicToSeed accepts
 * any words.
 */
#include "hollin/src/bip39.h"

#include "base/crypto.h"
#include "base/errors.h"

#include <QRegularExpression>

#include <array>
#include <cstdint>

namespace hollin::bip39 {

namespace {

// The position of a word is its 11-bit value, so the order of the included list must not change.
// Too many entries would not compile, but too few would leave null pointers at the end.
constexpr std::array<const char*, kWordCount> kEnglishWords = {
#include "hollin/src/bip39_english_words.inc"
};

constexpr int kBitsPerWord = 11;
// 128 entropy bits and a 4-bit checksum, packed most significant bit first.
constexpr qsizetype kPackedBytes = kEntropyBytes + 1;
constexpr std::uint32_t kPbkdf2Rounds = 2048;

const QString kOnly128Bits = QStringLiteral("Only 128-bit entropy is supported");

[[nodiscard]] unsigned char checksumNibble(const unsigned char* entropy)
{
    QByteArray digest = base::crypto::sha256(QByteArrayView(entropy, kEntropyBytes));
    // The four bits stay in the high half, their place in the last packed byte: a digest starting
    // with 0xB7 gives 0xB0.
    const auto nibble = static_cast<unsigned char>(static_cast<unsigned char>(digest[0]) & 0xF0);
    base::wipe(digest);
    return nibble;
}

[[nodiscard]] int readBits(const base::SecretBytes& bytes, int offset, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const int bit = offset + i;
        // Bit 0 is the top bit of byte 0. Word 1 starts at bit 11, which is byte 1 shifted right
        // by 4.
        value = (value << 1) | ((bytes[bit / 8] >> (7 - bit % 8)) & 1);
    }
    return value;
}

void writeBits(base::SecretBytes& bytes, int offset, int count, int value)
{
    for (int i = 0; i < count; ++i) {
        const int bit = offset + i;
        // Bits are only set, never cleared, so the range must be zero beforehand.
        if ((value >> (count - 1 - i)) & 1) {
            bytes[bit / 8] = static_cast<unsigned char>(bytes[bit / 8] | (0x80 >> (bit % 8)));
        }
    }
}

// ECMAScript's \s written out: PCRE2's lacks the Unicode spaces and the byte order mark.
const QString kSpaceClass = QStringLiteral(
    "\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}");

const QRegularExpression& mnemonicSeparators()
{
    static const QRegularExpression re(QStringLiteral("[") + kSpaceClass + QStringLiteral(",]+"));
    return re;
}

const QRegularExpression& mnemonicNumbering()
{
    // Strips digits and dots at the two ends only: "1.word" and "word2." both give "word", while a
    // digit inside a word stays.
    static const QRegularExpression re(QStringLiteral("^[0-9.]+|[0-9.]+\\z"));
    return re;
}

} // namespace

QLatin1String word(int index)
{
    if (index < 0 || index >= kWordCount) {
        return {};
    }
    return QLatin1String(kEnglishWords[static_cast<std::size_t>(index)]);
}

int wordIndex(QStringView word)
{
    for (int i = 0; i < kWordCount; ++i) {
        if (word == QLatin1String(kEnglishWords[static_cast<std::size_t>(i)])) {
            return i;
        }
    }
    return -1;
}

QStringList generateMnemonic()
{
    const base::SecretBytes entropy = base::crypto::randomSecret(kEntropyBytes);
    return entropyToMnemonic(entropy.view());
}

QStringList entropyToMnemonic(QByteArrayView entropy)
{
    if (entropy.size() != kEntropyBytes) {
        throw base::InvalidArgumentError(kOnly128Bits);
    }
    base::SecretBytes packed(kPackedBytes);
    for (qsizetype i = 0; i < kEntropyBytes; ++i) {
        packed[i] = static_cast<unsigned char>(entropy[i]);
    }
    packed[kEntropyBytes] = checksumNibble(packed.data());

    QStringList words;
    words.reserve(kPhraseWords);
    for (int i = 0; i < kPhraseWords; ++i) {
        // 12 times 11 is 132 bits: 128 of entropy and 4 of checksum. The last word starts at bit
        // 121, so it carries 7 bits of entropy and the whole checksum.
        words.append(word(readBits(packed, i * kBitsPerWord, kBitsPerWord)));
    }
    return words;
}

std::optional<base::SecretBytes> mnemonicToEntropy(const QStringList& words)
{
    if (words.size() != kPhraseWords) {
        return std::nullopt;
    }
    base::SecretBytes packed(kPackedBytes);
    for (int i = 0; i < kPhraseWords; ++i) {
        const int index = wordIndex(words[i]);
        if (index < 0) {
            return std::nullopt;
        }
        writeBits(packed, i * kBitsPerWord, kBitsPerWord, index);
    }
    // The last word reaches only the high half of the final byte, and checksumNibble clears its
    // low half, so whole bytes can be compared.
    if (checksumNibble(packed.data()) != packed[kEntropyBytes]) {
        return std::nullopt;
    }
    return packed.mid(0, kEntropyBytes);
}

bool validateMnemonic(const QStringList& words)
{
    // mnemonicToEntropy checks the count and every word before the checksum.
    return mnemonicToEntropy(words).has_value();
}

QStringList splitMnemonic(const QString& text)
{
    QStringList words;
    const QStringList pieces = text.toLower().split(mnemonicSeparators(), Qt::SkipEmptyParts);
    for (QString piece : pieces) {
        piece.remove(mnemonicNumbering());
        // "1. word" splits into "1." and "word"; the first is empty once its numbering is gone.
        if (!piece.isEmpty()) {
            words.append(piece);
        }
    }
    return words;
}

QString numberedMnemonic(const QStringList& words)
{
    QStringList lines;
    lines.reserve(words.size());
    for (qsizetype i = 0; i < words.size(); ++i) {
        lines.append(QString::number(i + 1) + QStringLiteral(". ") + words[i]);
    }
    return lines.join(QLatin1Char('\n'));
}

base::SecretBytes mnemonicToSeed(const QStringList& words)
{
    base::SecretBytes password;
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (i > 0) {
            password.append(" ");
        }
        QByteArray utf8 = words[i].toUtf8();
        password.append(utf8);
        base::wipe(utf8);
    }
    return base::crypto::pbkdf2HmacSha512(password.view(), "mnemonic", kPbkdf2Rounds, kSeedBytes);
}

} // namespace hollin::bip39
