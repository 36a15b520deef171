/*
 * Shows a long list through widgets made only for the index range around the viewport, while
 * positions come from stored numbers. Data enters by setItems; relayout turns it into row tops or
 * a column count and sizes the content, and realize then makes, places and drops widgets.
 * Scrolling needs realize alone, but a new width, header or item set must run relayout first,
 * because itemRect and rangeFor read what it stored. Focus and keys arrive through eventFilter,
 * which watches the focus target of each made item. The current index is kept with its key, so a
 * rebuild can find the same item again.
 */
#include "app/ui/vault/vault_level_list.h"

#include "app/ui/vault/vault_tiles.h"

#include <QApplication>
#include <QEasingCurve>
#include <QKeyEvent>
#include <QScrollBar>
#include <QVariantAnimation>

#include <algorithm>

namespace app {

namespace {

constexpr int kRevealMs = 200;

// What takes the focus for an item: its focus proxy when it wraps the real one.
QWidget* focusTarget(QWidget* item)
{
    return item->focusProxy() ? item->focusProxy() : item;
}

} // namespace

VaultLevelList::VaultLevelList(QWidget* parent)
    : QScrollArea(parent), _content(new QWidget), _scrollAnimation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("vaultList"));
    setFrameShape(QFrame::NoFrame);
    // relayout sizes the content itself, so the scroll area must not stretch it.
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _content->setObjectName(QStringLiteral("vaultLevel"));
    setWidget(_content);
    // Over the wallpaper the list is see-through (setWidget fills it).
    _content->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    // The viewport can narrow without the list changing size, as when the vertical scroll bar
    // appears, and row heights depend on its width.
    viewport()->installEventFilter(this);
    // A header whose height changes asks its parent, the content, for a new layout.
    _content->installEventFilter(this);
    _scrollAnimation->setDuration(kRevealMs);
    _scrollAnimation->setEasingCurve(QEasingCurve::OutCubic);
    // The animation moves only the scroll bar; the connection below then realizes the items passed
    // on the way.
    connect(_scrollAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { verticalScrollBar()->setValue(value.toInt()); });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this]() { realize(); });
}

VaultLevelList::~VaultLevelList() = default;

// Swaps the data, then lays out, realizes and restores the focus in that order, since each step
// reads what the one before it stored.
void VaultLevelList::setItems(VaultLevelItems items, Form form, const QString& level)
{
    const bool sameLevel = level == _level;
    QWidget* focused = QApplication::focusWidget();
    const bool hadFocus = focused && (focused == this || isAncestorOf(focused));
    // The old widgets stay alive until the new ones hold the focus. Hiding a focused widget
    // earlier would make Qt hand the focus to some other widget.
    const QList<QWidget*> old = _made.values();
    _made.clear();
    _items = std::move(items);
    _form = form;
    _level = level;
    // Selection marks and the like may change a row's height: measure again.
    _shapeHeights.clear();
    if (!sameLevel) {
        _current = 0;
        _currentKey.clear();
    } else if (!_currentKey.isEmpty()) {
        // When the key is gone the position is kept as far as it exists: with current 7 and 5
        // items left, the current item becomes 4.
        _current = indexOf(_currentKey).value_or(std::clamp(_current, 0, std::max(0, _items.count - 1)));
    }
    _current = std::clamp(_current, 0, std::max(0, _items.count - 1));
    _currentKey = _items.count > 0 ? _items.key(_current) : QString();
    relayout();
    if (!sameLevel) {
        // A reveal still running would scroll away from the top again.
        _scrollAnimation->stop();
        verticalScrollBar()->setValue(0);
    }
    realize();
    if (hadFocus) {
        if (_items.count == 0) {
            setFocus(Qt::OtherFocusReason);
        } else if (sameLevel) {
            // The focused row stays focused where it is, without scrolling to it.
            QWidget* item = _made.value(_current);
            // The current item may lie outside the range realize covers, when the user has
            // scrolled away from it, so it is made here.
            if (!item) {
                item = make(_current);
                item->setGeometry(itemRect(_current));
                item->show();
            }
            focusTarget(item)->setFocus(Qt::OtherFocusReason);
        } else {
            focusItem(_current);
        }
    }
    for (QWidget* item : old) {
        retire(item);
    }
}

QList<QWidget*> VaultLevelList::madeItems() const
{
    // QHash has no order of its own, so the indexes are sorted first.
    QList<int> indexes = _made.keys();
    std::sort(indexes.begin(), indexes.end());
    QList<QWidget*> out;
    for (const int i : indexes) {
        out << _made.value(i);
    }
    return out;
}

std::optional<int> VaultLevelList::indexOf(const QString& key) const
{
    for (int i = 0; i < _items.count; ++i) {
        if (_items.key(i) == key) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<int> VaultLevelList::currentIndex() const
{
    if (_items.count == 0) {
        return std::nullopt;
    }
    return _current;
}

// Measures one item per shape and reuses the result, so 10,000 rows of two shapes need at most two
// widgets for measuring. A widget made here goes into _made like the others.
int VaultLevelList::shapeHeight(int shape, int index)
{
    if (const auto known = _shapeHeights.constFind(shape); known != _shapeHeights.cend()) {
        return *known;
    }
    QWidget* item = _made.value(index);
    if (!item) {
        item = make(index); // placed or retired by the next realize
    }
    const int width = viewport()->width();
    const int height = item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
    _shapeHeights.insert(shape, height);
    return height;
}

// Recomputes the stored geometry without placing items; callers follow it with realize.
void VaultLevelList::relayout()
{
    const int width = viewport()->width();
    // Wrapped text makes heights depend on the width, so heights measured at another width are
    // dropped.
    if (width != _measuredWidth) {
        _shapeHeights.clear();
        _measuredWidth = width;
    }
    // Must come before the tops are built, because itemsTop adds this height.
    _headerHeight = headerHeight(width);
    if (_header) {
        _header->setGeometry(0, kVaultListTopInset, width, _headerHeight);
    }
    _tops.clear();
    if (_form == Form::rows) {
        _tops.reserve(static_cast<std::size_t>(_items.count) + 1);
        int top = itemsTop();
        // Row i spans _tops[i] to _tops[i + 1]. Without a header, heights 50, 50 and 30 give 4,
        // 54, 104, 134, and a content height of 134 + 24 = 158.
        _tops.push_back(top);
        for (int i = 0; i < _items.count; ++i) {
            top += shapeHeight(_items.shape ? _items.shape(i) : 0, i);
            _tops.push_back(top);
        }
    } else {
        _columns = vaultTileColumns(width - 2 * kVaultTileInsetH, kVaultTileMaxWidth);
    }
    if (_form == Form::rows) {
        _columns = 1;
    }
    // Resizing the content can move the scroll bar and so call realize at once; the tops and
    // columns must be complete by now.
    _content->resize(width, std::max(contentHeight(), viewport()->height()));
    // The parent is asked for a new layout only when the height changed, so a resize that leaves
    // it alone does not start another round.
    if (const int items = contentHeight(); items != _hintedHeight) {
        _hintedHeight = items;
        updateGeometry();
    }
}

QSize VaultLevelList::sizeHint() const
{
    const QSize base = QScrollArea::sizeHint();
    // contentHeight reads the last row top, which does not exist before the first relayout.
    if (_form == Form::rows && _tops.empty()) {
        return base; // not laid out yet
    }
    const int bound = 24 * fontMetrics().height();
    return {base.width(), std::min(contentHeight() + 2 * frameWidth(), bound)};
}

int VaultLevelList::contentHeight() const
{
    if (_form == Form::rows) {
        return _tops.back() + kVaultListEndSpacer;
    }
    return itemsTop() + vaultTileGridHeight(_items.count, _columns) + kVaultListEndSpacer;
}

int VaultLevelList::headerHeight(int width) const
{
    // isHidden is true only for a header hidden on purpose, so one whose window is not shown yet
    // still gets its space.
    if (!_header || _header->isHidden()) {
        return 0;
    }
    return _header->hasHeightForWidth() ? _header->heightForWidth(width) : _header->sizeHint().height();
}

// The list owns its header: the previous one is deleted later, so a caller must not keep using it.
void VaultLevelList::setHeader(QWidget* header)
{
    if (_header == header) {
        return;
    }
    if (_header) {
        retire(_header);
    }
    _header = header;
    if (_header) {
        _header->setParent(_content);
        // setParent hides a widget, so it has to be shown again.
        _header->show();
    }
    relayout();
    realize();
}

QRect VaultLevelList::itemRect(int index) const
{
    if (index < 0 || index >= _items.count) {
        return {};
    }
    const int width = _content->width();
    if (_form == Form::rows) {
        const auto i = static_cast<std::size_t>(index);
        return {0, _tops[i], width, _tops[i + 1] - _tops[i]};
    }
    return vaultTileRect(index, width, _columns, layoutDirection() == Qt::RightToLeft)
        .translated(0, itemsTop());
}

// Gives a half-open index range, from included and to excluded, for a span in content coordinates.
std::pair<int, int> VaultLevelList::rangeFor(int top, int bottom) const
{
    if (_items.count == 0) {
        return {0, 0};
    }
    if (_form == Form::rows) {
        // The rows whose span meets [top, bottom).
        const auto first = std::upper_bound(_tops.begin(), _tops.end(), top);
        const auto last = std::lower_bound(_tops.begin(), _tops.end(), bottom);
        // With tops 4, 54, 104, 134 and the span 60 to 120, first points at 104 and last at 134,
        // which gives 1 to 3: rows 1 and 2.
        const int from = std::max(0, static_cast<int>(first - _tops.begin()) - 1);
        const int to = std::min(_items.count, static_cast<int>(last - _tops.begin()));
        return {from, std::max(from, to)};
    }
    const int pitch = kVaultTileHeight + kVaultTileSpacing;
    const int origin = itemsTop() + kVaultTileInsetTop;
    const int firstRow = std::max(0, (top - origin) / pitch);
    const int lastRow = std::max(0, (bottom - origin) / pitch);
    // The last row counts whole: with 3 columns, rows 2 to 4 give items 6 to 15, cut at the item
    // count.
    return {std::min(_items.count, firstRow * _columns), std::min(_items.count, (lastRow + 1) * _columns)};
}

// The index must have no widget yet, since insert would replace the pointer and lose track of the
// old one. The item stays hidden until the caller places and shows it.
QWidget* VaultLevelList::make(int index)
{
    QWidget* item = _items.make(index);
    item->setParent(_content);
    focusTarget(item)->installEventFilter(this);
    // Only the current item is reached by Tab; the arrows move between the others.
    focusTarget(item)->setFocusPolicy(index == _current ? Qt::StrongFocus : Qt::ClickFocus);
    _made.insert(index, item);
    return item;
}

// Callers also take the item out of _made, so that nothing places it again before it is deleted.
void VaultLevelList::retire(QWidget* item)
{
    focusTarget(item)->removeEventFilter(this);
    item->hide();
    // Later: the item may be answering the event that led here.
    item->deleteLater();
}

void VaultLevelList::realize()
{
    const int viewTop = verticalScrollBar()->value();
    const int viewHeight = viewport()->height();
    // Half a view is added on both sides: at 1000 with a height of 600 the range covers 700 to
    // 1900.
    const auto [from, to] = rangeFor(viewTop - viewHeight / 2, viewTop + viewHeight + viewHeight / 2);
    QWidget* focused = QApplication::focusWidget();
    for (auto it = _made.begin(); it != _made.end();) {
        QWidget* item = it.value();
        const bool inView = it.key() >= from && it.key() < to;
        // An item holding the focus survives out of view; otherwise scrolling would drop the focus
        // and the arrow keys with it.
        const bool holdsFocus = focused && (item == focused || item->isAncestorOf(focused));
        if (!inView && !holdsFocus) {
            retire(item);
            it = _made.erase(it);
        } else {
            ++it;
        }
    }
    for (int i = from; i < to; ++i) {
        if (!_made.contains(i)) {
            (void)make(i);
        }
    }
    // Kept items are placed again too, because relayout may have moved them.
    for (auto it = _made.cbegin(); it != _made.cend(); ++it) {
        it.value()->setGeometry(itemRect(it.key()));
        it.value()->show();
    }
}

// Scrolls by the least needed. The first item scrolls to 0 instead of its own top, so that the
// header shows as well.
void VaultLevelList::ensureVisible(int index)
{
    const QRect r = itemRect(index);
    const int value = verticalScrollBar()->value();
    const int height = viewport()->height();
    if (r.top() < value) {
        verticalScrollBar()->setValue(index == 0 ? 0 : r.top());
    } else if (r.bottom() >= value + height) {
        // QRect::bottom is the last pixel inside, hence the 1: an item from 600 to 649 in a view
        // of 400 scrolls to 250.
        verticalScrollBar()->setValue(r.bottom() + 1 - height);
    }
}

// Moves the Tab stop without scrolling or focusing, so it can also answer a click that has already
// moved the focus.
void VaultLevelList::setCurrent(int index)
{
    if (index < 0 || index >= _items.count) {
        return;
    }
    if (QWidget* old = _made.value(_current)) {
        focusTarget(old)->setFocusPolicy(Qt::ClickFocus);
    }
    _current = index;
    _currentKey = _items.key(index);
    if (QWidget* item = _made.value(index)) {
        focusTarget(item)->setFocusPolicy(Qt::StrongFocus);
    }
}

void VaultLevelList::focusItem(int index)
{
    if (index < 0 || index >= _items.count) {
        return;
    }
    // Comes before realize, so that a widget made there already gets the Tab stop.
    setCurrent(index);
    _scrollAnimation->stop();
    ensureVisible(index);
    realize();
    if (QWidget* item = _made.value(index)) {
        focusTarget(item)->setFocus(Qt::OtherFocusReason);
    }
}

void VaultLevelList::takeFocus()
{
    if (_items.count == 0) {
        setFocus(Qt::OtherFocusReason);
    } else {
        focusItem(_current);
    }
}

// Only scrolls; the current item and the focus stay where they are.
bool VaultLevelList::reveal(const QString& key, bool animate)
{
    const std::optional<int> index = indexOf(key);
    if (!index) {
        return false;
    }
    const QRect r = itemRect(*index);
    QScrollBar* bar = verticalScrollBar();
    // A centre at 1000 in a view of 600 gives 700; near the ends the bar's range wins over
    // centring.
    const int target = std::clamp(r.center().y() - viewport()->height() / 2, bar->minimum(), bar->maximum());
    _scrollAnimation->stop();
    if (animate && target != bar->value()) {
        _scrollAnimation->setStartValue(bar->value());
        _scrollAnimation->setEndValue(target);
        _scrollAnimation->start();
    } else {
        bar->setValue(target);
    }
    return true;
}

void VaultLevelList::scrollToTop()
{
    _scrollAnimation->stop();
    verticalScrollBar()->setValue(0);
}

void VaultLevelList::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    relayout();
    realize();
}

// Matches the item or its focus proxy. Retired widgets are no longer in _made and give -1, so
// their late events are ignored.
int VaultLevelList::indexOfWidget(const QObject* item) const
{
    for (auto it = _made.cbegin(); it != _made.cend(); ++it) {
        if (it.value() == item || focusTarget(it.value()) == item) {
            return it.key();
        }
    }
    return -1;
}

int VaultLevelList::step(int key) const
{
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // Items that fit one view, at least one: 600 over rows of 50 gives 12. The inner max keeps the
    // divisor above 0.
    const int page = std::max(1, viewport()->height() / std::max(1, itemRect(_current).height() +
                                                                           (_form == Form::tiles ? kVaultTileSpacing : 0)));
    switch (key) {
    case Qt::Key_Up:
        return -_columns;
    case Qt::Key_Down:
        return _columns;
    case Qt::Key_Left:
        return rtl ? 1 : -1;
    case Qt::Key_Right:
        return rtl ? -1 : 1;
    case Qt::Key_PageUp:
        return -page * _columns;
    case Qt::Key_PageDown:
        return page * _columns;
    case Qt::Key_Home:
        // Home and End overshoot by the whole count, and the caller clamps the result to the first
        // or last item.
        return -_items.count;
    case Qt::Key_End:
        return _items.count;
    default:
        return 0;
    }
}

bool VaultLevelList::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _content) {
        // Other layout requests leave the header's height alone and need no new layout.
        if (event->type() == QEvent::LayoutRequest && _header && headerHeight(viewport()->width()) != _headerHeight) {
            relayout();
            realize();
        }
        // QScrollArea watches the content's resizes here to update its scroll bars, so the event
        // must go on.
        return QScrollArea::eventFilter(watched, event);
    }
    if (watched == viewport()) {
        if (event->type() == QEvent::Resize) {
            relayout();
            realize();
        }
        return QScrollArea::eventFilter(watched, event);
    }
    const int index = indexOfWidget(watched);
    if (index < 0) {
        return QScrollArea::eventFilter(watched, event);
    }
    if (event->type() == QEvent::FocusIn) {
        setCurrent(index);
    } else if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Keypad arrows carry the keypad modifier and still count; with Shift or Ctrl held the key
        // passes through.
        const int by = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier ? step(key->key()) : 0;
        if (by != 0) {
            // Up from item 1 in a grid of 3 columns gives -2, clamped to item 0.
            focusItem(std::clamp(index + by, 0, _items.count - 1));
            // Consumed, so the scroll area does not scroll for the same key as well.
            return true;
        }
    }
    return QScrollArea::eventFilter(watched, event);
}

} // namespace app
