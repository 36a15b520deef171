// The road into the main shell: a profile with a PIN, unlocked on the real lock
// screen, lands on the vault; the rail and Ctrl+comma switch tabs; a narrow
// window has the bottom bar.
#include "tests/journey/journey.h"

#include "app/services/app_flags.h"
#include "app/services/shell_tab.h"
#include "app/ui/chat/contacts.h"
#include "app/ui/main_shell.h"
#include "app/ui/profile_screen.h"
#include "app/ui/settings/settings_screen.h"

#include "mosswick/src/adaptive_shell.h"
#include "mosswick/src/app_form.h"
#include "mosswick/src/settings_rows.h"
#include "tests/support/test_main.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QByteArray kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// The shown contact-sheet layout under `root` (the profile's card), or null.
app::ContactSheetLayout* shownCard(const QWidget* root)
{
    // findChildren also returns layouts on hidden pages, and isVisible is true only when the
    // parents are shown too. The result can be null while a page is still being built, so the
    // polled conditions below test it before reading the options.
    for (auto* layout : root->findChildren<app::ContactSheetLayout*>()) {
        if (layout->isVisible()) {
            return layout;
        }
    }
    return nullptr;
}

} // namespace

// The window width picks the layout under test: 1000 brings the rail, 400 the bottom bar. Each
// test signs in on its own journey, so no tab or name carries over.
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
        QVERIFY(j.signIn(kPhrase));
        // The cast gives null both for a missing widget and for one of another type, so the next
        // check covers the two.
        auto* shell = qobject_cast<app::MainShell*>(j.find(u"MainShell"_s));
        QVERIFY(shell);
        QVERIFY(j.waitFor(u"VaultScreen"_s));
        QCOMPARE(shell->state().currentTab(), app::ShellTab::vault);

        QWidget* window = j.view()->window();
        window->resize(1000, 800);
        // The frame may not exist yet, and the layout can follow the resize later, so both are
        // polled, the null test first.
        QTRY_VERIFY_WITH_TIMEOUT(shell->frame() && shell->frame()->showsRail(), journey::kPatienceMs);
        QVERIFY(j.click(u"Conversations"_s));
        QVERIFY(j.waitFor(u"ChatsScreen"_s));
        QVERIFY(!j.find(u"VaultScreen"_s));
        // The chosen tab is stored in the flags as well as held by the shell. The flag is
        // optional, so an unset one fails the comparison too.
        QCOMPARE(j.services().flags().uiTab(), std::optional(app::ShellTab::chats));

        QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
        QVERIFY(j.waitFor(u"SettingsScreen"_s));
        QCOMPARE(shell->state().currentTab(), app::ShellTab::settings);

        window->resize(400, 800);
        QTRY_VERIFY_WITH_TIMEOUT(shell->frame()->showsBottomBar(), journey::kPatienceMs);
        // Rail and bottom bar exclude each other at this width.
        QVERIFY(!shell->frame()->showsRail());
        QVERIFY(j.click(u"Vault"_s));
        QVERIFY(j.waitFor(u"VaultScreen"_s));
    }

    // A name set on the profile tab is in its QR text and in the settings' profile.
    void aDisplayNameReachesTheQrAndTheSettings()
    {
        _j = std::make_unique<journey::Journey>();
        journey::Journey& j = *_j;
        QVERIFY(j.signIn(kPhrase));
        QWidget* window = j.view()->window();
        window->resize(400, 800);
        auto* shell = qobject_cast<app::MainShell*>(j.find(u"MainShell"_s));
        QTRY_VERIFY_WITH_TIMEOUT(shell->frame() && shell->frame()->showsBottomBar(), journey::kPatienceMs);
        QVERIFY(j.click(u"Profile"_s));
        QVERIFY(j.waitFor(u"ProfileScreen"_s));
        QVERIFY(j.click(u"My name"_s));
        QLineEdit* field = nullptr;
        // The lambda is called on the spot, and the macro evaluates the whole expression again at
        // each poll, so the search repeats until the edit field appears. It leaves its find in
        // `field`.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&]() {
                for (QWidget* w : QApplication::allWidgets()) {
                    // allWidgets spans all windows and has no fixed order, so the test relies on a
                    // single visible line edit in this window.
                    if (auto* edit = qobject_cast<QLineEdit*>(w); edit && edit->isVisible() && edit->window() == window) {
                        field = edit;
                        return true;
                    }
                }
                return false;
            }(),
            journey::kPatienceMs);
        // Inserts at the cursor and keeps other text, so the exact comparisons below need the
        // field to start empty.
        field->insert(u"Ana María"_s);
        QWidget* up = field;
        // Climbs from the field to the form around it; without one the climb ends at null, which
        // the check below catches.
        while (up && !qobject_cast<mosswick::AppForm*>(up)) {
            up = up->parentWidget();
        }
        QVERIFY(up);
        qobject_cast<mosswick::AppForm*>(up)->submitButton()->click();
        // The name is form-encoded: the space becomes "+", and "í" becomes "%C3%AD", its two UTF-8
        // bytes C3 AD.
        const QString qrText = u"qv:"_s + shell->state().keys()->address() + u"?name=Ana+Mar%C3%ADa"_s;
        QTRY_VERIFY_WITH_TIMEOUT(shownCard(j.find(u"ProfileScreen"_s)) &&
                                     shownCard(j.find(u"ProfileScreen"_s))->options().qrText == qrText,
                                 journey::kPatienceMs);

        window->resize(1000, 800);
        QTRY_VERIFY_WITH_TIMEOUT(shell->frame()->showsRail(), journey::kPatienceMs);
        QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
        QVERIFY(j.waitFor(u"SettingsScreen"_s));
        auto* settings = qobject_cast<app::SettingsScreen*>(j.find(u"SettingsScreen"_s));
        mosswick::SettingsListRow* row = nullptr;
        // Rows on hidden pages are passed over; with several visible matches the last one would be
        // kept.
        for (auto* r : settings->findChildren<mosswick::SettingsListRow*>()) {
            if (r->isVisible() && r->options().title == u"Profile"_s) {
                row = r;
            }
        }
        QVERIFY(row);
        row->click();
        QVERIFY(j.waitFor(u"SettingsProfilePane"_s));
        QTRY_VERIFY_WITH_TIMEOUT(shownCard(j.find(u"SettingsProfilePane"_s)) &&
                                     shownCard(j.find(u"SettingsProfilePane"_s))->options().title == u"Ana María"_s,
                                 journey::kPatienceMs);
        // Read without a null test, since the wait above has just seen the card. The QR text has
        // to equal the one on the profile tab.
        QCOMPARE(shownCard(j.find(u"SettingsProfilePane"_s))->options().qrText, qrText);
        // The card in the settings shows the same name and code, but with isOwn false.
        QVERIFY(!shownCard(j.find(u"SettingsProfilePane"_s))->options().isOwn);
    }
};

QV_TEST_CLASS(ShellJourneyTest)
#include "shell_journey_test.moc"
