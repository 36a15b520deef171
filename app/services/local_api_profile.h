#pragma once

#include "app/services/local_api_context.h"

#include <QFuture>
#include <QObject>

#include <functional>

// What the companion asks about the application itself: whether it has an
// identity ("status"), the user's profile ("getProfile"), and to come to the
// front ("show").
namespace app {

class LocalApiProfile final : public QObject
{
    Q_OBJECT

public:
    using BringToFront = std::function<QFuture<void>()>;

    LocalApiProfile(LocalApiContext& context, BringToFront bringToFront, QObject* parent = nullptr);
    ~LocalApiProfile() override;

    // The methods of this area.
    void addMethods(QvIpcHandlers& table);

private:
    QFuture<base::Json> getProfile(const std::shared_ptr<QvIpcConnection>& connection, const base::Json& params);
    QFuture<base::Json> show(const std::shared_ptr<QvIpcConnection>& connection, const base::Json& params);
    QFuture<base::Json> status(const std::shared_ptr<QvIpcConnection>& connection, const base::Json& params);

    LocalApiContext& _context;
    BringToFront _bringToFront;
};

} // namespace app
