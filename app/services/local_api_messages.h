#pragma once

#include "app/services/incoming_intake.h"
#include "app/services/local_api_context.h"

#include <QObject>

// Messages for paired companions: "encrypt" seals a text for a person and
// records it in the conversation as sent from here; "decrypt" opens an envelope
// and takes it in as if it had arrived here.
namespace app {

class LocalApiPeers;

class LocalApiMessages final : public QObject
{
    Q_OBJECT

public:
    // `intake`: the stores the opened envelopes go into, with the name query bound.
    LocalApiMessages(LocalApiContext& context, LocalApiPeers& peers, IntakeServices intake, QObject* parent = nullptr);
    ~LocalApiMessages() override;

    // The methods of this area.
    void addMethods(QvIpcHandlers& table);

private:
    QFuture<base::Json> encrypt(const std::shared_ptr<QvIpcConnection>& connection, const base::Json& params);
    QFuture<base::Json> decrypt(const std::shared_ptr<QvIpcConnection>& connection, const base::Json& params);

    LocalApiContext& _context;
    LocalApiPeers& _peers;
    IntakeServices _intake;
};

} // namespace app
