/*
 * Keeps a profile's identity, contacts, block list, paired clients and avatars in secure storage,
 * the lists as JSON arrays under fixed keys. An operation settles its slot when it is called and
 * does its reading and writing inside one storage job, so changes to the same list cannot
 * interleave. The jobs capture values and not this object; its revisions, flags and avatar cache
 * are touched outside them, mostly in continuations bound to its lifetime. A continuation runs
 * after a successful job, so listeners that reload on a revision change find the new data.
 */
#include "app/services/secure_store.h"

#include "app/services/qv_status_marker.h"

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/guarded_continuation.h"
#include "base/json.h"

#include <algorithm>

namespace app {

namespace {

const QString kNoIdentity = QStringLiteral("Identity keys are not stored");
const QString kNoMnemonic = QStringLiteral("Mnemonic is not stored");
const QString kLegacyFlagOn = QStringLiteral("1");
constexpr qsizetype kTokenBytes = 32;

QString key(QStringView view)
{
    return view.toString();
}

// The JSON array stored under `name`; empty when the key is absent.
base::Json storedArray(const ScopedSecureStorage::Session& session, QStringView name)
{
    const std::optional<QString> text = session.readText(key(name));
    if (!text) {
        return base::Json::array();
    }
    const base::Json parsed = base::parseJson(text->toUtf8(), key(name));
    // Throwing here, instead of answering an empty list, keeps a read-change-write from saving
    // over data that was not understood.
    if (!parsed.is_array()) {
        throw base::FormatError(key(name) + QStringLiteral(": expected an array"));
    }
    return parsed;
}

QList<Contact> readContacts(const ScopedSecureStorage::Session& session)
{
    QList<Contact> contacts;
    // The loop binds to the returned array and keeps it alive until its end, so the item
    // references stay valid.
    for (const base::Json& item : storedArray(session, kContactsKey)) {
        contacts.append(Contact::fromJson(item));
    }
    return contacts;
}

void writeContacts(const ScopedSecureStorage::Session& session, const QList<Contact>& contacts)
{
    // An empty list is stored as an empty array and the key stays; absent and empty read back the
    // same.
    base::Json array = base::Json::array();
    for (const Contact& contact : contacts) {
        array.push_back(contact.toJson());
    }
    session.writeText(key(kContactsKey), base::dumpJsonString(array));
}

QStringList readBlocked(const ScopedSecureStorage::Session& session)
{
    QStringList addresses;
    for (const base::Json& item : storedArray(session, kBlockedAddressesKey)) {
        // Taking a string reference below needs a text item, so any other item is turned into a
        // FormatError that names the key.
        if (!item.is_string()) {
            throw base::FormatError(key(kBlockedAddressesKey) + QStringLiteral(": expected texts"));
        }
        addresses.append(base::toQString(item.get_ref<const std::string&>()));
    }
    return addresses;
}

QList<IpcClient> readClients(const ScopedSecureStorage::Session& session)
{
    QList<IpcClient> clients;
    for (const base::Json& item : storedArray(session, kIpcClientsKey)) {
        clients.append(IpcClient::fromJson(item));
    }
    return clients;
}

void writeClients(const ScopedSecureStorage::Session& session, const QList<IpcClient>& clients)
{
    base::Json array = base::Json::array();
    for (const IpcClient& client : clients) {
        array.push_back(client.toJson());
    }
    session.writeText(key(kIpcClientsKey), base::dumpJsonString(array));
}

// Base64url with padding, as the pairing token has always been written.
QString paddedBase64Url(const QByteArray& bytes)
{
    QString text = base::toBase64Url(bytes);
    // The token's 32 bytes make 43 characters, so one "=" brings the text to 44. A length that is
    // already a multiple of 4 gets none.
    while (text.size() % 4 != 0) {
        text.append(QLatin1Char('='));
    }
    return text;
}

// Written by the PIN guard, the chat store and the vault store.
const QStringList kOtherStoresKeys = {
    QStringLiteral("pin_salt"),        QStringLiteral("pin_hash"),         QStringLiteral("pin_length"),
    QStringLiteral("chat_index_v1"),   QStringLiteral("vault_records_v1"), QStringLiteral("vault_folders_v1"),
};

// An already completed future, so that a cached answer has the same form as one from storage.
// finish() has to come before the promise goes out of scope, because destroying an unfinished
// QPromise cancels its future.
template<typename T>
QFuture<T> finished(T value)
{
    QPromise<T> promise;
    promise.start();
    promise.addResult(std::move(value));
    promise.finish();
    return promise.future();
}

} // namespace

SecureStore::SecureStore(ProfileScope& scope, AppFlags& flags, base::SecureStorage& storage,
                         const base::Clock& clock, StatusMarker statusMarker, ScopedSecureStorage::GuardLog guardLog,
                         QObject* parent)
    : QObject(parent), _scope(scope), _flags(flags), _storage(storage), _clock(clock),
      _statusMarker(std::move(statusMarker)), _guardLog(std::move(guardLog))
{
    // The default marker refers to the clock itself and not to this object, so the clock has to
    // outlive the store.
    if (!_statusMarker) {
        _statusMarker = [&clock](bool identity) { updateQvStatusMarker(identity, clock); };
    }
}

// The keys are unprefixed; the session maps them to its slot. Avatar keys are missing because they
// contain an address or an app name, so a reset finds damaged avatars only through the storage's
// own listing.
QStringList fixedSecureStorageKeys()
{
    QStringList keys;
    for (const QStringView k : {kIdentityKeysKey, kMnemonicKey, kContactsKey, kBlockedAddressesKey, kIpcClientsKey,
                                kLegacyBiometricsKey, kLegacyDuressPinHashKey, kLegacyDuressPinSaltKey}) {
        keys.append(k.toString());
    }
    return keys + kOtherStoresKeys;
}

ScopedSecureStorage SecureStore::storageFor(std::optional<ProfileSlot> slot) const
{
    // The wrapper fixes the slot now. A job still waiting in the queue keeps working on that slot
    // when the active profile changes in the meantime.
    return ScopedSecureStorage(slot.value_or(_scope.current()), _storage, _guardLog);
}

// ---------------------------------------------------------------- identity

QFuture<void> SecureStore::saveIdentity(const IdentityKeys& keys, const base::SecretBytes& phrase,
                                        std::optional<ProfileSlot> slot)
{
    // Settled once and used twice: the keys are written to the same slot that the continuation
    // marks as onboarded, even after a profile switch in between.
    const ProfileSlot target = slot.value_or(_scope.current());
    return storageFor(target)
        .transaction([json = keys.toJsonText(), phrase](ScopedSecureStorage::Session& session) {
            // Read before the overwrite, because it is the only way back if the phrase cannot be
            // written. A failure of this read or of the first write leaves the method before there
            // is anything to undo.
            const std::optional<base::SecretBytes> previous = session.read(key(kIdentityKeysKey));
            session.write(key(kIdentityKeysKey), json);
            try {
                session.write(key(kMnemonicKey), phrase);
            } catch (...) {
                // Keys without their phrase would pass for a finished identity.
                try {
                    // Goes back to the state before the call: the earlier keys if there were some,
                    // otherwise no entry at all.
                    if (previous) {
                        session.write(key(kIdentityKeysKey), *previous);
                    } else {
                        session.remove(key(kIdentityKeysKey));
                    }
                } catch (const base::Error&) {
                    // The first failure is the one to report.
                }
                throw;
            }
        })
        .then(base::continuationContext(), base::whileAlive(this, [this, target]() {
                  // Reached only when both entries are written. After a failure neither the flag
                  // nor the marker changes, and the failure passes on to the caller.
                  _flags.setOnboarded(target);
                  _statusMarker(true);
              }));
}

QFuture<IdentityKeys> SecureStore::loadKeyPair()
{
    return storageFor().transaction([](ScopedSecureStorage::Session& session) {
        const std::optional<base::SecretBytes> json = session.read(key(kIdentityKeysKey));
        // An absent identity is an error here. Callers that only want to know whether there is one
        // use hasKeyPair().
        if (!json) {
            throw StoreStateError(kNoIdentity);
        }
        // Parsing happens inside the job, so only the finished keys leave it and not the JSON
        // text.
        return IdentityKeys::fromJsonText(*json);
    });
}

// Looks for the entry without parsing it, so true does not promise that loadKeyPair() will
// succeed.
QFuture<bool> SecureStore::hasKeyPair()
{
    return storageFor().transaction(
        [](ScopedSecureStorage::Session& session) { return session.contains(key(kIdentityKeysKey)); });
}

QFuture<base::SecretBytes> SecureStore::loadMnemonic()
{
    return storageFor().transaction([](ScopedSecureStorage::Session& session) {
        std::optional<base::SecretBytes> phrase = session.read(key(kMnemonicKey));
        if (!phrase) {
            throw StoreStateError(kNoMnemonic);
        }
        // Moved out of the optional, so the phrase is handed on without another copy.
        return std::move(*phrase);
    });
}

QFuture<void> SecureStore::resetCorrupted(std::optional<ProfileSlot> slot)
{
    // Only entries that fail to open are removed, including those of the PIN guard, the chat store
    // and the vault store. The cache is emptied afterwards because an avatar may have been among
    // them.
    return storageFor(slot)
        .transaction(
            [](ScopedSecureStorage::Session& session) { return session.deleteDamaged(fixedSecureStorageKeys()); })
        .then(base::continuationContext(), base::whileAlive(this, [this](int) { clearAvatarCache(); }));
}

// ---------------------------------------------------------------- legacy flags

QFuture<bool> SecureStore::biometricsEnabledLegacy()
{
    return storageFor().transaction([](ScopedSecureStorage::Session& session) {
        // An absent key compares unequal to the text, so it gives false, as does any stored text
        // other than "1".
        return session.readText(key(kLegacyBiometricsKey)) == kLegacyFlagOn;
    });
}

QFuture<void> SecureStore::setBiometricsEnabled(bool value)
{
    // The new value is set at once, before the storage job runs. The returned future covers only
    // the removal of the legacy entry, so its failure does not take the setting back.
    _flags.setBiometricsEnabled(value);
    return storageFor().remove(key(kLegacyBiometricsKey));
}

QFuture<void> SecureStore::dropLegacyDuressPin()
{
    // Works on the main slot whichever profile is active. Both entries go in one job, and if
    // removing the hash fails, the salt is not tried.
    return storageFor(ProfileSlot::main).transaction([](ScopedSecureStorage::Session& session) {
        session.remove(key(kLegacyDuressPinHashKey));
        session.remove(key(kLegacyDuressPinSaltKey));
    });
}

// ---------------------------------------------------------------- contacts

QFuture<QList<Contact>> SecureStore::loadContacts()
{
    return storageFor().transaction([](ScopedSecureStorage::Session& session) { return readContacts(session); });
}

QFuture<void> SecureStore::saveContacts(const QList<Contact>& contacts)
{
    // Replaces the whole list without reading the stored one. A list loaded earlier and saved here
    // would undo changes made in between; editContacts() avoids that by reading inside the job.
    return storageFor()
        .transaction([contacts](ScopedSecureStorage::Session& session) { writeContacts(session, contacts); })
        .then(base::continuationContext(), base::whileAlive(this, [this]() {
                  _contactsRevision.bump();
                  _flags.bumpBackupChange();
              }));
}

QFuture<void> SecureStore::upsertContact(const Contact& contact)
{
    // Done before the job is queued, so the job needs neither the clock nor this object.
    const Contact touched = contact.touched(_clock);
    return storageFor()
        .transaction([touched](ScopedSecureStorage::Session& session) {
            QList<Contact> contacts = readContacts(session);
            // The address identifies a contact: an earlier entry with the same one is dropped
            // first, so an edit leaves no duplicate.
            contacts.removeIf([&touched](const Contact& c) { return c.address() == touched.address(); });
            contacts.append(touched);
            // Sorted by name without regard to case. The sort is stable and the contact was
            // appended, so it lands behind its equals: adding "Anna" to "anna", "Bob" gives
            // "anna", "Anna", "Bob".
            std::stable_sort(contacts.begin(), contacts.end(), [](const Contact& a, const Contact& b) {
                return a.name().toLower() < b.name().toLower();
            });
            writeContacts(session, contacts);
        })
        .then(base::continuationContext(), base::whileAlive(this, [this]() {
                  _contactsRevision.bump();
                  _flags.bumpBackupChange();
              }));
}

QFuture<qsizetype> SecureStore::removeContacts(const QStringList& addresses)
{
    return storageFor()
        .transaction([addresses](ScopedSecureStorage::Session& session) -> qsizetype {
            QList<Contact> contacts = readContacts(session);
            // Counts the contacts removed, not the addresses given: three addresses of which two
            // are stored, once each, give 2.
            const qsizetype removed =
                contacts.removeIf([&addresses](const Contact& c) { return addresses.contains(c.address()); });
            // When no address matches, the list is not rewritten, and the continuation below
            // leaves the revision and the backup mark alone.
            if (removed > 0) {
                writeContacts(session, contacts);
            }
            return removed;
        })
        .then(base::continuationContext(), base::whileAlive(this, [this](qsizetype removed) {
                  if (removed > 0) {
                      _contactsRevision.bump();
                      _flags.bumpBackupChange();
                  }
                  return removed;
              }));
}

QFuture<bool> SecureStore::editContacts(ContactsEdit edit)
{
    return storageFor()
        .transaction([edit = std::move(edit)](ScopedSecureStorage::Session& session) {
            // The edit runs inside the storage job on the list as it is stored now. It must not
            // wait for another operation of the same storage, which would be queued behind it.
            // Returning nothing leaves the list alone and gives false; returning an unchanged list
            // still counts as a write.
            const std::optional<QList<Contact>> next = edit(readContacts(session));
            if (next) {
                writeContacts(session, *next);
            }
            return next.has_value();
        })
        .then(base::continuationContext(), base::whileAlive(this, [this](bool written) {
                  if (written) {
                      _contactsRevision.bump();
                      _flags.bumpBackupChange();
                  }
                  return written;
              }));
}

// ---------------------------------------------------------------- avatars

QString SecureStore::contactAvatarKey(const QString& address)
{
    return kContactAvatarPrefix + address;
}

QString SecureStore::clientAvatarKey(const QString& app)
{
    return kClientAvatarPrefix + app;
}

QFuture<std::optional<QByteArray>> SecureStore::avatar(const QString& name)
{
    const ScopedSecureStorage storage = storageFor();
    // The cache is keyed by the stored name with its slot prefix, so the same address in main and
    // in the decoy has two separate entries.
    const QString stored = storage.mappedKey(name);
    // A hit may itself hold nothing, which means the avatar is known to be absent; that too is
    // answered without a storage job.
    if (const auto it = _avatars.constFind(stored); it != _avatars.constEnd()) {
        return finished(*it);
    }
    return storage
        .transaction([name](ScopedSecureStorage::Session& session) -> std::optional<QByteArray> {
            const std::optional<QString> text = session.readText(name);
            if (!text) {
                return std::nullopt;
            }
            return base::fromBase64(*text, name);
        })
        .then(base::continuationContext(), base::whileAlive(this, [this, stored](std::optional<QByteArray> bytes) {
                  // Absence is remembered as well, so a list of contacts without pictures does not
                  // read storage again for each of them. A failed read or decoding skips this
                  // line, and the next call tries again.
                  _avatars.insert(stored, bytes);
                  return bytes;
              }));
}

QFuture<std::optional<QByteArray>> SecureStore::contactAvatar(const QString& address)
{
    return avatar(contactAvatarKey(address));
}

QFuture<std::optional<QByteArray>> SecureStore::clientAvatar(const QString& app)
{
    return avatar(clientAvatarKey(app));
}

// The revision is kept by reference until the write is done. Both callers pass a member of this
// object, so it lives as long as the object to which the continuation is bound.
QFuture<void> SecureStore::saveAvatar(const QString& name, const QByteArray& bytes, Revision& revision)
{
    const ScopedSecureStorage storage = storageFor();
    const QString stored = storage.mappedKey(name);
    return storage
        .transaction([name, text = base::toBase64(bytes)](ScopedSecureStorage::Session& session) {
            session.writeText(name, text);
        })
        .then(base::continuationContext(), base::whileAlive(this, [this, stored, bytes, &revision]() {
                  // The cache changes only after the write, so a failed save goes on showing the
                  // earlier picture. It has to change before the bump, because a listener may ask
                  // for the avatar at once.
                  _avatars.insert(stored, bytes);
                  revision.bump();
              }));
}

QFuture<void> SecureStore::deleteAvatar(const QString& name, Revision& revision)
{
    const ScopedSecureStorage storage = storageFor();
    const QString stored = storage.mappedKey(name);
    return storage.remove(name).then(base::continuationContext(), base::whileAlive(this, [this, stored, &revision]() {
                                         // An empty value is stored instead of dropping the cache
                                         // entry, so the next request learns of the absence
                                         // without reading storage.
                                         _avatars.insert(stored, std::nullopt);
                                         revision.bump();
                                     }));
}

QFuture<void> SecureStore::saveContactAvatar(const QString& address, const QByteArray& bytes)
{
    // A new picture is announced as a contacts change, so those who listen for contacts need no
    // separate signal for avatars.
    return saveAvatar(contactAvatarKey(address), bytes, _contactsRevision);
}

QFuture<void> SecureStore::saveClientAvatar(const QString& app, const QByteArray& bytes)
{
    return saveAvatar(clientAvatarKey(app), bytes, _ipcClientsRevision);
}

// ---------------------------------------------------------------- block list

QFuture<QStringList> SecureStore::loadBlockedAddresses()
{
    return storageFor().transaction([](ScopedSecureStorage::Session& session) { return readBlocked(session); });
}

QFuture<bool> SecureStore::isBlocked(const QString& address)
{
    // The comparison is exact and case-sensitive, so the address has to be spelled as it was when
    // it was blocked.
    return storageFor().transaction(
        [address](ScopedSecureStorage::Session& session) { return readBlocked(session).contains(address); });
}

QFuture<void> SecureStore::setAddressBlocked(const QString& address, bool blocked)
{
    return storageFor()
        .transaction([address, blocked](ScopedSecureStorage::Session& session) {
            QStringList addresses = readBlocked(session);
            const bool present = addresses.contains(address);
            // Blocking a listed address or unblocking an unlisted one changes nothing: no write
            // takes place, and the false keeps the revision still.
            if (blocked == present) {
                return false;
            }
            if (blocked) {
                addresses.append(address);
            } else {
                // Removing one occurrence is enough for what this method writes, since it appends
                // an address only when it is not yet listed.
                addresses.removeOne(address);
            }
            session.writeText(key(kBlockedAddressesKey), base::dumpJsonString(base::toJson(addresses)));
            return true;
        })
        .then(base::continuationContext(), base::whileAlive(this, [this](bool changed) {
                  if (changed) {
                      _blockedRevision.bump();
                  }
              }));
}

// ---------------------------------------------------------------- paired clients

QFuture<QList<IpcClient>> SecureStore::loadIpcClients(std::optional<ProfileSlot> slot)
{
    return storageFor(slot).transaction([](ScopedSecureStorage::Session& session) { return readClients(session); });
}

QFuture<IpcClient> SecureStore::addIpcClient(const QString& app, const QString& name)
{
    // Token and time are fixed before the job starts, so the client that is stored is the same one
    // that the caller receives.
    const IpcClient client(paddedBase64Url(base::crypto::randomBytes(kTokenBytes)), app, name, _clock.now());
    return storageFor()
        .transaction([client](ScopedSecureStorage::Session& session) {
            QList<IpcClient> clients = readClients(session);
            // There is one client for each app: pairing an app again replaces its entry, and the
            // earlier token is no longer in the list.
            clients.removeIf([&client](const IpcClient& c) { return c.app() == client.app(); });
            clients.append(client);
            writeClients(session, clients);
            return client;
        })
        .then(base::continuationContext(), base::whileAlive(this, [this](IpcClient added) {
                  _ipcClientsRevision.bump();
                  return added;
              }));
}

QFuture<void> SecureStore::removeIpcClient(const QString& token)
{
    const ScopedSecureStorage storage = storageFor();
    return storage
        .transaction([token](ScopedSecureStorage::Session& session) {
            QList<IpcClient> clients = readClients(session);
            // Gathered before the clients are removed, because the avatar keys are made from their
            // app names.
            QStringList avatarKeys;
            for (const IpcClient& client : clients) {
                if (client.hasToken(token)) {
                    avatarKeys.append(clientAvatarKey(client.app()));
                }
            }
            clients.removeIf([&token](const IpcClient& c) { return c.hasToken(token); });
            // The list is written before the avatars are deleted. If deleting an avatar fails, the
            // pairing is already gone and at most a picture is left over. A token that matches no
            // client writes the same list again.
            writeClients(session, clients);
            for (const QString& avatarKey : avatarKeys) {
                session.remove(avatarKey);
            }
            return avatarKeys;
        })
        .then(base::continuationContext(), base::whileAlive(this, [this, storage](const QStringList& avatarKeys) {
                  // One bump for the list and one more for each avatar entry, so removing a single
                  // client raises the revision by 2.
                  _ipcClientsRevision.bump();
                  for (const QString& avatarKey : avatarKeys) {
                      // The captured wrapper maps the key for the slot that was active at the
                      // call, so a profile switch in between cannot mark the other slot's avatar
                      // as absent.
                      _avatars.insert(storage.mappedKey(avatarKey), std::nullopt);
                      _ipcClientsRevision.bump();
                  }
              }));
}

QFuture<bool> SecureStore::ipcTokenKnownElsewhere(const QString& token)
{
    // Two slots: the other one is the slot that is not active.
    const ProfileSlot other = _scope.current() == ProfileSlot::main ? ProfileSlot::decoy : ProfileSlot::main;
    // Looks only into the slot that is not active, so true says nothing about whether the active
    // profile knows the token as well.
    return storageFor(other).transaction([token](ScopedSecureStorage::Session& session) {
        const QList<IpcClient> clients = readClients(session);
        return std::any_of(clients.begin(), clients.end(), [&token](const IpcClient& c) { return c.hasToken(token); });
    });
}

// ---------------------------------------------------------------- profile switch

void SecureStore::resetForProfileSwitch()
{
    // Emptied before the bumps, so that listeners which reload at once go to storage and the
    // former profile's pictures do not stay in memory. The bumps follow no write: the lists are
    // the same, but another slot is read. Listeners reload through storageFor(), so the scope has
    // to name the new slot before this call.
    clearAvatarCache();
    _contactsRevision.bump();
    _blockedRevision.bump();
    _ipcClientsRevision.bump();
}

void SecureStore::clearAvatarCache()
{
    _avatars.clear();
}

} // namespace app
