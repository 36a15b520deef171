/*
 * Tests the QR scan screen against a scripted camera program in the same process. The screen side
 * sends method calls over one end of a message bus; FakeProgram answers at the other end, records
 * the calls and sends detection events. Scan joins that program to the preferences, the textures
 * and the image picker. The first test class drives the state object alone, the second the whole
 * widget. Answers cross the bus later, so the tests wait for a condition, and where nothing more
 * may happen they let the events run out before counting.
 */
#include "app/ui/scan_qr_screen.h"

#include "app/services/windows_qr_camera.h"
#include "app/ui/file_dialogs.h"
#include "app/ui/scan_qr.h"
#include "app/ui/win_camera_label.h"
#include "channels/channel_names.h"
#include "engine/event_channel.h"
#include "engine/messenger.h"
#include "engine/method_channel.h"
#include "engine/texture_registry.h"
#include "quenby/src/qr_encoder.h"
#include "quenby/src/qr_scan_actions.h"
#include "quenby/src/qr_scan_overlay.h"
#include "tests/app_ui/screen_fixture.h"
#include "tests/support/await_future.h"
#include "tests/support/test_main.h"
#include "tests/support/wait_until.h"

#include "mosswick/src/app_screen_bar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;

namespace {

namespace qc = channels::qr_camera;

// The program's side of the camera channels, scripted: what "start" answers,
// which cameras it lists, and the events it sends.
struct FakeProgram
{
    // Both handlers read the fields when a call arrives, so a test changes startFails, devices or
    // log before the call it wants to affect.
    FakeProgram()
    {
        camera.setMethodCallHandler([this](const engine::MethodCall& call, engine::MethodResult result) {
            calls << call;
            if (call.method == qc::kStart) {
                if (startFails) {
                    result.error(QString(qc::kStartFailedCode), u"Could not open the camera or read a frame"_s);
                    return;
                }
                // The requested camera is reported back as the opened one, and cam-a stands in
                // when none was asked for. The frame size of 1280 by 720 is what the region tests
                // reckon with.
                const QString requested = call.arguments.member(QString(qc::kDeviceId)).stringOr();
                result.success(EncodableMap{{u"textureId"_s, std::int64_t(7)},
                                            {u"width"_s, std::int32_t(1280)},
                                            {u"height"_s, std::int32_t(720)},
                                            {u"deviceId"_s, requested.isEmpty() ? u"cam-a"_s : requested}});
            } else if (call.method == qc::kListDevices) {
                result.success(devices);
            } else if (call.method == qc::kGetLog) {
                result.success(log);
            } else {
                // Other methods, such as the stop and the scan region, succeed without a value;
                // the tests look at the recorded calls instead.
                result.success();
            }
        });
        // The sink exists only while the screen side listens: listening stores it and cancelling
        // drops it. An empty return means no error.
        detections.setStreamHandler(engine::StreamHandler{
            [this](const EncodableValue&, engine::EventSink s) -> std::optional<engine::StreamError> {
                sink = s;
                return std::nullopt;
            },
            [this](const EncodableValue&) -> std::optional<engine::StreamError> {
                sink.reset();
                return std::nullopt;
            }});
    }
    void send(EncodableValue event)
    {
        // Events can go out only once the screen listens. If it never does, the check fails the
        // test and returns before the empty sink is used.
        QVERIFY(qvtest::waitUntil([this]() { return sink.has_value(); }));
        sink->success(std::move(event));
    }
    // Keeps the order of arrival, so front() is the first such call and back() the latest.
    [[nodiscard]] QList<engine::MethodCall> callsOf(QLatin1StringView method) const
    {
        QList<engine::MethodCall> found;
        for (const auto& call : calls) {
            if (call.method == method) {
                found << call;
            }
        }
        return found;
    }
    // Lists cam-a "Front" and cam-b "Back" in that order. There are only two names, so count must
    // be 0 to 2.
    void setCameras(int count)
    {
        EncodableList list;
        const QStringList names{u"Front"_s, u"Back"_s};
        for (int i = 0; i < count; ++i) {
            list.emplace_back(EncodableMap{{u"id"_s, QString(u"cam-"_s + QChar(u'a' + i))}, {u"name"_s, names[i]}});
        }
        devices = list;
    }

    // The channels are built on the bus, so it has to be declared before them.
    engine::MessageBus bus;
    engine::MethodChannel camera{bus.host(), QString(channels::kQrCamera)};
    engine::EventChannel detections{bus.host(), QString(channels::kQrCameraDetections)};
    std::optional<engine::EventSink> sink;
    QList<engine::MethodCall> calls;
    bool startFails = false;
    EncodableValue devices = EncodableList{EncodableMap{{u"id"_s, u"cam-a"_s}, {u"name"_s, u"Front"_s}}};
    QString log;
};

struct Scan : qvtest::ScreenWindow
{
    explicit Scan(int width = 480) : ScreenWindow(width) {}
    // The screens go before the program side they talk to.
    ~Scan()
    {
        // The widget belongs to the base class and would by itself outlive the program, which is a
        // member here. Taking it down in this body lets the screens in it still reach the program
        // while they close.
        stateObject.reset();
        widget.reset();
        // Objects handed to deleteLater() wait for an event loop, so their deletion is forced
        // here, while the program still exists.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    app::ScanQrScreenServices services()
    {
        // The picker returns whatever pickAnswer holds at that moment, so a test sets it before
        // the tap.
        return app::ScanQrScreenServices{program.bus.app(), prefs, &textures, [this](QWidget*) {
                                             ++picks;
                                             return pickAnswer;
                                         }};
    }
    // Made on first use, so a test can set up the program and the preferences beforehand. The spy
    // is attached before begin(), so no result can slip past it. After stateObject is reset,
    // another call would make and start a new state.
    app::ScanQrScreenState& state()
    {
        if (!stateObject) {
            stateObject = std::make_unique<app::ScanQrScreenState>(services());
            spy = std::make_unique<QSignalSpy>(stateObject.get(), &app::ScanQrScreenState::finished);
            stateObject->begin();
        }
        return *stateObject;
    }
    bool started()
    {
        // The start's answer brings the texture id, which is -1 until then, and the stream is
        // opened separately, so both are awaited. Calling state() here also creates the state.
        return qvtest::waitUntil([this]() { return state().textureId() >= 0 && program.sink.has_value(); });
    }
    std::optional<QString> result() const
    {
        // Empty both when nothing has finished and when the scan finished without a text;
        // spy->isEmpty() tells the two apart.
        return spy->isEmpty() ? std::nullopt : spy->front().front().value<std::optional<QString>>();
    }

    FakeProgram program;
    engine::TextureRegistry textures;
    std::unique_ptr<app::ScanQrScreenState> stateObject;
    std::unique_ptr<QSignalSpy> spy;
    int picks = 0;
    QFuture<std::optional<QString>> pickAnswer = QtFuture::makeReadyFuture(std::optional<QString>());
};

} // namespace

class ScanQrStateTest final : public QObject
{
    Q_OBJECT

private slots:
    void blankTextsAreSkippedAndTheResultTrimmed()
    {
        Scan s;
        QVERIFY(s.started());
        // The empty text and the two spaces are passed over, and " ABC " finishes the scan as
        // "ABC".
        s.program.send(EncodableMap{{u"qr"_s, EncodableList{u""_s, u"  "_s, u" ABC "_s}}});
        QVERIFY(qvtest::waitUntil([&]() { return !s.spy->isEmpty(); }));
        QCOMPARE(s.result(), std::optional<QString>(u"ABC"_s));
    }

    void theFirstOfTwoTextsWins()
    {
        Scan s;
        QVERIFY(s.started());
        s.program.send(EncodableMap{{u"qr"_s, EncodableList{u"first"_s, u"second"_s}}});
        s.program.send(EncodableMap{{u"qr"_s, EncodableList{u"third"_s}}});
        QVERIFY(qvtest::waitUntil([&]() { return !s.spy->isEmpty(); }));
        // Gives the second event time to arrive, so a second result would be counted.
        qvtest::runUntilIdle();
        QCOMPARE(s.spy->size(), 1);
        QCOMPARE(s.result(), std::optional<QString>(u"first"_s));
    }

    void aNoStreamFlagCarriesNothingElse()
    {
        Scan s;
        QVERIFY(s.started());
        // The event carries a flag and a text at once; the flag must win and the text must not
        // finish the scan.
        s.program.send(EncodableMap{{u"noStream"_s, true}, {u"qr"_s, EncodableList{u"x"_s}}});
        QVERIFY(qvtest::waitUntil([&]() { return s.state().noStream(); }));
        qvtest::runUntilIdle();
        QVERIFY(s.spy->isEmpty());
        QCOMPARE(s.state().phase(), app::ScanQrScreenState::Phase::noStream);
        // The lost stream is not final: the flag turned off brings the state back to scanning.
        s.program.send(EncodableMap{{u"noStream"_s, false}});
        QVERIFY(qvtest::waitUntil([&]() { return s.state().phase() == app::ScanQrScreenState::Phase::scanning; }));
    }

    // Of these sizes only one region reaches the program. Zero width gives no region, 480 by 600
    // again gives the same one, and 482 by 601 moves the fractions by less than 0.001.
    void regionIsSentOnceItChanges()
    {
        Scan s;
        s.state().syncRoi(480, 600);
        QVERIFY(s.started());
        const auto roiCalls = [&]() { return s.program.callsOf(qc::kSetQrRoi); };
        s.state().syncRoi(0, 600);
        s.state().syncRoi(480, 600);
        s.state().syncRoi(482, 601);
        QVERIFY(qvtest::waitUntil([&]() { return roiCalls().size() >= 1; }));
        qvtest::runUntilIdle();
        QCOMPARE(roiCalls().size(), 1);
        const EncodableValue args = roiCalls().front().arguments;
        // The numbers fit a window of 240 over a frame scaled to cover the view. The scale is the
        // larger of 480/1280 and 600/720, about 0.833, so the frame is about 1067 wide and 600
        // high; 240/1067 is 0.225 and 240/600 is 0.4.
        QCOMPARE(args.member(u"w"_s), EncodableValue(0.225));
        QCOMPARE(args.member(u"h"_s), EncodableValue(0.4));
        QCOMPARE(s.state().lastRegion(), std::pair(0.225, 0.4));
    }

    void regionFractionsAreBounded()
    {
        // At 200 by 100 the window is larger than the picture, so both fractions stop at 1. At
        // 6000 wide it would be 240/6000, or 0.04, which is raised to 0.05. A frame without width
        // has no region.
        QCOMPARE(app::scanRegionOfInterest(1280, 720, 200, 100), std::optional(std::pair(1.0, 1.0)));
        QCOMPARE(app::scanRegionOfInterest(1280, 720, 6000, 100)->first, 0.05);
        QCOMPARE(app::scanRegionOfInterest(0, 720, 480, 600), std::nullopt);
    }

    void theReportedCameraBecomesTheChosenOne()
    {
        Scan s;
        s.prefs.setString(QString(app::kWinCameraDeviceIdKey), u"cam-gone"_s);
        QVERIFY(s.started());
        // The saved id goes out with the start, and since the program reports that same id back,
        // it is still the saved one afterwards.
        QCOMPARE(s.program.callsOf(qc::kStart).front().arguments.member(u"deviceId"_s).stringOr(), u"cam-gone"_s);
        QCOMPARE(app::WindowsCamera::savedDeviceId(s.prefs), std::optional<QString>(u"cam-gone"_s));
    }

    void pickingTheCurrentCameraChangesNothing()
    {
        Scan s;
        s.program.setCameras(2);
        QVERIFY(s.started());
        // The name comes from the camera list, a separate call, so it can arrive after the start
        // has been answered.
        QVERIFY(qvtest::waitUntil([&]() { return s.state().cameraName() == u"Front"_s; }));
        QCOMPARE(s.state().cameraCount(), 2);
        qvtest::await(s.state().switchCamera(
            [](const QList<app::WindowsCameraDevice>&, const std::optional<QString>& current) {
                // The chooser gives back the current camera, so the running session must be
                // neither stopped nor started again.
                return QtFuture::makeReadyFuture(current);
            }));
        QCOMPARE(s.program.callsOf(qc::kStart).size(), 1);
        QCOMPARE(s.program.callsOf(qc::kStop).size(), 0);
        // Another camera: the old session stops and the new one starts with it.
        qvtest::await(s.state().switchCamera([](const QList<app::WindowsCameraDevice>& devices, const auto&) {
            // The last of the two cameras is cam-b, so the second start must ask for it and the
            // name becomes "Back".
            return QtFuture::makeReadyFuture(std::optional<QString>(devices.back().id));
        }));
        QVERIFY(qvtest::waitUntil([&]() { return s.program.callsOf(qc::kStart).size() == 2; }));
        QCOMPARE(s.program.callsOf(qc::kStop).size(), 1);
        QCOMPARE(s.program.callsOf(qc::kStart).back().arguments.member(u"deviceId"_s).stringOr(), u"cam-b"_s);
        QVERIFY(qvtest::waitUntil([&]() { return s.state().cameraName() == u"Back"_s; }));
    }

    void theLogCopyAfterAFailedStart()
    {
        Scan s;
        // Set before the first state() call, which happens inside the wait below and starts the
        // camera.
        s.program.startFails = true;
        QVERIFY(qvtest::waitUntil([&]() { return s.state().startFailed(); }));
        QCOMPARE(s.state().phase(), app::ScanQrScreenState::Phase::failed);
        const QString text = qvtest::await(s.state().cameraLog());
        QCOMPARE(text, u"--- QR screen camera log ---\nsaved deviceId: <none>\neffective deviceId: <none>\n"
                       "textureId: -1, failed: true\n--- native capture log ---\n<empty>\n"_s);
        s.program.log = u"[+     0ms] start: requested deviceId=<default>\n"_s;
        QVERIFY(qvtest::await(s.state().cameraLog()).endsWith(u"---\n[+     0ms] start: requested deviceId=<default>\n"_s));
    }

    void theRemovalStopsTheCamera()
    {
        Scan s;
        QVERIFY(s.started());
        // Only the state goes while the program stays, so the program can still receive the stop
        // and the end of the stream.
        s.stateObject.reset();
        QVERIFY(qvtest::waitUntil([&]() { return s.program.callsOf(qc::kStop).size() == 1; }));
        QVERIFY(qvtest::waitUntil([&]() { return !s.program.sink.has_value(); }));
    }

    void anImageCodeFinishesAndASecondTapWaits()
    {
        Scan s;
        QPromise<std::optional<QString>> picked;
        picked.start();
        s.pickAnswer = picked.future();
        QVERIFY(s.started());
        // The picker's promise is open, so the state stays busy and the next tap must not open a
        // second picker.
        const QFuture<void> first = s.state().pickImage(nullptr);
        QVERIFY(s.state().isBusy());
        (void)s.state().pickImage(nullptr);
        QCOMPARE(s.picks, 1);
        const QString path = s.dir.filePath(u"code.png"_s);
        // The image has to be on disk before the promise is answered, because the answer is only
        // its path. The spaces around the text are trimmed as for a camera scan.
        QVERIFY(quenby::renderQrImage(quenby::encodeQr("  from image "), 6).save(path));
        picked.addResult(path);
        picked.finish();
        qvtest::await(first);
        QVERIFY(!s.state().isBusy());
        QCOMPARE(s.result(), std::optional<QString>(u"from image"_s));
    }
};

class ScanQrScreenTest final : public QObject
{
    Q_OBJECT

private slots:
    void theChipShowsWithTwoCameras()
    {
        Scan s;
        auto* screen = new app::ScanQrScreen(s.services(), u"Scan seed"_s, s.texts(), s.widget.get());
        screen->setGeometry(0, 0, 480, 600);
        screen->show();
        auto* chip = screen->findChild<app::WinCameraLabel*>(u"cameraChip"_s);
        // Waits until the list was asked for and answered; otherwise a chip still hidden would
        // prove nothing.
        QVERIFY(qvtest::waitUntil([&]() { return s.program.callsOf(qc::kListDevices).size() == 1; }));
        qvtest::runUntilIdle();
        QVERIFY(!chip->isVisible());
        // Deleted at once, so the first screen makes no further calls when the program is changed
        // for the second.
        delete screen;

        s.program.setCameras(2);
        // With the start failing no camera is reported as open, so the chip, shown for two
        // cameras, asks for a choice instead of giving a name.
        s.program.startFails = true;
        screen = new app::ScanQrScreen(s.services(), u"Scan seed"_s, s.texts(), s.widget.get());
        screen->setGeometry(0, 0, 480, 600);
        screen->show();
        chip = screen->findChild<app::WinCameraLabel*>(u"cameraChip"_s);
        QVERIFY(qvtest::waitUntil([&]() { return chip->isVisible(); }));
        QCOMPARE(chip->label(), u"Choose camera"_s);
        QVERIFY(screen->findChild<app::WinCameraNoStreamNotice*>()->isVisible());
        QCOMPARE(screen->findChild<app::WinCameraNoStreamNotice*>()->message(), s.texts()->cameraNoStreamSystem());
    }

    void busyDisablesTheImageButtonOnly()
    {
        Scan s;
        QPromise<std::optional<QString>> picked;
        picked.start();
        s.pickAnswer = picked.future();
        auto* screen = new app::ScanQrScreen(s.services(), u"Scan seed"_s, s.texts(), s.widget.get());
        screen->setGeometry(0, 0, 480, 600);
        screen->show();
        auto* actions = screen->findChild<quenby::QrScanActions*>();
        QVERIFY(actions->imageButton()->body()->isEnabled());
        actions->imageButton()->body()->click();
        QVERIFY(screen->state().isBusy());
        QVERIFY(!actions->imageButton()->body()->isEnabled());
        QVERIFY(actions->cancelButton()->body()->isEnabled());
        // A click on a disabled button does nothing, so the picker count stays at 1.
        actions->imageButton()->body()->click();
        QCOMPARE(s.picks, 1);
        QSignalSpy closed(screen, &app::ScanQrScreen::closed);
        // Cancel works even with the picker open and closes the screen with an empty result.
        actions->cancelButton()->body()->click();
        QCOMPARE(closed.size(), 1);
        QCOMPARE(closed.front().front().value<std::optional<QString>>(), std::nullopt);
        // The open pick is answered while the screen still exists, so whatever waits for it runs
        // inside this test.
        picked.addResult(std::nullopt);
        picked.finish();
        qvtest::runUntilIdle();
    }

    void theHintSitsAboveTheWindow_data()
    {
        QTest::addColumn<int>("height");
        QTest::addColumn<double>("top");
        // Both rows fit a centred window of 240 with the hint's top 28 above it: at 600 the window
        // starts at 180, which gives 152. At 300 it starts at 30, which would leave 2, and 16 is
        // the least.
        QTest::newRow("600") << 600 << 152.0;
        QTest::newRow("300") << 300 << 16.0;
    }
    void theHintSitsAboveTheWindow()
    {
        QFETCH(int, height);
        QFETCH(double, top);
        QCOMPARE(quenby::qrHintTop(height, 240), top);
        quenby::QrScanOverlay overlay(240, u"Scan seed"_s, QColor::fromRgba(app::kQrAccent));
        overlay.resize(480, height);
        QCOMPARE(overlay.hintRect().top(), top);
        // The overlay lies over other controls, so mouse events must pass through it.
        QVERIFY(overlay.testAttribute(Qt::WA_TransparentForMouseEvents));
    }

    void theCopyButtonPutsTheLogOnTheClipboard()
    {
        Scan s;
        s.program.startFails = true;
        auto* screen = new app::ScanQrScreen(s.services(), u"Scan seed"_s, s.texts(), s.widget.get());
        screen->setGeometry(0, 0, 480, 600);
        screen->show();
        auto* notice = screen->findChild<app::WinCameraNoStreamNotice*>();
        QVERIFY(qvtest::waitUntil([&]() { return notice->isVisible(); }));
        QCOMPARE(notice->copyButton()->accessibleName(), u"Copy camera log"_s);
        notice->copyButton()->click();
        // The log is fetched from the program first, so the clipboard is filled some time after
        // the click.
        QVERIFY(qvtest::waitUntil(
            [&]() { return QApplication::clipboard()->text().startsWith(u"--- QR screen camera log ---"_s); }));
    }
};

// Q_OBJECT classes in a .cpp file need their moc output included after the class definitions; the
// one include at the end serves both classes.
QV_TEST_CLASS(ScanQrStateTest)
QV_TEST_CLASS(ScanQrScreenTest)

#include "scan_qr_screen_test.moc"
