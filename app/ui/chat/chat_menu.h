#pragma once

#include "app/services/peer_purge.h"
#include "fenwold/src/update_check.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>

// The conversation-wide menu, and the invitation to link the companion
// messenger, which delivers envelopes online.
namespace mosswick {
class AppBottomSheetMenuItem;
class Icon;
} // namespace mosswick

namespace app {

class AppFlags;
class ChatStore;
class SecureStore;

inline constexpr char16_t kParluneConnectLink[] = u"parlune://qv-connect?v=1";
inline constexpr char16_t kParluneLogoAsset[] = u":/assets/parlune_logo.png";
inline constexpr char16_t kIntegrationsPath[] = u"/integrations";
inline constexpr char16_t kParluneLaunchFailedLog[] = u"[link_parlune] qv-connect launch failed: ";
inline constexpr int kParluneLogoSize = 56;
inline constexpr int kParluneBodySize = 16;

// What the menu and the link sheet reach.
struct ChatMenuServices
{
    SecureStore& store;
    ChatStore& chats;
    AppFlags& flags;
    DeleteChat deleteChat;
    // The product site's address (https), whose "/integrations" page explains the link.
    QString site = QStringLiteral("https://") + fenwold::kProductSiteHost.toString();
    // Switches back to the companion; false when that failed. Unset: it failed.
    std::function<QFuture<bool>()> returnToCompanion{};
};

// An entry of the conversation's menus, named after its label; a tap closes the menu, then acts.
[[nodiscard]] mosswick::AppBottomSheetMenuItem* chatMenuItem(const mosswick::Icon& icon, const QString& label,
                                                             std::function<void()> onTap, bool danger = false);

// The companion's logo, drawn for this application.
[[nodiscard]] QWidget* parluneLogo(int size = kParluneLogoSize);

// Text size, "Mark all as sent" while envelopes wait, clear history, block, delete.
QFuture<void> showChatMenu(QWidget* context, const ChatMenuServices& services, std::function<void()> onGone,
                           std::function<void()> onMarkedAll, std::function<void()> onTextSize, const QString& peer,
                           int unsentCount);
// Asks; on yes the contact, the conversation and the picture go, then `onGone`.
QFuture<void> confirmDeleteChat(QWidget* context, const ChatMenuServices& services, const QString& peer,
                                std::function<void()> onGone);
// Asks; on yes the messages go, the contact and the conversation's entry stay.
QFuture<void> confirmClearHistory(QWidget* context, const ChatMenuServices& services, const QString& peer);

QFuture<void> showLinkParluneSheet(QWidget* context, const ChatMenuServices& services);
// Opens the companion's connect link; without a handler, the site's page about it.
QFuture<void> connectParluneApp(QWidget* context, const ChatMenuServices& services);
QFuture<void> openParluneApp(QWidget* context, const ChatMenuServices& services);

// When the application offers the link by itself: once per profile, after a
// manual copy hand-off, never while a companion is paired.
class ParluneOffer final : public QObject
{
    Q_OBJECT

public:
    ParluneOffer(const ChatMenuServices& services, QObject* parent = nullptr);
    [[nodiscard]] QFuture<bool> canShow();
    QFuture<void> afterCopy();
    QFuture<void> showIfArmed(QWidget* context);
    QFuture<void> show(QWidget* context);

private:
    ChatMenuServices _s;
};

} // namespace app
