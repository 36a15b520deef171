#pragma once

#include "base/errors.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <memory>

namespace engine {
class Messenger;
class MethodChannel;
} // namespace engine

// The companion's phone transport: the program answers it on the channel
// "qv_ipc" where the platform has one. On the desktop nothing answers, so a
// content link cannot be read and no call comes in.
namespace app {

inline constexpr QStringView kQvIpcChannel = u"qv_ipc";

// A call on the channel that did not give a local path.
QV_DECLARE_ERROR(QvIpcChannelError, base::Error)

// Content links ("content://…") name files a provider of the platform holds: the
// program copies one into a local file and answers its path.
class QvIpcFileExchange final
{
public:
    explicit QvIpcFileExchange(engine::Messenger& messenger);
    ~QvIpcFileExchange();
    QvIpcFileExchange(const QvIpcFileExchange&) = delete;
    QvIpcFileExchange& operator=(const QvIpcFileExchange&) = delete;

    // The local copy's path; fails with QvIpcChannelError when the call fails or
    // answers no path ("importFile returned no path").
    [[nodiscard]] QFuture<QString> importFile(const QString& uri);

private:
    std::unique_ptr<engine::MethodChannel> _channel;
};

// One call of the program's phone transport: its method, the connection's id
// (-1 when the call names none) and the line it carries.
struct QvIpcMobileEvent
{
    QString method;
    std::int64_t connection = -1;
    QString line;

    friend bool operator==(const QvIpcMobileEvent&, const QvIpcMobileEvent&) = default;
};

// Passes the calls of the program's phone transport on: "serverConnected",
// "serverLine" and "serverDisconnected" as server events, "clientLine" and
// "clientDisconnected" as client events; any other method is not implemented.
class QvIpcMobileChannel final : public QObject
{
    Q_OBJECT

public:
    explicit QvIpcMobileChannel(engine::Messenger& messenger, QObject* parent = nullptr);
    ~QvIpcMobileChannel() override;

signals:
    void serverEvent(const app::QvIpcMobileEvent& event);
    void clientEvent(const app::QvIpcMobileEvent& event);

private:
    std::unique_ptr<engine::MethodChannel> _channel;
};

} // namespace app
