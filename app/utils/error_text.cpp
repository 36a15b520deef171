#include "app/utils/error_text.h"

#include "base/errors.h"

namespace app {

QString errorText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const base::Error& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

QString errorText(const QException& error)
{
    try {
        error.raise();
    } catch (...) {
        return errorText(std::current_exception());
    }
    return QStringLiteral("unknown error");
}

} // namespace app
