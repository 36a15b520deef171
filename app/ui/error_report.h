#pragma once

#include <QFuture>
#include <QString>
#include <QWidget>

// Reports to the maker's support as new e-mail messages in the user's mail
// program; the application sends nothing itself.
namespace app {

// The support address on the product's site.
[[nodiscard]] QString supportAddress();

// A mail link to the support address with the subject and the body, each
// percent-encoded except ASCII letters, digits and -_.!~*'().
[[nodiscard]] QString supportMailto(const QString& body, const QString& subject);

// The error report: the details (a failure's text and type, nothing else) in
// the body, opened with openLinkExternally; no question first.
QFuture<void> openErrorReportEmail(QWidget* context, const QString& details);

} // namespace app
