#pragma once

#include "base/clock.h"
#include "base/errors.h"
#include "base/guarded_continuation.h"
#include "base/secret_bytes.h"
#include "base/serial_queue.h"
#include "base/storage_thread.h"

#include <QByteArrayView>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>

namespace base {

// A failure of the secure storage: an entry that cannot be read or written, a
// folder that is not usable, a key that does not fit.
QV_DECLARE_ERROR(SecureStorageError, StorageError)
// The keyring cannot be reached, is locked, refuses access or does not answer.
QV_DECLARE_ERROR(KeyringError, SecureStorageError)

// Where the secure storage's 32-byte key lives.
class SecureStorageKeySource
{
public:
    virtual ~SecureStorageKeySource();
    // The stored key, or nothing when none is stored. Fails with KeyringError.
    [[nodiscard]] virtual QFuture<std::optional<SecretBytes>> readKey() = 0;
    // Stores `key`, replacing none. Fails with KeyringError.
    [[nodiscard]] virtual QFuture<void> writeKey(const SecretBytes& key) = 0;
};

// The OS keyring on the Secret Service. No plaintext fallback: without a keyring
// every call fails with KeyringError.
class KeyringKeySource final : public SecureStorageKeySource
{
public:
    static constexpr QStringView kService = u"quillvane";
    static constexpr QStringView kEntry = u"secure-storage-key";
    static constexpr std::chrono::milliseconds kDefaultPatience{std::chrono::minutes(2)};

    // `patience` bounds one keyring call (an unanswered unlock prompt); `timers`
    // defaults to the Qt timers.
    explicit KeyringKeySource(QString service = kService.toString(), QString entry = kEntry.toString(),
                              TimerService* timers = nullptr, std::chrono::milliseconds patience = kDefaultPatience);
    ~KeyringKeySource() override;

    [[nodiscard]] QFuture<std::optional<SecretBytes>> readKey() override;
    [[nodiscard]] QFuture<void> writeKey(const SecretBytes& key) override;
    // Removes the entry (tests, and only theirs).
    [[nodiscard]] QFuture<void> removeKey();

private:
    QString _service;
    QString _entry;
    TimerService* _timers;
    std::chrono::milliseconds _patience;
};

// The process's secure key-value store: a folder (0700) with one file (0600) per
// key, each sealed with XChaCha20-Poly1305 under a key held in the keyring, with
// the key's name as associated data, so that a file cannot be passed off as
// another key's. File names are a keyed hash of the key's name. A change rewrites
// one file, through a temporary file and a rename.
//
// Every operation is one job of the storage's serial queue, run once the key is
// at hand; a lock file keeps another process of the program out while a job
// runs.
//
// Who owns what: the queue, the key and the `changed` signal belong to the thread
// the storage was made on (the UI thread); the keyring is asked from there too,
// without waiting. A job itself (taking the folder lock, checking the key against
// the folder, sealing, reading, writing, syncing) runs on the process's storage
// thread, one at a time, and owns the folder's files, the lock and its job state
// while it runs; its outcome comes back on the caller's thread. A job touches only
// the values it was given and what it reads. Destroying the storage waits for a
// job of its own that is still running there. Nothing unreadable is ever overwritten to make the storage work: a key
// that does not open the folder, a missing key next to stored data, a damaged
// entry and a write over an entry that does not open all fail with
// SecureStorageError, and the files stay as they were.
class SecureStorage final : public QObject
{
    Q_OBJECT

public:
    class Access;

    static constexpr qsizetype kMaxNameBytes = 1024;
    static constexpr qint64 kMaxEntryBytes = qint64{512} * 1024 * 1024;

    SecureStorage(QString folder, std::shared_ptr<SecureStorageKeySource> keys, QObject* parent = nullptr);
    ~SecureStorage() override;

    // The process's storage: "secure_storage" in the application-support folder,
    // its key in the OS keyring.
    static SecureStorage& instance();
    // Tests point the process's storage at one of their own (nullptr restores the default).
    static void setInstanceForTesting(SecureStorage* storage);

    // Runs `job(access)` as one job of the queue once the key is at hand, so that
    // a read-change-write of several entries is one step. Completes with the
    // job's result or its failure. A call made from inside a job runs inline.
    template<typename F>
    auto run(F job) -> QFuture<std::invoke_result_t<F&, Access&>>;

    [[nodiscard]] QFuture<std::optional<SecretBytes>> read(const QString& name);
    [[nodiscard]] QFuture<void> write(const QString& name, const SecretBytes& value);
    [[nodiscard]] QFuture<bool> remove(const QString& name);
    [[nodiscard]] QFuture<QStringList> names();

    [[nodiscard]] const QString& folder() const noexcept { return _folder; }
    // Grows by one with every change made through this storage.
    [[nodiscard]] std::uint64_t revision() const noexcept { return _revision.load(); }
    // Whether the key has been taken from the keyring in this process.
    [[nodiscard]] bool isUnlocked() const noexcept { return _key != nullptr; }

signals:
    // Posted after a job that changed entries.
    void changed();

private:
    struct Keys;
    friend class Access;

    // On the storage's own thread: asks the keyring, then checks the key on the
    // storage thread.
    QFuture<void> unlock();
    QFuture<void> adopt(const SecretBytes& key);
    // On the storage thread.
    [[nodiscard]] std::shared_ptr<const Keys> checkedKeys(const SecretBytes& key);
    void refuseNewKeyOverData();
    void lockFolder();
    void unlockFolder() noexcept;
    void noteChange();
    // Whether the calling thread is inside a job of this storage.
    [[nodiscard]] bool isInsideJob() const noexcept { return _jobThread.load() == QThread::currentThread(); }

    template<typename R, typename F>
    R runNow(F& job);

    QString _folder;
    std::shared_ptr<SecureStorageKeySource> _source;
    // Set on the storage's own thread between jobs; read by the jobs.
    std::shared_ptr<const Keys> _key;
    SerialQueue _queue;
    // The rest belongs to the running job (the storage thread).
    std::atomic<QThread*> _jobThread{nullptr};
    int _depth = 0;
    int _lockDescriptor = -1;
    bool _changedInJob = false;
    // Files of this job that opened (or were written) as their key.
    QSet<QString> _verifiedInJob;
    std::atomic<std::uint64_t> _revision{0};
};

// The synchronous operations of a job. Valid only inside the job that received it.
class SecureStorage::Access final
{
public:
    // The value, or nothing when the key has no file. SecureStorageError when the
    // file cannot be read or does not open (damaged, or another key's).
    [[nodiscard]] std::optional<SecretBytes> read(const QString& name) const;
    [[nodiscard]] bool contains(const QString& name) const;
    // Replaces the key's value. SecureStorageError when the file cannot be
    // written, or when the file there does not open as this key (only a
    // deliberate remove takes that away), or when the value is too large for its
    // file to be read back (kMaxEntryBytes); the old file then stays.
    // InvalidArgumentError for an empty name or one longer than kMaxNameBytes.
    void write(const QString& name, QByteArrayView value) const;
    // False when the key had no file. Removes what stands at the key's place,
    // also a file that does not open.
    bool remove(const QString& name) const;
    // The names of every entry whose file opens; damaged files are left out.
    [[nodiscard]] QStringList names() const;
    // Files in the folder that look like entries but do not open.
    [[nodiscard]] int unreadableCount() const;
    // The path of the key's file (whether or not it exists).
    [[nodiscard]] QString pathOf(const QString& name) const;
    [[nodiscard]] const QString& folder() const noexcept { return _storage._folder; }

private:
    friend class SecureStorage;
    explicit Access(SecureStorage& storage) : _storage(storage) {}
    [[nodiscard]] std::optional<QString> nameOfFile(const QString& fileName) const;

    SecureStorage& _storage;
};

template<typename R, typename F>
R SecureStorage::runNow(F& job)
{
    const bool outermost = _depth == 0;
    if (outermost) {
        lockFolder();
        _jobThread.store(QThread::currentThread());
    }
    ++_depth;
    struct Leave
    {
        SecureStorage& storage;
        bool outermost;
        ~Leave()
        {
            --storage._depth;
            if (outermost) {
                storage._jobThread.store(nullptr);
                storage._verifiedInJob.clear();
                storage.unlockFolder();
                storage.noteChange();
            }
        }
    } leave{*this, outermost};
    Access access(*this);
    return job(access);
}

template<typename F>
auto SecureStorage::run(F job) -> QFuture<std::invoke_result_t<F&, Access&>>
{
    using R = std::invoke_result_t<F&, Access&>;
    if (isInsideJob()) {
        auto inline_ = [this, &job]() -> R { return runNow<R>(job); };
        return detail::finishedFutureOf<R>(inline_);
    }
    return _queue.run([this, job = std::move(job)]() mutable -> QFuture<R> {
        auto onStorageThread = [this, job = std::move(job)]() mutable -> QFuture<R> {
            return StorageThread::instance().run([this, job = std::move(job)]() mutable -> R { return runNow<R>(job); });
        };
        if (_key) {
            return onStorageThread();
        }
        return unlock()
            .then(base::continuationContext(),
                  base::whileAlive(this, [onStorageThread = std::move(onStorageThread)](QFuture<void> unlocked) mutable {
                      unlocked.waitForFinished(); // rethrows the keyring's failure
                      return onStorageThread();
                  }))
            .unwrap();
    });
}

} // namespace base
