#include "tallowby/src/app_logger.h"

#include "base/errors.h"
#include "base/guarded_continuation.h"
#include "base/preference_store.h"

#include <QFuture>
#include <QPromise>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace tallowby {

namespace {

constexpr auto kStoreSwitchFailed = u"The log switch could not be stored";

// The capture is one message handler for the process. It files lines only on the
// thread of the logger that holds it; on every other thread it just passes them on.
std::mutex g_installMutex;
std::atomic<bool> g_installed{false};
std::atomic<QtMessageHandler> g_previous{nullptr};
std::atomic<QThread*> g_captureThread{nullptr};
std::atomic<AppLogger*> g_capturing{nullptr};
// Above zero while a line is being filed (so that a line written by a store
// listener is not filed again) and inside ScopedCaptureSuspension.
thread_local int t_suspended = 0;

void passOn(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (QtMessageHandler previous = g_previous.load()) {
        previous(type, context, message);
        return;
    }
    // Qt's own handler cannot be called while another is installed: print as it would.
    const QByteArray line = (qFormatLogMessage(type, context, message) + QLatin1Char('\n')).toLocal8Bit();
    std::fputs(line.constData(), stderr);
    std::fflush(stderr);
}

bool isTagChar(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' ||
           c == u'.' || c == u'-';
}

} // namespace

namespace detail {

void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    passOn(type, context, message);
    if (t_suspended > 0 || QThread::currentThread() != g_captureThread.load()) {
        return;
    }
    AppLogger* logger = g_capturing.load();
    if (!logger) {
        return;
    }
    ++t_suspended;
    try {
        logger->captureLine(type, message);
    } catch (...) {
        // A message handler must not throw; the line has reached the console.
    }
    --t_suspended;
}

} // namespace detail

ScopedCaptureSuspension::ScopedCaptureSuspension()
{
    ++t_suspended;
}

ScopedCaptureSuspension::~ScopedCaptureSuspension()
{
    --t_suspended;
}

AppLogger::AppLogger(std::unique_ptr<LogFileSink> fileSink, LogEcho echo, const base::Clock& clock, QObject* parent)
    : QObject(parent), _clock(clock), _echo(std::move(echo)), _store(new LogStore(this)),
      _fileSink(fileSink.release())
{
    _fileSink->setParent(this);
}

AppLogger::~AppLogger()
{
    releaseDebugPrint();
}

void AppLogger::log(const QString& tag, const QString& message, std::optional<std::int64_t> timeMicros)
{
    add(LogEntry(timeMicros.value_or(_clock.nowMicros()), AppLogLevel::info, tag, message));
}

void AppLogger::error(const QString& tag, const QString& message, const QString& error, std::optional<QString> stack)
{
    add(LogEntry(_clock.nowMicros(), AppLogLevel::error, tag, message, error, std::move(stack)));
}

void AppLogger::add(const LogEntry& entry)
{
    if (QThread::currentThread() != thread()) {
        // The store and the file belong to the UI thread.
        QMetaObject::invokeMethod(this, [this, entry] { add(entry); }, Qt::QueuedConnection);
        return;
    }
    try {
        if (_echo) {
            _echo(entry);
        }
        if (!_enabled) {
            return;
        }
        _store->add(entry);
        if (_replaying) {
            return;
        }
        _fileSink->append(entry);
    } catch (...) {
        // Logging never fails toward its caller.
    }
}

void AppLogger::setEnabledValue(bool value)
{
    if (value == _enabled) {
        return;
    }
    _enabled = value;
    emit enabledChanged(value);
}

QFuture<void> AppLogger::setEnabled(bool value)
{
    if (value == _enabled) {
        return QtFuture::makeReadyFuture();
    }
    setEnabledValue(value);
    base::PreferenceStore& prefs = base::PreferenceStore::instance();
    prefs.setBool(kEnabledKey.toString(), value);
    // The switch holds for this run at once; its future says whether it was kept.
    return prefs.flush().onFailed([](const base::StorageError&) {
        throw base::StorageError(QString::fromUtf16(kStoreSwitchFailed));
    });
}

QFuture<void> AppLogger::restoreEnabled()
{
    setEnabledValue(base::PreferenceStore::instance().getBool(kEnabledKey.toString()).value_or(true));
    return QtFuture::makeReadyFuture();
}

QFuture<bool> AppLogger::clear()
{
    _store->clear();
    return _fileSink->clear();
}

QFuture<void> AppLogger::flush()
{
    return _fileSink->flush();
}

QFuture<std::optional<QString>> AppLogger::filePath()
{
    _fileSink->ensureInit(); // finishes at once
    return flush().then(base::continuationContext(),
                        base::whileAlive(this, [this] { return _fileSink->knownFilePath(); }));
}

void AppLogger::captureDebugPrint(TagResolver tagOf, LevelResolver levelOf)
{
    _tagOf = std::move(tagOf);
    _levelOf = std::move(levelOf);
    std::lock_guard lock(g_installMutex);
    g_captureThread.store(thread());
    g_capturing.store(this);
    if (!g_installed.load()) {
        g_previous.store(qInstallMessageHandler(detail::captureMessage));
        g_installed.store(true);
    }
}

void AppLogger::releaseDebugPrint()
{
    std::lock_guard lock(g_installMutex);
    if (g_capturing.load() != this) {
        return;
    }
    g_capturing.store(nullptr);
    g_captureThread.store(nullptr);
    const QtMessageHandler current = qInstallMessageHandler(g_previous.load());
    if (current == detail::captureMessage) {
        g_installed.store(false);
    } else {
        // Someone installed a handler over the capture: keep theirs, and stay in
        // their chain as a plain pass-through.
        qInstallMessageHandler(current);
    }
}

bool AppLogger::isCapturing() const noexcept
{
    return g_capturing.load() == this;
}

std::optional<QString> AppLogger::bracketPrefix(QStringView line)
{
    if (line.isEmpty() || line.front() != u'[') {
        return std::nullopt;
    }
    qsizetype end = 1;
    while (end < line.size() && isTagChar(line[end])) {
        ++end;
    }
    if (end == 1 || end >= line.size() || line[end] != u']') {
        return std::nullopt;
    }
    return line.mid(1, end - 1).toString();
}

void AppLogger::captureLine(QtMsgType type, const QString& line)
{
    if (!_enabled) {
        return;
    }
    const QString tag = _tagOf ? _tagOf(line) : QString();
    const AppLogLevel level = _levelOf ? _levelOf(line).value_or(AppLogLevel::info) : AppLogLevel::info;
    const LogEntry entry(_clock.nowMicros(), level, tag, line);
    _store->add(entry);
    if (!_replaying) {
        _fileSink->append(entry);
    }
    if (type == QtFatalMsg) {
        _fileSink->flushNow(); // the process ends when this handler returns
    }
}

QFuture<void> AppLogger::ensureInit()
{
    _fileSink->ensureInit(); // finishes at once
    return _fileSink->removeLegacySharedFile();
}

QFuture<void> AppLogger::replayPersisted()
{
    return _fileSink->replayTail().then(base::continuationContext(),
                                        base::whileAlive(this, [this](const QList<LogEntry>& entries) {
                                            if (entries.isEmpty()) {
                                                return;
                                            }
                                            _replaying = true;
                                            try {
                                                _store->addAll(entries);
                                            } catch (...) {
                                                // A failing listener does not keep the logger in replay.
                                            }
                                            _replaying = false;
                                        }));
}

} // namespace tallowby
