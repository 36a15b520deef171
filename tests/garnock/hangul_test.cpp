/*
 * Checks the splitting of Hangul syllables into single-key letters and the joining of such letters
 * back into syllables. Chosen pairs run in both directions, a second table covers key sequences
 * for compose alone, and a final loop goes through the whole syllable block. The recurring
 * question is whether a consonant closes the current syllable or opens the next one.
 */
#include "garnock/src/hangul.h"
#include "tests/support/test_main.h"

#include <QTest>

using garnock::Hangul;
using namespace Qt::StringLiterals;

class HangulTest final : public QObject
{
    Q_OBJECT

private slots:
    void decomposeAndComposeBack_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("keys");
        QTest::newRow("compound tail") << u"값"_s << u"ㄱㅏㅂㅅ"_s;
        QTest::newRow("rieul compound tail") << u"닭"_s << u"ㄷㅏㄹㄱ"_s;
        QTest::newRow("compound vowel") << u"과"_s << u"ㄱㅗㅏ"_s;
        QTest::newRow("eu-i") << u"의"_s << u"ㅇㅡㅣ"_s;
        QTest::newRow("around other text") << u"a값b"_s << u"aㄱㅏㅂㅅb"_s;
        QTest::newRow("both compound") << u"뷁"_s << u"ㅂㅜㅔㄹㄱ"_s;
        // These are U+AC00 and U+D7A3, the two ends of the syllable block.
        QTest::newRow("first and last syllable") << u"가힣"_s << u"ㄱㅏㅎㅣㅎ"_s;
        // A consonant followed by a vowel opens a new syllable: of the two ㄴ, the first stays as a
        // tail and the second leads 녕.
        QTest::newRow("tails move on") << u"안녕하세요"_s << u"ㅇㅏㄴㄴㅕㅇㅎㅏㅅㅔㅇㅛ"_s;
        QTest::newRow("double consonant tail") << u"있어"_s << u"ㅇㅣㅆㅇㅓ"_s;
        // Just outside the syllable block, and a pair of surrogates, are copied as they are.
        QTest::newRow("outside the block") << u"\uABFF\uD7A4😀"_s << u"\uABFF\uD7A4😀"_s;
    }

    void decomposeAndComposeBack()
    {
        QFETCH(QString, text);
        QFETCH(QString, keys);
        QCOMPARE(Hangul::decompose(text), keys);
        QCOMPARE(Hangul::compose(keys), text);
    }

    // These rows are not reversible: 각사 comes from a single ㄳ key here, but decomposes to ㄱ and ㅅ.
    void compose_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("text");
        QTest::newRow("compound tail splits before a vowel") << u"ㄱㅏㄳㅏ"_s << u"각사"_s;
        QTest::newRow("typed tail pair splits before a vowel") << u"ㄱㅏㅂㅅㅏ"_s << u"갑사"_s;
        // ㄸ cannot be a tail, so it stays outside the syllable.
        QTest::newRow("no tail of tikeut pair") << u"ㄱㅏㄸ"_s << u"가ㄸ"_s;
        QTest::newRow("tikeut pair leads") << u"ㄸㅏ"_s << u"따"_s;
        QTest::newRow("digit ends the syllable") << u"ㄱㅏ1ㄴ"_s << u"가1ㄴ"_s;
        QTest::newRow("lone vowel then consonant") << u"ㅏㄱ"_s << u"ㅏㄱ"_s;
        QTest::newRow("lone vowel before a syllable") << u"ㅗㄱㅏ"_s << u"ㅗ가"_s;
        QTest::newRow("compound vowel without lead") << u"ㅗㅏ"_s << u"ㅘ"_s;
        QTest::newRow("second vowel after syllable") << u"ㄱㅏㅏ"_s << u"가ㅏ"_s;
        QTest::newRow("compound tail cannot lead") << u"ㄳㅏ"_s << u"ㄳㅏ"_s;
        QTest::newRow("two leads") << u"ㄱㄱㅏ"_s << u"ㄱ가"_s;
        // ㄹ and ㄱ fill the tail as ㄺ, so the next ㄱ has to lead.
        QTest::newRow("no third tail part") << u"ㄱㅏㄹㄱㄱㅏ"_s << u"갉가"_s;
        QTest::newRow("space flushes the tail") << u"ㄱㅏㄴ ㅏ"_s << u"간 ㅏ"_s;
        // U+3165 lies past U+3163, the last letter accepted as a key, so it separates its
        // neighbours.
        QTest::newRow("old jamo is no key") << u"ㄱ\u3165ㅏ"_s << u"ㄱ\u3165ㅏ"_s;
        QTest::newRow("empty") << QString() << QString();
    }

    void compose()
    {
        QFETCH(QString, keys);
        QFETCH(QString, text);
        QCOMPARE(Hangul::compose(keys), text);
    }

    // Every syllable alone, and all of them in one run, where each tail must move on or
    // stay exactly as the syllables were.
    void everySyllableRoundTrips()
    {
        QString all;
        for (char16_t unit = 0xAC00; unit <= 0xD7A3; ++unit) {
            const QString syllable(QChar{unit});
            all += syllable;
            const QString keys = Hangul::decompose(syllable);
            // At least a lead and a vowel; at most a lead, two vowel parts and two tail parts, as
            // in 뷁.
            QVERIFY2(keys.size() >= 2 && keys.size() <= 5, qPrintable(syllable));
            for (const QChar key : keys) {
                QVERIFY2(key.unicode() >= 0x3131 && key.unicode() <= 0x3163, qPrintable(syllable));
            }
            QVERIFY2(Hangul::compose(keys) == syllable, qPrintable(syllable));
        }
        // Only the joined run tests a tail against the lead of the next syllable.
        QCOMPARE(Hangul::compose(Hangul::decompose(all)), all);
    }
};

QV_TEST_CLASS(HangulTest)
#include "hangul_test.moc"
