#pragma once

#include "fenwold/src/update_manifest.h"

#include <QFuture>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <optional>

namespace fenwold {

// A store that delivers the program's updates itself; the checker asks it
// instead of reading the manifest.
class StoreUpdateProvider
{
public:
    virtual ~StoreUpdateProvider();
    // The store's build number of the installed package.
    [[nodiscard]] virtual QFuture<std::int64_t> currentBuild() = 0;
    // The store's newer package, or nothing when the installed one is the newest.
    [[nodiscard]] virtual QFuture<std::optional<UpdateInfo>> check(std::int64_t currentBuild) = 0;
    // Lets the store download and install the update.
    [[nodiscard]] virtual QFuture<void> startUpdate() = 0;
    [[nodiscard]] virtual QUrl storePageUrl() const = 0;
};

// What the platform tells about the running program: how it was installed, the
// build its package information reports, and the store that updates it.
class UpdatePlatform
{
public:
    virtual ~UpdatePlatform();
    // True when the program came from the maker's site rather than a store.
    [[nodiscard]] virtual QFuture<bool> isDirectDistribution() = 0;
    // The build number the package information reports, as text; nothing when
    // the platform keeps none. Fails when the query fails.
    [[nodiscard]] virtual QFuture<std::optional<QString>> packageBuildNumber() = 0;
    // The store's provider on a store install; nothing when none is reachable.
    [[nodiscard]] virtual QFuture<std::shared_ptr<StoreUpdateProvider>> detectStoreUpdateProvider() = 0;
};

// Linux has no store install and no package build number: every install is
// direct and the configured build counts.
class NullUpdatePlatform final : public UpdatePlatform
{
public:
    [[nodiscard]] QFuture<bool> isDirectDistribution() override;
    [[nodiscard]] QFuture<std::optional<QString>> packageBuildNumber() override;
    [[nodiscard]] QFuture<std::shared_ptr<StoreUpdateProvider>> detectStoreUpdateProvider() override;
};

} // namespace fenwold
