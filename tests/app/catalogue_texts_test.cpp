/*
 * Checks the generated localization classes against the JSON tables and against texts written out
 * by hand. Two tests walk the tables key by key, look each text up by name in the compiled
 * catalogue and compare it with the table's text, with placeholders filled by a small
 * reimplementation here. The others call catalogue members directly and compare the results with
 * literals or look for marks, line breaks and names in them. The tests share no state: a test
 * obtains its catalogues through one helper and lets them go when it ends. The two table-driven
 * tests get their rows from the slot with the same name and the suffix _data, which Qt Test runs
 * first.
 */
#include "app/generated/app_localizations.h"
#include "app/generated/catalogue_locale.h"
#include "base/json.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <map>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The path climbs two directories from whatever dataPath resolves against. cleanPath folds the
// ".." parts as text without looking at the disk, so a missing table shows up when readTable opens
// it, not here.
QString tablePath(const QString& name)
{
    return QDir::cleanPath(qvtest::dataPath(u"../../app/generated/catalogue/"_s + name));
}

// Reads and parses the table again on each call; nothing is cached. A table that cannot be opened
// ends the whole test program through qFatal, because QVERIFY leaves the function with a plain
// return and cannot be used where a value has to be returned.
base::Json readTable(const QString& name)
{
    QFile file(tablePath(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing catalogue table %s", qPrintable(name));
    return base::parseJson(file.readAll(), name);
}

// Builds a catalogue from the language alone; the other two parts of the locale stay empty. The
// caller owns the result. The tests dereference it without checking for null, so the language has
// to be one that the lookup knows.
std::unique_ptr<app::AppLocalizations> catalogue(const QString& language)
{
    return app::lookupAppLocalizations({language, {}, {}});
}

// Lets the tests pass u"fr" directly. With no length given, fromUtf16 reads up to the terminating
// null, so the argument must be a null-terminated string.
std::unique_ptr<app::AppLocalizations> catalogue(const char16_t* language)
{
    return catalogue(QString::fromUtf16(language));
}

// The text a table gives, with its placeholders filled as the catalogue would.
QString fill(QString text, const std::map<QString, QString>& values)
{
    // A placeholder that the text lacks is skipped without complaint, and one that occurs twice is
    // filled twice, so comparing with this result cannot reveal either case;
    // placeholdersInEveryLanguage counts the values separately for that reason.
    for (const auto& [name, value] : values)
        text.replace(u'{' + name + u'}', value);
    // Doubled braces stand for single ones, so "{{x}}" reads "{x}" even when there are no values;
    // that is why plain texts go through here with an empty map. The step also runs over the
    // values already inserted, so they must contain no doubled braces. The ones built in
    // placeholdersInEveryLanguage contain no braces.
    return text.replace(u"{{"_s, u"{"_s).replace(u"}}"_s, u"}"_s);
}

} // namespace

// Has no data members, so the tests do not depend on the order they run in. QCOMPARE and QVERIFY
// leave a slot at the first failure, so in the loops over languages the ones after a failing
// language go unchecked in that run; the messages carry the language and key to show where it
// stopped.
class CatalogueTextsTest : public QObject
{
    Q_OBJECT

private slots:
    // Every key of the English table exists in every language's table and class,
    // and each class says what its table says.
    void everyKeyInEveryLanguage()
    {
        const base::Json parameters = readTable(u"parameters.json"_s);
        const base::Json english = readTable(u"en.json"_s);
        QStringList keys;
        for (const auto& [key, value] : english.items())
            keys.append(QString::fromStdString(key));
        // Lists compare in order, so the generated key list has to follow the order in which the
        // parsed English table iterates, not merely hold the same keys.
        QCOMPARE(app::detail::catalogueKeys(), keys);

        for (const QString& language : app::catalogueLanguageCodes()) {
            const base::Json table = readTable(language + u".json");
            // Together with the contains check below, this also rules out extra keys: if English
            // has 3 keys, the table has 3 entries and all 3 English keys are found in it, there is
            // no room for a key that English lacks. The cast gives QCOMPARE two operands of one
            // type.
            QCOMPARE(static_cast<qsizetype>(table.size()), keys.size());
            const auto l10n = catalogue(language);
            for (const QString& key : keys) {
                const std::string name = key.toStdString();
                const QString where = language + u": " + key;
                // Presence is checked before the skip below, so keys whose texts take values are
                // covered here as well, although their wording is compared elsewhere.
                QVERIFY2(table.contains(name), qPrintable(where));
                if (parameters.contains(name))
                    continue; // texts with values: placeholdersInEveryLanguage
                const QString text = app::detail::catalogueText(*l10n, key);
                // catalogueText answers an unknown name with a null string, so an empty result is
                // reported with its language and key before the wording is compared.
                QVERIFY2(!text.isEmpty(), qPrintable(where));
                QCOMPARE(text, fill(base::toQString(table[name].get<std::string>()), {}));
            }
        }
    }

    // Every value reaches the text in every language, each once, wherever the
    // language puts it; a value is never trimmed or changed.
    void placeholdersInEveryLanguage()
    {
        const base::Json parameters = readTable(u"parameters.json"_s);
        for (const QString& language : app::catalogueLanguageCodes()) {
            const base::Json table = readTable(language + u".json");
            const auto l10n = catalogue(language);
            for (const auto& [name, signature] : parameters.items()) {
                const QString key = QString::fromStdString(name);
                const QString where = language + u": " + key;
                // The same values are kept twice: values goes to catalogueText, which takes them
                // by position in the order of the signature, and shown goes to fill, which finds
                // them by name. Both must be extended for each parameter, or the two sides of the
                // comparison would drift apart.
                QVariantList values;
                std::map<QString, QString> shown;
                bool plural = false;
                bool countShown = true;
                int index = 0;
                for (const auto& [parameter, type] : signature.items()) {
                    const QString kind = QString::fromStdString(type.get<std::string>());
                    const QString parameterName = QString::fromStdString(parameter);
                    if (kind.startsWith(u"text")) {
                        // The spaces at both ends would reveal trimming and the angle brackets
                        // would reveal escaping. The index keeps the values apart: the first
                        // parameter gives " <0 ‹x›> ", the second " <1 ‹x›> ", and neither occurs
                        // inside the other, so counting one does not pick up the other.
                        const QString value = u" <%1 ‹x›> "_s.arg(index);
                        values.append(value);
                        shown[parameterName] = value;
                    } else {
                        plural = plural || kind.startsWith(u"count");
                        // Goes false just for a kind spelled exactly "count, optional"; for texts
                        // and plain integers it keeps its value. It is used below only when plural
                        // is set.
                        countShown = countShown && kind != u"count, optional";
                        // A count past the exact forms, which no text writes by itself.
                        values.append(qint64(7000000 + index));
                        // The number is expected as plain ASCII digits without grouping, so
                        // 7000000 has to appear in the text as "7000000".
                        shown[parameterName] = QString::number(7000000 + index);
                    }
                    // Advances for texts and numbers alike, so a signature of a count followed by
                    // a text gives 7000000 and then " <1 ‹x›> ".
                    ++index;
                }
                const QString text = app::detail::catalogueText(*l10n, key, values);
                QVERIFY2(!text.isEmpty(), qPrintable(where));
                // A plural's table entry is an object of forms rather than one string, so it has
                // no single text to compare with. For it the test looks for 7000000 alone, the
                // value given to the first parameter, which means a count has to come first in its
                // signature.
                if (!plural) {
                    QCOMPARE(text, fill(base::toQString(table[name].get<std::string>()), shown));
                    for (const auto& [parameter, type] : signature.items()) {
                        const bool optional = type.get<std::string>().find("optional") != std::string::npos;
                        const QString value = shown[QString::fromStdString(parameter)];
                        // Comparing with fill passes even if the table forgets a placeholder or
                        // repeats it, since both sides then agree. Counting the value catches both
                        // mistakes. An optional parameter may be left out, so its value is not
                        // counted.
                        if (!optional)
                            QVERIFY2(text.count(value) == 1, qPrintable(where + u" " + value));
                    }
                } else if (countShown) {
                    // A count many numbers share is always shown.
                    QVERIFY2(text.contains(QString::number(7000000)), qPrintable(where));
                }
            }
        }
    }

    void valuesAreInsertedUnchanged()
    {
        const auto en = catalogue(u"en");
        // An empty value leaves the words around it as they are: the colon and the space after it
        // stay, and so do the quotation marks in the next text.
        QCOMPARE(en->alreadyInContacts(QString()), u"Already in contacts: "_s);
        QCOMPARE(en->pairLockPrompt(QString()), u"Connect \"\"?"_s);
        QCOMPARE(en->qvDataConsentTitle(QString()), u"Data request from "_s);
        // The value itself looks like a placeholder and has spaces and a line break at its ends.
        // It has to come back as it was given, which shows that inserted values are not searched
        // for placeholders again.
        QCOMPARE(en->alreadyInContacts(u"  {name}\n"_s), u"Already in contacts:   {name}\n"_s);
        // English has one wording here whatever the number, so 1 gives "Delete 1 messages?" rather
        // than a singular, and -3 keeps its minus sign.
        QCOMPARE(en->deleteMessagesQuestion(1), u"Delete 1 messages?"_s);
        QCOMPARE(en->deleteMessagesQuestion(-3), u"Delete -3 messages?"_s);
        QCOMPARE(en->importResultMessages(1), u"1 new messages"_s);
        QCOMPARE(en->encryptedCountOfTotal(3, 10), u"Encrypted 3 of 10"_s);
        QCOMPARE(en->seedVerifyWordLabel(1), u"Word #1"_s);
        QCOMPARE(en->seedNeed12Words(0), u"12 words required, entered: 0"_s);
        QCOMPARE(en->encryptFileMessage(u"a.pdf"_s, u"Ann"_s),
                 u"\"a.pdf\" will be encrypted into a .qvf container that only \"Ann\" and you can open."_s);
        for (const QString& language : app::catalogueLanguageCodes()) {
            const auto l10n = catalogue(language);
            // An empty argument and the system's name give the same text, and that text contains
            // the name. The message therefore states the requirement even when the caller has
            // nothing to pass.
            QCOMPARE(l10n->vaultPasskeyUnsupportedOs(QString()), l10n->vaultPasskeyUnsupportedOs(u"Windows 11 24H2"_s));
            QVERIFY(l10n->vaultPasskeyUnsupportedOs(QString()).contains(u"Windows 11 24H2"_s));
        }
    }

    // Integers are ASCII digits in every language, also where the language's own
    // text writes its own digits.
    void integersAreAsciiDigits()
    {
        // The ranges cover the digits of Arabic, Persian and Bengali, 0 to 9 in each block.
        const QRegularExpression nonAsciiDigit(u"[\\x{0660}-\\x{0669}\\x{06F0}-\\x{06F9}\\x{09E6}-\\x{09EF}]"_s);
        for (const QString& language : app::catalogueLanguageCodes()) {
            const auto l10n = catalogue(language);
            // 1234 is long enough to be grouped, so finding "1234" unbroken also shows that no
            // thousands separator is put in.
            QVERIFY(l10n->encryptedCountOfTotal(1234, 5678).contains(u"1234"_s));
            QVERIFY(l10n->vaultTotpExpiresIn(29).contains(u"29"_s));
            // Here the whole text is searched, not just the filled-in numbers, so a digit of the
            // language's own script in the fixed words would fail as well.
            QVERIFY(!l10n->vaultBatchSavedCount(3, 9).contains(nonAsciiDigit));
        }
        // A line with a filled-in number writes its own numbers in ASCII too.
        QCOMPARE(catalogue(u"fa")->seedNeed12Words(0), u"12 کلمه لازم است، واردشده: 0"_s);
        QCOMPARE(catalogue(u"bn")->seedNeed12Words(0), u"12টি শব্দ প্রয়োজন, লেখা হয়েছে: 0"_s);
        QVERIFY(catalogue(u"ar")->seedNeed12Words(3).startsWith(u"يلزم إدخال 12 كلمة"_s));
    }

    // Languages put the values in their own order.
    void tellingRows_data()
    {
        // The texts are produced while the rows are being built, so tellingRows compares two
        // finished strings. A row is named after the language and the member it calls, which is
        // what a failure report shows.
        QTest::addColumn<QString>("actual");
        QTest::addColumn<QString>("expected");
        QTest::newRow("tr encryptedCountOfTotal")
            << catalogue(u"tr")->encryptedCountOfTotal(3, 10) << u"10 dosyadan 3 tanesi şifrelendi"_s;
        QTest::newRow("bn encryptedCountOfTotal")
            << catalogue(u"bn")->encryptedCountOfTotal(3, 10) << u"10-এর মধ্যে 3 এনক্রিপ্ট হয়েছে"_s;
        QTest::newRow("fr encryptedCountOfTotal")
            << catalogue(u"fr")->encryptedCountOfTotal(3, 10) << u"3 sur 10 chiffrés"_s;
        QTest::newRow("bn deleteMessagesQuestion")
            << catalogue(u"bn")->deleteMessagesQuestion(4) << u"4টি বার্তা মুছবেন?"_s;
        QTest::newRow("fa deleteMessagesQuestion")
            << catalogue(u"fa")->deleteMessagesQuestion(4) << u"\u200F4 پیام حذف شود؟"_s;
        QTest::newRow("ru deleteMessagesQuestion")
            << catalogue(u"ru")->deleteMessagesQuestion(4) << u"Удалить 4 сообщения?"_s;
        QTest::newRow("tr seedVerifyWordLabel") << catalogue(u"tr")->seedVerifyWordLabel(1) << u"1. kelime"_s;
        QTest::newRow("ru seedVerifyWordLabel") << catalogue(u"ru")->seedVerifyWordLabel(5) << u"Слово №5"_s;
        QTest::newRow("bn passkeySigningIn")
            << catalogue(u"bn")->passkeySigningIn(u"example.com"_s) << u"example.com-এ সাইন ইন হচ্ছে"_s;
        QTest::newRow("tr passkeySigningIn")
            << catalogue(u"tr")->passkeySigningIn(u"example.com"_s) << u"example.com sitesine giriş yapılıyor"_s;
        QTest::newRow("tr importBackupMessage")
            << catalogue(u"tr")->importBackupMessage(u"b.qvb"_s)
            << u"b.qvb dosyasındaki kişiler, yazışmalar ve ayarlar mevcut verilerle birleştirilecek."_s;
        QTest::newRow("fa loginAgreement")
            << catalogue(u"fa")->loginAgreement(u"T"_s, u"P"_s) << u"با ادامه، T و P ما را می\u200Cپذیرید"_s;
        QTest::newRow("bn qvDataConsentTitle")
            << catalogue(u"bn")->qvDataConsentTitle(u"S"_s) << u"S থেকে তথ্যের অনুরোধ"_s;
        QTest::newRow("tr qvDataConsentTitle") << catalogue(u"tr")->qvDataConsentTitle(u"S"_s) << u"S veri isteği"_s;
        QTest::newRow("fa qvDataSent") << catalogue(u"fa")->qvDataSent(u"S"_s) << u"داده\u200Cها به S ارسال شد"_s;
        QTest::newRow("tr qvLoginCopyCodeReturn")
            << catalogue(u"tr")->qvLoginCopyCodeReturn(u"S"_s) << u"Kodu kopyala ve S uygulamasını aç"_s;
        QTest::newRow("bn vaultBatchSavedCount")
            << catalogue(u"bn")->vaultBatchSavedCount(2, 5) << u"5টির মধ্যে 2টি সংরক্ষিত"_s;
        QTest::newRow("tr vaultBatchSavedCount")
            << catalogue(u"tr")->vaultBatchSavedCount(2, 5) << u"5 dosyadan 2 kaydedildi"_s;
        QTest::newRow("fa vaultBatchSavedCount")
            << catalogue(u"fa")->vaultBatchSavedCount(2, 5) << u"\u200F2 از 5 ذخیره شد"_s;
        QTest::newRow("tr vaultTotpExpiresIn")
            << catalogue(u"tr")->vaultTotpExpiresIn(9) << u"Kodun süresi 9 sn içinde doluyor"_s;
        QTest::newRow("ru vaultTotpExpiresIn")
            << catalogue(u"ru")->vaultTotpExpiresIn(9) << u"Код обновится через 9 с"_s;

        // Word order of the texts of the screens.
        QTest::newRow("tr vaultSentAt") << catalogue(u"tr")->vaultSentAt(u"12:30"_s) << u"12:30 gönderildi"_s;
        QTest::newRow("ru vaultCopiedToast")
            << catalogue(u"ru")->vaultCopiedToast(u"Адрес"_s) << u"Скопировано: Адрес"_s;
        QTest::newRow("en vaultCopiedToast") << catalogue(u"en")->vaultCopiedToast(u"Address"_s) << u"Address copied"_s;
        QTest::newRow("en vaultShareSendCount") << catalogue(u"en")->vaultShareSendCount(12) << u"Send (12)"_s;
        QTest::newRow("en selectedCount") << catalogue(u"en")->selectedCount(1000) << u"Selected: 1000"_s;
        QTest::newRow("en pairBiometricReason")
            << catalogue(u"en")->pairBiometricReason(u"App"_s) << u"Confirm connecting \"App\""_s;
        QTest::newRow("tr pairBiometricReason")
            << catalogue(u"tr")->pairBiometricReason(u"App"_s) << u"“App” bağlantısını onaylayın"_s;
        QTest::newRow("fr pairBiometricReason")
            << catalogue(u"fr")->pairBiometricReason(u"App"_s) << u"Confirmer la connexion de «\u00A0App\u00A0»"_s;
        // The error detail may be empty. The text then ends in its colon and space instead of
        // being replaced by another sentence.
        QTest::newRow("en keysLoadError empty")
            << catalogue(u"en")->keysLoadError(QString()) << u"Failed to load keys: "_s;
        QTest::newRow("en restoreBackupCloudFailed empty")
            << catalogue(u"en")->restoreBackupCloudFailed(QString()) << u"The storage server did not answer: "_s;
        QTest::newRow("en vaultRecordsImportedSkipped")
            << catalogue(u"en")->vaultRecordsImportedSkipped(3, 2) << u"Saved to Vault: 3, skipped: 2"_s;
        QTest::newRow("fr progressOfTotal")
            << catalogue(u"fr")->progressOfTotal(u"1 KB"_s, u"2 KB"_s) << u"1 KB sur 2 KB"_s;
        QTest::newRow("tr progressOfTotal") << catalogue(u"tr")->progressOfTotal(u"1"_s, u"2"_s) << u"1 / 2"_s;
        QTest::newRow("bn progressOfTotal") << catalogue(u"bn")->progressOfTotal(u"1"_s, u"2"_s) << u"2-এর মধ্যে 1"_s;
        QTest::newRow("ar storageDeleteFileMessage")
            << catalogue(u"ar")->storageDeleteFileMessage(u"a.pdf"_s, u"2 MB"_s)
            << u"سيُحذف الملف a.pdf (2 MB) من هذا الجهاز ومن النسخ الاحتياطية القادمة."_s;
        QTest::newRow("ru storageDeleteOrphansMessage")
            << catalogue(u"ru")->storageDeleteOrphansMessage(1, u"2 MB"_s)
            << u"1 файл без сообщения или записи (2 MB) будет удалён с этого устройства и из следующих резервных "
               u"копий."_s;
        QTest::newRow("tr qvLoginConsentTitle") << catalogue(u"tr")->qvLoginConsentTitle(u"S"_s) << u"S girişi"_s;
        QTest::newRow("tr qvWaitingFor") << catalogue(u"tr")->qvWaitingFor(u"S"_s) << u"S yanıtı bekleniyor…"_s;
        QTest::newRow("en qvWaitingFor") << catalogue(u"en")->qvWaitingFor(u"S"_s) << u"Waiting for S…"_s;
        QTest::newRow("en qvLoginRejected")
            << catalogue(u"en")->qvLoginRejected(u"Parlune Chat"_s) << u"Parlune Chat declined the sign-in."_s;
        QTest::newRow("ar qvLoginRejected") << catalogue(u"ar")->qvLoginRejected(u"S"_s) << u"رفض S تسجيل الدخول."_s;
        QTest::newRow("tr qvDataAddRecord") << catalogue(u"tr")->qvDataAddRecord(u"kart"_s) << u"kart ekle"_s;

        // Plural forms that the screens' texts define.
        const auto en = catalogue(u"en");
        // Zero has a wording of its own that says nothing about records, while 1 is written as a
        // digit with the singular noun. fixedWordsAndNames checks in every language that the text
        // for 0 contains no digit 0.
        QTest::newRow("en vaultDeleteFolderTreeMessage 0")
            << en->vaultDeleteFolderTreeMessage(0)
            << u"The folder will be removed from this device and from future backups."_s;
        QTest::newRow("en vaultDeleteFolderTreeMessage 1")
            << en->vaultDeleteFolderTreeMessage(1)
            << u"The folder and 1 record inside will be removed from this device and from future backups."_s;
        // Arabic has a dual, so for 2 the noun alone says how many there are and no digit is
        // written.
        QTest::newRow("ar vaultDeleteFolderTreeMessage 2")
            << catalogue(u"ar")->vaultDeleteFolderTreeMessage(2)
            << u"سيُحذف المجلد وسجلان بداخله من هذا الجهاز ومن النسخ الاحتياطية القادمة."_s;
        QTest::newRow("en vaultEnvelopeCopied 1")
            << en->vaultEnvelopeCopied(1) << u"Envelope with 1 record copied. Only you can open it"_s;
        // Russian chooses the form by the last digits. 5 and 25 end in 5 and take the form for
        // many; 21 ends in 1 and is not 11, so it takes the form for one and reads "21 запись".
        // That form therefore has to write its number out, as it serves more numbers than 1.
        QTest::newRow("ru vaultEnvelopeCopied 5") << catalogue(u"ru")->vaultEnvelopeCopied(5)
                                                  << u"Конверт с 5 записями скопирован. Открыть его можете только вы"_s;
        QTest::newRow("en composerVaultRecords 2") << en->composerVaultRecords(2) << u"Vault records: 2"_s;
        QTest::newRow("ru composerVaultRecords 3") << catalogue(u"ru")->composerVaultRecords(3) << u"Записи Сейфа: 3"_s;
        QTest::newRow("ar vaultRecordsMore 2") << catalogue(u"ar")->vaultRecordsMore(2) << u"سجلان آخران"_s;
        QTest::newRow("ru vaultRecordsMore 25") << catalogue(u"ru")->vaultRecordsMore(25) << u"ещё 25 записей"_s;
        QTest::newRow("en vaultRecordsReceivedTitle 1")
            << en->vaultRecordsReceivedTitle(1) << u"Record from the envelope"_s;
        QTest::newRow("ar vaultRecordsReceivedTitle 2")
            << catalogue(u"ar")->vaultRecordsReceivedTitle(2) << u"سجلان من المظروف"_s;
        QTest::newRow("ru vaultRecordsReceivedTitle 21")
            << catalogue(u"ru")->vaultRecordsReceivedTitle(21) << u"21 запись из конверта"_s;
        // The count chooses between "file" and "files" without being written. Zero takes the
        // plural wording, which suits a caller that does not know the number.
        QTest::newRow("en dropBiometricReason 1") << en->dropBiometricReason(1) << u"Accept the dropped file"_s;
        QTest::newRow("en dropBiometricReason 0") << en->dropBiometricReason(0) << u"Accept the dropped files"_s;

        // For each language, the first text belongs to qvDataLockPrompt called with S and T, and
        // the second to spellRevertAutocorrect called with W. The single letters make it easy to
        // see where a language puts its values; in Persian the first text opens with a
        // right-to-left mark because S is its first word.
        const std::map<QString, std::pair<QString, QString>> lockAndRevert{
            {u"ar"_s, {u"يطلب S سجلًا من «T»"_s, u"استعادة «W»"_s}},
            {u"bn"_s, {u"S “T” থেকে একটি রেকর্ড চাইছে"_s, u"“W” ফিরিয়ে আনুন"_s}},
            {u"en"_s, {u"S asks for a record from “T”"_s, u"Revert “W”"_s}},
            {u"es"_s, {u"S solicita un registro de «T»"_s, u"Restaurar «W»"_s}},
            {u"fa"_s, {u"\u200FS یک رکورد از «T» می\u200Cخواهد"_s, u"بازگرداندن «W»"_s}},
            {u"fr"_s, {u"S demande une fiche de «\u00A0T\u00A0»"_s, u"Rétablir «\u00A0W\u00A0»"_s}},
            {u"pt"_s, {u"S solicita um registro de “T”"_s, u"Restaurar “W”"_s}},
            {u"ru"_s, {u"S просит запись из раздела «T»"_s, u"Вернуть «W»"_s}},
            {u"tr"_s, {u"S, “T” bölümünden bir kayıt istiyor"_s, u"“W” olarak geri al"_s}},
        };
        for (const auto& [language, texts] : lockAndRevert) {
            const auto l10n = catalogue(language);
            QTest::addRow("%s qvDataLockPrompt", qPrintable(language))
                << l10n->qvDataLockPrompt(u"S"_s, u"T"_s) << texts.first;
            QTest::addRow("%s spellRevertAutocorrect", qPrintable(language))
                << l10n->spellRevertAutocorrect(u"W"_s) << texts.second;
        }
    }

    void tellingRows()
    {
        // QFETCH finds a column by the variable's name and checks its type, so both have to match
        // the addColumn calls in tellingRows_data.
        QFETCH(QString, actual);
        QFETCH(QString, expected);
        QCOMPARE(actual, expected);
    }

    void fixedWordsAndNames()
    {
        // Read with at(), which throws for a missing key, so a language added to the catalogue
        // also needs an entry here.
        const std::map<QString, QString> selectAll{
            {u"ar"_s, u"تحديد الكل"_s},       {u"bn"_s, u"সব নির্বাচন করুন"_s}, {u"en"_s, u"Select all"_s},
            {u"es"_s, u"Seleccionar todo"_s}, {u"fa"_s, u"انتخاب همه"_s},     {u"fr"_s, u"Tout sélectionner"_s},
            {u"pt"_s, u"Selecionar tudo"_s},  {u"ru"_s, u"Выбрать всё"_s},    {u"tr"_s, u"Tümünü seç"_s},
        };
        for (const QString& language : app::catalogueLanguageCodes()) {
            const auto l10n = catalogue(language);
            QCOMPARE(l10n->selectAll(), selectAll.at(language));
            QCOMPARE(l10n->betaLabel(), u"Beta"_s);
            QCOMPARE(l10n->languageEnglish(), u"English"_s);
            QCOMPARE(l10n->vaultFieldCvv(), u"CVV/CVC"_s);
            QCOMPARE(l10n->formatLinkUrlHint(), language == u"ar"   ? u"الرابط"_s
                                                : language == u"fa" ? u"نشانی"_s
                                                                    : u"URL"_s);
            QVERIFY(l10n->addressHeadline().contains(u"quillvane.app"_s));
            QVERIFY(l10n->addressOfHeadline(u"Ann"_s).contains(u"Ann"_s));
            QVERIFY(l10n->aboutSiteLabel().contains(u"Quillvane"_s));
            QVERIFY(l10n->biometricsQuestion().contains(u"Touch ID / Face ID"_s));
            QVERIFY(l10n->clipboardNoAddress().contains(u"qv1..."_s));
            QVERIFY(l10n->deriveExplain().contains(u"X25519"_s) && l10n->deriveExplain().contains(u"BIP-39"_s));
            QVERIFY(l10n->linkParluneBody().contains(u"Parlune Chat"_s));
            QVERIFY(l10n->seedPrintWarning().contains(u"USB"_s) && l10n->seedPrintWarning().contains(u"PDF"_s));
            // Two markers make one opening and closing pair, so a translation that drops one of
            // them fails.
            QVERIFY(l10n->appIntroStep3Title().count(u"**"_s) == 2);
            QVERIFY(l10n->appIntroAddStep2().contains(u"[icon]"_s));
            QVERIFY(l10n->vaultTotpEmptyHint().contains(u"Google Authenticator"_s));
            if (language != u"en") {
                // Other languages name each language by its own name.
                QCOMPARE(l10n->languageRussian(), u"Русский"_s);
                QCOMPARE(l10n->languagePersian(), u"فارسی"_s);
                QCOMPARE(l10n->languageBengali(), u"বাংলা"_s);
                QCOMPARE(l10n->languageTurkish(), u"Türkçe"_s);
            }
        }
        QCOMPARE(catalogue(u"en")->languageRussian(), u"Russian"_s);

        // Names and marks that the screens' texts keep in every language.
        const std::map<QString, QString> system{
            {u"en"_s, u"System"_s},  {u"fr"_s, u"Système"_s}, {u"es"_s, u"Sistema"_s},
            {u"pt"_s, u"Sistema"_s}, {u"tr"_s, u"Sistem"_s},  {u"ru"_s, u"Системный"_s},
        };
        // Walks the map rather than the catalogue's languages, so Arabic, Persian and Bengali are
        // not compared here.
        for (const auto& [language, text] : system)
            QCOMPARE(catalogue(language)->languageSystem(), text);
        for (const QString& language : app::catalogueLanguageCodes()) {
            const auto l10n = catalogue(language);
            const bool rightToLeft = language == u"ar" || language == u"fa";
            QCOMPARE(l10n->spellCloseTooltip(), u"Esc"_s);
            QVERIFY(l10n->vaultPasskeyProviderOff().contains(u"Quillvane"_s));
            QVERIFY(l10n->linkParluneTitle().contains(u"Parlune Chat"_s));
            QVERIFY(l10n->myAddressHeadline().contains(u"quillvane.app"_s));
            QVERIFY(l10n->addressShareFooter().contains(u"Quillvane"_s));
            // Compares two truth values, so it works both ways: the Russian text must contain the
            // arrows and no other language's text may. The same pattern is used below for
            // "(passkeys)", for a leading "[icon]" and for the direction of the arrows.
            QCOMPARE(l10n->formatConvertLayout().contains(u"⇧⇧"_s), language == u"ru");
            QCOMPARE(l10n->passkeyProviderTitle().contains(u"(passkeys)"_s), language == u"ru" || language == u"fa");
            QVERIFY(l10n->appIntroStep4Body().count(u"**"_s) == 2 && l10n->appIntroStep4Body().count(u"\n\n"_s) == 1);
            QCOMPARE(l10n->appIntroShareStep2().count(u"[icon]"_s), 2);
            QCOMPARE(l10n->appIntroShareStep2().startsWith(u"[icon]"_s), language == u"tr" || language == u"bn");
            // Empty for left-to-right languages, so the searches below serve every language: in
            // Arabic and Persian they require the mark directly before the Latin text, elsewhere
            // just the text.
            const QString lrm = rightToLeft ? u"\u200E"_s : QString();
            for (const QString& armor : {u"-----BEGIN SECRET MESSAGE V1-----"_s, u"-----END SECRET MESSAGE V1-----"_s})
                QVERIFY(l10n->notSecretMessageDetails().contains(u' ' + lrm + armor) ||
                        l10n->notSecretMessageDetails().contains(u"\u0648"_s + lrm + armor)); // Arabic "and" joins it
            QVERIFY(l10n->restoreBackupOfferMessage().contains(lrm + u".qvb"_s));
            // Arrow characters are not mirrored in right-to-left text, so a path through the
            // settings needs the other character there to point in the reading direction.
            QCOMPARE(l10n->cloudCopyOff().contains(u'→'), !rightToLeft);
            QCOMPARE(l10n->cloudCopyOff().contains(u'←'), rightToLeft);
            // The hint has to quote the tab and the section by their current labels. Renaming
            // either one in a language without changing this text fails here.
            QVERIFY(l10n->cloudCopyOff().contains(l10n->tabSettings()) &&
                    l10n->cloudCopyOff().contains(l10n->dataSection()));
            // Two parts after splitting at a blank line means exactly one such break, so the
            // paragraph structure survives translation.
            for (const QString& text : {l10n->decryptFailedDetails(), l10n->cameraAccessMessage(),
                                        l10n->microphoneAccessMessage(), l10n->cloudCopyOffHint()})
                QCOMPARE(text.split(u"\n\n"_s).size(), 2);
            QCOMPARE(l10n->cloudLegacyDeleteMessage().split(u"\n\n"_s).size(), 3);
            QCOMPARE(l10n->vaultFileSize(), l10n->qvfImportSize());
            QVERIFY(!l10n->vaultDeleteFolderTreeMessage(0).contains(u'0'));
            // The count may choose the wording but must not appear in it. 1 and 7 are tried
            // because they can reach different plural forms.
            QVERIFY(!l10n->dropBiometricReason(7).contains(u'7') && !l10n->dropBiometricReason(1).contains(u'1'));
        }
        QCOMPARE(catalogue(u"fr")->vaultAddAudio(), u"Audio"_s);
        QCOMPARE(catalogue(u"fr")->vaultAddPhoto(), u"Photo"_s);
        QCOMPARE(catalogue(u"fr")->vaultTotpCodeLabel(), u"Code"_s);
        QCOMPARE(catalogue(u"pt")->vaultChecklistItemHint(), u"Item"_s);
        QCOMPARE(catalogue(u"ru")->tabChats(), u"Переписка"_s);
        QCOMPARE(catalogue(u"tr")->appIntroMockPeer(), u"Murat"_s);
        // Persian writes Windows in its own script in one text, PIN in another.
        QVERIFY(catalogue(u"fa")->cameraNoStream().contains(u"ویندوز"_s));
        QVERIFY(!catalogue(u"fa")->cameraNoStream().contains(u"Windows"_s));
        QVERIFY(catalogue(u"fa")->lastPinAttemptWarning().contains(u"پین"_s));
        QVERIFY(catalogue(u"ru")->haveSeedPhrase().contains(u"seed-фраз"_s));

        const auto ru = catalogue(u"ru");
        // Russian uses a verb for the action and a noun for the title, and below it gives a card
        // or a note in the accusative under one key and in the nominative under the other. The
        // loop that follows checks that seven other languages use one text for both PIN keys, so
        // the two keys must not be merged.
        QCOMPARE(ru->changePin(), u"Сменить PIN-код"_s);
        QCOMPARE(ru->changePinTitle(), u"Смена PIN-кода"_s);
        QCOMPARE(ru->vaultKindCard(), u"Карту"_s);
        QCOMPARE(ru->vaultKindCardName(), u"Карта"_s);
        QCOMPARE(ru->vaultKindNote(), u"Заметку"_s);
        QCOMPARE(ru->vaultKindNoteName(), u"Заметка"_s);
        QCOMPARE(ru->vaultDiscardRecordingQuestion(), u"Удалить аудиозапись?"_s);
        QCOMPARE(catalogue(u"tr")->vaultDiscardRecordingQuestion(), u"Ses kaydı silinsin mi?"_s);
        for (const char16_t* language : {u"ar", u"bn", u"es", u"fa", u"fr", u"pt", u"tr"}) {
            const auto l10n = catalogue(language);
            QCOMPARE(l10n->changePin(), l10n->changePinTitle());
        }
    }

    // One concept, one word in each language: the vault's record, a voice
    // recording and the app's log; a payment card and a record's card view; the
    // switch of a setting and a key; the written seed phrase and a backup; in
    // Persian a copy and a version.
    void eachConceptHasItsOwnWord_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("word");    // the concept's word, which the text holds
        QTest::addColumn<QString>("another"); // another concept's word, which it does not
        // Both words are searched for as parts of the text, without regard to case, so a stem is
        // enough: "фраз" matches whatever ending the noun takes. The keys have to be ones whose
        // texts take no values, since none are passed.
        const auto row = [](const char16_t* language, const char16_t* key, const char16_t* word,
                            const char16_t* another) {
            QTest::addRow("%s %s", qPrintable(QString::fromUtf16(language)), qPrintable(QString::fromUtf16(key)))
                << QString::fromUtf16(language) << QString::fromUtf16(key) << QString::fromUtf16(word)
                << QString::fromUtf16(another);
        };
        row(u"fr", u"vaultDiscardRecordingQuestion", u"enregistrement", u"fiche");
        row(u"fr", u"vaultDeleteQuestion", u"fiche", u"enregistrement");
        row(u"fr", u"vaultCardDetail", u"fiche", u"carte");
        row(u"fr", u"seedVerifyTitle", u"phrase", u"copie");
        row(u"es", u"appLog", u"diario", u"registro");
        row(u"es", u"appLogClear", u"diario", u"registro");
        row(u"es", u"vaultCardDetail", u"ficha", u"tarjeta");
        row(u"es", u"seedVerifyTitle", u"frase", u"copia");
        row(u"pt", u"appLog", u"log", u"registro");
        row(u"pt", u"appLogClear", u"log", u"registro");
        row(u"pt", u"vaultCardDetail", u"ficha", u"cartão");
        row(u"pt", u"passkeyProviderOpenSettingsWin", u"opção", u"chave do");
        row(u"pt", u"seedVerifyTitle", u"frase", u"cópia");
        row(u"pt", u"vaultDeleteSelectedMessage", u"backups", u"cópias de segurança");
        // The other word is given as "Удалить запись" because "аудиозапись" itself contains
        // "запись". The shorter word would be found in the correct text and fail the row. Check
        // for such overlaps when adding rows.
        row(u"ru", u"vaultDiscardRecordingQuestion", u"аудиозапись", u"Удалить запись");
        row(u"ru", u"appLogEntriesTitle", u"События", u"Записи");
        row(u"ru", u"seedVerifyHint", u"фраз", u"копия");
        row(u"tr", u"vaultDiscardRecordingQuestion", u"Ses kaydı", u"Kayıt silinsin");
        row(u"tr", u"appLogEntriesTitle", u"Girdi", u"Kayıt");
        row(u"tr", u"vaultCardDetail", u"ayrıntı", u"kart");
        row(u"tr", u"chatsFilterFavoritesEmpty", u"ayrıntı", u"kart");
        row(u"tr", u"passkeyProviderOpenSettingsWin", u"düğme", u"Quillvane anahtar");
        row(u"tr", u"seedVerifyTitle", u"ifade", u"Yedek");
        row(u"ar", u"appLog", u"يوميات", u"سجل");
        row(u"ar", u"clearHistory", u"محفوظات", u"سجل");
        row(u"ar", u"vaultCardDetail", u"صفحة", u"بطاقة");
        row(u"ar", u"passkeyProviderOpenSettingsWin", u"زر التبديل", u"مفتاح Quillvane");
        row(u"ar", u"seedVerifyTitle", u"العبارة", u"نسخ");
        row(u"fa", u"cloudCopySection", u"رونوشت", u"نسخه");
        row(u"fa", u"cloudLegacyDeleteRow", u"رونوشت", u"نسخه");
        // The two Persian words change places here compared with the two rows above: this hint
        // speaks of a version, not of a copy.
        row(u"fa", u"cloudLegacyRowHint", u"نسخه", u"رونوشت");
        row(u"fa", u"vaultCardDetail", u"صفحه", u"کارت");
        row(u"fa", u"passkeyProviderOpenSettingsWin", u"گزینه", u"کلید Quillvane");
        row(u"fa", u"seedVerifyTitle", u"عبارت", u"نسخه");
        row(u"bn", u"vaultCardDetail", u"পাতা", u"কার্ড");
        row(u"bn", u"vaultDiscardRecordingQuestion", u"রেকর্ডিং", u"রেকর্ডটি");
        row(u"bn", u"seedVerifyTitle", u"ফ্রেজ", u"ব্যাকআপ");
    }

    void eachConceptHasItsOwnWord()
    {
        QFETCH(QString, language);
        QFETCH(QString, key);
        QFETCH(QString, word);
        QFETCH(QString, another);
        // The catalogue is a temporary that is destroyed at the end of this statement. The text
        // can still be used below because of the guarantee that textsOutliveTheirCatalogue checks.
        const QString text = app::detail::catalogueText(*catalogue(language), key);
        QVERIFY2(text.contains(word, Qt::CaseInsensitive), qPrintable(text));
        QVERIFY2(!text.contains(another, Qt::CaseInsensitive), qPrintable(text));
    }

    // Deleting a record and discarding a recording ask different questions.
    void recordingIsNotARecord()
    {
        for (const QString& language : app::catalogueLanguageCodes()) {
            const auto l10n = catalogue(language);
            QVERIFY2(l10n->vaultDiscardRecordingQuestion() != l10n->vaultDeleteQuestion(), qPrintable(language));
        }
    }

    // Arabic and Persian keep ".qvf" left to right inside their sentences.
    void qvfStaysLeftToRight()
    {
        for (const char16_t* language : {u"ar", u"fa"}) {
            const auto l10n = catalogue(language);
            // The dot has no direction of its own and would take that of the Arabic letters around
            // it, moving to the other side of the name. The mark in front holds it to the Latin
            // letters.
            QVERIFY(l10n->encryptFileMessage(u"a"_s, u"b"_s).contains(u"\u200E.qvf"_s));
            QVERIFY(l10n->encryptFilesMessage(2, u"b"_s).contains(u"\u200E.qvf"_s));
        }
        QVERIFY(catalogue(u"fa")->vaultDeleteSelectedMessage().contains(u'\u200C'));
    }

    void linesAndParagraphs()
    {
        for (const QString& language : app::catalogueLanguageCodes()) {
            const auto l10n = catalogue(language);
            const QStringList offline = l10n->chatEmptyOffline().split(u'\n');
            // The size is compared first because a failed QCOMPARE leaves the slot, which keeps
            // the indexes on the next line in range.
            QCOMPARE(offline.size(), 2);
            QVERIFY(offline[0].startsWith(u"- "_s) && offline[1].startsWith(u"- "_s));
            for (const QString& text : {l10n->backupRefreshOfferMessage(), l10n->controlDigitsHint(),
                                        l10n->keysStoreErrorRetry(), l10n->logOutWarning()}) {
                QCOMPARE(text.split(u"\n\n"_s).size(), 2);
                // Splitting alone would miss three line breaks in a row: "a\n\n\nb" also gives two
                // parts, "a" and "\nb".
                QVERIFY(!text.contains(u"\n\n\n"_s));
            }
            const QStringList parlune = l10n->linkParluneBody().split(u'\n');
            // An introduction, an empty line and two list items: "a\n\n- b\n- c" splits into "a",
            // "", "- b" and "- c".
            QCOMPARE(parlune.size(), 4);
            QVERIFY(parlune[1].isEmpty() && parlune[2].startsWith(u"- "_s) && parlune[3].startsWith(u"- "_s));
            const QStringList print = l10n->seedPrintWarning().split(u"\n\n"_s);
            QCOMPARE(print.size(), 4);
            for (const QString& paragraph : print)
                QVERIFY(paragraph.startsWith(u"• "_s));
        }
        QCOMPARE(catalogue(u"en")->seedPrintWarning().split(u"\n\n"_s)[2],
                 u"• Do not use \"Save as PDF\" in the print dialog."_s);
    }

    // A second name returns its key's text in every language, as a member and by name.
    void aliasesGiveTheirKeysText()
    {
        const auto aliases = app::detail::catalogueAliases();
        // Without this check an empty alias list would let the loops below pass without comparing
        // anything.
        QVERIFY(!aliases.isEmpty());
        for (const QString& language : app::catalogueLanguageCodes()) {
            const auto l10n = catalogue(language);
            for (const auto& [alias, key] : aliases) {
                // An alias that was also a key would have a text of its own in the tables, and the
                // name would then stand for two entries.
                QVERIFY2(!app::detail::catalogueKeys().contains(alias), qPrintable(alias));
                const QString text = app::detail::catalogueText(*l10n, key);
                // An unknown name yields a null string, so two failed lookups would compare equal
                // below. Requiring a text for the key first rules that out.
                QVERIFY2(!text.isEmpty(), qPrintable(language + u": " + alias));
                QCOMPARE(app::detail::catalogueText(*l10n, alias), text);
            }
            QCOMPARE(l10n->closeLabel(), l10n->closeAction());
            QCOMPARE(l10n->close(), l10n->closeAction());
        }
    }

    // A text is returned over the table's static data, without a copy, and stays
    // valid after its catalogue is gone.
    void textsOutliveTheirCatalogue()
    {
        // Declared outside the block so that it outlives the catalogue, which is destroyed at the
        // closing brace before the text is read.
        QString text;
        {
            const auto l10n = catalogue(u"ru");
            text = l10n->notesChatTitle();
        }
        QCOMPARE(text, u"Заметки"_s);
        // Changing the returned string has to give it storage of its own. A fresh lookup
        // afterwards must still return the text without the exclamation mark, which shows that the
        // shared data was not written to.
        text.append(u'!');
        QCOMPARE(catalogue(u"ru")->notesChatTitle(), u"Заметки"_s);
        // A failed lookup returns a null string, not a placeholder text or the key itself. The
        // next line expects the same when vaultRecordsCount is given the string "x" as its value.
        QVERIFY(app::detail::catalogueText(*catalogue(u"en"), u"noSuchKey"_s).isNull());
        QVERIFY(app::detail::catalogueText(*catalogue(u"en"), u"vaultRecordsCount"_s, {u"x"_s}).isNull());
    }
};

// The class is declared in a source file, so the moc output is included after it; without that the
// functions declared by Q_OBJECT would have no definitions when the program is linked.
QV_TEST_CLASS(CatalogueTextsTest)
#include "catalogue_texts_test.moc"
