#pragma once

#include <QPointer>
#include <QWidget>

namespace mosswick {

class CircularSpinner;
class PullToTitleController;
struct PullToTitleState;

inline constexpr double kTitleSpinnerSize = 15;
inline constexpr double kTitleSpinnerStroke = 2;
inline constexpr int kTitleSpinnerGap = 10;
// The pull that fills the arc once.
inline constexpr double kTitleSpinnerFullTurn = 80;
inline constexpr double kTitleSpinnerMinArc = 0.05;

// What the title spinner shows for a pull state and an outside busy flag.
struct TitlePullSpinnerLook
{
    enum class Kind
    {
        nothing,
        busy,
        progress,
    };
    Kind kind = Kind::nothing;
    // Of the progress arc: the part shown (0..1) and the turn in degrees (clockwise positive).
    double fraction = 0;
    double rotation = 0;

    [[nodiscard]] bool operator==(const TitlePullSpinnerLook&) const = default;
};

[[nodiscard]] TitlePullSpinnerLook titlePullSpinnerLook(const PullToTitleState& state, bool busy);

// The small indeterminate spinner shown beside a screen's title; it turns only while visible.
class AppBarTitleBusySpinner final : public QWidget
{
    Q_OBJECT

public:
    explicit AppBarTitleBusySpinner(QWidget* parent = nullptr);

private:
    CircularSpinner* _spinner;
};

// Placed after the title in a bar: the progress of a pull, then the refresh, or an
// outside activity while nothing is pulled. It takes no room when it shows nothing.
class AppBarTitlePullSpinner final : public QWidget
{
    Q_OBJECT

public:
    explicit AppBarTitlePullSpinner(PullToTitleController& controller, bool busy = false, QWidget* parent = nullptr);
    void setBusy(bool busy);
    [[nodiscard]] const TitlePullSpinnerLook& look() const { return _look; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    [[nodiscard]] QRectF indicatorBox() const;

    QPointer<PullToTitleController> _controller;
    bool _busy;
    TitlePullSpinnerLook _look;
    AppBarTitleBusySpinner* _busySpinner;
};

} // namespace mosswick
