/*
 * Derives identity keys from a seed phrase in a worker, then saves them with the phrase in a
 * profile slot. Both createIdentity forms lead into one chain of continuations, and the caller at
 * once gets the future of a shared promise that the chain settles later. A storage error on the
 * first save leads to a reset of the slot and a second save; other failures at that point end the
 * chain.
 */
#include "app/services/identity_service.h"

#include "hollin/src/bip39.h"

#include "base/guarded_continuation.h"
#include "base/isolate_task.h"

#include <QDebug>
#include <QPromise>

#include <memory>

namespace app {

namespace {

// The pointer must not be null, since rethrowing a null one is undefined. base::Error is tried
// first so that its message is used without passing through the local 8-bit encoding.
QString failureText(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const base::Error& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

// Overwrites a text that held a secret word before it is freed.
void wipeText(QString& text)
{
    // The non-const data() detaches a string that shares its buffer, so the caller must hold the
    // only reference for the overwrite to reach the original characters.
    if (!text.isEmpty()) {
        std::fill(text.data(), text.data() + text.size(), QChar());
    }
}

} // namespace

// The base is built before the member, so the text is read from the cause before the cause is
// moved away.
KeyStoreWriteException::KeyStoreWriteException(std::exception_ptr cause)
    : Error(failureText(cause)), _cause(std::move(cause))
{
}

IdentityService::IdentityService(SecureStore& store, QObject* parent) : QObject(parent), _store(store) {}

IdentityKeys IdentityService::deriveIdentity(const base::SecretBytes& phrase)
{
    QString text = phrase.toUtf8String();
    // The parts are copies with their own buffers, so the joined text can be wiped at once and the
    // words after the seed is made. A double space would give an empty word.
    QStringList words = text.split(QLatin1Char(' '));
    wipeText(text);
    const base::SecretBytes seed = hollin::bip39::mnemonicToSeed(words);
    for (QString& word : words) {
        wipeText(word);
    }
    return deriveIdentityKeysFromSeed(seed);
}

QFuture<IdentityKeys> IdentityService::createIdentity(const QStringList& words, std::optional<ProfileSlot> slot)
{
    base::SecretBytes phrase;
    for (qsizetype i = 0; i < words.size(); ++i) {
        QByteArray word = words.at(i).toUtf8();
        if (i > 0) {
            phrase.append(" ");
        }
        phrase.append(word);
        // The UTF-8 form is a further copy of the secret word, wiped as soon as it is in the
        // phrase.
        base::wipe(word);
    }
    return createIdentity(std::move(phrase), slot);
}

QFuture<IdentityKeys> IdentityService::createIdentity(base::SecretBytes phrase, std::optional<ProfileSlot> slot)
{
    // The slot is settled now, so a profile switch during the derivation does not redirect the
    // save.
    const ProfileSlot target = slot.value_or(_store.scope().current());
    // Shared because several continuations need it and a QPromise cannot be copied.
    auto promise = std::make_shared<QPromise<IdentityKeys>>();
    promise->start();
    auto fail = [promise](const std::exception_ptr& failure) {
        promise->setException(failure);
        promise->finish();
    };
    auto failWrapped = [promise](const std::exception_ptr& failure) {
        promise->setException(KeyStoreWriteException(failure));
        promise->finish();
    };
    auto succeed = [promise](const IdentityKeys& keys) {
        promise->addResult(keys);
        promise->finish();
    };

    // The worker gets its own copy of the phrase and hands back a copy of the keys.
    QFuture<IdentityKeys> derived = base::runInWorker([phrase]() { return deriveIdentity(phrase); });
    derived.then(
        base::continuationContext(), base::whileAlive(this, [=, this](QFuture<IdentityKeys> done) {
            std::optional<IdentityKeys> keys;
            try {
                // The continuation takes the future, not its value, so it also runs after a failed
                // derivation; result() then throws that failure here.
                keys = done.result();
            } catch (...) {
                fail(std::current_exception());
                return;
            }
            _store.saveIdentity(*keys, phrase, target)
                .then(base::continuationContext(), base::whileAlive(this, [=, this, keys = *keys](QFuture<void> first) {
                          try {
                              first.waitForFinished();
                              succeed(keys);
                              // Success and failures of other types return inside the try block;
                              // only a base::StorageError goes on to the reset below.
                              return;
                          } catch (const base::StorageError& e) {
                              qDebug().noquote().nospace() << kIdentitySaveFailedLine << e.message();
                          } catch (...) {
                              fail(std::current_exception());
                              return;
                          }
                          // One reset of the slot's secure storage and one more save; no third attempt.
                          _store.resetCorrupted(target).then(
                              base::continuationContext(), base::whileAlive(this, [=, this](QFuture<void> reset) {
                                  try {
                                      reset.waitForFinished();
                                  } catch (...) {
                                      // After a failed reset nothing is saved again, and the
                                      // reset's failure becomes the cause.
                                      failWrapped(std::current_exception());
                                      return;
                                  }
                                  _store.saveIdentity(keys, phrase, target)
                                      .then(base::continuationContext(),
                                            base::whileAlive(this, [=](QFuture<void> second) {
                                                try {
                                                    second.waitForFinished();
                                                    succeed(keys);
                                                } catch (...) {
                                                    // Unlike in the first save, a failure of any type is
                                                    // wrapped here, because no further attempt follows.
                                                    failWrapped(std::current_exception());
                                                }
                                            }));
                              }));
                      }));
        }));
    return promise->future();
}

} // namespace app
