/*
 * Turns a link, or text that holds one, into a sign-in or data request for a target. The URL's
 * shape decides the flow, the query supplies the parameters, and the target comes either from the
 * built-in list or from a host and address named in the link. There are two kinds of failure: no
 * value at all when the link is not recognised as one of these, and a request without a target
 * when it is recognised but refused. Callers must therefore check the target as well as the
 * optional.
 */
#include "app/services/qv_login_link.h"

#include "base/errors.h"
#include "jessamor/src/bech32.h"

#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QUrlQuery>

#include <algorithm>
#include <array>

namespace app {

namespace {

const QString kFlowAuth = QStringLiteral("auth");
const QString kFlowRequest = QStringLiteral("request");

const QString kParamSid = QStringLiteral("sid");
const QString kParamVersion = QStringLiteral("v");
const QString kParamTarget = QStringLiteral("target");
const QString kParamSite = QStringLiteral("site");
const QString kParamAddress = QStringLiteral("address");
const QString kParamMode = QStringLiteral("mode");
const QString kParamKind = QStringLiteral("kind");

const QString kVersionOne = QStringLiteral("1");

enum class Flow
{
    signIn,
    dataRequest,
};

// At least two labels of letters, digits and inner hyphens, the last beginning with
// a letter, 253 characters at most: no port, no IP address. Anchored with \A and \z
// because PCRE2's "$" also matches before a final line break.
const QRegularExpression& hostPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("\\A(?=.{1,253}\\z)(?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\\.)+[a-z][a-z0-9-]{0,62}\\z"));
    return pattern;
}

bool isFlowUri(const QUrl& uri, const QString& flow)
{
    const QString scheme = uri.scheme().toLower();
    const QString host = uri.host(QUrl::FullyEncoded).toLower();
    const QString path = uri.path(QUrl::FullyEncoded);
    // Web links are told by their whole path, one trailing slash allowed: "/auth" and "/auth/"
    // match, "/auth/x" does not.
    if (scheme == QLatin1String("https") || scheme == QLatin1String("http")) {
        const QString exact = QLatin1Char('/') + flow;
        return path == exact || path == exact + QLatin1Char('/');
    }
    if (scheme != QLatin1String("qv")) {
        return false;
    }
    if (host == flow) {
        return path.isEmpty() || path == QLatin1String("/");
    }
    return host.isEmpty() && path == flow;
}

std::optional<Flow> flowOf(const QUrl& uri)
{
    if (isFlowUri(uri, kFlowAuth)) {
        return Flow::signIn;
    }
    if (isFlowUri(uri, kFlowRequest)) {
        return Flow::dataRequest;
    }
    return std::nullopt;
}

// The decoded query parameters, each with every value the link gives it.
class Parameters final
{
public:
    explicit Parameters(const QUrl& uri)
    {
        const QUrlQuery query(uri);
        for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
            _values[key].append(value);
        }
    }

    [[nodiscard]] bool has(const QString& key) const { return _values.contains(key); }
    [[nodiscard]] QString value(const QString& key) const
    {
        // The first value, or a null string when the key is absent. A stored list is never empty,
        // because the constructor creates it only by appending.
        const auto found = _values.constFind(key);
        return found == _values.constEnd() ? QString() : found->constFirst();
    }
    // A parameter given twice could be read one way here and another way by the
    // requester; such a link is not honoured.
    [[nodiscard]] bool anyRepeated() const
    {
        return std::any_of(_values.cbegin(), _values.cend(), [](const QList<QString>& values) {
            return values.size() > 1;
        });
    }

private:
    QHash<QString, QList<QString>> _values;
};

bool isQvAddress(const QString& address)
{
    // Only the decoder's verdict matters, so its result is dropped. A base::Error means no; other
    // exceptions pass through.
    try {
        (void)jessamor::decodeBech32(address);
        return true;
    } catch (const base::Error&) {
        return false;
    }
}

// Exactly one of the two ways to name a target must be present; both or neither gives none.
std::optional<QvLoginTarget> chooseTarget(const Parameters& params)
{
    const bool hasTarget = params.has(kParamTarget);
    const bool hasSite = params.has(kParamSite);
    if (hasTarget && !hasSite) {
        return builtInQvLoginTarget(params.value(kParamTarget));
    }
    if (hasSite && !hasTarget) {
        const QString host = params.value(kParamSite).trimmed().toLower();
        const QString address = params.value(kParamAddress).trimmed();
        if (hostPattern().match(host).hasMatch() && isQvAddress(address)) {
            return QvLoginTarget::site(address, host);
        }
    }
    return std::nullopt;
}

// Characters as the user would count them: a pair of surrogates is one.
qsizetype characterCount(const QString& text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A low surrogate is skipped only right after a high one, so "a" plus one emoji pair is 3
        // code units but 2 characters. An unpaired surrogate counts as one.
        if (!(text[i].isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate())) {
            ++count;
        }
    }
    return count;
}

bool isRequestableKind(const QString& kind)
{
    return std::any_of(std::begin(kQvLoginRequestableKinds), std::end(kQvLoginRequestableKinds),
                       [&kind](QStringView allowed) { return kind == allowed; });
}

// The request as it stands without a target. The data flow gets a placeholder kind, so it stays
// distinct from a sign-in even when the link names none.
QvLoginRequest refused(Flow flow, const QString& sid)
{
    QvLoginRequest request;
    request.sid = sid;
    if (flow == Flow::dataRequest) {
        request.kind = kQvLoginUnnamedKind.toString();
    }
    return request;
}

} // namespace

QvLoginTarget QvLoginTarget::site(const QString& address, const QString& host)
{
    const QString origin = QStringLiteral("https://") + host;
    QvLoginTarget target;
    target.key = host;
    target.displayName = host;
    target.loginUrl = origin + QStringLiteral("/qv/login");
    target.requestUrl = origin + QStringLiteral("/qv/request");
    target.serverAddress = address;
    target.stepAside = true;
    target.demoHost = host == kQvLoginDemoHost;
    return target;
}

std::span<const QvLoginTarget> builtInQvLoginTargets()
{
    // Static, so the returned span stays valid after the call. The empty requestUrl makes
    // parseQvLoginUri refuse data requests for this target.
    static const std::array<QvLoginTarget, 1> targets = {QvLoginTarget{
        .key = kCompanionTargetKey.toString(),
        .displayName = kCompanionDisplayName.toString(),
        .loginUrl = QStringLiteral("https://") + kCompanionApiHost.toString() + QStringLiteral("/qv.ashx"),
        .requestUrl = {},
        .serverAddress = kCompanionServerAddress.toString(),
        .returnUrl = kCompanionReturnUrl.toString(),
        .stepAside = false,
        .demoHost = false,
    }};
    return targets;
}

std::optional<QvLoginTarget> builtInQvLoginTarget(const QString& key)
{
    for (const QvLoginTarget& target : builtInQvLoginTargets()) {
        if (target.key == key) {
            return target;
        }
    }
    return std::nullopt;
}

std::optional<QvLoginRequest> parseQvLoginUri(const QUrl& uri)
{
    if (!uri.isValid()) {
        return std::nullopt;
    }
    const std::optional<Flow> flow = flowOf(uri);
    if (!flow) {
        return std::nullopt;
    }
    // Measured before the query is parsed, so an overlong link is refused with an empty sid and
    // its parameters unread.
    if (uri.toString(QUrl::FullyEncoded).size() > kMaxQvLoginLinkChars) {
        return refused(*flow, {});
    }

    const Parameters params(uri);
    const QString sid = params.value(kParamSid);
    if (sid.isEmpty() && !params.has(kParamVersion) && !params.has(kParamTarget) && !params.has(kParamSite)) {
        return std::nullopt;
    }

    std::optional<QvLoginTarget> target = chooseTarget(params);
    const bool modeAbsent = !params.has(kParamMode);
    const QString mode = params.value(kParamMode);
    const qsizetype sidChars = characterCount(sid);
    // The order matters: target is tested before it is dereferenced. The mode may be missing, but
    // one that is given must equal kQvLoginTestMode.
    const bool acceptable = params.value(kParamVersion) == kVersionOne && target && target->ready() &&
                            (modeAbsent || mode == kQvLoginTestMode) && sidChars >= 1 &&
                            sidChars <= kMaxQvLoginSidChars && !params.anyRepeated();

    // Starts as a refusal; only the checks below add a target, so each early way out stays
    // refused.
    QvLoginRequest request = refused(*flow, sid);
    if (*flow == Flow::signIn) {
        if (acceptable) {
            request.target = std::move(target);
        }
        return request;
    }

    const QString kind = params.value(kParamKind);
    if (acceptable && !target->requestUrl.isEmpty() && isRequestableKind(kind)) {
        // Must be read before the next line moves the target away.
        request.masked = target->demoHost || mode == kQvLoginTestMode;
        request.target = std::move(target);
    }
    // Kept even on refusal, so the caller can name the kind that was asked for.
    if (!kind.isEmpty()) {
        request.kind = kind;
    }
    return request;
}

std::optional<QvLoginRequest> parseQvLoginText(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > kMaxQvLoginLinkChars) {
        return std::nullopt;
    }
    // Strict mode makes malformed text an invalid URL, which yields nothing, instead of repairing
    // it. The length is checked again there on the encoded form, which can be longer: "é" becomes
    // "%C3%A9".
    return parseQvLoginUri(QUrl(trimmed, QUrl::StrictMode));
}

} // namespace app
