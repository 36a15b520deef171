/*
 * Answers the store interface where no store exists: the version, the query and the install
 * request each throw StorePlatformFailure.
 */
#include "runner/platform/linux/null_store_platform.h"

namespace runner::platform {

namespace {

constexpr char kNoPackageIdentity[] = "this program runs without package identity";
constexpr char kNoStore[] = "there is no store on this system";

} // namespace

store_update::PackageVersion NullStorePlatform::packageVersion()
{
    throw store_update::StorePlatformFailure(QString::fromLatin1(kNoPackageIdentity));
}

// Fails by throwing before it returns and drops the completion uncalled, so a caller has to catch
// around the call itself.
void NullStorePlatform::queryUpdates(std::function<void(store_update::StoreQueryOutcome)>)
{
    throw store_update::StorePlatformFailure(QString::fromLatin1(kNoStore));
}

void NullStorePlatform::requestDownloadAndInstall(const std::shared_ptr<store_update::StoreUpdateList>&,
                                                  std::function<void(const QString&)>)
{
    throw store_update::StorePlatformFailure(QString::fromLatin1(kNoStore));
}

} // namespace runner::platform
