/*
 * Peers are erased in two stages: one removal for all their contacts, then a chain of futures that
 * works through the addresses one by one. Each link starts only in the continuation of the one
 * before it, so deletions never overlap and a failure skips the rest.
 */
#include "app/services/peer_purge.h"
#include "base/guarded_continuation.h"

namespace app {

namespace {

// Recursion replaces a loop here: every call takes the head of its own copy of the list and passes
// on the rest, so [a, b] continues as [b] and ends with [].
QFuture<void> purgeEach(SecureStore& store, const DeleteChat& deleteChat, QStringList remaining)
{
    if (remaining.isEmpty()) {
        return QtFuture::makeReadyFuture();
    }
    const QString address = remaining.takeFirst();
    return deleteChat(address)
        .then(base::continuationContext(),
              base::whileAlive(&store,
                               [&store, address] {
                                   // The contacts revision is read when this step runs, after the
                                   // conversation is deleted, not when the purge began.
                                   return store.deleteAvatar(SecureStore::contactAvatarKey(address),
                                                             store.contactsRevision());
                               }))
        .unwrap()
        .then(base::continuationContext(),
              base::whileAlive(&store,
                               [&store, deleteChat, remaining] { return purgeEach(store, deleteChat, remaining); }))
        .unwrap();
}

} // namespace

QFuture<void> purgePeers(SecureStore& store, const DeleteChat& deleteChat, const QStringList& addresses)
{
    // A repeated address would otherwise have its conversation and avatar deleted twice: [a, b, a]
    // becomes [a, b].
    QStringList unique = addresses;
    unique.removeDuplicates(); // keeps the first of each
    // The contacts go in one read-change-write, so a contact added meanwhile stays.
    return store.removeContacts(unique)
        .then(base::continuationContext(),
              base::whileAlive(
                  &store, [&store, deleteChat, unique](qsizetype) { return purgeEach(store, deleteChat, unique); }))
        .unwrap();
}

} // namespace app
