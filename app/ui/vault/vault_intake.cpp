/*
 * Turns text from outside into vault records, trying it as an otpauth link first and, for
 * transfers, as a passkey text after that. Scanned and transferred texts both pass through
 * addTotpFromOtpauth, whose boolean says whether the text was an otpauth link, not whether a
 * record came of it; callers use it to choose between stopping and going on. The work is chained
 * on futures, so each step that needs the widget again holds it in a QPointer and checks it first.
 * The services are copied into the continuations, but their store and clock are references and
 * must outlive the pending work.
 */
#include "app/ui/vault/vault_intake.h"

#include "app/generated/app_localizations.h"
#include "app/generated/localizations_scope.h"
#include "app/services/vault_store.h"
#include "app/ui/app_icons.h"
#include "app/ui/scan_qr.h"
#include "app/ui/shared_sheets.h"
#include "app/ui/vault/vault_presenters.h"
#include "app/ui/vault/vault_record_sheet.h"
#include "app/ui/vault/vault_totp.h"
#include "base/futures.h"
#include "base/guarded_continuation.h"

#include "mosswick/src/sheet_host.h"
#include "mosswick/src/sheet_menus.h"

#include <QPointer>

namespace app {

namespace {

// The colours of the section's two add tiles.
constexpr QRgb kScanTileColor = 0xFF326AFB;
constexpr QRgb kManualTileColor = 0xFFAB23D8;

// Travels through the menu as an int in each tile's QVariant and is cast back when the sheet
// closes.
enum class TotpAddChoice
{
    scan,
    manual,
};

} // namespace

QFuture<bool> addTotpFromOtpauth(QWidget* context, const VaultIntakeServices& services, const QString& text)
{
    QPointer<QWidget> guard(context);
    // Fetched up front because the continuation may run after the widget is gone.
    const auto texts = l10n(context);
    return takeOtpauthLink(services.store, *texts, services.clock, text)
        .then(base::continuationContext(), [guard, services, texts](const OtpauthIntake& intake) {
            // With the widget gone nothing can be shown, yet the caller still learns whether the
            // text was an otpauth link.
            if (!intake.otpauth || !guard) {
                return intake.otpauth;
            }
            // An error takes precedence over a record id, so a faulty link never opens a card.
            if (intake.errorCode) {
                (void)showErrorSheet(guard, otpauthErrorText(*texts, *intake.errorCode));
            } else if (intake.recordId && services.openCard) {
                services.openCard(guard, *intake.recordId);
            }
            // A faulty link also gives true: its error has been shown, and callers must not try
            // the text as something else.
            return true;
        });
}

QFuture<void> addTotpManually(QWidget* context)
{
    // The sheet's optional result is dropped; callers only learn that it has finished.
    return showVaultRecordSheet(context, kVaultKindTotp.toString())
        .then(base::continuationContext(), [](const std::optional<QString>&) {});
}

QFuture<void> addTotpByScan(QWidget* context, const VaultIntakeServices& services)
{
    QPointer<QWidget> guard(context);
    const auto texts = l10n(context);
    return scanQr(context, texts->scanAddressTitle())
        .then(base::continuationContext(),
              [guard, services, texts](const std::optional<QString>& text) -> QFuture<void> {
                  // No text from the scanner ends the flow silently, without an error sheet.
                  if (!text || !guard) {
                      return base::readyFuture();
                  }
                  return addTotpFromOtpauth(guard, services, *text)
                      .then(base::continuationContext(), [guard, texts](bool took) {
                          // Only a text that is no otpauth link gets this message; a faulty link
                          // has already shown its own, so two sheets never stack up.
                          if (!took && guard) {
                              (void)showErrorSheet(guard, texts->qrNoOtpauth());
                          }
                      });
              })
        .unwrap();
}

void addTotpEntry(QWidget* context, const VaultIntakeServices& services)
{
    const auto texts = l10n(context);
    mosswick::AppBottomSheetTileMenu::Options o;
    o.title = texts->vaultKindOneTimeCode();
    o.alignment = mosswick::TileAlignment::center;
    auto* scan = new mosswick::AppBottomSheetTileItem(icons::qrCodeScanner(), QColor::fromRgba(kScanTileColor),
                                                      texts->scanQrAction(), {},
                                                      QVariant(static_cast<int>(TotpAddChoice::scan)));
    scan->setObjectName(QStringLiteral("vaultTotpScanTile"));
    auto* manual = new mosswick::AppBottomSheetTileItem(icons::keyboard(), QColor::fromRgba(kManualTileColor),
                                                        texts->vaultTotpEnterManually(), {},
                                                        QVariant(static_cast<int>(TotpAddChoice::manual)));
    manual->setObjectName(QStringLiteral("vaultTotpManualTile"));
    o.tiles = {scan, manual};
    auto* menu = new mosswick::AppBottomSheetTileMenu(o);
    menu->setObjectName(QStringLiteral("vaultTotpAddMenu"));
    QPointer<QWidget> guard(context);
    (void)mosswick::showAppBottomSheet<int>(context, [menu](QWidget*) { return menu; })
        .then(base::continuationContext(), [guard, services](const std::optional<int>& choice) {
            // The choice is empty when the sheet closes without a tile being picked.
            if (!choice || !guard) {
                return;
            }
            if (static_cast<TotpAddChoice>(*choice) == TotpAddChoice::manual) {
                (void)addTotpManually(guard);
            } else {
                (void)addTotpByScan(guard, services);
            }
        });
}

// For example, a faulty otpauth link yields true at the first step and never reaches the passkey
// intake, while other text goes on to it if one is set.
QFuture<bool> addVaultFromTransfer(QWidget* context, const VaultIntakeServices& services, const QString& text)
{
    QPointer<QWidget> guard(context);
    return addTotpFromOtpauth(context, services, text)
        .then(base::continuationContext(),
              [guard, services, text](bool took) -> QFuture<bool> {
                  // True is also the answer when the widget has gone, so it does not prove that
                  // the text was taken.
                  if (took || !guard) {
                      return base::readyFuture(true);
                  }
                  if (!services.addPasskeyFromTransfer) {
                      return base::readyFuture(false);
                  }
                  return services.addPasskeyFromTransfer(guard, text);
              })
        .unwrap();
}

} // namespace app
