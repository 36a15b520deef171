#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace app {

// The main shell's tabs, in their order. The flags store a tab by its name.
enum class ShellTab
{
    profile,
    vault,
    chats,
    settings,
};

inline constexpr std::array<ShellTab, 4> kShellTabs{ShellTab::profile, ShellTab::vault, ShellTab::chats,
                                                    ShellTab::settings};

// "profile", "vault", "chats", "settings".
[[nodiscard]] QString shellTabName(ShellTab tab);
[[nodiscard]] std::optional<ShellTab> shellTabFromName(QStringView name);

} // namespace app
