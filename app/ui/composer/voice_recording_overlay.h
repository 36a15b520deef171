#pragma once

#include <QColor>
#include <QLineF>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>

class QVariantAnimation;

namespace app {

// --- what the overlay draws, as numbers ---------------------------------------

// "mm:ss": whole minutes (not capped at 59) and the seconds within the minute.
[[nodiscard]] QString formatRecordingTime(std::chrono::milliseconds elapsed);

// How far the microphone pill shows the slide: the slide less the exit's shrink, 0..1.
[[nodiscard]] double micSlideBlend(double slideProgress, double exitShrink);
// 44 at rest, 160 at the cancel threshold.
[[nodiscard]] double micPillWidth(double blend);
// The cancel label fades in over the last 55 % of the slide.
[[nodiscard]] double micLabelOpacity(double blend);
[[nodiscard]] QColor micPillColor(QColor primary, double blend);
// The lock button's top edge, relative to the row's top: 64 above it, 48 more when slid up.
[[nodiscard]] double lockButtonTop(double lockProgress);
[[nodiscard]] bool lockClosed(double lockProgress);
// The slide hint moves 60 towards the start and fades as the slide nears cancel.
[[nodiscard]] double slideHintShift(double slideProgress);
[[nodiscard]] double slideHintOpacity(double slideProgress);

struct PulseRing
{
    double radius = 0;
    double alpha = 0;
};
// The two rings round the pill, half a cycle apart, and the entry ripple while it plays.
[[nodiscard]] QList<PulseRing> pulseRings(double pulse, double intro, double strength, double baseRadius,
                                          double maxRadius);

// The waveform's bars, newest at the end edge: at most floor(width / 5), each at least 3
// long and at most height − 4, centred on the middle.
[[nodiscard]] QList<QLineF> waveformBars(const QList<double>& levels, double width, double height);

// --- the views ------------------------------------------------------------------

// Input levels of a recording, 0..1, and the last 1024 of them: one source stands
// for one recording, so views rebuilt over it keep what was collected.
class VoiceLevelSource final : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype kMaxLevels = 1024;
    using QObject::QObject;

    void push(double level);
    [[nodiscard]] const QList<double>& levels() const { return _levels; }

signals:
    void level(double value);

private:
    QList<double> _levels;
};

// The live level bars of a recording.
class VoiceWaveform final : public QWidget
{
    Q_OBJECT

public:
    explicit VoiceWaveform(double height, QWidget* parent = nullptr);
    // None: an empty waveform. The same source again keeps the collected levels.
    void setSource(VoiceLevelSource* source);
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<VoiceLevelSource> _source;
    QMetaObject::Connection _connection;
    double _height;
};

enum class VoiceRecordingPhase
{
    pressing,
    locked,
};

struct VoiceRecordingL10n
{
    QString cancelTooltip;
    QString slideHint;
    QString cancelLabel;
};

// The row over the composer while a voice message is recorded: held, a blinking dot,
// the time, the slide hint with the microphone pill and the lock button floating
// above; locked, a delete button, the dot, the time, the waveform and a send circle.
// It only draws: the caller owns the recording and the gesture and sets new values.
class VoiceRecordingOverlay final : public QWidget
{
    Q_OBJECT

public:
    struct State
    {
        VoiceRecordingPhase phase = VoiceRecordingPhase::pressing;
        std::chrono::milliseconds elapsed{0};
        double slideProgress = 0;
        double lockProgress = 0;
        bool exiting = false;
    };

    VoiceRecordingOverlay(VoiceRecordingL10n l10n, State state, VoiceLevelSource* levels,
                          std::function<void()> onCancel, std::function<void()> onSend, QWidget* parent = nullptr);
    ~VoiceRecordingOverlay() override;

    void setState(State state);
    [[nodiscard]] const State& state() const { return _state; }
    // Fixes the animations at a moment (screenshots and tests): pulse, chevron, dot, intro 0..1.
    void freezeAnimations(double pulse, double chevron, double dot, double intro);

    [[nodiscard]] QSize sizeHint() const override { return {320, 48}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    class Floating;
    friend class Floating;
    void placeChildren();
    void paintFloating(QPainter& painter, const QRect& floatingRect) const;
    [[nodiscard]] double exitShrink() const;
    [[nodiscard]] double exitFade() const;
    [[nodiscard]] QRectF sendArea() const;
    [[nodiscard]] QRectF deleteArea() const;

    VoiceRecordingL10n _l10n;
    State _state;
    std::function<void()> _onCancel;
    std::function<void()> _onSend;
    VoiceWaveform* _waveform;
    QPointer<QWidget> _floating;
    QList<QVariantAnimation*> _repeating;
    QVariantAnimation* _pulse;
    QVariantAnimation* _chevron;
    QVariantAnimation* _dot;
    QVariantAnimation* _intro;
    QVariantAnimation* _exit;
};

} // namespace app
