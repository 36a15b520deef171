#pragma once

#include "app/models/list_selection_controller.h"

#include <QFuture>
#include <QWidget>

#include <functional>
#include <vector>

namespace mosswick {
class AppBottomSheetMenu;
}

// The application-bar buttons and the overflow menu of the tab screens, and the
// bar of selection mode.
namespace app {

inline constexpr char16_t kRefreshHotkey[] = u"Ctrl+R";
// The delete button of selection mode, once something is selected.
inline constexpr QRgb kSelectionDeleteColor = 0xFFDE3B3B;

struct ScreenBarCallbacks
{
    std::function<void()> onSearch = {};
    std::function<void()> onOverflow = {};
};

// Search (with onSearch), scan a QR code (always) and more (with onOverflow), in that order.
[[nodiscard]] std::vector<QWidget*> screenBarActions(QWidget* context, std::function<void()> onScan,
                                                     ScreenBarCallbacks callbacks = {});

struct ShellOverflowCallbacks
{
    std::function<void()> onAdd = {};
    std::function<void()> onPaste = {};
    std::function<void()> onSaveBackup = {};
    std::function<void()> onCutFolder = {};
    std::function<void()> onCopyFolder = {};
    std::function<void()> onRenameFolder = {};
    std::function<void()> onDeleteFolder = {};
};

// The overflow menu: each entry only with its callback, refresh always. Choosing
// an entry closes the menu first, then runs the callback.
[[nodiscard]] mosswick::AppBottomSheetMenu* shellOverflowMenu(QWidget* context, std::function<void()> onRefresh,
                                                             std::function<void()> onSelect,
                                                             ShellOverflowCallbacks callbacks = {});
// Opens that menu; completes when it has closed.
QFuture<void> showShellOverflowMenu(QWidget* context, std::function<void()> onRefresh, std::function<void()> onSelect,
                                    ShellOverflowCallbacks callbacks = {});

// Toggle-all, and with `withDelete` the delete button, enabled only while something is selected.
[[nodiscard]] std::vector<QWidget*> selectionBarActions(QWidget* context, const ListSelectionController& controller,
                                                        bool withDelete = true);
// The close button that ends selection mode.
[[nodiscard]] QWidget* selectionBarLeading(QWidget* context, const ListSelectionController& controller);

} // namespace app
