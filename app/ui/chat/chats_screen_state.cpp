/*
 * Holds the data behind a chat list: loaded chats and contacts, the open conversation, the
 * selection and the inline search flag, with no widgets of its own. start() wires the filter,
 * store, request and selection signals and begins the first load; until then none of them reach
 * this object. A load replaces chats and contacts together, prunes the selection and then signals
 * changed(), from which a view redraws. Opening, asking and picking go out through the port as
 * futures, and their continuations check shown() before acting on an answer. Futures nobody awaits
 * end in logFailure.
 */
#include "app/ui/chat/chats_screen_state.h"

#include "app/models/list_selection_controller.h"
#include "app/services/secure_store.h"
#include "app/ui/chat/chat_style.h"
#include "app/utils/error_text.h"
#include "base/errors.h"
#include "base/futures.h"
#include "base/guarded_continuation.h"

#include "mosswick/src/list_selection.h"

#include <QDebug>
#include <QSet>

#include <algorithm>
#include <type_traits>

namespace app {

namespace {

constexpr QStringView kTag = u"[ChatsScreen] ";

// Ends a chain that no caller waits for. Cancellation counts as a normal end and stays silent;
// other QException failures are logged under the name in `what`.
template <typename T> void logFailure(QFuture<T> future, const QString& what)
{
    future.onFailed(base::continuationContext(), [what](const QException& error) {
        if (!dynamic_cast<const base::CancelledError*>(&error)) {
            qDebug().noquote() << kTag + what + QStringLiteral(" failed: ") + errorText(error);
        }
        // The handler has to return the future's own type, so a non-void future gets a default
        // value that nobody reads.
        if constexpr (!std::is_void_v<T>) {
            return T{};
        }
    });
}

QSet<QString> peerSet(const QList<ChatSummary>& chats)
{
    QSet<QString> peers;
    peers.reserve(chats.size());
    for (const ChatSummary& chat : chats) {
        peers.insert(chat.peer);
    }
    return peers;
}

} // namespace

ChatsScreenPort::~ChatsScreenPort() = default;

// The cast gives a page number as long as the enumerators of ChatsFilter count from 0 in the order
// of kChatsPages; change the two together.
int chatsPageIndex(ChatsFilter filter)
{
    return static_cast<int>(filter);
}

ContactIndex::ContactIndex(const QList<Contact>& contacts)
{
    _byAddress.reserve(contacts.size());
    for (const Contact& contact : contacts) {
        // operator[] creates the entry on first sight, so several contacts with one address merge
        // into it. Names "  ", "Ann", "Bob" in that order give "Ann": the blank one is skipped,
        // and a name once set is not replaced. The name is kept untrimmed.
        Entry& entry = _byAddress[contact.address()];
        if (entry.name.isEmpty() && !contact.name().trimmed().isEmpty()) {
            entry.name = contact.name();
        }
        entry.favorite = entry.favorite || contact.isFavorite();
    }
}

QString ContactIndex::title(const QString& address) const
{
    const auto it = _byAddress.constFind(address);
    // An address with only blank names has an entry with an empty name, so finding the entry is
    // not enough to have a title.
    return it != _byAddress.cend() && !it->name.isEmpty() ? it->name : shortAddress(address);
}

bool ContactIndex::isFavorite(const QString& address) const
{
    const auto it = _byAddress.constFind(address);
    return it != _byAddress.cend() && it->favorite;
}

QList<ChatSummary> applyChatsFilter(const QList<ChatSummary>& chats, ChatsFilter filter, const ContactIndex& contacts)
{
    if (filter == ChatsFilter::all) {
        return chats;
    }
    QList<ChatSummary> shown;
    for (const ChatSummary& chat : chats) {
        // A filter other than all and favorites lands in the unsent test: a chat with unsentCount
        // 3 stays, one with 0 goes.
        if (filter == ChatsFilter::favorites ? contacts.isFavorite(chat.peer) : chat.unsentCount > 0) {
            shown << chat;
        }
    }
    return shown;
}

ChatsScreenState::ChatsScreenState(ChatsScreenServices services, ChatsScreenInputs inputs, ChatsScreenPort& port,
                                   QObject* parent)
    : QObject(parent), _s(std::move(services)), _in(inputs), _port(port)
{}

ChatsScreenState::~ChatsScreenState()
{
    // The bound callbacks hold a bare `this`, so they must not outlive the object. The selection
    // controller is only referenced here and may live on.
    _in.selection.unbind(this);
}

void ChatsScreenState::start()
{
    // A second call would connect the signals twice, and one store change would then start two
    // loads.
    if (_started) {
        return;
    }
    _started = true;
    connect(&_in.filter, &ChatsFilterController::changed, this, &ChatsScreenState::onFilterChanged);
    connect(&_s.chats.revision(), &Revision::changed, this, [this]() { logFailure(load(), QStringLiteral("load")); });
    connect(&_s.store.contactsRevision(), &Revision::changed, this,
            [this]() { logFailure(load(), QStringLiteral("load")); });
    connect(&_in.openRequest, &RequestSlotSignals::changed, this, &ChatsScreenState::consumePendingOpen);
    connect(&_in.shareRequest, &RequestSlotSignals::changed, this, &ChatsScreenState::consumePendingShare);
    connect(&_in.pasteRequest, &RequestSlotSignals::changed, this, &ChatsScreenState::consumePendingPaste);
    ListSelectionController::Callbacks callbacks;
    callbacks.onDelete = [this]() { logFailure(deleteSelected(), QStringLiteral("delete")); };
    callbacks.onEnter = [this]() { enterSelection(); };
    callbacks.onExit = [this]() { exitSelection(); };
    callbacks.onToggleAll = [this]() { toggleSelectAll(); };
    _in.selection.bind(this, std::move(callbacks));
    logFailure(load(), QStringLiteral("load"));
    // A request set before the connections above sends no signal here, so the slots are looked at
    // once by hand. The QPointer covers a state deleted before the frame comes.
    _port.afterFrame([self = QPointer<ChatsScreenState>(this)]() {
        if (self && self->shown()) {
            self->consumePendingOpen();
            self->consumePendingShare();
        }
    });
}

// -- Data

const QList<ChatSummary>& ChatsScreenState::chats() const
{
    // Gives callers a list to refer to while nothing is loaded; loaded() tells that apart from a
    // loaded but empty list.
    static const QList<ChatSummary> none;
    return _chats ? *_chats : none;
}

QList<ChatSummary> ChatsScreenState::page(ChatsFilter filter) const
{
    return applyChatsFilter(chats(), filter, _index);
}

ChatsFilter ChatsScreenState::filter() const
{
    return _in.filter.filter();
}

QStringList ChatsScreenState::deletablePeers() const
{
    QStringList peers;
    for (const ChatSummary& chat : chats()) {
        peers << chat.peer;
    }
    return peers;
}

QFuture<void> ChatsScreenState::load()
{
    // Numbers the reads so that the latest started wins. If load 1 is still reading when load 2
    // starts, the counter stands at 2; load 1 then ends with generation 1 and is dropped,
    // whichever finishes first.
    const int generation = ++_loadGeneration;
    return _s.chats.chats(_in.ownAddress)
        .then(base::continuationContext(), base::whileAlive(this, [this](const QList<ChatSummary>& chats) {
                  return _s.store.loadContacts().then(
                      base::continuationContext(), base::whileAlive(this, [chats](const QList<Contact>& contacts) {
                          // The chats travel along with the contacts so that both are stored in
                          // one step and a redraw never pairs new chats with old titles.
                          return std::make_pair(chats, contacts);
                      }));
              }))
        .unwrap()
        .then(base::continuationContext(),
              base::whileAlive(this, [this, generation](const std::pair<QList<ChatSummary>, QList<Contact>>& read) {
                  // An older read that ends late changes nothing.
                  if (generation != _loadGeneration || !shown()) {
                      return;
                  }
                  _chats = read.first;
                  _contacts = read.second;
                  _index = ContactIndex(_contacts);
                  const QSet<QString> peers = peerSet(*_chats);
                  // Peers whose chats are gone leave the selection, or the count and a later
                  // deletion would still include them. Selection mode itself stays on even when
                  // this empties the list.
                  _selected.removeIf([&peers](const QString& peer) { return !peers.contains(peer); });
                  emit changed();
                  publishSelection();
                  std::int64_t unsent = 0;
                  for (const ChatSummary& chat : *_chats) {
                      // Counts conversations, not messages: unsent counts of 0, 4 and 1 give 2.
                      unsent += chat.unsentCount > 0 ? 1 : 0;
                  }
                  _in.filter.update(!_chats->isEmpty(), unsent);
              }));
}

// -- The open conversation

QString ChatsScreenState::detailKey() const
{
    // With no open conversation the peer part is empty, as in "chat--0"; peer "a" at epoch 2 gives
    // "chat-a-2".
    return QStringLiteral("chat-") + _detailPeer.value_or(QString()) + QLatin1Char('-') +
           QString::number(_detailEpoch);
}

QFuture<void> ChatsScreenState::openChat(const QString& peer, const std::optional<QString>& initialText)
{
    if (_port.twoPane()) {
        _detailPeer = peer;
        _detailText = initialText;
        // Reopening the same peer without a text keeps the key, so the conversation in the pane
        // carries on. A text raises the epoch, and the new key makes the pane start afresh with
        // it, even for the same peer.
        if (initialText) {
            ++_detailEpoch;
        }
        emit changed();
        // Focus waits a frame so that the view can first build the conversation announced by
        // changed(). The peer is checked again because it may have been dropped by then.
        _port.afterFrame([self = QPointer<ChatsScreenState>(this)]() {
            if (self && self->shown() && self->_detailPeer) {
                self->_port.focusDetail();
            }
        });
        return base::readyFuture();
    }
    // A second tap on the peer whose page is already open does nothing. With a text it goes on,
    // since the text still has to reach a conversation.
    if (_pagePeer == peer && !initialText) {
        return base::readyFuture();
    }
    // Marked before the push, because the push closes pages already open: the completion for
    // another peer's page then finds the new mark and leaves it alone.
    _pagePeer = peer;
    return _port.pushChatPage(peer, initialText)
        .then(base::continuationContext(), base::whileAlive(this, [this, peer]() {
                  // A later page of another peer keeps its own mark.
                  if (_pagePeer == peer) {
                      _pagePeer.reset();
                  }
              }));
}

void ChatsScreenState::routeTextToChat(const QString& text, bool toCurrent)
{
    if (toCurrent) {
        // "Current" depends on the layout: the pane's peer when wide, the page's peer when narrow.
        // With neither open, the text falls through to the recipient picker.
        const std::optional<QString>& current = _port.twoPane() ? _detailPeer : _pagePeer;
        if (current) {
            logFailure(openChat(*current, text), QStringLiteral("open"));
            return;
        }
    }
    logFailure(_port.pickRecipient().then(base::continuationContext(),
                                          base::whileAlive(this, [this, text](const std::optional<QString>& peer) {
                                              // Dismissing the picker drops the text; it is not
                                              // put back into its request slot.
                                              if (peer && shown()) {
                                                  logFailure(openChat(*peer, text), QStringLiteral("open"));
                                              }
                                          })),
               QStringLiteral("recipient"));
}

void ChatsScreenState::migrateToPane(const QString& peer)
{
    if (!shown()) {
        return;
    }
    // With the mark cleared, the completion of the page that is closing no longer matches its peer
    // and changes nothing.
    _pagePeer.reset();
    _detailPeer = peer;
    emit changed();
}

void ChatsScreenState::detailGone()
{
    _detailPeer.reset();
    emit changed();
}

void ChatsScreenState::setActive(bool active)
{
    // Only the step from inactive to active counts; repeated calls with true do not pull the focus
    // back. The flag is stored even before start().
    const bool resumed = active && !_active;
    _active = active;
    if (!resumed || !_started) {
        return;
    }
    _port.afterFrame([self = QPointer<ChatsScreenState>(this)]() {
        // The tab may be left again within that frame, hence the second look at _active.
        if (self && self->shown() && self->_active && self->_detailPeer) {
            self->_port.focusDetail();
        }
    });
}

// -- Selection

void ChatsScreenState::enterSelection(const std::optional<QString>& peer)
{
    mosswick::listSelectionHaptic();
    _selecting = true;
    // _selected is a list used as an ordered set: its size is published as the count, so a peer
    // must not enter twice.
    if (peer && !_selected.contains(*peer)) {
        _selected << *peer;
    }
    emit changed();
    publishSelection();
}

void ChatsScreenState::toggleSelection(const QString& peer)
{
    // Taking out the last peer also ends selection mode. Adding one does not switch the mode on,
    // so callers turn to this only while selecting.
    if (_selected.removeOne(peer)) {
        if (_selected.isEmpty()) {
            _selecting = false;
        }
    } else {
        _selected << peer;
    }
    emit changed();
    publishSelection();
}

void ChatsScreenState::toggleSelectAll()
{
    // Without chats, all_of below would be true for an empty list and the call would count as
    // "everything selected".
    if (chats().isEmpty()) {
        return;
    }
    QSet<QString> selected(_selected.cbegin(), _selected.cend());
    const QStringList peers = deletablePeers();
    // With chats A, B, C and B selected, the first call gives B, A, C and the next clears all
    // three. Clearing this way leaves selection mode on, unlike toggling off the last row.
    if (std::all_of(peers.cbegin(), peers.cend(), [&selected](const QString& peer) { return selected.contains(peer); })) {
        _selected.clear();
    } else {
        for (const QString& peer : peers) {
            if (!selected.contains(peer)) {
                selected.insert(peer);
                _selected << peer;
            }
        }
    }
    emit changed();
    publishSelection();
}

void ChatsScreenState::exitSelection()
{
    // Leaving twice is harmless: the second call neither redraws nor publishes.
    if (!_selecting) {
        return;
    }
    _selecting = false;
    _selected.clear();
    emit changed();
    publishSelection();
}

void ChatsScreenState::publishSelection()
{
    const bool hasChats = !chats().isEmpty();
    const QSet<QString> selected(_selected.cbegin(), _selected.cend());
    // hasChats comes first because all_of is true for an empty list, which would publish "all
    // selected" with nothing to select.
    const bool all = hasChats && std::all_of(chats().cbegin(), chats().cend(), [&selected](const ChatSummary& chat) {
                         return selected.contains(chat.peer);
                     });
    _in.selection.publish(_selecting, all, static_cast<int>(_selected.size()), hasChats);
}

QFuture<void> ChatsScreenState::deleteSelected()
{
    if (_selected.isEmpty()) {
        return base::readyFuture();
    }
    // A copy, since a load or a tap can change the selection while the question is open. What gets
    // deleted is the set whose size the question named.
    const QStringList peers = _selected;
    return _port.askDelete(static_cast<int>(peers.size()))
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this, peers](const std::optional<bool>& answer) {
                                   // Covers both "no" and a dismissed question, as an empty
                                   // optional also differs from true.
                                   if (answer != true || !shown()) {
                                       return base::readyFuture();
                                   }
                                   // The pane lets go of its conversation before the purge begins,
                                   // so it does not go on showing a peer that is being deleted.
                                   if (_detailPeer && peers.contains(*_detailPeer)) {
                                       _detailPeer.reset();
                                       emit changed();
                                   }
                                   // A failed purge skips the continuation, so selection mode
                                   // stays on; the returned future carries the error to its
                                   // caller.
                                   return purgePeers(_s.store, _s.deleteChat, peers)
                                       .then(base::continuationContext(), base::whileAlive(this, [this]() {
                                                 if (shown()) {
                                                     exitSelection();
                                                 }
                                             }));
                               }))
        .unwrap();
}

// -- Search

void ChatsScreenState::openSearch()
{
    if (_port.twoPane()) {
        _searchInline = true;
        emit changed();
        return;
    }
    logFailure(_port.searchPage().then(base::continuationContext(),
                                       base::whileAlive(this, [this](const std::optional<QString>& peer) {
                                           if (peer && shown()) {
                                               logFailure(openChat(*peer), QStringLiteral("open"));
                                           }
                                       })),
               QStringLiteral("search"));
}

void ChatsScreenState::closeInlineSearch(const std::optional<QString>& picked)
{
    _searchInline = false;
    emit changed();
    if (picked) {
        // openChat asks for the layout anew, so a window narrowed during the search gets the
        // conversation as a page.
        logFailure(openChat(*picked), QStringLiteral("open"));
    }
}

void ChatsScreenState::tapChat(const QString& peer)
{
    if (_selecting) {
        toggleSelection(peer);
    } else {
        logFailure(openChat(peer), QStringLiteral("open"));
    }
}

// Differs from a tap only outside selection mode, where it starts the mode with this row already
// selected.
void ChatsScreenState::pressChat(const QString& peer)
{
    if (_selecting) {
        toggleSelection(peer);
    } else {
        enterSelection(peer);
    }
}

// -- Listeners

void ChatsScreenState::onFilterChanged()
{
    if (!shown()) {
        return;
    }
    // The pager is sent to its page before the general redraw signal goes out.
    emit pageRequested(chatsPageIndex(_in.filter.filter()));
    emit changed();
}

void ChatsScreenState::consumePendingOpen()
{
    if (!_in.openRequest.value()) {
        return;
    }
    if (const std::optional<QString> peer = _in.openRequest.take()) {
        logFailure(openChat(*peer), QStringLiteral("open"));
    }
}

void ChatsScreenState::consumePendingShare()
{
    const std::optional<QString>& text = _in.shareRequest.value();
    // An empty text stays in the slot and opens no picker.
    if (!text || text->isEmpty()) {
        return;
    }
    if (const std::optional<QString> taken = _in.shareRequest.take()) {
        routeTextToChat(*taken, false);
    }
}

void ChatsScreenState::consumePendingPaste()
{
    const std::optional<QString>& text = _in.pasteRequest.value();
    if (!text || text->isEmpty()) {
        return;
    }
    if (const std::optional<QString> taken = _in.pasteRequest.take()) {
        // Unlike a share, a paste goes to the open conversation if there is one, and asks for a
        // recipient only otherwise.
        routeTextToChat(*taken, true);
    }
}

} // namespace app
