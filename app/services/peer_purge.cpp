#include "app/services/peer_purge.h"

namespace app {

namespace {

QFuture<void> purgeEach(SecureStore& store, const DeleteChat& deleteChat, QStringList remaining)
{
    if (remaining.isEmpty()) {
        return QtFuture::makeReadyFuture();
    }
    const QString address = remaining.takeFirst();
    return deleteChat(address)
        .then(&store,
              [&store, address] {
                  return store.deleteAvatar(SecureStore::contactAvatarKey(address), store.contactsRevision());
              })
        .unwrap()
        .then(&store, [&store, deleteChat, remaining] { return purgeEach(store, deleteChat, remaining); })
        .unwrap();
}

} // namespace

QFuture<void> purgePeers(SecureStore& store, const DeleteChat& deleteChat, const QStringList& addresses)
{
    QStringList unique = addresses;
    unique.removeDuplicates(); // keeps the first of each
    return store.loadContacts()
        .then(&store,
              [&store, unique](QList<Contact> contacts) -> QFuture<void> {
                  const qsizetype removed =
                      contacts.removeIf([&unique](const Contact& c) { return unique.contains(c.address()); });
                  return removed > 0 ? store.saveContacts(contacts) : QtFuture::makeReadyFuture();
              })
        .unwrap()
        .then(&store, [&store, deleteChat, unique] { return purgeEach(store, deleteChat, unique); })
        .unwrap();
}

} // namespace app
