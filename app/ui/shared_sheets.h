#pragma once

#include "mosswick/src/icons.h"

#include <QColor>
#include <QFuture>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <optional>

// The one-button error and notice sheets, the yes/no question and closing a
// screen with a toast, the same everywhere.
namespace app {

// The message with the error-outline icon in the danger colour and one close button.
QFuture<void> showErrorSheet(QWidget* context, const QString& message);
// The message with the kit's information icon and one close button.
QFuture<void> showNoticeSheet(QWidget* context, const QString& message);

struct YesNoOptions
{
    std::optional<QString> message;
    QWidget* content = nullptr;
    std::optional<mosswick::Icon> icon;
    std::optional<QColor> confirmColor;
    bool isDismissible = true;
};

// True for Yes (also Enter), false for No (also Escape), nothing when dismissed.
QFuture<std::optional<bool>> showYesNoSheet(QWidget* context, const QString& title, YesNoOptions options = {});

// Closes the current route with `result` and shows the toast as a card over the
// window, where it outlives the closed route.
void popWithToast(QWidget* context, const QString& text, const QVariant& result = {});

} // namespace app
