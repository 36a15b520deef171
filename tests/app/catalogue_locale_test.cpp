/*
 * Checks how language tags, the saved choice and the system's preferred languages become one
 * supported catalogue and its layout direction. The table-driven tests call tag parsing and
 * resolution directly. Later ones go through a resolver over a preference store, or through scopes
 * in a QObject tree that views search upwards. Each test that needs a store makes it in its own
 * temporary directory, so no saved choice passes from one test to another.
 */
#include "app/generated/catalogue_locale.h"
#include "app/generated/localizations_scope.h"
#include "base/preference_store.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"

#include <QSignalSpy>
#include <QTest>

#include <optional>

using namespace Qt::StringLiterals;
using app::CatalogueLocale;

Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Joins the two inputs of a resolution: the choice saved in the store and a fixed list standing
// for the system's languages. The store is consulted when resolving, not once here, so a test can
// write to it afterwards and see the new language.
app::LocaleResolver resolverOver(base::PreferenceStore& store, QStringList preferred, QString keyPrefix = {})
{
    return app::LocaleResolver(app::LocaleResolver::savedLanguageFromPreferences(store, std::move(keyPrefix)),
                               [preferred] { return preferred; });
}

} // namespace

// QTest runs each private slot as a test. A slot ending in _data only supplies the rows for the
// slot of the same name without that ending.
class CatalogueLocaleTest : public QObject
{
    Q_OBJECT

private slots:
    void readsLocaleTags_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("text");
        QTest::newRow("bare") << u"ru"_s << u"ru"_s << u"ru"_s;
        QTest::newRow("underscore") << u"pt_BR"_s << u"pt"_s << u"pt_BR"_s;
        // Case and separator are both normalised: pt-br has to come out exactly like pt_BR above.
        QTest::newRow("hyphen, lower-case country") << u"pt-br"_s << u"pt"_s << u"pt_BR"_s;
        QTest::newRow("script and country") << u"sr-Latn-RS"_s << u"sr"_s << u"sr_Latn_RS"_s;
        QTest::newRow("POSIX with encoding") << u"ru_RU.UTF-8"_s << u"ru"_s << u"ru_RU"_s;
        // The modifier is dropped, not turned into a script: the result is sr_RS, not sr_Latn_RS.
        QTest::newRow("POSIX with modifier") << u"sr_RS@latin"_s << u"sr"_s << u"sr_RS"_s;
        QTest::newRow("numeric region") << u"es-419"_s << u"es"_s << u"es_419"_s;
        QTest::newRow("upper-case language") << u"FA"_s << u"fa"_s << u"fa"_s;
        // Old language codes are replaced while the tag is read, and the country survives: iw_IL
        // becomes he_IL.
        QTest::newRow("deprecated iw") << u"iw_IL"_s << u"he"_s << u"he_IL"_s;
        QTest::newRow("deprecated in") << u"in"_s << u"id"_s << u"id"_s;
        QTest::newRow("variant ignored") << u"de-DE-1996"_s << u"de"_s << u"de_DE"_s;
    }

    void readsLocaleTags()
    {
        QFETCH(QString, tag);
        QFETCH(QString, language);
        QFETCH(QString, text);
        const CatalogueLocale locale = CatalogueLocale::fromTag(tag);
        QCOMPARE(locale.languageCode, language);
        QCOMPARE(locale.toString(), text);
    }

    // The one resolution that the screens and appL10n share.
    void resolvesTheLanguage_data()
    {
        QTest::addColumn<std::optional<QString>>("saved");
        QTest::addColumn<QStringList>("preferred");
        QTest::addColumn<QString>("language");
        const std::optional<QString> none;
        QTest::newRow("system pt_BR") << none << QStringList{u"pt-BR"_s} << u"pt"_s;
        QTest::newRow("system pt_PT") << none << QStringList{u"pt_PT"_s} << u"pt"_s;
        QTest::newRow("system German") << none << QStringList{u"de-DE"_s} << u"en"_s;
        QTest::newRow("no system languages") << none << QStringList{} << u"en"_s;
        // German has no catalogue, so the search moves on to ru instead of stopping at English.
        QTest::newRow("second preferred language") << none << QStringList{u"de-DE"_s, u"ru-RU"_s} << u"ru"_s;
        QTest::newRow("first supported wins") << none << QStringList{u"tr"_s, u"ru"_s} << u"tr"_s;
        QTest::newRow("saved fa over system") << std::optional(u"fa"_s) << QStringList{u"ru"_s} << u"fa"_s;
        // An empty saved value counts as absent, so the system's es applies. The next row differs:
        // a saved but unsupported de goes straight to English and the system's ru is not tried.
        QTest::newRow("saved empty is no choice") << std::optional(QString()) << QStringList{u"es"_s} << u"es"_s;
        QTest::newRow("saved unsupported gives English") << std::optional(u"de"_s) << QStringList{u"ru"_s} << u"en"_s;
        QTest::newRow("deprecated code is not supported") << none << QStringList{u"iw"_s} << u"en"_s;
        QTest::newRow("C locale") << none << QStringList{u"C"_s} << u"en"_s;
    }

    void resolvesTheLanguage()
    {
        QFETCH(std::optional<QString>, saved);
        QFETCH(QStringList, preferred);
        QFETCH(QString, language);
        QCOMPARE(app::resolveCatalogueLocale(saved, preferred).languageCode, language);
    }

    void lookupIgnoresScriptAndCountry_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("canonical");
        QTest::newRow("ru_RU") << u"ru_RU"_s << u"ru"_s;
        QTest::newRow("pt_BR") << u"pt_BR"_s << u"pt"_s;
        QTest::newRow("pt_PT") << u"pt_PT"_s << u"pt"_s;
        QTest::newRow("fa_IR") << u"fa_IR"_s << u"fa"_s;
        QTest::newRow("bn_BD") << u"bn_BD"_s << u"bn"_s;
        QTest::newRow("ar_EG") << u"ar_EG"_s << u"ar"_s;
    }

    void lookupIgnoresScriptAndCountry()
    {
        QFETCH(QString, tag);
        QFETCH(QString, canonical);
        // This instance stays alive until the second lookup is compared with it. Were it freed
        // first, the new one could get the same address and the check would prove nothing.
        const auto catalogue = app::lookupAppLocalizations(CatalogueLocale::fromTag(tag));
        QCOMPARE(catalogue->canonicalLocale(), canonical);
        // A new instance on every call.
        QVERIFY(app::lookupAppLocalizations(CatalogueLocale::fromTag(tag)).get() != catalogue.get());
    }

    void everyLanguageHasItsClass()
    {
        for (const QString& code : app::catalogueLanguageCodes()) {
            const auto catalogue = app::lookupAppLocalizations(CatalogueLocale{code, {}, {}});
            QCOMPARE(catalogue->canonicalLocale(), code);
        }
        // canonicalLocale() is only a string, so the casts also pin the concrete class. The
        // country BR must not lead away from the Portuguese one.
        QVERIFY(dynamic_cast<app::AppLocalizationsRu*>(app::lookupAppLocalizations({u"ru"_s, {}, {}}).get()));
        QVERIFY(dynamic_cast<app::AppLocalizationsPt*>(app::lookupAppLocalizations({u"pt"_s, {}, u"BR"_s}).get()));
    }

    void lookupOfAnUnsupportedLanguageFails()
    {
        // Caught by hand because the message is examined too. It quotes the tag in its normalised
        // form, de_Latn_DE for de-Latn-DE.
        try {
            (void)app::lookupAppLocalizations(CatalogueLocale::fromTag(u"de-Latn-DE"));
            // Without this line a lookup that throws nothing would pass.
            QFAIL("expected UnsupportedLocaleError");
        } catch (const app::UnsupportedLocaleError& error) {
            QVERIFY(error.message().startsWith(
                u"AppLocalizations.delegate failed to load unsupported locale \"de_Latn_DE\". "_s));
        }
    }

    void delegateLoadsAtOnce()
    {
        const auto& delegate = app::AppLocalizations::delegate();
        QVERIFY(delegate.isSupported(CatalogueLocale::fromTag(u"tr_TR")));
        QVERIFY(!delegate.isSupported(CatalogueLocale::fromTag(u"de")));
        QVERIFY(!delegate.shouldReload(delegate));

        auto loaded = delegate.load(CatalogueLocale::fromTag(u"es_MX"));
        QVERIFY(loaded.isFinished());
        QCOMPARE(loaded.result()->canonicalLocale(), u"es"_s);

        // The failure travels inside the future: load() itself returns normally, and the exception
        // appears when the future is waited for.
        auto failed = delegate.load(CatalogueLocale::fromTag(u"de"));
        QVERIFY(failed.isFinished());
        QVERIFY_THROWS_EXCEPTION(app::UnsupportedLocaleError, failed.waitForFinished());
    }

    void arabicAndPersianAreRightToLeft()
    {
        for (const QString& code : app::catalogueLanguageCodes()) {
            const bool rtl = code == u"ar" || code == u"fa";
            QCOMPARE(app::layoutDirectionFor({code, {}, {}}), rtl ? Qt::RightToLeft : Qt::LeftToRight);
        }
    }

    void savedChoiceComesFromThePreferences()
    {
        qvtest::TempDir dir;
        base::PreferenceStore store(dir.filePath(u"preferences.json"_s));
        // Declared after the store and the directory, so it is destroyed before them.
        const auto resolver = resolverOver(store, {u"ru-RU"_s});

        QCOMPARE(resolver.resolve().result().languageCode, u"ru"_s);
        QVERIFY(store.setString(u"app_locale"_s, u"fa"_s));
        QCOMPARE(resolver.resolve().result().languageCode, u"fa"_s);
        QCOMPARE(resolver.appL10n().result()->canonicalLocale(), u"fa"_s);
        QVERIFY(store.setString(u"app_locale"_s, QString()));
        QCOMPARE(resolver.appL10n().result()->canonicalLocale(), u"ru"_s);
        // "System" removes the choice, and the system language applies again.
        QVERIFY(store.setString(u"app_locale"_s, u"tr"_s));
        // The tr written just before makes this meaningful: ru can only come back if the removal
        // took effect.
        QVERIFY(store.remove(u"app_locale"_s));
        QCOMPARE(resolver.appL10n().result()->canonicalLocale(), u"ru"_s);
    }

    void eachProfileHasItsOwnChoice()
    {
        qvtest::TempDir dir;
        base::PreferenceStore store(dir.filePath(u"preferences.json"_s));
        QVERIFY(store.setString(u"app_locale"_s, u"fr"_s));
        QVERIFY(store.setString(u"decoy/app_locale"_s, u"bn"_s));
        // The preferred list is empty, so without a saved value both calls would give English. The
        // prefix goes directly before the key: "decoy/" leads to "decoy/app_locale".
        QCOMPARE(resolverOver(store, {}).appL10n().result()->canonicalLocale(), u"fr"_s);
        QCOMPARE(resolverOver(store, {}, u"decoy/"_s).appL10n().result()->canonicalLocale(), u"bn"_s);
    }

    // A text without a screen speaks the screens' language: both resolve over
    // all the preferred languages, not just the first.
    void appL10nMatchesTheScreens()
    {
        qvtest::TempDir dir;
        base::PreferenceStore store(dir.filePath(u"preferences.json"_s));
        // de has no catalogue and pt-BR is the next candidate, so pt is expected. Looking at the
        // first entry alone would give English.
        const auto resolver = resolverOver(store, {u"de-DE"_s, u"pt-BR"_s, u"en-US"_s});

        const CatalogueLocale screens = resolver.resolve().result();
        const app::LocalizationsScope scope(screens);
        QCOMPARE(scope.catalogue()->canonicalLocale(), u"pt"_s);
        QCOMPARE(resolver.appL10n().result()->canonicalLocale(), u"pt"_s);
        QCOMPARE(resolver.appL10n().result()->notesChatTitle(), scope.catalogue()->notesChatTitle());
    }

    void viewsFindTheScopeAboveThem()
    {
        QObject root;
        // The scope is a child of root and a sibling of page, so the search from button must look
        // among the children of each ancestor: button, page, then root.
        auto* scope = new app::LocalizationsScope(CatalogueLocale::fromTag(u"fa"), &root);
        // Created after root and therefore destroyed before it. Each detaches from its parent in
        // time, and root never tries to delete an object on the stack.
        QObject page(&root);
        QObject button(&page);

        QCOMPARE(app::LocalizationsScope::find(&button), static_cast<const app::LocalizationsScope*>(scope));
        QCOMPARE(app::AppLocalizations::of(&button)->canonicalLocale(), u"fa"_s);
        // Same pointer, not just the same language: views under one scope share its catalogue,
        // whereas lookupAppLocalizations makes a new one per call.
        QCOMPARE(app::l10n(&page).get(), app::AppLocalizations::of(&root).get());
        QCOMPARE(scope->layoutDirection(), Qt::RightToLeft);

        QObject orphan;
        QVERIFY_THROWS_EXCEPTION(app::MissingLocalizationsError, (void)app::AppLocalizations::of(&orphan));
        QVERIFY_THROWS_EXCEPTION(app::MissingLocalizationsError, (void)app::AppLocalizations::of(nullptr));
    }

    void aNewLocaleLoadsANewCatalogue()
    {
        app::LocalizationsScope scope(CatalogueLocale::fromTag(u"en"));
        const auto before = scope.catalogue();
        QSignalSpy changed(&scope, &app::LocalizationsScope::localeChanged);

        scope.setLocale(CatalogueLocale::fromTag(u"ru"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(scope.catalogue()->canonicalLocale(), u"ru"_s);
        // The old instance is left as it was for whoever still holds it.
        QCOMPARE(before->canonicalLocale(), u"en"_s);
        QCOMPARE(before->notesChatTitle(), u"Notes"_s);

        // Unlike a direct lookup, a scope given an unsupported locale does not throw. It falls
        // back to English and does not keep the previous Russian.
        scope.setLocale(CatalogueLocale::fromTag(u"de"));
        QCOMPARE(scope.catalogue()->canonicalLocale(), u"en"_s);
        QCOMPARE(scope.layoutDirection(), Qt::LeftToRight);
    }
};

QV_TEST_CLASS(CatalogueLocaleTest)
#include "catalogue_locale_test.moc"
