#pragma once

#include "app/models/vault_record.h"
#include "app/services/clipboard_media.h"

#include "mosswick/src/icons.h"

#include <QColor>
#include <QFuture>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace base {
class Clock;
} // namespace base

// What the vault's add button opens: pasting what the clipboard holds, a record
// of each kind, a folder.
namespace app {

class AppLocalizations;
class VaultStore;

inline constexpr QStringView kVaultAddPaste = u"__paste__";
inline constexpr QStringView kVaultAddFolder = u"__new_folder__";
inline constexpr QStringView kVaultAddPhoto = u"__file_photo__";
inline constexpr QStringView kVaultAddVideo = u"__file_video__";
inline constexpr QStringView kVaultAddAudio = u"__file_audio__";

struct VaultAddTile
{
    QString action;
    mosswick::Icon icon;
    QColor color;
    QString label;
};
// The tiles in order: the paste tile (only when the clipboard holds something
// usable), one per record kind but one-time codes and passkeys, a photo, a video, a
// voice recording, then the folder.
[[nodiscard]] QList<VaultAddTile> vaultAddMenuTiles(const AppLocalizations& texts, const ClipboardProbe& probe);

struct VaultAddChoice
{
    QString action;
    // The clipboard as it was when the menu opened.
    ClipboardProbe probe;
};
QFuture<std::optional<VaultAddChoice>> showVaultAddMenu(QWidget* context);

// Asks for a name and stores a new folder under the parent; none when no name was given.
QFuture<std::optional<VaultFolder>> createVaultFolder(QWidget* context, VaultStore& store, const base::Clock& clock,
                                                      const std::optional<QString>& parentId);

} // namespace app
