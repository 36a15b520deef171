/*
 * Keeps files and one text in memory until they are taken; both take methods hand over and clear
 * in one exchange.
 */
#include "app/services/shell_held_input.h"

#include <utility>

namespace app {

bool ShellHeldInput::holdFile(const QString& path)
{
    if (_files.contains(path)) {
        return false;
    }
    _files << path;
    return true;
}

QStringList ShellHeldInput::takeFiles()
{
    return std::exchange(_files, {});
}

void ShellHeldInput::holdText(const QString& text, bool fromLink)
{
    // An empty text also drops the one held before.
    if (text.isEmpty()) {
        _text.reset();
        return;
    }
    _text = HeldText{text, fromLink};
}

std::optional<HeldText> ShellHeldInput::takeText()
{
    return std::exchange(_text, std::nullopt);
}

} // namespace app
