#include "app/services/cloud_store.h"

#include "app/crypto/storage_keys.h"
#include "app/services/file_digest.h"
#include "app/services/passkey_service.h"
#include "base/guarded_continuation.h"
#include "base/isolate_task.h"

namespace app {

QFuture<jessamor::StorageKeys> currentStorageKeys(PasskeyService& passkeys, CloudCopyKind kind)
{
    return passkeys.seed()
        .then(base::continuationContext(), base::whileAlive(&passkeys,
                                                            [kind](const base::SecretBytes& seed) {
                                                                return base::runInWorker([seed, kind]() {
                                                                    return kind == CloudCopyKind::legacy
                                                                               ? deriveStorageKeysFromSeed(seed)
                                                                               : deriveStorageKeysV2FromSeed(seed);
                                                                });
                                                            }))
        .unwrap();
}

QFuture<std::shared_ptr<jessamor::CloudStore>> openCloudStore(const CloudStoreServices& services,
                                                              const QString& baseUrl, CloudCopyKind kind)
{
    base::Clock* clock = &services.clock;
    base::TimerService* timers = &services.timers;
    return currentStorageKeys(services.passkeys, kind)
        .then(base::continuationContext(),
              base::whileAlive(&services.passkeys, [baseUrl, clock, timers](const jessamor::StorageKeys& keys) {
                  return std::make_shared<jessamor::CloudStore>(baseUrl, keys, *clock, *timers, &fileSha256);
              }));
}

} // namespace app
