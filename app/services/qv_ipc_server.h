#pragma once

#include "app/services/ipc_client.h"
#include "app/services/qv_ipc_protocol.h"

#include "qv_ipc/src/qv_ipc_channel.h"

#include "base/clock.h"
#include "base/json_fwd.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

namespace app {

// The longest line a connection may send, in bytes; a longer one cuts the
// connection off. Before pairing only hello, show and status are served, the
// largest being a hello with its avatar (65,536 bytes, 87,384 as base64): the
// cap leaves room for an avatar too large to be refused as such. After pairing
// the largest lines carry a message text or its armored envelope.
inline constexpr qsizetype kIpcUnpairedLineBytes = qsizetype{256} * 1024;
inline constexpr qsizetype kIpcPairedLineBytes = qsizetype{4} * 1024 * 1024;

// The most connections served at once; one more is refused. With the line caps
// this bounds what clients can make the server hold.
inline constexpr int kIpcMaxConnections = 32;
// How long a connection that has not paired may stay silent, with none of its
// requests in hand (a hello waiting for the user is in hand), before it is cut off.
inline constexpr std::chrono::milliseconds kIpcUnpairedIdle{60'000};

// One connected client: its channel and the paired client, if it paired.
class QvIpcConnection final
{
public:
    explicit QvIpcConnection(std::unique_ptr<qv_ipc::QvIpcChannel> channel);
    ~QvIpcConnection();
    QvIpcConnection(const QvIpcConnection&) = delete;
    QvIpcConnection& operator=(const QvIpcConnection&) = delete;

    // `hello` pairs the connection; `unlink` and a revocation unpair it. The
    // line cap follows: kIpcPairedLineBytes while paired, else kIpcUnpairedLineBytes.
    [[nodiscard]] const std::optional<IpcClient>& client() const noexcept { return _client; }
    [[nodiscard]] bool isPaired() const noexcept { return _client.has_value(); }
    void setClient(std::optional<IpcClient> client);

    void sendEvent(const QvIpcEvent& event);
    void sendResponse(const QvIpcResponse& response);
    [[nodiscard]] QFuture<void> close();
    [[nodiscard]] bool isClosed() const noexcept { return _channel->isClosed(); }

    [[nodiscard]] qv_ipc::QvIpcChannel& channel() noexcept { return *_channel; }

private:
    std::unique_ptr<qv_ipc::QvIpcChannel> _channel;
    std::optional<IpcClient> _client;
};

// A handler gets the connection and the request's params (always an object) and
// completes with the result object (null counts as an empty one) or fails: a
// QvIpcError answers with its code, any other failure with "internal".
using QvIpcHandler =
    std::function<QFuture<base::Json>(const std::shared_ptr<QvIpcConnection>& connection, const base::Json& params)>;
using QvIpcHandlers = QHash<QString, QvIpcHandler>;

struct QvIpcServerOptions
{
    // The ipc root; empty means the per-user runtime folder.
    QString folder;
};

// Serves the local API: accepts connections, parses their lines and dispatches
// each request to the handler table. Each line's handler starts when the line
// arrives, so a handler that waits (for the user) holds up no other request.
class QvIpcServer final : public QObject
{
public:
    // Binds the endpoint (its failure is passed on, "qv_ipc: CreateNamedPipe
    // failed (5)" while another process serves it), then writes the start marker.
    // The clock dates the marker; the timers cut off idle connections.
    [[nodiscard]] static QFuture<std::shared_ptr<QvIpcServer>> bind(QvIpcHandlers handlers, const base::Clock& clock,
                                                                    base::TimerService& timers,
                                                                    const QvIpcServerOptions& options = {});
    // Serves an already bound listener; the timers cut off idle connections.
    QvIpcServer(std::shared_ptr<qv_ipc::QvIpcListener> listener, QvIpcHandlers handlers, base::TimerService& timers);
    ~QvIpcServer() override;

    // The open connections, in the order they came.
    [[nodiscard]] QList<std::shared_ptr<QvIpcConnection>> connections() const { return _connections; }
    // Sends the event to every open connection, paired or not.
    void broadcast(const QvIpcEvent& event);
    // Called with each connection as it ends (the client left, or was cut off);
    // not for those a close drops.
    void onConnectionEnd(std::function<void(const std::shared_ptr<QvIpcConnection>& connection)> ended)
    {
        _ended = std::move(ended);
    }
    // Takes no further connections, closes every connection, then the listener.
    [[nodiscard]] QFuture<void> close();

private:
    void onChannel(std::unique_ptr<qv_ipc::QvIpcChannel> channel);
    void onLine(const std::shared_ptr<QvIpcConnection>& connection, const QString& line);
    void onEnd(const std::shared_ptr<QvIpcConnection>& connection, const std::optional<QString>& error);
    void answer(const std::weak_ptr<QvIpcConnection>& connection, std::int64_t id, const QFuture<base::Json>& done);
    // Starts the connection's idle time over while it has not paired.
    void watchIdle(const std::shared_ptr<QvIpcConnection>& connection);
    void onIdle(const std::shared_ptr<QvIpcConnection>& connection);
    void drop(const std::shared_ptr<QvIpcConnection>& connection);

    // What the server keeps of a connection beside its channel.
    struct Watch
    {
        std::unique_ptr<base::Timer> idle;
        int inHand = 0; // requests not yet answered
    };

    std::shared_ptr<qv_ipc::QvIpcListener> _listener;
    QvIpcHandlers _handlers;
    base::TimerService& _timers;
    QList<std::shared_ptr<QvIpcConnection>> _connections;
    std::unordered_map<const QvIpcConnection*, Watch> _watches;
    std::function<void(const std::shared_ptr<QvIpcConnection>&)> _ended;
    bool _closed = false;
    std::optional<QFuture<void>> _closing;
    // Callbacks of the listener and of connections that outlive the server (a
    // close keeps connections alive until they end) check this before using it.
    std::shared_ptr<int> _life = std::make_shared<int>(0);
};

} // namespace app
