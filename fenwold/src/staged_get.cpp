/*
 * Runs one HTTP GET as an object that owns itself and answers through a future. After start() the
 * reply's signals drive it: they restart the stage timer, have the head judged before any body
 * byte is kept, and collect the body until the transfer ends or reaches the cap. Each outcome goes
 * through finish(), directly or by way of fail(), and _done makes whatever comes later a no-op.
 * The calling thread needs a running event loop, since the signals, the queued abort and the
 * deletion depend on it.
 */
#include "fenwold/src/staged_get.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QPromise>

namespace fenwold {

namespace {

constexpr QStringView kRedirectRefused = u"redirect refused";

// The whole 3xx range, so 304 counts too; hop() also wants a target address before it follows one.
bool isRedirect(int status)
{
    return status >= 300 && status < 400;
}

bool isWebScheme(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https";
}

// Created without a parent; finish() schedules its deletion, so nobody else may delete it.
class StagedGet final : public QObject
{
public:
    StagedGet(StagedGetOptions options, base::TimerService& timers) : _o(std::move(options)), _timers(timers)
    {
        _promise.start();
    }

    QFuture<StagedGetResult> start()
    {
        QFuture<StagedGetResult> future = _promise.future();
        _manager = new QNetworkAccessManager(this);
        send(_o.url);
        return future;
    }

private:
    void send(const QUrl& url)
    {
        // The attributes below are set after the caller's function has run, so they override
        // whatever it chose for redirects, cookies and cache writes.
        QNetworkRequest request = _o.request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             _o.redirects == StagedGetOptions::Redirects::checkedHere
                                 ? QNetworkRequest::ManualRedirectPolicy
                                 : QNetworkRequest::NoLessSafeRedirectPolicy);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);

        // Started before the request goes out, so name lookup counts against the connect limit.
        startStage(_o.connect);
        _reply = _manager->get(request);
        if (_o.atCap == StagedGetOptions::AtCap::answerWhatCame) {
            // Keeps the reply from buffering more than the cap while nobody reads it.
            _reply->setReadBufferSize(_o.maxBodyBytes);
        }
        if (_o.restartOnProgress) {
            connect(_reply, &QNetworkReply::socketStartedConnecting, this, [this]() { startStage(_o.connect); });
        }
        connect(_reply, &QNetworkReply::requestSent, this, [this]() { startStage(_o.head); });
        // Emitted only when the client follows redirects itself; with checkedHere, send() starts
        // the connect stage for each hop.
        connect(_reply, &QNetworkReply::redirected, this, [this]() { startStage(_o.connect); });
        // With restartOnProgress the head is not judged here but at the first readyRead, or in
        // onFinished() when no body came.
        connect(_reply, &QNetworkReply::metaDataChanged, this, [this]() {
            if (_o.restartOnProgress) {
                startStage(_o.head);
            } else {
                (void)acceptHead();
            }
        });
        connect(_reply, &QNetworkReply::readyRead, this, &StagedGet::onReadyRead);
        connect(_reply, &QNetworkReply::finished, this, &StagedGet::onFinished);
    }

    void startStage(const StagedGetStage& stage)
    {
        if (_done) {
            return;
        }
        // Replaces the previous stage's timer. Capturing this is sound because finish() drops the
        // timer before the object is deleted.
        _stageTimer = _timers.startOneShot(stage.limit, [this, failure = stage.failure]() {
            fail(StagedGetError(StagedGetError::Kind::timedOut, failure));
        });
    }

    // 0 means that no status has arrived, as when the connection failed before an answer.
    [[nodiscard]] int status() const
    {
        const QVariant value = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        return value.isValid() ? value.toInt() : 0;
    }

    // When the client follows redirects, any 3xx counts as pending and is judged only if it turns
    // out to be the final status. With checkedHere a target address is needed, so a 304 without
    // one goes to checkHead at once.
    [[nodiscard]] bool redirectPending() const
    {
        return isRedirect(status()) &&
               (_o.redirects == StagedGetOptions::Redirects::byClientNoLessSafe ||
                _reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid());
    }

    // True once the head is accepted; false while it is not known yet or when the GET has ended.
    bool acceptHead()
    {
        if (_done) {
            return false;
        }
        if (_headAccepted) {
            return true;
        }
        if (status() == 0 || redirectPending()) {
            return false; // a hop's own body is dropped; the hop is taken when it has finished
        }
        return judgeHead();
    }

    // Asks the caller about the head, then checks the declared length, and only then opens the
    // body stage. False means the GET has ended.
    bool judgeHead()
    {
        // Whatever checkHead throws becomes the future's failure instead of escaping through the
        // reply's signal.
        try {
            if (_o.checkHead(status(), *_reply) == StagedGetOptions::Head::refuse) {
                finish(StagedGetResult{true, {}});
                return false;
            }
        } catch (...) {
            fail(std::current_exception());
            return false;
        }
        if (_o.atCap == StagedGetOptions::AtCap::fail) {
            // Fails before the body is read: with a cap of 262144, a declared 300000 ends here.
            // Without a declared length, append() does the counting.
            const QVariant length = _reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() > _o.maxBodyBytes) {
                fail(StagedGetError(StagedGetError::Kind::tooLarge, _o.tooLargeText));
                return false;
            }
        }
        _headAccepted = true;
        startStage(_o.body);
        return true;
    }

    void onReadyRead()
    {
        if (_done) {
            return;
        }
        if (!acceptHead()) {
            // acceptHead() may have ended the GET, hence the test of _done. A hop's body has to be
            // drained, because a full read buffer would hold up the transfer and with it finished.
            if (!_done && redirectPending()) {
                _reply->readAll();
            }
            return;
        }
        // Restarting for each piece makes the limit bound the silence between pieces rather than
        // the whole body.
        if (_o.restartOnProgress) {
            startStage(_o.body);
        }
        if (!append(_reply->readAll())) {
            return;
        }
        // Ends without waiting for the rest. The last piece is kept whole, so the body can be
        // longer than the cap.
        if (_o.atCap == StagedGetOptions::AtCap::answerWhatCame && _body.size() >= _o.maxBodyBytes) {
            finish(StagedGetResult{false, std::move(_body)});
        }
    }

    // False when the body went over the cap and the GET failed.
    bool append(const QByteArray& chunk)
    {
        // Tested before appending, so _body never exceeds the cap in this mode. Exactly the cap
        // passes: 262000 + 144 bytes fit into 262144, one more fails.
        if (_o.atCap == StagedGetOptions::AtCap::fail && _body.size() + chunk.size() > _o.maxBodyBytes) {
            fail(StagedGetError(StagedGetError::Kind::tooLarge, _o.tooLargeText));
            return false;
        }
        _body.append(chunk);
        return true;
    }

    void onFinished()
    {
        if (_done) {
            return;
        }
        if (_o.redirects == StagedGetOptions::Redirects::checkedHere && hop()) {
            return;
        }
        // Must come before the error test: Qt reports a 404 as a network error too, and the caller
        // would get a transport failure instead of checkHead's verdict.
        if (!_headAccepted && status() != 0 && status() != 200) {
            (void)judgeHead(); // a final status the caller refuses or fails on, whatever the transfer did
            if (_done) {
                return;
            }
        }
        if (_reply->error() != QNetworkReply::NoError) {
            fail(StagedGetError(StagedGetError::Kind::transport, _reply->errorString(), _reply->error()));
            return;
        }
        // The head can still be unjudged here, for instance when a 200 had an empty body. Bytes
        // not yet announced by readyRead are collected as well.
        if ((!_headAccepted && !judgeHead()) || !append(_reply->readAll())) {
            return;
        }
        finish(StagedGetResult{false, std::move(_body)});
    }

    // True when the finished reply was a redirect, followed or refused.
    bool hop()
    {
        const QVariant location = _reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
        if (!isRedirect(status()) || !location.isValid()) {
            return false;
        }
        // A relative target such as "/new" takes its scheme and host from the address just asked.
        const QUrl from = _reply->url();
        const QUrl target = from.resolved(location.toUrl());
        const bool downgrade = from.scheme().toLower() == u"https" && target.scheme().toLower() == u"http";
        if (!isWebScheme(target) || downgrade || !target.isValid()) {
            fail(StagedGetError(StagedGetError::Kind::redirectRefused, kRedirectRefused.toString()));
            return true;
        }
        // With maxRedirects 2, two hops are followed and the third fails; with 0 the first one
        // does. The message is empty, so the kind and network error tell the reason.
        if (_redirects >= _o.maxRedirects) {
            fail(StagedGetError(StagedGetError::Kind::tooManyRedirects, QString(),
                                QNetworkReply::TooManyRedirectsError));
            return true;
        }
        ++_redirects;
        // The old reply must fall silent before send() puts the new one in _reply, or its late
        // signals would be taken for the new one's.
        disconnect(_reply, nullptr, this, nullptr);
        _reply->deleteLater();
        send(target);
        return true;
    }

    // Wraps the error under its static type, so that handlers can match it. An exception_ptr goes
    // to the overload below, which wins as the non-template.
    template <typename E> void fail(const E& error) { fail(std::make_exception_ptr(error)); }

    void fail(std::exception_ptr error)
    {
        if (_done) {
            return;
        }
        // The exception has to be stored before finish() closes the promise; the empty result
        // tells finish() to add none.
        _promise.setException(std::move(error));
        finish(std::nullopt);
    }

    void finish(std::optional<StagedGetResult> result)
    {
        if (_done) {
            return;
        }
        // Set first, because finishing the promise can run the caller's continuations right here,
        // and anything that re-enters must find the GET over. The object outlives them, as
        // deleteLater() waits for the event loop.
        _done = true;
        _stageTimer.reset();
        if (_reply) {
            // Disconnected first, so that the finished signal caused by abort() does not come back
            // here.
            disconnect(_reply, nullptr, this, nullptr);
            // Not from inside the reply's own signal; deleting the client then drops its connections.
            QMetaObject::invokeMethod(_reply, &QNetworkReply::abort, Qt::QueuedConnection);
        }
        if (result) {
            _promise.addResult(std::move(*result));
        }
        _promise.finish();
        deleteLater(); // with it the client and its connections
    }

    StagedGetOptions _o;
    base::TimerService& _timers;
    QNetworkAccessManager* _manager = nullptr;
    QPointer<QNetworkReply> _reply;
    std::unique_ptr<base::Timer> _stageTimer;
    QByteArray _body;
    int _redirects = 0;
    // Stays false across hops, so no byte of a redirect's own body gets into _body.
    bool _headAccepted = false;
    bool _done = false;
    QPromise<StagedGetResult> _promise;
};

} // namespace

StagedGetError::StagedGetError(Kind kind, QString message, QNetworkReply::NetworkError network)
    : base::Error(std::move(message)), _kind(kind), _network(network)
{}

QFuture<StagedGetResult> stagedGet(StagedGetOptions options, base::TimerService& timers)
{
    auto* get = new StagedGet(std::move(options), timers);
    return get->start();
}

} // namespace fenwold
