/*
 * Keeps one catalogue for a part of the QObject tree and lets code below it find that catalogue by
 * walking up its parents. Callers get a shared pointer, so a later change of locale leaves theirs
 * alive.
 */
#include "app/generated/localizations_scope.h"

namespace app {

LocalizationsScope::LocalizationsScope(const CatalogueLocale& locale, QObject* parent) : QObject(parent)
{
    setLocale(locale);
}

LocalizationsScope::~LocalizationsScope() = default;

void LocalizationsScope::setLocale(const CatalogueLocale& locale)
{
    const auto& delegate = AppLocalizations::delegate();
    // Falling back before the load means the delegate is asked only for a language it supports;
    // script and country are dropped too.
    _locale = delegate.isSupported(locale) ? locale : CatalogueLocale{QStringLiteral("en"), {}, {}};
    // Loading never waits, so the first frame after a change already has the new texts.
    _catalogue = delegate.load(_locale).result();
    // Emitted last, so slots already see the new locale and catalogue.
    emit localeChanged();
}

const LocalizationsScope* LocalizationsScope::find(const QObject* context)
{
    for (const QObject* object = context; object != nullptr; object = object->parent()) {
        if (const auto* scope = qobject_cast<const LocalizationsScope*>(object))
            return scope;
        // Direct children count at each level, so a scope beside the context is found through
        // their common parent.
        if (const auto* scope = object->findChild<LocalizationsScope*>(QString(), Qt::FindDirectChildrenOnly))
            return scope;
    }
    return nullptr;
}

std::shared_ptr<const AppLocalizations> AppLocalizations::of(const QObject* context)
{
    if (const LocalizationsScope* scope = LocalizationsScope::find(context))
        return scope->catalogue();
    throw MissingLocalizationsError(QStringLiteral("No localizations scope above this view"));
}

std::shared_ptr<const AppLocalizations> l10n(const QObject* context)
{
    return AppLocalizations::of(context);
}

} // namespace app
