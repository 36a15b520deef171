#pragma once

#include "app/ui/chat/camera_capture.h"
#include "app/ui/chat/media_viewers.h"
#include "app/ui/vault/vault_record_card.h"
#include "app/ui/vault/vault_record_share.h"
#include "app/ui/vault/vault_screen.h"

#include <optional>

namespace app {

class ArchiveStore;
class AudioRecorderService;
class PasskeyChannel;
class PasskeyService;
class SecureStore;
struct ShellHooks;
class VaultOpenRequests;

// What the vault tab of a main shell is made of.
struct VaultTabServices
{
    VaultStore& store;
    ArchiveStore& archive;
    SecureStore& secure;
    VaultClipboard& clipboard;
    VaultIncoming& incoming;
    const AudioRecorderService& recorder;
    AppFlags& flags;
    const base::Clock& clock;
    base::TimerService& timers;
    // The passkey links of other devices.
    PasskeyService& passkeys;
    // The passkey provider's status and settings.
    PasskeyChannel& passkeyChannel;
    VaultScreenHooks hooks = {};
    VaultRecordCardHooks cardHooks = {};
    // Sending records and files to conversations; without it nothing offers to.
    std::optional<VaultSendServices> send = {};
    // The viewers and players of stored media; without them the card offers none.
    std::optional<MediaViewerServices> media = {};
    CaptureDeviceFactory camera = systemCaptureDevice;
};

// Fills the shell's vault members: its page (a VaultScreen with a navigation of its
// own), the bar's title, breadcrumbs, search field and section chips, and the
// navigation's answers and actions. Each main shell's page gets a fresh navigation;
// before the page exists the navigation already takes requests.
void bindVaultShellHooks(ShellHooks& hooks, VaultTabServices services);

// The section chips under the bar of the vault tab.
[[nodiscard]] QWidget* vaultSectionBar(QWidget* context, VaultNav& nav);
// The bar's title: the open folder's name, else the vault's.
[[nodiscard]] QString vaultBarTitle(const AppLocalizations& texts, const VaultNav& nav);

} // namespace app
