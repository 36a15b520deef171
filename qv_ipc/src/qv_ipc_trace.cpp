/*
 * Prints unconditionally in trace(), so callers ask traceEnabled() before they build a line.
 */
#include "qv_ipc/src/qv_ipc_trace.h"

#include <QDebug>

namespace qv_ipc {

bool traceEnabled()
{
    return qgetenv(kTraceVariable) == "1";
}

void trace(const QString& line)
{
    qDebug().noquote() << QString(QLatin1String(kTracePrefix) + line);
}

} // namespace qv_ipc
