#pragma once

#include "app/services/qv_login_link.h"
#include "app/ui/quillvane_settings_scope.h"
#include "channels/channel_names.h"

#include "engine/platform_metrics.h"
#include "mosswick/src/color_scheme.h"

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringView>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace engine {
class Messenger;
class MethodChannel;
} // namespace engine

namespace app {

class AppFlags;
class DeepLinks;
class LocalApiService;
class LockState;
class MainShellReady;
class ProfileScope;

inline constexpr QLatin1StringView kWindowThemeChannel = channels::kWindowTheme;
inline constexpr QLatin1StringView kSetDarkMethod = channels::window_theme::kSetDark;
inline constexpr QStringView kSetDarkFailedLine = u"[main] setDark failed: ";

// A companion asks to pair: its name, the four digits it shows, its picture.
struct PairingRequest
{
    QString clientName;
    QString code;
    std::optional<QByteArray> avatar;
};

// What is application-wide and not tied to a screen: the display settings of the
// current profile (reloaded when the profile changes) with their setters, the
// theme and the window's title bar, the site-login interception and the
// companion's pairing requests. Holds no widgets: the root view shows what it
// says and gives it the hooks that need one.
class QuillvaneAppState final : public QObject
{
    Q_OBJECT

public:
    struct Parts
    {
        AppFlags& flags;
        ProfileScope& scope;
        LockState& lock;
        MainShellReady& shellReady;
        DeepLinks& links;
        // The main window's engine only.
        LocalApiService* localApi;
        engine::Messenger& messenger;
        engine::PlatformMetrics& platform;
    };

    // The site-login flow (filled by the site login); it runs on the root
    // navigator's context.
    using SiteLogin = std::function<void(QWidget* context, const QvLoginRequest& request)>;
    // The pairing confirmation with its prompts; true only when the user confirmed.
    using PairingFlow = std::function<QFuture<bool>(const PairingRequest& request)>;

    explicit QuillvaneAppState(Parts parts, QObject* parent = nullptr);
    // Reverses start(): the interceptor, the listeners, the pairing callback, and the local API stopped.
    ~QuillvaneAppState() override;

    // The set-up: the site-login interceptor, the lock listener that offers a
    // held link again, the settings (now and on every profile change), the
    // pairing callback and the local API's start.
    void start();

    // -- Display settings

    [[nodiscard]] const DisplaySettings& settings() const noexcept { return _settings; }
    [[nodiscard]] ThemeMode themeMode() const noexcept { return _settings.themeMode; }
    // Each changes the value at once, then stores it in the current profile.
    void setThemeMode(ThemeMode mode);
    void setLocaleCode(const std::optional<QString>& code);
    void setTextScale(double factor);
    void setChatTextScale(double factor);
    // Switching on while the chat scale is exactly 1.0 first gives it the text scale.
    void setChatTextScaleOn(bool on);
    void setVaultCardCompact(bool compact);
    // Reads the six values (and fills the spelling caches), then sets them at once.
    void loadSettings();
    // The scope's setters bound to this state.
    [[nodiscard]] QuillvaneSettingsScope::Setters setters();

    // -- Theme

    // Dark for "dark", and for "system" while the desktop is dark.
    [[nodiscard]] mosswick::Brightness brightness() const;
    // Ctrl+Shift+Z: light when the shown theme is dark, else dark; stored.
    void toggleThemeBrightness();
    // Tells the window's title bar the brightness, once per change ("setDark").
    void syncTitleBar(mosswick::Brightness brightness);

    // -- Links and pairing

    // The links' interceptor: takes a site-login link while a lock screen shows or
    // the main shell is up, and only once the site login has filled its hook.
    bool interceptQvLogin(const QString& link);
    void setSiteLogin(SiteLogin siteLogin) { _siteLogin = std::move(siteLogin); }
    // The root navigator's context, or null while the view has none.
    void setRootContext(std::function<QWidget*()> rootContext) { _rootContext = std::move(rootContext); }
    void setPairingFlow(PairingFlow flow) { _pairingFlow = std::move(flow); }
    // The local API's pairing callback: false without a view to ask in.
    [[nodiscard]] QFuture<bool> confirmIpcPairing(const PairingRequest& request);

    // -- Escape's steps that later screens fill (each answers whether it acted)

    // The active list selection ends (the list selection controller's dismissActive).
    void setSelectionEscape(std::function<bool()> dismiss) { _selectionEscape = std::move(dismiss); }
    // A conversation's text selection goes (the conversation state and list).
    void setTextSelectionEscape(std::function<bool()> dismiss) { _textSelectionEscape = std::move(dismiss); }
    bool dismissSelection() const { return _selectionEscape && _selectionEscape(); }
    bool dismissTextSelection() const { return _textSelectionEscape && _textSelectionEscape(); }

signals:
    // After the settings changed (a setter, a load, the desktop's brightness).
    void settingsChanged();

private:
    void applySettings(const DisplaySettings& settings);

    Parts _p;
    DisplaySettings _settings;
    std::optional<mosswick::Brightness> _lastTitleBarBrightness;
    std::unique_ptr<engine::MethodChannel> _windowTheme;
    SiteLogin _siteLogin;
    std::function<QWidget*()> _rootContext;
    PairingFlow _pairingFlow;
    std::function<bool()> _selectionEscape;
    std::function<bool()> _textSelectionEscape;
    bool _started = false;
};

} // namespace app
