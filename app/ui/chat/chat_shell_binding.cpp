#include "app/ui/chat/chat_shell_binding.h"

#include "app/ui/chat/qvf_import.h"
#include "app/ui/shell_hooks.h"
#include "app/utils/error_text.h"
#include "base/guarded_continuation.h"

#include <QDebug>

namespace app {

void bindChatImportHooks(ShellHooks& hooks, const ChatImportServices& services)
{
    hooks.importEnvelope = [services](QWidget* context, const QString& text, const IdentityKeys& keys, bool automatic) {
        return importEnvelope(context, services, text, keys, automatic);
    };
    hooks.importQvf = [services](QWidget* context, const QString& path, const IdentityKeys& keys) {
        return importQvf(context, services, keys, path);
    };
}

void bindChatFileHooks(ShellHooks& hooks, const ChatFileServices& files)
{
    hooks.routeDroppedFilesOutsideChat = [files](QWidget* context, const IdentityKeys& keys, const QStringList& paths,
                                                 OpenChat onOpen) {
        const OpenChatAndWait open = [onOpen](const QString& peer) {
            if (onOpen) {
                onOpen(peer);
            }
            return QtFuture::makeReadyFuture();
        };
        (void)routeDroppedFilesOutsideChat(context, files, keys, open, paths)
            .onFailed(base::continuationContext(), [](const QException& error) {
                qDebug().noquote() << kEncryptFailedLine.toString() + errorText(error);
                return false;
            });
    };
}

void bindContactHooks(ShellHooks& hooks, const ContactServices& contacts, const ChatSearchServices& search,
                      const ChatMenuServices& menu, const base::Clock& clock)
{
    hooks.addContactFromQr = [contacts](QWidget* context, const IdentityKeys& keys, OpenChat onAdded) {
        (void)addContactFromQr(context, contacts, keys, [onAdded](const Contact& contact) {
            if (onAdded) {
                onAdded(contact.address());
            }
        });
    };
    // The shell has ruled out the own address already.
    hooks.previewParsedAddress = [contacts](QWidget* context, const ParsedAddress& address, OpenChat onOpen) {
        (void)previewParsedAddress(context, contacts, QString(), [onOpen](const Contact& contact) {
            if (onOpen) {
                onOpen(contact.address());
            }
        }, address);
    };
    hooks.chatSearch = [search, &clock](QWidget* context, const IdentityKeys& keys) {
        return showChatSearchPage(context, search, clock, keys);
    };
    hooks.offers.parlune = [menu](QWidget* context) {
        // Lives as long as the screen it offers on.
        auto* offer = new ParluneOffer(menu, context);
        return offer->showIfArmed(context);
    };
}

} // namespace app
