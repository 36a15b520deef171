/*
 * Takes in an armored text envelope or a sealed file and files it in the vault or in a chat. Both
 * paths first let ensureSenderAccepted refuse the sender, then ask routeIntakePeer for the peer:
 * the own address means the vault, another one a chat. For a new chat message the user sent, the
 * peer is also made a contact before its name is asked for. The steps are chained futures, so an
 * exception skips what follows and nothing is stored for a refused sender.
 */
#include "app/services/incoming_intake.h"

#include "app/crypto/envelope.h"
#include "app/crypto/identity_keys.h"
#include "app/models/contact.h"
#include "app/services/app_flags.h"
#include "app/services/archive_store.h"
#include "app/services/file_digest.h"
#include "app/services/secure_store.h"
#include "base/futures.h"
#include "base/guarded_continuation.h"
#include "base/isolate_task.h"
#include "mosswick/src/files/file_helpers.h"

#include <QFile>

#include <algorithm>

namespace app {

namespace {

// Each of these starts both the error's message and its toString(), which keeps the two texts
// equal.
constexpr QLatin1String kBlockedTextStart{"SenderBlockedException("};
constexpr QLatin1String kUnknownTextStart{"UnknownSenderException("};

// What the worker learns from the armored text.
struct OpenedEnvelope
{
    // The armor cut out of the received text; the chat gets this and not the text around it.
    QString armored;
    EnvelopeContent content;
    // Read from the armor, not from the decrypted content.
    QString sender;
};

// Lists each kind once, in the order of first appearance: records of kinds a, b, a give a, b.
QStringList kindsOf(const VaultRecordsMeta& meta)
{
    QStringList kinds;
    for (const TransferRecord& record : meta.records) {
        if (!kinds.contains(record.kind)) {
            kinds.append(record.kind);
        }
    }
    return kinds;
}

void askName(const IntakeServices& services, const QString& peer)
{
    // The callback is optional, and without one the intake goes on with no name asked for.
    if (services.queryPeerName) {
        services.queryPeerName(peer);
    }
}

} // namespace

// The base is built first and copies the address into its message, so moving the parameter into
// the member afterwards loses nothing.
SenderBlockedException::SenderBlockedException(QString address)
    : base::Error(kBlockedTextStart + address + QLatin1Char(')')), _address(std::move(address))
{
}

QString SenderBlockedException::toString() const
{
    return kBlockedTextStart + _address + QLatin1Char(')');
}

// The same order of initialization as above: message first, then the move.
UnknownSenderException::UnknownSenderException(QString address)
    : base::Error(kUnknownTextStart + address + QLatin1Char(')')), _address(std::move(address))
{
}

QString UnknownSenderException::toString() const
{
    return kUnknownTextStart + _address + QLatin1Char(')');
}

// Finds whose conversation an item belongs to. Something from another person goes under that
// sender, whatever the recipients. Something the user sent goes under its sole recipient, so a
// list of just "ABC" gives "abc"; with no recipient, several, or only the user, the result is the
// own address.
QString routeIntakePeer(const QString& ownAddress, const std::optional<QStringList>& recipients,
                        const QString& senderAddress)
{
    // An exact comparison, so both addresses must come in the same letter case.
    if (senderAddress != ownAddress) {
        return senderAddress;
    }
    // A missing list counts as an empty one, which leads to the own address.
    const QStringList listed = recipients.value_or(QStringList{});
    if (listed.size() == 1) {
        // The sender wrote the list as typed; an address in capitals is the same
        // address, and conversations are kept under the lower-case form.
        const QString only = listed.front().toLower();
        if (only != ownAddress) {
            return only;
        }
    }
    return ownAddress;
}

namespace detail {

QFuture<void> ensureSenderAccepted(const IntakeServices& services, const QString& ownAddress,
                                   const QString& senderAddress)
{
    // The user's own items skip the block list and the contacts-only setting, as one's own address
    // need not be among the contacts.
    if (senderAddress == ownAddress) {
        return base::readyFuture();
    }
    // The continuation runs after this call has returned, so it captures the two services it needs
    // and not the reference to the struct.
    SecureStore* store = &services.secureStore;
    AppFlags* flags = &services.flags;
    return store->isBlocked(senderAddress)
        .then(base::continuationContext(),
              base::whileAlive(store,
                               [store, flags, senderAddress](bool blocked) -> QFuture<void> {
                                   // Checked before the contacts, so a blocked sender is reported
                                   // as blocked even when also a contact.
                                   if (blocked) {
                                       throw SenderBlockedException(senderAddress);
                                   }
                                   // Read only once the block lookup is done, so the setting as it
                                   // is at that moment applies. When it is off, the contacts are
                                   // not loaded at all.
                                   if (!flags->contactsOnlyIntake()) {
                                       return base::readyFuture();
                                   }
                                   // An exception thrown in here reaches the caller through the
                                   // unwrapped future, just as the one for a blocked sender does.
                                   return store->loadContacts().then([senderAddress](const QList<Contact>& contacts) {
                                       const bool known =
                                           std::any_of(contacts.cbegin(), contacts.cend(),
                                                       [&](const Contact& c) { return c.address() == senderAddress; });
                                       if (!known) {
                                           throw UnknownSenderException(senderAddress);
                                       }
                                   });
                               }))
        .unwrap();
}

} // namespace detail

QFuture<void> ensureRecipientContact(const IntakeServices& services, const QString& ownAddress, const QString& peer,
                                     const QString& senderAddress)
{
    // Only the peer of an item the user sent is added; receiving something from a stranger does
    // not make the stranger a contact.
    if (senderAddress != ownAddress) {
        return base::readyFuture();
    }
    // Touched here: the edit itself runs off the UI thread, away from the clock.
    const Contact added = Contact(peer).touched(services.clock);
    // One read-change-write of the list, so a contact saved meanwhile is not lost.
    return services.secureStore
        .editContacts([added](const QList<Contact>& stored) -> std::optional<QList<Contact>> {
            // Looked up inside the edit, on the list it hands over, so the check and the append
            // see the same contacts.
            const bool known = std::any_of(stored.cbegin(), stored.cend(),
                                           [&](const Contact& c) { return c.address() == added.address(); });
            // No list is returned for a known address, so the existing contact stays as it is and
            // is not replaced by the bare one made above.
            if (known) {
                return std::nullopt;
            }
            QList<Contact> next = stored;
            next.append(added);
            return next;
        })
        .then([](bool) {});
}

QFuture<EnvelopeIntake> intakeIncomingEnvelope(const IntakeServices& services, const QString& text,
                                               const IdentityKeys& keys)
{
    // Copied because the continuations outlive this call and the caller's struct may be gone by
    // then; the copy still refers to the same services.
    const IntakeServices s = services;
    QString ownAddress;
    // A failure here becomes a failed future, so the caller handles it the same way as one from
    // the later steps.
    try {
        ownAddress = keys.address();
    } catch (const base::Error&) {
        return QtFuture::makeExceptionalFuture<EnvelopeIntake>(std::current_exception());
    }
    // The chat service guards the lifetime of the continuations that take this context.
    QObject* context = &s.chats;
    // Opening costs little for a short text but an envelope may be large.
    return base::runInWorker([text, keys]() {
               OpenedEnvelope opened;
               // The three steps run before the sender is checked, because the sender is known
               // only from the armor. If one of them throws, nothing has been looked up or stored
               // yet.
               opened.armored = extractArmor(text);
               opened.content = decryptEnvelope(opened.armored, keys);
               opened.sender = senderAddressFromArmor(opened.armored);
               return opened;
           })
        .then(base::continuationContext(),
              base::whileAlive(
                  context,
                  [s, ownAddress, context](const OpenedEnvelope& opened) {
                      // The content is already decrypted here but kept in memory only; it must not
                      // be stored before this check has passed.
                      return detail::ensureSenderAccepted(s, ownAddress, opened.sender)
                          .then(
                              base::continuationContext(),
                              base::whileAlive(
                                  context,
                                  [s, ownAddress, opened]() -> QFuture<IntakeDestination> {
                                      const EnvelopeContent& c = opened.content;
                                      const QString peer = routeIntakePeer(ownAddress, c.recipients, opened.sender);
                                      if (peer == ownAddress) {
                                          // An envelope for the vault carries either records in
                                          // its metadata or a plain note. The metadata decides:
                                          // what does not parse as records is saved as a note from
                                          // the text.
                                          const std::optional<VaultRecordsMeta> records =
                                              VaultRecordsMeta::parse(c.meta);
                                          if (!records) {
                                              return s.notes.addNote(c.text, c.sentAt)
                                                  .then([](const VaultNotesResult& r) {
                                                      return IntakeDestination(IntakeToVault{r});
                                                  });
                                          }
                                          // The kinds are captured by value, because the parsed
                                          // records are local to this lambda and the import
                                          // completes after it has returned.
                                          return importVaultRecords(s.vault, s.passkeys, s.clock, *records, c.sentAt)
                                              .then([kinds = kindsOf(*records)](const VaultRecordsImportResult& r) {
                                                  return IntakeDestination(IntakeToVaultRecords{r, kinds});
                                              });
                                      }
                                      return s.chats
                                          .addIncoming(opened.armored, c.meta, ownAddress, peer, opened.sender,
                                                       c.sentAt, c.text)
                                          .then(base::continuationContext(),
                                                base::whileAlive(&s.chats,
                                                                 [s, ownAddress, peer,
                                                                  sender = opened.sender](const ChatIntakeResult& r) {
                                                                     // A repeated envelope leaves the contacts untouched,
                                                                     // so a contact the user has since removed does not
                                                                     // return.
                                                                     QFuture<void> contact =
                                                                         r.isNew ? ensureRecipientContact(s, ownAddress,
                                                                                                          peer, sender)
                                                                                 : base::readyFuture();
                                                                     return contact.then(
                                                                         base::continuationContext(),
                                                                         base::whileAlive(&s.chats, [s, peer, r]() {
                                                                             // Asked for after the contact step, and for a
                                                                             // repeated envelope too; the file path below asks
                                                                             // only for a new message.
                                                                             askName(s, peer);
                                                                             return IntakeDestination(IntakeToChat{r});
                                                                         }));
                                                                 }))
                                          .unwrap();
                                  }))
                          .unwrap()
                          .then([opened](const IntakeDestination& destination) {
                              // The destination tells only where the item went, so the opened
                              // content and the sender are added for the caller.
                              return EnvelopeIntake{opened.content, opened.sender, destination};
                          });
                  }))
        .unwrap();
}

// Sender, recipients and display data come from the given info, so the file itself is not unsealed
// here. Accepting and routing follow the same rules as for an envelope.
QFuture<IntakeDestination> intakeIncomingQvf(const IntakeServices& services, const QvfInfo& info,
                                             const QString& ownAddress, const QString& qvfPath)
{
    const IntakeServices s = services;
    QObject* context = &s.chats;
    return detail::ensureSenderAccepted(s, ownAddress, info.sender)
        .then(
            base::continuationContext(),
            base::whileAlive(
                context,
                [s, info, ownAddress, qvfPath, context]() -> QFuture<IntakeDestination> {
                    const QString peer = routeIntakePeer(ownAddress, info.to, info.sender);
                    if (peer == ownAddress) {
                        // The vault gets the received path directly; the digest and the archive
                        // copy below are made only for chats.
                        return s.notes.addFile(qvfPath, info.sentAt, false, info.name, info.size)
                            .then([](const VaultNotesResult& r) { return IntakeDestination(IntakeToVault{r}); });
                    }
                    // Taken from the sealed file as received, and later handed to the chat service
                    // with the message.
                    return fileSha256(qvfPath)
                        .then(
                            base::continuationContext(),
                            base::whileAlive(
                                context,
                                [s, info, ownAddress, qvfPath, peer, context](const QString& digest) {
                                    const QString name = s.archive.newQvfName();
                                    // The full path serves the copying and any removal; the
                                    // message is given only the name.
                                    const QString target = s.archive.resolveQvf(peer, name);
                                    // The archive keeps the file exactly as received, still sealed.
                                    return base::runInWorker(
                                               [qvfPath, target]() { mosswick::copyFileTo(qvfPath, target, {}); })
                                        .then(base::continuationContext(),
                                              base::whileAlive(context,
                                                               [s, info, ownAddress, peer, digest, name]() {
                                                                   // Added after the copy has succeeded, so no message
                                                                   // is made for a file that is missing from the
                                                                   // archive.
                                                                   return s.chats.addIncomingFile(
                                                                       info.name, info.size, info.note, ownAddress,
                                                                       peer, info.sender, info.sentAt, digest, name);
                                                               }))
                                        .unwrap()
                                        .onFailed(base::continuationContext(),
                                                  base::whileAlive(context,
                                                                   [target](const base::Error& e) -> ChatIntakeResult {
                                                                       // No message refers to the copy: it must not
                                                                       // stay behind.
                                                                       QFile::remove(target);
                                                                       // Raised again so that the caller sees the original
                                                                       // error; the return after it only satisfies the
                                                                       // return type. This handler stands before the
                                                                       // contact step on purpose: once the message exists,
                                                                       // a failing contact edit must not remove the file it
                                                                       // refers to.
                                                                       e.raise();
                                                                       return {};
                                                                   }))
                                        .then(base::continuationContext(),
                                              base::whileAlive(
                                                  context,
                                                  [s, info, ownAddress, peer, target](const ChatIntakeResult& r) {
                                                      // The file is already in the chat from an earlier
                                                      // intake, so the copy just made is surplus. The
                                                      // contact and name steps are skipped as well.
                                                      if (!r.isNew) {
                                                          QFile::remove(target);
                                                          return base::readyFuture(IntakeDestination(IntakeToChat{r}));
                                                      }
                                                      // If this fails, the returned future fails too,
                                                      // although the message and its file are kept.
                                                      return ensureRecipientContact(s, ownAddress, peer, info.sender)
                                                          .then(base::continuationContext(),
                                                                base::whileAlive(&s.chats, [s, peer, r]() {
                                                                    // Runs only after the contact edit has succeeded, so
                                                                    // a name that arrives can find the contact in place.
                                                                    askName(s, peer);
                                                                    return IntakeDestination(IntakeToChat{r});
                                                                }));
                                                  }))
                                        .unwrap();
                                }))
                        .unwrap();
                }))
        .unwrap();
}

} // namespace app
