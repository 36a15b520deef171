#pragma once

#include "app/models/chat_message.h"
#include "app/models/contact.h"

#include "dorrivel/src/spell_composer_engine.h"
#include "mosswick/src/text_editing.h"

#include <QDate>
#include <QDateTime>
#include <QException>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace base {
class Clock;
class Timer;
class TimerService;
} // namespace base

namespace engine {
class Messenger;
} // namespace engine

// The conversation with one peer as data: its messages and contacts as the stores
// give them, what was read and where the unread divider stands, the modes of the
// screen, the entries of its message list and the jumps to a message or a day.
// The view (ChatScreen) renders it; tests drive it without widgets.
namespace app {

class AppFlags;
class ChatCompanion;
class ChatHighlight;
class ChatScreenState;
class ChatStore;
class ListSelectionController;
class ListSelectionRegistry;
class LockState;
class SecureStore;

// -- The entries of the message list

enum class ChatEntryKind
{
    dayChip,
    unreadDivider,
    bubble,
};

// One entry of the list, oldest first. Its key stays the same across rebuilds.
struct ChatEntry
{
    ChatEntryKind kind = ChatEntryKind::bubble;
    // The local day of the chip, and of the message of a divider or bubble.
    QDate day;
    // The message's place in the conversation (divider: the message below it).
    int message = -1;
    // The bubble carries the companion promo pill below it.
    bool promo = false;
    // The bubble shows its hand-off bar.
    bool handoff = false;
    // The bubble plays its appear animation.
    bool appear = false;
    QString key;

    [[nodiscard]] bool operator==(const ChatEntry&) const = default;
};

// What the list is made of.
struct ChatEntryInputs
{
    QList<ChatMessage> messages = {};
    // Trimmed and lower-cased; empty outside search.
    QString query = {};
    // The messages' search texts in the list's order, made once per load; empty: made here.
    QStringList searchTexts = {};
    bool selecting = false;
    std::optional<QString> unreadAnchorId = {};
    bool showPromo = false;
    QSet<QString> pushing = {};
    QDateTime now = {};
    QHash<QString, QDateTime> firstSeen = {};
};

struct ChatEntries
{
    QList<ChatEntry> entries;
    // A query that no message matches.
    bool nothingFound = false;
    // The messages seen as new for the first time now, to remember with this time.
    QHash<QString, QDateTime> firstSeenNow;
};

// How long after its time, or after it was first seen, a message still slides in.
inline constexpr std::chrono::milliseconds kChatAppearWindow{2000};
inline constexpr std::chrono::milliseconds kChatFlashMs{1600};
inline constexpr int kChatJumpWaitFrames = 100;
inline constexpr std::chrono::milliseconds kChatScrollMs{200};

// The calendar date of a time in local time.
[[nodiscard]] QDate chatLocalDay(const QDateTime& at);
[[nodiscard]] QString chatDayKey(const QDate& day);
[[nodiscard]] QString chatBubbleKey(const QString& messageId);
// The search text trimmed and lower-cased.
[[nodiscard]] QString chatSearchQuery(const QString& searchText);
// What the search looks through: the text, the file name and the sealed file's name, lower-cased.
[[nodiscard]] QString chatSearchText(const ChatMessage& message);
[[nodiscard]] QStringList chatSearchTexts(const QList<ChatMessage>& messages);
// Whether the message's search text contains the query (plain substring).
[[nodiscard]] bool chatMessageMatches(const ChatMessage& message, const QString& query);
// Day chips, the unread divider and the bubbles, oldest first.
[[nodiscard]] ChatEntries chatEntries(const ChatEntryInputs& inputs);
// The distinct local days of the messages, newest first.
[[nodiscard]] QList<QDate> chatDays(const QList<ChatMessage>& messages);

// -- The conversations alive in one engine

// The conversation states of one engine in the order they were made (a window's
// Escape never reaches the other window's conversations).
class LiveChatScreens final
{
public:
    LiveChatScreens() = default;
    LiveChatScreens(const LiveChatScreens&) = delete;
    LiveChatScreens& operator=(const LiveChatScreens&) = delete;

    // From the newest to the oldest: the first shown conversation with text selected
    // in a bubble gets its composer focused (the focus leaves whatever held it) and the
    // answer is true; false when no bubble text is selected.
    bool dismissTextSelection();
    [[nodiscard]] QList<ChatScreenState*> states() const;

private:
    friend class ChatScreenState;
    void add(ChatScreenState* state);
    void remove(ChatScreenState* state);

    QList<QPointer<ChatScreenState>> _live;
};

// -- The screen's state

// What the state asks of its view; tests answer it.
class ChatScreenPort
{
public:
    virtual ~ChatScreenPort();
    // The screen is in its window (every asynchronous step asks before it acts).
    [[nodiscard]] virtual bool isShown() const = 0;
    // The list is laid out and can scroll.
    [[nodiscard]] virtual bool hasScrollPosition() const = 0;
    // Scrolls the entry into view over kChatScrollMs with an ease-out cubic curve;
    // alignment 0.5 centres it, 1.0 puts it at the top edge.
    virtual void scrollToEntry(int index, double alignment) = 0;
    // Puts the list at its oldest end.
    virtual void scrollToOldest() = 0;
    // Takes the keyboard focus from whatever holds it.
    virtual void clearFocus() = 0;
    // The page leaves its navigator (it moved into the detail pane).
    virtual void closePage() = 0;
    // The dates sheet: one of the days, or none.
    [[nodiscard]] virtual QFuture<std::optional<QDate>> chooseDay(const QList<QDate>& days) = 0;
};

// What the screen stands on; the composition root makes it.
struct ChatScreenServices
{
    ChatStore& chats;
    SecureStore& secureStore;
    AppFlags& flags;
    ChatHighlight& highlight;
    ListSelectionRegistry& selections;
    LiveChatScreens& live;
    // For the view's drop target: a drop while locked waits for the unlock.
    LockState& lock;
    // The paired companion messengers, which deliver what is sent.
    ChatCompanion& companion;
    const base::Clock& clock;
    base::TimerService& timers;
    // The spelling service's channel; none: the composer is not spell-checked.
    engine::Messenger* messenger = nullptr;
    // Runs a step after the next frame; empty: on the next turn of the event loop.
    std::function<void(std::function<void()>)> nextFrame = {};
    // The screen's language for the spelling; empty: the default locale.
    std::function<QLocale()> locale = {};
};

// How the chats screen opens one conversation.
struct ChatScreenSettings
{
    QString peer = {};
    std::optional<QString> initialText = {};
    // The detail pane's focus node for the composer (the caller owns it); none: the state makes one.
    dorrivel::FocusNode* focusNode = nullptr;
    bool embedded = false;
    // On the visible tab (a page is always active).
    bool active = true;
    std::function<void()> onChatGone = {};
    // A page only: shows the conversation in the detail pane instead.
    std::function<void(const QString& peer)> onMoveToPane = {};
    std::function<void(const QString& peer, const std::optional<QString>& initialText)> onOpenChat = {};
};

enum class ChatHeader
{
    normal,
    selection,
    search,
};

class ChatScreenState final : public QObject
{
    Q_OBJECT

public:
    ChatScreenState(ChatScreenServices services, ChatScreenSettings settings, ChatScreenPort& port,
                    QObject* parent = nullptr);
    ~ChatScreenState() override;

    // Listens to the stores and the requests, prepares the composer and loads.
    void start();
    // A new active flag from the chats screen: becoming active marks the conversation read.
    void setActive(bool active);

    [[nodiscard]] const ChatScreenSettings& settings() const noexcept { return _settings; }
    [[nodiscard]] const QString& peer() const noexcept { return _settings.peer; }
    [[nodiscard]] bool isShown() const { return _port.isShown(); }

    // -- Data
    [[nodiscard]] bool loaded() const noexcept { return _messages.has_value(); }
    [[nodiscard]] const QList<ChatMessage>& messages() const;
    [[nodiscard]] const QList<Contact>& contacts() const noexcept { return _contacts; }
    [[nodiscard]] bool contactsLoaded() const noexcept { return _contactsLoaded; }
    [[nodiscard]] QString title() const;
    [[nodiscard]] bool peerIsContact() const;
    [[nodiscard]] bool offersAddToContacts() const { return _contactsLoaded && !peerIsContact(); }
    [[nodiscard]] const std::optional<QString>& unreadAnchorId() const noexcept { return _unreadAnchorId; }
    [[nodiscard]] std::int64_t unreadToAnchor() const noexcept { return _unreadToAnchor; }

    // -- The composer
    [[nodiscard]] dorrivel::ComposerTextController& composer() noexcept { return _composer; }
    [[nodiscard]] dorrivel::FocusNode& composerFocus() const noexcept { return *_composerFocus; }
    // None without a spelling channel.
    [[nodiscard]] dorrivel::SpellComposerEngine* spell() const noexcept { return _spell.get(); }
    [[nodiscard]] mosswick::BubbleTextSelection& textSelection() noexcept { return _textSelection; }
    // Focus leaves whatever held it and goes to the composer.
    void focusComposer();
    // The composer's field as the spelling sees it, while the view shows one (null: none).
    void setComposerEditable(dorrivel::ComposerEditable* editable) { _editable.target = editable; }

    // -- Modes
    [[nodiscard]] ChatHeader header() const;
    [[nodiscard]] bool selecting() const noexcept { return _selecting; }
    [[nodiscard]] const QSet<QString>& selectedIds() const noexcept { return _selectedIds; }
    [[nodiscard]] ListSelectionController& selection() const noexcept { return *_selection; }
    void enterSelection(const QString& messageId);
    void toggleSelected(const QString& messageId);
    void exitSelection();
    // The bar's action: everything, or nothing when everything is selected.
    void toggleSelectAll();
    // The text of the selected messages, oldest first, headed by their authors when
    // there are several; selection mode ends. None with nothing selected or once gone.
    [[nodiscard]] std::optional<QString> takeSelectionCopy(const QString& ownAddress);
    QFuture<void> deleteMessage(const QString& messageId);
    // The same deletion to run later, also after this screen is gone.
    [[nodiscard]] std::function<QFuture<void>()> deletionOf(const QString& messageId) const;
    // Leaves selection mode, then deletes the messages.
    QFuture<void> deleteMessages(const QSet<QString>& messageIds);
    // The messages that wait to be handed over; 0 while nothing is loaded.
    [[nodiscard]] int awaitingHandoff() const;
    // The messages whose records were saved from this screen (their bubbles say so).
    [[nodiscard]] const QSet<QString>& savedRecordIds() const noexcept { return _savedRecordIds; }
    void markRecordsSaved(const QString& messageId);
    [[nodiscard]] bool searching() const noexcept { return _searching; }
    [[nodiscard]] const QString& searchText() const noexcept { return _searchText; }
    void openSearch();
    void closeSearch();
    void setSearchText(const QString& text);
    // The message being edited. Starting an edit closes the search, leaves selection,
    // puts the message's text into the composer with the caret at the end and focuses
    // it; after the next frame the spelling checks the text at once.
    [[nodiscard]] const std::optional<ChatMessage>& editing() const noexcept { return _editing; }
    void startEditMessage(const ChatMessage& message);
    // Ends the edit (if any) and clears the composer in one change; focuses the composer.
    void cancelEditMessage();
    [[nodiscard]] bool showPromo() const noexcept { return _showPromo; }
    void setShowPromo(bool show);
    void setPushing(const QSet<QString>& pushing);

    // -- The frame
    // The window's layout: a page in a two-pane window moves into the pane, once.
    void layoutChanged(bool twoPane);
    [[nodiscard]] bool movedToPane() const noexcept { return _movedToPane; }
    // A back request on the page: true when the page may go; otherwise it leaves
    // selection, else closes the search.
    bool back();
    [[nodiscard]] bool blocksBack() const { return _selecting || _searching; }

    // -- The list
    [[nodiscard]] const QList<ChatEntry>& entries();
    [[nodiscard]] bool nothingFound();
    // How many times the entry list was made (it is made only when what it shows changed).
    [[nodiscard]] int entryBuilds() const noexcept { return _entryBuilds; }
    [[nodiscard]] int entryIndexOf(const QString& key);
    [[nodiscard]] const std::optional<QString>& highlightId() const noexcept { return _highlightId; }
    [[nodiscard]] int highlightTick() const noexcept { return _highlightTick; }
    // Waits (up to 100 frames) for the message to load, brings it to the centre and flashes it.
    void jumpToMessage(const QString& messageId);
    // A tap on a search hit: the search closes, then the jump.
    void openSearchHit(const QString& messageId);
    [[nodiscard]] QList<QDate> days() const { return chatDays(messages()); }
    void showDatesSheet();
    // Puts the day's chip at the top edge.
    void jumpToDay(const QDate& day);

    // -- Steps the signals run (public for the tests)
    QFuture<void> loadMessages();
    QFuture<void> loadContacts();
    QFuture<void> markRead();

signals:
    // Anything the header, the composer or the modes show.
    void changed();
    // The entry list differs (the view rebuilds its list).
    void entriesChanged();
    // The flashed message changed.
    void highlightChanged();
    // The selection's delete action (the view asks before anything goes).
    void deleteSelectionRequested();

private:
    void applyMessages(const QList<ChatMessage>& messages);
    void resolveUnreadAnchor();
    void publishSelection();
    void onHighlightRequest();
    void invalidateEntries();
    void rebuildEntries();
    void awaitMessage(const QString& messageId, int framesLeft);
    void revealAndFlash(const QString& messageId);
    void flash(const QString& messageId);
    void afterFrame(std::function<void()> step);
    [[nodiscard]] bool hasMessage(const QString& messageId) const;
    void reportFailure(const QString& what, const QException& error) const;

    // The spelling engine is made before the view's field: it talks to whichever field is there.
    struct EditableRelay final : dorrivel::ComposerEditable
    {
        dorrivel::ComposerEditable* target = nullptr;
        void replaceText(const dorrivel::ComposerValue& value, const QString& replacement,
                         dorrivel::TextRange range) override;
        void showSpellCheckResults(const QString& text, const QList<dorrivel::MisspelledSpan>& spans) override;
    };

    ChatScreenServices _s;
    ChatScreenSettings _settings;
    EditableRelay _editable;
    ChatScreenPort& _port;
    bool _started = false;

    std::optional<QList<ChatMessage>> _messages;
    QList<Contact> _contacts;
    bool _contactsLoaded = false;
    std::int64_t _unreadToAnchor = 0;
    std::optional<QString> _unreadAnchorId;

    dorrivel::ComposerTextController _composer;
    std::unique_ptr<dorrivel::FocusManager> _ownFocusManager;
    std::unique_ptr<dorrivel::FocusNode> _ownComposerFocus;
    dorrivel::FocusNode* _composerFocus = nullptr;
    std::unique_ptr<dorrivel::SpellComposerEngine> _spell;
    mosswick::BubbleTextSelection _textSelection;

    std::unique_ptr<ListSelectionController> _selection;
    bool _selecting = false;
    QSet<QString> _selectedIds;
    QSet<QString> _savedRecordIds;
    bool _searching = false;
    QString _searchText;
    std::optional<ChatMessage> _editing;
    QSet<QString> _pushing;
    bool _showPromo = false;
    bool _movedToPane = false;

    QHash<QString, QDateTime> _firstSeen;
    // The search texts of the loaded messages; empty until a search needs them.
    QStringList _searchTexts;
    ChatEntries _entries;
    bool _entriesDirty = true;
    int _entryBuilds = 0;
    QHash<QString, int> _entryIndex;

    // A jump asked for before the first read of the messages.
    std::optional<QString> _jumpAfterLoad;
    std::optional<QString> _highlightId;
    int _highlightTick = 0;
    std::unique_ptr<base::Timer> _flashTimer;
};

} // namespace app
