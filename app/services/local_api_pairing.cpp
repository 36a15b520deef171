/*
 * Ties a connection to a companion app and releases it again. A hello with a token from the store
 * pairs at once; one without needs a four-digit code and the user's consent before a client is
 * stored. Both paths meet in pairWith(), which puts the client on the connection and builds the
 * answer. Questions to the user wait in a line of futures, so that one is asked at a time, and
 * without a handler for them new pairings are denied. Looking up the own details and giving the
 * focus back run beside the answer, and their failures are just logged.
 */
#include "app/services/local_api_pairing.h"

#include "app/crypto/identity_keys.h"
#include "app/services/app_flags.h"
#include "app/services/qv_ipc_activation.h"
#include "app/services/secure_store.h"
#include "base/encoding.h"
#include "base/futures.h"
#include "base/guarded_continuation.h"

#include <QCoreApplication>
#include <QPromise>
#include <QRegularExpression>

namespace app {

using local_api::AvatarDecode;
using local_api::fail;
using local_api::textParam;
using local_api::trimmedString;

namespace {

constexpr QLatin1String kAppAndNameRequired{"app and name are required"};
constexpr QLatin1String kPairCodeRequired{"pairCode (4 digits) is required for a new pairing"};
constexpr QLatin1String kOtherProfileLocked{"Quillvane is locked"};
constexpr QLatin1String kDeniedMessage{"denied"};
constexpr QLatin1String kServerCapFileUri{"file_uri"};

// Entries trimmed; empty and non-text entries dropped; anything but an array is none.
QStringList capsOf(const base::Json& params)
{
    QStringList caps;
    const auto list = params.find("caps");
    if (list == params.end() || !list->is_array()) {
        return caps;
    }
    // Order and duplicates are kept: [" a ", "", 7, "b", "b"] gives "a", "b", "b".
    for (const base::Json& entry : *list) {
        if (entry.is_string()) {
            const QString cap = base::toQString(entry.get<std::string>()).trimmed();
            if (!cap.isEmpty()) {
                caps.append(cap);
            }
        }
    }
    return caps;
}

bool isPairCode(const QString& code)
{
    // Static, so the pattern is built once. The code stays text, which keeps leading zeros: "0042"
    // passes, "42" and "12a4" do not.
    static const QRegularExpression kFourDigits(QStringLiteral("^[0-9]{4}$"));
    return kFourDigits.match(code).hasMatch();
}

// One place in the line of confirmations; the next one goes on when this one is
// done, also when its asking failed or was dropped.
struct ApprovalTurn
{
    QPromise<void> done;
    ApprovalTurn() { done.start(); }
    // A promise destroyed unfinished cancels its future, and the next turn's continuation would
    // then be cancelled instead of run. Finishing here keeps the line moving when a turn is
    // dropped.
    ~ApprovalTurn() { finish(); }
    // Finishing twice would run the next turn's continuation twice.
    void finish()
    {
        if (!done.future().isFinished()) {
            done.finish();
        }
    }
    ApprovalTurn(const ApprovalTurn&) = delete;
    ApprovalTurn& operator=(const ApprovalTurn&) = delete;
};

} // namespace

// The line starts with a finished future, so the first confirmation has nothing to wait for.
LocalApiPairing::LocalApiPairing(Parts parts, QObject* parent)
    : QObject(parent), _context(parts.context), _desktop(parts.desktop), _logo(std::move(parts.logo)),
      _launchPath(std::move(parts.launchPath)), _approvalChain(base::readyFuture())
{}

LocalApiPairing::~LocalApiPairing() = default;

void LocalApiPairing::addMethods(QvIpcHandlers& table)
{
    table.insert(kIpcHello.toString(), local_api::route(this, &LocalApiPairing::hello));
    table.insert(kIpcUnlink.toString(), local_api::route(this, &LocalApiPairing::unlink));
}

// Queues one question to the user behind those already waiting. With requests A, B and C in quick
// succession, B is asked once A's turn is finished and C once B's is. The result is the user's
// answer, or false when no handler is set.
QFuture<bool> LocalApiPairing::confirmPairing(const QString& name, const QString& code,
                                              const std::optional<QByteArray>& avatar)
{
    // A future takes one continuation only, so the line is made of promises.
    auto turn = std::make_shared<ApprovalTurn>();
    // The swap happens before any waiting, so the next caller finds this turn's future at the end
    // of the line. Each future thus gets exactly one follower.
    const QFuture<void> previous = std::exchange(_approvalChain, turn->done.future());
    return QFuture<void>(previous)
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this, name, code, avatar]() {
                                   // The handler is looked up when the turn comes, not when the
                                   // request was queued, so one removed in the meantime means
                                   // false.
                                   return _onPairRequest ? _onPairRequest(name, code, avatar)
                                                         : base::readyFuture(false);
                               }))
        .unwrap()
        .then(base::continuationContext(), [turn](QFuture<bool> answered) {
            // Taking the future instead of its value lets this step run after a failed question
            // too: the turn ends first, then result() throws the failure on to the caller. The
            // capture keeps the turn alive until here, and no whileAlive() guards the step, so the
            // line does not depend on this object.
            turn->finish();
            return answered.result();
        });
}

// Without a token this is a new pairing. A token found in this store pairs directly; one known
// elsewhere is answered as locked; one known nowhere becomes a new pairing with tokenSent set,
// which changes how a missing code is answered.
QFuture<base::Json> LocalApiPairing::hello(const std::shared_ptr<QvIpcConnection>& connection, const base::Json& params)
{
    const QString appKey = trimmedString(params, "app");
    const QString name = trimmedString(params, "name");
    if (appKey.isEmpty() || name.isEmpty()) {
        fail(kIpcBadRequest, kAppAndNameRequired);
    }
    // Set before the pairing is decided, so a hello that is refused later has already replaced
    // them. A hello without caps sets an empty list.
    _context.setCaps(connection, capsOf(params));
    const AvatarDecode avatar = local_api::decodeAvatar(trimmedString(params, "avatar"));
    const QString token = textParam(params, "token");
    if (token.isEmpty()) {
        return newPairing(connection, params, appKey, name, avatar, false);
    }
    // A pointer, so that the [=] captures below copy the pointer and not the store.
    SecureStore* store = &_context.secureStore;
    return store->loadIpcClients()
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [=, this](const QList<IpcClient>& clients) -> QFuture<base::Json> {
                                   // The stored client counts here; the app and name of this hello
                                   // are required but not used on this path, and the user is not
                                   // asked.
                                   if (const std::optional<IpcClient> known = findIpcClient(clients, token)) {
                                       return pairWith(connection, *known, avatar);
                                   }
                                   return store->ipcTokenKnownElsewhere(token)
                                       .then(base::continuationContext(),
                                             base::whileAlive(this,
                                                              [=, this](bool elsewhere) {
                                                                  // Checked before newPairing(), so a companion that
                                                                  // belongs to another profile is told so and the user
                                                                  // gets no question about it.
                                                                  if (elsewhere) {
                                                                      fail(kIpcLocked, kOtherProfileLocked);
                                                                  }
                                                                  return newPairing(connection, params, appKey, name,
                                                                                    avatar, true);
                                                              }))
                                       .unwrap();
                               }))
        .unwrap();
}

QFuture<base::Json> LocalApiPairing::newPairing(const std::shared_ptr<QvIpcConnection>& connection,
                                                const base::Json& params, const QString& appKey, const QString& name,
                                                const AvatarDecode& avatar, bool tokenSent)
{
    const QString code = trimmedString(params, "pairCode");
    if (!isPairCode(code)) {
        // A client with an unknown token learns from a normal answer, {"paired": false}, that its
        // pairing does not hold and can come back with a code. Without token and code the request
        // itself is wrong and gets an error.
        if (tokenSent) {
            return base::readyFuture(base::Json{{"paired", false}});
        }
        fail(kIpcBadRequest, kPairCodeRequired);
    }
    return _context.secureStore.hasKeyPair()
        .then(base::continuationContext(), base::whileAlive(this,
                                                            [=, this](bool identity) {
                                                                // Tested before the question, so the user is not
                                                                // asked to confirm a pairing that would be refused
                                                                // anyway.
                                                                if (!identity) {
                                                                    fail(kIpcLocked, local_api::kNoIdentityYet);
                                                                }
                                                                // Denied at once instead of after a wait in the
                                                                // line. confirmPairing() tests the handler again,
                                                                // since it may be gone when the turn comes.
                                                                if (!_onPairRequest) {
                                                                    fail(kIpcDenied, kDeniedMessage);
                                                                }
                                                                return confirmPairing(name, code, avatar.bytes);
                                                            }))
        .unwrap()
        .then(base::continuationContext(), base::whileAlive(this,
                                                            [=, this](bool approved) {
                                                                if (!approved) {
                                                                    fail(kIpcDenied, kDeniedMessage);
                                                                }
                                                                // The client is stored only after the user's
                                                                // consent; its token is what pairWith() hands to the
                                                                // companion for later hellos.
                                                                return _context.secureStore.addIpcClient(appKey, name);
                                                            }))
        .unwrap()
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [=, this](const IpcClient& client) {
                                   return pairWith(connection, client, avatar)
                                       .then(base::continuationContext(),
                                             base::whileAlive(this, [this, params](const base::Json& result) {
                                                 // Only a new pairing gives the focus back, since
                                                 // only it asked the user something. The call returns
                                                 // without waiting for its delay, so the answer is
                                                 // not held up.
                                                 returnFocusToClient(params);
                                                 return result;
                                             }));
                               }))
        .unwrap();
}

QFuture<base::Json> LocalApiPairing::pairWith(const std::shared_ptr<QvIpcConnection>& connection,
                                              const IpcClient& client, const AvatarDecode& avatar)
{
    // The client is on the connection before the picture is saved. The paired() signal and the
    // answer follow the saving, so listeners find both in place.
    connection->setClient(client);
    QFuture<void> saved =
        avatar.bytes ? _context.secureStore.saveClientAvatar(client.app(), *avatar.bytes) : base::readyFuture();
    return saved.then(base::continuationContext(), base::whileAlive(this, [this, connection, client, avatar]() {
                          queryOwnInfo(connection);
                          emit paired();
                          base::Json result = base::Json::object();
                          result["paired"] = true;
                          result["token"] = base::toJson(client.token());
                          // An unusable picture does not undo the pairing: the client is paired as
                          // usual and gets the reason beside its token.
                          if (avatar.error) {
                              result["avatarError"] = base::toJson(*avatar.error);
                          }
                          // Without a configured path the running executable is named.
                          result["launchPath"] = base::toJson(
                              _launchPath.isEmpty() ? QCoreApplication::applicationFilePath() : _launchPath);
                          result["avatar"] = base::toJson(ownLogo());
                          result["caps"] =
                              base::Json::array({std::string(kServerCapFileUri.data(), kServerCapFileUri.size())});
                          return result;
                      }));
}

QString LocalApiPairing::ownLogo()
{
    // Fetched and encoded on first use, then kept for later hellos; a logo that changes afterwards
    // is not picked up.
    if (!_ownLogo) {
        _ownLogo = base::toBase64(_logo());
    }
    return *_ownLogo;
}

// Asks the companion about the user's own address when the display name or the own picture is
// missing here. With both present no event goes out; with a name but no picture it does.
void LocalApiPairing::queryOwnInfo(const std::shared_ptr<QvIpcConnection>& connection)
{
    // A weak pointer, so the two lookups do not keep a connection alive that is dropped meanwhile.
    const std::weak_ptr<QvIpcConnection> weak = connection;
    SecureStore* store = &_context.secureStore;
    // Read now, while the picture is looked up later; a name set in between does not stop the
    // event.
    const bool named = _context.flags.displayName().has_value();
    store->loadKeyPair()
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [store, named, weak](const IdentityKeys& keys) {
                                   const QString own = keys.address();
                                   return store->contactAvatar(own).then(
                                       [named, weak, own](const std::optional<QByteArray>& avatar) {
                                           const std::shared_ptr<QvIpcConnection> c = weak.lock();
                                           if (c && !c->isClosed() && (!named || !avatar)) {
                                               c->sendEvent(QvIpcEvent{kIpcWhoEvent.toString(),
                                                                       base::Json{{"address", base::toJson(own)}}});
                                           }
                                       });
                               }))
        .unwrap()
        .onFailed(base::continuationContext(), base::whileAlive(this, [this](const base::Error& e) {
                      // The hello does not wait for this lookup, so a failure can only be logged
                      // and leaves the pairing untouched.
                      _context.debug(QStringLiteral("own info query failed: ") + e.message());
                  }));
}

QFuture<base::Json> LocalApiPairing::unlink(const std::shared_ptr<QvIpcConnection>& connection, const base::Json&)
{
    // Has to come first, because the next line reads the client without testing for one.
    local_api::requirePaired(connection);
    const QString token = connection->client()->token();
    // The store goes first: if the removal fails, the continuation is skipped and the connection
    // stays paired. It needs nothing but the connection, hence no whileAlive().
    return _context.secureStore.removeIpcClient(token).then(base::continuationContext(), [connection]() {
        connection->setClient(std::nullopt);
        return base::Json::object();
    });
}

// Ends the pairing on every open connection that carries this token, as one client may hold
// several. The store is not touched here.
void LocalApiPairing::notifyUnlinked(const QString& token)
{
    if (!_context.server()) {
        return;
    }
    for (const std::shared_ptr<QvIpcConnection>& c : _context.server()->connections()) {
        if (c->client() && c->client()->hasToken(token)) {
            // Cleared before the event is sent, so the connection no longer has a client when the
            // companion hears of it.
            c->setClient(std::nullopt);
            c->sendEvent(QvIpcEvent{kIpcUnlinkedEvent.toString(), base::Json::object()});
        }
    }
}

// Brings the companion's window back to the front after the user has confirmed. It reports nothing
// to its caller: the pairing stands whether or not this works.
void LocalApiPairing::returnFocusToClient(const base::Json& params)
{
    QvClientActivation activation;
    // Malformed activation fields in the hello end here in a log line; thrown further, they would
    // turn a finished pairing into an error answer.
    try {
        activation = QvClientActivation::fromHello(params);
    } catch (const base::Error& e) {
        _context.debug(QStringLiteral("focus back failed: ") + local_api::errorText(e));
        return;
    }
    // Without a process id or a package name there is nothing to bring forward. An empty package
    // counts as none, so no pid with "" stops here, while a pid alone is enough to go on.
    if (!activation.pid && activation.package.value_or(QString()).isEmpty()) {
        return;
    }
    DesktopWindows* desktop = &_desktop;
    // The wait is a future and blocks nothing. If this object is gone when it ends, the guarded
    // step does not activate a window.
    _context.delay(kFocusReturnDelay)
        .then(
            base::continuationContext(),
            base::whileAlive(this, [desktop, activation]() { return QvIpcActivation(*desktop).activate(activation); }))
        .unwrap()
        .then(base::continuationContext(), base::whileAlive(this,
                                                            [this](bool focused) {
                                                                _context.debug(QStringLiteral("focus back to client: ") +
                                                                               local_api::boolText(focused));
                                                            }))
        .onFailed(base::continuationContext(), base::whileAlive(this, [this](const base::Error& e) {
                      _context.debug(QStringLiteral("focus back failed: ") + local_api::errorText(e));
                  }));
}

} // namespace app
