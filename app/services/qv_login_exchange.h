#pragma once

#include "app/crypto/identity_keys.h"
#include "app/models/vault_record.h"
#include "app/services/qv_login_link.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkRequest;

namespace base {
class TimerService;
} // namespace base

// The talk with the requester's server for a sign-in and a data request: two
// POSTs, each an envelope sealed to the target's server address. The first
// announces the request and is answered by a challenge sealed to the user; the
// user confirms what it shows; the second carries the answer. Every outcome,
// network trouble and refusals included, is one QvLoginResult; only unexpected
// errors leave as failures. No state, no widgets.
namespace app {

// In the order the flow shows them.
enum class QvLoginResult
{
    ok,
    codeFallback, // sign-in only: the user types the code on the site
    sidExpired,
    accessDenied,
    rejected,
    serverError,
    networkError,
    cancelled,
};

struct QvLoginResponse
{
    QvLoginResult result = QvLoginResult::serverError;
    // Technical text for the user's eyes in small type.
    std::optional<QString> detail;
    // The challenge code, with codeFallback.
    std::optional<QString> code;
    // The server's own words, with accessDenied and rejected.
    std::optional<QString> message;
};

struct QvChallengeItem
{
    QString name;
    QString value;
    friend bool operator==(const QvChallengeItem&, const QvChallengeItem&) = default;
};
using QvChallengeItems = QList<QvChallengeItem>;

struct QvChallenge
{
    QString code;           // trimmed, not empty
    QvChallengeItems items; // empty for version 1
    int version = 1;
};

// The body of a 4xx answer: a JSON object with a non-blank "error" code and an
// optional "message".
struct QvLoginRefusal
{
    QString error; // trimmed
    std::optional<QString> message;

    [[nodiscard]] QvLoginResult result() const;
    // The message trimmed, for the codes that carry one; none when blank.
    [[nodiscard]] std::optional<QString> shownReason() const;
    [[nodiscard]] static std::optional<QvLoginRefusal> parse(const QString& body);
};

// Envelope meta types.
inline constexpr QStringView kQvMetaLogin = u"qv-login";
inline constexpr QStringView kQvMetaLoginChallenge = u"qv-login-challenge";
inline constexpr QStringView kQvMetaLoginCode = u"qv-login-code";
inline constexpr QStringView kQvMetaLoginCancel = u"qv-login-cancel";
inline constexpr QStringView kQvMetaDataRequest = u"qv-data-request";
inline constexpr QStringView kQvMetaDataChallenge = u"qv-data-challenge";
inline constexpr QStringView kQvMetaData = u"qv-data";
inline constexpr QStringView kQvMetaDataCancel = u"qv-data-cancel";

// Each phase of a POST (connecting, sending, waiting for the head, reading the body).
inline constexpr std::chrono::milliseconds kQvLoginPhaseTimeout{15'000};
// A longer answer is a server error, whatever its status.
inline constexpr qint64 kQvLoginMaxAnswerBytes = 1 << 20;

// What the exchange takes of the machine: the timers that time each phase, and
// for tests only a hook that points a request at a local site (its address, its
// certificate authority). TLS checks stay on and no redirect is followed.
struct QvLoginNetwork
{
    base::TimerService& timers;
    std::function<void(QNetworkRequest& request)> prepareRequest = {};
};

// Asks the user to confirm the challenge's items; true for yes.
using QvLoginConfirm = std::function<QFuture<bool>(const QvChallengeItems& items)>;
// The fields to send, asked only after the user confirmed.
using QvLoginFields = std::function<VaultFieldMap()>;

[[nodiscard]] QFuture<QvLoginResponse> sendQvLogin(const QvLoginNetwork& network, QvLoginConfirm confirm,
                                                   const IdentityKeys& keys, const QString& languageCode,
                                                   const QString& sid, const QvLoginTarget& target);
// Never codeFallback.
[[nodiscard]] QFuture<QvLoginResponse> sendQvData(const QvLoginNetwork& network, QvLoginConfirm confirm,
                                                  QvLoginFields fields, const IdentityKeys& keys, const QString& kind,
                                                  const QString& languageCode, bool masked, const QString& sid,
                                                  const QvLoginTarget& target);

// The envelopes the application sends, sealed to the target's server address.
[[nodiscard]] QString buildQvLoginEnvelope(const IdentityKeys& keys, const QString& sid, const QvLoginTarget& target);
[[nodiscard]] QString buildQvLoginCodeEnvelope(const IdentityKeys& keys, const QString& sid,
                                               const QvLoginTarget& target, const QString& code);
// `type`: kQvMetaLoginCancel or kQvMetaDataCancel.
[[nodiscard]] QString buildQvCancelEnvelope(const IdentityKeys& keys, const QString& sid, const QvLoginTarget& target,
                                            QStringView type);
[[nodiscard]] QString buildQvDataRequestEnvelope(const IdentityKeys& keys, const QString& sid,
                                                 const QvLoginTarget& target, const QString& kind, bool masked);
[[nodiscard]] QString buildQvDataEnvelope(const IdentityKeys& keys, const QString& sid, const QvLoginTarget& target,
                                          const QString& kind, const QString& code, bool masked,
                                          const VaultFieldMap& fields);

// The challenge of a first POST's body. Throws base::FormatError with the reason
// (a missing armor, a foreign sender, unexpected meta, a bad version 2 text) and
// the envelope's own failures. `expectedKind`: data requests only.
[[nodiscard]] QvChallenge extractQvChallenge(const QString& body, const IdentityKeys& keys, const QString& sid,
                                             const QvLoginTarget& target,
                                             QStringView expectedType = kQvMetaLoginChallenge,
                                             const std::optional<QString>& expectedKind = std::nullopt);

// Letters and digits replaced by "*", the first and last two (8 code points or
// more) or one (4 to 7) kept: "abcdefgh" gives "ab****gh".
[[nodiscard]] QString maskTestValue(const QString& text);
[[nodiscard]] VaultFieldMap maskTestFields(const VaultFieldMap& fields);

// How the user is handed back when a flow ends.
struct QvReturnHooks
{
    // Minimises the main window.
    std::function<void()> minimizeWindow;
    // The system's link launcher; true when a handler took the link.
    std::function<bool(const QUrl& url)> openUrl;
};

// A site target: the window steps aside (minimised), true. The companion: its
// return link opened, the launcher's answer. Otherwise false; a failure is logged
// and answers false.
bool returnToTargetApp(const QvLoginTarget& target, const QvReturnHooks& hooks);

} // namespace app
