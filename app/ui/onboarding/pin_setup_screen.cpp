/*
 * Takes a new profile from an empty PIN pad to a stored PIN and its security settings. The state
 * object turns completed pad entries into a saved PIN, then asks about biometric unlock if the
 * device offers it, and stores that answer before it emits finished. The pad screen redraws its
 * prompt on every changed signal; on finished it goes to the main shell for a restored profile,
 * otherwise to the security screen. That screen shows two settings rows, opens a choice sheet for
 * each and then enters the main shell. Continuations hold guarded pointers, because a screen can
 * be destroyed while a future is pending.
 */
#include "app/ui/onboarding/pin_setup_screen.h"

#include "app/generated/localizations_scope.h"
#include "app/services/pin_guard.h"
#include "app/services/secure_store.h"
#include "app/ui/app_icons.h"
#include "app/ui/app_images.h"
#include "app/ui/root_screens.h"
#include "app/utils/error_text.h"
#include "base/guarded_continuation.h"
#include "mosswick/src/app_screen_bar.h"
#include "mosswick/src/auth_scaffold.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/empty_states.h"
#include "mosswick/src/matrix_wallpaper.h"
#include "mosswick/src/pin_pad.h"
#include "mosswick/src/settings_rows.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QDebug>
#include <QVBoxLayout>

namespace app {

namespace {

// A fixed literal rather than a catalogue text, so the title stays the same in every language.
const QString kPinSetupTitle = QStringLiteral("Quillvane");

// Also serves as the pad's log callback. Without noquote, QDebug would put the text in quotes and
// escape the line break between an error's text and its type.
void logLine(const QString& line)
{
    qDebug().noquote() << line;
}

// A short-circuit "and" over futures: the second query is started only after the first has
// answered true, and a false first answer gives false without it. A failure of either one reaches
// the returned future.
QFuture<bool> bothTrue(QFuture<bool> first, std::function<QFuture<bool>()> second)
{
    return first
        .then(base::continuationContext(),
              [second](bool yes) { return yes ? second() : QtFuture::makeReadyFuture(false); })
        .unwrap();
}

} // namespace

// ---------------------------------------------------------------- PIN set-up state

PinSetupState::PinSetupState(Parts parts, QObject* parent) : QObject(parent), _p(std::move(parts))
{}

// Biometrics count as unavailable until the answer arrives, so a PIN completed before that is
// saved without the biometric question.
void PinSetupState::start()
{
    QPointer<PinSetupState> self(this);
    // The second query captures the service instead of this object, so it does not depend on the
    // state surviving the first query; the service itself has to outlive both.
    LocalAuthentication* auth = &_p.auth;
    QFuture<bool> available;
    // A query that throws before it returns a future is turned into a failed future, so both kinds
    // of failure reach the one handler below.
    try {
        available = bothTrue(auth->isDeviceSupported(), [auth]() { return auth->canCheckBiometrics(); });
    } catch (...) {
        available = QtFuture::makeExceptionalFuture<bool>(std::current_exception());
    }
    available
        .then(base::continuationContext(),
              [self](bool yes) {
                  if (self && yes) {
                      self->_biometrics = true;
                      emit self->changed();
                  }
              })
        .onFailed(base::continuationContext(), [](const QException& e) {
            // A failed check is only logged: the flag stays false and the PIN set-up goes on
            // without biometrics.
            const std::exception_ptr error = std::make_exception_ptr(e);
            logLine(kPinSetupBiometricsFailedLine.toString() + errorText(error) + QLatin1Char('\n') +
                    errorTypeName(error));
        });
}

// The choice refuses a new length once a first entry exists; nothing has changed then, so no
// signal goes out.
void PinSetupState::setPinLength(int length)
{
    if (_choice.setLength(length)) {
        emit changed();
    }
}

// The future's value tells the pad whether the entry was accepted. Entering 1234 gives first and
// true, and the prompt changes to the repeat; 1243 then gives mismatch and false, while 1234 gives
// matched and resolves to true only after finish has completed.
QFuture<bool> PinSetupState::pinCompleted(const base::SecretBytes& pin)
{
    // An entry that arrives while a matched PIN is being saved is refused, so two saves cannot
    // overlap.
    if (_finishing) {
        return QtFuture::makeReadyFuture(false);
    }
    switch (_choice.enter(pin)) {
    case PinChoice::Entry::first:
        emit changed();
        return QtFuture::makeReadyFuture(true);
    case PinChoice::Entry::mismatch:
        emit changed();
        return QtFuture::makeReadyFuture(false);
    case PinChoice::Entry::matched:
        break;
    }
    // Set before the first asynchronous step and cleared only on failure; after a success it stays
    // set, so further entries are refused while the screen is being replaced.
    _finishing = true;
    QPointer<PinSetupState> self(this);
    return finish(pin)
        .then(base::continuationContext(),
              [self]() {
                  // The signal goes out before true is returned, so the screen's navigation begins
                  // before the pad learns the result.
                  if (self) {
                      emit self->finished();
                  }
                  return true;
              })
        .onFailed(base::continuationContext(), [self](const QException& e) {
            logLine(QStringLiteral("[PinSetup] saving the PIN failed: ") + errorText(std::make_exception_ptr(e)));
            // Any step of finish can fail into this handler, including one that follows the saved
            // PIN. Clearing the flag lets pinCompleted accept entries again.
            if (self) {
                self->_finishing = false;
            }
            return false;
        });
}

// Three steps in strict order: save the PIN, ask the question, store the answer. The question
// never appears for a PIN that failed to save, since a failure skips the later continuations.
QFuture<void> PinSetupState::finish(const base::SecretBytes& pin)
{
    QPointer<PinSetupState> self(this);
    // Captured in place of this object, so the last step can still store an answer after the state
    // has gone; whileAlive ties that step to the store instead.
    SecureStore* store = &_p.secureStore;
    return _p.pins.savePin(pin)
        .then(base::continuationContext(),
              [self]() -> QFuture<bool> {
                  // Each of these cases counts as a "no". The false still travels on to
                  // setBiometricsEnabled, so the setting is written explicitly and not left at an
                  // earlier value.
                  if (!self || !self->_biometrics || !self->_p.askBiometrics) {
                      return QtFuture::makeReadyFuture(false);
                  }
                  return self->_p.askBiometrics();
              })
        .unwrap()
        .then(base::continuationContext(),
              base::whileAlive(store, [store](bool enable) { return store->setBiometricsEnabled(enable); }))
        .unwrap();
}

// ---------------------------------------------------------------- PIN set-up screen

PinSetupScreen::PinSetupScreen(OnboardingServices services, bool fromRestore, QWidget* parent)
    : OnboardingPage(parent), _s(services), _fromRestore(fromRestore)
{
    setObjectName(QStringLiteral("PinSetupScreen"));
    setProperty("fromRestore", fromRestore);
    QPointer<PinSetupScreen> self(this);
    // The state is a child of the screen and is destroyed with it, while its callback guards the
    // screen separately because the question is asked after an asynchronous save.
    _state =
        new PinSetupState({_s.pins, _s.secureStore, _s.auth,
                           [self]() -> QFuture<bool> {
                               // The sheet needs a mounted screen to appear on; without one the
                               // answer is "no" and the saving still completes.
                               if (!self || !isMounted(self)) {
                                   return QtFuture::makeReadyFuture(false);
                               }
                               const std::shared_ptr<const AppLocalizations> texts = l10n(self);
                               mosswick::ConfirmSheetOptions o;
                               o.title = texts->biometricsTitle();
                               o.message = texts->biometricsQuestion();
                               o.icon = icons::fingerprint();
                               // Closing the sheet without an answer gives an empty optional,
                               // which does not equal true, so only an explicit confirmation
                               // enables biometrics.
                               return mosswick::showAppConfirmBottomSheet(self, texts->notNow(), texts->enable(), o)
                                   .then([](const std::optional<bool>& answer) { return answer == true; });
                           }},
                          this);
    connect(_state, &PinSetupState::changed, this, &PinSetupScreen::refreshPad);
    connect(_state, &PinSetupState::finished, this, &PinSetupScreen::goOn);
    // Started after the signals are connected, so no change is missed. A change that comes before
    // build is harmless, as refreshPad returns early and build calls it again.
    _state->start();
}

QWidget* PinSetupScreen::build()
{
    mosswick::PinPadScaffold::Options o;
    o.title = kPinSetupTitle;
    o.content = appLogo();
    _scaffold = new mosswick::PinPadScaffold(o);
    refreshPad();
    return _scaffold;
}

void PinSetupScreen::refreshPad()
{
    // The state can report a change before build has created the scaffold.
    if (!_scaffold) {
        return;
    }
    const std::shared_ptr<const AppLocalizations> texts = l10n(this);
    mosswick::PinPadPanel::Options pad;
    pad.subtitle = _state->repeating() ? texts->pinRepeatPrompt() : texts->pinCreatePrompt();
    pad.pinLength = _state->pinLength();
    QPointer<PinSetupState> state(_state);
    pad.onCompleted = [state](const base::SecretBytes& pin) {
        // The pad can outlast the state for a moment; an entry made then is answered with false.
        return state ? state->pinCompleted(pin) : QtFuture::makeReadyFuture(false);
    };
    // The length callback is left out during the repeat, in step with PinChoice, which accepts a
    // length only before the first entry.
    if (!_state->repeating()) {
        pad.onLengthChanged = [state](int length) {
            if (state) {
                state->setPinLength(length);
            }
        };
    }
    pad.showClearKey = true;
    pad.onLog = logLine;
    _scaffold->setPadOptions(std::move(pad));
}

void PinSetupScreen::goOn()
{
    if (!isMounted(this)) {
        return;
    }
    // A restored profile skips the security screen and enters the main shell directly.
    if (_fromRestore) {
        replaceAllRoot(this, _s.screens.mainShell());
    } else {
        replaceAllNearest(this, new SecuritySetupScreen(_s));
    }
}

// ---------------------------------------------------------------- security set-up

SecuritySetupScreen::SecuritySetupScreen(OnboardingServices services, QWidget* parent)
    : OnboardingPage(parent), _s(services), _choices(services.flags)
{
    setObjectName(QStringLiteral("SecuritySetupScreen"));
}

QWidget* SecuritySetupScreen::build()
{
    const std::shared_ptr<const AppLocalizations> texts = l10n(this);
    QPointer<SecuritySetupScreen> self(this);

    auto* intro = new mosswick::TextView(texts->securitySetupIntro());
    intro->setStyleProvider([](const QWidget* w) {
        return mosswick::AppTheme::of(w).textTheme.bodyMedium.withColor(mosswick::ListColors::secondary(w));
    });
    // The rows get a container of their own so that showValues can replace them without rebuilding
    // the rest of the page.
    auto* rows = new QWidget;
    _rows = rows;
    auto* rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    mosswick::WarningHintCard::Options hintCard;
    hintCard.text = texts->securitySetupHint();
    auto* hint = new mosswick::WarningHintCard(hintCard);

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 8, 16, 8);
    column->setSpacing(16);
    column->addWidget(intro);
    column->addWidget(rows);
    column->addWidget(hint);
    column->addStretch(1);

    auto* next = new mosswick::PrimaryButton(texts->nextLabel(), [self]() {
        if (self) {
            self->next();
        }
    });
    next->setObjectName(QStringLiteral("securitySetupNext"));
    next->setIcon(icons::arrowForward());
    next->setIconPosition(mosswick::PrimaryButtonIconPosition::right);
    auto* bottom = new QWidget;
    auto* buttons = new QVBoxLayout(bottom);
    buttons->setContentsMargins(4, 0, 4, 12);
    buttons->addWidget(next);

    mosswick::AppScreenBarOptions bar;
    bar.automaticallyImplyLeading = false;
    bar.leading = new mosswick::IconView(mosswick::icons::lock(), 24, mosswick::AppColors::primaryOf(this));
    auto* scaffold = new mosswick::AuthScaffold({.appBar = mosswick::appScreenBar(texts->securitySetupTitle(), bar),
                                                 .body = body,
                                                 .bottom = bottom,
                                                 .background = new mosswick::MatrixWallpaper});
    // Runs after _rows and its layout exist, since showValues does nothing without the container.
    showValues();
    return scaffold;
}

// Builds both rows afresh from the current choices and swaps them in; the row members then point
// to the new widgets.
void SecuritySetupScreen::showValues()
{
    if (!_rows) {
        return;
    }
    const std::shared_ptr<const AppLocalizations> texts = l10n(this);
    QPointer<SecuritySetupScreen> self(this);
    mosswick::SettingsListRow::Options wipe;
    wipe.title = texts->pinWipeTitle();
    wipe.value = wipeThresholdLabel(_choices.wipeThreshold(), *texts);
    wipe.icon = icons::shieldOutlined();
    wipe.onTap = [self]() {
        if (self) {
            (void)self->chooseWipeThreshold();
        }
    };
    mosswick::SettingsListRow::Options relock;
    relock.title = texts->relockTitle();
    relock.value = relockLabel(_choices.relockSeconds(), *texts);
    relock.icon = icons::lockClock();
    relock.onTap = [self]() {
        if (self) {
            (void)self->chooseRelockDelay();
        }
    };
    _wipeRow = new mosswick::SettingsListRow(wipe);
    _wipeRow->setObjectName(QStringLiteral("pinWipeRow"));
    _relockRow = new mosswick::SettingsListRow(relock);
    _relockRow->setObjectName(QStringLiteral("relockRow"));
    QWidget* section = mosswick::listSection({_wipeRow, mosswick::settingsSectionDivider(), _relockRow}, {});
    QLayout* layout = _rows->layout();
    // takeAt hands over the layout item but does not delete its widget, so both need disposing of.
    // The old section is hidden at once because deleteLater removes it only when control returns
    // to the event loop, and it would otherwise show beside the new one.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            old->hide();
            old->deleteLater();
        }
        delete item;
    }
    layout->addWidget(section);
}

// Shared by both settings, which differ only in their title, values, label function and the setter
// passed as apply.
QFuture<void> SecuritySetupScreen::choose(const QString& title, const QList<std::int64_t>& values, std::int64_t current,
                                          ChoiceLabel label, std::function<void(std::int64_t)> apply)
{
    const std::shared_ptr<const AppLocalizations> texts = l10n(this);
    QList<mosswick::ChoiceOption<qint64>> options;
    for (const std::int64_t value : values) {
        options.push_back({label(value, *texts), value});
    }
    QPointer<SecuritySetupScreen> self(this);
    return mosswick::showSingleChoiceSheet<qint64>(this, options, title, qint64(current))
        .then(base::continuationContext(), [self, current, apply](const std::optional<qint64>& chosen) {
            // With 10 current, closing the sheet or picking 10 does nothing, while picking 20
            // applies 20 and redraws the rows. The check on self must come before apply, because
            // apply writes through a pointer into this screen's own member.
            if (chosen && *chosen != current && self && isMounted(self)) {
                apply(*chosen);
                self->showValues();
            }
        });
}

QFuture<void> SecuritySetupScreen::chooseWipeThreshold()
{
    // Points into this screen; choose calls the setter only while the screen is alive.
    SecurityChoices* choices = &_choices;
    return choose(l10n(this)->pinWipeTitle(), wipeThresholdChoices(), _choices.wipeThreshold(), wipeThresholdLabel,
                  [choices](std::int64_t value) { choices->chooseWipeThreshold(value); });
}

QFuture<void> SecuritySetupScreen::chooseRelockDelay()
{
    SecurityChoices* choices = &_choices;
    return choose(l10n(this)->relockTitle(), relockChoices(), _choices.relockSeconds(), relockLabel,
                  [choices](std::int64_t value) { choices->chooseRelockSeconds(value); });
}

void SecuritySetupScreen::next()
{
    // The choices are finished before the screen is replaced, and even when it is no longer
    // mounted.
    _choices.finish();
    if (isMounted(this)) {
        replaceAllRoot(this, _s.screens.mainShell());
    }
}

} // namespace app
