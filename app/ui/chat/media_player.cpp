/*
 * Plays one local file through Qt Multimedia behind a small interface with a single change signal.
 * The player's signals update the loaded, completed and error fields and raise changed(), upon
 * which a listener can ask for state, position or duration again. State is worked out at each
 * query from Qt's playback state and the completed flag, because Qt reports a finished file just
 * as stopped. Video frames go from a sink to a widget that keeps the latest one as an image and
 * paints it centred.
 */
#include "app/ui/chat/media_player.h"

#include <QAudioOutput>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QPainter>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>

namespace app {

VideoFrameView::VideoFrameView(QWidget* parent) : QWidget(parent), _sink(new QVideoSink(this))
{
    connect(_sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
        _image = frame.toImage();
        update();
    });
}

void VideoFrameView::paintEvent(QPaintEvent*)
{
    if (_image.isNull()) {
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Fits the picture inside the widget and centres it: a frame of 1920 by 1080 in a widget of
    // 400 by 400 becomes 400 by 225, starting 87.5 from the top.
    const QSizeF fitted = QSizeF(_image.size()).scaled(size(), Qt::KeepAspectRatio);
    p.drawImage(QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted), _image);
}

MediaPlayer::~MediaPlayer() = default;

QtMediaPlayer::QtMediaPlayer(QObject* parent)
    : MediaPlayer(parent), _player(new QMediaPlayer(this)), _audio(new QAudioOutput(this))
{
    _player->setAudioOutput(_audio);
    connect(_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        switch (status) {
        case QMediaPlayer::LoadedMedia:
        case QMediaPlayer::BufferedMedia:
        case QMediaPlayer::BufferingMedia:
            _loaded = true;
            break;
        case QMediaPlayer::EndOfMedia:
            _loaded = true;
            _completed = true;
            break;
        case QMediaPlayer::InvalidMedia:
            // errorOccurred may have stored a text already; that one is kept.
            if (!_error) {
                _error = _player->errorString().isEmpty() ? QStringLiteral("invalid media") : _player->errorString();
            }
            break;
        case QMediaPlayer::NoMedia:
        case QMediaPlayer::LoadingMedia:
        case QMediaPlayer::StalledMedia:
            break;
        }
        emit changed();
    });
    connect(_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString& text) {
        _error = text.isEmpty() ? QStringLiteral("unsupported") : text;
        emit changed();
    });
    connect(_player, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
        if (state == QMediaPlayer::PlayingState) {
            _completed = false;
        }
        emit changed();
    });
    connect(_player, &QMediaPlayer::positionChanged, this, &MediaPlayer::changed);
    connect(_player, &QMediaPlayer::durationChanged, this, &MediaPlayer::changed);
    connect(_player, &QMediaPlayer::metaDataChanged, this, &MediaPlayer::changed);
}

QtMediaPlayer::~QtMediaPlayer()
{
    // The player goes before its outputs so that it never renders into a deleted sink.
    disconnect(_player, nullptr, this, nullptr);
    // The signals are cut before this, so stopping does not raise changed() during destruction.
    _player->stop();
    delete _player;
    _player = nullptr;
}

void QtMediaPlayer::load(const QString& path)
{
    // Cleared before the source is set, because setting it may already bring a status or an error
    // for the new file.
    _loaded = false;
    _completed = false;
    _error.reset();
    _player->setSource(QUrl::fromLocalFile(path));
    emit changed();
}

void QtMediaPlayer::play()
{
    _player->play();
}

void QtMediaPlayer::pause()
{
    _player->pause();
}

void QtMediaPlayer::stop()
{
    _player->stop();
}

void QtMediaPlayer::seek(std::int64_t positionMs)
{
    // Leaves the end-of-file state: after a seek, a finished player reports stopped until it plays
    // again.
    _completed = false;
    _player->setPosition(positionMs);
}

void QtMediaPlayer::setVolume(double volume)
{
    _audio->setVolume(static_cast<float>(std::clamp(volume, 0.0, 1.0)));
}

void QtMediaPlayer::setLooping(bool looping)
{
    _player->setLoops(looping ? QMediaPlayer::Infinite : 1);
}

MediaPlaybackState QtMediaPlayer::state() const
{
    switch (_player->playbackState()) {
    case QMediaPlayer::PlayingState:
        return MediaPlaybackState::playing;
    case QMediaPlayer::PausedState:
        return MediaPlaybackState::paused;
    case QMediaPlayer::StoppedState:
        break;
    }
    return _completed ? MediaPlaybackState::completed : MediaPlaybackState::stopped;
}

std::int64_t QtMediaPlayer::positionMs() const
{
    return _player->position();
}

std::int64_t QtMediaPlayer::durationMs() const
{
    return std::max<std::int64_t>(0, _player->duration());
}

QSize QtMediaPlayer::videoSize() const
{
    // Without this metadata the empty variant converts to an invalid size, which counts as empty.
    return _player->metaData().value(QMediaMetaData::Resolution).toSize();
}

QWidget* QtMediaPlayer::videoView(QWidget* parent)
{
    // The parent counts only for the call that makes the view. Once that view is destroyed the
    // QPointer is null, and the next call makes a new one with its own sink.
    if (!_video) {
        auto* view = new VideoFrameView(parent);
        _player->setVideoSink(view->sink());
        // The view may go first: the player then stops drawing into its sink.
        connect(view, &QObject::destroyed, this, [this]() {
            if (_player) {
                _player->setVideoSink(nullptr);
            }
        });
        _video = view;
    }
    return _video;
}

MediaPlayerFactory QtMediaPlayer::factory()
{
    return []() -> std::unique_ptr<MediaPlayer> { return std::make_unique<QtMediaPlayer>(); };
}

QString formatPlaybackTime(std::int64_t ms)
{
    // Negative times count as 0 and parts of a second are cut off: 65,999 ms gives 01:05 and
    // 3,725,000 ms gives 62:05.
    const std::int64_t seconds = std::max<std::int64_t>(0, ms) / 1000;
    return QStringLiteral("%1:%2")
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace app
