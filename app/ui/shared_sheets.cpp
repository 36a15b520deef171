/*
 * Fills in the option structs of the mosswick sheets, so that callers pass little more than their
 * text, and takes the button labels from the localizations of `context`. The sheet functions hand
 * back the kit's future unchanged; `popWithToast` returns nothing.
 */
#include "app/ui/shared_sheets.h"

#include "app/generated/localizations_scope.h"
#include "app/ui/app_icons.h"
#include "mosswick/src/app_toast.h"
#include "mosswick/src/navigator.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/theme.h"

#include <QPointer>

namespace app {

QFuture<void> showErrorSheet(QWidget* context, const QString& message)
{
    mosswick::InfoSheetOptions o;
    o.message = message;
    o.icon = icons::errorOutline();
    o.iconColor = QColor::fromRgba(mosswick::AppColors::danger);
    return mosswick::showInfoBottomSheet(context, l10n(context)->closeLabel(), o);
}

QFuture<void> showNoticeSheet(QWidget* context, const QString& message)
{
    mosswick::InfoSheetOptions o;
    o.message = message;
    return mosswick::showInfoBottomSheet(context, l10n(context)->closeLabel(), o);
}

QFuture<std::optional<bool>> showYesNoSheet(QWidget* context, const QString& title, YesNoOptions options)
{
    const auto texts = l10n(context);
    mosswick::ConfirmSheetOptions o;
    o.title = title;
    // A missing message is passed on as an empty string.
    o.message = options.message.value_or(QString());
    o.content = options.content;
    o.icon = options.icon;
    o.confirmColor = options.confirmColor;
    o.isDismissible = options.isDismissible;
    return mosswick::showAppConfirmBottomSheet(context, texts->noLabel(), texts->yesLabel(), o);
}

void popWithToast(QWidget* context, const QString& text, const QVariant& result)
{
    // The window stays when the route goes, so the toast is shown over it.
    QPointer<QWidget> window = context->window();
    // Without a navigator nothing is closed and `result` is dropped, but the toast still appears.
    if (mosswick::Navigator* navigator = mosswick::Navigator::of(context)) {
        navigator->pop(result);
    }
    // Checked again because `pop` runs other code, which may destroy the window.
    if (window) {
        mosswick::showAppToast(window, text, std::nullopt, mosswick::AppToastStyle::card);
    }
}

} // namespace app
