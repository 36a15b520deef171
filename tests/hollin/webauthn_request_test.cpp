/*
 * Checks the parsing of WebAuthn creation and assertion requests from JSON into plain structures.
 * Tables pair a request text and an optional host with one outcome string, so success, a refusal
 * with a DOM error name and an ordinary type failure can be compared alike. The host stands in
 * when the request names no relying party, and both are trimmed and lowered. Further slots cover
 * the credential lists, the exact comparison of ids, the size limits and the rule that messages do
 * not repeat user data.
 */
#include "hollin/src/webauthn_request.h"

#include "tests/support/test_main.h"

#include "base/errors.h"

#include <QTest>

using hollin::PasskeyAssertionRequest;
using hollin::PasskeyCreationRequest;
using hollin::PasskeyDescriptor;
using hollin::WebAuthnRequestException;

using Fallback = std::optional<QString>;
// Test columns store their values through Qt's metatype system, which needs these declarations.
// They stand outside any namespace because the macro specialises a template of the global one.
Q_DECLARE_METATYPE(Fallback)
Q_DECLARE_METATYPE(hollin::PasskeyDescriptor)

namespace {

// How a parse ended: "ok", "<DOM name>: <message>", or "type failure" for an
// ordinary failure that is no WebAuthn refusal (the window reports it as unknown).
template <typename Request> QString outcomeOf(const QString& json, const Fallback& fallback, Request* parsed = nullptr)
{
    // Exceptions other than the two kinds named below are not caught, so they leave the slot and
    // fail the test.
    try {
        Request request = Request::parse(json, fallback);
        // The caller's request is written only after a successful parse; after a failure it keeps
        // its default values.
        if (parsed) {
            *parsed = request;
        }
        return QStringLiteral("ok");
    } catch (const WebAuthnRequestException& e) {
        return e.toString();
    } catch (const base::FormatError&) {
        return QStringLiteral("type failure");
    }
}

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

const char kGoodCreation[] = "{'rp':{'id':'example.com','name':'Example'},"
                             "'user':{'id':'dXNlcg','name':'alice','displayName':'Alice A.'},"
                             "'challenge':'Y2hhbGxlbmdl','pubKeyCredParams':[{'type':'public-key','alg':-7}],"
                             "'excludeCredentials':[{'type':'public-key','id':'AQID'}]}";

// The tables write JSON with single quotes, which become double ones.
QString json(const char* singleQuoted)
{
    // Swaps one byte for one byte, so the byte positions in the expected syntax errors can be
    // counted in the literal as written. A table text cannot contain an apostrophe of its own.
    return text(singleQuoted).replace(u'\'', u'"');
}

// The order here is the order in which the row helper streams its values; the two have to change
// together.
void addOutcomeColumns()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<Fallback>("fallback");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("rpId");
}

// The relying party is left out for failing rows, since it is compared only when the outcome is
// "ok".
void row(const char* name, const char* request, const Fallback& fallback, const char* outcome, const char* rpId = "")
{
    QTest::newRow(name) << json(request) << fallback << text(outcome) << text(rpId);
}

// Parses the row's request and compares how it ended, and the relying party it names.
template <typename Request> void expectOutcome()
{
    QFETCH(QString, json);
    QFETCH(Fallback, fallback);
    QFETCH(QString, outcome);
    QFETCH(QString, rpId);
    Request request;
    QCOMPARE(outcomeOf(json, fallback, &request), outcome);
    // A refused request was never filled in, so its relying party would say nothing.
    if (outcome == QStringLiteral("ok")) {
        QCOMPARE(request.rpId, rpId);
    }
}

QList<PasskeyDescriptor> ids(std::initializer_list<const char*> list)
{
    QList<PasskeyDescriptor> out;
    for (const char* id : list) {
        out.append(PasskeyDescriptor{QString::fromUtf8(id)});
    }
    return out;
}

} // namespace

class WebAuthnRequestTest final : public QObject
{
    Q_OBJECT

private slots:
    void aCreationRequestKeepsWhatTheAuthenticatorNeeds()
    {
        PasskeyCreationRequest request;
        QCOMPARE(outcomeOf(json(kGoodCreation), std::nullopt, &request), QStringLiteral("ok"));
        QCOMPARE(request.rpId, QStringLiteral("example.com"));
        QCOMPARE(request.rpName, QStringLiteral("Example"));
        QCOMPARE(request.userId, QStringLiteral("dXNlcg"));
        QCOMPARE(request.userName, QStringLiteral("alice"));
        QCOMPARE(request.userDisplayName, QStringLiteral("Alice A."));
        QCOMPARE(request.challenge, QStringLiteral("Y2hhbGxlbmdl"));
        QCOMPARE(request.excludeCredentials, ids({"AQID"}));
    }

    // Each row names one request and how it ends; the refusals come in the order
    // of the checks, so a row with two faults shows which one wins.
    void creationOutcomes_data()
    {
        addOutcomeColumns();
        // An empty optional: the caller knows no host to fall back on.
        const Fallback none;
        const Fallback host = QStringLiteral("login.example.org");
        const char* user = "'user':{'id':'dQ'},'challenge':'Yw'";
        // Kept in a variable so that the bytes behind constData() still exist when the next line
        // reads them.
        const QByteArray withUser = QByteArray("{'rp':{'id':' Example.COM '},") + user + "}";
        row("rp id normalised", withUser.constData(), none, "ok", "example.com");
        row("empty rp id takes the host", "{'rp':{'id':''},'user':{'id':'dQ'},'challenge':'Yw'}", host, "ok",
            "login.example.org");
        // The escapes reach the JSON parser as written and become a no-break space and a byte
        // order mark. Both are trimmed like ordinary blanks, which leaves nothing, so the host is
        // used.
        row("blank rp id takes the host", "{'rp':{'id':' \\u00a0\\ufeff'},'user':{'id':'dQ'},'challenge':'Yw'}", host,
            "ok", "login.example.org");
        row("null rp id takes the host", "{'rp':{'id':null},'user':{'id':'dQ'},'challenge':'Yw'}", host, "ok",
            "login.example.org");
        row("host normalised", "{'rp':{},'user':{'id':'dQ'},'challenge':'Yw'}", Fallback(QStringLiteral(" A.B ")), "ok",
            "a.b");
        row("named rp id beats the host", "{'rp':{'id':'rp.test'},'user':{'id':'dQ'},'challenge':'Yw'}", host, "ok",
            "rp.test");
        // One entry with -7, the number of ES256, is enough, wherever it stands in the list.
        row("ES256 among others",
            "{'rp':{'id':'a'},'user':{'id':'dQ'},'challenge':'Yw',"
            "'pubKeyCredParams':[{'alg':-257},{'alg':-7}]}",
            none, "ok", "a");
        // Numbers are compared by value, so -7.0 matches as well as -7.
        row("ES256 as a real number",
            "{'rp':{'id':'a'},'user':{'id':'dQ'},'challenge':'Yw',"
            "'pubKeyCredParams':[{'alg':-7.0}]}",
            none, "ok", "a");
        // A list that names no algorithm sets no limit. The next two rows follow the same rule:
        // entries without a numeric alg are passed over, and a value that is not a list is
        // ignored, so neither leads to a refusal.
        row("empty algorithm list", "{'rp':{'id':'a'},'user':{'id':'dQ'},'challenge':'Yw','pubKeyCredParams':[]}", none,
            "ok", "a");
        row("entries without a numeric alg",
            "{'rp':{'id':'a'},'user':{'id':'dQ'},'challenge':'Yw',"
            "'pubKeyCredParams':[{'type':'public-key'},{'alg':'-257'},5]}",
            none, "ok", "a");
        row("algorithms not a list", "{'rp':{'id':'a'},'user':{'id':'dQ'},'challenge':'Yw','pubKeyCredParams':{}}",
            none, "ok", "a");
        row("names null",
            "{'rp':{'id':'a','name':null},'user':{'id':'dQ','name':null,'displayName':null},"
            "'challenge':'Yw'}",
            none, "ok", "a");

        // Positions count from 1. The text has 6 bytes and ends too early, so the error is
        // reported at byte 7, just past the end; the empty text below gives byte 1 in the same
        // way.
        row("syntax error", "{'rp':", none, "TypeError: bad JSON: syntax error at byte 7");
        row("empty text", "", none, "TypeError: bad JSON: syntax error at byte 1");
        row("trailing text", "{'rp':{}} x", none, "TypeError: bad JSON: syntax error at byte 11");
        // A number that does not fit is a refusal like any other bad JSON, never
        // a failure of the JSON library escaping the parser.
        row("algorithm out of range",
            "{'rp':{'id':'a'},'user':{'id':'dQ'},'challenge':'Yw','pubKeyCredParams':[{'alg':1e400}]}", none,
            "TypeError: bad JSON: number out of range");
        // Well-formed JSON that is not an object fails with a type failure, unlike broken JSON,
        // which is a TypeError refusal.
        row("top-level array", "[{'rp':{}}]", none, "type failure");
        row("top-level text", "'rp'", none, "type failure");
        // A text in place of the rp object counts as missing. The challenge is absent too, so the
        // message shows that rp and user are looked at first.
        row("rp a text, challenge missing too", "{'rp':'example.com','user':{'id':'dQ'}}", none,
            "TypeError: rp/user missing");
        row("user missing", "{'rp':{'id':'a'},'challenge':'Yw'}", none, "TypeError: rp/user missing");
        row("user null", "{'rp':{'id':'a'},'user':null,'challenge':'Yw'}", none, "TypeError: rp/user missing");
        row("no rp id and no host", "{'rp':{},'user':{'id':'dQ'},'challenge':'Yw'}", none, "TypeError: rp.id missing");
        // The host is trimmed before it is tested, so a blank one is no better than none.
        row("empty rp id, empty host", "{'rp':{'id':''},'user':{'id':'dQ'},'challenge':'Yw'}",
            Fallback(QStringLiteral(" ")), "TypeError: rp.id missing");
        // A value of the wrong type is not treated as absent: the host is available here and still
        // is not used.
        row("numeric rp id", "{'rp':{'id':7},'user':{'id':'dQ'},'challenge':'Yw'}", host, "type failure");
        // -257 is RS256. Once the list names at least one numeric algorithm, ES256 has to be among
        // them.
        row("only RS256", "{'rp':{'id':'a'},'user':{'id':'dQ'},'challenge':'Yw','pubKeyCredParams':[{'alg':-257}]}",
            none, "NotSupportedError: ES256 not accepted by RP");
        row("positive 7 is not ES256",
            "{'rp':{'id':'a'},'user':{'id':'dQ'},'challenge':'Yw',"
            "'pubKeyCredParams':[{'alg':7}]}",
            none, "NotSupportedError: ES256 not accepted by RP");
        // The challenge is missing as well, so the algorithm check comes before it.
        row("algorithms before the challenge", "{'rp':{'id':'a'},'user':{'id':'dQ'},'pubKeyCredParams':[{'alg':1}]}",
            none, "NotSupportedError: ES256 not accepted by RP");
        row("empty challenge", "{'rp':{'id':'a'},'user':{'id':'dQ'},'challenge':''}", none,
            "TypeError: challenge missing");
        // Unlike a numeric rp id, a numeric challenge is reported as missing and not as a type
        // failure; the same holds for the user id below.
        row("numeric challenge", "{'rp':{'id':'a'},'user':{'id':'dQ'},'challenge':12}", none,
            "TypeError: challenge missing");
        // Both are missing and the challenge is named, so it is checked before the user id.
        row("challenge before user id", "{'rp':{'id':'a'},'user':{}}", none, "TypeError: challenge missing");
        row("empty user id", "{'rp':{'id':'a'},'user':{'id':''},'challenge':'Yw'}", none, "TypeError: user.id missing");
        row("numeric user id", "{'rp':{'id':'a'},'user':{'id':5},'challenge':'Yw'}", none,
            "TypeError: user.id missing");
        // Names may be absent or null, but any other value that is not text is a type failure.
        row("numeric user name", "{'rp':{'id':'a'},'user':{'id':'dQ','name':5},'challenge':'Yw'}", none,
            "type failure");
        row("object rp name", "{'rp':{'id':'a','name':{}},'user':{'id':'dQ'},'challenge':'Yw'}", none, "type failure");
        // Both names have the wrong type and the user id is missing. The refusal for the id wins,
        // so the names are read last of these.
        row("names are checked after the user id", "{'rp':{'id':'a','name':{}},'user':{'name':1},'challenge':'Yw'}",
            none, "TypeError: user.id missing");
    }
    void creationOutcomes() { expectOutcome<PasskeyCreationRequest>(); }

    void assertionOutcomes_data()
    {
        addOutcomeColumns();
        const Fallback none;
        const Fallback host = QStringLiteral("Host.Example");
        row("rp id normalised", "{'rpId':'\\tSite.Example ','challenge':'Yw'}", none, "ok", "site.example");
        row("no rp id takes the host", "{'challenge':'Yw'}", host, "ok", "host.example");
        row("null rp id takes the host", "{'rpId':null,'challenge':'Yw'}", host, "ok", "host.example");
        row("blank rp id takes the host", "{'rpId':'  ','challenge':'Yw'}", host, "ok", "host.example");
        row("no rp id, no host", "{'challenge':'Yw'}", none, "TypeError: rpId missing");
        // Both members are unusable here, and the rp id is the one reported.
        row("rp id before the challenge", "{'rpId':''}", none, "TypeError: rpId missing");
        row("numeric rp id", "{'rpId':1,'challenge':'Yw'}", host, "type failure");
        row("missing challenge", "{'rpId':'a'}", none, "TypeError: challenge missing");
        row("list challenge", "{'rpId':'a','challenge':['Yw']}", none, "TypeError: challenge missing");
        // The comma is byte 12, and the closing brace after it, where a member name is due, is
        // byte 13.
        row("syntax error", "{'rpId':'a',}", none, "TypeError: bad JSON: syntax error at byte 13");
        // The number sits outside the rp id and the challenge, yet it still fails the whole text,
        // because the range is checked while the JSON is parsed.
        row("number out of range", "{'rpId':'a','challenge':'Yw','timeout':-1e400}", none,
            "TypeError: bad JSON: number out of range");
        row("top-level array", "[]", none, "type failure");
        row("top-level null", "null", none, "type failure");
        // Far beyond the limit of 64 levels. The depth has to be refused while reading, since a
        // parser that recursed once for each bracket could run out of stack before it finished.
        const int levels = 100'000;
        // Added directly because the row helper takes a literal, and this text is built at run
        // time.
        QTest::newRow("nested too deep") << json("{'rpId':'a','challenge':'Yw','x':") + QString(levels, u'[') +
                                                QString(levels, u']') + QLatin1Char('}')
                                         << none << text("TypeError: bad JSON: nesting deeper than 64 levels")
                                         << QString();
    }
    void assertionOutcomes() { expectOutcome<PasskeyAssertionRequest>(); }

    // Only objects with a text "id" count; order and duplicates stay.
    void descriptorLists_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QList<PasskeyDescriptor>>("descriptors");
        // A null string means that the member is left out of the request altogether, which is not
        // the same as an empty list.
        QTest::newRow("missing") << QString() << QList<PasskeyDescriptor>();
        QTest::newRow("not a list") << json("{'id':'AQ'}") << QList<PasskeyDescriptor>();
        QTest::newRow("order and duplicates") << json("[{'id':'b'},{'id':'a'},{'id':'b'}]") << ids({"b", "a", "b"});
        // Of six entries only one has a text id of its own. Its unusual type does not matter, and
        // the object inside the nested list is not searched for.
        QTest::newRow("skips the rest")
            << json("[{'id':1},'a',null,{'type':'public-key'},{'id':'kept','type':'other'},[{'id':'x'}]]")
            << ids({"kept"});
        QTest::newRow("empty id kept") << json("[{'id':''}]") << ids({""});
    }
    void descriptorLists()
    {
        QFETCH(QString, list);
        QFETCH(QList<PasskeyDescriptor>, descriptors);
        // The member begins with its own comma, so leaving it out still gives valid JSON.
        const QString member = list.isNull() ? QString() : json(",'excludeCredentials':") + list;
        const QString creation =
            json("{'rp':{'id':'a'},'user':{'id':'dQ'},'challenge':'Yw'") + member + QLatin1Char('}');
        QCOMPARE(PasskeyCreationRequest::parse(creation, std::nullopt).excludeCredentials, descriptors);
        QString assertion = json("{'rpId':'a','challenge':'Yw'") + member + QLatin1Char('}');
        // The same list is sent through the other request kind by renaming the member, so both
        // parsers are held to one rule for descriptors.
        assertion.replace(QStringLiteral("excludeCredentials"), QStringLiteral("allowCredentials"));
        QCOMPARE(PasskeyAssertionRequest::parse(assertion, std::nullopt).allowCredentials, descriptors);
    }

    void allowsComparesIdsExactly_data()
    {
        QTest::addColumn<QString>("allowList");
        QTest::addColumn<QString>("credentialId");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("no list allows all") << QString() << QStringLiteral("AQID") << true;
        // The entry without a text id is dropped, which leaves the list empty, and an empty list
        // puts no limit on the id.
        QTest::newRow("only a numeric id: any") << json("[{'id':7}]") << QStringLiteral("AQID") << true;
        QTest::newRow("listed") << json("[{'id':'x'},{'id':'AQID'}]") << QStringLiteral("AQID") << true;
        QTest::newRow("other case") << json("[{'id':'aqid'}]") << QStringLiteral("AQID") << false;
        // Ids are compared as text and not decoded first, so two spellings that differ only in
        // padding are different ids.
        QTest::newRow("padded form differs") << json("[{'id':'AQID='}]") << QStringLiteral("AQID") << false;
        QTest::newRow("not listed") << json("[{'id':'x'}]") << QStringLiteral("AQID") << false;
    }
    void allowsComparesIdsExactly()
    {
        QFETCH(QString, allowList);
        QFETCH(QString, credentialId);
        QFETCH(bool, allowed);
        const QString member = allowList.isNull() ? QString() : json(",'allowCredentials':") + allowList;
        const auto request = PasskeyAssertionRequest::parse(json("{'rpId':'a','challenge':'Yw'") + member + u'}', {});
        QCOMPARE(request.allows(credentialId), allowed);
    }

    // Outside input is bounded before it is parsed or held, and refused as a whole.
    void oversizedRequestsAreRefused()
    {
        // Blanks are valid after a JSON value, so the size is the only ground for refusing this
        // text. The padding alone reaches the limit, and the request in front of it goes past.
        const QString padding(hollin::kMaxRequestBytes, QLatin1Char(' '));
        const QString large = json("{'rpId':'a','challenge':'Yw'}") + padding;
        QCOMPARE(outcomeOf<PasskeyAssertionRequest>(large, std::nullopt),
                 QStringLiteral("TypeError: request too large"));

        QStringList entries;
        // Runs one step past the limit, giving the limit plus one entries. Each is an empty object
        // that would be dropped for lack of an id, so the refusal shows that entries are counted
        // before they are filtered.
        for (qsizetype i = 0; i <= hollin::kMaxCredentialDescriptors; ++i) {
            entries.append(QStringLiteral("{}"));
        }
        const QString many = json("{'rp':{'id':'a'},'user':{'id':'dQ'},'challenge':'Yw',") +
                             json("'excludeCredentials':[") + entries.join(u',') + QStringLiteral("]}");
        QCOMPARE(outcomeOf<PasskeyCreationRequest>(many, std::nullopt),
                 QStringLiteral("TypeError: too many credentials"));
        // Now exactly at the limit, which is still accepted: the bound is inclusive. This half
        // uses the assertion request and its own list.
        entries.removeLast();
        const QString atBound =
            json("{'rpId':'a','challenge':'Yw','allowCredentials':[") + entries.join(u',') + QStringLiteral("]}");
        QCOMPARE(outcomeOf<PasskeyAssertionRequest>(atBound, std::nullopt), QStringLiteral("ok"));
    }

    // A refusal never quotes the request, which carries the user's names.
    void refusalsDoNotQuoteTheRequest()
    {
        const QString secretish = QStringLiteral("alice-private-name");
        // Three ways to fail with the name in the text: stray text after the user object, a
        // numeric challenge in well-formed JSON, and a bad escape inside the name itself, where an
        // error message would be most likely to show the text around it.
        const QStringList requests{
            json("{'rp':{'id':'a'},'user':{'id':'dQ','name':'") + secretish + json("'} x"),
            json("{'rp':{'id':'a'},'user':{'name':'") + secretish + json("'},'challenge':1}"),
            json("{'rp':{'id':'a'},'user':{'id':'dQ','name':'") + secretish + json("\\x'}}"),
        };
        // The loop variable hides the json helper of the same name, so the requests have to be
        // built before the loop.
        for (const QString& json : requests) {
            try {
                (void)PasskeyCreationRequest::parse(json, std::nullopt);
                // Without this, a request that parsed would skip the check on the message and pass
                // unnoticed.
                QFAIL("parsed");
            } catch (const base::Error& e) {
                // On failure this prints the message, so the leaked text can be seen.
                QVERIFY2(!e.message().contains(secretish), qPrintable(e.message()));
            }
        }
    }
};

QV_TEST_CLASS(WebAuthnRequestTest)
#include "webauthn_request_test.moc"
