#pragma once

#include "tallowby/src/log_entry.h"

#include "base/clock.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tallowby {

inline constexpr QStringView kLogFileName = u"app_log.log";
// Followed by the file name: set once the earlier versions' copy in the documents folder is gone.
inline constexpr QStringView kLegacySharedFileRemovedKey = u"tallowby.legacySharedFileRemoved.";

// Yields a folder's full path, or nothing when it cannot be found.
using DirectoryProvider = std::function<std::optional<QString>()>;

// "windows", "linux", "macos" or "other".
[[nodiscard]] QString currentOperatingSystem();
// Whether the log belongs in the application-support folder rather than the documents folder on `os`
// (nothing: the running system).
[[nodiscard]] bool documentsDirIsShared(const std::optional<QString>& os = std::nullopt);
[[nodiscard]] std::optional<QString> supportDirectory();
[[nodiscard]] std::optional<QString> documentsDirectory();
[[nodiscard]] std::optional<QString> defaultLogDirectory(const std::optional<QString>& os = std::nullopt,
                                                         const DirectoryProvider& support = supportDirectory,
                                                         const DirectoryProvider& documents = documentsDirectory);

struct LogFileSinkOptions
{
    DirectoryProvider directoryProvider;          // empty: defaultLogDirectory()
    DirectoryProvider documentsDirectoryProvider; // empty: documentsDirectory()
    QString fileName = kLogFileName.toString();
    base::TimerService* timers = nullptr; // empty: Qt timers
};

namespace detail {
class LogWriter;
}

// The log file. Lines are buffered on the UI thread and written by a writer
// thread of the sink's own, one queued operation after another, so the UI thread
// never waits for the disk: ordinary entries in batches at most 500 ms after the
// first of a batch, warnings, errors and a full buffer at once. Nothing here
// fails toward the caller; a write that fails is reported once on stderr.
class LogFileSink final : public QObject
{
    Q_OBJECT

public:
    static constexpr std::int64_t kMaxFileSize = 5'242'880;
    static constexpr std::int64_t kTailSize = 1'048'576;
    static constexpr std::chrono::milliseconds kFlushDelay{500};
    static constexpr qsizetype kFlushThreshold = 65'536; // UTF-16 code units
    static constexpr int kReplayLines = 1000;

    explicit LogFileSink(LogFileSinkOptions options = {}, QObject* parent = nullptr);
    // Hands what is buffered to the writer and waits until it is written.
    ~LogFileSink() override;

    // Finds the folder once; a failure leaves it unknown and the next call tries again.
    QFuture<void> ensureInit();
    // Buffers the entry's line and arranges its writing. Never waits for the disk.
    void append(const LogEntry& entry);
    // Completes once everything buffered so far is written.
    QFuture<void> flush();
    // The file's full path, or nothing while no folder is known.
    QFuture<std::optional<QString>> filePath();
    // Discards the buffer and removes the file after any running write; true when the file is gone.
    QFuture<bool> clear();
    // The entries of the file's last lines, oldest first; cuts down a file grown past 5 MiB.
    QFuture<QList<LogEntry>> replayTail();
    // Removes the earlier versions' "app_log.log" in the documents folder, once.
    QFuture<void> removeLegacySharedFile();

    // Writes what is buffered and blocks until the writer is idle: for the last
    // moments of the process only.
    void flushNow();

    // The path once the folder is known, without looking for it.
    [[nodiscard]] std::optional<QString> knownFilePath() const;
    [[nodiscard]] qsizetype bufferedSize() const noexcept { return _buffer.size(); }
    [[nodiscard]] bool isTimerPending() const noexcept { return _timerPending; }
    // Batches handed to the writer, and appends the writer made to the file (it joins
    // batches that queue up behind a slow disk).
    [[nodiscard]] std::uint64_t batchCount() const noexcept { return _batches; }
    [[nodiscard]] std::uint64_t fileWrites() const;

private:
    void ensureInitNow();
    void cancelTimer();
    void flushPending();

    LogFileSinkOptions _options;
    base::TimerService& _timers;
    std::optional<QString> _folderPath;
    QString _buffer;
    std::unique_ptr<base::Timer> _timer;
    bool _timerPending = false;
    std::uint64_t _batches = 0;
    std::unique_ptr<detail::LogWriter> _writer;
};

} // namespace tallowby
