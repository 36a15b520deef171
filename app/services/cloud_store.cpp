/*
 * Opens the client for one of the two copies: the seed is fetched, storage keys are derived from
 * it in a worker, and the store is built from them on the continuation context. The kind selects
 * the derivation, so the two copies work with separately derived keys.
 */
#include "app/services/cloud_store.h"

#include "app/crypto/storage_keys.h"
#include "app/services/file_digest.h"
#include "app/services/passkey_seed.h"
#include "base/guarded_continuation.h"
#include "base/isolate_task.h"

namespace app {

QFuture<jessamor::StorageKeys> currentStorageKeys(PasskeySeed& seed, CloudCopyKind kind)
{
    return seed.seed()
        .then(base::continuationContext(),
              base::whileAlive(&seed, [kind](const base::SecretBytes& seed) {
                  // The worker can outlast this continuation, so it captures its own seed;
                  // unwrap() flattens the future returned here.
                  return base::runInWorker([seed, kind]() {
                      return kind == CloudCopyKind::legacy ? deriveStorageKeysFromSeed(seed)
                                                           : deriveStorageKeysV2FromSeed(seed);
                  });
              }))
        .unwrap();
}

QFuture<std::shared_ptr<jessamor::CloudStore>> openCloudStore(const CloudStoreServices& services,
                                                              const QString& baseUrl, CloudCopyKind kind)
{
    // The continuation may run after `services` is gone, so it captures these pointers instead.
    const base::Clock* clock = &services.clock;
    base::TimerService* timers = &services.timers;
    return currentStorageKeys(services.seed, kind)
        .then(base::continuationContext(),
              base::whileAlive(&services.seed, [baseUrl, clock, timers](const jessamor::StorageKeys& keys) {
                  return std::make_shared<jessamor::CloudStore>(baseUrl, keys, *clock, *timers, &fileSha256);
              }));
}

} // namespace app
