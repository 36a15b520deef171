/*
 * Lets the user choose an image file and reports what its QR code says. pickQrImageFile turns the
 * signals of a non-blocking file dialog into a future, and scanQrFromImage chains that future to a
 * decoder and maps the outcome to cancelled, notFound or found. Picker and decoder are passed in
 * as functions, so the chain itself depends on neither the dialog nor the file system.
 */
#include "quenby/src/qr_image_picker.h"

#include <QFileDialog>
#include <QPointer>
#include <QPromise>

#include <memory>

namespace quenby {

namespace {

const QStringList& imageExtensions()
{
    static const QStringList kExtensions{
        QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("png"),  QStringLiteral("gif"),
        QStringLiteral("webp"), QStringLiteral("heic"), QStringLiteral("heif"), QStringLiteral("bmp"),
    };
    return kExtensions;
}

} // namespace

QString QrImageTypeGroup::nameFilter() const
{
    // Label "Images" with extensions jpg and png gives "Images (*.jpg *.png)", the form
    // QFileDialog parses.
    QStringList patterns;
    for (const QString& extension : extensions) {
        patterns.push_back(QStringLiteral("*.") + extension);
    }
    return label + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

QrImageTypeGroup qrImageTypeGroup(const QString& label)
{
    return {label, {QStringLiteral("image/*")}, imageExtensions(), {QStringLiteral("public.image")}};
}

QFuture<std::optional<QString>> pickQrImageFile(QWidget* parent, const QString& label)
{
    // Shared because the copies of `settle` held by the three connections outlive this call and
    // must complete the same promise.
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    promise->start();
    QFuture<std::optional<QString>> future = promise->future();

    auto* dialog = new QFileDialog(parent ? parent->window() : nullptr);
    // Deletion on close is what makes `destroyed` fire, the signal that settles the future when no
    // other did.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(qrImageTypeGroup(label).nameFilter());
    auto settle = [promise](std::optional<QString> path) {
        // The first outcome wins. After a pick the dialog is still destroyed, and that later call
        // must not add a second result.
        if (promise->future().isFinished()) {
            return;
        }
        promise->addResult(std::move(path));
        promise->finish();
    };
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [settle](const QString& path) { settle(path.isEmpty() ? std::nullopt : std::optional(path)); });
    // Rejected, or closed in any other way: nothing picked.
    QObject::connect(dialog, &QObject::destroyed, [settle]() { settle(std::nullopt); });
    QObject::connect(dialog, &QDialog::rejected, dialog, [settle]() { settle(std::nullopt); });
    // Returns at once; the future completes later from the event loop.
    dialog->open();
    return future;
}

QFuture<QrImageScanResult> scanQrFromImage(QrImagePicker picker, QrImageFileDecoder decode)
{
    if (!decode) {
        decode = [](const QString& path) { return decodeQrFromImageFile(path); };
    }
    // The continuation itself returns a future, so unwrap flattens the two levels and carries an
    // exception from either through to the caller. `picker` must hold a function, since calling an
    // empty one throws.
    return picker()
        .then(QtFuture::Launch::Sync,
              [decode](std::optional<QString> path) -> QFuture<QrImageScanResult> {
                  if (!path) {
                      return QtFuture::makeReadyFuture(QrImageScanResult{});
                  }
                  // With a synchronous launch this runs on the thread that completes the decoding,
                  // possibly a worker, so it must not touch widgets. A failed decode skips it and
                  // fails the result.
                  return decode(*path).then(QtFuture::Launch::Sync, [](std::optional<QString> text) {
                      if (!text) {
                          return QrImageScanResult{QrImageScanStatus::notFound, std::nullopt};
                      }
                      return QrImageScanResult{QrImageScanStatus::found, std::move(text)};
                  });
              })
        .unwrap();
}

} // namespace quenby
