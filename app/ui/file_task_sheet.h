#pragma once

#include "app/generated/app_localizations.h"
#include "app/models/file_task.h"
#include "mosswick/src/icons.h"

#include <QFuture>
#include <QPointer>
#include <QRgb>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;

namespace mosswick {
class TextView;
}

// The one progress surface of long jobs over files or steps.
namespace app {

inline constexpr QRgb kFileTaskAccent = 0xFF326AFB;
inline constexpr QRgb kFileTaskDanger = 0xFFDE3B3B;
inline constexpr QRgb kFileTaskRowIcon = 0xFF4CAF50;
inline constexpr int kFileTaskGap = 16;
inline constexpr int kFileTaskIconSize = 24;

using FileTask = std::function<QFuture<void>(FileTaskControls controls)>;

struct FileTaskSheetOptions
{
    // The title once the task has ended: of (rows done, all rows).
    std::function<QString(int done, int total)> finishedTitle = {};
    // Put in front of a working row's progress.
    std::optional<QString> workingLabel = {};
};

// Shows the rows while the task runs, with a cancel button while the task allows
// it; closes by itself unless a row failed (and the user did not cancel), then
// waits for the close button. Completes once the sheet has gone, failing with
// whatever the task threw (FileTaskCancelled included).
QFuture<void> runFileTaskSheet(QWidget* context, FileTaskRows rows, FileTask task, const QString& title,
                               FileTaskSheetOptions options = {});

// The icon lists show for a file, by its extension.
[[nodiscard]] const mosswick::Icon& vaultFileIcon(const std::optional<QString>& name);

// A row's subtitle in its state.
[[nodiscard]] QString fileTaskRowSubtitle(const FileTaskRow& row, const AppLocalizations& l10n,
                                          const std::optional<QString>& workingLabel);

// The sheet's content: title, rows and the one button, rebuilt on every revision.
class FileTaskSheetView final : public QWidget
{
    Q_OBJECT

public:
    FileTaskSheetView(FileTaskSheetState& state, QString title, FileTaskSheetOptions options,
                      QWidget* parent = nullptr);

    [[nodiscard]] mosswick::TextView* titleView() const { return _title; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void askToCancel();
    [[nodiscard]] bool mounted() const;

    QPointer<FileTaskSheetState> _state;
    QString _titleText;
    FileTaskSheetOptions _o;
    mosswick::TextView* _title;
    QWidget* _rows;
    QScrollArea* _scroll = nullptr;
    QWidget* _footer;
    bool _attached = false;
};

} // namespace app
