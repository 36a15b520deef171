/*
 * Keeps preferences in memory over a JSON file and writes changes behind the caller's back.
 * Getters read `_values`; setters change it, note the change in `_unwritten` and start a timer,
 * after which startWrite hands a Write with its own copies to the storage thread. Each write
 * merges the changes into what the file holds at that moment, and finishWrite brings the outcome
 * back into the store. `_writing` marks the write under way, so a second one waits for its answer.
 * flushNow does the same work while the caller waits, for use at close.
 */
#include "base/preference_store.h"

#include "base/errors.h"
#include "base/futures.h"
#include "base/guarded_continuation.h"
#include "base/private_files.h"
#include "base/storage_thread.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <atomic>
#include <mutex>

namespace base {

namespace {

constexpr auto kFileName = "preferences.json";
constexpr int kStaleLockMs = 5000;

const QString kHeldByAnother = QStringLiteral("The preferences are being changed by another process");
const QString kNoFolder = QStringLiteral("Cannot create the preferences folder");

// Not owned: whoever sets it keeps the store alive and clears the pointer before the store goes.
std::atomic<PreferenceStore*> g_testInstance{nullptr};

std::string keyOf(const QString& key)
{
    return key.toStdString();
}

// The values the file holds; a missing file reads as empty, a damaged one is kept
// aside for inspection instead of being overwritten later and reads as empty;
// nothing when the file cannot be read.
std::optional<Json> readValues(const QString& path)
{
    QFile file(path);
    // Missing and unreadable are told apart on purpose. A missing file is an empty object, while
    // nothing as the result lets a write fall back on the values it last knew.
    if (!file.exists()) {
        return Json::object();
    }
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("[Prefs] preferences file could not be read");
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    std::optional<Json> parsed = tryParseJsonBounded(bytes);
    // Valid JSON with another root, such as [], counts as damaged too, since preferences are
    // looked up by key.
    if (!parsed || !parsed->is_object()) {
        const QString aside = path + QStringLiteral(".damaged");
        // QFile::rename does not replace an existing file, so an earlier copy has to go first;
        // only the latest damaged file is kept.
        QFile::remove(aside);
        QFile::rename(path, aside);
        qWarning("[Prefs] preferences file was damaged; kept aside and started empty");
        return Json::object();
    }
    return std::move(*parsed);
}

// Lays changes over a copy of the values; a change without a value removes its key. {"a":1,"b":2}
// with `a` removed and `c` set to 3 gives {"b":2,"c":3}.
Json applied(Json values, const PreferenceStore::Changes& changes)
{
    for (const auto& [key, value] : changes) {
        if (value) {
            values[key] = *value;
        } else {
            values.erase(key);
        }
    }
    return values;
}

// Empty on success, else why the file was not written (it then stays as it was).
QString save(const QString& path, const Json& values)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        return kNoFolder;
    }
    // QSaveFile writes to a temporary file that replaces the target only on commit, so an early
    // return leaves the old preferences in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return file.errorString();
    }
    // Set before any content is written, so the text is not readable by other users in the
    // meantime.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray bytes = dumpJson(values);
    if (file.write(bytes) != bytes.size()) {
        // The text is taken first because cancelWriting puts its own error in its place.
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    try {
        commitDurably(file);
    } catch (const FileSystemError& e) {
        return e.message();
    }
    return {};
}

// One write at a time in the process: the storage thread's and a close path's.
std::mutex& writeMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

// A write's copies of the values, and its outcome. Filled on the storage thread
// (or on the closing thread), read on the store's thread once `done`.
struct PreferenceStore::Write
{
    QString path;
    // The values last known to be in the file, used when it is locked or cannot be read.
    Json onDisk;
    Changes changes;
    std::chrono::milliseconds lockPatience{0};

    // Set after run() has filled `values` and `error`; a thread that sees true may read both.
    std::atomic<bool> done{false};
    // A write can be reported twice, by flushNow and by its queued continuation; this makes the
    // second report do nothing.
    bool absorbed = false; // store's thread only
    Json values;           // what the file holds afterwards
    QString error;

    void run()
    {
        const std::lock_guard<std::mutex> one(writeMutex());
        // The lock file lies in the same folder, so the folder must exist before locking.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QLockFile lock(path + QStringLiteral(".lock"));
        // A lock older than this counts as abandoned, so one left by a process that died does not
        // block writing for good. Holding the lock for longer would let another process take it
        // over.
        lock.setStaleLockTime(kStaleLockMs);
        const bool locked = lock.tryLock(static_cast<int>(lockPatience.count()));
        // Only a lock held by someone else stops the write. Other locking errors, such as missing
        // permission, go on to save(), which reports its own failure.
        if (!locked && lock.error() == QLockFile::LockFailedError) {
            // Writing now could lose the other process's change: wait for the next try.
            values = onDisk;
            error = kHeldByAnother;
            return;
        }
        // Another process (the passkey mode) may have written the file since this
        // one read or wrote it: its values are taken before ours go over them.
        const Json base = readValues(path).value_or(onDisk);
        const Json merged = applied(base, changes);
        error = save(path, merged);
        // After a failure the file still holds `base`; the caller puts the changes back on top.
        values = error.isEmpty() ? merged : base;
    }
};

// Reads the file on the calling thread, so the values are there once the constructor returns. An
// unreadable file starts as empty here, and the first write reads it again before merging.
PreferenceStore::PreferenceStore(QString path, QObject* parent, TimerService* timers,
                                 std::chrono::milliseconds lockPatience)
    : QObject(parent), _path(std::move(path)), _timers(timers ? *timers : QtTimerService::instance()),
      _lockPatience(lockPatience)
{
    _onDisk = readValues(_path).value_or(Json::object());
    _values = _onDisk;
}

PreferenceStore::~PreferenceStore()
{
    flushAtClose();
}

// Runs at aboutToQuit and again in the destructor; the second call has work only if something is
// still unwritten.
void PreferenceStore::flushAtClose()
{
    if (hasUnwrittenChanges() && !flushNow()) {
        qWarning().noquote() << QStringLiteral("[Prefs] preferences could not be written at close: ") + _lastWriteError;
    }
}

PreferenceStore& PreferenceStore::instance()
{
    if (PreferenceStore* test = g_testInstance.load()) {
        return *test;
    }
    static PreferenceStore store(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                                 QLatin1Char('/') + QLatin1String(kFileName));
    // Connected once, on the first call that reaches this point. The application object must exist
    // by then, as a later call does not try again.
    static const bool flushedOnQuit = [] {
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QObject::connect(app, &QCoreApplication::aboutToQuit, &store, []() { store.flushAtClose(); });
        }
        return true;
    }();
    (void)flushedOnQuit;
    return store;
}

void PreferenceStore::setInstanceForTesting(PreferenceStore* store)
{
    g_testInstance.store(store);
}

std::optional<QString> PreferenceStore::getString(const QString& key) const
{
    const auto it = _values.find(keyOf(key));
    // A value of another type reads as absent instead of throwing, unlike the getters of
    // base/json.h; the other getters here do the same.
    if (it == _values.end() || !it->is_string()) {
        return std::nullopt;
    }
    return toQString(it->get_ref<const std::string&>());
}

std::optional<bool> PreferenceStore::getBool(const QString& key) const
{
    const auto it = _values.find(keyOf(key));
    if (it == _values.end() || !it->is_boolean()) {
        return std::nullopt;
    }
    return it->get<bool>();
}

std::optional<std::int64_t> PreferenceStore::getInt(const QString& key) const
{
    const auto it = _values.find(keyOf(key));
    if (it == _values.end() || !it->is_number_integer()) {
        return std::nullopt;
    }
    return it->get<std::int64_t>();
}

std::optional<double> PreferenceStore::getDouble(const QString& key) const
{
    const auto it = _values.find(keyOf(key));
    // Integers are not accepted: 2 in the file reads as nothing, 2.0 as a double. setDouble(2.0)
    // is written as 2.0 and so survives a restart.
    if (it == _values.end() || !it->is_number_float()) {
        return std::nullopt;
    }
    return it->get<double>();
}

std::optional<QStringList> PreferenceStore::getStringList(const QString& key) const
{
    const auto it = _values.find(keyOf(key));
    if (it == _values.end() || !it->is_array()) {
        return std::nullopt;
    }
    QStringList out;
    for (const Json& item : *it) {
        if (!item.is_string()) {
            return std::nullopt;
        }
        out.append(toQString(item.get_ref<const std::string&>()));
    }
    return out;
}

// True for a value of any type, so a typed getter may still return nothing for the same key.
bool PreferenceStore::containsKey(const QString& key) const
{
    return _values.contains(keyOf(key));
}

QStringList PreferenceStore::keys() const
{
    QStringList out;
    for (auto it = _values.begin(); it != _values.end(); ++it) {
        out.append(toQString(it.key()));
    }
    return out;
}

bool PreferenceStore::setString(const QString& key, const QString& value)
{
    // The value is changed before the signal, so a slot that reads the key sees the new one. The
    // result true means accepted in memory, not written to disk; flush() reports that.
    change(keyOf(key), Json(value.toStdString()));
    emit changed(key);
    return true;
}

bool PreferenceStore::setBool(const QString& key, bool value)
{
    change(keyOf(key), Json(value));
    emit changed(key);
    return true;
}

bool PreferenceStore::setInt(const QString& key, std::int64_t value)
{
    change(keyOf(key), Json(value));
    emit changed(key);
    return true;
}

bool PreferenceStore::setDouble(const QString& key, double value)
{
    change(keyOf(key), Json(value));
    emit changed(key);
    return true;
}

bool PreferenceStore::setStringList(const QString& key, const QStringList& value)
{
    change(keyOf(key), toJson(value));
    emit changed(key);
    return true;
}

bool PreferenceStore::remove(const QString& key)
{
    // Removing an absent key causes neither a write nor a signal.
    if (!_values.contains(keyOf(key))) {
        return true;
    }
    change(keyOf(key), std::nullopt);
    emit changed(key);
    return true;
}

bool PreferenceStore::removeWhere(const std::function<bool(const QString&)>& predicate)
{
    // Keys are collected first because erasing during the loop would invalidate the iterator.
    QStringList removed;
    for (auto it = _values.begin(); it != _values.end(); ++it) {
        const QString key = toQString(it.key());
        if (predicate(key)) {
            removed.append(key);
        }
    }
    if (removed.isEmpty()) {
        return true;
    }
    for (const QString& key : removed) {
        const std::string name = keyOf(key);
        _values.erase(name);
        // The removal must be recorded, or the next merge would bring the key back from the file.
        _unwritten[name] = std::nullopt;
    }
    ++_revision;
    scheduleWrite();
    // Signals wait until all the keys are gone, so no slot sees a half-finished removal.
    for (const QString& key : removed) {
        emit changed(key);
    }
    return true;
}

void PreferenceStore::change(const std::string& key, std::optional<Json> value)
{
    if (value) {
        _values[key] = *value;
    } else {
        _values.erase(key);
    }
    _unwritten[key] = std::move(value); // the last value of a key wins
    ++_revision;
    scheduleWrite();
}

void PreferenceStore::scheduleWrite()
{
    // A window from the first change, not a pause: steady changes still get written.
    if (!_writeTimer || !_writeTimer->isActive()) {
        _writeTimer = _timers.startOneShot(kWriteBehind, [this]() { startWrite(); });
    }
}

void PreferenceStore::startWrite()
{
    _writeTimer.reset();
    if (_writing) {
        return; // its answer starts the next one
    }
    if (_unwritten.empty()) {
        settleWaiters({});
        return;
    }
    auto write = std::make_shared<Write>();
    write->path = _path;
    write->onDisk = _onDisk;
    // From here on `_unwritten` collects only newer changes; finishWrite returns these to it if
    // the write fails.
    write->changes = std::exchange(_unwritten, {});
    write->lockPatience = _lockPatience;
    _writing = write;
    (void)StorageThread::instance()
        .run([write]() {
            write->run();
            write->done = true;
        })
        .then(continuationContext(), whileAlive(this, [this, write]() {
                  // A failure is not retried by itself: its changes wait for the next change,
                  // flush or close. After a success, changes made meanwhile go out at once if
                  // someone waits for them, else after the usual delay.
                  finishWrite(write);
                  if (!write->error.isEmpty() || _unwritten.empty()) {
                      settleWaiters(write->error);
                  } else if (_waiters.empty()) {
                      scheduleWrite();
                  } else {
                      startWrite();
                  }
              }));
}

// Takes over a write's outcome on the store's thread. It emits no `changed`, so values that came
// from another process are noticed only when read.
void PreferenceStore::finishWrite(const std::shared_ptr<Write>& write)
{
    if (write->absorbed) {
        return;
    }
    write->absorbed = true;
    if (_writing == write) {
        _writing.reset();
    }
    _onDisk = write->values;
    if (write->error.isEmpty()) {
        _lastWriteError.clear();
        _failureLogged = false;
    } else {
        // Changes made meanwhile are newer than the failed ones and stay on top.
        for (const auto& [key, value] : write->changes) {
            // try_emplace leaves an existing entry alone: if the failed write held "dark" for a
            // key that has since been set to "light", "light" stays.
            _unwritten.try_emplace(key, value);
        }
        _lastWriteError = write->error;
        // Logged once per run of failures; a success arms the message again.
        if (!_failureLogged) {
            _failureLogged = true;
            qWarning().noquote() << QStringLiteral("[Prefs] preferences could not be written: ") + _lastWriteError;
        }
    }
    // Another process's values come in; this process's unwritten changes stay on top.
    _values = applied(_onDisk, _unwritten);
}

void PreferenceStore::settleWaiters(const QString& error)
{
    // Success may be announced only when nothing is left to write. An error passes even with
    // changes left, because the failed ones are back in `_unwritten`.
    if (_writing || (error.isEmpty() && !_unwritten.empty())) {
        return;
    }
    // The list is emptied before any waiter finishes, so a continuation that calls flush() again
    // adds to a fresh list.
    for (const std::shared_ptr<QPromise<void>>& waiter : std::exchange(_waiters, {})) {
        if (!error.isEmpty()) {
            waiter->setException(StorageError(error));
        }
        waiter->finish();
    }
}

QFuture<void> PreferenceStore::flush()
{
    if (!hasUnwrittenChanges()) {
        return readyFuture();
    }
    auto waiter = std::make_shared<QPromise<void>>();
    waiter->start();
    // Queued before startWrite. If a write is already under way, startWrite returns at once and
    // that write's continuation serves this waiter.
    _waiters.push_back(waiter);
    startWrite(); // also tries again what failed before
    return waiter->future();
}

bool PreferenceStore::flushNow()
{
    _writeTimer.reset();
    QString error;
    if (_writing) {
        const std::shared_ptr<Write> write = _writing;
        // The write may be done while its continuation is still queued; then its outcome is taken
        // over directly.
        if (!write->done) {
            StorageThread::instance().drain();
        }
        if (!write->done) {
            // The storage thread is gone (the application ended): the write runs here.
            write->run();
            write->done = true;
        }
        finishWrite(write);
        error = write->error;
    }
    // Holds changes made during that write and, if it failed, its own changes again. The second
    // attempt's outcome replaces `error`, so a successful retry returns true.
    if (!_unwritten.empty()) {
        auto write = std::make_shared<Write>();
        write->path = _path;
        write->onDisk = _onDisk;
        write->changes = std::exchange(_unwritten, {});
        write->lockPatience = _lockPatience;
        write->run();
        write->done = true;
        finishWrite(write);
        error = write->error;
    }
    settleWaiters(error);
    return error.isEmpty();
}

} // namespace base
