#pragma once

#include "mosswick/src/kit_context.h"
#include "mosswick/src/navigator.h"
#include "tests/support/fake_time.h"

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace qvtest {

// A shown window with the kit's context on fake time; animations off unless asked,
// so that routes settle at once.
struct KitWindow
{
    explicit KitWindow(int width, int height = 700, bool animations = false) : timers(clock)
    {
        widget = std::make_unique<QWidget>();
        widget->resize(width, height);
        mosswick::KitContext& kit = mosswick::KitContext::of(widget.get());
        kit.setDisableAnimations(!animations);
        kit.setAccessibleNavigation(false);
        kit.setTimeSources(&clock, &timers);
        widget->show();
        [[maybe_unused]] const bool exposed = QTest::qWaitForWindowExposed(widget.get());
        QCoreApplication::processEvents();
    }
    ~KitWindow()
    {
        // The context outlives nothing that still holds the fake timers.
        widget.reset();
    }
    // A column over the whole window for the widgets under test. It is a child, so
    // that its size hints stay off the window itself.
    [[nodiscard]] QVBoxLayout* layout()
    {
        if (!body) {
            body = new QWidget(widget.get());
            body->setGeometry(widget->rect());
            new QVBoxLayout(body);
            body->show();
            body->lower();
        }
        return static_cast<QVBoxLayout*>(body->layout());
    }
    [[nodiscard]] mosswick::Navigator& root() const { return mosswick::Navigator::rootOf(widget.get()); }
    [[nodiscard]] mosswick::Route* top() const { return root().currentRoute(); }
    template <class T>
    [[nodiscard]] T* find() const
    {
        return top() ? top()->findChild<T*>() : nullptr;
    }

    FakeClock clock;
    FakeTimerService timers;
    std::unique_ptr<QWidget> widget;
    QWidget* body = nullptr;
};

} // namespace qvtest
