/*
 * Checks the conversion between stored text and lists of checklist entries or links, together with
 * the regex and trimming rules for text. Parsing accepts loose spellings, while serializing writes
 * one canonical line per item, and canonical text must survive a round trip unchanged. Toggling
 * goes through both: it reads the text, changes one item and writes the whole list anew. Functions
 * with many cases are run by Qt Test once for each row of the function with the same name and
 * "_data".
 */
#include "app/models/list_texts.h"
#include "app/models/text_rules.h"
#include "tests/support/test_main.h"

#include <QTest>

using app::ChecklistItem;
using app::LinkItem;

// Lets these lists be column types for addColumn and QFETCH; the macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(QList<ChecklistItem>)
Q_DECLARE_METATYPE(QList<LinkItem>)

namespace {

ChecklistItem open(const char16_t* text)
{
    return ChecklistItem(QString::fromUtf16(text), false);
}

ChecklistItem done(const char16_t* text)
{
    return ChecklistItem(QString::fromUtf16(text), true);
}

} // namespace

class ListTextsTest : public QObject
{
    Q_OBJECT

private slots:
    void parseChecklistLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QList<ChecklistItem>>("items");
        QTest::newRow("minus done") << QStringLiteral("- [x] milk") << QList{done(u"milk")};
        // The box takes either case of x, and the blank after it is optional.
        QTest::newRow("asterisk upper X, no blank") << QStringLiteral("* [X]milk") << QList{done(u"milk")};
        QTest::newRow("plus") << QStringLiteral("  + [x]   milk  ") << QList{done(u"milk")};
        QTest::newRow("no bullet") << QStringLiteral("[x] milk") << QList{done(u"milk")};
        QTest::newRow("open") << QStringLiteral("- [ ] milk") << QList{open(u"milk")};
        QTest::newRow("no-break space indent") << QStringLiteral("\u00A0-\u00A0[ ] milk") << QList{open(u"milk")};
        // A box without text gives no item at all, not an empty one.
        QTest::newRow("empty box") << QStringLiteral("- [x]   ") << QList<ChecklistItem>{};
        QTest::newRow("blank line") << QStringLiteral(" \t ") << QList<ChecklistItem>{};
        // A bullet needs a blank before the box. Without it the whole line becomes the text of an
        // open item, even though the box is ticked.
        QTest::newRow("bullet glued to box") << QStringLiteral("-[x] milk") << QList{open(u"-[x] milk")};
        QTest::newRow("other box char") << QStringLiteral("- [v] milk") << QList{open(u"- [v] milk")};
        // Only \n ends a line, so a carriage return belongs to it and keeps the box from being
        // recognised. The line falls back to plain text, trimmed, and the tick is lost; the line
        // separator below acts the same way.
        QTest::newRow("carriage return") << QStringLiteral("- [x] milk\r") << QList{open(u"- [x] milk")};
        QTest::newRow("line separator") << QStringLiteral("- [x] milk\u2028") << QList{open(u"- [x] milk")};
        QTest::newRow("plain text") << QStringLiteral("  bread ") << QList{open(u"bread")};
        QTest::newRow("several") << QStringLiteral("- [x] a\n\nb\n- [ ] c")
                                 << QList{done(u"a"), open(u"b"), open(u"c")};
    }

    void parseChecklistLines()
    {
        QFETCH(QString, line);
        QFETCH(QList<ChecklistItem>, items);
        QCOMPARE(app::parseChecklist(line), items);
    }

    void serializeChecklist()
    {
        // Open items come first and each group keeps its order: a done, b open, c done become b,
        // a, c. The blank item is dropped and " c " is trimmed.
        QCOMPARE(app::serializeChecklist({done(u"a"), open(u"b"), open(u"  "), done(u" c ")}),
                 QStringLiteral("- [ ] b\n- [x] a\n- [x] c"));
        // A line break and the blanks around it shrink to one space, since an item must fit on a
        // single line.
        QCOMPARE(app::serializeChecklist({open(u"two\n  lines \n\nhere")}), QStringLiteral("- [ ] two lines here"));
        QCOMPARE(app::serializeChecklist({}), QString());
        // Other line terminators are folded as well, so that the line reads back as an entry.
        QCOMPARE(app::serializeChecklist({open(u"a \r b\u2028c\u2029 d")}), QStringLiteral("- [ ] a b c d"));
        // The open item has to stand first here; text in another order would come back rearranged.
        const QString canonical = QStringLiteral("- [ ] b\n- [x] a");
        QCOMPARE(app::serializeChecklist(app::parseChecklist(canonical)), canonical);
    }

    void toggling_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("result");
        QTest::newRow("tick goes to the end")
            << QStringLiteral("- [ ] a\n- [x] b") << 0 << QStringLiteral("- [x] b\n- [x] a");
        // Index 3 is d: once open it goes behind b, the last open item, and so ahead of c.
        QTest::newRow("untick goes to the end of the open ones")
            << QStringLiteral("- [ ] a\n- [ ] b\n- [x] c\n- [x] d") << 3
            << QStringLiteral("- [ ] a\n- [ ] b\n- [ ] d\n- [x] c");
        // In the normalised list the open item comes first, so index 0 means "open" although it is
        // on the second line.
        QTest::newRow("index counts the normalised list")
            << QStringLiteral("- [x] done\nopen") << 0 << QStringLiteral("- [x] done\n- [x] open");
        // The text holds two items, so 2 is just past the end. It comes back exactly as it was,
        // not even normalised.
        QTest::newRow("index = length unchanged")
            << QStringLiteral("*  [X]a\n\nb ") << 2 << QStringLiteral("*  [X]a\n\nb ");
        QTest::newRow("negative unchanged") << QStringLiteral("x") << -1 << QStringLiteral("x");
    }

    void toggling()
    {
        QFETCH(QString, text);
        QFETCH(int, index);
        QFETCH(QString, result);
        QCOMPARE(app::toggleChecklistItem(text, index), result);
    }

    // An item holding a carriage return inside its line is read whole; ticking it
    // must not wrap it in one more box each time.
    void togglingIsStableWithCarriageReturns()
    {
        const QString once = app::toggleChecklistItem(QStringLiteral("- [ ] a\rb"), 0);
        // The carriage return keeps the first box from being recognised, so "- [ ] a b" becomes
        // the item's text and gets a box of its own. From then on the outer box is read, and
        // toggling changes only that one.
        QCOMPARE(once, QStringLiteral("- [x] - [ ] a b"));
        const QString twice = app::toggleChecklistItem(once, 0);
        QCOMPARE(twice, QStringLiteral("- [ ] - [ ] a b"));
        QCOMPARE(app::toggleChecklistItem(twice, 0), once);
    }

    void checklistCopyWith()
    {
        const ChecklistItem item = open(u"a");
        QCOMPARE(item.copyWith({}), item);
        // A field that is not named keeps its old value: the text stays "a".
        QCOMPARE(item.copyWith({.done = true}), done(u"a"));
        QCOMPARE(item.copyWith({.text = QStringLiteral("b")}), open(u"b"));
    }

    void parseLinks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<LinkItem>>("items");
        QTest::newRow("titled, blanks around")
            << QStringLiteral("- [  Docs  ](  https://docs.example/a  )  ")
            << QList{LinkItem(QStringLiteral("https://docs.example/a"), QStringLiteral("Docs"))};
        QTest::newRow("bare with bullet")
            << QStringLiteral("* example.com") << QList{LinkItem(QStringLiteral("example.com"))};
        // An entry without a title must be a single word, otherwise the line is skipped.
        QTest::newRow("two words skipped") << QStringLiteral("two words") << QList<LinkItem>{};
        // A minus with no blank after it is not a bullet, so it is read as the address.
        QTest::newRow("lone minus") << QStringLiteral("-") << QList{LinkItem(QStringLiteral("-"))};
        // Empty brackets give the same item as no title at all.
        QTest::newRow("empty title") << QStringLiteral("[](x.org)") << QList{LinkItem(QStringLiteral("x.org"))};
        QTest::newRow("blank lines skipped")
            << QStringLiteral("\n a.org \n\n- [B](b.org)")
            << QList{LinkItem(QStringLiteral("a.org")), LinkItem(QStringLiteral("b.org"), QStringLiteral("B"))};
        QTest::newRow("no-break spaces are blanks") << QStringLiteral("-\u00A0[T](\u00A0u.org\u00A0)")
                                                    << QList{LinkItem(QStringLiteral("u.org"), QStringLiteral("T"))};
    }

    void parseLinks()
    {
        QFETCH(QString, text);
        QFETCH(QList<LinkItem>, items);
        QCOMPARE(app::parseLinkList(text), items);
    }

    void serializeLinks()
    {
        // The title must not hold square brackets, which delimit it, so they become round ones,
        // and its line break folds to a space. In the address the inner space and tab each become
        // %20. The item with a blank address is dropped, and the one without a title is written
        // bare.
        QCOMPARE(app::serializeLinkList(
                     {LinkItem(QStringLiteral(" https://a.org/x y\tz "), QStringLiteral(" [draft]\n  notes ")),
                      LinkItem(QStringLiteral("  ")), LinkItem(QStringLiteral("b.org"))}),
                 QStringLiteral("- [(draft) notes](https://a.org/x%20y%20z)\n- b.org"));
        QCOMPARE(app::serializeLinkList({LinkItem(QStringLiteral("u"), QStringLiteral("  "))}), QStringLiteral("- u"));
        QCOMPARE(app::serializeLinkList({}), QString());
        const QList<LinkItem> items{LinkItem(QStringLiteral("https://a.org"), QStringLiteral("A")),
                                    LinkItem(QStringLiteral("b.org"))};
        QCOMPARE(app::parseLinkList(app::serializeLinkList(items)), items);
    }

    void hosts_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("host"); // null: absent
        QTest::newRow("everything") << QStringLiteral(" https://user:pw@www.Example.COM:8443/p/a?q=1#frag ")
                                    << QStringLiteral("Example.COM");
        // Without "//" the word before the colon is not removed as a scheme, so "mailto" itself is
        // left. In the next row everything up to the @ goes, which leaves the domain.
        QTest::newRow("mailto") << QStringLiteral("mailto:postmaster") << QStringLiteral("mailto");
        QTest::newRow("mailto with user") << QStringLiteral("mailto:me@example.com") << QStringLiteral("example.com");
        QTest::newRow("no scheme") << QStringLiteral("example.org/path") << QStringLiteral("example.org");
        QTest::newRow("upper WWW kept") << QStringLiteral("WWW.example.org") << QStringLiteral("WWW.example.org");
        QTest::newRow("blank") << QStringLiteral("   ") << QString();
        QTest::newRow("only path") << QStringLiteral("https:///x") << QString();
    }

    void hosts()
    {
        QFETCH(QString, url);
        QFETCH(QString, host);
        // A null expected string stands for no host, as opposed to a host that is empty.
        QCOMPARE(app::linkHost(url), host.isNull() ? std::nullopt : std::optional<QString>(host));
    }

    void displayTitle()
    {
        // A title that is not blank is returned as it is, with its blanks. Without one the host is
        // shown, and an address without a host is shown whole.
        QCOMPARE(app::linkDisplayTitle(LinkItem(QStringLiteral("https://www.a.org"), QStringLiteral(" T "))),
                 QStringLiteral(" T "));
        QCOMPARE(app::linkDisplayTitle(LinkItem(QStringLiteral("https://www.a.org"))), QStringLiteral("a.org"));
        QCOMPARE(app::linkDisplayTitle(LinkItem(QStringLiteral("https://"))), QStringLiteral("https://"));
    }

    void moving()
    {
        const QList<int> list{1, 2, 3};
        // The target counts in the list without the moved item: taking 1 out leaves {2, 3}, and
        // inserting at 2 gives {2, 3, 1}.
        QCOMPARE(app::moveListItem(list, 0, 2), QList<int>({2, 3, 1}));
        QCOMPARE(app::moveListItem(list, 2, 0), QList<int>({3, 1, 2}));
        // A target outside the list is clamped: 99 means the end, -5 the start. The source index
        // is not: 3 in a list of three throws.
        QCOMPARE(app::moveListItem(list, 0, 99), QList<int>({2, 3, 1}));
        QCOMPARE(app::moveListItem(list, 1, -5), QList<int>({2, 1, 3}));
        QCOMPARE(list, QList<int>({1, 2, 3}));
        QVERIFY_THROWS_EXCEPTION(base::InvalidArgumentError, (void)app::moveListItem(list, 3, 0));
    }

    // The translation that gives patterns their ECMAScript meaning on PCRE2.
    void ecmaSemantics_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<bool>("matches");
        QTest::newRow("\\s takes U+00A0") << QStringLiteral(R"(^\s$)") << QStringLiteral("\u00A0") << true;
        QTest::newRow("\\s takes U+FEFF") << QStringLiteral(R"(^\s$)") << QStringLiteral("\uFEFF") << true;
        QTest::newRow("\\s not U+0085") << QStringLiteral(R"(^\s$)") << QStringLiteral("\u0085") << false;
        QTest::newRow("\\S not U+2028") << QStringLiteral(R"(^\S$)") << QStringLiteral("\u2028") << false;
        QTest::newRow("\\s in a class") << QStringLiteral(R"(^[a\s]+$)") << QStringLiteral("a\u3000a") << true;
        QTest::newRow("negated class") << QStringLiteral(R"(^[^\s]+$)") << QStringLiteral("a\u00A0") << false;
        QTest::newRow(". not \\r") << QStringLiteral("^.$") << QStringLiteral("\r") << false;
        QTest::newRow(". not U+2029") << QStringLiteral("^.$") << QStringLiteral("\u2029") << false;
        // By default PCRE2 lets $ match before a final newline too; in ECMAScript it matches only
        // at the very end.
        QTest::newRow("$ not before a final \\n") << QStringLiteral("^a$") << QStringLiteral("a\n") << false;
        QTest::newRow("\\d ASCII only") << QStringLiteral(R"(^\d$)") << QStringLiteral("٣") << false;
        // PCRE2 reads a bracket right after the opening one as a literal member of the class,
        // while in ECMAScript this class is empty and complete.
        QTest::newRow("[] matches nothing") << QStringLiteral("^a[]") << QStringLiteral("a]") << false;
        QTest::newRow("[^] matches anything") << QStringLiteral("^[^]$") << QStringLiteral("\n") << true;
        // The escaped bracket must not be taken for the end of the class by the translation.
        QTest::newRow("escaped bracket in class") << QStringLiteral(R"(^[^\]]+$)") << QStringLiteral("ab") << true;
    }

    void ecmaSemantics()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, subject);
        QFETCH(bool, matches);
        const QRegularExpression re = app::ecmaRegex(pattern);
        // An invalid expression matches nothing, so without this check the rows that expect false
        // would pass for the wrong reason.
        QVERIFY2(re.isValid(), qPrintable(re.errorString()));
        QCOMPARE(re.match(subject).hasMatch(), matches);
    }

    void trimming()
    {
        QCOMPARE(app::trimText(QStringLiteral("\uFEFF\u00A0 a b\u2028\u3000")), QStringLiteral("a b"));
        // Trimming removes U+0085 although \s does not match it in the table above, so the two
        // sets of blanks are not interchangeable.
        QCOMPARE(app::trimText(QStringLiteral("\u0085a")), QStringLiteral("a"));
        QCOMPARE(app::trimText(QStringLiteral("\u200Ba")), QStringLiteral("\u200Ba")); // zero width space is no blank
    }
};

QV_TEST_CLASS(ListTextsTest)
#include "list_texts_test.moc"
