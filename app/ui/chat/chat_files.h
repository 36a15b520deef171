#pragma once

#include "app/crypto/identity_keys.h"
#include "app/services/local_api_handoff.h"
#include "app/ui/chat/chat_search_screen.h"
#include "app/ui/chat/cloud_files.h"
#include "app/ui/chat/envelope_import.h"
#include "app/ui/chat/media_preview.h"
#include "app/ui/file_task_sheet.h"

#include <QFuture>
#include <QList>
#include <QRgb>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QWidget>

#include <functional>
#include <optional>

namespace base {
class Clock;
} // namespace base

namespace mosswick {
class AppBottomSheetMenuItem;
} // namespace mosswick

// Files as messages: ordinary files sealed for a contact and stored as outgoing
// file messages (offered at once to a paired companion), dropped sealed files
// imported instead, and the actions on a file message's stored sealed file: show
// it in the file manager, copy it as a file, save a decrypted copy, move it into
// the vault, and its card.
namespace app {

class ChatMessage;
class VaultIncoming;

inline constexpr QStringView kEncryptFailedLine = u"[chat_files] encrypt failed: ";
inline constexpr QStringView kPickFailedLine = u"[chat_files] pick failed: ";
inline constexpr QStringView kRevealQvfFailedLine = u"[chat_files] reveal qvf failed: ";
inline constexpr QStringView kCopyQvfFailedLine = u"[chat_files] copy qvf failed: ";
// Hand-off copies in the private temporary folder, one folder per message.
inline constexpr QStringView kHandoffFolder = u"qv_handoff";
inline constexpr QStringView kToVaultPrefix = u"qv_to_vault_";
inline constexpr QStringView kSealedSuffix = u".qvf";
// The clipboard's format that file managers paste files from.
inline constexpr QStringView kCopiedFilesMime = u"x-special/gnome-copied-files";
inline constexpr QRgb kChatFileIconColor = 0xFF4CAF50;
inline constexpr QRgb kChatFileAccent = 0xFF326AFB;

// Offers a sealed file to the paired companions under its stored name.
using OfferFile = std::function<QFuture<OutgoingPushResult>(const QString& file, const QString& recipient,
                                                            const QString& storedName)>;
// Opens a peer's conversation; completes once it is open.
using OpenChatAndWait = std::function<QFuture<void>(const QString& peer)>;

struct ChatFileServices
{
    // The stores (chats, archive, contacts, flags) and the imports of sealed files.
    ChatImportServices imports;
    VaultIncoming& vaultIncoming;
    // The recipient picker of drops outside a conversation.
    ChatSearchServices picker;
    const base::Clock& clock;
    // Replaces the recipient picker (tests script its answer): a peer, "vault", "vault-root" or none.
    std::function<QFuture<std::optional<QString>>(QWidget* screen, const IdentityKeys& keys)> pickRecipient = {};
    // The companion's hand-off; unset: no companion is asked and the message waits.
    OfferFile offerFile = {};
    // The previews and viewers of the file card.
    std::optional<MediaPreviewServices> media = {};
    const CloudPlaceholders* placeholders = &systemCloudPlaceholders();
    CloudFileOpener openCloudFile = readFirstByte;
};

// -- Sealing files for a contact

// A file to seal: its display name is `nameOverride`, else the last segment of its path.
struct SourceEntry
{
    std::optional<QString> nameOverride;
    QString source;

    [[nodiscard]] QString displayName() const;
};

struct EncryptOptions
{
    bool confirm = true;
    // The sources are temporary copies (captures, decrypted vault files): deleted at the end.
    bool deleteSource = false;
};

// Asks (unless told not to), then seals every entry for `peer` and the user under
// a progress sheet, one after another, storing each as an outgoing file message
// and offering it to the companion. `title` names the contact in the question.
// Fails with a failure after a sealed file was written (hashing, storing, offering).
QFuture<void> encryptFilesFor(QWidget* screen, const ChatFileServices& services, const QList<SourceEntry>& entries,
                              const IdentityKeys& keys, const QString& peer, const QString& title,
                              EncryptOptions options = {});
// The progress sheet's task of encryptFilesFor, without the sheet: seals the entries
// into their rows, one after another, while `screen` lives.
[[nodiscard]] FileTask encryptFilesTask(QWidget* screen, const ChatFileServices& services,
                                        const QList<SourceEntry>& entries, const FileTaskRows& rows,
                                        const IdentityKeys& keys, const QString& peer);
// One temporary source, deleted at the end whatever happened.
QFuture<void> encryptFileFor(QWidget* screen, const ChatFileServices& services, const IdentityKeys& keys,
                             const QString& displayName, const QString& peer, const QString& title,
                             const QString& source, bool confirm = true);

// The system's file dialog, then as a drop of the picked file.
QFuture<void> attachFile(QWidget* screen, const ChatFileServices& services, const IdentityKeys& keys,
                         OpenChatAndWait openOtherChat, const QString& peer, const QString& title);
// Files dropped onto a conversation: sealed files are imported (`openOtherChat` is
// told each one's conversation), the others sealed for `peer`.
QFuture<void> handleDroppedFiles(QWidget* screen, const ChatFileServices& services, const IdentityKeys& keys,
                                 OpenChatAndWait openOtherChat, const QStringList& paths, const QString& peer,
                                 const QString& title);
// Files dropped or opened outside any conversation: sealed files are imported, the
// others go where the recipient picker says. True when they went to the vault.
QFuture<bool> routeDroppedFilesOutsideChat(QWidget* screen, const ChatFileServices& services,
                                           const IdentityKeys& keys, OpenChatAndWait openChat,
                                           const QStringList& paths);
// Imports the sealed files among the paths (`onImported` told each one's
// conversation) and gives the other files; none when the screen went.
QFuture<std::optional<QStringList>> importQvfAndCollectRegular(QWidget* screen, const ChatFileServices& services,
                                                               const IdentityKeys& keys, OpenChatAndWait onImported,
                                                               const QStringList& paths);

// -- Sealed files in conversations

// Where a message's hand-off copy goes: "qv_handoff/<id>/<name>.qvf" in `tempDir`;
// none for an id that is not a plain id.
[[nodiscard]] std::optional<QString> handoffCopyPath(const QString& tempDir, const ChatMessage& message);
// The vault's staging file: "qv_to_vault_<id>", with ".<ext>" for an extension of
// 1 to 10 lower-case letters or digits; none for an id that is not a plain id.
[[nodiscard]] std::optional<QString> vaultStagingName(const ChatMessage& message);

// Shows the stored sealed file in the file manager: true when it was asked to.
bool revealQvf(QWidget* screen, const ChatFileServices& services, const ChatMessage& message, const QString& peer);
// Copies the stored sealed file under its display name and puts that copy on the
// clipboard as a file: true when it is there.
QFuture<bool> copyQvfToClipboard(QWidget* screen, const ChatFileServices& services, const ChatMessage& message,
                                 const QString& peer);
// Copying or revealing an outgoing file hands it over: marked, delivery unchanged.
QFuture<void> markQvfHandedOff(const ChatFileServices& services, const QString& peer, const ChatMessage& message);

// "Decrypt and save…", "Copy .qvf container" and "Show in folder", each closing its
// menu first.
[[nodiscard]] QList<mosswick::AppBottomSheetMenuItem*> chatFileMenuItems(QWidget* screen,
                                                                        const ChatFileServices& services,
                                                                        const IdentityKeys& keys,
                                                                        const ChatMessage& message,
                                                                        const QString& peer);

QFuture<void> saveDecryptedFile(QWidget* screen, const ChatFileServices& services, const IdentityKeys& keys,
                                const ChatMessage& message, const QString& peer);
// Decrypts the file into the private temporary folder and hands it to the vault's
// incoming items; the message goes once the vault has saved it. True when waiting there.
QFuture<bool> stageMessageForVault(QWidget* screen, const ChatFileServices& services, const IdentityKeys& keys,
                                   const ChatMessage& message, const QString& peer);

struct ChatFileCardActions
{
    std::function<void()> onMessageMenu;
    std::function<void()> onDelete;
    std::function<void()> onMovedToVault;
};

// The file's card: its details and actions; completes when it is closed.
QFuture<void> showChatFileCard(QWidget* screen, const ChatFileServices& services, ChatFileCardActions actions,
                               const IdentityKeys& keys, const ChatMessage& message, const QString& peer);

} // namespace app
