/*
 * Derives a seed's storage keys through one shared routine; the two versions differ only in the
 * label they pass it.
 */
#include "app/crypto/storage_keys.h"

#include "app/crypto/identity_keys.h"

namespace app {

jessamor::StorageKeys deriveStorageKeysFromSeed(const base::SecretBytes& seed)
{
    return jessamor::deriveStorageKeys(seed, kLabelStorageEd25519V1);
}

jessamor::StorageKeys deriveStorageKeysV2FromSeed(const base::SecretBytes& seed)
{
    return jessamor::deriveStorageKeys(seed, kLabelStorageEd25519V2);
}

} // namespace app
