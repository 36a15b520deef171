#include "fenwold/src/manifest_fetch.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QStringDecoder>

#include <memory>

namespace fenwold {

namespace {

constexpr QStringView kHttpsScheme = u"https";
constexpr QStringView kHttpScheme = u"http";
constexpr QStringView kNotHttps = u"manifest address is not https";
constexpr QStringView kNoConnection = u"no connection within 10 s";
constexpr QStringView kNoResponse = u"no response within 15 s";
constexpr QStringView kBodyTooSlow = u"body not complete within 15 s";
constexpr QStringView kNotUtf8 = u"manifest is not valid UTF-8";

bool isRedirectStatus(int status)
{
    return status >= 300 && status < 400;
}

QString tooLargeText()
{
    return QStringLiteral("manifest larger than ") + QString::number(HttpManifestSource::kMaxManifestBytes) +
           QStringLiteral(" bytes");
}

// One GET: owns its client, so that finishing drops its connections at once.
class ManifestRequest final : public QObject
{
public:
    ManifestRequest(QUrl uri, base::TimerService& timers) : _uri(std::move(uri)), _timers(timers) { _promise.start(); }

    QFuture<QByteArray> start();

private:
    void startStage(std::chrono::milliseconds limit, QStringView failure);
    // False once the fetch has finished (a refused status or size).
    bool acceptHead();
    void onReadyRead();
    void onFinished();
    bool appendBody(const QByteArray& chunk);
    template <typename ErrorType> void fail(const ErrorType& error);
    void finish();

    QUrl _uri;
    base::TimerService& _timers;
    QNetworkAccessManager* _manager = nullptr;
    QPointer<QNetworkReply> _reply;
    std::unique_ptr<base::Timer> _stageTimer;
    QByteArray _body;
    bool _headAccepted = false;
    bool _done = false;
    QPromise<QByteArray> _promise;
};

QFuture<QByteArray> ManifestRequest::start()
{
    QFuture<QByteArray> future = _promise.future();
    _manager = new QNetworkAccessManager(this);

    QNetworkRequest request(_uri);
    // Redirects are followed, never from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // A backstop on the client's own clock; the stages below are the limits that count.
    request.setTransferTimeout(static_cast<int>(
        (HttpManifestSource::kConnectTimeout + HttpManifestSource::kHeadTimeout + HttpManifestSource::kBodyTimeout)
            .count()));

    startStage(HttpManifestSource::kConnectTimeout, kNoConnection);
    _reply = _manager->get(request);
    connect(_reply, &QNetworkReply::requestSent, this,
            [this]() { startStage(HttpManifestSource::kHeadTimeout, kNoResponse); });
    connect(_reply, &QNetworkReply::redirected, this,
            [this]() { startStage(HttpManifestSource::kConnectTimeout, kNoConnection); });
    connect(_reply, &QNetworkReply::metaDataChanged, this, [this]() { (void)acceptHead(); });
    connect(_reply, &QNetworkReply::readyRead, this, &ManifestRequest::onReadyRead);
    connect(_reply, &QNetworkReply::finished, this, &ManifestRequest::onFinished);
    return future;
}

void ManifestRequest::startStage(std::chrono::milliseconds limit, QStringView failure)
{
    if (_done) {
        return;
    }
    _stageTimer = _timers.startOneShot(limit, [this, failure]() { fail(FetchTimeoutError(failure.toString())); });
}

bool ManifestRequest::acceptHead()
{
    if (_done) {
        return false;
    }
    if (_headAccepted) {
        return true;
    }
    const QVariant statusValue = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusValue.isValid()) {
        return false;
    }
    const int status = statusValue.toInt();
    if (isRedirectStatus(status)) {
        return false; // the client follows it, or finishes with it
    }
    if (status != 200) {
        fail(HttpStatusError(status, _uri));
        return false;
    }
    const QVariant length = _reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > HttpManifestSource::kMaxManifestBytes) {
        fail(ManifestTooLargeError(tooLargeText()));
        return false;
    }
    _headAccepted = true;
    startStage(HttpManifestSource::kBodyTimeout, kBodyTooSlow);
    return true;
}

void ManifestRequest::onReadyRead()
{
    if (!acceptHead()) {
        return;
    }
    (void)appendBody(_reply->readAll());
}

bool ManifestRequest::appendBody(const QByteArray& chunk)
{
    if (_body.size() + chunk.size() > HttpManifestSource::kMaxManifestBytes) {
        fail(ManifestTooLargeError(tooLargeText()));
        return false;
    }
    _body.append(chunk);
    return true;
}

void ManifestRequest::onFinished()
{
    if (_done) {
        return;
    }
    const QVariant status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() != 200) {
        fail(HttpStatusError(status.toInt(), _uri));
        return;
    }
    if (_reply->error() != QNetworkReply::NoError) {
        fail(UpdateFetchError(_reply->errorString()));
        return;
    }
    if (!acceptHead() || !appendBody(_reply->readAll())) {
        return;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(_body); // decoding is lazy: only the conversion sets hasError
    Q_UNUSED(text);
    if (decoder.hasError()) {
        fail(ManifestEncodingError(kNotUtf8.toString()));
        return;
    }
    _promise.addResult(std::move(_body));
    finish();
}

template <typename ErrorType> void ManifestRequest::fail(const ErrorType& error)
{
    if (_done) {
        return;
    }
    _promise.setException(error);
    finish();
}

void ManifestRequest::finish()
{
    if (_done) {
        return;
    }
    _done = true;
    _stageTimer.reset();
    if (_reply) {
        disconnect(_reply, nullptr, this, nullptr);
        // Not from inside the reply's own signal; deleting the client then drops its connections.
        QMetaObject::invokeMethod(_reply, &QNetworkReply::abort, Qt::QueuedConnection);
    }
    _promise.finish();
    deleteLater();
}

} // namespace

HttpStatusError::HttpStatusError(int status, QUrl uri)
    : UpdateFetchError(QStringLiteral("HTTP ") + QString::number(status)), _status(status), _uri(std::move(uri))
{}

ManifestSource::~ManifestSource() = default;

HttpManifestSource::HttpManifestSource(base::TimerService& timers, Transport transport)
    : _timers(timers), _transport(transport)
{}

QFuture<QByteArray> HttpManifestSource::fetch(const QUrl& uri)
{
    const QString scheme = uri.scheme().toLower();
    const bool allowed =
        scheme == kHttpsScheme || (scheme == kHttpScheme && _transport == Transport::allowPlainHttpForTesting);
    if (!allowed || uri.host().isEmpty()) {
        return QtFuture::makeExceptionalFuture<QByteArray>(InsecureManifestAddressError(kNotHttps.toString()));
    }
    auto* request = new ManifestRequest(uri, _timers);
    return request->start();
}

} // namespace fenwold
