/*
 * Folds a backup payload into the local stores in four asynchronous steps: deletions, contacts,
 * chats, vault. The steps share one Run, kept alive by the shared pointer their continuations
 * capture, and each starts only once the step before it has finished. The order matters: the
 * deletions settle the tombstone set that later steps filter against, the contact step leaves the
 * contacts the chat step attaches to its items, and the chat step sets aside the messages to
 * oneself that the vault step turns into notes. A failure skips the remaining steps, and nothing
 * here undoes what earlier ones wrote.
 */
#include "app/services/backup_merge.h"

#include "app/models/stored_time.h"
#include "app/services/archive_store.h"
#include "app/services/chat_store.h"
#include "app/services/secure_store.h"
#include "app/services/vault_notes.h"
#include "app/services/vault_store.h"
#include "base/futures.h"
#include "base/guarded_continuation.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <utility>

namespace app {

namespace {

// Labels for the timing lines of endStep, in the order the steps run.
const QString kStepTombstones = QStringLiteral("tombstones");
const QString kStepContacts = QStringLiteral("contacts");
const QString kStepChats = QStringLiteral("chats");
const QString kStepVault = QStringLiteral("vault");

std::int64_t contactTime(const Contact& contact)
{
    // A contact without a time counts as 0, so it loses to one with a positive time and ties with
    // another that has none.
    return contact.updatedAt().value_or(0);
}

// The time of each conversation deletion, by peer address.
QHash<QString, std::int64_t> chatDeletions(const QList<Tombstone>& tombstones)
{
    QHash<QString, std::int64_t> at;
    for (const Tombstone& t : tombstones) {
        if (t.kind() == TombstoneKind::chat) {
            at.insert(t.subject(), t.at());
        }
    }
    return at;
}

// One contact per address, the one the merge rule would keep when a payload
// names an address twice, so that a second merge finds nothing to change.
QList<Contact> foldByAddress(const QList<Contact>& contacts)
{
    OrderedMap<Contact> byAddress;
    for (const Contact& c : contacts) {
        const Contact* earlier = byAddress.find(c.address());
        // A tie goes to the later entry, as it goes to the incoming contact in mergeContacts.
        // Times 5, 9, 9 for one address keep the third entry; 9 then 5 keeps the first.
        if (!earlier || contactTime(c) >= contactTime(*earlier)) {
            byAddress.insert(c.address(), c);
        }
    }
    QList<Contact> out;
    for (const auto& [address, c] : byAddress) {
        out.append(c);
    }
    return out;
}

// The state of one merge, shared by its steps.
struct Run
{
    Run(BackupMergeStores s, BackupPayload p, bool canonicalize)
        : stores(std::move(s)), payload(std::move(p)), canonicalizeLedgers(canonicalize)
    {}

    // The stores are held by reference, while the payload is the run's own copy, so the caller's
    // payload may go away while the merge is still under way.
    BackupMergeStores stores;
    BackupPayload payload;
    bool canonicalizeLedgers = false;
    QString own;
    TombstoneSet tombstones; // the local set, with the payload's newer ones once recorded
    BackupMergeResult result;
    // One item per peer, in the order the peers were first touched. peerIndex maps an address to
    // its position here, which stays valid because items are only appended, never removed or
    // reordered.
    QList<PeerMergeItem> peers;
    QHash<QString, qsizetype> peerIndex;
    // Vault items are gathered in three lists so that finish can put out deletions, additions and
    // updates as separate groups.
    QList<VaultMergeItem> vaultDeleted;
    QList<VaultMergeItem> vaultAdded;
    QList<VaultMergeItem> vaultUpdated;
    OrderedMap<Contact> contacts; // the contacts after the contact step, by address
    QList<Contact> survivors;     // incoming contacts no conversation deletion covers
    // Messages filed under the user's own address, less the deleted ones. mergeChats fills this
    // and mergeVault reads it.
    QList<ChatMessage> ownMessages;
    std::int64_t stepStartMicros = 0;

    // The archive store is the object whose lifetime guards the continuations of the merge.
    [[nodiscard]] QObject* context() const { return &stores.archive; }

    // Created on first need with the change of that moment; later steps keep its kind.
    PeerMergeItem& item(const QString& peer, SyncChange change)
    {
        // The reference returned points into a list that may reallocate on the next append, so
        // finish using it before calling item for another peer. A peer whose chat was deleted in
        // step 1 and whose contact comes back in step 2 stays one item marked deleted, now with
        // the contact filled in.
        const auto it = peerIndex.constFind(peer);
        if (it != peerIndex.constEnd()) {
            return peers[*it];
        }
        // Taken before the append, so the size is the position the new item is about to get: with
        // two items present, the third is indexed as 2.
        peerIndex.insert(peer, peers.size());
        peers.append(PeerMergeItem{.change = change, .peer = peer, .contact = std::nullopt});
        return peers.last();
    }

    [[nodiscard]] std::int64_t nowMicros() const { return stores.clock.nowMicros(); }

    void debug(const QString& line) const { stores.debugLog(line); }

    void endStep(const QString& name)
    {
        // One clock reading both ends this step and starts the next, so no time falls between
        // them. The division drops the fraction: 2999 microseconds are logged as 2 ms.
        const std::int64_t now = nowMicros();
        debug(kBackupMergeTag + name + QStringLiteral(": ") + QString::number((now - stepStartMicros) / 1000) +
              QStringLiteral(" ms"));
        stepStartMicros = now;
    }
};

using RunPtr = std::shared_ptr<Run>;

// Runs `step` for each item, each after the one before has finished.
template <typename T, typename F> QFuture<void> inOrder(QObject* context, const QList<T>& items, F step)
{
    // Starting from a finished future makes an empty list give a finished result. The whole chain
    // is built at once, but a step is called only when its predecessor is done, and a failed step
    // passes its error to the end without running the rest. Each item is captured by copy because
    // the list may be gone by then.
    QFuture<void> chain = base::readyFuture();
    for (const T& item : items) {
        chain =
            chain.then(base::continuationContext(), base::whileAlive(context, [step, item]() { return step(item); }))
                .unwrap();
    }
    return chain;
}

// -- Step 1: deletions the other side knows and this side does not.

QFuture<void> removeContactsOfDeletedChats(const RunPtr& run, const QHash<QString, std::int64_t>& chatAt)
{
    // Carries the removed contacts out of the edit callback, since the continuation receives only
    // a bool. The callback replaces the list rather than adding to it.
    auto doomed = std::make_shared<QList<Contact>>();
    return run->stores.secureStore
        .editContacts([chatAt, doomed](const QList<Contact>& stored) -> std::optional<QList<Contact>> {
            QList<Contact> kept;
            QList<Contact> gone;
            for (const Contact& c : stored) {
                // A deletion wins a tie. With a chat deleted at 500, a contact last changed at 500
                // goes and one changed at 501 stays; a contact without a time counts as 0.
                const auto it = chatAt.constFind(c.address());
                (it != chatAt.constEnd() && *it >= contactTime(c) ? gone : kept).append(c);
            }
            *doomed = gone;
            // With no contact to remove, no list is handed back, rather than an unchanged copy.
            return gone.isEmpty() ? std::nullopt : std::optional<QList<Contact>>(kept);
        })
        .then(base::continuationContext(),
              base::whileAlive(
                  run->context(),
                  [run, doomed](bool) {
                      SecureStore& store = run->stores.secureStore;
                      // Avatars go only after the contact edit has finished, one at a time. The
                      // contacts revision is read when each deletion starts, not when the chain is
                      // built, so it already reflects that edit.
                      return inOrder(run->context(), *doomed, [run, &store](const Contact& c) {
                          return store
                              .deleteAvatar(SecureStore::contactAvatarKey(c.address()), store.contactsRevision())
                              .then(base::continuationContext(), base::whileAlive(run->context(), [run, c]() {
                                        // The item keeps a copy of the contact because the stored
                                        // one is gone by now. If deleting messages has already
                                        // made an item for this peer, that one is filled in.
                                        run->item(c.address(), SyncChange::deleted).contact = c;
                                    }));
                      });
                  }))
        .unwrap()
        .then(base::continuationContext(), base::whileAlive(run->context(), [run, doomed]() {
                  // The deleted total mixes kinds: messages, contacts and vault records all add to
                  // it.
                  run->result.deleted += static_cast<int>(doomed->size());
              }));
}

// Works outward from the messages to the contacts of deleted chats, then the vault, and records
// the tombstones last.
QFuture<void> applyTombstones(const RunPtr& run)
{
    return run->stores.archive.tombstones()
        .then(
            base::continuationContext(),
            base::whileAlive(
                run->context(),
                [run](const TombstoneSet& local) -> QFuture<void> {
                    // Kept even if the payload brings nothing new, because the later steps filter
                    // incoming data against the local deletions too.
                    run->tombstones = local;
                    const QList<Tombstone> fresh = run->payload.tombstones.newerThan(local);
                    if (fresh.isEmpty()) {
                        return base::readyFuture();
                    }
                    // Grouped by peer so that a conversation with many deleted messages is handled
                    // in one call.
                    OrderedMap<QSet<QString>> digests; // peer -> digests of its deleted messages
                    for (const Tombstone& t : fresh) {
                        // A message tombstone without a peer cannot be assigned to a conversation
                        // and is passed over here; it is still recorded with the others at the
                        // end.
                        if (t.kind() == TombstoneKind::msg && t.peer()) {
                            // value returns a copy, or an empty set for a new peer, so the
                            // enlarged set has to be put back.
                            QSet<QString> set = digests.value(*t.peer());
                            set.insert(t.subject());
                            digests.insert(*t.peer(), set);
                        }
                    }
                    const QHash<QString, std::int64_t> chatAt = chatDeletions(fresh);
                    QStringList peers = digests.keys();
                    for (const Tombstone& t : fresh) {
                        // A peer with both deleted messages and a deleted chat is already listed
                        // through its digests. Listing it once lets a single call carry both the
                        // deletion time and the digests.
                        if (t.kind() == TombstoneKind::chat && !peers.contains(t.subject())) {
                            peers.append(t.subject());
                        }
                    }
                    return inOrder(run->context(), peers,
                                   [run, digests, chatAt](const QString& peer) {
                                       const auto at = chatAt.constFind(peer);
                                       const bool wholeChat = at != chatAt.constEnd();
                                       // A time is passed only for a deleted conversation; without
                                       // one, the call names just the individual messages. A peer
                                       // with only a chat deletion passes an empty digest set.
                                       return run->stores.chats
                                           .applyRemoteDeletions(
                                               peer, wholeChat ? std::optional<std::int64_t>(*at) : std::nullopt,
                                               digests.value(peer))
                                           .then(base::continuationContext(),
                                                 base::whileAlive(run->context(), [run, peer, wholeChat](int removed) {
                                                     run->result.deleted += removed;
                                                     // A peer that lost no messages gets no item at this
                                                     // point, so deletions that found nothing to remove
                                                     // do not show up as changes.
                                                     if (removed > 0) {
                                                         run->item(peer, wholeChat ? SyncChange::deleted
                                                                                   : SyncChange::updated)
                                                             .deleted += removed;
                                                     }
                                                 }));
                                   })
                        .then(base::continuationContext(),
                              base::whileAlive(run->context(),
                                               [run, chatAt]() {
                                                   return chatAt.isEmpty() ? base::readyFuture()
                                                                           : removeContactsOfDeletedChats(run, chatAt);
                                               }))
                        .unwrap()
                        .then(
                            base::continuationContext(),
                            base::whileAlive(run->context(),
                                             [run, fresh]() { return run->stores.vault.applyRemoteDeletions(fresh); }))
                        .unwrap()
                        .then(base::continuationContext(),
                              base::whileAlive(run->context(),
                                               [run, fresh](const QList<VaultRecord>& removed) {
                                                   run->result.deleted += static_cast<int>(removed.size());
                                                   for (const VaultRecord& r : removed) {
                                                       run->vaultDeleted.append(VaultMergeItem{SyncChange::deleted, r});
                                                   }
                                                   // Recorded only after the deletions they stand for: a merge
                                                   // that failed before this point finds them fresh again.
                                                   return run->stores.archive.addTombstones(fresh);
                                               }))
                        .unwrap()
                        .then(base::continuationContext(), base::whileAlive(run->context(), [run, fresh]() {
                                  // The copy in memory follows only once the archive has recorded
                                  // them. From here on, the set holds the deletions of both sides.
                                  run->tombstones.addAll(fresh);
                                  // Newly recorded tombstones are a change in themselves, even if
                                  // no message, contact or record was removed.
                                  run->result.changed = true;
                              }));
                }))
        .unwrap();
}

// -- Step 2: contacts and their avatars.

struct ContactsOutcome
{
    // Filled inside the contact edit and copied to the run afterwards: the full contact set after
    // the merge, changed or not.
    OrderedMap<Contact> contacts;
    QList<Contact> survivors;
    QList<std::pair<SyncChange, Contact>> changes; // in payload order
};

// The newer contact wins, and a tie goes to the incoming one. Avatars and empty conversations
// follow once the contact list is written, so that chats exist before step 3 imports messages.
QFuture<void> mergeContacts(const RunPtr& run)
{
    auto outcome = std::make_shared<ContactsOutcome>();
    const QList<Contact> incoming = foldByAddress(run->payload.contacts);
    // Built from the combined set, so a conversation deleted only on this side also keeps its old
    // contact from coming back.
    const QHash<QString, std::int64_t> chatAt = chatDeletions(run->tombstones.items());
    // Read and written in one transaction, so that a contact saved meanwhile stays.
    return run->stores.secureStore
        .editContacts([incoming, chatAt, outcome](const QList<Contact>& stored) -> std::optional<QList<Contact>> {
            ContactsOutcome o;
            for (const Contact& local : stored) {
                o.contacts.insert(local.address(), local);
            }
            for (const Contact& c : incoming) {
                const std::int64_t w = contactTime(c);
                const auto deletedAt = chatAt.constFind(c.address());
                // The same tie rule as in step 1: a deletion at 500 drops an incoming contact of
                // 500 and lets one of 501 through.
                if (deletedAt != chatAt.constEnd() && *deletedAt >= w) {
                    continue;
                }
                // Counted as a survivor even when the local copy turns out newer or equal, since
                // avatars and ensureChat go by this list and not by the changes.
                o.survivors.append(c);
                const Contact* local = o.contacts.find(c.address());
                if (!local) {
                    o.contacts.insert(c.address(), c);
                    o.changes.append({SyncChange::added, c});
                } else if (w >= contactTime(*local) && *local != c) {
                    o.contacts.insert(c.address(), c);
                    o.changes.append({SyncChange::updated, c});
                }
            }
            *outcome = o;
            // The outcome is already stored by now, so the survivors reach the next step even
            // though no contact list is returned.
            if (o.changes.isEmpty()) {
                return std::nullopt;
            }
            QList<Contact> list;
            for (const auto& [address, c] : o.contacts) {
                list.append(c);
            }
            // Names are compared in lower case by character code, not by the rules of a language.
            // Equal names keep their order in the map.
            std::stable_sort(list.begin(), list.end(), [](const Contact& a, const Contact& b) {
                return a.name().toLower() < b.name().toLower();
            });
            return list;
        })
        .then(base::continuationContext(),
              base::whileAlive(
                  run->context(),
                  [run, outcome](bool) {
                      for (const auto& [change, c] : outcome->changes) {
                          run->item(c.address(), change).contact = c;
                          (change == SyncChange::added ? run->result.added : run->result.updated) += 1;
                      }
                      if (!outcome->changes.isEmpty()) {
                          run->result.changed = true;
                      }
                      run->contacts = outcome->contacts;
                      run->survivors = outcome->survivors;

                      // Avatars are accepted for the user's own address and for surviving
                      // contacts. One for an address whose contact is absent from the payload or
                      // covered by a deletion is dropped.
                      QSet<QString> taken{run->own};
                      for (const Contact& c : run->survivors) {
                          taken.insert(c.address());
                      }
                      QList<std::pair<QString, QByteArray>> avatars;
                      for (const auto& [address, bytes] : run->payload.avatars) {
                          if (taken.contains(address)) {
                              avatars.append({address, bytes});
                          }
                      }
                      SecureStore& store = run->stores.secureStore;
                      return inOrder(run->context(), avatars,
                                     [&store](const std::pair<QString, QByteArray>& avatar) {
                                         return store.saveAvatar(SecureStore::contactAvatarKey(avatar.first),
                                                                 avatar.second, store.contactsRevision());
                                     })
                          .then(base::continuationContext(),
                                base::whileAlive(run->context(),
                                                 [run]() {
                                                     return inOrder(
                                                         run->context(), run->survivors, [run](const Contact& c) {
                                                             // Called for each survivor, including those whose
                                                             // contact did not change.
                                                             return run->stores.chats.ensureChat(c.address());
                                                         });
                                                 }))
                          .unwrap();
                  }))
        .unwrap();
}

// -- Step 3: messages, and the ledgers of the cloud copy.

QFuture<void> mergeChats(const RunPtr& run)
{
    OrderedMap<QList<ChatMessage>> incoming;
    for (const auto& [peer, messages] : run->payload.chats) {
        QList<ChatMessage> kept;
        for (const ChatMessage& m : messages) {
            // The test uses the combined tombstones, so messages deleted on either side are not
            // brought back by the import.
            if (!run->tombstones.coversMessage(peer, m.armorSha(), storedMs(m.at()))) {
                kept.append(m);
            }
        }
        // A peer whose messages were all deleted is left out altogether, rather than passed on
        // with an empty list.
        if (kept.isEmpty()) {
            continue;
        }
        if (peer == run->own) {
            run->ownMessages = kept;
        } else {
            incoming.insert(peer, kept);
        }
    }
    QFuture<void> merged = base::readyFuture();
    if (!incoming.isEmpty()) {
        merged = run->stores.chats.importMerge(incoming).then(
            base::continuationContext(), base::whileAlive(run->context(), [run](const OrderedMap<int>& added) {
                for (const auto& [peer, count] : added) {
                    run->result.messagesAdded += count;
                    PeerMergeItem& item = run->item(peer, SyncChange::updated);
                    item.messages += count;
                    // An item from an earlier step may already hold its contact. Otherwise it
                    // comes from the merged contact set, and a peer who is not a contact keeps an
                    // item without one.
                    if (!item.contact) {
                        if (const Contact* c = run->contacts.find(peer)) {
                            item.contact = *c;
                        }
                    }
                }
                if (run->result.messagesAdded > 0) {
                    run->result.changed = true;
                }
            }));
    }
    // Ledgers are touched only on the caller's request; otherwise the step ends with the message
    // import.
    if (!run->canonicalizeLedgers) {
        return merged;
    }
    QList<std::pair<QString, QList<base::Json>>> ledgers;
    for (const auto& [peer, lines] : run->payload.ledgerLines) {
        if (peer != run->own) {
            ledgers.append({peer, lines});
        }
    }
    return merged
        .then(
            base::continuationContext(),
            base::whileAlive(
                run->context(),
                [run, ledgers]() {
                    // Runs after the message import, one ledger at a time, with the user's own
                    // ledger excluded. Only a ledger that was really rewritten marks the merge as
                    // a change.
                    return inOrder(run->context(), ledgers, [run](const std::pair<QString, QList<base::Json>>& ledger) {
                        return run->stores.archive.canonicalizeLedger(ledger.first, ledger.second, run->tombstones)
                            .then(base::continuationContext(), base::whileAlive(run->context(), [run](bool rewritten) {
                                      if (rewritten) {
                                          run->result.changed = true;
                                      }
                                  }));
                    });
                }))
        .unwrap();
}

// -- Step 4: vault records, folders, and notes from the messages to oneself.

QFuture<void> mergeVault(const RunPtr& run)
{
    const BackupPayload& p = run->payload;
    // Tells whether the payload held anything for the vault, not whether anything was merged. It
    // relies on ownMessages, so the chat step must have run first.
    run->result.hasVaultData = !p.records.isEmpty() || !p.folders.isEmpty() || !run->ownMessages.isEmpty();
    QFuture<void> records = base::readyFuture();
    // Folders alone are enough to call the vault, since a payload may carry folders without
    // records.
    if (!p.records.isEmpty() || !p.folders.isEmpty()) {
        records = run->stores.vault.importMerge(p.records, p.folders, run->tombstones)
                      .then(base::continuationContext(),
                            base::whileAlive(run->context(), [run](const VaultMergeResult& merged) {
                                // Added to rather than set, because notes join the same total
                                // below; updates have this one source and are assigned.
                                run->result.vaultAdded += static_cast<int>(merged.added.size());
                                run->result.vaultUpdated = static_cast<int>(merged.updated.size());
                                for (const VaultRecord& r : merged.added) {
                                    run->vaultAdded.append(VaultMergeItem{SyncChange::added, r});
                                }
                                for (const VaultRecord& r : merged.updated) {
                                    run->vaultUpdated.append(VaultMergeItem{SyncChange::updated, r});
                                }
                                if (!merged.added.isEmpty() || !merged.updated.isEmpty()) {
                                    run->result.changed = true;
                                }
                            }));
    }
    if (run->ownMessages.isEmpty()) {
        return records;
    }
    // Notes are absorbed only after the vault import has finished, so the two do not write at the
    // same time.
    return records
        .then(base::continuationContext(),
              base::whileAlive(run->context(),
                               [run]() {
                                   const QString folder = run->stores.archive.peerDir(run->own);
                                   return run->stores.notes.absorbChat(run->ownMessages, run->own, folder);
                               }))
        .unwrap()
        .then(base::continuationContext(), base::whileAlive(run->context(), [run](int notes) {
                  // Notes raise the count but make no item: 3 added records and 2 notes give a
                  // total of 5 with 3 added vault items.
                  run->result.vaultAdded += notes;
                  if (notes > 0) {
                      run->result.changed = true;
                  }
              }));
}

BackupMergeResult finish(const Run& run)
{
    BackupMergeResult result = run.result;
    // A vault that could not be read does not stop the merge; the error is handed on beside
    // whatever else was merged.
    result.vaultReadError = run.payload.vaultReadError;
    // Peers come first in the order they were touched, then vault deletions, additions and
    // updates.
    for (const PeerMergeItem& item : run.peers) {
        result.items.append(item);
    }
    for (const QList<VaultMergeItem>* list : {&run.vaultDeleted, &run.vaultAdded, &run.vaultUpdated}) {
        for (const VaultMergeItem& item : *list) {
            result.items.append(item);
        }
    }
    return result;
}

} // namespace

BackupPayload BackupPayload::fromZip(const ArchiveZipData& zip)
{
    // The three keyed collections start empty because the payload keeps them in another map type;
    // the loops below copy them entry by entry, in the zip's iteration order.
    BackupPayload payload{
        .contacts = zip.contacts,
        .chats = {},
        .settings = zip.settings,
        .records = zip.vaultRecords,
        .folders = zip.vaultFolders,
        .ledgerLines = {},
        .avatars = {},
        .vaultReadError = zip.vaultReadError,
        .tombstones = zip.tombstones,
    };
    for (auto it = zip.chats.constBegin(); it != zip.chats.constEnd(); ++it) {
        payload.chats.insert(it.key(), it.value());
    }
    for (auto it = zip.ledgerLines.constBegin(); it != zip.ledgerLines.constEnd(); ++it) {
        payload.ledgerLines.insert(it.key(), it.value());
    }
    for (auto it = zip.avatars.constBegin(); it != zip.avatars.constEnd(); ++it) {
        payload.avatars.insert(it.key(), it.value());
    }
    return payload;
}

QFuture<BackupMergeResult> mergeBackupPayload(const BackupMergeStores& stores, const BackupPayload& payload,
                                              bool canonicalizeLedgers)
{
    auto run = std::make_shared<Run>(stores, payload, canonicalizeLedgers);
    // The first step's clock starts before the keys are loaded, so the logged time for tombstones
    // includes that load.
    run->stepStartMicros = run->nowMicros();
    QObject* context = run->context();
    return stores.secureStore.loadKeyPair()
        .then(base::continuationContext(),
              base::whileAlive(context,
                               [run](const IdentityKeys& keys) {
                                   // Checked before the first write, so an archive that is not
                                   // ready fails the merge with the stores untouched.
                                   if (!run->stores.archive.isReady()) {
                                       // Without the archive the tombstones could be neither read nor recorded.
                                       throw ArchiveStateError(QString(kArchiveNotInitialized));
                                   }
                                   // Must be set before the steps run: avatars, chats, ledgers and
                                   // notes all compare against or use the user's own address.
                                   run->own = keys.address();
                                   return applyTombstones(run);
                               }))
        .unwrap()
        .then(base::continuationContext(), base::whileAlive(context,
                                                            [run]() {
                                                                // Each step is timed at the start of the following
                                                                // continuation, which runs only if the step
                                                                // succeeded, so a failed step leaves no timing line.
                                                                run->endStep(kStepTombstones);
                                                                return mergeContacts(run);
                                                            }))
        .unwrap()
        .then(base::continuationContext(), base::whileAlive(context,
                                                            [run]() {
                                                                run->endStep(kStepContacts);
                                                                return mergeChats(run);
                                                            }))
        .unwrap()
        .then(base::continuationContext(), base::whileAlive(context,
                                                            [run]() {
                                                                run->endStep(kStepChats);
                                                                return mergeVault(run);
                                                            }))
        .unwrap()
        .then(base::continuationContext(), base::whileAlive(context, [run]() {
                  run->endStep(kStepVault);
                  // The result is assembled only after the last step, when the peer and vault
                  // lists no longer change.
                  return finish(*run);
              }));
}

} // namespace app
