// The chats tab without widgets: opening a conversation in the pane or as a page,
// routing shared and pasted texts, selection and deletion, the filter pages.
#include "app/services/chat_store.h"
#include "app/services/secure_store.h"
#include "app/ui/chat/chat_style.h"
#include "app/ui/chat/chats_screen_state.h"
#include "tests/app/sealing_test_support.h"
#include "tests/app/store_test_support.h"
#include "tests/app_ui/chats_port_fixture.h"
#include "tests/support/state_fixture.h"
#include "tests/support/test_main.h"
#include "tests/support/wait_until.h"

#include <QSignalSpy>
#include <QTest>

namespace {

using app::ChatMessage;
using namespace Qt::StringLiterals;

using qvtest::kAnn;
using qvtest::kBen;
using qvtest::kCy;

// The unsent flag drives two fields in opposite directions: true gives an outgoing message that is
// not yet handed off, false an incoming one that is. Text, armor and hash are built from the id,
// so messages with different ids differ in these fields too.
ChatMessage message(const QString& id, const QDateTime& at, bool unsent)
{
    return ChatMessage(ChatMessage::Init{.id = id,
                                         .text = u"text "_s + id,
                                         .outgoing = unsent,
                                         .at = at,
                                         .armored = u"A"_s + id,
                                         .armorSha = u"sha"_s + id,
                                         .handedOff = !unsent});
}

// One profile's stores and the tab's state over the fake view.
struct Tab
{
    // Member order matters here. The store is built from the fixture and the archive, and the
    // state from the store, the inputs and the port, so the state is declared last and destroyed
    // first, while everything it was given still exists.
    qvtest::StateFixture f;
    qvtest::RecordingChatArchive archive;
    app::ChatStore chats{f.scope, *f.storage, f.flags, archive, f.clock, [](const QString&) {}};
    app::IdentityKeys keys = qvtest::alice();
    qvtest::FakeChatsPort port;
    qvtest::ChatsInputs inputs;
    std::unique_ptr<app::ChatsScreenState> state;

    explicit Tab(bool wide = false)
    {
        // Set before the state is built, so the state finds the right pane count from its first
        // question to the port.
        port.wide = wide;
        // The lambda outlives this constructor, so it copies a pointer to the member instead of
        // referring to a local.
        app::ChatStore* store = &chats;
        state = std::make_unique<app::ChatsScreenState>(
            app::ChatsScreenServices{chats, *f.store, [store](const QString& peer) { return store->deleteChat(peer); }},
            inputs.of(keys.address()), port);
    }
    // Ann newest, then Ben with one unsent message, then Cy.
    void seed()
    {
        // Inserted oldest first, at 9:00, 9:01 and 9:02, the reverse of the order the screen is
        // expected to show. A list that merely kept insertion order would come out as Cy, Ben, Ann
        // and fail. Tests call this before start(), so the first load already finds the
        // conversations.
        const QDateTime t(QDate(2026, 3, 1), QTime(9, 0));
        app::OrderedMap<QList<ChatMessage>> in;
        in.insert(kCy, {message(u"c1"_s, t, false)});
        in.insert(kBen, {message(u"b1"_s, t.addSecs(60), true)});
        in.insert(kAnn, {message(u"a1"_s, t.addSecs(120), false)});
        qvtest::await(chats.importMerge(in));
    }
    bool start()
    {
        // Loading finishes later, through the event loop. Tests that go on without this wait would
        // act on a state that has no list yet.
        state->start();
        return qvtest::waitUntil([this] { return state->loaded(); });
    }
    bool reloaded(qsizetype count)
    {
        // After start() the loaded flag may still be true from the first load, so the expected
        // count is what tells the new list from the old one.
        return qvtest::waitUntil([this, count] { return state->loaded() && state->chats().size() == count; });
    }
};

// Keeps the list's order, so a comparison with the result checks the sorting as well as the
// membership.
QStringList peersOf(const QList<app::ChatSummary>& chats)
{
    QStringList peers;
    for (const app::ChatSummary& chat : chats) {
        peers << chat.peer;
    }
    return peers;
}

} // namespace

// Tests drive the state through its own methods or through the shell's request slots, and read the
// effect from the state or from what the fake port recorded. A fresh Tab is built for every test
// and every data row, so no counter, page or selection carries over.
class ChatsScreenStateTest final : public QObject
{
    Q_OBJECT

private slots:
    // -- Opening

    void theSamePeerRequestedTwiceOpensTwice()
    {
        Tab tab;
        QVERIFY(tab.start());
        tab.inputs.open.request(kAnn);
        QCOMPARE(tab.port.pages.size(), size_t(1));
        // Taking the request empties the slot. If the address stayed there, asking for the same
        // peer again would be no change, and the second request below could go unnoticed.
        QVERIFY(!tab.inputs.open.value());
        tab.port.closePage(0);
        // Finishing the promise reaches the state through its future, so the mark on the open page
        // may be cleared a little later; the second request waits for that.
        QVERIFY(qvtest::waitUntil([&] { return !tab.state->pagePeer(); }));
        tab.inputs.open.request(kAnn);
        QCOMPARE(tab.port.pages.size(), size_t(2));
        QCOMPARE(tab.port.pages.back().peer, kAnn);
    }

    void aWaitingRequestIsTakenAfterTheFirstFrame()
    {
        // Both requests are made before start(), so they sit in their slots while the list loads.
        // Even once it is loaded nothing opens until the queued frame step runs, which the empty
        // page list checks.
        Tab tab;
        tab.inputs.open.request(kBen);
        tab.inputs.share.request(u"shared"_s);
        tab.port.recipient = kCy;
        QVERIFY(tab.start());
        QVERIFY(tab.port.pages.empty());
        tab.port.runFrames();
        // The open came first; the shared text then asked for its recipient.
        QVERIFY(qvtest::waitUntil([&] { return tab.port.pages.size() == 2; }));
        QCOMPARE(tab.port.pages.at(0).peer, kBen);
        QCOMPARE(tab.port.recipientAsked, 1);
        QCOMPARE(tab.port.pages.at(1).peer, kCy);
        // The recipient picked for the shared text decides the peer, and the text travels with the
        // page as its initial text.
        QCOMPARE(tab.port.pages.at(1).initialText, std::optional(u"shared"_s));
        QVERIFY(!tab.inputs.open.value() && !tab.inputs.share.value());
    }

    void aSinglePaneReopensItsPageOnlyForAText()
    {
        Tab tab;
        QVERIFY(tab.start());
        (void)tab.state->openChat(kAnn);
        (void)tab.state->openChat(kAnn);
        // The second call names the peer whose page is already open and brings no text, so it adds
        // nothing. A text has to reach a new page as its initial text, which is why the third call
        // pushes another one for the same peer.
        QCOMPARE(tab.port.pages.size(), size_t(1));
        (void)tab.state->openChat(kAnn, u"hello"_s);
        QCOMPARE(tab.port.pages.size(), size_t(2));
        QCOMPARE(tab.port.pages.back().initialText, std::optional(u"hello"_s));
        QCOMPARE(tab.state->pagePeer(), std::optional(kAnn));
        // The first page closing leaves the newer one marked.
        tab.port.closePage(0);
        // Delivers whatever the first close posted before the second page closes, so the two
        // endings are handled one after the other.
        QCoreApplication::sendPostedEvents();
        tab.port.closePage(1);
        QVERIFY(qvtest::waitUntil([&] { return !tab.state->pagePeer(); }));
    }

    void twoPanesStartAFreshConversationOnlyForAText()
    {
        Tab tab(true);
        QVERIFY(tab.start());
        (void)tab.state->openChat(kAnn);
        // The key joins the address and the epoch. It starts at "-0", stays there when the same
        // chat is opened again without a text, and becomes "-1" once a text calls for a fresh
        // conversation.
        QCOMPARE(tab.state->detailKey(), u"chat-"_s + kAnn + u"-0"_s);
        // Focus is asked for in a step after the frame, so the counter is read after running the
        // frames.
        tab.port.runFrames();
        QCOMPARE(tab.port.focused, 1);
        (void)tab.state->openChat(kAnn);
        QCOMPARE(tab.state->detailEpoch(), 0);
        (void)tab.state->openChat(kAnn, u"hi"_s);
        QCOMPARE(tab.state->detailEpoch(), 1);
        QCOMPARE(tab.state->detailText(), std::optional(u"hi"_s));
        QCOMPARE(tab.state->detailKey(), u"chat-"_s + kAnn + u"-1"_s);
        QVERIFY(tab.port.pages.empty());
    }

    void aPageMovesIntoThePane()
    {
        Tab tab;
        QVERIFY(tab.start());
        (void)tab.state->openChat(kBen);
        tab.port.wide = true;
        // The fake page is never closed in this test, so the cleared page mark comes from the move
        // itself and not from the page ending. The port is made wide first, as it would be once
        // the window has grown.
        tab.state->migrateToPane(kBen);
        QCOMPARE(tab.state->detailPeer(), std::optional(kBen));
        QVERIFY(!tab.state->pagePeer());
    }

    void becomingActiveFocusesTheDetail()
    {
        Tab tab(true);
        QVERIFY(tab.start());
        tab.state->setActive(true);
        (void)tab.state->openChat(kAnn);
        tab.port.runFrames();
        // Opening the chat may have asked for focus already, so the count is taken as a baseline
        // and exactly one more is expected from becoming active again.
        const int focused = tab.port.focused;
        tab.state->setActive(false);
        tab.state->setActive(true);
        tab.port.runFrames();
        QCOMPARE(tab.port.focused, focused + 1);
    }

    // -- Routing a text

    void textsGoToTheConversationOnScreenOrAskForARecipient_data()
    {
        // A pasted text goes to the conversation on screen, in either layout, and asks for a
        // recipient when none is open. A shared text asks even with a conversation open, because
        // it comes from outside and need not be meant for that peer.
        QTest::addColumn<bool>("wide");
        QTest::addColumn<bool>("open");
        QTest::addColumn<bool>("pasted");
        QTest::addColumn<bool>("asks");
        QTest::newRow("paste, page open") << false << true << true << false;
        QTest::newRow("paste, pane open") << true << true << true << false;
        QTest::newRow("paste, none open") << false << false << true << true;
        QTest::newRow("share, page open") << false << true << false << true;
        QTest::newRow("share, pane open") << true << true << false << true;
    }
    void textsGoToTheConversationOnScreenOrAskForARecipient()
    {
        QFETCH(bool, wide);
        QFETCH(bool, open);
        QFETCH(bool, pasted);
        QFETCH(bool, asks);
        Tab tab(wide);
        QVERIFY(tab.start());
        // Clears the steps start() queued, so the request below is handled on its own and the
        // recipient count can be checked right after it.
        tab.port.runFrames();
        if (open) {
            (void)tab.state->openChat(kAnn);
        }
        tab.port.recipient = kCy;
        (pasted ? tab.inputs.paste : tab.inputs.share).request(u"the text"_s);
        QCOMPARE(tab.port.recipientAsked, asks ? 1 : 0);
        // Ann is the open conversation and Cy the scripted recipient, so the peer that ends up
        // with the text shows which route was taken.
        const QString to = asks ? kCy : kAnn;
        // In one pane the text arrives as a new page: the second if Ann's was already open,
        // otherwise the first. In two panes no page is pushed, so the pane's text ends the wait.
        QVERIFY(qvtest::waitUntil([&] { return tab.state->detailText() || tab.port.pages.size() == (open ? 2u : 1u); }));
        if (wide) {
            QCOMPARE(tab.state->detailPeer(), std::optional(to));
            QCOMPARE(tab.state->detailText(), std::optional(u"the text"_s));
        } else {
            QCOMPARE(tab.port.pages.back().peer, to);
            QCOMPARE(tab.port.pages.back().initialText, std::optional(u"the text"_s));
        }
    }

    void noRecipientEndsQuietly()
    {
        Tab tab(true);
        QVERIFY(tab.start());
        tab.inputs.share.request(u"x"_s);
        // The port's recipient is left unset, which stands for a picker closed without a choice:
        // it was asked once, and no conversation opens.
        QCOMPARE(tab.port.recipientAsked, 1);
        QVERIFY(!tab.state->detailPeer());
        // An empty text is no request.
        tab.inputs.paste.request(QString());
        QCOMPARE(tab.port.recipientAsked, 1);
    }

    // -- Selection and deletion

    void selectionEndsWithItsLastConversation()
    {
        Tab tab;
        tab.seed();
        QVERIFY(tab.start());
        tab.state->pressChat(kAnn);
        QVERIFY(tab.state->selecting());
        QVERIFY(tab.inputs.selection.active());
        // While selecting, a tap toggles the conversation instead of opening it, which the empty
        // page list at the end confirms. Tapping off the last selected one ends the mode in the
        // state and in the shell's controller alike.
        tab.state->tapChat(kBen);
        QCOMPARE(tab.state->selected(), (QStringList{kAnn, kBen}));
        QCOMPARE(tab.inputs.selection.count(), 2);
        tab.state->tapChat(kAnn);
        tab.state->tapChat(kBen);
        QVERIFY(!tab.state->selecting());
        QVERIFY(!tab.inputs.selection.active());
        QVERIFY(tab.port.pages.empty());
    }

    void deselectAllKeepsTheMode()
    {
        Tab tab;
        tab.seed();
        QVERIFY(tab.start());
        // Entering through the controller starts the mode with nothing selected. Toggling all
        // picks the three, toggling again clears them but keeps the mode, unlike untapping the
        // last one by hand; exit() is what ends it.
        tab.inputs.selection.enter();
        QVERIFY(tab.state->selecting());
        tab.inputs.selection.toggleAll();
        QCOMPARE(tab.state->selected(), (QStringList{kAnn, kBen, kCy}));
        QVERIFY(tab.inputs.selection.allSelected());
        tab.inputs.selection.toggleAll();
        QVERIFY(tab.state->selected().isEmpty());
        QVERIFY(tab.state->selecting());
        QVERIFY(tab.inputs.selection.active());
        tab.inputs.selection.exit();
        QVERIFY(!tab.state->selecting());
    }

    void aPeerDeletedElsewhereLeavesTheSelection()
    {
        Tab tab;
        tab.seed();
        QVERIFY(tab.start());
        tab.state->enterSelection(kAnn);
        tab.state->toggleSelection(kCy);
        // Deleted straight through the store, past the state, which has to notice the change,
        // reload, and drop Cy from its selection: two selected become one.
        qvtest::await(tab.chats.deleteChat(kCy));
        QVERIFY(tab.reloaded(2));
        QCOMPARE(tab.state->selected(), QStringList{kAnn});
        QCOMPARE(tab.inputs.selection.count(), 1);
    }

    void deletingAsksOnceForOneOrSeveral_data()
    {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<std::optional<bool>>("answer");
        QTest::addColumn<QStringList>("left");
        // The last column lists the conversations expected to remain, newest first. An empty
        // answer is a sheet dismissed without choosing and must keep everything, just like a no.
        QTest::newRow("one, yes") << QStringList{kBen} << std::optional(true) << QStringList{kAnn, kCy};
        QTest::newRow("two, yes") << QStringList{kAnn, kCy} << std::optional(true) << QStringList{kBen};
        QTest::newRow("no") << QStringList{kAnn} << std::optional(false) << QStringList{kAnn, kBen, kCy};
        QTest::newRow("dismissed") << QStringList{kAnn} << std::optional<bool>() << QStringList{kAnn, kBen, kCy};
    }
    void deletingAsksOnceForOneOrSeveral()
    {
        QFETCH(QStringList, selected);
        QFETCH(std::optional<bool>, answer);
        QFETCH(QStringList, left);
        Tab tab(true);
        tab.seed();
        // Ann and Ben have contacts and Cy has none, so the row deleting Ann and Cy covers a peer
        // with a contact and one without.
        qvtest::await(tab.f.store->saveContacts({app::Contact(kAnn, u"Ann"_s), app::Contact(kBen, u"Ben"_s)}));
        QVERIFY(tab.start());
        (void)tab.state->openChat(selected.first());
        tab.port.deleteAnswer = answer;
        for (const QString& peer : selected) {
            tab.state->pressChat(peer);
        }
        qvtest::await(tab.state->deleteSelected());
        // The list holds one entry per question asked, so comparing it with a single count proves
        // that two conversations lead to one question about 2, not two questions about 1.
        QCOMPARE(tab.port.deleteAsked, QList<int>{static_cast<int>(selected.size())});
        QVERIFY(tab.reloaded(left.size()));
        QCOMPARE(peersOf(tab.state->chats()), left);
        // The pane's conversation went with them, back to the placeholder.
        QCOMPARE(tab.state->detailPeer().has_value(), answer != true);
        QCOMPARE(tab.state->selecting(), answer != true);
        if (answer == true) {
            // Deleting a conversation takes the peer's contact with it, so the stored contacts are
            // read back and checked.
            const QList<app::Contact> contacts = qvtest::await(tab.f.store->loadContacts());
            for (const app::Contact& contact : contacts) {
                QVERIFY(!selected.contains(contact.address()));
            }
        }
    }

    // -- Pages and the filter

    void theFilterPagesAndTheFilterController()
    {
        Tab tab;
        tab.seed();
        // Cy appears twice and the first entry supplies the title "Cy", not "Cyrus". Ben's name is
        // only spaces and counts as none, so his title falls back to the short address.
        qvtest::await(tab.f.store->saveContacts(
            {app::Contact(kCy, u"Cy"_s, true), app::Contact(kCy, u"Cyrus"_s), app::Contact(kBen, u"  "_s)}));
        QVERIFY(tab.start());
        QCOMPARE(peersOf(tab.state->page(app::ChatsFilter::all)), (QStringList{kAnn, kBen, kCy}));
        QCOMPARE(peersOf(tab.state->page(app::ChatsFilter::favorites)), QStringList{kCy});
        QCOMPARE(peersOf(tab.state->page(app::ChatsFilter::unsent)), QStringList{kBen});
        QCOMPARE(tab.state->title(kCy), u"Cy"_s);
        QCOMPARE(tab.state->title(kBen), app::shortAddress(kBen));
        QVERIFY(tab.inputs.filter.hasChats());
        QCOMPARE(tab.inputs.filter.unsentCount(), 1);

        // The spy has to be connected before the filter changes, or it would miss the signal.
        QSignalSpy turned(tab.state.get(), &app::ChatsScreenState::pageRequested);
        tab.inputs.filter.setFilter(app::ChatsFilter::unsent);
        QCOMPARE(turned.size(), 1);
        // Pages are numbered from 0 as all, favorites, unsent, so the unsent filter asks for page
        // 2.
        QCOMPARE(turned.first().first().toInt(), 2);
    }

    void searchInlineInTwoPanesAndAsAPageInOne()
    {
        Tab wide(true);
        QVERIFY(wide.start());
        wide.state->openSearch();
        QVERIFY(wide.state->searchInline());
        // Closing the inline search with a peer also opens that conversation in the pane.
        wide.state->closeInlineSearch(kBen);
        QVERIFY(!wide.state->searchInline());
        QCOMPARE(wide.state->detailPeer(), std::optional(kBen));

        Tab narrow;
        QVERIFY(narrow.start());
        // In one pane the search is a page with an answer, and the peer it returns is opened as a
        // page of its own.
        narrow.port.searchAnswer = kCy;
        narrow.state->openSearch();
        QVERIFY(qvtest::waitUntil([&] { return !narrow.port.pages.empty(); }));
        QCOMPARE(narrow.port.pages.back().peer, kCy);
        QVERIFY(!narrow.state->searchInline());
    }
};

QV_TEST_CLASS(ChatsScreenStateTest)
#include "chats_screen_state_test.moc"
