/*
 * Builds the contents of menu sheets in two shapes: a list of rows, which takes either a
 * bottom-sheet or a desktop pop-up form, and a set of tiles under an optional title bar. The menu
 * and its items ask DesktopPopupMenuScope which form applies and replace their inner frame or row
 * when a new parent changes the answer; entries and leading parts are carried over. The menu
 * rebuilds its frame first and then has its items follow. Taps in both shapes go through one
 * function, which closes the surrounding sheet before it runs the action.
 */
#include "mosswick/src/sheet_menus.h"

#include "mosswick/src/balanced_tile_rows.h"
#include "mosswick/src/desktop_popup_menu.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace mosswick {

namespace {

// The toolkit's plain divider: a frame drawn as a horizontal line.
bool isPlainDivider(const QWidget* widget)
{
    const auto* frame = qobject_cast<const QFrame*>(widget);
    // Many widgets derive from QFrame, labels among them, so the shape decides. A vertical line or
    // a null pointer gives false.
    return frame && frame->frameShape() == QFrame::HLine;
}

// Widgets of types unknown here count as ordinary items, so a danger entry after one still gets a
// divider.
MenuEntryKind kindOf(const QWidget* widget)
{
    if (qobject_cast<const AppBottomSheetMenuDivider*>(widget) || isPlainDivider(widget)) {
        return MenuEntryKind::divider;
    }
    const auto* item = qobject_cast<const AppBottomSheetMenuItem*>(widget);
    return item && item->isDanger() ? MenuEntryKind::danger : MenuEntryKind::item;
}

// The 24 × 24 leading part of a menu item: the icon, or the caller's component
// centred with the icon colour as its foreground.
class MenuItemLeading final : public QWidget
{
public:
    MenuItemLeading(Icon icon, QWidget* leading, std::optional<QColor> color)
        : _icon(std::move(icon)), _leading(leading), _color(color)
    {
        setFixedSize(kMenuItemIconSize, kMenuItemIconSize);
        if (_leading) {
            _leading->setParent(this);
            // Without a colour the caller's component keeps its own palette. With one, only the
            // two text roles change, so a component that paints with other roles is unaffected.
            if (_color) {
                QPalette palette = _leading->palette();
                palette.setColor(QPalette::WindowText, *_color);
                palette.setColor(QPalette::Text, *_color);
                _leading->setPalette(palette);
            }
        }
    }

    [[nodiscard]] QSize sizeHint() const override { return {kMenuItemIconSize, kMenuItemIconSize}; }
    [[nodiscard]] QColor color() const
    {
        if (_color) {
            return *_color;
        }
        // Looked up on each call, so a theme change shows at the next repaint. A variant colour of
        // 0 counts as unset and falls back to onSurface.
        const ColorScheme& scheme = AppTheme::of(this).colorScheme;
        return QColor::fromRgba(scheme.onSurfaceVariant ? scheme.onSurfaceVariant : scheme.onSurface);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        if (_leading) {
            // A component larger than the box is cut down to it; a smaller one is centred, so a 16
            // × 16 hint in the 24 × 24 box lands at (4, 4).
            const QSize s = _leading->sizeHint().boundedTo(size());
            _leading->setGeometry((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
        }
    }

    void paintEvent(QPaintEvent*) override
    {
        if (_leading || _icon.isNull()) {
            return;
        }
        QPainter p(this);
        _icon.paint(p, QRectF(rect()), color(), layoutDirection());
    }

private:
    Icon _icon;
    QPointer<QWidget> _leading;
    std::optional<QColor> _color;
};

// Closes the sheet or pop-up around `inside` when a result is set, then runs the action.
void tapped(QWidget* inside, const std::optional<QVariant>& result, const std::function<void()>& onTap)
{
    // Copied first: closing may take the widget that holds them away.
    const std::function<void()> action = onTap;
    // An empty optional leaves the sheet open. A set one closes it even when the QVariant inside
    // is invalid, which the caller's future then reports as no value.
    if (result) {
        closeSheet(inside, *result);
    }
    if (action) {
        action();
    }
}

QVBoxLayout* bareColumn(QWidget* owner)
{
    // Passing the owner installs the layout on it, and Qt allows one layout per widget, so call
    // this once for each owner. The margins and spacing are zeroed because the style's defaults
    // would otherwise add gaps.
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

} // namespace

// Returns the indices of `entries` in order, with kInsertedDivider put in where an ordinary item
// is directly followed by a danger one. For item, item, danger, danger the result is 0, 1,
// kInsertedDivider, 2, 3. A danger entry that comes first, or follows a divider or another danger
// entry, gets none.
std::vector<int> withDangerDividers(const std::vector<MenuEntryKind>& entries)
{
    std::vector<int> out;
    std::optional<MenuEntryKind> last;
    for (size_t i = 0; i < entries.size(); ++i) {
        const MenuEntryKind kind = entries[i];
        if (kind == MenuEntryKind::danger && last && *last == MenuEntryKind::item) {
            out.push_back(kInsertedDivider);
        }
        out.push_back(static_cast<int>(i));
        last = kind;
    }
    return out;
}

// --- AppBottomSheetMenuDivider ----------------------------------------------

AppBottomSheetMenuDivider::AppBottomSheetMenuDivider(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void AppBottomSheetMenuDivider::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), ListColors::separator(this));
}

// --- AppBottomSheetMenuItem -------------------------------------------------

AppBottomSheetMenuItem::AppBottomSheetMenuItem(Options options, QWidget* parent)
    : QWidget(parent), _o(std::move(options))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    if (!_o.icon.isNull() || _o.leading) {
        _leadingPart = new MenuItemLeading(_o.icon, _o.leading, iconColor());
    }
    // The layout and the leading part must exist before rebuild(), which puts both to use. The
    // first build is made here because a parent passed to the base constructor does not reach this
    // class's event().
    bareColumn(this);
    rebuild();
}

std::optional<QColor> AppBottomSheetMenuItem::iconColor() const
{
    // Danger overrides the caller's colour. That colour otherwise reaches the icon alone:
    // labelColor() ignores it and leaves the row its default.
    return _o.danger ? std::optional<QColor>(QColor::fromRgba(AppColors::danger)) : _o.color;
}

std::optional<QColor> AppBottomSheetMenuItem::labelColor() const
{
    return _o.danger ? std::optional<QColor>(QColor::fromRgba(AppColors::danger)) : std::nullopt;
}

void AppBottomSheetMenuItem::rebuild()
{
    const bool popup = DesktopPopupMenuScope::isIn(this);
    if (_popupForm == popup) {
        return;
    }
    _popupForm = popup;
    if (_leadingPart) {
        // The leading part moves to the new row; the old row goes without it.
        _leadingPart->setParent(this);
    }
    delete _row;
    MenuRow::Options o;
    o.leading = _leadingPart;
    o.label = _o.label;
    o.hotkey = _o.hotkey;
    o.color = labelColor();
    // Reads the result and action from the item at tap time, so they survive a change of form. The
    // row is the item's child and cannot outlive the captured pointer.
    o.onTap = [this] { tapped(this, _o.result, _o.onTap); };
    if (popup) {
        _row = new DesktopPopupMenuItem(std::move(o));
    } else {
        _row = new MenuRow(std::move(o), MenuRow::Geometry{QMargins(), kSheetMenuItemTitleGap, kSheetMenuItemMinLeading,
                                                           kSheetMenuItemTitleGap, kSheetMenuItemHeight, std::nullopt});
    }
    layout()->addWidget(_row);
}

bool AppBottomSheetMenuItem::event(QEvent* event)
{
    // Moving the item can take it into or out of a pop-up. Qt sends this event only to the widget
    // whose own parent changes, not to its descendants, so the menu calls rebuild() on its items
    // itself.
    if (event->type() == QEvent::ParentChange) {
        rebuild();
    }
    return QWidget::event(event);
}

// --- AppBottomSheetMenu -------------------------------------------------------

AppBottomSheetMenu::AppBottomSheetMenu(QWidget* parent) : QWidget(parent)
{}

// Takes over the items, none of which may be null. A plain horizontal QFrame is deleted and
// replaced by the kit's divider, so callers must not keep a pointer to one.
AppBottomSheetMenu::AppBottomSheetMenu(const std::vector<QWidget*>& items, std::optional<QString> title,
                                       QWidget* parent)
    : QWidget(parent), _title(std::move(title)), _managed(true)
{
    std::vector<MenuEntryKind> kinds;
    kinds.reserve(items.size());
    for (QWidget* item : items) {
        kinds.push_back(kindOf(item));
    }
    for (int index : withDangerDividers(kinds)) {
        if (index == kInsertedDivider) {
            _entries.emplace_back(new AppBottomSheetMenuDivider(this));
            continue;
        }
        QWidget* item = items[static_cast<size_t>(index)];
        if (isPlainDivider(item)) {
            delete item;
            item = new AppBottomSheetMenuDivider;
        }
        item->setParent(this);
        _entries.emplace_back(item);
    }
    bareColumn(this);
    rebuild();
}

// Includes the inserted and replaced dividers, so positions can differ from the list passed in.
// Entries destroyed elsewhere are skipped.
std::vector<QWidget*> AppBottomSheetMenu::entries() const
{
    std::vector<QWidget*> out;
    for (const auto& entry : _entries) {
        if (entry) {
            out.push_back(entry);
        }
    }
    return out;
}

void AppBottomSheetMenu::rebuild()
{
    // The constructor that takes only a parent installs no layout, so there would be nothing to
    // add a frame to.
    if (!_managed) {
        return;
    }
    const bool popup = DesktopPopupMenuScope::isIn(this);
    if (_popupForm == popup) {
        return;
    }
    _popupForm = popup;
    // The entries leave the old frame before it goes.
    for (const auto& entry : _entries) {
        if (entry) {
            entry->setParent(this);
        }
    }
    delete _frame;
    // The title view belonged to the deleted frame. It stays null in the pop-up form, which shows
    // no title.
    _titleView = nullptr;
    auto* column = new QWidget;
    QVBoxLayout* layout = bareColumn(column);
    if (popup) {
        for (const auto& entry : _entries) {
            if (entry) {
                layout->addWidget(entry);
            }
        }
        _frame = column;
    } else {
        if (_title && !_title->isEmpty()) {
            _titleView = new TextView(*_title);
            _titleView->setStyleProvider([](const QWidget* w) { return AppTheme::of(w).textTheme.titleLarge; });
            auto* row = new QHBoxLayout;
            row->setContentsMargins(kSheetMenuSidePadding, 0, kSheetMenuSidePadding, kSheetMenuTitleGap);
            row->addWidget(_titleView);
            layout->addLayout(row);
        }
        for (const auto& entry : _entries) {
            if (!entry) {
                continue;
            }
            // Dividers run the full width, while other entries are inset by the side padding.
            if (kindOf(entry) == MenuEntryKind::divider) {
                layout->addWidget(entry);
                continue;
            }
            auto* row = new QHBoxLayout;
            row->setContentsMargins(kSheetMenuSidePadding, 0, kSheetMenuSidePadding, 0);
            row->addWidget(entry);
            layout->addLayout(row);
        }
        layout->addSpacing(kSheetMenuEndGap);
        _frame = new AppBottomSheetBody(column, QMargins(0, kSheetMenuTop, 0, 0));
    }
    this->layout()->addWidget(_frame);
    // Entries were reparented while the new column was still outside the menu, so their own check
    // could not see a surrounding pop-up. Attaching the frame sends them no further event; without
    // this pass they could keep the wrong form.
    for (const auto& entry : _entries) {
        if (auto* item = qobject_cast<AppBottomSheetMenuItem*>(entry.data())) {
            item->rebuild();
        }
    }
}

bool AppBottomSheetMenu::event(QEvent* event)
{
    if (event->type() == QEvent::ParentChange) {
        rebuild();
    }
    return QWidget::event(event);
}

// --- Tiles ----------------------------------------------------------------------

AppBottomSheetTileItem::AppBottomSheetTileItem(Icon icon, QColor color, const QString& label,
                                               std::function<void()> onTap, std::optional<QVariant> result,
                                               QWidget* parent)
    : TapTarget(parent), _icon(std::move(icon)), _color(color), _label(new TextView(label, this))
{
    setAccessibleName(label);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    _label->setStyleProvider([](const QWidget* w) { return AppTheme::of(w).textTheme.labelMedium; });
    _label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    _label->setMaxLines(kTileLabelLines);
    // Lets a press on the text reach the tile beneath, which is the button.
    _label->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(this, &QAbstractButton::clicked, this,
            [this, onTap = std::move(onTap), result = std::move(result)] { tapped(this, result, onTap); });
}

QSize AppBottomSheetTileItem::sizeHint() const
{
    return {kTileWidth,
            kTilePaddingV + kTileIconBox + kTileLabelGap + _label->heightForWidth(kTileWidth) + kTilePaddingV};
}

void AppBottomSheetTileItem::resizeEvent(QResizeEvent* event)
{
    TapTarget::resizeEvent(event);
    // Must match the sum in sizeHint(), or the label is clipped or leaves a gap. The label's
    // height is measured again here because the actual width may differ from kTileWidth.
    const int top = kTilePaddingV + kTileIconBox + kTileLabelGap;
    _label->setGeometry(0, top, width(), _label->heightForWidth(width()));
}

void AppBottomSheetTileItem::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Painted before the icon so that the highlight lies beneath it.
    if (const double o = stateLayerOpacity(); o > 0) {
        p.fillPath(roundedPath(QRectF(rect()), CornerRadii::all(kTileRadius)),
                   withAlpha(AppTheme::of(this).colorScheme.onSurface, o));
    }
    const QRectF box((width() - kTileIconBox) / 2.0, kTilePaddingV, kTileIconBox, kTileIconBox);
    const double inset = (kTileIconBox - kTileIconSize) / 2.0;
    _icon.paint(p, box.adjusted(inset, inset, -inset, -inset), _color, layoutDirection());
}

// Fewer than three tiles are balanced whatever the alignment: two tiles aligned to the start are
// balanced, three flow from the start. The initialiser of `_rows` reads `_balanced`, so
// `_balanced` must be declared before it in the class.
AppBottomSheetTileRows::AppBottomSheetTileRows(TileAlignment alignment, const std::vector<QWidget*>& tiles,
                                               QWidget* parent)
    : QWidget(parent), _balanced(alignment == TileAlignment::center || tiles.size() < 3),
      _rows(new BalancedTileRows(tiles, kTileSpacing, kTileRunSpacing,
                                 _balanced ? TileRowsMode::balanced : TileRowsMode::flowFromStart))
{
    bareColumn(this)->addWidget(_rows);
}

AppBottomSheetTileMenu::AppBottomSheetTileMenu(Options options, QWidget* parent) : QWidget(parent)
{
    auto* column = new QWidget;
    QVBoxLayout* layout = bareColumn(column);
    // The action lives in the title bar, so with an empty title the action, its icon and its label
    // are not shown at all.
    if (!options.title.isEmpty()) {
        SheetTitleBar::Options bar;
        bar.title = options.title;
        bar.actionIcon = options.actionIcon.isNull() ? icons::check() : options.actionIcon;
        bar.onAction = options.onAction;
        bar.actionLabel = options.actionLabel;
        _titleBar = new SheetTitleBar(std::move(bar));
        layout->addWidget(_titleBar);
        layout->addSpacing(kTileMenuTitleGap);
    }
    // Copied into a vector of base pointers because the rows accept any widgets, and vectors of
    // different pointer types do not convert.
    std::vector<QWidget*> tiles(options.tiles.begin(), options.tiles.end());
    _rows = new AppBottomSheetTileRows(options.alignment, tiles);
    layout->addWidget(_rows);
    layout->addSpacing(kTileMenuEndGap);
    bareColumn(this)->addWidget(new AppBottomSheetBody(column));
}

} // namespace mosswick
