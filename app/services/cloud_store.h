#pragma once

#include "base/clock.h"
#include "jessamor/src/cloud_store.h"
#include "jessamor/src/storage_keys.h"

#include <QFuture>
#include <QString>

#include <memory>

// The two storage ids of one seed on the storage service, and clients opened on them.
namespace app {

class PasskeySeed;

// Which storage key a copy is kept under: `legacy` the first version's, `sealed`
// the second's.
enum class CloudCopyKind
{
    legacy,
    sealed,
};

// What opening a client needs from the application.
struct CloudStoreServices
{
    PasskeySeed& seed;
    const base::Clock& clock;
    base::TimerService& timers;
};

// The storage keys of the kind, derived in a worker from the current profile's
// seed; the seed's failure passes through unchanged.
[[nodiscard]] QFuture<jessamor::StorageKeys> currentStorageKeys(PasskeySeed& seed, CloudCopyKind kind);

// A new client for `baseUrl` under the kind's storage id; uploads without a given
// digest take the file's streamed digest. The caller closes it when its job ends.
[[nodiscard]] QFuture<std::shared_ptr<jessamor::CloudStore>> openCloudStore(const CloudStoreServices& services,
                                                                            const QString& baseUrl, CloudCopyKind kind);

} // namespace app
