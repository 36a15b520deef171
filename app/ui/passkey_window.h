#pragma once

#include "app/models/vault_record.h"
#include "app/services/passkey_channel.h"

#include "hollin/src/webauthn_request.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QString>
#include <QStringView>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace base {
class Clock;
} // namespace base

namespace mosswick {
class PinPadStatusPanel;
} // namespace mosswick

namespace app {

class ApplicationServices;
class PasskeyEventFile;
class PasskeyService;
class ProfileScope;
class RootScreens;
class SecureStore;
struct LockScreenOptions;

// What the passkey window answers the program when it cannot serve a request.
inline constexpr QStringView kPasskeyErrorCancel = u"cancel";
inline constexpr QStringView kPasskeyErrorUnknown = u"unknown";
inline constexpr QStringView kPasskeyNoProfile = u"no profile";
inline constexpr QStringView kPasskeyNoSuchPasskey = u"no such passkey";
inline constexpr QStringView kPasskeyCredentialNotAllowed = u"credential not allowed";
inline constexpr QStringView kPasskeyProfileWiped = u"profile wiped";

inline constexpr QStringView kPasskeyStartFailedLine = u"[Passkey] start failed: ";
inline constexpr QStringView kPasskeyFailLine = u"[Passkey] fail ";

// The window's title, whatever the language.
inline constexpr QStringView kPasskeyWindowTitle = u"Quillvane";

enum class PasskeyHostStage
{
    loading,
    locked,
    working,
    pick,
};

// The line under the logo while the window works.
struct PasskeyHostStatus
{
    bool creating = false; // else signing in
    QString rpId;

    friend bool operator==(const PasskeyHostStatus&, const PasskeyHostStatus&) = default;
};

// What the passkey window's state stands on.
struct PasskeyHostServices
{
    PasskeyChannel& channel;
    PasskeyService& passkeys;
    SecureStore& secureStore;
    ProfileScope& scope;
    PasskeyEventFile& events;
    const base::Clock& clock;
    // Defaults to the captured debug lines.
    std::function<void(const QString& line)> debugLog = {};
};

// The passkey window's home: fetches the program's pending request, makes sure
// the user may act (a fresh session of the main window, else the lock screen),
// creates or signs with the seed's keys, lets the user pick an account when
// several fit, records the outcome and answers the program exactly once.
// UI thread only.
class PasskeyHostState final : public QObject
{
    Q_OBJECT

public:
    explicit PasskeyHostState(PasskeyHostServices services, QObject* parent = nullptr);
    ~PasskeyHostState() override;

    // Fetches the request and decides between a fresh session and the lock screen.
    void start();
    // The lock screen opened the application (whichever profile the PIN opens).
    void unlocked();
    // Too many wrong PINs wiped the profile.
    void profileWiped();
    // The account picker's row `index` was tapped; later taps do nothing.
    void choose(int index);

    [[nodiscard]] PasskeyHostStage stage() const noexcept { return _stage; }
    [[nodiscard]] const std::optional<PasskeyPlatformRequest>& request() const noexcept { return _request; }
    [[nodiscard]] const std::optional<PasskeyHostStatus>& status() const noexcept { return _status; }
    [[nodiscard]] bool isDone() const noexcept { return _done; }
    // kPasskeyAuthFresh or kPasskeyAuthUnlock.
    [[nodiscard]] const QString& auth() const noexcept { return _auth; }
    [[nodiscard]] const QList<VaultRecord>& candidates() const noexcept { return _candidates; }

signals:
    void stageChanged(PasskeyHostStage stage);
    void statusChanged();
    // The first complete or fail went to the program.
    void finished();

private:
    void setStage(PasskeyHostStage stage);
    void runUnlocked();
    QFuture<void> create(const hollin::PasskeyCreationRequest& request);
    QFuture<void> sign(const hollin::PasskeyAssertionRequest& request);
    QFuture<VaultRecord> pick(const QList<VaultRecord>& candidates);
    void operationFailed(const std::exception_ptr& error);
    QFuture<void> recordEvent(const QString& result, const QString& rpId, const std::optional<QString>& user);
    void complete(const QString& responseJson);
    void fail(const QString& name, const QString& message);
    void debug(const QString& line) const;
    [[nodiscard]] QString mode() const;

    PasskeyHostServices _s;
    PasskeyHostStage _stage = PasskeyHostStage::loading;
    std::optional<PasskeyPlatformRequest> _request;
    std::optional<PasskeyHostStatus> _status;
    bool _done = false;
    QString _auth;
    QList<VaultRecord> _candidates;
    std::shared_ptr<QPromise<VaultRecord>> _choice;
};

// The passkey window's home screen: the authentication frame over the wallpaper
// with the name, the logo and the status line while it loads or works, the
// application's lock screen while it is locked, the account picker to pick.
class PasskeyHost final : public QWidget
{
    Q_OBJECT

public:
    using LockMaker = std::function<QWidget*(const LockScreenOptions& options)>;

    // `state` is taken over; it starts when the host is first shown.
    PasskeyHost(PasskeyHostState* state, LockMaker lock, QWidget* parent = nullptr);
    ~PasskeyHost() override;

    [[nodiscard]] PasskeyHostState& state() const { return *_state; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    [[nodiscard]] QWidget* brandPage();
    [[nodiscard]] QWidget* pickPage();
    [[nodiscard]] std::optional<QString> statusText() const;

    PasskeyHostState* _state;
    LockMaker _lock;
    QPointer<QWidget> _page;
    QPointer<mosswick::PinPadStatusPanel> _statusPanel;
    bool _started = false;
};

// The title of an account picker's row: the record's user name, else its
// display name, else its title; and its subtitle: the display name when it is
// set and differs from the title.
[[nodiscard]] QString passkeyAccountTitle(const VaultRecord& record);
[[nodiscard]] std::optional<QString> passkeyAccountSubtitle(const VaultRecord& record);

// The passkey window's shell over one engine's services: the window's theme mode
// and language from the profile's settings, the catalogue's scope, a navigator
// whose home is `home` (the passkey host when null).
class PasskeyApp final : public QWidget
{
    Q_OBJECT

public:
    PasskeyApp(ApplicationServices& services, QWidget* home, QWidget* parent);
    ~PasskeyApp() override;

    // The host over the services' channel, passkeys, stores and lock screen.
    [[nodiscard]] static PasskeyHost* makeHost(ApplicationServices& services);
};

} // namespace app
