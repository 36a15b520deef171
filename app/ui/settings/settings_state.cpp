/*
 * Holds what the settings list and a section page show, and carries out the changes made there. A
 * switch setter updates the held value, emits `changed` and then writes to AppFlags, whose
 * revision signal makes a section page run `load` again. Removing a spelling word goes the other
 * way round, store first. Loads and badge questions run asynchronously, so each takes a generation
 * number, and an answer overtaken by a newer question is dropped. Changes that loosen the lock
 * wait for the owner's answer before anything is touched.
 */
#include "app/ui/settings/settings_state.h"

#include "app/generated/localizations_scope.h"
#include "app/services/app_flags.h"
#include "app/services/backup_store.h"
#include "app/services/ipc_client.h"
#include "app/services/local_api_service.h"
#include "app/services/secure_store.h"
#include "app/services/passkey_channel.h"
#include "app/services/pin_guard.h"
#include "app/services/profile_scope.h"
#include "app/services/profile_switch.h"
#include "app/utils/app_log.h"
#include "base/guarded_continuation.h"

#include <QDebug>
#include <QPointer>
#include <QStringView>

#include <limits>
#include <memory>

namespace app {

namespace {

constexpr QStringView kLoadFailed = u"[Settings] loading the values failed";
constexpr QStringView kDataBadgeFailed = u"[Settings] asking whether a backup is due failed";
constexpr QStringView kNotBuiltYet = u"[Settings] not built yet: ";

// Maps unlimited to the largest integer, so that a plain comparison orders the thresholds: 0 and
// -1 both become the maximum, 5 stays 5.
std::int64_t effectiveThreshold(std::int64_t value)
{
    return value <= 0 ? std::numeric_limits<std::int64_t>::max() : value;
}

// Unlike the threshold, 0 is an ordinary value here, the shortest delay; a negative one becomes
// the maximum.
std::int64_t effectiveDelay(std::int64_t value)
{
    return value < 0 ? std::numeric_limits<std::int64_t>::max() : value;
}

} // namespace

QList<SettingsSection> settingsSections()
{
    // Written out by hand: a new enumerator needs an entry here and a case in
    // `settingsSectionTitle`.
    return {SettingsSection::interface, SettingsSection::security,   SettingsSection::data,
            SettingsSection::spelling,  SettingsSection::linkedApps, SettingsSection::about};
}

QString settingsSectionTitle(const AppLocalizations& texts, SettingsSection section)
{
    switch (section) {
    case SettingsSection::interface:
        return texts.interfaceSection();
    case SettingsSection::security:
        return texts.securitySection();
    case SettingsSection::data:
        return texts.dataSection();
    case SettingsSection::spelling:
        return texts.spellSettingsTitle();
    case SettingsSection::linkedApps:
        return texts.linkedApps();
    case SettingsSection::about:
        return texts.about();
    }
    // Reached only with a value outside the enumerators; without a default label, compilers can
    // warn about a case left out above.
    return {};
}

void logNotBuiltYet(const char* what)
{
    qDebug().noquote() << kNotBuiltYet.toString() + QLatin1String(what);
}

void retireWidget(QWidget* widget)
{
    if (widget != nullptr) {
        // `deleteLater` keeps the widget alive until the event loop runs again, so without hiding
        // it the old one could still show beside its replacement.
        widget->hide();
        widget->deleteLater();
    }
}

bool VersionTapCounter::tap(std::int64_t nowMicros)
{
    constexpr std::int64_t kQuickTapMicros = 2'000'000;
    // The gap is measured from the previous tap, and exactly 2 s still counts as quick. A slower
    // tap starts a new series as its first: taps at 10, 11 and 14 s give the counts 1, 2, 1.
    _count = nowMicros - _lastMicros <= kQuickTapMicros ? _count + 1 : 1;
    _lastMicros = nowMicros;
    if (_count < 5) {
        return false;
    }
    // A sixth quick tap therefore counts as 1, and the next true comes on the tenth.
    _count = 0;
    return true;
}

// -- The list

bool SettingsScreenState::openSection(SettingsSection section, bool twoPane)
{
    // The narrow layout leaves the selection as it was, so a section pushed as a page does not
    // become the selected one.
    if (!twoPane) {
        return true;
    }
    // Choosing the section already selected still matters while the profile covers it: the profile
    // then has to give way.
    if (_selected != section || _profileShown) {
        _selected = section;
        _profileShown = false;
        emit changed();
    }
    return false;
}

bool SettingsScreenState::openProfile(bool twoPane)
{
    if (!twoPane) {
        return true;
    }
    if (!_profileShown) {
        // `_selected` stays, so the section chosen before is still known while the profile shows.
        _profileShown = true;
        emit changed();
    }
    return false;
}

void SettingsScreenState::setDataBadge(bool on)
{
    if (_dataBadge != on) {
        _dataBadge = on;
        emit changed();
    }
}

void SettingsScreenState::followDataBadge(AppFlags& flags, BackupStore& backups)
{
    // Set before the first refresh, which returns at once without a store.
    _backups = &backups;
    // Each call adds its own pair of connections, so call this once for a state.
    connect(&flags.backupRevision(), &Revision::changed, this, [this]() { (void)refreshDataBadge(); });
    connect(&flags.cloudCopy().revision(), &Revision::changed, this, [this]() { (void)refreshDataBadge(); });
    (void)refreshDataBadge();
}

QFuture<void> SettingsScreenState::refreshDataBadge()
{
    // Empty before `followDataBadge`, and again once the store has been destroyed.
    if (!_backups) {
        return QtFuture::makeReadyFuture();
    }
    // An earlier question may answer after a later one (the data is looked at only
    // when no backup was ever taken): it must not bring back a dot.
    const int generation = ++_badgeGeneration;
    return _backups->needsAttention()
        .then(base::continuationContext(), base::whileAlive(this,
                                                            [this, generation](bool due) {
                                                                // With questions 1 and 2 both waiting, the counter
                                                                // stands at 2: answer 1 is dropped whenever it
                                                                // arrives, and answer 2 applies. A failed question
                                                                // leaves the dot as it was.
                                                                if (generation == _badgeGeneration) {
                                                                    setDataBadge(due);
                                                                }
                                                            }))
        .onFailed(base::continuationContext(),
                  [](const QException& e) { appLog(LogLabel::app, kDataBadgeFailed.toString(), e); });
}

// -- A section page

bool wipeThresholdLoosens(std::int64_t current, std::int64_t next)
{
    // From 5 to 0 the maximum exceeds 5, so it loosens; from 0 to 10 it does not, nor from 0 to
    // -1, where both sides are the maximum.
    return effectiveThreshold(next) > effectiveThreshold(current);
}

bool relockLoosens(std::int64_t current, std::int64_t next)
{
    // From 0 to 60 loosens and from 60 to -1 too; from -1 to 300 tightens.
    return effectiveDelay(next) > effectiveDelay(current);
}

SettingsSectionState::SettingsSectionState(SettingsServices services, QObject* parent)
    : QObject(parent), _s(std::move(services))
{
    // Only later changes trigger this; the first `load` is the caller's to start, and until one
    // succeeds `values()` returns the defaults. Reads `_s`, since `services` has been moved from.
    connect(&_s.owner.flags.flagsRevision(), &Revision::changed, this, [this]() { (void)load(); });
}

bool SettingsSectionState::inDecoy() const
{
    return _s.scope.current() == ProfileSlot::decoy;
}

QFuture<void> SettingsSectionState::load()
{
    // Raised before the first read, so even a load that fails overtakes an earlier one still
    // waiting.
    const int generation = ++_generation;
    // Collects the answers across the steps and is shared because they run after this call
    // returns; `_values` stays untouched until the last step.
    auto next = std::make_shared<SettingsValues>();
    try {
        AppFlags& flags = _s.owner.flags;
        next->pinWipeThreshold = flags.pinWipeThreshold();
        next->relockSeconds = flags.relockSeconds();
        next->biometrics = flags.biometricsEnabled();
        next->clipboardAutoDecrypt = flags.clipboardAutoDecrypt();
        next->contactsOnly = flags.contactsOnlyIntake();
    } catch (const std::exception& e) {
        // The caller gets a finished future here, not a failed one; the log alone tells of the
        // failure.
        appLog(LogLabel::app, kLoadFailed.toString(), e);
        return QtFuture::makeReadyFuture();
    }
    QPointer<SettingsSectionState> self(this);
    PasskeyChannel& passkeys = _s.passkeys;
    AppFlags& flags = _s.owner.flags;
    return _s.owner.verifier.hasDecoyProfile()
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [next, &flags, &passkeys](bool hasDecoy) {
                                   next->hasDecoy = hasDecoy;
                                   next->spellAutocorrect = flags.spellAutocorrect();
                                   next->spellWords = flags.spellCustomWords();
                                   // The step returns a future itself, so `unwrap` is needed
                                   // before the next step can receive the plain bool.
                                   return passkeys.isProviderSupported();
                               }))
        .unwrap()
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [next, &passkeys](bool supported) {
                                   next->passkeyProviderSupported = supported;
                                   // Without provider support the second question is skipped and
                                   // the answer is false.
                                   return supported ? passkeys.isDefaultProvider() : QtFuture::makeReadyFuture(false);
                               }))
        .unwrap()
        .then(base::continuationContext(),
              [self, next, generation](bool isDefault) {
                  next->passkeyProviderDefault = isDefault;
                  // A page gone, or a newer load started meanwhile, takes nothing.
                  if (self && generation == self->_generation) {
                      self->_values = *next;
                      self->_loaded = true;
                      emit self->changed();
                  }
              })
        .onFailed(base::continuationContext(),
                  [](const QException& e) { appLog(LogLabel::app, kLoadFailed.toString(), e); });
}

QFuture<bool> SettingsSectionState::confirmed(bool needed, const ConfirmOwner& confirm)
{
    // When no confirmation is needed, `confirm` is not called and may be empty; otherwise it must
    // be callable.
    return needed ? confirm() : QtFuture::makeReadyFuture(true);
}

QFuture<void> SettingsSectionState::chooseWipeThreshold(std::int64_t value, ConfirmOwner confirm)
{
    const std::int64_t current = _values.pinWipeThreshold;
    // Picking the current value again neither asks the owner nor resets the failed count.
    if (value == current) {
        return QtFuture::makeReadyFuture();
    }
    // The owner may answer after the page has closed; the change is then dropped, even if
    // confirmed.
    QPointer<SettingsSectionState> self(this);
    return confirmed(wipeThresholdLoosens(current, value), confirm)
        .then(base::continuationContext(), [self, value](bool ok) {
            if (!ok || !self) {
                return;
            }
            self->_values.pinWipeThreshold = value;
            emit self->changed();
            self->_s.owner.flags.setPinWipeThreshold(value);
            // Wrong PINs entered under the old threshold do not count towards the new one.
            self->_s.owner.flags.setPinFailedCount(0);
        });
}

QFuture<void> SettingsSectionState::chooseRelockSeconds(std::int64_t value, ConfirmOwner confirm)
{
    const std::int64_t current = _values.relockSeconds;
    if (value == current) {
        return QtFuture::makeReadyFuture();
    }
    QPointer<SettingsSectionState> self(this);
    return confirmed(relockLoosens(current, value), confirm).then(base::continuationContext(), [self, value](bool ok) {
        if (!ok || !self) {
            return;
        }
        self->_values.relockSeconds = value;
        emit self->changed();
        self->_s.owner.flags.setRelockSeconds(value);
    });
}

void SettingsSectionState::setClipboardAutoDecrypt(bool on)
{
    // Changed before the signal, so that a listener reading `values()` sees the new state.
    _values.clipboardAutoDecrypt = on;
    emit changed();
    _s.owner.flags.setClipboardAutoDecrypt(on);
}

void SettingsSectionState::setContactsOnly(bool on)
{
    _values.contactsOnly = on;
    emit changed();
    _s.owner.flags.setContactsOnlyIntake(on);
}

QFuture<bool> SettingsSectionState::setBiometrics(bool on, const QString& reason)
{
    // Switching off needs no prompt and takes effect at once.
    if (!on) {
        _values.biometrics = false;
        emit changed();
        _s.owner.flags.setBiometricsEnabled(false);
        return QtFuture::makeReadyFuture(true);
    }
    QPointer<SettingsSectionState> self(this);
    LocalAuthentication& auth = _s.owner.auth;
    auto runPrompt = _s.owner.runPrompt;
    return auth.isDeviceSupported()
        .then(base::continuationContext(), base::whileAlive(&auth, [&auth](bool supported) {
                  // Biometrics are asked about only if the device itself reports no support;
                  // either answer being true is enough.
                  return supported ? QtFuture::makeReadyFuture(true) : auth.canCheckBiometrics();
              }))
        .unwrap()
        .then(base::continuationContext(),
              [self, &auth, runPrompt, reason](bool available) -> QFuture<std::optional<bool>> {
                  if (!available) {
                      // Three outcomes travel on from here: empty for a device that cannot check,
                      // false for a refused prompt or a closed page, true for a passed one.
                      return QtFuture::makeReadyFuture(std::optional<bool>());
                  }
                  if (!self) {
                      return QtFuture::makeReadyFuture(std::optional<bool>(false));
                  }
                  return runPrompt([&auth, reason]() { return auth.authenticate(reason, std::nullopt); })
                      .then(base::continuationContext(), [](bool ok) { return std::optional<bool>(ok); });
              })
        .unwrap()
        .then(base::continuationContext(), [self](std::optional<bool> prompted) {
            if (!prompted) {
                return false;
            }
            if (*prompted && self) {
                self->_values.biometrics = true;
                emit self->changed();
                self->_s.owner.flags.setBiometricsEnabled(true);
            }
            // A refusal also answers true, with nothing stored: the result says whether the device
            // could ask, not whether biometrics are now on.
            return true;
        });
}

QFuture<void> SettingsSectionState::disableDuressPin()
{
    QPointer<SettingsSectionState> self(this);
    // `hasDecoy` is set by `load` alone, so the page reloads after the wipe. A failed wipe skips
    // the reload and reaches the caller.
    return _s.profileSwitch.wipe(ProfileSlot::decoy).then(base::continuationContext(), [self]() {
        if (self) {
            (void)self->load();
        }
    });
}

void SettingsSectionState::setSpellAutocorrect(bool on)
{
    _values.spellAutocorrect = on;
    emit changed();
    _s.owner.flags.setSpellAutocorrect(on);
}

void SettingsSectionState::removeSpellWord(const QString& word)
{
    AppFlags& flags = _s.owner.flags;
    flags.removeSpellCustomWord(word);
    // Taken back from the store, because one removal can drop several spellings of the word.
    _values.spellWords = flags.spellCustomWordsCached();
    emit changed();
}

QFuture<void> SettingsSectionState::loadIpcClients()
{
    // This method is also the signal's handler; without the flag every reload would add another
    // connection.
    if (!_watchingClients) {
        _watchingClients = true;
        connect(&_s.secureStore.ipcClientsRevision(), &Revision::changed, this, [this]() { (void)loadIpcClients(); });
    }
    const int generation = ++_clientsGeneration;
    QPointer<SettingsSectionState> self(this);
    return _s.secureStore.loadIpcClients()
        .then(base::continuationContext(),
              [self, generation](const QList<IpcClient>& clients) {
                  // A separate counter from that of `load`, so the two kinds of reading do not
                  // cancel each other.
                  if (self && generation == self->_clientsGeneration) {
                      self->_ipcClients = clients;
                      emit self->changed();
                  }
              })
        .onFailed(base::continuationContext(),
                  [](const QException& e) { appLog(LogLabel::app, kLoadFailed.toString(), e); });
}

QFuture<void> SettingsSectionState::revokeIpcClient(const QString& token)
{
    QPointer<LocalApiService> api(_s.localApi);
    // Captures the service and not this state, so the connections are still told when the page
    // closes meanwhile. If the removal fails, nobody is told.
    return _s.secureStore.removeIpcClient(token).then(base::continuationContext(), [api, token]() {
        if (api) {
            api->notifyUnlinked(token);
        }
    });
}

} // namespace app
