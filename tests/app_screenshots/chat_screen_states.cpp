// The conversation screen: an empty conversation, days with the unread divider,
// a search that finds nothing or some hits, selection with its bars, the message
// menu of each kind and the metadata sheet, the composer with each accessory and
// a voice recording held and locked; a page of its own in a narrow window and the
// detail pane's form in a wide one.
#include "app/crypto/identity_keys.h"
#include "app/entry/application_services.h"
#include "app/services/chat_store.h"
#include "app/ui/chat/chat_composer_area.h"
#include "app/ui/chat/chat_screen.h"
#include "app/ui/chat/message_bubble.h"
#include "app/ui/composer/chat_composer.h"
#include "tests/app_screenshots/screen_states.h"
#include "tests/app_screenshots/voice_overlay_stage.h"

#include "base/secret_bytes.h"
#include "dorrivel/src/spell_composer_engine.h"
#include "mosswick/src/desktop_popup_menu.h"
#include "mosswick/src/navigator.h"
#include "mosswick/src/sheet_menus.h"
#include "mosswick/src/theme.h"
#include "tests/support/application_fixture.h"
#include "tests/support/await_future.h"
#include "tests/support/scripted_spell_channel.h"
#include "tests/support/wait_until.h"

#include <QLineEdit>

#include <chrono>
#include <memory>

namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Each state builds an application fixture with fixed keys and a fixed clock, usually stores a
// conversation in it, opens the chat screen on that peer and then drives the screen's state,
// composer or menus to the wanted moment. Messages go in before the screen opens, and the clock
// moves between them to give them their days. The stage shares ownership of the fixture and the
// keys, so they outlive the state function. The waits drop their result: one that times out leaves
// the screen as it stands instead of failing.
struct ChatStage
{
    std::shared_ptr<qvtest::ApplicationFixture> f;
    std::shared_ptr<app::IdentityKeys> own;
    QString peer;
};

ChatStage stageOf(qvshots::Stage& stage)
{
    // Both identities come from seeds of one byte repeated 64 times, so the two addresses differ
    // from each other but stay the same on every run.
    ChatStage c{std::make_shared<qvtest::ApplicationFixture>(true, false),
                std::make_shared<app::IdentityKeys>(
                    app::deriveIdentityKeysFromSeed(base::SecretBytes(QByteArray(64, '\x11')))),
                app::deriveIdentityKeysFromSeed(base::SecretBytes(QByteArray(64, '\x22'))).address()};
    stage.keep(c.f);
    stage.keep(c.own);
    // Has to happen before any message is stored, as the times of the whole talk count from this
    // 9:15.
    c.f->clock.setMs(QDateTime(QDate(2026, 3, 2), QTime(9, 15)).toMSecsSinceEpoch());
    return c;
}

// Three days of talk; the last two messages arrived unread.
void fill(ChatStage& c)
{
    // Leaves six messages, and other states pick them by index: 0 and 1 on the first day, 2 and 3
    // on the second, 4 and 5 on the third. Indexes 1 and 3 are own messages, the rest come from
    // the peer. The clock starts at 9:15, and each day begins 24 hours after the previous one
    // ended, so the third day opens at 9:37 and the clock stops at 9:51. Adding or moving a
    // message here shifts what those states select, edit or open a menu on.
    app::ChatStore& chats = c.f->s().chats();
    int n = 0;
    const auto in = [&](const QString& text) {
        // The counter is shared with the outgoing helper, so no two messages of the talk have the
        // same armor text.
        ++n;
        qvtest::await(chats.addIncoming(u"-----BEGIN QV-----\nSHOT%1\n-----END QV-----"_s.arg(n), std::nullopt,
                                        c.own->address(), c.peer, c.peer, c.f->clock.nowUtc(), text));
        // Advancing after the store call gives this message the current time and the next one a
        // later time.
        c.f->clock.advance(7min);
    };
    const auto out = [&](const QString& text) {
        ++n;
        (void)qvtest::await(chats.addOutgoing(u"-----BEGIN QV-----\nSHOT%1\n-----END QV-----"_s.arg(n), c.peer, text,
                                              true));
        // Own messages move the clock by 4 minutes against 7 for incoming ones, so the first pair
        // falls at 9:15 and 9:22 and leaves the clock at 9:26.
        c.f->clock.advance(4min);
    };
    in(u"Are we still on for the trip?"_s);
    out(u"Yes! I'll bring the **maps** and the tickets."_s);
    qvtest::await(chats.markRead(c.peer));
    c.f->clock.advance(24h);
    in(u"The train leaves at 9:30 from platform 4."_s);
    out(u"Perfect, see you there."_s);
    // The last call that marks the talk as read; the two messages after it stay unread and give
    // the divider its place.
    qvtest::await(chats.markRead(c.peer));
    c.f->clock.advance(24h);
    in(u"I'm at the café by the station."_s);
    in(u"Take your time, I have a book."_s);
}

// A file from the peer and an own message with metadata after the talk.
void fillMore(ChatStage& c)
{
    fill(c);
    // The clock stands at 9:51 here, so the file follows the last message by seven minutes and the
    // own message comes at 9:52.
    const QDateTime at = c.f->clock.now();
    app::OrderedMap<QList<app::ChatMessage>> more;
    // Building the messages directly lets them carry chosen ids, by which the menu states find
    // their bubbles. The first does not set outgoing and so counts as the peer's; the second
    // carries the metadata that the metadata sheet needs.
    more.insert(c.peer, {app::ChatMessage(app::ChatMessage::Init{.id = u"shot-file"_s,
                                                                 .at = at,
                                                                 .fileName = u"Report 2026.pdf"_s,
                                                                 .fileSize = 182'000,
                                                                 .qvfName = u"shot-file.qvf"_s}),
                         app::ChatMessage(app::ChatMessage::Init{.id = u"shot-meta"_s,
                                                                 .text = u"Sent with the report."_s,
                                                                 .outgoing = true,
                                                                 .at = at.addSecs(60),
                                                                 .meta = u"{\"client\":\"desk\",\"v\":[1,2]}"_s,
                                                                 .armored = u"-----BEGIN QV-----"_s,
                                                                 .armorSha = u"shot-meta"_s})});
    qvtest::await(c.f->s().chats().importMerge(more));
}

// Returns a screen that belongs to the page or the navigator, so callers must not delete it. The
// states that use the composer's accessories, voice recording, the attach menu or a message menu
// ask for the hooks; the others run with empty ones.
app::ChatScreen* open(qvshots::Stage& stage, ChatStage& c, bool withHooks = false)
{
    // One test of the width decides both the embedded setting and where the screen is mounted, so
    // the two cannot disagree.
    const bool pane = mosswick::isTwoPaneWidth(stage.variant().size.width());
    app::ChatScreenSettings settings{.peer = c.peer, .embedded = pane};
    auto* screen = new app::ChatScreen(c.f->s().chatScreenServices(), *c.own, std::move(settings),
                                       withHooks ? c.f->s().chatScreenHooks() : app::ChatScreenHooks{});
    if (pane) {
        stage.page()->addWidget(screen);
    } else {
        mosswick::Navigator::rootOf(stage.window()).push(app::ChatScreen::page(screen));
    }
    (void)qvtest::waitUntil([&] { return screen->state().loaded() && screen->state().contactsLoaded(); });
    // Messages and contacts load asynchronously; the rebuild brings the widgets up to date with
    // what has arrived before the caller touches them.
    screen->rebuildNow();
    return screen;
}

// The message's menu, as a right click on its bubble opens it.
mosswick::AppBottomSheetMenu* menuOf(qvshots::Stage& stage, app::ChatScreen* screen, const QString& id)
{
    app::MessageBubble* bubble = nullptr;
    (void)qvtest::waitUntil([&] {
        // The bubbles are looked up anew on each poll, because they may be created only after the
        // first try.
        for (app::MessageBubble* b : screen->findChildren<app::MessageBubble*>()) {
            if (b->message().id() == id) {
                bubble = b;
            }
        }
        return bubble != nullptr;
    });
    // Without a bubble there is nothing to click, so callers that use the menu have to check for
    // null.
    if (!bubble) {
        return nullptr;
    }
    bubble->gesture(app::BubbleGesture::secondaryClick);
    mosswick::AppBottomSheetMenu* menu = nullptr;
    (void)qvtest::waitUntil([&] {
        // The menu is searched from the window and not from the screen, and the wait also wants it
        // visible. After a timeout the result is whatever was last found, so it may be null or a
        // menu still hidden.
        menu = stage.window()->findChild<mosswick::AppBottomSheetMenu*>(u"MessageMenu"_s);
        return menu != nullptr && menu->isVisible();
    });
    return menu;
}

// The program's side of the spelling channel: a check finds the one word at
// [start, end), and its suggestions are `words`.
void spellingFinds(qvshots::Stage& stage, ChatStage& c, int start, int end, const QStringList& words)
{
    using engine::MethodResponse;
    // Has to run before the screen opens, so that the channel is in place when the composer first
    // asks. The script holds two replies in the order of the questions: first the range of the
    // misspelled word, then the suggestions for it.
    auto channel = std::make_shared<qvtest::ScriptedSpellChannel>(c.f->bus.host());
    engine::EncodableList suggestions;
    for (const QString& word : words) {
        suggestions.emplace_back(word);
    }
    channel->script = {MethodResponse::success(engine::EncodableList{
                           engine::EncodableMap{{QString(dorrivel::spell_channel::kStartKey), std::int32_t(start)},
                                                {QString(dorrivel::spell_channel::kEndKey), std::int32_t(end)}}}),
                       MethodResponse::success(std::move(suggestions))};
    // The channel answers after this function has returned, so the stage has to hold it.
    stage.keep(channel);
}

// Waits until the composer area shows the accessory.
void waitForAccessory(app::ChatScreen* screen, app::ComposerAccessory accessory)
{
    (void)qvtest::waitUntil([&] {
        // Asked for on each poll, as the screen may have no composer area yet.
        const app::ChatComposerArea* area = screen->composerArea();
        return area && area->accessory() == accessory;
    });
    screen->rebuildNow();
}

// An index past the last message gives an empty id instead of reading out of bounds, so a talk
// that failed to load does not crash the state.
const QString& messageId(app::ChatScreen* screen, qsizetype index)
{
    // Static, because the function returns a reference and a local string would be gone by then.
    static const QString none;
    const auto& messages = screen->state().messages();
    return index < messages.size() ? messages[index].id() : none;
}

} // namespace

QV_SCREEN_STATE(chatEmpty, "chat-empty")
{
    ChatStage c = stageOf(stage);
    (void)open(stage, c);
}

QV_SCREEN_STATE(chatDaysUnread, "chat-days-unread")
{
    ChatStage c = stageOf(stage);
    fill(c);
    app::ChatScreen* screen = open(stage, c);
    (void)qvtest::waitUntil([&] { return screen->state().unreadAnchorId().has_value(); });
    // The anchor may turn up after the rebuild inside open, so the divider needs another one.
    screen->rebuildNow();
}

QV_SCREEN_STATE(chatSearchNothing, "chat-search-nothing")
{
    ChatStage c = stageOf(stage);
    fill(c);
    app::ChatScreen* screen = open(stage, c);
    screen->state().openSearch();
    // Takes the first line edit under the screen, so the search has to be open by now; if there is
    // none, the query stays empty.
    if (auto* field = screen->findChild<QLineEdit*>()) {
        // None of the six messages contains this word.
        field->setText(u"umbrella"_s);
    }
    screen->rebuildNow();
}

QV_SCREEN_STATE(chatSelection, "chat-selection")
{
    ChatStage c = stageOf(stage);
    fill(c);
    app::ChatScreen* screen = open(stage, c);
    const auto& messages = screen->state().messages();
    if (messages.size() >= 2) {
        // Entering selection picks the first message and toggling adds another; both are own
        // messages, from different days.
        screen->state().enterSelection(messages[1].id());
        screen->state().toggleSelected(messages[3].id());
    }
    screen->rebuildNow();
}

// Messages that wait for a hand-off: a text and a sealed file with their bars, the
// companion pill under the newest.
QV_SCREEN_STATE(chatPendingHandoff, "chat-pending-handoff")
{
    ChatStage c = stageOf(stage);
    fill(c);
    app::ChatStore& chats = c.f->s().chats();
    // The hand-offs are counted before the screen opens, since the wait further down expects it to
    // show the pill.
    for (int i = 0; i < 3; ++i) {
        c.f->s().flags().bumpHandoffManualCount();
    }
    (void)qvtest::await(chats.addOutgoing(u"-----BEGIN QV-----\nPENDING\n-----END QV-----"_s, c.peer,
                                          u"Here is the address of the hotel."_s));
    // Puts the file a minute after the text: 9:51 and 9:52, with the screen opening at 9:54.
    c.f->clock.advance(1min);
    (void)qvtest::await(chats.addOutgoingFile(u"tickets.pdf"_s, 184'320, c.peer, u"digest"_s, u"tickets.qvf"_s));
    // Long enough ago that nothing slides in.
    c.f->clock.advance(2min);
    app::ChatScreen* screen = open(stage, c);
    (void)qvtest::waitUntil([&] { return screen->state().showPromo(); });
    // The pill can be decided after the rebuild in open, so the widgets are brought up to date
    // once more.
    screen->rebuildNow();
}

// A sent message being edited: its text in the composer under the banner.
QV_SCREEN_STATE(chatEditBanner, "chat-edit-banner")
{
    ChatStage c = stageOf(stage);
    fill(c);
    app::ChatScreen* screen = open(stage, c);
    const auto& messages = screen->state().messages();
    if (messages.size() >= 4) {
        // Index 3 is the newest own message of the talk, "Perfect, see you there."
        screen->state().startEditMessage(messages[3]);
    }
    screen->rebuildNow();
}

// The composer with text selected: the format toolbar over it.
QV_SCREEN_STATE(chatComposerFormat, "chat-composer-format")
{
    ChatStage c = stageOf(stage);
    fill(c);
    app::ChatScreen* screen = open(stage, c, true);
    screen->state().focusComposer();
    const QString text = u"See you at the station"_s;
    // Selects from 11 to the end at 22, which is "the station"; two different offsets make a
    // selection, equal ones a bare caret.
    screen->composer()->controller().setValue({text, 11, text.size()});
    screen->rebuildNow();
}

// The caret inside a pipe table: the chip that edits it.
QV_SCREEN_STATE(chatComposerTable, "chat-composer-table")
{
    ChatStage c = stageOf(stage);
    fill(c);
    app::ChatScreen* screen = open(stage, c, true);
    screen->state().focusComposer();
    const QString text = u"| Day | Train |\n| --- | --- |\n| Mon | 9:30 |"_s;
    // The header row takes offsets 0 to 14 and its line break 15, so 20 falls among the first
    // dashes of the second row, inside the table.
    screen->composer()->controller().setValue({text, 20, 20});
    screen->rebuildNow();
}

// A word corrected as it was typed: the chip that reverts the correction.
QV_SCREEN_STATE(chatComposerRevert, "chat-composer-revert")
{
    ChatStage c = stageOf(stage);
    fill(c);
    spellingFinds(stage, c, 9, 12, {u"the"_s});
    app::ChatScreen* screen = open(stage, c, true);
    screen->state().focusComposer();
    const QString typed = u"I'll see teh"_s;
    screen->composer()->controller().setValue({typed, typed.size(), typed.size()});
    // The space comes as a second value, with the caret moving from 12 to 13, so the controller
    // sees the word being finished as if by a key press. Setting the final text at once would lose
    // that step.
    screen->composer()->controller().setValue({typed + u' ', typed.size() + 1, typed.size() + 1});
    waitForAccessory(screen, app::ComposerAccessory::revertAutocorrect);
}

// The caret in a misspelled word: its suggestions over the composer.
QV_SCREEN_STATE(chatComposerSpelling, "chat-composer-spelling")
{
    ChatStage c = stageOf(stage);
    fill(c);
    // "tomorow" covers 8 up to 15 in the text below.
    spellingFinds(stage, c, 8, 15, {u"tomorrow"_s, u"tumor"_s, u"Morrow"_s});
    app::ChatScreen* screen = open(stage, c, true);
    screen->state().focusComposer();
    const QString typed = u"See you tomorow"_s;
    // A caret at 12 stands between "tomo" and "row", inside the range that the channel reports.
    screen->composer()->controller().setValue({typed, 12, 12});
    // The fixture's timers move only when told to, so the delay before a spelling check has to be
    // passed by hand.
    c.f->timers.advance(dorrivel::SpellComposerEngine::kCheckDelay);
    waitForAccessory(screen, app::ComposerAccessory::spellSuggestions);
}

// A voice message being recorded with the button held, then locked.
QV_SCREEN_STATE(chatVoicePressed, "chat-voice-pressed")
{
    ChatStage c = stageOf(stage);
    fill(c);
    app::ChatScreen* screen = open(stage, c, true);
    // The recording stands at 7.4 seconds. The overlay is placed on the composer, so the screen
    // has to be open first.
    qvshots::voiceOverlayOn(stage, screen->composer(), {app::VoiceRecordingPhase::pressing, 7'400ms, 0.35, 0.2, false});
}

QV_SCREEN_STATE(chatVoiceLocked, "chat-voice-locked")
{
    ChatStage c = stageOf(stage);
    fill(c);
    app::ChatScreen* screen = open(stage, c, true);
    // 65,000 ms is 1:05, so the time shown runs past a minute, unlike in the pressed state.
    qvshots::voiceOverlayOn(stage, screen->composer(), {app::VoiceRecordingPhase::locked, 65'000ms, 0, 1, false});
}

// The attach menu over the conversation.
QV_SCREEN_STATE(chatAttachMenu, "chat-attach-menu")
{
    ChatStage c = stageOf(stage);
    fill(c);
    app::ChatScreen* screen = open(stage, c, true);
    // The menu is opened through the area's own action; without an area the wait below simply runs
    // out.
    if (app::ChatComposerArea* area = screen->composerArea()) {
        (void)area->attach();
    }
    (void)qvtest::waitUntil([&] { return stage.window()->findChild<QWidget*>(u"ChatAttachMenu"_s) != nullptr; });
}

QV_SCREEN_STATE(chatSearchHits, "chat-search-hits")
{
    ChatStage c = stageOf(stage);
    fill(c);
    app::ChatScreen* screen = open(stage, c);
    screen->state().openSearch();
    if (auto* field = screen->findChild<QLineEdit*>()) {
        // These letters occur in every message but the last, also inside "there" and, with a
        // capital, in "The train".
        field->setText(u"the"_s);
    }
    screen->rebuildNow();
}

QV_SCREEN_STATE(chatMenuOutgoing, "chat-menu-outgoing")
{
    ChatStage c = stageOf(stage);
    fillMore(c);
    app::ChatScreen* screen = open(stage, c, true);
    (void)menuOf(stage, screen, u"shot-meta"_s);
}

QV_SCREEN_STATE(chatMenuIncoming, "chat-menu-incoming")
{
    ChatStage c = stageOf(stage);
    fill(c);
    app::ChatScreen* screen = open(stage, c, true);
    // The newest message from the peer. The id is copied, so it stays valid if the list changes
    // while the menu opens; the selected word has to occur in this message's text.
    const QString id = messageId(screen, 5);
    // A word selected in the bubble is offered for copying.
    screen->state().textSelection().onSelected(id, u"book"_s);
    (void)menuOf(stage, screen, id);
}

QV_SCREEN_STATE(chatMenuFile, "chat-menu-file")
{
    ChatStage c = stageOf(stage);
    fillMore(c);
    app::ChatScreen* screen = open(stage, c, true);
    (void)menuOf(stage, screen, u"shot-file"_s);
}

QV_SCREEN_STATE(chatMeta, "chat-meta")
{
    ChatStage c = stageOf(stage);
    fillMore(c);
    app::ChatScreen* screen = open(stage, c, true);
    if (mosswick::AppBottomSheetMenu* menu = menuOf(stage, screen, u"shot-meta"_s)) {
        // An entry that is not a menu item makes the cast give null and is passed over.
        for (QWidget* entry : menu->entries()) {
            auto* item = qobject_cast<mosswick::AppBottomSheetMenuItem*>(entry);
            if (item && item->objectName() == u"MessageMenuMeta") {
                // Clicking the row takes the same way as a user, so the sheet opens through the
                // menu's own action.
                item->row()->click();
            }
        }
    }
    (void)qvtest::waitUntil([&] { return stage.window()->findChild<QWidget*>(u"MessageMetaSheet"_s) != nullptr; });
}
