/*
 * Sends drag and drop events to a window with one drop target and follows the hint, the hold on
 * biometrics and the delivered files. Events go to the native window, so Qt's own routing finds
 * the widget. The target and the tests share one LockState: locking the window sets a presence, a
 * drag over it adds a hold, and a drop on it puts up a flow context that waits for the unlock. A
 * drag enters before it moves or drops, and delivery may need turns of the event loop, so the
 * tests poll for it.
 */
#include "app/ui/chat/file_drop_target.h"

#include "app/generated/app_localizations.h"
#include "app/ui/app_icons.h"
#include "tests/app_ui/screen_fixture.h"
#include "tests/support/test_main.h"

#include "mosswick/src/file_drop_hint_overlay.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QPromise>
#include <QTest>
#include <QUrl>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace {

// A window whose content is one drop target; a "lock screen" hides the content and
// counts itself shown, as the relock's page does.
struct DropWindow : qvtest::ScreenWindow
{
    DropWindow()
    {
        auto* content = new QWidget;
        content->setObjectName(u"content"_s);
        // Each drop adds one list of paths, so the size of drops counts deliveries, not files.
        target = new app::FileDropTarget(
            lock, content, [this](const app::FileDropDetails& details) { drops << details.paths(); },
            u"Drop to attach the file"_s);
        // Without margins the target fills the window, so its middle lies on the target. The
        // events are then processed so that the layout is in place before geometry is compared.
        layout()->setContentsMargins(0, 0, 0, 0);
        layout()->addWidget(target);
        QCoreApplication::processEvents();
    }

    void lockWindow()
    {
        presence = lock.present(false);
        target->hide();
    }
    // The content is shown again before the presence ends, so files waiting for the unlock are
    // delivered to a target that is visible.
    void unlockWindow()
    {
        target->show();
        presence.reset();
    }

    // What the desktop sends to the widget under the pointer.
    static std::unique_ptr<QMimeData> filesData(const QStringList& paths)
    {
        auto data = std::make_unique<QMimeData>();
        QList<QUrl> urls;
        for (const QString& path : paths) {
            urls << QUrl::fromLocalFile(path);
        }
        data->setUrls(urls);
        return data;
    }
    // The events reach the window as the desktop sends them; the window finds the widget.
    [[nodiscard]] QWindow* desktop() const { return widget->windowHandle(); }
    [[nodiscard]] QPoint middle() const { return widget->rect().center(); }
    // Returns whether the event was accepted. A refused enter is how a widget says that it takes
    // no drop.
    bool dragOver(const QMimeData& data, bool enter)
    {
        if (enter) {
            QDragEnterEvent event(middle(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(desktop(), &event);
            return event.isAccepted();
        }
        QDragMoveEvent event(middle(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(desktop(), &event);
        return event.isAccepted();
    }
    void leave()
    {
        QDragLeaveEvent event;
        QCoreApplication::sendEvent(desktop(), &event);
    }
    void drop(const QMimeData& data)
    {
        QDropEvent event(QPointF(middle()), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(desktop(), &event);
    }
    // Drags over the window and lets go there.
    void dropFiles(const QStringList& paths)
    {
        const auto data = filesData(paths);
        // The order of a real drag: enter, move, then drop.
        dragOver(*data, true);
        dragOver(*data, false);
        drop(*data);
    }

    app::LockState lock;
    app::FileDropTarget* target = nullptr;
    std::unique_ptr<app::LockState::Presence> presence;
    QList<QStringList> drops;
};

} // namespace

class FileDropTargetTest final : public QObject
{
    Q_OBJECT

private slots:
    void anUnlockedDropShowsTheHintOverTheAreaAndDeliversAtOnce()
    {
        DropWindow w;
        const auto data = DropWindow::filesData({u"/tmp/a.txt"_s, u"/tmp/b.png"_s});
        QVERIFY(w.dragOver(*data, true));
        QVERIFY(w.target->hintOverlay());
        // In an unlocked window the hint belongs to the target and covers just its area.
        QCOMPARE(w.target->hintOverlay()->parentWidget(), w.target);
        QCOMPARE(w.target->hintOverlay()->geometry(), w.target->rect());
        QCOMPARE(w.target->hintOverlay()->text(), u"Drop to attach the file"_s);
        // No lock screen is up, so there is no prompt to hold back.
        QVERIFY(!w.target->holdsBiometrics());
        QCOMPARE(w.lock.holdBiometrics(), 0);

        w.drop(*data);
        // The hint goes with the drop itself, while the delivery is polled for.
        QVERIFY(!w.target->hintOverlay());
        QTRY_COMPARE_WITH_TIMEOUT(w.drops.size(), 1, 5000);
        QCOMPARE(w.drops.first(), (QStringList{u"/tmp/a.txt"_s, u"/tmp/b.png"_s}));
    }

    void aDragWithoutLocalFilesIsRefused()
    {
        DropWindow w;
        // Plain text carries no file addresses, so the enter is refused and no hint appears.
        QMimeData text;
        text.setText(u"hello"_s);
        QVERIFY(!w.dragOver(text, true));
        QVERIFY(!w.target->hintOverlay());
    }

    // Many drag events hold once; leaving lets the lock screen's own prompt run again.
    void draggingOverALockedWindowHoldsBiometricsOnceUntilItLeaves()
    {
        DropWindow w;
        w.lockWindow();
        const auto data = DropWindow::filesData({u"/tmp/a.txt"_s});
        QWidget* window = w.widget.get();
        QVERIFY(w.dragOver(*data, true));
        w.dragOver(*data, false);
        w.dragOver(*data, false);
        // One enter and two moves count as a single hold, so the one leave below brings the number
        // back to 0.
        QCOMPARE(w.lock.holdBiometrics(), 1);
        QVERIFY(w.target->holdsBiometrics());
        QVERIFY(w.target->hintOverlay());
        // The locked target is hidden and would hide its children too, so the hint sits on the
        // window and covers all of it.
        QCOMPARE(w.target->hintOverlay()->parentWidget(), window);
        QCOMPARE(w.target->hintOverlay()->geometry(), window->rect());

        w.leave();
        QCOMPARE(w.lock.holdBiometrics(), 0);
        QVERIFY(!w.target->holdsBiometrics());
        QVERIFY(!w.target->hintOverlay());
    }

    // A locked drop asks for the unlock and keeps the files. Cancelling discards them, and a
    // second drop starts afresh.
    void twoFilesDroppedWhileLockedWaitForTheUnlock()
    {
        DropWindow w;
        w.lockWindow();

        w.dropFiles({u"/tmp/a.txt"_s, u"/tmp/b.txt"_s});
        QTRY_VERIFY_WITH_TIMEOUT(w.lock.flowContext(), 5000);
        // The drag's hold has ended by the time the prompt is up, so the prompt can use
        // biometrics.
        QCOMPARE(w.lock.holdBiometrics(), 0);
        // A reference into the lock's current context, so it must not be read after onCancel has
        // cleared that context.
        const app::LockFlowContext& prompt = *w.lock.flowContext();
        QCOMPARE(prompt.kind, app::LockFlowKind::fileDrop);
        QCOMPARE(prompt.title, u"Files received: 2"_s);
        QCOMPARE(prompt.subtitle, u"2"_s);
        QVERIFY(prompt.icon == app::icons::attachFile());
        QCOMPARE(prompt.reason, u"Accept the dropped files"_s);
        prompt.onCancel();
        QTRY_VERIFY_WITH_TIMEOUT(!w.lock.flowContext(), 5000);
        // Gives a late delivery the chance to run, so that the empty list below means something.
        QCoreApplication::processEvents();
        QVERIFY(w.drops.isEmpty());

        w.dropFiles({u"/tmp/a.txt"_s, u"/tmp/b.txt"_s});
        QTRY_VERIFY_WITH_TIMEOUT(w.lock.flowContext(), 5000);
        w.unlockWindow();
        // Exactly one delivery: the files of the cancelled drop do not come back with the second.
        QTRY_COMPARE_WITH_TIMEOUT(w.drops.size(), 1, 5000);
        QCOMPARE(w.drops.first(), (QStringList{u"/tmp/a.txt"_s, u"/tmp/b.txt"_s}));
    }

    // The icon column is an index into the icons array of the test, so both must keep the same
    // order: image, microphone, video camera, document.
    void theLockPromptNamesOneFileByItsKind_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("icon");
        QTest::newRow("photo") << u"photo.jpg"_s << 0;
        QTest::newRow("audio") << u"voice.m4a"_s << 1;
        QTest::newRow("video") << u"clip.mp4"_s << 2;
        QTest::newRow("other") << u"report.pdf"_s << 3;
    }
    void theLockPromptNamesOneFileByItsKind()
    {
        QFETCH(QString, name);
        QFETCH(int, icon);
        const mosswick::Icon* icons[] = {&app::icons::imageOutlined(), &app::icons::micNone(),
                                         &app::icons::videocamOutlined(), &app::icons::descriptionOutlined()};
        DropWindow w;
        // The context is built directly, without a drop or a lock. The test creates no such files,
        // so the kind is judged by the name.
        const app::LockFlowContext prompt =
            app::fileDropFlowContext(*w.texts(), {app::DroppedFile{name, u"/tmp/"_s + name}}, {});
        QCOMPARE(prompt.title, u"File received: "_s + name);
        QCOMPARE(prompt.subtitle, name);
        QVERIFY(prompt.icon == *icons[icon]);
        QCOMPARE(prompt.reason, u"Accept the dropped file"_s);
    }

    // The window was seen unlocked, but the relock was deciding: the drop waits, and
    // asks for the unlock when the decision locked the window.
    void aDropDuringAPendingRelockWaitsForTheDecision()
    {
        DropWindow w;
        QPromise<bool> verdict;
        // Started but without a result, so the relock is still undecided.
        verdict.start();
        w.lock.setPendingRelockVerdict(verdict.future());

        w.dropFiles({u"/tmp/a.txt"_s});
        // While the decision is open the drop does neither thing: it is not delivered, and it does
        // not ask for an unlock.
        QCoreApplication::processEvents();
        QVERIFY(w.drops.isEmpty());
        QVERIFY(!w.lock.flowContext());

        // Locked before the verdict is given, so the drop that resumes on the verdict finds the
        // window locked and asks for the unlock.
        w.lockWindow();
        verdict.addResult(true);
        verdict.finish();
        QTRY_VERIFY_WITH_TIMEOUT(w.lock.flowContext(), 5000);
        QCOMPARE(w.lock.flowContext()->title, u"File received: a.txt"_s);
        QVERIFY(w.drops.isEmpty());
        w.unlockWindow();
        QTRY_COMPARE_WITH_TIMEOUT(w.drops.size(), 1, 5000);
    }

    void aDisabledTargetShowsNothingAndDeliversNothing()
    {
        DropWindow w;
        const auto data = DropWindow::filesData({u"/tmp/a.txt"_s});
        w.dragOver(*data, true);
        QVERIFY(w.target->hintOverlay());
        // Disabling takes away a hint that is already on screen, without waiting for the drag to
        // leave.
        w.target->setDropEnabled(false);
        QVERIFY(!w.target->hintOverlay());

        QVERIFY(!w.dragOver(*data, true));
        QVERIFY(!w.target->hintOverlay());
        // Dropped although the enter was refused, then tried again on a locked window: neither may
        // deliver, prompt or leave a hold.
        w.drop(*data);
        w.lockWindow();
        w.dropFiles({u"/tmp/a.txt"_s});
        QCoreApplication::processEvents();
        QVERIFY(!w.lock.flowContext());
        QCOMPARE(w.lock.holdBiometrics(), 0);
        QVERIFY(w.drops.isEmpty());
    }

    void aTargetThatGoesReleasesItsHoldAndDropsTheWaitingFiles()
    {
        DropWindow w;
        w.lockWindow();
        QWidget* window = w.widget.get();
        const auto data = DropWindow::filesData({u"/tmp/a.txt"_s});
        w.dragOver(*data, true);
        QCOMPARE(w.lock.holdBiometrics(), 1);
        // Deleted in the middle of a drag. The hold lives in the shared lock and the hint on the
        // window, so neither would go by itself; the target has to release both.
        delete w.target;
        QCOMPARE(w.lock.holdBiometrics(), 0);
        QVERIFY(!window->findChild<mosswick::FileDropHintOverlay*>());
        // The drag ends where no target is left. From here on w.target dangles, so only the lock,
        // the window and the list of drops are looked at.
        w.drop(*data);
        QCoreApplication::processEvents();
        QVERIFY(!w.lock.flowContext());
        QVERIFY(w.drops.isEmpty());
    }
};

QV_TEST_CLASS(FileDropTargetTest)
#include "file_drop_target_test.moc"
