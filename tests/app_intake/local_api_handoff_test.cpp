/*
 * Checks how outgoing messages and files are pushed to paired clients, and how their answers
 * become one OutgoingPushResult and the stored handedOff and delivered flags. A test pairs clients
 * with a list of capabilities, starts a push or a replay, waits for the events to arrive and then
 * answers with outgoingResult or stays silent. The service's delays run on x.timers, which the
 * test moves by hand, so it can stop one millisecond before a deadline and then cross it. Other
 * tests cover the focus return after a pairing and the channel between the service and the
 * program.
 */
#include "app/services/local_api_service.h"

#include "app/services/qv_ipc_file_exchange.h"
#include "engine/method_channel.h"
#include "tests/app_intake/api_fixture.h"
#include "tests/support/test_main.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTest>

using qvtest::ApiFixture;
using qvtest::await;
using qvtest::IntakeFixture;
using qvtest::s;

namespace {

// A client paired with this capability is waited for after a push; one without it counts as having
// taken the message once it is sent.
const base::Json kAnswers = base::Json::array({"outgoing_result"});
// Files are pushed just to clients that announce this capability.
const base::Json kTakesFiles = base::Json::array({"outgoing_file"});

QString member(const base::Json& params, const char* name)
{
    return base::toQString(params.at(name).get<std::string>());
}

// The armored texts of the messages pushed to `client`, in order.
QStringList pushedArmors(const qvtest::LineClient& client)
{
    QStringList armors;
    for (const base::Json& params : ApiFixture::events(client, s("outgoing_message"))) {
        armors << member(params, "armored");
    }
    return armors;
}

// A stored outgoing message to `peer` that no companion has taken yet.
app::ChatMessage unsent(ApiFixture& x, const QString& peer, const QString& text)
{
    // The final false leaves the message not handed off, and that flag is what makes the replay
    // after a pairing pick it up.
    return await(x.chats->addOutgoing(IntakeFixture::envelope(x.alice, peer, text), peer, text, false));
}

} // namespace

// The class has no data members: each slot builds the objects it needs, so the slots can run alone
// or in another order.
class LocalApiHandoffTest : public QObject
{
    Q_OBJECT

private slots:
    // The clients that answer their pushes are waited for; one that says why it
    // did not send gives the reason, one that stays silent times out. Only the
    // connection a push went to can answer it.
    void pushesCombineTheClientsAnswers()
    {
        ApiFixture x;
        auto a = x.paired("a", kAnswers);
        auto b = x.paired("b", kAnswers);
        const QString bob = x.bob.address();
        QFuture<app::OutgoingPushResult> pushed = x.api->notifyOutgoing(s("ARMOR"), bob);
        // Both events must be in before the push ids are read, because first() on an empty list is
        // not allowed.
        QVERIFY(a->waitFor([&]() { return x.events(*a, s("outgoing_message")).size() == 1; }));
        QVERIFY(b->waitFor([&]() { return x.events(*b, s("outgoing_message")).size() == 1; }));
        const base::Json toA = x.events(*a, s("outgoing_message")).first();
        QCOMPARE(member(toA, "recipient"), bob);
        QCOMPARE(member(toA, "armored"), s("ARMOR"));
        const QString idA = member(toA, "pushId");
        const QString idB = member(x.events(*b, s("outgoing_message")).first(), "pushId");
        // One message gives each client an id of its own. That is how an answer can be matched to
        // the connection it belongs to.
        QVERIFY(idA != idB);

        // A answers for B's push: ignored, B's push still waits.
        QVERIFY(x.call(*a, "outgoingResult", {{"pushId", base::toJson(idB)}, {"accepted", true}}).at("result") ==
                base::Json::object());
        // The wrong client still gets an empty result, the same as for a valid answer, so the log
        // is where the difference shows.
        QVERIFY(
            x.logged(s("outgoingResult pushId=") + idB + s(": answered by a connection it did not go to, ignored")));
        // The id and the reason are padded with spaces here and are trimmed by the service: "
        // no_chat " comes back below as no_chat.
        QVERIFY(x.call(*a, "outgoingResult",
                       {{"pushId", base::toJson(s(" ") + idA)}, {"accepted", false}, {"reason", " no_chat "}})
                    .at("result") == base::Json::object());
        // A has refused but B could still accept, so the refusal alone does not end the push. It
        // stays open until the whole of kOutgoingResultWait has passed.
        x.timers.advance(app::kOutgoingResultWait - std::chrono::milliseconds(1));
        QVERIFY(!pushed.isFinished());
        x.timers.advance(std::chrono::milliseconds(1));
        // With one refusal and one silent client the result is not accepted, and A's reason is
        // kept. The silence shows up in the log alone.
        QCOMPARE(await(pushed), (app::OutgoingPushResult{false, s("no_chat")}));
        QVERIFY(x.logged(s("outgoing_message pushId=") + idB + s(": no outgoingResult")));
        QVERIFY(x.logged(s("outgoing_message recipient=") + bob +
                         s(" pairedClients=2 totalConnections=2 accepted=false reason=no_chat")));

        // B's answer comes too late.
        QVERIFY(x.call(*b, "outgoingResult", {{"pushId", base::toJson(idB)}, {"accepted", true}}).at("result") ==
                base::Json::object());
        QVERIFY(x.logged(s("outgoingResult pushId=") + idB + s(": late/unknown")));

        // One acceptance is enough, and it is taken at once.
        QFuture<app::OutgoingPushResult> again = x.api->notifyOutgoing(s("ARMOR2"), bob);
        // The clients keep the events of the first push, so the second is there when the count
        // reaches 2, and last() picks its id.
        QVERIFY(b->waitFor([&]() { return x.events(*b, s("outgoing_message")).size() == 2; }));
        QVERIFY(a->waitFor([&]() { return x.events(*a, s("outgoing_message")).size() == 2; }));
        (void)x.call(*b, "outgoingResult",
                     {{"pushId", x.events(*b, s("outgoing_message")).last().at("pushId")}, {"accepted", true}});
        (void)x.call(*a, "outgoingResult",
                     {{"pushId", x.events(*a, s("outgoing_message")).last().at("pushId")}, {"accepted", false}});
        // B's yes settles the push without any step of the timers, and A's later no changes
        // nothing. An accepted push has no reason.
        QCOMPARE(await(again), (app::OutgoingPushResult{true, std::nullopt}));
    }

    void pushesWithoutClientsAreUnasked()
    {
        ApiFixture x;
        auto unpaired = x.connect();
        QCOMPARE(x.outcome(x.call(*unpaired, "status")), s("ok"));
        QCOMPARE(await(x.api->notifyOutgoing(s("ARMOR"), x.bob.address())), app::OutgoingPushResult::unasked());
        // A connection that has not paired counts in totalConnections but not in pairedClients,
        // and it receives no push.
        QVERIFY(
            x.logged(s("outgoing_message recipient=") + x.bob.address() + s(" pairedClients=0 totalConnections=1")));
        QCOMPARE(await(x.api->notifyOutgoingFile(x.plainFile(s("a.qvf"), "x"), x.bob.address(), s("a.qvf"))),
                 app::OutgoingPushResult::unasked());
        QVERIFY(x.logged(s("outgoing_file skip: no client with capability")));
        QVERIFY(x.events(*unpaired, s("outgoing_message")).isEmpty());
        QFuture<void> stopped = x.api->stop();
        // stop() waits on the fixture's timers, so they are moved between the call and the await;
        // nothing else would carry the wait to its end.
        x.timers.advance(app::kLocalApiShutdownGrace);
        await(stopped);
        // After the stop a push still gives a finished future with the unasked result, so callers
        // need no separate check that the server runs.
        QCOMPARE(await(x.api->notifyOutgoing(s("ARMOR"), x.bob.address())), app::OutgoingPushResult::unasked());
        QVERIFY(x.logged(s("outgoing_message skip: server not bound")));
    }

    // A client that does not answer pushes takes the message as it is sent: it is
    // handed off and delivered at once.
    void aClientThatDoesNotAnswerTakesTheMessage()
    {
        ApiFixture x;
        // Paired without capabilities, so the push below is accepted although no outgoingResult is
        // sent and no timer is moved.
        auto client = x.paired();
        const QString bob = x.bob.address();
        const app::ChatMessage message = unsent(x, bob, s("hello bob"));
        QVERIFY(!message.handedOff());
        QCOMPARE(await(x.api->pushMessage(bob, message)), (app::OutgoingPushResult{true, std::nullopt}));
        QVERIFY(client->waitFor([&]() { return !pushedArmors(*client).isEmpty(); }));
        QCOMPARE(pushedArmors(*client), QStringList{message.armored()});
        const app::ChatMessage stored = x.messagesOf(bob).first();
        QVERIFY(stored.handedOff() && stored.delivered());
    }

    // Every client that takes files gets the same copy in the exchange folder.
    void aFileGoesToTheClientsThatTakeFilesCopiedOnce()
    {
        ApiFixture x;
        auto first = x.paired("first", kTakesFiles);
        auto second = x.paired("second", kTakesFiles);
        auto textOnly = x.paired("text");
        const QString bob = x.bob.address();
        const QString sealed = x.sealedFile(x.alice, {bob}, QByteArray("for bob"));
        // Neither client answers and the timers stand still: without the answering capability a
        // file push counts as accepted once it is sent.
        QCOMPARE(await(x.api->notifyOutgoingFile(sealed, bob, s("abc.qvf"))),
                 (app::OutgoingPushResult{true, std::nullopt}));
        QVERIFY(first->waitFor([&]() { return x.events(*first, s("outgoing_file")).size() == 1; }));
        QVERIFY(second->waitFor([&]() { return x.events(*second, s("outgoing_file")).size() == 1; }));
        const base::Json toFirst = x.events(*first, s("outgoing_file")).first();
        const base::Json toSecond = x.events(*second, s("outgoing_file")).first();
        QCOMPARE(member(toFirst, "path"), member(toSecond, "path"));
        QCOMPARE(member(toFirst, "name"), s("abc.qvf"));
        QCOMPARE(member(toFirst, "recipient"), bob);
        const QStringList copies = QDir(x.ipc.filePath(s("ipc_exchange"))).entryList(QDir::Files);
        QCOMPARE(copies.size(), 1);
        // The copy on disk carries a prefix before the name, while the event's name member stays
        // plain abc.qvf.
        QVERIFY(copies.first().endsWith(s("_abc.qvf")));
        // Bob's keys open the copy, so it is still the sealed file. The size is that of the
        // content: "for bob" has 7 bytes.
        QCOMPARE(app::readQvfInfo(member(toFirst, "path"), x.bob).size, 7);
        QVERIFY(x.events(*textOnly, s("outgoing_file")).isEmpty());
        // Three clients are paired, yet the log says 2 of 2, because the text client is not
        // counted for files.
        QVERIFY(x.logged(s("outgoing_file recipient=") + bob +
                         s(" name=abc.qvf clients=2 of 2 accepted=true reason=none")));
    }

    // After a pairing the messages still waiting are pushed, oldest conversation
    // activity last, each conversation's messages in order.
    void unsentMessagesArePushedAfterPairing()
    {
        ApiFixture x;
        const QString bob = x.bob.address();
        const QString carol = x.carol.address();
        const app::ChatMessage first = unsent(x, carol, s("one"));
        // The steps give each message its own time. Carol's conversation was last active at 0 s
        // and Bob's at 2 s, so Bob's two messages go first, "two" (1 s) before "three" (2 s), and
        // Carol's "one" goes last although it is the oldest.
        x.f.clock.advance(std::chrono::seconds(1));
        const app::ChatMessage second = unsent(x, bob, s("two"));
        x.f.clock.advance(std::chrono::seconds(1));
        const app::ChatMessage third = unsent(x, bob, s("three"));
        auto client = x.paired();
        // One millisecond short of the delay nothing may have gone out; the next step starts the
        // replay.
        x.timers.advance(app::kReplayUnsentDelay - std::chrono::milliseconds(1));
        QVERIFY(pushedArmors(*client).isEmpty());
        x.timers.advance(std::chrono::milliseconds(1));
        QVERIFY(client->waitFor([&]() { return pushedArmors(*client).size() == 3; }));
        QCOMPARE(pushedArmors(*client), (QStringList{second.armored(), third.armored(), first.armored()}));
        // The flag is written some time after the client has its line, hence the retry. Carol's
        // message goes last, so Bob's can then be read without waiting.
        QTRY_VERIFY(x.messagesOf(carol).first().handedOff());
        for (const app::ChatMessage& m : x.messagesOf(bob)) {
            QVERIFY(m.handedOff() && m.delivered());
        }
    }

    // A client that cannot reach a person leaves the rest of that conversation
    // waiting; a pairing during the replay makes it run once more.
    void theReplayLeavesAConversationTheClientCannotReachAndRunsAgain()
    {
        ApiFixture x;
        const QString bob = x.bob.address();
        const QString carol = x.carol.address();
        const app::ChatMessage toCarol = unsent(x, carol, s("for carol"));
        x.f.clock.advance(std::chrono::seconds(1));
        const app::ChatMessage bobOne = unsent(x, bob, s("bob one"));
        const app::ChatMessage bobTwo = unsent(x, bob, s("bob two"));
        auto a = x.paired("a", kAnswers);
        x.timers.advance(app::kReplayUnsentDelay);
        // The replay waits for an answer before it pushes the next message, so A has just "bob
        // one" at this point.
        QVERIFY(a->waitFor([&]() { return pushedArmors(*a).size() == 1; }));
        QCOMPARE(pushedArmors(*a).first(), bobOne.armored());
        (void)x.call(*a, "outgoingResult",
                     {{"pushId", x.events(*a, s("outgoing_message")).last().at("pushId")},
                      {"accepted", false},
                      {"reason", "no_peer"}});
        // The reason no_peer ends Bob's conversation for this round: "bob two" is skipped and the
        // next push is already Carol's.
        QVERIFY(a->waitFor([&]() { return pushedArmors(*a).size() == 2; }));
        QCOMPARE(pushedArmors(*a).last(), toCarol.armored());

        // Another client pairs while Carol's push waits for its answer.
        auto b = x.paired("b");
        (void)x.call(*a, "outgoingResult",
                     {{"pushId", x.events(*a, s("outgoing_message")).last().at("pushId")}, {"accepted", true}});
        QTRY_VERIFY(x.messagesOf(carol).first().handedOff());
        // The refused message and the skipped one both stay unsent, which is what the second round
        // needs to find them again.
        QVERIFY(!x.messagesOf(bob).first().handedOff());
        QVERIFY(!x.messagesOf(bob).last().handedOff());

        // One more round: Bob's messages go out again, now to both clients; B takes them.
        x.timers.advance(app::kReplayUnsentDelay);
        QVERIFY(b->waitFor([&]() { return pushedArmors(*b).size() == 1; }));
        QCOMPARE(pushedArmors(*b).first(), bobOne.armored());
        // A has now seen "bob one", Carol's message and "bob one" again, which makes three.
        QVERIFY(a->waitFor([&]() { return pushedArmors(*a).size() == 3; }));
        // A stays silent in this round, so each push lasts until its wait runs out. B took the
        // message when it was sent, so the push still counts as accepted and "bob two" can follow.
        x.timers.advance(app::kOutgoingResultWait);
        QVERIFY(b->waitFor([&]() { return pushedArmors(*b).size() == 2; }));
        QCOMPARE(pushedArmors(*b).last(), bobTwo.armored());
        x.timers.advance(app::kOutgoingResultWait);
        QTRY_VERIFY(x.messagesOf(bob).last().handedOff());
        QVERIFY(x.messagesOf(bob).first().handedOff());
        // Each of Bob's messages reached B once; a message that was handed off is not sent again.
        QCOMPARE(pushedArmors(*b).size(), 2);
    }

    // A known token pairs whatever else of the wrong type the hello carries; a
    // confirmed pairing gives the focus back to the client's process.
    void helloMembersOfTheWrongTypeLeaveThePairingStanding()
    {
        ApiFixture x;
        auto first = x.connect();
        const QString token = x.pair(*first);
        auto second = x.connect();
        // The avatar is a number, caps an object and pid a string. The token alone decides the
        // pairing.
        const base::Json again = x.call(*second, "hello",
                                        {{"app", "parlune"},
                                         {"name", "Parlune"},
                                         {"token", base::toJson(token)},
                                         {"avatar", 5},
                                         {"caps", {{"x", 1}}},
                                         {"pid", "4242"}});
        QCOMPARE(x.outcome(again), s("ok"));
        QVERIFY(again.at("result").at("paired") == true);
        // A value of the wrong type counts as no avatar at all, so no error is reported for it.
        QVERIFY(!again.at("result").contains("avatarError"));

        auto third = x.connect();
        // Sent as a raw line because the answer comes only after the test itself has confirmed the
        // pairing below. The fractional pid still counts as a number, so the focus return is
        // tried.
        third->sendLine(
            s(R"({"id":1,"method":"hello","params":{"app":"b","name":"B","pairCode":"1234","pid":4242.7}})"));
        QVERIFY(third->waitFor([&]() { return !x.asks.empty(); }));
        // addResult carries the user's choice and finish completes the future.
        x.asks.front().answer->addResult(true);
        x.asks.front().answer->finish();
        QVERIFY(third->waitForLines(1));
        x.timers.advance(app::kFocusReturnDelay);
        // This desktop lets no program bring another's window forward.
        QTRY_VERIFY(x.logged(s("focus back to client: false")));

        auto fourth = x.connect();
        fourth->sendLine(s(R"({"id":1,"method":"hello","params":{"app":"c","name":"C","pairCode":"1234","pid":"x"}})"));
        // The first question was not removed from the list, so the new one is the second, reached
        // with back().
        QVERIFY(fourth->waitFor([&]() { return x.asks.size() == 2; }));
        x.asks.back().answer->addResult(true);
        x.asks.back().answer->finish();
        // Events can arrive around the answer, so the lines are searched instead of counted.
        QVERIFY(fourth->waitFor([&]() {
            return std::any_of(fourth->lines().cbegin(), fourth->lines().cend(),
                               [](const QString& line) { return line.contains(s("\"paired\":true")); });
        }));
        // A pid that is a string is noticed when the focus is to be given back, after the pairing
        // has been confirmed.
        QTRY_VERIFY(x.logged(s("focus back failed: pid: expected a number")));
    }

    // Content links go to the program over "qv_ipc"; here nothing answers, so
    // the request cannot read the file. Where the program answers, the copy it
    // made is sealed and then removed.
    void contentLinksAskTheProgram()
    {
        ApiFixture x;
        auto client = x.paired();
        const QString bob = x.bob.address();
        // With no handler on the channel both file methods fail in the same way, and the channel's
        // own words reach the client.
        const QString failure = s("no handler on channel qv_ipc for importFile");
        QCOMPARE(x.outcome(x.call(*client, "decryptFile", {{"path", "content://x"}})),
                 s("bad_request: cannot read content://x: ") + failure);
        QCOMPARE(x.outcome(x.call(*client, "encryptFile", {{"recipient", base::toJson(bob)}, {"path", "content://x"}})),
                 s("bad_request: cannot read content://x: ") + failure);

        const QString imported = x.plainFile(s("imported.jpg"), QByteArray("picture"));
        // Takes the program's end of the bus. The handler returns a local path, as if the content
        // behind the link had been copied there.
        engine::MethodChannel program(x.bus.host(), app::kQvIpcChannel.toString());
        QStringList asked;
        program.setMethodCallHandler([&](const engine::MethodCall& call, engine::MethodResult result) {
            asked << call.method + QLatin1Char(' ') +
                         *call.arguments.getIf<engine::EncodableMap>()->find(s("uri"))->getIf<QString>();
            result.success(imported);
        });
        const base::Json sealed =
            x.call(*client, "encryptFile", {{"recipient", base::toJson(bob)}, {"path", "content://media/7"}});
        QCOMPARE(x.outcome(sealed), s("ok"));
        QCOMPARE(asked, QStringList{s("importFile content://media/7")});
        // The sealed name comes from the imported file, not from the link, which ends in 7.
        QCOMPARE(app::readQvfInfo(x.text(sealed, "path"), x.bob).name, s("imported.jpg"));
        QVERIFY(!QFileInfo::exists(imported));
    }

    // The program's phone transport calls in on the same channel: its calls become
    // the server's or the client's events; anything else is not implemented.
    void thePhoneTransportsCallsBecomeEvents()
    {
        engine::MessageBus bus;
        app::QvIpcMobileChannel channel(bus.app());
        QList<app::QvIpcMobileEvent> server;
        QList<app::QvIpcMobileEvent> client;
        connect(&channel, &app::QvIpcMobileChannel::serverEvent, this,
                [&](const app::QvIpcMobileEvent& event) { server << event; });
        connect(&channel, &app::QvIpcMobileChannel::clientEvent, this,
                [&](const app::QvIpcMobileEvent& event) { client << event; });
        engine::MethodChannel program(bus.host(), app::kQvIpcChannel.toString());
        // The id travels as a 64-bit integer. The answer has come back when await returns, and the
        // lists are compared after that.
        const engine::MethodResponse line = await(program.invoke(
            s("serverLine"), engine::EncodableMap{{s("id"), std::int64_t{3}}, {s("line"), s(R"({"id":1})")}}));
        QVERIFY(line.isSuccess());
        QVERIFY(await(program.invoke(s("clientDisconnected"))).isSuccess());
        // importFile is a request the app makes to the program, so it has no meaning in this
        // direction.
        QCOMPARE(await(program.invoke(s("importFile"))).kind(), engine::MethodResponse::Kind::NotImplemented);
        QCOMPARE(server, (QList<app::QvIpcMobileEvent>{{s("serverLine"), 3, s(R"({"id":1})")}}));
        // This call carries no arguments: the id becomes -1 and the line stays empty.
        QCOMPARE(client, (QList<app::QvIpcMobileEvent>{{s("clientDisconnected"), -1, QString()}}));
    }

    void theCompanionGetsTheLogoAt256Pixels()
    {
        // An image that cannot be loaded has size 0 x 0, so the comparison also shows that the
        // resource is found and decoded.
        const QImage logo(QString::fromUtf16(app::kLocalApiLogoAsset));
        QCOMPARE(logo.size(), QSize(256, 256));
    }
};

// The class has Q_OBJECT inside a .cpp file, so the moc output must be included after it.
QV_TEST_CLASS(LocalApiHandoffTest)
#include "local_api_handoff_test.moc"
