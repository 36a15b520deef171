#pragma once

#include "base/errors.h"

#include <QFuture>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

// The companion link's transport as the server sees it: a listener hands out one
// channel per connected client; a channel carries text lines both ways.
namespace qv_ipc {

// The transport cannot serve: the endpoint is taken or cannot be made.
QV_DECLARE_ERROR(IpcStateError, base::Error)

// The code of a bind that failed because another process serves the endpoint;
// callers tell a second running copy by it.
inline constexpr int kAccessDeniedCode = 5;
// "qv_ipc: CreateNamedPipe failed (<code>)".
[[nodiscard]] QString createFailedMessage(int code);

// One connected client: an incoming stream of lines (single subscriber), an
// operation that sends one line and one that closes.
class QvIpcChannel
{
public:
    using LineHandler = std::function<void(const QString& line)>;
    // Nothing when the client disconnected or the channel closed; otherwise the
    // text of the framing failure that ended the stream.
    using EndHandler = std::function<void(const std::optional<QString>& error)>;

    QvIpcChannel() = default;
    virtual ~QvIpcChannel();
    QvIpcChannel(const QvIpcChannel&) = delete;
    QvIpcChannel& operator=(const QvIpcChannel&) = delete;

    // Subscribes to the lines; what arrived before is delivered now, in order.
    // The end comes once, after the last line. A second subscription throws
    // IpcStateError. A handler may close or destroy the channel.
    void listen(LineHandler onLine, EndHandler onEnd);

    // Sends the line, after every line sent before it. Does nothing once closed.
    virtual void sendLine(const QString& line) = 0;
    // Closes the channel (lines already sent are still written, within a bounded
    // wait); safe to call more than once.
    [[nodiscard]] virtual QFuture<void> close() = 0;
    // The longest incoming line from the next read on, in bytes; a longer one
    // ends the stream with a framing failure. The line begun so far counts.
    virtual void setMaxLineBytes(qsizetype maxLineBytes) = 0;

    [[nodiscard]] bool isClosed() const noexcept { return _closed; }
    [[nodiscard]] bool hasEnded() const noexcept { return _endDelivered || _end.has_value(); }

protected:
    void markClosed() noexcept { _closed = true; }
    void deliverLine(const QString& line);
    // Ends the stream; later calls do nothing.
    void deliverEnd(const std::optional<QString>& error);

private:
    LineHandler _onLine;
    EndHandler _onEnd;
    std::deque<QString> _queued;
    std::optional<std::optional<QString>> _end;
    bool _endDelivered = false;
    bool _closed = false;
    // Cleared by the destructor, so that a handler that destroys the channel
    // stops the delivery that called it.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// The endpoint's listener: a stream of newly connected channels (single
// subscriber) and an operation that closes.
class QvIpcListener
{
public:
    using ChannelHandler = std::function<void(std::unique_ptr<QvIpcChannel> channel)>;

    QvIpcListener() = default;
    virtual ~QvIpcListener();
    QvIpcListener(const QvIpcListener&) = delete;
    QvIpcListener& operator=(const QvIpcListener&) = delete;

    // Subscribes to the channels; those that connected before are handed over
    // now. A second subscription throws IpcStateError.
    void listen(ChannelHandler onChannel);
    // Accepts no further clients. Channels already handed out stay open: their
    // owner closes them. Safe to call more than once.
    [[nodiscard]] virtual QFuture<void> close() = 0;

    [[nodiscard]] bool isClosed() const noexcept { return _closed; }

protected:
    void markClosed();
    void deliverChannel(std::unique_ptr<QvIpcChannel> channel);

private:
    ChannelHandler _onChannel;
    std::deque<std::unique_ptr<QvIpcChannel>> _queued;
    bool _closed = false;
};

} // namespace qv_ipc
