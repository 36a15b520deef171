#pragma once

#include "base/clock.h"
#include "base/errors.h"

#include <QByteArray>
#include <QFuture>
#include <QUrl>

#include <chrono>

namespace fenwold {

// A fetch of the manifest that did not bring a usable body.
QV_DECLARE_ERROR(UpdateFetchError, base::Error)
// A stage of the fetch did not finish in time.
QV_DECLARE_ERROR(FetchTimeoutError, UpdateFetchError)
// The body is larger than a manifest may be.
QV_DECLARE_ERROR(ManifestTooLargeError, UpdateFetchError)
// The body is not valid UTF-8.
QV_DECLARE_ERROR(ManifestEncodingError, UpdateFetchError)
// The address may not be fetched (a manifest comes over HTTPS only).
QV_DECLARE_ERROR(InsecureManifestAddressError, UpdateFetchError)

// The server answered with a final status other than 200.
class HttpStatusError : public UpdateFetchError
{
public:
    HttpStatusError(int status, QUrl uri);
    [[nodiscard]] int status() const noexcept { return _status; }
    [[nodiscard]] const QUrl& uri() const noexcept { return _uri; }
    void raise() const override { throw *this; }
    [[nodiscard]] HttpStatusError* clone() const override { return new HttpStatusError(*this); }

private:
    int _status;
    QUrl _uri;
};

// Where the checker gets the manifest's bytes from.
class ManifestSource
{
public:
    virtual ~ManifestSource();
    // The whole body of a 200 answer, checked to be UTF-8; fails with an
    // UpdateFetchError (or a subclass) otherwise.
    [[nodiscard]] virtual QFuture<QByteArray> fetch(const QUrl& uri) = 0;
};

// GET over HTTP with a client that lives for one fetch. Each stage has its own
// time limit on the injected timers, and the body is bounded before it is kept.
class HttpManifestSource final : public ManifestSource
{
public:
    static constexpr std::chrono::milliseconds kConnectTimeout{10'000};
    static constexpr std::chrono::milliseconds kHeadTimeout{15'000};
    static constexpr std::chrono::milliseconds kBodyTimeout{15'000};
    // A manifest is a few kilobytes; anything near this is not one.
    static constexpr qint64 kMaxManifestBytes = 256 * 1024;

    enum class Transport
    {
        httpsOnly,
        // Tests serve the manifest from a local plain-HTTP server.
        allowPlainHttpForTesting,
    };

    explicit HttpManifestSource(base::TimerService& timers, Transport transport = Transport::httpsOnly);

    [[nodiscard]] QFuture<QByteArray> fetch(const QUrl& uri) override;

private:
    base::TimerService& _timers;
    Transport _transport;
};

} // namespace fenwold
