/*
 * Tests the identity keys from seed to stored JSON and back: derivation from recovery words, the
 * JSON form, and the grouped digits made from a public key. Known vectors pin the derivation,
 * random seeds check its properties, and a fixed sample feeds the JSON tests. Reading is lenient
 * about length and strict about shape: fromJson accepts a key of the wrong size, and the length
 * checks then refuse it when the keys are used. The JSON error tests compare whole messages, so
 * changing a wording breaks them.
 */
#include "app/crypto/identity_keys.h"
#include "base/crypto.h"
#include "base/encoding.h"
#include "base/errors.h"
#include "base/json.h"
#include "hollin/src/bip39.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"

#include <QTest>

using app::IdentityKeys;

namespace {

base::Json identityVectors()
{
    const base::Json all =
        base::parseJson(qvtest::readData(QStringLiteral("app/identity_vectors.json")), QStringLiteral("vectors"));
    return all.at("identities");
}

// Words must be separated by exactly one space, since split keeps empty parts and a double space
// would add an empty word.
IdentityKeys keysOfWords(const QString& words)
{
    return app::deriveIdentityKeysFromSeed(hollin::bip39::mnemonicToSeed(words.split(QLatin1Char(' '))));
}

// The seed is constant, so separate calls give equal keys and a test can compare against a fresh
// sample. It has 64 bytes because other lengths are refused.
IdentityKeys sampleKeys()
{
    return app::deriveIdentityKeysFromSeed(base::SecretBytes(QByteArray(64, '\x07')));
}

// Returns the sample's JSON with one member replaced. A discarded value is the signal to remove
// the member, which keeps a missing member distinct from one that is present and null.
base::Json jsonWith(const char* member, base::Json value)
{
    base::Json object = sampleKeys().toJson();
    if (value.is_discarded()) {
        object.erase(member);
    } else {
        object[member] = std::move(value);
    }
    return object;
}

// Returns the message of the format error, or a marker text that matches no expected message if
// parsing succeeds. Exceptions of other types pass through and fail the test.
QString formatFailureOf(const base::Json& object)
{
    try {
        (void)IdentityKeys::fromJson(object);
    } catch (const base::FormatError& e) {
        return e.message();
    }
    return QStringLiteral("(no failure)");
}

} // namespace

class IdentityKeysTest final : public QObject
{
    Q_OBJECT

private slots:
    // Keys computed from the same words by an independent implementation
    // (scripts/gen-key-vectors.py): the same words give the same identity anywhere.
    void independentVectors_data()
    {
        QTest::addColumn<QString>("words");
        QTest::addColumn<QString>("x25519Private");
        QTest::addColumn<QString>("x25519Public");
        QTest::addColumn<QString>("ed25519Private");
        QTest::addColumn<QString>("ed25519Public");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("digits");
        const base::Json all = identityVectors();
        // Each identity in the data file becomes a row, so new vectors need no code change. The
        // address serves as row name and as expected value.
        for (const auto& v : all) {
            const QString address = base::requireString(v, "address");
            QTest::newRow(qPrintable(address))
                << base::requireString(v, "words") << base::requireString(v, "x25519Private")
                << base::requireString(v, "x25519Public") << base::requireString(v, "ed25519Private")
                << base::requireString(v, "ed25519Public") << address << base::requireString(v, "digestDigits");
        }
    }

    void independentVectors()
    {
        QFETCH(QString, words);
        QFETCH(QString, x25519Private);
        QFETCH(QString, x25519Public);
        QFETCH(QString, ed25519Private);
        QFETCH(QString, ed25519Public);
        QFETCH(QString, address);
        QFETCH(QString, digits);
        // Runs the whole route from words through the seed to the keys, so a mistake in either
        // step shows up against the vector.
        const IdentityKeys keys = keysOfWords(words);
        QCOMPARE(base::toHex(keys.x25519Private().view()), x25519Private);
        QCOMPARE(base::toHex(keys.x25519Public()), x25519Public);
        QCOMPARE(base::toHex(keys.ed25519Private().view()), ed25519Private);
        QCOMPARE(base::toHex(keys.ed25519Public()), ed25519Public);
        QCOMPARE(keys.address(), address);
        QCOMPARE(app::digestDigits(keys.x25519Public()), digits);
        // Deriving a second time must give equal keys: nothing random may enter the derivation.
        QVERIFY(keys == keysOfWords(words));
    }

    void privateKeyIsClampedAndAgrees()
    {
        // A random key with no clamping would pass both bit checks by chance once in 32 times (1/8
        // for the low bits, 1/4 for the high ones). Sixty-four seeds make such luck negligible.
        for (int i = 0; i < 64; ++i) {
            const IdentityKeys keys =
                app::deriveIdentityKeysFromSeed(base::SecretBytes(base::crypto::randomBytes(64)));
            const base::SecretBytes& priv = keys.x25519Private();
            // X25519 clamping clears the three lowest bits of the first byte.
            QCOMPARE(priv[0] & 0x07, 0);
            // In the last byte the top bit must be clear and the next one set: 0x7F passes, while
            // 0xC1 and 0x3F do not.
            QCOMPARE(priv[31] & 0xC0, 0x40);
            // Recomputing both public keys from the private ones shows that each stored pair
            // belongs together.
            QCOMPARE(base::crypto::x25519PublicKey(priv.view()), keys.x25519Public());
            QCOMPARE(base::crypto::ed25519PublicKey(keys.ed25519Private().view()), keys.ed25519Public());
            const app::X25519KeyPair pair = keys.x25519KeyPair();
            QVERIFY(pair.privateKey == priv);
            QCOMPARE(pair.publicKey, keys.x25519Public());
        }
    }

    // Half the expected length and an empty seed both count as a caller's mistake, so the error is
    // an invalid argument and not the format error used for stored data.
    void seedOfOtherLengthIsRefused()
    {
        QVERIFY_THROWS_EXCEPTION(base::InvalidArgumentError,
                                 (void)app::deriveIdentityKeysFromSeed(base::SecretBytes(QByteArray(32, '\x01'))));
        QVERIFY_THROWS_EXCEPTION(base::InvalidArgumentError, (void)app::deriveIdentityKeysFromSeed({}));
    }

    void jsonRoundTrip()
    {
        const IdentityKeys keys = sampleKeys();
        const base::Json json = keys.toJson();
        // This check also guards the loop below: with more than four members, the index would run
        // past the end of order.
        QCOMPARE(json.size(), std::size_t(4));
        // The members keep this written order. Sorting by name would put the ed25519 pair first
        // and fail the comparison.
        const char* order[] = {"x25519Private", "x25519Public", "ed25519Private", "ed25519Public"};
        std::size_t i = 0;
        for (const auto& [key, value] : json.items()) {
            QCOMPARE(QString::fromStdString(key), QLatin1String(order[i++]));
            const QString hex = base::toQString(value.get<std::string>());
            // 64 hex digits are 32 bytes, the length of all four keys.
            QCOMPARE(hex.size(), 64);
            QCOMPARE(hex, hex.toLower());
        }
        QVERIFY(IdentityKeys::fromJson(json) == keys);

        const base::SecretBytes text = keys.toJsonText();
        // The secret text must match the ordinary dump byte for byte, so both ways of writing give
        // the same stored form.
        QCOMPARE(text.toByteArray(), base::dumpJson(json));
        QVERIFY(IdentityKeys::fromJsonText(text) == keys);
    }

    void fromJsonAcceptsUpperCaseAndKeepsOddLengths()
    {
        const IdentityKeys keys = sampleKeys();
        base::Json json = keys.toJson();
        const QString upper = base::toHex(keys.ed25519Public()).toUpper();
        // Stored in upper case, read back as the same bytes: lower case is a rule for writing
        // only.
        json["ed25519Public"] = upper.toStdString();
        QCOMPARE(IdentityKeys::fromJson(json).ed25519Public(), keys.ed25519Public());

        // 63 characters: the odd digit is dropped, and the key is one byte short.
        const QString hex = base::toHex(keys.x25519Public());
        json["x25519Public"] = hex.left(63).toStdString();
        const IdentityKeys damaged = IdentityKeys::fromJson(json);
        // 63 digits make 31 whole pairs, hence the first 31 bytes of the key.
        QCOMPARE(damaged.x25519Public(), keys.x25519Public().left(31));
        QVERIFY(!damaged.hasValidLengths());
    }

    void fromJsonErrors_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("value"); // JSON text of the value; empty = member removed
        QTest::addColumn<QString>("error");
        QTest::newRow("missing") << QStringLiteral("x25519Public") << QString()
                                 << QStringLiteral("x25519Public: missing");
        // A null member is reported just like an absent one.
        QTest::newRow("null") << QStringLiteral("ed25519Private") << QStringLiteral("null")
                              << QStringLiteral("ed25519Private: missing");
        QTest::newRow("number") << QStringLiteral("x25519Private") << QStringLiteral("7")
                                << QStringLiteral("x25519Private: expected string");
        QTest::newRow("array") << QStringLiteral("ed25519Public") << QStringLiteral("[]")
                               << QStringLiteral("ed25519Public: expected string");
        // The first pair is valid and the second is not, so every pair has to be checked and not
        // just the start.
        QTest::newRow("bad pair") << QStringLiteral("x25519Public") << QStringLiteral("\"00zz\"")
                                  << QStringLiteral("x25519Public: invalid hex");
        // A number parser that accepts a sign would read this pair as -1, so both characters must
        // be hex digits.
        QTest::newRow("signed pair") << QStringLiteral("x25519Public") << QStringLiteral("\"-1\"")
                                     << QStringLiteral("x25519Public: invalid hex");
        // Likewise a parser that skips leading blanks would read this pair as 15.
        QTest::newRow("blank in pair") << QStringLiteral("ed25519Private") << QStringLiteral("\" f\"")
                                       << QStringLiteral("ed25519Private: invalid hex");
    }

    void fromJsonErrors()
    {
        QFETCH(QString, member);
        QFETCH(QString, value);
        QFETCH(QString, error);
        // Empty text becomes the discarded value that makes jsonWith erase the member; other text
        // is parsed, so a row can supply any JSON type.
        const base::Json parsed = value.isEmpty() ? base::Json(base::Json::value_t::discarded)
                                                  : base::parseJson(value.toUtf8(), QStringLiteral("value"));
        // The temporary byte array lives until the end of this full statement, so the pointer
        // stays valid while jsonWith uses it.
        const QString message = formatFailureOf(jsonWith(member.toUtf8().constData(), parsed));
        QCOMPARE(message, error);
    }

    void fromJsonTextRefusesOtherShapes()
    {
        QCOMPARE(formatFailureOf(base::Json::array()), QStringLiteral("Identity keys: expected an object"));
        // The three characters are an object cut off inside its first member name. Broken JSON
        // text must surface as the same error type as a wrong member.
        QVERIFY_THROWS_EXCEPTION(base::FormatError, (void)IdentityKeys::fromJsonText(base::SecretBytes("{\"x", 3)));
    }

    // A damaged stored key is a format error wherever it is used, never a short read.
    void damagedKeysAreRefusedWhereUsed_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<int>("length");
        QTest::newRow("x25519Private 31") << QStringLiteral("x25519Private") << 31;
        QTest::newRow("x25519Public 31") << QStringLiteral("x25519Public") << 31;
        QTest::newRow("x25519Public 0") << QStringLiteral("x25519Public") << 0;
        QTest::newRow("ed25519Private 33") << QStringLiteral("ed25519Private") << 33;
        QTest::newRow("ed25519Public 31") << QStringLiteral("ed25519Public") << 31;
    }

    void damagedKeysAreRefusedWhereUsed()
    {
        QFETCH(QString, member);
        QFETCH(int, length);
        // Every byte gives two digits, so the hex is well formed and only the length is wrong: 31
        // bytes become 62 digits.
        const std::string hex = base::toHex(QByteArray(length, '\x5a')).toStdString();
        // Reading must succeed here; the refusal comes from the calls below.
        const IdentityKeys damaged = IdentityKeys::fromJson(jsonWith(member.toUtf8().constData(), hex));
        QVERIFY(!damaged.hasValidLengths());
        QVERIFY_THROWS_EXCEPTION(base::FormatError, damaged.checkLengths());
        // Every row expects this to throw, even those that damage only an ed25519 key, which means
        // that the lengths of all keys are checked and not just those the call needs. The same
        // holds for x25519KeyPair.
        QVERIFY_THROWS_EXCEPTION(base::FormatError, (void)damaged.address());
        QVERIFY_THROWS_EXCEPTION(base::FormatError, (void)damaged.x25519KeyPair());
    }

    void digestDigitsShape()
    {
        for (int i = 0; i < 32; ++i) {
            const QString digits = app::digestDigits(base::crypto::randomBytes(32));
            // Five groups of five digits and four spaces make 29 characters.
            QCOMPARE(digits.size(), 29);
            const QStringList groups = digits.split(QLatin1Char(' '));
            QCOMPARE(groups.size(), 5);
            for (const QString& group : groups) {
                QCOMPARE(group.size(), 5);
                bool ok = false;
                (void)group.toInt(&ok);
                QVERIFY(ok);
            }
        }
        // A public key one byte short is refused and not hashed as it is.
        QVERIFY_THROWS_EXCEPTION(base::FormatError, (void)app::digestDigits(QByteArray(31, '\0')));
    }

    void digestDigitsOfExtremeHashes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("digits");
        // Leading zeros are kept, so the text has the same shape for every value.
        QTest::newRow("zero") << QByteArray(10, '\0') << QStringLiteral("00000 00000 00000 00000 00000");
        // The one sits in the last byte: the ten bytes are read with the most significant first.
        QTest::newRow("one") << QByteArray::fromHex("00000000000000000001")
                             << QStringLiteral("00000 00000 00000 00000 00001");
        // 2^80 - 1 has exactly 25 digits.
        QTest::newRow("max") << QByteArray(10, '\xff') << QStringLiteral("12089 25819 61462 91747 06175");
        // 2^64 is the first value that no longer fits a 64-bit integer. It has 20 digits, so the
        // first group is all padding, and arithmetic that lost the upper bits would print zeros
        // throughout.
        QTest::newRow("2^64") << QByteArray::fromHex("00010000000000000000")
                              << QStringLiteral("00000 18446 74407 37095 51616");
    }

    void digestDigitsOfExtremeHashes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, digits);
        // Passing ten chosen bytes straight to the formatter reaches both ends of the 80-bit
        // range, which random keys would practically not hit.
        QCOMPARE(app::detail::groupedDecimal80(bytes), digits);
    }
};

QV_TEST_CLASS(IdentityKeysTest)
#include "identity_keys_test.moc"
