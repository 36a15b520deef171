#pragma once

#include "app/crypto/address_text.h"

#include <QString>

// Where the main shell sends what arrives from outside: links, shared and
// clipboard text, pasted text and opened files. Decisions only; the shell acts.
namespace app {

class IdentityKeys;

// -- Links

enum class LinkRouteKind
{
    // The companion's wake link: poll the share and file queues.
    pollQueues,
    // A local-API mailbox ping: wait for the relock decision and the unlock only.
    awaitUnlock,
    // "file", "content" and site-login links.
    ignore,
    // "otpauth" or a passkey transfer: the link's text is routed as text from a link.
    transferText,
    // An address offered as a contact.
    contact,
    // Nothing that can be read: `linkNoValidAddress`.
    notAnAddress,
};

struct LinkRoute
{
    LinkRouteKind kind = LinkRouteKind::ignore;
    ParsedAddress address = {};
};

[[nodiscard]] LinkRoute routeLink(const QString& link);

// -- Text from a share, a link or the clipboard scan

enum class TextRouteKind
{
    // A lock screen shows: held with its flag.
    hold,
    vaultTransfer,
    // Armor whose sender can be read; automatic unless it came from a link.
    envelope,
    contact,
    // The scan ignores any other text; a seed phrase is never published.
    nothing,
    // Selected chats tab, the text as pending share.
    pendingShare,
};

struct TextRoute
{
    TextRouteKind kind = TextRouteKind::nothing;
    bool automatic = false;
    ParsedAddress address = {};
};

[[nodiscard]] TextRoute routeText(const QString& text, bool fromLink, bool lockVisible);

// -- Ctrl+V on the chats tab (the text trimmed)

enum class PasteRouteKind
{
    // `clipboardEmpty`.
    empty,
    envelope,
    vaultTransfer,
    // Looks like armor but cannot be read: `notSecretMessageDetails`.
    unreadableArmor,
    contact,
    // A seed phrase.
    nothing,
    pendingPaste,
};

struct PasteRoute
{
    PasteRouteKind kind = PasteRouteKind::empty;
    ParsedAddress address = {};
};

[[nodiscard]] PasteRoute routePaste(const QString& trimmed);

// -- Recognisers

// The lower-cased text, split at runs of white space, is a valid seed phrase.
[[nodiscard]] bool isSeedPhrase(const QString& text);
// An otpauth link or a passkey transfer link.
[[nodiscard]] bool looksLikeVaultTransfer(const QString& text);
// A zip archive (it begins with "PK\3\4"). False when it cannot be read.
[[nodiscard]] bool looksLikeBackupZip(const QString& path);

// -- Opened and dropped files

enum class OpenedFileKind
{
    missing,
    // A sealed container, a sealed file holding a backup, or a backup archive.
    backup,
    // A sealed file to import.
    sealedFile,
    // Anything else: the recipient picker.
    other,
};

// Reads the file's beginning (and a sealed file's header with the keys): run it
// off the UI thread. Without keys a sealed file is never taken for a backup.
[[nodiscard]] OpenedFileKind classifyOpenedFile(const QString& path, const IdentityKeys* keys);
// The last part of a path, cut at "/" and "\".
[[nodiscard]] QString droppedFileName(const QString& path);

} // namespace app
