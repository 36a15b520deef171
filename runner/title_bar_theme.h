#pragma once

#include <QObject>

#include <cstdint>
#include <optional>

namespace engine {
class EncodableValue;
}

namespace runner {

// The desktop's colour-scheme setting: 0 no preference, 1 prefer dark, 2 prefer light.
inline constexpr std::uint32_t kColorSchemeNoPreference = 0;
inline constexpr std::uint32_t kColorSchemePreferDark = 1;
inline constexpr std::uint32_t kColorSchemePreferLight = 2;

// The title bar for the system's setting: dark for "prefer dark", light for no
// preference or "prefer light", and nothing (leave the title bar as it is) when
// the setting cannot be read or has an unknown value.
[[nodiscard]] std::optional<bool> titleBarDarkForScheme(std::optional<std::uint32_t> colorScheme);

// "setDark": dark only for the boolean true; light for false, null or any other value.
[[nodiscard]] bool setDarkArgumentIsDark(const engine::EncodableValue& argument);

// Where the program reads the system's colour scheme; changed() fires when the
// user changes it.
class SystemThemeSource : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~SystemThemeSource() override;
    // None when nothing could be read (yet).
    [[nodiscard]] virtual std::optional<std::uint32_t> colorScheme() const = 0;

signals:
    void changed();
};

} // namespace runner
