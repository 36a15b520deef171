/*
 * Keeps the flags that decide when a progress sheet closes, while a task reports through the
 * closures that controls() hands out. The end of the task and the answer to the cancel question
 * can come in either order; both may lead to requestClose(), and _popped holds the pop to a single
 * call. A close requested before attachSheet() is remembered in _closeRequested and carried out
 * later through popDeferred().
 */
#include "app/models/file_task.h"

#include <QPointer>

#include <algorithm>
#include <utility>

namespace app {

QString fileTaskStateName(FileTaskState state)
{
    switch (state) {
    case FileTaskState::waiting:
        return QStringLiteral("FileTaskState.waiting");
    case FileTaskState::downloading:
        return QStringLiteral("FileTaskState.downloading");
    case FileTaskState::working:
        return QStringLiteral("FileTaskState.working");
    case FileTaskState::done:
        return QStringLiteral("FileTaskState.done");
    case FileTaskState::failed:
        return QStringLiteral("FileTaskState.failed");
    }
    return {};
}

FileTaskCancelled::FileTaskCancelled() : base::CancelledError(QStringLiteral("The file task was cancelled")) {}

FileTaskSheetState::FileTaskSheetState(FileTaskRows rows, QObject* parent)
    : QObject(parent), _rows(std::move(rows)), _revision(this)
{}

FileTaskControls FileTaskSheetState::controls()
{
    // The closures may outlive the sheet, so they hold a guarded pointer. Once the sheet is
    // destroyed, the first answers false and the others do nothing; a step handed over then is
    // dropped.
    QPointer<FileTaskSheetState> self(this);
    return {
        [self] { return self && self->_cancelled; },
        [self] {
            if (self) {
                self->_revision.bump();
            }
        },
        [self](bool on) {
            if (self) {
                self->_cancellable = on;
                self->_revision.bump();
            }
        },
        [self](std::function<void()> step) {
            if (!self) {
                return;
            }
            // A step that arrives after the confirmation has missed the run in
            // cancelQuestionEnded, so it runs here.
            if (self->_cancelled) {
                step();
            } else {
                self->_onCancel.push_back(std::move(step));
            }
        },
    };
}

int FileTaskSheetState::doneCount() const
{
    return static_cast<int>(
        std::count_if(_rows.begin(), _rows.end(), [](const auto& r) { return r->state == FileTaskState::done; }));
}

bool FileTaskSheetState::anyFailed() const
{
    return std::any_of(_rows.begin(), _rows.end(), [](const auto& r) { return r->state == FileTaskState::failed; });
}

bool FileTaskSheetState::attachSheet(std::function<bool()> mounted, std::function<void()> pop)
{
    _mounted = std::move(mounted);
    _pop = std::move(pop);
    return _closeRequested && !_popped;
}

void FileTaskSheetState::popDeferred()
{
    if (!_popped && mounted()) {
        _popped = true;
        _pop();
    }
}

void FileTaskSheetState::taskEnded()
{
    _finished = true;
    _revision.bump();
    // A failed row keeps the sheet open for reading, unless the user cancelled.
    if (!_cancelled && anyFailed()) {
        return;
    }
    // The sheet stays while its question is open; cancelQuestionEnded then closes it, even when
    // the answer is No.
    if (_asking) {
        _closeAfterAsk = true;
        return;
    }
    requestClose();
}

bool FileTaskSheetState::beginCancelQuestion()
{
    if (!mounted()) {
        return false;
    }
    _asking = true;
    return true;
}

void FileTaskSheetState::cancelQuestionEnded(std::optional<bool> answer)
{
    _asking = false;
    if (answer == true) {
        _cancelled = true;
        // The list is moved out first, so a step that registers another cannot change the vector
        // being walked. _cancelled is already set, so that new step runs at once.
        for (auto steps = std::exchange(_onCancel, {}); auto& step : steps) {
            step();
        }
        _revision.bump();
        // The task may have ended with a failed row that kept the sheet open; a confirmed cancel
        // now closes it. While the task still runs, the close waits for taskEnded.
        if (_finished) {
            _closeAfterAsk = true;
        }
    }
    if (_closeAfterAsk) {
        requestClose();
    }
}

void FileTaskSheetState::requestClose()
{
    _closeRequested = true;
    // Before the first build there is nothing to pop yet; attachSheet reports the pending close.
    if (!_popped && mounted()) {
        // Set before the call, so that a pop that leads back here does not pop again.
        _popped = true;
        _pop();
    }
}

} // namespace app
