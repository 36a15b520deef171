#pragma once

#include "app/services/profile_scope.h"

#include "mosswick/src/files/secure_storage_file_guard.h"

#include "base/secret_bytes.h"
#include "base/secure_storage.h"

#include <QByteArrayView>
#include <QFuture>
#include <QString>

#include <functional>
#include <optional>
#include <type_traits>

namespace app {

inline constexpr QStringView kGuardLogPrefix = u"[SecureStorageFileGuard] ";

// The process's secure storage as one profile slot sees it: every key is put
// behind the slot's prefix (none for main, "decoy/" for the decoy; no key is
// global), and every entry's file passes the file guard. Keeps its slot when the
// active slot changes later.
//
// A read-change-write is one transaction: a job of the storage's serial queue,
// so that no other change in the process (the passkey window included) comes
// between its read and its write.
class ScopedSecureStorage final
{
public:
    // Where the guard's reports go; by default the application log, under the
    // security label, prefixed "[SecureStorageFileGuard] ".
    using GuardLog = std::function<void(const QString& text)>;

    ScopedSecureStorage(ProfileSlot slot, base::SecureStorage& storage, GuardLog log = {});

    // The synchronous operations inside a transaction, on keys as the slot names
    // them (unprefixed).
    class Session final
    {
    public:
        // Nothing when the key is absent; base::StorageError when it cannot be read.
        [[nodiscard]] std::optional<base::SecretBytes> read(const QString& key) const;
        // For values that are no secret (lists, flags); the same as read otherwise.
        [[nodiscard]] std::optional<QString> readText(const QString& key) const;
        [[nodiscard]] bool contains(const QString& key) const;
        void write(const QString& key, QByteArrayView value) const;
        void write(const QString& key, const base::SecretBytes& value) const { write(key, value.view()); }
        void writeText(const QString& key, const QString& value) const;
        void remove(const QString& key) const;
        // Deletes every stored key of the slot, one after another, stopping at the
        // first failure (keys deleted before stay deleted). Another slot's keys
        // and files that open under no name are left alone.
        void deleteAll() const;
        // Removes the slot's damaged data only: entries of the slot that do not
        // open, and at the places of `knownKeys` a file that does not open or a
        // backup that cannot be restored. Healthy entries, another slot's and
        // files that open under no name stay. Returns how many went.
        int deleteDamaged(const QStringList& knownKeys) const;

    private:
        friend class ScopedSecureStorage;
        Session(const ScopedSecureStorage& scoped, base::SecureStorage::Access& access);

        const ScopedSecureStorage& _scoped;
        base::SecureStorage::Access& _access;
        mosswick::SecureStorageFileGuard _guard;
    };

    [[nodiscard]] ProfileSlot slot() const noexcept { return _slot; }
    // The stored name of `key` for `slot`.
    [[nodiscard]] static QString mapKey(ProfileSlot slot, const QString& key);
    [[nodiscard]] QString mappedKey(const QString& key) const { return mapKey(_slot, key); }
    // Whether the stored name belongs to `slot`: the decoy's begin with "decoy/",
    // every other name is main's.
    [[nodiscard]] static bool belongsTo(ProfileSlot slot, const QString& storedName);

    // Runs `job(session)` as one job of the storage's queue and completes with its
    // result or failure.
    template<typename F>
    auto transaction(F job) const -> QFuture<std::invoke_result_t<F&, Session&>>;

    [[nodiscard]] QFuture<std::optional<base::SecretBytes>> read(const QString& key) const;
    [[nodiscard]] QFuture<void> write(const QString& key, base::SecretBytes value) const;
    [[nodiscard]] QFuture<void> remove(const QString& key) const;
    [[nodiscard]] QFuture<void> deleteAll() const;

    [[nodiscard]] base::SecureStorage& storage() const noexcept { return *_storage; }

private:
    [[nodiscard]] mosswick::SecureStorageFileGuard::Log guardLog() const;

    ProfileSlot _slot;
    base::SecureStorage* _storage;
    GuardLog _log;
};

template<typename F>
auto ScopedSecureStorage::transaction(F job) const -> QFuture<std::invoke_result_t<F&, Session&>>
{
    // The wrapper is a value: the job keeps its own copy.
    return _storage->run([scoped = *this, job = std::move(job)](base::SecureStorage::Access& access) mutable {
        Session session(scoped, access);
        return job(session);
    });
}

} // namespace app
