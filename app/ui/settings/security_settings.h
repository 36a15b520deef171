#pragma once

#include <QWidget>

#include <vector>

namespace app {

class SettingsSectionState;

// The rows of the security section: the PIN, biometric unlock, the passkey
// provider, the wipe after wrong PINs, the duress PIN, the relock delay and the
// contacts-only intake. Loosening changes ask the owner first.
[[nodiscard]] std::vector<QWidget*> securityRows(QWidget* page, SettingsSectionState& state);

} // namespace app
