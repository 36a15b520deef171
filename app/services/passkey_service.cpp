/*
 * Keeps passkeys as vault records that hold no key: the key is derived again from the profile's
 * seed, the record's site and its stored index. Registering and taking in transfers run as jobs of
 * one write queue, so the look at the existing records and the write that depends on it stay
 * together. Signing takes a key from keyFor() and hands it to the response builders.
 * publishIndex() first takes in what the provider wrote, then sends the records with their
 * lifetimes over the channel; a message port starts the same intake when the provider signals a
 * write.
 */
#include "app/services/passkey_service.h"

#include "app/services/app_flags.h"
#include "app/services/chat_store.h"
#include "app/services/passkey_events.h"
#include "app/services/passkey_seed.h"
#include "app/services/profile_scope.h"
#include "app/services/vault_store.h"

#include "hollin/src/bip39.h"

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/guarded_continuation.h"
#include "base/isolate_task.h"
#include "engine/message_ports.h"


#include <limits>

namespace app {

namespace {

using hollin::WebAuthnRequestException;
using hollin::webauthn::PasskeyKey;
using namespace std::chrono_literals;

// Lifetimes for the relock settings that are not a plain number of seconds. Locking at once still
// leaves 60 seconds, and never locking is a finite 24 hours, which a foreground publish uses too.
constexpr auto kTtlLockAtOnce = std::chrono::milliseconds(60s);
constexpr auto kTtlNeverLock = std::chrono::milliseconds(24h);
constexpr auto kMinFreshWindow = std::chrono::milliseconds(30s);

// A missing field reads as empty text, the same as a field stored empty. Code that must tell the
// two apart has to ask contains() on the map.
QString field(const VaultRecord& record, QStringView key)
{
    return record.fields().value(key.toString());
}

// The stored key index; nothing when missing or unreadable.
std::optional<std::int64_t> storedIndex(const VaultRecord& record)
{
    bool ok = false;
    // The whole text has to be a number: "7" gives 7, while "" and "7x" leave ok false and count
    // as no index.
    const std::int64_t index = field(record, kPasskeyFieldKeyIndex).toLongLong(&ok);
    return ok ? std::optional<std::int64_t>(index) : std::nullopt;
}

bool isPasskey(const VaultRecord& record)
{
    return record.kind() == kPasskeyRecordKind;
}

// Leaves the key out of the map instead of storing an empty text, so optional names that were not
// given take no place in the record.
void insertIfNotEmpty(VaultFieldMap& fields, QStringView key, const QString& value)
{
    if (!value.isEmpty()) {
        fields.insert(key.toString(), value);
    }
}

} // namespace

namespace detail {

// Maps the relock setting to a session lifetime: 0 gives 60 seconds, -1 gives 24 hours, and 300
// gives 300 seconds.
std::chrono::milliseconds passkeySessionTtl(std::int64_t relockSeconds)
{
    if (relockSeconds == 0) {
        return kTtlLockAtOnce;
    }
    if (relockSeconds < 0) {
        return kTtlNeverLock;
    }
    return std::chrono::seconds(relockSeconds);
}

// Maps the relock setting to the fresh window, with a floor of 30 seconds: 10 gives 30 seconds and
// 300 gives 300 seconds. The ttl matters just for a negative setting, where the window is as long
// as the session itself.
std::chrono::milliseconds passkeyFreshWindow(std::int64_t relockSeconds, std::chrono::milliseconds ttl)
{
    if (relockSeconds < 0) {
        return ttl;
    }
    if (relockSeconds >= 30) {
        return std::chrono::seconds(relockSeconds);
    }
    return kMinFreshWindow;
}

} // namespace detail

PasskeyService::PasskeyService(PasskeySeed& seed, Dependencies dependencies, QObject* parent)
    : QObject(parent), _seed(seed), _deps(std::move(dependencies))
{}

PasskeyService::~PasskeyService() = default;

void PasskeyService::debug(const QString& line) const
{
    _deps.debugLog(line);
}

QFuture<QList<VaultRecord>> PasskeyService::allRecords()
{
    return _deps.vault.records().then(base::continuationContext(),
                                       base::whileAlive(this, [](const QList<VaultRecord>& records) {
                                           QList<VaultRecord> passkeys;
                                           for (const VaultRecord& r : records) {
                                               if (isPasskey(r)) {
                                                   passkeys.append(r);
                                               }
                                           }
                                           return passkeys;
                                       }));
}

// Both sides go through normalizeRpId, so a record is found even when its stored site is spelled
// differently from the wanted one, as long as both normalize to the same text.
QFuture<QList<VaultRecord>> PasskeyService::recordsFor(const QString& rpId)
{
    const QString wanted = hollin::webauthn::normalizeRpId(rpId);
    return allRecords().then(base::continuationContext(),
                             base::whileAlive(this, [wanted](const QList<VaultRecord>& records) {
                                 QList<VaultRecord> site;
                                 for (const VaultRecord& r : records) {
                                     if (hollin::webauthn::normalizeRpId(field(r, kPasskeyFieldRpId)) == wanted) {
                                         site.append(r);
                                     }
                                 }
                                 return site;
                             }));
}

// Picks an unused key index for the site, derives the key and stores the record, all in one job of
// the write queue. Without the queue, two registrations for one site could read the same records,
// choose the same index and so end up with the same key. A refusal or a failed step reaches the
// caller as the future's exception.
QFuture<PasskeyRegistration> PasskeyService::registerPasskey(const hollin::PasskeyCreationRequest& request)
{
    // Points into this service, so the continuations that use it are wrapped in whileAlive(this)
    // and do not run on a destroyed object.
    Dependencies* d = &_deps;
    return _writes.run([this, d, request]() -> QFuture<PasskeyRegistration> {
        return recordsFor(request.rpId)
            .then(base::continuationContext(),
                  base::whileAlive(
                      this,
                      [this, d, request](const QList<VaultRecord>& records) -> QFuture<PasskeyRegistration> {
                          // The next index is one above the highest stored for the site. Stored
                          // indexes 0, 1 and 4 give 5, leaving the gap at 2 and 3 unused, and a
                          // site without records starts at 0.
                          std::int64_t next = 0;
                          for (const VaultRecord& r : records) {
                              const QString stored = field(r, kPasskeyFieldCredentialId);
                              for (const hollin::PasskeyDescriptor& excluded : request.excludeCredentials) {
                                  // The site lists credentials it already knows for the account.
                                  // Holding one of them ends the registration with
                                  // InvalidStateError, the WebAuthn answer for an authenticator
                                  // that is already registered.
                                  if (excluded.id == stored) {
                                      throw WebAuthnRequestException(hollin::kDomInvalidStateError.toString(),
                                                                     kPasskeyCredentialRegistered.toString());
                                  }
                              }
                              // An unreadable index counts as -1, which never raises next, so a
                              // damaged record does not block new registrations.
                              const std::int64_t k = storedIndex(r).value_or(-1);
                              // Checked before the addition below, since adding 1 to the largest
                              // signed value is undefined behaviour.
                              if (k == std::numeric_limits<std::int64_t>::max()) {
                                  // No index is left after this one.
                                  throw WebAuthnRequestException(hollin::kDomUnknownError.toString(),
                                                                 kPasskeyBadKeyIndex.toString());
                              }
                              if (k >= next) {
                                  next = k + 1;
                              }
                          }
                          const QString rpId = request.rpId;
                          // The seed is asked for after the checks, so a refused registration does
                          // not load the phrase.
                          return _seed.seed()
                              .then(base::continuationContext(),
                                    base::whileAlive(this,
                                                     [rpId, next](const base::SecretBytes& seed) {
                                                         return hollin::webauthn::derivePasskeyKey(seed, rpId, next);
                                                     }))
                              .unwrap()
                              .then(base::continuationContext(),
                                    base::whileAlive(
                                        this,
                                        [d, request, records,
                                         next](const PasskeyKey& key) -> QFuture<PasskeyRegistration> {
                                            VaultFieldMap fields;
                                            // The site is stored exactly as it was given to the
                                            // derivation, and the index with it further down.
                                            // keyFor() feeds both back in, so changing either in a
                                            // stored record would yield a different key.
                                            fields.insert(kPasskeyFieldRpId.toString(), request.rpId);
                                            insertIfNotEmpty(fields, kPasskeyFieldRpName, request.rpName.trimmed());
                                            insertIfNotEmpty(fields, kPasskeyFieldUserName, request.userName.trimmed());
                                            insertIfNotEmpty(fields, kPasskeyFieldUserDisplayName,
                                                             request.userDisplayName.trimmed());
                                            fields.insert(kPasskeyFieldUserHandle.toString(), request.userId);
                                            fields.insert(kPasskeyFieldCredentialId.toString(), key.credentialIdB64());
                                            fields.insert(kPasskeyFieldKeyIndex.toString(), QString::number(next));

                                            const QDateTime now = d->clock.now();
                                            std::optional<VaultRecord> record;
                                            for (const VaultRecord& r : records) {
                                                // The contains() test is needed because field()
                                                // returns empty text for a missing handle, which
                                                // would otherwise equal an empty userId and
                                                // overwrite an unrelated record.
                                                if (r.fields().contains(kPasskeyFieldUserHandle.toString()) &&
                                                    field(r, kPasskeyFieldUserHandle) == request.userId) {
                                                    // The same account registering again at the same
                                                    // site reuses its record, which now carries the new
                                                    // index and credential id. The loop stops here, so
                                                    // at most one record is replaced.
                                                    record = r.copyWith({.fields = fields, .updatedAt = now});
                                                    break;
                                                }
                                            }
                                            if (!record) {
                                                const QString rpName = request.rpName.trimmed();
                                                VaultRecord::Init init;
                                                init.id = ChatStore::newId(d->clock);
                                                init.kind = kPasskeyRecordKind.toString();
                                                // The site's id serves as the title when the request
                                                // has no name, or one made of spaces alone.
                                                init.title = rpName.isEmpty() ? request.rpId : rpName;
                                                init.fields = fields;
                                                init.createdAt = now;
                                                init.updatedAt = now;
                                                record.emplace(std::move(init));
                                            }
                                            const VaultRecord stored = *record;
                                            // The registration is handed out after the upsert
                                            // succeeds, so the caller does not answer the site
                                            // with a passkey that was not stored.
                                            return d->vault.upsert(stored).then([key, stored]() {
                                                return PasskeyRegistration{key, stored};
                                            });
                                        }))
                              .unwrap();
                      }))
            .unwrap();
    });
}

// Derives the key of a stored passkey from the record's site and index. The values are copied out
// first, because the record is a reference and the derivation finishes after this call returns.
QFuture<PasskeyKey> PasskeyService::keyFor(const VaultRecord& record)
{
    const std::optional<std::int64_t> index = storedIndex(record);
    if (!index) {
        // Returned as a failed future instead of thrown, so the caller meets this error in the
        // same place as a failed derivation.
        return QtFuture::makeExceptionalFuture<PasskeyKey>(
            WebAuthnRequestException(hollin::kDomUnknownError.toString(), kPasskeyBadKeyIndex.toString()));
    }
    const QString rpId = field(record, kPasskeyFieldRpId);
    const std::int64_t k = *index;
    return _seed.seed()
        .then(base::continuationContext(), base::whileAlive(this,
                                                            [rpId, k](const base::SecretBytes& seed) {
                                                                return hollin::webauthn::derivePasskeyKey(seed, rpId,
                                                                                                          k);
                                                            }))
        .unwrap();
}

// The members are filled by position and are all texts, so this order must follow the declaration
// of PasskeyIndexEntry: two swapped lines would still compile and publish wrong data. The key
// index stays out of the entry.
PasskeyIndexEntry PasskeyService::indexEntryOf(const VaultRecord& record)
{
    return PasskeyIndexEntry{
        record.id(),
        field(record, kPasskeyFieldRpId),
        field(record, kPasskeyFieldUserName),
        field(record, kPasskeyFieldUserDisplayName),
        field(record, kPasskeyFieldCredentialId),
        field(record, kPasskeyFieldRpName),
        field(record, kPasskeyFieldUserHandle),
    };
}

// The lifetime by the relock setting alone. publishIndex() works out its own, since a publish from
// the foreground replaces it with 24 hours.
std::chrono::milliseconds PasskeyService::sessionTtl() const
{
    return detail::passkeySessionTtl(_deps.flags.relockSeconds());
}

// Publishes the site and account data of the passkeys with the times they may be used. The
// provider's writes are taken in before the records are read, and if that fails, the error goes to
// the caller and nothing is published.
QFuture<void> PasskeyService::publishIndex(PasskeyPublishOptions options)
{
    Dependencies* d = &_deps;
    return absorbInbox()
        .then(base::continuationContext(), base::whileAlive(this, [this]() { return allRecords(); }))
        .unwrap()
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [d, options](const QList<VaultRecord>& records) {
                                   // Read once, when the records have arrived, so that the
                                   // lifetime and the fresh window below come from the same
                                   // setting.
                                   const std::int64_t relock = d->flags.relockSeconds();
                                   const std::chrono::milliseconds ttl =
                                       options.foreground ? kTtlNeverLock : detail::passkeySessionTtl(relock);
                                   const std::chrono::milliseconds freshWindow =
                                       detail::passkeyFreshWindow(relock, ttl);
                                   PasskeyIndexUpdate update;
                                   update.slot = profileSlotName(d->scope.current());
                                   update.ttl = ttl;
                                   // Foreground wins over justLeft. With a relock setting of 300,
                                   // a foreground publish is fresh for 24 hours, one made on
                                   // leaving for 300 seconds, and any other for 0, while
                                   // freshWindow is 300 seconds in all three cases.
                                   update.fresh = options.foreground ? ttl : options.justLeft ? freshWindow : 0ms;
                                   update.biometrics = d->flags.biometricsEnabled();
                                   update.freshWindow = freshWindow;
                                   for (const VaultRecord& r : records) {
                                       update.records.append(indexEntryOf(r));
                                   }
                                   // The status is dropped here because the channel logs
                                   // unexpected ones itself. An unusual status therefore does not
                                   // fail the publish, but an error from the call does.
                                   return d->channel.setIndex(update).then([](std::int64_t) {});
                               }))
        .unwrap();
}

QFuture<void> PasskeyService::clearIndex()
{
    return _deps.channel.clearIndex();
}

// Moves the provider's events into the log, then asks the channel whether the provider changed the
// vault. Both publishIndex() and the listening port come through here.
QFuture<void> PasskeyService::absorbInbox()
{
    Dependencies* d = &_deps;
    // Outside the main engine there is nothing to take in. The ready future lets publishIndex()
    // carry on there as usual.
    if (!d->mainEngine) {
        return QtFuture::makeReadyFuture();
    }
    // The provider's signal starts this with nobody waiting on it: the service may go first.
    QObject* context = base::continuationContext();
    return d->events.absorbPasskeyEvents()
        .then(context, base::whileAlive(this, [d]() { return d->channel.takeVaultChanged(); }))
        .unwrap()
        .then(context, base::whileAlive(this, [this, d](bool wrote) {
                  // A missing handler also arrives as false, so without news from the provider
                  // neither counter below moves and nobody is made to read the vault again.
                  if (!wrote) {
                      return;
                  }
                  debug(kPasskeyProviderWroteLine.toString());
                  // The write did not go through this engine's vault object, so its revision has
                  // to be raised by hand for those who watch it.
                  d->vault.revision().bump();
                  d->flags.bumpBackupChange();
              }));
}

// Counts its callers and opens the port for the first one alone. Three calls leave a count of 3
// and one port, and each call needs its own stopListeningProviderWrites().
void PasskeyService::listenProviderWrites()
{
    if (_listeners++ >= 1) {
        return;
    }
    // The message content is ignored, since its arrival is the signal. Nobody holds the future of
    // this run, so a failure is turned into a debug line here or it would go unnoticed.
    _port = std::make_unique<engine::MessagePort>([this](const engine::EncodableValue&) {
        absorbInbox().onFailed(base::continuationContext(), base::whileAlive(this, [this](const std::exception& e) {
                                   debug(QStringLiteral("[Passkey] taking in the provider's writes failed: ") +
                                         QString::fromUtf8(e.what()));
                               }));
    });
    engine::MessagePortRegistry& registry = engine::MessagePortRegistry::instance();
    const QString name = kPasskeyProviderWrotePort.toString();
    // The name is freed first, so that this port takes it over from a port registered earlier.
    registry.removePort(name);
    registry.registerPort(name, _port.get());
}

void PasskeyService::stopListeningProviderWrites()
{
    // A stop without an open port changes nothing, which keeps the count from going below zero.
    if (!_port) {
        return;
    }
    // Compares the count before it is lowered. After two listens, the first stop sees 2 and keeps
    // the port, and the second sees 1 and closes it.
    if (_listeners-- <= 1) {
        _listeners = 0;
        // The port leaves the registry as it closes; a name that another port took
        // since stays with that port.
        _port.reset();
    }
}

// Sends an empty message to the port by name. It says that something happened but not what: the
// listener's absorbInbox() asks the channel for that.
void PasskeyService::signalProviderWrote()
{
    engine::MessagePortRegistry::instance().send(kPasskeyProviderWrotePort.toString(), engine::EncodableValue());
}

QString PasskeyService::registrationResponse(const PasskeyKey& key, const QString& origin,
                                             const hollin::PasskeyCreationRequest& request)
{
    namespace wa = hollin::webauthn;
    // The flag marks the client data as that of a registration; assertionResponse() passes false.
    // The "none" attestation carries no signature, so no hash of this text is needed here.
    const QString clientData = wa::clientDataJson(request.challenge, true, origin);
    return wa::registrationResponseJson(wa::attestationObjectNone(wa::attestationAuthData(key)), clientData, key);
}

QString PasskeyService::assertionResponse(const std::optional<QByteArray>& clientDataHash, const PasskeyKey& key,
                                          const QString& origin, const VaultRecord& record,
                                          const hollin::PasskeyAssertionRequest& request)
{
    namespace wa = hollin::webauthn;
    const QString clientData = wa::clientDataJson(request.challenge, false, origin);
    // A hash handed in by the platform belongs to client data built elsewhere, and the site checks
    // the signature against that. The signature then covers the given hash, not one taken from the
    // text built above; without a given hash, the text is hashed here.
    const QByteArray hash = clientDataHash ? *clientDataHash : wa::sha256Bytes(clientData.toUtf8());
    const QByteArray authData = wa::assertionAuthData(key.rpId());
    // The signature covers the authenticator data together with the hash, so the same authData
    // bytes must go into the response below.
    const QByteArray signature = wa::signWebAuthn(key, authData, hash);
    // The user handle comes from the record and lets the site find the account when the user has
    // not typed a name. It is empty when the record has none.
    return wa::assertionResponseJson(authData, clientData, key, signature, field(record, kPasskeyFieldUserHandle));
}

// Collects what another device needs to rebuild the passkey from the same seed. It carries the
// index and the credential id, but neither the key nor the seed.
PasskeyTransfer PasskeyService::transferOf(const VaultRecord& record)
{
    PasskeyTransfer t;
    t.rpId = field(record, kPasskeyFieldRpId);
    // A missing index goes out as 0. importTransfer() derives the key for that index and compares
    // credential ids, so it does not store a transfer whose index does not fit.
    t.keyIndex = storedIndex(record).value_or(0);
    t.credentialId = field(record, kPasskeyFieldCredentialId);
    t.userHandle = field(record, kPasskeyFieldUserHandle);
    t.rpName = field(record, kPasskeyFieldRpName);
    t.userName = field(record, kPasskeyFieldUserName);
    t.userDisplayName = field(record, kPasskeyFieldUserDisplayName);
    t.title = record.title();
    return t;
}

// Looks among the records of the transfer's site for the same credential id and gives the id of
// the first match, or nothing.
QFuture<std::optional<QString>> PasskeyService::findTransferred(const PasskeyTransfer& transfer)
{
    const QString credentialId = transfer.credentialId;
    return recordsFor(transfer.rpId)
        .then(base::continuationContext(), base::whileAlive(this, [credentialId](const QList<VaultRecord>& records) {
                  for (const VaultRecord& r : records) {
                      if (field(r, kPasskeyFieldCredentialId) == credentialId) {
                          return std::optional<QString>(r.id());
                      }
                  }
                  return std::optional<QString>();
              }));
}

// Stores without looking for an existing copy or checking the seed. importTransfer() does both
// before it stores.
QFuture<QString> PasskeyService::saveTransferred(const PasskeyTransfer& transfer)
{
    return _writes.run([this, transfer]() { return storeTransferred(transfer); });
}

// Has to run inside a job of the write queue. It does not queue itself because importParsed()
// calls it from within such a job, and a second job would wait for the first, which in turn waits
// for it.
QFuture<QString> PasskeyService::storeTransferred(const PasskeyTransfer& transfer)
{
    Dependencies* d = &_deps;
    VaultFieldMap fields;
    fields.insert(kPasskeyFieldRpId.toString(), transfer.rpId);
    insertIfNotEmpty(fields, kPasskeyFieldRpName, transfer.rpName);
    insertIfNotEmpty(fields, kPasskeyFieldUserName, transfer.userName);
    insertIfNotEmpty(fields, kPasskeyFieldUserDisplayName, transfer.userDisplayName);
    fields.insert(kPasskeyFieldUserHandle.toString(), transfer.userHandle);
    fields.insert(kPasskeyFieldCredentialId.toString(), transfer.credentialId);
    fields.insert(kPasskeyFieldKeyIndex.toString(), QString::number(transfer.keyIndex));

    const QDateTime now = d->clock.now();
    VaultRecord::Init init;
    init.id = ChatStore::newId(d->clock);
    init.kind = kPasskeyRecordKind.toString();
    // Takes the first text that is not empty: the transfer's title, then the site's name, then its
    // id.
    init.title = !transfer.title.isEmpty()    ? transfer.title
                 : !transfer.rpName.isEmpty() ? transfer.rpName
                                              : transfer.rpId;
    init.fields = fields;
    init.createdAt = now;
    init.updatedAt = now;
    // Copied before init is moved into the record below, since its id can no longer be relied on
    // after the move.
    const QString id = init.id;
    return d->vault.upsert(VaultRecord(std::move(init))).then([id]() { return id; });
}

// Parsing happens outside the queue, so unusable text is answered at once. A FormatError gives
// malformed, while text that parse() returns nothing for gives a default-constructed result.
QFuture<PasskeyTransferImport> PasskeyService::importTransfer(const QString& text)
{
    using Outcome = PasskeyTransferImportOutcome;
    std::optional<PasskeyTransfer> parsed;
    try {
        parsed = PasskeyTransfer::parse(text);
    } catch (const base::FormatError&) {
        return QtFuture::makeReadyFuture(PasskeyTransferImport{Outcome::malformed, std::nullopt});
    }
    if (!parsed) {
        return QtFuture::makeReadyFuture(PasskeyTransferImport{});
    }
    const PasskeyTransfer transfer = *parsed;
    // Looking and storing are one step, so a link taken in twice at once is stored once.
    return _writes.run([this, transfer]() { return importParsed(transfer); });
}

QFuture<PasskeyTransferImport> PasskeyService::importParsed(const PasskeyTransfer& transfer)
{
    using Outcome = PasskeyTransferImportOutcome;
    return findTransferred(transfer)
        .then(base::continuationContext(),
              base::whileAlive(
                  this,
                  [this, transfer](const std::optional<QString>& present) -> QFuture<PasskeyTransferImport> {
                      // Looked at before the seed, so a passkey that is already here is reported
                      // with its existing id and without deriving a key.
                      if (present) {
                          return QtFuture::makeReadyFuture(PasskeyTransferImport{Outcome::alreadyStored, present});
                      }
                      return _seed.transferMatchesSeed(transfer)
                          .then(base::continuationContext(),
                                base::whileAlive(this,
                                                 [this, transfer](bool matches) -> QFuture<PasskeyTransferImport> {
                                                     // With another seed, keyFor() would derive a key
                                                     // that does not belong to the credential id, and the
                                                     // site would reject its signatures. Such a transfer
                                                     // is therefore not stored.
                                                     if (!matches) {
                                                         return QtFuture::makeReadyFuture(PasskeyTransferImport{
                                                             Outcome::otherProfile, std::nullopt});
                                                     }
                                                     return storeTransferred(transfer).then([](const QString& id) {
                                                         return PasskeyTransferImport{Outcome::stored, id};
                                                     });
                                                 }))
                          .unwrap();
                  }))
        .unwrap();
}

void forgetPasskeySites()
{}

} // namespace app
