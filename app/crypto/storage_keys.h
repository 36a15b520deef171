#pragma once

#include "base/secret_bytes.h"
#include "jessamor/src/storage_keys.h"

// The two versions of the storage keys of a phrase seed; the cloud copy picks one by
// its kind of copy.
namespace app {

// Throw base::InvalidArgumentError for a seed that is not 64 bytes.
[[nodiscard]] jessamor::StorageKeys deriveStorageKeysFromSeed(const base::SecretBytes& seed);
[[nodiscard]] jessamor::StorageKeys deriveStorageKeysV2FromSeed(const base::SecretBytes& seed);

} // namespace app
