#pragma once

#include "app/services/qv_ipc_server.h"
#include "base/clock.h"
#include "base/json_fwd.h"

#include <QFuture>
#include <QList>
#include <QLatin1String>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// What the areas of the local API share: the stores they work on, the bound
// server and the capabilities its clients said hello with, the exchange folder,
// the log, and the checks and reading of requests that every area makes.
namespace app {

class AppFlags;
class ArchiveStore;
class ChatStore;
class MainShellReady;
class SecureStore;

inline constexpr QLatin1String kLocalApiLogTag{"[LocalApi] "};
// Decoded avatars above this size are refused.
inline constexpr qsizetype kMaxIpcAvatarBytes = 65'536;

namespace local_api {

// Messages of the wire that more than one area answers with.
inline constexpr QLatin1String kLockedMessage{"locked"};
inline constexpr QLatin1String kNoIdentityYet{"no identity yet"};
inline constexpr QLatin1String kCannotDecrypt{"cannot decrypt: "};

[[noreturn]] void fail(QStringView code, const QString& message);
// Fails with "not_paired" unless the connection has paired.
void requirePaired(const std::shared_ptr<QvIpcConnection>& connection);
// A text member of the params; a missing one, or one of another type, is none (empty).
[[nodiscard]] QString textParam(const base::Json& params, const char* member);
[[nodiscard]] QString trimmedString(const base::Json& params, const char* member);
// A file name of the companion's folders: no path separators, then a safe base name.
[[nodiscard]] QString exchangeFileName(const QString& name);
[[nodiscard]] QString errorText(const base::Error& e);
[[nodiscard]] QString boolText(bool value);

// Avatar text as the companion sends it: none for empty text; "bad_base64" or
// "too_large" for text that cannot be taken.
struct AvatarDecode
{
    std::optional<QByteArray> bytes;
    std::optional<QString> error;
};
[[nodiscard]] AvatarDecode decodeAvatar(const QString& text);

// The handler of one method of an area; once the area is gone, it fails as "internal".
template <typename Area>
[[nodiscard]] QvIpcHandler route(Area* area, QFuture<base::Json> (Area::*method)(const std::shared_ptr<QvIpcConnection>&,
                                                                                 const base::Json&))
{
    return [owner = QPointer<Area>(area), method](const std::shared_ptr<QvIpcConnection>& connection,
                                                  const base::Json& params) -> QFuture<base::Json> {
        if (!owner) {
            fail(kIpcInternal, kLockedMessage);
        }
        return (owner.data()->*method)(connection, params);
    };
}

} // namespace local_api

class LocalApiContext final
{
public:
    using DebugLog = std::function<void(const QString& line)>;

    struct Parts
    {
        SecureStore& secureStore;
        AppFlags& flags;
        ChatStore& chats;
        ArchiveStore& archive;
        MainShellReady& shellReady;
        const base::Clock& clock;
        base::TimerService& timers;
        // The exchange folder for files handed to the companion; empty: the ipc root's.
        QString exchangeDir = {};
        // Where the lines go, tagged.
        DebugLog debugLog;
    };

    explicit LocalApiContext(Parts parts);
    ~LocalApiContext();
    LocalApiContext(const LocalApiContext&) = delete;
    LocalApiContext& operator=(const LocalApiContext&) = delete;

    SecureStore& secureStore;
    AppFlags& flags;
    ChatStore& chats;
    ArchiveStore& archive;
    MainShellReady& shellReady;
    const base::Clock& clock;
    base::TimerService& timers;

    void debug(const QString& line) const;
    // Finishes after `by` on the service's timers.
    [[nodiscard]] QFuture<void> delay(std::chrono::milliseconds by);

    // Fails with "locked" while the shell is locked or no identity is stored.
    [[nodiscard]] QFuture<void> requireUnlocked();
    // The guards of the methods that need a paired client and an unlocked profile, then `body` while `owner` lives.
    [[nodiscard]] QFuture<base::Json> whenPairedAndUnlocked(QObject* owner,
                                                            const std::shared_ptr<QvIpcConnection>& connection,
                                                            const std::function<QFuture<base::Json>()>& body);

    // The bound server, null while unbound.
    [[nodiscard]] const std::shared_ptr<QvIpcServer>& server() const noexcept { return _server; }
    void setServer(std::shared_ptr<QvIpcServer> server) { _server = std::move(server); }
    [[nodiscard]] bool hasLivePairedClient() const;
    // The open paired connections, those that said hello with `cap` when one is named.
    [[nodiscard]] QList<std::shared_ptr<QvIpcConnection>> pairedConnections(const QString& cap = {}) const;

    // The capabilities a connection said hello with, kept without keeping it alive.
    void setCaps(const std::shared_ptr<QvIpcConnection>& connection, QStringList caps);
    [[nodiscard]] QStringList capsOf(const std::shared_ptr<QvIpcConnection>& connection) const;
    void clearCaps() { _caps.clear(); }

    [[nodiscard]] QString exchangeDir() const;
    // Where decrypted files are handed out: the exchange folder's "out" folder.
    [[nodiscard]] QString outputsDir() const;
    // Where the exchange folder's copy of a file stored as `name` goes: a new name each time.
    [[nodiscard]] QString exchangeCopyPath(const QString& name) const;
    // Copies `file` into the exchange folder for the companion; answers the copy's path.
    [[nodiscard]] QString copyToIpcExchange(const QString& file, const QString& name) const;

private:
    struct Caps
    {
        std::weak_ptr<QvIpcConnection> connection;
        QStringList caps;
    };

    QString _exchangeDir;
    DebugLog _debugLog;
    std::shared_ptr<QvIpcServer> _server;
    std::vector<Caps> _caps;
    std::vector<std::unique_ptr<base::Timer>> _timers;
};

} // namespace app
