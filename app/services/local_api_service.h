#pragma once

#include "app/models/chat_message.h"
#include "app/services/incoming_intake.h"
#include "app/services/local_api_context.h"
#include "app/services/local_api_files.h"
#include "app/services/local_api_handoff.h"
#include "app/services/local_api_messages.h"
#include "app/services/local_api_pairing.h"
#include "app/services/local_api_peers.h"
#include "app/services/local_api_profile.h"
#include "app/services/qv_ipc_server.h"
#include "base/clock.h"

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The application's side of the companion link: serves the local API, pairs
// companion clients once the user has confirmed their code, seals and opens
// envelopes and sealed files for paired clients (recording them in the
// conversations as if the user had sent or received them here), learns the
// names and avatars of peers from the companion, and hands the user's outgoing
// messages and sealed files to the companion, which delivers them.
//
// This class binds the server and shuts it down; each area of methods is a
// module of its own (local_api_pairing, _profile, _peers, _messages, _files,
// _handoff) over the context they share.
namespace app {

class AppFlags;
class ArchiveStore;
class ChatStore;
class DesktopWindows;
class MainShellReady;
class QvIpcFileExchange;
class SecureStore;

inline constexpr int kLocalApiBindAttempts = 8;
inline constexpr std::chrono::milliseconds kLocalApiBindRetry{500};
inline constexpr std::chrono::milliseconds kLocalApiShutdownGrace{20};
// The application's logo for the companion: a 256 px PNG.
inline constexpr char16_t kLocalApiLogoAsset[] = u":/assets/logo_256.png";

class LocalApiService final : public QObject
{
    Q_OBJECT

public:
    using PairRequest = LocalApiPairing::PairRequest;

    // Everything the service works with; the references and the callbacks are required.
    struct Parts
    {
        SecureStore& secureStore;
        AppFlags& flags;
        ChatStore& chats;
        ArchiveStore& archive;
        MainShellReady& shellReady;
        // The stores of the intake; its name query is the service's own.
        IntakeServices intake;
        const base::Clock& clock;
        base::TimerService& timers;
        // The desktop's windows, for giving the focus back to a client.
        DesktopWindows& desktop;
        // Copies the file a content link names into a local file.
        QvIpcFileExchange& files;
        // The application's logo as PNG bytes, read once.
        std::function<QByteArray()> logo;
        // Writes the companion's status file.
        std::function<void(bool identity)> statusFile;
        std::function<QFuture<void>()> bringToFront;
        // Where the server binds (empty folder: the per-user runtime folder).
        QvIpcServerOptions server = {};
        // The exchange folder for files handed to the companion; empty: the ipc root's.
        QString exchangeDir = {};
        // The full path of the running program; empty: the application's own.
        QString launchPath = {};
        // Where the service's lines go.
        std::function<void(const QString& line)> debugLog;
    };

    explicit LocalApiService(Parts parts, QObject* parent = nullptr);
    ~LocalApiService() override;

    void setPairRequest(PairRequest request) { _pairing.setPairRequest(std::move(request)); }
    void clearPairRequest() { _pairing.clearPairRequest(); }

    QFuture<void> start();
    QFuture<void> stop();
    // Pairings belong to a profile: every client says hello again.
    QFuture<void> resetForProfileSwitch();

    // Asks the paired companions for a peer's name unless a contact names it.
    void queryPeerName(const QString& address) { _peers.queryPeerName(address); }
    // Unpairs the connections of a client the user removed and tells them.
    void notifyUnlinked(const QString& token) { _pairing.notifyUnlinked(token); }

    // Hands an outgoing envelope to every paired companion; accepted when one of
    // them took it. Clients that answer their pushes have kOutgoingResultWait to.
    QFuture<OutgoingPushResult> notifyOutgoing(const QString& armored, const QString& recipient)
    {
        return _handoff.notifyOutgoing(armored, recipient);
    }
    // Hands a sealed file (copied once into the exchange folder) to the paired
    // companions that take files, under its stored name.
    QFuture<OutgoingPushResult> notifyOutgoingFile(const QString& file, const QString& recipient,
                                                   const QString& storedName)
    {
        return _handoff.notifyOutgoingFile(file, recipient, storedName);
    }
    // Hands a stored outgoing message of `peer` over (its sealed file when it has
    // one); once accepted, the message is marked handed off and delivered.
    QFuture<OutgoingPushResult> pushMessage(const QString& peer, const ChatMessage& message)
    {
        return _handoff.pushMessage(peer, message);
    }

    [[nodiscard]] bool isBound() const noexcept { return _context.server() != nullptr; }
    [[nodiscard]] bool hasLivePairedClient() const { return _context.hasLivePairedClient(); }
    [[nodiscard]] std::shared_ptr<QvIpcServer> server() const { return _context.server(); }
    // The companion's wake-up link, "qv://ipc".
    [[nodiscard]] static bool isMailboxPing(const QUrl& link);

    // The intake's services with the name query bound to this service.
    [[nodiscard]] IntakeServices intakeServices() const { return _intake; }

private:
    [[nodiscard]] QvIpcHandlers handlers();
    QFuture<void> bindAttempt(int attempt, std::int64_t generation);

    QvIpcServerOptions _serverOptions;
    std::function<void(bool identity)> _statusFile;
    LocalApiContext _context;
    LocalApiPeers _peers;
    IntakeServices _intake;
    LocalApiPairing _pairing;
    LocalApiProfile _profile;
    LocalApiMessages _messages;
    LocalApiFiles _files;
    LocalApiHandoff _handoff;
    std::vector<std::shared_ptr<QvIpcServer>> _retired;
    std::vector<std::shared_ptr<QvIpcConnection>> _retiredConnections;
    std::int64_t _generation = 0;
};

} // namespace app
