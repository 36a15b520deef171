#pragma once

#include "base/clock.h"
#include "base/errors.h"

#include <QByteArray>
#include <QFuture>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

// One HTTP GET whose every stage has a time limit of its own, on a client of its
// own (finishing it drops every connection at once), without cookies or a cache
// write. The page titles of links and the update manifest are fetched with it.
namespace fenwold {

// How a GET went wrong on its way, before any answer the caller judges. The
// message is the stage's failure text, "redirect refused", the client's error
// text, or the size cap's.
class StagedGetError : public base::Error
{
public:
    enum class Kind
    {
        timedOut,
        redirectRefused,
        tooManyRedirects,
        transport,
        tooLarge,
    };

    StagedGetError(Kind kind, QString message, QNetworkReply::NetworkError network = QNetworkReply::NoError);
    [[nodiscard]] Kind kind() const noexcept { return _kind; }
    [[nodiscard]] QNetworkReply::NetworkError networkError() const noexcept { return _network; }
    void raise() const override { throw *this; }
    [[nodiscard]] StagedGetError* clone() const override { return new StagedGetError(*this); }

private:
    Kind _kind;
    QNetworkReply::NetworkError _network;
};

struct StagedGetStage
{
    std::chrono::milliseconds limit;
    QString failure; // the StagedGetError's message when the limit passes
};

struct StagedGetOptions
{
    enum class Redirects
    {
        // Followed here, hop by hop: only to http or https, never from https down
        // to http, at most `maxRedirects` of them.
        checkedHere,
        // Followed by the client, never from https down to http.
        byClientNoLessSafe,
    };
    enum class AtCap
    {
        answerWhatCame, // the body read so far is the answer
        fail,           // a declared or read length above the cap fails with tooLarge
    };
    // What the head came to, once its final status is known (3xx included when
    // the client did not follow it). Throwing fails the GET with that error.
    enum class Head
    {
        accept,
        refuse, // the answer is "refused", without a body
    };

    QUrl url;
    // The request for each address asked (the first one and every hop).
    std::function<QNetworkRequest(const QUrl& url)> request;
    Redirects redirects = Redirects::byClientNoLessSafe;
    int maxRedirects = 0;
    // From sending (and from each redirect), from the request sent, from the head accepted.
    StagedGetStage connect;
    StagedGetStage head;
    StagedGetStage body;
    // Every step of the transfer and every piece of the body starts the stage's limit again.
    bool restartOnProgress = false;
    qsizetype maxBodyBytes = 0;
    AtCap atCap = AtCap::fail;
    QString tooLargeText;
    std::function<Head(int status, const QNetworkReply& reply)> checkHead;
};

struct StagedGetResult
{
    bool refused = false;
    QByteArray body;
};

// Fails with StagedGetError, or with what checkHead threw.
[[nodiscard]] QFuture<StagedGetResult> stagedGet(StagedGetOptions options, base::TimerService& timers);

} // namespace fenwold
