#pragma once

#include "engine/plugin_registrar.h"

#include <QString>

#include <vector>

namespace engine {
class Engine;
}

namespace runner {

using PluginRegisterFunction = void (*)(engine::PluginRegistrarRef registrar);

// One plug-in library of the program: the registrar it is registered under and
// its registration function (null while the library does not exist in this
// program; several kinds are served inside the application itself).
struct PluginRegistration
{
    int order;
    const char* kind;
    QString registrarName;
    PluginRegisterFunction registerWithRegistrar;
};

// The 17 plug-in libraries, in registration order.
[[nodiscard]] const std::vector<PluginRegistration>& pluginRegistrations();

// Registers every existing plug-in library with one engine, in order.
void registerPlugInLibraries(engine::Engine& engine);

} // namespace runner
