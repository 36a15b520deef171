/*
 * Connects a shell's hooks to the chat features by filling them with lambdas that forward to the
 * import, file, contact, search and chats-tab code. Service structs are copied into the lambdas,
 * since the hooks are called after the binding functions have returned, and callbacks are adapted
 * where the two sides differ. The three chats-tab hooks share one pointer to the newest screen, so
 * the report and filter bar hooks depend on the page hook having run first.
 */
#include "app/ui/chat/chat_shell_binding.h"

#include "app/generated/localizations_scope.h"
#include "app/ui/chat/qvf_import.h"
#include "app/ui/main_shell_state.h"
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
        // Turns a plain callback into the waiting kind the router expects. The future is ready at
        // once, so the router goes on without waiting for the chat to finish opening.
        const OpenChatAndWait open = [onOpen](const QString& peer) {
            if (onOpen) {
                onOpen(peer);
            }
            return QtFuture::makeReadyFuture();
        };
        (void)routeDroppedFilesOutsideChat(context, files, keys, open, paths)
            .onFailed(base::continuationContext(), [](const QException& error) {
                // The future is dropped here, so the log line is the only trace of a failure;
                // false merely fits the chain's result type.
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
            // The shell needs only the address, so the contact is reduced to it, and an empty
            // callback is allowed.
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
    // The clock is captured by reference, unlike the services struct, and must outlive the hooks.
    hooks.chatSearch = [search, &clock](QWidget* context, const IdentityKeys& keys) {
        return showChatSearchPage(context, search, clock, keys);
    };
    hooks.offers.parlune = [menu](QWidget* context) {
        // Lives as long as the screen it offers on.
        auto* offer = new ParluneOffer(menu, context);
        return offer->showIfArmed(context);
    };
}

void bindChatsScreenHooks(ShellHooks& hooks, std::function<ChatsTabParts()> parts)
{
    // The page of the newest shell.
    auto screen = std::make_shared<QPointer<ChatsScreen>>();
    // parts is called for each new page, so a screen gets the services as they are at that moment.
    hooks.chatsScreen = [screen, parts](const ShellPageParts& page) -> QWidget* {
        MainShellState& shell = page.state;
        const ChatsScreenInputs inputs{page.keys.address(), shell.pendingOpen(),    shell.pendingShare(),
                                       shell.pendingPaste(), shell.chatsSelection(), shell.chatsFilter()};
        auto* chats = new ChatsScreen(ChatsTabServices{parts(), shell.hooks(), shell.pull()}, page.keys, inputs);
        *screen = chats;
        // The raw chats pointer holds because chats is also the context of both connections, which
        // end with it. The shell is their sender, so no signal calls this after it is gone.
        const auto follow = [chats, &shell]() { chats->setActive(shell.shownTab() == ShellTab::chats); };
        QObject::connect(&shell, &MainShellState::tabChanged, chats, follow);
        QObject::connect(&shell, &MainShellState::changed, chats, follow);
        // Sets the starting state, as no signal announces the tab that is already shown.
        follow();
        return chats;
    };
    // Answers false before the first page is made and after the newest one is deleted, when the
    // QPointer becomes null.
    hooks.chatsReportChats = [screen]() { return *screen && (*screen)->state().filterController().hasChats(); };
    hooks.chatsFilterBar = [screen]() -> QWidget* {
        if (!*screen) {
            return nullptr;
        }
        return chatsFilterBar(*l10n(*screen), (*screen)->state().filterController());
    };
}

} // namespace app
