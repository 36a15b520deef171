#pragma once

#include "base/secret_bytes.h"

#include <QtGlobal>

// The seed that a recovery phrase gives: every key of the user derives from it.
namespace jessamor {

constexpr qsizetype kPhraseSeedBytes = 64;

// Throws base::InvalidArgumentError "Phrase seed must be 64 bytes" for a seed of
// another length.
void requirePhraseSeed(const base::SecretBytes& seed);

} // namespace jessamor
