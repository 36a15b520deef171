#pragma once

#include <QFuture>
#include <QString>
#include <QWidget>

#include <functional>

namespace mosswick {

inline constexpr char16_t kFileSavedLogTag[] = u"[file_saved] ";

// The texts of the file-saved sheet, from the caller's catalogue.
struct FileSavedSheetTexts
{
    QString title;
    QString openAction;
    QString showInFolder;
    QString close;
    QString openFailed;
};

// How the sheet hands the file to the desktop; tests replace it.
struct FileSavedActions
{
    // True when the desktop took the file; may throw a base::Error.
    std::function<bool(const QString& path)> open;
    // Shows the file in the file manager, selected; may throw a base::Error.
    std::function<void(const QString& path)> reveal;

    [[nodiscard]] static FileSavedActions system();
};

// After a file was written where the user chose: shows the path and offers to open
// the file (canOpen) or to show it in its folder. Escape closes it without a choice.
// A failure to open or show is printed and told in a second sheet; a desktop that
// has no program for the file is no failure. Completes when all of it is done.
QFuture<void> showFileSavedSheet(QWidget* context, bool canOpen, const QString& path, const FileSavedSheetTexts& texts,
                                 FileSavedActions actions = FileSavedActions::system());

} // namespace mosswick
