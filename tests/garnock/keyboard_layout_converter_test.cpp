/*
 * Checks how text typed under the wrong keyboard layout is turned into what the same keys give on
 * another one. Direct conversion is given both layouts, while automatic conversion gets only a
 * list and must also choose source and target, so its rows state the chosen pair as well as the
 * text. Both rest on key positions: a character is looked up in the source's unshifted or shifted
 * row, and the target's character at that index replaces it. The remaining slots cover Hangul
 * composition, keys that give nothing, rows of unequal length and the ranges that assign a code
 * point to a script.
 */
#include "garnock/src/keyboard_layout_converter.h"
#include "tests/garnock/two_set_korean.h"
#include "tests/support/test_main.h"

#include <QTest>

using namespace garnock;
using namespace Qt::StringLiterals;

namespace {

// Turns the short ids of the data tables into layouts. The Korean one comes from the test helper,
// the others from the application. An unknown id is a slip in a table and aborts the run, which is
// also why no return is needed at the end.
const KeyboardLayout& layoutById(const QString& id)
{
    if (id == u"ko") {
        return qvtest::twoSetKorean();
    }
    for (const KeyboardLayout* layout : {&KeyboardLayout::en(), &KeyboardLayout::ruMac(), &KeyboardLayout::ru()}) {
        if (layout->id() == id) {
            return *layout;
        }
    }
    qFatal("no such layout");
}

// A layout of another script whose letter keys give nothing: every letter typed in en
// stays as it is when converted to it.
KeyboardLayout lettersOff()
{
    QString base = KeyboardLayout::en().baseKeys();
    QString shift = KeyboardLayout::en().shiftKeys();
    // One index walks both rows, which works because they have the same length. U+0000 marks a key
    // that gives nothing; digits and symbols keep their en characters, so they convert to
    // themselves.
    for (qsizetype i = 0; i < base.size(); ++i) {
        if (base[i].isLetter()) {
            base[i] = QChar(0);
            shift[i] = QChar(0);
        }
    }
    return KeyboardLayout(u"off"_s, u"el"_s, u"Off"_s, kScriptGreek, base, shift);
}

void addConversionColumns()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("converted");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("target");
}

// Shared by the slots whose rows have the conversion columns; the fetches read the current row of
// whichever slot is running.
void checkAutoConvert(const QList<KeyboardLayout>& layouts)
{
    QFETCH(QString, text);
    QFETCH(QString, converted);
    QFETCH(QString, source);
    QFETCH(QString, target);
    const auto conversion = KeyboardLayoutConverter(layouts).autoConvert(text);
    // Leaves the helper when nothing was converted, before the optional is read below.
    QVERIFY(conversion);
    QCOMPARE(conversion->text, converted);
    QCOMPARE(conversion->source.id(), source);
    QCOMPARE(conversion->target.id(), target);
}

} // namespace

class KeyboardLayoutConverterTest final : public QObject
{
    Q_OBJECT

private slots:
    // Positions the table's notes single out, against slips in the rows.
    void applicationLayouts()
    {
        const QList<KeyboardLayout> layouts = KeyboardLayout::applicationLayouts();
        QCOMPARE(layouts.size(), 3);
        QCOMPARE(layouts[0].id(), u"en"_s);
        QCOMPARE(layouts[1].id(), u"ru-mac"_s);
        QCOMPARE(layouts[2].id(), u"ru"_s);
        QCOMPARE(layouts[1].displayName(), u"Russian (ЙЦУКЕН, Apple)"_s);
        QCOMPARE(layouts[2].displayName(), u"Russian (ЙЦУКЕН, Windows-PC)"_s);
        // Equal lengths let an index found in one layout be used in another. Key 25 is the
        // backslash in each, which ties the rows together at a point after the upper letter row.
        for (const KeyboardLayout& layout : layouts) {
            QCOMPARE(layout.keyCount(), 47);
            QCOMPARE(layout.shiftKeys().size(), 47);
            QCOMPARE(layout.baseKeyAt(25), U'\\');
        }
        const KeyboardLayout& en = layouts[0];
        QCOMPARE(en.baseKeyAt(0), U'`');
        QCOMPARE(en.shiftKeyAt(25), U'|');
        QCOMPARE(en.shiftKeyAt(36), U'"');
        QCOMPARE(layouts[1].shiftKeyAt(2), U'"');
        QCOMPARE(layouts[2].shiftKeyAt(2), U'"');
        // The comma is on two shifted keys of ru-mac, 6 and 46, and the search returns the first.
        // Converting it to en therefore gives the circumflex of key 6, not the question mark of
        // key 46.
        QCOMPARE(layouts[1].shiftIndexOf(U','), 6);
        QCOMPARE(layouts[1].shiftKeyAt(46), U',');
        // With equal unshifted rows, only shifted characters can tell the two Russian layouts
        // apart.
        QCOMPARE(layouts[1].baseKeys(), layouts[2].baseKeys());
        // Keys in the same physical order: the lower row's letters line up.
        QCOMPARE(KeyboardLayoutConverter::convert(u"zxcvbnm"_s, en, layouts[2]), u"ячсмить"_s);
    }

    void autoConvert_data()
    {
        addConversionColumns();
        QTest::newRow("latin typed for cyrillic") << u"ghbdtn"_s << u"привет"_s << u"en"_s << u"ru-mac"_s;
        QTest::newRow("shifted letter") << u"Ntcn"_s << u"Тест"_s << u"en"_s << u"ru-mac"_s;
        QTest::newRow("cyrillic typed for latin") << u"руддщ"_s << u"hello"_s << u"ru-mac"_s << u"en"_s;
        // The question mark is in the shifted rows of en and ru but not of ru-mac, so it tips the
        // target to ru even though ru-mac comes first in the list. The mark itself is on key 46,
        // which gives a comma.
        QTest::newRow("question mark speaks for ru") << u"ghbdtn?"_s << u"привет,"_s << u"en"_s << u"ru"_s;
        QTest::newRow("full stop speaks for ru-mac") << u"ghbdtn."_s << u"приветю"_s << u"en"_s << u"ru-mac"_s;
        QTest::newRow("digit stays") << u"ghbdtn1"_s << u"привет1"_s << u"en"_s << u"ru-mac"_s;
        // The text fits both Russian layouts, and the earlier one wins. The choice shows in the
        // result: the comma becomes the circumflex by way of ru-mac's key 6, where ru would have
        // given a question mark from key 46.
        QTest::newRow("tie goes to the earlier layout")
            << u"Руддщ, цщкдв!"_s << u"Hello^ world!"_s << u"ru-mac"_s << u"en"_s;
        QTest::newRow("lone latin letter") << u"a"_s << u"ф"_s << u"en"_s << u"ru-mac"_s;
        QTest::newRow("lone cyrillic letter") << u"ё"_s << u"`"_s << u"ru-mac"_s << u"en"_s;
        QTest::newRow("one distinctive symbol each, en first") << u"?"_s << u","_s << u"en"_s << u"ru"_s;
        QTest::newRow("symbol distinctive for en only") << u"%"_s << u":"_s << u"en"_s << u"ru-mac"_s;
        // Mixed Latin and Cyrillic: each run flips to the other side.
        QTest::newRow("mixed, cyrillic last") << u"hello мир"_s << u"руддщ vbh"_s << u"ru-mac"_s << u"en"_s;
        QTest::newRow("mixed, latin last") << u"мир hello"_s << u"vbh руддщ"_s << u"en"_s << u"ru-mac"_s;
        // A comma between runs is converted with the run before it: after the Latin word it is the
        // key of б, after the Cyrillic word in the next row it is the shifted key 6, a circumflex.
        QTest::newRow("comma on the latin run's keys") << u"hello, мир"_s << u"руддщб vbh"_s << u"ru-mac"_s << u"en"_s;
        QTest::newRow("comma on the cyrillic run's keys") << u"мир,hello"_s << u"vbh^руддщ"_s << u"en"_s << u"ru-mac"_s;
        QTest::newRow("prefix and tail") << u"(hello мир)"_s << u"(руддщ vbh)"_s << u"ru-mac"_s << u"en"_s;
        // en has no numero sign, so the sign cannot belong to the Latin run. It goes with the
        // Cyrillic word instead, and key 3 turns it into #.
        QTest::newRow("pending cut at a key en lacks") << u"hello №мир"_s << u"руддщ #vbh"_s << u"ru-mac"_s << u"en"_s;
        QTest::newRow("other script without a layout: no inversion")
            << u"hello γ"_s << u"руддщ γ"_s << u"en"_s << u"ru-mac"_s;
        QTest::newRow("two other scripts: no inversion")
            << u"hello мир γ"_s << u"руддщ мир γ"_s << u"en"_s << u"ru-mac"_s;
    }

    void autoConvert() { checkAutoConvert(KeyboardLayout::applicationLayouts()); }

    void autoConvertGivesNone_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("digits") << u"123"_s;
        QTest::newRow("comma on both cyrillic layouts") << u","_s;
        QTest::newRow("space") << u" "_s;
        QTest::newRow("numero sign on both cyrillic layouts") << u"№"_s;
        // The full stop speaks for ru-mac, but its key is the slash of en: unshifted symbols stay.
        QTest::newRow("full stop alone") << u"."_s;
        // The exclamation mark is on shifted key 1 of each layout, so a conversion would return
        // the same text, and that counts as no conversion.
        QTest::newRow("no candidate changes the text") << u"!!!"_s;
        QTest::newRow("letters on no layout") << u"γλώσσα"_s;
    }

    void autoConvertGivesNone()
    {
        QFETCH(QString, text);
        const auto conversion = KeyboardLayoutConverter(KeyboardLayout::applicationLayouts()).autoConvert(text);
        // The message repeats the test on the optional, so that an empty one is not read to build
        // it.
        QVERIFY2(!conversion, qPrintable(conversion ? conversion->text : QString()));
    }

    void singleLayoutConvertsNothing()
    {
        // A conversion needs a second layout as its target, so one layout, or none, gives no
        // result even for text that would otherwise convert.
        QVERIFY(!KeyboardLayoutConverter({KeyboardLayout::en()}).autoConvert(u"ghbdtn"_s));
        QVERIFY(!KeyboardLayoutConverter({}).autoConvert(u"ghbdtn"_s));
    }

    void convert_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("converted");
        QTest::newRow("en to ru-mac") << u"en"_s << u"ru-mac"_s << u"Ghbdtn^ vbh&"_s << u"Привет, мир."_s;
        // Not the exact reverse of the row above: the full stop is found first on ru-mac's
        // unshifted key 46, the slash of en, and stays as typed instead of becoming the ampersand.
        QTest::newRow("ru-mac to en") << u"ru-mac"_s << u"en"_s << u"Привет, мир."_s << u"Ghbdtn^ vbh."_s;
        QTest::newRow("en to ru") << u"en"_s << u"ru"_s << u"Ghbdtn? vbh&"_s << u"Привет, мир?"_s;
        QTest::newRow("ru to en") << u"ru"_s << u"en"_s << u"Привет, мир?"_s << u"Ghbdtn? vbh&"_s;
        // Only shifted positions differ between the two: % is ru-mac's key 4 and becomes ; while :
        // on key 5 becomes % and ; on key 8 becomes *. The letters stay.
        QTest::newRow("ru-mac to ru") << u"ru-mac"_s << u"ru"_s << u"Ёж %:;"_s << u"Ёж ;%*"_s;
        QTest::newRow("ru to ru-mac") << u"ru"_s << u"ru-mac"_s << u"Ёж ;%*"_s << u"Ёж %:;"_s;
        // These keys hold symbols without Shift and are left alone, although ru has a full stop
        // where en has the slash. The comma in the next row is converted because its key is a
        // letter in ru.
        QTest::newRow("unshifted symbols stay") << u"en"_s << u"ru"_s << u"1-=/\\"_s << u"1-=/\\"_s;
        QTest::newRow("unshifted comma is a letter key") << u"en"_s << u"ru"_s << u","_s << u"б"_s;
        QTest::newRow("whole shifted row, en to ru")
            << u"en"_s << u"ru"_s << KeyboardLayout::en().shiftKeys() << KeyboardLayout::ru().shiftKeys();
        QTest::newRow("whole shifted row, ru to en")
            << u"ru"_s << u"en"_s << KeyboardLayout::ru().shiftKeys() << KeyboardLayout::en().shiftKeys();
        // The comma's first key in ru-mac's shifted row is that of the circumflex; the
        // full stop is found on the unshifted row first, where it is en's slash and stays.
        QTest::newRow("whole shifted row, ru-mac to en")
            << u"ru-mac"_s << u"en"_s << KeyboardLayout::ruMac().shiftKeys()
            << u"~!@#$%^.*()_+QWERTYUIOP{}|ASDFGHJKL:\"ZXCVBNM<>^"_s;
        QTest::newRow("keys of no layout and astral text stay") << u"en"_s << u"ru"_s << u"é€😀\t\n"_s << u"é€😀\t\n"_s;
        QTest::newRow("same layout") << u"en"_s << u"en"_s << u"ghbdtn"_s << u"ghbdtn"_s;
        QTest::newRow("empty") << u"en"_s << u"ru"_s << QString() << QString();
        // Two-set Korean: decomposed before, composed after.
        QTest::newRow("en to ko") << u"en"_s << u"ko"_s << u"dkssudgktpdy"_s << u"안녕하세요"_s;
        QTest::newRow("ko to en") << u"ko"_s << u"en"_s << u"안녕하세요"_s << u"dkssudgktpdy"_s;
        // Composition has to join both kinds of pairs: r k q t gives a syllable whose tail is made
        // of two consonants, and d n j s one whose vowel is made of two.
        QTest::newRow("compound tail and vowel") << u"en"_s << u"ko"_s << u"rkqt dnjs"_s << u"값 원"_s;
        QTest::newRow("compound back to keys") << u"ko"_s << u"en"_s << u"값 원"_s << u"rkqt dnjs"_s;
        QTest::newRow("shifted double consonant") << u"en"_s << u"ko"_s << u"Rk"_s << u"까"_s;
        // The syllable is first taken apart into the keys r k q t, and ru then gives к л й е for
        // those keys.
        QTest::newRow("ko to ru goes through the keys") << u"ko"_s << u"ru"_s << u"값"_s << u"клйе"_s;
    }

    void convert()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, text);
        QFETCH(QString, converted);
        QCOMPARE(KeyboardLayoutConverter::convert(text, layoutById(from), layoutById(to)), converted);
    }

    void hangulDetection_data()
    {
        addConversionColumns();
        QTest::newRow("latin typed for korean") << u"dkssud"_s << u"안녕"_s << u"en"_s << u"ko"_s;
        // Syllables are on no key, yet they count for the Hangul layout.
        QTest::newRow("syllables typed for latin") << u"안녕"_s << u"dkssud"_s << u"ko"_s << u"en"_s;
        // The two Latin letters fall on vowel keys, and vowels without a leading consonant stay as
        // separate jamo instead of forming a syllable.
        QTest::newRow("mixed") << u"hi 안녕"_s << u"ㅗㅑ dkssud"_s << u"ko"_s << u"en"_s;
    }

    void hangulDetection() { checkAutoConvert({KeyboardLayout::en(), qvtest::twoSetKorean()}); }

    // A candidate that leaves the text as it was is passed over for the next one; a key
    // that gives nothing is never used, and U+0000 in the text is on no key.
    void keysThatGiveNothing()
    {
        const KeyboardLayout off = lettersOff();
        // The layout without letters stands ahead of ru-mac on purpose, so that it is tried first
        // as a target and has to be passed over.
        const KeyboardLayoutConverter converter({KeyboardLayout::en(), off, KeyboardLayout::ruMac()});
        QCOMPARE(KeyboardLayoutConverter::convert(u"ghbdtn!"_s, KeyboardLayout::en(), off), u"ghbdtn!"_s);
        const auto conversion = converter.autoConvert(u"ghbdtn"_s);
        QVERIFY(conversion);
        QCOMPARE(conversion->text, u"привет"_s);
        QCOMPARE(conversion->target.id(), u"ru-mac"_s);

        // A string of one U+0000 character, not a null string. The layout without letters holds
        // that character from key 13 on, so a plain search would find it there and turn it into q.
        const QString nul(QChar(0));
        QCOMPARE(KeyboardLayoutConverter::convert(nul, off, KeyboardLayout::en()), nul);
        const QString letterAndNul = u"a"_s + nul;
        QCOMPARE(KeyboardLayoutConverter::convert(letterAndNul, KeyboardLayout::en(), off), letterAndNul);
        QVERIFY(!converter.autoConvert(nul));
    }

    // A key past the end of a shorter target row is copied as typed.
    void shorterTargetRow()
    {
        // Only keys 0 and 1 exist here. The q of en is key 13, beyond the end, and must be copied
        // instead of read out of range.
        const KeyboardLayout shortRu(u"short"_s, u"ru"_s, u"Short"_s, kScriptCyrillic, u"ё1"_s, u"Ё!"_s);
        QCOMPARE(KeyboardLayoutConverter::convert(u"`~q"_s, KeyboardLayout::en(), shortRu), u"ёЁq"_s);
        // The rows differ in length: key 1 exists unshifted but not shifted, so the bound has to
        // be that of the row being read, not that of the other one.
        const KeyboardLayout brokenShift(u"broken"_s, u"ru"_s, u"Broken"_s, kScriptCyrillic, u"ёй"_s, u"Ё"_s);
        QCOMPARE(KeyboardLayoutConverter::convert(u"~!"_s, KeyboardLayout::en(), brokenShift), u"Ё!"_s);
    }

    void scriptOfRune_data()
    {
        QTest::addColumn<uint>("codePoint");
        QTest::addColumn<QString>("script");
        const auto row = [](uint codePoint, const QString& script) {
            QTest::addRow("U+%04X", codePoint) << codePoint << script;
        };
        // Code points just outside the lettered ranges, or in gaps between them, such as 0x40
        // before A and 0x5B after Z. A range that is one too wide fails here.
        for (uint cp : {0x40u,   0x5Bu,   0x60u,   0x7Bu,   0xC0u,   0x36Fu,  0x590u,  0x5CFu,  0x5F3u,
                        0x61Fu,  0x660u,  0x66Du,  0x6D4u,  0xE00u,  0xE5Cu,  0x109Fu, 0x1200u, 0x1C8Fu,
                        0x1CC0u, 0x1EFFu, 0x2000u, 0x3130u, 0x3164u, 0xABFFu, 0xD7A4u, 0x1F600u}) {
            row(cp, QString());
        }
        // First and last code points of each range, so a range that is one too narrow fails. Some
        // ranges touch: 0x52F is still Cyrillic and 0x530 is already Armenian.
        const QList<std::pair<QLatin1String, QList<uint>>> lettered{
            {kScriptLatin, {0x41, 0x5A, 0x61, 0x7A}},
            {kScriptGreek, {0x370, 0x3FF, 0x1F00, 0x1FFF}},
            {kScriptCyrillic, {0x400, 0x4FF, 0x500, 0x52F}},
            {kScriptArmenian, {0x530, 0x58F}},
            {kScriptHebrew, {0x5D0, 0x5F2}},
            {kScriptArabic, {0x620, 0x65F, 0x66E, 0x6D3}},
            {kScriptThai, {0xE01, 0xE5B}},
            {kScriptGeorgian, {0x10A0, 0x10FF, 0x1C90, 0x1CBF}},
            {kScriptHangul, {0x1100, 0x11FF, 0x3131, 0x3163, 0xAC00, 0xD7A3}},
        };
        for (const auto& [script, codePoints] : lettered) {
            for (uint cp : codePoints) {
                row(cp, script);
            }
        }
    }

    void scriptOfRune()
    {
        QFETCH(uint, codePoint);
        QFETCH(QString, script);
        const auto found = KeyboardLayoutConverter::scriptOfRune(char32_t{codePoint});
        // No script is compared as an empty string, which is how the first group of rows states
        // it.
        QCOMPARE(found ? QString(*found) : QString(), script);
    }
};

QV_TEST_CLASS(KeyboardLayoutConverterTest)
#include "keyboard_layout_converter_test.moc"
