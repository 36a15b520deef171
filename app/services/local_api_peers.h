#pragma once

#include "app/services/local_api_context.h"

#include <QObject>
#include <QString>

// What the companion and the application tell each other about people: the
// companion names peers ("setPeerInfo"), and is asked for the name of a peer
// no contact names yet.
namespace app {

class LocalApiPeers final : public QObject
{
    Q_OBJECT

public:
    explicit LocalApiPeers(LocalApiContext& context, QObject* parent = nullptr);
    ~LocalApiPeers() override;

    // The methods of this area.
    void addMethods(QvIpcHandlers& table);
    // Asks the paired companions for a peer's name unless a contact names it.
    void queryPeerName(const QString& address);

private:
    QFuture<base::Json> setPeerInfo(const std::shared_ptr<QvIpcConnection>& connection, const base::Json& params);

    LocalApiContext& _context;
};

} // namespace app
