/*
 * Runs the capture side of one camera session, from choosing a device to the clean-up. The device
 * is opened and given a format, its size is stored where CameraState::start() polls for it, and
 * then blocking reads are converted and published until the session stops, the stream ends or a
 * read fails. A watchdog thread runs beside the reads and shares two atomic flags with them. Every
 * exit goes through finishCapture(), because CameraState::stopCapture() waits for the flag set
 * there before it joins this thread.
 */
#include "runner/qr_camera/capture_loop.h"

#include "runner/qr_camera/qr_camera.h"

#include <QDebug>

#include <atomic>
#include <system_error>
#include <thread>

using namespace Qt::StringLiterals;

namespace runner::qr_camera {

namespace {

// The code written after "hr=" when the platform reported no failure.
const QString kNoFailureCode = u"0x00000000"_s;

// One of these three endings tells in the log how the device index was chosen.
const QString kDefaultSuffix = u" (default, none requested)"_s;
const QString kMatchedSuffix = u" (matched requested link)"_s;
const QString kFallbackSuffix = u" (requested link NOT found, fell back to [0])"_s;

// What the capture thread shares with its watchdog.
struct WatchdogFlags
{
    // Either flag makes the watchdog return at its next step; both go only from false to true.
    std::atomic<bool> firstFrameArrived{false};
    std::atomic<bool> loopEnded{false};
};

// Sleeps in short steps rather than once for the whole limit, so that the join in captureLoop()
// waits for about one step at most. Only the steps are added up, not the clock: with steps of 100
// ms and a limit of 5000 ms, the report comes after 50 of them.
void captureWatchdog(const std::shared_ptr<CameraState>& state, const std::shared_ptr<WatchdogFlags>& flags)
{
    std::chrono::milliseconds elapsed{0};
    for (;;) {
        std::this_thread::sleep_for(state->timings.watchdogStep);
        if (flags->loopEnded || flags->firstFrameArrived || !state->running) {
            return;
        }
        elapsed += state->timings.watchdogStep;
        if (elapsed >= state->timings.watchdogLimit) {
            state->appendLog(u"CaptureLoop: WATCHDOG — no frame within 5s (ReadSample stuck: the driver accepted "
                             "the format but never delivers frames)"_s);
            // The report is made once and does not end the session. If a frame does arrive later,
            // runFrameLoop() posts the opposite event.
            state->postNoStreamEvent(true);
            return;
        }
    }
}

QString boolText(bool value)
{
    return value ? u"true"_s : u"false"_s;
}

// The clean-up every exit shares; the thread's last action marks it finished.
void finishCapture(CameraState& state)
{
    {
        // The source goes before the thread is marked finished, and this lock is released first,
        // so sourceMutex and doneMutex are never held together here.
        const std::lock_guard lock(state.sourceMutex);
        state.mediaSource.reset();
    }
    // stopCapture() tests captureFinished under this mutex, so the change cannot slip between its
    // test and its wait.
    const std::lock_guard lock(state.doneMutex);
    state.captureFinished = true;
    state.captureDone.notify_all();
}

// Makes the decoder test its wait condition again. After a device failure running is still true,
// so without a new frame number the decoder goes back to waiting until the session is stopped.
void wakeDecoder(CameraState& state)
{
    const std::lock_guard lock(state.decodeMutex);
    state.frameReady.notify_all();
}

// Returns null after a failed enumeration, an empty list or a failed activation; the caller then
// has no session to shut down. With no id requested, or one that is not in the list, the first
// device is used. If the requested id belongs to the third of three devices, the index becomes 2.
std::shared_ptr<CaptureSession> openChosenDevice(CameraState& state)
{
    const DeviceEnumeration enumeration = state.backend->listDevices();
    const std::vector<CaptureDeviceInfo>& devices = enumeration.devices;
    if (enumeration.failure || devices.empty()) {
        state.appendLog(u"CaptureLoop: MFEnumDeviceSources hr="_s + enumeration.failure.value_or(kNoFailureCode) +
                        u", devices="_s + QString::number(devices.size()) + u" — no cameras found"_s);
        return nullptr;
    }
    state.appendLog(u"CaptureLoop: found "_s + QString::number(devices.size()) + u" device(s)"_s);
    for (std::size_t i = 0; i < devices.size(); ++i) {
        state.appendLog(u"  device["_s + QString::number(i) + u"]: \""_s + devices[i].name + u"\" link="_s +
                        devices[i].id);
    }
    QString requested;
    {
        // The id is copied under the lock, since handleStart() may write it from another thread
        // during the search.
        const std::lock_guard lock(state.deviceMutex);
        requested = state.requestedDeviceId;
    }
    std::size_t index = 0;
    QString suffix = kDefaultSuffix;
    if (!requested.isEmpty()) {
        suffix = kFallbackSuffix;
        for (std::size_t i = 0; i < devices.size(); ++i) {
            if (devices[i].id == requested) {
                index = i;
                suffix = kMatchedSuffix;
                break;
            }
        }
    }
    state.appendLog(u"CaptureLoop: chosen device index="_s + QString::number(index) + suffix);
    {
        // The start worker puts this id into its reply, so the caller learns which device a
        // default or fallback choice led to.
        const std::lock_guard lock(state.deviceMutex);
        state.activeDeviceId = devices[index].id;
    }
    std::shared_ptr<CaptureSession> session;
    try {
        session = state.backend->activate(devices[index]);
    } catch (const CaptureFailure& failure) {
        state.appendLog(u"CaptureLoop: ActivateObject FAILED hr="_s + failure.message() +
                        u" (camera busy, disconnected, or blocked by privacy settings?)"_s);
        return nullptr;
    }
    if (!session) {
        return nullptr;
    }
    state.appendLog(u"CaptureLoop: ActivateObject OK"_s);
    {
        // The session is stored before running is tested, while endSession() clears running before
        // it looks at mediaSource. Whichever comes first, at least one side sees the other and
        // shuts the session down.
        const std::lock_guard lock(state.sourceMutex);
        state.mediaSource = session;
    }
    // A stop that came before the source was stored could not shut it down.
    if (!state.running) {
        session->shutdown();
    }
    return session;
}

// Tries the preferred size first and the device's own size second; false only when both are
// refused. The size really in use has to be read from format() afterwards.
bool configureFormat(CameraState& state, CaptureSession& session)
{
    const QString preferred = QString::number(kPreferredWidth) + u"x"_s + QString::number(kPreferredHeight);
    if (const std::optional<QString> failure = session.configure(QSize(kPreferredWidth, kPreferredHeight))) {
        state.appendLog(u"CaptureLoop: SetCurrentMediaType RGB32 "_s + preferred + u" FAILED hr="_s + *failure +
                        u", trying native size"_s);
        if (const std::optional<QString> nativeFailure = session.configure(std::nullopt)) {
            state.appendLog(u"CaptureLoop: SetCurrentMediaType RGB32 native FAILED hr="_s + *nativeFailure +
                            u" — device can't deliver RGB32"_s);
            return false;
        }
    } else {
        state.appendLog(u"CaptureLoop: SetCurrentMediaType RGB32 "_s + preferred + u" OK"_s);
    }
    return true;
}

// The conversion buffer for `format`, empty when a side is 0 or too large.
std::vector<unsigned char> frameBufferFor(const CaptureFormat& format)
{
    return std::vector<unsigned char>(rgbaFrameBytes(format.width, format.height), 0);
}

// Takes the format by value because a change in mid-stream replaces it. Running is tested once per
// read, so a stop takes effect when the blocked read returns, which is what shutdown() brings
// about.
void runFrameLoop(CameraState& state, CaptureSession& session, CaptureFormat format,
                  std::chrono::milliseconds loopStart, WatchdogFlags& flags)
{
    std::vector<unsigned char> rgbaFrame = frameBufferFor(format);
    std::uint64_t frameCount = 0;
    while (state.running) {
        CaptureRead read = session.read();
        if (read.kind == CaptureRead::Kind::failure) {
            state.appendLog(u"CaptureLoop: ReadSample FAILED hr="_s + read.failure + u" after "_s +
                            QString::number(frameCount) + u" frame(s), stopping"_s);
            break;
        }
        if (read.kind == CaptureRead::Kind::endOfStream) {
            state.appendLog(u"CaptureLoop: END OF STREAM after "_s + QString::number(frameCount) +
                            u" frame(s), stopping"_s);
            break;
        }
        // Handled before gaps are skipped, since a gap can carry the change too. Skipping it first
        // would leave later frames to be converted with the old size and stride.
        if (read.formatChanged) {
            format = session.format();
            rgbaFrame = frameBufferFor(format);
            state.appendLog(u"CaptureLoop: media type changed mid-stream -> "_s + QString::number(format.width) +
                            u"x"_s + QString::number(format.height));
        }
        // An empty buffer means an unusable size: reading goes on without publishing until another
        // format change brings a valid one.
        if (read.kind == CaptureRead::Kind::gap || rgbaFrame.empty()) {
            continue;
        }
        // A buffer shorter than the format says is skipped.
        if (!convertBgrxToRgba(read.bytes, format, rgbaFrame)) {
            continue;
        }
        ++frameCount;
        if (frameCount == 1) {
            // Set ahead of the event so that the watchdog stops counting. The flag in the state
            // outlives this call and serves listeners that attach after the first frame.
            flags.firstFrameArrived = true;
            state.firstFrameSeen = true;
            state.appendLog(u"CaptureLoop: FIRST frame after "_s +
                            QString::number((state.timings.monotonicNow() - loopStart).count()) + u" ms"_s);
            state.postNoStreamEvent(false);
        }
        // Logs converted frames 1, 31, 61 and so on; skipped reads do not count.
        if (frameCount % 30 == 1) {
            state.appendLog(statisticsLine(frameCount, averageLuma(rgbaFrame, format.width, format.height)));
        }
        // publishFrame() copies the pixels, so the same buffer can take the next frame.
        state.publishFrame(rgbaFrame, format.width, format.height);
    }
    state.appendLog(u"CaptureLoop: exiting (running="_s + boolText(state.running) + u"), total frames="_s +
                    QString::number(frameCount));
}

} // namespace

// Samples a grid instead of reading every pixel. At 640 × 480 the steps are 20 and 15, which gives
// 32 × 32 samples; a side below 64 has step 1 and is read in full. A bad size or a short buffer
// gives 0.
int averageLuma(const std::vector<unsigned char>& rgba, int width, int height)
{
    if (rgbaFrameBytes(width, height) == 0 || rgba.size() < rgbaFrameBytes(width, height)) {
        return 0;
    }
    const int stepX = width > 32 ? width / 32 : 1;
    const int stepY = height > 32 ? height / 32 : 1;
    std::uint64_t sum = 0;
    std::uint64_t count = 0;
    for (int y = 0; y < height; y += stepY) {
        for (int x = 0; x < width; x += stepX) {
            const unsigned char* p = rgba.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
            // The weights add up to 1000, so white stays 255, and pure green gives 587 × 255 /
            // 1000 = 149.
            sum += (299u * p[0] + 587u * p[1] + 114u * p[2]) / 1000u;
            ++count;
        }
    }
    return count == 0 ? 0 : int(sum / count);
}

QString statisticsLine(std::uint64_t frameCount, int average)
{
    QString line = u"CaptureLoop: frames="_s + QString::number(frameCount) + u", avg luma="_s +
                   QString::number(average) + u"/255"_s;
    // An average of 7 gets the note, 8 does not.
    if (average < 8) {
        line += u" (BLACK — shutter closed / camera busy?)"_s;
    }
    return line;
}

void captureLoop(const std::shared_ptr<CameraState>& state)
{
    const std::chrono::milliseconds loopStart = state->timings.monotonicNow();
    const std::shared_ptr<CaptureSession> session = openChosenDevice(*state);
    if (!session) {
        finishCapture(*state);
        return;
    }
    if (!configureFormat(*state, *session)) {
        // openChosenDevice() has already opened the device, so this exit must shut it down as
        // well.
        session->shutdown();
        finishCapture(*state);
        return;
    }
    const CaptureFormat format = session->format();
    state->appendLog(u"CaptureLoop: current media type "_s + QString::number(format.width) + u"x"_s +
                     QString::number(format.height) + u", stride="_s + QString::number(format.stride) +
                     u", top_down="_s + boolText(format.topDown));
    // Storing the size before the first frame lets start() succeed while the camera is still
    // warming up. An unusable size is not stored, so start() keeps waiting.
    if (rgbaFrameBytes(format.width, format.height) > 0) {
        const std::lock_guard lock(state->previewMutex);
        state->previewWidth = format.width;
        state->previewHeight = format.height;
    }
    const auto flags = std::make_shared<WatchdogFlags>();
    std::thread watchdog;
    // Capture works without the watchdog; a failed thread start costs only the report of a silent
    // camera.
    try {
        watchdog = std::thread([state, flags]() { captureWatchdog(state, flags); });
    } catch (const std::system_error&) {
        state->appendLog(u"CaptureLoop: the watchdog thread could not be started"_s);
    }
    runFrameLoop(*state, *session, format, loopStart, *flags);
    // Must come before the join, or the watchdog of a camera without frames would run on to its
    // limit.
    flags->loopEnded = true;
    if (watchdog.joinable()) {
        watchdog.join();
    }
    // The device is shut down before finishCapture() reports the end, so a stop that sees
    // captureFinished finds the session already closed.
    session->shutdown();
    wakeDecoder(*state);
    finishCapture(*state);
}

} // namespace runner::qr_camera
