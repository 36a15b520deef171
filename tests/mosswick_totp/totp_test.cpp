/*
 * Tests one-time codes, base32 text, stored fields, otpauth links and the display form of codes,
 * using published RFC vectors and hand-written expectations. Qt Test runs a slot whose name ends
 * in _data first, then runs the slot of the same name without that suffix once per row, fetching
 * columns by name. The helpers in the unnamed namespace turn raw seeds into base32, pin instants
 * to UTC and turn a thrown TotpFormatError into its text. Expected failures are therefore compared
 * by exact message, so rewording a message in the library breaks these tests.
 */
#include "mosswick/src/totp/totp.h"
#include "tests/support/test_main.h"

#include <QTest>

using mosswick::TotpAlgorithm;
using mosswick::TotpFields;
using mosswick::TotpFormatError;
using mosswick::TotpParams;

namespace {

// Encodes without "=" padding, most significant bits first. The byte "f" (01100110) gives 01100 =
// 12, "M", then the remaining 110 is filled up to 11000 = 24, "Y", so the result is "MY". Empty
// input gives an empty text.
QString base32Encode(const QByteArray& bytes)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    QString out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : bytes) {
        // The cast to unsigned char matters: where char is signed, a byte such as 0xDE would
        // sign-extend and overwrite the pending bits with ones. Bits already written are never
        // cleared; they move up and fall off the top of the unsigned buffer, which is well
        // defined. At most 4 bits are pending before a byte arrives, so 12 meaningful bits are the
        // maximum.
        buffer = (buffer << 8) | static_cast<unsigned char>(c);
        bits += 8;
        // One byte can complete two characters: the first byte writes one and leaves 3 bits, the
        // second makes 11, writes two and leaves 1.
        while (bits >= 5) {
            bits -= 5;
            out.append(QLatin1Char(alphabet[(buffer >> bits) & 0x1F]));
        }
    }
    // The 1 to 4 bits left are moved to the top of a last group of five and the rest is zero. The
    // mask removes older bits that are still in the buffer.
    if (bits > 0) {
        out.append(QLatin1Char(alphabet[(buffer << (5 - bits)) & 0x1F]));
    }
    return out;
}

QDateTime atSeconds(qint64 s)
{
    return QDateTime::fromSecsSinceEpoch(s, Qt::UTC);
}

// The message of the TotpFormatError that `f` throws, or a null text when it throws none.
template <typename F> QString failureOf(F f)
{
    // Only TotpFormatError is caught; an exception of an unrelated type leaves the helper and
    // fails the test. When nothing is thrown, the null text differs from every non-empty expected
    // message, so a missing failure is noticed too.
    try {
        f();
    } catch (const TotpFormatError& e) {
        return e.message();
    }
    return {};
}

// Already in normalised form (upper case, no blanks or separators), so tests can compare it
// directly with what the library returns. Its 16 characters carry 80 bits, exactly 10 bytes, with
// no bits left over.
const QString kSecret = QStringLiteral("JBFHX9CSUMMI2IFV");

} // namespace

// Qt Test finds the private slots through the meta-object, so a slot pair is linked by name alone:
// renaming one half without the other detaches the rows. The class lives in a .cpp file, which is
// why the .moc file has to be included after it.
class TotpTest : public QObject
{
    Q_OBJECT

private slots:
    // RFC 4226, appendix D.
    void hotpMatchesRfc4226_data()
    {
        QTest::addColumn<quint64>("counter");
        QTest::addColumn<QString>("code");
        const char* codes[] = {"755224", "287082", "359152", "969429", "338314",
                               "254676", "287922", "162583", "399871", "520489"};
        // The index doubles as the counter, so the order of the codes is significant. The streamed
        // type has to be the column's type, quint64; the cast in the row name only serves the %llu
        // format.
        for (quint64 i = 0; i < 10; ++i) {
            QTest::addRow("count %llu", static_cast<unsigned long long>(i)) << i << QString::fromLatin1(codes[i]);
        }
    }

    void hotpMatchesRfc4226()
    {
        QFETCH(quint64, counter);
        QFETCH(QString, code);
        // The key is given here as its raw ASCII characters, while TotpParams takes base32 text.
        QCOMPARE(mosswick::hotpCode(TotpAlgorithm::sha1, counter, 6, "12345678901234567890"), code);
    }

    // RFC 6238, appendix B: 8 digits, period 30, the seeds of the RFC for each hash.
    void totpMatchesRfc6238_data()
    {
        // The enum travels as an int, which Qt can store in a column without the enum being
        // registered as a meta type.
        QTest::addColumn<int>("algorithm");
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("code");
        struct Row
        {
            qint64 seconds;
            const char* sha1;
            const char* sha256;
            const char* sha512;
        };
        // 1111111109 and 1111111111 lie on either side of the step boundary at 1111111110, so
        // their codes must differ. 20000000000 does not fit in 32 bits, and "07081804" shows that
        // a leading zero is kept.
        const Row rows[] = {
            {59, "94287082", "46119246", "90693936"},         {1111111109, "07081804", "68084774", "25091201"},
            {1111111111, "14050471", "67062674", "99943326"}, {1234567890, "89005924", "91819424", "93441116"},
            {2000000000, "69279037", "90698825", "38618901"}, {20000000000, "65353130", "77737706", "47863826"},
        };
        for (const Row& r : rows) {
            QTest::addRow("SHA1 %lld", r.seconds)
                << int(TotpAlgorithm::sha1) << r.seconds << QString::fromLatin1(r.sha1);
            QTest::addRow("SHA256 %lld", r.seconds)
                << int(TotpAlgorithm::sha256) << r.seconds << QString::fromLatin1(r.sha256);
            QTest::addRow("SHA512 %lld", r.seconds)
                << int(TotpAlgorithm::sha512) << r.seconds << QString::fromLatin1(r.sha512);
        }
    }

    void totpMatchesRfc6238()
    {
        QFETCH(int, algorithm);
        QFETCH(qint64, seconds);
        QFETCH(QString, code);
        const auto a = static_cast<TotpAlgorithm>(algorithm);
        // The seed length follows the hash's output size: 20, 32 and 64 bytes. Using the 20-byte
        // seed for all three would not give the listed SHA256 and SHA512 codes.
        const QByteArray seed = a == TotpAlgorithm::sha1     ? QByteArray("12345678901234567890")
                                : a == TotpAlgorithm::sha256 ? QByteArray("12345678901234567890123456789012")
                                                             : QByteArray("1234567890123456789012345678901234567890"
                                                                          "123456789012345678901234");
        const TotpParams params(base32Encode(seed), {}, {}, a, 8, 30);
        QCOMPARE(params.codeAt(atSeconds(seconds)), code);
        // The same instant in local time gives the same code.
        QCOMPARE(params.codeAt(atSeconds(seconds).toLocalTime()), code);
    }

    void secondsLeftCountsDownToTheBoundary()
    {
        const TotpParams p(kSecret);
        // The result runs from the period down to 1 and is never 0: on a boundary the new step
        // counts in full. With period 30, second 61 gives 30 - 61 % 30 = 29.
        QCOMPARE(p.secondsLeftAt(atSeconds(60)), 30);
        QCOMPARE(p.secondsLeftAt(atSeconds(59)), 1);
        QCOMPARE(p.secondsLeftAt(atSeconds(61)), 29);
        // Milliseconds are cut off, not rounded: 60.999 s still counts as second 60, so 30 remain
        // and not 29.
        QCOMPARE(p.secondsLeftAt(QDateTime::fromMSecsSinceEpoch(60'999, Qt::UTC)), 30);
        const TotpParams one(kSecret, {}, {}, TotpAlgorithm::sha1, 6, 1);
        QCOMPARE(one.secondsLeftAt(atSeconds(12345)), 1);
    }

    void algorithmParsing_data()
    {
        QTest::addColumn<QString>("text");
        // Separates a missing value from a blank text, which the QString column cannot express by
        // itself. Both lead to SHA1.
        QTest::addColumn<bool>("absent");
        QTest::addColumn<int>("expected"); // -1: no match
        QTest::newRow("absent") << QString() << true << int(TotpAlgorithm::sha1);
        QTest::newRow("blank") << QStringLiteral("  ") << false << int(TotpAlgorithm::sha1);
        QTest::newRow("SHA-256") << QStringLiteral("SHA-256") << false << int(TotpAlgorithm::sha256);
        QTest::newRow("padded lower") << QStringLiteral(" sha256 ") << false << int(TotpAlgorithm::sha256);
        QTest::newRow("sha-512") << QStringLiteral("sha-512") << false << int(TotpAlgorithm::sha512);
        QTest::newRow("SHA1") << QStringLiteral("SHA1") << false << int(TotpAlgorithm::sha1);
        QTest::newRow("MD5") << QStringLiteral("MD5") << false << -1;
        // Blanks are dropped at the ends only, so this one fails although " sha256 " and "SHA-256"
        // match.
        QTest::newRow("SHA 256 inner blank") << QStringLiteral("SHA 256") << false << -1;
    }

    void algorithmParsing()
    {
        QFETCH(QString, text);
        QFETCH(bool, absent);
        QFETCH(int, expected);
        // The text is wrapped explicitly because both branches of the conditional need a common
        // type, and std::nullopt alone does not supply one with a QString.
        const auto result = mosswick::parseTotpAlgorithm(absent ? std::nullopt : std::optional<QString>(text));
        if (expected < 0) {
            QVERIFY(!result);
        } else {
            QVERIFY(result);
            QCOMPARE(int(*result), expected);
        }
    }

    void fieldsDigitsAndPeriod_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("expected"); // -1: fails
        // The rows probe both edges: digits 6 and 8 pass while 5 and 9 fail, and period 1 and 3600
        // pass while 0 and 3601 fail. An empty or blank value is no failure but selects the
        // default, 6 digits or 30 seconds.
        QTest::newRow("digits 6") << QStringLiteral("digits") << QStringLiteral("6") << 6;
        QTest::newRow("digits padded 8") << QStringLiteral("digits") << QStringLiteral(" 8 ") << 8;
        QTest::newRow("digits empty") << QStringLiteral("digits") << QString() << 6;
        QTest::newRow("digits 5") << QStringLiteral("digits") << QStringLiteral("5") << -1;
        QTest::newRow("digits 9") << QStringLiteral("digits") << QStringLiteral("9") << -1;
        QTest::newRow("digits word") << QStringLiteral("digits") << QStringLiteral("six") << -1;
        QTest::newRow("digits 6.0") << QStringLiteral("digits") << QStringLiteral("6.0") << -1;
        QTest::newRow("period 1") << QStringLiteral("period") << QStringLiteral("1") << 1;
        QTest::newRow("period 3600") << QStringLiteral("period") << QStringLiteral("3600") << 3600;
        QTest::newRow("period empty") << QStringLiteral("period") << QStringLiteral("   ") << 30;
        QTest::newRow("period 0") << QStringLiteral("period") << QStringLiteral("0") << -1;
        QTest::newRow("period 3601") << QStringLiteral("period") << QStringLiteral("3601") << -1;
        QTest::newRow("period 3 0") << QStringLiteral("period") << QStringLiteral("3 0") << -1;
    }

    void fieldsDigitsAndPeriod()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(int, expected);
        // A valid secret is supplied so that the field under test is the only possible cause of a
        // failure; without it the message would be "totp: empty secret".
        const TotpFields fields{{QStringLiteral("secret"), kSecret}, {key, value}};
        if (expected < 0) {
            const QString message = failureOf([&] { (void)TotpParams::fromFields(fields); });
            QCOMPARE(message,
                     key == u"digits" ? QStringLiteral("totp: bad digits") : QStringLiteral("totp: bad period"));
            // The isEmpty() check is needed because every string ends with the empty string.
            QVERIFY(value.isEmpty() || !message.endsWith(value)); // the value is not quoted
        } else {
            const TotpParams p = TotpParams::fromFields(fields);
            QCOMPARE(key == u"digits" ? p.digits() : p.period(), expected);
        }
    }

    void fieldsRoundTrip()
    {
        // Defaults write only the secret.
        const TotpParams plain(kSecret);
        QCOMPARE(plain.toFields(), TotpFields({{QStringLiteral("secret"), kSecret}}));
        QCOMPARE(TotpParams::fromFields(plain.toFields()), plain);

        // Every value differs from its default, so all six fields have to be written. The blanks
        // at the outer ends of issuer and account would show up any trimming.
        const TotpParams full(kSecret, QStringLiteral("ACME "), QStringLiteral(" alice"), TotpAlgorithm::sha512, 8, 60);
        const TotpFields expected{{QStringLiteral("secret"), kSecret},
                                  {QStringLiteral("issuer"), QStringLiteral("ACME ")},
                                  {QStringLiteral("account"), QStringLiteral(" alice")},
                                  {QStringLiteral("algorithm"), QStringLiteral("SHA512")},
                                  {QStringLiteral("digits"), QStringLiteral("8")},
                                  {QStringLiteral("period"), QStringLiteral("60")}};
        QCOMPARE(full.toFields(), expected);
        QCOMPARE(TotpParams::fromFields(expected), full); // issuer and account kept untrimmed

        // The stored secret is normalised on reading; its characters are not checked.
        const TotpParams odd = TotpParams::fromFields({{QStringLiteral("secret"), QStringLiteral("ab1-c=")}});
        QCOMPARE(odd.secret(), QStringLiteral("AB1C"));
        QCOMPARE(failureOf([&] { odd.validate(); }), QStringLiteral("base32: bad char"));
        QCOMPARE(failureOf([&] { (void)odd.codeAt(atSeconds(0)); }), QStringLiteral("base32: bad char"));
    }

    void fieldsFailures()
    {
        QCOMPARE(failureOf([] { (void)TotpParams::fromFields({}); }), QStringLiteral("totp: empty secret"));
        // Every character of this secret is dropped by normalising, so it counts as empty, just
        // like a missing one.
        QCOMPARE(failureOf([] {
                     (void)TotpParams::fromFields({{QStringLiteral("secret"), QStringLiteral(" = - ")}});
                 }),
                 QStringLiteral("totp: empty secret"));
        QCOMPARE(failureOf([] {
                     (void)TotpParams::fromFields(
                         {{QStringLiteral("secret"), kSecret}, {QStringLiteral("algorithm"), QStringLiteral("MD5")}});
                 }),
                 QStringLiteral("totp: unknown algorithm"));
    }

    void base32()
    {
        // The last four bytes have their high bit set, which exercises the unsigned cast in
        // base32Encode.
        const QByteArray bytes("Hello!\xDE\xAD\xBE\xEF", 10);
        const QString encoded = base32Encode(bytes);
        QCOMPARE(mosswick::base32Decode(encoded).toByteArray(), bytes);
        // Lower case, blanks, "=" padding and "-" separators decode like the normalised form.
        const QString messy = QStringLiteral(" jbsw-y3dp\tehpk 3pxp== \u00A0");
        QCOMPARE(mosswick::normalizeBase32(messy), kSecret);
        QCOMPARE(mosswick::base32Decode(messy).toByteArray(), mosswick::base32Decode(kSecret).toByteArray());
        // Left-over bits are dropped without a check.
        QCOMPARE(mosswick::base32Decode(QStringLiteral("MZ")).toByteArray(), QByteArray("f"));
        QCOMPARE(mosswick::base32Decode(QStringLiteral("M")).toByteArray(), QByteArray());
        QCOMPARE(failureOf([] { (void)mosswick::base32Decode(QStringLiteral(" == ")); }),
                 QStringLiteral("base32: empty"));
        QCOMPARE(failureOf([] { (void)mosswick::base32Decode(QStringLiteral("ABC1")); }),
                 QStringLiteral("base32: bad char"));
    }

    void parseLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("issuer");
        QTest::addColumn<QString>("account");
        QTest::addColumn<int>("algorithm");
        QTest::addColumn<int>("digits");
        QTest::addColumn<int>("period");
        const int sha1 = int(TotpAlgorithm::sha1);
        QTest::newRow("label issuer") << QStringLiteral("otpauth://totp/ACME:alice?secret=JBFHX9CSUMMI2IFV")
                                      << QStringLiteral("ACME") << QStringLiteral("alice") << sha1 << 6 << 30;
        // The issuer parameter overrides the label's prefix, but the prefix is still cut from the
        // account.
        QTest::newRow("query issuer wins")
            << QStringLiteral("otpauth://totp/ACME:alice?secret=JBFHX9CSUMMI2IFV&issuer=Other")
            << QStringLiteral("Other") << QStringLiteral("alice") << sha1 << 6 << 30;
        QTest::newRow("account only") << QStringLiteral("otpauth://totp/alice?secret=JBFHX9CSUMMI2IFV") << QString()
                                      << QStringLiteral("alice") << sha1 << 6 << 30;
        // Scheme and host match in either case, and blanks around the link are ignored. The
        // escaped colon %3A separates issuer and account like a plain one, and the blank after it
        // is dropped.
        QTest::newRow("escaped label, blanks, params")
            << QStringLiteral("  OTPAUTH://TOTP/ACME%20Co%3A%20alice%40example.com?secret=jbsw%20y3dp-ehpk3pxp"
                              "&algorithm=sha-256&digits=8&period=60  ")
            << QStringLiteral("ACME Co") << QStringLiteral("alice@example.com") << int(TotpAlgorithm::sha256) << 8
            << 60;
        // "+" is read as a blank and the issuer is then trimmed, unlike in fromFields, which keeps
        // outer blanks.
        QTest::newRow("plus is a blank") << QStringLiteral("otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&issuer=+ACME+Co+")
                                         << QStringLiteral("ACME Co") << QStringLiteral("x") << sha1 << 6 << 30;
        QTest::newRow("utf-8 label") << QStringLiteral("otpauth://totp/%D0%91%D0%B0%D0%BD%D0%BA:%E2%9C%93?secret=MZXW6")
                                     << QStringLiteral("Банк") << QStringLiteral("✓") << sha1 << 6 << 30;
        QTest::newRow("no label") << QStringLiteral("otpauth://totp?secret=MZXW6") << QString() << QString() << sha1
                                  << 6 << 30;
    }

    void parseLinks()
    {
        QFETCH(QString, link);
        QFETCH(QString, issuer);
        QFETCH(QString, account);
        QFETCH(int, algorithm);
        QFETCH(int, digits);
        QFETCH(int, period);
        const std::optional<TotpParams> p = mosswick::parseOtpauthUri(link);
        // QVERIFY leaves the slot on failure, so the optional is not dereferenced below when it is
        // empty.
        QVERIFY(p);
        QCOMPARE(p->issuer(), issuer);
        QCOMPARE(p->account(), account);
        QCOMPARE(int(p->algorithm()), algorithm);
        QCOMPARE(p->digits(), digits);
        QCOMPARE(p->period(), period);
        QVERIFY(!p->secret().contains(QLatin1Char(' ')));
        QCOMPARE(p->secret(), p->secret().toUpper());
    }

    void parseLinkFailures_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("code");
        // The link lacks a secret as well, so this row fixes the order of the checks: the type is
        // judged before the secret.
        QTest::newRow("hotp before secret") << QStringLiteral("otpauth://hotp/x?counter=1") << QStringLiteral("hotp");
        QTest::newRow("other host") << QStringLiteral("otpauth://motp/x?secret=MZXW6") << QStringLiteral("malformed");
        QTest::newRow("no host") << QStringLiteral("otpauth:///x?secret=MZXW6") << QStringLiteral("malformed");
        QTest::newRow("bad port") << QStringLiteral("otpauth://totp:99999999/x?secret=MZXW6")
                                  << QStringLiteral("malformed");
        QTest::newRow("no secret") << QStringLiteral("otpauth://totp/x?issuer=A") << QStringLiteral("no-secret");
        // After unescaping, " -" normalises to nothing and is reported as missing. "ABC1" in the
        // next row keeps its characters and fails on the "1"; a link's secret is checked on
        // reading, while fromFields leaves that to later.
        QTest::newRow("empty secret") << QStringLiteral("otpauth://totp/x?secret=%20-") << QStringLiteral("no-secret");
        QTest::newRow("digit one") << QStringLiteral("otpauth://totp/x?secret=ABC1") << QStringLiteral("bad-secret");
        QTest::newRow("md5") << QStringLiteral("otpauth://totp/x?secret=MZXW6&algorithm=MD5")
                             << QStringLiteral("bad-params");
        QTest::newRow("digits 9") << QStringLiteral("otpauth://totp/x?secret=MZXW6&digits=9")
                                  << QStringLiteral("bad-params");
        QTest::newRow("period 0") << QStringLiteral("otpauth://totp/x?secret=MZXW6&period=0")
                                  << QStringLiteral("bad-params");
    }

    void parseLinkFailures()
    {
        QFETCH(QString, link);
        QFETCH(QString, code);
        // For links the exception's message is the short code itself, without the "totp: " prefix
        // used for fields.
        QCOMPARE(failureOf([&] { (void)mosswick::parseOtpauthUri(link); }), code);
    }

    void notALinkIsNoFailure()
    {
        // Parsing has three outcomes: a value, an empty optional for text that is not an otpauth
        // link, and an exception for a link that is broken. A single slash after the scheme
        // belongs to the second.
        QVERIFY(!mosswick::parseOtpauthUri(QStringLiteral("https://example.com/?secret=MZXW6")));
        QVERIFY(!mosswick::parseOtpauthUri(QStringLiteral("otpauth:/totp/x")));
        QVERIFY(!mosswick::parseOtpauthUri(QString()));
        // Only the start of the text counts, after leading white space; what follows the "//" is
        // not judged.
        QVERIFY(mosswick::looksLikeOtpauth(QStringLiteral("\n OtpAuth://anything")));
        QVERIFY(!mosswick::looksLikeOtpauth(QStringLiteral("x otpauth://totp")));
    }

    void writeLinks()
    {
        // Defaults are left out of the link, and the slash stays even when the label is empty.
        QCOMPARE(TotpParams(kSecret).toUri(), QStringLiteral("otpauth://totp/?secret=JBFHX9CSUMMI2IFV"));
        const TotpParams p(kSecret, QStringLiteral("ACME Co"), QStringLiteral("alice@example.com (work)"),
                           TotpAlgorithm::sha256, 7, 45);
        // The issuer is written twice, in the label and as a parameter. Blanks become %20 rather
        // than "+", and the separating colon is escaped as well, while parentheses stay as they
        // are.
        QCOMPARE(p.toUri(), QStringLiteral("otpauth://totp/ACME%20Co%3Aalice%40example.com%20(work)?secret="
                                           "JBFHX9CSUMMI2IFV&issuer=ACME%20Co&algorithm=SHA256&digits=7&period=45"));
        QCOMPARE(mosswick::parseOtpauthUri(p.toUri()), std::optional<TotpParams>(p));
        // The account has a colon of its own. Reading must split the label at the first colon,
        // after the issuer, to get "a:b" back whole.
        const TotpParams unicode(kSecret, QStringLiteral("Ёж!~*'()-_."), QStringLiteral("a:b"));
        QCOMPARE(mosswick::parseOtpauthUri(unicode.toUri()), std::optional<TotpParams>(unicode));
    }

    void displayForm_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("shown");
        // Codes of 6 to 8 digits are split after half their length, rounded down: 7 / 2 = 3 gives
        // "123 4567". Four digits and the empty text stay unsplit.
        QTest::newRow("4") << QStringLiteral("1234") << QStringLiteral("1234");
        QTest::newRow("6") << QStringLiteral("123456") << QStringLiteral("123 456");
        QTest::newRow("7") << QStringLiteral("1234567") << QStringLiteral("123 4567");
        QTest::newRow("8") << QStringLiteral("12345678") << QStringLiteral("1234 5678");
        QTest::newRow("empty") << QString() << QString();
    }

    void displayForm()
    {
        QFETCH(QString, code);
        QFETCH(QString, shown);
        QCOMPARE(mosswick::formatTotpCode(code), shown);
    }

    void rangesAreEnforcedOnConstruction()
    {
        // Numbers out of range passed to the constructor raise InvalidArgumentError, whereas the
        // same values read as text by fromFields raise TotpFormatError.
        QVERIFY_THROWS_EXCEPTION(base::InvalidArgumentError, TotpParams(kSecret, {}, {}, TotpAlgorithm::sha1, 6, 0));
        QVERIFY_THROWS_EXCEPTION(base::InvalidArgumentError, TotpParams(kSecret, {}, {}, TotpAlgorithm::sha1, 9, 30));
    }
};

QV_TEST_CLASS(TotpTest)
#include "totp_test.moc"
