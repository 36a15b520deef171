/*
 * Checks the clipboard, sharing, restore offer and markdown help, mostly inside a ScreenWindow
 * whose share service, timers and flags the tests can script or inspect. Copying and sharing both
 * have to tell a ClipboardScan about the text, so that the app does not treat its own copy as
 * something to process. A share also holds the BiometricPromptGate while it runs and, if it
 * succeeded, for a while longer. The restore offer is driven by a flag, with the import replaced
 * by a future that the test controls.
 */
#include "app/ui/biometric_prompt_gate.h"
#include "app/ui/composer/markdown_help_screen.h"
#include "app/ui/restore_offer_empty_state.h"
#include "app/ui/screen_texts.h"
#include "app/ui/system_share.h"
#include "tests/app_ui/screen_fixture.h"
#include "tests/support/await_future.h"
#include "tests/support/test_main.h"

#include "mosswick/src/buttons.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPromise>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// A view without a block counts as offering nothing, so this also works before the block exists
// and after it has gone. Labels are compared exactly.
bool offersRestore(app::RestoreOfferEmptyState& view, const QString& label)
{
    if (!view.block()) {
        return false;
    }
    for (const auto* b : view.block()->secondaryButtons()) {
        if (b->label() == label) {
            return true;
        }
    }
    return false;
}

} // namespace

class CopyAndShareTest final : public QObject
{
    Q_OBJECT

private slots:
    void copiedTextIsNeverOfferedBack()
    {
        qvtest::ScreenWindow w;
        // The leading spaces and the final newline are deliberate: the clipboard must hold the
        // text verbatim, so trimming during the copy would fail the comparison below.
        const QString armor = u"  -----BEGIN QV ENVELOPE-----\nabc\n-----END QV ENVELOPE-----\n"_s;
        qvtest::await(app::copyToClipboard(w.widget.get(), armor, u"Copied"_s));
        QCOMPARE(QGuiApplication::clipboard()->text(), armor);
        // The scan belongs to the window and was never called by the test, so a refusal here means
        // that copyToClipboard reported the text to it.
        QVERIFY(!w.scan.shouldProcess(QGuiApplication::clipboard()->text()));
    }

    void theDesktopShareCopiesTextsAndShowsFiles()
    {
        // The service is built directly on a scan of its own, and the callback records the paths
        // that a desktop would show in its file manager.
        app::ClipboardScan scan;
        QStringList revealed;
        app::DesktopShareService share(scan, [&](const QString& path) { revealed << path; });
        const auto text = qvtest::await(share.share({u"qv1address"_s, {}, std::nullopt, {}}));
        QCOMPARE(text.status, app::ShareStatus::success);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"qv1address"_s);
        QVERIFY(!scan.shouldProcess(u"qv1address"_s));
        // With files and no text, the path is handed to the reveal callback. The test never
        // creates this file; only the path matters.
        const auto files = qvtest::await(share.share({std::nullopt, {u"/tmp/a.qvf"_s}, std::nullopt, {}}));
        QCOMPARE(files.status, app::ShareStatus::success);
        QCOMPARE(revealed, QStringList{u"/tmp/a.qvf"_s});
        // A request with neither text nor files has nothing to copy or show, and is answered as
        // unavailable, not as a success.
        QCOMPARE(qvtest::await(share.share({})).status, app::ShareStatus::unavailable);
    }

    // The hold depends on the relock setting: 2000 ms when relocking is immediate, 5000 ms when it
    // comes after 60 seconds.
    void aShareHoldsTheRelockForAMoment_data()
    {
        QTest::addColumn<int>("relockSeconds");
        QTest::addColumn<int>("holdMs");
        QTest::newRow("relock at once") << 0 << 2000;
        QTest::newRow("relock later") << 60 << 5000;
    }
    void aShareHoldsTheRelockForAMoment()
    {
        QFETCH(int, relockSeconds);
        QFETCH(int, holdMs);
        qvtest::ScreenWindow w;
        w.flags.setRelockSeconds(relockSeconds);
        const auto& gate = app::BiometricPromptGate::of(w.widget.get());
        // The share has already finished successfully at this point, so any hold still counted
        // below is the extra time after it.
        QVERIFY(qvtest::await(app::systemShare(w.widget.get(), {u"text"_s, {}, {}})));
        QCOMPARE(w.share.requests.size(), 1);
        QCOMPARE(w.share.requests[0].anchor, QRectF(QPointF(w.widget->mapToGlobal(QPoint(0, 0))),
                                                    QSizeF(w.widget->size()))); // no press yet: the caller's box
        QCOMPARE(gate.activeCount(), 1);
        // The two steps pin the exact boundary. For a hold of 2000 ms the gate is still active at
        // 1999 ms and is let go by the timer at 2000 ms.
        w.timers.advance(std::chrono::milliseconds(holdMs - 1));
        QCOMPARE(gate.activeCount(), 1);
        w.timers.advance(std::chrono::milliseconds(1));
        // The 5000 here is real waiting time for the event loop to deliver the release, unrelated
        // to the hold in the data rows.
        QTRY_COMPARE_WITH_TIMEOUT(gate.activeCount(), 0, 5000);
    }

    // The window's timers are never advanced here, so the gate can only reach zero if a dismissed
    // share skips the hold altogether.
    void aDismissedShareReleasesAtOnce()
    {
        qvtest::ScreenWindow w;
        w.share.answer = {app::ShareStatus::dismissed, u"closed"_s};
        QVERIFY(!qvtest::await(app::systemShare(w.widget.get(), {std::nullopt, {u"/tmp/a.qvf"_s}, {u"a.qvf"_s}})));
        QTRY_COMPARE_WITH_TIMEOUT(app::BiometricPromptGate::of(w.widget.get()).activeCount(), 0, 5000);
    }

    void theRestoreOfferFollowsThePreference()
    {
        qvtest::ScreenWindow w;
        w.flags.setRestoreOfferPending(true);
        // An unfinished promise keeps the first import running, which is what makes the second
        // restore() arrive while the state is busy.
        auto promise = std::make_shared<QPromise<void>>();
        int imports = 0;
        w.services->importBackupWithSourceChoice = [&](QWidget*) {
            ++imports;
            promise->start();
            return promise->future();
        };
        auto* view = new app::RestoreOfferEmptyState(w.flags, {.title = u"No records"_s});
        // Adding the view to the layout gives it a parent widget, which then owns it; the test
        // must not delete it.
        w.layout()->addWidget(view);
        QTRY_VERIFY_WITH_TIMEOUT(offersRestore(*view, w.texts()->restoreFromBackup()), 5000);
        (void)view->state().restore();
        (void)view->state().restore(); // ignored while busy
        QCOMPARE(imports, 1);
        w.flags.setRestoreOfferPending(false); // what a successful import does
        promise->finish();
        // The flag was cleared before the promise finished, so when the import ends the view must
        // already find no pending offer to show again.
        QTRY_VERIFY_WITH_TIMEOUT(!offersRestore(*view, w.texts()->restoreFromBackup()), 5000);
        QVERIFY(!view->state().busy());
    }

    void aFailedImportKeepsTheOfferAndIsPassedOn()
    {
        qvtest::ScreenWindow w;
        w.flags.setRestoreOfferPending(true);
        // The import fails through its future and leaves the flag alone, so the offer can only
        // vanish if the state itself clears it.
        app::RestoreOfferState state(w.flags, [] {
            return QtFuture::makeExceptionalFuture(std::make_exception_ptr(base::FormatError(u"damaged"_s)));
        });
        // restore() has to carry the original error type to its caller; swallowing it would leave
        // the caller unable to report the damaged backup.
        QVERIFY_THROWS_EXCEPTION(base::FormatError, qvtest::await(state.restore()));
        QVERIFY(state.offerPending());
        QVERIFY(!state.busy());
    }

    void markdownHelpOpensTheComposersPage()
    {
        qvtest::ScreenWindow w;
        app::showMarkdownHelp(w.widget.get());
        QCOMPARE(w.root().depth(), 2); // the composer's help screen
        QVERIFY(w.find<app::MarkdownHelpScreen>());
        w.root().pop();
        // Waiting for depth 1 first matters: otherwise the later check for depth 2 could be met by
        // the page that is still being popped.
        QTRY_COMPARE(w.root().depth(), 1);
        QString title;
        // Once this hook is set it supplies the help page in place of the built-in one. It
        // receives the translated texts, and the title is kept to prove that they were filled in.
        w.services->markdownHelpScreen = [&](const mosswick::MarkdownComposerL10n& texts) {
            title = texts.helpTitle;
            return new QWidget;
        };
        app::showMarkdownHelp(w.widget.get());
        QTRY_COMPARE(w.root().depth(), 2);
        QCOMPARE(title, w.texts()->markdownHelpTitle());
        QCOMPARE(app::markdownComposerL10n(*w.texts()).tableTitle, w.texts()->formatTable());
    }
};

QV_TEST_CLASS(CopyAndShareTest)
#include "copy_and_share_test.moc"
