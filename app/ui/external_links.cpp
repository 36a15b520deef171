/*
 * Opens links with the launcher of the screen's services or else with the desktop's. Links from
 * other people enter through openForeignLink, which sorts them with foreignLinkAction and puts a
 * question before some of them. Whatever is to be opened ends in openLinkExternally, which parses
 * the link itself and turns a failure into an error sheet instead of a failed future.
 */
#include "app/ui/external_links.h"

#include "app/generated/localizations_scope.h"
#include "app/models/link_policy.h"
#include "app/ui/screen_services.h"
#include "app/ui/shared_sheets.h"
#include "mosswick/src/markdown/markdown_spans.h"
#include "mosswick/src/text_view.h"

#include <QDebug>
#include <QDesktopServices>
#include <QPointer>

#include <exception>

namespace app {

namespace {

bool launch(const QWidget* context, const QUrl& url)
{
    const ScreenServices* services = ScreenServices::find(context);
    return services && services->launchUrl ? services->launchUrl(url) : QDesktopServices::openUrl(url);
}

void logFailure(const QString& url, const QString& error)
{
    qDebug().noquote() << QString::fromUtf16(kOpenLinkFailedLog) + url + QStringLiteral(") failed: ") + error;
}

} // namespace

ForeignLinkAction foreignLinkAction(const QString& link)
{
    if (!parseExternalLink(link)) {
        return ForeignLinkAction::invalid;
    }
    // The message renderer's own rule, so that a link looks and acts the same everywhere.
    return mosswick::MessageMarkdownRender::opensDirectly(link) ? ForeignLinkAction::open : ForeignLinkAction::ask;
}

QFuture<void> openLinkExternally(QWidget* context, const QString& url)
{
    QPointer<QWidget> guard(context);
    // Stays false when the link does not parse, the launcher refuses it or the launcher throws, so
    // these cases share the one error sheet below.
    bool opened = false;
    if (const auto parsed = parseExternalLink(url)) {
        try {
            opened = launch(context, *parsed);
        } catch (const std::exception& e) {
            logFailure(url, QString::fromUtf8(e.what()));
        }
    }
    if (!opened && guard) {
        (void)showErrorSheet(guard, l10n(guard)->linkOpenFailed());
    }
    return QtFuture::makeReadyFuture();
}

QFuture<void> openForeignLink(QWidget* context, const QString& url)
{
    // An invalid link goes this way too: it fails to parse there, and the user sees the error
    // sheet instead of a question about a link that cannot open.
    if (foreignLinkAction(url) != ForeignLinkAction::ask) {
        return openLinkExternally(context, url);
    }
    // The whole address, left to right, so that nothing of it hides behind a label.
    auto* address = new mosswick::TextView(url);
    address->setObjectName(QStringLiteral("foreignLinkAddress"));
    address->setForceLeftToRight(true);
    YesNoOptions o;
    o.content = address;
    QPointer<QWidget> guard(context);
    return showYesNoSheet(context, l10n(context)->linkOpenConfirmTitle(), o)
        .then(QtFuture::Launch::Sync, [guard, url](const std::optional<bool>& answer) {
            // An empty optional is not equal to true, so only an explicit yes opens the link.
            if (answer == true && guard) {
                (void)openLinkExternally(guard, url);
            }
        });
}

} // namespace app
