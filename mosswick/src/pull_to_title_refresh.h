#pragma once

#include <QFuture>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class QAbstractScrollArea;
class QWheelEvent;

namespace base {
class Timer;
} // namespace base

namespace mosswick {

class PullToTitleController;

// Wheel notches carry no pixels: one notch pulls this far.
inline constexpr double kPullPixelsPerNotch = 20;
// A wheel that gives no gesture phases has stopped once it is quiet this long.
inline constexpr std::chrono::milliseconds kPullQuietTime{200};

// Wraps a scrollable list so that pulling it past its top refreshes it, the pull
// reported to the controller. A desktop list never overscrolls: an upward wheel
// or touchpad scroll while the list is at its top is the pull, and the gesture ends
// with the touchpad's end phase, a quiet wheel or a scroll away from the top.
// Scroll areas nested inside the list are not watched; no event is taken from the list.
class PullToTitleRefresh final : public QWidget
{
    Q_OBJECT

public:
    PullToTitleRefresh(PullToTitleController& controller, std::function<QFuture<void>()> onRefresh,
                       QAbstractScrollArea* child, QWidget* parent = nullptr);
    ~PullToTitleRefresh() override;

    [[nodiscard]] QAbstractScrollArea* child() const { return _child; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onWheel(const QWheelEvent& wheel);
    void onScrolled();
    void endGesture();
    void report(double pull);
    [[nodiscard]] bool atTop() const;
    [[nodiscard]] bool fromNestedScrollArea(const QWheelEvent& wheel) const;

    PullToTitleController& _controller;
    std::function<QFuture<void>()> _onRefresh;
    QPointer<QAbstractScrollArea> _child;
    bool _inGesture = false;
    double _peak = 0;
    double _drag = 0;
    std::unique_ptr<base::Timer> _quiet;
};

} // namespace mosswick
