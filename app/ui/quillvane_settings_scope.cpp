/*
 * Turns the theme choice into its stored key and back, compares two sets of display settings, and
 * finds and feeds the scope object that views read them from. The root passes new values to
 * update(), which compares them with the copy it holds before replacing it, so listeners are told
 * about real differences and can read the new values from the scope.
 */
#include "app/ui/quillvane_settings_scope.h"

#include <cmath>

namespace app {

namespace {

bool scaleDiffers(double a, double b)
{
    // NaN on either side counts as different, so update() emits changed() for a NaN scale even
    // when the same settings come twice.
    return std::isnan(a) || std::isnan(b) || a != b;
}

} // namespace

QString themeModeKey(ThemeMode mode)
{
    switch (mode) {
    case ThemeMode::light:
        return QStringLiteral("light");
    case ThemeMode::dark:
        return QStringLiteral("dark");
    case ThemeMode::system:
        break;
    }
    return QStringLiteral("system");
}

ThemeMode themeModeFromKey(const QString& key)
{
    if (key == QLatin1String("light")) {
        return ThemeMode::light;
    }
    if (key == QLatin1String("dark")) {
        return ThemeMode::dark;
    }
    return ThemeMode::system;
}

bool DisplaySettings::differsFrom(const DisplaySettings& other) const
{
    return themeMode != other.themeMode || localeCode != other.localeCode ||
           scaleDiffers(textScale, other.textScale) || scaleDiffers(chatTextScale, other.chatTextScale) ||
           chatTextScaleOn != other.chatTextScaleOn || vaultCardCompact != other.vaultCardCompact;
}

QuillvaneSettingsScope::QuillvaneSettingsScope(Setters setters, QObject* parent)
    : QObject(parent), _setters(std::move(setters))
{}

QuillvaneSettingsScope* QuillvaneSettingsScope::maybeOf(const QObject* context)
{
    // The walk starts at the context itself, so a scope passed in is its own answer.
    for (const QObject* object = context; object != nullptr; object = object->parent()) {
        if (auto* scope = qobject_cast<QuillvaneSettingsScope*>(const_cast<QObject*>(object))) {
            return scope;
        }
        if (auto* scope = object->findChild<QuillvaneSettingsScope*>(QString(), Qt::FindDirectChildrenOnly)) {
            return scope;
        }
    }
    return nullptr;
}

void QuillvaneSettingsScope::update(const DisplaySettings& settings)
{
    const bool notify = settings.differsFrom(_settings);
    // Stored before the signal, so a slot that reads settings() gets the new values.
    _settings = settings;
    if (notify) {
        emit changed();
    }
}

} // namespace app
