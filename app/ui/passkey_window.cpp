/*
 * Answers one passkey request from the platform: it registers a passkey, signs in with one or just
 * opens the session, behind a lock screen when needed. PasskeyHostState runs the work as chained
 * futures and moves between the stages loading, locked, working and pick. PasskeyHost swaps its
 * page on each stage change and passes unlocks, wipes and account taps back. The request has to be
 * fetched before any work runs, and one done flag lets just the first answer, good or bad, reach
 * the channel. PasskeyApp sets up theme, language and navigator around the host.
 */
#include "app/ui/passkey_window.h"

#include "app/entry/application_services.h"
#include "app/generated/localizations_scope.h"
#include "app/services/app_flags.h"
#include "app/services/passkey_events.h"
#include "app/services/passkey_service.h"
#include "app/services/profile_scope.h"
#include "app/services/secure_store.h"
#include "app/ui/app_images.h"
#include "app/ui/root_screens.h"
#include "app/utils/error_text.h"

#include "base/clock.h"
#include "base/futures.h"
#include "base/guarded_continuation.h"
#include "engine/platform_metrics.h"
#include "mosswick/src/auth_scaffold.h"
#include "mosswick/src/icons.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/matrix_wallpaper.h"
#include "mosswick/src/navigator.h"
#include "mosswick/src/pin_pad.h"
#include "mosswick/src/record_rows.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QDebug>
#include <QEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace app {

namespace {

// Used both above the picker's heading and between the heading and the list.
constexpr int kPickerGap = 12;

} // namespace

// Events are marked as authorised by an unlock unless start() finds a session it may reuse and
// changes the mark.
PasskeyHostState::PasskeyHostState(PasskeyHostServices services, QObject* parent)
    : QObject(parent), _s(std::move(services)), _auth(kPasskeyAuthUnlock.toString())
{}

PasskeyHostState::~PasskeyHostState() = default;

void PasskeyHostState::debug(const QString& line) const
{
    if (_s.debugLog) {
        _s.debugLog(line);
    } else {
        qDebug().noquote() << line;
    }
}

// Empty until the request has arrived, so failures logged before that carry no mode.
QString PasskeyHostState::mode() const
{
    return _request ? _request->mode : QString();
}

// The new stage is stored before the signal goes out, because the host reads stage() while it
// handles the signal. Setting the current stage again emits nothing and so rebuilds no page.
void PasskeyHostState::setStage(PasskeyHostStage stage)
{
    if (_stage == stage) {
        return;
    }
    _stage = stage;
    emit stageChanged(stage);
}

// Fetches the request, checks that the profile has keys, then decides between running at once and
// asking for an unlock. The chain yields true just for the first case; false means that it has
// already failed or is waiting at the lock screen, so nothing more is done here.
void PasskeyHostState::start()
{
    QPointer<PasskeyHostState> self(this);
    _s.channel.getRequest()
        .then(base::continuationContext(), base::whileAlive(this,
                                                            [this](const PasskeyPlatformRequest& request) {
                                                                // Kept for the whole run: the later steps
                                                                // dereference it without checking.
                                                                _request = request;
                                                                return _s.secureStore.hasKeyPair();
                                                            }))
        .unwrap()
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this](bool hasKeys) -> QFuture<bool> {
                                   // Without a key pair there is no profile to unlock, so the
                                   // request is refused before a lock screen is built.
                                   if (!hasKeys) {
                                       fail(hollin::kDomNotAllowedError.toString(), kPasskeyNoProfile.toString());
                                       return base::readyFuture(false);
                                   }
                                   return _s.channel.session().then(
                                       base::continuationContext(),
                                       base::whileAlive(this, [this](const std::optional<QString>& slot) {
                                           // Both conditions count: an open session skips the lock
                                           // screen only for a request marked fresh. A slot name
                                           // that cannot be read falls back to the main profile.
                                           if (slot && _request->fresh) {
                                               _auth = kPasskeyAuthFresh.toString();
                                               // This engine only: the main window's choice stays stored.
                                               _s.scope.adopt(profileSlotFromName(*slot).value_or(ProfileSlot::main));
                                               return true;
                                           }
                                           // The run pauses here; unlocked() picks it up again
                                           // once the lock screen reports success.
                                           setStage(PasskeyHostStage::locked);
                                           return false;
                                       }));
                               }))
        .unwrap()
        .then(base::continuationContext(), [self](QFuture<bool> done) {
            bool unlocked = false;
            try {
                unlocked = done.result();
            } catch (...) {
                // The object may have been destroyed while the chain ran, in which case nobody is
                // left to report to.
                if (self) {
                    const std::exception_ptr error = std::current_exception();
                    self->debug(kPasskeyStartFailedLine + errorTextWithTrace(error));
                    self->fail(kPasskeyErrorUnknown.toString(), errorText(error));
                }
                return;
            }
            if (self && unlocked) {
                self->runUnlocked();
            }
        });
}

// Counts only while the lock screen is up. The first call moves the stage to working, so a second
// report from the same lock screen cannot start the work twice.
void PasskeyHostState::unlocked()
{
    if (_stage != PasskeyHostStage::locked || _done) {
        return;
    }
    runUnlocked();
}

// The keys the request needed are gone with the profile, so the request ends as cancelled, with no
// event recorded.
void PasskeyHostState::profileWiped()
{
    fail(kPasskeyErrorCancel.toString(), kPasskeyProfileWiped.toString());
}

// Starts the work the request asks for, with the index published first in each of the three cases.
// Reached from start() when the session was reusable, or from unlocked(); in both cases the
// request has been set.
void PasskeyHostState::runUnlocked()
{
    setStage(PasskeyHostStage::working);
    const auto publish = [this]() { return _s.passkeys.publishIndex({.foreground = false, .justLeft = false}); };
    QFuture<void> run;
    try {
        const PasskeyPlatformRequest& request = *_request;
        const QString json = request.requestJson.value_or(QString());
        if (request.isCreate()) {
            const auto creation = hollin::PasskeyCreationRequest::parse(json, request.fallbackRpId());
            // Set before the slow steps begin, so that the working page can name the site while
            // they run.
            _status = PasskeyHostStatus{true, creation.rpId};
            emit statusChanged();
            run = publish()
                      .then(base::continuationContext(),
                            base::whileAlive(this, [this, creation]() { return create(creation); }))
                      .unwrap();
        } else if (request.isUnlock()) {
            // Opens the session for the main window's profile; the program expects no answer.
            run = publish();
        } else {
            const auto assertion = hollin::PasskeyAssertionRequest::parse(json, request.fallbackRpId());
            _status = PasskeyHostStatus{false, assertion.rpId};
            emit statusChanged();
            run = publish()
                      .then(base::continuationContext(),
                            base::whileAlive(this, [this, assertion]() { return sign(assertion); }))
                      .unwrap();
        }
    } catch (...) {
        // A request that cannot be parsed throws before there is a future. Turning that into a
        // failed future sends it through the same handler as a failure in a later step.
        run = base::failedFuture<void>(std::current_exception());
    }
    QPointer<PasskeyHostState> self(this);
    run.then(base::continuationContext(), [self](QFuture<void> done) {
        try {
            // Rethrows what the chain failed with. Success needs nothing here, since create() and
            // sign() deliver their own answers.
            done.waitForFinished();
        } catch (...) {
            if (self) {
                self->operationFailed(std::current_exception());
            }
        }
    });
}

// Registers the passkey, announces the vault change, publishes the index, records the event and
// only then answers. Each step waits for the one before, so the caller gets no success while the
// index or the event is still pending, and a failure on the way ends in operationFailed() instead.
QFuture<void> PasskeyHostState::create(const hollin::PasskeyCreationRequest& request)
{
    const QString origin = passkeyOriginFor(*_request, request.rpId);
    return _s.passkeys.registerPasskey(request)
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this, request, origin](const PasskeyRegistration& registration) {
                                   return _s.channel.vaultChanged()
                                       .then(base::continuationContext(), base::whileAlive(this, [this]() {
                                                 // Sent after the channel has been told of the change
                                                 // and before the index is published again.
                                                 PasskeyService::signalProviderWrote();
                                                 return _s.passkeys.publishIndex({});
                                             }))
                                       .unwrap()
                                       .then(base::continuationContext(), base::whileAlive(this, [this, request]() {
                                                 return recordEvent(kPasskeyResultOk.toString(), request.rpId,
                                                                    request.userName);
                                             }))
                                       .unwrap()
                                       .then(base::continuationContext(),
                                             base::whileAlive(this, [this, request, origin, registration]() {
                                                 complete(PasskeyService::registrationResponse(registration.key, origin,
                                                                                               request));
                                             }));
                               }))
        .unwrap();
}

// Settles on one record, derives its key, records the event and answers last. The record comes
// from the request's own id, from the single match, or from the user's choice on the pick page,
// for which the chain waits.
QFuture<void> PasskeyHostState::sign(const hollin::PasskeyAssertionRequest& request)
{
    const QString origin = passkeyOriginFor(*_request, request.rpId);
    return _s.passkeys.recordsFor(request.rpId)
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this, request](const QList<VaultRecord>& records) -> QFuture<VaultRecord> {
                                   const auto credentialOf = [](const VaultRecord& record) {
                                       return record.fields().value(kPasskeyFieldCredentialId.toString());
                                   };
                                   // The message matters beyond its text: operationFailed()
                                   // compares it to tell a missing passkey from other refusals.
                                   const auto refuse = [](QStringView message) {
                                       return base::failedFuture<VaultRecord>(std::make_exception_ptr(
                                           hollin::WebAuthnRequestException(hollin::kDomNotAllowedError.toString(),
                                                                            message.toString())));
                                   };
                                   // With no record named, the ones the request allows are
                                   // gathered. None is a refusal, one is used without asking, and
                                   // two or more go to the picker: of three records with two
                                   // allowed, the user sees two rows.
                                   if (!_request->recordId) {
                                       QList<VaultRecord> candidates;
                                       for (const VaultRecord& record : records) {
                                           if (request.allows(credentialOf(record))) {
                                               candidates.append(record);
                                           }
                                       }
                                       if (candidates.isEmpty()) {
                                           return refuse(kPasskeyNoSuchPasskey);
                                       }
                                       if (candidates.size() == 1) {
                                           return base::readyFuture(candidates.front());
                                       }
                                       return pick(candidates);
                                   }
                                   // A named record must still pass the request's own filter. One
                                   // that exists but is not allowed is refused with a different
                                   // message from one that is not found, so the first is recorded
                                   // as an error and the second as missing.
                                   for (const VaultRecord& record : records) {
                                       if (record.id() == *_request->recordId) {
                                           if (!request.allows(credentialOf(record))) {
                                               return refuse(kPasskeyCredentialNotAllowed);
                                           }
                                           return base::readyFuture(record);
                                       }
                                   }
                                   return refuse(kPasskeyNoSuchPasskey);
                               }))
        .unwrap()
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this, request, origin](const VaultRecord& record) {
                                   return _s.passkeys.keyFor(record)
                                       .then(base::continuationContext(),
                                             base::whileAlive(this, [this, request, origin,
                                                                     record](const hollin::webauthn::PasskeyKey& key) {
                                                 // Stays empty when the record has no user name
                                                 // field, which keeps the event free of a made-up
                                                 // blank name.
                                                 std::optional<QString> user;
                                                 if (const QString* name = record.fields().find(
                                                         kPasskeyFieldUserName.toString())) {
                                                     user = *name;
                                                 }
                                                 return recordEvent(kPasskeyResultOk.toString(), request.rpId, user)
                                                     .then(base::continuationContext(),
                                                           base::whileAlive(this, [this, request, origin, record,
                                                                                   key]() {
                                                               complete(PasskeyService::assertionResponse(
                                                                   _request->clientDataHash, key, origin, record,
                                                                   request));
                                                           }));
                                             }))
                                       .unwrap();
                               }))
        .unwrap();
}

// Returns a future that choose() completes. The candidates and the promise are in place before the
// stage changes, because the host builds the pick page during that signal and reads the candidates
// from there.
QFuture<VaultRecord> PasskeyHostState::pick(const QList<VaultRecord>& candidates)
{
    _candidates = candidates;
    _choice = std::make_shared<QPromise<VaultRecord>>();
    _choice->start();
    QFuture<VaultRecord> chosen = _choice->future();
    setStage(PasskeyHostStage::pick);
    return chosen;
}

// Ignores anything that is not a current choice: a wrong stage, a choice already made, or an index
// out of range, such as 2 when there are two candidates.
void PasskeyHostState::choose(int index)
{
    if (_stage != PasskeyHostStage::pick || !_choice || index < 0 || index >= _candidates.size()) {
        return;
    }
    // A copy, since the list it comes from is cleared below.
    const VaultRecord record = _candidates.at(index);
    // Taking the promise out of the member first means that a second tap finds none and is
    // dropped.
    const std::shared_ptr<QPromise<VaultRecord>> choice = std::exchange(_choice, nullptr);
    _candidates.clear();
    setStage(PasskeyHostStage::working);
    // Done last, so the stage is already working when the waiting part of sign() goes on.
    choice->addResult(record);
    choice->finish();
}

// Turns an exception into an event and a failure answer. A WebAuthn refusal keeps its own name and
// message; anything else is reported as unknown and logged with its trace.
void PasskeyHostState::operationFailed(const std::exception_ptr& error)
{
    // Parsing may be what failed, so the site is taken from the request's fallback instead of a
    // parsed value.
    const QString rpId = _request ? _request->fallbackRpId().value_or(QString()) : QString();
    QString name;
    QString message;
    QString result = kPasskeyResultError.toString();
    try {
        std::rethrow_exception(error);
    } catch (const hollin::WebAuthnRequestException& e) {
        name = e.name();
        message = e.message();
        // An invalid state is recorded as a passkey that exists, and the message for no such
        // passkey as missing. Other refusals keep the general error result set above.
        if (name == hollin::kDomInvalidStateError) {
            result = kPasskeyResultExists.toString();
        } else if (message == kPasskeyNoSuchPasskey) {
            result = kPasskeyResultMissing.toString();
        }
    } catch (...) {
        name = kPasskeyErrorUnknown.toString();
        message = errorText(error);
        debug(QStringLiteral("[Passkey] ") + mode() + QStringLiteral(" failed: ") + errorTextWithTrace(error));
    }
    // The answer waits for the event to be written. For an unlock request nothing is written and
    // the failure follows directly.
    recordEvent(result, rpId, std::nullopt)
        .then(base::continuationContext(), base::whileAlive(this, [this, name, message]() { fail(name, message); }));
}

// Writes one line of passkey history with the time, the site and how the run was authorised.
// Unlock requests leave none, as they concern no site or account.
QFuture<void> PasskeyHostState::recordEvent(const QString& result, const QString& rpId,
                                            const std::optional<QString>& user)
{
    if (_request && _request->isUnlock()) {
        return base::readyFuture();
    }
    PasskeyEvent event;
    event.timeMs = _s.clock.nowMs();
    // Everything that is not a registration counts as an assertion, since unlock requests have
    // already returned.
    event.event = (_request && _request->isCreate() ? kPasskeyEventRegister : kPasskeyEventAssert).toString();
    event.result = result;
    event.rpId = rpId;
    event.user = user;
    event.auth = _auth;
    return _s.events.append(event);
}

// Hands the response to the channel and ends the run. It shares the done flag with fail(), so
// whichever comes first wins and the other does nothing.
void PasskeyHostState::complete(const QString& responseJson)
{
    if (_done) {
        return;
    }
    _done = true;
    (void)_s.channel.complete(responseJson).onFailed(base::continuationContext(), [](const QException& e) {
        qDebug().noquote() << QStringLiteral("[Passkey] complete failed: ") + errorText(e);
    });
    emit finished();
}

// The failing counterpart of complete(), used for refusals, errors and a wiped profile. A wipe
// reported after a success has been sent, for example, changes nothing.
void PasskeyHostState::fail(const QString& name, const QString& message)
{
    if (_done) {
        return;
    }
    _done = true;
    debug(kPasskeyFailLine + name + QStringLiteral(": ") + message);
    (void)_s.channel.fail(name, message).onFailed(base::continuationContext(), [](const QException& e) {
        qDebug().noquote() << QStringLiteral("[Passkey] fail failed: ") + errorText(e);
    });
    emit finished();
}

// The first non-empty value of user name and display name, else the record's title. A record with
// an empty user name and the display name "Ann" is titled "Ann".
QString passkeyAccountTitle(const VaultRecord& record)
{
    for (const QStringView key : {kPasskeyFieldUserName, kPasskeyFieldUserDisplayName}) {
        const QString value = record.fields().value(key.toString());
        if (!value.isEmpty()) {
            return value;
        }
    }
    return record.title();
}

// Gives the display name when it adds something to the title. User name "ann" with display name
// "Ann Lee" gives "Ann Lee"; with no user name the title is already the display name, so there is
// no second line.
std::optional<QString> passkeyAccountSubtitle(const VaultRecord& record)
{
    const QString display = record.fields().value(kPasskeyFieldUserDisplayName.toString());
    if (display.isEmpty() || display == passkeyAccountTitle(record)) {
        return std::nullopt;
    }
    return display;
}

// Takes ownership of the state by becoming its parent, so the two end together. The lock maker is
// kept and called when the locked stage is reached.
PasskeyHost::PasskeyHost(PasskeyHostState* state, LockMaker lock, QWidget* parent)
    : QWidget(parent), _state(state), _lock(std::move(lock))
{
    setObjectName(QStringLiteral("PasskeyHost"));
    _state->setParent(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(_state, &PasskeyHostState::stageChanged, this, &PasskeyHost::rebuild);
    // The working page is already up when the status becomes known, so the text is changed in
    // place without building the page again.
    connect(_state, &PasskeyHostState::statusChanged, this, [this]() {
        if (_statusPanel) {
            _statusPanel->setStatus(statusText());
        }
    });
    // The first page is built by hand, as no stage change has been signalled yet.
    rebuild();
}

PasskeyHost::~PasskeyHost() = default;

// The request is fetched on the first show and not again when the window is hidden and shown.
// Queuing the call lets the show event finish before the work begins.
void PasskeyHost::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!_started) {
        _started = true;
        QMetaObject::invokeMethod(_state, &PasskeyHostState::start, Qt::QueuedConnection);
    }
}

// The panel holds finished text, so a new language needs it to be put together again.
void PasskeyHost::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange && _statusPanel) {
        _statusPanel->setStatus(statusText());
    }
}

// None until the request has been parsed; the working page then shows its panel without a status.
std::optional<QString> PasskeyHost::statusText() const
{
    const std::optional<PasskeyHostStatus>& status = _state->status();
    if (!status) {
        return std::nullopt;
    }
    const auto texts = l10n(this);
    return status->creating ? texts->passkeyCreatingFor(status->rpId) : texts->passkeySigningIn(status->rpId);
}

// Replaces the page with the one for the current stage. The new page is made before the old one is
// dropped.
void PasskeyHost::rebuild()
{
    QWidget* next = nullptr;
    switch (_state->stage()) {
    case PasskeyHostStage::loading:
    case PasskeyHostStage::working:
        // Loading and working look the same, so a run that needs no unlock keeps its page. The
        // check relies on the object name that brandPage() sets; the two must stay equal.
        if (_page && _page->objectName() == QLatin1String("passkeyWorking")) {
            return;
        }
        next = brandPage();
        break;
    case PasskeyHostStage::locked: {
        LockScreenOptions options;
        // The lock page's callbacks hold a guarded pointer, so a late call after the state is gone
        // does nothing.
        QPointer<PasskeyHostState> state(_state);
        options.onUnlocked = [state](bool) {
            if (state) {
                state->unlocked();
            }
        };
        options.onWiped = [state]() {
            if (state) {
                state->profileWiped();
            }
        };
        next = _lock(options);
        // A name given by the maker of the lock screen is kept; the default fills in when there is
        // none.
        next->setObjectName(next->objectName().isEmpty() ? QStringLiteral("passkeyLock") : next->objectName());
        break;
    }
    case PasskeyHostStage::pick:
        next = pickPage();
        break;
    }
    if (_page) {
        _page->hide();
        // Deleted later because the change often starts inside the old page, for example in the
        // tap handler of an account row, which must return before its widget goes away.
        _page->deleteLater();
    }
    _page = next;
    layout()->addWidget(next);
    // A child added to a window that is already visible starts out hidden, so it is shown here.
    // While the host itself is not yet visible, the page appears together with it.
    if (next->isHidden() && isVisible()) {
        next->show();
    }
}

// Builds the page for loading and working. It takes the status known at this moment, so when it
// follows the pick page it names the site from the start.
QWidget* PasskeyHost::brandPage()
{
    auto* panel = new mosswick::PinPadStatusPanel(statusText());
    panel->setObjectName(QStringLiteral("passkeyStatus"));
    _statusPanel = panel;
    auto* body = new mosswick::AuthBrandBody(kPasskeyWindowTitle.toString(), appLogo(), panel);
    auto* page = new mosswick::AuthScaffold({.body = body, .background = new mosswick::MatrixWallpaper});
    page->setObjectName(QStringLiteral("passkeyWorking"));
    return page;
}

// Builds the list of accounts from the state's candidates, one row each and in the same order,
// since a row reports its choice by position.
QWidget* PasskeyHost::pickPage()
{
    const auto texts = l10n(this);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, kPickerGap, 0, 0);
    column->setSpacing(kPickerGap);
    auto* heading = new mosswick::TextView(texts->passkeyChooseAccount());
    heading->setObjectName(QStringLiteral("passkeyChooseAccount"));
    heading->setAlignment(Qt::AlignHCenter);
    heading->setStyleProvider([](const QWidget* w) { return mosswick::AppTheme::of(w).textTheme.titleLarge; });
    column->addWidget(heading);

    auto* rows = new QWidget;
    auto* list = new QVBoxLayout(rows);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    const QList<VaultRecord>& candidates = _state->candidates();
    QPointer<PasskeyHostState> state(_state);
    for (int i = 0; i < candidates.size(); ++i) {
        mosswick::RecordListItem::Options o;
        o.icon = mosswick::icons::key();
        o.title = passkeyAccountTitle(candidates.at(i));
        o.subtitle = passkeyAccountSubtitle(candidates.at(i));
        // A line between rows but not after the last: with three candidates, rows 0 and 1 have one
        // and row 2 has none.
        o.showDivider = i + 1 < candidates.size();
        // The index stays valid as long as the pick stage lasts; choose() checks it again before
        // use.
        o.onTap = [state, i]() {
            if (state) {
                state->choose(i);
            }
        };
        auto* row = new mosswick::RecordListItem(std::move(o));
        row->setObjectName(QStringLiteral("passkeyAccount"));
        list->addWidget(row);
    }
    // Takes up the spare height, so that a short list stays at the top instead of spreading out.
    list->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("passkeyAccounts"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(rows);
    column->addWidget(scroll, 1);

    auto* page = new mosswick::AuthScaffold({.body = content, .background = new mosswick::MatrixWallpaper});
    page->setObjectName(QStringLiteral("passkeyPick"));
    // This page has no status panel. Clearing the pointer keeps later status or language changes
    // away from the panel of the page being replaced.
    _statusPanel = nullptr;
    return page;
}

// Sets up the root of the passkey window: services first, then theme, texts and navigator, and the
// first page last, so that these are in place when the page is shown. A given home widget takes
// the place of the passkey host.
PasskeyApp::PasskeyApp(ApplicationServices& services, QWidget* home, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PasskeyApp"));
    services.setRootWidget(this);
    services.profileScope().load();
    mosswick::KitContext& kit = mosswick::KitContext::of(this);
    kit.setTimeSources(&services.clock(), &services.timers());
    kit.theme().setThemes(mosswick::buildAppTheme(mosswick::Brightness::light),
                          mosswick::buildAppTheme(mosswick::Brightness::dark));
    const QString themeMode = services.flags().themeModeKey();
    mosswick::Brightness brightness = mosswick::Brightness::light;
    // A stored "dark" or "light" decides by itself; any other value follows the platform. Where no
    // platform is available the result is light.
    if (themeMode == QLatin1String("dark")) {
        brightness = mosswick::Brightness::dark;
    } else if (themeMode != QLatin1String("light") && services.environment().platform &&
               services.environment().platform->brightness() == engine::PlatformBrightness::dark) {
        brightness = mosswick::Brightness::dark;
    }
    kit.theme().setBrightness(brightness, false);

    // The locale comes from the stored code together with the system's preferred ones, and its
    // reading direction is applied to the whole window.
    auto* localizations = new LocalizationsScope(
        resolveCatalogueLocale(services.flags().localeCode(), LocaleResolver::systemPreferredLocales()), this);
    setLayoutDirection(localizations->layoutDirection());
    // Read, changed and written back, so that the toolkit's other texts keep their values.
    mosswick::ToolkitTexts toolkit = kit.toolkitTexts();
    toolkit.close = localizations->catalogue()->closeLabel();
    kit.setToolkitTexts(toolkit);

    auto* navigator = new mosswick::Navigator(this);
    navigator->setObjectName(QStringLiteral("rootNavigator"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(navigator);
    kit.setRootNavigator(navigator);
    navigator->push(new mosswick::PageRoute(home ? home : makeHost(services)));
    // When this widget is itself the top-level window, the title is left alone.
    if (QWidget* w = window(); w && w != this) {
        w->setWindowTitle(kPasskeyWindowTitle.toString());
    }
}

PasskeyApp::~PasskeyApp() = default;

// The state is created without a parent, and the host adopts it in its constructor.
PasskeyHost* PasskeyApp::makeHost(ApplicationServices& services)
{
    auto* state = new PasskeyHostState(PasskeyHostServices{services.passkeyChannel(), services.passkeys(),
                                                           services.secureStore(), services.profileScope(),
                                                           services.passkeyEvents(), services.clock()});
    // The maker runs later, when the locked stage is reached, so the root screens have to outlive
    // the host.
    RootScreens* screens = &services.rootScreens();
    return new PasskeyHost(state, [screens](const LockScreenOptions& options) { return screens->lock(options); });
}

} // namespace app
