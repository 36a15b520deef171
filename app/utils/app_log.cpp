/*
 * Keeps one logger for the process and sends application messages, captured debug lines and
 * uncaught errors to it. The logger is made on first use or by an explicit install, and passes
 * entries to a file sink and a console function. Error hooks wrap the handlers that were set
 * before and are undone when the logger is uninstalled, so they have to be installed again after a
 * new install. Once the application object is gone, messages go to standard output only. One mutex
 * guards the shared state and is released before handlers or the logger are called.
 */
#include "app/utils/app_log.h"
#include "base/guarded_continuation.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>
#include <memory>
#include <mutex>

namespace app {

namespace {

// The process's log. Never destroyed: appLog may be called up to the last
// moments; the logger itself is ended when the application object goes.
struct ProcessLog
{
    // Not recursive: code that holds it must not call AppLog::logger(), appLog() or uninstall(),
    // which lock it themselves.
    std::mutex mutex;
    std::unique_ptr<tallowby::AppLogger> logger;
    bool postRoutineAdded = false;
    bool ended = false; // the application object is gone: the console only
    EngineErrorHandler engineHandler;
    UncaughtErrorHandler uncaughtHandler;
    bool hooksInstalled = false;
    // The former handlers mean something only while hooksInstalled is true; uninstall() puts them
    // back and clears them.
    EngineErrorHandler formerEngineHandler;
    UncaughtErrorHandler formerUncaughtHandler;
    std::terminate_handler formerTerminate = nullptr;
};

ProcessLog& processLog()
{
    static auto* log = new ProcessLog;
    return *log;
}

void printLine(std::FILE* stream, const QString& line)
{
    const QByteArray bytes = (line + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    // Flushed per line, so the text is out even if the process aborts next.
    std::fflush(stream);
}

void printToStdout(const QString& line)
{
    printLine(stdout, line);
}

QString echoLine(const tallowby::LogEntry& entry)
{
    return QLatin1Char('[') + entry.tag() + QLatin1String("] ") + entry.text();
}

void printEngineError(const EngineError& error)
{
    QString text = error.description + QLatin1Char('\n') + error.error;
    if (error.stack) {
        text += QLatin1Char('\n') + *error.stack;
    }
    printLine(stderr, text);
}

std::unique_ptr<tallowby::AppLogger> createLogger(AppLogOptions options)
{
    tallowby::LogFileSinkOptions sinkOptions;
    sinkOptions.directoryProvider = std::move(options.directory);
    sinkOptions.documentsDirectoryProvider = std::move(options.documentsDirectory);
    sinkOptions.timers = options.timers;
    // Without a console function of the caller's, entries are echoed to standard output.
    auto console = options.console ? std::move(options.console) : printToStdout;
    auto logger = std::make_unique<tallowby::AppLogger>(
        std::make_unique<tallowby::LogFileSink>(std::move(sinkOptions)),
        [console = std::move(console)](const tallowby::LogEntry& entry) { console(echoLine(entry)); },
        options.clock ? *options.clock : base::SystemClock::instance());
    // The store and the file belong to the UI thread, whoever logs first.
    if (QCoreApplication* application = QCoreApplication::instance();
        application && logger->thread() != application->thread()) {
        // An object can be moved only from the thread it lives in, which holds here because it has
        // just been created on this one. With no application object yet it stays on the creating
        // thread.
        logger->moveToThread(application->thread());
    }
    return logger;
}

void endAtExit()
{
    // Must come before the lock, since uninstall() takes the same mutex. Setting the flag
    // afterwards stops later appLog() calls from creating a fresh logger.
    AppLog::uninstall();
    std::lock_guard lock(processLog().mutex);
    processLog().ended = true;
}

// Adds the process's end hook once an application object exists to run it.
void addEndHook(ProcessLog& log)
{
    // Called with the mutex held. If no application object exists yet the flag stays false, so the
    // next logger creation tries again.
    if (!log.postRoutineAdded && QCoreApplication::instance()) {
        log.postRoutineAdded = true;
        qAddPostRoutine(endAtExit);
    }
}

[[noreturn]] void onTerminate()
{
    ProcessLog& log = processLog();
    // A terminate without an active exception has nothing to log and goes straight to the former
    // handler.
    if (const std::exception_ptr error = std::current_exception()) {
        tallowby::AppLogger* logger = log.logger.get();
        // The logger is used only from its own thread; an exception that ends another thread is
        // left to the former handler.
        if (logger && QThread::currentThread() == logger->thread()) {
            const QString text = tallowby::errorText(error);
            logger->error(logLabelTag(LogLabel::engine), kUncaughtPrefix.toString() + text, text);
            logger->fileSink().flushNow(); // the process ends right after this
        }
    }
    if (log.formerTerminate) {
        log.formerTerminate();
    }
    // Reached when there is no former handler or it returns, since a terminate handler must not
    // return.
    std::abort();
}

// Runs `log` on the logger unless the process's log has ended; never throws.
template<typename F>
void withLogger(F&& log, const QString& consoleLine)
{
    try {
        {
            // The lock covers only the check: AppLog::logger() below takes the same mutex and
            // would otherwise deadlock.
            std::lock_guard lock(processLog().mutex);
            if (processLog().ended) {
                printToStdout(consoleLine);
                return;
            }
        }
        log(AppLog::logger());
    } catch (...) {
        // Logging never fails toward its caller.
    }
}

} // namespace

tallowby::AppLogger& AppLog::logger()
{
    // A logger made here has default options. The reference stays valid until the next install()
    // or uninstall(), so it should not be kept across them.
    ProcessLog& log = processLog();
    std::lock_guard lock(log.mutex);
    if (!log.logger) {
        log.logger = createLogger({});
        addEndHook(log);
    }
    return *log.logger;
}

tallowby::AppLogger& AppLog::install(AppLogOptions options)
{
    // The former logger is ended first, so its buffered lines are written before the new one
    // exists. This also removes the error hooks.
    uninstall();
    ProcessLog& log = processLog();
    auto logger = createLogger(std::move(options));
    std::lock_guard lock(log.mutex);
    log.logger = std::move(logger);
    // Lets appLog() use a logger again after an earlier application object has ended.
    log.ended = false;
    addEndHook(log);
    return *log.logger;
}

void AppLog::uninstall()
{
    ProcessLog& log = processLog();
    std::unique_ptr<tallowby::AppLogger> ending;
    {
        std::lock_guard lock(log.mutex);
        // Only moved out under the lock and destroyed after it, so that a log call made during the
        // destruction does not wait on a mutex this thread holds.
        ending = std::move(log.logger);
        if (log.hooksInstalled) {
            log.engineHandler = std::move(log.formerEngineHandler);
            log.uncaughtHandler = std::move(log.formerUncaughtHandler);
            std::set_terminate(log.formerTerminate);
            log.formerEngineHandler = {};
            log.formerUncaughtHandler = {};
            log.formerTerminate = nullptr;
            log.hooksInstalled = false;
        }
    }
    ending.reset(); // releases the capture and writes what is buffered
}

bool AppLog::isInstalled()
{
    std::lock_guard lock(processLog().mutex);
    return processLog().logger != nullptr;
}

EngineErrorHandler AppLog::setEngineErrorHandler(EngineErrorHandler handler)
{
    std::lock_guard lock(processLog().mutex);
    // The previous handler goes back to the caller, who can restore it. A handler set while the
    // hooks are installed replaces the logging one, and uninstall() then overwrites it with the
    // handler from before the hooks.
    return std::exchange(processLog().engineHandler, std::move(handler));
}

void AppLog::reportEngineError(const EngineError& error)
{
    EngineErrorHandler handler;
    {
        std::lock_guard lock(processLog().mutex);
        // Copied and called outside the lock, because the installed handler logs and so needs the
        // mutex itself.
        handler = processLog().engineHandler;
    }
    try {
        handler ? handler(error) : printEngineError(error);
    } catch (...) {
        // An error hook never fails.
    }
}

UncaughtErrorHandler AppLog::setUncaughtErrorHandler(UncaughtErrorHandler handler)
{
    std::lock_guard lock(processLog().mutex);
    return std::exchange(processLog().uncaughtHandler, std::move(handler));
}

void AppLog::reportUncaught(const QString& error, const std::optional<QString>& stack)
{
    UncaughtErrorHandler handler;
    {
        std::lock_guard lock(processLog().mutex);
        handler = processLog().uncaughtHandler;
    }
    try {
        // A handler that returns true has dealt with the error; on false, or with no handler, it
        // is printed to standard error.
        if (handler && handler(error, stack)) {
            return;
        }
        printLine(stderr, kUncaughtPrefix.toString() + error + (stack ? QLatin1Char('\n') + *stack : QString()));
    } catch (...) {
        // An error hook never fails.
    }
}

void AppLog::reportUncaught(const std::exception_ptr& error)
{
    reportUncaught(tallowby::errorText(error));
}

void appLog(LogLabel label, const QString& message)
{
    const QString tag = logLabelTag(label);
    withLogger([&](tallowby::AppLogger& logger) { logger.log(tag, message); },
               QLatin1Char('[') + tag + QLatin1String("] ") + message);
}

void appLog(LogLabel label, const QString& message, const QString& error)
{
    const QString tag = logLabelTag(label);
    withLogger([&](tallowby::AppLogger& logger) { logger.error(tag, message, error); },
               QLatin1Char('[') + tag + QLatin1String("] ") + message + QLatin1Char('\n') + error);
}

void appLog(LogLabel label, const QString& message, const std::exception& error)
{
    appLog(label, message, tallowby::errorText(error));
}

void appLog(LogLabel label, const QString& message, const std::exception_ptr& error)
{
    appLog(label, message, tallowby::errorText(error));
}

std::optional<tallowby::AppLogLevel> capturedLineLevel(const QString& line)
{
    // Lower-cased first, so "Upload FAILED" is an error line. Other lines get no level from here.
    const QString folded = line.toLower();
    if (folded.contains(QLatin1String("failed")) || folded.contains(QLatin1String("error"))) {
        return tallowby::AppLogLevel::error;
    }
    return std::nullopt;
}

QString capturedLineTag(const QString& line)
{
    // The bracketed prefix goes through the label and back, so the tag is one that logLabelTag()
    // produces rather than the raw text of the line.
    return logLabelTag(logLabelFromTag(tallowby::AppLogger::bracketPrefix(line)));
}

void appLogInstallErrorHandlers()
{
    ProcessLog& log = processLog();
    std::lock_guard lock(log.mutex);
    // A second installation would save the hooks as their own predecessors: errors would be logged
    // twice and onTerminate() would call itself.
    if (log.hooksInstalled) {
        return;
    }
    log.hooksInstalled = true;
    log.formerEngineHandler = log.engineHandler;
    log.formerUncaughtHandler = log.uncaughtHandler;
    // Without a handler of its own the UI layer prints the error: that stays.
    EngineErrorHandler former = log.engineHandler ? log.engineHandler : printEngineError;
    log.engineHandler = [former = std::move(former)](const EngineError& error) {
        AppLog::logger().error(logLabelTag(LogLabel::engine), kEngineErrorPrefix.toString() + error.description,
                               error.error, error.stack);
        former(error);
    };
    log.uncaughtHandler = [](const QString& error, const std::optional<QString>& stack) {
        AppLog::logger().error(logLabelTag(LogLabel::engine), kUncaughtPrefix.toString() + error, error, stack);
        // Returning true keeps reportUncaught() from printing as well; unlike the engine hook,
        // this one does not call the former handler.
        return true;
    };
    log.formerTerminate = std::set_terminate(onTerminate);
}

QFuture<void> appLogStart()
{
    // The mutex is free again once this returns, which appLogInstallErrorHandlers() below relies
    // on.
    tallowby::AppLogger& logger = AppLog::logger();
    // A stored off switch is in force before the first line is captured.
    logger.restoreEnabled();
    logger.captureDebugPrint(capturedLineTag, capturedLineLevel);
    appLogInstallErrorHandlers();
    // Persisted entries are replayed only after initialisation has finished, and only if this
    // logger still exists by then. The replay is a future of its own, so the result completes when
    // the replay does.
    return logger.ensureInit()
        .then(base::continuationContext(), base::whileAlive(&logger, [&logger] { return logger.replayPersisted(); }))
        .unwrap();
}

} // namespace app
