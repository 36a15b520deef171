#pragma once

#include "app/models/vault_record.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>

namespace app {

class AppFlags;
class VaultOpenRequests;
class VaultStore;

// The three pages of the vault's root, in page order; each but the first shows one kind.
enum class VaultSection
{
    records,
    totp,
    passkey,
};

inline constexpr std::array<VaultSection, 3> kVaultSections{VaultSection::records, VaultSection::totp,
                                                            VaultSection::passkey};

// The record kind a section shows; none for the records section.
[[nodiscard]] std::optional<QString> vaultSectionKind(VaultSection section);
// The section showing `kind`; the records section for any other kind or none.
[[nodiscard]] VaultSection vaultSectionOfKind(const std::optional<QString>& kind);

// Where the user is in the vault tab: the section, the folder path from the root
// down, and the inline search. Every change notifies; a change of path or section
// is saved to the profile's preferences (never awaited), so that the next start
// opens the same place. Without widgets: the bar's search field follows
// `searchQuery` through the view.
class VaultNav final : public QObject
{
    Q_OBJECT

public:
    explicit VaultNav(AppFlags& flags, QObject* parent = nullptr);

    [[nodiscard]] const QList<VaultFolder>& path() const noexcept { return _path; }
    [[nodiscard]] VaultSection section() const noexcept { return _section; }
    [[nodiscard]] bool searchMode() const noexcept { return _searchMode; }
    [[nodiscard]] const QString& searchQuery() const noexcept { return _searchQuery; }
    [[nodiscard]] bool pathRestored() const noexcept { return _pathRestored; }
    [[nodiscard]] bool hasItems() const noexcept { return _hasItems; }

    // True when the path is empty and search is off.
    [[nodiscard]] bool atRoot() const noexcept { return _path.isEmpty() && !_searchMode; }
    [[nodiscard]] std::optional<QString> folderId() const;
    [[nodiscard]] std::optional<QString> folderName() const;
    [[nodiscard]] QStringList pathIds() const;
    [[nodiscard]] QStringList pathNames() const;

    // A different section closes the search, saves and notifies; the same one does nothing.
    void setSection(VaultSection section);
    void openSearch();
    // The query as typed; no notification (the search body follows `searchQueryChanged`).
    void setSearchQuery(const QString& query);
    // One step back: closes the search, else drops the last folder. False (and no
    // notification) only at the root with search off.
    bool up();
    // The breadcrumb jump: keeps the first `depth` folders and closes the search.
    void jumpTo(int depth);
    // The path down to the folder with the id, walking its parents; an unknown id
    // (or "") is the root of the records section.
    void openFolderById(const QString& folderId, const QList<VaultFolder>& folders);
    void openFolder(const VaultFolder& folder);
    void openKind(const QString& kind);
    void goRoot();
    // Once per navigation, unless the user moved first: the saved section or path.
    void restoreSavedPath(const QList<VaultFolder>& folders);
    void setHasItems(bool value);
    // Cuts the path at the first folder that is gone and takes over new names.
    void syncFolders(const QList<VaultFolder>& folders);

    // Installed by the vault page while it exists; the bar's menu calls them.
    std::function<void()> onRenameFolder;
    std::function<void()> onDeleteFolder;

    // Asks the main shell to open a folder ("" the root) or a kind's section.
    static void requestOpen(VaultOpenRequests& requests, const QString& folderId);
    static void requestOpenKind(VaultOpenRequests& requests, const QString& kind);

signals:
    void changed();
    void searchQueryChanged();

private:
    void closeSearch();
    void persistPath();

    AppFlags& _flags;
    QList<VaultFolder> _path;
    VaultSection _section = VaultSection::records;
    bool _searchMode = false;
    QString _searchQuery;
    bool _pathRestored = false;
    bool _hasItems = false;
};

// The deepest folder of the saved path that still exists; none for the root.
[[nodiscard]] QFuture<std::optional<QString>> vaultRecentFolderId(VaultStore& store, const AppFlags& flags);

} // namespace app
