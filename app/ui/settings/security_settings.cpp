/*
 * Builds the rows of the security section and runs the flows behind them. The rows show the values
 * held by the section state while they are built; callbacks reach the page and the state through
 * guarded pointers and test them again after each wait, since either can go while a sheet or an
 * owner check is open. Showing the seed phrase and disabling the duress PIN run the owner check
 * here, while the wipe and relock choices hand it to the state as a function to call. The flows
 * that open the duress PIN screen or the passkey settings reload the state afterwards.
 */
#include "app/ui/settings/security_settings.h"

#include "app/generated/localizations_scope.h"
#include "app/services/app_flags.h"
#include "app/services/secure_store.h"
#include "app/ui/app_icons.h"
#include "app/ui/block_list.h"
#include "app/ui/change_pin_screen.h"
#include "app/ui/confirm_owner.h"
#include "app/ui/duress_pin_screen.h"
#include "app/ui/onboarding/onboarding_state.h"
#include "app/ui/passkey_provider.h"
#include "app/ui/settings/profile_deletion.h"
#include "app/ui/settings/seed_qr_sheet.h"
#include "app/ui/settings/settings_state.h"
#include "app/ui/settings/settings_switch_row.h"
#include "app/ui/shared_sheets.h"
#include "app/utils/app_log.h"
#include "base/guarded_continuation.h"

#include "mosswick/src/app_toast.h"
#include "mosswick/src/error_description.h"
#include "mosswick/src/settings_rows.h"
#include "mosswick/src/sheet_menus.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/theme.h"

#include <QDebug>
#include <QPointer>

namespace app {

namespace {

constexpr QStringView kBiometricsFailed = u"[Settings] biometrics toggle failed: ";

// The menu sheet returns an int, so these values are cast on the way in and compared as ints in
// onDuressPinTap.
enum class DuressAction
{
    change,
    disable,
};

// A trailing widget takes the place of the chevron, so a row shows one or the other. A `value` of
// nullopt leaves the row without a value text.
mosswick::SettingsListRow* row(const QString& title, const mosswick::Icon& icon, std::optional<QString> value,
                               std::function<void()> onTap, QWidget* trailing = nullptr)
{
    mosswick::SettingsListRow::Options o;
    o.title = title;
    o.icon = icon;
    o.value = std::move(value);
    o.trailing = trailing;
    o.chevron = trailing == nullptr;
    o.onTap = std::move(onTap);
    return new mosswick::SettingsListRow(std::move(o));
}

// Picks one of `choices`; nothing selected when the current value is not among them.
void pickNumber(QWidget* page, const QString& title, const QList<std::int64_t>& choices, std::int64_t current,
                const std::function<QString(std::int64_t)>& label, std::function<void(std::int64_t)> apply)
{
    // The numbers pass through the sheet as decimal text and are parsed again once one is chosen.
    QList<mosswick::ChoiceOption<QString>> options;
    for (std::int64_t value : choices) {
        options.push_back({label(value), QString::number(value)});
    }
    const std::optional<QString> selected =
        choices.contains(current) ? std::optional<QString>(QString::number(current)) : std::nullopt;
    QPointer<QWidget> guard(page);
    mosswick::showSingleChoiceSheet<QString>(page, options, title, selected)
        .then(base::continuationContext(), [guard, apply](const std::optional<QString>& chosen) {
            // `ok` tells a real choice from a closed sheet, since both can leave `value` at 0:
            // choosing "0" parses and sets it to true, while closing the sheet skips the parsing
            // and leaves it false.
            bool ok = false;
            const std::int64_t value = chosen ? chosen->toLongLong(&ok) : 0;
            if (guard && ok) {
                apply(value);
            }
        });
}

void toggleBiometrics(QWidget* page, SettingsSectionState& state, bool on)
{
    QPointer<QWidget> guard(page);
    // A false result and an exception show the same message; only the exception is logged as well.
    // The handler stands at the end of the chain, so it also covers a failure in the step above
    // it.
    state.setBiometrics(on, l10n(page)->unlockReason())
        .then(base::continuationContext(),
              [guard](bool available) {
                  if (!available && guard) {
                      (void)showErrorSheet(guard, l10n(guard)->biometricsUnavailable());
                  }
              })
        .onFailed(base::continuationContext(), [guard](const QException& e) {
            appLog(LogLabel::security, kBiometricsFailed.toString(), e);
            if (guard) {
                (void)showErrorSheet(guard, l10n(guard)->biometricsUnavailable());
            }
        });
}

void openDuressPin(QWidget* page, SettingsSectionState& state)
{
    const SettingsServices& s = state.services();
    QPointer<SettingsSectionState> self(&state);
    // The services are listed by position, so their order must match the fields of the struct that
    // the duress PIN screen takes.
    openDuressPinScreen(page, {s.owner.guard, s.owner.verifier, s.owner.flags, s.owner.welcome, s.deriveIdentity})
        .then(base::continuationContext(), [self](bool) {
            // The screen's own answer is ignored and the state is loaded again in either case, so
            // its values match what is stored after the visit.
            if (self) {
                (void)self->load();
            }
        });
}

// Runs in a fixed order: the confirmation, the owner check, the disabling, then the toast. A stop
// at any point travels on as false, which keeps the later steps from acting.
void disableDuressPin(QWidget* page, SettingsSectionState& state)
{
    const auto texts = l10n(page);
    QPointer<QWidget> guard(page);
    QPointer<SettingsSectionState> self(&state);
    mosswick::ConfirmSheetOptions o;
    o.title = texts->duressPinDisableAction();
    o.message = texts->duressPinDisableMessage();
    o.icon = icons::emergency();
    o.confirmColor = QColor::fromRgba(mosswick::AppColors::danger);
    mosswick::showAppConfirmBottomSheet(page, texts->cancel(), texts->duressPinDisableAction(), std::move(o))
        .then(base::continuationContext(),
              [guard, self](const std::optional<bool>& confirmed) {
                  // A closed sheet gives an empty optional, which also differs from true and ends
                  // the flow before the owner is asked.
                  if (!guard || !self || confirmed != true) {
                      return QtFuture::makeReadyFuture(false);
                  }
                  return confirmOwner(guard, l10n(guard)->duressPinTitle(), self->services().owner);
              })
        .unwrap()
        .then(base::continuationContext(),
              [guard, self](bool owner) {
                  if (!owner || !guard || !self) {
                      return QtFuture::makeReadyFuture(false);
                  }
                  // Disabling yields no value, so its success is turned into true to match the
                  // false of the other branch. If it fails, this step is skipped and the exception
                  // goes to the handler at the end.
                  return self->disableDuressPin().then([]() { return true; });
              })
        .unwrap()
        .then(base::continuationContext(),
              [guard](bool done) {
                  // True arrives only after the PIN was really disabled, so a cancelled flow ends
                  // without a toast.
                  if (done && guard) {
                      mosswick::showAppToast(guard, l10n(guard)->duressPinDisabledToast(), std::nullopt,
                                             mosswick::AppToastStyle::card);
                  }
              })
        .onFailed(base::continuationContext(), [guard](const QException& e) {
            // One handler serves the whole chain, so a failure in the owner check lands here just
            // like one in the disabling. Stops are plain false results and do not reach it.
            appLog(LogLabel::security, QStringLiteral("[Settings] disabling the duress PIN failed"), e);
            if (guard) {
                (void)showErrorSheet(guard, l10n(guard)->storageAccessError(mosswick::describeError(e).text));
            }
        });
}

void onDuressPinTap(QWidget* page, SettingsSectionState& state)
{
    const auto texts = l10n(page);
    QPointer<QWidget> guard(page);
    QPointer<SettingsSectionState> self(&state);
    // Read at the moment of the tap, so the choice between the two sheets follows the state's
    // present values even if the row still shows an older one.
    if (!state.values().hasDecoy) {
        mosswick::ConfirmSheetOptions o;
        o.title = texts->duressPinTitle();
        o.message = texts->duressPinExplanation();
        o.icon = icons::emergency();
        mosswick::showAppConfirmBottomSheet(page, texts->cancel(), texts->enable(), std::move(o))
            .then(base::continuationContext(), [guard, self](const std::optional<bool>& confirmed) {
                if (guard && self && confirmed == true) {
                    openDuressPin(guard, *self);
                }
            });
        return;
    }
    // The sheet may build its content after this function has returned, so the texts are captured
    // by value.
    mosswick::showAppBottomSheet<int>(page, [texts](QWidget*) {
        auto item = [](const mosswick::Icon& icon, const QString& label, DuressAction action) {
            mosswick::AppBottomSheetMenuItem::Options o;
            o.icon = icon;
            o.label = label;
            o.result = QVariant(static_cast<int>(action));
            return new mosswick::AppBottomSheetMenuItem(std::move(o));
        };
        const std::vector<QWidget*> items{
            item(icons::dialpad(), texts->duressPinChangeAction(), DuressAction::change),
            item(mosswick::icons::close(), texts->duressPinDisableAction(), DuressAction::disable),
        };
        return new mosswick::AppBottomSheetMenu(items);
    }).then(base::continuationContext(), [guard, self](const std::optional<int>& action) {
        // Closing the menu brings no action, and neither flow starts.
        if (!guard || !self || !action) {
            return;
        }
        // Everything other than `change` is taken as `disable`, so a third action would need its
        // own branch here. Disabling still asks for confirmation and for the owner before it acts.
        if (*action == static_cast<int>(DuressAction::change)) {
            openDuressPin(guard, *self);
        } else {
            disableDuressPin(guard, *self);
        }
    });
}

void showSeedQr(QWidget* page, SettingsSectionState& state)
{
    QPointer<QWidget> guard(page);
    // Taken as a plain reference and used after the owner check, when the state is no longer
    // tested, so the store must outlive the whole chain.
    SecureStore& store = state.services().secureStore;
    confirmOwner(page, l10n(page)->showSeedPhrase(), state.services().owner)
        .then(base::continuationContext(),
              [guard, &store](bool confirmed) {
                  // Without the owner's confirmation the phrase is not even read from the store;
                  // an empty optional goes on instead, so that both branches return the same type.
                  if (!confirmed || !guard) {
                      return QtFuture::makeReadyFuture(std::optional<base::SecretBytes>());
                  }
                  // The words are moved into the optional, and below from there into the sheet, so
                  // this chain makes no extra copy of the secret.
                  return store.loadMnemonic().then(
                      [](base::SecretBytes words) { return std::optional<base::SecretBytes>(std::move(words)); });
              })
        .unwrap()
        .then(base::continuationContext(),
              [guard](std::optional<base::SecretBytes> words) {
                  // If the page has gone in the meantime, the words are dropped here together with
                  // the optional.
                  if (words && guard) {
                      (void)showSeedQrSheet(guard, std::move(*words));
                  }
              })
        .onFailed(base::continuationContext(), [](const QException& e) {
            // A failure is only logged; the user gets no error sheet in this flow.
            appLog(LogLabel::security, QStringLiteral("[Settings] showing the seed phrase failed"), e);
        });
}

// Stores the value, then explains what switching on means.
void setSwitchWithExplainer(QWidget* page, const mosswick::Icon& icon, const QString& explanation,
                            const std::function<void(bool)>& setter, const QString& title, bool value)
{
    // Stored before the sheet opens, so the setting does not depend on how or when the explanation
    // is closed.
    setter(value);
    // Switching off needs no explanation, so it ends with the value stored.
    if (!value || page == nullptr) {
        return;
    }
    mosswick::InfoSheetOptions o;
    o.title = title;
    o.message = explanation;
    o.icon = icon;
    (void)mosswick::showInfoBottomSheet(page, l10n(page)->gotIt(), std::move(o));
}

} // namespace

std::vector<QWidget*> securityRows(QWidget* page, SettingsSectionState& state)
{
    const auto texts = l10n(page);
    // This reference and the next serve the building of the rows. A callback that runs later reads
    // the values and services again through `self`, so it sees the present ones.
    const SettingsValues& v = state.values();
    const SettingsServices& s = state.services();
    QPointer<QWidget> guard(page);
    QPointer<SettingsSectionState> self(&state);
    // Packs the owner check into a function for the state to call when it needs one. The title is
    // copied into it, and a page or state that is gone by then counts as a refusal, so a protected
    // change is not let through by default.
    auto confirmWith = [guard, self](QString title) -> SettingsSectionState::ConfirmOwner {
        return [guard, self, title]() {
            return guard && self ? confirmOwner(guard, title, self->services().owner)
                                 : QtFuture::makeReadyFuture(false);
        };
    };
    std::vector<QWidget*> rows;

    rows.push_back(row(texts->showSeedPhrase(), icons::qrCodeScanner(), std::nullopt, [guard, self]() {
        if (guard && self) {
            showSeedQr(guard, *self);
        }
    }));
    rows.push_back(row(texts->changePin(), icons::dialpad(), std::nullopt, [guard, self]() {
        if (!guard || !self) {
            return;
        }
        // Hides the outer `s` on purpose of lifetime: the services are fetched through the tested
        // pointer, not through a reference kept since the rows were built.
        const SettingsServices& s = self->services();
        (void)openChangePinScreen(guard, {s.owner.guard, s.owner.verifier, s.scope, s.owner.welcome});
    }));
    rows.push_back(settingsSwitchRow(texts->biometricsTitle(), icons::fingerprint(), v.biometrics, [guard, self](bool on) {
        if (guard && self) {
            toggleBiometrics(guard, *self, on);
        }
    }));
    // Where the provider is not supported the row is left out, rather than shown as off.
    if (v.passkeyProviderSupported) {
        rows.push_back(row(texts->passkeyProviderTitle(), icons::vpnKeyOutlined(),
                           v.passkeyProviderDefault ? texts->on() : texts->off(), [guard, self]() {
                               if (!guard || !self) {
                                   return;
                               }
                               // It reports its own failures; the row shows the values again afterwards.
                               (void)openPasskeyProviderSettings(guard, self->services().passkeys,
                                                                 self->values().passkeyProviderDefault)
                                   .then(base::continuationContext(), [self]() {
                                       if (self) {
                                           (void)self->load();
                                       }
                                   });
                           }));
    }
    // The row's value and the picker's options use the same label function, so a threshold reads
    // the same in both places.
    rows.push_back(row(texts->pinWipeTitle(), icons::shieldOutlined(), wipeThresholdLabel(v.pinWipeThreshold, *texts),
                       [guard, self, texts, confirmWith]() {
                           if (!guard || !self) {
                               return;
                           }
                           // The present threshold is read at the tap, not when the row was built.
                           // The chosen number goes to the state together with the owner check, so
                           // the value is not set from here directly.
                           pickNumber(
                               guard, texts->pinWipeTitle(), wipeThresholdChoices(), self->values().pinWipeThreshold,
                               [texts](std::int64_t n) { return wipeThresholdLabel(n, *texts); },
                               [self, confirm = confirmWith(texts->pinWipeTitle())](std::int64_t n) {
                                   if (self) {
                                       (void)self->chooseWipeThreshold(n, confirm);
                                   }
                               });
                       }));
    // Inside the decoy the row is missing altogether, because its value would otherwise tell
    // whoever is looking that a decoy exists.
    if (!state.inDecoy()) {
        rows.push_back(
            row(texts->duressPinTitle(), icons::emergency(), v.hasDecoy ? texts->on() : texts->off(), [guard, self]() {
                if (guard && self) {
                    onDuressPinTap(guard, *self);
                }
            }));
    }
    // Works like the wipe threshold row: the state holds plain seconds, relockLabel turns them
    // into text, and the choice is handed on with an owner check under this row's title.
    rows.push_back(row(texts->relockTitle(), icons::lockClock(), relockLabel(v.relockSeconds, *texts),
                       [guard, self, texts, confirmWith]() {
                           if (!guard || !self) {
                               return;
                           }
                           pickNumber(
                               guard, texts->relockTitle(), relockChoices(), self->values().relockSeconds,
                               [texts](std::int64_t n) { return relockLabel(n, *texts); },
                               [self, confirm = confirmWith(texts->relockTitle())](std::int64_t n) {
                                   if (self) {
                                       (void)self->chooseRelockSeconds(n, confirm);
                                   }
                               });
                       }));
    rows.push_back(settingsSwitchRow(texts->contactsOnlyTitle(), icons::filterList(), v.contactsOnly, [guard, self](bool on) {
        if (!guard || !self) {
            return;
        }
        const auto t = l10n(guard);
        // The new value is stored for both directions, but only switching on opens the sheet with
        // the subtitle's text.
        setSwitchWithExplainer(
            guard, icons::filterList(), t->contactsOnlySubtitle(),
            [self](bool value) {
                if (self) {
                    self->setContactsOnly(value);
                }
            },
            t->contactsOnlyTitle(), on);
    }));
    // Unlike the other rows this one keeps a direct reference to the store and tests only the
    // page, so the store has to live as long as the row can be tapped.
    rows.push_back(row(texts->blockedAddressesTitle(), icons::block(), std::nullopt, [guard, &store = s.secureStore]() {
        if (guard) {
            (void)showBlockedAddressesSheet(guard, store);
        }
    }));
    rows.push_back(row(texts->deleteProfileTitle(), mosswick::icons::deleteOutline(), std::nullopt, [guard, self]() {
        if (guard && self) {
            // The list below fills ProfileWipeServices by position, so it must keep that struct's
            // field order. The backup export is passed only to complete the struct: the deletion
            // flow does not offer it, the log-out sheet does.
            const SettingsServices& s = self->services();
            (void)confirmDeleteAccount(
                guard, {s.owner, s.scope, s.profileSwitch, s.shellReady, s.screens, s.exportBackup});
        }
    }));
    return rows;
}

} // namespace app
