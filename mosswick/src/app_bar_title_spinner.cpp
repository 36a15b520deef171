/*
 * Shows the progress of a pull, and the refresh that follows, as a small arc beside a title. A
 * free function turns the pull state and an outside busy flag into a look; rebuild stores that
 * look, sizes the widget and switches the child spinner, and paintEvent draws the arc from it.
 * Controller changes, setBusy and a change of layout direction all go through rebuild, so the
 * look, the size and the picture stay in step.
 */
#include "mosswick/src/app_bar_title_spinner.h"

#include "mosswick/src/pull_to_title_controller.h"
#include "mosswick/src/surface_painting.h"
#include "mosswick/src/theme.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>

namespace mosswick {

TitlePullSpinnerLook titlePullSpinnerLook(const PullToTitleState& state, bool busy)
{
    using Kind = TitlePullSpinnerLook::Kind;
    // A running refresh wins over a pull, and a pull wins over the outside flag.
    if (state.busy) {
        return {Kind::busy};
    }
    if (state.pull > 0) {
        // A pull of 20 gives a quarter arc turned by -90 degrees; a pull of 2 is drawn as the
        // minimum arc of 0.05 but turned by -9; from 80 on it stays at a full arc and -360.
        const double f = std::clamp(state.pull / kTitleSpinnerFullTurn, 0.0, 1.0);
        // It unwinds as the pull grows.
        return {Kind::progress, std::max(f, kTitleSpinnerMinArc), -f * 360};
    }
    return {busy ? Kind::busy : Kind::nothing};
}

AppBarTitleBusySpinner::AppBarTitleBusySpinner(QWidget* parent)
    : QWidget(parent), _spinner(new CircularSpinner(kTitleSpinnerSize, kTitleSpinnerStroke, this))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _spinner->setColor(QColor::fromRgba(AppColors::primary));
    setFixedSize(_spinner->sizeHint());
}

AppBarTitlePullSpinner::AppBarTitlePullSpinner(PullToTitleController& controller, bool busy, QWidget* parent)
    : QWidget(parent), _controller(&controller), _busy(busy), _busySpinner(new AppBarTitleBusySpinner(this))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&controller, &PullToTitleController::changed, this, &AppBarTitlePullSpinner::rebuild);
    rebuild();
}

void AppBarTitlePullSpinner::setBusy(bool busy)
{
    if (busy != _busy) {
        _busy = busy;
        rebuild();
    }
}

QRectF AppBarTitlePullSpinner::indicatorBox() const
{
    // The gap is on the side towards the title.
    const double x = layoutDirection() == Qt::RightToLeft ? 0 : kTitleSpinnerGap;
    return {x, 0, kTitleSpinnerSize, kTitleSpinnerSize};
}

void AppBarTitlePullSpinner::rebuild()
{
    // Once the controller is destroyed the guarded pointer is null and a default state takes its
    // place.
    _look = titlePullSpinnerLook(_controller ? _controller->value() : PullToTitleState{}, _busy);
    const bool shown = _look.kind != TitlePullSpinnerLook::Kind::nothing;
    if (shown) {
        setFixedSize(kTitleSpinnerGap + static_cast<int>(kTitleSpinnerSize), static_cast<int>(kTitleSpinnerSize));
    } else {
        setFixedSize(0, 0);
    }
    _busySpinner->move(indicatorBox().topLeft().toPoint());
    _busySpinner->setVisible(_look.kind == TitlePullSpinnerLook::Kind::busy);
    update();
}

void AppBarTitlePullSpinner::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LayoutDirectionChange) {
        rebuild();
    }
    QWidget::changeEvent(event);
}

void AppBarTitlePullSpinner::paintEvent(QPaintEvent*)
{
    if (_look.kind != TitlePullSpinnerLook::Kind::progress) {
        return;
    }
    QPainter p(this);
    paintDeterminateCircularProgress(p, indicatorBox(), QColor::fromRgba(AppColors::primary), kTitleSpinnerStroke,
                                     _look.fraction, _look.rotation);
}

} // namespace mosswick
