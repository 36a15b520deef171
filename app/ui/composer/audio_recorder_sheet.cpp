/*
 * Records audio in a bottom sheet and gives the finished recording, or nothing, to the code that
 * opened it. showAudioRecorderSheet() builds a state object and its view and then starts the
 * recorder; the buttons and the route's pop guard call finish() or requestDiscard() on the state,
 * which reports back through `changed` and `closed`. The state holds the recorder from a
 * successful start until finish() or dispose() moves it out, so one recording is not both stopped
 * and cancelled by it. Once _shown is false, late answers can no longer close the sheet or report
 * an error.
 */
#include "app/ui/composer/audio_recorder_sheet.h"

#include "base/guarded_continuation.h"
#include "mosswick/src/icons.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/navigator.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QDebug>
#include <QFile>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace app {

namespace {

using namespace Qt::StringLiterals;

// Colours the discard button as well as the recording dot.
constexpr QRgb kDotRed = 0xFFDE3B3B;
constexpr QRgb kCheckBlue = 0xFF326AFB;

// A base::Error carries its own message; for other exceptions what() has to do. The text goes to
// the log and, after a failed start or stop, to _onError.
QString errorText(const QException& e)
{
    if (const auto* error = dynamic_cast<const base::Error*>(&e)) {
        return error->message();
    }
    return QString::fromUtf8(e.what());
}

} // namespace

// Adapts a RecordingSession to what the sheet needs: the elapsed time is passed on signal to
// signal, and each amplitude is pushed into levels(), from which the waveform draws.
SessionSheetRecorder::SessionSheetRecorder(std::unique_ptr<RecordingSession> session, QObject* parent)
    : SheetRecorder(parent), _session(std::move(session))
{
    connect(_session.get(), &RecordingSession::elapsed, this, &SheetRecorder::elapsed);
    connect(_session.get(), &RecordingSession::amplitude, this, [this](double level) { levels().push(level); });
}

QFuture<RecordingResult> SessionSheetRecorder::stop()
{
    return _session->stop();
}

QFuture<void> SessionSheetRecorder::cancel()
{
    return _session->cancel();
}

AudioRecorderSheetState::AudioRecorderSheetState(StartSheetRecorder start, ConfirmDiscard confirmDiscard,
                                                 RecorderError onError, QObject* parent)
    : QObject(parent), _start(std::move(start)), _confirmDiscard(std::move(confirmDiscard)),
      _onError(std::move(onError))
{}

// A state deleted without close() still cancels the recorder it holds.
AudioRecorderSheetState::~AudioRecorderSheetState()
{
    dispose();
}

// Starts recording and takes over the recorder once the start answers. Until then _recorder is
// empty, so finish() does nothing, while a discard is already possible.
void AudioRecorderSheetState::begin()
{
    QPointer<AudioRecorderSheetState> self(this);
    _start()
        .then(base::continuationContext(), base::whileAlive(this,
                                                            [self](const std::shared_ptr<SheetRecorder>& recorder) {
                                                                if (!recorder) {
                                                                    return;
                                                                }
                                                                // The sheet can close while the start is pending.
                                                                // dispose() found no recorder to cancel at that
                                                                // time, so it has to happen here.
                                                                if (!self || !self->_shown) {
                                                                    // Nobody takes this recording any more.
                                                                    (void)recorder->cancel();
                                                                    return;
                                                                }
                                                                self->_recorder = recorder;
                                                                connect(recorder.get(), &SheetRecorder::elapsed, self,
                                                                        [self](std::chrono::milliseconds time) {
                                                                            if (self && self->_shown) {
                                                                                self->_elapsed = time;
                                                                                emit self->changed();
                                                                            }
                                                                        });
                                                                // This signal leads the view to refresh(), where the
                                                                // waveform gets the new recorder's levels.
                                                                emit self->changed();
                                                            }))
        .onFailed(base::continuationContext(), base::whileAlive(this, [self](const QException& e) {
                      const QString text = errorText(e);
                      qDebug().noquote() << u"[audio_recorder_sheet] start failed: "_s + text;
                      if (self && self->_shown) {
                          // The error is reported first, while the sheet is still up, and then the
                          // sheet closes without a result.
                          self->_onError(text);
                          self->close(std::nullopt);
                      }
                  }));
}

// Stops the recorder and closes with its result. A press before the recorder has started, or a
// second one while it is stopping, is ignored.
void AudioRecorderSheetState::finish()
{
    if (!_recorder || _finishing) {
        return;
    }
    _finishing = true;
    // Moved out of the member so that a dispose() during the stop cannot cancel the recording
    // being finished. The continuations hold the pointer and keep the recorder alive until the
    // stop has answered.
    std::shared_ptr<SheetRecorder> recorder = std::move(_recorder);
    // The shown time stands still from the moment the user finishes.
    disconnect(recorder.get(), &SheetRecorder::elapsed, this, nullptr);
    emit changed();
    QPointer<AudioRecorderSheetState> self(this);
    recorder->stop()
        .then(base::continuationContext(), base::whileAlive(this,
                                                            [self, recorder](const RecordingResult& result) {
                                                                if (self && self->_shown) {
                                                                    self->close(result);
                                                                } else {
                                                                    // The sheet went while stopping: nobody owns this
                                                                    // plaintext audio.
                                                                    QFile::remove(result.file);
                                                                }
                                                            }))
        .onFailed(base::continuationContext(), base::whileAlive(this, [self, recorder](const QException& e) {
                      const QString text = errorText(e);
                      qDebug().noquote() << u"[audio_recorder_sheet] stop failed: "_s + text;
                      if (self && self->_shown) {
                          self->_onError(text);
                          self->close(std::nullopt);
                      }
                  }));
}

// Called by the discard button and by the pop guard. _confirming keeps a second question from
// opening over the first, and during a stop the request is dropped, so Escape then neither asks
// nor closes. Recording goes on while the question is open.
void AudioRecorderSheetState::requestDiscard()
{
    if (_finishing || _confirming || !_shown) {
        return;
    }
    _confirming = true;
    emit changed();
    QPointer<AudioRecorderSheetState> self(this);
    _confirmDiscard()
        .then(base::continuationContext(), base::whileAlive(this,
                                                            [self](bool discard) {
                                                                if (!self) {
                                                                    return;
                                                                }
                                                                self->_confirming = false;
                                                                // The state is checked again because finish() may
                                                                // have been called while the question was open; the
                                                                // stop then goes on and the discard has no effect.
                                                                if (discard && self->_shown && !self->_finishing) {
                                                                    self->close(std::nullopt);
                                                                }
                                                                emit self->changed();
                                                            }))
        .onFailed(base::continuationContext(), base::whileAlive(this, [self](const QException& e) {
                      if (self) {
                          // Reset after a failure too. Otherwise no later request would get past
                          // the check at the top, and the pop guard would keep refusing to let the
                          // sheet go.
                          self->_confirming = false;
                          emit self->changed();
                      }
                      qWarning().noquote() << u"[audio_recorder_sheet] discard question failed: "_s + errorText(e);
                  }));
}

// Announces the end once; after dispose() further calls return at once. With an empty result and a
// recorder still held, the dispose() that follows cancels the recording.
void AudioRecorderSheetState::close(const std::optional<RecordingResult>& result)
{
    if (!_shown) {
        return;
    }
    // Emitted before dispose(), so shown() is still true for the receivers.
    emit closed(result);
    dispose();
}

// Can run more than once, from close(), the destructor and the end of the sheet's body: the move
// leaves _recorder empty, so the recorder is cancelled a single time. It is disconnected first, so
// that nothing it emits while cancelling reaches this state.
void AudioRecorderSheetState::dispose()
{
    _shown = false;
    if (std::shared_ptr<SheetRecorder> recorder = std::move(_recorder)) {
        disconnect(recorder.get(), nullptr, this, nullptr);
        (void)recorder->cancel();
    }
}

// The blinking dot beside the time: 12 across, 0.3 to 1 and back every 500 ms each way.
class AudioRecorderSheet::TimeRow final : public QWidget
{
public:
    TimeRow()
    {
        setObjectName(u"recorder_time"_s);
        // One loop holds both directions, with the peak at its middle: 0.3 at 0 ms, 0.65 at 250
        // ms, 1.0 at 500 ms and 0.3 again at 1000 ms. Equal end values make the endless loop run
        // on without a jump.
        _blink = new QVariantAnimation(this);
        _blink->setDuration(1000);
        _blink->setStartValue(0.3);
        _blink->setKeyValueAt(0.5, 1.0);
        _blink->setEndValue(0.3);
        _blink->setLoopCount(-1);
        connect(_blink, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    }
    void setTime(const QString& time)
    {
        _time = time;
        // The time is painted, not held in a label, so a screen reader gets it from the accessible
        // name.
        setAccessibleName(time);
        update();
    }
    [[nodiscard]] QSize sizeHint() const override { return {120, 32}; }

protected:
    void showEvent(QShowEvent*) override
    {
        // With animations disabled the blink is not started, and paintEvent() draws a steady dot.
        if (!mosswick::KitContext::of(this).disableAnimations()) {
            _blink->start();
        }
    }
    // An endless animation would otherwise go on asking for repaints of a hidden row.
    void hideEvent(QHideEvent*) override { _blink->stop(); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& theme = mosswick::AppTheme::of(this);
        QFont font = theme.textTheme.headlineSmall.font(mosswick::textScaleOf(this));
        const double textWidth = QFontMetricsF(font).horizontalAdvance(_time);
        // Dot, gap and text are centred as one group. At a width of 120 and a text of 48 the total
        // is 70 and the group starts at 25: the dot covers 25 to 37 and the time starts at 47.
        // Right to left, the time starts at 25 and the dot covers 83 to 95.
        const double total = 12 + 10 + textWidth;
        const double left = (width() - total) / 2;
        QColor dot = QColor::fromRgba(kDotRed);
        // Whenever the animation is not running the dot is opaque, whatever value the animation
        // last had.
        dot.setAlphaF(float(_blink->state() == QAbstractAnimation::Running ? _blink->currentValue().toDouble() : 1.0));
        p.setPen(Qt::NoPen);
        p.setBrush(dot);
        // The dot stands before the time in either reading direction.
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        p.drawEllipse(QRectF(rtl ? left + total - 12 : left, (height() - 12) / 2.0, 12, 12));
        p.setFont(font);
        p.setPen(theme.textTheme.headlineSmall.resolvedColor());
        p.drawText(QRectF(rtl ? left : left + 22, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, _time);
    }

private:
    QVariantAnimation* _blink;
    QString _time;
};

// Lays out the buttons, the time and the waveform, and follows the state through `changed`. The
// view only reads the state and forwards presses; it does not own it.
AudioRecorderSheet::AudioRecorderSheet(AudioRecorderSheetTexts texts, AudioRecorderSheetState& state, QWidget* parent)
    : QWidget(parent), _state(&state)
{
    setObjectName(u"audio_recorder_sheet"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* top = new QWidget;
    top->setFixedHeight(44);
    auto* row = new QHBoxLayout(top);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The buttons reach the state through a guarded pointer, so a press after the state is gone
    // does nothing.
    QPointer<AudioRecorderSheetState> guarded(&state);
    auto* discard = new mosswick::RoundIconButton(mosswick::icons::deleteOutline(), texts.discardTooltip, [guarded] {
        if (guarded) {
            guarded->requestDiscard();
        }
    });
    discard->setObjectName(u"recorder_discard"_s);
    discard->setDiameter(44);
    discard->setIconColor(QColor::fromRgba(kDotRed));
    row->addWidget(discard);
    auto* title = new mosswick::TextView(texts.title);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleProvider([](const QWidget* w) { return mosswick::AppTheme::of(w).textTheme.titleLarge; });
    row->addWidget(title, 1);
    auto* check = new mosswick::RoundIconButton(mosswick::icons::check(), texts.title, [guarded] {
        if (guarded) {
            guarded->finish();
        }
    });
    check->setObjectName(u"recorder_finish"_s);
    check->setDiameter(44);
    check->setFillColor(QColor::fromRgba(kCheckBlue));
    row->addWidget(check);
    column->addWidget(top);
    column->addSpacing(24);
    _time = new TimeRow;
    column->addWidget(_time);
    column->addSpacing(16);
    _waveform = new VoiceWaveform(32);
    _waveform->setMinimumHeight(32);
    column->addWidget(_waveform);
    column->addSpacing(16);
    connect(&state, &AudioRecorderSheetState::changed, this, &AudioRecorderSheet::refresh);
    // Fills in the time at once, since no `changed` may come before the recorder has started.
    refresh();
}

// Reads everything anew on each `changed`. Without a recorder, before the start has answered or
// once finish() has taken it, only the time is set and the waveform's source stays as it is.
void AudioRecorderSheet::refresh()
{
    if (!_state) {
        return;
    }
    _time->setTime(formatRecordingTime(_state->elapsed()));
    if (SheetRecorder* recorder = _state->recorder()) {
        _waveform->setSource(&recorder->levels());
    }
}

// The route can be looked up only now: the sheet is built without a parent and put into the body
// later, so its constructor has no route above it.
void AudioRecorderSheet::showEvent(QShowEvent*)
{
    // Escape, back and a tap outside ask first instead of closing.
    if (mosswick::Route* route = mosswick::Route::of(this)) {
        QPointer<AudioRecorderSheetState> state = _state;
        // Returning false keeps the sheet open while the question is asked. Once the state is gone
        // or disposed, the guard lets the route go.
        route->setPopGuard([state] {
            if (state && state->shown()) {
                state->requestDiscard();
                return false;
            }
            return true;
        });
    }
}

// Wires the state, the view and the sheet's body together. The future gives the recording after a
// successful finish, and no value when the recording was discarded or failed.
QFuture<std::optional<RecordingResult>> showAudioRecorderSheet(QWidget* context, AudioRecorderSheetTexts texts,
                                                               StartSheetRecorder start, ConfirmDiscard confirmDiscard,
                                                               RecorderError onError)
{
    return mosswick::showAppBottomSheet<RecordingResult>(
        context, [texts, start, confirmDiscard, onError](QWidget*) -> QWidget* {
            auto* state = new AudioRecorderSheetState(start, confirmDiscard, onError);
            auto* sheet = new AudioRecorderSheet(texts, *state);
            auto* body = new mosswick::AppBottomSheetBody(sheet, QMargins(16, 8, 16, 0));
            // The body owns the state, so both go together. The state has to exist before the
            // view, which takes a reference to it, and therefore gets its parent only here.
            state->setParent(body);
            QObject::connect(state, &AudioRecorderSheetState::closed, body,
                             [body](const std::optional<RecordingResult>& result) {
                                 if (mosswick::Route* route = mosswick::Route::of(body)) {
                                     // The guard is removed before closing: shown() is still true
                                     // during `closed`, so a guard left in place would answer
                                     // false and ask about discarding.
                                     route->setPopGuard({});
                                 }
                                 if (result) {
                                     mosswick::closeSheetWith(body, *result);
                                 } else {
                                     mosswick::closeSheet(body);
                                 }
                             });
            // The sheet going any other way still ends the recording.
            QObject::connect(body, &QObject::destroyed, state, [state] { state->dispose(); });
            // Started last, when `closed` is already connected, so that even an early failure of
            // the start can close the sheet.
            state->begin();
            return body;
        });
}

} // namespace app
