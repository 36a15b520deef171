/*
 * Pushes outgoing messages and sealed files to the paired companions, gathers their answers and
 * replays what has not been handed off yet. Each push has its own id; for a client that can
 * answer, a promise and a timer wait under that id until outgoingResult or the timeout takes the
 * entry out, whichever comes first. The answers of all clients asked are merged into one result,
 * and pushMessage marks the message as handed off when it was accepted. A replay sends the waiting
 * messages through pushMessage one after another, chat by chat, and stops when no paired client is
 * left. Two flags keep a single replay running and remember a request made meanwhile.
 */
#include "app/services/local_api_handoff.h"

#include "app/crypto/identity_keys.h"
#include "app/services/archive_store.h"
#include "app/services/chat_store.h"
#include "app/services/secure_store.h"
#include "base/encoding.h"
#include "base/futures.h"
#include "base/guarded_continuation.h"
#include "base/isolate_task.h"
#include "base/private_files.h"
#include "mosswick/src/files/file_helpers.h"

#include <QFileInfo>

#include <algorithm>

namespace app {

using local_api::boolText;
using local_api::errorText;
using local_api::fail;
using local_api::trimmedString;

namespace {

constexpr QLatin1String kPushIdAndAccepted{"pushId and accepted are required"};
// The capabilities steer the pushes: the first decides whether an answer is waited for, the second
// which clients are offered files.
constexpr QLatin1String kCapOutgoingResult{"outgoing_result"};
constexpr QLatin1String kCapOutgoingFile{"outgoing_file"};
// The first two reasons are only compared here and come from a client's answer; the last two are
// also set here. A client may send other texts, which are passed on as they are.
constexpr QLatin1String kReasonNoPeer{"no_peer"};
constexpr QLatin1String kReasonNoChat{"no_chat"};
constexpr QLatin1String kReasonTimeout{"timeout"};
constexpr QLatin1String kReasonSendError{"send_error"};

QString reasonText(const std::optional<QString>& reason)
{
    return reason.value_or(QStringLiteral("none"));
}

} // namespace

bool OutgoingPushResult::noPeerChat() const
{
    // Without a reason, as after an accepted push, both comparisons are false. The replay uses
    // this to leave the rest of a conversation alone.
    return reason == kReasonNoPeer || reason == kReasonNoChat;
}

LocalApiHandoff::LocalApiHandoff(LocalApiContext& context, QObject* parent) : QObject(parent), _context(context)
{}

LocalApiHandoff::~LocalApiHandoff() = default;

void LocalApiHandoff::addMethods(QvIpcHandlers& table)
{
    table.insert(kIpcOutgoingResult.toString(), local_api::route(this, &LocalApiHandoff::outgoingResult));
}

QString LocalApiHandoff::newPushId()
{
    // The counter keeps ids apart within one microsecond: with the clock at 5000 and the counter
    // at 3, two pushes get "5000-4" and "5000-5".
    return QString::number(_context.clock.nowMicros()) + QLatin1Char('-') + QString::number(++_pushCounter);
}

QFuture<LocalApiHandoff::OutgoingAck> LocalApiHandoff::sendOutgoing(const std::shared_ptr<QvIpcConnection>& connection,
                                                                    const QString& event, const base::Json& params)
{
    const QString pushId = newPushId();
    const bool answers = _context.capsOf(connection).contains(kCapOutgoingResult);
    // A client that did not announce the capability is not waited for, so its push counts as
    // accepted as soon as it is sent.
    QFuture<OutgoingAck> answered = base::readyFuture(OutgoingAck{true, std::nullopt});
    if (answers) {
        // Should the entry be dropped unanswered, destroying the promise cancels and finishes its
        // future without a result, so combine does not wait forever.
        auto answer = std::make_shared<QPromise<OutgoingAck>>();
        answer->start();
        answered = answer->future();
        // The entry is in place before the event is sent, so even an immediate answer finds its
        // id. The timer is kept in the entry and goes with it.
        _pendingPushes[pushId] = PendingPush{
            connection, answer,
            _context.timers.startOneShot(kOutgoingResultWait, [this, pushId, event]() { pushTimedOut(pushId, event); })};
    }
    // The params are shared by all targets, so the id goes into a copy for this one client.
    base::Json withId = params;
    withId["pushId"] = base::toJson(pushId);
    connection->sendEvent(QvIpcEvent{event, std::move(withId)});
    return answered;
}

void LocalApiHandoff::pushTimedOut(const QString& pushId, const QString& event)
{
    const auto pending = _pendingPushes.find(pushId);
    // No entry means that the answer came first, and there is nothing left to do.
    if (pending == _pendingPushes.end()) {
        return;
    }
    // Taken out first: the timer that calls this goes with it, after this returns.
    PendingPush timedOut = std::move(pending->second);
    // The entry is gone before the promise finishes, so nothing that continues from it can find
    // this push still pending.
    _pendingPushes.erase(pending);
    _context.debug(event + QStringLiteral(" pushId=") + pushId + QStringLiteral(": no outgoingResult"));
    timedOut.answer->addResult(OutgoingAck{false, QString(kReasonTimeout)});
    timedOut.answer->finish();
}

// Merges the answers of all clients asked into one result. Callers return before this when they
// have no one to ask; an empty list would come out as "send_error".
QFuture<OutgoingPushResult> LocalApiHandoff::combine(QList<QFuture<OutgoingAck>> acks)
{
    // Waits for every answer, so the slowest client sets the pace, bounded by its timer. The
    // continuation gets the futures themselves, which lets it look at one that ended without a
    // result.
    return QtFuture::whenAll(acks.begin(), acks.end()).then([](const QList<QFuture<OutgoingAck>>& done) {
        QList<OutgoingAck> answers;
        for (const QFuture<OutgoingAck>& ack : done) {
            // A push dropped with the service counts as unanswered.
            answers.append(ack.resultCount() > 0 ? ack.result() : OutgoingAck{false, QString(kReasonTimeout)});
        }
        // One client that took the push is enough, whatever the others said.
        if (std::any_of(answers.cbegin(), answers.cend(), [](const OutgoingAck& a) { return a.accepted; })) {
            return OutgoingPushResult{true, std::nullopt};
        }
        bool timedOut = false;
        for (const OutgoingAck& a : answers) {
            // A reason given by a client says more than a timeout, and the first one in the order
            // of the clients wins: "timeout", "no_chat", "no_peer" gives "no_chat". Only when
            // there are just timeouts is the result "timeout".
            if (a.reason && *a.reason != kReasonTimeout) {
                return OutgoingPushResult{false, a.reason};
            }
            timedOut = timedOut || a.reason.has_value();
        }
        return OutgoingPushResult{false, QString(timedOut ? kReasonTimeout : kReasonSendError)};
    });
}

QFuture<OutgoingPushResult> LocalApiHandoff::notifyOutgoing(const QString& armored, const QString& recipient)
{
    const QString event = kIpcOutgoingMessageEvent.toString();
    if (!_context.server()) {
        _context.debug(event + QStringLiteral(" skip: server not bound"));
        return base::readyFuture(OutgoingPushResult::unasked());
    }
    // Counts the unpaired connections too, so the log can tell "nobody connected" from "nobody
    // paired".
    const qsizetype total = _context.server()->connections().size();
    // Every paired client is asked here, whereas files go only to those with the capability for
    // them.
    const QList<std::shared_ptr<QvIpcConnection>> targets = _context.pairedConnections();
    const QString head = event + QStringLiteral(" recipient=") + recipient + QStringLiteral(" pairedClients=");
    if (targets.isEmpty()) {
        _context.debug(head + QStringLiteral("0 totalConnections=") + QString::number(total));
        return base::readyFuture(OutgoingPushResult::unasked());
    }
    const base::Json params{{"recipient", base::toJson(recipient)}, {"armored", base::toJson(armored)}};
    QList<QFuture<OutgoingAck>> acks;
    for (const std::shared_ptr<QvIpcConnection>& target : targets) {
        acks.append(sendOutgoing(target, event, params));
    }
    // Logged once all the answers are in. Only the number of targets is captured, so the wait does
    // not keep their connections alive.
    return combine(acks).then(
        base::continuationContext(),
        base::whileAlive(this, [this, head, asked = targets.size(), total](const OutgoingPushResult& result) {
            _context.debug(head + QString::number(asked) + QStringLiteral(" totalConnections=") + QString::number(total) +
                  QStringLiteral(" accepted=") + boolText(result.accepted) + QStringLiteral(" reason=") +
                  reasonText(result.reason));
            return result;
        }));
}

// Copies the file into the exchange folder, trying at most `attempts` times. `failed` counts the
// tries that went wrong and is handed back with the copy, as notifyOutgoingFile takes it for the
// index of the first target to serve.
QFuture<LocalApiHandoff::Export> LocalApiHandoff::exportForPush(const QString& file, const QString& name, int attempts,
                                                                int failed)
{
    const QString folder = _context.exchangeDir();
    // Asked for anew on each try, so a retry does not run into what a failed copy left under the
    // old name.
    const QString target = _context.exchangeCopyPath(name);
    // The worker gets plain values only and does not touch this object, which may be gone before
    // it ends.
    return base::runInWorker([file, folder, target]() {
               base::ensurePrivateFolder(folder);
               return mosswick::copyFileTo(file, target, {});
           })
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this, file, name, attempts, failed](QFuture<QString> copied) -> QFuture<Export> {
                                   // The step takes the future so that it sees a failure: result()
                                   // throws the copy's error here, and it is logged instead of
                                   // ending the chain.
                                   try {
                                       return base::readyFuture(Export{copied.result(), failed});
                                   } catch (const base::Error& e) {
                                       _context.debug(QStringLiteral("outgoing_file export failed: ") + errorText(e));
                                   }
                                   // With two attempts, the first failure gives 1 >= 2 and tries
                                   // again; the second gives 2 >= 2 and ends without a copy.
                                   if (failed + 1 >= attempts) {
                                       return base::readyFuture(Export{std::nullopt, failed + 1});
                                   }
                                   return exportForPush(file, name, attempts, failed + 1);
                               }))
        .unwrap();
}

QFuture<OutgoingPushResult> LocalApiHandoff::notifyOutgoingFile(const QString& file, const QString& recipient,
                                                                const QString& storedName)
{
    const QString event = kIpcOutgoingFileEvent.toString();
    const QList<std::shared_ptr<QvIpcConnection>> targets = _context.pairedConnections(kCapOutgoingFile);
    if (targets.isEmpty()) {
        _context.debug(event + QStringLiteral(" skip: no client with capability"));
        return base::readyFuture(OutgoingPushResult::unasked());
    }
    // One copy for every target; a target whose copy failed is skipped, and the
    // next one tries again.
    return exportForPush(file, storedName, int(targets.size()))
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this, event, targets, recipient, storedName](const Export& exported) {
                                   // Every try failed, so no client was told of the file.
                                   if (!exported.copy) {
                                       return base::readyFuture(OutgoingPushResult::unasked());
                                   }
                                   const base::Json params{{"recipient", base::toJson(recipient)},
                                                           {"path", base::toJson(*exported.copy)},
                                                           {"name", base::toJson(storedName)}};
                                   QList<QFuture<OutgoingAck>> acks;
                                   // Starts behind the skipped targets: with three of them and one
                                   // failed try, the first is left out and the second and third
                                   // get the copy.
                                   for (qsizetype i = exported.failed; i < targets.size(); ++i) {
                                       // A client may have left while the file was being copied.
                                       if (!targets[i]->isClosed()) {
                                           acks.append(sendOutgoing(targets[i], event, params));
                                       }
                                   }
                                   // All the remaining targets have closed, so there are no
                                   // answers to merge.
                                   if (acks.isEmpty()) {
                                       return base::readyFuture(OutgoingPushResult::unasked());
                                   }
                                   const QString head = event + QStringLiteral(" recipient=") + recipient +
                                                        QStringLiteral(" name=") + storedName +
                                                        QStringLiteral(" clients=") + QString::number(acks.size()) +
                                                        QStringLiteral(" of ") + QString::number(targets.size());
                                   return combine(acks).then(
                                       base::continuationContext(),
                                       base::whileAlive(this, [this, head](const OutgoingPushResult& result) {
                                           _context.debug(head + QStringLiteral(" accepted=") + boolText(result.accepted) +
                                                 QStringLiteral(" reason=") + reasonText(result.reason));
                                           return result;
                                       }));
                               }))
        .unwrap();
}

QFuture<OutgoingPushResult> LocalApiHandoff::pushMessage(const QString& peer, const ChatMessage& message)
{
    QFuture<OutgoingPushResult> pushed;
    // A message with a stored sealed file is pushed as that file, any other as its armored text.
    if (const std::optional<QString>& stored = message.qvfName()) {
        const QString file = _context.archive.resolveQvf(peer, *stored);
        // When the archive no longer holds the file, nobody is asked and the message is not
        // marked.
        if (!QFileInfo(file).isFile()) {
            return base::readyFuture(OutgoingPushResult::unasked());
        }
        pushed = notifyOutgoingFile(file, peer, *stored);
    } else {
        pushed = notifyOutgoing(message.armored(), peer);
    }
    const QString id = message.id();
    return pushed
        .then(
            base::continuationContext(),
            base::whileAlive(this,
                             [this, peer, id](const OutgoingPushResult& result) {
                                 // The message stays unmarked, so a later replay picks it up
                                 // again.
                                 if (!result.accepted) {
                                     return base::readyFuture(result);
                                 }
                                 // The result is passed on only after the mark is stored, so a
                                 // caller that goes on from it finds the message already marked.
                                 return _context.chats.markHandedOff(peer, id, true).then([result]() { return result; });
                             }))
        .unwrap();
}

QFuture<base::Json> LocalApiHandoff::outgoingResult(const std::shared_ptr<QvIpcConnection>& connection,
                                                    const base::Json& params)
{
    // Only the pairing is asked for, not an unlocked profile, unlike for the file requests.
    local_api::requirePaired(connection);
    const QString pushId = trimmedString(params, "pushId");
    const auto accepted = params.find("accepted");
    // "accepted" has to be a JSON boolean; the text "true" or the number 1 is refused.
    if (pushId.isEmpty() || accepted == params.end() || !accepted->is_boolean()) {
        fail(kIpcBadRequest, kPushIdAndAccepted);
    }
    const QString head = kIpcOutgoingResult.toString() + QStringLiteral(" pushId=") + pushId;
    const auto pending = _pendingPushes.find(pushId);
    // An answer that comes after the timeout is normal, so it is logged and gets an empty object,
    // not an error.
    if (pending == _pendingPushes.end()) {
        _context.debug(head + QStringLiteral(": late/unknown"));
        return base::readyFuture(base::Json::object());
    }
    // Push ids can be guessed: only the connection a push went to may answer it.
    if (pending->second.connection.lock() != connection) {
        _context.debug(head + QStringLiteral(": answered by a connection it did not go to, ignored"));
        return base::readyFuture(base::Json::object());
    }
    // Taken out before it is answered, so neither a second answer with this id nor the timer can
    // finish the promise again.
    PendingPush answered = std::move(pending->second);
    _pendingPushes.erase(pending);
    const QString reason = trimmedString(params, "reason");
    // A refusal without a reason becomes "send_error", so combine finds a reason with every
    // refusal. A reason sent along with an acceptance is dropped.
    answered.answer->addResult(accepted->get<bool>()
                                   ? OutgoingAck{true, std::nullopt}
                                   : OutgoingAck{false, reason.isEmpty() ? QString(kReasonSendError) : reason});
    answered.answer->finish();
    return base::readyFuture(base::Json::object());
}

// ---------------------------------------------------------------- replay


bool LocalApiHandoff::canPush() const
{
    return _context.hasLivePairedClient();
}

void LocalApiHandoff::replayUnsent()
{
    // While a replay runs, a request is only noted, and several of them together lead to one more
    // round. Two replays side by side could push the same message twice.
    if (_replayRunning) {
        _replayAgain = true;
        return;
    }
    _replayRunning = true;
    replayRound();
}

void LocalApiHandoff::replayRound()
{
    // Cleared at the start of the round, so a request that comes at any later point of it, the
    // delay included, brings another round.
    _replayAgain = false;
    // Used by both failure handlers at the end of the chain. The running flag must be cleared
    // there, or later calls of replayUnsent would only set the other flag and no replay would
    // start again.
    const auto stop = [this](const QString& failure) {
        _context.debug(QStringLiteral("replay unsent failed: ") + failure);
        _replayRunning = false;
    };
    _context.delay(kReplayUnsentDelay)
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this]() -> QFuture<bool> {
                                   // Asked after the delay, as the client may have left by then.
                                   // False means the round stopped early.
                                   if (!canPush()) {
                                       return base::readyFuture(false);
                                   }
                                   return _context.secureStore.loadKeyPair()
                                       .then(base::continuationContext(),
                                             base::whileAlive(this,
                                                              [this](const IdentityKeys& keys) {
                                                                  return _context.chats.chats(keys.address());
                                                              }))
                                       .unwrap()
                                       .then(base::continuationContext(),
                                             base::whileAlive(this,
                                                              [this](const QList<ChatSummary>& chats) {
                                                                  QStringList peers;
                                                                  for (const ChatSummary& chat : chats) {
                                                                      // Chats with nothing unsent are left out, so their
                                                                      // messages are not even loaded.
                                                                      if (chat.unsentCount > 0) {
                                                                          peers << chat.peer;
                                                                      }
                                                                  }
                                                                  return replayChats(peers, 0);
                                                              }))
                                       .unwrap();
                               }))
        .unwrap()
        .then(base::continuationContext(), base::whileAlive(this,
                                                            [this](bool finished) {
                                                                // The next round begins with the running flag still
                                                                // set, so no other replay can slip in between. A
                                                                // round that stopped for want of a client is not
                                                                // repeated, even when a request was noted.
                                                                if (finished && _replayAgain) {
                                                                    replayRound();
                                                                    return;
                                                                }
                                                                _replayRunning = false;
                                                            }))
        .onFailed(base::continuationContext(),
                  base::whileAlive(this, [stop](const base::Error& e) { stop(errorText(e)); }))
        .onFailed(base::continuationContext(), base::whileAlive(this, [stop]() { stop(QStringLiteral("unknown")); }));
}

// Replays the chats from `index` on, one after another: each step calls this again with the next
// index once its chat is done. True means the end was reached; false from any chat ends the whole
// replay.
QFuture<bool> LocalApiHandoff::replayChats(const QStringList& peers, qsizetype index)
{
    if (index >= peers.size()) {
        return base::readyFuture(true);
    }
    const QString peer = peers[index];
    // The messages are loaded only when the chat's turn comes, so they show the marks set up to
    // then.
    return _context.chats.messages(peer)
        .then(base::continuationContext(),
              base::whileAlive(
                  this, [this, peer](const QList<ChatMessage>& messages) { return replayMessages(peer, messages, 0); }))
        .unwrap()
        .then(base::continuationContext(),
              base::whileAlive(this, [this, peers, index](
                                         bool goOn) { return goOn ? replayChats(peers, index + 1) : base::readyFuture(false); }))
        .unwrap();
}

QFuture<bool> LocalApiHandoff::replayMessages(const QString& peer, const QList<ChatMessage>& messages, qsizetype index)
{
    // A message waits when it is outgoing, not yet handed off, and has something to push: a sealed
    // file or armored text.
    const auto waiting = [](const ChatMessage& m) {
        return m.outgoing() && !m.handedOff() && (m.qvfName().has_value() || !m.armored().isEmpty());
    };
    // Skips in a plain loop, without a future for each message: when only the messages at 2 and 3
    // wait, index 0 moves straight to 2.
    while (index < messages.size() && !waiting(messages[index])) {
        ++index;
    }
    if (index >= messages.size()) {
        return base::readyFuture(true);
    }
    // Checked before every push, as clients can leave during a long replay. False ends the other
    // chats too.
    if (!canPush()) {
        return base::readyFuture(false);
    }
    // The next message goes out only after this one has its result, which keeps the order of the
    // conversation.
    return pushMessage(peer, messages[index])
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this, peer, messages, index](const OutgoingPushResult& result) {
                                   // The companion cannot reach this person: the rest of the conversation waits.
                                   if (result.noPeerChat()) {
                                       // True and not false: only this chat is given up, and the
                                       // next one still gets its turn.
                                       return base::readyFuture(true);
                                   }
                                   // After other refusals, such as a timeout, the replay moves on;
                                   // the message refused stays unmarked for a later one.
                                   return replayMessages(peer, messages, index + 1);
                               }))
        .unwrap();
}

} // namespace app
