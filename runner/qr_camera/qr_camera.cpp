/*
 * Joins the camera to the engine: method calls, an event stream and a preview texture on one side,
 * the capture and decode threads on the other. QrCamera belongs to the platform thread, while
 * CameraState is shared with workers and session threads and may outlive it. Start and stop run on
 * worker threads, one at a time under lifecycleMutex. Events and replies come back through queues
 * in the state, and a queued call on the marshal object empties them on the platform thread.
 * Frames go from publishFrame() into separate preview and decode slots, each under its own mutex.
 */
#include "runner/qr_camera/qr_camera.h"

#include "channels/channel_names.h"
#include "engine/messenger.h"
#include "engine/method_channel.h"
#include "engine/plugin_registrar.h"
#include "runner/qr_camera/capture_loop.h"
#include "runner/qr_camera/decode_loop.h"

#include <QObject>

#include <cmath>
#include <cstdio>
#include <system_error>

using namespace Qt::StringLiterals;

namespace runner::qr_camera {

namespace qc = channels::qr_camera;

namespace {

QString text(QLatin1StringView name)
{
    return QString(name);
}

} // namespace

// A clock supplied in the timings replaces the steady clock. Only differences between its values
// are used, so its zero point does not matter.
std::chrono::milliseconds QrCameraTimings::monotonicNow() const
{
    if (now) {
        return now();
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

PreviewTextures::~PreviewTextures() = default;

std::int64_t EngineTextures::registerTexture(engine::TextureRegistry::FrameSource source)
{
    return _registry.registerTexture(std::move(source));
}

void EngineTextures::unregisterTexture(std::int64_t id)
{
    _registry.unregisterTexture(id);
}

void EngineTextures::markFrameAvailable(std::int64_t id)
{
    _registry.markFrameAvailable(id);
}

std::unique_ptr<runner::QrCamera> createQrCamera(engine::PluginRegistrar& registrar,
                                                std::shared_ptr<CaptureBackend> backend)
{
    return std::make_unique<QrCamera>(registrar.messenger(),
                                      std::make_unique<EngineTextures>(registrar.textureRegistry()),
                                      std::move(backend));
}

engine::EncodableList deviceMaps(const std::vector<CaptureDeviceInfo>& devices)
{
    engine::EncodableList list;
    for (const CaptureDeviceInfo& device : devices) {
        // A device without an id is left out: it could not be requested, because an empty id asks
        // for the default device.
        if (!device.id.isEmpty()) {
            list.emplace_back(engine::EncodableMap{{text(qc::kId), device.id}, {text(qc::kName), device.name}});
        }
    }
    return list;
}

// Falls back to the full side when the value is missing, is not held as a double, is NaN or lies
// outside the range above 0 up to 1.
double roiFraction(const engine::EncodableValue* value)
{
    const double* fraction = value ? value->getIf<double>() : nullptr;
    if (!fraction || std::isnan(*fraction) || *fraction <= 0.0 || *fraction > 1.0) {
        return 1.0;
    }
    return *fraction;
}

// --- the shared state ---

CameraState::CameraState(std::shared_ptr<CaptureBackend> backend_, QrCameraTimings timings_)
    : backend(std::move(backend_)), timings(std::move(timings_)), logStart(timings.monotonicNow())
{}

CameraState::~CameraState()
{
    // A capture thread still inside the driver was detached; every other thread
    // was joined by the last stop.
    if (decodeThread.joinable()) {
        // Destroying a std::thread that is still joinable would terminate the process.
        decodeThread.detach();
    }
    if (captureThread.joinable()) {
        captureThread.detach();
    }
}

void CameraState::appendLog(const QString& line)
{
    const std::lock_guard lock(logMutex);
    // Read under the lock, because resetLog() moves logStart, and so that the stamps follow the
    // order of the lines. 1234 ms is written as "[+  1234ms] ".
    const long long elapsed = (timings.monotonicNow() - logStart).count();
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "[+%6lldms] ", elapsed);
    logLines.push_back(QByteArray(prefix) + line.toUtf8());
    // The oldest line goes first, so a long session keeps its latest lines.
    if (logLines.size() > kMaxLogLines) {
        logLines.pop_front();
    }
}

QString CameraState::logText()
{
    const std::lock_guard lock(logMutex);
    QByteArray all;
    for (const QByteArray& line : logLines) {
        all += line;
        all += '\n';
    }
    return QString::fromUtf8(all);
}

void CameraState::resetLog()
{
    const std::lock_guard lock(logMutex);
    logLines.clear();
    logStart = timings.monotonicNow();
}

// The mutex is held during the call so that the destructor, which clears marshal under it, waits
// for a post in progress. Once it is cleared, posts do nothing.
void CameraState::post(MarshalMessage message)
{
    const std::lock_guard lock(marshalMutex);
    if (marshal) {
        marshal(message);
    }
}

// The event is queued before the message is sent, and the queue lock is released in between. One
// message may deliver several events; later messages then find the queue empty.
void CameraState::postNoStreamEvent(bool noStream)
{
    {
        const std::lock_guard lock(eventQueueMutex);
        eventQueue.emplace_back(engine::EncodableMap{{text(qc::kNoStream), noStream}});
    }
    post(MarshalMessage::eventsWaiting);
}

void CameraState::postDetections(const QStringList& texts)
{
    engine::EncodableList list;
    for (const QString& t : texts) {
        list.emplace_back(t);
    }
    {
        const std::lock_guard lock(eventQueueMutex);
        eventQueue.emplace_back(engine::EncodableMap{{text(qc::kQr), std::move(list)}});
    }
    post(MarshalMessage::eventsWaiting);
}

// The way back for a worker's reply, since the pending results are kept on the platform thread.
void CameraState::postToPlatformThread(ReplyTask task)
{
    {
        const std::lock_guard lock(taskQueueMutex);
        taskQueue.push_back(std::move(task));
    }
    post(MarshalMessage::tasksWaiting);
}

bool CameraState::hasSink()
{
    const std::lock_guard lock(sinkMutex);
    return eventSink.has_value();
}

// Keeps a copy each for the preview and the decoder, so that drawing and decoding do not wait for
// each other. Either slot holds only the newest frame.
void CameraState::publishFrame(const std::vector<unsigned char>& rgba, int width, int height)
{
    {
        const std::lock_guard lock(previewMutex);
        previewPixels = rgba;
        previewWidth = width;
        previewHeight = height;
    }
    {
        const std::lock_guard lock(decodeMutex);
        decodePixels = rgba;
        decodeWidth = width;
        decodeHeight = height;
        // Changed under the same lock as the pixels, so the decoder always pairs a number with its
        // own frame.
        ++frameSequence;
    }
    frameReady.notify_one();
    const std::int64_t id = previewTextureId;
    if (id >= 0) {
        // Held while the texture is marked: the destructor clears this pointer under the same
        // mutex, so the object cannot go away during the call, even when a detached capture thread
        // makes it.
        const std::lock_guard lock(texturesMutex);
        if (textures) {
            textures->markFrameAvailable(id);
        }
    }
}

QImage CameraState::previewImage()
{
    const std::lock_guard lock(previewMutex);
    if (previewPixels.empty() || previewWidth <= 0 || previewHeight <= 0 ||
        previewPixels.size() < rgbaFrameBytes(previewWidth, previewHeight)) {
        return {};
    }
    // A QImage built on a buffer only refers to it. The copy is made while the lock is held,
    // before the next frame can overwrite or move the pixels.
    return QImage(previewPixels.data(), previewWidth, previewHeight, previewWidth * 4, QImage::Format_RGBA8888)
        .copy();
}

void CameraState::endSession()
{
    {
        const std::lock_guard lock(decodeMutex);
        // Cleared under decodeMutex, or the decoder could test running, miss this notification and
        // then sleep on.
        running = false;
        frameReady.notify_all();
    }
    const std::lock_guard lock(sourceMutex);
    if (mediaSource) {
        // Makes a read blocked inside the device return, so that the capture loop can see that
        // running is false.
        mediaSource->shutdown();
    }
}

// The caller holds lifecycleMutex, so no other start or stop runs meanwhile. Both threads capture
// self, which keeps the state alive even for a capture thread that is later detached. A start
// while running changes nothing and reports the current texture and size.
CameraState::StartOutcome CameraState::start(const std::shared_ptr<CameraState>& self)
{
    StartOutcome outcome;
    if (running) {
        outcome.ok = true;
        outcome.textureId = previewTextureId;
        const std::lock_guard lock(previewMutex);
        outcome.width = previewWidth;
        outcome.height = previewHeight;
        return outcome;
    }
    if (previewTextureId < 0) {
        outcome.error = QString::fromLatin1(kStartTextureNotRegistered);
        return outcome;
    }
    if (closing) {
        outcome.error = QString::fromLatin1(kStartCouldNotOpen);
        return outcome;
    }
    firstFrameSeen = false;
    {
        const std::lock_guard lock(doneMutex);
        // Reset before the thread exists; afterwards it could wipe out the mark of a capture that
        // failed at once.
        captureFinished = false;
    }
    std::uint64_t startSequence = 0;
    {
        const std::lock_guard lock(decodeMutex);
        // Taken before the capture thread starts, so the session's first frame already has a
        // different number and is not missed.
        startSequence = frameSequence;
        running = true;
    }
    try {
        captureThread = std::thread([self]() { captureLoop(self); });
        decodeThread = std::thread([self, startSequence]() { decodeLoop(self, startSequence); });
    } catch (const std::system_error&) {
        appendLog(u"Start: a session thread could not be started"_s);
        endSession();
        // Without a capture thread, finishCapture() never runs, so the finished state is set here.
        if (!captureThread.joinable()) {
            const std::lock_guard lock(doneMutex);
            captureFinished = true;
        }
        stopCapture();
        outcome.error = QString::fromLatin1(kStartCouldNotOpen);
        return outcome;
    }
    // Polls for the size that the capture thread stores. The wait is bounded by tries × step: 30
    // tries of 100 ms would make 3 seconds. It ends early when running is cleared or the camera is
    // closing.
    for (int i = 0; i < timings.startSizeTries && running && !closing; ++i) {
        {
            const std::lock_guard lock(previewMutex);
            if (previewWidth > 0 && previewHeight > 0) {
                break;
            }
        }
        std::this_thread::sleep_for(timings.startSizeStep);
    }
    {
        const std::lock_guard lock(previewMutex);
        // No width by now means that the start failed, whether the device did not open, reported
        // an unusable size or was only too slow.
        if (previewWidth == 0) {
            running = false;
        }
        outcome.width = previewWidth;
        outcome.height = previewHeight;
    }
    if (running) {
        outcome.ok = true;
        outcome.textureId = previewTextureId;
        return outcome;
    }
    appendLog(u"Start: capture thread did not report dimensions within ~3s (device absent or failed to open, see "
              "lines above)"_s);
    // Clearing running above wakes nobody. This call wakes the decoder and shuts down a device
    // that was opened late, and both must happen before the waits that follow.
    endSession();
    stopCapture();
    if (decodeThread.joinable()) {
        decodeThread.join();
    }
    outcome.error = QString::fromLatin1(kStartCouldNotOpen);
    return outcome;
}

// May be called without a session; then only the preview is cleared. The caller holds
// lifecycleMutex, as for start().
void CameraState::stop()
{
    if (running) {
        appendLog(u"Stop: requested"_s);
        // Has to come before the waits below: it releases the blocked read and the sleeping
        // decoder.
        endSession();
        stopCapture();
        if (decodeThread.joinable()) {
            decodeThread.join();
        }
    }
    {
        const std::lock_guard lock(previewMutex);
        // A size left from this session would end the next start's polling at once, before the new
        // device has reported its own.
        previewPixels.clear();
        previewWidth = 0;
        previewHeight = 0;
    }
    appendLog(u"Stop: StopCapture finished"_s);
}

// Waits a limited time, because a driver may never return from a read, and a plain join would then
// hold lifecycleMutex for good.
void CameraState::stopCapture()
{
    if (!captureThread.joinable()) {
        return;
    }
    bool finished = false;
    {
        std::unique_lock lock(doneMutex);
        // The predicate also covers a capture that finished before this wait began.
        finished = captureDone.wait_for(lock, timings.captureFinishWait, [this]() { return captureFinished; });
    }
    if (finished) {
        // Marking itself finished is the thread's last action, so this join returns almost at
        // once.
        captureThread.join();
        return;
    }
    appendLog(u"Stop: capture thread is stuck inside the driver — detaching it (the old device may stay busy until "
              "the driver releases it)"_s);
    // The detached thread owns a share of the state, so what it touches later still exists.
    captureThread.detach();
}

// --- the platform thread's object ---

QrCamera::QrCamera(engine::Messenger& messenger, std::unique_ptr<PreviewTextures> textures,
                   std::shared_ptr<CaptureBackend> backend, QrCameraTimings timings)
    : _state(std::make_shared<CameraState>(std::move(backend), std::move(timings))), _textures(std::move(textures)),
      _marshal(std::make_unique<QObject>())
{
    {
        const std::lock_guard lock(_state->texturesMutex);
        _state->textures = _textures.get();
    }
    {
        // A queued call to the marshal object is dropped when the object goes,
        // so it may name this object.
        QObject* target = _marshal.get();
        // Worker and session threads read marshal under this mutex. The queued connection runs
        // deliver() in the thread the marshal object belongs to, the one that constructed this
        // camera.
        const std::lock_guard lock(_state->marshalMutex);
        _state->marshal = [this, target](MarshalMessage message) {
            QMetaObject::invokeMethod(target, [this, message]() { deliver(message); }, Qt::QueuedConnection);
        };
    }
    _methodChannel = std::make_unique<engine::MethodChannel>(messenger, text(channels::kQrCamera));
    _methodChannel->setMethodCallHandler(
        [this](const engine::MethodCall& call, engine::MethodResult result) { handleCall(call, std::move(result)); });
    _eventChannel = std::make_unique<engine::EventChannel>(messenger, text(channels::kQrCameraDetections));
    // The stream handlers hold the state weakly, so the channel does not keep it alive and a late
    // call finds nothing to do.
    std::weak_ptr<CameraState> weak = _state;
    _eventChannel->setStreamHandler(engine::StreamHandler{
        [weak](const engine::EncodableValue&, engine::EventSink sink) -> std::optional<engine::StreamError> {
            const std::shared_ptr<CameraState> state = weak.lock();
            if (!state) {
                return std::nullopt;
            }
            {
                const std::lock_guard lock(state->sinkMutex);
                state->eventSink = std::move(sink);
            }
            // A listener that attaches after the first frame has missed its event, so it is sent
            // again. It goes through the queue and arrives only after this handler has returned.
            if (state->firstFrameSeen) {
                state->postNoStreamEvent(false);
            }
            return std::nullopt;
        },
        [weak](const engine::EncodableValue&) -> std::optional<engine::StreamError> {
            if (const std::shared_ptr<CameraState> state = weak.lock()) {
                const std::lock_guard lock(state->sinkMutex);
                state->eventSink.reset();
            }
            return std::nullopt;
        }});
}

// Takes things down in the order in which others could still reach them: first the session, then
// the texture, then the route for queued calls, and last the queues and channels. Each pointer or
// callback is cleared under its mutex before the object behind it goes.
QrCamera::~QrCamera()
{
    // Workers that still wait for the lifecycle lock find the camera closed and do
    // nothing; a start in progress stops waiting for its size.
    _state->closing = true;
    {
        // Waits for a worker that is in the middle of a start or stop. Those that get the lock
        // later see closed and return.
        const std::lock_guard lifecycle(_state->lifecycleMutex);
        _state->closed = true;
        _state->stop();
        // With the id at -1, a detached capture thread that still publishes a frame marks no
        // texture.
        const std::int64_t id = _state->previewTextureId.exchange(-1);
        {
            const std::lock_guard lock(_state->texturesMutex);
            _state->textures = nullptr;
        }
        if (id >= 0) {
            _textures->unregisterTexture(id);
        }
    }
    {
        const std::lock_guard lock(_state->marshalMutex);
        // From here on no thread can queue a call that names this object; the reset below drops
        // the calls already queued.
        _state->marshal = nullptr;
    }
    _marshal.reset();
    {
        const std::lock_guard lock(_state->eventQueueMutex);
        _state->eventQueue.clear();
    }
    {
        const std::lock_guard lock(_state->taskQueueMutex);
        _state->taskQueue.clear();
    }
    {
        const std::lock_guard lock(_state->sinkMutex);
        _state->eventSink.reset();
    }
    _eventChannel.reset();
    _methodChannel.reset();
    // The calls still waiting for a worker are dropped here, on the engine's thread.
    _pendingReplies.clear();
}

// The result stays on the platform thread and the worker carries only the number. Numbers are not
// reused, so a reply cannot reach another call.
std::uint64_t QrCamera::keepPending(engine::MethodResult result)
{
    const std::uint64_t id = _nextReplyId++;
    _pendingReplies.emplace(id, std::move(result));
    return id;
}

// Start and stop are answered later, through a worker and the task queue; the other methods are
// answered before this returns.
void QrCamera::handleCall(const engine::MethodCall& call, engine::MethodResult result)
{
    if (call.method == qc::kStart) {
        handleStart(call.arguments, std::move(result));
    } else if (call.method == qc::kStop) {
        handleStop(std::move(result));
    } else if (call.method == qc::kListDevices) {
        result.success(listCaptureDevices());
    } else if (call.method == qc::kGetLog) {
        result.success(_state->logText());
    } else if (call.method == qc::kSetQrRoi) {
        handleSetQrRoi(call.arguments);
        result.success();
    } else {
        result.notImplemented();
    }
}

engine::EncodableValue QrCamera::listCaptureDevices()
{
    return deviceMaps(_state->backend->listDevices().devices);
}

void QrCamera::handleSetQrRoi(const engine::EncodableValue& arguments)
{
    const engine::EncodableMap* map = arguments.getIf<engine::EncodableMap>();
    // Both sides are set by every call: one that gives only a width resets the height to the full
    // side.
    _state->roiWidthFraction = roiFraction(map ? map->find(text(qc::kRoiWidth)) : nullptr);
    _state->roiHeightFraction = roiFraction(map ? map->find(text(qc::kRoiHeight)) : nullptr);
}

void QrCamera::handleStart(const engine::EncodableValue& arguments, engine::MethodResult result)
{
    const QString requested = arguments.member(text(qc::kDeviceId)).stringOr();
    {
        const std::lock_guard lock(_state->deviceMutex);
        _state->requestedDeviceId = requested;
        _state->activeDeviceId.clear();
    }
    // A start during a running session keeps the log, so the lines about its device are not lost.
    if (!_state->running) {
        _state->resetLog();
    }
    _state->appendLog(u"start: requested deviceId="_s + (requested.isEmpty() ? u"<default>"_s : requested));
    // Registered on the first start and kept across stops until the destructor, so later starts
    // report the same id. It must precede the worker, because start() refuses to run without a
    // texture.
    if (_state->previewTextureId < 0) {
        std::weak_ptr<CameraState> weak = _state;
        // The source holds the state weakly and gives an empty image once the state is gone.
        _state->previewTextureId = _textures->registerTexture([weak]() {
            const std::shared_ptr<CameraState> state = weak.lock();
            return state ? state->previewImage() : QImage();
        });
    }
    // Stored before the worker exists, so that even the fastest reply finds its entry.
    const std::uint64_t replyId = keepPending(std::move(result));
    runWorker(ReplyTask{replyId, false, {}, QString::fromLatin1(kStartCouldNotOpen)}, [replyId](CameraState& state) {
        const CameraState::StartOutcome outcome = state.start(state.shared_from_this());
        state.appendLog(u"start worker: Start() returned "_s + (outcome.ok ? u"ok"_s : u"FAILED: "_s + outcome.error));
        // A failure carries only its text, since runQueuedTasks() uses the value only when ok is
        // set.
        ReplyTask task{replyId, outcome.ok, {}, outcome.error};
        if (outcome.ok) {
            QString device;
            {
                // Read after start() has returned, by which time openChosenDevice() has stored the
                // id of the device it chose.
                const std::lock_guard lock(state.deviceMutex);
                device = state.activeDeviceId;
            }
            task.value = engine::EncodableMap{{text(qc::kTextureId), outcome.textureId},
                                              {text(qc::kWidth), std::int32_t(outcome.width)},
                                              {text(qc::kHeight), std::int32_t(outcome.height)},
                                              {text(qc::kDeviceId), device}};
        }
        return task;
    });
}

void QrCamera::handleStop(engine::MethodResult result)
{
    const std::uint64_t replyId = keepPending(std::move(result));
    runWorker(ReplyTask{replyId, true, {}, {}}, [replyId](CameraState& state) {
        state.stop();
        return ReplyTask{replyId, true, {}, {}};
    });
}

void QrCamera::runWorker(ReplyTask fallback, std::function<ReplyTask(CameraState& state)> work)
{
    // One detached thread per request; requests run one at a time in the order
    // they take the lifecycle lock, and none runs once the window is gone.
    try {
        std::thread([state = _state, work = std::move(work)]() {
            // Held until the reply is queued, so the replies of successive requests are queued in
            // the order in which the work was done.
            const std::lock_guard lifecycle(state->lifecycleMutex);
            if (state->closed) {
                // No reply is posted here; the destructor drops the pending result.
                return;
            }
            state->postToPlatformThread(work(*state));
        }).detach();
    } catch (const std::system_error&) {
        _state->appendLog(u"a camera worker could not be started"_s);
        // The fallback takes the same queue as a normal reply, so the caller is still answered and
        // never from inside its own call.
        _state->postToPlatformThread(std::move(fallback));
    }
}

void QrCamera::deliver(MarshalMessage message)
{
    if (message == MarshalMessage::eventsWaiting) {
        flushDetectionEvents();
    } else {
        runQueuedTasks();
    }
}

void QrCamera::flushDetectionEvents()
{
    std::deque<engine::EncodableValue> events;
    {
        const std::lock_guard lock(_state->eventQueueMutex);
        // Swapped out so that the capture and decode threads can add events while these are being
        // sent.
        events.swap(_state->eventQueue);
    }
    const std::lock_guard lock(_state->sinkMutex);
    if (!_state->eventSink) {
        // Events that arrive while nobody listens are dropped, not saved for a later listener.
        return;
    }
    for (engine::EncodableValue& event : events) {
        _state->eventSink->success(std::move(event));
    }
}

void QrCamera::runQueuedTasks()
{
    std::deque<ReplyTask> tasks;
    {
        const std::lock_guard lock(_state->taskQueueMutex);
        // Takes all waiting replies at once; a later message that finds the queue empty does
        // nothing.
        tasks.swap(_state->taskQueue);
    }
    for (ReplyTask& task : tasks) {
        const auto found = _pendingReplies.find(task.replyId);
        if (found == _pendingReplies.end()) {
            continue;
        }
        engine::MethodResult result = std::move(found->second);
        // Removed before the answer is given, so each call is answered at most once and the map is
        // already consistent if the answer leads to another call.
        _pendingReplies.erase(found);
        if (task.ok) {
            result.success(std::move(task.value));
        } else {
            result.error(text(qc::kStartFailedCode), task.errorMessage);
        }
    }
}

} // namespace runner::qr_camera
