/*
 * Checks the passkey code from seed to finished response: key derivation, scalar reduction, CBOR
 * and DER encoding, authenticator data, signatures and the JSON texts. Most tests start from one
 * fixed seed, turn it into a PasskeyKey with derive, feed that key to the encoders and compare the
 * bytes with literals. Data-driven slots come in pairs, a _data slot that fills the table and a
 * slot of the same name that runs per row. The tests share no mutable state, only the constants
 * and helpers at the top, so they can run alone or in any order. The last test sends whole key,
 * signature and response sets to a Python process that checks them.
 */
#include "base/crypto.h"
#include "base/encoding.h"
#include "base/errors.h"
#include "base/json.h"
#include "hollin/src/aaguid.h"
#include "hollin/src/bip39.h"
#include "hollin/src/webauthn.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"

#include <QCborArray>
#include <QCborMap>
#include <QProcess>
#include <QTest>

using base::SecretBytes;
using namespace hollin::webauthn;

namespace {

QByteArray hex(const char* text)
{
    return base::fromHex(QString::fromLatin1(text));
}

// JSON expectations are written with ' for " to stay readable.
QString quoted(const char* text)
{
    // Every apostrophe is replaced, so a text that needs a real one, or that holds escaped quotes,
    // has to be written without this helper, as the escaping row of clientData_data is.
    return QString::fromUtf8(text).replace(QLatin1Char('\''), QLatin1Char('"'));
}

// Used for comparisons so that a failed QCOMPARE prints plain digits, and for the peer's JSON
// lines, where raw key bytes would not be valid UTF-8 text.
QString hexOf(QByteArrayView bytes)
{
    return base::toHex(bytes);
}

// The order n of the P-256 group. Valid private scalars are 1 to n - 1, so the tests around the
// edges of that range are all built from this value with plus and minus.
const QByteArray kOrder = hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
// n / 2 rounded down (n is odd). A signature counts as low S when s is not above this; for a
// larger s, n - s is the equivalent low value.
const QByteArray kHalfOrder = hex("7fffffff800000007fffffffffffffffde737d56d38bcf4279dce5617e3192a8");

// The seed of the standard test phrase "abandon ... about".
SecretBytes abandonSeed()
{
    return hollin::bip39::mnemonicToSeed(
        QString::fromLatin1(
            "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about")
            .split(QLatin1Char(' ')));
}

// result() blocks until the derivation has finished and rethrows what it threw, so callers can
// treat the asynchronous function as a plain call.
PasskeyKey derive(const SecretBytes& seed, const QString& rpId, qint64 index)
{
    return derivePasskeyKey(seed, rpId, index).result();
}

// Unsigned big-endian comparison of two equally long byte strings.
bool notAbove(QByteArrayView a, QByteArrayView b)
{
    // memcmp compares bytes as unsigned, and with the most significant byte first that is numeric
    // order. Unequal lengths give false instead of a comparison, so a value of the wrong size
    // fails the test. Equal values pass.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), static_cast<std::size_t>(a.size())) <= 0;
}

// The scalar of a 32-byte value v, as a 48-byte input: v left-padded with zeros.
QByteArray wide(const QByteArray& value)
{
    // A 32-byte value gets 16 zero bytes in front, which leaves the number unchanged. The input
    // must not be longer than 48 bytes, or the padding count would be negative.
    return QByteArray(48 - value.size(), '\0') + value;
}

// Adds a small number to an unsigned big-endian value (no overflow in these tests).
QByteArray plus(QByteArray value, int add)
{
    // Works from the last byte up and stops once there is no carry. Adding 1 to 00ff gives 256 in
    // the last byte: 00 stays there, the carry 1 goes on, and the result is 0100.
    for (qsizetype i = value.size() - 1; i >= 0 && add != 0; --i) {
        const int sum = static_cast<unsigned char>(value[i]) + add;
        value[i] = static_cast<char>(sum & 0xff);
        add = sum >> 8;
    }
    return value;
}

QByteArray minus(QByteArray value, int sub)
{
    // The borrow runs the same way: 0100 minus 1 gives -1 in the last byte, which becomes ff with
    // a borrow of 1, so the result is 00ff. Only one 256 is added back per byte, so sub must not
    // exceed 256, and the value must be at least sub.
    for (qsizetype i = value.size() - 1; i >= 0 && sub != 0; --i) {
        int diff = static_cast<unsigned char>(value[i]) - sub;
        sub = 0;
        if (diff < 0) {
            diff += 256;
            sub = 1;
        }
        value[i] = static_cast<char>(diff);
    }
    return value;
}

// Builds a list that holds integers only. cborEncode writes such a list, if it is not empty, as a
// byte string and not as a CBOR array, which the cbor tests below rely on.
QCborArray integers(std::initializer_list<qint64> values)
{
    QCborArray array;
    for (const qint64 v : values) {
        array.append(v);
    }
    return array;
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data is called first to
// fill the table for its namesake. A new test therefore needs no registration, but a renamed slot
// must be renamed together with its _data partner.
class WebAuthnTest final : public QObject
{
    Q_OBJECT

private slots:
    // Known answers, computed once by an independent implementation: a restored
    // phrase must give these bytes on any machine.
    void derivation_data()
    {
        // The column types must match both the values streamed into the rows and the QFETCH
        // declarations exactly. That is why the indexes are written qint64(0): a plain int would
        // stop the test at run time.
        QTest::addColumn<QString>("rpId");
        QTest::addColumn<qint64>("index");
        QTest::addColumn<QString>("normalized");
        QTest::addColumn<QString>("credentialId");
        QTest::addColumn<QByteArray>("scalar");
        QTest::addColumn<QByteArray>("publicX");
        // Shared by the first three rows: different spellings of one site must lead to one key, or
        // a user could not sign in again after the site ID arrived in another form.
        const QByteArray scalar0 = hex("b5b1e71f7a51ea3a52cc49b0c39acf18654f1d2250b4a5753f9efddd44fc9e18");
        const QByteArray x0 = hex("1bd6be147a5c2b8f5bbeab60bc99adb1e97e07cc9303cffa76175b27e345f0fa");
        const QString example = QStringLiteral("example.com");
        QTest::newRow("index 0") << example << qint64(0) << example << QStringLiteral("ASLj-JsoareX0miUxg6vshk")
                                 << scalar0 << x0;
        QTest::newRow("spaces and capitals") << QStringLiteral(" \tExample.COM\n") << qint64(0) << example
                                             << QStringLiteral("ASLj-JsoareX0miUxg6vshk") << scalar0 << x0;
        // The trimming has to cover more than ASCII white space. U+FEFF is not a space to QChar,
        // so QString::trimmed alone would leave it in place and the derived key would differ.
        QTest::newRow("no-break space and byte order mark")
            << QStringLiteral("\u00a0\ufeffEXAMPLE.com\u2028\u3000") << qint64(0) << example
            << QStringLiteral("ASLj-JsoareX0miUxg6vshk") << scalar0 << x0;
        // The same site with another index gives an unrelated scalar and credential ID, so one
        // site can hold several independent passkeys.
        QTest::newRow("index 1") << example << qint64(1) << example << QStringLiteral("AShoYNlkeKTSnF7sYuf6Byo")
                                 << hex("5fea21b986e7c15bb7ab96d1c90b5160cfec8df2bc9cb4920d0f6a48308412bc")
                                 << hex("1d01e4651ea269706542b2a17a2c854ae9841a90cd10a4cf89816bd8b82fc4d2");
        QTest::newRow("index 10") << example << qint64(10) << example << QStringLiteral("AXadV0IDsPACfHdQSbnSlLU")
                                  << hex("4448b8d1fbd63db9df2e7a2ea44ba605cf48b8b27af5b23faffc653563047923")
                                  << hex("178dd98d157e1561897de943ca89bd3a29f29f999b263a7f953708362f474dae");
        QTest::newRow("another site") << QStringLiteral("webauthn.io") << qint64(0) << QStringLiteral("webauthn.io")
                                      << QStringLiteral("AYSBZRQ3sA7c4ivZBo61S9M")
                                      << hex("7c0115b041e0d6769e58c6247c6727a204cb536460921db154e22843547989ed")
                                      << hex("bcf93c5402c28f51228231bc93c2de7d10e9a6c6789eee100290165f59ca18b5");
    }

    void derivation()
    {
        QFETCH(QString, rpId);
        QFETCH(qint64, index);
        QFETCH(QString, normalized);
        QFETCH(QString, credentialId);
        QFETCH(QByteArray, scalar);
        QFETCH(QByteArray, publicX);
        const PasskeyKey key = derive(abandonSeed(), rpId, index);
        // Normalization is checked along three paths: inside the derived key, in normalizeRpId
        // itself, and in rpIdHash, which takes the raw text and must hash the normalized form. If
        // they disagreed, the hash in the authenticator data would belong to another site than the
        // key.
        QCOMPARE(key.rpId(), normalized);
        QCOMPARE(normalizeRpId(rpId), normalized);
        QCOMPARE(rpIdHash(rpId), base::crypto::sha256(normalized.toUtf8()));
        QCOMPARE(key.credentialIdB64(), credentialId);
        QCOMPARE(key.credentialId().size(), kCredentialIdBytes);
        // The ID is a leading 0x01 byte followed by 16 more bytes. 17 bytes are 136 bits, which
        // take 23 base64 characters without padding. The top six bits of 0x01 are zero, so the
        // text form starts with A.
        QCOMPARE(key.credentialId().at(0), char(0x01));
        QCOMPARE(key.credentialIdB64().size(), kCredentialIdB64Chars);
        QVERIFY(key.credentialIdB64().startsWith(QLatin1Char('A')));
        QCOMPARE(key.privateScalar().toByteArray(), scalar);
        QCOMPARE(key.publicX(), publicX);
        // The table has no column for y; it is covered here. The uncompressed point is 0x04, x, y,
        // 65 bytes in all, and must equal the public key computed afresh from the scalar.
        QCOMPARE(QByteArray(QByteArray(1, 0x04) + key.publicX() + key.publicY()),
                 base::crypto::p256PublicKey(key.privateScalar().view()));
        QCOMPARE(key.aaguid(), QString::fromLatin1(hollin::kAaguid));
    }

    void negativeIndexIsRefusedAtOnce()
    {
        // The bad argument is reported through the future and not thrown by the call itself. A
        // caller that never asks for the result would not see the error.
        QFuture<PasskeyKey> future = derivePasskeyKey(abandonSeed(), QStringLiteral("example.com"), -1);
        QVERIFY(future.isFinished()); // no worker was started
        try {
            (void)future.result();
            QFAIL("a negative index was accepted");
        } catch (const base::InvalidArgumentError& error) {
            // A try block is used instead of the throws macro because the message is checked too:
            // it must name the argument at fault.
            QVERIFY(error.message().contains(QLatin1String("index")));
        }
        // The synchronous function has no future to carry the error, so here the exception comes
        // straight out of the call.
        QVERIFY_THROWS_EXCEPTION(base::InvalidArgumentError,
                                 (void)detail::derivePasskeyKeyNow(abandonSeed(), QStringLiteral("a.b"), -1));
    }

    // d = (x mod (n - 1)) + 1 keeps every 48-byte x inside [1, n - 1].
    void scalarReduction_data()
    {
        QTest::addColumn<QByteArray>("x");
        QTest::addColumn<QByteArray>("d");
        // The number 1 as 32 bytes. The expected scalars keep their leading zeros, since the
        // result has a fixed width.
        const QByteArray one = plus(QByteArray(32, '\0'), 1);
        QTest::newRow("zero") << QByteArray(48, '\0') << one;
        // The edges of the modulus n - 1: n - 2 is the largest remainder and gives n - 1, the
        // largest valid scalar. n - 1 leaves remainder 0 and gives 1, and n leaves 1 and gives 2.
        // Reducing by n instead would shift these results, and without the added 1 the scalar
        // could be zero.
        QTest::newRow("n - 2 gives n - 1") << wide(minus(kOrder, 2)) << minus(kOrder, 1);
        QTest::newRow("n - 1 wraps to 1") << wide(minus(kOrder, 1)) << one;
        QTest::newRow("n") << wide(kOrder) << plus(one, 1);
        QTest::newRow("all ones") << QByteArray(48, '\xff')
                                  << hex("431905529c0166ce652e96b7ccca0a9a679b73e29ad16947f01cf012fc632550");
        // 2^256 - 1, above n: the top bits that a 32-byte cut would lose.
        QTest::newRow("2^256 - 1") << wide(QByteArray(32, '\xff'))
                                   << hex("00000000ffffffff00000000000000004319055258e8617b0c46353d039cdab0");
    }

    void scalarReduction()
    {
        QFETCH(QByteArray, x);
        QFETCH(QByteArray, d);
        const SecretBytes scalar = detail::scalarFromWideBytes(x);
        QCOMPARE(hexOf(scalar.view()), hexOf(d));
        // A check of the range that does not depend on the expected column: the result must be
        // usable as a P-256 private key.
        QVERIFY(base::crypto::p256IsValidScalar(scalar.view()));
    }

    void encodingsHaveTheirLengthsAndLayout()
    {
        const PasskeyKey key = derive(abandonSeed(), QStringLiteral("example.com"), 0);

        // The key is a CBOR map of five pairs in fixed order. The 10-byte head ends in 5820, which
        // announces 32 bytes of x; then come 225820, the label and length of y, and y itself: 10 +
        // 32 + 3 + 32 = 77 bytes. Since the width is fixed, a coordinate with leading zeros must
        // not be shortened.
        const QByteArray cose = key.coseKey();
        QCOMPARE(cose.size(), kCoseKeyBytes);
        QCOMPARE(cose.first(10), hex("a501020326200121"
                                     "5820"));
        QCOMPARE(cose.mid(10, 32), key.publicX());
        QCOMPARE(cose.mid(42, 3), hex("225820"));
        QCOMPARE(cose.mid(45), key.publicY());

        // A constant 27-byte DER prefix, whose last byte 04 marks an uncompressed point, followed
        // by x and y: 27 + 64 = 91 bytes. The outer length 0x59 is 89, the total less its own two
        // header bytes.
        const QByteArray spki = key.subjectPublicKeyInfo();
        QCOMPARE(spki.size(), kSubjectPublicKeyInfoBytes);
        QCOMPARE(spki.first(27), hex("3059301306072a8648ce3d020106082a8648ce3d030107034200"
                                     "04"));
        QCOMPARE(spki.mid(27), QByteArray(key.publicX() + key.publicY()));

        // 32 bytes of site hash, one flag byte and a four-byte counter make 37. The counter is
        // zero here and in the creation data. The raw spelling of the site is passed on purpose,
        // to show that the function normalizes it.
        const QByteArray assertion = assertionAuthData(QStringLiteral(" Example.com"));
        QCOMPARE(assertion.size(), kAssertionAuthDataBytes);
        QCOMPARE(assertion, QByteArray(rpIdHash(QStringLiteral("example.com")) + hex("1d00000000")));

        // The creation data adds the credential after the first 37 bytes: 16 bytes of AAGUID, the
        // ID length 0x0011 (17) in two big-endian bytes, the ID, and the COSE key from offset 72
        // to the end. 72 + 77 gives 149 bytes.
        const QByteArray creation = attestationAuthData(key);
        QCOMPARE(creation.size(), kAttestationAuthDataBytes);
        QCOMPARE(creation.first(32), rpIdHash(key.rpId()));
        QCOMPARE(creation.mid(32, 5), hex("5d00000000"));
        QCOMPARE(creation.mid(37, 16), aaguidBytes());
        QCOMPARE(creation.mid(53, 2), hex("0011"));
        QCOMPARE(creation.mid(55, 17), key.credentialId());
        QCOMPARE(creation.mid(72), cose);

        const QByteArray object = attestationObjectNone(creation);
        QCOMPARE(object.size(), 179);
        // The literals are split because a hex escape takes in every hex digit that follows:
        // "\x63fmt" would swallow the f. The head is a map of three, with the shorter keys first.
        // 5895 announces a byte string of 0x95 = 149 bytes, so 30 bytes of head and 149 of
        // creation data make the 179 above.
        QCOMPARE(object.first(30), QByteArray(hex("a3") +
                                              "\x63"
                                              "fmt"
                                              "\x64"
                                              "none"
                                              "\x67"
                                              "attStmt"
                                              "\xa0"
                                              "\x68"
                                              "authData" +
                                              hex("5895")));
        QCOMPARE(object.mid(30), creation);
    }

    // One credential shows the same user and backup bits in every ceremony.
    void flagsStayFixed()
    {
        const PasskeyKey key = derive(abandonSeed(), QStringLiteral("example.com"), 3);
        // The flag byte follows the 32-byte site hash, so it sits at offset 32 in both layouts.
        const auto creationFlags = static_cast<std::uint8_t>(attestationAuthData(key).at(32));
        const auto assertionFlags = static_cast<std::uint8_t>(assertionAuthData(key.rpId()).at(32));
        QCOMPARE(creationFlags, std::uint8_t{0x5D});
        QCOMPARE(assertionFlags, std::uint8_t{0x1D});
        // The bit for attached credential data is the one permitted difference: 0x5D without 0x40
        // is 0x1D. The cast is needed because & promotes its operands to int, and QCOMPARE wants
        // equal types.
        QCOMPARE(std::uint8_t(creationFlags & ~kFlagAttestedCredentialData), assertionFlags);
        QVERIFY(assertionFlags & kFlagBackupEligible);
        QVERIFY(assertionFlags & kFlagBackedUp);
    }

    void aaguid_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes"); // empty: refused
        QTest::newRow("ours") << QString::fromLatin1(hollin::kAaguid)
                              << base::fromHex(QString::fromLatin1(hollin::kAaguid).remove(QLatin1Char('-')));
        // Dashes are optional and capital digits are accepted; both spellings give the same 16
        // bytes.
        QTest::newRow("without dashes") << QStringLiteral("000102030405060708090A0B0C0D0E0F")
                                        << hex("000102030405060708090a0b0c0d0e0f");
        // One byte too few and one too many, 15 and 17. The third refused row has the right length
        // and differs only by the letter g, so it tests the digits and not the size.
        QTest::newRow("short") << QStringLiteral("00010203-0405-0607-0809-0a0b0c0d0e") << QByteArray();
        QTest::newRow("long") << QStringLiteral("00010203-0405-0607-0809-0a0b0c0d0e0f00") << QByteArray();
        QTest::newRow("not hex") << QStringLiteral("0001020g-0405-0607-0809-0a0b0c0d0e0f") << QByteArray();
    }

    void aaguid()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        if (bytes.isEmpty()) {
            try {
                (void)detail::aaguidBytesOf(text);
                QFAIL("a bad AAGUID was accepted");
            } catch (const base::FormatError& error) {
                QCOMPARE(error.message(), QStringLiteral("bad AAGUID"));
            }
            return;
        }
        QCOMPARE(detail::aaguidBytesOf(text), bytes);
        // Only the row with the built-in constant can be compared with aaguidBytes(), which takes
        // no argument.
        if (text == QLatin1String(hollin::kAaguid)) {
            QCOMPARE(aaguidBytes(), bytes);
            QCOMPARE(bytes.size(), kAaguidBytes);
        }
    }

    void cbor_data()
    {
        QTest::addColumn<QCborValue>("value");
        QTest::addColumn<QByteArray>("encoded");
        // The integer rows sit on both sides of each change of length. Up to 23 the value fits in
        // the head byte, then 18, 19, 1a and 1b announce 1, 2, 4 and 8 more bytes. The shortest
        // form is required: 23 is 17, and 24 is 1818.
        QTest::newRow("0") << QCborValue(0) << hex("00");
        QTest::newRow("23") << QCborValue(23) << hex("17");
        QTest::newRow("24") << QCborValue(24) << hex("1818");
        QTest::newRow("255") << QCborValue(255) << hex("18ff");
        QTest::newRow("256") << QCborValue(256) << hex("190100");
        QTest::newRow("65535") << QCborValue(65535) << hex("19ffff");
        QTest::newRow("65536") << QCborValue(65536) << hex("1a00010000");
        QTest::newRow("2^32 - 1") << QCborValue(qint64(0xffffffff)) << hex("1affffffff");
        QTest::newRow("2^32, the long form") << QCborValue(qint64(0x100000000)) << hex("1b0000000100000000");
        // A negative number v is stored as -1 - v, so the changes of length lie one further out:
        // -24 becomes 23 and fits in the head byte as 37, -25 becomes 24 and needs 3818, and -257
        // becomes 256, giving 390100.
        QTest::newRow("-1") << QCborValue(-1) << hex("20");
        QTest::newRow("-7") << QCborValue(-7) << hex("26");
        QTest::newRow("-24") << QCborValue(-24) << hex("37");
        QTest::newRow("-25") << QCborValue(-25) << hex("3818");
        QTest::newRow("-256") << QCborValue(-256) << hex("38ff");
        QTest::newRow("-257") << QCborValue(-257) << hex("390100");
        QTest::newRow("empty bytes") << QCborValue(QByteArray()) << hex("40");
        QTest::newRow("23 bytes") << QCborValue(QByteArray(23, 'a')) << QByteArray(hex("57") + QByteArray(23, 'a'));
        QTest::newRow("24 bytes") << QCborValue(QByteArray(24, 'a')) << QByteArray(hex("5818") + QByteArray(24, 'a'));
        QTest::newRow("256 bytes") << QCborValue(QByteArray(256, 'a'))
                                   << QByteArray(hex("590100") + QByteArray(256, 'a'));
        QTest::newRow("text") << QCborValue(QStringLiteral("none")) << hex("646e6f6e65");
        // The length counts UTF-8 bytes, not characters: two bytes for the first and three for the
        // second make 5, hence the head 65.
        QTest::newRow("UTF-8 text") << QCborValue(QStringLiteral("\u00e9\u20ac")) << hex("65c3a9e282ac");
        // Integers alone become a byte string, with head 43 for three bytes. The rows after it
        // mark the limits of that rule: an empty list stays a list (80), and one text among the
        // integers is enough to keep a list too (82).
        QTest::newRow("list of integers as bytes") << QCborValue(integers({1, 2, 255})) << hex("430102ff");
        QTest::newRow("empty list") << QCborValue(QCborArray()) << hex("80");
        QTest::newRow("list of texts") << QCborValue(QCborArray{QStringLiteral("a"), QStringLiteral("b")})
                                       << hex("8261616162");
        QTest::newRow("mixed list") << QCborValue(QCborArray{1, QStringLiteral("a")}) << hex("82016161");
        QTest::newRow("empty map") << QCborValue(QCborMap()) << hex("a0");
        // Keys are ordered by the length of their encoded form first and by its bytes second: 0a,
        // 20, 6161, 190100, 626262. Sorting by bytes alone would put 190100 before 20, and sorting
        // by value would not say where texts go.
        QTest::newRow("canonical order")
            << QCborValue(QCborMap{{QStringLiteral("bb"), 1}, {256, 2}, {QStringLiteral("a"), 3}, {-1, 4}, {10, 5}})
            << hex("a5"
                   "0a05"
                   "2004"
                   "616103"
                   "19010002"
                   "62626201");
        QTest::newRow("nested") << QCborValue(QCborMap{{1, QCborArray{QCborMap{{2, QByteArray("x")}}}}})
                                << hex("a10181a1024178");
    }

    void cbor()
    {
        QFETCH(QCborValue, value);
        QFETCH(QByteArray, encoded);
        QCOMPARE(hexOf(cborEncode(value)), hexOf(encoded));
    }

    void cborMapsDoNotDependOnInsertionOrder()
    {
        QCborMap forward;
        QCborMap backward;
        // The keys mix encoded lengths and kinds: 1 takes one byte, 24 two, 1000 three, and the
        // texts four and eight. Both the length rule and the byte rule are therefore needed to
        // order them.
        const QList<QCborValue> keys = {1, 3, -1, -2, -3, QStringLiteral("fmt"), QStringLiteral("attStmt"), 24, 1000};
        for (qsizetype i = 0; i < keys.size(); ++i) {
            forward.insert(keys[i], i);
        }
        for (qsizetype i = keys.size() - 1; i >= 0; --i) {
            // Each key gets the same value i as in the loop above; only the order of insertion is
            // reversed. A difference in the output could then come only from that order.
            backward.insert(keys[i], i);
        }
        QCOMPARE(hexOf(cborEncode(forward)), hexOf(cborEncode(backward)));
    }

    void cborRefusesOtherValues_data()
    {
        QTest::addColumn<QCborValue>("value");
        QTest::addColumn<QString>("type");
        QTest::newRow("bool") << QCborValue(true) << QStringLiteral("bool");
        QTest::newRow("null") << QCborValue(nullptr) << QStringLiteral("null");
        QTest::newRow("double") << QCborValue(1.5) << QStringLiteral("double");
        // The encoder goes through lists, map values and map keys, and the message names the type
        // of the inner value that was refused, not that of its container.
        QTest::newRow("in a list") << QCborValue(QCborArray{QStringLiteral("a"), false}) << QStringLiteral("bool");
        QTest::newRow("as a map value") << QCborValue(QCborMap{{1, nullptr}}) << QStringLiteral("null");
        QTest::newRow("as a map key") << QCborValue(QCborMap{{2.5, 1}}) << QStringLiteral("double");
    }

    void cborRefusesOtherValues()
    {
        QFETCH(QCborValue, value);
        QFETCH(QString, type);
        try {
            (void)cborEncode(value);
            QFAIL("an unsupported value was encoded");
        } catch (const base::InvalidArgumentError& error) {
            QCOMPARE(error.message(), QString(QStringLiteral("unsupported CBOR value: ") + type));
        }
    }

    void cborRefusesByteValuesOutOfRange()
    {
        // Since a list of integers means bytes, each element must lie in 0 to 255. 256 is refused
        // rather than cut to 0, and it does not turn the list into a CBOR array either.
        QVERIFY_THROWS_EXCEPTION(base::InvalidArgumentError, (void)cborEncode(integers({1, 256})));
        QVERIFY_THROWS_EXCEPTION(base::InvalidArgumentError, (void)cborEncode(integers({-1})));
    }

    void derSignature_data()
    {
        QTest::addColumn<QByteArray>("r");
        QTest::addColumn<QByteArray>("s");
        QTest::addColumn<QByteArray>("der");
        // The layout is 30, total length, then 02, length and bytes for r and again for s. Here
        // each number takes three bytes, so the total is 6.
        QTest::newRow("small") << hex("01") << hex("7f")
                               << hex("3006020101"
                                      "02017f");
        // DER integers are signed, so 80 alone would read as negative. A zero byte in front keeps
        // it positive and makes the number two bytes long.
        QTest::newRow("top bit set gets a zero") << hex("80") << hex("ff")
                                                 << hex("30080202"
                                                        "0080"
                                                        "0202"
                                                        "00ff");
        // Leading zeros go, but one byte must remain: in the next row both 00 and an empty input
        // are written as a single zero byte.
        QTest::newRow("leading zeros dropped") << hex("00007f") << hex("000001") << hex("300602017f020101");
        QTest::newRow("zero") << hex("00") << QByteArray() << hex("3006020100020100");
        const QByteArray high(32, '\x99');
        QTest::newRow("33-byte r") << high << hex("01")
                                   << QByteArray(hex("3026"
                                                     "0221"
                                                     "00") +
                                                 high + hex("020101"));
        // Two 32-byte numbers with the top bit set take 33 bytes each plus two of header: 2 × 35 =
        // 70 = 0x46. With the outer header this gives 72, the limit checked below and in
        // signatures.
        QTest::newRow("largest") << high << high
                                 << QByteArray(hex("3046"
                                                   "022100") +
                                               high + hex("022100") + high);
    }

    void derSignature()
    {
        QFETCH(QByteArray, r);
        QFETCH(QByteArray, s);
        QFETCH(QByteArray, der);
        // The name is qualified because the slot derSignature of this class hides the function of
        // the same name; unqualified, the call would find the slot, which takes no arguments.
        const QByteArray ours = hollin::webauthn::derSignature(r, s);
        QCOMPARE(hexOf(ours), hexOf(der));
        // The second byte must count all that follows the two header bytes. The limit of 72 holds
        // for inputs of up to 32 bytes, so rows with a longer r are let off.
        QCOMPARE(static_cast<unsigned char>(ours.at(1)), static_cast<unsigned char>(ours.size() - 2));
        QVERIFY(ours.size() <= 72 || r.size() > 32);
    }

    void derSignatureRefusesWhatOneLengthByteCannotHold()
    {
        // Two 64-byte numbers need 2 × 66 = 132 bytes of content. A single DER length byte reaches
        // only 127, so the function has to refuse instead of writing a wrong length.
        QVERIFY_THROWS_EXCEPTION(base::InvalidArgumentError,
                                 (void)hollin::webauthn::derSignature(QByteArray(64, '\x01'), QByteArray(64, '\x01')));
    }

    // Deterministic, low S, and the same DER that derSignature makes of the raw pair.
    void signatures()
    {
        const PasskeyKey key = derive(abandonSeed(), QStringLiteral("example.com"), 0);
        const QByteArray publicKey = base::crypto::p256PublicKey(key.privateScalar().view());
        const QByteArray authData = assertionAuthData(key.rpId());
        // Many messages are needed because the shape of a signature depends on its values: r gets
        // an extra zero byte only when its top bit is set, and a short r or s loses leading zeros.
        // One message would meet only one of these forms.
        for (int i = 0; i < 64; ++i) {
            const QByteArray hash = sha256Bytes(QByteArray::number(i));
            const QByteArray signature = signWebAuthn(key, authData, hash);
            QCOMPARE(signWebAuthn(key, authData, hash), signature);
            QVERIFY(signature.size() <= 72);
            // What is signed is the authenticator data directly followed by the client data hash,
            // with no separator. The verifier is given the same joined bytes, so a change of order
            // or content in signWebAuthn shows up here.
            const QByteArray message = authData + hash;
            QVERIFY(base::crypto::p256VerifyDer(publicKey, message, signature));
            const QByteArray raw = base::crypto::p256SignRaw(key.privateScalar().view(), message);
            // The raw form is r and s at 32 bytes each, so s starts at offset 32. Low S also keeps
            // the top bit of s clear, which means that s never needs the extra zero byte in DER.
            QVERIFY(notAbove(raw.mid(32), kHalfOrder));
            QCOMPARE(hollin::webauthn::derSignature(raw.first(32), raw.mid(32)), signature);
        }
    }

    // RFC 6979 A.2.5 (P-256, SHA-256) through the signing path of a passkey; the
    // message is cut in two as authenticator data and hash would be. The RFC's s
    // for "sample" is above n/2, so its low-S form n - s is expected there.
    void rfc6979_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("der");
        QTest::newRow("sample") << QByteArray("sample")
                                << hex("3045"
                                       "022100efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716"
                                       "02200834e36ad29a83bf2bc9385e491d6099c8fdf9d1ed67aa7ea5f51f93782857a9");
        QTest::newRow("test") << QByteArray("test")
                              << hex("3045"
                                     "022100f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367"
                                     "0220019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083");
    }

    void rfc6979()
    {
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, der);
        const PasskeyKey key =
            detail::makePasskeyKey(QStringLiteral("example.com"),
                                   SecretBytes(hex("c9a293c34be6be57c3a75dc1d94913f4a5d50efee38e74ddc832cdeb8799b990")),
                                   QByteArray(kCredentialIdBytes, '\x01'));
        // The public point is checked first, so that a wrong scalar or a wrong point computation
        // is not mistaken for a fault in signing.
        QCOMPARE(hexOf(key.publicX()),
                 QStringLiteral("60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"));
        QCOMPARE(hexOf(key.publicY()),
                 QStringLiteral("7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299"));
        // "sample" is passed as "sam" and "ple", "test" as "te" and "st". This works because
        // signWebAuthn joins its two inputs without demanding the usual 37 and 32 bytes.
        const qsizetype cut = message.size() / 2;
        QCOMPARE(hexOf(signWebAuthn(key, message.first(cut), message.mid(cut))), hexOf(der));
    }

    void makePasskeyKeyRefusesBadParts()
    {
        const QByteArray id(kCredentialIdBytes, '\x01');
        // 0 and n are the nearest values outside the valid range, one on each side. The third case
        // uses the valid scalar n - 1, so only the ID, one byte short, can be the reason for the
        // refusal.
        QVERIFY_THROWS_EXCEPTION(base::InvalidArgumentError,
                                 (void)detail::makePasskeyKey(QStringLiteral("a"), SecretBytes(QByteArray(32, 0)), id));
        QVERIFY_THROWS_EXCEPTION(base::InvalidArgumentError,
                                 (void)detail::makePasskeyKey(QStringLiteral("a"), SecretBytes(kOrder), id));
        QVERIFY_THROWS_EXCEPTION(
            base::InvalidArgumentError,
            (void)detail::makePasskeyKey(QStringLiteral("a"), SecretBytes(minus(kOrder, 1)), id.first(16)));
    }

    void base64Url_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::newRow("empty") << QString() << QByteArray() << true;
        // Three characters carry 18 bits: two whole bytes, fb and ff, and two bits left over.
        // Decoding accepts input with or without padding and also the standard alphabet, since
        // callers may pass either kind.
        QTest::newRow("no padding") << QStringLiteral("-_8") << hex("fbff") << true;
        QTest::newRow("padding") << QStringLiteral("-_8=") << hex("fbff") << true;
        QTest::newRow("one byte") << QStringLiteral("AQ") << hex("01") << true;
        QTest::newRow("one byte padded") << QStringLiteral("AQ==") << hex("01") << true;
        QTest::newRow("standard alphabet passes") << QStringLiteral("+/8") << hex("fbff") << true;
        // One character holds six bits, too few for a byte. The other refused rows must fail as a
        // whole; skipping the odd character would let different texts decode to the same bytes.
        QTest::newRow("one character") << QStringLiteral("A") << QByteArray() << false;
        QTest::newRow("foreign character") << QStringLiteral("AQ.A") << QByteArray() << false;
        QTest::newRow("padding inside") << QStringLiteral("A=QA") << QByteArray() << false;
        QTest::newRow("white space") << QStringLiteral("AQ A") << QByteArray() << false;
    }

    void base64Url()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        if (!valid) {
            QVERIFY_THROWS_EXCEPTION(base::FormatError, (void)base64UrlDecode(text));
            return;
        }
        QCOMPARE(base64UrlDecode(text), bytes);
        // The encoded text is not compared with the input, which may be padded or in the other
        // alphabet. Only a decoded round trip must give the same bytes.
        const QString encoded = base64UrlNoPad(bytes);
        QVERIFY(!encoded.contains(QLatin1Char('=')));
        QCOMPARE(base64UrlDecode(encoded), bytes);
    }

    void base64UrlNeverPads()
    {
        for (int length = 0; length < 8; ++length) {
            // 0xfb bytes are chosen because their six-bit groups begin with 62 and 63, the two
            // values on which the alphabets differ: three of them give "-_v7", where standard
            // base64 gives "+/v7". Lengths 0 to 7 meet each remainder modulo 3, so both padded
            // forms would show up.
            const QByteArray bytes(length, '\xfb');
            const QString text = base64UrlNoPad(bytes);
            QVERIFY(!text.contains(QLatin1Char('=')));
            QVERIFY(!text.contains(QLatin1Char('+')) && !text.contains(QLatin1Char('/')));
            QCOMPARE(base64UrlDecode(text), bytes);
        }
    }

    void clientData_data()
    {
        QTest::addColumn<QString>("challenge");
        QTest::addColumn<bool>("create");
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("json");
        // The text is compared whole and not parsed, since key order and spacing matter: the
        // signature covers a hash of exactly these bytes. The type is the only part that the
        // create flag changes.
        QTest::newRow("creation") << QStringLiteral("Y2hhbGxlbmdl") << true << QStringLiteral("https://example.com")
                                  << quoted("{'type':'webauthn.create','challenge':'Y2hhbGxlbmdl',"
                                            "'origin':'https://example.com','crossOrigin':false}");
        QTest::newRow("assertion") << QStringLiteral("abc") << false << QStringLiteral("https://a.example:8443")
                                   << quoted("{'type':'webauthn.get','challenge':'abc',"
                                             "'origin':'https://a.example:8443','crossOrigin':false}");
        QTest::newRow("escaping") << QStringLiteral("q\"b\\s/n\nt\t\x01\x7f") << false << QStringLiteral("o")
                                  << QString::fromUtf8("{\"type\":\"webauthn.get\",\"challenge\":\"q\\\"b\\\\s/"
                                                       "n\\nt\\t\\u0001\x7f\",\"origin\":\"o\",\"crossOrigin\":false}");
        QTest::newRow("non-ASCII as is") << QStringLiteral("\u00e9\u2028") << true
                                         << QStringLiteral("https://b\u00fccher.example")
                                         << QStringLiteral(
                                                "{\"type\":\"webauthn.create\",\"challenge\":\"\u00e9\u2028\","
                                                "\"origin\":\"https://b\u00fccher.example\","
                                                "\"crossOrigin\":false}");
    }

    void clientData()
    {
        QFETCH(QString, challenge);
        QFETCH(bool, create);
        QFETCH(QString, origin);
        QFETCH(QString, json);
        QCOMPARE(clientDataJson(challenge, create, origin), json);
    }

    void responses()
    {
        const PasskeyKey key = derive(abandonSeed(), QStringLiteral("example.com"), 0);
        const QString id = QStringLiteral("ASLj-JsoareX0miUxg6vshk");
        const QString head = quoted("{'id':'") + id + quoted("','rawId':'") + id +
                             quoted("','type':'public-key','authenticatorAttachment':'platform',");
        // The creation text is used for the assertion below as well. The response functions only
        // embed the client data they are given, so its type does not matter for comparing the
        // layout.
        const QString clientData = clientDataJson(QStringLiteral("abc"), true, QStringLiteral("https://example.com"));
        const QByteArray authData = attestationAuthData(key);
        const QString registration = registrationResponseJson(attestationObjectNone(authData), clientData, key);
        const QString expectedRegistration = head + quoted("'response':{'clientDataJSON':'") +
                                             base64UrlNoPad(clientData.toUtf8()) + quoted("','attestationObject':'") +
                                             base64UrlNoPad(attestationObjectNone(authData)) +
                                             quoted("','authenticatorData':'") + base64UrlNoPad(authData) +
                                             quoted("','publicKey':'") + base64UrlNoPad(key.subjectPublicKeyInfo()) +
                                             quoted("','publicKeyAlgorithm':-7,'transports':['internal','hybrid']},"
                                                    "'clientExtensionResults':{'credProps':{'rk':true}}}");
        QCOMPARE(registration, expectedRegistration);

        const QByteArray assertion = assertionAuthData(key.rpId());
        // A short, well-formed DER value stands in for a signature, because the response function
        // encodes the bytes without verifying them. Its base64url form is the fixed MAYCAQECAQE in
        // the expected text.
        const QByteArray signature = hex("3006020101020101");
        const QString expectedAssertion =
            head + quoted("'response':{'clientDataJSON':'") + base64UrlNoPad(clientData.toUtf8()) +
            quoted("','authenticatorData':'") + base64UrlNoPad(assertion) +
            quoted("','signature':'MAYCAQECAQE','userHandle':'%1'},'clientExtensionResults':{}}");
        // An empty user handle still appears as an empty string; the field is not left out. The %1
        // marker cannot clash with the encoded values before it, as base64url has no percent sign.
        QCOMPARE(assertionResponseJson(assertion, clientData, key, signature, QString()),
                 expectedAssertion.arg(QString()));
        QCOMPARE(assertionResponseJson(assertion, clientData, key, signature, QStringLiteral("dXNlcg")),
                 expectedAssertion.arg(QStringLiteral("dXNlcg")));
    }

    // An independent implementation (tests/data/hollin/webauthn_peer.py) re-derives
    // every key and rebuilds every byte from its own primitives, then checks ours
    // against them: HKDF, the reduction and the public point from python3-cryptography,
    // CBOR decoded strictly and re-encoded canonically by python3-cbor2, signatures
    // verified and checked for low S, and both response texts rebuilt byte for byte.
    void independentPeerAgrees()
    {
        const QString python = qvtest::systemPython();
        // execute returns a non-zero code if an import fails and a negative one if Python cannot
        // be started or crashes, so a missing tool fails the test here, before any keys are
        // derived.
        QCOMPARE(QProcess::execute(python, {QStringLiteral("-c"), QStringLiteral("import cbor2, cryptography")}), 0);

        struct Case
        {
            SecretBytes seed;
            QString rpId;
            qint64 index;
        };
        std::vector<Case> cases = {
            {abandonSeed(), QStringLiteral(" Example.COM\t"), 0},
            {abandonSeed(), QStringLiteral("example.com"), 1},
            {abandonSeed(), QStringLiteral("login.example.org"), 1'000'000},
        };
        // Fresh seeds each run reach other corners of the reduction and of DER.
        for (int i = 0; i < 24; ++i) {
            // Eight seeds share each of the three site names, with an index that differs each
            // time. 64 bytes is the size of a BIP-39 seed.
            cases.push_back({base::crypto::randomSecret(64), QStringLiteral("site%1.example").arg(i % 3), i});
        }

        // Holds a quote, a backslash, a newline, a two-byte letter and a character outside the
        // 16-bit range, which QString stores as two units. Escaping and the conversion to UTF-8
        // are both exercised in each case.
        const QString challenge = QStringLiteral("ch\"al\\le\nnge \u00e9 \U0001F511");
        const QString origin = QStringLiteral("https://example.com");
        QByteArray input;
        for (const Case& c : cases) {
            const PasskeyKey key = derive(c.seed, c.rpId, c.index);
            const QString create = clientDataJson(challenge, true, origin);
            const QString get = clientDataJson(challenge, false, origin);
            const QByteArray creation = attestationAuthData(key);
            const QByteArray object = attestationObjectNone(creation);
            const QByteArray assertion = assertionAuthData(key.rpId());
            // The hash is taken over the UTF-8 bytes of the very text that goes into the response.
            // Hashing another spelling of the same JSON would give a signature that does not
            // verify.
            const QByteArray hash = sha256Bytes(get.toUtf8());
            const QByteArray signature = signWebAuthn(key, assertion, hash);
            // Even indexes go without a user handle and odd ones have one, so both forms of the
            // assertion response reach the peer.
            const QString userHandle = c.index % 2 == 0 ? QString() : QStringLiteral("dXNlcg");
            base::Json line = base::Json::object();
            line["seed"] = hexOf(c.seed.view()).toStdString();
            // The site ID is sent as it was given, and the normalized form separately as rpIdOut,
            // so that the peer can normalize the raw text itself and compare.
            line["rpId"] = c.rpId.toStdString();
            line["index"] = c.index;
            line["rpIdOut"] = key.rpId().toStdString();
            line["scalar"] = hexOf(key.privateScalar().view()).toStdString();
            line["x"] = hexOf(key.publicX()).toStdString();
            line["y"] = hexOf(key.publicY()).toStdString();
            line["credentialId"] = hexOf(key.credentialId()).toStdString();
            line["credentialIdB64"] = key.credentialIdB64().toStdString();
            line["spki"] = hexOf(key.subjectPublicKeyInfo()).toStdString();
            line["cose"] = hexOf(key.coseKey()).toStdString();
            line["aaguid"] = hexOf(aaguidBytes()).toStdString();
            line["attestationAuthData"] = hexOf(creation).toStdString();
            line["attestationObject"] = hexOf(object).toStdString();
            line["assertionAuthData"] = hexOf(assertion).toStdString();
            line["clientDataHash"] = hexOf(hash).toStdString();
            line["signature"] = hexOf(signature).toStdString();
            line["challenge"] = challenge.toStdString();
            line["origin"] = origin.toStdString();
            line["clientDataCreate"] = create.toStdString();
            line["clientDataGet"] = get.toStdString();
            line["userHandle"] = userHandle.toStdString();
            line["registrationJson"] = registrationResponseJson(object, create, key).toStdString();
            line["assertionJson"] = assertionResponseJson(assertion, get, key, signature, userHandle).toStdString();
            // One JSON object per line. Newlines inside values, as in the challenge, are escaped
            // by JSON and cannot break a record in two.
            input += base::dumpJson(line) + '\n';
        }

        QProcess process;
        process.start(python, {qvtest::dataPath(QStringLiteral("hollin/webauthn_peer.py"))});
        QVERIFY(process.waitForStarted());
        process.write(input);
        // Closes the pipe once the buffered input has been written. Without it, a reader that
        // waits for the end of input would block until the timeout.
        process.closeWriteChannel();
        // The limit is in milliseconds, two minutes in all. If it passes, QVERIFY leaves the
        // function and the QProcess destructor kills the child, so no process stays behind.
        QVERIFY(process.waitForFinished(120'000));
        // The peer's error output becomes the failure message; without it only a bare exit code
        // would be known. The "ok" on standard output is required as well, so an early exit with
        // code 0 does not pass.
        QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
        QCOMPARE(process.readAllStandardOutput().trimmed(), QByteArray("ok"));
    }
};

// The moc include has to stay in this source file and after the class, because the class uses
// Q_OBJECT but is declared in a .cpp file and not in a header.
QV_TEST_CLASS(WebAuthnTest)
#include "webauthn_test.moc"
