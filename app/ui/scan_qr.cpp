/*
 * Reads a QR code by the camera screen when the window has scan services, and otherwise from a
 * picked image file. Both ways answer with a future text, empty when there is none. The image path
 * turns a failed read into an error sheet and an empty answer.
 */
#include "app/ui/scan_qr.h"

#include "app/generated/localizations_scope.h"
#include "app/ui/biometric_prompt_gate.h"
#include "app/ui/shared_sheets.h"
#include "app/ui/vault/vault_files.h"
#include "app/utils/error_text.h"
#include "base/guarded_continuation.h"
#include "quenby/src/qr_image_picker.h"

#include <QDebug>
#include <QPointer>

namespace app {

// Parented to the top-level window even when given an inner widget, because find searches that
// window's direct children. The widget must not be null.
ScanQrServices::ScanQrServices(QWidget* window, ScanQrScreenServices services)
    : QObject(window->window()), _services(std::move(services))
{}

ScanQrServices* ScanQrServices::find(const QWidget* context)
{
    if (!context) {
        return nullptr;
    }
    // A widget inside a separate dialog searches that dialog, not the window that owns it.
    return context->window()->findChild<ScanQrServices*>(QString(), Qt::FindDirectChildrenOnly);
}

QFuture<std::optional<QString>> pickQrImageThroughDialogs(QWidget* context)
{
    return pickImageFromGalleryOrDisk(context).then(
        base::continuationContext(), [](const std::optional<VaultPickedFile>& picked) -> std::optional<QString> {
            return picked ? std::optional<QString>(picked->path) : std::nullopt;
        });
}

namespace {

// Without the camera's services: an image file only.
QFuture<std::optional<QString>> scanImageOnly(QWidget* context)
{
    QPointer<QWidget> screen(context);
    return quenby::scanQrFromImage([screen]() { return pickQrImageThroughDialogs(screen); })
        .then(base::continuationContext(),
              [screen](const quenby::QrImageScanResult& result) -> std::optional<QString> {
                  // Only an image without a code is reported; other results without text end
                  // silently. The sheet is skipped if the screen has gone or is hidden meanwhile.
                  if (result.status == quenby::QrImageScanStatus::notFound && screen && screen->isVisible()) {
                      (void)showErrorSheet(screen, l10n(screen)->qrNotFoundInImage());
                  }
                  if (result.status != quenby::QrImageScanStatus::found || !result.text) {
                      return std::nullopt;
                  }
                  // For example, " ABC " gives "ABC"; text of white space alone gives an empty
                  // string, not an absent value.
                  return result.text->trimmed();
              })
        .onFailed(base::continuationContext(), [screen](const QException& e) -> std::optional<QString> {
            const QString failure = errorText(std::make_exception_ptr(e));
            // The cause goes to the log only, while the user sees the same message as for an image
            // without a code.
            qDebug().noquote() << QString::fromUtf16(kScanQrFailedLog) + failure;
            if (screen && screen->isVisible()) {
                (void)showErrorSheet(screen, l10n(screen)->qrNotFoundInImage());
            }
            return std::nullopt;
        });
}

} // namespace

QFuture<std::optional<QString>> scanQr(QWidget* context, const QString& title)
{
    // The title matters only on this path; a null context finds no services and falls through to
    // the image.
    if (ScanQrServices* services = ScanQrServices::find(context)) {
        return showScanQrScreen(context, title, services->services());
    }
    return scanImageOnly(context);
}

} // namespace app
