/*
 * Checks the edits behind formatting commands as pure steps from one text with a selection to
 * another. A selection is a base and an extent, which may run backwards, and -1 for both means
 * there is none. The cases compare the text together with the resulting selection, except for
 * links, where the caret only has to be collapsed.
 */
#include "mosswick/src/markdown/message_format_actions.h"
#include "tests/support/test_main.h"

#include <QTest>

using mosswick::MessageFormatActions;
using mosswick::TextEditValue;

namespace {

using namespace Qt::StringLiterals;

// Naming the operation in a column lets one table of cases and one slot cover all four; run turns
// the name into the call.
enum class Action
{
    bold,
    quote,
    heading,
    table,
};

const QString kTable = u"| A | B |\n| --- | --- |\n| 1 | 2 |"_s;

TextEditValue run(Action action, const TextEditValue& value)
{
    switch (action) {
    case Action::bold:
        return MessageFormatActions::wrapSelection(value, u"**", u"**");
    case Action::quote:
        return MessageFormatActions::prependQuote(value);
    case Action::heading:
        return MessageFormatActions::prependHeading(value);
    case Action::table:
        return MessageFormatActions::insertBlock(value, kTable);
    }
    // The switch handles each enumerator, so this line only serves a value outside them and gives
    // the function a result on every path.
    return value;
}

} // namespace

class MessageFormatActionsTest final : public QObject
{
    Q_OBJECT

private slots:
    void actions_data()
    {
        QTest::addColumn<Action>("action");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("base");
        QTest::addColumn<qsizetype>("extent");
        QTest::addColumn<QString>("result");
        QTest::addColumn<qsizetype>("resultBase");
        QTest::addColumn<qsizetype>("resultExtent");
        using q = qsizetype;
        // The caret ends after the closing marks: five letters and four asterisks put it at 9. A
        // backwards selection gives the same result.
        QTest::newRow("bold, whole word")
            << Action::bold << u"hello"_s << q(0) << q(5) << u"**hello**"_s << q(9) << q(9);
        QTest::newRow("bold, backwards selection")
            << Action::bold << u"hello"_s << q(5) << q(0) << u"**hello**"_s << q(9) << q(9);
        // With nothing selected the caret goes between the marks, ready for typing: offset 1 plus
        // two asterisks is 3.
        QTest::newRow("bold, caret") << Action::bold << u"ab"_s << q(1) << q(1) << u"a****b"_s << q(3) << q(3);
        QTest::newRow("bold, no selection") << Action::bold << u""_s << q(-1) << q(-1) << u"****"_s << q(2) << q(2);
        // Existing marks are not detected or removed, so the action does not work as a toggle.
        QTest::newRow("bold twice wraps twice")
            << Action::bold << u"**x**"_s << q(0) << q(5) << u"****x****"_s << q(9) << q(9);
        // The extent 9 is cut to the text's length of 2, so only b is wrapped and the caret lands
        // at 6.
        QTest::newRow("bold, selection beyond the text")
            << Action::bold << u"ab"_s << q(1) << q(9) << u"a**b**"_s << q(6) << q(6);
        // A bare caret stands for its whole line. Blank lines part the quote from its neighbours,
        // since in Markdown the text after it would otherwise continue the quote. The new
        // selection, 5 to 10, covers the quote with its mark.
        QTest::newRow("quote, caret on the middle line")
            << Action::quote << u"one\ntwo\nthree"_s << q(5) << q(5) << u"one\n\n> two\n\nthree"_s << q(5) << q(10);
        QTest::newRow("quote, caret at a line's start")
            << Action::quote << u"one\ntwo"_s << q(4) << q(4) << u"one\n\n> two"_s << q(5) << q(10);
        QTest::newRow("quote, two lines selected")
            << Action::quote << u"a\nb"_s << q(0) << q(3) << u"> a\n> b"_s << q(0) << q(7);
        // The empty line gets a mark without a space after it. Left unmarked, it would split the
        // quote in two.
        QTest::newRow("quote, empty line inside")
            << Action::quote << u"a\n\nb"_s << q(0) << q(4) << u"> a\n>\n> b"_s << q(0) << q(9);
        QTest::newRow("quote, empty text") << Action::quote << u""_s << q(-1) << q(-1) << u"> "_s << q(2) << q(2);
        // A selection inside a line is cut out of it, so the text before and after become
        // paragraphs of their own.
        QTest::newRow("quote, part of a line")
            << Action::quote << u"abcdef"_s << q(2) << q(4) << u"ab\n\n> cd\n\nef"_s << q(4) << q(8);
        // The blank line already there is used, and no second one is added.
        QTest::newRow("quote, after a blank line")
            << Action::quote << u"a\n\nb"_s << q(3) << q(3) << u"a\n\n> b"_s << q(3) << q(6);
        // One line feed is enough here, because a heading can directly follow a paragraph and ends
        // with its line.
        QTest::newRow("heading, second line")
            << Action::heading << u"one\ntwo"_s << q(5) << q(5) << u"one\n## two"_s << q(4) << q(10);
        QTest::newRow("heading, mid line")
            << Action::heading << u"abcdef"_s << q(2) << q(4) << u"ab\n## cd\nef"_s << q(3) << q(8);
        QTest::newRow("heading, empty text") << Action::heading << u""_s << q(0) << q(0) << u"## "_s << q(3) << q(3);
        QTest::newRow("table after text") << Action::table << u"Hi"_s << q(2) << q(2) << u"Hi\n\n"_s + kTable
                                          << q(4 + kTable.size()) << q(4 + kTable.size());
        QTest::newRow("table into empty text")
            << Action::table << u""_s << q(-1) << q(-1) << kTable << kTable.size() << kTable.size();
        // The line feed already in the text counts towards the blank line after the table, so only
        // one more is added there. The caret stops right after the table, at 3 + 33 = 36.
        QTest::newRow("table before one line feed")
            << Action::table << u"a\nb"_s << q(1) << q(1) << u"a\n\n"_s + kTable + u"\n\nb"_s << q(3 + kTable.size())
            << q(3 + kTable.size());
    }
    void actions()
    {
        QFETCH(Action, action);
        QFETCH(QString, text);
        QFETCH(qsizetype, base);
        QFETCH(qsizetype, extent);
        QFETCH(QString, result);
        QFETCH(qsizetype, resultBase);
        QFETCH(qsizetype, resultExtent);
        QCOMPARE(run(action, {text, base, extent}), (TextEditValue{result, resultBase, resultExtent}));
    }

    void emptyBlockChangesNothing()
    {
        const TextEditValue value{u"Hi"_s, 1, 1};
        QCOMPARE(MessageFormatActions::insertBlock(value, {}), value);
    }

    void links_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("base");
        QTest::addColumn<qsizetype>("extent");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("result");
        using q = qsizetype;
        QTest::newRow("label in place of the selection")
            << u"go site now"_s << q(3) << q(7) << u"site"_s << u" a.b "_s << u"go [site](a.b) now"_s;
        // A label of blanks counts as empty, and the address takes its place.
        QTest::newRow("url as label") << u""_s << q(-1) << q(-1) << u"  "_s << u"www.a.b"_s << u"[www.a.b](www.a.b)"_s;
        QTest::newRow("appended without a selection")
            << u"see "_s << q(-1) << q(-1) << u"x"_s << u"a.b"_s << u"see [x](a.b)"_s;
        // The null result marks a case where no edit is expected: an address of blanks alone makes
        // no link.
        QTest::newRow("empty url") << u"abc"_s << q(0) << q(3) << u"abc"_s << u"  "_s << QString();
    }
    void links()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, base);
        QFETCH(qsizetype, extent);
        QFETCH(QString, label);
        QFETCH(QString, url);
        QFETCH(QString, result);
        const auto value = MessageFormatActions::insertLink({text, base, extent}, label, url);
        // The test is for a null string, not an empty one, so a case could still expect an empty
        // text as a real result.
        if (result.isNull()) {
            QVERIFY(!value);
            return;
        }
        QVERIFY(value);
        QCOMPARE(value->text, result);
        QVERIFY(value->isCollapsed());
    }
};

QV_TEST_CLASS(MessageFormatActionsTest)
#include "message_format_actions_test.moc"
