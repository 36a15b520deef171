/*
 * Plays a companion program against the local API and checks its answers together with what is
 * left in the stores and on disk. A client connects and pairs, either with a code the user
 * confirms or with a token from an earlier pairing, and then calls methods by name. Pairing
 * questions wait in x.asks until the test answers them. The outcome strings are either ok or an
 * error code followed by a message. Tests of refused requests also check that no conversation,
 * client or plaintext was stored.
 */
#include "app/services/local_api_service.h"

#include "app/services/ipc_client.h"
#include "app/services/secure_store.h"
#include "base/encoding.h"
#include "tests/app_intake/api_fixture.h"
#include "tests/support/test_main.h"

#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>

using qvtest::ApiFixture;
using qvtest::await;
using qvtest::IntakeFixture;
using qvtest::s;

// A slot whose name ends in _data fills the table for the slot of the same name, which Qt Test
// then runs once per row. Each run builds a new fixture, so pairings and files do not carry over.
class LocalApiServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void confirmedCodePairsAndTheTokenPairsAgain()
    {
        ApiFixture x;
        auto first = x.connect();
        // The picture is one byte over the cap after decoding. It must not stop the pairing: the
        // user is asked without it, and the client learns of it through avatarError.
        const std::int64_t bigAvatar = app::kMaxIpcAvatarBytes + 1;
        first->sendLine(
            base::dumpJsonString(base::Json{{"id", 1},
                                            {"method", "hello"},
                                            {"params",
                                             {{"app", " parlune "},
                                              {"name", "Parlune"},
                                              {"pairCode", " 4821 "},
                                              {"avatar", base::toJson(base::toBase64(QByteArray(bigAvatar, 'a')))}}}}));
        // The service answers this hello only after the user has decided, so the test waits for
        // the question and not for a line.
        QVERIFY(first->waitFor([&]() { return !x.asks.empty(); }));
        QCOMPARE(x.asks.front().name, s("Parlune"));
        // Spaces around the code are dropped, so " 4821 " is shown as 4821; the app name is
        // trimmed in the same way before it is stored.
        QCOMPARE(x.asks.front().code, s("4821"));
        QVERIFY(!x.asks.front().avatar);
        x.asks.front().answer->addResult(true);
        x.asks.front().answer->finish();
        // Removed so that an empty list further down shows that the second hello raised no
        // question.
        x.asks.pop_front();
        QVERIFY(first->waitForLines(1));
        const base::Json hello = base::parseJson(first->lines().last().toUtf8(), s("line"));
        QCOMPARE(x.outcome(hello), s("ok"));
        const base::Json& result = hello.at("result");
        QVERIFY(result.at("paired") == true);
        QVERIFY(result.at("avatarError") == "too_large");
        QVERIFY(result.at("launchPath") == "/opt/quillvane/quillvane");
        QVERIFY(result.at("avatar") == base::toJson(base::toBase64("PNG")));
        QVERIFY(result.at("caps") == base::Json::array({"file_uri"}));
        const QString token = x.text(hello, "token");
        const QList<app::IpcClient> clients = await(x.f.store->loadIpcClients());
        QCOMPARE(clients.size(), 1);
        QCOMPARE(clients[0].app(), s("parlune"));
        // The stored token must equal the one sent to the client, since it is what a later hello
        // is matched against.
        QCOMPARE(clients[0].token(), token);

        const base::Json profile = x.call(*first, "getProfile");
        QCOMPARE(x.outcome(profile), s("ok"));
        QCOMPARE(x.text(profile, "address"), x.own());
        // The digits are derived from Alice's public key, so the test computes them from the same
        // key and not from a fixed text.
        QCOMPARE(x.text(profile, "checkDigits"), app::digestDigits(x.alice.x25519Public()));
        // No display name yet: the companion is asked who the user is.
        QVERIFY(first->waitFor([&]() { return x.sawEvent(*first, s("who")); }));

        // A later connection pairs with the token alone, even while locked.
        x.shell.set(false);
        auto second = x.connect();
        const base::Json again =
            x.call(*second, "hello", {{"app", "parlune"}, {"name", "Parlune"}, {"token", base::toJson(token)}});
        QCOMPARE(x.outcome(again), s("ok"));
        QVERIFY(again.at("result").at("paired") == true);
        QVERIFY(x.asks.empty());
        // The token still pairs while locked, but the pairing does not open the profile: its data
        // stays refused until the lock is lifted.
        QCOMPARE(x.outcome(x.call(*second, "getProfile")), s("locked: locked"));
        QVERIFY(x.api->hasLivePairedClient());
    }

    void refusedOrMalformedHellosDoNotPair_data()
    {
        QTest::addColumn<QByteArray>("params");
        QTest::addColumn<int>("answer"); // -1: not asked, 0: no
        QTest::addColumn<QString>("outcome");
        // The one row in which the user is asked. The other rows end before a question is raised.
        QTest::newRow("user says no") << QByteArray(R"({"app":"a","name":"N","pairCode":"1234"})") << 0
                                      << s("denied: denied");
        // A name made of spaces is empty once trimmed, so it counts as missing.
        QTest::newRow("no name") << QByteArray(R"({"app":"a","name":"  ","pairCode":"1234"})") << -1
                                 << s("bad_request: app and name are required");
        QTest::newRow("no code") << QByteArray(R"({"app":"a","name":"N"})") << -1
                                 << s("bad_request: pairCode (4 digits) is required for a new pairing");
        // An empty token is treated as no token, so this is a new pairing and needs a code.
        QTest::newRow("empty token, no code") << QByteArray(R"({"app":"a","name":"N","token":""})") << -1
                                              << s("bad_request: pairCode (4 digits) is required for a new pairing");
        QTest::newRow("five digits") << QByteArray(R"({"app":"a","name":"N","pairCode":"12345"})") << -1
                                     << s("bad_request: pairCode (4 digits) is required for a new pairing");
        // These are Arabic-Indic digits. Unicode counts them as digits, so a check that takes any
        // Unicode digit would let them pass; the code must be four ASCII digits.
        QTest::newRow("other digits") << QByteArray(R"({"app":"a","name":"N","pairCode":"١٢٣٤"})") << -1
                                      << s("bad_request: pairCode (4 digits) is required for a new pairing");
        // A token that is not known is no error: the answer is ok with paired set to false, and
        // the user is not asked.
        QTest::newRow("unknown token, no code")
            << QByteArray(R"({"app":"a","name":"N","token":"nope"})") << -1 << s("ok");
    }
    void refusedOrMalformedHellosDoNotPair()
    {
        QFETCH(QByteArray, params);
        QFETCH(int, answer);
        QFETCH(QString, outcome);
        ApiFixture x;
        auto client = x.connect();
        // The row's text is pasted into the line as it is, so the service reads the very bytes of
        // the row.
        client->sendLine(s(R"({"id":7,"method":"hello","params":)") + QString::fromUtf8(params) + QLatin1Char('}'));
        // Rows with -1 expect no question and go straight to the answer.
        if (answer >= 0) {
            QVERIFY(client->waitFor([&]() { return !x.asks.empty(); }));
            x.asks.front().answer->addResult(answer == 1);
            x.asks.front().answer->finish();
        }
        QVERIFY(client->waitForLines(1));
        const base::Json response = base::parseJson(client->lines().last().toUtf8(), s("line"));
        QCOMPARE(x.outcome(response), outcome);
        if (outcome == s("ok")) {
            // The whole result is compared, so no token or other member may come along with the
            // refusal.
            QVERIFY(response.at("result") == (base::Json{{"paired", false}}));
        }
        // Neither a refusal by the user nor a malformed hello leaves a client in the store.
        QVERIFY(await(x.f.store->loadIpcClients()).isEmpty());
        QCOMPARE(x.outcome(x.call(*client, "getProfile")), s("not_paired: not_paired"));
        QVERIFY(!x.api->hasLivePairedClient());
    }

    // Hostile lines get what the protocol gives them (no answer for a line that
    // is no request, a cut connection for one over the cap or not UTF-8), and
    // the service goes on answering, pairings intact.
    void hostileLinesLeaveTheServiceAnswering_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("paired");
        QTest::addColumn<bool>("dropped");
        // Well-formed but nested 100,000 levels deep, 200,000 bytes in all, so it is the depth
        // that is tested and not the syntax.
        const QByteArray deep = QByteArray(100'000, '[') + QByteArray(100'000, ']');
        // The nested value sits in meta.data inside an otherwise complete request, and the three
        // closing braces end meta, params and the line.
        const QByteArray deepEncrypt =
            R"({"id":77,"method":"encrypt","params":{"recipient":"x","plaintext":"y","meta":{"type":"t","data":)" +
            deep + "}}}";
        // The same line is tried before and after pairing, because the two states have different
        // length caps. It is under both, so the connection stays open.
        QTest::newRow("deep params before pairing") << deepEncrypt << false << false;
        QTest::newRow("deep params after pairing") << deepEncrypt << true << false;
        QTest::newRow("deep hello")
            << QByteArray(R"({"id":77,"method":"hello","params":{"app":"a","name":"N","caps":)" + deep + "}}") << false
            << false;
        // Opened 200,000 times and not closed: the parser reaches the full depth before it can
        // find that the text is incomplete.
        QTest::newRow("deep, never closed") << QByteArray(200'000, '[') << false << false;
        // The largest double is about 1.8e308, so -1e400 is correct JSON syntax that does not fit
        // the type.
        QTest::newRow("number out of range")
            << QByteArray(R"({"id":77,"method":"status","params":{"n":-1e400}})") << false << false;
        // The filler alone is as long as the cap, so with the JSON around it the line is certain
        // to be over.
        QTest::newRow("long line before pairing")
            << QByteArray(R"({"id":77,"method":"hello","params":{"app":"a","name":"N","avatar":")" +
                          QByteArray(app::kIpcUnpairedLineBytes, 'A') + R"("}})")
            << false << true;
        // A paired connection has its own cap, so this row needs a filler of that length and must
        // pair first.
        QTest::newRow("long line after pairing") << QByteArray(R"({"id":77,"method":"decrypt","params":{"armored":")" +
                                                               QByteArray(app::kIpcPairedLineBytes, 'A') + R"("}})")
                                                 << true << true;
        QTest::newRow("not UTF-8") << QByteArray("{\"id\":77,\"method\":\"status\xff\"}") << false << true;
    }
    void hostileLinesLeaveTheServiceAnswering()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, paired);
        QFETCH(bool, dropped);
        ApiFixture x;
        auto client = x.connect();
        if (paired) {
            (void)x.pair(*client);
        }
        // Written as raw bytes, since a QString could not carry the byte that is not UTF-8.
        client->write(line + '\n');
        if (dropped) {
            // The cut connection cannot be used again; a new one shows that the service still
            // accepts clients.
            QVERIFY(client->waitForDisconnect());
            client = x.connect();
        }
        // On a kept connection this request follows the bad line, so its answer shows that the
        // service got past that line.
        QCOMPARE(x.outcome(x.call(*client, "status")), s("ok"));
        for (const QString& answer : client->lines()) {
            // The bad lines use id 77 and later calls use others, so an answer to a bad line would
            // be recognised by this prefix.
            QVERIFY(!answer.startsWith(s("{\"id\":77,")));
        }
        // A new connection after a cut has not paired, so the pairing can be checked only where
        // the old one was kept.
        if (paired && !dropped) {
            QCOMPARE(x.outcome(x.call(*client, "getProfile")), s("ok"));
        }
    }

    // Two clients asking at once: the second confirmation comes only after the first.
    void confirmationsAreAskedOneAtATime()
    {
        ApiFixture x;
        auto a = x.connect();
        auto b = x.connect();
        a->sendLine(s(R"({"id":1,"method":"hello","params":{"app":"a","name":"A","pairCode":"1111"}})"));
        b->sendLine(s(R"({"id":1,"method":"hello","params":{"app":"b","name":"B","pairCode":"2222"}})"));
        QVERIFY(a->waitFor([&]() { return !x.asks.empty(); }));
        // Both hellos have arrived: the second waits behind the first confirmation. The
        // second's request after its hello is answered once the hello has been read, and a
        // storage read asked now ends after the hello's own.
        b->sendLine(s(R"({"id":2,"method":"status"})"));
        QVERIFY(b->waitForLines(1));
        (void)await(x.f.store->hasKeyPair());
        // Both hellos have been read by now, so a single question means that the second is being
        // held back and not that it is still on its way.
        QCOMPARE(x.asks.size(), std::size_t(1));
        // Which of the two clients is asked about first is not fixed, so the code is remembered
        // and compared instead of being expected as 1111.
        const QString firstCode = x.asks.front().code;
        // The first question gets a no and the second a yes. That leaves one stored client in
        // either order, and a refusal must not block the question behind it.
        x.asks.front().answer->addResult(false);
        x.asks.front().answer->finish();
        x.asks.pop_front();
        QVERIFY(a->waitFor([&]() { return x.asks.size() == 1; }));
        QVERIFY(x.asks.front().code != firstCode);
        x.asks.front().answer->addResult(true);
        x.asks.front().answer->finish();
        // A has at least its hello answer, B its status answer and its hello answer. Events may
        // add lines, hence the lower bounds.
        QVERIFY(a->waitFor([&]() { return a->lines().size() >= 1 && b->lines().size() >= 2; }));
        QCOMPARE(await(x.f.store->loadIpcClients()).size(), 1);
    }

    void unpairedCallsAreRefused_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("outcome");
        const QString refused = s("not_paired: not_paired");
        // These methods touch the profile's data or its pairings and so need a paired connection;
        // the two rows after the loop work without one.
        for (const char* method :
             {"getProfile", "encrypt", "decrypt", "encryptFile", "decryptFile", "unlink", "setPeerInfo"}) {
            QTest::newRow(method) << s(method) << refused;
        }
        QTest::newRow("status") << s("status") << s("ok");
        QTest::newRow("show") << s("show") << s("ok");
    }
    void unpairedCallsAreRefused()
    {
        QFETCH(QString, method);
        QFETCH(QString, outcome);
        ApiFixture x;
        auto client = x.connect();
        // The same members go to each method, so that a refusal comes from the missing pairing and
        // not from a missing parameter.
        const base::Json response = x.call(
            *client, method.toUtf8().constData(),
            {{"recipient", base::toJson(x.bob.address())}, {"plaintext", "hi"}, {"armored", "x"}, {"path", "/x"}});
        QCOMPARE(x.outcome(response), outcome);
        // encrypt would have stored an outgoing message, so an empty list shows that the refusal
        // came first.
        QVERIFY(x.summaries().isEmpty());
    }

    void textRoundTrips()
    {
        ApiFixture x;
        auto client = x.connect();
        x.pair(*client);
        const QString bob = x.bob.address();
        // The address is sent in upper case, yet the message is found below under the usual form,
        // so the service normalises it before storing.
        const base::Json sealed = x.call(*client, "encrypt",
                                         {{"recipient", base::toJson(bob.toUpper())},
                                          {"plaintext", "for bob"},
                                          {"meta", {{"type", "qv-note"}, {"data", nullptr}, {"extra", 1}}}});
        QCOMPARE(x.outcome(sealed), s("ok"));
        // Opening the armor with Bob's keys shows that it was sealed for him and not merely
        // echoed.
        const app::EnvelopeContent opened = app::decryptEnvelope(x.text(sealed, "armored"), x.bob);
        QCOMPARE(opened.text, s("for bob"));
        // Of meta just type and data are passed on: extra is dropped, while a data member that is
        // null is kept as null.
        QCOMPARE(opened.meta, std::optional<QString>(s(R"({"type":"qv-note","data":null})")));
        const QList<app::ChatMessage> stored = x.messagesOf(bob);
        QCOMPARE(stored.size(), 1);
        // The client got the armor as its answer, so the message is already handed off and
        // delivered and a replay has nothing to send.
        QVERIFY(stored[0].outgoing() && stored[0].handedOff() && stored[0].delivered());

        const QString incoming = IntakeFixture::envelope(x.bob, x.own(), s("for alice"));
        const base::Json read = x.call(*client, "decrypt", {{"armored", base::toJson(incoming)}});
        QCOMPARE(x.outcome(read), s("ok"));
        QCOMPARE(x.text(read, "plaintext"), s("for alice"));
        QCOMPARE(x.text(read, "sender"), bob);
        // The time is the one written into the envelope by its sender, in milliseconds, not the
        // time of arrival.
        QVERIFY(read.at("result").at("sentAt") == 1'700'000'000'123);
        // An envelope without meta gives an answer without the member, not one set to null.
        QVERIFY(!read.at("result").contains("meta"));
        QCOMPARE(x.messagesOf(bob).size(), 2);

        // The block is set after one message has been read, so the count staying at 2 shows that
        // it stops new messages and leaves the earlier ones alone.
        await(x.f.store->setAddressBlocked(bob, true));
        const QString later = IntakeFixture::envelope(x.bob, x.own(), s("again"));
        QCOMPARE(x.outcome(x.call(*client, "decrypt", {{"armored", base::toJson(later)}})),
                 s("bad_request: cannot decrypt: SenderBlockedException(") + bob + QLatin1Char(')'));
        QCOMPARE(x.messagesOf(bob).size(), 2);
    }

    void badTextRequestsStoreNothing_data()
    {
        // The parameters are kept as text with <bob> in place of the address, which is filled in
        // once the fixture exists.
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("params");
        QTest::addColumn<QString>("outcomePrefix");
        QTest::newRow("no plaintext") << QByteArray("encrypt") << QByteArray(R"({"recipient":"<bob>"})")
                                      << s("bad_request: recipient and plaintext are required");
        QTest::newRow("empty meta type") << QByteArray("encrypt")
                                         << QByteArray(R"({"recipient":"<bob>","plaintext":"x","meta":{"type":""}})")
                                         << s("bad_request: meta.type is empty");
        QTest::newRow("meta not object") << QByteArray("encrypt")
                                         << QByteArray(R"({"recipient":"<bob>","plaintext":"x","meta":"t"})")
                                         << s("bad_request: meta must be an object with string \"type\"");
        // Outcomes are compared by their beginning, so a row may end where the detail of the error
        // starts.
        QTest::newRow("bad address") << QByteArray("encrypt")
                                     << QByteArray(R"({"recipient":"qv1notanaddress","plaintext":"x"})")
                                     << s("bad_address: ");
        QTest::newRow("no armor") << QByteArray("decrypt") << QByteArray(R"({"armored":"hello"})")
                                  << s("bad_request: cannot decrypt: ");
        QTest::newRow("empty armor") << QByteArray("decrypt") << QByteArray(R"({"armored":""})")
                                     << s("bad_request: armored is required");
        QTest::newRow("plaintext of wrong type")
            << QByteArray("encrypt") << QByteArray(R"({"recipient":"<bob>","plaintext":5})")
            << s("bad_request: recipient and plaintext are required");
        // A member of the wrong type counts as none: never "internal".
        QTest::newRow("hello name") << QByteArray("hello") << QByteArray(R"({"app":"a","name":5,"pairCode":"1234"})")
                                    << s("bad_request: app and name are required");
        QTest::newRow("hello code") << QByteArray("hello") << QByteArray(R"({"app":"a","name":"N","pairCode":1234})")
                                    << s("bad_request: pairCode (4 digits) is required for a new pairing");
        // The token is an object and so counts as none, which leads to the demand for a code; the
        // odd caps value does not change that.
        QTest::newRow("hello token") << QByteArray("hello")
                                     << QByteArray(R"({"app":"a","name":"N","token":{},"caps":"outgoing_file"})")
                                     << s("bad_request: pairCode (4 digits) is required for a new pairing");
        QTest::newRow("decrypt") << QByteArray("decrypt") << QByteArray(R"({"armored":5})")
                                 << s("bad_request: armored is required");
        QTest::newRow("encryptFile") << QByteArray("encryptFile") << QByteArray(R"({"recipient":"<bob>","path":[]})")
                                     << s("bad_request: recipient and path are required");
        QTest::newRow("decryptFile") << QByteArray("decryptFile") << QByteArray(R"({"path":true})")
                                     << s("bad_request: path is required");
        QTest::newRow("setPeerInfo") << QByteArray("setPeerInfo") << QByteArray(R"({"address":5,"name":"B"})")
                                     << s("bad_request: address and at least one of name/avatar are required");
        QTest::newRow("outgoingResult id")
            << QByteArray("outgoingResult") << QByteArray(R"({"pushId":1,"accepted":true})")
            << s("bad_request: pushId and accepted are required");
        // The id has the right type here, so the string "true" for accepted is the single cause of
        // the refusal.
        QTest::newRow("outgoingResult accepted")
            << QByteArray("outgoingResult") << QByteArray(R"({"pushId":"1-1","accepted":"true"})")
            << s("bad_request: pushId and accepted are required");
        // The reason is optional, so a number there is ignored. An id that belongs to no push is
        // not an error either, and the outcome is ok.
        QTest::newRow("outgoingResult reason")
            << QByteArray("outgoingResult") << QByteArray(R"({"pushId":"1-1","accepted":false,"reason":7})") << s("ok");
    }
    void badTextRequestsStoreNothing()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, params);
        QFETCH(QString, outcomePrefix);
        ApiFixture x;
        auto client = x.connect();
        // Paired first, so that a refusal comes from the parameters. The hello rows therefore run
        // on a connection that has already paired.
        x.pair(*client);
        QString text = QString::fromUtf8(params);
        text.replace(s("<bob>"), x.bob.address());
        const base::Json response = x.call(*client, method.constData(), base::parseJson(text.toUtf8(), s("params")));
        // Prints the real outcome on failure, since the bare condition would not show which answer
        // came back.
        QVERIFY2(x.outcome(response).startsWith(outcomePrefix), qPrintable(x.outcome(response)));
        QVERIFY(x.summaries().isEmpty());
    }

    void fileRoundTrips()
    {
        ApiFixture x;
        auto client = x.connect();
        x.pair(*client);
        const QString bob = x.bob.address();
        const QString source = x.plainFile(s("photo.jpg"), QByteArray(70'000, 'p'));
        const base::Json sealed =
            x.call(*client, "encryptFile",
                   {{"recipient", base::toJson(bob)}, {"path", base::toJson(source)}, {"note", " look "}});
        QCOMPARE(x.outcome(sealed), s("ok"));
        const QString copy = x.text(sealed, "path");
        const QString stored = x.text(sealed, "name");
        // The client gets a copy in the exchange folder, while the archive keeps its own file
        // under the same stored name, as the check of peerFiles shows.
        QVERIFY(copy.startsWith(x.ipc.filePath(s("ipc_exchange/"))));
        QVERIFY(stored.endsWith(s(".qvf")));
        const app::QvfInfo forBob = app::readQvfInfo(copy, x.bob);
        // The original file name and the trimmed note travel inside the sealed file; the name on
        // disk is a different one.
        QCOMPARE(forBob.name, s("photo.jpg"));
        QCOMPARE(forBob.note, std::optional<QString>(s("look")));
        QCOMPARE(x.peerFiles(bob), QStringList{stored});
        const QList<app::ChatMessage> sent = x.messagesOf(bob);
        QCOMPARE(sent.size(), 1);
        QVERIFY(sent[0].outgoing() && sent[0].delivered());
        // The message points to the archived file by its stored name, which ties the conversation
        // to the file in the peer's folder.
        QCOMPARE(sent[0].qvfName(), std::optional<QString>(stored));

        // The sender chose a name that would lead out of the target folder if it were used as a
        // path.
        const QString incoming = x.sealedFile(x.bob, {x.own()}, QByteArray("secret bytes"), s("../notes.txt"));
        const base::Json opened = x.call(*client, "decryptFile", {{"path", base::toJson(incoming)}});
        QCOMPARE(x.outcome(opened), s("ok"));
        const QString out = x.text(opened, "path");
        QVERIFY(out.startsWith(x.ipc.filePath(s("ipc_exchange/out/"))));
        // The slash becomes an underscore, so "../notes.txt" turns into the single file name
        // ".._notes.txt" and stays in its folder. The answer's name member still gives the
        // sender's text unchanged.
        QCOMPARE(QFileInfo(out).fileName(), s(".._notes.txt"));
        QFile plain(out);
        QVERIFY(plain.open(QIODevice::ReadOnly));
        QCOMPARE(plain.readAll(), QByteArray("secret bytes"));
        QCOMPARE(x.text(opened, "name"), s("../notes.txt"));
        // The size is that of the plaintext: "secret bytes" is 6 + 1 + 5 = 12 bytes.
        QVERIFY(opened.at("result").at("size") == 12);
        QCOMPARE(x.text(opened, "sender"), bob);
        QCOMPARE(x.messagesOf(bob).size(), 2);
    }

    // A decrypted file is the user's alone whatever the umask, and outlives
    // neither the client it went to, nor the service's stop, nor its run.
    void decryptedFilesAreKeptPrivateAndRemoved()
    {
        // With mask 022 new files usually get 0644 and folders 0755, so the modes checked below
        // can come only from the service itself. The mask belongs to the whole process; the
        // destructor restores it even when a failed check returns early.
        struct UmaskKept
        {
            mode_t previous = ::umask(022);
            ~UmaskKept() { (void)::umask(previous); }
        } umaskKept;
        ApiFixture x;
        auto first = x.connect();
        x.pair(*first);
        // A second client with an output of its own shows that one client's leaving removes that
        // client's files and no others.
        auto second = x.connect();
        x.pair(*second);
        const QString incoming = x.sealedFile(x.bob, {x.own()}, QByteArray("secret bytes"));
        const base::Json forFirst = x.call(*first, "decryptFile", {{"path", base::toJson(incoming)}});
        const base::Json forSecond = x.call(*second, "decryptFile", {{"path", base::toJson(incoming)}});
        QCOMPARE(x.outcome(forFirst), s("ok"));
        QCOMPARE(x.outcome(forSecond), s("ok"));
        const QString firstOut = x.text(forFirst, "path");
        const QString secondOut = x.text(forSecond, "path");
        const QString outputs = x.ipc.filePath(s("ipc_exchange/out"));
        QCOMPARE(x.modeOf(firstOut), 0600);
        QCOMPARE(x.modeOf(QFileInfo(firstOut).path()), 0700);
        QCOMPARE(x.modeOf(outputs), 0700);
        QCOMPARE(x.modeOf(x.ipc.filePath(s("ipc_exchange"))), 0700);

        // Destroying the client closes its connection. The service notices this later, so the
        // removal is checked with a retry.
        first.reset();
        QTRY_VERIFY(!QFileInfo::exists(QFileInfo(firstOut).path()));
        // The second client is still connected, so its plaintext must stay readable.
        QVERIFY(QFileInfo::exists(secondOut));

        QFuture<void> stopped = x.api->stop();
        x.timers.advance(std::chrono::milliseconds(20));
        await(stopped);
        // The whole output folder goes, along with the second client's file, although that client
        // had not disconnected.
        QVERIFY(!QFileInfo::exists(outputs));

        // Left by a run that ended abruptly.
        QVERIFY(QDir().mkpath(outputs + s("/left")));
        QFile left(outputs + s("/left/plain.txt"));
        QVERIFY(left.open(QIODevice::WriteOnly));
        left.close();
        // No client owns this leftover any more, so the start has to clear the folder before new
        // outputs are made.
        await(x.api->start());
        QVERIFY(!QFileInfo::exists(outputs));
    }

    void badFileRequestsWriteNothing_data()
    {
        // A row holds a number and not the request, because the files and addresses are made by
        // the fixture, which does not exist while the table is built.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("outcomePrefix");
        QTest::newRow("content link") << 0 << s("bad_request: cannot read content://x/1: ");
        QTest::newRow("missing file") << 1 << s("bad_request: file not found: ");
        QTest::newRow("not sealed") << 2 << s("bad_request: cannot decrypt: ");
        QTest::newRow("blocked sender") << 3 << s("internal: SenderBlockedException(");
        QTest::newRow("encrypt to bad address") << 4 << s("bad_address: ");
    }
    void badFileRequestsWriteNothing()
    {
        QFETCH(int, kind);
        QFETCH(QString, outcomePrefix);
        ApiFixture x;
        auto client = x.connect();
        x.pair(*client);
        const QString bob = x.bob.address();
        base::Json response;
        switch (kind) {
        case 0:
            response = x.call(*client, "decryptFile", {{"path", "content://x/1"}});
            break;
        case 1:
            response = x.call(*client, "decryptFile", {{"path", base::toJson(x.f.dir.filePath(s("none.qvf")))}});
            break;
        case 2:
            response = x.call(*client, "decryptFile",
                              {{"path", base::toJson(x.plainFile(s("junk.qvf"), QByteArray("QVF1 junk")))}});
            break;
        // The braces end the scope of path before the next label, since a jump past its
        // initialisation does not compile.
        case 3: {
            // Sealed correctly and for Alice, so the block on its sender is the one reason to
            // refuse this file.
            await(x.f.store->setAddressBlocked(bob, true));
            const QString path = x.sealedFile(x.bob, {x.own()}, QByteArray("secret"));
            response = x.call(*client, "decryptFile", {{"path", base::toJson(path)}});
            break;
        }
        default:
            response =
                x.call(*client, "encryptFile",
                       {{"recipient", "qv1broken"}, {"path", base::toJson(x.plainFile(s("a.txt"), QByteArray("a")))}});
        }
        QVERIFY2(x.outcome(response).startsWith(outcomePrefix), qPrintable(x.outcome(response)));
        // A refused file must not leave a conversation behind either, whichever step refused it.
        QVERIFY(x.summaries().isEmpty());
        // If the folder was not created the listing is simply empty, so that case passes too.
        QDir out(x.ipc.filePath(s("ipc_exchange/out")));
        QVERIFY(out.entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
        // Outputs are written one level down, each in its own folder. An empty folder may remain
        // after a failure, but no file may be in it.
        for (const QString& sub : out.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QVERIFY2(QDir(out.filePath(sub)).isEmpty(), "a plaintext was written");
        }
    }

    void peerInfoNamesKnownPeersOnly()
    {
        ApiFixture x;
        auto client = x.connect();
        x.pair(*client);
        const QString bob = x.bob.address();
        const QString carol = x.carol.address();
        // Carol has a conversation, Bob has nothing.
        (void)await(
            app::intakeIncomingEnvelope(x.services(), IntakeFixture::envelope(x.carol, x.own(), s("hi")), x.alice));
        const base::Json avatar = base::toJson(base::toBase64("img"));
        const base::Json unknown =
            x.call(*client, "setPeerInfo", {{"address", base::toJson(bob)}, {"name", "Bob"}, {"avatar", avatar}});
        // An unknown peer is not an error: the call succeeds and reports applied as false, and the
        // check below shows that no avatar was kept.
        QVERIFY(unknown.at("result").at("applied") == false);
        QVERIFY(!await(x.f.store->contactAvatar(bob)));
        // Carol is known through her conversation alone, without being a contact; naming her
        // creates the contact. The upper-case address must find her as well.
        const base::Json named =
            x.call(*client, "setPeerInfo",
                   {{"address", base::toJson(carol.toUpper())}, {"name", "Carol"}, {"avatar", avatar}});
        QVERIFY(named.at("result").at("applied") == true);
        const QList<app::Contact> contacts = await(x.f.store->loadContacts());
        // One contact, so the earlier call for Bob added none.
        QCOMPARE(contacts.size(), 1);
        QCOMPARE(contacts[0].name(), s("Carol"));
        QVERIFY(await(x.f.store->contactAvatar(carol)).has_value());
        // For the user's own address the name becomes the profile's display name and not a
        // contact.
        const base::Json own = x.call(*client, "setPeerInfo", {{"address", base::toJson(x.own())}, {"name", "Al"}});
        QVERIFY(own.at("result").at("applied") == true);
        QCOMPARE(x.f.flags.displayName(), std::optional<QString>(s("Al")));
        // An address without name or avatar asks for no change, so it is refused before it matters
        // whether the peer is known.
        QCOMPARE(x.outcome(x.call(*client, "setPeerInfo", {{"address", base::toJson(bob)}})),
                 s("bad_request: address and at least one of name/avatar are required"));
    }

    void stopTellsEveryConnection()
    {
        ApiFixture x;
        auto unpaired = x.connect();
        // The fixture stored Alice's identity, and status reports this even to a client that has
        // not paired.
        QVERIFY(x.call(*unpaired, "status").at("result").at("identity") == true);
        QFuture<void> stopped = x.api->stop();
        // The event must reach connections that have not paired too, and it comes before the
        // connection is closed.
        QVERIFY(unpaired->waitFor([&]() { return x.sawEvent(*unpaired, s("shutting_down")); }));
        // The stop waits on timers the test controls, so the await would not end without this
        // step.
        x.timers.advance(std::chrono::milliseconds(20));
        await(stopped);
        QVERIFY(unpaired->waitForDisconnect());
        QVERIFY(!x.api->isBound());
    }
};

QV_TEST_CLASS(LocalApiServiceTest)
#include "local_api_service_test.moc"
