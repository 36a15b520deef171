/*
 * Shows one picture, video or audio file inside the application and tells the caller when it is
 * closed. Pictures and videos become full-screen routes through pushViewer, audio a bottom sheet.
 * For video and audio a state object owns the player and turns its signals into a single changed
 * signal, on which the widgets re-read the state and redraw; presses and drags go back as toggle
 * or seek calls. A video starts when its screen is first shown, audio while its sheet is being
 * built, and a picture is decoded on a worker thread before it is painted. Widgets that hold a
 * video player or its state use guarded pointers, as the player can go before them.
 */
#include "app/ui/chat/media_viewers.h"

#include "app/generated/app_localizations.h"
#include "app/generated/localizations_scope.h"
#include "app/ui/app_icons.h"
#include "app/ui/shared_sheets.h"
#include "base/errors.h"
#include "base/guarded_continuation.h"
#include "base/isolate_task.h"

#include "mosswick/src/buttons.h"
#include "mosswick/src/icons.h"
#include "mosswick/src/navigator.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QBuffer>
#include <QDebug>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPromise>
#include <QSlider>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace app {

namespace {

constexpr QRgb kPrimary = 0xFF326AFB;
constexpr int kBarHeight = 56;
constexpr int kTitleSize = 16;
constexpr int kBrokenIconSize = 64;
constexpr int kErrorIconSize = 48;
constexpr int kPlayOverlaySize = 72;
constexpr int kAudioButtonSize = 64;
constexpr int kAudioIconSize = 36;
// QSlider holds whole numbers only, so a fraction from 0 to 1 is stored as 0 to 1000: a quarter of
// the way through is 250.
constexpr int kSliderSteps = 1000;

QColor white(double opacity)
{
    QColor c(Qt::white);
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

// Works from any widget placed inside a route, as the route is looked up from the widget; outside
// a route nothing happens.
void closeViewer(QWidget* inside)
{
    if (mosswick::Route* route = mosswick::Route::of(inside)) {
        route->close();
    }
}

// An icon painted in a colour at a size, centred.
class IconPicture final : public QWidget
{
public:
    IconPicture(const mosswick::Icon& icon, int size, QColor color, QWidget* parent = nullptr)
        : QWidget(parent), _icon(icon), _size(size), _color(color)
    {
        setFixedSize(size, size);
        // Lets a press on the icon fall through to the widget below, so a tap on the play mark
        // still toggles the video.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        _icon.paint(p, QRectF(0, 0, _size, _size), _color, layoutDirection());
    }

private:
    mosswick::Icon _icon;
    int _size;
    QColor _color;
};

// The video's progress: played part in the primary colour over the buffered part
// and the track; pressing or dragging seeks.
class VideoProgressBar final : public QWidget
{
public:
    explicit VideoProgressBar(MediaPlayer& player, QWidget* parent = nullptr) : QWidget(parent), _player(&player)
    {
        setObjectName(QStringLiteral("VideoProgressBar"));
        setFixedHeight(24);
        // Every change the player reports repaints the bar; it keeps no position of its own.
        connect(&player, &MediaPlayer::changed, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // The player and the bar are both deleted later, the player possibly first, so a paint can
        // still come when it is gone.
        if (!_player) {
            return;
        }
        QPainter p(this);
        // The track is inset by 16 on both sides. seekTo() relies on the same 16 and 32, so these
        // numbers must change together or presses land beside the painted position.
        const QRectF track(16, height() / 2.0 - 2, width() - 32, 4);
        // The duration is 0 or less while unknown; the played part is then empty instead of a
        // division by zero.
        const std::int64_t duration = _player->durationMs();
        const double played =
            duration > 0 ? std::clamp(double(_player->positionMs()) / double(duration), 0.0, 1.0) : 0.0;
        const QColor surface = QColor::fromRgba(mosswick::AppTheme::of(this).colorScheme.surface);
        QColor trackColor = surface;
        trackColor.setAlphaF(0.2f);
        QColor buffered = surface;
        buffered.setAlphaF(0.35f);
        p.fillRect(track, trackColor);
        // A local file is buffered whole.
        p.fillRect(track, buffered);
        QRectF done = track;
        done.setWidth(track.width() * played);
        // In right-to-left layouts the played part grows from the right end, which seekTo()
        // mirrors.
        if (layoutDirection() == Qt::RightToLeft) {
            done.moveRight(track.right());
        }
        p.fillRect(done, QColor::fromRgba(kPrimary));
    }
    void mousePressEvent(QMouseEvent* event) override { seekTo(event->position().x()); }
    // Mouse tracking is left off, so Qt sends moves only while a button is held: this is the drag.
    void mouseMoveEvent(QMouseEvent* event) override { seekTo(event->position().x()); }

private:
    // Turns a widget x into a time. With a width of 332 the track is 300 wide, so x = 91 gives (91
    // - 16) / 300 = 0.25, and a 60000 ms video seeks to 15000 ms, or to 45000 ms in a
    // right-to-left layout. Presses beyond the ends are clamped to start or end. Without a known
    // duration, or with no room for a track, the press is ignored.
    void seekTo(double x)
    {
        const std::int64_t duration = _player ? _player->durationMs() : 0;
        if (duration <= 0 || width() <= 32) {
            return;
        }
        double fraction = std::clamp((x - 16) / (width() - 32), 0.0, 1.0);
        if (layoutDirection() == Qt::RightToLeft) {
            fraction = 1 - fraction;
        }
        _player->seek(std::llround(fraction * double(duration)));
    }

    // Becomes null by itself once the player is deleted.
    QPointer<MediaPlayer> _player;
};

// The picture at its aspect ratio (16:9 while unknown) with a play mark while not
// playing; a tap toggles playback.
class PlayerView final : public QWidget
{
public:
    // Needs a state whose player() is not null, since the player is used unchecked here; rebuild()
    // creates this view only in that case. Later calls do check, because the player can be
    // released while the view is still waiting for its deletion.
    PlayerView(VideoPlayerState& state, QWidget* parent = nullptr) : QWidget(parent), _state(&state)
    {
        setObjectName(QStringLiteral("VideoPlayerView"));
        MediaPlayer* player = state.player();
        _video = player->videoView(this);
        // Presses on the picture must reach this widget, which handles the tap.
        _video->setAttribute(Qt::WA_TransparentForMouseEvents);
        _mark = new IconPicture(icons::playArrow(), kPlayOverlaySize, white(0.85), this);
        _mark->setObjectName(QStringLiteral("VideoPlayMark"));
        connect(player, &MediaPlayer::changed, this, [this]() { follow(); });
        follow();
    }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }
    void mousePressEvent(QMouseEvent*) override
    {
        if (_state) {
            _state->togglePlayPause();
        }
    }

private:
    // Runs on every player change. Placing again matters as well as the mark, since the video size
    // may become known only after the view was built.
    void follow()
    {
        MediaPlayer* player = _state ? _state->player() : nullptr;
        _mark->setVisible(player && player->state() != MediaPlaybackState::playing);
        place();
    }
    // Fits the video by width first and by height if that is too tall. In an 800 x 400 view a 16:9
    // video would be 450 high, so it becomes 400 high and about 711 wide, with about 44 left free
    // on each side.
    void place()
    {
        MediaPlayer* player = _state ? _state->player() : nullptr;
        const QSize size = player ? player->videoSize() : QSize();
        const double aspect = size.isEmpty() ? 16.0 / 9.0 : double(size.width()) / double(size.height());
        double w = width();
        double h = w / aspect;
        if (h > height()) {
            h = height();
            w = h * aspect;
        }
        _video->setGeometry(QRectF((width() - w) / 2, (height() - h) / 2, w, h).toRect());
        _mark->move((width() - kPlayOverlaySize) / 2, (height() - kPlayOverlaySize) / 2);
        // Keeps the mark above the video widget, its sibling.
        _mark->raise();
    }

    // Guarded like the player: the view may outlive the state for a moment during teardown.
    QPointer<VideoPlayerState> _state;
    QWidget* _video;
    QWidget* _mark;
};

// Puts the screen on the root navigator and returns a future that finishes when the route reports
// its completion. The promise is shared because QPromise cannot be copied while the completion
// callback must be.
template <class Screen> QFuture<void> pushViewer(QWidget* context, Screen* screen)
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    auto* route = new mosswick::PageRoute(screen);
    route->setCompletion([promise](const QVariant&) { promise->finish(); });
    mosswick::Navigator::rootOf(context).push(route);
    // The screens name their frame as focus proxy, so the keyboard focus ends up on the
    // MediaViewerScaffold.
    screen->setFocus();
    return promise->future();
}

} // namespace

// ---- frame

MediaViewerScaffold::MediaViewerScaffold(const AppLocalizations& texts, const QString& title, QWidget* body,
                                         QWidget* parent)
    : QWidget(parent), _body(body)
{
    setObjectName(QStringLiteral("MediaViewerScaffold"));
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new QWidget;
    bar->setFixedHeight(kBarHeight);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 0, 16, 0);
    row->setSpacing(8);
    auto* back = new mosswick::RoundIconButton(mosswick::icons::arrowBack(), texts.closeLabel(),
                                               [this]() { closeViewer(this); });
    back->setObjectName(QStringLiteral("MediaViewerBack"));
    back->setFillColor(Qt::black);
    row->addWidget(back);
    auto* label = new mosswick::TextView(title);
    label->setObjectName(QStringLiteral("MediaViewerTitle"));
    label->setMaxLines(1);
    label->setStyleProvider([](const QWidget* w) {
        return mosswick::AppTheme::of(w).textTheme.titleMedium.withSize(kTitleSize).withColor(Qt::white);
    });
    row->addWidget(label, 1);
    column->addWidget(bar);
    // The stretch gives the body all the height that the bar and an optional bottom widget leave.
    column->addWidget(body, 1);
}

// Replaces the widget under the body; null just removes it. The old one is deleted from the event
// loop and leaves the layout when it is destroyed. The new one is owned by the scaffold through
// the layout.
void MediaViewerScaffold::setBottom(QWidget* bottom)
{
    if (_bottom) {
        _bottom->deleteLater();
    }
    _bottom = bottom;
    if (bottom) {
        // The cast relies on the constructor having installed a QVBoxLayout.
        static_cast<QVBoxLayout*>(layout())->addWidget(bottom);
    }
}

void MediaViewerScaffold::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), Qt::black);
}

// ---- image

QFuture<QImage> decodeImageInWorker(const QByteArray& bytes)
{
    // The bytes are captured by value: QByteArray shares its data, so this copies no picture and
    // keeps the data alive for the worker after the caller has returned.
    return base::runInWorker([bytes]() {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        // Qt's allocation limit stays as it is: a small file that claims a huge
        // picture is refused before anything is allocated.
        QImageReader reader(&buffer);
        // Applies the orientation stored in the file, so a photo taken sideways comes out upright.
        reader.setAutoTransform(true);
        QImage image;
        // A failed read gives a null image, not an exception; ImageCanvas paints that as the
        // broken picture icon.
        if (!reader.read(&image)) {
            return QImage();
        }
        return image;
    });
}

ImagePreviewScreen::ImagePreviewScreen(const AppLocalizations& texts, const QByteArray& bytes, const QString& title,
                                       QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ImagePreviewScreen"));
    // The canvas keeps a reference to this screen and lives in its widget tree, so the two go
    // together.
    _canvas = new ImageCanvas(*this);
    auto* frame = new MediaViewerScaffold(texts, title, _canvas);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(frame);
    setFocusProxy(frame);
    // Decoding starts at once, and until it ends the canvas stays black. The image and _decoded
    // are set together before the repaint, because a null image means "not ready" before decoding
    // and "broken" after it.
    decodeImageInWorker(bytes).then(base::continuationContext(), base::whileAlive(this, [this](const QImage& image) {
                                        _image = image;
                                        _decoded = true;
                                        _canvas->update();
                                        emit decodeFinished();
                                    }));
}

ImageCanvas::ImageCanvas(const ImagePreviewScreen& screen, QWidget* parent) : QWidget(parent), _screen(screen)
{
    setObjectName(QStringLiteral("ImageCanvas"));
}

// Zoom 1 is the picture fitted to the view and the smallest allowed. Coming back to it also drops
// the drag offset, so the picture is centred again.
void ImageCanvas::setZoom(double zoom)
{
    _zoom = std::clamp(zoom, 1.0, kImageMaxZoom);
    if (_zoom == 1) {
        _offset = {};
    }
    update();
}

void ImageCanvas::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (!_screen.decoded()) {
        return;
    }
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QImage& image = _screen.image();
    if (image.isNull()) {
        const QRectF box((width() - kBrokenIconSize) / 2.0, (height() - kBrokenIconSize) / 2.0, kBrokenIconSize,
                         kBrokenIconSize);
        icons::brokenImage().paint(p, box, white(0.5), layoutDirection());
        return;
    }
    // A 4000 x 3000 picture in an 800 x 800 view is fitted to 800 x 600; at zoom 2 it is 1600 x
    // 1200 and starts at (-400, -200), to which the drag offset is added. The fit is worked out on
    // each paint, so resizing the view needs no extra step.
    const QSizeF fitted = QSizeF(image.size()).scaled(size(), Qt::KeepAspectRatio) * _zoom;
    const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2) + _offset, fitted);
    p.drawImage(target, image);
}

void ImageCanvas::wheelEvent(QWheelEvent* event)
{
    // Qt reports 120 units for one notch of a usual wheel. One notch up multiplies the zoom by
    // 1.25 and three by about 1.95; finer devices send parts of a notch and get a matching part of
    // the step.
    const double steps = event->angleDelta().y() / 120.0;
    setZoom(_zoom * std::pow(1.25, steps));
    event->accept();
}

void ImageCanvas::mousePressEvent(QMouseEvent* event)
{
    _dragFrom = event->position();
}

void ImageCanvas::mouseMoveEvent(QMouseEvent* event)
{
    // At the fitted size there is nothing outside the view to drag in.
    if (_zoom <= 1) {
        return;
    }
    _offset += event->position() - _dragFrom;
    // Each move adds only the distance since the previous one, so the starting point has to follow
    // the pointer.
    _dragFrom = event->position();
    // The picture's edge goes no further than the view's middle.
    const QSizeF fitted = QSizeF(_screen.image().size()).scaled(size(), Qt::KeepAspectRatio) * _zoom;
    // The limit is half of what sticks out on each axis. A picture of 1600 x 1200 in an 800 x 800
    // view may move 400 sideways and 200 up or down, which brings its edge exactly to the view's
    // edge. An axis that fits has the limit 0 and stays centred.
    const double maxX = std::max(0.0, (fitted.width() - width()) / 2);
    const double maxY = std::max(0.0, (fitted.height() - height()) / 2);
    _offset = {std::clamp(_offset.x(), -maxX, maxX), std::clamp(_offset.y(), -maxY, maxY)};
    update();
}

void ImageCanvas::mouseDoubleClickEvent(QMouseEvent*)
{
    // Any zoom above 1 goes back to the fitted size; from there a double click doubles it.
    setZoom(_zoom > 1 ? 1 : 2);
}

// ---- video

VideoPlayerState::VideoPlayerState(const MediaViewerServices& services, QString file, QObject* parent)
    : QObject(parent), _services(services), _file(std::move(file))
{}

VideoPlayerState::~VideoPlayerState()
{
    close();
}

// Starts the player once in the life of this object: later calls do nothing, even after a failure
// or close(). _busy stays true until settle(), fail() or close() ends the starting phase, and it
// decides whether a player signal goes to settle() or is just passed on.
void VideoPlayerState::start()
{
    if (_started || _busy) {
        return;
    }
    _started = true;
    _busy = true;
    try {
        _player = _services.players();
        // Connected before load(), so a result reported while loading is not missed.
        connect(_player.get(), &MediaPlayer::changed, this, [this]() {
            if (_busy) {
                settle();
            } else {
                emit changed();
            }
        });
        _timeout = _services.timers.startOneShot(kVideoInitTimeout, [this]() {
            // fail() leaves the timer running, so it may still fire after an earlier failure;
            // _busy is false by then and nothing happens.
            if (_busy) {
                fail(QStringLiteral("TimeoutException: the player did not start within 12 s"), true);
            }
        });
        _player->load(_file);
        // Covers a player that is loaded or has failed by the time load() returns. If its signal
        // has already settled the start, this call returns at once.
        settle();
    } catch (const std::exception& error) {
        fail(QString::fromUtf8(error.what()), true);
    }
    emit changed();
}

// Ends the starting phase if the player has an outcome, and otherwise leaves it waiting for the
// next signal or the timeout. An error is looked at before loaded(), so a player that reports both
// counts as failed.
void VideoPlayerState::settle()
{
    if (!_busy || !_player) {
        return;
    }
    if (const std::optional<QString> error = _player->error()) {
        fail(error->isEmpty() ? QStringLiteral("unsupported") : *error, false);
        return;
    }
    if (!_player->loaded()) {
        return;
    }
    // The flags change before play(), because play() may emit changed at once and must then find
    // the start finished.
    _busy = false;
    _ready = true;
    _timeout.reset();
    _player->setLooping(false);
    _player->play();
    emit changed();
}

// Errors reported by the player itself come with logIt false; exceptions and the timeout are
// logged. The state is complete before changed is emitted, since the screen reads it in that
// signal.
void VideoPlayerState::fail(const QString& text, bool logIt)
{
    if (logIt) {
        qDebug().noquote() << kVideoInitFailedLine.toString() + text + QLatin1Char('\n') + text;
    }
    releasePlayer();
    _busy = false;
    _failed = true;
    _failureText = text;
    emit changed();
}

// Lets go of the player and can be called again without effect. Disconnecting comes first, so that
// pausing and muting cannot call back into this object.
void VideoPlayerState::releasePlayer()
{
    _ready = false;
    if (_player) {
        disconnect(_player.get(), nullptr, this, nullptr);
        // The release goes on even when the player refuses these.
        try {
            _player->pause();
            _player->setVolume(0);
        } catch (...) {
        }
        // Later: this may run inside the player's own signal.
        _player.release()->deleteLater();
    }
}

// Emits nothing, so the screen's destructor can call it without setting off a rebuild.
void VideoPlayerState::close()
{
    releasePlayer();
    _timeout.reset();
    _busy = false;
}

void VideoPlayerState::togglePlayPause()
{
    if (MediaPlayer* p = player()) {
        if (p->state() == MediaPlaybackState::playing) {
            p->pause();
        } else {
            p->play();
        }
    }
}

// False covers all the ways it can go wrong: no opener given, an opener that reports failure, or
// one that throws. The caller then needs only one error message.
bool VideoPlayerState::openWithSystem() const
{
    try {
        return _services.openWithSystem && _services.openWithSystem(_file);
    } catch (const std::exception&) {
        return false;
    }
}

FullscreenVideoScreen::FullscreenVideoScreen(std::shared_ptr<const AppLocalizations> texts,
                                             const MediaViewerServices& services, const QString& file,
                                             const QString& title, QWidget* parent)
    : QWidget(parent), _texts(std::move(texts)), _state(new VideoPlayerState(services, file, this))
{
    setObjectName(QStringLiteral("FullscreenVideoScreen"));
    _stack = new QWidget;
    new QVBoxLayout(_stack);
    _stack->layout()->setContentsMargins(0, 0, 0, 0);
    _frame = new MediaViewerScaffold(*_texts, title, _stack);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(_frame);
    setFocusProxy(_frame);
    connect(_state, &VideoPlayerState::changed, this, &FullscreenVideoScreen::rebuild);
    // Shows the empty waiting view; the player itself is started by the first showEvent().
    rebuild();
}

FullscreenVideoScreen::~FullscreenVideoScreen()
{
    // The player goes before the video widget it draws into.
    _state->close();
}

void FullscreenVideoScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Show events can come again, for example after hiding; start() ignores the repeats.
    _state->start();
}

// Builds the view that fits the state: the error panel, the waiting area, or the video with its
// progress bar. It runs on every changed signal.
void FullscreenVideoScreen::rebuild()
{
    const bool player = _state->player() != nullptr;
    // Signals keep coming during playback. The existing view follows the player by itself, and
    // building it anew each time would throw away the video widget and break off a drag on the
    // bar.
    if (player && _showingPlayer) {
        return;
    }
    _showingPlayer = player;
    QLayout* layout = _stack->layout();
    // takeAt() hands over the layout item but not the widget in it, so each is released
    // separately. The progress bar sits in the frame, not in this layout, and is removed through
    // setBottom().
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->deleteLater();
        }
        delete item;
    }
    _frame->setBottom(nullptr);
    const auto& texts = _texts;
    if (_state->failed()) {
        auto* panel = new QWidget;
        panel->setObjectName(QStringLiteral("VideoErrorPanel"));
        auto* column = new QVBoxLayout(panel);
        column->setAlignment(Qt::AlignCenter);
        column->setSpacing(16);
        column->addWidget(new IconPicture(icons::errorOutline(), kErrorIconSize, white(0.85)), 0, Qt::AlignCenter);
        auto* text = new mosswick::TextView(texts->fileOpenFailed());
        text->setAlignment(Qt::AlignCenter);
        text->setStyleProvider(
            [](const QWidget* w) { return mosswick::AppTheme::of(w).textTheme.bodyLarge.withColor(Qt::white); });
        column->addWidget(text);
        // The button's action holds a guarded pointer, so it does nothing if the screen has gone.
        QPointer<FullscreenVideoScreen> self(this);
        auto* play = new mosswick::PrimaryButton(texts->mediaPlayAction(), [self]() {
            if (self && !self->_state->openWithSystem()) {
                return showErrorSheet(self, l10n(self)->fileOpenFailed());
            }
            return QtFuture::makeReadyFuture();
        });
        play->setObjectName(QStringLiteral("VideoPlayExternally"));
        play->setIcon(icons::openInNew());
        play->setExpand(false);
        column->addWidget(play, 0, Qt::AlignCenter);
        layout->addWidget(panel);
        return;
    }
    if (!player) {
        auto* waiting = new QWidget;
        waiting->setObjectName(QStringLiteral("VideoStarting"));
        layout->addWidget(waiting);
        return;
    }
    layout->addWidget(new PlayerView(*_state));
    // Reached only with a player present, which both the view and the bar require.
    _frame->setBottom(new VideoProgressBar(*_state->player()));
}

// ---- audio

AudioPlayerState::AudioPlayerState(std::unique_ptr<MediaPlayer> player, QObject* parent)
    : QObject(parent), _player(std::move(player))
{
    // The first error marks the state as failed for good and is logged once; later signals are
    // still passed on.
    connect(_player.get(), &MediaPlayer::changed, this, [this]() {
        if (!_failed && _player->error()) {
            _failed = true;
            qDebug().noquote() << kAudioLoadFailedLine.toString() + *_player->error() + QLatin1Char('\n') +
                                      *_player->error();
        }
        emit changed();
    });
}

AudioPlayerState::~AudioPlayerState()
{
    // The player is destroyed after this body has run; a signal from it must not reach a
    // half-destroyed state.
    disconnect(_player.get(), nullptr, this, nullptr);
}

// Asks for playback right after loading, without waiting for it to finish. An exception is turned
// into the same failed state as an error reported by signal.
void AudioPlayerState::open(const QString& file)
{
    try {
        _player->load(file);
        _player->play();
    } catch (const std::exception& error) {
        _failed = true;
        qDebug().noquote() << kAudioLoadFailedLine.toString() + QString::fromUtf8(error.what());
        emit changed();
    }
}

std::int64_t AudioPlayerState::durationMs() const
{
    // A negative duration from the player counts as 0, which the clamp in positionMs() needs as a
    // valid upper bound.
    return std::max<std::int64_t>(0, _player->durationMs());
}

// Keeps the time text and the slider within the track: 61000 ms reported for a 60000 ms file gives
// 60000, and with an unknown duration the position is 0.
std::int64_t AudioPlayerState::positionMs() const
{
    return std::clamp<std::int64_t>(_player->positionMs(), 0, durationMs());
}

void AudioPlayerState::toggle()
{
    switch (_player->state()) {
    // A finished file has to be wound back before it can be played again.
    case MediaPlaybackState::completed:
        _player->seek(0);
        _player->play();
        return;
    case MediaPlaybackState::playing:
        _player->pause();
        return;
    case MediaPlaybackState::paused:
    case MediaPlaybackState::stopped:
        _player->play();
        return;
    }
}

double AudioPlayerState::sliderValue() const
{
    const std::int64_t duration = durationMs();
    return duration > 0 ? std::clamp(double(positionMs()) / double(duration), 0.0, 1.0) : 0.0;
}

// The reverse of sliderValue(): 0.25 of a 60000 ms file seeks to 15000 ms. Ignored while the
// slider is disabled.
void AudioPlayerState::seekToFraction(double value)
{
    if (!sliderEnabled()) {
        return;
    }
    _player->seek(std::llround(double(durationMs()) * std::clamp(value, 0.0, 1.0)));
}

QString AudioPlayerState::timeText() const
{
    return formatPlaybackTime(positionMs()) + QStringLiteral(" / ") + formatPlaybackTime(durationMs());
}

bool AudioPlayerState::showsPause() const
{
    return _player->state() == MediaPlaybackState::playing;
}

// Builds the failure text and the player controls together; refresh() decides which of them is
// visible.
AudioPlayerSheet::AudioPlayerSheet(const AppLocalizations& texts, std::unique_ptr<MediaPlayer> player,
                                   const QString& file, const QString& title, QWidget* parent)
    : QWidget(parent), _state(new AudioPlayerState(std::move(player), this))
{
    setObjectName(QStringLiteral("AudioPlayerSheet"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 16);
    _failedText = new mosswick::TextView(texts.fileOpenFailed());
    _failedText->setObjectName(QStringLiteral("AudioFailed"));
    _failedText->setAlignment(Qt::AlignCenter);
    column->addWidget(_failedText);
    _playing = new QWidget;
    auto* body = new QVBoxLayout(_playing);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(12);
    auto* name = new mosswick::TextView(title);
    name->setObjectName(QStringLiteral("AudioTitle"));
    name->setMaxLines(1);
    name->setAlignment(Qt::AlignCenter);
    name->setStyleProvider([](const QWidget* w) { return mosswick::AppTheme::of(w).textTheme.titleMedium; });
    body->addWidget(name);
    // Two buttons, one shown: play while stopped, paused or completed, pause while playing.
    auto* buttons = new QWidget;
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    for (const bool pause : {false, true}) {
        auto* button = new mosswick::RoundIconButton(pause ? icons::pause() : icons::playArrow(),
                                                     pause ? texts.mediaStopAction() : texts.mediaPlayAction(),
                                                     [this]() { _state->toggle(); });
        button->setObjectName(pause ? QStringLiteral("AudioPause") : QStringLiteral("AudioPlay"));
        button->setDiameter(kAudioButtonSize);
        button->setIconSize(kAudioIconSize);
        button->setFillColor(QColor::fromRgba(kPrimary));
        buttonRow->addWidget(button, 0, Qt::AlignCenter);
        (pause ? _pause : _play) = button;
    }
    body->addWidget(buttons, 0, Qt::AlignCenter);
    _slider = new QSlider(Qt::Horizontal);
    _slider->setObjectName(QStringLiteral("AudioSlider"));
    _slider->setRange(0, kSliderSteps);
    QPalette palette = _slider->palette();
    palette.setColor(QPalette::Highlight, QColor::fromRgba(kPrimary));
    _slider->setPalette(palette);
    // sliderMoved comes only from the user's drag, not from setValue(), so refresh() moving the
    // handle does not cause a seek.
    connect(_slider, &QSlider::sliderMoved, this,
            [this](int value) { _state->seekToFraction(double(value) / kSliderSteps); });
    body->addWidget(_slider);
    _time = new mosswick::TextView;
    _time->setObjectName(QStringLiteral("AudioTime"));
    _time->setAlignment(Qt::AlignCenter);
    // Keeps the position before the duration in right-to-left languages too.
    _time->setForceLeftToRight(true);
    _time->setStyleProvider([](const QWidget* w) {
        const mosswick::AppTheme& theme = mosswick::AppTheme::of(w);
        return theme.textTheme.bodyMedium.withColor(QColor::fromRgba(theme.colorScheme.onSurfaceVariant));
    });
    body->addWidget(_time);
    column->addWidget(_playing);
    // Connected before open(), which can fail at once. The refresh() at the end sets the first
    // state even if no signal came.
    connect(_state, &AudioPlayerState::changed, this, &AudioPlayerSheet::refresh);
    _state->open(file);
    refresh();
}

// Copies the whole state into the widgets on each change. After a failure the controls are hidden,
// so they are left as they are.
void AudioPlayerSheet::refresh()
{
    const bool failed = _state->failed();
    _failedText->setVisible(failed);
    _playing->setVisible(!failed);
    if (failed) {
        return;
    }
    _pause->setVisible(_state->showsPause());
    _play->setVisible(!_state->showsPause());
    _slider->setEnabled(_state->sliderEnabled());
    // During a drag the handle belongs to the user, and setting it would pull it back to the
    // playing position. The time text goes on following the player.
    if (!_slider->isSliderDown()) {
        const QSignalBlocker quiet(_slider);
        _slider->setValue(static_cast<int>(std::lround(_state->sliderValue() * kSliderSteps)));
    }
    _time->setText(_state->timeText());
}

QFuture<void> openImagePreview(QWidget* context, const QByteArray& bytes, const QString& title)
{
    return pushViewer(context, new ImagePreviewScreen(*l10n(context), bytes, title));
}

QFuture<void> openVideoPreview(QWidget* context, const MediaViewerServices& services, const QString& file,
                               const QString& title)
{
    // The video screen shares ownership of the texts because rebuild() needs them later; the
    // picture screen reads them only while it is being built.
    return pushViewer(context, new FullscreenVideoScreen(l10n(context), services, file, title));
}

QFuture<void> showAudioPlayerSheet(QWidget* context, const MediaViewerServices& services, const QString& file,
                                   const QString& title)
{
    // The factory is copied, so the sheet's builder does not depend on the caller's services
    // object. The player is made only when the builder runs, and the sheet's state then owns it.
    MediaPlayerFactory players = services.players;
    return QFuture<void>(mosswick::showAppBottomSheet(context, [players, file, title](QWidget* host) {
        return new mosswick::AppBottomSheetBody(new AudioPlayerSheet(*l10n(host), players(), file, title));
    }));
}

} // namespace app
