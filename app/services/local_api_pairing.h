#pragma once

#include "app/services/local_api_context.h"

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// Pairing with companion clients: "hello" with a known token pairs at once; a
// new client's code goes to the user, one confirmation at a time, and pairs once
// confirmed. Also "unlink", the client the user removed, and the focus going
// back to the client after a confirmation.
namespace app {

class DesktopWindows;
class IpcClient;

// After a confirmed pairing, how long before the focus goes back to the client.
inline constexpr std::chrono::milliseconds kFocusReturnDelay{150};

class LocalApiPairing final : public QObject
{
    Q_OBJECT

public:
    // Asks the user whether the client showing `code` may pair; completes with the answer.
    using PairRequest =
        std::function<QFuture<bool>(const QString& name, const QString& code, const std::optional<QByteArray>& avatar)>;

    struct Parts
    {
        LocalApiContext& context;
        // The desktop's windows, for giving the focus back to a client.
        DesktopWindows& desktop;
        // The application's logo as PNG bytes, read once.
        std::function<QByteArray()> logo;
        // The full path of the running program; empty: the application's own.
        QString launchPath = {};
    };

    explicit LocalApiPairing(Parts parts, QObject* parent = nullptr);
    ~LocalApiPairing() override;

    void setPairRequest(PairRequest request) { _onPairRequest = std::move(request); }
    void clearPairRequest() { _onPairRequest = {}; }

    // The methods of this area.
    void addMethods(QvIpcHandlers& table);
    // Unpairs the connections of a client the user removed and tells them.
    void notifyUnlinked(const QString& token);

signals:
    // A connection has paired: the messages still waiting can go out.
    void paired();

private:
    QFuture<base::Json> hello(const std::shared_ptr<QvIpcConnection>& connection, const base::Json& params);
    QFuture<base::Json> unlink(const std::shared_ptr<QvIpcConnection>& connection, const base::Json& params);
    QFuture<base::Json> newPairing(const std::shared_ptr<QvIpcConnection>& connection, const base::Json& params,
                                   const QString& app, const QString& name, const local_api::AvatarDecode& avatar,
                                   bool tokenSent);
    // The next place in the line of confirmations: asks the user once the ones before have been answered.
    QFuture<bool> confirmPairing(const QString& name, const QString& code, const std::optional<QByteArray>& avatar);
    QFuture<base::Json> pairWith(const std::shared_ptr<QvIpcConnection>& connection, const IpcClient& client,
                                 const local_api::AvatarDecode& avatar);
    void queryOwnInfo(const std::shared_ptr<QvIpcConnection>& connection);
    void returnFocusToClient(const base::Json& params);
    [[nodiscard]] QString ownLogo();

    LocalApiContext& _context;
    DesktopWindows& _desktop;
    std::function<QByteArray()> _logo;
    QString _launchPath;
    PairRequest _onPairRequest;
    // Completes when the last pairing confirmation has finished, whatever its outcome.
    QFuture<void> _approvalChain;
    std::optional<QString> _ownLogo;
};

} // namespace app
