#pragma once

#include "app/services/incoming_intake.h"
#include "app/services/local_api_context.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

// Sealed files for paired companions: "encryptFile" seals a file for a person
// into their archive folder, records it as sent from here and hands a copy to
// the companion; "decryptFile" opens a sealed file into a private folder of the
// client's own and takes it in. Files the client names by content link are
// copied in first through the program. A client's decrypted files are removed
// once it has left, and all of them when the server starts or stops.
namespace app {

class LocalApiPeers;
class QvIpcFileExchange;

class LocalApiFiles final : public QObject
{
    Q_OBJECT

public:
    struct Parts
    {
        LocalApiContext& context;
        LocalApiPeers& peers;
        // Copies the file a content link names into a local file.
        QvIpcFileExchange& files;
        // The stores the opened files go into, with the name query bound.
        IntakeServices intake;
    };

    explicit LocalApiFiles(Parts parts, QObject* parent = nullptr);
    ~LocalApiFiles() override;

    // The methods of this area.
    void addMethods(QvIpcHandlers& table);

    // Removes the decrypted files handed to `connection` (it has left, so it has taken them).
    void removeOutputsOf(const std::shared_ptr<QvIpcConnection>& connection);
    // Removes every decrypted file handed out, in a worker.
    [[nodiscard]] QFuture<void> removeAllOutputs();

private:
    QFuture<base::Json> encryptFile(const std::shared_ptr<QvIpcConnection>& connection, const base::Json& params);
    QFuture<base::Json> decryptFile(const std::shared_ptr<QvIpcConnection>& connection, const base::Json& params);
    // Seals `path` into the recipient's archive folder and records it; answers the exchange copy.
    QFuture<base::Json> sealForPeer(const QString& path, const QString& recipient, const QString& peer,
                                    const QString& name, const std::optional<QString>& note);
    // Opens the sealed file `path` into a folder of its own for the client and files it.
    QFuture<base::Json> openForClient(const std::shared_ptr<QvIpcConnection>& connection, const QString& path);
    // The local file a request names: a content link's copy, or the path when it is a file.
    struct Source
    {
        QString path;
        bool imported = false;
    };
    QFuture<Source> sourceFile(const QString& path);

    LocalApiContext& _context;
    LocalApiPeers& _peers;
    QvIpcFileExchange& _files;
    IntakeServices _intake;
    // The folder of each decrypted file handed out, with the connection it went to.
    struct HandedOut
    {
        std::weak_ptr<QvIpcConnection> connection;
        QString folder;
    };
    std::vector<HandedOut> _handedOut;
};

} // namespace app
