#include "app/ui/scan_qr.h"

#include "app/generated/localizations_scope.h"
#include "app/ui/biometric_prompt_gate.h"
#include "app/ui/shared_sheets.h"
#include "app/utils/error_text.h"
#include "base/guarded_continuation.h"
#include "quenby/src/qr_image_picker.h"

#include <QDebug>
#include <QPointer>

namespace app {

QFuture<std::optional<QString>> scanQr(QWidget* context, const QString& /*title: the camera screen's, to come*/)
{
    QPointer<QWidget> screen(context);
    const QString label = l10n(context)->qrOpenImageFile();
    // The file dialog takes the window's focus: a system prompt, so leaving meanwhile does not relock.
    const std::function<QFuture<quenby::QrImageScanResult>()> scan = [screen, label]() {
        return quenby::scanQrFromImage([screen, label]() { return quenby::pickQrImageFile(screen, label); });
    };
    return BiometricPromptGate::of(context)
        .run(scan)
        .then(base::continuationContext(),
              [screen](const quenby::QrImageScanResult& result) -> std::optional<QString> {
                  if (result.status == quenby::QrImageScanStatus::notFound && screen && screen->isVisible()) {
                      (void)showNoticeSheet(screen, l10n(screen)->qrNotFoundInImage());
                  }
                  return result.status == quenby::QrImageScanStatus::found ? result.text : std::nullopt;
              })
        .onFailed(base::continuationContext(), [screen](const QException& e) -> std::optional<QString> {
            const QString failure = errorText(std::make_exception_ptr(e));
            qDebug().noquote() << QString::fromUtf16(kScanQrFailedLog) + failure;
            if (screen && screen->isVisible()) {
                (void)showErrorSheet(screen, l10n(screen)->qrNotFoundInImage());
            }
            return std::nullopt;
        });
}

} // namespace app
