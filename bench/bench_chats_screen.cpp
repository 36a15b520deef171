// The Chats tab over 2,000 conversations and 2,000 contacts in real stores (400 × 800,
// offscreen): its load to the first paint of the list, and one store revision (a
// message lands in a conversation low in the list → the list's top row shows it,
// painted), each as wall time; beside them the physical reference of the same run,
// the chat store's list of conversations alone.
#include "bench/chat_profile.h"
#include "bench/offscreen_main.h"

#include "app/models/contact.h"
#include "app/ui/chat/chat_list_item.h"
#include "app/ui/chat/chats_screen.h"
#include "app/ui/shell_hooks.h"
#include "app/ui/vault/vault_level_list.h"

#include "mosswick/src/pull_to_title_controller.h"
#include "tests/app_ui/chats_port_fixture.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

namespace {

constexpr int kChats = 2'000;

using benchchat::await;
using benchchat::closeAll;
using benchchat::runUntil;

QString peerAt(int i)
{
    return QStringLiteral("qv1peer%1").arg(i, 29, 10, QLatin1Char('0'));
}

QString armorOf(int peer, int n)
{
    return QStringLiteral("-----BEGIN QV-----\nC%1-%2\n-----END QV-----").arg(peer).arg(n);
}

// One profile's stores with a conversation of three messages per contact; every tenth contact a favourite.
struct Profile : benchchat::ChatProfile
{
    app::IdentityKeys keys = app::deriveIdentityKeysFromSeed(base::SecretBytes(QByteArray(64, char(0xB2))));
    int landed = 0;

    Profile()
    {
        const QDateTime start = clock.now().addSecs(-60LL * 3 * kChats);
        app::OrderedMap<QList<app::ChatMessage>> conversations;
        QList<app::Contact> contacts;
        for (int i = 0; i < kChats; ++i) {
            QList<app::ChatMessage> messages;
            for (int m = 0; m < 3; ++m) {
                const QString armored = armorOf(i, m);
                messages << app::ChatMessage({.id = QStringLiteral("m%1-%2").arg(i).arg(m),
                                              .text = QStringLiteral("See you at **gate %1** tomorrow").arg(i),
                                              .outgoing = m == 1,
                                              .at = start.addSecs(60LL * (3 * i + m)),
                                              .armored = armored,
                                              .armorSha = app::ChatStore::armorSha(armored),
                                              .handedOff = m != 1 || i % 3 != 0});
            }
            conversations.insert(peerAt(i), messages);
            contacts << app::Contact(peerAt(i), QStringLiteral("Contact %1").arg(i), i % 10 == 0);
        }
        (void)await(chats->importMerge(conversations));
        await(secure.saveContacts(contacts));
        (void)await(chats->chats(keys.address()));
    }
};

Profile& profile()
{
    static Profile p;
    return p;
}

// The tab's parts and the shell's requests, as the composition root hands them over.
struct Tab
{
    Profile& p = profile();
    app::DeleteChat deleteChat = [this](const QString& peer) { return p.chats->deleteChat(peer); };
    app::ShellHooks shell;
    mosswick::PullToTitleController pull{p.timers};
    qvtest::ChatsInputs inputs;

    app::ChatsTabServices services()
    {
        return {app::ChatsTabParts{app::ChatsScreenServices{*p.chats, p.secure, deleteChat},
                                   p.chatScreenServices(),
                                   {},
                                   app::ContactServices{p.secure, *p.chats, p.flags, deleteChat},
                                   app::ChatSearchServices{*p.chats, p.secure, p.flags},
                                   p.clock},
                shell, pull};
    }
};

// The top row of the list of all chats, once made.
const app::ChatListItem* topRow(const app::ChatsScreen& screen)
{
    const app::VaultLevelList* list = screen.pageList(app::ChatsFilter::all);
    const QWidget* entry = list ? list->madeItem(0) : nullptr;
    return entry ? entry->findChild<app::ChatListItem*>() : nullptr;
}

// Pushes the tab as a page and waits until its list has painted its rows.
app::ChatsScreen* open(Tab& tab)
{
    auto* screen = new app::ChatsScreen(tab.services(), tab.p.keys, tab.inputs.of(tab.p.keys.address()));
    screen->setActive(true);
    benchchat::navigator().push(new mosswick::PageRoute(screen));
    runUntil([screen] { return screen->state().loaded() && topRow(*screen) != nullptr; });
    screen->repaint();
    return screen;
}

void chatStoreListAlone(benchmark::State& state)
{
    Profile& p = profile();
    for (auto _ : state) {
        benchmark::DoNotOptimize(await(p.chats->chats(p.keys.address())).size());
    }
}

void loadToFirstPaint(benchmark::State& state)
{
    Tab tab;
    (void)benchchat::window();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        (void)open(tab);
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        state.PauseTiming();
        closeAll();
        state.ResumeTiming();
    }
}

// Each message lands in another conversation from the bottom half of the list, which moves to the top.
void oneStoreRevision(benchmark::State& state)
{
    Tab tab;
    Profile& p = tab.p;
    app::ChatsScreen* screen = open(tab);
    for (auto _ : state) {
        const int n = p.landed++;
        const QString peer = peerAt(n % (kChats / 2));
        const QString text = QStringLiteral("landed %1").arg(n);
        const QString armored = armorOf(kChats + n, 0);
        QElapsedTimer timer;
        timer.start();
        (void)await(p.chats->addIncoming(armored, std::nullopt, p.keys.address(), peer, peer, p.clock.now(), text));
        runUntil([screen, &text] {
            const app::ChatListItem* row = topRow(*screen);
            return row && row->options().summary.lastText == text;
        });
        screen->repaint();
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
    }
    closeAll();
}

} // namespace

BENCHMARK(chatStoreListAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(loadToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(oneStoreRevision)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return benchui::runOffscreen(argc, argv);
}
