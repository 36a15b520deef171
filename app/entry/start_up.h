#pragma once

#include "fenwold/src/update_check.h"

#include <QFuture>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <memory>

namespace app {

inline constexpr std::int64_t kBuildNumber = 104;
inline constexpr QStringView kAppStartedLine = u"App started build=104";
inline constexpr QStringView kStartStepFailedLine = u"[main] start-up step failed: ";
// The settings of the update check that the product's releases fix.
inline constexpr QStringView kSideloadPackageName = u"Quillvane.App";
inline constexpr QStringView kSideloadPublisherId = u"qv1x7m3k9d2hc";
inline constexpr QStringView kInstallerPrefix = u"Quillvane-";
inline constexpr QStringView kAppleAppId = u"6478215530";
inline constexpr QStringView kMicrosoftProductId = u"9NQV1LLVANE0";

// The steps of the main window's start, each a small operation of its own so
// that the order can be checked without an application behind it.
class StartUpSteps
{
public:
    virtual ~StartUpSteps();

    virtual QFuture<void> startLog() = 0;
    virtual void log(const QString& line) = 0;
    virtual void initDeepLinks() = 0;
    virtual void initShare() = 0;
    virtual void initFiles() = 0;
    virtual void seedFiles(const QStringList& paths) = 0;
    virtual void clearPreviews() = 0;
    // The working folders of backups and the cloud copy that an earlier run left
    // behind (they may hold decrypted data).
    virtual void clearWorkingFolders() = 0;
    virtual QFuture<bool> finishPendingWipe() = 0;
    virtual void loadProfile() = 0;
    // After a failed load: the main profile.
    virtual void fallBackToMainProfile() = 0;
    virtual void restoreBounds() = 0;
    // After a failed restore: the default size, at least the minimum.
    virtual void defaultBounds() = 0;
    virtual void configureUpdates(fenwold::UpdateCheckConfig config) = 0;
    virtual void runRoot() = 0;
    // A step failed; the start goes on.
    virtual void stepFailed(const QString& step, const QString& error) = 0;
};

// The start of `main`, strictly in order, each awaited step done before the
// next: the log, "App started build=104", the three queues of outside input
// (links, shared text, files), the command line's ".qvf" and ".qvb" files
// queued, the previews of the last run cleared, a wipe that did not end
// finished, the active profile loaded, the window's bounds restored, the update
// check configured, and the root view run. A failing step is written to the log
// and the start goes on (the main profile, the default bounds), so that a view
// always comes up. Completes once the root runs.
QFuture<void> runStartUp(std::shared_ptr<StartUpSteps> steps, const QStringList& arguments);

// The update check's configuration: the product site's manifest and download
// page, build 104, a recheck every hour, the release's identities, and a log
// callback writing "[UpdateCheck] " lines under the label update.
[[nodiscard]] fenwold::UpdateCheckConfig quillvaneUpdateCheckConfig();

} // namespace app
