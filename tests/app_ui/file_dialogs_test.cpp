/*
 * Checks that a save or open dialog counts as a running prompt in the window's gate from the call
 * until its answer, however it ends. A scripted backend stands in for the real dialogs: it records
 * the filters and the suggested name and leaves a promise pending. The test reads the gate while
 * the promise is open, then finishes it and reads the gate again. Backend and gate are both looked
 * up by the same window.
 */
#include "app/ui/biometric_prompt_gate.h"
#include "app/ui/file_dialogs.h"

#include "base/errors.h"
#include "tests/support/await_future.h"
#include "tests/support/test_main.h"

#include <QPromise>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// Dialogs that answer as the test says, and remember what they were asked.
class ScriptedDialogs final : public app::FileDialogBackend
{
public:
    QFuture<std::optional<QString>> saveLocation(QWidget*, const QString& suggested,
                                                 const QList<app::FileTypeGroup>& groups) override
    {
        suggestedName = suggested;
        filters = app::fileDialogNameFilters(groups);
        return answer();
    }
    QFuture<std::optional<QString>> openFile(QWidget*, const QList<app::FileTypeGroup>& groups) override
    {
        filters = app::fileDialogNameFilters(groups);
        return answer();
    }
    // Each call makes a new promise, already started and kept here, so that the dialog stays open
    // until the test answers it.
    QFuture<std::optional<QString>> answer()
    {
        pending = std::make_shared<QPromise<std::optional<QString>>>();
        pending->start();
        return pending->future();
    }

    QString suggestedName;
    QStringList filters;
    std::shared_ptr<QPromise<std::optional<QString>>> pending;
};

} // namespace

class FileDialogsTest final : public QObject
{
    Q_OBJECT

private slots:
    void dialogsRunAsPrompts_data()
    {
        QTest::addColumn<bool>("save");
        QTest::addColumn<int>("outcome"); // 0 cancelled, 1 chosen, 2 failed
        QTest::newRow("save cancelled") << true << 0;
        QTest::newRow("save chosen") << true << 1;
        QTest::newRow("save fails") << true << 2;
        QTest::newRow("open cancelled") << false << 0;
        QTest::newRow("open fails") << false << 2;
    }
    void dialogsRunAsPrompts()
    {
        QFETCH(bool, save);
        QFETCH(int, outcome);
        QWidget window;
        auto dialogs = std::make_shared<ScriptedDialogs>();
        app::FileDialogs::of(&window).setBackend(dialogs);
        app::BiometricPromptGate& gate = app::BiometricPromptGate::of(&window);
        // A group without extensions becomes "Any (*)", while txt and log become "Text (*.txt
        // *.log)".
        const QList<app::FileTypeGroup> types{{u"Text"_s, {u"txt"_s, u"log"_s}}, {u"Any"_s, {}}};
        auto result = save ? app::getSaveLocation(&window, u"app_log.log"_s, types) : app::openFile(&window, types);
        // Held for the dialog's lifetime.
        QCOMPARE(gate.activeCount(), 1);
        QCOMPARE(dialogs->filters, (QStringList{u"Text (*.txt *.log)"_s, u"Any (*)"_s}));
        if (save) {
            QCOMPARE(dialogs->suggestedName, u"app_log.log"_s);
        }
        if (outcome == 2) {
            // A dialog that fails reports it through the future. The count must still return to 0,
            // or the gate would stay held after the error.
            dialogs->pending->setException(std::make_exception_ptr(base::FileSystemError(u"no dialog"_s)));
        } else {
            dialogs->pending->addResult(outcome == 1 ? std::optional(u"/home/ann/log.txt"_s) : std::nullopt);
        }
        // Needed for a result and an exception alike, since neither one finishes the future.
        dialogs->pending->finish();
        QTRY_VERIFY_WITH_TIMEOUT(result.isFinished(), 5000);
        QCOMPARE(gate.activeCount(), 0);
        if (outcome == 2) {
            QVERIFY_THROWS_EXCEPTION(base::FileSystemError, result.waitForFinished());
        } else {
            QCOMPARE(result.result(), outcome == 1 ? std::optional(u"/home/ann/log.txt"_s) : std::nullopt);
        }
    }
};

QV_TEST_CLASS(FileDialogsTest)
#include "file_dialogs_test.moc"
