/*
 * Shows a long conversation in a scroll area while keeping real widgets only around the view. New
 * items, scrolling, jumps, resizes and layout requests end in layoutEntries, which builds and
 * measures nearby entries, corrects the tops and the offset, then drops far widgets and places the
 * rest. Positions use two scales: _tops grows downwards from the oldest entry, while _offset
 * counts upwards from the newest end. After heights or items change, recomputeTops has to run
 * before updateScrollBar, because the offset range is derived from _tops.
 */
#include "app/ui/chat/message_list.h"

#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QSet>
#include <QVariantAnimation>

#include <algorithm>

namespace app {

namespace {

constexpr int kPillRadius = 12;
constexpr QMargins kPillPadding{10, 4, 10, 4};
constexpr int kPillRowSpace = 8;
constexpr QRgb kDarkPill = 0x9934343A;
constexpr QRgb kLightPill = 0x99DDE2E8;
// How far beyond the view widgets are built, and beyond which they go, in view heights.
constexpr int kBuildAhead = 1;
// Wider than the build range, so a widget that just left it survives a short scroll back instead
// of being made again. With a view 600 high, widgets are built up to 600 beyond its edges and
// dropped past 1800.
constexpr int kKeepAhead = 3;
constexpr int kScrollMs = 200;
// Passes of measuring and placing until nothing new came into view.
constexpr int kLayoutPasses = 8;

} // namespace

// -- Pills

ChatPill::ChatPill(const QString& label, bool accent, QWidget* parent)
    : QWidget(parent), _label(new mosswick::TextView(label, this)), _accent(accent)
{
    _label->setAlignment(Qt::AlignHCenter);
    _label->setStyleProvider([accent](const QWidget* w) {
        const mosswick::AppTheme& theme = mosswick::AppTheme::of(w);
        QColor color(Qt::white);
        if (!accent) {
            // A variant of 0 is fully transparent and would make the text invisible, so the
            // on-surface colour steps in.
            const QRgb variant = theme.colorScheme.onSurfaceVariant;
            color = QColor::fromRgba(variant != 0 ? variant : theme.colorScheme.onSurface);
        }
        return theme.textTheme.labelSmall.withColor(color);
    });
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(kPillPadding);
    layout->addWidget(_label);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

QString ChatPill::label() const
{
    return _label->text();
}

QColor ChatPill::backgroundOf(const QWidget* context)
{
    // fromRgba keeps the alpha byte; the QColor constructor that takes a QRgb would ignore it and
    // paint an opaque box.
    return QColor::fromRgba(mosswick::AppTheme::of(context).isDark() ? kDarkPill : kLightPill);
}

void ChatPill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), kPillRadius, kPillRadius);
    painter.fillPath(path, _accent ? QColor::fromRgba(mosswick::AppColors::primary) : backgroundOf(this));
}

ChatPillRow::ChatPillRow(ChatPill* pill, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), _pill(pill), _onTap(std::move(onTap))
{
    // The row takes ownership here: the two functions below create their pills without a parent.
    _pill->setParent(this);
    if (_onTap) {
        _pill->setCursor(Qt::PointingHandCursor);
    } else {
        // Without a tap handler the row and its pill let mouse events through to whatever lies
        // beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
}

int ChatPillRow::heightForWidth(int) const
{
    return _pill->sizeHint().height() + 2 * kPillRowSpace;
}

QSize ChatPillRow::sizeHint() const
{
    return {_pill->sizeHint().width(), heightForWidth(width())};
}

void ChatPillRow::resizeEvent(QResizeEvent*)
{
    // The pill keeps its preferred size but gets no wider than the row. In a row 300 wide, a pill
    // of 81 stands at x = 109.
    const QSize pill = _pill->sizeHint().boundedTo(QSize(width(), QWIDGETSIZE_MAX));
    _pill->setGeometry((width() - pill.width()) / 2, kPillRowSpace, pill.width(), pill.height());
}

void ChatPillRow::mouseReleaseEvent(QMouseEvent* event)
{
    if (_onTap && event->button() == Qt::LeftButton && _pill->geometry().contains(event->position().toPoint())) {
        _onTap();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

ChatPillRow* chatDateChip(const QString& label, std::function<void()> onTap, QWidget* parent)
{
    auto* row = new ChatPillRow(new ChatPill(label, false), std::move(onTap), parent);
    row->setObjectName(QStringLiteral("ChatDateChip"));
    return row;
}

ChatPillRow* chatUnreadDivider(const QString& label, QWidget* parent)
{
    auto* row = new ChatPillRow(new ChatPill(label, true), {}, parent);
    row->setObjectName(QStringLiteral("ChatUnreadDivider"));
    return row;
}

// -- MessageList

MessageList::MessageList(QWidget* parent) : QAbstractScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QAbstractScrollArea { background: transparent; }"));
    verticalScrollBar()->setSingleStep(40);
    // contentHeight reads the last element, so _tops must hold one even before the first setItems.
    _tops.push_back(kMessageListPadding);
}

MessageList::~MessageList() = default;

void MessageList::setItems(QList<Item> items, Factory factory)
{
    QHash<QString, Built> kept;
    QHash<QString, std::size_t> wanted;
    wanted.reserve(items.size());
    for (const Item& item : items) {
        wanted.insert(item.key, item.signature);
    }
    // An unchanged entry moves its widget over with whatever state it has; the others are deleted.
    // Measured heights stay in _heights, so a changed entry starts from its last height rather
    // than from the estimate.
    for (auto it = _built.begin(); it != _built.end(); ++it) {
        const auto found = wanted.constFind(it.key());
        if (it->widget && found != wanted.constEnd() && *found == it->signature) {
            kept.insert(it.key(), *it);
        } else {
            delete it->widget.data();
        }
    }
    _built = std::move(kept);
    _items = std::move(items);
    _factory = std::move(factory);
    // A held entry is followed by key, because indexes shift when older entries are put in front:
    // with 20 more of them, index 5 becomes 25. If the key is gone, the hold ends.
    if (_pin) {
        const auto at = std::find_if(_items.cbegin(), _items.cend(), [this](const Item& i) { return i.key == _pinKey; });
        if (at == _items.cend()) {
            _pin.reset();
        } else {
            _pin->first = static_cast<int>(std::distance(_items.cbegin(), at));
        }
    }
    recomputeTops();
    updateScrollBar();
    layoutEntries();
}

void MessageList::refresh(int index)
{
    if (index < 0 || index >= _items.size()) {
        return;
    }
    // Deleting the widget is enough: layoutEntries makes a new one if the entry is within the
    // build range, and otherwise the entry stays unbuilt until the view comes near.
    const auto it = _built.find(_items[index].key);
    if (it != _built.end()) {
        delete it->widget.data();
        _built.erase(it);
    }
    layoutEntries();
}

int MessageList::heightOf(int index) const
{
    if (_heightsNow) {
        const auto measured = _heightsNow->constFind(_items[index].key);
        if (measured != _heightsNow->constEnd()) {
            return *measured;
        }
    }
    return _items[index].estimate;
}

void MessageList::recomputeTops()
{
    // One element more than there are entries: _tops[i + 1] is the bottom of entry i and the top
    // of the next. Heights of 50 and 70 give 8, 58 and 128, and a content height of 136.
    _tops.assign(static_cast<std::size_t>(_items.size()) + 1, kMessageListPadding);
    for (int i = 0; i < _items.size(); ++i) {
        _tops[static_cast<std::size_t>(i) + 1] = _tops[static_cast<std::size_t>(i)] + heightOf(i);
    }
}

int MessageList::contentHeight() const
{
    return _tops.back() + kMessageListPadding;
}

int MessageList::topOf(int index) const
{
    return _tops[static_cast<std::size_t>(index)];
}

int MessageList::maxOffset() const
{
    return std::max(0, contentHeight() - viewport()->height());
}

int MessageList::offsetFor(int index, double alignment) const
{
    const int viewHeight = viewport()->height();
    const int h = heightOf(index);
    // The wanted distance of the entry's top from the view's top. With content 1000, view 400, an
    // entry at 500 with height 100 and alignment 0.5, this is 150 and the offset becomes 150 - 500
    // + 1000 - 400 = 250.
    const int top = static_cast<int>((1.0 - alignment) * (viewHeight - h));
    return std::clamp(top - topOf(index) + contentHeight() - viewHeight, 0, maxOffset());
}

void MessageList::setOffset(int offset)
{
    // Without this, layoutEntries would put the offset straight back to the held entry.
    _pin.reset();
    applyOffset(offset);
}

void MessageList::applyOffset(int offset)
{
    _offset = std::clamp(offset, 0, maxOffset());
    updateScrollBar();
    layoutEntries();
}

void MessageList::updateScrollBar()
{
    QScrollBar* bar = verticalScrollBar();
    const int max = maxOffset();
    _offset = std::clamp(_offset, 0, max);
    // With signals on, the new value would come back through scrollContentsBy, which takes it for
    // a user's scroll and drops the pin.
    const QSignalBlocker block(bar);
    bar->setRange(0, max);
    bar->setPageStep(viewport()->height());
    // The bar counts from the oldest end and the offset from the newest, so the bar's maximum
    // stands for offset 0.
    bar->setValue(max - _offset);
}

void MessageList::scrollContentsBy(int, int)
{
    if (_laying) {
        return;
    }
    _offset = maxOffset() - verticalScrollBar()->value();
    _pin.reset();
    layoutEntries();
}

bool MessageList::hasScrollPosition() const
{
    return !_items.isEmpty() && viewport()->height() > 0 && isVisible();
}

bool MessageList::scrolling() const
{
    return _animation && _animation->state() == QAbstractAnimation::Running;
}

void MessageList::scrollToEntry(int index, double alignment, bool animate)
{
    if (index < 0 || index >= _items.size()) {
        return;
    }
    if (_animation) {
        _animation->stop();
    }
    _target = std::make_pair(index, alignment);
    if (!animate) {
        // The list holds the entry there while the entries on the way are measured.
        _target.reset();
        _pin = std::make_pair(index, alignment);
        _pinKey = _items[index].key;
        applyOffset(offsetFor(index, alignment));
        return;
    }
    if (!_animation) {
        _animation = new QVariantAnimation(this);
        _animation->setDuration(kScrollMs);
        _animation->setEasingCurve(QEasingCurve::OutCubic);
        connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            // Setting the start and end values can change the current value while the animation is
            // stopped; only steps of a running one may move the list.
            if (_animation->state() == QAbstractAnimation::Running) {
                applyOffset(value.toInt());
            }
        });
        // The closing jump pins the entry and makes up for heights that were measured during the
        // animation.
        connect(_animation, &QVariantAnimation::finished, this, [this]() {
            if (_target) {
                const auto [target, align] = *_target;
                scrollToEntry(target, align, false);
            }
        });
    }
    // The first step builds the target's neighbourhood, so the end value is measured, not estimated.
    const int start = _offset;
    scrollToEntry(index, alignment, false);
    const int end = _offset;
    // The jump above left the list pinned, and a pin overrules each animated offset. It also
    // cleared _target, which the finish handler needs.
    _pin.reset();
    _target = std::make_pair(index, alignment);
    applyOffset(start);
    _animation->setStartValue(start);
    _animation->setEndValue(end);
    _animation->start();
}

void MessageList::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    recomputeTops();
    updateScrollBar();
    layoutEntries();
}

bool MessageList::viewportEvent(QEvent* event)
{
    // A child that calls updateGeometry posts this event to its parent, the viewport, so an entry
    // whose content changed size is measured again.
    if (event->type() == QEvent::LayoutRequest) {
        layoutEntries();
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void MessageList::measure(int index, QWidget* widget)
{
    const int h = widget->hasHeightForWidth() ? widget->heightForWidth(_width) : widget->sizeHint().height();
    // The pointer is taken anew because adding a width to _heights can move the inner hashes.
    // Negative heights are cut to 0 so that the tops never decrease through a measurement.
    _heightsNow = &_heights[_width];
    _heightsNow->insert(_items[index].key, std::max(0, h));
}

// Needs _tops in ascending order. With tops 8, 58, 108, 158 and contentY 58, the first bottom
// beyond it is 108, which gives index 1. When no entry qualifies, the result is the entry count.
int MessageList::firstEntryBelow(int contentY) const
{
    // The first entry whose bottom lies below contentY.
    const auto it = std::upper_bound(_tops.begin() + 1, _tops.end(), contentY);
    return static_cast<int>(std::distance(_tops.begin() + 1, it));
}

void MessageList::layoutEntries()
{
    // Building, placing and showing children can lead back here through events; the flag turns
    // such nested calls away.
    if (_laying || !_factory) {
        return;
    }
    _laying = true;
    const int width = viewport()->width();
    // Heights are valid for one width only. Those of earlier widths are kept, so going back to one
    // finds its measurements again.
    if (width != _width || !_heightsNow) {
        _width = width;
        _heightsNow = &_heights[_width];
        recomputeTops();
    }
    const int viewHeight = std::max(1, viewport()->height());
    // Measuring moves the tops and with them the set of entries in range: estimates of 48 that
    // turn out to be 20 let further entries in. The loop ends early once a pass changes no height.
    for (int pass = 0; pass < kLayoutPasses; ++pass) {
        // The offset is worked out again in each pass, because heights measured in the previous
        // one have moved the held entry.
        if (_pin) {
            _offset = std::clamp(offsetFor(_pin->first, _pin->second), 0, maxOffset());
            updateScrollBar();
        }
        // Negative when the content is shorter than the view, which pushes the entries to the
        // bottom: content 116 in a view of 400 gives -284, so a single entry of 100 covers 292 to
        // 392.
        const int viewTop = contentHeight() - viewHeight - _offset;
        const int from = firstEntryBelow(viewTop - kBuildAhead * viewHeight);
        const int toY = viewTop + viewHeight + kBuildAhead * viewHeight;
        bool heightsChanged = false;
        int shiftBelow = 0;
        for (int i = from; i < _items.size() && topOf(i) < toY; ++i) {
            Built& built = _built[_items[i].key];
            if (!built.widget) {
                built.widget = _factory(i, viewport());
                built.signature = _items[i].signature;
                ++_made;
                built.widget->setParent(viewport());
            }
            const int before = heightOf(i);
            measure(i, built.widget);
            const int after = heightOf(i);
            if (after != before) {
                heightsChanged = true;
                // What grows under the view would push the view's entries up: keep them in place.
                if (topOf(i) >= viewTop + viewHeight) {
                    // An entry below the view that grows from 48 to 120 adds 72 to the content
                    // height, and adding 72 to the offset leaves viewTop as it was. Growth above
                    // the view needs no correction, since the offset counts from the newest end.
                    shiftBelow += after - before;
                }
            }
        }
        if (!heightsChanged) {
            break;
        }
        recomputeTops();
        if (!_pin) {
            _offset += shiftBelow;
        }
        updateScrollBar();
    }

    const int viewTop = contentHeight() - viewHeight - _offset;
    const int keepFrom = viewTop - kKeepAhead * viewHeight;
    const int keepTo = viewTop + viewHeight + kKeepAhead * viewHeight;
    QHash<QString, int> indexOfKey;
    indexOfKey.reserve(_built.size());
    for (auto it = _built.begin(); it != _built.end(); ++it) {
        // -1 marks a widget as out of range until the walk below finds its entry within the keep
        // range.
        indexOfKey.insert(it.key(), -1);
    }
    const int from = firstEntryBelow(keepFrom);
    for (int i = from; i < _items.size() && topOf(i) < keepTo; ++i) {
        const auto found = indexOfKey.find(_items[i].key);
        if (found != indexOfKey.end()) {
            *found = i;
        }
    }
    for (auto it = _built.begin(); it != _built.end();) {
        const int index = indexOfKey.value(it.key(), -1);
        // This also clears records whose widget was destroyed elsewhere; the QPointer is null
        // then, and deleting null does nothing.
        if (index < 0 || !it->widget) {
            delete it->widget.data();
            it = _built.erase(it);
            continue;
        }
        QWidget* w = it->widget;
        w->setGeometry(0, topOf(index) - viewTop, _width, heightOf(index));
        // Qt leaves a child hidden when it is added to a parent that is already visible.
        w->show();
        ++it;
    }
    _laying = false;
}

QList<std::pair<int, QWidget*>> MessageList::builtWidgets() const
{
    QList<std::pair<int, QWidget*>> out;
    // Walks the items rather than the hash, which has no order, so the result runs from oldest to
    // newest.
    for (int i = 0; i < _items.size(); ++i) {
        const auto it = _built.constFind(_items[i].key);
        if (it != _built.constEnd() && it->widget) {
            out.append({i, it->widget.data()});
        }
    }
    return out;
}

QWidget* MessageList::widgetAt(int index) const
{
    if (index < 0 || index >= _items.size()) {
        return nullptr;
    }
    const auto it = _built.constFind(_items[index].key);
    return it != _built.constEnd() ? it->widget.data() : nullptr;
}

QRect MessageList::entryRect(int index) const
{
    // The same conversion as in layoutEntries; the two must stay in step, or the rectangle no
    // longer matches the placed widget.
    const int viewTop = contentHeight() - std::max(1, viewport()->height()) - _offset;
    return {0, topOf(index) - viewTop, _width, heightOf(index)};
}

} // namespace app
