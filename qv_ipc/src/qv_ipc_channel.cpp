#include "qv_ipc/src/qv_ipc_channel.h"

namespace qv_ipc {

namespace {

constexpr char kCreateFailedPrefix[] = "qv_ipc: CreateNamedPipe failed (";

} // namespace

QString createFailedMessage(int code)
{
    return QLatin1String(kCreateFailedPrefix) + QString::number(code) + QLatin1Char(')');
}

// ---------------------------------------------------------------- channel

QvIpcChannel::~QvIpcChannel()
{
    *_alive = false;
}

void QvIpcChannel::listen(LineHandler onLine, EndHandler onEnd)
{
    if (_onLine || _onEnd) {
        throw IpcStateError(QStringLiteral("qv_ipc: the lines already have a listener"));
    }
    _onLine = std::move(onLine);
    _onEnd = std::move(onEnd);
    const std::shared_ptr<bool> alive = _alive;
    const LineHandler lineHandler = _onLine;
    while (!_queued.empty()) {
        const QString line = std::move(_queued.front());
        _queued.pop_front();
        lineHandler(line);
        // The handler may have closed the channel, which ends the stream.
        if (!*alive || _endDelivered) {
            return;
        }
        // Closed while the end was already queued: the close could not deliver
        // it, and no further line is wanted.
        if (_closed) {
            _queued.clear();
            break;
        }
    }
    if (_end) {
        const std::optional<QString> error = *_end;
        _end.reset();
        _endDelivered = true;
        const EndHandler endHandler = _onEnd;
        endHandler(error);
    }
}

void QvIpcChannel::deliverLine(const QString& line)
{
    if (hasEnded()) {
        return;
    }
    if (_onLine) {
        // A copy: the handler may destroy the channel and with it `_onLine`.
        const LineHandler onLine = _onLine;
        onLine(line);
    } else {
        _queued.push_back(line);
    }
}

void QvIpcChannel::deliverEnd(const std::optional<QString>& error)
{
    if (hasEnded()) {
        return;
    }
    if (_onEnd) {
        _endDelivered = true;
        // A copy: the handler may destroy the channel and with it `_onEnd`.
        const EndHandler onEnd = _onEnd;
        onEnd(error);
    } else {
        _end = error;
    }
}

// ---------------------------------------------------------------- listener

QvIpcListener::~QvIpcListener() = default;

void QvIpcListener::listen(ChannelHandler onChannel)
{
    if (_onChannel) {
        throw IpcStateError(QStringLiteral("qv_ipc: the channels already have a listener"));
    }
    _onChannel = std::move(onChannel);
    while (!_queued.empty()) {
        std::unique_ptr<QvIpcChannel> channel = std::move(_queued.front());
        _queued.pop_front();
        _onChannel(std::move(channel));
    }
}

void QvIpcListener::markClosed()
{
    _closed = true;
    // Nobody took these; the stream ends with the listener.
    _queued.clear();
}

void QvIpcListener::deliverChannel(std::unique_ptr<QvIpcChannel> channel)
{
    if (_closed) {
        return;
    }
    if (_onChannel) {
        _onChannel(std::move(channel));
    } else {
        _queued.push_back(std::move(channel));
    }
}

} // namespace qv_ipc
