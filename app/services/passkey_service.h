#pragma once

#include "app/services/secure_store.h"

#include "base/secret_bytes.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

namespace app {

// The payload that moves a passkey from one device to another.
struct PasskeyTransfer
{
    QString rpId; // normalised
    std::int64_t keyIndex = 0;
    QString credentialId; // base64url without padding
    QString userHandle;
    QString rpName;
    QString userName;
    QString userDisplayName;
    QString title;
};

// The passkey logic over the profile's phrase. The seed of the phrase is derived
// in a worker and kept in memory while the stored phrase stays the same (a
// profile switch or a new phrase derives it again); it is never written anywhere.
class PasskeyService final : public QObject
{
    Q_OBJECT

public:
    explicit PasskeyService(SecureStore& store, QObject* parent = nullptr);

    // The 64-byte seed of the current profile's phrase; the store's error when no
    // phrase is stored.
    [[nodiscard]] QFuture<base::SecretBytes> seed();
    // Whether the key this profile's seed derives for the transfer's site and index
    // has the transfer's credential id: a passkey of another person's seed does not.
    [[nodiscard]] QFuture<bool> transferMatchesSeed(const PasskeyTransfer& transfer);

private:
    SecureStore& _store;
    QString _phraseDigest;
    std::optional<base::SecretBytes> _seed;
};

// Forgets the passkey sites published to the system; there is no such list on
// this platform, so nothing is to be done.
void forgetPasskeySites();

} // namespace app
