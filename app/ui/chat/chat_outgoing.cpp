/*
 * Turns the composer's text into an encrypted message, stores it and hands it to the companion,
 * and also carries out the manual hand-offs of stored messages. A send runs from the composer
 * through a worker that encrypts, then the chat store, then, for new messages only, an automatic
 * push that the send does not wait for. Both kinds of push go through pushOutgoing, which keeps
 * the set of messages shown as being pushed. Manual hand-offs raise a counter that, with the
 * paired clients, decides whether the companion promo is shown. Results may arrive after the
 * screen is gone, so continuations check the object's lifetime and isShown() before touching the
 * screen.
 */
#include "app/ui/chat/chat_outgoing.h"

#include "app/crypto/envelope.h"
#include "app/crypto/identity_keys.h"
#include "app/services/app_flags.h"
#include "app/services/chat_store.h"
#include "app/services/local_api_service.h"
#include "app/services/secure_store.h"
#include "app/utils/cancellation.h"
#include "app/utils/error_text.h"
#include "base/clock.h"
#include "base/futures.h"
#include "base/guarded_continuation.h"
#include "base/isolate_task.h"

#include <QDebug>

#include <exception>
#include <utility>

namespace app {

namespace {

void logFailure(QStringView line, const std::exception_ptr& error)
{
    qDebug().noquote() << line.toString() + errorTextWithTrace(error);
}

} // namespace

ChatCompanion::~ChatCompanion() = default;

QFuture<OutgoingPushResult> LocalApiCompanion::notifyOutgoing(const QString& armored, const QString& peer)
{
    // Without an API the answer is a finished future, so callers chain on it the same way and need
    // no test of their own.
    return _api ? _api->notifyOutgoing(armored, peer) : base::readyFuture(OutgoingPushResult::unasked());
}

QFuture<OutgoingPushResult> LocalApiCompanion::pushMessage(const QString& peer, const ChatMessage& message)
{
    return _api ? _api->pushMessage(peer, message) : base::readyFuture(OutgoingPushResult::unasked());
}

ChatOutgoingPort::~ChatOutgoingPort() = default;

// The services have been moved into _s, so _menu is built from _s and not from the parameter; this
// needs _s to be declared before _menu. The delete function keeps a pointer to the chat store,
// which must outlive this object.
ChatOutgoing::ChatOutgoing(ChatScreenState& state, ChatScreenServices services, const IdentityKeys& keys,
                           ChatOutgoingPort& port, QObject* parent)
    : QObject(parent), _state(state), _s(std::move(services)), _keys(keys),
      _port(port), _menu{_s.secureStore, _s.chats, _s.flags,
                         [chats = &_s.chats](const QString& peer) { return chats->deleteChat(peer); }}
{
    _offer = new ParluneOffer(_menu, this);
    // Pairing changes arrive through this signal, while the call that follows reads the starting
    // state.
    connect(&_s.secureStore.ipcClientsRevision(), &Revision::changed, this, [this]() { (void)refreshParlunePromo(); });
    (void)refreshParlunePromo();
}

ChatOutgoing::~ChatOutgoing()
{
    // QObject would drop the connection by itself, but only after this class's members are
    // destroyed; disconnecting first keeps a signal from reaching a half-destroyed object.
    QObject::disconnect(&_s.secureStore.ipcClientsRevision(), nullptr, this, nullptr);
}

bool ChatOutgoing::canSend() const
{
    // Text made of spaces alone is trimmed to nothing and cannot be sent. send() applies the same
    // two conditions itself, so it does not rely on the button's state.
    return !_sending && !_state.composer().text().trimmed().isEmpty();
}

// -- Sending

QFuture<void> ChatOutgoing::send()
{
    const QString text = _state.composer().text().trimmed();
    if (text.isEmpty() || _sending) {
        return base::readyFuture();
    }
    // The edited message is copied now, so the edit still reaches the right message if the
    // screen's state changes during encryption.
    const std::optional<ChatMessage> editing = _state.editing();
    // The comparison uses trimmed text: editing "hello" into "hello " just ends the edit, without
    // encrypting or storing anything.
    if (editing && text == editing->text()) {
        _state.cancelEditMessage();
        return base::readyFuture();
    }
    // Set before the worker starts, so a second call returns early until finishSend or failSend
    // clears it.
    _sending = true;
    emit changed();

    const QString peer = _state.peer();
    EnvelopeOptions options;
    // An edit keeps the metadata of the message it replaces; a new message starts with none. The
    // time is the moment of sending in both cases.
    options.meta = editing ? editing->meta() : std::nullopt;
    options.sentAt = _s.clock.nowUtc();
    // The worker gets its own copies of all it reads and no pointer to this object, so it can
    // finish even if the object is destroyed meanwhile.
    const IdentityKeys keys = _keys;
    // Sealed in a worker: the text may be long.
    QFuture<QString> sealed =
        base::runInWorker([text, peer, keys, options]() { return encryptEnvelope(text, peer, keys, options); });
    // The failure handler is not bound to this object's lifetime, so that an encryption or storing
    // error is logged even when nobody is left to show it to.
    QPointer<ChatOutgoing> self(this);
    return sealed
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this, editing, peer, text](const QString& armored) -> QFuture<void> {
                                   if (editing) {
                                       // An edit goes out by hand only: it is not pushed on its own.
                                       return _s.chats.editOutgoing(armored, editing->id(), peer, text);
                                   }
                                   return _s.chats.addOutgoing(armored, peer, text)
                                       .then(base::continuationContext(),
                                             base::whileAlive(this, [this](const ChatMessage& message) {
                                                 // Called only once the message is stored, since the
                                                 // push needs its id. The push is not part of the
                                                 // returned chain, so the composer is freed without
                                                 // waiting for the companion.
                                                 startAutomaticPush(message);
                                             }));
                               }))
        .unwrap()
        .then(base::continuationContext(), base::whileAlive(this, [this]() { finishSend(); }))
        .onFailed(base::continuationContext(), [self]() {
            const std::exception_ptr error = std::current_exception();
            if (isCancelled(error)) {
                return;
            }
            logFailure(kChatEncryptFailedLine, error);
            if (self) {
                self->failSend(errorText(error));
            }
        });
}

void ChatOutgoing::finishSend()
{
    if (!isShown()) {
        return;
    }
    _sending = false;
    // Clears the text and the edit together and focuses the composer.
    _state.cancelEditMessage();
    // Emitted last, so a listener that calls canSend() sees both the ended send and the cleared
    // composer.
    emit changed();
}

void ChatOutgoing::failSend(const QString& failure)
{
    if (!isShown()) {
        return;
    }
    // The text stays in the composer and an edit stays active.
    _sending = false;
    // Listeners learn that sending is possible again before the error is shown; with the text
    // kept, canSend() is true and the user can retry.
    emit changed();
    _port.showEncryptionError(failure);
}

void ChatOutgoing::startAutomaticPush(const ChatMessage& message)
{
    const QString peer = _state.peer();
    const QString id = message.id();
    const QString armored = message.armored();
    ChatCompanion* companion = &_s.companion;
    QPointer<ChatStore> chats(&_s.chats);
    // Marking the message as handed off is part of the push itself, so pushOutgoing shows it as
    // being pushed until the store has recorded the result.
    const auto push = [companion, chats, peer, id, armored]() {
        return companion->notifyOutgoing(armored, peer)
            .then(base::continuationContext(),
                  [chats, peer, id](const OutgoingPushResult& result) -> QFuture<OutgoingPushResult> {
                      // A refused push leaves the message unmarked. If the store is gone, an
                      // accepted result is still passed on, only without being recorded.
                      if (!result.accepted || !chats) {
                          return base::readyFuture(result);
                      }
                      // The manual hand-offs call this without the third argument; here it is
                      // given. The continuation only returns a captured value, so it may run on
                      // whichever thread finishes the marking.
                      return chats->markHandedOff(peer, id, true).then(QtFuture::Launch::Sync, [result]() {
                          return result;
                      });
                  })
            .unwrap();
    };
    // Nobody awaits this push: its failure is logged, and the message stays pending.
    (void)pushOutgoing(message, push).onFailed(base::continuationContext(), []() {
        const std::exception_ptr error = std::current_exception();
        if (!isCancelled(error)) {
            logFailure(kChatPushFailedLine, error);
        }
        // The handler has to return the same type as the future it continues; the value itself is
        // dropped.
        return OutgoingPushResult::unasked();
    });
}

// Runs push while the message is listed as being pushed, and hands its result or its failure on to
// the caller unchanged.
QFuture<OutgoingPushResult> ChatOutgoing::pushOutgoing(const ChatMessage& message,
                                                       std::function<QFuture<OutgoingPushResult>()> push)
{
    const QString id = message.id();
    if (isShown()) {
        // The mark is set before push() is called, so even a push that finishes at once finds it
        // to remove. The state receives the whole set each time, as several messages may be under
        // way.
        _pushing.insert(id);
        _state.setPushing(_pushing);
    }
    QPointer<ChatOutgoing> self(this);
    // Shared by success and failure. With messages a and b under way, the end of a passes on a set
    // holding only b.
    const auto done = [self, id]() {
        if (self && self->isShown()) {
            self->_pushing.remove(id);
            self->_state.setPushing(self->_pushing);
        }
    };
    return push()
        .then(base::continuationContext(),
              [self, done](const OutgoingPushResult& result) {
                  done();
                  // Only a refusal that carries a reason is reported here. A result that is
                  // neither accepted nor explained is left to the caller: handoffViaParlune opens
                  // the companion, the automatic push stays silent.
                  if (self && self->isShown() && !result.accepted && result.reason) {
                      self->_port.showPushRefused(result.noPeerChat());
                  }
                  return result;
              })
        .onFailed(base::continuationContext(), [done]() -> OutgoingPushResult {
            done();
            // Rethrowing keeps the future failed, so callers can log the error; the mark has
            // already been removed.
            std::rethrow_exception(std::current_exception());
        });
}

// -- Hand-offs

ChatHandoffActions ChatOutgoing::handoffActions(const ChatMessage& message) const
{
    // The link state is the one last read by refreshParlunePromo, not a fresh query; changed()
    // tells listeners when it differs.
    return {.file = message.qvfName().has_value(), .companionLinked = _companionLinked};
}

QFuture<void> ChatOutgoing::handoffCopy(const ChatMessage& message)
{
    // Copied because the message is only a reference and the steps below run later.
    const QString peer = _state.peer();
    const QString id = message.id();
    // The order matters: the message is marked only after the copy succeeded, and counted only
    // after it was marked. A failure at either step stops the rest, so the link offer is not armed
    // either.
    return _port.copyArmored(message.armored())
        .then(base::continuationContext(),
              base::whileAlive(this, [this, peer, id]() { return _s.chats.markHandedOff(peer, id); }))
        .unwrap()
        .then(base::continuationContext(), base::whileAlive(this,
                                                            [this]() {
                                                                countManualHandoff();
                                                                return _offer->afterCopy();
                                                            }))
        .unwrap();
}

QFuture<void> ChatOutgoing::handoffFile(const ChatMessage& message, std::function<QFuture<bool>()> action)
{
    const QString peer = _state.peer();
    const QString id = message.id();
    return action()
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this, peer, id](bool done) -> QFuture<void> {
                                   // False from the action means the file was not handed over: the
                                   // message stays unmarked and the count unchanged.
                                   if (!done) {
                                       return base::readyFuture();
                                   }
                                   // A file hand-off counts toward the promo like a copy, but
                                   // unlike handoffCopy it does not arm the link offer.
                                   return _s.chats.markHandedOff(peer, id).then(
                                       base::continuationContext(),
                                       base::whileAlive(this, [this]() { countManualHandoff(); }));
                               }))
        .unwrap();
}

QFuture<void> ChatOutgoing::handoffViaParlune(const ChatMessage& message)
{
    ChatCompanion* companion = &_s.companion;
    const QString peer = _state.peer();
    return pushOutgoing(message, [companion, peer, message]() { return companion->pushMessage(peer, message); })
        .then(base::continuationContext(), base::whileAlive(this, [this](const OutgoingPushResult& result) {
                  if (!isShown()) {
                      return;
                  }
                  // Three outcomes: accepted is confirmed, a refusal with a reason was already
                  // reported by pushOutgoing, and a result with neither opens the companion.
                  if (result.accepted) {
                      _port.showHandedOff();
                  } else if (!result.reason) {
                      _port.openCompanionApp();
                  }
              }));
}

void ChatOutgoing::companionAction(const ChatMessage& message)
{
    // Without a paired client nothing is pushed; the user is invited to link one instead.
    if (!_companionLinked) {
        _port.showLinkCompanionSheet();
        return;
    }
    (void)handoffViaParlune(message).onFailed(base::continuationContext(), []() {
        const std::exception_ptr error = std::current_exception();
        if (!isCancelled(error)) {
            logFailure(kChatPushFailedLine, error);
        }
    });
}

// -- The companion promo

void ChatOutgoing::countManualHandoff()
{
    // Raised before the refresh, so the hand-off that reaches kParlunePromoHandoffs can bring up
    // the promo at once.
    _s.flags.bumpHandoffManualCount();
    (void)refreshParlunePromo();
}

QFuture<void> ChatOutgoing::refreshParlunePromo()
{
    // Each call takes the next number, and only the newest may apply its result. If read 5 starts
    // while read 4 is still loading, the result of 4 is dropped even if it arrives last.
    const int read = ++_promoRead;
    return _s.secureStore.loadIpcClients()
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this, read](const QList<IpcClient>& clients) {
                                   if (read != _promoRead || !isShown()) {
                                       return;
                                   }
                                   const bool linked = !clients.isEmpty();
                                   // Read only as far as needed, in this order.
                                   const bool due = !linked && !_s.flags.parlunePromoDismissed() &&
                                                    _s.flags.handoffManualCount() >= kParlunePromoHandoffs;
                                   // Nothing is touched when both values are unchanged. A newly
                                   // paired client, for example, makes due false, hides the promo
                                   // and emits changed(); reaching the hand-off count alone only
                                   // updates the promo.
                                   if (due != _state.showPromo() || linked != _companionLinked) {
                                       _state.setShowPromo(due);
                                       const bool linkChanged = linked != _companionLinked;
                                       // Stored before the signal, so listeners that call
                                       // handoffActions get the new link state.
                                       _companionLinked = linked;
                                       if (linkChanged) {
                                           emit changed();
                                       }
                                   }
                               }))
        .onFailed(base::continuationContext(), []() {
            // A failed read leaves the promo and the link state as they were.
            const std::exception_ptr error = std::current_exception();
            if (!isCancelled(error)) {
                logFailure(u"[Chat] reading the paired clients failed: ", error);
            }
        });
}

void ChatOutgoing::dismissParlunePromo()
{
    // The flag is saved even when the screen is no longer shown. A refresh still loading reads it
    // only when its clients arrive, so it cannot bring the promo back.
    _s.flags.setParlunePromoDismissed();
    if (isShown()) {
        _state.setShowPromo(false);
    }
}

} // namespace app
