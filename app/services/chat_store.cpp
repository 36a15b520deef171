/*
 * Keeps each conversation as a JSON list under its own storage key, beside one index that holds a
 * summary per peer and the digests of recent messages. Operations on the store enter through one
 * queue and then run one or more transactions. A changed conversation is saved first, then
 * mirrored to the archive, and only then entered in the index; removing a whole chat begins with
 * the archive instead. Transactions share caches through the job state, and a written index raises
 * the revision. Digests tell whether an incoming or merged message is already held.
 */
#include "app/services/chat_store.h"

#include "app/models/stored_time.h"
#include "app/services/app_flags.h"
#include "app/services/store_transaction.h"
#include "base/crypto.h"
#include "base/guarded_continuation.h"
#include "base/storage_thread.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <numeric>

namespace app {

namespace {

const QString kIndexWhat = QStringLiteral("the chat index");
const QString kConversationWhat = QStringLiteral("a conversation");

// One key per peer, so that a change to one conversation rewrites that list and no other.
QString messagesKey(const QString& peer)
{
    return kChatMessagesKeyPrefix.toString() + peer;
}

ChatStore::Index decodeIndex(QByteArrayView utf8)
{
    const base::Json root = base::parseJson(utf8, kIndexWhat);
    base::requireObject(root, kIndexWhat);
    ChatStore::Index index;
    // An index stored without this flag reads as false, which makes the next call of chats() count
    // the unsent messages of every listed peer once.
    index.unsentIndexed = base::boolOr(root, "unsentIndexed", false);
    if (const base::Json* chats = base::optArray(root, "chats")) {
        for (const base::Json& element : *chats) {
            index.chats.append(ChatSummary::fromJson(element));
        }
    }
    if (const base::Json* armors = base::optArray(root, "armors")) {
        for (const base::Json& element : *armors) {
            // The size is checked before the elements are read, since reading past the end of a
            // constant JSON array is undefined. Elements after the second are ignored.
            if (!element.is_array() || element.size() < 2 || !element[0].is_string() || !element[1].is_string()) {
                throw base::FormatError(QStringLiteral("armors: expected pairs of texts"));
            }
            index.armors.append(
                {base::toQString(element[0].get<std::string>()), base::toQString(element[1].get<std::string>())});
        }
    }
    return index;
}

QByteArray encodeIndex(const ChatStore::Index& index)
{
    base::Json root = base::Json::object();
    base::Json chats = base::Json::array();
    for (const ChatSummary& summary : index.chats) {
        chats.push_back(summary.toJson());
    }
    base::Json armors = base::Json::array();
    for (const auto& [digest, peer] : index.armors) {
        // Digest first, peer second, as decodeIndex expects. The order of the list matters too,
        // because rememberDigest drops entries from its front.
        armors.push_back(base::Json::array({base::toJson(digest), base::toJson(peer)}));
    }
    root["chats"] = std::move(chats);
    root["armors"] = std::move(armors);
    root["unsentIndexed"] = index.unsentIndexed;
    return base::dumpJson(root);
}

ChatStore::Conversation decodeConversation(QByteArrayView utf8)
{
    const base::Json root = base::parseJson(utf8, kConversationWhat);
    if (!root.is_array()) {
        throw base::FormatError(QStringLiteral("A conversation is not a list"));
    }
    ChatStore::Conversation conversation;
    conversation.messages.reserve(static_cast<qsizetype>(root.size()));
    for (const base::Json& element : root) {
        conversation.messages.append(ChatMessage::fromJson(element));
    }
    // encoded[i] belongs to messages[i], and an empty entry means that no stored text is at hand
    // for that message. After decoding all entries are empty.
    conversation.encoded.resize(conversation.messages.size());
    return conversation;
}

QByteArray encodeConversation(ChatStore::Conversation& conversation)
{
    return encodeJsonList(conversation.messages, conversation.encoded);
}

// Replaces a message in place; `at` must be a valid index. The text at the same index is cleared,
// as it would otherwise go on describing the old message.
void setMessage(ChatStore::Conversation& conversation, qsizetype at, ChatMessage message)
{
    conversation.messages[at] = std::move(message);
    conversation.encoded.resize(conversation.messages.size());
    conversation.encoded[at].clear();
}

void appendMessage(ChatStore::Conversation& conversation, ChatMessage message)
{
    // Padded before the append, so that both lists grow from the same length: with 3 messages and
    // 1 text the new pair lands at index 3 in each.
    conversation.encoded.resize(conversation.messages.size());
    conversation.messages.append(std::move(message));
    conversation.encoded.append(QByteArray());
}

// Keeps the order of the rest; answers the removed messages.
QList<ChatMessage> removeWhere(ChatStore::Conversation& conversation,
                               const std::function<bool(const ChatMessage&)>& doomed)
{
    // The padding gives each message an entry to read in the loop. Both lists are rebuilt in step:
    // removing B from A, B, C leaves A and C with their own texts, which then need no new
    // encoding.
    conversation.encoded.resize(conversation.messages.size());
    QList<ChatMessage> removed;
    QList<ChatMessage> kept;
    QList<QByteArray> keptEncoded;
    for (qsizetype i = 0; i < conversation.messages.size(); ++i) {
        if (doomed(conversation.messages[i])) {
            removed.append(conversation.messages[i]);
        } else {
            kept.append(conversation.messages[i]);
            keptEncoded.append(conversation.encoded[i]);
        }
    }
    conversation.messages = std::move(kept);
    conversation.encoded = std::move(keptEncoded);
    return removed;
}

// Answers the first match, or -1 when no message has the id; callers must test for that before
// indexing.
qsizetype indexOfId(const QList<ChatMessage>& messages, const QString& id)
{
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (messages[i].id() == id) {
            return i;
        }
    }
    return -1;
}

QString previewOf(const ChatMessage& message)
{
    // A file is shown by its name even when it has a note, because the note is stored as the
    // message's text.
    return message.isFile() ? message.fileName().value_or(QString()) : message.text();
}

// A peer without a summary counts as 0 unread. The value has to be read before putSummary, which
// takes the old summary out.
std::int64_t firstUnread(const ChatStore::Index& index, const QString& peer)
{
    for (const ChatSummary& summary : index.chats) {
        if (summary.peer == peer) {
            return summary.unreadCount;
        }
    }
    return 0;
}

// Rebuilds the peer's summary from the full list and puts it at the end of the index. The last
// message in the list is taken as the latest. The unread count is the given one, else the former
// one, else 0: with 4 before, no argument keeps 4, while append passes 5 for an incoming message.
void putSummary(ChatStore::Index& index, const QString& peer, const QList<ChatMessage>& messages,
                std::optional<std::int64_t> unread = std::nullopt)
{
    std::optional<std::int64_t> remembered;
    index.chats.removeIf([&](const ChatSummary& summary) {
        if (summary.peer != peer) {
            return false;
        }
        // Saved while the entry is being removed, as this is the last moment the former count
        // exists. All entries of the peer go, so exactly one is left afterwards.
        remembered = summary.unreadCount;
        return true;
    });
    ChatSummary summary;
    summary.peer = peer;
    if (!messages.isEmpty()) {
        const ChatMessage& last = messages.last();
        summary.lastText = previewOf(last);
        summary.lastAt = last.at();
        summary.lastOutgoing = last.outgoing();
    }
    // Counted over the whole conversation rather than adjusted, so the number follows from the
    // messages however the call came about.
    summary.unsentCount =
        std::count_if(messages.cbegin(), messages.cend(), [](const ChatMessage& m) { return m.awaitsHandoff(); });
    summary.unreadCount = unread.value_or(remembered.value_or(0));
    index.chats.append(summary);
}

void forgetDigest(ChatStore::Index& index, const QString& digest)
{
    index.armors.removeIf([&](const auto& entry) { return entry.first == digest; });
}

// Moves a known digest to the end instead of listing it twice, then drops the oldest above the
// limit. If the limit were 3, remembering a in a, b, c would give b, c, a, and remembering d after
// that c, a, d.
void rememberDigest(ChatStore::Index& index, const QString& digest, const QString& peer)
{
    forgetDigest(index, digest);
    index.armors.append({digest, peer});
    if (index.armors.size() > kRememberedArmors) {
        index.armors.remove(0, index.armors.size() - kRememberedArmors);
    }
}

// Used when a whole conversation goes, so that its digests take no places in the limited list.
void forgetPeer(ChatStore::Index& index, const QString& peer)
{
    index.armors.removeIf([&](const auto& entry) { return entry.second == peer; });
}

bool hasSummary(const ChatStore::Index& index, const QString& peer)
{
    return std::any_of(index.chats.cbegin(), index.chats.cend(), [&](const ChatSummary& s) { return s.peer == peer; });
}

// The time of the last message stays unset, and that is how hasAnyMessages and the sorting in
// chats() recognise a chat without messages.
ChatSummary emptySummary(const QString& peer)
{
    ChatSummary summary;
    summary.peer = peer;
    return summary;
}

} // namespace

ChatArchive::~ChatArchive() = default;

// -- ChatSummary

ChatSummary ChatSummary::copyWith(std::optional<std::int64_t> unread, std::optional<std::int64_t> unsent) const
{
    // An absent argument keeps the present value, so clearing needs an explicit 0: copyWith(0)
    // clears the unread count and leaves the unsent one.
    ChatSummary copy = *this;
    copy.unreadCount = unread.value_or(unreadCount);
    copy.unsentCount = unsent.value_or(unsentCount);
    return copy;
}

ChatSummary ChatSummary::fromJson(const base::Json& object)
{
    base::requireObject(object, QStringLiteral("a chat summary"));
    ChatSummary summary;
    // The key is looked up before it is read, because a constant JSON object must not be indexed
    // with a missing key. The peer is the one required field; the others fall back to empty, false
    // or 0.
    const base::Json* peer = object.contains("peer") ? &object["peer"] : nullptr;
    if (!peer || !peer->is_string()) {
        throw base::FormatError(QStringLiteral("peer: expected text"));
    }
    summary.peer = base::toQString(peer->get<std::string>());
    summary.lastText = base::optString(object, "lastText").value_or(QString());
    if (const auto ms = optStoredMs(object, "lastAt")) {
        summary.lastAt = localTimeFromMs(*ms, "lastAt");
    }
    summary.lastOutgoing = base::optBool(object, "lastOutgoing").value_or(false);
    summary.unreadCount = base::optInt64(object, "unreadCount").value_or(0);
    summary.unsentCount = base::optInt64(object, "unsentCount").value_or(0);
    return summary;
}

base::Json ChatSummary::toJson() const
{
    base::Json object = base::Json::object();
    object["peer"] = base::toJson(peer);
    object["lastText"] = base::toJson(lastText);
    if (lastAt) {
        object["lastAt"] = storedMs(*lastAt);
    }
    object["lastOutgoing"] = lastOutgoing;
    // Counts of 0 are left out, and fromJson reads a missing count as 0, so nothing is lost on the
    // way through storage.
    if (unreadCount > 0) {
        object["unreadCount"] = unreadCount;
    }
    if (unsentCount > 0) {
        object["unsentCount"] = unsentCount;
    }
    return object;
}

// Works on a copy and leaves `held` as it was. An incoming message whose digest is known can only
// raise flags; one without a digest is skipped when its id is known; all others are added.
ConversationMerge mergeConversation(const ChatStore::Conversation& held, const QList<ChatMessage>& incoming)
{
    QHash<QString, qsizetype> byDigest;
    QSet<QString> ids;
    for (qsizetype i = 0; i < held.messages.size(); ++i) {
        if (!held.messages[i].armorSha().isEmpty()) {
            // Should two held messages share a digest, the later one is found, since insert
            // replaces the earlier index.
            byDigest.insert(held.messages[i].armorSha(), i);
        }
        ids.insert(held.messages[i].id());
    }
    // New messages are only appended to this copy and nothing is moved until the final sort, so
    // the indexes in byDigest stay correct throughout the loop.
    ChatStore::Conversation working = held;
    ConversationMerge merge;
    QHash<QString, qsizetype> flagIndex; // digest -> place in flagChanged
    for (const ChatMessage& m : incoming) {
        const QString& digest = m.armorSha();
        if (!digest.isEmpty() && byDigest.contains(digest)) {
            const qsizetype at = byDigest.value(digest);
            const ChatMessage& mine = working.messages[at];
            // Flags are joined with "or" and so never fall. Held as handed off but not delivered,
            // and incoming as delivered, the message ends with both; an incoming copy with neither
            // flag changes nothing and is not reported.
            const bool handedOff = mine.handedOff() || m.handedOff();
            const bool delivered = mine.delivered() || m.delivered();
            if (handedOff != mine.handedOff() || delivered != mine.delivered()) {
                // Built as a value of its own before setMessage overwrites the message that `mine`
                // refers to.
                const ChatMessage merged = mine.withHandedOff(handedOff, delivered);
                setMessage(working, at, merged);
                if (flagIndex.contains(digest)) {
                    // A payload may name the same message twice and raise one flag each time; the
                    // second result replaces the first, so each digest is listed once. A message
                    // added earlier in this loop can also arrive here. It then stands in `added`
                    // with its first flags and in `flagChanged` with the raised ones, which is why
                    // additions must be mirrored before flags.
                    merge.flagChanged[flagIndex.value(digest)] = merged;
                } else {
                    flagIndex.insert(digest, merge.flagChanged.size());
                    merge.flagChanged.append(merged);
                }
            }
            continue;
        }
        // The id decides only for messages without a digest. With a new digest the message is
        // added even if its id is already held.
        if (digest.isEmpty() && ids.contains(m.id())) {
            continue;
        }
        appendMessage(working, m);
        if (!digest.isEmpty()) {
            // Registered at once, so that a repetition later in the same payload is matched with
            // this message instead of being added again.
            byDigest.insert(digest, working.messages.size() - 1);
        }
        ids.insert(m.id());
        merge.added.append(m);
    }
    // `merged` is still empty at this point, so callers must ask changed() before they take it.
    if (!merge.changed()) {
        return merge;
    }
    // Sorted oldest first; the stored texts move with their messages.
    QList<qsizetype> order(working.messages.size());
    // Indexes are sorted instead of messages, so that one order serves both lists. With held times
    // 10 and 30 and an added 20 the order becomes 0, 2, 1. The sort is stable: at equal times held
    // messages stay before added ones.
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        return storedMs(working.messages[a].at()) < storedMs(working.messages[b].at());
    });
    for (qsizetype i : order) {
        merge.merged.messages.append(working.messages[i]);
        // A missing text is read as empty.
        merge.merged.encoded.append(working.encoded.value(i));
    }
    return merge;
}

// -- One transaction of the storage

class ChatStore::Tx final
{
public:
    // The index and the conversations are reached through cached entries bound to the shared job
    // state. The decoders are passed in as functions, so each entry knows how to turn its stored
    // bytes into a value.
    Tx(JobState& state, const ScopedSecureStorage& scoped, const ScopedSecureStorage::Session& session)
        : _state(state), _scoped(scoped), _session(session),
          _index(state.indexCache, scoped, session, kChatIndexKey.toString(),
                 [](const base::SecretBytes& stored) { return decodeIndex(stored.view()); })
    {}
    Tx(const Tx&) = delete;
    Tx& operator=(const Tx&) = delete;

    [[nodiscard]] const Index& index() { return _index.value(); }
    // Whoever takes an editable index or conversation must also call the matching save before the
    // job ends, as the jobs below do.
    [[nodiscard]] Index& editIndex() { return _index.edit(); }
    void saveIndex()
    {
        _index.save(encodeIndex(_index.value()));
        // Set after the save, so a save that throws does not announce a new revision.
        _state.indexWritten = true;
    }

    [[nodiscard]] const Conversation& conversation(const QString& peer) { return entry(peer).value(); }
    [[nodiscard]] Conversation& editConversation(const QString& peer) { return entry(peer).edit(); }
    void saveConversation(const QString& peer)
    {
        CachedEntry<Conversation>& loaded = entry(peer);
        loaded.save(encodeConversation(loaded.value()));
    }
    void removeConversation(const QString& peer)
    {
        // The entry is also dropped from the map, so a later access in the same transaction builds
        // a new one. References obtained for this peer before are invalid from here on.
        entry(peer).remove();
        _conversations.erase(peer);
    }

private:
    CachedEntry<Conversation>& entry(const QString& peer)
    {
        // The entry is built at the first access and found again afterwards, so within one
        // transaction a read after an edit sees that edit.
        return _conversations
            .try_emplace(peer, _state.conversationCache, _scoped, _session, messagesKey(peer),
                         [](const base::SecretBytes& stored) { return decodeConversation(stored.view()); })
            .first->second;
    }

    JobState& _state;
    const ScopedSecureStorage& _scoped;
    const ScopedSecureStorage::Session& _session;
    CachedEntry<Index> _index;
    std::map<QString, CachedEntry<Conversation>> _conversations; // node-based: references stay valid
};

// -- The store

ChatStore::ChatStore(ProfileScope& scope, base::SecureStorage& storage, AppFlags& flags, ChatArchive& archive,
                     const base::Clock& clock, ScopedSecureStorage::GuardLog guardLog, QObject* parent)
    : QObject(parent), _scope(scope), _storage(storage), _flags(flags), _archive(archive), _clock(clock),
      _guardLog(std::move(guardLog))
{}

ChatStore::~ChatStore()
{
    // The job state is handed to the storage thread instead of being destroyed here, because
    // transactions work on it by reference.
    base::StorageThread::letGo(std::move(_jobState));
}

QString ChatStore::newId(const base::Clock& clock)
{
    // The id reads like "1700000000000-123456": the time in milliseconds, then a random number
    // that tells apart messages made in the same millisecond.
    const std::uint32_t random = base::crypto::randomUniform(2'147'483'647U);
    return QString::number(clock.nowMs()) + QLatin1Char('-') + QString::number(random);
}

QString ChatStore::armorSha(const QString& armored)
{
    // ECMAScript's \s: PCRE2's class lacks some of its spaces.
    static const QRegularExpression kWhiteSpace(QStringLiteral(
        "[\\t\\n\\v\\f\\r \\x{00A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}"
        "\\x{FEFF}]+"));
    // White space does not count towards the digest, so a text that was wrapped differently on its
    // way is still recognised: "AB\nCD" and "ABCD" give the same result.
    QString compact = armored;
    compact.remove(kWhiteSpace);
    // SHA-256 in hexadecimal, which is 64 lower-case characters.
    return QString::fromLatin1(base::crypto::sha256(compact.toUtf8()).toHex());
}

ScopedSecureStorage ChatStore::scoped() const
{
    // Made anew for each transaction, so the profile is the one current when that transaction is
    // started.
    return ScopedSecureStorage(_scope.current(), _storage, _guardLog);
}

template <typename F> auto ChatStore::transact(F job) -> QFuture<std::invoke_result_t<F&, Tx&>>
{
    return app::transact<Tx>(*this, _jobState, scoped(), std::move(job), [this] {
        // The exchange reads and clears the flag in one step: several index saves in one job raise
        // the revision once, and the next transaction starts with a cleared flag. Jobs that only
        // read leave the revision alone.
        if (_jobState->indexWritten.exchange(false)) {
            _revision.bump();
        }
    });
}

// Raised by new, edited, handed-off and deleted messages. importMerge, applyRemoteDeletions,
// ensureChat and markRead leave the counter alone.
void ChatStore::countBackupChange()
{
    _flags.bumpBackupChange();
}

QFuture<QList<ChatSummary>> ChatStore::chats(const QString& ownAddress)
{
    return _queue.run([this, ownAddress]() {
        return transact([ownAddress](Tx& tx) {
            // Runs only while the flag is unset: the unsent counts are taken from the
            // conversations, which means loading each of them, and are saved with the flag so that
            // later calls can rely on the index alone.
            if (!tx.index().unsentIndexed) {
                Index& index = tx.editIndex();
                for (ChatSummary& summary : index.chats) {
                    const QList<ChatMessage>& messages = tx.conversation(summary.peer).messages;
                    summary = summary.copyWith(std::nullopt,
                                               std::count_if(messages.cbegin(), messages.cend(),
                                                             [](const ChatMessage& m) { return m.awaitsHandoff(); }));
                }
                index.unsentIndexed = true;
                tx.saveIndex();
            }
            QList<ChatSummary> out;
            for (const ChatSummary& summary : tx.index().chats) {
                // Messages to oneself stay in storage and in the index; only this list leaves them
                // out.
                if (summary.peer != ownAddress) {
                    out.append(summary);
                }
            }
            // Newest first. A chat without a time counts as 0 and so comes after the dated ones:
            // 500, none, 900 becomes 900, 500, none. Equal times keep their order from the index.
            std::stable_sort(out.begin(), out.end(), [](const ChatSummary& a, const ChatSummary& b) {
                return (a.lastAt ? storedMs(*a.lastAt) : 0) > (b.lastAt ? storedMs(*b.lastAt) : 0);
            });
            return out;
        });
    });
}

QFuture<QList<ChatMessage>> ChatStore::messages(const QString& peer)
{
    return _queue.run([this, peer]() { return transact([peer](Tx& tx) { return tx.conversation(peer).messages; }); });
}

QFuture<void> ChatStore::ensureChat(const QString& peer)
{
    return _queue.run([this, peer]() {
        return transact([peer](Tx& tx) {
            // An existing summary is left as it is, with its counts and its place. Since nothing
            // is saved then, the revision does not move either.
            if (hasSummary(tx.index(), peer)) {
                return;
            }
            tx.editIndex().chats.append(emptySummary(peer));
            tx.saveIndex();
        });
    });
}

// Stores a message in the conversation, then in the archive, then in the index. A failure ends the
// chain, so the index does not name a message that was not saved. This function does not enter the
// queue: its callers must already be running in it.
QFuture<void> ChatStore::append(const QString& peer, const ChatMessage& message)
{
    return transact([peer, message](Tx& tx) {
               appendMessage(tx.editConversation(peer), message);
               tx.saveConversation(peer);
           })
        .then(
            base::continuationContext(),
            base::whileAlive(this, [this, peer, message]() { return _archive.appendMessages(peer, {message}, false); }))
        .unwrap()
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this, peer, message]() {
                                   return transact([peer, message](Tx& tx) {
                                       Index& index = tx.editIndex();
                                       // Only incoming messages count as unread: from 2, an
                                       // incoming one makes 3 and an outgoing one leaves 2. The
                                       // old count is read here because putSummary removes the
                                       // summary that holds it.
                                       const std::int64_t unread =
                                           firstUnread(index, peer) + (message.outgoing() ? 0 : 1);
                                       // The conversation already contains the new message, saved
                                       // by the first transaction, so the preview and the time
                                       // come from it.
                                       putSummary(index, peer, tx.conversation(peer).messages, unread);
                                       rememberDigest(index, message.armorSha(), peer);
                                       tx.saveIndex();
                                   });
                               }))
        .unwrap()
        .then(base::continuationContext(), base::whileAlive(this, [this]() { countBackupChange(); }));
}

QFuture<ChatMessage> ChatStore::addOutgoing(const QString& armored, const QString& peer, const QString& text,
                                            bool delivered, const std::optional<QString>& meta)
{
    return _queue.run([this, armored, peer, text, delivered, meta]() {
        // Built inside the queued job, so the id and the time belong to the moment the job runs
        // and not to the moment of the call.
        const ChatMessage message(ChatMessage::Init{
            .id = newId(),
            .text = text,
            .outgoing = true,
            .at = _clock.now(),
            .meta = meta,
            .armored = armored,
            .armorSha = armorSha(armored),
            .handedOff = delivered,
            .delivered = delivered,
        });
        // The message is returned only after all steps of append have succeeded; a failure reaches
        // the caller in its place.
        return append(peer, message).then([message]() { return message; });
    });
}

QFuture<ChatMessage> ChatStore::addOutgoingFile(const QString& fileName, std::int64_t size, const QString& peer,
                                                const QString& digest, const QString& qvfName, bool delivered,
                                                const std::optional<QString>& note)
{
    return _queue.run([this, fileName, size, peer, digest, qvfName, delivered, note]() {
        // A file has no armored text to compute a digest from, so the caller supplies one. The
        // note goes into the text, and a missing note becomes an empty text. As with texts, a
        // delivered file also counts as handed off.
        const ChatMessage message(ChatMessage::Init{
            .id = newId(),
            .text = note.value_or(QString()),
            .outgoing = true,
            .at = _clock.now(),
            .armorSha = digest,
            .fileName = fileName,
            .fileSize = size,
            .qvfName = qvfName,
            .handedOff = delivered,
            .delivered = delivered,
        });
        return append(peer, message).then([message]() { return message; });
    });
}

// Stores an incoming message unless its digest is known and the message is still there. The last
// field of the result is false for a message that was already held and true for one stored now. It
// must be called from inside the queue, as the check and the append are separate transactions.
QFuture<ChatIntakeResult> ChatStore::intake(const QString& digest, const QString& peer, ChatMessage::Init init)
{
    return transact([digest](Tx& tx) -> std::optional<ChatIntakeResult> {
               for (const auto& [known, holder] : tx.index().armors) {
                   if (known != digest) {
                       continue;
                   }
                   // The digest list covers all peers, so the message may turn up under another
                   // peer than the one asked for; the answer then names the actual holder. The
                   // conversation is searched as well, because the index may still list a digest
                   // whose message is gone.
                   for (const ChatMessage& m : tx.conversation(holder).messages) {
                       if (m.armorSha() == digest) {
                           return ChatIntakeResult{holder, m.id(), false};
                       }
                   }
                   break; // only the first entry counts; a lost message is stored anew
               }
               return std::nullopt;
           })
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this, peer, init = std::move(init)](std::optional<ChatIntakeResult> known) mutable {
                                   if (known) {
                                       // Both branches have to return the same kind of future, so
                                       // the known result is wrapped in a promise that is finished
                                       // on the spot.
                                       QPromise<ChatIntakeResult> done;
                                       done.start();
                                       done.addResult(*known);
                                       done.finish();
                                       return done.future();
                                   }
                                   // Id and time are given only to a message that is really
                                   // stored. The time is that of arrival here; the sender's own
                                   // time stays in sentAt.
                                   init.id = newId();
                                   init.at = _clock.now();
                                   const ChatMessage message(std::move(init));
                                   return append(peer, message).then([peer, message]() {
                                       return ChatIntakeResult{peer, message.id(), true};
                                   });
                               }))
        .unwrap();
}

QFuture<ChatIntakeResult> ChatStore::addIncoming(const QString& armored, const std::optional<QString>& meta,
                                                 const QString& ownAddress, const QString& peer,
                                                 const QString& senderAddress, const QDateTime& sentAt,
                                                 const QString& text)
{
    return _queue.run([=, this]() {
        const QString digest = armorSha(armored);
        // A message sent from the own address is stored as outgoing, so append does not count it
        // as unread. It is marked handed off because it has evidently been sent already.
        return intake(digest, peer,
                      ChatMessage::Init{
                          .text = text,
                          .outgoing = senderAddress == ownAddress,
                          .sentAt = sentAt,
                          .meta = meta,
                          .armored = armored,
                          .armorSha = digest,
                          .handedOff = true,
                          .delivered = false,
                      });
    });
}

QFuture<ChatIntakeResult> ChatStore::addIncomingFile(const QString& fileName, std::int64_t size,
                                                     const std::optional<QString>& note, const QString& ownAddress,
                                                     const QString& peer, const QString& senderAddress,
                                                     const QDateTime& sentAt, const QString& digest,
                                                     const QString& qvfName)
{
    return _queue.run([=, this]() {
        // Same path as for a text, but with the caller's digest. File and text digests share one
        // list in the index.
        return intake(digest, peer,
                      ChatMessage::Init{
                          .text = note.value_or(QString()),
                          .outgoing = senderAddress == ownAddress,
                          .sentAt = sentAt,
                          .armorSha = digest,
                          .fileName = fileName,
                          .fileSize = size,
                          .qvfName = qvfName,
                          .handedOff = true,
                          .delivered = false,
                      });
    });
}

QFuture<void> ChatStore::editOutgoing(const QString& newArmored, const QString& messageId, const QString& peer,
                                      const QString& newText)
{
    return _queue.run([=, this]() {
        using Edit = std::optional<std::pair<ChatMessage, ChatMessage>>;
        // One time is taken for the edit before the transaction starts, and the job only receives
        // the value.
        const QDateTime editedAt = _clock.now();
        return transact([=](Tx& tx) -> Edit {
                   const qsizetype at = indexOfId(tx.conversation(peer).messages, messageId);
                   // An unknown id ends the edit quietly: nothing is saved, the archive is not
                   // called and the backup counter stays.
                   if (at < 0) {
                       return std::nullopt;
                   }
                   Conversation& conversation = tx.editConversation(peer);
                   // Copied before setMessage overwrites it, because the archive and the index
                   // still need the old version and its digest.
                   const ChatMessage old = conversation.messages[at];
                   // Id and time stay, so the message keeps its identity and its place in the
                   // conversation. The armored text is new, hence a new digest, and both flags
                   // start again at false because this version has not been handed off yet.
                   ChatMessage replacement(ChatMessage::Init{
                       .id = old.id(),
                       .text = newText,
                       .outgoing = old.outgoing(),
                       .at = old.at(),
                       .sentAt = old.sentAt(),
                       .editedAt = editedAt,
                       .meta = old.meta(),
                       .armored = newArmored,
                       .armorSha = armorSha(newArmored),
                       .handedOff = false,
                       .delivered = false,
                   });
                   setMessage(conversation, at, replacement);
                   tx.saveConversation(peer);
                   return std::pair{old, replacement};
               })
            .then(base::continuationContext(),
                  base::whileAlive(
                      this,
                      [this, peer](Edit edit) -> QFuture<void> {
                          if (!edit) {
                              return QtFuture::makeReadyFuture();
                          }
                          // Structured bindings are captured as explicit copies.
                          const auto [old, replacement] = *edit;
                          // The archive sees an edit as a removal with a tombstone followed by an
                          // append. The removal comes first, so the two versions do not stand
                          // there side by side.
                          return _archive.removeMessages(peer, {old}, true)
                              .then(base::continuationContext(),
                                    base::whileAlive(this,
                                                     [this, peer, replacement = replacement]() {
                                                         return _archive.appendMessages(peer, {replacement}, false);
                                                     }))
                              .unwrap()
                              .then(base::continuationContext(),
                                    base::whileAlive(this,
                                                     [this, peer, old = old, replacement = replacement]() {
                                                         return transact([peer, old, replacement](Tx& tx) {
                                                             Index& index = tx.editIndex();
                                                             // No message carries the old digest any more, so it
                                                             // leaves the list; an empty digest was not a usable
                                                             // entry to look for. The unread count is not passed
                                                             // below and therefore stays as it was.
                                                             if (!old.armorSha().isEmpty()) {
                                                                 forgetDigest(index, old.armorSha());
                                                             }
                                                             rememberDigest(index, replacement.armorSha(), peer);
                                                             putSummary(index, peer, tx.conversation(peer).messages);
                                                             tx.saveIndex();
                                                         });
                                                     }))
                              .unwrap()
                              .then(base::continuationContext(),
                                    base::whileAlive(this, [this]() { countBackupChange(); }));
                      }))
            .unwrap();
    });
}

// The second half of marking messages as handed off. The callers have already saved the
// conversation and are running in the queue; here the flags go to the archive, and then the
// summary is rebuilt, because its unsent count depends on them.
QFuture<void> ChatStore::mirrorFlags(const QString& peer, const QList<ChatMessage>& changed)
{
    return _archive.updateMessageFlags(peer, changed)
        .then(base::continuationContext(), base::whileAlive(this,
                                                            [this, peer]() {
                                                                return transact([peer](Tx& tx) {
                                                                    putSummary(tx.editIndex(), peer,
                                                                               tx.conversation(peer).messages);
                                                                    tx.saveIndex();
                                                                });
                                                            }))
        .unwrap()
        .then(base::continuationContext(), base::whileAlive(this, [this]() { countBackupChange(); }));
}

QFuture<void> ChatStore::markHandedOff(const QString& peer, const QString& messageId, bool delivered)
{
    return _queue.run([=, this]() {
        return transact([=](Tx& tx) -> std::optional<ChatMessage> {
                   const qsizetype at = indexOfId(tx.conversation(peer).messages, messageId);
                   if (at < 0) {
                       return std::nullopt;
                   }
                   const ChatMessage& held = tx.conversation(peer).messages[at];
                   // Nothing to do when the call brings nothing new. Handed off and asked again
                   // without delivery: stop. Handed off and now delivered: go on. Already
                   // delivered: stop in both cases.
                   if (held.handedOff() && (held.delivered() || !delivered)) {
                       return std::nullopt;
                   }
                   // A delivered message stays delivered even if the call says false. The new
                   // value is made before the conversation is edited, since `held` refers into it.
                   const ChatMessage changed = held.withHandedOff(true, held.delivered() || delivered);
                   Conversation& conversation = tx.editConversation(peer);
                   setMessage(conversation, at, changed);
                   tx.saveConversation(peer);
                   return changed;
               })
            .then(base::continuationContext(),
                  base::whileAlive(this,
                                   [this, peer](std::optional<ChatMessage> changed) -> QFuture<void> {
                                       if (!changed) {
                                           return QtFuture::makeReadyFuture();
                                       }
                                       return mirrorFlags(peer, {*changed});
                                   }))
            .unwrap();
    });
}

QFuture<int> ChatStore::markAllHandedOff(const QString& peer)
{
    return _queue.run([=, this]() {
        return transact([=](Tx& tx) {
                   QList<ChatMessage> changed;
                   // The loop runs over a copy of the list because setMessage changes the
                   // conversation meanwhile. The indexes stay valid, as messages are replaced and
                   // none are added or removed.
                   const QList<ChatMessage> held = tx.conversation(peer).messages;
                   for (qsizetype i = 0; i < held.size(); ++i) {
                       if (held[i].awaitsHandoff()) {
                           changed.append(held[i].withHandedOff(true));
                           setMessage(tx.editConversation(peer), i, changed.last());
                       }
                   }
                   // When no message was waiting nothing is saved, and the count of 0 below also
                   // skips the archive, the index and the backup counter.
                   if (!changed.isEmpty()) {
                       tx.saveConversation(peer);
                   }
                   return changed;
               })
            .then(base::continuationContext(),
                  base::whileAlive(this,
                                   [this, peer](QList<ChatMessage> changed) -> QFuture<int> {
                                       const int count = static_cast<int>(changed.size());
                                       if (count == 0) {
                                           return QtFuture::makeReadyFuture(0);
                                       }
                                       return mirrorFlags(peer, changed).then([count]() { return count; });
                                   }))
            .unwrap();
    });
}

QFuture<std::int64_t> ChatStore::markRead(const QString& peer)
{
    return _queue.run([this, peer]() {
        return transact([peer](Tx& tx) -> std::int64_t {
            const QList<ChatSummary>& chats = tx.index().chats;
            // Searches for the peer's last entry in the index; -1 stands for an unknown peer and
            // is tested before the position is used.
            qsizetype last = -1;
            for (qsizetype i = 0; i < chats.size(); ++i) {
                if (chats[i].peer == peer) {
                    last = i;
                }
            }
            // Nothing unread means no write, so opening a chat that was already read does not
            // raise the revision.
            if (last < 0 || chats[last].unreadCount == 0) {
                return 0;
            }
            Index& index = tx.editIndex();
            // The summary moves to the end of the index as in putSummary, with the unread count
            // cleared and the unsent count kept. The answer is the count before the call.
            const ChatSummary old = index.chats.takeAt(last);
            index.chats.append(old.copyWith(0));
            tx.saveIndex();
            return old.unreadCount;
        });
    });
}

// Removes the matching messages from the conversation, then from the archive, then their digests
// from the index, and answers how many went. It does not enter the queue and does not count a
// backup change; both are left to the callers.
QFuture<int> ChatStore::removeMatching(const QString& peer, const std::function<bool(const ChatMessage&)>& doomed,
                                       bool tombstone)
{
    return transact([peer, doomed](Tx& tx) {
               const QList<ChatMessage>& held = tx.conversation(peer).messages;
               // Tested on the read-only list first, so that a call without a match edits and
               // saves nothing. An empty conversation also ends here.
               if (std::none_of(held.cbegin(), held.cend(), doomed)) {
                   return QList<ChatMessage>();
               }
               const QList<ChatMessage> removed = removeWhere(tx.editConversation(peer), doomed);
               tx.saveConversation(peer);
               return removed;
           })
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this, peer, tombstone](QList<ChatMessage> removed) -> QFuture<int> {
                                   if (removed.isEmpty()) {
                                       return QtFuture::makeReadyFuture(0);
                                   }
                                   return _archive.removeMessages(peer, removed, tombstone)
                                       .then(base::continuationContext(),
                                             base::whileAlive(this,
                                                              [this, peer, removed]() {
                                                                  return transact([peer, removed](Tx& tx) {
                                                                      Index& index = tx.editIndex();
                                                                      for (const ChatMessage& m : removed) {
                                                                          // Messages without a digest have no entry in the
                                                                          // list. The digests go in the same transaction as
                                                                          // the new summary, so the saved index reflects both
                                                                          // changes together.
                                                                          if (!m.armorSha().isEmpty()) {
                                                                              forgetDigest(index, m.armorSha());
                                                                          }
                                                                      }
                                                                      // The explicit 0 overrides the former unread count:
                                                                      // 3 unread become 0 even when a single message was
                                                                      // removed.
                                                                      putSummary(index, peer,
                                                                                 tx.conversation(peer).messages, 0);
                                                                      tx.saveIndex();
                                                                      return static_cast<int>(removed.size());
                                                                  });
                                                              }))
                                       .unwrap();
                               }))
        .unwrap();
}

QFuture<void> ChatStore::deleteMessages(const QString& peer, const QSet<QString>& messageIds)
{
    return _queue.run([this, peer, messageIds]() {
        // The ids are captured by value, because the test runs later in a transaction. With
        // tombstones asked for, the deletion is recorded in the archive.
        return removeMatching(
                   peer, [messageIds](const ChatMessage& m) { return messageIds.contains(m.id()); }, true)
            .then(base::continuationContext(), base::whileAlive(this, [this](int removed) {
                      // Ids that matched nothing leave the backup counter alone.
                      if (removed > 0) {
                          countBackupChange();
                      }
                  }));
    });
}

QFuture<void> ChatStore::deleteMessage(const QString& peer, const QString& messageId)
{
    return deleteMessages(peer, {messageId});
}

// Here the archive goes first: if it fails, the conversation and the index remain as they were.
QFuture<void> ChatStore::removeWhole(const QString& peer, bool keepEmpty)
{
    return _archive.deletePeer(peer)
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this, peer, keepEmpty]() {
                                   return transact([peer, keepEmpty](Tx& tx) {
                                       tx.removeConversation(peer);
                                       Index& index = tx.editIndex();
                                       // The old summary goes in both cases. With `keepEmpty` a
                                       // blank one is added at the end, so the peer stays in the
                                       // chat list with no text, no time and nothing unread.
                                       index.chats.removeIf([&](const ChatSummary& s) { return s.peer == peer; });
                                       if (keepEmpty) {
                                           index.chats.append(emptySummary(peer));
                                       }
                                       forgetPeer(index, peer);
                                       tx.saveIndex();
                                   });
                               }))
        .unwrap()
        .then(base::continuationContext(), base::whileAlive(this, [this]() { countBackupChange(); }));
}

QFuture<void> ChatStore::clearHistory(const QString& peer)
{
    return _queue.run([this, peer]() { return removeWhole(peer, true); });
}

QFuture<void> ChatStore::deleteChat(const QString& peer)
{
    // Unlike clearHistory, this leaves no summary behind, so the peer disappears from the list.
    return _queue.run([this, peer]() { return removeWhole(peer, false); });
}

QFuture<OrderedMap<int>> ChatStore::importMerge(const OrderedMap<QList<ChatMessage>>& incoming)
{
    // What the merge did to one peer, kept for the archive and index steps that follow the first
    // transaction.
    struct PeerChange
    {
        QString peer;
        QList<ChatMessage> added;
        QList<ChatMessage> flagChanged;
    };
    return _queue.run([this, incoming]() {
        return transact([incoming](Tx& tx) {
                   QList<PeerChange> changes;
                   for (const auto& [peer, messages] : incoming) {
                       ConversationMerge merge = mergeConversation(tx.conversation(peer), messages);
                       // Peers without news are left out here and so cause no save and no archive
                       // call. Merging the same payload a second time leaves the list of changes
                       // empty.
                       if (!merge.changed()) {
                           continue;
                       }
                       // All touched conversations are saved in this one transaction, before the
                       // archive hears of any of them.
                       tx.editConversation(peer) = std::move(merge.merged);
                       tx.saveConversation(peer);
                       changes.append(PeerChange{peer, std::move(merge.added), std::move(merge.flagChanged)});
                   }
                   return changes;
               })
            .then(
                base::continuationContext(),
                base::whileAlive(
                    this,
                    [this, incoming](QList<PeerChange> changes) {
                        // The archive calls are strung on one chain: each peer waits for the one
                        // before, and a failure stops those after it. With no changes the chain is
                        // just this finished future.
                        QFuture<void> mirrored = QtFuture::makeReadyFuture();
                        for (const PeerChange& change : changes) {
                            mirrored = mirrored
                                           .then(base::continuationContext(),
                                                 base::whileAlive(this,
                                                                  [this, change]() {
                                                                      // Additions go before flags, because a message added
                                                                      // in this merge may also be listed with raised flags
                                                                      // and has to be in the archive before they are
                                                                      // updated.
                                                                      return change.added.isEmpty()
                                                                                 ? QtFuture::makeReadyFuture()
                                                                                 : _archive.appendMessages(
                                                                                       change.peer, change.added, true);
                                                                  }))
                                           .unwrap()
                                           .then(base::continuationContext(),
                                                 base::whileAlive(this,
                                                                  [this, change]() {
                                                                      return change.flagChanged.isEmpty()
                                                                                 ? QtFuture::makeReadyFuture()
                                                                                 : _archive.updateMessageFlags(
                                                                                       change.peer, change.flagChanged);
                                                                  }))
                                           .unwrap();
                        }
                        return mirrored
                            .then(base::continuationContext(),
                                  base::whileAlive(
                                      this,
                                      [this, incoming, changes]() {
                                          return transact([incoming, changes](Tx& tx) {
                                              Index& index = tx.editIndex();
                                              OrderedMap<int> added;
                                              for (const PeerChange& change : changes) {
                                                  // The answer names only peers that gained messages;
                                                  // one with changed flags alone gets a new summary
                                                  // but no entry.
                                                  if (!change.added.isEmpty()) {
                                                      added.insert(change.peer, static_cast<int>(change.added.size()));
                                                  }
                                                  // No unread count is passed, so merged messages do
                                                  // not raise it: 2 unread stay 2 after 10 additions.
                                                  putSummary(index, change.peer, tx.conversation(change.peer).messages);
                                                  // All digests the payload has for this peer are
                                                  // remembered, also those already held: with 5
                                                  // incoming and 2 of them new, all 5 move to the end
                                                  // of the list.
                                                  for (const ChatMessage& m : incoming.value(change.peer)) {
                                                      if (!m.armorSha().isEmpty()) {
                                                          rememberDigest(index, m.armorSha(), change.peer);
                                                      }
                                                  }
                                              }
                                              tx.saveIndex();
                                              return added;
                                          });
                                      }))
                            .unwrap();
                    }))
            .unwrap();
    });
}

// Carries out deletions that came from another copy. No tombstones are asked for and no backup
// change is counted, since the deletion was recorded where it was made.
QFuture<int> ChatStore::applyRemoteDeletions(const QString& peer, std::optional<std::int64_t> chatTombstoneMs,
                                             const QSet<QString>& digests)
{
    return _queue.run([this, peer, chatTombstoneMs, digests]() {
        return removeMatching(
            peer,
            [chatTombstoneMs, digests](const ChatMessage& m) {
                // Either condition is enough. A message without a digest can fall only to the chat
                // tombstone, and that limit is inclusive: a tombstone at 1000 removes messages
                // from 999 and 1000 and keeps one from 1001.
                return (!m.armorSha().isEmpty() && digests.contains(m.armorSha())) ||
                       (chatTombstoneMs && *chatTombstoneMs >= storedMs(m.at()));
            },
            false);
    });
}

QFuture<OrderedMap<QList<base::Json>>> ChatStore::exportAll()
{
    return _queue.run([this]() {
        return transact([](Tx& tx) {
            OrderedMap<QList<base::Json>> out;
            // The index decides what is exported: a conversation is loaded only if its peer has a
            // summary.
            const QList<ChatSummary> chats = tx.index().chats;
            for (const ChatSummary& summary : chats) {
                const QList<ChatMessage>& messages = tx.conversation(summary.peer).messages;
                // Cleared chats and those made by ensureChat have nothing to export and get no
                // entry in the result.
                if (messages.isEmpty()) {
                    continue;
                }
                QList<base::Json> objects;
                objects.reserve(messages.size());
                for (const ChatMessage& m : messages) {
                    objects.append(m.toJson());
                }
                out.insert(summary.peer, std::move(objects));
            }
            return out;
        });
    });
}

QFuture<bool> ChatStore::hasAnyMessages()
{
    return _queue.run([this]() {
        return transact([](Tx& tx) {
            const QList<ChatSummary>& chats = tx.index().chats;
            // Answered from the index without loading a conversation. putSummary sets the time
            // only when there are messages, so chats that exist but are empty do not count.
            return std::any_of(chats.cbegin(), chats.cend(), [](const ChatSummary& s) { return s.lastAt.has_value(); });
        });
    });
}

} // namespace app
