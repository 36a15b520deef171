#pragma once

#include "app/services/cloud_restore.h"
#include "app/ui/cloud_offers.h"
#include "app/ui/cloud_restore_flow.h"
#include "app/ui/onboarding/onboarding_flow.h"

#include <QPointer>

#include <optional>

// After a phrase was imported and no cloud copy was restored: the other ways back
// to the profile's contacts, conversations and settings.
namespace app {

class IncomingFiles;

inline constexpr QLatin1String kRestoreImportFailed{"[RestoreBackup] import failed: "};
inline constexpr QLatin1String kRestoreOtherServerFailed{"[RestoreBackup] other server failed: "};

struct RestoreBackupServices
{
    OnboardingServices onboarding;
    // While shown, the screen takes the files opened from outside.
    IncomingFiles& files;
    CloudRestoreServices restore;
    CloudCopyUiServices cloud;
};

// The status text of a cloud probe's result, or none.
[[nodiscard]] std::optional<QString> restoreCloudStatus(const AppLocalizations& texts,
                                                        const std::optional<CloudProbeResult>& result);

class RestoreBackupScreen final : public OnboardingPage
{
    Q_OBJECT

public:
    RestoreBackupScreen(RestoreBackupServices services, std::optional<CloudProbeResult> result,
                        QWidget* parent = nullptr);
    ~RestoreBackupScreen() override;

    [[nodiscard]] bool busy() const noexcept { return _busy; }
    [[nodiscard]] const std::optional<CloudProbeResult>& cloudResult() const noexcept { return _result; }

    // A backup file (none: the open dialog asks), imported into the profile.
    QFuture<void> importFrom(const std::optional<QString>& path);
    // Another storage server, then its cloud copy.
    QFuture<void> otherServer();
    // On without restoring, once the user agreed.
    QFuture<void> notNow();

protected:
    [[nodiscard]] QWidget* build() override;
    void showEvent(QShowEvent* event) override;

private:
    void setBusy(bool busy);
    void showStatus();
    void continueOnboarding(bool restored);

    RestoreBackupServices _s;
    std::optional<CloudProbeResult> _result;
    bool _busy = false;
    bool _handling = false;
    QPointer<QWidget> _status;
    QList<QPointer<QWidget>> _buttons;
};

} // namespace app
