/*
 * Runs an application's start as one chain of steps in which a failure is reported and the chain
 * carries on. Two awaited steps divide it: once the log has started, the immediate steps run up to
 * the pending wipe, and once that wipe has settled, the profile, bounds, update check and root
 * follow. The continuations share ownership of the steps and of the promise, so both outlast the
 * call that set them up.
 */
#include "app/entry/start_up.h"

#include "app/services/incoming_queues.h"
#include "app/utils/app_log.h"
#include "app/utils/error_text.h"

#include "base/errors.h"

#include <QCoreApplication>
#include <QPromise>

#include <exception>
#include <functional>

namespace app {

namespace {

// Runs a step that completes at once; a failure is reported and runs `fallback`.
void guarded(StartUpSteps& steps, const char* name, const std::function<void()>& step,
             const std::function<void()>& fallback = {})
{
    try {
        step();
        return;
    } catch (...) {
        steps.stepFailed(QString::fromLatin1(name), errorText(std::current_exception()));
    }
    // Reached only when the step threw, as success has returned above. An empty std::function
    // tests false here, and calling it would throw. A fallback that throws is reported under the
    // same name and goes no further.
    if (fallback) {
        try {
            fallback();
        } catch (...) {
            steps.stepFailed(QString::fromLatin1(name), errorText(std::current_exception()));
        }
    }
}

// Starts an awaited step; its failure (thrown at once or carried by its future)
// is reported and then `next` runs all the same.
template <typename T>
void awaited(const std::shared_ptr<StartUpSteps>& steps, const char* name, const std::function<QFuture<T>()>& step,
             std::function<void()> next)
{
    QFuture<T> running;
    try {
        running = step();
    } catch (...) {
        steps->stepFailed(QString::fromLatin1(name), errorText(std::current_exception()));
        next();
        return;
    }
    // The application object outlives every engine; the steps say themselves
    // whether the engine is still there.
    QObject* app = QCoreApplication::instance();
    // The continuation takes the future rather than its value, so it also runs when the step
    // failed. A cancelled future without an exception skips it, and onCanceled then keeps the
    // chain moving.
    running
        .then(app,
              [steps, name, next](QFuture<T> settled) {
                  try {
                      // The future has already settled, so this does not block; it rethrows a
                      // stored exception. The result itself is dropped: a wipe answering false
                      // goes on just like one answering true.
                      settled.waitForFinished();
                  } catch (...) {
                      steps->stepFailed(QString::fromLatin1(name), errorText(std::current_exception()));
                  }
                  next();
              })
        .onCanceled(app, [next]() { next(); });
}

} // namespace

StartUpSteps::~StartUpSteps() = default;

fenwold::UpdateCheckConfig quillvaneUpdateCheckConfig()
{
    fenwold::UpdateCheckConfig config;
    config.manifestUrl = fenwold::productManifestUrl();
    config.downloadPageUrl = fenwold::productDownloadPageUrl();
    config.recheckInterval = std::chrono::hours(1);
    config.build = kBuildNumber;
    config.windowsSideload = {kSideloadPackageName.toString(), kSideloadPublisherId.toString()};
    config.installerPrefix = kInstallerPrefix.toString();
    config.storeIds = {kAppleAppId.toString(), kMicrosoftProductId.toString()};
    config.log = [](const QString& text, const std::optional<QString>& error) {
        const QString line = fenwold::kUpdateCheckLogTag + text;
        if (error) {
            appLog(LogLabel::update, line, *error);
        } else {
            appLog(LogLabel::update, line);
        }
    };
    return config;
}

QFuture<void> runStartUp(std::shared_ptr<StartUpSteps> steps, const QStringList& arguments)
{
    auto done = std::make_shared<QPromise<void>>();
    // Finished only at the end of afterWipe. If startLog throws at once, afterLog runs inside this
    // very call, which is why the future is taken beforehand.
    done->start();
    QFuture<void> started = done->future();

    // Steps 7 to 10, after a wipe that did not end has been finished.
    auto afterWipe = [steps, done]() {
        StartUpSteps& s = *steps;
        guarded(s, "profile", [&s]() { s.loadProfile(); }, [&s]() { s.fallBackToMainProfile(); });
        guarded(s, "window bounds", [&s]() { s.restoreBounds(); }, [&s]() { s.defaultBounds(); });
        guarded(s, "update check", [&s]() { s.configureUpdates(quillvaneUpdateCheckConfig()); });
        guarded(s, "root", [&s]() { s.runRoot(); });
        // Reached even when the root step threw, because guarded has swallowed the exception by
        // then.
        done->finish();
    };
    // Steps 3 to 6.
    auto afterLog = [steps, arguments, afterWipe]() {
        StartUpSteps& s = *steps;
        guarded(s, "log line", [&s]() { s.log(kAppStartedLine.toString()); });
        guarded(s, "links", [&s]() { s.initDeepLinks(); });
        guarded(s, "shared text", [&s]() { s.initShare(); });
        guarded(s, "files", [&s]() { s.initFiles(); });
        const QStringList files = openableFileArguments(arguments);
        if (!files.isEmpty()) {
            guarded(s, "start-up files", [&s, &files]() { s.seedFiles(files); });
        }
        guarded(s, "previews", [&s]() { s.clearPreviews(); });
        guarded(s, "working folders", [&s]() { s.clearWorkingFolders(); });
        // T is spelled out because it cannot be deduced from a lambda passed as a std::function.
        awaited<bool>(steps, "pending wipe", [steps]() { return steps->finishPendingWipe(); }, afterWipe);
    };
    awaited<void>(steps, "log", [steps]() { return steps->startLog(); }, afterLog);
    return started;
}

} // namespace app
