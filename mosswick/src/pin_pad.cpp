/*
 * Draws the PIN pad and wires it to a PinEntry, which holds the typing and verification state.
 * Presses on the keys and key events go into the entry; its changed() signal runs
 * PinPadPanel::refresh, which pushes the state back into the dots, the number pad and the keys,
 * and rejected() starts the shake. New options go through setOptions, which sets up the entry, the
 * dots and the part above them again. Theme, texts and timers are found through the widget that
 * asks, so they depend on where it stands. A status panel and a scaffold around the pad complete
 * the set.
 */
#include "mosswick/src/pin_pad.h"

#include "base/clock.h"
#include "mosswick/src/app_screen_bar.h"
#include "mosswick/src/auth_scaffold.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/matrix_wallpaper.h"
#include "mosswick/src/surface_painting.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QAccessible>
#include <QEasingCurve>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace mosswick {

// OutBounce runs from 0 to 1 with bounces; folding it around 0.5 gives a shift that starts and
// ends at 0 and never goes negative, so the row swings to one side and back. A bounce value of
// 0.25 gives (0.5 - 0.25) * 2 = 0.5 of the distance, 0.5 gives the full distance, and 1 gives 0.
double pinShakeOffset(double t)
{
    const double b = QEasingCurve(QEasingCurve::OutBounce).valueForProgress(std::clamp(t, 0.0, 1.0));
    return (0.5 - std::abs(0.5 - b)) * 2 * kPinShakeDistance;
}

namespace detail {

namespace {

QColor onSurface(const QWidget* w)
{
    return QColor::fromRgba(AppTheme::of(w).colorScheme.onSurface);
}

// A variant colour of 0 counts as not set in the scheme and falls back to onSurface.
QColor onSurfaceVariant(const QWidget* w)
{
    const ColorScheme& s = AppTheme::of(w).colorScheme;
    return QColor::fromRgba(s.onSurfaceVariant ? s.onSurfaceVariant : s.onSurface);
}

ToolkitTexts toolkitTextsOf(const QWidget* w)
{
    const KitContext* kit = KitContext::find(w);
    return kit ? kit->toolkitTexts() : ToolkitTexts();
}

} // namespace

// The pad's timers come from the kit context of the window it stands in, looked
// up when a timer starts (the pad is made before it is put in a window).
class ContextTimers final : public base::TimerService
{
public:
    explicit ContextTimers(const QWidget* widget) : _widget(widget) {}

    [[nodiscard]] std::unique_ptr<base::Timer> startOneShot(std::chrono::milliseconds delay,
                                                            std::function<void()> callback) override
    {
        return service().startOneShot(delay, std::move(callback));
    }
    [[nodiscard]] std::unique_ptr<base::Timer> startPeriodic(std::chrono::milliseconds interval,
                                                             std::function<void()> callback) override
    {
        return service().startPeriodic(interval, std::move(callback));
    }

private:
    // Asked anew for each timer, so a pad that moves to another kit context gets that context's
    // timers from its next start on; with no context, the shared Qt timers serve.
    [[nodiscard]] base::TimerService& service() const
    {
        const KitContext* kit = KitContext::find(_widget);
        return kit ? kit->timers() : base::QtTimerService::instance();
    }
    const QWidget* _widget;
};

// Text with its first occurrence of a highlight in weight 600, wrapped to the width.
class SpanText final : public QWidget
{
public:
    SpanText(QString text, QString highlight, QWidget* parent) : QWidget(parent), _text(std::move(text))
    {
        // An empty highlight would match at position 0, so it is ruled out first. When the
        // highlight does not occur, its length stays 0 and the text is drawn plain.
        const qsizetype at = highlight.isEmpty() ? -1 : _text.indexOf(highlight);
        if (at >= 0) {
            _highlightStart = static_cast<int>(at);
            _highlightLength = static_cast<int>(highlight.size());
        }
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAccessibleName(_text);
    }

    [[nodiscard]] bool hasHighlight() const { return _highlightLength > 0; }
    // The number of wrapped lines times the style's line height, rounded up: three lines of 24
    // give 72. The width passed must be the one the text will really get, or the height will not
    // fit the painted lines.
    [[nodiscard]] int heightFor(double width) const
    {
        return static_cast<int>(std::ceil(layOut(width).size() * lineHeight()));
    }
    [[nodiscard]] double naturalWidth() const
    {
        QTextLayout layout(_text, style().font(scale(), _text));
        layout.setFormats(formats());
        layout.beginLayout();
        QTextLine line = layout.createLine();
        const double w = line.isValid() ? line.naturalTextWidth() : 0;
        layout.endLayout();
        return w;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setPen(onSurfaceVariant(this));
        const double lh = lineHeight();
        QTextLayout layout(_text, style().font(scale(), _text));
        layout.setFormats(formats());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        option.setTextDirection(layoutDirection());
        option.setAlignment(Qt::AlignLeading);
        layout.setTextOption(option);
        layout.beginLayout();
        // Centres the whole block of lines; each line is then centred in its own slot of lh,
        // because the font's height and the style's line height may differ.
        double y = (height() - heightFor(width())) / 2.0;
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width());
            // Lines start at the reading edge.
            const double x = rtl ? width() - line.naturalTextWidth() : 0;
            line.setPosition(QPointF(x, y + (lh - line.height()) / 2));
            y += lh;
        }
        layout.endLayout();
        layout.draw(&p, QPointF(0, 0));
    }

private:
    [[nodiscard]] TextStyle style() const { return AppTheme::of(this).textTheme.bodyLarge; }
    [[nodiscard]] double scale() const
    {
        return textScaleOf(this);
    }
    [[nodiscard]] double lineHeight() const { return style().lineHeight(scale()); }
    [[nodiscard]] QList<QTextLayout::FormatRange> formats() const
    {
        if (!hasHighlight()) {
            return {};
        }
        QTextLayout::FormatRange range;
        range.start = _highlightStart;
        range.length = _highlightLength;
        range.format.setFontWeight(600);
        return {range};
    }
    // Breaks the text just to count its lines. Font, highlight format and wrap mode must match
    // those in paintEvent: weight 600 can make a word wider and push it to the next line, and a
    // mismatch would make heightFor disagree with what is painted.
    [[nodiscard]] QList<int> layOut(double width) const
    {
        QList<int> starts;
        QTextLayout layout(_text, style().font(scale(), _text));
        layout.setFormats(formats());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // A card narrower than its fixed parts gives a negative text width; a minimum of 1
            // keeps the line breaking valid.
            line.setLineWidth(std::max(1.0, width));
            starts.append(line.textStart());
        }
        layout.endLayout();
        return starts;
    }

    QString _text;
    int _highlightStart = 0;
    int _highlightLength = 0;
};

// The prompt panel: a rounded surface at most 400 wide with the icon, the text and a close button.
class PinPromptView final : public QWidget
{
public:
    PinPromptView(const PinPadPromptPanel& prompt, QWidget* parent) : QWidget(parent), _prompt(prompt)
    {
        setObjectName(QStringLiteral("pinPadPrompt"));
        _text = new SpanText(prompt.text, prompt.highlight, this);
        if (prompt.leading) {
            // The factory's widget becomes a child below, so it is destroyed with the prompt; a
            // factory that returns null leaves the painted icon in use.
            _leading = prompt.leading();
            if (_leading) {
                _leading->setParent(this);
            }
        }
        const QString tooltip = prompt.closeTooltip.isEmpty() ? toolkitTextsOf(parent).close : prompt.closeTooltip;
        _close = new AppIconButton(icons::close(), tooltip, prompt.onClose, this);
        _close->setObjectName(QStringLiteral("pinPadPromptClose"));
        _close->setPadding(4);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    [[nodiscard]] SpanText* text() const { return _text; }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    // The row is as tall as the tallest of the icon, the close button and the wrapped text, plus
    // the padding above and below. The text width must be worked out as in place(), or the text
    // would get a width its height was not measured for. With a 400-wide card, 12 + 10 + 8 + 4 =
    // 34 go to edges and gaps, leaving 366 for the icon, the text and the button.
    [[nodiscard]] int heightForWidth(int width) const override
    {
        const QRectF card = cardRect(width);
        const double textWidth = card.width() - kStart - kPromptIcon - kIconGap - kCloseGap - closeSize() - kPad;
        const double row = std::max({double(kPromptIcon), double(closeSize()), double(_text->heightFor(textWidth))});
        return static_cast<int>(std::ceil(row + 2 * kPad));
    }
    [[nodiscard]] QSize sizeHint() const override
    {
        const int w = static_cast<int>(std::ceil(kStart + kPromptIcon + kIconGap + _text->naturalWidth() + kCloseGap +
                                                 closeSize() + kPad)) +
                      2 * kPinPromptMargin;
        const int clamped = std::min(w, kPinPromptMaxWidth + 2 * kPinPromptMargin);
        return {clamped, heightForWidth(clamped)};
    }
    // Centres the card and keeps the margins at its sides; a width smaller than both margins gives
    // an empty card, not a negative one. The height is the widget's present one, so heightForWidth
    // uses only the width of the result.
    [[nodiscard]] QRectF cardRect(double width) const
    {
        const double w = std::max(0.0, std::min<double>(kPinPromptMaxWidth, width - 2 * kPinPromptMargin));
        return {(width - w) / 2, 0, w, double(height())};
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        place();
    }
    void changeEvent(QEvent* event) override
    {
        // The mirrored positions are computed in place(), so a change of direction needs a new
        // placement even when the size stays the same.
        if (event->type() == QEvent::LayoutDirectionChange) {
            place();
        }
        QWidget::changeEvent(event);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ColorScheme& s = AppTheme::of(this).colorScheme;
        const QColor surface = QColor::fromRgba(s.surfaceContainerHighest ? s.surfaceContainerHighest : s.surface);
        p.fillPath(roundedPath(cardRect(width()), CornerRadii::all(kPinPromptRadius)), surface);
        if (!_leading) {
            const QColor c = _prompt.iconColor.isValid() ? _prompt.iconColor : onSurfaceVariant(this);
            _prompt.icon.paint(p, _iconRect, c, layoutDirection());
        }
    }

private:
    static constexpr int kStart = 12;
    static constexpr int kPad = 4;
    static constexpr int kPromptIcon = kPinPromptIconSize;
    static constexpr int kIconGap = 10;
    static constexpr int kCloseGap = 8;
    [[nodiscard]] int closeSize() const { return _close->sizeHint().width(); }

    void place()
    {
        const QRectF card = cardRect(width());
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const double inner = card.height() - 2 * kPad;
        const double textWidth = card.width() - kStart - kPromptIcon - kIconGap - kCloseGap - closeSize() - kPad;
        // Laid out from the start edge; mirrored for right-to-left.
        auto visual = [&](double start, double w, double h) {
            // Takes a distance from the reading edge and returns real coordinates, centred
            // vertically. For a card from 16 to 416, a 20-wide part at start 12 lies at 28 left to
            // right and at 416 - 12 - 20 = 384 right to left.
            const double x = rtl ? card.right() - start - w : card.left() + start;
            return QRectF(x, card.top() + kPad + (inner - h) / 2, w, h);
        };
        _iconRect = visual(kStart, kPromptIcon, kPromptIcon);
        if (_leading) {
            _leading->setGeometry(_iconRect.toRect());
        }
        const double textStart = kStart + kPromptIcon + kIconGap;
        // toAlignedRect rounds outwards, so the text does not get less width than the one its
        // height was measured with.
        _text->setGeometry(visual(textStart, textWidth, _text->heightFor(textWidth)).toAlignedRect());
        const double closeStart = textStart + textWidth + kCloseGap;
        _close->move(visual(closeStart, closeSize(), closeSize()).topLeft().toPoint());
        _close->setIconColor(onSurfaceVariant(this));
        update();
    }

    PinPadPromptPanel _prompt;
    SpanText* _text;
    QWidget* _leading = nullptr;
    AppIconButton* _close;
    QRectF _iconRect;
};

// The dots, one per digit of the PIN, in a box 48 high; a spinner in their place
// while a slow verification runs; minus and plus in 40-wide slots around them.
class PinDots final : public QWidget
{
public:
    explicit PinDots(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("pinPadDots"));
        setFixedHeight(kPinDotsBoxHeight);
        // A PIN reads left to right in every language.
        setLayoutDirection(Qt::LeftToRight);
        _spinner = new CircularSpinner(kPinSpinnerSize, kPinSpinnerStroke, this);
        _spinner->setObjectName(QStringLiteral("pinPadSpinner"));
        _spinner->hide();
    }

    // Sets the row up for a length. The fills go back to 0 even when the length is unchanged, so
    // setState has to follow to show digits already entered; the panel's setOptions does this
    // through refresh. It must also run before the first paint: _length starts at 4 while _fill is
    // still empty, and paintEvent reads one fill per dot.
    void configure(int length, const std::function<void(int)>& onLengthChanged)
    {
        _length = length;
        delete _minus;
        delete _plus;
        _minus = nullptr;
        _plus = nullptr;
        _slots = static_cast<bool>(onLengthChanged);
        if (_slots) {
            const ToolkitTexts texts = toolkitTextsOf(this);
            auto make = [&](const Icon& icon, const QString& name, int to) {
                // Each button carries the length it asks for, fixed when it is made, so it is
                // right only for the length given to this call.
                auto* b = new AppIconButton(
                    icon, name, [onLengthChanged, to] { onLengthChanged(to); }, this);
                b->setIconSize(kPinLengthIconSize);
                b->setPadding(4);
                b->show();
                return b;
            };
            // At the ends of the range one button is left out while both slots stay reserved, so
            // the dots keep their place: length 4 has only the plus, 8 only the minus, and 5 to 7
            // have both.
            if (length >= kPinMinLength + 1) {
                _minus = make(icons::remove(), texts.pinShorter, length - 1);
                _minus->setObjectName(QStringLiteral("pinPadShorter"));
            }
            if (length <= kPinMaxLength - 1) {
                _plus = make(icons::add(), texts.pinLonger, length + 1);
                _plus->setObjectName(QStringLiteral("pinPadLonger"));
            }
        }
        // _fill and _animations hold one entry per dot, and centres() gives as many; a negative
        // length yields none.
        _fill.assign(static_cast<std::size_t>(std::max(0, length)), 0.0);
        for (QVariantAnimation* a : _animations) {
            delete a;
        }
        _animations.assign(_fill.size(), nullptr);
        place();
    }

    // Runs at every refresh, so animateTo has to cope with unchanged targets. An error outranks
    // the spinner and empties all the discs.
    void setState(int entered, bool error, bool spinner)
    {
        _error = error;
        _spinnerShown = spinner && !error;
        _spinner->setColor(AppColors::primaryOf(this));
        _spinner->setVisible(_spinnerShown);
        for (std::size_t i = 0; i < _fill.size(); ++i) {
            animateTo(i, static_cast<int>(i) < entered && !error ? 1.0 : 0.0);
        }
        // Needed here because place() also hides or shows the length buttons, which give way to
        // the spinner.
        place();
        update();
    }

    void setShake(double dx)
    {
        _shake = dx;
        place();
        update();
    }

    [[nodiscard]] double shake() const { return _shake; }
    // One x per dot, with the shake included. With cells 40 wide, four dots and a width of 320,
    // the content is 160 wide and starts at 80, and the centres are 100, 140, 180 and 220. Two
    // 40-wide slots widen the content to 240 and move its start to 40, but the dots still begin at
    // 80.
    [[nodiscard]] std::vector<double> centres() const
    {
        std::vector<double> out;
        const double cell = kPinDotSize + 2 * pinDotPadding(_length);
        for (int i = 0; i < _length; ++i) {
            out.push_back(dotsStart() + i * cell + cell / 2);
        }
        return out;
    }
    [[nodiscard]] bool spinnerShown() const { return _spinnerShown; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        place();
    }
    void paintEvent(QPaintEvent*) override
    {
        if (_spinnerShown) {
            return;
        }
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor primary = AppColors::primaryOf(this);
        const QColor ring = _error ? QColor::fromRgba(AppTheme::of(this).colorScheme.error) : primary;
        const double cy = height() / 2.0;
        const std::vector<double> xs = centres();
        for (std::size_t i = 0; i < xs.size(); ++i) {
            const QPointF c(xs[i], cy);
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(ring, kPinDotRing));
            // The pen straddles the ellipse, so the radius gives up half the stroke to keep the
            // outer edge at the dot size.
            const double ringRadius = (kPinDotSize - kPinDotRing) / 2;
            p.drawEllipse(c, ringRadius, ringRadius);
            // The ease-out-back curve overshoots below zero on the way out: no disc then.
            const double r = std::max(0.0, _fill[i]) * kPinDotSize / 2;
            if (r > 0) {
                p.setPen(Qt::NoPen);
                p.setBrush(primary);
                p.drawEllipse(c, r, r);
            }
        }
    }

private:
    [[nodiscard]] double contentWidth() const
    {
        return _length * (kPinDotSize + 2 * pinDotPadding(_length)) + (_slots ? 2 * kPinLengthSlotWidth : 0);
    }
    // The shake enters here once and so moves dots and slots together; place() adds it separately
    // to the spinner, which is not placed from this start.
    [[nodiscard]] double contentStart() const { return (width() - contentWidth()) / 2 + _shake; }
    [[nodiscard]] double dotsStart() const { return contentStart() + (_slots ? kPinLengthSlotWidth : 0); }

    void place()
    {
        const double cy = height() / 2.0;
        const QSize s = _spinner->sizeHint();
        _spinner->move(static_cast<int>(std::lround(width() / 2.0 + _shake - s.width() / 2.0)),
                       static_cast<int>(std::lround(cy - s.height() / 2.0)));
        auto centre = [&](AppIconButton* b, double slotStart) {
            if (!b) {
                return;
            }
            const QSize bs = b->sizeHint();
            b->move(static_cast<int>(std::lround(slotStart + (kPinLengthSlotWidth - bs.width()) / 2.0)),
                    static_cast<int>(std::lround(cy - bs.height() / 2.0)));
            b->setVisible(!_spinnerShown);
        };
        centre(_minus, contentStart());
        centre(_plus, contentStart() + contentWidth() - kPinLengthSlotWidth);
    }

    // Moves one dot's fill to its target. A finished animation stays in _animations, and its end
    // value tells that the dot is already there; without one, the fill itself tells. When the
    // target turns in mid-run, the new animation starts from the present fill, so the disc does
    // not jump. With animations off the fill is set at once and the caller's update() paints it.
    void animateTo(std::size_t i, double target)
    {
        QVariantAnimation*& a = _animations[i];
        if (a && a->endValue().toDouble() == target) {
            return;
        }
        if (!a && _fill[i] == target) {
            return;
        }
        const int ms = animationDuration(this, kPinDotFillMs);
        delete a;
        a = nullptr;
        if (ms <= 0) {
            _fill[i] = target;
            return;
        }
        a = new QVariantAnimation(this);
        a->setStartValue(_fill[i]);
        a->setEndValue(target);
        a->setDuration(ms);
        a->setEasingCurve(QEasingCurve::OutBack);
        // The captured index stays valid because configure deletes the animations whenever it
        // resizes _fill.
        connect(a, &QVariantAnimation::valueChanged, this, [this, i](const QVariant& v) {
            _fill[i] = v.toDouble();
            update();
        });
        a->start();
    }

    int _length = kPinMinLength;
    bool _slots = false;
    bool _error = false;
    bool _spinnerShown = false;
    double _shake = 0;
    std::vector<double> _fill;
    std::vector<QVariantAnimation*> _animations;
    CircularSpinner* _spinner;
    AppIconButton* _minus = nullptr;
    AppIconButton* _plus = nullptr;
};

// The number pad: at most 320 wide, four rows of three keys spread evenly, dimmed
// to 0.35 while the spinner shows. It reads left to right in every language.
class PinNumPad final : public QWidget
{
public:
    explicit PinNumPad(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("pinPadNumPad"));
        setLayoutDirection(Qt::LeftToRight);
        setFixedHeight(kPinNumPadHeight);
        _opacityAnimation = new QVariantAnimation(this);
        connect(_opacityAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            _opacity = v.toDouble();
            update();
            // The keys read opacity() when they paint, so they have to be repainted at each step.
            for (QWidget* k : _keys) {
                k->update();
            }
        });
    }

    // Only stores the key. The order of the calls decides its cell, and it is moved there at the
    // next resize, so keys have to be added before the pad is laid out.
    void addKey(QWidget* key) { _keys.push_back(key); }
    [[nodiscard]] double opacity() const { return _opacity; }
    // The animation's end value serves as memory of the last target, so repeated calls from
    // refresh neither restart a running fade nor repeat a finished one. Before the first fade
    // there is no end value, and _opacity is compared instead. A turn during a fade continues from
    // the opacity reached.
    void setDimmed(bool dimmed)
    {
        const double target = dimmed ? kPinPadBusyOpacity : 1.0;
        if (_opacityAnimation->endValue().isValid() && _opacityAnimation->endValue().toDouble() == target) {
            return;
        }
        if (!_opacityAnimation->endValue().isValid() && _opacity == target) {
            return;
        }
        _opacityAnimation->stop();
        const int ms = animationDuration(this, kPinPadDimMs);
        _opacityAnimation->setStartValue(_opacity);
        _opacityAnimation->setEndValue(target);
        if (ms <= 0) {
            _opacity = target;
            for (QWidget* k : _keys) {
                k->update();
            }
            return;
        }
        _opacityAnimation->setDuration(ms);
        _opacityAnimation->start();
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // Keys spread evenly: equal room before, between and after them.
        const double w = std::min<double>(kPinNumPadMaxWidth, width());
        const double left = (width() - w) / 2;
        // At a width of 320 the gap is (320 - 3 * 80) / 4 = 20 and the columns start at 20, 120
        // and 220. Below 240 the gap stays 0, so the keys touch but do not overlap.
        const double gap = std::max(0.0, (w - 3 * kPinKeyWidth) / 4);
        for (std::size_t i = 0; i < _keys.size(); ++i) {
            // Cells follow the order in which the panel adds the keys: index 9 is the extra key,
            // 10 the zero and 11 Backspace, which together fill the fourth row.
            const int row = static_cast<int>(i) / 3;
            const int col = static_cast<int>(i) % 3;
            _keys[i]->move(static_cast<int>(std::lround(left + gap + col * (kPinKeyWidth + gap))), row * kPinKeyHeight);
        }
    }

private:
    std::vector<QWidget*> _keys;
    double _opacity = 1.0;
    QVariantAnimation* _opacityAnimation;
};

// One key of the number pad: an 80 × 60 area with radius 8 that acts on press.
class PinPadKey final : public TapTarget
{
public:
    PinPadKey(PinNumPad* pad, std::function<void()> action) : TapTarget(pad), _pad(pad)
    {
        setFixedSize(kPinKeyWidth, kPinKeyHeight);
        // The pad keeps the keyboard focus; the keys never take it.
        setFocusPolicy(Qt::NoFocus);
        setAction(std::move(action));
        connect(this, &QAbstractButton::pressed, this, [this] {
            if (!_inert && _action) {
                _action();
            }
        });
    }

    void setAction(std::function<void()> action) { _action = std::move(action); }
    void setLabel(const QString& label)
    {
        _label = label;
        setText(label);
        update();
    }
    void setIcon(Icon icon, double size, QColor color, const QString& accessibleName)
    {
        _icon = std::move(icon);
        _iconSize = size;
        _iconColor = color;
        setAccessibleName(accessibleName);
        update();
    }
    // Inert is not the same as disabled: presses do nothing and the state layer is gone, but the
    // key otherwise looks as before. Dimming comes from the pad's opacity alone.
    void setInert(bool inert)
    {
        _inert = inert;
        update();
    }
    [[nodiscard]] bool isInert() const { return _inert; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    PinNumPad* _pad;
    std::function<void()> _action;
    QString _label;
    Icon _icon;
    double _iconSize = 24;
    QColor _iconColor;
    bool _inert = false;
};

void PinPadKey::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(_pad->opacity());
    const QColor fg = onSurface(this);
    if (const double o = _inert ? 0.0 : stateLayerOpacity(); o > 0) {
        p.fillPath(roundedPath(QRectF(rect()), CornerRadii::all(kPinKeyRadius)), withAlpha(fg, o));
    }
    // A label wins over an icon; the return keeps the two from being drawn on top of each other.
    if (!_label.isEmpty()) {
        const TextStyle style = AppTheme::of(this).textTheme.headlineMedium.withWeight(500);
        p.setFont(style.font(textScaleOf(this)));
        p.setPen(fg);
        p.drawText(QRectF(rect()), Qt::AlignCenter, _label);
        return;
    }
    if (!_icon.isNull()) {
        const QRectF box(QPointF(width() / 2.0 - _iconSize / 2, height() / 2.0 - _iconSize / 2),
                         QSizeF(_iconSize, _iconSize));
        // An invalid colour, as refresh passes for Backspace and clear, means the same colour as
        // the labels.
        _icon.paint(p, box, _iconColor.isValid() ? _iconColor : fg, layoutDirection());
    }
}

} // namespace detail

// --- PinPadPanel -------------------------------------------------------------

PinPadPanel::PinPadPanel(Options options, QWidget* parent)
    : QWidget(parent), _o(std::move(options)), _timers(std::make_unique<detail::ContextTimers>(this))
{
    setObjectName(QStringLiteral("pinPad"));
    setFocusPolicy(Qt::StrongFocus);
    _entry = new PinEntry(*_timers, this);
    // Set before changed() is connected below, because refresh needs the dots, the pad and the
    // keys, which do not exist yet.
    _entry->setPinLength(_o.pinLength);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _dots = new detail::PinDots(this);
    column->addWidget(_dots);
    column->addSpacing(kPinPadGap);
    _pad = new detail::PinNumPad(this);
    auto addKey = [this](const QString& name, std::function<void()> action) {
        auto* key = new detail::PinPadKey(_pad, std::move(action));
        key->setObjectName(name);
        _pad->addKey(key);
        _keys.push_back(key);
        return key;
    };
    for (int d = 1; d <= 9; ++d) {
        addKey(QStringLiteral("pinKey%1").arg(d), [this, d] { _entry->appendDigit(d); })->setLabel(QString::number(d));
    }
    // Has no action yet; refresh gives it one according to the options and the digits entered.
    _extraKey = addKey(QStringLiteral("pinKeyExtra"), {});
    addKey(QStringLiteral("pinKey0"), [this] { _entry->appendDigit(0); })->setLabel(QStringLiteral("0"));
    _backKey = addKey(QStringLiteral("pinKeyBackspace"), [this] { _entry->backspace(); });
    column->addWidget(_pad);

    _shake = new QVariantAnimation(this);
    _shake->setStartValue(0.0);
    _shake->setEndValue(1.0);
    connect(_shake, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { _dots->setShake(pinShakeOffset(v.toDouble())); });
    connect(_shake, &QVariantAnimation::finished, this, [this] { _dots->setShake(0); });

    connect(_entry, &PinEntry::changed, this, [this] { refresh(); });
    connect(_entry, &PinEntry::rejected, this, [this] {
        // The platform's vibration has no desktop counterpart; the shake says it.
        const int ms = animationDuration(this, kPinShakeMs);
        if (ms <= 0) {
            return;
        }
        // A rejection during a running shake starts it again from the beginning. The entry emits
        // changed() before rejected(), so the rings already have the error colour by now.
        _shake->stop();
        _shake->setDuration(ms);
        _shake->start();
    });
    setOptions(_o);
}

PinPadPanel::~PinPadPanel() = default;

// Replaces all options at once. A new length empties the entry, and its changed() runs refresh
// while the dots still have the old count; that works because no digit is entered then. The
// refresh at the end is needed in any case: an equal length emits nothing, yet configure has
// emptied the dots.
void PinPadPanel::setOptions(Options options)
{
    _o = std::move(options);
    _entry->setVerify(_o.onCompleted);
    _entry->setLog(_o.onLog);
    _entry->setPinLength(_o.pinLength);
    _dots->configure(_o.pinLength, _o.onLengthChanged);
    rebuildTop();
    refresh();
}

// The top part is optional, and the prompt wins over the subtitle when both are set. Positions 0
// and 1 of the column belong to it and its gap; without it the dots are at 0.
void PinPadPanel::rebuildTop()
{
    auto* column = static_cast<QVBoxLayout*>(layout());
    if (_top) {
        // The widget and the gap after it.
        delete column->takeAt(1);
        // Taken after the gap, since removing index 0 first would shift the gap to 0. Deleting a
        // layout item leaves its widget alive, which is why _top is deleted on its own.
        delete column->takeAt(0);
        delete _top;
        _top = nullptr;
    }
    if (_o.promptPanel) {
        _top = new detail::PinPromptView(*_o.promptPanel, this);
    } else if (_o.subtitle) {
        auto* subtitle = new TextView(*_o.subtitle, this);
        subtitle->setObjectName(QStringLiteral("pinPadSubtitle"));
        subtitle->setStyleProvider([](const QWidget* w) { return AppTheme::of(w).textTheme.bodyLarge; });
        subtitle->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        _top = subtitle;
    }
    if (_top) {
        column->insertWidget(0, _top);
        column->insertSpacing(1, kPinPadGap);
    }
}

// Copies the entry's state into the widgets. It sets everything each time and keeps no record of
// what changed, so it can be repeated freely once the constructor has made the parts.
void PinPadPanel::refresh()
{
    const PinEntry& e = *_entry;
    _dots->setState(e.enteredCount(), e.showsError(), e.showsSpinner());
    _pad->setDimmed(e.showsSpinner());
    const ToolkitTexts texts = detail::toolkitTextsOf(this);
    _dots->setAccessibleName(texts.pinProgress.arg(e.enteredCount()).arg(e.pinLength()));
    for (detail::PinPadKey* k : _keys) {
        // Busy also covers the hold after a rejection, so after a wrong PIN the keys stay inert
        // until the hold ends.
        k->setInert(e.isBusy());
    }
    _backKey->setIcon(icons::backspaceOutlined(), 24, {}, texts.pinBackspace);
    detail::PinPadKey* extra = _extraKey;
    // The first case that applies decides: an extra icon from the options, else a clear key while
    // digits are entered, else nothing. With showClearKey and no icon, the key appears at the
    // first digit and goes when Backspace removes the last one.
    if (_o.extraKeyIcon) {
        extra->setIcon(_o.extraKeyIcon->icon, _o.extraKeyIcon->size, _o.extraKeyIcon->color,
                       _o.extraKeyIcon->accessibleName);
        extra->setAction(_o.onExtraKey);
        extra->show();
    } else if (_o.showClearKey && e.enteredCount() > 0) {
        extra->setIcon(icons::close(), kPinExtraKeyIconSize, {}, texts.pinClear);
        extra->setAction([this] { _entry->clear(); });
        extra->show();
    } else {
        // An empty 80 × 60 space.
        extra->setAction({});
        // The pad places its keys by index without a layout, so hiding this one moves none of the
        // others.
        extra->hide();
    }
    if (QAccessible::isActive()) {
        QAccessibleEvent event(_dots, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

double PinPadPanel::padOpacity() const
{
    return _pad->opacity();
}

double PinPadPanel::shakeOffset() const
{
    return _dots->shake();
}

bool PinPadPanel::isShaking() const
{
    return _shake->state() == QAbstractAnimation::Running;
}

QWidget* PinPadPanel::dots() const
{
    return _dots;
}

QWidget* PinPadPanel::numPad() const
{
    return _pad;
}

std::vector<double> PinPadPanel::dotCentres() const
{
    return _dots->centres();
}

bool PinPadPanel::event(QEvent* event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        // Keys the pad answers go to it before any shortcut of the window (the root Escape).
        auto* key = static_cast<QKeyEvent*>(event);
        // Asking changes nothing in the entry. Accepting the override makes Qt send the key as a
        // normal key press, and keyPressEvent acts on it then; Escape with an empty, idle entry is
        // not claimed and stays free for shortcuts.
        if (_entry->keyAction(key->key(), key->text()) != PinKeyAction::none) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void PinPadPanel::keyPressEvent(QKeyEvent* event)
{
    // True even when the entry changed nothing, such as for a digit typed while busy, so that key
    // does not travel on to the parents.
    if (_entry->handleKey(event->type(), event->key(), event->text())) {
        event->accept();
        return;
    }
    // Not the pad's: Escape with nothing entered reaches the screen behind.
    event->ignore();
}

void PinPadPanel::keyReleaseEvent(QKeyEvent* event)
{
    event->ignore();
}

void PinPadPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The constructor may have run before the panel stood in its window, where the texts found are
    // the defaults; they are read again here.
    refresh();
    // Only the first show takes the focus; a panel hidden and shown again leaves it where it is.
    if (!_focusedOnce) {
        _focusedOnce = true;
        setFocus(Qt::OtherFocusReason);
        // A navigator that pushes the page focuses its first control afterwards; the pad wins.
        QMetaObject::invokeMethod(
            this, [this] { setFocus(Qt::OtherFocusReason); }, Qt::QueuedConnection);
    }
}

// --- PinPadStatusPanel -------------------------------------------------------

PinPadStatusPanel::PinPadStatusPanel(std::optional<QString> status, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pinPadStatus"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* box = new QWidget(this);
    // Keeps the dots' height even when the row is hidden, so the panel does not shrink without a
    // status.
    box->setMinimumHeight(kPinDotsBoxHeight);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    _row = new QWidget(box);
    auto* row = new QHBoxLayout(_row);
    row->setContentsMargins(24, 0, 24, 0);
    row->setSpacing(0);
    _spinner = new CircularSpinner(kPinSpinnerSize, kPinSpinnerStroke, _row);
    row->addWidget(_spinner, 0, Qt::AlignVCenter);
    row->addSpacing(12);
    _text = new TextView(QString(), _row);
    _text->setObjectName(QStringLiteral("pinPadStatusText"));
    _text->setStyleProvider([](const QWidget* w) { return AppTheme::of(w).textTheme.titleLarge; });
    _text->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    row->addWidget(_text, 1);
    boxLayout->addWidget(_row, 0, Qt::AlignCenter);
    column->addWidget(box);
    column->addSpacing(kPinPadGap);
    column->addSpacing(kPinStatusEmptyHeight);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setStatus(std::move(status));
}

// No status hides the text and the spinner together. An empty string still counts as a status and
// shows the spinner without words.
void PinPadStatusPanel::setStatus(std::optional<QString> status)
{
    _status = std::move(status);
    _text->setText(_status.value_or(QString()));
    _spinner->setColor(AppColors::primaryOf(this));
    _row->setVisible(_status.has_value());
    updateGeometry();
}

// --- PinPadScaffold ----------------------------------------------------------

PinPadScaffold::PinPadScaffold(Options options, QWidget* parent) : QWidget(parent)
{
    // Made without a parent and then handed to the body, so the panel is not in a window while its
    // constructor runs.
    _panel = new PinPadPanel(std::move(options.pad));
    // With an app bar the body gets no title, even if the options carry one.
    auto* body = new AuthBrandBody(options.appBar ? std::nullopt : options.title, options.content, _panel);
    AuthScaffold::Options frame;
    frame.appBar = options.appBar;
    frame.body = body;
    frame.background = new MatrixWallpaper;
    _scaffold = new AuthScaffold(frame, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_scaffold);
}

// Replaces the pad's options as a whole: a field left at its default in the new set does not keep
// its former value.
void PinPadScaffold::setPadOptions(PinPadPanel::Options pad)
{
    _panel->setOptions(std::move(pad));
}

} // namespace mosswick
