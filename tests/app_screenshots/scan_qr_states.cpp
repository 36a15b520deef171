// The QR scan screen in its five states (starting, waiting for frames, scanning,
// no stream, failed), with one camera and with two (the chip), over a program side
// of the picture's own; a wide window shows it as a dialog, a narrow one as a page.
#include "app/generated/localizations_scope.h"
#include "app/ui/scan_qr_screen.h"
#include "base/preference_store.h"
#include "channels/channel_names.h"
#include "engine/event_channel.h"
#include "engine/messenger.h"
#include "engine/method_channel.h"
#include "engine/texture_registry.h"
#include "quenby/src/qr_encoder.h"
#include "tests/app_screenshots/screen_states.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <QPainter>

#include <memory>
#include <optional>

namespace {

using namespace Qt::StringLiterals;
using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
namespace qc = channels::qr_camera;

// Poses the scan screen by playing the far side of its channels. PosedCamera answers the method
// calls on a message bus of its own, sends at most one event when the detections are listened to,
// and supplies a drawn frame as the texture. show gives the camera to the stage, opens the screen
// on the other end of that bus and pumps events until the screen has reached the point that
// matches the pose. Pose and camera count are fixed at construction and are all that tells the
// states apart.
enum class Pose
{
    starting,
    waiting,
    scanning,
    noStream,
    failed,
};

// A camera held in one state: the start answered (or not), one event sent, a picture in the texture.
struct PosedCamera
{
    // The device list and texture id are filled in before the handlers that read them are set. The
    // handlers capture this, so the object must not move; show makes it in a shared pointer. With
    // two cameras the list is "cam-0", the integrated one, and "cam-1", the USB one.
    PosedCamera(Pose pose, int cameras) : pose(pose)
    {
        for (int i = 0; i < cameras; ++i) {
            devices.emplace_back(EncodableMap{{u"id"_s, QString(u"cam-"_s + QString::number(i))},
                                              {u"name"_s, i == 0 ? u"Integrated Camera"_s : u"USB Camera"_s}});
        }
        textureId = textures.registerTexture([]() { return picture(); });
        camera.setMethodCallHandler([this](const engine::MethodCall& call, engine::MethodResult result) {
            if (call.method == qc::kStart) {
                if (this->pose == Pose::starting) {
                    // Storing a copy of the result leaves the start unanswered, and gives show its
                    // sign that the start call has arrived.
                    held = std::make_shared<engine::MethodResult>(result);
                } else if (this->pose == Pose::failed) {
                    result.error(QString(qc::kStartFailedCode), u"Could not open the camera or read a frame"_s);
                } else {
                    // Width and height must agree with the frame that picture() draws, and the
                    // device id with the first entry of the list.
                    result.success(EncodableMap{{u"textureId"_s, textureId},
                                                {u"width"_s, std::int32_t(1280)},
                                                {u"height"_s, std::int32_t(720)},
                                                {u"deviceId"_s, u"cam-0"_s}});
                }
            } else if (call.method == qc::kListDevices) {
                result.success(devices);
            } else {
                result.success();
            }
        });
        detections.setStreamHandler(engine::StreamHandler{
            [this](const EncodableValue&, engine::EventSink sink) -> std::optional<engine::StreamError> {
                // Only these two poses send an event: false for scanning, true for no stream. In
                // the waiting pose the start succeeds but nothing follows, which is what keeps the
                // screen waiting for frames.
                if (this->pose == Pose::scanning || this->pose == Pose::noStream) {
                    sink.success(EncodableMap{{u"noStream"_s, this->pose == Pose::noStream}});
                }
                return std::nullopt;
            },
            nullptr});
    }

    // A desk seen by the camera: a code on a card.
    static QImage picture()
    {
        QImage frame(1280, 720, QImage::Format_RGBA8888);
        frame.fill(QColor(92, 84, 76));
        QPainter p(&frame);
        // The card starts 30 pixels left of and above the code, which leaves a pale border around
        // it.
        p.fillRect(QRect(470, 190, 340, 340), QColor(236, 232, 224));
        p.drawImage(500, 220, quenby::renderQrImage(quenby::encodeQr("qv1examplecontactaddress"), 8, 1));
        return frame;
    }

    Pose pose;
    // Declared before the channels, which take its host end when they are initialised; members are
    // destroyed in reverse order, so the channels go first.
    engine::MessageBus bus;
    engine::MethodChannel camera{bus.host(), QString(channels::kQrCamera)};
    engine::EventChannel detections{bus.host(), QString(channels::kQrCameraDetections)};
    engine::TextureRegistry textures;
    std::int64_t textureId = -1;
    EncodableList devices;
    std::shared_ptr<engine::MethodResult> held;
    qvtest::TempDir dir;
    // Must stay below dir, whose path it needs at initialisation and whose folder it should not
    // outlive.
    base::PreferenceStore prefs{dir.filePath(u"prefs.json"_s)};
};

void show(qvshots::Stage& stage, Pose pose, int cameras)
{
    auto camera = std::make_shared<PosedCamera>(pose, cameras);
    stage.keep(camera);
    stage.page()->addStretch(1);
    (void)app::showScanQrScreen(stage.window(), app::l10n(stage.window())->scanAddressTitle(),
                                app::ScanQrScreenServices{camera->bus.app(), camera->prefs, &camera->textures, {}});
    // Polled until true or for at most five seconds. The outcome is ignored, so after a timeout
    // the picture shows whatever the screen has reached.
    const auto settled = [camera, cameras, stage = &stage]() {
        // Searched anew at each poll, because the screen may not be in the window yet at the first
        // ones.
        auto* screen = stage->window()->findChild<app::ScanQrScreen*>();
        if (!screen) {
            return false;
        }
        const app::ScanQrScreenState& s = screen->state();
        // With two cameras the phase alone is not enough: the chip depends on the count, so the
        // picture waits until both are known. The starting pose is exempt, as its start is never
        // answered.
        if (cameras > 1 && s.cameraCount() != cameras && camera->pose != Pose::starting) {
            return false;
        }
        switch (camera->pose) {
        case Pose::starting:
            // Judged from the camera's side: once the start call is held, the screen is known to
            // have asked and to be waiting.
            return camera->held != nullptr;
        case Pose::waiting:
            return s.phase() == app::ScanQrScreenState::Phase::waitingForFrames;
        case Pose::scanning:
            return s.phase() == app::ScanQrScreenState::Phase::scanning;
        case Pose::noStream:
            return s.phase() == app::ScanQrScreenState::Phase::noStream;
        case Pose::failed:
            return s.phase() == app::ScanQrScreenState::Phase::failed;
        }
        return false;
    };
    (void)qvtest::waitUntil(settled, std::chrono::seconds(5));
}

} // namespace

QV_SCREEN_STATE(scanQrStarting, "scan-qr-starting")
{
    show(stage, Pose::starting, 1);
}

QV_SCREEN_STATE(scanQrWaiting, "scan-qr-waiting")
{
    show(stage, Pose::waiting, 1);
}

QV_SCREEN_STATE(scanQrScanning, "scan-qr-scanning")
{
    show(stage, Pose::scanning, 1);
}

QV_SCREEN_STATE(scanQrScanningChip, "scan-qr-scanning-chip")
{
    show(stage, Pose::scanning, 2);
}

QV_SCREEN_STATE(scanQrNoStream, "scan-qr-no-stream")
{
    show(stage, Pose::noStream, 1);
}

QV_SCREEN_STATE(scanQrNoStreamChip, "scan-qr-no-stream-chip")
{
    show(stage, Pose::noStream, 2);
}

QV_SCREEN_STATE(scanQrFailed, "scan-qr-failed")
{
    // The device list is answered even when the start fails, so both cameras must be counted here
    // before the state is settled.
    show(stage, Pose::failed, 2);
}
