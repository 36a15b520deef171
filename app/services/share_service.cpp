/*
 * Text goes to the clipboard first, then each file is passed to the reveal callback, and the
 * future returned is already finished. Its raw string names the steps taken. The copy helper also
 * tells the clipboard scan about the text, so both happen in one call.
 */
#include "app/services/share_service.h"

#include "app/services/clipboard_scan.h"
#include "mosswick/src/files/file_helpers.h"

#include <QClipboard>
#include <QGuiApplication>

namespace app {

QString shareStatusName(ShareStatus status)
{
    switch (status) {
    case ShareStatus::success:
        return QStringLiteral("success");
    case ShareStatus::dismissed:
        return QStringLiteral("dismissed");
    case ShareStatus::unavailable:
        return QStringLiteral("unavailable");
    }
    return {};
}

ShareService::~ShareService() = default;

void copyTextMarkedSeen(ClipboardScan& scan, const QString& text)
{
    if (auto* clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(text);
    }
    scan.markSeen(text);
}

DesktopShareService::DesktopShareService(ClipboardScan& scan, Reveal reveal)
    : _scan(scan), _reveal(reveal ? std::move(reveal) : Reveal([](const QString& path) {
          mosswick::revealInFileManager(path, true);
      }))
{}

QFuture<ShareResult> DesktopShareService::share(const ShareRequest& request)
{
    QStringList done;
    if (request.text && !request.text->isEmpty()) {
        copyTextMarkedSeen(_scan, *request.text);
        done << QStringLiteral("copied");
    }
    for (const QString& file : request.files) {
        _reveal(file);
    }
    if (!request.files.isEmpty()) {
        done << QStringLiteral("revealed");
    }
    // An empty text counts as no text, so a request with one and no files ends here.
    if (done.isEmpty()) {
        return QtFuture::makeReadyFuture(ShareResult{ShareStatus::unavailable, QStringLiteral("nothing to share")});
    }
    // A text with two files gives "copied+revealed": the files add one word however many there
    // are.
    return QtFuture::makeReadyFuture(ShareResult{ShareStatus::success, done.join(QLatin1Char('+'))});
}

} // namespace app
