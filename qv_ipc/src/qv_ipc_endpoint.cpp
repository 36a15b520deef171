/*
 * Builds the paths of the link's files by joining fixed names to a root folder, and writes the
 * start marker. pipePath and touchStartMarker take the root from the caller; the other paths ask
 * ipcRoot() on each call, so its exception reaches their callers too.
 */
#include "qv_ipc/src/qv_ipc_endpoint.h"

#include "qv_ipc/src/qv_ipc_trace.h"

#include "base/private_files.h"

#include <QDir>

namespace qv_ipc {

namespace {

QString inRoot(QStringView name)
{
    return QDir(QvIpcEndpoint::ipcRoot()).filePath(name.toString());
}

} // namespace

QString QvIpcEndpoint::ipcRoot()
{
    return base::runtimeFolder();
}

QString QvIpcEndpoint::pipePath(const QString& root)
{
    return QDir(root).filePath(kPipeSocketName.toString());
}

QString QvIpcEndpoint::exchangeDirPath()
{
    return inRoot(kExchangeDirName);
}

QString QvIpcEndpoint::statusFilePath()
{
    return inRoot(kStatusFileName);
}

QString QvIpcEndpoint::startMarkerPath()
{
    return inRoot(kStartMarkerName);
}

void QvIpcEndpoint::touchStartMarker(const QString& root, const base::Clock& clock)
{
    // A clock at 1500 writes "1500". A base::Error ends here, seen only in the trace.
    try {
        base::writePrivateFile(QDir(root).filePath(kStartMarkerName.toString()),
                               QByteArray::number(static_cast<qlonglong>(clock.nowMs())));
    } catch (const base::Error& e) {
        if (traceEnabled()) {
            trace(QStringLiteral("start marker not written: ") + e.message());
        }
    }
}

} // namespace qv_ipc
