/*
 * Answers focus questions by asking the view's window directly, while the application state is
 * remembered from a signal.
 */
#include "app/ui/widget_window_focus.h"

#include "base/errors.h"

#include <QGuiApplication>

namespace app {

WidgetWindowFocus::WidgetWindowFocus(QWidget* view) : _view(view)
{
    _stateChanges = QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged,
                                     [this](Qt::ApplicationState state) { _resumed = state == Qt::ApplicationActive; });
}

WidgetWindowFocus::~WidgetWindowFocus()
{
    // The connection has no receiver object that would end it, so without this the lambda would
    // write into a destroyed object.
    QObject::disconnect(_stateChanges);
}

bool WidgetWindowFocus::isFocused() const
{
    if (!_view) {
        throw base::Error(QStringLiteral("The application window is gone"));
    }
    return _view->window()->isActiveWindow();
}

} // namespace app
