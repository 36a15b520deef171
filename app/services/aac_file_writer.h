#pragma once

#include "base/errors.h"

#include <QAudioFormat>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <memory>

namespace app {

// Encoding or writing the recording failed.
QV_DECLARE_ERROR(AudioEncodeError, base::Error)

struct AacSettings
{
    int sampleRate = 44100;
    int channels = 1;
    int bitRate = 96000;
};

// Encodes PCM samples as AAC-LC into an MPEG-4 audio file (".m4a"). The file is
// written under a temporary name beside the target and moved into place by
// finish(), so the target never holds half a recording. Samples in any rate,
// channel count and sample format are converted to the settings. Not tied to a
// thread, but used from one at a time.
class AacFileWriter final
{
public:
    // Opens the temporary file and writes the file's head. Throws AudioEncodeError.
    AacFileWriter(const QString& path, const QAudioFormat& input, AacSettings settings = {});
    // Without finish(), the temporary file goes and the target stays as it was.
    ~AacFileWriter();
    AacFileWriter(const AacFileWriter&) = delete;
    AacFileWriter& operator=(const AacFileWriter&) = delete;

    // Interleaved samples in the input format; a partial frame at the end is kept
    // for the next call. Throws AudioEncodeError.
    void write(QByteArrayView pcm);
    // Encodes what is left, writes the index and moves the file to its path.
    // Throws AudioEncodeError; the target is then left as it was.
    void finish();

    // Input frames taken so far (one frame = one sample of every channel).
    [[nodiscard]] std::int64_t framesWritten() const noexcept;
    [[nodiscard]] const QString& path() const noexcept;

private:
    struct State;
    std::unique_ptr<State> _state;
};

} // namespace app
