#pragma once

#include "app/services/scoped_secure_storage.h"
#include "app/services/stored_value_cache.h"
#include "base/guarded_continuation.h"
#include "base/secret_bytes.h"

#include <QFuture>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

// The life of a stored value inside one transaction of a store, shared by the
// stores that keep decoded values between their jobs (chats, the vault).
namespace app {

// One entry of the slot within a transaction: loaded at most once (the cached
// value while its file is unchanged, else decoded from the storage), marked dirty
// before it changes, written, and put back into the cache when the transaction
// ends with the value clean. A value changed but not written (the job failed)
// is dropped, so the cache never holds what the storage does not.
template <typename T> class CachedEntry final
{
public:
    // Decodes the stored bytes of the entry; an absent entry is a default T.
    using Decode = std::function<T(const base::SecretBytes& stored)>;

    CachedEntry(StoredValueCache<T>& cache, const ScopedSecureStorage& scoped,
                const ScopedSecureStorage::Session& session, QString key, Decode decode)
        : _cache(cache), _scoped(scoped), _session(session), _key(std::move(key)), _decode(std::move(decode))
    {}
    CachedEntry(const CachedEntry&) = delete;
    CachedEntry& operator=(const CachedEntry&) = delete;

    ~CachedEntry()
    {
        if (_value && !_dirty) {
            _cache.put(_scoped.mappedKey(_key), _stamp, std::move(*_value));
        }
    }

    [[nodiscard]] bool isLoaded() const noexcept { return _value.has_value(); }
    [[nodiscard]] T& value() { return load(); }
    // The value, to be changed and then written with save().
    [[nodiscard]] T& edit()
    {
        _dirty = true;
        return load();
    }

    // Writes `bytes`, the encoded value, and keeps the value as clean.
    template <typename Bytes> void save(const Bytes& bytes)
    {
        (void)load();
        _session.write(_key, bytes);
        _stamp = storageFileStamp(_scoped, _key);
        _dirty = false;
    }

    // Removes the entry from the storage and from the cache.
    void remove()
    {
        _session.remove(_key);
        _value.reset();
        _dirty = false;
        _cache.forget(_scoped.mappedKey(_key));
    }

private:
    T& load()
    {
        if (!_value) {
            _stamp = storageFileStamp(_scoped, _key);
            _value = _cache.take(_scoped.mappedKey(_key), _stamp);
            if (!_value) {
                const std::optional<base::SecretBytes> stored = _session.read(_key);
                _value = stored ? _decode(*stored) : T{};
            }
        }
        return *_value;
    }

    StoredValueCache<T>& _cache;
    const ScopedSecureStorage& _scoped;
    const ScopedSecureStorage::Session& _session;
    QString _key;
    Decode _decode;
    std::optional<T> _value;
    std::optional<StorageFileStamp> _stamp;
    bool _dirty = false;
};

// Runs `job(tx)` as one transaction of `scoped`, over a `Tx` made of (the store's
// job state, the slot's storage, the session). The job runs on the storage
// thread: it touches only the job state (the decoded-value caches and what the
// transaction reports), the values it captured and what it reads, never the store
// itself, so a store destroyed meanwhile is never touched. Back on the owner's
// thread, while the owner lives, `settle()` runs after the job, also when the job
// failed after a write (a store bumps its revision there), and the job's outcome is
// handed on.
template <typename Tx, typename State, typename F, typename Settle>
auto transact(QObject& owner, std::shared_ptr<State> state, const ScopedSecureStorage& scoped, F job, Settle settle)
    -> QFuture<std::invoke_result_t<F&, Tx&>>
{
    using R = std::invoke_result_t<F&, Tx&>;
    return scoped
        .transaction([state = std::move(state), sc = scoped,
                      job = std::move(job)](ScopedSecureStorage::Session& session) mutable -> R {
            Tx tx(*state, sc, session);
            return job(tx);
        })
        .then(base::continuationContext(),
              base::whileAlive(&owner, [settle = std::move(settle)](QFuture<R> done) mutable -> R {
                  settle();
                  if constexpr (std::is_void_v<R>) {
                      done.waitForFinished();
                  } else {
                      return done.result();
                  }
              }));
}

} // namespace app
