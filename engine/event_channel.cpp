/*
 * Carries a stream of events over one messenger channel. The listening side installs a message
 * handler and then calls "listen"; the producing side answers that call by creating a sink state
 * and handing it to onListen, and events sent through the sink travel back as envelopes on the
 * same name. The active flag in that state, shared by the sink copies and the producer, decides
 * whether an event is still sent. Ending, cancelling or a new "listen" clears it.
 */
#include "engine/event_channel.h"

#include <atomic>

namespace engine {

namespace {

const QString kListenMethod = QStringLiteral("listen");
const QString kCancelMethod = QStringLiteral("cancel");

} // namespace

struct EventSink::State
{
    State(Messenger& m, QString n) : messenger(m), name(std::move(n)) {}
    Messenger& messenger;
    QString name;
    std::atomic<bool> active{true};
};

void EventSink::success(EncodableValue event) const
{
    if (isActive()) {
        _state->messenger.send(_state->name, codec::successEnvelope(std::move(event)));
    }
}

void EventSink::error(QString code, QString message, EncodableValue details) const
{
    if (isActive()) {
        _state->messenger.send(_state->name,
                               codec::errorEnvelope(std::move(code), std::move(message), std::move(details)));
    }
}

void EventSink::endOfStream() const
{
    // The exchange lets just one caller send the end marker, even when copies of the sink end the
    // stream at the same time.
    if (_state->active.exchange(false)) {
        _state->messenger.send(_state->name, codec::endOfStreamEnvelope());
    }
}

bool EventSink::isActive() const noexcept
{
    return _state->active.load();
}

struct EventChannel::Producer
{
    StreamHandler handler;
    std::shared_ptr<EventSink::State> current;

    void stopCurrent()
    {
        // Clearing the flag reaches the sink copies that the handler kept; dropping the pointer
        // alone would leave them sending.
        if (current) {
            current->active = false;
            current.reset();
        }
    }
};

EventChannel::EventChannel(Messenger& messenger, QString name) : _messenger(messenger), _name(std::move(name)) {}

EventChannel::~EventChannel()
{
    if (_producer) {
        _producer->stopCurrent();
    }
    if (_producer || _listening) {
        _messenger.setMessageHandler(_name, nullptr);
    }
}

void EventChannel::setStreamHandler(StreamHandler handler)
{
    if (_producer) {
        _producer->stopCurrent();
    }
    _producer = std::make_shared<Producer>();
    _producer->handler = std::move(handler);
    Messenger* messenger = &_messenger;
    const QString name = _name;
    // The messenger stores the lambda below, so a weak pointer keeps it from owning the producer;
    // once the producer is gone, calls get the malformed-call reply.
    std::weak_ptr<Producer> weak = _producer;
    _messenger.setMessageHandler(_name, [messenger, name, weak](const EncodableValue& message, Reply reply) {
        const auto producer = weak.lock();
        const std::optional<MethodCall> call = codec::decodeCall(message);
        if (!producer || !call) {
            reply(codec::malformedCallEnvelope());
            return;
        }
        std::optional<StreamError> failure;
        if (call->method == kListenMethod) {
            // current is also still set after endOfStream, so an ended stream gets its onCancel
            // here too, with empty arguments and its result ignored.
            if (producer->current && producer->handler.onCancel) {
                producer->handler.onCancel({});
            }
            producer->stopCurrent();
            producer->current = std::make_shared<EventSink::State>(*messenger, name);
            if (producer->handler.onListen) {
                // Events sent inside onListen are queued before the reply to "listen", so they
                // reach the listener first.
                failure = producer->handler.onListen(call->arguments, EventSink(producer->current));
            }
            if (failure) {
                producer->stopCurrent();
            }
        } else if (call->method == kCancelMethod) {
            if (!producer->current) {
                failure = StreamError{QStringLiteral("error"), QStringLiteral("no active stream to cancel"), {}};
            } else {
                producer->stopCurrent();
                if (producer->handler.onCancel) {
                    failure = producer->handler.onCancel(call->arguments);
                }
            }
        } else {
            reply(codec::notImplementedEnvelope());
            return;
        }
        reply(failure ? codec::errorEnvelope(failure->code, failure->message, failure->details)
                      : codec::successEnvelope({}));
    });
}

void EventChannel::listen(EncodableValue arguments, StreamListener listener,
                          std::function<void(MethodResponse)> onListenResponse)
{
    auto shared = std::make_shared<StreamListener>(std::move(listener));
    Messenger* messenger = &_messenger;
    const QString name = _name;
    _messenger.setMessageHandler(_name, [shared, messenger, name](const EncodableValue& message, Reply reply) {
        reply(std::nullopt);
        if (codec::isEndOfStream(message)) {
            // Removing the handler from inside itself works because the messenger holds its own
            // reference during the call.
            messenger->setMessageHandler(name, nullptr);
            if (shared->onDone) {
                shared->onDone();
            }
            return;
        }
        const MethodResponse event = codec::decodeReply(message);
        if (event.isSuccess()) {
            if (shared->onEvent) {
                shared->onEvent(event.value());
            }
        } else if (shared->onError) {
            shared->onError(event);
        }
    });
    _listening = true;
    // The handler is already in place, so early events are not missed. This temporary channel set
    // no handler itself, so its destructor leaves the one above alone.
    MethodChannel(_messenger, _name).invokeMethod(kListenMethod, std::move(arguments), std::move(onListenResponse));
}

void EventChannel::cancel(EncodableValue arguments)
{
    if (!_listening) {
        return;
    }
    _listening = false;
    _messenger.setMessageHandler(_name, nullptr);
    MethodChannel(_messenger, _name).invokeMethod(kCancelMethod, std::move(arguments));
}

} // namespace engine
