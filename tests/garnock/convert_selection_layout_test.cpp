/*
 * Checks the conversion of text typed in the wrong keyboard layout, between Latin and Cyrillic
 * letters. A call takes the text, the two selection ends and a LastConversion, which carries the
 * state from one press to the next. Repeated presses therefore share one object, while each test
 * starts with a fresh one.
 */
#include "garnock/src/convert_selection_layout.h"
#include "garnock/src/keyboard_input_source.h"
#include "tests/support/test_main.h"

#include <QTest>

using garnock::convertSelectionLayout;
using garnock::KeyboardLayout;
using garnock::LastConversion;

namespace {

using namespace Qt::StringLiterals;

} // namespace

class ConvertSelectionLayoutTest final : public QObject
{
    Q_OBJECT

private slots:
    void pressesToggleBetweenTheTwoTexts()
    {
        LastConversion last;
        auto first = convertSelectionLayout(u"ghbdtn world"_s, 0, 6, last);
        QVERIFY(first);
        QCOMPARE(first->text, u"привет world"_s);
        QCOMPARE(first->base, 0);
        QCOMPARE(first->extent, 6);
        QCOMPARE(first->conversion.target.language(), u"ru"_s);

        // The first result goes back in unchanged with the same `last`, which is what makes this
        // press an undo.
        auto second = convertSelectionLayout(first->text, first->base, first->extent, last);
        QVERIFY(second);
        QCOMPARE(second->text, u"ghbdtn world"_s);
        QCOMPARE(second->conversion.target.language(), u"en"_s);
        QCOMPARE(second->extent, 6);

        // The ends are swapped, as in a selection made backwards; the converted range is the same.
        auto third = convertSelectionLayout(second->text, 6, 0, last);
        QVERIFY(third);
        QCOMPARE(third->text, u"привет world"_s);
    }

    // Equal ends mean no selection. The caret moves from 2 to 6, the end of the converted text.
    void aCaretConvertsTheWholeText()
    {
        LastConversion last;
        auto result = convertSelectionLayout(u"ghbdtn"_s, 2, 2, last);
        QVERIFY(result);
        QCOMPARE(result->text, u"привет"_s);
        QCOMPARE(result->base, 6);
        QCOMPARE(result->extent, 6);
    }

    void anEditedResultIsDetectedAnew()
    {
        LastConversion last;
        QVERIFY(convertSelectionLayout(u"ghbdtn"_s, -1, -1, last));
        // The user typed on: the text is no longer the last result.
        auto result = convertSelectionLayout(u"приветб"_s, -1, -1, last);
        // The source is now judged by the letters themselves.
        QVERIFY(result);
        QCOMPARE(result->conversion.source.script(), u"cyrillic"_s);
        QVERIFY(result->text.startsWith(u"ghbdtn"_s));
    }

    // A refused conversion must leave `last` without a result.
    void digitsAloneConvertNothing()
    {
        LastConversion last;
        QVERIFY(!convertSelectionLayout(u"123"_s, 0, 3, last));
        QVERIFY(!convertSelectionLayout({}, -1, -1, last));
        QVERIFY(!last.result);
    }

    // 25 and 9 are the Windows primary language identifiers of Russian and English; the Mac
    // variant of Russian shares its number.
    void languagesOfTheSwitch()
    {
        QCOMPARE(garnock::primaryLanguageId(KeyboardLayout::ru()), 25);
        QCOMPARE(garnock::primaryLanguageId(KeyboardLayout::en()), 9);
        QCOMPARE(garnock::primaryLanguageId(KeyboardLayout::ruMac()), 25);
    }
};

QV_TEST_CLASS(ConvertSelectionLayoutTest)
#include "convert_selection_layout_test.moc"
