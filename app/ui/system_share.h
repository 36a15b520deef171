#pragma once

#include <QFuture>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

// Copying and sharing from a screen.
namespace app {

inline constexpr char16_t kShareLog[] = u"[Share] status=";
// How long the relock stays held after a completed share: the share target may
// still hold the focus for a moment.
inline constexpr int kShareHoldMsAtOnceRelock = 2000;
inline constexpr int kShareHoldMs = 5000;

// Puts the text on the clipboard, marks it as the application's own copy for the
// clipboard scan, then shows the toast (centred over `toastCenterOver`, global
// coordinates) while the context is still shown.
QFuture<void> copyToClipboard(QWidget* context, const QString& text, const QString& toastText,
                              std::optional<QRectF> toastCenterOver = std::nullopt);

// How an address text is shared here: copied, with the toast `addressCopied`.
QFuture<void> shareAddressText(QWidget* context, const QString& text);

struct ShareContent
{
    std::optional<QString> text;
    QStringList files;
    QStringList fileNameOverrides;
};

// Shares through the window's share service, held as a system prompt so that
// leaving the window meanwhile does not relock. True when something was shared,
// false when the user dismissed it; a failure of the service fails the result.
QFuture<bool> systemShare(QWidget* context, ShareContent content);

// Where the share is asked from, in global coordinates: the button under the last
// press (a 1 × 1 box at the press when none), else the context's own box.
[[nodiscard]] std::optional<QRectF> shareAnchor(const QWidget* context);

} // namespace app
