/*
 * Checks how received media files are decrypted, cached, shown and cleaned up. The fixture files a
 * sealed message from Bob, the code under test opens it through the media services, and the tests
 * then look at the top route, at the fake player's recorded calls and at the preview folder on
 * disk. Opening a viewer returns a future that settles after the viewer is closed, so a test
 * closes the route or sheet first and waits for the future afterwards. Loading, positions and
 * timeouts are driven by fakes, so no real codec or clock takes part.
 */
#include "app/generated/app_localizations.h"
#include "app/services/media_preview_cache.h"
#include "app/ui/chat/media_preview.h"
#include "app/ui/chat/media_viewers.h"
#include "app/ui/file_task_sheet.h"
#include "tests/app_ui/chat_import_fixture.h"
#include "tests/support/fake_media_player.h"
#include "tests/support/test_main.h"

#include "mosswick/src/navigator.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QSlider>
#include <QTest>

using qvtest::await;
using qvtest::ChatImportFixture;
using qvtest::s;
using qvtest::settles;

namespace {

// Encodes a plain red picture in memory. `QBuffer` writes straight into `bytes`, so the array
// holds the complete PNG once `save` returns.
QByteArray pngOf(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Computes the CRC-32 that PNG chunks carry, bit by bit without a table. `0u - (crc & 1u)` is all
// ones when the low bit is set and zero otherwise, so the polynomial is mixed in only for a set
// bit.
std::uint32_t crc32(const QByteArray& bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        // The cast matters where `char` is signed: a byte 0xFF would otherwise widen to 0xFFFFFFFF
        // and disturb the upper 24 bits as well.
        crc ^= static_cast<std::uint8_t>(c);
        for (int k = 0; k < 8; ++k) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

void putBigEndian(QByteArray& out, std::uint32_t value)
{
    // PNG stores numbers with the highest byte first. For 100,000, which is 0x000186A0, the shifts
    // 24, 16, 8 and 0 append 00 01 86 A0.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.append(static_cast<char>((value >> shift) & 0xFF));
    }
}

// A small PNG whose header claims 100,000 × 100,000 pixels.
QByteArray pngClaimingHugeSize()
{
    // A real 2 × 2 picture supplies everything but the header chunk, so only the claimed
    // dimensions are out of line with the pixel data.
    QByteArray png = pngOf({2, 2});
    QByteArray ihdr("IHDR");
    putBigEndian(ihdr, 100'000);
    putBigEndian(ihdr, 100'000);
    // The skipped bytes are the signature (8), the chunk length (4), the chunk type (4) and width
    // with height (8), so the copy starts at offset 24.
    ihdr.append(png.mid(8 + 4 + 4 + 8, 5)); // depth, colour type, compression, filter, interlace
    QByteArray chunk;
    // The length counts the data alone: 4 for the width, 4 for the height and the 5 copied bytes
    // make 13. The type and the checksum are not part of it.
    putBigEndian(chunk, 13);
    chunk.append(ihdr);
    // The checksum covers type and data but not the length. It has to match, or a decoder could
    // turn the file down for a bad checksum and the size would never be tested.
    putBigEndian(chunk, crc32(ihdr));
    // The old header chunk takes 4 + 4 + 13 + 4 = 25 bytes after the 8 of the signature, so the
    // untouched rest starts at offset 33.
    return png.left(8) + chunk + png.mid(8 + 25);
}

struct MediaFixture : ChatImportFixture
{
    // Must stay declared before `cache`, which is built from it; members are initialized in the
    // order of their declaration.
    QString tempDir = x.f.dir.filePath(s("tmp"));
    app::MediaPreviewCache cache{tempDir};
    qvtest::FakeMediaPlayers players;
    QStringList opened;
    // What the fake system player reports back when it is asked to open a path. The path is
    // recorded in `opened` whatever the answer is.
    bool openAnswer = true;

    // Builds a new bundle on each call around the fixture's one cache, archive and player factory.
    // The open callback captures `this`, so the fixture has to outlive whatever was opened with
    // the bundle.
    [[nodiscard]] app::MediaPreviewServices media()
    {
        return app::MediaPreviewServices{
            cache, *x.archive, app::MediaViewerServices{window.timers, players.factory(), [this](const QString& path) {
                                                            opened << path;
                                                            return openAnswer;
                                                        }}};
    }

    // Bob's file message of `bytes` named `name`, filed in his conversation.
    [[nodiscard]] app::ChatMessage fileMessage(const QByteArray& bytes, const QString& name)
    {
        // Bob seals the file for the fixture's own address, Alice's side reads its header, and the
        // intake files it. The intake is awaited, so the last message of the conversation is the
        // new one.
        const QString path = x.sealedFile(x.bob, {x.own()}, bytes, name);
        const app::QvfInfo info = app::readQvfInfo(path, x.alice);
        (void)await(app::intakeIncomingQvf(x.services(), info, x.own(), path));
        return x.messagesOf(x.bob.address()).last();
    }

    [[nodiscard]] QString previewRoot() const { return QDir(tempDir).filePath(s("qv_preview")); }

    // Lists files as "folder/name", one level deep, such as "<message id>/clip.M4V". A missing
    // root gives an empty list, and so does an empty folder, so the removal of a folder needs a
    // check of its own.
    [[nodiscard]] QStringList previewFiles() const
    {
        QStringList files;
        QDir root(previewRoot());
        for (const QString& folder : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            for (const QString& file : QDir(root.filePath(folder)).entryList(QDir::Files)) {
                files << folder + QLatin1Char('/') + file;
            }
        }
        return files;
    }

    // Waits until the top route contains a `Screen`, since routes may appear only after the event
    // loop has run. It yields null on a timeout, so callers check the result before using it.
    template <class Screen> [[nodiscard]] Screen* viewer() const
    {
        Screen* found = nullptr;
        const bool shown = qvtest::waitUntil([&]() {
            mosswick::Route* top = window.top();
            // Assigned anew on each poll, so a screen found on a route that is no longer on top is
            // not kept.
            found = top ? top->findChild<Screen*>() : nullptr;
            return found != nullptr;
        });
        return shown ? found : nullptr;
    }
};

} // namespace

class MediaPreviewTest final : public QObject
{
    Q_OBJECT

private slots:
    void anOutsideNameStaysInsideThePreviewFolder()
    {
        MediaFixture t;
        // The name tries to climb two folders up. Only its last part, "x.m4a", may survive, placed
        // in the folder named by the message id.
        const app::ChatMessage message = t.fileMessage(QByteArray("sound"), s("../../x.m4a"));
        const auto file =
            await(app::ensureMediaPreviewFile(t.context(), t.media(), t.x.alice, message, t.x.bob.address()));
        QVERIFY(file);
        QCOMPARE(QFileInfo(*file).absolutePath(), QDir(t.previewRoot()).filePath(message.id()));
        QCOMPARE(t.previewFiles(), QStringList{message.id() + s("/x.m4a")});
        // Releasing has to remove the message's folder along with the file, and the two checks
        // below look at each separately.
        t.cache.release(message.id());
        QVERIFY(t.previewFiles().isEmpty());
        QVERIFY(!QFileInfo::exists(QFileInfo(*file).absolutePath()));
    }

    void aPreviewOfTheWrongSizeIsDecryptedAgain()
    {
        MediaFixture t;
        const app::ChatMessage message = t.fileMessage(QByteArray("0123456789"), s("clip.mp3"));
        // Puts a file of 5 bytes where the preview of this 10-byte message belongs. Reusing it
        // because it exists would hand out the wrong content.
        const QString stale = t.cache.prepareDest(s("clip.mp3"), message.id());
        QFile file(stale);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("short");
        file.close();
        const auto held =
            await(app::ensureMediaPreviewFile(t.context(), t.media(), t.x.alice, message, t.x.bob.address()));
        QVERIFY(held);
        QFile again(*held);
        QVERIFY(again.open(QIODevice::ReadOnly));
        QCOMPARE(again.readAll(), QByteArray("0123456789"));
        t.cache.release(message.id());
    }

    void theSameImageTwiceDecryptsOnce()
    {
        MediaFixture t;
        // The bytes are a PNG although the name ends in ".JPG". The upper-case ending still leads
        // to the image viewer, and the picture decodes to its real size.
        const app::ChatMessage message = t.fileMessage(pngOf({40, 30}), s("Photo.JPG"));
        auto first = app::openMediaMessage(t.context(), t.media(), t.x.alice, message, t.x.bob.address());
        auto* screen = t.viewer<app::ImagePreviewScreen>();
        QVERIFY(screen);
        QVERIFY(qvtest::waitUntil([&]() { return screen->decoded(); }));
        QVERIFY(!screen->broken());
        QCOMPARE(screen->image().size(), QSize(40, 30));
        // The image stays in memory only.
        QVERIFY(t.previewFiles().isEmpty());
        // The future belongs to the open viewer, so the route is closed before the test waits for
        // it.
        mosswick::Route::of(screen)->close();
        QVERIFY(settles(first));

        // The stored file is gone now: a second decryption could not succeed.
        QVERIFY(QFile::remove(t.x.archive->resolveQvf(t.x.bob.address(), *message.qvfName())));
        auto second = app::openMediaMessage(t.context(), t.media(), t.x.alice, message, t.x.bob.address());
        QVERIFY(qvtest::waitUntil([&]() {
            mosswick::Route* top = t.window.top();
            return top && top->findChild<app::ImagePreviewScreen*>();
        }));
        // A file task sheet here would mean that work on the stored file had started again.
        QVERIFY(!t.window.top()->findChild<app::FileTaskSheetView*>());
        mosswick::Route::of(t.viewer<app::ImagePreviewScreen>())->close();
        QVERIFY(settles(second));
    }

    void aPictureClaimingHugeDimensionsShowsTheBrokenImage()
    {
        MediaFixture t;
        auto done = app::openImagePreview(t.context(), pngClaimingHugeSize(), s("huge.png"));
        auto* screen = t.viewer<app::ImagePreviewScreen>();
        QVERIFY(screen);
        // `decoded` tells that the attempt is over, not that it succeeded, so it has to be awaited
        // before `broken` says anything.
        QVERIFY(qvtest::waitUntil([&]() { return screen->decoded(); }));
        QVERIFY(screen->broken());
        mosswick::Route::of(screen)->close();
        QVERIFY(settles(done));
    }

    void closingTheVideoDeletesItsFile()
    {
        MediaFixture t;
        const app::ChatMessage message = t.fileMessage(QByteArray("frames"), s("clip.M4V"));
        auto done = app::openMediaMessage(t.context(), t.media(), t.x.alice, message, t.x.bob.address());
        auto* screen = t.viewer<app::FullscreenVideoScreen>();
        QVERIFY(screen);
        QVERIFY(qvtest::waitUntil([&]() { return t.players.last() != nullptr; }));
        qvtest::FakeMediaPlayer* player = t.players.last();
        // While the video is open its decrypted file lies on disk under the name as sent, capitals
        // included. This is the file that closing must remove.
        QCOMPARE(t.previewFiles(), QStringList{message.id() + s("/clip.M4V")});
        player->finishLoading(5000, {640, 360});
        QVERIFY(screen->state().player());
        // The first recorded call is skipped and the rest compared in full, so an extra call would
        // fail here too.
        QCOMPARE(player->calls.mid(1), (QStringList{s("looping 0"), s("play")}));
        QVERIFY(screen->findChild<QWidget*>(s("VideoProgressBar")));
        screen->state().togglePlayPause();
        QCOMPARE(player->playback, app::MediaPlaybackState::paused);
        mosswick::Route::of(screen)->close();
        QVERIFY(settles(done));
        // The fake's `last()` turns null once the player is destroyed. This is polled because the
        // release may come after the future has settled.
        QVERIFY(qvtest::waitUntil([&]() { return t.players.last() == nullptr; })); // released
        QVERIFY(t.previewFiles().isEmpty());
    }

    void aVideoThatDoesNotStartOffersTheSystemPlayer()
    {
        MediaFixture t;
        auto done = app::openVideoPreview(t.context(), t.media().viewers, s("/tmp/clip.mp4"), s("clip.mp4"));
        auto* screen = t.viewer<app::FullscreenVideoScreen>();
        QVERIFY(screen);
        QVERIFY(qvtest::waitUntil([&]() { return screen->state().busy(); }));
        // The player never reports that it has loaded, so only the timeout can end the wait.
        // 11,999 ms must not be enough, and the one further millisecond brings it to exactly
        // 12,000. The fake timers make this take no real time.
        t.window.timers.advance(std::chrono::milliseconds(11'999));
        QVERIFY(!screen->state().failed());
        t.window.timers.advance(std::chrono::milliseconds(1));
        QVERIFY(screen->state().failed());
        QVERIFY(qvtest::waitUntil([&]() { return t.players.last() == nullptr; }));
        QVERIFY(qvtest::waitUntil([&]() { return screen->findChild<QWidget*>(s("VideoErrorPanel")) != nullptr; }));
        // The button in the error panel goes through the fixture's open callback, which records
        // the path and does not start a program.
        QVERIFY(t.press(t.texts()->mediaPlayAction()));
        QCOMPARE(t.opened, QStringList{s("/tmp/clip.mp4")});
        mosswick::Route::of(screen)->close();
        QVERIFY(settles(done));
    }

    void theAudioSheetFollowsItsPlayer()
    {
        MediaFixture t;
        auto done = app::showAudioPlayerSheet(t.context(), t.media().viewers, s("/tmp/talk.m4a"), s("talk.m4a"));
        QWidget* sheet = t.sheet("AudioPlayerSheet");
        QVERIFY(sheet);
        auto* view = static_cast<app::AudioPlayerSheet*>(sheet);
        app::AudioPlayerState& state = view->state();
        qvtest::FakeMediaPlayer* player = t.players.last();
        // Play is requested straight after load, before the fake reports a duration.
        QCOMPARE(player->calls, (QStringList{s("load /tmp/talk.m4a"), s("play")}));
        auto* slider = sheet->findChild<QSlider*>(s("AudioSlider"));
        QVERIFY(!slider->isEnabled()); // no duration yet
        // The duration is 75 × 60,000 + 3,000 = 4,503,000 ms, shown as 75:03. Minutes run on past
        // 59 and do not turn into hours.
        player->finishLoading(75 * 60'000 + 3'000);
        QVERIFY(slider->isEnabled());
        QCOMPARE(state.timeText(), s("00:00 / 75:03"));
        // 90,500 ms is one minute and 30.5 seconds; the half second is cut off, not rounded up.
        player->moveTo(90'500);
        QCOMPARE(state.timeText(), s("01:30 / 75:03"));
        QVERIFY(state.showsPause());
        state.seekToFraction(0.5);
        // Half of 4,503,000 is 2,251,500. The added 1 rounds an odd duration up and changes
        // nothing for this even one.
        QCOMPARE(player->position, (75 * 60'000 + 3'000 + 1) / 2);
        player->reachEnd();
        QVERIFY(!state.showsPause());
        state.toggle();
        // After the end, toggling has to rewind before it plays. Only the last two calls are
        // compared, since the list already holds the earlier load, play and seek.
        QCOMPARE(player->calls.mid(player->calls.size() - 2), (QStringList{s("seek 0"), s("play")}));
        mosswick::closeSheet(sheet);
        QVERIFY(settles(done));
        QVERIFY(qvtest::waitUntil([&]() { return t.players.last() == nullptr; }));
    }

    void theSliderWaitsForADuration_data()
    {
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<bool>("enabled");
        // The two rows sit on either side of the limit: a duration of zero counts as unknown, and
        // a single millisecond is enough to seek in.
        QTest::newRow("0 ms") << qint64(0) << false;
        QTest::newRow("1 ms") << qint64(1) << true;
    }
    void theSliderWaitsForADuration()
    {
        QFETCH(qint64, duration);
        QFETCH(bool, enabled);
        auto player = std::make_unique<qvtest::FakeMediaPlayer>();
        // The state takes over the player, so this raw pointer is good only while `state` lives.
        qvtest::FakeMediaPlayer* fake = player.get();
        app::AudioPlayerState state(std::move(player));
        fake->finishLoading(duration);
        fake->moveTo(duration + 500); // positions past the end count as the end
        QCOMPARE(state.sliderEnabled(), enabled);
        // With a 1 ms duration the position of 501 ms is held at 1.0. With no duration the slider
        // stays at 0.0, and nothing is divided by zero.
        QCOMPARE(state.sliderValue(), enabled ? 1.0 : 0.0);
        state.seekToFraction(0.3);
        QCOMPARE(fake->calls.filter(s("seek")).size(), enabled ? 1 : 0);
    }

    void playbackTimes_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        // Seconds are cut off and not rounded: 59,999 ms is still 00:59. 4,503,000 ms gives 75
        // whole minutes with 3,000 ms left, hence 75:03.
        QTest::newRow("zero") << qint64(0) << s("00:00");
        QTest::newRow("under a minute") << qint64(59'999) << s("00:59");
        QTest::newRow("beyond an hour") << qint64(4'503'000) << s("75:03");
    }
    void playbackTimes()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(app::formatPlaybackTime(ms), text);
    }
};

QV_TEST_CLASS(MediaPreviewTest)
#include "media_preview_test.moc"
