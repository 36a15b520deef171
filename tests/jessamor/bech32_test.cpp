/*
 * Checks the bech32 encoder and decoder against stored JSON vectors, rows built by hand and
 * BIP-173's published strings. Data slots fill QTest tables for the test slots of the same name.
 * Refusals are compared by message text, through a helper that turns a thrown FormatError into a
 * string. Taken together, the expected messages fix the order of the decoder's checks: length and
 * separator, then prefix, then characters, then checksum.
 */
#include "base/encoding.h"
#include "base/errors.h"
#include "base/json.h"
#include "jessamor/src/bech32.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"

#include <QTest>

using namespace jessamor;

namespace {

const QString kCharset = QStringLiteral("qpzry9x8gf2tvdw0s3jn54khce6mua7l");
// Returned when decoding succeeds, so a row that expects an error fails with readable text instead
// of an empty string.
const QString kNoFailure = QStringLiteral("(no failure)");

base::Json vectors()
{
    return base::parseJson(qvtest::readData(QStringLiteral("jessamor/bech32_vectors.json")), QStringLiteral("vectors"));
}

QString failureOf(const QString& text)
{
    // Only FormatError becomes text. Another exception type leaves the function, so it cannot pass
    // for an expected refusal.
    try {
        (void)decodeBech32(text);
    } catch (const base::FormatError& e) {
        return e.message();
    }
    return kNoFailure;
}

// Takes int because a value such as 0xc7 in braces would be a narrowing error where char is
// signed.
QByteArray bytesOf(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int v : values) {
        out.append(static_cast<char>(v));
    }
    return out;
}

} // namespace

class Bech32Test final : public QObject
{
    Q_OBJECT

private slots:
    void addresses_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QString>("address");
        const base::Json all = vectors();
        for (const auto& v : all.at("addresses")) {
            const QString address = base::requireString(v, "address");
            QTest::newRow(qPrintable(address)) << base::fromHex(base::requireString(v, "key")) << address;
        }
    }

    void addresses()
    {
        QFETCH(QByteArray, key);
        QFETCH(QString, address);
        QCOMPARE(encodeBech32(kAddressHrp, key), address);
        // 32 key bytes are 256 bits, which need 52 five-bit characters, the last one padded. The
        // three characters of "qv1" and six of checksum bring that to 61.
        QCOMPARE(address.size(), 61);
        QVERIFY(address.startsWith(QStringLiteral("qv1")));
        QCOMPARE(decodeBech32(address), key);
        QCOMPARE(decodeBech32(address.toUpper()), key);
        // Raising every second character gives "Qv1...", both cases in one text. BIP-173 has
        // decoders refuse that; this decoder is held to accepting it.
        QString mixed = address;
        for (qsizetype i = 0; i < mixed.size(); i += 2) {
            mixed[i] = mixed[i].toUpper();
        }
        QCOMPARE(decodeBech32(mixed), key);
    }

    // Texts made by the reference algorithm that pass the checksum but fail later.
    void decodingErrors_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        const base::Json all = vectors();
        for (const auto& v : all.at("errors")) {
            const QString text = base::requireString(v, "text");
            QTest::newRow(qPrintable(text)) << text << base::requireString(v, "error");
        }
        // A valid address of 61 characters, the base for the rows that add to it: 30 more make 91,
        // one over the limit of 90.
        const QString good = encodeBech32(kAddressHrp, QByteArray(32, '\x42'));
        QTest::newRow("nothing") << QString() << QStringLiteral("Invalid bech32 address");
        QTest::newRow("no separator") << QStringLiteral("qvqqqqqqqqq") << QStringLiteral("Invalid bech32 address");
        QTest::newRow("separator first") << QStringLiteral("1qqqqqqqqqq") << QStringLiteral("Invalid bech32 address");
        // The checksum alone takes six characters, so five after the separator are too few
        // whatever they are.
        QTest::newRow("five after separator") << QStringLiteral("qv1qqqqq") << QStringLiteral("Invalid bech32 address");
        QTest::newRow("91 characters") << good + QString(30, u'q') << QStringLiteral("Invalid bech32 address");
        // The blank becomes part of the prefix, " qv". The checksum does not fit that prefix, so
        // the message leaves out what was found.
        QTest::newRow("leading blank is not trimmed") << QLatin1Char(' ') + good << QStringLiteral("Expected HRP qv");
        QTest::newRow("trailing blank") << good + QLatin1Char(' ') << QStringLiteral("Invalid bech32 character");
        // Here the checksum is good, so the message names the prefix found, in lower case although
        // the text is upper case.
        QTest::newRow("storage id upper case")
            << encodeBech32(kStorageIdHrp, QByteArray(32, '\x01')).toUpper() << QStringLiteral("Expected HRP qv, got qvs");
    }

    void decodingErrors()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        QCOMPARE(failureOf(text), error);
    }

    // The checksum catches every single-character substitution; characters outside
    // the charset are reported as such.
    void everySubstitutionIsCaught()
    {
        const QString address = encodeBech32(kAddressHrp, QByteArray::fromHex(
                                                              "4f5f53f27e4947720b4a34bea0c473af699bfb738a78ad7faf84b965dbbfba54"));
        QCOMPARE(address.size() - 3, 58);
        // Starts after "qv1", since a change in the prefix would bring the prefix message instead.
        // 58 positions with 31 other characters each give 1798 texts.
        for (qsizetype pos = 3; pos < address.size(); ++pos) {
            for (const QChar c : kCharset) {
                if (c == address[pos]) {
                    continue;
                }
                QString changed = address;
                changed[pos] = c;
                QCOMPARE(failureOf(changed), QStringLiteral("Invalid bech32 checksum"));
            }
            // '1' is outside the charset too but has no place in this list: the last '1' of a text
            // is the separator, so one put here would move the prefix boundary and change the
            // message.
            for (const QChar c : QStringLiteral("biob!\u00E9-")) {
                QString changed = address;
                changed[pos] = c;
                QCOMPARE(failureOf(changed), QStringLiteral("Invalid bech32 character"));
            }
        }
    }

    // BIP-173's valid checksums: each encodes as published, and each is refused as
    // an address only for its prefix, which is named because the text is bech32.
    void bip173Valid_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("hrp");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("A12UEL5L") << QStringLiteral("A12UEL5L") << QStringLiteral("a") << QByteArray();
        QTest::newRow("a12uel5l") << QStringLiteral("a12uel5l") << QStringLiteral("a") << QByteArray();
        // 83 characters of prefix, the separator and six of checksum make exactly 90, the limit.
        // The prefix has a '1' of its own, so the separator must be the last one.
        QTest::newRow("83-character prefix")
            << QStringLiteral("an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1tt5tgs")
            << QStringLiteral("an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio")
            << QByteArray();
        // The data part is the charset in order, the values 0 to 31. The first eight, 00000 00001
        // 00010 up to 00111, regroup into the bytes 00 44 32 14 c7.
        QTest::newRow("abcdef") << QStringLiteral("abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw") << QStringLiteral("abcdef")
                                << bytesOf({0x00, 0x44, 0x32, 0x14, 0xc7, 0x42, 0x54, 0xb6, 0x35, 0xcf,
                                            0x84, 0x65, 0x3a, 0x56, 0xd7, 0xc6, 0x75, 0xbe, 0x77, 0xdf});
        // 51 zero bytes are 408 bits and need 82 characters. With the prefix, separator and
        // checksum that is again 90.
        QTest::newRow("prefix 1") << QStringLiteral("11qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq"
                                                    "qqqqqqqqqqqqc8247j")
                                  << QStringLiteral("1") << QByteArray(51, '\0');
        QTest::newRow("split") << QStringLiteral("split1checkupstagehandshakeupstreamerranterredcaperred2y9e3w")
                               << QStringLiteral("split")
                               << QByteArray::fromHex("c5f38b70305f519bf66d85fb6cf03058f3dde463ecd7918f2dc743918f2d");
        QTest::newRow("?") << QStringLiteral("?1ezyfcl") << QStringLiteral("?") << QByteArray();
    }

    void bip173Valid()
    {
        QFETCH(QString, text);
        QFETCH(QString, hrp);
        QFETCH(QByteArray, bytes);
        // The encoder writes lower case, so the upper-case row can only match once lowered.
        QCOMPARE(encodeBech32(hrp, bytes), text.toLower());
        QCOMPARE(failureOf(text), QStringLiteral("Expected HRP qv, got ") + hrp);
    }

    // BIP-173's invalid strings. Text that is no bech32 string is never quoted.
    void bip173Invalid_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        const QString wrongPrefix = QStringLiteral("Expected HRP qv");
        const QString invalid = QStringLiteral("Invalid bech32 address");
        // The literal is split because a \x escape takes every hex digit that follows: joined, it
        // would read \x201.
        QTest::newRow("0x20 in prefix") << QStringLiteral("\x20" "1nwldj5") << wrongPrefix;
        QTest::newRow("0x7F in prefix") << QStringLiteral("\x7F" "1axkwrx") << wrongPrefix;
        QTest::newRow("0x80 in prefix") << QStringLiteral("\u0080" "1eym55h") << wrongPrefix;
        // One character more of prefix than the longest valid row: 84 + 1 + 6 = 91.
        QTest::newRow("too long")
            << QStringLiteral("an84characterslonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1569pvx")
            << invalid;
        QTest::newRow("no separator") << QStringLiteral("pzry9x0s0muk") << invalid;
        QTest::newRow("empty prefix") << QStringLiteral("1pzry9x0s0muk") << invalid;
        // The 'b' is outside the charset, but the prefix is judged first, so the character is not
        // what gets reported.
        QTest::newRow("invalid data character") << QStringLiteral("x1b4n0q5v") << wrongPrefix;
        QTest::newRow("short checksum") << QStringLiteral("li1dgmt3") << invalid;
        QTest::newRow("invalid checksum character") << QStringLiteral("de1lg7wt\u00FF") << wrongPrefix;
        // The checksum was made over the upper-case prefix and does not fit the lower-case one, so
        // the prefix found is not named.
        QTest::newRow("upper-case prefix in checksum") << QStringLiteral("A1G7SGD8") << wrongPrefix;
        QTest::newRow("empty prefix 2") << QStringLiteral("10a06t8") << invalid;
        QTest::newRow("empty prefix 3") << QStringLiteral("1qzzfhee") << invalid;
    }

    void bip173Invalid()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        QCOMPARE(failureOf(text), error);
    }
};

// A Q_OBJECT class in a .cpp file needs its generated .moc included after the class; without it
// the meta-object is undefined at link time.
QV_TEST_CLASS(Bech32Test)
#include "bech32_test.moc"
