/*
 * Builds a searchable list of emoji from a catalogue and ranks its entries against a typed query.
 * ensureLoaded() has to run first: it calls build(), which joins names, English keywords,
 * localized keywords and a few built-in hair and person words into one entry per emoji. The
 * entries live in one list in catalogue order; the symbol index holds positions in that list, and
 * the category lists hold copies. Until it is loaded, lookups and searches find nothing.
 */
#include "mosswick/src/emoji/emoji_dataset.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

namespace mosswick {
namespace {

using LanguageWords = QList<std::pair<QString, QStringList>>;

const QString kKeywordSeparator = QStringLiteral(" | ");

// Languages whose own keywords take part in search besides the catalogue's sources.
constexpr std::array<const char*, 4> kOwnKeywordLanguages{"ar", "bn", "fa", "tr"};

// Hair styles and persons in Arabic, Bengali, Persian and Turkish, stored as written
// (not lowercased, not split).
LanguageWords words(std::initializer_list<std::pair<const char*, std::initializer_list<const char*>>> table)
{
    LanguageWords result;
    for (const auto& [language, list] : table) {
        QStringList texts;
        for (const char* text : list) {
            texts.append(QString::fromUtf8(text));
        }
        result.append({QString::fromLatin1(language), texts});
    }
    return result;
}

LanguageWords hairRed()
{
    return words({{"ar", {"أحمر", "شعر أحمر", "أصهب"}},
                  {"bn", {"লাল চুল", "লাল", "চুল"}},
                  {"fa", {"موی قرمز", "قرمز", "مو"}},
                  {"tr", {"kızıl saç", "kızıl", "saç"}}});
}

LanguageWords hairCurly()
{
    return words({{"ar", {"شعر مجعد", "مجعد", "أفرو"}},
                  {"bn", {"কোঁকড়া চুল", "কোঁকড়া", "চুল"}},
                  {"fa", {"موی فرفری", "فرفری", "مو"}},
                  {"tr", {"kıvırcık saç", "kıvırcık", "saç", "afro"}}});
}

LanguageWords hairWhite()
{
    return words({{"ar", {"شعر أبيض", "أبيض", "شعر رمادي", "كبير"}},
                  {"bn", {"সাদা চুল", "সাদা", "চুল", "বৃদ্ধ"}},
                  {"fa", {"موی سفید", "سفید", "مو", "پیر"}},
                  {"tr", {"beyaz saç", "beyaz", "gri", "saç", "yaşlı"}}});
}

LanguageWords hairBald()
{
    return words({{"ar", {"أصلع"}}, {"bn", {"টাক"}}, {"fa", {"طاس", "کچل"}}, {"tr", {"kel", "dazlak"}}});
}

LanguageWords personMan()
{
    return words({{"ar", {"رجل"}}, {"bn", {"পুরুষ"}}, {"fa", {"مرد"}}, {"tr", {"adam", "erkek"}}});
}

LanguageWords personWoman()
{
    return words({{"ar", {"امرأة"}}, {"bn", {"নারী", "মহিলা"}}, {"fa", {"زن"}}, {"tr", {"kadın"}}});
}

LanguageWords::iterator findLanguage(LanguageWords& list, const QString& language)
{
    return std::find_if(list.begin(), list.end(), [&](const auto& entry) { return entry.first == language; });
}

// Hair words followed by person words per language, duplicates kept.
LanguageWords merge(const LanguageWords& hair, const LanguageWords& person)
{
    // For a red-haired man in Turkish this gives "kızıl saç", "kızıl", "saç", "adam", "erkek". A
    // language missing from the hair words is added at the end with its person words alone.
    LanguageWords result = hair;
    for (const auto& [language, list] : person) {
        const auto existing = findLanguage(result, language);
        if (existing == result.end()) {
            result.append({language, list});
        } else {
            existing->second += list;
        }
    }
    return result;
}

// White space as a text trim sees it, the byte-order mark included.
bool isTrimmedSpace(QChar c)
{
    // QChar::isSpace() does not count U+FEFF as white space, hence the extra test.
    return c.isSpace() || c == QChar(0xFEFF);
}

QString trimmedText(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    // The bounds check ends the loop on text that is all white space; the result is then empty.
    while (start < end && isTrimmedSpace(text.at(start))) {
        ++start;
    }
    while (end > start && isTrimmedSpace(text.at(end - 1))) {
        --end;
    }
    return text.mid(start, end - start);
}

// Highest of exact (3), prefix (2) and substring (1) over the list; stops at an exact one.
int scoreList(const QStringList& keywords, const QString& query)
{
    // For the query "cat", "wildcat" scores 1, "category" 2 and "cat" 3; an empty list scores 0.
    // The comparison is case-sensitive, so callers pass a lowercased query. It must not be empty
    // either, since an empty string is a prefix of every keyword.
    int best = 0;
    for (const QString& keyword : keywords) {
        if (keyword == query) {
            return 3;
        }
        if (keyword.startsWith(query)) {
            // The search goes on after a prefix match because an exact one may still follow; the
            // substring test is skipped once anything has matched.
            best = std::max(best, 2);
        } else if (best < 1 && keyword.contains(query)) {
            best = 1;
        }
    }
    return best;
}

// Localized keywords count only for the catalogue's languages and those of the own keywords.
bool takesPartInSearch(const QString& language)
{
    // English is in neither list, so an English locale searches the main keywords alone.
    const auto is = [&](const char* known) { return language == QLatin1String(known); };
    return std::any_of(kCatalogueKeywordLanguages.begin(), kCatalogueKeywordLanguages.end(), is) ||
           std::any_of(kOwnKeywordLanguages.begin(), kOwnKeywordLanguages.end(), is);
}

} // namespace

EmojiData::EmojiData(QString emoji, QString name, QStringList keywords, QMap<QString, QStringList> localizedKeywords,
                     bool hasSkinTone)
    : _emoji(std::move(emoji)), _name(std::move(name)), _keywords(std::move(keywords)),
      _localizedKeywords(std::move(localizedKeywords)), _hasSkinTone(hasSkinTone)
{
}

EmojiDataset& EmojiDataset::instance()
{
    static EmojiDataset dataset;
    return dataset;
}

// Keeps a pointer and no copy: the catalogue must stay alive until ensureLoaded() has run.
EmojiDataset::EmojiDataset(const EmojiCatalogue& catalogue) : _source(&catalogue) {}

void EmojiDataset::ensureLoaded()
{
    if (_loaded) {
        return;
    }
    // The built-in catalogue is used when the constructor was given none. The pointer is dropped
    // afterwards, since the entries hold their own strings.
    build(_source != nullptr ? *_source : builtInEmojiCatalogue());
    _source = nullptr;
    _loaded = true;
}

std::optional<EmojiData> EmojiDataset::bySymbol(const QString& emoji) const
{
    // Matches the exact text, so another form of the same emoji is found only if the catalogue
    // lists it as an entry of its own.
    const auto found = _bySymbol.constFind(emoji);
    if (found == _bySymbol.constEnd()) {
        return std::nullopt;
    }
    return _all.at(*found);
}

// Keeps each phrase and adds its single words: "Grinning Face | Smile" becomes "grinning face",
// "grinning", "face", "smile". Phrases come before their words, and a repeated keyword keeps its
// first place.
QStringList EmojiDataset::splitKeywords(const QString& text)
{
    // Matches against lowercased text: Latin letters without accents, digits and Russian letters
    // form words, and everything else separates them. Text in other scripts is therefore kept as a
    // whole phrase without single words.
    static const QRegularExpression separators(QStringLiteral(u"[^a-z0-9\u0430-\u044F\u0451]+"));
    QStringList result;
    const auto add = [&result](const QString& keyword) {
        // A phrase of one plain word comes back as its own token; this check stores it once.
        if (!keyword.isEmpty() && !result.contains(keyword)) {
            result.append(keyword);
        }
    };
    for (const QString& rawPiece : text.split(kKeywordSeparator)) {
        const QString piece = trimmedText(rawPiece.toLower());
        if (piece.isEmpty()) {
            continue;
        }
        add(piece);
        for (const QString& token : piece.split(separators, Qt::SkipEmptyParts)) {
            add(token);
        }
    }
    return result;
}

QHash<QString, QStringList> EmojiDataset::indexKeywords(const CatalogueSet& set)
{
    QHash<QString, QStringList> index;
    for (const CatalogueCategoryList& category : set) {
        for (const CatalogueEmoji& emoji : category.emoji) {
            // An emoji listed more than once keeps the keywords of its first listing, the same
            // rule build() applies to the entries.
            if (!index.contains(emoji.emoji)) {
                index.insert(emoji.emoji, splitKeywords(emoji.text));
            }
        }
    }
    return index;
}

// No value tells build() to skip the whole category.
std::optional<EmojiCategory> EmojiDataset::mapCategory(EmojiCategory category)
{
    if (category == EmojiCategory::recent) {
        return std::nullopt;
    }
    return category;
}

QHash<QString, QList<std::pair<QString, QStringList>>> EmojiDataset::customKeywords()
{
    constexpr char32_t kMan = 0x1F468;
    constexpr char32_t kWoman = 0x1F469;
    constexpr char32_t kJoiner = 0x200D;
    const auto sequence = [](char32_t person, char32_t hair) {
        // Person, joiner and hair form one displayed emoji. The string must equal the catalogue's
        // text exactly, or build() will not find these words for it.
        const char32_t points[] = {person, kJoiner, hair};
        return QString::fromUcs4(points, 3);
    };
    const LanguageWords man = personMan();
    const LanguageWords woman = personWoman();
    const std::pair<char32_t, LanguageWords> hairs[] = {
        {0x1F9B0, hairRed()}, {0x1F9B1, hairCurly()}, {0x1F9B3, hairWhite()}, {0x1F9B2, hairBald()}};
    QHash<QString, LanguageWords> result;
    // Four hair styles with two persons each give eight emoji with words of their own.
    for (const auto& [point, hair] : hairs) {
        result.insert(sequence(kMan, point), merge(hair, man));
        result.insert(sequence(kWoman, point), merge(hair, woman));
    }
    return result;
}

void EmojiDataset::build(const EmojiCatalogue& catalogue)
{
    // All keyword sets are indexed by emoji before the main loop, so that each entry needs a few
    // hash lookups instead of a walk through every set.
    const QHash<QString, QStringList> english = indexKeywords(catalogue.englishKeywords);
    QList<std::pair<QString, QHash<QString, QStringList>>> localized;
    for (const auto& [language, set] : catalogue.localizedKeywords) {
        localized.append({language, indexKeywords(set)});
    }
    const QHash<QString, LanguageWords> own = customKeywords();

    for (const CatalogueCategoryList& category : catalogue.defaultSet) {
        const std::optional<EmojiCategory> mapped = mapCategory(category.category);
        if (!mapped) {
            continue;
        }
        for (const CatalogueEmoji& source : category.emoji) {
            // The first listing wins: an emoji that turns up again, even in another category, is
            // ignored, which keeps symbols unique.
            if (_bySymbol.contains(source.emoji)) {
                continue;
            }
            LanguageWords merged;
            for (const auto& [language, index] : localized) {
                const auto found = index.constFind(source.emoji);
                if (found != index.constEnd() && !found->isEmpty()) {
                    merged.append({language, *found});
                }
            }
            for (const auto& [language, ownWords] : own.value(source.emoji)) {
                // The built-in catalogue's languages do not overlap with those of the own words,
                // so there they are added as a new language. A supplied catalogue that already
                // has, say, "tr" keeps its keywords first and gains just the words it lacks.
                const auto existing = findLanguage(merged, language);
                if (existing == merged.end()) {
                    merged.append({language, ownWords});
                } else if (existing->second.isEmpty()) {
                    existing->second = ownWords;
                } else {
                    for (const QString& word : ownWords) {
                        if (!existing->second.contains(word)) {
                            existing->second.append(word);
                        }
                    }
                }
            }
            QMap<QString, QStringList> localizedKeywords;
            for (const auto& [language, list] : merged) {
                if (!list.isEmpty()) {
                    localizedKeywords.insert(language, list);
                }
            }
            const auto englishFound = english.constFind(source.emoji);
            // Without an English keyword entry the name is split instead, so "red apple" is still
            // found by "apple". An entry that exists is used even when its list is empty.
            QStringList keywords =
                englishFound != english.constEnd() ? *englishFound : splitKeywords(source.text);
            EmojiData entry(source.emoji, source.text, std::move(keywords), std::move(localizedKeywords),
                            source.hasSkinTone);
            // The order matters here: the list's size is the position of the new entry only until
            // it is appended, and the entry may be moved away only after its symbol and its
            // category copy have been taken.
            _bySymbol.insert(entry.emoji(), _all.size());
            _byCategory[*mapped].append(entry);
            _all.append(std::move(entry));
        }
    }
}

QList<EmojiData> EmojiDataset::search(const QString& query, const QLocale& locale) const
{
    // Reduces the locale to its language, so Brazilian and European Portuguese both search as
    // "pt".
    return search(query, QLocale::languageToCode(locale.language()));
}

QList<EmojiData> EmojiDataset::search(const QString& query, const QString& languageCode) const
{
    if (!_loaded) {
        return {};
    }
    // Keywords from the catalogue are stored in lower case, so " Cat " has to become "cat" to
    // match them.
    const QString q = trimmedText(query).toLower();
    if (q.isEmpty()) {
        // A blank query returns nothing rather than the whole list.
        return {};
    }
    const bool withLocalized = takesPartInSearch(languageCode);
    struct ScoredEmoji
    {
        qsizetype index;
        int score;
    };
    QList<ScoredEmoji> scored;
    for (qsizetype i = 0; i < _all.size(); ++i) {
        const EmojiData& entry = _all.at(i);
        int score = scoreList(entry.keywords(), q);
        // An exact English match cannot be beaten, so the localized keywords are skipped.
        // Otherwise the better of both scores counts; they are not added up.
        if (score < 3 && withLocalized) {
            const auto list = entry.localizedKeywords().constFind(languageCode);
            if (list != entry.localizedKeywords().constEnd()) {
                score = std::max(score, scoreList(*list, q));
            }
        }
        if (score > 0) {
            scored.append({i, score});
        }
    }
    // Candidates were collected in catalogue order and a stable sort keeps that order among equal
    // scores, so results do not jump about between calls.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const ScoredEmoji& a, const ScoredEmoji& b) { return a.score > b.score; });
    QList<EmojiData> result;
    // The limit is applied after sorting: cutting earlier could lose an exact match that stands
    // late in the catalogue.
    const qsizetype count = std::min(scored.size(), kMaxSearchResults);
    result.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        result.append(_all.at(scored.at(i).index));
    }
    return result;
}

} // namespace mosswick
