#include "app/services/passkey_channel.h"

#include "engine/messenger.h"
#include "engine/method_channel.h"
#include "tests/support/await_future.h"
#include "tests/support/test_main.h"

#include <QTest>

#include <functional>

using app::PasskeyChannel;
using app::PasskeyChannelError;
using app::PasskeyPlatformRequest;
using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodCall;
using engine::MethodResult;

// QTest::addColumn and QFETCH carry column values in a QVariant, which accepts these two types
// only once they are declared as metatypes.
Q_DECLARE_METATYPE(engine::EncodableValue)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

using Answer = std::function<void(const MethodCall&, MethodResult&)>;

// A program side whose every answer the test decides.
struct Program
{
    // The order of the members matters: host and channel are built from the two ends of this bus,
    // so it must be constructed before them and destroyed after them. For the same reason
    // debugLines stands ahead of the channel whose callback appends to it.
    engine::MessageBus bus;
    engine::MethodChannel host{bus.host(), app::kPasskeyChannelName.toString()};
    QList<MethodCall> calls;
    QStringList debugLines;
    // The callback holds this, as does the handler installed by answer(), so a Program has to stay
    // where it was created.
    PasskeyChannel channel{bus.app(), [this](const QString& line) { debugLines << line; }};

    // Installs the reply for the calls that follow. It may be called again in mid-test to change
    // the answer, while calls keeps growing across such changes.
    void answer(Answer a)
    {
        host.setMethodCallHandler([this, a](const MethodCall& call, MethodResult result) {
            // Recorded before the answer runs, so an exchange that ends in an error is listed too.
            calls.append(call);
            a(call, result);
        });
    }
    void answerWith(EncodableValue value)
    {
        answer([value](const MethodCall&, MethodResult& r) { r.success(value); });
    }
};

// Turns a channel failure into its code, so that QCOMPARE can show it. Only PasskeyChannelError is
// caught; an exception of another type passes through. A run that does not throw yields a text
// that differs from the codes expected here, so the comparison fails visibly.
QString errorCodeOf(const std::function<void()>& run)
{
    try {
        run();
    } catch (const PasskeyChannelError& e) {
        return e.code();
    }
    return QStringLiteral("no failure");
}

} // namespace

class PasskeyChannelTest final : public QObject
{
    Q_OBJECT

private slots:
    void requestsFromTheProgram_data()
    {
        QTest::addColumn<EncodableValue>("map");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("create");
        QTest::addColumn<bool>("unlock");
        QTest::addColumn<std::optional<QString>>("fallbackRpId");

        // The mode is fixed at "sign", so rows built with this differ only in their origin and
        // thus in fallbackRpId.
        const auto withOrigin = [](const QString& origin) {
            return EncodableValue(
                EncodableMap{{QStringLiteral("mode"), QStringLiteral("sign")}, {QStringLiteral("origin"), origin}});
        };
        // Without a mode both isCreate() and isUnlock() are false, which leaves a sign-in as the
        // default kind of request.
        QTest::newRow("null is an empty map")
            << EncodableValue() << QString() << false << false << std::optional<QString>();
        QTest::newRow("no mode is a sign-in") << EncodableValue(EncodableMap{{QStringLiteral("fresh"), true}})
                                              << QString() << false << false << std::optional<QString>();
        QTest::newRow("create") << EncodableValue(EncodableMap{{QStringLiteral("mode"), QStringLiteral("create")}})
                                << QStringLiteral("create") << true << false << std::optional<QString>();
        QTest::newRow("unlock") << EncodableValue(EncodableMap{{QStringLiteral("mode"), QStringLiteral("unlock")}})
                                << QStringLiteral("unlock") << false << true << std::optional<QString>();
        // Only the host survives as the fallback: the scheme, port 8443 and path /a are dropped,
        // which leaves login.example.com.
        QTest::newRow("origin with a host")
            << withOrigin(QStringLiteral("https://login.example.com:8443/a")) << QStringLiteral("sign") << false
            << false << std::optional<QString>(QStringLiteral("login.example.com"));
        // The space makes the host invalid. A bad origin does not fail the request; it only yields
        // no fallback.
        QTest::newRow("origin that is no URI") << withOrigin(QStringLiteral("https://exa mple.com"))
                                               << QStringLiteral("sign") << false << false << std::optional<QString>();
        // This one parses as a URI but has no authority part, so there is no host to take.
        QTest::newRow("origin without a host") << withOrigin(QStringLiteral("mailto:me")) << QStringLiteral("sign")
                                               << false << false << std::optional<QString>();
    }

    void requestsFromTheProgram()
    {
        QFETCH(EncodableValue, map);
        Program p;
        p.answerWith(map);
        const PasskeyPlatformRequest request = qvtest::await(p.channel.getRequest());
        // QTEST compares with the column of the given name in the current row, so these names must
        // match those passed to addColumn.
        QTEST(request.mode, "mode");
        QTEST(request.isCreate(), "create");
        QTEST(request.isUnlock(), "unlock");
        QTEST(request.fallbackRpId(), "fallbackRpId");
    }

    // Each row sends a map with a single key. Since a map without a mode is accepted, the failure
    // can only come from the type of that one value.
    void aMemberOfTheWrongTypeFailsTheRequest_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<EncodableValue>("value");
        QTest::newRow("mode") << QStringLiteral("mode") << EncodableValue(std::int32_t{1});
        // The text "true" is not converted to a bool.
        QTest::newRow("fresh") << QStringLiteral("fresh") << EncodableValue(QStringLiteral("true"));
        // A byte member sent as text is refused as well, even when the text looks like hex.
        QTest::newRow("clientDataHash") << QStringLiteral("clientDataHash") << EncodableValue(QStringLiteral("aa"));
        QTest::newRow("callerCertSha256") << QStringLiteral("callerCertSha256") << EncodableValue(QStringLiteral("x"));
        QTest::newRow("callingPackage") << QStringLiteral("callingPackage") << EncodableValue(true);
    }

    void aMemberOfTheWrongTypeFailsTheRequest()
    {
        QFETCH(QString, key);
        QFETCH(EncodableValue, value);
        Program p;
        p.answerWith(EncodableMap{{key, value}});
        const QString failure = qvtest::failureOf(p.channel.getRequest());
        // Only the name of the offending key is required in the message, so the rest of the
        // wording may change.
        QVERIFY2(failure.contains(key), qPrintable(failure));
    }

    void requestMembersArriveAsSent()
    {
        Program p;
        // A full 32 bytes of a non-printing value show that the hash crosses as raw bytes and not
        // as text.
        const QByteArray hash(32, '\x07');
        p.answerWith(EncodableMap{{QStringLiteral("mode"), QStringLiteral("sign")},
                                  {QStringLiteral("recordId"), QStringLiteral("r1")},
                                  {QStringLiteral("fresh"), true},
                                  {QStringLiteral("requestJson"), QStringLiteral("{}")},
                                  {QStringLiteral("clientDataHash"), hash},
                                  {QStringLiteral("callingPackage"), QStringLiteral("pkg")},
                                  {QStringLiteral("callerCertSha256"), QByteArray("c")}});
        const PasskeyPlatformRequest r = qvtest::await(p.channel.getRequest());
        QCOMPARE(r.recordId, std::optional<QString>(QStringLiteral("r1")));
        QVERIFY(r.fresh);
        QCOMPARE(r.requestJson, std::optional<QString>(QStringLiteral("{}")));
        QCOMPARE(r.clientDataHash, std::optional<QByteArray>(hash));
        QCOMPARE(app::passkeyOriginFor(r, QStringLiteral("example.com")), QStringLiteral("https://example.com"));
        PasskeyPlatformRequest withOrigin = r;
        withOrigin.origin = QStringLiteral("https://a.example");
        QCOMPARE(app::passkeyOriginFor(withOrigin, QStringLiteral("example.com")), QStringLiteral("https://a.example"));
        // A null string set as the origin counts as none and falls back to the id, just like an
        // origin that was not sent.
        withOrigin.origin = QString();
        QCOMPARE(app::passkeyOriginFor(withOrigin, QStringLiteral("example.com")),
                 QStringLiteral("https://example.com"));
    }

    void noPendingRequestReachesTheCaller()
    {
        Program p;
        p.answer([](const MethodCall&, MethodResult& r) {
            r.error(QStringLiteral("no_request"), QStringLiteral("no pending passkey operation"));
        });
        // The call is made outside errorCodeOf, so the error has to arrive through the future and
        // not as a throw from getRequest() itself.
        auto f = p.channel.getRequest();
        QCOMPARE(errorCodeOf([&] { (void)qvtest::await(f); }), QStringLiteral("no_request"));
    }

    // The three queries answered with a bool default to false when nobody listens. Clearing the
    // index, opening the pane and reading the session report no_handler instead, so the caller can
    // tell that nothing happened.
    void onlyThreeMethodsAbsorbAMissingHandler()
    {
        Program p; // no handler on the program's side
        QCOMPARE(qvtest::await(p.channel.takeVaultChanged()), false);
        QCOMPARE(qvtest::await(p.channel.isProviderSupported()), false);
        QCOMPARE(qvtest::await(p.channel.isDefaultProvider()), false);
        QCOMPARE(errorCodeOf([&] { qvtest::await(p.channel.clearIndex()); }), QStringLiteral("no_handler"));
        QCOMPARE(errorCodeOf([&] { (void)qvtest::await(p.channel.openProviderPane()); }), QStringLiteral("no_handler"));
        QCOMPARE(errorCodeOf([&] { (void)qvtest::await(p.channel.session()); }), QStringLiteral("no_handler"));

        // Now a handler exists and answers null. That is a valid reply: false for the bool methods
        // and an empty optional for the session, with no exception.
        p.answerWith(EncodableValue());
        QCOMPARE(qvtest::await(p.channel.takeVaultChanged()), false);
        QCOMPARE(qvtest::await(p.channel.openProviderPane()), false);
        QCOMPARE(qvtest::await(p.channel.session()), std::optional<QString>());
        p.answerWith(QStringLiteral("decoy"));
        QCOMPARE(qvtest::await(p.channel.session()), std::optional<QString>(QStringLiteral("decoy")));
        p.answerWith(true);
        QCOMPARE(qvtest::await(p.channel.takeVaultChanged()), true);
        // An error the program reports is no missing handler: it reaches the caller.
        p.answer([](const MethodCall&, MethodResult& r) { r.error(QStringLiteral("boom")); });
        QCOMPARE(errorCodeOf([&] { (void)qvtest::await(p.channel.takeVaultChanged()); }), QStringLiteral("boom"));
    }

    // The expected enumerators travel as int, which spares the enum a metatype declaration of its
    // own.
    void providerSettingsAnswers_data()
    {
        QTest::addColumn<EncodableValue>("answer");
        QTest::addColumn<int>("expected");
        QTest::newRow("prompt") << EncodableValue(QStringLiteral("prompt")) << int(app::PasskeyProviderRequest::prompt);
        QTest::newRow("settings") << EncodableValue(QStringLiteral("settings"))
                                  << int(app::PasskeyProviderRequest::settings);
        // Null and an unrecognised word both end as rejected, so an answer outside the two known
        // words is not taken for an opened prompt or page.
        QTest::newRow("null") << EncodableValue() << int(app::PasskeyProviderRequest::rejected);
        QTest::newRow("unknown") << EncodableValue(QStringLiteral("later"))
                                 << int(app::PasskeyProviderRequest::rejected);
    }

    void providerSettingsAnswers()
    {
        QFETCH(EncodableValue, answer);
        QFETCH(int, expected);
        Program p;
        p.answerWith(answer);
        QCOMPARE(int(qvtest::await(p.channel.openProviderSettings(true))), expected);
        // The bool argument is sent as a named map entry, not as a bare value.
        QCOMPARE(p.calls.last().arguments, EncodableValue(EncodableMap{{QStringLiteral("deferPane"), true}}));
    }

    void answersCarryTheirArguments()
    {
        Program p;
        // Null is enough of a reply for both calls to finish; what counts here is what they sent.
        p.answerWith(EncodableValue());
        qvtest::await(p.channel.complete(QStringLiteral("{\"id\":\"x\"}")));
        qvtest::await(p.channel.fail(QStringLiteral("NotAllowedError"), QStringLiteral("cancelled")));
        QCOMPARE(p.calls.size(), 2);
        QCOMPARE(p.calls[0].method, QStringLiteral("complete"));
        // complete passes its JSON on as one plain string, unparsed, while fail wraps its two
        // texts in a map.
        QCOMPARE(p.calls[0].arguments, EncodableValue(QStringLiteral("{\"id\":\"x\"}")));
        QCOMPARE(p.calls[1].method, QStringLiteral("fail"));
        QCOMPARE(p.calls[1].arguments,
                 EncodableValue(EncodableMap{{QStringLiteral("error"), QStringLiteral("NotAllowedError")},
                                             {QStringLiteral("message"), QStringLiteral("cancelled")}}));
    }

    void theIndexMapHasItsKeysInOrder()
    {
        using namespace std::chrono_literals;
        app::PasskeyIndexUpdate update;
        update.slot = QStringLiteral("main");
        // The sum is 45,001,999 microseconds. Truncation gives 45001 ms, where rounding would give
        // 45002.
        update.ttl = 1999us + 45s; // microseconds are truncated
        // A zero duration is still written, as 0, and not left out of the map.
        update.fresh = 0us;
        update.biometrics = true;
        update.freshWindow = 30s;
        update.records.append({QStringLiteral("r"), QStringLiteral("example.com"), QStringLiteral("u"),
                               QStringLiteral("U"), QStringLiteral("cid"), QStringLiteral("Ex"), QStringLiteral("uh")});
        const EncodableValue expected(EncodableMap{
            {QStringLiteral("slot"), QStringLiteral("main")},
            {QStringLiteral("ttlMs"), std::int64_t{45001}},
            {QStringLiteral("freshMs"), std::int64_t{0}},
            {QStringLiteral("biometrics"), true},
            {QStringLiteral("freshWindowMs"), std::int64_t{30000}},
            {QStringLiteral("records"),
             EncodableList{EncodableMap{{QStringLiteral("recordId"), QStringLiteral("r")},
                                        {QStringLiteral("rpId"), QStringLiteral("example.com")},
                                        {QStringLiteral("userName"), QStringLiteral("u")},
                                        {QStringLiteral("displayName"), QStringLiteral("U")},
                                        {QStringLiteral("credentialId"), QStringLiteral("cid")},
                                        {QStringLiteral("rpName"), QStringLiteral("Ex")},
                                        {QStringLiteral("userHandle"), QStringLiteral("uh")}}}},
        });
        const EncodableValue map = app::passkeyIndexMap(update);
        QCOMPARE(map, expected);
        // Order matters to the program's reader, and the map's equality ignores none of it.
        QStringList keys;
        // The pointer from getIf can be dereferenced unchecked because the comparison above has
        // already ended the test if the value were not this map.
        for (const auto& [key, value] : *map.getIf<EncodableMap>()) {
            keys << key.stringOr();
        }
        QCOMPARE(keys, (QStringList{QStringLiteral("slot"), QStringLiteral("ttlMs"), QStringLiteral("freshMs"),
                                    QStringLiteral("biometrics"), QStringLiteral("freshWindowMs"),
                                    QStringLiteral("records")}));
    }

    // Statuses 0 and 1 count as success and log nothing. The row with 5 shows that failure is not
    // decided by the sign bit alone.
    void aFailedIndexStatusIsLogged_data()
    {
        QTest::addColumn<EncodableValue>("status");
        QTest::addColumn<QString>("line");
        QTest::newRow("0") << EncodableValue(std::int64_t{0}) << QString();
        QTest::newRow("1") << EncodableValue(std::int64_t{1}) << QString();
        QTest::newRow("0x80090011") << EncodableValue(std::int64_t{0x80090011})
                                    << QStringLiteral("[Passkey] index cache failed: hr=0x80090011 records=2");
        // The same 32 bits as the row before, read as signed: 4294967296 - 2146893807 =
        // 2148073489, which is 0x80090011. Both forms must print alike, without sign extension to
        // 16 digits.
        QTest::newRow("as a negative 32-bit status")
            << EncodableValue(std::int32_t{-2146893807})
            << QStringLiteral("[Passkey] index cache failed: hr=0x80090011 records=2");
        QTest::newRow("5") << EncodableValue(std::int64_t{5})
                           << QStringLiteral("[Passkey] index cache failed: hr=0x00000005 records=2");
    }

    void aFailedIndexStatusIsLogged()
    {
        QFETCH(EncodableValue, status);
        QFETCH(QString, line);
        Program p;
        p.answerWith(status);
        app::PasskeyIndexUpdate update;
        // Two default entries are enough, as only their number shows up in the line, as records=2.
        update.records = {app::PasskeyIndexEntry{}, app::PasskeyIndexEntry{}};
        (void)qvtest::await(p.channel.setIndex(update));
        // An empty line column stands for no debug output at all, not for one blank line.
        QCOMPARE(p.debugLines, line.isEmpty() ? QStringList() : QStringList{line});
    }
};

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
QV_TEST_CLASS(PasskeyChannelTest)
#include "passkey_channel_test.moc"
