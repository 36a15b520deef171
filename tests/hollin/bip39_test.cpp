/*
 * Checks the conversion between 128-bit entropy, twelve-word phrases and seeds, along with the
 * splitting and numbering used when a phrase is pasted or shown. A phrase carries 12 × 11 = 132
 * bits: 128 of entropy and 4 of checksum, so most edits to a valid phrase make it invalid.
 * Validation takes words exactly as listed, while the splitter lowers the case and strips
 * numbering beforehand. Seeds are derived without validation. Expected values come from a vector
 * file, from published constants and from round trips.
 */
#include "base/crypto.h"
#include "base/encoding.h"
#include "base/errors.h"
#include "base/json.h"
#include "hollin/src/bip39.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"

#include <QTest>

using namespace hollin::bip39;

namespace {

// SHA-256 of the standard english.txt: every word followed by a line feed.
const QByteArray kWordListSha256 =
    QByteArray::fromHex("2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda");

QStringList words(const char* text)
{
    return QString::fromUtf8(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// The phrase of sixteen zero bytes. Eleven words have index 0, and the last has index 3, since its
// seven entropy bits are zero and its four checksum bits are 0011.
QStringList abandonAbout()
{
    return words("abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about");
}

base::Json vectors()
{
    return base::parseJson(qvtest::readData(QStringLiteral("hollin/bip39_vectors.json")), QStringLiteral("vectors"));
}

QString hexOf(const base::SecretBytes& bytes)
{
    return base::toHex(bytes.view());
}

} // namespace

class Bip39Test final : public QObject
{
    Q_OBJECT

private slots:
    void wordListIsTheStandardOne()
    {
        QByteArray text;
        // Rebuilds the list as one text and hashes it, so a word that is changed, missing or out
        // of order shows up. Appending reads up to the terminating NUL, so each word has to end
        // with one.
        for (int i = 0; i < kWordCount; ++i) {
            text += word(i).latin1();
            text += '\n';
        }
        QCOMPARE(base::crypto::sha256(text), kWordListSha256);
        QCOMPARE(word(0), QLatin1String("abandon"));
        QCOMPARE(word(2047), QLatin1String("zoo"));
        // Valid indexes run from 0 to 2047; either side of that gives an empty word, not a read
        // outside the table.
        QVERIFY(word(2048).isEmpty());
        QVERIFY(word(-1).isEmpty());
        QCOMPARE(wordIndex(u"about"), 3);
        // The lookup is case-sensitive, and -1 means that the word is not listed.
        QCOMPARE(wordIndex(u"Zoo"), -1);
    }

    // Phrases and seeds made by an independent implementation (scripts/gen-key-vectors.py).
    void independentVectors_data()
    {
        QTest::addColumn<QString>("entropy");
        QTest::addColumn<QString>("phrase");
        QTest::addColumn<QString>("seed");
        // Held in a variable because the loop walks a part of it; a temporary would not be sure to
        // live as long as the loop.
        const base::Json all = vectors();
        for (const auto& v : all.at("phrases")) {
            const QString entropy = base::requireString(v, "entropy");
            QTest::newRow(qPrintable(entropy)) << entropy << base::requireString(v, "words")
                                               << base::requireString(v, "seed");
        }
    }

    void independentVectors()
    {
        QFETCH(QString, entropy);
        QFETCH(QString, phrase);
        QFETCH(QString, seed);
        const QStringList list = phrase.split(QLatin1Char(' '));
        // Goes round in both directions, so an error made alike in encoding and decoding still
        // shows against the file's phrase.
        QCOMPARE(entropyToMnemonic(base::fromHex(entropy)), list);
        const auto back = mnemonicToEntropy(list);
        QVERIFY(back.has_value());
        QCOMPARE(hexOf(*back), entropy);
        QVERIFY(validateMnemonic(list));
        QCOMPARE(hexOf(mnemonicToSeed(list)), seed);
    }

    void zeroEntropyIsAbandonAbout()
    {
        QCOMPARE(entropyToMnemonic(QByteArray(16, '\0')), abandonAbout());
        const auto entropy = mnemonicToEntropy(abandonAbout());
        QVERIFY(entropy.has_value());
        QCOMPARE(entropy->toByteArray(), QByteArray(16, '\0'));
        // The widely published empty-passphrase seed of this phrase.
        QCOMPARE(hexOf(mnemonicToSeed(abandonAbout())),
                 QStringLiteral("5eb00bbddcf069084889a8ab9155568165f5c453ccb85e70811aaed6f6da5fc1"
                                "9a5ac40b389cd370d086206dec8aa6c43daea6690f20ad3d8d48b2d2ce9e38e4"));
    }

    // Of the sixteen last words that carry the same entropy bits, only the one with
    // the right checksum validates.
    void onlyTheMatchingChecksumValidates()
    {
        // The last word has 7 entropy bits and 4 checksum bits. Indexes 0 to 15 leave the entropy
        // bits at zero and try each checksum, of which only 3 fits.
        for (int last = 0; last < 16; ++last) {
            QStringList list = abandonAbout();
            list.last() = word(last);
            QCOMPARE(validateMnemonic(list), last == 3);
            QCOMPARE(mnemonicToEntropy(list).has_value(), last == 3);
        }
    }

    void invalidPhrases_data()
    {
        QTest::addColumn<QStringList>("list");
        const QStringList twelve = abandonAbout();
        QTest::newRow("empty") << QStringList();
        QTest::newRow("11 words") << twelve.mid(1);
        // Appending changes the list on its left, so the word goes onto a copy and the rows below
        // still start from twelve words.
        QTest::newRow("13 words") << (QStringList(twelve) << QStringLiteral("about"));
        // A valid phrase of 256 bits, which the system never accepts.
        QStringList twentyFour(23, QStringLiteral("abandon"));
        twentyFour << QStringLiteral("art");
        QTest::newRow("24 words") << twentyFour;
        // The last index is 0 where the checksum calls for 3.
        QTest::newRow("bad checksum") << QStringList(12, QStringLiteral("abandon"));
        QStringList capital = twelve;
        // Neither case nor blanks are forgiven at this level; that tolerance belongs to the
        // splitter, which runs first on typed text.
        capital.first() = QStringLiteral("Abandon");
        QTest::newRow("capital letter") << capital;
        QStringList blank = twelve;
        blank.first() = QStringLiteral("abandon ");
        QTest::newRow("trailing blank") << blank;
        QStringList foreign = twelve;
        foreign[5] = QStringLiteral("abandonx");
        QTest::newRow("not a list word") << foreign;
        QStringList empty = twelve;
        empty[5] = QString();
        QTest::newRow("empty word") << empty;
    }

    void invalidPhrases()
    {
        QFETCH(QStringList, list);
        QVERIFY(!validateMnemonic(list));
        // Both functions have to agree, or a phrase could pass validation and then yield no
        // entropy.
        QVERIFY(!mnemonicToEntropy(list).has_value());
    }

    void entropyOfOtherLengthsIsRefused_data()
    {
        QTest::addColumn<int>("length");
        // 15 and 17 are next to the accepted 16. 20 and 32 are lengths that BIP-39 itself allows,
        // but they are refused here.
        for (const int n : {0, 15, 17, 20, 32}) {
            QTest::addRow("%d bytes", n) << n;
        }
    }

    void entropyOfOtherLengthsIsRefused()
    {
        QFETCH(int, length);
        try {
            (void)entropyToMnemonic(QByteArray(length, '\x11'));
            // Reached only if nothing was thrown; without it, accepted input would pass the test.
            QFAIL("no failure");
        } catch (const base::InvalidArgumentError& e) {
            QCOMPARE(e.message(), QStringLiteral("Only 128-bit entropy is supported"));
        }
    }

    void generatedPhrasesAreValidAndFresh()
    {
        const QStringList a = generateMnemonic();
        const QStringList b = generateMnemonic();
        QCOMPARE(a.size(), 12);
        QVERIFY(validateMnemonic(a));
        QVERIFY(validateMnemonic(b));
        // Two draws of 128 random bits are equal with a chance of 1 in 2^128, so a failure points
        // to the random source and not to bad luck.
        QVERIFY(a != b);
    }

    void split_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        const QStringList two{QStringLiteral("abandon"), QStringLiteral("ability")};
        QTest::newRow("numbered paste") << QStringLiteral("1. Abandon, 2.ability") << two;
        QTest::newRow("plain") << QStringLiteral("abandon ability") << two;
        QTest::newRow("upper case") << QStringLiteral("ABANDON,ABILITY") << two;
        QTest::newRow("outer blanks") << QStringLiteral("  \tabandon \n\n ability  ") << two;
        QTest::newRow("numbered lines") << QStringLiteral("1. abandon\n2. ability\n") << two;
        QTest::newRow("comma runs") << QStringLiteral(",,abandon, ,ability,") << two;
        // ECMAScript's white space, which PCRE2's \s lacks.
        QTest::newRow("unicode spaces")
            << QStringLiteral("abandon\u00A0ability\u3000able\uFEFFabout\u2028above\u202Fabsent\u2003absorb")
            << words("abandon ability able about above absent absorb");
        QTest::newRow("12. zoo") << QStringLiteral("12. zoo") << QStringList{QStringLiteral("zoo")};
        // Once the digits and dots are stripped, nothing is left, and the piece is dropped instead
        // of being kept as an empty word.
        QTest::newRow("only numbering") << QStringLiteral("1.2.3") << QStringList();
        QTest::newRow("blank only") << QStringLiteral("   ") << QStringList();
        QTest::newRow("trailing number") << QStringLiteral("abandon1 2ability3")
                                         << two;
        // Stripping works on the ends of a piece only: 1.x.2 loses its first and last two
        // characters, while a.b has no digit or dot at its ends and keeps the one inside.
        QTest::newRow("inner dot kept") << QStringLiteral("a.b 1.x.2") << words("a.b x");
        QTest::newRow("other punctuation kept") << QStringLiteral("abandon; (ability)")
                                                << words("abandon; (ability)");
    }

    void split()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        QCOMPARE(splitMnemonic(text), expected);
    }

    void splitThenValidateAcceptsTypedCapitals()
    {
        const QString typed = QStringLiteral("Abandon ABANDON abandon abandon abandon abandon abandon abandon abandon "
                                             "abandon abandon About");
        // Shows that the capitals really are a problem, so that the next line proves the splitter
        // repairs them.
        QVERIFY(!validateMnemonic(typed.split(QLatin1Char(' '))));
        QVERIFY(validateMnemonic(splitMnemonic(typed)));
    }

    void numbered()
    {
        const QString text = numberedMnemonic(abandonAbout());
        const QStringList lines = text.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 12);
        QCOMPARE(lines.first(), QStringLiteral("1. abandon"));
        // Numbers start at 1 and are not padded, so the tenth line is wider than the first.
        QCOMPARE(lines[9], QStringLiteral("10. abandon"));
        QCOMPARE(lines.last(), QStringLiteral("12. about"));
        QVERIFY(!text.endsWith(QLatin1Char('\n')));
        QCOMPARE(numberedMnemonic({}), QString());
        // The numbered form pastes back to the same phrase.
        QCOMPARE(splitMnemonic(text), abandonAbout());
    }

    // The seed is the plain PBKDF2 of the words as given, checked or not.
    void seedOfUncheckedWords_data()
    {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QString>("seed");
        int i = 0;
        const base::Json all = vectors();
        for (const auto& v : all.at("unchecked")) {
            // Cases are named by position, because the words themselves may repeat or be empty.
            QTest::addRow("case %d", i++) << base::stringListOr(v, "words") << base::requireString(v, "seed");
        }
    }

    void seedOfUncheckedWords()
    {
        QFETCH(QStringList, list);
        QFETCH(QString, seed);
        QCOMPARE(hexOf(mnemonicToSeed(list)), seed);
    }
};

QV_TEST_CLASS(Bip39Test)
#include "bip39_test.moc"
