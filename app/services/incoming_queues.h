#pragma once

#include "base/errors.h"
#include "channels/channel_names.h"

#include <QFuture>
#include <QLatin1String>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace engine {
class EventChannel;
class Messenger;
class MethodChannel;
} // namespace engine

// The three queues of what the outside world hands the application: files to
// open, shared text and links. Input may arrive long before the main shell can
// act on it (on the command line, from a second start while the lock screen
// shows, during onboarding), so each queue delivers at once when a handler is set
// and holds the input otherwise. One of each per engine.
namespace app {

// The program answered a call of a queue with an error of its own.
QV_DECLARE_ERROR(NativeCallError, base::Error)

using QueueDebugLog = std::function<void(const QString& line)>;

inline constexpr QLatin1String kOpenFileChannel = channels::kOpenFile;
inline constexpr QLatin1String kOnOpenFilesMethod = channels::openfile::kOnOpenFiles;
inline constexpr QLatin1String kTakePendingFilesMethod = channels::openfile::kTakePendingFiles;
inline constexpr QLatin1String kShareChannel = channels::kShare;
inline constexpr QLatin1String kOnSharedTextMethod = channels::share::kOnSharedText;
inline constexpr QLatin1String kTakeSharedTextMethod = channels::share::kTakeSharedText;
inline constexpr QLatin1String kLinksChannel = channels::kLinks;
inline constexpr QLatin1String kLinkEventsChannel = channels::kLinkEvents;
inline constexpr QLatin1String kGetInitialLinkMethod = channels::links::kGetInitialLink;
inline constexpr QLatin1String kBadArgsCode{"bad_args"};

// A link longer than this is dropped: links are outside input.
constexpr qsizetype kMaxLinkLength = 8192;

// The command-line arguments that name a sealed file or a backup: those ending
// in ".qvf" or ".qvb" in any letter case, in order.
[[nodiscard]] QStringList openableFileArguments(const QStringList& arguments);

// Paths of files to open, in arrival order; never de-duplicated.
class IncomingFiles final : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<void(const QString& path)>;

    explicit IncomingFiles(engine::Messenger& messenger, QueueDebugLog debugLog, QObject* parent = nullptr);
    ~IncomingFiles() override;

    // Answers "onOpenFiles" from the program, then polls once (not awaited).
    void init();
    // Asks the program for files it holds and delivers them; a program without a
    // handler is normal, any other failure reaches the caller.
    QFuture<void> poll();
    // Delivers each path as if it had been opened.
    void seed(const QStringList& paths);
    // An empty handler is none: what is pending stays. A handler receives what
    // waited, in order, and then a poll runs.
    void setHandler(Handler handler);
    [[nodiscard]] const QStringList& pending() const noexcept { return _pending; }

private:
    void deliver(const QString& path);

    engine::Messenger& _messenger;
    QueueDebugLog _debug;
    std::unique_ptr<engine::MethodChannel> _channel;
    QStringList _pending;
    Handler _handler;
};

// Text shared into the application: one pending text, a newer one replaces it.
class IncomingShare final : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<void(const QString& text)>;

    explicit IncomingShare(engine::Messenger& messenger, QueueDebugLog debugLog, QObject* parent = nullptr);
    ~IncomingShare() override;

    void init();
    QFuture<void> poll();
    void setHandler(Handler handler);
    [[nodiscard]] const std::optional<QString>& pending() const noexcept { return _pending; }

private:
    void deliver(const QString& text);

    engine::Messenger& _messenger;
    QueueDebugLog _debug;
    std::unique_ptr<engine::MethodChannel> _channel;
    std::optional<QString> _pending;
    Handler _handler;
};

// Links that open the application: one pending link, a newer one replaces it.
// The interceptor (the site-login flow) sees every link first.
class DeepLinks final : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<void(const QString& link)>;
    // True when it took the link.
    using Interceptor = std::function<bool(const QString& link)>;

    explicit DeepLinks(engine::Messenger& messenger, QueueDebugLog debugLog, QObject* parent = nullptr);
    ~DeepLinks() override;

    // Subscribes to the program's links (the start's own link first), once.
    void init();
    void setHandler(Handler handler);
    // Empty clears it.
    void setInterceptor(Interceptor interceptor) { _interceptor = std::move(interceptor); }
    // Offers the pending link to the interceptor again; taken, it is no longer pending.
    void retryPending();
    [[nodiscard]] const std::optional<QString>& pending() const noexcept { return _pending; }

private:
    void receive(const QString& link);
    void route(const QString& link);

    engine::Messenger& _messenger;
    QueueDebugLog _debug;
    std::unique_ptr<engine::MethodChannel> _methods;
    std::unique_ptr<engine::EventChannel> _events;
    std::optional<QString> _pending;
    Handler _handler;
    Interceptor _interceptor;
};

} // namespace app
