#pragma once

#include "app/services/audio_recorder_service.h"
#include "app/ui/composer/voice_recording_overlay.h"

#include "mosswick/src/icons.h"

#include <QFuture>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QPromise>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace base {
class Timer;
class TimerService;
} // namespace base

// The round button that stands for the send button while the composer is empty:
// a tap switches between voice, photo and video, a hold of 250 ms records a voice
// message (sent on release, cancelled by sliding left, locked by sliding up) or
// takes a photo or a video.
namespace app {

class AppFlags;


enum class ComposerActionMode
{
    voice,
    photo,
    video,
};

// "voice", "photo", "video": what the preference stores.
[[nodiscard]] QString composerActionModeName(ComposerActionMode mode);
// Nothing for a missing or unknown name.
[[nodiscard]] std::optional<ComposerActionMode> composerActionModeFromName(const std::optional<QString>& name);
[[nodiscard]] ComposerActionMode nextComposerActionMode(ComposerActionMode mode);

enum class ComposerVoicePhase
{
    idle,
    pressing, // held, recording
    locked,   // recording without the finger
};

inline constexpr std::chrono::milliseconds kComposerHoldDelay{250};
inline constexpr std::chrono::milliseconds kComposerCancelExit{320};
inline constexpr std::chrono::milliseconds kComposerMinVoice{1000};
inline constexpr double kComposerCancelSlide = 140;
inline constexpr double kComposerDropSlide = 200;
inline constexpr double kComposerLockSlide = 80;
inline constexpr double kComposerProgressStep = 0.02;
// The pointer id of the mouse; touch points keep their own.
inline constexpr int kComposerMousePointer = 0;

// The mode and the voice gesture of one conversation's action button. All on the
// UI thread: the asynchronous steps (the permission question, the recorder's start
// and stop, the exit of a cancel) interleave with pointer events, so every
// continuation checks that its pointer, the phase and the controller still hold.
class ComposerActionController final : public QObject
{
    Q_OBJECT

public:
    struct Callbacks
    {
        std::function<void()> onCapturePhoto;
        std::function<void()> onCaptureVideo;
        std::function<void(ComposerActionMode)> onModeChanged;
        // Completes once the recording was sent.
        std::function<QFuture<void>(const RecordingResult&)> onSendVoice;
        // Released before a second of recording.
        std::function<void()> onTooShort;
        std::function<void(const VoiceRecorderError&)> onError;
    };

    ComposerActionController(const AudioRecorderService& recorder, AppFlags& flags, base::TimerService& timers,
                             Callbacks callbacks, QObject* parent = nullptr);
    // Ends everything: the hold timer, the recording (dropped); no listener hears more.
    ~ComposerActionController() override;

    void onPointerDown(int pointer, QPointF position);
    void onPointerMove(int pointer, QPointF position);
    void onPointerUp(int pointer, QPointF position);
    void onPointerCancel(int pointer);

    // Ends the voice gesture and drops the recording; completes after the overlay's exit.
    QFuture<void> cancelRecording();
    // Ends the voice gesture and sends the recording; nothing when none runs.
    QFuture<void> stopAndSend();

    [[nodiscard]] ComposerActionMode mode() const { return _mode; }
    [[nodiscard]] ComposerVoicePhase phase() const { return _phase; }
    [[nodiscard]] std::chrono::milliseconds elapsed() const { return _elapsed; }
    // 0..1: how far the finger slid left (140 px = 1) and up (80 px = 1).
    [[nodiscard]] double slideProgress() const { return _slideProgress; }
    [[nodiscard]] double lockProgress() const { return _lockProgress; }
    // A cancel is running (the overlay plays its exit).
    [[nodiscard]] bool exiting() const { return _exiting; }
    // The running recording's levels, null when none runs.
    [[nodiscard]] VoiceLevelSource* amplitude() const { return _levels; }
    [[nodiscard]] bool recording() const { return _session != nullptr; }

signals:
    void changed();

private:
    void loadMode();
    void runLongPress(int pointer, QPointF origin);
    void startVoicePress(int pointer, QPointF origin);
    void startSession();
    void cycleMode();
    // Forgets the pressed pointer and its hold; whether the hold had fired.
    bool endDown();
    void resetVoice();
    void notify();
    // Takes the running recording out of the controller, with its level stream.
    [[nodiscard]] std::unique_ptr<RecordingSession> takeSession();

    const AudioRecorderService& _recorder;
    AppFlags& _flags;
    base::TimerService& _timers;
    Callbacks _callbacks;

    ComposerActionMode _mode = ComposerActionMode::voice;
    ComposerVoicePhase _phase = ComposerVoicePhase::idle;
    std::chrono::milliseconds _elapsed{0};
    double _slideProgress = 0;
    double _lockProgress = 0;
    bool _exiting = false;

    std::unique_ptr<RecordingSession> _session;
    QPointer<VoiceLevelSource> _levels;
    std::optional<QPointF> _origin;
    bool _cancelArmed = false;
    std::optional<int> _voicePointer;
    std::unique_ptr<base::Timer> _holdTimer;
    std::unique_ptr<base::Timer> _exitTimer;
    bool _holdFired = false;
    std::optional<int> _downPointer;
    QPointF _downPosition;
    // A recording whose start is on its way; it is kept only when its press still holds then.
    std::unique_ptr<RecordingSession> _pending;
    // Counts voice presses, so that a late answer never serves a later press.
    int _press = 0;
    std::shared_ptr<QPromise<void>> _exitPromise;
};

// The 36 px accent circle with the mode's white icon, 6 px of room around it; the
// whole area takes the pointer (the mouse as pointer 0, touch points as they come)
// and loses it to a lost grab, a deactivated window or a cancelled touch.
class ComposerActionButton final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kCircle = 36;
    static constexpr int kRoom = 6;
    static constexpr int kIcon = 22;

    explicit ComposerActionButton(ComposerActionController& controller, QWidget* parent = nullptr);

    [[nodiscard]] const mosswick::Icon& icon() const;
    [[nodiscard]] QSize sizeHint() const override { return {kCircle + 2 * kRoom, kCircle + 2 * kRoom}; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void cancelAll();

    QPointer<ComposerActionController> _controller;
    bool _mouseDown = false;
    QList<int> _touches;
};

} // namespace app
