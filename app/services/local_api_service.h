#pragma once

#include "app/models/chat_message.h"
#include "app/services/incoming_intake.h"
#include "app/services/qv_ipc_activation.h"
#include "app/services/qv_ipc_server.h"
#include "base/clock.h"
#include "base/json.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// The application's side of the companion link: serves the local API, pairs
// companion clients once the user has confirmed their code, seals and opens
// envelopes and sealed files for paired clients (recording them in the
// conversations as if the user had sent or received them here), learns the
// names and avatars of peers from the companion, and hands the user's outgoing
// messages and sealed files to the companion, which delivers them.
namespace app {

class AppFlags;
class ArchiveStore;
class ChatStore;
class MainShellReady;
class SecureStore;

inline constexpr QLatin1String kLocalApiLogTag{"[LocalApi] "};
// Decoded avatars above this size are refused.
inline constexpr qsizetype kMaxIpcAvatarBytes = 65'536;
inline constexpr int kLocalApiBindAttempts = 8;
inline constexpr std::chrono::milliseconds kLocalApiBindRetry{500};
inline constexpr std::chrono::milliseconds kLocalApiShutdownGrace{20};
// How long a client that answers its pushes has to answer one.
inline constexpr std::chrono::milliseconds kOutgoingResultWait{3000};
// After a pairing, how long before the messages still waiting are pushed.
inline constexpr std::chrono::milliseconds kReplayUnsentDelay{500};
// After a confirmed pairing, how long before the focus goes back to the client.
inline constexpr std::chrono::milliseconds kFocusReturnDelay{150};
// The application's logo for the companion: a 256 px PNG.
inline constexpr char16_t kLocalApiLogoAsset[] = u":/assets/logo_256.png";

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

class LocalApiService final : public QObject
{
    Q_OBJECT

public:
    // Asks the user whether the client showing `code` may pair; completes with the answer.
    using PairRequest =
        std::function<QFuture<bool>(const QString& name, const QString& code, const std::optional<QByteArray>& avatar)>;

    struct Dependencies
    {
        SecureStore* secureStore = nullptr;
        AppFlags* flags = nullptr;
        ChatStore* chats = nullptr;
        ArchiveStore* archive = nullptr;
        MainShellReady* shellReady = nullptr;
        // The stores of the intake; its name query is the service's own.
        IntakeServices intake = {};
        const base::Clock* clock = nullptr;
        base::TimerService* timers = nullptr;
        // Where the server binds (empty folder: the per-user runtime folder).
        QvIpcServerOptions server = {};
        // The exchange folder for files handed to the companion; empty: the ipc root's.
        QString exchangeDir = {};
        // The full path of the running program; empty: the application's own.
        QString launchPath = {};
        // The application's logo as PNG bytes, read once.
        std::function<QByteArray()> logo = {};
        // Writes the companion's status file.
        std::function<void(bool identity)> statusFile = {};
        std::function<QFuture<void>()> bringToFront = {};
        std::function<void(const QString& line)> debugLog = {};
        // The desktop's windows, for giving the focus back to a client; null: this desktop's.
        DesktopWindows* desktop = nullptr;
        // Copies the file a content link names into a local file; empty: nothing can.
        std::function<QFuture<QString>(const QString& uri)> importContent = {};
    };

    explicit LocalApiService(Dependencies dependencies, QObject* parent = nullptr);
    ~LocalApiService() override;

    void setPairRequest(PairRequest request) { _onPairRequest = std::move(request); }
    void clearPairRequest() { _onPairRequest = {}; }

    QFuture<void> start();
    QFuture<void> stop();
    // Pairings belong to a profile: every client says hello again.
    QFuture<void> resetForProfileSwitch();

    // Asks the paired companions for a peer's name unless a contact names it.
    void queryPeerName(const QString& address);
    // Unpairs the connections of a client the user removed and tells them.
    void notifyUnlinked(const QString& token);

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

    [[nodiscard]] bool isBound() const noexcept { return _server != nullptr; }
    [[nodiscard]] bool hasLivePairedClient() const;
    [[nodiscard]] std::shared_ptr<QvIpcServer> server() const { return _server; }
    // The companion's wake-up link, "qv://ipc".
    [[nodiscard]] static bool isMailboxPing(const QUrl& link);

    // The intake's services with the name query bound to this service.
    [[nodiscard]] IntakeServices intakeServices();

    // Avatar text as the companion sends it: none for empty text; "bad_base64" or
    // "too_large" for text that cannot be taken.
    struct AvatarDecode
    {
        std::optional<QByteArray> bytes;
        std::optional<QString> error;
    };
    [[nodiscard]] static AvatarDecode decodeAvatar(const QString& text);

private:
    [[nodiscard]] QvIpcHandlers handlers();
    QFuture<void> bindAttempt(int attempt, std::int64_t generation);
    QFuture<void> delay(std::chrono::milliseconds by);
    void debug(const QString& line) const;

    QFuture<void> requireUnlocked();
    // The guards of the methods that need a paired client and an unlocked profile, then `body`.
    QFuture<base::Json> whenPairedAndUnlocked(const std::shared_ptr<QvIpcConnection>& connection,
                                              const std::function<QFuture<base::Json>()>& body);
    QFuture<bool> confirmPairing(const QString& name, const QString& code, const std::optional<QByteArray>& avatar);
    QFuture<base::Json> pairWith(const std::shared_ptr<QvIpcConnection>& connection, const IpcClient& client,
                                 const AvatarDecode& avatar);
    void queryOwnInfo(const std::shared_ptr<QvIpcConnection>& connection);
    [[nodiscard]] QString ownLogo();
    [[nodiscard]] QString exchangeDir() const;
    // Where decrypted files are handed out: the exchange folder's "out" folder.
    [[nodiscard]] QString outputsDir() const;
    // Removes the decrypted files handed to `connection` (it has left, so it has taken them).
    void removeOutputsOf(const std::shared_ptr<QvIpcConnection>& connection);
    // Removes every decrypted file handed out, in a worker.
    [[nodiscard]] QFuture<void> removeAllOutputs();
    // Copies `file` into the exchange folder for the companion; answers the copy's path.
    [[nodiscard]] QString copyToIpcExchange(const QString& file, const QString& name) const;
    // Where the exchange folder's copy of a file stored as `name` goes: a new name each time.
    [[nodiscard]] QString exchangeCopyPath(const QString& name) const;

    QFuture<base::Json> hello(const std::shared_ptr<QvIpcConnection>& connection, const base::Json& params);
    QFuture<base::Json> newPairing(const std::shared_ptr<QvIpcConnection>& connection, const base::Json& params,
                                   const QString& app, const QString& name, const AvatarDecode& avatar, bool tokenSent);
    QFuture<base::Json> getProfile(const std::shared_ptr<QvIpcConnection>& connection, const base::Json& params);
    QFuture<base::Json> encrypt(const std::shared_ptr<QvIpcConnection>& connection, const base::Json& params);
    QFuture<base::Json> decrypt(const std::shared_ptr<QvIpcConnection>& connection, const base::Json& params);
    QFuture<base::Json> encryptFile(const std::shared_ptr<QvIpcConnection>& connection, const base::Json& params);
    QFuture<base::Json> decryptFile(const std::shared_ptr<QvIpcConnection>& connection, const base::Json& params);
    // Seals `path` into the recipient's archive folder and records it; answers the exchange copy.
    QFuture<base::Json> sealForPeer(const QString& path, const QString& recipient, const QString& peer,
                                    const QString& name, const std::optional<QString>& note);
    // Opens the sealed file `path` into a folder of its own for the client and files it.
    QFuture<base::Json> openForClient(const std::shared_ptr<QvIpcConnection>& connection, const QString& path);
    QFuture<base::Json> show(const std::shared_ptr<QvIpcConnection>& connection, const base::Json& params);
    QFuture<base::Json> unlink(const std::shared_ptr<QvIpcConnection>& connection, const base::Json& params);
    QFuture<base::Json> setPeerInfo(const std::shared_ptr<QvIpcConnection>& connection, const base::Json& params);
    QFuture<base::Json> status(const std::shared_ptr<QvIpcConnection>& connection, const base::Json& params);
    QFuture<base::Json> outgoingResult(const std::shared_ptr<QvIpcConnection>& connection, const base::Json& params);

    // The answer of one connection to one push.
    struct OutgoingAck
    {
        bool accepted = false;
        std::optional<QString> reason;
    };
    [[nodiscard]] QString newPushId();
    [[nodiscard]] QStringList connectionCaps(const std::shared_ptr<QvIpcConnection>& connection) const;
    [[nodiscard]] QList<std::shared_ptr<QvIpcConnection>> pairedConnections(const QString& cap = {}) const;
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

    // Pushes the messages still waiting for a hand-off, conversation by conversation.
    void replayUnsent();
    void replayRound();
    // Whether a push may still go out: the server bound and a connection paired.
    [[nodiscard]] bool canPush() const;
    // One conversation's waiting messages from `index` on; false when the replay has to stop.
    QFuture<bool> replayMessages(const QString& peer, const QList<ChatMessage>& messages, qsizetype index);
    QFuture<bool> replayChats(const QStringList& peers, qsizetype index);
    void returnFocusToClient(const base::Json& params);
    // The local file a request names: a content link's copy, or the path when it is a file.
    struct Source
    {
        QString path;
        bool imported = false;
    };
    QFuture<Source> sourceFile(const QString& path);

    Dependencies _deps;
    PairRequest _onPairRequest;
    std::shared_ptr<QvIpcServer> _server;
    std::vector<std::shared_ptr<QvIpcServer>> _retired;
    std::vector<std::shared_ptr<QvIpcConnection>> _retiredConnections;
    // The capability list of each connection, without keeping it alive.
    struct Caps
    {
        std::weak_ptr<QvIpcConnection> connection;
        QStringList caps;
    };
    std::vector<Caps> _caps;
    // The folder of each decrypted file handed out, with the connection it went to.
    struct HandedOut
    {
        std::weak_ptr<QvIpcConnection> connection;
        QString folder;
    };
    std::vector<HandedOut> _handedOut;
    // Completes when the last pairing confirmation has finished, whatever its outcome.
    QFuture<void> _approvalChain;
    std::int64_t _generation = 0;
    std::optional<QString> _ownLogo;
    std::vector<std::unique_ptr<base::Timer>> _timers;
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
    LinuxDesktopWindows _ownDesktop;
};

} // namespace app
