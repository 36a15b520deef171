#pragma once

#include "base/clock.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringView>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace app {

inline constexpr QStringView kFlushBoundsOnCloseFailedLine = u"[main] flush window bounds on close failed: ";
inline constexpr QStringView kHideOnCloseFailedLine = u"[main] hide on close failed: ";
inline constexpr QStringView kArchiveOnCloseFailedLine = u"[main] archive export on close failed: ";
inline constexpr QStringView kLocalApiStopOnCloseFailedLine = u"[main] local API stop on close failed: ";
inline constexpr QStringView kLogFlushOnCloseFailedLine = u"[main] log flush on close failed: ";
inline constexpr QStringView kDestroyOnCloseFailedLine = u"[main] destroy on close failed: ";
inline constexpr std::chrono::milliseconds kFlushBoundsOnCloseLimit{200};
inline constexpr std::chrono::milliseconds kCloseStepLimit{400};

// One step of closing the window: a failure or a time-out is written as
// `failedLine` followed by its text, and the sequence goes on.
struct CloseStep
{
    QString failedLine;
    std::function<QFuture<void>()> run;
    // None: the step is not waited on past its own end.
    std::optional<std::chrono::milliseconds> limit;
};

// Closing the main window, once: the first request runs the steps in order, each
// awaited at most its limit, and then ends the process with exit code 0; later
// requests are ignored. A step that never ends does not keep the process alive.
class CloseSequence final : public QObject
{
    Q_OBJECT

public:
    CloseSequence(base::TimerService& timers, std::vector<CloseStep> steps, std::function<void(int exitCode)> exit,
                  std::function<void(const QString& line)> debugLog = {}, QObject* parent = nullptr);
    ~CloseSequence() override;

    // True for the request that started the sequence.
    bool request();
    [[nodiscard]] bool isClosing() const noexcept { return _closing; }
    [[nodiscard]] bool isDone() const noexcept { return _done; }

private:
    void runStep(std::size_t index);
    void debug(const QString& line) const;

    base::TimerService& _timers;
    std::vector<CloseStep> _steps;
    std::function<void(int)> _exit;
    std::function<void(const QString&)> _debugLog;
    std::unique_ptr<base::Timer> _limit;
    std::uint64_t _step = 0; // grows with every step; a late answer of an earlier one is dropped
    bool _closing = false;
    bool _done = false;
};

} // namespace app
