/*
 * Runs the Python script catalogue.py as a child process on small JSON tables in a temporary
 * directory, and judges it by exit code, printed messages and the files it writes. A test usually
 * takes validTables(), changes it or adds a file, writes it out with writeTables() and calls
 * runGenerator() with check, add or generate. Exit code 0 means accepted and 1 refused, while -1
 * stands for a run that did not end normally. Each test has its own directory, but within a test
 * the order of runs matters, since later ones see what earlier ones left.
 */
#include "base/json.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"

#include <QDir>
#include <QProcess>
#include <QTest>

using namespace Qt::StringLiterals;
using base::Json;

namespace {

// Each code is both the key of a table in the set and the stem of its file, so "ru" ends up in
// ru.json.
const char* const kLanguages[] = {"ar", "bn", "en", "es", "fa", "fr", "pt", "ru", "tr"};

// A small, valid set of tables: a plain key, a key with a value and a plural.
Json validTables()
{
    Json tables;
    // The outer names are catalogue keys, the inner ones their placeholders with a type. "count"
    // makes the key a plural whose value must be an object of forms; "text" is a plain string
    // value. plainKey takes nothing and so is not listed.
    tables["parameters"] = Json::parse(R"({"records": {"recordCount": "count"}, "withValue": {"name": "text"}})");
    // All languages start with the same entries and the single form "other", which is enough to be
    // valid. Only English, French, Arabic and Russian get further forms below.
    for (const char* language : kLanguages) {
        tables[language] = Json::parse(R"({"plainKey": "Plain", "records": {"other": "{recordCount} x"},
                                          "withValue": "Hello {name}"})");
    }
    tables["en"]["records"] = Json::parse(R"({"one": "{recordCount} record", "other": "{recordCount} records"})");
    tables["fr"]["records"] = Json::parse(R"({"one": "fiche", "other": "{recordCount} fiches"})");
    // "one" and "two" may spell the number out in words, but "few" serves a range of counts and
    // has to show {recordCount}.
    tables["ar"]["records"] = Json::parse(R"({"one": "سجل واحد", "two": "سجلان", "few": "{recordCount} سجلات",
                                             "other": "{recordCount} سجل"})");
    // Russian "one" is also chosen for 21, 31 and so on, so unlike the French form above it keeps
    // the placeholder.
    tables["ru"]["records"] = Json::parse(R"({"one": "{recordCount} запись", "few": "{recordCount} записи",
                                             "many": "{recordCount} записей", "other": "{recordCount} записи"})");
    return tables;
}

// cleanPath() only folds the ".." parts as text and does not look at the disk. With a wrong path
// Python itself exits with 2, which matches neither of the codes the tests expect.
QString script()
{
    return QDir::cleanPath(qvtest::dataPath(u"../../scripts/catalogue.py"_s));
}

// Writes one file per top-level entry, "parameters" included. Files of entries not in the set stay
// where they are, so a second call on the same directory updates it rather than starting over.
void writeTables(const qvtest::TempDir& dir, const Json& tables)
{
    for (const auto& [name, table] : tables.items())
        dir.write(QString::fromStdString(name) + u".json", QByteArray::fromStdString(table.dump(2)));
}

// The default of -1 is no exit code the tests accept, so a run that yields no result fails a
// refusal test as well as a success test.
struct Run
{
    int exitCode = -1;
    QString output;
};

// Blocks for up to 60 seconds. If Python cannot be started or does not finish in time, the default
// Run comes back with empty output; after a crash the code is -1 but the output is kept.
Run runGenerator(const qvtest::TempDir& dir, const QStringList& arguments)
{
    QProcess process;
    // Messages are found whether the script prints them to stdout or stderr.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(qvtest::systemPython(), QStringList{script(), u"--tables"_s, dir.path()} + arguments);
    if (!process.waitForFinished(60000))
        return {};
    // exitCode() has a meaning only after a normal exit.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

} // namespace

class CatalogueGeneratorTest : public QObject
{
    Q_OBJECT

private slots:
    // Each row changes one key of one language in an otherwise valid set. As `value` is JSON, a
    // text needs its own inner quotes, while a plural is written as an object.
    void checksTheTables_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");   // JSON; empty removes the key
        QTest::addColumn<QString>("problem"); // empty: the tables are valid

        // Writes the value the key already has, so this row checks the untouched set.
        QTest::newRow("valid") << u"en"_s << u"plainKey"_s << u"\"Plain\""_s << QString();
        QTest::newRow("missing key") << u"ru"_s << u"withValue"_s << QString() << u"ru: missing key withValue"_s;
        // English is the reference: a key found only in another language is refused.
        QTest::newRow("key English lacks")
            << u"pt"_s << u"extraKey"_s << u"\"x\""_s << u"pt: extraKey is not a key of en.json"_s;
        QTest::newRow("added placeholder")
            << u"fr"_s << u"withValue"_s << u"\"Bonjour {name} {other}\""_s << u"fr: withValue: adds {other}"_s;
        QTest::newRow("lacking placeholder")
            << u"tr"_s << u"withValue"_s << u"\"Merhaba\""_s << u"tr: withValue: lacks {name}"_s;
        // Only a fragment of the message is given, which is enough because the test looks for it
        // with contains().
        QTest::newRow("stray brace") << u"es"_s << u"withValue"_s << u"\"Hola {name\""_s << u"stray"_s;
        // Doubled braces stand for literal ones. Read as a placeholder, {x} would be refused,
        // since plainKey declares none.
        QTest::newRow("literal braces") << u"es"_s << u"plainKey"_s << u"\"{{x}}\""_s << QString();
        // An empty JSON string, unlike the empty QString in "missing key": the key stays and its
        // text is empty.
        QTest::newRow("empty text") << u"bn"_s << u"plainKey"_s << u"\"\""_s << u"bn: plainKey: empty text"_s;
        QTest::newRow("plural without other") << u"es"_s << u"records"_s << u"{\"one\": \"{recordCount} registro\"}"_s
                                              << u"es: records: a plural needs the form other"_s;
        // Without the number, 21 records would read as a single one.
        QTest::newRow("Russian one serves 21 too")
            << u"ru"_s << u"records"_s
            << u"{\"one\": \"запись\", \"few\": \"{recordCount} записи\", \"other\": \"{recordCount} записей\"}"_s
            << u"ru: records.one: lacks {recordCount}"_s;
        QTest::newRow("Arabic few serves many counts")
            << u"ar"_s << u"records"_s << u"{\"few\": \"سجلات\", \"other\": \"{recordCount} سجل\"}"_s
            << u"ar: records.few: lacks {recordCount}"_s;
        QTest::newRow("other always counts")
            << u"en"_s << u"records"_s << u"{\"one\": \"{recordCount} record\", \"other\": \"records\"}"_s
            << u"en: records.other: lacks {recordCount}"_s;
        // English whole numbers select only "one" or "other", so a "few" text could never be
        // shown.
        QTest::newRow("form English never reaches")
            << u"en"_s << u"records"_s << u"{\"few\": \"{recordCount} recs\", \"other\": \"{recordCount} records\"}"_s
            << u"en: records.few: no count ever selects this form"_s;
        QTest::newRow("unknown form") << u"en"_s << u"records"_s << u"{\"dual\": \"x\", \"other\": \"{recordCount}\"}"_s
                                      << u"unknown plural form dual"_s;
        QTest::newRow("plural given as text")
            << u"tr"_s << u"records"_s << u"\"{recordCount} kayıt\""_s << u"tr: records: a plural needs an object"_s;
        // "two" is accepted although Portuguese grammar has no such plural category: it stands for
        // exactly 2, so the text can name the number itself.
        QTest::newRow("exact two may drop the count")
            << u"pt"_s << u"records"_s << u"{\"two\": \"dois\", \"other\": \"{recordCount} registros\"}"_s << QString();
    }

    void checksTheTables()
    {
        QFETCH(QString, language);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, problem);
        Json tables = validTables();
        // A reference into `tables`, so the change below lands in the set that writeTables()
        // saves.
        auto& table = tables[language.toStdString()];
        if (value.isEmpty())
            table.erase(key.toStdString());
        else
            table[key.toStdString()] = Json::parse(value.toStdString());
        qvtest::TempDir dir;
        writeTables(dir, tables);

        const Run run = runGenerator(dir, {u"check"_s});
        if (problem.isEmpty()) {
            QVERIFY2(run.exitCode == 0, qPrintable(run.output));
        } else {
            // An uncaught Python exception also exits with 1, so the search for the message is
            // what tells a refusal from a crash.
            QCOMPARE(run.exitCode, 1);
            QVERIFY2(run.output.contains(problem), qPrintable(run.output));
        }
    }

    void duplicateKeysAreRefused()
    {
        qvtest::TempDir dir;
        writeTables(dir, validTables());
        dir.write(u"de.json"_s, "{}"); // not a language of the catalogue: ignored
        const QByteArray en = dir.read(u"en.json"_s);
        // A Json object cannot hold a key twice, so the duplicate is spliced in as text. mid(1)
        // drops the opening brace that the new start already brings, and the file then reads
        // "plainKey": "Again" followed by the old "plainKey": "Plain".
        dir.write(u"en.json"_s, "{\n  \"plainKey\": \"Again\"," + en.mid(1));
        const Run run = runGenerator(dir, {u"check"_s});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.output.contains(u"duplicate key 'plainKey'"_s), qPrintable(run.output));
    }

    // Whole keys come in bulk, land sorted in all nine tables, and never replace
    // a key by accident; a refused merge leaves the tables as they were.
    void addsKeysInBulk()
    {
        qvtest::TempDir dir;
        writeTables(dir, validTables());
        Json entry;
        // "integer" fills in a number without choosing a form, so each language gives a plain
        // string here instead of an object of plural forms.
        entry["parameters"] = Json::parse(R"({"count": "integer"})");
        for (const char* language : kLanguages)
            entry[language] = "Aa {count}";
        Json bulk;
        bulk["aardvarkCount"] = entry;
        // The subdirectory keeps the bulk file apart from the tables, which lie directly in the
        // directory.
        const QString bulkPath = dir.write(u"bulk/new.json"_s, QByteArray::fromStdString(bulk.dump()));

        Run run = runGenerator(dir, {u"add"_s, bulkPath});
        QVERIFY2(run.exitCode == 0, qPrintable(run.output));
        for (const char* language : kLanguages) {
            const Json table = Json::parse(dir.read(QString::fromLatin1(language) + u".json").toStdString());
            QCOMPARE(QString::fromStdString(table.begin().key()), u"aardvarkCount"_s);
        }
        const QByteArray parameters = dir.read(u"parameters.json"_s);
        // Compared as raw text, which pins the layout too: the parameters of a key stay on one
        // line, whereas dump(2) in writeTables() spreads them over several.
        QVERIFY(parameters.contains("\"aardvarkCount\": {\"count\": \"integer\"}"));

        // Taken after the successful merge, so it already contains aardvarkCount. The comparison
        // at the end covers both refused runs that follow.
        const QByteArray before = dir.read(u"ru.json"_s);
        run = runGenerator(dir, {u"add"_s, bulkPath});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.output.contains(u"aardvarkCount is already in the catalogue"_s), qPrintable(run.output));

        bulk["zebra"] = entry;
        // With the known key gone, the Russian text is the only thing left to refuse.
        bulk.erase("aardvarkCount");
        bulk["zebra"]["ru"] = "Зебра"; // lacks {count}: the whole merge is refused
        run = runGenerator(dir, {u"add"_s, dir.write(u"bulk/bad.json"_s, QByteArray::fromStdString(bulk.dump()))});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.output.contains(u"ru: zebra: lacks {count}"_s), qPrintable(run.output));
        QCOMPARE(dir.read(u"ru.json"_s), before);
    }

    // A reason text may name no number at all when its count is declared optional;
    // the count still chooses the form.
    void optionalCountMayLeaveTheNumberOut()
    {
        Json tables = validTables();
        for (const char* language : kLanguages)
            tables[language]["records"] = Json::parse(R"({"one": "Take the file", "other": "Take the files"})");
        qvtest::TempDir dir;
        writeTables(dir, tables);
        Run run = runGenerator(dir, {u"check"_s});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.output.contains(u"ru: records.one: lacks {recordCount}"_s), qPrintable(run.output));

        // The texts stay as they are; only the declared type changes, and the tables refused above
        // are now accepted.
        tables["parameters"]["records"]["recordCount"] = "count, optional";
        writeTables(dir, tables);
        run = runGenerator(dir, {u"generate"_s, u"--out"_s, dir.filePath(u"out"_s)});
        QVERIFY2(run.exitCode == 0, qPrintable(run.output));
        // The member still takes the count even though no text shows it, because the count selects
        // the form.
        QVERIFY(dir.read(u"out/app_localizations.h"_s).contains("QString records(std::int64_t recordCount) const;"));
    }

    // An alias maps a new member name to an existing key. The names are compared without regard to
    // case, so "plainkey" collides with plainKey, and a C++ keyword such as delete is refused
    // because no member could bear it.
    void aliasesNameExistingKeys_data()
    {
        QTest::addColumn<QString>("aliases"); // JSON of aliases.json
        QTest::addColumn<QString>("problem"); // empty: valid

        QTest::newRow("plain key") << u"{\"closeLabel\": \"plainKey\"}"_s << QString();
        QTest::newRow("key with a value") << u"{\"greeting\": \"withValue\"}"_s << QString();
        QTest::newRow("already a key") << u"{\"plainkey\": \"withValue\"}"_s
                                       << u"aliases.json: plainkey: is already a key (plainKey)"_s;
        QTest::newRow("unknown key") << u"{\"closeLabel\": \"closeAction\"}"_s
                                     << u"names 'closeAction', which is not a key"_s;
        QTest::newRow("keyword") << u"{\"delete\": \"plainKey\"}"_s << u"delete: not a usable key name"_s;
    }

    void aliasesNameExistingKeys()
    {
        QFETCH(QString, aliases);
        QFETCH(QString, problem);
        qvtest::TempDir dir;
        writeTables(dir, validTables());
        // The file is optional: the other tests run without one.
        dir.write(u"aliases.json"_s, aliases.toUtf8());
        const Run run = runGenerator(dir, {u"generate"_s, u"--out"_s, dir.filePath(u"out"_s)});
        if (!problem.isEmpty()) {
            QCOMPARE(run.exitCode, 1);
            QVERIFY2(run.output.contains(problem), qPrintable(run.output));
            return;
        }
        QVERIFY2(run.exitCode == 0, qPrintable(run.output));
        const QByteArray header = dir.read(u"out/app_localizations.h"_s);
        const QByteArray members = dir.read(u"out/app_localizations.cpp"_s);
        // Just two rows are valid, and the alias name tells them apart. Another valid row would
        // land in the else branch and be checked against greeting.
        if (aliases.contains(u"closeLabel"_s)) {
            QVERIFY(header.contains("[[nodiscard]] QString closeLabel() const;"));
            QVERIFY(members.contains("QString AppLocalizations::closeLabel() const\n{\n    return plainKey();\n}"));
        } else {
            // The alias takes the same parameters as its key and passes them on.
            QVERIFY(header.contains("[[nodiscard]] QString greeting(const QString& name) const;"));
            QVERIFY(members.contains("return withValue(name);"));
        }
    }

    // The declared types decide the signatures: no parameters gives an empty list, "text" a const
    // QString& and "count" a std::int64_t. Each language checked here has its own part of the
    // output, a final subclass for Turkish and a source file for Arabic.
    void generatesOneMemberPerKey()
    {
        qvtest::TempDir dir;
        writeTables(dir, validTables());
        const Run run = runGenerator(dir, {u"generate"_s, u"--out"_s, dir.filePath(u"out"_s)});
        QVERIFY2(run.exitCode == 0, qPrintable(run.output));
        const QByteArray header = dir.read(u"out/app_localizations.h"_s);
        QVERIFY(header.contains("[[nodiscard]] QString plainKey() const;"));
        QVERIFY(header.contains("[[nodiscard]] QString withValue(const QString& name) const;"));
        QVERIFY(header.contains("[[nodiscard]] QString records(std::int64_t recordCount) const;"));
        QVERIFY(header.contains("class AppLocalizationsTr final : public AppLocalizations"));
        QVERIFY(!dir.read(u"out/app_localizations_ar.cpp"_s).isEmpty());
    }
};

QV_TEST_CLASS(CatalogueGeneratorTest)
#include "catalogue_generator_test.moc"
