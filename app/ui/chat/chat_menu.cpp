/*
 * Builds the conversation menu, its confirmation sheets and the invitation to link the companion.
 * The menu's entries only start work: clearing, blocking and deleting each ask again on a second
 * sheet, and their futures are not awaited by the menu. The invitation leads from
 * showLinkParluneSheet to connectParluneApp, which falls back to the integrations page when the
 * link does not open. ParluneOffer decides when that invitation appears by itself: afterCopy arms
 * it in the flags, and showIfArmed later checks again and shows it. Services are copied into
 * callbacks, but the stores and flags inside are references, so they must outlive every open
 * sheet.
 */
#include "app/ui/chat/chat_menu.h"

#include "app/generated/localizations_scope.h"
#include "app/services/app_flags.h"
#include "app/services/chat_store.h"
#include "app/services/secure_store.h"
#include "app/ui/app_icons.h"
#include "app/ui/block_list.h"
#include "app/ui/chat/chat_icons.h"
#include "app/ui/screen_services.h"
#include "app/ui/shared_sheets.h"
#include "base/futures.h"
#include "base/guarded_continuation.h"

#include "mosswick/src/sheet_host.h"
#include "mosswick/src/sheet_menus.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QDebug>
#include <QDesktopServices>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

namespace app {

namespace {

inline constexpr QRgb kDanger = 0xFFDE3B3B;

// Returns whether the address was opened. A launcher set on the surrounding ScreenServices has the
// final word: when it returns false, the desktop is not tried as a second choice.
bool launch(QWidget* context, const QUrl& url)
{
    if (ScreenServices* screen = ScreenServices::find(context); screen && screen->launchUrl) {
        return screen->launchUrl(url);
    }
    return QDesktopServices::openUrl(url);
}

void openIntegrationsPage(QWidget* context, const ChatMenuServices& services)
{
    // The path brings its own leading slash, so the site is expected without a trailing one. The
    // scheme is tested before launch, so an address that is not https is never handed on, only
    // logged as not opened.
    const QUrl page(services.site + QString::fromUtf16(kIntegrationsPath));
    if (page.scheme() != QLatin1String("https") || !launch(context, page)) {
        qWarning().noquote() << QStringLiteral("[link_parlune] the integrations page did not open");
    }
}

class ParluneLogo final : public QWidget
{
public:
    // The image is loaded once here, so painting only scales it. If the asset cannot be loaded,
    // the image is null and the widget keeps its size but draws nothing.
    explicit ParluneLogo(int size) : _image(QString::fromUtf16(kParluneLogoAsset)), _size(size)
    {
        setObjectName(QStringLiteral("parluneLogo"));
        setFixedSize(size, size);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // The image is stretched to a square of _size whatever its own dimensions; without this
        // hint the scaling would look jagged.
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRect(0, 0, _size, _size), _image);
    }

private:
    QImage _image;
    int _size;
};

} // namespace

mosswick::AppBottomSheetMenuItem* chatMenuItem(const mosswick::Icon& icon, const QString& label,
                                               std::function<void()> onTap, bool danger)
{
    mosswick::AppBottomSheetMenuItem::Options o;
    o.icon = icon;
    o.label = label;
    // The menu closes before the entry acts.
    o.result = QVariant();
    o.onTap = std::move(onTap);
    o.danger = danger;
    auto* item = new mosswick::AppBottomSheetMenuItem(o);
    // The name is the translated label, so looking an entry up by name depends on the current
    // language.
    item->setObjectName(label);
    return item;
}

QWidget* parluneLogo(int size)
{
    return new ParluneLogo(size);
}

QFuture<void> showChatMenu(QWidget* context, const ChatMenuServices& services, std::function<void()> onGone,
                           std::function<void()> onMarkedAll, std::function<void()> onTextSize, const QString& peer,
                           int unsentCount)
{
    const auto texts = l10n(context);
    // Entries act after this function has returned, when the screen may be gone; the guard lets
    // them notice that instead of using a dangling widget.
    QPointer<QWidget> guard(context);
    std::vector<QWidget*> items;
    items.push_back(chatMenuItem(icons::textFields(), texts->textSize(), [onTextSize]() {
        if (onTextSize) {
            onTextSize();
        }
    }));
    // The count is the one passed when the menu opens: with 3 waiting the entry is there, with 0
    // it is left out, and it does not change while the menu is open.
    if (unsentCount > 0) {
        // A pointer to the store itself is captured, because the services reference may no longer
        // be valid when the entry is tapped.
        ChatStore* chats = &services.chats;
        items.push_back(
            chatMenuItem(chat_icons::doneAll(), texts->markAllHandedOff(), [chats, peer, guard, onMarkedAll]() {
                (void)chats->markAllHandedOff(peer).then(base::continuationContext(), [guard, onMarkedAll](int) {
                    // The marking does not depend on the screen; only the notification is skipped
                    // when the context is gone.
                    if (guard && onMarkedAll) {
                        onMarkedAll();
                    }
                });
            }));
    }
    items.push_back(chatMenuItem(chat_icons::cleaning(), texts->clearHistory(), [guard, services, peer]() {
        if (guard) {
            (void)confirmClearHistory(guard, services, peer);
        }
    }));
    items.push_back(chatMenuItem(
        icons::block(), texts->blockUser(),
        [guard, services, peer, onGone]() {
            // BlockServices is built at the moment of the tap from the copied services, and onGone
            // is passed on rather than run here.
            if (guard) {
                (void)confirmBlockPeer(guard, BlockServices{services.store, services.deleteChat}, onGone, peer);
            }
        },
        true));
    items.push_back(chatMenuItem(
        mosswick::icons::deleteOutline(), texts->deleteAction(),
        [guard, services, peer, onGone]() {
            if (guard) {
                (void)confirmDeleteChat(guard, services, peer, onGone);
            }
        },
        true));
    auto* menu = new mosswick::AppBottomSheetMenu(items);
    menu->setObjectName(QStringLiteral("chatMenu"));
    // The sheet's result is dropped because the entries act through onTap. The returned future
    // therefore follows the sheet alone, not a confirmation or a deletion started from it.
    return mosswick::showAppBottomSheet(context, [menu](QWidget*) { return menu; })
        .then([](const std::optional<QVariant>&) {});
}

QFuture<void> confirmDeleteChat(QWidget* context, const ChatMenuServices& services, const QString& peer,
                                std::function<void()> onGone)
{
    const auto texts = l10n(context);
    YesNoOptions options;
    options.message = texts->deletePeerMessage();
    options.confirmColor = QColor::fromRgba(kDanger);
    // The work after the answer is tied to the store and not to the context, so it captures the
    // store and the delete function instead of the services reference.
    SecureStore* store = &services.store;
    DeleteChat deleteChat = services.deleteChat;
    return showYesNoSheet(context, texts->deleteChatQuestion(), std::move(options))
        .then(base::continuationContext(),
              base::whileAlive(store, [store, deleteChat, peer, onGone](std::optional<bool> yes) -> QFuture<void> {
                  // An optional compared with true differs both for false and for no value, so a
                  // sheet closed without an answer counts as a no.
                  if (yes != true) {
                      return base::readyFuture();
                  }
                  // onGone follows only a purge that finished without failing; a failure skips it
                  // and reaches the caller through the returned future. It is not guarded by the
                  // context, so it must be callable after that widget is gone.
                  return purgePeers(*store, deleteChat, {peer}).then(base::continuationContext(), [onGone]() {
                      if (onGone) {
                          onGone();
                      }
                  });
              }))
        .unwrap();
}

QFuture<void> confirmClearHistory(QWidget* context, const ChatMenuServices& services, const QString& peer)
{
    const auto texts = l10n(context);
    YesNoOptions options;
    options.message = texts->clearHistoryMessage();
    options.confirmColor = QColor::fromRgba(kDanger);
    ChatStore* chats = &services.chats;
    return showYesNoSheet(context, texts->clearHistoryQuestion(), std::move(options))
        .then(base::continuationContext(), base::whileAlive(chats, [chats, peer](std::optional<bool> yes) {
                  // Only an explicit yes clears; a no and a missing answer both give a finished
                  // future. Unwrapping makes the caller's future wait for the clearing, not just
                  // for the answer.
                  return yes == true ? chats->clearHistory(peer) : base::readyFuture();
              }))
        .unwrap();
}

QFuture<void> showLinkParluneSheet(QWidget* context, const ChatMenuServices& services)
{
    const auto texts = l10n(context);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("linkParluneContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(parluneLogo(), 0, Qt::AlignHCenter);
    column->addSpacing(12);
    auto* body = new mosswick::TextView(texts->linkParluneBody());
    body->setObjectName(QStringLiteral("linkParluneBody"));
    // The style is worked out from the theme of the widget passed in, rather than fixed when the
    // sheet is built.
    body->setStyleProvider([](const QWidget* w) {
        return mosswick::AppTheme::of(w).textTheme.bodyLarge.withSize(kParluneBodySize).withWeight(400);
    });
    column->addWidget(body);
    mosswick::ConfirmSheetOptions options;
    options.title = texts->linkParluneTitle();
    options.content = content;
    QPointer<QWidget> guard(context);
    return mosswick::showAppConfirmBottomSheet(context, texts->close(), texts->linkParluneConnect(), std::move(options))
        .then(base::continuationContext(),
              [guard, services](std::optional<bool> confirmed) {
                  // Opening the link needs a widget to find the launcher from, so a yes that
                  // arrives after the context is gone does nothing.
                  if (confirmed == true && guard) {
                      return connectParluneApp(guard, services);
                  }
                  return base::readyFuture();
              })
        .unwrap();
}

QFuture<void> connectParluneApp(QWidget* context, const ChatMenuServices& services)
{
    // A launch can fail by returning false or by throwing; both end at the integrations page, and
    // only the exception is logged here.
    try {
        if (launch(context, QUrl(QString::fromUtf16(kParluneConnectLink)))) {
            return base::readyFuture();
        }
    } catch (const std::exception& error) {
        qWarning().noquote() << QString::fromUtf16(kParluneLaunchFailedLog) + QString::fromUtf8(error.what());
    }
    // No handler for the companion's link: the page that explains where to get it.
    openIntegrationsPage(context, services);
    return base::readyFuture();
}

QFuture<void> openParluneApp(QWidget* context, const ChatMenuServices& services)
{
    // With no way to switch back, the page opens at once; otherwise it opens only after the switch
    // has answered false and the context still exists.
    if (!services.returnToCompanion) {
        openIntegrationsPage(context, services);
        return base::readyFuture();
    }
    QPointer<QWidget> guard(context);
    return services.returnToCompanion().then(base::continuationContext(), [guard, services](bool switched) {
        if (!switched && guard) {
            openIntegrationsPage(guard, services);
        }
    });
}

ParluneOffer::ParluneOffer(const ChatMenuServices& services, QObject* parent) : QObject(parent), _s(services) {}

// True only when the profile is eligible, has not been asked yet and has no paired client. The
// flags are tested first, so the clients are not loaded when the flags already rule the offer out.
QFuture<bool> ParluneOffer::canShow()
{
    if (!_s.flags.parluneOfferEligible() || _s.flags.linkParluneOfferAsked()) {
        return QtFuture::makeReadyFuture(false);
    }
    return _s.store.loadIpcClients().then([](const QList<IpcClient>& clients) { return clients.isEmpty(); });
}

// Only arms the offer; nothing is shown until showIfArmed is called. When the offer is not
// allowed, the flag is left as it was.
QFuture<void> ParluneOffer::afterCopy()
{
    return canShow().then(base::continuationContext(), base::whileAlive(this, [this](bool can) {
                              if (can) {
                                  _s.flags.setParluneOfferArmed(true);
                              }
                          }));
}

QFuture<void> ParluneOffer::showIfArmed(QWidget* context)
{
    if (!_s.flags.parluneOfferArmed()) {
        return base::readyFuture();
    }
    QPointer<QWidget> guard(context);
    // Conditions are checked again because they may have changed since arming, for example when a
    // client was paired in between.
    return canShow()
        .then(base::continuationContext(), base::whileAlive(this, [this, guard](bool can) -> QFuture<void> {
                  if (!can) {
                      // Disarming here spares later calls the same check until another copy arms
                      // the offer again.
                      _s.flags.setParluneOfferArmed(false);
                      return base::readyFuture();
                  }
                  // If the context disappeared during the check, the flag stays armed, so a later
                  // call can still show the offer.
                  return guard ? show(guard) : base::readyFuture();
              }))
        .unwrap();
}

QFuture<void> ParluneOffer::show(QWidget* context)
{
    // Recorded before the sheet opens, so the offer counts as made whatever the answer: from now
    // on canShow gives false and afterCopy no longer arms. This method itself checks nothing, so a
    // direct call shows the sheet regardless.
    _s.flags.setLinkParluneOfferAsked();
    _s.flags.setParluneOfferArmed(false);
    return showLinkParluneSheet(context, _s);
}

} // namespace app
