/*
 * Picks links out of command lines and hands them to the application over two channels. The first
 * link of the process's own command line is kept as the answer to a method call, while links from
 * forwarded command lines go through deliver() to the event stream, or wait in a bounded queue
 * until a listener is there. The process command line is shared by all plug-ins, so it must be set
 * before they are registered.
 */
#include "runner/link_plugin.h"

#include "channels/channel_names.h"

#include <QUrl>

namespace runner {

namespace {

constexpr QLatin1StringView kLinksChannel = channels::kLinks;
constexpr QLatin1StringView kLinkEventsChannel = channels::kLinkEvents;
constexpr QLatin1StringView kGetInitialLinkMethod = channels::links::kGetInitialLink;
constexpr std::size_t kMaxHeldLinks = 16;

QList<QByteArray>& processCommandLine()
{
    static QList<QByteArray> commandLine;
    return commandLine;
}

} // namespace

bool isLinkArgument(const QString& argument)
{
    if (argument.startsWith(QLatin1Char('/'))) {
        return false;
    }
    const QUrl url(argument, QUrl::StrictMode);
    // The length rule keeps a drive path such as "c:/x" from passing as a URL with scheme "c".
    // QUrl lowercases the scheme, so "FILE:" is refused too.
    return url.isValid() && url.scheme().size() >= 2 && url.scheme() != QLatin1String("file");
}

std::optional<QString> linkOfArguments(const QList<QByteArray>& arguments)
{
    for (const QByteArray& argument : arguments) {
        const QString text = QString::fromUtf8(argument);
        if (isLinkArgument(text)) {
            return text;
        }
    }
    return std::nullopt;
}

LinkPlugin::LinkPlugin(engine::PluginRegistrar& registrar, QList<QByteArray> ownCommandLine)
    : _methods(registrar.messenger(), kLinksChannel), _events(registrar.messenger(), kLinkEventsChannel),
      _initialLink(linkOfArguments(ownCommandLine))
{
    _methods.setMethodCallHandler([this](const engine::MethodCall& call, engine::MethodResult result) {
        if (call.method == kGetInitialLinkMethod) {
            // The link is not used up: each call gets the same answer.
            result.success(_initialLink ? engine::EncodableValue(*_initialLink) : engine::EncodableValue());
        } else {
            result.notImplemented();
        }
    });
    _events.setStreamHandler({
        [this](const engine::EncodableValue&, engine::EventSink sink) -> std::optional<engine::StreamError> {
            _sink = sink;
            // Links held so far go out oldest first, before any that arrive later.
            while (!_held.empty()) {
                sink.success(_held.front());
                _held.pop_front();
            }
            return std::nullopt;
        },
        [this](const engine::EncodableValue&) -> std::optional<engine::StreamError> {
            // From here on deliver() holds links again, for the next listener.
            _sink.reset();
            return std::nullopt;
        },
    });
}

LinkPlugin::~LinkPlugin() = default;

void LinkPlugin::onForwardedCommandLine(const QList<QByteArray>& commandLine)
{
    for (const QByteArray& argument : commandLine) {
        const QString text = QString::fromUtf8(argument);
        if (isLinkArgument(text)) {
            deliver(text);
        }
    }
}

void LinkPlugin::deliver(const QString& link)
{
    // A stored sink may no longer be active, so its presence alone is not enough.
    if (_sink && _sink->isActive()) {
        _sink->success(link);
        return;
    }
    // When full, the oldest link gives way: a 17th drops the first.
    if (_held.size() == kMaxHeldLinks) {
        _held.pop_front();
    }
    _held.push_back(link);
}

// Plug-ins already constructed keep the initial link they worked out then.
void LinkPlugin::setProcessCommandLine(QList<QByteArray> commandLine)
{
    processCommandLine() = std::move(commandLine);
}

} // namespace runner

void LinkHandlingPluginRegisterWithRegistrar(engine::PluginRegistrarRef registrar)
{
    registrar->addPlugin(std::make_unique<runner::LinkPlugin>(*registrar, runner::processCommandLine()));
}
