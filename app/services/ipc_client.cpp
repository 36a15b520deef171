/*
 * Keeps one approved client as a value, converts it to and from JSON, and finds the client a
 * presented token belongs to. Lookup goes through hasToken(), while equality compares all fields,
 * with the time in its stored form.
 */
#include "app/services/ipc_client.h"

#include "app/models/stored_time.h"

#include "base/crypto.h"
#include "base/json.h"

namespace app {

namespace {

constexpr char kToken[] = "token";
constexpr char kApp[] = "app";
constexpr char kName[] = "name";
constexpr char kPairedAt[] = "pairedAt";

QString requiredText(const base::Json& object, const char* member)
{
    // The error names the member, as in "token: missing", so a bad entry can be traced to its
    // field.
    const std::optional<QString> text = base::optString(object, member);
    if (!text) {
        throw base::FormatError(QString::fromLatin1(member) + QStringLiteral(": missing"));
    }
    return *text;
}

} // namespace

IpcClient::IpcClient(QString token, QString app, QString name, QDateTime pairedAt)
    : _token(std::move(token)), _app(std::move(app)), _name(std::move(name)), _pairedAt(std::move(pairedAt))
{}

IpcClient IpcClient::fromJson(const base::Json& object)
{
    base::requireObject(object, QStringLiteral("IpcClient"));
    return IpcClient(requiredText(object, kToken), requiredText(object, kApp), requiredText(object, kName),
                     localTimeFromMs(optStoredMs(object, kPairedAt).value_or(0), kPairedAt));
}

base::Json IpcClient::toJson() const
{
    base::Json object = base::Json::object();
    base::putString(object, kToken, _token);
    base::putString(object, kApp, _app);
    base::putString(object, kName, _name);
    object[kPairedAt] = storedMs(_pairedAt);
    return object;
}

bool IpcClient::hasToken(const QString& token) const
{
    const QByteArray mine = _token.toUtf8();
    // An empty stored token matches nothing, not even an empty token from a peer.
    const QByteArray theirs = token.toUtf8();
    // Every token has the same length, so the length tells nothing.
    return !mine.isEmpty() && mine.size() == theirs.size() && base::crypto::constantTimeEquals(mine, theirs);
}

std::optional<IpcClient> findIpcClient(const QList<IpcClient>& clients, const QString& token)
{
    std::optional<IpcClient> found;
    for (const IpcClient& client : clients) {
        // hasToken() stands before !found so that && cannot skip it, and the loop has no break:
        // the time taken does not show which entry matched. If two entries share a token, the
        // first is returned.
        if (client.hasToken(token) && !found) {
            found = client;
        }
    }
    return found;
}

bool IpcClient::operator==(const IpcClient& other) const
{
    // Milliseconds are what toJson() writes, so a client read back from its JSON compares equal.
    return _token == other._token && _app == other._app && _name == other._name &&
           storedMs(_pairedAt) == storedMs(other._pairedAt);
}

} // namespace app
