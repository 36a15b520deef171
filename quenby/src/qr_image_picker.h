#pragma once

#include "quenby/src/qr_image_decoder.h"

#include <QFuture>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace quenby {

enum class QrImageScanStatus
{
    cancelled,
    notFound,
    found,
};

struct QrImageScanResult
{
    QrImageScanStatus status = QrImageScanStatus::cancelled;
    // Only with `found`, exactly as the code holds it.
    std::optional<QString> text;
};

// The one filter of the image open dialog.
struct QrImageTypeGroup
{
    QString label;
    QStringList mimeTypes;
    QStringList extensions;
    QStringList uniformTypeIdentifiers;

    // The dialog's form: "label (*.jpg *.jpeg ...)".
    [[nodiscard]] QString nameFilter() const;
};

[[nodiscard]] QrImageTypeGroup qrImageTypeGroup(const QString& label);

// The open dialog for one image file, window-modal over `parent`'s window; the
// picked path, or none when cancelled.
[[nodiscard]] QFuture<std::optional<QString>> pickQrImageFile(QWidget* parent, const QString& label);

// Yields a picked file's path, or none.
using QrImagePicker = std::function<QFuture<std::optional<QString>>()>;
using QrImageFileDecoder = std::function<QFuture<std::optional<QString>>(const QString& path)>;

// Picks a file and reads its code. A file that cannot be read fails the future.
[[nodiscard]] QFuture<QrImageScanResult> scanQrFromImage(QrImagePicker picker, QrImageFileDecoder decode = {});

} // namespace quenby
