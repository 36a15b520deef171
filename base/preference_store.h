#pragma once

#include "base/clock.h"
#include "base/json.h"

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace base {

// The key-value preference store of the machine user: string, bool, 64-bit
// integer, double and string list values, each read as nothing when absent (or
// stored with another type). One instance per process, shared by both engine
// windows.
//
// Who owns what: the values in memory belong to the thread that made the store
// (the UI thread). A change takes effect there at once (getters answer the new
// value, changed() is emitted) and is written behind: changes within
// kWriteBehind coalesce, the last value of a key winning, into one write that
// runs on the storage thread, under a lock file shared with the program's other
// processes, over what such a process wrote meanwhile (so neither side's change
// is lost), through a temporary file and a rename. The storage thread owns only
// the copies it is given. A failed write keeps the values in memory and the old
// file, is logged once (lastWriteError() says why), and is tried again with the
// next change and by flush(); the destructor flushes and logs a final failure.
class PreferenceStore final : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kWriteBehind{100};
    // How long a write waits for another process that holds the file (on the
    // storage thread) before it fails and waits for the next try.
    static constexpr std::chrono::milliseconds kLockPatience{10000};

    // A store over the JSON file at `path`; a missing file is an empty store, a
    // damaged one is kept aside as "<path>.damaged" and read as empty. `timers`
    // (default: Qt's) time the write behind.
    explicit PreferenceStore(QString path, QObject* parent = nullptr, TimerService* timers = nullptr,
                             std::chrono::milliseconds lockPatience = kLockPatience);
    ~PreferenceStore() override;

    // The process's store, in the application-support folder ("preferences.json").
    static PreferenceStore& instance();
    // Tests point the process's store at a file of their own (nullptr restores the default).
    static void setInstanceForTesting(PreferenceStore* store);

    [[nodiscard]] std::optional<QString> getString(const QString& key) const;
    [[nodiscard]] std::optional<bool> getBool(const QString& key) const;
    [[nodiscard]] std::optional<std::int64_t> getInt(const QString& key) const;
    [[nodiscard]] std::optional<double> getDouble(const QString& key) const;
    [[nodiscard]] std::optional<QStringList> getStringList(const QString& key) const;
    [[nodiscard]] bool containsKey(const QString& key) const;
    [[nodiscard]] QStringList keys() const;

    // The change is in memory when these return (always true); the file follows.
    bool setString(const QString& key, const QString& value);
    bool setBool(const QString& key, bool value);
    bool setInt(const QString& key, std::int64_t value);
    bool setDouble(const QString& key, double value);
    bool setStringList(const QString& key, const QStringList& value);
    bool remove(const QString& key);
    // Removes every key for which `predicate` holds, in one change.
    bool removeWhere(const std::function<bool(const QString&)>& predicate);

    // Writes every change made so far now. Completes when the file holds them, or
    // fails with StorageError (lastWriteError()); the changes stay in memory and
    // are tried again. Before a profile switch, a wipe and on quit.
    [[nodiscard]] QFuture<void> flush();
    // The same, waiting on the calling thread: only for the close path, where
    // nothing else is left to answer. False with lastWriteError() on failure.
    bool flushNow();
    // flushNow(), logging a final failure: the quit path and the destructor.
    void flushAtClose();

    // Grows by one with every change made through any handle in the process.
    [[nodiscard]] std::uint64_t revision() const noexcept { return _revision; }
    [[nodiscard]] const QString& path() const noexcept { return _path; }
    // Why the last write failed; empty once a write succeeds.
    [[nodiscard]] const QString& lastWriteError() const noexcept { return _lastWriteError; }
    // Whether changes wait to be written.
    [[nodiscard]] bool hasUnwrittenChanges() const noexcept { return !_unwritten.empty() || _writing != nullptr; }

signals:
    void changed(const QString& key);

public:
    // What a write is given and gives back; an implementation detail shared with
    // the storage thread.
    using Changes = std::map<std::string, std::optional<Json>>; // nothing = removed
    struct Write;

private:
    void change(const std::string& key, std::optional<Json> value);
    void scheduleWrite();
    void startWrite();
    void finishWrite(const std::shared_ptr<Write>& write);
    // Completes the flush() futures once nothing is left to write, or fails them with `error`.
    void settleWaiters(const QString& error);

    QString _path;
    TimerService& _timers;
    std::chrono::milliseconds _lockPatience;
    Json _values; // what getters answer
    Json _onDisk; // what the file holds as far as this process knows
    Changes _unwritten;
    std::shared_ptr<Write> _writing; // the write on the storage thread, if any
    std::unique_ptr<Timer> _writeTimer;
    std::vector<std::shared_ptr<QPromise<void>>> _waiters;
    std::uint64_t _revision = 0;
    QString _lastWriteError;
    bool _failureLogged = false;
};

} // namespace base
