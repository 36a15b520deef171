/*
 * Finds misspelled words and suggests replacements with Hunspell dictionaries from one folder.
 * Both checkSpelling and suggestSpelling first need ensureFactory, which lists the usable
 * dictionary names once. getSpellChecker then turns a language tag into a name and loadDictionary
 * opens the files; each keeps its outcome in a map, null included, so a failed lookup is not
 * repeated. Checking merges the findings of several dictionaries into one map keyed by start,
 * while suggesting stops at the first tag that yields something. The caches are not locked, so
 * calls must not overlap.
 */
#include "plugins/dorrivel/win_spell_checker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTextBoundaryFinder>

#include <hunspell.hxx>

#include <set>

namespace dorrivel {

namespace {

const QString kRussianTag = QStringLiteral("ru-RU");
const QString kEnglishTag = QStringLiteral("en-US");
const QString kRussianFamily = QStringLiteral("ru");
const QString kEnglishFamily = QStringLiteral("en");
const QString kUtf8Encoding = QStringLiteral("UTF-8");
constexpr qsizetype kMaxSuggestions = 5;

// A tag that can safely become part of a file name: language, then subtags of
// letters and digits. Anything else names no dictionary.
const QRegularExpression& tagPattern()
{
    // "en-US" and "sr-Latn-RS" match; "en_US", "../en" and an empty tag do not.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z]{2,8}(?:-[A-Za-z0-9]{1,8}){0,4}$"));
    return pattern;
}

bool hasLetterOrNumber(QStringView segment)
{
    // Walks whole code points, since a letter outside the basic plane takes two UTF-16 units and
    // neither is a letter by itself. Digits count, so "2024" is a word while a comma or a blank is
    // not.
    for (const char32_t codePoint : segment.toUcs4()) {
        if (QChar::isLetterOrNumber(codePoint)) {
            return true;
        }
    }
    return false;
}

} // namespace

QString detectScriptFamily(QStringView word)
{
    // A Latin letter is only noted, because a Cyrillic unit further on still decides for "ru";
    // that one returns at once. "123" has neither and gives an empty family, which
    // collectSpellingErrors puts to each checker it is called with.
    bool latin = false;
    for (const QChar unit : word) {
        const char16_t u = unit.unicode();
        if (u >= 0x0400 && u <= 0x052F) {
            return kRussianFamily;
        }
        if ((u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z')) {
            latin = true;
        }
    }
    return latin ? kEnglishFamily : QString();
}

QString languageFamily(QStringView tag)
{
    // Just the first two units count. "de-DE" gives an empty family, which lets that dictionary
    // judge words of both scripts.
    if (tag.startsWith(u"ru")) {
        return kRussianFamily;
    }
    if (tag.startsWith(u"en")) {
        return kEnglishFamily;
    }
    return {};
}

// One loaded dictionary. Words go to the library in the dictionary's own encoding.
class WinSpellChecker::Dictionary final
{
public:
    Dictionary(const QString& affixPath, const QString& wordsPath)
        : _hunspell(std::make_unique<Hunspell>(QFile::encodeName(affixPath).constData(),
                                               QFile::encodeName(wordsPath).constData())),
          _encoding(QString::fromStdString(_hunspell->get_dict_encoding()))
    {}

    // False when the dictionary's encoding is one this system cannot convert.
    [[nodiscard]] bool isUsable() const
    {
        return isUtf8() || QStringEncoder(_encoding.toLatin1().constData()).isValid();
    }

    [[nodiscard]] bool spell(const QString& word) const
    {
        std::string encoded;
        // A word with characters outside the dictionary's encoding counts as misspelled here,
        // while suggest returns nothing for it.
        if (!encode(word, encoded)) {
            return false; // not a word this dictionary can hold
        }
        return _hunspell->spell(encoded);
    }

    [[nodiscard]] QStringList suggest(const QString& word) const
    {
        QStringList suggestions;
        std::string encoded;
        if (!encode(word, encoded)) {
            return suggestions;
        }
        for (const std::string& suggestion : _hunspell->suggest(encoded)) {
            suggestions.append(decode(suggestion));
        }
        return suggestions;
    }

private:
    [[nodiscard]] bool isUtf8() const { return _encoding.compare(kUtf8Encoding, Qt::CaseInsensitive) == 0; }

    bool encode(const QString& word, std::string& out) const
    {
        if (isUtf8()) {
            out = word.toStdString();
            return true;
        }
        // A new encoder for each word makes hasError speak of this word alone.
        QStringEncoder encoder(_encoding.toLatin1().constData(), QStringConverter::Flag::Stateless);
        const QByteArray bytes = encoder.encode(word);
        if (encoder.hasError()) {
            return false;
        }
        out = bytes.toStdString();
        return true;
    }

    [[nodiscard]] QString decode(const std::string& text) const
    {
        const QByteArray bytes = QByteArray::fromStdString(text);
        if (isUtf8()) {
            return QString::fromUtf8(bytes);
        }
        QStringDecoder decoder(_encoding.toLatin1().constData(), QStringConverter::Flag::Stateless);
        return decoder.decode(bytes);
    }

    // Must stay declared before _encoding, whose initialiser asks this object for the dictionary's
    // encoding.
    std::unique_ptr<Hunspell> _hunspell;
    QString _encoding;
};

WinSpellChecker::WinSpellChecker(QString dictionaryFolder) : _folder(std::move(dictionaryFolder))
{}

WinSpellChecker::~WinSpellChecker() = default;

bool WinSpellChecker::ensureFactory()
{
    // The two flags tell three states apart: not tried, tried and failed, ready. A failure is
    // final for this object, so a folder that appears later goes unnoticed.
    if (_factoryReady) {
        return true;
    }
    if (_factoryAttempted) {
        return false;
    }
    // Set before the checks, so that the early return below also counts as the one attempt.
    _factoryAttempted = true;
    const QFileInfo folder(_folder);
    // The empty path is ruled out by name because QDir would take it as the current directory.
    if (_folder.isEmpty() || !folder.isDir() || !folder.isReadable()) {
        return false;
    }
    const QDir dir(_folder);
    for (const QString& affix : dir.entryList({QStringLiteral("*.aff")}, QDir::Files | QDir::Readable, QDir::Name)) {
        // Cuts off ".aff": "en_US.aff" becomes "en_US", and it is listed only with a readable
        // "en_US.dic" beside it. The listing is sorted by name, which settles the dictionary a
        // bare language gets in dictionaryNameFor.
        const QString name = affix.chopped(4);
        if (QFileInfo(dir.filePath(name + QStringLiteral(".dic"))).isReadable()) {
            _dictionaryNames.append(name);
        }
    }
    // A folder without dictionaries is ready as well; tags then resolve to null and no word is
    // reported.
    _factoryReady = true;
    return true;
}

QString WinSpellChecker::dictionaryNameFor(const QString& tag) const
{
    // "en-US" is the file "en_US"; a bare language ("en", "de") takes the first
    // dictionary of that language, as the system checker accepts one for it.
    QString wanted = tag;
    wanted.replace(QLatin1Char('-'), QLatin1Char('_'));
    for (const QString& name : _dictionaryNames) {
        if (name.compare(wanted, Qt::CaseInsensitive) == 0) {
            return name;
        }
    }
    // Only a bare language falls back to a relative. With en_GB and en_US in the folder, "en"
    // takes en_GB, the first by name, while "en-NZ" finds nothing. The underscore in the prefix
    // keeps "en" from matching a name such as "eng_X".
    if (!tag.contains(QLatin1Char('-'))) {
        const QString prefix = wanted + QLatin1Char('_');
        for (const QString& name : _dictionaryNames) {
            if (name.startsWith(prefix, Qt::CaseInsensitive)) {
                return name;
            }
        }
    }
    return {};
}

std::shared_ptr<WinSpellChecker::Dictionary> WinSpellChecker::loadDictionary(const QString& name)
{
    // The entry found may be null, which means the files were tried before and could not be used.
    if (const auto found = _loaded.find(name); found != _loaded.end()) {
        return found->second;
    }
    const QDir dir(_folder);
    const QFileInfo affix(dir.filePath(name + QStringLiteral(".aff")));
    const QFileInfo words(dir.filePath(name + QStringLiteral(".dic")));
    std::shared_ptr<Dictionary> dictionary;
    // The folder scan did not look at sizes, and the files may have changed since, so both are
    // tested again before Hunspell opens them.
    if (affix.isReadable() && words.isReadable() && affix.size() > 0 && words.size() > 0) {
        dictionary = std::make_shared<Dictionary>(affix.filePath(), words.filePath());
        if (!dictionary->isUsable()) {
            dictionary.reset();
        }
    }
    // Stored even when null, so that another tag leading to the same name does not open the files
    // again.
    _loaded.emplace(name, dictionary);
    return dictionary;
}

std::shared_ptr<WinSpellChecker::Dictionary> WinSpellChecker::getSpellChecker(const QString& tag)
{
    // Keyed by the tag exactly as given: "en-US" and "en-us" get an entry each, yet share one
    // dictionary through _loaded.
    if (const auto found = _checkers.find(tag); found != _checkers.end()) {
        return found->second;
    }
    if (!tagPattern().match(tag).hasMatch()) {
        return nullptr; // not remembered: such tags would only fill the map
    }
    const QString name = dictionaryNameFor(tag);
    std::shared_ptr<Dictionary> checker = name.isEmpty() ? nullptr : loadDictionary(name);
    _checkers.emplace(tag, checker);
    return checker;
}

std::vector<WinSpellChecker::Word> WinSpellChecker::wordsOf(const QString& text)
{
    // The system checker finds its own words; here they are the word segments
    // of Unicode's word boundaries that hold a letter or a digit.
    std::vector<Word> words;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    // The text is cut into adjoining segments, each starting where the last one ended. "Hi, you"
    // has boundaries at 2, 3, 4 and 7; the comma and the blank are dropped, leaving start 0 with
    // length 2 and start 4 with length 3.
    qsizetype from = 0;
    while (true) {
        const qsizetype to = finder.toNextBoundary();
        if (to < 0) {
            break;
        }
        const QStringView segment = QStringView(text).mid(from, to - from);
        if (hasLetterOrNumber(segment)) {
            words.push_back({from, to - from, detectScriptFamily(segment)});
        }
        from = to;
    }
    return words;
}

void WinSpellChecker::collectSpellingErrors(Dictionary& checker, const QString& family, const QString& text,
                                            const std::vector<Word>& words, std::map<std::uint32_t, SpellRange>& errors)
{
    for (const Word& word : words) {
        // An English checker's finding on a Cyrillic word (and the reverse) is
        // never kept, so such words are not even asked about.
        if (!family.isEmpty() && !word.family.isEmpty() && family != word.family) {
            continue;
        }
        const auto start = static_cast<std::uint32_t>(word.start);
        if (errors.contains(start)) {
            continue; // an earlier checker decided this range
        }
        // One rejection is enough: a word the English dictionary refuses stays reported even if
        // the dictionary of the requested language, asked later, accepts it.
        if (!checker.spell(text.mid(word.start, word.length))) {
            // The narrowing fits the plug-in's calls, whose texts end at 262144 units.
            errors.emplace(start, SpellRange{static_cast<std::int32_t>(word.start),
                                             static_cast<std::int32_t>(word.start + word.length)});
        }
    }
}

std::vector<SpellRange> WinSpellChecker::checkSpelling(const QString& text, const QString& language)
{
    std::vector<SpellRange> result;
    if (text.isEmpty() || !ensureFactory()) {
        return result;
    }
    struct Candidate
    {
        QString tag;
        QString family;
    };
    // Russian and English are asked whatever the language, so a German word in Latin letters also
    // goes to the English checker. The requested language comes last and can only add errors.
    std::vector<Candidate> candidates{{kRussianTag, kRussianFamily}, {kEnglishTag, kEnglishFamily}};
    if (!language.isEmpty()) {
        candidates.push_back({language, languageFamily(language)});
    }
    const std::vector<Word> words = wordsOf(text);
    std::map<std::uint32_t, SpellRange> errors;
    std::set<QString> handledTags;
    // Plain pointers suffice for comparing, since _loaded keeps the dictionaries alive.
    std::set<const Dictionary*> handledCheckers;
    for (const Candidate& candidate : candidates) {
        if (candidate.tag.isEmpty() || !handledTags.insert(candidate.tag).second) {
            continue;
        }
        const std::shared_ptr<Dictionary> checker = getSpellChecker(candidate.tag);
        // A tag that resolves to a dictionary already asked ("en" after "en-US")
        // would only repeat its findings.
        if (checker && handledCheckers.insert(checker.get()).second) {
            collectSpellingErrors(*checker, candidate.family, text, words, errors);
        }
    }
    result.reserve(errors.size());
    // The map iterates by ascending start, which gives the promised order without sorting.
    for (const auto& [start, range] : errors) {
        result.push_back(range);
    }
    return result;
}

void WinSpellChecker::addUniqueSuggestion(QStringList& list, const QString& word)
{
    // Case matters for duplicates, so "Word" and "word" can both be listed.
    if (word.isEmpty() || list.size() >= kMaxSuggestions || list.contains(word, Qt::CaseSensitive)) {
        return;
    }
    list.append(word);
}

void WinSpellChecker::collectSuggestions(Dictionary* checker, const QString& word, QStringList& list)
{
    // A tag without a dictionary arrives as null and adds nothing, so suggestSpelling moves on to
    // its next tag.
    if (!checker || word.isEmpty()) {
        return;
    }
    for (const QString& suggestion : checker->suggest(word)) {
        addUniqueSuggestion(list, suggestion);
        if (list.size() >= kMaxSuggestions) {
            break;
        }
    }
}

QStringList WinSpellChecker::suggestSpelling(const QString& text, std::int32_t start, std::int32_t end,
                                             const QString& language)
{
    QStringList list;
    if (text.isEmpty() || start < 0 || end <= start || !ensureFactory()) {
        return list;
    }
    // A range running past the text is refused, not shortened: with 5 units, [3, 6) gives no
    // suggestions.
    if (end > text.size()) {
        return list;
    }
    const QString word = text.mid(start, end - start);
    // The word's own script goes first, then the requested language, then both defaults. "helo"
    // with "de-DE" gives en-US, de-DE, ru-RU, en-US; the repeated tag is skipped below, and German
    // is asked only if English yields nothing.
    QStringList tags;
    const QString family = detectScriptFamily(word);
    if (family == kRussianFamily) {
        tags.append(kRussianTag);
    } else if (family == kEnglishFamily) {
        tags.append(kEnglishTag);
    }
    if (!language.isEmpty()) {
        tags.append(language);
    }
    tags.append(kRussianTag);
    tags.append(kEnglishTag);
    std::set<QString> handled;
    for (const QString& tag : tags) {
        if (!handled.insert(tag).second) {
            continue;
        }
        // Tested before getSpellChecker, so no further dictionary is loaded once there are
        // suggestions.
        if (!list.isEmpty()) {
            break; // the first tag that yields anything supplies all suggestions
        }
        collectSuggestions(getSpellChecker(tag).get(), word, list);
    }
    return list;
}

} // namespace dorrivel
