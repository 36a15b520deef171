/*
 * Checks how an emoji catalogue is turned into a searchable dataset and how a skin tone is applied
 * to emoji text. The first test class works on a small handwritten catalogue, so its expected
 * lists can be worked out by reading the fixture; the second uses the shared compiled-in dataset
 * through builtIn(). A dataset answers with nothing until ensureLoaded() has run, so tests load it
 * before they expect results. A slot ending in _data fills a table, and Qt Test runs the slot of
 * the same name once per row. Results are mostly reduced to lists of emoji text, which makes order
 * part of what is compared.
 */
#include "mosswick/src/emoji/emoji_catalogue.h"
#include "mosswick/src/emoji/emoji_dataset.h"
#include "mosswick/src/emoji/skin_tone.h"
#include "tests/support/test_main.h"

#include <QSet>
#include <QTest>

#include <initializer_list>

using mosswick::CatalogueCategoryList;
using mosswick::CatalogueEmoji;
using mosswick::CatalogueSet;
using mosswick::EmojiCatalogue;
using mosswick::EmojiCategory;
using mosswick::EmojiData;
using mosswick::EmojiDataset;
using mosswick::SkinTone;

// QTest columns carry their values by metatype, so both enums are registered before addColumn and
// QFETCH use them further down.
Q_DECLARE_METATYPE(EmojiCategory)
Q_DECLARE_METATYPE(SkinTone)

namespace {

// Builds text from code points, so that invisible ones such as the joiner U+200D stay readable in
// the tests. Points above U+FFFF become two UTF-16 units in the result.
QString points(std::initializer_list<char32_t> list)
{
    // The length is passed explicitly because the list has no terminating zero for fromUcs4 to
    // stop at.
    return QString::fromUcs4(list.begin(), static_cast<qsizetype>(list.size()));
}

// The emoji text with presentation selectors and skin-tone modifiers left out.
QString plainForm(const QString& emoji)
{
    // Works on whole code points: the modifiers U+1F3FB to U+1F3FF are surrogate pairs in a
    // QString, so a filter over single QChars could not recognise them.
    QList<char32_t> kept;
    for (const char32_t point : QStringView(emoji).toUcs4()) {
        if (point != 0xFE0F && (point < 0x1F3FB || point > 0x1F3FF)) {
            kept.append(point);
        }
    }
    return QString::fromUcs4(kept.constData(), kept.size());
}

// Tells whether the text carries a skin-tone modifier. Both sides lack U+FE0F, so the sizes differ
// only if plainForm() dropped a modifier as well: a thumbs up with a tone gives 2 units against 4,
// while U+261D U+FE0F gives 1 against 1.
bool hasModifier(const QString& emoji)
{
    // remove() changes the string it is called on, hence the copy of the const argument.
    return plainForm(emoji).size() != QString(emoji).remove(QChar(0xFE0F)).size();
}

// Reduces entries to their emoji text in the same order, so a failed QCOMPARE shows readable lists
// and a wrong order fails too.
QStringList emojiOf(const QList<EmojiData>& entries)
{
    QStringList result;
    for (const EmojiData& entry : entries) {
        result.append(entry.emoji());
    }
    return result;
}

// Gives the one shared dataset, loaded. Tests that use it see the same object, so they must not
// depend on finding it unloaded.
EmojiDataset& builtIn()
{
    EmojiDataset& dataset = EmojiDataset::instance();
    dataset.ensureLoaded();
    return dataset;
}

// A person, the joiner U+200D and the red hair component: one emoji to the reader, but three code
// points. These two entries have own keywords that do not come from the catalogue.
const QString kManRedHair = points({0x1F468, 0x200D, 0x1F9B0});
const QString kWomanRedHair = points({0x1F469, 0x200D, 0x1F9B0});

// The initializer_list parameter lets the fixture write its entries as nested braces of emoji,
// name and skin-tone flag.
CatalogueCategoryList category(EmojiCategory id, std::initializer_list<CatalogueEmoji> emoji)
{
    return CatalogueCategoryList{id, QList<CatalogueEmoji>(emoji)};
}

// A catalogue small enough to read: names in the default set, keywords per language.
EmojiCatalogue fixtureCatalogue()
{
    EmojiCatalogue catalogue;
    // E1 stands in two categories with different names and flags, to show which entry wins. E3 has
    // a name here but no English keywords below, and R appears only under recent.
    catalogue.defaultSet = {
        category(EmojiCategory::recent, {{QStringLiteral("R"), QStringLiteral("recent only"), false}}),
        category(EmojiCategory::smileys,
                 {{QStringLiteral("E1"), QStringLiteral("sun"), false},
                  {QStringLiteral("E2"), QStringLiteral("sunflower"), false},
                  {QStringLiteral("E3"), QStringLiteral("Tsunami Waves"), false},
                  {kManRedHair, QStringLiteral("man: red hair"), true}}),
        category(EmojiCategory::animals,
                 {{QStringLiteral("E4"), QStringLiteral("sun face"), false},
                  {QStringLiteral("E1"), QStringLiteral("sun again"), true},
                  {QStringLiteral("E5"), QStringLiteral("wavelet"), false}}),
    };
    // The second E1 has other words than the first. If the lists were merged instead of the first
    // one winning, "later" and "ignored" would show up among its keywords.
    catalogue.englishKeywords = {
        category(EmojiCategory::smileys,
                 {{QStringLiteral("E1"), QStringLiteral("sun | sunny"), false},
                  {QStringLiteral("E2"), QStringLiteral("sunflower | flower"), false},
                  {kManRedHair, QStringLiteral("man | red hair"), true}}),
        category(EmojiCategory::animals,
                 {{QStringLiteral("E4"), QStringLiteral("face | sun"), false},
                  {QStringLiteral("E1"), QStringLiteral("later | ignored"), false},
                  {QStringLiteral("E5"), QStringLiteral("wavelet"), false}}),
    };
    // Each language covers just a few emoji. The text " | " for E2 holds no word at all, and the
    // Turkish words for the red-haired man overlap with his own keywords.
    catalogue.localizedKeywords = {
        {QStringLiteral("ru"), {category(EmojiCategory::smileys,
                                         {{QStringLiteral("E1"), QStringLiteral("Солнце | солнышко"), false},
                                          {QStringLiteral("E2"), QStringLiteral(" | "), false}})}},
        {QStringLiteral("es"), {category(EmojiCategory::animals,
                                         {{QStringLiteral("E5"), QStringLiteral("wave | ola"), false}})}},
        {QStringLiteral("tr"), {category(EmojiCategory::smileys,
                                         {{kManRedHair, QStringLiteral("adam | kızıl"), false}})}},
    };
    return catalogue;
}

} // namespace

// Tests keyword splitting, the build and the search order on known input. Apart from the splitting
// test, which needs no dataset, each run builds its own, so no state passes between rows or tests.
class EmojiDatasetTest final : public QObject
{
    Q_OBJECT

private slots:
    void splitKeywords_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("keywords");
        // Pieces between the bars come first in line, each followed by its words if it has
        // several. "upside-down" is kept whole and then gives "upside" and "down"; "face" is its
        // own only word and is not repeated.
        QTest::newRow("pieces then their words") << QStringLiteral("face | hehe | smile | upside-down")
                                                 << QStringList{QStringLiteral("face"), QStringLiteral("hehe"),
                                                                QStringLiteral("smile"), QStringLiteral("upside-down"),
                                                                QStringLiteral("upside"), QStringLiteral("down")};
        // "Big Smile" already gives "big smile", "big" and "smile", so the later pieces "big" and
        // "smile" add nothing, and the blank piece between two bars is dropped.
        QTest::newRow("lowercased, trimmed, each once")
            << QStringLiteral("  Big Smile | big |  | smile ")
            << QStringList{QStringLiteral("big smile"), QStringLiteral("big"), QStringLiteral("smile")};
        // The letter ê ends a word here, so "tête" leaves "t" and "te" next to the whole phrase. A
        // change to the set of word letters would alter these keywords and with them the search
        // results.
        QTest::newRow("accented letter separates") << QStringLiteral("tête de mort")
                                                   << QStringList{QStringLiteral("tête de mort"), QStringLiteral("t"),
                                                                  QStringLiteral("te"), QStringLiteral("de"),
                                                                  QStringLiteral("mort")};
        // Two pieces with words show the order: the words of a piece follow it directly, before
        // the next piece starts. Ё is lowercased to ё and does not split the word, and a digit
        // counts as a word too.
        QTest::newRow("cyrillic and yo are letters")
            << QStringLiteral("Ёлка Новогодняя | 1-й")
            << QStringList{QStringLiteral("ёлка новогодняя"), QStringLiteral("ёлка"), QStringLiteral("новогодняя"),
                           QStringLiteral("1-й"), QStringLiteral("1"), QStringLiteral("й")};
        QTest::newRow("only separators") << QStringLiteral(" |  | ") << QStringList{};
    }
    void splitKeywords()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, keywords);
        QCOMPARE(EmojiDataset::splitKeywords(text), keywords);
    }

    // The build over a fixture: first occurrences win, the recent category is skipped,
    // the name stands in for missing English keywords, empty lists leave a language out,
    // and own keywords follow the catalogue's words of the same language.
    void buildMergesSources()
    {
        // The catalogue is a named local declared before the dataset, so it outlives it, however
        // the dataset refers to it.
        const EmojiCatalogue catalogue = fixtureCatalogue();
        EmojiDataset dataset(catalogue);
        // Constructing alone does not build anything: until ensureLoaded() the list is empty, and
        // a search that later has four results finds none.
        QVERIFY(!dataset.loaded());
        QVERIFY(dataset.all().isEmpty());
        QVERIFY(dataset.search(QStringLiteral("sun"), QStringLiteral("en")).isEmpty());
        dataset.ensureLoaded();
        QVERIFY(dataset.loaded());

        // Entries keep the catalogue's order across categories. E1 holds its place from the
        // smileys and is missing from the animals, where it comes up again. As a failed comparison
        // ends the test, the lookups dereferenced below are known to find their entry.
        QCOMPARE(emojiOf(dataset.all()), (QStringList{QStringLiteral("E1"), QStringLiteral("E2"),
                                                      QStringLiteral("E3"), kManRedHair, QStringLiteral("E4"),
                                                      QStringLiteral("E5")}));
        // There is no key for recent at all, not even one with an empty list.
        QCOMPARE(dataset.byCategory().keys(), (QList<EmojiCategory>{EmojiCategory::smileys, EmojiCategory::animals}));
        QCOMPARE(emojiOf(dataset.byCategory().value(EmojiCategory::animals)),
                 (QStringList{QStringLiteral("E4"), QStringLiteral("E5")}));

        // Name, flag and keywords all come from the first E1: the second one is called "sun
        // again", has the skin-tone flag set and lists other words.
        const EmojiData sun = *dataset.bySymbol(QStringLiteral("E1"));
        QCOMPARE(sun.name(), QStringLiteral("sun"));
        QVERIFY(!sun.hasSkinTone());
        QCOMPARE(sun.keywords(), (QStringList{QStringLiteral("sun"), QStringLiteral("sunny")}));
        QCOMPARE(sun.localizedKeywords().keys(), QStringList{QStringLiteral("ru")});
        QCOMPARE(sun.localizedKeywords().value(QStringLiteral("ru")),
                 (QStringList{QStringLiteral("солнце"), QStringLiteral("солнышко")}));

        // The words " | " split into an empty list, so E2 gets no Russian key rather than a key
        // without words.
        QVERIFY(dataset.bySymbol(QStringLiteral("E2"))->localizedKeywords().isEmpty());
        // E3 has no English keywords, so its name goes through the same splitting: first the whole
        // name in lower case, then its two words.
        QCOMPARE(dataset.bySymbol(QStringLiteral("E3"))->keywords(),
                 (QStringList{QStringLiteral("tsunami waves"), QStringLiteral("tsunami"), QStringLiteral("waves")}));
        QVERIFY(!dataset.bySymbol(QStringLiteral("R")));

        const EmojiData man = *dataset.bySymbol(kManRedHair);
        QVERIFY(man.hasSkinTone());
        // Catalogue words come first and are split, and since ı ends a word, "kızıl" also leaves
        // "k", "z" and "l". His own keywords follow unsplit, without "kızıl" and "adam", which are
        // already in the list.
        QCOMPARE(man.localizedKeywords().value(QStringLiteral("tr")),
                 (QStringList{QStringLiteral("adam"), QStringLiteral("kızıl"), QStringLiteral("k"), QStringLiteral("z"),
                              QStringLiteral("l"), QStringLiteral("kızıl saç"), QStringLiteral("saç"),
                              QStringLiteral("erkek")}));
        // The fixture has no Persian list, so the own keywords make up this language alone.
        QCOMPARE(man.localizedKeywords().value(QStringLiteral("fa")),
                 (QStringList{QStringLiteral("موی قرمز"), QStringLiteral("قرمز"), QStringLiteral("مو"),
                              QStringLiteral("مرد")}));
    }

    void search_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("results");
        const QString e1 = QStringLiteral("E1");
        const QString e2 = QStringLiteral("E2");
        const QString e3 = QStringLiteral("E3");
        const QString e4 = QStringLiteral("E4");
        const QString e5 = QStringLiteral("E5");
        // E1 and E4 have the keyword "sun" itself, E2 only starts with it in "sunflower", and E3
        // merely contains it in "tsunami". E4 comes before E2 although it is later in the
        // catalogue; within a rank, catalogue order decides.
        QTest::newRow("exact, then prefix, then contained") << QStringLiteral("sun") << QStringLiteral("en")
                                                            << QStringList{e1, e4, e2, e3};
        QTest::newRow("spaces and capitals") << QStringLiteral("  SuN \t") << QStringLiteral("en")
                                             << QStringList{e1, e4, e2, e3};
        QTest::newRow("contained only") << QStringLiteral("lowe") << QStringLiteral("en") << QStringList{e2};
        QTest::newRow("blank query") << QStringLiteral("   ") << QStringLiteral("en") << QStringList{};
        // In Spanish E5 has the exact word "wave", which beats the English prefix matches "waves"
        // of E3 and "wavelet" of E5.
        QTest::newRow("localized exact lifts a prefix") << QStringLiteral("wave") << QStringLiteral("es")
                                                        << QStringList{e5, e3};
        // With no German words both are prefix matches again, so catalogue order puts E3 first.
        // The row also shows that English keywords are searched whatever the language is.
        QTest::newRow("without the language the prefix stays") << QStringLiteral("wave") << QStringLiteral("de")
                                                               << QStringList{e3, e5};
        QTest::newRow("localized words of the language") << QStringLiteral("солн") << QStringLiteral("ru")
                                                         << QStringList{e1};
        QTest::newRow("another language ignores them") << QStringLiteral("солн") << QStringLiteral("de")
                                                       << QStringList{};
        // Spanish has a list in the fixture, but only for E5, so the Russian words of E1 must stay
        // out of reach here too.
        QTest::newRow("a catalogue language without the word") << QStringLiteral("солн") << QStringLiteral("es")
                                                                << QStringList{};
    }
    void search()
    {
        QFETCH(QString, query);
        QFETCH(QString, language);
        QFETCH(QStringList, results);
        const EmojiCatalogue catalogue = fixtureCatalogue();
        EmojiDataset dataset(catalogue);
        dataset.ensureLoaded();
        QCOMPARE(emojiOf(dataset.search(query, language)), results);
    }

    void searchTakesTheLocalesLanguage()
    {
        const EmojiCatalogue catalogue = fixtureCatalogue();
        EmojiDataset dataset(catalogue);
        dataset.ensureLoaded();
        // Only the language part of the locale counts: Spanish as used in Mexico finds the same
        // "es" list as the row above that passes the code itself.
        QCOMPARE(emojiOf(dataset.search(QStringLiteral("wave"), QLocale(QLocale::Spanish, QLocale::Mexico))),
                 (QStringList{QStringLiteral("E5"), QStringLiteral("E3")}));
        QCOMPARE(emojiOf(dataset.search(QStringLiteral("wave"), QLocale(QLocale::German))),
                 (QStringList{QStringLiteral("E3"), QStringLiteral("E5")}));
    }
};

// The compiled-in catalogue: its shape and a few searches on it.
class EmojiCatalogueTableTest final : public QObject
{
    Q_OBJECT

private slots:
    // Fully-qualified emoji without a skin-tone modifier per group of emoji-test.txt
    // (Emoji 15.0); people count with the smileys.
    void countsPerCategory_data()
    {
        QTest::addColumn<EmojiCategory>("category");
        QTest::addColumn<int>("count");
        // The two terms are the groups for faces and for people, which share one category: 529
        // entries. All counts in this table add up to the 1870 that orderAndUniqueness() expects,
        // so a new catalogue means changing both.
        QTest::newRow("smileys") << EmojiCategory::smileys << 166 + 363;
        QTest::newRow("animals") << EmojiCategory::animals << 152;
        QTest::newRow("foods") << EmojiCategory::foods << 133;
        QTest::newRow("activities") << EmojiCategory::activities << 85;
        QTest::newRow("travel") << EmojiCategory::travel << 218;
        QTest::newRow("objects") << EmojiCategory::objects << 261;
        QTest::newRow("symbols") << EmojiCategory::symbols << 223;
        QTest::newRow("flags") << EmojiCategory::flags << 269;
        QTest::newRow("recent") << EmojiCategory::recent << 0;
    }
    void countsPerCategory()
    {
        QFETCH(EmojiCategory, category);
        QFETCH(int, count);
        // value() gives an empty list for a category without a key, which is how recent comes to
        // 0.
        QCOMPARE(builtIn().byCategory().value(category).size(), count);
    }

    void orderAndUniqueness()
    {
        const EmojiDataset& dataset = builtIn();
        QCOMPARE(dataset.all().size(), 1870);
        // Joining the category lists in the map's own order must give all() again, so both views
        // hold the same entries in the same order.
        QList<EmojiData> concatenated;
        for (const QList<EmojiData>& list : dataset.byCategory()) {
            concatenated += list;
        }
        QCOMPARE(emojiOf(concatenated), emojiOf(dataset.all()));
        const QStringList all = emojiOf(dataset.all());
        // A set drops repeats, so equal sizes mean that no emoji is listed twice.
        QCOMPARE(QSet<QString>(all.begin(), all.end()).size(), all.size());
        QCOMPARE(all.first(), points({0x1F600}));
        QCOMPARE(dataset.byCategory().value(EmojiCategory::flags).first().emoji(), points({0x1F3C1}));
        for (const EmojiData& entry : dataset.all()) {
            QVERIFY2(!entry.name().isEmpty() && !entry.keywords().isEmpty(), qPrintable(entry.name()));
        }
    }

    // Toned forms are attached to their plain emoji, never listed on their own.
    void skinToneVariants()
    {
        const EmojiDataset& dataset = builtIn();
        int toned = 0;
        for (const EmojiData& entry : dataset.all()) {
            QVERIFY2(!hasModifier(entry.emoji()), qPrintable(entry.name()));
            // The table counts tones from 0 to 4, and each index stands for the SkinTone value one
            // higher, hence the tone + 1 below.
            for (int tone = 0; tone < 5; ++tone) {
                const auto form = mosswick::catalogueToneForm(entry.emoji(), tone);
                // Checked for each tone, so an entry has either all five forms or none, in
                // agreement with its flag.
                QCOMPARE(form.has_value(), entry.hasSkinTone());
                if (form) {
                    // Both sides go through plainForm() because a toned form may lose the
                    // presentation selector: U+261D U+FE0F becomes U+261D U+1F3FF.
                    QCOMPARE(plainForm(*form), plainForm(entry.emoji()));
                    QVERIFY(form->contains(mosswick::skinToneModifier(static_cast<SkinTone>(tone + 1))));
                    QVERIFY(!dataset.bySymbol(*form));
                }
            }
            toned += entry.hasSkinTone() ? 1 : 0;
        }
        QCOMPARE(toned, 305);
        QVERIFY(dataset.bySymbol(points({0x1F44D}))->hasSkinTone());
        QVERIFY(!dataset.bySymbol(points({0x1F600}))->hasSkinTone());
        // Index 5 is one past the last tone and gives no value, even for an emoji that has toned
        // forms.
        QVERIFY(!mosswick::catalogueToneForm(points({0x1F44D}), 5));
    }

    void ownKeywords()
    {
        const EmojiData man = *builtIn().bySymbol(kManRedHair);
        // Here the own keywords stand alone and in their own order. They are not split, as there
        // is no "k" or "z" from "kızıl", unlike in the fixture, where that word also comes from
        // the catalogue.
        QCOMPARE(man.localizedKeywords().value(QStringLiteral("tr")),
                 (QStringList{QStringLiteral("kızıl saç"), QStringLiteral("kızıl"), QStringLiteral("saç"),
                              QStringLiteral("adam"), QStringLiteral("erkek")}));
        const EmojiData bald = *builtIn().bySymbol(points({0x1F469, 0x200D, 0x1F9B2}));
        QCOMPARE(bald.localizedKeywords().value(QStringLiteral("bn")),
                 (QStringList{QStringLiteral("টাক"), QStringLiteral("নারী"), QStringLiteral("মহিলা")}));
        QVERIFY(!bald.localizedKeywords().value(QStringLiteral("ru")).isEmpty());
    }

    void search_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("language");
        // Holds the expected start of the result list, not the whole of it.
        QTest::addColumn<QStringList>("first");
        QTest::newRow("turkish exact own keyword") << QStringLiteral("kızıl") << QStringLiteral("tr")
                                                   << QStringList{kManRedHair, kWomanRedHair};
        QTest::newRow("own keywords need their language") << QStringLiteral("kızıl") << QStringLiteral("de")
                                                          << QStringList{};
        QTest::newRow("exact english keyword first") << QStringLiteral("grinning face") << QStringLiteral("en")
                                                     << QStringList{points({0x1F600})};
        QTest::newRow("a flag by its country") << QStringLiteral("united states") << QStringLiteral("en")
                                               << QStringList{points({0x1F1FA, 0x1F1F8})};
        QTest::newRow("russian words in russian") << QStringLiteral("Широкая Улыбка ") << QStringLiteral("ru")
                                                  << QStringList{points({0x1F600})};
        QTest::newRow("russian words elsewhere") << QStringLiteral("широкая улыбка") << QStringLiteral("de")
                                                 << QStringList{};
    }
    void search()
    {
        QFETCH(QString, query);
        QFETCH(QString, language);
        QFETCH(QStringList, first);
        // Compares just as many leading results as the row names, so further matches behind them
        // do not matter.
        QCOMPARE(emojiOf(builtIn().search(query, language).mid(0, first.size())), first);
    }

    void searchIsCapped()
    {
        // Nearly any word with an "a" matches, so the number of hits is set by the limit and not
        // by the table.
        QCOMPARE(builtIn().search(QStringLiteral("a"), QLocale(QLocale::English)).size(),
                 EmojiDataset::kMaxSearchResults);
    }

    void applySkinTone_data()
    {
        QTest::addColumn<QString>("emoji");
        QTest::addColumn<SkinTone>("tone");
        QTest::addColumn<QString>("toned");
        const QString thumbsUp = points({0x1F44D});
        QTest::newRow("none") << thumbsUp << SkinTone::none << thumbsUp;
        QTest::newRow("one person") << thumbsUp << SkinTone::light << points({0x1F44D, 0x1F3FB});
        // The modifier belongs directly after the person, before the joiner. Put at the end it
        // would follow the hair component instead.
        QTest::newRow("hair sequence") << kManRedHair << SkinTone::light
                                       << points({0x1F468, 0x1F3FB, 0x200D, 0x1F9B0});
        // U+270B is a single UTF-16 unit, unlike the thumbs up with two, and still takes a tone.
        QTest::newRow("single code unit") << points({0x270B}) << SkinTone::medium << points({0x270B, 0x1F3FD});
        // The modifier takes the place of U+FE0F; the selector does not stay in the result.
        QTest::newRow("presentation selector") << points({0x261D, 0xFE0F}) << SkinTone::dark
                                               << points({0x261D, 0x1F3FF});
        // One tone is applied to both people in the sequence, so the modifier appears twice and
        // the handshake between them gets none.
        QTest::newRow("both persons") << points({0x1F9D1, 0x200D, 0x1F91D, 0x200D, 0x1F9D1}) << SkinTone::mediumDark
                                      << points({0x1F9D1, 0x1F3FE, 0x200D, 0x1F91D, 0x200D, 0x1F9D1, 0x1F3FE});
        // An existing tone is kept: asking for light leaves the medium modifier and adds no second
        // one.
        QTest::newRow("already toned") << points({0x1F44D, 0x1F3FD}) << SkinTone::light
                                       << points({0x1F44D, 0x1F3FD});
        // This text is not an emoji of the catalogue, yet with two units it gets the modifier
        // appended. The next row shows that unknown text of one unit comes back unchanged.
        QTest::newRow("unknown text") << QStringLiteral("ab") << SkinTone::mediumLight
                                      << QStringLiteral("ab") + points({0x1F3FC});
        QTest::newRow("unknown single unit") << QStringLiteral("x") << SkinTone::dark << QStringLiteral("x");
    }
    void applySkinTone()
    {
        QFETCH(QString, emoji);
        QFETCH(SkinTone, tone);
        QFETCH(QString, toned);
        QCOMPARE(mosswick::applySkinTone(emoji, tone), toned);
    }
};

QV_TEST_CLASS(EmojiDatasetTest)
QV_TEST_CLASS(EmojiCatalogueTableTest)
#include "emoji_dataset_test.moc"
