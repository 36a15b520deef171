/*
 * Turns a snapshot of the shell's state into two decisions: what the bar holds and what a key
 * press means. Both depend on their arguments alone, so the caller must ask again whenever the
 * state changes. The bar code settles the shown tab and the selection first, and the later fields
 * build on them. The key code rejects presses by state, then handles the keys that need no Ctrl or
 * Meta, then Ctrl with a letter, then the remaining rows. Letters match by character or by
 * position, so the chords also work on non-US layouts.
 */
#include "app/ui/shell_keys.h"

#include <array>

namespace app {

ShellTab shownShellTab(ShellTab current, bool wide)
{
    return wide && current == ShellTab::profile ? ShellTab::vault : current;
}

ShellBar shellBar(const ShellBarInput& in)
{
    ShellBar bar;
    bar.shownTab = shownShellTab(in.currentTab, in.wide);
    // The tests below use the shown tab, not the current one: in the wide layout a current profile
    // tab is laid out as the vault.
    const ShellTab tab = bar.shownTab;
    const bool vault = tab == ShellTab::vault;
    const bool chats = tab == ShellTab::chats;
    // A selection counts only on its own tab. One left active in the vault does not change the bar
    // while chats shows.
    if (chats && in.chatsSelectionActive) {
        bar.selection = ShellSelection::chats;
    } else if (vault && in.vaultSelectionActive) {
        bar.selection = ShellSelection::vault;
    }
    const bool selecting = bar.selection != ShellSelection::none;

    bar.title = selecting ? ShellBarTitle::selectedCount : vault ? ShellBarTitle::vaultTitle : ShellBarTitle::tabLabel;
    bar.pullSpinner = (chats || vault) && !selecting;
    if (vault && !selecting) {
        if (in.vaultSearching) {
            bar.titleComponent = ShellBarTitleComponent::searchField;
        } else if (in.wide) {
            bar.titleComponent = ShellBarTitleComponent::vaultPath;
        }
    }
    if (selecting) {
        bar.leading = ShellBarLeading::selection;
    } else if (vault && (in.vaultInFolder || in.vaultSearching)) {
        bar.leading = ShellBarLeading::back;
    }

    // The order decides: a selection keeps its actions even without keys, then missing keys or a
    // vault search leave none, and only after that does the tab matter.
    if (selecting) {
        bar.actions = ShellBarActions::selection;
    } else if (!in.keysLoaded || (vault && in.vaultSearching)) {
        bar.actions = ShellBarActions::none;
    } else if (vault) {
        bar.actions = ShellBarActions::vault;
        bar.search = in.vaultHasItems;
        bar.overflow = true;
    } else {
        bar.actions = ShellBarActions::other;
        bar.search = chats && in.chatsReportChats;
        bar.overflow = chats;
    }

    if (chats && !selecting) {
        bar.bottom = ShellBarBottom::chatsFilter;
    } else if (vault && !selecting && !in.vaultInFolder && !in.vaultSearching) {
        bar.bottom = ShellBarBottom::vaultSections;
    }
    bar.hideBar = in.wide && in.keysLoaded && (chats || tab == ShellTab::settings);
    bar.hideNavigation = !in.wide && ((vault && in.vaultInFolder) || selecting);
    // Chats is never limited, vault and settings only in the narrow layout, any other shown tab in
    // both.
    bar.limitWidth = !chats && !(in.wide && (vault || tab == ShellTab::settings));
    bar.dropEnabled = in.keysLoaded && !chats;
    // Set from the tab alone, even while dropEnabled is false, so it has a meaning only together
    // with that flag.
    bar.dropOnVault = vault;
    return bar;
}

std::optional<QChar> physicalLetter(quint32 nativeScanCode)
{
    // The US letters by evdev code (the rows of the keyboard); the platform adds 8.
    struct Row
    {
        quint32 first;
        const char* letters;
    };
    static constexpr std::array<Row, 3> kRows{{{16, "QWERTYUIOP"}, {30, "ASDFGHJKL"}, {44, "ZXCVBNM"}}};
    // Without this test the unsigned subtraction would wrap round for small codes, including the 0
    // of an unknown key.
    if (nativeScanCode < 8) {
        return std::nullopt;
    }
    // Scan code 55 gives 47; the third row starts at 44, so index 3 of "ZXCVBNM" yields V.
    const quint32 code = nativeScanCode - 8;
    for (const Row& row : kRows) {
        const quint32 length = static_cast<quint32>(std::char_traits<char>::length(row.letters));
        if (code >= row.first && code < row.first + length) {
            return QChar::fromLatin1(row.letters[code - row.first]);
        }
    }
    return std::nullopt;
}

namespace {

// The evdev code of the comma key, + 8.
constexpr quint32 kCommaScanCode = 51 + 8;

// One key press with both of its readings. It refers to the ShellKey, which must outlive it.
struct Pressed
{
    const ShellKey& key;
    std::optional<QChar> physical;

    [[nodiscard]] bool is(char letter) const
    {
        // Either reading is enough: on a French layout the key at the US Q position types A and
        // answers to both letters. The letter must be a capital, since it is counted from 'A': 'V'
        // is Key_A + 21.
        return (physical && *physical == QLatin1Char(letter)) || key.key == Qt::Key_A + (letter - 'A');
    }
    [[nodiscard]] bool isLetter() const
    {
        return physical.has_value() || (key.key >= Qt::Key_A && key.key <= Qt::Key_Z);
    }
};

// The first letter that matches settles the answer, even when its condition fails and the result
// is none; the letters after it are not tried.
ShellChord ctrlLetter(const Pressed& p, const ShellKeyContext& c)
{
    const bool vault = c.shownTab == ShellTab::vault;
    const bool chats = c.shownTab == ShellTab::chats;
    // Excludes a focused text field, so that select all, cut, copy and paste are left to the
    // field.
    const bool vaultHere = vault && c.routeCurrent && !c.focusInTextField;
    // Selection mode can be active with nothing selected, hence the count.
    const bool withSelection = c.vaultSelectionActive && c.vaultSelectionCount >= 1;
    if (p.is('S')) {
        return c.hasSaveOwner ? ShellChord::save : ShellChord::none;
    }
    if (p.is('O')) {
        return ShellChord::dataImport;
    }
    if (p.is('R')) {
        return (chats || vault) && c.routeCurrent ? ShellChord::refresh : ShellChord::none;
    }
    if (p.is('F')) {
        if (c.routeCurrent && vault && c.vaultHasItems) {
            return c.vaultSearching ? ShellChord::focusVaultSearch : ShellChord::openVaultSearch;
        }
        if (c.routeCurrent && chats && c.chatsReportChats) {
            return ShellChord::openChatSearch;
        }
        return ShellChord::none;
    }
    if (p.is('N')) {
        return c.hasAddOwner || (vault && c.routeCurrent) ? ShellChord::add : ShellChord::none;
    }
    if (p.is('A')) {
        return vaultHere ? ShellChord::vaultSelectAll : ShellChord::none;
    }
    if (p.is('X') || p.is('C')) {
        if (!vaultHere || !withSelection) {
            return ShellChord::none;
        }
        return p.is('X') ? ShellChord::cutSelection : ShellChord::copySelection;
    }
    if (p.is('V')) {
        if (!vaultHere) {
            return ShellChord::none;
        }
        // Items waiting in the cut buffer take precedence over the system clipboard.
        return c.cutBufferHasItems ? ShellChord::pasteIntoFolder : ShellChord::vaultPasteSystem;
    }
    return ShellChord::none;
}

} // namespace

ShellChord shellChord(const ShellKey& key, const ShellKeyContext& c)
{
    // Holds for every chord, F1 and Escape included.
    if (!key.press || !c.keysLoaded || !c.mounted || c.lockVisible) {
        return ShellChord::none;
    }
    const Pressed p{key, physicalLetter(key.nativeScanCode)};
    // Keys on the number pad carry this modifier; left in, it would make Delete there fail the
    // test for no modifiers below.
    const Qt::KeyboardModifiers mods = key.modifiers & ~Qt::KeypadModifier;
    const bool ctrl = mods.testFlag(Qt::ControlModifier);
    const bool meta = mods.testFlag(Qt::MetaModifier);
    const bool shift = mods.testFlag(Qt::ShiftModifier);
    const bool alt = mods.testFlag(Qt::AltModifier);
    const bool vault = c.shownTab == ShellTab::vault;

    if (key.key == Qt::Key_F1) {
        return ShellChord::appIntro;
    }
    // Each press undoes one layer. With a filled cut buffer and an active selection, the first
    // press asks to clear the buffer, the next to leave the selection, and a further one to go up
    // a folder. Modifiers are not looked at.
    if (key.key == Qt::Key_Escape) {
        if (!vault || !c.routeCurrent) {
            return ShellChord::none;
        }
        if (c.vaultIncomingWaiting) {
            return ShellChord::clearVaultIncoming;
        }
        if (c.cutBufferHasItems) {
            return ShellChord::clearCutBuffer;
        }
        if (c.vaultSelectionActive) {
            return ShellChord::exitVaultSelection;
        }
        return c.vaultCanGoUp ? ShellChord::vaultUp : ShellChord::none;
    }
    if ((key.key == Qt::Key_Delete || key.key == Qt::Key_Backspace) && mods == Qt::NoModifier) {
        const bool applies =
            vault && c.vaultSelectionActive && c.vaultSelectionCount >= 1 && c.routeCurrent && !c.focusInTextField;
        return applies ? ShellChord::deleteSelection : ShellChord::none;
    }
    if (!ctrl && !meta) {
        return ShellChord::none;
    }
    if (shift && p.is('I')) {
        return ShellChord::appIntro;
    }
    // Takes Ctrl alone. Chords with Meta skip the letter table, so Meta+V still pastes into chats
    // below while Meta+S does nothing.
    if (ctrl && !shift && !alt && !meta && p.isLetter()) {
        // A letter the table does not take falls through to the rows below (Ctrl+V on the chats tab).
        if (const ShellChord chord = ctrlLetter(p, c); chord != ShellChord::none) {
            return chord;
        }
    }
    // The scan code catches the key at the comma's US position when the layout puts another
    // character there.
    if (key.key == Qt::Key_Comma || key.nativeScanCode == kCommaScanCode) {
        return ShellChord::settingsTab;
    }
    if (p.is('V') && c.shownTab == ShellTab::chats && !c.focusInTextField) {
        return ShellChord::pasteIntoChats;
    }
    return ShellChord::none;
}

} // namespace app
