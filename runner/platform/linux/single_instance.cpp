/*
 * Keeps one running instance per runtime folder and passes to it what later starts bring. The lock
 * tells which side a process is on: its holder listens through InstanceServer, the others send
 * through forwardToRunningInstance(). The sender writes its command line, its files and last an
 * activate frame; the server collects each connection's bytes in a FrameReader, hands complete
 * frames to the handlers and acknowledges the activate frame. Both ends check the peer's user
 * before they exchange data. Open connections live in one map, which entries leave through drop().
 */
#include "runner/platform/linux/single_instance.h"

#include "runner/forwarding_protocol.h"

#include "base/private_files.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

namespace runner::platform {

namespace {

const char kTag[] = "[SingleInstance]";
constexpr std::chrono::milliseconds kConnectRetry{100};
constexpr std::chrono::milliseconds kAnswerPatience{5000};

QString systemError()
{
    return base::systemErrorText(errno);
}

// The runner's callers tell a runtime folder failure by its own type.
template <typename Work> void asRuntimeFolderError(Work&& work)
{
    // The order of the handlers matters: RuntimeFolderError is itself a FileSystemError, so it
    // must be caught and passed on first, or it would be rebuilt from its message alone.
    try {
        work();
    } catch (const RuntimeFolderError&) {
        throw;
    } catch (const base::FileSystemError& e) {
        throw RuntimeFolderError(e.message());
    }
}

bool isOwnPeer(QLocalSocket& socket)
{
    return base::isOwnUserPeer(static_cast<long long>(socket.socketDescriptor()));
}

} // namespace

void ensurePrivateFolder(const QString& path)
{
    asRuntimeFolderError([&]() { base::ensurePrivateFolder(path); });
}

QString runtimeFolder()
{
    QString folder;
    asRuntimeFolderError([&]() { folder = base::runtimeFolder(); });
    return folder;
}

std::unique_ptr<InstanceLock> InstanceLock::tryAcquire(const QString& folder)
{
    const QByteArray path = QFile::encodeName(QDir(folder).filePath(QString::fromLatin1(kInstanceLockName)));
    // O_CLOEXEC keeps the descriptor out of programs this process starts; an inherited copy would
    // hold the lock after this process has ended. O_NOFOLLOW makes the open fail when the lock's
    // name is a symbolic link.
    const int descriptor = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) {
        throw RuntimeFolderError(QStringLiteral("Cannot open the instance lock: ") + systemError());
    }
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        // close() may change errno, so the value is saved before it and put back for systemError()
        // to read. EWOULDBLOCK is the ordinary case of another holder; other errors throw.
        const int error = errno;
        ::close(descriptor);
        if (error == EWOULDBLOCK) {
            return nullptr;
        }
        errno = error;
        throw RuntimeFolderError(QStringLiteral("Cannot take the instance lock: ") + systemError());
    }
    return std::unique_ptr<InstanceLock>(new InstanceLock(descriptor));
}

// Closing the descriptor releases the lock. The file stays: if it were deleted, one process could
// lock the old file and another a new one of the same name.
InstanceLock::~InstanceLock()
{
    ::close(_descriptor);
}

struct InstanceServer::Connection
{
    // Keeps the bytes of an unfinished frame from one readyRead signal to the next.
    FrameReader reader;
    std::unique_ptr<base::Timer> deadline;
};

InstanceServer::InstanceServer(QString folder, Handlers handlers, base::TimerService& timers, QObject* parent)
    : QObject(parent), _folder(std::move(folder)), _handlers(std::move(handlers)), _timers(timers),
      _server(std::make_unique<QLocalServer>())
{
    // The access option takes effect when listening begins, so it must be set before listen().
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    _server->setMaxPendingConnections(kMaxConnections);
    connect(_server.get(), &QLocalServer::newConnection, this, &InstanceServer::onNewConnection);
}

InstanceServer::~InstanceServer()
{
    // drop() erases the entry it is given, so the loop takes the first one until the map is empty;
    // an iterator kept across the call would be invalid.
    while (!_connections.empty()) {
        drop(_connections.begin()->first);
    }
    _server->close();
}

QString InstanceServer::socketPath() const
{
    return QDir(_folder).filePath(QString::fromLatin1(kInstanceSocketName));
}

bool InstanceServer::listen()
{
    // A leftover socket file would make listen() fail because the address is taken. The removal
    // does not ask whether somebody still listens there, hence the need to hold the lock.
    QLocalServer::removeServer(socketPath());
    if (!_server->listen(socketPath())) {
        qWarning().noquote() << kTag << "cannot listen:" << _server->errorString();
        return false;
    }
    return true;
}

void InstanceServer::onNewConnection()
{
    // One signal may stand for several waiting connections, so the queue is emptied. With eight
    // connections open, a ninth is aborted at once.
    while (QLocalSocket* socket = _server->nextPendingConnection()) {
        if (!isOwnPeer(*socket) || static_cast<int>(_connections.size()) >= kMaxConnections) {
            qWarning().noquote() << kTag << "refused a connection";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto connection = std::make_unique<Connection>();
        // The deadline counts from acceptance and incoming data does not restart it: a peer that
        // sends one byte each second is still dropped after 10 seconds.
        connection->deadline = _timers.startOneShot(kConnectionPatience, [this, socket]() {
            qWarning().noquote() << kTag << "dropped a stalled connection";
            drop(socket);
        });
        _connections.emplace(socket, std::move(connection));
        connect(socket, &QLocalSocket::readyRead, this, [this, socket]() { onReadyRead(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket]() { drop(socket); });
        // Data may have arrived before readyRead was connected, and no signal would come for it.
        if (socket->bytesAvailable() > 0) {
            onReadyRead(socket);
        }
    }
}

void InstanceServer::onReadyRead(QLocalSocket* socket)
{
    const auto found = _connections.find(socket);
    if (found == _connections.end()) {
        return;
    }
    FrameReader& reader = found->second->reader;
    try {
        reader.feed(socket->readAll());
    } catch (const ForwardingProtocolError& e) {
        qWarning().noquote() << kTag << "dropped a connection:" << e.message();
        drop(socket);
        return;
    }
    // One read can complete several frames or none; a partial frame waits in the reader for more
    // bytes.
    while (std::optional<Frame> frame = reader.next()) {
        if (frame->tag == kCommandLineTag) {
            if (_handlers.onCommandLine) {
                _handlers.onCommandLine(decodeCommandLinePayload(frame->payload));
            }
        } else if (frame->tag == kActivateTag) {
            if (_handlers.onActivate) {
                _handlers.onActivate();
            }
            // Frames are handled in order, so the answer leaves after the handlers of earlier
            // frames have returned. Disconnecting can lead straight to drop(), which destroys the
            // reader, so the loop must end here.
            socket->write(encodeFrame({kAcknowledgeTag, {}}));
            socket->flush();
            socket->disconnectFromServer();
            return;
        } else if (!_handlers.onCopyData || !_handlers.onCopyData(frame->tag, frame->payload)) {
            qDebug().noquote() << kTag << "a forwarded message was not taken";
        }
    }
}

void InstanceServer::drop(QLocalSocket* socket)
{
    const auto found = _connections.find(socket);
    if (found == _connections.end()) {
        return;
    }
    // The entry goes first and the signals are cut next, because abort() can emit disconnected and
    // would enter drop() again. The socket is deleted later since this may run inside one of its
    // own signals.
    _connections.erase(found);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

ForwardResult forwardToRunningInstance(const QString& folder, const QList<QByteArray>& commandLine,
                                       const QList<QByteArray>& files, std::chrono::milliseconds connectPatience)
{
    const QString path = QDir(folder).filePath(QString::fromLatin1(kInstanceSocketName));
    QLocalSocket socket;
    QElapsedTimer waited;
    waited.start();
    // The running instance may hold the lock and not listen yet: it is starting.
    for (;;) {
        socket.connectToServer(path);
        if (socket.waitForConnected(static_cast<int>(kConnectRetry.count()))) {
            break;
        }
        // Tested after an attempt, so even a patience of zero tries once.
        if (waited.elapsed() >= connectPatience.count()) {
            qWarning().noquote() << kTag << "the running instance does not answer:" << socket.errorString();
            return socket.error() == QLocalSocket::ServerNotFoundError ? ForwardResult::NoInstance
                                                                       : ForwardResult::Failed;
        }
        socket.abort();
        // A missing socket fails immediately; without this pause the loop would spin.
        QThread::msleep(static_cast<unsigned long>(kConnectRetry.count()));
    }
    if (!isOwnPeer(socket)) {
        qWarning().noquote() << kTag << "the instance socket belongs to another user";
        return ForwardResult::Failed;
    }

    QByteArray bytes;
    try {
        // A frame that is too long is left out with a warning, and the others are still sent.
        bytes += encodeFrame({kCommandLineTag, encodeCommandLinePayload(commandLine)});
    } catch (const ForwardingProtocolError&) {
        qWarning().noquote() << kTag << "the command line is too long to forward";
    }
    for (const QByteArray& file : files) {
        try {
            bytes += encodeFrame({kOpenFileTag, encodeOpenFilePayload(file)});
        } catch (const ForwardingProtocolError&) {
            qWarning().noquote() << kTag << "a file path is too long to forward";
        }
    }
    // This frame must come last: the server stops reading the connection once it has answered it.
    bytes += encodeFrame({kActivateTag, {}});
    socket.write(bytes);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(static_cast<int>(kAnswerPatience.count()))) {
            qWarning().noquote() << kTag << "cannot hand the files over:" << socket.errorString();
            return ForwardResult::Failed;
        }
    }

    FrameReader reader;
    QElapsedTimer answer;
    answer.start();
    while (answer.elapsed() < kAnswerPatience.count()) {
        // After 3200 ms, 1800 ms are left. The clock may pass the limit between the loop's test
        // and this line, and Qt takes a timeout of -1 as endless, so at least 1 ms is passed on.
        const int left = static_cast<int>(kAnswerPatience.count() - answer.elapsed());
        // The answer may already be buffered from the writing above; waiting for new data would
        // then overlook it.
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(std::max(left, 1))) {
            break;
        }
        try {
            reader.feed(socket.readAll());
        } catch (const ForwardingProtocolError&) {
            break;
        }
        if (std::optional<Frame> frame = reader.next()) {
            if (frame->tag == kAcknowledgeTag) {
                return ForwardResult::Delivered;
            }
            break;
        }
    }
    qWarning().noquote() << kTag << "the running instance did not confirm";
    return ForwardResult::Failed;
}

} // namespace runner::platform
