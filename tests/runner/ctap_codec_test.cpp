/*
 * Feeds CBOR-encoded CTAP requests to the two decoders, one for creating a credential and one for
 * getting an assertion, and checks the status and the decoded fields. The helpers build a small
 * valid map for each kind; a test then adds, replaces or removes entries and encodes the result.
 * Input that QCborMap would not produce, such as a map of indefinite length, is made by editing
 * the encoded bytes. Refused input must give kInvalidData and leave the hash in the output request
 * as it was.
 */
#include "runner/passkey/ctap_codec.h"
#include "tests/support/test_main.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QTest>

using namespace runner::passkey;

namespace {

QByteArray enc(const QCborValue& value)
{
    return value.toCbor();
}

// Has the 32 bytes of a SHA-256 hash; the "short hash" row shows that 31 are refused.
const QByteArray kHash = QByteArray(32, '\x42');

QCborMap rp()
{
    return QCborMap{{QStringLiteral("id"), QStringLiteral("example.com")},
                    {QStringLiteral("name"), QStringLiteral("Ex")}};
}

QCborMap user(const QByteArray& id = QByteArrayLiteral("u1"))
{
    return QCborMap{{QStringLiteral("id"), id},
                    {QStringLiteral("name"), QStringLiteral("ana")},
                    {QStringLiteral("displayName"), QStringLiteral("Ana")}};
}

QCborArray es256()
{
    // In COSE, -7 stands for ES256.
    return QCborArray{QCborMap{{QStringLiteral("alg"), -7}, {QStringLiteral("type"), QStringLiteral("public-key")}}};
}

QCborMap descriptor(const QByteArray& id)
{
    return QCborMap{{QStringLiteral("id"), id}, {QStringLiteral("type"), QStringLiteral("public-key")}};
}

// The entries a create request cannot do without: 1 is the client data hash, 2 the relying party,
// 3 the user and 4 the accepted algorithms. Rows below take out 2, 3 and 4 in turn.
QCborMap createMap()
{
    QCborMap map;
    map[1] = kHash;
    map[2] = rp();
    map[3] = user();
    map[4] = es256();
    return map;
}

// An assertion request numbers its entries differently: 1 is the relying party id as plain text
// and 2 the hash, which a create request has at 1.
QCborMap getMap()
{
    QCborMap map;
    map[1] = QStringLiteral("example.com");
    map[2] = kHash;
    return map;
}

QCborArray descriptors(int count)
{
    QCborArray list;
    for (int i = 0; i < count; ++i) {
        // The index becomes a one-byte id, so a test can tell the entries apart: descriptors(3)
        // has the ids 00, 01 and 02.
        list.append(descriptor(QByteArray(1, static_cast<char>(i))));
    }
    return list;
}

// The depth counts the wrappers around an empty array: nested(0) is [] and nested(2) is [[[]]].
QCborValue nested(int depth)
{
    QCborValue value = QCborArray{};
    for (int i = 0; i < depth; ++i) {
        value = QCborArray{value};
    }
    return value;
}

} // namespace

class CtapCodecTest final : public QObject
{
    Q_OBJECT

private slots:
    void makeCredentialRequest()
    {
        QCborMap map = createMap();
        // The second algorithm, -257, needs two more bytes after its CBOR head, while -7 fits into
        // the head itself, so both encodings are read.
        map[4] = QCborArray{es256()[0], QCborMap{{QStringLiteral("alg"), -257},
                                                 {QStringLiteral("type"), QStringLiteral("public-key")}}};
        map[5] = QCborArray{descriptor(QByteArrayLiteral("\x01\x02"))};
        // Extensions, options and entry 9 are not compared below; they show that a request
        // carrying them is still accepted.
        map[6] = QCborMap{{QStringLiteral("credProtect"), 2}, {QStringLiteral("hmac-secret"), true}};
        map[7] = QCborMap{{QStringLiteral("rk"), true}};
        map[9] = 2;
        DecodedMakeCredentialRequest request;
        QCOMPARE(decodeMakeCredentialRequest(enc(map), request), kSOk);
        QCOMPARE(request.clientDataHash, kHash);
        QCOMPARE(request.rpIdUtf8, QByteArrayLiteral("example.com"));
        QCOMPARE(request.rp->name, QStringLiteral("Ex"));
        QCOMPARE(request.user->id, QByteArrayLiteral("u1"));
        QCOMPARE(request.user->displayName, QStringLiteral("Ana"));
        QCOMPARE(request.credentialParameters.size(), 2);
        QCOMPARE(request.credentialParameters[1].alg, -257);
        QCOMPARE(request.excludeList.size(), 1);
        QCOMPARE(request.excludeList[0].id, QByteArrayLiteral("\x01\x02"));
    }

    void getAssertionRequest()
    {
        QCborMap map = getMap();
        map[3] = descriptors(3);
        map[5] = QCborMap{{QStringLiteral("up"), true}};
        DecodedGetAssertionRequest request;
        QCOMPARE(decodeGetAssertionRequest(enc(map), request), kSOk);
        QCOMPARE(request.rpId, QStringLiteral("example.com"));
        QCOMPARE(request.clientDataHash, kHash);
        QCOMPARE(request.allowList.size(), 3);
        // The last id is 02, so the list kept its order.
        QCOMPARE(request.allowList[2].id, QByteArrayLiteral("\x02"));
    }

    void refusedRequests_data()
    {
        QTest::addColumn<bool>("create");
        QTest::addColumn<QByteArray>("cbor");
        // Starts from a fresh valid map each time. An undefined value, which is what QCborValue()
        // gives, removes the key; another value replaces the entry or adds it.
        const auto createWith = [](int key, const QCborValue& value) {
            QCborMap map = createMap();
            if (value.isUndefined()) {
                map.remove(key);
            } else {
                map[key] = value;
            }
            return enc(map);
        };
        const auto getWith = [](int key, const QCborValue& value) {
            QCborMap map = getMap();
            if (value.isUndefined()) {
                map.remove(key);
            } else {
                map[key] = value;
            }
            return enc(map);
        };
        const QByteArray get = enc(getMap());

        QTest::newRow("empty") << false << QByteArray();
        QTest::newRow("not a map") << false << enc(QCborArray{1});
        // The input has to be exactly one map. The appended zero is a real extra byte, not a
        // string terminator.
        QTest::newRow("trailing byte") << false << get + '\0';
        QTest::newRow("truncated") << false << get.chopped(1);
        QTest::newRow("two maps") << false << get + get;
        // {1: "x", 2: hash, 1: "y"}
        QTest::newRow("duplicate key") << false << QByteArray("\xa3\x01\x61x" + enc(2) + enc(kHash) + "\x01\x61y");
        // mid(1) drops the one-byte head a2, which announces two entries. Instead bf opens a map
        // of unstated length and ff closes it: valid CBOR, but CTAP's canonical form wants the
        // length stated.
        QTest::newRow("indefinite map") << false << QByteArray("\xbf" + get.mid(1) + "\xff");
        // The head a3 announces three entries, matching the two from get and the added "k": 1, so
        // the map is well formed and its text key is what gets it refused.
        QTest::newRow("text key") << false << QByteArray("\xa3" + get.mid(1) + enc(QStringLiteral("k")) + enc(1));
        QTest::newRow("no relying party id") << false << getWith(1, QCborValue());
        QTest::newRow("short hash") << false << getWith(2, QByteArray(31, 'h'));
        QTest::newRow("hash as text") << false << getWith(2, QStringLiteral("hash"));
        // Here 62 announces two bytes of text, and neither ff nor fe can occur in UTF-8. They are
        // written by hand because a QString would be encoded as valid UTF-8.
        QTest::newRow("invalid UTF-8 rp id") << false << QByteArray("\xa2\x01\x62\xff\xfe" + enc(2) + enc(kHash));
        QTest::newRow("too many allowed") << false << getWith(3, descriptors(kMaxCredentialListEntries + 1));
        QTest::newRow("long credential id")
            << false << getWith(3, QCborArray{descriptor(QByteArray(kMaxCredentialIdBytes + 1, 'c'))});
        QTest::newRow("descriptor without type")
            << false << getWith(3, QCborArray{QCborMap{{QStringLiteral("id"), QByteArrayLiteral("c")}}});
        // boundsAreInclusive accepts nested(3) in the same place, so the depth limit lies
        // somewhere between the two.
        QTest::newRow("deep extension") << false << getWith(4, nested(8));
        // Tags are ruled out by CTAP's canonical CBOR, whatever they contain.
        QTest::newRow("tagged extension")
            << false << getWith(4, QCborValue(QCborKnownTags::DateTimeString, QStringLiteral("x")));
        // The value alone has as many bytes as a whole request may have, so the map around it
        // takes the total over the limit.
        QTest::newRow("oversized") << false << getWith(6, QByteArray(kMaxEncodedRequestBytes, 'z'));

        QTest::newRow("create without user") << true << createWith(3, QCborValue());
        QTest::newRow("create without rp") << true << createWith(2, QCborValue());
        QTest::newRow("create without parameters") << true << createWith(4, QCborValue());
        QTest::newRow("long user id") << true << createWith(3, user(QByteArray(kMaxUserIdBytes + 1, 'u')));
        QTest::newRow("user without id") << true
                                         << createWith(3, QCborMap{{QStringLiteral("name"), QStringLiteral("ana")}});
        // In the encoded map 26 is -7, that is -1 - 6. Its replacement is 3b with eight ff bytes,
        // -1 - (2^64 - 1). CBOR maps and arrays state their number of entries, not of bytes, so
        // the longer number leaves the rest readable. The literals are split after \x63 because
        // the "a" of "alg" would otherwise be read as another hex digit.
        QByteArray belowRange = enc(createMap());
        // alg -2^64: no 64-bit value holds it.
        belowRange.replace(QByteArrayLiteral("\x63"
                                             "alg\x26"),
                           QByteArrayLiteral("\x63"
                                             "alg\x3b\xff\xff\xff\xff\xff\xff\xff\xff"));
        QTest::newRow("algorithm below 64 bits") << true << belowRange;
        QTest::newRow("algorithm as text")
            << true
            << createWith(4, QCborArray{QCborMap{{QStringLiteral("alg"), QStringLiteral("-7")},
                                                 {QStringLiteral("type"), QStringLiteral("public-key")}}});
        QByteArray duplicateRpMember = enc(createMap());
        // rp {"id": ..., "name": ...} with its second key renamed to "id".
        duplicateRpMember.replace(QByteArrayLiteral("\x64name"), QByteArrayLiteral("\x62id\x62id"));
        QTest::newRow("duplicate rp member") << true << duplicateRpMember;
    }
    void refusedRequests()
    {
        QFETCH(bool, create);
        QFETCH(QByteArray, cbor);
        if (create) {
            DecodedMakeCredentialRequest request;
            // Set beforehand to show that a failed decode does not overwrite it, even in rows
            // whose own hash is valid.
            request.clientDataHash = "kept";
            QCOMPARE(decodeMakeCredentialRequest(cbor, request), kInvalidData);
            QCOMPARE(request.clientDataHash, QByteArrayLiteral("kept"));
        } else {
            DecodedGetAssertionRequest request;
            QCOMPARE(decodeGetAssertionRequest(cbor, request), kInvalidData);
            // The request began empty, so a hash found here would come from a decode that failed
            // halfway.
            QVERIFY(request.clientDataHash.isEmpty());
        }
    }

    void boundsAreInclusive()
    {
        DecodedGetAssertionRequest request;
        QCborMap map = getMap();
        // Exactly at the limit, where the "too many allowed" row is one above it.
        map[3] = descriptors(kMaxCredentialListEntries);
        QCOMPARE(decodeGetAssertionRequest(enc(map), request), kSOk);
        // The longest id allowed, together with an extension three wrappers deep. The request is
        // reused from the decode above, and only the status is checked.
        map[3] = QCborArray{descriptor(QByteArray(kMaxCredentialIdBytes, 'c'))};
        map[4] = nested(3);
        QCOMPARE(decodeGetAssertionRequest(enc(map), request), kSOk);
    }
};

QV_TEST_CLASS(CtapCodecTest)
#include "ctap_codec_test.moc"
