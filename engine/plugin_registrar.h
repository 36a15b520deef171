#pragma once

#include <QString>

#include <memory>
#include <vector>

class QWidget;

namespace engine {

class Messenger;
class TextureRegistry;

// A plug-in of the program's side. Its registrar owns it until the engine stops.
class Plugin
{
public:
    virtual ~Plugin();
};

// What one named plug-in is given by one engine: the program's side of the
// engine's messenger, the engine's textures and its view.
class PluginRegistrar final
{
public:
    PluginRegistrar(QString name, Messenger& messenger, TextureRegistry& textures, QWidget* view);
    ~PluginRegistrar();
    PluginRegistrar(const PluginRegistrar&) = delete;
    PluginRegistrar& operator=(const PluginRegistrar&) = delete;

    [[nodiscard]] const QString& name() const noexcept { return _name; }
    [[nodiscard]] Messenger& messenger() noexcept { return _messenger; }
    [[nodiscard]] TextureRegistry& textureRegistry() noexcept { return _textures; }
    [[nodiscard]] QWidget* view() const noexcept { return _view; }

    void addPlugin(std::unique_ptr<Plugin> plugin);
    // The first plug-in of type T held by this registrar, or nullptr.
    template<typename T>
    [[nodiscard]] T* findPlugin() const
    {
        for (const auto& plugin : _plugins) {
            if (auto* found = dynamic_cast<T*>(plugin.get())) {
                return found;
            }
        }
        return nullptr;
    }

private:
    QString _name;
    Messenger& _messenger;
    TextureRegistry& _textures;
    QWidget* _view;
    std::vector<std::unique_ptr<Plugin>> _plugins;
};

// What a plug-in library's C registration function receives.
using PluginRegistrarRef = PluginRegistrar*;

} // namespace engine
