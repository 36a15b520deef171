// What arrives from outside: the import sheets of an envelope and of a sealed
// file, the records received from an envelope, and the media viewers (a picture,
// a video that did not start, the audio sheet).
#include "app/generated/app_localizations.h"
#include "app/generated/localizations_scope.h"
#include "app/models/file_names.h"
#include "app/ui/chat/envelope_import.h"
#include "app/ui/chat/media_viewers.h"
#include "tests/app_screenshots/screen_states.h"
#include "tests/support/fake_media_player.h"
#include "tests/support/fake_time.h"

#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

namespace {

using namespace Qt::StringLiterals;

// Each state hands fixed data to one of the app's own sheets or viewers, opened over the stage's
// window. The two import sheets start from the same sender, recipient and date rows and append
// their own after them. The received-records sheet gets hand-made records and a result that refers
// to them by id. The video and audio states run on fake players, whose clock and timers the stage
// keeps after the state function has returned.
QList<app::IntakeRow> metaRows(const app::AppLocalizations& texts)
{
    return {{texts.qvfImportFrom(), u"Ann Lee"_s},
            {texts.qvfImportTo(), texts.qvfSenderYou()},
            {texts.qvfImportDate(), app::intakeDateText(QDateTime(QDate(2024, 3, 5), QTime(9, 7)))}};
}

// An empty login still puts a "login" key into the fields, as the "Door code" note does.
app::VaultRecord record(const QString& id, const QString& kind, const QString& title, const QString& login)
{
    app::VaultRecord::Init init;
    init.id = id;
    init.kind = kind;
    init.title = title;
    init.fields.insert(u"login"_s, login);
    init.updatedAt = QDateTime(QDate(2024, 3, 5), QTime(9, 7));
    init.createdAt = init.updatedAt;
    return app::VaultRecord(init);
}

QByteArray picture()
{
    // A new QImage holds undefined pixels, so the gradient fill has to cover the whole rectangle
    // before anything else is drawn.
    QImage image(640, 420, QImage::Format_RGB32);
    QPainter p(&image);
    // Both ends share x = 0, so the colour changes only downwards; 420 repeats the image height
    // and has to change with it.
    QLinearGradient sky(0, 0, 0, 420);
    sky.setColorAt(0, QColor(0x6C, 0x9E, 0xE8));
    sky.setColorAt(1, QColor(0xF4, 0xC2, 0x8E));
    p.fillRect(image.rect(), sky);
    p.setBrush(QColor(0x3A, 0x5F, 0x3A));
    p.setPen(Qt::NoPen);
    // The ellipse spans y 300 to 600 and x -120 to 780, so the 640 by 420 image cuts it down to a
    // hill along the bottom edge.
    p.drawEllipse(QRect(-120, 300, 900, 300));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // QBuffer writes straight into bytes, so the array is complete after the save without closing
    // the buffer.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Players that do as the state needs, kept alive with the stage.
struct Players
{
    qvtest::FakeClock clock;
    // Built from clock, which therefore has to be declared above it.
    qvtest::FakeTimerService timers{clock};
    qvtest::FakeMediaPlayers made;
};

} // namespace

QV_SCREEN_STATE(envelopeImportSheet, "envelope-import-sheet")
{
    QWidget* w = stage.window();
    const auto texts = app::l10n(w);
    QList<app::IntakeRow> rows = metaRows(*texts);
    rows.append({texts->qvfImportNote(), u"The keys are under the blue pot by the door."_s});
    (void)app::showIntakeSheet(w, texts->goToMessageAction(), rows, texts->closeLabel(), texts->envelopeImportTitle());
}

QV_SCREEN_STATE(qvfImportSheet, "qvf-import-sheet")
{
    QWidget* w = stage.window();
    const auto texts = app::l10n(w);
    QList<app::IntakeRow> rows = metaRows(*texts);
    rows.append({texts->qvfImportFileName(), u"quarterly-report-2024.pdf"_s});
    // The raw byte count goes through the app's formatter, so the row reads as the app would write
    // it.
    rows.append({texts->qvfImportSize(), app::formatFileSize(3'400'000)});
    rows.append({texts->qvfImportNote(), u"Page 4 has the numbers."_s});
    (void)app::showIntakeSheet(w, texts->goToMessageAction(), rows, texts->qvfDecryptAction(), texts->qvfImportTitle());
}

QV_SCREEN_STATE(vaultRecordsReceived, "vault-records-received")
{
    app::VaultRecordsImportResult result;
    // The ids have to match the records passed below: r-1 and r-2 count as added, r-3 as already
    // there.
    result.addedIds = {u"r-1"_s, u"r-2"_s};
    result.existingIds = {u"r-3"_s};
    // A rejected record has no id here, so the result accounts for four records while three are
    // passed.
    result.rejectedCount = 1;
    (void)app::showVaultRecordsReceivedSheet(stage.window(),
                                             {record(u"r-1"_s, u"login-password"_s, u"Mail"_s, u"ann@example.org"_s),
                                              record(u"r-2"_s, u"text-note"_s, u"Door code"_s, QString()),
                                              record(u"r-3"_s, u"login-password"_s, u"Bank"_s, u"ann.lee"_s)},
                                             result);
}

QV_SCREEN_STATE(imageViewer, "image-viewer")
{
    (void)app::openImagePreview(stage.window(), picture(), u"IMG_2024-03-05_0907.png"_s);
}

QV_SCREEN_STATE(videoErrorPanel, "video-error-panel")
{
    auto players = std::make_shared<Players>();
    stage.keep(players);
    // A player that cannot play the file.
    const app::MediaPlayerFactory failing = []() -> std::unique_ptr<app::MediaPlayer> {
        auto player = std::make_unique<qvtest::FakeMediaPlayer>();
        // Set before the player is handed over, since the viewer gets it only through this
        // factory.
        player->failure = u"unsupported"_s;
        return player;
    };
    app::MediaViewerServices services{players->timers, failing, [](const QString&) { return true; }};
    (void)app::openVideoPreview(stage.window(), services, u"/nowhere/clip.mkv"_s, u"holiday-clip.mkv"_s);
}

QV_SCREEN_STATE(audioSheet, "audio-sheet")
{
    auto players = std::make_shared<Players>();
    stage.keep(players);
    app::MediaViewerServices services{players->timers, players->made.factory(), [](const QString&) { return true; }};
    (void)app::showAudioPlayerSheet(stage.window(), services, u"/nowhere/talk.m4a"_s, u"voice-note-0305.m4a"_s);
    // The last player made is the sheet's own; it is null if the sheet has asked for none, and the
    // sheet then stays as it opened.
    if (qvtest::FakeMediaPlayer* player = players->made.last()) {
        // Gives 4,503,000 ms, which is 1:15:03, so the length runs past an hour; the position set
        // next is 1,300,000 ms, or 21:40.
        player->finishLoading(75 * 60'000 + 3'000);
        player->moveTo(21 * 60'000 + 40'000);
    }
}
