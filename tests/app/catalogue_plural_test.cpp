/*
 * Pins which plural form a count selects in each of the nine languages and the sentence a reader
 * then gets. A language and a count give a CLDR category, choosePluralForm matches it to the forms
 * a text really has, and the catalogue puts the number into that form. The tests follow the same
 * layers: categories against a hand-written table, form choice over invented form sets, then
 * finished texts. Catalogues are created where they are used, and the one test that changes the
 * process's default locale restores it.
 */
#include "app/generated/app_localizations.h"
#include "app/generated/catalogue_locale.h"
#include "app/generated/plural_forms.h"
#include "tests/support/test_main.h"

#include <QTest>
#include <QVariantList>

#include <array>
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
    // Meant for counts from 0 up. In C++ the remainder of a negative number is negative, so -21 %
    // 10 is -1 and the rules below would misjudge it. The test states its negative cases
    // separately.
    const std::int64_t last = n % 10;
    const std::int64_t lastTwo = n % 100;
    // 0 is also divisible by a million and has to be excluded, or Spanish 0 would become many
    // instead of other.
    const bool million = n != 0 && n % 1000000 == 0;
    if (language == u"ar") {
        // Only the exact numbers 0, 1 and 2 have their own categories: 101 and 102 do not count as
        // one and two, but reach other below.
        if (n <= 2)
            return n == 0 ? Category::zero : n == 1 ? Category::one : Category::two;
        // Decided by the last two digits: 103 gives 3 and 110 gives 10, so both are few.
        if (lastTwo >= 3 && lastTwo <= 10)
            return Category::few;
        // 11 to 99 within any hundred: 111 gives 11 and is many. What remains is 00, 01 and 02, as
        // in 100, 101 and 102.
        if (lastTwo >= 11)
            return Category::many;
        return Category::other;
    }
    if (language == u"bn" || language == u"fa")
        return n <= 1 ? Category::one : Category::other;
    if (language == u"en" || language == u"tr")
        return n == 1 ? Category::one : Category::other;
    // Exact millions stand apart: 1000000 is many, while 1000001 is other again.
    if (language == u"es")
        return n == 1 ? Category::one : million ? Category::many : Category::other;
    // 0 is singular here, unlike in Spanish and English.
    if (language == u"fr" || language == u"pt")
        return n <= 1 ? Category::one : million ? Category::many : Category::other;
    // ru
    if (last == 1 && lastTwo != 11)
        return Category::one;
    // 22 and 102 are few, but the teens are not: 12 and 112 end in 2 and still fall through to
    // many.
    if (last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14))
        return Category::few;
    // Takes 0, 5 to 20, 25 and the like. No whole number is other in Russian, so a Russian text
    // needs its many form for these counts.
    return Category::many;
}

// Adds other to whatever is listed, because it is the form chosen when no better one exists.
// forms({}) is therefore a text with the single form other.
app::PluralFormSet forms(std::initializer_list<Category> categories)
{
    app::PluralFormSet set;
    for (const Category category : categories)
        set.set(app::pluralIndex(category));
    return set.set(app::pluralIndex(Category::other));
}

// Gives the caller a new catalogue for a bare language code. Used as catalogue(u"ru")->..., it
// lives until the end of that full expression, long enough for the returned text to be taken.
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
        // 0 to 1200 runs through every pair of last digits in twelve different hundreds. The large
        // values catch lost precision: cut to 32 bits, 10000000021 becomes 1410065429, which is
        // many in Russian instead of one. As a double, 9000000000000000021 would round to
        // 9000000000000000000 and lose its 21 too.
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
                // A plain comparison with QFAIL, so that the failure names the language and the
                // number, such as "ru: 21". QCOMPARE in this loop would show only the two
                // categories.
                if (app::pluralCategory(language, n) != expectedCategory(language, n))
                    QFAIL(qPrintable(u"%1: %2"_s.arg(language).arg(n)));
            }
        }
        // A language without rules is not an error: even 1 gets other.
        QCOMPARE(app::pluralCategory(u"xx"_s, 1), Category::other);
        // CLDR looks at the size of a negative number.
        QCOMPARE(app::pluralCategory(u"ru"_s, -21), Category::one);
        QCOMPARE(app::pluralCategory(u"ru"_s, -10000000022LL), Category::few);
        // The size of the smallest value does not fit in a signed 64-bit integer, so it can't
        // simply be negated. It ends in 08, which is many in Russian.
        QCOMPARE(app::pluralCategory(u"ru"_s, std::numeric_limits<std::int64_t>::min()), Category::many);
    }

    void choosesTheForm_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<app::PluralFormSet>("forms");
        QTest::addColumn<app::PluralCategory>("form");
        // Holds one and other, since forms() adds the latter. Several rows below use it as the
        // text that lacks the category the number would want.
        const auto oneOther = forms({Category::one});
        const auto russian = forms({Category::one, Category::few, Category::many});
        QTest::newRow("en 0 has no zero: other") << u"en"_s << qint64(0) << oneOther << Category::other;
        QTest::newRow("fr 0 is one") << u"fr"_s << qint64(0) << oneOther << Category::one;
        QTest::newRow("pt 0 is one") << u"pt"_s << qint64(0) << oneOther << Category::one;
        // A zero form takes 0 even where the language's own category for 0 is one, as in French.
        // Without that form the row above applies and 0 is read as singular.
        QTest::newRow("zero form first") << u"fr"_s << qint64(0) << forms({Category::zero, Category::one})
                                         << Category::zero;
        // English puts 2 in other, but a text that has a two form gets it for exactly 2.
        QTest::newRow("exact two outside Arabic")
            << u"en"_s << qint64(2) << forms({Category::one, Category::two}) << Category::two;
        QTest::newRow("ru 21 one") << u"ru"_s << qint64(21) << russian << Category::one;
        QTest::newRow("ru 22 few") << u"ru"_s << qint64(22) << russian << Category::few;
        QTest::newRow("ru 25 many") << u"ru"_s << qint64(25) << russian << Category::many;
        QTest::newRow("ru 11 many") << u"ru"_s << qint64(11) << russian << Category::many;
        // 11 is many in Russian. The text has no such form, so other is used and not one, although
        // the number ends in 1.
        QTest::newRow("ru 11 without many") << u"ru"_s << qint64(11) << oneOther << Category::other;
        QTest::newRow("ar 2 dual") << u"ar"_s << qint64(2) << forms({Category::one, Category::two, Category::few})
                                   << Category::two;
        // A missing dual falls to few before it falls to other, so the order of fallbacks matters
        // for this row.
        QTest::newRow("ar 2 without two: few")
            << u"ar"_s << qint64(2) << forms({Category::one, Category::few}) << Category::few;
        // No such step exists for 0: it goes to other and does not borrow one or two.
        QTest::newRow("ar 0 without zero")
            << u"ar"_s << qint64(0) << forms({Category::one, Category::two}) << Category::other;
        // few is present, but 11 may not use it: a missing many leads to other.
        QTest::newRow("ar 11 without many") << u"ar"_s << qint64(11) << forms({Category::few}) << Category::other;
        QTest::newRow("ar 103 few") << u"ar"_s << qint64(103) << forms({Category::few}) << Category::few;
        // 1 has the category one in Persian, yet a text written with a single form still has to
        // work.
        QTest::newRow("fa 1 only other") << u"fa"_s << qint64(1) << forms({}) << Category::other;
        QTest::newRow("es million many") << u"es"_s << qint64(1000000) << forms({Category::one, Category::many})
                                         << Category::many;
        QTest::newRow("es million without many") << u"es"_s << qint64(1000000) << oneOther << Category::other;
        // The exact match on 2 does not extend to -2, so the two form is passed over and English's
        // own category, other, decides.
        QTest::newRow("negative count") << u"en"_s << qint64(-2) << forms({Category::two}) << Category::other;
    }

    void choosesTheForm()
    {
        QFETCH(QString, language);
        QFETCH(qint64, count);
        // Declares a local variable that hides the helper function forms() for the rest of this
        // slot.
        QFETCH(app::PluralFormSet, forms);
        QFETCH(app::PluralCategory, form);
        QCOMPARE(app::choosePluralForm(language, count, forms), form);
    }

    // What a reader sees for the count keys at the numbers where the languages'
    // rules turn: the dual, 3 to 10, 11 to 99 and 100 in Arabic; 21, 22 and 25 and
    // the teens in Russian; 0 in French and Portuguese.
    void countKeysAcrossNumbers_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key");
        // The arguments of the text in order, with the count first and anything else, such as a
        // file name or a size, after it.
        QTest::addColumn<QVariantList>("values");
        QTest::addColumn<QString>("expected");
        // Entry i here belongs to text i in every table below. A table with too few texts still
        // compiles and leaves empty strings at its end, so a change to this list means changing
        // all of them in step.
        constexpr std::array<int, 11> kNumbers{0, 1, 2, 3, 5, 11, 21, 22, 25, 100, 111};
        // Makes one row per number, with the count placed in front of the values in after. A row's
        // name joins its language, key and number, as in "ru vaultRecordsCount 21", so a failing
        // sentence can be found at once.
        const auto rows = [&](const QString& language, const QString& key, const QVariantList& after,
                              const std::array<QString, 11>& texts) {
            for (std::size_t i = 0; i < kNumbers.size(); ++i) {
                QTest::addRow("%s %s %d", qPrintable(language), qPrintable(key), kNumbers[i])
                    << language << key << (QVariantList{qint64(kNumbers[i])} + after) << texts[i];
            }
        };
        // U+200F, the right-to-left mark, is invisible but part of the text. In these tables it
        // stands before Arabic and Persian forms that begin with a digit, which has no strong
        // direction of its own. Forms that begin with a letter do without it.
        const QString rlm(u'\u200F');
        // 1 and 2 are written in words with no digit. 0 uses the same noun as 100, 3 and 5 share
        // the plural, and 111 returns to the noun of 11.
        rows(u"ar"_s, u"vaultRecordsCount"_s, {},
             {rlm + u"0 سجل", u"سجل واحد"_s, u"سجلان"_s, rlm + u"3 سجلات", rlm + u"5 سجلات", rlm + u"11 سجلًا",
              rlm + u"21 سجلًا", rlm + u"22 سجلًا", rlm + u"25 سجلًا", rlm + u"100 سجل", rlm + u"111 سجلًا"});
        // The noun is the same at each number, so one and other can't be told apart by the wording
        // here.
        rows(u"bn"_s, u"vaultRecordsCount"_s, {},
             {u"0 রেকর্ড"_s, u"1 রেকর্ড"_s, u"2 রেকর্ড"_s, u"3 রেকর্ড"_s, u"5 রেকর্ড"_s, u"11 রেকর্ড"_s,
              u"21 রেকর্ড"_s, u"22 রেকর্ড"_s, u"25 রেকর্ড"_s, u"100 রেকর্ড"_s, u"111 রেকর্ড"_s});
        rows(u"en"_s, u"vaultRecordsCount"_s, {},
             {u"0 records"_s, u"1 record"_s, u"2 records"_s, u"3 records"_s, u"5 records"_s, u"11 records"_s,
              u"21 records"_s, u"22 records"_s, u"25 records"_s, u"100 records"_s, u"111 records"_s});
        rows(u"es"_s, u"vaultRecordsCount"_s, {},
             {u"0 registros"_s, u"1 registro"_s, u"2 registros"_s, u"3 registros"_s, u"5 registros"_s,
              u"11 registros"_s, u"21 registros"_s, u"22 registros"_s, u"25 registros"_s, u"100 registros"_s,
              u"111 registros"_s});
        // One noun throughout and each form starts with the digit, so each carries the mark.
        rows(u"fa"_s, u"vaultRecordsCount"_s, {},
             {rlm + u"0 رکورد", rlm + u"1 رکورد", rlm + u"2 رکورد", rlm + u"3 رکورد", rlm + u"5 رکورد",
              rlm + u"11 رکورد", rlm + u"21 رکورد", rlm + u"22 رکورد", rlm + u"25 رکورد", rlm + u"100 رکورد",
              rlm + u"111 رکورد"});
        // 0 takes the singular, "0 fiche", where English has "0 records".
        rows(u"fr"_s, u"vaultRecordsCount"_s, {},
             {u"0 fiche"_s, u"1 fiche"_s, u"2 fiches"_s, u"3 fiches"_s, u"5 fiches"_s, u"11 fiches"_s,
              u"21 fiches"_s, u"22 fiches"_s, u"25 fiches"_s, u"100 fiches"_s, u"111 fiches"_s});
        rows(u"pt"_s, u"vaultRecordsCount"_s, {},
             {u"0 registro"_s, u"1 registro"_s, u"2 registros"_s, u"3 registros"_s, u"5 registros"_s,
              u"11 registros"_s, u"21 registros"_s, u"22 registros"_s, u"25 registros"_s, u"100 registros"_s,
              u"111 registros"_s});
        // Three nouns alternate: 1 and 21 share the first, 2, 3 and 22 the second, and the rest,
        // with 0 and 11 among them, the third.
        rows(u"ru"_s, u"vaultRecordsCount"_s, {},
             {u"0 записей"_s, u"1 запись"_s, u"2 записи"_s, u"3 записи"_s, u"5 записей"_s, u"11 записей"_s,
              u"21 запись"_s, u"22 записи"_s, u"25 записей"_s, u"100 записей"_s, u"111 записей"_s});
        rows(u"tr"_s, u"vaultRecordsCount"_s, {},
             {u"0 kayıt"_s, u"1 kayıt"_s, u"2 kayıt"_s, u"3 kayıt"_s, u"5 kayıt"_s, u"11 kayıt"_s, u"21 kayıt"_s,
              u"22 kayıt"_s, u"25 kayıt"_s, u"100 kayıt"_s, u"111 kayıt"_s});

        // Here 11 and 100 have the same noun, while vaultRecordsCount keeps them apart. A correct
        // noun for one key therefore says nothing about another.
        rows(u"ar"_s, u"pinWipeAttempts"_s, {},
             {rlm + u"0 محاولة", u"محاولة واحدة"_s, u"محاولتان"_s, rlm + u"3 محاولات", rlm + u"5 محاولات",
              rlm + u"11 محاولة", rlm + u"21 محاولة", rlm + u"22 محاولة", rlm + u"25 محاولة", rlm + u"100 محاولة",
              rlm + u"111 محاولة"});
        rows(u"ru"_s, u"pinWipeAttempts"_s, {},
             {u"0 попыток"_s, u"1 попытка"_s, u"2 попытки"_s, u"3 попытки"_s, u"5 попыток"_s, u"11 попыток"_s,
              u"21 попытка"_s, u"22 попытки"_s, u"25 попыток"_s, u"100 попыток"_s, u"111 попыток"_s});

        // At 0 the question speaks of the messages without a number. The sentences start with a
        // letter, so there is no direction mark even where a digit follows later.
        rows(u"ar"_s, u"deleteMessagesQuestion"_s, {},
             {u"هل تريد حذف الرسائل؟"_s, u"هل تريد حذف رسالة واحدة؟"_s, u"هل تريد حذف الرسالتين؟"_s,
              u"هل تريد حذف 3 رسائل؟"_s, u"هل تريد حذف 5 رسائل؟"_s, u"هل تريد حذف 11 رسالة؟"_s,
              u"هل تريد حذف 21 رسالة؟"_s, u"هل تريد حذف 22 رسالة؟"_s, u"هل تريد حذف 25 رسالة؟"_s,
              u"هل تريد حذف 100 رسالة؟"_s, u"هل تريد حذف 111 رسالة؟"_s});
        rows(u"fr"_s, u"deleteMessagesQuestion"_s, {},
             {u"Supprimer 0 message\u202F?"_s, u"Supprimer 1 message\u202F?"_s, u"Supprimer 2 messages\u202F?"_s,
              u"Supprimer 3 messages\u202F?"_s, u"Supprimer 5 messages\u202F?"_s, u"Supprimer 11 messages\u202F?"_s,
              u"Supprimer 21 messages\u202F?"_s, u"Supprimer 22 messages\u202F?"_s, u"Supprimer 25 messages\u202F?"_s,
              u"Supprimer 100 messages\u202F?"_s, u"Supprimer 111 messages\u202F?"_s});
        rows(u"ru"_s, u"deleteMessagesQuestion"_s, {},
             {u"Удалить 0 сообщений?"_s, u"Удалить 1 сообщение?"_s, u"Удалить 2 сообщения?"_s,
              u"Удалить 3 сообщения?"_s, u"Удалить 5 сообщений?"_s, u"Удалить 11 сообщений?"_s,
              u"Удалить 21 сообщение?"_s, u"Удалить 22 сообщения?"_s, u"Удалить 25 сообщений?"_s,
              u"Удалить 100 сообщений?"_s, u"Удалить 111 сообщений?"_s});

        // 0, 1 and 2 have wordings of their own without a digit, and from 3 on the number leads
        // the text.
        rows(u"ar"_s, u"importResultMessages"_s, {},
             {u"لا رسائل جديدة"_s, u"رسالة جديدة واحدة"_s, u"رسالتان جديدتان"_s, rlm + u"3 رسائل جديدة",
              rlm + u"5 رسائل جديدة", rlm + u"11 رسالة جديدة", rlm + u"21 رسالة جديدة", rlm + u"22 رسالة جديدة",
              rlm + u"25 رسالة جديدة", rlm + u"100 رسالة جديدة", rlm + u"111 رسالة جديدة"});
        rows(u"es"_s, u"importResultMessages"_s, {},
             {u"0 mensajes nuevos"_s, u"1 mensaje nuevo"_s, u"2 mensajes nuevos"_s, u"3 mensajes nuevos"_s,
              u"5 mensajes nuevos"_s, u"11 mensajes nuevos"_s, u"21 mensajes nuevos"_s, u"22 mensajes nuevos"_s,
              u"25 mensajes nuevos"_s, u"100 mensajes nuevos"_s, u"111 mensajes nuevos"_s});
        // The adjective changes along with the noun: 21 takes the same pair as 1, while 2 and 5
        // share the adjective and differ in the noun.
        rows(u"ru"_s, u"importResultMessages"_s, {},
             {u"0 новых сообщений"_s, u"1 новое сообщение"_s, u"2 новых сообщения"_s, u"3 новых сообщения"_s,
              u"5 новых сообщений"_s, u"11 новых сообщений"_s, u"21 новое сообщение"_s, u"22 новых сообщения"_s,
              u"25 новых сообщений"_s, u"100 новых сообщений"_s, u"111 новых сообщений"_s});

        // The first file's name shows wherever the form can be read for a single file.
        const QVariantList file{u"a.txt"_s};
        rows(u"ar"_s, u"dropLockPrompt"_s, file,
             {u"لم يُستلم أي ملف"_s, u"تم استلام ملف: a.txt"_s, u"تم استلام ملفين"_s, u"تم استلام 3 ملفات"_s,
              u"تم استلام 5 ملفات"_s, u"تم استلام 11 ملفًا"_s, u"تم استلام 21 ملفًا"_s, u"تم استلام 22 ملفًا"_s,
              u"تم استلام 25 ملفًا"_s, u"تم استلام 100 ملف"_s, u"تم استلام 111 ملفًا"_s});
        rows(u"fr"_s, u"dropLockPrompt"_s, file,
             {u"Aucun fichier reçu"_s, u"Fichier reçu\u00A0: a.txt"_s, u"Fichiers reçus\u00A0: 2"_s,
              u"Fichiers reçus\u00A0: 3"_s, u"Fichiers reçus\u00A0: 5"_s, u"Fichiers reçus\u00A0: 11"_s,
              u"Fichiers reçus\u00A0: 21"_s, u"Fichiers reçus\u00A0: 22"_s, u"Fichiers reçus\u00A0: 25"_s,
              u"Fichiers reçus\u00A0: 100"_s, u"Fichiers reçus\u00A0: 111"_s});
        // 21 falls in the same category as 1, so it gets the form with the name and shows both the
        // number and a.txt. 2, 5 and 11 show the number alone.
        rows(u"ru"_s, u"dropLockPrompt"_s, file,
             {u"Получено файлов: 0"_s, u"Получен 1 файл: a.txt"_s, u"Получено файлов: 2"_s,
              u"Получено файлов: 3"_s, u"Получено файлов: 5"_s, u"Получено файлов: 11"_s,
              u"Получен 21 файл: a.txt"_s, u"Получено файлов: 22"_s, u"Получено файлов: 25"_s,
              u"Получено файлов: 100"_s, u"Получено файлов: 111"_s});

        // The size arrives as finished text and is inserted unchanged. Only the count in front of
        // it chooses the form.
        const QVariantList size{u"2 MB"_s};
        // The number follows a colon here, so the noun before it need not agree with it. That lets
        // 11 to 111 share one sentence, although they fall into both many and other.
        const QString arOrphans = u"عدد الملفات غير المرتبطة بأي رسالة أو سجل: %1 (2 MB). ستُحذف من هذا الجهاز "
                                  u"ومن النسخ الاحتياطية القادمة."_s;
        // This form does begin with the number, which is why the mark is needed again.
        const QString arFewOrphans = rlm + u"%1 ملفات (2 MB) غير مرتبطة بأي رسالة أو سجل. ستُحذف من هذا الجهاز "
                                           u"ومن النسخ الاحتياطية القادمة.";
        rows(u"ar"_s, u"storageDeleteOrphansMessage"_s, size,
             {u"الملفات غير المرتبطة بأي رسالة أو سجل (2 MB) ستُحذف من هذا الجهاز ومن النسخ الاحتياطية القادمة."_s,
              u"ملف واحد (2 MB) غير مرتبط بأي رسالة أو سجل. سيُحذف من هذا الجهاز ومن النسخ الاحتياطية القادمة."_s,
              u"ملفان (2 MB) غير مرتبطين بأي رسالة أو سجل. سيُحذفان من هذا الجهاز ومن النسخ الاحتياطية القادمة."_s,
              arFewOrphans.arg(3), arFewOrphans.arg(5), arOrphans.arg(11), arOrphans.arg(21), arOrphans.arg(22),
              arOrphans.arg(25), arOrphans.arg(100), arOrphans.arg(111)});
        // The verb agrees as well: this form has the singular, the next two the plural. At 21 the
        // sentence is thus singular with a two-digit number.
        const QString ruOne =
            u"%1 файл без сообщения или записи (2 MB) будет удалён с этого устройства и из следующих резервных копий."_s;
        const QString ruFew =
            u"%1 файла без сообщения или записи (2 MB) будут удалены с этого устройства и из следующих резервных копий."_s;
        const QString ruMany = u"%1 файлов без сообщения или записи (2 MB) будут удалены с этого устройства и из "
                               u"следующих резервных копий."_s;
        // Follows kNumbers position by position: many for 0, one for 1, few for 2 and 3, and many
        // again from 5 until 21.
        rows(u"ru"_s, u"storageDeleteOrphansMessage"_s, size,
             {ruMany.arg(0), ruOne.arg(1), ruFew.arg(2), ruFew.arg(3), ruMany.arg(5), ruMany.arg(11), ruOne.arg(21),
              ruFew.arg(22), ruMany.arg(25), ruMany.arg(100), ruMany.arg(111)});
    }

    void countKeysAcrossNumbers()
    {
        QFETCH(QString, language);
        QFETCH(QString, key);
        QFETCH(QVariantList, values);
        QFETCH(QString, expected);
        const auto l10n = app::lookupAppLocalizations({language, {}, {}});
        // Reaches the text by its key and a list of values, so this one slot can serve texts with
        // different parameters.
        QCOMPARE(app::detail::catalogueText(*l10n, key, values), expected);
    }

    void countsPastThirtyTwoBits()
    {
        // The last two digits must survive the whole way into the sentence: 21 gives the Russian
        // singular noun, and 11 in the next line the Arabic many form. The digits are printed
        // without grouping.
        QCOMPARE(catalogue(u"ru")->vaultRecordsCount(10000000021LL), u"10000000021 запись"_s);
        QCOMPARE(catalogue(u"ar")->vaultRecordsCount(10000000011LL), u"\u200F10000000011 سجلًا"_s);
        // An exact million is many in French, and that form adds "de" before the noun.
        QCOMPARE(catalogue(u"fr")->vaultRecordsCount(2000000), u"2000000 de fiches"_s);
    }

    void foldersAndTrees()
    {
        QCOMPARE(catalogue(u"tr")->vaultFoldersCount(1), u"1 klasör"_s);
        QCOMPARE(catalogue(u"bn")->vaultFoldersCount(1), u"1 ফোল্ডার"_s);
        QCOMPARE(catalogue(u"fa")->vaultFoldersCount(1), u"\u200F1 پوشه"_s);
        // The dual is a single word without a digit. 12 in the next line is many, so it shows its
        // number and starts with the direction mark.
        QCOMPARE(catalogue(u"ar")->vaultFoldersCount(2), u"مجلدان"_s);
        QCOMPARE(catalogue(u"ar")->vaultFoldersCount(12), u"\u200F12 مجلدًا"_s);
    }

    void deletingAnEmptyTreeUsesTheZeroForm()
    {
        // Holds for each language, whether its own category for 0 is zero, one, many or other.
        // Counts of 0 must not mention records, so the digit may not appear.
        for (const QString& code : app::catalogueLanguageCodes()) {
            const auto l10n = app::lookupAppLocalizations({code, {}, {}});
            const QString zero = l10n->vaultDeleteSelectedTreeMessage(0);
            QVERIFY2(!zero.contains(u'0'), qPrintable(code));
            // Guards the other side: a message that left out the number in every case would pass
            // the check above.
            QVERIFY2(l10n->vaultDeleteSelectedTreeMessage(7).contains(u'7'), qPrintable(code));
        }
        QCOMPARE(catalogue(u"en")->vaultDeleteSelectedTreeMessage(0),
                 u"The selected folders will be removed from this device and from future backups."_s);
        QCOMPARE(catalogue(u"en")->vaultDeleteSelectedTreeMessage(1),
                 u"The selected folders and 1 record will be removed from this device and from future backups."_s);
        // In these languages 1 and 5 differ in the digit alone, so swapping it must turn one text
        // into the other. This works only while no other 5 stands in the sentence.
        for (const char16_t* code : {u"bn", u"fa", u"tr"}) {
            const auto l10n = catalogue(code);
            QCOMPARE(l10n->vaultDeleteSelectedTreeMessage(1),
                     l10n->vaultDeleteSelectedTreeMessage(5).replace(u'5', u'1'));
        }
        QCOMPARE(catalogue(u"ru")->vaultDeleteSelectedTreeMessage(5),
                 u"Выбранные папки и 5 записей будут удалены с этого устройства и из следующих резервных копий."_s);
        // Arabic joins the dual to the preceding word and shows no digit. The two checks after it
        // separate the noun for 100, which is other, from the noun for 15, which is many.
        QCOMPARE(catalogue(u"ar")->vaultDeleteSelectedTreeMessage(2),
                 u"ستُحذف المجلدات المحددة وسجلان من هذا الجهاز ومن النسخ الاحتياطية القادمة."_s);
        QCOMPARE(catalogue(u"ar")->vaultDeleteSelectedTreeMessage(100),
                 u"ستُحذف المجلدات المحددة و100 سجل من هذا الجهاز ومن النسخ الاحتياطية القادمة."_s);
        QCOMPARE(catalogue(u"ar")->vaultDeleteSelectedTreeMessage(15),
                 u"ستُحذف المجلدات المحددة و15 سجلًا من هذا الجهاز ومن النسخ الاحتياطية القادمة."_s);
    }

    void wipeThresholds()
    {
        const auto en = catalogue(u"en");
        QCOMPARE(en->pinWipeAttempts(1), u"1 attempt"_s);
        QCOMPARE(en->pinWipeAttempts(3), u"3 attempts"_s);
        QCOMPARE(catalogue(u"tr")->pinWipeAttempts(1), u"1 deneme"_s);
        QCOMPARE(catalogue(u"fa")->pinWipeAttempts(1), u"\u200F1 تلاش"_s);
        // This text keeps the digit at 0, in contrast to the tree message, and French and
        // Portuguese put the noun in the singular.
        QCOMPARE(catalogue(u"fr")->pinWipeAttempts(0), u"0 tentative"_s);
        QCOMPARE(catalogue(u"pt")->pinWipeAttempts(0), u"0 tentativa"_s);
        QCOMPARE(catalogue(u"bn")->pinWipeAttempts(1), catalogue(u"bn")->pinWipeAttempts(5).replace(u'5', u'1'));
    }

    // The loop at the end takes the languages that count 0 as one. They would pick the form with
    // the file name for an empty drop unless another form steps in first.
    void droppedFiles()
    {
        const auto en = catalogue(u"en");
        QCOMPARE(en->dropLockPrompt(1, u"a.txt"_s), u"File received: a.txt"_s);
        QCOMPARE(en->dropLockPrompt(2, u"a.txt"_s), u"Files received: 2"_s);
        QCOMPARE(catalogue(u"pt")->dropLockPrompt(1, u"a.txt"_s), u"Arquivo recebido: a.txt"_s);
        QCOMPARE(catalogue(u"bn")->dropLockPrompt(1, u"a.txt"_s), u"ফাইল পাওয়া গেছে: a.txt"_s);
        QCOMPARE(catalogue(u"fa")->dropLockPrompt(1, u"a.txt"_s), u"فایل دریافت شد: a.txt"_s);
        QCOMPARE(catalogue(u"tr")->dropLockPrompt(3, u"a.txt"_s), u"Alınan dosya: 3"_s);
        // No count of a drop is 0, and a form that names the file never stands for no file.
        for (const char16_t* code : {u"bn", u"fa", u"fr", u"pt"})
            QVERIFY(!catalogue(code)->dropLockPrompt(0, u"a.txt"_s).contains(u"a.txt"_s));
    }

    // Each catalogue chooses by its own language, whatever the process's locale.
    void formsFollowTheCatalogueNotTheSystem()
    {
        // A default-constructed QLocale is a copy of the current default, kept here so that it can
        // be put back.
        const QLocale saved;
        QLocale::setDefault(QLocale(QLocale::Russian));
        // 21 tells the two languages apart: it is one in Russian and other in English. A choice
        // made by the process's locale would give "21 record".
        const QString english = catalogue(u"en")->vaultRecordsCount(21);
        // Restored before the comparison, because a failing QCOMPARE leaves the slot at once and
        // later tests would then run with the Russian default.
        QLocale::setDefault(saved);
        QCOMPARE(english, u"21 records"_s);
    }
};

QV_TEST_CLASS(CataloguePluralTest)
#include "catalogue_plural_test.moc"
