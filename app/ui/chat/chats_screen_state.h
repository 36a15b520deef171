#pragma once

#include "app/services/chat_store.h"
#include "app/services/peer_purge.h"
#include "app/services/shell_requests.h"
#include "app/ui/chat/chat_list_item.h"

#include <QException>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The chats tab as data: the conversations and the contacts that title them, the
// filter pages, the conversation shown beside the list or as a page, selection
// mode and its deletion, and the requests to open a conversation or to send a
// text. The view (ChatsScreen) renders it; tests drive it without widgets.
namespace app {

class ListSelectionController;
class SecureStore;

// What the state asks of its view; tests answer it.
class ChatsScreenPort
{
public:
    virtual ~ChatsScreenPort();
    // The screen is in its window (every step after a wait asks before it acts).
    [[nodiscard]] virtual bool isShown() const = 0;
    // The window is wide enough for the list and detail panes.
    [[nodiscard]] virtual bool twoPane() const = 0;
    // Runs a step after the next frame.
    virtual void afterFrame(std::function<void()> step) = 0;
    // Closes whatever stands above the screen and pushes the conversation as a page;
    // completes when that page is closed again.
    [[nodiscard]] virtual QFuture<void> pushChatPage(const QString& peer,
                                                     const std::optional<QString>& initialText) = 0;
    // Gives the detail conversation's composer the focus.
    virtual void focusDetail() = 0;
    // The delete question for this many conversations: yes, no or none (dismissed).
    [[nodiscard]] virtual QFuture<std::optional<bool>> askDelete(int count) = 0;
    // The recipient of a text: a peer, or none.
    [[nodiscard]] virtual QFuture<std::optional<QString>> pickRecipient() = 0;
    // The chat search as a page of its own: the peer picked, or none.
    [[nodiscard]] virtual QFuture<std::optional<QString>> searchPage() = 0;
};

struct ChatsScreenServices
{
    ChatStore& chats;
    SecureStore& store;
    // The chat store's deletion of one conversation, for purging a peer.
    DeleteChat deleteChat;
};

// The requests the shell hands the screen and the shared controllers of its tab.
struct ChatsScreenInputs
{
    QString ownAddress;
    RequestSlot<QString>& openRequest;
    RequestSlot<QString>& shareRequest;
    RequestSlot<QString>& pasteRequest;
    ListSelectionController& selection;
    ChatsFilterController& filter;
};

// The filters in the order of the pages.
inline constexpr ChatsFilter kChatsPages[] = {ChatsFilter::all, ChatsFilter::favorites, ChatsFilter::unsent};
[[nodiscard]] int chatsPageIndex(ChatsFilter filter);

// The titles and favourites of the contacts by address: the first name that is not
// blank, and whether any contact with the address is a favourite.
class ContactIndex final
{
public:
    ContactIndex() = default;
    explicit ContactIndex(const QList<Contact>& contacts);
    // The name, else the short address.
    [[nodiscard]] QString title(const QString& address) const;
    [[nodiscard]] bool isFavorite(const QString& address) const;

private:
    struct Entry
    {
        QString name;
        bool favorite = false;
    };
    QHash<QString, Entry> _byAddress;
};

// The chats of one page, in list order.
[[nodiscard]] QList<ChatSummary> applyChatsFilter(const QList<ChatSummary>& chats, ChatsFilter filter,
                                                  const ContactIndex& contacts);

class ChatsScreenState final : public QObject
{
    Q_OBJECT

public:
    ChatsScreenState(ChatsScreenServices services, ChatsScreenInputs inputs, ChatsScreenPort& port,
                     QObject* parent = nullptr);
    // Unbinds the selection.
    ~ChatsScreenState() override;

    // Listens to the filter, the stores and the requests, binds the selection and
    // loads; after the first frame takes a waiting open or share request.
    void start();

    // -- Data
    [[nodiscard]] bool loaded() const noexcept { return _chats.has_value(); }
    // Empty before the first load.
    [[nodiscard]] const QList<ChatSummary>& chats() const;
    [[nodiscard]] bool empty() const { return loaded() && _chats->isEmpty(); }
    [[nodiscard]] const QList<Contact>& contacts() const noexcept { return _contacts; }
    [[nodiscard]] const ContactIndex& contactIndex() const noexcept { return _index; }
    [[nodiscard]] QString title(const QString& peer) const { return _index.title(peer); }
    [[nodiscard]] QList<ChatSummary> page(ChatsFilter filter) const;
    [[nodiscard]] ChatsFilter filter() const;
    [[nodiscard]] ChatsFilterController& filterController() const noexcept { return _in.filter; }
    [[nodiscard]] ListSelectionController& selection() const noexcept { return _in.selection; }
    // The peers of every loaded chat, in list order.
    [[nodiscard]] QStringList deletablePeers() const;

    // -- The open conversation
    [[nodiscard]] const std::optional<QString>& detailPeer() const noexcept { return _detailPeer; }
    [[nodiscard]] const std::optional<QString>& pagePeer() const noexcept { return _pagePeer; }
    [[nodiscard]] const std::optional<QString>& detailText() const noexcept { return _detailText; }
    [[nodiscard]] int detailEpoch() const noexcept { return _detailEpoch; }
    // "chat-" + peer + "-" + epoch: another key starts a fresh conversation state.
    [[nodiscard]] QString detailKey() const;
    // Completes when shown in the pane, or when its page is closed again.
    QFuture<void> openChat(const QString& peer, const std::optional<QString>& initialText = std::nullopt);
    void routeTextToChat(const QString& text, bool toCurrent);
    // A page-shown conversation moves into the detail pane.
    void migrateToPane(const QString& peer);
    // The detail conversation went (deleted or blocked).
    void detailGone();
    [[nodiscard]] bool active() const noexcept { return _active; }
    // Becoming active again focuses the detail conversation.
    void setActive(bool active);

    // -- Selection
    [[nodiscard]] bool selecting() const noexcept { return _selecting; }
    [[nodiscard]] const QStringList& selected() const noexcept { return _selected; }
    [[nodiscard]] bool isSelected(const QString& peer) const { return _selected.contains(peer); }
    void enterSelection(const std::optional<QString>& peer = std::nullopt);
    void toggleSelection(const QString& peer);
    void toggleSelectAll();
    void exitSelection();
    QFuture<void> deleteSelected();

    // -- Search
    [[nodiscard]] bool searchInline() const noexcept { return _searchInline; }
    void openSearch();
    // The inline search closes; with a peer, that conversation opens.
    void closeInlineSearch(const std::optional<QString>& picked = std::nullopt);

    // A tap on a row, and a long press or secondary click on it.
    void tapChat(const QString& peer);
    void pressChat(const QString& peer);

    // The last started load; each store change starts one.
    QFuture<void> load();

signals:
    // Anything the screen shows changed.
    void changed();
    // The filter was set elsewhere: the pager jumps to its page without animation.
    void pageRequested(int index);

private:
    void publishSelection();
    void onFilterChanged();
    void consumePendingOpen();
    void consumePendingShare();
    void consumePendingPaste();
    [[nodiscard]] bool shown() const { return _port.isShown(); }

    ChatsScreenServices _s;
    ChatsScreenInputs _in;
    ChatsScreenPort& _port;
    bool _started = false;
    bool _active = false;
    int _loadGeneration = 0;

    std::optional<QList<ChatSummary>> _chats;
    QList<Contact> _contacts;
    ContactIndex _index;
    std::optional<QString> _detailPeer;
    std::optional<QString> _pagePeer;
    std::optional<QString> _detailText;
    int _detailEpoch = 0;
    bool _selecting = false;
    QStringList _selected;
    bool _searchInline = false;
};

} // namespace app
