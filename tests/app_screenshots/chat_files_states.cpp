// Files as messages: the question before sealing, the progress sheet with a failed
// row, a file message's card for each kind of media, the camera dialog, and the
// drop hint over a conversation's area.
#include "app/crypto/identity_keys.h"
#include "app/entry/application_services.h"
#include "app/generated/app_localizations.h"
#include "app/generated/localizations_scope.h"
#include "app/models/chat_message.h"
#include "app/models/file_task.h"
#include "app/ui/chat/camera_capture.h"
#include "app/ui/chat/chat_files.h"
#include "app/ui/chat/chat_screen.h"
#include "app/ui/chat/chat_screen_state.h"
#include "app/ui/chat/file_drop_target.h"
#include "app/ui/chat/media_player.h"
#include "app/ui/file_task_sheet.h"
#include "tests/app_screenshots/screen_states.h"

#include "base/secret_bytes.h"
#include "mosswick/src/navigator.h"
#include "tests/support/application_fixture.h"
#include "tests/support/wait_until.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QPromise>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>
#include <QWindow>

#include <cstring>
#include <memory>

namespace {

using namespace Qt::StringLiterals;

// Shared pointers let the stage keep the fixture and the keys while the caller works with its own
// copy of this struct.
struct FilesStage
{
    std::shared_ptr<qvtest::ApplicationFixture> f;
    std::shared_ptr<app::IdentityKeys> own;
    QString peer;
};

// The two seeds are 64 repeated bytes each and differ from one another, so the own and the peer
// address are distinct and the same on each run. Of the peer just the address is kept.
FilesStage stageOf(qvshots::Stage& stage)
{
    FilesStage c{std::make_shared<qvtest::ApplicationFixture>(true, false),
                 std::make_shared<app::IdentityKeys>(
                     app::deriveIdentityKeysFromSeed(base::SecretBytes(QByteArray(64, '\x11')))),
                 app::deriveIdentityKeysFromSeed(base::SecretBytes(QByteArray(64, '\x22'))).address()};
    stage.keep(c.f);
    // The sheets and screens take `*c.own` by reference and are still up when the state function
    // has returned, so the keys must live as long as the stage.
    stage.keep(c.own);
    return c;
}

// The id and the sealed file's name share one stem. A received message counts as handed off, while
// an outgoing one is left pending.
app::ChatMessage fileMessage(const QString& name, std::int64_t size, const QString& note, bool outgoing)
{
    return app::ChatMessage(app::ChatMessage::Init{.id = u"1741165623000-7"_s,
                                                   .text = note,
                                                   .outgoing = outgoing,
                                                   .at = QDateTime(QDate(2025, 3, 5), QTime(9, 7)),
                                                   .fileName = name,
                                                   .fileSize = size,
                                                   .qvfName = u"1741165623000-7.qvf"_s,
                                                   .handedOff = !outgoing});
}

// Opens the card and then waits until a widget named chatFileCard exists, since the card may
// appear after the call returns. The lambda reads `stage` by reference, which holds because the
// wait ends inside this function.
void showCard(qvshots::Stage& stage, const QString& name, std::int64_t size, const QString& note, bool outgoing)
{
    FilesStage c = stageOf(stage);
    (void)app::showChatFileCard(stage.window(), c.f->s().chatFileServices(), {}, *c.own,
                                fileMessage(name, size, note, outgoing), c.peer);
    (void)qvtest::waitUntil([&] { return stage.window()->findChild<QWidget*>(u"chatFileCard"_s) != nullptr; });
}

// A camera whose picture is a still landscape.
class StillCamera final : public app::CaptureDevice
{
public:
    // Paints the whole 640 by 480 picture blue, then rows 320 to 479 green, so the lower third is
    // land. The frame is set before ready() is emitted, and ready() is emitted even when there is
    // no preview.
    void start(app::VideoFrameView* preview) override
    {
        QImage image(640, 480, QImage::Format_ARGB32);
        image.fill(QColor(0x6C, 0x9E, 0xE8));
        for (int y = 320; y < 480; ++y) {
            for (int x = 0; x < 640; ++x) {
                image.setPixel(x, y, qRgb(0x3A, 0x5F, 0x3A));
            }
        }
        if (preview) {
            preview->sink()->setVideoFrame(frameOf(image));
        }
        emit ready();
    }
    // Taking a photo and recording do nothing and report nothing, so the dialog stays on its live
    // preview.
    void takePhoto(const QString&) override {}
    void startRecording(const QString&) override {}
    void stopRecording() override {}

private:
    static QVideoFrame frameOf(const QImage& image)
    {
        // ARGB32 pixels are 32-bit words, which a little-endian machine stores as blue, green,
        // red, alpha. That is the order of BGRA8888, so rows can be copied without conversion.
        QVideoFrame frame(QVideoFrameFormat(image.size(), QVideoFrameFormat::Format_BGRA8888));
        // The pixels can be written only while the frame is mapped. If mapping fails, the frame is
        // returned without the picture.
        if (frame.map(QVideoFrame::WriteOnly)) {
            // Copies row by row, because a frame's rows may be padded: each carries 640 * 4 = 2560
            // bytes of picture, but the next starts bytesPerLine further on.
            for (int y = 0; y < image.height(); ++y) {
                std::memcpy(frame.bits(0) + y * frame.bytesPerLine(0), image.constScanLine(y),
                            static_cast<std::size_t>(image.width()) * 4);
            }
            frame.unmap();
        }
        return frame;
    }
};

} // namespace

QV_SCREEN_STATE(encryptFileConfirm, "encrypt-file-confirm")
{
    FilesStage c = stageOf(stage);
    (void)app::encryptFilesFor(stage.window(), c.f->s().chatFileServices(),
                               {app::SourceEntry{std::nullopt, u"/home/ann/Documents/contract-2025.pdf"_s}}, *c.own,
                               c.peer, u"Ann Lee"_s);
}

QV_SCREEN_STATE(encryptFilesProgress, "encrypt-files-progress")
{
    const auto texts = app::l10n(stage.window());
    app::FileTaskRows rows;
    // Returns the shared row after adding it to the list, so a caller can still change it, as the
    // failed row does with its error text.
    const auto row = [&rows](const QString& name, std::optional<qint64> size, app::FileTaskState state,
                             double progress) {
        auto r = std::make_shared<app::FileTaskRow>();
        r->name = name;
        r->size = size;
        r->state = state;
        r->progress = progress;
        rows.push_back(r);
        return r;
    };
    row(u"holiday.jpg"_s, 2'400'000, app::FileTaskState::done, 1);
    // The size is unknown for a file that could not be opened.
    row(u"contract.pdf"_s, std::nullopt, app::FileTaskState::failed, 0)->error = texts->fileOpenFailed();
    row(u"clip.mp4"_s, 48'000'000, app::FileTaskState::working, 0.4);
    row(u"notes.txt"_s, 1'200, app::FileTaskState::waiting, 0);
    // Stays unfinished so that the sheet remains up. Both the stage and the lambda hold it, as its
    // destruction would cancel the future.
    auto never = std::make_shared<QPromise<void>>();
    never->start();
    stage.keep(never);
    (void)app::runFileTaskSheet(
        stage.window(), rows, [never](app::FileTaskControls) { return never->future(); }, texts->encryptingFiles());
}

// None of the four card states names a media type; they differ in the file name, whose ending is
// what tells image, audio, video and other files apart.
QV_SCREEN_STATE(chatFileCardImage, "chat-file-card-image")
{
    showCard(stage, u"holiday.jpg"_s, 2'400'000, u"The view from the hotel"_s, false);
}

QV_SCREEN_STATE(chatFileCardAudio, "chat-file-card-audio")
{
    showCard(stage, u"voice-note.m4a"_s, 180'000, QString(), true);
}

QV_SCREEN_STATE(chatFileCardVideo, "chat-file-card-video")
{
    showCard(stage, u"clip.mp4"_s, 48'000'000, QString(), false);
}

QV_SCREEN_STATE(chatFileCardOther, "chat-file-card-other")
{
    showCard(stage, u"contract-2025.pdf"_s, 312'000, u"Signed on both pages"_s, true);
}

QV_SCREEN_STATE(cameraCapture, "camera-capture")
{
    (void)app::captureFromCamera(stage.window(), app::CaptureKind::photo,
                                 []() { return std::make_unique<StillCamera>(); });
}

QV_SCREEN_STATE(chatDropHint, "chat-drop-hint")
{
    FilesStage c = stageOf(stage);
    auto* screen = new app::ChatScreen(c.f->s().chatScreenServices(), *c.own, app::ChatScreenSettings{.peer = c.peer});
    // The screen is pushed as a page on the window's navigator rather than put into the stage's
    // page, so it fills the window as in use.
    mosswick::Navigator::rootOf(stage.window()).push(app::ChatScreen::page(screen));
    app::FileDropTarget* target = screen->dropTarget();
    (void)qvtest::waitUntil([&] { return screen->state().loaded() && target->isVisible() && target->height() > 0; });
    // Runs once the chat is loaded and the drop area has a height, so the position measured below
    // belongs to the finished layout.
    screen->rebuildNow();
    auto data = std::make_shared<QMimeData>();
    data->setUrls({QUrl::fromLocalFile(u"/home/ann/holiday.jpg"_s)});
    // A drag event holds just a pointer to its data, so the stage keeps the data for as long as
    // the hint is showing.
    stage.keep(data);
    // The event goes to the window, so its position must be in window coordinates; Qt then finds
    // the widget beneath it.
    const QPoint middle = target->mapTo(stage.window(), target->rect().center());
    QDragEnterEvent enter(middle, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    // Delivered straight to the QWindow, where a real drag would arrive. Neither a leave nor a
    // drop follows, so the hint stays visible.
    QCoreApplication::sendEvent(stage.window()->windowHandle(), &enter);
}
