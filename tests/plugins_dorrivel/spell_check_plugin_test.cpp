/*
 * Drives the spell-check plug-in the way an application would: PluginHost sends a named method
 * with encoded arguments over a message bus, the plug-in answers from the host side, and the tests
 * compare the response. Range answers are half-open and count UTF-16 units, so the expected
 * numbers can be read straight off the literals. Two tests go to WinSpellChecker directly, because
 * they look at state that the channel helpers do not expose. The real English and Russian
 * dictionaries must be installed, or the whole class is skipped. Tests that need other
 * dictionaries build a temporary folder and hand it to the host.
 */
#include "base/isolate_task.h"
#include "dorrivel/src/spell_check_channel.h"
#include "engine/messenger.h"
#include "engine/method_channel.h"
#include "engine/plugin_registrar.h"
#include "engine/texture_registry.h"
#include "plugins/dorrivel/dorrivel_plugin.h"
#include "plugins/dorrivel/win_spell_checker.h"
#include "tests/support/await_future.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"
#include "tests/support/wait_until.h"

#include <QFile>
#include <QTest>

#include <memory>

using namespace engine;
using namespace Qt::StringLiterals;

namespace {

// Taken from the plug-in's own constant, so that the skip check, the links and the directly built
// checker look in one and the same place.
const QString kSystemFolder = QString::fromLatin1(dorrivel::kDefaultDictionaryFolder);

// One engine's two sides with the plug-in registered on the program's side; the
// test calls it from the application's side, as the application does.
class PluginHost final
{
public:
    // An empty folder registers through the library's own export.
    explicit PluginHost(const QString& folder = {})
        : _registrar(std::make_unique<PluginRegistrar>(QString::fromLatin1(dorrivel::kPluginRegistrarName), _bus.host(),
                                                       _textures, nullptr)),
          _channel(_bus.app(), QString(dorrivel::spell_channel::kName))
    {
        // The export takes nothing but the registrar, so a test that needs its own folder has to
        // register through the C++ function instead.
        if (folder.isEmpty()) {
            DorrivelPluginCApiRegisterWithRegistrar(_registrar.get());
        } else {
            dorrivel::registerSpellCheckPlugin(*_registrar, folder);
        }
    }

    // Returns without waiting, which lets a test put several calls in flight before it reads an
    // answer; call() is the same step followed by a wait.
    [[nodiscard]] QFuture<MethodResponse> send(const QString& method, EncodableValue arguments)
    {
        return _channel.invoke(method, std::move(arguments));
    }
    [[nodiscard]] MethodResponse call(const QString& method, EncodableValue arguments)
    {
        return qvtest::await(send(method, std::move(arguments)));
    }
    [[nodiscard]] MethodResponse check(const QString& text, const QString& language)
    {
        return call(QStringLiteral("check"),
                    EncodableMap{{QStringLiteral("text"), text}, {QStringLiteral("language"), language}});
    }
    // The two bounds are encoded values rather than integers so that tests can also send strings,
    // doubles, nulls and 64-bit numbers.
    [[nodiscard]] MethodResponse suggest(const QString& text, EncodableValue start, EncodableValue end,
                                         const QString& language)
    {
        return call(QStringLiteral("suggest"), EncodableMap{{QStringLiteral("text"), text},
                                                            {QStringLiteral("start"), std::move(start)},
                                                            {QStringLiteral("end"), std::move(end)},
                                                            {QStringLiteral("language"), language}});
    }
    [[nodiscard]] PluginRegistrar& registrar() { return *_registrar; }
    // Only the registrar goes; the bus and the channel stay, so calls already sent can still
    // receive their answers.
    void tearDownPlugin() { _registrar.reset(); }

private:
    // The order of these members matters. The registrar is built from the bus and the textures, so
    // both must be declared before it, and reverse destruction then takes the channel and the
    // registrar down first.
    MessageBus _bus;
    TextureRegistry _textures;
    std::unique_ptr<PluginRegistrar> _registrar;
    MethodChannel _channel;
};

// Builds the answer expected from "check": a list of maps whose start and end are 32-bit integers.
// No pairs give an empty list, which is what text without mistakes is expected to return.
EncodableValue ranges(std::initializer_list<std::pair<int, int>> list)
{
    EncodableList out;
    for (const auto& [start, end] : list) {
        out.emplace_back(
            EncodableMap{{QStringLiteral("start"), std::int32_t{start}}, {QStringLiteral("end"), std::int32_t{end}}});
    }
    return out;
}

// A response that holds no list gives no texts. An element that is not a string turns into a
// visible marker instead of vanishing, so it shows up in the failure message of the caller.
QStringList textsOf(const MethodResponse& response)
{
    QStringList texts;
    if (const auto* list = response.value().getIf<EncodableList>()) {
        for (const EncodableValue& value : *list) {
            texts.append(value.stringOr(QStringLiteral("<not a string>")));
        }
    }
    return texts;
}

// A dictionary folder holding some of the system's dictionaries, under names of our choosing.
void linkDictionary(const qvtest::TempDir& dir, const QString& systemName, const QString& name)
{
    // Hunspell dictionaries come as a pair, affix rules in .aff and words in .dic, so both are
    // linked under the same new name.
    for (const QString& ext : {QStringLiteral(".aff"), QStringLiteral(".dic")}) {
        QVERIFY(QFile::link(kSystemFolder + u'/' + systemName + ext, dir.filePath(name + ext)));
    }
}

// Lets a worker that outlived its plug-in finish before the test's objects go:
// once the workers are done, what they posted runs on this thread.
void finishWorkers()
{
    // Waiting has to come first: if the event queue were drained while a worker was still running,
    // whatever that worker posted afterwards would stay behind.
    base::detail::taskPool().waitForDone();
    qvtest::runUntilIdle();
}

} // namespace

class SpellCheckPluginTest final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips every test of the class, so a machine without the
        // dictionaries reports skipped tests rather than failures.
        if (!QFile::exists(kSystemFolder + QStringLiteral("/en_US.dic")) ||
            !QFile::exists(kSystemFolder + QStringLiteral("/ru_RU.dic"))) {
            QSKIP("the English and Russian dictionaries are not installed");
        }
    }

    void registrationAddsThePlugin()
    {
        PluginHost host;
        QVERIFY(host.registrar().findPlugin<dorrivel::DorrivelPlugin>() != nullptr);
    }

    void checkFindsMisspelledRanges_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("language");
        QTest::addColumn<EncodableValue>("expected");
        // "Hello " takes six units, so "wrold" runs from 6 up to, but not including, 11.
        QTest::newRow("second English word") << u"Hello wrold"_s << u"en"_s << ranges({{6, 11}});
        // Six letters, a space, three letters, a comma and a space make 12, and the misspelled
        // word adds six more. Units are counted, not UTF-8 bytes, which would give about twice as
        // much.
        QTest::newRow("Russian") << u"Привет мир, превет"_s << u"ru"_s << ranges({{12, 18}});
        // Both mistakes are reported although only English is asked for: "helo" at 0 to 4, then
        // "превет" after 4 + 1 + 6 + 1 = 12 units.
        QTest::newRow("mixed scripts, any language")
            << u"helo привет превет hello"_s << u"en"_s << ranges({{0, 4}, {12, 18}});
        // The correct English word is not flagged even though the request names Russian.
        QTest::newRow("Latin word in Russian text") << u"Я говорю hello"_s << u"ru-RU"_s << ranges({});
        // The emoji is a surrogate pair at 0 and 1 and the space is at 2, so the word starts at 3.
        QTest::newRow("emoji counts two units") << u"\U0001F600 wrold"_s << u"en"_s << ranges({{3, 8}});
        QTest::newRow("digits and punctuation") << u"123, 4.5 -- !!"_s << u"en"_s << ranges({});
        // A tag without a dictionary takes nothing away: the English default still flags the word.
        QTest::newRow("unknown language keeps the defaults") << u"wrold"_s << u"xx-YY"_s << ranges({{0, 5}});
        QTest::newRow("language that names no file") << u"wrold"_s << u"../en_US"_s << ranges({{0, 5}});
        QTest::newRow("no language") << u"превет"_s << QString() << ranges({{0, 6}});
        QTest::newRow("empty text") << QString() << u"en"_s << ranges({});
    }
    void checkFindsMisspelledRanges()
    {
        QFETCH(QString, text);
        QFETCH(QString, language);
        QFETCH(EncodableValue, expected);
        PluginHost host;
        // Whole responses are compared, so the order and the number of the ranges count as well as
        // their bounds.
        QCOMPARE(host.check(text, language), MethodResponse::success(expected));
    }

    void suggestOffersReplacements_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<EncodableValue>("start");
        QTest::addColumn<EncodableValue>("end");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("wanted");
        // "say " is four units, which puts "helo" at 4 to 8.
        QTest::newRow("English") << u"say helo"_s << EncodableValue(std::int32_t{4}) << EncodableValue(std::int32_t{8})
                                 << u"en"_s << u"hello"_s;
        // The request says English, but the word is Cyrillic, so the wanted replacement has to
        // come from the Russian dictionary.
        QTest::newRow("Cyrillic word asks Russian first") << u"превет"_s << EncodableValue(std::int32_t{0})
                                                          << EncodableValue(std::int32_t{6}) << u"en"_s << u"привет"_s;
        // 2^32 + 4 is 4294967300, whose low 32 bits are 4, so this row must act like the first
        // one.
        QTest::newRow("64-bit start cut to 32 bits") << u"say helo"_s << EncodableValue((std::int64_t{1} << 32) + 4)
                                                     << EncodableValue(std::int64_t{8}) << u"en"_s << u"hello"_s;
    }
    void suggestOffersReplacements()
    {
        QFETCH(QString, text);
        QFETCH(EncodableValue, start);
        QFETCH(EncodableValue, end);
        QFETCH(QString, language);
        QFETCH(QString, wanted);
        PluginHost host;
        const QStringList suggestions = textsOf(host.suggest(text, start, end, language));
        QVERIFY2(suggestions.contains(wanted), qPrintable(suggestions.join(u", ")));
        QVERIFY(suggestions.size() <= 5);
        // removeDuplicates() returns how many entries it removed, and it changes the list, hence
        // the copy: the check after it still needs the original.
        QCOMPARE(QStringList(suggestions).removeDuplicates(), 0);
        QVERIFY(!suggestions.contains(QString()));
    }

    void suggestRefusesBadRanges_data()
    {
        QTest::addColumn<EncodableValue>("start");
        QTest::addColumn<EncodableValue>("end");
        // These rows are used with "say helo", eight units long, for which 4 to 8 would be a good
        // range. An end of 8 is therefore still valid and 9 is the first one past the text.
        QTest::newRow("empty range") << EncodableValue(std::int32_t{3}) << EncodableValue(std::int32_t{3});
        QTest::newRow("negative start") << EncodableValue(std::int32_t{-1}) << EncodableValue(std::int32_t{4});
        QTest::newRow("end past the text") << EncodableValue(std::int32_t{4}) << EncodableValue(std::int32_t{9});
        QTest::newRow("end before start") << EncodableValue(std::int32_t{6}) << EncodableValue(std::int32_t{4});
        QTest::newRow("start not a number") << EncodableValue(QStringLiteral("4")) << EncodableValue(std::int32_t{8});
        // A double is refused even when its value is whole; the bounds must arrive as integers.
        QTest::newRow("start a double") << EncodableValue(4.0) << EncodableValue(std::int32_t{8});
        QTest::newRow("missing") << EncodableValue() << EncodableValue();
    }
    void suggestRefusesBadRanges()
    {
        QFETCH(EncodableValue, start);
        QFETCH(EncodableValue, end);
        PluginHost host;
        // A bad range is not an error for the caller: the call succeeds with an empty list, just
        // as if there were nothing to suggest.
        QCOMPARE(host.suggest(u"say helo"_s, start, end, u"en"_s), MethodResponse::success(EncodableList{}));
    }

    void malformedCallsGetEmptyListsOrNotImplemented()
    {
        PluginHost host;
        // No arguments, a bare string, a list, and a map with the right keys but values of the
        // wrong types.
        for (const EncodableValue& arguments :
             {EncodableValue(), EncodableValue(u"helo"_s), EncodableValue(EncodableList{u"helo"_s}),
              EncodableValue(EncodableMap{{u"text"_s, std::int32_t{5}}, {u"language"_s, true}})}) {
            QCOMPARE(host.call(u"check"_s, arguments), MethodResponse::success(EncodableList{}));
            QCOMPARE(host.call(u"suggest"_s, arguments), MethodResponse::success(EncodableList{}));
        }
        // These arguments are well formed, so the method name is the only reason left for a
        // refusal. "Check" shows that names are matched with their case.
        const EncodableValue words(EncodableMap{{u"text"_s, u"wrold"_s}, {u"language"_s, u"en"_s}});
        QCOMPARE(host.call(u"Check"_s, words).kind(), MethodResponse::Kind::NotImplemented);
        QCOMPARE(host.call(u"spell"_s, words).kind(), MethodResponse::Kind::NotImplemented);
    }

    void theTextIsBounded()
    {
        PluginHost host;
        // A text of exactly the limit is still checked. It is one long unknown word, so one range
        // covers all of it.
        const QString longest(dorrivel::kMaxTextUnits, u'q');
        QCOMPARE(host.check(longest, u"en"_s),
                 MethodResponse::success(ranges({{0, static_cast<int>(dorrivel::kMaxTextUnits)}})));
        // One unit more turns both methods from a normal answer into an error.
        const QString tooLong = longest + u'q';
        for (const MethodResponse& response :
             {host.check(tooLong, u"en"_s),
              host.suggest(tooLong, EncodableValue(std::int32_t{0}), EncodableValue(std::int32_t{4}), u"en"_s)}) {
            QCOMPARE(response.kind(), MethodResponse::Kind::Error);
            QCOMPARE(response.errorCode(), QString::fromLatin1(dorrivel::kTextTooLongCode));
            // The message must not quote the text that was sent; any longer piece of it would
            // contain this run of letters.
            QVERIFY(!response.errorMessage().contains(u"qqqq"));
        }
    }

    void missingDictionariesGiveEmptyLists_data()
    {
        QTest::addColumn<bool>("folderExists");
        QTest::newRow("empty folder") << true;
        QTest::newRow("no folder") << false;
    }
    void missingDictionariesGiveEmptyLists()
    {
        QFETCH(bool, folderExists);
        qvtest::TempDir dir;
        // The second path lies inside the temporary folder but is never created, so the host gets
        // a name that leads nowhere. Both cases must answer like a text without mistakes.
        PluginHost host(folderExists ? dir.path() : dir.filePath(u"absent"_s));
        QCOMPARE(host.check(u"wrold превет"_s, u"en"_s), MethodResponse::success(EncodableList{}));
        QCOMPARE(host.suggest(u"wrold"_s, EncodableValue(std::int32_t{0}), EncodableValue(std::int32_t{5}), u"en"_s),
                 MethodResponse::success(EncodableList{}));
    }

    void anUnusableFolderIsNotLookedAtAgain()
    {
        qvtest::TempDir dir;
        const QString folder = dir.filePath(u"later"_s);
        dorrivel::WinSpellChecker checker(folder);
        // The folder does not exist yet, and this failed attempt is the one the checker has to
        // remember.
        QVERIFY(!checker.ensureFactory());
        QVERIFY(QDir().mkpath(folder));
        linkDictionary(dir, u"en_US"_s, u"later/en_US"_s);
        // By now the folder holds a working English dictionary, so a fresh look would succeed;
        // false shows that the first result was kept. The misspelled word below then goes
        // unflagged for lack of a dictionary.
        QVERIFY(!checker.ensureFactory());
        QVERIFY(checker.checkSpelling(u"wrold"_s, u"en"_s).empty());
    }

    void damagedDictionariesNeverCrash()
    {
        qvtest::TempDir dir;
        // Each pair is broken in its own way: stray bytes in an affix rule and a word list without
        // its leading count, an unknown encoding name, and two empty files.
        dir.write(u"en_US.aff"_s, QByteArrayLiteral("SET UTF-8\nSFX A Y 1\nSFX A 0 \xff\xfe [\n"));
        dir.write(u"en_US.dic"_s, QByteArrayLiteral("zz\n\xff\xff/A/A/A\nword/ZZZ\n"));
        dir.write(u"ru_RU.aff"_s, QByteArrayLiteral("SET NO-SUCH-ENCODING\n"));
        dir.write(u"ru_RU.dic"_s, QByteArrayLiteral("1\nслово\n"));
        dir.write(u"xx_XX.aff"_s, QByteArray());
        dir.write(u"xx_XX.dic"_s, QByteArray());
        PluginHost host(dir.path());
        for (const QString& language : {u"en"_s, u"xx"_s}) {
            // Which words get flagged is left open here; the answer just has to be a list.
            QVERIFY(host.check(u"word слово wrold"_s, language).value().isList());
            QVERIFY(host.suggest(u"wrold"_s, EncodableValue(std::int32_t{0}), EncodableValue(std::int32_t{5}), language)
                        .value()
                        .isList());
        }
    }

    // The requested language is checked third, with no script filter when its
    // family is neither Russian nor English; a regional tag needs its own file.
    void theRequestedLanguageComesThird_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<EncodableValue>("expected");
        QTest::newRow("bare language, unfiltered") << u"es"_s << ranges({{0, 5}});
        QTest::newRow("tag case") << u"ES"_s << ranges({{0, 5}});
        QTest::newRow("exact regional file") << u"es-AR"_s << ranges({{0, 5}});
        // A tag with a region does not fall back to another region: es_AR is there but is not used
        // for es-MX, while the bare "es" above does find it.
        QTest::newRow("region without its file") << u"es-MX"_s << ranges({});
        QTest::newRow("none") << QString() << ranges({});
        QTest::newRow("same dictionary as a default") << u"en"_s << ranges({});
    }
    void theRequestedLanguageComesThird()
    {
        QFETCH(QString, language);
        QFETCH(EncodableValue, expected);
        qvtest::TempDir dir;
        linkDictionary(dir, u"en_US"_s, u"en_US"_s);
        linkDictionary(dir, u"ru_RU"_s, u"ru_RU"_s);
        // A "Spanish" dictionary that knows only Russian words flags every Latin one.
        linkDictionary(dir, u"ru_RU"_s, u"es_AR"_s);
        PluginHost host(dir.path());
        QCOMPARE(host.check(u"hello привет"_s, language), MethodResponse::success(expected));
    }

    void eachDictionaryLoadsOnce()
    {
        // The checker is used without the channel because its count of loaded dictionaries is read
        // at the end.
        dorrivel::WinSpellChecker checker(kSystemFolder);
        QCOMPARE(checker.checkSpelling(u"wrold"_s, u"en"_s), (std::vector<dorrivel::SpellRange>{{0, 5}}));
        QVERIFY(!checker.suggestSpelling(u"wrold"_s, 0, 5, u"en-US"_s).isEmpty());
        (void)checker.checkSpelling(u"wrold"_s, u"ru"_s);
        // Three calls with three different tags still leave two dictionaries, the English and the
        // Russian default, since "en", "en-US" and "ru" all lead back to those.
        QCOMPARE(checker.loadedDictionaryCount(), std::size_t{2});
    }

    void answersKeepTheOrderOfCalls()
    {
        PluginHost host;
        std::vector<QFuture<MethodResponse>> pending;
        for (int i = 0; i < 6; ++i) {
            // Each text has i spaces in front of the word, so each answer has its own range, for
            // example 3 to 8 for i = 3. An answer given to the wrong call would show at once.
            pending.push_back(host.send(u"check"_s, EncodableMap{{u"text"_s, QString(QString(i, u' ') + u"wrold"_s)},
                                                                 {u"language"_s, u"en"_s}}));
        }
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(qvtest::await(pending[static_cast<std::size_t>(i)]),
                     MethodResponse::success(ranges({{i, i + 5}})));
        }
    }

    void callsInFlightWhenThePluginGoesAreAnswered()
    {
        PluginHost host;
        std::vector<QFuture<MethodResponse>> pending;
        for (int i = 0; i < 3; ++i) {
            pending.push_back(host.send(u"check"_s, EncodableMap{{u"text"_s, u"wrold"_s}, {u"language"_s, u"en"_s}}));
        }
        // Let the first call reach the plug-in and its worker, then tear the plug-in down.
        QCoreApplication::sendPostedEvents();
        // The plug-in goes while all three futures are still held here, including those of calls
        // it may not have answered yet.
        host.tearDownPlugin();
        for (const QFuture<MethodResponse>& future : pending) {
            // Only the kind is compared, so the test leaves open whether such an answer carries
            // ranges or an empty list.
            QCOMPARE(qvtest::await(future).kind(), MethodResponse::Kind::Success);
        }
        // This must run before the end of the function, where the host and its bus are destroyed.
        finishWorkers();
    }
};

QV_TEST_CLASS(SpellCheckPluginTest)
#include "spell_check_plugin_test.moc"
