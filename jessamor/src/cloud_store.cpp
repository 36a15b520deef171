/*
 * Talks to a storage server over signed HTTP and delivers results and failures through futures. An
 * operation fills a RequestSpec and calls CloudStore::send, which signs it and starts an Exchange;
 * that times the stages, bounds the answer and calls back once, with an Answer or an exception.
 * send turns an answer outside 2xx into a CloudStoreException, except that a clock-skew refusal
 * sets _clockOffsetMs and repeats the request once. The offset stays in force for later requests.
 * _open lists the exchanges so that close() can fail them, after which send refuses new work.
 * healthy() needs no store and sends a single unsigned request.
 */
#include "jessamor/src/cloud_store.h"

#include "base/json.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <utility>

namespace jessamor {

namespace {

constexpr QStringView kLogTag = u"[CloudStore] ";
constexpr QStringView kListPath = u"/v1/list";
constexpr QStringView kDeleteAllPath = u"/v1/all";
constexpr QStringView kObjectPrefix = u"/v1/o/";
constexpr QStringView kHealthPath = u"/healthz";
constexpr QStringView kPartSuffix = u".part";
// The refusal code on which send() corrects its clock offset and signs again.
constexpr QStringView kClockSkewCode = u"auth-clock-skew";
constexpr QStringView kIdsLimitCode = u"ids-limit";
constexpr QStringView kTimeoutText = u"timeout";
constexpr QStringView kClosedText = u"storage client closed";
constexpr QStringView kBadAddressText = u"storage address is not a valid http or https URL";
constexpr QStringView kRedirectText = u"redirect away from the storage server refused";
constexpr QStringView kTooLargeText = u"storage answer larger than allowed";
constexpr QStringView kPartOpenText = u"cannot open the download's part file";
constexpr QStringView kPartWriteText = u"cannot write the download's part file";
constexpr QStringView kPartRenameText = u"cannot move the downloaded file into place";
constexpr QStringView kFolderText = u"cannot create the download's folder";
constexpr QStringView kSourceText = u"cannot open the file to upload";
constexpr QStringView kNoDigestText = u"no digest for the upload and no way to take one";
constexpr QStringView kObjectPathText = u"object path has an empty, \".\" or \"..\" segment";
constexpr char kServerTimeHeader[] = "x-qv-server-time";
constexpr char kContentType[] = "application/octet-stream";
constexpr char kGet[] = "GET";
constexpr char kPut[] = "PUT";
constexpr char kDelete[] = "DELETE";
// Characters a URI component keeps beside letters, digits and "-._~".
constexpr char kComponentKeeps[] = "!*'()";
// Past this count the transport itself gives up, and transportFailure turns that into a
// CloudRedirectError.
constexpr int kMaxRedirects = 5;

QString secondsText(std::chrono::milliseconds limit)
{
    // The cast truncates: 1500 ms reads "1 s", and anything under a second "0 s".
    return QString::number(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + u" s"_qs;
}

CloudTimeoutError timeoutIn(QStringView stage, std::chrono::milliseconds limit)
{
    return CloudTimeoutError(stage + u" not done within "_qs + secondsText(limit));
}

// Ports are compared as written: port(-1) gives -1 for a URL that names none, so one with ":443"
// spelled out and one without count as different origins. Path and query play no part.
[[nodiscard]] bool sameOrigin(const QUrl& a, const QUrl& b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(-1) == b.port(-1);
}

// Strict mode rejects malformed text, such as a stray percent sign, where QUrl's tolerant mode
// would mend it and so change the path that was signed.
[[nodiscard]] std::optional<QUrl> parseHttpUrl(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"https" && scheme != u"http")) {
        return std::nullopt;
    }
    return url;
}

// The server's time less ours, when a 64-bit number holds it: the header is the
// server's to fill, and any integer parses.
[[nodiscard]] std::optional<std::int64_t> offsetTo(std::int64_t serverMs, std::int64_t localMs)
{
    std::int64_t offset = 0;
    if (__builtin_sub_overflow(serverMs, localMs, &offset)) {
        return std::nullopt;
    }
    return offset;
}

// The time a request is signed with: an offset near the end of the range pins it
// there rather than wrapping.
[[nodiscard]] std::int64_t signingTime(std::int64_t localMs, std::int64_t offsetMs)
{
    std::int64_t time = 0;
    if (__builtin_add_overflow(localMs, offsetMs, &time)) {
        // A sum overflows only when both parts have the same sign, so the sign of the offset tells
        // which end was passed.
        return offsetMs > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return time;
}

// The request paths begin with a slash, so a base URL that ends in one would double it. Only one
// is removed.
[[nodiscard]] QString trimOneSlash(const QString& url)
{
    return url.endsWith(u'/') ? url.chopped(1) : url;
}

// The exception type is what describeCloudError later goes by. The default case also takes
// cancellations and a reply that ended without an HTTP status.
std::exception_ptr transportFailure(const QNetworkReply& reply)
{
    switch (reply.error()) {
    case QNetworkReply::TimeoutError:
        return std::make_exception_ptr(CloudTimeoutError(reply.errorString()));
    case QNetworkReply::SslHandshakeFailedError:
        return std::make_exception_ptr(CloudTlsError(reply.errorString()));
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        return std::make_exception_ptr(CloudRedirectError(reply.errorString()));
    default:
        return std::make_exception_ptr(CloudSocketError(reply.errorString()));
    }
}

// Failures of the network layer, the proxy and the protocol; the others stand for
// HTTP statuses (400 among them), which come with an answer to read.
[[nodiscard]] bool isTransportFailure(QNetworkReply::NetworkError error)
{
    // In Qt's enumeration the connection and proxy errors lie between NoError and
    // ContentAccessDenied, where the errors made from HTTP statuses begin.
    return (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) ||
           error == QNetworkReply::ProtocolUnknownError || error == QNetworkReply::ProtocolFailure;
}

// The transport folds empty, "." and ".." segments before it sends a path, which
// would no longer be the path the signature covers.
[[nodiscard]] bool survivesTransport(const QString& objectPath)
{
    // "a/b" passes; "a//b", "/a", "a/" and "a/../b" do not. Splitting an empty path yields one
    // empty segment, so that is refused too.
    const QStringList segments = objectPath.split(u'/');
    return std::none_of(segments.begin(), segments.end(), [](const QString& segment) {
        return segment.isEmpty() || segment == u"." || segment == u"..";
    });
}

// The code and message of an error answer: its JSON object's strings, each
// falling back to one made from the status.
} // namespace

// Starts from texts made of the status and lets the body replace each on its own. A 404 with the
// phrase "Not Found" gives "http-404" and "HTTP 404 Not Found"; a body of {"error": "gone"} then
// changes the code alone. A body that is no JSON object changes neither.
CloudStoreException cloudRefusal(int status, const QByteArray& reason, const QByteArray& body)
{
    QString error = u"http-"_qs + QString::number(status);
    QString message = u"HTTP "_qs + QString::number(status);
    const QString phrase = QString::fromUtf8(reason);
    if (!phrase.isEmpty()) {
        message += u' ' + phrase;
    }
    // Read as text with malformed sequences replaced, then as JSON.
    const base::Json json = base::tryParseJsonBounded(QString::fromUtf8(body).toUtf8()).value_or(nullptr);
    if (json.is_object()) {
        if (const auto it = json.find("error"); it != json.end() && it->is_string()) {
            error = base::toQString(it->get<std::string>());
        }
        if (const auto it = json.find("message"); it != json.end() && it->is_string()) {
            message = base::toQString(it->get<std::string>());
        }
    }
    return {status, error, message};
}

// All or nothing: a single malformed entry fails the whole listing, so a caller never takes a
// partial list for a complete one. "size" and "mtime" are not kept, but an entry without them as
// integers is malformed too.
QList<CloudObject> parseCloudListing(const QByteArray& body)
{
    const QString what = u"storage listing"_qs;
    const base::Json json = base::parseJson(body, what);
    if (!json.is_array()) {
        throw base::FormatError(what + u": not a list"_qs);
    }
    QList<CloudObject> objects;
    objects.reserve(static_cast<qsizetype>(json.size()));
    for (const base::Json& entry : json) {
        base::requireObject(entry, what);
        CloudObject object{base::requireString(entry, "path"), base::requireString(entry, "etag")};
        (void)base::requireInt64(entry, "size");
        (void)base::requireInt64(entry, "mtime");
        objects.append(std::move(object));
    }
    return objects;
}

QString parseCloudUploadAnswer(const QByteArray& body)
{
    const QString what = u"upload answer"_qs;
    const base::Json json = base::parseJson(body, what);
    base::requireObject(json, what);
    return base::requireString(json, "etag");
}

namespace detail {

// What a success answer's body becomes.
enum class BodySink
{
    keep,    // bounded, handed back
    file,    // streamed into an open file
    discard, // read and dropped
};

// All of a request but its time. send() shares it with the answer callback, so a clock-skew retry
// repeats the same request under a new signature.
struct RequestSpec
{
    QByteArray method;
    QString path; // as signed and appended to the base URL
    QString bodySha256Hex;
    QString sourceFile; // empty: no body
    // Read only when there is a source file.
    qint64 contentLength = 0;
    // A limit for single stages, not for the whole request: sending, waiting for the answer and
    // reading a success body each get it in full.
    std::chrono::milliseconds timeout{0};
    BodySink sink = BodySink::discard;
    // Checked only for BodySink::keep.
    qint64 maxBody = 0;
    // Not owned. download() keeps the file alive through the callbacks it passes to send().
    QFile* target = nullptr;
};

// A complete answer.
struct Answer
{
    int status = 0;
    QByteArray reason;
    QByteArray body; // the kept success body, or the error body (empty when too large)
    // Empty when the header is missing or no integer. It is read for every accepted status,
    // because a refusal is where send() needs it.
    std::optional<std::int64_t> serverTime;
};

// One HTTP exchange: its stages are timed on the injected timers, its answer is
// bounded as it arrives, and it finishes exactly once.
class Exchange final : public QObject
{
public:
    enum class Redirects
    {
        sameOriginGet, // a signed request never leaves its origin
        noLessSafe,
    };

    struct Setup
    {
        QNetworkAccessManager* manager = nullptr;
        base::TimerService* timers = nullptr;
        QNetworkRequest request;
        QByteArray method;
        QIODevice* body = nullptr; // owned by the exchange
        std::chrono::milliseconds timeout{0};
        // For the body of an answer outside 2xx.
        std::chrono::milliseconds errorBodyTimeout = CloudStore::kErrorBodyTimeout;
        BodySink sink = BodySink::discard;
        qint64 maxBody = 0;
        QFile* target = nullptr;
        Redirects redirects = Redirects::sameOriginGet;
    };

    Exchange(Setup setup, std::function<void(Answer)> done, std::function<void(std::exception_ptr)> failed,
             QObject* parent)
        : QObject(parent), _setup(std::move(setup)), _done(std::move(done)), _failed(std::move(failed))
    {}

    void start();
    void fail(std::exception_ptr failure);

private:
    // Runs forward from opening, except that a followed redirect goes back there. `finished` is
    // final: enter, acceptHead, onFinished and fail all turn back on it, which is what keeps the
    // callbacks to one call.
    enum class Stage
    {
        opening,
        sending,
        awaitingHead,
        readingBody,
        finished,
    };

    void enter(Stage stage, std::chrono::milliseconds limit, QStringView name);
    bool acceptHead();
    void onRedirected(const QUrl& url);
    void onReadyRead();
    void onFinished();
    bool take(const QByteArray& chunk);
    void end();

    Setup _setup;
    std::function<void(Answer)> _done;
    std::function<void(std::exception_ptr)> _failed;
    // The network manager is the reply's parent, so the reply can vanish first; the pointer then
    // reads null.
    QPointer<QNetworkReply> _reply;
    std::unique_ptr<base::Timer> _timer;
    Stage _stage = Stage::opening;
    Answer _answer;
    bool _success = false;
    // Once set, later chunks are dropped too, even those that would fit, so no fragment from the
    // middle of a long page is taken for the body.
    bool _errorBodyDropped = false;
    // Tells acceptHead whether a 3xx head can be a step on the way or is the answer itself.
    bool _followsRedirects = true;
};

void Exchange::start()
{
    if (_setup.body) {
        // As a child, the upload device lives until the exchange is deleted, which end() arranges
        // after the reply's deletion.
        _setup.body->setParent(this);
    }
    QNetworkRequest& request = _setup.request;
    // With these four, no cookie is attached or stored, and each answer comes from the server and
    // leaves no cached copy.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // A request with a body follows no redirect (the body is not sent twice): the
    // redirect is its answer.
    QNetworkRequest::RedirectPolicy policy = QNetworkRequest::UserVerifiedRedirectPolicy;
    // The user-verified policy holds each redirect until onRedirected has compared the origins and
    // emits redirectAllowed(). The other one leaves the decision to Qt, which refuses a step from
    // https to http.
    if (_setup.redirects == Redirects::noLessSafe) {
        policy = QNetworkRequest::NoLessSafeRedirectPolicy;
    } else if (_setup.method != kGet) {
        policy = QNetworkRequest::ManualRedirectPolicy;
    }
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, policy);
    _followsRedirects = policy != QNetworkRequest::ManualRedirectPolicy;
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    // A backstop on the transport's own clock; the stages below are the limits that count.
    request.setTransferTimeout(static_cast<int>((CloudStore::kConnectTimeout + _setup.timeout * 3).count()));

    // Armed before the request goes out, so name lookup and the TLS handshake count against the
    // connect limit.
    enter(Stage::opening, CloudStore::kConnectTimeout, u"connecting");
    _reply = _setup.manager->sendCustomRequest(request, _setup.method, _setup.body);
    connect(_reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64) {
        // The first byte sent shows the connection is up. Later progress does not start the timer
        // again, so the sending limit covers the whole upload and not the gap between two chunks.
        if (_stage == Stage::opening && sent > 0) {
            enter(Stage::sending, _setup.timeout, u"sending");
        }
    });
    connect(_reply, &QNetworkReply::requestSent, this, [this]() {
        // A request without a body can come here straight from opening. The test keeps a signal
        // that arrives while the answer is being read from moving the exchange back.
        if (_stage == Stage::opening || _stage == Stage::sending) {
            enter(Stage::awaitingHead, _setup.timeout, u"answer");
        }
    });
    connect(_reply, &QNetworkReply::redirected, this, &Exchange::onRedirected);
    connect(_reply, &QNetworkReply::metaDataChanged, this, [this]() { (void)acceptHead(); });
    connect(_reply, &QNetworkReply::readyRead, this, &Exchange::onReadyRead);
    connect(_reply, &QNetworkReply::finished, this, &Exchange::onFinished);
}

// Moves to a stage and gives it a fresh timer in place of the last one. `name` is held as a view
// until the timer fires, so callers must pass text that outlives the exchange, as the string
// literals here do.
void Exchange::enter(Stage stage, std::chrono::milliseconds limit, QStringView name)
{
    if (_stage == Stage::finished) {
        return;
    }
    _stage = stage;
    _timer = _setup.timers->startOneShot(
        limit, [this, limit, name]() { fail(std::make_exception_ptr(timeoutIn(name, limit))); });
}

void Exchange::onRedirected(const QUrl& url)
{
    if (_setup.redirects == Redirects::noLessSafe) {
        // A new hop may need a new connection, so the stages start over with the connect limit.
        enter(Stage::opening, CloudStore::kConnectTimeout, u"connecting");
        return;
    }
    // Compared with the original request's URL, not with the previous hop, so a chain of redirects
    // cannot drift away step by step.
    if (!sameOrigin(url, _setup.request.url())) {
        fail(std::make_exception_ptr(CloudRedirectError(kRedirectText.toString())));
        return;
    }
    enter(Stage::opening, CloudStore::kConnectTimeout, u"connecting");
    // Under the user-verified policy the reply stays put until this signal is emitted.
    emit _reply->redirectAllowed();
}

// Whether the body may be read now. It is called on changed headers, on data and at the end,
// whichever comes first; the call that finds the status does the work and moves to readingBody,
// and later ones return at once. False can also mean that the exchange has just been failed here.
bool Exchange::acceptHead()
{
    if (_stage == Stage::finished) {
        return false;
    }
    if (_stage == Stage::readingBody) {
        return true;
    }
    const QVariant status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        return false;
    }
    _answer.status = status.toInt();
    // While the reply runs, a 3xx it may follow is only a step. Once it has finished, no hop comes
    // after, and the 3xx is the answer.
    if (_answer.status >= 300 && _answer.status < 400 && _followsRedirects && _reply->isRunning()) {
        return false; // being followed, or refused in onRedirected
    }
    _answer.reason = _reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    if (_reply->hasRawHeader(kServerTimeHeader)) {
        bool ok = false;
        const std::int64_t time = _reply->rawHeader(kServerTimeHeader).trimmed().toLongLong(&ok);
        if (ok) {
            _answer.serverTime = time;
        }
    }
    _success = _answer.status >= 200 && _answer.status <= 299;
    // Fails a long answer before reading any of it. take() still counts the bytes, because the
    // header may be absent. A length equal to maxBody passes.
    if (_success && _setup.sink == BodySink::keep) {
        const QVariant length = _reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > _setup.maxBody) {
            fail(std::make_exception_ptr(CloudAnswerTooLargeError(kTooLargeText.toString())));
            return false;
        }
    }
    enter(Stage::readingBody, _success ? _setup.timeout : _setup.errorBodyTimeout, u"reading the answer");
    return true;
}

void Exchange::onReadyRead()
{
    // When the head is not accepted yet, the bytes stay in the reply, and a later readAll picks
    // them up.
    if (acceptHead()) {
        (void)take(_reply->readAll());
    }
}

// False means the exchange has already been failed, and the caller must stop. An error body goes
// by its own rule before the sink is looked at, so it never reaches a target file.
bool Exchange::take(const QByteArray& chunk)
{
    if (chunk.isEmpty()) {
        return true;
    }
    if (!_success) {
        // An error body is only looked at for its code; a long one is a page, not JSON.
        if (_errorBodyDropped || _answer.body.size() + chunk.size() > CloudStore::kMaxSmallAnswerBytes) {
            _errorBodyDropped = true;
            _answer.body.clear();
        } else {
            _answer.body.append(chunk);
        }
        return true;
    }
    switch (_setup.sink) {
    case BodySink::discard:
        return true;
    case BodySink::keep:
        // Tested before appending, so the kept body never grows past maxBody, even for a moment.
        if (_answer.body.size() + chunk.size() > _setup.maxBody) {
            fail(std::make_exception_ptr(CloudAnswerTooLargeError(kTooLargeText.toString())));
            return false;
        }
        _answer.body.append(chunk);
        return true;
    case BodySink::file:
        // A short write counts as a failure, since the file would otherwise lack bytes in the
        // middle.
        if (_setup.target->write(chunk) != chunk.size()) {
            fail(std::make_exception_ptr(base::FileSystemError(kPartWriteText.toString())));
            return false;
        }
        return true;
    }
    return true;
}

void Exchange::onFinished()
{
    if (_stage == Stage::finished) {
        return;
    }
    const QNetworkReply::NetworkError error = _reply->error();
    // Errors that merely stand for an HTTP status go on from here, so a 404 becomes an Answer
    // whose body send() can read. If acceptHead has failed the exchange over its length, the
    // second fail() does nothing.
    if (error == QNetworkReply::OperationCanceledError || isTransportFailure(error) || !acceptHead()) {
        fail(transportFailure(*_reply));
        return;
    }
    // Collects what is still unread, such as data that arrived before the head was accepted.
    if (!take(_reply->readAll())) {
        return;
    }
    // QFile buffers its writes, so a full disk may show only at this flush and not in take().
    if (_setup.sink == BodySink::file && _success && !_setup.target->flush()) {
        fail(std::make_exception_ptr(base::FileSystemError(kPartWriteText.toString())));
        return;
    }
    Answer answer = std::move(_answer);
    // Taken out of the member and called after end(): a callback that closes the store then finds
    // this exchange finished, and one that deletes it does not destroy the function while it runs.
    const auto done = std::move(_done);
    end();
    done(std::move(answer));
}

// Timers, reply signals and CloudStore::close() all end up here. The first failure wins, and one
// that comes after success is dropped.
void Exchange::fail(std::exception_ptr failure)
{
    if (_stage == Stage::finished) {
        return;
    }
    const auto failed = std::move(_failed);
    end();
    failed(std::move(failure));
}

void Exchange::end()
{
    _stage = Stage::finished;
    _timer.reset();
    if (_reply) {
        // abort() makes the reply emit finished, which must not come back to this object.
        disconnect(_reply, nullptr, this, nullptr);
        // Not from inside the reply's own signal: the abort and the deletion wait a turn.
        QMetaObject::invokeMethod(_reply, &QNetworkReply::abort, Qt::QueuedConnection);
        _reply->deleteLater();
    }
    // Posted after the reply's deletion, so the upload device, a child of this object, is still
    // there while the reply may read it.
    deleteLater();
}

} // namespace detail

using detail::Answer;
using detail::BodySink;
using detail::Exchange;
using detail::RequestSpec;

CloudStoreException::CloudStoreException(int status, QString error, QString message)
    : base::Error(std::move(message)), _status(status), _error(std::move(error))
{}

QString CloudStoreException::toString() const
{
    return u"CloudStoreException("_qs + QString::number(_status) + u' ' + _error + u": "_qs + message() + u')';
}

CloudSocketError::CloudSocketError(QString message, std::optional<QString> osMessage)
    : CloudTransportError(std::move(message)), _osMessage(std::move(osMessage))
{}

CloudStore::CloudStore(const QString& baseUrl, StorageKeys keys, const base::Clock& clock, base::TimerService& timers,
                       FileDigest fileDigest, QObject* parent)
    : QObject(parent), _baseUrl(trimOneSlash(baseUrl)), _keys(std::move(keys)), _clock(clock), _timers(timers),
      _fileDigest(std::move(fileDigest)), _manager(new QNetworkAccessManager(this))
{
    // Exchange::end() deletes each reply, after its queued abort; the manager must not delete it
    // by itself.
    _manager->setAutoDeleteReplies(false);
}

CloudStore::~CloudStore()
{
    // The exchanges are children and would otherwise be deleted without a callback; closing first
    // lets the waiting callers get CloudStoreClosedError.
    close();
}

// Encodes segment by segment, so the slashes stay separators: "a b/c!" becomes "/v1/o/a%20b/c!".
// The result is both signed and sent, so the two cannot differ.
QString CloudStore::objectPath(const QString& objectPath)
{
    QStringList segments = objectPath.split(u'/');
    for (QString& segment : segments) {
        segment = QString::fromLatin1(QUrl::toPercentEncoding(segment, kComponentKeeps));
    }
    return kObjectPrefix + segments.join(u'/');
}

void CloudStore::close()
{
    if (_closed) {
        return;
    }
    // Set before the callbacks run, so a caller that answers its failure with a new request is
    // refused as well.
    _closed = true;
    // The list is emptied first, because a callback may reach back into this store while the loop
    // runs.
    const auto open = std::exchange(_open, {});
    for (const QPointer<Exchange>& exchange : open) {
        if (exchange) {
            exchange->fail(std::make_exception_ptr(CloudStoreClosedError(kClosedText.toString())));
        }
    }
}

// Refusals found here, such as a closed store, a bad address or an unreadable source, call
// `failed` before send returns; later outcomes arrive from the event loop. `retried` is true only
// for the repeat after a clock-skew refusal.
void CloudStore::send(std::shared_ptr<RequestSpec> spec, bool retried, std::function<void(QByteArray)> done,
                      std::function<void(std::exception_ptr)> failed)
{
    if (_closed) {
        failed(std::make_exception_ptr(CloudStoreClosedError(kClosedText.toString())));
        return;
    }
    const std::optional<QUrl> url = parseHttpUrl(_baseUrl + spec->path);
    if (!url) {
        failed(std::make_exception_ptr(base::InvalidArgumentError(kBadAddressText.toString())));
        return;
    }

    Exchange::Setup setup;
    setup.manager = _manager;
    setup.timers = &_timers;
    setup.request = QNetworkRequest(*url);
    setup.method = spec->method;
    setup.timeout = spec->timeout;
    setup.sink = spec->sink;
    setup.maxBody = spec->maxBody;
    setup.target = spec->target;
    // Read anew on every send, so the repeat is signed with the corrected time.
    const std::int64_t timeMs = signingTime(_clock.nowMs(), _clockOffsetMs);
    for (const auto& [name, value] :
         signStorageRequest(_keys, spec->bodySha256Hex, QString::fromLatin1(spec->method), spec->path, timeMs)) {
        setup.request.setRawHeader(name, value);
    }
    if (!spec->sourceFile.isEmpty()) {
        // A new file object for each send, so a repeat uploads from the first byte again.
        auto body = std::make_unique<QFile>(spec->sourceFile);
        if (!body->open(QIODevice::ReadOnly)) {
            failed(std::make_exception_ptr(base::FileSystemError(kSourceText.toString())));
            return;
        }
        setup.request.setHeader(QNetworkRequest::ContentLengthHeader, spec->contentLength);
        setup.request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray(kContentType));
        // Ownership passes to the exchange, which adopts the device in start().
        setup.body = body.release();
    }

    const QString line = QString::fromLatin1(spec->method) + u' ' + spec->path;
    // `done` and `failed` are the caller's and may outlast the store. Without a store the answer
    // is still delivered, just not retried.
    QPointer<CloudStore> self(this);
    auto onAnswer = [self, spec, retried, line, done, failed](Answer answer) {
        if (answer.status >= 200 && answer.status <= 299) {
            done(std::move(answer.body));
            return;
        }
        CloudStoreException refusal = cloudRefusal(answer.status, answer.reason, answer.body);
        qDebug().noquote() << kLogTag + line + u' ' + QString::number(answer.status) + u' ' + refusal.error();
        // Measured against the plain local clock, so a new offset replaces the old one and does
        // not add to it. Server time 1,000,000 against local 940,000 gives 60,000, which
        // signingTime adds to the next request.
        const std::optional<std::int64_t> offset =
            self && answer.serverTime ? offsetTo(*answer.serverTime, self->_clock.nowMs()) : std::nullopt;
        // `!retried` ends the loop: a second clock-skew refusal is passed on as a failure. So is a
        // first one without a usable server time.
        if (self && !self->_closed && refusal.error() == kClockSkewCode && offset && !retried) {
            self->_clockOffsetMs = *offset;
            qDebug().noquote() << kLogTag + u"clock skew "_qs + QString::number(self->_clockOffsetMs) +
                                      u"ms, retrying"_qs;
            self->send(spec, true, done, failed);
            return;
        }
        failed(std::make_exception_ptr(std::move(refusal)));
    };
    auto onFailure = [line, failed](std::exception_ptr failure) {
        qDebug().noquote() << kLogTag + line + u" failed: "_qs + describeCloudError(failure);
        failed(std::move(failure));
    };
    auto* exchange = new Exchange(std::move(setup), std::move(onAnswer), std::move(onFailure), this);
    // Entries of deleted exchanges have turned null. Dropping them here keeps the list from
    // growing over the store's life.
    _open.removeAll(nullptr);
    // Listed before it starts, so close() can reach it from the outset.
    _open.append(exchange);
    exchange->start();
}

namespace {

// Completes a promise held by the request callbacks, which are copied around.
template <typename T> std::shared_ptr<QPromise<T>> startedPromise()
{
    // A std::function must be copyable and QPromise is not, hence the shared pointer.
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    return promise;
}

// Serves both for failures found before sending and as the failure callback of send(). finish()
// has to follow setException, or whoever waits on the future is never released.
template <typename T> std::function<void(std::exception_ptr)> failWith(std::shared_ptr<QPromise<T>> promise)
{
    return [promise](std::exception_ptr failure) {
        promise->setException(failure);
        promise->finish();
    };
}

} // namespace

QFuture<QList<CloudObject>> CloudStore::list()
{
    auto promise = startedPromise<QList<CloudObject>>();
    auto spec = std::make_shared<RequestSpec>();
    spec->method = kGet;
    spec->path = kListPath.toString();
    spec->bodySha256Hex = emptyBodySha256Hex();
    spec->timeout = kControlTimeout;
    spec->sink = BodySink::keep;
    spec->maxBody = kMaxListingBytes;
    send(
        spec, false,
        [promise](const QByteArray& body) {
            // The callback runs from a reply's signal, where an exception must not escape into Qt;
            // the catch hands a malformed listing to the future instead.
            try {
                promise->addResult(parseCloudListing(body));
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        },
        failWith(promise));
    return promise->future();
}

QFuture<void> CloudStore::deleteAll()
{
    auto promise = startedPromise<void>();
    auto spec = std::make_shared<RequestSpec>();
    spec->method = kDelete;
    spec->path = kDeleteAllPath.toString();
    spec->bodySha256Hex = emptyBodySha256Hex();
    spec->timeout = kControlTimeout;
    spec->sink = BodySink::discard;
    // The status alone decides: any 2xx completes the future, whatever the body says.
    send(
        spec, false, [promise](const QByteArray&) { promise->finish(); }, failWith(promise));
    return promise->future();
}

// Writes to a ".part" file beside the target and renames it at the end, so an older target stays
// whole until the new body is complete. The failure paths after the part file is open remove it
// again. The path is checked first, before anything is created on disk.
QFuture<void> CloudStore::download(const QString& objectPathText, const QString& targetFile)
{
    auto promise = startedPromise<void>();
    if (!survivesTransport(objectPathText)) {
        failWith(promise)(std::make_exception_ptr(base::InvalidArgumentError(kObjectPathText.toString())));
        return promise->future();
    }
    const QString partPath = targetFile + kPartSuffix;
    if (!QDir().mkpath(QFileInfo(targetFile).absolutePath())) {
        failWith(promise)(std::make_exception_ptr(base::FileSystemError(kFolderText.toString())));
        return promise->future();
    }
    auto part = std::make_shared<QFile>(partPath);
    if (!part->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        failWith(promise)(std::make_exception_ptr(base::FileSystemError(kPartOpenText.toString())));
        return promise->future();
    }
    // Holds its own share of the file, which also keeps the plain pointer in the spec valid while
    // the callbacks exist.
    auto dropPart = [part]() {
        part->close();
        (void)part->remove();
    };

    auto spec = std::make_shared<RequestSpec>();
    spec->method = kGet;
    spec->path = objectPath(objectPathText);
    spec->bodySha256Hex = emptyBodySha256Hex();
    spec->timeout = kTransferTimeout;
    spec->sink = BodySink::file;
    // Bodies of refusals never get here, so a clock-skew repeat still finds the part file empty.
    spec->target = part.get();
    send(
        spec, false,
        [promise, part, dropPart, targetFile](const QByteArray&) {
            // close() writes out what is buffered but returns nothing, so error() is how a late
            // write failure shows. It has to be known before the rename.
            part->close();
            if (part->error() != QFileDevice::NoError) {
                dropPart();
                promise->setException(base::FileSystemError(kPartWriteText.toString()));
                promise->finish();
                return;
            }
            // With an error code, rename reports a failure instead of throwing inside the
            // callback.
            std::error_code error;
            // Replaces an older target in one step.
            std::filesystem::rename(QFile::encodeName(part->fileName()).toStdString(),
                                    QFile::encodeName(targetFile).toStdString(), error);
            if (error) {
                dropPart();
                promise->setException(base::FileSystemError(kPartRenameText.toString()));
            }
            promise->finish();
        },
        [promise, dropPart](std::exception_ptr failure) {
            dropPart();
            promise->setException(failure);
            promise->finish();
        });
    return promise->future();
}

// Needs the file's digest before it can sign. A given one is used at once; otherwise _fileDigest
// computes it and sendWith runs when it is ready. Without either, the future fails.
QFuture<QString> CloudStore::put(const QString& objectPathText, const QString& sourceFile,
                                 const std::optional<QString>& sha256Hex)
{
    auto promise = startedPromise<QString>();
    if (!survivesTransport(objectPathText)) {
        failWith(promise)(std::make_exception_ptr(base::InvalidArgumentError(kObjectPathText.toString())));
        return promise->future();
    }
    auto spec = std::make_shared<RequestSpec>();
    spec->method = kPut;
    spec->path = objectPath(objectPathText);
    spec->sourceFile = sourceFile;
    spec->timeout = kTransferTimeout;
    spec->sink = BodySink::keep;
    spec->maxBody = kMaxSmallAnswerBytes;

    QPointer<CloudStore> self(this);
    auto sendWith = [self, promise, spec](const QString& digest) {
        if (!self) {
            failWith(promise)(std::make_exception_ptr(CloudStoreClosedError(kClosedText.toString())));
            return;
        }
        // The size is read after the digest is known, and both go into the request. The file must
        // stay as it is from the digest to the end of the upload, or they no longer describe what
        // is sent.
        const QFileInfo info(spec->sourceFile);
        if (!info.isFile()) {
            failWith(promise)(std::make_exception_ptr(base::FileSystemError(kSourceText.toString())));
            return;
        }
        spec->bodySha256Hex = digest;
        spec->contentLength = info.size();
        self->send(
            spec, false,
            [promise](const QByteArray& body) {
                try {
                    promise->addResult(parseCloudUploadAnswer(body));
                } catch (...) {
                    promise->setException(std::current_exception());
                }
                promise->finish();
            },
            failWith(promise));
    };
    if (sha256Hex) {
        sendWith(*sha256Hex);
    } else if (!_fileDigest) {
        failWith(promise)(std::make_exception_ptr(base::InvalidArgumentError(kNoDigestText.toString())));
    } else {
        // The store as context brings both continuations back to its thread. onFailed runs its
        // handler while the exception is being handled, so current_exception() is the digest's own
        // failure.
        _fileDigest(sourceFile).then(this, sendWith).onFailed(this, [promise]() {
            failWith(promise)(std::current_exception());
        });
    }
    return promise->future();
}

// Gives an answer rather than a failure: a bad address, a timeout or a refused connection all come
// back as false.
QFuture<bool> CloudStore::healthy(const QString& baseUrl, base::TimerService& timers)
{
    const std::optional<QUrl> url = parseHttpUrl(trimOneSlash(baseUrl) + kHealthPath);
    if (!url) {
        return QtFuture::makeReadyFuture(false);
    }
    // A client of its own, closed as soon as the answer is in.
    auto* holder = new QObject();
    auto promise = startedPromise<bool>();
    // Called once, as an exchange calls back once. The holder is deleted later because this runs
    // inside the exchange, which is its child.
    auto answer = [holder, promise](bool healthy) {
        promise->addResult(healthy);
        promise->finish();
        holder->deleteLater();
    };
    Exchange::Setup setup;
    setup.manager = new QNetworkAccessManager(holder);
    setup.manager->setAutoDeleteReplies(false);
    setup.timers = &timers;
    setup.request = QNetworkRequest(*url);
    setup.method = kGet;
    setup.timeout = kHealthTimeout;
    // The probe's answer, whatever its status, is read within its own limit.
    setup.errorBodyTimeout = kHealthTimeout;
    setup.sink = BodySink::discard;
    // The probe carries no signed headers, so it may follow a redirect to another host.
    setup.redirects = Exchange::Redirects::noLessSafe;
    auto* exchange = new Exchange(
        std::move(setup), [answer](const Answer& reply) { answer(reply.status == 200); },
        [answer](const std::exception_ptr&) { answer(false); }, holder);
    exchange->start();
    return promise->future();
}

// A short text for logs and messages. CloudStoreException is itself a base::Error, so the general
// case has to come after it. A 403 with the code "ids-limit" and no message of its own reads
// "ids-limit: HTTP 403".
QString describeCloudError(const std::exception& failure)
{
    if (const auto* refusal = dynamic_cast<const CloudStoreException*>(&failure)) {
        return refusal->error() + u": "_qs + refusal->message();
    }
    if (const auto* socket = dynamic_cast<const CloudSocketError*>(&failure)) {
        return socket->osMessage().value_or(socket->message());
    }
    if (dynamic_cast<const CloudTimeoutError*>(&failure)) {
        return kTimeoutText.toString();
    }
    if (const auto* error = dynamic_cast<const base::Error*>(&failure)) {
        return error->toString();
    }
    return QString::fromUtf8(failure.what());
}

// Rethrows to get at the exception's type, so the pointer must not be null. Something thrown that
// is no std::exception gets a fixed text.
QString describeCloudError(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return describeCloudError(e);
    } catch (...) {
        return u"unknown failure"_qs;
    }
}

// Goes by the server's code and not by the status, so a refusal with the same status and another
// code gives false, as do transport failures.
bool isIdsLimit(const std::exception& failure)
{
    const auto* refusal = dynamic_cast<const CloudStoreException*>(&failure);
    return refusal && refusal->error() == kIdsLimitCode;
}

bool isIdsLimit(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return isIdsLimit(e);
    } catch (...) {
        return false;
    }
}

} // namespace jessamor
