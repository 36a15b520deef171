#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace app {

// The theme the user chose: the system's, or always light or dark.
enum class ThemeMode
{
    system,
    light,
    dark,
};

// "system", "light", "dark": how the choice is stored.
[[nodiscard]] QString themeModeKey(ThemeMode mode);
// Light for "light", dark for "dark", system for anything else.
[[nodiscard]] ThemeMode themeModeFromKey(const QString& key);

// The display settings of the current profile as the screens read them.
struct DisplaySettings
{
    ThemeMode themeMode = ThemeMode::system;
    // The chosen language; none follows the system.
    std::optional<QString> localeCode;
    double textScale = 1.0;
    double chatTextScale = 1.0;
    bool chatTextScaleOn = false;
    bool vaultCardCompact = true;

    // Whether dependents must rebuild: any field differs (a scale that is not a
    // number counts as different, also from itself).
    [[nodiscard]] bool differsFrom(const DisplaySettings& other) const;
};

// The root's display settings with their setters, for every view below the
// widget it is a child of (the application's root). A setter changes the value
// at once and stores it in the current profile's preferences. changed() tells
// the dependents to rebuild; it fires only when a value differs.
class QuillvaneSettingsScope final : public QObject
{
    Q_OBJECT

public:
    struct Setters
    {
        std::function<void(ThemeMode)> setThemeMode;
        std::function<void(const std::optional<QString>&)> setLocaleCode;
        std::function<void(double)> setTextScale;
        std::function<void(double)> setChatTextScale;
        std::function<void(bool)> setChatTextScaleOn;
        std::function<void(bool)> setVaultCardCompact;
    };

    QuillvaneSettingsScope(Setters setters, QObject* parent = nullptr);

    // The nearest scope serving `context` (a child of it or of one of its
    // ancestors); null when there is none.
    [[nodiscard]] static QuillvaneSettingsScope* maybeOf(const QObject* context);

    [[nodiscard]] const DisplaySettings& settings() const noexcept { return _settings; }
    [[nodiscard]] ThemeMode themeMode() const noexcept { return _settings.themeMode; }
    [[nodiscard]] const std::optional<QString>& localeCode() const noexcept { return _settings.localeCode; }
    [[nodiscard]] double textScale() const noexcept { return _settings.textScale; }
    [[nodiscard]] double chatTextScale() const noexcept { return _settings.chatTextScale; }
    [[nodiscard]] bool chatTextScaleOn() const noexcept { return _settings.chatTextScaleOn; }
    [[nodiscard]] bool vaultCardCompact() const noexcept { return _settings.vaultCardCompact; }

    void setThemeMode(ThemeMode mode) const { _setters.setThemeMode(mode); }
    void setLocaleCode(const std::optional<QString>& code) const { _setters.setLocaleCode(code); }
    void setTextScale(double factor) const { _setters.setTextScale(factor); }
    void setChatTextScale(double factor) const { _setters.setChatTextScale(factor); }
    void setChatTextScaleOn(bool on) const { _setters.setChatTextScaleOn(on); }
    void setVaultCardCompact(bool compact) const { _setters.setVaultCardCompact(compact); }

    // The root hands down new values; dependents hear changed() only when they differ.
    void update(const DisplaySettings& settings);

signals:
    void changed();

private:
    Setters _setters;
    DisplaySettings _settings;
};

} // namespace app
