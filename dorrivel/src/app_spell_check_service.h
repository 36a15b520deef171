#pragma once

#include "engine/method_channel.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace dorrivel {

// How many words keep their suggestions.
inline constexpr qsizetype kSuggestionCacheSize = 128;

// A range of a text in UTF-16 units, end exclusive.
struct TextRange
{
    qsizetype start = -1;
    qsizetype end = -1;
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

// A misspelled range of the checked text and its replacements (none from a check).
struct MisspelledSpan
{
    TextRange range;
    QStringList suggestions;
    friend bool operator==(const MisspelledSpan&, const MisspelledSpan&) = default;
};

// The misspelled spans of a text, or none when the channel failed.
using SpellCheckResult = std::optional<QList<MisspelledSpan>>;

// The application's side of "dorrivel/spell_check". The composer's field and
// the spelling engine ask for the same text one after the other, so the last
// check is shared; suggestions are kept per word. `languageTag` is the BCP-47
// tag of the interface locale ("en", "ru", "pt-BR"). UI thread only.
class AppSpellCheckService final
{
public:
    // True for a word of the user's own dictionary.
    using CustomWordTest = std::function<bool(const QString& word)>;

    AppSpellCheckService(engine::Messenger& messenger, CustomWordTest isCustomWord);
    ~AppSpellCheckService();
    AppSpellCheckService(const AppSpellCheckService&) = delete;
    AppSpellCheckService& operator=(const AppSpellCheckService&) = delete;

    // The misspelled spans of `text` without the user's own words.
    [[nodiscard]] QFuture<SpellCheckResult> fetchSpellCheckSuggestions(const QString& languageTag, const QString& text);
    // Replacements for the word at `range`; never fails.
    [[nodiscard]] QFuture<QStringList> suggestionsFor(const QString& languageTag, const QString& text, TextRange range);

private:
    struct State;

    [[nodiscard]] QFuture<SpellCheckResult> checkViaNativeChannel(const QString& languageTag, const QString& text);
    [[nodiscard]] static SpellCheckResult filterCustomWords(SpellCheckResult spans, const QString& text,
                                                            const CustomWordTest& isCustomWord);
    [[nodiscard]] QFuture<QStringList> suggestViaNativeChannel(const QString& languageTag, const QString& text,
                                                               TextRange range);

    std::shared_ptr<State> _state; // answers that arrive after this object is gone find it empty
    engine::MethodChannel _channel;
};

} // namespace dorrivel
