#pragma once

#include "app/services/passkey_transfer.h"
#include "base/secret_bytes.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

// The 64-byte seed of the current profile's phrase, for the passkeys and the
// storage keys of the backup file and the cloud copy. Derived in a worker and
// kept in memory while the stored phrase stays the same (a profile switch or a
// new phrase derives it again); it is never written anywhere.
namespace app {

class ProfileScope;
class SecureStore;

class PasskeySeed final : public QObject
{
    Q_OBJECT

public:
    PasskeySeed(SecureStore& store, ProfileScope& scope, QObject* parent = nullptr);
    ~PasskeySeed() override;

    // The store's error when no phrase is stored.
    [[nodiscard]] QFuture<base::SecretBytes> seed();
    // Whether the key this profile's seed derives for the transfer's site and index
    // has the transfer's credential id: a passkey of another person's seed does not.
    [[nodiscard]] QFuture<bool> transferMatchesSeed(const PasskeyTransfer& transfer);

private:
    void drop();

    SecureStore& _store;
    QString _phraseDigest;
    std::optional<base::SecretBytes> _seed;
    std::uint64_t _generation = 0;
};

} // namespace app
