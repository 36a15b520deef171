// The vault tab over a seeded vault: the root with its sections, a kind's section,
// a folder two levels down with its breadcrumbs, the selection and an empty vault;
// the passkey section, empty and with the provider's row, and its guide, where the
// system cannot take passkeys from the application and where it can.
// Rows on narrow windows, tiles on wide ones; a long folder scrolled to a record
// jumped to, with its highlight.
#include "app/entry/application_services.h"
#include "app/models/stored_time.h"
#include "app/models/tombstone.h"
#include "app/services/app_flags.h"
#include "app/services/identity_service.h"
#include "app/services/passkey_channel.h"
#include "app/services/vault_clipboard.h"
#include "app/services/vault_notes.h"
#include "app/services/vault_store.h"
#include "app/ui/main_shell.h"
#include "app/ui/passkey_provider.h"
#include "app/ui/shell_hooks.h"
#include "app/ui/vault/vault_checklist.h"
#include "app/ui/vault/vault_files.h"
#include "app/ui/vault/vault_link_list.h"
#include "app/ui/vault/vault_paste.h"
#include "app/ui/vault/vault_record_card.h"
#include "app/ui/vault/vault_record_sheet.h"
#include "app/ui/vault/vault_screen.h"
#include "app/ui/vault/vault_search_screen.h"
#include "tests/app_screenshots/screen_states.h"
#include "tests/app_ui/scripted_cloud_placeholders.h"

#include "base/secret_bytes.h"
#include "engine/method_channel.h"
#include "tests/support/application_fixture.h"
#include "tests/support/await_future.h"
#include "tests/support/wait_until.h"

#include <QAbstractButton>
#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <functional>
#include <memory>

namespace {

using namespace Qt::StringLiterals;

// Builds a record with fixed times, so that ages and dates do not vary between runs. Without a
// folder it lies at the root of the vault.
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

// Without a parent the folder is at the top level. The times are fixed for the same reason as in
// record().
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

// Fills the vault with the records the states below rely on. They refer to them by id: r1 is the
// login, r2 the card, r4 the checklist, r7 the links, and "bank" and "work" are folders. Renaming
// an id here breaks the states that open it. Each write is awaited, so the data is complete on
// return.
void seed(app::VaultStore& vault, bool rtl)
{
    // Picks the text for the stage's language. Ids, kinds and field keys stay the same in both.
    auto t = [rtl](const char16_t* en, const char16_t* ar) { return QString::fromUtf16(rtl ? ar : en); };
    qvtest::await(vault.upsertFolder(folder(u"home"_s, t(u"Home", u"المنزل"))));
    // A folder inside "home", which is written first. It gives vaultFolder its second level and
    // the breadcrumbs that go with it.
    qvtest::await(vault.upsertFolder(folder(u"bank"_s, t(u"Banking", u"البنوك"), u"home"_s)));
    qvtest::await(vault.upsertFolder(folder(u"work"_s, t(u"Work", u"العمل"))));
    app::VaultFieldMap mail;
    mail.insert(u"site"_s, u"mail.example.org"_s);
    mail.insert(u"login"_s, u"ada@example.org"_s);
    mail.insert(u"password"_s, u"correct-horse-battery"_s);
    qvtest::await(vault.upsert(record(u"r1"_s, u"login-password"_s, t(u"Mail", u"البريد"), std::nullopt, mail)));
    // The card that vaultCardMasked and vaultCardRevealed open; its number and code are what the
    // two pictures differ in.
    app::VaultFieldMap travel;
    travel.insert(u"holder"_s, t(u"Ada Lovelace", u"آدا لوفليس"));
    travel.insert(u"pan"_s, u"4111 1111 1111 1111"_s);
    travel.insert(u"exp"_s, u"12/28"_s);
    travel.insert(u"cvv"_s, u"123"_s);
    qvtest::await(vault.upsert(record(u"r2"_s, u"card-details"_s, t(u"Travel card", u"بطاقة السفر"), std::nullopt,
                                      travel)));
    qvtest::await(vault.upsert(record(u"r3"_s, u"text-note"_s, t(u"Wi-Fi at the cottage", u"شبكة الكوخ"))));
    app::VaultFieldMap packing;
    // A checklist is one text with a line per item: "- [ ]" is open and "- [x]" is done. Here
    // three are open and one is done.
    packing.insert(u"items"_s, t(u"- [ ] Passport\n- [ ] Charger\n- [ ] Sunscreen\n- [x] Tickets",
                                 u"- [ ] جواز السفر\n- [ ] الشاحن\n- [ ] واقي الشمس\n- [x] التذاكر"));
    qvtest::await(vault.upsert(record(u"r4"_s, u"checklist"_s, t(u"Packing list", u"قائمة السفر"), std::nullopt,
                                      packing)));
    app::VaultFieldMap links;
    // Links use the same one-line-per-item form. Two have a title and the middle one is a bare
    // address, so both ways of showing a link appear.
    links.insert(u"items"_s, u"- [Docs](https://docs.example.org/start)\n- https://www.example.com\n"
                             u"- [Status page](https://status.example.net)"_s);
    qvtest::await(vault.upsert(record(u"r7"_s, u"links"_s, t(u"Reading", u"للقراءة"), std::nullopt, links)));
    // This record and the next go into "bank", so the opened folder is not empty.
    qvtest::await(vault.upsert(record(u"r5"_s, u"card-details"_s, t(u"Savings card", u"بطاقة التوفير"), u"bank"_s)));
    qvtest::await(vault.upsert(record(u"r6"_s, u"personal-data"_s, t(u"Passport", u"جواز السفر"), u"bank"_s)));
    // Two one-time code records, the content of the section that vaultKind opens.
    app::VaultFieldMap code;
    code.insert(u"account"_s, u"ada@example.org"_s);
    code.insert(u"issuer"_s, u"Example"_s);
    code.insert(u"secret"_s, u"JBFHX9CSUMMI2IFV"_s);
    qvtest::await(vault.upsert(record(u"t1"_s, u"totp"_s, u"Example"_s, std::nullopt, code)));
    app::VaultFieldMap forge;
    forge.insert(u"account"_s, u"ada"_s);
    forge.insert(u"issuer"_s, u"Forge"_s);
    forge.insert(u"secret"_s, u"GEZDGNBVGY3TQOJQ"_s);
    qvtest::await(vault.upsert(record(u"t2"_s, u"totp"_s, u"Forge"_s, std::nullopt, forge)));
}

// The application's services with an identity, kept by the stage; `program` sets
// up the program's side of the engine first.
app::ApplicationServices& applicationOf(qvshots::Stage& stage,
                                        const std::function<void(qvtest::ApplicationFixture&)>& program = {})
{
    auto f = std::make_shared<qvtest::ApplicationFixture>(true, false);
    // Kept before anything else happens, because the function returns a reference into this
    // fixture.
    stage.keep(f);
    // Runs before the identity is created and before any shell exists, so channel handlers are
    // ready for the first question. The function may call s() itself, as passkeySection does.
    if (program) {
        program(*f);
    }
    app::ApplicationServices& a = f->s();
    (void)qvtest::await(a.identity().createIdentity(base::SecretBytes(QByteArrayView(
        "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about"))));
    // The name and the clipboard flag are set before a caller builds widgets on the services, so
    // these start with the final values.
    a.flags().setDisplayName(u"Ada"_s);
    a.flags().setClipboardAutoDecrypt(false);
    return a;
}

// A shell with the application's own vault page over a seeded (or empty) vault.
app::VaultScreen* vaultTab(qvshots::Stage& stage, bool seeded,
                           const std::function<void(app::VaultStore&)>& more = {},
                           app::ApplicationServices** services = nullptr,
                           const std::function<void(qvtest::ApplicationFixture&)>& program = {})
{
    app::ApplicationServices& a = applicationOf(stage, program);
    // Handed out before the page is waited for, so the caller has the services even when the
    // function returns null.
    if (services) {
        *services = &a;
    }
    a.flags().setUiTab(app::ShellTab::vault);
    if (seeded) {
        // Seeding comes before the shell is built, so the first load of the vault page finds the
        // records.
        seed(a.vault(), stage.variant().language == u"ar"_s);
    }
    // Runs after the seeding and can therefore add to the seeded records or change them.
    if (more) {
        more(a.vault());
    }
    // Uses the application's own hooks, unlike the states of the bare shell, so the tab holds the
    // real vault page.
    auto* shell = new app::MainShell(a.mainShellServices(), a.shellHooks(), stage.window());
    stage.page()->addWidget(shell);
    (void)qvtest::waitUntil([shell]() { return shell->page(app::ShellTab::vault) != nullptr; });
    // The result is null if the page has not appeared or is of another type. Callers have to test
    // it before use.
    auto* screen = qobject_cast<app::VaultScreen*>(shell->page(app::ShellTab::vault));
    // The page can exist before its records are read. Opening a folder or a selection needs the
    // loaded list, so the wait is done here for all callers.
    if (screen) {
        (void)qvtest::waitUntil([screen]() { return screen->state().loaded(); });
    }
    return screen;
}

// Brings the page to its final look after a change of state. It accepts null, so the result of
// vaultTab can be passed on untested.
void settle(app::VaultScreen* screen)
{
    if (screen) {
        screen->rebuildNow();
    }
    // Handling one event can post others, such as a layout followed by a repaint, so a single
    // round may not be enough.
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
        // Navigation is changed directly on the page's model. The settle below then rebuilds the
        // page for the new section.
        screen->nav().setSection(app::VaultSection::totp);
    }
    settle(screen);
}

QV_SCREEN_STATE(vaultFolder, "vault-folder")
{
    app::VaultScreen* screen = vaultTab(stage, true);
    if (screen) {
        // The folder is looked up in the list of the loaded state, which vaultTab has waited for.
        screen->nav().openFolderById(u"bank"_s, screen->state().folders());
    }
    settle(screen);
}

QV_SCREEN_STATE(vaultSelection, "vault-selection")
{
    app::VaultScreen* screen = vaultTab(stage, true);
    if (screen) {
        // Starts the selection with a folder and a record, and the toggle adds a second record.
        // Three items are selected, of both sorts.
        screen->state().enterSelection(u"work"_s, u"r1"_s);
        screen->state().toggleRecord(u"r3"_s);
    }
    settle(screen);
}

QV_SCREEN_STATE(vaultLong, "vault-long")
{
    app::VaultScreen* screen = vaultTab(stage, true, [](app::VaultStore& vault) {
        // All 500 records go in through one merge and one wait, in place of 500 separate writes.
        // The merge brings an empty set of tombstones, so it deletes nothing.
        QList<app::VaultRecord> many;
        for (int i = 0; i < 500; ++i) {
            app::VaultFieldMap fields;
            fields.insert(u"login"_s, u"ada@example.org"_s);
            // Ids run from w0 to w499 and the titles from "Site 0" to "Site 499". The folder
            // "work" has no seeded records, so it holds just these.
            many << record(u"w"_s + QString::number(i), u"login-password"_s, u"Site "_s + QString::number(i),
                           u"work"_s, fields);
        }
        (void)qvtest::await(vault.importMerge(many, std::nullopt, app::TombstoneSet()));
    });
    if (!screen) {
        return;
    }
    screen->nav().openFolderById(u"work"_s, screen->state().folders());
    // The long list has to be laid out before the jump, so that there is a position to scroll to.
    settle(screen);
    // w250 is in the middle of the 500, far from both ends, so the picture shows whether the page
    // really scrolled.
    screen->state().flashRecord(u"w250"_s);
    (void)qvtest::waitUntil([screen]() { return screen->state().flashRecordId().has_value(); });
    // Settles again after the highlight is set, so that the picture includes it.
    settle(screen);
}

QV_SCREEN_STATE(vaultEmpty, "vault-empty")
{
    settle(vaultTab(stage, false));
}

namespace {

// The passkey section, empty or with two passkeys. With `supported` the program
// answers that the system takes passkeys from the application, which is not its
// provider yet; without it nothing answers, as on a system that cannot.
app::VaultScreen* passkeySection(qvshots::Stage& stage, bool supported, bool withPasskeys = false)
{
    // Stays empty when the system is to look unsupported; applicationOf skips an empty function,
    // and no handler is installed.
    std::function<void(qvtest::ApplicationFixture&)> program;
    if (supported) {
        program = [&stage](qvtest::ApplicationFixture& f) {
            // Built on the host end of the fixture's bus, so calls the application makes on this
            // channel arrive at the handler below.
            auto channel = std::make_shared<engine::MethodChannel>(f.bus.host(), app::kPasskeyChannelName.toString());
            channel->setMethodCallHandler([](const engine::MethodCall& call, engine::MethodResult result) {
                // setIndex is answered with a number. Any other method gets a boolean that is true
                // for isProviderSupported alone, so a question whether the application already is
                // the provider gets false.
                if (call.method == "setIndex"_L1) {
                    result.success(std::int64_t{0});
                } else {
                    result.success(call.method == "isProviderSupported"_L1);
                }
            });
            // Without the stage's share the channel would be destroyed when this function returns,
            // before the section asks its questions.
            stage.keep(channel);
            // The shell offers the provider once; these pictures are of the section.
            f.s().flags().setPasskeyProviderOfferAsked();
        };
    }
    std::function<void(app::VaultStore&)> passkeys;
    if (withPasskeys) {
        passkeys = [](app::VaultStore& vault) {
            app::VaultFieldMap fields;
            fields.insert(u"rpId"_s, u"example.com"_s);
            fields.insert(u"userName"_s, u"ada@example.org"_s);
            qvtest::await(vault.upsert(record(u"p1"_s, u"passkey"_s, u"example.com"_s, std::nullopt, fields)));
            // The map is used again: rpId is set anew and userName carries over, so both passkeys
            // have the same user.
            fields.insert(u"rpId"_s, u"forge.example"_s);
            qvtest::await(vault.upsert(record(u"p2"_s, u"passkey"_s, u"forge.example"_s, std::nullopt, fields)));
        };
    }
    // The vault is not seeded, so the passkeys added above are its only records.
    app::VaultScreen* screen = vaultTab(stage, false, passkeys, nullptr, program);
    if (screen) {
        screen->nav().setSection(app::VaultSection::passkey);
        settle(screen);
        (void)qvtest::waitUntil([screen]() {
            // The provider's answer arrives through the event loop after the section is shown.
            // Waiting for it avoids a picture of the status before it has one. The result is
            // dropped, so the state goes on either way.
            auto* status = screen->findChild<app::PasskeyProviderStatus*>();
            return status && status->isVisible() && status->answered();
        });
    }
    return screen;
}

// The guide sheet of the passkey section's add button.
void passkeyGuide(qvshots::Stage& stage, bool supported)
{
    app::VaultScreen* screen = passkeySection(stage, supported);
    if (!screen) {
        return;
    }
    // The same call opens the general add menu in vaultAddMenu; with the passkey section open it
    // leads to the guide.
    screen->addEntry();
    (void)qvtest::waitUntil([&stage]() {
        // Found by object name as well as type, because the section behind the sheet has a status
        // widget of the same type. By type alone the search could return that one.
        auto* sheet = stage.window()->findChild<app::PasskeyProviderStatus*>(u"passkeyGuideSheet"_s);
        return sheet && sheet->isVisible() && sheet->answered();
    });
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
    }
}

} // namespace

QV_SCREEN_STATE(vaultPasskeysEmpty, "vault-passkeys-empty")
{
    (void)passkeySection(stage, false);
}

QV_SCREEN_STATE(vaultPasskeysProviderOff, "vault-passkeys-provider-off")
{
    (void)passkeySection(stage, true, true);
}

QV_SCREEN_STATE(vaultPasskeyGuide, "vault-passkey-guide")
{
    passkeyGuide(stage, false);
}

QV_SCREEN_STATE(vaultPasskeyGuideSupported, "vault-passkey-guide-supported")
{
    passkeyGuide(stage, true);
}

namespace {

// The record editor of a kind over the application's services: a stored record
// with its values (none: a new record).
void editor(qvshots::Stage& stage, const QString& kind, std::optional<app::VaultFieldMap> values,
            const QString& title = QString())
{
    // There is no shell here: the editor opens directly over the stage's window.
    app::ApplicationServices& a = applicationOf(stage);
    // The call that shows the sheet passes no services, so they are created on the window
    // beforehand. The window is their parent and deletes them.
    auto* editors = new app::VaultEditorServices(stage.window(), a.vault(), a.saveShortcuts(), a.clock());
    // The list editors, as the application installs them.
    app::ShortcutOwners* adds = &a.addShortcuts();
    // Captures a plain pointer to the shortcut owners. They belong to the services, which the
    // stage keeps, so the pointer outlives this function.
    editors->listEditor = [adds](app::VaultFieldInput input, mosswick::TextFieldController& text, QWidget* context) {
        return app::vaultListEditor(input, text, *adds, context);
    };
    std::optional<app::VaultRecord> existing;
    // Having values decides between editing and creating. The record is made for the sheet and not
    // written to the vault, so its id is not found there.
    if (values) {
        existing = record(u"e1"_s, kind, title, std::nullopt, *values);
    }
    (void)app::showVaultRecordSheet(stage.window(), kind, {existing, std::nullopt, {}});
    (void)qvtest::waitUntil([&stage]() {
        // The sheet has to be visible, not just present, before the picture is taken.
        // vaultEditorPersonal also relies on it when it looks the sheet up afterwards.
        auto* sheet = stage.window()->findChild<app::VaultRecordSheet*>();
        return sheet && sheet->isVisible();
    });
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
    }
}

bool arabic(const qvshots::Stage& stage)
{
    return stage.variant().language == u"ar"_s;
}

} // namespace

QV_SCREEN_STATE(vaultEditorNewLogin, "vault-editor-login-new")
{
    // No values, so the sheet opens for a new record and the title parameter goes unused.
    editor(stage, u"login-password"_s, std::nullopt);
}

QV_SCREEN_STATE(vaultEditorLogin, "vault-editor-login")
{
    app::VaultFieldMap v;
    v.insert(u"site"_s, u"mail.example.org"_s);
    v.insert(u"login"_s, u"ada@example.org"_s);
    v.insert(u"password"_s, u"correct horse"_s);
    // A value under a key of its own, beside the site, login and password.
    v.insert(u"custom-1"_s, u"4471"_s);
    editor(stage, u"login-password"_s, v, arabic(stage) ? u"البريد"_s : u"Mail"_s);
}

QV_SCREEN_STATE(vaultEditorCard, "vault-editor-card")
{
    app::VaultFieldMap v;
    v.insert(u"holder"_s, u"Ada Lovelace"_s);
    // Number and expiry are given as bare digits, without the spaces and the slash of the seeded
    // card. Any grouping in the picture is the editor's work.
    v.insert(u"pan"_s, u"4111111111111111"_s);
    v.insert(u"exp"_s, u"0727"_s);
    v.insert(u"cvv"_s, u"123"_s);
    editor(stage, u"card-details"_s, v, arabic(stage) ? u"بطاقة السفر"_s : u"Travel card"_s);
}

QV_SCREEN_STATE(vaultEditorPersonal, "vault-editor-personal")
{
    app::VaultFieldMap v;
    v.insert(u"name"_s, u"Ada Lovelace"_s);
    v.insert(u"birthdate"_s, u"1815-12-10"_s);
    // The part after the at sign has no dot, which makes this the malformed address for the step
    // below.
    v.insert(u"email"_s, u"ada@example"_s);
    editor(stage, u"personal-data"_s, v, arabic(stage) ? u"جواز السفر"_s : u"Passport"_s);
    // A malformed address shows its format.
    if (auto* sheet = stage.window()->findChild<app::VaultRecordSheet*>()) {
        // Reports the loss of focus directly, since no real focus moves during the stage. Without
        // it the field would look like one still being typed in.
        sheet->state().fieldLostFocus(u"email"_s);
    }
}

QV_SCREEN_STATE(vaultEditorTotp, "vault-editor-totp")
{
    app::VaultFieldMap v;
    v.insert(u"secret"_s, u"JBFHX9CSUMMI2IFV"_s);
    v.insert(u"issuer"_s, u"Example"_s);
    v.insert(u"account"_s, u"ada@example.org"_s);
    // One-time codes commonly last 30 seconds, so 60 shows a period that differs from the usual
    // one.
    v.insert(u"period"_s, u"60"_s);
    editor(stage, u"totp"_s, v, u"Example"_s);
}

QV_SCREEN_STATE(vaultEditorNote, "vault-editor-note")
{
    app::VaultFieldMap v;
    // The text contains Markdown marks, so the picture shows how the editor treats bold and
    // italic.
    v.insert(u"text"_s, arabic(stage) ? u"كلمة مرور الشبكة في الكوخ:\n**الطابق الأول**"_s
                                      : u"The network at the cottage:\n**first floor**, then the *garden*."_s);
    editor(stage, u"text-note"_s, v, arabic(stage) ? u"شبكة الكوخ"_s : u"Wi-Fi at the cottage"_s);
}

QV_SCREEN_STATE(vaultEditorNewNote, "vault-editor-note-new")
{
    editor(stage, u"text-note"_s, std::nullopt);
}

QV_SCREEN_STATE(vaultEditorChecklist, "vault-editor-checklist")
{
    app::VaultFieldMap v;
    // Three items with the middle one done, in the same line form as the seeded checklist.
    v.insert(u"items"_s, u"- [ ] Passport\n- [x] Tickets\n- [ ] Charger"_s);
    editor(stage, u"checklist"_s, v, arabic(stage) ? u"قائمة السفر"_s : u"Packing list"_s);
}

QV_SCREEN_STATE(vaultEditorLinks, "vault-editor-links")
{
    app::VaultFieldMap v;
    v.insert(u"items"_s, u"[Docs](https://example.org/docs)"_s);
    editor(stage, u"links"_s, v, u"Reading"_s);
}

namespace {

// The card of a seeded record opened from the vault tab, as a tap opens it.
app::VaultRecordCard* openCard(qvshots::Stage& stage, const QString& id,
                               const std::function<void(app::VaultStore&)>& more = {})
{
    // Opens a card by calling the hook for it directly, after the page is loaded and settled. The
    // id must be in the vault, either seeded or added by `more`. Returns null if the page or the
    // card does not appear, so callers that go on to use the card test it.
    app::ApplicationServices* a = nullptr;
    app::VaultScreen* screen = vaultTab(stage, true, more, &a);
    settle(screen);
    if (!screen || !a) {
        return nullptr;
    }
    a->shellHooks().vault.showRecordCard(screen, id);
    app::VaultRecordCard* card = nullptr;
    (void)qvtest::waitUntil([&]() {
        // Looked up anew in each round, because the card may be created some time after the hook
        // returns.
        card = stage.window()->findChild<app::VaultRecordCard*>();
        return card != nullptr;
    });
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
    }
    return card;
}

} // namespace

QV_SCREEN_STATE(vaultCardMasked, "vault-card-masked")
{
    (void)openCard(stage, u"r2"_s);
}

QV_SCREEN_STATE(vaultCardRevealed, "vault-card-revealed")
{
    if (app::VaultRecordCard* card = openCard(stage, u"r2"_s)) {
        // Reveals through the card's state, as there is no pointer here. The record is the one in
        // vaultCardMasked, so the two pictures can be compared directly.
        card->state().toggleReveal();
        QCoreApplication::processEvents();
    }
}

QV_SCREEN_STATE(vaultCardLogin, "vault-card-login")
{
    (void)openCard(stage, u"r1"_s);
}

QV_SCREEN_STATE(vaultCardLinks, "vault-card-links")
{
    (void)openCard(stage, u"r7"_s);
}

// A note longer than its preview: eight lines fading out, then "Show full text".
QV_SCREEN_STATE(vaultCardNote, "vault-card-note")
{
    // Copied to a local because the function below captures it by value.
    const bool rtl = arabic(stage);
    (void)openCard(stage, u"n1"_s, [rtl](app::VaultStore& vault) {
        QStringList lines;
        for (int i = 1; i <= 12; ++i) {
            lines << (rtl ? u"السطر %1 من الملاحظة"_s : u"Line %1 of the **note**"_s).arg(i);
        }
        app::VaultFieldMap note;
        note.insert(u"text"_s, lines.join(u'\n'));
        qvtest::await(vault.upsert(record(u"n1"_s, u"text-note"_s, rtl ? u"ملاحظات"_s : u"Notes"_s, std::nullopt, note)));
    });
}

QV_SCREEN_STATE(vaultCardChecklist, "vault-card-checklist")
{
    (void)openCard(stage, u"r4"_s);
}

QV_SCREEN_STATE(vaultChecklistItemSheet, "vault-checklist-item-sheet")
{
    if (app::VaultRecordCard* card = openCard(stage, u"r4"_s)) {
        (void)app::showChecklistItemSheet(card, std::optional<QString>(u"Sunscreen"_s));
        // Gives the sheet a few rounds of events to open over the card.
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
    }
}

namespace {

// The first visible widget of the type with the name, waited for.
template <typename W>
W* visibleNamed(qvshots::Stage& stage, const QString& name)
{
    // Searches again in every round, because the widget may not exist yet or may be replaced while
    // the page rebuilds. Hidden widgets of the same name are passed over. Stays null if none
    // becomes visible in time, which callers that use the result must allow for.
    W* found = nullptr;
    (void)qvtest::waitUntil([&]() {
        for (W* w : stage.window()->findChildren<W*>(name)) {
            if (w->isVisible()) {
                found = w;
                return true;
            }
        }
        return false;
    });
    return found;
}

// A last few rounds for layout and painting. The number is fixed, so the function ends even where
// a running animation keeps posting events.
void turns()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
}

} // namespace

// The add menu: paste, the kinds of record, a file and a folder.
QV_SCREEN_STATE(vaultAddMenu, "vault-add-menu")
{
    app::VaultScreen* screen = vaultTab(stage, true);
    settle(screen);
    // Without the page there is nothing to press, and the state ends with what the stage shows.
    if (screen) {
        screen->addEntry();
        (void)visibleNamed<QWidget>(stage, u"vaultAddMenu"_s);
        turns();
    }
}

// Ctrl+F with a query: the dialog on a wide window, the tab's own results on a narrow one.
QV_SCREEN_STATE(vaultSearch, "vault-search")
{
    app::ApplicationServices* a = nullptr;
    app::VaultScreen* screen = vaultTab(stage, true, {}, &a);
    settle(screen);
    if (!screen || !a) {
        return;
    }
    // Calls the hook directly, so the state does not depend on the window having keyboard focus
    // for the shortcut.
    a->shellHooks().vault.openSearch(screen);
    QWidget* box = visibleNamed<QWidget>(stage, u"vaultSearchField"_s);
    // The named widget may be the line edit itself or a frame around it, so both are tried. The
    // result is null when the search did not open.
    auto* field = box ? (qobject_cast<QLineEdit*>(box) ? qobject_cast<QLineEdit*>(box) : box->findChild<QLineEdit*>())
                      : nullptr;
    if (field) {
        // setText emits textChanged but not textEdited, so the search has to listen to the former
        // to react. "card" occurs in two seeded titles, "Travel card" and "Savings card", and the
        // Arabic word in their two counterparts.
        field->setText(arabic(stage) ? u"بطاقة"_s : u"card"_s);
    }
    (void)visibleNamed<QWidget>(stage, u"vaultSearchRecordRow"_s);
    turns();
}

// The record's menu from a right click on its row.
QV_SCREEN_STATE(vaultRecordMenu, "vault-record-menu")
{
    app::VaultScreen* screen = vaultTab(stage, true);
    settle(screen);
    if (!screen) {
        return;
    }
    // Has to equal the title that seed() gives r1, because the row is found by it.
    const QString title = arabic(stage) ? u"البريد"_s : u"Mail"_s;
    (void)qvtest::waitUntil([&]() {
        for (QWidget* w : screen->findChildren<QWidget*>(u"vaultRecordRow"_s)) {
            if (w->isVisible() && w->accessibleName() == title) {
                // The position is in the row's own coordinates, as mouseClick expects. Returning
                // true straight after ends the wait, so the row is clicked once.
                QTest::mouseClick(w, Qt::RightButton, {}, w->rect().center());
                return true;
            }
        }
        return false;
    });
    (void)visibleNamed<QWidget>(stage, u"vaultRecordMenu"_s);
    turns();
}

// What a paste is about to save: two files listed.
QV_SCREEN_STATE(vaultPasteFiles, "vault-paste-files")
{
    settle(vaultTab(stage, true));
    // No such files are created. The sheet is given names and paths, and the state stops before
    // anything would be saved.
    const QList<app::VaultDropItem> files{
        {.name = u"contract.pdf"_s, .path = u"/home/ada/Documents/contract.pdf"_s},
        {.name = u"receipt scan.png"_s, .path = u"/home/ada/Pictures/receipt scan.png"_s},
    };
    (void)app::showVaultPasteSheet(stage.window(), files);
    turns();
}

// A pasted image: its preview, and its name to edit with the extension after the field.
QV_SCREEN_STATE(vaultPasteImage, "vault-paste-image")
{
    settle(vaultTab(stage, true));
    // QTemporaryDir removes its directory when destroyed. The stage keeps it so that the image
    // file is still there while the sheet shows its preview.
    auto dir = std::make_shared<QTemporaryDir>();
    stage.keep(dir);
    QImage image(640, 360, QImage::Format_RGB32);
    image.fill(QColor(0x3d, 0x7c, 0xc9));
    {
        // The painter lives in a block of its own, so it has finished with the image before the
        // image is saved.
        QPainter p(&image);
        // The ground covers the lower third, from 240 to 360. The sun below reaches from 60 to 160
        // in height and stays clear of it. Shapes with clear edges make a stretched or cropped
        // preview easy to see.
        p.fillRect(QRect(0, 240, 640, 120), QColor(0x2e, 0x8b, 0x57));
        p.setBrush(QColor(0xf5, 0xc5, 0x18));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPoint(480, 110), 50, 50);
    }
    // The name on disk differs from the one given to the sheet, so the picture shows which of the
    // two the name field uses.
    const QString path = dir->filePath(u"pasted.png"_s);
    (void)image.save(path);
    (void)app::showVaultPasteSheet(stage.window(), {{.name = u"Screenshot 2026-12-17.png"_s, .path = path}}, path);
    (void)visibleNamed<QWidget>(stage, u"vaultPastePreview"_s);
    turns();
}

// What was copied waits to be pasted, what came in waits to be saved: both buttons
// before the add button.
QV_SCREEN_STATE(vaultBufferButtons, "vault-buffer-buttons")
{
    app::ApplicationServices* a = nullptr;
    app::VaultScreen* screen = vaultTab(stage, true, {}, &a);
    if (!screen || !a) {
        return;
    }
    // Two folders and a record, all seeded, are put on the vault's own clipboard to make the paste
    // button appear.
    a->vaultClipboard().copyItems({u"home"_s, u"work"_s}, {u"r1"_s});
    QList<app::VaultIncomingItem> items;
    for (const char16_t* name : {u"contract.pdf", u"photo.jpg", u"notes.txt"}) {
        app::VaultIncomingItem item;
        item.kind = app::VaultIncomingItem::Kind::file;
        item.label = QString::fromUtf16(name);
        // The paths lead nowhere, as the items just have to be waiting. Saving them is not part of
        // this state.
        item.path = u"/nonexistent/"_s + item.label;
        items << item;
    }
    a->vaultIncoming().set(items);
    // Both buffers are filled before the page is rebuilt, so one settle brings up both buttons.
    settle(screen);
    (void)visibleNamed<QWidget>(stage, u"vaultIncomingButton"_s);
    turns();
}

// The record picker of logins: the favourite and the recently sent on top, each row
// with its default star, and the add button.
QV_SCREEN_STATE(vaultPicker, "vault-picker")
{
    app::ApplicationServices* a = nullptr;
    app::VaultScreen* screen = vaultTab(
        stage, true,
        [](app::VaultStore& vault) {
            // Twelve logins, p0 to p11. With the seeded r1 the picker has 13, enough for a list
            // below the favourite and the recent ones.
            for (int i = 0; i < 12; ++i) {
                app::VaultFieldMap fields;
                fields.insert(u"login"_s, u"ada@example.org"_s);
                qvtest::await(vault.upsert(record(u"p"_s + QString::number(i), u"login-password"_s,
                                                  u"Site "_s + QString::number(i), std::nullopt, fields)));
            }
            // Comes after the loop, since p3 has to be stored before it can be made the default.
            qvtest::await(vault.setDefaultForKind(u"p3"_s, true));
        },
        &a);
    settle(screen);
    if (!screen || !a) {
        return;
    }
    // p7 is marked first and r1 second, so r1 is the more recent. Both are logins, the kind the
    // picker is opened for.
    a->vaultRecents().markSent(u"p7"_s);
    a->vaultRecents().markSent(u"r1"_s);
    (void)app::showVaultRecordPicker(screen, {a->vault(), a->clock(), &a->vaultRecents()}, u"login-password"_s);
    (void)visibleNamed<QWidget>(stage, u"vaultSearchDefaultStar"_s);
    turns();
}

// A login's share menu from its card: send to a conversation, copy as envelope.
QV_SCREEN_STATE(vaultShareMenu, "vault-share-menu")
{
    if (app::VaultRecordCard* card = openCard(stage, u"r1"_s)) {
        // Clicks the real button, so the menu opens through the card's own handling. If the button
        // is missing, the card is shown without a menu.
        if (auto* share = card->findChild<QAbstractButton*>(u"vaultCardShare"_s)) {
            share->click();
        }
        (void)visibleNamed<QWidget>(stage, u"vaultSendToPeer"_s);
        turns();
    }
}

namespace {

// The card of a file record named `name`.
void fileCard(qvshots::Stage& stage, const QString& name)
{
    (void)openCard(stage, u"f1"_s, [name](app::VaultStore& vault) {
        // The record has a name, a size and a checksum but no file content behind it. Field values
        // are texts, the size included. Since the two states below differ in the name alone, the
        // card must take the image or audio form from it.
        app::VaultFieldMap fields;
        fields.insert(u"name"_s, name);
        fields.insert(u"size"_s, u"48213"_s);
        fields.insert(u"sha256"_s, QString(64, u'a'));
        qvtest::await(vault.upsert(record(u"f1"_s, u"file"_s, name, std::nullopt, fields)));
    });
    turns();
}

} // namespace

// An image record's card: its green "Open" before the edit, share and more chips.
QV_SCREEN_STATE(vaultCardFileImage, "vault-card-file-image")
{
    fileCard(stage, u"beach.jpg"_s);
}

// An audio record's card: its play chip first.
QV_SCREEN_STATE(vaultCardFileAudio, "vault-card-file-audio")
{
    fileCard(stage, u"voice_20250301_094502.m4a"_s);
}

namespace {

// Files on their way into the vault, one of them in a cloud folder whose data the
// provider has not fetched yet; its fetch waits until the stage ends.
struct HeldCloudFetch
{
    QTemporaryDir dir;
    qvtest::ScriptedPlaceholders placeholders;
    // Starts with no permits, so the first acquire blocks until the destructor releases one. That
    // suits a single file to fetch; a second would need another release.
    std::shared_ptr<QSemaphore> gate = std::make_shared<QSemaphore>();
    // Set by the fetch and read by the waiting test thread, hence atomic. It is shared, like the
    // gate, so the fetch can use both even when this struct is gone.
    std::shared_ptr<std::atomic_bool> entered = std::make_shared<std::atomic_bool>(false);

    // Lets the blocked fetch go on when the stage ends. Without it the thread that runs the fetch
    // would wait in acquire for good.
    ~HeldCloudFetch() { gate->release(); }

    QString file(const QString& name, const QByteArray& bytes) const
    {
        // Writes the bytes to a file in the temporary directory, which closes with the end of the
        // scope. The path is returned even if the file could not be opened.
        const QString path = dir.filePath(name);
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) {
            f.write(bytes);
        }
        return path;
    }
};

} // namespace

// The batch save: one file saved, one gone before its turn, one being fetched from
// the cloud, one waiting.
QV_SCREEN_STATE(vaultBatchSave, "vault-batch-save")
{
    app::ApplicationServices* a = nullptr;
    // vaultTab sets `a` before it waits for the page, so the pointer is valid below even if no
    // page came up.
    settle(vaultTab(stage, true, {}, &a));
    auto held = std::make_shared<HeldCloudFetch>();
    stage.keep(held);
    const QString cloud = held->file(u"contract.pdf"_s, QByteArray(240'000, 'c'));
    // The file exists with its bytes but is listed as having no local data, so the save has to go
    // through openCloudFile.
    held->placeholders.dataless << cloud;
    app::VaultFileServices files{a->vault(), a->archive(), a->clock()};
    // A plain pointer into `held`, valid because the stage keeps that object.
    files.placeholders = &held->placeholders;
    // Copies the two shared pointers and not `held`. A copy of `held` in here would keep it alive
    // during the wait, and its destructor, which opens the gate, could not run.
    files.openCloudFile = [gate = held->gate, entered = held->entered](const QString&) {
        // Set before blocking, so the wait at the end learns that the fetch has begun. acquire
        // stops its thread, so the picture depends on the save running outside the UI thread.
        entered->store(true);
        gate->acquire();
    };
    // The order makes the picture: the first file is saved, the second was never written and so is
    // missing, the third blocks in its fetch, and the fourth is left waiting behind it.
    const QList<app::VaultSaveItem> items{
        {u"receipt.png"_s, held->file(u"receipt.png"_s, QByteArray(18'000, 'r'))},
        {u"old scan.jpg"_s, held->dir.filePath(u"old scan.jpg"_s)},
        {u"contract.pdf"_s, cloud},
        {u"notes.txt"_s, held->file(u"notes.txt"_s, QByteArray(1'200, 'n'))},
    };
    (void)app::saveVaultFilesWithSheet(stage.window(), files, std::nullopt, items);
    (void)qvtest::waitUntil([&]() { return held->entered->load(); });
    // The fetch is now held at the gate, so these rounds draw the sheet without the save moving
    // on.
    turns();
}
