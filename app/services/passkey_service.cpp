#include "app/services/passkey_service.h"

#include "hollin/src/bip39.h"
#include "hollin/src/webauthn.h"

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/isolate_task.h"

namespace app {

PasskeyService::PasskeyService(SecureStore& store, QObject* parent) : QObject(parent), _store(store)
{}

QFuture<base::SecretBytes> PasskeyService::seed()
{
    return _store.loadMnemonic()
        .then(this,
              [this](const base::SecretBytes& phrase) -> QFuture<base::SecretBytes> {
                  const QString digest = base::toHex(base::crypto::sha256(phrase.view()));
                  if (_seed && digest == _phraseDigest) {
                      return QtFuture::makeReadyFuture(*_seed);
                  }
                  return base::runInWorker([phrase]() {
                             return hollin::bip39::mnemonicToSeed(
                                 QString::fromUtf8(phrase.view()).split(QLatin1Char(' ')));
                         })
                      .then(this, [this, digest](const base::SecretBytes& derived) {
                          _phraseDigest = digest;
                          _seed = derived;
                          return derived;
                      });
              })
        .unwrap();
}

QFuture<bool> PasskeyService::transferMatchesSeed(const PasskeyTransfer& transfer)
{
    const QString rpId = hollin::webauthn::normalizeRpId(transfer.rpId);
    const std::int64_t index = transfer.keyIndex;
    const QString credentialId = transfer.credentialId;
    return seed()
        .then(this,
              [rpId, index](const base::SecretBytes& seed) {
                  return hollin::webauthn::derivePasskeyKey(seed, rpId, index);
              })
        .unwrap()
        .then(this, [credentialId](const hollin::webauthn::PasskeyKey& key) {
            return key.credentialIdB64() == credentialId;
        });
}

void forgetPasskeySites()
{}

} // namespace app
