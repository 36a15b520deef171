#pragma once

#include "app/models/chat_message.h"
#include "app/models/ordered_map.h"
#include "app/services/profile_scope.h"
#include "app/services/revision.h"
#include "app/services/scoped_secure_storage.h"
#include "app/services/stored_value_cache.h"
#include "base/clock.h"
#include "base/json_fwd.h"
#include "base/secure_storage.h"
#include "base/serial_queue.h"

#include <QByteArray>
#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringView>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

// The conversations of the current profile: per peer the list of its messages, and
// one index with a summary per conversation and the digests of recent envelopes.
namespace app {

class AppFlags;

inline constexpr QStringView kChatIndexKey = u"chat_index_v1";
inline constexpr QStringView kChatMessagesKeyPrefix = u"chat_msgs_v1_";
// How many digests of stored envelopes the index remembers.
inline constexpr qsizetype kRememberedArmors = 500;

struct ChatSummary
{
    QString peer;
    QString lastText;
    std::optional<QDateTime> lastAt;
    bool lastOutgoing = false;
    std::int64_t unreadCount = 0;
    std::int64_t unsentCount = 0;

    [[nodiscard]] ChatSummary copyWith(std::optional<std::int64_t> unreadCount,
                                       std::optional<std::int64_t> unsentCount = std::nullopt) const;
    // Throws base::FormatError for members of the wrong type.
    [[nodiscard]] static ChatSummary fromJson(const base::Json& object);
    [[nodiscard]] base::Json toJson() const;
    [[nodiscard]] bool operator==(const ChatSummary&) const = default;
};

struct ChatIntakeResult
{
    QString peer;
    QString messageId;
    bool isNew = false;
    [[nodiscard]] bool operator==(const ChatIntakeResult&) const = default;
};

// Where the store mirrors its changes: the peer's ledger in the archive folder.
// The archive logs its own failures and completes normally.
class ChatArchive
{
public:
    virtual ~ChatArchive();
    virtual QFuture<void> appendMessages(const QString& peer, const QList<ChatMessage>& messages, bool dedupe) = 0;
    // Rewrites the hand-off and delivery flags of these messages' lines.
    virtual QFuture<void> updateMessageFlags(const QString& peer, const QList<ChatMessage>& messages) = 0;
    // Leaves message tombstones when asked and deletes the messages' sealed files.
    virtual QFuture<void> removeMessages(const QString& peer, const QList<ChatMessage>& messages, bool tombstone) = 0;
    // Deletes the peer's folder, leaving a conversation tombstone.
    virtual QFuture<void> deletePeer(const QString& peer) = 0;
};

// The only writer of the conversation keys of the secure storage. Every operation
// is one job of the store's queue, and its reads and writes of the storage one
// transaction, so overlapping callers never lose a change. The store keeps what it
// read only while the entry's file is unchanged (see StoredValueCache), so a
// change elsewhere in the process, a backup import or a profile switch is seen.
class ChatStore final : public QObject
{
    Q_OBJECT

public:
    ChatStore(ProfileScope& scope, base::SecureStorage& storage, AppFlags& flags, ChatArchive& archive,
              const base::Clock& clock, ScopedSecureStorage::GuardLog guardLog = {}, QObject* parent = nullptr);
    ~ChatStore() override;

    // The time in ms, "-", and a secure random number below 2^31 - 1.
    [[nodiscard]] static QString newId(const base::Clock& clock);
    [[nodiscard]] QString newId() const { return newId(_clock); }
    // SHA-256 of the armor without any white space, in lower-case hex.
    [[nodiscard]] static QString armorSha(const QString& armored);

    // Grows by 1 whenever the index is written; the profile switch bumps it too.
    [[nodiscard]] Revision& revision() noexcept { return _revision; }

    [[nodiscard]] QFuture<QList<ChatSummary>> chats(const QString& ownAddress);
    [[nodiscard]] QFuture<QList<ChatMessage>> messages(const QString& peer);
    QFuture<void> ensureChat(const QString& peer);
    QFuture<ChatMessage> addOutgoing(const QString& armored, const QString& peer, const QString& text,
                                     bool delivered = false, const std::optional<QString>& meta = std::nullopt);
    QFuture<ChatMessage> addOutgoingFile(const QString& fileName, std::int64_t size, const QString& peer,
                                         const QString& digest, const QString& qvfName, bool delivered = false,
                                         const std::optional<QString>& note = std::nullopt);
    QFuture<ChatIntakeResult> addIncoming(const QString& armored, const std::optional<QString>& meta,
                                          const QString& ownAddress, const QString& peer, const QString& senderAddress,
                                          const QDateTime& sentAt, const QString& text);
    QFuture<ChatIntakeResult> addIncomingFile(const QString& fileName, std::int64_t size,
                                              const std::optional<QString>& note, const QString& ownAddress,
                                              const QString& peer, const QString& senderAddress,
                                              const QDateTime& sentAt, const QString& digest, const QString& qvfName);
    QFuture<void> editOutgoing(const QString& newArmored, const QString& messageId, const QString& peer,
                               const QString& newText);
    QFuture<void> markHandedOff(const QString& peer, const QString& messageId, bool delivered = false);
    QFuture<int> markAllHandedOff(const QString& peer);
    QFuture<std::int64_t> markRead(const QString& peer);
    QFuture<void> deleteMessages(const QString& peer, const QSet<QString>& messageIds);
    QFuture<void> deleteMessage(const QString& peer, const QString& messageId);
    QFuture<void> clearHistory(const QString& peer);
    QFuture<void> deleteChat(const QString& peer);
    // Answers the number added per peer, only for peers where some were added.
    QFuture<OrderedMap<int>> importMerge(const OrderedMap<QList<ChatMessage>>& incoming);
    QFuture<int> applyRemoteDeletions(const QString& peer, std::optional<std::int64_t> chatTombstoneMs,
                                      const QSet<QString>& digests);
    [[nodiscard]] QFuture<OrderedMap<QList<base::Json>>> exportAll();
    [[nodiscard]] QFuture<bool> hasAnyMessages();

    // The index as it is kept.
    struct Index
    {
        QList<ChatSummary> chats;
        QList<std::pair<QString, QString>> armors; // [digest, peer], oldest first
        bool unsentIndexed = true;
    };
    // A conversation with the stored text of each message, where known, so that a
    // change re-encodes only what changed.
    struct Conversation
    {
        QList<ChatMessage> messages;
        QList<QByteArray> encoded; // empty: not encoded yet
    };

private:
    class Tx;

    [[nodiscard]] ScopedSecureStorage scoped() const;
    // Runs `job(tx)` as one transaction of the storage; the revision grows after it
    // when the index was written, also when the job failed after that write.
    template <typename F> auto transact(F job) -> QFuture<std::invoke_result_t<F&, Tx&>>;
    QFuture<void> append(const QString& peer, const ChatMessage& message);
    QFuture<ChatIntakeResult> intake(const QString& digest, const QString& peer, ChatMessage::Init init);
    // After a flag change: the ledger's flags, the summary, one backup change.
    QFuture<void> mirrorFlags(const QString& peer, const QList<ChatMessage>& changed);
    QFuture<void> removeWhole(const QString& peer, bool keepEmpty);
    // Removes the peer's messages that `doomed` picks, in the storage, the archive
    // and the index; answers how many.
    QFuture<int> removeMatching(const QString& peer, const std::function<bool(const ChatMessage&)>& doomed,
                                bool tombstone);
    void countBackupChange();

    ProfileScope& _scope;
    base::SecureStorage& _storage;
    AppFlags& _flags;
    ChatArchive& _archive;
    const base::Clock& _clock;
    ScopedSecureStorage::GuardLog _guardLog;
    Revision _revision;
    base::SerialQueue _queue;
    // Owned by the running transaction on the storage thread; the UI thread only
    // reads what a finished transaction reported.
    struct JobState
    {
        StoredValueCache<Index> indexCache;
        StoredValueCache<Conversation> conversationCache{16}; // the conversations used most recently
        std::atomic<bool> indexWritten{false};
    };
    std::shared_ptr<JobState> _jobState = std::make_shared<JobState>();
};

// What merging messages from elsewhere (a backup, another device) into a held
// conversation gives: the conversation sorted oldest first, the stored text of
// each unchanged message kept (empty when nothing changed); the messages added; and the held messages whose
// hand-off or delivery flags rose, once each, in their last state. A message is
// the held one when its armour digest matches, or, without a digest, its id.
struct ConversationMerge
{
    ChatStore::Conversation merged;
    QList<ChatMessage> added;
    QList<ChatMessage> flagChanged;

    [[nodiscard]] bool changed() const noexcept { return !added.isEmpty() || !flagChanged.isEmpty(); }
};
[[nodiscard]] ConversationMerge mergeConversation(const ChatStore::Conversation& held,
                                                  const QList<ChatMessage>& incoming);

} // namespace app
