/*
 * Downloads the manifest with one staged GET and returns the body's bytes unchanged. fetch() turns
 * away a wrong address before anything is sent, fills in the options for stagedGet(), and chains
 * two steps onto its future. The first step maps a StagedGetError to one of the manifest's own
 * errors, and the second runs the body through a UTF-8 decoder. An HttpStatusError from the head
 * check passes both steps untouched.
 */
#include "fenwold/src/manifest_fetch.h"

#include "fenwold/src/staged_get.h"

#include <QNetworkRequest>
#include <QStringDecoder>

namespace fenwold {

namespace {

constexpr QStringView kHttpsScheme = u"https";
constexpr QStringView kHttpScheme = u"http";
constexpr QStringView kNotHttps = u"manifest address is not https";
// These texts repeat the limits kConnectTimeout, kHeadTimeout and kBodyTimeout in words, so they
// must change together.
constexpr QStringView kNoConnection = u"no connection within 10 s";
constexpr QStringView kNoResponse = u"no response within 15 s";
constexpr QStringView kBodyTooSlow = u"body not complete within 15 s";
constexpr QStringView kNotUtf8 = u"manifest is not valid UTF-8";

// With the cap at 256 * 1024 this reads "manifest larger than 262144 bytes".
QString tooLargeText()
{
    return QStringLiteral("manifest larger than ") + QString::number(HttpManifestSource::kMaxManifestBytes) +
           QStringLiteral(" bytes");
}

// The manifest's own failure for what went wrong on the way.
[[noreturn]] void rethrowAsFetchError(const StagedGetError& e)
{
    // The two redirect kinds arise only when redirects are checkedHere, which fetch() does not ask
    // for; they are listed to keep the switch complete.
    switch (e.kind()) {
    case StagedGetError::Kind::timedOut:
        throw FetchTimeoutError(e.message());
    case StagedGetError::Kind::tooLarge:
        throw ManifestTooLargeError(e.message());
    case StagedGetError::Kind::redirectRefused:
    case StagedGetError::Kind::tooManyRedirects:
    case StagedGetError::Kind::transport:
        break;
    }
    throw UpdateFetchError(e.message());
}

} // namespace

HttpStatusError::HttpStatusError(int status, QUrl uri)
    : UpdateFetchError(QStringLiteral("HTTP ") + QString::number(status)), _status(status), _uri(std::move(uri))
{}

ManifestSource::~ManifestSource() = default;

// The timers are kept by reference and must outlive each running fetch. The source itself need
// not, as no callback in fetch() captures it.
HttpManifestSource::HttpManifestSource(base::TimerService& timers, Transport transport)
    : _timers(timers), _transport(transport)
{}

QFuture<QByteArray> HttpManifestSource::fetch(const QUrl& uri)
{
    const QString scheme = uri.scheme().toLower();
    const bool allowed =
        scheme == kHttpsScheme || (scheme == kHttpScheme && _transport == Transport::allowPlainHttpForTesting);
    if (!allowed || uri.host().isEmpty()) {
        // The refusal arrives through the future like the other failures, so a caller has one
        // error path.
        return QtFuture::makeExceptionalFuture<QByteArray>(InsecureManifestAddressError(kNotHttps.toString()));
    }
    StagedGetOptions options;
    options.url = uri;
    options.request = [](const QUrl& url) {
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        // A backstop on the client's own clock; the stages are the limits that count.
        request.setTransferTimeout(static_cast<int>((kConnectTimeout + kHeadTimeout + kBodyTimeout).count()));
        return request;
    };
    // Redirects are followed, never from https down to http.
    options.redirects = StagedGetOptions::Redirects::byClientNoLessSafe;
    options.connect = {kConnectTimeout, kNoConnection.toString()};
    options.head = {kHeadTimeout, kNoResponse.toString()};
    options.body = {kBodyTimeout, kBodyTooSlow.toString()};
    options.maxBodyBytes = kMaxManifestBytes;
    options.atCap = StagedGetOptions::AtCap::fail;
    options.tooLargeText = tooLargeText();
    // The error carries the address first asked for, even when the client has followed redirects
    // since.
    options.checkHead = [uri](int status, const QNetworkReply&) {
        if (status != 200) {
            throw HttpStatusError(status, uri);
        }
        return StagedGetOptions::Head::accept;
    };
    return stagedGet(std::move(options), _timers)
        .onFailed([](const StagedGetError& e) -> StagedGetResult { rethrowAsFetchError(e); })
        .then([](const StagedGetResult& got) {
            // The decoded text is thrown away.
            QStringDecoder decoder(QStringDecoder::Utf8);
            const QString text = decoder.decode(got.body); // decoding is lazy: only the conversion sets hasError
            Q_UNUSED(text);
            if (decoder.hasError()) {
                throw ManifestEncodingError(kNotUtf8.toString());
            }
            return got.body;
        });
}

} // namespace fenwold
