#pragma once

#include <QFuture>
#include <QString>
#include <QWidget>

#include <optional>

// Reading a QR code, the one way every screen does it.
namespace app {

inline constexpr char16_t kScanQrFailedLog[] = u"[scanQr] reading the image failed: ";

// Reads a QR code and gives its text exactly as the code holds it, or nothing
// when the user cancelled or no code was read (a notice then says so). For now
// the code comes from an image file the user picks; `title` names the scan.
[[nodiscard]] QFuture<std::optional<QString>> scanQr(QWidget* context, const QString& title);

} // namespace app
