#pragma once

#include "app/generated/app_localizations.h"
#include "base/errors.h"

#include <QFuture>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <memory>
#include <optional>

namespace base {
class PreferenceStore;
}

namespace app {

// lookupAppLocalizations was asked for a language the catalogue does not have.
// (Written out: QV_DECLARE_ERROR takes only an unqualified base.)
class UnsupportedLocaleError : public base::Error
{
public:
    using base::Error::Error;
    void raise() const override { throw *this; }
    [[nodiscard]] UnsupportedLocaleError* clone() const override { return new UnsupportedLocaleError(*this); }
};

// A locale as the catalogue sees it: a language code, normalised (lower case,
// deprecated codes replaced), and the script and country it came with.
struct CatalogueLocale
{
    QString languageCode;
    QString scriptCode;
    QString countryCode;

    // Reads "pt_BR", "pt-BR", "sr-Latn-RS" or a POSIX name such as "ru_RU.UTF-8".
    [[nodiscard]] static CatalogueLocale fromTag(QStringView tag);
    // Language, then script and country where present, joined by "_" ("pt_BR").
    [[nodiscard]] QString toString() const;

    friend bool operator==(const CatalogueLocale&, const CatalogueLocale&) = default;
};

// The catalogue's languages, in their fixed order: "ar", "bn", "en", "es", "fa",
// "fr", "pt", "ru", "tr".
[[nodiscard]] const QStringList& catalogueLanguageCodes();

// Whether the catalogue has the locale's language; script and country do not count.
[[nodiscard]] bool isSupportedLocale(const CatalogueLocale& locale);

// A new catalogue of the locale's language, with canonicalLocale the bare code.
// Throws UnsupportedLocaleError for any other language.
[[nodiscard]] std::unique_ptr<AppLocalizations> lookupAppLocalizations(const CatalogueLocale& locale);

// Which way the language is written: right to left for Arabic and Persian.
[[nodiscard]] Qt::LayoutDirection layoutDirectionFor(const CatalogueLocale& locale);

// The one choice of language, for the screens and for code without a screen
// alike: the saved choice when there is one (English when the catalogue does not
// have it); else the first of the system's preferred locales whose language the
// catalogue has; else English.
[[nodiscard]] CatalogueLocale resolveCatalogueLocale(const std::optional<QString>& savedLanguageCode,
                                                     const QStringList& preferredLocales);

namespace detail {

// Loads catalogues for a localizations scope. Stateless.
class AppLocalizationsDelegate final
{
public:
    [[nodiscard]] bool isSupported(const CatalogueLocale& locale) const { return isSupportedLocale(locale); }
    // Already complete: a change of language never waits.
    [[nodiscard]] QFuture<std::shared_ptr<const AppLocalizations>> load(const CatalogueLocale& locale) const;
    [[nodiscard]] bool shouldReload(const AppLocalizationsDelegate& /*previous*/) const { return false; }
};

} // namespace detail

// Where the catalogue learns the user's language: the saved choice and the
// system's preferred locales. appL10n and the screens' scope resolve through the
// same resolver, so a text without a screen speaks the screens' language.
class LocaleResolver final
{
public:
    // The saved language code, or nothing when none is chosen.
    using SavedLanguage = std::function<QFuture<std::optional<QString>>()>;
    // The system's preferred locales, most preferred first.
    using PreferredLocales = std::function<QStringList()>;

    explicit LocaleResolver(SavedLanguage savedLanguage, PreferredLocales preferredLocales = systemPreferredLocales);

    // The locale to show; reads the saved choice again on every call.
    [[nodiscard]] QFuture<CatalogueLocale> resolve() const;
    // A new catalogue of that locale, for code that runs without a screen.
    [[nodiscard]] QFuture<std::shared_ptr<const AppLocalizations>> appL10n() const;

    // The saved choice in the preference "app_locale" under `keyPrefix` (the
    // profile's prefix); an absent or empty value is no choice. Stands in for
    // the application flags until they exist.
    [[nodiscard]] static SavedLanguage savedLanguageFromPreferences(base::PreferenceStore& store,
                                                                    QString keyPrefix = {});
    // The user's interface languages as the system reports them.
    [[nodiscard]] static QStringList systemPreferredLocales();

private:
    SavedLanguage _savedLanguage;
    PreferredLocales _preferredLocales;
};

} // namespace app
