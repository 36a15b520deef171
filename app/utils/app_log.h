#pragma once

#include "app/utils/log_label.h"

#include "tallowby/src/app_logger.h"
#include "tallowby/src/log_file_sink.h"

#include "base/clock.h"

#include <QFuture>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace app {

inline constexpr QStringView kEngineErrorPrefix = u"EngineError: ";
inline constexpr QStringView kUncaughtPrefix = u"Uncaught: ";

// An error the UI layer reports from building, laying out or painting a view.
struct EngineError
{
    QString description; // what failed, in words
    QString error;       // the error's text form
    std::optional<QString> stack;
};
using EngineErrorHandler = std::function<void(const EngineError& error)>;
// Told of an error that no code caught (also in asynchronous work); true when it
// was handled and is not to be passed on.
using UncaughtErrorHandler = std::function<bool(const QString& error, const std::optional<QString>& stack)>;

// The parts of the process's logger; unset members take the system's.
struct AppLogOptions
{
    const base::Clock* clock = nullptr;
    base::TimerService* timers = nullptr;
    tallowby::DirectoryProvider directory;          // the log's folder: application support
    tallowby::DirectoryProvider documentsDirectory; // where earlier versions left their copy
    std::function<void(const QString& line)> console; // the echo; standard output by default
};

// The process's one logger (the main window's engine starts it; the passkey window
// only logs through it) and the two error hooks. This is process-wide state on
// purpose: the message handler that captures debug lines is process-wide too.
class AppLog final
{
public:
    AppLog() = delete;

    // The process's logger, created with the system's parts on first use, on the
    // application's main thread.
    static tallowby::AppLogger& logger();
    // Creates the process's logger from `options`, ending one that exists first.
    static tallowby::AppLogger& install(AppLogOptions options = {});
    // Releases the capture and the error handlers, writes what is buffered and ends the logger.
    static void uninstall();
    [[nodiscard]] static bool isInstalled();

    // The UI layer's error hook. Returns the handler it replaces.
    static EngineErrorHandler setEngineErrorHandler(EngineErrorHandler handler);
    // Without a handler the error goes to stderr.
    static void reportEngineError(const EngineError& error);
    // The hook for errors nothing caught. Returns the handler it replaces.
    static UncaughtErrorHandler setUncaughtErrorHandler(UncaughtErrorHandler handler);
    // Without a handler, or when it does not handle the error, the error goes to stderr.
    static void reportUncaught(const QString& error, const std::optional<QString>& stack = std::nullopt);
    static void reportUncaught(const std::exception_ptr& error);
};

// The application's entry point to the log. Never fails. Texts must carry no secret.
void appLog(LogLabel label, const QString& message);
void appLog(LogLabel label, const QString& message, const std::exception& error);
void appLog(LogLabel label, const QString& message, const std::exception_ptr& error);
void appLog(LogLabel label, const QString& message, const QString& error);

// The log's start, first thing in the main window's entry: the stored switch, the
// capture of debug lines, the error handlers, the log file, then the entries of
// earlier runs. Completes when those are in the store.
QFuture<void> appLogStart();
// Files both error hooks' errors as "engine" entries; the UI layer's former handler still runs.
void appLogInstallErrorHandlers();
// error when a captured line speaks of "failed" or "error" (any case, also inside a word).
[[nodiscard]] std::optional<tallowby::AppLogLevel> capturedLineLevel(const QString& line);
// The tag a captured line is filed under: its component tag's label.
[[nodiscard]] QString capturedLineTag(const QString& line);

} // namespace app
