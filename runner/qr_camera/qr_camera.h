#pragma once

#include "engine/encodable_value.h"
#include "engine/event_channel.h"
#include "engine/texture_registry.h"
#include "runner/native_services.h"
#include "runner/qr_camera/capture_device.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class QObject;

namespace engine {
class Messenger;
class MethodChannel;
class PluginRegistrar;
class MethodResult;
struct MethodCall;
} // namespace engine

// The program's QR camera: the channels "quillvane/qr_camera" and
// "quillvane/qr_camera/detections" of one engine, the preview texture, and one
// capture session at a time with its capture and decode threads.
namespace runner::qr_camera {

inline constexpr char kStartTextureNotRegistered[] = "Preview texture is not registered";
inline constexpr char kStartCouldNotOpen[] = "Could not open the camera or read a frame";
inline constexpr std::size_t kMaxLogLines = 200;
inline constexpr int kPreferredWidth = 1280;
inline constexpr int kPreferredHeight = 720;

// The waits of a session. Tests shorten them; `now` is a monotonic clock (the
// steady clock when empty) from which the decode spacing is measured.
struct QrCameraTimings
{
    int startSizeTries = 150;
    std::chrono::milliseconds startSizeStep{20};
    std::chrono::milliseconds captureFinishWait{1500};
    std::chrono::milliseconds watchdogStep{100};
    std::chrono::milliseconds watchdogLimit{5000};
    std::chrono::milliseconds decodeSpacing{100};
    std::function<std::chrono::milliseconds()> now;

    [[nodiscard]] std::chrono::milliseconds monotonicNow() const;
};

// Where the preview's frames go: the engine's textures, or a fake that refuses.
class PreviewTextures
{
public:
    virtual ~PreviewTextures();
    // The new texture's id; negative when it could not be registered.
    [[nodiscard]] virtual std::int64_t registerTexture(engine::TextureRegistry::FrameSource source) = 0;
    virtual void unregisterTexture(std::int64_t id) = 0;
    // From any thread.
    virtual void markFrameAvailable(std::int64_t id) = 0;
};

class EngineTextures final : public PreviewTextures
{
public:
    explicit EngineTextures(engine::TextureRegistry& registry) : _registry(registry) {}
    [[nodiscard]] std::int64_t registerTexture(engine::TextureRegistry::FrameSource source) override;
    void unregisterTexture(std::int64_t id) override;
    void markFrameAvailable(std::int64_t id) override;

private:
    engine::TextureRegistry& _registry;
};

// The two private messages of the marshal object on the platform thread.
enum class MarshalMessage : std::uint32_t
{
    eventsWaiting = 0x8051,
    tasksWaiting = 0x8052,
};

// A reply made off the platform thread: which pending call it answers and how.
// It holds values only, so dropping it on any thread touches nothing of the engine.
struct ReplyTask
{
    std::uint64_t replyId = 0;
    bool ok = false;
    engine::EncodableValue value;
    QString errorMessage;
};

// What the camera's threads share. The platform object, the start and stop
// workers, the capture and decode threads each hold it, so a thread that outlives
// the window (a start worker still waiting, a capture thread stuck in the driver)
// touches nothing freed; `closed` tells it the window is gone.
class CameraState final : public std::enable_shared_from_this<CameraState>
{
public:
    CameraState(std::shared_ptr<CaptureBackend> backend, QrCameraTimings timings);
    ~CameraState();
    CameraState(const CameraState&) = delete;
    CameraState& operator=(const CameraState&) = delete;

    const std::shared_ptr<CaptureBackend> backend;
    const QrCameraTimings timings;

    // Textures: the registry is cleared when the window goes.
    std::mutex texturesMutex;
    PreviewTextures* textures = nullptr;
    std::atomic<std::int64_t> previewTextureId{-1};

    std::mutex sinkMutex;
    std::optional<engine::EventSink> eventSink;

    std::mutex previewMutex;
    std::vector<unsigned char> previewPixels;
    int previewWidth = 0;
    int previewHeight = 0;

    // Kept across sessions; the decode loop of a new session starts at the
    // sequence it finds, so it never takes the previous session's frame.
    std::mutex decodeMutex;
    std::vector<unsigned char> decodePixels;
    int decodeWidth = 0;
    int decodeHeight = 0;
    std::uint64_t frameSequence = 0;
    std::condition_variable frameReady;

    // The platform thread's object that receives the private messages; null once
    // the window is gone.
    std::mutex marshalMutex;
    std::function<void(MarshalMessage)> marshal;

    std::mutex eventQueueMutex;
    std::deque<engine::EncodableValue> eventQueue;

    std::mutex taskQueueMutex;
    std::deque<ReplyTask> taskQueue;

    // Under lifecycleMutex.
    std::mutex lifecycleMutex;
    std::thread captureThread;
    std::thread decodeThread;
    bool closed = false;
    // Set by the window's end before it waits for the lifecycle lock.
    std::atomic<bool> closing{false};

    std::atomic<bool> running{false};
    std::atomic<bool> firstFrameSeen{false};

    std::mutex doneMutex;
    bool captureFinished = true;
    std::condition_variable captureDone;

    std::atomic<double> roiWidthFraction{1.0};
    std::atomic<double> roiHeightFraction{1.0};

    std::mutex deviceMutex;
    QString requestedDeviceId;
    QString activeDeviceId;

    std::mutex sourceMutex;
    std::shared_ptr<CaptureSession> mediaSource;

    // Frames the decode loop took, and decodes it finished (for the tests).
    std::atomic<std::uint64_t> framesTaken{0};
    std::atomic<std::uint64_t> decodesFinished{0};

    std::mutex logMutex;
    std::deque<QByteArray> logLines;
    std::chrono::milliseconds logStart{0};

    // From any thread.
    void appendLog(const QString& text);
    [[nodiscard]] QString logText();
    void resetLog();
    void postNoStreamEvent(bool noStream);
    void postDetections(const QStringList& texts);
    void postToPlatformThread(ReplyTask task);
    [[nodiscard]] bool hasSink();
    // Copies a converted frame into the preview and the decode slot and tells the engine.
    void publishFrame(const std::vector<unsigned char>& rgba, int width, int height);
    // Ends what the session left running: clears `running` under the decode lock
    // (so the decode thread cannot miss it) and shuts the source down.
    void endSession();
    // The preview's latest frame, copied under the preview lock; null while none.
    [[nodiscard]] QImage previewImage();

    // With lifecycleMutex held.
    struct StartOutcome
    {
        bool ok = false;
        QString error;
        std::int64_t textureId = -1;
        int width = 0;
        int height = 0;
    };
    [[nodiscard]] StartOutcome start(const std::shared_ptr<CameraState>& self);
    void stop();
    void stopCapture();

private:
    void post(MarshalMessage message);
};

// One engine's QR camera. Lives on the platform thread.
class QrCamera final : public runner::QrCamera
{
public:
    QrCamera(engine::Messenger& messenger, std::unique_ptr<PreviewTextures> textures,
             std::shared_ptr<CaptureBackend> backend, QrCameraTimings timings = {});
    ~QrCamera() override;

    // For tests: the state the threads share.
    [[nodiscard]] const std::shared_ptr<CameraState>& state() const noexcept { return _state; }

private:
    void handleCall(const engine::MethodCall& call, engine::MethodResult result);
    void handleStart(const engine::EncodableValue& arguments, engine::MethodResult result);
    void handleStop(engine::MethodResult result);
    void handleSetQrRoi(const engine::EncodableValue& arguments);
    [[nodiscard]] engine::EncodableValue listCaptureDevices();
    void deliver(MarshalMessage message);
    void flushDetectionEvents();
    void runQueuedTasks();
    [[nodiscard]] std::uint64_t keepPending(engine::MethodResult result);
    // Runs `work` on a detached worker under the lifecycle lock and posts its
    // reply; `fallback` is the reply when no worker can be started.
    void runWorker(ReplyTask fallback, std::function<ReplyTask(CameraState& state)> work);

    std::shared_ptr<CameraState> _state;
    std::unique_ptr<PreviewTextures> _textures;
    std::unique_ptr<QObject> _marshal;
    std::unique_ptr<engine::MethodChannel> _methodChannel;
    std::unique_ptr<engine::EventChannel> _eventChannel;
    // Replies still to come from a worker; answered on this thread only.
    std::map<std::uint64_t, engine::MethodResult> _pendingReplies;
    std::uint64_t _nextReplyId = 1;
};

// The camera of the engine behind `registrar`, on its messenger and textures.
[[nodiscard]] std::unique_ptr<runner::QrCamera> createQrCamera(engine::PluginRegistrar& registrar,
                                                               std::shared_ptr<CaptureBackend> backend);

// The device list as "listDevices" answers it: a map {"id", "name"} per device with an id.
[[nodiscard]] engine::EncodableList deviceMaps(const std::vector<CaptureDeviceInfo>& devices);

// A region fraction as "setQrRoi" stores it: 1.0 unless a double in (0, 1].
[[nodiscard]] double roiFraction(const engine::EncodableValue* value);

} // namespace runner::qr_camera
