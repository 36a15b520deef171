/*
 * Lets code on one thread post messages by name to a port living on another. The registry maps
 * names to raw port pointers under one lock, and a port's destructor removes its entries. Posting
 * queues the message on the port's event loop, so the receiver runs later, never inside send.
 */
#include "engine/message_ports.h"

namespace engine {

MessagePort::MessagePort(Receiver receiver, QObject* parent) : QObject(parent), _receiver(std::move(receiver)) {}

MessagePort::~MessagePort()
{
    MessagePortRegistry::instance().forget(this);
}

void MessagePort::post(EncodableValue message)
{
    QMetaObject::invokeMethod(
        this,
        [this, message = std::move(message)]() {
            if (_receiver) {
                _receiver(message);
            }
        },
        Qt::QueuedConnection);
}

MessagePortRegistry& MessagePortRegistry::instance()
{
    static MessagePortRegistry registry;
    return registry;
}

bool MessagePortRegistry::registerPort(const QString& name, MessagePort* port)
{
    if (!port) {
        return false;
    }
    std::lock_guard guard(_lock);
    // try_emplace leaves an existing entry alone: if one port holds "x", registering a second port
    // under "x" returns false, while registering the first again returns true.
    const auto [it, inserted] = _ports.try_emplace(name, port);
    return inserted || it->second == port;
}

bool MessagePortRegistry::removePort(const QString& name)
{
    std::lock_guard guard(_lock);
    return _ports.erase(name) != 0;
}

bool MessagePortRegistry::send(const QString& name, EncodableValue message)
{
    std::lock_guard guard(_lock);
    const auto found = _ports.find(name);
    if (found == _ports.end()) {
        return false;
    }
    // Posting under the lock keeps the port from going away in between.
    found->second->post(std::move(message));
    return true;
}

bool MessagePortRegistry::hasPort(const QString& name) const
{
    std::lock_guard guard(_lock);
    const auto found = _ports.find(name);
    return found != _ports.end();
}

void MessagePortRegistry::forget(const MessagePort* port)
{
    std::lock_guard guard(_lock);
    // One port may hold several names, so the scan goes on after a match; erase returns the next
    // valid iterator.
    for (auto it = _ports.begin(); it != _ports.end();) {
        if (it->second == port) {
            it = _ports.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace engine
