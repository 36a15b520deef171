#include "app/generated/app_localizations.h"
#include "app/generated/catalogue_locale.h"
#include "app/generated/plural_forms.h"
#include "tests/support/test_main.h"

#include <QTest>

#include <cstdint>
#include <limits>
#include <vector>

using namespace Qt::StringLiterals;
using app::PluralCategory;

namespace {

using Category = PluralCategory;

// The whole-number categories of the nine languages as the product expects
// them, written out independently of ICU.
Category expectedCategory(const QString& language, std::int64_t n)
{
    const std::int64_t last = n % 10;
    const std::int64_t lastTwo = n % 100;
    const bool million = n != 0 && n % 1000000 == 0;
    if (language == u"ar") {
        if (n <= 2)
            return n == 0 ? Category::zero : n == 1 ? Category::one : Category::two;
        if (lastTwo >= 3 && lastTwo <= 10)
            return Category::few;
        if (lastTwo >= 11)
            return Category::many;
        return Category::other;
    }
    if (language == u"bn" || language == u"fa")
        return n <= 1 ? Category::one : Category::other;
    if (language == u"en" || language == u"tr")
        return n == 1 ? Category::one : Category::other;
    if (language == u"es")
        return n == 1 ? Category::one : million ? Category::many : Category::other;
    if (language == u"fr" || language == u"pt")
        return n <= 1 ? Category::one : million ? Category::many : Category::other;
    // ru
    if (last == 1 && lastTwo != 11)
        return Category::one;
    if (last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14))
        return Category::few;
    return Category::many;
}

app::PluralFormSet forms(std::initializer_list<Category> categories)
{
    app::PluralFormSet set;
    for (const Category category : categories)
        set.set(app::pluralIndex(category));
    return set.set(app::pluralIndex(Category::other));
}

std::unique_ptr<app::AppLocalizations> catalogue(const char16_t* language)
{
    return app::lookupAppLocalizations({QString::fromUtf16(language), {}, {}});
}

} // namespace

Q_DECLARE_METATYPE(app::PluralCategory)
Q_DECLARE_METATYPE(app::PluralFormSet)

class CataloguePluralTest : public QObject
{
    Q_OBJECT

private slots:
    // ICU's CLDR data must give every language the categories its texts were written for.
    void icuCategoriesMatchTheLanguages()
    {
        std::vector<std::int64_t> counts;
        for (std::int64_t n = 0; n <= 1200; ++n)
            counts.push_back(n);
        // Past 32 bits, where the last digits must survive.
        for (const std::int64_t n : std::initializer_list<std::int64_t>{
                 1000000LL, 2000000LL, 1000001LL, 5000000000LL, 10000000021LL, 10000000022LL, 10000000011LL,
                 10000000103LL, 9000000000000000000LL, 9000000000000000021LL, std::numeric_limits<std::int64_t>::max()})
            counts.push_back(n);
        for (const QString& language : app::catalogueLanguageCodes()) {
            for (const std::int64_t n : counts) {
                if (app::pluralCategory(language, n) != expectedCategory(language, n))
                    QFAIL(qPrintable(u"%1: %2"_s.arg(language).arg(n)));
            }
        }
        QCOMPARE(app::pluralCategory(u"xx"_s, 1), Category::other);
        // CLDR looks at the size of a negative number.
        QCOMPARE(app::pluralCategory(u"ru"_s, -21), Category::one);
        QCOMPARE(app::pluralCategory(u"ru"_s, -10000000022LL), Category::few);
        QCOMPARE(app::pluralCategory(u"ru"_s, std::numeric_limits<std::int64_t>::min()), Category::many);
    }

    void choosesTheForm_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<app::PluralFormSet>("forms");
        QTest::addColumn<app::PluralCategory>("form");
        const auto oneOther = forms({Category::one});
        const auto russian = forms({Category::one, Category::few, Category::many});
        QTest::newRow("en 0 has no zero: other") << u"en"_s << qint64(0) << oneOther << Category::other;
        QTest::newRow("fr 0 is one") << u"fr"_s << qint64(0) << oneOther << Category::one;
        QTest::newRow("pt 0 is one") << u"pt"_s << qint64(0) << oneOther << Category::one;
        QTest::newRow("zero form first") << u"fr"_s << qint64(0) << forms({Category::zero, Category::one})
                                         << Category::zero;
        QTest::newRow("exact two outside Arabic")
            << u"en"_s << qint64(2) << forms({Category::one, Category::two}) << Category::two;
        QTest::newRow("ru 21 one") << u"ru"_s << qint64(21) << russian << Category::one;
        QTest::newRow("ru 22 few") << u"ru"_s << qint64(22) << russian << Category::few;
        QTest::newRow("ru 25 many") << u"ru"_s << qint64(25) << russian << Category::many;
        QTest::newRow("ru 11 many") << u"ru"_s << qint64(11) << russian << Category::many;
        QTest::newRow("ru 11 without many") << u"ru"_s << qint64(11) << oneOther << Category::other;
        QTest::newRow("ar 2 dual") << u"ar"_s << qint64(2) << forms({Category::one, Category::two, Category::few})
                                   << Category::two;
        QTest::newRow("ar 2 without two: few")
            << u"ar"_s << qint64(2) << forms({Category::one, Category::few}) << Category::few;
        QTest::newRow("ar 0 without zero")
            << u"ar"_s << qint64(0) << forms({Category::one, Category::two}) << Category::other;
        QTest::newRow("ar 11 without many") << u"ar"_s << qint64(11) << forms({Category::few}) << Category::other;
        QTest::newRow("ar 103 few") << u"ar"_s << qint64(103) << forms({Category::few}) << Category::few;
        QTest::newRow("fa 1 only other") << u"fa"_s << qint64(1) << forms({}) << Category::other;
        QTest::newRow("es million many") << u"es"_s << qint64(1000000) << forms({Category::one, Category::many})
                                         << Category::many;
        QTest::newRow("es million without many") << u"es"_s << qint64(1000000) << oneOther << Category::other;
        QTest::newRow("negative count") << u"en"_s << qint64(-2) << forms({Category::two}) << Category::other;
    }

    void choosesTheForm()
    {
        QFETCH(QString, language);
        QFETCH(qint64, count);
        QFETCH(app::PluralFormSet, forms);
        QFETCH(app::PluralCategory, form);
        QCOMPARE(app::choosePluralForm(language, count, forms), form);
    }

    void recordCounts()
    {
        const auto en = catalogue(u"en");
        QCOMPARE(en->vaultRecordsCount(1), u"1 record"_s);
        QCOMPARE(en->vaultRecordsCount(0), u"0 records"_s);
        QCOMPARE(en->vaultRecordsCount(2), u"2 records"_s);
        QCOMPARE(catalogue(u"fr")->vaultRecordsCount(0), u"0 fiche"_s);
        QCOMPARE(catalogue(u"pt")->vaultRecordsCount(0), u"0 registro"_s);

        const auto ru = catalogue(u"ru");
        for (const int n : {1, 21})
            QCOMPARE(ru->vaultRecordsCount(n), u"%1 запись"_s.arg(n));
        for (const int n : {2, 22})
            QCOMPARE(ru->vaultRecordsCount(n), u"%1 записи"_s.arg(n));
        for (const int n : {5, 11, 12, 111})
            QCOMPARE(ru->vaultRecordsCount(n), u"%1 записей"_s.arg(n));
        QCOMPARE(ru->vaultRecordsCount(10000000021LL), u"10000000021 запись"_s);

        const auto ar = catalogue(u"ar");
        QCOMPARE(ar->vaultRecordsCount(1), u"سجل واحد"_s);
        QCOMPARE(ar->vaultRecordsCount(2), u"سجلان"_s);
        QCOMPARE(ar->vaultRecordsCount(3), u"3 سجلات"_s);
        QCOMPARE(ar->vaultRecordsCount(103), u"103 سجلات"_s);
        QCOMPARE(ar->vaultRecordsCount(11), u"11 سجل"_s);
        QCOMPARE(ar->vaultRecordsCount(100), u"100 سجل"_s);
        QCOMPARE(ar->vaultRecordsCount(0), u"0 سجل"_s);

        QCOMPARE(catalogue(u"tr")->vaultFoldersCount(1), u"1 klasör"_s);
        QCOMPARE(catalogue(u"bn")->vaultFoldersCount(1), u"1 ফোল্ডার"_s);
        QCOMPARE(catalogue(u"fa")->vaultFoldersCount(1), u"1 پوشه"_s);
        QCOMPARE(catalogue(u"ar")->vaultFoldersCount(2), u"مجلدان"_s);
    }

    void deletingAnEmptyTreeUsesTheZeroForm()
    {
        for (const QString& code : app::catalogueLanguageCodes()) {
            const auto l10n = app::lookupAppLocalizations({code, {}, {}});
            const QString zero = l10n->vaultDeleteSelectedTreeMessage(0);
            QVERIFY2(!zero.contains(u'0'), qPrintable(code));
            QVERIFY2(l10n->vaultDeleteSelectedTreeMessage(7).contains(u'7'), qPrintable(code));
        }
        QCOMPARE(catalogue(u"en")->vaultDeleteSelectedTreeMessage(0),
                 u"The selected folders will be removed from this device and from future backups."_s);
        QCOMPARE(catalogue(u"en")->vaultDeleteSelectedTreeMessage(1),
                 u"The selected folders and 1 record will be removed from this device and from future backups."_s);
        for (const char16_t* code : {u"bn", u"fa", u"tr"}) {
            const auto l10n = catalogue(code);
            QCOMPARE(l10n->vaultDeleteSelectedTreeMessage(1),
                     l10n->vaultDeleteSelectedTreeMessage(5).replace(u'5', u'1'));
        }
        QCOMPARE(catalogue(u"ru")->vaultDeleteSelectedTreeMessage(5),
                 u"Выбранные папки и 5 записей будут удалены с этого устройства и из следующих резервных копий."_s);
        QCOMPARE(catalogue(u"ar")->vaultDeleteSelectedTreeMessage(2),
                 u"ستُحذف المجلدات المحددة وسجلان من هذا الجهاز ومن النسخ الاحتياطية القادمة."_s);
    }

    void wipeThresholds()
    {
        const auto en = catalogue(u"en");
        QCOMPARE(en->pinWipeAttempts(1), u"1 attempt"_s);
        QCOMPARE(en->pinWipeAttempts(3), u"3 attempts"_s);

        const auto ar = catalogue(u"ar");
        QCOMPARE(ar->pinWipeAttempts(1), u"محاولة واحدة"_s);
        QCOMPARE(ar->pinWipeAttempts(2), u"محاولتان"_s);
        QCOMPARE(ar->pinWipeAttempts(3), u"3 محاولات"_s);
        QCOMPARE(ar->pinWipeAttempts(5), u"5 محاولات"_s);
        QCOMPARE(ar->pinWipeAttempts(10), u"10 محاولات"_s);
        QCOMPARE(ar->pinWipeAttempts(11), u"11 محاولة"_s);
        QCOMPARE(ar->pinWipeAttempts(100), u"100 محاولة"_s);

        const auto ru = catalogue(u"ru");
        QCOMPARE(ru->pinWipeAttempts(1), u"1 попытка"_s);
        QCOMPARE(ru->pinWipeAttempts(3), u"3 попытки"_s);
        QCOMPARE(ru->pinWipeAttempts(5), u"5 попыток"_s);
        QCOMPARE(ru->pinWipeAttempts(7), u"7 попыток"_s);
        QCOMPARE(ru->pinWipeAttempts(11), u"11 попыток"_s);
        QCOMPARE(ru->pinWipeAttempts(21), u"21 попытка"_s);

        QCOMPARE(catalogue(u"tr")->pinWipeAttempts(1), u"1 deneme"_s);
        QCOMPARE(catalogue(u"fa")->pinWipeAttempts(1), u"1 تلاش"_s);
        QCOMPARE(catalogue(u"fr")->pinWipeAttempts(0), u"0 tentative"_s);
        QCOMPARE(catalogue(u"pt")->pinWipeAttempts(0), u"0 tentativa"_s);
        QCOMPARE(catalogue(u"bn")->pinWipeAttempts(1), catalogue(u"bn")->pinWipeAttempts(5).replace(u'5', u'1'));
    }

    void droppedFiles()
    {
        const auto en = catalogue(u"en");
        QCOMPARE(en->dropLockPrompt(1, u"a.txt"_s), u"File received: a.txt"_s);
        QCOMPARE(en->dropLockPrompt(2, u"a.txt"_s), u"Files received: 2"_s);

        const auto ar = catalogue(u"ar");
        QCOMPARE(ar->dropLockPrompt(1, u"a.txt"_s), u"تم استلام ملف: a.txt"_s);
        QCOMPARE(ar->dropLockPrompt(2, u"a.txt"_s), u"تم استلام ملفين"_s);
        for (const int n : {0, 3, 11, 100})
            QCOMPARE(ar->dropLockPrompt(n, u"a.txt"_s), u"تم استلام ملفات: %1"_s.arg(n));

        QCOMPARE(catalogue(u"fr")->dropLockPrompt(0, u"a.txt"_s), u"Fichier reçu : a.txt"_s);
        QCOMPARE(catalogue(u"pt")->dropLockPrompt(0, u"a.txt"_s), u"Arquivo recebido: a.txt"_s);
        QCOMPARE(catalogue(u"bn")->dropLockPrompt(0, u"a.txt"_s), u"ফাইল পাওয়া গেছে: a.txt"_s);
        QCOMPARE(catalogue(u"fa")->dropLockPrompt(0, u"a.txt"_s), u"فایل دریافت شد: a.txt"_s);
        QCOMPARE(catalogue(u"tr")->dropLockPrompt(3, u"a.txt"_s), u"Alınan dosya: 3"_s);

        // Russian "one" also serves 21, 31 and 101, so it names the count, not one file.
        const auto ru = catalogue(u"ru");
        QCOMPARE(ru->dropLockPrompt(1, u"a.txt"_s), u"Получен 1 файл"_s);
        for (const int n : {21, 31, 101})
            QCOMPARE(ru->dropLockPrompt(n, u"a.txt"_s), u"Получен %1 файл"_s.arg(n));
        QCOMPARE(ru->dropLockPrompt(11, u"a.txt"_s), u"Получено файлов: 11"_s);
        QCOMPARE(ru->dropLockPrompt(3, u"a.txt"_s), u"Получено файлов: 3"_s);
    }

    // Each catalogue chooses by its own language, whatever the process's locale.
    void formsFollowTheCatalogueNotTheSystem()
    {
        const QLocale saved;
        QLocale::setDefault(QLocale(QLocale::Russian));
        const QString english = catalogue(u"en")->vaultRecordsCount(21);
        QLocale::setDefault(saved);
        QCOMPARE(english, u"21 records"_s);
    }
};

QV_TEST_CLASS(CataloguePluralTest)
#include "catalogue_plural_test.moc"
