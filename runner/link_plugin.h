#pragma once

#include "engine/event_channel.h"
#include "engine/method_channel.h"
#include "engine/plugin_registrar.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <deque>
#include <optional>

namespace runner {

inline constexpr char kLinkRegistrarName[] = "LinkHandlingPlugin";

// Link handling: the links of this process's own command line, and those of
// every later start that was forwarded here, for the application's queue of
// links. "quillvane/links" answers "getInitialLink" (the first link of this
// process's command line, or null); "quillvane/links/events" streams each
// forwarded link.
class LinkPlugin final : public engine::Plugin
{
public:
    LinkPlugin(engine::PluginRegistrar& registrar, QList<QByteArray> ownCommandLine);
    ~LinkPlugin() override;

    // A second start's command line (arguments after the program path).
    void onForwardedCommandLine(const QList<QByteArray>& commandLine);

    // The command line that every engine's plug-in reads its initial link from;
    // set once at start.
    static void setProcessCommandLine(QList<QByteArray> commandLine);

private:
    void deliver(const QString& link);

    engine::MethodChannel _methods;
    engine::EventChannel _events;
    std::optional<engine::EventSink> _sink;
    std::deque<QString> _held; // links that arrived before anyone listened
    std::optional<QString> _initialLink;
};

// The first argument that is a link, if any: an absolute URL with a scheme of two
// or more characters, other than "file" (a file path is not a link).
[[nodiscard]] std::optional<QString> linkOfArguments(const QList<QByteArray>& arguments);
[[nodiscard]] bool isLinkArgument(const QString& argument);

} // namespace runner

// The plug-in's registration function.
extern "C" void LinkHandlingPluginRegisterWithRegistrar(engine::PluginRegistrarRef registrar);
