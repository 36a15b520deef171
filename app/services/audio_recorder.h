#pragma once

#include "app/services/audio_input.h"
#include "base/clock.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <chrono>
#include <memory>
#include <optional>

namespace app {

enum class AudioEncoder
{
    aacLc, // AAC-LC in an MPEG-4 audio file (".m4a")
};

// How a recording is made. The recorder applies no gain control, echo
// cancellation or noise suppression of its own.
struct RecordConfig
{
    AudioEncoder encoder = AudioEncoder::aacLc;
    int bitRate = 96000;
    int sampleRate = 44100;
    int numChannels = 1;
    bool autoGain = false;
    bool echoCancel = false;
    bool noiseSuppress = false;
};

// The platform's recorder: one recording at a time, to a file, with a reading of
// the input level at a fixed interval while it records. Used on one thread.
class AudioRecorder : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kAmplitudeInterval{100};
    // The reading of an input that delivered no sound at all.
    static constexpr double kSilenceDbfs = -160.0;

    ~AudioRecorder() override;

    [[nodiscard]] virtual QFuture<bool> hasPermission() = 0;
    // Completes once recording to `path` has begun; fails when it cannot.
    [[nodiscard]] virtual QFuture<void> start(const RecordConfig& config, const QString& path) = 0;
    // Ends the recording and answers the file's path, or nothing when no file was made.
    [[nodiscard]] virtual QFuture<std::optional<QString>> stop() = 0;
    // Ends the recording and leaves no file.
    [[nodiscard]] virtual QFuture<void> cancel() = 0;
    // Gives up everything the recorder holds; a recording still running is dropped.
    virtual void dispose() = 0;

signals:
    // The input's level in dBFS, once per kAmplitudeInterval while recording.
    void amplitudeChanged(double dbfs);
};

// A recorder over an audio input: the samples are measured on the calling thread
// and encoded to AAC in a worker of its own, in order. The file is written under
// a temporary name and appears at its path only when stop() has finished it, so a
// cancelled or failed recording leaves nothing.
class InputAudioRecorder final : public AudioRecorder
{
    Q_OBJECT

public:
    InputAudioRecorder(std::unique_ptr<AudioInput> input, base::TimerService& timers);
    ~InputAudioRecorder() override;

    [[nodiscard]] QFuture<bool> hasPermission() override;
    // Fails with AudioInputError (no input) or AudioEncodeError (the file cannot be made).
    [[nodiscard]] QFuture<void> start(const RecordConfig& config, const QString& path) override;
    // Nothing when no samples arrived. Fails with AudioEncodeError.
    [[nodiscard]] QFuture<std::optional<QString>> stop() override;
    [[nodiscard]] QFuture<void> cancel() override;
    void dispose() override;

private:
    struct Encoder;
    enum class State
    {
        idle,
        recording,
        stopped,
    };

    void onSamples(QByteArrayView pcm);
    void stopCapture();
    void abandonFile();

    std::unique_ptr<AudioInput> _input;
    base::TimerService& _timers;
    std::unique_ptr<base::Timer> _levelTimer;
    QAudioFormat _format;
    float _peak = 0; // the largest sample since the last reading, 0 to 1
    State _state = State::idle;
    std::shared_ptr<Encoder> _encoder;
    QThreadPool _worker; // one thread: the encoder's jobs run in the order they were given
};

// dBFS of a sample peak between 0 and 1; kSilenceDbfs for no sound.
[[nodiscard]] double peakToDbfs(float peak);

} // namespace app
