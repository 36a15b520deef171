/*
 * Measures incoming samples on the caller's thread and encodes them on a single worker thread.
 * start() opens the input and queues the job that creates the writer; onSamples() updates the peak
 * and queues a write; stop() queues the job that finishes the file, and cancel() or dispose() one
 * that drops it. The queue order replaces locks: the jobs share one Encoder, and only they touch
 * its contents. The state goes from idle to recording to stopped and never back, so one object
 * makes one recording.
 */
#include "app/services/audio_recorder.h"

#include "app/services/aac_file_writer.h"
#include "base/guarded_continuation.h"

#include <QDebug>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <utility>

namespace app {

namespace {

constexpr QStringView kInputStoppedLine = u"[AudioRecorderService] input stopped: ";

// Steps through the samples of all channels alike, so the loudest channel decides the peak.
// Trailing bytes too few for a sample are ignored, and a format without a sample size gives 0. In
// Int16, a sample of -16384 counts as 0.5.
float peakOf(QByteArrayView pcm, const QAudioFormat& format)
{
    const int step = format.bytesPerSample();
    float peak = 0;
    if (step <= 0) {
        return peak;
    }
    for (qsizetype at = 0; at + step <= pcm.size(); at += step) {
        peak = std::max(peak, std::abs(format.normalizedSampleValue(pcm.data() + at)));
    }
    return std::min(peak, 1.0f);
}

} // namespace

// What the worker thread owns: the file being written and the first failure.
struct InputAudioRecorder::Encoder
{
    std::unique_ptr<AacFileWriter> writer;
    std::optional<QString> failure;
};

AudioRecorder::~AudioRecorder() = default;

// A peak of 1 gives 0 dBFS, 0.5 about -6 and 0.1 gives -20. The negated test also sends NaN to the
// silence value, and the lower bound keeps tiny peaks from falling below it.
double peakToDbfs(float peak)
{
    if (!(peak > 0)) {
        return AudioRecorder::kSilenceDbfs;
    }
    return std::max(AudioRecorder::kSilenceDbfs, 20.0 * std::log10(static_cast<double>(peak)));
}

InputAudioRecorder::InputAudioRecorder(std::unique_ptr<AudioInput> input, base::TimerService& timers)
    : _input(std::move(input)), _timers(timers)
{
    _worker.setMaxThreadCount(1);
}

InputAudioRecorder::~InputAudioRecorder()
{
    // Comes before the wait: it queues the dropping of an unfinished file, while a stop() still
    // under way gets to finish its own.
    dispose();
    _worker.waitForDone();
}

QFuture<bool> InputAudioRecorder::hasPermission()
{
    try {
        return QtFuture::makeReadyFuture(_input->hasPermission());
    } catch (const QException& e) {
        return QtFuture::makeExceptionalFuture<bool>(e);
    }
}

QFuture<void> InputAudioRecorder::start(const RecordConfig& config, const QString& path)
{
    if (_state != State::idle) {
        return QtFuture::makeExceptionalFuture<void>(AudioEncodeError(QStringLiteral("The recorder was used before")));
    }
    if (config.encoder != AudioEncoder::aacLc || config.sampleRate <= 0 || config.numChannels <= 0 ||
        config.bitRate <= 0) {
        return QtFuture::makeExceptionalFuture<void>(
            AudioEncodeError(QStringLiteral("Unsupported recording settings")));
    }
    QAudioFormat wanted;
    wanted.setSampleRate(config.sampleRate);
    wanted.setChannelCount(config.numChannels);
    wanted.setSampleFormat(QAudioFormat::Int16);
    try {
        // The input may answer another format than the wanted one; levels and the writer's input
        // use that, while the settings keep the requested rate and channels. A throw here leaves
        // the state idle, so start() can be tried again.
        _format = _input->start(wanted, {[this](QByteArrayView pcm) { onSamples(pcm); },
                                         [this](const QString& error) {
                                             const QString line = kInputStoppedLine + error;
                                             qDebug().noquote() << line;
                                             // Not from inside the input's own signal; what was
                                             // recorded so far stays.
                                             QMetaObject::invokeMethod(
                                                 this, [this]() { stopCapture(); }, Qt::QueuedConnection);
                                         }});
    } catch (const QException& e) {
        return QtFuture::makeExceptionalFuture<void>(e);
    }
    _state = State::recording;
    _encoder = std::make_shared<Encoder>();
    const AacSettings settings{config.sampleRate, config.numChannels, config.bitRate};
    // Samples that arrive while the writer is being made queue behind this job.
    QFuture<void> opened = QtConcurrent::run(&_worker, [encoder = _encoder, path, format = _format, settings]() {
        try {
            encoder->writer = std::make_unique<AacFileWriter>(path, format, settings);
        } catch (const AudioEncodeError& e) {
            encoder->failure = e.message();
            throw;
        }
    });
    _peak = 0;
    _levelTimer = _timers.startPeriodic(kAmplitudeInterval, [this]() {
        // Each reading starts from zero again, so a tick without new samples reports silence.
        const float peak = std::exchange(_peak, 0.0f);
        emit amplitudeChanged(peakToDbfs(peak));
    });
    return opened.then(base::continuationContext(), base::whileAlive(this, [this](QFuture<void> done) {
                           try {
                               done.waitForFinished();
                           } catch (...) {
                               stopCapture();
                               _state = State::stopped;
                               throw;
                           }
                       }));
}

// The bytes are copied for the worker, as the microphone's buffer is gone once this call returns.
void InputAudioRecorder::onSamples(QByteArrayView pcm)
{
    if (_state != State::recording) {
        return;
    }
    _peak = std::max(_peak, peakOf(pcm, _format));
    (void)QtConcurrent::run(&_worker, [encoder = _encoder, pcm = pcm.toByteArray()]() {
        // After the first failure later blocks are dropped; stop() reports that failure.
        if (!encoder->writer || encoder->failure) {
            return;
        }
        try {
            encoder->writer->write(pcm);
        } catch (const AudioEncodeError& e) {
            encoder->failure = e.message();
        }
    });
}

QFuture<std::optional<QString>> InputAudioRecorder::stop()
{
    if (_state != State::recording) {
        return QtFuture::makeReadyFuture(std::optional<QString>());
    }
    stopCapture();
    _state = State::stopped;
    return QtConcurrent::run(&_worker, [encoder = _encoder]() -> std::optional<QString> {
        // Taken out of the encoder so that the writer is destroyed when this job ends, whether it
        // returns or throws.
        const std::unique_ptr<AacFileWriter> writer = std::move(encoder->writer);
        if (encoder->failure) {
            throw AudioEncodeError(*encoder->failure);
        }
        if (!writer || writer->framesWritten() == 0) {
            return std::nullopt; // nothing was recorded: no file
        }
        writer->finish();
        return writer->path();
    });
}

QFuture<void> InputAudioRecorder::cancel()
{
    stopCapture();
    if (_state == State::recording) {
        _state = State::stopped;
        abandonFile();
    }
    return QtConcurrent::run(&_worker, []() {}); // done once the worker has dropped the file
}

void InputAudioRecorder::dispose()
{
    stopCapture();
    if (_state == State::recording) {
        abandonFile();
    }
    _state = State::stopped;
}

void InputAudioRecorder::stopCapture()
{
    _levelTimer.reset();
    if (_input) {
        _input->stop();
    }
}

void InputAudioRecorder::abandonFile()
{
    (void)QtConcurrent::run(&_worker, [encoder = _encoder]() { encoder->writer.reset(); });
}

} // namespace app
