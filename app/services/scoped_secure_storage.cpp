/*
 * Gives one profile slot its own names in a shared secure storage and leads access to the entries
 * through a file guard. The plain operations each wrap one Session call in a transaction, and
 * callers that need several steps together pass their own job. A Session maps the key, finds the
 * entry's path and gives the guard that path with the storage call as a lambda. It refers to the
 * job's access object, so it must not outlive the job.
 */
#include "app/services/scoped_secure_storage.h"

#include "app/utils/app_log.h"

#include <QFileInfo>

namespace app {

ScopedSecureStorage::ScopedSecureStorage(ProfileSlot slot, base::SecureStorage& storage, GuardLog log)
    : _slot(slot), _storage(&storage), _log(std::move(log))
{
}

QString ScopedSecureStorage::mapKey(ProfileSlot slot, const QString& key)
{
    return profileSlotPrefix(slot) + key;
}

bool ScopedSecureStorage::belongsTo(ProfileSlot slot, const QString& storedName)
{
    // A slot with a prefix owns the names that begin with it; main owns the rest.
    for (const ProfileSlot other : kProfileSlots) {
        const QString prefix = profileSlotPrefix(other);
        // Every text starts with an empty prefix, so without the first test main would claim the
        // decoy's names too. "decoy/pin_salt" is decided here for the decoy, and "pin_salt" falls
        // through to main.
        if (!prefix.isEmpty() && storedName.startsWith(prefix)) {
            return other == slot;
        }
    }
    return slot == ProfileSlot::main;
}

mosswick::SecureStorageFileGuard::Log ScopedSecureStorage::guardLog() const
{
    if (_log) {
        return _log;
    }
    return [](const QString& text) { appLog(LogLabel::security, kGuardLogPrefix + text); };
}

ScopedSecureStorage::Session::Session(const ScopedSecureStorage& scoped, base::SecureStorage::Access& access)
    : _scoped(scoped), _access(access), _guard(scoped.guardLog())
{
}

std::optional<base::SecretBytes> ScopedSecureStorage::Session::read(const QString& key) const
{
    const QString name = _scoped.mappedKey(key);
    return _guard.read(_access.pathOf(name), [&]() { return _access.read(name); });
}

std::optional<QString> ScopedSecureStorage::Session::readText(const QString& key) const
{
    const std::optional<base::SecretBytes> value = read(key);
    if (!value) {
        return std::nullopt;
    }
    // The text is a plain QString copy outside SecretBytes.
    return value->toUtf8String();
}

bool ScopedSecureStorage::Session::contains(const QString& key) const
{
    const QString name = _scoped.mappedKey(key);
    // The guard gets this check as a read, so contains() and read() meet the entry's file in the
    // same way.
    return _guard.read(_access.pathOf(name), [&]() { return _access.contains(name); });
}

void ScopedSecureStorage::Session::write(const QString& key, QByteArrayView value) const
{
    const QString name = _scoped.mappedKey(key);
    _guard.write(_access.pathOf(name), [&]() { _access.write(name, value); });
}

void ScopedSecureStorage::Session::writeText(const QString& key, const QString& value) const
{
    // The temporary UTF-8 array lives until the call returns, which keeps the view valid; a view
    // stored in a variable first would dangle.
    write(key, QByteArrayView(value.toUtf8()));
}

void ScopedSecureStorage::Session::remove(const QString& key) const
{
    const QString name = _scoped.mappedKey(key);
    _guard.remove(_access.pathOf(name), [&]() { return _access.remove(name); });
}

void ScopedSecureStorage::Session::deleteAll() const
{
    // Files that vanished come back from their backups first, so that the listing
    // sees every key and a deleted key leaves no backup to return from.
    _guard.restoreMissing(_access.folder());
    // The names are taken once before the loop, so the deletions do not disturb the iteration.
    const QStringList names = _access.names();
    for (const QString& name : names) {
        if (belongsTo(_scoped.slot(), name)) {
            _guard.remove(_access.pathOf(name), [&]() { return _access.remove(name); });
        }
    }
}

int ScopedSecureStorage::Session::deleteDamaged(const QStringList& knownKeys) const
{
    QStringList names;
    for (const QString& name : _access.names()) {
        if (belongsTo(_scoped.slot(), name)) {
            names.append(name);
        }
    }
    // The known keys add places that the listing did not give, such as a file that does not open
    // or a lone backup. The contains() test keeps a name from being handled and counted twice.
    for (const QString& key : knownKeys) {
        const QString name = _scoped.mappedKey(key);
        if (!names.contains(name)) {
            names.append(name);
        }
    }
    int removed = 0;
    for (const QString& name : names) {
        const QString path = _access.pathOf(name);
        // The read serves only as the health test and its value is dropped. Failures other than
        // SecureStorageError end the whole run.
        try {
            (void)_guard.read(path, [&]() { return _access.read(name); });
            continue; // healthy, or absent
        } catch (const base::SecureStorageError&) {
            // damaged, or its backup cannot be restored
        }
        // Anything but a plain file at an entry's place is no data of the slot.
        const QFileInfo info(path);
        // A folder or a link to an existing target is left in place. When nothing exists at the
        // path, the failure concerns the backup, and the code goes on to discard it.
        if (info.exists() && (!info.isFile() || info.isSymLink())) {
            continue;
        }
        // The backup goes first: if it outlived the entry, a later restore could bring the damaged
        // data back.
        _guard.discardBackup(path);
        _access.remove(name);
        ++removed;
    }
    return removed;
}

QFuture<std::optional<base::SecretBytes>> ScopedSecureStorage::read(const QString& key) const
{
    return transaction([key](Session& session) { return session.read(key); });
}

QFuture<void> ScopedSecureStorage::write(const QString& key, base::SecretBytes value) const
{
    // The job runs later on the queue, so it takes its own key and the moved value rather than
    // references to the arguments.
    return transaction([key, value = std::move(value)](Session& session) { session.write(key, value); });
}

QFuture<void> ScopedSecureStorage::remove(const QString& key) const
{
    return transaction([key](Session& session) { session.remove(key); });
}

QFuture<void> ScopedSecureStorage::deleteAll() const
{
    return transaction([](Session& session) { session.deleteAll(); });
}

} // namespace app
