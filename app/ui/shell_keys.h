#pragma once

#include "app/services/shell_tab.h"

#include <QChar>
#include <Qt>

#include <optional>

// The main shell's two tables as decisions of its state: what its application
// bar holds, and what a key chord does.
namespace app {

// -- The bar

// At least this wide: the rail, the vault page for the profile tab, the popup.
inline constexpr int kShellBreakpoint = 600;

// The tab whose page shows: the current one, except the profile tab in the wide
// layout, where the vault page shows (the profile opens as a popup).
[[nodiscard]] ShellTab shownShellTab(ShellTab current, bool wide);

struct ShellBarInput
{
    ShellTab currentTab = ShellTab::vault;
    bool wide = true;
    bool keysLoaded = false;
    bool chatsSelectionActive = false;
    bool vaultSelectionActive = false;
    // A vault folder is open.
    bool vaultInFolder = false;
    bool vaultSearching = false;
    bool vaultHasItems = false;
    // The chats filter reports conversations.
    bool chatsReportChats = false;
};

enum class ShellBarTitle
{
    selectedCount,
    vaultTitle,
    tabLabel,
};

enum class ShellBarTitleComponent
{
    none,
    searchField,
    vaultPath,
};

enum class ShellBarLeading
{
    none,
    selection,
    // One vault folder up.
    back,
};

enum class ShellBarActions
{
    none,
    selection,
    // Scan, search while the vault has items, the vault's overflow menu.
    vault,
    // Scan, search on chats while the filter reports chats, the overflow menu on chats.
    other,
};

enum class ShellBarBottom
{
    none,
    chatsFilter,
    vaultSections,
};

enum class ShellSelection
{
    none,
    chats,
    vault,
};

struct ShellBar
{
    ShellTab shownTab = ShellTab::vault;
    ShellSelection selection = ShellSelection::none;
    ShellBarTitle title = ShellBarTitle::tabLabel;
    bool pullSpinner = false;
    ShellBarTitleComponent titleComponent = ShellBarTitleComponent::none;
    ShellBarLeading leading = ShellBarLeading::none;
    ShellBarActions actions = ShellBarActions::none;
    bool search = false;
    bool overflow = false;
    ShellBarBottom bottom = ShellBarBottom::none;
    bool hideBar = false;
    bool hideNavigation = false;
    bool limitWidth = true;
    bool dropEnabled = false;
    bool dropOnVault = false;

    [[nodiscard]] bool operator==(const ShellBar&) const = default;
};

[[nodiscard]] ShellBar shellBar(const ShellBarInput& in);

// -- The chords

struct ShellKey
{
    int key = 0; // Qt::Key
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    // The platform's key code (an evdev code + 8 on X11 and Wayland); 0 when unknown.
    quint32 nativeScanCode = 0;
    bool press = true;
};

// The US letter at a key's position, from its platform key code; none for any other key.
[[nodiscard]] std::optional<QChar> physicalLetter(quint32 nativeScanCode);

struct ShellKeyContext
{
    bool keysLoaded = false;
    bool mounted = true;
    bool lockVisible = false;
    // No sheet or page above the shell.
    bool routeCurrent = true;
    bool focusInTextField = false;
    ShellTab shownTab = ShellTab::vault;
    bool vaultIncomingWaiting = false;
    bool cutBufferHasItems = false;
    bool vaultSelectionActive = false;
    int vaultSelectionCount = 0;
    // A folder is open or the search is on.
    bool vaultCanGoUp = false;
    bool vaultHasItems = false;
    bool vaultSearching = false;
    bool chatsReportChats = false;
    bool hasSaveOwner = false;
    bool hasAddOwner = false;
};

enum class ShellChord
{
    none,
    appIntro,
    clearVaultIncoming,
    clearCutBuffer,
    exitVaultSelection,
    vaultUp,
    deleteSelection,
    settingsTab,
    pasteIntoChats,
    save,
    // Handled whether or not the data screen is open; it imports only when it is.
    dataImport,
    refresh,
    focusVaultSearch,
    openVaultSearch,
    openChatSearch,
    // The newest add owner, else (on the vault tab with the shell on top) the vault page's add.
    add,
    vaultSelectAll,
    cutSelection,
    copySelection,
    pasteIntoFolder,
    vaultPasteSystem,
};

// What the key does; none lets it go on to the focused widget.
[[nodiscard]] ShellChord shellChord(const ShellKey& key, const ShellKeyContext& context);

} // namespace app
