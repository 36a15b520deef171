// The composer's action button: the mode a tap cycles, the capture a hold runs, and
// the voice gesture over fake timers and a microphone whose answers the test gives.
#include "app/ui/app_icons.h"
#include "app/ui/chat/composer_action_button.h"
#include "tests/app_ui/screen_fixture.h"
#include "tests/support/test_main.h"
#include "tests/support/wait_until.h"

#include <QFile>
#include <QPromise>
#include <QTest>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// What the microphone does; held answers wait for the test.
struct Mic
{
    // Read at the moment of each call, so a test can hold one question and let later ones be
    // answered at once.
    bool holdQuestions = false;
    bool holdStarts = false;
    // Held promises in the order of the calls; the test finishes them itself to decide when an
    // answer arrives.
    std::vector<std::shared_ptr<QPromise<bool>>> questions;
    std::vector<std::shared_ptr<QPromise<void>>> starts;
    // These count calls, not successes: a start that is still held is already counted.
    int started = 0;
    int stops = 0;
    int cancels = 0;

    // The result has to be added before finish(), because a finished promise takes no more
    // results. Each question can be answered once.
    static void answer(const std::shared_ptr<QPromise<bool>>& question, bool granted)
    {
        question->addResult(granted);
        question->finish();
    }
};

// The recorder handed to the service. It keeps no counts itself but writes them to the shared Mic,
// so a test can still read them after the service has dropped the recorder.
class MicRecorder final : public app::AudioRecorder
{
public:
    explicit MicRecorder(std::shared_ptr<Mic> mic) : _mic(std::move(mic)) {}
    QFuture<bool> hasPermission() override
    {
        if (!_mic->holdQuestions) {
            return QtFuture::makeReadyFuture(true);
        }
        auto question = std::make_shared<QPromise<bool>>();
        question->start();
        _mic->questions.push_back(question);
        return question->future();
    }
    QFuture<void> start(const app::RecordConfig&, const QString& path) override
    {
        ++_mic->started;
        _path = path;
        // The file is written before the start is answered, so a held start has already left one
        // on disk. Tests of a sent recording check that this file exists.
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write("recorded");
        }
        if (!_mic->holdStarts) {
            return QtFuture::makeReadyFuture();
        }
        auto start = std::make_shared<QPromise<void>>();
        start->start();
        _mic->starts.push_back(start);
        return start->future();
    }
    QFuture<std::optional<QString>> stop() override
    {
        ++_mic->stops;
        // Gives back the path of the latest start, which is how the file reaches onSendVoice.
        return QtFuture::makeReadyFuture(std::optional<QString>(_path));
    }
    QFuture<void> cancel() override
    {
        ++_mic->cancels;
        return QtFuture::makeReadyFuture();
    }
    void dispose() override {}

private:
    std::shared_ptr<Mic> _mic;
    QString _path;
};

// A controller over the real recorder service, with fake timers and the scripted microphone
// beneath. Each callback only notes what it was given, so a test drives the pointer and then
// compares the lists.
struct Composer
{
    explicit Composer(std::optional<QString> storedMode = std::nullopt)
    {
        // Stored before the controller is built, so that it finds the mode in place when it
        // starts.
        if (storedMode) {
            w.flags.setComposerActionMode(*storedMode);
        }
        // The factory holds its own copy of the shared pointer, so the Mic lives as long as any
        // recorder that reports to it.
        recorder = std::make_unique<app::AudioRecorderService>(app::AudioRecorderService::Parts{
            .recorders = [mic = mic]() { return std::make_unique<MicRecorder>(mic); },
            .clock = w.clock,
            .timers = w.timers,
            .tempFolder = [path = w.dir.path()] { return path; },
        });
        controller = std::make_unique<app::ComposerActionController>(
            *recorder, w.flags, w.timers,
            app::ComposerActionController::Callbacks{
                .onCapturePhoto = [this] { events << u"photo"_s; },
                .onCaptureVideo = [this] { events << u"video"_s; },
                .onModeChanged = [this](app::ComposerActionMode mode) { modes << mode; },
                .onSendVoice =
                    [this](const app::RecordingResult& result) {
                        sent << result.file;
                        return QtFuture::makeReadyFuture();
                    },
                .onTooShort = [this] { events << u"too short"_s; },
                .onError = [this](const app::VoiceRecorderError& error) { errors << error.kind(); },
            });
    }

    // Holds the button until the recording runs.
    [[nodiscard]] bool holdUntilRecording()
    {
        controller->onPointerDown(0, kOrigin);
        // The hold delay runs on the fake timers, but the permission answer and the start come
        // back as futures. Advancing the clock is therefore not enough, and the event loop has to
        // run until recording() is true.
        w.timers.advance(app::kComposerHoldDelay);
        return qvtest::waitUntil([&] { return controller->recording(); });
    }
    // The offset is counted from the point of the press, not from the last move: -150 followed by
    // -100 ends 100 to the left, not 250.
    void moveBy(double dx, double dy) { controller->onPointerMove(0, kOrigin + QPointF(dx, dy)); }
    // Lifts at the origin whatever moves came before, so what a slide did has to come from
    // onPointerMove.
    void release() { controller->onPointerUp(0, kOrigin); }
    // Moves the clock past the cancel's exit phase and then waits for idle. Calling it again when
    // already idle only advances the time.
    [[nodiscard]] bool settledIdle()
    {
        w.timers.advance(app::kComposerCancelExit);
        return qvtest::waitUntil([&] { return controller->phase() == app::ComposerVoicePhase::idle; });
    }

    static constexpr QPointF kOrigin{20, 20};
    qvtest::ScreenWindow w;
    std::shared_ptr<Mic> mic = std::make_shared<Mic>();
    std::unique_ptr<app::AudioRecorderService> recorder;
    // Declared after the window and the recorder it refers to, so it is destroyed before them.
    std::unique_ptr<app::ComposerActionController> controller;
    QStringList events;
    QList<app::ComposerActionMode> modes;
    QStringList sent;
    QList<app::VoiceRecorderErrorKind> errors;
};

} // namespace

class ComposerActionButtonTest final : public QObject
{
    Q_OBJECT

private slots:
    void aTapCyclesTheModesAndStoresThem()
    {
        Composer c;
        using M = app::ComposerActionMode;
        QCOMPARE(c.controller->mode(), M::voice);
        for (int i = 0; i < 3; ++i) {
            c.controller->onPointerDown(0, Composer::kOrigin);
            // 200 ms is below the 250 ms at which a press becomes a hold, so each round counts as
            // a tap. Three taps lead from voice through photo and video back to voice.
            c.w.timers.advance(200ms);
            c.release();
            if (i == 0) {
                QCOMPARE(c.w.flags.composerActionMode(), std::optional<QString>(u"photo"_s));
            }
        }
        QCOMPARE(c.modes, (QList<M>{M::photo, M::video, M::voice}));
        QCOMPARE(c.w.flags.composerActionMode(), std::optional<QString>(u"voice"_s));
        QVERIFY(c.events.isEmpty());
    }

    void aHoldInPhotoOrVideoCapturesOnce_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("photo") << u"photo"_s;
        QTest::newRow("video") << u"video"_s;
    }
    void aHoldInPhotoOrVideoCapturesOnce()
    {
        QFETCH(QString, mode);
        Composer c(mode);
        c.controller->onPointerDown(0, Composer::kOrigin);
        // 249 ms is still a tap and the next millisecond makes it a hold. The capture starts then,
        // without waiting for the release.
        c.w.timers.advance(249ms);
        QVERIFY(c.events.isEmpty());
        c.w.timers.advance(1ms);
        QCOMPARE(c.events, QStringList{mode});
        // Holding on must not capture again, and the release that follows must not count as a tap.
        c.w.timers.advance(2s);
        c.release();
        QCOMPARE(c.events, QStringList{mode});
        QCOMPARE(app::composerActionModeName(c.controller->mode()), mode); // no tap: the mode stays
        QCOMPARE(c.mic->started, 0);
    }

    void theButtonShowsTheStoredMode_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("icon");
        QTest::newRow("photo") << u"photo"_s << u"camera"_s;
        QTest::newRow("video") << u"video"_s << u"video"_s;
        // A stored name that matches no mode falls back to voice and its icon.
        QTest::newRow("junk") << u"selfie"_s << u"mic"_s;
    }
    void theButtonShowsTheStoredMode()
    {
        QFETCH(QString, stored);
        QFETCH(QString, icon);
        Composer c(stored);
        app::ComposerActionButton button(*c.controller);
        const mosswick::Icon& expected = icon == u"camera"_s  ? app::icons::photoCameraOutlined()
                                         : icon == u"video"_s ? app::icons::videocamOutlined()
                                                              : app::icons::micNone();
        QVERIFY(button.icon() == expected);
        QCOMPARE(button.sizeHint(), QSize(48, 48));
    }

    // Release after a time, with the finger's slides on the way (dx left first, then dx again).
    void releasing_data()
    {
        QTest::addColumn<int>("heldMs");
        QTest::addColumn<QList<double>>("slides");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<bool>("tooShort");
        QTest::newRow("0.9 s: too short") << 900 << QList<double>{} << false << true;
        QTest::newRow("1.0 s: sent") << 1000 << QList<double>{} << true << false;
        QTest::newRow("150 left: cancelled") << 1500 << QList<double>{-150} << false << false;
        // At 150 the finger is beyond the 140 that make up a full slide, yet coming back to 100
        // still sends. Between those distances and the far slide that cancels at once, the
        // position at release decides.
        QTest::newRow("150 then 100: sent") << 1500 << QList<double>{-150, -100} << true << false;
    }
    void releasing()
    {
        QFETCH(int, heldMs);
        const std::chrono::milliseconds held(heldMs);
        QFETCH(QList<double>, slides);
        QFETCH(bool, sent);
        QFETCH(bool, tooShort);
        Composer c;
        QVERIFY(c.holdUntilRecording());
        QCOMPARE(c.controller->phase(), app::ComposerVoicePhase::pressing);
        for (const double dx : slides) {
            c.moveBy(dx, 0);
        }
        c.w.timers.advance(held);
        // The time runs from the start of the recording, not from the press: the hold delay spent
        // in holdUntilRecording() is not part of it.
        QCOMPARE(c.controller->elapsed(), held);
        c.release();
        QCOMPARE(c.events.contains(u"too short"_s), tooShort);
        if (sent) {
            QVERIFY(qvtest::waitUntil([&] { return c.sent.size() == 1; }));
            QVERIFY(QFile::exists(c.sent.first()));
            QCOMPARE(c.mic->cancels, 0);
            QCOMPARE(c.controller->phase(), app::ComposerVoicePhase::idle);
        } else {
            // Both a too short and a cancelled recording go through the exit phase, where the
            // controller is not yet idle; a sent one is idle without it.
            QVERIFY(c.controller->exiting());
            QVERIFY(qvtest::waitUntil([&] { return c.mic->cancels == 1; }));
            QVERIFY(c.settledIdle());
            QVERIFY(!c.controller->exiting());
            QVERIFY(c.sent.isEmpty());
        }
        QVERIFY(!c.controller->recording());
    }

    void slidingFarLeftCancelsAtOnce()
    {
        Composer c;
        QVERIFY(c.holdUntilRecording());
        // Long enough to be sent, so only the slide can be the reason that nothing is.
        c.w.timers.advance(2s);
        c.moveBy(-100, 0);
        QCOMPARE(c.controller->slideProgress(), 100.0 / 140.0);
        // From 100 to 200 to the left the gesture ends by itself, with the finger still down.
        c.moveBy(-200, 0);
        QVERIFY(c.controller->exiting());
        QVERIFY(!c.controller->recording());
        QVERIFY(qvtest::waitUntil([&] { return c.mic->cancels == 1; }));
        c.release(); // the finger is no longer the gesture's
        QVERIFY(c.settledIdle());
        QVERIFY(c.sent.isEmpty());
        QVERIFY(c.events.isEmpty());
    }

    void slidingUpLocks()
    {
        Composer c;
        QVERIFY(c.holdUntilRecording());
        // An upward slide of 40 is half the way, so the full way is 80, which the next move
        // reaches exactly.
        c.moveBy(0, -40);
        QCOMPARE(c.controller->lockProgress(), 0.5);
        c.moveBy(0, -80);
        QCOMPARE(c.controller->phase(), app::ComposerVoicePhase::locked);
        // Once locked, the recording no longer depends on the finger, so lifting it neither sends
        // nor cancels.
        c.release();
        c.w.timers.advance(3s);
        QCOMPARE(c.controller->phase(), app::ComposerVoicePhase::locked);
        QVERIFY(c.controller->recording());
        // A tap meanwhile changes nothing: the gesture is under way.
        c.controller->onPointerDown(0, Composer::kOrigin);
        c.release();
        QVERIFY(c.modes.isEmpty());
        // In the locked phase there is no release to end the recording, so sending needs this
        // call.
        auto done = c.controller->stopAndSend();
        QVERIFY(qvtest::waitUntil([&] { return done.isFinished(); }));
        QCOMPARE(c.sent.size(), 1);
        QCOMPARE(c.controller->phase(), app::ComposerVoicePhase::idle);
    }

    void releasingDuringThePermissionQuestionStartsNothing()
    {
        Composer c;
        c.mic->holdQuestions = true;
        c.controller->onPointerDown(0, Composer::kOrigin);
        c.w.timers.advance(app::kComposerHoldDelay);
        QVERIFY(qvtest::waitUntil([&] { return c.mic->questions.size() == 1; }));
        c.release();
        // Nothing has been recorded yet, so the press goes straight to idle with no exit phase to
        // wait for.
        QCOMPARE(c.controller->phase(), app::ComposerVoicePhase::idle);
        c.mic->holdQuestions = false;
        // The permission is granted after the finger has gone. Without a check that the press is
        // still the current one, this answer would start a recording that nobody holds.
        Mic::answer(c.mic->questions.front(), true);
        // There is no change to wait for, so the pending events are run out before checking that
        // nothing happened.
        qvtest::runUntilIdle();
        QCOMPARE(c.controller->phase(), app::ComposerVoicePhase::idle);
        QCOMPARE(c.mic->started, 0);
        QVERIFY(!c.controller->recording());
    }

    void aRefusedMicrophoneIsAnError()
    {
        Composer c;
        c.mic->holdQuestions = true;
        c.controller->onPointerDown(0, Composer::kOrigin);
        c.w.timers.advance(app::kComposerHoldDelay);
        QVERIFY(qvtest::waitUntil([&] { return c.mic->questions.size() == 1; }));
        // A refusal comes as a normal result of false, not as a failed future, and must still
        // reach onError.
        Mic::answer(c.mic->questions.front(), false);
        QVERIFY(qvtest::waitUntil([&] { return !c.errors.isEmpty(); }));
        QCOMPARE(c.errors, QList<app::VoiceRecorderErrorKind>{app::VoiceRecorderErrorKind::permissionDenied});
        QCOMPARE(c.controller->phase(), app::ComposerVoicePhase::idle);
    }

    // A start that completes once the press has ended is dropped, never sent.
    void aLateStartIsCancelled_data()
    {
        QTest::addColumn<bool>("afterTheExit");
        QTest::newRow("during the cancel") << false;
        QTest::newRow("after the cancel") << true;
    }
    void aLateStartIsCancelled()
    {
        QFETCH(bool, afterTheExit);
        Composer c;
        c.mic->holdStarts = true;
        c.controller->onPointerDown(0, Composer::kOrigin);
        c.w.timers.advance(app::kComposerHoldDelay);
        QVERIFY(qvtest::waitUntil([&] { return c.mic->starts.size() == 1; }));
        // The phase is already pressing while the start is pending, so the release below has
        // something to cancel although recording has not begun.
        QCOMPARE(c.controller->phase(), app::ComposerVoicePhase::pressing);
        c.release();
        QVERIFY(c.controller->exiting());
        // One row completes the start within the exit phase, the other when the controller is
        // already idle. Either way the recorder must be cancelled exactly once and never stopped,
        // since a stop would yield a file to send.
        if (afterTheExit) {
            QVERIFY(c.settledIdle());
        }
        c.mic->starts.front()->finish();
        QVERIFY(qvtest::waitUntil([&] { return c.mic->cancels == 1; }));
        QVERIFY(!c.controller->recording());
        QVERIFY(c.settledIdle());
        QVERIFY(c.sent.isEmpty());
        QCOMPARE(c.mic->stops, 0);
    }

    void aLostPointerCancelsTheRecording()
    {
        Composer c;
        app::ComposerActionButton* button = new app::ComposerActionButton(*c.controller, c.w.widget.get());
        button->show();
        // The middle of the 48 by 48 button, pressed with a real mouse event so that the button's
        // own handling is part of the test.
        QTest::mousePress(button, Qt::LeftButton, {}, QPoint(24, 24));
        c.w.timers.advance(app::kComposerHoldDelay);
        QVERIFY(qvtest::waitUntil([&] { return c.controller->recording(); }));
        c.w.timers.advance(2s);
        // Sent straight to the button in place of a release. The recording has run for 2 s, so it
        // would be long enough to send: the cancel comes from losing the window, not from the
        // length.
        QEvent deactivated(QEvent::WindowDeactivate);
        QCoreApplication::sendEvent(button, &deactivated);
        QVERIFY(c.controller->exiting());
        QVERIFY(qvtest::waitUntil([&] { return c.mic->cancels == 1; }));
        QVERIFY(c.settledIdle());
        QVERIFY(c.sent.isEmpty());
        QCOMPARE(c.mic->stops, 0);
    }

    void goingAwayDropsTheRecording()
    {
        Composer c;
        QVERIFY(c.holdUntilRecording());
        // Destroying the controller in mid-recording must cancel through the recorder service,
        // which lives on, and leave no timer that could call back into the destroyed object.
        c.controller.reset();
        QVERIFY(qvtest::waitUntil([&] { return c.mic->cancels == 1; }));
        QVERIFY(c.sent.isEmpty());
        QCOMPARE(c.w.timers.activeTimers(), 0);
    }
};

QV_TEST_CLASS(ComposerActionButtonTest)
#include "composer_action_button_test.moc"
