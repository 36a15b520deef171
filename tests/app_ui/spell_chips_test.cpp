// The spelling chips over the composer, on the real spelling engine.
#include "app/ui/composer/chat_composer.h"
#include "app/ui/composer/spell_suggestion_chips.h"
#include "engine/messenger.h"
#include "tests/app_ui/screen_fixture.h"
#include "tests/support/test_main.h"

#include <QLineEdit>
#include <QTest>

namespace {

using namespace Qt::StringLiterals;

// Colours the toolbar under test; no check reads it back.
const QColor kAccent(0xFF326AFB);

dorrivel::DorrivelL10n texts()
{
    return {u"Add to dictionary"_s, u"Esc"_s,
            [](const QString& word) -> QString { return u"Revert \u201C"_s + word + u"\u201D"_s; }};
}

// A composer of its own with the engine over it; the program side answers nothing.
struct Spelling
{
    // The node asks for the focus once the engine exists, so a test starts with the composer as
    // the place where the user is typing.
    Spelling()
    {
        dorrivel::SpellComposerEngine::Services services{
            &bus.app(), &timers, [](const QString&) { return QtFuture::makeReadyFuture(); }, nullptr};
        engine = std::make_unique<dorrivel::SpellComposerEngine>(
            [] { return true; }, text, composerFocus, [](const QString&) { return false; },
            [] { return QLocale(QLocale::English); }, std::move(services));
        composerFocus.requestFocus();
    }
    // Disposes the engine while the bus, timers, text and focus nodes it was built on are still
    // alive.
    ~Spelling() { engine->dispose(); }

    // The order of the members matters: timers is built from clock and composerFocus from focus.
    // The engine comes last, so it is destroyed before what it uses.
    engine::MessageBus bus;
    qvtest::FakeClock clock;
    qvtest::FakeTimerService timers{clock};
    dorrivel::FocusManager focus;
    dorrivel::FocusNode composerFocus{focus, u"composer"_s};
    dorrivel::ComposerTextController text{u"teh cat"_s};
    std::unique_ptr<dorrivel::SpellComposerEngine> engine;
};

// The range is half open: 0 to 3 covers "teh" in the fixture's "teh cat". The suggestions need not
// fit the word.
dorrivel::MisspelledSpan span(QStringList suggestions)
{
    return {{0, 3}, std::move(suggestions)};
}

} // namespace

class SpellChipsTest final : public QObject
{
    Q_OBJECT

private slots:
    // Seven suggestions go in and seven entries come out, but not the same seven: indexes 0 to 4
    // are "the" to "tee", "tel" and "teal" are dropped, 5 is the dictionary and 6 is close.
    void sevenSuggestionsShowFiveTheDictionaryAndClose()
    {
        Spelling s;
        const auto entries = app::spellToolbarEntries(
            *s.engine, span({u"the"_s, u"tea"_s, u"ten"_s, u"tech"_s, u"tee"_s, u"tel"_s, u"teal"_s}), texts());
        QCOMPARE(entries.size(), 7);
        QCOMPARE(entries[4].label, u"tee"_s);
        QCOMPARE(entries[0].focus, s.engine->firstChipFocus());
        QCOMPARE(entries[4].focus, s.engine->lastChipFocus());
        // Just the two ends of the suggestion row carry an engine focus node; a middle chip has
        // none.
        QVERIFY(!entries[2].focus);
        QCOMPARE(entries[5].kind, app::SpellChipEntry::Kind::dictionary);
        QVERIFY(!entries[5].focus);
        QCOMPARE(entries[6].kind, app::SpellChipEntry::Kind::close);
    }

    void withoutSuggestionsTheDictionaryChipComesFirst()
    {
        Spelling s;
        const auto entries = app::spellToolbarEntries(*s.engine, span({}), texts());
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[0].kind, app::SpellChipEntry::Kind::dictionary);
        // With no suggestion to hold it, the first-chip node passes to the dictionary entry, so
        // the keyboard still has a way into the toolbar.
        QCOMPARE(entries[0].focus, s.engine->firstChipFocus());
    }

    void aLoneChipTakesTheFocusAndAClickApplies()
    {
        qvtest::ScreenWindow w;
        Spelling s;
        auto* field = new QLineEdit;
        w.layout()->addWidget(field);
        app::FocusBinding composer(s.composerFocus, *field);
        auto* toolbar = new app::SpellSuggestionToolbar(*s.engine, span({u"the"_s}), texts(), kAccent);
        w.layout()->addWidget(toolbar);
        w.layout()->addStretch(1);
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        // No chip holds the last-chip node, so backwards lands on the one suggestion.
        QVERIFY(!s.engine->lastChipFocus()->canRequestFocus());
        // Asking the engine's node, not the widget, tests the link between them: Qt's focus has to
        // follow to the chip.
        s.engine->firstChipFocus()->requestFocus();
        auto* chip = static_cast<app::SpellSuggestionChip*>(toolbar->chips().first());
        QTRY_VERIFY(chip->hasFocus());
        QVERIFY(chip->isPicked());
        // Qt::TabFocus leaves out focus by click, which is what lets the field keep the focus in
        // the last check below.
        QCOMPARE(chip->focusPolicy(), Qt::TabFocus);

        // The focus goes back to the field first; otherwise the check after the click would prove
        // nothing.
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        QTest::mouseClick(chip, Qt::LeftButton);
        QCOMPARE(s.text.text(), u"the cat"_s);
        QVERIFY(field->hasFocus());
    }

    void theComposerAndTheEngineShareOneText()
    {
        qvtest::ScreenWindow w;
        Spelling s;
        auto* composer = new app::ChatComposer({});
        w.layout()->addWidget(composer);
        app::ComposerSpellBinding binding(*composer, s.text);
        // Binding takes the composer's side: its text is empty, so the fixture's "teh cat" is
        // replaced by an empty string.
        QCOMPARE(composer->controller().text(), QString());
        QCOMPARE(s.text.text(), QString());
        composer->controller().setValue({u"teh cat"_s, 7, 7});
        QCOMPARE(s.text.value(), (dorrivel::ComposerValue{u"teh cat"_s, 7, 7}));
        // "the" is as long as the "teh" it replaces, so the caret stays at 7, the end of the text,
        // on both sides.
        binding.replaceText(s.text.value(), u"the"_s, {0, 3});
        QCOMPARE(composer->controller().value(), (mosswick::TextEditValue{u"the cat"_s, 7, 7}));
        QCOMPARE(s.text.text(), u"the cat"_s);
        // The text matches the current one, so the range 4 to 7, "cat", is drawn even without
        // suggestions.
        binding.showSpellCheckResults(u"the cat"_s, {{{4, 7}, {}}});
        QCOMPARE(composer->field()->misspelledRanges().size(), 1);
        // Spans of an older text are not drawn on the new one.
        binding.showSpellCheckResults(u"teh cat"_s, {});
        QCOMPARE(composer->field()->misspelledRanges().size(), 1);
    }

    void theRevertChipReadsTheTypedWord()
    {
        // texts() supplies the part up to the closing quote; the label adds two spaces and the
        // shortcut.
        QCOMPARE(app::spellRevertChipLabel(texts(), u"teh"_s), u"Revert \u201Cteh\u201D  Ctrl+Z"_s);
    }
};

QV_TEST_CLASS(SpellChipsTest)
#include "spell_chips_test.moc"
