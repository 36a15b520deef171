/*
 * Changes the PIN of the current profile. ChangePinScreenState reads the length of the present PIN
 * and whether the other profile has one, and derives the length of the new PIN from both. Its
 * changed signal makes ChangePinScreen build fresh options for the pad, and a completed PIN goes
 * back to the state through pinCompleted(). checkNewPin() compares a new PIN with the other
 * profile's and saveNewPin() stores it; a refusal or a success reaches the page through the
 * routes.
 */
#include "app/ui/change_pin_screen.h"

#include "app/generated/localizations_scope.h"
#include "app/services/pin_guard.h"
#include "app/ui/shared_sheets.h"
#include "base/guarded_continuation.h"
#include "mosswick/src/pin_pad.h"

#include <QDebug>
#include <QVBoxLayout>

namespace app {

namespace {

const QString kTag = QStringLiteral("[ChangePin]");

void logLine(const QString& line)
{
    qDebug().noquote() << line;
}

ProfileSlot otherSlotOf(ProfileSlot slot)
{
    return slot == ProfileSlot::main ? ProfileSlot::decoy : ProfileSlot::main;
}

} // namespace

// The base is built before the members, so it can take the guard before the services are moved
// into _s. The slot is read from _s because the parameter has been moved from by then.
ChangePinScreenState::ChangePinScreenState(ChangePinServices services, Routes routes, QObject* parent)
    : NewPinSteps(services.guard, routes.pin, kTag, parent), _s(std::move(services)), _routes(std::move(routes)),
      _slot(_s.scope.current())
{}

void ChangePinScreenState::start()
{
    QPointer<ChangePinScreenState> self(this);
    readFacts()
        .then(base::continuationContext(),
              [self](Facts facts) {
                  if (self) {
                      self->adopt(facts);
                  }
              })
        .onFailed(base::continuationContext(), [self](const QException& e) {
            if (self) {
                self->logFailure(QStringLiteral("PIN length"), e);
            }
        });
}

// Asks for the length first and for the other slot's PIN after it, and hands both over together,
// so adopt() never works on half an answer.
QFuture<ChangePinScreenState::Facts> ChangePinScreenState::readFacts()
{
    PinVerifier& verifier = _s.verifier;
    const ProfileSlot other = otherSlotOf(_slot);
    return verifier.pinLength(_slot)
        .then(base::continuationContext(),
              base::whileAlive(&verifier,
                               [&verifier, other](int length) {
                                   return verifier.hasPin(other).then(base::continuationContext(), [length](bool has) {
                                       return Facts{length, has};
                                   });
                               }))
        .unwrap();
}

void ChangePinScreenState::adopt(const Facts& facts)
{
    _currentLength = facts.currentLength;
    _otherHasPin = facts.otherHasPin;
    // A PIN in the other profile ties the new length to the current one and overrides an earlier
    // choice. With a current length of 4 and 6 chosen, the new length goes back to 4 if the other
    // profile has a PIN and stays 6 if not.
    if (facts.otherHasPin || !_lengthChosen) {
        _newLength = facts.currentLength;
    }
    emit changed();
}

void ChangePinScreenState::setNewLength(int length)
{
    // Picking the length already set doesn't count as a choice, so a later adopt() may still
    // replace it.
    if (!offersLengthChange() || length == _newLength) {
        return;
    }
    _lengthChosen = true;
    _newLength = length;
    emit changed();
}

// Works with three inner answers: true means the PIN equals the other profile's and is refused
// with a notice, false means it may be used, and none means it couldn't be compared and is turned
// down without a notice.
QFuture<bool> ChangePinScreenState::checkNewPin(const base::SecretBytes& pin)
{
    QPointer<ChangePinScreenState> self(this);
    PinVerifier& verifier = _s.verifier;
    const ProfileSlot other = otherSlotOf(_slot);
    // Asked afresh rather than taken from what start() read: a PIN typed before
    // that answer came must not slip past the other profile's PIN.
    return readFacts()
        .then(base::continuationContext(),
              [self, &verifier, other, pin](Facts facts) -> QFuture<std::optional<bool>> {
                  if (!self) {
                      return QtFuture::makeReadyFuture(std::optional<bool>());
                  }
                  self->adopt(facts);
                  // With no PIN in the other profile there is nothing to collide with, so the
                  // length isn't compared either.
                  if (!facts.otherHasPin) {
                      return QtFuture::makeReadyFuture(std::optional<bool>(false));
                  }
                  if (pin.size() != facts.currentLength) {
                      // Typed at a length the other PIN no longer allows: the pad now has the right one.
                      return QtFuture::makeReadyFuture(std::optional<bool>());
                  }
                  return verifier.verifyPin(pin, other).then(base::continuationContext(), [](bool same) {
                      return std::optional<bool>(same);
                  });
              })
        .unwrap()
        .then(base::continuationContext(), [self](std::optional<bool> sameAsOther) {
            if (!self || !sameAsOther) {
                return false;
            }
            if (*sameAsOther) {
                self->_routes.refuseOtherProfilesPin(self->_slot);
                return false;
            }
            return true;
        });
}

// If the page goes away during the write, the route is skipped and the answer is still true. A
// failed write skips the continuation and reaches the caller as a failure.
QFuture<bool> ChangePinScreenState::saveNewPin(const base::SecretBytes& pin)
{
    QPointer<ChangePinScreenState> self(this);
    return _s.verifier.savePin(pin, _slot).then(base::continuationContext(), [self]() {
        if (self) {
            self->_routes.changed();
        }
        return true;
    });
}

ChangePinScreen::ChangePinScreen(ChangePinServices services, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ChangePinScreen"));
    QPointer<ChangePinScreen> self(this);
    ChangePinScreenState::Routes routes;
    // Must come before the services are moved into the state below, since it reads guard and
    // welcome from them.
    routes.pin = pinPageRoutes(this, services.guard, services.welcome, kTag);
    routes.refuseOtherProfilesPin = [self](ProfileSlot current) {
        if (self) {
            const std::shared_ptr<const AppLocalizations> texts = l10n(self);
            showNoticeSheet(self,
                            current == ProfileSlot::decoy ? texts->duressPinSameAsMain() : texts->pinSameAsDuress());
        }
    };
    routes.changed = [self]() {
        if (self) {
            popWithToast(self, l10n(self)->pinChanged(), true);
        }
    };
    _state = new ChangePinScreenState(std::move(services), std::move(routes), this);

    // The frame comes with the first texts, once the page stands in its window.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(_state, &ChangePinScreenState::changed, this, &ChangePinScreen::refresh);
    _state->start();
}

// A refresh() that came before the page stood in its window returned early; this one makes up for
// it.
void ChangePinScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refresh();
}

void ChangePinScreen::refresh()
{
    // Its texts come from the window it is shown in.
    if (LocalizationsScope::find(this) == nullptr) {
        return;
    }
    const std::shared_ptr<const AppLocalizations> texts = l10n(this);
    if (_frame == nullptr) {
        _frame = new PinPageFrame(texts->changePinTitle(), this);
        layout()->addWidget(_frame);
    }
    // Set anew on each refresh, so the card goes away again once the length is no longer locked.
    _frame->setCard(_state->showsLengthLock() ? std::optional<PinPageCard>(PinPageCard{
                                                    texts->duressPinTitle(), texts->pinLengthLockedByDuress(),
                                                    QStringLiteral("pinLengthLockedByDuress")})
                                              : std::nullopt);

    mosswick::PinPadPanel::Options pad;
    switch (_state->step()) {
    case ChangePinScreenState::Step::current:
        pad.subtitle = texts->pinCurrentPrompt();
        break;
    case ChangePinScreenState::Step::fresh:
        pad.subtitle = texts->pinNewPrompt();
        break;
    case ChangePinScreenState::Step::confirm:
        pad.subtitle = texts->pinRepeatNewPrompt();
        break;
    }
    pad.pinLength = _state->pinLength();
    QPointer<ChangePinScreenState> state(_state);
    // Once the state is gone, a completed PIN is answered with false.
    pad.onCompleted = [state](const base::SecretBytes& pin) {
        return state ? state->pinCompleted(pin) : QtFuture::makeReadyFuture(false);
    };
    if (_state->offersLengthChange()) {
        pad.onLengthChanged = [state](int length) {
            if (state) {
                state->setNewLength(length);
            }
        };
    }
    pad.showClearKey = true;
    pad.onLog = logLine;
    _frame->scaffold()->setPadOptions(std::move(pad));
}

QFuture<bool> openChangePinScreen(QWidget* context, ChangePinServices services)
{
    return context ? pushPinPage(context, new ChangePinScreen(std::move(services))) : QtFuture::makeReadyFuture(false);
}

} // namespace app
