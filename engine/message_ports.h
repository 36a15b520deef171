#pragma once

#include "engine/encodable_value.h"

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <mutex>

namespace engine {

// A receiving port: messages posted to it arrive as copies on the thread the port
// lives on, in the order they were posted.
class MessagePort final : public QObject
{
public:
    using Receiver = std::function<void(const EncodableValue& message)>;

    explicit MessagePort(Receiver receiver, QObject* parent = nullptr);
    // Leaves the registry under every name it holds.
    ~MessagePort() override;

    // Thread-safe.
    void post(EncodableValue message);

private:
    Receiver _receiver;
};

// The process's registry of named ports: the one place where the two engines of
// one process can reach each other. Names are first come, first served.
class MessagePortRegistry final
{
public:
    static MessagePortRegistry& instance();

    // False when the name is held by another live port.
    bool registerPort(const QString& name, MessagePort* port);
    // Removes the name; false when it was not registered.
    bool removePort(const QString& name);
    // Posts to the port under `name`; false when there is none.
    bool send(const QString& name, EncodableValue message);
    [[nodiscard]] bool hasPort(const QString& name) const;

private:
    friend class MessagePort;
    void forget(const MessagePort* port);

    mutable std::mutex _lock;
    std::map<QString, MessagePort*> _ports; // a port leaves in its destructor
};

} // namespace engine
