#pragma once

#include <QFuture>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

namespace base {
class Timer;
class TimerService;
} // namespace base

namespace mosswick {

// How far a list is pulled past its top, and whether its refresh runs.
struct PullToTitleState
{
    double pull = 0;
    bool busy = false;

    [[nodiscard]] bool operator==(const PullToTitleState&) const = default;
};

inline constexpr double kPullTriggerDistance = 80;
inline constexpr std::chrono::milliseconds kPullMinBusy{600};

// The progress of a pull-to-refresh and of its refresh, shown beside a screen's
// title instead of above the list. A refresh stays visibly busy for at least
// 600 ms, so that a quick one is still seen.
class PullToTitleController final : public QObject
{
    Q_OBJECT

public:
    explicit PullToTitleController(base::TimerService& timers, QObject* parent = nullptr);
    ~PullToTitleController() override;

    [[nodiscard]] const PullToTitleState& value() const noexcept { return _state; }
    // A pull reported by the list; notifies only on a change.
    void setValue(PullToTitleState state);

    // Runs the action unless one runs already (then it completes at once without
    // running it); completes after the action and the minimum busy time. A failed
    // action still waits out that time and then passes its failure on.
    QFuture<void> run(const std::function<QFuture<void>()>& action);

signals:
    void changed();

private:
    base::TimerService& _timers;
    PullToTitleState _state;
    std::unique_ptr<base::Timer> _minimum;
};

} // namespace mosswick
