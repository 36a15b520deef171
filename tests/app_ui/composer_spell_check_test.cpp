// The composer spell-checked end to end: the real field, its binding, the real spelling
// engine and service, and the program's side of the channel scripted.
#include "app/ui/composer/chat_composer.h"
#include "app/ui/composer/spell_suggestion_chips.h"
#include "engine/messenger.h"
#include "tests/app_ui/screen_fixture.h"
#include "tests/support/scripted_spell_channel.h"
#include "tests/support/test_main.h"

#include <QTest>

#include <memory>

namespace {

using namespace Qt::StringLiterals;
using engine::EncodableList;
using engine::EncodableMap;
using engine::MethodResponse;

dorrivel::DorrivelL10n texts()
{
    return {u"Add to dictionary"_s, u"Esc"_s, [](const QString& word) { return u"Revert "_s + word; }};
}

// The row over the composer, rebuilt whenever the engine has chips for the word under the caret.
struct ChipRow
{
    // Each change deletes the old toolbar and builds one only if the caret is in a word with
    // suggestions, so toolbar is null at other times. It is a QPointer because a parent widget may
    // delete the toolbar too; deleting null does no harm.
    ChipRow(dorrivel::SpellComposerEngine& engine, QLayout& layout)
    {
        QObject::connect(&engine, &dorrivel::SpellComposerEngine::changed, &engine, [this, &engine, &layout] {
            delete toolbar.data();
            if (const auto span = engine.suggestionAtCursor()) {
                toolbar = new app::SpellSuggestionToolbar(engine, *span, texts(), QColor(0xFF326AFB));
                layout.addWidget(toolbar);
            }
        });
    }
    QPointer<app::SpellSuggestionToolbar> toolbar;
};

} // namespace

class ComposerSpellCheckTest final : public QObject
{
    Q_OBJECT

private slots:
    void aTypedMisspellingIsFixedByItsChip()
    {
        qvtest::ScreenWindow w;
        engine::MessageBus bus;
        qvtest::ScriptedSpellChannel channel(bus.host());
        // Answers are used in the order of the calls. The first, for the check, marks 0 to 3, the
        // whole of "teh"; the second, for the suggestions, becomes the chips, with "the" first.
        channel.script = {MethodResponse::success(
                              EncodableList{EncodableMap{{u"start"_s, std::int32_t{0}}, {u"end"_s, std::int32_t{3}}}}),
                          MethodResponse::success(EncodableList{u"the"_s, u"tea"_s})};
        qvtest::FakeClock clock;
        qvtest::FakeTimerService timers{clock};
        dorrivel::FocusManager focus;
        dorrivel::FocusNode composerFocus{focus, u"composer"_s};
        dorrivel::ComposerTextController text;

        auto* composer = new app::ChatComposer({});
        w.layout()->addWidget(composer);
        app::ComposerSpellBinding binding(*composer, text);
        app::FocusBinding focusBinding(composerFocus, *composer->field());
        dorrivel::SpellComposerEngine spelling(
            [] { return false; }, text, composerFocus, [](const QString&) { return false; },
            [] { return QLocale(QLocale::English); },
            {&bus.app(), &timers, [](const QString&) { return QtFuture::makeReadyFuture(); }, &binding});
        ChipRow row(spelling, *w.layout());

        composer->field()->setFocus();
        // Key events are meant for a field that has focus, and the focus may arrive only once the
        // event loop has run.
        QTRY_VERIFY(composer->field()->hasFocus());
        QTest::keyClicks(composer->field(), u"teh"_s);
        QCOMPARE(text.text(), u"teh"_s);
        // The check waits for this delay on the fake timers, so no request goes out until the
        // clock is moved.
        timers.advance(dorrivel::SpellComposerEngine::kCheckDelay);

        // The replies come back over the message bus, so the event loop has to run. The null test
        // comes first because the toolbar may not exist yet.
        QTRY_VERIFY_WITH_TIMEOUT(row.toolbar && !row.toolbar->chips().isEmpty(), 5000);
        QCOMPARE(composer->field()->misspelledRanges().size(), 1);
        QAbstractButton* chip = row.toolbar->chips().first();
        QCOMPARE(chip->text(), u"the"_s);
        // One check and one request for suggestions: the whole script is used, and typing three
        // letters led to a single check.
        QCOMPARE(channel.calls.size(), std::size_t{2});
        QCOMPARE(channel.calls[0].method, QString(dorrivel::spell_channel::kCheckMethod));
        QCOMPARE(channel.calls[1].method, QString(dorrivel::spell_channel::kSuggestMethod));

        QTest::mouseClick(chip, Qt::LeftButton);
        QTRY_COMPARE(composer->field()->toPlainText(), u"the"_s);
        // The replacement must reach both sides of the binding, the visible field and the text
        // controller, and the click must not take the focus from the field.
        QCOMPARE(text.text(), u"the"_s);
        QVERIFY(composer->field()->hasFocus());
        // Disposed while the bus, timers, text and focus node it was given are all still alive.
        spelling.dispose();
    }
};

QV_TEST_CLASS(ComposerSpellCheckTest)
#include "composer_spell_check_test.moc"
