/*
 * Runs QrCamera against a fake capture backend, so that devices, frames, failures and time come
 * from the tests. A test starts the camera over the method channel and pushes raw frames into the
 * fake session; from there a frame goes to the preview texture and, if someone listens, through
 * the decoder to the event channel as QR texts. Capture runs on its own thread, so tests wait for
 * counters, log lines or events after a push. The Camera fixture joins bus, channels and fakes,
 * and its clock moves only when a test adds to it. The four classes cover channel replies,
 * capture, decoding and teardown.
 */
#include "runner/qr_camera/qr_camera.h"

#include "channels/channel_names.h"
#include "engine/event_channel.h"
#include "engine/messenger.h"
#include "engine/method_channel.h"
#include "quenby/src/qr_encoder.h"
#include "runner/qr_camera/capture_loop.h"
#include "runner/qr_camera/decode_loop.h"
#include "tests/support/await_future.h"
#include "tests/support/fake_capture_backend.h"
#include "tests/support/test_main.h"
#include "tests/support/wait_until.h"

#include <QPainter>
#include <QTest>

#include <atomic>

using namespace Qt::StringLiterals;
using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodResponse;
using qvtest::FakeCaptureBackend;
using qvtest::FakeCaptureSession;
using runner::qr_camera::CaptureFormat;
using runner::qr_camera::CaptureRead;
using runner::qr_camera::QrCamera;
using runner::qr_camera::QrCameraTimings;

namespace {

namespace qc = channels::qr_camera;

// A preview registry that a test can make refuse.
class FakeTextures final : public runner::qr_camera::PreviewTextures
{
public:
    std::atomic<bool> refuse{false};
    // Atomic, so that a test can poll it while another thread marks frames.
    std::atomic<int> frameMarks{0};
    std::int64_t registered = 0;
    std::int64_t unregistered = 0;
    // Kept from the last accepted registration; calling it gives a test the current preview
    // picture.
    engine::TextureRegistry::FrameSource source;

    std::int64_t registerTexture(engine::TextureRegistry::FrameSource s) override
    {
        // A negative id stands for a refusal. It leaves the counter and the source untouched, so
        // the first accepted registration still gets id 1.
        if (refuse) {
            return -1;
        }
        source = std::move(s);
        return ++registered;
    }
    void unregisterTexture(std::int64_t id) override { unregistered = id; }
    void markFrameAvailable(std::int64_t) override { ++frameMarks; }
};

// A picture of `size`, white, with a QR code of `text` whose top-left corner is at `at`.
QImage pictureWithCode(QSize size, const QList<std::pair<QByteArray, QPoint>>& codes)
{
    QImage picture(size, QImage::Format_RGB32);
    // White also serves as the quiet zone, the light margin a reader needs around a QR code.
    picture.fill(Qt::white);
    QPainter painter(&picture);
    for (const auto& [text, at] : codes) {
        painter.drawImage(at, quenby::renderQrImage(quenby::encodeQr(text), 4));
    }
    return picture;
}

QImage pictureWithCode(QSize size, const QByteArray& text, QPoint at)
{
    return pictureWithCode(size, {{text, at}});
}

QStringList qrTexts(const EncodableValue& event)
{
    QStringList texts;
    // Other events, such as the no-stream ones, have no such list and give an empty result.
    // detections() relies on that to pick out the events that carry codes.
    const EncodableValue member = event.member(QString(qc::kQr));
    if (const auto* list = member.getIf<EncodableList>()) {
        for (const EncodableValue& text : *list) {
            texts << text.stringOr();
        }
    }
    return texts;
}

// A camera on an engine's bus, the application's side of its two channels, and a
// fake clock for the decode spacing.
struct Camera
{
    explicit Camera(QrCameraTimings timings = fastTimings())
    {
        // The order matters: the first device is the one opened when the requested id is not
        // found.
        backend->devices = {{u"cam-a"_s, u"Front"_s}, {u"cam-b"_s, u"Back"_s}};
        auto fake = std::make_unique<FakeTextures>();
        // The camera takes ownership below, so this plain pointer is kept for the tests. It is
        // valid only as long as the camera lives.
        textures = fake.get();
        // The capture thread may outlive this object (a window closed during a start),
        // so the clock it reads is shared with it.
        timings.now = [clock = clockMs]() { return std::chrono::milliseconds(clock->load()); };
        camera = std::make_unique<QrCamera>(bus->host(), std::move(fake), backend, timings);
    }
    ~Camera()
    {
        // The listener has to go before the list it appends to. Left to the default order,
        // `received`, being declared last, would be destroyed first, with the listener still
        // attached. Resetting a pointer that a test has already emptied does nothing.
        events.reset();
        channel.reset();
        camera.reset();
        bus.reset();
    }

    static QrCameraTimings fastTimings()
    {
        QrCameraTimings t;
        // 50 tries of 10 ms give a start about half a second to learn the frame size, and the
        // watchdog limit of 100 ms is 20 steps of 5 ms. The log texts still speak of 3 s and 5 s,
        // as they do not follow these values.
        t.startSizeTries = 50;
        t.startSizeStep = std::chrono::milliseconds(10);
        t.watchdogStep = std::chrono::milliseconds(5);
        t.watchdogLimit = std::chrono::milliseconds(100);
        return t;
    }

    MethodResponse call(const QLatin1StringView method, EncodableValue arguments = {})
    {
        return qvtest::await(channel->invoke(QString(method), std::move(arguments)));
    }
    MethodResponse start(const QString& deviceId = {})
    {
        // With no id the arguments are null, not a map holding an empty id, so the default choice
        // of device is exercised.
        return call(qc::kStart, deviceId.isEmpty() ? EncodableValue()
                                                   : EncodableValue(EncodableMap{{QString(qc::kDeviceId), deviceId}}));
    }
    QString log() { return call(qc::kGetLog).value().stringOr(); }
    void listen()
    {
        events->listen({}, engine::StreamListener{[this](const EncodableValue& event) { received.push_back(event); },
                                                  nullptr, nullptr});
        // Frames that arrive with no listener are not decoded, so a test that pushed before the
        // sink was in place could wait for a detection that does not come.
        QVERIFY(qvtest::waitUntil([this]() { return camera->state()->hasSink(); }));
    }
    std::shared_ptr<FakeCaptureSession> session()
    {
        std::shared_ptr<FakeCaptureSession> s;
        // QVERIFY leaves its function with a plain return, which does not compile in one that
        // returns a value, so it sits in a lambda of its own. On a timeout the test is marked as
        // failed and the caller gets a null pointer.
        [&]() { QVERIFY(qvtest::waitUntil([&]() { return (s = backend->session()) != nullptr; })); }();
        return s;
    }
    // One entry per event, not per code, so two codes found in one picture can be told from two
    // separate reports.
    QList<QStringList> detections() const
    {
        QList<QStringList> all;
        for (const EncodableValue& event : received) {
            if (!qrTexts(event).isEmpty()) {
                all << qrTexts(event);
            }
        }
        return all;
    }
    int noStreamEvents(bool value) const
    {
        // Compares whole events, so one that carried any further member would not be counted.
        return int(std::count(received.begin(), received.end(),
                              EncodableValue(EncodableMap{{QString(qc::kNoStream), value}})));
    }
    void waitForLog(const QString& piece)
    {
        // Asks for the log over the channel on every poll, and prints the complete log if the
        // piece does not turn up in time.
        QVERIFY2(qvtest::waitUntil([&]() { return log().contains(piece); }), qPrintable(log()));
    }

    // Has to stay declared before the two channels, whose initialisers below already use it.
    std::unique_ptr<engine::MessageBus> bus = std::make_unique<engine::MessageBus>();
    // Shared, as a test may need to release a held activation after this object is gone.
    std::shared_ptr<FakeCaptureBackend> backend = std::make_shared<FakeCaptureBackend>();
    FakeTextures* textures = nullptr;
    std::shared_ptr<std::atomic<long long>> clockMs = std::make_shared<std::atomic<long long>>(1'000'000);
    std::unique_ptr<QrCamera> camera;
    std::unique_ptr<engine::MethodChannel> channel =
        std::make_unique<engine::MethodChannel>(bus->app(), QString(channels::kQrCamera));
    std::unique_ptr<engine::EventChannel> events =
        std::make_unique<engine::EventChannel>(bus->app(), QString(channels::kQrCameraDetections));
    QList<EncodableValue> received;
};

} // namespace

// Checks replies, errors and log lines as the application sees them. No test here pushes a frame,
// so a start has to succeed from the session's format alone.
class QrCameraChannelTest final : public QObject
{
    Q_OBJECT

private slots:
    void unknownDeviceOpensTheFirstAndReportsItsId()
    {
        Camera c;
        const MethodResponse reply = c.start(u"cam-gone"_s);
        QVERIFY(reply.isSuccess());
        // The reply names the device that was really opened, not the one asked for.
        QCOMPARE(reply.value().member(u"deviceId"_s).stringOr(), u"cam-a"_s);
        QCOMPARE(reply.value().member(u"textureId"_s), EncodableValue(std::int64_t(1)));
        QCOMPARE(reply.value().member(u"width"_s), EncodableValue(std::int32_t(1280)));
        QCOMPARE(reply.value().member(u"height"_s), EncodableValue(std::int32_t(720)));
        QVERIFY(c.log().contains(u" (requested link NOT found, fell back to [0])"_s));
        QCOMPARE(c.start(u"cam-b"_s).isSuccess(), true);
    }

    void startWhileRunningKeepsTheSession()
    {
        Camera c;
        QVERIFY(c.start(u"cam-a"_s).isSuccess());
        const MethodResponse again = c.start(u"cam-b"_s);
        QVERIFY(again.isSuccess());
        // The member is there but empty: had it been missing, the fallback "absent" would have
        // come back. The second request opens nothing, as the list of activated ids confirms.
        QCOMPARE(again.value().member(u"deviceId"_s).stringOr(u"absent"_s), QString());
        QCOMPARE(again.value().member(u"textureId"_s), EncodableValue(std::int64_t(1)));
        QCOMPARE(again.value().member(u"width"_s), EncodableValue(std::int32_t(1280)));
        QCOMPARE(c.backend->activatedIds(), std::vector<QString>{u"cam-a"_s});
        QCOMPARE(c.textures->registered, std::int64_t(1));
        // The next session opens the camera asked for last.
        QVERIFY(c.call(qc::kStop).isSuccess());
        // A start without an id opens cam-a, although cam-b was named while the session ran. The
        // texture id is still 1: the registration outlives a stop and is used again.
        const MethodResponse next = c.start();
        QCOMPARE(next.value().member(u"deviceId"_s).stringOr(), u"cam-a"_s);
        QCOMPARE(next.value().member(u"textureId"_s), EncodableValue(std::int64_t(1)));
    }

    void stopWhenIdleOnlyLogsTheEnd()
    {
        Camera c;
        QVERIFY(c.call(qc::kStop).isSuccess());
        // Skipping empty parts keeps a closing line break from counting as a further line.
        const QStringList lines = c.log().split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines[0].endsWith(u"] Stop: StopCapture finished"_s));
        QVERIFY(lines[0].startsWith(u"[+"_s));
    }

    void regionOfInterestTakesOnlyFractions_data()
    {
        QTest::addColumn<EncodableValue>("arguments");
        QTest::addColumn<double>("w");
        QTest::addColumn<double>("h");
        // The accepted range is above 0 and up to 1. A larger value is cut to 1, so 2.0 becomes
        // 1.0, while a missing value, zero or NaN gives the whole side. Width and height are
        // judged separately: in the NaN row the height of 0.25 still counts.
        QTest::newRow("too tall") << EncodableValue(EncodableMap{{u"w"_s, 0.5}, {u"h"_s, 2.0}}) << 0.5 << 1.0;
        QTest::newRow("integer") << EncodableValue(EncodableMap{{u"w"_s, std::int32_t(1)}}) << 1.0 << 1.0;
        QTest::newRow("none") << EncodableValue() << 1.0 << 1.0;
        QTest::newRow("not a number") << EncodableValue(EncodableMap{{u"w"_s, std::nan("")}, {u"h"_s, 0.25}}) << 1.0
                                      << 0.25;
        QTest::newRow("zero") << EncodableValue(EncodableMap{{u"w"_s, 0.0}, {u"h"_s, 1.0}}) << 1.0 << 1.0;
    }
    void regionOfInterestTakesOnlyFractions()
    {
        QFETCH(EncodableValue, arguments);
        QFETCH(double, w);
        QFETCH(double, h);
        Camera c;
        // Set to something other than 1 beforehand, so that a result of 1.0 proves the call resets
        // an unusable or missing width and does not leave the old one.
        c.camera->state()->roiWidthFraction = 0.3;
        QVERIFY(c.call(qc::kSetQrRoi, arguments).isSuccess());
        QCOMPARE(c.camera->state()->roiWidthFraction.load(), w);
        QCOMPARE(c.camera->state()->roiHeightFraction.load(), h);
    }

    void logIsBoundedAndResetByAnIdleStart()
    {
        Camera c;
        QCOMPARE(c.log(), QString());
        for (int i = 0; i < 250; ++i) {
            c.camera->state()->appendLog(u"line "_s + QString::number(i));
        }
        const QStringList lines = c.log().split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 200);
        QVERIFY(lines.back().endsWith(u"line 249"_s));
        QVERIFY(c.start().isSuccess());
        const QStringList fresh = c.log().split(u'\n', Qt::SkipEmptyParts);
        // The first line of the new log comes from the start itself, so the reset happens before
        // anything is logged.
        QVERIFY(fresh.front().endsWith(u"start: requested deviceId=<default>"_s));
        QVERIFY(!c.log().contains(u"line 0"_s));
    }

    void refusedTextureFailsUntilARegistrationWorks()
    {
        Camera c;
        c.textures->refuse = true;
        const MethodResponse refused = c.start();
        QCOMPARE(refused.kind(), MethodResponse::Kind::Error);
        QCOMPARE(refused.errorCode(), u"camera_start_failed"_s);
        QCOMPARE(refused.errorMessage(), u"Preview texture is not registered"_s);
        // The texture is registered before any device is touched, so a refusal does not switch a
        // camera on.
        QVERIFY(c.backend->activatedIds().empty());
        c.textures->refuse = false;
        // The refusal is not remembered: the next start tries the registration again.
        QVERIFY(c.start().isSuccess());
    }

    void listsDevicesWithAnId()
    {
        Camera c;
        // A device without an id could not be asked for later, and the reply leaves it out.
        c.backend->devices.push_back({QString(), u"No id"_s});
        const EncodableValue expected(EncodableList{EncodableMap{{u"id"_s, u"cam-a"_s}, {u"name"_s, u"Front"_s}},
                                                    EncodableMap{{u"id"_s, u"cam-b"_s}, {u"name"_s, u"Back"_s}}});
        QCOMPARE(c.call(qc::kListDevices).value(), expected);
        QCOMPARE(c.call(QLatin1StringView("zoom")).kind(), MethodResponse::Kind::NotImplemented);
    }
};

// Follows frames and failures from the fake session to the preview, the log and the state. Where a
// test needs a particular frame layout, it prepares the session before the start.
class QrCameraCaptureTest final : public QObject
{
    Q_OBJECT

private slots:
    void noDeviceFailsTheStart()
    {
        Camera c;
        c.backend->devices.clear();
        const MethodResponse reply = c.start();
        QCOMPARE(reply.errorMessage(), u"Could not open the camera or read a frame"_s);
        const QString log = c.log();
        QVERIFY2(log.contains(u"devices=0 — no cameras found"_s), qPrintable(log));
        // The start fails because no size was reported. The log text names about 3 s, though the
        // fixture's timings allow only half a second.
        QVERIFY(log.contains(u"Start: capture thread did not report dimensions within ~3s"_s));
        // A failed start has to clear this flag, or the next start would be taken for one during a
        // running session.
        QVERIFY(!c.camera->state()->running);
    }

    void activationFailureIsLoggedWithItsReason()
    {
        Camera c;
        // The backend's reason goes into the log, while the application gets an error reply.
        c.backend->activationFailure = u"device busy"_s;
        QCOMPARE(c.start().kind(), MethodResponse::Kind::Error);
        QVERIFY(c.log().contains(
            u"ActivateObject FAILED hr=device busy (camera busy, disconnected, or blocked by privacy settings?)"_s));
    }

    void nativeSizeWhenThePreferredIsRefused()
    {
        Camera c;
        // The stride of 2560 is 640 pixels of 4 bytes, so these rows have no padding.
        auto session = std::make_shared<FakeCaptureSession>(CaptureFormat{640, 480, 2560, true});
        session->refusePreferredSize = true;
        c.backend->nextSession = session;
        const MethodResponse reply = c.start();
        // The reply carries the size the camera really delivers, not the preferred 1280 x 720.
        QCOMPARE(reply.value().member(u"width"_s), EncodableValue(std::int32_t(640)));
        QVERIFY(c.log().contains(u"SetCurrentMediaType RGB32 1280x720 FAILED hr=0xC00D5212, trying native size"_s));
    }

    void bottomUpAndPaddedFramesArriveUpright()
    {
        Camera c;
        // Rows of 64 x 4 = 256 bytes plus 16 of padding make a stride of 272, and false means that
        // the bottom row comes first. Both have to be undone on the way to the preview.
        auto session = std::make_shared<FakeCaptureSession>(CaptureFormat{64, 48, 64 * 4 + 16, false});
        session->refusePreferredSize = true;
        c.backend->nextSession = session;
        QVERIFY(c.start().isSuccess());
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(Qt::white);
        // Two different colours in opposite corners expose a flip, a mirrored row or a wrong
        // stride. Their unequal red and blue parts also expose swapped channels.
        picture.setPixelColor(0, 0, QColor(200, 10, 20));
        picture.setPixelColor(63, 47, QColor(5, 100, 250));
        session->push(qvtest::frameRead(qvtest::bgrxBytes(picture, 64 * 4 + 16, false)));
        QVERIFY(qvtest::waitUntil([&]() { return c.textures->frameMarks > 0; }));
        const QImage preview = c.textures->source();
        QCOMPARE(preview.size(), QSize(64, 48));
        QCOMPARE(preview.pixelColor(0, 0), QColor(200, 10, 20));
        QCOMPARE(preview.pixelColor(63, 47), QColor(5, 100, 250));
        QCOMPARE(preview.pixelColor(10, 10), QColor(Qt::white));
    }

    void shortBufferIsSkipped()
    {
        Camera c;
        QVERIFY(c.start().isSuccess());
        const std::shared_ptr<FakeCaptureSession> session = c.session();
        QImage picture(1280, 720, QImage::Format_RGB32);
        picture.fill(QColor(100, 100, 100));
        // One row short: 719 of 720 rows. It is pushed before the full frame, so once that one is
        // marked, the short one has already been dealt with.
        session->push(qvtest::frameRead(qvtest::bgrxBytes(picture).left(1280 * 4 * 719)));
        session->push(qvtest::frameRead(qvtest::bgrxBytes(picture)));
        QVERIFY(qvtest::waitUntil([&]() { return c.textures->frameMarks > 0; }));
        QCOMPARE(c.textures->frameMarks.load(), 1);
        // The skipped buffer is not counted as a frame either. An even grey of 100 has a luma of
        // 100.
        QVERIFY(c.log().contains(u"CaptureLoop: frames=1, avg luma=100/255"_s));
    }

    void darkFrameAddsTheBlackHint()
    {
        Camera c;
        QVERIFY(c.start().isSuccess());
        QImage picture(1280, 720, QImage::Format_RGB32);
        // A grey of 5 gives an average luma of 5, dark enough for the log line to add its hint.
        picture.fill(QColor(5, 5, 5));
        c.session()->push(qvtest::frameRead(qvtest::bgrxBytes(picture)));
        c.waitForLog(u"CaptureLoop: frames=1, avg luma=5/255 (BLACK — shutter closed / camera busy?)"_s);
    }

    void silentCameraTripsTheWatchdogOnce()
    {
        Camera c;
        c.listen();
        QVERIFY(c.start().isSuccess());
        // With no frame pushed, the watchdog limit of 100 ms passes and one event reports the
        // missing stream. The session goes on running.
        QVERIFY(qvtest::waitUntil([&]() { return c.noStreamEvents(true) == 1; }));
        QVERIFY(c.log().contains(u"CaptureLoop: WATCHDOG — no frame within 5s"_s));
        QVERIFY(c.camera->state()->running);
        QImage picture(1280, 720, QImage::Format_RGB32);
        picture.fill(Qt::gray);
        // The first frame after the alarm reverses it with an event of its own, and the alarm is
        // not repeated.
        c.session()->push(qvtest::frameRead(qvtest::bgrxBytes(picture)));
        QVERIFY(qvtest::waitUntil([&]() { return c.noStreamEvents(false) == 1; }));
        QCOMPARE(c.noStreamEvents(true), 1);
        // A listener that comes later hears at once that frames arrive.
        QVERIFY(c.call(qc::kStop).isSuccess());
        c.events->cancel();
        c.received.clear();
        // Clearing the list first makes sure that the event awaited next was sent to the new
        // listener, not left over from the old one.
        c.listen();
        QVERIFY(qvtest::waitUntil([&]() { return c.noStreamEvents(false) == 1; }));
    }

    void unpluggedCameraEndsTheCaptureButNotTheSession()
    {
        Camera c;
        QVERIFY(c.start().isSuccess());
        QImage picture(1280, 720, QImage::Format_RGB32);
        picture.fill(Qt::gray);
        c.session()->push(qvtest::frameRead(qvtest::bgrxBytes(picture)));
        // A failed read ends the capture loop. The good frame in front of it makes the logged
        // total 1.
        c.session()->push(CaptureRead{CaptureRead::Kind::failure, false, {}, u"device lost"_s});
        c.waitForLog(u"CaptureLoop: exiting (running=true), total frames=1"_s);
        QVERIFY(c.log().contains(u"CaptureLoop: ReadSample FAILED hr=device lost after 1 frame(s), stopping"_s));
        // The flag stands for the session, not for the loop: it stays set after the loop has
        // ended, a further start still succeeds, and it takes a stop to clear it.
        QVERIFY(c.camera->state()->running);
        const MethodResponse again = c.start();
        QVERIFY(again.isSuccess());
        QVERIFY(c.call(qc::kStop).isSuccess());
        QVERIFY(!c.camera->state()->running);
    }

    void sizeChangeReachesThePreviewOnly()
    {
        Camera c;
        QVERIFY(c.start().isSuccess());
        QImage small(320, 240, QImage::Format_RGB32);
        small.fill(Qt::gray);
        // The new format goes in together with the frame that announces it. Its stride is 320 x 4
        // = 1280 bytes; read with the old format, the buffer would be far too short.
        c.session()->push(qvtest::frameRead(qvtest::bgrxBytes(small), true), CaptureFormat{320, 240, 1280, true});
        QVERIFY(qvtest::waitUntil([&]() { return c.textures->frameMarks > 0; }));
        QCOMPARE(c.textures->source().size(), QSize(320, 240));
        QVERIFY(c.log().contains(u"CaptureLoop: media type changed mid-stream -> 320x240"_s));
    }

    void statisticsSampleTheFrame()
    {
        std::vector<unsigned char> rgba(64 * 64 * 4, 0);
        for (std::size_t i = 0; i < rgba.size(); i += 4) {
            // Pure red in RGBA order. Red weighs 0.299 in luma, so 255 x 0.299 = 76.2 gives 76;
            // taking the byte for blue, which weighs 0.114, would give about 29.
            rgba[i] = 255;
        }
        QCOMPARE(runner::qr_camera::averageLuma(rgba, 64, 64), 76);
        QCOMPARE(runner::qr_camera::statisticsLine(31, 7),
                 u"CaptureLoop: frames=31, avg luma=7/255 (BLACK — shutter closed / camera busy?)"_s);
    }
};

// Covers which part of a frame is searched, when a frame is decoded at all, and what is reported
// from it. Tests with several frames wait for a counter before moving the clock, since the spacing
// is measured on that clock.
class QrCameraDecodeTest final : public QObject
{
    Q_OBJECT

private slots:
    void windowIsCentred_data()
    {
        QTest::addColumn<double>("fw");
        QTest::addColumn<double>("fh");
        QTest::addColumn<QRect>("window");
        // Half of 1280 is 640, which leaves (1280 - 640) / 2 = 320 on the left; in height, 360
        // leaves 180 above.
        QTest::newRow("half") << 0.5 << 0.5 << QRect(320, 180, 640, 360);
        QTest::newRow("whole") << 1.0 << 0.9995 << QRect(0, 0, 1280, 720);
        // 1280 x 0.0001 is 0.128, but a window is at least one pixel wide, at (1280 - 1) / 2 =
        // 639. The height of 719.28 becomes 719, whereas 719.64 in the row above counts as the
        // full 720.
        QTest::newRow("one pixel") << 0.0001 << 0.999 << QRect(639, 0, 1, 719);
    }
    void windowIsCentred()
    {
        QFETCH(double, fw);
        QFETCH(double, fh);
        QFETCH(QRect, window);
        const runner::qr_camera::DecodeWindow w = runner::qr_camera::decodeWindow(1280, 720, fw, fh);
        QCOMPARE(QRect(w.x, w.y, w.width, w.height), window);
    }

    void codeInsideTheWindowIsFoundAndOutsideNot()
    {
        Camera c;
        c.listen();
        // Halves give a window from (320, 180) of 640 x 360 pixels. The first code starts at (10,
        // 10), outside it, the second at (580, 300), inside.
        QVERIFY(c.call(qc::kSetQrRoi, EncodableMap{{u"w"_s, 0.5}, {u"h"_s, 0.5}}).isSuccess());
        QVERIFY(c.start().isSuccess());
        c.session()->push(qvtest::frameRead(qvtest::bgrxBytes(pictureWithCode({1280, 720}, "corner", {10, 10}))));
        // The first decode has to be finished before the clock moves. The 100 ms added next are
        // what lets the second frame be decoded and not skipped for coming too soon.
        QVERIFY(qvtest::waitUntil([&]() { return c.camera->state()->decodesFinished == 1; }));
        *c.clockMs += 100;
        c.session()->push(qvtest::frameRead(qvtest::bgrxBytes(pictureWithCode({1280, 720}, "centre", {580, 300}))));
        QVERIFY(qvtest::waitUntil([&]() { return !c.detections().isEmpty(); }));
        QCOMPARE(c.detections(), QList<QStringList>{{u"centre"_s}});
        // What a code says must not end up in the log, which the application can fetch.
        QVERIFY(!c.log().contains(u"centre"_s));
    }

    void twoCodesMakeOneEvent()
    {
        Camera c;
        c.listen();
        QVERIFY(c.start().isSuccess());
        c.session()->push(qvtest::frameRead(
            qvtest::bgrxBytes(pictureWithCode({1280, 720}, {{"left", {100, 200}}, {"right", {900, 200}}}))));
        QVERIFY(qvtest::waitUntil([&]() { return !c.detections().isEmpty(); }));
        QStringList texts = c.detections().front();
        // The order of codes within one event is left open, so the texts are sorted before
        // comparing.
        texts.sort();
        QCOMPARE(texts, (QStringList{u"left"_s, u"right"_s}));
    }

    void framesInsideTheSpacingAreSkipped()
    {
        Camera c;
        c.listen();
        QVERIFY(c.start().isSuccess());
        const QByteArray frame = qvtest::bgrxBytes(pictureWithCode({1280, 720}, "again", {580, 300}));
        const auto& state = c.camera->state();
        c.session()->push(qvtest::frameRead(frame));
        QVERIFY(qvtest::waitUntil([&]() { return state->decodesFinished == 1; }));
        *c.clockMs += 99;
        c.session()->push(qvtest::frameRead(frame));
        // Waits until the second frame has been taken at 99 ms. If the clock moved earlier, that
        // frame could be judged at 100 ms and be decoded. The third one, at exactly 100 ms, is
        // due.
        QVERIFY(qvtest::waitUntil([&]() { return state->framesTaken == 2; }));
        *c.clockMs += 1;
        c.session()->push(qvtest::frameRead(frame));
        QVERIFY(qvtest::waitUntil([&]() { return state->decodesFinished == 2; }));
        // The same code is reported again: repeats are held back by the spacing alone, not by
        // comparing texts.
        QVERIFY(qvtest::waitUntil([&]() { return c.detections().size() == 2; }));
        QCOMPARE(state->framesTaken.load(), std::uint64_t(3));
    }

    void nothingIsDecodedWithoutAListener()
    {
        Camera c;
        QVERIFY(c.start().isSuccess());
        c.session()->push(qvtest::frameRead(qvtest::bgrxBytes(pictureWithCode({1280, 720}, "unheard", {580, 300}))));
        QVERIFY(qvtest::waitUntil([&]() { return c.camera->state()->framesTaken == 1; }));
        QCOMPARE(c.camera->state()->decodesFinished.load(), std::uint64_t(0));
        // Read without a wait, so the capture loop has to mark a frame for the preview before it
        // counts it as taken.
        QVERIFY(c.textures->frameMarks > 0);
    }

    void aNewSessionNeverReportsThePreviousFrame()
    {
        Camera c;
        c.listen();
        QVERIFY(c.start().isSuccess());
        c.session()->push(qvtest::frameRead(qvtest::bgrxBytes(pictureWithCode({1280, 720}, "old seed", {580, 300}))));
        QVERIFY(qvtest::waitUntil([&]() { return c.detections().size() == 1; }));
        QVERIFY(c.call(qc::kStop).isSuccess());
        c.received.clear();
        const auto& state = c.camera->state();
        // The counter runs on across sessions, so the checks below compare with this value and not
        // with zero.
        const std::uint64_t decoded = state->decodesFinished;
        QVERIFY(c.start().isSuccess());
        *c.clockMs += 1000;
        QImage blank(1280, 720, QImage::Format_RGB32);
        blank.fill(Qt::white);
        // The blank picture holds no code. A detection after this could only come from a frame
        // kept over from the first session.
        c.session()->push(qvtest::frameRead(qvtest::bgrxBytes(blank)));
        QVERIFY(qvtest::waitUntil([&]() { return state->decodesFinished > decoded; }));
        // The absence of an event cannot be waited for, so whatever is still queued is delivered
        // before the list is checked.
        qvtest::runUntilIdle();
        QCOMPARE(c.detections(), QList<QStringList>{});
        // Exactly one more decode: the old frame was not decoded again alongside the blank one.
        QCOMPARE(state->decodesFinished.load(), decoded + 1);
    }

    void invertedCodeIsRead()
    {
        QImage picture = pictureWithCode({400, 400}, "light on dark", {100, 100});
        picture.invertPixels();
        // The decoder gets only a pointer and a size, so rows must follow without gaps. At 400 x 4
        // = 1600 bytes they do, as QImage pads rows to multiples of 4.
        const QImage rgba = picture.convertToFormat(QImage::Format_RGBA8888);
        QCOMPARE(runner::qr_camera::decodeQrCodes(rgba.constBits(), 400, 400), QStringList{u"light on dark"_s});
        // A null picture gives an empty list and is not read.
        QCOMPARE(runner::qr_camera::decodeQrCodes(nullptr, 400, 400), QStringList{});
    }
};

// Takes the camera away while its threads are still busy. Weak pointers to the shared state show
// when the last holder has let go without keeping it alive themselves.
class QrCameraLifeTest final : public QObject
{
    Q_OBJECT

private slots:
    void windowGoesDuringAStart()
    {
        std::weak_ptr<runner::qr_camera::CameraState> state;
        std::shared_ptr<FakeCaptureBackend> backend;
        // Declared outside the block, as the reply callback refers to it and it is read after the
        // camera and the bus are gone.
        bool answered = false;
        {
            QrCameraTimings timings = Camera::fastTimings();
            // The capture thread is held inside the activation and cannot end in time, so a short
            // wait keeps teardown from taking long.
            timings.captureFinishWait = std::chrono::milliseconds(50);
            Camera c(timings);
            backend = c.backend;
            state = c.camera->state();
            backend->holdActivation(true);
            // Invoked directly, as the fixture's start() would block on a reply that cannot come
            // while the activation is held.
            c.channel->invokeMethod(QString(qc::kStart), {},
                                    [&answered](const MethodResponse&) { answered = true; });
            // Makes sure the thread is inside the activation before teardown begins; otherwise the
            // test might cover a start that had not got that far.
            QVERIFY(qvtest::waitUntil([&]() { return backend->activationsEntered() == 1; }));
            c.camera.reset();
            c.events.reset();
            c.channel.reset();
            c.bus.reset();
        }
        // The capture thread was left inside the driver; it ends with nothing to deliver to.
        backend->holdActivation(false);
        // The thread held the last reference to the state, so this turns true once the thread has
        // ended.
        QVERIFY(qvtest::waitUntil([&]() { return state.expired(); }));
        qvtest::runUntilIdle();
        QVERIFY(!answered);
        // The session came into being after the camera was gone, and still it has to be shut down,
        // or the device would stay in use.
        QCOMPARE(backend->session()->shutdowns() > 0, true);
    }

    void windowGoesDuringASession()
    {
        Camera c;
        c.listen();
        QVERIFY(c.start().isSuccess());
        c.session()->push(qvtest::frameRead(qvtest::bgrxBytes(pictureWithCode({1280, 720}, "late", {580, 300}))));
        // Waits for the decode but not for its event, so the result may still be on its way when
        // the camera goes.
        QVERIFY(qvtest::waitUntil([&]() { return c.camera->state()->decodesFinished == 1; }));
        std::weak_ptr<runner::qr_camera::CameraState> state = c.camera->state();
        c.camera.reset();
        // Checked at once, unlike in the test above: with no thread stuck, destroying the camera
        // has to release the state before it returns.
        QVERIFY(state.expired());
    }
};

QV_TEST_CLASS(QrCameraChannelTest)
QV_TEST_CLASS(QrCameraCaptureTest)
QV_TEST_CLASS(QrCameraDecodeTest)
QV_TEST_CLASS(QrCameraLifeTest)

#include "qr_camera_test.moc"
