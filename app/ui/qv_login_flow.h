#pragma once

#include "app/crypto/identity_keys.h"
#include "app/services/qv_login_exchange.h"
#include "app/services/qv_login_link.h"

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace base {
class TimerService;
} // namespace base

// One sign-in or data request from a parsed link to its end: the window comes
// forward, the lock screen tells what is asked and waits for the unlock, a data
// request gets its record, the exchange runs while the user watches and confirms
// in the site-login sheet, the result shows, and the user is handed back to the
// application that asked. One flow at a time; a newer link replaces an older one.
namespace app {

class AppLocalizations;
class LockState;
class QvLoginOneShot;
class QvLoginSheetModel;
struct QvLoginOutcome;
class SecureStore;
class VaultRecents;
class VaultStore;

// What the flows stand on; the composition root fills it once per engine.
struct QvLoginFlowServices
{
    LockState& lock;
    SecureStore& secureStore;
    VaultStore& vault;
    VaultRecents& recents;
    base::TimerService& timers;
    QvLoginNetwork network;
    // The vault's record picker for a kind, and the editor of a new record of a
    // kind; each gives the record's id, or none when closed without one.
    std::function<QFuture<std::optional<QString>>(QWidget* context, const QString& kind,
                                                  const std::optional<QString>& selected)>
        pickRecord = {};
    std::function<QFuture<std::optional<QString>>(QWidget* context, const QString& kind)> newRecord = {};
};

// What the result stage shows for a response (none for a cancel, which shows
// nothing); with `returnToTarget` a code comes with the copy-and-return button.
[[nodiscard]] std::optional<QvLoginOutcome> qvLoginOutcome(const AppLocalizations& texts,
                                                           const QvLoginResponse& response, const QvLoginTarget& target,
                                                           bool dataRequest, bool returnToTarget);

// The site-login flows of one engine: which runs, the sheet of the latest, the
// record dialog a flow opened and the lock screen's cancel of each flow.
class QvLoginFlows final : public QObject
{
    Q_OBJECT

public:
    explicit QvLoginFlows(QvLoginFlowServices services, QObject* parent = nullptr);
    ~QvLoginFlows() override;

    // Runs the request's flow; completes when it has ended. Without keys the
    // flow loads the profile's own; with `returnToTarget` the user is handed
    // back to the requesting application at the end.
    QFuture<void> handleQvLoginRequest(QWidget* context, const QvLoginRequest& request,
                                       const std::optional<IdentityKeys>& keys = std::nullopt,
                                       bool returnToTarget = false);

    [[nodiscard]] const std::optional<QString>& activeSid() const noexcept { return _activeSid; }
    [[nodiscard]] int flowSeq() const noexcept { return _flowSeq; }
    [[nodiscard]] QvLoginSheetModel* activeSheet() const;
    [[nodiscard]] bool recordDialogOpen() const noexcept { return _recordDialogOpen; }

private:
    friend struct QvLoginRun;

    // The signal of flow n that the user cancelled it on the lock screen, made on first use.
    [[nodiscard]] QvLoginOneShot& lockCancel(int flow);
    void cancelOnLock(int flow);
    void forgetLockCancel(int flow);

    QvLoginFlowServices _s;
    std::optional<QString> _activeSid;
    int _flowSeq = 0;
    // The latest flow's sheet model, while that flow holds it.
    std::weak_ptr<QvLoginSheetModel> _activeSheet;
    bool _recordDialogOpen = false;
    QHash<int, std::shared_ptr<QvLoginOneShot>> _lockCancels;
};

} // namespace app
