#pragma once

#include "app/generated/app_localizations.h"
#include "app/generated/catalogue_locale.h"
#include "base/errors.h"

#include <QObject>

#include <memory>

namespace app {

// AppLocalizations::of found no localizations scope above its context.
class MissingLocalizationsError : public base::Error
{
public:
    using base::Error::Error;
    void raise() const override { throw *this; }
    [[nodiscard]] MissingLocalizationsError* clone() const override { return new MissingLocalizationsError(*this); }
};

// Holds the catalogue of the current locale for every view below the object it
// is a child of (the window's root). A new locale loads a new catalogue at once;
// an instance is never changed in place, so views that still hold the old one
// keep reading consistent texts until they rebuild on localeChanged().
class LocalizationsScope final : public QObject
{
    Q_OBJECT

public:
    // A scope over `locale`; a language the catalogue does not have shows English.
    explicit LocalizationsScope(const CatalogueLocale& locale, QObject* parent = nullptr);
    ~LocalizationsScope() override;

    [[nodiscard]] const CatalogueLocale& locale() const noexcept { return _locale; }
    [[nodiscard]] std::shared_ptr<const AppLocalizations> catalogue() const { return _catalogue; }
    [[nodiscard]] Qt::LayoutDirection layoutDirection() const { return layoutDirectionFor(_locale); }

    void setLocale(const CatalogueLocale& locale);

    // The scope that serves `context`: `context` itself, or the nearest scope that
    // is a direct child of it or of one of its ancestors; nullptr when none.
    [[nodiscard]] static const LocalizationsScope* find(const QObject* context);

signals:
    void localeChanged();

private:
    CatalogueLocale _locale;
    std::shared_ptr<const AppLocalizations> _catalogue;
};

// The catalogue of the scope that serves `context`, as AppLocalizations::of.
[[nodiscard]] std::shared_ptr<const AppLocalizations> l10n(const QObject* context);

} // namespace app
