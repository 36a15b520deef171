/*
 * Drives the state behind a file task's progress sheet without any real window: callbacks stand in
 * for the sheet, and a counter records how often it is popped. A task ending, a close request and
 * the answer to a cancel question can arrive in different orders, and the tests fix which orders
 * close the sheet. Across them a sheet is popped at most once, and not while a question is open. A
 * failed row holds the sheet open unless the user cancelled or closes it.
 */
#include "app/models/file_task.h"
#include "tests/support/test_main.h"

#include <QSignalSpy>
#include <QTest>

using app::FileTaskRow;
using app::FileTaskSheetState;
using app::FileTaskState;

namespace {

// Builds one separate row for each state, named file1.txt, file2.txt and so on in list order.
app::FileTaskRows rows(std::initializer_list<FileTaskState> states)
{
    app::FileTaskRows out;
    int i = 0;
    for (FileTaskState s : states) {
        auto row = std::make_shared<FileTaskRow>();
        row->name = QStringLiteral("file%1.txt").arg(++i);
        row->state = s;
        out.push_back(row);
    }
    return out;
}

// A sheet that has been built and is shown; counts its pops.
struct Sheet
{
    FileTaskSheetState state;
    bool mounted = true;
    int pops = 0;

    // The callbacks capture this, so a Sheet has to stay at the address where it was built.
    explicit Sheet(app::FileTaskRows r) : state(std::move(r))
    {
        // False means that no close was waiting when the sheet attached, so no deferred pop is
        // owed.
        QVERIFY(!state.attachSheet([this] { return mounted; }, [this] { ++pops; }));
    }
};

} // namespace

class FileTaskTest : public QObject
{
    Q_OBJECT

private slots:
    void stateNames()
    {
        QCOMPARE(app::fileTaskStateName(FileTaskState::waiting), QStringLiteral("FileTaskState.waiting"));
        QCOMPARE(app::fileTaskStateName(FileTaskState::failed), QStringLiteral("FileTaskState.failed"));
    }

    void cancelledKeepsItsTypeAcrossAFuture()
    {
        // waitForFinished rethrows the stored exception, so a caller can tell a cancellation from
        // a real failure by its type.
        QFuture<void> f = QtFuture::makeExceptionalFuture(std::make_exception_ptr(app::FileTaskCancelled()));
        QVERIFY_THROWS_EXCEPTION(app::FileTaskCancelled, f.waitForFinished());
    }

    void endingWithoutFailureClosesAtOnce()
    {
        Sheet s(rows({FileTaskState::done, FileTaskState::done}));
        s.state.taskEnded();
        QVERIFY(s.state.finished());
        QCOMPARE(s.pops, 1);
        s.state.requestClose();
        QCOMPARE(s.pops, 1); // popped at most once
    }

    void aFailedRowKeepsTheSheetUntilClosed()
    {
        Sheet s(rows({FileTaskState::done, FileTaskState::failed, FileTaskState::done}));
        s.state.taskEnded();
        QCOMPARE(s.pops, 0);
        // Only the two done rows count; the failed one does not, although the task is over.
        QCOMPARE(s.state.doneCount(), 2);
        QVERIFY(!s.state.showsCancel());
        s.state.requestClose(); // the close button
        QCOMPARE(s.pops, 1);
    }

    // Covers a task that ends before there is a sheet to pop. The close is remembered, attachSheet
    // reports it by returning true, and the caller then runs popDeferred once the build is over. A
    // repeated popDeferred has no effect.
    void doneBeforeTheFirstBuildClosesAfterIt()
    {
        FileTaskSheetState state(rows({FileTaskState::done}));
        state.taskEnded();
        QVERIFY(state.closeRequested());
        QVERIFY(!state.popped());
        int pops = 0;
        QVERIFY(state.attachSheet([] { return true; }, [&pops] { ++pops; }));
        QCOMPARE(pops, 0); // not during the build itself
        state.popDeferred();
        QCOMPARE(pops, 1);
        state.popDeferred();
        QCOMPARE(pops, 1);
    }

    void aSheetNoLongerShownIsNotPopped()
    {
        Sheet s(rows({FileTaskState::done}));
        // The state asks the mounted callback at the moment of use, so a change after attaching
        // still counts.
        s.mounted = false;
        s.state.taskEnded();
        QCOMPARE(s.pops, 0);
        QVERIFY(!s.state.beginCancelQuestion());
    }

    void cancelHidesTheButtonAndClosesWhenTheTaskEnds()
    {
        Sheet s(rows({FileTaskState::working, FileTaskState::failed}));
        // The spy starts before the question, so the single change expected below covers both
        // opening and answering it.
        QSignalSpy rebuilt(&s.state.revision(), &app::Revision::changed);
        QVERIFY(s.state.beginCancelQuestion());
        s.state.cancelQuestionEnded(true);
        QVERIFY(s.state.controls().cancelled());
        QVERIFY(!s.state.showsCancel());
        QCOMPARE(rebuilt.count(), 1);
        // Cancelling is only a request to the task: the sheet stays until the task reports its
        // end.
        QCOMPARE(s.pops, 0);
        s.state.taskEnded(); // a failed row, but the user cancelled
        QCOMPARE(s.pops, 1);
    }

    // The sheet closes if no row failed or the answer is Yes. Only a failure answered with No
    // leaves it open, so that the user can read what failed.
    void theTaskEndsDuringTheQuestion_data()
    {
        QTest::addColumn<bool>("failedRow");
        QTest::addColumn<int>("answer"); // 1 Yes, 0 No, -1 dismissed
        QTest::addColumn<int>("pops");
        QTest::newRow("no failure, Yes") << false << 1 << 1;
        QTest::newRow("no failure, No") << false << 0 << 1;
        QTest::newRow("no failure, dismissed") << false << -1 << 1;
        QTest::newRow("failure, Yes") << true << 1 << 1;
        QTest::newRow("failure, No") << true << 0 << 0;
    }
    void theTaskEndsDuringTheQuestion()
    {
        QFETCH(bool, failedRow);
        QFETCH(int, answer);
        QFETCH(int, pops);
        Sheet s(rows({FileTaskState::done, failedRow ? FileTaskState::failed : FileTaskState::done}));
        QVERIFY(s.state.beginCancelQuestion());
        s.state.taskEnded();
        QCOMPARE(s.pops, 0); // the question is left to answer first
        // Maps -1 to nullopt, 0 to false and 1 to true. The explicit optional gives both branches
        // of the conditional a common type.
        s.state.cancelQuestionEnded(answer < 0 ? std::nullopt : std::optional<bool>(answer == 1));
        QVERIFY(!s.state.asking());
        QCOMPARE(s.pops, pops);
    }

    void noWhileRunningChangesNothing()
    {
        Sheet s(rows({FileTaskState::working}));
        QVERIFY(s.state.beginCancelQuestion());
        s.state.cancelQuestionEnded(false);
        QVERIFY(s.state.showsCancel());
        QVERIFY(!s.state.controls().cancelled());
        s.state.taskEnded();
        // The row still says working here: a row that is not failed does not hold the sheet,
        // finished or not.
        QCOMPARE(s.pops, 1);
    }

    void setCancellableHidesAndShowsTheButton()
    {
        Sheet s(rows({FileTaskState::working}));
        QSignalSpy rebuilt(&s.state.revision(), &app::Revision::changed);
        const app::FileTaskControls controls = s.state.controls();
        controls.setCancellable(false);
        QVERIFY(!s.state.showsCancel());
        controls.setCancellable(true);
        QVERIFY(s.state.showsCancel());
        controls.changed();
        // Two setCancellable calls and one plain changed() make three notifications.
        QCOMPARE(rebuilt.count(), 3);
    }

    // A running task may keep its controls after the sheet state is gone. The inner block destroys
    // the state first, so the calls after it show that the handle does not depend on its lifetime.
    void controlsOutliveTheSheetHarmlessly()
    {
        app::FileTaskControls controls;
        {
            FileTaskSheetState state(rows({FileTaskState::working}));
            controls = state.controls();
        }
        controls.changed();
        controls.setCancellable(false);
        QVERIFY(!controls.cancelled());
    }
};

QV_TEST_CLASS(FileTaskTest)
#include "file_task_test.moc"
