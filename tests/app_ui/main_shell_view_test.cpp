// The main shell's view on the offscreen platform: its pages by name, the bar's
// back arrow inside a folder and the bottom bar of a narrow window.
#include "app/entry/application_services.h"
#include "app/services/identity_service.h"
#include "app/ui/main_shell.h"
#include "app/ui/chat/file_drop_target.h"
#include "tests/app_ui/screen_fixture.h"

#include "base/secret_bytes.h"
#include "mosswick/src/adaptive_shell.h"
#include "tests/support/application_fixture.h"
#include "tests/support/await_future.h"
#include "tests/support/test_main.h"

#include <QAbstractButton>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <QWindow>

using namespace Qt::StringLiterals;

// The two tests build the shell in a window 400 wide, narrow enough for the bottom bar. The hooks
// capture local variables by reference, so each test deletes the shell itself before those
// variables go out of scope.
class MainShellViewTest final : public QObject
{
    Q_OBJECT

private slots:
    void aFolderHidesTheBottomBarAndItsArrowGoesUp()
    {
        qvtest::ApplicationFixture f(true, false);
        (void)qvtest::await(f.s().identity().createIdentity(base::SecretBytes(QByteArrayView(
            "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about"))));
        f.s().flags().setDisplayName(u"Ada"_s);
        qvtest::ScreenWindow window(400);
        bool inFolder = false;
        int ups = 0;
        app::ShellHooks hooks;
        hooks.vault.inFolder = [&inFolder]() { return inFolder; };
        // Going up clears the flag that the `inFolder` hook reads, as leaving a real folder would.
        // Without that the bar would still count as inside a folder after the click.
        hooks.vault.up = [&ups, &inFolder]() {
            ++ups;
            inFolder = false;
            return true;
        };
        auto* shell = new app::MainShell(f.s().mainShellServices(), hooks);
        window.layout()->addWidget(shell);
        QTRY_VERIFY_WITH_TIMEOUT(shell->page(app::ShellTab::vault) != nullptr, 5000);
        // Pages no screen made yet are empty pages named as the screens.
        QCOMPARE(shell->page(app::ShellTab::vault)->objectName(), u"VaultScreen"_s);
        QCOMPARE(shell->page(app::ShellTab::settings)->objectName(), u"SettingsScreen"_s);
        QTRY_VERIFY_WITH_TIMEOUT(shell->page(app::ShellTab::vault)->isVisible(), 5000);
        QVERIFY(shell->frame()->showsBottomBar());

        inFolder = true;
        // The hook is a plain function that announces no change, so the shell has to be told to
        // read it again. The check that follows does not wait, so the bar must change within this
        // call.
        shell->state().barInputsChanged();
        QVERIFY(!shell->frame()->showsBottomBar());
        auto* back = shell->findChild<QAbstractButton*>(u"shellBack"_s);
        QVERIFY(back && back->isVisible());
        back->click();
        QCOMPARE(ups, 1);
        shell->state().barInputsChanged();
        QVERIFY(shell->frame()->showsBottomBar());

        // The bottom bar's destinations select the tabs.
        for (QAbstractButton* button : shell->frame()->destinationButtons()) {
            // Buttons are matched by their localized name, so the test holds whatever order the
            // bar puts them in.
            if (button->accessibleName() == window.texts()->tabSettings()) {
                button->click();
            }
        }
        QTRY_VERIFY_WITH_TIMEOUT(shell->page(app::ShellTab::settings)->isVisible(), 5000);
        QVERIFY(!shell->page(app::ShellTab::vault)->isVisible());
        delete shell;
    }

    // The shell's content is a drop area: the vault hint on the vault tab; while the
    // window is locked the drop waits for the unlock, then goes into the open folder.
    void filesDroppedOnTheShellWaitForTheUnlock()
    {
        qvtest::ApplicationFixture f(true, false);
        (void)qvtest::await(f.s().identity().createIdentity(base::SecretBytes(QByteArrayView(
            "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about"))));
        qvtest::ScreenWindow window(400);
        QList<QStringList> dropped;
        app::ShellHooks hooks;
        // Each call adds one list, so the outer size counts calls and the inner lists hold the
        // paths. The hook answers with a future that is already finished and carries no text.
        hooks.vault.addDroppedFiles = [&dropped](QWidget*, const QStringList& paths) {
            dropped << paths;
            return QtFuture::makeReadyFuture(std::optional<QString>());
        };
        auto* shell = new app::MainShell(f.s().mainShellServices(), hooks);
        window.layout()->addWidget(shell);
        QTRY_VERIFY_WITH_TIMEOUT(shell->page(app::ShellTab::vault) && shell->page(app::ShellTab::vault)->isVisible(),
                                 5000);
        auto* drop = shell->findChild<app::FileDropTarget*>();
        QVERIFY(drop && drop->dropEnabled());
        QCOMPARE(drop->hint(), window.texts()->dropVaultHint());
        // The drop is aimed at the window's centre, so the layout must have spread the drop area
        // over that point before any event is sent.
        QTRY_VERIFY_WITH_TIMEOUT(drop->rect().contains(drop->mapFrom(window.widget.get(), window.widget->rect().center())),
                                 5000);

        app::LockState& lock = f.s().lockState();
        // The returned object keeps the lock presented for as long as it is held. Resetting it
        // further down is what lets the waiting drop go on.
        auto presence = lock.present(false);
        shell->hide(); // the lock screen's page covers the shell
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(u"/tmp/a.txt"_s), QUrl::fromLocalFile(u"/tmp/b.txt"_s)});
        const QPoint middle = window.widget->rect().center();
        QDragEnterEvent enter(middle, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // The events go to the native window and not to the drop widget, so Qt's own dispatch has
        // to find the receiver. That matters here because the shell is hidden at this moment.
        QCoreApplication::sendEvent(window.widget->windowHandle(), &enter);
        QCOMPARE(lock.holdBiometrics(), 1);
        QDropEvent dropEvent(QPointF(middle), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.widget->windowHandle(), &dropEvent);
        QTRY_VERIFY_WITH_TIMEOUT(lock.flowContext(), 5000);
        // The title counts the two dropped files, and the hook must still be untouched while the
        // lock is present.
        QCOMPARE(lock.flowContext()->title, u"Files received: 2"_s);
        QVERIFY(dropped.isEmpty());
        shell->show();
        presence.reset();
        // One call with both paths is expected, not one call per file, and the paths keep their
        // dropped order.
        QTRY_COMPARE_WITH_TIMEOUT(dropped.size(), 1, 5000);
        QCOMPARE(dropped.first(), (QStringList{u"/tmp/a.txt"_s, u"/tmp/b.txt"_s}));
        delete shell;
    }
};

QV_TEST_CLASS(MainShellViewTest)
#include "main_shell_view_test.moc"
