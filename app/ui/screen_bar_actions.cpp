/*
 * Builds the widgets of the tab screens' bars: the normal buttons, the overflow menu, and the
 * buttons of selection mode. Which entries appear depends on the callbacks handed in, so a screen
 * leaves an action out by leaving its callback empty. The selection buttons call a
 * ListSelectionController through a QPointer and show its state as it was when they were built.
 * The widgets are made without a parent, so the receiver has to take them over.
 */
#include "app/ui/screen_bar_actions.h"

#include "app/generated/localizations_scope.h"
#include "app/ui/app_icons.h"
#include "mosswick/src/app_screen_bar.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/sheet_menus.h"

#include <QHBoxLayout>
#include <QPointer>

namespace app {

namespace {

// The translated name doubles as the object name, so a lookup by object name depends on the
// current language.
mosswick::AppIconButton* barButton(const mosswick::Icon& icon, const QString& name, std::function<void()> onPressed)
{
    auto* button = new mosswick::AppIconButton(icon, name, std::move(onPressed));
    button->setObjectName(name);
    return button;
}

} // namespace

std::vector<QWidget*> screenBarActions(QWidget* context, std::function<void()> onScan, ScreenBarCallbacks callbacks)
{
    const auto texts = l10n(context);
    std::vector<QWidget*> buttons;
    if (callbacks.onSearch) {
        buttons.push_back(barButton(mosswick::icons::search(), texts->search(), callbacks.onSearch));
    }
    buttons.push_back(barButton(icons::qrCodeScanner(), texts->scanQrAction(), std::move(onScan)));
    if (callbacks.onOverflow) {
        auto* more = barButton(mosswick::icons::moreVert(), texts->moreActions(), callbacks.onOverflow);
        // Named for the accessibility tree, but shown without a tooltip.
        more->setToolTip(QString());
        buttons.push_back(more);
    }
    return buttons;
}

mosswick::AppBottomSheetMenu* shellOverflowMenu(QWidget* context, std::function<void()> onRefresh,
                                               std::function<void()> onSelect, ShellOverflowCallbacks c)
{
    const auto texts = l10n(context);
    std::vector<QWidget*> items;
    // Adds one menu item, or nothing when its callback is empty, so the calls below can list every
    // entry without conditions.
    auto entry = [&items](const mosswick::Icon& icon, const QString& label, std::function<void()> onTap,
                          std::optional<QString> hotkey = std::nullopt, bool danger = false) {
        if (!onTap) {
            return;
        }
        mosswick::AppBottomSheetMenuItem::Options o;
        o.icon = icon;
        o.label = label;
        o.result = QVariant(); // closes the menu with nothing, then runs onTap
        o.onTap = std::move(onTap);
        o.hotkey = std::move(hotkey);
        o.danger = danger;
        auto* item = new mosswick::AppBottomSheetMenuItem(o);
        item->setObjectName(label);
        items.push_back(item);
    };
    entry(mosswick::icons::add(), texts->vaultAddTitle(), c.onAdd);
    entry(icons::contentPaste(), texts->vaultPaste(), c.onPaste);
    // The divider follows the same callbacks as the two entries above it, so a menu without them
    // does not begin with a line.
    if (c.onAdd || c.onPaste) {
        items.push_back(new mosswick::AppBottomSheetMenuDivider);
    }
    // An empty function stands in for a missing callback; otherwise the check in entry would drop
    // the item.
    entry(icons::cloudSync(), texts->cloudCopyRefresh(), onRefresh ? onRefresh : [] {},
          QString::fromUtf16(kRefreshHotkey));
    entry(mosswick::icons::share(), texts->backupSaveAction(), c.onSaveBackup);
    // Must name every callback of the group below: a new entry left out here could appear without
    // its divider. With only onRefresh and onSelect given, the menu is refresh, divider, select.
    if (onSelect || c.onCutFolder || c.onCopyFolder || c.onRenameFolder || c.onDeleteFolder) {
        items.push_back(new mosswick::AppBottomSheetMenuDivider);
    }
    entry(icons::contentCut(), texts->vaultCut(), c.onCutFolder);
    entry(mosswick::icons::contentCopy(), texts->copy(), c.onCopyFolder);
    entry(icons::edit(), texts->rename(), c.onRenameFolder);
    entry(icons::checklist(), texts->selectAction(), onSelect);
    entry(mosswick::icons::deleteOutline(), texts->deleteAction(), c.onDeleteFolder, std::nullopt, true);
    return new mosswick::AppBottomSheetMenu(items);
}

QFuture<void> showShellOverflowMenu(QWidget* context, std::function<void()> onRefresh, std::function<void()> onSelect,
                                    ShellOverflowCallbacks callbacks)
{
    // The menu is built once in advance, and the builder returns that same instance instead of
    // making a new one.
    auto* menu = shellOverflowMenu(context, std::move(onRefresh), std::move(onSelect), std::move(callbacks));
    // The conversion drops the sheet's result and keeps only its completion; the chosen action
    // runs through the item's own callback.
    return QFuture<void>(mosswick::showAppBottomSheet(context, [menu](QWidget*) { return menu; }));
}

std::vector<QWidget*> selectionBarActions(QWidget* context, const ListSelectionController& controller,
                                          bool withDelete)
{
    const auto texts = l10n(context);
    // The buttons may outlive the controller, so each press checks the pointer first.
    QPointer<const ListSelectionController> c(&controller);
    std::vector<QWidget*> buttons;
    // A snapshot: nothing here listens to the controller, so the actions have to be built again
    // when the selection changes, or the icon, label and enabled state go stale.
    const bool all = controller.allSelected();
    buttons.push_back(barButton(all ? icons::deselect() : icons::selectAll(),
                                all ? texts->deselectAll() : texts->selectAll(), [c] {
                                    if (c) {
                                        c->toggleAll();
                                    }
                                }));
    if (withDelete) {
        auto* remove = barButton(mosswick::icons::deleteOutline(), texts->deleteAction(), [c] {
            if (c) {
                c->deleteSelected();
            }
        });
        const bool enabled = controller.count() > 0;
        remove->setEnabled(enabled);
        // With nothing selected the button goes in bare and disabled, without the danger colour or
        // the box around it.
        if (!enabled) {
            buttons.push_back(remove);
            return buttons;
        }
        remove->setIconColor(QColor::fromRgba(kSelectionDeleteColor));
        // A bar paints its own icon buttons in the primary colour; in a box of its own
        // the button keeps the danger colour.
        auto* box = new QWidget;
        // The box takes over both names, so the entry is still found and announced like the bare
        // button.
        box->setObjectName(remove->objectName());
        box->setAccessibleName(remove->accessibleName());
        auto* layout = new QHBoxLayout(box);
        // Without margins the box adds no space of its own around the button.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(remove);
        buttons.push_back(box);
    }
    return buttons;
}

// Like the other selection buttons it does nothing once the controller is gone.
QWidget* selectionBarLeading(QWidget* context, const ListSelectionController& controller)
{
    QPointer<const ListSelectionController> c(&controller);
    return barButton(mosswick::icons::close(), l10n(context)->cancel(), [c] {
        if (c) {
            c->exit();
        }
    });
}

} // namespace app
