#pragma once

#include <QFuture>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <functional>

#include <optional>

namespace app {

class ClipboardScan;

enum class ShareStatus
{
    success,
    dismissed,
    unavailable,
};

[[nodiscard]] QString shareStatusName(ShareStatus status);

struct ShareRequest
{
    std::optional<QString> text;
    QStringList files;
    // Where the share was asked from, in global coordinates.
    std::optional<QRectF> anchor;
    // One shown name per file.
    QStringList fileNameOverrides;
};

struct ShareResult
{
    ShareStatus status = ShareStatus::unavailable;
    // What the platform answered, for the log.
    QString raw;
};

// The platform's share sheet.
class ShareService
{
public:
    virtual ~ShareService();
    [[nodiscard]] virtual QFuture<ShareResult> share(const ShareRequest& request) = 0;
};

// Puts the text on the system clipboard and remembers it as the application's own
// copy, so that the clipboard scan never offers it back as incoming.
void copyTextMarkedSeen(ClipboardScan& scan, const QString& text);

// Sharing on this desktop, which has no share sheet: a text is copied to the
// clipboard, files are shown in their folder.
class DesktopShareService final : public ShareService
{
public:
    using Reveal = std::function<void(const QString& path)>;
    // `reveal` shows a file selected in its folder (the file manager by default).
    explicit DesktopShareService(ClipboardScan& scan, Reveal reveal = {});
    [[nodiscard]] QFuture<ShareResult> share(const ShareRequest& request) override;

private:
    ClipboardScan& _scan;
    Reveal _reveal;
};

} // namespace app
