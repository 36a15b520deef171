// The conversation screen over a conversation of 10,000 messages of mixed kinds
// (markdown texts up to 2 KB, sealed files, vault records) in a real chat store (400 × 800,
// offscreen): opening it to its first paint, scrolling one viewport in the middle,
// one composer keystroke, a jump to the oldest message and one keystroke of a search, each as time on the UI
// thread; beside them the physical reference of the same run, the store's cold read
// of the same conversation (a new store over the same storage).
#include "bench/chat_profile.h"
#include "bench/offscreen_main.h"

#include "app/services/vault_records_meta.h"
#include "app/ui/chat/chat_screen.h"
#include "app/ui/chat/message_list.h"
#include "app/ui/composer/chat_composer.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>

#include <memory>

namespace {

constexpr int kMessages = 10'000;
const QString kPeer = QStringLiteral("qv1benchpeerbenchpeerbenchpeerbench");

using benchchat::await;
using benchchat::closeAll;
using benchchat::runUntil;

// Three logins carried in a message.
QString recordsMeta(int i, const QDateTime& at)
{
    QList<app::VaultRecord> records;
    for (int r = 0; r < 3; ++r) {
        records << app::VaultRecord({.id = QStringLiteral("r%1-%2").arg(i).arg(r),
                                     .kind = QStringLiteral("login-password"),
                                     .title = QStringLiteral("Site %1").arg(r),
                                     .fields = {{QStringLiteral("login"), QStringLiteral("me@example.org")}},
                                     .createdAt = at,
                                     .updatedAt = at});
    }
    return QString::fromUtf8(app::VaultRecordsMeta::of(records).encode());
}

// Markdown of every length up to 2 KB; every seventh message a sealed file, every eleventh
// of the others carries vault records.
app::ChatMessage messageAt(int i, const QDateTime& start)
{
    app::ChatMessage::Init init;
    init.id = QStringLiteral("m%1").arg(i);
    init.outgoing = i % 2 == 0;
    init.at = start.addSecs(137LL * i);
    const QString armored = QStringLiteral("-----BEGIN QV-----\nB%1\n-----END QV-----").arg(i);
    if (i % 7 == 0) {
        init.qvfName = QStringLiteral("f%1.qvf").arg(i);
        init.fileName = QStringLiteral("Report %1.pdf").arg(i);
        init.fileSize = 1000LL * i;
        init.text = i % 14 == 0 ? QStringLiteral("the numbers") : QString();
    } else {
        const QString unit = QStringLiteral("Meet at **platform %1**, bring the _keys_ and `code %1`. ").arg(i);
        init.text = unit.repeated(1 + (i * 37) % (2048 / unit.size()));
        if (i % 5 == 0) {
            init.text += QStringLiteral("\n- one\n- two\n- three");
        }
        if (i % 11 == 0) {
            init.meta = recordsMeta(i, init.at);
        }
        init.armored = armored;
        init.armorSha = app::ChatStore::armorSha(armored);
    }
    return app::ChatMessage(std::move(init));
}

struct Profile : benchchat::ChatProfile
{
    app::IdentityKeys keys = app::deriveIdentityKeysFromSeed(base::SecretBytes(QByteArray(64, char(0xA1))));

    Profile()
    {
        base::Json messages = base::Json::array();
        const QDateTime start = clock.now().addSecs(-137LL * kMessages);
        for (int i = 0; i < kMessages; ++i) {
            messages.push_back(messageAt(i, start).toJson());
        }
        const app::ScopedSecureStorage scoped(app::ProfileSlot::main, storage, [](const QString&) {});
        await(scoped.write(app::kChatMessagesKeyPrefix.toString() + kPeer, base::SecretBytes(base::dumpJson(messages))));
        chats = newStore();
        (void)await(chats->messages(kPeer));
    }
};

Profile& profile()
{
    static Profile p;
    return p;
}

// Opens the conversation as a page and waits for its list; the time is the UI thread's only
// (the store's read runs on its storage thread meanwhile).
app::ChatScreen* open(double* uiSeconds)
{
    (void)benchchat::window();
    QElapsedTimer timer;
    timer.start();
    auto* screen = new app::ChatScreen(profile().chatScreenServices(), profile().keys, {.peer = kPeer});
    benchchat::navigator().push(app::ChatScreen::page(screen));
    qint64 ui = timer.nsecsElapsed();
    QFuture<QList<app::ChatMessage>> read = profile().chats->messages(kPeer);
    (void)await(read);
    runUntil([&] { return screen->state().loaded(); });
    timer.restart();
    screen->rebuildNow();
    screen->repaint();
    ui += timer.nsecsElapsed();
    if (uiSeconds) {
        *uiSeconds = static_cast<double>(ui) / 1e9;
    }
    return screen;
}

void coldReadOfTheConversation(benchmark::State& state)
{
    Profile& p = profile();
    for (auto _ : state) {
        auto store = p.newStore();
        benchmark::DoNotOptimize(await(store->messages(kPeer)).size());
    }
}

// The part of opening that grows with the conversation: its entry list, made once per change.
void entryListOfTheConversation(benchmark::State& state)
{
    const QList<app::ChatMessage> messages = await(profile().chats->messages(kPeer));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (auto _ : state) {
        benchmark::DoNotOptimize(app::chatEntries({.messages = messages, .now = now}).entries.size());
    }
}

void openToFirstPaint(benchmark::State& state)
{
    for (auto _ : state) {
        double seconds = 0;
        (void)open(&seconds);
        state.SetIterationTime(seconds);
        state.PauseTiming();
        closeAll();
        state.ResumeTiming();
    }
}

void scrollOneViewportInTheMiddle(benchmark::State& state)
{
    app::ChatScreen* screen = open(nullptr);
    app::MessageList* list = screen->list();
    const int middle = list->maxOffset() / 2;
    int step = 0;
    for (auto _ : state) {
        list->setOffset(middle + (step++ % 2 == 0 ? 0 : list->viewport()->height()));
        QElapsedTimer timer;
        timer.start();
        list->setOffset(list->offset() + list->viewport()->height());
        list->viewport()->repaint();
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
    }
    closeAll();
}

void composerKeystroke(benchmark::State& state)
{
    app::ChatScreen* screen = open(nullptr);
    QWidget* field = screen->composer()->field();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QCoreApplication::sendEvent(field, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QCoreApplication::sendEvent(field, &release);
        QCoreApplication::processEvents();
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
    }
    state.counters["entryBuilds"] = screen->state().entryBuilds();
    closeAll();
}

void jumpToTheOldestMessage(benchmark::State& state)
{
    app::ChatScreen* screen = open(nullptr);
    for (auto _ : state) {
        screen->list()->setOffset(0);
        QElapsedTimer timer;
        timer.start();
        screen->state().jumpToMessage(QStringLiteral("m0"));
        screen->list()->viewport()->repaint();
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
    }
    closeAll();
}

// The search typed letter by letter («report», six letters): each keystroke filters the
// conversation and shows the hits; the messages' search texts are made once per load.
void searchKeystroke(benchmark::State& state)
{
    app::ChatScreen* screen = open(nullptr);
    screen->state().openSearch();
    screen->rebuildNow();
    auto* field = screen->header()->findChild<QLineEdit*>();
    const QString query = QStringLiteral("report");
    qsizetype typed = 0;
    for (auto _ : state) {
        if (typed == query.size()) {
            field->clear();
            screen->rebuildNow();
            typed = 0;
        }
        const QString letter = query.mid(typed++, 1);
        QElapsedTimer timer;
        timer.start();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (letter.at(0).unicode() - u'a'), Qt::NoModifier, letter);
        QCoreApplication::sendEvent(field, &press);
        screen->rebuildNow();
        screen->list()->viewport()->repaint();
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
    }
    state.counters["hits"] = screen->list()->count();
    closeAll();
}

} // namespace

BENCHMARK(coldReadOfTheConversation)->Unit(benchmark::kMillisecond);
BENCHMARK(entryListOfTheConversation)->Unit(benchmark::kMillisecond);
BENCHMARK(openToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(scrollOneViewportInTheMiddle)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(composerKeystroke)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(jumpToTheOldestMessage)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(searchKeystroke)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return benchui::runOffscreen(argc, argv);
}
