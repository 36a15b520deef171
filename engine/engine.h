#pragma once

#include "base/errors.h"
#include "engine/app_context.h"
#include "engine/engine_view.h"
#include "engine/messenger.h"
#include "engine/plugin_registrar.h"
#include "engine/texture_registry.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace engine {

// One engine instance: the application library, one of its entries, a view the
// entry shows its root in, a message bus, plug-in registrars and textures of its
// own. Runs on the thread that creates it, which must run an event loop.
class Engine final : public QObject
{
    Q_OBJECT

public:
    // `libraryPath` may be relative: it is then taken from the program's folder.
    // An empty `entryName` means "main". `arguments` are UTF-8.
    Engine(QString libraryPath, QByteArray entryName, QList<QByteArray> arguments, QSize viewSize,
           QObject* parent = nullptr);
    // Stops the application (its widgets, then its services), then the plug-ins.
    ~Engine() override;

    // Loads the library and finds the entry; the entry itself runs on the next
    // turn of the event loop, after the caller has set up its plug-ins and
    // channels. False, with errorText(), when the library or the entry is missing.
    bool start();
    [[nodiscard]] bool isRunning() const noexcept { return _entry != nullptr; }
    [[nodiscard]] const QString& errorText() const noexcept { return _error; }
    [[nodiscard]] QString resolvedLibraryPath() const;

    [[nodiscard]] EngineView* view() const noexcept { return _view.data(); }
    // The program's side of the engine's channels.
    [[nodiscard]] Messenger& messenger() noexcept { return _bus->host(); }
    [[nodiscard]] TextureRegistry& textureRegistry() noexcept { return *_textures; }
    [[nodiscard]] AppContext& appContext() noexcept { return *_context; }
    // The registrar under `name`, created on first use; the same one afterwards.
    [[nodiscard]] PluginRegistrar& registrarForPlugin(const QString& name);

    // Runs `callback` once, after the engine's next frame.
    void setNextFrameCallback(std::function<void()> callback);
    // Asks for a frame now (without waiting for a change).
    void forceRedraw();

signals:
    // After the application's entry returned (its result: 0 = fine).
    void entryFinished(int result);

private:
    void runEntry();
    void renderFrame();

    QString _libraryPath;
    QByteArray _entryName;
    std::unique_ptr<MessageBus> _bus;
    std::unique_ptr<TextureRegistry> _textures;
    // The host window may reparent the view; whoever goes first deletes it.
    QPointer<EngineView> _view;
    std::unique_ptr<AppContext> _context;
    std::map<QString, std::unique_ptr<PluginRegistrar>> _registrars;
    std::vector<QString> _registrarOrder;
    std::vector<std::function<void()>> _frameCallbacks;
    bool _framePending = false;
    AppEntryFunction _entry = nullptr;
    QString _error;
};

} // namespace engine
