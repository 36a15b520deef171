#pragma once

#include "app/models/list_texts.h"
#include "app/services/clipboard_media.h"
#include "app/ui/vault/vault_files.h"
#include "app/ui/vault/vault_intake.h"

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

// Whatever the system clipboard holds, into the open folder of the vault: an image
// or files through the paste sheet as file records, a file path as that file, an
// otpauth link as a one-time code, a list of web links as a link list, other text as a note.
namespace app {

class AppLocalizations;

enum class VaultPasteKind
{
    image,
    files,
    text,
};

[[nodiscard]] std::optional<VaultPasteKind> vaultPasteTarget(const ClipboardProbe& probe);
// Every non-empty line an http or https link with a host and without spaces: the links; else none.
[[nodiscard]] std::optional<QList<LinkItem>> vaultPasteLinks(const QString& text);
// The trimmed text when it is one absolute path of an existing file (not a folder).
// Reads the file system: call it off the UI thread.
[[nodiscard]] std::optional<QString> vaultPastePathFromText(const QString& text);
// "Image 03.02.2025 09-05.png": the name a pasted image is offered under.
[[nodiscard]] QString vaultPastedImageName(const AppLocalizations& texts, const QString& tempPath,
                                           const QDateTime& now);

// A name split for the paste sheet's field: the extension from the last dot on
// (unless that dot starts the name) stands after the field.
struct VaultPasteName
{
    QString base;
    QString ext;
};
[[nodiscard]] VaultPasteName splitVaultPasteName(const QString& name);
// The entries the sheet confirms: the files unchanged, or the one image under the
// trimmed typed name (the base when blank) with its extension.
[[nodiscard]] QList<VaultDropItem> vaultPasteSheetResult(const QList<VaultDropItem>& entries, bool preview,
                                                         const VaultPasteName& name, const QString& typed);

// The sheet listing what is about to be saved (or the pasted image with its name):
// the confirmed entries, or none when dismissed.
QFuture<std::optional<QList<VaultDropItem>>> showVaultPasteSheet(QWidget* context, const QList<VaultDropItem>& entries,
                                                                 const std::optional<QString>& preview = std::nullopt);

struct VaultPasteServices
{
    VaultFileServices files;
    VaultIntakeServices intake;
    // The passkey transfer import; unset, such a text is pasted as a note.
    std::function<QFuture<std::optional<QString>>(QWidget* context, const QString& text)> importPasskeyTransfer = {};
};

// Pastes what the clipboard holds (probed now when no probe is given) into the
// folder: the id of the record added or found, or none.
QFuture<std::optional<QString>> pasteClipboardIntoVault(QWidget* context, const VaultPasteServices& services,
                                                        const std::optional<QString>& folderId,
                                                        std::optional<ClipboardProbe> probe = std::nullopt);

} // namespace app
