/*
 * Builds the graph of services for one window and takes it down again. The constructor creates the
 * services in the order of their dependencies, then fills the RootScreens factories and the
 * ShellHooks callbacks through which screens and flows reach one another. The const methods after
 * it assemble bundles of references for a screen or a flow, some nested in others. Bundles and
 * lambdas hold plain references and pointers into this object, so release() ends the lifetime
 * object, deletes the root widget and only then resets the services in reverse. The local API, the
 * cloud copy and the update check exist only in the main engine and are null elsewhere.
 */
#include "app/entry/application_services.h"
#include "app/entry/update_wiring.h"

#include "app/generated/catalogue_locale.h"
#include "app/generated/localizations_scope.h"
#include "app/models/list_selection_controller.h"
#include "app/services/app_flags.h"
#include "app/services/archive_startup.h"
#include "app/services/archive_store.h"
#include "app/services/audio_recorder_service.h"
#include "app/services/backup_import.h"
#include "app/services/cloud_sync_service.h"
#include "app/services/backup_store.h"
#include "app/services/bring_window_front.h"
#include "app/services/chat_store.h"
#include "app/services/clipboard_scan.h"
#include "app/services/emoji_preferences.h"
#include "app/services/identity_service.h"
#include "app/services/incoming_queues.h"
#include "app/services/local_api_service.h"
#include "app/services/qv_ipc_activation.h"
#include "app/services/main_shell_ready.h"
#include "app/services/media_preview_cache.h"
#include "app/services/passkey_channel.h"
#include "app/services/passkey_events.h"
#include "app/services/passkey_seed.h"
#include "app/services/passkey_service.h"
#include "app/services/pin_guard.h"
#include "app/services/profile_scope.h"
#include "app/services/profile_switch.h"
#include "app/services/qv_ipc_file_exchange.h"
#include "app/services/qv_status_marker.h"
#include "app/services/secure_store.h"
#include "app/services/share_service.h"
#include "app/services/storage_report.h"
#include "app/services/shell_held_input.h"
#include "app/services/shell_requests.h"
#include "app/services/shortcut_owners.h"
#include "app/services/vault_clipboard.h"
#include "app/services/vault_notes.h"
#include "app/services/vault_store.h"
#include "app/ui/app_images.h"
#include "app/ui/biometric_prompt_gate.h"
#include "app/models/chat_message.h"
#include "app/ui/chat/chat_composer_area.h"
#include "app/ui/chat/chat_files.h"
#include "app/ui/chat/chat_menu.h"
#include "app/ui/composer/layout_repair.h"
#include "app/ui/chat/chat_outgoing.h"
#include "app/ui/chat/chat_screen.h"
#include "app/ui/chat/contacts.h"
#include "app/ui/chat/vault_records_message.h"
#include "app/ui/chat/chat_shell_binding.h"
#include "app/ui/chat/media_preview.h"
#include "app/ui/lock_screen.h"
#include "app/ui/lock_state.h"
#include "app/ui/main_shell.h"
#include "app/ui/passkey_provider.h"
#include "app/ui/quillvane_app_state.h"
#include "app/ui/qv_login_flow.h"
#include "app/ui/relock_controller.h"
#include "app/ui/onboarding/pin_setup_screen.h"
#include "app/ui/onboarding/restore_backup_screen.h"
#include "app/ui/onboarding/welcome_screen.h"
#include "app/ui/root_screens.h"
#include "app/ui/app_intro_sheet.h"
#include "app/ui/app_log_screen.h"
#include "app/ui/backup_flows.h"
#include "app/ui/backup_shell_binding.h"
#include "app/ui/cloud_shell_binding.h"
#include "app/ui/data_screen.h"
#include "app/ui/settings/settings_screen.h"
#include "app/ui/vault/vault_record_card.h"
#include "app/ui/vault/vault_record_sheet.h"
#include "app/ui/vault/vault_search_screen.h"
#include "app/ui/vault/vault_shell_binding.h"
#include "app/ui/shell_hooks.h"
#include "app/ui/profile_screen.h"
#include "app/ui/chat/peer_avatar.h"
#include "app/ui/settings/profile_deletion.h"
#include "app/ui/widget_window_focus.h"
#include "app/utils/app_log.h"

#include "base/errors.h"
#include "base/futures.h"
#include "base/preference_store.h"
#include "base/secure_storage.h"
#include "fenwold/src/update_check.h"
#include "garnock/src/convert_selection_layout.h"
#include "garnock/src/keyboard_input_source.h"
#include "mosswick/src/files/file_helpers.h"
#include "mosswick/src/icons.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/theme.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

namespace app {

namespace {

// A function-local static, so the hooks are constructed by the first caller, whichever source file
// that is in, and do not depend on the order of static initialization.
ApplicationTestHooks& testHooks()
{
    static ApplicationTestHooks hooks;
    return hooks;
}

// There is no local authentication on Linux: every attempt fails with a clear reason.
class UnavailableLocalAuthentication final : public LocalAuthentication
{
public:
    // Fails through the future and does not throw at the call, so a caller meets the error where
    // it handles the result.
    QFuture<bool> authenticate(const QString& /*reason*/, const std::optional<QString>& /*title*/) override
    {
        return QtFuture::makeExceptionalFuture<bool>(
            std::make_exception_ptr(base::Error(QStringLiteral("Local authentication is not available"))));
    }
    // No authentication can be in progress, so stopping has finished at once.
    QFuture<void> stopAuthentication() override { return QtFuture::makeReadyFuture(); }
};

void logSecurity(const QString& text)
{
    appLog(LogLabel::security, text);
}

void logBackup(const QString& text)
{
    appLog(LogLabel::backup, text);
}

// A debug line, which the log's capture of debug output picks up.
void logDebug(const QString& line)
{
    qDebug().noquote() << line;
}

// "meta.qv1e" from the backup settings, the contacts and the contacts' pictures.
QFuture<ArchiveMetaInputs> loadArchiveMeta(AppFlags& flags, SecureStore& store)
{
    // Shared by all the continuations: the settings are read now, the contacts and pictures are
    // added as they arrive, and the last step copies the whole out.
    auto inputs = std::make_shared<ArchiveMetaInputs>();
    inputs->settings = flags.backupSettings();
    // The store may be destroyed while the contacts load. The guard is then null, the pictures are
    // skipped, and the result still carries the settings and the contacts.
    QPointer<SecureStore> guarded(&store);
    QObject* app = QCoreApplication::instance(); // outlives the services
    // With the application object as its context the continuation runs in that object's thread,
    // not in whichever thread finished the load. The guarded pointer is read there.
    return store.loadContacts()
        .then(app,
              [inputs, guarded](const QList<Contact>& contacts) -> QFuture<void> {
                  inputs->contacts = contacts;
                  if (!guarded || contacts.isEmpty()) {
                      return QtFuture::makeReadyFuture();
                  }
                  QList<QFuture<void>> avatars;
                  for (const Contact& contact : contacts) {
                      const QString address = contact.address();
                      // Each picture goes into the map under its contact's address. A contact
                      // without one leaves no entry: of three contacts with one picture between
                      // them, the map ends up with a single key.
                      avatars << guarded->contactAvatar(address).then(
                          [inputs, address](const std::optional<QByteArray>& bytes) {
                              if (bytes) {
                                  inputs->avatars.insert(address, *bytes);
                              }
                          });
                  }
                  return QtFuture::whenAll(avatars.begin(), avatars.end()).then([](QList<QFuture<void>> done) {
                      // Every future has finished by now, so the wait does not block. It is called
                      // because it rethrows the exception a failed future holds, which whenAll
                      // itself does not pass on.
                      for (QFuture<void>& avatar : done) {
                          avatar.waitForFinished(); // a failure fails the document's write
                      }
                  });
              })
        .unwrap()
        .then([inputs]() { return *inputs; });
}

// The catalogue's `notesChatTitle` in the language the current profile chose.
QFuture<QString> notesTitle(base::PreferenceStore& preferences, ProfileScope& scope)
{
    // The slot's prefix selects the language saved for the current profile. Both are read at each
    // call, so the title follows a profile switch or a new language.
    const LocaleResolver resolver(
        LocaleResolver::savedLanguageFromPreferences(preferences, profileSlotPrefix(scope.current())));
    return resolver.appL10n().then(
        [](const std::shared_ptr<const AppLocalizations>& texts) { return texts->notesChatTitle(); });
}

// A warning triangle with an exclamation mark.
const mosswick::Icon& warningIcon()
{
    static const mosswick::Icon icon =
        mosswick::Icon::fromPath(QStringLiteral("M1 21h22L12 2 1 21zm12-3h-2v-2h2v2zm0-4h-2v-4h2v4z"));
    return icon;
}

// The warning before the last PIN attempt: the kit's information sheet.
QFuture<void> showLastAttemptWarning(QObject* context)
{
    // The context arrives as a plain QObject. Null, or an object that is no widget, has nowhere to
    // show a sheet and gets a finished future, not an error.
    auto* widget = qobject_cast<QWidget*>(context);
    if (widget == nullptr) {
        return QtFuture::makeReadyFuture();
    }
    const std::shared_ptr<const AppLocalizations> texts = l10n(widget);
    mosswick::InfoSheetOptions options;
    options.message = texts->lastPinAttemptWarning();
    options.icon = warningIcon();
    options.iconColor = QColor::fromRgba(mosswick::AppColors::danger);
    return mosswick::showInfoBottomSheet(widget, texts->closeLabel(), std::move(options));
}

// The application's logo as PNG bytes, for the companion.
QByteArray companionLogoPng()
{
    // An asset that cannot be opened gives empty bytes, not an error.
    QFile logo(QString::fromUtf16(kLocalApiLogoAsset));
    return logo.open(QIODevice::ReadOnly) ? logo.readAll() : QByteArray();
}

} // namespace

// The hooks are read while an entry builds its services, the site login request included, so a
// test has to set them before it starts the entry.
void setApplicationTestHooks(ApplicationTestHooks hooks)
{
    testHooks() = std::move(hooks);
}

const ApplicationTestHooks& applicationTestHooks()
{
    return testHooks();
}

// The members are created one by one in the body because some are conditional and most take
// references to earlier ones. A new service goes after everything it refers to, and its reset goes
// into release() ahead of those same members.
ApplicationServices::ApplicationServices(ServiceEnvironment environment) : _env(std::move(environment))
{
    // When the environment brings no platform, this object makes and owns one, so that the code
    // further down can dereference _env.platform without a check.
    if (_env.platform == nullptr) {
        _ownPlatform = std::make_unique<engine::PlatformMetrics>();
        _env.platform = _ownPlatform.get();
    }
    // The lambdas below that capture this name by reference bind to the clock object itself and
    // not to the local reference, so they stay valid after the constructor returns, as long as the
    // clock lives.
    const base::Clock& clock = _env.clock;
    base::TimerService& timers = _env.timers;
    const QString support = _env.appSupportDir;

    // Only an unset endpoint takes the build's value, so one from the environment wins. From here
    // on the optional holds a value, and both AppFlags and cloudCopyUiServices() dereference it
    // without asking.
    if (!_env.storageEndpoint) {
        _env.storageEndpoint = QStringLiteral(QV_STORAGE_ENDPOINT);
    }

    // First, because the flags and the stores after it take a reference to this scope and find the
    // current profile through it.
    _scope = std::make_unique<ProfileScope>(_env.preferences);
    // The build's storage server, or none.
    _flags = std::make_unique<AppFlags>(*_scope, _env.preferences, clock, *_env.storageEndpoint);
    _shellReady = std::make_unique<MainShellReady>();
    _previews = std::make_unique<MediaPreviewCache>(_env.tempDir);
    // The same marker callback goes to the local API and to the profile switch, so a change
    // reported by any of the three ends in updateQvStatusMarker.
    _secureStore = std::make_unique<SecureStore>(
        *_scope, *_flags, _env.secureStorage, clock, [&clock](bool identity) { updateQvStatusMarker(identity, clock); },
        logSecurity);
    _pinVerifier = std::make_unique<PinVerifier>(*_secureStore);
    _identity = std::make_unique<IdentityService>(*_secureStore);

    // The archive gets its metadata through this callback, which reads the settings and contacts
    // afresh at each call. The two raw pointers hold because release() resets the archive before
    // the secure store and the flags.
    _archive =
        std::make_unique<ArchiveStore>(support, clock, timers, [flags = _flags.get(), store = _secureStore.get()]() {
            return loadArchiveMeta(*flags, *store);
        });
    // The chat, vault and notes stores take this mirror and not the archive itself, so it has to
    // exist before them and outlive them.
    _archiveMirror = std::make_unique<ArchiveMirror>(*_archive);
    _chats = std::make_unique<ChatStore>(*_scope, _env.secureStorage, *_flags, *_archiveMirror, clock, logSecurity);
    _vault = std::make_unique<VaultStore>(*_scope, _env.secureStorage, *_flags, *_archiveMirror, clock, logSecurity);
    // The title is a callback because the profile and its language can change after the notes are
    // built. It keeps pointers to the preferences and the scope, and both outlive the notes.
    _notes = std::make_unique<VaultNotes>(
        *_vault, *_archiveMirror, *_chats, *_flags, clock,
        [prefs = &_env.preferences, scope = _scope.get()]() { return notesTitle(*prefs, *scope); }, logDebug);
    _vaultIncoming = std::make_unique<VaultIncoming>();
    _vaultRecents = std::make_unique<VaultRecents>(*_flags, clock);
    _vaultClipboard = std::make_unique<VaultClipboard>(
        *_vault,
        [store = _archive.get()](const QString& from, const QString& to) { return store->copyVaultFile(from, to); },
        clock);
    // Holds references to the archive and to the stores built on it, so it can only be made once
    // the notes exist, and release() resets it before all of them.
    _archiveStartup = std::make_unique<ArchiveStartup>(ArchiveStartup::Dependencies{
        .archive = *_archive,
        .chats = *_chats,
        .vault = *_vault,
        .notes = *_notes,
        .secureStore = *_secureStore,
        .flags = *_flags,
        .scope = *_scope,
        .appSupportDir = support,
        .clock = clock,
        .timers = timers,
        .debugLog = logDebug,
    });
    _passkeyChannel = std::make_unique<PasskeyChannel>(_env.messenger, logDebug);
    // An empty path in the environment selects PasskeyEventFile's default; a path that is given
    // replaces it.
    _passkeyEvents = std::make_unique<PasskeyEventFile>(
        *_scope, _env.passkeyEventsPath.isEmpty() ? PasskeyEventFile::defaultPath() : _env.passkeyEventsPath);
    _passkeySeed = std::make_unique<PasskeySeed>(*_secureStore, *_scope);
    // Every window builds this service. The mainEngine flag tells it whether it serves the main
    // window, whose job it is to absorb what the passkey window wrote.
    _passkeys = std::make_unique<PasskeyService>(
        *_passkeySeed, PasskeyService::Dependencies{*_vault, *_flags, *_scope, clock, *_passkeyChannel, *_passkeyEvents,
                                                    _env.mainEngine, logDebug});
    _backups = std::make_unique<BackupStore>(BackupStore::Dependencies{
        .archive = *_archiveStartup,
        .flags = *_flags,
        .secureStore = *_secureStore,
        .passkeys = *_passkeySeed,
        .chats = *_chats,
        .clock = clock,
    });
    // The backup import and the cloud copy fold into the same stores.
    const BackupMergeStores mergeStores{.secureStore = *_secureStore,
                                        .chats = *_chats,
                                        .vault = *_vault,
                                        .notes = *_notes,
                                        .archive = *_archive,
                                        .clock = clock,
                                        .debugLog = logDebug};
    _backupImporter = std::make_unique<BackupImporter>(BackupImporter::Dependencies{
        .backups = *_backups,
        .secureStore = *_secureStore,
        .flags = *_flags,
        .merge = mergeStores,
        .progressOfTotal = [this](std::int64_t done, std::int64_t total) -> QString {
            // Progress can be reported while there is no root widget to take the catalogue from.
            // Plain digits then stand in for the text: 3 done of 10 reads "3/10".
            const auto texts = _root ? l10n(_root) : nullptr;
            return texts ? texts->progressOfTotal(QString::number(done), QString::number(total))
                         : QString::number(done) + QLatin1Char('/') + QString::number(total);
        },
        .log = logBackup,
        .clock = clock,
    });
    // Elsewhere _cloudSync stays null. The later code tests that pointer before it binds the cloud
    // hooks, the onboarding probe or the data screen's cloud section.
    if (_env.mainEngine) {
        // The cloud copy belongs to the main window: the passkey window leaves it alone.
        _cloudSync = std::make_unique<CloudSyncService>(CloudSyncServices{
            .flags = *_flags,
            .archive = *_archive,
            .archiveStartup = *_archiveStartup,
            .seed = *_passkeySeed,
            .merge = mergeStores,
            .clock = clock,
            .timers = _env.timers,
            .tempDir = _env.tempDir,
            .debugLog = logDebug,
        });
    }
    _storageReporter = std::make_unique<StorageReporter>(StorageReporter::Dependencies{
        .archive = *_archive,
        .vault = *_vault,
        .chats = *_chats,
        .flags = *_flags,
        .log = logBackup,
    });

    // These three go together: the local API refers to the desktop windows and the file exchange,
    // so both are made before it and reset after it. The intake bundle given to it here is built
    // from the same members as the one intakeServices() makes when there is no API.
    if (_env.mainEngine) {
        _desktopWindows = std::make_unique<LinuxDesktopWindows>();
        _contentFiles = std::make_unique<QvIpcFileExchange>(_env.messenger);
        _localApi = std::make_unique<LocalApiService>(LocalApiService::Parts{
            .secureStore = *_secureStore,
            .flags = *_flags,
            .chats = *_chats,
            .archive = *_archive,
            .shellReady = *_shellReady,
            .intake =
                IntakeServices{*_secureStore, *_flags, *_chats, *_vault, *_notes, *_passkeySeed, *_archive, clock},
            .clock = clock,
            .timers = timers,
            .desktop = *_desktopWindows,
            .files = *_contentFiles,
            .logo = companionLogoPng,
            .statusFile = [&clock](bool identity) { updateQvStatusMarker(identity, clock); },
            .bringToFront =
                [view = QPointer<QWidget>(_env.view)]() {
                    // Looks the window up at each call, not once. The guarded pointer turns null
                    // with the view, and a window that has no native handle yet gives null too.
                    TopLevelWindowManager windows([view]() { return view ? view->window()->windowHandle() : nullptr; });
                    bringWindowFront(windows, QStringLiteral("LocalApi"));
                    return base::readyFuture();
                },
            .server = _env.localApi,
            .debugLog = logDebug,
        });
    }
    // Made in every window, over a null pointer where there is no local API, so that the chat
    // screens can take a reference to it without asking which engine they are in.
    _companion = std::make_unique<LocalApiCompanion>(_localApi.get());

    // Starts from the standard set for the three stores and then replaces single hooks. The set is
    // moved into the profile switch below, so changes to it have to come before that.
    ProfileStoreHooks hooks = profileStoreHooks(*_archive, *_chats, *_vault);
    // The archive's start resets with the archive: its debounced records write is cancelled too.
    hooks.resetArchive = [startup = _archiveStartup.get()]() { startup->resetForProfileSwitch(); };
    // Without a local API the hook stays as profileStoreHooks made it.
    if (_localApi) {
        hooks.resetLocalApi = [api = _localApi.get()]() { return api->resetForProfileSwitch(); };
    }
    _profileSwitch = std::make_unique<ProfileSwitch>(
        *_scope, *_flags, *_secureStore, *_previews, *_shellReady, support, std::move(hooks),
        [&clock](bool identity) { updateQvStatusMarker(identity, clock); });
    // The guard does not switch or wipe anything itself: its callbacks go to the profile switch by
    // raw pointer. The switch therefore has to exist already, or the captures would hold null, and
    // release() resets the guard first.
    _pinGuard = std::make_unique<PinGuard>(
        *_scope, *_flags, *_pinVerifier, *_shellReady,
        [profiles = _profileSwitch.get()](ProfileSlot slot) { return profiles->activate(slot); },
        [profiles = _profileSwitch.get()]() { return profiles->wipe(); }, showLastAttemptWarning);

    // Creating these three is not enough to set them going: the main window's start calls init()
    // on each of them in a step of its own.
    _incomingFiles = std::make_unique<IncomingFiles>(_env.messenger, logDebug);
    _incomingShare = std::make_unique<IncomingShare>(_env.messenger, logDebug);
    _deepLinks = std::make_unique<DeepLinks>(_env.messenger, logDebug);
    _clipboardScan = std::make_unique<ClipboardScan>();
    _share = std::make_unique<DesktopShareService>(*_clipboardScan);
    // Save and add shortcuts have separate registries. The main shell receives both, the data
    // screen only the save one.
    _saveShortcuts = std::make_unique<ShortcutOwners>();
    _addShortcuts = std::make_unique<ShortcutOwners>();
    _audioRecorder =
        std::make_unique<AudioRecorderService>(AudioRecorderService::Parts{.clock = clock, .timers = timers});
    _recentEmojis = std::make_unique<RecentEmojisService>(_env.preferences);
    _skinTones = std::make_unique<SkinToneService>(_env.preferences);
    _lastLayoutConversion = std::make_unique<garnock::LastConversion>();
    // The name of the running platform plugin, such as xcb or wayland, selects the implementation,
    // so the application object has to exist before the services are built.
    _keyboardInputSource = garnock::keyboardInputSourceFor(QGuiApplication::platformName());
    if (_env.mainEngine) {
        _updateCheck = std::make_unique<fenwold::UpdateCheck>(_env.preferences, clock, timers, nullptr,
                                                              makeUpdatePlatform(_env.messenger));
    }
    _localAuth = std::make_unique<UnavailableLocalAuthentication>();
    _windowFocus = std::make_unique<WidgetWindowFocus>(_env.view);

    _lockState = std::make_unique<LockState>();
    // The gate is reached through the view and not owned here, so it is held by a guarded pointer.
    // Without a view there is no gate, and the controller below counts no active prompts.
    QPointer<BiometricPromptGate> gate = _env.view ? &BiometricPromptGate::of(_env.view) : nullptr;
    // The controller gets callbacks for the delay and the PIN, not their values, so a change in
    // the settings counts without building it again. The count of active prompts lets it tell a
    // window left for a system prompt from one the user has left.
    _relock = std::make_unique<RelockController>(RelockController::Parts{
        .lock = *_lockState,
        .activePrompts = [gate]() { return gate ? gate->activeCount() : 0; },
        .window = *_windowFocus,
        .timers = timers,
        .relockSeconds = [flags = _flags.get()]() { return flags->relockSeconds(); },
        .hasPin = [pins = _pinVerifier.get()]() { return pins->hasPin(); },
        .clearPreviews = [previews = _previews.get()]() { previews->clearSession(); },
    });
    _selections = std::make_unique<ListSelectionRegistry>();
    _heldInput = std::make_unique<ShellHeldInput>();
    _chatNav = std::make_unique<ChatNav>();
    _chatHighlight = std::make_unique<ChatHighlight>();
    _liveChats = std::make_unique<LiveChatScreens>();
    _vaultRequests = std::make_unique<VaultOpenRequests>();
    _dataScreenImport = std::make_unique<DataScreenImportSlot>();
    // Filled step by step by the assignments and bind calls below. A lambda that captures this
    // table looks its target up when it runs, so it may name a hook that is bound later.
    _shellHooks = std::make_unique<ShellHooks>();
    if (_updateCheck) {
        wireUpdates(*_updateCheck, *_shellHooks, timers, clock);
    }
    _rootScreens = std::make_unique<RootScreens>(*_lockState);
    // RootScreens receives factories, not finished widgets. The shell and its bundle are created
    // when the factory runs, so the shell sees the hooks that are set further down.
    _rootScreens->setMainShell([this]() -> QWidget* { return new MainShell(mainShellServices(), *_shellHooks); });
    // A system prompt runs inside the window's prompt gate, so leaving the window for it does not relock.
    const auto runPrompt = [gate](std::function<QFuture<bool>()> prompt) {
        // With no gate the prompt simply runs, and nothing counts it as active.
        return gate ? gate->run<bool>(prompt) : prompt();
    };
    _rootScreens->setLock([this, runPrompt](const LockScreenOptions& options) -> QWidget* {
        // The bundle is made anew for each lock screen and moved into it; the references inside
        // point at members that outlive the screen.
        LockScreenServices parts{*_lockState, *_pinGuard, *_pinVerifier, *_flags, *_localAuth, *_windowFocus, runPrompt};
        return new LockScreen(std::move(parts), options, *_rootScreens);
    });
    _rootScreens->setWelcome([this]() -> QWidget* { return new WelcomeScreen(onboardingServices()); });
    _rootScreens->setPinSetup(
        [this](bool fromRestore) -> QWidget* { return new PinSetupScreen(onboardingServices(), fromRestore); });
    // The shell's update offer waits while a check started from the settings shows its result.
    auto manualUpdateCheck = std::make_shared<bool>(false);
    // The flag belongs to neither side: this hook and each settings page share the same bool, so
    // what a page writes is seen here, and the hook still has a valid flag after the page is
    // closed.
    _shellHooks->offers.manualUpdateCheckRunning = [manualUpdateCheck]() { return *manualUpdateCheck; };
    _shellHooks->showAppIntroSheet = [](QWidget* context) { (void)showAppIntroSheet(context); };
    _shellHooks->offers.passkeyProvider = [this](QWidget* context) {
        return maybeOfferPasskeyProvider(context, PasskeyProviderServices{*_passkeyChannel, *_flags, *_lockState});
    };
    // The bundle is assembled on the spot from the importer, the backup store, the flags and the
    // secure store. Moving this call above their creation would dereference null pointers.
    bindBackupHooks(*_shellHooks, backupFlowServices(), *_dataScreenImport);
    // The last argument looks up the root when it is asked, because no root exists yet while the
    // constructor runs; setRootWidget supplies it later.
    if (_cloudSync) {
        bindCloudHooks(*_shellHooks, cloudCopyUiServices(), *_secureStore, [this]() -> QWidget* { return _root; });
    }
    // The profile's log-out: the sheet, then the wipe behind the owner check.
    const auto logOutOf = [this, runPrompt](QWidget* context) {
        ConfirmOwnerServices owner{*_pinGuard, *_pinVerifier, *_flags, *_localAuth, *_windowFocus, runPrompt,
                                   [screens = _rootScreens.get()]() { return screens->welcome(); }};
        // Stays empty when no export hook is bound. The test is made when the log-out opens, after
        // all the hooks have been set, and not when this lambda is created.
        std::function<QFuture<void>(QWidget*)> exportBackup;
        if (_shellHooks->exportBackup) {
            exportBackup = [hooks = _shellHooks.get()](QWidget* c) { return hooks->exportBackup(c); };
        }
        return logOut(context, ProfileWipeServices{std::move(owner), *_scope, *_profileSwitch, *_shellReady,
                                                   *_rootScreens, std::move(exportBackup)});
    };
    const auto profileServices = [this, logOutOf]() { return ProfileServices{*_secureStore, *_flags, logOutOf}; };
    _shellHooks->profileScreen = [this, profileServices](const ShellPageParts& parts, bool showClose) -> QWidget* {
        // Built at once with the window's catalogue: the pop-up measures it when it opens.
        return new ProfileScreen(profileServices(), parts.keys, showClose, true, _root ? l10n(_root) : nullptr);
    };
    // Assembles the whole bundle anew each time a settings page is made. Parts whose service may
    // be missing are pointers or callbacks left empty: localApi and updateCheck are null outside
    // the main engine, and exportBackup is unset when its hook is. Code that reads them has to
    // allow for that.
    _shellHooks->settingsScreen = [this, runPrompt, manualUpdateCheck,
                                   profileServices](const ShellPageParts& parts) -> QWidget* {
        ConfirmOwnerServices owner{*_pinGuard, *_pinVerifier, *_flags, *_localAuth, *_windowFocus, runPrompt,
                                   [screens = _rootScreens.get()]() { return screens->welcome(); }};
        SettingsServices settings{std::move(owner),     *_scope,         *_profileSwitch,
                                  *_passkeyChannel,     deriveIdentityStep(*_identity),
                                  *_secureStore,        *_shellReady,    *_rootScreens};
        settings.localApi = _localApi.get();
        settings.updateCheck = _updateCheck.get();
        settings.manualUpdateCheckRunning = manualUpdateCheck;
        settings.showUpdateOffer = [hooks = _shellHooks.get()](QWidget* context) {
            return hooks->offers.updateOffer(context);
        };
        if (_shellHooks->exportBackup) {
            settings.exportBackup = [hooks = _shellHooks.get()](QWidget* context) {
                return hooks->exportBackup(context);
            };
        }
        // Null as long as the log is not installed; the check is made at each call, not when the
        // page is built.
        settings.logger = []() { return AppLog::isInstalled() ? &AppLog::logger() : nullptr; };
        settings.logScreen = [this](const AppLocalizations& texts) -> QWidget* {
            return new AppLogScreen(AppLog::logger(), _env.timers, _env.clock, texts);
        };
        // The lambdas below keep this pointer after the call has returned, so the keys in the page
        // parts have to outlive the settings page.
        const IdentityKeys* keys = &parts.keys;
        settings.profile = [this, profileServices, keys](bool inPane) -> QWidget* {
            const auto texts = _root ? l10n(_root) : nullptr;
            if (inPane) {
                return new ProfileScreen(profileServices(), *keys, false, false, texts);
            }
            return new ProfileDetailsContent(profileServices(), *keys, false, false, texts);
        };
        settings.ownerAvatar = [this, keys]() { return ownerAvatarIcon(*_secureStore, keys->address()); };
        settings.dataScreen = [this]() -> QWidget* { return new DataScreen(dataScreenServices()); };
        settings.backups = _backups.get();
        // Gives up the unique pointer's ownership: like the other factories here, this one returns
        // a bare widget, and whoever asked for it has to take it over.
        return makeSettingsPage(std::move(settings)).release();
    };
    {
        VaultTabServices vault{*_vault,         *_archive, *_secureStore, *_vaultClipboard, *_vaultIncoming,
                               *_audioRecorder, *_flags,   clock,         _env.timers,      *_passkeys,
                               *_passkeyChannel};
        VaultSendServices send{*_secureStore, *_chats, *_chatNav, clock};
        send.pickRecipient = [this](QWidget* context, const IdentityKeys& keys) {
            return showChatRecipientPicker(context, ChatSearchServices{*_chats, *_secureStore, *_flags, _vault.get()},
                                           _env.clock, keys);
        };
        // Without a local API there is nothing to push to. The result then says that the push was
        // not asked for, which is different from a failed one.
        send.push = [api = _localApi.get()](const QString& peer, const ChatMessage& message) {
            return api ? api->pushMessage(peer, message) : QtFuture::makeReadyFuture(OutgoingPushResult::unasked());
        };
        send.sealFileFor = [this](QWidget* root, const IdentityKeys& keys, const QString& name, const QString& peer,
                                  const QString& title, const QString& source) {
            return encryptFileFor(root, chatFileServices(), keys, name, peer, title, source, false);
        };
        vault.send.emplace(std::move(send));
        // Takes only the viewers out of the bundle; the previews and the archive in it are not
        // passed to the vault tab.
        vault.media.emplace(mediaPreviewServices().viewers);
        bindVaultShellHooks(*_shellHooks, std::move(vault));
    }
    // The request function comes from the test hooks and is copied here once, so setting the hook
    // later does not change this object's flows.
    QvLoginFlowServices siteLogin{*_lockState,    *_secureStore, *_vault,
                                  *_vaultRecents, timers,        {timers, applicationTestHooks().siteLoginRequest}};
    siteLogin.pickRecord = [this](QWidget* context, const QString& kind, const std::optional<QString>& selected) {
        return showVaultRecordPicker(context, VaultSearchServices{*_vault, _env.clock, _vaultRecents.get()}, kind,
                                     selected);
    };
    siteLogin.newRecord = [](QWidget* context, const QString& kind) { return showVaultRecordSheet(context, kind); };
    // Has to exist before the contact hooks below are bound: their lambda captures the raw
    // pointer, which would be null if it were taken earlier.
    _qvLogin = std::make_unique<QvLoginFlows>(std::move(siteLogin));
    {
        ChatStore* chats = _chats.get();
        // Copied into several hook bundles together with the raw pointer it holds. That pointer
        // stays valid because release() drops the widgets and the shell hooks before the chat
        // store.
        const DeleteChat deleteChat = [chats](const QString& peer) { return chats->deleteChat(peer); };
        ContactServices contacts{*_secureStore, *_chats, *_flags, deleteChat};
        contacts.handleQvLoginRequest = [flows = _qvLogin.get()](QWidget* context, const QvLoginRequest& request,
                                                                 const IdentityKeys& keys) {
            return flows->handleQvLoginRequest(context, request, keys);
        };
        // This callback and the next go through the hook table at the time of the call, so it does
        // not matter whether their targets are bound before or after this point.
        contacts.importEnvelope = [hooks = _shellHooks.get()](QWidget* context, const QString& text,
                                                              const IdentityKeys& keys) {
            return hooks->importEnvelope(context, text, keys, false);
        };
        contacts.addVaultFromTransfer = [hooks = _shellHooks.get()](QWidget* context, const QString& text) {
            return hooks->vault.addFromTransfer(context, text);
        };
        contacts.isFidoHybridQr = [](const QString& text) { return isFidoHybridQr(text); };
        contacts.handOffPasskeyQr = [](QWidget* context, const QString&) { return handOffPasskeyQr(context); };
        bindContactHooks(*_shellHooks, contacts, ChatSearchServices{*_chats, *_secureStore, *_flags, _vault.get()},
                         ChatMenuServices{*_secureStore, *_chats, *_flags, deleteChat}, _env.clock);
        // A factory, not a finished bundle: the contact callbacks are copied into it, and the
        // remaining parts are built from this object each time a chats tab asks.
        bindChatsScreenHooks(*_shellHooks, [this, contacts, deleteChat]() {
            return ChatsTabParts{ChatsScreenServices{*_chats, *_secureStore, deleteChat},
                                 chatScreenServices(),
                                 chatScreenHooks(),
                                 contacts,
                                 ChatSearchServices{*_chats, *_secureStore, *_flags},
                                 _env.clock};
        });
    }
    bindChatImportHooks(*_shellHooks, ChatImportServices{intakeServices(), *_chatHighlight, *_vaultRequests,
                                                         [hooks = _shellHooks.get()](QWidget* context, const QString& id) {
                                                             hooks->vault.showRecordCard(context, id);
                                                             // Ready as soon as the card has been asked for, so
                                                             // whoever waits for this future goes on without
                                                             // waiting for the card to close.
                                                             return QtFuture::makeReadyFuture();
                                                         }});
    bindChatFileHooks(*_shellHooks, chatFileServices());
    // The local API is passed as a pointer because it is null outside the main engine. The members
    // passed by reference have to outlive this state, which is why release() resets it first among
    // the services.
    _rootState = std::make_unique<QuillvaneAppState>(QuillvaneAppState::Parts{
        *_flags, *_scope, *_lockState, *_shellReady, *_deepLinks, _localApi.get(), _env.messenger, *_env.platform});
    _rootState->setSelectionEscape([selections = _selections.get()]() { return selections->dismissActive(); });
    _rootState->setTextSelectionEscape([live = _liveChats.get()]() { return live->dismissTextSelection(); });
    // Links come from outside: the flow hands the user back to the requesting application.
    _rootState->setSiteLogin([flows = _qvLogin.get()](QWidget* context, const QvLoginRequest& request) {
        // A link brings no identity keys, hence the nullopt; the contacts' path passes its own
        // keys and leaves out the last argument. Nobody awaits this future, so a failure is logged
        // here or it would go unnoticed.
        flows->handleQvLoginRequest(context, request, std::nullopt, true).onFailed([](const std::exception& e) {
            qDebug().noquote() << QStringLiteral("[qv_login] flow failed: ") + QString::fromUtf8(e.what());
        });
    });
}

ApplicationServices::~ApplicationServices()
{
    // Does nothing when the services were already released by an earlier call.
    release();
}

OnboardingServices ApplicationServices::onboardingServices() const
{
    OnboardingServices onboarding{*_identity, *_secureStore, *_pinVerifier, *_flags, *_archiveStartup, *_localAuth,
                                  *_rootScreens};
    // Both callbacks stay empty without a cloud copy. The check also protects
    // restoreBackupServices(), which dereferences _cloudSync.
    if (_cloudSync) {
        // restoreBackupServices() is called when the probe runs and not while this bundle is
        // built. It calls onboardingServices() itself, so building its result here would recurse
        // without end.
        onboarding.probeCloud = [this](QWidget* context) {
            return probeAndRestoreFromCloud(context, restoreBackupServices().restore);
        };
        onboarding.restoreScreen = [this](const CloudProbeResult& result) -> QWidget* {
            return new RestoreBackupScreen(restoreBackupServices(), result);
        };
    }
    return onboarding;
}

RestoreBackupServices ApplicationServices::restoreBackupServices() const
{
    // Needs a cloud copy. The callbacks that lead here are set in onboardingServices() only when
    // _cloudSync exists, and a new caller has to make the same check.
    return RestoreBackupServices{onboardingServices(), *_incomingFiles, CloudRestoreServices{*_cloudSync,
                                                                                             backupFlowServices()},
                                 cloudCopyUiServices()};
}

ChatScreenServices ApplicationServices::chatScreenServices() const
{
    // Holds references to members, so a chat screen must not outlive them; release() deletes the
    // root widget and what it contains before it resets any of these.
    return ChatScreenServices{*_chats,     *_secureStore, *_flags,      *_chatHighlight, *_selections,
                              *_liveChats, *_lockState,   *_companion, _env.clock,     _env.timers,
                              &_env.messenger};
}

ChatScreenHooks ApplicationServices::chatScreenHooks() const
{
    ChatScreenHooks hooks;
    ChatStore* chats = _chats.get();
    const DeleteChat deleteChat = [chats](const QString& peer) { return chats->deleteChat(peer); };
    // Unlike the bundle the constructor gives to the chats tab, this one leaves the callbacks for
    // logins, envelopes, transfers and QR codes unset.
    const ContactServices contacts{*_secureStore, *_chats, *_flags, deleteChat};
    hooks.showContactCard = [contacts](QWidget* context, const Contact& contact) {
        return showContactCardSheet(context, contacts, contact);
    };
    hooks.previewAddress = [contacts](QWidget* context, const QString& peer) {
        // The empty continuation drops the contact the sheet may return and turns the result into
        // a plain future, which tells the caller only that the preview has ended.
        return showContactPreviewSheet(context, contacts, ParsedAddress{std::nullopt, peer})
            .then([](const std::optional<Contact>&) {});
    };
    hooks.openChatMenu = [menu = ChatMenuServices{*_secureStore, *_chats, *_flags, deleteChat}](
                             QWidget* context, const QString& peer, int unsent, std::function<void()> onGone,
                             std::function<void()> onMarkedAll, std::function<void()> onTextSize) {
        // The callbacks come before the peer and the unsent count here, but after them in the
        // hook. All three callbacks have the same type, so the compiler does not notice when two
        // of them are swapped.
        return showChatMenu(context, menu, std::move(onGone), std::move(onMarkedAll), std::move(onTextSize), peer,
                            unsent);
    };
    hooks.saveMessageRecords = [records = MessageRecordsServices{*_vault, *_passkeySeed, _env.clock}](
                                   QWidget* context, const ChatMessage& message) {
        // The hook's answer is true when the import returned a result and false when it returned
        // none; the content of the result is not passed on.
        return saveMessageVaultRecords(context, records, message)
            .then([](const std::optional<VaultRecordsImportResult>& result) { return result.has_value(); });
    };
    hooks.offerToVault = [incoming = _vaultIncoming.get()](const VaultIncomingItem& note) { incoming->set({note}); };
    // The init capture builds the file bundle once, when the hooks are made, and so do the
    // captures for media and file cards below. Dropped files hold this object and build theirs at
    // each drop.
    hooks.fileMenuItems = [files = chatFileServices()](QWidget* context, const IdentityKeys& keys,
                                                       const ChatMessage& message, const QString& peer) {
        return chatFileMenuItems(context, files, keys, message, peer);
    };
    hooks.openMedia = [media = mediaPreviewServices()](QWidget* context, const IdentityKeys& keys,
                                                       const ChatMessage& message, const QString& peer) {
        return openMediaMessage(context, media, keys, message, peer);
    };
    hooks.showFileCard = [files = chatFileServices()](QWidget* context, ChatFileCardActions actions,
                                                      const IdentityKeys& keys, const ChatMessage& message,
                                                      const QString& peer) {
        return showChatFileCard(context, files, std::move(actions), keys, message, peer);
    };
    hooks.dropFiles = [this](QWidget* context, const IdentityKeys& keys, const QStringList& paths, const QString& peer,
                             const QString& title, OpenChatAndWait openOtherChat) {
        return handleDroppedFiles(context, chatFileServices(), keys, std::move(openOtherChat), paths, peer, title);
    };
    hooks.files.emplace(chatFileServices());
    hooks.composer.emplace(ChatComposerServices{*_audioRecorder, *_recentEmojis, *_skinTones, *_lastLayoutConversion,
                                                *_keyboardInputSource, typomendRunningOverChannel(_env.messenger),
                                                &systemCaptureDevice});
    return hooks;
}

IntakeServices ApplicationServices::intakeServices() const
{
    if (_localApi) {
        return _localApi->intakeServices(); // with the companion's name query
    }
    // The same eight members, in the same order, as the intake bundle the constructor gives to the
    // local API. A member added to one belongs in the other too, or intake would differ between
    // the windows.
    return IntakeServices{*_secureStore, *_flags, *_chats, *_vault, *_notes, *_passkeySeed, *_archive, _env.clock};
}

ChatFileServices ApplicationServices::chatFileServices() const
{
    // The lambda keeps the raw pointer to the shell hooks, so this method may be called only after
    // _shellHooks has been created; an earlier call would store null without any error at that
    // point.
    ChatFileServices files{ChatImportServices{intakeServices(), *_chatHighlight, *_vaultRequests,
                                              [hooks = _shellHooks.get()](QWidget* context, const QString& id) {
                                                  hooks->vault.showRecordCard(context, id);
                                                  return QtFuture::makeReadyFuture();
                                              }},
                           *_vaultIncoming, ChatSearchServices{*_chats, *_secureStore, *_flags, _vault.get()},
                           _env.clock};
    // Without a local API offerFile stays empty, so code that offers an outgoing file has to test
    // the callback first.
    if (LocalApiService* api = _localApi.get()) {
        files.offerFile = [api](const QString& file, const QString& recipient, const QString& storedName) {
            return api->notifyOutgoingFile(file, recipient, storedName);
        };
    }
    files.media.emplace(mediaPreviewServices());
    return files;
}

MediaPreviewServices ApplicationServices::mediaPreviewServices() const
{
    return MediaPreviewServices{*_previews, *_archive,
                                MediaViewerServices{_env.timers, QtMediaPlayer::factory(), [](const QString& path) {
                                                        // Reduces the system's answer to a bool: true only
                                                        // for the status done, so every other outcome counts
                                                        // as not opened.
                                                        return mosswick::openFileWithSystem(path).status ==
                                                               mosswick::OpenFileStatus::done;
                                                    }}};
}

BackupFlowServices ApplicationServices::backupFlowServices() const
{
    return BackupFlowServices{*_backupImporter, *_backups, *_flags, *_secureStore, _env.clock};
}

CloudCopyUiServices ApplicationServices::cloudCopyUiServices() const
{
    // Dereferences _cloudSync without a test. The constructor and dataScreenServices() check the
    // pointer before they call this, and so must any new caller.
    return CloudCopyUiServices{*_cloudSync, *_flags, *_env.storageEndpoint};
}

DataScreenServices ApplicationServices::dataScreenServices() const
{
    std::optional<CloudCopySectionServices> cloud;
    // The optional stays empty without a cloud copy, which keeps cloudCopyUiServices() from being
    // called and leaves the screen's cloud part without services.
    if (_cloudSync) {
        cloud.emplace(CloudCopySectionServices{cloudCopyUiServices(), *_passkeySeed, *_secureStore});
    }
    return DataScreenServices{
        .flows = backupFlowServices(),
        .archive = *_archive,
        .saveShortcuts = *_saveShortcuts,
        .importSlot = *_dataScreenImport,
        .storage = StorageUsageServices{*_storageReporter, *_secureStore, *_vault, *_chatHighlight, *_chatNav,
                                        [vault = _vault.get(), clock = &_env.clock](QWidget* context,
                                                                                    const QString& id) {
                                            // This card is put together here and not taken from
                                            // the shell hooks. Of its hooks only editRecord is
                                            // set, and the editor it opens is not awaited.
                                            VaultRecordCardServices card{*vault, *clock};
                                            card.hooks.editRecord = [](QWidget* c, const VaultRecord& record) {
                                                (void)showVaultRecordEditor(c, record);
                                            };
                                            return showVaultRecordCardById(context, card, id);
                                        }},
        .cloud = std::move(cloud),
    };
}

MainShellServices ApplicationServices::mainShellServices() const
{
    // Designated initializers have to follow the order in which the struct declares its members.
    // The update check is a pointer because it is null outside the main engine; the parts given by
    // reference exist in every window.
    return MainShellServices{
        .flags = *_flags,
        .lock = *_lockState,
        .ready = *_shellReady,
        .secureStore = *_secureStore,
        .archive = *_archiveStartup,
        .chats = *_chats,
        .backups = *_backups,
        .vaultIncoming = *_vaultIncoming,
        .vaultClipboard = *_vaultClipboard,
        .passkeys = *_passkeys,
        .files = *_incomingFiles,
        .share = *_incomingShare,
        .links = *_deepLinks,
        .clipboardScan = *_clipboardScan,
        .held = *_heldInput,
        .chatNav = *_chatNav,
        .vaultRequests = *_vaultRequests,
        .saveShortcuts = *_saveShortcuts,
        .addShortcuts = *_addShortcuts,
        .selections = *_selections,
        .timers = _env.timers,
        .updateCheck = _updateCheck.get(),
    };
}

void ApplicationServices::setRootWidget(QWidget* root)
{
    // Held as a guarded pointer: it turns null if the root is deleted elsewhere, and then
    // release() deletes nothing and the catalogue lookups see no root.
    _root = root;
}

void ApplicationServices::release()
{
    if (_released) {
        return;
    }
    // Set before anything is torn down, so a call that comes back here while the widgets or
    // services are being destroyed returns at once.
    _released = true;
    // Ends the lifetime object while everything else still stands. Guards that watch it, such as
    // the one in EngineStartUpSteps, are null before the first service goes.
    _lifetime.reset();
    // The widgets first: their pending answers are guarded and are dropped.
    delete _root.data();
    // Then the services, newest first. Nothing here waits for a worker.
    _rootState.reset();
    _qvLogin.reset();
    // The main shell's factory refers to the shell hooks, and the lock screen's to the PIN guard
    // and the lock state, so the factories go before all of these.
    _rootScreens.reset();
    _shellHooks.reset();
    _dataScreenImport.reset();
    _liveChats.reset();
    _vaultRequests.reset();
    _chatNav.reset();
    _heldInput.reset();
    _selections.reset();
    // Refers to the lock state and the window focus, which follow directly, and through raw
    // pointers to the flags, the PIN verifier and the previews, which go much later.
    _relock.reset();
    _lockState.reset();
    _windowFocus.reset();
    _localAuth.reset();
    _updateCheck.reset();
    _keyboardInputSource.reset();
    _lastLayoutConversion.reset();
    _skinTones.reset();
    _recentEmojis.reset();
    _audioRecorder.reset();
    _addShortcuts.reset();
    _saveShortcuts.reset();
    _share.reset();
    _clipboardScan.reset();
    _deepLinks.reset();
    _incomingShare.reset();
    _incomingFiles.reset();
    // Holds raw pointers to the profile switch in its callbacks, so it must not outlive it.
    _pinGuard.reset();
    _profileSwitch.reset();
    // The companion points at the local API, and the API refers to the file exchange and the
    // desktop windows. Each of them goes before what it uses.
    _companion.reset();
    _localApi.reset();
    _contentFiles.reset();
    _desktopWindows.reset();
    _storageReporter.reset();
    // The cloud copy and the backup importer both hold references to the stores they merge into,
    // so both have to go before the notes, the vault, the chats and the archive.
    _cloudSync.reset();
    _backupImporter.reset();
    _backups.reset();
    // The passkey service refers to the seed, the event file and the channel, as well as to the
    // vault and the flags, so it is the first of the passkey members to go.
    _passkeys.reset();
    _passkeySeed.reset();
    _passkeyEvents.reset();
    _passkeyChannel.reset();
    _archiveStartup.reset();
    _vaultClipboard.reset();
    _vaultRecents.reset();
    _vaultIncoming.reset();
    // The notes refer to the vault and the chats, all three refer to the mirror, and the mirror
    // refers to the archive, which gives the order of these five resets.
    _notes.reset();
    _vault.reset();
    _chats.reset();
    _archiveMirror.reset();
    _archive.reset();
    _identity.reset();
    // Like the identity service above it, the verifier refers to the secure store, which in turn
    // refers to the flags and the scope at the end of the list.
    _pinVerifier.reset();
    _secureStore.reset();
    _previews.reset();
    _shellReady.reset();
    _flags.reset();
    _scope.reset();
    // Last, because _env.platform may point at this object, and the root state was given a
    // reference to it.
    _ownPlatform.reset();
}

} // namespace app
