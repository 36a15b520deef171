/*
 * Converts between a shell tab and the name it is stored by; the reverse lookup compares with the
 * forward one's results, so the two cannot disagree.
 */
#include "app/services/shell_tab.h"

namespace app {

QString shellTabName(ShellTab tab)
{
    switch (tab) {
    case ShellTab::profile:
        return QStringLiteral("profile");
    case ShellTab::vault:
        return QStringLiteral("vault");
    case ShellTab::chats:
        return QStringLiteral("chats");
    case ShellTab::settings:
        return QStringLiteral("settings");
    }
    // A value cast from outside the enum ends here and gets a null string.
    return {};
}

std::optional<ShellTab> shellTabFromName(QStringView name)
{
    for (const ShellTab tab : kShellTabs) {
        if (name == shellTabName(tab)) {
            return tab;
        }
    }
    return std::nullopt;
}

} // namespace app
