/*
 * Shows a short message either as a bottom sheet that closes itself or as a pill floating over the
 * window. For the pill, showAppToast creates an AppToastEntry, a child of the window that covers
 * it, places an AppToastPill and runs its life: queued fade-in, timer, fade-out, deletion. The
 * entry's event filter brings resizes, hiding, new children and presses of the window into that
 * life. _hiding and _removed let each stage run once, whether the timer or a press comes first.
 * AppToastStyleValue supplies the style when a caller names none.
 */
#include "mosswick/src/app_toast.h"

#include "base/clock.h"
#include "mosswick/src/auto_close_scope.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/surface_painting.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace mosswick {

namespace {

// Shared by sizeForWidth and paintEvent, so the pill is measured with the font and line height it
// is drawn with. The two layouts must also keep the same wrap mode, or the lines no longer fit the
// measured height.
TextStyle pillTextStyle(const QWidget* w)
{
    TextStyle s = AppTheme::of(w).textTheme.bodySmall.withColor(Qt::white);
    s.height = kToastLineHeight;
    return s;
}

// Closes the sheet that holds the card after two seconds, unless it has gone.
QWidget* toastCardSheet(const QString& text)
{
    auto* card = new AppToastCard(text);
    AutoCloseScope::Options o;
    o.duration = kToastDuration;
    o.enabled = true;
    o.cancelOnInteraction = false;
    o.onClose = [card = QPointer<QWidget>(card)] {
        if (card) {
            closeSheet(card);
        }
    };
    return new AutoCloseScope(card, std::move(o));
}

} // namespace

AppToastStyleValue& AppToastStyleValue::instance()
{
    static AppToastStyleValue value;
    return value;
}

// The signal comes after the value is stored, so a listener that reads value() sees the new style;
// setting the same style again stays silent.
void AppToastStyleValue::setValue(AppToastStyle style)
{
    if (style != _value) {
        _value = style;
        emit changed(style);
    }
}

// An explicit style wins over the application default. centerOver matters to the pill alone; the
// card ignores it.
void showAppToast(QWidget* context, const QString& text, std::optional<QRectF> centerOver,
                  std::optional<AppToastStyle> style)
{
    if (!context) {
        return;
    }
    if (style.value_or(AppToastStyleValue::instance().value()) == AppToastStyle::card) {
        // Nobody waits for the card.
        (void)showAppBottomSheet(context, [text](QWidget*) { return toastCardSheet(text); });
        return;
    }
    QWidget* window = context->window();
    if (!window) {
        return;
    }
    // The window owns the entry as its parent, and the entry deletes itself after its fade-out.
    // Each call adds a new one, so toasts can overlap.
    new detail::AppToastEntry(window, text, centerOver);
}

// --- AppToastPill ----------------------------------------------------------

AppToastPill::AppToastPill(QString text, QWidget* parent) : QWidget(parent), _text(std::move(text))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(_text);
}

void AppToastPill::setOpacity(double opacity)
{
    _opacity = opacity;
    update();
}

QSize AppToastPill::sizeForWidth(int maxSurfaceWidth) const
{
    const TextStyle style = pillTextStyle(this);
    const double scale = textScaleOf(this);
    const int maxText = std::max(1, maxSurfaceWidth - 2 * kToastPillPaddingH);
    // The row is only as wide as its widest wrapped line.
    QTextLayout layout(_text, style.font(scale, _text));
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    double widest = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(maxText);
        widest = std::max(widest, line.naturalTextWidth());
        ++lines;
    }
    layout.endLayout();
    // Rounded up, since a box even a fraction narrower than the text could make paintEvent wrap it
    // onto a line the height has no room for.
    const int textWidth = std::min(maxText, static_cast<int>(std::ceil(widest)));
    const int textHeight = static_cast<int>(std::ceil(std::max(1, lines) * style.lineHeight(scale)));
    return {textWidth + 2 * kToastPillPaddingH + 2 * kToastShadowRoom,
            textHeight + 2 * kToastPillPaddingV + 2 * kToastShadowRoom};
}

QRectF AppToastPill::surfaceRect() const
{
    return QRectF(rect()).adjusted(kToastShadowRoom, kToastShadowRoom, -kToastShadowRoom, -kToastShadowRoom);
}

void AppToastPill::paintEvent(QPaintEvent*)
{
    if (_opacity <= 0) {
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(_opacity);
    const QColor primary = AppColors::primaryOf(this);
    const QRectF surface = surfaceRect();
    const CornerRadii radii = CornerRadii::all(kToastPillRadius);
    paintElevationShadow(p, surface, radii, kToastPillElevation, withAlpha(primary, kToastShadowOpacity));
    p.fillPath(roundedPath(surface, radii), withAlpha(primary, kToastPillOpacity));
    const TextStyle style = pillTextStyle(this);
    const double scale = textScaleOf(this);
    p.setFont(style.font(scale, _text));
    p.setPen(style.resolvedColor());
    const QRectF textBox = surface.adjusted(kToastPillPaddingH, kToastPillPaddingV, -kToastPillPaddingH,
                                            -kToastPillPaddingV);
    // Lines at the style's line height, each centred in its band.
    QTextLayout layout(_text, style.font(scale, _text));
    QTextOption option(Qt::AlignHCenter);
    option.setTextDirection(layoutDirection());
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    const double band = style.lineHeight(scale);
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(textBox.width());
        // With a band of 20 and a font line of 16, the first line starts at 2 and the second at
        // 22.
        line.setPosition(QPointF(0, y + (band - line.height()) / 2));
        y += band;
    }
    layout.endLayout();
    layout.draw(&p, textBox.topLeft());
}

// --- AppToastCard ----------------------------------------------------------

namespace {

QWidget* toastCardColumn(const QString& text)
{
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new AppBottomSheetInfoIcon(icons::infoOutline(), QColor::fromRgba(AppColors::info)));
    layout->addSpacing(kSheetGapIcon);
    auto* label = new TextView(text);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    label->setStyleProvider([](const QWidget* w) {
        return AppTheme::of(w).textTheme.bodyLarge.withSize(kSheetMessageTextSize).withColor(
            QColor::fromRgba(AppTheme::of(w).colorScheme.onSurface));
    });
    layout->addWidget(label);
    layout->addSpacing(kSheetGapFooterTop);
    return column;
}

} // namespace

AppToastCard::AppToastCard(const QString& text, QWidget* parent)
    : AppBottomSheetBody(toastCardColumn(text), kStandardSheetInset, parent)
{
}

// --- the pill's entry ------------------------------------------------------

namespace detail {

AppToastEntry::AppToastEntry(QWidget* window, const QString& text, std::optional<QRectF> centerOver)
    : QWidget(window), _window(window), _pill(new AppToastPill(text, this)), _centerOver(centerOver),
      _fade(new QVariantAnimation(this))
{
    static std::uint64_t sequence = 0;
    _sequence = ++sequence;
    setObjectName(QStringLiteral("mosswick::AppToast"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _pill->setOpacity(0);
    connect(_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { _pill->setOpacity(v.toDouble()); });
    window->installEventFilter(this);
    // The application filter is what sees presses on the other widgets of the window; the window
    // filter sees only events sent to the window itself.
    qApp->installEventFilter(this);
    place();
    show();
    raise();
    // Fade in once the first frame is out, if the toast is still there.
    QMetaObject::invokeMethod(this, [this] {
        // A press can come before this queued call runs; fading in then would undo the fade-out
        // already begun.
        if (!_hiding) {
            fadeTo(1);
        }
    }, Qt::QueuedConnection);
    _timer = KitContext::of(window).timers().startOneShot(kToastDuration, [this] { hideToast(); });
}

AppToastEntry::~AppToastEntry()
{
    if (_timer) {
        _timer->cancel();
    }
}

// Starts from the present opacity, so a toast hidden halfway through its fade-in goes on from
// there without a jump. When animationDuration gives zero, the opacity is set at once.
void AppToastEntry::fadeTo(double target)
{
    _fade->stop();
    _fade->setDuration(animationDuration(this, kToastFadeMs));
    _fade->setStartValue(_pill->opacity());
    _fade->setEndValue(target);
    if (_fade->duration() == 0) {
        _pill->setOpacity(target);
    } else {
        _fade->start();
    }
}

void AppToastEntry::hideToast()
{
    if (_hiding) {
        return;
    }
    _hiding = true;
    if (_timer) {
        _timer->cancel();
    }
    fadeTo(0);
    // Removal hangs on this timer, not on the end of the animation, so a fade paused by a hidden
    // window does not keep the entry alive.
    _timer = KitContext::of(this).timers().startOneShot(std::chrono::milliseconds(kToastFadeMs), [this] { remove(); });
}

void AppToastEntry::remove()
{
    // Removal acts once, whoever asks.
    if (_removed) {
        return;
    }
    _removed = true;
    hide();
    // Deferred, because the call comes from the callback of a timer this entry owns.
    deleteLater();
}

// Raising the oldest first leaves the newest on top. The sort is needed because raise() itself
// reorders the window's children.
void AppToastEntry::raiseToasts()
{
    if (!_window) {
        return;
    }
    auto toasts = _window->findChildren<AppToastEntry*>(Qt::FindDirectChildrenOnly);
    std::sort(toasts.begin(), toasts.end(), [](const AppToastEntry* a, const AppToastEntry* b) {
        return a->_sequence < b->_sequence;
    });
    for (AppToastEntry* t : toasts) {
        t->raise();
    }
}

// Without centerOver, in a window 400 × 600 with no insets, a surface 129 × 35 gets its top left
// at (135.5, 533): centred across, and 600 − 32 − 35 down. A keyboard inset or bottom padding
// lifts it further. With centerOver, the global rectangle is mapped again at each call and also
// limits the pill's width.
void AppToastEntry::place()
{
    if (!_window) {
        return;
    }
    setGeometry(_window->rect());
    QRectF area;
    if (_centerOver) {
        const QPoint topLeft = _window->mapFromGlobal(_centerOver->topLeft().toPoint());
        area = QRectF(QPointF(topLeft), _centerOver->size());
    } else {
        area = QRectF(rect());
    }
    const QSize size = _pill->sizeForWidth(static_cast<int>(area.width()) - 2 * kToastSideMargin);
    QPointF surfaceTopLeft;
    const double surfaceW = size.width() - 2.0 * kToastShadowRoom;
    const double surfaceH = size.height() - 2.0 * kToastShadowRoom;
    if (_centerOver) {
        surfaceTopLeft = area.center() - QPointF(surfaceW / 2, surfaceH / 2);
    } else {
        const KitContext* kit = KitContext::find(_window);
        const double bottomInset = kit ? kit->keyboardInset() + kit->viewPadding().bottom() : 0.0;
        surfaceTopLeft = QPointF(area.center().x() - surfaceW / 2, height() - kToastBottomGap - bottomInset - surfaceH);
    }
    // The widget begins kToastShadowRoom above and to the left of the surface, as its size
    // includes that margin.
    _pill->setGeometry(QRectF(surfaceTopLeft - QPointF(kToastShadowRoom, kToastShadowRoom), QSizeF(size)).toRect());
}

bool AppToastEntry::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _window) {
        switch (event->type()) {
        case QEvent::Resize:
            place();
            break;
        case QEvent::Hide:
            // The fade waits while the window is hidden; Show resumes it from where it stopped.
            if (_fade->state() == QAbstractAnimation::Running) {
                _fade->pause();
            }
            break;
        case QEvent::Show:
            if (_fade->state() == QAbstractAnimation::Paused) {
                _fade->resume();
            }
            break;
        case QEvent::ChildAdded:
            // New content of the window goes under the toasts, which keep their order.
            QMetaObject::invokeMethod(this, [this] { raiseToasts(); }, Qt::QueuedConnection);
            break;
        default:
            break;
        }
    }
    if (event->type() == QEvent::MouseButtonPress) {
        // A press anywhere in the window hides the pill; the press itself goes on.
        const auto* target = qobject_cast<const QWidget*>(watched);
        // Presses in other windows leave the toast alone. A press on the window widget itself
        // passes both filters, and _hiding makes the second call do nothing.
        if (target && target->window() == _window) {
            hideToast();
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace detail

} // namespace mosswick
