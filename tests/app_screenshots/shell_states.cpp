// The main shell: its tabs wide and narrow, and the vault bar's states (a
// selection, an open folder, the search). The pages of later screens are empty.
#include "app/entry/application_services.h"
#include "app/services/app_flags.h"
#include "app/services/identity_service.h"
#include "app/ui/main_shell.h"
#include "tests/app_screenshots/screen_states.h"

#include "base/secret_bytes.h"
#include "tests/support/application_fixture.h"
#include "tests/support/await_future.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>
#include <memory>

namespace {

using namespace Qt::StringLiterals;

// Runs the event loop until the condition holds or five seconds have passed. It does not report
// which of the two happened, so a caller that depends on the condition must test it again.
void waitUntil(const std::function<bool()>& done)
{
    QDeadlineTimer patience(5000);
    while (!done() && !patience.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
}

struct ShellStage
{
    std::shared_ptr<qvtest::ApplicationFixture> f;
    // Borrowed: once added to the page, the shell belongs to the widget tree there.
    app::MainShell* shell = nullptr;
};

// A shell on a profile with an identity and a name (no name offer), on `tab`.
ShellStage shell(qvshots::Stage& stage, app::ShellTab tab, app::ShellHooks hooks = {})
{
    ShellStage s;
    s.f = std::make_shared<qvtest::ApplicationFixture>(true, false);
    // The shell works on this fixture's services after the function has returned, so the stage has
    // to hold them.
    stage.keep(s.f);
    app::ApplicationServices& a = s.f->s();
    (void)qvtest::await(a.identity().createIdentity(base::SecretBytes(QByteArrayView(
        "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about"))));
    // The identity, the name and the tab are all in place before the shell is constructed, so it
    // starts with them and does not change while the picture is taken.
    a.flags().setDisplayName(u"Ada"_s);
    a.flags().setClipboardAutoDecrypt(false);
    a.flags().setUiTab(tab);
    s.shell = new app::MainShell(a.mainShellServices(), std::move(hooks));
    stage.page()->addWidget(s.shell);
    app::MainShell* shown = s.shell;
    // The wait is for the vault page on each tab, also when chats or settings is the one shown.
    waitUntil([shown]() { return shown->page(app::ShellTab::vault) != nullptr; });
    return s;
}

} // namespace

QV_SCREEN_STATE(shellVault, "shell-vault")
{
    shell(stage, app::ShellTab::vault);
}

QV_SCREEN_STATE(shellChats, "shell-chats")
{
    shell(stage, app::ShellTab::chats);
}

QV_SCREEN_STATE(shellSettings, "shell-settings")
{
    shell(stage, app::ShellTab::settings);
}

QV_SCREEN_STATE(shellVaultSelection, "shell-vault-selection")
{
    ShellStage s = shell(stage, app::ShellTab::vault);
    // Published on the shell's own selection once it is up. The 3 is a bare count with no records
    // behind it.
    s.shell->state().vaultSelection().publish(true, false, 3, true);
}

QV_SCREEN_STATE(shellVaultFolder, "shell-vault-folder")
{
    app::ShellHooks hooks;
    // The hooks alone make the bar believe in an open folder; no such folder is stored. inFolder
    // and currentFolderId have to agree.
    hooks.vault.inFolder = []() { return true; };
    hooks.vault.hasItems = []() { return true; };
    hooks.vault.currentFolderId = []() { return std::optional(u"f1"_s); };
    const bool rtl = stage.variant().language == u"ar"_s;
    // The title is data and not a localized text, so the Arabic variant is chosen by hand. The
    // flag is captured by value because the hook is called after this function ends.
    hooks.vault.barTitle = [rtl]() { return rtl ? u"وصفات"_s : u"Recipes"_s; };
    shell(stage, app::ShellTab::vault, std::move(hooks));
}

QV_SCREEN_STATE(shellVaultSearch, "shell-vault-search")
{
    app::ShellHooks hooks;
    hooks.vault.searching = []() { return true; };
    hooks.vault.hasItems = []() { return true; };
    shell(stage, app::ShellTab::vault, std::move(hooks));
}
