/*
 * Drives the spell composer engine through a fake chat screen on one thread. `Composer` joins a
 * text controller, focus nodes, fake timers and a bus whose host end answers from a map of
 * misspelled words. A test changes the text or the caret, lets `pause()` run out the delay before
 * a check, and then reads the engine's spans, the suggestion at the caret or the corrected text.
 * Autocorrection does not wait for that delay: it asks for replacements when a delimiter is typed,
 * so its tests only need the answers delivered by `runUntilIdle()`. The order of text changes,
 * pauses and held answers is what most tests are about.
 */
#include "dorrivel/src/spell_check_channel.h"
#include "dorrivel/src/spell_composer_engine.h"
#include "engine/method_channel.h"
#include "engine/messenger.h"
#include "tests/support/await_future.h"
#include "tests/support/fake_time.h"
#include "tests/support/test_main.h"
#include "tests/support/wait_until.h"

#include <QHash>
#include <QTest>

#include <optional>
#include <vector>

using namespace dorrivel;
using namespace engine;
using namespace Qt::StringLiterals;

namespace {

using namespace std::chrono_literals;

// The program's side of the channel: every run of letters that `misspelled`
// names is reported, with the listed replacements. Checks can be held back and
// answered in any order.
class ScriptedChecker final
{
public:
    explicit ScriptedChecker(Messenger& host) : _channel(host, QString(spell_channel::kName))
    {
        // The handler captures `this`, so a checker must stay where it was built.
        _channel.setMethodCallHandler([this](const MethodCall& call, MethodResult result) {
            // Check and suggest calls alike must carry a map with a string under the text key.
            const EncodableMap& arguments = *call.arguments.getIf<EncodableMap>();
            const QString text = *arguments.find(QString(spell_channel::kTextKey))->getIf<QString>();
            if (call.method == spell_channel::kCheckMethod) {
                // Counted on arrival, before the choice to hold, so `checks` is the number of
                // checks asked for and not of those answered.
                ++checks;
                if (holdChecks) {
                    // The text is kept with the result because the spans are worked out only when
                    // the check is answered.
                    held.push_back({text, std::move(result)});
                } else {
                    result.success(spansOf(text));
                }
                return;
            }
            // Whatever is not a check is handled as a request for suggestions and must carry start
            // and end as 32-bit integers.
            ++suggests;
            const auto number = [&](QLatin1StringView key) {
                return qsizetype(*arguments.find(QString(key))->getIf<std::int32_t>());
            };
            // mid() takes a length, not an end: a start of 4 and an end of 9 cut five letters.
            const QString word = text.mid(number(spell_channel::kStartKey),
                                          number(spell_channel::kEndKey) - number(spell_channel::kStartKey));
            EncodableList list;
            // A word missing from the map gives an empty list, the same answer as a word listed
            // without replacements.
            for (const QString& suggestion : misspelled.value(word)) {
                list.emplace_back(suggestion);
            }
            result.success(EncodableValue(std::move(list)));
        });
    }

    // Answers the held check at `index` (in the order asked).
    void answerHeld(std::size_t index)
    {
        // Answered entries stay in the list, so an index keeps its meaning: after 1 is answered, 0
        // is still the older check. An index that was never asked makes at() throw.
        Held& entry = held.at(index);
        entry.result.success(spansOf(entry.text));
    }

    // Keys match by exact spelling, letter case included, so "teh" and "Teh" need an entry each. A
    // key with an empty list is a misspelled word that has no replacement.
    QHash<QString, QStringList> misspelled;
    int checks = 0;
    int suggests = 0;
    bool holdChecks = false;

private:
    struct Held
    {
        QString text;
        MethodResult result;
    };

    // Walks the text once and looks up each whole run of letters. The end is one past the last
    // letter: "the wrold is helo" with both wrong words listed gives 4 to 9 and 13 to 17. Each
    // turn moves past one other character or past a full run, so the loop ends.
    [[nodiscard]] EncodableValue spansOf(const QString& text) const
    {
        EncodableList list;
        qsizetype at = 0;
        while (at < text.size()) {
            if (!text.at(at).isLetter()) {
                ++at;
                continue;
            }
            const qsizetype start = at;
            while (at < text.size() && text.at(at).isLetter()) {
                ++at;
            }
            if (misspelled.contains(text.mid(start, at - start))) {
                list.emplace_back(EncodableMap{{QString(spell_channel::kStartKey), std::int32_t(start)},
                                               {QString(spell_channel::kEndKey), std::int32_t(at)}});
            }
        }
        return EncodableValue(std::move(list));
    }

    std::vector<Held> held;
    MethodChannel _channel;
};

// The composer's field: records what the engine shows on it.
class RecordingEditable final : public ComposerEditable
{
public:
    explicit RecordingEditable(ComposerTextController& controller) : _controller(controller) {}
    // Works on the value it is handed and writes the result to the controller that the engine also
    // holds, so a replacement changes the text the engine reads.
    void replaceText(const ComposerValue& value, const QString& replacement, TextRange range) override
    {
        _controller.setValue(replacedValue(value, range, replacement));
    }
    void showSpellCheckResults(const QString& text, const QList<MisspelledSpan>& spans) override
    {
        // Each call overwrites the one before, so a test sees what the field ends up showing.
        shown = {text, spans};
    }
    // Stays empty until the first results arrive, which tells "nothing shown yet" from "shown with
    // no spans".
    std::optional<std::pair<QString, QList<MisspelledSpan>>> shown;

private:
    ComposerTextController& _controller;
};

// One chat screen's composer with its engine.
struct Composer
{
    // Without `withField` the engine gets a null field and has to change the text by itself; the
    // autocorrect tests run that way.
    explicit Composer(QHash<QString, QStringList> misspelled = {}, bool withField = false)
    {
        checker.misspelled = std::move(misspelled);
        SpellComposerEngine::Services services{&bus.app(), &timers, [this](const QString& word) {
                                                   // Stores a word once whatever its letter case, and
                                                   // returns a finished future, so adding a word
                                                   // involves no timer or bus.
                                                   if (!dictionary.contains(word, Qt::CaseInsensitive)) {
                                                       dictionary.append(word);
                                                   }
                                                   return QtFuture::makeReadyFuture();
                                               },
                                               withField ? &field : nullptr};
        // The callbacks read the members of this object when they are called, so a test may change
        // `autocorrect` or `dictionary` after construction. They capture `this`, so a Composer
        // must not be copied or moved.
        engine = std::make_unique<SpellComposerEngine>(
            [this] { return autocorrect; }, text, composerFocus,
            [this](const QString& word) { return dictionary.contains(word.trimmed(), Qt::CaseInsensitive); },
            [] { return QLocale(QLocale::English); }, std::move(services));
        QObject::connect(engine.get(), &SpellComposerEngine::changed, [this] { ++notifications; });
        composerFocus.requestFocus();
    }

    // Types each character at the caret, letting every answer arrive (the program's
    // side and the timers are fake and on this thread).
    void type(const QString& characters)
    {
        for (const QChar unit : characters) {
            // Text and caret are read anew for each character because an autocorrection may have
            // rewritten both since the last one. The character is inserted at selectionBase and
            // replaces nothing, so this expects a plain caret, not a selection.
            const ComposerValue& value = text.value();
            const qsizetype caret = value.selectionBase;
            text.setText(value.text.left(caret) + unit + value.text.mid(caret), caret + 1);
            // Has to run per character: the engine corrects after a single typed delimiter, and
            // the answer must be in before the next change.
            qvtest::runUntilIdle();
        }
    }
    // Lets the pause after typing pass.
    void pause()
    {
        // Moves the fake clock by exactly the engine's delay, enough for a timer started by the
        // latest change. The run after it carries the request out and the answer back.
        timers.advance(SpellComposerEngine::kCheckDelay);
        qvtest::runUntilIdle();
    }
    // True means that the engine took the key.
    [[nodiscard]] bool key(int keyCode, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        return engine->handleComposerKey({ComposerKeyEvent::Kind::Down, keyCode, modifiers});
    }

    // The order of the members matters. The checker needs the bus, the timers the clock, the focus
    // node its manager and the field the text, each declared above its user. The engine comes last
    // and is therefore destroyed first, while what its services and callbacks point to still
    // exists.
    MessageBus bus;
    ScriptedChecker checker{bus.host()};
    qvtest::FakeClock clock;
    qvtest::FakeTimerService timers{clock};
    FocusManager focus;
    FocusNode composerFocus{focus, u"composer"_s};
    ComposerTextController text;
    RecordingEditable field{text};
    QStringList dictionary;
    bool autocorrect = true;
    int notifications = 0;
    std::unique_ptr<SpellComposerEngine> engine;
};

using Misspelled = QHash<QString, QStringList>;
using Span = std::optional<MisspelledSpan>;

} // namespace

class SpellComposerEngineTest final : public QObject
{
    Q_OBJECT

private slots:
    void suggestionsAtTheCaret_data()
    {
        QTest::addColumn<ComposerValue>("selection");
        QTest::addColumn<Span>("expected");
        const QString text = u"the wrold is helo"_s;
        const auto caret = [&](qsizetype at) { return ComposerValue{text, at, at}; };
        const MisspelledSpan wrold{{4, 9}, {u"world"_s, u"would"_s}};
        // Both ends of a word count as on it: for "wrold" at 4 to 9, carets 4, 6 and 9 all match.
        // Caret 11 falls in "is", which is not misspelled.
        QTest::newRow("inside the word") << caret(6) << Span(wrold);
        QTest::newRow("just after its last letter") << caret(9) << Span(wrold);
        QTest::newRow("just before its first letter") << caret(4) << Span(wrold);
        QTest::newRow("between words") << caret(11) << Span();
        // A misspelled word without replacements still gives a span, so no value means that there
        // is no misspelled word at the caret.
        QTest::newRow("a word without replacements") << caret(17) << Span(MisspelledSpan{{13, 17}, {}});
        QTest::newRow("a selection") << ComposerValue{text, 5, 7} << Span();
        // Caret 6 is still on "wrold", but spans hold only for the text that was checked, and one
        // added letter is enough to set them aside.
        QTest::newRow("the text changed since the check") << ComposerValue{text + u'x', 6, 6} << Span();
    }
    void suggestionsAtTheCaret()
    {
        QFETCH(ComposerValue, selection);
        QFETCH(Span, expected);
        Composer composer({{u"wrold"_s, {u"world"_s, u"would"_s}}, {u"helo"_s, {}}});
        // The check runs with the caret at 0, on a correct word, so the selection set afterwards
        // is what brings up a misspelled one.
        composer.text.setText(u"the wrold is helo"_s, 0);
        composer.pause();
        composer.text.setValue(selection);
        qvtest::runUntilIdle();
        QCOMPARE(composer.engine->suggestionAtCursor(), expected);
        // Asked once per word: moving away and back asks the channel no more.
        const int suggests = composer.checker.suggests;
        composer.text.setValue({selection.text, 0, 0});
        composer.text.setValue(selection);
        qvtest::runUntilIdle();
        QCOMPARE(composer.engine->suggestionAtCursor(), expected);
        QCOMPARE(composer.checker.suggests, suggests);
    }

    void replacesAWordWhenADelimiterFollowsIt_data()
    {
        QTest::addColumn<Misspelled>("misspelled");
        QTest::addColumn<bool>("autocorrect");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("original");
        const Misspelled teh{{u"teh"_s, {u"the"_s}}};
        // An empty `original` stands for "nothing to revert". Here the space is the last change,
        // so the replaced word can still be brought back.
        QTest::newRow("space after a word") << teh << true << u"teh "_s << u"the "_s << u"teh"_s;
        // The comma already triggers the replacement and gives "the,". The space is one more
        // change, which ends the chance to revert.
        QTest::newRow("comma then space") << teh << true << u"teh, "_s << u"the, "_s << QString();
        QTest::newRow("inside a sentence") << teh << true << u"I saw teh."_s << u"I saw the."_s << u"teh"_s;
        // Only a single replacement that differs from the word is applied. This row has two to
        // choose from; the next two have none, or just the word itself.
        QTest::newRow("two replacements") << Misspelled{{u"teh"_s, {u"the"_s, u"tea"_s}}} << true << u"teh "_s
                                          << u"teh "_s << QString();
        QTest::newRow("no replacement") << Misspelled{{u"teh"_s, {}}} << true << u"teh "_s << u"teh "_s << QString();
        QTest::newRow("the replacement is the word")
            << Misspelled{{u"teh"_s, {u"teh"_s}}} << true << u"teh "_s << u"teh "_s << QString();
        QTest::newRow("switched off") << teh << false << u"teh "_s << u"teh "_s << QString();
        QTest::newRow("a word of one letter") << Misspelled{{u"x"_s, {u"a"_s}}} << true << u"x "_s << u"a "_s
                                              << u"x"_s;
        // The leading space has no word before it, and no delimiter follows the "x", so neither
        // character leads to a replacement.
        QTest::newRow("a delimiter at the start") << Misspelled{{u"x"_s, {u"a"_s}}} << true << u" x"_s << u" x"_s
                                                  << QString();
    }
    void replacesAWordWhenADelimiterFollowsIt()
    {
        QFETCH(Misspelled, misspelled);
        QFETCH(bool, autocorrect);
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        QFETCH(QString, original);
        Composer composer(misspelled);
        composer.autocorrect = autocorrect;
        composer.type(typed);
        QCOMPARE(composer.text.text(), expected);
        // The caret stays behind what was typed.
        QCOMPARE(composer.text.value(), (ComposerValue{expected, expected.size(), expected.size()}));
        // value_or turns "nothing to revert" into the empty string that the rows use for it.
        QCOMPARE(composer.engine->autocorrectOriginal().value_or(QString()), original);
    }

    // Each row goes from `before` to `after` in one step. A correction needs exactly one inserted
    // character, that character must be a delimiter, and there must be a plain caret behind it;
    // each row breaks one of these.
    void replacesNothingWithoutOneTypedDelimiter_data()
    {
        QTest::addColumn<ComposerValue>("before");
        QTest::addColumn<ComposerValue>("after");
        QTest::addRow("a pasted word and space") << ComposerValue{u"a "_s, 2, 2} << ComposerValue{u"a teh "_s, 6, 6};
        // The caret at 4 stands behind "teh" and a space, just as if the space had been typed.
        // Only the shrinking text tells the two apart.
        QTest::addRow("a character deleted") << ComposerValue{u"teh  x"_s, 4, 4} << ComposerValue{u"teh x"_s, 4, 4};
        QTest::addRow("a selection active") << ComposerValue{u"teh"_s, 3, 3} << ComposerValue{u"teh "_s, 3, 4};
        // The text grows by one and a space stands before the caret at 4, yet the typed character
        // is the "h". Judging by length and caret alone would correct "teh" here.
        QTest::addRow("a letter typed before a space") << ComposerValue{u"te x"_s, 2, 2}
                                                       << ComposerValue{u"teh x"_s, 4, 4};
    }
    void replacesNothingWithoutOneTypedDelimiter()
    {
        QFETCH(ComposerValue, before);
        QFETCH(ComposerValue, after);
        Composer composer({{u"teh"_s, {u"the"_s}}});
        composer.text.setValue(before);
        // `before` has to settle on its own so that the engine has a state to compare `after`
        // with.
        qvtest::runUntilIdle();
        composer.text.setValue(after);
        qvtest::runUntilIdle();
        QCOMPARE(composer.text.value(), after);
        // No request at all shows that the change was turned down before the channel was asked,
        // not after an answer.
        QCOMPARE(composer.checker.suggests, 0);
    }

    void revertPutsTheTypedWordBackForGood()
    {
        // Both spellings need an entry because the checker's map minds letter case. Without "Teh"
        // the last step would pass even if the engine had forgotten the rejected word.
        Composer composer({{u"teh"_s, {u"the"_s}}, {u"Teh"_s, {u"The"_s}}});
        composer.type(u"teh "_s);
        QCOMPARE(composer.text.text(), u"the "_s);
        // Neither Ctrl+Shift+Z nor the release of Ctrl+Z is taken, and neither uses up the revert,
        // which the key press after them still performs.
        QVERIFY(!composer.key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier));
        QVERIFY(!composer.engine->handleComposerKey({ComposerKeyEvent::Kind::Up, Qt::Key_Z, Qt::ControlModifier}));
        QVERIFY(composer.key(Qt::Key_Z, Qt::ControlModifier));
        QCOMPARE(composer.text.value(), (ComposerValue{u"teh "_s, 4, 4}));
        QCOMPARE(composer.engine->autocorrectOriginal(), std::nullopt);
        // The revert works once; after it the engine no longer takes the key.
        QVERIFY(!composer.key(Qt::Key_Z, Qt::ControlModifier));
        // Never replaced again on this screen, in any letter case.
        composer.type(u"Teh "_s);
        QCOMPARE(composer.text.text(), u"teh Teh "_s);
    }

    void anyChangeEndsTheRevert()
    {
        Composer composer({{u"teh"_s, {u"the"_s}}});
        composer.type(u"teh "_s);
        composer.type(u"a"_s);
        QCOMPARE(composer.engine->autocorrectOriginal(), std::nullopt);
        QVERIFY(!composer.key(Qt::Key_Z, Qt::MetaModifier));
        // Called directly as well, because a refused key does not show that the method itself
        // leaves the text alone.
        composer.engine->revertAutocorrect();
        QCOMPARE(composer.text.text(), u"the a"_s);
    }

    void addsTheWordToTheUsersDictionary_data()
    {
        QTest::addColumn<TextRange>("range");
        QTest::addColumn<QStringList>("dictionary");
        // In "say helo wrld" the word is at 4 to 8. The range 3 to 9 adds the blank on each side,
        // 3 to 4 is a blank alone, and an end of 40 lies past the length of 13, which drops the
        // request instead of clipping it.
        QTest::newRow("the misspelled word") << TextRange{4, 8} << QStringList{u"helo"_s};
        QTest::newRow("blanks trimmed") << TextRange{3, 9} << QStringList{u"helo"_s};
        QTest::newRow("only blanks") << TextRange{3, 4} << QStringList{};
        QTest::newRow("beyond the text") << TextRange{4, 40} << QStringList{};
    }
    void addsTheWordToTheUsersDictionary()
    {
        QFETCH(TextRange, range);
        QFETCH(QStringList, dictionary);
        // The field is attached here because the test also looks at the spans shown on it.
        Composer composer({{u"helo"_s, {u"hello"_s}}, {u"wrld"_s, {}}}, true);
        composer.text.setText(u"say helo wrld"_s, 6);
        composer.pause();
        QCOMPARE(composer.engine->spans().size(), 2);
        // The span is made up by the test and its replacement list is empty, so the word to add
        // can only come from the text at that range.
        qvtest::await(composer.engine->addWordToDictionary({range, {}}));
        qvtest::runUntilIdle();
        QCOMPARE(composer.dictionary, dictionary);
        // A refused word leaves both spans in place, and the rest of the test concerns a word that
        // was added.
        if (dictionary.isEmpty()) {
            QCOMPARE(composer.engine->spans().size(), 2);
            return;
        }
        // The service still holds the check from before the word was added; the
        // word does not come back from it.
        const QList<MisspelledSpan> left{{{9, 13}, {}}};
        QCOMPARE(composer.engine->spans(), left);
        QVERIFY(composer.field.shown.has_value());
        QCOMPARE(composer.field.shown->second, left);
        // The caret still stands at 6, on "helo", so an empty suggestion means that the word's
        // span is gone.
        QCOMPARE(composer.engine->suggestionAtCursor(), Span());
    }

    void staleChecksAreDropped_data()
    {
        QTest::addColumn<bool>("olderFirst");
        QTest::newRow("older answer first") << true;
        QTest::newRow("newer answer first") << false;
    }
    void staleChecksAreDropped()
    {
        QFETCH(bool, olderFirst);
        Composer composer({{u"helo"_s, {}}, {u"wrld"_s, {}}});
        // Holding the answers leaves two checks open at once, which can then be answered in either
        // order.
        composer.checker.holdChecks = true;
        composer.text.setText(u"helo"_s, 4);
        composer.pause();
        composer.text.setText(u"helo wrld"_s, 9);
        composer.pause();
        QCOMPARE(composer.checker.checks, 2);
        composer.checker.answerHeld(olderFirst ? 0 : 1);
        qvtest::runUntilIdle();
        // With the older answer first, it is for "helo" while the text is already "helo wrld", so
        // nothing is recorded. With the newer first, it is recorded at once, and the late older
        // answer must not overwrite it.
        QCOMPARE(composer.engine->spansText(), olderFirst ? QString() : u"helo wrld"_s);
        composer.checker.answerHeld(olderFirst ? 1 : 0);
        qvtest::runUntilIdle();
        QCOMPARE(composer.engine->spansText(), u"helo wrld"_s);
        const QList<MisspelledSpan> expected{{{0, 4}, {}}, {{5, 9}, {}}};
        QCOMPARE(composer.engine->spans(), expected);
    }

    void typingRestartsThePause()
    {
        Composer composer({{u"helo"_s, {}}});
        composer.type(u"hel"_s);
        composer.timers.advance(300ms);
        composer.type(u"o"_s);
        // 600 ms have passed in all, but only 300 since the "o" restarted the wait, so no check is
        // due. The 50 ms below bring it to 350. These steps hold only while kCheckDelay is above
        // 300 ms and at most 350 ms.
        composer.timers.advance(300ms);
        qvtest::runUntilIdle();
        QCOMPARE(composer.checker.checks, 0);
        composer.timers.advance(50ms);
        qvtest::runUntilIdle();
        QCOMPARE(composer.checker.checks, 1);
        // Emptied text clears the spans without asking the channel.
        QCOMPARE(composer.engine->spans().size(), 1);
        composer.text.setText(QString(), 0);
        composer.pause();
        QCOMPARE(composer.engine->spans().size(), 0);
        QCOMPARE(composer.checker.checks, 1);
    }

    void escapeHidesTheToolbarUntilTheCaretMoves_data()
    {
        QTest::addColumn<qsizetype>("caret");
        QTest::addColumn<ComposerValue>("dismissed");
        const QString text = u"a helo b helo"_s;
        // Escape puts the caret at the end of the word: from 3, in "helo" at 2 to 6, it goes to 6.
        QTest::newRow("inside the text") << qsizetype(3) << ComposerValue{text, 6, 6};
        // This word ends at 13, where the text ends too, so a space is added and the caret goes
        // behind it, to 14.
        QTest::newRow("ending the text") << qsizetype(11) << ComposerValue{text + u' ', 14, 14};
    }
    void escapeHidesTheToolbarUntilTheCaretMoves()
    {
        QFETCH(qsizetype, caret);
        QFETCH(ComposerValue, dismissed);
        Composer composer({{u"helo"_s, {u"hello"_s}}});
        composer.text.setText(u"a helo b helo"_s, caret);
        composer.pause();
        QVERIFY(composer.engine->suggestionAtCursor().has_value());
        QVERIFY(composer.key(Qt::Key_Escape));
        QCOMPARE(composer.text.value(), dismissed);
        // In the first row the caret at 6 still touches the word, so it is the dismissal that
        // hides the suggestion, not the caret's place.
        QCOMPARE(composer.engine->suggestionAtCursor(), Span());
        QVERIFY(!composer.key(Qt::Key_Escape));
        // The added space schedules no check.
        composer.pause();
        QCOMPARE(composer.checker.checks, 1);
        // One step back gives 5, inside the first word, or 13, right behind the last one. Either
        // would show a suggestion if the spans still fitted the text.
        composer.text.setCaret(dismissed.selectionBase - 1);
        composer.pause();
        QCOMPARE(composer.checker.checks, 1);
        // Only the first row gets its suggestion back. In the second the added space makes the
        // text differ from the one that was checked, and no new check has run.
        QCOMPARE(composer.engine->suggestionAtCursor().has_value(), dismissed.text == composer.engine->spansText());
    }

    void tabMovesTheFocusThroughTheChips_data()
    {
        QTest::addColumn<QStringList>("suggestions");
        QTest::addColumn<QString>("shiftTabTarget");
        QTest::newRow("two suggestions") << QStringList{u"hello"_s, u"help"_s} << u"spell-last-chip"_s;
        QTest::newRow("one suggestion") << QStringList{u"hello"_s} << u"spell-first-chip"_s;
    }
    void tabMovesTheFocusThroughTheChips()
    {
        QFETCH(QStringList, suggestions);
        QFETCH(QString, shiftTabTarget);
        Composer composer({{u"helo"_s, suggestions}});
        SpellComposerEngine& engine = *composer.engine;
        // The toolbar's chips: suggestions, the dictionary chip, the close chip.
        FocusNode dictionaryChip(composer.focus, u"dictionary"_s);
        QList<FocusNode*> chips{engine.firstChipFocus()};
        // With a single suggestion there is no last chip, and Shift+Tab has to settle for the
        // first one.
        engine.lastChipFocus()->setAttached(suggestions.size() >= 2);
        if (suggestions.size() >= 2) {
            chips.append(engine.lastChipFocus());
        }
        chips << &dictionaryChip << engine.closeFocus();
        // The arrow keys and Tab move through the chips in the order given here, so it must match
        // the order in which the chips were listed.
        engine.groupFocus()->setChildren(chips);

        QVERIFY(!composer.key(Qt::Key_Tab)); // nothing under the caret yet
        composer.text.setText(u"helo"_s, 2);
        composer.pause();
        QVERIFY(engine.suggestionAtCursor().has_value());
        QVERIFY(!composer.key(Qt::Key_Tab, Qt::ControlModifier));
        // Shift+Tab from the composer enters at the last suggestion, not at the close chip that
        // ends the group.
        QVERIFY(composer.key(Qt::Key_Tab, Qt::ShiftModifier));
        QCOMPARE(composer.focus.primaryFocus()->debugLabel(), shiftTabTarget);
        QVERIFY(engine.groupFocus()->hasFocus());

        // The node that holds the focus after the key, or "ignored".
        const auto groupKey = [&](int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) -> QString {
            // Keys go straight to the group's handler, and the focus is read afterwards, so each
            // comparison below covers both the return value and the move.
            if (engine.handleGroupKey(*engine.groupFocus(), {ComposerKeyEvent::Kind::Down, key, modifiers}) !=
                KeyEventResult::Handled) {
                return u"ignored"_s;
            }
            return composer.focus.primaryFocus() ? composer.focus.primaryFocus()->debugLabel() : QString();
        };
        // Focus is set by hand so that both rows go on from the same chip.
        engine.firstChipFocus()->requestFocus();
        // The group wraps at both ends: back from the first chip is the close chip, and forward
        // from there is the first again.
        QCOMPARE(groupKey(Qt::Key_Tab, Qt::ShiftModifier), u"spell-close"_s);
        QCOMPARE(groupKey(Qt::Key_Right), u"spell-first-chip"_s);
        // The second chip is the last suggestion in one row and the dictionary chip in the other,
        // hence the lookup in `chips`.
        QCOMPARE(groupKey(Qt::Key_Down), chips.at(1)->debugLabel());
        QCOMPARE(groupKey(Qt::Key_Left), u"spell-first-chip"_s);
        QCOMPARE(groupKey(Qt::Key_A), u"ignored"_s);
        // Escape in the chips hands the focus back to the composer.
        QCOMPARE(groupKey(Qt::Key_Escape), u"composer"_s);
        // Leaving the chips with Escape dismisses the suggestion too, as Escape in the composer
        // does.
        QCOMPARE(engine.suggestionAtCursor(), Span());
    }

    void answersAfterDisposeAreDropped()
    {
        Composer composer({{u"teh"_s, {u"the"_s}}});
        composer.checker.holdChecks = true;
        composer.text.setText(u"teh"_s, 3);
        composer.pause();
        // The check is still open and the engine object stays alive, so the answer below reaches
        // the bus after dispose() but before destruction.
        composer.engine->dispose();
        composer.checker.answerHeld(0);
        // Before dispose() this space would correct "teh" and schedule a check. Now the text has
        // to stay as set and the count of checks at 1.
        composer.text.setText(u"teh "_s, 4);
        composer.pause();
        QCOMPARE(composer.engine->spans().size(), 0);
        QCOMPARE(composer.text.text(), u"teh "_s);
        QCOMPARE(composer.checker.checks, 1);
    }
};

QV_TEST_CLASS(SpellComposerEngineTest)
#include "spell_composer_engine_test.moc"
