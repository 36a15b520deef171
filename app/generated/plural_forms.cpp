#include "app/generated/plural_forms.h"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/plurrule.h>

#include <QByteArray>

#include <array>
#include <limits>
#include <memory>
#include <utility>

namespace app {
namespace {

// The catalogue's languages, whose rules are made once; ICU's rules are
// immutable and safe to read from any thread.
constexpr std::array<const char*, 9> kKnownLanguages{"ar", "bn", "en", "es", "fa", "fr", "pt", "ru", "tr"};

std::unique_ptr<icu::PluralRules> makeRules(const QByteArray& language)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(icu::Locale(language.constData()), status));
    if (U_FAILURE(status))
        return nullptr;
    return rules;
}

const icu::PluralRules* knownRules(const QByteArray& language)
{
    static const auto all = [] {
        std::array<std::unique_ptr<icu::PluralRules>, kKnownLanguages.size()> rules;
        for (std::size_t i = 0; i < kKnownLanguages.size(); ++i)
            rules[i] = makeRules(QByteArray(kKnownLanguages[i]));
        return rules;
    }();
    for (std::size_t i = 0; i < kKnownLanguages.size(); ++i) {
        if (language == kKnownLanguages[i])
            return all[i].get();
    }
    return nullptr;
}

PluralCategory fromKeyword(const icu::UnicodeString& keyword)
{
    static constexpr std::array<std::pair<const char16_t*, PluralCategory>, 5> kKeywords{{
        {u"zero", PluralCategory::zero},
        {u"one", PluralCategory::one},
        {u"two", PluralCategory::two},
        {u"few", PluralCategory::few},
        {u"many", PluralCategory::many},
    }};
    for (const auto& [name, category] : kKeywords) {
        if (keyword == icu::UnicodeString(name))
            return category;
    }
    return PluralCategory::other;
}

PluralCategory select(const icu::PluralRules& rules, const QByteArray& language, std::int64_t count)
{
    if (count >= std::numeric_limits<std::int32_t>::min() && count <= std::numeric_limits<std::int32_t>::max())
        return fromKeyword(rules.select(static_cast<std::int32_t>(count)));
    // Past 32 bits a double would lose the last digits that the rules look at, so
    // the number goes in whole. The rules see its size (CLDR takes the absolute
    // value); ICU keeps 18 integer digits of it, and no rule looks further than
    // the last twelve, so a larger one stands in by those digits above 10^12.
    constexpr std::uint64_t kDigitsKept = 1'000'000'000'000'000'000ULL;
    constexpr std::uint64_t kLastTwelve = 1'000'000'000'000ULL;
    std::uint64_t magnitude = count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
    if (magnitude >= kDigitsKept)
        magnitude = kLastTwelve + magnitude % kLastTwelve;
    UErrorCode status = U_ZERO_ERROR;
    const auto formatted = icu::number::NumberFormatter::withLocale(icu::Locale(language.constData()))
                               .formatInt(static_cast<std::int64_t>(magnitude), status);
    const icu::UnicodeString keyword = rules.select(formatted, status);
    return U_FAILURE(status) ? PluralCategory::other : fromKeyword(keyword);
}

} // namespace

PluralCategory pluralCategory(const QString& languageCode, std::int64_t count)
{
    const QByteArray language = languageCode.toLatin1();
    if (const icu::PluralRules* rules = knownRules(language))
        return select(*rules, language, count);
    const auto rules = makeRules(language);
    return rules ? select(*rules, language, count) : PluralCategory::other;
}

PluralCategory choosePluralForm(const QString& languageCode, std::int64_t count, const PluralFormSet& forms)
{
    if (count >= 0 && count <= 2) {
        const auto exact = static_cast<PluralCategory>(count);
        if (forms.test(pluralIndex(exact)))
            return exact;
    }
    PluralCategory category = pluralCategory(languageCode, count);
    if (category == PluralCategory::two && !forms.test(pluralIndex(PluralCategory::two)))
        category = PluralCategory::few;
    return forms.test(pluralIndex(category)) ? category : PluralCategory::other;
}

} // namespace app
