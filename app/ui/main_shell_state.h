#pragma once

#include "app/crypto/identity_keys.h"
#include "app/models/list_selection_controller.h"
#include "app/services/shell_requests.h"
#include "app/services/shell_tab.h"
#include "app/ui/chat/chat_list_item.h"
#include "app/ui/offer_queue.h"
#include "app/ui/shell_hooks.h"
#include "app/ui/shell_keys.h"

#include "mosswick/src/pull_to_title_controller.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace base {
class TimerService;
} // namespace base

namespace fenwold {
class UpdateCheck;
} // namespace fenwold

namespace app {

class AppFlags;
class ArchiveStartup;
class BackupStore;
class ChatStore;
class ClipboardScan;
class DeepLinks;
class IncomingFiles;
class IncomingShare;
class LockState;
class MainShellReady;
class PasskeyService;
class SecureStore;
class ShellHeldInput;
class ShortcutOwners;
class VaultClipboard;
class VaultIncoming;

// The shell's suggestions, the most important first.
enum class ShellOffer
{
    update,
    parlune,
    cloudCopy,
    backupRefresh,
    cloudLegacy,
};

inline const QList<ShellOffer> kAllShellOffers{ShellOffer::update, ShellOffer::parlune, ShellOffer::cloudCopy,
                                               ShellOffer::backupRefresh, ShellOffer::cloudLegacy};

// The messages the shell shows itself.
enum class ShellNotice
{
    linkNoValidAddress,
    fileOpenFailed,
    clipboardEmpty,
    unreadableArmor,
};

// What the state needs of its view: the widgets' answers and the sheets it shows.
class ShellViewPort
{
public:
    virtual ~ShellViewPort();
    // Where sheets and screens of the hooks open; may be null (tests).
    [[nodiscard]] virtual QWidget* context() = 0;
    [[nodiscard]] virtual bool wide() = 0;
    // No sheet or page above the shell.
    [[nodiscard]] virtual bool routeCurrent() = 0;
    [[nodiscard]] virtual QString clipboardText() = 0;
    virtual void bringToFront() = 0;
    virtual void showNotice(ShellNotice notice) = 0;
    // The backup import question for a file of this name.
    [[nodiscard]] virtual QFuture<bool> askBackupImport(const QString& fileName) = 0;
    // The profile-name offer: the name entered, or none.
    [[nodiscard]] virtual QFuture<std::optional<QString>> askProfileName() = 0;
    virtual void openProfilePopup() = 0;
    virtual void closeProfilePopup() = 0;
    [[nodiscard]] virtual bool profilePopupOpen() = 0;
};

// The services the shell works with, all of one engine.
struct MainShellServices
{
    AppFlags& flags;
    LockState& lock;
    MainShellReady& ready;
    SecureStore& secureStore;
    ArchiveStartup& archive;
    ChatStore& chats;
    BackupStore& backups;
    VaultIncoming& vaultIncoming;
    VaultClipboard& vaultClipboard;
    PasskeyService& passkeys;
    IncomingFiles& files;
    IncomingShare& share;
    DeepLinks& links;
    ClipboardScan& clipboardScan;
    ShellHeldInput& held;
    ChatNav& chatNav;
    VaultOpenRequests& vaultRequests;
    ShortcutOwners& saveShortcuts;
    ShortcutOwners& addShortcuts;
    ListSelectionRegistry& selections;
    base::TimerService& timers;
    // The main window's only; null elsewhere.
    fenwold::UpdateCheck* updateCheck = nullptr;
};

// The main shell's state: the tab, the identity keys the tabs wait for, the
// requests it takes, the outside input it routes or holds, its chords, the
// clipboard scan and the queue of offers. Without widgets: the view is a port.
class MainShellState final : public QObject
{
    Q_OBJECT

public:
    MainShellState(MainShellServices services, ShellHooks hooks, QObject* parent = nullptr);
    // Tears down what start() set up.
    ~MainShellState() override;

    // The set-up, with its view (mounted from now on until detach()).
    void start(ShellViewPort& view);
    // The view goes: nothing is shown any more, and the tear-down runs.
    void detach();
    [[nodiscard]] bool mounted() const noexcept { return _view != nullptr; }

    // -- Tabs and layout

    [[nodiscard]] ShellTab currentTab() const noexcept { return _tab; }
    [[nodiscard]] ShellTab shownTab() const;
    void selectTab(ShellTab tab);
    void openChatWith(const QString& peer);
    // After the frame that saw a layout change: the profile popup and the profile tab follow.
    void layoutSeen(bool wide);
    [[nodiscard]] ShellBar bar() const;

    // -- What the pages see

    [[nodiscard]] const std::optional<IdentityKeys>& keys() const noexcept { return _keys; }
    [[nodiscard]] const std::optional<QString>& keyLoadError() const noexcept { return _keyError; }
    [[nodiscard]] RequestSlot<QString>& pendingOpen() { return _pendingOpen; }
    [[nodiscard]] RequestSlot<QString>& pendingShare() { return _pendingShare; }
    [[nodiscard]] RequestSlot<QString>& pendingPaste() { return _pendingPaste; }
    [[nodiscard]] ListSelectionController& chatsSelection() { return _chatsSelection; }
    [[nodiscard]] ChatsFilterController& chatsFilter() { return _chatsFilter; }
    [[nodiscard]] ListSelectionController& vaultSelection() { return _vaultSelection; }
    [[nodiscard]] mosswick::PullToTitleController& pull() { return _pull; }
    [[nodiscard]] int unreadCount() const noexcept { return _unread; }
    [[nodiscard]] bool backupNeedsAttention() const noexcept { return _backupAttention; }
    [[nodiscard]] bool updateAvailable() const;
    [[nodiscard]] const ShellHooks& hooks() const noexcept { return _hooks; }
    // The vault screens call this when their navigation changed (the bar follows).
    void barInputsChanged() { emit changed(); }

    // -- Bar actions

    void scan();
    void search();
    void refreshFromCloud();
    void saveBackup();
    void enterSelection(ShellSelection which);
    void cutFolder();
    void copyFolder();

    // -- Keys

    [[nodiscard]] ShellKeyContext keyContext(bool focusInTextField) const;
    // True when the chord acted (the key goes no further).
    bool handleKey(const ShellKey& key, bool focusInTextField);

    // -- Outside input

    void onDeepLink(const QString& link);
    void onIncomingShare(const QString& text);
    QFuture<void> onIncomingFile(const QString& path);
    void routeIncomingText(const QString& text, bool fromLink);
    void pasteFromClipboard();
    void scanClipboard();
    QFuture<void> flushDeferredInput();
    void onFilesDropped(const QStringList& paths);
    void onLifecycle(Qt::ApplicationState lifecycle);

    // -- Offers

    void requestOffers(const QList<ShellOffer>& offers);
    [[nodiscard]] const OfferQueue<ShellOffer>* offers() const { return _offers.get(); }
    QFuture<void> maybeOfferProfileName();
    QFuture<void> maybeOfferPasskeyProvider();
    [[nodiscard]] bool nameOfferShowing() const noexcept { return _nameOfferShowing; }

signals:
    // Anything the bar or the destinations show changed.
    void changed();
    void tabChanged();
    // The keys arrived or their load failed.
    void keysChanged();

private:
    void load();
    void afterKeys();
    void onLockCountChanged(int count);
    QFuture<void> openFile(const QString& path);
    QFuture<void> openFilesInOrder(QStringList paths, bool throughHandler);
    void envelopeIntake(const QString& text, bool automatic);
    void offerContact(const ParsedAddress& address);
    void refreshUnread();
    void refreshBackupBadge();
    void republishPasskeys();
    void takeChatRequest();
    void takeVaultKindRequest();
    void takeVaultFolderRequest();
    void onVaultIncoming();
    void selectVaultUnlessCurrent();
    void onBackupRevision();
    [[nodiscard]] QFuture<bool> shellOnTop();
    [[nodiscard]] QFuture<void> showOffer(ShellOffer offer);
    [[nodiscard]] bool resumedOrUnknown() const;
    [[nodiscard]] QWidget* context() const;
    void log(const QString& line) const;

    MainShellServices _s;
    ShellHooks _hooks;
    ShellViewPort* _view = nullptr;
    bool _started = false;
    ShellTab _tab = ShellTab::vault;
    std::optional<IdentityKeys> _keys;
    std::optional<QString> _keyError;
    RequestSlot<QString> _pendingOpen;
    RequestSlot<QString> _pendingShare;
    RequestSlot<QString> _pendingPaste;
    int _unread = 0;
    bool _backupAttention = false;
    ListSelectionController _chatsSelection;
    ListSelectionController _vaultSelection;
    ChatsFilterController _chatsFilter;
    mosswick::PullToTitleController _pull;
    std::unique_ptr<OfferQueue<ShellOffer>> _offers;
    bool _nameOfferShowing = false;
    std::optional<bool> _lastWide;
    std::optional<Qt::ApplicationState> _lifecycle;
    std::vector<QMetaObject::Connection> _connections;
};

} // namespace app
