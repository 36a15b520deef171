/*
 * Builds method calls on top of the messenger. A call travels as a two-item list of method name
 * and arguments; the answer is an envelope, a list whose first item is a tag telling success,
 * error, not implemented or end of stream. invokeMethod encodes the call and decodes the reply
 * into a MethodResponse, while the handler side decodes the call and answers through a
 * MethodResult. Copies of that result share one state, which lets a single answer through.
 */
#include "engine/method_channel.h"

#include <QDebug>
#include <QPromise>

#include <atomic>

namespace engine {

namespace {

// Both sides of the bus read these numbers, so encoders and decoders must change together.
enum EnvelopeTag : std::int32_t
{
    kSuccessTag = 0,
    kErrorTag = 1,
    kNotImplementedTag = 2,
    kEndOfStreamTag = 3,
};

std::optional<std::int32_t> envelopeTag(const EncodableList& list)
{
    if (list.empty()) {
        return std::nullopt;
    }
    const auto* tag = list.front().getIf<std::int32_t>();
    return tag ? std::optional<std::int32_t>(*tag) : std::nullopt;
}

} // namespace

MethodResponse MethodResponse::success(EncodableValue value)
{
    MethodResponse r;
    r._kind = Kind::Success;
    r._value = std::move(value);
    return r;
}

MethodResponse MethodResponse::error(QString code, QString message, EncodableValue details)
{
    MethodResponse r;
    r._kind = Kind::Error;
    r._code = std::move(code);
    r._message = std::move(message);
    r._details = std::move(details);
    return r;
}

MethodResponse MethodResponse::notImplemented()
{
    // A default response already has the kind NotImplemented.
    return {};
}

MethodResponse MethodResponse::noHandler()
{
    MethodResponse r;
    r._kind = Kind::NoHandler;
    return r;
}

namespace codec {

EncodableValue encodeCall(const MethodCall& call)
{
    return EncodableList{call.method, call.arguments};
}

std::optional<MethodCall> decodeCall(const EncodableValue& message)
{
    const auto* list = message.getIf<EncodableList>();
    // The size check comes first, so front() and back() are not reached on an empty list.
    if (!list || list->size() != 2 || !list->front().isString()) {
        return std::nullopt;
    }
    return MethodCall{*list->front().getIf<QString>(), list->back()};
}

EncodableValue successEnvelope(EncodableValue value)
{
    // The tag must be stored as the exact integer type that envelopeTag looks for.
    return EncodableList{std::int32_t{kSuccessTag}, std::move(value)};
}

EncodableValue errorEnvelope(QString code, QString message, EncodableValue details)
{
    return EncodableList{std::int32_t{kErrorTag}, std::move(code), std::move(message), std::move(details)};
}

EncodableValue malformedCallEnvelope()
{
    return errorEnvelope(QStringLiteral("malformed_call"), QStringLiteral("the message is not a call"), {});
}

EncodableValue notImplementedEnvelope()
{
    return EncodableList{std::int32_t{kNotImplementedTag}};
}

EncodableValue endOfStreamEnvelope()
{
    return EncodableList{std::int32_t{kEndOfStreamTag}};
}

bool isEndOfStream(const EncodableValue& message)
{
    const auto* list = message.getIf<EncodableList>();
    return list && list->size() == 1 && envelopeTag(*list) == kEndOfStreamTag;
}

MethodResponse decodeReply(const std::optional<EncodableValue>& reply)
{
    if (!reply) {
        return MethodResponse::noHandler();
    }
    // The list is used below only after a tag matched, and without a list there is no tag. So {0,
    // 42} becomes a success with 42, {2} becomes not implemented, and {0} alone has the wrong size
    // and ends as malformed_reply.
    const auto* list = reply->getIf<EncodableList>();
    const auto tag = list ? envelopeTag(*list) : std::nullopt;
    if (tag == kSuccessTag && list->size() == 2) {
        return MethodResponse::success((*list)[1]);
    }
    if (tag == kErrorTag && list->size() == 4 && (*list)[1].isString() && (*list)[2].isString()) {
        return MethodResponse::error(*(*list)[1].getIf<QString>(), *(*list)[2].getIf<QString>(), (*list)[3]);
    }
    if (tag == kNotImplementedTag && list->size() == 1) {
        return MethodResponse::notImplemented();
    }
    return MethodResponse::error(QStringLiteral("malformed_reply"), QStringLiteral("the reply is not an envelope"));
}

} // namespace codec

struct MethodResult::State
{
    explicit State(Reply r) : reply(std::move(r)) {}
    ~State()
    {
        // A handler that drops its result without answering ends here, so the caller still gets a
        // reply. The exchange keeps this from following an answer already given.
        if (!answered.exchange(true)) {
            reply(codec::notImplementedEnvelope());
        }
    }
    void answer(EncodableValue envelope)
    {
        if (answered.exchange(true)) {
            qWarning() << "[Engine] a method call was answered twice";
            return;
        }
        reply(std::move(envelope));
    }

    Reply reply;
    std::atomic<bool> answered{false};
};

MethodResult::MethodResult(Reply reply) : _state(std::make_shared<State>(std::move(reply))) {}

void MethodResult::success(EncodableValue value)
{
    _state->answer(codec::successEnvelope(std::move(value)));
}

void MethodResult::error(QString code, QString message, EncodableValue details)
{
    _state->answer(codec::errorEnvelope(std::move(code), std::move(message), std::move(details)));
}

void MethodResult::notImplemented()
{
    _state->answer(codec::notImplementedEnvelope());
}

bool MethodResult::isAnswered() const noexcept
{
    return _state->answered.load();
}

MethodChannel::MethodChannel(Messenger& messenger, QString name) : _messenger(messenger), _name(std::move(name)) {}

MethodChannel::~MethodChannel()
{
    // A channel used only for invoking must not remove a handler that another channel object set
    // under the same name.
    if (_ownsHandler) {
        _messenger.setMessageHandler(_name, nullptr);
    }
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler)
{
    if (!handler) {
        _messenger.setMessageHandler(_name, nullptr);
        _ownsHandler = false;
        return;
    }
    _messenger.setMessageHandler(_name, [handler = std::move(handler)](const EncodableValue& message, Reply reply) {
        const std::optional<MethodCall> call = codec::decodeCall(message);
        if (!call) {
            reply(codec::malformedCallEnvelope());
            return;
        }
        handler(*call, MethodResult(std::move(reply)));
    });
    _ownsHandler = true;
}

void MethodChannel::invokeMethod(const QString& method, EncodableValue arguments,
                                 std::function<void(MethodResponse)> onResponse)
{
    Reply reply;
    // An empty Reply is passed on when nobody waits, and the messenger then discards the answer.
    if (onResponse) {
        reply = [onResponse = std::move(onResponse)](std::optional<EncodableValue> value) {
            onResponse(codec::decodeReply(value));
        };
    }
    _messenger.send(_name, codec::encodeCall({method, std::move(arguments)}), std::move(reply));
}

QFuture<MethodResponse> MethodChannel::invoke(const QString& method, EncodableValue arguments)
{
    // std::function needs a copyable callable and QPromise can only be moved, so the promise is
    // shared. If the callback is destroyed without running, the promise's destructor cancels the
    // future. The response needs the engine thread's event loop, so waiting for the future on that
    // thread would block it for good.
    auto promise = std::make_shared<QPromise<MethodResponse>>();
    promise->start();
    QFuture<MethodResponse> future = promise->future();
    invokeMethod(method, std::move(arguments), [promise](MethodResponse response) {
        promise->addResult(std::move(response));
        promise->finish();
    });
    return future;
}

} // namespace engine
