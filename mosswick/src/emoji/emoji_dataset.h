#pragma once

#include "mosswick/src/emoji/emoji_catalogue.h"

#include <QHash>
#include <QList>
#include <QLocale>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace mosswick {

// One emoji of the dataset.
class EmojiData final
{
public:
    EmojiData(QString emoji, QString name, QStringList keywords, QMap<QString, QStringList> localizedKeywords,
              bool hasSkinTone);

    [[nodiscard]] const QString& emoji() const { return _emoji; }
    // English name from the catalogue.
    [[nodiscard]] const QString& name() const { return _name; }
    // Lowercase English keywords and their word pieces, each once, in first-seen order.
    [[nodiscard]] const QStringList& keywords() const { return _keywords; }
    // Language code -> keywords; a language is present only with a non-empty list.
    [[nodiscard]] const QMap<QString, QStringList>& localizedKeywords() const { return _localizedKeywords; }
    [[nodiscard]] bool hasSkinTone() const { return _hasSkinTone; }

private:
    QString _emoji;
    QString _name;
    QStringList _keywords;
    QMap<QString, QStringList> _localizedKeywords;
    bool _hasSkinTone = false;
};

// The in-memory emoji catalogue behind the picker, with a ranked keyword search. Built
// once, on the first ensureLoaded(), and never changed afterwards.
class EmojiDataset final
{
public:
    static constexpr qsizetype kMaxSearchResults = 120;

    // The process's dataset over the compiled-in catalogue, kept until the process ends.
    // Used on the UI thread, like the picker that reads it.
    [[nodiscard]] static EmojiDataset& instance();

    // A dataset over another catalogue, which must outlive the first ensureLoaded().
    explicit EmojiDataset(const EmojiCatalogue& catalogue);

    EmojiDataset(const EmojiDataset&) = delete;
    EmojiDataset& operator=(const EmojiDataset&) = delete;

    // Builds the dataset in this call the first time; later calls do nothing.
    void ensureLoaded();

    [[nodiscard]] bool loaded() const { return _loaded; }
    // Every entry in build order, which is also the tie-break of search.
    [[nodiscard]] const QList<EmojiData>& all() const { return _all; }
    [[nodiscard]] const QMap<EmojiCategory, QList<EmojiData>>& byCategory() const { return _byCategory; }
    // The entry of exactly this emoji text, or none (a toned form the catalogue does not
    // list is none too).
    [[nodiscard]] std::optional<EmojiData> bySymbol(const QString& emoji) const;

    // Entries whose keywords hold the query, best first, at most kMaxSearchResults. The
    // locale's language brings in its own keywords when the dataset has some for it.
    [[nodiscard]] QList<EmojiData> search(const QString& query, const QLocale& locale) const;
    // The same for a language code ("tr", "de", ...).
    [[nodiscard]] QList<EmojiData> search(const QString& query, const QString& languageCode) const;

    // Keyword pieces of a " | "-separated keyword text: each piece lowercased and
    // trimmed, then its runs of Latin letters, digits and Cyrillic letters; each once.
    [[nodiscard]] static QStringList splitKeywords(const QString& text);
    // Emoji text -> keywords of a keyword set; the first occurrence of an emoji counts.
    [[nodiscard]] static QHash<QString, QStringList> indexKeywords(const CatalogueSet& set);
    [[nodiscard]] static std::optional<EmojiCategory> mapCategory(EmojiCategory category);
    // The dataset's own keywords (Arabic, Bengali, Persian, Turkish for the hair-style
    // emoji): emoji text -> language -> words, languages in first-seen order.
    [[nodiscard]] static QHash<QString, QList<std::pair<QString, QStringList>>> customKeywords();

private:
    EmojiDataset() = default;
    void build(const EmojiCatalogue& catalogue);

    const EmojiCatalogue* _source = nullptr;
    bool _loaded = false;
    QList<EmojiData> _all;
    QMap<EmojiCategory, QList<EmojiData>> _byCategory;
    QHash<QString, qsizetype> _bySymbol;
};

} // namespace mosswick
