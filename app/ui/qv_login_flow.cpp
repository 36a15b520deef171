/*
 * Runs a site-login or data request from its arrival to its end. Each request gets a run that
 * waits for biometric prompts and the lock screen, loads the keys, picks a vault record for a data
 * request, then shows the sheet, sends, and presents the answer. The steps are continuations that
 * share the run's fields and hold it alive. A flow number ties them together: a newer request
 * raises the counter, and the older run ends at its next check. Both ways out, end() and fail(),
 * release the biometric hold and withdraw the lock screen's context before the future finishes.
 */
#include "app/ui/qv_login_flow.h"

#include "app/generated/catalogue_locale.h"
#include "app/generated/localizations_scope.h"
#include "app/services/bring_window_front.h"
#include "app/services/secure_store.h"
#include "app/services/vault_notes.h"
#include "app/services/vault_store.h"
#include "app/ui/app_icons.h"
#include "app/ui/biometric_prompt_gate.h"
#include "app/ui/lock_state.h"
#include "app/ui/qv_login_sheet.h"
#include "app/ui/vault/vault_presenters.h"
#include "app/ui/vault/vault_search.h"
#include "app/utils/error_text.h"

#include "base/guarded_continuation.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/theme.h"

#include <QDebug>
#include <QWidget>
#include <QWindow>

#include <exception>
#include <utility>
#include <vector>

namespace app {

namespace {

constexpr QStringView kLogTag = u"[qv_login] ";

QObject* ui()
{
    return base::continuationContext();
}

QColor danger()
{
    return QColor::fromRgba(mosswick::AppColors::danger);
}

QString stackless(const std::exception_ptr& error)
{
    return errorText(error);
}

} // namespace

// Something that happens once (a cancel on the lock screen, the sheet's end):
// each waiter runs once, a turn after it happened, never from inside the caller.
class QvLoginOneShot final
{
public:
    void then(std::function<void()> waiter)
    {
        // A waiter added after the event is posted at once, so callers need not care whether
        // then() or fire() comes first.
        if (_fired) {
            post(std::move(waiter));
        } else {
            _waiters.push_back(std::move(waiter));
        }
    }
    void fire()
    {
        if (_fired) {
            return;
        }
        _fired = true;
        // The list is emptied before posting, so the stored callbacks and what they capture are
        // released with this call.
        for (std::function<void()>& waiter : std::exchange(_waiters, {})) {
            post(std::move(waiter));
        }
    }
    [[nodiscard]] bool fired() const { return _fired; }

private:
    static void post(std::function<void()> waiter)
    {
        // The queued connection delays the call even within the same thread; a direct one would
        // run the waiter inside fire() or then().
        QMetaObject::invokeMethod(ui(), std::move(waiter), Qt::QueuedConnection);
    }

    bool _fired = false;
    std::vector<std::function<void()>> _waiters;
};

// One flow, from admission to its end.
struct QvLoginRun : std::enable_shared_from_this<QvLoginRun>
{
    // The run can outlive the flows object, so this may turn null during a wait. lock() and the
    // service accesses need it set, which latest() checks.
    QPointer<QvLoginFlows> flows;
    // The value of the flow counter when this run was admitted; latest() compares the two.
    int n = 0;
    QPointer<QWidget> context;
    QvLoginRequest request;
    // Given by the caller, or filled by loadKeys() when the caller had none.
    std::optional<IdentityKeys> keys;
    // Whether to switch back to the requesting app when the flow is over.
    bool back = false;

    // Finished once, by end() or fail(), whichever comes first; the flag below guards it, since
    // several continuations may try to end the same run.
    QPromise<void> done;
    bool finished = false;
    // True while this run still owes the lock state a lowerHoldBiometrics().
    bool holdRaised = false;
    // Whether a biometric prompt was already active when the flow began; admitted() then does not
    // ask for another one.
    bool promptAtStart = false;
    std::shared_ptr<QvLoginSheetModel> sheet;
    bool sheetShowing = false;
    // Belongs to one showing of the sheet and is replaced at the next, because a one-shot cannot
    // fire twice.
    std::shared_ptr<QvLoginOneShot> sheetClosed;
    std::shared_ptr<const LockFlowContext> lockContext;
    QList<VaultRecord> candidates;
    // Stays empty in a sign-in, which is how present() knows there is no record to mark as sent.
    std::optional<VaultRecord> chosen;

    // Dereferences an optional: usable once admitted() has found a target, since a request without
    // one ends there.
    [[nodiscard]] const QvLoginTarget& target() const { return *request.target; }
    [[nodiscard]] bool isData() const { return request.isDataRequest(); }
    [[nodiscard]] const QString& kind() const { return *request.kind; }
    [[nodiscard]] QString name() const { return target().displayName; }
    [[nodiscard]] LockState& lock() const { return flows->_s.lock; }
    [[nodiscard]] bool latest() const { return flows && flows->_flowSeq == n; }
    // The check after every wait: the screen is still there and no newer flow took over.
    [[nodiscard]] bool alive() const { return context && latest(); }

    // Waits for `future`, then runs `next` while the flow is alive; else ends quietly.
    template <typename T, typename F> void after(QFuture<T> future, F next)
    {
        // The continuation holds the run, which is why the `next` callbacks can capture a bare
        // `this`.
        auto self = shared_from_this();
        future
            .then(ui(),
                  [self, next](QFuture<T> settled) {
                      // Taking the future instead of its value lets a failed wait arrive here too;
                      // the error comes out when `next` asks for the result and then goes to
                      // fail(). A cancelled wait goes to onCanceled instead.
                      if (!self->alive()) {
                          self->end();
                          return;
                      }
                      try {
                          next(settled);
                      } catch (...) {
                          self->fail(std::current_exception());
                      }
                  })
            .onCanceled(ui(), [self]() { self->end(); });
    }

    void start()
    {
        // The prompt count is read before the hold goes up and the window comes forward, so it
        // describes the moment the request arrived.
        BiometricPromptGate& gate = BiometricPromptGate::of(context);
        promptAtStart = gate.activeCount() > 0;
        lock().raiseHoldBiometrics();
        holdRaised = true;
        // The window handle is looked up through a guarded pointer, so a window destroyed in the
        // meantime gives null instead of a dangling pointer.
        QPointer<QWidget> window = context->window();
        TopLevelWindowManager windows([window]() { return window ? window->windowHandle() : nullptr; });
        bringWindowFront(windows, kBringFrontTagSiteLogin.toString());
        // Two waits in sequence: first running prompts must finish, then the lock state must have
        // its verdict. The verdict's value is not used, because admitted() asks whether the lock
        // screen is visible at that moment.
        after(gate.whenIdle(), [this](const QFuture<void>&) {
            after(lock().lockedAfterVerdict(), [this](const QFuture<bool>&) { admitted(); });
        });
    }

    void releaseHold()
    {
        // Called from admitted(), end() and fail(); the flag makes the first call lower the hold
        // and the others do nothing, so one raise gets at most one lower.
        if (holdRaised) {
            holdRaised = false;
            if (flows) {
                lock().lowerHoldBiometrics();
            }
        }
    }

    void admitted()
    {
        // The hold must go before the lock screen is asked for biometrics further down.
        releaseHold();
        const auto texts = l10n(context);
        // Without a target there is no name to show and nowhere to send, so the user gets a
        // message and the flow ends before keys, lock context or login sheet are touched.
        if (!request.target) {
            mosswick::InfoSheetOptions info;
            info.message = isData() ? texts->qvDataUnsupported() : texts->qvLoginUnsupported();
            info.icon = icons::errorOutline();
            info.iconColor = danger();
            after(mosswick::showInfoBottomSheet(context, texts->closeLabel(), std::move(info)),
                  [this](const QFuture<void>&) { end(); });
            return;
        }
        QvLoginSheetModel::Setup setup;
        setup.waitingText = texts->qvWaitingFor(name());
        // The same request is described twice: `setup` words it for the sheet, `prompt` for the
        // lock screen, where the user may meet it first.
        auto prompt = std::make_shared<LockFlowContext>();
        prompt->subtitle = name();
        if (isData()) {
            setup.sendingIcon = vaultKindIcon(kind());
            setup.confirmIcon = mosswick::icons::share();
            setup.confirmTitle = texts->qvDataConfirmTitle();
            setup.consentTitle = texts->qvDataConsentTitle(name());
            setup.maskData = request.masked;
            prompt->kind = LockFlowKind::dataRequest;
            prompt->title = texts->qvDataLockPrompt(name(), vaultKindTitle(*texts, kind()));
            prompt->icon = vaultKindIcon(kind());
            prompt->reason = texts->qvDataBiometricReason(name());
        } else {
            setup.sendingIcon = mosswick::icons::key();
            setup.confirmIcon = mosswick::icons::key();
            setup.confirmTitle = texts->qvLoginConfirmTitle();
            setup.consentTitle = texts->qvLoginConsentTitle(name());
            prompt->kind = LockFlowKind::signIn;
            prompt->title = texts->qvLoginConsentTitle(name());
            prompt->reason = texts->qvLoginBiometricReason(name());
        }
        sheet = std::make_shared<QvLoginSheetModel>(std::move(setup), flows->_s.timers);
        // The flows keep a weak handle and the run owns the model, so activeSheet() gives null
        // once the run is gone.
        flows->_activeSheet = sheet;
        // Captures the flows and the number, not the run: the run holds this prompt through
        // lockContext, and a strong capture would form a cycle that keeps both alive.
        prompt->onCancel = [flows = flows, n = n]() {
            if (flows) {
                flows->cancelOnLock(n);
            }
        };
        lockContext = prompt;
        lock().setFlowContext(lockContext);
        if (!lock().isVisible()) {
            loadKeys();
            return;
        }
        // A prompt that was up at the start has already asked the user, so a second one is not
        // raised right after it.
        if (!promptAtStart) {
            (void)lock().tryBiometricsNow();
        }
        untilUnlockedOrCancelled([this](bool cancelled) {
            if (cancelled) {
                // On a cancel the lock screen drops the request's text first; the requesting app
                // comes back to the front only if the caller wanted that.
                withdrawLockContext();
                if (back) {
                    (void)returnToTargetApp(target(), qvReturnHooks(this->context));
                }
                end();
                return;
            }
            loadKeys();
        });
    }

    void loadKeys()
    {
        if (keys) {
            keysReady();
            return;
        }
        auto self = shared_from_this();
        // Written out instead of using after(), because a failed load is logged and ends the flow
        // normally: the caller's future finishes without an exception.
        flows->_s.secureStore.loadKeyPair()
            .then(ui(),
                  [self](QFuture<IdentityKeys> loaded) {
                      if (!self->alive()) {
                          self->end();
                          return;
                      }
                      try {
                          self->keys = loaded.result();
                      } catch (...) {
                          qDebug().noquote()
                              << kLogTag + QStringLiteral("keys load failed: ") + stackless(std::current_exception());
                          self->withdrawLockContext();
                          self->closeSheet();
                          self->end();
                          return;
                      }
                      self->keysReady();
                  })
            .onCanceled(ui(), [self]() { self->end(); });
    }

    void keysReady()
    {
        if (!isData()) {
            beforeSending();
            return;
        }
        // A data request needs a record before anything can be sent. With none of the kind, the
        // user is offered to add one; otherwise the first in picker order is preselected and can
        // be changed at confirmation.
        after(flows->_s.vault.records(), [this](const QFuture<QList<VaultRecord>>& records) {
            takeCandidates(records.result());
            if (candidates.isEmpty()) {
                offerNewRecord();
                return;
            }
            preselect();
            beforeSending();
        });
    }

    void takeCandidates(const QList<VaultRecord>& records)
    {
        candidates.clear();
        for (const VaultRecord& r : records) {
            if (r.kind() == kind()) {
                candidates.append(r);
            }
        }
    }

    void preselect()
    {
        // The send times go to the ordering as milliseconds since the epoch. Using the picker's
        // own ordering makes the preselected record the one the picker would list first.
        VaultRecentsMap sent;
        const auto recents = flows->_s.recents.load();
        for (const auto& [id, at] : recents.entries()) {
            sent.insert(id, at.toMSecsSinceEpoch());
        }
        const QList<VaultRecord> ordered = orderVaultRecordsForPicker(candidates, sent);
        chosen = ordered.isEmpty() ? std::nullopt : std::optional<VaultRecord>(ordered.first());
    }

    // The kind has no records: the sheet says so and offers to add one.
    void offerNewRecord()
    {
        // The vault's state is shown only after an unlock; a cancel on the lock screen ends the
        // flow instead.
        unlockedForNetwork([this](bool unlocked) {
            if (!unlocked) {
                end();
                return;
            }
            // Must come before firstOf() below, since showing the sheet creates the sheetClosed
            // signal that it waits on.
            showSheet();
            const auto texts = l10n(context);
            auto pressed = std::make_shared<QvLoginOneShot>();
            QvLoginOutcome outcome;
            outcome.icon = icons::inbox();
            outcome.iconColor = danger();
            outcome.message = texts->qvDataNoRecords(vaultKindTitle(*texts, kind()));
            outcome.actionLabel = texts->qvDataAddRecord(vaultKindTitleOne(*texts, kind()));
            outcome.onAction = [pressed]() { pressed->fire(); };
            sheet->showResult(std::move(outcome));
            // The flag is false when the sheet closes first, which means the user declined, and
            // true when the add button was pressed.
            firstOf(*sheetClosed, *pressed, [this](bool addPressed) {
                if (!addPressed) {
                    end();
                    return;
                }
                closeSheet();
                // The editor opens after the sheet has really closed, so the two do not overlap.
                // beforeSending() later shows the sheet again with a new sheetClosed.
                whenAlive(*sheetClosed, [this]() {
                    openRecordDialog(flows->_s.newRecord(context, kind()), [this](const std::optional<QString>& id) {
                        if (!id) {
                            end();
                            return;
                        }
                        after(flows->_s.vault.records(), [this, id](const QFuture<QList<VaultRecord>>& records) {
                            takeCandidates(records.result());
                            QList<VaultRecord> added;
                            // Narrows the candidates to the record just added. If the kind now has
                            // two records, one added elsewhere meanwhile, the list still shrinks
                            // to one and preselect() takes the new one.
                            for (const VaultRecord& r : candidates) {
                                if (r.id() == *id) {
                                    added.append(r);
                                }
                            }
                            candidates = added;
                            preselect();
                            beforeSending();
                        });
                    });
                });
            });
        });
    }

    // Opens the picker or the editor with the flows' dialog flag up while it shows.
    void openRecordDialog(QFuture<std::optional<QString>> dialog,
                          std::function<void(const std::optional<QString>&)> picked)
    {
        // While this is up, handleQvLoginRequest() turns new requests away, so an open picker or
        // editor is not pulled out from under the user.
        flows->_recordDialogOpen = true;
        auto self = shared_from_this();
        dialog
            .then(ui(),
                  [self, picked](QFuture<std::optional<QString>> settled) {
                      // Lowered before the alive check, so a flow that has been overtaken still
                      // clears it and later requests are not blocked.
                      if (self->flows) {
                          self->flows->_recordDialogOpen = false;
                      }
                      // A failed dialog leaves the id empty and is handled like one closed without
                      // a choice.
                      std::optional<QString> id;
                      try {
                          id = settled.result();
                      } catch (...) {
                          qDebug().noquote() << kLogTag + QStringLiteral("record dialog failed: ") +
                                                    stackless(std::current_exception());
                      }
                      if (!self->alive()) {
                          self->end();
                          return;
                      }
                      picked(id);
                  })
            .onCanceled(ui(), [self]() {
                if (self->flows) {
                    self->flows->_recordDialogOpen = false;
                }
            });
    }

    // A pick from the confirm stage replaces the chosen record.
    void applyPick(const std::optional<QString>& id)
    {
        if (!id || !latest()) {
            return;
        }
        auto self = shared_from_this();
        // The records are read again, because the picked one may have been created in the editor
        // after the candidates were collected.
        flows->_s.vault.records().then(ui(), [self, id](QFuture<QList<VaultRecord>> records) {
            if (!self->latest()) {
                return;
            }
            try {
                self->takeCandidates(records.result());
            } catch (...) {
                // A failed read keeps the earlier candidates and choice, and the sheet stays as it
                // is.
                return;
            }
            // An id that is not among the candidates leaves the earlier choice in place.
            for (const VaultRecord& r : self->candidates) {
                if (r.id() == *id) {
                    self->chosen = r;
                }
            }
            self->sheet->setRecord(self->chosen, self->candidates.size() == 1);
        });
    }

    // Runs `next` once, while the flow is alive, for whichever of the two comes first.
    void firstOf(QvLoginOneShot& a, QvLoginOneShot& b, std::function<void(bool second)> next)
    {
        // Shared by both waiters. If `a` fires, next(false) runs and the flag goes up; when `b`
        // fires later, its waiter returns at the check.
        auto settled = std::make_shared<bool>(false);
        auto self = shared_from_this();
        const auto settle = [self, settled, next](bool second) {
            if (*settled) {
                return;
            }
            *settled = true;
            // Checked when the event arrives, not when the wait began: the screen may have gone or
            // a newer flow may have started in between.
            if (!self->alive()) {
                self->end();
                return;
            }
            try {
                next(second);
            } catch (...) {
                self->fail(std::current_exception());
            }
        };
        a.then([settle]() { settle(false); });
        b.then([settle]() { settle(true); });
    }

    void whenAlive(QvLoginOneShot& event, std::function<void()> next)
    {
        auto self = shared_from_this();
        event.then([self, next]() {
            if (!self->alive()) {
                self->end();
                return;
            }
            try {
                next();
            } catch (...) {
                self->fail(std::current_exception());
            }
        });
    }

    // The unlock or the flow's cancel on the lock screen, whichever comes first.
    void untilUnlockedOrCancelled(std::function<void(bool cancelled)> next)
    {
        // The lambdas hold this one-shot, because firstOf() takes it by reference and this
        // function returns before it fires.
        auto unlocked = std::make_shared<QvLoginOneShot>();
        lock().waitUntilUnlocked().then(ui(), [unlocked]() { unlocked->fire(); });
        // lockCancel(n) is the same signal that the prompt's onCancel fires through
        // cancelOnLock(), so the cancel button and this wait meet by flow number.
        firstOf(*unlocked, flows->lockCancel(n), [unlocked, next](bool cancelled) { next(cancelled); });
    }

    void unlockedForNetwork(std::function<void(bool unlocked)> next)
    {
        // Asked again right before the sheet or the network is used, since the lock screen may
        // have come up while keys or records were loading. Without it, `next` runs directly, with
        // no turn in between.
        if (!lock().isVisible()) {
            next(true);
            return;
        }
        (void)lock().tryBiometricsNow();
        untilUnlockedOrCancelled([this, next](bool cancelled) {
            if (cancelled) {
                closeSheet();
            }
            next(!cancelled);
        });
    }

    void showSheet()
    {
        // Makes a repeated call harmless: a sheet already up keeps its state and its sheetClosed
        // signal.
        if (sheetShowing) {
            return;
        }
        sheetShowing = true;
        sheet->startSending();
        auto self = shared_from_this();
        // The continuation captures this showing's own signal, so it fires the right one even if
        // the sheetClosed field has been replaced.
        auto closed = std::make_shared<QvLoginOneShot>();
        sheetClosed = closed;
        showQvLoginSheet(context, sheet.get()).then(ui(), [self, closed]() {
            self->sheetShowing = false;
            closed->fire();
        });
    }

    void closeSheet()
    {
        // There is no sheet before admitted() creates it, and fail() can come earlier than that.
        if (sheet) {
            sheet->close();
        }
    }

    void withdrawLockContext()
    {
        // Passes the very context that was set, so the lock state can tell it from another flow's.
        // The reset makes later calls do nothing, which lets end() and fail() call this freely.
        if (lockContext && flows) {
            lock().clearFlowContext(lockContext);
        }
        lockContext.reset();
    }

    void beforeSending()
    {
        // Sign-in and data requests meet here. The lock screen's context is withdrawn after the
        // unlock, because until then it still explains to the user what is being asked.
        unlockedForNetwork([this](bool unlocked) {
            if (!unlocked) {
                end();
                return;
            }
            withdrawLockContext();
            showSheet();
            send();
        });
    }

    QFuture<bool> confirmStep(const QvChallengeItems& items)
    {
        // An overtaken flow or a dismissed sheet answers no at once, without showing the
        // challenge.
        if (!latest() || sheet->dismissedWhileSending()) {
            return QtFuture::makeReadyFuture(false);
        }
        // Both stay empty for a sign-in, where there is no record to add or change.
        std::function<void()> onAdd;
        std::function<void()> onChange;
        if (isData()) {
            // The sheet model receives these callbacks and the run owns the model, so a strong
            // capture would keep the run alive in a cycle.
            std::weak_ptr<QvLoginRun> weak = weak_from_this();
            onChange = [weak]() {
                if (auto self = weak.lock(); self && self->context) {
                    const std::optional<QString> selected =
                        self->chosen ? std::optional<QString>(self->chosen->id()) : std::nullopt;
                    self->openRecordDialog(self->flows->_s.pickRecord(self->context, self->kind(), selected),
                                           [self](const std::optional<QString>& id) { self->applyPick(id); });
                }
            };
            onAdd = [weak]() {
                if (auto self = weak.lock(); self && self->context) {
                    self->openRecordDialog(self->flows->_s.newRecord(self->context, self->kind()),
                                           [self](const std::optional<QString>& id) { self->applyPick(id); });
                }
            };
        }
        auto self = shared_from_this();
        return sheet->showChallenge(onAdd, onChange, chosen, candidates.size() == 1, items, name())
            .then(ui(), [self](bool yes) {
                // After a yes the sheet returns to its sending state for the rest of the exchange;
                // the answer itself is passed on unchanged.
                if (yes && self->latest()) {
                    self->sheet->startSending();
                }
                return yes;
            });
    }

    void send()
    {
        std::weak_ptr<QvLoginRun> weak = weak_from_this();
        const QvLoginConfirm confirm = [weak](const QvChallengeItems& items) {
            auto self = weak.lock();
            // With the run gone nobody can confirm, so the answer is no.
            return self ? self->confirmStep(items) : QtFuture::makeReadyFuture(false);
        };
        const QString language = CatalogueLocale::fromTag(l10n(context)->canonicalLocale()).languageCode;
        QFuture<QvLoginResponse> sent;
        if (isData()) {
            // A callback instead of a copy of the fields: it reads `chosen` when it is called, so
            // a record changed during confirmation is the one whose fields it gives.
            const QvLoginFields fields = [weak]() {
                auto self = weak.lock();
                return self && self->chosen ? vaultRecordRequestFields(*self->chosen) : VaultFieldMap();
            };
            sent = sendQvData(flows->_s.network, confirm, fields, *keys, kind(), language, request.masked, request.sid,
                              target());
        } else {
            sent = sendQvLogin(flows->_s.network, confirm, *keys, language, request.sid, target());
        }
        auto self = shared_from_this();
        sent.then(ui(),
                  [self](QFuture<QvLoginResponse> settled) {
                      if (!self->alive()) {
                          self->end();
                          return;
                      }
                      QvLoginResponse response;
                      try {
                          response = settled.result();
                      } catch (...) {
                          qDebug().noquote()
                              << kLogTag + QStringLiteral("send failed: ") + stackless(std::current_exception());
                          // A failed send is shown as a server error and the flow ends normally
                          // when the sheet closes; the exception is not passed to the caller.
                          QvLoginOutcome outcome;
                          outcome.icon = icons::errorOutline();
                          outcome.iconColor = danger();
                          outcome.message = l10n(self->context)->qvLoginServerError(self->name());
                          self->sheet->showResult(std::move(outcome));
                          self->waitForSheet();
                          return;
                      }
                      // Once the user has dismissed the sheet no result is shown, whatever the
                      // answer was; only the switch back to the requesting app remains.
                      if (self->sheet->dismissedWhileSending()) {
                          if (self->back) {
                              (void)returnToTargetApp(self->target(), qvReturnHooks(self->context));
                          }
                          self->end();
                          return;
                      }
                      self->present(response);
                  })
            .onCanceled(ui(), [self]() { self->end(); });
    }

    void present(const QvLoginResponse& response)
    {
        switch (response.result) {
        case QvLoginResult::ok:
            if (chosen) {
                flows->_s.recents.markSent(chosen->id());
            }
            // When the switch back works, the sheet closes without a success message. When it is
            // not wanted or does not work, control falls through and the sheet shows the success.
            if (back && returnToTargetApp(target(), qvReturnHooks(context))) {
                closeSheet();
                waitForSheet();
                return;
            }
            break;
        case QvLoginResult::cancelled:
            closeSheet();
            if (back) {
                (void)returnToTargetApp(target(), qvReturnHooks(context));
            }
            waitForSheet();
            return;
        default:
            break;
        }
        // Empty for a cancelled result alone, which the switch has already handled.
        if (std::optional<QvLoginOutcome> outcome =
                qvLoginOutcome(*l10n(context), response, target(), isData(), back)) {
            sheet->showResult(std::move(*outcome));
        }
        waitForSheet();
    }

    void waitForSheet()
    {
        // With no sheet up there is no closing to wait for, so the run ends now; otherwise the
        // caller's future stays open until the user has closed the result.
        if (!sheetShowing) {
            end();
            return;
        }
        auto self = shared_from_this();
        sheetClosed->then([self]() { self->end(); });
    }

    void end()
    {
        if (finished) {
            return;
        }
        // Set before the clean-up, so a second end() or fail() returns early and the promise is
        // not finished twice.
        finished = true;
        releaseHold();
        withdrawLockContext();
        done.finish();
    }

    void fail(std::exception_ptr error)
    {
        if (finished) {
            return;
        }
        finished = true;
        releaseHold();
        withdrawLockContext();
        // Unlike end(), a failure also takes the sheet down, and the exception reaches the caller
        // through the future.
        closeSheet();
        done.setException(std::move(error));
        done.finish();
    }
};

// Maps a response to what the sheet shows. The danger colour and the response's detail are the
// defaults, and each case overrides what does not fit: success changes the colour and drops the
// detail, while a server error keeps both.
std::optional<QvLoginOutcome> qvLoginOutcome(const AppLocalizations& texts, const QvLoginResponse& response,
                                             const QvLoginTarget& target, bool dataRequest, bool returnToTarget)
{
    const QString name = target.displayName;
    QvLoginOutcome o;
    o.iconColor = danger();
    o.detail = response.detail;
    switch (response.result) {
    case QvLoginResult::ok:
        o.icon = icons::checkCircle();
        o.iconColor = QColor::fromRgba(mosswick::AppColors::success);
        o.message = dataRequest ? texts.qvDataSent(name) : texts.qvLoginDone(name);
        o.detail.reset();
        o.success = true;
        break;
    case QvLoginResult::codeFallback:
        o.icon = icons::dialpad();
        // Having to type a code is not an error, so the danger colour is removed.
        o.iconColor.reset();
        o.message = texts.qvLoginEnterCode(name);
        o.code = response.code;
        // The copy-and-return button needs both the label and the target, so they are set
        // together, and only when the caller wants to go back.
        if (returnToTarget) {
            o.copyAndReturnLabel = texts.qvLoginCopyCodeReturn(name);
            o.target = target;
        }
        break;
    case QvLoginResult::sidExpired:
        o.icon = icons::timerOff();
        o.message = texts.qvLoginExpired(name);
        // Set for an expired session and for a denied or rejected request; server and network
        // errors leave it at its default.
        o.final = true;
        break;
    case QvLoginResult::accessDenied:
    case QvLoginResult::rejected:
        o.icon = response.result == QvLoginResult::accessDenied ? icons::block() : icons::errorOutline();
        o.message = response.result == QvLoginResult::accessDenied ? texts.qvLoginAccessDenied(name)
                                                                   : texts.qvLoginRejected(name);
        // The response's message becomes the reason, and the detail is dropped in its favour.
        o.reason = response.message;
        o.detail.reset();
        o.final = true;
        break;
    case QvLoginResult::serverError:
        o.icon = icons::errorOutline();
        o.message = texts.qvLoginServerError(name);
        break;
    case QvLoginResult::networkError:
        o.icon = icons::wifiOff();
        o.message = texts.qvLoginNetworkError();
        break;
    case QvLoginResult::cancelled:
        return std::nullopt;
    }
    return o;
}

QvLoginFlows::QvLoginFlows(QvLoginFlowServices services, QObject* parent) : QObject(parent), _s(std::move(services))
{}

QvLoginFlows::~QvLoginFlows() = default;

QvLoginSheetModel* QvLoginFlows::activeSheet() const
{
    // The pointer does not own the model: it is valid only as long as the run keeps it, so use it
    // at once and do not store it.
    return _activeSheet.lock().get();
}

QFuture<void> QvLoginFlows::handleQvLoginRequest(QWidget* context, const QvLoginRequest& request,
                                                 const std::optional<IdentityKeys>& keys, bool returnToTarget)
{
    if (_activeSid) {
        // A repeat of the running request, or one that comes while a record dialog is open, gets a
        // finished future and starts nothing.
        if (*_activeSid == request.sid || _recordDialogOpen) {
            return QtFuture::makeReadyFuture();
        }
        if (const std::shared_ptr<QvLoginSheetModel> sheet = _activeSheet.lock()) {
            sheet->close();
        }
    }
    // Overtakes any running flow. With flow 1 active and a different sid arriving, its sheet is
    // closed, the counter becomes 2, and run 1 ends at its next check because 1 no longer equals
    // 2.
    const int n = ++_flowSeq;
    _activeSid = request.sid;

    auto run = std::make_shared<QvLoginRun>();
    run->flows = this;
    run->n = n;
    run->context = context;
    run->request = request;
    run->keys = keys;
    run->back = returnToTarget;
    // The promise is started and its future taken before run->start(), which may already fail and
    // finish it.
    run->done.start();
    QFuture<void> ended = run->done.future();
    try {
        run->start();
    } catch (...) {
        // An exception from the first steps goes into the future, so the caller sees one kind of
        // failure and the clean-up below still runs.
        run->fail(std::current_exception());
    }
    QPointer<QvLoginFlows> self(this);
    // The run lives until its end; the continuation keeps it.
    return ended.then(ui(), [self, n, run](QFuture<void> settled) {
        if (self) {
            self->forgetLockCancel(n);
            // The sid is cleared only by the latest flow. If flow 1 ends after flow 2 has begun,
            // clearing it would make flow 2 look idle and let a repeat of its request through.
            if (n == self->_flowSeq) {
                self->_activeSid.reset();
            }
        }
        settled.waitForFinished(); // passes a failure on
    });
}

QvLoginOneShot& QvLoginFlows::lockCancel(int flow)
{
    // Created at first use and kept in the map until the flow ends; the returned reference holds
    // only until forgetLockCancel() removes the entry.
    std::shared_ptr<QvLoginOneShot>& signal = _lockCancels[flow];
    if (!signal) {
        signal = std::make_shared<QvLoginOneShot>();
    }
    return *signal;
}

void QvLoginFlows::cancelOnLock(int flow)
{
    // Looks the flow up instead of calling lockCancel(), so a late cancel for a flow already
    // forgotten does not create a new entry.
    if (const auto it = _lockCancels.find(flow); it != _lockCancels.end()) {
        (*it)->fire();
    }
}

void QvLoginFlows::forgetLockCancel(int flow)
{
    _lockCancels.remove(flow);
}

} // namespace app
