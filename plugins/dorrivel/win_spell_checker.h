#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace dorrivel {

// Where Debian installs the system's spelling dictionaries (pairs of ".aff" and ".dic").
inline constexpr char kDefaultDictionaryFolder[] = "/usr/share/hunspell";

// "ru" when a unit lies in U+0400..U+052F, else "en" when a unit is an ASCII
// letter, else empty. A word with both kinds of letters is "ru".
[[nodiscard]] QString detectScriptFamily(QStringView word);
// "ru" or "en" by the tag's first units (case-sensitive), else empty.
[[nodiscard]] QString languageFamily(QStringView tag);

// One misspelled range, in UTF-16 units of the checked text, end exclusive.
struct SpellRange
{
    std::int32_t start = 0;
    std::int32_t end = 0;
    friend bool operator==(const SpellRange&, const SpellRange&) = default;
};

// The system's spell checker over the dictionaries of one folder. A dictionary
// is loaded the first time a language tag needs it and kept; a tag without one
// is remembered as such. Not thread-safe: its owner runs one call at a time,
// always off the UI thread, since loading a dictionary takes a while.
class WinSpellChecker final
{
public:
    explicit WinSpellChecker(QString dictionaryFolder);
    ~WinSpellChecker();
    WinSpellChecker(const WinSpellChecker&) = delete;
    WinSpellChecker& operator=(const WinSpellChecker&) = delete;

    // The misspelled ranges of `text` in ascending order of start, from the
    // Russian and English checkers and the one of `language`.
    [[nodiscard]] std::vector<SpellRange> checkSpelling(const QString& text, const QString& language);
    // At most 5 distinct, non-empty replacements for the units [start, end).
    [[nodiscard]] QStringList suggestSpelling(const QString& text, std::int32_t start, std::int32_t end,
                                              const QString& language);

    // Whether the dictionary folder can be used; looked at once.
    [[nodiscard]] bool ensureFactory();
    // How many dictionaries were loaded (each once, whatever the tags that share it).
    [[nodiscard]] std::size_t loadedDictionaryCount() const noexcept { return _loaded.size(); }

    class Dictionary;

private:
    struct Word
    {
        qsizetype start;
        qsizetype length;
        QString family;
    };

    [[nodiscard]] std::shared_ptr<Dictionary> getSpellChecker(const QString& tag);
    [[nodiscard]] QString dictionaryNameFor(const QString& tag) const;
    [[nodiscard]] std::shared_ptr<Dictionary> loadDictionary(const QString& name);
    static void collectSpellingErrors(Dictionary& checker, const QString& family, const QString& text,
                                      const std::vector<Word>& words, std::map<std::uint32_t, SpellRange>& errors);
    static void collectSuggestions(Dictionary* checker, const QString& word, QStringList& list);
    static void addUniqueSuggestion(QStringList& list, const QString& word);
    [[nodiscard]] static std::vector<Word> wordsOf(const QString& text);

    QString _folder;
    bool _factoryAttempted = false;
    bool _factoryReady = false;
    QStringList _dictionaryNames;                             // "en_US", "ru_RU" ... found in the folder, sorted
    std::map<QString, std::shared_ptr<Dictionary>> _checkers; // by tag; null: none for that tag
    std::map<QString, std::shared_ptr<Dictionary>> _loaded;   // by dictionary name
};

} // namespace dorrivel
