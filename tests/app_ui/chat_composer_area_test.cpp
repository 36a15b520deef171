// The composer's surroundings in a conversation: which accessory stands over it,
// the attach menu, tables, emoji and voice messages, over the real stores and
// sealing of one profile.
#include "app/services/audio_recorder_service.h"
#include "app/services/emoji_preferences.h"
#include "app/services/vault_notes.h"
#include "app/ui/chat/chat_composer_area.h"
#include "app/ui/composer/chat_composer.h"
#include "app/ui/composer/layout_repair.h"
#include "tests/app_ui/chat_import_fixture.h"
#include "tests/app_ui/chat_state_fixture.h"
#include "tests/support/test_main.h"

#include "garnock/src/convert_selection_layout.h"
#include "garnock/src/keyboard_input_source.h"
#include "mosswick/src/sheet_menus.h"
#include "mosswick/src/text_field_controller.h"
#include "mosswick/src/text_view.h"

#include <QAbstractButton>
#include <QFile>
#include <QPointer>
#include <QTest>
#include <QTimeZone>

#include <memory>

namespace {

using app::ComposerAccessory;
using app::ComposerAccessoryFacts;
using mosswick::TextEditValue;
using namespace Qt::StringLiterals;

TextEditValue valueOf(const QString& text, qsizetype base, qsizetype extent)
{
    // base is where the selection starts and extent where it ends, so base may be the larger one.
    // Equal offsets are a caret, and the tests use -1 for both when there is no selection.
    return TextEditValue{text, base, extent};
}

// One conversation with Bob: its state over a scripted port, the composer and the
// area in a shown window, and the real sealing of the profile's files.
struct Area
{
    // Members are destroyed in reverse order, so the stores, clock and timers in `t` outlive the
    // services, the state and the area that refer to them.
    qvtest::ChatImportFixture t;
    app::VaultIncoming incoming;
    app::ListSelectionRegistry selections;
    app::LiveChatScreens live;
    app::LockState lock;
    qvtest::FakeCompanion companion;
    qvtest::ScriptedPort port;
    app::AudioRecorderService recorder{{.clock = t.x.f.clock, .timers = t.x.timers}};
    app::RecentEmojisService recents{t.x.f.prefs};
    app::SkinToneService tones{t.x.f.prefs};
    garnock::LastConversion lastConversion;
    garnock::UnavailableKeyboardInputSource inputSource;
    QStringList opened;
    // How often the area asked whether the system-wide layout fixer runs (it does not).
    int fixerAsked = 0;
    std::unique_ptr<app::ChatScreenState> state;
    app::ChatComposer* composer = nullptr;
    QWidget* slot = nullptr;
    // Optional because the services refer to other members and are put together in the
    // constructor's body.
    std::optional<app::ChatFileServices> files;
    std::unique_ptr<app::ChatComposerArea> area;

    Area()
    {
        files.emplace(app::ChatFileServices{
            t.services(), incoming, app::ChatSearchServices{*t.x.chats, *t.x.f.store, t.x.f.flags, t.x.vault.get()},
            t.x.f.clock});
        app::ChatScreenServices services{*t.x.chats, *t.x.f.store, t.x.f.flags, t.highlight, selections,
                                         live,       lock,         companion,   t.x.f.clock, t.x.timers};
        app::ChatScreenSettings settings{.peer = t.x.bob.address()};
        settings.onOpenChat = [this](const QString& peer, const std::optional<QString>&) { opened << peer; };
        // The state keeps working with `port`, through which a test can later say that the screen
        // is gone by clearing `shown`.
        state = std::make_unique<app::ChatScreenState>(services, std::move(settings), port);
        state->start();
        slot = new QWidget(t.context());
        composer = new app::ChatComposer({}, t.context());
        // The area comes last because it works on the state, the composer and the slot. It gets
        // the fixer question as a callback, so a test can count how often it is asked.
        area = std::make_unique<app::ChatComposerArea>(
            *t.context(), *state, *composer, *slot, t.x.alice,
            app::ChatComposerServices{
                recorder, recents, tones, lastConversion, inputSource, [this] { return fixerRuns(); }, {}},
            *files, t.x.f.flags, t.x.f.clock, t.x.timers);
    }
    ~Area()
    {
        // The area goes first, while the composer and slot it refers to still exist. Both widgets
        // are then deleted by hand, before the state goes. Deleting a child also removes it from
        // its parent, so the window does not delete it a second time.
        area.reset();
        delete composer;
        delete slot;
    }
    mosswick::TextFieldController& field() { return composer->controller(); }
    QFuture<bool> fixerRuns()
    {
        ++fixerAsked;
        return QtFuture::makeReadyFuture(false);
    }
    [[nodiscard]] QString tempFile(const QString& name)
    {
        const QString path = t.x.f.dir.filePath(name);
        QFile file(path);
        // The text is 11 bytes long, so a short write counts as a failure as well. qFatal ends the
        // run because QVERIFY cannot return from a function that yields a value.
        if (!file.open(QIODevice::WriteOnly) || file.write("a recording") != 11) {
            qFatal("cannot write the recording");
        }
        return path;
    }
};

} // namespace

// Qt Test stores table columns as meta types, so these two types must be declared before addColumn
// and QFETCH can use them.
Q_DECLARE_METATYPE(ComposerAccessoryFacts)
Q_DECLARE_METATYPE(ComposerAccessory)

class ChatComposerAreaTest final : public QObject
{
    Q_OBJECT

private slots:
    void theAccessory_data()
    {
        // The rows fix an order of precedence. A revertible autocorrection wins even without
        // focus; otherwise no focus means no accessory. With focus a selection comes before a
        // table, and a table before a misspelled word.
        QTest::addColumn<ComposerAccessoryFacts>("facts");
        QTest::addColumn<ComposerAccessory>("shown");
        QTest::newRow("nothing") << ComposerAccessoryFacts{.focused = true} << ComposerAccessory::none;
        QTest::newRow("selection") << ComposerAccessoryFacts{.focused = true, .selection = true, .caretInTable = true}
                                   << ComposerAccessory::formatToolbar;
        QTest::newRow("caret in a table")
            << ComposerAccessoryFacts{.focused = true, .caretInTable = true, .misspelledAtCaret = true}
            << ComposerAccessory::editTable;
        QTest::newRow("misspelled word") << ComposerAccessoryFacts{.focused = true, .misspelledAtCaret = true}
                                         << ComposerAccessory::spellSuggestions;
        QTest::newRow("revert beats the toolbar")
            << ComposerAccessoryFacts{.revertibleAutocorrect = true, .focused = true, .selection = true}
            << ComposerAccessory::revertAutocorrect;
        QTest::newRow("revert without focus")
            << ComposerAccessoryFacts{.revertibleAutocorrect = true} << ComposerAccessory::revertAutocorrect;
        QTest::newRow("selection without focus")
            << ComposerAccessoryFacts{.selection = true, .caretInTable = true} << ComposerAccessory::none;
    }

    void theAccessory()
    {
        QFETCH(ComposerAccessoryFacts, facts);
        QFETCH(ComposerAccessory, shown);
        QCOMPARE(app::composerAccessory(facts), shown);
    }

    void theTableUnderTheCaret()
    {
        const QString text = u"Hello\n\n| a | b |\n| --- | --- |\n| 1 | 2 |\n\nBye"_s;
        // "1 |" first occurs in the table's body row, so the caret stands in a cell. Offset 2
        // below lies inside "Hello", outside the table.
        const qsizetype inTable = text.indexOf(u"1 |"_s);
        QVERIFY(app::composerTableRangeAtCursor(valueOf(text, inTable, inTable)));
        QVERIFY(!app::composerTableRangeAtCursor(valueOf(text, 2, 2)));
        // A selection is the toolbar's, even inside a table.
        QVERIFY(!app::composerTableRangeAtCursor(valueOf(text, inTable, inTable + 1)));
    }

    void aTableEditedInPlace_data()
    {
        QTest::addColumn<QString>("textThen");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("expected");
        const QString table = u"| a |\n| --- |\n| 1 |"_s;
        QTest::newRow("replaced") << u"x\n"_s + table + u"\ny"_s << u"| b |\n| --- |"_s << u"x\n| b |\n| --- |\ny"_s;
        // Only the table itself is cut out. The line breaks before and after it stay, which leaves
        // an empty line between x and y.
        QTest::newRow("removed by an empty result") << u"x\n"_s + table + u"\ny"_s << QString() << u"x\n\ny"_s;
        // An empty expectation stands for a refusal, not for an empty text. The cell now holds 9
        // instead of 1, so the remembered range no longer contains the table that was edited, and
        // replacing it would lose the newer text.
        QTest::newRow("changed meanwhile") << u"x\n| a |\n| --- |\n| 9 |\ny"_s << u"| b |"_s << QString();
        QTest::newRow("shortened meanwhile") << u"x\n| a"_s << u"| b |"_s << QString();
    }

    void aTableEditedInPlace()
    {
        QFETCH(QString, textThen);
        QFETCH(QString, result);
        QFETCH(QString, expected);
        const QString table = u"| a |\n| --- |\n| 1 |"_s;
        // The table has 19 characters and starts after "x\n", so the range is 2 to 21. The
        // shortened text has only 5 characters, so its end must be checked before anything is
        // compared or cut.
        const mosswick::TextRange range{2, 2 + table.size()};
        const auto next = app::withTableReplaced(textThen, range, table, result);
        if (expected.isEmpty()) {
            QVERIFY(!next);
            return;
        }
        QVERIFY(next);
        QCOMPARE(next->text, expected);
        // The caret lands directly behind the inserted table. For the 13 characters of the first
        // row that is 2 + 13 = 15, and for an empty result it is 2.
        QCOMPARE(next->base, range.start + result.size());
        QVERIFY(next->isCollapsed());
    }

    void anEmojiGoesWhereTheCaretOrSelectionIs_data()
    {
        QTest::addColumn<TextEditValue>("before");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("caret");
        // The emoji takes two UTF-16 units, so a caret at 5 moves to 7.
        QTest::newRow("caret mid-text") << valueOf(u"Hello world"_s, 5, 5) << u"Hello🙂 world"_s << qsizetype(7);
        // The selection runs backwards from 10 to 6. The four letters "worl" are replaced, and the
        // caret ends at 6 + 2 = 8. Without ordering the two offsets first, the cut would have a
        // negative length.
        QTest::newRow("selection") << valueOf(u"Hello world"_s, 10, 6) << u"Hello 🙂d"_s << qsizetype(8);
        // With no valid offset the emoji is appended: the text is 5 long, so the caret ends at 7.
        QTest::newRow("no selection") << valueOf(u"Hello"_s, -1, -1) << u"Hello🙂"_s << qsizetype(7);
    }

    void anEmojiGoesWhereTheCaretOrSelectionIs()
    {
        QFETCH(TextEditValue, before);
        QFETCH(QString, text);
        QFETCH(qsizetype, caret);
        const TextEditValue after = app::withEmojiInserted(before, u"🙂"_s);
        QCOMPARE(after.text, text);
        QCOMPARE(after.base, caret);
        QCOMPARE(after.extent, caret);
    }

    // «ghbdtn» typed in the wrong layout and selected: the toolbar's convert chip puts
    // «привет» in its place and checks once whether to offer the layout fixer; the
    // conversion back within the month checks nothing.
    void aWrongLayoutIsRepairedFromTheToolbar()
    {
        Area a;
        // A hundred offer intervals after zero, so the first conversion is due for an offer.
        a.t.x.f.clock.setMs(100 * app::TypomendPromo::kOfferIntervalMs);
        a.state->focusComposer();
        a.field().setValue({u"ghbdtn"_s, 0, 6});
        a.area->refresh();
        QCOMPARE(a.area->accessory(), ComposerAccessory::formatToolbar);
        // The chip is looked up for each click, because the toolbar may have been rebuilt since
        // the last one. A missing chip gives false and lets the caller's QVERIFY fail instead of
        // crashing.
        const auto convert = [&a] {
            auto* chip = a.slot->findChild<QAbstractButton*>(u"format_convert_layout"_s);
            if (chip) {
                chip->click();
            }
            return chip != nullptr;
        };
        QVERIFY(convert());
        // Both words have six letters and the result stays selected from 0 to 6, so the toolbar
        // remains available for converting back.
        QCOMPARE(a.field().value(), (TextEditValue{u"привет"_s, 0, 6}));
        // A QPointer turns null when the widget is deleted, so the later wait can ask about the
        // promo even if closing destroyed it.
        QPointer<QWidget> promo;
        QVERIFY(qvtest::waitUntil(
            [&] { return (promo = a.t.window.widget->findChild<QWidget*>(u"typomend_message"_s)) != nullptr; }));
        QCOMPARE(a.fixerAsked, 1);
        QCOMPARE(a.t.x.f.flags.typomendLastOffer(), a.t.x.f.clock.nowMs());

        // The promo is closed and seen to be gone before the second conversion. The clock has not
        // moved since the recorded offer, so the count must stay at 1.
        a.t.window.root().popToFirst();
        QVERIFY(qvtest::waitUntil([&] { return !promo || !promo->isVisible(); }));
        a.area->refresh();
        QVERIFY(convert());
        QCOMPARE(a.field().text(), u"ghbdtn"_s);
        QCOMPARE(a.fixerAsked, 1);
    }

    void theVoiceFileNameIsTheLocalTimeOfSending()
    {
        // The fields are padded with zeros to a fixed width: 9:07:05 on 4 September becomes
        // 20250904_090705.
        const QDateTime at(QDate(2025, 9, 4), QTime(9, 7, 5), QTimeZone::systemTimeZone());
        QCOMPARE(app::voiceMessageFileName(at), u"voice_20250904_090705.m4a"_s);
    }

    void theAttachMenuListsItsTilesInOrder()
    {
        Area a;
        (void)a.area->attach();
        QWidget* menu = a.t.sheet("ChatAttachMenu");
        QVERIFY(menu);
        QStringList labels;
        for (auto* tile : menu->findChildren<mosswick::AppBottomSheetTileItem*>()) {
            labels << tile->labelView()->text();
        }
        const auto texts = a.t.texts();
        QCOMPARE(labels, (QStringList{texts->vaultAddPhoto(), texts->vaultAddVideo(), texts->vaultAddAudio(),
                                      texts->selectFile(), texts->attachTable()}));
    }

    void filesForAnotherRecipientOpenThatConversation()
    {
        Area a;
        // Bob's conversation is the one already open and an empty address names nobody, so neither
        // may be opened. Carol alone ends up in `opened`.
        a.area->maybeOpenPeer(a.t.x.bob.address());
        a.area->maybeOpenPeer(QString());
        a.area->maybeOpenPeer(a.t.x.carol.address());
        QCOMPARE(a.opened, QStringList{a.t.x.carol.address()});
    }

    void aVoiceMessageIsSealedUnderTheTimeOfSending()
    {
        Area a;
        // Without this setting the question about sealing would wait for a click that the test
        // never makes.
        a.t.x.f.flags.setSkipEncryptFileConfirm();
        a.t.x.f.clock.setMs(QDateTime(QDate(2025, 9, 4), QTime(9, 7, 5)).toMSecsSinceEpoch());
        // The recording has a name of its own. The stored message must take its name from the
        // clock at the time of sending instead.
        const QString recording = a.tempFile(u"voice_1756969625000.m4a"_s);
        QFuture<void> sent = a.area->sendVoice({recording});
        QVERIFY(qvtest::waitUntil([&] {
            for (const app::ChatMessage& m : a.t.x.messagesOf(a.t.x.bob.address())) {
                if (m.isFile() && m.fileName() == u"voice_20250904_090705.m4a"_s) {
                    return true;
                }
            }
            return false;
        }));
        // The recording is deleted in a step of its own, which may come after the message is
        // stored, so it is waited for separately.
        QVERIFY(qvtest::waitUntil([&] { return !QFile::exists(recording); }));
        (void)sent;
    }

    void aRecordingAfterTheScreenWentIsDeletedUnsealed()
    {
        Area a;
        // The screen has gone before the recording arrives. The file must still be removed, since
        // nothing else would clean it up, but no message may be stored.
        a.port.shown = false;
        const QString recording = a.tempFile(u"voice_late.m4a"_s);
        qvtest::await(a.area->sendVoice({recording}));
        QVERIFY(!QFile::exists(recording));
        QVERIFY(a.t.x.messagesOf(a.t.x.bob.address()).isEmpty());
    }

    void aRefusedMicrophoneAsksForAccessOtherFailuresSaySo()
    {
        Area a;
        a.area->showVoiceError(app::VoiceRecorderError(app::VoiceRecorderErrorKind::permissionDenied));
        QVERIFY(qvtest::waitUntil(
            [&] { return qvtest::showsText(a.t.window.top(), a.t.texts()->microphoneAccessTitle()); }));
        QVERIFY(qvtest::showsText(a.t.window.top(), a.t.texts()->microphoneAccessMessage()));
        // The first sheet is closed and its text awaited to vanish, so that the second failure is
        // judged on what it shows itself.
        a.t.window.root().popToFirst();
        QVERIFY(qvtest::waitUntil(
            [&] { return !qvtest::showsText(a.t.window.top(), a.t.texts()->microphoneAccessTitle()); }));

        a.area->showVoiceError(app::VoiceRecorderError(app::VoiceRecorderErrorKind::startFailed));
        QVERIFY(qvtest::waitUntil([&] { return qvtest::showsText(a.t.window.top(), a.t.texts()->voiceSendFailed()); }));
    }
};

QV_TEST_CLASS(ChatComposerAreaTest)
#include "chat_composer_area_test.moc"
