// Message bubbles of every kind on the conversation's wallpaper: texts, markdown,
// large emoji, files, shared records, the delivery states with and without the
// hand-off bar, and selection mode; the composer's action button and the audio chip.
#include "app/generated/app_localizations.h"
#include "app/generated/localizations_scope.h"
#include "app/models/vault_record.h"
#include "app/services/app_flags.h"
#include "app/services/vault_records_meta.h"
#include "app/ui/app_icons.h"
#include "app/ui/chat/audio_play_chip.h"
#include "app/ui/chat/composer_action_button.h"
#include "app/ui/chat/message_bubble.h"
#include "app/ui/chat/vault_records_message.h"
#include "tests/app_screenshots/screen_states.h"
#include "tests/support/fake_media_player.h"
#include "tests/support/fake_time.h"

#include "mosswick/src/buttons.h"
#include "mosswick/src/matrix_wallpaper.h"

#include <QHBoxLayout>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace {

using namespace Qt::StringLiterals;

// `BubbleWall::add` uses these as the two sides of a conversation. A bubble whose peer is kOwn
// shows a note to oneself.
const QString kOwn = u"qv1qxy2kgdygjrsqtzq2n0yrf2493p83kkfjhx0wlh"_s;
const QString kPeer = u"qv1p5m9qx3v8c6rnl4t0aj7dk2wz5yhs9ef3u6g8m"_s;

// The wallpaper with a column of bubbles over it, from the top.
class BubbleWall final : public QWidget
{
public:
    // The wallpaper is created before the column because Qt paints later siblings over earlier
    // ones. The two overlap, so no layout manages them and resizeEvent places both.
    BubbleWall()
    {
        _wallpaper = new mosswick::MatrixWallpaper(this);
        _column = new QWidget(this);
        auto* layout = new QVBoxLayout(_column);
        layout->setContentsMargins(0, 8, 0, 8);
        layout->setSpacing(0);
    }
    [[nodiscard]] QWidget* column() const { return _column; }
    // Completes the options and appends the bubble below those already added. The own address and
    // the three callbacks are overwritten whatever the caller set; a peer address is kept if it is
    // not empty.
    void add(app::MessageBubble::Options options)
    {
        options.ownAddress = kOwn;
        options.peerAddress = options.peerAddress.isEmpty() ? kPeer : options.peerAddress;
        options.onMenu = [] {};
        options.onStartSelection = [] {};
        options.onToggleSelected = [] {};
        auto* bubble = new app::MessageBubble(std::move(options), _column);
        static_cast<QVBoxLayout*>(_column->layout())->addWidget(bubble);
    }
    // Call it once, after the last bubble: the stretch takes the height left over and keeps the
    // bubbles at the top, and a bubble added later would land beneath it.
    void finish() { static_cast<QVBoxLayout*>(_column->layout())->addStretch(); }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        _wallpaper->setGeometry(rect());
        _column->setGeometry(rect());
    }

private:
    mosswick::MatrixWallpaper* _wallpaper;
    QWidget* _column;
};

BubbleWall* wall(qvshots::Stage& stage)
{
    auto* w = new BubbleWall;
    stage.page()->addWidget(w, 1);
    return w;
}

// `minute` gives both the id and the time: 7 makes "m7" at 09:07. It has to stay within 0 to 59 to
// form a valid time, and differ within a wall to keep the ids apart. By default a message is
// handed off, and delivered if outgoing.
app::ChatMessage message(const QString& text, bool outgoing, int minute,
                         std::function<void(app::ChatMessage::Init&)> edit = {})
{
    app::ChatMessage::Init init;
    init.id = u"m"_s + QString::number(minute);
    init.text = text;
    init.outgoing = outgoing;
    init.at = QDateTime(QDate(2024, 3, 5), QTime(9, minute));
    init.handedOff = true;
    init.delivered = outgoing;
    // Runs after the defaults are set, so an edit can override each of them. The check is needed
    // because calling an empty std::function throws.
    if (edit) {
        edit(init);
    }
    return app::ChatMessage(std::move(init));
}

// The sealed file's name is set in each case, so a message without a name and size is still a file
// message. Capturing by reference works because message() runs the edit before it returns.
app::ChatMessage file(const std::optional<QString>& name, std::optional<std::int64_t> size, bool outgoing, int minute,
                      const QString& note = {})
{
    return message(note, outgoing, minute, [&](app::ChatMessage::Init& init) {
        init.qvfName = u"sealed.qvf"_s;
        init.fileName = name;
        init.fileSize = size;
    });
}

// `withExtra` chooses the second action: revealing the file, with a folder icon and a callback, or
// sending, with a share icon and onExtra left unset.
app::BubbleHandoff handoff(const app::AppLocalizations& texts, bool withExtra)
{
    app::BubbleHandoff h;
    h.status = texts.handoffChipTitle();
    h.copyLabel = texts.copy();
    h.onCopy = [] {};
    h.extraLabel = withExtra ? texts.revealInExplorerAction() : texts.sendLabel();
    h.extraIcon = withExtra ? app::icons::folderOpen() : mosswick::icons::share();
    if (withExtra) {
        h.onExtra = [] {};
    }
    h.onCompanion = [] {};
    h.companionTooltip = texts.linkParluneTitle();
    return h;
}

// The title doubles as the id, so records put in one list need different titles.
app::VaultRecord record(const QString& kind, const QString& title, const QString& key, const QString& value)
{
    app::VaultRecord::Init init;
    init.id = title;
    init.kind = kind;
    init.title = title;
    init.fields.insert(key, value);
    return app::VaultRecord(init);
}

app::ChatMessage records(bool outgoing, int minute, int count)
{
    const QList<app::VaultRecord> all{
        record(u"login-password"_s, u"Mail"_s, u"login"_s, u"ann@example.org"_s),
        record(u"card-details"_s, u"Travel card"_s, u"cardNumber"_s, u"4111111111111111"_s),
        record(u"text-note"_s, u"Door codes"_s, u"text"_s, u"front 4821"_s),
        record(u"totp"_s, u"Bank"_s, u"secret"_s, u"JBFHX9CSUMMI2IFV"_s),
        record(u"links"_s, u"Reading list"_s, u"links"_s, u"[]"_s),
    };
    // Takes the first `count` of the five records; mid() stops at the end of the list, so a larger
    // count still gives five. They travel in the message's meta text, from which
    // messageVaultRecords reads them back.
    const QString meta = QString::fromUtf8(app::VaultRecordsMeta::of(all.mid(0, count)).encode());
    return message(u"shared"_s, outgoing, minute, [&](app::ChatMessage::Init& init) { init.meta = meta; });
}

// Reads the records back out of the message rather than taking them as a list, so the bubble gets
// what a message would really carry. A message without records yields options holding just the
// message.
app::MessageBubble::Options withRecords(const app::AppLocalizations& texts, const app::ChatMessage& m, bool saved)
{
    app::MessageBubble::Options o{.message = m};
    if (const auto meta = app::messageVaultRecords(m)) {
        o.records = app::bubbleRecordsOf(texts, m, *meta, [] {}, saved);
        o.onOpen = [] {};
    }
    return o;
}

} // namespace

QV_SCREEN_STATE(bubblesText, "bubbles-text")
{
    BubbleWall* w = wall(stage);
    w->add({.message = message(u"Are you at the station yet? The 9:15 is running late."_s, false, 1)});
    w->add({.message = message(u"Nearly — see **platform 4**, and the [timetable](https://example.com/t)."_s, true, 2)});
    w->add({.message = message(u"| Train | Leaves |\n|---|---|\n| 9:15 | 9:32 |\n| 9:45 | 9:45 |"_s, false, 3)});
    // An edit time equal to the sending time is enough to mark the message as edited.
    w->add({.message = message(u"Bring:\n- the keys\n- the *blue* umbrella"_s, true, 4, [](app::ChatMessage::Init& init) {
        init.editedAt = init.at;
    })});
    // Texts made of nothing but emoji, here two and in the next bubble one, show the large form.
    w->add({.message = message(u"\U0001F389\U0001F382"_s, false, 5)});
    w->add({.message = message(u"\U0001F44D"_s, true, 6)});
    w->finish();
}

QV_SCREEN_STATE(bubblesFilesRecords, "bubbles-files-records")
{
    const auto texts = app::l10n(stage.window());
    BubbleWall* w = wall(stage);
    // The sizes are whole binary amounts: 1,572,864 bytes are 1.5 MiB, and the 245,760 of the next
    // file are 240 KiB.
    w->add({.message = file(u"Quarterly report 2024 (final, signed).pdf"_s, 1'572'864, false, 1)});
    w->add({.message = file(u"beach.jpg"_s, 245'760, true, 2, u"From the *first* day"_s)});
    w->add({.message = file(std::nullopt, std::nullopt, false, 3)});
    // Three variants of shared records: five received and not saved, two received and saved, three
    // sent.
    w->add(withRecords(*texts, records(false, 4, 5), false));
    w->add(withRecords(*texts, records(false, 5, 2), true));
    w->add(withRecords(*texts, records(true, 6, 3), false));
    w->finish();
}

QV_SCREEN_STATE(bubblesHandoff, "bubbles-handoff")
{
    const auto texts = app::l10n(stage.window());
    BubbleWall* w = wall(stage);
    // Turns back the defaults of message(), which would otherwise show an outgoing message as
    // handed off and delivered.
    const auto pending = [](app::ChatMessage::Init& init) {
        init.handedOff = false;
        init.delivered = false;
    };
    w->add({.message = message(u"Here is the new door code."_s, true, 1, pending), .handoff = handoff(*texts, false)});
    // file() takes no edit, so the delivery state is changed on the finished message.
    w->add({.message = file(u"lease.pdf"_s, 88'064, true, 2).withHandedOff(false, false),
            .handoff = handoff(*texts, true)});
    w->add({.message = message(u"\U0001F511"_s, true, 3, pending), .handoff = handoff(*texts, false)});
    // The same pending state as the first bubble but without the hand-off bar, so the two can be
    // compared.
    w->add({.message = message(u"Not handed off yet"_s, true, 4, pending)});
    w->add({.message = message(u"Handed off by copying"_s, true, 5, [](app::ChatMessage::Init& init) {
        init.delivered = false;
    })});
    w->add({.message = message(u"Delivered online"_s, true, 6)});
    // add() keeps this address because it is not empty. With the peer equal to the own address,
    // the bubble belongs to a note to oneself.
    w->add({.message = message(u"A note to myself"_s, true, 7, pending), .peerAddress = kOwn});
    w->finish();
}

QV_SCREEN_STATE(bubblesSelecting, "bubbles-selecting")
{
    const auto texts = app::l10n(stage.window());
    BubbleWall* w = wall(stage);
    w->add({.message = message(u"Are you at the station yet?"_s, false, 1), .selectionMode = true});
    w->add({.message = message(u"Nearly there."_s, true, 2), .selectionMode = true, .selected = true});
    w->add({.message = file(u"ticket.pdf"_s, 40'960, false, 3), .selectionMode = true, .selected = true});
    auto highlighted = withRecords(*texts, records(false, 4, 2), false);
    highlighted.selectionMode = true;
    w->add(std::move(highlighted));
    w->add({.message = message(u"\U0001F44B"_s, true, 5), .selectionMode = true});
    // The one bubble outside selection mode: it carries a highlight token instead.
    w->add({.message = message(u"Found it — the one flashing"_s, false, 6), .highlightToken = 1});
    w->finish();
}

namespace {

// The composer's action button in each mode and the audio chip stopped and a
// quarter played, on the conversation's wallpaper.
struct Controls
{
    // The order of the members matters: the timers refer to the clock, and the recorder to both.
    // The controllers refer to the recorder and come last, so they are destroyed first.
    qvtest::FakeClock clock;
    qvtest::FakeTimerService timers{clock};
    app::AudioRecorderService recorder{{.clock = clock, .timers = timers}};
    qvtest::FakeMediaPlayers players;
    std::vector<std::unique_ptr<app::ComposerActionController>> controllers;
};

} // namespace

QV_SCREEN_STATE(composerActionButtons, "composer-action-buttons")
{
    auto controls = std::make_shared<Controls>();
    // The buttons and chips use these objects by reference or through the factory, so the stage
    // has to keep them after this function returns.
    stage.keep(controls);
    BubbleWall* w = wall(stage);
    auto* row = new QWidget(w->column());
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(16);
    for (const QString& mode : {u"voice"_s, u"photo"_s, u"video"_s}) {
        // The controllers share one flags object, which says "video" after the loop. The buttons
        // can differ only because the mode is set before each controller is made.
        stage.flags().setComposerActionMode(mode);
        controls->controllers.push_back(std::make_unique<app::ComposerActionController>(
            controls->recorder, stage.flags(), base::QtTimerService::instance(),
            app::ComposerActionController::Callbacks{}));
        // The button holds on to the controller itself, which stays in place when the vector grows
        // because the vector stores unique_ptrs.
        layout->addWidget(new app::ComposerActionButton(*controls->controllers.back(), row));
    }
    // Both functions return futures that are already finished, so no real audio file is needed:
    // the first gives a file name, the second has nothing left to do.
    const app::AudioSource file{[](QWidget*) { return QtFuture::makeReadyFuture(std::optional<QString>(u"voice.m4a"_s)); },
                                [](const QString&) { return QtFuture::makeReadyFuture(); }};
    auto* stopped = new app::AudioPlayChip(file, controls->players.factory(), row);
    layout->addWidget(stopped);
    auto* playing = new app::AudioPlayChip(file, controls->players.factory(), row);
    layout->addWidget(playing);
    layout->addStretch();
    static_cast<QVBoxLayout*>(w->column()->layout())->addWidget(row);
    w->finish();
    stopped->show();
    playing->show();
    // Handles the events raised by showing the chips before the list of players is walked.
    QCoreApplication::processEvents();
    for (const auto& player : controls->players.made) {
        // An entry may be empty, so each is tested before its loading is finished with a length of
        // 8000.
        if (player) {
            player->finishLoading(8000);
        }
    }
    playing->chip()->click();
    // Comes after the click that starts playback. The last player made is taken to be that of
    // `playing`, the chip created last, and 2000 of 8000 is the quarter shown.
    controls->players.made.back()->moveTo(2000);
}

QV_SCREEN_STATE(messageRecordsSheet, "message-records-sheet")
{
    // The records are read out of the message with an unchecked dereference below, which holds
    // because records() sets the meta text.
    const auto m = records(false, 4, 5);
    (void)app::showMessageVaultRecordsSheet(stage.window(), m, *app::messageVaultRecords(m), true);
}

QV_SCREEN_STATE(messageRecordsSheetSaved, "message-records-sheet-saved")
{
    const auto m = records(false, 4, 2);
    (void)app::showMessageVaultRecordsSheet(stage.window(), m, *app::messageVaultRecords(m), false);
}
