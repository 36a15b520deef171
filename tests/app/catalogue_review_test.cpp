#include "app/generated/catalogue_locale.h"
#include "app/generated/plural_forms.h"
#include "base/json.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"

#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/strenum.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <array>
#include <map>
#include <memory>
#include <set>
#include <vector>

using namespace Qt::StringLiterals;
using app::PluralCategory;

// What a native reader of each language expects of the catalogue's tables, beyond
// what the generator checks: plural forms for every CLDR category, forms that say
// what their numbers need, French spacing, one kind of quotation marks per language,
// direction marks in Arabic and Persian, and one kind of digit per line. English
// keeps the texts it is given and is the reference.
namespace {

constexpr char16_t kLeftToRightMark = u'\u200E';
constexpr char16_t kRightToLeftMark = u'\u200F';
constexpr char16_t kNoBreakSpace = u'\u00A0';
constexpr char16_t kNarrowNoBreakSpace = u'\u202F';

constexpr std::array<std::pair<const char16_t*, PluralCategory>, 6> kCategories{{
    {u"zero", PluralCategory::zero},
    {u"one", PluralCategory::one},
    {u"two", PluralCategory::two},
    {u"few", PluralCategory::few},
    {u"many", PluralCategory::many},
    {u"other", PluralCategory::other},
}};

struct Parameter
{
    QString name;
    bool number = false; // an integer or the count
    bool count = false;  // the count that chooses the form
    bool optional = false;
};

struct Form
{
    PluralCategory category = PluralCategory::other;
    QString text;
};

// One key of one language: a single text, or the forms of a plural.
struct Entry
{
    bool plural = false;
    std::vector<Form> forms;
};

struct Tables
{
    QStringList keys; // English order
    std::map<QString, std::vector<Parameter>> parameters;
    std::map<QString, std::map<QString, Entry>> texts; // language -> key -> entry
};

base::Json readTable(const QString& name)
{
    QFile file(QDir::cleanPath(qvtest::dataPath(u"../../app/generated/catalogue/"_s + name)));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing catalogue table %s", qPrintable(name));
    return base::parseJson(file.readAll(), name);
}

PluralCategory categoryNamed(const QString& name)
{
    for (const auto& [categoryName, category] : kCategories) {
        if (name == QStringView(categoryName))
            return category;
    }
    qFatal("unknown plural form %s", qPrintable(name));
}

QString nameOf(PluralCategory category)
{
    return QString::fromUtf16(kCategories[app::pluralIndex(category)].first);
}

const Tables& tables()
{
    static const Tables loaded = [] {
        Tables t;
        const base::Json parameterTable = readTable(u"parameters.json"_s);
        for (const auto& [key, signature] : parameterTable.items()) {
            std::vector<Parameter>& parameters = t.parameters[QString::fromStdString(key)];
            for (const auto& [name, type] : signature.items()) {
                const QString kind = base::toQString(type.get<std::string>());
                parameters.push_back({QString::fromStdString(name), !kind.startsWith(u"text"),
                                      kind.startsWith(u"count"), kind.endsWith(u"optional")});
            }
        }
        for (const QString& language : app::catalogueLanguageCodes()) {
            std::map<QString, Entry>& entries = t.texts[language];
            const base::Json table = readTable(language + u".json");
            for (const auto& [key, value] : table.items()) {
                Entry entry;
                entry.plural = value.is_object();
                if (entry.plural) {
                    for (const auto& [form, text] : value.items())
                        entry.forms.push_back({categoryNamed(QString::fromStdString(form)),
                                               base::toQString(text.get<std::string>())});
                } else {
                    entry.forms.push_back({PluralCategory::other, base::toQString(value.get<std::string>())});
                }
                entries.emplace(QString::fromStdString(key), std::move(entry));
                if (language == u"en")
                    t.keys.append(QString::fromStdString(key));
            }
        }
        return t;
    }();
    return loaded;
}

QStringList translatedLanguages()
{
    QStringList languages = app::catalogueLanguageCodes();
    languages.removeAll(u"en"_s);
    return languages;
}

QSet<QString> placeholdersOf(const QString& text)
{
    static const QRegularExpression placeholder(u"\\{([A-Za-z][A-Za-z0-9]*)\\}"_s);
    QSet<QString> names;
    for (const auto& match : placeholder.globalMatch(text))
        names.insert(match.captured(1));
    return names;
}

// The words of a text around its values.
QString fixedText(QString text)
{
    static const QRegularExpression placeholder(u"\\{[A-Za-z][A-Za-z0-9]*\\}"_s);
    return text.remove(placeholder);
}

// The text as a reader sees it around the values: numbers stand as ASCII digits,
// other values are left out.
QString withValues(QString text, const std::vector<Parameter>& parameters)
{
    for (const Parameter& parameter : parameters)
        text.replace(u'{' + parameter.name + u'}', parameter.number ? u"0"_s : QString());
    return text;
}

app::PluralFormSet formSet(const Entry& entry)
{
    app::PluralFormSet set;
    for (const Form& form : entry.forms)
        set.set(app::pluralIndex(form.category));
    return set;
}

const QString& textOf(const Entry& entry, PluralCategory category)
{
    for (const Form& form : entry.forms) {
        if (form.category == category)
            return form.text;
    }
    qFatal("no form %s", qPrintable(nameOf(category)));
}

// Counts that reach every form: the last two digits decide all categories of the
// nine languages, apart from the multiples of a million.
const std::vector<qint64>& sampleCounts()
{
    static const std::vector<qint64> counts = [] {
        std::vector<qint64> all;
        for (qint64 n = 0; n < 1200; ++n)
            all.push_back(n);
        for (const qint64 n : {1000000LL, 2000000LL, 1000001LL, 1000021LL})
            all.push_back(n);
        return all;
    }();
    return counts;
}

// The sample counts that show `category` of a plural with `forms`, by the rule the catalogue runs.
std::vector<qint64> countsShowing(const QString& language, const app::PluralFormSet& forms, PluralCategory category)
{
    std::vector<qint64> counts;
    for (const qint64 n : sampleCounts()) {
        if (app::choosePluralForm(language, n, forms) == category)
            counts.push_back(n);
    }
    return counts;
}

QStringList icuKeywords(const QString& language)
{
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::PluralRules> rules(
        icu::PluralRules::forLocale(icu::Locale(language.toLatin1().constData()), status));
    if (U_FAILURE(status))
        qFatal("no plural rules for %s", qPrintable(language));
    const std::unique_ptr<icu::StringEnumeration> keywords(rules->getKeywords(status));
    QStringList names;
    while (const icu::UnicodeString* keyword = keywords->snext(status))
        names.append(QString::fromUtf16(keyword->getBuffer(), keyword->length()));
    return names;
}

QString where(const QString& language, const QString& key, const Entry& entry, const Form& form)
{
    return language + u": " + key + (entry.plural ? u'.' + nameOf(form.category) : QString());
}

bool hasArabicLetters(const QString& text)
{
    for (const QChar c : text) {
        if (c.script() == QChar::Script_Arabic && c.isLetter())
            return true;
    }
    return false;
}

bool isLatinLetterOrDigit(QChar c)
{
    return c.unicode() < 0x80 && c.isLetterOrNumber();
}

} // namespace

class CatalogueReviewTest final : public QObject
{
    Q_OBJECT

private:
    // Runs `check` over every text of the translated languages and fails with every
    // problem it reports, so that one run lists them all.
    template <typename Check>
    static void overTranslations(Check check)
    {
        QStringList problems;
        for (const QString& language : translatedLanguages()) {
            for (const auto& [key, entry] : tables().texts.at(language)) {
                for (const Form& form : entry.forms)
                    check(language, key, entry, form, problems);
            }
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }

private slots:
    void everyLanguageHasEveryKey()
    {
        for (const QString& language : app::catalogueLanguageCodes()) {
            QStringList keys;
            for (const auto& [key, entry] : tables().texts.at(language))
                keys.append(key);
            QStringList english = tables().keys;
            english.sort();
            QCOMPARE(keys, english);
        }
    }

    // A plural of every language has a form for each CLDR category of that language,
    // so that no count falls to a form written for other numbers ("11 سجل").
    void pluralsHaveEveryCategoryOfTheirLanguage()
    {
        QStringList problems;
        for (const QString& language : app::catalogueLanguageCodes()) {
            const QStringList keywords = icuKeywords(language);
            QVERIFY(keywords.contains(u"other"_s));
            for (const auto& [key, parameters] : tables().parameters) {
                const Entry& entry = tables().texts.at(language).at(key);
                if (entry.plural != parameters.front().count)
                    problems.append(language + u": " + key + (entry.plural ? u" has forms but no count"_s
                                                                            : u" takes a count but has no forms"_s));
                if (!entry.plural)
                    continue;
                for (const QString& keyword : keywords) {
                    if (!formSet(entry).test(app::pluralIndex(categoryNamed(keyword))))
                        problems.append(language + u": " + key + u" has no form " + keyword);
                }
            }
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }

    // Each form shows the values that the English forms of the numbers it serves
    // show (the file name of a form that also serves one file); a form that serves
    // several numbers shows which one, and never writes one of them in its fixed
    // words ("1 файл" in a form that also serves 21). A form of a plural whose count
    // may stay unwritten, when it serves numbers that English tells apart, is the
    // language's general text, never a singular.
    void formsShowWhatTheirNumbersNeed()
    {
        overTranslations([](const QString& language, const QString& key, const Entry& entry, const Form& form,
                            QStringList& problems) {
            const auto signature = tables().parameters.find(key);
            const Entry& english = tables().texts.at(u"en"_s).at(key);
            const QSet<QString> shown = placeholdersOf(form.text);
            if (!entry.plural) {
                if (signature == tables().parameters.end())
                    return;
                for (const Parameter& parameter : signature->second) {
                    if (!parameter.optional && !shown.contains(parameter.name))
                        problems.append(where(language, key, entry, form) + u" lacks {" + parameter.name + u'}');
                }
                return;
            }
            const Parameter& count = signature->second.front();
            const std::vector<qint64> counts = countsShowing(language, formSet(entry), form.category);
            if (counts.empty())
                return; // Russian "other" serves fractions only
            QSet<QString> needed;
            std::set<PluralCategory> englishForms;
            for (const qint64 n : counts) {
                const PluralCategory englishForm = app::choosePluralForm(u"en"_s, n, formSet(english));
                englishForms.insert(englishForm);
                needed += placeholdersOf(textOf(english, englishForm));
            }
            needed.remove(count.name);
            for (const QString& name : needed) {
                if (!shown.contains(name))
                    problems.append(where(language, key, entry, form) + u" lacks {" + name + u'}');
            }
            const QString serves = u" serves %1 counts from %2"_s.arg(counts.size()).arg(counts.front());
            if (!shown.contains(count.name)) {
                if (!count.optional && counts.size() > 1)
                    problems.append(where(language, key, entry, form) + u" names no number but" + serves);
                if (count.optional && englishForms.size() > 1 && form.text != textOf(entry, PluralCategory::other))
                    problems.append(where(language, key, entry, form) + u" reads for one number but" + serves);
            }
            const QRegularExpression smallest(u"(?<![0-9])%1(?![0-9])"_s.arg(counts.front()));
            if (counts.size() > 1 && fixedText(form.text).contains(smallest))
                problems.append(where(language, key, entry, form) + u" writes one of its numbers out" + serves);
        });
    }

    // French sets a narrow no-break space before ; ? ! and a no-break space before :
    // and inside « »; never a plain space, never none.
    void frenchSpacesItsPunctuation()
    {
        static const QRegularExpression tightBefore(u"(.)([;?!»])"_s);
        static const QRegularExpression colon(u"(.):(?=\\s|$)"_s);
        static const QRegularExpression afterOpening(u"«(.)"_s);
        overTranslations([](const QString& language, const QString& key, const Entry& entry, const Form& form,
                            QStringList& problems) {
            if (language != u"fr")
                return;
            const QString at = where(language, key, entry, form) + u": ";
            for (const auto& match : tightBefore.globalMatch(form.text)) {
                const QChar before = match.captured(1).front();
                const QChar mark = match.captured(2).front();
                const QChar expected = mark == u'»' ? QChar(kNoBreakSpace) : QChar(kNarrowNoBreakSpace);
                // "?!" and "…?" keep the second mark against the first.
                if (before != expected && !(mark != u'»' && QStringView(u"?!…").contains(before)))
                    problems.append(at + u"wrong space before " + mark + u" in \u2026" + match.captured(0));
            }
            for (const auto& match : colon.globalMatch(form.text)) {
                if (match.captured(1).front() != QChar(kNoBreakSpace))
                    problems.append(at + u"wrong space before : in \u2026" + match.captured(0));
            }
            for (const auto& match : afterOpening.globalMatch(form.text)) {
                if (match.captured(1).front() != QChar(kNoBreakSpace))
                    problems.append(at + u"wrong space after « in " + match.captured(0));
            }
        });
    }

    // Every text of a language quotes with the language's own marks, and its
    // apostrophes are all of one kind (the typographic one in French).
    void eachLanguageQuotesOneWay()
    {
        static const std::map<QString, QString> marks{
            {u"ar"_s, u"«»"_s}, {u"bn"_s, u"“”"_s}, {u"es"_s, u"«»"_s}, {u"fa"_s, u"«»"_s},
            {u"fr"_s, u"«»"_s}, {u"pt"_s, u"“”"_s}, {u"ru"_s, u"«»"_s}, {u"tr"_s, u"“”"_s},
        };
        static const QString quotes = u"\"«»“”„‟‹›"_s;
        QStringList problems;
        for (const QString& language : translatedLanguages()) {
            QSet<QChar> apostrophes;
            for (const auto& [key, entry] : tables().texts.at(language)) {
                for (const Form& form : entry.forms) {
                    for (const QChar c : form.text) {
                        if (quotes.contains(c) && !marks.at(language).contains(c))
                            problems.append(where(language, key, entry, form) + u" quotes with " + c);
                        if (c == u'\'' || c == u'\u2019')
                            apostrophes.insert(c);
                    }
                }
            }
            if (apostrophes.size() > 1 || (language == u"fr" && apostrophes.contains(u'\'')))
                problems.append(language + u" mixes its apostrophes");
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }

    // In Arabic and Persian a Latin run that begins or ends in a neutral character
    // (".qvf", "qv1...", "-----BEGIN SECRET MESSAGE V1-----") is held between
    // left-to-right marks, and a sentence that begins with a Latin name or a value
    // begins with a right-to-left mark, so that it reads right to left whatever its
    // values are.
    void rightToLeftTextsCarryTheirMarks()
    {
        static const QString word = u"[A-Za-z0-9][-._/:@#+~A-Za-z0-9]*"_s;
        static const QRegularExpression latinRun(u"[-.]*"_s + word + u"(?: "_s + word + u")*"_s);
        static const QRegularExpression leadingNeutrals(u"^[\\x{200F}«“(\\[ ]*"_s);
        overTranslations([](const QString& language, const QString& key, const Entry& entry, const Form& form,
                            QStringList& problems) {
            const QString& text = form.text;
            if ((language != u"ar" && language != u"fa") || !hasArabicLetters(text))
                return;
            const QString at = where(language, key, entry, form);
            const qsizetype start = leadingNeutrals.match(text).capturedLength();
            if (start < text.size() && (text[start] == u'{' || (text[start].unicode() < 0x80 && text[start].isLetter()))) {
                if (text.front() != kRightToLeftMark)
                    problems.append(at + u" begins with a Latin name or a value but no right-to-left mark");
            }
            for (const auto& match : latinRun.globalMatch(text)) {
                QString run = match.captured(0);
                qsizetype end = match.capturedEnd();
                if (!run.contains(QRegularExpression(u"[A-Za-z]"_s)))
                    continue;
                // A single stop after a word belongs to the sentence, not to the run.
                if (run.size() > 1 && QStringView(u".,:").contains(run.back()) && run[run.size() - 2] != u'.' &&
                    isLatinLetterOrDigit(run[run.size() - 2])) {
                    run.chop(1);
                    --end;
                }
                const qsizetype begin = match.capturedStart();
                if (!isLatinLetterOrDigit(run.front()) && (begin == 0 || text[begin - 1] != kLeftToRightMark))
                    problems.append(at + u" needs a left-to-right mark before " + run);
                if (!isLatinLetterOrDigit(run.back()) && (end == text.size() || text[end] != kLeftToRightMark))
                    problems.append(at + u" needs a left-to-right mark after " + run);
            }
        });
    }

    // A line writes all its digits in one script: the numbers the application
    // fills in are ASCII, so a line with one of them, or with a Latin name that
    // holds digits, writes its own numbers in ASCII too.
    void digitsAreNeverMixedInALine()
    {
        struct Digits
        {
            const char16_t* name;
            char16_t zero;
        };
        static constexpr std::array<Digits, 4> kScripts{{
            {u"ASCII", u'0'}, {u"Arabic-Indic", u'\u0660'}, {u"Persian", u'\u06F0'}, {u"Bengali", u'\u09E6'}}};
        overTranslations([](const QString& language, const QString& key, const Entry& entry, const Form& form,
                            QStringList& problems) {
            const auto signature = tables().parameters.find(key);
            const QString text =
                signature == tables().parameters.end() ? form.text : withValues(form.text, signature->second);
            for (const QString& line : text.split(u'\n')) {
                QStringList used;
                for (const Digits& digits : kScripts) {
                    for (const QChar c : line) {
                        if (c.unicode() >= digits.zero && c.unicode() <= digits.zero + 9) {
                            used.append(QString::fromUtf16(digits.name));
                            break;
                        }
                    }
                }
                if (used.size() > 1)
                    problems.append(where(language, key, entry, form) + u" mixes " + used.join(u" and "_s) +
                                    u" digits in: " + line);
            }
        });
    }
};

QV_TEST_CLASS(CatalogueReviewTest)
#include "catalogue_review_test.moc"
