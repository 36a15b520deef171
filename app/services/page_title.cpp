#include "app/services/page_title.h"

#include "app/models/text_rules.h"

#include <QDebug>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QRegularExpression>

#include <array>
#include <memory>

namespace app {

namespace {

constexpr QStringView kLogPrefix = u"[PageTitle] ";
constexpr QStringView kTimedOut = u"timed out";
constexpr QStringView kRedirectRefused = u"redirect refused";

struct NamedReference
{
    QStringView name;
    char16_t character;
};

constexpr std::array<NamedReference, 12> kNamedReferences{{
    {u"amp", u'&'},
    {u"lt", u'<'},
    {u"gt", u'>'},
    {u"quot", u'"'},
    {u"apos", u'\''},
    {u"nbsp", u'\u00A0'},
    {u"laquo", u'\u00AB'},
    {u"raquo", u'\u00BB'},
    {u"ndash", u'\u2013'},
    {u"mdash", u'\u2014'},
    {u"hellip", u'\u2026'},
    {u"copy", u'\u00A9'},
}};

QString spaceClass()
{
    return QLatin1Char('[') + QString::fromUtf16(kEcmaSpaceClassBody) + QLatin1Char(']');
}

// Built once; matching is safe from any thread.
const QRegularExpression& titleTag()
{
    static const QRegularExpression re(QStringLiteral("<title(?:") + spaceClass() +
                                           QStringLiteral("[^>]*)?>([\\s\\S]*?)</title") + spaceClass() +
                                           QStringLiteral("*>"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression& tags()
{
    static const QRegularExpression re(QStringLiteral("<[^>]*>"));
    return re;
}

const QRegularExpression& entity()
{
    static const QRegularExpression re(QStringLiteral("&(#x[0-9a-fA-F]+|#[0-9]+|[a-zA-Z]+);"));
    return re;
}

const QRegularExpression& spaceRun()
{
    static const QRegularExpression re(spaceClass() + QLatin1Char('+'));
    return re;
}

void appendCodePoint(QString& out, char32_t code)
{
    if (code > 0xFFFF) {
        const QChar pair[2] = {QChar::highSurrogate(code), QChar::lowSurrogate(code)};
        out.append(pair, 2);
    } else {
        out.append(QChar(static_cast<char16_t>(code)));
    }
}

// The character a reference stands for; false when it stays as written.
bool decodeReference(QStringView body, QString& out)
{
    if (body.startsWith(u'#')) {
        const bool hex = body.startsWith(u"#x");
        bool ok = false;
        const qulonglong code = body.mid(hex ? 2 : 1).toULongLong(&ok, hex ? 16 : 10);
        // Past the last code point, or a lone surrogate half: that would make the
        // title invalid text (and blind the white-space step to it), so it stays as written.
        if (!ok || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        appendCodePoint(out, static_cast<char32_t>(code));
        return true;
    }
    const QString name = body.toString().toLower();
    for (const NamedReference& ref : kNamedReferences) {
        if (ref.name == name) {
            out.append(QChar(ref.character));
            return true;
        }
    }
    return false;
}

QString decodeReferences(const QString& text)
{
    QString out;
    out.reserve(text.size());
    qsizetype from = 0;
    auto it = entity().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out.append(QStringView(text).mid(from, m.capturedStart() - from));
        if (!decodeReference(m.capturedView(1), out)) {
            out.append(m.capturedView());
        }
        from = m.capturedEnd();
    }
    out.append(QStringView(text).mid(from));
    return out;
}

// Scheme, host and path: what the log may show of an address the user typed.
QString addressForLog(const QUrl& uri)
{
    return uri.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePort | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

// The error's name only: Qt's own error texts may quote the whole address.
QString networkErrorName(QNetworkReply::NetworkError error)
{
    const char* key = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
    return key != nullptr ? QString::fromLatin1(key) : QString::number(static_cast<int>(error));
}

bool isWebScheme(const QUrl& uri)
{
    const QString scheme = uri.scheme().toLower();
    return scheme == u"http" || scheme == u"https";
}

// One fetch: owns its client, so that finishing drops every connection at once.
class TitleRequest final : public QObject
{
public:
    TitleRequest(QUrl uri, base::TimerService& timers) : _uri(std::move(uri)), _timers(timers) { _promise.start(); }

    QFuture<std::optional<QString>> start();

private:
    void send(const QUrl& url);
    void restartStageTimer();
    // True when the finished reply was a redirect (followed or refused).
    bool handleRedirect();
    void onReadyRead();
    void onFinished();
    // False (and finished silently) when the status or the content type is refused.
    bool acceptHead();
    void completeWithBody();
    void fail(const QString& error);
    void finish(std::optional<QString> title);

    QUrl _uri;
    base::TimerService& _timers;
    QNetworkAccessManager* _manager = nullptr;
    QPointer<QNetworkReply> _reply;
    int _redirects = 0;
    std::unique_ptr<base::Timer> _stageTimer;
    QByteArray _body;
    bool _headAccepted = false;
    bool _done = false;
    QPromise<std::optional<QString>> _promise;
};

QFuture<std::optional<QString>> TitleRequest::start()
{
    QFuture<std::optional<QString>> future = _promise.future();
    _manager = new QNetworkAccessManager(this);
    send(_uri);
    return future;
}

void TitleRequest::send(const QUrl& url)
{
    // Credentials in an address are never sent. Redirects are followed here, not
    // by the client, so that every hop is checked (and Qt 6.4 loses a reply when
    // it follows a second redirect on a reused connection itself).
    QNetworkRequest request(url.adjusted(QUrl::RemoveUserInfo));
    request.setRawHeader(QByteArrayLiteral("accept"), QByteArrayLiteral("text/html"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);

    restartStageTimer();
    _reply = _manager->get(request);
    _reply->setReadBufferSize(PageTitle::kMaxBodyBytes);
    connect(_reply, &QNetworkReply::socketStartedConnecting, this, &TitleRequest::restartStageTimer);
    connect(_reply, &QNetworkReply::requestSent, this, &TitleRequest::restartStageTimer);
    connect(_reply, &QNetworkReply::metaDataChanged, this, &TitleRequest::restartStageTimer);
    connect(_reply, &QNetworkReply::readyRead, this, &TitleRequest::onReadyRead);
    connect(_reply, &QNetworkReply::finished, this, &TitleRequest::onFinished);
}

void TitleRequest::restartStageTimer()
{
    if (_done) {
        return;
    }
    _stageTimer = _timers.startOneShot(PageTitle::kStageTimeout, [this]() { fail(kTimedOut.toString()); });
}

bool TitleRequest::handleRedirect()
{
    const int status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QVariant location = _reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
    if (status < 300 || status >= 400 || !location.isValid()) {
        return false;
    }
    const QUrl from = _reply->url();
    const QUrl target = from.resolved(location.toUrl());
    // Only to the web, and never from https down to http (the client's usual rule).
    const bool downgrade = from.scheme().toLower() == u"https" && target.scheme().toLower() == u"http";
    if (!isWebScheme(target) || downgrade || !target.isValid()) {
        fail(kRedirectRefused.toString());
        return true;
    }
    if (_redirects >= PageTitle::kMaxRedirects) {
        fail(networkErrorName(QNetworkReply::TooManyRedirectsError));
        return true;
    }
    ++_redirects;
    disconnect(_reply, nullptr, this, nullptr);
    _reply->deleteLater();
    send(target);
    return true;
}

bool TitleRequest::acceptHead()
{
    if (_headAccepted) {
        return true;
    }
    const int status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 300 && status < 400 && _reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid()) {
        _reply->readAll(); // a redirect's own body; the hop is taken when it has finished
        return false;
    }
    if (status != 200) {
        finish(std::nullopt);
        return false;
    }
    if (_reply->hasRawHeader(QByteArrayLiteral("Content-Type"))) {
        const QByteArray mediaType =
            _reply->rawHeader(QByteArrayLiteral("Content-Type")).split(';').constFirst().trimmed().toLower();
        if (!mediaType.isEmpty() && mediaType != "text/html" && mediaType != "application/xhtml+xml") {
            finish(std::nullopt);
            return false;
        }
    }
    _headAccepted = true;
    return true;
}

void TitleRequest::onReadyRead()
{
    if (_done || !acceptHead()) {
        return;
    }
    restartStageTimer();
    _body.append(_reply->readAll());
    if (_body.size() >= PageTitle::kMaxBodyBytes) {
        completeWithBody();
    }
}

void TitleRequest::onFinished()
{
    if (_done) {
        return;
    }
    if (handleRedirect()) {
        return;
    }
    const QNetworkReply::NetworkError error = _reply->error();
    const QVariant status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() != 200) {
        finish(std::nullopt); // a refused status is no failure of the transfer
        return;
    }
    if (error != QNetworkReply::NoError) {
        fail(networkErrorName(error));
        return;
    }
    if (!acceptHead()) {
        return;
    }
    _body.append(_reply->readAll());
    completeWithBody();
}

void TitleRequest::completeWithBody()
{
    // The declared charset is not consulted; malformed sequences become U+FFFD.
    finish(PageTitle::extractHtmlTitle(QString::fromUtf8(_body)));
}

void TitleRequest::fail(const QString& error)
{
    if (_done) {
        return;
    }
    const QString line = kLogPrefix + addressForLog(_uri) + QStringLiteral(": ") + error;
    qDebug().noquote() << line;
    finish(std::nullopt);
}

void TitleRequest::finish(std::optional<QString> title)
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
    _promise.addResult(std::move(title));
    _promise.finish();
    deleteLater(); // with it the client and its connections
}

} // namespace

QFuture<std::optional<QString>> PageTitle::fetch(const QUrl& uri, base::TimerService& timers)
{
    if (!isWebScheme(uri)) {
        QPromise<std::optional<QString>> promise;
        QFuture<std::optional<QString>> future = promise.future();
        promise.start();
        promise.addResult(std::optional<QString>());
        promise.finish();
        return future;
    }
    auto* request = new TitleRequest(uri, timers);
    return request->start();
}

std::optional<QString> PageTitle::extractHtmlTitle(const QString& html)
{
    const QRegularExpressionMatch m = titleTag().match(html);
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    QString text = m.captured(1);
    text.remove(tags());
    text = decodeReferences(text);
    text.replace(spaceRun(), QStringLiteral(" "));
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == u' ') {
        ++begin;
    }
    while (end > begin && text.at(end - 1) == u' ') {
        --end;
    }
    if (begin == end) {
        return std::nullopt;
    }
    return text.mid(begin, end - begin);
}

} // namespace app
