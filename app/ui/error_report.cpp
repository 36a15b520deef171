/*
 * Builds a mail link from the support address, a subject and a body, and hands it to
 * openLinkExternally.
 */
#include "app/ui/error_report.h"

#include "app/ui/external_links.h"
#include "fenwold/src/update_check.h"

#include <QUrl>

namespace app {

QString supportAddress()
{
    return QStringLiteral("support@") + fenwold::kProductSiteHost.toString();
}

QString supportMailto(const QString& body, const QString& subject)
{
    // Left readable by the encoding, as letters and digits are. An ampersand is not among them:
    // "a&b" becomes "a%26b", so a body cannot begin another field of the link.
    const QByteArray kept = QByteArrayLiteral("-_.!~*'()");
    return QStringLiteral("mailto:") + supportAddress() + QStringLiteral("?subject=") +
           QString::fromLatin1(QUrl::toPercentEncoding(subject, kept)) + QStringLiteral("&body=") +
           QString::fromLatin1(QUrl::toPercentEncoding(body, kept));
}

QFuture<void> openErrorReportEmail(QWidget* context, const QString& details)
{
    const QString body = QStringLiteral("Error details:\n") + details +
                         QStringLiteral("\n\nPlease describe what you were doing:\n\n");
    return openLinkExternally(context, supportMailto(body, QStringLiteral("Quillvane: error report")));
}

} // namespace app
