#pragma once

#include "fenwold/src/update_manifest.h"
#include "mosswick/src/update_installer.h"

#include <QDate>
#include <QFuture>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace fenwold {
class UpdateCheck;
}

// The application's two screens around an update: the offer of a found update
// and the in-application download and hand-over of its installer.
namespace app {

inline constexpr QStringView kStoreStartFailedLine = u"[StoreUpdate] start failed: ";

// Makes the installer job of one install sheet; `onExit` closes the application.
using UpdateInstallerFactory = std::function<std::unique_ptr<mosswick::UpdateInstaller>(
    const fenwold::UpdateInfo& info, std::function<QFuture<void>()> onExit)>;

// What the update sheets use of the application.
struct UpdateSheetServices
{
    fenwold::UpdateCheck& check;
    UpdateInstallerFactory makeInstaller;
};

// The language code of the context's locale, deprecated codes replaced ("iw" → "he").
[[nodiscard]] QString updateLanguageCode(const QWidget* context);
// A store update's version alone; otherwise "1.4.2 (105)", with " · Beta" for a beta.
[[nodiscard]] QString updateVersionText(const QWidget* context, const fenwold::UpdateInfo& info);
// "Released March 5, 2025" in the context's locale (a text that is not ISO 8601
// as written); nothing when the update has no date.
[[nodiscard]] std::optional<QString> updateReleasedOnText(const QWidget* context, const fenwold::UpdateInfo& info);
// The calendar date in the locale's long form (the skeleton "yMMMMd").
[[nodiscard]] QString longDateText(const QDate& date, const QString& localeName);
// No store, and an installer address whose path ends with ".exe" (case counts).
[[nodiscard]] bool isInstallableInApp(const fenwold::UpdateInfo& info);
// The update's download page in the language: its own page when that is https,
// else the configured download page.
[[nodiscard]] QUrl updateDownloadPage(const fenwold::UpdateCheck& check, const fenwold::UpdateInfo& info,
                                      const QString& languageCode);

// Offers the update with the action that fits how the program was installed:
// install here, open the download page, or update through the store. Seeing it
// records the build as offered, whichever way the sheet closes.
QFuture<void> showUpdateOfferSheet(QWidget* context, const fenwold::UpdateInfo& info,
                                   const UpdateSheetServices& services);

// Downloads, verifies and hands over the update's installer; on failure the
// download page. Completes when the sheet has closed.
QFuture<void> showUpdateInstallSheet(QWidget* context, const fenwold::UpdateInfo& info,
                                     const UpdateSheetServices& services);

} // namespace app
