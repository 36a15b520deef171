// The conversation's state over the real stores of one profile, without widgets:
// a scripted port stands for the view and the frames are stepped by hand.
#include "tests/app_ui/chat_state_fixture.h"
#include "tests/support/test_main.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

#include <memory>

namespace {

using app::ChatEntry;
using app::ChatEntryKind;
using app::ChatMessage;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

using qvtest::Conversation;
using qvtest::kOwn;
using qvtest::kPeer;
using qvtest::ScriptedPort;
// A second peer, to check that what is meant for one conversation leaves another alone.
const QString kOther = QStringLiteral("qvother");
// The zone of each local day in these tests. initTestCase sets it for the process and berlin()
// builds its times in it, so the day chips do not depend on the machine.
constexpr char kZone[] = "Europe/Berlin";

// The kinds of the entries as one line: D day chip, U unread divider, B bubble.
QString shape(const QList<ChatEntry>& entries)
{
    // One letter for each entry, in list order, so a position in the text is also an index into
    // the entries: in "DUB" the bubble is entry 2.
    QString out;
    for (const ChatEntry& e : entries) {
        out += e.kind == ChatEntryKind::dayChip ? u'D' : e.kind == ChatEntryKind::unreadDivider ? u'U' : u'B';
    }
    return out;
}

QDateTime berlin(int month, int day, int hour, int minute = 0)
{
    return QDateTime(QDate(2026, month, day), QTime(hour, minute), QTimeZone("Europe/Berlin"));
}

// Without a text the id serves as text, so a test that cares only about order or time can name a
// message with a single letter.
ChatMessage message(const QString& id, const QDateTime& at, bool outgoing = false, const QString& text = {})
{
    return ChatMessage(ChatMessage::Init{.id = id,
                                         .text = text.isEmpty() ? id : text,
                                         .outgoing = outgoing,
                                         .at = at.toLocalTime(),
                                         .armored = QStringLiteral("A")});
}

} // namespace

class ChatScreenStateTest final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The variable must be set before tzset() reads it, and both must happen before a test
        // turns a time into a local day. QTest runs initTestCase once, ahead of the tests.
        qputenv("TZ", kZone);
        tzset();
    }

    // -- reading

    void openedActiveMarksReadAndPutsTheDividerAboveTheFirstUnread()
    {
        Conversation c;
        QStringList ids;
        // Seven sent messages, then three received ones: the first unread message is number 7
        // counted from zero, so ids[7] has to become the anchor.
        for (int i = 0; i < 7; ++i) {
            ids << c.outgoing();
        }
        for (int i = 0; i < 3; ++i) {
            ids << c.incoming();
        }
        ScriptedPort port;
        auto state = c.open(port);
        QVERIFY(qvtest::waitUntil([&] { return state->unreadAnchorId() == ids[7]; }));
        QCOMPARE(c.unread(), 0);
        QCOMPARE(shape(state->entries()), QStringLiteral("DBBBBBBBUBBB"));
        // Entry 0 is the day chip and entries 1 to 7 are the sent bubbles, so the divider is entry
        // 8. It carries the index of the message right below it, not one of its own.
        QCOMPARE(state->entries()[8].message, 7);
    }

    void aHiddenTabMarksNothingUntilItIsActive()
    {
        Conversation c;
        c.outgoing();
        const QString first = c.incoming();
        c.incoming();
        ScriptedPort port;
        auto state = c.open(port, {.peer = kPeer, .active = false});
        // The messages do load in a hidden tab. Waiting for them makes sure that the unread count
        // of 2 is left alone on purpose and not just because nothing has happened yet.
        QVERIFY(qvtest::waitUntil([&] { return state->messages().size() == 3; }));
        QCOMPARE(c.unread(), 2);
        QVERIFY(!state->unreadAnchorId());

        state->setActive(true);
        // Two unread messages out of three put the anchor at index 3 - 2 = 1, the first incoming
        // one. Activating the tab both fixes the divider and clears the count.
        QVERIFY(qvtest::waitUntil([&] { return state->unreadAnchorId() == first; }));
        QCOMPARE(c.unread(), 0);
    }

    void aCountLargerThanTheListWaitsForALongEnoughList()
    {
        Conversation c;
        QStringList ids;
        for (int i = 0; i < 10; ++i) {
            ids << c.incoming();
        }
        // The index counts 12 unread for 10 stored messages (the rest still on their way).
        const std::string index = R"({"chats":[{"peer":"qvpeer","lastText":"","lastOutgoing":false,"unreadCount":12}],)"
                                  R"("armors":[],"unsentIndexed":true})";
        // Written over the index after the ten messages are stored, and before the screen opens,
        // so that the count the state reads does not fit the list.
        c.f.writeSecure(app::ProfileSlot::main, app::kChatIndexKey.toString(), QByteArray::fromStdString(index));
        ScriptedPort port;
        auto state = c.open(port);
        // The count is kept for later while there is no anchor yet, since counting 12 back from
        // the end of 10 messages would land before the start.
        QVERIFY(qvtest::waitUntil([&] { return state->unreadToAnchor() == 12; }));
        QVERIFY(!state->unreadAnchorId());
        QVERIFY(!shape(state->entries()).contains(u'U'));

        // The list now has 11 messages, still one short. Sent messages make it longer just as
        // received ones do.
        c.outgoing();
        QVERIFY(!state->unreadAnchorId());
        c.outgoing();
        // With 12 messages the anchor is at 12 - 12 = 0, the oldest message, so the divider stands
        // directly under the first day chip.
        QVERIFY(qvtest::waitUntil([&] { return state->unreadAnchorId() == ids[0]; }));
        QCOMPARE(shape(state->entries()).left(3), QStringLiteral("DUB"));
    }

    void aMessageArrivingWhileActiveIsReadAndTheDividerMovesAboveIt()
    {
        Conversation c;
        c.outgoing();
        c.incoming();
        ScriptedPort port;
        auto state = c.open(port);
        // The first divider has to be in place before the next message comes. Otherwise the test
        // would not show that it moves.
        QVERIFY(qvtest::waitUntil([&] { return state->unreadAnchorId().has_value(); }));
        const QString arrived = c.incoming();
        QVERIFY(qvtest::waitUntil([&] { return state->unreadAnchorId() == arrived; }));
        QCOMPARE(c.unread(), 0);
        // Only one divider is left: it has gone from above the second message to above the third.
        QCOMPARE(shape(state->entries()), QStringLiteral("DBBUB"));
    }

    void aReloadOfTheSameMessagesChangesNothing()
    {
        Conversation c;
        c.outgoing();
        ScriptedPort port;
        auto state = c.open(port);
        // The contacts are read beside the messages and may answer after them.
        QVERIFY(qvtest::waitUntil([&] { return state->loaded() && state->contactsLoaded(); }));
        (void)state->entries();
        // Taken after entries() has built its list once, so a build put off until the first call
        // does not count as one caused by the reload.
        const int builds = state->entryBuilds();
        QSignalSpy changed(state.get(), &app::ChatScreenState::changed);
        QSignalSpy entries(state.get(), &app::ChatScreenState::entriesChanged);
        // Awaited, so the reload is complete when the counts are compared and a late signal from
        // it cannot be missed.
        qvtest::await(state->loadMessages());
        QCOMPARE(changed.count(), 0);
        QCOMPARE(entries.count(), 0);
        QCOMPARE(state->entryBuilds(), builds);
        // Typing in the composer builds no entry list either.
        state->composer().setText(QStringLiteral("typing"), 6);
        (void)state->entries();
        QCOMPARE(state->entryBuilds(), builds);
    }

    // -- selection, copy and search

    void selectAllOverAFullSelectionClearsItAndStaysInSelection()
    {
        Conversation c;
        const QString a = c.outgoing();
        const QString b = c.incoming();
        ScriptedPort port;
        auto state = c.open(port);
        QVERIFY(qvtest::waitUntil([&] { return state->messages().size() == 2; }));
        state->enterSelection(a);
        state->toggleSelectAll();
        // Selecting all adds b to the selection that began with a. A second call on a full
        // selection turns it around and empties it.
        QCOMPARE(state->selectedIds(), (QSet<QString>{a, b}));
        QVERIFY(state->selection().allSelected());
        state->toggleSelectAll();
        QVERIFY(state->selectedIds().isEmpty());
        // An empty selection and selection mode are two separate things. Emptying it through
        // select all keeps the mode, while taking away the last message by a tap, as below, ends
        // it.
        QVERIFY(state->selecting());
        QCOMPARE(state->header(), app::ChatHeader::selection);
        // Nothing to copy: selection mode stays.
        QVERIFY(!state->takeSelectionCopy(kOwn));
        QVERIFY(state->selecting());
        // A tap that leaves nothing selected ends selection mode.
        state->toggleSelected(b);
        QVERIFY(state->selecting());
        state->toggleSelected(b);
        QVERIFY(!state->selecting());
        QCOMPARE(state->header(), app::ChatHeader::normal);
    }

    void copyingTheSelectionEndsSelectionMode()
    {
        Conversation c;
        const QString a = c.outgoing();
        c.incoming();
        const QString b = c.outgoing();
        c.f.flags.setDisplayName(QStringLiteral("Sam"));
        ScriptedPort port;
        auto state = c.open(port);
        QVERIFY(qvtest::waitUntil([&] { return state->messages().size() == 3; }));
        // The newer message is selected first on purpose: the copy has to follow the order of the
        // conversation, not the order of the taps.
        state->enterSelection(b);
        state->toggleSelected(a);
        const std::optional<QString> copied = state->takeSelectionCopy(kOwn);
        QVERIFY(copied);
        // The own messages are headed by the display name. The text of b is "out 3" because the
        // received message in between took number 2.
        QVERIFY(copied->startsWith(QStringLiteral("Sam, ")));
        QVERIFY(copied->endsWith(QStringLiteral(":\nout 3")));
        // Two messages are joined by a single empty line, so one match also shows that the
        // unselected message in the middle was left out.
        QCOMPARE(copied->count(QStringLiteral("\n\n")), 1);
        QVERIFY(!state->selecting());
        QVERIFY(state->selectedIds().isEmpty());
    }

    void theSearchLooksThroughTextsFileNamesAndSealedFileNames()
    {
        Conversation c;
        const QDateTime at = berlin(3, 2, 10);
        // These messages have no text, so a hit among them can come only from one of the two file
        // names.
        const auto file = [&](const QString& id, const QString& name, const QString& qvf) {
            return ChatMessage(ChatMessage::Init{
                .id = id, .outgoing = true, .at = at.toLocalTime(), .fileName = name, .qvfName = qvf});
        };
        app::OrderedMap<QList<ChatMessage>> imported;
        // The query "report" is in "REPORTED" for t, in the file name for f and in the sealed file
        // name for q. Neither x nor o has it in any of the three places.
        imported.insert(kPeer, {message(QStringLiteral("t"), at, false, QStringLiteral("the REPORTED case")),
                                file(QStringLiteral("f"), QStringLiteral("Report 2026.pdf"), QStringLiteral("a1.qvf")),
                                file(QStringLiteral("q"), QStringLiteral("scan.png"), QStringLiteral("report-b.qvf")),
                                file(QStringLiteral("x"), QStringLiteral("photo.png"), QStringLiteral("b2.qvf")),
                                message(QStringLiteral("o"), at, false, QStringLiteral("other"))});
        qvtest::await(c.chats.importMerge(imported));
        ScriptedPort port;
        auto state = c.open(port);
        QVERIFY(qvtest::waitUntil([&] { return state->messages().size() == 5; }));
        state->openSearch();
        // Blanks around the query and its upper case letter must make no difference. With the
        // blanks kept, none of the five messages would match.
        state->setSearchText(QStringLiteral("  Report "));
        QStringList hits;
        for (const ChatEntry& e : state->entries()) {
            // The entries hold day chips too, and only bubbles are counted as hits.
            if (e.kind == ChatEntryKind::bubble) {
                hits << state->messages()[e.message].id();
            }
        }
        QCOMPARE(hits, (QStringList{QStringLiteral("t"), QStringLiteral("f"), QStringLiteral("q")}));
    }

    // -- reloads

    void selectedMessagesDeletedByTheStoreLeaveTheSelection()
    {
        Conversation c;
        const QString a = c.outgoing();
        const QString b = c.outgoing();
        c.outgoing();
        ScriptedPort port;
        auto state = c.open(port);
        QVERIFY(qvtest::waitUntil([&] { return state->messages().size() == 3; }));
        state->enterSelection(a);
        state->toggleSelected(b);
        QCOMPARE(state->selection().count(), 2);

        // Deleted through the store and not through the screen, so the state has to drop the id
        // from its selection when it reloads.
        qvtest::await(c.chats.deleteMessage(kPeer, a));
        QVERIFY(qvtest::waitUntil([&] { return state->selectedIds() == QSet<QString>{b}; }));
        QVERIFY(state->selecting());
        QCOMPARE(state->selection().count(), 1);

        qvtest::await(c.chats.deleteMessage(kPeer, b));
        // The third message is still there but was never selected. Losing the last selected
        // message ends the mode, whatever else the conversation holds.
        QVERIFY(qvtest::waitUntil([&] { return !state->selecting(); }));
        QVERIFY(!state->selection().active());
        QCOMPARE(state->header(), app::ChatHeader::normal);
    }

    void theEditedMessageDeletedEndsTheEditAndClearsTheComposer()
    {
        Conversation c;
        const QString id = c.outgoing();
        c.outgoing();
        ScriptedPort port;
        auto state = c.open(port);
        QVERIFY(qvtest::waitUntil([&] { return state->messages().size() == 2; }));
        // Starting the edit fills the composer with the text of the message. When the message
        // goes, that text has to go too, or the next send would turn it into a new message.
        state->startEditMessage(state->messages().first());
        QCOMPARE(state->composer().text(), state->messages().first().text());

        qvtest::await(c.chats.deleteMessage(kPeer, id));
        QVERIFY(qvtest::waitUntil([&] { return !state->editing(); }));
        QCOMPARE(state->composer().text(), QString());
    }

    // -- requests

    void aHighlightForThisPeerIsTakenBeforeTheMessagesLoadAndJumpsOnceTheyDo()
    {
        Conversation c;
        c.outgoing();
        const QString target = c.outgoing();
        // Requested before a screen for this peer exists, so opening one has to pick up a request
        // that is already waiting.
        c.highlight.request(target, kPeer);
        ScriptedPort port;
        auto state = c.open(port);
        // Taken at once, whether the messages are there yet or not; the jump follows them.
        QVERIFY(!c.highlight.pending.value());
        // Frames run only when the test steps them, and the jump may need some to find its
        // message, so each try of the wait steps one.
        QVERIFY(qvtest::waitUntil([&] {
            c.frames.step();
            return state->highlightId() == target;
        }));
        QCOMPARE(port.scrolls.size(), 1);
        // A single scroll to the entry of the bubble, with 0.5 to put it in the middle of the
        // view.
        QCOMPARE(port.scrolls.first(), std::make_pair(state->entryIndexOf(app::chatBubbleKey(target)), 0.5));
    }

    void aHighlightForAnotherPeerStaysPending()
    {
        Conversation c;
        ScriptedPort port;
        auto state = c.open(port);
        c.highlight.request(QStringLiteral("m1"), kOther);
        QVERIFY(c.highlight.pending.value().has_value());
        // The open screen has seen the request and left it in place, so a screen for the other
        // peer can still take it.
        QCOMPARE(c.highlight.pending.value()->peer, kOther);
        QVERIFY(!state->highlightId());
    }

    void dismissTextSelectionPicksTheNewestScreenWithABubbleSelection()
    {
        Conversation c;
        ScriptedPort olderPort;
        ScriptedPort newerPort;
        auto older = c.open(olderPort);
        auto newer = c.open(newerPort, {.peer = kOther});
        QVERIFY(!c.live.dismissTextSelection());

        // Both screens now have a selection in a bubble, so the choice can rest only on their
        // order: newer was opened last.
        older->textSelection().onSelected(QStringLiteral("m1"), QStringLiteral("old"));
        newer->textSelection().onSelected(QStringLiteral("m2"), QStringLiteral("new"));
        QVERIFY(c.live.dismissTextSelection());
        QCOMPARE(newerPort.focusCleared, 1);
        QCOMPARE(olderPort.focusCleared, 0);
        // The focus goes to the composer, not just away from the bubble.
        QVERIFY(newer->composerFocus().hasPrimaryFocus());

        // A screen that is not shown is passed over, so the next older one with a selection gets
        // its turn.
        newerPort.shown = false;
        QVERIFY(c.live.dismissTextSelection());
        QCOMPARE(olderPort.focusCleared, 1);

        older.reset();
        // A destroyed state takes itself out of the live list. The one left is hidden and does not
        // count, so there is nothing to dismiss.
        QVERIFY(!c.live.dismissTextSelection());
        QCOMPARE(c.live.states().size(), 1);
    }

    // -- frame

    void aWidenedPageMovesIntoThePaneOnce()
    {
        Conversation c;
        QStringList moved;
        ScriptedPort port;
        auto state = c.open(port, {.peer = kPeer, .onMoveToPane = [&](const QString& p) { moved << p; }});
        // The move depends on the change from narrow to wide, so the page is first laid out
        // narrow.
        state->layoutChanged(false);
        state->layoutChanged(true);
        // A second wide layout before the next frame must not ask for a second move. The move
        // itself waits for the frame, so nothing has been called when the layout pass returns.
        state->layoutChanged(true);
        QVERIFY(moved.isEmpty());
        c.frames.step();
        QCOMPARE(moved, QStringList{kPeer});
        QCOMPARE(port.pagesClosed, 1);
        // Once the page has moved, further wide layouts ask for nothing, even with another frame.
        state->layoutChanged(true);
        c.frames.step();
        QCOMPARE(moved.size(), 1);

        // The pane's own conversation never moves.
        ScriptedPort panePort;
        auto pane = c.open(panePort, {.peer = kPeer, .embedded = true, .onMoveToPane = [&](const QString& p) { moved << p; }});
        pane->layoutChanged(true);
        c.frames.step();
        QCOMPARE(moved.size(), 1);
    }

    void backLeavesSelectionThenClosesSearchThenThePage()
    {
        Conversation c;
        c.outgoing();
        ScriptedPort port;
        auto state = c.open(port);
        QVERIFY(qvtest::waitUntil([&] { return state->loaded(); }));
        state->openSearch();
        state->enterSelection(state->messages().first().id());
        // Entering the selection closes the search, so the two are never stacked in this order and
        // one step back is enough to leave the selection.
        QVERIFY(!state->searching());
        QVERIFY(state->blocksBack());
        // back() returns false when it used the step itself, here to end the selection, and true
        // when the page may close. The test goes through selection, then search, then the page.
        QVERIFY(!state->back());
        QVERIFY(!state->selecting());
        state->openSearch();
        QCOMPARE(state->header(), app::ChatHeader::search);
        QVERIFY(!state->back());
        QVERIFY(!state->searching());
        QVERIFY(state->back());
    }

    void addToContactsOnlyOnceContactsLoadedAndThePeerIsNone()
    {
        Conversation c;
        ScriptedPort port;
        // Built directly and asked at once, before the contacts are loaded. An unknown peer and
        // contacts not read yet look alike at that moment, so nothing may be offered.
        app::ChatScreenState state0(c.services(), {.peer = kPeer}, port);
        QVERIFY(!state0.offersAddToContacts());
        auto state = c.open(port);
        QVERIFY(qvtest::waitUntil([&] { return state->contactsLoaded(); }));
        QVERIFY(state->offersAddToContacts());
        // Saved while the screen is open: the state has to follow the contacts store, withdraw the
        // offer and take over the name as its title.
        qvtest::await(c.f.store->saveContacts({app::Contact(kPeer, QStringLiteral("Pat"))}));
        QVERIFY(qvtest::waitUntil([&] { return !state->offersAddToContacts(); }));
        QCOMPARE(state->title(), QStringLiteral("Pat"));
    }

    // -- entries

    void entries_data()
    {
        QTest::addColumn<QList<ChatMessage>>("messages");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("anchor"); // empty: none
        QTest::addColumn<QString>("shape");
        QTest::addColumn<bool>("nothingFound");

        // Two messages on 1 March, one on the 2nd and one on the 4th. The 3rd has no message and
        // gets no chip, which gives DBB, DB and DB.
        const QList<ChatMessage> threeDays{message(u"a"_s, berlin(3, 1, 10)), message(u"b"_s, berlin(3, 1, 12)),
                                           message(u"c"_s, berlin(3, 2, 9)), message(u"d"_s, berlin(3, 4, 20))};
        QTest::newRow("three days, three chips") << threeDays << QString() << QString() << u"DBBDBDB"_s
                                                 << false;
        // 23:30 and 00:30 UTC are 00:30 and 01:30 in Berlin: one local day.
        const QList<ChatMessage> midnight{message(u"x"_s, QDateTime(QDate(2026, 2, 9), QTime(23, 30), Qt::UTC)),
                                          message(u"y"_s, QDateTime(QDate(2026, 2, 10), QTime(0, 30), Qt::UTC))};
        QTest::newRow("either side of UTC midnight") << midnight << QString() << QString() << u"DBB"_s
                                                     << false;
        // Message c is also the first of its day. The chip comes first and the divider follows, so
        // its part reads DUB and not UDB.
        QTest::newRow("divider under the chip") << threeDays << QString() << u"c"_s
                                                << u"DBBDUBDB"_s << false;
        // Only p and r contain "apple", whatever the case. The day of q loses its chip along with
        // its bubble, and the anchor r gets no divider while a query is set, so DBDB remains.
        const QList<ChatMessage> texts{message(u"p"_s, berlin(3, 1, 10), false, u"Apples"_s),
                                       message(u"q"_s, berlin(3, 2, 10), false, u"pears"_s),
                                       message(u"r"_s, berlin(3, 3, 10), false, u"more apples"_s)};
        QTest::newRow("chips over the hits only")
            << texts << QStringLiteral("apple") << u"r"_s << u"DBDB"_s << false;
        QTest::newRow("nothing found") << texts << QStringLiteral("plums") << QString() << u""_s << true;
    }

    void entries()
    {
        QFETCH(QList<ChatMessage>, messages);
        QFETCH(QString, query);
        QFETCH(QString, anchor);
        // now is fixed, months after the dated rows, so the result does not depend on when the
        // tests run.
        const app::ChatEntries out =
            app::chatEntries({.messages = messages,
                              .query = query,
                              .unreadAnchorId = anchor.isEmpty() ? std::nullopt : std::optional<QString>(anchor),
                              .now = berlin(6, 1, 12)});
        // QTEST compares with the column of that name in the current row.
        QTEST(shape(out.entries), "shape");
        QTEST(out.nothingFound, "nothingFound");
    }

    void withAQueryNoPromoNoHandoffAndNoDivider()
    {
        ChatMessage waiting(ChatMessage::Init{.id = u"w"_s,
                                              .text = u"send me"_s,
                                              .outgoing = true,
                                              .at = berlin(3, 1, 10).toLocalTime(),
                                              .armored = u"A"_s,
                                              .handedOff = false});
        // Everything that could decorate the bubble is switched on at once, so each later change
        // shows what it takes away.
        app::ChatEntryInputs in{.messages = {waiting}, .unreadAnchorId = u"w"_s, .showPromo = true,
                                .now = berlin(6, 1, 12)};
        const auto normal = app::chatEntries(in);
        QCOMPARE(shape(normal.entries), QStringLiteral("DUB"));
        QVERIFY(normal.entries[2].promo);
        QVERIFY(normal.entries[2].handoff);
        // A running push hides only the hand-off bar. The anchor and the promo flag stay as they
        // are.
        in.pushing = {u"w"_s};
        QVERIFY(!app::chatEntries(in).entries[2].handoff);
        in.query = u"send"_s;
        const auto found = app::chatEntries(in);
        // Without the divider the bubble moves up from entry 2 to entry 1, so the checks below use
        // the new index.
        QCOMPARE(shape(found.entries), QStringLiteral("DB"));
        QVERIFY(!found.entries[1].promo);
        QVERIFY(!found.entries[1].handoff);
    }

    void appearsOnlyWithinTwoSecondsOfItsTimeOrOfFirstSight()
    {
        const QDateTime now = berlin(6, 1, 12);
        // Sent 60 s, 1.5 s and an hour ago. The last one was first seen only 0.5 s ago, as when an
        // old message arrives late, and that alone has to let it slide in.
        const QList<ChatMessage> list{message(u"old"_s, now.addSecs(-60)), message(u"fresh"_s, now.addMSecs(-1500)),
                                      message(u"seen"_s, now.addSecs(-3600))};
        app::ChatEntryInputs in{.messages = list, .now = now, .firstSeen = {{u"seen"_s, now.addMSecs(-500)}}};
        const auto out = app::chatEntries(in);
        // Entry 0 is the one day chip, so old, fresh and seen are entries 1, 2 and 3.
        QCOMPARE(out.entries[1].appear, false);
        QCOMPARE(out.entries[2].appear, true);
        QCOMPARE(out.entries[3].appear, true);
        // Only fresh is reported as new to the list: seen is in firstSeen already, and old is not
        // within the two seconds.
        QCOMPARE(out.firstSeenNow.keys(), QList<QString>{u"fresh"_s});

        // 2.5 s after it was first seen, the fresh one no longer slides in.
        in.now = now.addMSecs(2500);
        // chatEntries keeps nothing between calls, so the caller has to carry the reported times
        // over. At this point fresh was first seen 2.5 s ago and seen 3 s ago, both past the limit
        // of two seconds.
        in.firstSeen.insert(out.firstSeenNow);
        const auto later = app::chatEntries(in);
        QCOMPARE(later.entries[2].appear, false);
        QCOMPARE(later.entries[3].appear, false);
    }

    // -- jumps

    void aMessageFarUpIsCentredAndFlashed()
    {
        Conversation c;
        QList<ChatMessage> list;
        const QDateTime start = berlin(1, 1, 8);
        // Ten minutes apart, 9000 messages span 62.5 days, so m0 is far from the newest end and
        // many day chips lie in between.
        for (int i = 0; i < 9000; ++i) {
            list << message(QStringLiteral("m%1").arg(i), start.addSecs(600LL * i));
        }
        app::OrderedMap<QList<ChatMessage>> imported;
        imported.insert(kPeer, list);
        qvtest::await(c.chats.importMerge(imported));
        ScriptedPort port;
        auto state = c.open(port);
        // Asked before the conversation is there: the jump waits for it, then goes straight to it.
        state->jumpToMessage(QStringLiteral("m0"));
        QVERIFY(qvtest::waitUntil([&] {
            c.frames.step();
            return !port.scrolls.isEmpty();
        }));
        // Entry 0 is the chip of the first day, so m0 is entry 1. One scroll in the list means
        // there were no steps on the way.
        QCOMPARE(port.scrolls, (QList<std::pair<int, double>>{{1, 0.5}}));
        QCOMPARE(state->entries()[1].key, app::chatBubbleKey(QStringLiteral("m0")));
        QCOMPARE(state->highlightId(), QStringLiteral("m0"));

        // A message that never comes: after 100 frames the oldest end, and the flash all the same.
        state->jumpToMessage(QStringLiteral("gone"));
        for (int i = 0; i < app::kChatJumpWaitFrames; ++i) {
            // Checked before each step, so the scroll to the oldest end may come only with the
            // very last of the waiting frames, not earlier.
            QCOMPARE(port.oldestScrolls, 0);
            c.frames.step();
        }
        QCOMPARE(port.oldestScrolls, 1);
        QCOMPARE(state->highlightId(), QStringLiteral("gone"));
        // A jump that was given up must leave no frame request behind, or it would go on looking
        // for its message.
        QVERIFY(c.frames.waiting.isEmpty());
    }

    void twoJumpsOneSecondApartFlashUntil1600msAfterTheSecond()
    {
        Conversation c;
        const QString a = c.outgoing();
        const QString b = c.outgoing();
        ScriptedPort port;
        auto state = c.open(port);
        QVERIFY(qvtest::waitUntil([&] { return state->messages().size() == 2; }));
        state->jumpToMessage(a);
        QCOMPARE(state->highlightId(), a);
        // The second jump starts the time anew. It comes at 1000 ms, so its flash ends at 2600 ms;
        // the steps below stand at 2000, 2599 and 2600 ms.
        c.timers.advance(1000ms);
        state->jumpToMessage(b);
        QCOMPARE(state->highlightId(), b);
        c.timers.advance(1000ms); // 1600 ms after the first
        QCOMPARE(state->highlightId(), b);
        c.timers.advance(599ms);
        QCOMPARE(state->highlightId(), b);
        c.timers.advance(1ms);
        QVERIFY(!state->highlightId());
        // The tick went up once for each jump, and the end of the flash did not change it.
        QCOMPARE(state->highlightTick(), 2);
    }

    void theDatesSheetListsEachDayOnceNewestFirstAndTheOldestGoesToTheTop()
    {
        Conversation c;
        QList<QDate> expected;
        // Two messages on each of three days, so a day that was listed per message would show up
        // twice. Prepending keeps the newest day first and leaves the oldest as the last.
        for (int day = 0; day < 3; ++day) {
            c.outgoing();
            c.outgoing();
            expected.prepend(app::chatLocalDay(c.f.clock.nowUtc()));
            c.f.clock.advance(std::chrono::hours(24));
        }
        ScriptedPort port;
        // The port answers the sheet with the oldest day, as if the user had picked it.
        port.dayAnswer = expected.last();
        auto state = c.open(port);
        QVERIFY(qvtest::waitUntil([&] { return state->messages().size() == 6; }));
        state->showDatesSheet();
        QVERIFY(qvtest::waitUntil([&] { return !port.scrolls.isEmpty(); }));
        QCOMPARE(port.dayLists, QList<QList<QDate>>{expected});
        // The chip of the oldest day is entry 0, and 1.0 puts it at the top where a jump to a
        // message uses 0.5.
        QCOMPARE(port.scrolls.first(), std::make_pair(0, 1.0));
        QCOMPARE(state->entries().first().kind, ChatEntryKind::dayChip);
        // A day is only scrolled to. The flash is for jumps to a message.
        QVERIFY(!state->highlightId());
    }

    void nothingScrollsOrFlashesWithoutAScrollPosition()
    {
        Conversation c;
        const QString a = c.outgoing();
        ScriptedPort port;
        port.scrollable = false;
        auto state = c.open(port);
        // The messages are there before the jumps are asked for, so only the missing scroll
        // position can hold them back.
        QVERIFY(qvtest::waitUntil([&] { return state->loaded(); }));
        state->jumpToMessage(a);
        state->jumpToDay(app::chatLocalDay(c.f.clock.nowUtc()));
        QVERIFY(port.scrolls.isEmpty());
        QVERIFY(!state->highlightId());
    }
};

QV_TEST_CLASS(ChatScreenStateTest)
#include "chat_screen_state_test.moc"
