#pragma once

#include "app/crypto/identity_keys.h"
#include "app/services/profile_scope.h"
#include "app/services/secure_store.h"

#include "base/errors.h"
#include "base/secret_bytes.h"

#include <QFuture>
#include <QObject>
#include <QStringList>
#include <QStringView>

#include <exception>
#include <optional>

namespace app {

inline constexpr QStringView kIdentitySaveFailedLine = u"[IdentityService] save failed, resetting storage: ";

// The identity could not be stored, also after the one reset of the slot's
// secure storage. Its text is the last attempt's failure, without a prefix.
class KeyStoreWriteException final : public base::Error
{
public:
    explicit KeyStoreWriteException(std::exception_ptr cause);

    // The failure of the last storage attempt (rethrow it to inspect its type).
    [[nodiscard]] const std::exception_ptr& cause() const noexcept { return _cause; }

    void raise() const override { throw *this; }
    [[nodiscard]] KeyStoreWriteException* clone() const override { return new KeyStoreWriteException(*this); }

private:
    std::exception_ptr _cause;
};

// Turns the words of a new or imported seed phrase into the user's identity keys
// and stores them, with the phrase, in a profile slot. The derivation (PBKDF2 of
// the phrase, then the two key pairs) runs in a worker; the phrase and the keys
// stay in wiped memory and never reach the log.
class IdentityService final : public QObject
{
    Q_OBJECT

public:
    explicit IdentityService(SecureStore& store, QObject* parent = nullptr);

    // Completes with the keys once stored in `slot` (none: the slot active now).
    // A storage failure of the first save resets the slot's secure storage once
    // and saves again; when that fails too, KeyStoreWriteException. Any other
    // failure passes unchanged.
    [[nodiscard]] QFuture<IdentityKeys> createIdentity(const QStringList& words,
                                                       std::optional<ProfileSlot> slot = std::nullopt);
    // The same from the phrase as one text: the words joined by single spaces.
    [[nodiscard]] QFuture<IdentityKeys> createIdentity(base::SecretBytes phrase,
                                                       std::optional<ProfileSlot> slot = std::nullopt);

    // The identity of a phrase (the words joined by single spaces); the worker's part.
    [[nodiscard]] static IdentityKeys deriveIdentity(const base::SecretBytes& phrase);

private:
    SecureStore& _store;
};

} // namespace app
