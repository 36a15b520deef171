/*
 * Checks the hex and Base64 conversions in `base` against fixed vectors, against Qt's own encoders
 * and by round trip, then checks that malformed text is refused. Qt Test calls each `_data` slot
 * first and runs the slot of the same name once per row, so column names and types must match the
 * QFETCH lines. The refusal tests pass a label to the decoder and expect it back in the
 * FormatError message, as in "Invalid seed".
 */
#include "base/encoding.h"
#include "base/errors.h"
#include "tests/support/test_main.h"

#include <QTest>

class EncodingTest final : public QObject
{
    Q_OBJECT

private slots:
    void hex()
    {
        // The explicit length is needed because the first byte is NUL; without it QByteArray would
        // stop there and be empty.
        QCOMPARE(base::toHex(QByteArray("\x00\x01\xab\xff", 4)), QStringLiteral("0001abff"));
        QCOMPARE(base::toHex({}), QString());
        // Decoding takes upper and lower case mixed in one string, while encoding gives lower
        // case.
        QCOMPARE(base::fromHex(u"0001ABff"), QByteArray("\x00\x01\xab\xff", 4));
        QCOMPARE(base::fromHex(u""), QByteArray());
        QByteArray all(256, 0);
        for (int i = 0; i < 256; ++i) {
            all[i] = char(i);
        }
        // A round trip alone would pass if both directions shared the same mistake, so the next
        // check compares the encoding with Qt's.
        QCOMPARE(base::fromHex(base::toHex(all)), all);
        QCOMPARE(base::toHex(all), QString::fromLatin1(all.toHex()));
    }

    void hexRefuses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("odd length") << QStringLiteral("abc");
        QTest::newRow("not a digit") << QStringLiteral("0g");
        QTest::newRow("space") << QStringLiteral("ab cd");
        // Even in length, so only the "x" can get it refused: no 0x prefix is skipped.
        QTest::newRow("prefix") << QStringLiteral("0x00");
        // Unicode counts these as decimal digits 1 and 2, so a Unicode-aware digit test would let
        // them through.
        QTest::newRow("non-ASCII digit") << QStringLiteral("\u0661\u0662"); // Arabic-Indic digits
        QTest::newRow("trailing newline") << QStringLiteral("abcd\n");
    }

    void hexRefuses()
    {
        QFETCH(QString, text);
        try {
            (void)base::fromHex(text, QStringLiteral("seed"));
            // Reached only if decoding returned normally. The handler takes just FormatError, so
            // it can't hide this failure.
            QFAIL("accepted");
        } catch (const base::FormatError& e) {
            QCOMPARE(e.message(), QStringLiteral("Invalid seed"));
        }
        // The label is optional; without it only the exception type is checked.
        QVERIFY_THROWS_EXCEPTION(base::FormatError, (void)base::fromHex(text));
    }

    // RFC 4648 section 10, in both alphabets.
    void base64KnownAnswers_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("standard");
        QTest::addColumn<QString>("url");
        QTest::newRow("empty") << QByteArray() << QString() << QString();
        QTest::newRow("f") << QByteArray("f") << QStringLiteral("Zg==") << QStringLiteral("Zg");
        QTest::newRow("fo") << QByteArray("fo") << QStringLiteral("Zm8=") << QStringLiteral("Zm8");
        QTest::newRow("foo") << QByteArray("foo") << QStringLiteral("Zm9v") << QStringLiteral("Zm9v");
        QTest::newRow("foob") << QByteArray("foob") << QStringLiteral("Zm9vYg==") << QStringLiteral("Zm9vYg");
        QTest::newRow("fooba") << QByteArray("fooba") << QStringLiteral("Zm9vYmE=") << QStringLiteral("Zm9vYmE");
        QTest::newRow("foobar") << QByteArray("foobar") << QStringLiteral("Zm9vYmFy") << QStringLiteral("Zm9vYmFy");
        // The bits of fb ff bf split into the sextets 62, 63, 62, 63, the two values on which the
        // alphabets differ.
        QTest::newRow("alphabet ends") << QByteArray("\xfb\xff\xbf", 3) << QStringLiteral("+/+/")
                                       << QStringLiteral("-_-_");
    }

    void base64KnownAnswers()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, standard);
        QFETCH(QString, url);
        QCOMPARE(base::toBase64(bytes), standard);
        QCOMPARE(base::fromBase64(standard), bytes);
        QCOMPARE(base::toBase64Url(bytes), url);
        QCOMPARE(base::fromBase64Url(url), bytes);
        // The URL decoder takes padding as well as its absence. replace() changes `standard` in
        // place, so this has to come after the checks that use it.
        QCOMPARE(base::fromBase64Url(standard.replace(u'+', u'-').replace(u'/', u'_')), bytes); // padded form
    }

    void base64MatchesQt()
    {
        // Lengths 0 to 69 cover all three remainders modulo 3, and so every padding case, over
        // many whole groups.
        for (int n = 0; n < 70; ++n) {
            QByteArray bytes(n, 0);
            for (int i = 0; i < n; ++i) {
                bytes[i] = char((i * 151 + n * 7) & 0xff);
            }
            QCOMPARE(base::toBase64(bytes), QString::fromLatin1(bytes.toBase64()));
            const auto urlOptions = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
            QCOMPARE(base::toBase64Url(bytes), QString::fromLatin1(bytes.toBase64(urlOptions)));
            QCOMPARE(base::fromBase64(base::toBase64(bytes)), bytes);
            QCOMPARE(base::fromBase64Url(base::toBase64Url(bytes)), bytes);
        }
    }

    void base64Refuses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("url");
        QTest::newRow("missing padding") << QStringLiteral("Zg") << false;
        QTest::newRow("half padding") << QStringLiteral("Zg=") << false;
        QTest::newRow("too much padding") << QStringLiteral("Zg===") << false;
        QTest::newRow("padding alone") << QStringLiteral("====") << false;
        QTest::newRow("padding inside") << QStringLiteral("Zg==Zg==") << false;
        // The length is a multiple of four, but the lone "Y" carries 6 bits, too few for a byte.
        QTest::newRow("single char group") << QStringLiteral("Zm9vY===") << false;
        QTest::newRow("url alphabet") << QStringLiteral("-_-_") << false;
        QTest::newRow("whitespace") << QStringLiteral("Zm9v YmFy") << false;
        QTest::newRow("newline") << QStringLiteral("Zm9v\nYmFy") << false;
        // "Zg==" is the only accepted spelling of "f": "h" is 100001, and its low four bits belong
        // to no byte, so they must be zero.
        QTest::newRow("stray bits, one byte") << QStringLiteral("Zh==") << false;
        QTest::newRow("stray bits, two bytes") << QStringLiteral("Zm9=") << false;
        QTest::newRow("non-ASCII") << QStringLiteral("Zm9\u00e9") << false;
        QTest::newRow("url: standard alphabet") << QStringLiteral("+/+/") << true;
        QTest::newRow("url: one char left") << QStringLiteral("Zm9vY") << true;
        // Padding must be complete or absent: "Zg" and "Zg==" decode, this doesn't.
        QTest::newRow("url: half padding") << QStringLiteral("Zg=") << true;
        QTest::newRow("url: stray bits") << QStringLiteral("Zh") << true;
        QTest::newRow("url: padding inside") << QStringLiteral("Zg==Zg") << true;
        QTest::newRow("url: space") << QStringLiteral(" Zg") << true;
    }

    void base64Refuses()
    {
        QFETCH(QString, text);
        QFETCH(bool, url);
        try {
            (void)(url ? base::fromBase64Url(text, QStringLiteral("token"))
                       : base::fromBase64(text, QStringLiteral("token")));
            QFAIL("accepted");
        } catch (const base::FormatError& e) {
            QCOMPARE(e.message(), QStringLiteral("Invalid token"));
        }
    }
};

// The moc output is included after the class because it needs the full definition, which exists
// only in this .cpp.
QV_TEST_CLASS(EncodingTest)
#include "encoding_test.moc"
