// The vault tab over a seeded vault: the root with its sections, a kind's section,
// a folder two levels down with its breadcrumbs, the selection and an empty vault.
// Rows on narrow windows, tiles on wide ones; a long folder scrolled to a record
// jumped to, with its highlight.
#include "app/entry/application_services.h"
#include "app/models/stored_time.h"
#include "app/models/tombstone.h"
#include "app/services/app_flags.h"
#include "app/services/identity_service.h"
#include "app/services/vault_store.h"
#include "app/ui/main_shell.h"
#include "app/ui/shell_hooks.h"
#include "app/ui/vault/vault_screen.h"
#include "tests/app_screenshots/screen_states.h"

#include "base/secret_bytes.h"
#include "tests/support/application_fixture.h"
#include "tests/support/await_future.h"
#include "tests/support/wait_until.h"

#include <QCoreApplication>

#include <functional>
#include <memory>

namespace {

using namespace Qt::StringLiterals;

app::VaultRecord record(const QString& id, const QString& kind, const QString& title,
                        std::optional<QString> folder = std::nullopt, app::VaultFieldMap fields = {})
{
    return app::VaultRecord(app::VaultRecord::Init{
        .id = id,
        .kind = kind,
        .title = title,
        .fields = std::move(fields),
        .folder = std::move(folder),
        .createdAt = app::localTimeFromMs(1'700'000'000'000, "c"),
        .updatedAt = app::localTimeFromMs(1'700'000'000'000, "u"),
    });
}

app::VaultFolder folder(const QString& id, const QString& name, std::optional<QString> parent = std::nullopt)
{
    return app::VaultFolder(app::VaultFolder::Init{
        .id = id,
        .name = name,
        .parent = std::move(parent),
        .createdAt = app::localTimeFromMs(1'700'000'000'000, "c"),
        .updatedAt = app::localTimeFromMs(1'700'000'000'000, "u"),
    });
}

void seed(app::VaultStore& vault, bool rtl)
{
    auto t = [rtl](const char16_t* en, const char16_t* ar) { return QString::fromUtf16(rtl ? ar : en); };
    qvtest::await(vault.upsertFolder(folder(u"home"_s, t(u"Home", u"المنزل"))));
    qvtest::await(vault.upsertFolder(folder(u"bank"_s, t(u"Banking", u"البنوك"), u"home"_s)));
    qvtest::await(vault.upsertFolder(folder(u"work"_s, t(u"Work", u"العمل"))));
    app::VaultFieldMap mail;
    mail.insert(u"site"_s, u"mail.example.org"_s);
    mail.insert(u"login"_s, u"ada@example.org"_s);
    qvtest::await(vault.upsert(record(u"r1"_s, u"login-password"_s, t(u"Mail", u"البريد"), std::nullopt, mail)));
    qvtest::await(vault.upsert(record(u"r2"_s, u"card-details"_s, t(u"Travel card", u"بطاقة السفر"))));
    qvtest::await(vault.upsert(record(u"r3"_s, u"text-note"_s, t(u"Wi-Fi at the cottage", u"شبكة الكوخ"))));
    qvtest::await(vault.upsert(record(u"r4"_s, u"checklist"_s, t(u"Packing list", u"قائمة السفر"))));
    qvtest::await(vault.upsert(record(u"r5"_s, u"card-details"_s, t(u"Savings card", u"بطاقة التوفير"), u"bank"_s)));
    qvtest::await(vault.upsert(record(u"r6"_s, u"personal-data"_s, t(u"Passport", u"جواز السفر"), u"bank"_s)));
    app::VaultFieldMap code;
    code.insert(u"account"_s, u"ada@example.org"_s);
    code.insert(u"issuer"_s, u"Example"_s);
    qvtest::await(vault.upsert(record(u"t1"_s, u"totp"_s, u"Example"_s, std::nullopt, code)));
}

// A shell with the application's own vault page over a seeded (or empty) vault.
app::VaultScreen* vaultTab(qvshots::Stage& stage, bool seeded,
                           const std::function<void(app::VaultStore&)>& more = {})
{
    auto f = std::make_shared<qvtest::ApplicationFixture>(true, false);
    stage.keep(f);
    app::ApplicationServices& a = f->s();
    (void)qvtest::await(a.identity().createIdentity(base::SecretBytes(QByteArrayView(
        "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about"))));
    a.flags().setDisplayName(u"Ada"_s);
    a.flags().setClipboardAutoDecrypt(false);
    a.flags().setUiTab(app::ShellTab::vault);
    if (seeded) {
        seed(a.vault(), stage.variant().language == u"ar"_s);
    }
    if (more) {
        more(a.vault());
    }
    auto* shell = new app::MainShell(a.mainShellServices(), a.shellHooks());
    stage.page()->addWidget(shell);
    (void)qvtest::waitUntil([shell]() { return shell->page(app::ShellTab::vault) != nullptr; });
    auto* screen = qobject_cast<app::VaultScreen*>(shell->page(app::ShellTab::vault));
    if (screen) {
        (void)qvtest::waitUntil([screen]() { return screen->state().loaded(); });
    }
    return screen;
}

void settle(app::VaultScreen* screen)
{
    if (screen) {
        screen->rebuildNow();
    }
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
    }
}

} // namespace

QV_SCREEN_STATE(vaultRoot, "vault-root")
{
    settle(vaultTab(stage, true));
}

QV_SCREEN_STATE(vaultKind, "vault-kind")
{
    app::VaultScreen* screen = vaultTab(stage, true);
    if (screen) {
        screen->nav().setSection(app::VaultSection::totp);
    }
    settle(screen);
}

QV_SCREEN_STATE(vaultFolder, "vault-folder")
{
    app::VaultScreen* screen = vaultTab(stage, true);
    if (screen) {
        screen->nav().openFolderById(u"bank"_s, screen->state().folders());
    }
    settle(screen);
}

QV_SCREEN_STATE(vaultSelection, "vault-selection")
{
    app::VaultScreen* screen = vaultTab(stage, true);
    if (screen) {
        screen->state().enterSelection(u"work"_s, u"r1"_s);
        screen->state().toggleRecord(u"r3"_s);
    }
    settle(screen);
}

QV_SCREEN_STATE(vaultLong, "vault-long")
{
    app::VaultScreen* screen = vaultTab(stage, true, [](app::VaultStore& vault) {
        QList<app::VaultRecord> many;
        for (int i = 0; i < 500; ++i) {
            app::VaultFieldMap fields;
            fields.insert(u"login"_s, u"ada@example.org"_s);
            many << record(u"w"_s + QString::number(i), u"login-password"_s, u"Site "_s + QString::number(i),
                           u"work"_s, fields);
        }
        (void)qvtest::await(vault.importMerge(many, std::nullopt, app::TombstoneSet()));
    });
    if (!screen) {
        return;
    }
    screen->nav().openFolderById(u"work"_s, screen->state().folders());
    settle(screen);
    screen->state().flashRecord(u"w250"_s);
    (void)qvtest::waitUntil([screen]() { return screen->state().flashRecordId().has_value(); });
    settle(screen);
}

QV_SCREEN_STATE(vaultEmpty, "vault-empty")
{
    settle(vaultTab(stage, false));
}
