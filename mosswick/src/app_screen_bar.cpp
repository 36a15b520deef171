/*
 * Provides a screen's top bar and the icon button used in it. The bar takes its parts as options
 * at construction, adopts them as children and positions them by hand in relayout, without a
 * QLayout. Showing the bar runs updateLeading, which looks up the route and navigator around it,
 * decides whether the back button is visible and then lays everything out; later changes to the
 * navigator's stack repeat this. Resizes and changes of direction or palette go straight to
 * relayout, which also recolours the icon buttons. A helper wraps the bar in a box that adds the
 * view's top padding.
 */
#include "mosswick/src/app_screen_bar.h"

#include "mosswick/src/kit_context.h"
#include "mosswick/src/navigator.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace mosswick {

// Without a handler the button is disabled, and paintEvent then draws it in the theme's disabled
// colour.
AppIconButton::AppIconButton(Icon icon, const QString& accessibleName, std::function<void()> onPressed,
                             QWidget* parent)
    : TapTarget(parent)
    , _icon(std::move(icon))
{
    setAccessibleName(accessibleName);
    setToolTip(accessibleName);
    setFocusPolicy(Qt::TabFocus);
    setEnabled(static_cast<bool>(onPressed));
    connect(this, &QAbstractButton::clicked, this, [onPressed] {
        if (onPressed) {
            onPressed();
        }
    });
    setFixedSize(sizeHint());
}

void AppIconButton::setIconColor(QColor color)
{
    _color = color;
    update();
}

void AppIconButton::setIconValue(Icon icon)
{
    _icon = std::move(icon);
    update();
}

void AppIconButton::setPadding(int padding)
{
    _padding = padding;
    // The size is fixed, so each change of padding or icon size has to set it again; a repaint
    // alone would leave the old bounds.
    setFixedSize(sizeHint());
}

void AppIconButton::setIconSize(int size)
{
    _iconSize = size;
    setFixedSize(sizeHint());
}

QSize AppIconButton::sizeHint() const
{
    // Padding counts on both sides: an icon of 24 with padding 4 gives a square of 32.
    return {_iconSize + 2 * _padding, _iconSize + 2 * _padding};
}

void AppIconButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppTheme& theme = AppTheme::of(this);
    // An unset colour falls back to the theme's at paint time, so it follows the current theme.
    // The disabled colour below overrides even a colour that was set.
    QColor c = _color.isValid() ? _color : QColor::fromRgba(theme.colorScheme.onSurfaceVariant);
    if (!isEnabled()) {
        c = theme.disabledColor();
    }
    // Drawn before the icon so that the tint lies beneath it.
    if (const double o = stateLayerOpacity(); o > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(c, o));
        p.drawEllipse(QRectF(rect()));
    }
    _icon.paint(p, QRectF(_padding, _padding, _iconSize, _iconSize), c, layoutDirection());
}

// An explicit value wins, even 0. Otherwise the gap is 16, reduced to 8 when a title that is not
// centred follows a leading widget.
double appBarTitleSpacing(bool hasLeading, bool centerTitle, std::optional<double> given)
{
    if (given) {
        return *given;
    }
    if (!hasLeading) {
        return 16;
    }
    return centerTitle ? 16 : 8;
}

AppBar::AppBar(const QString& title, AppScreenBarOptions options, QWidget* parent)
    : QWidget(parent)
    , _o(std::move(options))
{
    setAccessibleName(title);
    // A title widget replaces the text view, so _title is created only in the other branch; the
    // title string still serves as the accessible name.
    if (_o.titleWidget) {
        _o.titleWidget->setParent(this);
    } else {
        _title = new TextView(title, this);
        _title->setMaxLines(1);
        _title->setStyleProvider([](const QWidget* w) {
            return AppTheme::of(w).textTheme.titleLarge.withColor(ListItemTextColors::itemText(w));
        });
    }
    if (_o.titleTrailing) {
        _o.titleTrailing->setParent(this);
    }
    for (QWidget* action : _o.actions) {
        action->setParent(this);
        if (auto* button = qobject_cast<AppIconButton*>(action)) {
            button->setPadding(4);
        }
    }
    if (_o.bottom) {
        _o.bottom->setParent(this);
    }
    // A leading widget from the caller takes precedence over the automatic back button.
    if (_o.leading) {
        _o.leading->setParent(this);
        _leadingWidget = _o.leading;
    } else if (_o.automaticallyImplyLeading) {
        // The default text stands in until updateLeading finds a KitContext. The route is looked
        // up on each click, since the bar need not be inside one yet.
        _back = new AppIconButton(icons::arrowBack(), ToolkitTexts().back, [this] {
            if (Route* route = Route::of(this); route && route->navigator()) {
                route->navigator()->maybePop();
            }
        });
        _back->setParent(this);
        _back->setPadding(4);
        // Stays hidden until updateLeading has found a route to go back from.
        _back->hide();
        _leadingWidget = _back;
    }
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(preferredHeight());
}

int AppBar::preferredHeight() const
{
    return kToolbarHeight + (_o.bottom ? _o.bottom->sizeHint().height() : 0);
}

QSize AppBar::sizeHint() const
{
    return {360, preferredHeight()};
}

bool AppBar::centerTitle() const
{
    // Unless the option says otherwise, a title widget is centred and a text title is not.
    return _o.centerTitle.value_or(_o.titleWidget != nullptr);
}

double AppBar::titleSpacing() const
{
    return appBarTitleSpacing(hasLeading(), centerTitle(), _o.titleSpacing);
}

void AppBar::updateLeading()
{
    if (_back) {
        // The back button shows when the bar's navigator can go back.
        Route* route = Route::of(this);
        Navigator* nav = route ? route->navigator() : nullptr;
        // The bar's own route must also lie above the first one: at index 0, or when it is not in
        // the list, there is nothing beneath it to return to.
        const bool canGoBack = nav && nav->canPop() && nav->routes().indexOf(route) > 0;
        if (KitContext* kit = KitContext::find(this)) {
            _back->setAccessibleName(kit->toolkitTexts().back);
            _back->setToolTip(kit->toolkitTexts().back);
        }
        _back->setVisible(canGoBack);
        // This runs on every show and stack change, so the check keeps the bar from connecting a
        // second time.
        if (nav && !_navConnection) {
            _navConnection = connect(nav, &Navigator::stackChanged, this, [this] { updateLeading(); });
        }
    }
    // Comes last because the title's start depends on whether there is a leading widget.
    relayout();
}

// Computes all positions as if left to right; place() mirrors them for right to left. In a bar 360
// wide, a widget 40 wide at x 8 then lands at 312.
void AppBar::relayout()
{
    const int W = width();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const auto place = [&](QWidget* w, int x, int y, int width, int height) {
        w->setGeometry(rtl ? W - x - width : x, y, width, height);
    };
    int start = 0;
    if (hasLeading()) {
        const QSize s = _leadingWidget->sizeHint();
        // Centred in the leading slot, then shifted by 4; the title area starts after the slot
        // plus the same 4.
        place(_leadingWidget, (kAppBarLeadingWidth - s.width()) / 2 + 4, (kToolbarHeight - s.height()) / 2,
              s.width(), s.height());
        start = kAppBarLeadingWidth + 4;
    }
    int end = W;
    int actionsWidth = 0;
    for (QWidget* a : _o.actions) {
        actionsWidth += a->sizeHint().width();
    }
    if (!_o.actions.empty()) {
        // The actions end 4 before the edge. Two of width 32 in a bar of 360 start at 292 and 324.
        end -= actionsWidth + 4;
        int x = end;
        for (QWidget* a : _o.actions) {
            const QSize s = a->sizeHint();
            place(a, x, (kToolbarHeight - s.height()) / 2, s.width(), s.height());
            x += s.width();
        }
    }
    const int spacing = static_cast<int>(titleSpacing());
    const int left = start + spacing;
    // With actions present, the title may run right up to them; the spacing applies only at a bare
    // edge.
    const int right = end - (_o.actions.empty() ? spacing : 0);
    const int avail = std::max(0, right - left);
    QWidget* title = _o.titleWidget ? _o.titleWidget : static_cast<QWidget*>(_title);
    const int trailingW = _o.titleTrailing ? _o.titleTrailing->sizeHint().width() : 0;
    const QSize th = title->sizeHint();
    // A text title gives way to the trailing widget, which keeps its full width.
    const int titleW = std::min(th.width(), std::max(0, avail - trailingW));
    const int titleWidth = _o.titleWidget ? (centerTitle() ? std::min(th.width(), avail) : avail) : titleW;
    // The height of a text title depends on its width, so the width has to be settled first.
    const int titleH = _o.titleWidget ? std::min(th.height(), kToolbarHeight) : title->heightForWidth(titleWidth);
    int x = left;
    if (centerTitle()) {
        // Centres the title and its trailing widget in the whole bar, then pushes them clear of
        // the sides. With W 360, a title of 240, left 76 and right 344, the centred x of 60
        // becomes 76. The inner max keeps the bounds in order when space runs out.
        x = std::clamp((W - titleWidth - trailingW) / 2, left, std::max(left, right - titleWidth - trailingW));
    }
    place(title, x, (kToolbarHeight - titleH) / 2, titleWidth, titleH);
    if (_o.titleTrailing) {
        const QSize s = _o.titleTrailing->sizeHint();
        place(_o.titleTrailing, x + titleWidth, (kToolbarHeight - s.height()) / 2, s.width(), s.height());
    }
    if (_o.bottom) {
        // Spans the full width, so it needs no mirroring.
        _o.bottom->setGeometry(0, kToolbarHeight, W, _o.bottom->sizeHint().height());
    }
    // Colours are set here because a palette change also leads to relayout. Any icon colour the
    // caller gave an action button is overwritten.
    for (QWidget* a : _o.actions) {
        if (auto* button = qobject_cast<AppIconButton*>(a)) {
            button->setIconColor(AppColors::primaryOf(this));
        }
    }
    if (_back) {
        _back->setIconColor(AppColors::primaryOf(this));
    }
}

void AppBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), ListColors::background(this));
}

void AppBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void AppBar::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Looked up on show because the bar is built without knowing its route or navigator.
    updateLeading();
}

void AppBar::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::PaletteChange) {
        relayout();
    }
}

AppBar* appScreenBar(const QString& title, AppScreenBarOptions options)
{
    return new AppBar(title, std::move(options));
}

// Returns a box without a parent; the bar becomes its child through the layout.
QWidget* appBarInColumn(AppBar* bar)
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(bar);
    // The fixed policy holds the box to its size hint, which grows with the top margin set later.
    box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The view's top padding goes above the bar.
    QMetaObject::invokeMethod(
        box,
        [box, layout] {
            // Runs from the event loop, after the caller has had a chance to put the box in a
            // window, because a new box has no ancestors to search. If the box is deleted first,
            // the queued call is dropped.
            if (const KitContext* kit = KitContext::find(box)) {
                layout->setContentsMargins(0, static_cast<int>(kit->viewPadding().top()), 0, 0);
            }
        },
        Qt::QueuedConnection);
    return box;
}

} // namespace mosswick
