#include "engine/plugin_registrar.h"

namespace engine {

Plugin::~Plugin() = default;

PluginRegistrar::PluginRegistrar(QString name, Messenger& messenger, TextureRegistry& textures, QWidget* view)
    : _name(std::move(name)), _messenger(messenger), _textures(textures), _view(view)
{
}

PluginRegistrar::~PluginRegistrar()
{
    // Later plug-ins may stand on earlier ones: release in reverse order.
    while (!_plugins.empty()) {
        _plugins.pop_back();
    }
}

void PluginRegistrar::addPlugin(std::unique_ptr<Plugin> plugin)
{
    if (plugin) {
        _plugins.push_back(std::move(plugin));
    }
}

} // namespace engine
