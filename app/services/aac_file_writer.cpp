/*
 * Turns a stream of interleaved PCM bytes into an AAC track in an MPEG-4 audio container. Samples
 * pass from write() through the resampler into a sample FIFO, from there in encoder-sized frames
 * to the encoder, and its packets go through the muxer and two callbacks into a QSaveFile. All of
 * it hangs on one State object, which the constructor opens fully or throws. finish() drains the
 * stages in that same order and then commits the file. Until that commit succeeds, destroying the
 * object discards the temporary file.
 */
#include "app/services/aac_file_writer.h"

#include "base/private_files.h"

#include <QSaveFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace app {

namespace {

// "ipod" is FFmpeg's muxer for MPEG-4 audio files (".m4a").
constexpr const char* kMuxer = "ipod";
// Muxer output gathers in a buffer of this size before writePacket sees it, so a failed disk write
// can surface later than the call that caused it.
constexpr int kIoBufferBytes = 64 * 1024;

QString avErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// For FFmpeg calls that return a status: the negative code's text is appended after a colon.
[[noreturn]] void raise(const char* what, int code)
{
    throw AudioEncodeError(QString::fromLatin1(what) + QStringLiteral(": ") + avErrorText(code));
}

[[noreturn]] void raise(const char* what)
{
    throw AudioEncodeError(QString::fromLatin1(what));
}

// Maps to FFmpeg's packed formats, not the planar ones, because the input is interleaved. An
// unlisted format gives AV_SAMPLE_FMT_NONE, which open() rejects.
AVSampleFormat sampleFormatOf(QAudioFormat::SampleFormat format)
{
    switch (format) {
    case QAudioFormat::UInt8:
        return AV_SAMPLE_FMT_U8;
    case QAudioFormat::Int16:
        return AV_SAMPLE_FMT_S16;
    case QAudioFormat::Int32:
        return AV_SAMPLE_FMT_S32;
    case QAudioFormat::Float:
        return AV_SAMPLE_FMT_FLT;
    default:
        return AV_SAMPLE_FMT_NONE;
    }
}

} // namespace

// The I/O context keeps a raw pointer to this object for its callbacks, so a State must stay at
// one address. The writer holds it through a unique_ptr for that reason among others.
struct AacFileWriter::State
{
    QString path;
    QAudioFormat input;
    AacSettings settings;
    QSaveFile file;
    AVFormatContext* format = nullptr;
    AVIOContext* io = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    SwrContext* resampler = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    QByteArray partial; // the start of an input frame that is not complete yet
    // Counts frames at the input rate, while pts counts samples at the encoder's rate. One second
    // of 48000 Hz input encoded at 44100 Hz adds 48000 here and about 44100 to pts.
    std::int64_t framesIn = 0;
    std::int64_t pts = 0;
    // Becomes true only after the commit, so it also tells the destructor whether the temporary
    // file must go.
    bool finished = false;

    explicit State(const QString& target) : path(target), file(target) {}
    // Has to cope with a half-built state, since open() may throw at any step. The FFmpeg free
    // functions used without a check accept null pointers; the others are guarded.
    ~State()
    {
        av_packet_free(&packet);
        av_frame_free(&frame);
        if (fifo != nullptr) {
            av_audio_fifo_free(fifo);
        }
        swr_free(&resampler);
        avcodec_free_context(&codec);
        if (format != nullptr) {
            // The I/O context belongs to this object and is freed separately below, so the muxer
            // context lets go of it first.
            format->pb = nullptr;
            avformat_free_context(format);
        }
        if (io != nullptr) {
            // FFmpeg may have replaced the buffer given at creation, so the one to free is
            // whatever the context holds now. avio_context_free does not free it.
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        if (!finished) {
            file.cancelWriting(); // the temporary file goes; the target stays as it was
        }
    }

#if LIBAVFORMAT_VERSION_MAJOR >= 61
    // From libavformat 61 on, the write callback takes a const data pointer. Only the signature
    // differs; the body below serves both.
    static int writePacket(void* opaque, const std::uint8_t* data, int size)
#else
    static int writePacket(void* opaque, std::uint8_t* data, int size)
#endif
    {
        auto* self = static_cast<State*>(opaque);
        // A short write counts as a failure, because the muxer has no way to resume in the middle
        // of a block.
        return self->file.write(reinterpret_cast<const char*>(data), size) == size ? size : AVERROR(EIO);
    }

    // The muxer needs to seek because it goes back to fill in sizes it could not know when it
    // wrote the head. Returns the new absolute position or a negative error: with the file at 100,
    // SEEK_CUR and -8 give 92.
    static std::int64_t seekFile(void* opaque, std::int64_t offset, int whence)
    {
        auto* self = static_cast<State*>(opaque);
        // This is a query for the file's size, not a move, so the position stays untouched.
        if (whence & AVSEEK_SIZE) {
            return self->file.size();
        }
        // AVSEEK_FORCE is an extra bit on top of the seek mode; with it left in, the comparisons
        // below would not match.
        whence &= ~AVSEEK_FORCE;
        std::int64_t target = offset;
        if (whence == SEEK_CUR) {
            target += self->file.pos();
        } else if (whence == SEEK_END) {
            target += self->file.size();
        } else if (whence != SEEK_SET) {
            return AVERROR(EINVAL);
        }
        return target >= 0 && self->file.seek(target) ? target : AVERROR(EIO);
    }

    // Builds the chain from the output end to the input end. The order matters: the encoder must
    // be open before the stream can copy its parameters, and the stream must be described before
    // the head is written. Nothing is freed here on failure except what State does not own yet.
    void open()
    {
        // FFmpeg writes its notes to stderr; only its errors are worth that.
        static std::once_flag quiet;
        // The log level is global to the process, so it is set once and not for each writer.
        std::call_once(quiet, []() { av_log_set_level(AV_LOG_ERROR); });

        const AVSampleFormat inputFormat = sampleFormatOf(input.sampleFormat());
        // Checked before the file is opened, so an unusable format leaves no temporary file
        // behind.
        if (!input.isValid() || inputFormat == AV_SAMPLE_FMT_NONE) {
            raise("Unsupported sample format");
        }
        if (!file.open(QIODevice::WriteOnly)) {
            throw AudioEncodeError(QStringLiteral("Could not create the recording: ") + file.errorString());
        }

        int rc = avformat_alloc_output_context2(&format, nullptr, kMuxer, nullptr);
        if (rc < 0 || format == nullptr) {
            raise("No MPEG-4 audio muxer", rc);
        }
        auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
        if (buffer == nullptr) {
            raise("Out of memory");
        }
        io = avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr, &State::writePacket, &State::seekFile);
        if (io == nullptr) {
            // The context takes over the buffer only when it is created, so on failure the buffer
            // is still ours to free.
            av_free(buffer);
            raise("Out of memory");
        }
        format->pb = io;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;

        const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (encoder == nullptr) {
            raise("No AAC encoder");
        }
        codec = avcodec_alloc_context3(encoder);
        if (codec == nullptr) {
            raise("Out of memory");
        }
        codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
        codec->sample_rate = settings.sampleRate;
        codec->bit_rate = settings.bitRate;
        codec->profile = FF_PROFILE_AAC_LOW;
        // One tick is one output sample, so pts can simply count samples.
        codec->time_base = AVRational{1, settings.sampleRate};
        av_channel_layout_default(&codec->ch_layout, settings.channels);
        // Such containers keep the codec's setup data in the file's head instead of in the
        // packets. The flag has to be set before avcodec_open2, which produces that data.
        if (format->oformat->flags & AVFMT_GLOBALHEADER) {
            codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        if ((rc = avcodec_open2(codec, encoder, nullptr)) < 0) {
            raise("Could not open the AAC encoder", rc);
        }

        stream = avformat_new_stream(format, nullptr);
        if (stream == nullptr) {
            raise("Out of memory");
        }
        stream->time_base = codec->time_base;
        if ((rc = avcodec_parameters_from_context(stream->codecpar, codec)) < 0) {
            raise("Could not describe the audio stream", rc);
        }

        AVChannelLayout inputLayout;
        av_channel_layout_default(&inputLayout, input.channelCount());
        rc = swr_alloc_set_opts2(&resampler, &codec->ch_layout, codec->sample_fmt, codec->sample_rate, &inputLayout,
                                 inputFormat, input.sampleRate(), 0, nullptr);
        // Released before the result is checked, so that the failure path frees it too.
        av_channel_layout_uninit(&inputLayout);
        if (rc < 0 || (rc = swr_init(resampler)) < 0) {
            raise("Could not set up the sample conversion", rc);
        }
        // The size is only a starting capacity; av_audio_fifo_write grows the FIFO when needed.
        fifo = av_audio_fifo_alloc(codec->sample_fmt, codec->ch_layout.nb_channels, std::max(codec->frame_size, 1024));
        frame = av_frame_alloc();
        packet = av_packet_alloc();
        if (fifo == nullptr || frame == nullptr || packet == nullptr) {
            raise("Out of memory");
        }
        if ((rc = avformat_write_header(format, nullptr)) < 0) {
            raise("Could not write the file head", rc);
        }
    }

    // Converts `count` input frames (or, with no data, what the resampler still
    // holds) into the FIFO.
    void convert(const std::uint8_t* data, int count)
    {
        // An upper bound for the output, including samples the resampler held back earlier. With
        // no room needed there is nothing to convert or drain.
        const int room = swr_get_out_samples(resampler, count);
        if (room <= 0) {
            return;
        }
        std::uint8_t** planes = nullptr;
        int rc = av_samples_alloc_array_and_samples(&planes, nullptr, codec->ch_layout.nb_channels, room,
                                                    codec->sample_fmt, 0);
        if (rc < 0) {
            raise("Out of memory", rc);
        }
        const std::uint8_t* in[1] = {data};
        const int converted = swr_convert(resampler, planes, room, data != nullptr ? in : nullptr, count);
        if (converted > 0) {
            rc = av_audio_fifo_write(fifo, reinterpret_cast<void**>(planes), converted);
        }
        // The sample block and the plane table are two allocations. Both go before any error below
        // is raised, so a throw leaks neither.
        av_freep(&planes[0]);
        av_freep(&planes);
        if (converted < 0) {
            raise("Sample conversion failed", converted);
        }
        if (converted > 0 && rc < converted) {
            raise("Out of memory", rc);
        }
    }

    // Feeds one frame to the encoder and writes every packet that is ready. One frame may yield
    // none, because the encoder buffers. A null frame starts the final drain, after which the
    // encoder accepts no more frames.
    void sendFrame(AVFrame* f)
    {
        int rc = avcodec_send_frame(codec, f);
        if (rc < 0) {
            raise("AAC encoding failed", rc);
        }
        for (;;) {
            rc = avcodec_receive_packet(codec, packet);
            // EAGAIN means the encoder wants more input, and EOF means the drain is complete; both
            // end the loop normally.
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) {
                return;
            }
            if (rc < 0) {
                raise("AAC encoding failed", rc);
            }
            // The muxer may choose another time base for the stream when it writes the head, so
            // packet times are converted from the encoder's.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if ((rc = av_interleaved_write_frame(format, packet)) < 0) {
                raise("Could not write the recording", rc);
            }
        }
    }

    // Encodes whole encoder frames from the FIFO; at the end also the rest.
    void encodeAvailable(bool atEnd)
    {
        const int frameSize = codec->frame_size > 0 ? codec->frame_size : 1024;
        const bool smallLast = (codec->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;
        // With 2500 samples waiting and a frame size of 1024, two frames go out and 452 samples
        // stay for the next call. At the end those 452 form a last, short frame.
        while (av_audio_fifo_size(fifo) >= frameSize || (atEnd && av_audio_fifo_size(fifo) > 0)) {
            const int take = std::min(av_audio_fifo_size(fifo), frameSize);
            av_frame_unref(frame);
            // An encoder that cannot take a short last frame gets a full one: 452 samples plus 572
            // of silence, and pts then moves on by 1024.
            frame->nb_samples = take < frameSize && !smallLast ? frameSize : take;
            frame->format = codec->sample_fmt;
            frame->sample_rate = codec->sample_rate;
            int rc = av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout);
            if (rc < 0 || (rc = av_frame_get_buffer(frame, 0)) < 0) {
                raise("Out of memory", rc);
            }
            if (frame->nb_samples > take) {
                av_samples_set_silence(frame->data, take, frame->nb_samples - take, codec->ch_layout.nb_channels,
                                       codec->sample_fmt);
            }
            if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->data), take) < take) {
                raise("Sample buffer failed");
            }
            frame->pts = pts;
            pts += frame->nb_samples;
            sendFrame(frame);
        }
    }
};

AacFileWriter::AacFileWriter(const QString& path, const QAudioFormat& input, AacSettings settings)
    : _state(std::make_unique<State>(path))
{
    // If open() throws, the already built State is still destroyed, which frees the FFmpeg objects
    // and discards the temporary file.
    _state->input = input;
    _state->settings = settings;
    _state->open();
}

AacFileWriter::~AacFileWriter() = default;

void AacFileWriter::write(QByteArrayView pcm)
{
    State& s = *_state;
    if (s.finished) {
        raise("The recording is finished");
    }
    // For 16-bit stereo a frame is 4 bytes: 10 bytes give 2 frames and leave 2 in partial, and 6
    // more bytes then join them to make 2 further frames.
    const qsizetype frameBytes = s.input.bytesPerFrame();
    // Declared outside the branch because whole is only a view and may point into it until the end
    // of the method.
    QByteArray joined;
    QByteArrayView whole = pcm;
    if (!s.partial.isEmpty()) {
        joined = s.partial + pcm.toByteArray();
        whole = joined;
    }
    const qsizetype frames = whole.size() / frameBytes;
    // In slices, so that the conversion buffer stays small whatever the caller hands in.
    constexpr qsizetype kSliceFrames = 16384;
    for (qsizetype done = 0; done < frames;) {
        const int count = static_cast<int>(std::min(kSliceFrames, frames - done));
        s.convert(reinterpret_cast<const std::uint8_t*>(whole.data() + done * frameBytes), count);
        s.framesIn += count;
        done += count;
        // Encoding after each slice keeps the FIFO below one encoder frame between slices.
        s.encodeAvailable(false);
    }
    s.partial = whole.sliced(frames * frameBytes).toByteArray();
}

// A second call does nothing. The stages are drained from front to back, as each one can still
// release samples into the next: resampler, FIFO, encoder, then the container's index.
void AacFileWriter::finish()
{
    State& s = *_state;
    if (s.finished) {
        return;
    }
    s.convert(nullptr, 0);
    s.encodeAvailable(true);
    s.sendFrame(nullptr);
    int rc = av_write_trailer(s.format);
    if (rc < 0) {
        raise("Could not write the file index", rc);
    }
    // Pushes out what the I/O buffer still holds. The error is read after that, so a failed last
    // write is caught before the file is committed.
    avio_flush(s.io);
    if (s.io->error < 0) {
        raise("Could not write the recording", s.io->error);
    }
    try {
        base::commitDurably(s.file);
    } catch (const base::FileSystemError& e) {
        throw AudioEncodeError(QStringLiteral("Could not save the recording: ") + e.message());
    }
    s.finished = true;
}

// Leaves out bytes still waiting in an incomplete frame.
std::int64_t AacFileWriter::framesWritten() const noexcept
{
    return _state->framesIn;
}

const QString& AacFileWriter::path() const noexcept
{
    return _state->path;
}

} // namespace app
