/*
 * Sizes a list pane and a detail pane on either side of a draggable line, from one remembered list
 * width shared by the whole process. A drag changes that width, its change signal makes every
 * ListDetailPanes lay itself out again, and releasing the button writes it to the preference
 * store. The limit from paneDividerMax applies to layout and drag alike, while a mere resize
 * leaves the remembered width as it was, so a pane narrowed by a small window can grow back.
 */
#include "mosswick/src/pane_divider.h"

#include "base/preference_store.h"
#include "mosswick/src/theme.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace mosswick {

namespace {

// The lower bound is applied last, so it wins if hi is below lo.
double clampTo(double v, double lo, double hi)
{
    return std::max(lo, std::min(v, hi));
}

} // namespace

// At 800 wide the maximum is 800 - 320 - 7 = 473. At 500 it would be 173, so the list minimum of
// 260 wins and the detail pane gets less than its 320.
double paneDividerMax(double availableWidth)
{
    return clampTo(availableWidth - kPaneDetailMinWidth - kPaneDividerWidth, kPaneListMinWidth, kPaneListMaxWidth);
}

double paneListWidthFor(double value, double dividerMax)
{
    return clampTo(value, kPaneListMinWidth, dividerMax);
}

double paneWidthAfterDrag(double value, double delta, double dividerMax)
{
    return clampTo(value + delta, kPaneListMinWidth, dividerMax);
}

PaneListWidth& PaneListWidth::instance()
{
    static PaneListWidth* holder = new PaneListWidth;
    return *holder;
}

void PaneListWidth::setValue(double value)
{
    if (value != _value) {
        _value = value;
        emit valueChanged(value);
    }
}

void PaneListWidth::load()
{
    if (_loaded) {
        return;
    }
    // Marked before reading, so overlapping calls read once.
    _loaded = true;
    if (const auto stored = base::PreferenceStore::instance().getDouble(QString::fromLatin1(kPaneListWidthKey))) {
        setValue(clampTo(*stored, kPaneListMinWidth, kPaneListMaxWidth));
    }
}

void PaneListWidth::save()
{
    base::PreferenceStore::instance().setDouble(QString::fromLatin1(kPaneListWidthKey), _value);
}

void PaneListWidth::resetForTesting()
{
    _loaded = false;
    // Set directly, without valueChanged, so existing panes keep their geometry until their next
    // relayout.
    _value = kPaneListDefaultWidth;
}

PaneDragDivider::PaneDragDivider(double maxWidth, QWidget* parent) : QWidget(parent), _max(maxWidth)
{
    setCursor(Qt::SplitHCursor);
    setFixedWidth(static_cast<int>(kPaneDividerWidth));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

QSize PaneDragDivider::sizeHint() const
{
    return {static_cast<int>(kPaneDividerWidth), 100};
}

void PaneDragDivider::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(QRectF((width() - 1) / 2.0, 0, 1, height()), ListColors::separator(this));
}

void PaneDragDivider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        _dragging = true;
        // Global, because the divider itself moves during the drag and a position relative to it
        // would shift along.
        _lastX = event->globalPosition().x();
        event->accept();
    }
}

void PaneDragDivider::mouseMoveEvent(QMouseEvent* event)
{
    if (!_dragging) {
        return;
    }
    const double x = event->globalPosition().x();
    double delta = x - _lastX;
    // Moves on even when the width is held at a bound, so turning back takes effect at once.
    _lastX = x;
    // In right-to-left layouts the list pane stands on the right: a drag to the left widens it.
    if (layoutDirection() == Qt::RightToLeft) {
        delta = -delta;
    }
    PaneListWidth& width = PaneListWidth::instance();
    width.setValue(paneWidthAfterDrag(width.value(), delta, _max));
}

void PaneDragDivider::mouseReleaseEvent(QMouseEvent* event)
{
    if (_dragging && event->button() == Qt::LeftButton) {
        _dragging = false;
        PaneListWidth::instance().save();
    }
}

ListDetailPanes::ListDetailPanes(QWidget* list, QWidget* detail, QWidget* parent)
    : QWidget(parent)
    , _list(list)
    , _detail(detail)
    , _divider(new PaneDragDivider(kPaneListMaxWidth, this))
{
    list->setParent(this);
    detail->setParent(this);
    // The width holder is never deleted; passing this as context ends the connection when the
    // widget goes.
    connect(&PaneListWidth::instance(), &PaneListWidth::valueChanged, this, [this] { relayout(); });
}

void ListDetailPanes::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void ListDetailPanes::relayout()
{
    const double m = paneDividerMax(width());
    _divider->setMaxWidth(m);
    const int listW = static_cast<int>(paneListWidthFor(PaneListWidth::instance().value(), m));
    const int dividerW = static_cast<int>(kPaneDividerWidth);
    // At 200 wide the list still takes 260, which would leave -67; the floor keeps the detail
    // width at 0.
    const int detailW = std::max(0, width() - listW - dividerW);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    if (rtl) {
        _list->setGeometry(width() - listW, 0, listW, height());
        _divider->setGeometry(width() - listW - dividerW, 0, dividerW, height());
        _detail->setGeometry(0, 0, detailW, height());
    } else {
        _list->setGeometry(0, 0, listW, height());
        _divider->setGeometry(listW, 0, dividerW, height());
        _detail->setGeometry(listW + dividerW, 0, detailW, height());
    }
}

} // namespace mosswick
