/*
 * Confirms the owner again, by a biometric prompt or by the PIN page. confirmOwner() picks the
 * road: PIN at once when biometrics are off, PIN with a later biometric try when the prompt may
 * not show now, otherwise the prompt first and the PIN if it does not succeed. On the page,
 * ConfirmPinScreen feeds the pad's keys to ConfirmPinScreenState, and its changed() signal
 * rebuilds the pad. PIN and biometrics may both be under way there, so the two share one done flag
 * and only the first success closes the page.
 */
#include "app/ui/confirm_owner.h"

#include "app/generated/localizations_scope.h"
#include "app/services/app_flags.h"
#include "app/services/pin_guard.h"
#include "app/ui/app_icons.h"
#include "app/ui/pin_page.h"
#include "app/utils/error_text.h"
#include "base/guarded_continuation.h"
#include "mosswick/src/navigator.h"
#include "mosswick/src/pin_pad.h"

#include <QDebug>
#include <QGuiApplication>
#include <QTimer>
#include <QVBoxLayout>

namespace app {

namespace {

constexpr QRgb kFingerprintColor = 0xFF326AFB;

void logLine(const QString& line)
{
    qDebug().noquote() << line;
}

const QString kTag = QStringLiteral("[ConfirmOwner]");

QFuture<bool> showPinPage(QWidget* context, const QString& reason, const ConfirmOwnerServices& services,
                          bool retry)
{
    return context ? pushPinPage(context, new ConfirmPinScreen(services, reason, retry))
                   : QtFuture::makeReadyFuture(false);
}

} // namespace

QFuture<bool> confirmOwner(QWidget* context, const QString& reason, ConfirmOwnerServices services)
{
    // The widget may be destroyed while the prompt is open; the pointer then turns null and
    // showPinPage() answers false.
    QPointer<QWidget> guarded(context);
    if (!services.flags.biometricsEnabled()) {
        return showPinPage(guarded, reason, services, false);
    }
    if (!biometricPromptAllowedNow(services.window)) {
        logLine(QStringLiteral("[ConfirmOwner] app not in foreground - PIN first, biometrics on resume"));
        // The true makes the page try biometrics itself, at once or when the application becomes
        // active.
        return showPinPage(guarded, reason, services, true);
    }
    LocalAuthentication& auth = services.auth;
    // The failure handler stands before then(), so a prompt that throws counts as not recognised
    // and leads to the PIN page. That page gets no automatic retry, since the person has just had
    // a prompt. unwrap() flattens the future that then() returns inside a future.
    return services.runPrompt([&auth, reason]() { return authenticateBiometric(auth, reason); })
        .onFailed(base::continuationContext(),
                  [](const QException& e) {
                      logLine(QStringLiteral("[ConfirmOwner] biometrics failed: %1\n%2")
                                  .arg(errorText(e), QStringLiteral("(no stack trace)")));
                      return false;
                  })
        .then(base::continuationContext(), [guarded, reason, services](bool recognised) {
            return recognised ? QtFuture::makeReadyFuture(true) : showPinPage(guarded, reason, services, false);
        })
        .unwrap();
}

ConfirmPinScreenState::ConfirmPinScreenState(ConfirmOwnerServices services, QString title, bool retryOnResume,
                                             Routes routes, QObject* parent)
    : QObject(parent), _s(std::move(services)), _title(std::move(title)), _retryOnResume(retryOnResume),
      _routes(std::move(routes))
{}

void ConfirmPinScreenState::start()
{
    QPointer<ConfirmPinScreenState> self(this);
    // The length arrives later; until then, or if reading it fails, the pad keeps the default of
    // 4.
    _s.verifier.pinLength()
        .then(base::continuationContext(),
              [self](int length) {
                  if (self && length != self->_pinLength) {
                      self->_pinLength = length;
                      emit self->changed();
                  }
              })
        .onFailed(base::continuationContext(),
                  [](const QException& e) { logLine(QStringLiteral("[ConfirmOwner] PIN length failed: %1").arg(errorText(e))); });
    _biometrics = _s.flags.biometricsEnabled();
    emit changed();
    if (_biometrics && _retryOnResume) {
        // start() runs inside the page's constructor, so the attempt waits for the event loop.
        // With this as context it is dropped if the state is destroyed first.
        QTimer::singleShot(0, this, [this]() { tryBiometrics(); });
    }
}

QFuture<bool> ConfirmPinScreenState::pinCompleted(const base::SecretBytes& pin)
{
    QPointer<ConfirmPinScreenState> self(this);
    return checkCurrentPin(_s.guard, pin, this, _routes.pin, kTag)
        .then(base::continuationContext(), [self](bool ok) {
            // A correct PIN whose check ends after biometrics already confirmed answers false, so
            // confirmed() is not called twice.
            if (!ok || !self || self->_done) {
                return false;
            }
            self->_done = true;
            self->_routes.confirmed();
            return true;
        });
}

QFuture<void> ConfirmPinScreenState::tryBiometrics()
{
    if (!_biometrics || _done) {
        return QtFuture::makeReadyFuture();
    }
    if (!biometricPromptAllowedNow(_s.window)) {
        // Remembered for resumed(), which makes the attempt once the application is active.
        _deferred = true;
        return QtFuture::makeReadyFuture();
    }
    _deferred = false;
    LocalAuthentication& auth = _s.auth;
    const QString reason = _title;
    QPointer<ConfirmPinScreenState> self(this);
    return _s.runPrompt([&auth, reason]() { return authenticateBiometric(auth, reason); })
        .then(base::continuationContext(),
              [self](bool recognised) {
                  // An unrecognised try changes nothing: the page stays open for the PIN or
                  // another press of the key.
                  if (recognised && self && !self->_done) {
                      self->_done = true;
                      self->_routes.confirmed();
                  }
              })
        .onFailed(base::continuationContext(), [](const QException& e) {
            logLine(QStringLiteral("[ConfirmOwner] biometrics retry failed: %1\n%2")
                        .arg(errorText(e), QStringLiteral("(no stack trace)")));
        });
}

void ConfirmPinScreenState::resumed()
{
    if (_deferred) {
        // Cleared first, because tryBiometrics() sets it again if the prompt is still not allowed.
        _deferred = false;
        tryBiometrics();
    }
}

ConfirmPinScreen::ConfirmPinScreen(ConfirmOwnerServices services, const QString& title, bool retryOnResume,
                                   QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ConfirmPinScreen"));
    QPointer<ConfirmPinScreen> self(this);
    ConfirmPinScreenState::Routes routes;
    routes.confirmed = [self]() {
        if (auto* route = self ? mosswick::Route::of(self) : nullptr) {
            route->close(true);
        }
    };
    // Must come before the next line, which moves services away.
    routes.pin = pinPageRoutes(this, services.guard, services.welcome, kTag);
    _state = new ConfirmPinScreenState(std::move(services), title, retryOnResume, std::move(routes), this);

    auto* frame = new PinPageFrame(title, this);
    _scaffold = frame->scaffold();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame);
    // Connected before start(), which emits changed() before it returns.
    connect(_state, &ConfirmPinScreenState::changed, this, &ConfirmPinScreen::refreshPad);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
        if (s == Qt::ApplicationActive) {
            _state->resumed();
        }
    });
    _state->start();
}

void ConfirmPinScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refreshPad();
}

void ConfirmPinScreen::refreshPad()
{
    if (LocalizationsScope::find(this) == nullptr) {
        // The first changed() comes during construction, when the page may not yet stand under a
        // localizations scope. Skipping is harmless because showEvent() calls this again.
        return;
    }
    const std::shared_ptr<const AppLocalizations> texts = l10n(this);
    mosswick::PinPadPanel::Options pad;
    pad.subtitle = texts->pinEnterPrompt();
    pad.pinLength = _state->pinLength();
    // The pad's callbacks hold a guarded pointer, so a key pressed after the state is gone does
    // nothing and a completed PIN answers false.
    QPointer<ConfirmPinScreenState> state(_state);
    pad.onCompleted = [state](const base::SecretBytes& pin) {
        return state ? state->pinCompleted(pin) : QtFuture::makeReadyFuture(false);
    };
    pad.onLog = logLine;
    if (_state->biometricsEnabled()) {
        pad.extraKeyIcon = mosswick::PinPadKeyIcon{icons::fingerprint(), mosswick::kPinExtraKeyIconSize,
                                                   QColor::fromRgba(kFingerprintColor), texts->unlockReason()};
        pad.onExtraKey = [state]() {
            if (state) {
                state->tryBiometrics();
            }
        };
    } else {
        // The clear key appears only when there is no fingerprint key.
        pad.showClearKey = true;
    }
    _scaffold->setPadOptions(std::move(pad));
}

} // namespace app
