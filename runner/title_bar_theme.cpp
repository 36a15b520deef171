/*
 * Turns the desktop's colour-scheme number, or a "setDark" argument, into a dark or light choice
 * without keeping state.
 */
#include "runner/title_bar_theme.h"

#include "engine/encodable_value.h"

namespace runner {

SystemThemeSource::~SystemThemeSource() = default;

std::optional<bool> titleBarDarkForScheme(std::optional<std::uint32_t> colorScheme)
{
    if (!colorScheme) {
        return std::nullopt;
    }
    switch (*colorScheme) {
    case kColorSchemePreferDark:
        return true;
    case kColorSchemeNoPreference:
    case kColorSchemePreferLight:
        return false;
    // An unknown number, say 3, gives the same empty answer as an unreadable setting.
    default:
        return std::nullopt;
    }
}

bool setDarkArgumentIsDark(const engine::EncodableValue& argument)
{
    return argument.isTrue();
}

} // namespace runner
