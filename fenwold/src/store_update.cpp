#include "fenwold/src/store_update.h"

namespace fenwold {

StoreUpdateProvider::~StoreUpdateProvider() = default;

UpdatePlatform::~UpdatePlatform() = default;

QFuture<bool> NullUpdatePlatform::isDirectDistribution()
{
    return QtFuture::makeReadyFuture(true);
}

QFuture<std::optional<QString>> NullUpdatePlatform::packageBuildNumber()
{
    return QtFuture::makeReadyFuture(std::optional<QString>());
}

QFuture<std::shared_ptr<StoreUpdateProvider>> NullUpdatePlatform::detectStoreUpdateProvider()
{
    return QtFuture::makeReadyFuture(std::shared_ptr<StoreUpdateProvider>());
}

} // namespace fenwold
