#pragma once

#include "app/models/vault_record.h"
#include "app/services/passkey_channel.h"
#include "app/services/passkey_transfer.h"
#include "app/services/secure_store.h"

#include "base/clock.h"
#include "base/secret_bytes.h"
#include "base/serial_queue.h"
#include "hollin/src/webauthn.h"
#include "hollin/src/webauthn_request.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringView>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace engine {
class MessagePort;
}

namespace app {

class AppFlags;
class PasskeyEventFile;
class PasskeySeed;
class ProfileScope;
class VaultStore;

inline constexpr QStringView kPasskeyRecordKind = u"passkey";
// The named port by which the passkey window tells the main window it wrote to the vault.
inline constexpr QStringView kPasskeyProviderWrotePort = u"quillvane/passkey/provider_wrote";
inline constexpr QStringView kPasskeyProviderWroteLine = u"[Passkey] provider wrote to the vault";

inline constexpr QStringView kPasskeyCredentialRegistered = u"credential already registered";
inline constexpr QStringView kPasskeyBadKeyIndex = u"bad keyIndex";

// The fields of a passkey record.
inline constexpr QStringView kPasskeyFieldRpId = u"rpId";
inline constexpr QStringView kPasskeyFieldRpName = u"rpName";
inline constexpr QStringView kPasskeyFieldUserName = u"userName";
inline constexpr QStringView kPasskeyFieldUserDisplayName = u"userDisplayName";
inline constexpr QStringView kPasskeyFieldUserHandle = u"userHandle";
inline constexpr QStringView kPasskeyFieldCredentialId = u"credentialId";
inline constexpr QStringView kPasskeyFieldKeyIndex = u"keyIndex";

// A creation's derived key and the record that now holds it.
struct PasskeyRegistration
{
    hollin::webauthn::PasskeyKey key;
    VaultRecord record;
};

// What taking in a passkey link came to; the screen shows the matching sheet
// (the catalogue's vaultPasskeyTransferMalformed / vaultPasskeyTransferOtherProfile).
enum class PasskeyTransferImportOutcome
{
    notALink,      // nothing to say
    malformed,     // a passkey link, but "bad-params"
    otherProfile,  // this seed does not derive its credential id; nothing stored
    alreadyStored, // the record that holds it
    stored,        // a new record
};

struct PasskeyTransferImport
{
    PasskeyTransferImportOutcome outcome = PasskeyTransferImportOutcome::notALink;
    std::optional<QString> recordId; // set for alreadyStored and stored
};

struct PasskeyPublishOptions
{
    bool foreground = false;
    bool justLeft = false;
};

namespace detail {
// How long a published session stays valid away from the foreground, from the
// relock setting (0: at once, negative: never).
[[nodiscard]] std::chrono::milliseconds passkeySessionTtl(std::int64_t relockSeconds);
// How long after leaving the window a request may skip the lock.
[[nodiscard]] std::chrono::milliseconds passkeyFreshWindow(std::int64_t relockSeconds, std::chrono::milliseconds ttl);
} // namespace detail

// The passkeys of the profile's phrase: keeps the passkey records of the vault,
// derives their keys from the profile's seed, publishes their index to the
// program and carries the passkey window's writes to the main window.
class PasskeyService final : public QObject
{
    Q_OBJECT

public:
    using DebugLog = std::function<void(const QString& line)>;

    struct Dependencies
    {
        VaultStore& vault;
        AppFlags& flags;
        ProfileScope& scope;
        const base::Clock& clock;
        PasskeyChannel& channel;
        PasskeyEventFile& events;
        // Only the main window's engine takes in what the passkey window left.
        bool mainEngine = true;
        DebugLog debugLog;
    };

    PasskeyService(PasskeySeed& seed, Dependencies dependencies, QObject* parent = nullptr);
    ~PasskeyService() override;

    // A new passkey with the next free index of its site, stored; an account that
    // already has one on the site gets the new credential in the same record.
    // WebAuthnRequestException "InvalidStateError" when an excluded credential is stored.
    QFuture<PasskeyRegistration> registerPasskey(const hollin::PasskeyCreationRequest& request);
    // WebAuthnRequestException "UnknownError" / "bad keyIndex" for a record without a readable index.
    [[nodiscard]] QFuture<hollin::webauthn::PasskeyKey> keyFor(const VaultRecord& record);
    [[nodiscard]] QFuture<QList<VaultRecord>> recordsFor(const QString& rpId);
    [[nodiscard]] QFuture<QList<VaultRecord>> allRecords();
    [[nodiscard]] static PasskeyIndexEntry indexEntryOf(const VaultRecord& record);

    QFuture<void> publishIndex(PasskeyPublishOptions options = {});
    QFuture<void> clearIndex();
    [[nodiscard]] std::chrono::milliseconds sessionTtl() const;
    QFuture<void> absorbInbox();

    void listenProviderWrites();
    void stopListeningProviderWrites();
    [[nodiscard]] bool isListeningProviderWrites() const noexcept { return _port != nullptr; }
    static void signalProviderWrote();

    [[nodiscard]] static QString registrationResponse(const hollin::webauthn::PasskeyKey& key, const QString& origin,
                                                      const hollin::PasskeyCreationRequest& request);
    [[nodiscard]] static QString assertionResponse(const std::optional<QByteArray>& clientDataHash,
                                                   const hollin::webauthn::PasskeyKey& key, const QString& origin,
                                                   const VaultRecord& record,
                                                   const hollin::PasskeyAssertionRequest& request);

    [[nodiscard]] static PasskeyTransfer transferOf(const VaultRecord& record);
    // The id of a stored record of the link's site with its credential id.
    [[nodiscard]] QFuture<std::optional<QString>> findTransferred(const PasskeyTransfer& transfer);
    // The id of the newly stored record.
    QFuture<QString> saveTransferred(const PasskeyTransfer& transfer);
    // Parses `text` and stores its passkey when this seed derives it and no record
    // holds it yet; the screens' import runs on this.
    QFuture<PasskeyTransferImport> importTransfer(const QString& text);

private:
    void debug(const QString& line) const;
    QFuture<QString> storeTransferred(const PasskeyTransfer& transfer);
    QFuture<PasskeyTransferImport> importParsed(const PasskeyTransfer& transfer);

    PasskeySeed& _seed;
    Dependencies _deps;
    // Registrations and transfers of this engine read the site's records and
    // write one back: one at a time, so two never pick the same index.
    base::SerialQueue _writes;
    std::unique_ptr<engine::MessagePort> _port;
    int _listeners = 0;
};

// Forgets the passkey sites published to the system; there is no such list on
// this platform, so nothing is to be done.
void forgetPasskeySites();

} // namespace app
