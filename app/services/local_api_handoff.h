#pragma once

#include "app/models/chat_message.h"
#include "app/services/local_api_context.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QPromise>
#include <QString>

#include <chrono>
#include <map>
#include <memory>
#include <optional>

// The hand-off of the user's outgoing messages and sealed files to the paired
// companions, which deliver them: each push carries an id, and clients that said
// they answer pushes ("outgoing_result") answer it with "outgoingResult". After
// a pairing, the messages still waiting go out conversation by conversation.
namespace app {

// How long a client that answers its pushes has to answer one.
inline constexpr std::chrono::milliseconds kOutgoingResultWait{3000};
// After a pairing, how long before the messages still waiting are pushed.
inline constexpr std::chrono::milliseconds kReplayUnsentDelay{500};

// What the companions made of one hand-off. Reasons: "no_peer", "no_chat",
// "timeout", "send_error" or a text of the client's own.
struct OutgoingPushResult
{
    bool accepted = false;
    std::optional<QString> reason;

    // The companion knows no such person or conversation.
    [[nodiscard]] bool noPeerChat() const;
    // Where no client was asked: not accepted, no reason.
    [[nodiscard]] static OutgoingPushResult unasked() { return {}; }

    friend bool operator==(const OutgoingPushResult&, const OutgoingPushResult&) = default;
};

class LocalApiHandoff final : public QObject
{
    Q_OBJECT

public:
    explicit LocalApiHandoff(LocalApiContext& context, QObject* parent = nullptr);
    ~LocalApiHandoff() override;

    // The methods of this area.
    void addMethods(QvIpcHandlers& table);

    // Hands an outgoing envelope to every paired companion; accepted when one of
    // them took it. Clients that answer their pushes have kOutgoingResultWait to.
    QFuture<OutgoingPushResult> notifyOutgoing(const QString& armored, const QString& recipient);
    // Hands a sealed file (copied once into the exchange folder) to the paired
    // companions that take files, under its stored name.
    QFuture<OutgoingPushResult> notifyOutgoingFile(const QString& file, const QString& recipient,
                                                   const QString& storedName);
    // Hands a stored outgoing message of `peer` over (its sealed file when it has
    // one); once accepted, the message is marked handed off and delivered.
    QFuture<OutgoingPushResult> pushMessage(const QString& peer, const ChatMessage& message);
    // Pushes the messages still waiting for a hand-off, conversation by conversation.
    void replayUnsent();

private:
    QFuture<base::Json> outgoingResult(const std::shared_ptr<QvIpcConnection>& connection, const base::Json& params);

    // The answer of one connection to one push.
    struct OutgoingAck
    {
        bool accepted = false;
        std::optional<QString> reason;
    };
    [[nodiscard]] QString newPushId();
    // One push: the event with a new push id; its answer, or kOutgoingResultWait's end.
    QFuture<OutgoingAck> sendOutgoing(const std::shared_ptr<QvIpcConnection>& connection, const QString& event,
                                      const base::Json& params);
    void pushTimedOut(const QString& pushId, const QString& event);
    [[nodiscard]] static QFuture<OutgoingPushResult> combine(QList<QFuture<OutgoingAck>> acks);
    // The exchange folder's copy of `file`, tried up to `attempts` times; each failed try is logged.
    struct Export
    {
        std::optional<QString> copy;
        int failed = 0;
    };
    QFuture<Export> exportForPush(const QString& file, const QString& name, int attempts, int failed = 0);

    void replayRound();
    // Whether a push may still go out: the server bound and a connection paired.
    [[nodiscard]] bool canPush() const;
    // One conversation's waiting messages from `index` on; false when the replay has to stop.
    QFuture<bool> replayMessages(const QString& peer, const QList<ChatMessage>& messages, qsizetype index);
    QFuture<bool> replayChats(const QStringList& peers, qsizetype index);

    LocalApiContext& _context;
    // The pushes waiting for their client's answer, by push id.
    struct PendingPush
    {
        std::weak_ptr<QvIpcConnection> connection;
        std::shared_ptr<QPromise<OutgoingAck>> answer;
        std::unique_ptr<base::Timer> timeout;
    };
    std::map<QString, PendingPush> _pendingPushes;
    std::int64_t _pushCounter = 0;
    bool _replayRunning = false;
    bool _replayAgain = false;
};

} // namespace app
