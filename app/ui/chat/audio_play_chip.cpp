/*
 * Plays one audio file inside a chip, with a pie sector drawn over it for the part already heard.
 * The first show asks the AudioSource for a file, the answer goes to the player, and the player's
 * change signal drives refresh(), which moves the chip from waiting to ready or failed and redraws
 * icon, label and sector. Taps do something only once the player reports the file loaded. A file
 * the source handed out goes back through its release function, if it has one, either from the
 * destructor or from the load continuation when the chip has already gone.
 */
#include "app/ui/chat/audio_play_chip.h"

#include "app/generated/app_localizations.h"
#include "app/generated/localizations_scope.h"
#include "app/ui/app_icons.h"
#include "app/utils/error_text.h"
#include "base/guarded_continuation.h"

#include "mosswick/src/buttons.h"
#include "mosswick/src/theme.h"

#include <QDebug>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <exception>
#include <numbers>

namespace app {

double playSectorFraction(std::int64_t positionMs, std::int64_t durationMs)
{
    if (durationMs < 1) {
        return 0;
    }
    // Position 1000 of 4000 gives 0.25; position 5000 of 4000 is cut to 4000 and gives 1, and a
    // negative position is clamped to 0.
    const std::int64_t position = std::min(positionMs, durationMs);
    return std::clamp(static_cast<double>(position) / static_cast<double>(durationMs), 0.0, 1.0);
}

QPainterPath playSectorPath(const QRectF& chip, double fraction)
{
    QPainterPath path;
    if (fraction <= 0) {
        return path;
    }
    // Twice the longest side makes the radius that whole side, so the arc lies outside the
    // corners: a 100 by 40 chip gets radius 100, while its corners are about 54 from the centre.
    const double side = 2 * std::max(chip.width(), chip.height());
    const QRectF oval(chip.center().x() - side / 2, chip.center().y() - side / 2, side, side);
    path.moveTo(chip.center());
    // Qt counts angles counter-clockwise from three o'clock: the top is 90°, clockwise is negative.
    path.arcTo(oval, 90, -360 * std::min(fraction, 1.0));
    path.closeSubpath();
    return path;
}

// The played part over the chip, cut to its rounded corners; takes no taps.
class AudioPlayChip::Sector final : public QWidget
{
public:
    explicit Sector(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("AudioPlaySector"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setFraction(double fraction)
    {
        if (fraction != _fraction) {
            _fraction = fraction;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (_fraction <= 0) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), kAudioChipRadius, kAudioChipRadius);
        painter.setClipPath(clip);
        painter.fillPath(playSectorPath(QRectF(rect()), _fraction), mosswick::withAlpha(kAudioChipColor, kAudioChipSectorAlpha));
    }

private:
    double _fraction = 0;
};

AudioPlayChip::AudioPlayChip(AudioSource source, const MediaPlayerFactory& players, QWidget* parent)
    : QWidget(parent), _source(std::move(source)), _player(players())
{
    setObjectName(QStringLiteral("AudioPlayChip"));
    _chip = new mosswick::AppActionChip(icons::playArrow(), QString(), {}, this);
    _chip->setObjectName(QStringLiteral("AudioPlayChipButton"));
    _chip->setColor(QColor::fromRgba(kAudioChipColor));
    _sector = new Sector(this);
    connect(_player.get(), &MediaPlayer::changed, this, &AudioPlayChip::refresh);
    setFixedSize(_chip->sizeHint());
}

AudioPlayChip::~AudioPlayChip()
{
    // Disconnected first, so that stopping the player cannot call refresh() on a chip being torn
    // down. The player goes before the file is given back, so nothing here still plays it.
    disconnect(_player.get(), nullptr, this, nullptr);
    _player->stop();
    _player.reset();
    if (_file && _source.release) {
        (void)_source.release(*_file);
    }
}

QSize AudioPlayChip::sizeHint() const
{
    return _chip->sizeHint();
}

void AudioPlayChip::resizeEvent(QResizeEvent*)
{
    _chip->setGeometry(rect());
    _sector->setGeometry(rect());
    _sector->raise();
}

void AudioPlayChip::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // _loading is never reset: hiding and showing the chip again neither asks for a second file
    // nor retries a failed load.
    if (!_loading) {
        _loading = true;
        refresh();
        load();
    }
}

void AudioPlayChip::load()
{
    if (!_source.resolve) {
        _failed = true;
        refresh();
        return;
    }
    QPointer<AudioPlayChip> self(this);
    // Copied out of the chip, because the continuation may need it after the chip is destroyed.
    const auto release = _source.release;
    QFuture<std::optional<QString>> resolving;
    // A resolver that throws at once ends the same way as one whose future fails.
    try {
        resolving = _source.resolve(this);
    } catch (...) {
        fail(errorTextWithTrace(std::current_exception()));
        return;
    }
    resolving.then(base::continuationContext(), [self, release](QFuture<std::optional<QString>> resolved) {
        std::optional<QString> file;
        try {
            file = resolved.result();
        } catch (...) {
            const QString error = errorTextWithTrace(std::current_exception());
            if (self) {
                self->fail(error);
            } else {
                qDebug().noquote() << kAudioChipLoadFailedLine.toString() + error;
            }
            return;
        }
        if (!file) {
            if (self) {
                self->_failed = true;
                self->refresh();
            }
            return;
        }
        if (!self) {
            // The chip went while the file was made: nobody else will give it back.
            if (release) {
                (void)release(*file);
            }
            return;
        }
        // Set before load(): refresh() looks at the player's error and loaded state only once
        // _file is there, and the player may signal during the call.
        self->_file = file;
        self->_player->load(*file);
    });
}

void AudioPlayChip::fail(const QString& error)
{
    qDebug().noquote() << kAudioChipLoadFailedLine.toString() + error;
    _failed = true;
    refresh();
}

bool AudioPlayChip::playing() const
{
    return _ready && _player->state() == MediaPlaybackState::playing;
}

double AudioPlayChip::fraction() const
{
    return playing() ? playSectorFraction(_player->positionMs(), _player->durationMs()) : 0;
}

void AudioPlayChip::onTap()
{
    if (!playing()) {
        _player->seek(0);
        _player->play();
    } else {
        _player->stop();
        _player->seek(0);
    }
}

void AudioPlayChip::refresh()
{
    // Only the wait between handing over the file and its first result is judged here. fail()
    // calls refresh() again, but _failed is then set, so the recursion ends after one step.
    if (_file && !_ready && !_failed) {
        if (const auto error = _player->error()) {
            fail(*error);
            return;
        }
        if (_player->loaded()) {
            _ready = true;
        }
    }
    const auto texts = l10n(this);
    const bool on = playing();
    _chip->setIcon(on ? icons::stop() : icons::playArrow());
    const QString label = on ? texts->mediaStopAction() : texts->mediaPlayAction();
    _chip->setToolTip(label);
    _chip->setAccessibleName(label);
    // The tap handler is empty until the file is loaded, and again after a failure.
    if (_ready && !_failed) {
        _chip->setOnTap([this] { onTap(); });
    } else {
        _chip->setOnTap({});
    }
    _sector->setVisible(on);
    _sector->setFraction(fraction());
}

} // namespace app
