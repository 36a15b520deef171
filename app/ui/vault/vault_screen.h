#pragma once

#include "app/ui/vault/vault_screen_state.h"

#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QStackedWidget;
class QVBoxLayout;

namespace base {
class Clock;
class Timer;
class TimerService;
} // namespace base

namespace mosswick {
class MatrixWallpaper;
class TotpCodePill;
class PrimaryFab;
class PullToTitleController;
} // namespace mosswick

namespace app {

class AppFlags;
class TotpRecents;
class ListSelectionController;
class VaultBufferFab;
class VaultClipboard;
class VaultIncoming;
class VaultLevelList;
class VaultSearchResultsState;
struct VaultLevelItems;
class VaultStore;

// The text logged for a vault screen that is not there yet.
inline constexpr QStringView kVaultNotBuiltYetLine = u"[Vault] not built yet: ";

// The screens of later parts of the vault that this tab opens. Unset, each logs
// "[Vault] not built yet: <what>" once and does nothing.
struct VaultScreenHooks
{
    std::function<void(QWidget* context, const VaultRecord& record)> openRecordCard;
    std::function<void(QWidget* context, const VaultRecord& record, bool inSearch)> recordActionsMenu;
    std::function<void(QWidget* context, const QList<VaultRecord>& records, int shareable)> shareRecords;
    std::function<void(QWidget* context)> addEntry;
    // Answers the id of the record the paste made, which the tab then highlights.
    std::function<QFuture<std::optional<QString>>(QWidget* context)> pasteFromSystem;
    std::function<QFuture<void>()> refreshFromCloud;
    // The one-time-code section's empty state: scanning a code, entering one by hand.
    std::function<void(QWidget* context)> addTotpByScan;
    std::function<void(QWidget* context)> addTotpManually;
    // Saves the incoming items into the open folder: the one record's id.
    std::function<QFuture<std::optional<QString>>(QWidget* context)> saveIncoming;
    std::function<void(QWidget* context, const QString& recordId)> showRecordCard;
    // The passkey section's empty state, and the row at the head of its list
    // (`tile` on two-pane windows); unset, a plain empty state and no row.
    std::function<QWidget*()> passkeyEmptyState;
    std::function<QWidget*(bool tile)> passkeyProviderRow;
};

struct VaultScreenServices
{
    VaultStore& store;
    VaultClipboard& clipboard;
    VaultIncoming& incoming;
    AppFlags& flags;
    const base::Clock& clock;
    base::TimerService& timers;
    VaultScreenHooks hooks = {};
    // The last uses of the one-time codes; none: the screen keeps its own.
    std::shared_ptr<TotpRecents> totpRecents = {};
};

// The vault tab: the root's three sections, one folder level as rows (narrow) or
// tiles (from 600 wide), the selection bar, the add button, the context menus and
// dragging onto folders. A view over VaultScreenState.
class VaultScreen final : public QWidget, private VaultScreenPort
{
    Q_OBJECT

public:
    VaultScreen(VaultScreenServices services, std::shared_ptr<VaultNav> nav, ListSelectionController& selection,
                mosswick::PullToTitleController& pull, QWidget* parent = nullptr);
    ~VaultScreen() override;

    [[nodiscard]] VaultScreenState& state() const { return *_state; }
    [[nodiscard]] VaultNav& nav() const { return *_nav; }
    // Builds the body now instead of on the next turn (screenshots).
    void rebuildNow();
    // The root's three section pages (records, one-time codes, passkeys); null away from the root.
    [[nodiscard]] QStackedWidget* rootPager() const;
    // The list of the level shown (the current page's at the root); null when none shows.
    [[nodiscard]] VaultLevelList* currentList() const;
    void addEntry() override;
    void pasteFromSystem() override;
    // The bar's search field, whose keys drive the inline results.
    void setSearchField(QLineEdit* field);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // VaultScreenPort
    std::shared_ptr<const AppLocalizations> texts() override;
    QFuture<std::optional<bool>> askDelete(const QString& title, const QString& message) override;
    QFuture<std::optional<QString>> askName(const QString& title, const QString& label, const QString& initial,
                                            const std::optional<QString>& suffix) override;
    void showNotice(const QString& text) override;
    void showError(const QString& text) override;
    void openRecordCard(const VaultRecord& record) override;
    void shareRecords(const QList<VaultRecord>& records, int shareable) override;
    bool revealRecord(const QString& recordId) override;
    void scrollListsToTop() override;

    void scheduleRebuild();
    void rebuild();
    [[nodiscard]] QWidget* buildBody();
    [[nodiscard]] QWidget* buildPager();
    void fillPage(VaultSection section);
    // The passkey provider's row at the head of the passkey section's list.
    void placeProviderRow(VaultLevelList* list);
    [[nodiscard]] VaultLevelList* reusedList(QWidget* holder, const char* kind);
    [[nodiscard]] VaultLevelItems levelItems(QList<VaultFolder> folders, QList<VaultRecord> records,
                                             bool sectionItems);
    [[nodiscard]] VaultLevelItems searchItems();
    [[nodiscard]] QWidget* searchFolderRow(const VaultFolder& folder);
    [[nodiscard]] QWidget* searchRecordRow(const VaultRecord& record);
    [[nodiscard]] QWidget* buildRootEmpty();
    [[nodiscard]] QWidget* buildSectionEmpty(VaultSection section);
    [[nodiscard]] QWidget* folderEntry(const VaultFolder& folder, bool tile);
    [[nodiscard]] QWidget* recordEntry(const VaultRecord& record, bool tile, bool sectionItem);
    [[nodiscard]] QWidget* wrapItem(QWidget* view, const std::optional<QString>& folderId,
                                    const std::optional<QString>& recordId);
    [[nodiscard]] QWidget* selectionBar();
    [[nodiscard]] VaultLevelList* newList(const char* kind);
    void placeOverlays();
    void rebuildFabs();
    void saveIncoming();
    void recordMenu(const VaultRecord& record);
    void folderMenu(const VaultFolder& folder);
    void selectionMenu(const std::optional<QString>& folderId, const std::optional<QString>& recordId);
    void levelMenu();
    void startDrag(QWidget* source);
    void notBuilt(const char* what);
    [[nodiscard]] QWidget* totpPill(const VaultRecord& record);
    void tickTotp();
    [[nodiscard]] bool wide() const;

    VaultScreenServices _s;
    std::shared_ptr<VaultNav> _nav;
    ListSelectionController& _selection;
    mosswick::PullToTitleController& _pull;
    VaultScreenState* _state;
    mosswick::MatrixWallpaper* _wallpaper;
    QVBoxLayout* _column;
    QPointer<QWidget> _body;
    QPointer<QWidget> _bottom;
    mosswick::PrimaryFab* _fab;
    // The incoming and buffer buttons before the add button, in that order.
    std::vector<QPointer<VaultBufferFab>> _bufferFabs;
    QPointer<QStackedWidget> _pager;
    bool _rebuildQueued = false;
    // Rebuilding waits while a drag runs: its source row stays until it ends.
    bool _rebuildAfterDrag = false;
    std::optional<bool> _builtWide;
    QStringList _notBuiltLogged;
    // The drag under way: only a drop carrying this token is taken.
    QByteArray _dragToken;
    QPoint _pressPos;
    QPointer<QWidget> _pressed;
    std::shared_ptr<TotpRecents> _recents;
    // The code pills shown, refreshed every second while there are any.
    std::vector<std::pair<QPointer<mosswick::TotpCodePill>, VaultRecord>> _pills;
    std::unique_ptr<base::Timer> _totpTick;
    QPointer<QLineEdit> _searchField;
    QPointer<VaultSearchResultsState> _inlineSearch;
};

// Copies a record's value and says so ("Password copied"); a secret (a password, a
// card number, a secret field, a one-time code) goes through the secret clipboard.
QFuture<void> copyVaultValue(QWidget* context, const QString& label, const QString& value, bool secret);

// The MIME type of a vault drag; its data is the token of the drag under way.
inline constexpr char kVaultDragMime[] = "application/x-quillvane-vault-drag";

} // namespace app
