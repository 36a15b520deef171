#pragma once

#include "mosswick/src/icons.h"
#include "mosswick/src/settings_rows.h"

#include <QString>

#include <functional>

namespace app {

// A settings row with a switch at its end; tapping the row flips the switch too.
[[nodiscard]] mosswick::SettingsListRow* settingsSwitchRow(const QString& title, const mosswick::Icon& icon,
                                                           bool value, std::function<void(bool)> onChanged);

} // namespace app
