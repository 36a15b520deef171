/*
 * Keeps the unfilled hooks' debug logging out of the template header.
 */
#include "app/ui/shell_hooks.h"

#include <QDebug>

namespace app {

namespace detail {

void logNotBuiltYet(const char* name)
{
    qDebug().noquote() << kNotBuiltYetLine + QString::fromLatin1(name);
}

} // namespace detail

} // namespace app
