/*
 * Tests the sheet that runs a batch task over files. `app::runFileTaskSheet` gets shared rows and
 * a task, puts a sheet over the window and returns a future that must stay open while the sheet
 * still has something to show or ask. The tests play the worker: they write states into the rows,
 * call `changed()` and end the task, then read the title, the rows, the buttons and the future. A
 * root depth of 2 means the sheet stands over the base page, and 1 means it has gone. The last
 * test calls the subtitle function directly, without a window.
 */
#include "app/ui/file_task_sheet.h"
#include "tests/app_ui/screen_fixture.h"
#include "tests/support/await_future.h"
#include "tests/support/test_main.h"

#include "mosswick/src/buttons.h"
#include "mosswick/src/settings_rows.h"
#include "mosswick/src/text_view.h"

#include <QPromise>
#include <QTest>

using namespace Qt::StringLiterals;
using app::FileTaskRow;
using app::FileTaskState;

namespace {

// The rows are shared pointers, so a state that a test writes later is seen through the sheet's
// list as well. Each row has 2048 bytes.
app::FileTaskRows threeFiles()
{
    app::FileTaskRows rows;
    for (const QString& name : {u"a.pdf"_s, u"b.jpg"_s, u"c.txt"_s}) {
        auto row = std::make_shared<FileTaskRow>();
        row->name = name;
        row->size = 2048;
        rows.push_back(row);
    }
    return rows;
}

// A task that ends when the test says so.
struct HeldTask
{
    // Created with the struct, so a test can end the task at any point after the sheet has started
    // it.
    std::shared_ptr<QPromise<void>> promise = std::make_shared<QPromise<void>>();
    app::FileTaskControls controls;
    app::FileTask task()
    {
        // The lambda captures `this`, so the HeldTask must outlive the running task. It keeps the
        // controls because the test needs `changed()` and `cancelled()` after the call has
        // returned.
        return [this](app::FileTaskControls c) {
            controls = c;
            // Started before the future is handed out, so the sheet sees a running task until
            // `finish()`.
            promise->start();
            return promise->future();
        };
    }
    void finish() { promise->finish(); }
};

app::FileTaskSheetOptions encryptedTitle(const qvtest::ScreenWindow& w)
{
    app::FileTaskSheetOptions o;
    const auto texts = w.texts();
    // Captures the texts and not the window, so the title can be built at any later time without
    // the reference `w`.
    o.finishedTitle = [texts](int done, int total) { return texts->encryptedCountOfTotal(done, total); };
    return o;
}

app::FileTaskSheetView* sheetOf(const qvtest::ScreenWindow& w)
{
    // Finds the sheet even while the window is hidden, and gives null when there is none. Tests
    // therefore wait for the sheet before they use the result.
    return w.widget->findChild<app::FileTaskSheetView*>();
}

// A shown button of the window by its label, wherever its sheet stands.
mosswick::KitButton* button(const qvtest::ScreenWindow& w, const QString& label)
{
    // Searches the whole window because the cancel question stands outside the task sheet. Hidden
    // buttons are skipped, and null means no match, so callers first wait until the question is
    // shown.
    for (auto* b : w.widget->findChildren<mosswick::KitButton*>()) {
        if (b->label() == label && b->isVisible()) {
            return b;
        }
    }
    return nullptr;
}

bool asking(const qvtest::ScreenWindow& w)
{
    // The question is recognised by its visible text. One that is still in the widget tree but
    // hidden counts as closed.
    for (const auto* t : w.widget->findChildren<mosswick::TextView*>()) {
        if (t->text() == w.texts()->vaultBatchCancelQuestion() && t->isVisible()) {
            return true;
        }
    }
    return false;
}

} // namespace

class FileTaskSheetTest final : public QObject
{
    Q_OBJECT

private slots:
    void doneBeforeTheFirstBuildClosesAfterIt()
    {
        qvtest::ScreenWindow w;
        w.widget->hide(); // nothing is built while the window is not shown
        auto rows = threeFiles();
        auto result = app::runFileTaskSheet(
            w.widget.get(), rows,
            [rows](app::FileTaskControls c) {
                // The whole task runs inside the call: all rows are done and the returned future
                // is already finished before the sheet has been built once.
                for (const auto& r : rows) {
                    r->state = FileTaskState::done;
                }
                c.changed();
                return QtFuture::makeReadyFuture();
            },
            u"Encrypting"_s, encryptedTitle(w));
        // The sheet object must exist right after the call, even in a hidden window.
        QVERIFY(sheetOf(w));
        QTRY_COMPARE_WITH_TIMEOUT(sheetOf(w)->titleView()->text(), w.texts()->encryptedCountOfTotal(3, 3), 5000);
        // The task is over, but the sheet still stands and the future is open, because closing
        // waits for the first build.
        QCOMPARE(w.root().depth(), 2);
        QVERIFY(!result.isFinished());
        // Showing the window allows that first build, and only then may the sheet close and finish
        // the future.
        w.widget->show();
        QTRY_VERIFY_WITH_TIMEOUT(result.isFinished(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(w.root().depth(), 1, 5000);
    }

    void aFailedRowStaysWithTheSummary()
    {
        qvtest::ScreenWindow w;
        auto rows = threeFiles();
        HeldTask held;
        auto result = app::runFileTaskSheet(w.widget.get(), rows, held.task(), u"Encrypting"_s, encryptedTitle(w));
        // Waits until the sheet is up, and with it the task's controls, before the rows are
        // changed.
        QTRY_VERIFY_WITH_TIMEOUT(w.find<app::FileTaskSheetView>(), 5000);
        rows[0]->state = FileTaskState::done;
        // One failure between two successes: the title must count 2 of 3, and the error must land
        // on the middle row and not on a neighbour.
        rows[1]->state = FileTaskState::failed;
        rows[1]->error = u"Disk full"_s;
        rows[2]->state = FileTaskState::done;
        // Reports the new row states first and ends the task second, as a worker would.
        held.controls.changed();
        held.finish();
        QTRY_COMPARE_WITH_TIMEOUT(sheetOf(w)->titleView()->text(), u"Encrypted 2 of 3"_s, 5000);
        const auto shown = sheetOf(w)->findChildren<mosswick::SettingsListRow*>(u"fileTaskRow"_s);
        QCOMPARE(shown.size(), 3);
        QVERIFY(shown[1]->options().danger);
        // The error takes the place of the size, which would otherwise read 2.0 KB.
        QCOMPARE(shown[1]->options().subtitle, u"Disk full"_s);
        QCOMPARE(shown[0]->accessibleDescription(), u"FileTaskState.done"_s);
        // A failure keeps the sheet open so that its summary can be read. The future finishes when
        // the user presses Close.
        QVERIFY(!result.isFinished());
        auto* close = sheetOf(w)->findChild<mosswick::PrimaryButton*>(u"fileTaskClose"_s);
        QVERIFY(close);
        QCOMPARE(close->label(), w.texts()->closeLabel());
        close->body()->click();
        QTRY_VERIFY_WITH_TIMEOUT(result.isFinished(), 5000);
    }

    void theTaskEndsDuringTheCancelQuestion_data()
    {
        // Both cases answer No to the cancel question after the task has ended. With every row
        // done there is nothing left to read, so the sheet closes; with one failed row it must
        // stay.
        QTest::addColumn<bool>("failedRow");
        QTest::addColumn<bool>("closes");
        QTest::newRow("nothing failed: No closes") << false << true;
        QTest::newRow("a row failed: No keeps it") << true << false;
    }
    void theTaskEndsDuringTheCancelQuestion()
    {
        QFETCH(bool, failedRow);
        QFETCH(bool, closes);
        qvtest::ScreenWindow w;
        auto rows = threeFiles();
        HeldTask held;
        auto result = app::runFileTaskSheet(w.widget.get(), rows, held.task(), u"Saving"_s);
        QTRY_VERIFY_WITH_TIMEOUT(w.find<app::FileTaskSheetView>(), 5000);
        auto* cancel = sheetOf(w)->findChild<mosswick::SecondaryButton*>(u"fileTaskCancel"_s);
        QVERIFY(cancel);
        // Cancel only opens the question here. The task goes on running until the answer is Yes.
        cancel->body()->click();
        QTRY_VERIFY_WITH_TIMEOUT(asking(w), 5000);
        // The states are written without a call to `changed()`, so the end of the task alone has
        // to bring the sheet up to date.
        for (const auto& r : rows) {
            r->state = FileTaskState::done;
        }
        if (failedRow) {
            rows[2]->state = FileTaskState::failed;
        }
        held.finish();
        // The Close button shows that the sheet has noticed the end of the task behind the open
        // question.
        QTRY_VERIFY_WITH_TIMEOUT(sheetOf(w)->findChild<mosswick::PrimaryButton*>(u"fileTaskClose"_s), 5000);
        QVERIFY(asking(w)); // the question waits for its answer
        button(w, w.texts()->noLabel())->body()->click();
        if (closes) {
            QTRY_VERIFY_WITH_TIMEOUT(result.isFinished(), 5000);
            QTRY_COMPARE_WITH_TIMEOUT(w.root().depth(), 1, 5000);
        } else {
            // Only the question goes. Depth 2 is the base page plus the task sheet, still waiting
            // for Close.
            QTRY_VERIFY_WITH_TIMEOUT(!asking(w), 5000);
            QCOMPARE(w.root().depth(), 2);
            QVERIFY(!result.isFinished());
        }
    }

    void aConfirmedCancelReachesTheTaskAndTheCallerKeepsTheType()
    {
        qvtest::ScreenWindow w;
        auto rows = threeFiles();
        HeldTask held;
        auto result = app::runFileTaskSheet(w.widget.get(), rows, held.task(), u"Saving"_s);
        QTRY_VERIFY_WITH_TIMEOUT(w.find<app::FileTaskSheetView>(), 5000);
        sheetOf(w)->findChild<mosswick::SecondaryButton*>(u"fileTaskCancel"_s)->body()->click();
        QTRY_VERIFY_WITH_TIMEOUT(asking(w), 5000);
        button(w, w.texts()->yesLabel())->body()->click();
        // A confirmed cancel is only a request: the flag is raised for the task, which has to end
        // by itself.
        QTRY_VERIFY_WITH_TIMEOUT(held.controls.cancelled(), 5000);
        // The Cancel button goes while the task winds down, so the request can't be made twice.
        QTRY_VERIFY_WITH_TIMEOUT(!sheetOf(w)->findChild<mosswick::SecondaryButton*>(u"fileTaskCancel"_s), 5000);
        // The exception must be set before `finish()`, since a finished QPromise takes no further
        // exception.
        held.promise->setException(std::make_exception_ptr(app::FileTaskCancelled()));
        held.finish();
        // The exact type has to survive the trip through the sheet, so that a caller can tell a
        // cancel from a failure.
        QVERIFY_THROWS_EXCEPTION(app::FileTaskCancelled, qvtest::await(result));
        // Checked without waiting: the sheet must already be gone when the caller gets the
        // exception.
        QCOMPARE(w.root().depth(), 1);
    }

    void aFailureIsThrownAfterTheSheetClosed()
    {
        qvtest::ScreenWindow w;
        // The task throws before it returns any future. The sheet has to catch this and pass the
        // same exception on through its own future.
        auto result = app::runFileTaskSheet(w.widget.get(), threeFiles(), [](app::FileTaskControls) -> QFuture<void> {
            throw base::StorageError(u"no space"_s);
        }, u"Saving"_s);
        QVERIFY_THROWS_EXCEPTION(base::StorageError, qvtest::await(result));
        QTRY_COMPARE_WITH_TIMEOUT(w.root().depth(), 1, 5000);
    }

    void rowSubtitles_data()
    {
        // The state travels as an int and is cast back in the test. A size of -1 stands for a row
        // without a known size.
        QTest::addColumn<int>("state");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<double>("progress");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("subtitle");
        const auto en = app::lookupAppLocalizations(app::CatalogueLocale::fromTag(u"en"_s));
        QTest::newRow("waiting, size unknown") << int(FileTaskState::waiting) << qint64(-1) << 0.0 << QString()
                                               << en->fileTaskWaiting();
        QTest::newRow("waiting, size known") << int(FileTaskState::waiting) << qint64(2048) << 0.0 << QString()
                                             << u"2.0 KB"_s;
        QTest::newRow("downloading") << int(FileTaskState::downloading) << qint64(2048) << 0.0 << QString()
                                     << en->cloudFileDownloading();
        // 0.25 × 10 KiB is 2.5 KiB; the label goes in front.
        QTest::newRow("working") << int(FileTaskState::working) << qint64(10240) << 0.25 << QString()
                                 << u"Encrypting file… 2.5 KB of 10 KB"_s;
        // A detail replaces the whole working text, so neither the label nor the 5 KB of progress
        // appears.
        QTest::newRow("working with a detail") << int(FileTaskState::working) << qint64(10240) << 0.5
                                               << u"Step 2"_s << u"Step 2"_s;
        // 1310720 / 1048576 = 1.25, shown with one decimal as 1.3.
        QTest::newRow("done") << int(FileTaskState::done) << qint64(1310720) << 1.0 << QString() << u"1.3 MB"_s;
        // A finished row without a size has nothing to say, unlike a waiting one, which falls back
        // to its state text.
        QTest::newRow("done, size unknown") << int(FileTaskState::done) << qint64(-1) << 1.0 << QString()
                                            << QString();
    }
    void rowSubtitles()
    {
        QFETCH(int, state);
        QFETCH(qint64, size);
        QFETCH(double, progress);
        QFETCH(QString, detail);
        QFETCH(QString, subtitle);
        const auto en = app::lookupAppLocalizations(app::CatalogueLocale::fromTag(u"en"_s));
        FileTaskRow row;
        row.state = static_cast<FileTaskState>(state);
        // For an unknown size the field is left at its default instead of being set to -1.
        if (size >= 0) {
            row.size = size;
        }
        row.progress = progress;
        if (!detail.isEmpty()) {
            row.detail = detail;
        }
        // Sizes are isolated left to right for right-to-left sentences.
        QString shown = app::fileTaskRowSubtitle(row, *en, en->encryptingFile());
        // Strips every U+2066 and U+2069, the isolating marks, so the table can hold plain text.
        shown.remove(QChar(0x2066)).remove(QChar(0x2069));
        QCOMPARE(shown, subtitle);
    }
};

QV_TEST_CLASS(FileTaskSheetTest)
#include "file_task_sheet_test.moc"
