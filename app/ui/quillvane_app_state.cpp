/*
 * Holds the display settings and passes links and pairing requests from outside on to the user
 * interface. Settings are read from the flags at the start and after each revision of the profile
 * scope; a setter changes the held copy and signals first, then stores. Requests from outside go
 * through hooks that others fill in, and while a needed hook is empty a link is left untaken and a
 * pairing is refused. start() makes the connections to links and local API, and the destructor
 * undoes them if start() ran.
 */
#include "app/ui/quillvane_app_state.h"

#include "app/services/app_flags.h"
#include "app/services/incoming_queues.h"
#include "app/services/local_api_service.h"
#include "app/services/main_shell_ready.h"
#include "app/services/profile_scope.h"
#include "app/ui/lock_state.h"
#include "app/utils/app_log.h"

#include "engine/method_channel.h"

#include <QCoreApplication>
#include <QDebug>
#include <QUrl>

#include <exception>

namespace app {

namespace {

// Preference writes are not expected to fail here; one that does is written to
// the log instead of leaving through a key or a setter.
void storing(const char* what, const std::function<void()>& write)
{
    // The setters apply a value before storing it, so after a failed write the new value stays in
    // effect for now while the stored one is unchanged. The write runs before this returns, which
    // lets callers capture their locals by reference.
    try {
        write();
    } catch (const std::exception& e) {
        appLog(LogLabel::app, QStringLiteral("[main] storing ") + QString::fromLatin1(what) + QStringLiteral(" failed"),
               e);
    }
}

} // namespace

QuillvaneAppState::QuillvaneAppState(Parts parts, QObject* parent)
    : QObject(parent), _p(parts),
      _windowTheme(std::make_unique<engine::MethodChannel>(_p.messenger, kWindowThemeChannel.toString()))
{
    connect(&_p.platform, &engine::PlatformMetrics::brightnessChanged, this, [this]() {
        // The settings themselves are unchanged, but in system mode brightness() depends on the
        // platform, so listeners have to ask again. A fixed light or dark theme needs no signal.
        if (_settings.themeMode == ThemeMode::system) {
            emit settingsChanged();
        }
    });
}

QuillvaneAppState::~QuillvaneAppState()
{
    // Without start() nothing was installed, so there is nothing to withdraw.
    if (!_started) {
        return;
    }
    _p.links.setInterceptor({});
    if (_p.localApi) {
        // Cleared before the stop, so a request that arrives during the shutdown no longer leads
        // here.
        _p.localApi->clearPairRequest();
        // Not awaited: the service finishes its own shutdown.
        (void)_p.localApi->stop();
    }
}

void QuillvaneAppState::start()
{
    if (_started) {
        return;
    }
    _started = true;
    QPointer<QuillvaneAppState> self(this);
    // Once this object is gone the answer is false, which means the link was not taken.
    _p.links.setInterceptor([self](const QString& link) { return self && self->interceptQvLogin(link); });
    // interceptQvLogin() leaves a link untaken while neither a lock shows nor the shell is ready.
    // A lock that appears changes that condition, so held links are tried again.
    connect(&_p.lock, &LockState::visibleCountChanged, this, [this](int count) {
        if (count > 0) {
            _p.links.retryPending();
        }
    });
    loadSettings();
    connect(&_p.scope.revision(), &Revision::changed, this, [this]() { loadSettings(); });
    if (_p.localApi) {
        // Set before the service starts, so that its first request already finds a handler.
        _p.localApi->setPairRequest(
            [self](const QString& name, const QString& code, const std::optional<QByteArray>& avatar) {
                return self ? self->confirmIpcPairing({name, code, avatar}) : QtFuture::makeReadyFuture(false);
            });
        (void)_p.localApi->start();
    }
}

// ---------------------------------------------------------------- settings

void QuillvaneAppState::applySettings(const DisplaySettings& settings)
{
    // Assigned before the signal, because listeners read the settings back from this object.
    _settings = settings;
    emit settingsChanged();
}

void QuillvaneAppState::loadSettings()
{
    // Filled aside and applied as a whole: if a read throws halfway, the settings in use stay
    // complete and no signal is sent.
    DisplaySettings loaded;
    try {
        loaded.themeMode = themeModeFromKey(_p.flags.themeModeKey());
        loaded.localeCode = _p.flags.localeCode();
        loaded.textScale = _p.flags.textScale();
        loaded.chatTextScale = _p.flags.chatTextScale();
        loaded.chatTextScaleOn = _p.flags.chatTextScaleOn();
        loaded.vaultCardCompact = _p.flags.vaultCardCompact();
        // Read only to fill the caches the composer's spelling reads.
        (void)_p.flags.spellCustomWords();
        (void)_p.flags.spellAutocorrect();
    } catch (const std::exception& e) {
        appLog(LogLabel::app, QStringLiteral("[main] loading the display settings failed"), e);
        return;
    }
    applySettings(loaded);
}

void QuillvaneAppState::setThemeMode(ThemeMode mode)
{
    DisplaySettings next = _settings;
    next.themeMode = mode;
    applySettings(next);
    storing("the theme", [&]() { _p.flags.setThemeModeKey(themeModeKey(mode)); });
}

void QuillvaneAppState::setLocaleCode(const std::optional<QString>& code)
{
    // An empty code means no choice, the same as none given, and is stored that way too.
    const std::optional<QString> chosen = code && !code->isEmpty() ? code : std::nullopt;
    DisplaySettings next = _settings;
    next.localeCode = chosen;
    applySettings(next);
    storing("the language", [&]() { _p.flags.setLocaleCode(chosen); });
}

void QuillvaneAppState::setTextScale(double factor)
{
    DisplaySettings next = _settings;
    next.textScale = factor;
    applySettings(next);
    storing("the text scale", [&]() { _p.flags.setTextScale(factor); });
}

void QuillvaneAppState::setChatTextScale(double factor)
{
    DisplaySettings next = _settings;
    next.chatTextScale = factor;
    applySettings(next);
    storing("the chat text scale", [&]() { _p.flags.setChatTextScale(factor); });
}

void QuillvaneAppState::setChatTextScaleOn(bool on)
{
    DisplaySettings next = _settings;
    // Switching on takes over the general scale when the chat's own is still exactly 1.0: with a
    // text scale of 1.3 the chat starts at 1.3 and its text does not jump. A chat scale of 1.2 is
    // kept, and so is the value when the switch was already on. It is worked out before
    // applySettings() overwrites the old state.
    const bool adoptTextScale = on && !_settings.chatTextScaleOn && _settings.chatTextScale == 1.0;
    if (adoptTextScale) {
        next.chatTextScale = _settings.textScale;
    }
    next.chatTextScaleOn = on;
    applySettings(next);
    if (adoptTextScale) {
        // Two separate writes, so a failure of one does not prevent the other.
        storing("the chat text scale", [&]() { _p.flags.setChatTextScale(next.chatTextScale); });
    }
    storing("the chat text scale switch", [&]() { _p.flags.setChatTextScaleOn(on); });
}

void QuillvaneAppState::setVaultCardCompact(bool compact)
{
    DisplaySettings next = _settings;
    next.vaultCardCompact = compact;
    applySettings(next);
    storing("the card detail", [&]() { _p.flags.setVaultCardCompact(compact); });
}

QuillvaneSettingsScope::Setters QuillvaneAppState::setters()
{
    QPointer<QuillvaneAppState> self(this);
    // The functions are matched to the members by position. The general and the chat text scale
    // have the same signature, so swapping them would still compile.
    return {
        [self](ThemeMode mode) {
            if (self) {
                self->setThemeMode(mode);
            }
        },
        [self](const std::optional<QString>& code) {
            if (self) {
                self->setLocaleCode(code);
            }
        },
        [self](double factor) {
            if (self) {
                self->setTextScale(factor);
            }
        },
        [self](double factor) {
            if (self) {
                self->setChatTextScale(factor);
            }
        },
        [self](bool on) {
            if (self) {
                self->setChatTextScaleOn(on);
            }
        },
        [self](bool compact) {
            if (self) {
                self->setVaultCardCompact(compact);
            }
        },
    };
}

// ---------------------------------------------------------------- theme

mosswick::Brightness QuillvaneAppState::brightness() const
{
    switch (_settings.themeMode) {
    case ThemeMode::light:
        return mosswick::Brightness::light;
    case ThemeMode::dark:
        return mosswick::Brightness::dark;
    case ThemeMode::system:
        // Leaves the switch for the platform's brightness below, where anything other than dark
        // counts as light.
        break;
    }
    return _p.platform.brightness() == engine::PlatformBrightness::dark ? mosswick::Brightness::dark
                                                                        : mosswick::Brightness::light;
}

void QuillvaneAppState::toggleThemeBrightness()
{
    // Starts from the brightness in effect, so the first press always shows a change: system mode
    // on a dark platform becomes light. The result is a fixed theme, which ends following the
    // platform.
    setThemeMode(brightness() == mosswick::Brightness::dark ? ThemeMode::light : ThemeMode::dark);
}

void QuillvaneAppState::syncTitleBar(mosswick::Brightness brightness)
{
    if (_lastTitleBarBrightness == brightness) {
        return;
    }
    // Remembered before the platform answers. A failure is logged, and the same brightness is not
    // sent again until another one has come between.
    _lastTitleBarBrightness = brightness;
    _windowTheme->invokeMethod(kSetDarkMethod.toString(), brightness == mosswick::Brightness::dark,
                               [](const engine::MethodResponse& response) {
                                   // A failed response without an error code is logged as no
                                   // answer, otherwise with its code and message.
                                   if (!response.isSuccess()) {
                                       const QString error =
                                           response.errorCode().isEmpty()
                                               ? QStringLiteral("no answer")
                                               : QStringLiteral("%1: %2").arg(response.errorCode(),
                                                                              response.errorMessage());
                                       qDebug().noquote() << kSetDarkFailedLine.toString().append(error);
                                   }
                               });
}

// ---------------------------------------------------------------- links and pairing

bool QuillvaneAppState::interceptQvLogin(const QString& link)
{
    const std::optional<QvLoginRequest> request = parseQvLoginUri(QUrl(link));
    if (!request) {
        return false;
    }
    // A login link is taken while a lock shows or once the main shell is ready; in between there
    // is no settled screen to show it on.
    if (!_p.lock.isVisible() && !_p.shellReady.value()) {
        return false;
    }
    QWidget* context = _rootContext ? _rootContext() : nullptr;
    // Until the site login has filled its hook, no link is taken: it stays held.
    if (context == nullptr || !_siteLogin) {
        return false;
    }
    _siteLogin(context, *request);
    return true;
}

QFuture<bool> QuillvaneAppState::confirmIpcPairing(const PairingRequest& request)
{
    // The root view clears the flow in its destructor, so a request arriving after that is refused
    // at once instead of waiting.
    if (!_pairingFlow) {
        return QtFuture::makeReadyFuture(false);
    }
    return _pairingFlow(request);
}

} // namespace app
