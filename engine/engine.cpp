/*
 * Runs one entry of an application library and connects it to the program through a bus, textures
 * and a view. start() queues runEntry() and forceRedraw() queues renderFrame(); both go through
 * the event loop, in the order they were posted. The destructor takes the parts down in the
 * reverse of the order in which the constructor builds them.
 */
#include "engine/engine.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

namespace engine {

namespace {

const char kTag[] = "[Engine]";

} // namespace

Engine::Engine(QString libraryPath, QByteArray entryName, QList<QByteArray> arguments, QSize viewSize,
               QObject* parent)
    : QObject(parent), _libraryPath(std::move(libraryPath)),
      _entryName(entryName.isEmpty() ? QByteArrayLiteral("main") : std::move(entryName)),
      _bus(std::make_unique<MessageBus>()), _textures(std::make_unique<TextureRegistry>()),
      _view(new EngineView(viewSize))
{
    // Uses the member _entryName because the parameter may already be moved from. The context
    // keeps references to the bus side and the textures, so both must outlive it.
    _context = std::make_unique<AppContext>(_entryName, std::move(arguments), _bus->app(), *_textures, *_view);
}

Engine::~Engine()
{
    // The application first (widgets, then services), then the program's plug-ins
    // that served it, newest first, then the view itself.
    _context->release();
    while (!_registrarOrder.empty()) {
        // The map sorts by name, so the separate list supplies the creation order.
        _registrars.erase(_registrarOrder.back());
        _registrarOrder.pop_back();
    }
    _context.reset();
    delete _view.data();
    _textures.reset();
    _bus.reset();
    // The library stays loaded: code of it may still sit in queued events of the
    // process, and a second engine may use it.
}

QString Engine::resolvedLibraryPath() const
{
    if (QFileInfo(_libraryPath).isAbsolute()) {
        return _libraryPath;
    }
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(_libraryPath);
}

bool Engine::start()
{
    // Keeps a second call from queuing the entry twice.
    if (_entry) {
        return true;
    }
    const QString path = resolvedLibraryPath();
    // Destroying a QLibrary does not unload the library, so _entry stays valid after this local is
    // gone.
    QLibrary library(path);
    if (!library.load()) {
        _error = QStringLiteral("cannot load the application library: ") + library.errorString();
        qWarning().noquote() << kTag << _error;
        return false;
    }
    const QByteArray symbol = entrySymbol(_entryName);
    _entry = reinterpret_cast<AppEntryFunction>(library.resolve(symbol.constData()));
    if (!_entry) {
        _error = QStringLiteral("the application library has no entry ") + QString::fromLatin1(_entryName);
        qWarning().noquote() << kTag << _error;
        return false;
    }
    // Qt drops the queued call if the engine is destroyed first.
    QMetaObject::invokeMethod(this, &Engine::runEntry, Qt::QueuedConnection);
    return true;
}

void Engine::runEntry()
{
    int result = 0;
    // A std::exception becomes result -1, so entryFinished() is emitted for a failed entry too.
    try {
        result = _entry(_context.get());
    } catch (const std::exception& e) {
        qWarning().noquote() << kTag << "entry" << QString::fromLatin1(_entryName) << "failed:" << e.what();
        result = -1;
    }
    if (result != 0) {
        qWarning().noquote() << kTag << "entry" << QString::fromLatin1(_entryName) << "returned" << result;
    }
    emit entryFinished(result);
}

PluginRegistrar& Engine::registrarForPlugin(const QString& name)
{
    auto found = _registrars.find(name);
    if (found == _registrars.end()) {
        found = _registrars.emplace(name, std::make_unique<PluginRegistrar>(name, _bus->host(), *_textures, _view.data()))
                    .first;
        _registrarOrder.push_back(name);
    }
    return *found->second;
}

void Engine::setNextFrameCallback(std::function<void()> callback)
{
    // Calling an empty std::function would throw in renderFrame(), so it is dropped here.
    if (callback) {
        _frameCallbacks.push_back(std::move(callback));
    }
}

void Engine::forceRedraw()
{
    // Requests made before the queued frame runs share it: three calls in a row give one
    // renderFrame().
    if (_framePending) {
        return;
    }
    _framePending = true;
    // Queued behind the entry, so that the first frame shows the application's root.
    QMetaObject::invokeMethod(this, &Engine::renderFrame, Qt::QueuedConnection);
}

void Engine::renderFrame()
{
    // Cleared before the callbacks run, so that one of them can request another frame.
    _framePending = false;
    if (_view) {
        _view->ensurePolished();
        QCoreApplication::sendPostedEvents(_view.data(), QEvent::LayoutRequest);
        _view->update();
    }
    // Moved out so that a callback may register another without changing the vector being
    // iterated; the new one waits for a later frame.
    auto callbacks = std::move(_frameCallbacks);
    _frameCallbacks.clear();
    for (auto& callback : callbacks) {
        callback();
    }
}

} // namespace engine
