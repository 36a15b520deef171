// Sending, editing and handing off messages of one conversation, over the real
// stores of a profile and a companion that answers as the test says.
#include "app/crypto/envelope.h"
#include "app/services/app_flags.h"
#include "app/ui/chat/chat_outgoing.h"
#include "base/futures.h"
#include "base/isolate_task.h"
#include "tests/app/sealing_test_support.h"
#include "tests/app_ui/chat_state_fixture.h"
#include "tests/support/test_main.h"

#include <QSemaphore>
#include <QThreadPool>
#include <QTest>

#include <memory>

namespace {

using app::ChatMessage;
using app::OutgoingPushResult;
using qvtest::Conversation;
using qvtest::ScriptedPort;
using namespace Qt::StringLiterals;

// What the sending asked of the view.
struct OutgoingPort final : app::ChatOutgoingPort
{
    // The lists keep one entry for each call, in call order, so a test can check how often the
    // sending asked for something as well as what it passed.
    QStringList encryptionErrors;
    QList<bool> refusals;
    QStringList copies;
    int handedOffToasts = 0;
    int linkSheets = 0;
    int companionOpens = 0;

    void showEncryptionError(const QString& failure) override { encryptionErrors << failure; }
    void showPushRefused(bool noPeerChat) override { refusals << noPeerChat; }
    // Copying counts as done on return, so a copy hand-off that waits for this future goes on
    // without a real clipboard.
    QFuture<void> copyArmored(const QString& armored) override
    {
        copies << armored;
        return QtFuture::makeReadyFuture();
    }
    void showHandedOff() override { ++handedOffToasts; }
    void showLinkCompanionSheet() override { ++linkSheets; }
    void openCompanionApp() override { ++companionOpens; }
};

// One conversation with Bob, its state and its sending.
struct Sending
{
    // The order of the fields matters. Members are destroyed from the last to the first, so the
    // sending goes before the state it refers to, and both go before the ports and the
    // conversation they were opened with.
    Conversation c;
    ScriptedPort port;
    OutgoingPort view;
    // Alice seals and Bob receives, so a test can open a stored armor with Bob's keys and see what
    // was really sealed, not just what the message list shows.
    app::IdentityKeys own = qvtest::alice();
    QString peer = qvtest::bob().address();
    std::unique_ptr<app::ChatScreenState> state;
    std::unique_ptr<app::ChatOutgoing> outgoing;

    // With a value in answerAll the companion answers pushes by itself. With nullopt a push stays
    // open until the test calls companion.answer with its index, which lets a test look at the
    // time in between.
    explicit Sending(std::optional<OutgoingPushResult> answerAll = OutgoingPushResult::unasked(),
                     std::optional<QString> peerAddress = std::nullopt)
    {
        c.companion.answerAll = answerAll;
        if (peerAddress) {
            peer = *peerAddress;
        }
        open();
    }
    // Also called again by a test to leave the conversation and come back: the stores, flags and
    // companion in c stay, and only the state and the sending are new.
    void open()
    {
        // The old sending holds a reference to the old state, so it must be gone before the next
        // line replaces that state.
        outgoing.reset();
        state = c.open(port, {.peer = peer});
        outgoing = std::make_unique<app::ChatOutgoing>(*state, c.services(), own, view);
    }
    void type(const QString& text) { state->composer().setText(text, text.size()); }
    // The state learns of a stored message some time after the store has it, so tests wait here
    // before they read its list.
    [[nodiscard]] bool has(qsizetype count) const
    {
        return qvtest::waitUntil([&] { return state->messages().size() == count; });
    }
    // The list must not be empty here, so callers wait with has() or check the size first.
    [[nodiscard]] ChatMessage last() const { return state->messages().last(); }
    // Reads the store itself, so the result does not depend on whether the state has already
    // caught up with a change.
    [[nodiscard]] ChatMessage stored(const QString& id)
    {
        for (const ChatMessage& m : qvtest::await(c.chats.messages(peer))) {
            if (m.id() == id) {
                return m;
            }
        }
        // An unknown id gives a message made from an empty Init and no failure at this place, so
        // only the caller's own comparison can notice it.
        return ChatMessage(ChatMessage::Init{});
    }
    // The bubble entry of a message.
    [[nodiscard]] app::ChatEntry bubble(const QString& id)
    {
        // The index is used without a check, so the message has to be among the state's entries
        // already.
        return state->entries()[state->entryIndexOf(app::chatBubbleKey(id))];
    }
    QString outgoingMessage()
    {
        // Counted up before use: the first message gets armor(1) and the text "out 1", the second
        // armor(2) and "out 2". It goes straight into the store, past the sending, so no push is
        // started for it.
        ++c.armors;
        return qvtest::await(c.chats.addOutgoing(qvtest::armor(c.armors), peer, u"out %1"_s.arg(c.armors))).id();
    }
};

// A push that was not accepted and says why. The tests keep it apart from unasked(), which brings
// up no refusal sheet.
OutgoingPushResult refused(const QString& reason)
{
    return {false, reason};
}

} // namespace

// Lets the optional answer be a column type of the data table, which addColumn and QFETCH look up
// through the metatype system.
Q_DECLARE_METATYPE(std::optional<OutgoingPushResult>)

class ChatOutgoingTest final : public QObject
{
    Q_OBJECT

private slots:
    // -- send

    void spacesOnlyOrASecondEnterWhileSendingStoreNothingMore()
    {
        Sending s;
        // Only the trimmed text counts, so blanks and a line break leave nothing to send. The
        // send() called regardless must still finish and must not leave sending() set.
        s.type(u"   \n  "_s);
        QVERIFY(!s.outgoing->canSend());
        qvtest::await(s.outgoing->send());
        QVERIFY(!s.outgoing->sending());
        QCOMPARE(qvtest::await(s.c.chats.messages(s.peer)).size(), 0);

        s.type(u"  Hello Bob  "_s);
        QVERIFY(s.outgoing->canSend());
        // Every worker is held, so the first sealing waits until the second Enter has come.
        QThreadPool& workers = base::detail::taskPool();
        const int threads = workers.maxThreadCount();
        // Each blocking job reports through started that it holds a worker, then sleeps on release
        // until the test lets it go.
        QSemaphore started;
        QSemaphore release;
        for (int i = 0; i < threads; ++i) {
            workers.start([&started, &release]() {
                started.release();
                release.acquire();
            });
        }
        // Returns only once every worker is inside a blocking job. Without this wait the sealing
        // could still get a free worker and be finished before the second Enter.
        started.acquire(threads);
        QFuture<void> first = s.outgoing->send();
        QVERIFY(s.outgoing->sending());
        QVERIFY(!s.outgoing->canSend());
        // This await has to end while the first sealing is still blocked. If the second send()
        // waited for the first, the test would hang, because the workers are released only on the
        // next line.
        qvtest::await(s.outgoing->send());
        release.release(threads);
        qvtest::await(first);
        QVERIFY(s.has(1));
        const ChatMessage m = s.last();
        QCOMPARE(m.text(), u"Hello Bob"_s);
        QVERIFY(m.outgoing());
        QVERIFY(m.awaitsHandoff());
        // Opening the envelope with Bob's keys shows that the trimmed text was sealed, not the
        // typed one with its blanks.
        QCOMPARE(app::decryptEnvelope(m.armored(), qvtest::bob()).text, u"Hello Bob"_s);
        QCOMPARE(s.state->composer().text(), QString());
        QVERIFY(!s.outgoing->sending());
        QCOMPARE(s.c.companion.pushes.size(), 1);
    }

    void sealingThatFailsKeepsTheTextAndTheEdit()
    {
        // An address that is none: the sealing throws.
        Sending s(OutgoingPushResult::unasked(), u"qvnotanaddress"_s);
        const QString id = s.outgoingMessage();
        QVERIFY(s.has(1));
        // An edit is under way when the sealing fails, so one run covers both things the user
        // could lose: the typed text and the link to the message being edited.
        s.state->startEditMessage(s.last());
        s.type(u"A better text"_s);
        qvtest::await(s.outgoing->send());
        QCOMPARE(s.view.encryptionErrors.size(), 1);
        QVERIFY(!s.view.encryptionErrors.first().isEmpty());
        QCOMPARE(s.state->composer().text(), u"A better text"_s);
        QCOMPARE(s.state->editing()->id(), id);
        QVERIFY(!s.outgoing->sending());
        // The failure comes before anything is written, so the store still has the text that
        // outgoingMessage() gave the message.
        QCOMPARE(s.stored(id).text(), u"out 1"_s);
    }

    // -- edit

    void anUnchangedEditStoresNothingAndEnds()
    {
        Sending s;
        const QString id = s.outgoingMessage();
        QVERIFY(s.has(1));
        s.state->startEditMessage(s.last());
        QCOMPARE(s.state->composer().text(), u"out 1"_s);
        // Trimmed, this equals the stored "out 1". The edit therefore ends and clears the
        // composer, but sets no edit time and starts no push.
        s.type(u"  out 1 "_s);
        qvtest::await(s.outgoing->send());
        QVERIFY(!s.state->editing());
        QCOMPARE(s.state->composer().text(), QString());
        QVERIFY(!s.stored(id).editedAt());
        QVERIFY(s.c.companion.pushes.isEmpty());
    }

    void anEditKeepsTheMessageAndWaitsForAHandOffAgain()
    {
        Sending s;
        const QString meta = uR"({"kind":"note"})"_s;
        const ChatMessage sent = qvtest::await(
            s.c.chats.addOutgoing(qvtest::armor(1), s.peer, u"First words"_s, false, std::optional(meta)));
        // The last argument marks the message as delivered too. The edit below starts from a
        // message that is fully dealt with, so its return to waiting can be seen.
        qvtest::await(s.c.chats.markHandedOff(s.peer, sent.id(), true));
        // The size is checked first because last() must not run on an empty list while the state
        // is still loading.
        QVERIFY(qvtest::waitUntil([&] { return s.state->messages().size() == 1 && s.last().delivered(); }));
        QVERIFY(!s.bubble(sent.id()).handoff);

        s.state->startEditMessage(s.last());
        s.type(u"Better words"_s);
        qvtest::await(s.outgoing->send());
        QVERIFY(qvtest::waitUntil([&] { return s.last().text() == u"Better words"_s; }));
        const ChatMessage edited = s.last();
        // The edit replaces the content in place: id, time and meta stay as they were, while the
        // armor is new and the marks for handed off and delivered are taken back, since they
        // belonged to the old armor.
        QCOMPARE(edited.id(), sent.id());
        QCOMPARE(edited.at(), sent.at());
        QCOMPARE(edited.meta(), std::optional(meta));
        QVERIFY(edited.editedAt());
        QVERIFY(!edited.handedOff());
        QVERIFY(!edited.delivered());
        const app::EnvelopeContent opened = app::decryptEnvelope(edited.armored(), qvtest::bob());
        QCOMPARE(opened.text, u"Better words"_s);
        // The meta has to be sealed into the new envelope as well. Keeping it only in the local
        // store would lose it for the receiver.
        QCOMPARE(opened.meta, std::optional(meta));
        QVERIFY(!s.state->editing());
        QVERIFY(s.bubble(sent.id()).handoff);
        // An edit is never pushed on its own.
        QVERIFY(s.c.companion.pushes.isEmpty());
    }

    // -- push after sending

    void theAutomaticPush_data()
    {
        QTest::addColumn<std::optional<OutgoingPushResult>>("answer");
        QTest::addColumn<bool>("delivered");
        // The expected arguments of showPushRefused in call order: an empty list means no sheet,
        // true that the peer has no chat there, false a refusal for another reason.
        QTest::addColumn<QList<bool>>("sheets");
        QTest::newRow("accepted") << std::optional(OutgoingPushResult{true, std::nullopt}) << true << QList<bool>{};
        QTest::newRow("no chat") << std::optional(refused(u"no_chat"_s)) << false << QList<bool>{true};
        QTest::newRow("no peer") << std::optional(refused(u"no_peer"_s)) << false << QList<bool>{true};
        QTest::newRow("timeout") << std::optional(refused(u"timeout"_s)) << false << QList<bool>{false};
        // Nobody took the push, which is no refusal: the message goes on waiting for a hand-off,
        // and no sheet comes up after an automatic push.
        QTest::newRow("no companion") << std::optional(OutgoingPushResult::unasked()) << false << QList<bool>{};
    }

    void theAutomaticPush()
    {
        QFETCH(std::optional<OutgoingPushResult>, answer);
        QFETCH(bool, delivered);
        QFETCH(QList<bool>, sheets);
        Sending s(std::nullopt);
        s.type(u"Hello"_s);
        // This returns although the companion has not answered yet, so send() covers sealing and
        // storing but not the outcome of the push.
        qvtest::await(s.outgoing->send());
        QVERIFY(s.has(1));
        const QString id = s.last().id();
        // Stored and cleared before the companion answers; the bar hides while the push runs.
        QCOMPARE(s.c.companion.pushes.size(), 1);
        QCOMPARE(s.c.companion.pushes.first().armored, s.last().armored());
        QCOMPARE(s.c.companion.pushes.first().peer, s.peer);
        QCOMPARE(s.outgoing->pushing(), QSet<QString>{id});
        QVERIFY(!s.bubble(id).handoff);
        QCOMPARE(s.state->composer().text(), QString());

        // Answers are addressed by the index of the push in companion.pushes, here the only one.
        s.c.companion.answer(0, *answer);
        QVERIFY(qvtest::waitUntil([&] { return s.outgoing->pushing().isEmpty(); }));
        if (delivered) {
            // The id can leave pushing() before the reloaded message reaches the state, so the
            // delivered mark is waited for separately.
            QVERIFY(qvtest::waitUntil([&] { return s.last().delivered(); }));
            QVERIFY(s.last().handedOff());
        } else {
            QVERIFY(s.stored(id).awaitsHandoff());
            QVERIFY(s.bubble(id).handoff);
        }
        QCOMPARE(s.view.refusals, sheets);
    }

    void aSecondSendWhileTheFirstPushWaits()
    {
        Sending s(std::nullopt);
        // The first push stays unanswered, yet the second send must go through: a running push is
        // tracked by message id and does not block the composer.
        for (const QString& text : {u"one"_s, u"two"_s}) {
            s.type(text);
            qvtest::await(s.outgoing->send());
        }
        QVERIFY(s.has(2));
        QCOMPARE(s.outgoing->pushing().size(), 2);
        // Answered in reverse order. Push 1 belongs to "two", so only that id may leave the set,
        // and the id of "one", the first message, has to remain until push 0 is answered.
        s.c.companion.answer(1, {true, std::nullopt});
        QVERIFY(qvtest::waitUntil([&] { return s.outgoing->pushing().size() == 1; }));
        QVERIFY(s.outgoing->pushing().contains(s.state->messages()[0].id()));
        s.c.companion.answer(0, OutgoingPushResult::unasked());
        QVERIFY(qvtest::waitUntil([&] { return s.outgoing->pushing().isEmpty(); }));
    }

    // -- the companion button

    void theCompanionButtonWithoutAPairedClientOpensTheLinkSheet()
    {
        Sending s;
        s.outgoingMessage();
        QVERIFY(s.has(1));
        QVERIFY(!s.outgoing->handoffActions(s.last()).companionLinked);
        // Without a paired client the button leads to the link sheet and the companion is not
        // asked at all.
        s.outgoing->companionAction(s.last());
        QCOMPARE(s.view.linkSheets, 1);
        QVERIFY(s.c.companion.pushes.isEmpty());
    }

    void theCompanionButtonWithAPairedClientPushes()
    {
        Sending s(std::nullopt);
        (void)qvtest::await(s.c.f.store->addIpcClient(u"parlune"_s, u"Parlune Chat"_s));
        // The sending hears of the new client through the store, so the pairing is waited for
        // before the button is used.
        QVERIFY(qvtest::waitUntil([&] { return s.outgoing->companionLinked(); }));
        const QString id = s.outgoingMessage();
        QVERIFY(s.has(1));
        QVERIFY(s.outgoing->handoffActions(s.last()).companionLinked);

        // The push is recorded and its id is in pushing() before the returned future is awaited.
        // The future itself finishes only after the answer, so awaiting it before answer(0) would
        // hang.
        QFuture<void> accepted = s.outgoing->handoffViaParlune(s.last());
        QCOMPARE(s.c.companion.pushes.size(), 1);
        QCOMPARE(s.c.companion.pushes[0].message->id(), id);
        QCOMPARE(s.outgoing->pushing(), QSet<QString>{id});
        s.c.companion.answer(0, {true, std::nullopt});
        qvtest::await(accepted);
        QCOMPARE(s.view.handedOffToasts, 1);
        QVERIFY(s.outgoing->pushing().isEmpty());

        // No connection took it: the companion messenger comes up instead.
        QFuture<void> unasked = s.outgoing->handoffViaParlune(s.last());
        s.c.companion.answer(1, OutgoingPushResult::unasked());
        qvtest::await(unasked);
        QCOMPARE(s.view.companionOpens, 1);
        // Refused with a reason: the sheet only.
        QFuture<void> refusedPush = s.outgoing->handoffViaParlune(s.last());
        s.c.companion.answer(2, refused(u"send_error"_s));
        qvtest::await(refusedPush);
        QCOMPARE(s.view.refusals, QList<bool>{false});
        // Still the counts from the two earlier answers: a refusal with a reason neither opens the
        // messenger nor shows the toast again.
        QCOMPARE(s.view.companionOpens, 1);
        QCOMPARE(s.view.handedOffToasts, 1);
    }

    // -- hand-offs and the promo

    void theThirdManualHandOffShowsThePromoUnderTheNewestPendingMessage()
    {
        Sending s;
        QStringList ids;
        // These take armor 1 to 4 and the incoming message takes 5, which is why the copies of
        // messages()[4] and messages()[1] are expected to be armor(5) and armor(2).
        for (int i = 0; i < 4; ++i) {
            ids << s.outgoingMessage();
        }
        QVERIFY(s.has(4));
        // An incoming armor copied from the menu counts too.
        const QString incoming = s.c.incoming(s.peer);
        QVERIFY(s.has(5));
        qvtest::await(s.outgoing->handoffCopy(s.state->messages()[4]));
        bool revealed = false;
        // The callback stands for saving the file. Its future tells whether that worked, and true
        // lets the hand-off be marked and counted.
        qvtest::await(s.outgoing->handoffFile(s.state->messages()[0], [&] {
            revealed = true;
            return base::readyFuture(true);
        }));
        QVERIFY(revealed);
        QCOMPARE(s.c.f.flags.handoffManualCount(), 2);
        QVERIFY(qvtest::waitUntil([&] { return s.state->messages()[0].handedOff(); }));
        QVERIFY(!s.state->showPromo());

        // The third manual hand-off, after one copy and one file, and the first after which the
        // promo may show.
        qvtest::await(s.outgoing->handoffCopy(s.state->messages()[1]));
        QCOMPARE(s.view.copies, (QStringList{qvtest::armor(5), qvtest::armor(2)}));
        QVERIFY(qvtest::waitUntil([&] { return s.state->showPromo(); }));
        QVERIFY(qvtest::waitUntil([&] { return s.state->messages()[1].handedOff(); }));
        // Messages 0 and 1 are handed off by now, so 2 and 3 still wait, and the promo belongs
        // under 3 alone, the newer one.
        QVERIFY(s.bubble(ids[3]).promo);
        QVERIFY(!s.bubble(ids[2]).promo);

        // Pairing a companion hides it.
        (void)qvtest::await(s.c.f.store->addIpcClient(u"parlune"_s, u"Parlune Chat"_s));
        QVERIFY(qvtest::waitUntil([&] { return !s.state->showPromo() && s.outgoing->companionLinked(); }));
        QVERIFY(!s.bubble(ids[3]).promo);
    }

    void aFileHandOffThatFailsMarksAndCountsNothing()
    {
        Sending s;
        const QString id = s.outgoingMessage();
        QVERIFY(s.has(1));
        // The callback reports that no file was saved, so neither the message nor the counter may
        // change.
        qvtest::await(s.outgoing->handoffFile(s.last(), [] { return base::readyFuture(false); }));
        QCOMPARE(s.c.f.flags.handoffManualCount(), 0);
        QVERIFY(s.stored(id).awaitsHandoff());
    }

    void aDismissedPromoStaysAway()
    {
        Sending s;
        // The count reaches three without any hand-off by this sending, so after open() the promo
        // has to come from the kept flag.
        for (int i = 0; i < 3; ++i) {
            s.c.f.flags.bumpHandoffManualCount();
        }
        s.outgoingMessage();
        s.open();
        QVERIFY(qvtest::waitUntil([&] { return s.state->showPromo(); }));
        s.outgoing->dismissParlunePromo();
        QVERIFY(!s.state->showPromo());
        QVERIFY(s.c.f.flags.parlunePromoDismissed());
        s.open();
        // Awaited so that the check below sees a finished decision and not one that is still on
        // its way.
        qvtest::await(s.outgoing->refreshParlunePromo());
        QVERIFY(!s.state->showPromo());
    }
};

QV_TEST_CLASS(ChatOutgoingTest)
#include "chat_outgoing_test.moc"
