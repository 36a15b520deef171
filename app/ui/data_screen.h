#pragma once

#include "app/services/archive_store.h"
#include "app/services/shortcut_owners.h"
#include "app/ui/backup_flows.h"
#include "app/ui/cloud_copy_section.h"
#include "app/ui/storage_usage_screen.h"

#include <QFuture>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

// The settings page of the profile's data: the space it takes, its folder, and
// restoring from and saving to a backup file.
namespace app {

inline constexpr QLatin1String kOpenDataFolderFailed{"[DataScreen] open data folder failed: "};

// The import of the data screen that is shown, which the shell's Ctrl+O runs.
class DataScreenImportSlot final
{
public:
    // The owner's import from now on; it is dropped when the owner goes.
    void set(QObject* owner, std::function<void()> run);
    // Clears the slot when `owner` holds it.
    void clear(const QObject* owner);
    // Runs the import of the shown screen; false when none is shown.
    bool run() const;

private:
    QPointer<QObject> _owner;
    std::function<void()> _run;
};

struct DataScreenServices
{
    BackupFlowServices flows;
    ArchiveStore& archive;
    ShortcutOwners& saveShortcuts;
    DataScreenImportSlot& importSlot;
    StorageUsageServices storage;
    // Shows a folder in the file manager; the desktop's unless replaced.
    std::function<void(const QString& folder)> revealFolder = {};
    // The cloud copy's section at the foot; none where the engine keeps no copy.
    std::optional<CloudCopySectionServices> cloud = std::nullopt;
};

// The screen's changing data: the archive's size, the backup dot and the busy flag
// of an export or import started here. Only the newest reload applies. UI thread only.
class DataScreenState final : public QObject
{
    Q_OBJECT

public:
    DataScreenState(ArchiveStore& archive, BackupStore& backups, AppFlags& flags, QObject* parent = nullptr);

    [[nodiscard]] bool busy() const noexcept { return _busy; }
    [[nodiscard]] const ArchiveStats& stats() const noexcept { return _stats; }
    [[nodiscard]] bool backupDot() const noexcept { return _backupDot; }
    [[nodiscard]] int reloadGeneration() const noexcept { return _generation; }

    // The stats and the backup dot, applied together when no later reload started.
    QFuture<void> reload();
    QFuture<void> refreshBackupDot();
    // Ignored while busy; else busy on, the flow, a reload, busy off (also when the
    // flow fails, whose failure passes on).
    QFuture<void> runExclusive(std::function<QFuture<bool>()> flow);

signals:
    void changed();

private:
    void setBusy(bool busy);

    QPointer<ArchiveStore> _archive;
    QPointer<BackupStore> _backups;
    bool _busy = false;
    ArchiveStats _stats;
    bool _backupDot = false;
    int _generation = 0;
};

class DataScreen final : public QWidget
{
    Q_OBJECT

public:
    explicit DataScreen(DataScreenServices services, QWidget* parent = nullptr);
    ~DataScreen() override;

    [[nodiscard]] DataScreenState& state() const { return *_state; }

    QFuture<void> exportBackup();
    QFuture<void> importBackup();
    void openStorageUsage();
    void openDataFolder();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();

    DataScreenServices _s;
    DataScreenState* _state;
    ShortcutOwners::Registration _saveChord;
    QPointer<QWidget> _content;
    // Kept across rebuilds: it holds its own state.
    QPointer<CloudCopySection> _cloudSection;
};

} // namespace app
