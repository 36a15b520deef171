/*
 * Runs the lock screen: a state object decides what a PIN or biometric answer leads to, and a
 * widget shows the pad and supplies navigation as callbacks. start() registers a presence with the
 * lock; a correct PIN and a recognised biometric both end in unlock(), which releases that
 * presence. A biometric prompt that is not allowed yet is deferred and tried again when the window
 * or the application becomes active. The widget rebuilds the pad's options whenever the PIN
 * length, the biometrics setting or the lock's flow context changes. Asynchronous answers reach
 * the state through weak pointers, so those arriving after its destruction are dropped.
 */
#include "app/ui/lock_screen.h"

#include "app/generated/localizations_scope.h"
#include "app/services/app_flags.h"
#include "app/services/pin_guard.h"
#include "app/ui/app_icons.h"
#include "app/ui/app_images.h"
#include "app/ui/shared_sheets.h"
#include "app/utils/error_text.h"
#include "base/guarded_continuation.h"
#include "mosswick/src/auth_scaffold.h"
#include "mosswick/src/navigator.h"
#include "mosswick/src/pin_pad.h"
#include "mosswick/src/theme.h"

#include <QDebug>
#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace app {

namespace {

const QString kLockTitle = QStringLiteral("Quillvane");
constexpr QRgb kFingerprintColor = 0xFF326AFB;

void logLine(const QString& line)
{
    qDebug().noquote() << line;
}

const mosswick::Icon& flowIcon(LockFlowKind kind)
{
    // Without a default label a compiler can point out a kind added later. The kinds that break
    // share the key icon.
    switch (kind) {
    case LockFlowKind::pairing:
        return icons::link();
    case LockFlowKind::fileDrop:
        return icons::attachFile();
    case LockFlowKind::signIn:
    case LockFlowKind::dataRequest:
        break;
    }
    return icons::vpnKeyOutlined();
}

QColor flowColor(LockFlowKind kind, const QWidget* context)
{
    switch (kind) {
    case LockFlowKind::signIn:
    case LockFlowKind::pairing:
        return mosswick::AppColors::primaryOf(context);
    case LockFlowKind::dataRequest:
        return mosswick::AppColors::accentSecondaryOf(context);
    case LockFlowKind::fileDrop:
        break;
    }
    // A file drop gets a default-constructed QColor, which is invalid and so names no colour.
    return {};
}

} // namespace

LockScreenState::LockScreenState(LockScreenServices services, LockScreenOptions options, LockScreenRoutes routes,
                                 QObject* parent)
    : QObject(parent), _s(std::move(services)), _options(std::move(options)), _routes(std::move(routes)),
      _warningContext(this)
{}

LockScreenState::~LockScreenState()
{
    // Logged only if start() ran; release() copes with either case.
    if (_presence) {
        logLine(QStringLiteral("[Lock] dispose resume=%1").arg(_options.resume ? u"true" : u"false"));
    }
    release();
}

void LockScreenState::start()
{
    // The presence doubles as the mark of having started, so a second call does nothing.
    if (_presence) {
        return;
    }
    logLine(QStringLiteral("[Lock] initState resume=%1").arg(_options.resume ? u"true" : u"false"));
    QPointer<LockScreenState> self(this);
    _presence = _s.lock.present(_options.silent, [self]() {
        return self ? self->tryBiometrics() : QtFuture::makeReadyFuture();
    });
    _s.flags.setOnboarded();
    // Read once and kept: tryBiometrics() and the pad go by this copy, not by the flag.
    _biometrics = _s.flags.biometricsEnabled();
    emit biometricsChanged(_biometrics);
    if (_biometrics) {
        // After the first frame, so that the screen shows under the prompt.
        QTimer::singleShot(0, this, [this]() { tryBiometrics(); });
    }
    // The length arrives later, so the pad may first be built with the initial one and is rebuilt
    // only if the two differ. A failure is logged and leaves the length as it was.
    _s.verifier.pinLength(ProfileSlot::main)
        .then(base::continuationContext(),
              [self](int length) {
                  if (self && length != self->_pinLength) {
                      self->_pinLength = length;
                      emit self->pinLengthChanged(length);
                  }
              })
        .onFailed(base::continuationContext(), [](const QException& e) {
            logLine(QStringLiteral("[Lock] PIN length failed: %1").arg(errorText(e)));
        });
}

// The future tells the pad whether the PIN was accepted: true for ok and switched, false for a
// wrong PIN, a wipe or a failed check.
QFuture<bool> LockScreenState::pinCompleted(const base::SecretBytes& pin)
{
    QPointer<LockScreenState> self(this);
    return _s.guard.attemptPin(pin, true)
        .then(base::continuationContext(),
              [self](PinAttemptResult result) {
                  // Biometrics may have unlocked the screen while the check ran; without this test
                  // unlock() would run a second time.
                  if (!self || self->isReleased()) {
                      return false;
                  }
                  switch (result) {
                  case PinAttemptResult::ok:
                      self->unlock(false);
                      return true;
                  case PinAttemptResult::switched:
                      // Passed on as fresh, so that a new main shell is opened even when the
                      // screen was shown to resume.
                      self->unlock(true);
                      return true;
                  case PinAttemptResult::wiped:
                      // The caller's own handler takes precedence over the route back to the
                      // welcome screen. The presence is not released in this branch; the
                      // destructor sees to that.
                      if (self->_options.onWiped) {
                          self->_options.onWiped();
                      } else if (self->_routes.restartAtWelcome) {
                          self->_routes.restartAtWelcome();
                      }
                      return false;
                  case PinAttemptResult::wrong:
                      break;
                  }
                  self->answerWrong();
                  return false;
              })
        .onFailed(base::continuationContext(), [self](const QException& e) {
            // A failing check is no wrong PIN: the guard counted nothing.
            const QString failure = errorText(e);
            logLine(QStringLiteral("[Lock] PIN check failed: %1").arg(failure));
            if (self && !self->isReleased() && self->_routes.showStorageError) {
                self->_routes.showStorageError(failure);
            }
            return false;
        });
}

void LockScreenState::answerWrong()
{
    // Nobody waits for this future: pinCompleted() answers the pad while the warning may still be
    // pending, and a failing warning is only logged.
    _s.guard.maybeWarnLastAttempt(_warningContext)
        .onFailed(base::continuationContext(), [](const QException& e) {
            logLine(QStringLiteral("[Lock] last-attempt warning failed: %1").arg(errorText(e)));
            return false;
        });
}

void LockScreenState::unlock(bool fresh)
{
    // Biometric unlocks come through here too, so a recognised user also clears the count of
    // earlier wrong PINs.
    _s.flags.setPinFailedCount(0);
    if (_options.onUnlocked) {
        // Released before the callback, which therefore finds the lock already given up.
        release();
        _options.onUnlocked(fresh);
        return;
    }
    // With resume set and fresh false, only the lock's own route goes and the screen beneath shows
    // again. With resume set and fresh true, as after a switched PIN, the main shell is opened
    // anew.
    if (!_options.resume || fresh) {
        if (_routes.openMainShell) {
            _routes.openMainShell();
        }
    } else if (_routes.removeOwnRoute) {
        _routes.removeOwnRoute();
    }
    release();
}

void LockScreenState::release()
{
    // There is no presence before start(). After an unlock the destructor calls this again, so the
    // presence has to accept a second release.
    if (_presence) {
        _presence->release();
    }
}

QFuture<void> LockScreenState::tryBiometrics()
{
    if (!_biometrics || isReleased()) {
        return QtFuture::makeReadyFuture();
    }
    bool allowed = false;
    if (_s.lock.holdBiometrics() < 1) {
        allowed = biometricPromptAllowedNow(_s.window);
    }
    // The hold count is read again after the window check, so a hold taken in the meantime also
    // defers the prompt. The returned future is then already finished, and retryDeferred() takes
    // it from there.
    if (!allowed || _s.lock.holdBiometrics() >= 1) {
        _deferred = true;
        return QtFuture::makeReadyFuture();
    }
    _deferred = false;
    const std::shared_ptr<const LockFlowContext>& flow = _s.lock.flowContext();
    // The flow's own reason comes first, then the general unlock text, then an empty string. A
    // flow with a title but no reason thus shows its title with the general text.
    const QString reason = flow && flow->reason ? *flow->reason
                         : (_routes.unlockReason ? _routes.unlockReason() : QString());
    const std::optional<QString> title = flow ? std::optional<QString>(flow->title) : std::nullopt;
    LocalAuthentication& auth = _s.auth;
    QPointer<LockScreenState> self(this);
    // The authentication service is captured by reference and must outlive the prompt. The state
    // need not, since the prompt itself never touches it.
    return _s.runPrompt([&auth, reason, title]() { return authenticateBiometric(auth, reason, title); })
        .then(base::continuationContext(),
              [self](bool recognised) {
                  // A PIN may have unlocked the screen while the prompt was open. An unrecognised
                  // answer changes nothing, so the pad stays usable.
                  if (recognised && self && !self->isReleased()) {
                      self->unlock(false);
                  }
              })
        .onFailed(base::continuationContext(), [](const QException& e) {
            logLine(QStringLiteral("[Lock] biometrics failed: %1\n%2")
                        .arg(errorText(e), QStringLiteral("(no stack trace)")));
        });
}

void LockScreenState::retryDeferred()
{
    if (_deferred) {
        // Cleared before the call, because tryBiometrics() sets it again if the prompt is still
        // not allowed; clearing it afterwards would lose that retry.
        _deferred = false;
        tryBiometrics();
    }
}

void removeOwnRoute(QWidget* context)
{
    mosswick::Route* route = context ? mosswick::Route::of(context) : nullptr;
    if (route == nullptr || !route->isActive()) {
        return;
    }
    mosswick::Navigator* navigator = route->navigator();
    // pop() takes away whichever route is on top, so it fits only while this one is. A covered
    // route is removed by itself, leaving those above in place.
    if (route->isCurrent()) {
        navigator->pop();
    } else {
        navigator->removeRoute(route);
    }
}

LockScreen::LockScreen(LockScreenServices services, LockScreenOptions options, const RootScreens& screens,
                       QWidget* parent)
    : QWidget(parent), _lock(services.lock)
{
    setObjectName(QStringLiteral("LockScreen"));
    setProperty("resume", options.resume);
    setProperty("silent", options.silent);
    QPointer<LockScreen> self(this);
    LockScreenRoutes routes;
    // The screens are captured by reference, so they must outlive this widget.
    routes.openMainShell = [self, &screens]() {
        if (self) {
            mosswick::Navigator::rootOf(self).replaceAll(new mosswick::PageRoute(screens.mainShell()));
        }
    };
    routes.removeOwnRoute = [self]() {
        if (!self) {
            return;
        }
        mosswick::Route* route = mosswick::Route::of(self);
        // Focus goes to the window before the route is removed, and only if the lock is on top;
        // otherwise the focus of a route above it would be disturbed.
        if (route && route->isCurrent() && self->window()) {
            self->window()->setFocus();
        }
        removeOwnRoute(self);
    };
    routes.restartAtWelcome = [self, &screens]() {
        if (self) {
            mosswick::restartAuthFlow(self, screens.welcome());
        }
    };
    routes.showStorageError = [self](const QString& failure) {
        if (self) {
            showErrorSheet(self, l10n(self)->storageAccessError(failure));
        }
    };
    routes.unlockReason = [self]() { return self ? l10n(self)->unlockReason() : QString(); };
    // Services and options are moved away here, which is why the lock reference and the two
    // properties are taken from them earlier.
    _state = new LockScreenState(std::move(services), std::move(options), std::move(routes), this);
    _state->setWarningContext(this);

    mosswick::PinPadScaffold::Options o;
    o.title = kLockTitle;
    o.content = appLogo();
    _scaffold = new mosswick::PinPadScaffold(o, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_scaffold);

    connect(_state, &LockScreenState::pinLengthChanged, this, &LockScreen::refreshPad);
    connect(_state, &LockScreenState::biometricsChanged, this, &LockScreen::refreshPad);
    connect(&_lock, &LockState::flowContextChanged, this, &LockScreen::refreshPad);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
        if (s == Qt::ApplicationActive && _state) {
            _state->retryDeferred();
        }
    });
    // Comes last because start() emits biometricsChanged at once, and refreshPad() needs both the
    // connections and the scaffold in place.
    _state->start();
}

LockScreen::~LockScreen()
{
    if (_window) {
        _window->removeEventFilter(this);
    }
    // The state releases the lock as it goes; what that announces must not reach
    // a view that is already half torn down.
    LockScreenState* state = std::exchange(_state, nullptr);
    // This silences the state's own signals. The lock's flowContextChanged is still connected, but
    // refreshPad() returns early because _state is already null.
    disconnect(state, nullptr, this, nullptr);
    delete state;
}

void LockScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refreshPad();
    // The widget may be shown in another window than before, so the filter moves along; otherwise
    // activating the new window would not retry a deferred prompt.
    if (window() != _window) {
        if (_window) {
            _window->removeEventFilter(this);
        }
        _window = window();
        _window->installEventFilter(this);
    }
}

bool LockScreen::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _window && event->type() == QEvent::WindowActivate && _state) {
        _state->retryDeferred();
    }
    // The activation is only observed, never consumed, so the window still handles it.
    return QWidget::eventFilter(watched, event);
}

void LockScreen::refreshPad()
{
    if (!_state) {
        return;
    }
    // Its texts come from the window it is shown in.
    if (LocalizationsScope::find(this) == nullptr) {
        // Nothing is lost by leaving here: showEvent() calls this again once the widget is in a
        // window.
        return;
    }
    const std::shared_ptr<const AppLocalizations> texts = l10n(this);
    // Built from empty options each time, so once a flow has ended or biometrics are off, no panel
    // or extra key is set.
    mosswick::PinPadPanel::Options pad;
    pad.pinLength = _state->pinLength();
    QPointer<LockScreenState> state(_state);
    pad.onCompleted = [state](const base::SecretBytes& pin) {
        return state ? state->pinCompleted(pin) : QtFuture::makeReadyFuture(false);
    };
    pad.onLog = logLine;
    if (const std::shared_ptr<const LockFlowContext>& flow = _lock.flowContext()) {
        mosswick::PinPadPromptPanel prompt;
        prompt.text = flow->title;
        prompt.highlight = flow->subtitle;
        // An icon given by the flow wins over the one for its kind.
        prompt.icon = flow->icon ? *flow->icon : flowIcon(flow->kind);
        prompt.leading = flow->avatar;
        prompt.iconColor = flowColor(flow->kind, this);
        prompt.closeTooltip = texts->cancel();
        prompt.onClose = flow->onCancel;
        pad.promptPanel = prompt;
    }
    if (_state->biometricsEnabled()) {
        pad.extraKeyIcon = mosswick::PinPadKeyIcon{icons::fingerprint(), mosswick::kPinExtraKeyIconSize,
                                                   QColor::fromRgba(kFingerprintColor), texts->unlockReason()};
        // The key takes the same path as the automatic prompt, so pressing it during a hold defers
        // the prompt too.
        pad.onExtraKey = [state]() {
            if (state) {
                state->tryBiometrics();
            }
        };
    }
    _scaffold->setPadOptions(std::move(pad));
}

} // namespace app
