#pragma once

#include <QString>
#include <QStringView>
#include <QUrl>

#include <optional>
#include <span>

// Sign-in and data-request links that web sites and the companion messenger show
// as a link or a QR code. Parsing never fails: a text without the shape of such a
// link gives nothing (other handlers may take it), and a link with the shape that
// cannot be honoured gives a request without a target, so the flow can tell the
// user that the link is not supported.
namespace app {

// Configuration of the build: the companion's API host, its server's address and
// the maker's demonstration host.
inline constexpr QStringView kCompanionTargetKey = u"parlune";
inline constexpr QStringView kCompanionDisplayName = u"Parlune Chat";
inline constexpr QStringView kCompanionApiHost = u"api.parlune.chat";
inline constexpr QStringView kCompanionServerAddress = u"qv1ns5ya9h506v9v2haxcl0mkyjr59cu2nvvpklkvrpl4gwcexdh5zss2k7ku";
inline constexpr QStringView kCompanionReturnUrl = u"parlune://qv-login";
inline constexpr QStringView kQvLoginDemoHost = u"demo.parlune.chat";

// The record kinds a data request may ask for.
inline constexpr QStringView kQvLoginRequestableKinds[] = {u"login-password", u"card-details", u"personal-data"};
// The kind of a data request whose link names none.
inline constexpr QStringView kQvLoginUnnamedKind = u"?";
// The one `mode` a link may carry; it masks a data answer.
inline constexpr QStringView kQvLoginTestMode = u"test";

// Longest `sid` a link may carry, in characters.
inline constexpr qsizetype kMaxQvLoginSidChars = 256;
// A real link is well under a kilobyte and a QR code holds under 3 KB. A longer
// text is not taken for a link at all; a longer parsed link is refused without
// reading its query.
inline constexpr qsizetype kMaxQvLoginLinkChars = 8 * 1024;

// The party that a request answers.
struct QvLoginTarget
{
    QString key;
    QString displayName;
    QString loginUrl;
    QString requestUrl; // empty: the party asks for no data
    QString serverAddress; // a "qv" address
    QString returnUrl; // empty: nothing to open when the flow ends
    bool stepAside = false; // the window gets out of the way when the flow ends
    bool demoHost = false;

    // A target without a server address is never used.
    [[nodiscard]] bool ready() const { return !serverAddress.isEmpty(); }

    // The target of a web site: its host names it, and it answers on
    // "https://<host>/qv/login" and "https://<host>/qv/request".
    [[nodiscard]] static QvLoginTarget site(const QString& address, const QString& host);

    friend bool operator==(const QvLoginTarget&, const QvLoginTarget&) = default;
};

// The built-in targets, keyed by `key`: the companion messenger alone.
[[nodiscard]] std::span<const QvLoginTarget> builtInQvLoginTargets();
[[nodiscard]] std::optional<QvLoginTarget> builtInQvLoginTarget(const QString& key);

// A parsed sign-in or data-request link.
struct QvLoginRequest
{
    QString sid; // the requester's id of the exchange; may be empty
    std::optional<QvLoginTarget> target; // none: the link cannot be honoured
    std::optional<QString> kind; // none for a sign-in; the record kind, or "?", for a data request
    bool masked = false; // the data answer is to be masked; never for a sign-in

    [[nodiscard]] bool isDataRequest() const { return kind.has_value(); }

    friend bool operator==(const QvLoginRequest&, const QvLoginRequest&) = default;
};

// The request of a link, or nothing when it is no sign-in or data-request link.
[[nodiscard]] std::optional<QvLoginRequest> parseQvLoginUri(const QUrl& uri);
// The same for a text (a scanned QR code, a pasted link): trimmed, then parsed
// strictly as a link; a text that is no valid link gives nothing.
[[nodiscard]] std::optional<QvLoginRequest> parseQvLoginText(const QString& text);

} // namespace app
