#include "app/services/local_api_service.h"

#include "app/crypto/envelope.h"
#include "app/crypto/identity_keys.h"
#include "app/crypto/qvf.h"
#include "app/models/contact.h"
#include "app/services/app_flags.h"
#include "app/services/archive_store.h"
#include "app/services/chat_store.h"
#include "app/services/file_digest.h"
#include "app/services/main_shell_ready.h"
#include "app/services/secure_store.h"
#include "base/encoding.h"
#include "base/guarded_continuation.h"
#include "base/isolate_task.h"
#include "base/private_files.h"
#include "mosswick/src/files/file_helpers.h"
#include "qv_ipc/src/qv_ipc_endpoint.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QPromise>
#include <QRegularExpression>

#include <algorithm>

namespace app {

namespace {

// Messages of the wire, one place each.
constexpr QLatin1String kAppAndNameRequired{"app and name are required"};
constexpr QLatin1String kPairCodeRequired{"pairCode (4 digits) is required for a new pairing"};
constexpr QLatin1String kOtherProfileLocked{"Quillvane is locked"};
constexpr QLatin1String kNoIdentityYet{"no identity yet"};
constexpr QLatin1String kLockedMessage{"locked"};
constexpr QLatin1String kDeniedMessage{"denied"};
constexpr QLatin1String kNotPairedMessage{"not_paired"};
constexpr QLatin1String kRecipientAndPlaintext{"recipient and plaintext are required"};
constexpr QLatin1String kMetaNotObject{"meta must be an object with string \"type\""};
constexpr QLatin1String kMetaTypeEmpty{"meta.type is empty"};
constexpr QLatin1String kArmoredRequired{"armored is required"};
constexpr QLatin1String kCannotDecrypt{"cannot decrypt: "};
constexpr QLatin1String kRecipientAndPath{"recipient and path are required"};
constexpr QLatin1String kPathRequired{"path is required"};
constexpr QLatin1String kFileNotFound{"file not found: "};
constexpr QLatin1String kCannotRead{"cannot read "};
constexpr QLatin1String kNoContentProvider{"importFile returned no path"};
constexpr QLatin1String kEncryptFailed{"encrypt failed: "};
constexpr QLatin1String kPeerInfoRequired{"address and at least one of name/avatar are required"};
constexpr QLatin1String kAvatarBadBase64{"bad_base64"};
constexpr QLatin1String kAvatarTooLarge{"too_large"};
constexpr QLatin1String kServerCapFileUri{"file_uri"};
constexpr QLatin1String kContentScheme{"content://"};
constexpr QLatin1String kExchangeOutDir{"out"};
constexpr QLatin1String kMailboxScheme{"qv"};
constexpr QLatin1String kMailboxHost{"ipc"};
constexpr QLatin1String kBindFailedLog{"bind failed after "};
constexpr QLatin1String kBindFailedLogMid{" attempts: "};
constexpr QLatin1String kPushIdAndAccepted{"pushId and accepted are required"};
constexpr QLatin1String kCapOutgoingResult{"outgoing_result"};
constexpr QLatin1String kCapOutgoingFile{"outgoing_file"};
constexpr QLatin1String kReasonNoPeer{"no_peer"};
constexpr QLatin1String kReasonNoChat{"no_chat"};
constexpr QLatin1String kReasonTimeout{"timeout"};
constexpr QLatin1String kReasonSendError{"send_error"};

template <typename T> QFuture<T> ready(T value)
{
    return QtFuture::makeReadyFuture(std::move(value));
}

QFuture<base::Json> readyJson(base::Json value)
{
    return QtFuture::makeReadyFuture(std::move(value));
}

[[noreturn]] void fail(QStringView code, const QString& message)
{
    throw QvIpcError(code.toString(), message);
}

void requirePaired(const std::shared_ptr<QvIpcConnection>& connection)
{
    if (!connection->isPaired()) {
        fail(kIpcNotPaired, kNotPairedMessage);
    }
}

// A text member of the params; a missing one, or one of another type, is none (empty).
QString textParam(const base::Json& params, const char* member)
{
    const auto found = params.find(member);
    return found != params.end() && found->is_string() ? base::toQString(found->get_ref<const std::string&>())
                                                       : QString();
}

QString trimmedString(const base::Json& params, const char* member)
{
    return textParam(params, member).trimmed();
}

// Entries trimmed; empty and non-text entries dropped; anything but an array is none.
QStringList capsOf(const base::Json& params)
{
    QStringList caps;
    const auto list = params.find("caps");
    if (list == params.end() || !list->is_array()) {
        return caps;
    }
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
    static const QRegularExpression kFourDigits(QStringLiteral("^[0-9]{4}$"));
    return kFourDigits.match(code).hasMatch();
}

bool isContentLink(const QString& path)
{
    return path.startsWith(kContentScheme);
}

// A file name of the companion's folders: no path separators, then a safe base name.
QString exchangeFileName(const QString& name)
{
    QString flat = name;
    flat.replace(QLatin1Char('\\'), QLatin1Char('_')).replace(QLatin1Char('/'), QLatin1Char('_'));
    return mosswick::safeBaseName(flat);
}

QString errorText(const base::Error& e)
{
    return e.toString();
}

// The envelope's meta as the companion asked for it: `type` and, when present, `data`.
std::optional<QString> buildMeta(const base::Json& params)
{
    if (!params.contains("meta")) {
        return std::nullopt;
    }
    const base::Json& meta = params.at("meta");
    if (!meta.is_object() || !meta.contains("type") || !meta.at("type").is_string()) {
        fail(kIpcBadRequest, kMetaNotObject);
    }
    const std::string type = meta.at("type").get<std::string>();
    if (type.empty()) {
        fail(kIpcBadRequest, kMetaTypeEmpty);
    }
    base::Json reduced = base::Json::object();
    reduced["type"] = type;
    if (meta.contains("data")) {
        reduced["data"] = meta.at("data");
    }
    return base::dumpJsonString(reduced);
}

// `work`, then the removal of `file` (a content link's copy) however it ended.
QFuture<base::Json> removedAfter(QFuture<base::Json> work, const QString& file)
{
    if (file.isEmpty()) {
        return work;
    }
    return work.then(base::continuationContext(), [file](QFuture<base::Json> done) {
        QFile::remove(file);
        return done.result();
    });
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString reasonText(const std::optional<QString>& reason)
{
    return reason.value_or(QStringLiteral("none"));
}

struct SealedForPeer
{
    QvfInfo info;
    QString stored; // the file in the peer's archive folder
};

struct OpenedFile
{
    QvfInfo info;
    QString output;
};

} // namespace

LocalApiService::LocalApiService(Dependencies dependencies, QObject* parent)
    : QObject(parent), _deps(std::move(dependencies)), _approvalChain(QtFuture::makeReadyFuture())
{
    if (_deps.timers == nullptr) {
        _deps.timers = &base::QtTimerService::instance();
    }
}

LocalApiService::~LocalApiService() = default;

void LocalApiService::debug(const QString& line) const
{
    const QString text = kLocalApiLogTag + line;
    if (_deps.debugLog) {
        _deps.debugLog(text);
    } else {
        qDebug().noquote() << text;
    }
}

QFuture<void> LocalApiService::delay(std::chrono::milliseconds by)
{
    std::erase_if(_timers, [](const std::unique_ptr<base::Timer>& t) { return !t->isActive(); });
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    _timers.push_back(_deps.timers->startOneShot(by, [promise]() { promise->finish(); }));
    return promise->future();
}

IntakeServices LocalApiService::intakeServices()
{
    IntakeServices services = _deps.intake;
    services.queryPeerName = [self = QPointer<LocalApiService>(this)](const QString& peer) {
        if (self) {
            self->queryPeerName(peer);
        }
    };
    return services;
}

bool LocalApiService::isMailboxPing(const QUrl& link)
{
    return link.scheme() == kMailboxScheme && link.host() == kMailboxHost;
}

bool LocalApiService::hasLivePairedClient() const
{
    if (!_server) {
        return false;
    }
    const auto connections = _server->connections();
    return std::any_of(connections.cbegin(), connections.cend(),
                       [](const std::shared_ptr<QvIpcConnection>& c) { return c->isPaired(); });
}

LocalApiService::AvatarDecode LocalApiService::decodeAvatar(const QString& text)
{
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
    if (bytes.size() > kMaxIpcAvatarBytes) {
        return {std::nullopt, QString(kAvatarTooLarge)};
    }
    return {bytes, std::nullopt};
}

// ---------------------------------------------------------------- lifecycle

QvIpcHandlers LocalApiService::handlers()
{
    QvIpcHandlers table;
    const auto bind = [this](auto method) {
        return [self = QPointer<LocalApiService>(this), method](const std::shared_ptr<QvIpcConnection>& connection,
                                                                const base::Json& params) -> QFuture<base::Json> {
            if (!self) {
                fail(kIpcInternal, kLockedMessage);
            }
            return (self.data()->*method)(connection, params);
        };
    };
    table.insert(kIpcHello.toString(), bind(&LocalApiService::hello));
    table.insert(kIpcGetProfile.toString(), bind(&LocalApiService::getProfile));
    table.insert(kIpcEncrypt.toString(), bind(&LocalApiService::encrypt));
    table.insert(kIpcDecrypt.toString(), bind(&LocalApiService::decrypt));
    table.insert(kIpcEncryptFile.toString(), bind(&LocalApiService::encryptFile));
    table.insert(kIpcDecryptFile.toString(), bind(&LocalApiService::decryptFile));
    table.insert(kIpcShow.toString(), bind(&LocalApiService::show));
    table.insert(kIpcUnlink.toString(), bind(&LocalApiService::unlink));
    table.insert(kIpcSetPeerInfo.toString(), bind(&LocalApiService::setPeerInfo));
    table.insert(kIpcStatus.toString(), bind(&LocalApiService::status));
    table.insert(kIpcOutgoingResult.toString(), bind(&LocalApiService::outgoingResult));
    return table;
}

QFuture<void> LocalApiService::start()
{
    if (_server) {
        return QtFuture::makeReadyFuture();
    }
    // The status file is written on the side; its failures are only logged.
    _deps.secureStore->hasKeyPair()
        .then(base::continuationContext(), base::whileAlive(this,
                                                            [this](bool identity) {
                                                                if (_deps.statusFile) {
                                                                    _deps.statusFile(identity);
                                                                }
                                                            }))
        .onFailed(base::continuationContext(), base::whileAlive(this, [this](const base::Error& e) {
                      debug(QStringLiteral("status file failed: ") + e.message());
                  }));
    const std::int64_t generation = ++_generation;
    // What a run before this one handed out and never removed (it ended
    // abruptly) goes before any client can be handed something new.
    return removeAllOutputs()
        .then(base::continuationContext(),
              base::whileAlive(this, [this, generation]() { return bindAttempt(1, generation); }))
        .unwrap();
}

QFuture<void> LocalApiService::bindAttempt(int attempt, std::int64_t generation)
{
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    QvIpcServer::bind(handlers(), _deps.server)
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this, generation, done](const std::shared_ptr<QvIpcServer>& server) {
                                   if (generation == _generation && !_server) {
                                       _server = server;
                                       const QPointer<LocalApiService> self = this;
                                       server->onConnectionEnd([self](const std::shared_ptr<QvIpcConnection>& ended) {
                                           if (self) {
                                               self->removeOutputsOf(ended);
                                           }
                                       });
                                       done->finish();
                                       return;
                                   }
                                   // A stop or another start came in between: this server is not wanted.
                                   _retired.push_back(server);
                                   server->close().then(base::continuationContext(), [done]() { done->finish(); });
                               }))
        .onFailed(
            base::continuationContext(),
            base::whileAlive(
                this,
                [this, attempt, generation, done](const base::Error& e) {
                    if (attempt >= kLocalApiBindAttempts || generation != _generation) {
                        debug(kBindFailedLog + QString::number(attempt) + kBindFailedLogMid + e.message());
                        done->finish();
                        return;
                    }
                    delay(kLocalApiBindRetry)
                        .then(base::continuationContext(), base::whileAlive(this, [this, attempt, generation, done]() {
                                  bindAttempt(attempt + 1, generation).then(base::continuationContext(), [done]() {
                                      done->finish();
                                  });
                              }));
                }))
        .onFailed(base::continuationContext(), [done]() { done->finish(); });
    return done->future();
}

QFuture<void> LocalApiService::stop()
{
    ++_generation;
    if (!_server) {
        return QtFuture::makeReadyFuture();
    }
    const std::shared_ptr<QvIpcServer> server = std::move(_server);
    _server.reset();
    _caps.clear();
    server->broadcast(QvIpcEvent{kIpcShuttingDownEvent.toString(), base::Json::object()});
    // Kept for the service's life, with its connections: a channel still finishing
    // its close must not lose its owner inside its own callback.
    _retired.push_back(server);
    for (const std::shared_ptr<QvIpcConnection>& connection : server->connections()) {
        _retiredConnections.push_back(connection);
    }
    return delay(kLocalApiShutdownGrace)
        .then(base::continuationContext(), [server]() { return server->close(); })
        .unwrap()
        .then(base::continuationContext(), base::whileAlive(this, [this]() { return removeAllOutputs(); }))
        .unwrap();
}

QFuture<void> LocalApiService::resetForProfileSwitch()
{
    if (!_server) {
        return QtFuture::makeReadyFuture();
    }
    return stop().then(base::continuationContext(), base::whileAlive(this, [this]() { return start(); })).unwrap();
}

// ---------------------------------------------------------------- guards and helpers

QFuture<void> LocalApiService::requireUnlocked()
{
    if (_deps.shellReady == nullptr || !_deps.shellReady->value()) {
        fail(kIpcLocked, kLockedMessage);
    }
    return _deps.secureStore->hasKeyPair().then([](bool identity) {
        if (!identity) {
            fail(kIpcLocked, kNoIdentityYet);
        }
    });
}

QFuture<base::Json> LocalApiService::whenPairedAndUnlocked(const std::shared_ptr<QvIpcConnection>& connection,
                                                           const std::function<QFuture<base::Json>()>& body)
{
    requirePaired(connection);
    return requireUnlocked().then(base::continuationContext(), base::whileAlive(this, body)).unwrap();
}

QString LocalApiService::ownLogo()
{
    if (!_ownLogo) {
        _ownLogo = base::toBase64(_deps.logo ? _deps.logo() : QByteArray());
    }
    return *_ownLogo;
}

QString LocalApiService::exchangeDir() const
{
    return _deps.exchangeDir.isEmpty() ? qv_ipc::QvIpcEndpoint::exchangeDirPath() : _deps.exchangeDir;
}

QString LocalApiService::outputsDir() const
{
    return QDir(exchangeDir()).filePath(kExchangeOutDir);
}

void LocalApiService::removeOutputsOf(const std::shared_ptr<QvIpcConnection>& connection)
{
    QStringList folders;
    const auto gone = std::remove_if(_handedOut.begin(), _handedOut.end(), [&](const HandedOut& handed) {
        const std::shared_ptr<QvIpcConnection> to = handed.connection.lock();
        if (to && to != connection) {
            return false;
        }
        folders << handed.folder;
        return true;
    });
    _handedOut.erase(gone, _handedOut.end());
    if (folders.isEmpty()) {
        return;
    }
    (void)base::runInWorker([folders]() {
        for (const QString& folder : folders) {
            (void)QDir(folder).removeRecursively();
        }
    });
}

QFuture<void> LocalApiService::removeAllOutputs()
{
    _handedOut.clear();
    const QString folder = outputsDir();
    return base::runInWorker([folder]() { (void)QDir(folder).removeRecursively(); });
}

QString LocalApiService::exchangeCopyPath(const QString& name) const
{
    return QDir(exchangeDir())
        .filePath(QString::number(_deps.clock->nowMicros()) + QLatin1Char('_') + exchangeFileName(name));
}

QString LocalApiService::copyToIpcExchange(const QString& file, const QString& name) const
{
    base::ensurePrivateFolder(exchangeDir());
    return mosswick::copyFileTo(file, exchangeCopyPath(name), {});
}

// ---------------------------------------------------------------- pairing

namespace {

// One place in the line of confirmations; the next one goes on when this one is
// done, also when its asking failed or was dropped.
struct ApprovalTurn
{
    QPromise<void> done;
    ApprovalTurn() { done.start(); }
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

QFuture<bool> LocalApiService::confirmPairing(const QString& name, const QString& code,
                                              const std::optional<QByteArray>& avatar)
{
    // A future takes one continuation only, so the line is made of promises.
    auto turn = std::make_shared<ApprovalTurn>();
    const QFuture<void> previous = std::exchange(_approvalChain, turn->done.future());
    return QFuture<void>(previous)
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this, name, code, avatar]() {
                                   return _onPairRequest ? _onPairRequest(name, code, avatar) : ready(false);
                               }))
        .unwrap()
        .then(base::continuationContext(), [turn](QFuture<bool> answered) {
            turn->finish();
            return answered.result();
        });
}

QFuture<base::Json> LocalApiService::hello(const std::shared_ptr<QvIpcConnection>& connection, const base::Json& params)
{
    const QString appKey = trimmedString(params, "app");
    const QString name = trimmedString(params, "name");
    if (appKey.isEmpty() || name.isEmpty()) {
        fail(kIpcBadRequest, kAppAndNameRequired);
    }
    std::erase_if(_caps, [&](const Caps& c) { return c.connection.expired() || c.connection.lock() == connection; });
    _caps.push_back({connection, capsOf(params)});
    const AvatarDecode avatar = decodeAvatar(trimmedString(params, "avatar"));
    const QString token = textParam(params, "token");
    if (token.isEmpty()) {
        return newPairing(connection, params, appKey, name, avatar, false);
    }
    SecureStore* store = _deps.secureStore;
    return store->loadIpcClients()
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [=, this](const QList<IpcClient>& clients) -> QFuture<base::Json> {
                                   if (const std::optional<IpcClient> known = findIpcClient(clients, token)) {
                                       return pairWith(connection, *known, avatar);
                                   }
                                   return store->ipcTokenKnownElsewhere(token)
                                       .then(base::continuationContext(),
                                             base::whileAlive(this,
                                                              [=, this](bool elsewhere) {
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

QFuture<base::Json> LocalApiService::newPairing(const std::shared_ptr<QvIpcConnection>& connection,
                                                const base::Json& params, const QString& appKey, const QString& name,
                                                const AvatarDecode& avatar, bool tokenSent)
{
    const QString code = trimmedString(params, "pairCode");
    if (!isPairCode(code)) {
        if (tokenSent) {
            return readyJson(base::Json{{"paired", false}});
        }
        fail(kIpcBadRequest, kPairCodeRequired);
    }
    return _deps.secureStore->hasKeyPair()
        .then(base::continuationContext(), base::whileAlive(this,
                                                            [=, this](bool identity) {
                                                                if (!identity) {
                                                                    fail(kIpcLocked, kNoIdentityYet);
                                                                }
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
                                                                return _deps.secureStore->addIpcClient(appKey, name);
                                                            }))
        .unwrap()
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [=, this](const IpcClient& client) {
                                   return pairWith(connection, client, avatar)
                                       .then(base::continuationContext(),
                                             base::whileAlive(this, [this, params](const base::Json& result) {
                                                 returnFocusToClient(params);
                                                 return result;
                                             }));
                               }))
        .unwrap();
}

QFuture<base::Json> LocalApiService::pairWith(const std::shared_ptr<QvIpcConnection>& connection,
                                              const IpcClient& client, const AvatarDecode& avatar)
{
    connection->setClient(client);
    QFuture<void> saved =
        avatar.bytes ? _deps.secureStore->saveClientAvatar(client.app(), *avatar.bytes) : QtFuture::makeReadyFuture();
    return saved.then(base::continuationContext(), base::whileAlive(this, [this, connection, client, avatar]() {
                          queryOwnInfo(connection);
                          replayUnsent();
                          base::Json result = base::Json::object();
                          result["paired"] = true;
                          result["token"] = base::toJson(client.token());
                          if (avatar.error) {
                              result["avatarError"] = base::toJson(*avatar.error);
                          }
                          result["launchPath"] = base::toJson(
                              _deps.launchPath.isEmpty() ? QCoreApplication::applicationFilePath() : _deps.launchPath);
                          result["avatar"] = base::toJson(ownLogo());
                          result["caps"] =
                              base::Json::array({std::string(kServerCapFileUri.data(), kServerCapFileUri.size())});
                          return result;
                      }));
}

void LocalApiService::queryOwnInfo(const std::shared_ptr<QvIpcConnection>& connection)
{
    const std::weak_ptr<QvIpcConnection> weak = connection;
    SecureStore* store = _deps.secureStore;
    const bool named = _deps.flags->displayName().has_value();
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
                      debug(QStringLiteral("own info query failed: ") + e.message());
                  }));
}

void LocalApiService::queryPeerName(const QString& address)
{
    if (!_server) {
        return;
    }
    SecureStore* store = _deps.secureStore;
    store->loadKeyPair()
        .then(base::continuationContext(),
              base::whileAlive(
                  this,
                  [this, store, address](const IdentityKeys& keys) {
                      if (keys.address() == address) {
                          return QtFuture::makeReadyFuture();
                      }
                      return store->loadContacts().then(
                          base::continuationContext(),
                          base::whileAlive(this, [this, address](const QList<Contact>& contacts) {
                              const bool named = std::any_of(contacts.cbegin(), contacts.cend(), [&](const Contact& c) {
                                  return c.address() == address && !c.name().trimmed().isEmpty();
                              });
                              if (named || !_server) {
                                  return;
                              }
                              for (const std::shared_ptr<QvIpcConnection>& c : _server->connections()) {
                                  if (c->isPaired()) {
                                      c->sendEvent(QvIpcEvent{kIpcWhoEvent.toString(),
                                                              base::Json{{"address", base::toJson(address)}}});
                                  }
                              }
                          }));
                  }))
        .unwrap()
        .onFailed(base::continuationContext(), base::whileAlive(this, [this](const base::Error& e) {
                      debug(QStringLiteral("name query failed: ") + e.message());
                  }));
}

void LocalApiService::notifyUnlinked(const QString& token)
{
    if (!_server) {
        return;
    }
    for (const std::shared_ptr<QvIpcConnection>& c : _server->connections()) {
        if (c->client() && c->client()->hasToken(token)) {
            c->setClient(std::nullopt);
            c->sendEvent(QvIpcEvent{kIpcUnlinkedEvent.toString(), base::Json::object()});
        }
    }
}

// ---------------------------------------------------------------- methods

QFuture<base::Json> LocalApiService::getProfile(const std::shared_ptr<QvIpcConnection>& connection, const base::Json&)
{
    requirePaired(connection);
    return requireUnlocked()
        .then(base::continuationContext(),
              base::whileAlive(this, [this]() { return _deps.secureStore->loadKeyPair(); }))
        .unwrap()
        .then(base::continuationContext(), base::whileAlive(this, [this](const IdentityKeys& keys) {
                  base::Json result = base::Json::object();
                  result["address"] = base::toJson(keys.address());
                  if (const std::optional<QString> name = _deps.flags->displayName()) {
                      result["name"] = base::toJson(*name);
                  }
                  result["checkDigits"] = base::toJson(digestDigits(keys.x25519Public()));
                  return result;
              }));
}

QFuture<base::Json> LocalApiService::encrypt(const std::shared_ptr<QvIpcConnection>& connection,
                                             const base::Json& params)
{
    return whenPairedAndUnlocked(connection, [this, params]() {
        const QString recipient = trimmedString(params, "recipient");
        const QString plaintext = textParam(params, "plaintext");
        if (recipient.isEmpty() || plaintext.isEmpty()) {
            fail(kIpcBadRequest, kRecipientAndPlaintext);
        }
        const std::optional<QString> meta = buildMeta(params);
        return _deps.secureStore->loadKeyPair()
            .then([recipient, plaintext, meta](const IdentityKeys& keys) {
                // Sealed in a worker: the text may be long.
                return base::runInWorker([recipient, plaintext, meta, keys]() {
                    EnvelopeOptions options;
                    options.meta = meta;
                    return encryptEnvelope(plaintext, recipient, keys, options);
                });
            })
            .unwrap()
            .onFailed([](const base::FormatError& e) -> QString { fail(kIpcBadAddress, e.message()); })
            .then(base::continuationContext(),
                  base::whileAlive(this,
                                   [this, recipient, plaintext, meta](const QString& armored) {
                                       // One conversation per person, whatever the letter case the companion used.
                                       const QString peer = recipient.toLower();
                                       return _deps.chats->addOutgoing(armored, peer, plaintext, true, meta)
                                           .then(base::continuationContext(),
                                                 base::whileAlive(this, [this, peer, armored](const ChatMessage&) {
                                                     queryPeerName(peer);
                                                     return base::Json{{"armored", base::toJson(armored)}};
                                                 }));
                                   }))
            .unwrap();
    });
}

QFuture<base::Json> LocalApiService::decrypt(const std::shared_ptr<QvIpcConnection>& connection,
                                             const base::Json& params)
{
    return whenPairedAndUnlocked(connection, [this, params]() {
        const QString armored = textParam(params, "armored");
        if (armored.isEmpty()) {
            fail(kIpcBadRequest, kArmoredRequired);
        }
        const IntakeServices services = intakeServices();
        return _deps.secureStore->loadKeyPair()
            .then(base::continuationContext(), base::whileAlive(this,
                                                                [services, armored](const IdentityKeys& keys) {
                                                                    return intakeIncomingEnvelope(services, armored,
                                                                                                  keys);
                                                                }))
            .unwrap()
            .then([](const EnvelopeIntake& intake) {
                base::Json result = base::Json::object();
                result["plaintext"] = base::toJson(intake.content.text);
                result["sender"] = base::toJson(intake.sender);
                if (intake.content.meta) {
                    result["meta"] = base::toJson(*intake.content.meta);
                }
                result["sentAt"] = intake.content.sentAt.toMSecsSinceEpoch();
                return result;
            })
            .onFailed([](const base::Error& e) -> base::Json { fail(kIpcBadRequest, kCannotDecrypt + errorText(e)); });
    });
}

QFuture<base::Json> LocalApiService::encryptFile(const std::shared_ptr<QvIpcConnection>& connection,
                                                 const base::Json& params)
{
    return whenPairedAndUnlocked(connection, [this, params]() {
        const QString recipient = trimmedString(params, "recipient");
        const QString path = textParam(params, "path");
        if (recipient.isEmpty() || path.isEmpty()) {
            fail(kIpcBadRequest, kRecipientAndPath);
        }
        const QString name = trimmedString(params, "name");
        const QString noteText = trimmedString(params, "note");
        const std::optional<QString> note = noteText.isEmpty() ? std::nullopt : std::optional(noteText);
        const QString peer = recipient.toLower();
        return sourceFile(path)
            .then(base::continuationContext(),
                  base::whileAlive(this,
                                   [this, recipient, peer, name, note](const Source& source) {
                                       return removedAfter(sealForPeer(source.path, recipient, peer, name, note),
                                                           source.imported ? source.path : QString());
                                   }))
            .unwrap();
    });
}

QFuture<base::Json> LocalApiService::sealForPeer(const QString& path, const QString& recipient, const QString& peer,
                                                 const QString& name, const std::optional<QString>& note)
{
    return _deps.secureStore->loadKeyPair()
        .then(
            this,
            [this, recipient, peer, path, name, note](const IdentityKeys& keys) {
                try {
                    (void)collectSlotPubs({recipient}, keys);
                } catch (const base::FormatError& e) {
                    fail(kIpcBadAddress, e.message());
                }
                const QString stored = _deps.archive->newQvfName();
                const QString target = _deps.archive->resolveQvf(peer, stored);
                const std::optional<QString> display = name.isEmpty() ? std::nullopt : std::optional(name);
                return base::runInWorker([path, display, target, recipient, keys, note]() {
                           try {
                               QvfSealOptions options;
                               options.note = note;
                               encryptQvf(path, display, target, {recipient}, keys, options);
                               return SealedForPeer{readQvfInfo(target, keys), target};
                           } catch (const base::FormatError& e) {
                               QFile::remove(target);
                               fail(kIpcBadAddress, e.message());
                           } catch (const base::Error& e) {
                               QFile::remove(target);
                               fail(kIpcInternal, kEncryptFailed + errorText(e));
                           }
                       })
                    .then(
                        this,
                        [this, peer, stored, note](const SealedForPeer& sealed) {
                            return fileSha256(sealed.stored)
                                .then(base::continuationContext(),
                                      base::whileAlive(this,
                                                       [this, peer, stored, note, sealed](const QString& digest) {
                                                           return _deps.chats->addOutgoingFile(
                                                               sealed.info.name, sealed.info.size, peer, digest, stored,
                                                               true, note);
                                                       }))
                                .unwrap()
                                .then(
                                    base::continuationContext(),
                                    base::whileAlive(this, [this, peer, stored, sealed](const ChatMessage&) {
                                        queryPeerName(peer);
                                        const QString copy = copyToIpcExchange(sealed.stored, stored);
                                        return base::Json{{"path", base::toJson(copy)}, {"name", base::toJson(stored)}};
                                    }));
                        })
                    .unwrap();
            })
        .unwrap();
}

QFuture<base::Json> LocalApiService::decryptFile(const std::shared_ptr<QvIpcConnection>& connection,
                                                 const base::Json& params)
{
    return whenPairedAndUnlocked(connection, [this, connection, params]() {
        const QString path = textParam(params, "path");
        if (path.isEmpty()) {
            fail(kIpcBadRequest, kPathRequired);
        }
        return sourceFile(path)
            .then(base::continuationContext(),
                  base::whileAlive(this, [this, connection](
                                             const Source& source) { return openForClient(connection, source.path); }))
            .unwrap();
    });
}

QFuture<base::Json> LocalApiService::openForClient(const std::shared_ptr<QvIpcConnection>& connection,
                                                   const QString& path)
{
    const IntakeServices services = intakeServices();
    const QString exchange = exchangeDir();
    const QString outDir = QDir(outputsDir()).filePath(_deps.chats->newId());
    _handedOut.push_back({connection, outDir});
    return _deps.secureStore->loadKeyPair()
        .then(base::continuationContext(),
              base::whileAlive(
                  this,
                  [this, services, path, exchange, outDir](const IdentityKeys& keys) {
                      const QString own = keys.address();
                      return base::runInWorker([path, keys]() { return readQvfInfo(path, keys); })
                          .onFailed([](const base::Error& e) -> QvfInfo {
                              fail(kIpcBadRequest, kCannotDecrypt + errorText(e));
                          })
                          // The sender is checked before any plaintext is written.
                          .then(base::continuationContext(),
                                base::whileAlive(this,
                                                 [services, own](const QvfInfo& info) {
                                                     return detail::ensureSenderAccepted(services, own, info.sender)
                                                         .then([info]() { return info; })
                                                         .onFailed([](const base::Error& e) -> QvfInfo {
                                                             fail(kIpcInternal, errorText(e));
                                                         });
                                                 }))
                          .unwrap()
                          .then(base::continuationContext(),
                                base::whileAlive(
                                    this,
                                    [path, exchange, outDir, keys](const QvfInfo& info) {
                                        return base::runInWorker([path, exchange, outDir, keys, info]() {
                                                   // Only this user may read the plaintext.
                                                   for (const QString& folder :
                                                        {exchange, QFileInfo(outDir).path(), outDir}) {
                                                       base::ensurePrivateFolder(folder);
                                                   }
                                                   const QString output =
                                                       QDir(outDir).filePath(exchangeFileName(info.name));
                                                   OpenedFile opened{decryptQvf(path, output, keys), output};
                                                   QFile::setPermissions(output, QFileDevice::ReadOwner |
                                                                                     QFileDevice::WriteOwner);
                                                   return opened;
                                               })
                                            .onFailed([](const base::Error& e) -> OpenedFile {
                                                fail(kIpcBadRequest, kCannotDecrypt + errorText(e));
                                            });
                                    }))
                          .unwrap()
                          .then(base::continuationContext(),
                                base::whileAlive(this,
                                                 [services, own, path](const OpenedFile& opened) {
                                                     return intakeIncomingQvf(services, opened.info, own, path)
                                                         .onFailed([](const base::Error& e) -> IntakeDestination {
                                                             fail(kIpcInternal, errorText(e));
                                                         })
                                                         .then([opened](const IntakeDestination&) {
                                                             base::Json result = base::Json::object();
                                                             result["path"] = base::toJson(opened.output);
                                                             result["name"] = base::toJson(opened.info.name);
                                                             result["size"] = opened.info.size;
                                                             result["sender"] = base::toJson(opened.info.sender);
                                                             if (opened.info.note) {
                                                                 result["note"] = base::toJson(*opened.info.note);
                                                             }
                                                             result["sentAt"] = opened.info.sentAt.toMSecsSinceEpoch();
                                                             return result;
                                                         });
                                                 }))
                          .unwrap();
                  }))
        .unwrap();
}

QFuture<base::Json> LocalApiService::show(const std::shared_ptr<QvIpcConnection>&, const base::Json&)
{
    QFuture<void> shown = _deps.bringToFront ? _deps.bringToFront() : QtFuture::makeReadyFuture();
    return shown.then([]() { return base::Json::object(); });
}

QFuture<base::Json> LocalApiService::unlink(const std::shared_ptr<QvIpcConnection>& connection, const base::Json&)
{
    requirePaired(connection);
    const QString token = connection->client()->token();
    return _deps.secureStore->removeIpcClient(token).then(base::continuationContext(), [connection]() {
        connection->setClient(std::nullopt);
        return base::Json::object();
    });
}

QFuture<base::Json> LocalApiService::setPeerInfo(const std::shared_ptr<QvIpcConnection>& connection,
                                                 const base::Json& params)
{
    return whenPairedAndUnlocked(connection, [this, params]() {
        const QString address = trimmedString(params, "address").toLower();
        const QString name = trimmedString(params, "name");
        const QString avatarText = trimmedString(params, "avatar");
        if (address.isEmpty() || (name.isEmpty() && avatarText.isEmpty())) {
            fail(kIpcBadRequest, kPeerInfoRequired);
        }
        const AvatarDecode avatar = decodeAvatar(avatarText);
        SecureStore* store = _deps.secureStore;
        return store->loadKeyPair()
            .then(
                base::continuationContext(),
                base::whileAlive(
                    this,
                    [this, store, address, name, avatar](const IdentityKeys& keys) -> QFuture<bool> {
                        try {
                            (void)collectSlotPubs({address}, keys);
                        } catch (const base::FormatError& e) {
                            fail(kIpcBadAddress, e.message());
                        }
                        if (address == keys.address()) {
                            QFuture<void> avatarSaved = avatar.bytes ? store->saveContactAvatar(address, *avatar.bytes)
                                                                     : QtFuture::makeReadyFuture();
                            bool applied = avatar.bytes.has_value();
                            if (!name.isEmpty() && !_deps.flags->displayName()) {
                                _deps.flags->setDisplayName(name);
                                applied = true;
                            }
                            return avatarSaved.then([applied]() { return applied; });
                        }
                        const Contact added = Contact(address, name).touched(*_deps.clock);
                        return _deps.chats->chats(keys.address())
                            .then(base::continuationContext(),
                                  base::whileAlive(
                                      this,
                                      [this, store, address, name, avatar,
                                       added](const QList<ChatSummary>& chats) -> QFuture<bool> {
                                          const bool chatExists =
                                              std::any_of(chats.cbegin(), chats.cend(),
                                                          [&](const ChatSummary& c) { return c.peer == address; });
                                          const base::Clock* clock = _deps.clock;
                                          const std::int64_t now = clock->nowMs();
                                          // One read-change-write of the contacts.
                                          return store
                                              ->editContacts(
                                                  [address, name, added, chatExists,
                                                   now](const QList<Contact>& stored) -> std::optional<QList<Contact>> {
                                                      QList<Contact> next = stored;
                                                      const auto it =
                                                          std::find_if(next.begin(), next.end(), [&](const Contact& c) {
                                                              return c.address() == address;
                                                          });
                                                      if (name.isEmpty()) {
                                                          return std::nullopt;
                                                      }
                                                      if (it == next.end()) {
                                                          if (!chatExists) {
                                                              return std::nullopt;
                                                          }
                                                          next.append(added);
                                                          return next;
                                                      }
                                                      if (!it->name().isEmpty()) {
                                                          return std::nullopt;
                                                      }
                                                      *it = Contact(address, name, it->isFavorite(), now);
                                                      return next;
                                                  })
                                              .then(base::continuationContext(),
                                                    base::whileAlive(this,
                                                                     [store, address, avatar, chatExists](bool wrote) {
                                                                         return store->loadContacts().then(
                                                                             [store, address, avatar, chatExists,
                                                                              wrote](const QList<Contact>& contacts) {
                                                                                 const bool known = std::any_of(
                                                                                     contacts.cbegin(), contacts.cend(),
                                                                                     [&](const Contact& c) {
                                                                                         return c.address() == address;
                                                                                     });
                                                                                 return std::pair<bool, bool>(
                                                                                     wrote, known || chatExists);
                                                                             });
                                                                     }))
                                              .unwrap()
                                              .then(base::continuationContext(),
                                                    base::whileAlive(
                                                        this,
                                                        [store, address, avatar](std::pair<bool, bool> state) {
                                                            const auto [wrote, known] = state;
                                                            if (!avatar.bytes || !known) {
                                                                return ready(wrote);
                                                            }
                                                            return store->saveContactAvatar(address, *avatar.bytes)
                                                                .then([]() { return true; });
                                                        }))
                                              .unwrap();
                                      }))
                            .unwrap();
                    }))
            .unwrap()
            .then([avatar](bool applied) {
                base::Json result = base::Json::object();
                result["applied"] = applied;
                if (avatar.error) {
                    result["avatarError"] = base::toJson(*avatar.error);
                }
                return result;
            });
    });
}

QFuture<base::Json> LocalApiService::status(const std::shared_ptr<QvIpcConnection>&, const base::Json&)
{
    return _deps.secureStore->hasKeyPair().then([](bool identity) { return base::Json{{"identity", identity}}; });
}

// ---------------------------------------------------------------- content links

QFuture<LocalApiService::Source> LocalApiService::sourceFile(const QString& path)
{
    if (!isContentLink(path)) {
        if (!QFileInfo(path).isFile()) {
            fail(kIpcBadRequest, kFileNotFound + path);
        }
        return ready(Source{path, false});
    }
    const QString cannotRead = kCannotRead + path + QStringLiteral(": ");
    if (!_deps.importContent) {
        fail(kIpcBadRequest, cannotRead + kNoContentProvider);
    }
    return _deps.importContent(path)
        .onFailed([cannotRead](const base::Error& e) -> QString { fail(kIpcBadRequest, cannotRead + errorText(e)); })
        .then([path](const QString& local) {
            if (!QFileInfo(local).isFile()) {
                fail(kIpcBadRequest, kFileNotFound + path);
            }
            return Source{local, true};
        });
}

// ---------------------------------------------------------------- hand-off

bool OutgoingPushResult::noPeerChat() const
{
    return reason == kReasonNoPeer || reason == kReasonNoChat;
}

QString LocalApiService::newPushId()
{
    return QString::number(_deps.clock->nowMicros()) + QLatin1Char('-') + QString::number(++_pushCounter);
}

QStringList LocalApiService::connectionCaps(const std::shared_ptr<QvIpcConnection>& connection) const
{
    for (const Caps& c : _caps) {
        if (c.connection.lock() == connection) {
            return c.caps;
        }
    }
    return {};
}

QList<std::shared_ptr<QvIpcConnection>> LocalApiService::pairedConnections(const QString& cap) const
{
    QList<std::shared_ptr<QvIpcConnection>> paired;
    if (!_server) {
        return paired;
    }
    for (const std::shared_ptr<QvIpcConnection>& c : _server->connections()) {
        if (c->isPaired() && !c->isClosed() && (cap.isEmpty() || connectionCaps(c).contains(cap))) {
            paired.append(c);
        }
    }
    return paired;
}

QFuture<LocalApiService::OutgoingAck> LocalApiService::sendOutgoing(const std::shared_ptr<QvIpcConnection>& connection,
                                                                    const QString& event, const base::Json& params)
{
    const QString pushId = newPushId();
    const bool answers = connectionCaps(connection).contains(kCapOutgoingResult);
    QFuture<OutgoingAck> answered = ready(OutgoingAck{true, std::nullopt});
    if (answers) {
        auto answer = std::make_shared<QPromise<OutgoingAck>>();
        answer->start();
        answered = answer->future();
        _pendingPushes[pushId] = PendingPush{
            connection, answer,
            _deps.timers->startOneShot(kOutgoingResultWait, [this, pushId, event]() { pushTimedOut(pushId, event); })};
    }
    base::Json withId = params;
    withId["pushId"] = base::toJson(pushId);
    connection->sendEvent(QvIpcEvent{event, std::move(withId)});
    return answered;
}

void LocalApiService::pushTimedOut(const QString& pushId, const QString& event)
{
    const auto pending = _pendingPushes.find(pushId);
    if (pending == _pendingPushes.end()) {
        return;
    }
    // Taken out first: the timer that calls this goes with it, after this returns.
    PendingPush timedOut = std::move(pending->second);
    _pendingPushes.erase(pending);
    debug(event + QStringLiteral(" pushId=") + pushId + QStringLiteral(": no outgoingResult"));
    timedOut.answer->addResult(OutgoingAck{false, QString(kReasonTimeout)});
    timedOut.answer->finish();
}

QFuture<OutgoingPushResult> LocalApiService::combine(QList<QFuture<OutgoingAck>> acks)
{
    return QtFuture::whenAll(acks.begin(), acks.end()).then([](const QList<QFuture<OutgoingAck>>& done) {
        QList<OutgoingAck> answers;
        for (const QFuture<OutgoingAck>& ack : done) {
            // A push dropped with the service counts as unanswered.
            answers.append(ack.resultCount() > 0 ? ack.result() : OutgoingAck{false, QString(kReasonTimeout)});
        }
        if (std::any_of(answers.cbegin(), answers.cend(), [](const OutgoingAck& a) { return a.accepted; })) {
            return OutgoingPushResult{true, std::nullopt};
        }
        bool timedOut = false;
        for (const OutgoingAck& a : answers) {
            if (a.reason && *a.reason != kReasonTimeout) {
                return OutgoingPushResult{false, a.reason};
            }
            timedOut = timedOut || a.reason.has_value();
        }
        return OutgoingPushResult{false, QString(timedOut ? kReasonTimeout : kReasonSendError)};
    });
}

QFuture<OutgoingPushResult> LocalApiService::notifyOutgoing(const QString& armored, const QString& recipient)
{
    const QString event = kIpcOutgoingMessageEvent.toString();
    if (!_server) {
        debug(event + QStringLiteral(" skip: server not bound"));
        return ready(OutgoingPushResult::unasked());
    }
    const qsizetype total = _server->connections().size();
    const QList<std::shared_ptr<QvIpcConnection>> targets = pairedConnections();
    const QString head = event + QStringLiteral(" recipient=") + recipient + QStringLiteral(" pairedClients=");
    if (targets.isEmpty()) {
        debug(head + QStringLiteral("0 totalConnections=") + QString::number(total));
        return ready(OutgoingPushResult::unasked());
    }
    const base::Json params{{"recipient", base::toJson(recipient)}, {"armored", base::toJson(armored)}};
    QList<QFuture<OutgoingAck>> acks;
    for (const std::shared_ptr<QvIpcConnection>& target : targets) {
        acks.append(sendOutgoing(target, event, params));
    }
    return combine(acks).then(
        base::continuationContext(),
        base::whileAlive(this, [this, head, asked = targets.size(), total](const OutgoingPushResult& result) {
            debug(head + QString::number(asked) + QStringLiteral(" totalConnections=") + QString::number(total) +
                  QStringLiteral(" accepted=") + boolText(result.accepted) + QStringLiteral(" reason=") +
                  reasonText(result.reason));
            return result;
        }));
}

QFuture<LocalApiService::Export> LocalApiService::exportForPush(const QString& file, const QString& name, int attempts,
                                                                int failed)
{
    const QString folder = exchangeDir();
    const QString target = exchangeCopyPath(name);
    return base::runInWorker([file, folder, target]() {
               base::ensurePrivateFolder(folder);
               return mosswick::copyFileTo(file, target, {});
           })
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this, file, name, attempts, failed](QFuture<QString> copied) -> QFuture<Export> {
                                   try {
                                       return ready(Export{copied.result(), failed});
                                   } catch (const base::Error& e) {
                                       debug(QStringLiteral("outgoing_file export failed: ") + errorText(e));
                                   }
                                   if (failed + 1 >= attempts) {
                                       return ready(Export{std::nullopt, failed + 1});
                                   }
                                   return exportForPush(file, name, attempts, failed + 1);
                               }))
        .unwrap();
}

QFuture<OutgoingPushResult> LocalApiService::notifyOutgoingFile(const QString& file, const QString& recipient,
                                                                const QString& storedName)
{
    const QString event = kIpcOutgoingFileEvent.toString();
    const QList<std::shared_ptr<QvIpcConnection>> targets = pairedConnections(kCapOutgoingFile);
    if (targets.isEmpty()) {
        debug(event + QStringLiteral(" skip: no client with capability"));
        return ready(OutgoingPushResult::unasked());
    }
    // One copy for every target; a target whose copy failed is skipped, and the
    // next one tries again.
    return exportForPush(file, storedName, int(targets.size()))
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this, event, targets, recipient, storedName](const Export& exported) {
                                   if (!exported.copy) {
                                       return ready(OutgoingPushResult::unasked());
                                   }
                                   const base::Json params{{"recipient", base::toJson(recipient)},
                                                           {"path", base::toJson(*exported.copy)},
                                                           {"name", base::toJson(storedName)}};
                                   QList<QFuture<OutgoingAck>> acks;
                                   for (qsizetype i = exported.failed; i < targets.size(); ++i) {
                                       if (!targets[i]->isClosed()) {
                                           acks.append(sendOutgoing(targets[i], event, params));
                                       }
                                   }
                                   if (acks.isEmpty()) {
                                       return ready(OutgoingPushResult::unasked());
                                   }
                                   const QString head = event + QStringLiteral(" recipient=") + recipient +
                                                        QStringLiteral(" name=") + storedName +
                                                        QStringLiteral(" clients=") + QString::number(acks.size()) +
                                                        QStringLiteral(" of ") + QString::number(targets.size());
                                   return combine(acks).then(
                                       base::continuationContext(),
                                       base::whileAlive(this, [this, head](const OutgoingPushResult& result) {
                                           debug(head + QStringLiteral(" accepted=") + boolText(result.accepted) +
                                                 QStringLiteral(" reason=") + reasonText(result.reason));
                                           return result;
                                       }));
                               }))
        .unwrap();
}

QFuture<OutgoingPushResult> LocalApiService::pushMessage(const QString& peer, const ChatMessage& message)
{
    QFuture<OutgoingPushResult> pushed;
    if (const std::optional<QString>& stored = message.qvfName()) {
        const QString file = _deps.archive->resolveQvf(peer, *stored);
        if (!QFileInfo(file).isFile()) {
            return ready(OutgoingPushResult::unasked());
        }
        pushed = notifyOutgoingFile(file, peer, *stored);
    } else {
        pushed = notifyOutgoing(message.armored(), peer);
    }
    const QString id = message.id();
    return pushed
        .then(
            base::continuationContext(),
            base::whileAlive(this,
                             [this, peer, id](const OutgoingPushResult& result) {
                                 if (!result.accepted) {
                                     return ready(result);
                                 }
                                 return _deps.chats->markHandedOff(peer, id, true).then([result]() { return result; });
                             }))
        .unwrap();
}

QFuture<base::Json> LocalApiService::outgoingResult(const std::shared_ptr<QvIpcConnection>& connection,
                                                    const base::Json& params)
{
    requirePaired(connection);
    const QString pushId = trimmedString(params, "pushId");
    const auto accepted = params.find("accepted");
    if (pushId.isEmpty() || accepted == params.end() || !accepted->is_boolean()) {
        fail(kIpcBadRequest, kPushIdAndAccepted);
    }
    const QString head = kIpcOutgoingResult.toString() + QStringLiteral(" pushId=") + pushId;
    const auto pending = _pendingPushes.find(pushId);
    if (pending == _pendingPushes.end()) {
        debug(head + QStringLiteral(": late/unknown"));
        return readyJson(base::Json::object());
    }
    // Push ids can be guessed: only the connection a push went to may answer it.
    if (pending->second.connection.lock() != connection) {
        debug(head + QStringLiteral(": answered by a connection it did not go to, ignored"));
        return readyJson(base::Json::object());
    }
    PendingPush answered = std::move(pending->second);
    _pendingPushes.erase(pending);
    const QString reason = trimmedString(params, "reason");
    answered.answer->addResult(accepted->get<bool>()
                                   ? OutgoingAck{true, std::nullopt}
                                   : OutgoingAck{false, reason.isEmpty() ? QString(kReasonSendError) : reason});
    answered.answer->finish();
    return readyJson(base::Json::object());
}

// ---------------------------------------------------------------- replay

bool LocalApiService::canPush() const
{
    return hasLivePairedClient();
}

void LocalApiService::replayUnsent()
{
    if (_replayRunning) {
        _replayAgain = true;
        return;
    }
    _replayRunning = true;
    replayRound();
}

void LocalApiService::replayRound()
{
    _replayAgain = false;
    const auto stop = [this](const QString& failure) {
        debug(QStringLiteral("replay unsent failed: ") + failure);
        _replayRunning = false;
    };
    delay(kReplayUnsentDelay)
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this]() -> QFuture<bool> {
                                   if (!canPush()) {
                                       return ready(false);
                                   }
                                   return _deps.secureStore->loadKeyPair()
                                       .then(base::continuationContext(),
                                             base::whileAlive(this,
                                                              [this](const IdentityKeys& keys) {
                                                                  return _deps.chats->chats(keys.address());
                                                              }))
                                       .unwrap()
                                       .then(base::continuationContext(),
                                             base::whileAlive(this,
                                                              [this](const QList<ChatSummary>& chats) {
                                                                  QStringList peers;
                                                                  for (const ChatSummary& chat : chats) {
                                                                      if (chat.unsentCount > 0) {
                                                                          peers << chat.peer;
                                                                      }
                                                                  }
                                                                  return replayChats(peers, 0);
                                                              }))
                                       .unwrap();
                               }))
        .unwrap()
        .then(base::continuationContext(), base::whileAlive(this,
                                                            [this](bool finished) {
                                                                if (finished && _replayAgain) {
                                                                    replayRound();
                                                                    return;
                                                                }
                                                                _replayRunning = false;
                                                            }))
        .onFailed(base::continuationContext(),
                  base::whileAlive(this, [stop](const base::Error& e) { stop(errorText(e)); }))
        .onFailed(base::continuationContext(), base::whileAlive(this, [stop]() { stop(QStringLiteral("unknown")); }));
}

QFuture<bool> LocalApiService::replayChats(const QStringList& peers, qsizetype index)
{
    if (index >= peers.size()) {
        return ready(true);
    }
    const QString peer = peers[index];
    return _deps.chats->messages(peer)
        .then(base::continuationContext(),
              base::whileAlive(
                  this, [this, peer](const QList<ChatMessage>& messages) { return replayMessages(peer, messages, 0); }))
        .unwrap()
        .then(base::continuationContext(),
              base::whileAlive(this, [this, peers, index](
                                         bool goOn) { return goOn ? replayChats(peers, index + 1) : ready(false); }))
        .unwrap();
}

QFuture<bool> LocalApiService::replayMessages(const QString& peer, const QList<ChatMessage>& messages, qsizetype index)
{
    const auto waiting = [](const ChatMessage& m) {
        return m.outgoing() && !m.handedOff() && (m.qvfName().has_value() || !m.armored().isEmpty());
    };
    while (index < messages.size() && !waiting(messages[index])) {
        ++index;
    }
    if (index >= messages.size()) {
        return ready(true);
    }
    if (!canPush()) {
        return ready(false);
    }
    return pushMessage(peer, messages[index])
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this, peer, messages, index](const OutgoingPushResult& result) {
                                   // The companion cannot reach this person: the rest of the conversation waits.
                                   if (result.noPeerChat()) {
                                       return ready(true);
                                   }
                                   return replayMessages(peer, messages, index + 1);
                               }))
        .unwrap();
}

// ---------------------------------------------------------------- focus

void LocalApiService::returnFocusToClient(const base::Json& params)
{
    QvClientActivation activation;
    try {
        activation = QvClientActivation::fromHello(params);
    } catch (const base::Error& e) {
        debug(QStringLiteral("focus back failed: ") + errorText(e));
        return;
    }
    if (!activation.pid && activation.package.value_or(QString()).isEmpty()) {
        return;
    }
    DesktopWindows* desktop = _deps.desktop != nullptr ? _deps.desktop : &_ownDesktop;
    delay(kFocusReturnDelay)
        .then(
            base::continuationContext(),
            base::whileAlive(this, [desktop, activation]() { return QvIpcActivation(*desktop).activate(activation); }))
        .unwrap()
        .then(base::continuationContext(),
              base::whileAlive(
                  this, [this](bool focused) { debug(QStringLiteral("focus back to client: ") + boolText(focused)); }))
        .onFailed(base::continuationContext(), base::whileAlive(this, [this](const base::Error& e) {
                      debug(QStringLiteral("focus back failed: ") + errorText(e));
                  }));
}

} // namespace app
