#pragma once

#include "app/models/contact.h"
#include "app/models/vault_record.h"
#include "app/services/storage_report.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRgb>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

// How much of the device the profile's archive folder takes, and its largest files.
namespace app {

class ChatHighlight;
class ChatNav;
class SecureStore;
class VaultStore;

// The colour of orphans' texts.
inline constexpr QRgb kStorageDanger = 0xFFDE3B3B;
// The largest files listed; the totals count them all.
inline constexpr int kStorageListedEntries = 50;
inline constexpr int kStorageListMaxWidth = 640;

struct StorageUsageServices
{
    StorageReporter& reporter;
    // The contacts name the conversations; the folders give the records' paths.
    SecureStore& secureStore;
    VaultStore& vault;
    ChatHighlight& highlight;
    ChatNav& chatNav;
    // The record's card; completes when it closes.
    std::function<QFuture<void>(QWidget* context, const QString& recordId)> showRecordCard;
};

// The choice of the entry menu.
enum class StorageEntryAction
{
    open,
    remove,
};

// The report with the contacts and folders that name its entries, reloaded
// together; only the newest reload applies. UI thread only.
class StorageUsageState final : public QObject
{
    Q_OBJECT

public:
    explicit StorageUsageState(StorageUsageServices services, QObject* parent = nullptr);

    [[nodiscard]] const StorageUsageServices& services() const noexcept { return _s; }
    // None while loading (and after a failed walk).
    [[nodiscard]] const std::optional<StorageReport>& report() const noexcept { return _report; }
    [[nodiscard]] const QList<Contact>& contacts() const noexcept { return _contacts; }
    [[nodiscard]] const QHash<QString, VaultFolder>& folders() const noexcept { return _folders; }
    [[nodiscard]] bool busy() const noexcept { return _busy; }
    // The first entries of the report, as the list shows them.
    [[nodiscard]] QList<StorageEntry> listed() const;

    QFuture<void> reload();
    // Busy while it runs: the entry goes, then the report is read again.
    QFuture<void> deleteEntry(const StorageEntry& entry);
    // Every orphan of the current report in list order, then one reload.
    QFuture<void> deleteOrphans();

signals:
    void changed();

private:
    QFuture<void> whileBusy(std::function<QFuture<void>()> work);
    void setBusy(bool busy);

    StorageUsageServices _s;
    std::optional<StorageReport> _report;
    QList<Contact> _contacts;
    QHash<QString, VaultFolder> _folders;
    bool _busy = false;
    int _generation = 0;
};

class StorageUsageScreen final : public QWidget
{
    Q_OBJECT

public:
    // `inSheet`: in the centred sheet of a wide window, with a title bar of its own.
    StorageUsageScreen(StorageUsageServices services, bool inSheet, QWidget* parent = nullptr);

    [[nodiscard]] StorageUsageState& state() const { return *_state; }

signals:
    // The close or done icon of the sheet's title bar.
    void closeRequested();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void openMenu(const StorageEntry& entry);
    void open(const StorageEntry& entry);
    void confirmDelete(const StorageEntry& entry);
    void confirmDeleteOrphans();
    [[nodiscard]] QWidget* usedSection();
    [[nodiscard]] QWidget* largestSection();

    StorageUsageState* _state;
    bool _inSheet;
    QPointer<QWidget> _content;
};

// The screen in the centred sheet of a wide window, else pushed as a page;
// completes when it closes.
QFuture<void> showStorageUsage(QWidget* context, const StorageUsageServices& services);

} // namespace app
