#pragma once

#include "app/services/peer_purge.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

// The block list sheet, blocking a sender and reporting a message to the
// maker's support as an e-mail the user sends.
namespace app {

class SecureStore;

// What blocking reaches: the block list and the peer's contact, picture and conversation.
struct BlockServices
{
    SecureStore& store;
    DeleteChat deleteChat;
};

// The mail of a block: the address and room for what happened.
[[nodiscard]] QString blockedUserReportBody(const QString& address);
// The mail of a report; the content's lines only when it has more than blanks.
[[nodiscard]] QString abuseReportBody(const QString& address, const std::optional<QString>& content);

// Puts the address on the block list (one entry, however often) and removes its
// contact, picture and conversation.
[[nodiscard]] QFuture<void> blockAndPurge(const BlockServices& services, const QString& address);

// Asks first; after a yes blocks and purges the address, runs `onBlocked`, then
// (while the context is shown) shows the toast and opens the report mail.
QFuture<void> confirmBlockPeer(QWidget* context, BlockServices services, std::function<void()> onBlocked,
                               const QString& address);
// Asks first; after a yes opens the abuse report mail with the address and the content.
QFuture<void> reportAbuse(QWidget* context, const QString& address, const std::optional<QString>& content);
// Opens a page of the system's settings; every failure is ignored.
void openSystemAppSettings(const QString& uri = QStringLiteral("ms-settings:privacy-microphone"));

// The block list of the active profile, reloaded whenever it changes. UI thread only.
class BlockedAddressesState final : public QObject
{
    Q_OBJECT

public:
    explicit BlockedAddressesState(SecureStore& store, QObject* parent = nullptr);

    // None until the first read ends.
    [[nodiscard]] const std::optional<QStringList>& addresses() const noexcept { return _addresses; }
    QFuture<void> load();
    QFuture<void> unblock(const QString& address);

signals:
    void changed();

private:
    SecureStore& _store;
    std::optional<QStringList> _addresses;
    int _generation = 0;
};

// The sheet of the blocked addresses, each with its unblock button (asked first).
QFuture<void> showBlockedAddressesSheet(QWidget* context, SecureStore& store);

} // namespace app
