/*
 * Turns language tags into locales and decides which of nine catalogues the application shows. A
 * tag is parsed first, then the choice falls on the saved language, the first supported preferred
 * one, or English, and the lookup builds the matching catalogue. Support depends on the language
 * code alone, never on script or country. The list of codes and the lookup's branches must change
 * together: a code that is only listed would be chosen and then throw.
 */
#include "app/generated/catalogue_locale.h"

#include "base/preference_store.h"

#include <QLocale>

#include <array>
#include <utility>

namespace app {
namespace {

// The preference of the user's chosen language, per profile.
const QString kAppLocaleKey = QStringLiteral("app_locale");
const QString kEnglish = QStringLiteral("en");

// Deprecated language subtags and their replacements. None of them becomes one
// of the catalogue's languages: they only keep such codes from matching by accident.
constexpr std::array<std::pair<const char16_t*, const char16_t*>, 5> kDeprecatedLanguages{{
    {u"in", u"id"},
    {u"iw", u"he"},
    {u"ji", u"yi"},
    {u"jw", u"jv"},
    {u"mo", u"ro"},
}};

// Lower-cases before comparing, because the table holds lower-case codes: "IW" becomes "iw" and
// then "he". A code not in the table comes back merely lower-cased.
QString normalisedLanguage(QStringView code)
{
    QString language = code.toString().toLower();
    for (const auto& [deprecated, replacement] : kDeprecatedLanguages) {
        if (language == QStringView(deprecated))
            return QString::fromUtf16(replacement);
    }
    return language;
}

// Compares ASCII ranges because QChar::isLetter would also accept letters of other scripts. Empty
// text gives false.
bool isAsciiLetters(QStringView text)
{
    for (const QChar c : text) {
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')))
            return false;
    }
    return !text.isEmpty();
}

bool isAsciiDigits(QStringView text)
{
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return !text.isEmpty();
}

CatalogueLocale bare(const QString& languageCode)
{
    return CatalogueLocale{languageCode, {}, {}};
}

} // namespace

// Reads language, script and country in that order: "zh_hant-tw" gives "zh", "Hant" and "TW". The
// language part is not validated; an empty tag yields an empty code, which isSupportedLocale
// rejects.
CatalogueLocale CatalogueLocale::fromTag(QStringView tag)
{
    tag = tag.trimmed();
    // A POSIX name may carry an encoding and a modifier ("sr_RS.UTF-8@latin").
    for (qsizetype i = 0; i < tag.size(); ++i) {
        // The cut must come before the split. Otherwise the hyphen in "sr_RS.UTF-8" would leave
        // the part "RS.UTF", which is no country, and "RS" would be lost.
        if (tag[i] == u'.' || tag[i] == u'@') {
            tag = tag.left(i);
            break;
        }
    }
    const QString separated = tag.toString().replace(u'_', u'-');
    const QStringList parts = separated.split(u'-');

    CatalogueLocale locale;
    locale.languageCode = normalisedLanguage(parts.value(0));
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString& part = parts[i];
        // A script counts only before a country and only once, so "en-US-Latn" keeps "US" and
        // stops at "Latn".
        if (locale.scriptCode.isEmpty() && locale.countryCode.isEmpty() && part.size() == 4 && isAsciiLetters(part)) {
            locale.scriptCode = part.left(1).toUpper() + part.mid(1).toLower();
        } else if (locale.countryCode.isEmpty() &&
                   ((part.size() == 2 && isAsciiLetters(part)) || (part.size() == 3 && isAsciiDigits(part)))) {
            // Takes two letters or three digits, as in "es-419"; upper-casing leaves digits as
            // they are.
            locale.countryCode = part.toUpper();
        } else {
            break; // variants and extensions say nothing about the language
        }
    }
    return locale;
}

// Joins with underscores whatever the tag used, so "pt-br" comes out as "pt_BR", a form that
// fromTag reads back to the same locale.
QString CatalogueLocale::toString() const
{
    QString text = languageCode;
    if (!scriptCode.isEmpty())
        text += u'_' + scriptCode;
    if (!countryCode.isEmpty())
        text += u'_' + countryCode;
    return text;
}

const QStringList& catalogueLanguageCodes()
{
    static const QStringList codes{
        QStringLiteral("ar"), QStringLiteral("bn"), QStringLiteral("en"), QStringLiteral("es"), QStringLiteral("fa"),
        QStringLiteral("fr"), QStringLiteral("pt"), QStringLiteral("ru"), QStringLiteral("tr"),
    };
    return codes;
}

bool isSupportedLocale(const CatalogueLocale& locale)
{
    return catalogueLanguageCodes().contains(locale.languageCode);
}

std::unique_ptr<AppLocalizations> lookupAppLocalizations(const CatalogueLocale& locale)
{
    const QString& code = locale.languageCode;
    if (code == u"ar")
        return std::make_unique<AppLocalizationsAr>();
    if (code == u"bn")
        return std::make_unique<AppLocalizationsBn>();
    if (code == u"en")
        return std::make_unique<AppLocalizationsEn>();
    if (code == u"es")
        return std::make_unique<AppLocalizationsEs>();
    if (code == u"fa")
        return std::make_unique<AppLocalizationsFa>();
    if (code == u"fr")
        return std::make_unique<AppLocalizationsFr>();
    if (code == u"pt")
        return std::make_unique<AppLocalizationsPt>();
    if (code == u"ru")
        return std::make_unique<AppLocalizationsRu>();
    if (code == u"tr")
        return std::make_unique<AppLocalizationsTr>();
    // Reached for any code without a branch above, the empty one included. The message carries the
    // full locale, though only its language was compared.
    throw UnsupportedLocaleError(QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"") +
                                 locale.toString() +
                                 QStringLiteral("\". This is most likely a fault of the catalogue generator: please "
                                                "report it with a sample that shows it and the generator's "
                                                "configuration."));
}

// Asks Qt by language alone, so script and country have no effect; "ar" and "fa" give right to
// left.
Qt::LayoutDirection layoutDirectionFor(const CatalogueLocale& locale)
{
    return QLocale(locale.languageCode).textDirection();
}

CatalogueLocale resolveCatalogueLocale(const std::optional<QString>& savedLanguageCode,
                                       const QStringList& preferredLocales)
{
    // A saved choice settles the matter even when it is unsupported: "de" gives English without a
    // look at the preferred list. Its country is dropped, so "pt_BR" becomes "pt".
    if (savedLanguageCode && !savedLanguageCode->isEmpty()) {
        const CatalogueLocale saved = CatalogueLocale::fromTag(*savedLanguageCode);
        return bare(isSupportedLocale(saved) ? saved.languageCode : kEnglish);
    }
    // The first supported entry wins and keeps its script and country: "de-DE", "pt-BR" gives
    // "pt_BR".
    for (const QString& tag : preferredLocales) {
        const CatalogueLocale preferred = CatalogueLocale::fromTag(tag);
        if (isSupportedLocale(preferred))
            return preferred;
    }
    return bare(kEnglish);
}

namespace detail {

QFuture<std::shared_ptr<const AppLocalizations>> AppLocalizationsDelegate::load(const CatalogueLocale& locale) const
{
    using Result = std::shared_ptr<const AppLocalizations>;
    // Carries the lookup's throw in the returned future, so a caller meets an unsupported locale
    // there and not as an exception from this call.
    try {
        return QtFuture::makeReadyFuture(Result(lookupAppLocalizations(locale)));
    } catch (const UnsupportedLocaleError& error) {
        return QtFuture::makeExceptionalFuture<Result>(error);
    }
}

} // namespace detail

const detail::AppLocalizationsDelegate& AppLocalizations::delegate()
{
    static const detail::AppLocalizationsDelegate kDelegate;
    return kDelegate;
}

LocaleResolver::LocaleResolver(SavedLanguage savedLanguage, PreferredLocales preferredLocales)
    : _savedLanguage(std::move(savedLanguage)), _preferredLocales(std::move(preferredLocales))
{}

QFuture<CatalogueLocale> LocaleResolver::resolve() const
{
    // Captures a copy of the preferred-locales function instead of `this`, so the resolver may be
    // gone when the saved language arrives. An unset function counts as an empty list. If reading
    // the saved language fails, this step is skipped and the failure passes on to the returned
    // future.
    return _savedLanguage().then([preferred = _preferredLocales](const std::optional<QString>& saved) {
        return resolveCatalogueLocale(saved, preferred ? preferred() : QStringList());
    });
}

QFuture<std::shared_ptr<const AppLocalizations>> LocaleResolver::appL10n() const
{
    // The resolved locale is a supported one, so the lookup finds a branch as long as it agrees
    // with the code list.
    return resolve().then([](const CatalogueLocale& locale) {
        return std::shared_ptr<const AppLocalizations>(lookupAppLocalizations(locale));
    });
}

LocaleResolver::SavedLanguage LocaleResolver::savedLanguageFromPreferences(base::PreferenceStore& store,
                                                                           QString keyPrefix)
{
    // Keeps a plain pointer, so the store must outlive the returned function. The key is joined
    // once, but the store is read on each call, so a later resolve sees a changed language.
    return [store = &store, key = QString(keyPrefix + kAppLocaleKey)] {
        std::optional<QString> code = store->getString(key);
        // An empty stored code counts as no choice, leaving the decision to the preferred locales.
        if (code && code->isEmpty())
            code.reset();
        return QtFuture::makeReadyFuture(std::move(code));
    };
}

QStringList LocaleResolver::systemPreferredLocales()
{
    return QLocale::system().uiLanguages();
}

} // namespace app
