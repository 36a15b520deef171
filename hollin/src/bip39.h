#pragma once

#include "base/secret_bytes.h"

#include <QByteArrayView>
#include <QLatin1String>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// Seed phrases: BIP-39 with the English word list, 128 bits of entropy and the
// empty passphrase, and nothing else. Plain, stateless functions.
namespace hollin::bip39 {

constexpr int kWordCount = 2048;
constexpr int kPhraseWords = 12;
constexpr qsizetype kEntropyBytes = 16;
constexpr qsizetype kSeedBytes = 64;

// The word at `index` (0 to 2047) of the standard English list.
[[nodiscard]] QLatin1String word(int index);
// The index of `word` by exact, case-sensitive comparison, or -1.
[[nodiscard]] int wordIndex(QStringView word);

// Twelve words of fresh entropy from the system's secure random source.
[[nodiscard]] QStringList generateMnemonic();
// Throws base::InvalidArgumentError unless `entropy` is 16 bytes.
[[nodiscard]] QStringList entropyToMnemonic(QByteArrayView entropy);
// The 16 entropy bytes, or nothing when `words` is not a valid 12-word phrase.
[[nodiscard]] std::optional<base::SecretBytes> mnemonicToEntropy(const QStringList& words);
[[nodiscard]] bool validateMnemonic(const QStringList& words);
// Candidate words of pasted or typed text: lower-cased, split at blanks and commas,
// list numbering removed. Neither their number nor their membership is checked.
[[nodiscard]] QStringList splitMnemonic(const QString& text);
// "1. word" lines joined by line feeds, none after the last.
[[nodiscard]] QString numberedMnemonic(const QStringList& words);
// The standard BIP-39 seed (PBKDF2-HMAC-SHA512, 2048 rounds, salt "mnemonic") of
// the words as given: they are neither checked nor normalised.
[[nodiscard]] base::SecretBytes mnemonicToSeed(const QStringList& words);

} // namespace hollin::bip39
