#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QImage>

class QAudioOutput;
class QMediaPlayer;
class QVideoSink;

// Playback of one local audio or video file, as every screen that plays media
// sees it: the viewers, the audio chip, the conversations. Tests use a fake.
namespace app {

// The latest frame of a video sink, scaled into the widget at its aspect ratio:
// the picture of a played video and of the camera's preview.
class VideoFrameView final : public QWidget
{
    Q_OBJECT

public:
    explicit VideoFrameView(QWidget* parent = nullptr);
    [[nodiscard]] QVideoSink* sink() const { return _sink; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVideoSink* _sink;
    QImage _image;
};

enum class MediaPlaybackState
{
    stopped,
    playing,
    paused,
    // Played to the end; play() starts again from where the position stands.
    completed,
};

class MediaPlayer : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~MediaPlayer() override;

    // Starts loading the file; `loaded` or `error` change once it is known.
    virtual void load(const QString& path) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual void seek(std::int64_t positionMs) = 0;
    // 0 to 1.
    virtual void setVolume(double volume) = 0;
    // Off by default.
    virtual void setLooping(bool looping) = 0;

    [[nodiscard]] virtual bool loaded() const = 0;
    [[nodiscard]] virtual MediaPlaybackState state() const = 0;
    [[nodiscard]] virtual std::int64_t positionMs() const = 0;
    // 0 while unknown.
    [[nodiscard]] virtual std::int64_t durationMs() const = 0;
    // The player's description of a failure, once one happened.
    [[nodiscard]] virtual std::optional<QString> error() const = 0;
    // The picture's size; empty for audio and while unknown.
    [[nodiscard]] virtual QSize videoSize() const = 0;
    // A widget that shows the picture, made once and owned by `parent`.
    [[nodiscard]] virtual QWidget* videoView(QWidget* parent) = 0;

signals:
    // After every change of what the queries above answer.
    void changed();
};

using MediaPlayerFactory = std::function<std::unique_ptr<MediaPlayer>()>;

// Qt Multimedia's player with an audio output, and once asked a widget that
// paints the frames of its video sink.
class QtMediaPlayer final : public MediaPlayer
{
    Q_OBJECT

public:
    explicit QtMediaPlayer(QObject* parent = nullptr);
    ~QtMediaPlayer() override;

    void load(const QString& path) override;
    void play() override;
    void pause() override;
    void stop() override;
    void seek(std::int64_t positionMs) override;
    void setVolume(double volume) override;
    void setLooping(bool looping) override;

    [[nodiscard]] bool loaded() const override { return _loaded; }
    [[nodiscard]] MediaPlaybackState state() const override;
    [[nodiscard]] std::int64_t positionMs() const override;
    [[nodiscard]] std::int64_t durationMs() const override;
    [[nodiscard]] std::optional<QString> error() const override { return _error; }
    [[nodiscard]] QSize videoSize() const override;
    [[nodiscard]] QWidget* videoView(QWidget* parent) override;

    [[nodiscard]] static MediaPlayerFactory factory();

private:
    QMediaPlayer* _player;
    QAudioOutput* _audio;
    QPointer<QWidget> _video;
    bool _loaded = false;
    bool _completed = false;
    std::optional<QString> _error;
};

// "mm:ss" of whole minutes (two digits at least, above 59 too) and seconds.
[[nodiscard]] QString formatPlaybackTime(std::int64_t ms);

} // namespace app
