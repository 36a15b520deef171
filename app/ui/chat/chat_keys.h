#pragma once

#include <Qt>

// What a key does in a conversation, before the focused field sees it.
namespace app {

struct ChatKey
{
    int key = 0; // Qt::Key
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    // The platform's key code (an evdev code + 8 on X11 and Wayland); 0 when unknown.
    quint32 nativeScanCode = 0;
    // A key going down, not its auto-repeat or its release.
    bool down = true;
};

struct ChatKeyContext
{
    bool shown = true;
    // The conversation is on the visible tab.
    bool active = true;
    // Nothing stands over the conversation's page (a sheet or a dialog takes its own keys).
    bool topmost = true;
    bool searching = false;
    // The spelling chips are up for a misspelled word under the caret.
    bool spellChipsUp = false;
    bool editing = false;
};

enum class ChatKeyAction
{
    // Not handled: the key goes on.
    none,
    openSearch,
    // The search is open: its whole text is selected and it takes the focus.
    selectSearchText,
    hideSpellChips,
    cancelEdit,
};

// Ctrl+F (Control alone) opens or selects the search; Escape hides the spelling
// chips, else cancels an edit. Under a layout without Latin letters the F is the
// key at the F position.
[[nodiscard]] ChatKeyAction chatKeyAction(const ChatKey& key, const ChatKeyContext& context);

} // namespace app
