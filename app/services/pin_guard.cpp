/*
 * PIN entries are checked against a salted hash kept per profile slot, and the outcome becomes a
 * success, a profile switch, a counted miss or a wipe. PinGuard asks PinVerifier about the current
 * slot first and, if the caller allows it, about the other slot before it counts a miss. Hashing
 * happens in a worker, while storage and flags are used from continuations. The failure count in
 * AppFlags links the attempts with the last-attempt warning, so the warning has to be requested
 * after the attempt has completed. The biometric functions at the end share no state with the PIN
 * code.
 */
#include "app/services/pin_guard.h"

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/guarded_continuation.h"
#include "base/isolate_task.h"

#include <QDebug>

#include <exception>

namespace app {

namespace {

QString keyOf(QStringView key)
{
    return key.toString();
}

// The PIN's length as the PIN pad counts characters (UTF-16 units), without
// decoding the secret into an unwiped string.
int characterCount(const base::SecretBytes& pin)
{
    int count = 0;
    for (qsizetype i = 0; i < pin.size(); ++i) {
        const unsigned char b = pin[i];
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are skipped, so only its first
        // byte counts. A first byte from 0xF0 up starts a four-byte character, which takes two
        // UTF-16 units. For example, 31 C3 A9 F0 9F 98 80 gives 1 + 1 + 2 = 4.
        if ((b & 0xC0) != 0x80) {
            count += b >= 0xF0 ? 2 : 1;
        }
    }
    return count;
}

QFuture<base::SecretBytes> hashInWorker(const base::SecretBytes& pin, const QByteArray& salt)
{
    // The lambda holds copies, because the worker may still be running when the caller's
    // references are gone.
    return base::runInWorker([pin, salt]() { return pinHash(pin, salt); });
}

// This relies on there being exactly two slots; a third would be mapped to main.
ProfileSlot otherSlot(ProfileSlot slot)
{
    return slot == ProfileSlot::main ? ProfileSlot::decoy : ProfileSlot::main;
}

} // namespace

// Saving and checking both use this function, and the stored verifier does not record the
// iteration count. Changing kPinHashIterations or kPinHashBytes would therefore make PINs that are
// already saved stop matching.
base::SecretBytes pinHash(const base::SecretBytes& pin, QByteArrayView salt)
{
    return base::crypto::pbkdf2HmacSha256(pin.view(), salt, kPinHashIterations, kPinHashBytes);
}

// ---------------------------------------------------------------- verifier

PinVerifier::PinVerifier(SecureStore& store, QObject* parent) : QObject(parent), _store(store)
{}

QFuture<void> PinVerifier::savePin(const base::SecretBytes& pin, std::optional<ProfileSlot> slot)
{
    // The storage is chosen before the slow hash starts, so a profile switch in the meantime does
    // not redirect the write to another slot.
    const ScopedSecureStorage storage = _store.storageFor(slot);
    const QByteArray salt = base::crypto::randomBytes(kPinSaltBytes);
    // The length is taken now, so the continuation needs only this number and not the PIN itself.
    const int length = characterCount(pin);
    return hashInWorker(pin, salt)
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [storage, salt, length](const base::SecretBytes& hash) {
                                   // Salt, hash and length are written in one transaction, and
                                   // verifyPin reads salt and hash in one as well, so a check does
                                   // not pair a new salt with an old hash.
                                   return storage.transaction(
                                       [salt, length, hash](ScopedSecureStorage::Session& session) {
                                           session.writeText(keyOf(kPinSaltKey), base::toBase64(salt));
                                           session.writeText(keyOf(kPinHashKey), base::toBase64(hash.view()));
                                           session.writeText(keyOf(kPinLengthKey), QString::number(length));
                                       });
                               }))
        .unwrap();
}

QFuture<bool> PinVerifier::verifyPin(const base::SecretBytes& pin, std::optional<ProfileSlot> slot)
{
    // Carries the decoded values out of the storage transaction to the hashing step, so the
    // transaction is not held open during the slow hash.
    struct Verifier
    {
        QByteArray salt;
        QByteArray hash;
    };
    return _store.storageFor(slot)
        .transaction([](ScopedSecureStorage::Session& session) -> std::optional<Verifier> {
            const std::optional<QString> salt = session.readText(keyOf(kPinSaltKey));
            const std::optional<QString> hash = session.readText(keyOf(kPinHashKey));
            // Half a verifier counts as no PIN, since a hash cannot be recomputed without its
            // salt.
            if (!salt || !hash) {
                return std::nullopt;
            }
            return Verifier{base::fromBase64(*salt, QStringLiteral("PIN salt")),
                            base::fromBase64(*hash, QStringLiteral("PIN hash"))};
        })
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [pin](const std::optional<Verifier>& stored) -> QFuture<bool> {
                                   if (!stored) {
                                       return QtFuture::makeReadyFuture(false);
                                   }
                                   // The comparison has no continuation context because it uses
                                   // neither this object nor the store, only the two hashes it is
                                   // given.
                                   return hashInWorker(pin, stored->salt)
                                       .then([expected = stored->hash](const base::SecretBytes& hash) {
                                           // A constant-time comparison does not reveal through
                                           // its duration how many leading bytes matched.
                                           return base::crypto::constantTimeEquals(hash.view(), expected);
                                       });
                               }))
        .unwrap();
}

QFuture<bool> PinVerifier::hasPin(std::optional<ProfileSlot> slot)
{
    // The presence of the hash alone answers this, without reading or decoding the value; savePin
    // writes it together with the salt.
    return _store.storageFor(slot).transaction(
        [](ScopedSecureStorage::Session& session) { return session.contains(keyOf(kPinHashKey)); });
}

QFuture<int> PinVerifier::pinLength(std::optional<ProfileSlot> slot)
{
    return _store.storageFor(slot).transaction([](ScopedSecureStorage::Session& session) {
        bool ok = false;
        // An absent value becomes an empty string, which toInt rejects just like malformed text,
        // so one fallback covers both: "6" gives 6, while "" and "6a" give kDefaultPinLength.
        const int length = session.readText(keyOf(kPinLengthKey)).value_or(QString()).toInt(&ok);
        return ok ? length : kDefaultPinLength;
    });
}

// ---------------------------------------------------------------- guard

QString pinAttemptResultText(PinAttemptResult result)
{
    switch (result) {
    case PinAttemptResult::ok:
        return QStringLiteral("PinAttemptResult.ok");
    case PinAttemptResult::wrong:
        return QStringLiteral("PinAttemptResult.wrong");
    case PinAttemptResult::switched:
        return QStringLiteral("PinAttemptResult.switched");
    case PinAttemptResult::wiped:
        return QStringLiteral("PinAttemptResult.wiped");
    }
    // Reached only for a value outside the enumeration. The switch has no default, which lets
    // compilers warn when a new enumerator is not handled.
    return {};
}

// The four references must outlive the guard. The activation and wipe callbacks are called without
// a check and so must be set; an empty warning callback is allowed and turns the warning off.
PinGuard::PinGuard(ProfileScope& scope, AppFlags& flags, PinVerifier& verifier, MainShellReady& shellReady,
                   Activate activate, WipeAll wipeAll, LastAttemptWarning warning, QObject* parent)
    : QObject(parent), _scope(scope), _flags(flags), _verifier(verifier), _shellReady(shellReady),
      _activate(std::move(activate)), _wipeAll(std::move(wipeAll)), _warning(std::move(warning))
{}

QFuture<PinAttemptResult> PinGuard::attemptPin(const base::SecretBytes& pin, bool selectProfile)
{
    // Without selectProfile a PIN that fails here is counted at once, even if it is the other
    // slot's PIN.
    return _verifier.verifyPin(pin, _scope.current())
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this, selectProfile, pin](bool ok) -> QFuture<PinAttemptResult> {
                                   if (ok) {
                                       // A correct PIN clears the count, so only misses in a row
                                       // add up to a wipe.
                                       _flags.setPinFailedCount(0);
                                       return QtFuture::makeReadyFuture(PinAttemptResult::ok);
                                   }
                                   return selectProfile ? tryOtherSlot(pin) : countWrong();
                               }))
        .unwrap();
}

QFuture<PinAttemptResult> PinGuard::tryOtherSlot(const base::SecretBytes& pin)
{
    // The slot is fixed once and captured, so the PIN check and the activation concern the same
    // profile.
    const ProfileSlot other = otherSlot(_scope.current());
    return _verifier.hasPin(other)
        .then(base::continuationContext(), base::whileAlive(this,
                                                            [this, other, pin](bool has) -> QFuture<bool> {
                                                                return has ? _verifier.verifyPin(pin, other)
                                                                           : QtFuture::makeReadyFuture(false);
                                                            }))
        .unwrap()
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this, other](bool matches) -> QFuture<PinAttemptResult> {
                                   if (!matches) {
                                       // A PIN that fits neither slot is counted once, not once
                                       // per slot.
                                       return countWrong();
                                   }
                                   // The count is cleared before the activation starts, so it
                                   // stays cleared even if the activation fails. The switched
                                   // result is given only after the activation has completed.
                                   _flags.setPinFailedCount(0);
                                   return _activate(other).then(base::continuationContext(),
                                                                [] { return PinAttemptResult::switched; });
                               }))
        .unwrap();
}

QFuture<PinAttemptResult> PinGuard::countWrong()
{
    // Always the main slot's threshold: the decoy must not be a way to a lower one.
    const std::int64_t threshold = _flags.pinWipeThreshold(ProfileSlot::main);
    // A threshold of zero or less turns the wipe off, and misses are then not recorded either.
    if (threshold <= 0) {
        return QtFuture::makeReadyFuture(PinAttemptResult::wrong);
    }
    const std::int64_t failed = _flags.pinFailedCount();
    // The current miss is not in the stored count yet, hence the + 1. With a threshold of 5, a
    // stored 3 becomes 4 and the answer is wrong, while a stored 4 leads to the wipe. Using >=
    // also covers a threshold that was lowered below the existing count.
    if (failed + 1 >= threshold) {
        // The count is not raised on this path. If the wipe fails, the stored count still stands
        // one short of the threshold or beyond it, so the next miss tries the wipe again.
        return _wipeAll().then(base::continuationContext(), base::whileAlive(this, [this] {
                                   // This runs only after a successful wipe; a failed one skips
                                   // the continuation and leaves the flag alone.
                                   _shellReady.set(false);
                                   return PinAttemptResult::wiped;
                               }));
    }
    _flags.setPinFailedCount(failed + 1);
    return QtFuture::makeReadyFuture(PinAttemptResult::wrong);
}

QFuture<bool> PinGuard::maybeWarnLastAttempt(QPointer<QObject> context)
{
    const std::int64_t threshold = _flags.pinWipeThreshold(ProfileSlot::main);
    // The stored count already includes the miss just made: with a threshold of 5 the warning
    // appears at a count of 4 and at no other. A closed screen or an empty callback gives false.
    if (threshold <= 0 || threshold - _flags.pinFailedCount() != 1 || !context || !_warning) {
        return QtFuture::makeReadyFuture(false);
    }
    return _warning(context.data()).then(base::continuationContext(), [] { return true; });
}

// ---------------------------------------------------------------- biometrics

bool biometricPromptAllowedNow(const WindowFocus& window)
{
    try {
        // A plain false is final. Only an exception leads on to the lifecycle state below.
        return window.isFocused();
    } catch (const std::exception& e) {
        qDebug().noquote() << QString(kBiometricFocusFailedLine + QString::fromUtf8(e.what()));
    } catch (...) {
        qDebug().noquote() << QString(kBiometricFocusFailedLine + QStringLiteral("unknown error"));
    }
    return window.lifecycleResumed().value_or(true);
}

QFuture<bool> authenticateBiometric(LocalAuthentication& auth, const QString& reason,
                                    const std::optional<QString>& androidTitle)
{
    // The retry may start long after this call returned, so the object is tracked by a QPointer
    // instead of a bare reference.
    QPointer<LocalAuthentication> guarded = &auth;
    return auth.authenticate(reason, androidTitle)
        .then(base::continuationContext(),
              base::whileAlive(&auth,
                               [guarded, reason, androidTitle](QFuture<bool> first) -> QFuture<bool> {
                                   try {
                                       // The continuation receives the future rather than its
                                       // value, so it also runs after a failure, and result()
                                       // rethrows that failure here. Only AuthInProgressError is
                                       // caught; other errors pass on to the caller.
                                       return QtFuture::makeReadyFuture(first.result());
                                   } catch (const AuthInProgressError&) {
                                       qDebug().noquote() << kBiometricInProgressLine.toString();
                                   }
                                   // Reached only after AuthInProgressError. The new request waits
                                   // until the stop has completed, because starting it earlier
                                   // could meet the same running authentication.
                                   return guarded->stopAuthentication()
                                       .then(base::continuationContext(),
                                             base::whileAlive(guarded.data(),
                                                              [guarded, reason, androidTitle] {
                                                                  // This result is not passed through the handler
                                                                  // above, so there is at most one retry.
                                                                  return guarded->authenticate(reason, androidTitle);
                                                              }))
                                       .unwrap();
                               }))
        .unwrap();
}

} // namespace app
