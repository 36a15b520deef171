/*
 * Builds a switch row whose switch and row tap share one callback.
 */
#include "app/ui/settings/settings_switch_row.h"

namespace app {

mosswick::SettingsListRow* settingsSwitchRow(const QString& title, const mosswick::Icon& icon, bool value,
                                             std::function<void(bool)> onChanged)
{
    auto* toggle = new mosswick::SettingsSwitch(value, onChanged);
    toggle->setAccessibleName(title);
    mosswick::SettingsListRow::Options o;
    o.title = title;
    o.icon = icon;
    o.trailing = toggle;
    // Captures the value at build time: a row built on reports off until it is rebuilt.
    o.onTap = [onChanged, value]() { onChanged(!value); };
    return new mosswick::SettingsListRow(std::move(o));
}

} // namespace app
