/*
 * Opens the default microphone and pushes its raw samples into the caller's callbacks as the
 * device delivers them. start() fills the source, the device pointer and the sink together, then
 * wires the source's signals to them; stop() empties all three. Restarting, a failed start and
 * destruction go through stop(), so between calls the members are either all set or all clear.
 */
#include "app/services/audio_input.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QMediaDevices>

namespace app {

namespace {

QString audioErrorName(QAudio::Error error)
{
    switch (error) {
    case QAudio::NoError:
        return QStringLiteral("NoError");
    case QAudio::OpenError:
        return QStringLiteral("OpenError");
    case QAudio::IOError:
        return QStringLiteral("IOError");
    case QAudio::UnderrunError:
        return QStringLiteral("UnderrunError");
    case QAudio::FatalError:
        return QStringLiteral("FatalError");
    }
    return QString::number(static_cast<int>(error));
}

} // namespace

AudioInput::~AudioInput() = default;

MicrophoneInput::MicrophoneInput() = default;

MicrophoneInput::~MicrophoneInput()
{
    stop();
}

QAudioFormat MicrophoneInput::start(const QAudioFormat& wanted, Sink sink)
{
    stop();
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull()) {
        throw AudioInputError(kNoAudioInput.toString());
    }
    // The device may not support the wanted format, so callers must read samples by the format
    // returned at the end, not the one they asked for.
    const QAudioFormat format = device.isFormatSupported(wanted) ? wanted : device.preferredFormat();
    _sink = std::move(sink);
    _source = std::make_unique<QAudioSource>(device, format);
    _device = _source->start();
    if (_device == nullptr || _source->error() != QAudio::NoError) {
        // Read before stop(), which destroys the source holding the error.
        const QString error = audioErrorName(_source->error());
        stop();
        throw AudioInputError(QStringLiteral("Audio input did not start: ") + error);
    }
    QObject::connect(_device, &QIODevice::readyRead, _source.get(), [this]() {
        const QByteArray pcm = _device->readAll();
        if (!pcm.isEmpty() && _sink.samples) {
            _sink.samples(pcm);
        }
    });
    QObject::connect(_source.get(), &QAudioSource::stateChanged, _source.get(), [this](QAudio::State state) {
        if (state == QAudio::StoppedState && _source->error() != QAudio::NoError && _sink.failed) {
            _sink.failed(QStringLiteral("Audio input stopped: ") + audioErrorName(_source->error()));
        }
    });
    return _source->format();
}

void MicrophoneInput::stop()
{
    if (_source) {
        // Disconnected first so that stopping the source cannot call back into the sink while it
        // is being taken down.
        QObject::disconnect(_source.get(), nullptr, nullptr, nullptr);
        if (_device != nullptr) {
            QObject::disconnect(_device, nullptr, nullptr, nullptr);
        }
        _source->stop();
        _source.reset();
    }
    _device = nullptr;
    _sink = {};
}

} // namespace app
