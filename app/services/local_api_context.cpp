/*
 * Gives the local API's request handlers their common ground: reading parameters, reporting errors
 * as QvIpcError, checking that a client may be served, and placing files in the exchange folder. A
 * guarded request passes the pairing check, then the shell and identity checks, and only then runs
 * its body. The context also remembers which capabilities each connection announced, and
 * pairedConnections() uses that record to select recipients.
 */
#include "app/services/local_api_context.h"

#include "app/services/main_shell_ready.h"
#include "app/services/secure_store.h"
#include "base/encoding.h"
#include "base/guarded_continuation.h"
#include "base/private_files.h"
#include "mosswick/src/files/file_helpers.h"
#include "qv_ipc/src/qv_ipc_endpoint.h"

#include <QDir>
#include <QPromise>

#include <algorithm>

namespace app {

namespace {

constexpr QLatin1String kNotPairedMessage{"not_paired"};
constexpr QLatin1String kAvatarBadBase64{"bad_base64"};
constexpr QLatin1String kAvatarTooLarge{"too_large"};
constexpr QLatin1String kExchangeOutDir{"out"};

} // namespace

namespace local_api {

// Does not return: callers rely on the throw to stop the request.
void fail(QStringView code, const QString& message)
{
    throw QvIpcError(code.toString(), message);
}

void requirePaired(const std::shared_ptr<QvIpcConnection>& connection)
{
    if (!connection->isPaired()) {
        fail(kIpcNotPaired, kNotPairedMessage);
    }
}

QString textParam(const base::Json& params, const char* member)
{
    // A missing member and one that is not a text both give an empty string, so a caller that must
    // tell them apart has to look at params itself.
    const auto found = params.find(member);
    return found != params.end() && found->is_string() ? base::toQString(found->get_ref<const std::string&>())
                                                       : QString();
}

QString trimmedString(const base::Json& params, const char* member)
{
    return textParam(params, member).trimmed();
}

QString exchangeFileName(const QString& name)
{
    QString flat = name;
    // Separators are replaced before safeBaseName() sees the name, so "a/b.txt" goes in as
    // "a_b.txt" and keeps its first part.
    flat.replace(QLatin1Char('\\'), QLatin1Char('_')).replace(QLatin1Char('/'), QLatin1Char('_'));
    return mosswick::safeBaseName(flat);
}

QString errorText(const base::Error& e)
{
    return e.toString();
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

AvatarDecode decodeAvatar(const QString& text)
{
    // Empty text is not an error; it returns before the decoder, whose empty result is reported as
    // bad base64 below.
    if (text.isEmpty()) {
        return {};
    }
    QByteArray bytes;
    try {
        bytes = base::fromBase64(text);
    } catch (const base::FormatError&) {
        return {std::nullopt, QString(kAvatarBadBase64)};
    }
    if (bytes.isEmpty()) {
        return {std::nullopt, QString(kAvatarBadBase64)};
    }
    // The limit applies to the decoded bytes, not to the longer base64 text, and a picture of
    // exactly that size passes.
    if (bytes.size() > kMaxIpcAvatarBytes) {
        return {std::nullopt, QString(kAvatarTooLarge)};
    }
    return {bytes, std::nullopt};
}

} // namespace local_api

LocalApiContext::LocalApiContext(Parts parts)
    : secureStore(parts.secureStore), flags(parts.flags), chats(parts.chats), archive(parts.archive),
      shellReady(parts.shellReady), clock(parts.clock), timers(parts.timers), _exchangeDir(std::move(parts.exchangeDir)),
      _debugLog(std::move(parts.debugLog))
{}

LocalApiContext::~LocalApiContext() = default;

void LocalApiContext::debug(const QString& line) const
{
    const QString text = kLocalApiLogTag + line;
    _debugLog(text);
}

QFuture<void> LocalApiContext::delay(std::chrono::milliseconds by)
{
    // Timers that have fired are removed on the next call, so the list does not grow with every
    // delay.
    std::erase_if(_timers, [](const std::unique_ptr<base::Timer>& t) { return !t->isActive(); });
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // The timer is owned by _timers while it runs. QPromise cannot be copied, so the callback
    // shares it through a pointer; were the callback destroyed unfired, the promise would go with
    // it and cancel the future.
    _timers.push_back(timers.startOneShot(by, [promise]() { promise->finish(); }));
    return promise->future();
}

QFuture<void> LocalApiContext::requireUnlocked()
{
    // A shell that is not ready throws right here, while a missing identity fails the returned
    // future, so callers have to handle both.
    if (!shellReady.value()) {
        local_api::fail(kIpcLocked, local_api::kLockedMessage);
    }
    return secureStore.hasKeyPair().then([](bool identity) {
        if (!identity) {
            local_api::fail(kIpcLocked, local_api::kNoIdentityYet);
        }
    });
}

QFuture<base::Json> LocalApiContext::whenPairedAndUnlocked(QObject* owner,
                                                           const std::shared_ptr<QvIpcConnection>& connection,
                                                           const std::function<QFuture<base::Json>()>& body)
{
    // Pairing is checked first, so an unpaired client is told only that and not whether the
    // application is locked.
    local_api::requirePaired(connection);
    // The body returns a future itself; unwrap() flattens the two, so a failure of the lock check
    // or of the body reaches the caller the same way.
    return requireUnlocked().then(base::continuationContext(), base::whileAlive(owner, body)).unwrap();
}

bool LocalApiContext::hasLivePairedClient() const
{
    if (!_server) {
        return false;
    }
    const auto connections = _server->connections();
    return std::any_of(connections.cbegin(), connections.cend(),
                       [](const std::shared_ptr<QvIpcConnection>& c) { return c->isPaired(); });
}

QList<std::shared_ptr<QvIpcConnection>> LocalApiContext::pairedConnections(const QString& cap) const
{
    QList<std::shared_ptr<QvIpcConnection>> paired;
    if (!_server) {
        return paired;
    }
    for (const std::shared_ptr<QvIpcConnection>& c : _server->connections()) {
        // An empty cap selects every open paired connection. Otherwise a connection that has
        // announced nothing is left out, since capsOf() returns an empty list for it.
        if (c->isPaired() && !c->isClosed() && (cap.isEmpty() || capsOf(c).contains(cap))) {
            paired.append(c);
        }
    }
    return paired;
}

void LocalApiContext::setCaps(const std::shared_ptr<QvIpcConnection>& connection, QStringList caps)
{
    // Removes this connection's earlier entry along with those of destroyed connections, so
    // capsOf() finds at most one. Entries hold weak references and do not keep a connection alive.
    std::erase_if(_caps, [&](const Caps& c) { return c.connection.expired() || c.connection.lock() == connection; });
    _caps.push_back({connection, std::move(caps)});
}

QStringList LocalApiContext::capsOf(const std::shared_ptr<QvIpcConnection>& connection) const
{
    for (const Caps& c : _caps) {
        if (c.connection.lock() == connection) {
            return c.caps;
        }
    }
    return {};
}

QString LocalApiContext::exchangeDir() const
{
    return _exchangeDir.isEmpty() ? qv_ipc::QvIpcEndpoint::exchangeDirPath() : _exchangeDir;
}

QString LocalApiContext::outputsDir() const
{
    return QDir(exchangeDir()).filePath(kExchangeOutDir);
}

QString LocalApiContext::exchangeCopyPath(const QString& name) const
{
    // The time in microseconds keeps copies of equally named files apart: "a.txt" copied at 1000
    // and at 2000 gets the prefixes "1000_" and "2000_".
    return QDir(exchangeDir())
        .filePath(QString::number(clock.nowMicros()) + QLatin1Char('_') + local_api::exchangeFileName(name));
}

QString LocalApiContext::copyToIpcExchange(const QString& file, const QString& name) const
{
    // The folder is prepared on each copy, before the file is written, so no earlier setup call is
    // needed.
    base::ensurePrivateFolder(exchangeDir());
    return mosswick::copyFileTo(file, exchangeCopyPath(name), {});
}

} // namespace app
