/*
 * Carries names and avatars between the paired companions and the user's own records. One path
 * goes out: queryPeerName sends an event with an address to the paired connections when no contact
 * names it. The other comes in: setPeerInfo takes an address with a name, an avatar or both, and
 * fills gaps in the stored data, so an existing name is never replaced. Both run as chains of
 * futures over the secure store, so the server or the contacts may change between two steps and
 * are looked at again where that matters.
 */
#include "app/services/local_api_peers.h"

#include "app/crypto/envelope.h"
#include "app/crypto/identity_keys.h"
#include "app/models/contact.h"
#include "app/services/app_flags.h"
#include "app/services/chat_store.h"
#include "app/services/secure_store.h"
#include "base/encoding.h"
#include "base/futures.h"
#include "base/guarded_continuation.h"

#include <algorithm>

namespace app {

using local_api::fail;
using local_api::trimmedString;

namespace {

// The text of the kIpcBadRequest answer when setPeerInfo gets no address, or an address with
// nothing to store for it.
constexpr QLatin1String kPeerInfoRequired{"address and at least one of name/avatar are required"};

} // namespace

LocalApiPeers::LocalApiPeers(LocalApiContext& context, QObject* parent) : QObject(parent), _context(context)
{}

LocalApiPeers::~LocalApiPeers() = default;

void LocalApiPeers::addMethods(QvIpcHandlers& table)
{
    // The peers' one incoming method; the name query runs the other way, as an event, and so needs
    // no entry here.
    table.insert(kIpcSetPeerInfo.toString(), local_api::route(this, &LocalApiPeers::setPeerInfo));
}

// Returns at once and reports nothing to its caller: the query is a chain of continuations whose
// only effect is the event at its end. A companion that knows the name answers with a separate
// setPeerInfo call.
void LocalApiPeers::queryPeerName(const QString& address)
{
    if (!_context.server()) {
        return;
    }
    // Held as a plain pointer so that the nested continuations can copy it. The store has to
    // outlive the whole chain.
    SecureStore* store = &_context.secureStore;
    store->loadKeyPair()
        .then(base::continuationContext(),
              base::whileAlive(
                  this,
                  [this, store, address](const IdentityKeys& keys) {
                      // The user's own address is not a peer, so no companion is asked about it.
                      if (keys.address() == address) {
                          return base::readyFuture();
                      }
                      return store->loadContacts().then(
                          base::continuationContext(),
                          base::whileAlive(this, [this, address](const QList<Contact>& contacts) {
                              // A contact with an empty or blank name does not count as named, so
                              // the companions are still asked about it.
                              const bool named = std::any_of(contacts.cbegin(), contacts.cend(), [&](const Contact& c) {
                                  return c.address() == address && !c.name().trimmed().isEmpty();
                              });
                              // The server is checked a second time because it may have been
                              // stopped while the keys and contacts were loading; without this the
                              // loop below could work on a null pointer.
                              if (named || !_context.server()) {
                                  return;
                              }
                              for (const std::shared_ptr<QvIpcConnection>& c : _context.server()->connections()) {
                                  // Unpaired connections are passed over: the address says whom
                                  // the user is in touch with, and only paired clients may learn
                                  // that.
                                  if (c->isPaired()) {
                                      c->sendEvent(QvIpcEvent{kIpcWhoEvent.toString(),
                                                              base::Json{{"address", base::toJson(address)}}});
                                  }
                              }
                          }));
                  }))
        .unwrap()
        .onFailed(base::continuationContext(), base::whileAlive(this, [this](const base::Error& e) {
                      // A failure in any step above ends up here and is only logged, as there is
                      // no caller waiting for a result.
                      _context.debug(QStringLiteral("name query failed: ") + e.message());
                  }));
}

// Answers with "applied", which is true when a name or an avatar was stored, and with
// "avatarError" when the avatar could not be used. Requests that change nothing are still answered
// normally, with "applied" false; only a missing field or a bad address fails the call.
QFuture<base::Json> LocalApiPeers::setPeerInfo(const std::shared_ptr<QvIpcConnection>& connection,
                                                 const base::Json& params)
{
    // The lambda keeps its own copy of params, since the checks may finish after this method has
    // returned.
    return _context.whenPairedAndUnlocked(this, connection, [this, params]() {
        // Lower case matters: the address is compared by plain equality with the user's own, the
        // contacts' and the chats' addresses below, and a difference in case would make it another
        // person.
        const QString address = trimmedString(params, "address").toLower();
        const QString name = trimmedString(params, "name");
        const QString avatarText = trimmedString(params, "avatar");
        if (address.isEmpty() || (name.isEmpty() && avatarText.isEmpty())) {
            fail(kIpcBadRequest, kPeerInfoRequired);
        }
        // Decoded once, before anything is loaded. The result is copied through the chain, and its
        // error, if there is one, waits for the answer at the end.
        const local_api::AvatarDecode avatar = local_api::decodeAvatar(avatarText);
        SecureStore* store = &_context.secureStore;
        return store->loadKeyPair()
            .then(
                base::continuationContext(),
                base::whileAlive(
                    this,
                    [this, store, address, name, avatar](const IdentityKeys& keys) -> QFuture<bool> {
                        // Called only for its check, the result is dropped. An address it cannot
                        // read throws FormatError, which becomes a kIpcBadAddress answer before
                        // anything is written.
                        try {
                            (void)collectSlotPubs({address}, keys);
                        } catch (const base::FormatError& e) {
                            fail(kIpcBadAddress, e.message());
                        }
                        // The companion may also describe the user. This branch writes to the
                        // avatar store and the flags and returns before the contacts are touched,
                        // so the user never becomes a contact of their own.
                        if (address == keys.address()) {
                            QFuture<void> avatarSaved = avatar.bytes ? store->saveContactAvatar(address, *avatar.bytes)
                                                                     : base::readyFuture();
                            bool applied = avatar.bytes.has_value();
                            // A display name that is already set stays. With a name set and a
                            // request that carries only another name, nothing is stored and
                            // "applied" is false; with an avatar as well, the avatar is saved and
                            // "applied" is true.
                            if (!name.isEmpty() && !_context.flags.displayName()) {
                                _context.flags.setDisplayName(name);
                                applied = true;
                            }
                            return avatarSaved.then([applied]() { return applied; });
                        }
                        // The contact to append if the address turns out to have a chat but no
                        // contact. It is prepared here so that the edit below needs nothing from
                        // the context.
                        const Contact added = Contact(address, name).touched(_context.clock);
                        return _context.chats.chats(keys.address())
                            .then(base::continuationContext(),
                                  base::whileAlive(
                                      this,
                                      [this, store, address, name, avatar,
                                       added](const QList<ChatSummary>& chats) -> QFuture<bool> {
                                          // A chat is what lets the companion add a contact:
                                          // someone with neither a chat nor a contact is not
                                          // stored.
                                          const bool chatExists =
                                              std::any_of(chats.cbegin(), chats.cend(),
                                                          [&](const ChatSummary& c) { return c.peer == address; });
                                          const base::Clock* clock = &_context.clock;
                                          // Read before the edit and captured by value, so the
                                          // edit callback depends on its captures and the stored
                                          // list alone.
                                          const std::int64_t now = clock->nowMs();
                                          // One read-change-write of the contacts.
                                          return store
                                              ->editContacts(
                                                  [address, name, added, chatExists,
                                                   now](const QList<Contact>& stored) -> std::optional<QList<Contact>> {
                                                      // Changes are made on a copy. Returning the copy
                                                      // asks for it to be stored, and nullopt means there
                                                      // is nothing to write; the outcome arrives in the
                                                      // next step as `wrote`.
                                                      QList<Contact> next = stored;
                                                      const auto it =
                                                          std::find_if(next.begin(), next.end(), [&](const Contact& c) {
                                                              return c.address() == address;
                                                          });
                                                      // A request with only an avatar leaves the contacts
                                                      // alone; the avatar is handled after the edit.
                                                      if (name.isEmpty()) {
                                                          return std::nullopt;
                                                      }
                                                      if (it == next.end()) {
                                                          // No contact and no chat: the name is dropped
                                                          // instead of adding a stranger to the contacts.
                                                          if (!chatExists) {
                                                              return std::nullopt;
                                                          }
                                                          next.append(added);
                                                          return next;
                                                      }
                                                      // The companion only fills in a missing name. A
                                                      // contact called "Ann" stays "Ann" when "Anna" is
                                                      // sent; one with an empty name gets the new name and
                                                      // keeps its favorite flag.
                                                      if (!it->name().isEmpty()) {
                                                          return std::nullopt;
                                                      }
                                                      *it = Contact(address, name, it->isFavorite(), now);
                                                      return next;
                                                  })
                                              .then(base::continuationContext(),
                                                    base::whileAlive(this,
                                                                     [store, address, avatar, chatExists](bool wrote) {
                                                                         // `wrote` alone does not tell whether the address is
                                                                         // known: a contact that already had a name gives
                                                                         // false. The contacts are therefore read again,
                                                                         // after the edit.
                                                                         return store->loadContacts().then(
                                                                             [store, address, avatar, chatExists,
                                                                              wrote](const QList<Contact>& contacts) {
                                                                                 const bool known = std::any_of(
                                                                                     contacts.cbegin(), contacts.cend(),
                                                                                     [&](const Contact& c) {
                                                                                         return c.address() == address;
                                                                                     });
                                                                                 // First whether the contacts were changed, then
                                                                                 // whether the address has a contact or a chat.
                                                                                 return std::pair<bool, bool>(
                                                                                     wrote, known || chatExists);
                                                                             });
                                                                     }))
                                              .unwrap()
                                              .then(base::continuationContext(),
                                                    base::whileAlive(
                                                        this,
                                                        [store, address, avatar](std::pair<bool, bool> state) {
                                                            const auto [wrote, known] = state;
                                                            // Without an avatar, or for an address that is not
                                                            // known, the answer is just whether the name was
                                                            // written. This keeps avatars of strangers out of
                                                            // the store.
                                                            if (!avatar.bytes || !known) {
                                                                return base::readyFuture(wrote);
                                                            }
                                                            // A saved avatar counts as applied even if the name
                                                            // was not taken. For contact "Ann" sent as "Anna"
                                                            // with an avatar, the state is {false, true}: the
                                                            // name stays, the avatar is saved and the answer is
                                                            // true.
                                                            return store->saveContactAvatar(address, *avatar.bytes)
                                                                .then([]() { return true; });
                                                        }))
                                              .unwrap();
                                      }))
                            .unwrap();
                    }))
            .unwrap()
            .then([avatar](bool applied) {
                // Both branches, the user's own address and a peer's, meet here with one bool.
                base::Json result = base::Json::object();
                result["applied"] = applied;
                // An avatar error travels beside "applied" and does not fail the call, so a good
                // name is kept even when the avatar sent with it was not usable.
                if (avatar.error) {
                    result["avatarError"] = base::toJson(*avatar.error);
                }
                return result;
            });
    });
}

} // namespace app
