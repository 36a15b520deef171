/*
 * Checks the conversions between decoded passkey requests, the JSON that the passkey window works
 * with, and the CBOR of the responses. The text helpers come first, then the request builders,
 * whose JSON is also given to the window's own parser, and last the response encoders. A Python
 * script decodes the finished CBOR, so a mistake in the encoders cannot be hidden by the same
 * mistake in a decoder of ours. The tests share helpers and sample data but no state.
 */
#include "base/errors.h"
#include "hollin/src/webauthn.h"
#include "hollin/src/webauthn_request.h"
#include "runner/passkey/authenticator_transport.h"
#include "runner/passkey/ctap_codec.h"
#include "runner/passkey/passkey_encoding.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QProcess>
#include <QTest>

using namespace runner::passkey;

namespace {

// JSON written with single quotes, which keeps the tables readable.
QByteArray j(const char* text)
{
    // Replaces every single quote, so the text cannot contain a real apostrophe. A quote escaped
    // with a backslash comes out as an escaped double quote.
    return QByteArray(text).replace('\'', '"');
}

// The codec alone, as the encoders see the system library.
class CodecOnlyApi final : public WebAuthnApi
{
public:
    // This and the overrides below answer with an error or with nothing, so an encoder that relied
    // on one of them would fail. What the encoders do use is inherited from WebAuthnApi.
    HResult addAuthenticator(const AddAuthenticatorOptions&, std::optional<AddAuthenticatorResponse>&) override
    {
        return kENotImpl;
    }
    HResult getAuthenticatorState(const QUuid&, std::uint32_t&) override { return kENotImpl; }
    HResult addCredentials(const QUuid&, const QList<PluginCredentialDetails>&) override { return kENotImpl; }
    HResult removeAllCredentials(const QUuid&) override { return kENotImpl; }
    std::optional<QByteArray> operationSigningPublicKey(const QUuid&) override { return std::nullopt; }
};

// Decodes each CBOR text with the independent library: the canonical
// re-encoding must equal ours, and the value comes back as JSON (bytes as "h:<hex>").
QStringList decodeWithPython(const QList<QByteArray>& encodings)
{
    // The script gets one line of hex for each encoding and prints one line for each result, in
    // the same order. That is how the caller matches them by index.
    QProcess python;
    python.start(qvtest::systemPython(), {qvtest::dataPath(QStringLiteral("runner/cbor_decode.py"))});
    QByteArray input;
    for (const QByteArray& encoding : encodings) {
        input += encoding.toHex() + '\n';
    }
    python.write(input);
    python.closeWriteChannel();
    // On failure the error output becomes the only entry. A caller that expects several results
    // sees the wrong count, and the message is in the list.
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        return {QString::fromUtf8(python.readAllStandardError())};
    }
    return QString::fromUtf8(python.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

// A request with values that are easy to get wrong: a name with characters that JSON must escape,
// a user name outside ASCII, and a credential id whose base64 differs between the two alphabets.
DecodedMakeCredentialRequest sampleCreateRequest()
{
    DecodedMakeCredentialRequest request;
    request.clientDataHash = QByteArray(32, '\x07');
    request.rp = RpInformation{QStringLiteral("example.com"), QStringLiteral("Example \"Shop\"\t\x1f")};
    request.rpIdUtf8 = QByteArrayLiteral("example.com");
    request.user = UserInformation{QByteArrayLiteral("\x01\x02\x03"), QStringLiteral("ana@example.com"),
                                   QStringLiteral("Ana Lúcia")};
    request.credentialParameters = {{QStringLiteral("public-key"), -7}, {QStringLiteral("public-key"), -257}};
    // The type given here does not reach the JSON: createRequestJson() expects public-key for this
    // entry.
    request.excludeList = {{QStringLiteral("ignored"), QByteArrayLiteral("\xfb\xff")}};
    return request;
}

} // namespace

class PasskeyEncodingTest final : public QObject
{
    Q_OBJECT

private slots:
    void base64Url_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QByteArray>("bytes");
        // The characters stand for 62, 63 and 60, in bits 111110 111111 111100. The first 16 bits
        // are the bytes fb ff, and the last two are dropped.
        QTest::newRow("url-safe") << QByteArrayLiteral("-_8") << true << QByteArrayLiteral("\xfb\xff");
        QTest::newRow("standard") << QByteArrayLiteral("+/8") << true << QByteArrayLiteral("\xfb\xff");
        QTest::newRow("padded") << QByteArrayLiteral("-_8=") << true << QByteArrayLiteral("\xfb\xff");
        // Reading stops at the first padding character, so the exclamation marks are not seen. In
        // front of the padding they would make the text invalid, as the star does below.
        QTest::newRow("rest after padding ignored") << QByteArrayLiteral("YQ==!!") << true << QByteArrayLiteral("a");
        QTest::newRow("empty") << QByteArray() << true << QByteArray();
        QTest::newRow("space") << QByteArrayLiteral("YW Jj") << false << QByteArray();
        QTest::newRow("line break") << QByteArrayLiteral("YWJj\n") << false << QByteArray();
        QTest::newRow("other character") << QByteArrayLiteral("YW*j") << false << QByteArray();
    }
    void base64Url()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        QFETCH(QByteArray, bytes);
        const std::optional<QByteArray> decoded = base64UrlDecode(text);
        QCOMPARE(decoded.has_value(), valid);
        if (valid) {
            QCOMPARE(*decoded, bytes);
        }
    }

    void base64UrlEncodeRoundTrips()
    {
        // The lengths from 0 to 69 cover each remainder of a division by three, and so each form
        // the end of the text can take.
        for (int length = 0; length < 70; ++length) {
            QByteArray bytes;
            for (int i = 0; i < length; ++i) {
                // The first byte is 0xF8, whose upper six bits are 62. Each text that is not empty
                // therefore starts with the character in which the two alphabets differ.
                bytes += static_cast<char>(0xF8 + i * 37);
            }
            const QByteArray text = base64UrlEncode(bytes);
            QVERIFY(!text.contains('=') && !text.contains('+') && !text.contains('/'));
            QCOMPARE(text, bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
            // A failed decoding turns into x, which is none of the byte strings built here, so it
            // cannot pass as a match, not even for length 0.
            QCOMPARE(base64UrlDecode(text).value_or("x"), bytes);
        }
    }

    void jsonEscape_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("escaped");
        QTest::newRow("quotation mark") << QByteArrayLiteral("a\"b") << QByteArrayLiteral("a\\\"b");
        QTest::newRow("backslash") << QByteArrayLiteral("a\\b") << QByteArrayLiteral("a\\\\b");
        QTest::newRow("tab") << QByteArrayLiteral("\t") << QByteArrayLiteral("\\t");
        QTest::newRow("named controls") << QByteArrayLiteral("\b\f\n\r") << QByteArrayLiteral("\\b\\f\\n\\r");
        QTest::newRow("other control") << QByteArrayLiteral("\x1f\x01") << QByteArrayLiteral("\\u001f\\u0001");
        // The second character is U+2028, a line separator. JSON allows it unescaped, so its three
        // bytes have to stay as they are.
        QTest::newRow("UTF-8 unchanged") << QByteArrayLiteral("\xc3\xba\xe2\x80\xa8")
                                         << QByteArrayLiteral("\xc3\xba\xe2\x80\xa8");
        QTest::newRow("slash and DEL unchanged") << QByteArrayLiteral("/\x7f") << QByteArrayLiteral("/\x7f");
    }
    void jsonEscape()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, escaped);
        // The full name is needed because the test slot has the same name and hides the function
        // inside the class.
        QCOMPARE(runner::passkey::jsonEscape(text), escaped);
        QCOMPARE(jsonQuote(text), '"' + escaped + '"');
    }

    void jsonGetString_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QByteArray>("value");
        // The search takes the first match in the text and knows nothing of nesting. The outer id
        // is found here because it comes first.
        QTest::newRow("first occurrence")
            << j("{'id':'abc','response':{'id':'x'}}") << true << QByteArrayLiteral("abc");
        QTest::newRow("empty value") << j("{'id':''}") << true << QByteArray();
        // The value's opening quote must follow the colon directly. This is a plain text search
        // and not a JSON parser, so even valid JSON with a space there is not matched.
        QTest::newRow("white space after the colon") << j("{'id': 'abc'}") << false << QByteArray();
        QTest::newRow("not a string") << j("{'id':5}") << false << QByteArray();
        QTest::newRow("unclosed") << j("{'id':'abc") << false << QByteArray();
        // The quotation mark before the key is part of the match, which keeps rawid from being
        // taken for id.
        QTest::newRow("key is a suffix only") << j("{'rawid':'abc'}") << false << QByteArray();
    }
    void jsonGetString()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, found);
        QFETCH(QByteArray, value);
        const std::optional<QByteArray> got = runner::passkey::jsonGetString(json, "id");
        QCOMPARE(got.has_value(), found);
        if (found) {
            QCOMPARE(*got, value);
        }
    }

    void wideToUtf8DropsBrokenText()
    {
        QCOMPARE(wideToUtf8(u"Ana \U0001F600"), QByteArrayLiteral("Ana \xf0\x9f\x98\x80"));
        // A surrogate without its partner has no UTF-8 form. The whole result becomes empty,
        // including the valid letters around it.
        const QChar lone[] = {QChar(u'a'), QChar(0xD800), QChar(u'b')};
        QCOMPARE(wideToUtf8(QStringView(lone, 3)), QByteArray());
        // The other direction is lenient: a broken byte becomes the replacement character, and the
        // rest of the text survives.
        QCOMPARE(utf8ToWide("a\xff"), QStringLiteral("a\uFFFD"));
    }

    void createRequestJson()
    {
        const QByteArray json = buildCreateRequestJson(sampleCreateRequest());
        // The bytes 01 02 03 become AQID, and the 32 bytes of the hash become 43 characters
        // without padding. The two bytes of the accented letter stand in a literal of their own,
        // because the c after them would be read as a further hex digit of the escape.
        QCOMPARE(json, QByteArray(j("{'rp':{'id':'example.com','name':'Example \\'Shop\\'\\t\\u001f'},") +
                                  j("'user':{'id':'AQID','name':'ana@example.com','displayName':'Ana L") + "\xc3\xba" +
                                  j("cia'},'challenge':'BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc',") +
                                  j("'pubKeyCredParams':[{'type':'public-key','alg':-7},") +
                                  j("{'type':'public-key','alg':-257}],") +
                                  j("'excludeCredentials':[{'type':'public-key','id':'-_8'}]}")));
        // What the passkey window makes of it.
        const auto parsed = hollin::PasskeyCreationRequest::parse(QString::fromUtf8(json), std::nullopt);
        QCOMPARE(parsed.rpId, QStringLiteral("example.com"));
        QCOMPARE(parsed.rpName, QStringLiteral("Example \"Shop\"\t\x1f"));
        QCOMPARE(parsed.userId, QStringLiteral("AQID"));
        QCOMPARE(parsed.userDisplayName, QStringLiteral("Ana Lúcia"));
        QCOMPARE(parsed.challenge, QStringLiteral("BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc"));
        QCOMPARE(parsed.excludeCredentials, (QList<hollin::PasskeyDescriptor>{{QStringLiteral("-_8")}}));
    }

    void createRequestSources()
    {
        DecodedMakeCredentialRequest request = sampleCreateRequest();
        // The request's own UTF-8 id wins over the information's.
        request.rp->id = QStringLiteral("other.example");
        QVERIFY(buildCreateRequestJson(request).startsWith(j("{'rp':{'id':'example.com',")));
        // With its own id gone, the request falls back to the id in the information, set to
        // another value above to tell the two apart.
        request.rpIdUtf8.clear();
        QVERIFY(buildCreateRequestJson(request).startsWith(j("{'rp':{'id':'other.example',")));

        // Missing parts do not drop members from the JSON. They appear with empty strings and an
        // empty list, so the shape stays the same.
        request.user.reset();
        request.rp.reset();
        request.excludeList.clear();
        const QByteArray json = buildCreateRequestJson(request);
        QVERIFY(json.startsWith(j("{'rp':{'id':'','name':''},'user':{'id':'','name':'','displayName':''},")));
        QVERIFY(json.endsWith(j("'excludeCredentials':[]}")));
        // Nothing to create for: the window refuses it, it does not crash.
        QVERIFY_THROWS_EXCEPTION(hollin::WebAuthnRequestException,
                                 (void)hollin::PasskeyCreationRequest::parse(QString::fromUtf8(json), std::nullopt));
    }

    void getRequestJson()
    {
        DecodedGetAssertionRequest request;
        // 256 one bits fill 42 characters of value 63, the underscore. The four bits left over are
        // filled up to 111100, which is 60, the character 8.
        request.clientDataHash = QByteArray(32, '\xff');
        request.rpId = QStringLiteral("login.example.com");
        request.allowList = {{QStringLiteral("public-key"), QByteArrayLiteral("\x01\x02")},
                             {QStringLiteral("public-key"), QByteArrayLiteral("\x03")}};
        const QByteArray json = buildGetRequestJson(request);
        QCOMPARE(json, QByteArray(j("{'rpId':'login.example.com',") +
                                  j("'challenge':'__________________________________________8',") +
                                  j("'allowCredentials':[{'type':'public-key','id':'AQI'},") +
                                  j("{'type':'public-key','id':'Aw'}]}")));
        const auto parsed = hollin::PasskeyAssertionRequest::parse(QString::fromUtf8(json), std::nullopt);
        QCOMPARE(parsed.rpId, QStringLiteral("login.example.com"));
        // Ids are compared as a whole: AQ is the beginning of the allowed AQI and is still
        // refused.
        QVERIFY(parsed.allows(u"AQI") && parsed.allows(u"Aw") && !parsed.allows(u"AQ"));
    }

    void extractAuthData_data()
    {
        QTest::addColumn<QByteArray>("cbor");
        QTest::addColumn<bool>("found");
        const QByteArray authData = QByteArrayLiteral("\xaa\xbb\xcc");
        QTest::newRow("the application's form") << hollin::webauthn::attestationObjectNone(authData) << true;
        // {"fmt": "none", "attStmt": {"x": 1}, "authData": ...}
        QTest::newRow("non-empty attStmt")
            << QByteArray::fromHex("a363666d74646e6f6e656761747453746d74a1617801686175746844617461"
                                   "43aabbcc")
            << false;
        // The map is valid CBOR with alg as -7 before authData. The reader does not step over an
        // integer value, so it does not get as far as authData.
        QTest::newRow("integer member first") << QByteArray::fromHex("a263616c67266861757468446174614"
                                                                     "3aabbcc")
                                              << false;
        QTest::newRow("no authData") << QByteArray::fromHex("a1636666d74646e6f6e65") << false;
        // The byte 45 announces five bytes and three follow. The length has to be checked against
        // the end of the input before anything is copied.
        QTest::newRow("authData runs past the end") << QByteArray::fromHex("a16861757468446174614"
                                                                           "5aabbcc")
                                                    << false;
        // The byte bf opens a map without a count, closed by ff. The content would be readable,
        // but this form is not accepted.
        QTest::newRow("indefinite map") << QByteArray::fromHex("bf686175746844617461"
                                                               "43aabbccff")
                                        << false;
        QTest::newRow("eight-byte length") << QByteArray::fromHex("a168617574684461746"
                                                                  "11b0000000000000003aabbcc")
                                           << false;
        // An array with one byte string: the right bytes are there, but without a map there is no
        // key to find them by.
        QTest::newRow("not a map") << QByteArray::fromHex("8143aabbcc") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void extractAuthData()
    {
        QFETCH(QByteArray, cbor);
        QFETCH(bool, found);
        const std::optional<QByteArray> got = runner::passkey::extractAuthData(cbor);
        QCOMPARE(got.has_value(), found);
        if (found) {
            QCOMPARE(*got, QByteArrayLiteral("\xaa\xbb\xcc"));
        }
    }

    void responsesEncodeIndependently()
    {
        // Both encoders take the window's JSON, decode its base64url members and write CBOR into
        // the response. The four responses are collected first, so that one run of the script can
        // decode them together.
        CodecOnlyApi api;
        const QByteArray authData = QByteArray(37, '\x11');
        const QByteArray attestation = base64UrlEncode(hollin::webauthn::attestationObjectNone(authData));
        OperationResponse created;
        QCOMPARE(encodeAttestationResponse(
                     api,
                     QByteArray(j("{'id':'AQ','response':{'clientDataJSON':'e30','attestationObject':'") + attestation +
                                "\"}}"),
                     created),
                 kSOk);

        const QByteArray assertion =
            QByteArray(j("{'id':'AQID','response':{'authenticatorData':'") + base64UrlEncode(authData) +
                       j("','signature':'MEQ','userHandle':'dXNlcg'}}"));
        OperationResponse picked;
        // The same answer is encoded twice, and the flag makes the difference: with false the map
        // gets the extra entry 6 with the value true, with true that entry is left out.
        QCOMPARE(encodeAssertionResponse(api, assertion, false, picked), kSOk);
        OperationResponse allowed;
        QCOMPARE(encodeAssertionResponse(api, assertion, true, allowed), kSOk);
        OperationResponse anonymous;
        QCOMPARE(encodeAssertionResponse(api,
                                         j("{'id':'AQID','response':{'authenticatorData':'ERER','signature':'MEQ'}}"),
                                         true, anonymous),
                 kSOk);

        // The script writes bytes as h: and their hex digits, so the expected texts below need the
        // authenticator data in that form.
        const QString hex37 = QStringLiteral("h:") + QString::fromLatin1(authData.toHex());
        const QStringList decoded = decodeWithPython(
            {created.encodedResponse, picked.encodedResponse, allowed.encodedResponse, anonymous.encodedResponse});
        // This check has to come before the entries are read, since a failed script leaves a list
        // of one.
        QCOMPARE(decoded.size(), 4);
        QCOMPARE(decoded[0], QString::fromUtf8(j("canonical {'1':'none','2':'%1','3':{}}")).arg(hex37));
        // Entry 1 holds the credential, 2 the authenticator data, 3 the signature and 4 the user.
        // The signature MEQ decodes to 30 44, and the user handle dXNlcg to 75 73 65 72, the text
        // user.
        QCOMPARE(decoded[1],
                 QString::fromUtf8(
                     QByteArray(j("canonical {'1':{'id':'h:010203','type':'public-key'},'2':'%1','3':'h:3044',") +
                                j("'4':{'id':'h:75736572'},'6':true}")))
                     .arg(hex37));
        QCOMPARE(decoded[2],
                 QString::fromUtf8(
                     QByteArray(j("canonical {'1':{'id':'h:010203','type':'public-key'},'2':'%1','3':'h:3044',") +
                                j("'4':{'id':'h:75736572'}}")))
                     .arg(hex37));
        // No user handle: no user information at all.
        QCOMPARE(decoded[3], QString::fromUtf8(j(
                                 "canonical {'1':{'id':'h:010203','type':'public-key'},'2':'h:111111','3':'h:3044'}")));
    }

    void unreadableResponsesFail_data()
    {
        QTest::addColumn<bool>("create");
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("no attestation object") << true << j("{'id':'AQ'}");
        QTest::newRow("attestation object not base64url") << true << j("{'attestationObject':'a b'}");
        // AAAA is valid base64url for three zero bytes, so decoding succeeds and the failure comes
        // one step later: the first byte is a CBOR integer and not a map.
        QTest::newRow("attestation object not CBOR") << true << j("{'attestationObject':'AAAA'}");
        QTest::newRow("no signature") << false << j("{'id':'AQ','authenticatorData':'AA'}");
        QTest::newRow("no id") << false << j("{'authenticatorData':'AA','signature':'AA'}");
        // A missing user handle is fine, as the anonymous response above shows, but one that
        // cannot be decoded fails the whole response and is not treated as missing.
        QTest::newRow("bad user handle") << false
                                         << j("{'id':'AQ','authenticatorData':'AA','signature':'AA','userHandle':'*'}");
        // The member is present and decodes without an error, yet a credential without an id is
        // refused just like a missing one.
        QTest::newRow("empty id") << false << j("{'id':'','authenticatorData':'AA','signature':'AA'}");
    }
    void unreadableResponsesFail()
    {
        QFETCH(bool, create);
        QFETCH(QByteArray, json);
        CodecOnlyApi api;
        OperationResponse out;
        const HResult result =
            create ? encodeAttestationResponse(api, json, out) : encodeAssertionResponse(api, json, false, out);
        QVERIFY(!succeeded(result));
        // A failed call must leave no partial encoding behind for a caller to pass on.
        QVERIFY(out.encodedResponse.isEmpty());
    }
};

QV_TEST_CLASS(PasskeyEncodingTest)
#include "passkey_encoding_test.moc"
