#pragma once

#include "runner/store_update/store_update_service.h"

namespace runner::platform {

// No store and no package identity on this system: "packageVersion" answers
// "no_package", and "check" and "start" answer "check_failed".
class NullStorePlatform final : public store_update::StorePlatform
{
public:
    void setOwnerWindow(QWidget*) override {}
    [[nodiscard]] store_update::PackageVersion packageVersion() override;
    void queryUpdates(std::function<void(store_update::StoreQueryOutcome)> completion) override;
    void requestDownloadAndInstall(const std::shared_ptr<store_update::StoreUpdateList>& updates,
                                   std::function<void(const QString&)> finished) override;
};

} // namespace runner::platform
