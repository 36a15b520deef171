#pragma once

#include "tallowby/src/log_entry.h"
#include "tallowby/src/log_file_sink.h"
#include "tallowby/src/log_store.h"

#include "base/clock.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tallowby {

namespace detail {
void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& message);
}

// The switch: absent means on. Shared by both profiles.
inline constexpr QStringView kEnabledKey = u"tallowby.enabled";

using LogEcho = std::function<void(const LogEntry&)>;
// The tag under which a captured line is filed.
using TagResolver = std::function<QString(const QString& line)>;
// The level a captured line's wording suggests, or nothing for info.
using LevelResolver = std::function<std::optional<AppLogLevel>(const QString& line)>;

// The logger: fans each entry out to the echo, the in-memory store and the log
// file, and captures the debug lines of its thread. Lives on the UI thread; an
// entry added from another thread is handed over to it.
class AppLogger final : public QObject
{
    Q_OBJECT

public:
    AppLogger(std::unique_ptr<LogFileSink> fileSink, LogEcho echo,
              const base::Clock& clock = base::SystemClock::instance(), QObject* parent = nullptr);
    // Releases the capture when this logger holds it, then writes what is buffered.
    ~AppLogger() override;

    [[nodiscard]] LogStore& store() noexcept { return *_store; }
    [[nodiscard]] LogFileSink& fileSink() noexcept { return *_fileSink; }
    [[nodiscard]] bool enabled() const noexcept { return _enabled; }
    [[nodiscard]] bool isReplaying() const noexcept { return _replaying; }

    // An info entry at `timeMicros` (default: now).
    void log(const QString& tag, const QString& message, std::optional<std::int64_t> timeMicros = std::nullopt);
    // An error entry carrying the error's text form and, when given, a stack.
    void error(const QString& tag, const QString& message, const QString& error,
               std::optional<QString> stack = std::nullopt);
    // Echo, then (when enabled) the store and, outside the replay, the file. Never fails.
    void add(const LogEntry& entry);

    // Sets the switch (listeners are told at once) and then stores it; equal values do nothing.
    // A failure to store arrives through the future after the switch has changed.
    QFuture<void> setEnabled(bool value);
    // Sets the switch to the stored value (absent: on).
    QFuture<void> restoreEnabled();
    // Empties the store, then removes the file; true when the file is gone.
    QFuture<bool> clear();
    QFuture<void> flush();
    // Flushes, then yields the file's full path, or nothing while no folder is known.
    QFuture<std::optional<QString>> filePath();

    // Files the debug lines written on this logger's thread as entries, after
    // passing each to the handler that was installed before. One logger captures
    // at a time in the process; a later capture takes over.
    void captureDebugPrint(TagResolver tagOf, LevelResolver levelOf);
    // Restores the handler that was installed before the capture.
    void releaseDebugPrint();
    [[nodiscard]] bool isCapturing() const noexcept;
    // The component tag in square brackets at the very start of a line, or nothing.
    [[nodiscard]] static std::optional<QString> bracketPrefix(QStringView line);

    // Prepares the log file: finds its folder and removes the earlier versions' copy.
    QFuture<void> ensureInit();
    // Puts the entries read back from the file into the store, without writing them again.
    QFuture<void> replayPersisted();

signals:
    void enabledChanged(bool enabled);

private:
    friend void detail::captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& message);
    void captureLine(QtMsgType type, const QString& line);
    void setEnabledValue(bool value);

    const base::Clock& _clock;
    LogEcho _echo;
    LogStore* _store;       // child
    LogFileSink* _fileSink; // child
    TagResolver _tagOf;
    LevelResolver _levelOf;
    bool _enabled = true;
    bool _replaying = false;
};

// While one exists on a thread, debug lines written on that thread are not captured
// (they still reach the handler installed before). For code of another window that
// shares the UI thread with the capturing one.
class ScopedCaptureSuspension final
{
public:
    ScopedCaptureSuspension();
    ~ScopedCaptureSuspension();
    ScopedCaptureSuspension(const ScopedCaptureSuspension&) = delete;
    ScopedCaptureSuspension& operator=(const ScopedCaptureSuspension&) = delete;
};

} // namespace tallowby
