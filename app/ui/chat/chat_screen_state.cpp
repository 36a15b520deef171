#include "app/ui/chat/chat_screen_state.h"

#include "app/models/list_selection_controller.h"
#include "app/services/app_flags.h"
#include "app/services/chat_store.h"
#include "app/services/secure_store.h"
#include "app/services/shell_requests.h"
#include "app/ui/chat/chat_style.h"
#include "app/ui/chat/message_copy.h"
#include "app/ui/next_frame.h"
#include "app/utils/error_text.h"
#include "base/clock.h"
#include "base/guarded_continuation.h"

#include <QDebug>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace app {

namespace {

const QString kTag = QStringLiteral("[Chat] ");

[[nodiscard]] bool promoCandidate(const ChatMessage& m)
{
    return m.outgoing() && !m.handedOff() && (m.qvfName().has_value() || !m.armored().isEmpty());
}

} // namespace

QDate chatLocalDay(const QDateTime& at)
{
    // Stored times are local already; converting each of a long conversation's is what costs.
    return at.timeSpec() == Qt::LocalTime ? at.date() : at.toLocalTime().date();
}

QString chatDayKey(const QDate& day)
{
    return QStringLiteral("day:") + day.toString(Qt::ISODate);
}

QString chatBubbleKey(const QString& messageId)
{
    return QStringLiteral("msg:") + messageId;
}

QString chatSearchQuery(const QString& searchText)
{
    return searchText.trimmed().toLower();
}

QString chatSearchText(const ChatMessage& message)
{
    return (message.text() + QLatin1Char(' ') + message.fileName().value_or(QString()) + QLatin1Char(' ') +
            message.qvfName().value_or(QString()))
        .toLower();
}

QStringList chatSearchTexts(const QList<ChatMessage>& messages)
{
    QStringList texts;
    texts.reserve(messages.size());
    for (const ChatMessage& m : messages) {
        texts.append(chatSearchText(m));
    }
    return texts;
}

bool chatMessageMatches(const ChatMessage& message, const QString& query)
{
    return query.isEmpty() || chatSearchText(message).contains(query);
}

ChatEntries chatEntries(const ChatEntryInputs& in)
{
    ChatEntries out;
    const bool searching = !in.query.isEmpty();
    const bool normal = !searching && !in.selecting;
    const QStringList searchTexts =
        searching && in.searchTexts.size() != in.messages.size() ? chatSearchTexts(in.messages) : in.searchTexts;

    qsizetype promoAnchor = -1;
    if (normal && in.showPromo) {
        for (qsizetype i = in.messages.size() - 1; i >= 0; --i) {
            if (promoCandidate(in.messages[i])) {
                promoAnchor = i;
                break;
            }
        }
    }

    const qint64 windowMs = kChatAppearWindow.count();
    // Only a message of about today can be new: the exact test, a time-zone conversion, is left to those.
    const QDate today = chatLocalDay(in.now);
    std::optional<QDate> previousDay;
    bool anyHit = false;
    for (qsizetype i = 0; i < in.messages.size(); ++i) {
        const ChatMessage& m = in.messages[i];
        if (searching && !searchTexts[i].contains(in.query)) {
            continue;
        }
        anyHit = true;
        const QDate day = chatLocalDay(m.at());
        const int index = static_cast<int>(i);
        if (previousDay != day) {
            out.entries.append({.kind = ChatEntryKind::dayChip, .day = day, .key = chatDayKey(day)});
            previousDay = day;
        }
        if (!searching && in.unreadAnchorId == m.id()) {
            out.entries.append(
                {.kind = ChatEntryKind::unreadDivider, .day = day, .message = index, .key = QStringLiteral("unread")});
        }
        ChatEntry bubble{.kind = ChatEntryKind::bubble, .day = day, .message = index, .key = chatBubbleKey(m.id())};
        bubble.promo = i == promoAnchor;
        bubble.handoff = normal && m.awaitsHandoff() && !in.pushing.contains(m.id());
        if (!searching) {
            const auto seen = in.firstSeen.constFind(m.id());
            if (seen != in.firstSeen.constEnd()) {
                bubble.appear = seen->msecsTo(in.now) < windowMs;
            } else if (std::abs(day.daysTo(today)) <= 1 && std::abs(m.at().msecsTo(in.now)) < windowMs) {
                bubble.appear = true;
                out.firstSeenNow.insert(m.id(), in.now);
            }
        }
        out.entries.append(std::move(bubble));
    }
    out.nothingFound = searching && !anyHit && !in.messages.isEmpty();
    return out;
}

QList<QDate> chatDays(const QList<ChatMessage>& messages)
{
    QList<QDate> days;
    for (const ChatMessage& m : messages) {
        const QDate day = chatLocalDay(m.at());
        if (days.isEmpty() || days.last() != day) {
            days.append(day);
        }
    }
    std::sort(days.begin(), days.end(), std::greater<>());
    days.erase(std::unique(days.begin(), days.end()), days.end());
    return days;
}

// -- LiveChatScreens

bool LiveChatScreens::dismissTextSelection()
{
    for (auto it = _live.crbegin(); it != _live.crend(); ++it) {
        ChatScreenState* state = it->data();
        if (state && state->isShown() && state->textSelection().selectedId()) {
            state->focusComposer();
            return true;
        }
    }
    return false;
}

QList<ChatScreenState*> LiveChatScreens::states() const
{
    QList<ChatScreenState*> states;
    for (const auto& state : _live) {
        if (state) {
            states.append(state.data());
        }
    }
    return states;
}

void LiveChatScreens::add(ChatScreenState* state)
{
    _live.append(state);
}

void LiveChatScreens::remove(ChatScreenState* state)
{
    _live.removeIf([state](const QPointer<ChatScreenState>& p) { return !p || p.data() == state; });
}

// -- ChatScreenState

ChatScreenPort::~ChatScreenPort() = default;

void ChatScreenState::EditableRelay::replaceText(const dorrivel::ComposerValue& value, const QString& replacement,
                                                 dorrivel::TextRange range)
{
    if (target) {
        target->replaceText(value, replacement, range);
    }
}

void ChatScreenState::EditableRelay::showSpellCheckResults(const QString& text,
                                                           const QList<dorrivel::MisspelledSpan>& spans)
{
    if (target) {
        target->showSpellCheckResults(text, spans);
    }
}

ChatScreenState::ChatScreenState(ChatScreenServices services, ChatScreenSettings settings, ChatScreenPort& port,
                                 QObject* parent)
    : QObject(parent), _s(std::move(services)), _settings(std::move(settings)), _port(port)
{
}

ChatScreenState::~ChatScreenState()
{
    _s.live.remove(this);
    QObject::disconnect(&_s.highlight.pending, nullptr, this, nullptr);
    QObject::disconnect(&_s.chats.revision(), nullptr, this, nullptr);
    QObject::disconnect(&_s.secureStore.contactsRevision(), nullptr, this, nullptr);
    if (_selection) {
        _selection->unbind(this);
        _selection.reset();
    }
    if (_spell) {
        _spell->dispose();
        _spell.reset();
    }
    _flashTimer.reset();
}

void ChatScreenState::start()
{
    if (_started) {
        return;
    }
    _started = true;
    connect(&_s.chats.revision(), &Revision::changed, this, [this]() {
        (void)loadMessages();
        (void)markRead();
    });
    connect(&_s.secureStore.contactsRevision(), &Revision::changed, this, [this]() { (void)loadContacts(); });

    if (_settings.initialText && !_settings.initialText->isEmpty()) {
        _composer.setText(*_settings.initialText, _settings.initialText->size());
    }
    afterFrame([this]() {
        if (isShown()) {
            _composerFocus->requestFocus();
        }
    });

    _selection = std::make_unique<ListSelectionController>(_s.selections);
    ListSelectionController::Callbacks callbacks;
    callbacks.onDelete = [this]() { emit deleteSelectionRequested(); };
    callbacks.onExit = [this]() { exitSelection(); };
    callbacks.onToggleAll = [this]() { toggleSelectAll(); };
    _selection->bind(this, std::move(callbacks));

    if (_settings.focusNode) {
        _composerFocus = _settings.focusNode;
    } else {
        _ownFocusManager = std::make_unique<dorrivel::FocusManager>();
        _ownComposerFocus = std::make_unique<dorrivel::FocusNode>(*_ownFocusManager, QStringLiteral("composer"));
        _composerFocus = _ownComposerFocus.get();
    }

    if (_s.messenger) {
        AppFlags* flags = &_s.flags;
        const auto isCustomWord = [flags](const QString& word) {
            const QString wanted = word.trimmed().toLower();
            if (wanted.isEmpty()) {
                return false;
            }
            const QStringList& custom = flags->spellCustomWordsCached();
            return std::any_of(custom.cbegin(), custom.cend(),
                               [&wanted](const QString& entry) { return entry.toLower() == wanted; });
        };
        dorrivel::SpellComposerEngine::Services spellServices;
        spellServices.messenger = _s.messenger;
        spellServices.timers = &_s.timers;
        spellServices.editable = &_editable;
        spellServices.addCustomWord = [flags](const QString& word) {
            flags->addSpellCustomWord(word);
            return QtFuture::makeReadyFuture();
        };
        _spell = std::make_unique<dorrivel::SpellComposerEngine>(
            [flags]() { return flags->spellAutocorrectCached(); }, _composer, *_composerFocus, isCustomWord,
            _s.locale ? _s.locale : std::function<QLocale()>([]() { return QLocale(); }), spellServices);
        connect(_spell.get(), &dorrivel::SpellComposerEngine::changed, this, &ChatScreenState::changed);
        if (_settings.initialText && !_settings.initialText->isEmpty()) {
            afterFrame([this]() {
                if (isShown() && _spell) {
                    (void)_spell->primeSpellCheck();
                }
            });
        }
    }

    connect(&_s.highlight.pending, &RequestSlotSignals::changed, this, &ChatScreenState::onHighlightRequest);
    _s.live.add(this);

    (void)loadMessages();
    (void)loadContacts();
    (void)markRead();
    onHighlightRequest();
}

void ChatScreenState::setActive(bool active)
{
    const bool becameActive = active && !_settings.active;
    _settings.active = active;
    if (becameActive) {
        (void)markRead();
    }
}

const QList<ChatMessage>& ChatScreenState::messages() const
{
    static const QList<ChatMessage> none;
    return _messages ? *_messages : none;
}

QString ChatScreenState::title() const
{
    return chatTitle(_contacts, _settings.peer);
}

bool ChatScreenState::peerIsContact() const
{
    return std::any_of(_contacts.cbegin(), _contacts.cend(),
                       [this](const Contact& c) { return c.address() == _settings.peer; });
}

void ChatScreenState::reportFailure(const QString& what, const QException& error) const
{
    qWarning().noquote() << kTag + what + QStringLiteral(" failed: ") + errorText(error);
}

QFuture<void> ChatScreenState::loadMessages()
{
    return _s.chats.messages(_settings.peer)
        .then(base::continuationContext(), base::whileAlive(this,
                                                            [this](const QList<ChatMessage>& list) {
                                                                if (isShown()) {
                                                                    applyMessages(list);
                                                                }
                                                            }))
        .onFailed(base::continuationContext(), [self = QPointer<ChatScreenState>(this)](const QException& error) {
            if (self) {
                self->reportFailure(QStringLiteral("loading the messages"), error);
            }
        });
}

void ChatScreenState::applyMessages(const QList<ChatMessage>& list)
{
    bool changedState = false;
    if (!_messages || *_messages != list) {
        _messages = list;
        _searchTexts.clear();
        changedState = true;
        invalidateEntries();
    }
    if (!_selectedIds.isEmpty()) {
        QSet<QString> present;
        for (const ChatMessage& m : list) {
            present.insert(m.id());
        }
        const qsizetype before = _selectedIds.size();
        _selectedIds.intersect(present);
        if (_selectedIds.size() != before) {
            changedState = true;
            if (_selectedIds.isEmpty()) {
                _selecting = false;
            }
            invalidateEntries();
        }
    }
    if (_editing && !hasMessage(_editing->id())) {
        _editing.reset();
        _composer.setText(QString(), 0);
        changedState = true;
    }
    if (changedState) {
        publishSelection();
        emit changed();
    }
    resolveUnreadAnchor();
    if (std::optional<QString> jump = std::exchange(_jumpAfterLoad, std::nullopt)) {
        awaitMessage(*jump, kChatJumpWaitFrames);
    }
}

QFuture<void> ChatScreenState::loadContacts()
{
    return _s.secureStore.loadContacts()
        .then(base::continuationContext(), base::whileAlive(this,
                                                            [this](const QList<Contact>& contacts) {
                                                                if (!isShown()) {
                                                                    return;
                                                                }
                                                                _contacts = contacts;
                                                                _contactsLoaded = true;
                                                                emit changed();
                                                            }))
        .onFailed(base::continuationContext(), [self = QPointer<ChatScreenState>(this)](const QException& error) {
            if (self) {
                self->reportFailure(QStringLiteral("loading the contacts"), error);
            }
        });
}

QFuture<void> ChatScreenState::markRead()
{
    if (!_settings.active) {
        return QtFuture::makeReadyFuture();
    }
    return _s.chats.markRead(_settings.peer)
        .then(base::continuationContext(), base::whileAlive(this,
                                                            [this](std::int64_t count) {
                                                                if (count != 0 && isShown()) {
                                                                    _unreadToAnchor = count;
                                                                    resolveUnreadAnchor();
                                                                }
                                                            }))
        .onFailed(base::continuationContext(), [self = QPointer<ChatScreenState>(this)](const QException& error) {
            if (self) {
                self->reportFailure(QStringLiteral("marking read"), error);
            }
        });
}

void ChatScreenState::resolveUnreadAnchor()
{
    const QList<ChatMessage>& list = messages();
    if (_unreadToAnchor == 0 || list.size() < _unreadToAnchor) {
        return;
    }
    _unreadAnchorId = list[list.size() - static_cast<qsizetype>(_unreadToAnchor)].id();
    _unreadToAnchor = 0;
    invalidateEntries();
    emit changed();
}

void ChatScreenState::onHighlightRequest()
{
    const auto& pending = _s.highlight.pending.value();
    if (!pending || pending->peer != _settings.peer || !isShown()) {
        return;
    }
    const QString messageId = pending->messageId;
    (void)_s.highlight.pending.take();
    jumpToMessage(messageId);
}

void ChatScreenState::focusComposer()
{
    _port.clearFocus();
    // The node may still hold the focus the field just lost: take it away first, so that it comes back.
    _composerFocus->unfocus();
    _composerFocus->requestFocus();
}

// -- Modes

ChatHeader ChatScreenState::header() const
{
    if (_selecting) {
        return ChatHeader::selection;
    }
    return _searching ? ChatHeader::search : ChatHeader::normal;
}

void ChatScreenState::publishSelection()
{
    if (!_selection) {
        return;
    }
    const QList<ChatMessage>& list = messages();
    const bool all = !list.isEmpty() && _selectedIds.size() == list.size();
    _selection->publish(_selecting, all, static_cast<int>(_selectedIds.size()), !list.isEmpty());
}

void ChatScreenState::enterSelection(const QString& messageId)
{
    _searching = false;
    _searchText.clear();
    _selecting = true;
    _selectedIds.insert(messageId);
    invalidateEntries();
    publishSelection();
    emit changed();
}

void ChatScreenState::toggleSelected(const QString& messageId)
{
    if (!_selectedIds.remove(messageId)) {
        _selectedIds.insert(messageId);
    }
    if (_selectedIds.isEmpty()) {
        _selecting = false;
    }
    invalidateEntries();
    publishSelection();
    emit changed();
}

void ChatScreenState::exitSelection()
{
    if (!_selecting && _selectedIds.isEmpty()) {
        return;
    }
    _selecting = false;
    _selectedIds.clear();
    invalidateEntries();
    publishSelection();
    emit changed();
}

void ChatScreenState::toggleSelectAll()
{
    const QList<ChatMessage>& list = messages();
    if (!list.isEmpty() && _selectedIds.size() == list.size()) {
        _selectedIds.clear();
    } else {
        for (const ChatMessage& m : list) {
            _selectedIds.insert(m.id());
        }
    }
    invalidateEntries();
    publishSelection();
    emit changed();
}

std::optional<QString> ChatScreenState::takeSelectionCopy(const QString& ownAddress)
{
    const QList<ChatMessage> selected = selectedInOrder(messages(), _selectedIds);
    if (selected.isEmpty()) {
        return std::nullopt;
    }
    const QString own = ownCopyName(_s.flags.displayName(), ownAddress);
    if (!isShown()) {
        return std::nullopt;
    }
    exitSelection();
    return messagesCopyText(selected, {.own = own, .peer = title()});
}

QFuture<void> ChatScreenState::deleteMessage(const QString& messageId)
{
    return _s.chats.deleteMessage(_settings.peer, messageId);
}

std::function<QFuture<void>()> ChatScreenState::deletionOf(const QString& messageId) const
{
    return [chats = &_s.chats, peer = _settings.peer, messageId]() { return chats->deleteMessage(peer, messageId); };
}

QFuture<void> ChatScreenState::deleteMessages(const QSet<QString>& messageIds)
{
    exitSelection();
    return _s.chats.deleteMessages(_settings.peer, messageIds);
}

int ChatScreenState::awaitingHandoff() const
{
    const QList<ChatMessage>& list = messages();
    return static_cast<int>(
        std::count_if(list.cbegin(), list.cend(), [](const ChatMessage& m) { return m.awaitsHandoff(); }));
}

void ChatScreenState::markRecordsSaved(const QString& messageId)
{
    if (!_savedRecordIds.contains(messageId)) {
        _savedRecordIds.insert(messageId);
        invalidateEntries();
    }
}

void ChatScreenState::openSearch()
{
    if (_searching) {
        return;
    }
    _selecting = false;
    _selectedIds.clear();
    _searching = true;
    invalidateEntries();
    publishSelection();
    emit changed();
}

void ChatScreenState::closeSearch()
{
    if (!_searching) {
        return;
    }
    _searching = false;
    _searchText.clear();
    invalidateEntries();
    emit changed();
    focusComposer();
}

void ChatScreenState::setSearchText(const QString& text)
{
    if (text == _searchText) {
        return;
    }
    const bool queryChanged = chatSearchQuery(text) != chatSearchQuery(_searchText);
    _searchText = text;
    if (queryChanged && _searching) {
        invalidateEntries();
    }
    emit changed();
}

void ChatScreenState::startEditMessage(const ChatMessage& message)
{
    closeSearch();
    exitSelection();
    _editing = message;
    _composer.setText(message.text(), message.text().size());
    emit changed();
    focusComposer();
    afterFrame([this]() {
        if (isShown() && _spell) {
            (void)_spell->primeSpellCheck();
        }
    });
}

void ChatScreenState::cancelEditMessage()
{
    _editing.reset();
    _composer.setText(QString(), 0);
    emit changed();
    focusComposer();
}

void ChatScreenState::setShowPromo(bool show)
{
    if (show != _showPromo) {
        _showPromo = show;
        invalidateEntries();
    }
}

void ChatScreenState::setPushing(const QSet<QString>& pushing)
{
    if (pushing != _pushing) {
        _pushing = pushing;
        invalidateEntries();
    }
}

// -- The frame

void ChatScreenState::layoutChanged(bool twoPane)
{
    if (_settings.embedded || !_settings.onMoveToPane || !twoPane || _movedToPane) {
        return;
    }
    _movedToPane = true;
    afterFrame([this]() {
        if (!isShown()) {
            return;
        }
        const auto onMove = _settings.onMoveToPane;
        const QString peer = _settings.peer;
        _port.closePage();
        onMove(peer);
    });
}

bool ChatScreenState::back()
{
    if (_selecting) {
        exitSelection();
        return false;
    }
    if (_searching) {
        closeSearch();
        return false;
    }
    return true;
}

// -- The list

void ChatScreenState::invalidateEntries()
{
    if (!_entriesDirty) {
        _entriesDirty = true;
        emit entriesChanged();
    }
}

void ChatScreenState::rebuildEntries()
{
    const QString query = _searching ? chatSearchQuery(_searchText) : QString();
    if (!query.isEmpty() && _searchTexts.size() != messages().size()) {
        _searchTexts = chatSearchTexts(messages());
    }
    ChatEntryInputs inputs{.messages = messages(),
                           .query = query,
                           .searchTexts = _searchTexts,
                           .selecting = _selecting,
                           .unreadAnchorId = _unreadAnchorId,
                           .showPromo = _showPromo,
                           .pushing = _pushing,
                           .now = _s.clock.nowUtc(),
                           .firstSeen = _firstSeen};
    _entries = chatEntries(inputs);
    _firstSeen.insert(_entries.firstSeenNow);
    _entryIndex.clear();
    _entryIndex.reserve(_entries.entries.size());
    for (qsizetype i = 0; i < _entries.entries.size(); ++i) {
        _entryIndex.insert(_entries.entries[i].key, static_cast<int>(i));
    }
    _entriesDirty = false;
    ++_entryBuilds;
}

const QList<ChatEntry>& ChatScreenState::entries()
{
    if (_entriesDirty) {
        rebuildEntries();
    }
    return _entries.entries;
}

bool ChatScreenState::nothingFound()
{
    (void)entries();
    return _entries.nothingFound;
}

int ChatScreenState::entryIndexOf(const QString& key)
{
    (void)entries();
    return _entryIndex.value(key, -1);
}

bool ChatScreenState::hasMessage(const QString& messageId) const
{
    const QList<ChatMessage>& list = messages();
    return std::any_of(list.cbegin(), list.cend(), [&messageId](const ChatMessage& m) { return m.id() == messageId; });
}

void ChatScreenState::afterFrame(std::function<void()> step)
{
    runAfterFrame(this, _s.nextFrame, std::move(step));
}

void ChatScreenState::jumpToMessage(const QString& messageId)
{
    awaitMessage(messageId, kChatJumpWaitFrames);
}

void ChatScreenState::awaitMessage(const QString& messageId, int framesLeft)
{
    if (!isShown()) {
        return;
    }
    // The first read of the conversation may take longer than the frames: the wait starts after it.
    if (!loaded()) {
        _jumpAfterLoad = messageId;
        return;
    }
    // The list of a conversation that was empty shows only once the message is in it.
    if ((!hasMessage(messageId) || !_port.hasScrollPosition()) && framesLeft > 0) {
        afterFrame([this, messageId, framesLeft]() { awaitMessage(messageId, framesLeft - 1); });
        return;
    }
    revealAndFlash(messageId);
}

void ChatScreenState::revealAndFlash(const QString& messageId)
{
    if (!_port.hasScrollPosition()) {
        return;
    }
    // The list knows every entry's place, so it scrolls there at once instead of
    // stepping a viewport per frame until the entry is built.
    const int index = entryIndexOf(chatBubbleKey(messageId));
    if (index >= 0) {
        _port.scrollToEntry(index, 0.5);
    } else {
        _port.scrollToOldest();
    }
    flash(messageId);
}

void ChatScreenState::flash(const QString& messageId)
{
    if (!isShown()) {
        return;
    }
    _highlightId = messageId;
    const int tick = ++_highlightTick;
    emit highlightChanged();
    _flashTimer = _s.timers.startOneShot(kChatFlashMs, [this, tick]() {
        if (isShown() && tick == _highlightTick) {
            _highlightId.reset();
            emit highlightChanged();
        }
    });
}

void ChatScreenState::openSearchHit(const QString& messageId)
{
    closeSearch();
    jumpToMessage(messageId);
}

void ChatScreenState::showDatesSheet()
{
    if (messages().isEmpty()) {
        return;
    }
    (void)_port.chooseDay(days()).then(base::continuationContext(),
                                 base::whileAlive(this, [this](const std::optional<QDate>& day) {
                                     if (day && isShown()) {
                                         jumpToDay(*day);
                                     }
                                 }));
}

void ChatScreenState::jumpToDay(const QDate& day)
{
    if (!_port.hasScrollPosition()) {
        return;
    }
    const int index = entryIndexOf(chatDayKey(day));
    if (index >= 0) {
        _port.scrollToEntry(index, 1.0);
    } else {
        _port.scrollToOldest();
    }
}

} // namespace app
