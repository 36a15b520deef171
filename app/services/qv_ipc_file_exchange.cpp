/*
 * Connects the application to the platform's side of the "qv_ipc" channel in both directions.
 * QvIpcFileExchange calls out, turning a content link into the path of a local file, and makes
 * every unsuccessful answer an error of one type. QvIpcMobileChannel takes incoming calls, sorts
 * them by method name into server and client events, emits them as signals and then answers the
 * call.
 */
#include "app/services/qv_ipc_file_exchange.h"

#include "engine/method_channel.h"

namespace app {

namespace {

constexpr QLatin1String kImportFile{"importFile"};
constexpr QLatin1String kUri{"uri"};
constexpr QLatin1String kNoPath{"importFile returned no path"};

// The transport's calls and where each one goes.
enum class Side
{
    server,
    client,
    none,
};

// Names are compared exactly, including case. A method added to the transport has to be listed
// here, or it is answered as not implemented.
Side sideOf(const QString& method)
{
    if (method == u"serverConnected" || method == u"serverLine" || method == u"serverDisconnected") {
        return Side::server;
    }
    if (method == u"clientLine" || method == u"clientDisconnected") {
        return Side::client;
    }
    return Side::none;
}

// Never fails on odd arguments: whatever is missing or of another type keeps its default, so a
// call without a map still gives an event with its method, connection -1 and an empty line.
QvIpcMobileEvent eventOf(const engine::MethodCall& call)
{
    QvIpcMobileEvent event{call.method, -1, {}};
    const auto* arguments = call.arguments.getIf<engine::EncodableMap>();
    if (arguments == nullptr) {
        return event;
    }
    if (const engine::EncodableValue* id = arguments->find(QStringLiteral("id"))) {
        // The id may arrive as a 64-bit or a 32-bit integer. Both are tried, since a value held in
        // one width is not found when asked for in the other.
        if (const auto* wide = id->getIf<std::int64_t>()) {
            event.connection = *wide;
        } else if (const auto* narrow = id->getIf<std::int32_t>()) {
            event.connection = *narrow;
        }
    }
    if (const engine::EncodableValue* line = arguments->find(QStringLiteral("line"))) {
        if (const auto* text = line->getIf<QString>()) {
            event.line = *text;
        }
    }
    return event;
}

} // namespace

QvIpcFileExchange::QvIpcFileExchange(engine::Messenger& messenger)
    : _channel(std::make_unique<engine::MethodChannel>(messenger, kQvIpcChannel.toString()))
{}

// Defined here, where engine::MethodChannel is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
QvIpcFileExchange::~QvIpcFileExchange() = default;

QFuture<QString> QvIpcFileExchange::importFile(const QString& uri)
{
    engine::EncodableMap arguments{{QString(kUri), uri}};
    return _channel->invoke(QString(kImportFile), std::move(arguments))
        .then([](const engine::MethodResponse& response) {
            // Every kind but Success throws, so the code after the switch sees successful answers
            // only. An exception thrown in this continuation becomes the failure of the returned
            // future.
            switch (response.kind()) {
            case engine::MethodResponse::Kind::Success:
                break;
            case engine::MethodResponse::Kind::Error:
                // Code "io" with message "gone" gives "importFile failed: io: gone"; with an empty
                // message the last colon is left out too.
                throw QvIpcChannelError(
                    kImportFile + QStringLiteral(" failed: ") + response.errorCode() +
                    (response.errorMessage().isEmpty() ? QString() : QStringLiteral(": ") + response.errorMessage()));
            case engine::MethodResponse::Kind::NotImplemented:
                throw QvIpcChannelError(kImportFile + QStringLiteral(" is not implemented on channel ") +
                                        kQvIpcChannel.toString());
            case engine::MethodResponse::Kind::NoHandler:
                throw QvIpcChannelError(QStringLiteral("no handler on channel ") + kQvIpcChannel.toString() +
                                        QStringLiteral(" for ") + kImportFile);
            }
            const auto* path = response.value().getIf<QString>();
            // A successful answer may still hold no string or an empty one. Neither is a usable
            // path, so both fail.
            if (path == nullptr || path->isEmpty()) {
                throw QvIpcChannelError(QString(kNoPath));
            }
            return *path;
        });
}

QvIpcMobileChannel::QvIpcMobileChannel(engine::Messenger& messenger, QObject* parent)
    : QObject(parent), _channel(std::make_unique<engine::MethodChannel>(messenger, kQvIpcChannel.toString()))
{
    // The handler captures `this`, so it must not be called once this object is gone.
    _channel->setMethodCallHandler([this](const engine::MethodCall& call, engine::MethodResult result) {
        switch (sideOf(call.method)) {
        case Side::server:
            emit serverEvent(eventOf(call));
            break;
        case Side::client:
            emit clientEvent(eventOf(call));
            break;
        case Side::none:
            result.notImplemented();
            // Leaves before the success below, so that the call gets one answer only.
            return;
        }
        // Sent after the signal, so directly connected slots have already run when the platform
        // gets its answer. It tells that the event was passed on, not what a listener made of it.
        result.success();
    });
}

QvIpcMobileChannel::~QvIpcMobileChannel() = default;

} // namespace app
