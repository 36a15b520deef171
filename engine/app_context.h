#pragma once

#include "engine/platform_metrics.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>

class QWidget;

namespace engine {

class Messenger;
class TextureRegistry;
class EngineView;

// What the application hangs on its context: its services and state for one
// engine. Destroyed with the engine, after the application's widgets.
class AppServices
{
public:
    virtual ~AppServices();
};

// Everything one engine gives the application it runs. Each engine has its own,
// so two engines in one process share nothing on the application's side.
class AppContext final
{
public:
    AppContext(QByteArray entryName, QList<QByteArray> arguments, Messenger& messenger, TextureRegistry& textures,
               EngineView& view);
    ~AppContext();
    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

    // "main" or "passkeyMain".
    [[nodiscard]] const QByteArray& entryName() const noexcept { return _entryName; }
    // The entry's arguments, UTF-8, in order.
    [[nodiscard]] const QList<QByteArray>& arguments() const noexcept { return _arguments; }
    [[nodiscard]] QStringList argumentTexts() const;

    // The application's side of the engine's channels.
    [[nodiscard]] Messenger& messenger() noexcept { return _messenger; }
    [[nodiscard]] TextureRegistry& textures() noexcept { return _textures; }
    // The platform as the program reports it (the desktop's brightness).
    [[nodiscard]] PlatformMetrics& platform() noexcept { return _platform; }

    // The widget that hosts the application's root; its window() is the
    // program's window for this engine.
    [[nodiscard]] QWidget* view() const noexcept;
    // Makes `root` the application's content; the view takes it over (and
    // deletes an earlier root).
    void setRootWidget(QWidget* root);
    [[nodiscard]] QWidget* rootWidget() const noexcept;

    void setServices(std::unique_ptr<AppServices> services);
    [[nodiscard]] AppServices* services() const noexcept { return _services.get(); }
    template<typename T>
    [[nodiscard]] T* servicesAs() const
    {
        return dynamic_cast<T*>(_services.get());
    }

    // Drops the application's widgets, then its services.
    void release();

private:
    QByteArray _entryName;
    QList<QByteArray> _arguments;
    Messenger& _messenger;
    TextureRegistry& _textures;
    PlatformMetrics _platform;
    QPointer<EngineView> _view;
    std::unique_ptr<AppServices> _services;
};

// The symbol under which the application library exports an entry.
[[nodiscard]] QByteArray entrySymbol(const QByteArray& entryName);

using AppEntryFunction = int (*)(AppContext* context);

} // namespace engine

// Defines an entry of the application library, found by the engine under its
// name: QV_APP_ENTRY(main) { ...; return 0; }. A non-zero result is logged.
#define QV_APP_ENTRY(name) extern "C" Q_DECL_EXPORT int qv_app_entry_##name(::engine::AppContext* context)
