/*
 * Moves messages between the two sides of a bus through the event loop of the bus's thread.
 * Sending queues a call to the peer's deliver, which looks up the handler at delivery time, so a
 * handler set after send but before that turn still gets the message. Replies are queued the same
 * way.
 */
#include "engine/messenger.h"

#include <QDebug>
#include <QPointer>
#include <QThread>

#include <atomic>

namespace engine {

void Messenger::send(const QString& channel, EncodableValue message, Reply reply)
{
    Messenger* peer = _peer;
    QMetaObject::invokeMethod(
        &_bus,
        [peer, channel, message = std::move(message), reply = std::move(reply)]() mutable {
            peer->deliver(channel, message, std::move(reply));
        },
        Qt::QueuedConnection);
}

void Messenger::deliver(const QString& channel, const EncodableValue& message, Reply reply)
{
    const auto found = _handlers.find(channel);
    if (found == _handlers.end()) {
        if (reply) {
            reply(std::nullopt);
        }
        return;
    }
    // Keep the handler alive even when it removes itself while running.
    const std::shared_ptr<MessageHandler> handler = found->second;
    QPointer<MessageBus> bus = &_bus;
    // Reply is a copyable function, so the flag is shared: whichever copy answers first wins, and
    // later answers are logged and dropped.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    Reply once = [bus, answered, reply = std::move(reply), channel](std::optional<EncodableValue> value) {
        if (answered->exchange(true)) {
            qWarning().noquote() << "[Engine] second reply on" << channel << "ignored";
            return;
        }
        // A reply that comes after the bus was destroyed is dropped.
        if (!reply || !bus) {
            return;
        }
        QMetaObject::invokeMethod(
            bus.data(), [reply, value = std::move(value)]() { reply(value); }, Qt::QueuedConnection);
    };
    (*handler)(message, std::move(once));
}

void Messenger::setMessageHandler(const QString& channel, MessageHandler handler)
{
    Q_ASSERT(QThread::currentThread() == _bus.thread());
    if (handler) {
        _handlers[channel] = std::make_shared<MessageHandler>(std::move(handler));
    } else {
        _handlers.erase(channel);
    }
}

bool Messenger::hasHandler(const QString& channel) const
{
    return _handlers.find(channel) != _handlers.end();
}

MessageBus::MessageBus(QObject* parent) : QObject(parent), _host(*this), _app(*this)
{
    // Each side needs the other's address, so the peers are linked once both exist.
    _host._peer = &_app;
    _app._peer = &_host;
}

MessageBus::~MessageBus() = default;

} // namespace engine
