#pragma once

#include "app/ui/scan_qr_screen.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QWidget>

#include <optional>

// Reading a QR code, the one way every screen does it.
namespace app {

inline constexpr char16_t kScanQrFailedLog[] = u"[scanQr] reading the image failed: ";

// What the scan screen of a window uses. The root installs one on its window (it
// lives as the window's child); without one, a scan reads an image file only.
class ScanQrServices final : public QObject
{
    Q_OBJECT

public:
    ScanQrServices(QWidget* window, ScanQrScreenServices services);

    [[nodiscard]] static ScanQrServices* find(const QWidget* context);
    [[nodiscard]] ScanQrScreenServices& services() noexcept { return _services; }

private:
    ScanQrScreenServices _services;
};

// The path of the image the vault's image picker gives.
[[nodiscard]] QFuture<std::optional<QString>> pickQrImageThroughDialogs(QWidget* context);

// Reads a QR code with the camera or from an image file and gives its text
// trimmed of white space at both ends, or nothing when the user left without one.
// `title` is the hint above the aiming window.
[[nodiscard]] QFuture<std::optional<QString>> scanQr(QWidget* context, const QString& title);

} // namespace app
