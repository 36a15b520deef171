/*
 * Builds the frame for the screens before the main shell and switches it between a plain page and
 * a centred card. AuthScaffold moves one AuthFrame in and out of an AuthCard, so the page keeps
 * its state; updateMode chooses the form on resize, show, parent change and changed view metrics,
 * and place sets the geometry. AuthFlowHost puts a navigator inside such a scaffold and marks its
 * body, so scaffolds pushed into it stay plain. AuthBrandBody arranges a page's content and
 * follows the view padding.
 */
#include "mosswick/src/auth_scaffold.h"

#include "mosswick/src/adaptive_shell.h"
#include "mosswick/src/app_screen_bar.h"
#include "mosswick/src/card_surfaces.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/matrix_wallpaper.h"
#include "mosswick/src/navigator.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace mosswick {

// With no padding, a window 800 high gives max(752, 680) = 752, cut to 720; 600 high gives 552.
// Below 320 the factor wins: 200 high gives max(152, 170) = 170, which leaves 30 free instead of
// 48. Padding larger than the window would make the height negative, so the clamp stops at 0.
QSizeF authCardSize(double windowHeight, QMarginsF viewPadding)
{
    const double avail = windowHeight - viewPadding.top() - viewPadding.bottom();
    const double height = std::max(avail - kAuthCardMargin, std::min(kAuthCardHeightFactor * windowHeight, avail));
    return {kAuthCardWidth, std::clamp(height, 0.0, kAuthCardMaxHeight)};
}

// The context must not be null, as its window's height is read. Without a KitContext the padding
// counts as zero.
QSizeF authCardSize(const QWidget* context)
{
    const KitContext* kit = KitContext::find(context);
    // The bottom view padding is never reduced by the keyboard here.
    return authCardSize(context->window()->height(), kit ? kit->viewPadding() : QMarginsF());
}

namespace {

QMarginsF viewPaddingOf(const QWidget* w)
{
    const KitContext* kit = KitContext::find(w);
    return kit ? kit->viewPadding() : QMarginsF();
}

// A fixed gap in a column.
QWidget* gap(QWidget* parent)
{
    auto* w = new QWidget(parent);
    w->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return w;
}

} // namespace

// --- AuthBrandBody -----------------------------------------------------------

AuthBrandBody::AuthBrandBody(std::optional<QString> title, QWidget* content, QWidget* panel, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("authBrandBody"));
    _inner = new QWidget;
    auto* column = new QVBoxLayout(_inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (title) {
        _topGap = gap(_inner);
        column->addWidget(_topGap);
        auto* t = new TextView(*title, _inner);
        t->setObjectName(QStringLiteral("authBrandTitle"));
        t->setStyleProvider([](const QWidget* w) {
            const TextStyle large = AppTheme::of(w).textTheme.titleLarge;
            return large.withWeight(700).withSize(2 * large.size.value_or(22));
        });
        t->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        _title = t;
        column->addWidget(t);
    }
    // The content is centred in all the height the title and the panel leave.
    auto* middle = new QWidget(_inner);
    auto* middleLayout = new QVBoxLayout(middle);
    middleLayout->setContentsMargins(0, 0, 0, 0);
    if (content) {
        middleLayout->addWidget(content, 0, Qt::AlignCenter);
    }
    column->addWidget(middle, 1);
    if (panel) {
        column->addWidget(panel);
    }
    _bottomGap = gap(_inner);
    column->addWidget(_bottomGap);

    auto* outer = new QVBoxLayout(this);
    outer->addWidget(new ContentWidthLimiter(_inner, kAuthBodyMaxWidth, this));
    // Needs the layout and the gaps in place. Padding that becomes known later is picked up by
    // showEvent and changeEvent.
    relayout();
}

void AuthBrandBody::relayout()
{
    // The safe area: clear of the view padding on every side.
    const QMarginsF pad = viewPaddingOf(this);
    layout()->setContentsMargins(static_cast<int>(pad.left()), static_cast<int>(pad.top()),
                                 static_cast<int>(pad.right()), static_cast<int>(pad.bottom()));
    if (_topGap) {
        // The gap shrinks as the top padding grows, so the title area starts 48 below the edge up
        // to a padding of 24: with 20 the gap is 28. Beyond that the gap stays at 24, and a
        // padding of 40 puts the title at 64.
        _topGap->setFixedHeight(static_cast<int>(std::clamp(48 - pad.top(), 24.0, 48.0)));
    }
    _bottomGap->setFixedHeight(pad.bottom() == 0 ? 12 : 16);
}

void AuthBrandBody::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A widget can be shown many times; the flag keeps this to a single connection.
    if (!_metricsConnected) {
        _metricsConnected = true;
        connect(&KitContext::of(this), &KitContext::viewMetricsChanged, this, [this] { relayout(); });
    }
    relayout();
}

void AuthBrandBody::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ParentChange) {
        relayout();
    }
    QWidget::changeEvent(event);
}

// --- AuthFrame ---------------------------------------------------------------

namespace detail {

// The page of the authentication frame: app bar, body and bottom area on the list background.
class AuthFrame final : public QWidget
{
public:
    AuthFrame(const AuthScaffold::Options& o, QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("authFrame"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        if (o.appBar) {
            auto* bar = qobject_cast<AppBar*>(o.appBar);
            column->addWidget(bar ? appBarInColumn(bar) : o.appBar);
        }
        if (o.body) {
            column->addWidget(o.body, 1);
        } else {
            column->addStretch(1);
        }
        if (o.bottom) {
            column->addWidget(o.bottom);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), ListColors::background(this));
    }
};

} // namespace detail

// --- AuthScaffold ------------------------------------------------------------

AuthScaffold::AuthScaffold(Options options, QWidget* parent)
    : QWidget(parent), _frame(new detail::AuthFrame(options, this)), _background(options.background)
{
    setObjectName(QStringLiteral("authScaffold"));
    if (_background) {
        _background->setParent(this);
        _background->hide();
    }
}

AuthScaffold::~AuthScaffold() = default;

// Defined here because the header only declares AuthFrame; turning the pointer into a QWidget
// needs the whole class.
QWidget* AuthScaffold::frame() const
{
    return _frame;
}

// Only a change of form moves the frame; otherwise just the geometry is refreshed. A scaffold
// inside an AuthEmbeddedScope stays plain however wide the window is.
void AuthScaffold::updateMode()
{
    const bool wide = !AuthEmbeddedScope::of(this) && twoPaneLayout(this);
    if (wide == showsCard()) {
        place();
        return;
    }
    // The page moves between the card and this frame as it is; the focus stays where it was.
    QPointer<QWidget> focus = QApplication::focusWidget();
    // Moving a widget to another parent hides it and drops its focus, so focus inside the frame is
    // given back at the end. Focus held elsewhere is left alone.
    if (focus && !isInside(focus, _frame)) {
        focus = nullptr;
    }
    if (wide) {
        _card = new AuthCard(_frame, this);
        _card->setObjectName(QStringLiteral("authCard"));
        _frame->show();
        _card->show();
    } else {
        // The frame must leave the card before the card is deleted, or it would be deleted along
        // with it. setParent hides the frame, so it has to be shown again.
        _frame->setParent(this);
        _frame->show();
        delete _card;
        _card = nullptr;
    }
    if (_background) {
        _background->setVisible(wide);
        _background->lower();
    }
    place();
    if (focus) {
        focus->setFocus(Qt::OtherFocusReason);
    }
}

void AuthScaffold::place()
{
    if (_background) {
        _background->setGeometry(rect());
    }
    if (_card) {
        _card->setFixedCardSize(authCardSize(this));
        _card->setGeometry(rect());
    } else {
        _frame->setGeometry(rect());
    }
}

void AuthScaffold::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateMode();
}

void AuthScaffold::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!_metricsConnected) {
        // The card's height follows the view padding.
        _metricsConnected = true;
        connect(&KitContext::of(this), &KitContext::viewMetricsChanged, this, [this] { updateMode(); });
    }
    updateMode();
}

void AuthScaffold::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ParentChange) {
        // A new parent can lie inside an AuthEmbeddedScope, which rules out the card.
        updateMode();
    }
    QWidget::changeEvent(event);
}

// --- AuthFlowHost ------------------------------------------------------------

AuthFlowHost::AuthFlowHost(QWidget* child, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("authFlowHost"));
    auto* body = new QWidget;
    // Frames inside the flow render as plain pages: the flow has the one card.
    AuthEmbeddedScope::mark(body);
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    _navigator = new Navigator(body);
    _navigator->setObjectName(QStringLiteral("authFlowNavigator"));
    bodyLayout->addWidget(_navigator);
    AuthScaffold::Options o;
    o.body = body;
    o.background = new MatrixWallpaper;
    // Only the body is marked, not the scaffold around it, so this one can still show the card.
    _scaffold = new AuthScaffold(o, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_scaffold);
    _navigator->push(new PageRoute(child));
}

bool AuthFlowHost::handleBackRequest()
{
    // False hands the request on: with just the first page left there is nothing to pop here.
    if (!_navigator->canPop()) {
        return false;
    }
    // Taken even when the inner route's guard keeps it: the flow answered the request.
    _navigator->maybePop();
    return true;
}

void AuthFlowHost::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Done on show, as the host does not yet stand in a route while it is being constructed. The
    // handler holds a weak pointer and answers false once the host is gone, in case the route
    // outlives it.
    if (Route* route = Route::of(this)) {
        const QPointer<AuthFlowHost> self(this);
        route->setBackHandler([self] { return self && self->handleBackRequest(); });
    }
}

void restartAuthFlow(QWidget* context, QWidget* child)
{
    Navigator::rootOf(context).replaceAll(new PageRoute(new AuthFlowHost(child)));
}

} // namespace mosswick
