/*
 * Opens the sheet shown after a file was saved, answers it by button or key, and checks which
 * action ran on the file and when the returned future finishes. The actions are lambdas that note
 * their call or throw, so no real program or folder is opened. Events are processed after opening
 * and after each answer, because the sheet and its future move on through the event loop.
 */
#include "base/errors.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/file_saved_sheet.h"
#include "mosswick/src/primary_action_shortcuts.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/text_view.h"
#include "tests/mosswick/kit_test_window.h"
#include "tests/support/test_main.h"

#include <QTest>

using namespace mosswick;
using namespace Qt::Literals::StringLiterals;
using qvtest::KitWindow;

namespace {

// Names the input given, not its effect: confirm is the primary button and cancel the secondary
// one, whose meanings depend on canOpen.
enum class Answer
{
    confirm,
    cancel,
    escape,
};

const FileSavedSheetTexts kTexts{u"File saved"_s, u"Open"_s, u"Show in folder"_s, u"Close"_s, u"Could not open"_s};

} // namespace

Q_DECLARE_METATYPE(Answer)

class FileSavedSheetTest final : public QObject
{
    Q_OBJECT

private slots:
    // When the file can be opened, the primary button opens it and the secondary shows it in its
    // folder. When it cannot, showing moves to the primary button and the secondary just closes.
    void choices_data()
    {
        QTest::addColumn<bool>("canOpen");
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<QString>("expected"); // what was done with the file
        QTest::newRow("open") << true << Answer::confirm << u"open"_s;
        QTest::newRow("show beside open") << true << Answer::cancel << u"reveal"_s;
        QTest::newRow("Escape does nothing") << true << Answer::escape << QString();
        QTest::newRow("show when it cannot open") << false << Answer::confirm << u"reveal"_s;
        QTest::newRow("close") << false << Answer::cancel << QString();
    }
    void choices()
    {
        QFETCH(bool, canOpen);
        QFETCH(Answer, answer);
        QFETCH(QString, expected);
        KitWindow w(900);
        QString done;
        FileSavedActions actions{[&done](const QString&) {
                                     done = u"open"_s;
                                     return false; // no program for it: still no failure
                                 },
                                 [&done](const QString&) { done = u"reveal"_s; }};
        auto future = showFileSavedSheet(w.widget.get(), canOpen, u"/home/ann/log.txt"_s, kTexts, actions);
        QCoreApplication::processEvents();
        switch (answer) {
        case Answer::confirm:
            w.find<PrimaryButton>()->body()->click();
            break;
        case Answer::cancel:
            w.find<SecondaryButton>()->body()->click();
            break;
        // The key goes straight to the shortcut handler, so no window focus is needed; true means
        // that the handler took it.
        case Answer::escape:
            QVERIFY(w.find<PrimaryActionShortcuts>()->handleKey(Qt::Key_Escape, false));
            break;
        }
        QCoreApplication::processEvents();
        QCOMPARE(done, expected);
        QVERIFY(future.isFinished());
        // A depth of one means that the sheet is gone and that no failure sheet took its place,
        // even where the open action returned false.
        QCOMPARE(w.root().depth(), 1);
    }

    // An exception from the open action, unlike a false return, is logged and brings up a second
    // sheet titled with the last of kTexts.
    void failureIsPrintedAndTold()
    {
        KitWindow w(900);
        FileSavedActions actions{[](const QString&) -> bool { throw base::FileSystemError(u"no desktop"_s); },
                                 [](const QString&) {}};
        auto future = showFileSavedSheet(w.widget.get(), true, u"/home/ann/log.txt"_s, kTexts, actions);
        QCoreApplication::processEvents();
        // Must be set before the click that logs the line. QTest also fails the test if the
        // message never arrives, so this checks the printing as well.
        QTest::ignoreMessage(QtDebugMsg, "[file_saved] open failed: no desktop\n");
        w.find<PrimaryButton>()->body()->click();
        QCoreApplication::processEvents();
        // The caller's future stays open until the failure sheet has been closed too.
        QVERIFY(!future.isFinished());
        bool titled = false;
        for (auto* t : w.top()->findChildren<TextView*>()) {
            titled = titled || t->text() == u"Could not open"_s;
        }
        QVERIFY(titled);
        w.find<SecondaryButton>()->body()->click();
        QCoreApplication::processEvents();
        QVERIFY(future.isFinished());
    }
};

QV_TEST_CLASS(FileSavedSheetTest)
#include "file_saved_sheet_test.moc"
