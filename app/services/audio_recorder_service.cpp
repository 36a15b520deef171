/*
 * Runs one voice recording from the permission request to the finished file and turns the
 * recorder's outcomes into typed errors. start() goes through permission, folder lookup and
 * recorder start as chained continuations; after that a ticker and the recorder's level signal
 * feed elapsed and amplitude until stop() or cancel(). Since those two can be called between the
 * steps, they set _stopped at once and later steps check it. Endings other than destruction pass
 * through disposeQuiet(), which releases the recorder and closes the streams. The service supplies
 * each session with a fresh recorder.
 */
#include "app/services/audio_recorder_service.h"

#include "base/guarded_continuation.h"
#include "base/isolate_task.h"
#include "tallowby/src/log_entry.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>

#include <algorithm>

namespace app {

namespace {

constexpr QStringView kStartFailedLine = u"[AudioRecorderService] start failed: ";
constexpr QStringView kStopFailedLine = u"[AudioRecorderService] stop failed: ";
constexpr QStringView kCancelFailedLine = u"[AudioRecorderService] cancel failed: ";
constexpr QStringView kFilePrefix = u"voice_";
constexpr QStringView kFileExtension = u".m4a";
constexpr double kLevelFloorDbfs = -45.0;

void debugLine(QStringView prefix, const QString& error)
{
    const QString line = prefix + error;
    qDebug().noquote() << line;
}

QString describe(const std::exception_ptr& error)
{
    return tallowby::errorText(error);
}

template <typename T> void rejectWith(QPromise<T>& promise, const VoiceRecorderError& error)
{
    promise.setException(error);
    promise.finish();
}

// For example "VoiceRecorderError(startFailed, cause: already started)"; without a cause the text
// ends after the kind.
QString textForm(VoiceRecorderErrorKind kind, const std::optional<QString>& cause)
{
    QString out = QStringLiteral("VoiceRecorderError(") + voiceRecorderErrorKindName(kind);
    if (cause) {
        out += QStringLiteral(", cause: ") + *cause;
    }
    return out + QLatin1Char(')');
}

} // namespace

QString voiceRecorderErrorKindName(VoiceRecorderErrorKind kind)
{
    switch (kind) {
    case VoiceRecorderErrorKind::permissionDenied:
        return QStringLiteral("permissionDenied");
    case VoiceRecorderErrorKind::startFailed:
        return QStringLiteral("startFailed");
    case VoiceRecorderErrorKind::stopFailed:
        return QStringLiteral("stopFailed");
    case VoiceRecorderErrorKind::alreadyStopped:
        return QStringLiteral("alreadyStopped");
    }
    return QStringLiteral("startFailed");
}

QString voiceRecorderErrorKindText(VoiceRecorderErrorKind kind)
{
    return QStringLiteral("VoiceRecorderErrorKind.") + voiceRecorderErrorKindName(kind);
}

// The base class is built first, so the text is composed from the cause before that is moved into
// its member.
VoiceRecorderError::VoiceRecorderError(VoiceRecorderErrorKind kind, std::optional<QString> cause)
    : base::Error(textForm(kind, cause)), _kind(kind), _cause(std::move(cause))
{}

// Maps -45 dBFS to 0 and 0 dBFS to 1 in a straight line: -22.5 gives 22.5 / 45 = 0.5. The
// recorder's silence of -160 would come to about -2.6 and is clamped to 0.
double amplitudeLevel(double dbfs)
{
    return std::clamp((dbfs - kLevelFloorDbfs) / -kLevelFloorDbfs, 0.0, 1.0);
}

QString voiceRecordingFileName(std::int64_t startMs)
{
    return kFilePrefix + QString::number(startMs) + kFileExtension;
}

RecordingSession::RecordingSession(Parts parts)
    : _recorder(std::move(parts.recorder)), _clock(parts.clock), _timers(parts.timers),
      _tempFolder(std::move(parts.tempFolder))
{}

RecordingSession::~RecordingSession()
{
    // A session that goes away while recording (its screen closed) keeps nothing.
    _ticker.reset();
    if (!_disposed && _recorder) {
        try {
            _recorder->dispose();
        } catch (...) {
        }
    }
    // _path is empty until the recorder has started, and _keepFile is set once the recorder has
    // answered stop(), so a finished recording outlives its session.
    if (!_keepFile && _path && QFileInfo::exists(*_path)) {
        QFile::remove(*_path);
    }
}

// From 1,000,000 to 1,250,000 microseconds is 250 ms; before the recorder has started it is 0.
std::chrono::milliseconds RecordingSession::currentElapsed() const
{
    if (!_startMicros) {
        return std::chrono::milliseconds(0);
    }
    return std::chrono::milliseconds(base::microsToMs(_clock.nowMicros() - *_startMicros));
}

QFuture<void> RecordingSession::start()
{
    if (_stopped) {
        return QtFuture::makeExceptionalFuture<void>(VoiceRecorderError(VoiceRecorderErrorKind::alreadyStopped));
    }
    // _starting covers the wait for the recorder and _startMicros the time after it, so a second
    // call fails in either phase without disturbing the first.
    if (_starting || _startMicros) {
        return QtFuture::makeExceptionalFuture<void>(
            VoiceRecorderError(VoiceRecorderErrorKind::startFailed, QStringLiteral("already started")));
    }
    _starting = true;
    // Shared because the promise must outlive this call and is handed down the nested
    // continuations; the step that ends the chain settles it and returns.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> result = promise->future();

    _recorder->hasPermission().then(
        base::continuationContext(), base::whileAlive(this, [this, promise](QFuture<bool> asked) {
            bool granted = false;
            try {
                granted = asked.result();
            } catch (...) {
                failStart(promise, describe(std::current_exception()));
                return;
            }
            if (!granted) {
                _stopped = true;
                disposeQuiet();
                rejectWith(*promise, VoiceRecorderError(VoiceRecorderErrorKind::permissionDenied));
                return;
            }
            const std::int64_t startMs = _clock.nowMs();
            base::runInWorker(_tempFolder)
                .then(base::continuationContext(),
                      base::whileAlive(this, [this, promise, startMs](QFuture<QString> folder) {
                          QString path;
                          try {
                              path = QDir(folder.result()).filePath(voiceRecordingFileName(startMs));
                          } catch (...) {
                              failStart(promise, describe(std::current_exception()));
                              return;
                          }
                          // Without this check a session cancelled early would still open the
                          // microphone.
                          if (_stopped) { // cancelled while the folder was looked up
                              disposeQuiet();
                              rejectWith(*promise, VoiceRecorderError(VoiceRecorderErrorKind::alreadyStopped));
                              return;
                          }
                          _recorder->start(RecordConfig{}, path)
                              .then(base::continuationContext(),
                                    base::whileAlive(this, [this, promise, path](QFuture<void> started) {
                                        try {
                                            started.waitForFinished();
                                        } catch (...) {
                                            failStart(promise, describe(std::current_exception()));
                                            return;
                                        }
                                        _starting = false;
                                        // Set before the check below so that a cancel() still
                                        // waiting for the recorder can also find the file.
                                        _path = path;
                                        if (_stopped) { // stopped or cancelled while the recorder started
                                            disposeQuiet();
                                            if (QFileInfo::exists(path)) {
                                                QFile::remove(path);
                                            }
                                            rejectWith(*promise,
                                                       VoiceRecorderError(VoiceRecorderErrorKind::alreadyStopped));
                                            return;
                                        }
                                        // Time counts only from here, so waiting for permission
                                        // and for the recorder is not part of the recording's
                                        // length.
                                        _startMicros = _clock.nowMicros();
                                        emit elapsed(std::chrono::milliseconds(0));
                                        _ticker = _timers.startPeriodic(kTickInterval, [this]() {
                                            if (_streamsOpen) {
                                                emit elapsed(currentElapsed());
                                            }
                                        });
                                        _amplitudeConnection =
                                            connect(_recorder.get(), &AudioRecorder::amplitudeChanged, this,
                                                    [this](double dbfs) {
                                                        if (_streamsOpen) {
                                                            emit amplitude(amplitudeLevel(dbfs));
                                                        }
                                                    });
                                        promise->finish();
                                    }));
                      }));
        }));
    return result;
}

// Ends a start that threw, whichever of the three steps it was. The session counts as stopped
// afterwards, so a later stop() answers alreadyStopped and cancel() has nothing to do. The streams
// close before the promise fails.
void RecordingSession::failStart(const std::shared_ptr<QPromise<void>>& promise, const QString& cause)
{
    // No stack trace: C++ exceptions carry none.
    debugLine(kStartFailedLine, cause);
    _starting = false;
    _stopped = true;
    disposeQuiet();
    rejectWith(*promise, VoiceRecorderError(VoiceRecorderErrorKind::startFailed, cause));
}

QFuture<RecordingResult> RecordingSession::stop()
{
    if (_stopped) {
        return QtFuture::makeExceptionalFuture<RecordingResult>(
            VoiceRecorderError(VoiceRecorderErrorKind::alreadyStopped));
    }
    // Set before the recorder answers, so a second stop() fails and a cancel() returns at once
    // while this one is pending.
    _stopped = true;
    stopListening();
    auto promise = std::make_shared<QPromise<RecordingResult>>();
    promise->start();
    QFuture<RecordingResult> result = promise->future();

    _recorder->stop().then(base::continuationContext(),
                           base::whileAlive(this, [this, promise](QFuture<std::optional<QString>> stopped) {
                               std::optional<QString> answered;
                               try {
                                   answered = stopped.result();
                               } catch (...) {
                                   const QString cause = describe(std::current_exception());
                                   debugLine(kStopFailedLine, cause);
                                   // Tells the destructor to leave a file that may already exist
                                   // where it is, even though finishing it failed.
                                   _keepFile = true;
                                   disposeQuiet();
                                   rejectWith(*promise, VoiceRecorderError(VoiceRecorderErrorKind::stopFailed, cause));
                                   return;
                               }
                               disposeQuiet();
                               _keepFile = true;
                               // The recorder's own answer wins over the path it was given. When
                               // it answers nothing, as InputAudioRecorder does without samples,
                               // the known path is tried; no file there, or an empty one, means
                               // stopFailed without a cause.
                               const std::optional<QString> file = answered ? answered : _path;
                               if (file && !file->isEmpty()) {
                                   const QFileInfo info(*file);
                                   if (info.isFile() && info.size() > 0) {
                                       promise->addResult(RecordingResult{*file});
                                       promise->finish();
                                       return;
                                   }
                               }
                               // Whatever file there is stays where it is.
                               rejectWith(*promise, VoiceRecorderError(VoiceRecorderErrorKind::stopFailed));
                           }));
    return result;
}

// The future succeeds even when the recorder's cancel fails, which is only logged. On a session
// already stopped it does nothing and leaves the file of a finished stop() alone.
QFuture<void> RecordingSession::cancel()
{
    if (_stopped) {
        return QtFuture::makeReadyFuture();
    }
    _stopped = true;
    stopListening();
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> result = promise->future();

    _recorder->cancel().then(base::continuationContext(),
                             base::whileAlive(this, [this, promise](QFuture<void> cancelled) {
                                 try {
                                     cancelled.waitForFinished();
                                 } catch (...) {
                                     debugLine(kCancelFailedLine, describe(std::current_exception()));
                                 }
                                 disposeQuiet();
                                 if (_path && QFileInfo::exists(*_path)) {
                                     QFile::remove(*_path);
                                 }
                                 promise->finish();
                             }));
    return result;
}

void RecordingSession::stopListening()
{
    _ticker.reset();
    disconnect(_amplitudeConnection);
}

// Can run more than once: the two flags let the recorder be disposed and streamsClosed be emitted
// a single time. Each flag is changed before the call it guards, so a throw or a listener calling
// back in does not repeat it.
void RecordingSession::disposeQuiet()
{
    stopListening();
    if (!_disposed) {
        _disposed = true;
        try {
            _recorder->dispose();
        } catch (...) {
        }
    }
    if (_streamsOpen) {
        _streamsOpen = false;
        emit streamsClosed();
    }
}

AudioRecorderService::AudioRecorderService(Parts parts) : _parts(std::move(parts))
{
    // Without a factory from the caller, recorders use the system microphone. The lambda keeps the
    // timer service's address, so the timers must outlive the recorders made with it.
    if (!_parts.recorders) {
        base::TimerService* timers = &_parts.timers;
        _parts.recorders = [timers]() -> std::unique_ptr<AudioRecorder> {
            return std::make_unique<InputAudioRecorder>(std::make_unique<MicrophoneInput>(), *timers);
        };
    }
}

QFuture<bool> AudioRecorderService::hasPermission() const
{
    // Deleted later, never from inside its own continuation.
    std::shared_ptr<AudioRecorder> recorder(_parts.recorders().release(), [](AudioRecorder* r) { r->deleteLater(); });
    // The continuation holds the recorder, which keeps it alive until the answer is in, and runs
    // in the recorder's thread. Errors from dispose() are swallowed so that result() alone decides
    // between answer and exception.
    return recorder->hasPermission().then(recorder.get(), [recorder](QFuture<bool> asked) {
        try {
            recorder->dispose();
        } catch (...) {
        }
        return asked.result();
    });
}

// Each session gets its own recorder, since InputAudioRecorder refuses a second start. The caller
// owns the session; destroying it while recording drops the recording.
std::unique_ptr<RecordingSession> AudioRecorderService::newSession() const
{
    return std::make_unique<RecordingSession>(
        RecordingSession::Parts{_parts.recorders(), _parts.clock, _parts.timers, _parts.tempFolder});
}

} // namespace app
