/*
 * Connects one record to the sheets and writes a user can start from it: deleting, showing a QR
 * code, sharing, and the callbacks that lists and cards call. The share callback leads to the
 * share menu, which splits file records from the rest and takes its general items from the code
 * that also serves shares of several records. Callbacks run long after they are made, so those
 * that need the screen hold it in a QPointer and check it first. The store, clipboard, clock and
 * secure store are held by address or reference and must outlive the callbacks.
 */
#include "app/ui/vault/vault_record_menus.h"

#include "app/generated/app_localizations.h"
#include "app/generated/localizations_scope.h"
#include "app/models/vault_kind_spec.h"
#include "app/services/vault_clipboard.h"
#include "app/services/vault_store.h"
#include "app/ui/app_icons.h"
#include "app/ui/app_images.h"
#include "app/ui/passkey_transfer.h"
#include "app/ui/shared_sheets.h"
#include "app/ui/vault/vault_files.h"
#include "app/ui/vault/vault_presenters.h"
#include "app/ui/vault/vault_record_share.h"
#include "app/ui/vault/vault_record_sheet.h"
#include "app/ui/vault/vault_screen.h"
#include "app/ui/vault/vault_screen_state.h"
#include "app/ui/vault/vault_totp.h"
#include "app/utils/error_text.h"
#include "base/futures.h"
#include "base/guarded_continuation.h"

#include "mosswick/src/qr_sheet.h"
#include "mosswick/src/rename_sheet.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/sheet_menus.h"
#include "mosswick/src/theme.h"

#include <QDebug>
#include <QPointer>

namespace app {

namespace {

// For writes started from a menu tap, where no caller waits: a failure ends up in the debug log,
// as in "[Vault] decrypt and save failed: ...". The pointer in what is kept until then, so pass a
// string literal.
void logWrite(QFuture<void> write, const char* what)
{
    (void)write.onFailed(base::continuationContext(), [what](const QException& error) {
        qDebug().noquote() << QStringLiteral("[Vault] ") + QString::fromLatin1(what) + QStringLiteral(" failed: ") +
                                  errorText(error);
    });
}

} // namespace

// The returned future follows the deletion itself, not just the answer: the continuation returns
// the store's future and unwrap flattens the two into one.
QFuture<void> deleteVaultRecord(QWidget* context, VaultStore& store, const VaultRecord& record)
{
    const auto texts = l10n(context);
    YesNoOptions o;
    o.message = texts->vaultDeleteMessage();
    o.confirmColor = QColor::fromRgba(mosswick::AppColors::danger);
    // The store may be destroyed while the question is open, so it is watched too, and the record
    // is copied into the continuation.
    QPointer<VaultStore> guard(&store);
    return showYesNoSheet(context, texts->vaultDeleteQuestion(), o)
        .then(base::continuationContext(),
              [guard, record](const std::optional<bool>& yes) {
                  // An empty optional is not equal to true, so an unanswered question deletes
                  // nothing, just like a no.
                  if (yes != true || !guard) {
                      return base::readyFuture();
                  }
                  return guard->deleteWithBlob(record);
              })
        .unwrap();
}

QFuture<void> showVaultTotpQrSheet(QWidget* context, const VaultRecord& record)
{
    const auto texts = l10n(context);
    const std::optional<mosswick::TotpParams> params = vaultTotpParamsOf(record);
    // Without usable parameters there is nothing to encode, so the error sheet takes the place of
    // the QR sheet and its future is returned instead.
    if (!params) {
        return showErrorSheet(context, texts->vaultTotpErrorSecret());
    }
    // The otpauth link contains the secret, so whoever scans it can make the same codes; that is
    // why the warning text goes with it.
    return mosswick::showQrSheet(context, params->toUri(), texts->vaultTotpShowQr(), texts->vaultTotpQrWarning());
}

void showVaultRecordShareMenu(QWidget* context, const VaultRecordMenuServices& services, const VaultRecord& record,
                              std::function<void()> beforeChat)
{
    const auto texts = l10n(context);
    QPointer<QWidget> guard(context);
    std::vector<QWidget*> items;
    const VaultKindSpec* spec = vaultKindSpec(record.kind());
    // An unknown kind has no spec and is treated as an ordinary record, so it still gets the
    // general share items.
    const bool file = spec && spec->isFile;
    if (file) {
        // The menu items capture this by value, because the local and the services parameter may
        // be gone by the time of the tap.
        const VaultFileServices files{services.store, services.archive, services.clock, services.reveal};
        if (services.send) {
            // Copied out of the optional for the same reason: the item must not look back into the
            // caller's services.
            const VaultSendServices send = *services.send;
            items.push_back(vaultShareMenuItem(
                svgAssetIcon(QString::fromUtf16(kMessagesIconOutline)), texts->sendToPeerAction(),
                QStringLiteral("vaultSendFileToPeer"), [guard, files, send, record]() {
                    if (guard) {
                        logWrite(sendVaultFileToPeer(guard, files, send, record), "send to a conversation");
                    }
                }));
        }
        // The lambda keeps the address of the store itself. Capturing the services parameter by
        // reference would leave it dangling after this function returns.
        SecureStore* secure = &services.secure;
        items.push_back(vaultShareMenuItem(
            svgAssetIcon(QString::fromUtf16(kDecryptIconOutline)), texts->decryptAndSaveAction(),
            QStringLiteral("vaultDecryptAndSave"), [guard, files, secure, record]() {
                if (guard) {
                    logWrite(exportVaultFileRecord(guard, files, *secure, record), "decrypt and save");
                }
            }));
        items.push_back(new mosswick::AppBottomSheetMenuDivider);
        items.push_back(vaultShareMenuItem(vaultFolderOpenIcon(), texts->showInFolder(),
                                           QStringLiteral("vaultShowInFolder"), [guard, files, record]() {
                                               if (guard) {
                                                   (void)revealVaultFile(guard, files, record);
                                               }
                                           }));
    } else {
        if (record.kind() == kVaultKindPasskey) {
            items.push_back(vaultShareMenuItem(icons::qrCode(), texts->vaultTotpShowQr(),
                                               QStringLiteral("vaultPasskeyShowQr"), [guard, record]() {
                                                   if (guard) {
                                                       (void)showVaultPasskeyQrSheet(guard, record);
                                                   }
                                               }));
        }
        // A record has one kind, so at most one of the two QR items appears, and it stands above
        // the general items.
        if (record.kind() == kVaultKindTotp) {
            items.push_back(vaultShareMenuItem(icons::qrCode(), texts->vaultTotpShowQr(),
                                               QStringLiteral("vaultTotpShowQr"), [guard, record]() {
                                                   if (guard) {
                                                       (void)showVaultTotpQrSheet(guard, record);
                                                   }
                                               }));
        }
        const VaultShareServices share{services.secure, services.clock, services.send};
        // A list of one record goes through the same items as a selection of many. The callback is
        // moved because this is its last use here.
        for (QWidget* item : vaultShareMenuItems(context, share, {record}, std::move(beforeChat))) {
            items.push_back(item);
        }
    }
    // The menu is built before the sheet opens, and the builder below just hands over this one
    // widget.
    auto* menu = new mosswick::AppBottomSheetMenu(items);
    menu->setObjectName(file ? QStringLiteral("vaultFileShareMenu") : QStringLiteral("vaultShareMenu"));
    (void)mosswick::showAppBottomSheet(context, [menu](QWidget*) { return menu; });
}

// Builds the callbacks without running any of them. Pointers are taken out of services first,
// since the struct may be a temporary of the caller while the objects it refers to live on.
VaultRecordActionServices vaultRecordActionServices(QWidget* context, const VaultRecordMenuServices& services)
{
    QPointer<QWidget> guard(context);
    VaultStore* store = &services.store;
    VaultClipboard* clipboard = &services.clipboard;
    const base::Clock* clock = &services.clock;
    VaultRecordActionServices a{services.clock};
    a.copyValue = [guard](const QString& label, const QString& value) {
        if (guard) {
            (void)copyVaultValue(guard, label, value, true);
        }
    };
    // The shared pointer is copied, so the list of recent codes lives as long as the callback. It
    // may be null, and then nothing is marked.
    a.markTotpUsed = [recents = services.recents](const VaultRecord& record) {
        if (recents) {
            recents->mark(record.id());
        }
    };
    a.editRecord = [guard](const VaultRecord& record) -> QFuture<void> {
        if (!guard) {
            return base::readyFuture();
        }
        // The editor's future carries an optional string; the empty continuation drops it so that
        // the result fits the void future of this callback.
        return showVaultRecordEditor(guard, record).then(base::continuationContext(),
                                                          [](const std::optional<QString>&) {});
    };
    // The lambda handed over is the question for the new name, called with the name's base and its
    // suffix. The screen is checked there, right before the sheet opens, and an empty answer is
    // returned if it is gone. The suffix goes into the sheet's options, apart from the base text.
    a.renameRecord = [guard, store, clock](const VaultRecord& record) {
        return renameVaultRecord(*store, *clock, record,
                                 [guard](const QString& base, const std::optional<QString>& suffix) {
                                     if (!guard) {
                                         return base::readyFuture(std::optional<QString>());
                                     }
                                     const auto texts = l10n(guard);
                                     mosswick::RenameSheetOptions o;
                                     o.suffixText = suffix;
                                     return mosswick::showRenameSheet(guard, texts->vaultTitleLabel(), base,
                                                                      texts->rename(), o);
                                 });
    };
    // The services are captured by value, so the copy's reference members still point at the same
    // store and clipboard.
    a.share = [guard, services](const VaultRecord& record, std::function<void()> beforeChat) {
        if (guard) {
            showVaultRecordShareMenu(guard, services, record, std::move(beforeChat));
        }
    };
    a.setDefault = [store](const QString& recordId, bool flag) {
        QFuture<void> write = store->setDefaultForKind(recordId, flag);
        logWrite(write, "default");
        return write;
    };
    // Just the record's id is handed over, not its content.
    a.buffer = [clipboard](const QString& recordId, bool cut) {
        if (cut) {
            clipboard->cut(recordId);
        } else {
            clipboard->copy(recordId);
        }
    };
    a.deleteRecord = [guard, store](const VaultRecord& record) {
        // With the screen gone there is no place to ask, so nothing is deleted and the future is
        // already finished.
        return guard ? deleteVaultRecord(guard, *store, record) : base::readyFuture();
    };
    return a;
}

} // namespace app
