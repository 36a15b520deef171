#pragma once

#include "base/errors.h"

#include <QAudioFormat>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <memory>

class QAudioSource;
class QIODevice;

namespace app {

// The audio input could not be had: no device, or it would not start.
QV_DECLARE_ERROR(AudioInputError, base::Error)

inline constexpr QStringView kNoAudioInput = u"No audio input";

// Where recorded samples come from. Samples arrive interleaved, in the format
// start() answered, on the thread that started the input.
class AudioInput
{
public:
    struct Sink
    {
        std::function<void(QByteArrayView pcm)> samples;
        std::function<void(const QString& error)> failed; // the input stopped on its own
    };

    virtual ~AudioInput();
    // Whether the user lets the application use the microphone.
    [[nodiscard]] virtual bool hasPermission() = 0;
    // Starts capturing, in `wanted` when the device can, else in the device's
    // own format, which it answers. Throws AudioInputError.
    virtual QAudioFormat start(const QAudioFormat& wanted, Sink sink) = 0;
    // Stops capturing; no samples arrive afterwards. Harmless when not started.
    virtual void stop() = 0;
};

// The system's default audio input through Qt Multimedia.
class MicrophoneInput final : public AudioInput
{
public:
    MicrophoneInput();
    ~MicrophoneInput() override;

    // The desktop asks no permission of its own for the microphone.
    [[nodiscard]] bool hasPermission() override { return true; }
    // Throws AudioInputError "No audio input" on a machine without one.
    QAudioFormat start(const QAudioFormat& wanted, Sink sink) override;
    void stop() override;

private:
    std::unique_ptr<QAudioSource> _source;
    QIODevice* _device = nullptr; // owned by _source
    Sink _sink;
};

} // namespace app
