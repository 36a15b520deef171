// The composer at the bottom of an empty page: empty, with text, busy, with the
// format toolbar of a selection, the link prompt, the voice overlay held and locked,
// and the formatting help.
#include "app/generated/localizations_scope.h"
#include "app/services/emoji_preferences.h"
#include "app/ui/composer/audio_recorder_sheet.h"
#include "app/ui/composer/chat_composer.h"
#include "app/ui/composer/composer_format_toolbar.h"
#include "app/ui/composer/emoji_picker_screen.h"
#include "app/ui/composer/layout_repair.h"
#include "app/ui/composer/spell_suggestion_chips.h"
#include "app/ui/composer/voice_recording_overlay.h"
#include "app/ui/screen_texts.h"
#include "base/clock.h"
#include "base/preference_store.h"
#include "engine/messenger.h"
#include "tests/app_screenshots/screen_states.h"
#include "tests/app_screenshots/voice_overlay_stage.h"
#include "tests/support/temp_dir.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLineEdit>

namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Builds pictures of the chat composer in its different states. composerPage puts a composer at
// the bottom of the stage's page, and most states then add something to it: a selection with the
// format toolbar, spelling chips, a voice overlay, a sheet or the help. The toolbar and the chips
// are inserted at the page's last index, so they rely on the composer still being the last item.
// Helper objects such as the recorder or the spelling engine go to stage.keep, because the widgets
// go on using them after the state function has returned.
app::ChatComposer* composerPage(qvshots::Stage& stage, const QString& text, bool busy = false)
{
    QWidget* w = stage.window();
    const auto texts = app::l10n(w);
    app::ChatComposer::Options o;
    o.hint = texts->messageHint();
    // Text of spaces alone counts as empty here, and a busy composer can't send whatever it holds:
    // "Sending this one" with busy set gives false.
    o.canSend = !text.trimmed().isEmpty() && !busy;
    o.busy = busy;
    o.onSend = [] {};
    o.onEmoji = [] {};
    o.onAttach = [] {};
    o.emojiTooltip = texts->chatComposerEmojiButton();
    o.attachTooltip = texts->attachFileTooltip();
    o.sendTooltip = texts->encryptTooltip();
    auto* composer = new app::ChatComposer(o);
    // The stretch has to go in before the composer; it takes the free height and so pushes the
    // composer down to the bottom edge.
    stage.page()->addStretch(1);
    stage.page()->addWidget(composer);
    if (!text.isEmpty()) {
        // Both selection ends sit at the text's length, which leaves a plain caret after the last
        // character: "привет" gives 6 and 6. A state that wants a selection sets the value again
        // afterwards.
        composer->controller().setValue({text, text.size(), text.size()});
    }
    return composer;
}

// The toolbar is built on the composer's own controller, so it works with the selection that a
// state has set there. Call it after composerPage and before anything else is added below the
// composer.
app::ComposerFormatToolbar* toolbarOver(qvshots::Stage& stage, app::ChatComposer* composer)
{
    QWidget* w = stage.window();
    const auto texts = app::l10n(w);
    app::ComposerFormatToolbar::Options t;
    t.l10n = app::markdownComposerL10n(*texts);
    t.editLabels = {texts->vaultCut(), texts->copy(), texts->vaultPaste(), texts->selectAll()};
    t.onHelp = [] {};
    t.onInsertTable = [] {};
    t.onConvertLayout = [] {};
    auto* toolbar = new app::ComposerFormatToolbar(composer->controller(), t);
    // The last index is the composer's, so the toolbar lands between the stretch and the composer.
    // With just those two on the page the count is 2, the toolbar goes to index 1 and the composer
    // moves to 2.
    stage.page()->insertWidget(stage.page()->count() - 1, toolbar);
    return toolbar;
}

// The picker's texts as the conversation passes them.
app::EmojiPickerL10n pickerTexts(const app::AppLocalizations& t)
{
    using mosswick::EmojiCategory;
    // The texts are matched to the fields by position, so their order has to follow the
    // declaration of EmojiPickerL10n. The category labels carry their enum value beside them.
    return {t.emojiPickerSearchHint(),
            t.emojiPickerSearchResults(),
            t.nothingFound(),
            t.emojiSkinToneSheetTitle(),
            t.cancel(),
            {{EmojiCategory::recent, t.emojiCategoryRecent()},
             {EmojiCategory::smileys, t.emojiCategorySmileys()},
             {EmojiCategory::animals, t.emojiCategoryAnimals()},
             {EmojiCategory::foods, t.emojiCategoryFoods()},
             {EmojiCategory::activities, t.emojiCategoryActivities()},
             {EmojiCategory::travel, t.emojiCategoryTravel()},
             {EmojiCategory::objects, t.emojiCategoryObjects()},
             {EmojiCategory::symbols, t.emojiCategorySymbols()},
             {EmojiCategory::flags, t.emojiCategoryFlags()}}};
}

// The order of the members matters: the folder exists before the store that has its file there,
// and the store before the two services built on it. Destruction runs the other way round, so the
// services go first and the folder last.
struct EmojiMemory
{
    qvtest::TempDir dir;
    base::PreferenceStore prefs{dir.filePath(u"preferences.json"_s)};
    app::RecentEmojisService recents{prefs};
    app::SkinToneService tones{prefs};
};

void emojiPicker(qvshots::Stage& stage)
{
    composerPage(stage, {});
    auto memory = std::make_shared<EmojiMemory>();
    // The picker stays open after this function returns, so the stage takes a share of the store
    // and services behind it.
    stage.keep(memory);
    // The thumb carries a medium skin tone of its own, which differs from the preferred tone set
    // below, so the picture has both cases.
    for (const char16_t* e : {u"👍🏽", u"❤️", u"😂", u"🎉"}) {
        memory->recents.push(QString::fromUtf16(e));
    }
    // Stored before the picker opens, so that the picker finds the tone and the recent emojis in
    // place from the start.
    memory->tones.set(mosswick::SkinTone::mediumLight);
    (void)app::showEmojiPickerScreen(stage.window(), pickerTexts(*app::l10n(stage.window())),
                                     {memory->recents, memory->tones});
}

// A recording that never ends, with a minute and a half and some levels behind it.
class StillRecorder final : public app::SheetRecorder
{
public:
    // A default-constructed QFuture is empty and cancelled, so no RecordingResult can be read from
    // it.
    QFuture<app::RecordingResult> stop() override { return QFuture<app::RecordingResult>(); }
    QFuture<void> cancel() override { return QtFuture::makeReadyFuture(); }
    void play()
    {
        for (int i = 0; i < 200; ++i) {
            // The product of the sines lies between -1 and 1, so the levels stay within 0 and 0.8.
            // The fast wave repeats about every 13 samples and the slow one, about 70 samples
            // long, makes it swell and fade. Sample 0 gives 0.4, sample 3 about 0.51.
            levels().push(0.4 + 0.4 * std::sin(i * 0.5) * std::sin(i * 0.09));
        }
        // 95'000 ms reads as 1:35. A signal reaches just those already connected, so play() has to
        // come after the sheet has taken the recorder.
        emit elapsed(std::chrono::milliseconds(95'000));
    }
};

// A spelling engine over a composer text of its own; the program side answers nothing.
struct Spelling
{
    Spelling()
    {
        dorrivel::SpellComposerEngine::Services services{&bus.app(), &base::QtTimerService::instance(),
                                                         [](const QString&) { return QtFuture::makeReadyFuture(); },
                                                         nullptr};
        // All the members are constructed by the time this body runs, so the engine can take the
        // bus, the text and the focus node declared below.
        engine = std::make_unique<dorrivel::SpellComposerEngine>(
            [] { return true; }, text, composerFocus, [](const QString&) { return false; },
            [] { return QLocale(QLocale::English); }, std::move(services));
    }
    // The body runs before any member is destroyed, so the engine is disposed of while its bus,
    // text and focus node still exist.
    ~Spelling() { engine->dispose(); }

    engine::MessageBus bus;
    dorrivel::FocusManager focus;
    dorrivel::FocusNode composerFocus{focus, u"composer"_s};
    // This has to be the same text as the composer's in composerSpellChips, since the range 8 to
    // 15 is meant for both.
    dorrivel::ComposerTextController text{u"See you tomorow"_s};
    std::unique_ptr<dorrivel::SpellComposerEngine> engine;
};

} // namespace

QV_SCREEN_STATE(composerSpellChips, "composer-spell-chips")
{
    app::ChatComposer* composer = composerPage(stage, u"See you tomorow"_s);
    // The range starts at the "t" of "tomorow" and ends just past its last letter: 8 is the index
    // after "See you ", and 15 is the length of the whole text.
    composer->setMisspelledRanges({{8, 15}});
    auto spelling = std::make_shared<Spelling>();
    stage.keep(spelling);
    auto* chips =
        new app::SpellSuggestionToolbar(*spelling->engine, {{8, 15}, {u"tomorrow"_s, u"tumor"_s, u"Morrow"_s}},
                                        app::spellChipTexts(app::l10n(stage.window())), QColor(0xFF326AFB));
    stage.page()->insertWidget(stage.page()->count() - 1, chips);
}

QV_SCREEN_STATE(composerAudioSheet, "composer-audio-sheet")
{
    composerPage(stage, {});
    const auto texts = app::l10n(stage.window());
    auto recorder = std::make_shared<StillRecorder>();
    stage.keep(recorder);
    (void)app::showAudioRecorderSheet(
        stage.window(), {texts->vaultAddAudio(), texts->cancel()},
        [recorder] { return QtFuture::makeReadyFuture(std::shared_ptr<app::SheetRecorder>(recorder)); },
        [] { return QtFuture::makeReadyFuture(false); }, [](const QString&) {});
    // The recorder comes through a future, so the event loop gets a turn for the sheet to pick it
    // up before play() sends the levels and the time.
    QCoreApplication::processEvents();
    recorder->play();
}

QV_SCREEN_STATE(composerTypomendPromo, "composer-typomend-promo")
{
    composerPage(stage, u"привет"_s);
    (void)app::TypomendPromo::showPromoSheet(stage.window());
}

QV_SCREEN_STATE(composerEmojiPicker, "composer-emoji-picker")
{
    emojiPicker(stage);
}

QV_SCREEN_STATE(composerEmpty, "composer-empty")
{
    composerPage(stage, {});
}

QV_SCREEN_STATE(composerText, "composer-text")
{
    composerPage(stage, u"See you at **noon** tomorrow, and bring the keys — the long way round is closed.\nThanks!"_s);
}

QV_SCREEN_STATE(composerBusy, "composer-busy")
{
    composerPage(stage, u"Sending this one"_s, true);
}

QV_SCREEN_STATE(composerFormatToolbar, "composer-format-toolbar")
{
    app::ChatComposer* composer = composerPage(stage, u"Meet at the old bridge"_s);
    // Replaces the plain caret from composerPage with a selection: 8 to 22 covers "the old
    // bridge", up to the end of the text.
    composer->controller().setValue({u"Meet at the old bridge"_s, 8, 22});
    toolbarOver(stage, composer);
    composer->field()->setFocus();
}

QV_SCREEN_STATE(composerLinkPrompt, "composer-link-prompt")
{
    app::ChatComposer* composer = composerPage(stage, u"Read the site first"_s);
    // Characters 9 to 13 are the word "site", the part that the link is for.
    composer->controller().setValue({u"Read the site first"_s, 9, 13});
    app::ComposerFormatToolbar* toolbar = toolbarOver(stage, composer);
    // The button is found by its object name, so this state depends on the toolbar keeping
    // format_link. click() runs the connected handlers before it returns, and the selection must
    // be set by then.
    toolbar->findChild<QAbstractButton*>(u"format_link"_s)->click();
}

QV_SCREEN_STATE(composerRecordingPressed, "composer-recording-pressed")
{
    app::ChatComposer* composer = composerPage(stage, {});
    qvshots::voiceOverlayOn(stage, composer, {app::VoiceRecordingPhase::pressing, 7'400ms, 0.35, 0.2, false});
}

QV_SCREEN_STATE(composerRecordingCancel, "composer-recording-cancel")
{
    app::ChatComposer* composer = composerPage(stage, {});
    // The phase is the same as in the pressed state; the cancel look comes from the two numbers,
    // here 1 and 0 instead of 0.35 and 0.2.
    qvshots::voiceOverlayOn(stage, composer, {app::VoiceRecordingPhase::pressing, 12'000ms, 1, 0, false});
}

QV_SCREEN_STATE(composerRecordingLocked, "composer-recording-locked")
{
    app::ChatComposer* composer = composerPage(stage, {});
    // Locked is a phase of its own, with the two numbers the other way round from the cancel
    // state. 65'000 ms is 1:05.
    qvshots::voiceOverlayOn(stage, composer, {app::VoiceRecordingPhase::locked, 65'000ms, 0, 1, false});
}

QV_SCREEN_STATE(composerMarkdownHelp, "composer-markdown-help")
{
    composerPage(stage, {});
    app::showMarkdownHelp(stage.window());
}
