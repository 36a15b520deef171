/*
 * Runs the closing steps as a chain of callbacks: a step's end, failure, cancellation or time-out
 * each leads to runStep with the next index. The growing step number ties a pending callback to
 * the step that created it, so of a time-out and a late answer only the first moves the chain on.
 * Past the last index the sequence is marked done and the exit callback gets 0.
 */
#include "app/ui/close_sequence.h"

#include "app/utils/error_text.h"

#include "base/errors.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>

#include <exception>

namespace app {

CloseSequence::CloseSequence(base::TimerService& timers, std::vector<CloseStep> steps,
                             std::function<void(int exitCode)> exit, std::function<void(const QString& line)> debugLog,
                             QObject* parent)
    : QObject(parent), _timers(timers), _steps(std::move(steps)), _exit(std::move(exit)),
      _debugLog(std::move(debugLog))
{}

CloseSequence::~CloseSequence() = default;

void CloseSequence::debug(const QString& line) const
{
    if (_debugLog) {
        _debugLog(line);
    } else {
        qDebug().noquote() << line;
    }
}

bool CloseSequence::request()
{
    if (_closing) {
        return false;
    }
    _closing = true;
    runStep(0);
    return true;
}

void CloseSequence::runStep(std::size_t index)
{
    _limit.reset();
    // Raised before the next step starts, which makes callbacks of the previous one stale. If the
    // first step (number 1) times out, the number becomes 2, and its late answer, still holding 1,
    // is dropped.
    const std::uint64_t step = ++_step;
    if (index >= _steps.size()) {
        _done = true;
        if (_exit) {
            _exit(0);
        }
        return;
    }
    const CloseStep& current = _steps[index];
    QFuture<void> running;
    try {
        // A step without a `run` function counts as finished at once.
        running = current.run ? current.run() : QtFuture::makeReadyFuture();
    } catch (...) {
        debug(current.failedLine + errorText(std::current_exception()));
        runStep(index + 1);
        return;
    }
    if (running.isFinished()) {
        try {
            // Does not block, since the future is already finished; it is called to rethrow a
            // stored exception so that it can be logged.
            running.waitForFinished();
        } catch (...) {
            debug(current.failedLine + errorText(std::current_exception()));
        }
        runStep(index + 1);
        return;
    }
    QPointer<CloseSequence> self(this);
    const QString failedLine = current.failedLine;
    if (current.limit) {
        const auto limit = *current.limit;
        _limit = _timers.startOneShot(limit, [this, step, index, failedLine, limit]() {
            if (step != _step) {
                return;
            }
            debug(failedLine + QStringLiteral("timed out after ") + QString::number(limit.count()) +
                  QStringLiteral(" ms"));
            runStep(index + 1);
        });
    }
    // The application object outlives the sequence; `self` says whether it is still there.
    running
        .then(QCoreApplication::instance(),
              [self, step, index, failedLine](QFuture<void> settled) {
                  if (!self || step != self->_step) {
                      return;
                  }
                  try {
                      settled.waitForFinished();
                  } catch (...) {
                      self->debug(failedLine + errorText(std::current_exception()));
                  }
                  self->runStep(index + 1);
              })
        .onCanceled(QCoreApplication::instance(), [self, step, index]() {
            // A step whose work was dropped is over too.
            if (self && step == self->_step) {
                self->runStep(index + 1);
            }
        });
}

} // namespace app
