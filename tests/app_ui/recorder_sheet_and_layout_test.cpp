// The audio recorder sheet's logic over a scripted recorder, and the layout repair
// of the composer with its offer of the system-wide fixer.
#include "app/ui/composer/audio_recorder_sheet.h"
#include "app/ui/composer/layout_repair.h"
#include "mosswick/src/text_field_controller.h"
#include "tests/app_ui/screen_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QPromise>
#include <QSignalSpy>
#include <QTest>

namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// A recorder whose stop the test answers; it writes a file to stand for the recording.
class ScriptedRecorder final : public app::SheetRecorder
{
public:
    explicit ScriptedRecorder(QString file) : _file(std::move(file)) {}
    // The file is made at once, but the future stays open until answerStop(), so a test can act
    // between the stop and its answer. One promise serves the recorder's whole life, so it can
    // answer a single stop.
    QFuture<app::RecordingResult> stop() override
    {
        ++stops;
        QFile f(_file);
        (void)f.open(QIODevice::WriteOnly);
        f.write("audio");
        _stop.start();
        return _stop.future();
    }
    // Ready at once and leaves any file alone, so a cancel shows only in the count.
    QFuture<void> cancel() override
    {
        ++cancels;
        return QtFuture::makeReadyFuture();
    }
    void answerStop()
    {
        _stop.addResult(app::RecordingResult{_file});
        _stop.finish();
    }
    void tick(std::chrono::milliseconds time) { emit elapsed(time); }

    int stops = 0;
    int cancels = 0;

private:
    QString _file;
    QPromise<app::RecordingResult> _stop;
};

// The sheet's state with scripted callbacks: the start stays open until recording(), a discard
// question until its promise is answered, and errors are collected. The state is declared last, so
// it is built after the fields its callbacks use and destroyed before them.
struct Sheet
{
    Sheet()
        : state(
              [this] {
                  started.start();
                  return started.future();
              },
              [this] {
                  ++questions;
                  // A promise can finish only once, so each question gets a new one, and answer
                  // points at the latest.
                  answer = std::make_shared<QPromise<bool>>();
                  answer->start();
                  return answer->future();
              },
              [this](const QString& error) { errors << error; })
    {
        recorder = std::make_shared<ScriptedRecorder>(dir.filePath(u"voice.m4a"_s));
    }
    // Finishes the start with the recorder. Tests call it after begin(), because the start
    // callback is what starts the promise.
    void recording()
    {
        started.addResult(recorder);
        started.finish();
    }

    qvtest::TempDir dir;
    QPromise<std::shared_ptr<app::SheetRecorder>> started;
    std::shared_ptr<ScriptedRecorder> recorder;
    std::shared_ptr<QPromise<bool>> answer;
    int questions = 0;
    QStringList errors;
    app::AudioRecorderSheetState state;
};

QFuture<bool> fixer(bool running, int& asked)
{
    ++asked;
    return QtFuture::makeReadyFuture(running);
}

} // namespace

class RecorderSheetAndLayoutTest final : public QObject
{
    Q_OBJECT

private slots:
    void checkBeforeTheStartDoesNothingAndTwiceStopsOnce()
    {
        Sheet s;
        QSignalSpy closed(&s.state, &app::AudioRecorderSheetState::closed);
        s.state.begin();
        // The start is still unanswered, so there is no recorder to stop yet.
        s.state.finish();
        QCOMPARE(s.recorder->stops, 0);
        s.recording();
        QTRY_VERIFY(s.state.recorder());
        // 61,000 ms is 61 s, one minute and one second, which reads 01:01.
        s.recorder->tick(61'000ms);
        QCOMPARE(app::formatRecordingTime(s.state.elapsed()), u"01:01"_s);
        s.state.finish();
        // The first stop is not answered yet, so this second finish must not reach the recorder.
        s.state.finish();
        QCOMPARE(s.recorder->stops, 1);
        s.recorder->answerStop();
        QTRY_COMPARE(closed.size(), 1);
        // The spy keeps each emission as a list of variants: the outer first() is the emission,
        // the inner one its argument.
        const auto result = closed.first().first().value<std::optional<app::RecordingResult>>();
        QVERIFY(result && QFile::exists(result->file));
        QCOMPARE(s.recorder->cancels, 0);
    }

    void discardAsksAndNoRecordsOn()
    {
        Sheet s;
        QSignalSpy closed(&s.state, &app::AudioRecorderSheetState::closed);
        s.state.begin();
        s.recording();
        QTRY_VERIFY(s.state.recorder());
        s.state.requestDiscard();
        // The first question is still open, so a second request must not ask again.
        s.state.requestDiscard();
        QCOMPARE(s.questions, 1);
        s.answer->addResult(false);
        s.answer->finish();
        QTRY_VERIFY(!s.state.confirming());
        QCOMPARE(closed.size(), 0);
        QVERIFY(s.state.recorder());

        // After a refusal the next request asks anew, and only the yes cancels the recorder and
        // closes the sheet.
        s.state.requestDiscard();
        s.answer->addResult(true);
        s.answer->finish();
        QTRY_COMPARE(closed.size(), 1);
        QCOMPARE(s.recorder->cancels, 1);
    }

    void aSheetGoneWhileStartingCancelsTheRecording()
    {
        Sheet s;
        s.state.begin();
        // The recorder arrives only after the sheet has gone. It has to be cancelled then, or it
        // would record on with nobody to stop it.
        s.state.dispose();
        s.recording();
        QTRY_COMPARE(s.recorder->cancels, 1);
        QVERIFY(!s.state.recorder());
    }

    void aStopAnsweredAfterTheSheetWentLeavesNoFile()
    {
        Sheet s;
        s.state.begin();
        s.recording();
        QTRY_VERIFY(s.state.recorder());
        s.state.finish();
        // The stop has already written the file, and no sheet is left to take the result, so the
        // late answer must lead to its removal.
        s.state.dispose();
        s.recorder->answerStop();
        QTRY_VERIFY(!QFile::exists(s.dir.filePath(u"voice.m4a"_s)));
    }

    void repairsTheComposersSelection()
    {
        QPlainTextEdit box;
        mosswick::TextFieldController controller(&box);
        // The selection 0 to 6 covers the first word only, so " world" must come through both
        // conversions unchanged.
        controller.setValue({u"ghbdtn world"_s, 0, 6});
        garnock::LastConversion last;
        struct Recorded final : garnock::KeyboardInputSource
        {
            QStringList languages;
            void select(const garnock::KeyboardLayout& layout) override { languages << layout.language(); }
        } input;
        QVERIFY(app::convertSelectionLayout(controller, last, input));
        QCOMPARE(controller.value(), (mosswick::TextEditValue{u"привет world"_s, 0, 6}));
        // The same last conversion is passed again, so the word turns back, and the keyboard
        // follows: first ru, then en.
        QVERIFY(app::convertSelectionLayout(controller, last, input));
        QCOMPARE(controller.text(), u"ghbdtn world"_s);
        QCOMPARE(input.languages, (QStringList{u"ru"_s, u"en"_s}));
        // Digits leave nothing to convert: the call returns false and the input language is not
        // switched a third time.
        controller.setValue({u"123"_s, 0, 3});
        QVERIFY(!app::convertSelectionLayout(controller, last, input));
        QCOMPARE(input.languages.size(), 2);
    }

    void theFixerIsOfferedOnceIn30DaysAndNeverWhileItRuns()
    {
        qvtest::ScreenWindow w;
        // A hundred intervals after zero, so an unset last offer of 0 is long past and cannot hold
        // the offer back.
        w.clock.setMs(100 * app::TypomendPromo::kOfferIntervalMs);
        int asked = 0;
        bool running = true;
        app::TypomendPromo promo(w.flags, w.clock, [&] { return fixer(running, asked); });
        auto first = promo.maybeOfferAfterConversion(w.widget.get());
        QTRY_VERIFY(first.isFinished());
        QCOMPARE(w.flags.typomendLastOffer(), 0);

        // A second object is needed because the first one has already had the answer that the
        // fixer runs.
        app::TypomendPromo fresh(w.flags, w.clock, [&] { return fixer(false, asked); });
        (void)fresh.maybeOfferAfterConversion(w.widget.get());
        QTRY_VERIFY(w.widget->findChild<QWidget*>(u"typomend_message"_s));
        QCOMPARE(w.flags.typomendLastOffer(), w.clock.nowMs());
        // The answer is kept for the process.
        (void)fresh.maybeOfferAfterConversion(w.widget.get());
        // One question from each of the two objects; the repeated call on the second adds none.
        QCOMPARE(asked, 2);
        // One millisecond short of a full interval, so the time of the last offer must stay as it
        // was.
        w.clock.setMs(w.clock.nowMs() + app::TypomendPromo::kOfferIntervalMs - 1);
        (void)fresh.maybeOfferAfterConversion(w.widget.get());
        QCOMPARE(w.flags.typomendLastOffer(), 100 * app::TypomendPromo::kOfferIntervalMs);
    }
};

QV_TEST_CLASS(RecorderSheetAndLayoutTest)
#include "recorder_sheet_and_layout_test.moc"
