/*
 * Fills the shell's vault hooks with lambdas that carry a request from the main shell to the
 * vault's page, its navigation and the record flows. The binding first completes the caller's
 * services, giving each unset hook a default, and then copies them into the lambdas, so the order
 * of these steps decides what each copy contains. The shell-side lambdas share one link holding
 * the current navigation, page and search field, which may turn up in different orders. Stores,
 * clock, flags and the other referenced services are not owned here and must outlive the hooks.
 * Asynchronous steps hold their widgets through QPointer and do nothing once these are gone.
 */
#include "app/ui/vault/vault_shell_binding.h"

#include "app/generated/app_localizations.h"
#include "app/generated/localizations_scope.h"
#include "app/services/vault_store.h"
#include "app/ui/main_shell_state.h"
#include "app/ui/shell_hooks.h"
#include "app/ui/vault/path_breadcrumbs.h"
#include "app/models/vault_kind_spec.h"
#include "app/ui/file_dialogs.h"
#include "app/ui/passkey_provider.h"
#include "app/ui/passkey_transfer.h"
#include "app/ui/vault/vault_add_menu.h"
#include "app/ui/vault/vault_files.h"
#include "app/ui/vault/vault_intake.h"
#include "app/ui/vault/vault_media.h"
#include "app/ui/vault/vault_paste.h"
#include "app/ui/vault/vault_search_screen.h"
#include "app/ui/vault/vault_record_menus.h"
#include "app/ui/vault/vault_record_share.h"
#include "app/ui/vault/vault_totp.h"
#include "app/ui/vault/vault_record_sheet.h"
#include "app/ui/vault/vault_presenters.h"
#include "app/utils/error_text.h"
#include "base/futures.h"
#include "base/guarded_continuation.h"

#include "mosswick/src/files/file_helpers.h"
#include "mosswick/src/filter_chips.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>

namespace app {

namespace {

// The add button: the section's own flow, else the add menu and what its tile asks for.
void runVaultAddEntry(VaultScreen* screen, const VaultPasteServices& paste, const VaultRecordCardServices& card,
                      VaultStore& store, const base::Clock& clock, const AudioRecorderService& recorder,
                      const CaptureDeviceFactory& camera, PasskeyChannel& passkeyChannel)
{
    // The caller passes the result of a qobject_cast, so a context that is not a VaultScreen
    // arrives as null and adds nothing.
    if (!screen) {
        return;
    }
    VaultNav& nav = screen->nav();
    // These two sections hold one kind of entry each, so they start their own flow and the menu
    // below is never shown for them.
    if (nav.section() == VaultSection::totp) {
        addTotpEntry(screen, paste.intake);
        return;
    }
    if (nav.section() == VaultSection::passkey) {
        (void)showVaultPasskeyGuideSheet(screen, passkeyChannel);
        return;
    }
    // The menu answers after this function has returned. The page may be destroyed by then, hence
    // the guard; store, clock and recorder are captured as addresses of the referenced objects,
    // which have to live at least that long.
    QPointer<VaultScreen> guard(screen);
    (void)showVaultAddMenu(screen).then(
        base::continuationContext(), [guard, paste, card, store = &store, clock = &clock, recorder = &recorder,
                                      camera](const std::optional<VaultAddChoice>& choice) {
            if (!choice || !guard) {
                return;
            }
            // Read when the answer arrives, not when the menu opened, so the new entry goes into
            // the folder open at that moment.
            const std::optional<QString> folder = guard->nav().folderId();
            if (choice->action == kVaultAddFolder) {
                (void)createVaultFolder(guard, *store, *clock, folder)
                    .then(base::continuationContext(), [guard](const std::optional<VaultFolder>& made) {
                        // An empty result leaves the navigation where it is; a made folder is
                        // entered at once.
                        if (made && guard) {
                            guard->nav().openFolder(*made);
                        }
                    });
                return;
            }
            // The probe that came with the choice is passed along to the paste. The pasted record
            // is flashed in the list, where the audio and file flows below open its card instead.
            if (choice->action == kVaultAddPaste) {
                (void)pasteClipboardIntoVault(guard, paste, folder, choice->probe)
                    .then(base::continuationContext(), [guard](const std::optional<QString>& id) {
                        if (id && guard) {
                            guard->state().flashRecord(*id);
                        }
                    });
                return;
            }
            // Shared ending of the audio and file flows. An empty id, or a page closed while
            // recording or picking, opens no card.
            const auto showCard = [guard, card](const std::optional<QString>& id) {
                if (id && guard) {
                    (void)showVaultRecordCardById(guard, card, *id);
                }
            };
            // The lookup may give null for actions that are not kinds, so the pointer is tested
            // before isFile is read, and audio, photo and video are recognised by their action
            // constants.
            const VaultKindSpec* spec = vaultKindSpec(choice->action);
            if (choice->action == kVaultAddAudio) {
                (void)recordVaultAudio(guard, paste.files, *recorder, folder)
                    .then(base::continuationContext(), showCard);
            } else if (choice->action == kVaultAddPhoto || choice->action == kVaultAddVideo || (spec && spec->isFile)) {
                // Photo and video narrow the pick; a file kind reached through its spec gets any
                // file.
                const VaultFilePick pick = choice->action == kVaultAddPhoto   ? VaultFilePick::photo
                                           : choice->action == kVaultAddVideo ? VaultFilePick::video
                                                                              : VaultFilePick::any;
                (void)addVaultFileRecord(guard, paste.files, folder, pick, camera)
                    .then(base::continuationContext(), showCard)
                    .onFailed(base::continuationContext(), [](const QException& error) {
                        qDebug().noquote() << QStringLiteral("[Vault] adding a file failed: ") + errorText(error);
                    });
            } else {
                // What remains is entered by hand: the sheet opens for the chosen kind with the
                // current folder preset.
                VaultRecordSheetOptions options;
                options.folderId = folder;
                (void)showVaultRecordSheet(guard, choice->action, options);
            }
        });
}

// The vault tab of the newest main shell: its navigation, its page and the bar's search field.
struct VaultTabLink
{
    // Made on first use and handed to the page as the same shared object, so requests from the bar
    // and from the page act on one navigation.
    std::shared_ptr<VaultNav> nav;
    // True once a page has taken the navigation; the next page built then starts with a new one.
    bool adopted = false;
    // This pointer and the field's clear themselves when the widget is destroyed, so a null here
    // means there is no page or no field at present.
    QPointer<VaultScreen> screen;
    QPointer<QLineEdit> searchField;
};

} // namespace

QWidget* vaultSectionBar(QWidget* context, VaultNav& nav)
{
    const auto texts = l10n(context);
    std::vector<mosswick::FilterChipItem<VaultSection>> items;
    // The records chip is added by hand because it has its own title and icon. The loop takes
    // these from a section's kind and skips sections without one.
    items.push_back({VaultSection::records, texts->vaultSectionRecords(), vaultFolderOutlinedIcon()});
    for (const VaultSection section : kVaultSections) {
        if (const std::optional<QString> kind = vaultSectionKind(section)) {
            items.push_back({section, vaultKindTitle(*texts, *kind), vaultKindIcon(*kind)});
        }
    }
    // The bar does not own the navigation, which can be replaced while the chips are still on
    // screen; a tap then finds null and is ignored.
    QPointer<VaultNav> guarded(&nav);
    auto* bar = new mosswick::FilterChipBar<VaultSection>(std::move(items), nav.section(),
                                                          [guarded](const VaultSection& section) {
                                                              if (guarded) {
                                                                  guarded->setSection(section);
                                                              }
                                                          });
    bar->setObjectName(QStringLiteral("vaultSectionBar"));
    return bar;
}

QString vaultBarTitle(const AppLocalizations& texts, const VaultNav& nav)
{
    return nav.folderName().value_or(texts.tabVault());
}

// The services come by value, so the defaults go into this function's own copy and the caller's
// hooks stay as they were. The references in it still lead to the caller's objects. Card hooks are
// completed first, then the card services built from them, then the page hooks that capture the
// card, and last the shell's hooks.
void bindVaultShellHooks(ShellHooks& hooks, VaultTabServices services)
{
    // One object shared by the record menus, the card's mark hook and the page, so a code marked
    // as used in one of them is known to the others.
    auto recents = std::make_shared<TotpRecents>(services.flags, services.clock);
    const auto reveal = [](const QString& path) { mosswick::revealInFileManager(path, true); };
    const VaultRecordMenuServices menus{services.store,  services.clipboard, services.archive,
                                        services.secure, services.clock,     recents,
                                        reveal,          services.send};
    // Without media services these two hooks keep whatever the caller gave, which may be nothing.
    if (services.media) {
        const VaultMediaServices media{services.archive, services.secure, *services.media};
        // The pattern for the defaults below: a hook the caller has set is left alone.
        if (!services.cardHooks.audioChip) {
            services.cardHooks.audioChip = [media](const VaultRecord& record) -> QWidget* {
                return new VaultAudioPlayChip(media, record);
            };
        }
        if (!services.cardHooks.openMedia) {
            services.cardHooks.openMedia = [media](QWidget* context, const VaultRecord& record) {
                (void)openVaultMediaRecord(context, media, record)
                    .onFailed(base::continuationContext(), [](const QException& error) {
                        qDebug().noquote() << QStringLiteral("[Vault] opening media failed: ") + errorText(error);
                    });
            };
        }
    }
    if (!services.cardHooks.markTotpUsed) {
        services.cardHooks.markTotpUsed = [recents](const VaultRecord& record) { recents->mark(record.id()); };
    }
    if (!services.cardHooks.share) {
        services.cardHooks.share = [menus](QWidget* context, const VaultRecord& record, std::function<void()> close) {
            showVaultRecordShareMenu(context, menus, record, std::move(close));
        };
    }
    if (!services.cardHooks.more) {
        services.cardHooks.more = [menus](QWidget* context, const VaultRecord& record, std::function<void()> close) {
            // Both callbacks get the same close function, so it is copied here and not moved as in
            // the share hook.
            VaultRecordActionHost host;
            host.onBuffered = close;
            host.beforeChat = close;
            showVaultRecordActionsMenu(context, vaultRecordActionServices(context, menus), record,
                                       vaultCardMoreGroups(), host);
        };
    }
    if (!services.hooks.recordActionsMenu) {
        services.hooks.recordActionsMenu = [menus](QWidget* context, const VaultRecord& record, bool inSearch) {
            VaultRecordActionHost host;
            // Selecting is offered only when the context is the vault page itself and the row is
            // not a search result. The pointer is tested again inside the callback, since the menu
            // entry may be chosen after the page is gone.
            QPointer<VaultScreen> screen = qobject_cast<VaultScreen*>(context);
            if (screen && !inSearch) {
                host.onSelect = [screen, id = record.id()]() {
                    if (screen) {
                        screen->state().enterSelection(std::nullopt, id);
                    }
                };
            }
            showVaultRecordActionsMenu(context, vaultRecordActionServices(context, menus), record,
                                       vaultListMenuGroups(), host);
        };
    }
    if (!services.hooks.shareRecords) {
        const VaultShareServices share{services.secure, services.clock, services.send};
        services.hooks.shareRecords = [share](QWidget* context, const QList<VaultRecord>& records, int shareable) {
            shareSelectedVaultRecords(context, share, records, shareable);
        };
    }
    // Copies the card hooks as they stand now. A default set on services.cardHooks after this line
    // would not reach the cards opened below.
    VaultRecordCardServices card{services.store, services.clock, services.cardHooks};
    // Set on the card's copy only, and before any lambda captures card; services.cardHooks keeps
    // an empty editRecord.
    if (!card.hooks.editRecord) {
        card.hooks.editRecord = [](QWidget* context, const VaultRecord& record) {
            (void)showVaultRecordEditor(context, record);
        };
    }
    if (!services.hooks.openRecordCard) {
        services.hooks.openRecordCard = [card](QWidget* context, const VaultRecord& record) {
            showVaultRecordCard(context, card, record);
        };
    }
    // Assigned without a test, because it belongs to the shell and not to the hooks a caller can
    // preset.
    hooks.vault.showRecordCard = [card](QWidget* context, const QString& recordId) {
        (void)showVaultRecordCardById(context, card, recordId);
    };
    if (!services.hooks.showRecordCard) {
        services.hooks.showRecordCard = [card](QWidget* context, const QString& recordId) {
            (void)showVaultRecordCardById(context, card, recordId);
        };
    }
    VaultIntakeServices intake{services.store, services.clock};
    // The intake's callbacks are filled in before the paste services and the hooks copy it; a copy
    // made earlier would lack them.
    intake.openCard = [card](QWidget* context, const QString& recordId) {
        (void)showVaultRecordCardById(context, card, recordId);
    };
    // Address of the service behind the reference, not of a member of the local services, so it
    // stays valid after this function returns.
    PasskeyService* passkeys = &services.passkeys;
    intake.addPasskeyFromTransfer = [passkeys, card](QWidget* context, const QString& text) {
        return addPasskeyFromTransfer(context, *passkeys, text, [card](QWidget* c, const QString& recordId) {
            (void)showVaultRecordCardById(c, card, recordId);
        });
    };
    const VaultFileServices files{services.store, services.archive, services.clock, reveal};
    const VaultPasteServices paste{files, intake, [passkeys](QWidget* context, const QString& text) {
                                       return importPasskeyTransfer(context, *passkeys, text);
                                   }};
    VaultIncoming* incoming = &services.incoming;
    if (!services.hooks.saveIncoming) {
        services.hooks.saveIncoming = [files, incoming](QWidget* context) {
            // The context is the page when the hook is used from the list, and then the open
            // folder is the target. From another widget the cast gives null and the entries are
            // saved without a folder.
            auto* screen = qobject_cast<VaultScreen*>(context);
            const std::optional<QString> folder = screen ? screen->nav().folderId() : std::nullopt;
            return saveVaultIncoming(context, files, *incoming, folder);
        };
    }
    if (!services.hooks.addTotpByScan) {
        services.hooks.addTotpByScan = [intake](QWidget* context) { (void)addTotpByScan(context, intake); };
    }
    if (!services.hooks.addTotpManually) {
        services.hooks.addTotpManually = [](QWidget* context) { (void)addTotpManually(context); };
    }
    if (!services.hooks.pasteFromSystem) {
        services.hooks.pasteFromSystem = [paste](QWidget* context) {
            auto* screen = qobject_cast<VaultScreen*>(context);
            const std::optional<QString> folder = screen ? screen->nav().folderId() : std::nullopt;
            return pasteClipboardIntoVault(context, paste, folder);
        };
    }
    if (!services.hooks.addEntry) {
        // The camera factory is copied, while the other services are kept by address and turned
        // back into references at the call.
        services.hooks.addEntry = [paste, card, store = &services.store, clock = &services.clock,
                                   recorder = &services.recorder, camera = services.camera,
                                   channel = &services.passkeyChannel](QWidget* context) {
            runVaultAddEntry(qobject_cast<VaultScreen*>(context), paste, card, *store, *clock, *recorder, camera,
                             *channel);
        };
    }
    PasskeyChannel* passkeyChannel = &services.passkeyChannel;
    if (!services.hooks.passkeyEmptyState) {
        services.hooks.passkeyEmptyState = [passkeyChannel]() { return vaultPasskeyEmptyState(*passkeyChannel); };
    }
    if (!services.hooks.passkeyProviderRow) {
        services.hooks.passkeyProviderRow = [passkeyChannel](bool tile) {
            return vaultPasskeyProviderRow(*passkeyChannel, tile);
        };
    }
    // The shell only waits for the end of the flow, so the bool result is dropped to turn the
    // future into a void one.
    hooks.vault.addFromTransfer = [intake](QWidget* context, const QString& text) {
        return addVaultFromTransfer(context, intake, text).then(base::continuationContext(), [](bool) {});
    };
    // State shared by the lambdas below. They hold it through the shared pointer, so it lives as
    // long as any of the hooks does.
    auto link = std::make_shared<VaultTabLink>();
    AppFlags* flags = &services.flags;
    // Creates the navigation at the first request for it. The reference is good only until a later
    // page replaces the navigation, so code that runs later keeps a QPointer instead.
    auto navOf = [link, flags]() -> VaultNav& {
        if (!link->nav) {
            link->nav = std::make_shared<VaultNav>(*flags);
        }
        return *link->nav;
    };
    // Captures services by copy, which is why this comes after the defaults: the page gets the
    // hooks as completed above.
    hooks.vaultScreen = [link, navOf, services, recents](const ShellPageParts& parts) -> QWidget* {
        // Suppose openKind is called before any page exists: navOf makes a navigation, and the
        // first page adopts it with that kind open. When a second page is built, adopted is
        // already true, so the link lets go of the old navigation and navOf makes a fresh one.
        if (link->adopted) {
            link->nav.reset(); // a new shell: a navigation of its own
        }
        VaultNav& nav = navOf();
        link->adopted = true;
        auto* screen =
            new VaultScreen(VaultScreenServices{services.store, services.clipboard, services.incoming, services.flags,
                                                services.clock, services.timers, services.hooks, recents},
                            link->nav, parts.state.vaultSelection(), parts.state.pull());
        link->screen = screen;
        // The bar may bind its field before or after the page is built. This covers the first
        // order, bindSearchField the second.
        if (link->searchField) {
            screen->setSearchField(link->searchField);
        }
        MainShellState* shell = &parts.state;
        // The page is the connection's context, so the link ends with it. The shell is held as a
        // plain pointer and must live as long as the page does.
        QObject::connect(&nav, &VaultNav::changed, screen, [shell]() { shell->barInputsChanged(); });
        return screen;
    };
    ShellVaultHooks& v = hooks.vault;
    // The questions read link->nav directly and not through navOf, so asking never creates a
    // navigation; before there is one the answers are false, none or empty.
    v.inFolder = [link]() { return link->nav && !link->nav->path().isEmpty(); };
    v.searching = [link]() { return link->nav && link->nav->searchMode(); };
    v.hasItems = [link]() { return link->nav && link->nav->hasItems(); };
    v.currentFolderId = [link]() { return link->nav ? link->nav->folderId() : std::nullopt; };
    // Gives an empty string where no folder name exists, unlike vaultBarTitle, which falls back to
    // the tab's own title.
    v.barTitle = [link]() { return link->nav ? link->nav->folderName().value_or(QString()) : QString(); };
    v.barPath = [link](QWidget* trailing) -> QWidget* {
        if (!link->nav || !link->screen) {
            return nullptr;
        }
        // The tab's title takes index 0 and the folders follow: with folders A and B open the
        // labels are title, A, B, and a tap on B passes 2 to jumpTo.
        QStringList labels{l10n(link->screen)->tabVault()};
        labels << link->nav->pathNames();
        QPointer<VaultNav> nav(link->nav.get());
        auto* crumbs = new PathBreadcrumbs(labels, [nav](int index) {
            if (nav) {
                nav->jumpTo(index);
            }
        });
        if (!trailing) {
            return crumbs;
        }
        auto* box = new QWidget;
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        // The crumbs take all the width left over, and the trailing widget keeps its own. The
        // layout makes both children of the box, so the caller receives a single widget to place.
        row->addWidget(crumbs, 1);
        row->addWidget(trailing);
        return box;
    };
    v.bindSearchField = [link, navOf](QLineEdit* field) {
        VaultNav& nav = navOf();
        link->searchField = field;
        if (link->screen) {
            link->screen->setSearchField(field);
        }
        // Done before textChanged is connected, so filling in the stored query is not reported
        // back as typing.
        field->setText(nav.searchQuery());
        QPointer<VaultNav> guarded(&nav);
        QObject::connect(field, &QLineEdit::textChanged, field, [guarded](const QString& text) {
            if (guarded) {
                guarded->setSearchQuery(text);
            }
        });
        // The way back, for queries changed elsewhere. The comparison stops the echo: typing "ab"
        // stores "ab", and the signal that follows finds equal text. Calling setText anyway would
        // move the cursor to the end in the middle of typing.
        QObject::connect(&nav, &VaultNav::searchQueryChanged, field, [field, guarded]() {
            if (guarded && field->text() != guarded->searchQuery()) {
                field->setText(guarded->searchQuery());
            }
        });
    };
    v.sectionBar = [link, navOf]() -> QWidget* {
        // The chips need a widget for their texts, so there is no bar before the page.
        if (!link->screen) {
            return nullptr;
        }
        return vaultSectionBar(link->screen, navOf());
    };
    // Commands go through navOf, so they take effect even before the page exists and the page then
    // opens in that state.
    v.up = [navOf]() { return navOf().up(); };
    v.goRoot = [navOf]() { navOf().goRoot(); };
    v.openKind = [navOf](const QString& kind) { navOf().openKind(kind); };
    VaultStore* store = &services.store;
    v.openFolderById = [link, navOf, store](const QString& folderId) -> QFuture<void> {
        VaultNav& nav = navOf();
        QPointer<VaultNav> guarded(&nav);
        // The folder list arrives later. If the navigation has been destroyed in the meantime, the
        // request is dropped and does not move its successor.
        return store->folders().then(base::continuationContext(),
                                     [guarded, folderId](const QList<VaultFolder>& folders) {
                                         if (guarded) {
                                             guarded->openFolderById(folderId, folders);
                                         }
                                     });
    };
    v.renameFolder = [link]() {
        // The callback is optional, and std::function throws when called empty, hence the second
        // test.
        if (link->nav && link->nav->onRenameFolder) {
            link->nav->onRenameFolder();
        }
    };
    v.deleteFolder = [link]() {
        if (link->nav && link->nav->onDeleteFolder) {
            link->nav->onDeleteFolder();
        }
    };
    // Built without recents, which therefore stay null for this search.
    const VaultSearchServices search{services.store, services.clock};
    v.openSearch = [navOf, search, card](QWidget* context) {
        openVaultSearch(context, search, navOf(), [card](QWidget* from, const QString& recordId) {
            (void)showVaultRecordCardById(from, card, recordId);
        });
    };
    v.focusSearch = [link]() {
        if (link->searchField) {
            // Selecting the text lets the next keystroke replace the old query, also when the
            // field already has the focus and setFocus changes nothing.
            link->searchField->selectAll();
            link->searchField->setFocus(Qt::ShortcutFocusReason);
        }
    };
    v.selectAll = [link]() {
        if (link->screen) {
            link->screen->state().selectAll();
        }
    };
    v.add = [link]() {
        if (link->screen) {
            link->screen->addEntry();
        }
    };
    v.addDroppedFiles = [link, files](QWidget* context, const QStringList& paths) {
        const std::optional<QString> folder = link->nav ? link->nav->folderId() : std::nullopt;
        return addVaultDroppedFiles(context, files, vaultDropItemsOf(paths), folder);
    };
    v.saveIncoming = [files, incoming, store, flags](QWidget* context) {
        QPointer<QWidget> guard(context);
        // Saves into the folder found by this lookup and not the one open in the tab, which is
        // what the page's own saveIncoming hook uses.
        return vaultRecentFolderId(*store, *flags)
            .then(base::continuationContext(),
                  [guard, files, incoming](const std::optional<QString>& folder) {
                      if (!guard) {
                          // Both ways out must return the same future type, so a vanished context
                          // yields a finished future with no id. The unwrap below then flattens
                          // the nested future into one for the caller.
                          return base::readyFuture(std::optional<QString>());
                      }
                      return saveVaultIncoming(guard, files, *incoming, folder);
                  })
            .unwrap();
    };
    v.pasteFromSystem = [link]() {
        if (link->screen) {
            link->screen->pasteFromSystem();
        }
    };
}

} // namespace app
