#include "app/services/passkey_events.h"

#include "app/utils/app_log.h"

#include "tallowby/src/log_entry.h"

#include "base/errors.h"
#include "base/guarded_continuation.h"
#include "base/json.h"
#include "base/private_files.h"
#include "base/storage_thread.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>

#include <cmath>
#include <exception>
#include <utility>

namespace app {

namespace {

using base::Json;

// The furthest a time can lie from the epoch (the range of a JavaScript date), so
// that a stored time always fits the log's microseconds.
constexpr double kMaxAbsTimeMs = 8.64e15;
// A writer that died while holding the lock leaves it stale after this long; a
// writer waits longer than that, so that a stale lock is taken over, not a failure.
constexpr int kStaleLockMs = 10'000;
constexpr int kLockWaitMs = 12'000;
constexpr int kLockRetryMs = 5;

const QString kDamagedSuffix = QStringLiteral(".damaged");
const QString kLockSuffix = QStringLiteral(".lock");

// What a job in the worker did: the events it took, and the debug lines the
// caller writes on its own thread (the log captures that thread's lines only).
struct FileOutcome
{
    QList<PasskeyEvent> events;
    QStringList lines;
};

// The lock that orders the read-change-writes of every engine and process.
class FileLock final
{
public:
    explicit FileLock(const QString& path) : _lock(path + kLockSuffix)
    {
        _lock.setStaleLockTime(kStaleLockMs);
        // Tried again at short, even steps: QLockFile's own wait doubles its pause
        // each time, so a writer that kept finding the lock with the other writers
        // gave up after a few tries and lost its event.
        const QDeadlineTimer deadline(kLockWaitMs);
        while (!_lock.tryLock(0)) {
            if (_lock.error() != QLockFile::LockFailedError) {
                throw base::StorageError(QStringLiteral("Cannot create the lock of the events file"));
            }
            if (deadline.hasExpired()) {
                throw base::StorageError(QStringLiteral("the events file stays locked by another writer"));
            }
            QThread::msleep(kLockRetryMs);
        }
    }

private:
    QLockFile _lock;
};

// The file's entries, or the reason they are unusable (a read failure throws).
struct ReadEntries
{
    Json entries = Json::array();
    std::optional<QString> damage;
};

ReadEntries readEntries(const QString& path)
{
    ReadEntries out;
    QFile file(path);
    if (!file.exists()) {
        return out;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw base::FileSystemError(QStringLiteral("Cannot read the events file"));
    }
    if (file.size() > kMaxPasskeyEventsFileBytes) {
        out.damage = QStringLiteral("the file is too large");
        return out;
    }
    const QByteArray bytes = file.read(kMaxPasskeyEventsFileBytes + 1);
    if (bytes.size() > kMaxPasskeyEventsFileBytes) {
        out.damage = QStringLiteral("the file is too large");
        return out;
    }
    std::optional<Json> parsed = base::tryParseJsonBounded(bytes);
    if (!parsed) {
        out.damage = QStringLiteral("not JSON");
        return out;
    }
    if (!parsed->is_array()) {
        out.damage = QStringLiteral("not a JSON array");
        return out;
    }
    for (const Json& entry : *parsed) {
        if (!entry.is_object()) {
            out.damage = QStringLiteral("an entry is not an object");
            return out;
        }
    }
    out.entries = std::move(*parsed);
    return out;
}

// Moves a file whose content is unusable out of the way, so that the next write
// starts afresh without destroying it.
void keepAside(const QString& path)
{
    const QString aside = path + kDamagedSuffix;
    QFile::remove(aside);
    if (!QFile::rename(path, aside)) {
        throw base::FileSystemError(QStringLiteral("Cannot keep the damaged events file aside"));
    }
}

QString failureText(const std::exception_ptr& error)
{
    return tallowby::errorText(error);
}

FileOutcome appendNow(const QString& path, const Json& event) noexcept
{
    FileOutcome out;
    try {
        base::ensurePrivateFolder(QFileInfo(path).absolutePath());
        const FileLock lock(path);
        ReadEntries read = readEntries(path);
        if (read.damage) {
            out.lines.append(kPasskeyBadEventsFileLine.toString() + *read.damage);
            keepAside(path);
            read.entries = Json::array();
        }
        read.entries.push_back(event);
        const auto excess = static_cast<qsizetype>(read.entries.size()) - kMaxPasskeyEvents;
        if (excess > 0) {
            read.entries.erase(read.entries.begin(), read.entries.begin() + excess);
        }
        base::writePrivateFile(path, base::dumpJson(read.entries));
    } catch (...) {
        out.lines.append(kPasskeyEventsAppendFailedLine.toString() + failureText(std::current_exception()));
    }
    return out;
}

FileOutcome takeNow(const QString& path) noexcept
{
    FileOutcome out;
    try {
        // Nothing to take: no lock file, and no folder made for it.
        if (!QFileInfo::exists(path)) {
            return out;
        }
        const FileLock lock(path);
        ReadEntries read = readEntries(path);
        if (read.damage) {
            out.lines.append(kPasskeyBadEventsFileLine.toString() + *read.damage);
            if (QFileInfo::exists(path)) {
                keepAside(path);
            }
            return out;
        }
        // Every entry converts before the file goes, so that a bad one loses nothing.
        QList<PasskeyEvent> events;
        events.reserve(static_cast<qsizetype>(read.entries.size()));
        try {
            for (const Json& entry : read.entries) {
                events.append(PasskeyEvent::fromJson(entry));
            }
        } catch (...) {
            out.lines.append(kPasskeyEventsTakeFailedLine.toString() + failureText(std::current_exception()));
            keepAside(path);
            return out;
        }
        if (QFileInfo::exists(path) && !QFile::remove(path)) {
            throw base::FileSystemError(QStringLiteral("Cannot remove the events file"));
        }
        out.events = std::move(events);
    } catch (...) {
        out.lines.append(kPasskeyEventsTakeFailedLine.toString() + failureText(std::current_exception()));
        out.events.clear();
    }
    return out;
}

void writeDebugLines(const QStringList& lines)
{
    for (const QString& line : lines) {
        qDebug().noquote() << line;
    }
}

} // namespace

// ---- PasskeyEvent ----------------------------------------------------------------

QDateTime PasskeyEvent::time() const
{
    return QDateTime::fromMSecsSinceEpoch(timeMs);
}

Json PasskeyEvent::toJson() const
{
    Json json = Json::object();
    json["t"] = timeMs;
    base::putString(json, "event", event);
    base::putString(json, "result", result);
    base::putString(json, "rpId", rpId);
    base::putOptString(json, "user", user);
    base::putOptString(json, "auth", auth);
    return json;
}

PasskeyEvent PasskeyEvent::fromJson(const Json& json)
{
    base::requireObject(json, QStringLiteral("passkey event"));
    PasskeyEvent out;
    const auto t = json.find("t");
    if (t == json.end() || !t->is_number()) {
        throw base::FormatError(QStringLiteral("t: expected a number"));
    }
    if (t->is_number_float()) {
        const double ms = std::floor(t->get<double>());
        if (!std::isfinite(ms) || std::fabs(ms) > kMaxAbsTimeMs) {
            throw base::FormatError(QStringLiteral("t: out of range"));
        }
        out.timeMs = static_cast<std::int64_t>(ms);
    } else if (t->is_number_unsigned()) {
        const auto ms = t->get<std::uint64_t>();
        if (ms > static_cast<std::uint64_t>(kMaxAbsTimeMs)) {
            throw base::FormatError(QStringLiteral("t: out of range"));
        }
        out.timeMs = static_cast<std::int64_t>(ms);
    } else {
        out.timeMs = t->get<std::int64_t>();
        if (std::fabs(static_cast<double>(out.timeMs)) > kMaxAbsTimeMs) {
            throw base::FormatError(QStringLiteral("t: out of range"));
        }
    }
    out.event = base::requireString(json, "event");
    out.result = base::requireString(json, "result");
    out.rpId = base::stringOr(json, "rpId");
    out.user = base::optString(json, "user");
    out.auth = base::optString(json, "auth");
    return out;
}

QString PasskeyEvent::line() const
{
    QString text = QStringLiteral("provider ") + event + QLatin1Char(' ') + result + QStringLiteral(" rp=") + rpId;
    if (user) {
        text += QStringLiteral(" user=") + *user;
    }
    if (auth) {
        text += QStringLiteral(" auth=") + *auth;
    }
    return text;
}

// ---- PasskeyEventFile ------------------------------------------------------------

PasskeyEventFile::PasskeyEventFile(const ProfileScope& scope, QString path, QObject* parent)
    : QObject(parent), _scope(scope), _path(std::move(path))
{}

PasskeyEventFile::~PasskeyEventFile() = default;

QString PasskeyEventFile::defaultPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(kPasskeyEventsFile.toString());
}

QFuture<void> PasskeyEventFile::append(const PasskeyEvent& event)
{
    if (_scope.current() != ProfileSlot::main) {
        return QtFuture::makeReadyFuture();
    }
    const QString path = _path;
    const Json json = event.toJson();
    return _queue.run([path, json]() {
               return base::StorageThread::instance().run([path, json]() { return appendNow(path, json); });
           })
        .then(base::continuationContext(), base::whileAlive(this, [](QFuture<FileOutcome> done) {
                  try {
                      writeDebugLines(done.result().lines);
                  } catch (...) {
                      writeDebugLines(
                          {kPasskeyEventsAppendFailedLine.toString() + failureText(std::current_exception())});
                  }
              }));
}

QFuture<QList<PasskeyEvent>> PasskeyEventFile::take()
{
    const QString path = _path;
    return _queue.run([path]() { return base::StorageThread::instance().run([path]() { return takeNow(path); }); })
        .then(base::continuationContext(), base::whileAlive(this, [](QFuture<FileOutcome> done) -> QList<PasskeyEvent> {
                  try {
                      FileOutcome outcome = done.result();
                      writeDebugLines(outcome.lines);
                      return outcome.events;
                  } catch (...) {
                      writeDebugLines(
                          {kPasskeyEventsTakeFailedLine.toString() + failureText(std::current_exception())});
                      return {};
                  }
              }));
}

QFuture<void> PasskeyEventFile::absorbPasskeyEvents()
{
    if (_absorbing) {
        return _absorbRun;
    }
    _absorbing = true;
    _absorbRun =
        take().then(base::continuationContext(), base::whileAlive(this, [this](const QList<PasskeyEvent>& events) {
                        _absorbing = false;
                        const QString tag = logLabelTag(LogLabel::passkey);
                        for (const PasskeyEvent& event : events) {
                            try {
                                AppLog::logger().log(tag, event.line(), event.timeMs * 1000);
                            } catch (...) {
                                // The log never fails its caller; the remaining events still go in.
                            }
                        }
                    }));
    return _absorbRun;
}

} // namespace app
