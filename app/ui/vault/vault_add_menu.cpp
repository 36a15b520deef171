/*
 * Builds the tiles of the vault's add menu, shows them in a bottom sheet and creates new folders.
 * The clipboard is probed once, when the menu opens; that probe decides the paste tile and travels
 * back with the chosen action, so the caller acts on the state the menu was built from. A tile's
 * action is either one of the kVaultAdd constants or a record kind, and it doubles as the widget's
 * object name. The menu only reports the choice; creating a folder is a separate call.
 */
#include "app/ui/vault/vault_add_menu.h"

#include "app/generated/app_localizations.h"
#include "app/generated/localizations_scope.h"
#include "app/models/vault_kind_spec.h"
#include "app/services/chat_store.h"
#include "app/services/vault_store.h"
#include "app/ui/app_icons.h"
#include "app/ui/composer/composer_icons.h"
#include "app/ui/vault/vault_paste.h"
#include "app/ui/vault/vault_presenters.h"
#include "base/clock.h"
#include "base/futures.h"
#include "base/guarded_continuation.h"

#include "mosswick/src/record_rows.h"
#include "mosswick/src/rename_sheet.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/sheet_menus.h"

#include <QPointer>

namespace app {

QList<VaultAddTile> vaultAddMenuTiles(const AppLocalizations& texts, const ClipboardProbe& probe)
{
    QList<VaultAddTile> tiles;
    // The photo, video, audio and clipboard image tiles borrow the colour of the file kind.
    const QString file = kVaultKindFile.toString();
    // A clipboard with nothing usable also lands in the text case through value_or(), which is why
    // that case asks for the target again before adding a tile.
    switch (vaultPasteTarget(probe).value_or(VaultPasteKind::text)) {
    case VaultPasteKind::image:
        tiles.append({kVaultAddPaste.toString(), icons::image(), vaultKindColor(file),
                      texts.vaultAddFromClipboardImage()});
        break;
    case VaultPasteKind::files:
        // Three files give the label with the number 3, a single one the label without a number.
        tiles.append({kVaultAddPaste.toString(), vaultKindIcon(file), vaultKindColor(file),
                      probe.fileCount > 1 ? texts.vaultAddFromClipboardFiles(probe.fileCount)
                                          : texts.vaultAddFromClipboardFile()});
        break;
    case VaultPasteKind::text:
        if (vaultPasteTarget(probe)) {
            // A named URI is presented as a link record, other text as a note; the label below
            // follows the same test.
            const QString kind = probe.hasNamedUri ? kVaultKindLinks.toString() : kVaultKindNote.toString();
            tiles.append({kVaultAddPaste.toString(), vaultKindIcon(kind), vaultKindColor(kind),
                          probe.hasNamedUri ? texts.vaultAddFromClipboardLink() : texts.vaultAddFromClipboardText()});
        }
        break;
    }
    // The tiles keep the order of vaultKindSpecs(), so a kind added there appears here too unless
    // it is skipped below.
    for (const VaultKindSpec& spec : vaultKindSpecs()) {
        if (spec.kind == kVaultKindTotp || spec.kind == kVaultKindPasskey) {
            continue;
        }
        tiles.append({spec.kind, vaultKindIcon(spec.kind), vaultKindColor(spec.kind),
                      vaultKindTitleOne(texts, spec.kind)});
    }
    tiles.append({kVaultAddPhoto.toString(), icons::image(), vaultKindColor(file), texts.vaultAddPhoto()});
    tiles.append({kVaultAddVideo.toString(), icons::movie(), vaultKindColor(file), texts.vaultAddVideo()});
    tiles.append({kVaultAddAudio.toString(), icons::mic(), vaultKindColor(file), texts.vaultAddAudio()});
    tiles.append({kVaultAddFolder.toString(), vaultFolderIcon(false), QColor::fromRgba(mosswick::kFolderIconColor),
                  texts.vaultAddFolder()});
    return tiles;
}

QFuture<std::optional<VaultAddChoice>> showVaultAddMenu(QWidget* context)
{
    const ClipboardProbe probe = probeClipboard();
    const auto texts = l10n(context);
    mosswick::AppBottomSheetTileMenu::Options o;
    o.title = texts->vaultAddTitle();
    o.alignment = mosswick::TileAlignment::start;
    for (const VaultAddTile& tile : vaultAddMenuTiles(*texts, probe)) {
        // The action goes in as the tile's value and comes back as the QString the sheet resolves
        // to.
        auto* item = new mosswick::AppBottomSheetTileItem(tile.icon, tile.color, tile.label, {}, QVariant(tile.action));
        item->setObjectName(tile.action);
        item->setAccessibleName(tile.label);
        o.tiles.push_back(item);
    }
    // Built up front without a parent; the builder below hands over this one widget, so it is good
    // for a single call.
    auto* menu = new mosswick::AppBottomSheetTileMenu(o);
    menu->setObjectName(QStringLiteral("vaultAddMenu"));
    return mosswick::showAppBottomSheet<QString>(context, [menu](QWidget*) { return menu; })
        .then(base::continuationContext(), [probe](const std::optional<QString>& action) {
            // Closing the sheet without a choice yields no action and so an empty result.
            return action ? std::optional(VaultAddChoice{*action, probe}) : std::nullopt;
        });
}

// The store is watched through a QPointer, but the clock is kept as a bare pointer and must
// outlive the sheet.
QFuture<std::optional<VaultFolder>> createVaultFolder(QWidget* context, VaultStore& store, const base::Clock& clock,
                                                      const std::optional<QString>& parentId)
{
    const auto texts = l10n(context);
    QPointer<VaultStore> guard(&store);
    const base::Clock* at = &clock;
    return mosswick::showRenameSheet(context, texts->vaultTitleLabel(), QString(), texts->vaultNewFolder())
        .then(base::continuationContext(),
              [guard, at, parentId](const std::optional<QString>& name) -> QFuture<std::optional<VaultFolder>> {
                  // A cancelled sheet, an empty name and a store destroyed in the meantime all end
                  // the same way: nothing is stored and the result is empty.
                  if (!name || name->isEmpty() || !guard) {
                      return base::readyFuture(std::optional<VaultFolder>());
                  }
                  // One reading serves both times, so a new folder starts with equal creation and
                  // update times.
                  const QDateTime now = at->now();
                  const VaultFolder folder(VaultFolder::Init{
                      .id = ChatStore::newId(*at),
                      .name = *name,
                      .parent = parentId,
                      .createdAt = now,
                      .updatedAt = now,
                  });
                  // The folder is returned once the store has finished writing it. If that fails,
                  // the inner continuation is skipped and the exception reaches the caller.
                  return guard->upsertFolder(folder).then(base::continuationContext(),
                                                          [folder]() { return std::optional(folder); });
              })
        .unwrap();
}

} // namespace app
