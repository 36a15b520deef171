/*
 * Collects log lines by standing in for Qt's message handler, a plain function that finds its
 * capture through one pointer shared by the process.
 */
#include "tests/support/captured_log.h"

namespace qvtest {

namespace {

// The capture that is installed; guarded so that a line from a worker never
// meets a capture that is going away.
std::mutex& currentMutex()
{
    static std::mutex m;
    return m;
}

CapturedLog*& current()
{
    static CapturedLog* capture = nullptr;
    return capture;
}

} // namespace

CapturedLog::CapturedLog(Kinds kinds) : _kinds(kinds)
{
    std::lock_guard lock(currentMutex());
    current() = this;
    // Installed with the lock held, so a line from another thread waits in handle() until
    // _previous is set.
    _previous = qInstallMessageHandler(&CapturedLog::handle);
}

CapturedLog::~CapturedLog()
{
    // The handler is put back first, then the pointer is cleared; a worker already inside handle()
    // either finishes before that or finds null and drops its line.
    qInstallMessageHandler(_previous);
    std::lock_guard lock(currentMutex());
    current() = nullptr;
}

QStringList CapturedLog::lines() const
{
    std::lock_guard lock(_mutex);
    return _lines;
}

QStringList CapturedLog::linesStartingWith(QStringView prefix) const
{
    QStringList out;
    for (const QString& line : lines()) {
        if (line.startsWith(prefix)) {
            out.append(line);
        }
    }
    return out;
}

void CapturedLog::handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    std::lock_guard lock(currentMutex());
    CapturedLog* self = current();
    if (self == nullptr) {
        return;
    }
    if (self->_kinds == Kinds::all || type == QtDebugMsg) {
        std::lock_guard linesLock(self->_mutex);
        self->_lines.append(message);
    } else if (self->_previous != nullptr) {
        self->_previous(type, context, message);
    }
}

} // namespace qvtest
