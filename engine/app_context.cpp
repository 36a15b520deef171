/*
 * Ties the application's root widget and services to one engine and builds the symbol name of its
 * entry. The view is held by a guarded pointer, so the root calls stay valid after the view is
 * gone.
 */
#include "engine/app_context.h"

#include "engine/engine_view.h"

namespace engine {

AppServices::~AppServices() = default;

AppContext::AppContext(QByteArray entryName, QList<QByteArray> arguments, Messenger& messenger,
                       TextureRegistry& textures, EngineView& view)
    : _entryName(std::move(entryName)), _arguments(std::move(arguments)), _messenger(messenger), _textures(textures),
      _view(&view)
{
}

AppContext::~AppContext()
{
    release();
}

QStringList AppContext::argumentTexts() const
{
    QStringList texts;
    texts.reserve(_arguments.size());
    for (const QByteArray& argument : _arguments) {
        texts << QString::fromUtf8(argument);
    }
    return texts;
}

QWidget* AppContext::view() const noexcept
{
    return _view.data();
}

void AppContext::setRootWidget(QWidget* root)
{
    if (_view) {
        _view->setRoot(root);
    } else {
        // With no view to take it over, the root is deleted here, so the caller gives up ownership
        // either way.
        delete root;
    }
}

QWidget* AppContext::rootWidget() const noexcept
{
    return _view ? _view->root() : nullptr;
}

void AppContext::setServices(std::unique_ptr<AppServices> services)
{
    _services = std::move(services);
}

void AppContext::release()
{
    if (_view) {
        _view->setRoot(nullptr);
    }
    // A repeated release(), such as the destructor's after the engine's own call, finds this
    // pointer already null.
    _services.reset();
}

QByteArray entrySymbol(const QByteArray& entryName)
{
    // The prefix must match QV_APP_ENTRY: an empty name gives qv_app_entry_main.
    return QByteArrayLiteral("qv_app_entry_") + (entryName.isEmpty() ? QByteArrayLiteral("main") : entryName);
}

} // namespace engine
