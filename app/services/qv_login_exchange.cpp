/*
 * Runs a sign-in or a data request against a target server as two POSTs of encrypted envelopes.
 * The first asks for a challenge; the answer is decrypted, matched against the request and shown
 * through the confirm callback, and a yes sends the second with the challenge's code and, for
 * data, the fields. PostJob carries one POST under time and size limits, while Exchange chains the
 * steps and completes its future once. Server answers and transport troubles become result codes,
 * whereas an exception that escapes a step fails the future.
 */
#include "app/services/qv_login_exchange.h"

#include "app/crypto/envelope.h"
#include "base/clock.h"
#include "base/errors.h"
#include "base/guarded_continuation.h"
#include "base/json.h"
#include "mosswick/src/error_description.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>

#include <memory>
#include <utility>

namespace app {

namespace {

constexpr QStringView kLogTag = u"[qv_login] ";
constexpr char kAcceptLanguage[] = "accept-language";
constexpr char kContentType[] = "text/plain; charset=utf-8";
// Sent as "v" in each envelope's data. It is separate from the challenge version, which is
// negotiated on its own.
constexpr int kProtocolVersion = 1;
// The challenge version the application asks for.
constexpr int kAskedChallengeVersion = 2;

// Codes of a 4xx answer that mean the request is no longer valid.
constexpr QStringView kExpiredCodes[] = {u"bad-envelope", u"bad-meta",     u"in-progress",
                                         u"sid-expired",  u"code-invalid", u"kind-mismatch"};
constexpr QStringView kAccessDeniedCode = u"access-denied";

// A type of its own lets isTooLarge() tell an oversized answer from a network failure.
QV_DECLARE_ERROR(QvLoginAnswerTooLargeError, base::Error)

void debugLine(const QString& line)
{
    qDebug().noquote() << line;
}

QString failureText(const std::exception& e)
{
    if (const auto* typed = dynamic_cast<const base::Error*>(&e)) {
        return typed->message();
    }
    return QString::fromUtf8(e.what());
}

// -- One POST

struct HttpReply
{
    int status = 0;
    QString body; // trimmed
    std::optional<QString> contentType;

    [[nodiscard]] bool isSuccess() const { return status >= 200 && status <= 299; }
    [[nodiscard]] bool isClientError() const { return status >= 400 && status <= 499; }
    [[nodiscard]] mosswick::ErrorDescription description() const
    {
        return mosswick::describeHttpResponse(status, body, contentType);
    }
    [[nodiscard]] QString detail() const { return description().text; }
    [[nodiscard]] std::optional<QvLoginRefusal> refusal() const
    {
        // Only a 4xx body is read as a refusal; a 5xx answer with the same JSON stays a server
        // error.
        return isClientError() ? QvLoginRefusal::parse(body) : std::nullopt;
    }

    // A 4xx answer as a response: the refusal's code, else the kind of the answer.
    [[nodiscard]] QvLoginResponse refuse(const QString& detailPrefix = {}) const
    {
        // A readable refusal speaks for itself: the HTTP description and the prefix are left out,
        // and only the reason it allows to be shown goes along.
        if (const std::optional<QvLoginRefusal> r = refusal()) {
            return {r->result(), std::nullopt, std::nullopt, r->shownReason()};
        }
        const mosswick::ErrorDescription d = description();
        // Without a refusal the description's kind decides: serverUnavailable is a server error,
        // and any other 4xx is taken as an expired sid.
        const QvLoginResult result =
            d.kind == mosswick::ErrorKind::serverUnavailable ? QvLoginResult::serverError : QvLoginResult::sidExpired;
        return {result, detailPrefix + d.text, std::nullopt, std::nullopt};
    }
};

using ReplyDone = std::function<void(HttpReply)>;
using ReplyFailed = std::function<void(std::exception_ptr)>;

std::exception_ptr transportFailure(const QNetworkReply& reply)
{
    // The exception's type carries the meaning from here on, since later steps see only an
    // exception_ptr and its description.
    const QString text = reply.errorString();
    switch (reply.error()) {
    case QNetworkReply::SslHandshakeFailedError:
        return std::make_exception_ptr(mosswick::TlsError(text));
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return std::make_exception_ptr(mosswick::SocketError(text));
    case QNetworkReply::TimeoutError:
    // Qt reports an aborted transfer this way, so the backstop set in start() reads as a time-out.
    // The job's own abort does not get here, because end() disconnects the reply first.
    case QNetworkReply::OperationCanceledError:
        return std::make_exception_ptr(mosswick::TimeoutError(text, kQvLoginPhaseTimeout));
    default:
        return std::make_exception_ptr(mosswick::ClientConnectionError(text));
    }
}

// A POST on a client of its own, each phase timed on the injected timers. It
// finishes exactly once, then aborts its reply and deletes itself with its client.
class PostJob final : public QObject
{
public:
    PostJob(const QvLoginNetwork& network, ReplyDone done, ReplyFailed failed)
        : _timers(network.timers), _prepare(network.prepareRequest), _done(std::move(done)), _failed(std::move(failed)),
          _manager(new QNetworkAccessManager(this))
    {}

    void start(const QUrl& url, const QByteArray& body, const QString& languageCode)
    {
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray(kContentType));
        if (!languageCode.isEmpty()) {
            request.setRawHeader(kAcceptLanguage, languageCode.toUtf8());
        }
        // A redirect is the answer: the envelope goes to the target's URL and nowhere else.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        // Each POST stands alone: no cookie is loaded or saved, and no cached answer is used or
        // kept.
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        // A backstop on the transport's own clock; the phases below are the limits that count.
        request.setTransferTimeout(static_cast<int>((kQvLoginPhaseTimeout * 5).count()));
        // The hook runs last, so it sees the complete request and can override any setting made
        // above.
        if (_prepare) {
            _prepare(request);
        }
        // The timer starts before the request does, so a name lookup or a connect that hangs is
        // covered too.
        enter(Phase::connecting);
        _reply = _manager->post(request, body);
        // This signal comes only with TLS. Over plain HTTP the first uploaded bytes mark the end
        // of connecting instead.
        connect(_reply, &QNetworkReply::encrypted, this, [this]() {
            if (_phase == Phase::connecting) {
                enter(Phase::sending);
            }
        });
        connect(_reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64) {
            // A report of 0 bytes sent does not show that a connection stands, so it leaves the
            // phase as it is.
            if (_phase == Phase::connecting && sent > 0) {
                enter(Phase::sending);
            }
        });
        connect(_reply, &QNetworkReply::requestSent, this, [this]() {
            // Accepts connecting as well, in case neither earlier signal came. Once the head is
            // in, a late signal must not move the phase back.
            if (_phase == Phase::connecting || _phase == Phase::sending) {
                enter(Phase::awaitingHead);
            }
        });
        connect(_reply, &QNetworkReply::metaDataChanged, this, [this]() { (void)takeHead(); });
        connect(_reply, &QNetworkReply::readyRead, this, [this]() {
            // Reading on each signal, not just at the end, lets take() stop an answer of
            // undeclared length as soon as it passes the limit.
            if (takeHead()) {
                (void)take(_reply->readAll());
            }
        });
        connect(_reply, &QNetworkReply::finished, this, &PostJob::onFinished);
    }

private:
    // Phases only move forward, in this order, though one may be skipped. Each except finished has
    // its own time limit.
    enum class Phase
    {
        connecting,
        sending,
        awaitingHead,
        readingBody,
        finished,
    };

    static QString phaseName(Phase phase)
    {
        switch (phase) {
        case Phase::connecting:
            return QStringLiteral("connecting");
        case Phase::sending:
            return QStringLiteral("sending the request");
        case Phase::awaitingHead:
            return QStringLiteral("waiting for the answer");
        // The finished phase has no timer, so this text is only used for a body that takes too
        // long.
        case Phase::readingBody:
        case Phase::finished:
            break;
        }
        return QStringLiteral("reading the answer");
    }

    // Assigning the new timer drops the previous phase's, so each phase gets the full allowance
    // and a slow exchange may take several times the limit in total. The phase is captured so that
    // the message names the one that ran late.
    void enter(Phase phase)
    {
        _phase = phase;
        _timer = _timers.startOneShot(kQvLoginPhaseTimeout, [this, phase]() {
            const QString text = phaseName(phase) + QStringLiteral(" not done within ") +
                                 QString::number(kQvLoginPhaseTimeout.count() / 1000) + QStringLiteral(" s");
            fail(std::make_exception_ptr(mosswick::TimeoutError(text, kQvLoginPhaseTimeout)));
        });
    }

    // True once the head has been accepted and the body may be read. Several signals call it, so
    // it has to give the same answer when repeated.
    bool takeHead()
    {
        // Returns without entering the phase again: the whole body shares one allowance instead of
        // getting a new one with each chunk.
        if (_phase == Phase::readingBody) {
            return true;
        }
        if (_phase == Phase::finished || !_reply) {
            return false;
        }
        const QVariant status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // No status means no HTTP answer so far. If that is still so at the end, onFinished()
        // reports a transport failure.
        if (!status.isValid()) {
            return false;
        }
        _answer.status = status.toInt();
        const QByteArray type = _reply->rawHeader("content-type");
        if (!type.isEmpty()) {
            _answer.contentType = QString::fromUtf8(type);
        }
        const QVariant length = _reply->header(QNetworkRequest::ContentLengthHeader);
        // A declared length over the limit ends the job before any of the body is kept. The header
        // is optional, so take() checks the real bytes as well.
        if (length.isValid() && length.toLongLong() > kQvLoginMaxAnswerBytes) {
            failTooLarge();
            return false;
        }
        enter(Phase::readingBody);
        return true;
    }

    bool take(const QByteArray& chunk)
    {
        // Checked before appending, so _body never exceeds the limit; an answer of exactly the
        // limit passes.
        if (_body.size() + chunk.size() > kQvLoginMaxAnswerBytes) {
            failTooLarge();
            return false;
        }
        _body.append(chunk);
        return true;
    }

    void onFinished()
    {
        if (_phase == Phase::finished) {
            return;
        }
        // False has two causes here. Either the declared length was too large, and the job has
        // already failed and ended, or no HTTP answer came, which is a transport failure. A 404
        // has a head and goes on as an ordinary answer, although Qt reports an error for it.
        if (!takeHead()) {
            if (_phase != Phase::finished) {
                fail(transportFailure(*_reply));
            }
            return;
        }
        if (!take(_reply->readAll())) {
            return;
        }
        // Malformed sequences are replaced, not refused.
        _answer.body = QString::fromUtf8(_body).trimmed();
        // The answer and the callback move to locals before end() schedules the deletion. The
        // callback runs last, when the timer and the signals are already off, so it may start
        // another POST.
        HttpReply answer = std::move(_answer);
        const ReplyDone done = std::move(_done);
        end();
        done(std::move(answer));
    }

    void failTooLarge()
    {
        fail(std::make_exception_ptr(QvLoginAnswerTooLargeError(
            QStringLiteral("the server's answer is larger than %1 bytes").arg(kQvLoginMaxAnswerBytes))));
    }

    void fail(std::exception_ptr failure)
    {
        // Whichever of time-out, size limit and transport error comes first decides the outcome;
        // later ones stop here.
        if (_phase == Phase::finished) {
            return;
        }
        const ReplyFailed failed = std::move(_failed);
        end();
        failed(std::move(failure));
    }

    // The reply belongs to the client, which goes with this job. Not from inside
    // the reply's own signal: the abort is posted ahead of the deletion.
    void end()
    {
        _phase = Phase::finished;
        _timer.reset();
        if (QNetworkReply* reply = _reply.data()) {
            // Disconnected first, so the finished signal that abort() causes does not come back to
            // onFinished().
            reply->disconnect(this);
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
        }
        deleteLater();
    }

    // Kept by reference, so the timer service has to outlive the job.
    base::TimerService& _timers;
    std::function<void(QNetworkRequest&)> _prepare;
    ReplyDone _done;
    ReplyFailed _failed;
    QNetworkAccessManager* _manager;
    QPointer<QNetworkReply> _reply;
    std::unique_ptr<base::Timer> _timer;
    Phase _phase = Phase::connecting;
    // Filled in stages: takeHead() sets the status and content type, and onFinished() sets the
    // body once all of it is in.
    HttpReply _answer;
    QByteArray _body;
};

// POSTs the envelope and logs the outcome; neither bodies nor envelopes reach the log.
void post(const QvLoginNetwork& network, const QString& url, const QString& envelope, const QString& languageCode,
          ReplyDone done, ReplyFailed failed)
{
    const QString head = kLogTag + QStringLiteral("POST ") + url;
    // Not owned here: the job schedules its own deletion when it finishes.
    auto* job = new PostJob(
        network,
        [head, done = std::move(done)](HttpReply reply) {
            if (reply.isSuccess()) {
                // The logged length counts the UTF-16 units of the trimmed text, so it can differ
                // from the bytes received.
                debugLine(head + QStringLiteral(" -> ") + QString::number(reply.status) + u' ' +
                          reply.contentType.value_or(QStringLiteral("-")) + QStringLiteral(" len=") +
                          QString::number(reply.body.size()));
            } else {
                // Described with an empty body, so the server's text cannot slip into the log.
                // Line breaks are folded below to keep each outcome on one line.
                const QString described =
                    mosswick::describeHttpResponse(reply.status, QString(), reply.contentType).raw;
                debugLine(head + QStringLiteral(" -> ") + QString(described).replace(u'\n', QStringLiteral(" | ")));
            }
            done(std::move(reply));
        },
        [head, failed = std::move(failed)](std::exception_ptr failure) {
            debugLine(head + QStringLiteral(" failed: ") + mosswick::describeError(failure).raw);
            failed(std::move(failure));
        });
    job->start(QUrl(url), envelope.toUtf8(), languageCode);
}

bool isTooLarge(const std::exception_ptr& failure)
{
    // An exception_ptr shows its type only when it is rethrown.
    try {
        std::rethrow_exception(failure);
    } catch (const QvLoginAnswerTooLargeError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// -- Envelopes

base::Json loginMeta(QStringView type, const QvLoginTarget& target, const QString& sid,
                     const base::Json& extra = base::Json::object())
{
    base::Json data = base::Json::object();
    data["target"] = base::toJson(target.key);
    data["v"] = kProtocolVersion;
    data["sid"] = base::toJson(sid);
    // Extras are written last and would replace target, v or sid under the same name. The callers
    // pass only challenge, kind, code and masked.
    for (const auto& [key, value] : extra.items()) {
        data[key] = value;
    }
    // Gives {"type":…,"data":{"target":…,"v":1,"sid":…}} with the extras inside data, the same
    // shape that extractQvChallenge() expects back.
    base::Json meta = base::Json::object();
    meta["type"] = base::toJson(type.toString());
    meta["data"] = std::move(data);
    return meta;
}

// The one way to build an envelope of this flow: the text is encrypted for the target server's
// address with the user's keys, and the meta travels as JSON text in the options.
QString flowEnvelope(const IdentityKeys& keys, const QvLoginTarget& target, const QString& text, const base::Json& meta)
{
    EnvelopeOptions options;
    options.meta = base::dumpJsonString(meta);
    return encryptEnvelope(text, target.serverAddress, keys, options);
}

base::Json fieldsJson(const VaultFieldMap& fields)
{
    base::Json object = base::Json::object();
    for (const auto& [key, value] : fields.entries()) {
        object[key.toStdString()] = base::toJson(value);
    }
    return object;
}

// A sign-in's second answer says the code did not reach the waiting page only
// with a JSON object whose "sent" is false.
bool codeDelivered(const QString& body)
{
    // So {"sent":false} is the one negative answer, while plain text, {} and {"sent":"no"} all
    // count as delivered.
    const std::optional<base::Json> json = base::tryParseJsonBounded(body.toUtf8());
    if (!json || !json->is_object()) {
        return true;
    }
    const auto sent = json->find("sent");
    return sent == json->end() || !sent->is_boolean() || sent->get<bool>();
}

// A member that is a string, or none (missing or of another type).
std::optional<QString> stringMember(const base::Json& object, const char* name)
{
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    return base::toQString(it->get<std::string>());
}

// During an exchange onChallengeAnswer() catches this and appends the reason to the details of a
// server error.
[[noreturn]] void badChallenge(const QString& reason)
{
    throw base::FormatError(reason);
}

QvChallenge readChallengeV2(const QString& text)
{
    const std::optional<base::Json> json = base::tryParseJsonBounded(text.toUtf8());
    if (!json) {
        badChallenge(QStringLiteral("challenge v2 is not JSON"));
    }
    if (!json->is_object()) {
        badChallenge(QStringLiteral("challenge v2 is not an object"));
    }
    // The code is required and trimmed, so " 4821 " is used as 4821, and one of nothing but spaces
    // is refused.
    const std::optional<QString> code = stringMember(*json, "code");
    if (!code || code->trimmed().isEmpty()) {
        badChallenge(QStringLiteral("challenge v2 without code"));
    }
    QvChallenge challenge{code->trimmed(), {}, 2};
    const auto items = json->find("items");
    // Items may be missing, and the confirm callback then gets an empty list. A member that is
    // present but no list is refused.
    if (items == json->end()) {
        return challenge;
    }
    if (!items->is_array()) {
        badChallenge(QStringLiteral("challenge v2 items is not a list"));
    }
    // One malformed item refuses the whole challenge, since skipping it would have the user
    // confirm an incomplete list. Names and values are kept as sent, without trimming.
    for (const base::Json& item : *items) {
        if (!item.is_object()) {
            badChallenge(QStringLiteral("challenge v2 item is not an object"));
        }
        const std::optional<QString> name = stringMember(item, "name");
        const std::optional<QString> value = stringMember(item, "value");
        if (!name || !value) {
            badChallenge(QStringLiteral("challenge v2 item without name/value"));
        }
        challenge.items.append({*name, *value});
    }
    return challenge;
}

// -- The two-POST exchange

class Exchange final : public std::enable_shared_from_this<Exchange>
{
public:
    // Holds the arguments of sendQvLogin() or sendQvData(), because most steps run after those
    // calls have returned.
    struct Setup
    {
        QvLoginNetwork network;
        QvLoginConfirm confirm;
        QvLoginFields fields; // data requests only
        IdentityKeys keys;
        std::optional<QString> kind; // none: a sign-in
        QString languageCode;
        bool masked = false;
        QString sid;
        QvLoginTarget target;
    };

    explicit Exchange(Setup setup) : _s(std::move(setup)) {}

    QFuture<QvLoginResponse> start()
    {
        QFuture<QvLoginResponse> future = _promise.future();
        _promise.start();
        // Building the envelope can throw. Inside step() that fails the future already taken
        // above, so the caller has one place to look for errors.
        step([&]() {
            const QString envelope = isData()
                                         ? buildQvDataRequestEnvelope(_s.keys, _s.sid, _s.target, *_s.kind, _s.masked)
                                         : buildQvLoginEnvelope(_s.keys, _s.sid, _s.target);
            // The callbacks keep the exchange alive. The caller holds only the future, so without
            // `self` the exchange would be destroyed as soon as start() returned.
            auto self = shared_from_this();
            post(
                _s.network, url(), envelope, _s.languageCode,
                [self](HttpReply reply) { self->step([&]() { self->onChallengeAnswer(reply); }); },
                [self](std::exception_ptr failure) {
                    self->finishTransport(failure, QvLoginResponse{QvLoginResult::networkError, {}, {}, {}});
                });
        });
        return future;
    }

private:
    [[nodiscard]] bool isData() const { return _s.kind.has_value(); }
    // Both POSTs of an exchange, and its cancel notice, go to the same URL.
    [[nodiscard]] const QString& url() const { return isData() ? _s.target.requestUrl : _s.target.loginUrl; }

    // Runs a step; whatever it throws fails the exchange.
    template <typename F> void step(F&& body)
    {
        // Later steps run from callbacks, where no caller could catch the exception and the future
        // would stay unfinished.
        try {
            body();
        } catch (...) {
            fail(std::current_exception());
        }
    }

    void onChallengeAnswer(const HttpReply& reply)
    {
        // A 4xx is read first because it may carry a refusal. Any other answer outside 2xx is a
        // server error, including a redirect, which is not followed by default.
        if (reply.isClientError()) {
            finish(reply.refuse());
            return;
        }
        // Kept because the details of a failed second POST quote both answers.
        _firstDetail = reply.detail();
        if (!reply.isSuccess()) {
            finish({QvLoginResult::serverError, _firstDetail, {}, {}});
            return;
        }
        // A challenge that can't be read or does not match is a server error with a reason, so it
        // is caught here before step() would fail the whole future.
        try {
            _challenge = extractQvChallenge(reply.body, _s.keys, _s.sid, _s.target,
                                            isData() ? kQvMetaDataChallenge : kQvMetaLoginChallenge, _s.kind);
        } catch (const std::exception& e) {
            finish(
                {QvLoginResult::serverError, _firstDetail + QStringLiteral("\nchallenge: ") + failureText(e), {}, {}});
            return;
        }
        auto self = shared_from_this();
        // A confirm future dropped unfinished counts as a no. onCanceled() has to stand before
        // then(), whose continuation does not run for a cancelled future, and the exchange would
        // never finish. A confirm that failed rethrows from result() and fails the exchange.
        _s.confirm(_challenge.items)
            .onCanceled(base::continuationContext(), []() { return false; })
            .then(base::continuationContext(),
                  [self](QFuture<bool> answer) { self->step([&]() { self->onConfirmed(answer.result()); }); });
    }

    void onConfirmed(bool yes)
    {
        if (!yes) {
            if (_challenge.version == 2) {
                notifyCancelled();
            }
            finish({QvLoginResult::cancelled, {}, {}, {}});
            return;
        }
        QString envelope;
        if (isData()) {
            // The fields are asked for only after the yes, so a declined request never reads them.
            // Without a callback an empty map is sent.
            VaultFieldMap fields = _s.fields ? _s.fields() : VaultFieldMap();
            if (_s.masked) {
                // Masked before the envelope is built, so the values go out masked and the meta
                // says so.
                fields = maskTestFields(fields);
            }
            envelope = buildQvDataEnvelope(_s.keys, _s.sid, _s.target, *_s.kind, _challenge.code, _s.masked, fields);
        } else {
            envelope = buildQvLoginCodeEnvelope(_s.keys, _s.sid, _s.target, _challenge.code);
        }
        auto self = shared_from_this();
        // What losing the second POST means. A data request is a plain network error, while a
        // sign-in already has its code and hands it back as the fallback.
        const QvLoginResponse onTrouble = isData()
                                              ? QvLoginResponse{QvLoginResult::networkError, {}, {}, {}}
                                              : QvLoginResponse{QvLoginResult::codeFallback, {}, _challenge.code, {}};
        post(
            _s.network, url(), envelope, _s.languageCode,
            [self](HttpReply reply) { self->step([&]() { self->onAnswer(reply); }); },
            [self, onTrouble](std::exception_ptr failure) { self->finishTransport(failure, onTrouble); });
    }

    void onAnswer(const HttpReply& reply)
    {
        const QString both = QStringLiteral("POST 1: ") + _firstDetail + QStringLiteral("\nPOST 2: ") + reply.detail();
        if (reply.isClientError()) {
            // The prefix with the first answer shows only when the 4xx holds no readable refusal.
            finish(reply.refuse(QStringLiteral("POST 1: ") + _firstDetail + u'\n'));
            return;
        }
        if (isData()) {
            // For data any 2xx ends the exchange well, and its body is not looked at.
            finish(reply.isSuccess() ? QvLoginResponse{QvLoginResult::ok, {}, {}, {}}
                                     : QvLoginResponse{QvLoginResult::serverError, both, {}, {}});
            return;
        }
        if (reply.isSuccess() && codeDelivered(reply.body)) {
            finish({QvLoginResult::ok, {}, {}, {}});
            return;
        }
        // Reached by a sign-in with an answer outside 2xx and 4xx, or with a 2xx that says the
        // code was not delivered. Both return the code.
        finish({QvLoginResult::codeFallback, both, _challenge.code, {}});
    }

    // A time-out or network error gives `onTrouble` with the error's description;
    // an answer over the limit is a server error.
    void finishTransport(const std::exception_ptr& failure, QvLoginResponse onTrouble)
    {
        const QString detail = mosswick::describeError(failure).text;
        // Tested ahead of onTrouble, so an oversized second answer of a sign-in is a server error
        // without the code, not a fallback.
        if (isTooLarge(failure)) {
            finish({QvLoginResult::serverError, detail, {}, {}});
            return;
        }
        onTrouble.detail = detail;
        finish(std::move(onTrouble));
    }

    // Version 2 servers hear of a cancel; the answer is not awaited and changes nothing.
    void notifyCancelled()
    {
        const QString envelope =
            buildQvCancelEnvelope(_s.keys, _s.sid, _s.target, isData() ? kQvMetaDataCancel : kQvMetaLoginCancel);
        // These callbacks hold no `self`: the job runs on by itself, and the exchange may finish
        // and be freed before the answer comes.
        post(
            _s.network, url(), envelope, _s.languageCode, [](const HttpReply&) {},
            [](const std::exception_ptr& failure) {
                debugLine(kLogTag + QStringLiteral("cancel not delivered: ") + mosswick::describeError(failure).raw);
            });
    }

    void finish(QvLoginResponse response)
    {
        // A promise takes one outcome, and the first one stands.
        if (_finished) {
            return;
        }
        _finished = true;
        _promise.addResult(std::move(response));
        _promise.finish();
    }

    void fail(std::exception_ptr failure)
    {
        // An exception thrown in a step after finish() ends up here and is ignored, so it can't
        // replace the result already given.
        if (_finished) {
            return;
        }
        _finished = true;
        _promise.setException(std::move(failure));
        _promise.finish();
    }

    Setup _s;
    QPromise<QvLoginResponse> _promise;
    QvChallenge _challenge;
    QString _firstDetail;
    bool _finished = false;
};

} // namespace

// -- Refusals

QvLoginResult QvLoginRefusal::result() const
{
    // Codes are compared exactly, case included. For example "sid-expired" gives sidExpired and
    // "access-denied" gives accessDenied, while a code not known here gives rejected.
    for (const QStringView code : kExpiredCodes) {
        if (error == code) {
            return QvLoginResult::sidExpired;
        }
    }
    return error == kAccessDeniedCode ? QvLoginResult::accessDenied : QvLoginResult::rejected;
}

std::optional<QString> QvLoginRefusal::shownReason() const
{
    // An expired request shows no reason even if the server sent one. Below, a message of nothing
    // but spaces counts as none.
    if (result() == QvLoginResult::sidExpired || !message) {
        return std::nullopt;
    }
    const QString trimmed = message->trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

std::optional<QvLoginRefusal> QvLoginRefusal::parse(const QString& body)
{
    const std::optional<base::Json> json = base::tryParseJsonBounded(body.toUtf8());
    if (!json || !json->is_object()) {
        return std::nullopt;
    }
    // The error member is required and trimmed, so " access-denied " still matches its code. The
    // message is optional, and one that is no string reads as missing.
    const std::optional<QString> error = stringMember(*json, "error");
    if (!error || error->trimmed().isEmpty()) {
        return std::nullopt;
    }
    return QvLoginRefusal{error->trimmed(), stringMember(*json, "message")};
}

// -- Envelopes

QString buildQvLoginEnvelope(const IdentityKeys& keys, const QString& sid, const QvLoginTarget& target)
{
    // The text is empty because this envelope only asks. It names version 2, but
    // extractQvChallenge() also accepts a version 1 answer.
    return flowEnvelope(keys, target, QString(),
                        loginMeta(kQvMetaLogin, target, sid, {{"challenge", kAskedChallengeVersion}}));
}

QString buildQvLoginCodeEnvelope(const IdentityKeys& keys, const QString& sid, const QvLoginTarget& target,
                                 const QString& code)
{
    // The code is the encrypted text itself; a data envelope needs its text for the fields and
    // carries the code in the meta.
    return flowEnvelope(keys, target, code, loginMeta(kQvMetaLoginCode, target, sid));
}

QString buildQvCancelEnvelope(const IdentityKeys& keys, const QString& sid, const QvLoginTarget& target,
                              QStringView type)
{
    // Serves both kinds of cancel. Only the type tells them apart, and the sid and target name the
    // request.
    return flowEnvelope(keys, target, QString(), loginMeta(type, target, sid));
}

QString buildQvDataRequestEnvelope(const IdentityKeys& keys, const QString& sid, const QvLoginTarget& target,
                                   const QString& kind, bool masked)
{
    base::Json extra = base::Json::object();
    extra["kind"] = base::toJson(kind);
    extra["challenge"] = kAskedChallengeVersion;
    // Left out when false, so the server sees the member only on masked requests.
    if (masked) {
        extra["masked"] = true;
    }
    return flowEnvelope(keys, target, QString(), loginMeta(kQvMetaDataRequest, target, sid, extra));
}

QString buildQvDataEnvelope(const IdentityKeys& keys, const QString& sid, const QvLoginTarget& target,
                            const QString& kind, const QString& code, bool masked, const VaultFieldMap& fields)
{
    base::Json extra = base::Json::object();
    extra["kind"] = base::toJson(kind);
    extra["code"] = base::toJson(code);
    if (masked) {
        extra["masked"] = true;
    }
    return flowEnvelope(keys, target, base::dumpJsonString(fieldsJson(fields)),
                        loginMeta(kQvMetaData, target, sid, extra));
}

// -- Challenges

QvChallenge extractQvChallenge(const QString& body, const IdentityKeys& keys, const QString& sid,
                               const QvLoginTarget& target, QStringView expectedType,
                               const std::optional<QString>& expectedKind)
{
    QString armor;
    try {
        // An answer without a readable armor gets a fixed reason in place of the parser's error.
        armor = extractArmor(body);
    } catch (const base::FormatError&) {
        badChallenge(QStringLiteral("missing"));
    }
    const EnvelopeContent content = decryptEnvelope(armor, keys);
    // Nothing of the content is used until the sender's address equals the target's, so a
    // challenge from another sender ends here.
    if (senderAddressFromArmor(armor) != target.serverAddress) {
        badChallenge(QStringLiteral("challenge sender is not the target server"));
    }
    if (!content.meta) {
        badChallenge(QStringLiteral("challenge has no meta"));
    }
    const base::Json meta = base::parseJsonBounded(content.meta->toUtf8());
    const auto dataIt = meta.is_object() ? meta.find("data") : meta.end();
    // Stays null when the meta is no object or its data is missing or no object, so these cases
    // share the refusal below.
    const base::Json* data = dataIt != meta.end() && dataIt->is_object() ? &*dataIt : nullptr;
    // The null test comes first because the later parts dereference data. Type, target and sid tie
    // the answer to this request: one for another sid, or a data challenge in a sign-in, is
    // refused. The kind is compared only when one is expected.
    const bool expected = data != nullptr && stringMember(meta, "type") == expectedType.toString() &&
                          stringMember(*data, "target") == target.key && stringMember(*data, "sid") == sid &&
                          (!expectedKind || stringMember(*data, "kind") == *expectedKind);
    if (!expected) {
        // The server's text stays out: a parse error never quotes its input.
        badChallenge(QStringLiteral("unexpected challenge meta"));
    }
    const auto version = data->find("challenge");
    // A missing version and 1 mean the same: the text is the bare code, without items. The number
    // 2 selects the JSON form, and anything else, such as 3 or the string "2", is refused.
    if (version == data->end() || (version->is_number_integer() && version->get<std::int64_t>() == 1)) {
        const QString code = content.text.trimmed();
        if (code.isEmpty()) {
            badChallenge(QStringLiteral("empty challenge code"));
        }
        return {code, {}, 1};
    }
    if (version->is_number_integer() && version->get<std::int64_t>() == 2) {
        return readChallengeV2(content.text);
    }
    badChallenge(QStringLiteral("unsupported challenge version"));
}

// -- Exchanges

QFuture<QvLoginResponse> sendQvLogin(const QvLoginNetwork& network, QvLoginConfirm confirm, const IdentityKeys& keys,
                                     const QString& languageCode, const QString& sid, const QvLoginTarget& target)
{
    // Leaving the kind unset makes this a sign-in, which selects the login URL, the login
    // envelopes and the code fallback.
    return std::make_shared<Exchange>(
               Exchange::Setup{network, std::move(confirm), {}, keys, std::nullopt, languageCode, false, sid, target})
        ->start();
}

QFuture<QvLoginResponse> sendQvData(const QvLoginNetwork& network, QvLoginConfirm confirm, QvLoginFields fields,
                                    const IdentityKeys& keys, const QString& kind, const QString& languageCode,
                                    bool masked, const QString& sid, const QvLoginTarget& target)
{
    // A set kind makes this a data request, whatever the string holds.
    return std::make_shared<Exchange>(Exchange::Setup{network, std::move(confirm), std::move(fields), keys, kind,
                                                      languageCode, masked, sid, target})
        ->start();
}

// -- Masking

QString maskTestValue(const QString& text)
{
    // Works on code points, so a character outside the basic plane counts once and its surrogate
    // pair is not split.
    QList<uint> points = text.toUcs4();
    const qsizetype n = points.size();
    // Characters left readable at each end: two from 8 code points on, one from 4, none below. So
    // "abcdefgh" becomes "ab****gh", "abcd" becomes "a**d" and "abc" becomes "***".
    const qsizetype keep = n >= 8 ? 2 : (n >= 4 ? 1 : 0);
    for (qsizetype p = keep; p < n - keep; ++p) {
        // Spaces and punctuation stay, so the value keeps its shape: "+12 345-678" has 11 code
        // points and becomes "+1* ***-*78".
        if (QChar::isLetterOrNumber(static_cast<char32_t>(points[p]))) {
            points[p] = u'*';
        }
    }
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), n);
}

VaultFieldMap maskTestFields(const VaultFieldMap& fields)
{
    VaultFieldMap masked;
    for (const auto& [key, value] : fields.entries()) {
        // Only values are masked; the keys stay readable, so the server can still tell which
        // fields it got.
        masked.insert(key, maskTestValue(value));
    }
    return masked;
}

// -- Handing back

bool returnToTargetApp(const QvLoginTarget& target, const QvReturnHooks& hooks)
{
    try {
        // Stepping aside wins over a return URL when the target has both. True then means the
        // window hook was called without throwing.
        if (target.stepAside) {
            // Calling an unset hook would throw as well, but without saying which one was missing.
            // This error is caught below and ends up in the log.
            if (!hooks.minimizeWindow) {
                throw base::Error(QStringLiteral("no window to minimise"));
            }
            hooks.minimizeWindow();
            return true;
        }
        // Having nowhere to return to is no failure, so it gives false without a log line.
        if (target.returnUrl.isEmpty()) {
            return false;
        }
        if (!hooks.openUrl) {
            throw base::Error(QStringLiteral("no link launcher"));
        }
        return hooks.openUrl(QUrl(target.returnUrl));
    } catch (const std::exception& e) {
        // Failures of the hooks end here too: the caller gets false and the reason goes to the
        // debug log.
        debugLine(kLogTag + QStringLiteral("return to ") + target.key + QStringLiteral(" failed: ") + failureText(e));
        return false;
    }
}

} // namespace app
