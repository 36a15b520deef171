#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace app {

// The layouts of the cloud copy: the plain archive beside the sealed one, or the
// sealed one alone. The flags store a mode by its name.
enum class CloudCopyMode
{
    dual,
    sealed,
};

inline constexpr std::array<CloudCopyMode, 2> kCloudCopyModes{CloudCopyMode::dual, CloudCopyMode::sealed};

// "dual", "sealed".
[[nodiscard]] QString cloudCopyModeName(CloudCopyMode mode);
[[nodiscard]] std::optional<CloudCopyMode> cloudCopyModeFromName(QStringView name);

} // namespace app
