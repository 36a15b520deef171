#include "app/services/audio_recorder_service.h"

#include "tests/support/captured_log.h"
#include "tests/support/fake_time.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"
#include "tests/support/wait_until.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QFile>
#include <QMediaDevices>
#include <QProcess>
#include <QTest>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>

using namespace std::chrono_literals;
using app::VoiceRecorderErrorKind;

namespace app {
// How QCOMPARE prints a kind.
inline char* toString(VoiceRecorderErrorKind kind)
{
    // Qt Test releases the returned text with delete[], so it has to be a qstrdup copy; the buffer
    // behind qPrintable is gone once this statement ends. The overload sits in namespace app so
    // that argument-dependent lookup finds it.
    return qstrdup(qPrintable(voiceRecorderErrorKindText(kind)));
}
} // namespace app

namespace {

// A microphone the test speaks into.
struct FakeMicrophone
{
    bool permission = true;
    // When set, start() throws before it takes the sink, so running stays false.
    std::optional<QString> startError;
    QAudioFormat deviceFormat; // invalid: the format asked for
    // Held from start() to stop(). Tests reach its samples callback through feed(), but call
    // failed directly to play a lost device.
    app::AudioInput::Sink sink;
    bool running = false;

    // Samples fed before start() or after stop() are dropped silently, as from a device that is
    // not open.
    void feed(const QByteArray& pcm) const
    {
        if (running && sink.samples) {
            sink.samples(pcm);
        }
    }
};

// The recorder owns this input, so the state lives in the shared FakeMicrophone, which the test
// can still read once the input has been destroyed.
class FakeInput final : public app::AudioInput
{
public:
    explicit FakeInput(std::shared_ptr<FakeMicrophone> mic) : _mic(std::move(mic)) {}
    bool hasPermission() override { return _mic->permission; }
    QAudioFormat start(const QAudioFormat& wanted, Sink sink) override
    {
        // Thrown before the sink is stored: a failed start leaves no callback behind and the
        // microphone not running.
        if (_mic->startError) {
            throw app::AudioInputError(*_mic->startError);
        }
        _mic->sink = std::move(sink);
        _mic->running = true;
        // The returned format is the one the fed bytes must have. An invalid deviceFormat means
        // the device grants exactly what was asked for; a valid one makes the recorder convert.
        return _mic->deviceFormat.isValid() ? _mic->deviceFormat : wanted;
    }
    void stop() override
    {
        _mic->running = false;
        _mic->sink = {};
    }

private:
    std::shared_ptr<FakeMicrophone> _mic;
};

// A platform recorder that does what the test says.
struct RecorderScript
{
    bool permission = true;
    std::optional<QString> startError;
    std::optional<QString> stopError;
    std::optional<QString> cancelError;
    // Left unset, stop() reports no path and the session has to fall back on the one it passed to
    // start().
    std::optional<QString> stopAnswer;
    QByteArray writeAtStart = "recorded"; // what lands at the path when recording begins
    QString startedPath;
    int disposes = 0;
    // Not owning. Set by the constructor and cleared by the destructor, so it is null while no
    // recorder exists.
    class ScriptedRecorder* live = nullptr; // the last recorder made
};

// Its futures are finished when they are returned, with a value or with a base::Error built from
// the script, so no work of its own is left pending.
class ScriptedRecorder final : public app::AudioRecorder
{
public:
    explicit ScriptedRecorder(std::shared_ptr<RecorderScript> script) : _s(std::move(script)) { _s->live = this; }
    ~ScriptedRecorder() override
    {
        // A newer recorder may have registered itself already; clearing without this check would
        // wipe out its pointer.
        if (_s->live == this) {
            _s->live = nullptr;
        }
    }
    QFuture<bool> hasPermission() override { return QtFuture::makeReadyFuture(_s->permission); }
    QFuture<void> start(const app::RecordConfig&, const QString& path) override
    {
        // Noted before the error check, so the path is known even for a start that fails.
        _s->startedPath = path;
        if (_s->startError) {
            return QtFuture::makeExceptionalFuture<void>(base::Error(*_s->startError));
        }
        // Creates a real, non-empty file, because the outcome of stop() and cancel() is judged by
        // what is on the disk.
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(_s->writeAtStart);
        }
        return QtFuture::makeReadyFuture();
    }
    QFuture<std::optional<QString>> stop() override
    {
        if (_s->stopError) {
            return QtFuture::makeExceptionalFuture<std::optional<QString>>(base::Error(*_s->stopError));
        }
        return QtFuture::makeReadyFuture(_s->stopAnswer);
    }
    // The file is left in place even on success, so when a test finds it gone, the code under test
    // has removed it.
    QFuture<void> cancel() override
    {
        if (_s->cancelError) {
            return QtFuture::makeExceptionalFuture<void>(base::Error(*_s->cancelError));
        }
        return QtFuture::makeReadyFuture();
    }
    void dispose() override { ++_s->disposes; }
    // Emits a reading at once, in place of the timed readings of the real recorder.
    void level(double dbfs) { emit amplitudeChanged(dbfs); }

private:
    std::shared_ptr<RecorderScript> _s;
};

QAudioFormat formatOf(int rate, int channels, QAudioFormat::SampleFormat sample)
{
    QAudioFormat f;
    f.setSampleRate(rate);
    f.setChannelCount(channels);
    f.setSampleFormat(sample);
    return f;
}

// `ms` of a 440 Hz tone with the given peak, the same on every channel.
QByteArray tone(const QAudioFormat& f, int ms, double peak, std::int64_t& phase)
{
    // Frames, not bytes: 100 ms at 22050 Hz gives 22050 * 100 / 1000 = 2205. A fraction of a frame
    // is cut off.
    const int frames = f.sampleRate() * ms / 1000;
    QByteArray out;
    out.reserve(qsizetype(frames) * f.bytesPerFrame());
    // phase counts frames across calls, so a chunk continues the wave where the previous one ended
    // instead of jumping back to zero.
    for (int i = 0; i < frames; ++i, ++phase) {
        // One period at 44100 Hz is about 100 frames, so 100 ms holds 44 periods and some sample
        // falls very close to the peak.
        const double v = peak * std::sin(2 * M_PI * 440.0 * double(phase) / f.sampleRate());
        for (int c = 0; c < f.channelCount(); ++c) {
            switch (f.sampleFormat()) {
            case QAudioFormat::UInt8: {
                // Unsigned 8-bit audio has its zero at 128. A v of 0.5 gives 128 + 63.5, rounded
                // to 192; the extremes -1 and 1 give 1 and 255, so nothing wraps.
                const auto s = static_cast<quint8>(std::lround(128 + v * 127));
                out.append(reinterpret_cast<const char*>(&s), 1);
                break;
            }
            case QAudioFormat::Int16: {
                // Scaling by 32767 keeps both ends in range: 0.5 becomes 16384 and -1 becomes
                // -32767.
                const auto s = static_cast<qint16>(std::lround(v * 32767));
                out.append(reinterpret_cast<const char*>(&s), 2);
                break;
            }
            case QAudioFormat::Int32: {
                // The factor is a double because a float cannot hold 2147483647 exactly and would
                // round it up past the largest qint32.
                const auto s = static_cast<qint32>(std::llround(v * 2147483647.0));
                out.append(reinterpret_cast<const char*>(&s), 4);
                break;
            }
            // Float samples need no scaling. Any format without a case of its own is written as
            // float too.
            default: {
                const auto s = static_cast<float>(v);
                out.append(reinterpret_cast<const char*>(&s), 4);
                break;
            }
            }
        }
    }
    return out;
}

// ffprobe's view of a file: "key=value" of its stream and its container.
QMap<QString, QString> probe(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
             QStringLiteral("stream=codec_name,profile,sample_rate,channels,bit_rate:format=format_name,duration"),
             QStringLiteral("-of"), QStringLiteral("default=noprint_wrappers=1"), path});
    QMap<QString, QString> out;
    // Also false when ffprobe cannot be started. The empty map then makes the caller's comparisons
    // fail on missing values.
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        return out;
    }
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        // Splits at the first '=', so a value may contain more of them. Lines without a key, such
        // as the empty one after the last newline, are skipped.
        const qsizetype eq = line.indexOf('=');
        if (eq > 0) {
            out.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)).trimmed());
        }
    }
    return out;
}

// Turns the outcome of a future into a value: the error if it failed with a VoiceRecorderError,
// nullopt if it succeeded. Other exceptions pass through and fail the test. The future is a shared
// handle, so the caller can still read result() from its own copy afterwards.
template <typename T> std::optional<app::VoiceRecorderError> failureOf(QFuture<T> f)
{
    try {
        // Rethrows the stored exception. It blocks without running the event loop, so callers
        // first use waitFor on work that may still need it.
        f.waitForFinished();
    } catch (const app::VoiceRecorderError& e) {
        return e;
    }
    return std::nullopt;
}

// What a session sent on its signals.
struct Heard
{
    QList<std::chrono::milliseconds> elapsed;
    QList<double> levels;
    int closed = 0;

    // Attach it before start(), or the 0 ms reading sent during the start is missed. The slots
    // write through this object's address, so it must stay where it was built.
    explicit Heard(app::RecordingSession& s)
    {
        QObject::connect(&s, &app::RecordingSession::elapsed, &s,
                         [this](std::chrono::milliseconds d) { elapsed.append(d); });
        QObject::connect(&s, &app::RecordingSession::amplitude, &s, [this](double l) { levels.append(l); });
        QObject::connect(&s, &app::RecordingSession::streamsClosed, &s, [this]() { ++closed; });
    }
};

} // namespace

using Format = QAudioFormat;

class AudioRecorderServiceTest final : public QObject
{
    Q_OBJECT

private:
    qvtest::FakeClock _clock{1'700'000'000'000'000};
    // Built from _clock, which therefore has to be declared first. Neither is reset between tests,
    // so the time keeps growing from one test to the next.
    qvtest::FakeTimerService _timers{_clock};
    std::unique_ptr<qvtest::TempDir> _dir;
    std::shared_ptr<FakeMicrophone> _mic;
    std::shared_ptr<RecorderScript> _script;

    // Sessions over the real recorder and encoder, fed by the fake microphone.
    app::AudioRecorderService microphoneService(std::function<QString()> folder = {})
    {
        // Without a folder provider the recordings go to the test's own directory. The path is
        // copied into the lambda, so it does not depend on _dir later.
        if (!folder) {
            folder = [path = _dir->path()]() { return path; };
        }
        // The factory shares the current FakeMicrophone and uses the fake timers, so the
        // recorder's readings and the session's ticks follow the same advance() calls.
        return app::AudioRecorderService({[mic = _mic, this]() -> std::unique_ptr<app::AudioRecorder> {
                                              return std::make_unique<app::InputAudioRecorder>(
                                                  std::make_unique<FakeInput>(mic), _timers);
                                          },
                                          _clock, _timers, std::move(folder)});
    }
    app::AudioRecorderService scriptedService()
    {
        return app::AudioRecorderService({[script = _script]() -> std::unique_ptr<app::AudioRecorder> {
                                              return std::make_unique<ScriptedRecorder>(script);
                                          },
                                          _clock, _timers, [path = _dir->path()]() { return path; }});
    }
    // The name is derived from the present fake time, so read it before advancing the clock; after
    // speak() it would name another file.
    QString expectedPath() const { return _dir->filePath(app::voiceRecordingFileName(_clock.nowMs())); }
    void speak(int ms, double peak, const QAudioFormat& format)
    {
        std::int64_t phase = 0;
        // Samples go in before the clock moves, so they belong to the interval the next tick
        // closes. Works in whole steps of 100 ms: a length of 250 would speak for 300.
        for (int done = 0; done < ms; done += 100) {
            _mic->feed(tone(format, 100, peak, phase));
            _timers.advance(100ms);
        }
    }

private slots:
    // Qt Test calls this before each test function and each data row, so files, microphone
    // settings and script never carry over.
    void init()
    {
        _dir = std::make_unique<qvtest::TempDir>();
        _mic = std::make_shared<FakeMicrophone>();
        _script = std::make_shared<RecorderScript>();
    }

    void recordsAnAacFile_data()
    {
        QTest::addColumn<Format>("device");
        // An invalid format makes FakeInput return the wanted one. The other rows force a change
        // of rate, channels or sample type, while the expected file stays the same.
        QTest::newRow("as asked: 44.1 kHz mono 16-bit") << Format();
        QTest::newRow("48 kHz stereo float") << formatOf(48000, 2, QAudioFormat::Float);
        QTest::newRow("16 kHz mono 32-bit") << formatOf(16000, 1, QAudioFormat::Int32);
        QTest::newRow("22.05 kHz stereo 8-bit") << formatOf(22050, 2, QAudioFormat::UInt8);
    }
    void recordsAnAacFile()
    {
        QFETCH(Format, device);
        _mic->deviceFormat = device;
        const app::AudioRecorderService service = microphoneService();
        const std::unique_ptr<app::RecordingSession> session = service.newSession();
        Heard heard(*session);
        // Taken before the start, while the clock still shows the time the name is made from.
        const QString path = expectedPath();

        QFuture<void> started = session->start();
        QVERIFY(qvtest::waitFor(started).isFinished());
        QCOMPARE(failureOf(started), std::nullopt);
        QVERIFY(_mic->running);
        QCOMPARE(heard.elapsed, QList<std::chrono::milliseconds>{0ms});

        // For the invalid row this has to match what the recorder asks for, or the bytes would be
        // read with the wrong rate or width.
        const Format fed = device.isValid() ? device : formatOf(44100, 1, QAudioFormat::Int16);
        speak(1000, 0.5, fed);
        // One reading at 0 ms from the start plus ten ticks in 1000 ms. Levels have no reading at
        // the start, hence ten of them below.
        QCOMPARE(heard.elapsed.size(), 11);
        for (int i = 0; i < heard.elapsed.size(); ++i) {
            QCOMPARE(heard.elapsed.at(i), std::chrono::milliseconds(100 * i));
        }
        QCOMPARE(session->currentElapsed(), 1000ms);
        QCOMPARE(heard.levels.size(), 10);
        // A peak of 0.5 is about -6.02 dBFS. On a straight scale from -45 to 0 dBFS that is 38.98
        // / 45, about 0.87. The tolerance of 0.02 is worth 0.9 dB and absorbs rounding and
        // conversion.
        const double expected = app::amplitudeLevel(20 * std::log10(0.5));
        for (double level : heard.levels) {
            QVERIFY2(std::abs(level - expected) < 0.02, qPrintable(QString::number(level)));
        }

        QFuture<app::RecordingResult> stopped = session->stop();
        QVERIFY(qvtest::waitFor(stopped).isFinished());
        QCOMPARE(failureOf(stopped), std::nullopt);
        QCOMPARE(stopped.result().file, path);
        QVERIFY(!_mic->running);
        QCOMPARE(heard.closed, 1);
        QVERIFY(!session->streamsOpen());
        QCOMPARE(_dir->listFiles(), QStringList{QFileInfo(path).fileName()}); // no temporary left beside it

        const QMap<QString, QString> info = probe(path);
        QCOMPARE(info.value(QStringLiteral("codec_name")), QStringLiteral("aac"));
        QCOMPARE(info.value(QStringLiteral("profile")), QStringLiteral("LC"));
        QCOMPARE(info.value(QStringLiteral("sample_rate")), QStringLiteral("44100"));
        QCOMPARE(info.value(QStringLiteral("channels")), QStringLiteral("1"));
        QVERIFY(info.value(QStringLiteral("format_name")).contains(QStringLiteral("m4a")));
        const double seconds = info.value(QStringLiteral("duration")).toDouble();
        // AAC is stored in frames of 1024 samples, about 23 ms at 44100 Hz, so one second of input
        // can come out slightly longer.
        QVERIFY2(seconds > 0.95 && seconds < 1.1, qPrintable(info.value(QStringLiteral("duration"))));
        const int bitRate = info.value(QStringLiteral("bit_rate")).toInt();
        // A wide range, since the rate an encoder really reaches depends on the sound, and a plain
        // tone needs few bits.
        QVERIFY2(bitRate > 40000 && bitRate < 130000, qPrintable(info.value(QStringLiteral("bit_rate"))));
    }

    void levelsFromReadings_data()
    {
        QTest::addColumn<double>("dbfs");
        QTest::addColumn<double>("level");
        // The scale runs from -45 to 0 dBFS and is clamped at both ends: -22.5 gives (45 - 22.5) /
        // 45 = 0.5, while -60 and +3 land on 0 and 1.
        QTest::newRow("-60 dBFS") << -60.0 << 0.0;
        QTest::newRow("-45 dBFS") << -45.0 << 0.0;
        QTest::newRow("-22.5 dBFS") << -22.5 << 0.5;
        QTest::newRow("0 dBFS") << 0.0 << 1.0;
        QTest::newRow("+3 dBFS") << 3.0 << 1.0;
        QTest::newRow("silence") << app::AudioRecorder::kSilenceDbfs << 0.0;
    }
    void levelsFromReadings()
    {
        QFETCH(double, dbfs);
        QFETCH(double, level);
        // The mapping is checked by itself first, then through a session, which must send the same
        // value on its signal.
        QCOMPARE(app::amplitudeLevel(dbfs), level);

        const app::AudioRecorderService service = scriptedService();
        const std::unique_ptr<app::RecordingSession> session = service.newSession();
        Heard heard(*session);
        QFuture<void> started = session->start();
        QVERIFY(qvtest::waitFor(started).isFinished());
        QVERIFY(_script->live != nullptr);
        _script->live->level(dbfs);
        QCOMPARE(heard.levels, QList<double>{level});
        (void)session->cancel();
        // This needs the recorder to outlive cancel(): live turns null as soon as it is destroyed.
        _script->live->level(dbfs); // nobody listens after the end
        QCOMPARE(heard.levels.size(), 1);
    }

    // The recorder's own readings: the loudest sample of each 100 ms, silence when none came.
    void recorderReadsThePeakOfEachInterval()
    {
        const Format f = formatOf(44100, 1, QAudioFormat::Int16);
        const app::AudioRecorderService service = microphoneService();
        const std::unique_ptr<app::RecordingSession> session = service.newSession();
        Heard heard(*session);
        QFuture<void> started = session->start();
        QVERIFY(qvtest::waitFor(started).isFinished());
        // Fed by hand instead of with speak(), because one interval has to stay empty. The shared
        // phase lets the second tone carry on from the first.
        std::int64_t phase = 0;
        _mic->feed(tone(f, 100, 1.0, phase));
        _timers.advance(100ms);
        // Must read as silence; a peak that was not reset after the previous reading would show up
        // here again.
        _timers.advance(100ms); // nothing came in this one
        // Converts dBFS to a linear peak: 10^(-22.5 / 20) is about 0.075, which maps to level 0.5.
        _mic->feed(tone(f, 100, std::pow(10.0, -22.5 / 20), phase));
        _timers.advance(100ms);
        QCOMPARE(heard.levels.size(), 3);
        QVERIFY(heard.levels.at(0) > 0.99);
        QCOMPARE(heard.levels.at(1), 0.0);
        QVERIFY(std::abs(heard.levels.at(2) - 0.5) < 0.01);
        (void)session->cancel();
    }

    void refusedPermissionLeavesNothing()
    {
        _mic->permission = false;
        const app::AudioRecorderService service = microphoneService();
        QFuture<bool> asked = service.hasPermission();
        QVERIFY(qvtest::waitFor(asked).isFinished());
        QCOMPARE(asked.result(), false);

        const std::unique_ptr<app::RecordingSession> session = service.newSession();
        Heard heard(*session);
        QFuture<void> started = session->start();
        QVERIFY(qvtest::waitFor(started).isFinished());
        const auto error = failureOf(started);
        QVERIFY(error.has_value());
        QCOMPARE(error->kind(), VoiceRecorderErrorKind::permissionDenied);
        // A refusal has no underlying error, so the text form leaves out the cause part.
        QCOMPARE(error->cause(), std::nullopt);
        QCOMPARE(error->toString(), QStringLiteral("VoiceRecorderError(permissionDenied)"));
        QVERIFY(!_mic->running);
        QCOMPARE(heard.closed, 1);
        // Not even the 0 ms reading is sent, as the recording never began.
        QCOMPARE(heard.elapsed.size(), 0);
        QCOMPARE(_dir->listFiles(), QStringList{});
        // A failed start ends the session for good, so a later stop() is answered as for one
        // already stopped.
        QCOMPARE(failureOf(session->stop())->kind(), VoiceRecorderErrorKind::alreadyStopped);
    }

    void startFailures_data()
    {
        QTest::addColumn<QString>("startError"); // of the microphone
        QTest::addColumn<QString>("folder");     // "file": a plain file stands where the folder should be
        // Only the beginning of the expected cause, since text from the system may follow it.
        QTest::addColumn<QString>("cause");
        QTest::newRow("no microphone") << QStringLiteral("No audio input") << QString()
                                       << QStringLiteral("No audio input");
        QTest::newRow("folder is a file")
            << QString() << QStringLiteral("file") << QStringLiteral("Could not create the recording: ");
        QTest::newRow("no folder") << QString() << QStringLiteral("throws") << QStringLiteral("no temporary folder");
    }
    void startFailures()
    {
        QFETCH(QString, startError);
        QFETCH(QString, folder);
        QFETCH(QString, cause);
        if (!startError.isEmpty()) {
            _mic->startError = startError;
        }
        // Stays empty in the microphone row, so microphoneService() uses the temporary directory.
        std::function<QString()> provider;
        if (folder == u"file") {
            // The file is written once, while the lambda is being created; its path is then handed
            // out as if it were a folder, so nothing can be created beneath it.
            provider = [path = _dir->write(QStringLiteral("in-the-way"), "x")]() { return path; };
        } else if (folder == u"throws") {
            provider = []() -> QString { throw base::FileSystemError(QStringLiteral("no temporary folder")); };
        }
        const app::AudioRecorderService service = microphoneService(provider);
        const std::unique_ptr<app::RecordingSession> session = service.newSession();
        Heard heard(*session);
        qvtest::CapturedLog lines;
        QFuture<void> started = session->start();
        QVERIFY(qvtest::waitFor(started).isFinished());
        const auto error = failureOf(started);
        QVERIFY(error.has_value());
        QCOMPARE(error->kind(), VoiceRecorderErrorKind::startFailed);
        // A missing cause counts as an empty text and fails here, so the lines below can
        // dereference it.
        QVERIFY2(error->cause().value_or(QString()).startsWith(cause), qPrintable(error->toString()));
        QCOMPARE(error->toString(),
                 QStringLiteral("VoiceRecorderError(startFailed, cause: ") + *error->cause() + QLatin1Char(')'));
        // Filtered by prefix, so lines logged by others during the start do not matter, while
        // exactly one from the service is required.
        QCOMPARE(lines.linesStartingWith(u"[AudioRecorderService]"),
                 QStringList{QStringLiteral("[AudioRecorderService] start failed: ") + *error->cause()});
        QVERIFY(!_mic->running);
        QCOMPARE(heard.closed, 1);
        QVERIFY(session->isStopped());
        const QStringList left = _dir->listFiles();
        // The blocking file belongs to the test and may remain; anything else would be a leftover
        // of the failed recording.
        QVERIFY2(left.isEmpty() || left == QStringList{QStringLiteral("in-the-way")}, qPrintable(left.join(u',')));
    }

    // This machine's own microphone: where there is none (CI), starting says so.
    void systemMicrophoneWhereThereIsNone()
    {
        // With a real device the start could succeed, and the expected error would not come.
        if (!QMediaDevices::audioInputs().isEmpty()) {
            QSKIP("this machine has an audio input");
        }
        // No recorder factory is given here, so the service has to supply its own recorder.
        app::AudioRecorderService service({{}, _clock, _timers, [path = _dir->path()]() { return path; }});
        const std::unique_ptr<app::RecordingSession> session = service.newSession();
        QFuture<void> started = session->start();
        QVERIFY(qvtest::waitFor(started).isFinished());
        const auto error = failureOf(started);
        QVERIFY(error.has_value());
        QCOMPARE(error->kind(), VoiceRecorderErrorKind::startFailed);
        QCOMPARE(error->cause(), std::optional<QString>(app::kNoAudioInput.toString()));
        QCOMPARE(_dir->listFiles(), QStringList{});
    }

    void stopTwiceThenCancelKeepsTheFile()
    {
        const app::AudioRecorderService service = microphoneService();
        const std::unique_ptr<app::RecordingSession> session = service.newSession();
        QVERIFY(qvtest::waitFor(session->start()).isFinished());
        speak(300, 0.3, formatOf(44100, 1, QAudioFormat::Int16));
        QFuture<app::RecordingResult> first = session->stop();
        QVERIFY(qvtest::waitFor(first).isFinished());
        const QString file = first.result().file;
        QCOMPARE(failureOf(session->stop())->kind(), VoiceRecorderErrorKind::alreadyStopped);
        // Cancelling deletes a recording in progress, but a stopped session has already handed its
        // file over, so this must do nothing. It is also expected to be finished at once, without
        // waiting.
        QFuture<void> cancelled = session->cancel();
        QVERIFY(cancelled.isFinished());
        QVERIFY(QFileInfo(file).size() > 0);
    }

    void stopBeforeAnySampleFails()
    {
        const app::AudioRecorderService service = microphoneService();
        const std::unique_ptr<app::RecordingSession> session = service.newSession();
        Heard heard(*session);
        QVERIFY(qvtest::waitFor(session->start()).isFinished());
        // The microphone runs but nothing was fed, so there is no audio to keep: the stop fails
        // without a cause and no file may remain.
        QFuture<app::RecordingResult> stopped = session->stop();
        QVERIFY(qvtest::waitFor(stopped).isFinished());
        const auto error = failureOf(stopped);
        QVERIFY(error.has_value());
        QCOMPARE(error->kind(), VoiceRecorderErrorKind::stopFailed);
        QCOMPARE(error->cause(), std::nullopt);
        QCOMPARE(heard.closed, 1);
        QCOMPARE(_dir->listFiles(), QStringList{});
    }

    void cancelLeavesNothing()
    {
        const app::AudioRecorderService service = microphoneService();
        const std::unique_ptr<app::RecordingSession> session = service.newSession();
        Heard heard(*session);
        QVERIFY(qvtest::waitFor(session->start()).isFinished());
        speak(500, 0.3, formatOf(44100, 1, QAudioFormat::Int16));
        QFuture<void> cancelled = session->cancel();
        QVERIFY(qvtest::waitFor(cancelled).isFinished());
        QVERIFY(!_mic->running);
        QCOMPARE(heard.closed, 1);
        QCOMPARE(_dir->listFiles(), QStringList{});
        // Had a timer survived the cancel, the 500 ms below would add five readings.
        const int ticks = heard.elapsed.size();
        _timers.advance(500ms);
        QCOMPARE(heard.elapsed.size(), ticks);
        QCOMPARE(failureOf(session->stop())->kind(), VoiceRecorderErrorKind::alreadyStopped);
    }

    void sessionDeletedWhileRecordingLeavesNothing()
    {
        const app::AudioRecorderService service = microphoneService();
        std::unique_ptr<app::RecordingSession> session = service.newSession();
        QVERIFY(qvtest::waitFor(session->start()).isFinished());
        speak(200, 0.3, formatOf(44100, 1, QAudioFormat::Int16));
        // Everything is checked right after this without running the event loop, so the destructor
        // itself has to stop the input, remove the files and end the timers.
        session.reset();
        QVERIFY(!_mic->running);
        QCOMPARE(_dir->listFiles(), QStringList{});
        // Counts the timers of the recorder as well as the session, since both use the same fake
        // service.
        QCOMPARE(_timers.activeTimers(), 0);
    }

    // The device goes away mid-way: what was recorded until then is kept.
    void inputLostKeepsWhatWasRecorded()
    {
        const Format f = formatOf(44100, 1, QAudioFormat::Int16);
        const app::AudioRecorderService service = microphoneService();
        const std::unique_ptr<app::RecordingSession> session = service.newSession();
        QVERIFY(qvtest::waitFor(session->start()).isFinished());
        speak(500, 0.4, f);
        qvtest::CapturedLog lines;
        // Calls the recorder's own callback, as a device would when it vanishes.
        _mic->sink.failed(QStringLiteral("device unplugged"));
        // The reaction may come later through the event loop, so this waits in real time for up to
        // five seconds.
        QVERIFY(QTest::qWaitFor([this]() { return !_mic->running; }, 5000));
        QCOMPARE(lines.lines(), QStringList{QStringLiteral("[AudioRecorderService] input stopped: device unplugged")});
        // The session is still open after the loss, and a normal stop() must deliver the half
        // second spoken before it.
        QFuture<app::RecordingResult> stopped = session->stop();
        QVERIFY(qvtest::waitFor(stopped).isFinished());
        const QString seconds = probe(stopped.result().file).value(QStringLiteral("duration"));
        QVERIFY2(seconds.toDouble() > 0.45 && seconds.toDouble() < 0.6, qPrintable(seconds));
    }

    void recorderStopFailure()
    {
        _script->stopError = QStringLiteral("device gone");
        const app::AudioRecorderService service = scriptedService();
        const std::unique_ptr<app::RecordingSession> session = service.newSession();
        Heard heard(*session);
        QVERIFY(qvtest::waitFor(session->start()).isFinished());
        qvtest::CapturedLog lines;
        QFuture<app::RecordingResult> stopped = session->stop();
        QVERIFY(qvtest::waitFor(stopped).isFinished());
        const auto error = failureOf(stopped);
        QCOMPARE(error->kind(), VoiceRecorderErrorKind::stopFailed);
        QCOMPARE(error->cause(), std::optional<QString>(QStringLiteral("device gone")));
        QCOMPARE(lines.lines(), QStringList{QStringLiteral("[AudioRecorderService] stop failed: device gone")});
        // The recorder is released exactly once even though its stop failed.
        QCOMPARE(_script->disposes, 1);
        QCOMPARE(heard.closed, 1);
    }

    void stopAnswer_data()
    {
        QTest::addColumn<QString>("answer"); // "own", "none", "empty", "missing"
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("its own path") << QStringLiteral("own") << true;
        QTest::newRow("nothing: the session's path") << QStringLiteral("none") << true;
        QTest::newRow("an empty file") << QStringLiteral("empty") << false;
        QTest::newRow("a missing file") << QStringLiteral("missing") << false;
    }
    void stopAnswer()
    {
        QFETCH(QString, answer);
        QFETCH(bool, succeeds);
        const app::AudioRecorderService service = scriptedService();
        const std::unique_ptr<app::RecordingSession> session = service.newSession();
        QVERIFY(qvtest::waitFor(session->start()).isFinished());
        const QString own = _script->startedPath;
        QCOMPARE(own, expectedPath());
        // Set after the start because the path is known only then; the recorder reads the script
        // when stop() is called. For "none" the answer stays unset.
        if (answer == u"own") {
            _script->stopAnswer = own;
        } else if (answer == u"empty") {
            // The session's own file has content, so a failure in this row shows that the answered
            // path is the one examined.
            _script->stopAnswer = _dir->write(QStringLiteral("empty.m4a"), {});
        } else if (answer == u"missing") {
            _script->stopAnswer = _dir->filePath(QStringLiteral("missing.m4a"));
        }
        QFuture<app::RecordingResult> stopped = session->stop();
        QVERIFY(qvtest::waitFor(stopped).isFinished());
        if (succeeds) {
            QCOMPARE(stopped.result().file, own);
        } else {
            const auto error = failureOf(stopped);
            QCOMPARE(error->kind(), VoiceRecorderErrorKind::stopFailed);
            QCOMPARE(error->cause(), std::nullopt);
        }
        QVERIFY(QFile::exists(own)); // whatever the outcome, stop deletes nothing
    }

    void cancelFailureIsOnlyLogged()
    {
        _script->cancelError = QStringLiteral("busy");
        const app::AudioRecorderService service = scriptedService();
        const std::unique_ptr<app::RecordingSession> session = service.newSession();
        QVERIFY(qvtest::waitFor(session->start()).isFinished());
        QVERIFY(QFile::exists(_script->startedPath));
        qvtest::CapturedLog lines;
        QFuture<void> cancelled = session->cancel();
        QVERIFY(qvtest::waitFor(cancelled).isFinished());
        // The caller sees success: a recorder that cannot cancel does not make the session's
        // cancel fail.
        QCOMPARE(failureOf(cancelled), std::nullopt);
        QCOMPARE(lines.lines(), QStringList{QStringLiteral("[AudioRecorderService] cancel failed: busy")});
        // ScriptedRecorder deletes nothing, so the session must remove the file itself, even after
        // the recorder's error.
        QVERIFY(!QFile::exists(_script->startedPath));
        QCOMPARE(_script->disposes, 1);
    }

    void permissionQuestionDisposesItsRecorder()
    {
        const app::AudioRecorderService service = scriptedService();
        QFuture<bool> asked = service.hasPermission();
        QVERIFY(qvtest::waitFor(asked).isFinished());
        QCOMPARE(asked.result(), true);
        // Asking needs a recorder of its own with no session to release it, so the service has to
        // dispose of it after the answer.
        QCOMPARE(_script->disposes, 1);
    }

    void kindTextForms()
    {
        // The kind's text carries the enum's name as a prefix, while the error's text shows the
        // bare kind.
        QCOMPARE(app::voiceRecorderErrorKindText(VoiceRecorderErrorKind::alreadyStopped),
                 QStringLiteral("VoiceRecorderErrorKind.alreadyStopped"));
        QCOMPARE(app::VoiceRecorderError(VoiceRecorderErrorKind::stopFailed).toString(),
                 QStringLiteral("VoiceRecorderError(stopFailed)"));
    }
};

// A Q_OBJECT class defined in a .cpp file needs its generated .moc included after the class, as
// done below, or its meta-object code is missing at link time.
QV_TEST_CLASS(AudioRecorderServiceTest)
#include "audio_recorder_service_test.moc"
