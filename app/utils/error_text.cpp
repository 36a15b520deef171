/*
 * Turns a captured exception into text by rethrowing it and letting the catch clauses choose the
 * source of the words. The forms that take other input or give more detail build on the same
 * rethrow.
 */
#include "app/utils/error_text.h"

#include "base/errors.h"

#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>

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
        // raise() throws the object by its own type where the subclass overrides it, so
        // current_exception() keeps the derived part.
        error.raise();
    } catch (...) {
        return errorText(std::current_exception());
    }
    return QStringLiteral("unknown error");
}

QString errorTypeName(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        const char* mangled = typeid(e).name();
        int status = 0;
        // The result is a malloc'ed buffer that must be freed here, or null on failure, which
        // free() accepts.
        char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
        QString name = QString::fromLatin1(status == 0 && plain ? plain : mangled);
        std::free(plain);
        return name;
    } catch (...) {
    }
    return QStringLiteral("unknown");
}

QString errorTextWithTrace(const std::exception_ptr& error)
{
    const QString text = errorText(error);
    // A std::runtime_error with "disk full" gives "disk full", a new line, then
    // "std::runtime_error: disk full".
    return text + QLatin1Char('\n') + errorTypeName(error) + QStringLiteral(": ") + text;
}

} // namespace app
