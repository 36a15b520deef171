#pragma once

#include "engine/encodable_value.h"
#include "engine/messenger.h"

#include <QFuture>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace engine {

struct MethodCall
{
    QString method;
    EncodableValue arguments;
};

// What the caller of a method receives.
class MethodResponse final
{
public:
    enum class Kind
    {
        Success,
        Error,
        NotImplemented,
        NoHandler, // nobody listens on the channel on the other side
    };

    [[nodiscard]] static MethodResponse success(EncodableValue value = {});
    [[nodiscard]] static MethodResponse error(QString code, QString message = {}, EncodableValue details = {});
    [[nodiscard]] static MethodResponse notImplemented();
    [[nodiscard]] static MethodResponse noHandler();

    [[nodiscard]] Kind kind() const noexcept { return _kind; }
    [[nodiscard]] bool isSuccess() const noexcept { return _kind == Kind::Success; }
    [[nodiscard]] const EncodableValue& value() const noexcept { return _value; }
    [[nodiscard]] const QString& errorCode() const noexcept { return _code; }
    [[nodiscard]] const QString& errorMessage() const noexcept { return _message; }
    [[nodiscard]] const EncodableValue& errorDetails() const noexcept { return _details; }

    friend bool operator==(const MethodResponse&, const MethodResponse&) = default;

private:
    Kind _kind = Kind::NotImplemented;
    EncodableValue _value;
    QString _code;
    QString _message;
    EncodableValue _details;
};

// The standard method codec at value level: how calls, replies and stream events
// look as messages on a channel.
namespace codec {

[[nodiscard]] EncodableValue encodeCall(const MethodCall& call);
[[nodiscard]] std::optional<MethodCall> decodeCall(const EncodableValue& message);
[[nodiscard]] EncodableValue successEnvelope(EncodableValue value);
[[nodiscard]] EncodableValue errorEnvelope(QString code, QString message, EncodableValue details);
[[nodiscard]] EncodableValue notImplementedEnvelope();
// The reply to a message that is no method call.
[[nodiscard]] EncodableValue malformedCallEnvelope();
[[nodiscard]] EncodableValue endOfStreamEnvelope();
[[nodiscard]] bool isEndOfStream(const EncodableValue& message);
// A reply as the caller sees it; no reply at all means no handler.
[[nodiscard]] MethodResponse decodeReply(const std::optional<EncodableValue>& reply);

} // namespace codec

// A handler's way to answer one call, once. Copies share the answer; when the
// last copy goes away unanswered, the caller gets "not implemented".
class MethodResult final
{
public:
    explicit MethodResult(Reply reply);

    void success(EncodableValue value = {});
    void error(QString code, QString message = {}, EncodableValue details = {});
    void notImplemented();
    [[nodiscard]] bool isAnswered() const noexcept;

private:
    struct State;
    std::shared_ptr<State> _state;
};

using MethodCallHandler = std::function<void(const MethodCall& call, MethodResult result)>;

// A named method channel on one side of an engine.
class MethodChannel final
{
public:
    MethodChannel(Messenger& messenger, QString name);
    // Removes the handler this channel set.
    ~MethodChannel();
    MethodChannel(const MethodChannel&) = delete;
    MethodChannel& operator=(const MethodChannel&) = delete;

    [[nodiscard]] const QString& name() const noexcept { return _name; }

    // Sets or, with nullptr, removes the handler of calls from the other side.
    void setMethodCallHandler(MethodCallHandler handler);
    // Calls `method` on the other side; `onResponse` (may be empty: fire and
    // forget) runs on the engine's thread.
    void invokeMethod(const QString& method, EncodableValue arguments = {},
                      std::function<void(MethodResponse)> onResponse = nullptr);
    [[nodiscard]] QFuture<MethodResponse> invoke(const QString& method, EncodableValue arguments = {});

private:
    Messenger& _messenger;
    QString _name;
    bool _ownsHandler = false;
};

} // namespace engine
