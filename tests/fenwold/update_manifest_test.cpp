/*
 * Feeds small JSON manifests to the update-manifest parser and checks which release it offers and
 * what it keeps of the fields. Each table-driven slot takes its rows from the _data slot of the
 * same name, and j() turns the single quotes of a row into JSON's double quotes. The offer tests
 * go through parse(), where an empty result means no offer. The error test calls
 * readUpdateManifest directly, because it needs the exception's text.
 */
#include "fenwold/src/update_manifest.h"

#include "tests/fenwold/update_test_support.h"
#include "tests/support/test_main.h"

#include <QTest>

using namespace Qt::StringLiterals;
using fenwold::UpdateInfo;
using qvtest::j;

namespace {

// Rows that give no usable page expect this address back in UpdateInfo::page.
const QUrl kFallbackPage(QStringLiteral("https://updates.test/download"));
// An entry has to be strictly above this build to be offered: 105 is, 104 and 90 are not.
constexpr std::int64_t kCurrentBuild = 104;

// 64 lower-case hex digits, the exact length of a SHA-256 digest. Rows cut it to 63 or append one
// character to get 65, so its length must not change.
const QByteArray kDigest = QByteArrayLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

// Fixes the installed build and the fallback page so that a row varies only the manifest and the
// beta switch.
std::optional<UpdateInfo> parse(const QByteArray& manifest, bool includeBeta = false)
{
    return fenwold::parseUpdateManifest(manifest, kCurrentBuild, kFallbackPage, includeBeta);
}

} // namespace

// QtTest runs the private slots as tests, once per row where a matching _data slot exists.
class UpdateManifestTest final : public QObject
{
    Q_OBJECT

private slots:
    // Which entry a manifest offers: -1 is none.
    void chosenEntry_data()
    {
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<bool>("includeBeta");
        QTest::addColumn<qint64>("build");
        // Compared only when an entry is offered, so the false in rows that expect -1 is just a
        // filler.
        QTest::addColumn<bool>("beta");

        // One manifest for two rows: the beta switch alone decides between build 105 and build
        // 106.
        const QByteArray stableAndBeta = j("{'build':105,'version':'1.5','artifacts':{'windows':{}}, "
                                           "'beta':{'build':106,'version':'1.6b','artifacts':{'windows':{}}}}");
        QTest::newRow("stable newer") << QByteArray(j("{'build':105,'version':'1.5','artifacts':{'windows':{}}}"))
                                      << false << qint64(105) << false;
        // An equal build is not an update: 104 against 104 offers nothing.
        QTest::newRow("stable same build") << QByteArray(j("{'build':104,'version':'1.4','artifacts':{'windows':{}}}"))
                                           << false << qint64(-1) << false;
        QTest::newRow("stable older") << QByteArray(j("{'build':90,'version':'1.0','artifacts':{'windows':{}}}"))
                                      << false << qint64(-1) << false;
        QTest::newRow("beta off never read") << stableAndBeta << false << qint64(105) << false;
        QTest::newRow("beta on and higher") << stableAndBeta << true << qint64(106) << true;
        // The beta must be strictly higher than the stable entry to replace it; at 105 against 105
        // the stable one stays.
        QTest::newRow("beta same build keeps stable")
            << QByteArray(j("{'build':105,'version':'1.5','artifacts':{'windows':{}}, "
                            "'beta':{'build':105,'version':'1.5b','artifacts':{'windows':{}}}}"))
            << true << qint64(105) << false;
        // A manifest without a stable entry can still offer its beta, here 107 against the
        // installed 104.
        QTest::newRow("beta alone") << QByteArray(
                                           j("{'beta':{'build':107,'version':'1.7b','artifacts':{'windows':{}}}}"))
                                    << true << qint64(107) << true;
        QTest::newRow("beta off, beta alone")
            << QByteArray(j("{'beta':{'build':107,'version':'1.7b','artifacts':{'windows':{}}}}")) << false
            << qint64(-1) << false;
        // In this form build, version and url sit inside 'windows', and there is no 'artifacts'
        // key.
        QTest::newRow("older form inside windows")
            << QByteArray(j("{'windows':{'build':105,'version':'1.5','url':'https://x.test/a.exe'}}")) << false
            << qint64(105) << false;
        // The mere presence of 'artifacts', even empty, rules out the older form. Otherwise the
        // 'windows' object here would be offered as build 105.
        QTest::newRow("artifacts without windows voids the entry")
            << QByteArray(j("{'artifacts':{},'windows':{'build':105,'version':'1.5'}}")) << false << qint64(-1)
            << false;
        // The build is newer, but nothing says that there is a Windows release of it.
        QTest::newRow("no windows artifact")
            << QByteArray(j("{'build':105,'version':'1.5'}")) << false << qint64(-1) << false;
        // 105.0 equals 105 as a number, yet the build has to be written as an integer.
        QTest::newRow("build with a fraction")
            << QByteArray(j("{'build':105.0,'version':'1.5','artifacts':{'windows':{}}}")) << false << qint64(-1)
            << false;
        QTest::newRow("build as text") << QByteArray(j("{'build':'105','version':'1.5','artifacts':{'windows':{}}}"))
                                       << false << qint64(-1) << false;
        // This is 2^64 - 1, while a signed 64-bit build ends at 2^63 - 1. It has to be refused,
        // not wrapped or clamped.
        QTest::newRow("build beyond 64 bits")
            << QByteArray(j("{'build':18446744073709551615,'version':'1','artifacts':{'windows':{}}}")) << false
            << qint64(-1) << false;
        QTest::newRow("version missing") << QByteArray(j("{'build':105,'artifacts':{'windows':{}}}")) << false
                                         << qint64(-1) << false;
        // A page of the wrong JSON type rejects the whole manifest, whereas a page that is text
        // without a scheme only falls back (see fields_data).
        QTest::newRow("page a number voids all")
            << QByteArray(j("{'page':5,'build':105,'version':'1.5','artifacts':{'windows':{}}}")) << false << qint64(-1)
            << false;
        // Same split as for the page: a url of the wrong type voids the offer, a text without a
        // scheme loses only the url.
        QTest::newRow("url a number voids all")
            << QByteArray(j("{'build':105,'version':'1.5','artifacts':{'windows':{'url':7}}}")) << false << qint64(-1)
            << false;
        // The valid stable entry 105 does not step in here: with betas on, a wrongly typed url in
        // the beta voids the whole manifest.
        QTest::newRow("beta url a number voids all")
            << QByteArray(j("{'build':105,'version':'1.5','artifacts':{'windows':{}}, "
                            "'beta':{'build':106,'version':'b','artifacts':{'windows':{'url':[]}}}}"))
            << true << qint64(-1) << false;
        // Unreadable input must come out of parse() as an empty result; an exception escaping from
        // it would fail this row.
        QTest::newRow("not json") << QByteArray("<html>") << false << qint64(-1) << false;
        QTest::newRow("not an object") << QByteArray("[1,2]") << false << qint64(-1) << false;
    }
    void chosenEntry()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(bool, includeBeta);
        QFETCH(qint64, build);
        QFETCH(bool, beta);
        const std::optional<UpdateInfo> info = parse(manifest, includeBeta);
        QCOMPARE(info ? info->build : -1, build);
        // QCOMPARE returns on a mismatch, so an empty result here is one the row expected, and
        // there is nothing to dereference.
        if (info) {
            QCOMPARE(info->beta, beta);
            QVERIFY(!info->store);
        }
    }

    // Each field of the Windows artifact and the entry, with its rule.
    void fields_data()
    {
        // The first two columns are JSON fragments without braces, which fields() splices into a
        // manifest. The other five are the expected values, where an empty string or -1 stands for
        // a field that was not kept.
        QTest::addColumn<QByteArray>("windows");
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<QString>("url");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("sha256");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("page");

        const QString fallback = kFallbackPage.toString();
        // The closing quote after kDigest is a real double quote, since j() converts only the text
        // passed to it.
        QTest::newRow("all kept") << QByteArray(j("'url':'https://dl.test/Q.exe','size':1200,'sha256':'") + kDigest +
                                                '"')
                                  << QByteArray(j("'date':'2025-03-05','page':'https://site.test/p'"))
                                  << u"https://dl.test/Q.exe"_s << qint64(1200) << QString::fromLatin1(kDigest)
                                  << u"2025-03-05"_s << u"https://site.test/p"_s;
        // A url without a scheme is dropped, but the release is still offered, as fields()
        // requires a result for each row.
        QTest::newRow("url without scheme") << QByteArray(j("'url':'dl.test/Q.exe'")) << QByteArray() << QString()
                                            << qint64(-1) << QString() << QString() << fallback;
        // Zero counts as no size; the "size one" row below marks the smallest value that is kept.
        QTest::newRow("size zero") << QByteArray(j("'size':0")) << QByteArray() << QString() << qint64(-1) << QString()
                                   << QString() << fallback;
        QTest::newRow("size negative") << QByteArray(j("'size':-5")) << QByteArray() << QString() << qint64(-1)
                                       << QString() << QString() << fallback;
        QTest::newRow("size as text") << QByteArray(j("'size':'12'")) << QByteArray() << QString() << qint64(-1)
                                      << QString() << QString() << fallback;
        QTest::newRow("size one") << QByteArray(j("'size':1")) << QByteArray() << QString() << qint64(1) << QString()
                                  << QString() << fallback;
        // The digest is normalised before it is checked: surrounding white space goes and the
        // letters become lower case. The doubled backslash puts a JSON \n escape into the
        // manifest, which the JSON parser turns into a newline.
        QTest::newRow("sha256 upper case, spaces")
            << QByteArray(j("'sha256':'  ") + kDigest.toUpper() + j("\\n'")) << QByteArray() << QString() << qint64(-1)
            << QString::fromLatin1(kDigest) << QString() << fallback;
        QTest::newRow("sha256 63 digits") << QByteArray(j("'sha256':'") + kDigest.left(63) + '"') << QByteArray()
                                          << QString() << qint64(-1) << QString() << QString() << fallback;
        QTest::newRow("sha256 65 digits") << QByteArray(j("'sha256':'") + kDigest + j("0'")) << QByteArray()
                                          << QString() << qint64(-1) << QString() << QString() << fallback;
        // The length is right at 63 + 1 = 64, so only the check for hex digits can refuse this
        // one.
        QTest::newRow("sha256 not hex") << QByteArray(j("'sha256':'") + kDigest.left(63) + j("g'")) << QByteArray()
                                        << QString() << qint64(-1) << QString() << QString() << fallback;
        // The newline is not at the end, so trimming cannot remove it. The value of 64 + 2 = 66
        // characters is dropped as a whole and not cut to its first 64.
        QTest::newRow("sha256 trailing newline kept out")
            << QByteArray(j("'sha256':'") + kDigest + j("\\nx'")) << QByteArray() << QString() << qint64(-1)
            << QString() << QString() << fallback;
        QTest::newRow("released when no date") << QByteArray() << QByteArray(j("'released':'2025-01-02'")) << QString()
                                               << qint64(-1) << QString() << u"2025-01-02"_s << fallback;
        // A null date counts as missing, so 'released' is still read.
        QTest::newRow("null date reads released")
            << QByteArray() << QByteArray(j("'date':null,'released':'2025-01-02'")) << QString() << qint64(-1)
            << QString() << u"2025-01-02"_s << fallback;
        // An empty date is present, unlike null, so 'released' is not consulted and the date comes
        // out empty.
        QTest::newRow("empty date hides released") << QByteArray() << QByteArray(j("'date':'','released':'2025-01-02'"))
                                                   << QString() << qint64(-1) << QString() << QString() << fallback;
        QTest::newRow("page without scheme falls back")
            << QByteArray() << QByteArray(j("'page':'site.test/p'")) << QString() << qint64(-1) << QString()
            << QString() << fallback;
    }
    void fields()
    {
        QFETCH(QByteArray, windows);
        QFETCH(QByteArray, entry);
        QFETCH(QString, url);
        QFETCH(qint64, size);
        QFETCH(QString, sha256);
        QFETCH(QString, date);
        QFETCH(QString, page);
        // The "}}" closes 'windows' and 'artifacts' but leaves the entry open for more members.
        // With the fragment "size":1 the text so far ends in "artifacts":{"windows":{"size":1}}.
        QByteArray manifest = j("{'build':105,'version':'1.5','artifacts':{'windows':{") + windows + "}}";
        // The comma goes in only with a fragment, because JSON allows none before the closing
        // brace.
        if (!entry.isEmpty()) {
            manifest += ',' + entry;
        }
        manifest += '}';
        const std::optional<UpdateInfo> info = parse(manifest);
        // A bad value in one of these rows may cost its field but not the offer. This also guards
        // the dereferences below.
        QVERIFY(info);
        QCOMPARE(info->url ? info->url->toString() : QString(), url);
        // -1 is free to mean "absent" because sizes below 1 are not kept.
        QCOMPARE(info->size.value_or(-1), size);
        QCOMPARE(info->sha256.value_or(QString()), sha256);
        QCOMPARE(info->date.value_or(QString()), date);
        QCOMPARE(info->page.toString(), page);
    }

    // The older form keeps the installer in "windows" but notes and date on the entry.
    void olderFormReadsNotesFromEntry()
    {
        // 'inner' must be ignored, and the 3 and the null drop out of the entry's list, which
        // leaves a and b.
        const std::optional<UpdateInfo> info =
            parse(j("{'windows':{'build':105,'version':'1.5','size':9, "
                    "'notes':['inner']},'notes':['a',3,'b',null],'date':'2025-01-01'}"));
        QVERIFY(info);
        // The extra parentheses keep the macro from splitting its arguments at the comma inside
        // the braces.
        QCOMPARE(info->notes, (QStringList{u"a"_s, u"b"_s}));
        QCOMPARE(info->size, std::optional<std::int64_t>(9));
        QCOMPARE(info->date, std::optional<QString>(u"2025-01-01"_s));
    }

    void notesForLanguage_data()
    {
        QTest::addColumn<QByteArray>("notesByLocale");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("expected");
        // Only ru and en are usable: fr is an empty list, de is not a list, and tr holds no text.
        const QByteArray ruEn = j("{'ru':['ру'],'en':['en'],'fr':[],'de':'x','tr':[1]}");
        QTest::newRow("own language") << ruEn << u"ru"_s << QStringList{u"ру"_s};
        // The list of tr has only a number, so nothing is left for it and the English notes are
        // used.
        QTest::newRow("falls back to en") << ruEn << u"tr"_s << QStringList{u"en"_s};
        QTest::newRow("empty list dropped") << ruEn << u"fr"_s << QStringList{u"en"_s};
        // With neither the language nor en available, the entry's own 'notes' are the last resort.
        QTest::newRow("no en: plain notes") << QByteArray(j("{'ru':['ру']}")) << u"tr"_s << QStringList{u"plain"_s};
        // A wrong type here is ignored and does not void the manifest, unlike a wrong type in page
        // or url.
        QTest::newRow("not an object") << QByteArray(j("['ru']")) << u"ru"_s << QStringList{u"plain"_s};
    }
    void notesForLanguage()
    {
        QFETCH(QByteArray, notesByLocale);
        QFETCH(QString, language);
        QFETCH(QStringList, expected);
        const std::optional<UpdateInfo> info =
            parse(j("{'build':105,'version':'1.5','artifacts':{'windows':{}},'notes':['plain'],'notesByLocale':") +
                  notesByLocale + '}');
        QVERIFY(info);
        QCOMPARE(info->notesFor(language), expected);
        // Unusable languages must be missing from the map itself, not merely passed over by
        // notesFor.
        QVERIFY(!info->notesByLocale.contains(u"fr"_s));
        QVERIFY(!info->notesByLocale.contains(u"de"_s));
    }

    void storedNotesByLocale_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("languages");
        // Only the number of languages is compared, so this row does not check the decoded texts.
        QTest::newRow("round trip") << fenwold::encodeNotesByLocale({{u"ru"_s, {u"a"_s}}, {u"en"_s, {u"b"_s}}}) << 2;
        QTest::newRow("empty") << QString() << 0;
        // The JSON stops inside its array; decoding answers with an empty map instead of an error.
        QTest::newRow("malformed") << u"{\"ru\":[\"a\""_s << 0;
        // ru loses its only item, which is not text, and fr is not a list, so en alone remains: 1.
        QTest::newRow("filtered") << u"{\"ru\":[1],\"en\":[\"x\"],\"fr\":\"y\"}"_s << 1;
    }
    void storedNotesByLocale()
    {
        QFETCH(QString, stored);
        QFETCH(int, languages);
        QCOMPARE(fenwold::decodeNotesByLocale(stored).size(), languages);
        QVERIFY(fenwold::decodeNotesByLocale(std::nullopt).isEmpty());
    }

    // A manifest that cannot be read fails with a text that never quotes it.
    void malformedManifestNamesNoContent_data()
    {
        QTest::addColumn<QByteArray>("manifest");
        // The token sits right where the text breaks off, the spot an error message would be
        // likely to quote.
        QTest::newRow("truncated") << QByteArray("{\"build\":105,\"version\":\"secret-token");
        QTest::newRow("html") << QByteArray("<html><title>secret-token</title>");
        QTest::newRow("string") << QByteArray(j("'secret-token'"));
        // This one is valid JSON, so the failure comes from the type of 'page', with the token as
        // a key inside it.
        QTest::newRow("page") << QByteArray(j("{'page':{'secret-token':1}}"));
    }
    void malformedManifestNamesNoContent()
    {
        QFETCH(QByteArray, manifest);
        try {
            (void)fenwold::readUpdateManifest(manifest, kCurrentBuild, kFallbackPage, false);
            // Reached only if nothing was thrown; without it a manifest that reads well would pass
            // unnoticed.
            QFAIL("expected a format error");
        } catch (const fenwold::ManifestFormatError& e) {
            QVERIFY(!e.message().contains(u"secret-token"));
        }
    }

    // The build number stands in as long as the version is empty.
    void displayVersion()
    {
        UpdateInfo info;
        info.build = 105;
        QCOMPARE(info.displayVersion(), u"105"_s);
        info.version = u"1.4.2"_s;
        QCOMPARE(info.displayVersion(), u"1.4.2"_s);
    }
};

// The class is declared in a .cpp file, so its moc output has to be included here, after the full
// definition.
QV_TEST_CLASS(UpdateManifestTest)
#include "update_manifest_test.moc"
