/*
 * Takes passkey links into the vault and shows a record's passkey as a link in a QR code. The
 * passkey service does the storing and reports an outcome, which becomes either a record id or an
 * error sheet; the entry point for arbitrary text builds on that import and opens the record's
 * card. The calling widget is held through a guarded pointer, since it may be gone by the time the
 * service answers.
 */
#include "app/ui/passkey_transfer.h"

#include "app/generated/localizations_scope.h"
#include "app/services/passkey_service.h"
#include "app/services/passkey_transfer.h"
#include "app/ui/shared_sheets.h"

#include "base/futures.h"
#include "base/guarded_continuation.h"
#include "mosswick/src/qr_sheet.h"

#include <QPointer>

namespace app {

QFuture<std::optional<QString>> importPasskeyTransfer(QWidget* context, PasskeyService& passkeys,
                                                      const QString& text)
{
    QPointer<QWidget> guard(context);
    return passkeys.importTransfer(text).then(
        base::continuationContext(), [guard](const PasskeyTransferImport& taken) -> std::optional<QString> {
            switch (taken.outcome) {
            case PasskeyTransferImportOutcome::notALink:
                return std::nullopt;
            case PasskeyTransferImportOutcome::malformed:
                if (guard) {
                    (void)showErrorSheet(guard, l10n(guard)->vaultPasskeyTransferMalformed());
                }
                return std::nullopt;
            case PasskeyTransferImportOutcome::otherProfile:
                if (guard) {
                    (void)showErrorSheet(guard, l10n(guard)->vaultPasskeyTransferOtherProfile());
                }
                return std::nullopt;
            // Both outcomes give the id, so taking in the same link twice leads to the same card
            // instead of an error.
            case PasskeyTransferImportOutcome::alreadyStored:
            case PasskeyTransferImportOutcome::stored:
                return taken.recordId;
            }
            return std::nullopt;
        });
}

QFuture<bool> addPasskeyFromTransfer(QWidget* context, PasskeyService& passkeys, const QString& text,
                                     OpenRecordCard openCard)
{
    // Other text is turned away before the service is asked, so the caller can still treat it as
    // something else.
    if (!looksLikePasskeyTransfer(text)) {
        return base::readyFuture(false);
    }
    QPointer<QWidget> guard(context);
    return importPasskeyTransfer(context, passkeys, text)
        .then(base::continuationContext(), [guard, openCard](const std::optional<QString>& id) {
            if (id && guard && openCard) {
                openCard(guard, *id);
            }
            // True also for a malformed link or one of another profile: the text was recognised,
            // and the import dealt with the error.
            return true;
        });
}

QFuture<void> showVaultPasskeyQrSheet(QWidget* context, const VaultRecord& record)
{
    const auto texts = l10n(context);
    return mosswick::showQrSheet(context, PasskeyService::transferOf(record).toUri(), texts->vaultTotpShowQr(),
                                 texts->vaultPasskeyQrWarning());
}

} // namespace app
