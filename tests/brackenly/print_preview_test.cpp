/*
 * Exercises the print preview at three levels: its state object alone, the whole screen in a test
 * window, and the system print dialog. Harness supplies the callbacks the preview calls for
 * building the document, passing the gate, showing the dialog and logging, and records what
 * happened in each. A print request goes through the gate to the scripted dialog, whose answer
 * becomes the result, a log line and a signal. The screen tests hold the future from presentPrint
 * and check when it settles: on a successful print or when the screen is popped.
 */
#include "base/errors.h"
#include "brackenly/src/print_preview.h"
#include "brackenly/src/seed_card.h"
#include "tests/mosswick/kit_test_window.h"
#include "tests/support/await_future.h"
#include "tests/support/test_main.h"

#include <QApplication>
#include <QLabel>
#include <QPrintDialog>
#include <QPrintPreviewWidget>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// How the scripted dialog ends: a future holding true, one holding false, or one holding an
// exception.
enum class DialogAnswer
{
    printed,
    cancelled,
    fails,
};

// A preview over the seed card with a scripted print dialog and a counting gate.
struct Harness
{
    // The callbacks made by options() capture this object's address, so it must stay in place and
    // outlive any call to them.
    QStringList log;
    int gateRuns = 0;
    // Gated actions that have not settled yet, whereas gateRuns counts all that were begun. It has
    // to be back at 0 after a print, a failed one included.
    int gateOpen = 0;
    int dialogRuns = 0;
    QSizeF dialogPage;
    DialogAnswer answer = DialogAnswer::cancelled;
    bool buildThrows = false;

    brackenly::PrintPreviewOptions options()
    {
        brackenly::PrintPreviewOptions o;
        o.name = u"Quillvane"_s;
        o.l10n = {u"Print"_s, u"Failed to print"_s};
        o.log = [this](const QString& line) { log.push_back(line); };
        o.build = [this](const QPageLayout&) {
            if (buildThrows) {
                // Thrown straight from the callback, not delivered through a future, so the caller
                // has to catch it.
                throw base::FormatError(u"no fonts"_s);
            }
            return brackenly::seedCardDocument({u"Quillvane"_s, u"Seed phrase"_s, u"Keep it safe."_s, u"2026-03-01"_s},
                                               base::SecretBytes::fromUtf8(u"abandon ability able"_s));
        };
        o.promptGate = [this](std::function<QFuture<bool>()> action) {
            ++gateRuns;
            ++gateOpen;
            // The continuation takes the future itself, not a bool. Qt skips a continuation that
            // takes the value when the future fails, and gateOpen would then stay at 1.
            return action().then([this](QFuture<bool> settled) {
                --gateOpen;
                return settled.result(); // a failure passes through
            });
        };
        o.printDialog = [this](QWidget*, const QPageLayout& format, const brackenly::BuildDocument&) {
            ++dialogRuns;
            dialogPage = brackenly::paperPoints(format);
            // The gate raises its counter before it calls the action, so a dialog shown through it
            // finds exactly 1 here.
            if (gateOpen != 1) {
                qWarning("the print dialog ran outside the gate");
            }
            if (answer == DialogAnswer::fails) {
                // The failure arrives through the future, as it would from a dialog that fails
                // after it was opened.
                return QtFuture::makeExceptionalFuture<bool>(std::make_exception_ptr(base::Error(u"no printer"_s)));
            }
            return QtFuture::makeReadyFuture(answer == DialogAnswer::printed);
        };
        return o;
    }
};

} // namespace

// QTest::addColumn needs the enum declared as a metatype, and the declaration has to stand at
// global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(DialogAnswer)

class PrintPreviewTest final : public QObject
{
    Q_OBJECT

private slots:
    void pageFormatIsA4WithTwoCentimetres()
    {
        const QPageLayout format = brackenly::initialPageFormat();
        // A4 in unrounded points: 210 mm × 72 / 25.4 = 595.2756 and 297 mm × 72 / 25.4 = 841.8898.
        QCOMPARE(brackenly::paperPoints(format), QSizeF(595.275590551181, 841.8897637795275));
        QCOMPARE(format.margins(QPageLayout::Millimeter), QMarginsF(20, 20, 20, 20));
        QCOMPARE(format.orientation(), QPageLayout::Portrait);
    }

    void printAnswers_data()
    {
        QTest::addColumn<DialogAnswer>("answer");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("lastLine");
        QTest::addColumn<bool>("closes");
        // `closes` stands for one printed() signal and `announcesFailure` for one printFailed(). A
        // cancelled dialog sends neither, which sets it apart from a failure although both answer
        // false.
        QTest::addColumn<bool>("announcesFailure");
        QTest::newRow("printed") << DialogAnswer::printed << true << u"print result=true"_s << true << false;
        QTest::newRow("dialog cancelled")
            << DialogAnswer::cancelled << false << u"print result=false"_s << false << false;
        QTest::newRow("printing fails") << DialogAnswer::fails << false << u"print failed: no printer"_s << false
                                        << true;
    }
    void printAnswers()
    {
        QFETCH(DialogAnswer, answer);
        QFETCH(bool, result);
        QFETCH(QString, lastLine);
        QFETCH(bool, closes);
        QFETCH(bool, announcesFailure);

        Harness h;
        h.answer = answer;
        brackenly::PrintPreviewState state(h.options());
        QSignalSpy printed(&state, &brackenly::PrintPreviewState::printed);
        QSignalSpy failed(&state, &brackenly::PrintPreviewState::printFailed);
        // A failed print gives false here too; the exception goes to the log and the signal and
        // does not reach the caller.
        QCOMPARE(qvtest::await(state.print(nullptr)), result);
        // The logged size drops the fraction instead of rounding: a height of 841.89 is written as
        // 841.
        QCOMPARE(h.log, (QStringList{u"print request name=Quillvane size=595x841"_s, lastLine}));
        QCOMPARE(h.gateRuns, 1);
        QCOMPARE(h.gateOpen, 0);
        QCOMPARE(h.dialogPage, QSizeF(595.275590551181, 841.8897637795275));
        QCOMPARE(printed.size(), closes ? 1 : 0);
        QCOMPARE(failed.size(), announcesFailure ? 1 : 0);
    }

    void failedBuildShowsTheFailureText()
    {
        qvtest::KitWindow window(900);
        Harness h;
        h.buildThrows = true;
        QFuture<bool> answer = brackenly::presentPrint(window.widget.get(), h.options());
        // Lets pending events run before the window is searched for the preview's widgets.
        QCoreApplication::processEvents();
        auto* label = window.find<QLabel>();
        QVERIFY(label);
        QCOMPARE(label->text(), u"Failed to print"_s);
        QVERIFY(!window.find<QPrintPreviewWidget>());
        QCOMPARE(h.log, (QStringList{u"open preview name=Quillvane"_s, u"preview render failed: no fonts"_s}));
        // With no print made, popping the screen is what gives the caller its answer.
        window.root().pop();
        QCOMPARE(qvtest::await(answer), false);
    }

    // The back action closes without a result: the caller hears false and nothing printed.
    void closingThePreviewAnswersFalse()
    {
        qvtest::KitWindow window(900);
        Harness h;
        QFuture<bool> answer = brackenly::presentPrint(window.widget.get(), h.options());
        QCoreApplication::processEvents();
        QVERIFY(window.find<QPrintPreviewWidget>());
        // While the preview is open the caller's future has to stay pending.
        QVERIFY(!answer.isFinished());
        window.root().pop();
        QCOMPARE(qvtest::await(answer), false);
        QCOMPARE(h.dialogRuns, 0);
    }

    void printingClosesThePreviewWithTrue()
    {
        qvtest::KitWindow window(900);
        Harness h;
        h.answer = DialogAnswer::printed;
        QFuture<bool> answer = brackenly::presentPrint(window.widget.get(), h.options());
        QCoreApplication::processEvents();
        auto* screen = window.find<brackenly::PrintPreviewScreen>();
        QVERIFY(screen);
        QCOMPARE(screen->printAction()->toolTip(), u"Print"_s);
        QTest::mouseClick(screen->printAction(), Qt::LeftButton);
        // Nothing pops the screen here: the successful print must settle the answer by itself.
        QCOMPARE(qvtest::await(answer), true);
        QCOMPARE(h.dialogRuns, 1);
    }

    // The system dialog itself: printers only, and cancelling it prints nothing.
    void cancelledSystemDialogAnswersFalse()
    {
        qvtest::KitWindow window(900);
        int builds = 0;
        // Starts as true so that the final check passes only if the timer found a visible dialog
        // and read the option as off.
        bool printToFile = true;
        // Set up before the call, so that it fires from the event loop turning while the dialog is
        // shown; reject() then acts as the user's Cancel.
        QTimer::singleShot(0, [&printToFile]() {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* dialog = qobject_cast<QPrintDialog*>(w); dialog && dialog->isVisible()) {
                    printToFile = dialog->testOption(QAbstractPrintDialog::PrintToFile);
                    dialog->reject();
                }
            }
        });
        const bool printed =
            qvtest::await(brackenly::runPrintDialog(window.widget.get(), brackenly::initialPageFormat(),
                                                    [&builds](const QPageLayout&) -> brackenly::PrintDocument {
                                                        // Must not run: the document is to be built after
                                                        // the dialog is accepted. The return type is spelled
                                                        // out because a body that just throws would be
                                                        // deduced as void.
                                                        ++builds;
                                                        throw base::Error(u"not to be built"_s);
                                                    }));
        QCOMPARE(printed, false);
        QCOMPARE(builds, 0);
        QCOMPARE(printToFile, false);
    }

    void cancelledDialogLeavesThePreviewOpen()
    {
        qvtest::KitWindow window(900);
        Harness h;
        QFuture<bool> answer = brackenly::presentPrint(window.widget.get(), h.options());
        QCoreApplication::processEvents();
        auto* screen = window.find<brackenly::PrintPreviewScreen>();
        QVERIFY(screen);
        QTest::mouseClick(screen->printAction(), Qt::LeftButton);
        // The three lines are the preview opening, the print request and its result. The log is
        // watched because the answer stays pending after a cancel.
        QTRY_COMPARE(h.log.size(), 3);
        QCOMPARE(h.log.back(), u"print result=false"_s);
        // One more round of events, so that a preview wrongly told to close would have gone before
        // the checks below.
        QCoreApplication::processEvents();
        QVERIFY(!answer.isFinished());
        QCOMPARE(window.find<brackenly::PrintPreviewScreen>(), screen);
        window.root().pop();
        QCOMPARE(qvtest::await(answer), false);
    }
};

QV_TEST_CLASS(PrintPreviewTest)
#include "print_preview_test.moc"
