#include "qv_ipc/src/local_socket_transport.h"

#include "base/futures.h"
#include "qv_ipc/src/qv_ipc_endpoint.h"
#include "qv_ipc/src/qv_ipc_trace.h"

#include "base/private_files.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPromise>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv_ipc {

namespace {

const char kRefusedLine[] = "[qv_ipc] refused a connection of another user";

[[noreturn]] void failBind(int code, const QString& why, bool traced)
{
    if (traced) {
        trace(QStringLiteral("bind: ") + why);
    }
    throw IpcStateError(createFailedMessage(code));
}

// The errno of the call that just failed, never 0.
int lastErrorCode()
{
    return errno != 0 ? errno : kAccessDeniedCode;
}

} // namespace

// ---------------------------------------------------------------- channel

LocalSocketChannel::LocalSocketChannel(QLocalSocket* socket, base::TimerService& timers, qsizetype maxLineBytes)
    : _socket(socket), _timers(timers), _reader(maxLineBytes), _trace(traceEnabled()),
      _descriptor(static_cast<long long>(socket->socketDescriptor()))
{
    _socket->setParent(this);
    // Bounds what the socket holds ahead of the line reader, which refuses an
    // overlong line before more of it is read.
    _socket->setReadBufferSize(kReadChunkBytes);
    connect(_socket, &QLocalSocket::readyRead, this, &LocalSocketChannel::readAvailable);
    connect(_socket, &QLocalSocket::disconnected, this, &LocalSocketChannel::onDisconnected);
    connect(_socket, &QLocalSocket::errorOccurred, this, [this](QLocalSocket::LocalSocketError error) {
        if (_trace) {
            trace(traceName() + QStringLiteral(": error=") + QString::number(static_cast<int>(error)));
        }
    });
    connect(_socket, &QLocalSocket::bytesWritten, this, [this](qint64 count) {
        if (_trace) {
            trace(QStringLiteral("writer[") + QString::number(_descriptor) + QStringLiteral("]: done count=") +
                  QString::number(count));
        }
    });
    // Bytes that came with the connection are read once the subscriber had its
    // chance to listen.
    QMetaObject::invokeMethod(this, &LocalSocketChannel::readAvailable, Qt::QueuedConnection);
}

LocalSocketChannel::~LocalSocketChannel()
{
    if (_socket) {
        _socket->disconnect(this);
        _socket->abort();
        // The destructor may run inside one of the socket's own signals.
        _socket->setParent(nullptr);
        _socket->deleteLater();
    }
    if (_closing) {
        _closing->finish();
    }
}

QString LocalSocketChannel::traceName() const
{
    return QStringLiteral("channel[") + QString::number(_descriptor) + QLatin1Char(']');
}

void LocalSocketChannel::sendLine(const QString& line)
{
    if (isClosed() || !_socket || _socket->state() != QLocalSocket::ConnectedState) {
        return;
    }
    // The socket keeps what the system does not take at once and goes on writing
    // it, in order, until the whole line is out.
    const QByteArray bytes = lineToBytes(line);
    const qint64 queued = _socket->write(bytes);
    if (_trace) {
        trace(QStringLiteral("writer[") + QString::number(_descriptor) + QStringLiteral("]: queued count=") +
              QString::number(queued));
    }
}

void LocalSocketChannel::readAvailable()
{
    if (isClosed() || hasEnded() || !_socket) {
        return;
    }
    const QPointer<LocalSocketChannel> self(this);
    while (_socket && _socket->bytesAvailable() > 0 && !isClosed() && !hasEnded()) {
        const QByteArray chunk = _socket->read(kReadChunkBytes);
        if (_trace) {
            trace(QStringLiteral("reader[") + QString::number(_descriptor) + QStringLiteral("]: got count=") +
                  QString::number(chunk.size()));
        }
        QStringList lines;
        std::optional<QString> failure;
        try {
            _reader.feed(chunk, lines);
        } catch (const LineFramingError& e) {
            failure = e.message();
        }
        for (const QString& line : lines) {
            deliverLine(line);
            if (!self || isClosed()) {
                return;
            }
        }
        if (failure) {
            // A peer that breaks the framing is cut off; nothing more of its
            // stream is read.
            if (_trace) {
                trace(traceName() + QStringLiteral(": ") + *failure);
            }
            _socket->disconnect(this);
            _socket->abort();
            deliverEnd(failure);
            return;
        }
    }
}

void LocalSocketChannel::onDisconnected()
{
    if (isClosed()) {
        finishClose();
        return;
    }
    if (hasEnded()) {
        return;
    }
    const QPointer<LocalSocketChannel> self(this);
    readAvailable();
    if (!self || isClosed() || hasEnded()) {
        return;
    }
    if (_trace) {
        trace(traceName() + QStringLiteral(": the client disconnected"));
    }
    std::optional<QString> last;
    std::optional<QString> failure;
    try {
        last = _reader.finish();
    } catch (const LineFramingError& e) {
        failure = e.message();
    }
    if (last) {
        deliverLine(*last);
        if (!self) {
            return;
        }
    }
    deliverEnd(failure);
}

QFuture<void> LocalSocketChannel::close()
{
    if (isClosed()) {
        return _closed;
    }
    markClosed();
    _closing = std::make_unique<QPromise<void>>();
    _closing->start();
    _closed = _closing->future();
    if (!_socket || _socket->state() == QLocalSocket::UnconnectedState) {
        finishClose();
        return _closed;
    }
    // Lines already queued are written before the socket closes, within a bound:
    // a client that reads nothing must not hold the close up.
    _closeDeadline = _timers.startOneShot(kCloseWait, [this]() {
        if (_trace) {
            trace(traceName() + QStringLiteral(": I/O did not end in time"));
        }
        if (_socket) {
            _socket->abort();
        }
        finishClose();
    });
    _socket->disconnectFromServer();
    return _closed;
}

void LocalSocketChannel::finishClose()
{
    if (!_closing || _closed.isFinished()) {
        return;
    }
    _closeDeadline.reset();
    const QPointer<LocalSocketChannel> self(this);
    deliverEnd(std::nullopt);
    if (self && _closing) {
        // Continuations that waited on the close may hold the channel's owner
        // and free the channel as they run: the promise is taken out first and
        // nothing of the channel is touched after it finishes.
        const std::unique_ptr<QPromise<void>> closing = std::move(_closing);
        _closed = base::readyFuture();
        closing->finish();
    }
}

// ---------------------------------------------------------------- listener

namespace {

// A client that goes while a line is on its way to it must end its connection,
// not the process: with SIGPIPE ignored the write fails (EPIPE) and the channel
// ends. Qt's own network sockets do the same.
void ignoreBrokenPipes()
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    (void)::sigaction(SIGPIPE, &ignore, nullptr);
}

} // namespace

QFuture<std::shared_ptr<LocalSocketListener>> LocalSocketListener::bind(const LocalSocketOptions& options)
{
    QPromise<std::shared_ptr<LocalSocketListener>> promise;
    promise.start();
    try {
        const bool traced = traceEnabled();
        QString folder = options.folder;
        try {
            if (folder.isEmpty()) {
                folder = QvIpcEndpoint::ipcRoot();
            }
            base::ensurePrivateFolder(folder);
        } catch (const base::FileSystemError& e) {
            failBind(kAccessDeniedCode, e.message(), traced);
        }
        const QByteArray lockPath = QFile::encodeName(QDir(folder).filePath(kPipeLockName.toString()));
        errno = 0;
        const int descriptor = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (descriptor < 0) {
            failBind(lastErrorCode(), QStringLiteral("lock file: ") + base::systemErrorText(errno), traced);
        }
        // Stands in for the pipe's first-instance rule: while another listener
        // holds the lock, this bind fails as a taken pipe does.
        if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(descriptor);
            failBind(error == EWOULDBLOCK ? kAccessDeniedCode : error,
                     QStringLiteral("lock: ") + base::systemErrorText(error), traced);
        }
        ignoreBrokenPipes();
        std::shared_ptr<LocalSocketListener> listener(new LocalSocketListener(
            QvIpcEndpoint::pipePath(folder), descriptor,
            options.timers ? *options.timers : base::QtTimerService::instance(), options.maxLineBytes));
        listener->start();
        promise.addResult(std::move(listener));
    } catch (const base::Error& e) {
        promise.setException(e);
    }
    promise.finish();
    return promise.future();
}

LocalSocketListener::LocalSocketListener(QString path, int lockDescriptor, base::TimerService& timers,
                                         qsizetype maxLineBytes)
    : _path(std::move(path)), _lockDescriptor(lockDescriptor), _timers(timers), _maxLineBytes(maxLineBytes),
      _trace(traceEnabled()), _server(std::make_unique<QLocalServer>())
{}

LocalSocketListener::~LocalSocketListener()
{
    (void)close();
}

void LocalSocketListener::start()
{
    // Holding the lock, any socket file here was left by a process that ended.
    QLocalServer::removeServer(_path);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    errno = 0;
    if (!_server->listen(_path)) {
        const int code =
            _server->serverError() == QAbstractSocket::SocketAccessError ? kAccessDeniedCode : lastErrorCode();
        const QString why = _server->errorString();
        (void)close();
        failBind(code, QStringLiteral("listen: ") + why, _trace);
    }
    if (::chmod(QFile::encodeName(_path).constData(), S_IRUSR | S_IWUSR) != 0) {
        const int code = lastErrorCode();
        (void)close();
        failBind(code, QStringLiteral("chmod: ") + base::systemErrorText(code), _trace);
    }
    connect(_server.get(), &QLocalServer::newConnection, this, &LocalSocketListener::onNewConnection);
    if (_trace) {
        trace(QStringLiteral("accept: listening"));
    }
}

void LocalSocketListener::onNewConnection()
{
    while (QLocalSocket* socket = _server->nextPendingConnection()) {
        const long long descriptor = static_cast<long long>(socket->socketDescriptor());
        const long long peer = base::peerUserId(descriptor);
        if (_trace) {
            trace(QStringLiteral("accept: connected handle=") + QString::number(descriptor) + QStringLiteral(" uid=") +
                  QString::number(peer));
        }
        if (isClosed() || peer != static_cast<long long>(::geteuid())) {
            if (!isClosed()) {
                qWarning().noquote() << kRefusedLine;
            }
            socket->abort();
            socket->deleteLater();
            continue;
        }
        deliverChannel(std::make_unique<LocalSocketChannel>(socket, _timers, _maxLineBytes));
    }
}

QFuture<void> LocalSocketListener::close()
{
    if (!isClosed()) {
        markClosed();
        // Closing unlinks the socket file; the lock goes last so that the next
        // listener never has its fresh socket removed by this one.
        _server->close();
        if (_lockDescriptor >= 0) {
            ::close(_lockDescriptor);
            _lockDescriptor = -1;
        }
        if (_trace) {
            trace(QStringLiteral("accept: closed"));
        }
    }
    return base::readyFuture();
}

} // namespace qv_ipc
