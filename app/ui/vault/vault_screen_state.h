#pragma once

#include "app/models/vault_record.h"
#include "app/ui/vault/vault_nav.h"

#include <QColor>
#include <QException>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace base {
class Clock;
class Timer;
class TimerService;
} // namespace base

namespace app {

class AppLocalizations;
class ListSelectionController;
class VaultClipboard;
class VaultStore;

// The records whose title or open field values (neither secret nor kept out of
// search) contain the trimmed, lower-cased query; a blank query keeps them all.
[[nodiscard]] QList<VaultRecord> filterVaultRecords(const QList<VaultRecord>& records, const QString& query);
// The folders whose name contains the trimmed, lower-cased query; a blank query finds none.
[[nodiscard]] QList<VaultFolder> filterVaultFolders(const QList<VaultFolder>& folders, const QString& query);

// A record title as the rename sheet offers it: the base, and the extension
// (".jpg") as a fixed suffix, unless the only dot starts the title.
struct VaultTitleParts
{
    QString base;
    QString suffix;
};
[[nodiscard]] VaultTitleParts splitVaultRecordTitle(const QString& title);

// Asks for a record's new title (the base, the extension as a fixed suffix) and
// writes it, a file record's file name with it; no answer or the same title writes
// nothing. The future carries the store's failure.
using AskRecordName =
    std::function<QFuture<std::optional<QString>>(const QString& base, const std::optional<QString>& suffix)>;
QFuture<void> renameVaultRecord(VaultStore& store, const base::Clock& clock, const VaultRecord& record,
                                AskRecordName ask);

// What a drag carries: the item it started on and, in selection mode, the whole selection.
struct VaultDragPayload
{
    QStringList recordIds;
    QStringList folderIds;
    // The item the drag started on.
    bool startedOnFolder = false;
    QString name;
    QString kind; // the record's kind; empty for a folder
    QString startId;

    [[nodiscard]] int count() const { return static_cast<int>(recordIds.size() + folderIds.size()); }
};

// The sheets the state asks for; the view shows them, tests answer them.
class VaultScreenPort
{
public:
    virtual ~VaultScreenPort();
    [[nodiscard]] virtual std::shared_ptr<const AppLocalizations> texts() = 0;
    // A yes/no question whose yes is drawn in the danger colour: true, false or none (dismissed).
    [[nodiscard]] virtual QFuture<std::optional<bool>> askDelete(const QString& title, const QString& message) = 0;
    // The rename sheet: the trimmed answer, or none.
    [[nodiscard]] virtual QFuture<std::optional<QString>> askName(const QString& title, const QString& label,
                                                                  const QString& initial,
                                                                  const std::optional<QString>& suffix) = 0;
    virtual void showNotice(const QString& text) = 0;
    virtual void showError(const QString& text) = 0;
    // The screens of later parts of the vault.
    virtual void openRecordCard(const VaultRecord& record) = 0;
    virtual void shareRecords(const QList<VaultRecord>& records, int shareable) = 0;
    virtual void addEntry() = 0;
    virtual void pasteFromSystem() = 0;
    // Scrolls the record's row of the level shown to the middle of the view; false
    // while no row of it is laid out.
    [[nodiscard]] virtual bool revealRecord(const QString& recordId) = 0;
    // Puts the level's lists back at their first rows.
    virtual void scrollListsToTop() = 0;
};

inline constexpr int kVaultFlashWaitFrames = 100;
inline constexpr int kVaultFlashRevealTries = 2;
inline constexpr std::chrono::milliseconds kVaultFlashMs{1500};

// What the vault tab shows in place of its lists.
enum class VaultBody
{
    loading,
    emptyFolder,
    search,
    level,
    rootPager,
};

// The vault tab's state: the records and folders of the store, the level shown,
// the multi-selection and the drag under way. Without widgets: the view renders
// it and the port asks the questions.
class VaultScreenState final : public QObject
{
    Q_OBJECT

public:
    struct Services
    {
        VaultStore& store;
        VaultClipboard& clipboard;
        VaultNav& nav;
        ListSelectionController& selection;
        const base::Clock& clock;
        base::TimerService& timers;
        // Runs a step after the next frame; empty: on the next turn of the event loop.
        std::function<void(std::function<void()>)> nextFrame = {};
        // Where a load reads; empty: the store (records, then folders).
        std::function<QFuture<std::pair<QList<VaultRecord>, QList<VaultFolder>>>()> read = {};
    };

    VaultScreenState(Services services, VaultScreenPort& port, QObject* parent = nullptr);
    ~VaultScreenState() override;

    // Listens to the store, the navigation and the buffer, binds the selection and loads.
    void start();

    [[nodiscard]] VaultNav& nav() const noexcept { return _s.nav; }
    [[nodiscard]] bool loaded() const noexcept { return _records.has_value(); }
    [[nodiscard]] const QList<VaultRecord>& records() const;
    [[nodiscard]] const QList<VaultFolder>& folders() const noexcept { return _folders; }
    [[nodiscard]] QFuture<void> load();

    // -- The level

    [[nodiscard]] QList<VaultFolder> scopedFolders(std::optional<VaultSection> section = std::nullopt) const;
    [[nodiscard]] QList<VaultRecord> scopedRecords(std::optional<VaultSection> section = std::nullopt) const;
    [[nodiscard]] VaultBody body() const;
    // The records root holds no folder and no record of the tree.
    [[nodiscard]] bool rootRecordsEmpty() const;
    // A section with a kind and no record of it.
    [[nodiscard]] bool sectionEmpty(VaultSection section) const;
    // The wallpaper shows behind the lists (wide windows only).
    [[nodiscard]] bool wallpaperShown() const;
    [[nodiscard]] bool folderHasContent(const QString& folderId) const;
    [[nodiscard]] int folderItemCount(const QString& folderId) const;
    [[nodiscard]] bool isCutFolder(const QString& folderId) const;
    [[nodiscard]] bool isCutRecord(const QString& recordId) const;

    // -- Selection

    [[nodiscard]] bool selecting() const noexcept { return _selecting; }
    [[nodiscard]] const QStringList& selectedFolderIds() const noexcept { return _selectedFolders; }
    [[nodiscard]] const QStringList& selectedRecordIds() const noexcept { return _selectedRecords; }
    [[nodiscard]] int selectedCount() const;
    void enterSelection(const std::optional<QString>& folderId = std::nullopt,
                        const std::optional<QString>& recordId = std::nullopt);
    void toggleFolder(const QString& folderId);
    void toggleRecord(const QString& recordId);
    void exitSelection();
    // Ctrl+A: adds the whole level.
    void selectAll();
    // The bar's control: the whole level, or nothing when all of it is selected.
    void toggleSelectAll();
    // Copy or cut into the buffer: the records section only.
    void bufferSelected(bool cut);
    void shareSelected();
    QFuture<void> deleteSelected();
    // The secondary tap in selection mode: the clicked item joins the selection first.
    void selectForMenu(const std::optional<QString>& folderId, const std::optional<QString>& recordId);
    [[nodiscard]] bool cutCopyOffered() const;

    // -- Gestures and menus

    void tapRecord(const VaultRecord& record);
    void tapFolder(const VaultFolder& folder);
    void longPressRecord(const VaultRecord& record);
    void longPressFolder(const VaultFolder& folder);
    // The level menu offers paste only when the buffer may go here.
    [[nodiscard]] bool pasteOffered() const;
    QFuture<void> paste();
    // Back on the vault tab: leaves selection, else goes up. False when nothing was left to do.
    bool back();
    [[nodiscard]] bool blocksBack() const;

    // -- Folders and records

    QFuture<void> renameFolder();
    QFuture<void> renameFolderOf(const VaultFolder& folder);
    QFuture<void> deleteFolder();
    QFuture<void> deleteFolderTree(const QString& folderId);
    QFuture<void> renameRecord(const VaultRecord& record);
    [[nodiscard]] int recordsInTree(const QString& folderId) const;

    // -- Drag and drop

    [[nodiscard]] VaultDragPayload dragPayloadFor(const std::optional<VaultFolder>& folder,
                                                  const std::optional<VaultRecord>& record) const;
    [[nodiscard]] bool draggable(bool sectionItem) const;
    void dragStarted(const VaultDragPayload& payload);
    void dragEnded();
    [[nodiscard]] const std::optional<VaultDragPayload>& dragPayload() const noexcept { return _drag; }
    [[nodiscard]] bool inDrag(const std::optional<QString>& folderId, const std::optional<QString>& recordId) const;
    [[nodiscard]] bool acceptsDrop(const VaultDragPayload& payload, const QString& targetFolderId) const;
    // Moves the payload into the folder; leaves selection when it moved.
    QFuture<bool> drop(const VaultDragPayload& payload, const QString& targetFolderId);

    // -- The highlight of a record jumped to

    [[nodiscard]] const std::optional<QString>& flashRecordId() const noexcept { return _flashRecordId; }
    [[nodiscard]] int flashGeneration() const noexcept { return _flashGeneration; }
    // Highlights a record just added once the store's reload has it (waiting up to
    // 100 frames), when it belongs to the level shown: brings it into view and lets
    // the highlight go after 1.5 s.
    void flashRecord(const QString& recordId);

signals:
    // Anything shown changed.
    void changed();
    // The navigation changed (the view moves its pager, then rebuilds).
    void navigated();

private:
    void onNavChanged();
    void publishSelection();
    void toggle(QStringList& selected, const QString& id);
    [[nodiscard]] QFuture<std::pair<QList<VaultRecord>, QList<VaultFolder>>> read();
    void applyLoad(const QList<VaultRecord>& records, const QList<VaultFolder>& folders);
    [[nodiscard]] bool existsFolder(const QString& id) const;
    [[nodiscard]] QFuture<void> runDeletes(QStringList recordIds, QStringList folderIds);
    void reportFailure(const QString& what, const QException& error);
    [[nodiscard]] std::shared_ptr<const AppLocalizations> texts() const { return _port.texts(); }
    [[nodiscard]] QList<VaultFolder> scopeFolders(VaultSection section, const std::optional<QString>& folder) const;
    [[nodiscard]] QList<VaultRecord> scopeRecords(VaultSection section, const std::optional<QString>& folder) const;
    [[nodiscard]] bool levelFullySelected() const;
    void afterFrame(std::function<void()> step);
    void awaitFlash(const QString& recordId, int testsLeft);
    void revealFlash(int generation, int triesLeft);

    Services _s;
    VaultScreenPort& _port;
    // The shell's controller, which may go before this page does.
    QPointer<ListSelectionController> _selection;
    bool _started = false;
    std::optional<QList<VaultRecord>> _records;
    QList<VaultFolder> _folders;
    QHash<QString, int> _folderIndex;
    QHash<QString, int> _childCounts;
    int _loadsStarted = 0;
    bool _selecting = false;
    QStringList _selectedFolders;
    QStringList _selectedRecords;
    std::optional<VaultDragPayload> _drag;
    std::optional<QString> _flashRecordId;
    int _flashGeneration = 0;
    std::unique_ptr<base::Timer> _flashTimer;
    std::vector<QMetaObject::Connection> _connections;
};

} // namespace app
