#pragma once

#include "app/crypto/identity_keys.h"
#include "app/models/contact.h"
#include "app/services/app_flags.h"
#include "app/services/ipc_client.h"
#include "app/services/profile_scope.h"
#include "app/services/revision.h"
#include "app/services/scoped_secure_storage.h"

#include "base/clock.h"
#include "base/errors.h"
#include "base/secret_bytes.h"
#include "base/secure_storage.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <optional>

namespace app {

// Asked for something the store does not hold ("Identity keys are not stored").
class StoreStateError : public base::Error
{
public:
    using Error::Error;
    void raise() const override { throw *this; }
    [[nodiscard]] StoreStateError* clone() const override { return new StoreStateError(*this); }
};

// The secure-storage keys of this store (each behind the slot's prefix).
inline constexpr QStringView kIdentityKeysKey = u"identity_keys_v1";
inline constexpr QStringView kMnemonicKey = u"mnemonic";
inline constexpr QStringView kContactsKey = u"contacts_v1";
inline constexpr QStringView kContactAvatarPrefix = u"contact_avatar_";
inline constexpr QStringView kClientAvatarPrefix = u"client_avatar_";
inline constexpr QStringView kBlockedAddressesKey = u"blocked_addresses_v1";
inline constexpr QStringView kIpcClientsKey = u"ipc_clients_v1";
inline constexpr QStringView kLegacyBiometricsKey = u"biometrics_enabled";
inline constexpr QStringView kLegacyDuressPinHashKey = u"duress_pin_hash";
inline constexpr QStringView kLegacyDuressPinSaltKey = u"duress_pin_salt";

// Every fixed key a slot may hold, this store's and the other stores' (a reset
// looks at their places even when their files no longer open).
[[nodiscard]] QStringList fixedSecureStorageKeys();

// The secrets and small private lists of each profile: the identity keys and the
// seed phrase, the contacts with their avatars, the block list and the paired
// companion clients. The single owner of these keys; everything else goes
// through its operations. Every operation reads what it needs from the storage
// (only avatars are kept in memory), and every read-change-write of a list is one
// transaction of the storage, so two changes made at once both stay.
//
// Operations run on the UI thread and complete later; without a slot they
// concern the slot active when they are called.
class SecureStore final : public QObject
{
    Q_OBJECT

public:
    // Tells the companion messenger whether the current profile has an identity.
    using StatusMarker = std::function<void(bool identity)>;

    SecureStore(ProfileScope& scope, AppFlags& flags, base::SecureStorage& storage, const base::Clock& clock,
                StatusMarker statusMarker = {}, ScopedSecureStorage::GuardLog guardLog = {},
                QObject* parent = nullptr);

    [[nodiscard]] ScopedSecureStorage storageFor(std::optional<ProfileSlot> slot = std::nullopt) const;
    [[nodiscard]] ProfileScope& scope() const noexcept { return _scope; }

    [[nodiscard]] Revision& contactsRevision() noexcept { return _contactsRevision; }
    [[nodiscard]] Revision& blockedRevision() noexcept { return _blockedRevision; }
    [[nodiscard]] Revision& ipcClientsRevision() noexcept { return _ipcClientsRevision; }

    // -- Identity

    // Stores the keys and then the phrase (the words joined by single spaces) in
    // the slot, as one step: when the phrase cannot be stored, the keys stored
    // before it are taken back, so that no identity stands without its phrase.
    // Then marks the slot onboarded and tells the companion an identity exists.
    [[nodiscard]] QFuture<void> saveIdentity(const IdentityKeys& keys, const base::SecretBytes& phrase,
                                             std::optional<ProfileSlot> slot = std::nullopt);
    // StoreStateError "Identity keys are not stored" when absent.
    [[nodiscard]] QFuture<IdentityKeys> loadKeyPair();
    [[nodiscard]] QFuture<bool> hasKeyPair();
    // The stored phrase: the words joined by single spaces. StoreStateError
    // "Mnemonic is not stored" when absent.
    [[nodiscard]] QFuture<base::SecretBytes> loadMnemonic();
    // Removes the slot's damaged secure data (never another slot's, never what
    // the storage cannot open for want of its key), then forgets the avatars.
    [[nodiscard]] QFuture<void> resetCorrupted(std::optional<ProfileSlot> slot = std::nullopt);

    // -- The legacy biometric flag and duress PIN

    [[nodiscard]] QFuture<bool> biometricsEnabledLegacy();
    // The global preference, then the legacy secure key goes.
    [[nodiscard]] QFuture<void> setBiometricsEnabled(bool value);
    // The main slot's legacy duress PIN keys go.
    [[nodiscard]] QFuture<void> dropLegacyDuressPin();

    // -- Contacts

    [[nodiscard]] QFuture<QList<Contact>> loadContacts();
    // Writes the list in the given order, bumps contactsRevision and counts one backup change.
    [[nodiscard]] QFuture<void> saveContacts(const QList<Contact>& contacts);
    // Replaces any contact of the address with the contact, touched now, and keeps
    // the list sorted by lower-case name.
    [[nodiscard]] QFuture<void> upsertContact(const Contact& contact);
    // Removes the contacts of the addresses in one read-change-write; when any
    // went, bumps contactsRevision and counts one backup change. Yields how many went.
    [[nodiscard]] QFuture<qsizetype> removeContacts(const QStringList& addresses);
    // One read-change-write of the list for changes that depend on what is stored
    // (the backup merge): `edit` receives the stored list and answers the list to
    // store, or nothing to leave it. It runs inside the storage's transaction, off
    // the UI thread, so it touches only its argument and what it captured. When it
    // wrote, bumps contactsRevision and counts one backup change. Yields whether it wrote.
    using ContactsEdit = std::function<std::optional<QList<Contact>>(const QList<Contact>& stored)>;
    [[nodiscard]] QFuture<bool> editContacts(ContactsEdit edit);

    // -- Avatars (Base64 of the image bytes)

    [[nodiscard]] static QString contactAvatarKey(const QString& address);
    [[nodiscard]] static QString clientAvatarKey(const QString& app);
    [[nodiscard]] QFuture<std::optional<QByteArray>> contactAvatar(const QString& address);
    [[nodiscard]] QFuture<std::optional<QByteArray>> clientAvatar(const QString& app);
    [[nodiscard]] QFuture<void> saveContactAvatar(const QString& address, const QByteArray& bytes);
    [[nodiscard]] QFuture<void> saveClientAvatar(const QString& app, const QByteArray& bytes);
    // For the peer purge and the backup merge: `revision` is bumped after the change.
    [[nodiscard]] QFuture<void> saveAvatar(const QString& key, const QByteArray& bytes, Revision& revision);
    [[nodiscard]] QFuture<void> deleteAvatar(const QString& key, Revision& revision);

    // -- The block list

    [[nodiscard]] QFuture<QStringList> loadBlockedAddresses();
    [[nodiscard]] QFuture<bool> isBlocked(const QString& address);
    // Adds or removes the address; writes and bumps blockedRevision only on a change.
    [[nodiscard]] QFuture<void> setAddressBlocked(const QString& address, bool blocked);

    // -- Paired companion clients

    [[nodiscard]] QFuture<QList<IpcClient>> loadIpcClients(std::optional<ProfileSlot> slot = std::nullopt);
    // Replaces any client of the app with a new one: a fresh token, paired now.
    [[nodiscard]] QFuture<IpcClient> addIpcClient(const QString& app, const QString& name);
    // Removes the clients of the token and their avatars; writes the list even when none matched.
    [[nodiscard]] QFuture<void> removeIpcClient(const QString& token);
    // Whether a client with the token is paired in a slot other than the active one.
    [[nodiscard]] QFuture<bool> ipcTokenKnownElsewhere(const QString& token);

    // -- Profile switch

    // Forgets the avatars and bumps the three revisions.
    void resetForProfileSwitch();
    void clearAvatarCache();

private:
    [[nodiscard]] QFuture<std::optional<QByteArray>> avatar(const QString& key);

    ProfileScope& _scope;
    AppFlags& _flags;
    base::SecureStorage& _storage;
    const base::Clock& _clock;
    StatusMarker _statusMarker;
    ScopedSecureStorage::GuardLog _guardLog;
    Revision _contactsRevision;
    Revision _blockedRevision;
    Revision _ipcClientsRevision;
    // Stored name → the avatar, or nothing for a key known to be absent.
    QHash<QString, std::optional<QByteArray>> _avatars;
};

} // namespace app
