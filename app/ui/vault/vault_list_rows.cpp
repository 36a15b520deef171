/*
 * Lays out the vault's editable lists and their rows: a card of scrolling rows with an add button
 * floating over it, each row made of a main view, a thin line and a side action. The editor list
 * gets its rows from an items builder, places card and button by hand, then measures whether the
 * rows reach under the button. When that answer changes, it has the rows built again with the
 * other bottom padding. Resizes and layout requests of the rows both run through place() and then
 * checkRoom(). The free functions supply the divider, text style and height limit of list blocks.
 */
#include "app/ui/vault/vault_list_rows.h"

#include "mosswick/src/app_reorder.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/settings_rows.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace app {

namespace {

// The vertical line between a row's main view and its action.
class RowActionLine final : public QWidget
{
public:
    RowActionLine()
    {
        setFixedWidth(1);
        // Presses on the line go to the row beneath it instead of ending here.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // A row 48 high gets a line of 28; in a row of 20 or less the length is held at 0 instead
        // of going negative.
        p.fillRect(QRect(0, kVaultRowActionInset, 1, std::max(0, height() - 2 * kVaultRowActionInset)),
                   mosswick::ListColors::separator(this));
    }
};

} // namespace

QWidget* vaultListRowDivider()
{
    return mosswick::settingsSectionDivider(false);
}

mosswick::TextStyle vaultListItemTextStyle(const QWidget* context)
{
    return mosswick::AppTheme::of(context).textTheme.bodyLarge.withColor(mosswick::ListItemTextColors::itemText(context));
}

int vaultListCardMaxHeight(const QWidget* context)
{
    const QWidget* window = context ? context->window() : nullptr;
    const int height = window ? window->height() : 0;
    // The fraction is cut off: a window 801 high gives 320. Without a context the limit is 0.
    return static_cast<int>(height * kVaultListCardHeightFraction);
}

void fitVaultListBlockHeight(QWidget& block, QScrollArea& scroll, int height)
{
    // setFixedHeight() sets both bounds, so both are compared. A call with the height already in
    // force asks for no new layout pass.
    if (scroll.minimumHeight() != height || scroll.maximumHeight() != height) {
        scroll.setVerticalScrollBarPolicy(height < vaultListCardMaxHeight(&block) ? Qt::ScrollBarAlwaysOff
                                                                                   : Qt::ScrollBarAsNeeded);
        scroll.setFixedHeight(height);
        block.updateGeometry();
    }
}

bool vaultEditorListNeedsRoom(int contentHeightWithRoom, bool padded, int maxHeight)
{
    // The padding is taken off first, so the answer does not depend on whether it is there. With a
    // height of 600 the limit is 520: rows of 530 need room, and once padded to 610 they still
    // count as 530. Without this the list could switch back and forth between its two forms.
    const int content = contentHeightWithRoom - (padded ? kVaultEditorListButtonRoom : 0);
    return content > maxHeight - kVaultEditorListButtonRoom;
}

KeyboardInset noKeyboardInset()
{
    return [](const QWidget*) { return 0; };
}

VaultEditorList::VaultEditorList(Options options, QWidget* parent) : QWidget(parent), _o(std::move(options))
{
    setObjectName(QStringLiteral("vaultEditorList"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    _add = new mosswick::PrimaryFab(mosswick::icons::add(), _o.addLabel, _o.onAdd, this);
    _add->setHeroTag(_o.addTag);
    _add->setObjectName(_o.addTag);
    _add->setAccessibleName(_o.addLabel);
    // Comes last because rebuild() places and raises the add button, which must exist by then.
    rebuild();
}

void VaultEditorList::setItems(std::function<QWidget*(int)> items, bool empty)
{
    // The padding chosen for the old rows is kept for this build; checkRoom() corrects it when the
    // new rows need the other one.
    _o.items = std::move(items);
    _o.empty = empty;
    rebuild();
}

void VaultEditorList::rebuild()
{
    // Read before the old card is let go, so that the new scroll area can be given the same
    // position.
    const int scrollValue = _scroll ? _scroll->verticalScrollBar()->value() : 0;
    if (_card) {
        // A rebuild can start inside an event of the old rows, for example from eventFilter(), so
        // they are hidden now and deleted only once control is back in the event loop.
        _card->hide();
        _card->deleteLater();
    }
    // Clearing these makes an empty list count as having no card in place() and sizeHint(), and
    // lets eventFilter() ignore late layout requests of the old rows.
    _card = nullptr;
    _scroll = nullptr;
    _content = nullptr;
    if (!_o.empty && _o.items) {
        _content = _o.items(_padded ? kVaultEditorListButtonRoom : 0);
        auto* scroll = new QScrollArea;
        scroll->setObjectName(QStringLiteral("vaultEditorListScroll"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->viewport()->setAutoFillBackground(false);
        scroll->setWidget(_content);
        _content->setAutoFillBackground(false);
        _content->installEventFilter(this);
        _scroll = scroll;
        _card = mosswick::listItemTile(scroll, QMargins(0, 0, 0, 0));
        _card->setParent(this);
        _card->show();
        scroll->verticalScrollBar()->setValue(scrollValue);
    }
    place();
    // A newly made card is stacked above its older siblings and would cover the button.
    _add->raise();
}

void VaultEditorList::place()
{
    if (_card) {
        const int natural = _content ? _content->sizeHint().height() + 2 : 0;
        // The card ends with its rows and is capped at the widget's height: rows of 200 in a
        // height of 500 give a card of 202, rows of 700 one of 500 that scrolls.
        _card->setGeometry(0, 0, width(), std::min(height(), std::max(natural, 0)));
        // A list that fits shows no scroll bar (it would narrow the rows it was measured for).
        if (_scroll) {
            _scroll->setVerticalScrollBarPolicy(natural <= height() ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
        }
    }
    const bool keyboard = _o.keyboardInset(this) > 0;
    _add->setVisible(!keyboard);
    const QSize fab = _add->sizeHint();
    const int x = layoutDirection() == Qt::RightToLeft ? 0 : width() - fab.width();
    _add->setGeometry(x, height() - kVaultEditorListButtonGap - fab.height(), fab.width(), fab.height());
}

void VaultEditorList::checkRoom()
{
    if (!_content) {
        return;
    }
    const bool needs = vaultEditorListNeedsRoom(_content->sizeHint().height(), _padded, height());
    // Building only when the answer flips keeps the layout requests of the new rows from causing
    // one rebuild after another.
    if (needs != _padded) {
        _padded = needs;
        rebuild();
    }
}

QSize VaultEditorList::sizeHint() const
{
    // Room for the add button below the rows where the list is given only what it asks
    // for (a centred dialog), so that the button covers no row.
    const int list = _content ? _content->sizeHint().height() + 2 : 0;
    const int fab = _add->sizeHint().height() + kVaultEditorListButtonGap;
    return {320, list + fab};
}

void VaultEditorList::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
    checkRoom();
}

bool VaultEditorList::event(QEvent* event)
{
    // A change of the window's metrics (or of a keyboard) places the button anew.
    if (event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::Show) {
        // A new layout direction moves the button to the other side, and showing the list asks for
        // the keyboard inset again.
        place();
    }
    return QWidget::event(event);
}

bool VaultEditorList::eventFilter(QObject* watched, QEvent* event)
{
    // The rows ask for a new layout when their size hints change, which may alter the card's
    // height and the room needed without any resize of this widget.
    if (watched == _content && event->type() == QEvent::LayoutRequest) {
        place();
        checkRoom();
    }
    return QWidget::eventFilter(watched, event);
}

VaultRowActionZone::VaultRowActionZone(mosswick::Icon icon, const QString& tooltip, QColor hoverColor,
                                       std::function<void()> onTap, QWidget* parent)
    : TapTarget(parent), _icon(std::move(icon)), _hover(hoverColor)
{
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    // A click here leaves the keyboard focus where it is.
    setFocusPolicy(Qt::NoFocus);
    setFixedWidth(kVaultRowActionWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)]() {
        if (onTap) {
            onTap();
        }
    });
}

QColor VaultRowActionZone::iconColor() const
{
    return _hovered ? _hover : mosswick::ListColors::secondary(this);
}

QSize VaultRowActionZone::sizeHint() const
{
    return {kVaultRowActionWidth, 48};
}

void VaultRowActionZone::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Dividing by 2.0 keeps half pixels, so the icon stays centred in odd sizes: a height of 49
    // puts its top at 14.5.
    const QRectF box((width() - kVaultRowActionIconSize) / 2.0, (height() - kVaultRowActionIconSize) / 2.0,
                     kVaultRowActionIconSize, kVaultRowActionIconSize);
    _icon.paint(p, box, iconColor(), layoutDirection());
}

VaultRowWithAction::VaultRowWithAction(QWidget* main, QWidget* action, QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Adding the views to the layout makes them children of this row, which then owns and deletes
    // them.
    row->addWidget(main, 1);
    row->addWidget(new RowActionLine);
    row->addWidget(action);
}

VaultEditorRow::VaultEditorRow(Options options, QWidget* parent) : QWidget(parent), _divider(options.divider)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (options.divider) {
        column->addWidget(vaultListRowDivider());
    }
    QWidget* main = options.content;
    if (options.reorderable) {
        // The drag zone wraps the content alone, so the delete zone beside it stays outside the
        // area where a drag starts.
        main = new mosswick::AppReorderDragZone(options.index, options.content);
    }
    _remove = new VaultRowActionZone(mosswick::icons::close(), options.removeLabel, QColor::fromRgba(kVaultRowDeleteColor),
                                     std::move(options.onRemove));
    _remove->setObjectName(QStringLiteral("vaultEditorRowDelete"));
    column->addWidget(new VaultRowWithAction(main, _remove));
}

} // namespace app
