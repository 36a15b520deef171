#pragma once

#include "app/ui/chat/media_player.h"
#include "base/clock.h"

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringView>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace mosswick {
class TextView;
class RoundIconButton;
} // namespace mosswick

class QSlider;

// The viewers of decrypted media: the black frame of the full-window ones, the
// image viewer, the video player and the audio sheet.
namespace app {

class AppLocalizations;

inline constexpr QStringView kVideoInitFailedLine = u"[FullscreenVideo] init failed: ";
inline constexpr QStringView kAudioLoadFailedLine = u"[media_preview] audio load failed: ";
inline constexpr std::chrono::milliseconds kVideoInitTimeout{12'000};
inline constexpr double kImageMaxZoom = 6;

// What the players stand on.
struct MediaViewerServices
{
    base::TimerService& timers;
    MediaPlayerFactory players;
    // Hands a file to the desktop's program for it; true when that was done.
    std::function<bool(const QString& path)> openWithSystem;
};

// A black page: a bar with a back button and the title in white, the body, and an
// optional bottom area. The back button and Escape close it.
class MediaViewerScaffold final : public QWidget
{
    Q_OBJECT

public:
    MediaViewerScaffold(const AppLocalizations& texts, const QString& title, QWidget* body, QWidget* parent = nullptr);
    // Replaces the bottom area (null: none).
    void setBottom(QWidget* bottom);
    [[nodiscard]] QWidget* body() const { return _body; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* _body;
    QPointer<QWidget> _bottom;
};

// Decodes an image in a worker under Qt's allocation limit: a picture that does
// not decode, or claims more than the limit allows, is a null image.
[[nodiscard]] QFuture<QImage> decodeImageInWorker(const QByteArray& bytes);

class ImageCanvas;

// The frame with the picture, centred, panned by dragging and zoomed by the wheel
// up to six times; a broken-image icon for what does not decode.
class ImagePreviewScreen final : public QWidget
{
    Q_OBJECT

public:
    ImagePreviewScreen(const AppLocalizations& texts, const QByteArray& bytes, const QString& title,
                       QWidget* parent = nullptr);

    [[nodiscard]] bool decoded() const { return _decoded; }
    // Decoded, and nothing to show: the broken-image icon stands there.
    [[nodiscard]] bool broken() const { return _decoded && _image.isNull(); }
    [[nodiscard]] const QImage& image() const { return _image; }
    [[nodiscard]] ImageCanvas& canvas() const { return *_canvas; }

signals:
    void decodeFinished();

private:
    QImage _image;
    bool _decoded = false;
    ImageCanvas* _canvas;
};

// The picture's view: zoom 1 fits the picture into the view.
class ImageCanvas final : public QWidget
{
    Q_OBJECT

public:
    explicit ImageCanvas(const ImagePreviewScreen& screen, QWidget* parent = nullptr);
    [[nodiscard]] double zoom() const { return _zoom; }
    // Kept within 1 to 6.
    void setZoom(double zoom);

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    const ImagePreviewScreen& _screen;
    double _zoom = 1;
    QPointF _offset;
    QPointF _dragFrom;
};

// The video player's start-up and its state: starting, then failed or ready.
class VideoPlayerState final : public QObject
{
    Q_OBJECT

public:
    VideoPlayerState(const MediaViewerServices& services, QString file, QObject* parent = nullptr);
    ~VideoPlayerState() override;

    // Once: makes the player, loads the file and waits for it at most 12 s.
    void start();
    // Pause and silence, then release the player.
    void close();
    void togglePlayPause();
    // Hands the file to the desktop; false when that failed.
    [[nodiscard]] bool openWithSystem() const;

    [[nodiscard]] bool busy() const { return _busy; }
    [[nodiscard]] bool failed() const { return _failed; }
    [[nodiscard]] const QString& failureText() const { return _failureText; }
    [[nodiscard]] MediaPlayer* player() const { return _ready ? _player.get() : nullptr; }
    [[nodiscard]] const QString& file() const { return _file; }

signals:
    void changed();

private:
    void settle();
    void fail(const QString& text, bool logIt);
    void releasePlayer();

    MediaViewerServices _services;
    QString _file;
    std::unique_ptr<MediaPlayer> _player;
    std::unique_ptr<base::Timer> _timeout;
    bool _started = false;
    bool _busy = false;
    bool _ready = false;
    bool _failed = false;
    QString _failureText;
};

class FullscreenVideoScreen final : public QWidget
{
    Q_OBJECT

public:
    FullscreenVideoScreen(std::shared_ptr<const AppLocalizations> texts, const MediaViewerServices& services,
                          const QString& file, const QString& title, QWidget* parent = nullptr);
    ~FullscreenVideoScreen() override;
    [[nodiscard]] VideoPlayerState& state() { return *_state; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();

    std::shared_ptr<const AppLocalizations> _texts;
    VideoPlayerState* _state;
    MediaViewerScaffold* _frame;
    QWidget* _stack = nullptr;
    bool _showingPlayer = false;
};

// The audio sheet's player and its derived texts.
class AudioPlayerState final : public QObject
{
    Q_OBJECT

public:
    AudioPlayerState(std::unique_ptr<MediaPlayer> player, QObject* parent = nullptr);
    ~AudioPlayerState() override;

    // Loads the file and plays it; a failure shows the failed state.
    void open(const QString& file);
    // Completed: from the start; playing: pause; else play.
    void toggle();
    // 0 to 1 of the duration; moving the slider seeks.
    [[nodiscard]] double sliderValue() const;
    [[nodiscard]] bool sliderEnabled() const { return durationMs() >= 1; }
    void seekToFraction(double value);
    // "position / duration".
    [[nodiscard]] QString timeText() const;
    [[nodiscard]] bool showsPause() const;
    [[nodiscard]] bool failed() const { return _failed; }
    [[nodiscard]] std::int64_t durationMs() const;
    [[nodiscard]] std::int64_t positionMs() const;
    [[nodiscard]] MediaPlayer& player() const { return *_player; }

signals:
    void changed();

private:
    std::unique_ptr<MediaPlayer> _player;
    bool _failed = false;
};

class AudioPlayerSheet final : public QWidget
{
    Q_OBJECT

public:
    AudioPlayerSheet(const AppLocalizations& texts, std::unique_ptr<MediaPlayer> player, const QString& file,
                     const QString& title, QWidget* parent = nullptr);
    [[nodiscard]] AudioPlayerState& state() { return *_state; }

private:
    void refresh();

    AudioPlayerState* _state;
    QWidget* _playing = nullptr;
    mosswick::TextView* _failedText = nullptr;
    mosswick::RoundIconButton* _play = nullptr;
    mosswick::RoundIconButton* _pause = nullptr;
    QSlider* _slider = nullptr;
    mosswick::TextView* _time = nullptr;
};

// The viewers on the window's top-level navigation; each completes when closed.
QFuture<void> openImagePreview(QWidget* context, const QByteArray& bytes, const QString& title);
QFuture<void> openVideoPreview(QWidget* context, const MediaViewerServices& services, const QString& file,
                               const QString& title);
QFuture<void> showAudioPlayerSheet(QWidget* context, const MediaViewerServices& services, const QString& file,
                                   const QString& title);

} // namespace app
