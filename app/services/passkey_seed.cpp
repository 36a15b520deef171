/*
 * Turns the stored phrase into the seed and keeps the latest one in memory for the next caller.
 * seed() reads the phrase from the store on each call and compares its digest with the one kept
 * beside the seed, so a new phrase is noticed without a signal. A profile switch clears the kept
 * copy through drop(), and transferMatchesSeed() builds on seed() to derive a key and compare its
 * credential id.
 */
#include "app/services/passkey_seed.h"

#include "app/services/profile_scope.h"
#include "app/services/secure_store.h"
#include "base/crypto.h"
#include "base/encoding.h"
#include "base/futures.h"
#include "base/guarded_continuation.h"
#include "base/isolate_task.h"
#include "hollin/src/bip39.h"
#include "hollin/src/webauthn.h"

namespace app {

PasskeySeed::PasskeySeed(SecureStore& store, ProfileScope& scope, QObject* parent) : QObject(parent), _store(store)
{
    // Another profile's phrase must not stay in memory after a switch.
    connect(&scope.revision(), &Revision::changed, this, [this]() { drop(); });
}

PasskeySeed::~PasskeySeed() = default;

void PasskeySeed::drop()
{
    _seed.reset();
    _phraseDigest.clear();
    // A derivation in the worker can outlast this call. The raised count tells its continuation in
    // seed() that the profile has changed meanwhile.
    ++_generation;
}

QFuture<base::SecretBytes> PasskeySeed::seed()
{
    return _store.loadMnemonic()
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this](const base::SecretBytes& phrase) -> QFuture<base::SecretBytes> {
                                   const QString digest = base::toHex(base::crypto::sha256(phrase.view()));
                                   if (_seed && digest == _phraseDigest) {
                                       return base::readyFuture(*_seed);
                                   }
                                   const std::uint64_t generation = _generation;
                                   return base::runInWorker([phrase]() {
                                              // The split keeps empty parts, so two spaces in a
                                              // row would add an empty word to the list.
                                              return hollin::bip39::mnemonicToSeed(
                                                  QString::fromUtf8(phrase.view()).split(QLatin1Char(' ')));
                                          })
                                       .then(base::continuationContext(),
                                             base::whileAlive(
                                                 this, [this, digest, generation](const base::SecretBytes& derived) {
                                                     // A seed derived before a profile switch is handed out, never
                                                     // kept.
                                                     if (generation == _generation) {
                                                         // Digest and seed are set together, because the
                                                         // comparison at the start of seed() takes them to
                                                         // belong to the same phrase.
                                                         _phraseDigest = digest;
                                                         _seed = derived;
                                                     }
                                                     return derived;
                                                 }));
                               }))
        .unwrap();
}

QFuture<bool> PasskeySeed::transferMatchesSeed(const PasskeyTransfer& transfer)
{
    // These values are copied because the continuations run after this call has returned, when the
    // caller's transfer may be gone.
    const QString rpId = hollin::webauthn::normalizeRpId(transfer.rpId);
    const std::int64_t index = transfer.keyIndex;
    const QString credentialId = transfer.credentialId;
    return seed()
        .then(base::continuationContext(), base::whileAlive(this,
                                                            [rpId, index](const base::SecretBytes& seed) {
                                                                return hollin::webauthn::derivePasskeyKey(seed, rpId,
                                                                                                          index);
                                                            }))
        .unwrap()
        .then(base::continuationContext(),
              base::whileAlive(this, [credentialId](const hollin::webauthn::PasskeyKey& key) {
                  return key.credentialIdB64() == credentialId;
              }));
}

} // namespace app
