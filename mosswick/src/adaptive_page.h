#pragma once

#include "mosswick/src/navigator.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/theme.h"

#include <QFuture>

#include <optional>

namespace mosswick {

// A screen that opens as the centred dialog on a wide window and as a page on a
// narrow one; the future gives what it closes with, or nothing.
template <class T = QVariant>
QFuture<std::optional<T>> showPageOrCenteredDialog(QWidget* context, SheetBuilder builder)
{
    if (twoPaneLayout(context)) {
        return showCenteredSheetDialog<T>(context, std::move(builder));
    }
    auto [future, completion] = detail::makeResult<T>();
    auto* route = new PageRoute(builder(context));
    route->setCompletion(std::move(completion));
    Navigator::rootOf(context).push(route);
    return future;
}

} // namespace mosswick
