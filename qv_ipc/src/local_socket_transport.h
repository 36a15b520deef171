#pragma once

#include "qv_ipc/src/line_framing.h"
#include "qv_ipc/src/qv_ipc_channel.h"

#include "base/clock.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>

class QLocalServer;
class QLocalSocket;
template <typename T> class QPromise;

// The endpoint on this platform: a local socket "pipe" in the private ipc root,
// served by one process at a time (a lock file beside it), reachable only by
// this user (folder 0700, socket 0600, each peer's user checked). The socket's
// own event-driven I/O takes the place of the pipe's reader and writer workers.
namespace qv_ipc {

class LocalSocketChannel final : public QObject, public QvIpcChannel
{
public:
    // Longest wait of `close` for the lines still queued to be written.
    static constexpr std::chrono::milliseconds kCloseWait{400};
    // What the socket reads ahead of the line reader.
    static constexpr qint64 kReadChunkBytes = 65536;

    // Takes ownership of the connected `socket`.
    LocalSocketChannel(QLocalSocket* socket, base::TimerService& timers, qsizetype maxLineBytes = kMaxLineBytes);
    ~LocalSocketChannel() override;

    void sendLine(const QString& line) override;
    [[nodiscard]] QFuture<void> close() override;
    void setMaxLineBytes(qsizetype maxLineBytes) override { _reader.setMaxLineBytes(maxLineBytes); }

private:
    void readAvailable();
    void onDisconnected();
    void finishClose();
    [[nodiscard]] QString traceName() const;

    QPointer<QLocalSocket> _socket;
    base::TimerService& _timers;
    LineReader _reader;
    bool _trace;
    long long _descriptor;
    std::unique_ptr<base::Timer> _closeDeadline;
    std::unique_ptr<QPromise<void>> _closing;
    QFuture<void> _closed;
};

struct LocalSocketOptions
{
    // The ipc root; empty means QvIpcEndpoint::ipcRoot().
    QString folder;
    // Null means base::QtTimerService::instance().
    base::TimerService* timers = nullptr;
    qsizetype maxLineBytes = kMaxLineBytes;
};

class LocalSocketListener final : public QObject, public QvIpcListener
{
public:
    // Takes the endpoint: fails with IpcStateError createFailedMessage(5) while
    // another listener (of any process) holds it, or with the code of the system
    // call that failed. A socket left behind by a process that ended is replaced.
    [[nodiscard]] static QFuture<std::shared_ptr<LocalSocketListener>> bind(const LocalSocketOptions& options = {});
    ~LocalSocketListener() override;

    [[nodiscard]] QFuture<void> close() override;
    [[nodiscard]] QString socketPath() const { return _path; }

private:
    LocalSocketListener(QString path, int lockDescriptor, base::TimerService& timers, qsizetype maxLineBytes);
    // Throws IpcStateError; leaves nothing bound.
    void start();
    void onNewConnection();

    QString _path;
    int _lockDescriptor;
    base::TimerService& _timers;
    qsizetype _maxLineBytes;
    bool _trace;
    std::unique_ptr<QLocalServer> _server;
};

} // namespace qv_ipc
