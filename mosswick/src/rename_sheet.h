#pragma once

#include <QFuture>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace mosswick {

struct RenameSheetOptions
{
    std::optional<QString> helperText;
    std::optional<QString> hintText;
    // Fixed text after the input (a file's extension); the input then sits at the end.
    std::optional<QString> suffixText;
    // Checked before the sheet closes, with the trimmed text: true lets it close;
    // anything else (or a failure) keeps it open with the focus in the field. The
    // check tells the user why itself.
    std::function<QFuture<bool>(const QString& text)> confirm;
};

// Asks for one line of text in a sheet. Gives the trimmed text when confirmed,
// nothing when the sheet is dismissed.
QFuture<std::optional<QString>> showRenameSheet(QWidget* context, const QString& label, const QString& initialText,
                                                const QString& title, RenameSheetOptions options = {});

} // namespace mosswick
