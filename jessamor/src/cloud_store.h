#pragma once

#include "base/clock.h"
#include "base/errors.h"
#include "jessamor/src/storage_keys.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

// The client of the storage service that keeps the cloud copy: opaque objects per
// storage id, every request signed with that id's Ed25519 key.
namespace jessamor {

// The server answered with a status outside 200 to 299. Its code and message come
// from the answer's JSON body, or are made from the status when it has none.
class CloudStoreException final : public base::Error
{
public:
    CloudStoreException(int status, QString error, QString message);
    [[nodiscard]] int status() const noexcept { return _status; }
    [[nodiscard]] const QString& error() const noexcept { return _error; }
    // "CloudStoreException(" status " " error ": " message ")"
    [[nodiscard]] QString toString() const override;
    void raise() const override { throw *this; }
    [[nodiscard]] CloudStoreException* clone() const override { return new CloudStoreException(*this); }

private:
    int _status;
    QString _error;
};

// The exchange with the server broke off before a complete answer was read.
QV_DECLARE_ERROR(CloudTransportError, base::Error)
// A stage of a request did not finish within its time limit.
QV_DECLARE_ERROR(CloudTimeoutError, CloudTransportError)
// The secure channel failed: handshake, certificate, protocol.
QV_DECLARE_ERROR(CloudTlsError, CloudTransportError)
// A redirect that would carry a signed request to another origin. (A request with
// a body follows no redirect: the redirect is its answer, a CloudStoreException.)
QV_DECLARE_ERROR(CloudRedirectError, CloudTransportError)
// An answer larger than the request may bring.
QV_DECLARE_ERROR(CloudAnswerTooLargeError, CloudTransportError)
// The client was closed while the request was open, or before it was made.
QV_DECLARE_ERROR(CloudStoreClosedError, CloudTransportError)

// A connection could not be made or broke off; the operating system's message when
// the transport reported one.
class CloudSocketError final : public CloudTransportError
{
public:
    explicit CloudSocketError(QString message, std::optional<QString> osMessage = std::nullopt);
    [[nodiscard]] const std::optional<QString>& osMessage() const noexcept { return _osMessage; }
    void raise() const override { throw *this; }
    [[nodiscard]] CloudSocketError* clone() const override { return new CloudSocketError(*this); }

private:
    std::optional<QString> _osMessage;
};

// One listed object. The listing's "size" and "mtime" are checked, then dropped.
struct CloudObject
{
    QString path;
    QString etag;

    friend bool operator==(const CloudObject&, const CloudObject&) = default;
};

// The streamed SHA-256 of a file as lower-case hex: the body digest of an upload
// that was given none.
using FileDigest = std::function<QFuture<QString>(const QString& path)>;

namespace detail {
class Exchange;
struct RequestSpec;
} // namespace detail

// One client for one job; its owner closes it in every outcome. Lives on the thread
// that made it; every operation completes there.
class CloudStore final : public QObject
{
public:
    static constexpr std::chrono::milliseconds kConnectTimeout{15'000};
    static constexpr std::chrono::milliseconds kControlTimeout{60'000};
    static constexpr std::chrono::milliseconds kTransferTimeout{1'800'000};
    static constexpr std::chrono::milliseconds kErrorBodyTimeout{60'000};
    static constexpr std::chrono::milliseconds kHealthTimeout{15'000};
    // A listing is not paged; this holds some hundred thousand objects.
    static constexpr qint64 kMaxListingBytes = 32 * 1024 * 1024;
    // The answer to an upload and the body of an error answer are small JSON objects.
    static constexpr qint64 kMaxSmallAnswerBytes = 64 * 1024;

    // `baseUrl` loses one trailing "/". `fileDigest` hashes an upload's file when
    // the caller gives no digest.
    CloudStore(const QString& baseUrl, StorageKeys keys, const base::Clock& clock, base::TimerService& timers,
               FileDigest fileDigest, QObject* parent = nullptr);
    ~CloudStore() override;

    [[nodiscard]] const QString& baseUrl() const noexcept { return _baseUrl; }
    [[nodiscard]] const StorageKeys& keys() const noexcept { return _keys; }
    // Added to the local clock for every signed request; set by a clock-skew answer.
    [[nodiscard]] std::int64_t clockOffsetMs() const noexcept { return _clockOffsetMs; }

    // GET "/v1/list": every object of the storage id, in the server's order.
    [[nodiscard]] QFuture<QList<CloudObject>> list();
    // GET of the object, streamed to `targetFile` + ".part" and then renamed over
    // `targetFile`; a failure leaves no part file and the old target as it was.
    [[nodiscard]] QFuture<void> download(const QString& objectPath, const QString& targetFile);
    // PUT of the file's bytes, streamed; completes with the etag of the answer.
    [[nodiscard]] QFuture<QString> put(const QString& objectPath, const QString& sourceFile,
                                       const std::optional<QString>& sha256Hex = std::nullopt);
    // DELETE "/v1/all": every object of the storage id.
    [[nodiscard]] QFuture<void> deleteAll();
    // Aborts every open request at once; later calls fail with CloudStoreClosedError.
    void close();

    // Whether GET of the base URL + "/healthz", unsigned, answers exactly 200. Every
    // failure, a malformed address included, gives false.
    [[nodiscard]] static QFuture<bool> healthy(const QString& baseUrl, base::TimerService& timers);
    // "/v1/o/" + each "/"-separated segment percent-encoded as a URI component.
    [[nodiscard]] static QString objectPath(const QString& objectPath);

private:
    // Runs the request, answering a clock-skew refusal with one newly signed retry.
    void send(std::shared_ptr<detail::RequestSpec> spec, bool retried, std::function<void(QByteArray)> done,
              std::function<void(std::exception_ptr)> failed);

    QString _baseUrl;
    StorageKeys _keys;
    const base::Clock& _clock;
    base::TimerService& _timers;
    FileDigest _fileDigest;
    QNetworkAccessManager* _manager = nullptr;
    QList<QPointer<detail::Exchange>> _open;
    std::int64_t _clockOffsetMs = 0;
    bool _closed = false;
};

// Readers of the server's answers. The listing's elements and the upload's answer
// fail with base::FormatError on any other shape, never quoting the body.
[[nodiscard]] QList<CloudObject> parseCloudListing(const QByteArray& body);
[[nodiscard]] QString parseCloudUploadAnswer(const QByteArray& body);
// The refusal an error answer stands for: the code and message of its JSON object,
// else "http-" + status and "HTTP " + status (+ " " + reason).
[[nodiscard]] CloudStoreException cloudRefusal(int status, const QByteArray& reason, const QByteArray& body);

// A short text of a failure: a refusal's code, ": " and message; a socket
// failure's operating-system message (else its own); "timeout"; else the text form.
[[nodiscard]] QString describeCloudError(const std::exception& failure);
[[nodiscard]] QString describeCloudError(const std::exception_ptr& failure);

// Whether the failure is the server's refusal to take on a further storage id.
[[nodiscard]] bool isIdsLimit(const std::exception& failure);
[[nodiscard]] bool isIdsLimit(const std::exception_ptr& failure);

} // namespace jessamor
