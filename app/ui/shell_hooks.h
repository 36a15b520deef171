#pragma once

#include "app/crypto/address_text.h"
#include "app/crypto/identity_keys.h"

#include <QFuture>
#include <QString>
#include <QStringList>
#include <QWidget>

class QLineEdit;

namespace mosswick {
class PullToTitleController;
} // namespace mosswick

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace app {

class MainShellState;

// The text the shell logs for a hook no screen has filled yet.
inline constexpr QStringView kNotBuiltYetLine = u"[MainShell] not built yet: ";

namespace detail {
void logNotBuiltYet(const char* name);
} // namespace detail

// One screen or operation that a later part of the application fills. Unfilled,
// a call does nothing, answers an empty (ready) result and logs its name once.
template <typename Signature> class ShellHook;

template <typename R, typename... Args> class ShellHook<R(Args...)> final
{
public:
    explicit ShellHook(const char* name) : _name(name) {}
    ShellHook& operator=(std::function<R(Args...)> fn)
    {
        _fn = std::move(fn);
        return *this;
    }
    [[nodiscard]] explicit operator bool() const noexcept { return static_cast<bool>(_fn); }
    [[nodiscard]] const char* name() const noexcept { return _name; }

    R operator()(Args... args) const
    {
        if (_fn) {
            return _fn(std::forward<Args>(args)...);
        }
        if (!*_logged) {
            *_logged = true;
            detail::logNotBuiltYet(_name);
        }
        return empty();
    }

private:
    template <typename T> struct IsFuture : std::false_type
    {};
    template <typename T> struct IsFuture<QFuture<T>> : std::true_type
    {
        using Value = T;
    };

    static R empty()
    {
        if constexpr (std::is_void_v<R>) {
            return;
        } else if constexpr (IsFuture<R>::value) {
            using T = typename IsFuture<R>::Value;
            if constexpr (std::is_void_v<T>) {
                return QtFuture::makeReadyFuture();
            } else {
                return QtFuture::makeReadyFuture(T{});
            }
        } else {
            return R{};
        }
    }

    const char* _name;
    std::function<R(Args...)> _fn;
    // Shared by copies, so that the shell's copy logs once.
    std::shared_ptr<bool> _logged = std::make_shared<bool>(false);
};

// A question the shell's tables ask; unfilled it answers its fallback, silently.
template <typename T> class ShellQuery final
{
public:
    ShellQuery(T fallback) : _fallback(std::move(fallback)) {}
    ShellQuery& operator=(std::function<T()> fn)
    {
        _fn = std::move(fn);
        return *this;
    }
    [[nodiscard]] T operator()() const { return _fn ? _fn() : _fallback; }

private:
    T _fallback;
    std::function<T()> _fn;
};

using OpenChat = std::function<void(const QString& peer)>;

// What a tab page is made with: the shell's state (selections, pull progress,
// pending requests, `openChatWith`) and the loaded keys.
struct ShellPageParts
{
    MainShellState& state;
    const IdentityKeys& keys;
};

// What the vault screens give the shell: its navigation's answers and actions,
// its bar's pieces and its page's actions.
struct ShellVaultHooks
{
    ShellQuery<bool> inFolder{false};
    ShellQuery<bool> searching{false};
    ShellQuery<bool> hasItems{false};
    // The id of the open folder; none at the root.
    ShellQuery<std::optional<QString>> currentFolderId{std::nullopt};
    ShellQuery<QString> barTitle{QString()};
    ShellHook<QWidget*(QWidget* trailing)> barPath{"VaultBarPath"};
    // The bar's search field (made by the shell with its hint) joined to the search.
    ShellHook<void(QLineEdit* field)> bindSearchField{"VaultNav.searchController"};
    ShellHook<QWidget*()> sectionBar{"vaultSectionBar"};
    // One level up; true when it moved.
    ShellHook<bool()> up{"VaultNav.up"};
    ShellHook<void()> goRoot{"VaultNav.goRoot"};
    ShellHook<void(const QString& kind)> openKind{"VaultNav.openKind"};
    // Loads the folders and opens the one with the id ("" the root).
    ShellHook<QFuture<void>(const QString& folderId)> openFolderById{"VaultNav.openFolderById"};
    ShellHook<void()> renameFolder{"VaultNav.onRenameFolder"};
    ShellHook<void()> deleteFolder{"VaultNav.onDeleteFolder"};
    ShellHook<void(QWidget* context)> openSearch{"openVaultSearch"};
    // Selects the search field's text and focuses it.
    ShellHook<void()> focusSearch{"vaultSearchFocus"};
    ShellHook<void()> add{"vaultAdd"};
    ShellHook<void()> selectAll{"vaultSelectAll"};
    ShellHook<void()> pasteFromSystem{"vaultPasteFromClipboard"};
    // Into the open folder: the id of the one record made, if exactly one.
    ShellHook<QFuture<std::optional<QString>>(QWidget* context, const QStringList& paths)> addDroppedFiles{
        "addVaultDroppedFiles"};
    // Saves the waiting incoming items into the recent folder: the one record's id.
    ShellHook<QFuture<std::optional<QString>>(QWidget* context)> saveIncoming{"saveVaultIncoming"};
    ShellHook<void(QWidget* context, const QString& recordId)> showRecordCard{"showVaultRecordCardById"};
    // An otpauth or passkey transfer text into the vault.
    ShellHook<QFuture<void>(QWidget* context, const QString& text)> addFromTransfer{"addVaultFromTransfer"};
};

// The offers' sheets and their owners' rules.
struct ShellOfferHooks
{
    ShellQuery<bool> manualUpdateCheckRunning{false};
    ShellHook<QFuture<void>(QWidget* context)> updateOffer{"showUpdateOfferSheet"};
    ShellHook<QFuture<void>(QWidget* context)> parlune{"ParluneOffer.showIfArmed"};
    ShellQuery<bool> cloudCopyCanShow{false};
    ShellHook<QFuture<void>(QWidget* context)> cloudCopy{"CloudCopyOffer.showIfArmed"};
    ShellHook<QFuture<void>(QWidget* context)> backupRefresh{"maybeOfferBackupRefresh"};
    ShellHook<QFuture<void>(QWidget* context)> cloudLegacy{"CloudLegacyCopy.maybeShow"};
    ShellHook<QFuture<void>(QWidget* context)> passkeyProvider{"maybeOfferPasskeyProvider"};
};

// Every screen and operation of the main shell that belongs to another part of
// the application. Each part fills its members where the root makes the shell.
struct ShellHooks
{
    // The four pages, made once when the keys are loaded.
    ShellHook<QWidget*(const ShellPageParts& parts, bool showClose)> profileScreen{"ProfileScreen"};
    ShellHook<QWidget*(const ShellPageParts& parts)> vaultScreen{"VaultScreen"};
    ShellHook<QWidget*(const ShellPageParts& parts)> chatsScreen{"ChatsScreen"};
    ShellHook<QWidget*(const ShellPageParts& parts)> settingsScreen{"SettingsScreen"};

    ShellVaultHooks vault;
    ShellOfferHooks offers;

    // The chats filter: whether it reports conversations, and its chips under the bar.
    ShellQuery<bool> chatsReportChats{false};
    ShellHook<QWidget*()> chatsFilterBar{"chatsFilterBar"};
    // The title spinner of the pull, also turning while the cloud copy syncs.
    ShellHook<QWidget*(mosswick::PullToTitleController& pull)> cloudPullSpinner{"cloudPullSpinner"};

    ShellHook<void(QWidget* context, const IdentityKeys& keys, OpenChat onAdded)> addContactFromQr{"addContactFromQr"};
    // The chosen peer, or none.
    ShellHook<QFuture<std::optional<QString>>(QWidget* context, const IdentityKeys& keys)> chatSearch{
        "ChatSearchScreen"};
    ShellHook<QFuture<void>()> refreshFromCloud{"refreshFromCloud"};
    ShellHook<QFuture<void>(QWidget* context)> exportBackup{"exportBackup"};
    // The peer to open, or none.
    ShellHook<QFuture<std::optional<QString>>(QWidget* context, const QString& text, const IdentityKeys& keys,
                                              bool automatic)>
        importEnvelope{"importEnvelope"};
    ShellHook<QFuture<std::optional<QString>>(QWidget* context, const QString& path, const IdentityKeys& keys)>
        importQvf{"importQvf"};
    ShellHook<QFuture<void>(QWidget* context, const QString& path)> importBackup{"importBackup"};
    ShellHook<void(QWidget* context, const ParsedAddress& address, OpenChat onOpen)> previewParsedAddress{
        "previewParsedAddress"};
    ShellHook<void(QWidget* context, const IdentityKeys& keys, const QStringList& paths, OpenChat onOpen)>
        routeDroppedFilesOutsideChat{"routeDroppedFilesOutsideChat"};
    ShellHook<void(QWidget* context)> showAppIntroSheet{"showAppIntroSheet"};
    // Ctrl+O: the data screen's import while that screen is open.
    ShellHook<void()> dataScreenImport{"dataScreenImport"};
    ShellHook<void()> cloudSyncStart{"CloudSyncService.start"};
    ShellHook<void()> cloudSyncBackgrounded{"CloudSyncService.onAppBackgrounded"};
};

} // namespace app
