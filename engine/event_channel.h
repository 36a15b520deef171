#pragma once

#include "engine/encodable_value.h"
#include "engine/messenger.h"
#include "engine/method_channel.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace engine {

// Where a stream's producer puts its events. Copies share one stream; events sent
// after the listener cancelled (or after the end) are dropped. Thread-safe.
class EventSink final
{
public:
    void success(EncodableValue event) const;
    void error(QString code, QString message = {}, EncodableValue details = {}) const;
    void endOfStream() const;
    [[nodiscard]] bool isActive() const noexcept;

private:
    friend class EventChannel;
    struct State;
    explicit EventSink(std::shared_ptr<State> state) : _state(std::move(state)) {}
    std::shared_ptr<State> _state;
};

struct StreamError
{
    QString code;
    QString message;
    EncodableValue details;
};

// The producing side of an event channel.
struct StreamHandler
{
    std::function<std::optional<StreamError>(const EncodableValue& arguments, EventSink sink)> onListen;
    std::function<std::optional<StreamError>(const EncodableValue& arguments)> onCancel;
};

// The listening side's callbacks.
struct StreamListener
{
    std::function<void(const EncodableValue& event)> onEvent;
    std::function<void(const MethodResponse& error)> onError;
    std::function<void()> onDone;
};

// A named event channel. One side sets a stream handler, the other listens; the
// listener's "listen" and "cancel" reach the handler as method calls, and the
// events come back as messages on the same name.
class EventChannel final
{
public:
    EventChannel(Messenger& messenger, QString name);
    ~EventChannel();
    EventChannel(const EventChannel&) = delete;
    EventChannel& operator=(const EventChannel&) = delete;

    [[nodiscard]] const QString& name() const noexcept { return _name; }

    // Producing side. A second "listen" cancels the first stream before it starts.
    void setStreamHandler(StreamHandler handler);

    // Listening side: one subscription per channel object.
    void listen(EncodableValue arguments, StreamListener listener,
                std::function<void(MethodResponse)> onListenResponse = nullptr);
    void cancel(EncodableValue arguments = {});

private:
    struct Producer;

    Messenger& _messenger;
    QString _name;
    std::shared_ptr<Producer> _producer;
    bool _listening = false;
};

} // namespace engine
