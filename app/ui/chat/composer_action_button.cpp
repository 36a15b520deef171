/*
 * Turns mouse and touch input on a round button into taps that change the mode and holds that
 * capture a photo or video or record voice. The widget forwards pointer ids and positions to the
 * controller, which repaints it through changed(). A voice hold passes through the hold timer, the
 * permission question and the recorder's start before a session runs; the release, a slide or a
 * lost pointer then decides its fate. Since the finger may lift during any of these waits,
 * continuations compare the pointer, the press number and the phase before they act.
 */
#include "app/ui/chat/composer_action_button.h"

#include "app/services/app_flags.h"
#include "app/ui/app_icons.h"
#include "app/ui/composer/voice_recording_overlay.h"
#include "base/clock.h"
#include "base/guarded_continuation.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPromise>
#include <QTouchEvent>

#include <algorithm>
#include <cmath>
#include <exception>

namespace app {

namespace {

constexpr QRgb kAccent = 0xFF326AFB;

// Lets a recording finish its cancel before it goes.
void discard(std::unique_ptr<RecordingSession> session)
{
    if (!session) {
        return;
    }
    // cancel() is asynchronous, so the session must outlive this call and ownership is given up
    // here. The continuation takes the future itself, so it also deletes the session when the
    // cancel fails.
    RecordingSession* raw = session.release();
    raw->cancel().then(base::continuationContext(), [raw](QFuture<void>) { raw->deleteLater(); });
}

} // namespace

QString composerActionModeName(ComposerActionMode mode)
{
    switch (mode) {
    case ComposerActionMode::voice:
        return QStringLiteral("voice");
    case ComposerActionMode::photo:
        return QStringLiteral("photo");
    case ComposerActionMode::video:
        return QStringLiteral("video");
    }
    return QStringLiteral("voice");
}

std::optional<ComposerActionMode> composerActionModeFromName(const std::optional<QString>& name)
{
    for (const ComposerActionMode mode : {ComposerActionMode::voice, ComposerActionMode::photo, ComposerActionMode::video}) {
        // Comparing with composerActionModeName keeps reading and writing of the stored names in
        // step. The match is exact, case included.
        if (name && *name == composerActionModeName(mode)) {
            return mode;
        }
    }
    return std::nullopt;
}

ComposerActionMode nextComposerActionMode(ComposerActionMode mode)
{
    switch (mode) {
    case ComposerActionMode::voice:
        return ComposerActionMode::photo;
    case ComposerActionMode::photo:
        return ComposerActionMode::video;
    case ComposerActionMode::video:
        return ComposerActionMode::voice;
    }
    return ComposerActionMode::voice;
}

ComposerActionController::ComposerActionController(const AudioRecorderService& recorder, AppFlags& flags,
                                                   base::TimerService& timers, Callbacks callbacks, QObject* parent)
    : QObject(parent), _recorder(recorder), _flags(flags), _timers(timers), _callbacks(std::move(callbacks))
{
    loadMode();
}

ComposerActionController::~ComposerActionController()
{
    _holdTimer.reset();
    _exitTimer.reset();
    // A running recording and one still starting are both dropped. A recording already handed to
    // stopAndSend is no longer held here and goes on to be sent.
    discard(takeSession());
    discard(std::move(_pending));
    // The exit timer that would have finished this promise is gone, so whoever waits for a cancel
    // is released here.
    if (_exitPromise) {
        _exitPromise->finish();
    }
}

void ComposerActionController::loadMode()
{
    if (const auto stored = composerActionModeFromName(_flags.composerActionMode())) {
        _mode = *stored;
        notify();
    }
}

void ComposerActionController::notify()
{
    emit changed();
}

void ComposerActionController::onPointerDown(int pointer, QPointF position)
{
    // One pointer is followed at a time: a second finger is ignored until the first is up. The
    // phase stays non-idle while a recording is locked or plays its exit, so presses are refused
    // then too.
    if (_phase != ComposerVoicePhase::idle || _downPointer) {
        return;
    }
    _downPointer = pointer;
    _holdFired = false;
    _downPosition = position;
    _holdTimer = _timers.startOneShot(kComposerHoldDelay, [this, pointer] {
        if (_downPointer != pointer) {
            return;
        }
        _holdFired = true;
        runLongPress(pointer, _downPosition);
    });
}

void ComposerActionController::runLongPress(int pointer, QPointF origin)
{
    // Photo and video act as soon as the hold fires; their release does nothing more. Voice only
    // begins here and is settled by later pointer events.
    switch (_mode) {
    case ComposerActionMode::video:
        if (_callbacks.onCaptureVideo) {
            _callbacks.onCaptureVideo();
        }
        break;
    case ComposerActionMode::photo:
        if (_callbacks.onCapturePhoto) {
            _callbacks.onCapturePhoto();
        }
        break;
    case ComposerActionMode::voice:
        startVoicePress(pointer, origin);
        break;
    }
}

void ComposerActionController::startVoicePress(int pointer, QPointF origin)
{
    if (_voicePointer) {
        return;
    }
    _voicePointer = pointer;
    _origin = origin;
    _cancelArmed = false;
    _slideProgress = 0;
    _lockProgress = 0;
    // The pointer id alone cannot tell presses apart, as the mouse always uses 0. If press 1 is
    // released and press 2 begins before the first answer arrives, that answer carries 1, finds 2
    // and starts nothing.
    const int press = ++_press;
    _recorder.hasPermission().then(
        base::continuationContext(), base::whileAlive(this, [this, pointer, press](QFuture<bool> asked) {
            bool granted = false;
            try {
                // result() rethrows a failed question, which then counts as a refusal.
                granted = asked.result();
            } catch (...) {
                granted = false;
            }
            const bool samePress = _voicePointer == pointer && _press == press;
            if (granted) {
                if (samePress) {
                    // The phase must be set before the start: the start's continuation drops a
                    // recording it finds in the idle phase.
                    _phase = ComposerVoicePhase::pressing;
                    notify();
                    startSession();
                }
                return;
            }
            if (samePress) {
                _voicePointer.reset();
            }
            if (_callbacks.onError) {
                _callbacks.onError(VoiceRecorderError(VoiceRecorderErrorKind::permissionDenied));
            }
        }));
}

void ComposerActionController::startSession()
{
    if (_session || _pending) {
        return; // a start on its way looks again at the press once it is done
    }
    _pending = _recorder.newSession();
    const int press = _press;
    _pending->start().then(base::continuationContext(), base::whileAlive(this, [this, press](QFuture<void> started) {
        // Taken out of _pending first, so that each way out leaves it empty; otherwise the
        // startSession() call below would return at once.
        std::unique_ptr<RecordingSession> session = std::move(_pending);
        try {
            // Rethrows the error of a failed start. It does not block, because the future has
            // already finished.
            started.waitForFinished();
        } catch (const VoiceRecorderError& error) {
            session.reset();
            if (_press == press) {
                _phase = ComposerVoicePhase::idle;
                _voicePointer.reset();
                notify();
                if (_callbacks.onError) {
                    _callbacks.onError(error);
                }
            }
            return;
        }
        // The press ended (or another began) while the recorder started: nothing of it is kept.
        if (_phase == ComposerVoicePhase::idle || _exiting || _press != press) {
            discard(std::move(session));
            // A newer press got its permission while this start was on its way, and its own
            // startSession() returned early because of _pending. Its recording is started now.
            if (_phase == ComposerVoicePhase::pressing && !_exiting) {
                startSession();
            }
            return;
        }
        _session = std::move(session);
        _elapsed = std::chrono::milliseconds(0);
        _levels = new VoiceLevelSource(this);
        connect(_session.get(), &RecordingSession::elapsed, this, [this](std::chrono::milliseconds duration) {
            _elapsed = duration;
            notify();
        });
        connect(_session.get(), &RecordingSession::amplitude, _levels, &VoiceLevelSource::push);
        notify();
    }));
}

std::unique_ptr<RecordingSession> ComposerActionController::takeSession()
{
    if (_session) {
        // Disconnected before it is handed on, so that late signals of a session being stopped or
        // cancelled cannot change the elapsed time or the levels.
        disconnect(_session.get(), nullptr, this, nullptr);
        if (_levels) {
            disconnect(_session.get(), nullptr, _levels, nullptr);
        }
    }
    if (_levels) {
        _levels->deleteLater();
        _levels = nullptr;
    }
    return std::move(_session);
}

void ComposerActionController::onPointerMove(int pointer, QPointF position)
{
    // Moves count only between the granted permission and the lock, drop or release. Before the
    // answer the phase is still idle, and a locked recording no longer follows the finger.
    if (_downPointer != pointer || !_holdFired || _mode != ComposerActionMode::voice ||
        _phase != ComposerVoicePhase::pressing || _voicePointer != pointer || !_origin) {
        return;
    }
    const double dx = position.x() - _origin->x();
    const double dy = position.y() - _origin->y();
    // Past 200 px to the left the recording is dropped without waiting for the release. Clearing
    // the voice pointer makes that later release do nothing.
    if (dx <= -kComposerDropSlide) {
        _voicePointer.reset();
        (void)cancelRecording();
        return;
    }
    const bool cancel = dx <= -kComposerCancelSlide;
    const bool lock = dy <= -kComposerLockSlide;
    // Left and up are negative, hence the signs. With dx = -150 and dy = -20 the slide is 150 /
    // 140, clamped to 1, the lock progress is 20 / 80 = 0.25, and the cancel is armed.
    const double slide = std::clamp(-dx / kComposerCancelSlide, 0.0, 1.0);
    const double lockProgress = std::clamp(-dy / kComposerLockSlide, 0.0, 1.0);
    // Changes of up to 0.02 (2.8 px sideways, 1.6 px upwards) are not announced. The stored values
    // stay as last announced, so a slow slide adds up until it passes the step.
    if (std::abs(slide - _slideProgress) <= kComposerProgressStep &&
        std::abs(lockProgress - _lockProgress) <= kComposerProgressStep && cancel == _cancelArmed && !lock) {
        return;
    }
    _slideProgress = slide;
    _lockProgress = lockProgress;
    _cancelArmed = cancel;
    // The lock wins over an armed cancel: dx = -150 with dy = -90 locks, and the release then no
    // longer looks at _cancelArmed.
    if (lock) {
        _phase = ComposerVoicePhase::locked;
        _voicePointer.reset(); // lifting the finger no longer ends the recording
    }
    notify();
}

bool ComposerActionController::endDown()
{
    // Read before it is cleared: the caller needs it to tell a hold from a tap.
    const bool fired = _holdFired;
    _holdTimer.reset();
    _downPointer.reset();
    _holdFired = false;
    return fired;
}

void ComposerActionController::onPointerUp(int pointer, QPointF)
{
    if (_downPointer != pointer) {
        return;
    }
    // The hold had not fired, so this was a tap: released after 200 ms it changes the mode, after
    // 300 ms it ends a hold.
    if (!endDown()) {
        cycleMode();
        return;
    }
    if (_mode != ComposerActionMode::voice || _voicePointer != pointer) {
        return;
    }
    // Cleared before the phase is checked: when the permission question is still open, this is
    // what tells its answer that the press is over.
    _voicePointer.reset();
    if (_phase != ComposerVoicePhase::pressing) {
        return;
    }
    // An armed cancel comes first, so even a long recording is dropped. Otherwise 1000 ms is sent
    // and 999 ms is too short. _elapsed is the session's last report and stays 0 while the
    // recorder starts, so a release then counts as too short.
    if (_cancelArmed) {
        (void)cancelRecording();
    } else if (_elapsed >= kComposerMinVoice) {
        (void)stopAndSend();
    } else {
        if (_callbacks.onTooShort) {
            _callbacks.onTooShort();
        }
        (void)cancelRecording();
    }
}

void ComposerActionController::onPointerCancel(int pointer)
{
    if (_downPointer != pointer) {
        return;
    }
    // Unlike a release, a lost pointer never changes the mode or sends. A locked recording
    // survives it, because locking cleared the voice pointer.
    if (endDown() && _mode == ComposerActionMode::voice && _voicePointer == pointer) {
        _voicePointer.reset();
        if (_phase == ComposerVoicePhase::pressing) {
            (void)cancelRecording();
        }
    }
}

void ComposerActionController::cycleMode()
{
    if (_phase != ComposerVoicePhase::idle) {
        return;
    }
    _mode = nextComposerActionMode(_mode);
    notify();
    _flags.setComposerActionMode(composerActionModeName(_mode));
    if (_callbacks.onModeChanged) {
        _callbacks.onModeChanged(_mode);
    }
}

QFuture<void> ComposerActionController::cancelRecording()
{
    if (!_exiting) {
        // Only the flag changes here; the phase is kept until the exit timer fires, 320 ms later,
        // which also keeps new presses out meanwhile.
        _exiting = true;
        notify();
    }
    // The running recording is dropped at once, not after the exit. One still starting stays in
    // _pending, and its continuation discards it when it finds the exit, the idle phase or a newer
    // press.
    discard(takeSession());
    if (_exitPromise) {
        _exitPromise->finish(); // an earlier cancel's wait ends with this one's
    }
    _exitPromise = std::make_shared<QPromise<void>>();
    _exitPromise->start();
    QFuture<void> done = _exitPromise->future();
    _exitTimer = _timers.startOneShot(kComposerCancelExit, [this] {
        resetVoice();
        notify();
        // The state is already idle when the waiting caller continues. The promise is taken out of
        // the member first, so a continuation that cancels again does not meet the old one.
        if (auto promise = std::exchange(_exitPromise, nullptr)) {
            promise->finish();
        }
    });
    return done;
}

QFuture<void> ComposerActionController::stopAndSend()
{
    std::shared_ptr<RecordingSession> session(takeSession().release(), [](RecordingSession* s) { s->deleteLater(); });
    if (!session) {
        return QtFuture::makeReadyFuture();
    }
    QPointer<ComposerActionController> self(this);
    // Copied, because the continuation may run after the controller and its callbacks are gone.
    auto send = _callbacks.onSendVoice;
    auto onError = _callbacks.onError;
    // Sent also when the controller went meanwhile: the recording was finished on purpose.
    return session->stop().then(
        base::continuationContext(), [self, session, send, onError](QFuture<RecordingResult> stopped) {
            RecordingResult result;
            try {
                result = stopped.result();
            } catch (const VoiceRecorderError& error) {
                // A failed stop is reported only while the controller lives, whereas a finished
                // recording is sent either way.
                if (self) {
                    self->resetVoice();
                    self->notify();
                    if (onError) {
                        onError(error);
                    }
                }
                return QtFuture::makeReadyFuture();
            }
            if (self) {
                // The state returns to idle before the sending, so a new press is possible while
                // it runs. The returned future still waits for the sending.
                self->resetVoice();
                self->notify();
            }
            return send ? send(result) : QtFuture::makeReadyFuture();
        }).unwrap();
}

void ComposerActionController::resetVoice()
{
    // Clears the voice gesture only. The pressed pointer and its hold are left to endDown(), since
    // the finger may still be down, and the caller has to notify.
    _phase = ComposerVoicePhase::idle;
    _elapsed = std::chrono::milliseconds(0);
    _cancelArmed = false;
    _origin.reset();
    _slideProgress = 0;
    _lockProgress = 0;
    _voicePointer.reset();
    _exiting = false;
}

// --- the button ------------------------------------------------------------------------

ComposerActionButton::ComposerActionButton(ComposerActionController& controller, QWidget* parent)
    : QWidget(parent), _controller(&controller)
{
    setObjectName(QStringLiteral("ComposerActionButton"));
    // Without this attribute Qt does not deliver touch events to the widget.
    setAttribute(Qt::WA_AcceptTouchEvents);
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    connect(&controller, &ComposerActionController::changed, this, [this] {
        setAccessibleName(composerActionModeName(_controller->mode()));
        update();
    });
    setAccessibleName(composerActionModeName(controller.mode()));
}

const mosswick::Icon& ComposerActionButton::icon() const
{
    switch (_controller ? _controller->mode() : ComposerActionMode::voice) {
    case ComposerActionMode::photo:
        return icons::photoCameraOutlined();
    case ComposerActionMode::video:
        return icons::videocamOutlined();
    case ComposerActionMode::voice:
        break;
    }
    return icons::micNone();
}

void ComposerActionButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(kRoom, kRoom, kCircle, kCircle);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(kAccent));
    painter.drawEllipse(circle);
    // The widget is 36 + 2 * 6 = 48 px wide and the circle spans 6 to 42. The inset is (36 - 22) /
    // 2 = 7, so the icon spans 13 to 35.
    const double inset = (kCircle - kIcon) / 2.0;
    icon().paint(painter, circle.adjusted(inset, inset, -inset, -inset), Qt::white, layoutDirection());
}

void ComposerActionButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !_controller) {
        QWidget::mousePressEvent(event);
        return;
    }
    _mouseDown = true;
    _controller->onPointerDown(kComposerMousePointer, event->position());
}

void ComposerActionButton::mouseMoveEvent(QMouseEvent* event)
{
    if (_mouseDown && _controller) {
        // Qt keeps sending moves to the pressed widget when the mouse leaves it, with positions
        // outside its bounds; slides of 80 to 200 px on a 48 px widget depend on that.
        _controller->onPointerMove(kComposerMousePointer, event->position());
    }
}

void ComposerActionButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !_mouseDown || !_controller) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // Cleared before the call: should a callback hide the button, cancelAll() finds no pressed
    // mouse left to cancel.
    _mouseDown = false;
    _controller->onPointerUp(kComposerMousePointer, event->position());
}

bool ComposerActionButton::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: {
        auto* touch = static_cast<QTouchEvent*>(event);
        for (const QEventPoint& point : touch->points()) {
            // Checked again for each point, as handling the one before may have ended the
            // controller.
            if (!_controller) {
                break;
            }
            switch (point.state()) {
            case QEventPoint::Pressed:
                _touches.append(point.id());
                _controller->onPointerDown(point.id(), point.position());
                break;
            case QEventPoint::Updated:
                _controller->onPointerMove(point.id(), point.position());
                break;
            case QEventPoint::Released:
                _touches.removeAll(point.id());
                _controller->onPointerUp(point.id(), point.position());
                break;
            default:
                break;
            }
        }
        // An accepted begin is what brings the later updates of the touch, and it keeps Qt from
        // repeating the touch as mouse events.
        event->accept();
        return true;
    }
    case QEvent::TouchCancel:
        for (const int id : std::exchange(_touches, {})) {
            if (_controller) {
                _controller->onPointerCancel(id);
            }
        }
        event->accept();
        return true;
    case QEvent::UngrabMouse:
    case QEvent::WindowDeactivate:
        cancelAll();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void ComposerActionButton::hideEvent(QHideEvent* event)
{
    // A hidden button may get no release, so a held press is ended here. A locked recording goes
    // on.
    cancelAll();
    QWidget::hideEvent(event);
}

// The pointer is gone without a release: what it held is cancelled, not finished.
void ComposerActionButton::cancelAll()
{
    if (!_controller) {
        return;
    }
    // The flag is reset before the call, so a nested cancelAll() does not cancel twice and a
    // release that still arrives is ignored.
    if (std::exchange(_mouseDown, false)) {
        _controller->onPointerCancel(kComposerMousePointer);
    }
    for (const int id : std::exchange(_touches, {})) {
        _controller->onPointerCancel(id);
    }
}

} // namespace app
