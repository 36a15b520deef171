#pragma once

#include <QObject>

#include <cstdint>

namespace app {

// An observable counter that starts at 0 and only grows by 1. Listeners of
// changed() run after the new value is visible.
class Revision final : public QObject
{
    Q_OBJECT

public:
    explicit Revision(QObject* parent = nullptr);

    [[nodiscard]] std::int64_t value() const noexcept { return _value; }
    void bump();

signals:
    void changed(std::int64_t value);

private:
    std::int64_t _value = 0;
};

} // namespace app
