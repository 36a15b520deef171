#pragma once

#include <QAnimationDriver>

#include <chrono>

namespace qvtest {

// While it lives, the thread's animations move only when the test moves this
// clock: each step advances every running animation by that much time.
class FakeAnimationDriver final : public QAnimationDriver
{
public:
    FakeAnimationDriver() { install(); }
    ~FakeAnimationDriver() override { uninstall(); }
    FakeAnimationDriver(const FakeAnimationDriver&) = delete;
    FakeAnimationDriver& operator=(const FakeAnimationDriver&) = delete;

    void advanceBy(std::chrono::milliseconds step)
    {
        _elapsed += step.count();
        advanceAnimation();
    }
    [[nodiscard]] qint64 elapsed() const override { return _elapsed; }

private:
    qint64 _elapsed = 0;
};

} // namespace qvtest
