/*
 * Runs the passkey service through registration, sign-in, index publishing and the signal that
 * another window wrote to the vault. Most tests fill a fixture's vault, start an asynchronous
 * service call, await it, then compare the returned record, the vault's contents and the calls the
 * fake program logged. Signatures are checked with the public key from registration or derivation,
 * so signing and key derivation are tested together. Refusals are compared as text made of the
 * error's name and message, and several tests also check that the vault was left as it was.
 */
#include "tests/app_passkey/passkey_fixture.h"

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/json.h"
#include "engine/message_ports.h"
#include "hollin/src/bip39.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"
#include "tests/support/webauthn_peer.h"

#include <QProcess>
#include <QTest>

using app::PasskeyService;
using app::VaultRecord;
using hollin::PasskeyAssertionRequest;
using hollin::PasskeyCreationRequest;
using hollin::WebAuthnRequestException;
using namespace std::chrono_literals;

namespace {

// Builds a request whose names carry outer spaces, so a test can see that they are trimmed before
// being stored. The user id decides whether a registration adds a record or replaces one, so tests
// vary it on purpose.
PasskeyCreationRequest creation(const QString& userId, const QString& rpId = QStringLiteral("example.com"))
{
    PasskeyCreationRequest r;
    r.rpId = rpId;
    r.rpName = QStringLiteral("  Example  ");
    r.userId = userId;
    r.userName = QStringLiteral(" alice ");
    r.userDisplayName = QString();
    r.challenge = QStringLiteral("Y2hhbGxlbmdl");
    return r;
}

// Builds a stored passkey without going through registration, which allows key indexes that
// registration would not produce. No keyIndex leaves the field out entirely, which is a different
// case from text that fails to parse.
VaultRecord passkeyRecord(const QString& id, const QString& rpId, const std::optional<QString>& keyIndex,
                          const QString& credentialId = QStringLiteral("AQ"))
{
    VaultRecord::Init init;
    init.id = id;
    init.kind = QStringLiteral("passkey");
    init.title = rpId;
    init.fields.insert(QStringLiteral("rpId"), rpId);
    // Made from the record id, so these handles differ from each other and from the user ids the
    // tests register. A registration next to such records therefore adds one and does not replace
    // any.
    init.fields.insert(QStringLiteral("userHandle"), QStringLiteral("u-") + id);
    init.fields.insert(QStringLiteral("credentialId"), credentialId);
    if (keyIndex) {
        init.fields.insert(QStringLiteral("keyIndex"), *keyIndex);
    }
    init.createdAt = QDateTime::fromMSecsSinceEpoch(1'600'000'000'000);
    init.updatedAt = init.createdAt;
    return VaultRecord(init);
}

// Turns a refusal into "name: message" so that one comparison covers both parts. Only
// WebAuthnRequestException is caught; another exception type passes through and fails the test. A
// run that completes gives "no failure", which matches no expected error.
QString domErrorOf(const std::function<void()>& run)
{
    try {
        run();
    } catch (const WebAuthnRequestException& e) {
        return e.name() + QStringLiteral(": ") + e.message();
    }
    return QStringLiteral("no failure");
}

QByteArray fromB64Url(const std::string& text)
{
    return hollin::webauthn::base64UrlDecode(QString::fromStdString(text));
}

} // namespace

// The class has no members, so tests share nothing through it. Qt Test runs a slot once for each
// row of the slot with the same name plus "_data", and QFETCH and QTEST read that row's columns.
class PasskeyServiceTest final : public QObject
{
    Q_OBJECT

private slots:
    // Follows one credential from creation to a verified sign-in. The second half gets only the
    // record and a fixture with the same phrase, which shows that the private key need not be
    // stored: phrase and record are enough to derive it again.
    void aRegisteredPasskeySignsInWithTheSameKey()
    {
        qvtest::ServiceFixture f;
        const app::PasskeyRegistration reg =
            qvtest::await(f.service.registerPasskey(creation(QStringLiteral("dXNlcg"))));
        const VaultRecord& record = reg.record;
        QCOMPARE(record.kind(), QStringLiteral("passkey"));
        QCOMPARE(record.title(), QStringLiteral("Example"));
        // Compares the order of the fields as well as their names. The request's empty display
        // name leaves no field behind.
        QCOMPARE(record.fields().keys(), (QStringList{QStringLiteral("rpId"), QStringLiteral("rpName"),
                                                      QStringLiteral("userName"), QStringLiteral("userHandle"),
                                                      QStringLiteral("credentialId"), QStringLiteral("keyIndex")}));
        QCOMPARE(record.fields().value(QStringLiteral("rpName")), QStringLiteral("Example"));
        QCOMPARE(record.fields().value(QStringLiteral("userName")), QStringLiteral("alice"));
        QCOMPARE(record.fields().value(QStringLiteral("userHandle")), QStringLiteral("dXNlcg"));
        QCOMPARE(record.fields().value(QStringLiteral("keyIndex")), QStringLiteral("0"));
        QCOMPARE(record.fields().value(QStringLiteral("credentialId")), reg.key.credentialIdB64());
        // Exact equality works because the fixture's clock moves only when a test advances it.
        QCOMPARE(record.createdAt(), f.clock.now());
        QCOMPARE(f.records(), QList<VaultRecord>{record});

        // The registration hands back the derived credential.
        const base::Json created =
            base::Json::parse(PasskeyService::registrationResponse(reg.key, QStringLiteral("https://example.com"),
                                                                   creation(QStringLiteral("dXNlcg")))
                                  .toStdString());
        QCOMPARE(QString::fromStdString(created["id"].get<std::string>()), reg.key.credentialIdB64());

        // A later engine (a new service, nothing cached) derives the same key from the record.
        qvtest::ServiceFixture other;
        // This fixture's vault is empty, so the key can come only from the record passed in and
        // the seed of the shared phrase.
        const hollin::webauthn::PasskeyKey key = qvtest::await(other.service.keyFor(record));
        QCOMPARE(key.credentialIdB64(), reg.key.credentialIdB64());
        QCOMPARE(key.publicX(), reg.key.publicX());

        PasskeyAssertionRequest get;
        get.rpId = QStringLiteral("example.com");
        get.challenge = QStringLiteral("c2lnbg");
        // With no hash given, the signature has to cover the hash of the clientDataJSON in this
        // same answer. That is why the decoded JSON is handed to the verification below.
        const base::Json answer = base::Json::parse(
            PasskeyService::assertionResponse(std::nullopt, key, QStringLiteral("https://example.com"), record, get)
                .toStdString());
        const base::Json& response = answer["response"];
        const QByteArray clientData = fromB64Url(response["clientDataJSON"].get<std::string>());
        QVERIFY(clientData.contains("\"type\":\"webauthn.get\""));
        // The handle comes back as it was registered: "dXNlcg" is base64url for the bytes "user".
        QCOMPARE(fromB64Url(response["userHandle"].get<std::string>()), QByteArray("user"));
        QVERIFY(qvtest::verifiedElsewhere(key.publicX(), key.publicY(),
                                          fromB64Url(response["authenticatorData"].get<std::string>()), clientData,
                                          fromB64Url(response["signature"].get<std::string>())));
    }

    // When the caller supplies the client data hash, that hash must be signed and not one computed
    // from the JSON in the answer. The test checks both directions, since a valid signature alone
    // would not show which hash went in.
    void thePlatformsClientDataHashIsSigned()
    {
        qvtest::ServiceFixture f;
        const app::PasskeyRegistration reg = qvtest::await(f.service.registerPasskey(creation(QStringLiteral("dQ"))));
        PasskeyAssertionRequest get;
        get.rpId = QStringLiteral("example.com");
        get.challenge = QStringLiteral("c2lnbg");
        // 32 bytes, the length of a SHA-256 digest. The repeated byte makes it differ from the
        // hash of the answer's own JSON.
        const QByteArray hash = QByteArray(32, '\x5a');
        const base::Json answer = base::Json::parse(
            PasskeyService::assertionResponse(hash, reg.key, QStringLiteral("https://example.com"), reg.record, get)
                .toStdString());
        const QByteArray authData = fromB64Url(answer["response"]["authenticatorData"].get<std::string>());
        const QByteArray signature = fromB64Url(answer["response"]["signature"].get<std::string>());
        // An uncompressed P-256 point is the byte 0x04 followed by X and then Y.
        const QByteArray point = QByteArray(1, '\x04') + reg.key.publicX() + reg.key.publicY();
        // The signed message is the authenticator data followed directly by the hash, in that
        // order.
        QVERIFY(base::crypto::p256VerifyDer(point, QByteArray(authData + hash), signature));
        const QByteArray ownHash =
            hollin::webauthn::sha256Bytes(fromB64Url(answer["response"]["clientDataJSON"].get<std::string>()));
        // If the supplied hash were ignored, this second check would succeed and the test would
        // fail here.
        QVERIFY(!base::crypto::p256VerifyDer(point, QByteArray(authData + ownHash), signature));
    }

    void theNextIndexFollowsTheHighestOfTheSite_data()
    {
        QTest::addColumn<QStringList>("siteIndexes"); // "-" for a record without one
        QTest::addColumn<QString>("expected");
        QTest::newRow("first") << QStringList() << QStringLiteral("0");
        // The highest readable index counts, not the number of records: from 0, 3 and "x" the text
        // is skipped, 3 wins and the new index is 3 + 1 = 4. Counting the records would give 3,
        // which is already taken.
        QTest::newRow("0, 3 and unparsable")
            << QStringList{QStringLiteral("0"), QStringLiteral("3"), QStringLiteral("x")} << QStringLiteral("4");
        QTest::newRow("missing only") << QStringList{QStringLiteral("-")} << QStringLiteral("0");
        // Adding one to -5 would give -4, an index that key derivation refuses, so the site starts
        // at 0 instead.
        QTest::newRow("negative") << QStringList{QStringLiteral("-5")} << QStringLiteral("0");
    }

    void theNextIndexFollowsTheHighestOfTheSite()
    {
        QFETCH(QStringList, siteIndexes);
        qvtest::ServiceFixture f;
        int n = 0;
        for (const QString& index : siteIndexes) {
            // The stored site is "Example.com " with a capital and a trailing space, while the
            // request says "example.com". Unless both are normalised before comparison, the "0, 3
            // and unparsable" row would get 0. The counter gives each record its own id, so that
            // no upsert overwrites the one before.
            qvtest::await(f.vault.upsert(
                passkeyRecord(QString::number(++n), QStringLiteral("Example.com "),
                              index == QLatin1String("-") ? std::nullopt : std::optional<QString>(index))));
        }
        // Another site's indexes are its own.
        qvtest::await(
            f.vault.upsert(passkeyRecord(QStringLiteral("other"), QStringLiteral("other.org"), QStringLiteral("9"))));
        const app::PasskeyRegistration reg = qvtest::await(f.service.registerPasskey(creation(QStringLiteral("bmV3"))));
        QTEST(reg.record.fields().value(QStringLiteral("keyIndex")), "expected");
    }

    // The stored index is the largest signed 64-bit value, so adding one would overflow.
    // Registration has to fail before it writes, which the unchanged count of one record confirms.
    void theLastPossibleIndexIsRefusedNotWrapped()
    {
        qvtest::ServiceFixture f;
        qvtest::await(f.vault.upsert(
            passkeyRecord(QStringLiteral("1"), QStringLiteral("example.com"), QStringLiteral("9223372036854775807"))));
        auto run = f.service.registerPasskey(creation(QStringLiteral("bmV3")));
        // The failure surfaces when the result is awaited, not when registration is called, so the
        // await has to happen inside domErrorOf.
        QCOMPARE(domErrorOf([&] { (void)qvtest::await(run); }), QStringLiteral("UnknownError: bad keyIndex"));
        QCOMPARE(f.records().size(), 1);
    }

    void anExcludedStoredCredentialBlocksOnlyItsSite()
    {
        qvtest::ServiceFixture f;
        qvtest::await(f.vault.upsert(passkeyRecord(QStringLiteral("1"), QStringLiteral("example.com"),
                                                   QStringLiteral("0"), QStringLiteral("c2l0ZQ"))));
        qvtest::await(f.vault.upsert(passkeyRecord(QStringLiteral("2"), QStringLiteral("other.org"),
                                                   QStringLiteral("0"), QStringLiteral("b3RoZXI"))));
        PasskeyCreationRequest r = creation(QStringLiteral("bmV3"));
        // The other site's credential comes first, so a check that stopped at the first entry
        // would miss the one that does block.
        r.excludeCredentials = {{QStringLiteral("b3RoZXI")}, {QStringLiteral("c2l0ZQ")}};
        auto blocked = f.service.registerPasskey(r);
        QCOMPARE(domErrorOf([&] { (void)qvtest::await(blocked); }),
                 QStringLiteral("InvalidStateError: credential already registered"));
        QCOMPARE(f.records().size(), 2);

        // Now only the credential stored for other.org is excluded, and that must not block
        // example.com. The site already has index 0, so the new record gets 1 and the vault grows
        // from two records to three.
        r.excludeCredentials = {{QStringLiteral("b3RoZXI")}};
        const app::PasskeyRegistration reg = qvtest::await(f.service.registerPasskey(r));
        QCOMPARE(reg.record.fields().value(QStringLiteral("keyIndex")), QStringLiteral("1"));
        QCOMPARE(f.records().size(), 3);
    }

    // The same site and user id select the existing record. Its id, title and creation time stay,
    // while the key index, site name and update time change. The title therefore still reads
    // "Example" after rpName has become "Renamed".
    void aSecondCreationForTheSameAccountReplacesItsCredential()
    {
        qvtest::ServiceFixture f;
        const app::PasskeyRegistration first = qvtest::await(f.service.registerPasskey(creation(QStringLiteral("dQ"))));
        // Without this step the creation and update times would be equal, and the checks below
        // could not tell which of them was kept.
        f.clock.advance(5s);
        PasskeyCreationRequest again = creation(QStringLiteral("dQ"));
        again.rpName = QStringLiteral("Renamed");
        const app::PasskeyRegistration second = qvtest::await(f.service.registerPasskey(again));
        QCOMPARE(second.record.id(), first.record.id());
        QCOMPARE(second.record.title(), QStringLiteral("Example"));
        QCOMPARE(second.record.createdAt(), first.record.createdAt());
        QCOMPARE(second.record.updatedAt(), f.clock.now());
        // The replaced record's index 0 still counts when the next one is chosen. Reusing 0 would
        // derive the old key again, and the credential id would not change.
        QCOMPARE(second.record.fields().value(QStringLiteral("keyIndex")), QStringLiteral("1"));
        QCOMPARE(second.record.fields().value(QStringLiteral("rpName")), QStringLiteral("Renamed"));
        QVERIFY(second.key.credentialIdB64() != first.key.credentialIdB64());
        QCOMPARE(f.records(), QList<VaultRecord>{second.record});
    }

    // Both registrations start before either is awaited. If they could interleave between reading
    // the vault and writing to it, both would find it empty and take index 0. The results also fix
    // the order: the call made first gets 0. The user ids differ, so the second adds a record and
    // does not replace the first.
    void overlappingRegistrationsGetDistinctIndexes()
    {
        qvtest::ServiceFixture f;
        auto a = f.service.registerPasskey(creation(QStringLiteral("YQ")));
        auto b = f.service.registerPasskey(creation(QStringLiteral("Yg")));
        QCOMPARE(qvtest::await(a).record.fields().value(QStringLiteral("keyIndex")), QStringLiteral("0"));
        QCOMPARE(qvtest::await(b).record.fields().value(QStringLiteral("keyIndex")), QStringLiteral("1"));
        QCOMPARE(f.records().size(), 2);
    }

    void aRecordWithoutAReadableIndexCannotSignIn_data()
    {
        QTest::addColumn<std::optional<QString>>("index");
        QTest::addColumn<QString>("failure");
        QTest::newRow("missing") << std::optional<QString>() << QStringLiteral("UnknownError: bad keyIndex");
        QTest::newRow("text") << std::optional<QString>(QStringLiteral("one"))
                              << QStringLiteral("UnknownError: bad keyIndex");
    }

    // A missing index and an unreadable one give the same error, with no fallback to 0, which
    // would sign with a different credential's key. "-1" does parse, so it gets as far as the
    // derivation. The match on "index" is case-sensitive, so the text "bad keyIndex" would not
    // satisfy it.
    void aRecordWithoutAReadableIndexCannotSignIn()
    {
        QFETCH(std::optional<QString>, index);
        qvtest::ServiceFixture f;
        auto key = f.service.keyFor(passkeyRecord(QStringLiteral("1"), QStringLiteral("example.com"), index));
        QTEST(domErrorOf([&] { (void)qvtest::await(key); }), "failure");
        // A negative index is the derivation's own refusal.
        QVERIFY(qvtest::failureOf(f.service.keyFor(passkeyRecord(QStringLiteral("1"), QStringLiteral("example.com"),
                                                                 QStringLiteral("-1"))))
                    .contains(QLatin1String("index")));
    }

    void sessionLifetimesFollowTheRelockSetting_data()
    {
        QTest::addColumn<qint64>("relock");
        QTest::addColumn<qint64>("ttlMs");
        QTest::addColumn<qint64>("freshWindowMs");
        // Relocking at once still gives a session of 60 s, but the fresh window is only 30 s. It
        // therefore depends on the setting itself and cannot be worked out from the session length
        // alone.
        QTest::newRow("at once") << qint64(0) << qint64(60'000) << qint64(30'000);
        // A negative setting means no relock; both times are then capped at 24 hours, which is
        // 86,400,000 ms.
        QTest::newRow("never") << qint64(-1) << qint64(86'400'000) << qint64(86'400'000);
        // The fresh window has a floor of 30 s, so at 20 s it is longer than the session. At 45 s
        // the setting is above the floor and both values are 45,000 ms.
        QTest::newRow("20 s") << qint64(20) << qint64(20'000) << qint64(30'000);
        QTest::newRow("30 s") << qint64(30) << qint64(30'000) << qint64(30'000);
        QTest::newRow("45 s") << qint64(45) << qint64(45'000) << qint64(45'000);
    }

    void sessionLifetimesFollowTheRelockSetting()
    {
        QFETCH(qint64, relock);
        const std::chrono::milliseconds ttl = app::detail::passkeySessionTtl(relock);
        QTEST(qint64(ttl.count()), "ttlMs");
        QTEST(qint64(app::detail::passkeyFreshWindow(relock, ttl).count()), "freshWindowMs");
    }

    // The expected values assume the 45 s relock setting made in the test. In the foreground both
    // times are a full day whatever the setting; just after leaving both are 45,000 ms; otherwise
    // the session length is kept but freshMs is 0, so that publish grants no fresh time.
    void publishingSendsTheIndexWithItsWindows_data()
    {
        QTest::addColumn<bool>("foreground");
        QTest::addColumn<bool>("justLeft");
        QTest::addColumn<qint64>("ttlMs");
        QTest::addColumn<qint64>("freshMs");
        QTest::newRow("foreground") << true << false << qint64(86'400'000) << qint64(86'400'000);
        QTest::newRow("just left") << false << true << qint64(45'000) << qint64(45'000);
        QTest::newRow("neither") << false << false << qint64(45'000) << qint64(0);
    }

    void publishingSendsTheIndexWithItsWindows()
    {
        QFETCH(bool, foreground);
        QFETCH(bool, justLeft);
        qvtest::ServiceFixture f;
        f.flags.setRelockSeconds(45);
        f.flags.setBiometricsEnabled(true);
        const app::PasskeyRegistration reg = qvtest::await(f.service.registerPasskey(creation(QStringLiteral("dQ"))));
        // The note copies all of a passkey's fields, including site and key index, and differs in
        // kind. It can be kept out of the index only by its kind, not by a missing field.
        VaultRecord note = passkeyRecord(QStringLiteral("note"), QStringLiteral("example.com"), QStringLiteral("7"));
        qvtest::await(f.vault.upsert(VaultRecord(VaultRecord::Init{.id = note.id(),
                                                                   .kind = QStringLiteral("note"),
                                                                   .title = QStringLiteral("n"),
                                                                   .fields = note.fields(),
                                                                   .createdAt = note.createdAt(),
                                                                   .updatedAt = note.updatedAt()})));
        qvtest::await(f.service.publishIndex({.foreground = foreground, .justLeft = justLeft}));

        // The main engine asks for outside changes before it sends, so that the index is built
        // from a vault that includes them. The list is exact, which also shows that the
        // registration above made no calls of its own.
        QCOMPARE(f.program.methods(), (QStringList{QStringLiteral("takeVaultChanged"), QStringLiteral("setIndex")}));
        const engine::EncodableValue& args = f.program.last(QStringLiteral("setIndex"))->arguments;
        QCOMPARE(args.member(QStringLiteral("slot")), engine::EncodableValue(QStringLiteral("main")));
        QTEST(qint64(*args.member(QStringLiteral("ttlMs")).integer()), "ttlMs");
        QTEST(qint64(*args.member(QStringLiteral("freshMs")).integer()), "freshMs");
        // The window after leaving follows the relock setting, whatever this publish sends.
        QCOMPARE(qint64(*args.member(QStringLiteral("freshWindowMs")).integer()), qint64(45'000));
        QCOMPARE(args.member(QStringLiteral("biometrics")), engine::EncodableValue(true));
        const engine::EncodableValue recordList = args.member(QStringLiteral("records"));
        const auto* records = recordList.getIf<engine::EncodableList>();
        QVERIFY(records);
        // Two records are in the vault, and only the passkey may be sent.
        QCOMPARE(records->size(), std::size_t{1});
        app::PasskeyIndexUpdate expected;
        // The expected entry goes through the same two conversions as the published one. This
        // checks that the right record is sent in the right shape, but a mistake inside those
        // conversions would show up on both sides.
        expected.records = {PasskeyService::indexEntryOf(reg.record)};
        const engine::EncodableValue expectedList = app::passkeyIndexMap(expected).member(QStringLiteral("records"));
        QCOMPARE(records->front(), expectedList.getIf<engine::EncodableList>()->front());
        // The request had no display name, and the user name "alice" is not put in its place.
        QCOMPARE(records->front().member(QStringLiteral("displayName")), engine::EncodableValue(QString()));
    }

    // The slot is read when publishing, so a profile adopted after the service was built is the
    // one that counts. The fixture stores a phrase only for the main profile, so this also shows
    // that publishing needs no seed.
    void theDecoyProfilePublishesItsOwnSlot()
    {
        qvtest::ServiceFixture f;
        f.scope.adopt(app::ProfileSlot::decoy);
        qvtest::await(f.service.publishIndex());
        QCOMPARE(f.program.last(QStringLiteral("setIndex"))->arguments.member(QStringLiteral("slot")),
                 engine::EncodableValue(QStringLiteral("decoy")));
        qvtest::await(f.service.clearIndex());
        QCOMPARE(f.program.methods().last(), QStringLiteral("clearIndex"));
    }

    void theProviderWriteSignalReachesTheMainWindow()
    {
        qvtest::ServiceFixture main;
        const QString port = app::kPasskeyProviderWrotePort.toString();
        engine::MessagePortRegistry& registry = engine::MessagePortRegistry::instance();
        // Stopping before any start must not be counted. If it took the count to -1, two starts
        // and a stop would end at 0 and close the port, and the check below would fail.
        main.service.stopListeningProviderWrites(); // without a port: nothing
        QVERIFY(!registry.hasPort(port));
        main.service.listenProviderWrites();
        main.service.listenProviderWrites();
        // Starts are counted: two starts and one stop leave one listener, so the port stays
        // registered.
        main.service.stopListeningProviderWrites();
        QVERIFY(registry.hasPort(port));

        // The passkey window wrote: the main window takes the mark and reloads.
        main.program.vaultChanged = true;
        const std::int64_t revision = main.vault.revision().value();
        const std::int64_t backups = main.flags.backupChangeCount();
        PasskeyService::signalProviderWrote();
        // The signal arrives through the event loop, so the checks have to wait for it. The
        // revision gets a wait of its own because the reload may finish after the log line
        // appears.
        QTRY_COMPARE_WITH_TIMEOUT(main.debugLines, QStringList{QStringLiteral("[Passkey] provider wrote to the vault")},
                                  10000);
        QCOMPARE(main.program.methods(), QStringList{QStringLiteral("takeVaultChanged")});
        QTRY_COMPARE_WITH_TIMEOUT(main.vault.revision().value(), revision + 1, 10000);
        // A write made by the other window also counts as a change for backup.
        QCOMPARE(main.flags.backupChangeCount(), backups + 1);

        // Nothing remembered: nothing reloads.
        qvtest::await(main.service.absorbInbox());
        QCOMPARE(main.vault.revision().value(), revision + 1);

        main.service.stopListeningProviderWrites();
        QVERIFY(!registry.hasPort(port));
        // Nobody listens: the registry has no port to post to, so nothing happens, then or later.
        PasskeyService::signalProviderWrote();
        // The two calls are the one caused by the signal and the one from absorbInbox(). The last
        // signal adds none.
        QCOMPARE(main.program.calls.size(), 2);
    }

    // With mainEngine false the service publishes without asking for the mark. Asking would clear
    // it, and the main window would then never learn that the vault had changed.
    void thePasskeyWindowTakesNothingIn()
    {
        qvtest::ServiceFixture window(qvtest::kPhrase, false);
        window.program.vaultChanged = true;
        qvtest::await(window.service.publishIndex());
        QCOMPARE(window.program.methods(), QStringList{QStringLiteral("setIndex")});
        QVERIFY(window.program.vaultChanged);
    }

    // A cached seed must not outlive a change of profile. The decoy slot has no phrase at first,
    // so a leftover main seed would show up as a success where an error is expected. Once the
    // decoy has its own phrase the seed differs, and returning to the main profile gives the first
    // seed again.
    void theSeedIsDroppedWithTheProfile()
    {
        qvtest::ServiceFixture f;
        const QByteArray mainSeed = qvtest::await(f.seed.seed()).toByteArray();
        f.scope.adopt(app::ProfileSlot::decoy);
        QCOMPARE(qvtest::failureOf(f.seed.seed()), QStringLiteral("Mnemonic is not stored"));
        f.writeSecure(app::ProfileSlot::decoy, QStringLiteral("mnemonic"), qvtest::kOtherPhrase);
        QVERIFY(qvtest::await(f.seed.seed()).toByteArray() != mainSeed);
        f.scope.adopt(app::ProfileSlot::main);
        QCOMPARE(qvtest::await(f.seed.seed()).toByteArray(), mainSeed);
    }
};

QV_TEST_CLASS(PasskeyServiceTest)
#include "passkey_service_test.moc"
