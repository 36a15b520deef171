#pragma once

#include "app/ui/chat/media_player.h"

#include <QFuture>
#include <QPainterPath>
#include <QRectF>
#include <QRgb>
#include <QString>
#include <QStringView>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace mosswick {
class AppActionChip;
} // namespace mosswick

// A chip that plays an audio file in place: Play starts from the beginning, Stop
// stops, and while it plays a pie sector grows clockwise over it.
namespace app {

inline constexpr QStringView kAudioChipLoadFailedLine = u"[audio_play_chip] load failed: ";
inline constexpr QRgb kAudioChipColor = 0xFF4CAF50;
inline constexpr double kAudioChipSectorAlpha = 0.25;
inline constexpr double kAudioChipRadius = 14;

// Where the audio comes from: a local file when the chip is first shown, given back
// when the chip goes.
struct AudioSource
{
    // The file, or none; given the chip as the screen it shows in.
    std::function<QFuture<std::optional<QString>>(QWidget* screen)> resolve;
    std::function<QFuture<void>(const QString& file)> release;
};

// The played part, 0 to 1: the position (at most the duration) over the duration in
// whole milliseconds; 0 for a duration under a millisecond.
[[nodiscard]] double playSectorFraction(std::int64_t positionMs, std::int64_t durationMs);

// The sector over a chip: from the centre along the circle whose square's side is
// twice the chip's longest side, from the top clockwise by the fraction of a turn.
// Empty for a fraction of 0 or less.
[[nodiscard]] QPainterPath playSectorPath(const QRectF& chip, double fraction);

class AudioPlayChip final : public QWidget
{
    Q_OBJECT

public:
    // The player is made with the chip and owned by it.
    AudioPlayChip(AudioSource source, const MediaPlayerFactory& players, QWidget* parent = nullptr);
    // Stops the sound, releases the player and gives the file back.
    ~AudioPlayChip() override;

    [[nodiscard]] bool ready() const { return _ready; }
    [[nodiscard]] bool failed() const { return _failed; }
    [[nodiscard]] bool playing() const;
    [[nodiscard]] double fraction() const;
    [[nodiscard]] mosswick::AppActionChip* chip() const { return _chip; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Sector;

    void load();
    void onTap();
    void refresh();
    void fail(const QString& error);

    AudioSource _source;
    std::unique_ptr<MediaPlayer> _player;
    mosswick::AppActionChip* _chip;
    Sector* _sector;
    std::optional<QString> _file;
    bool _loading = false;
    bool _ready = false;
    bool _failed = false;
};

} // namespace app
