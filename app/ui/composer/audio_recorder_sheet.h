#pragma once

#include "app/services/audio_recorder_service.h"
#include "app/ui/composer/voice_recording_overlay.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app {

// What the recorder sheet needs of a running recording.
class SheetRecorder : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    // Ends the recording with its file, which the caller then owns.
    [[nodiscard]] virtual QFuture<RecordingResult> stop() = 0;
    // Ends it and deletes the file; never fails.
    virtual QFuture<void> cancel() = 0;
    [[nodiscard]] VoiceLevelSource& levels() { return _levels; }

signals:
    void elapsed(std::chrono::milliseconds time);

private:
    VoiceLevelSource _levels;
};

// A started RecordingSession as the sheet's recorder.
class SessionSheetRecorder final : public SheetRecorder
{
    Q_OBJECT

public:
    explicit SessionSheetRecorder(std::unique_ptr<RecordingSession> session, QObject* parent = nullptr);
    [[nodiscard]] QFuture<RecordingResult> stop() override;
    QFuture<void> cancel() override;

private:
    std::unique_ptr<RecordingSession> _session;
};

// Makes and starts the recording.
using StartSheetRecorder = std::function<QFuture<std::shared_ptr<SheetRecorder>>()>;
// Asks whether to throw the recording away: true discards.
using ConfirmDiscard = std::function<QFuture<bool>()>;
using RecorderError = std::function<void(const QString& error)>;

// The recorder sheet's logic without widgets: it starts recording at once, finishes
// once with the recording, and turns every other way out into the discard question.
// A recording nobody takes any more (the sheet went while it started or stopped) is
// cancelled or deleted, so no plaintext audio is left behind.
class AudioRecorderSheetState final : public QObject
{
    Q_OBJECT

public:
    AudioRecorderSheetState(StartSheetRecorder start, ConfirmDiscard confirmDiscard, RecorderError onError,
                            QObject* parent = nullptr);
    ~AudioRecorderSheetState() override;

    void begin();
    // The check button.
    void finish();
    // The delete button, back, Escape and a tap outside.
    void requestDiscard();
    // The sheet is gone: a recording still held is cancelled.
    void dispose();

    [[nodiscard]] std::chrono::milliseconds elapsed() const { return _elapsed; }
    [[nodiscard]] SheetRecorder* recorder() const { return _recorder.get(); }
    [[nodiscard]] bool finishing() const { return _finishing; }
    [[nodiscard]] bool confirming() const { return _confirming; }
    [[nodiscard]] bool shown() const { return _shown; }

signals:
    void changed();
    // The sheet closes with the recording, or with nothing.
    void closed(const std::optional<app::RecordingResult>& result);

private:
    void close(const std::optional<RecordingResult>& result);

    StartSheetRecorder _start;
    ConfirmDiscard _confirmDiscard;
    RecorderError _onError;
    std::shared_ptr<SheetRecorder> _recorder;
    std::chrono::milliseconds _elapsed{0};
    bool _finishing = false;
    bool _confirming = false;
    bool _shown = true;
};

struct AudioRecorderSheetTexts
{
    QString title;
    QString discardTooltip;
};

// The sheet over its state: delete, title and check; the blinking dot and the time;
// the waveform.
class AudioRecorderSheet final : public QWidget
{
    Q_OBJECT

public:
    AudioRecorderSheet(AudioRecorderSheetTexts texts, AudioRecorderSheetState& state, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    QPointer<AudioRecorderSheetState> _state;
    class TimeRow;
    TimeRow* _time;
    VoiceWaveform* _waveform;
};

// Records one clip in a sheet; the recording after the check button, nothing otherwise.
QFuture<std::optional<RecordingResult>> showAudioRecorderSheet(QWidget* context, AudioRecorderSheetTexts texts,
                                                               StartSheetRecorder start, ConfirmDiscard confirmDiscard,
                                                               RecorderError onError);

} // namespace app
