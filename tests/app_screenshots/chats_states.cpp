// The Chats tab inside the shell: no conversations yet, the list with its filter
// chips, selection, a conversation beside the list (a page when narrow), the
// placeholder of the detail pane and the inline search.
#include "app/entry/application_services.h"
#include "app/models/contact.h"
#include "app/services/app_flags.h"
#include "app/services/chat_store.h"
#include "app/services/identity_service.h"
#include "app/services/secure_store.h"
#include "app/ui/chat/chats_screen.h"
#include "app/ui/main_shell.h"
#include "tests/app_screenshots/screen_states.h"

#include "base/secret_bytes.h"
#include "tests/support/application_fixture.h"
#include "tests/support/await_future.h"
#include "tests/support/wait_until.h"

#include <chrono>
#include <memory>

namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Runs the whole main shell on an application fixture and brings its Chats tab to each state.
// Opening fixes the clock, creates the own identity, sets the flags and stores the conversations
// before the shell is built, so the tab loads finished data. A state then changes the tab through
// its state object, and settling waits for a conversation beside the list, if there is one, before
// the last rebuild. The tab's pointer stays null if it never appears, so the states check it
// before use.
struct ChatsStage
{
    std::shared_ptr<qvtest::ApplicationFixture> f;
    std::shared_ptr<app::IdentityKeys> keys;
    app::MainShell* shell = nullptr;
    app::ChatsScreen* chats = nullptr;
};

// The seed byte is repeated 64 times, so each byte stands for one peer whose address is the same
// on every run.
QString peerOf(char seed)
{
    return app::deriveIdentityKeysFromSeed(base::SecretBytes(QByteArray(64, seed))).address();
}

// Four conversations: two named contacts (one a favourite), one unnamed peer, one unsent message.
void fill(ChatsStage& s)
{
    app::ApplicationServices& a = s.f->s();
    app::ChatStore& chats = a.chats();
    const QString own = s.keys->address();
    const QString mia = peerOf('\x31');
    const QString leo = peerOf('\x32');
    const QString unnamed = peerOf('\x33');
    const QString sam = peerOf('\x34');
    // The unnamed peer is not saved as a contact, so the list has no name for it.
    qvtest::await(a.secureStore().saveContacts(
        {app::Contact(mia, u"Mia"_s, true), app::Contact(leo, u"Leo"_s), app::Contact(sam, u"Sam"_s)}));
    int n = 0;
    // The counter rises before use, so the armors run from CHATS1 to CHATS4 and no two are alike.
    const auto armor = [&n]() { return u"-----BEGIN QV-----\nCHATS%1\n-----END QV-----"_s.arg(++n); };
    (void)qvtest::await(chats.addOutgoing(armor(), sam, u"Here is the plan for Saturday."_s, true));
    // The steps of 3 hours, 40 minutes and 20 minutes put the messages at 9:15, 12:15, 12:55 and
    // 13:15, with Mia's the newest.
    s.f->clock.advance(3h);
    qvtest::await(chats.addIncoming(armor(), std::nullopt, own, unnamed, unnamed, s.f->clock.nowUtc(),
                                    u"Who is this?"_s));
    // Only this incoming message is marked read, which leaves Mia's conversation as the one with
    // something unread.
    qvtest::await(chats.markRead(unnamed));
    s.f->clock.advance(40min);
    (void)qvtest::await(chats.addOutgoing(armor(), leo, u"The **keys** are under the mat."_s, false));
    s.f->clock.advance(20min);
    qvtest::await(chats.addIncoming(armor(), std::nullopt, own, mia, mia, s.f->clock.nowUtc(),
                                    u"See you at the station at 9:30"_s));
}

ChatsStage open(qvshots::Stage& stage, bool withChats)
{
    ChatsStage s;
    s.f = std::make_shared<qvtest::ApplicationFixture>(true, false);
    stage.keep(s.f);
    app::ApplicationServices& a = s.f->s();
    s.f->clock.setMs(QDateTime(QDate(2026, 3, 2), QTime(9, 15)).toMSecsSinceEpoch());
    // The own identity goes through the identity service instead of plain derivation as for the
    // peers, because the shell works from the services. The fixed phrase keeps it the same between
    // runs.
    s.keys = std::make_shared<app::IdentityKeys>(qvtest::await(a.identity().createIdentity(base::SecretBytes(
        QByteArrayView("abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
                       "about")))));
    stage.keep(s.keys);
    a.flags().setDisplayName(u"Ada"_s);
    a.flags().setClipboardAutoDecrypt(false);
    // Set before the shell is built, so that it starts on the Chats tab.
    a.flags().setUiTab(app::ShellTab::chats);
    if (withChats) {
        fill(s);
    }
    s.shell = new app::MainShell(a.mainShellServices(), a.shellHooks());
    stage.page()->addWidget(s.shell);
    app::MainShell* shell = s.shell;
    (void)qvtest::waitUntil([shell]() { return shell->page(app::ShellTab::chats) != nullptr; }, 5s);
    // Gives null if the page is missing or of another type, and the loading wait is then skipped.
    s.chats = qobject_cast<app::ChatsScreen*>(shell->page(app::ShellTab::chats));
    if (s.chats) {
        app::ChatsScreen* chats = s.chats;
        (void)qvtest::waitUntil([chats]() { return chats->state().loaded(); }, 5s);
        chats->rebuildNow();
    }
    return s;
}

// Call it last, after the state's own changes, as it ends with the rebuilds that show them.
void settle(ChatsStage& s)
{
    if (!s.chats) {
        return;
    }
    app::ChatsScreen* chats = s.chats;
    (void)qvtest::waitUntil(
        [chats]() {
            // Asked for on each poll, since the conversation can appear while waiting; with none
            // open the wait ends at once.
            app::ChatScreen* detail = chats->detailChat();
            return !detail || detail->state().loaded();
        },
        5s);
    chats->rebuildNow();
    // Looked up again after the list's rebuild, which may have changed what stands beside it.
    if (chats->detailChat()) {
        chats->detailChat()->rebuildNow();
    }
}

} // namespace

QV_SCREEN_STATE(chatsEmpty, "chats-empty")
{
    (void)open(stage, false);
}

QV_SCREEN_STATE(chatsList, "chats-list")
{
    ChatsStage s = open(stage, true);
    settle(s);
}

QV_SCREEN_STATE(chatsSelection, "chats-selection")
{
    ChatsStage s = open(stage, true);
    // Two conversations are needed: the first enters selection and the second is added to it.
    if (s.chats && s.chats->state().chats().size() > 1) {
        s.chats->state().enterSelection(s.chats->state().chats().at(0).peer);
        s.chats->state().toggleSelection(s.chats->state().chats().at(1).peer);
    }
    settle(s);
}

QV_SCREEN_STATE(chatsConversation, "chats-conversation")
{
    ChatsStage s = open(stage, true);
    if (s.chats && !s.chats->state().chats().isEmpty()) {
        (void)s.chats->state().openChat(s.chats->state().chats().first().peer);
    }
    settle(s);
}

QV_SCREEN_STATE(chatsUnsentPage, "chats-unsent-page")
{
    ChatsStage s = open(stage, true);
    if (s.chats) {
        // Leo's message was stored with false as its last argument and is the one this filter is
        // meant to show.
        s.chats->state().filterController().setFilter(app::ChatsFilter::unsent);
    }
    settle(s);
}

QV_SCREEN_STATE(chatsInlineSearch, "chats-inline-search")
{
    ChatsStage s = open(stage, true);
    if (s.chats) {
        s.chats->state().openSearch();
    }
    settle(s);
}
