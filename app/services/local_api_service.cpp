/*
 * Runs the life of the local API server: builds the modules over one shared context, binds with
 * retries, and shuts down in steps. A generation number ties the asynchronous parts together:
 * start and stop both raise it, and a bind attempt that finds it changed gives up or closes the
 * server it just got. The server in the context is the one in use; those replaced or stopped move
 * to a retired list and stay there until the service is destroyed.
 */
#include "app/services/local_api_service.h"

#include "app/services/secure_store.h"
#include "base/futures.h"
#include "base/guarded_continuation.h"

#include <QPointer>
#include <QPromise>

namespace app {

namespace {

constexpr QLatin1String kMailboxScheme{"qv"};
constexpr QLatin1String kMailboxHost{"ipc"};
constexpr QLatin1String kBindFailedLog{"bind failed after "};
constexpr QLatin1String kBindFailedLogMid{" attempts: "};

// The intake's services with the name query asked of `peers` while they live.
IntakeServices withNameQuery(IntakeServices intake, LocalApiPeers& peers)
{
    // Copies of these services are handed out through intakeServices() and may outlive the
    // modules. The QPointer turns null when the peers object is destroyed, and the query then does
    // nothing.
    intake.queryPeerName = [owner = QPointer<LocalApiPeers>(&peers)](const QString& peer) {
        if (owner) {
            owner->queryPeerName(peer);
        }
    };
    return intake;
}

} // namespace

// Members are initialized in the order the class declares them, and that order matters: the
// context comes before the modules that refer to it, _peers before the _intake that wraps it, and
// _intake before the messages and files modules that receive it.
LocalApiService::LocalApiService(Parts parts, QObject* parent)
    : QObject(parent), _serverOptions(std::move(parts.server)), _statusFile(std::move(parts.statusFile)),
      _context(LocalApiContext::Parts{
          .secureStore = parts.secureStore,
          .flags = parts.flags,
          .chats = parts.chats,
          .archive = parts.archive,
          .shellReady = parts.shellReady,
          .clock = parts.clock,
          .timers = parts.timers,
          .exchangeDir = std::move(parts.exchangeDir),
          .debugLog = std::move(parts.debugLog),
      }),
      _peers(_context), _intake(withNameQuery(std::move(parts.intake), _peers)),
      _pairing(LocalApiPairing::Parts{
          .context = _context,
          .desktop = parts.desktop,
          .logo = std::move(parts.logo),
          .launchPath = std::move(parts.launchPath),
      }),
      _profile(_context, std::move(parts.bringToFront)), _messages(_context, _peers, _intake),
      _files(LocalApiFiles::Parts{.context = _context, .peers = _peers, .files = parts.files, .intake = _intake}),
      _handoff(_context)
{
    // Messages that found no paired companion wait until one pairs; this connection is what sends
    // them on.
    connect(&_pairing, &LocalApiPairing::paired, &_handoff, &LocalApiHandoff::replayUnsent);
}

LocalApiService::~LocalApiService() = default;

bool LocalApiService::isMailboxPing(const QUrl& link)
{
    return link.scheme() == kMailboxScheme && link.host() == kMailboxHost;
}

QvIpcHandlers LocalApiService::handlers()
{
    // Built anew for each bind attempt, because the table is handed to the server being bound.
    QvIpcHandlers table;
    _pairing.addMethods(table);
    _profile.addMethods(table);
    _peers.addMethods(table);
    _messages.addMethods(table);
    _files.addMethods(table);
    _handoff.addMethods(table);
    return table;
}

QFuture<void> LocalApiService::start()
{
    // Only a bound server ends the call here. A start during a pending bind goes on, and its
    // higher generation makes the earlier attempt give way.
    if (_context.server()) {
        return base::readyFuture();
    }
    // The status file is written on the side; its failures are only logged.
    _context.secureStore.hasKeyPair()
        .then(base::continuationContext(),
              base::whileAlive(this, [this](bool identity) { _statusFile(identity); }))
        .onFailed(base::continuationContext(), base::whileAlive(this, [this](const base::Error& e) {
                      _context.debug(QStringLiteral("status file failed: ") + e.message());
                  }));
    // The number this start's attempts carry. If start takes 1 and a stop raises it to 2 during
    // the bind, the attempt sees 1 against 2 and does not install its server.
    const std::int64_t generation = ++_generation;
    // What a run before this one handed out and never removed (it ended
    // abruptly) goes before any client can be handed something new.
    return _files.removeAllOutputs()
        .then(base::continuationContext(),
              base::whileAlive(this, [this, generation]() { return bindAttempt(1, generation); }))
        .unwrap();
}

QFuture<void> LocalApiService::bindAttempt(int attempt, std::int64_t generation)
{
    // Completes without an error in every outcome, even when the bind fails for good, so callers
    // learn the result from isBound(). It is shared because several continuations hold it and a
    // QPromise cannot be copied.
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    QvIpcServer::bind(handlers(), _context.clock, _context.timers, _serverOptions)
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this, generation, done](const std::shared_ptr<QvIpcServer>& server) {
                                   // Both conditions are needed: the attempt must belong to the
                                   // latest start, and no other server may be in place.
                                   if (generation == _generation && !_context.server()) {
                                       _context.setServer(server);
                                       // The server can outlive the service through other owners,
                                       // so its callback holds a guarded pointer. When a
                                       // connection ends, the files handed out to it are removed.
                                       const QPointer<LocalApiService> self = this;
                                       server->onConnectionEnd([self](const std::shared_ptr<QvIpcConnection>& ended) {
                                           if (self) {
                                               self->_files.removeOutputsOf(ended);
                                           }
                                       });
                                       done->finish();
                                       return;
                                   }
                                   // A stop or another start came in between: this server is not wanted.
                                   _retired.push_back(server);
                                   server->close().then(base::continuationContext(), [done]() { done->finish(); });
                               }))
        .onFailed(
            base::continuationContext(),
            base::whileAlive(
                this,
                [this, attempt, generation, done](const base::Error& e) {
                    // Attempts count from 1, so with the limit of 8 there are at most seven pauses
                    // of 500 ms, 3.5 seconds of waiting in all. A changed generation ends the
                    // retries early.
                    if (attempt >= kLocalApiBindAttempts || generation != _generation) {
                        _context.debug(kBindFailedLog + QString::number(attempt) + kBindFailedLogMid + e.message());
                        done->finish();
                        return;
                    }
                    _context.delay(kLocalApiBindRetry)
                        .then(base::continuationContext(), base::whileAlive(this, [this, attempt, generation, done]() {
                                  // The next attempt has a promise of its own; its end is passed
                                  // on to this one, so the future start() waits for completes
                                  // after the last attempt.
                                  bindAttempt(attempt + 1, generation).then(base::continuationContext(), [done]() {
                                      done->finish();
                                  });
                              }));
                }))
        .onFailed(base::continuationContext(), [done]() { done->finish(); });
    return done->future();
}

QFuture<void> LocalApiService::stop()
{
    // Raised even when no server is bound, since this is what calls off a bind attempt still under
    // way.
    ++_generation;
    if (!_context.server()) {
        return base::readyFuture();
    }
    const std::shared_ptr<QvIpcServer> server = _context.server();
    // Cleared before the slow part of the shutdown, so the service counts as unbound at once and
    // no new work reaches the closing server. The local pointer keeps it alive.
    _context.setServer(nullptr);
    _context.clearCaps();
    server->broadcast(QvIpcEvent{kIpcShuttingDownEvent.toString(), base::Json::object()});
    // Kept for the service's life, with its connections: a channel still finishing
    // its close must not lose its owner inside its own callback.
    _retired.push_back(server);
    // Collected before the close, while the server still lists them.
    for (const std::shared_ptr<QvIpcConnection>& connection : server->connections()) {
        _retiredConnections.push_back(connection);
    }
    // The short grace gives the shutting-down event time to reach the clients before their
    // connections close. The close holds only the server, so it does not depend on the service
    // still existing; the handed-out files go last, when no client is connected to read them.
    return _context.delay(kLocalApiShutdownGrace)
        .then(base::continuationContext(), [server]() { return server->close(); })
        .unwrap()
        .then(base::continuationContext(), base::whileAlive(this, [this]() { return _files.removeAllOutputs(); }))
        .unwrap();
}

QFuture<void> LocalApiService::resetForProfileSwitch()
{
    // An unbound service stays unbound: a profile switch restarts the server but never starts it
    // for the first time.
    if (!_context.server()) {
        return base::readyFuture();
    }
    // The start waits for the whole stop, so the old server is closed and its files are removed
    // before a new one binds. The new server has new connections, none of them paired.
    return stop().then(base::continuationContext(), base::whileAlive(this, [this]() { return start(); })).unwrap();
}

} // namespace app
