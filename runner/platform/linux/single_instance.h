#pragma once

#include "base/clock.h"
#include "base/errors.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class QLocalServer;
class QLocalSocket;

namespace runner::platform {

// The macro names its base unqualified.
using base::FileSystemError;
QV_DECLARE_ERROR(RuntimeFolderError, FileSystemError)

inline constexpr char kInstanceSocketName[] = "instance";
inline constexpr char kInstanceLockName[] = "instance.lock";

// base::runtimeFolder and base::ensurePrivateFolder, failing with
// RuntimeFolderError: the per-user runtime folder "$XDG_RUNTIME_DIR/quillvane"
// (or "quillvane-runtime" in the user's cache folder), mode 0700, refused when
// it is not a folder (a symbolic link counts as none), belongs to another user
// or cannot be made private.
[[nodiscard]] QString runtimeFolder();
void ensurePrivateFolder(const QString& path);

// The single-instance lock: an exclusive lock on a file in the runtime folder,
// held for the life of the process and dropped by the system when it ends.
class InstanceLock final
{
public:
    // Nothing when another process holds the lock; throws RuntimeFolderError
    // when the lock file cannot be opened.
    [[nodiscard]] static std::unique_ptr<InstanceLock> tryAcquire(const QString& folder);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

private:
    explicit InstanceLock(int descriptor) : _descriptor(descriptor) {}
    int _descriptor;
};

// The running instance's end of the single-instance channel: a local socket in
// the runtime folder that only this user can reach; each peer's user is checked,
// its messages bounded, and a connection that stalls is dropped.
class InstanceServer final : public QObject
{
public:
    struct Handlers
    {
        std::function<void(const QList<QByteArray>& commandLine)> onCommandLine;
        // A forwarded message by its tag; true when it was taken.
        std::function<bool(std::uint32_t tag, const QByteArray& payload)> onCopyData;
        std::function<void()> onActivate;
    };

    static constexpr std::chrono::milliseconds kConnectionPatience{10000};
    static constexpr int kMaxConnections = 8;

    InstanceServer(QString folder, Handlers handlers, base::TimerService& timers, QObject* parent = nullptr);
    ~InstanceServer() override;

    // Call only while holding the InstanceLock: a socket file left by a crashed
    // instance is removed first.
    bool listen();
    [[nodiscard]] QString socketPath() const;

private:
    struct Connection;
    void onNewConnection();
    void onReadyRead(QLocalSocket* socket);
    void drop(QLocalSocket* socket);

    QString _folder;
    Handlers _handlers;
    base::TimerService& _timers;
    std::unique_ptr<QLocalServer> _server;
    std::map<QLocalSocket*, std::unique_ptr<Connection>> _connections;
};

enum class ForwardResult
{
    Delivered,  // the running instance took everything and answered
    NoInstance, // nobody listens
    Failed,     // an instance holds the lock but did not take the messages
};

inline constexpr std::chrono::milliseconds kConnectPatience{5000};

// A second start hands its command line and files to the running instance,
// asks it to come to the front, and waits for its answer. The instance may hold
// the lock before it listens: connecting is retried for `connectPatience`.
[[nodiscard]] ForwardResult forwardToRunningInstance(const QString& folder, const QList<QByteArray>& commandLine,
                                                     const QList<QByteArray>& files,
                                                     std::chrono::milliseconds connectPatience = kConnectPatience);

} // namespace runner::platform
