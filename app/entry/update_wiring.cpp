/*
 * Connects the update checker to the desktop application: the platform object, the factory that
 * makes installers for the sheets, and the callbacks for sweeping old downloads and showing an
 * offer. The installers and the sweep take their folder and file prefix by the same rule, so the
 * sweep looks where downloads are put. The callbacks keep references to the checker, timers and
 * clock, which must therefore outlive them.
 */
#include "app/entry/update_wiring.h"

#include "app/entry/start_up.h"
#include "app/ui/shell_hooks.h"
#include "app/ui/update_sheets.h"
#include "fenwold/src/update_check.h"
#include "fenwold/src/update_installer_windows.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QFileInfo>

namespace app {

namespace {

// The downloads folder, or empty when it cannot be made private (a download then fails and says so).
QString downloadsFolder()
{
    // Only base::Error turns into an empty folder; other exceptions pass to the caller.
    try {
        return fenwold::updateDownloadsFolder();
    } catch (const base::Error& e) {
        qDebug().noquote() << fenwold::kInstallerLogTag + QStringLiteral("no downloads folder: ") + e.message();
        return {};
    }
}

} // namespace

std::unique_ptr<fenwold::UpdatePlatform> makeUpdatePlatform(engine::Messenger& messenger)
{
    // Resolves symbolic links, so the install is judged by the program's real place and not by a
    // link to it. The result is empty if the file does not exist.
    const QString executable = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    return std::make_unique<fenwold::DesktopUpdatePlatform>(fenwold::DesktopUpdatePlatform::Parts{
        .executablePath = executable,
        .sideload = {kSideloadPackageName.toString(), kSideloadPublisherId.toString()},
        .microsoftProductId = kMicrosoftProductId.toString(),
        .messenger = messenger,
        .openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); },
    });
}

UpdateSheetServices updateSheetServices(fenwold::UpdateCheck& check, base::TimerService& timers)
{
    // Prefix and folder are looked up each time an installer is made, so a configuration set after
    // the wiring still counts. Before that, the constant prefix stands in.
    UpdateInstallerFactory make = [&check, &timers](const fenwold::UpdateInfo& info,
                                                    std::function<QFuture<void>()> onExit) {
        // Runs nothing and keeps nothing: one for every installer.
        static fenwold::RevealingInstallerLauncher launcher;
        const QString prefix = check.config() ? check.config()->installerPrefix : kInstallerPrefix.toString();
        return std::make_unique<fenwold::UpdateInstallerWindows>(
            info, std::move(onExit),
            fenwold::UpdateInstallerWindows::Parts{
                .check = check, .timers = timers, .launcher = launcher, .folder = downloadsFolder(),
                .installerPrefix = prefix,
                .transport = fenwold::UpdateInstallerWindows::Transport::httpsOnly,
                .log = {}});
    };
    return UpdateSheetServices{check, std::move(make)};
}

void wireUpdates(fenwold::UpdateCheck& check, ShellHooks& hooks, base::TimerService& timers,
                 const base::Clock& clock)
{
    check.setSweepStaleDownloads([&check, &clock](const std::optional<fenwold::UpdateInfo>& restored) {
        const QString prefix = check.config() ? check.config()->installerPrefix : kInstallerPrefix.toString();
        const QString folder = downloadsFolder();
        if (folder.isEmpty()) {
            return;
        }
        // Names the restored update's file so that the sweep can spare it; with nothing restored,
        // no name is passed.
        const std::optional<QString> keep =
            restored ? fenwold::UpdateInstallerWindows::fileNameFor(*restored, prefix) : std::nullopt;
        (void)fenwold::UpdateInstallerWindows::sweepStaleDownloads(folder, prefix, keep, clock);
    });
    // Availability is tested when the shell asks, not when it is wired. With no update, a finished
    // future lets the caller go on without a sheet.
    hooks.offers.updateOffer = [&check, &timers](QWidget* context) -> QFuture<void> {
        if (!check.available()) {
            return QtFuture::makeReadyFuture();
        }
        return showUpdateOfferSheet(context, *check.available(), updateSheetServices(check, timers));
    };
}

} // namespace app
