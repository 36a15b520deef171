#include "base/isolate_task.h"

#include <exception>

namespace base {
namespace detail {

QThreadPool& taskPool()
{
    // Its own pool, so that long tasks never starve Qt's global pool and every
    // call gets a worker of its own.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool();
        p->setMaxThreadCount(qMax(4, QThread::idealThreadCount()));
        p->setExpiryTimeout(30000);
        return p;
    }();
    return *pool;
}

QString failureText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace detail
} // namespace base
