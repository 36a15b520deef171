/*
 * Brings files, shared text and links from the engine's channels to whichever handler is set, or
 * holds them until there is one. Calls pushed by the program and its answers to polls meet in one
 * private entry per queue, where input is trimmed, blank input is dropped and paths and links are
 * checked before the choice between handler and pending store. init() has to run first: until then
 * a poll finishes at once with nothing. Setting a handler first hands over what waits; files and
 * text are then polled again, while links rely on one question at the start and an event stream
 * afterwards.
 */
#include "app/services/incoming_queues.h"

#include "base/guarded_continuation.h"
#include "engine/event_channel.h"
#include "engine/messenger.h"
#include "engine/method_channel.h"

#include <QFileInfo>
#include <QPointer>
#include <QUrl>

#include <utility>

namespace app {
namespace {

constexpr QLatin1String kFilesTag{"[IncomingFiles] "};
constexpr QLatin1String kShareTag{"[IncomingShare] "};
constexpr QLatin1String kLinksTag{"[DeepLinks] "};

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The failure of a call that the program answered, but not with a value.
[[noreturn]] void throwResponse(const QString& method, const engine::MethodResponse& response)
{
    // Callers rule out NoHandler and success first, so what arrives here is a refusal or an error.
    // A method "m" answered with the code "busy" gives "m failed: busy".
    if (response.kind() == engine::MethodResponse::Kind::NotImplemented) {
        throw NativeCallError(method + QStringLiteral(" not implemented"));
    }
    throw NativeCallError(method + QStringLiteral(" failed: ") + response.errorCode());
}

// A poll nobody awaits still leaves its failure in the log, while its queue lives.
void logFailure(QObject* owner, QFuture<void> future, const QueueDebugLog& log, const QString& tag)
{
    // The first handler takes base::Error and logs its message; the second catches whatever else
    // was thrown, which has no message to read. A failure handled by the first does not reach the
    // second. The log function and tag are captured by value, so neither has to outlive this call.
    future
        .onFailed(base::continuationContext(),
                  base::whileAlive(owner,
                                   [log, tag](const base::Error& error) {
                                       log(tag + QStringLiteral("poll failed: ") + error.message());
                                   }))
        .onFailed(base::continuationContext(),
                  base::whileAlive(owner, [log, tag]() { log(tag + QStringLiteral("poll failed")); }));
}

// Whether an outside path names a file that exists and is a regular file
// (a link to one counts: the user opened it).
bool isOpenableFile(const QString& path)
{
    // QFileInfo follows symbolic links, so a link whose target is gone fails exists(), and a
    // folder fails isFile() even when it is named "a.qvf".
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

// A link the queue holds: text of a bounded length without control characters
// that reads strictly as a URL with a scheme.
bool isAcceptableLink(const QString& link)
{
    // The size counts UTF-16 units, and a link of exactly kMaxLinkLength still passes. Testing it
    // first bounds the work of the scan and the URL parser below.
    if (link.size() > kMaxLinkLength) {
        return false;
    }
    for (const QChar c : link) {
        if (c.category() == QChar::Other_Control) {
            return false;
        }
    }
    // Validity alone is not enough: "example.org/a" is a valid relative reference, but it has no
    // scheme and is refused.
    const QUrl url(link, QUrl::StrictMode);
    return url.isValid() && !url.scheme().isEmpty();
}

} // namespace

QStringList openableFileArguments(const QStringList& arguments)
{
    QStringList out;
    for (const QString& argument : arguments) {
        // The lowered copy serves the comparison only. The argument is returned in its own
        // spelling, since "A.QVF" and "a.qvf" can be different files; whether it exists is tested
        // later, in deliver().
        const QString lower = argument.toLower();
        if (lower.endsWith(QLatin1String(".qvf")) || lower.endsWith(QLatin1String(".qvb"))) {
            out << argument;
        }
    }
    return out;
}

// -- IncomingFiles

IncomingFiles::IncomingFiles(engine::Messenger& messenger, QueueDebugLog debugLog, QObject* parent)
    : QObject(parent), _messenger(messenger), _debug(std::move(debugLog))
{}

IncomingFiles::~IncomingFiles() = default;

void IncomingFiles::init()
{
    // A repeated init() keeps the channel and its call handler and only polls again.
    if (!_channel) {
        _channel = std::make_unique<engine::MethodChannel>(_messenger, QString(kOpenFileChannel));
        _channel->setMethodCallHandler([this](const engine::MethodCall& call, engine::MethodResult result) {
            if (call.method != kOnOpenFilesMethod) {
                result.success();
                return;
            }
            QStringList paths;
            // Null arguments count as an empty list, which below means "come and fetch" rather
            // than an error.
            if (!call.arguments.isNull()) {
                const auto* list = call.arguments.getIf<engine::EncodableList>();
                if (!list) {
                    result.error(QString(kBadArgsCode), QStringLiteral("onOpenFiles expects a list of paths"));
                    return;
                }
                // The whole list is checked before anything is delivered, so one item that is not
                // a text rejects the call without some of its paths having been opened already.
                for (const engine::EncodableValue& item : *list) {
                    const auto* path = item.getIf<QString>();
                    if (!path) {
                        result.error(QString(kBadArgsCode), QStringLiteral("onOpenFiles expects a list of paths"));
                        return;
                    }
                    paths << *path;
                }
            }
            // The program gets its answer before any handler runs, so it does not wait for the
            // file to be opened.
            result.success();
            if (paths.isEmpty()) {
                logFailure(this, poll(), _debug, kFilesTag);
                return;
            }
            seed(paths);
        });
    }
    logFailure(this, poll(), _debug, kFilesTag);
}

QFuture<void> IncomingFiles::poll()
{
    if (!_channel) {
        return QtFuture::makeReadyFuture();
    }
    // The queue may go before the program answers.
    return _channel->invoke(QString(kTakePendingFilesMethod))
        .then(base::continuationContext(), base::whileAlive(this, [this](const engine::MethodResponse& response) {
                  // This finishes the future normally, so logFailure() reports nothing for it.
                  if (response.kind() == engine::MethodResponse::Kind::NoHandler) {
                      _debug(kFilesTag + QStringLiteral("poll: no native handler"));
                      return;
                  }
                  // Thrown inside the continuation, the error becomes the failure of the future
                  // that poll() returned.
                  if (!response.isSuccess()) {
                      throwResponse(QString(kTakePendingFilesMethod), response);
                  }
                  const auto* list = response.value().getIf<engine::EncodableList>();
                  _debug(kFilesTag + QStringLiteral("poll: ") +
                         (list ? QString::number(list->size()) : QStringLiteral("null")));
                  if (!list) {
                      return;
                  }
                  for (const engine::EncodableValue& item : *list) {
                      // Items that are not texts are skipped one by one here, whereas a pushed
                      // list containing one is refused as a whole.
                      if (const auto* path = item.getIf<QString>()) {
                          deliver(*path);
                      }
                  }
              }));
}

void IncomingFiles::seed(const QStringList& paths)
{
    for (const QString& path : paths) {
        deliver(path);
    }
}

void IncomingFiles::deliver(const QString& path)
{
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty()) {
        return;
    }
    // The check is made on arrival. Paths that wait in _pending are handed over later without a
    // second check, so a handler must cope with a file that has gone in the meantime.
    if (!isOpenableFile(trimmed)) {
        _debug(kFilesTag + QStringLiteral("dropped: not a regular file"));
        return;
    }
    _debug(kFilesTag + QStringLiteral("deliver: handler=") + boolText(bool(_handler)));
    if (!_handler) {
        _pending << trimmed;
        return;
    }
    _handler(trimmed);
}

void IncomingFiles::setHandler(Handler handler)
{
    _handler = std::move(handler);
    if (!_handler) {
        return;
    }
    _debug(kFilesTag + QStringLiteral("setHandler: pending=") + QString::number(_pending.size()));
    // The list is emptied before the first call, so a handler that calls back into the queue
    // cannot change the list being walked or receive a path twice.
    const QStringList waiting = std::exchange(_pending, {});
    for (const QString& path : waiting) {
        // Checked anew for each path because the handler may clear itself. With a, b and c
        // waiting, a handler that does so on a leaves b and c pending in that order.
        if (!_handler) {
            _pending << path; // the handler went while it ran: the rest waits again
            continue;
        }
        _handler(path);
    }
    // Polling comes after the waiting paths so that older input is handled first. If the handler
    // is gone by the time the answer arrives, deliver() stores the paths again.
    logFailure(this, poll(), _debug, kFilesTag);
}

// -- IncomingShare

IncomingShare::IncomingShare(engine::Messenger& messenger, QueueDebugLog debugLog, QObject* parent)
    : QObject(parent), _messenger(messenger), _debug(std::move(debugLog))
{}

IncomingShare::~IncomingShare() = default;

void IncomingShare::init()
{
    if (!_channel) {
        _channel = std::make_unique<engine::MethodChannel>(_messenger, QString(kShareChannel));
        _channel->setMethodCallHandler([this](const engine::MethodCall& call, engine::MethodResult result) {
            if (call.method != kOnSharedTextMethod) {
                result.success();
                return;
            }
            QString text;
            // Null arguments leave the text empty, which deliver() ignores; unlike an empty file
            // list, this starts no poll.
            if (!call.arguments.isNull()) {
                const auto* given = call.arguments.getIf<QString>();
                if (!given) {
                    result.error(QString(kBadArgsCode), QStringLiteral("onSharedText expects a text"));
                    return;
                }
                text = *given;
            }
            result.success();
            deliver(text);
        });
    }
    logFailure(this, poll(), _debug, kShareTag);
}

QFuture<void> IncomingShare::poll()
{
    if (!_channel) {
        return QtFuture::makeReadyFuture();
    }
    // The queue may go before the program answers.
    return _channel->invoke(QString(kTakeSharedTextMethod))
        .then(base::continuationContext(), base::whileAlive(this, [this](const engine::MethodResponse& response) {
                  if (response.kind() == engine::MethodResponse::Kind::NoHandler) {
                      return; // normal: the program keeps no shared text
                  }
                  if (!response.isSuccess()) {
                      throwResponse(QString(kTakeSharedTextMethod), response);
                  }
                  // A null answer, or one of another type, means there is nothing to deliver and
                  // is not a failure.
                  if (const auto* text = response.value().getIf<QString>()) {
                      deliver(*text);
                  }
              }));
}

void IncomingShare::deliver(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return;
    }
    if (!_handler) {
        // Overwrites a text still waiting: with "one" and then "two" shared before a handler is
        // set, only "two" is delivered.
        _pending = trimmed;
        return;
    }
    _handler(trimmed);
}

void IncomingShare::setHandler(Handler handler)
{
    _handler = std::move(handler);
    if (!_handler) {
        return;
    }
    if (_pending) {
        // Cleared before the call, so the handler already sees an empty pending() and a nested
        // setHandler() does not deliver the text again.
        const QString text = *std::exchange(_pending, std::nullopt);
        _handler(text);
    }
    logFailure(this, poll(), _debug, kShareTag);
}

// -- DeepLinks

DeepLinks::DeepLinks(engine::Messenger& messenger, QueueDebugLog debugLog, QObject* parent)
    : QObject(parent), _messenger(messenger), _debug(std::move(debugLog))
{}

DeepLinks::~DeepLinks() = default;

void DeepLinks::init()
{
    // _events is created together with _methods, so it marks the whole setup as done; a second run
    // would ask for the initial link and subscribe again.
    if (_events) {
        return;
    }
    _methods = std::make_unique<engine::MethodChannel>(_messenger, QString(kLinksChannel));
    _events = std::make_unique<engine::EventChannel>(_messenger, QString(kLinkEventsChannel));
    // The start's own link comes before any forwarded one.
    QPointer<DeepLinks> self(this);
    // The reply may come after the queue is destroyed, so each callback holds a QPointer, which
    // turns null then, instead of a bare this.
    _methods->invokeMethod(QString(kGetInitialLinkMethod), {}, [self](const engine::MethodResponse& response) {
        if (!self) {
            return;
        }
        if (response.isSuccess()) {
            if (const auto* link = response.value().getIf<QString>()) {
                self->receive(*link);
            }
        }
        // Subscribing inside the reply is what keeps the order. It happens whether the question
        // succeeded, failed or returned no link, so later links arrive in every case.
        self->_events->listen({}, engine::StreamListener{
                                      [self](const engine::EncodableValue& event) {
                                          if (!self) {
                                              return;
                                          }
                                          if (const auto* link = event.getIf<QString>()) {
                                              self->receive(*link);
                                          }
                                      },
                                      [self](const engine::MethodResponse& error) {
                                          // A stream error is only logged; the pending link and
                                          // the handlers stay as they are.
                                          if (self) {
                                              self->_debug(kLinksTag + QStringLiteral("stream error: ") +
                                                           error.errorCode());
                                          }
                                      },
                                      {},
                                  });
    });
}

void DeepLinks::receive(const QString& link)
{
    const QString trimmed = link.trimmed();
    if (trimmed.isEmpty()) {
        return;
    }
    if (!isAcceptableLink(trimmed)) {
        _debug(kLinksTag + QStringLiteral("dropped: not a link"));
        return;
    }
    route(trimmed);
}

void DeepLinks::route(const QString& link)
{
    // An interceptor that returns true ends the routing: the link reaches neither the handler nor
    // _pending. When it returns false, the link goes on as if there were no interceptor.
    if (_interceptor && _interceptor(link)) {
        return;
    }
    if (_handler) {
        _handler(link);
        return;
    }
    _pending = link;
}

void DeepLinks::setHandler(Handler handler)
{
    _handler = std::move(handler);
    if (_handler && _pending) {
        // Going through route() gives the interceptor another look before the handler. The link is
        // taken out first because route() may itself write to _pending.
        route(*std::exchange(_pending, std::nullopt));
    }
}

void DeepLinks::retryPending()
{
    // setInterceptor() does not offer a link that is already waiting, so this call is needed after
    // it. A refused link stays pending and is not passed to the handler here.
    if (_pending && _interceptor && _interceptor(*_pending)) {
        _pending.reset();
    }
}

} // namespace app
