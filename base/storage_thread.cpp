#include "base/storage_thread.h"

#include <QCoreApplication>
#include <QSemaphore>

namespace base {

namespace {

StorageThread* g_started = nullptr;

} // namespace

void StorageThread::stopAtApplicationEnd()
{
    if (g_started) {
        g_started->drain();
        g_started->stop();
        // The last jobs' answers wait on the application object, which goes next:
        // they are given now, or their continuations would be destroyed unrun
        // after their context.
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QCoreApplication::sendPostedEvents(app, QEvent::MetaCall);
        }
    }
}

StorageThread::StorageThread() : _worker(std::make_unique<QObject>())
{
    _thread.setObjectName(QStringLiteral("storage"));
    _worker->moveToThread(&_thread);
    _thread.start();
    g_started = this;
    // Runs at the start of the application object's destructor, while the
    // answers still have somewhere to go.
    qAddPostRoutine(&StorageThread::stopAtApplicationEnd);
}

StorageThread::~StorageThread()
{
    stop();
    g_started = nullptr;
}

StorageThread& StorageThread::instance()
{
    static StorageThread thread;
    return thread;
}

bool StorageThread::isCurrent() const noexcept
{
    return QThread::currentThread() == &_thread;
}

void StorageThread::post(std::function<void()> work)
{
    QMetaObject::invokeMethod(_worker.get(), std::move(work), Qt::QueuedConnection);
}

QObject* StorageThread::answerContextOfCaller()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && app->thread() == QThread::currentThread() ? app : nullptr;
}

void StorageThread::drain()
{
    if (isCurrent() || !_thread.isRunning()) {
        return;
    }
    QSemaphore done;
    post([&done]() { done.release(); });
    done.acquire();
}

void StorageThread::letGo(std::shared_ptr<void> value)
{
    if (g_started && g_started->isRunning() && !g_started->isCurrent()) {
        g_started->post([value = std::move(value)]() mutable { value.reset(); });
    }
}

void StorageThread::drainIfStarted()
{
    if (g_started) {
        g_started->drain();
    }
}

void StorageThread::stop()
{
    _thread.quit();
    _thread.wait();
}

bool StorageThread::isRunning() const
{
    return _thread.isRunning();
}

} // namespace base
