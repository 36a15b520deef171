/*
 * Builds modal bottom sheets and the widgets they are made of. A builder gathers header, scrolled
 * content and footer; SheetColumn stacks them, AppBottomSheetBody adds padding and view insets,
 * and the height flows upwards through heightForWidth(), capped at a fraction of the window height
 * left above the keyboard. Sizes, insets and drag behaviour depend on the surrounding window, so
 * several widgets settle them again in showEvent() and not just in their constructors. Buttons,
 * rows and keys end a sheet through closeSheet() or closeSheetWith(), which carry the answer back
 * to the future returned by the show functions.
 */
#include "mosswick/src/standard_sheets.h"

#include "mosswick/src/app_bar_fields.h"
#include "mosswick/src/auto_close_scope.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/edge_faded_scroll.h"
#include "mosswick/src/error_description.h"
#include "mosswick/src/fonts/kit_fonts.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/navigator.h"
#include "mosswick/src/primary_action_shortcuts.h"
#include "mosswick/src/settings_rows.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <memory>

namespace mosswick {

namespace {

using namespace Qt::Literals::StringLiterals;

// The height that the hand-written layouts here give a widget at a certain width. isHidden() is
// used, not isVisible(), so a child whose sheet is not on screen yet still counts while a
// deliberately hidden one takes no room.
int preferredHeight(const QWidget* w, int width)
{
    if (!w || w->isHidden()) {
        return 0;
    }
    const int h = w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
    // heightForWidth() and sizeHint() can yield -1 for "no preference"; the zero keeps such an
    // answer from shrinking a sum of heights.
    return std::max({h, w->minimumHeight(), 0});
}

// Window height less the on-screen keyboard, the height a sheet measures against.
double measuredHeight(const QWidget* context)
{
    const QWidget* window = context->window();
    const KitContext* kit = KitContext::find(context);
    // With a window of 800 and a keyboard inset of 300 this gives 500. A keyboard taller than the
    // window gives 0, not a negative limit.
    return std::max(0.0, window->height() - (kit ? kit->keyboardInset() : 0.0));
}

// A spacer is a real widget so that it can stand in the same header, footer and child lists as the
// others. It lets mouse events through to what lies beneath.
QWidget* gap(int height)
{
    auto* g = new QWidget;
    g->setFixedHeight(height);
    g->setAttribute(Qt::WA_TransparentForMouseEvents);
    return g;
}

// The style is passed as a function of the widget, not as a finished value, because theme lookups
// depend on where the text sits in the widget tree, and it has no parent yet when it is created
// here.
TextView* styledText(const QString& text, std::function<TextStyle(const QWidget*)> style,
                     Qt::Alignment align = Qt::AlignHCenter | Qt::AlignVCenter)
{
    auto* t = new TextView(text);
    t->setStyleProvider(std::move(style));
    t->setAlignment(align);
    return t;
}

// A colour already set in the style wins; the theme's onSurface fills in when there is none.
TextStyle onSurface(const QWidget* w, TextStyle style)
{
    return style.color ? style : style.withColor(QColor::fromRgba(AppTheme::of(w).colorScheme.onSurface));
}

// A column that places header widgets at the top, footer widgets at the bottom and
// gives the scroll the height between them; as a whole it is as tall as its
// content, at most a fraction of the measured height.
class SheetColumn final : public QWidget
{
public:
    // setParent() hands ownership of the given widgets to the column, so callers can pass freshly
    // created ones. A null scroll is allowed and leaves just header and footer; null entries in
    // the two lists are not.
    SheetColumn(std::vector<QWidget*> header, QWidget* scroll, std::vector<QWidget*> footer, double fraction)
        : _header(std::move(header)), _scroll(scroll), _footer(std::move(footer)), _fraction(fraction)
    {
        for (QWidget* w : _header) {
            w->setParent(this);
        }
        if (_scroll) {
            _scroll->setParent(this);
        }
        for (QWidget* w : _footer) {
            w->setParent(this);
        }
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override
    {
        int h = fixedPart(width) + contentHeight(width);
        // A fraction of 0 means no limit here, for callers that cap the height further out.
        // Without a parent, window() is this column itself, and a limit taken from its own height
        // would be circular, so the natural height is reported. For example, 0.9 of a measured 500
        // caps the column at 450.
        if (_fraction > 0 && window() != this) {
            h = std::min(h, static_cast<int>(std::floor(_fraction * measuredHeight(this))));
        }
        return h;
    }
    [[nodiscard]] QSize sizeHint() const override
    {
        int w = 0;
        for (const QWidget* c : _header) {
            w = std::max(w, c->sizeHint().width());
        }
        for (const QWidget* c : _footer) {
            w = std::max(w, c->sizeHint().width());
        }
        return {w, heightForWidth(std::max(w, 1))};
    }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }
    bool event(QEvent* e) override
    {
        // There is no QLayout to react when a child's size hint changes, so Qt posts the request
        // to this widget. updateGeometry() passes the new height on to the parent, and place()
        // rearranges the children even if the column's own size stays the same.
        if (e->type() == QEvent::LayoutRequest) {
            updateGeometry();
            place();
        }
        return QWidget::event(e);
    }

private:
    // Sets the geometry by hand: header from the top, footer from the bottom, the scroll in what
    // remains. At height 400 with a header of 80 and a footer of 70, the scroll gets 250 from y =
    // 80 and the footer starts at 330.
    void place()
    {
        const int w = width();
        int y = 0;
        for (QWidget* c : _header) {
            const int h = preferredHeight(c, w);
            c->setGeometry(0, y, w, h);
            y += h;
        }
        int footer = 0;
        for (const QWidget* c : _footer) {
            footer += preferredHeight(c, w);
        }
        if (_scroll) {
            _scroll->setGeometry(0, y, w, std::max(0, height() - y - footer));
        }
        // When header and footer do not fit, the footer starts right below the header and runs
        // past the lower edge, so the two never overlap; the scroll has height 0 by then.
        int fy = std::max(y, height() - footer);
        for (QWidget* c : _footer) {
            const int h = preferredHeight(c, w);
            c->setGeometry(0, fy, w, h);
            fy += h;
        }
    }
    [[nodiscard]] int fixedPart(int width) const
    {
        int h = 0;
        for (const QWidget* c : _header) {
            h += preferredHeight(c, width);
        }
        for (const QWidget* c : _footer) {
            h += preferredHeight(c, width);
        }
        return h;
    }
    // Measures the widget inside the scroll area, not the area itself, so that the column asks for
    // the height at which nothing has to scroll. The frame is taken off the width on both sides
    // and added back to the height. Without a QScrollArea holding a widget, the content counts as
    // 0.
    [[nodiscard]] int contentHeight(int width) const
    {
        const auto* area = qobject_cast<const QScrollArea*>(_scroll);
        if (!area || !area->widget()) {
            return 0;
        }
        const int frame = 2 * area->frameWidth();
        return preferredHeight(area->widget(), width - frame) + frame;
    }

    std::vector<QWidget*> _header;
    // Null when the sheet has no scrolled content; the code that uses it has to allow for that.
    QWidget* _scroll;
    std::vector<QWidget*> _footer;
    double _fraction;
};

// A column stretched to the full width with the given widgets in order.
QWidget* stretchedColumn(const std::vector<QWidget*>& children)
{
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (QWidget* c : children) {
        layout->addWidget(c);
    }
    return column;
}

const Icon& actionIconOr(const Icon& icon)
{
    return icon.isNull() ? icons::check() : icon;
}

} // namespace

// --- RoundIconButton -------------------------------------------------------

RoundIconButton::RoundIconButton(Icon icon, const QString& accessibleName, std::function<void()> onPressed,
                                 QWidget* parent)
    : TapTarget(parent), _icon(std::move(icon))
{
    setAccessibleName(accessibleName);
    setToolTip(accessibleName);
    setCursor(Qt::PointingHandCursor);
    // Connected only when there is a callback, since calling an empty std::function would throw.
    if (onPressed) {
        connect(this, &QAbstractButton::clicked, this, [onPressed = std::move(onPressed)] { onPressed(); });
    }
    setFixedSize(_diameter, _diameter);
}

// A valid fill also turns the icon white unless an icon colour is set; an invalid colour brings
// back the theme's surface colours. See paintEvent().
void RoundIconButton::setFillColor(QColor color)
{
    _fill = color;
    update();
}

void RoundIconButton::setDiameter(int diameter)
{
    _diameter = diameter;
    setFixedSize(diameter, diameter);
}

QSize RoundIconButton::sizeHint() const
{
    return {_diameter, _diameter};
}

// Limits clicks to the drawn circle instead of the square widget. With a diameter of 40, the
// corner (0, 0) is about 28.3 from the centre, beyond the radius of 20, and does not count.
bool RoundIconButton::hitButton(const QPoint& pos) const
{
    const QPointF c = QRectF(rect()).center();
    const double r = _diameter / 2.0;
    return std::hypot(pos.x() - c.x(), pos.y() - c.y()) <= r;
}

void RoundIconButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& s = AppTheme::of(this).colorScheme;
    // An explicit fill comes first, then the theme's highest surface container, then the plain
    // surface when that container colour is 0.
    const QColor fill = _fill.isValid()
                            ? _fill
                            : QColor::fromRgba(s.surfaceContainerHighest ? s.surfaceContainerHighest : s.surface);
    const QColor content = _iconColor.isValid() ? _iconColor
                           : _fill.isValid()    ? QColor(Qt::white)
                                                : QColor::fromRgba(s.onSurface);
    const QRectF r = QRectF(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(r);
    // The pointer feedback is a translucent layer in the icon's colour over the fill, so it has to
    // be drawn after the fill and before the icon. A disabled button gets none.
    if (const double overlay = stateLayerOpacity(); overlay > 0 && isEnabled()) {
        p.setBrush(withAlpha(content, overlay));
        p.drawEllipse(r);
    }
    const QRectF iconBox(r.center() - QPointF(_iconSize / 2, _iconSize / 2), QSizeF(_iconSize, _iconSize));
    _icon.paint(p, iconBox, isEnabled() ? content : AppTheme::of(this).disabledColor(), layoutDirection());
}

// --- AppBottomSheetBody ----------------------------------------------------

AppBottomSheetBody::AppBottomSheetBody(QWidget* child, QMargins padding, QWidget* parent)
    : QWidget(parent), _child(child), _padding(padding)
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->addWidget(child);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Has to follow the creation of the layout, whose margins it sets. The body may still be
    // outside its window here, so showEvent() applies the margins again.
    applyMargins();
}

void AppBottomSheetBody::setMaxHeightFraction(double fraction)
{
    _maxFraction = fraction;
    updateGeometry();
}

// The padding grows by the view's insets at the left, right and bottom; the top is left alone. The
// side insets are cut to whole pixels, so a padding of 16 with an inset of 10.6 gives 26, while
// the bottom is rounded up so that it never falls short.
QMargins AppBottomSheetBody::margins() const
{
    const KitContext* kit = KitContext::find(this);
    const QMarginsF view = kit ? kit->viewPadding() : QMarginsF();
    return {_padding.left() + static_cast<int>(view.left()), _padding.top(),
            _padding.right() + static_cast<int>(view.right()),
            _padding.bottom() + static_cast<int>(std::ceil(effectiveBottomPadding(view.bottom())))};
}

void AppBottomSheetBody::applyMargins()
{
    layout()->setContentsMargins(margins());
}

// The upper limit in pixels, or Qt's largest widget size when no fraction is set or the body has
// no parent and would be measuring itself.
int AppBottomSheetBody::maxHeight() const
{
    if (_maxFraction <= 0 || window() == this) {
        return QWIDGETSIZE_MAX;
    }
    return static_cast<int>(std::floor(_maxFraction * measuredHeight(this)));
}

int AppBottomSheetBody::heightForWidth(int width) const
{
    const QMargins m = margins();
    // The child is measured at the width left between the margins: 400 wide with 16 on each side
    // means 368. Passing the full width would make wrapped text look shorter than it turns out.
    // The limit applies to the total, margins included.
    const int h = m.top() + preferredHeight(_child, width - m.left() - m.right()) + m.bottom();
    return std::min(h, maxHeight());
}

QSize AppBottomSheetBody::sizeHint() const
{
    const QMargins m = margins();
    const int w = (_child ? _child->sizeHint().width() : 0) + m.left() + m.right();
    return {w, heightForWidth(std::max(w, 1))};
}

void AppBottomSheetBody::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    applyMargins();
    if (KitContext* kit = KitContext::find(this)) {
        // A body can be shown more than once; the unique connection keeps each further show from
        // adding another call per metrics change.
        connect(kit, &KitContext::viewMetricsChanged, this, &AppBottomSheetBody::applyMargins, Qt::UniqueConnection);
    }
}

void AppBottomSheetBody::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (_maxFraction > 0) {
        // The limit depends on the window's height, which can change during the sheet's life, so
        // it is worked out anew whenever the body is resized.
        setMaximumHeight(maxHeight());
    }
}

// --- AppBottomSheetScrollBody ----------------------------------------------

AppBottomSheetScrollBody::AppBottomSheetScrollBody(Options options, QWidget* parent) : QWidget(parent)
{
    // Without content there is no scroll at all, and the column is as tall as its fixed parts.
    if (options.content) {
        _scroll = new EdgeFadedVerticalScroll(options.content, kEdgeFadeExtent);
        _scroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    }
    // The fraction goes to the column, so the padding that the body puts around it is not counted
    // in this limit.
    _column = new SheetColumn(std::move(options.header), _scroll, std::move(options.footer), options.maxHeightFraction);
    // The wrapper receives the finished column and returns the widget to show in its place. It has
    // to keep the column inside that widget, or the column would have no parent to own or display
    // it.
    QWidget* shown = options.wrap ? options.wrap(_column) : _column;
    _body = new AppBottomSheetBody(shown, options.padding, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_body);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int AppBottomSheetScrollBody::heightForWidth(int width) const
{
    return _body->heightForWidth(width);
}

QSize AppBottomSheetScrollBody::sizeHint() const
{
    return _body->sizeHint();
}

// --- SheetTitleBar ---------------------------------------------------------

SheetTitleBar::SheetTitleBar(Options options, QWidget* parent)
    : QWidget(parent), _o(std::move(options)), _middle(new QWidget(this))
{
    // The route is looked up at the click, not here, because the bar is not part of a sheet yet.
    // Without a route, or while it does not allow a pop, the click does nothing.
    _close = new RoundIconButton(icons::close(), KitContext::of(this).toolkitTexts().close, [this] {
        // The route decides: a pop guard may keep it open.
        if (Route* route = Route::of(this); route && route->allowsPop()) {
            route->close();
        }
    }, this);
    // The callback is copied into the button and stays in _o as well: updateSlots() tests it later
    // to decide whether the close button may go.
    if (_o.onAction) {
        // An icon has no text of its own, so the accessible name and tooltip fall back to the
        // title when no action label is given.
        const QString name = _o.actionLabel.isEmpty() ? _o.title.value_or(QString()) : _o.actionLabel;
        _action = new RoundIconButton(actionIconOr(_o.actionIcon), name, _o.onAction, this);
        _action->setDiameter(kSheetTitleBarHeight);
        _action->setIconSize(kSheetTitleActionIconSize);
        _action->setFillColor(AppColors::primaryOf(this));
    }
    auto* column = new QVBoxLayout(_middle);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addStretch(1);
    // A title field takes the place of both title and subtitle; _title and _subtitle are not
    // created then. The stretches before and after keep either form vertically centred.
    if (_o.titleField) {
        column->addWidget(_o.titleField);
    } else {
        _title = styledText(_o.title.value_or(QString()),
                            [](const QWidget* w) { return onSurface(w, AppTheme::of(w).textTheme.titleLarge); });
        _title->setMaxLines(1);
        column->addWidget(_title);
        if (_o.subtitle) {
            _subtitle = styledText(*_o.subtitle, [](const QWidget* w) {
                const ColorScheme& s = AppTheme::of(w).colorScheme;
                return AppTheme::of(w).textTheme.bodySmall.withColor(
                    QColor::fromRgba(s.onSurfaceVariant ? s.onSurfaceVariant : s.onSurface));
            });
            _subtitle->setMaxLines(1);
            column->addWidget(_subtitle);
        }
    }
    column->addStretch(1);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(kSheetTitleBarHeight);
}

int SheetTitleBar::slotWidth() const
{
    return _collapsed ? 0 : kSheetTitleBarHeight;
}

// Has to run once the bar sits in its sheet, since the scope is found through the surroundings;
// hence the call from showEvent(). Within a drag scope and without an action, the close button is
// hidden and both side slots fall to 0. With an action the slots stay, so the title remains
// centred between the two buttons.
void SheetTitleBar::updateSlots()
{
    _collapsed = !_o.onAction && DragDismissibleSheetScope::of(this);
    _close->setVisible(!_collapsed);
    if (_action) {
        _action->setFillColor(AppColors::primaryOf(this));
    }
    place();
}

// Puts close on the leading side and the action on the trailing side, swapped for right-to-left,
// with the title between. Both slots are equally wide even if one is empty, which keeps the title
// centred. In a bar 360 wide with slots of 48, the middle starts at 48 and is 264 wide.
void SheetTitleBar::place()
{
    const int slot = slotWidth();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const int w = width();
    const QRect leading(rtl ? w - slot : 0, 0, slot, kSheetTitleBarHeight);
    const QRect trailing(rtl ? 0 : w - slot, 0, slot, kSheetTitleBarHeight);
    // QRect::center() rounds down for even sizes, and the (1, 1) makes up for it. In a slot of 48
    // the centre is 23; a button of 40 lands at 23 - 20 + 1 = 4, with 4 pixels free on both sides.
    _close->move(leading.center() - QPoint(_close->width() / 2, _close->height() / 2) + QPoint(1, 1));
    if (_action) {
        _action->move(trailing.topLeft());
    }
    _middle->setGeometry(slot, 0, std::max(0, w - 2 * slot), kSheetTitleBarHeight);
}

QSize SheetTitleBar::sizeHint() const
{
    const int middle = _o.titleField ? _o.titleField->sizeHint().width() : (_title ? _title->sizeHint().width() : 0);
    return {2 * kSheetTitleBarHeight + middle, kSheetTitleBarHeight};
}

// The zero width lets the bar be squeezed below the title's natural width instead of forcing the
// whole sheet wider.
QSize SheetTitleBar::minimumSizeHint() const
{
    return {0, kSheetTitleBarHeight};
}

void SheetTitleBar::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updateSlots();
}

void SheetTitleBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

// --- AppBottomSheetInfoIcon ------------------------------------------------

AppBottomSheetInfoIcon::AppBottomSheetInfoIcon(Icon icon, std::optional<QColor> iconColor, QWidget* parent)
    : QWidget(parent), _icon(std::move(icon)), _color(iconColor)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(kSheetInfoIconSize);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// The primary colour is read at paint time, so an icon without a colour of its own follows the
// theme in force then.
QColor AppBottomSheetInfoIcon::color() const
{
    return _color.value_or(AppColors::primaryOf(this));
}

QSize AppBottomSheetInfoIcon::sizeHint() const
{
    return {kSheetInfoIconSize, kSheetInfoIconSize};
}

void AppBottomSheetInfoIcon::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The column stretches this widget to the full width, so the icon's square is centred here by
    // hand.
    const QRectF box(QPointF(width() / 2.0 - kSheetInfoIconSize / 2.0, 0), QSizeF(kSheetInfoIconSize, kSheetInfoIconSize));
    _icon.paint(p, box, color(), layoutDirection());
}

// --- SheetDetailText -------------------------------------------------------

SheetDetailText::SheetDetailText(const QString& text, QWidget* parent)
    : QWidget(parent), _label(new QLabel(sanitizeErrorDetail(text, kSheetDetailMaxChars, kSheetDetailMaxLines)))
{
    // The detail may contain characters that look like markup; plain text shows them as they are
    // instead of letting QLabel guess a rich text format.
    _label->setTextFormat(Qt::PlainText);
    _label->setWordWrap(true);
    _label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_label);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    applyStyle();
}

// The text after sanitizing and shortening to the character and line limits, which can differ from
// what the constructor was given.
QString SheetDetailText::shownText() const
{
    return _label->text();
}

int SheetDetailText::heightForWidth(int width) const
{
    return _label->heightForWidth(width);
}

void SheetDetailText::applyStyle()
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    applyKitFontFamilies(f, {u"monospace"_s, f.family()});
    // The pixel size follows the user's text scale and is rounded to a whole number: a size of 12
    // at scale 1.3 gives 15.6, so 16.
    f.setPixelSize(static_cast<int>(std::lround(kSheetDetailTextSize * textScaleOf(this))));
    _label->setFont(f);
    QPalette p = _label->palette();
    p.setColor(QPalette::WindowText, ListColors::secondary(this));
    _label->setPalette(p);
}

// Colour and text scale are looked up from this widget, so a new parent can change them just as a
// new palette can. applyStyle() sets the palette on the label and not on this widget, so it does
// not trigger this handler again.
void SheetDetailText::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) {
        applyStyle();
    }
    QWidget::changeEvent(event);
}

// --- WizardSheetStep -------------------------------------------------------

namespace {

// Frames the step's widgets with the title bar and a gap above and a closing gap below. They all
// become children of one column, none of it scrolling.
QWidget* wizardColumn(SheetTitleBar* titleBar, const std::vector<QWidget*>& children)
{
    std::vector<QWidget*> all{titleBar, gap(kSheetGapTitle)};
    all.insert(all.end(), children.begin(), children.end());
    all.push_back(gap(kSheetGapFooterBottom));
    return stretchedColumn(all);
}

} // namespace

WizardSheetStep::WizardSheetStep(SheetTitleBar* titleBar, const std::vector<QWidget*>& children, QWidget* parent)
    : AppBottomSheetBody(wizardColumn(titleBar, children), kStandardSheetInset, parent), _titleBar(titleBar)
{
}

// --- showInfoBottomSheet ---------------------------------------------------

QFuture<void> showInfoBottomSheet(QWidget* context, const QString& closeLabel, InfoSheetOptions o)
{
    // Checked before anything opens, so the caller gets the exception directly. The builder below
    // relies on it: it reads *o.message whenever there is no message widget.
    if (!o.message && !o.messageContent) {
        throw base::InvalidArgumentError(u"an information sheet needs a message"_s);
    }
    // The builder keeps its own copy of label and options, because it may run after this
    // function's arguments are gone. Widgets handed in through the options are taken over by the
    // sheet, so they cannot serve for a second one.
    auto result = showAppBottomSheet(context, [closeLabel, o](QWidget*) -> QWidget* {
        std::vector<QWidget*> header;
        if (o.icon) {
            header.push_back(new AppBottomSheetInfoIcon(*o.icon, o.iconColor.value_or(QColor::fromRgba(AppColors::info))));
            header.push_back(gap(kSheetGapIcon));
        }
        if (o.title) {
            header.push_back(styledText(*o.title, [](const QWidget* w) {
                return onSurface(w, AppTheme::of(w).textTheme.titleLarge);
            }));
            header.push_back(gap(kSheetGapTitle));
        }
        // A message widget wins over a message text when both are given.
        if (o.messageContent) {
            header.push_back(o.messageContent);
        } else {
            header.push_back(styledText(*o.message, [](const QWidget* w) {
                return onSurface(w, AppTheme::of(w).textTheme.bodyLarge.withSize(kSheetMessageTextSize));
            }));
        }
        // Icon, title and message stay fixed in the header; detail and extra content share the
        // scrolling part. With neither, this remains null and the sheet has no scroll.
        QWidget* content = nullptr;
        if (o.detail || o.content) {
            std::vector<QWidget*> parts;
            if (o.detail) {
                parts.push_back(gap(kSheetGapTitle));
                parts.push_back(new SheetDetailText(*o.detail));
            }
            if (o.content) {
                parts.push_back(gap(kSheetGapIcon));
                parts.push_back(o.content);
            }
            content = stretchedColumn(parts);
        }
        auto* close = new SecondaryButton(closeLabel);
        close->setPadding({});
        close->setOnPressed([close] { closeSheet(close); });
        close->followAutoCloseProgress();
        AppBottomSheetScrollBody::Options body;
        body.header = std::move(header);
        body.content = content;
        body.footer = {gap(kSheetGapFooterTop), close, gap(kSheetGapFooterBottom)};
        auto* scroll = new AppBottomSheetScrollBody(std::move(body));
        AutoCloseScope::Options autoClose;
        // The zero is a mere placeholder: without a time given, the scope is disabled by the next
        // line.
        autoClose.duration = o.autoClose.value_or(std::chrono::milliseconds(0));
        autoClose.enabled = o.autoClose.has_value();
        autoClose.cancelOnInteraction = true;
        // The callback can come after the sheet has been destroyed. The QPointer is null by then,
        // and nothing is closed twice.
        autoClose.onClose = [scroll = QPointer<QWidget>(scroll)] {
            if (scroll) {
                closeSheet(scroll);
            }
        };
        auto* scope = new AutoCloseScope(scroll, std::move(autoClose));
        PrimaryActionShortcuts::Options keys;
        // There is a single way out of this sheet, so both keys do what the close button does,
        // without a value.
        keys.onPrimary = [scope] { closeSheet(scope); };
        keys.onSecondary = [scope] { closeSheet(scope); };
        keys.autofocus = true;
        return new PrimaryActionShortcuts(scope, std::move(keys));
    });
    // Drops the sheet's unused result, leaving the caller a future that just marks the end.
    return result.then([](const std::optional<QVariant>&) {});
}

// --- showAppConfirmBottomSheet ---------------------------------------------

QFuture<std::optional<bool>> showAppConfirmBottomSheet(QWidget* context, const QString& cancelLabel,
                                                       const QString& confirmLabel, ConfirmSheetOptions o)
{
    SheetOptions sheet;
    sheet.isDismissible = o.isDismissible;
    return showAppBottomSheet<bool>(
        context,
        [cancelLabel, confirmLabel, o](QWidget*) -> QWidget* {
            std::vector<QWidget*> parts;
            if (o.icon) {
                parts.push_back(new AppBottomSheetInfoIcon(*o.icon, o.iconColor));
                parts.push_back(gap(kSheetGapIcon));
            }
            const bool titled = !o.title.isEmpty();
            if (titled) {
                parts.push_back(styledText(o.title, [](const QWidget* w) {
                    return onSurface(w, AppTheme::of(w).textTheme.titleLarge);
                }));
            }
            if (!o.message.isEmpty()) {
                // The gap belongs between title and message; a message without a title would
                // otherwise start with empty space.
                if (titled) {
                    parts.push_back(gap(kSheetGapTitle));
                }
                parts.push_back(styledText(o.message, [](const QWidget* w) {
                    return onSurface(w, AppTheme::of(w).textTheme.bodyLarge.withSize(kSheetMessageTextSize).withWeight(400));
                }));
            }
            if (o.content) {
                parts.push_back(gap(kSheetGapTitle));
                parts.push_back(o.content);
            }
            auto* confirm = new PrimaryButton(confirmLabel);
            confirm->setPadding({});
            if (o.confirmColor) {
                confirm->setColor(*o.confirmColor);
            }
            // The answer travels as the sheet's value: true from here or the primary key, false
            // from the cancel button.
            confirm->setOnPressed([confirm] { closeSheetWith(confirm, true); });
            auto* cancel = new SecondaryButton(cancelLabel);
            cancel->setPadding({});
            cancel->setOnPressed([cancel] { closeSheetWith(cancel, false); });
            AppBottomSheetScrollBody::Options body;
            body.content = stretchedColumn(parts);
            body.footer = {gap(kSheetGapConfirmFooterTop), new ActionButtonPair(confirm, cancel),
                           gap(kSheetGapFooterBottom)};
            auto* scroll = new AppBottomSheetScrollBody(std::move(body));
            PrimaryActionShortcuts::Options keys;
            keys.onPrimary = [scroll] { closeSheetWith(scroll, true); };
            // With escDismisses the secondary key closes without a value, which a caller can tell
            // apart from an explicit "no"; otherwise it counts as the cancel button and gives
            // false.
            if (o.escDismisses) {
                keys.onSecondary = [scroll] { closeSheet(scroll); };
            } else {
                keys.onSecondary = [scroll] { closeSheetWith(scroll, false); };
            }
            keys.autofocus = true;
            return new PrimaryActionShortcuts(scroll, std::move(keys));
        },
        sheet);
}

// --- single choice ---------------------------------------------------------

namespace detail {

namespace {

// The choice sheet: at most 0.8 of the window less the keyboard, lifted by the
// keyboard's inset as it opens and closes.
class ChoiceSheet final : public QWidget
{
public:
    ChoiceSheet(QWidget* body, double fraction) : _body(body), _fraction(fraction)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(body);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    // The limit applies to the body alone, and the keyboard's inset is added outside it. With a
    // window of 800, a settled inset of 300 and a fraction of 0.8, the body gets at most 400 and
    // the sheet 700. While there is no parent, the limit is left out.
    [[nodiscard]] int heightForWidth(int width) const override
    {
        const int inset = static_cast<int>(std::lround(_inset));
        const int natural = preferredHeight(_body, width);
        if (window() == this) {
            return natural + inset;
        }
        return std::min(natural, static_cast<int>(std::floor(_fraction * measuredHeight(this)))) + inset;
    }
    [[nodiscard]] QSize sizeHint() const override
    {
        const int w = _body->sizeHint().width();
        return {w, heightForWidth(std::max(1, w))};
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        QWidget::showEvent(event);
        // The first show takes over the current inset at once, so a sheet opened over a visible
        // keyboard does not slide. _bound keeps later shows from connecting again, as
        // Qt::UniqueConnection does not work with lambdas.
        if (KitContext* kit = KitContext::find(this); kit && !_bound) {
            _bound = true;
            _inset = kit->keyboardInset();
            applyInset();
            connect(kit, &KitContext::viewMetricsChanged, this, [this, kit] { follow(kit->keyboardInset()); });
        }
    }

private:
    // Moves the sheet to a new keyboard inset. A change during a running animation stops it and
    // starts from the inset reached so far, so the sheet turns round without a jump. The one
    // animation object is created at first need and reused.
    void follow(double target)
    {
        if (target == _inset) {
            return;
        }
        if (!_animation) {
            _animation = new QVariantAnimation(this);
            _animation->setEasingCurve(QEasingCurve::OutCubic);
            connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
                _inset = v.toDouble();
                applyInset();
            });
        }
        _animation->stop();
        _animation->setDuration(animationDuration(this, kChoiceSheetKeyboardMs));
        _animation->setStartValue(_inset);
        _animation->setEndValue(target);
        // With no duration to run, the target is set directly rather than left to the animation's
        // signals.
        if (_animation->duration() == 0) {
            _inset = target;
            applyInset();
        } else {
            _animation->start();
        }
    }
    // The bottom margin is what lifts the body above the keyboard. updateGeometry() makes the
    // parent ask for the height again, which includes the inset.
    void applyInset()
    {
        layout()->setContentsMargins(0, 0, 0, static_cast<int>(std::lround(_inset)));
        updateGeometry();
    }

    QWidget* _body;
    double _fraction;
    // The inset shown at the moment; it trails the keyboard's real inset while the animation runs.
    double _inset = 0;
    bool _bound = false;
    QVariantAnimation* _animation = nullptr;
};

} // namespace

// Builds a list where a tap on a row closes the sheet with that row's value, so there is no
// confirm step. A title stays in place above the scrolling rows; an empty one leaves no header and
// no gap.
QWidget* buildSingleChoiceSheet(const QList<VariantChoice>& options, const QString& title,
                                const std::optional<QVariant>& selected)
{
    std::vector<QWidget*> header;
    if (!title.isEmpty()) {
        auto* t = styledText(title, [](const QWidget* w) { return onSurface(w, AppTheme::of(w).textTheme.titleMedium); },
                             Qt::AlignLeading | Qt::AlignVCenter);
        auto* box = new QWidget;
        auto* l = new QVBoxLayout(box);
        l->setContentsMargins(kChoiceSheetTitlePadding);
        l->addWidget(t);
        header.push_back(box);
    }
    auto* list = new QWidget;
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    for (const VariantChoice& option : options) {
        SettingsListRow::Options row;
        row.title = option.title;
        // Without a selection no row is marked. The comparison is by value, so options with equal
        // values would all carry the check mark.
        if (selected && *selected == option.value) {
            row.trailingIcon = icons::check();
        }
        auto* r = new SettingsListRow(row);
        // The handler runs long after this loop, so it holds its own copy of the value and not a
        // reference to the option.
        const QVariant value = option.value;
        r->setObjectName(u"choice"_s);
        QObject::connect(r, &QAbstractButton::clicked, r, [r, value] { closeSheet(r, value); });
        rows->addWidget(r);
    }
    AppBottomSheetScrollBody::Options body;
    body.header = std::move(header);
    body.content = list;
    // No limit at this level, because ChoiceSheet applies it around the whole body; a second one
    // here would cut the height twice.
    body.maxHeightFraction = 0;
    body.padding = {};
    return new ChoiceSheet(new AppBottomSheetScrollBody(std::move(body)), kChoiceSheetMaxHeightFraction);
}

// --- multi toggle ----------------------------------------------------------

namespace {

// The working copy of the selection and the switches that show it.
struct ToggleState
{
    QList<VariantChoice> options;
    // Kept in the order of switching on, and may hold preselected values that no option offers;
    // result() puts both right.
    QVariantList on;
    SettingsSwitch* all = nullptr;
    // Runs parallel to options: entry i shows option i, and show() relies on that.
    QList<SettingsSwitch*> switches;

    [[nodiscard]] bool isOn(const QVariant& v) const { return on.contains(v); }
    // True for an empty option list too, as std::all_of is; the top switch then shows as on.
    [[nodiscard]] bool allOn() const
    {
        return std::all_of(options.begin(), options.end(), [this](const VariantChoice& o) { return isOn(o.value); });
    }
    void toggle(const QVariant& v)
    {
        if (!on.removeOne(v)) {
            on.push_back(v);
        }
        show();
    }
    void toggleAll()
    {
        // Has to be read before the list is emptied. If everything is on, all goes off; if even
        // one option is off, all go on.
        const bool clear = allOn();
        on.clear();
        if (!clear) {
            for (const VariantChoice& o : options) {
                on.push_back(o.value);
            }
        }
        show();
    }
    // Brings each switch in line with the list after a change. It needs the top switch and one
    // switch per option to exist already.
    void show()
    {
        for (qsizetype i = 0; i < options.size(); ++i) {
            switches[i]->setValue(isOn(options[i].value));
        }
        all->setValue(allOn());
    }
    // The values that are on, in the options' order.
    [[nodiscard]] QVariantList result() const
    {
        // Goes through the options instead of the list: with options A, B, C and C switched on
        // before A, the result is A, C. Values without an option drop out.
        QVariantList out;
        for (const VariantChoice& o : options) {
            if (isOn(o.value)) {
                out.push_back(o.value);
            }
        }
        return out;
    }
};

} // namespace

QWidget* buildMultiToggleSheet(const QString& toggleAllLabel, const QList<VariantChoice>& options,
                               const QVariantList& selected, const QString& title)
{
    // The callbacks share this state and keep it alive together, since this function returns long
    // before the first tap. It starts from a copy of the selection, so the caller's list does not
    // change while the sheet is open.
    auto state = std::make_shared<ToggleState>();
    state->options = options;
    state->on = selected;
    auto row = [](const QString& text, SettingsSwitch* sw, std::function<void()> onTap) {
        SettingsListRow::Options o;
        o.title = text;
        o.trailing = sw;
        o.onTap = std::move(onTap);
        return new SettingsListRow(o);
    };
    // Switch and row both toggle, so a tap on the text works like one on the switch.
    state->all = new SettingsSwitch(false, [state](bool) { state->toggleAll(); });
    auto* allRow = row(toggleAllLabel, state->all, [state] { state->toggleAll(); });
    std::vector<QWidget*> optionRows;
    for (const VariantChoice& option : options) {
        const QVariant value = option.value;
        auto* sw = new SettingsSwitch(false, [state, value](bool) { state->toggle(value); });
        state->switches.push_back(sw);
        if (!optionRows.empty()) {
            optionRows.push_back(settingsSectionDivider(false));
        }
        optionRows.push_back(row(option.title, sw, [state, value] { state->toggle(value); }));
    }
    // The switches were all created as off; this first call sets them to the selection, and it has
    // to wait until the last one is in the list.
    state->show();
    auto* scrolled = stretchedColumn({listSection({allRow}, {}), gap(kSheetGapTitle), listSection(optionRows, {})});
    auto* scroll = new EdgeFadedVerticalScroll(scrolled, kEdgeFadeExtent);
    scroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    SheetTitleBar::Options bar;
    bar.title = title;
    bar.actionIcon = icons::check();
    // Created ahead of its contents because the action below needs a widget inside the sheet to
    // close it from.
    auto* column = new QWidget;
    // The one place where the working copy leaves the sheet. The title bar's close button closes
    // the route without it, which discards the changes.
    bar.onAction = [column, state] { closeSheet(column, state->result()); };
    auto* titleBar = new SheetTitleBar(std::move(bar));
    auto* inner = new SheetColumn({titleBar, gap(kSheetGapTitle)}, scroll, {}, 0);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(inner);
    auto* body = new AppBottomSheetBody(column);
    // The inner column got a fraction of 0, so the height is limited here, with the padding
    // counted in.
    body->setMaxHeightFraction(kChoiceSheetMaxHeightFraction);
    return body;
}

} // namespace detail

} // namespace mosswick
