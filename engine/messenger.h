#pragma once

#include "engine/encodable_value.h"

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace engine {

class MessageBus;

// The answer to one message: a value, or nothing when the other side had no
// handler on the channel.
using Reply = std::function<void(std::optional<EncodableValue>)>;
// Receives one message; `reply` may be called once, now or later, on the
// engine's thread.
using MessageHandler = std::function<void(const EncodableValue& message, Reply reply)>;

// One side of an engine's message bus: the program's side or the application's.
// A message sent on a channel goes to the handler that the other side set on the
// channel of the same name. Delivery and replies are asynchronous: they run on a
// later turn of the engine thread's event loop, never inside send().
class Messenger final
{
public:
    Messenger(const Messenger&) = delete;
    Messenger& operator=(const Messenger&) = delete;

    // May be called from any thread; `reply` runs on the engine's thread.
    void send(const QString& channel, EncodableValue message, Reply reply = nullptr);
    // Sets or, with nullptr, removes this side's handler for `channel`. Engine thread only.
    void setMessageHandler(const QString& channel, MessageHandler handler);
    [[nodiscard]] bool hasHandler(const QString& channel) const;

private:
    friend class MessageBus;
    explicit Messenger(MessageBus& bus) : _bus(bus) {}
    void deliver(const QString& channel, const EncodableValue& message, Reply reply);

    MessageBus& _bus;
    Messenger* _peer = nullptr;
    std::map<QString, std::shared_ptr<MessageHandler>> _handlers;
};

// The two sides of one engine. Nothing crosses between two buses.
class MessageBus final : public QObject
{
public:
    explicit MessageBus(QObject* parent = nullptr);
    ~MessageBus() override;

    [[nodiscard]] Messenger& host() noexcept { return _host; }
    [[nodiscard]] Messenger& app() noexcept { return _app; }

private:
    Messenger _host;
    Messenger _app;
};

} // namespace engine
