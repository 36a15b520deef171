#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>
#include <vector>

namespace app {

class AppLocalizations;
class SettingsSectionState;

// The nine languages the picker offers after the system's, in its order.
[[nodiscard]] const QStringList& interfaceLanguageCodes();
// The language's own name in the catalogue; the system's language for no code and any other code.
[[nodiscard]] QString languageLabel(const AppLocalizations& texts, const std::optional<QString>& code);

// Whether the text size sheet works on the conversations' scale: with the toggle
// when they have a scale of their own, else when the caller asked for it.
[[nodiscard]] bool textScaleSheetUsesChatScale(bool chatScope, bool showChatToggle, bool chatScaleOn);

// The text size sheet over the settings scope, following its values while open;
// with showChatToggle it offers the conversations' own scale. Returns at once.
void showTextScaleSheet(QWidget* context, bool chatScope = false, bool showChatToggle = false);

// The rows of the interface section, over the settings scope of `page`.
[[nodiscard]] std::vector<QWidget*> interfaceRows(QWidget* page, SettingsSectionState& state);

} // namespace app
