/*
 * Accepts local connections, hands each request they send to the handler registered for its method
 * and sends back the outcome, at once or when the handler's future finishes. A connection is
 * listed from its acceptance until it is dropped or the server closes, and a watch beside it holds
 * its idle timer and its number of requests in hand. While a connection has not paired, its lines
 * and answers restart that timer. Connection and timer callbacks hold weak pointers to the
 * connection and to the server's life token, so late ones do nothing.
 */
#include "app/services/qv_ipc_server.h"

#include "base/futures.h"
#include "base/guarded_continuation.h"
#include "qv_ipc/src/local_socket_transport.h"
#include "qv_ipc/src/qv_ipc_endpoint.h"

#include <QDebug>
#include <QFileInfo>
#include <QPromise>

#include <utility>

namespace app {

namespace {

constexpr char kConnectionDroppedLine[] = "[LocalApi] connection dropped: ";
constexpr char kTag[] = "[LocalApi]";

// Work that was dropped before it finished.
QvIpcResponse cancelledResponse(std::int64_t id)
{
    return QvIpcResponse::failure(id, kIpcInternal.toString(), QStringLiteral("cancelled"));
}

// The response a finished handler future gives.
QvIpcResponse responseOf(std::int64_t id, QFuture<base::Json> done)
{
    try {
        // Rethrows what the handler failed with. This has to come before the cancel check, because
        // Qt also marks a future that holds an exception as cancelled.
        done.waitForFinished();
        if (done.isCanceled()) {
            return cancelledResponse(id);
        }
        // A future that finished without a result has nothing to read; null stands in for it and
        // success() turns that into {}.
        return QvIpcResponse::success(id, done.resultCount() > 0 ? done.result() : base::Json());
    } catch (const QvIpcError& e) {
        // Caught ahead of its base class, which would answer with "internal" and lose the code.
        return QvIpcResponse::failure(id, e.code(), e.message());
    } catch (const base::Error& e) {
        return QvIpcResponse::failure(id, kIpcInternal.toString(), e.toString());
    } catch (const std::exception& e) {
        return QvIpcResponse::failure(id, kIpcInternal.toString(), QString::fromLocal8Bit(e.what()));
    } catch (...) {
        return QvIpcResponse::failure(id, kIpcInternal.toString(), QStringLiteral("unknown failure"));
    }
}

} // namespace

// ---------------------------------------------------------------- connection

QvIpcConnection::QvIpcConnection(std::unique_ptr<qv_ipc::QvIpcChannel> channel) : _channel(std::move(channel))
{
    // A new connection has no client yet, so it starts under the smaller cap, set before anyone
    // listens to the channel.
    _channel->setMaxLineBytes(kIpcUnpairedLineBytes);
}

void QvIpcConnection::setClient(std::optional<IpcClient> client)
{
    _client = std::move(client);
    _channel->setMaxLineBytes(_client ? kIpcPairedLineBytes : kIpcUnpairedLineBytes);
}

QvIpcConnection::~QvIpcConnection() = default;

void QvIpcConnection::sendEvent(const QvIpcEvent& event)
{
    _channel->sendLine(event.encode());
}

void QvIpcConnection::sendResponse(const QvIpcResponse& response)
{
    _channel->sendLine(response.encode());
}

QFuture<void> QvIpcConnection::close()
{
    return _channel->close();
}

// ---------------------------------------------------------------- server

QFuture<std::shared_ptr<QvIpcServer>> QvIpcServer::bind(QvIpcHandlers handlers, const base::Clock& clock,
                                                        base::TimerService& timers, const QvIpcServerOptions& options)
{
    QPromise<std::shared_ptr<QvIpcServer>> promise;
    promise.start();
    try {
        // Bound at once on this platform: the future is finished here.
        QFuture<std::shared_ptr<qv_ipc::LocalSocketListener>> bound =
            qv_ipc::LocalSocketListener::bind({options.folder, &timers, kIpcUnpairedLineBytes});
        // A failed bind throws here, ahead of the marker, so a process that could not bind leaves
        // the marker untouched.
        std::shared_ptr<qv_ipc::LocalSocketListener> listener = bound.result();
        qv_ipc::QvIpcEndpoint::touchStartMarker(QFileInfo(listener->socketPath()).absolutePath(), clock);
        promise.addResult(std::make_shared<QvIpcServer>(std::move(listener), std::move(handlers), timers));
    } catch (const base::Error& e) {
        // Only base::Error travels in the future; any other exception leaves bind() directly.
        promise.setException(e);
    }
    promise.finish();
    return promise.future();
}

QvIpcServer::QvIpcServer(std::shared_ptr<qv_ipc::QvIpcListener> listener, QvIpcHandlers handlers,
                         base::TimerService& timers)
    : _listener(std::move(listener)), _handlers(std::move(handlers)), _timers(timers)
{
    // The listener is shared and may outlive the server, so its callback uses `this` only after
    // the token locks. A channel that comes later is closed at once.
    const std::weak_ptr<int> life = _life;
    _listener->listen([this, life](std::unique_ptr<qv_ipc::QvIpcChannel> channel) {
        if (life.lock()) {
            onChannel(std::move(channel));
        } else {
            (void)channel->close();
        }
    });
}

QvIpcServer::~QvIpcServer()
{
    // Nothing waits any more: each connection is cut off as it goes.
    _closed = true;
    _watches.clear();
    // The list is emptied before anything closes, so an end reported meanwhile finds no entry in
    // drop() and _ended is not called.
    const QList<std::shared_ptr<QvIpcConnection>> open = std::exchange(_connections, {});
    for (const std::shared_ptr<QvIpcConnection>& connection : open) {
        (void)connection->close();
    }
    (void)_listener->close();
}

void QvIpcServer::onChannel(std::unique_ptr<qv_ipc::QvIpcChannel> channel)
{
    // The listener is closed last, so channels can still arrive while the connections are closing.
    if (_closed) {
        (void)channel->close();
        return;
    }
    // With 32 connections open the next one is turned away; those already served are not
    // disturbed.
    if (_connections.size() >= kIpcMaxConnections) {
        qWarning().noquote() << kTag << "refused a connection: too many are open";
        (void)channel->close();
        return;
    }
    auto connection = std::make_shared<QvIpcConnection>(std::move(channel));
    // Listed before watchIdle(), which ignores connections that are not in the list, and before
    // listen(), whose callbacks rely on both.
    _connections.append(connection);
    watchIdle(connection);
    // The connection owns the channel that receives these callbacks, so a shared pointer in them
    // could keep the connection alive in a cycle.
    const std::weak_ptr<QvIpcConnection> weak = connection;
    const std::weak_ptr<int> life = _life;
    connection->channel().listen(
        [this, weak, life](const QString& line) {
            const std::shared_ptr<QvIpcConnection> open = weak.lock();
            if (open && life.lock()) {
                onLine(open, line);
            }
        },
        [this, weak, life](const std::optional<QString>& error) {
            const std::shared_ptr<QvIpcConnection> open = weak.lock();
            if (open && life.lock()) {
                onEnd(open, error);
            }
        });
}

void QvIpcServer::onLine(const std::shared_ptr<QvIpcConnection>& connection, const QString& line)
{
    // Any line counts as activity, even one that is dropped below.
    watchIdle(connection);
    // Lines that are no request are dropped without an answer.
    std::optional<QvIpcRequest> request = QvIpcRequest::tryParse(line);
    if (!request) {
        return;
    }
    const auto handler = _handlers.constFind(request->method);
    if (handler == _handlers.constEnd()) {
        connection->sendResponse(
            QvIpcResponse::failure(request->id, kIpcBadRequest.toString(), kIpcUnknownMethodPrefix + request->method));
        return;
    }
    QFuture<base::Json> done;
    try {
        done = (*handler)(connection, request->params);
    } catch (...) {
        // A handler that throws instead of returning a failed future takes the same path to its
        // answer.
        done = base::failedFuture<base::Json>(std::current_exception());
    }
    // Looked up only now, as the connection may have ended while the handler ran. The count goes
    // up before answer(), which lowers it again at once for a finished future: 0, 1, 0.
    if (const auto watch = _watches.find(connection.get()); watch != _watches.end()) {
        ++watch->second.inHand;
    }
    answer(connection, request->id, done);
}

void QvIpcServer::answer(const std::weak_ptr<QvIpcConnection>& connection, std::int64_t id,
                         const QFuture<base::Json>& done)
{
    const std::weak_ptr<int> life = _life;
    const auto send = [this, life, connection](const QvIpcResponse& response) {
        const std::shared_ptr<QvIpcConnection> open = connection.lock();
        if (!open) {
            return;
        }
        open->sendResponse(response);
        // The watches belong to the server, so the token is checked before they are touched.
        if (!life.lock()) {
            return;
        }
        // No watch means the connection was dropped in the meantime. Otherwise a new idle period
        // starts, unless the client has paired by now.
        const auto watch = _watches.find(open.get());
        if (watch != _watches.end()) {
            --watch->second.inHand;
            watchIdle(open);
        }
    };
    if (done.isFinished()) {
        send(responseOf(id, done));
        return;
    }
    // On this thread, and dropped with the server. A continuation never runs for
    // work that was cancelled (a promise dropped unfinished), so that case is
    // answered on its own: every request gets its response.
    QFuture<base::Json> pending = done;
    (void)pending
        .then(base::continuationContext(),
              base::whileAlive(this, [send, id](QFuture<base::Json> finished) { send(responseOf(id, finished)); }))
        .onCanceled(base::continuationContext(), base::whileAlive(this, [send, id]() { send(cancelledResponse(id)); }));
}

void QvIpcServer::onEnd(const std::shared_ptr<QvIpcConnection>& connection, const std::optional<QString>& error)
{
    if (error) {
        qWarning().noquote() << QString(QLatin1String(kConnectionDroppedLine) + *error);
    }
    drop(connection);
}

void QvIpcServer::watchIdle(const std::shared_ptr<QvIpcConnection>& connection)
{
    // Without this check a late answer would create a watch for a dropped connection that nothing
    // erases, under an address a later connection may get.
    if (!_connections.contains(connection)) {
        return;
    }
    Watch& watch = _watches[connection.get()];
    // The old timer goes before the pairing check, so a connection that has just paired is left
    // with none.
    watch.idle.reset();
    if (connection->isPaired()) {
        return;
    }
    const std::weak_ptr<QvIpcConnection> weak = connection;
    const std::weak_ptr<int> life = _life;
    watch.idle = _timers.startOneShot(kIpcUnpairedIdle, [this, weak, life]() {
        const std::shared_ptr<QvIpcConnection> open = weak.lock();
        if (open && life.lock()) {
            onIdle(open);
        }
    });
}

void QvIpcServer::onIdle(const std::shared_ptr<QvIpcConnection>& connection)
{
    const auto watch = _watches.find(connection.get());
    if (watch == _watches.end() || connection->isPaired()) {
        return;
    }
    // A request in hand puts the cut off by another full period. A hello answered after 150 s
    // survives the checks at 60 s and 120 s, and its answer then starts a fresh 60 s.
    if (watch->second.inHand > 0) {
        watchIdle(connection);
        return;
    }
    qWarning().noquote() << kTag << "dropped an idle connection that had not paired";
    drop(connection);
}

void QvIpcServer::drop(const std::shared_ptr<QvIpcConnection>& connection)
{
    _watches.erase(connection.get());
    // Also the guard against running twice: a connection cut off here may still report its end,
    // and that second call finds nothing to remove and skips _ended.
    if (!_connections.removeAll(connection)) {
        return;
    }
    (void)connection->close();
    if (_ended) {
        _ended(connection);
    }
}

void QvIpcServer::broadcast(const QvIpcEvent& event)
{
    // Encoded once for all. The loop walks a copy of the list, since a send that ends a connection
    // could change _connections.
    const QString line = event.encode();
    for (const std::shared_ptr<QvIpcConnection>& connection : QList(_connections)) {
        connection->channel().sendLine(line);
    }
}

QFuture<void> QvIpcServer::close()
{
    // Repeated calls share the future of the first close.
    if (_closing) {
        return *_closing;
    }
    _closed = true;
    _watches.clear();
    const QList<std::shared_ptr<QvIpcConnection>> open = std::exchange(_connections, {});
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    _closing = promise->future();
    // Shared by the continuations, which run after this call has returned. With three connections
    // it goes 3, 2, 1, 0, and the last one closes the listener.
    auto remaining = std::make_shared<qsizetype>(open.size());
    const std::shared_ptr<qv_ipc::QvIpcListener> listener = _listener;
    // Captures the listener and the promise but not `this`, so the close can finish after the
    // server is gone.
    const auto closeListener = [listener, promise]() {
        (void)listener->close().then([promise]() { promise->finish(); });
    };
    // With no connections there is no continuation to close the listener.
    if (open.isEmpty()) {
        closeListener();
        return *_closing;
    }
    // The connections stay alive until each one has closed.
    for (const std::shared_ptr<QvIpcConnection>& connection : open) {
        (void)connection->close().then([connection, remaining, closeListener]() {
            if (--*remaining == 0) {
                closeListener();
            }
        });
    }
    return *_closing;
}

} // namespace app
