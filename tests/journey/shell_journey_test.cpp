// The road into the main shell: a profile with a PIN, unlocked on the real lock
// screen, lands on the vault; the rail and Ctrl+comma switch tabs; a narrow
// window has the bottom bar.
#include "tests/journey/journey.h"

#include "app/services/app_flags.h"
#include "app/services/shell_tab.h"
#include "app/ui/main_shell.h"

#include "mosswick/src/adaptive_shell.h"
#include "tests/support/test_main.h"

#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QByteArray kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

} // namespace

class ShellJourneyTest final : public QObject
{
    Q_OBJECT

    std::unique_ptr<journey::Journey> _j;

private slots:
    void cleanup()
    {
        if (_j) {
            _j->reportFailure();
        }
        _j.reset();
    }

    void unlockedTheShellSwitchesTabsAndNarrows()
    {
        _j = std::make_unique<journey::Journey>();
        journey::Journey& j = *_j;
        QVERIFY(j.start());
        QVERIFY(j.waitFor(u"WelcomeScreen"_s));
        j.seedIdentity(kPhrase);
        j.seedPin("1234");
        j.services().flags().setOnboarded();
        QVERIFY(j.restart());
        QVERIFY(j.waitFor(u"LockScreen"_s));
        for (const char* key : {"pinKey1", "pinKey2", "pinKey3", "pinKey4"}) {
            QVERIFY(j.click(QString::fromLatin1(key)));
        }
        QVERIFY(j.waitFor(u"MainShell"_s));
        auto* shell = qobject_cast<app::MainShell*>(j.find(u"MainShell"_s));
        QVERIFY(shell);
        QVERIFY(j.waitFor(u"VaultScreen"_s));
        QCOMPARE(shell->state().currentTab(), app::ShellTab::vault);

        QWidget* window = j.view()->window();
        window->resize(1000, 800);
        QTRY_VERIFY_WITH_TIMEOUT(shell->frame() && shell->frame()->showsRail(), journey::kPatienceMs);
        QVERIFY(j.click(u"Conversations"_s));
        QVERIFY(j.waitFor(u"ChatsScreen"_s));
        QVERIFY(!j.find(u"VaultScreen"_s));
        QCOMPARE(j.services().flags().uiTab(), std::optional(app::ShellTab::chats));

        QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
        QVERIFY(j.waitFor(u"SettingsScreen"_s));
        QCOMPARE(shell->state().currentTab(), app::ShellTab::settings);

        window->resize(400, 800);
        QTRY_VERIFY_WITH_TIMEOUT(shell->frame()->showsBottomBar(), journey::kPatienceMs);
        QVERIFY(!shell->frame()->showsRail());
        QVERIFY(j.click(u"Vault"_s));
        QVERIFY(j.waitFor(u"VaultScreen"_s));
    }
};

QV_TEST_CLASS(ShellJourneyTest)
#include "shell_journey_test.moc"
