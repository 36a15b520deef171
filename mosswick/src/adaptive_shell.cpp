/*
 * Lays out an app screen around one body, with a navigation rail beside it on wide windows and a
 * bottom bar on narrow ones. Both navigations are built once from the same destinations and kept
 * on the same index; relayout() shows the one that fits and places the children by hand, mirrored
 * for right-to-left. A click is only reported to the owner, and the highlight moves when
 * setCurrentIndex() is called. setChrome() replaces the app bar and the options around the body
 * without rebuilding the body or the destinations. The last part derives system bar colours from a
 * background's luminance.
 */
#include "mosswick/src/adaptive_shell.h"

#include "mosswick/src/kit_context.h"
#include "mosswick/src/theme.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace mosswick {

// Takes the child over as its parent, so the child must not be null. The child gets its place in
// resizeEvent, not from a layout.
ContentWidthLimiter::ContentWidthLimiter(QWidget* child, double maxWidth, QWidget* parent)
    : QWidget(parent), _child(child), _max(maxWidth)
{
    child->setParent(this);
}

QSize ContentWidthLimiter::sizeHint() const
{
    // The limit is cut to 1e6 before the cast, since converting a double beyond the range of int
    // is undefined. Only the width is limited; the height stays as the child asks.
    return _child->sizeHint().boundedTo(QSize(static_cast<int>(std::min(_max, 1e6)), QWIDGETSIZE_MAX));
}

void ContentWidthLimiter::setMaxWidth(double maxWidth)
{
    if (maxWidth == _max) {
        return;
    }
    _max = maxWidth;
    // The widget's own size has not changed, so Qt would send no resize event. Calling the handler
    // directly gives the child its new width at once.
    QResizeEvent event(size(), size());
    resizeEvent(&event);
}

void ContentWidthLimiter::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The child gets the smaller of the limit and the available width, centred. At width 1000 with
    // a limit of 700 it is 700 wide at x = 150; at width 500 it fills the row from x = 0. Being
    // centred, it needs no mirroring.
    const int w = static_cast<int>(std::min(_max, static_cast<double>(width())));
    _child->setGeometry((width() - w) / 2, 0, w, height());
}

namespace detail {

namespace {

QColor unselectedColor(const QWidget* w)
{
    const ColorScheme& s = AppTheme::of(w).colorScheme;
    // A scheme value of 0 counts as not set and falls back to onSurface; used as it is, it would
    // be fully transparent and hide the icon and label.
    return QColor::fromRgba(s.onSurfaceVariant ? s.onSurfaceVariant : s.onSurface);
}

QColor surfaceColor(const QWidget* w)
{
    return QColor::fromRgba(AppTheme::of(w).colorScheme.surface);
}

} // namespace

// A destination of the rail or the bar: named by its label, selecting its index.
class DestinationButton : public TapTarget
{
public:
    // The index is fixed at construction and is the position in the destination list. A click
    // passes it on without touching _selected, so the owner decides whether the selection really
    // moves.
    DestinationButton(const ShellDestination& d, int index, std::function<void(int)> onSelect, QWidget* parent)
        : TapTarget(parent), _d(d)
    {
        setAccessibleName(d.label);
        connect(this, &QAbstractButton::clicked, this, [index, onSelect] {
            if (onSelect) {
                onSelect(index);
            }
        });
    }
    void setSelected(bool selected)
    {
        // Painting goes by _selected; the checked state is set along with it, and update() is
        // needed because Qt does not know of this field.
        _selected = selected;
        setChecked(selected);
        update();
    }

protected:
    [[nodiscard]] QColor color() const { return _selected ? AppColors::primaryOf(this) : unselectedColor(this); }
    [[nodiscard]] const Icon& shownIcon() const
    {
        // A destination without an icon for the selected state keeps its normal one, and then only
        // the colour tells the two apart.
        return _selected && !_d.selectedIcon.isNull() ? _d.selectedIcon : _d.icon;
    }
    void paintOverlay(QPainter& p, const QRectF& icon) const
    {
        // Called after the icon is painted, so what it draws, such as a badge, lies on top.
        if (_d.overlay) {
            _d.overlay(p, icon, _selected);
        }
    }

    ShellDestination _d;
    bool _selected = false;
};

// One destination of the rail: the icon centred in 52 × 48, ink radius 14, the label as tooltip.
class RailItem final : public DestinationButton
{
public:
    RailItem(const ShellDestination& d, int index, std::function<void(int)> onSelect, QWidget* parent)
        : DestinationButton(d, index, std::move(onSelect), parent)
    {
        setToolTip(d.label);
        setFixedSize(52, 48);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor c = color();
        // The state layer is painted first so that it stays behind the icon, and is skipped when
        // its opacity is zero.
        if (const double o = stateLayerOpacity(); o > 0) {
            p.fillPath(roundedPath(QRectF(rect()), CornerRadii::all(14)), withAlpha(c, o));
        }
        // In the fixed size of 52 by 48, this puts the 24 pixel icon at x = 14, y = 12.
        const QRectF icon(QPointF((width() - 24) / 2.0, (height() - 24) / 2.0), QSizeF(24, 24));
        shownIcon().paint(p, icon, c, layoutDirection());
        paintOverlay(p, icon);
    }
};

// Stacks the items from the top, with the stretch at the end taking the remaining height. An
// item's place in _items is the index it reports and is selected by.
class NavRail final : public QWidget
{
public:
    NavRail(const std::vector<ShellDestination>& destinations, std::function<void(int)> onSelect, QWidget* parent)
        : QWidget(parent)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(6, 8, 6, 0);
        layout->setSpacing(0);
        for (size_t i = 0; i < destinations.size(); ++i) {
            auto* item = new RailItem(destinations[i], static_cast<int>(i), onSelect, this);
            layout->addWidget(item, 0, Qt::AlignHCenter);
            layout->addSpacing(4);
            _items.push_back(item);
        }
        layout->addStretch(1);
        setAccessibleName(QStringLiteral("navigation"));
    }
    void setCurrent(int index)
    {
        // Walks all items so that the old selection is cleared too. An index that matches none,
        // such as -1, leaves nothing selected.
        for (size_t i = 0; i < _items.size(); ++i) {
            _items[i]->setSelected(static_cast<int>(i) == index);
        }
    }
    [[nodiscard]] std::vector<QAbstractButton*> items() const { return {_items.begin(), _items.end()}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), surfaceColor(this));
    }

private:
    std::vector<RailItem*> _items;
};

// One item of the bottom bar: icon 24 and label, the same label size whether selected or not.
class NavBarItem final : public DestinationButton
{
public:
    NavBarItem(const ShellDestination& d, int index, std::function<void(int)> onSelect, QWidget* parent)
        : DestinationButton(d, index, std::move(onSelect), parent)
    {
        setMinimumHeight(kBottomBarHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor c = color();
        if (const double o = stateLayerOpacity(); o > 0) {
            p.fillRect(rect(), withAlpha(c, o));
        }
        // The icon takes y 8 to 32 and the label box y 34 to 52. Both are fixed, so a larger text
        // scale does not move them.
        const QRectF icon(QPointF((width() - 24) / 2.0, 8), QSizeF(24, 24));
        shownIcon().paint(p, icon, c, layoutDirection());
        paintOverlay(p, icon);
        const TextStyle style{12.0, _selected ? 500 : 400, std::nullopt, std::nullopt, c};
        const QFont font = style.font(textScaleOf(this));
        p.setFont(font);
        p.setPen(c);
        const QRectF label(2, 34, width() - 4, 18);
        // The text is shortened with the metrics of the scaled font it is painted in; measured
        // with another font, it could run past the box or be cut too early.
        p.drawText(label, Qt::AlignHCenter | Qt::AlignVCenter,
                   QFontMetricsF(font).elidedText(_d.label, Qt::ElideRight, label.width()));
    }
};

// Has no layout: resizeEvent places the items, which keep their height at the top while any extra
// height stays free below them.
class CompactNavBar final : public QWidget
{
public:
    CompactNavBar(const std::vector<ShellDestination>& destinations, std::function<void(int)> onSelect, QWidget* parent)
        : QWidget(parent)
    {
        for (size_t i = 0; i < destinations.size(); ++i) {
            _items.push_back(new NavBarItem(destinations[i], static_cast<int>(i), onSelect, this));
        }
        setAccessibleName(QStringLiteral("navigation"));
    }
    void setCurrent(int index)
    {
        for (size_t i = 0; i < _items.size(); ++i) {
            _items[i]->setSelected(static_cast<int>(i) == index);
        }
    }
    [[nodiscard]] int preferredHeight() const
    {
        const KitContext* kit = KitContext::find(this);
        // Without a kit context the padding counts as zero. A bottom padding of 34 adds 17 to the
        // bar's height.
        const double bottom = kit ? kit->viewPadding().bottom() : 0;
        // Below the bar, a strip half as high as the bottom padding.
        return kBottomBarHeight + static_cast<int>(bottom > 0 ? bottom / 2 : 0);
    }
    [[nodiscard]] std::vector<QAbstractButton*> items() const { return {_items.begin(), _items.end()}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // The bar's elevation: a soft shadow along its top edge.
        QLinearGradient shade(0, 0, 0, 4);
        shade.setColorAt(0, QColor(0, 0, 0, 0x26));
        shade.setColorAt(1, QColor(0, 0, 0, 0));
        // The surface has to come first, as the shade is translucent and would be covered by it.
        // The shade falls inside the bar because a widget cannot paint beyond its own edges.
        p.fillRect(rect(), surfaceColor(this));
        p.fillRect(QRect(0, 0, width(), 4), shade);
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        if (_items.empty()) {
            return;
        }
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const int n = static_cast<int>(_items.size());
        for (int i = 0; i < n; ++i) {
            // Both edges are computed from the full width, so rounding leaves no gap and no
            // overlap. Width 100 with three items gives edges 0, 33, 66 and 100, so the last item
            // is one pixel wider.
            const int x0 = width() * i / n;
            const int x1 = width() * (i + 1) / n;
            // Mirrors the slot for right-to-left: in the same example the first item spans 0 to 33
            // and moves to x = 67.
            const int x = rtl ? width() - x1 : x0;
            _items[static_cast<size_t>(i)]->setGeometry(x, 0, x1 - x0, kBottomBarHeight);
        }
    }

private:
    std::vector<NavBarItem*> _items;
};

} // namespace detail

AdaptiveShell::AdaptiveShell(AdaptiveShellOptions options, QWidget* parent) : QWidget(parent), _o(std::move(options))
{
    // A missing body is replaced by an empty widget, so the rest of the class can use _body
    // without a null check.
    QWidget* body = _o.body ? _o.body : new QWidget;
    _body = new ContentWidthLimiter(body, _o.limitWidth ? kContentMaxWidth : 1e9, this);
    buildAppBar();
    // Reads the callback from _o at the time of the click, and an unset callback makes the click
    // do nothing. The rail and the bar share this function, so the owner cannot tell which was
    // used.
    const auto select = [this](int index) {
        if (_o.onDestinationSelected) {
            _o.onDestinationSelected(index);
        }
    };
    _rail = new detail::NavRail(_o.destinations, select, this);
    _bar = new detail::CompactNavBar(_o.destinations, select, this);
    // Has to follow the creation of both navigations, since it passes the index to each of them.
    setCurrentIndex(_o.currentIndex);
}

// Leaves _appBar as it is when the bar is hidden, so a caller that rebuilds must have cleared the
// pointer first, as setChrome() does.
void AdaptiveShell::buildAppBar()
{
    if (_o.hideAppBar) {
        return;
    }
    AppScreenBarOptions bar;
    bar.actions = _o.actions;
    bar.automaticallyImplyLeading = false;
    bar.bottom = _o.bottom;
    bar.leading = _o.leading;
    bar.titleTrailing = _o.titleTrailing;
    bar.titleWidget = _o.titleWidget;
    bar.centerTitle = _o.centerTitle;
    _appBar = new AppBar(_o.title, std::move(bar), this);
}

// Takes over only the fields assigned below. The body, the destinations, their callback and the
// current index in the given options are ignored, so the selection and the body's state survive.
void AdaptiveShell::setChrome(AdaptiveShellOptions options)
{
    // The focus stays in the body rather than falling to the first destination.
    QWidget* focus = QApplication::focusWidget();
    // Has to run before the old bar is hidden, because hiding a focused widget makes Qt pass the
    // focus on by itself.
    if (_appBar && focus && (_appBar == focus || _appBar->isAncestorOf(focus))) {
        _body->setFocus(Qt::OtherFocusReason);
    }
    if (_appBar) {
        // Later: the change may come from a click on one of the old bar's buttons.
        _appBar->hide();
        _appBar->deleteLater();
        // The old bar lives on until the event loop deletes it; clearing the pointer keeps
        // relayout() from showing it again.
        _appBar = nullptr;
    }
    _o.title = std::move(options.title);
    _o.titleWidget = options.titleWidget;
    _o.titleTrailing = options.titleTrailing;
    _o.centerTitle = options.centerTitle;
    _o.backgroundColor = options.backgroundColor;
    _o.limitWidth = options.limitWidth;
    _o.actions = std::move(options.actions);
    _o.leading = options.leading;
    _o.bottom = options.bottom;
    _o.hideAppBar = options.hideAppBar;
    _o.hideNavigation = options.hideNavigation;
    _body->setMaxWidth(_o.limitWidth ? kContentMaxWidth : 1e9);
    buildAppBar();
    // The shell's size is unchanged, so no resize event would place the new app bar. A child added
    // to a visible parent also stays hidden until shown, which relayout() does.
    relayout();
    _rail->update();
    _bar->update();
    for (QAbstractButton* button : destinationButtons()) {
        button->update();
    }
}

void AdaptiveShell::setCurrentIndex(int index)
{
    // Both navigations are updated, including the hidden one, so the selection is right when a
    // resize swaps them.
    _o.currentIndex = index;
    _rail->setCurrent(index);
    _bar->setCurrent(index);
}

bool AdaptiveShell::showsRail() const
{
    // Asks relative to the shell, so the answer does not depend on whether the shell itself is on
    // screen.
    return _rail->isVisibleTo(this);
}

bool AdaptiveShell::showsBottomBar() const
{
    return _bar->isVisibleTo(this);
}

QWidget* AdaptiveShell::rail() const
{
    return _rail;
}

QWidget* AdaptiveShell::bottomBar() const
{
    return _bar;
}

std::vector<QAbstractButton*> AdaptiveShell::destinationButtons() const
{
    // Falls back to the bar's buttons whenever the rail is not shown, even if hideNavigation has
    // hidden the bar as well.
    return showsRail() ? _rail->items() : _bar->items();
}

// Decides between rail and bar and places the children from the current size, insets and
// direction, so it has to run again when one of these or the chrome changes. hideNavigation counts
// only in the narrow case; a wide window keeps its rail.
void AdaptiveShell::relayout()
{
    const bool wide = twoPaneLayout(this);
    const KitContext* kit = KitContext::find(this);
    const QMarginsF pad = kit ? kit->viewPadding() : QMarginsF();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const int W = width();
    const int H = height();
    const auto place = [&](QWidget* w, int x, int y, int width, int height) {
        // Callers give x from the start edge. In a shell 1000 wide, a widget 80 wide at x = 0
        // lands at 920 in right-to-left.
        w->setGeometry(rtl ? W - x - width : x, y, width, height);
    };
    const int top = static_cast<int>(pad.top());
    if (wide) {
        // Rail, a hairline, then the app bar above the body; the rail takes the start inset.
        const int railW = kRailWidth + static_cast<int>(rtl ? pad.right() : pad.left());
        _rail->show();
        _bar->hide();
        place(_rail, 0, top, railW, H - top);
        int y = top;
        const int x = railW + 1;
        if (_appBar) {
            _appBar->show();
            place(_appBar, x, y, W - x, _appBar->preferredHeight());
            y += _appBar->preferredHeight();
        }
        place(_body, x, y, W - x, H - y);
    } else {
        _rail->hide();
        int y = top;
        if (_appBar) {
            _appBar->show();
            place(_appBar, 0, y, W, _appBar->preferredHeight());
            y += _appBar->preferredHeight();
        }
        int bottom = H;
        if (!_o.hideNavigation) {
            _bar->show();
            const int bh = _bar->preferredHeight();
            place(_bar, 0, H - bh, W, bh);
            bottom -= bh;
        } else {
            _bar->hide();
        }
        // On a very short window the bars can take more than the height there is, so the body's
        // height is held at zero instead of going negative.
        place(_body, 0, y, W, std::max(0, bottom - y));
    }
    // The shell paints the background and the hairline itself, and the hairline's place depends on
    // what was just laid out.
    update();
}

void AdaptiveShell::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), _o.backgroundColor.isValid() ? _o.backgroundColor : ListColors::background(this));
    if (showsRail()) {
        // The hairline between the rail and the rest.
        const int x = layoutDirection() == Qt::RightToLeft ? _rail->x() - 1 : _rail->geometry().right() + 1;
        // Fills the column relayout() leaves free. With a rail 80 wide, geometry().right() is 79
        // and the line is at 80, while the content starts at 81. In right-to-left at width 1000,
        // the rail starts at 920 and the line is at 919.
        p.fillRect(QRect(x, _rail->y(), 1, _rail->height()), ListColors::separator(this));
    }
}

void AdaptiveShell::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void AdaptiveShell::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A change of direction keeps the size, so no resize event would mirror the children.
    if (event->type() == QEvent::LayoutDirectionChange) {
        relayout();
    }
}

// Computes the WCAG relative luminance, ignoring alpha, and calls a colour light above about
// 0.337, where (l + 0.05)² passes 0.15. Grey 128 has luminance 0.216, giving 0.071, and is dark;
// grey 160 has 0.352, giving 0.161, and is light.
bool estimateIsLight(QColor color)
{
    const auto linear = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const double l = 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
    return (l + 0.05) * (l + 0.05) > 0.15;
}

// One test of the colour sets the icons of both system bars, light on a dark colour and dark on a
// light one, so the two cannot disagree.
SystemBarsStyle appSystemBarsStyle(QColor color)
{
    const bool light = estimateIsLight(color);
    SystemBarsStyle s;
    s.navigationBarColor = color;
    s.navigationIconsLight = !light;
    s.enforceContrast = false;
    s.statusBarColor = Qt::transparent;
    s.statusBarDark = !light;
    s.statusIconsLight = !light;
    return s;
}

AppSystemBars::AppSystemBars(QWidget* child, QColor color, QWidget* parent) : QWidget(parent), _color(color)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
}

SystemBarsStyle AppSystemBars::style() const
{
    // Worked out on each call, so without a valid colour of its own it follows the list background
    // of the current theme.
    return appSystemBarsStyle(_color.isValid() ? _color : ListColors::background(this));
}

} // namespace mosswick
