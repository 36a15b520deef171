#pragma once

#include "app/services/pin_guard.h"

#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace app {

// The application window's focus as the window manager reports it, and the last
// application state Qt reported (none before the first report).
class WidgetWindowFocus final : public WindowFocus
{
public:
    // `view` is any widget of the window; the window is asked for each question.
    explicit WidgetWindowFocus(QWidget* view);
    ~WidgetWindowFocus() override;
    WidgetWindowFocus(const WidgetWindowFocus&) = delete;
    WidgetWindowFocus& operator=(const WidgetWindowFocus&) = delete;

    // base::Error when the window is gone.
    [[nodiscard]] bool isFocused() const override;
    [[nodiscard]] std::optional<bool> lifecycleResumed() const override { return _resumed; }

private:
    QPointer<QWidget> _view;
    std::optional<bool> _resumed;
    QMetaObject::Connection _stateChanges;
};

} // namespace app
