// The main shell's view on the offscreen platform: its pages by name, the bar's
// back arrow inside a folder and the bottom bar of a narrow window.
#include "app/entry/application_services.h"
#include "app/services/identity_service.h"
#include "app/ui/main_shell.h"
#include "tests/app_ui/screen_fixture.h"

#include "base/secret_bytes.h"
#include "mosswick/src/adaptive_shell.h"
#include "tests/support/application_fixture.h"
#include "tests/support/await_future.h"
#include "tests/support/test_main.h"

#include <QAbstractButton>
#include <QTest>

using namespace Qt::StringLiterals;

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
            if (button->accessibleName() == window.texts()->tabSettings()) {
                button->click();
            }
        }
        QTRY_VERIFY_WITH_TIMEOUT(shell->page(app::ShellTab::settings)->isVisible(), 5000);
        QVERIFY(!shell->page(app::ShellTab::vault)->isVisible());
        delete shell;
    }
};

QV_TEST_CLASS(MainShellViewTest)
#include "main_shell_view_test.moc"
