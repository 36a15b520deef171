#pragma once

#include "app/services/audio_recorder.h"
#include "base/clock.h"
#include "base/errors.h"
#include "mosswick/src/files/file_helpers.h"

#include <QFuture>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// Voice messages and audio notes: one session per recording, which records to
// an ".m4a" file in the private temporary folder, reports the elapsed time and
// the input level every 100 ms, and ends with a file (stop) or with nothing left
// behind (cancel).
namespace app {

enum class VoiceRecorderErrorKind
{
    permissionDenied,
    startFailed,
    stopFailed,
    alreadyStopped,
};

// "startFailed"
[[nodiscard]] QString voiceRecorderErrorKindName(VoiceRecorderErrorKind kind);
// "VoiceRecorderErrorKind.startFailed"
[[nodiscard]] QString voiceRecorderErrorKindText(VoiceRecorderErrorKind kind);

// A typed failure of a recording, so that callers show the right message. The
// cause is the text form of the underlying error.
class VoiceRecorderError final : public base::Error
{
public:
    explicit VoiceRecorderError(VoiceRecorderErrorKind kind, std::optional<QString> cause = std::nullopt);

    [[nodiscard]] VoiceRecorderErrorKind kind() const noexcept { return _kind; }
    [[nodiscard]] const std::optional<QString>& cause() const noexcept { return _cause; }
    // "VoiceRecorderError(<kind name>[, cause: <cause>])"
    [[nodiscard]] QString toString() const override { return message(); }

    void raise() const override { throw *this; }
    [[nodiscard]] VoiceRecorderError* clone() const override { return new VoiceRecorderError(*this); }

private:
    VoiceRecorderErrorKind _kind;
    std::optional<QString> _cause;
};

struct RecordingResult
{
    QString file; // the caller owns it
};

// The level the overlay shows for a dBFS reading: -45 dBFS and below read 0, 0 dBFS reads 1.
[[nodiscard]] double amplitudeLevel(double dbfs);

// "voice_<milliseconds since the epoch at the start>.m4a"
[[nodiscard]] QString voiceRecordingFileName(std::int64_t startMs);

// One recording: new → recording (start) → stopped (stop or cancel). A failed
// start leaves it stopped with its signals ended; make a new session to retry.
// After stop or cancel, every stop fails with alreadyStopped and every cancel
// does nothing. A session deleted while recording drops the recording.
class RecordingSession final : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kTickInterval{100};

    struct Parts
    {
        std::unique_ptr<AudioRecorder> recorder;
        const base::Clock& clock;
        base::TimerService& timers;
        std::function<QString()> tempFolder; // asked in a worker; may throw
    };

    explicit RecordingSession(Parts parts);
    ~RecordingSession() override;

    // Fails with VoiceRecorderError permissionDenied or startFailed (and
    // alreadyStopped when the session was stopped before recording began).
    [[nodiscard]] QFuture<void> start();
    // Fails with VoiceRecorderError alreadyStopped or stopFailed; a stop that
    // leaves no file with content is stopFailed.
    [[nodiscard]] QFuture<RecordingResult> stop();
    // Never fails; deletes the recording.
    QFuture<void> cancel();

    // Time since recording began; zero before.
    [[nodiscard]] std::chrono::milliseconds currentElapsed() const;
    [[nodiscard]] const std::optional<QString>& path() const noexcept { return _path; }
    [[nodiscard]] bool isStopped() const noexcept { return _stopped; }
    // Whether elapsed() and amplitude() may still come; false once streamsClosed() was sent.
    [[nodiscard]] bool streamsOpen() const noexcept { return _streamsOpen; }

signals:
    // Zero when recording begins, then every kTickInterval.
    void elapsed(std::chrono::milliseconds duration);
    // The input level between 0 and 1, as the recorder reads it (every 100 ms).
    void amplitude(double level);
    // Both streams have ended: after stop, cancel or a failed start.
    void streamsClosed();

private:
    void failStart(const std::shared_ptr<QPromise<void>>& promise, const QString& cause);
    void stopListening();
    void disposeQuiet();

    std::unique_ptr<AudioRecorder> _recorder;
    const base::Clock& _clock;
    base::TimerService& _timers;
    std::function<QString()> _tempFolder;
    std::unique_ptr<base::Timer> _ticker;
    QMetaObject::Connection _amplitudeConnection;
    std::optional<std::int64_t> _startMicros;
    std::optional<QString> _path;
    bool _starting = false;
    bool _stopped = false;
    bool _disposed = false;
    bool _keepFile = false; // stop() answered: the file is the caller's (or stays where it is)
    bool _streamsOpen = true;
};

// Hands out recording sessions. Holds no state; callers make one when needed.
class AudioRecorderService final
{
public:
    struct Parts
    {
        // Makes a recorder for each session; empty: the system's microphone.
        std::function<std::unique_ptr<AudioRecorder>()> recorders = {};
        const base::Clock& clock;
        base::TimerService& timers;
        std::function<QString()> tempFolder = &mosswick::appTempDir;
    };

    explicit AudioRecorderService(Parts parts);

    // Asks a recorder made for the question, which is disposed afterwards.
    // Failures of the platform pass through.
    [[nodiscard]] QFuture<bool> hasPermission() const;
    [[nodiscard]] std::unique_ptr<RecordingSession> newSession() const;

private:
    Parts _parts;
};

} // namespace app
