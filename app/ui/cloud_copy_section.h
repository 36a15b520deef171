#pragma once

#include "app/services/cloud_copy_mode.h"
#include "app/ui/cloud_offers.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

// The cloud copy's section at the foot of the data page: the switch, the server,
// the state of the last run and the deletions.
namespace app {

class PasskeySeed;
class SecureStore;

struct CloudCopySectionServices
{
    CloudCopyUiServices ui;
    PasskeySeed& seed;
    // The pictures of the contacts in the result sheet.
    SecureStore& secureStore;
};

class CloudCopySection final : public QWidget
{
    Q_OBJECT

public:
    explicit CloudCopySection(CloudCopySectionServices services, QWidget* parent = nullptr);

    // What the rows show, read from the preferences by the last reload.
    struct State
    {
        bool enabled = false;
        QString serverUrl;
        std::optional<QDateTime> lastSync;
        std::optional<QString> lastError;
        std::optional<CloudCopyMode> mode;
        bool legacyPresent = false;
        bool showLegacyRow = false;
        std::optional<QString> sealedError;
        QString storageId;
        bool busy = false;
    };
    [[nodiscard]] const State& state() const noexcept { return _state; }
    // Busy or a run under way: the actions wait.
    [[nodiscard]] bool locked() const;

    void reload();
    // Stores the switch; on starts a run. Nothing turns on without a server.
    void setCopyEnabled(bool on);
    QFuture<void> syncNow();
    QFuture<void> changeServer();
    QFuture<void> deleteFromCloud();
    QFuture<void> deleteLegacy();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void setBusy(bool busy);
    void refreshStorageId();

    CloudCopySectionServices _s;
    State _state;
    bool _reloaded = false;
    std::optional<std::optional<CloudCopyMode>> _idMode;
    QPointer<QWidget> _content;
};

} // namespace app
