#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace qvtest {

// Sets an environment variable for one scope; a null value unsets it.
class ScopedEnv final
{
public:
    ScopedEnv(const char* name, const QByteArray& value)
        : _name(name), _old(qgetenv(name)), _had(qEnvironmentVariableIsSet(name))
    {
        if (value.isNull()) {
            qunsetenv(name);
        } else {
            qputenv(name, value);
        }
    }
    ~ScopedEnv()
    {
        if (_had) {
            qputenv(_name, _old);
        } else {
            qunsetenv(_name);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* _name;
    QByteArray _old;
    bool _had;
};

} // namespace qvtest
