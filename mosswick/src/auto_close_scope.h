#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

namespace base {
class Clock;
class Timer;
class TimerService;
} // namespace base

namespace mosswick {

// A value that runs from 1 down to 0 over a duration on the injected clock and
// timers; it can stop where it is and go on later.
class Countdown final : public QObject
{
    Q_OBJECT

public:
    Countdown(const base::Clock& clock, base::TimerService& timers, QObject* parent = nullptr);
    ~Countdown() override;

    void setDuration(std::chrono::milliseconds duration) { _duration = duration; }
    [[nodiscard]] std::chrono::milliseconds duration() const { return _duration; }
    // Runs from the current value towards 0.
    void run();
    void stop();
    [[nodiscard]] bool isRunning() const { return _timer != nullptr; }
    [[nodiscard]] double value() const;
    [[nodiscard]] bool isDismissed() const { return _remainingMs <= 0; }

signals:
    void valueChanged(double value);
    // The value reached 0.
    void dismissed();

private:
    void tick();
    void finish();

    const base::Clock& _clock;
    base::TimerService& _timers;
    std::chrono::milliseconds _duration{0};
    double _remainingMs = 0;
    bool _started = false;
    std::int64_t _runStartMs = 0;
    double _remainingAtStart = 0;
    std::unique_ptr<base::Timer> _timer;
    std::unique_ptr<base::Timer> _endTimer;
};

// Closes a sheet by itself after a time, showing the remaining time on the
// sheet's close button, and gives up as soon as the user interacts (a press, a
// wheel turn, a hover movement or a scroll inside). The countdown starts once the
// sheet has finished opening, pauses while the window is not active, and never
// runs with accessible navigation or with animations turned off.
class AutoCloseScope final : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        std::chrono::milliseconds duration{0};
        std::function<void()> onClose;
        bool cancelOnInteraction = true;
        bool enabled = true;
    };

    AutoCloseScope(QWidget* child, Options options, QWidget* parent = nullptr);
    ~AutoCloseScope() override;

    void setEnabledCountdown(bool enabled);
    [[nodiscard]] bool isStarted() const { return _started; }
    [[nodiscard]] bool isCancelled() const { return _cancelled; }
    [[nodiscard]] bool hasFired() const { return _fired; }
    [[nodiscard]] Countdown* countdown() const { return _controller; }

    // The running countdown of the nearest scope, or null (before it starts, after it
    // was cancelled or has ended, or outside a scope).
    [[nodiscard]] static Countdown* progressOf(const QWidget* context);

signals:
    // The value progressOf gives changed (started, cancelled or ended).
    void progressChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void maybeStart();
    void start();
    void cancel();
    void lifecycleChanged();
    void watchScrolling(QWidget* root);

    QPointer<QWidget> _child;
    Options _options;
    Countdown* _controller = nullptr;
    bool _started = false;
    bool _cancelled = false;
    bool _fired = false;
    bool _waiting = false;
    bool _bound = false;
};

} // namespace mosswick
