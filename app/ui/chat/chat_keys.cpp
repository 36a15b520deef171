/*
 * Decides what a key press does in a conversation as a pure function of the key and the
 * conversation's state, leaving the action to the caller.
 */
#include "app/ui/chat/chat_keys.h"

#include "app/ui/shell_keys.h"

namespace app {

namespace {

[[nodiscard]] bool isLatinLetter(int key)
{
    return key >= Qt::Key_A && key <= Qt::Key_Z;
}

[[nodiscard]] bool isF(const ChatKey& key)
{
    // A Latin letter decides by itself, so a layout with another Latin letter at the F position
    // does not open the search.
    if (isLatinLetter(key.key)) {
        return key.key == Qt::Key_F;
    }
    return physicalLetter(key.nativeScanCode) == QLatin1Char('F');
}

} // namespace

ChatKeyAction chatKeyAction(const ChatKey& key, const ChatKeyContext& context)
{
    if (!key.down || !context.shown || !context.active || !context.topmost) {
        return ChatKeyAction::none;
    }
    // The comparison is exact: Ctrl+Shift+F does not match.
    const Qt::KeyboardModifiers mods = key.modifiers & ~Qt::KeypadModifier;
    if (mods == Qt::ControlModifier && isF(key)) {
        return context.searching ? ChatKeyAction::selectSearchText : ChatKeyAction::openSearch;
    }
    if (key.key == Qt::Key_Escape) {
        if (context.spellChipsUp) {
            return ChatKeyAction::hideSpellChips;
        }
        if (context.editing) {
            return ChatKeyAction::cancelEdit;
        }
    }
    return ChatKeyAction::none;
}

} // namespace app
