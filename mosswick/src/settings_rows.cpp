/*
 * Builds, lays out and paints settings rows, their switch, section headers and the rounded tiles
 * they sit in. SettingsListRow makes its child widgets once in build and uses no layout object:
 * layOutRow computes the rectangles for one of three forms, namely title with value, split
 * trailing area, or plain. heightForWidth runs it to measure; placeValueLayout runs it to move the
 * children and leaves the tappable rectangle in a dynamic property, which paintEvent reads for the
 * state layer. The section functions near the end stack rows and dividers into tiles, and the
 * widgets passed in become descendants of the returned one.
 */
#include "mosswick/src/settings_rows.h"

#include "mosswick/src/card_surfaces.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/text_view.h"

#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace mosswick {

namespace {

constexpr int kRowMinHeight = 48;
constexpr int kRowPadH = 16;
constexpr int kRowPadV = 12;
constexpr int kLeadingSize = 24;
constexpr int kLeadingGap = 12;
constexpr int kTrailingGap = 12;
constexpr int kChevronGap = 8;
constexpr int kChevronSize = 24;
constexpr int kTextGap = 2;

// Text that wraps is taller when narrower, so a widget that reports a height for a width is asked
// for it; for others the size hint stands whatever the width.
int preferredHeight(const QWidget* w, int width)
{
    return w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
}

// A 24 × 24 box holding a component centred, whose icons follow the row's secondary colour.
class LeadingBox final : public QWidget
{
public:
    LeadingBox(QWidget* child, QWidget* parent) : QWidget(parent), _child(child)
    {
        setFixedSize(kLeadingSize, kLeadingSize);
        child->setParent(this);
        const QSize s = child->sizeHint().boundedTo(QSize(kLeadingSize, kLeadingSize));
        child->setGeometry((kLeadingSize - s.width()) / 2, (kLeadingSize - s.height()) / 2, s.width(), s.height());
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setColor(QColor color)
    {
        QPalette pal = _child->palette();
        pal.setColor(QPalette::WindowText, color);
        _child->setPalette(pal);
    }

private:
    QWidget* _child;
};

// The split trailing area: its own tap target; the control inside does not react to pointers.
class TrailingArea final : public TapTarget
{
public:
    TrailingArea(QWidget* trailing, std::function<void()> onTap, QWidget* parent)
        : TapTarget(parent)
        , _trailing(trailing)
    {
        trailing->setParent(this);
        trailing->setAttribute(Qt::WA_TransparentForMouseEvents);
        for (QWidget* w : trailing->findChildren<QWidget*>()) {
            w->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        trailing->setFocusPolicy(Qt::NoFocus);
        // The callback is copied into the slot. With an empty one a click does nothing, yet it
        // still ends here and does not reach the row's own onTap.
        connect(this, &QAbstractButton::clicked, this, [onTap] {
            if (onTap) {
                onTap();
            }
        });
    }
    [[nodiscard]] QSize sizeHint() const override
    {
        const QSize t = _trailing->sizeHint();
        // The paddings have to match resizeEvent, where 28 is 12 + 16. A 39 × 24 switch asks for
        // 67 × 48, which is just the row's minimum height.
        return {12 + t.width() + 16, 12 + t.height() + 12};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (const double o = stateLayerOpacity(); o > 0) {
            QPainter p(this);
            p.fillRect(rect(), withAlpha(ListItemTextColors::itemText(this), o));
        }
    }
    void resizeEvent(QResizeEvent* event) override
    {
        TapTarget::resizeEvent(event);
        const QSize t = _trailing->sizeHint();
        // Centred in the area inside 12 start, 12 top, 16 end, 12 bottom.
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const int innerLeft = rtl ? 16 : 12;
        const int innerW = width() - 28;
        _trailing->setGeometry(innerLeft + (innerW - t.width()) / 2, (height() - t.height()) / 2, t.width(),
                               t.height());
    }

private:
    QWidget* _trailing;
};

// A vertical hairline 1 × 24 in the separator token.
class VerticalHairline final : public QWidget
{
public:
    explicit VerticalHairline(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // layOutRow gives this widget the full row height, so the centring happens here: in a row
        // 60 high the line runs from 18 to 42.
        p.fillRect(QRectF(0, (height() - 24) / 2.0, 1, 24), ListColors::separator(this));
    }
};

// A horizontal hairline with start and end indents.
class Hairline final : public QWidget
{
public:
    Hairline(int startIndent, int endIndent) : _start(startIndent), _end(endIndent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        // A start indent of 52 lies on the right in right-to-left text. A widget narrower than
        // both indents together paints nothing, since the width stops at 0.
        const int left = rtl ? _end : _start;
        const int right = rtl ? _start : _end;
        p.fillRect(QRect(left, 0, std::max(0, width() - left - right), 1), ListColors::separator(this));
    }

private:
    int _start;
    int _end;
};

} // namespace

// Takes off 36 for a leading box and its gap (24 + 12) and 32 for a chevron and its gap (24 + 8),
// so 328 becomes 260 with both. The inner max keeps the upper bound of clamp from dropping below
// the lower one when a very narrow row makes the width negative.
double labelValueAvailable(const LabelValueMeasure& m)
{
    const double a = m.width - (m.hasLeading ? 36 : 0) - (m.hasChevron ? 32 : 0);
    return std::clamp(a, 0.0, std::max(0.0, m.width));
}

// With 260 available, a title of 120, a value of 100 and an icon of 14 need 120 + 12 + 100 + 18 =
// 250 and share a line; a value of 110 brings 260, above the limit of 259.5, and the row stacks
// them. A subtitle rules out one line whatever the widths.
bool labelValueSideBySide(const LabelValueMeasure& m)
{
    if (m.hasSubtitle) {
        return false;
    }
    const double k = m.valueIconSize ? *m.valueIconSize + 4 : 0;
    return m.titleWidth + 12 + m.valueWidth + k <= labelValueAvailable(m) - 0.5;
}

SettingsListRow::SettingsListRow(Options options, QWidget* parent) : TapTarget(parent), _o(std::move(options))
{
    build();
}

QColor SettingsListRow::titleColor() const
{
    return _o.danger ? QColor::fromRgba(AppColors::danger) : ListItemTextColors::itemText(this);
}

QColor SettingsListRow::secondaryColor() const
{
    return _o.danger ? QColor::fromRgba(AppColors::danger) : ListColors::secondary(this);
}

QColor SettingsListRow::subtitleColor() const
{
    return _o.danger ? withAlpha(AppColors::danger, 0.65) : ListColors::secondary(this);
}

// Order counts: the subtitle must exist before the title's line limits are chosen, and the value
// before its resolved style sizes the icon. The style providers capture this and read the options
// when called, so they follow the current theme of the widget they are given.
void SettingsListRow::build()
{
    setAccessibleName(_o.title);
    if (_o.onTap) {
        connect(this, &QAbstractButton::clicked, this, [this] {
            if (_o.onTap) {
                _o.onTap();
            }
        });
    } else {
        // An inert row takes no focus, shows the arrow and is no button to anyone.
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::ArrowCursor);
        setButtonSemantics(this, false);
    }
    if (!_o.icon.isNull()) {
        auto* icon = new IconView(_o.icon, kLeadingSize, {}, this);
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        _leadingBox = icon;
    } else if (_o.leading) {
        _leadingBox = new LeadingBox(_o.leading, this);
    }
    const bool valueLayout = _o.value.has_value();
    _title = new TextView(_o.title, this);
    _title->setAttribute(Qt::WA_TransparentForMouseEvents);
    _title->setStyleProvider([this](const QWidget* w) {
        return AppTheme::of(w).textTheme.titleMedium.withWeight(400).withColor(titleColor()).merged(_o.titleStyle);
    });
    if (_o.subtitle) {
        _subtitle = new TextView(*_o.subtitle, this);
        _subtitle->setAttribute(Qt::WA_TransparentForMouseEvents);
        _subtitle->setStyleProvider(
            [this](const QWidget* w) { return AppTheme::of(w).textTheme.bodyMedium.withColor(subtitleColor()); });
        _subtitle->setMaxLines(_o.subtitleMaxLines.value_or(0));
    }
    if (valueLayout) {
        _value = new TextView(*_o.value, this);
        _value->setAttribute(Qt::WA_TransparentForMouseEvents);
        _value->setStyleProvider([this](const QWidget* w) {
            return AppTheme::of(w).textTheme.bodyMedium.withColor(secondaryColor()).merged(_o.valueStyle);
        });
        if (!_o.valueIcon.isNull()) {
            const TextStyle vs = _value->resolvedStyle();
            // The icon is as high as the scaled text, 21 for size 14 at a scale of 1.5. measure
            // repeats this formula to decide between one line and two, so the two must change
            // together.
            const double h = textScaleOf(this) * vs.size.value_or(14);
            auto* vi = new IconView(_o.valueIcon, h, {}, this);
            vi->setAttribute(Qt::WA_TransparentForMouseEvents);
            _valueElement = vi;
        }
    } else {
        _title->setMaxLines(_subtitle ? 0 : 2);
        if (!_subtitle && _o.titleReservedLines) {
            _title->setReservedLines(*_o.titleReservedLines);
            _title->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
        }
        if (_o.trailing) {
            if (_o.splitTrailing) {
                _trailingArea = new TrailingArea(_o.trailing, _o.onTrailingTap, this);
                // Whatever its name suggests, _mainPart holds the dividing line; the rectangle of
                // the main area lives in the dynamic property that placeValueLayout sets.
                _mainPart = new VerticalHairline(this);
            } else {
                _o.trailing->setParent(this);
                if (_o.trailing->accessibleName().isEmpty()) {
                    _o.trailing->setAccessibleName(_o.title);
                }
            }
        }
    }
    // A split row without a value gets no chevron, because the trailing area already holds that
    // edge. In other rows a trailing icon takes the chevron's place, even with the chevron flag
    // off.
    if ((_o.chevron || !_o.trailingIcon.isNull()) && !(_o.splitTrailing && !valueLayout && _o.trailing)) {
        auto* chevron = new IconView(_o.trailingIcon.isNull() ? icons::chevronRight() : _o.trailingIcon, kChevronSize,
                                     {}, this);
        // No member keeps the chevron: heightForWidth, placeValueLayout and paintEvent find it by
        // this object name, so a rename here must be repeated there.
        chevron->setObjectName(QStringLiteral("chevron"));
        chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setMinimumHeight(kRowMinHeight);
}

void SettingsListRow::setSelected(bool selected)
{
    _o.selected = selected;
    update();
}

LabelValueMeasure SettingsListRow::measure(int width) const
{
    LabelValueMeasure m;
    // Padding comes off both sides, so a row of 360 measures 328; a very narrow row gives a
    // negative number, which labelValueAvailable clamps.
    m.width = width - 2 * kRowPadH;
    m.hasLeading = _leadingBox != nullptr;
    m.hasChevron = _o.chevron || !_o.trailingIcon.isNull();
    m.hasSubtitle = _subtitle != nullptr;
    const double scale = textScaleOf(this);
    m.titleWidth = oneLineWidth(_o.title, _title->resolvedStyle(), scale);
    if (_value) {
        const TextStyle vs = _value->resolvedStyle();
        m.valueWidth = oneLineWidth(*_o.value, vs, scale);
        if (!_o.valueIcon.isNull()) {
            m.valueIconSize = scale * vs.size.value_or(14);
        }
    }
    return m;
}

namespace {

// Pairs a widget with its rectangle in left-to-right coordinates. Collecting these first lets a
// measuring run drop them and lets mirroring happen in one place.
struct Placed
{
    QWidget* widget;
    QRect rect;
};

} // namespace

// Lays the row out for a width in left-to-right coordinates, mirrors for
// right-to-left text, and returns the height. With `apply` off it only measures.
static int layOutRow(SettingsListRow* row, QWidget* leading, TextView* title, TextView* subtitle, TextView* value,
                     QWidget* valueIcon, QWidget* trailing, QAbstractButton* trailingArea, QWidget* divider,
                     QWidget* chevron, bool valueLayout, bool& sideBySide, const LabelValueMeasure& measure, int W,
                     bool apply, QRect* mainPartOut)
{
    std::vector<Placed> placed;
    const auto textBlockHeight = [&](int width) {
        int h = preferredHeight(title, width);
        if (subtitle) {
            h += kTextGap + preferredHeight(subtitle, width);
        }
        return h;
    };
    int height = 0;
    if (valueLayout) {
        int x = kRowPadH;
        const int right = W - kRowPadH - (chevron ? kChevronSize + kChevronGap : 0);
        if (leading) {
            x += kLeadingSize + kLeadingGap;
        }
        const int textW = std::max(0, right - x);
        sideBySide = labelValueSideBySide(measure);
        const int iconW = valueIcon ? valueIcon->width() + 4 : 0;
        int contentH = 0;
        std::vector<Placed> text;
        if (sideBySide) {
            const int valueW = static_cast<int>(std::ceil(measure.valueWidth));
            // In a row of 360 with leading box and chevron, text runs from 52 to 312. A value of
            // 100 and an icon of 14 leave the title 260 - 12 - 100 - 18 = 130, with the icon at
            // 194 and the value at 212.
            const int titleW = std::max(0, textW - kTrailingGap - valueW - iconW);
            // The line limit has to be set before the height is asked for, and it is changed even
            // when apply is off; heightForWidth undoes that afterwards.
            title->setMaxLines(1);
            const int th = preferredHeight(title, titleW);
            const int vh = preferredHeight(value, valueW);
            contentH = std::max(th, vh);
            text.push_back({title, QRect(x, (contentH - th) / 2, titleW, th)});
            const int vx = x + textW - valueW;
            if (valueIcon) {
                text.push_back({valueIcon, QRect(vx - iconW, (contentH - valueIcon->height()) / 2, valueIcon->width(),
                                                 valueIcon->height())});
            }
            text.push_back({value, QRect(vx, (contentH - vh) / 2, valueW, vh)});
        } else {
            title->setMaxLines(0);
            const int th = preferredHeight(title, textW);
            text.push_back({title, QRect(x, 0, textW, th)});
            int y = th + kTextGap;
            const int valueW = std::max(0, textW - iconW);
            const int vh = preferredHeight(value, valueW);
            if (valueIcon) {
                // The icon stays near the top of a long value: a value 20 high with an icon of 14
                // puts it 3 down, and from 28 up the offset stays at 7.
                text.push_back({valueIcon, QRect(x, y + (std::min(vh, valueIcon->height() * 2) - valueIcon->height()) / 2,
                                                 valueIcon->width(), valueIcon->height())});
            }
            text.push_back({value, QRect(x + iconW, y, valueW, vh)});
            contentH = y + vh;
        }
        if (subtitle) {
            const int sh = preferredHeight(subtitle, textW);
            text.push_back({subtitle, QRect(x, contentH + kTextGap, textW, sh)});
            contentH += kTextGap + sh;
        }
        contentH = std::max({contentH, 24, leading ? kLeadingSize : 0});
        height = std::max(kRowMinHeight, contentH + 2 * kRowPadV);
        const int top = (height - contentH) / 2;
        // The text rectangles were built from 0 and are shifted down together, now that the total
        // height is known.
        for (auto& t : text) {
            placed.push_back({t.widget, t.rect.translated(0, top)});
        }
        if (leading) {
            placed.push_back({leading, QRect(kRowPadH, (height - kLeadingSize) / 2, kLeadingSize, kLeadingSize)});
        }
        if (chevron) {
            placed.push_back(
                {chevron, QRect(W - kRowPadH - kChevronSize, (height - kChevronSize) / 2, kChevronSize, kChevronSize)});
        }
        if (mainPartOut) {
            *mainPartOut = QRect(0, 0, W, height);
        }
    } else if (trailingArea) {
        const QSize areaHint = trailingArea->sizeHint();
        const int areaW = areaHint.width();
        // The 1 is the divider. With a trailing area of 67 a row of 360 keeps 292 for the main
        // part, and text after a leading box gets 292 - 12 - 52 = 228.
        const int mainW = std::max(0, W - areaW - 1);
        int x = kRowPadH;
        if (leading) {
            x += kLeadingSize + kLeadingGap;
        }
        const int textW = std::max(0, mainW - kTrailingGap - x);
        const int th = textBlockHeight(textW);
        const int mainH = std::max(th, leading ? kLeadingSize : 0) + 2 * kRowPadV;
        height = std::max({kRowMinHeight, mainH, areaHint.height(), 24});
        const int top = (height - std::max(th, leading ? kLeadingSize : 0)) / 2;
        const int tb = std::max(th, leading ? kLeadingSize : 0);
        const int ty = top + (tb - th) / 2;
        placed.push_back({title, QRect(x, ty, textW, preferredHeight(title, textW))});
        if (subtitle) {
            placed.push_back({subtitle, QRect(x, ty + preferredHeight(title, textW) + kTextGap, textW,
                                              preferredHeight(subtitle, textW))});
        }
        if (leading) {
            placed.push_back({leading, QRect(kRowPadH, (height - kLeadingSize) / 2, kLeadingSize, kLeadingSize)});
        }
        placed.push_back({divider, QRect(mainW, 0, 1, height)});
        placed.push_back({trailingArea, QRect(mainW + 1, 0, areaW, height)});
        if (mainPartOut) {
            *mainPartOut = QRect(0, 0, mainW, height);
        }
    } else {
        int x = kRowPadH;
        int right = W - kRowPadH;
        if (leading) {
            x += kLeadingSize + kLeadingGap;
        }
        // Space is taken from the end inwards, chevron first and then the trailing widget. In a
        // row of 360 with a chevron and a trailing width of 39, right ends at 261, the trailing
        // widget spans 273 to 312 and the chevron 320 to 344.
        if (chevron) {
            right -= kChevronSize + kChevronGap;
        }
        QSize trailingHint;
        if (trailing) {
            trailingHint = trailing->sizeHint();
            right -= trailingHint.width() + kTrailingGap;
        }
        const int textW = std::max(0, right - x);
        const int th = textBlockHeight(textW);
        const int contentH =
            std::max({th, leading ? kLeadingSize : 0, trailing ? trailingHint.height() : 0, chevron ? 24 : 0});
        height = std::max(kRowMinHeight, contentH + 2 * kRowPadV);
        const int ty = (height - th) / 2;
        placed.push_back({title, QRect(x, ty, textW, preferredHeight(title, textW))});
        if (subtitle) {
            placed.push_back({subtitle, QRect(x, ty + preferredHeight(title, textW) + kTextGap, textW,
                                              preferredHeight(subtitle, textW))});
        }
        if (leading) {
            placed.push_back({leading, QRect(kRowPadH, (height - kLeadingSize) / 2, kLeadingSize, kLeadingSize)});
        }
        if (trailing) {
            placed.push_back({trailing, QRect(right + kTrailingGap, (height - trailingHint.height()) / 2,
                                              trailingHint.width(), trailingHint.height())});
        }
        if (chevron) {
            placed.push_back(
                {chevron, QRect(W - kRowPadH - kChevronSize, (height - kChevronSize) / 2, kChevronSize, kChevronSize)});
        }
        if (mainPartOut) {
            *mainPartOut = QRect(0, 0, W, height);
        }
    }
    if (apply) {
        const bool rtl = row->layoutDirection() == Qt::RightToLeft;
        for (const Placed& p : placed) {
            QRect r = p.rect;
            if (rtl) {
                // Reflects the rectangle about the row's middle: left 52 and width 100 in a row of
                // 360 become left 208. Vertical positions stay.
                r.moveLeft(W - r.left() - r.width());
            }
            p.widget->setGeometry(r);
        }
        if (mainPartOut && rtl) {
            mainPartOut->moveLeft(W - mainPartOut->left() - mainPartOut->width());
        }
    }
    return height;
}

int SettingsListRow::heightForWidth(int width) const
{
    bool side = false;
    // The cast is needed because measuring sets the title's line limit, although the method is
    // const to its callers.
    auto* self = const_cast<SettingsListRow*>(this);
    const int h = layOutRow(self, _leadingBox, _title, _subtitle, _value, _valueElement, _o.trailing, _trailingArea,
                            _mainPart, findChild<QWidget*>(QStringLiteral("chevron"), Qt::FindDirectChildrenOnly),
                            _value != nullptr, side, measure(width), width, false, nullptr);
    if (_value) {
        // Measuring may have changed the title's line limit; the current layout restores it.
        self->placeValueLayout(this->width());
    }
    return h;
}

// Places the children in each of the three forms, not just in rows with a value. It must run again
// when the width or the direction changes, as no layout object does it.
void SettingsListRow::placeValueLayout(int width)
{
    if (width <= 0) {
        return;
    }
    QRect main;
    layOutRow(this, _leadingBox, _title, _subtitle, _value, _valueElement, _o.trailing, _trailingArea, _mainPart,
              findChild<QWidget*>(QStringLiteral("chevron"), Qt::FindDirectChildrenOnly), _value != nullptr,
              _sideBySide, measure(width), width, true, &main);
    setProperty("mosswickMainPart", main);
}

QSize SettingsListRow::sizeHint() const
{
    const int w = 360;
    return {w, heightForWidth(w)};
}

QSize SettingsListRow::minimumSizeHint() const
{
    return {0, kRowMinHeight};
}

void SettingsListRow::resizeEvent(QResizeEvent* event)
{
    TapTarget::resizeEvent(event);
    placeValueLayout(width());
}

void SettingsListRow::changeEvent(QEvent* event)
{
    TapTarget::changeEvent(event);
    // A new parent or palette can bring another theme and thus other text styles, and a new
    // direction mirrors the row. updateGeometry makes the parent layout ask for the height again.
    if (event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::PaletteChange ||
        event->type() == QEvent::ParentChange) {
        placeValueLayout(width());
        updateGeometry();
    }
    if (event->type() == QEvent::EnabledChange && !_o.onTap) {
        setCursor(Qt::ArrowCursor);
    }
}

void SettingsListRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Colours are handed to the child icons here, so they follow the theme and the danger option
    // at each repaint. Qt paints a parent before its children, so the icons can show them in the
    // same pass.
    const QColor secondary = secondaryColor();
    if (auto* icon = dynamic_cast<IconView*>(_leadingBox)) {
        icon->setColor(secondary);
    } else if (auto* box = dynamic_cast<LeadingBox*>(_leadingBox)) {
        box->setColor(secondary);
    }
    if (auto* chevron = findChild<IconView*>(QStringLiteral("chevron"), Qt::FindDirectChildrenOnly)) {
        chevron->setColor(secondary);
    }
    if (auto* vi = dynamic_cast<IconView*>(_valueElement)) {
        vi->setColor(_value->resolvedStyle().color.value_or(secondary));
    }
    if (_o.selected) {
        p.fillRect(rect(), withAlpha(AppTheme::of(this).colorScheme.primary, 0.12));
    }
    // The selection tint covers the row, the state layer just the part that reacts to onTap; a
    // split trailing area paints its own.
    if (_o.onTap) {
        if (const double o = stateLayerOpacity(); o > 0) {
            p.fillRect(property("mosswickMainPart").toRect(), withAlpha(ListItemTextColors::itemText(this), o));
        }
    }
}

SettingsSectionHeader::SettingsSectionHeader(const QString& title, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 2, 16, 1);
    auto* text = new TextView(title, this);
    text->setStyleProvider([](const QWidget* w) {
        return AppTheme::of(w).textTheme.labelLarge.withWeight(400).withColor(ListItemTextColors::itemText(w));
    });
    layout->addWidget(text);
    setMinimumHeight(24);
    setAccessibleName(title);
}

SettingsSwitch::SettingsSwitch(bool value, std::function<void(bool)> onChanged, QWidget* parent)
    : TapTarget(parent)
    , _onChanged(std::move(onChanged))
{
    setCheckable(true);
    // Set before the connection below, so the initial value does not call onChanged.
    setChecked(value);
    setFixedSize(sizeHint());
    setEnabled(static_cast<bool>(_onChanged));
    connect(this, &QAbstractButton::toggled, this, [this](bool on) {
        if (_onChanged) {
            _onChanged(on);
        }
        update();
    });
}

void SettingsSwitch::setValue(bool value)
{
    // Blocking toggled keeps a value set by code from coming back through onChanged. It also
    // silences the handler's repaint, hence the update below.
    const QSignalBlocker block(this);
    setChecked(value);
    update();
}

QSize SettingsSwitch::sizeHint() const
{
    // The toolkit's 52 × 32 switch scaled down to 24 high.
    return {39, 24};
}

void SettingsSwitch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppTheme& theme = AppTheme::of(this);
    const ColorScheme& s = theme.colorScheme;
    // Lengths below are in units of a switch 32 high. At a height of 24 k is 0.75, so the track is
    // 39 × 24 and the thumb 18 across when on, 12 when off.
    const double k = height() / 32.0;
    const QRectF track((width() - 52 * k) / 2, 0, 52 * k, 32 * k);
    const bool on = isChecked();
    const bool enabled = isEnabled();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    QColor trackColor = on ? AppColors::primaryOf(this) : QColor::fromRgba(s.surfaceContainerHighest);
    QColor thumbColor = on ? QColor(Qt::white) : QColor::fromRgba(s.outline);
    if (!enabled) {
        trackColor = on ? withAlpha(s.onSurface, 0.12) : withAlpha(s.surfaceContainerHighest, 0.12);
        thumbColor = on ? QColor::fromRgba(s.surface) : withAlpha(s.onSurface, 0.38);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(trackColor);
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    if (!on) {
        p.setPen(QPen(enabled ? QColor::fromRgba(s.outline) : withAlpha(s.onSurface, 0.12), 2 * k));
        p.setBrush(Qt::NoBrush);
        // The pen is 2k wide and straddles the path, so insetting by k keeps the outline within
        // the track.
        p.drawRoundedRect(track.adjusted(k, k, -k, -k), track.height() / 2 - k, track.height() / 2 - k);
    }
    const double d = (on ? 24 : 16) * k;
    // The end is on the right in left-to-right text and on the left in right-to-left, so state and
    // direction combine: an off switch in right-to-left text has its thumb on the right.
    const bool thumbAtEnd = on != rtl;
    const double cx = thumbAtEnd ? track.right() - 16 * k : track.left() + 16 * k;
    p.setPen(Qt::NoPen);
    p.setBrush(thumbColor);
    p.drawEllipse(QPointF(cx, track.center().y()), d / 2, d / 2);
    if (const double o = stateLayerOpacity(); o > 0) {
        p.setBrush(withAlpha(on ? AppColors::primaryOf(this) : QColor::fromRgba(s.onSurface), o));
        p.drawEllipse(QPointF(cx, track.center().y()), 20 * k, 20 * k);
    }
}

QWidget* settingsSectionDivider(bool hasLeading)
{
    // 52 is padding, leading box and gap (16 + 24 + 12), so the line starts where the row's text
    // starts.
    return new Hairline(hasLeading ? 52 : 16, 16);
}

QWidget* listSection(const std::vector<QWidget*>& children, QMargins margin)
{
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (QWidget* child : children) {
        layout->addWidget(child);
    }
    return listItemTile(column, margin);
}

QWidget* settingsListSection(const QString& title, const std::vector<QWidget*>& rows)
{
    std::vector<QWidget*> withDividers;
    for (size_t i = 0; i < rows.size(); ++i) {
        // Lines go between rows, so three rows get two and one row gets none. The indent assumes a
        // leading box in the rows.
        if (i > 0) {
            withDividers.push_back(settingsSectionDivider(true));
        }
        withDividers.push_back(rows[i]);
    }
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new SettingsSectionHeader(title));
    layout->addWidget(listSection(withDividers));
    layout->addSpacing(6);
    return column;
}

ListTileSurface::ListTileSurface(QWidget* child, QWidget* parent) : QWidget(parent)
{
    // The child sits in a rounded clip so that a selected or pressed row does not paint over the
    // tile's corners; the surface itself paints the fill behind it.
    auto* clip = new RoundedClip(this);
    clip->setRadii(12, 12, 12, 12);
    auto* inner = new QVBoxLayout(clip);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->addWidget(child);
    _clip = clip;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(clip);
}

void ListTileSurface::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor item = ListColors::item(this);
    // A pen 1 wide is centred on its path, so half a pixel of inset keeps the edge inside the
    // widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(item, 1));
    p.setBrush(item);
    p.drawPath(roundedPath(r, CornerRadii::all(12)));
}

void ListTileSurface::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
}

QWidget* listItemTile(QWidget* child, QMargins margin)
{
    auto* outer = new QWidget;
    auto* layout = new QVBoxLayout(outer);
    layout->setContentsMargins(margin);
    layout->addWidget(new ListTileSurface(child));
    return outer;
}

QWidget* listSectionHeader(const QString& text)
{
    return new SettingsSectionHeader(text);
}

SettingsListRow* introPoint(const QString& text, const QString& title, IntroPointOptions options)
{
    SettingsListRow::Options o;
    o.title = title;
    o.subtitle = text;
    o.leading = options.leading;
    if (!options.leading && !options.icon.isNull()) {
        // The icon goes in as a leading widget, not as o.icon, which paintEvent would recolour
        // with the secondary colour through setColor. A leading widget given by the caller takes
        // precedence.
        o.leading = new IconView(options.icon, 24, options.color);
    }
    // Read before the move in the next line, which leaves onTap in an unspecified state.
    o.chevron = static_cast<bool>(options.onTap);
    o.onTap = std::move(options.onTap);
    return new SettingsListRow(std::move(o));
}

} // namespace mosswick
