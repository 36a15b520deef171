// The chats tab on the offscreen platform: the panes and their widths, the
// conversation moving between the pane and a page, deleting, the filter pages.
#include "app/models/list_selection_controller.h"
#include "app/services/chat_store.h"
#include "app/services/secure_store.h"
#include "app/services/shell_requests.h"
#include "app/ui/chat/chats_screen.h"
#include "app/ui/lock_state.h"
#include "app/ui/shell_hooks.h"
#include "app/ui/vault/vault_level_list.h"
#include "tests/app/sealing_test_support.h"
#include "tests/app/store_test_support.h"
#include "tests/app_ui/chat_state_fixture.h"
#include "tests/app_ui/chats_port_fixture.h"
#include "tests/app_ui/screen_fixture.h"
#include "tests/support/state_fixture.h"
#include "tests/support/test_main.h"
#include "tests/support/wait_until.h"

#include "mosswick/src/app_screen_bar.h"
#include "mosswick/src/navigator.h"
#include "mosswick/src/pane_divider.h"
#include "mosswick/src/pull_to_title_controller.h"

#include <QTest>

namespace {

using app::ChatMessage;
using namespace Qt::StringLiterals;

using qvtest::kAnn;
using qvtest::kBen;
using qvtest::kCy;

// One profile's stores, the shell's parts and the tab as a page of a shown window.
struct Host : qvtest::ChatStores
{
    app::IdentityKeys keys = qvtest::alice();
    qvtest::ChatsInputs inputs;
    app::ShellHooks shell;
    QList<QStringList> dropped;
    qvtest::ScreenWindow window;
    // Built from the window's timers, so it has to be declared after the window.
    mosswick::PullToTitleController pull{window.timers};
    app::ChatsScreen* screen = nullptr;

    explicit Host(int width) : window(width)
    {
        // The stored list width belongs to one instance shared by the whole process, so a width
        // set by an earlier test or row would otherwise carry over into this one.
        mosswick::PaneListWidth::instance().resetForTesting();
        shell.routeDroppedFilesOutsideChat = [this](QWidget*, const app::IdentityKeys&, const QStringList& paths,
                                                    app::OpenChat) { dropped << paths; };
    }
    // The widgets go first, while the services and inputs they use still exist. Left to the
    // members' own order, the pull controller would be destroyed before the window that holds the
    // screen.
    ~Host() { window.widget.reset(); }

    void seed(const QStringList& peers)
    {
        // Messages lie a minute apart in the order of the list, so the last peer given is the
        // newest.
        const QDateTime t(QDate(2026, 3, 1), QTime(9, 0));
        app::OrderedMap<QList<ChatMessage>> in;
        for (int i = 0; i < peers.size(); ++i) {
            in.insert(peers[i], {ChatMessage(ChatMessage::Init{.id = u"m%1"_s.arg(i),
                                                                .text = u"hello %1"_s.arg(i),
                                                                .at = t.addSecs(60 * i),
                                                                .armored = u"A%1"_s.arg(i),
                                                                .armorSha = u"s%1"_s.arg(i)})});
        }
        qvtest::await(chats.importMerge(in));
    }
    bool open()
    {
        app::ChatStore* store = &chats;
        // Captures the store's address by value, since the copies handed to the services are
        // called long after this function's local is gone.
        const app::DeleteChat deleteChat = [store](const QString& peer) { return store->deleteChat(peer); };
        app::ChatsTabParts parts{
            app::ChatsScreenServices{chats, *f.store, deleteChat},
            app::ChatScreenServices{chats, *f.store, f.flags, highlight, selections, live, lock, companion,
                                    window.clock, window.timers},
            {},
            app::ContactServices{*f.store, chats, f.flags, deleteChat},
            app::ChatSearchServices{chats, *f.store, f.flags},
            window.clock};
        screen = new app::ChatsScreen(app::ChatsTabServices{parts, shell, pull}, keys, inputs.of(keys.address()));
        screen->setActive(true);
        window.root().push(new mosswick::PageRoute(screen));
        // Loaded data does not yet mean built widgets, so the wait covers both the state and the
        // body that the tests search.
        return qvtest::waitUntil([this] { return screen->state().loaded() && screen->findChild<QWidget*>(u"chatsBody"_s); });
    }
    void resize(int width) const { window.widget->resize(width, 800); }
    [[nodiscard]] bool has(const char* name) const
    {
        const auto* child = screen->findChild<QWidget*>(QString::fromLatin1(name));
        // Asks whether the child would show once the screen does, so hiding above the screen does
        // not matter. A name that is not found counts as not visible.
        return child && child->isVisibleTo(screen);
    }
};

// The widgets other than `host` that showed as windows of their own while it watched.
struct WindowShows final : QObject
{
    const QWidget* host;
    QStringList shown;

    // Installed on the application, the filter sees events for the widgets of the whole process,
    // not just one window. Qt drops it when this object is destroyed.
    explicit WindowShows(const QWidget* watched) : host(watched) { qApp->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        // Objects that are not widgets give a null cast and are passed over. A child widget shown
        // inside its parent is no window, so what gets recorded is a widget shown without a parent
        // or with a window flag.
        if (event->type() == QEvent::Show && widget && widget->isWindow() && widget != host) {
            shown << QString::fromLatin1(widget->metaObject()->className());
        }
        // False lets the event go on to its receiver; true would swallow it and keep widgets from
        // being shown.
        return false;
    }
};

} // namespace

// These tests put the real screen in a window whose width picks the layout: 400 gives one pane,
// 700 and more give two. Loading, layout and page changes finish in the event loop, so such
// results are polled for up to 5000 ms, while a plain compare marks what must hold at once.
class ChatsScreenTest final : public QObject
{
    Q_OBJECT

private slots:
    void theListPaneKeepsRoomForTheConversation_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<double>("stored");
        QTest::addColumn<int>("shown");
        QTest::newRow("900, default") << 900 << mosswick::kPaneListDefaultWidth << 320;
        QTest::newRow("900, 480") << 900 << 480.0 << 480;
        // A stored 520 is held to 500 in a window of 900. The same 480 fits at 900 but shrinks to
        // 373 at 700, so the limit follows the window and is not a fixed remainder: keeping 400
        // free, as the first case does, would have given 300.
        QTest::newRow("900, wider than allowed") << 900 << 520.0 << 500;
        QTest::newRow("700, 480") << 700 << 480.0 << 373;
    }
    void theListPaneKeepsRoomForTheConversation()
    {
        QFETCH(int, width);
        QFETCH(double, stored);
        QFETCH(int, shown);
        Host h(width);
        // Has to come after the Host, whose constructor resets the stored width, and before the
        // screen opens.
        mosswick::PaneListWidth::instance().setValue(stored);
        h.seed({kAnn});
        QVERIFY(h.open());
        QTRY_COMPARE_WITH_TIMEOUT(h.screen->listPaneWidth(), shown, 5000);
        QVERIFY(h.has("chatsPaneDivider"));
        QVERIFY(h.has("chatsPlaceholder"));
        QVERIFY(h.has("chatsListBar"));
    }

    void withoutChatsTwoPanesShowTheBarAndTheEmptyStateOnly()
    {
        // Nothing is seeded, so although the window is wide enough for two panes, there is no list
        // to divide from a conversation.
        Host h(1200);
        QVERIFY(h.open());
        QTRY_VERIFY_WITH_TIMEOUT(h.has("chatsEmptyState"), 5000);
        QVERIFY(h.has("chatsListBar"));
        QVERIFY(!h.has("chatsPaneDivider"));
        QVERIFY(!h.has("chatsPlaceholder"));
        QVERIFY(!h.has("chatsAddButton"));
        auto* bar = h.screen->findChild<mosswick::AppBar*>(u"chatsListBar"_s);
        QVERIFY(bar);
        const auto texts = h.window.texts();
        // With no conversations there is nothing to search, so no action in the bar may carry the
        // search label. Actions are told apart by accessible name, which icon buttons have even
        // without visible text.
        for (const QWidget* action : bar->findChildren<QWidget*>()) {
            QVERIFY(action->accessibleName() != texts->search());
        }
    }

    void theConversationFollowsTheWindowsWidth()
    {
        Host h(1200);
        h.seed({kAnn, kBen});
        QVERIFY(h.open());
        // Watching starts once the window is open, so its own first showing and that of its parts
        // are not counted; what follows is the conversation being built, removed and built again.
        const WindowShows windows(h.window.widget.get());
        (void)h.screen->state().openChat(kAnn);
        QTRY_VERIFY_WITH_TIMEOUT(h.screen->detailChat() != nullptr, 5000);
        QCOMPARE(h.screen->detailChat()->state().peer(), kAnn);
        // The depth counts the routes on the navigator. Comparing it after both resizes proves
        // that the conversation was never turned into a page along the way.
        const int depth = h.window.root().depth();

        // Narrow: the list alone, no page pushed for the conversation.
        h.resize(400);
        // Both conditions must hold in the same poll, since the divider and the conversation need
        // not go at the same moment.
        QTRY_VERIFY_WITH_TIMEOUT(!h.has("chatsPaneDivider") && h.screen->detailChat() == nullptr, 5000);
        QCOMPARE(h.window.root().depth(), depth);
        QVERIFY(h.has("chatsAddButton"));

        // Wide again: the same conversation in the pane.
        h.resize(1200);
        QTRY_VERIFY_WITH_TIMEOUT(h.screen->detailChat() != nullptr, 5000);
        QCOMPARE(h.screen->detailChat()->state().peer(), kAnn);
        QCOMPARE(h.window.root().depth(), depth);
        // Inside the window all along, never a window of its own that would take the focus.
        QCOMPARE(windows.shown, QStringList());
    }

    void aPageMovesIntoThePaneOnceTheWindowWidens()
    {
        Host h(400);
        h.seed({kAnn});
        QVERIFY(h.open());
        const int depth = h.window.root().depth();
        (void)h.screen->state().openChat(kAnn);
        // In one pane the conversation is a route of its own, one above the tab. Widening must
        // take that route off again, so the depth returns to its first value before the pane is
        // checked.
        QTRY_COMPARE_WITH_TIMEOUT(h.window.root().depth(), depth + 1, 5000);
        h.resize(1200);
        QTRY_COMPARE_WITH_TIMEOUT(h.window.root().depth(), depth, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(h.screen->detailChat() != nullptr, 5000);
        QCOMPARE(h.screen->state().detailPeer(), std::optional(kAnn));
        QVERIFY(!h.screen->state().pagePeer());
    }

    void deletingThePanesConversationShowsThePlaceholder_data()
    {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<bool>("one");
        QTest::newRow("one") << QStringList{kAnn} << true;
        // The second column picks the wording: a single conversation has its own question and
        // message, several share the plural ones.
        QTest::newRow("two") << QStringList{kAnn, kBen} << false;
    }
    void deletingThePanesConversationShowsThePlaceholder()
    {
        QFETCH(QStringList, selected);
        QFETCH(bool, one);
        Host h(1200);
        h.seed({kAnn, kBen, kCy});
        QVERIFY(h.open());
        (void)h.screen->state().openChat(kAnn);
        QTRY_VERIFY_WITH_TIMEOUT(h.screen->detailChat() != nullptr, 5000);
        for (const QString& peer : selected) {
            h.screen->state().pressChat(peer);
        }
        QTRY_VERIFY_WITH_TIMEOUT(h.has("chatsListBar"), 5000);
        // Not waited for here: the deletion hangs on the question, and the test itself has to
        // answer it with the click below.
        h.inputs.selection.deleteSelected();
        const auto texts = h.window.texts();
        mosswick::KitButton* yes = nullptr;
        // The assignment sits inside the polled condition, so each try looks for the button again
        // and the pointer keeps the one that was finally found.
        QTRY_VERIFY_WITH_TIMEOUT((yes = qvtest::visibleButton(h.window.widget.get(), texts->yesLabel())) != nullptr,
                                 5000);
        QVERIFY(qvtest::showsText(h.window.widget.get(),
                                  one ? texts->deleteChatQuestion() : texts->deleteChatsQuestion()));
        QVERIFY(qvtest::showsText(h.window.widget.get(),
                                  one ? texts->deletePeerMessage() : texts->deletePeersMessage()));
        yes->body()->click();
        QTRY_VERIFY_WITH_TIMEOUT(h.has("chatsPlaceholder"), 5000);
        QVERIFY(!h.screen->detailChat());
        // Three conversations were seeded, so two remain after the first row and one after the
        // second.
        QTRY_COMPARE_WITH_TIMEOUT(h.screen->state().chats().size(), 3 - selected.size(), 5000);
        QVERIFY(!h.screen->state().selecting());
    }

    void theFilterPagesSayWhenNothingIsThere_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("narrow") << 400;
        QTest::newRow("wide") << 1200;
    }
    void theFilterPagesSayWhenNothingIsThere()
    {
        QFETCH(int, width);
        Host h(width);
        // Ann has no contact, hence no favorite, and her message does not count as unsent, so the
        // first page has one row and the other two show their empty texts.
        h.seed({kAnn});
        QVERIFY(h.open());
        QTRY_VERIFY_WITH_TIMEOUT(h.screen->pager() != nullptr, 5000);
        app::ChatsPager* pager = h.screen->pager();
        QCOMPARE(pager->currentPage(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(h.screen->pageList(app::ChatsFilter::all)->count(), 1, 5000);

        // Set elsewhere (the chips), the filter turns the page at once.
        h.inputs.filter.setFilter(app::ChatsFilter::favorites);
        QCOMPARE(pager->currentPage(), 1);
        // A whole number right after the call means the pager jumped; a turn still sliding would
        // stand somewhere between 0 and 1.
        QCOMPARE(pager->position(), 1.0);
        const auto texts = h.window.texts();
        QTRY_VERIFY_WITH_TIMEOUT(qvtest::showsText(h.screen, texts->chatsFilterFavoritesEmpty()), 5000);
        h.inputs.filter.setFilter(app::ChatsFilter::unsent);
        QCOMPARE(pager->position(), 2.0);
        QTRY_VERIFY_WITH_TIMEOUT(qvtest::showsText(h.screen, texts->chatsFilterUnsentEmpty()), 5000);

        // A sideways turn of the wheel goes back a page and sets the filter.
        pager->turnTo(1);
        QCOMPARE(h.inputs.filter.filter(), app::ChatsFilter::favorites);
    }
};

QV_TEST_CLASS(ChatsScreenTest)
#include "chats_screen_test.moc"
