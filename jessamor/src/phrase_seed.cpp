/*
 * Rejects a phrase seed of the wrong length by throwing.
 */
#include "jessamor/src/phrase_seed.h"

#include "base/errors.h"

namespace jessamor {

void requirePhraseSeed(const base::SecretBytes& seed)
{
    // Only the length counts, so an empty seed throws too.
    if (seed.size() != kPhraseSeedBytes) {
        throw base::InvalidArgumentError(QStringLiteral("Phrase seed must be 64 bytes"));
    }
}

} // namespace jessamor
