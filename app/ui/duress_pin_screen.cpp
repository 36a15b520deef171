/*
 * Sets a second PIN that opens the decoy profile. A PIN completed on the pad goes to the state's
 * pinCompleted; the part special to this page is checkNewPin, which compares the candidate with
 * the main PIN, and saveNewPin, which makes sure a decoy identity exists and then stores the PIN.
 * The state touches no widget itself: it reports through its Routes callbacks and the changed
 * signal, on which the page hands the pad fresh options. Asynchronous steps reach the state or the
 * page through a QPointer, because either can be gone when an answer arrives.
 */
#include "app/ui/duress_pin_screen.h"

#include "app/generated/localizations_scope.h"
#include "app/services/app_flags.h"
#include "app/services/pin_guard.h"
#include "app/ui/onboarding/onboarding_state.h"
#include "app/ui/shared_sheets.h"
#include "base/guarded_continuation.h"
#include "hollin/src/bip39.h"
#include "mosswick/src/pin_pad.h"

#include <QDebug>
#include <QVBoxLayout>

namespace app {

namespace {

const QString kTag = QStringLiteral("[DuressPin]");

void logLine(const QString& line)
{
    qDebug().noquote() << line;
}

// A new phrase as wiping bytes; the words' own copies are overwritten.
base::SecretBytes freshPhrase()
{
    QStringList words = hollin::bip39::generateMnemonic();
    base::SecretBytes phrase = phraseBytes(words);
    // Only after phraseBytes has read the words. fill without a size keeps a word's length, so the
    // blanks cover every character of it.
    for (QString& word : words) {
        word.fill(QChar(u' '));
    }
    return phrase;
}

} // namespace

// The base is initialised before the members, so routes.pin is read while routes is still whole;
// the move into _routes comes after it.
DuressPinScreenState::DuressPinScreenState(PinGuard& guard, PinVerifier& verifier, AppFlags& flags,
                                           CreateIdentity createIdentity, Routes routes, QObject* parent)
    : NewPinSteps(guard, routes.pin, kTag, parent), _verifier(verifier), _flags(flags),
      _createIdentity(std::move(createIdentity)), _routes(std::move(routes))
{}

// A failure is only logged: the pad then keeps the initial 4 digits until checkNewPin asks for the
// length again.
void DuressPinScreenState::start()
{
    QPointer<DuressPinScreenState> self(this);
    _verifier.pinLength(ProfileSlot::main)
        .then(base::continuationContext(),
              [self](int length) {
                  // A main PIN of 4 digits equals the initial value and signals nothing; one of 6
                  // digits emits changed, and the page rebuilds the pad for 6.
                  if (self && length != self->_pinLength) {
                      self->_pinLength = length;
                      emit self->changed();
                  }
              })
        .onFailed(base::continuationContext(), [self](const QException& e) {
            if (self) {
                self->logFailure(QStringLiteral("PIN length"), e);
            }
        });
}

// The middle step has three outcomes: no value refuses the PIN without a notice, true means it
// equals the main PIN and shows the notice, and false accepts it.
QFuture<bool> DuressPinScreenState::checkNewPin(const base::SecretBytes& pin)
{
    QPointer<DuressPinScreenState> self(this);
    // The steps below hold the verifier by reference, so it has to outlive them.
    PinVerifier& verifier = _verifier;
    // The length is asked with the check, so a PIN typed before it arrived is
    // still held to the main PIN's.
    return verifier.pinLength(ProfileSlot::main)
        .then(base::continuationContext(),
              [self, &verifier, pin](int length) -> QFuture<std::optional<bool>> {
                  if (!self) {
                      return QtFuture::makeReadyFuture(std::optional<bool>());
                  }
                  // Corrected before the size check, so the next try has the right pad. If 4
                  // digits were typed and the main PIN has 6, the pad changes to 6 and this PIN is
                  // dropped without being verified.
                  if (length != self->_pinLength) {
                      self->_pinLength = length;
                      emit self->changed();
                  }
                  if (pin.size() != length) {
                      return QtFuture::makeReadyFuture(std::optional<bool>());
                  }
                  return verifier.verifyPin(pin, ProfileSlot::main).then(base::continuationContext(), [](bool same) {
                      return std::optional<bool>(same);
                  });
              })
        .unwrap()
        .then(base::continuationContext(), [self](std::optional<bool> sameAsMain) {
            if (!self || !sameAsMain) {
                return false;
            }
            if (*sameAsMain) {
                self->_routes.refuseMainPin();
                return false;
            }
            return true;
        });
}

QFuture<bool> DuressPinScreenState::ensureDecoy()
{
    QPointer<DuressPinScreenState> self(this);
    return _verifier.hasDecoyProfile()
        .then(base::continuationContext(),
              [self](bool exists) -> QFuture<bool> {
                  // An existing decoy keeps its identity and settings; only its PIN is replaced
                  // afterwards.
                  if (exists) {
                      return QtFuture::makeReadyFuture(true);
                  }
                  if (!self) {
                      return QtFuture::makeReadyFuture(false);
                  }
                  // The phrase lives only until the sheet has stored its identity.
                  return self->_createIdentity(freshPhrase()).then(base::continuationContext(), [self](bool created) {
                      // The settings are copied only once the identity is stored. If the screen
                      // went away meanwhile the answer is false, so saveNewPin stores no PIN.
                      if (created && self) {
                          self->_flags.copyProfileSettingsTo();
                      }
                      return created && self;
                  });
              })
        .unwrap();
}

QFuture<bool> DuressPinScreenState::saveNewPin(const base::SecretBytes& pin)
{
    QPointer<DuressPinScreenState> self(this);
    PinVerifier& verifier = _verifier;
    // The PIN is captured by value below, since the caller's reference need not last until the
    // decoy is ready.
    return ensureDecoy()
        .then(base::continuationContext(),
              [self, &verifier, pin](bool ready) -> QFuture<bool> {
                  if (!ready || !self) {
                      return QtFuture::makeReadyFuture(false);
                  }
                  // Last: only the PIN makes the decoy profile exist.
                  return verifier.savePin(pin, ProfileSlot::decoy).then(base::continuationContext(), [self]() {
                      if (self) {
                          self->_routes.enabled();
                      }
                      // True even when the screen is gone: the PIN is stored by now, and only the
                      // closing with its toast is left out.
                      return true;
                  });
              })
        .unwrap();
}

DuressPinScreen::DuressPinScreen(DuressPinServices services, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("DuressPinScreen"));
    QPointer<DuressPinScreen> self(this);
    DuressPinScreenState::Routes routes;
    routes.pin = pinPageRoutes(this, services.guard, services.welcome, kTag);
    routes.refuseMainPin = [self]() {
        if (self) {
            showNoticeSheet(self, l10n(self)->duressPinSameAsMain());
        }
    };
    routes.enabled = [self]() {
        if (self) {
            popWithToast(self, l10n(self)->duressPinEnabledToast(), true);
        }
    };
    // The derive step is copied out of the services, which end with this constructor. When it is
    // empty the answer is false, and no duress PIN is saved.
    DuressPinScreenState::CreateIdentity create = [self,
                                                   derive = services.deriveIdentity](const base::SecretBytes& phrase) {
        if (!self || !derive) {
            return QtFuture::makeReadyFuture(false);
        }
        return derive(self, phrase, ProfileSlot::decoy, l10n(self)->decoyProfileCreating());
    };
    _state = new DuressPinScreenState(services.guard, services.verifier, services.flags, std::move(create),
                                      std::move(routes), this);

    // The frame comes with the first texts, once the page stands in its window.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Connected before start, so that no change of the length goes unnoticed.
    connect(_state, &DuressPinScreenState::changed, this, &DuressPinScreen::refresh);
    _state->start();
}

void DuressPinScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refresh();
}

// Runs on each show and on each change of the state. A change that comes before the page has its
// texts is skipped here and made up for by showEvent, which reads the state as it is then.
void DuressPinScreen::refresh()
{
    // Its texts come from the window it is shown in.
    if (LocalizationsScope::find(this) == nullptr) {
        return;
    }
    const std::shared_ptr<const AppLocalizations> texts = l10n(this);
    const DuressPinScreenState::Step step = _state->step();
    // Made once; later calls only replace its card and the pad's options.
    if (_frame == nullptr) {
        _frame = new PinPageFrame(texts->duressPinTitle(), this);
        layout()->addWidget(_frame);
    }
    _frame->setCard(step == DuressPinScreenState::Step::current
                        ? std::nullopt
                        : std::optional<PinPageCard>(PinPageCard{texts->duressPinTitle(), texts->duressPinExplanation(),
                                                                 QStringLiteral("duressPinExplanation")}));

    mosswick::PinPadPanel::Options pad;
    switch (step) {
    case DuressPinScreenState::Step::current:
        pad.subtitle = texts->pinCurrentPrompt();
        break;
    case DuressPinScreenState::Step::fresh:
        pad.subtitle = texts->duressPinNewPrompt();
        break;
    case DuressPinScreenState::Step::confirm:
        pad.subtitle = texts->duressPinRepeatPrompt();
        break;
    }
    // The same length at all three steps, since the duress PIN has to be as long as the main one.
    pad.pinLength = _state->pinLength();
    QPointer<DuressPinScreenState> state(_state);
    pad.onCompleted = [state](const base::SecretBytes& pin) {
        return state ? state->pinCompleted(pin) : QtFuture::makeReadyFuture(false);
    };
    pad.showClearKey = true;
    pad.onLog = logLine;
    _frame->scaffold()->setPadOptions(std::move(pad));
}

// Without a context no page is made, and the answer is false at once.
QFuture<bool> openDuressPinScreen(QWidget* context, DuressPinServices services)
{
    return context ? pushPinPage(context, new DuressPinScreen(std::move(services))) : QtFuture::makeReadyFuture(false);
}

} // namespace app
