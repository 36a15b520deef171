#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

namespace mosswick {

// Desktop keys for a sheet or screen: Enter (and Space where asked) runs its
// primary action, Escape its secondary one. Only the newest live instance of the
// window answers, only while its route is the current one and no text field has
// the focus. A key it answered goes no further.
class PrimaryActionShortcuts final : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        std::function<void()> onPrimary;
        bool enableSpace = false;
        std::function<void()> onSecondary;
        bool autofocus = false;
    };

    PrimaryActionShortcuts(QWidget* child, Options options, QWidget* parent = nullptr);
    ~PrimaryActionShortcuts() override;

    // Whether an instance of the window has just answered a key (until the event loop runs again).
    [[nodiscard]] static bool keyHandled(const QWidget* context);

    // Answers a key event as the window's dispatcher does; true when it was handled.
    bool handleKey(int key, bool autoRepeat);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void registerWithContext();

    QPointer<QWidget> _child;
    Options _options;
    bool _registered = false;
    bool _focusedOnce = false;
};

// Whether the focus widget is (or lies inside) an editable text field.
[[nodiscard]] bool focusIsInEditableText(const QWidget* focus);

} // namespace mosswick
