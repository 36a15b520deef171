#pragma once

#include "app/services/revision.h"
#include "base/errors.h"

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The rows and the state of the progress sheet of long jobs over files or steps.
namespace app {

enum class FileTaskState
{
    waiting,
    downloading,
    working,
    done,
    failed,
};

// "FileTaskState." followed by the value's name.
[[nodiscard]] QString fileTaskStateName(FileTaskState state);

// One row of the sheet, created and owned by the caller; the caller's task changes
// it and then calls `changed`. The sheet only reads it.
struct FileTaskRow
{
    QString name;
    // The leading icon as an SVG document (a kit icon's svg()); none: the file's icon by its name.
    std::optional<QByteArray> iconSvg;
    // The size in bytes, once known.
    std::optional<qint64> size;
    FileTaskState state = FileTaskState::waiting;
    // The fraction of the working phase done, 0 to 1.
    double progress = 0;
    // Replaces the standard subtitle while working and when done.
    std::optional<QString> detail;
    // The subtitle of a failed row.
    std::optional<QString> error;
};

using FileTaskRows = std::vector<std::shared_ptr<FileTaskRow>>;

// Thrown by a task to abandon its job after the user confirmed cancelling; tells
// a cancellation from a failure.
class FileTaskCancelled final : public base::CancelledError
{
public:
    FileTaskCancelled();
    void raise() const override { throw *this; }
    [[nodiscard]] FileTaskCancelled* clone() const override { return new FileTaskCancelled(*this); }
};

// What the task receives.
struct FileTaskControls
{
    // True once the user confirmed the cancel question; stays true.
    std::function<bool()> cancelled;
    // The rows changed: the sheet rebuilds.
    std::function<void()> changed;
    // Shows (true) or hides (false) the cancel button from now on, then acts as `changed`.
    std::function<void(bool)> setCancellable;
    // Runs `step` once when the user confirms cancelling (at once when that happened
    // already), so that a worker's own cancel flag is raised without polling.
    std::function<void(std::function<void()> step)> whenCancelled = {};
};

// The state of one sheet: the flags that decide when it closes. The view tells it
// when it was first built, when the task ended and how the cancel question went;
// it pops the sheet through what attachSheet gave it, at most once.
class FileTaskSheetState final : public QObject
{
    Q_OBJECT

public:
    explicit FileTaskSheetState(FileTaskRows rows, QObject* parent = nullptr);

    [[nodiscard]] const FileTaskRows& rows() const noexcept { return _rows; }
    // Every bump rebuilds the sheet's body.
    [[nodiscard]] Revision& revision() noexcept { return _revision; }
    [[nodiscard]] FileTaskControls controls();

    [[nodiscard]] bool finished() const noexcept { return _finished; }
    [[nodiscard]] bool cancelled() const noexcept { return _cancelled; }
    [[nodiscard]] bool cancellable() const noexcept { return _cancellable; }
    [[nodiscard]] bool asking() const noexcept { return _asking; }
    [[nodiscard]] bool closeRequested() const noexcept { return _closeRequested; }
    [[nodiscard]] bool popped() const noexcept { return _popped; }
    [[nodiscard]] bool built() const noexcept { return static_cast<bool>(_pop); }
    // The cancel button shows: running, cancellable and not cancelled.
    [[nodiscard]] bool showsCancel() const noexcept { return !_finished && _cancellable && !_cancelled; }
    [[nodiscard]] int doneCount() const;
    [[nodiscard]] bool anyFailed() const;

    // The sheet's first build: from now on `mounted` says whether its content is
    // still shown and `pop` takes it away. True when a close was requested before
    // (the view then pops right after this first frame, through popDeferred).
    bool attachSheet(std::function<bool()> mounted, std::function<void()> pop);
    void popDeferred();

    // The task returned or threw.
    void taskEnded();

    // The cancel button: true when the question may be shown (the sheet is still mounted).
    bool beginCancelQuestion();
    // The question's answer: true for Yes, false for No, none when dismissed or failed.
    void cancelQuestionEnded(std::optional<bool> answer);

    // Pops the sheet unless popped already, while it is mounted; before its first
    // build the pop waits for it.
    void requestClose();

private:
    [[nodiscard]] bool mounted() const { return _mounted && _mounted(); }

    FileTaskRows _rows;
    Revision _revision;
    bool _finished = false;
    bool _cancelled = false;
    bool _cancellable = true;
    bool _asking = false;
    bool _closeAfterAsk = false;
    bool _closeRequested = false;
    bool _popped = false;
    std::function<bool()> _mounted;
    std::function<void()> _pop;
    std::vector<std::function<void()>> _onCancel;
};

} // namespace app
