/*
 * Builds a chat message's bubble and lays it out by hand, without Qt layouts. BubbleLayout first
 * settles what the message shows, and MessageBubble::build turns that into nested columns and rows
 * inside a BubbleCard. Widths are asked from the outside in: contentRect offers a width, the boxes
 * answer with their natural width and then their height, and place sets the geometry that resize
 * events carry inward. A changed size hint travels the other way, as layout requests passed from
 * child to parent. Taps and long presses reach MessageBubble::gesture, or the row's own mouse
 * handlers in selection mode.
 */
#include "app/ui/chat/message_bubble.h"

#include "app/generated/app_localizations.h"
#include "app/generated/localizations_scope.h"
#include "app/ui/app_icons.h"
#include "app/ui/app_images.h"
#include "app/ui/chat/chat_style.h"
#include "app/ui/flash_highlight.h"
#include "app/ui/markdown_text.h"

#include "base/clock.h"
#include "mosswick/src/emoji/large_emoji.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/list_selection.h"
#include "mosswick/src/markdown/markdown_view.h"
#include "mosswick/src/markdown/message_markdown.h"
#include "mosswick/src/record_rows.h"
#include "mosswick/src/text_editing.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <vector>

namespace app {

namespace {

constexpr QRgb kAccent = 0xFF326AFB;
constexpr double kMutedAlpha = 0.55;
constexpr double kFaintAlpha = 0.7;
constexpr double kDividerAlpha = 0.15;
constexpr double kChipFillAlpha = 0.12;
constexpr double kHairline = 0.5;
constexpr double kEditedFontSize = 11;
constexpr double kJumboLineHeight = 1.05;

// The colours of a bubble in its window's theme.
struct BubbleColors
{
    // The other four follow from this one: the text colour is picked to suit it, and the rest are
    // that text colour at a lower alpha.
    QColor bubble;
    QColor text;
    QColor muted;
    QColor faint;
    QColor divider;
};

// The factors multiply the text colour's own alpha instead of replacing it, so a text colour that
// is already translucent stays in proportion: alpha 0.8 gives a muted alpha of 0.8 * 0.55 = 0.44.
BubbleColors colorsOf(const QWidget* context, bool outgoing)
{
    BubbleColors c;
    c.bubble = outgoing ? outgoingBubbleColor(context) : incomingBubbleColor(context);
    c.text = bubbleTextColor(c.bubble);
    c.muted = mosswick::withAlpha(c.text, c.text.alphaF() * kMutedAlpha);
    c.faint = mosswick::withAlpha(c.text, c.text.alphaF() * kFaintAlpha);
    c.divider = mosswick::withAlpha(c.text, c.text.alphaF() * kDividerAlpha);
    return c;
}

// The colour the large emoji's footer is drawn in: on-surface-variant (else on-surface).
QColor emojiFooterColor(const QWidget* context)
{
    // A scheme value of 0 counts as not set, which is why it falls back instead of drawing a fully
    // transparent footer.
    const auto& scheme = mosswick::AppTheme::of(context).colorScheme;
    return QColor::fromRgba(scheme.onSurfaceVariant != 0 ? scheme.onSurfaceVariant : scheme.onSurface);
}

using ColorOf = std::function<QColor(const QWidget*)>;
using NaturalWidth = std::function<int(int max)>;

// The view comes back without a parent. The caller has to hand it to a box or call setParent on
// it, and that parent then owns it.
mosswick::TextView* textView(const QString& text, std::function<mosswick::TextStyle(const QWidget*)> style,
                             int maxLines, const char* objectName)
{
    auto* view = new mosswick::TextView(text);
    view->setObjectName(QString::fromLatin1(objectName));
    view->setStyleProvider(std::move(style));
    view->setMaxLines(maxLines);
    return view;
}

// Returns a function instead of a finished style: the theme, the role in it and the colour are
// looked up for the widget passed in at the time of the call. A weight, when given, replaces the
// role's own.
std::function<mosswick::TextStyle(const QWidget*)> themeStyle(mosswick::TextStyle mosswick::TextTheme::*role,
                                                              ColorOf color, std::optional<int> weight = {})
{
    return [role, color = std::move(color), weight](const QWidget* w) {
        mosswick::TextStyle style = (mosswick::AppTheme::of(w).textTheme.*role).withColor(color(w));
        if (weight) {
            style = style.withWeight(*weight);
        }
        return style;
    };
}

// Rounds up, because a label given 40 pixels for a text of 40.3 would be too narrow for its own
// line; here it gets 41. The function holds a bare pointer, so the view must live as long as the
// box that keeps the function.
NaturalWidth naturalOf(const mosswick::TextView* view)
{
    return [view](int max) { return std::min(max, static_cast<int>(std::ceil(view->naturalWidth()))); };
}

// The one way the boxes here ask for a child's height. Children whose height depends on their
// width are asked for it at that width; for the others the hint counts, but never less than the
// minimum height. An invalid hint has height -1 and is taken as 0.
int heightAt(const QWidget* w, int width)
{
    if (w->hasHeightForWidth()) {
        return w->heightForWidth(width);
    }
    const QSize hint = w->sizeHint();
    return std::max(hint.isValid() ? hint.height() : 0, w->minimumHeight());
}

// The card's rounded outline in a descendant's coordinates, so that what the
// descendant paints at the card's corners stays inside them.
void clipToCard(QPainter& painter, const QWidget* self)
{
    // Stops at the nearest ancestor whose property is true. BubbleCard sets it to false when it is
    // unpainted, so under large emoji the search ends at the MiniCard or at a painted card further
    // out. The name must match the one set in both classes. Without such an ancestor the painter
    // stays unclipped.
    for (const QWidget* w = self->parentWidget(); w; w = w->parentWidget()) {
        if (w->property("qvBubbleCard").toBool()) {
            // The card's origin seen from the descendant is usually negative: for a bar 100 below
            // the card's top it is (0, -100), so the card's lower corners fall on the bar's own.
            const QRect card(self->mapFrom(w, QPoint(0, 0)), w->size());
            QPainterPath path;
            path.addRoundedRect(QRectF(card), kBubbleRadius, kBubbleRadius);
            painter.setClipPath(path);
            return;
        }
    }
}

// An icon painted in a colour of the theme it stands in.
class BubbleIcon final : public QWidget
{
public:
    BubbleIcon(const mosswick::Icon& icon, int size, ColorOf color) : _icon(icon), _size(size), _color(std::move(color))
    {
        // The colour is a function called while painting, so a repaint after a theme change picks
        // up the new one.
        setFixedSize(size, size);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        _icon.paint(painter, QRectF(0, 0, _size, _size), _color(this), layoutDirection());
    }

private:
    mosswick::Icon _icon;
    int _size;
    ColorOf _color;
};

// A child whose size hint changed asks its parent (these boxes lay out by hand, without
// a QLayout) to lay out again; the box passes the request on to its own parent.
bool relayOutOn(QWidget* box, QEvent* event, const std::function<void()>& relayOut)
{
    // Returns true when the request was dealt with, and callers then skip their base class. Other
    // events are left untouched for the base class to handle.
    if (event->type() != QEvent::LayoutRequest) {
        return false;
    }
    // Tells the parent first: updateGeometry makes Qt post a layout request to a visible parent
    // that has no layout, which is how a change deep inside climbs box by box to the bubble.
    box->updateGeometry();
    relayOut();
    return true;
}

// --- rows and columns that know their content's width ----------------------------

// A box laid out by hand: its natural width, its height at a width, and a new
// layout whenever it is resized or a child's size hint changes. What it measured
// is kept until then: a bubble asks the same questions many times while it is
// built and placed, and each answer walks the texts inside.
class BubbleBox : public QWidget
{
public:
    BubbleBox()
    {
        // Qt's layouts ask heightForWidth of a widget when its size policy carries this flag, so
        // overriding hasHeightForWidth alone would not do for a box placed in a layout.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    // The width the content would like, at most max. The answer depends on max because texts may
    // wrap, so it is remembered per max.
    [[nodiscard]] int naturalWidth(int max) const { return remembered(_naturals, max, [&] { return measureNatural(max); }); }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    // Final, so that subclasses supply measureHeight and cannot bypass the memo.
    [[nodiscard]] int heightForWidth(int width) const final
    {
        return remembered(_heights, width, [&] { return measureHeight(width); });
    }
    [[nodiscard]] QSize sizeHint() const override
    {
        // Half of Qt's widget limit stands for unlimited room. The height is then taken at the
        // resulting width, so that the two halves of the hint belong together.
        const int width = naturalWidth(QWIDGETSIZE_MAX / 2);
        return {width, heightForWidth(width)};
    }

protected:
    [[nodiscard]] virtual int measureNatural(int max) const = 0;
    [[nodiscard]] virtual int measureHeight(int width) const = 0;
    virtual void relayOut() = 0;
    bool event(QEvent* event) override
    {
        // Must come before relayOut, which measures again through the same memo and would
        // otherwise place the children by their old sizes.
        if (event->type() == QEvent::LayoutRequest) {
            forget();
        }
        return relayOutOn(this, event, [this] { relayOut(); }) || QWidget::event(event);
    }
    void changeEvent(QEvent* event) override
    {
        // These changes can alter fonts, styles or direction and so the measured sizes. A new
        // parent counts too, since the theme is looked up through the widget tree.
        switch (event->type()) {
        case QEvent::PaletteChange:
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::LayoutDirectionChange:
        case QEvent::ParentChange:
            forget();
            break;
        default:
            break;
        }
        QWidget::changeEvent(event);
    }
    // A resize keeps the memo: its entries are stored by width, so they hold for the new size as
    // well.
    void resizeEvent(QResizeEvent*) override { relayOut(); }

private:
    // Looks the width up and measures on a miss. A stored answer stays valid until forget, so
    // whatever a measure function reads must be covered by a layout request or by one of the
    // changes that clear the memo.
    template <typename Measure>
    static int remembered(QHash<int, int>& memo, int key, Measure measure)
    {
        if (const auto found = memo.constFind(key); found != memo.constEnd()) {
            return *found;
        }
        constexpr qsizetype kKept = 16;
        // Bounds the memo while a window is dragged through many widths: the seventeenth different
        // width drops the sixteen stored ones and starts afresh, which costs some measuring but no
        // correctness.
        if (memo.size() >= kKept) {
            memo.clear();
        }
        const int value = measure();
        memo.insert(key, value);
        return value;
    }
    void forget()
    {
        _naturals.clear();
        _heights.clear();
    }

    // Mutable because the questions are const in Qt's interface while the answers are stored. One
    // map is keyed by the offered maximum, the other by the final width; they must not be mixed.
    mutable QHash<int, int> _naturals;
    mutable QHash<int, int> _heights;
};

// Children from top to bottom, each with space above it, at the column's width
// (stretched) or at their own natural width against an edge.
class BubbleColumn final : public BubbleBox
{
public:
    enum class Place
    {
        stretch,
        start,
        end,
        // Against that edge in either reading direction.
        left,
        right,
    };

    explicit BubbleColumn(QMargins margins = {}) : _margins(margins) {}

    // Takes the child over as its parent. An empty natural function is allowed: such a row adds
    // nothing to the column's natural width and is laid out at the full inner width.
    void add(QWidget* child, int spaceAbove, NaturalWidth natural, Place place = Place::stretch)
    {
        child->setParent(this);
        _rows.push_back({child, spaceAbove, std::move(natural), place});
    }

protected:
    [[nodiscard]] int measureNatural(int max) const override
    {
        // Margins come off before the rows are asked and go back on afterwards. With margins of 12
        // on both sides and max 300 the rows are offered 276; a widest row of 120 makes the column
        // 144 wide.
        const int inner = std::max(0, max - _margins.left() - _margins.right());
        int widest = 0;
        for (const Row& row : _rows) {
            if (row.natural) {
                widest = std::max(widest, row.natural(inner));
            }
        }
        return std::min(max, widest + _margins.left() + _margins.right());
    }

    [[nodiscard]] int measureHeight(int width) const override
    {
        // Uses the same inner width and widthOf as relayOut. If the two differed, texts would wrap
        // differently from the height reserved for them, and rows would be cut off or leave gaps.
        const int inner = std::max(0, width - _margins.left() - _margins.right());
        int height = _margins.top() + _margins.bottom();
        for (const Row& row : _rows) {
            height += row.spaceAbove + heightAt(row.child, widthOf(row, inner));
        }
        return height;
    }
    void relayOut() override
    {
        const int inner = std::max(0, width() - _margins.left() - _margins.right());
        int y = _margins.top();
        const bool rtl = isRightToLeft();
        for (const Row& row : _rows) {
            y += row.spaceAbove;
            const int w = widthOf(row, inner);
            const int h = heightAt(row.child, w);
            // Start and end turn with the reading direction, while left and right do not. In a
            // column 300 wide with side margins of 12, a row of 60 at the right gets x = 12 + 276
            // - 60 = 228 and so ends at 288, the inner edge.
            const bool atRight = row.place == Place::right || (row.place == Place::end && !rtl) ||
                                 (row.place == Place::start && rtl);
            const int x = atRight ? _margins.left() + inner - w : _margins.left();
            row.child->setGeometry(x, y, w, h);
            y += h;
        }
    }

private:
    struct Row
    {
        QWidget* child;
        int spaceAbove;
        NaturalWidth natural;
        Place place;
    };

    [[nodiscard]] static int widthOf(const Row& row, int inner)
    {
        // A row without a natural width cannot be set against an edge, so it is stretched whatever
        // its place says.
        if (row.place == Place::stretch || !row.natural) {
            return inner;
        }
        return std::min(inner, row.natural(inner));
    }

    QMargins _margins;
    std::vector<Row> _rows;
};

// Children side by side in the reading direction, centred on the row's height:
// each at its natural width with space before it, one of them taking what is left.
class BubbleRow final : public BubbleBox
{
public:

    // An item without a natural function is measured by its size hint. With several items marked
    // to take the rest, the first one gets it.
    void add(QWidget* child, int spaceBefore, NaturalWidth natural, bool takesRest = false)
    {
        child->setParent(this);
        _items.push_back({child, spaceBefore, std::move(natural), takesRest});
    }

protected:
    [[nodiscard]] int measureNatural(int max) const override
    {
        // Each item is asked with the whole max, not with what the items before it left over, so
        // the sum can exceed max and is cut to it at the end.
        int sum = 0;
        for (const Item& item : _items) {
            sum += item.spaceBefore + (item.natural ? item.natural(max) : item.child->sizeHint().width());
        }
        return std::min(max, sum);
    }
    [[nodiscard]] int measureHeight(int width) const override
    {
        int height = 0;
        const std::vector<int> widths = widthsAt(width);
        for (std::size_t i = 0; i < _items.size(); ++i) {
            height = std::max(height, heightAt(_items[i].child, widths[i]));
        }
        return height;
    }
    void relayOut() override
    {
        // Shares widthsAt with measureHeight, so an item is placed at the very width its height
        // was measured for.
        const std::vector<int> widths = widthsAt(width());
        int x = 0;
        for (std::size_t i = 0; i < _items.size(); ++i) {
            x += _items[i].spaceBefore;
            // An item taller than the row is cut to the row's height, which keeps y from going
            // negative. An item of 20 in a row of 30 gets y = 5.
            const int h = std::min(height(), heightAt(_items[i].child, widths[i]));
            const int y = (height() - h) / 2;
            // Positions are counted from the reading start and mirrored here: in a row of 200, an
            // item of 40 at x = 10 goes to 200 - 10 - 40 = 150 when read right to left.
            const int left = isRightToLeft() ? width() - x - widths[i] : x;
            _items[i].child->setGeometry(left, y, widths[i], h);
            x += widths[i];
        }
    }

private:
    struct Item
    {
        QWidget* child;
        int spaceBefore;
        NaturalWidth natural;
        bool takesRest;
    };

    [[nodiscard]] std::vector<int> widthsAt(int width) const
    {
        std::vector<int> widths;
        int used = 0;
        for (const Item& item : _items) {
            const int w = item.natural ? item.natural(width) : item.child->sizeHint().width();
            widths.push_back(w);
            used += item.spaceBefore + w;
        }
        for (std::size_t i = 0; i < _items.size(); ++i) {
            if (_items[i].takesRest) {
                // The chosen item absorbs the surplus or the shortage. With items of 50 and 40 and
                // a space of 12, used is 102: at width 200 the first becomes 50 + 200 - 102 = 148,
                // at width 80 it shrinks to 28. It never goes below 0, and without such an item
                // the row may overflow.
                widths[i] = std::max(0, widths[i] + width - used);
                break;
            }
        }
        return widths;
    }

    std::vector<Item> _items;
};

// --- the pieces ----------------------------------------------------------------------

QPixmap tintedTray(QColor color, qreal dpr)
{
    // Loaded at the first call and kept for later ones. The tint is applied to a converted copy,
    // so the source keeps its own pixels for the next colour.
    static QImage source(QString::fromUtf16(kParluneTrayAsset));
    QImage image = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    // SourceIn keeps the alpha already in the image and takes the colour from the fill, which
    // turns the picture into a silhouette in the given colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    painter.end();
    QPixmap pixmap = QPixmap::fromImage(image);
    // Sets the ratio without rescaling any pixels; the caller draws into a fixed rectangle, which
    // settles the size on screen.
    pixmap.setDevicePixelRatio(dpr);
    return pixmap;
}

// One action of the hand-off bar or the records' save row: icon, 6 and the label,
// centred in the cell. Without a tap it only shows.
class BubbleAction final : public mosswick::TapTarget
{
public:
    // The colour is copied into the member, not moved, because the label's style below needs the
    // parameter again.
    BubbleAction(const mosswick::Icon& icon, const QString& label, std::function<void()> onTap, ColorOf color,
                 const char* objectName)
        : _icon(icon), _color(color), _onTap(std::move(onTap))
    {
        setObjectName(QString::fromLatin1(objectName));
        setAccessibleName(label);
        setFixedHeight(kBubbleActionHeight);
        // An action that does nothing must not be a stop when moving through the window by
        // keyboard.
        if (!_onTap) {
            setFocusPolicy(Qt::NoFocus);
        }
        _label = textView(label, themeStyle(&mosswick::TextTheme::labelMedium, color, 500), 1, "BubbleActionLabel");
        _label->setParent(this);
        _label->setAttribute(Qt::WA_TransparentForMouseEvents);
        connect(this, &QAbstractButton::clicked, this, [this] {
            if (_onTap) {
                _onTap();
            }
        });
    }
    [[nodiscard]] int naturalWidth(int max) const
    {
        // Padding on both sides, the icon, the gap and the label rounded up: a label of 40.3 gives
        // 16 + 6 + 41 + 16 = 79.
        return std::min(max, kIcon + kGap + static_cast<int>(std::ceil(_label->naturalWidth())) + 2 * kPad);
    }
    [[nodiscard]] const QString& label() const { return _label->text(); }
    [[nodiscard]] QSize sizeHint() const override { return {naturalWidth(QWIDGETSIZE_MAX / 2), kBubbleActionHeight}; }

protected:
    bool event(QEvent* event) override
    {
        // Passing null works because resizeEvent ignores its argument and reads the current size;
        // a resizeEvent that used the event would break this call.
        return relayOutOn(this, event, [this] { resizeEvent(nullptr); }) || TapTarget::event(event);
    }
    // Without a tap the action still takes its presses, so that they do not reach the card.
    void mousePressEvent(QMouseEvent* event) override
    {
        if (_onTap) {
            TapTarget::mousePressEvent(event);
        } else {
            event->accept();
        }
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (_onTap) {
            TapTarget::mouseReleaseEvent(event);
        } else {
            event->accept();
        }
    }
    void resizeEvent(QResizeEvent*) override
    {
        // Centres icon and label as one group. At width 120 with a label of 41 the group is 63
        // wide and starts at 28, so the label stands at 50; right to left the label comes first at
        // 28 and the icon at 75. When room is short the label alone shrinks, down to 0.
        const int labelWidth = std::max(0, std::min(width() - 2 * kPad - kIcon - kGap,
                                                    static_cast<int>(std::ceil(_label->naturalWidth()))));
        const int total = kIcon + kGap + labelWidth;
        const int start = (width() - total) / 2;
        const int h = _label->heightForWidth(labelWidth);
        const int labelX = isRightToLeft() ? start : start + kIcon + kGap;
        _label->setGeometry(labelX, (height() - h) / 2, labelWidth, h);
        _iconRect = QRectF(isRightToLeft() ? start + labelWidth + kGap : start, (height() - kIcon) / 2.0, kIcon, kIcon);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        clipToCard(painter, this);
        const QColor color = _color(this);
        // An action without a tap shows no hover or press layer, so it does not look like a
        // button.
        if (_onTap && stateLayerOpacity() > 0) {
            painter.fillRect(rect(), mosswick::withAlpha(color, stateLayerOpacity()));
        }
        _icon.paint(painter, _iconRect, color, layoutDirection());
    }

private:
    static constexpr int kIcon = 16;
    static constexpr int kGap = 6;
    static constexpr int kPad = 8;
    mosswick::Icon _icon;
    ColorOf _color;
    std::function<void()> _onTap;
    mosswick::TextView* _label;
    QRectF _iconRect;
};

// The companion messenger's button: its tray tinted in the text colour.
class CompanionButton final : public mosswick::TapTarget
{
public:
    CompanionButton(const QString& tooltip, std::function<void()> onTap, ColorOf color)
        : _color(std::move(color)), _onTap(std::move(onTap))
    {
        setObjectName(QStringLiteral("BubbleCompanion"));
        setToolTip(tooltip);
        setAccessibleName(tooltip);
        setFixedSize(kBubbleCompanionWidth, kBubbleActionHeight);
        connect(this, &QAbstractButton::clicked, this, [this] {
            if (_onTap) {
                _onTap();
            }
        });
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        clipToCard(painter, this);
        const QColor color = _color(this);
        if (stateLayerOpacity() > 0) {
            painter.fillRect(rect(), mosswick::withAlpha(color, stateLayerOpacity()));
        }
        // The tray is drawn into a square of 18 logical pixels in the middle, whatever the size of
        // the picture.
        constexpr int kTray = 18;
        painter.drawPixmap(QRect((width() - kTray) / 2, (height() - kTray) / 2, kTray, kTray),
                           tintedTray(color, devicePixelRatioF()));
    }

private:
    ColorOf _color;
    std::function<void()> _onTap;
};

// A hairline across the top, then equal actions with hairlines between them, then the companion button.
class HandoffBar final : public QWidget
{
public:
    // Creates the buttons in reading order, with the extra action between copy and the companion
    // button and only when it has a callback. The colour functions are shared by copy, so the
    // buttons do not depend on the bar for them.
    HandoffBar(const BubbleHandoff& handoff, ColorOf text, ColorOf divider) : _divider(std::move(divider))
    {
        setObjectName(QStringLiteral("BubbleHandoffBar"));
        _actions.push_back(new BubbleAction(mosswick::icons::contentCopy(), handoff.copyLabel, handoff.onCopy, text,
                                            "BubbleHandoffCopy"));
        if (handoff.onExtra) {
            _actions.push_back(
                new BubbleAction(handoff.extraIcon, handoff.extraLabel, handoff.onExtra, text, "BubbleHandoffExtra"));
        }
        for (BubbleAction* action : _actions) {
            action->setParent(this);
        }
        _companion = new CompanionButton(handoff.companionTooltip, handoff.onCompanion, text);
        _companion->setParent(this);
        // One pixel more than a button, for the line across the top; place puts the buttons at y =
        // 1 to match.
        setFixedHeight(kBubbleActionHeight + 1);
    }
    [[nodiscard]] int naturalWidth(int max) const
    {
        // The number of actions is added because one pixel follows each of them for its dividing
        // line, including the one before the companion button.
        int sum = kBubbleCompanionWidth + static_cast<int>(_actions.size());
        for (const BubbleAction* action : _actions) {
            sum += action->naturalWidth(max);
        }
        return std::min(max, sum);
    }
    [[nodiscard]] const std::vector<BubbleAction*>& actions() const { return _actions; }
    [[nodiscard]] QSize sizeHint() const override { return {naturalWidth(QWIDGETSIZE_MAX / 2), height()}; }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        const int n = static_cast<int>(_actions.size());
        // The companion button keeps its fixed width, and the actions share what remains after the
        // dividing pixels. A bar narrower than those leaves them 0 rather than a negative width.
        const int room = std::max(0, width() - kBubbleCompanionWidth - n);
        int x = 0;
        for (int i = 0; i < n; ++i) {
            // The last action takes the remainder of the division, so the actions fill the room
            // exactly: 201 shared by two gives 100 and 101.
            const int w = i == n - 1 ? room - (room / n) * (n - 1) : room / n;
            place(_actions[i], x, w);
            x += w + 1;
        }
        place(_companion, x, kBubbleCompanionWidth);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor line = _divider(this);
        painter.fillRect(QRectF(0, 0, width(), kHairline), line);
        for (std::size_t i = 0; i < _actions.size(); ++i) {
            const QRect g = _actions[i]->geometry();
            // Centres the half-pixel line in the one-pixel gap that follows the action, so it
            // begins a quarter pixel into it. QRect::right() is the last column inside the
            // rectangle, hence the + 1; right to left the gap lies on the action's left.
            const double x = isRightToLeft() ? g.left() - 1 + (1 - kHairline) / 2 : g.right() + 1 + (1 - kHairline) / 2;
            painter.fillRect(QRectF(x, 1, kHairline, kBubbleActionHeight), line);
        }
    }

private:
    // Takes x from the reading start and mirrors it, so resizeEvent can count in one direction for
    // both.
    void place(QWidget* w, int x, int width)
    {
        const int left = isRightToLeft() ? this->width() - x - width : x;
        w->setGeometry(left, 1, width, kBubbleActionHeight);
    }

    ColorOf _divider;
    std::vector<BubbleAction*> _actions;
    CompanionButton* _companion;
};

// A hairline, then one action across the width.
class SaveRow final : public QWidget
{
public:
    SaveRow(const QString& label, std::function<void()> onSave, ColorOf text, ColorOf divider)
        : _divider(std::move(divider))
    {
        setObjectName(QStringLiteral("BubbleRecordsAction"));
        // Read before the callback is moved away below. Arguments are evaluated in no fixed order,
        // so testing onSave inside that call could find it already empty and choose the wrong icon
        // or name. Without a callback the row shows a check mark and does nothing.
        const bool saves = static_cast<bool>(onSave);
        _action = new BubbleAction(saves ? icons::saveAlt() : mosswick::icons::check(), label, std::move(onSave),
                                   std::move(text), saves ? "BubbleRecordsSave" : "BubbleRecordsSaved");
        _action->setParent(this);
        setFixedHeight(kBubbleActionHeight + 1);
    }
    [[nodiscard]] int naturalWidth(int max) const { return _action->naturalWidth(max); }
    [[nodiscard]] QSize sizeHint() const override { return {naturalWidth(QWIDGETSIZE_MAX / 2), height()}; }

protected:
    void resizeEvent(QResizeEvent*) override { _action->setGeometry(0, 1, width(), kBubbleActionHeight); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(QRectF(0, 0, width(), kHairline), _divider(this));
    }

private:
    ColorOf _divider;
    BubbleAction* _action;
};

// A record's chip: a rounded box holding its icon and label.
class RecordChipView final : public QWidget
{
public:
    RecordChipView(const BubbleRecordChip& chip, ColorOf fill, ColorOf text, ColorOf faint) : _fill(std::move(fill))
    {
        setObjectName(QStringLiteral("BubbleRecordChip"));
        setAccessibleName(chip.label);
        if (chip.icon) {
            _icon = new BubbleIcon(*chip.icon, kIcon, text);
            _icon->setParent(this);
        }
        // A chip without an icon has its label in the fainter colour.
        _label = textView(chip.label, themeStyle(&mosswick::TextTheme::labelMedium, chip.icon ? text : faint), 1,
                          "BubbleRecordChipLabel");
        _label->setParent(this);
        // A record's title reads in its own direction.
        _label->setLayoutDirection(chip.label.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    [[nodiscard]] int naturalWidth(int max) const
    {
        // Two paddings of 10, the icon with its gap of 5 when there is one, and the label: a label
        // of 60 makes a chip 100 wide with an icon and 80 without.
        return std::min(max, 2 * kPadH + (_icon ? kIcon + kGap : 0) + static_cast<int>(std::ceil(_label->naturalWidth())));
    }
    [[nodiscard]] QSize sizeHint() const override
    {
        const int labelHeight = _label->sizeHint().height();
        // The icon sets the least height, so chips with a low line of text still have room for it.
        return {naturalWidth(QWIDGETSIZE_MAX / 2), std::max(kIcon, labelHeight) + 2 * kPadV};
    }
    [[nodiscard]] const QString& label() const { return _label->text(); }

protected:
    bool event(QEvent* event) override
    {
        return relayOutOn(this, event, [this] { resizeEvent(nullptr); }) || QWidget::event(event);
    }
    void resizeEvent(QResizeEvent*) override
    {
        int x = kPadH;
        if (_icon) {
            place(_icon, x, kIcon, kIcon);
            x += kIcon + kGap;
        }
        // The label gets what is left after the icon and both paddings. A chip cut to a narrow row
        // thus loses label width, not its icon.
        const int labelWidth = std::max(0, width() - x - kPadH);
        place(_label, x, labelWidth, _label->heightForWidth(labelWidth));
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), kBubbleRadius, kBubbleRadius);
        painter.fillPath(path, _fill(this));
    }

private:
    void place(QWidget* w, int x, int width, int height)
    {
        const int left = isRightToLeft() ? this->width() - x - width : x;
        w->setGeometry(left, (this->height() - height) / 2, width, height);
    }

    static constexpr int kIcon = 15;
    static constexpr int kGap = 5;
    static constexpr int kPadH = 10;
    static constexpr int kPadV = 5;
    ColorOf _fill;
    BubbleIcon* _icon = nullptr;
    mosswick::TextView* _label;
};

// Chips in rows that wrap, 6 apart in a row and between rows.
class ChipFlow final : public BubbleBox
{
public:
    static constexpr int kSpacing = 6;

    // Takes the chips over as their parent. With no chips the flow measures 0 by 0.
    explicit ChipFlow(std::vector<RecordChipView*> chips) : _chips(std::move(chips))
    {
        setObjectName(QStringLiteral("BubbleRecordChips"));
        for (RecordChipView* chip : _chips) {
            chip->setParent(this);
        }
    }
protected:
    [[nodiscard]] int measureNatural(int max) const override
    {
        // The natural width is that of all chips on one line. Chips of 90, 80 and 60 ask for 242,
        // and when max is 200 the flow asks for 200 and wraps.
        int sum = 0;
        for (const RecordChipView* chip : _chips) {
            sum += (sum > 0 ? kSpacing : 0) + chip->naturalWidth(max);
        }
        return std::min(max, sum);
    }
    [[nodiscard]] int measureHeight(int width) const override { return lay(width, false); }
    void relayOut() override { (void)lay(width(), true); }

private:
    // One routine both measures and places, so the height reported for a width is the height the
    // chips really take. It moves widgets only when apply is set, which keeps measuring free of
    // side effects.
    int lay(int width, bool apply) const
    {
        int x = 0;
        int y = 0;
        int lineHeight = 0;
        for (RecordChipView* chip : _chips) {
            const int w = chip->naturalWidth(width);
            const int h = chip->sizeHint().height();
            // With width 200 and chips of 90, 80 and 60 the second ends at 176 and stays, while
            // the third would begin at 182 and end at 242, so it starts a new line. The test for x
            // > 0 keeps a chip that fills the whole row from leaving an empty line above itself.
            if (x > 0 && x + w > width) {
                x = 0;
                y += lineHeight + kSpacing;
                lineHeight = 0;
            }
            if (apply) {
                chip->setGeometry(isRightToLeft() ? width - x - w : x, y, w, h);
            }
            x += w + kSpacing;
            lineHeight = std::max(lineHeight, h);
        }
        // The last line has no spacing below it; its height is added here because the loop adds a
        // line's height only when the next one begins.
        return y + lineHeight;
    }

    std::vector<RecordChipView*> _chips;
};

// The circle in front of a file's name, with the icon of its media kind.
class FileBadge final : public QWidget
{
public:
    FileBadge(MediaKind kind, bool outgoing) : _outgoing(outgoing)
    {
        setObjectName(QStringLiteral("BubbleFileBadge"));
        setFixedSize(2 * kRadius, 2 * kRadius);
        switch (kind) {
        case MediaKind::image:
            _icon = icons::imageOutlined();
            break;
        case MediaKind::audio:
            _icon = icons::micNone();
            break;
        case MediaKind::video:
            _icon = icons::videocamOutlined();
            break;
        case MediaKind::other:
            _icon = icons::descriptionOutlined();
            break;
        }
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const BubbleColors c = colorsOf(this, _outgoing);
        painter.setPen(Qt::NoPen);
        // Outgoing badges are a white veil with the bubble's text colour on it; incoming ones use
        // the accent for both the circle and the icon.
        painter.setBrush(_outgoing ? mosswick::withAlpha(QColor(Qt::white), 0.25) : mosswick::withAlpha(kAccent, 0.15));
        painter.drawEllipse(rect());
        const QRectF icon((width() - kIcon) / 2.0, (height() - kIcon) / 2.0, kIcon, kIcon);
        _icon.paint(painter, icon, _outgoing ? c.text : QColor::fromRgba(kAccent), layoutDirection());
    }

private:
    static constexpr int kRadius = 18;
    static constexpr int kIcon = 20;
    bool _outgoing;
    mosswick::Icon _icon;
};

// Carries over size, weight and height but no colour, which is passed to the text builder
// separately.
mosswick::SpanStyle spanStyleOf(const mosswick::TextStyle& style)
{
    mosswick::SpanStyle span;
    span.fontSize = style.resolvedSize();
    span.fontWeight = style.weight;
    span.height = style.height;
    return span;
}

} // namespace

// --- the layout ------------------------------------------------------------------------

BubbleLayout::BubbleLayout(const ChatMessage& message, const Facts& facts)
    : _outgoing(message.outgoing()), _selectionMode(facts.selectionMode), _hasOpen(facts.hasOpen)
{
    const bool file = message.isFile();
    // The order decides when several conditions hold: records win over a file, and a file wins
    // over its text, so a file whose note is a single emoji is still shown as a file.
    if (facts.hasRecords) {
        _content = BubbleContent::records;
    } else if (file) {
        _content = BubbleContent::file;
    } else if (mosswick::isJumboEmojiText(message.text())) {
        _content = BubbleContent::largeEmoji;
    } else {
        _content = BubbleContent::text;
    }
    // A delivery state makes sense for one's own messages to somebody else; incoming messages and
    // those sent to one's own address get no icon. Delivered is tested first, so it wins when the
    // message was handed off as well.
    if (message.outgoing() && facts.peerAddress != facts.ownAddress) {
        if (message.delivered()) {
            _stateIcon = BubbleStateIcon::delivered;
        } else if (message.handedOff()) {
            _stateIcon = BubbleStateIcon::handedOff;
        } else {
            _stateIcon = BubbleStateIcon::pending;
        }
    }
    if (facts.hasHandoff) {
        _footer = BubbleFooter::statusRow;
        // The count includes the companion button: copy and companion, or copy, extra and
        // companion.
        _handoffActions = facts.handoffHasExtra ? 3 : 2;
    }
    const QString& text = message.text();
    const bool tableOrList = !text.isEmpty() && (mosswick::MessageMarkdown::containsTable(text) ||
                                                 mosswick::MessageMarkdown::containsList(text));
    // Such bubbles take the full allowed width instead of shrinking to their content. A file whose
    // note holds a table or a list fills too, while records never do, even when their message text
    // has a list.
    _fills = _content == BubbleContent::largeEmoji || (!facts.hasRecords && tableOrList);
    // The different width factor is for plain text bubbles with a table; lists and tables in a
    // file's note keep the usual one.
    if (_content == BubbleContent::text && !text.isEmpty() && mosswick::MessageMarkdown::containsTable(text)) {
        _widthFactor = kBubbleTableWidthFactor;
    }
    // Prefers the sending time, converted to local time, and falls back to the message's own time
    // when there is none.
    _time = formatBubbleTime(message.sentAt() ? message.sentAt()->toLocalTime() : message.at());
    _edited = message.editedAt().has_value();
    _fileKind = mediaKindOfName(message.fileName());
    _fileName = message.fileName().value_or(QString());
    if (message.fileSize()) {
        _fileSize = formatFileSize(*message.fileSize());
    }
}

BubbleGestureAction BubbleLayout::route(BubbleGesture gesture) const
{
    // Selection mode comes before everything else, so that tap, long press and right click all
    // toggle while it lasts.
    if (_selectionMode) {
        return BubbleGestureAction::toggleSelected;
    }
    switch (gesture) {
    case BubbleGesture::tap:
        return _hasOpen ? BubbleGestureAction::open : BubbleGestureAction::menu;
    case BubbleGesture::longPress:
        return BubbleGestureAction::startSelection;
    case BubbleGesture::secondaryClick:
        return BubbleGestureAction::menu;
    }
    // Reached only by a value outside the enumeration, which the switch does not rule out for the
    // compiler.
    return BubbleGestureAction::menu;
}

double BubbleLayout::allowedWidth(double available) const
{
    // The factor applies to the available width and the cap to the result, so a wide window stops
    // widening the bubble once the cap is reached. A negative width counts as 0.
    return std::min(kBubbleMaxWidth, std::max(0.0, available) * _widthFactor);
}

// --- the text cache --------------------------------------------------------------------

BubbleTextCache::BubbleTextCache(QWidget* context) : QObject(context), _context(context)
{}

std::shared_ptr<const mosswick::TextRun> BubbleTextCache::run(const QString& messageId, const QString& text,
                                                              const mosswick::SpanStyle& style, QColor color)
{
    auto found = _entries.find(messageId);
    // The message id finds the entry, but text, style and colour must match too; an edited message
    // or a changed theme is therefore built again and overwrites its old entry.
    if (found != _entries.end() && found->text == text && found->style == style && found->color == color) {
        return found->run;
    }
    // Clears only when a new id would make the cache grow. Rebuilding a known message replaces its
    // entry, so a full cache survives that.
    if (found == _entries.end() && _entries.size() >= kMaxEntries) {
        _entries.clear(); // a conversation scrolled far: start again rather than grow
    }
    ++_builds;
    auto run = std::make_shared<const mosswick::TextRun>(markdownTextSpan(_context.data(), text, style, color));
    _entries.insert(messageId, Entry{text, style, color, run});
    // Shared ownership lets a caller keep its run after the cache has been cleared or the entry
    // replaced.
    return run;
}

// --- the card ---------------------------------------------------------------------------

// The bubble's card (or, unpainted, the large-emoji column): its body, the
// gestures with an ink response, and the rounded fill in the bubble colour.
class BubbleCard final : public mosswick::RecordGestureTarget
{
public:
    // The body becomes the card's child and fills it exactly, which is why the size questions
    // below are simply passed on to it.
    BubbleCard(MessageBubble* bubble, BubbleColumn* body, bool painted, bool outgoing)
        : _bubble(bubble), _body(body), _painted(painted), _outgoing(outgoing)
    {
        setObjectName(painted ? QStringLiteral("BubbleCard") : QStringLiteral("BubbleLargeEmoji"));
        // Marks the card for clipToCard. The unpainted variant has no rounded outline to stay
        // inside, so it is marked false.
        setProperty("qvBubbleCard", painted);
        _body->setParent(this);
        // The card decides nothing itself: it reports the gesture, and the bubble's layout picks
        // the action for the current mode.
        setGestureActions([this] { _bubble->gesture(BubbleGesture::longPress); },
                          [this] { _bubble->gesture(BubbleGesture::secondaryClick); });
        connect(this, &QAbstractButton::clicked, this, [this] { _bubble->gesture(BubbleGesture::tap); });
        _colorAnimation = new QVariantAnimation(this);
        _colorAnimation->setDuration(kBubbleColorMs);
        // Each animation step stores the colour in between, so an animation started midway begins
        // at the colour on screen and not at the old target.
        connect(_colorAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            _color = value.value<QColor>();
            update();
        });
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    [[nodiscard]] BubbleColumn* body() const { return _body; }
    [[nodiscard]] int naturalWidth(int max) const { return _body->naturalWidth(max); }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override { return _body->heightForWidth(width); }
    [[nodiscard]] QSize sizeHint() const override { return _body->sizeHint(); }
    // Until a theme change has set the stored colour, it is worked out afresh from the theme.
    [[nodiscard]] QColor color() const { return _color.isValid() ? _color : colorsOf(this, _outgoing).bubble; }

protected:
    bool event(QEvent* event) override
    {
        return relayOutOn(this, event, [this] { _body->setGeometry(rect()); }) || RecordGestureTarget::event(event);
    }
    void resizeEvent(QResizeEvent*) override { _body->setGeometry(rect()); }
    void changeEvent(QEvent* event) override
    {
        RecordGestureTarget::changeEvent(event);
        // Until the card stands in a window with the kit, there is no theme to take a colour from.
        if ((event->type() != QEvent::PaletteChange && event->type() != QEvent::ParentChange) ||
            !mosswick::KitContext::find(this)) {
            return;
        }
        const QColor next = colorsOf(this, _outgoing).bubble;
        // The first colour, a hidden card and disabled animations take the new colour at once.
        // Only a visible card with an earlier colour fades, so a bubble does not fade in from
        // nothing when it is created.
        if (!_color.isValid() || mosswick::KitContext::of(this).disableAnimations() || !isVisible()) {
            _color = next;
            update();
        } else if (next != _color) {
            // Stopped before its ends are changed, so that a fade still running does not go on
            // with a mixture of old and new values.
            _colorAnimation->stop();
            _colorAnimation->setStartValue(_color);
            _colorAnimation->setEndValue(next);
            _colorAnimation->start();
        }
    }
    void paintEvent(QPaintEvent*) override
    {
        if (!_painted) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), kBubbleRadius, kBubbleRadius);
        painter.fillPath(path, color());
        if (stateLayerOpacity() > 0) {
            // The hover and press layer uses the text colour, which was chosen to stand out
            // against the bubble, and the same path, so it keeps the round corners.
            painter.fillPath(path, mosswick::withAlpha(colorsOf(this, _outgoing).text, stateLayerOpacity()));
        }
    }

private:
    MessageBubble* _bubble;
    BubbleColumn* _body;
    bool _painted;
    bool _outgoing;
    QColor _color;
    QVariantAnimation* _colorAnimation;
};

namespace {

// The small card under large emoji that holds their hand-off bar.
class MiniCard final : public QWidget
{
public:
    MiniCard(HandoffBar* bar, bool outgoing) : _bar(bar), _outgoing(outgoing)
    {
        setObjectName(QStringLiteral("BubbleHandoffCard"));
        setProperty("qvBubbleCard", true);
        bar->setParent(this);
        // The bar has fixed its height in its constructor, so it can be copied here before
        // anything is laid out.
        setFixedHeight(bar->height());
    }
    [[nodiscard]] int naturalWidth(int max) const { return _bar->naturalWidth(max); }
    [[nodiscard]] QSize sizeHint() const override { return {naturalWidth(QWIDGETSIZE_MAX / 2), height()}; }

protected:
    void resizeEvent(QResizeEvent*) override { _bar->setGeometry(rect()); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), kBubbleRadius, kBubbleRadius);
        painter.fillPath(path, colorsOf(this, _outgoing).bubble);
    }

private:
    HandoffBar* _bar;
    bool _outgoing;
};

} // namespace

// --- the bubble -------------------------------------------------------------------------

MessageBubble::MessageBubble(Options options, QWidget* parent)
    : QWidget(parent), _o(std::move(options)), _layout(_o.message, BubbleLayout::Facts{
                                                                       .hasHandoff = _o.handoff.has_value(),
                                                                       .handoffHasExtra =
                                                                           _o.handoff && _o.handoff->onExtra,
                                                                       .hasRecords = _o.records.has_value(),
                                                                       .hasOpen = static_cast<bool>(_o.onOpen),
                                                                       .selectionMode = _o.selectionMode,
                                                                       .ownAddress = _o.ownAddress,
                                                                       .peerAddress = _o.peerAddress,
                                                                   })
{
    // build reads the texts and the theme through the parent, so a bubble cannot be made without
    // one. _layout reads _o, so _o must stay declared before _layout: members are initialised in
    // declaration order.
    Q_ASSERT(parent);
    setObjectName(QStringLiteral("MessageBubble"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    build();
}

MessageBubble::~MessageBubble() = default;

QWidget* MessageBubble::content() const
{
    return _card;
}

QRect MessageBubble::contentGeometry() const
{
    return _wrapped ? _wrapped->geometry() : QRect();
}

void MessageBubble::gesture(BubbleGesture gesture)
{
    std::function<void()> action;
    switch (_layout.route(gesture)) {
    case BubbleGestureAction::toggleSelected:
        action = _o.onToggleSelected;
        break;
    case BubbleGestureAction::open:
        action = _o.onOpen;
        break;
    case BubbleGestureAction::menu:
        action = _o.onMenu;
        break;
    case BubbleGestureAction::startSelection:
        action = _o.onStartSelection;
        break;
    }
    if (action) {
        action(); // a copy: the callback may rebuild the conversation and delete this bubble
    }
}

void MessageBubble::build()
{
    const bool outgoing = _o.message.outgoing();
    const BubbleContent kind = _layout.content();
    const bool jumbo = kind == BubbleContent::largeEmoji;
    const auto texts = l10n(parentWidget());

    // The colour functions capture the direction by value and look up the theme of the widget they
    // are given. They are copied into child widgets and live on long after build has returned, so
    // they must not capture build's locals by reference.
    const ColorOf text = [outgoing](const QWidget* w) { return colorsOf(w, outgoing).text; };
    const ColorOf muted = [outgoing](const QWidget* w) { return colorsOf(w, outgoing).muted; };
    const ColorOf faint = [outgoing](const QWidget* w) { return colorsOf(w, outgoing).faint; };
    const ColorOf divider = [outgoing](const QWidget* w) { return colorsOf(w, outgoing).divider; };
    const ColorOf chipFill = [outgoing](const QWidget* w) {
        const QColor t = colorsOf(w, outgoing).text;
        return mosswick::withAlpha(t, t.alphaF() * kChipFillAlpha);
    };
    const ColorOf footerColor = jumbo ? ColorOf(emojiFooterColor) : muted;

    // The time row: the edited mark, the time, the delivery state.
    const auto timeRow = [&]() {
        auto* row = new BubbleRow;
        row->setObjectName(QStringLiteral("BubbleTimeRow"));
        int space = 0;
        if (_layout.edited()) {
            auto* edited = textView(texts->messageEdited(),
                                    [footerColor](const QWidget* w) {
                                        return mosswick::AppTheme::of(w)
                                            .textTheme.labelSmall.withColor(footerColor(w))
                                            .withSize(kEditedFontSize);
                                    },
                                    1, "BubbleEdited");
            row->add(edited, 0, naturalOf(edited));
            space = 10;
        }
        auto* time = textView(_layout.timeText(), themeStyle(&mosswick::TextTheme::labelSmall, footerColor), 1,
                              "BubbleTime");
        time->setForceLeftToRight(true);
        row->add(time, space, naturalOf(time));
        if (_layout.stateIcon() != BubbleStateIcon::none) {
            // Starts from the pending icon and label and replaces both together, so that the
            // accessible name always matches the picture.
            const mosswick::Icon* icon = &icons::scheduleOutlined();
            QString label = texts->handoffPending();
            if (_layout.stateIcon() == BubbleStateIcon::delivered) {
                icon = &icons::doneAll();
                label = texts->handoffDelivered();
            } else if (_layout.stateIcon() == BubbleStateIcon::handedOff) {
                icon = &mosswick::icons::check();
                label = texts->handoffDone();
            }
            auto* state = new BubbleIcon(*icon, 13, footerColor);
            state->setObjectName(QStringLiteral("BubbleStateIcon"));
            state->setAccessibleName(label);
            // The fixed 13 repeats the icon's size above; the two have to change together.
            row->add(state, 4, [](int) { return 13; });
        }
        // Lets presses on the time, the mark and the icon through to the card, so that a tap there
        // opens the message or its menu like a tap elsewhere on the bubble.
        for (QWidget* child : row->findChildren<QWidget*>()) {
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        row->setAttribute(Qt::WA_TransparentForMouseEvents);
        return row;
    };
    // The footer: the time row, or with hand-off the status and the time row at opposite ends.
    const auto footer = [&]() -> std::pair<QWidget*, NaturalWidth> {
        // Returned together with a function for its width, which captures the row pointer by value
        // because the column keeps calling it after build has ended.
        BubbleRow* time = timeRow();
        if (!_o.handoff) {
            return {time, [time](int max) { return time->naturalWidth(max); }};
        }
        auto* row = new BubbleRow;
        row->setObjectName(QStringLiteral("BubbleStatusRow"));
        auto* status = textView(_o.handoff->status, themeStyle(&mosswick::TextTheme::labelSmall, footerColor), 0,
                                "BubbleHandoffStatus");
        // The status takes the rest, which pushes the time to the far end: at width 300 with a
        // status of 100, a time of 60 and the space of 12, the status gets 228 and the time begins
        // at 240.
        row->add(status, 0, naturalOf(status), true);
        row->add(time, 12, [time](int max) { return time->naturalWidth(max); });
        row->setAttribute(Qt::WA_TransparentForMouseEvents);
        return {row, [row](int max) { return row->naturalWidth(max); }};
    };
    const auto markdownBody = [&](mosswick::TextStyle mosswick::TextTheme::*role) {
        // Shared by text bubbles and the note under a file, which differ in the theme role. Style
        // and colour are resolved now, because the text run is built from values and not from
        // functions as the TextViews are.
        const mosswick::TextStyle style = mosswick::AppTheme::of(parentWidget()).textTheme.*role;
        const QColor color = colorsOf(parentWidget(), outgoing).text;
        const mosswick::SpanStyle span = spanStyleOf(style);
        auto* view = new mosswick::MarkdownView;
        view->setObjectName(QStringLiteral("BubbleText"));
        // A message reads in its own direction, whatever the window's.
        view->setLayoutDirection(_o.message.text().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
        // With a cache, bubbles that are built again for the same message reuse the parsed text.
        // The returned pointer lives to the end of the statement, so the run stays valid during
        // setRoot.
        if (_o.textCache) {
            view->setRoot(*_o.textCache->run(_o.message.id(), _o.message.text(), span, color));
        } else {
            view->setRoot(markdownTextSpan(this, _o.message.text(), span, color));
        }
        view->setTextScale(mosswick::textScaleOf(parentWidget()));
        // Finds the width by laying the text out at max and taking what its lines really used: a
        // text that wraps within 276 and whose longest line is 212.4 wide gives 213. This is
        // costly, and the boxes' memo keeps it from being repeated for the same width.
        NaturalWidth natural = [view](int max) {
            const mosswick::MarkdownLayout laid(view->root(), max, mosswick::textScaleOf(view),
                                                view->layoutDirection());
            return std::min(max, static_cast<int>(std::ceil(laid.size().width())));
        };
        return std::make_pair(view, natural);
    };

    BubbleColumn* body = nullptr;
    switch (kind) {
    case BubbleContent::records: {
        body = new BubbleColumn({12, 10, 12, 6});
        auto* header = new BubbleRow;
        header->setObjectName(QStringLiteral("BubbleRecordsHeader"));
        auto* lock = new BubbleIcon(mosswick::icons::lock(), 14, faint);
        header->add(lock, 0, [](int) { return 14; });
        auto* title = textView(_o.records->title, themeStyle(&mosswick::TextTheme::labelSmall, faint), 1,
                               "BubbleRecordsTitle");
        header->add(title, 6, naturalOf(title), true);
        header->setAttribute(Qt::WA_TransparentForMouseEvents);
        body->add(header, 0, [header](int max) { return header->naturalWidth(max); });
        std::vector<RecordChipView*> chips;
        for (const BubbleRecordChip& chip : _o.records->chips) {
            chips.push_back(new RecordChipView(chip, chipFill, text, faint));
        }
        auto* flow = new ChipFlow(std::move(chips));
        flow->setAttribute(Qt::WA_TransparentForMouseEvents);
        body->add(flow, 8, [flow](int max) { return flow->naturalWidth(max); });
        auto [foot, natural] = footer();
        // With hand-off the footer is stretched, so that the status and the time can stand at
        // opposite ends; a time row alone sits at the end edge.
        body->add(foot, 6, natural, _o.handoff ? BubbleColumn::Place::stretch : BubbleColumn::Place::end);
        break;
    }
    case BubbleContent::file: {
        body = new BubbleColumn({12, 10, 12, 6});
        auto* row = new BubbleRow;
        row->setObjectName(QStringLiteral("BubbleFileRow"));
        // 36 is the badge's diameter, twice its radius of 18.
        row->add(new FileBadge(_layout.fileKind(), outgoing), 0, [](int) { return 36; });
        auto* details = new BubbleColumn;
        auto* name = textView(_layout.fileNameLine(), themeStyle(&mosswick::TextTheme::bodyLarge, text), 2,
                              "BubbleFileName");
        name->setForceLeftToRight(true);
        details->add(name, 0, naturalOf(name));
        if (_layout.fileSizeLine()) {
            auto* size = textView(*_layout.fileSizeLine(), themeStyle(&mosswick::TextTheme::labelSmall, faint), 1,
                                  "BubbleFileSize");
            size->setForceLeftToRight(true);
            details->add(size, 0, naturalOf(size));
        }
        // Name and size take what the badge leaves, so a long name wraps or is cut inside the
        // bubble and does not push the row wider.
        row->add(details, 10, [details](int max) { return details->naturalWidth(max); }, true);
        row->setAttribute(Qt::WA_TransparentForMouseEvents);
        body->add(row, 0, [row](int max) { return row->naturalWidth(max); });
        if (!_o.message.text().isEmpty()) {
            auto [note, natural] = markdownBody(&mosswick::TextTheme::bodyMedium);
            body->add(note, 6, natural);
        }
        auto [foot, natural] = footer();
        body->add(foot, 4, natural, _o.handoff ? BubbleColumn::Place::stretch : BubbleColumn::Place::end);
        break;
    }
    case BubbleContent::largeEmoji: {
        body = new BubbleColumn({0, 2, 0, 2});
        // On the bubble's own side, so that neither the peer's emoji nor, right to left, one's own
        // stand out in the middle of the row.
        const BubbleColumn::Place side = outgoing ? BubbleColumn::Place::right : BubbleColumn::Place::left;
        // The trimmed text serves both for the font size and for the glyphs, so that stray spaces
        // or line breaks neither change the size nor take up room.
        const QString emoji = _o.message.text().trimmed();
        const double size = mosswick::jumboEmojiFontSize(emoji);
        auto* glyphs = textView(emoji,
                                [size](const QWidget*) {
                                    mosswick::TextStyle style;
                                    style.size = size;
                                    style.height = kJumboLineHeight;
                                    return style;
                                },
                                0, "BubbleEmoji");
        glyphs->setAttribute(Qt::WA_TransparentForMouseEvents);
        body->add(glyphs, 0, naturalOf(glyphs), side);
        auto [foot, natural] = footer();
        body->add(foot, 2, natural, side);
        if (_o.handoff) {
            // Large emoji have no painted card to hold the hand-off bar, so it gets a small card
            // of its own, on the same side as the emoji.
            auto* card = new MiniCard(new HandoffBar(*_o.handoff, text, divider), outgoing);
            body->add(card, 4, [card](int max) { return card->naturalWidth(max); }, side);
        }
        break;
    }
    case BubbleContent::text: {
        body = new BubbleColumn({12, 8, 12, 6});
        auto [view, natural] = markdownBody(&mosswick::TextTheme::bodyLarge);
        body->add(view, 0, natural);
        auto [foot, footNatural] = footer();
        body->add(foot, 2, footNatural, _o.handoff ? BubbleColumn::Place::stretch : BubbleColumn::Place::end);
        break;
    }
    }
    // The body has margins and this outer column has none, so the bar and the save row can reach
    // the card's edges while the text keeps its distance.
    if (!jumbo) {
        // Below the body and across the whole card: the hand-off bar and the records' action row.
        auto* whole = new BubbleColumn;
        whole->add(body, 0, [body](int max) { return body->naturalWidth(max); });
        if (_o.handoff) {
            auto* bar = new HandoffBar(*_o.handoff, text, divider);
            whole->add(bar, 0, [bar](int max) { return bar->naturalWidth(max); });
        }
        // The row appears whenever there is a label; whether it can be tapped depends on the
        // callback, which may be empty.
        if (_o.records && _o.records->actionLabel) {
            auto* save = new SaveRow(*_o.records->actionLabel, _o.records->onSave, text, divider);
            whole->add(save, 0, [save](int max) { return save->naturalWidth(max); });
        }
        body = whole;
    }

    // _card stays the innermost piece, the one asked for sizes, while _wrapped ends up as the
    // outermost and is the one given a geometry.
    _card = new BubbleCard(this, body, !jumbo, outgoing);
    QWidget* wrapped = _card;
    if (_o.highlightToken) {
        wrapped = new FlashHighlight(wrapped, {.ring = false,
                                               .token = *_o.highlightToken,
                                               .borderRadius = kBubbleRadius,
                                               .pulse = true,
                                               .inset = {}});
    }
    // Copied out, so that the selection callback does not reach back into the bubble's options.
    auto onSelected = _o.onTextSelected;
    _wrapped = new mosswick::BubbleSelectionArea(wrapped, [onSelected](const QString& selected) {
        if (onSelected) {
            onSelected(selected);
        }
    });
    _wrapped->setParent(this);
    if (_o.selectionMode) {
        // Stays null outside selection mode; contentRect and place use that to tell whether room
        // for the mark is needed.
        _check = new mosswick::SelectionCheckIndicator(_o.selected, this);
        _check->setObjectName(QStringLiteral("BubbleSelectionCheck"));
        _check->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The whole row toggles: nothing inside the bubble takes a press of its own.
        _wrapped->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
}

int MessageBubble::contentWidthFor(int available) const
{
    // Rounded down, so that the bubble never exceeds the allowed width by part of a pixel.
    const int allowed = static_cast<int>(std::floor(_layout.allowedWidth(available)));
    if (_layout.fillsAllowedWidth()) {
        return allowed;
    }
    // The content is asked with the allowed width, so text too long for one line wraps there and
    // the bubble then shrinks to its longest line.
    return std::min(allowed, _card->naturalWidth(allowed));
}

// Both the height and the placement come from here, which keeps the space a bubble asks for equal
// to the space it uses.
QRect MessageBubble::contentRect(int width) const
{
    int start = 0;
    if (_check) {
        // Space of 8 on either side of the mark: a mark 24 wide leaves 360 of 400 for the bubble.
        start = 8 + _check->sizeHint().width() + 8;
    }
    const int available = std::max(0, width - start);
    const int w = contentWidthFor(available);
    const int h = _card->heightForWidth(w);
    // Content without a card stands 4 lower. heightForWidth adds the same 4 above and below, so
    // the two numbers must change together.
    const int top = kBubbleMarginV + (_layout.card() ? 0 : 4);
    // The selection mark stands on the start side; outgoing bubbles keep to the right
    // edge and incoming ones to the left, in either reading direction.
    const int areaLeft = isRightToLeft() ? 0 : start;
    const int areaRight = isRightToLeft() ? width - start : width;
    // With a width of 400 and a start of 40, an outgoing bubble ends a margin before 400 left to
    // right and a margin before 360 right to left, where the mark is on the right. An incoming one
    // begins a margin after 40 or after 0.
    const int x = _layout.alignsRight() ? areaRight - kBubbleMarginH - w : areaLeft + kBubbleMarginH;
    return {x, top, w, h};
}

int MessageBubble::heightForWidth(int width) const
{
    const QRect r = contentRect(width);
    const int outer = _layout.card() ? 0 : 4;
    return r.height() + 2 * kBubbleMarginV + 2 * outer;
}

QSize MessageBubble::sizeHint() const
{
    // A nominal width, there so that the hint has a height that belongs to it; the real height
    // follows from heightForWidth.
    constexpr int kHintWidth = 400;
    return {kHintWidth, heightForWidth(kHintWidth)};
}

QSize MessageBubble::minimumSizeHint() const
{
    // Lets a parent layout make the row narrower than the hint, in which case the content wraps.
    return {0, 0};
}

void MessageBubble::place()
{
    const QRect r = contentRect(width());
    _wrapped->setGeometry(r);
    // The mark is centred on the bubble's own height, not on the row's, and keeps 8 from the start
    // edge, as contentRect assumes.
    if (_check) {
        const QSize s = _check->sizeHint();
        const int x = isRightToLeft() ? width() - 8 - s.width() : 8;
        _check->setGeometry(x, r.top() + (r.height() - s.height()) / 2, s.width(), s.height());
    }
}

bool MessageBubble::event(QEvent* event)
{
    // Last stop for layout requests from inside: the bubble places its content again and, through
    // updateGeometry, asks its own parent for a new height.
    return relayOutOn(this, event, [this] { place(); }) || QWidget::event(event);
}

void MessageBubble::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

void MessageBubble::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // build read the text scale from the parent; it is read again here, because the scale may
    // differ by the time the bubble is shown. The geometry follows, since text of another size
    // needs another width and height.
    const double scale = mosswick::textScaleOf(this);
    for (auto* view : findChildren<mosswick::MarkdownView*>()) {
        view->setTextScale(scale);
    }
    updateGeometry();
    place();
}

void MessageBubble::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The direction moves the mark and mirrors the row, so the bubble must be placed again even
    // though its size may not change.
    if (event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::PaletteChange) {
        updateGeometry();
        place();
    }
}

// In selection mode a press anywhere on the row toggles: a tap at its release, a
// long press once it has lasted (and then not again at the release).
void MessageBubble::mousePressEvent(QMouseEvent* event)
{
    // Outside selection mode presses go the usual way, because the card handles its gestures
    // itself. In it the content lets the mouse through, and presses on the bubble arrive here too.
    if (!_o.selectionMode || (event->button() != Qt::LeftButton && event->button() != Qt::RightButton)) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    _rowPressed = true;
    _rowLongPressed = false;
    // A right press starts no timer, so it toggles at its release however long it is held.
    if (event->button() == Qt::LeftButton) {
        _rowLongPress = mosswick::KitContext::of(this).timers().startOneShot(
            std::chrono::milliseconds(mosswick::kLongPressMs), [this] {
                _rowLongPressed = true;
                if (_o.onToggleSelected) {
                    // Called through a local copy and as the last step, because the toggle may
                    // rebuild the list and delete this bubble together with its options.
                    auto toggle = _o.onToggleSelected;
                    toggle();
                }
            });
    }
}

void MessageBubble::mouseReleaseEvent(QMouseEvent* event)
{
    // Ignores a release whose press was not taken here, such as one with another button.
    if (!_o.selectionMode || !_rowPressed) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    _rowPressed = false;
    // Drops the pending long press, so that a quick tap is not followed by a second toggle once
    // the time runs out.
    _rowLongPress.reset();
    // The exchange reads the flag and clears it for the next press. After a long press the row has
    // already toggled, so the release does nothing; a release outside the row cancels the tap.
    if (!std::exchange(_rowLongPressed, false) && rect().contains(event->position().toPoint()) &&
        _o.onToggleSelected) {
        auto toggle = _o.onToggleSelected;
        toggle();
    }
}

} // namespace app
