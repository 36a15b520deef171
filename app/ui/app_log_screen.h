#pragma once

#include "app/generated/app_localizations.h"
#include "tallowby/src/view/app_log_screen.h"

#include "base/clock.h"

#include <QFuture>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QWidget>

// The application's log screen: the kit's screen with the catalogue's texts, the
// ten labels, the export names and this system's share-to-app action.
namespace app {

inline constexpr QStringView kLogFileNamePrefix = u"quillvane-log";
// The one file type of the share-to-app save dialog.
inline constexpr QStringView kLogShareTypeLabel = u"Text";

[[nodiscard]] tallowby::AppLogTexts appLogTexts(const AppLocalizations& l10n);
// The tags of the ten labels, in their order.
[[nodiscard]] QStringList appLogLabelTags();
// "Share to app" on this system: the save dialog suggesting the file's own name
// with the type "Text" (txt, log), then a copy of the file there. It shows no sheet
// and no toast; a failed copy fails the result.
QFuture<void> shareLogFile(QWidget* context, const QString& file);

class AppLogScreen final : public QWidget
{
    Q_OBJECT

public:
    // `context` is where the screen will stand (its catalogue is read from there).
    AppLogScreen(tallowby::AppLogger& logger, base::TimerService& timers, const base::Clock& clock,
                 const AppLocalizations& l10n, QWidget* parent = nullptr);
    [[nodiscard]] tallowby::AppLogScreen* screen() const { return _screen; }

private:
    tallowby::AppLogScreen* _screen;
};

} // namespace app
