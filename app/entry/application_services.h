#pragma once

#include "app/services/qv_ipc_server.h"

#include "engine/app_context.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QNetworkRequest;
class QWidget;

namespace base {
class Clock;
class PreferenceStore;
class SecureStorage;
class TimerService;
} // namespace base

namespace engine {
class Messenger;
class TextureRegistry;
} // namespace engine

namespace fenwold {
class UpdateCheck;
} // namespace fenwold

namespace garnock {
struct LastConversion;
class KeyboardInputSource;
} // namespace garnock

namespace app {

class AppFlags;
class ArchiveMirror;
class ArchiveStartup;
class ArchiveStore;
class AudioRecorderService;
class RecentEmojisService;
class SkinToneService;
class StorageReporter;
class BackupImporter;
class BackupStore;
struct BackupFlowServices;
class DataScreenImportSlot;
struct DataScreenServices;
class ChatHighlight;
class ChatNav;
struct ChatScreenHooks;
class LocalApiCompanion;
struct ChatScreenServices;
class ChatStore;
class ClipboardScan;
class CloudSyncService;
struct CloudCopyUiServices;
class DeepLinks;
class IdentityService;
class IncomingFiles;
class IncomingShare;
class LocalApiService;
class LinuxDesktopWindows;
class LiveChatScreens;
class ListSelectionRegistry;
class LocalAuthentication;
class LockState;
struct OnboardingServices;
struct RestoreBackupServices;
class MainShellReady;
struct MainShellServices;
class MediaPreviewCache;
struct MediaPreviewServices;
struct ChatFileServices;
struct IntakeServices;
class PasskeyChannel;
class PasskeyEventFile;
class PasskeySeed;
class PasskeyService;
class PinGuard;
class PinVerifier;
class ProfileScope;
class ProfileSwitch;
class QuillvaneAppState;
class QvLoginFlows;
class QvIpcFileExchange;
class RelockController;
class RootScreens;
class SecureStore;
class ShareService;
class ShellHeldInput;
struct ShellHooks;
class ShortcutOwners;
class VaultClipboard;
class VaultIncoming;
class VaultNotes;
class VaultOpenRequests;
class VaultRecents;
class VaultStore;
class WidgetWindowFocus;

// What one engine's services stand on: the process's stores, its time, the
// engine's channels and window, and its folders. The entry takes the process's
// own; tests give theirs.
struct ServiceEnvironment
{
    engine::Messenger& messenger;
    base::PreferenceStore& preferences;
    base::SecureStorage& secureStorage;
    const base::Clock& clock;
    base::TimerService& timers;
    // The engine's view; its window() is the application's window.
    QWidget* view = nullptr;
    QString appSupportDir = {};
    // The private temporary folder; empty: the application's own, asked when needed.
    QString tempDir = {};
    // The main window's engine (the local API, the update check, the passkey
    // window's hand-over); the passkey window's engine leaves them out.
    bool mainEngine = true;
    // What the program tells of the platform (the desktop's brightness); null: a
    // platform of the services' own that stays light.
    engine::PlatformMetrics* platform = nullptr;
    // The engine's textures (the camera's preview); null: no preview is drawn.
    engine::TextureRegistry* textures = nullptr;
    // Where the local API binds; empty folder: the per-user runtime folder.
    QvIpcServerOptions localApi = {};
    // The passkey events file; empty: the one in the application-support folder.
    QString passkeyEventsPath = {};
    // The cloud copy's storage server while the user chose none (empty: none);
    // none: the build's (QV_STORAGE_ENDPOINT).
    std::optional<QString> storageEndpoint = {};
};

// The composition root of one engine: every service of the application, made in
// dependency order (time first; the lock state, the relock and the root state
// last) and torn down in reverse. The engine holds it on its context; a screen's
// state takes from it exactly the services it uses.
//
// Nothing here waits: release() drops the widgets (whose pending answers are
// guarded and fall on the floor) and then the services, and a job still running
// in a worker finishes on its own.
class ApplicationServices final : public engine::AppServices
{
public:
    explicit ApplicationServices(ServiceEnvironment environment);
    ~ApplicationServices() override;
    ApplicationServices(const ApplicationServices&) = delete;
    ApplicationServices& operator=(const ApplicationServices&) = delete;

    // The root widget the entry showed; release() deletes it first.
    void setRootWidget(QWidget* root);
    // Goes first in release(): asynchronous steps that outlive the services ask it.
    [[nodiscard]] QObject& lifetime() noexcept { return *_lifetime; }
    // The widgets, then the members newest first. Runs once (the destructor calls it).
    void release();

    [[nodiscard]] const ServiceEnvironment& environment() const noexcept { return _env; }
    [[nodiscard]] bool isMainEngine() const noexcept { return _env.mainEngine; }
    [[nodiscard]] const base::Clock& clock() const noexcept { return _env.clock; }
    [[nodiscard]] base::TimerService& timers() const noexcept { return _env.timers; }
    [[nodiscard]] engine::Messenger& messenger() const noexcept { return _env.messenger; }
    [[nodiscard]] base::PreferenceStore& preferences() const noexcept { return _env.preferences; }
    [[nodiscard]] base::SecureStorage& secureStorage() const noexcept { return _env.secureStorage; }
    [[nodiscard]] const QString& appSupportDir() const noexcept { return _env.appSupportDir; }

    [[nodiscard]] ProfileScope& profileScope() const { return *_scope; }
    [[nodiscard]] AppFlags& flags() const { return *_flags; }
    [[nodiscard]] MainShellReady& mainShellReady() const { return *_shellReady; }
    [[nodiscard]] MediaPreviewCache& previews() const { return *_previews; }
    [[nodiscard]] SecureStore& secureStore() const { return *_secureStore; }
    [[nodiscard]] PinVerifier& pinVerifier() const { return *_pinVerifier; }
    [[nodiscard]] IdentityService& identity() const { return *_identity; }
    [[nodiscard]] ArchiveStore& archive() const { return *_archive; }
    [[nodiscard]] ChatStore& chats() const { return *_chats; }
    [[nodiscard]] VaultStore& vault() const { return *_vault; }
    [[nodiscard]] VaultNotes& notes() const { return *_notes; }
    [[nodiscard]] VaultIncoming& vaultIncoming() const { return *_vaultIncoming; }
    [[nodiscard]] VaultRecents& vaultRecents() const { return *_vaultRecents; }
    [[nodiscard]] VaultClipboard& vaultClipboard() const { return *_vaultClipboard; }
    [[nodiscard]] ArchiveStartup& archiveStartup() const { return *_archiveStartup; }
    [[nodiscard]] PasskeyChannel& passkeyChannel() const { return *_passkeyChannel; }
    [[nodiscard]] PasskeyEventFile& passkeyEvents() const { return *_passkeyEvents; }
    [[nodiscard]] PasskeyService& passkeys() const { return *_passkeys; }
    [[nodiscard]] BackupStore& backups() const { return *_backups; }
    [[nodiscard]] BackupImporter& backupImporter() const { return *_backupImporter; }
    [[nodiscard]] StorageReporter& storageReporter() const { return *_storageReporter; }
    // The cloud copy; null in the passkey window's engine.
    [[nodiscard]] CloudSyncService* cloudSync() const { return _cloudSync.get(); }
    // What the cloud copy's screens stand on (main engine only).
    [[nodiscard]] CloudCopyUiServices cloudCopyUiServices() const;
    // What the backup import and export stand on.
    [[nodiscard]] BackupFlowServices backupFlowServices() const;
    // What the settings' data page stands on.
    [[nodiscard]] DataScreenServices dataScreenServices() const;
    [[nodiscard]] ProfileSwitch& profileSwitch() const { return *_profileSwitch; }
    [[nodiscard]] PinGuard& pinGuard() const { return *_pinGuard; }
    [[nodiscard]] IncomingFiles& incomingFiles() const { return *_incomingFiles; }
    [[nodiscard]] IncomingShare& incomingShare() const { return *_incomingShare; }
    [[nodiscard]] DeepLinks& deepLinks() const { return *_deepLinks; }
    [[nodiscard]] ClipboardScan& clipboardScan() const { return *_clipboardScan; }
    // The desktop's sharing: a text copied (and marked seen), a file shown in its folder.
    [[nodiscard]] ShareService& share() const { return *_share; }
    // The owners of Ctrl+S and of the add shortcut.
    [[nodiscard]] ShortcutOwners& saveShortcuts() const { return *_saveShortcuts; }
    [[nodiscard]] ShortcutOwners& addShortcuts() const { return *_addShortcuts; }
    [[nodiscard]] AudioRecorderService& audioRecorder() const { return *_audioRecorder; }
    // The emoji picker's recents and skin tone, over the machine user's preferences.
    [[nodiscard]] RecentEmojisService& recentEmojis() const { return *_recentEmojis; }
    [[nodiscard]] SkinToneService& skinTones() const { return *_skinTones; }
    // The composer's last keyboard-layout repair (to turn it back) and the input-language switch.
    [[nodiscard]] garnock::LastConversion& lastLayoutConversion() const { return *_lastLayoutConversion; }
    [[nodiscard]] garnock::KeyboardInputSource& keyboardInputSource() const { return *_keyboardInputSource; }
    // The main window's engine only; null in the passkey window's.
    [[nodiscard]] LocalApiService* localApi() const { return _localApi.get(); }
    [[nodiscard]] fenwold::UpdateCheck* updateCheck() const { return _updateCheck.get(); }
    // Stand-ins of the platform: no local authentication on Linux, and the
    // window's focus as the window manager reports it.
    [[nodiscard]] LocalAuthentication& localAuthentication() const { return *_localAuth; }
    [[nodiscard]] WidgetWindowFocus& windowFocus() const { return *_windowFocus; }
    [[nodiscard]] LockState& lockState() const { return *_lockState; }
    [[nodiscard]] RelockController& relock() const { return *_relock; }
    // The list selections bound in this engine; Escape ends the newest active one.
    [[nodiscard]] ListSelectionRegistry& selections() const { return *_selections; }
    // What the main shell could not act on yet, and the requests other screens make of it.
    [[nodiscard]] ShellHeldInput& heldInput() const { return *_heldInput; }
    [[nodiscard]] ChatNav& chatNav() const { return *_chatNav; }
    // Jumps to a message, for the conversation with its peer.
    [[nodiscard]] ChatHighlight& chatHighlight() const { return *_chatHighlight; }
    // The conversations open in this engine's window (Escape's text-selection step walks them).
    [[nodiscard]] LiveChatScreens& liveChats() const { return *_liveChats; }
    // What a conversation screen stands on, and the parts of other screens it opens.
    [[nodiscard]] ChatScreenServices chatScreenServices() const;
    [[nodiscard]] ChatScreenHooks chatScreenHooks() const;
    // The stores incoming envelopes and sealed files are filed into.
    [[nodiscard]] IntakeServices intakeServices() const;
    // The media viewers' decryption, cache and players.
    [[nodiscard]] MediaPreviewServices mediaPreviewServices() const;
    // What the file roads of the conversations and the shell use.
    [[nodiscard]] ChatFileServices chatFileServices() const;
    [[nodiscard]] VaultOpenRequests& vaultRequests() const { return *_vaultRequests; }
    // The main shell's screens and operations of other parts; each fills its members here.
    [[nodiscard]] ShellHooks& shellHooks() const { return *_shellHooks; }
    // The services the main shell works with.
    [[nodiscard]] MainShellServices mainShellServices() const;
    [[nodiscard]] RootScreens& rootScreens() const { return *_rootScreens; }
    [[nodiscard]] QuillvaneAppState& rootState() const { return *_rootState; }
    // The site-login flows of this engine.
    [[nodiscard]] QvLoginFlows& qvLoginFlows() const { return *_qvLogin; }
    // What the onboarding screens stand on (app/ui/onboarding/onboarding_flow.h).
    [[nodiscard]] OnboardingServices onboardingServices() const;
    // What the onboarding's restore screen stands on (main engine only).
    [[nodiscard]] RestoreBackupServices restoreBackupServices() const;

private:
    ServiceEnvironment _env;
    std::unique_ptr<engine::PlatformMetrics> _ownPlatform;
    std::unique_ptr<QObject> _lifetime = std::make_unique<QObject>();
    QPointer<QWidget> _root;
    bool _released = false;

    std::unique_ptr<ProfileScope> _scope;
    std::unique_ptr<AppFlags> _flags;
    std::unique_ptr<MainShellReady> _shellReady;
    std::unique_ptr<MediaPreviewCache> _previews;
    std::unique_ptr<SecureStore> _secureStore;
    std::unique_ptr<PinVerifier> _pinVerifier;
    std::unique_ptr<IdentityService> _identity;
    std::unique_ptr<ArchiveStore> _archive;
    std::unique_ptr<ArchiveMirror> _archiveMirror;
    std::unique_ptr<ChatStore> _chats;
    std::unique_ptr<VaultStore> _vault;
    std::unique_ptr<VaultNotes> _notes;
    std::unique_ptr<VaultIncoming> _vaultIncoming;
    std::unique_ptr<VaultRecents> _vaultRecents;
    std::unique_ptr<VaultClipboard> _vaultClipboard;
    std::unique_ptr<ArchiveStartup> _archiveStartup;
    std::unique_ptr<PasskeyChannel> _passkeyChannel;
    std::unique_ptr<PasskeyEventFile> _passkeyEvents;
    std::unique_ptr<PasskeySeed> _passkeySeed;
    std::unique_ptr<PasskeyService> _passkeys;
    std::unique_ptr<BackupStore> _backups;
    std::unique_ptr<BackupImporter> _backupImporter;
    std::unique_ptr<CloudSyncService> _cloudSync;
    std::unique_ptr<StorageReporter> _storageReporter;
    std::unique_ptr<LinuxDesktopWindows> _desktopWindows;
    std::unique_ptr<QvIpcFileExchange> _contentFiles;
    std::unique_ptr<LocalApiService> _localApi;
    std::unique_ptr<LocalApiCompanion> _companion;
    std::unique_ptr<ProfileSwitch> _profileSwitch;
    std::unique_ptr<PinGuard> _pinGuard;
    std::unique_ptr<IncomingFiles> _incomingFiles;
    std::unique_ptr<IncomingShare> _incomingShare;
    std::unique_ptr<DeepLinks> _deepLinks;
    std::unique_ptr<ClipboardScan> _clipboardScan;
    std::unique_ptr<ShareService> _share;
    std::unique_ptr<ShortcutOwners> _saveShortcuts;
    std::unique_ptr<ShortcutOwners> _addShortcuts;
    std::unique_ptr<AudioRecorderService> _audioRecorder;
    std::unique_ptr<RecentEmojisService> _recentEmojis;
    std::unique_ptr<SkinToneService> _skinTones;
    std::unique_ptr<garnock::LastConversion> _lastLayoutConversion;
    std::unique_ptr<garnock::KeyboardInputSource> _keyboardInputSource;
    std::unique_ptr<fenwold::UpdateCheck> _updateCheck;
    std::unique_ptr<LocalAuthentication> _localAuth;
    std::unique_ptr<WidgetWindowFocus> _windowFocus;
    std::unique_ptr<LockState> _lockState;
    std::unique_ptr<RelockController> _relock;
    std::unique_ptr<ListSelectionRegistry> _selections;
    std::unique_ptr<ShellHeldInput> _heldInput;
    std::unique_ptr<ChatNav> _chatNav;
    std::unique_ptr<ChatHighlight> _chatHighlight;
    std::unique_ptr<LiveChatScreens> _liveChats;
    std::unique_ptr<VaultOpenRequests> _vaultRequests;
    std::unique_ptr<DataScreenImportSlot> _dataScreenImport;
    std::unique_ptr<ShellHooks> _shellHooks;
    std::unique_ptr<RootScreens> _rootScreens;
    std::unique_ptr<QvLoginFlows> _qvLogin;
    std::unique_ptr<QuillvaneAppState> _rootState;
};

// The time sources and the process's end as the next engines' services take
// them; tests of the whole application put fakes here (null: the system's).
struct ApplicationTestHooks
{
    const base::Clock* clock = nullptr;
    base::TimerService* timers = nullptr;
    // Ends the process after the window closed; empty: QCoreApplication::exit.
    std::function<void(int exitCode)> exitProcess;
    // Points the site login's requests at a test site (its address, its authority).
    std::function<void(QNetworkRequest& request)> siteLoginRequest = {};
    // Stands for the build's storage server (a test's own address); none: the build's.
    std::optional<QString> storageEndpoint = {};
};
void setApplicationTestHooks(ApplicationTestHooks hooks);
[[nodiscard]] const ApplicationTestHooks& applicationTestHooks();

} // namespace app
