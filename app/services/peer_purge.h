#pragma once

#include "app/services/secure_store.h"

#include <QFuture>
#include <QString>
#include <QStringList>

#include <functional>

namespace app {

// The chat store's deletion of one conversation: its messages, summary and the
// peer's archive folder, with a deletion record for backups and the cloud copy.
using DeleteChat = std::function<QFuture<void>(const QString& peer)>;

// Removes everything the active profile keeps about the peers: the contacts (one
// write, only when one of them was a contact), then per address in order its
// conversation and its avatar. The block list and the other profile stay. The
// first failing step ends it; what went before stays gone.
[[nodiscard]] QFuture<void> purgePeers(SecureStore& store, const DeleteChat& deleteChat, const QStringList& addresses);

} // namespace app
