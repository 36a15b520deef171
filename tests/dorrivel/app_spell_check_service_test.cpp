/*
 * Exercises the spell-check service from its caller's side: the futures it returns, the calls that
 * reach the channel and the lines it logs. The first test runs the real plug-in against an
 * installed dictionary. The others mostly put a scripted channel on the host end of a message bus:
 * `script` holds its answers, `calls` records what crossed, and `holding` keeps answers back until
 * `release()`. Counting calls is how a test tells an answer the service remembered from one it
 * asked for again. The bus is declared before the channel and the service, so it outlives both.
 */
#include "dorrivel/src/app_spell_check_service.h"
#include "engine/messenger.h"
#include "engine/plugin_registrar.h"
#include "engine/texture_registry.h"
#include "plugins/dorrivel/dorrivel_plugin.h"
#include "plugins/dorrivel/win_spell_checker.h"
#include "tests/support/await_future.h"
#include "tests/support/bus_marker.h"
#include "tests/support/captured_log.h"
#include "tests/support/scripted_spell_channel.h"
#include "tests/support/test_main.h"

#include <QFile>
#include <QTest>

#include <memory>

using namespace dorrivel;
using namespace engine;
using namespace Qt::StringLiterals;

namespace {


// The bounds are EncodableValues, not integers, so that a row can pass a 32-bit or 64-bit integer,
// a double, NaN or a string and reach the service's handling of each.
EncodableValue range(EncodableValue start, EncodableValue end)
{
    return EncodableMap{{u"start"_s, std::move(start)}, {u"end"_s, std::move(end)}};
}

// Builds the result of a check, so the replacement list of each span stays empty. spans({}) is a
// present but empty result; the tests keep it apart from a default SpellCheckResult(), which
// stands for a check that failed.
QList<MisspelledSpan> spans(std::initializer_list<std::pair<int, int>> list)
{
    QList<MisspelledSpan> out;
    for (const auto& [start, end] : list) {
        out.append({TextRange{start, end}, {}});
    }
    return out;
}

// The chat screen's test: blanks trimmed, letter case ignored.
AppSpellCheckService::CustomWordTest customWords(QStringList words)
{
    // The closure owns its list, so later changes to the caller's list do not reach it.
    return [words = std::move(words)](const QString& word) {
        const QString wanted = word.trimmed().toLower();
        // A blank word is refused before the lookup, even if the list held an empty string. The
        // comparison ignores case as well, so a list entry may be written in capitals: "Quillvane"
        // matches "quillvane".
        return !wanted.isEmpty() && words.contains(wanted, Qt::CaseInsensitive);
    };
}

} // namespace

class AppSpellCheckServiceTest final : public QObject
{
    Q_OBJECT

private slots:
    // Through the real plug-in, as the composer uses it.
    void checksAndSuggestsThroughThePlugin()
    {
        // The expected words come from dictionaries on the machine, so a missing English one skips
        // the test instead of failing it.
        if (!QFile::exists(QString::fromLatin1(kDefaultDictionaryFolder) + u"/en_US.dic"_s)) {
            QSKIP("the English dictionary is not installed");
        }
        MessageBus bus;
        TextureRegistry textures;
        PluginRegistrar registrar(QString::fromLatin1(kPluginRegistrarName), bus.host(), textures, nullptr);
        // The plug-in must be on the host end before the service makes its first call; with no
        // handler there a check ends in a channel error, as the "no plug-in" row further down
        // shows.
        DorrivelPluginCApiRegisterWithRegistrar(&registrar);
        AppSpellCheckService service(bus.app(), customWords({u"Quillvane"_s}));
        const QString text = u"Hello wrold from quillvane, превет"_s;
        // Ends are exclusive: "wrold" is 6 to 11 and the Russian word 28 to 34. "quillvane" at 17
        // to 26 is a custom word and so is not expected, while the Russian word is reported
        // although the check asked for en.
        QCOMPARE(qvtest::await(service.fetchSpellCheckSuggestions(u"en"_s, text)), spans({{6, 11}, {28, 34}}));
        const QStringList suggestions = qvtest::await(service.suggestionsFor(u"en"_s, text, {6, 11}));
        QVERIFY2(suggestions.contains(u"world"_s), qPrintable(suggestions.join(u", ")));
        // The language belongs to the call, not to the service: the same service and text give
        // Russian replacements when asked with ru.
        QVERIFY(qvtest::await(service.suggestionsFor(u"ru"_s, text, {28, 34})).contains(u"привет"_s));
    }

    void oneCallServesBothCallersOfTheSameText()
    {
        MessageBus bus;
        qvtest::ScriptedSpellChannel plugin(bus.host());
        plugin.script = {MethodResponse::success(EncodableList{range(std::int32_t{0}, std::int32_t{4})})};
        // Holding the answer keeps the first request open while the second is made. Without it the
        // test would only show that a finished result is reused.
        plugin.holding = true;
        AppSpellCheckService service(bus.app(), customWords({}));
        QFuture<SpellCheckResult> first = service.fetchSpellCheckSuggestions(u"en"_s, u"helo"_s);
        QVERIFY(qvtest::waitUntil([&plugin]() { return !plugin.calls.empty(); }));
        QFuture<SpellCheckResult> second = service.fetchSpellCheckSuggestions(u"en"_s, u"helo"_s);
        // Each caller chains its own step (a future runs one continuation only).
        int continued = 0;
        const auto count = [&continued](const SpellCheckResult& result) {
            if (result == spans({{0, 4}})) {
                ++continued;
            }
        };
        // Both steps are attached before the release, so a count of 2 shows that one answer
        // reached two separate futures.
        QFuture<void> firstStep = first.then(QtFuture::Launch::Sync, count);
        QFuture<void> secondStep = second.then(QtFuture::Launch::Sync, count);
        plugin.release();
        qvtest::await(firstStep);
        qvtest::await(secondStep);
        QCOMPARE(continued, 2);
        QCOMPARE(plugin.calls.size(), std::size_t{1});
        QCOMPARE(plugin.calls[0].arguments,
                 EncodableValue(EncodableMap{{u"text"_s, u"helo"_s}, {u"language"_s, u"en"_s}}));
        // The memo holds the last request only.
        (void)qvtest::await(service.fetchSpellCheckSuggestions(u"en"_s, u"helos"_s));
        (void)qvtest::await(service.fetchSpellCheckSuggestions(u"en"_s, u"helo"_s));
        (void)qvtest::await(service.fetchSpellCheckSuggestions(u"ru"_s, u"helo"_s));
        // One call for the shared request, then one each for "helos", "helo" and the ru request.
        // "helo" is asked again because "helos" took its place, and the same text in another
        // language is another request.
        QCOMPARE(plugin.calls.size(), std::size_t{4});
        // An empty text never crosses the channel and leaves the memo alone.
        QCOMPARE(qvtest::await(service.fetchSpellCheckSuggestions(u"ru"_s, QString())), spans({}));
        (void)qvtest::await(service.fetchSpellCheckSuggestions(u"ru"_s, u"helo"_s));
        QCOMPARE(plugin.calls.size(), std::size_t{4});
    }

    // The rows are read against the text "0123456789", so an end may be at most 10. An unusable
    // range or a foreign element is dropped alone and without a log line, and a null answer counts
    // as an empty list. A bound that is not a finite number, or an answer that is not a list,
    // fails the whole check and logs one line.
    void answersAreReadStrictly_data()
    {
        QTest::addColumn<EncodableValue>("answer");
        QTest::addColumn<SpellCheckResult>("expected");
        QTest::addColumn<QString>("line");
        const QString channelError = u"[AppSpellCheck] native channel error: "_s;
        QTest::newRow("empty range dropped") << EncodableValue(EncodableList{range(std::int32_t{4}, std::int32_t{4})})
                                             << SpellCheckResult(spans({})) << QString();
        // An end of 99 drops the range whole; it is not clipped to 10. The range after it
        // survives.
        QTest::newRow("range past the text dropped")
            << EncodableValue(
                   EncodableList{range(std::int32_t{2}, std::int32_t{99}), range(std::int32_t{1}, std::int32_t{3})})
            << SpellCheckResult(spans({{1, 3}})) << QString();
        // 5.7 becomes 5, not 6. The second range mixes integer widths, and its end of 10 equals
        // the text length, which is still inside.
        QTest::newRow("real numbers truncated")
            << EncodableValue(EncodableList{range(2.0, 5.7), range(std::int64_t{6}, std::int32_t{10})})
            << SpellCheckResult(spans({{2, 5}, {6, 10}})) << QString();
        // A map without an end is skipped like the string before it, whereas a map with both keys
        // and a bound of the wrong kind fails the whole answer.
        QTest::newRow("other elements skipped")
            << EncodableValue(EncodableList{u"x"_s, EncodableMap{{u"start"_s, std::int32_t{1}}},
                                            range(std::int32_t{3}, std::int32_t{7})})
            << SpellCheckResult(spans({{3, 7}})) << QString();
        QTest::newRow("order kept") << EncodableValue(EncodableList{range(std::int32_t{5}, std::int32_t{9}),
                                                                    range(std::int32_t{0}, std::int32_t{4})})
                                    << SpellCheckResult(spans({{5, 9}, {0, 4}})) << QString();
        QTest::newRow("null answer") << EncodableValue() << SpellCheckResult(spans({})) << QString();
        // The good range 0 to 2 is given up too: the expected value is no result, not a shorter
        // list.
        QTest::newRow("bound not a number")
            << EncodableValue(EncodableList{range(std::int32_t{0}, std::int32_t{2}), range(u"1"_s, std::int32_t{3})})
            << SpellCheckResult() << channelError;
        QTest::newRow("bound not finite") << EncodableValue(EncodableList{range(std::nan(""), std::int32_t{3})})
                                          << SpellCheckResult() << channelError;
        QTest::newRow("not a list") << EncodableValue(EncodableMap{}) << SpellCheckResult() << channelError;
    }
    void answersAreReadStrictly()
    {
        QFETCH(EncodableValue, answer);
        QFETCH(SpellCheckResult, expected);
        QFETCH(QString, line);
        MessageBus bus;
        qvtest::ScriptedSpellChannel plugin(bus.host());
        plugin.script = {MethodResponse::success(answer)};
        AppSpellCheckService service(bus.app(), customWords({}));
        qvtest::CapturedLog lines(qvtest::CapturedLog::Kinds::all);
        QCOMPARE(qvtest::await(service.fetchSpellCheckSuggestions(u"en"_s, u"0123456789"_s)), expected);
        // An empty `line` demands silence. Otherwise it is only a prefix, so the wording of the
        // detail behind it is left open.
        if (line.isEmpty()) {
            QVERIFY(lines.lines().isEmpty());
        } else {
            QCOMPARE(lines.lines().size(), 1);
            QVERIFY(lines.lines().first().startsWith(line));
        }
    }

    void failedChecksGiveNone_data()
    {
        QTest::addColumn<bool>("withPlugin");
        QTest::addColumn<QString>("line");
        // The logged text is the error's code followed by its message, "text_too_long" and "too
        // long", as set in the script of the test below.
        QTest::newRow("platform error") << true << u"[AppSpellCheck] native PlatformError: text_too_long too long"_s;
        QTest::newRow("no plug-in") << false << u"[AppSpellCheck] native channel error: "_s;
    }
    void failedChecksGiveNone()
    {
        QFETCH(bool, withPlugin);
        QFETCH(QString, line);
        MessageBus bus;
        // The optional lets one body run with and without a handler on the channel. In both cases
        // the futures finish with plain values: no result for the check, an empty list for the
        // suggestions.
        std::optional<qvtest::ScriptedSpellChannel> plugin;
        if (withPlugin) {
            plugin.emplace(bus.host());
            plugin->script = {MethodResponse::error(u"text_too_long"_s, u"too long"_s)};
        }
        AppSpellCheckService service(bus.app(), customWords({}));
        qvtest::CapturedLog lines(qvtest::CapturedLog::Kinds::all);
        QCOMPARE(qvtest::await(service.fetchSpellCheckSuggestions(u"en"_s, u"secret draft"_s)), SpellCheckResult());
        QCOMPARE(qvtest::await(service.suggestionsFor(u"en"_s, u"secret draft"_s, {0, 6})), QStringList());
        // One line per request, in the order asked, because the check is awaited before the
        // suggestions are requested.
        QCOMPARE(lines.lines().size(), 2);
        QVERIFY2(lines.lines()[0].startsWith(line), qPrintable(lines.lines()[0]));
        QVERIFY(lines.lines()[1].startsWith(u"[AppSpellCheck] native suggest error: "_s));
        for (const QString& written : lines.lines()) {
            QVERIFY(!written.contains(u"secret"_s)); // the user's text never reaches the log
        }
    }

    void theUsersOwnWordsAreDropped()
    {
        MessageBus bus;
        qvtest::ScriptedSpellChannel plugin(bus.host());
        plugin.script = {MethodResponse::success(
            EncodableList{range(std::int32_t{0}, std::int32_t{9}), range(std::int32_t{10}, std::int32_t{15})})};
        QStringList dictionary{u"quillvane"_s};
        // The list is captured by reference and the test rebuilt at each call, so a word appended
        // later would count in any new filtering. Passing customWords(dictionary) directly would
        // freeze a copy, and the last comparison would prove nothing.
        AppSpellCheckService service(bus.app(),
                                     [&dictionary](const QString& word) { return customWords(dictionary)(word); });
        QCOMPARE(qvtest::await(service.fetchSpellCheckSuggestions(u"en"_s, u"QuillVane wrold"_s)), spans({{10, 15}}));
        // A result already computed keeps what it found.
        dictionary.append(u"wrold"_s);
        QCOMPARE(qvtest::await(service.fetchSpellCheckSuggestions(u"en"_s, u"QuillVane wrold"_s)), spans({{10, 15}}));
    }

    void suggestionsAreCachedPerWordAndLanguage()
    {
        MessageBus bus;
        qvtest::ScriptedSpellChannel plugin(bus.host());
        // The empty string and the number are dropped and the order of the rest is kept, so four
        // elements become two suggestions.
        plugin.script = {MethodResponse::success(EncodableList{u"world"_s, u""_s, std::int32_t{3}, u"word"_s})};
        AppSpellCheckService service(bus.app(), customWords({}));
        const QString text = u"say wrold"_s;
        QCOMPARE(qvtest::await(service.suggestionsFor(u"en"_s, text, {4, 9})), (QStringList{u"world"_s, u"word"_s}));
        QCOMPARE(plugin.calls.size(), std::size_t{1});
        QCOMPARE(plugin.calls[0].arguments, EncodableValue(EncodableMap{{u"text"_s, text},
                                                                        {u"start"_s, std::int32_t{4}},
                                                                        {u"end"_s, std::int32_t{9}},
                                                                        {u"language"_s, u"en"_s}}));
        // The same word elsewhere in another text comes from the cache; another language does not.
        QCOMPARE(qvtest::await(service.suggestionsFor(u"en"_s, u"wrold"_s, {0, 5})),
                 (QStringList{u"world"_s, u"word"_s}));
        // The cache goes by the word cut out of the text, not by its position: 4 to 9 in "say
        // wrold" and 0 to 5 in "wrold" share an entry.
        QCOMPARE(plugin.calls.size(), std::size_t{1});
        (void)qvtest::await(service.suggestionsFor(u"ru"_s, u"wrold"_s, {0, 5}));
        QCOMPARE(plugin.calls.size(), std::size_t{2});
    }

    void invalidRangesNeverCrossTheChannel_data()
    {
        QTest::addColumn<qsizetype>("start");
        QTest::addColumn<qsizetype>("end");
        // The rows are ranges in the five letters of "wrold", so an end of 6 misses by one.
        QTest::newRow("empty") << qsizetype{2} << qsizetype{2};
        QTest::newRow("reversed") << qsizetype{3} << qsizetype{1};
        QTest::newRow("negative") << qsizetype{-1} << qsizetype{2};
        QTest::newRow("past the end") << qsizetype{2} << qsizetype{6};
    }
    void invalidRangesNeverCrossTheChannel()
    {
        QFETCH(qsizetype, start);
        QFETCH(qsizetype, end);
        MessageBus bus;
        qvtest::ScriptedSpellChannel plugin(bus.host());
        AppSpellCheckService service(bus.app(), customWords({}));
        QCOMPARE(qvtest::await(service.suggestionsFor(u"en"_s, u"wrold"_s, {start, end})), QStringList());
        // The round trip gives a stray call time to arrive. Without it an empty list could just
        // mean that the call was still on its way.
        QVERIFY(qvtest::roundTrip(bus.app()));
        QVERIFY(plugin.calls.empty());
    }

    void theLeastRecentlyUsedWordLeavesTheCache()
    {
        MessageBus bus;
        qvtest::ScriptedSpellChannel plugin(bus.host());
        // Only the first call fails. The test relies on the last entry of the script answering the
        // calls after it, so later words get "x".
        plugin.script = {MethodResponse::error(u"busy"_s), MethodResponse::success(EncodableList{u"x"_s})};
        AppSpellCheckService service(bus.app(), customWords({}));
        qvtest::CapturedLog quiet(qvtest::CapturedLog::Kinds::all);
        const auto word = [](qsizetype i) -> QString { return u"w"_s + QString::number(i); };
        const auto ask = [&](qsizetype i) {
            const QString text = word(i);
            return qvtest::await(service.suggestionsFor(u"en"_s, text, {0, text.size()}));
        };
        // A failed answer is remembered as no suggestions.
        QCOMPARE(ask(0), QStringList());
        QCOMPARE(ask(0), QStringList());
        QCOMPARE(plugin.calls.size(), std::size_t{1});
        // Word 0 is already cached, so asking for 1 to kSuggestionCacheSize - 1 fills the cache
        // exactly and pushes nothing out.
        for (qsizetype i = 1; i < kSuggestionCacheSize; ++i) {
            (void)ask(i);
        }
        (void)ask(0); // now the most recent; w1 is the oldest
        QCOMPARE(plugin.calls.size(), static_cast<std::size_t>(kSuggestionCacheSize));
        (void)ask(kSuggestionCacheSize); // the 129th word pushes w1 out
        (void)ask(0);
        (void)ask(2);
        // With a size of 128 this is 129 calls: only the new word was asked for. Word 0 stayed
        // because asking for it again had refreshed it, and word 2 because it was younger than
        // word 1.
        QCOMPARE(plugin.calls.size(), static_cast<std::size_t>(kSuggestionCacheSize + 1));
        // This must come last, since caching w1 again pushes another word out.
        QCOMPARE(ask(1), QStringList{u"x"_s});
        QCOMPARE(plugin.calls.size(), static_cast<std::size_t>(kSuggestionCacheSize + 2));
    }

    void answersAfterTheServiceIsGoneAreHarmless()
    {
        MessageBus bus;
        qvtest::ScriptedSpellChannel plugin(bus.host());
        plugin.holding = true;
        // The futures are declared outside the block so that they outlive the service. They still
        // have to finish, or a caller waiting on them would hang.
        QFuture<SpellCheckResult> check;
        QFuture<QStringList> suggestions;
        {
            AppSpellCheckService service(bus.app(), customWords({}));
            check = service.fetchSpellCheckSuggestions(u"en"_s, u"wrold"_s);
            suggestions = service.suggestionsFor(u"en"_s, u"wrold"_s, {0, 5});
            // The program holds the calls as the service goes.
            QVERIFY(qvtest::waitUntil([&plugin]() { return !plugin.calls.empty(); }));
            // The wait above ends with the first of the two calls; the round trip gives the other
            // time to arrive before the service is destroyed.
            QVERIFY(qvtest::roundTrip(bus.app()));
        }
        plugin.release();
        // A check abandoned this way ends as an empty result, not as the missing result of a
        // failed check.
        QCOMPARE(qvtest::await(check), spans({}));
        QCOMPARE(qvtest::await(suggestions), QStringList());
    }
};

QV_TEST_CLASS(AppSpellCheckServiceTest)
#include "app_spell_check_service_test.moc"
