/*
 * Keeps the place in the vault (section, folder path, inline search) in memory and mirrors the
 * path ids and section kind to AppFlags. A move of path or section changes the members first, then
 * saves through persistPath, and emits changed() last, so listeners read the new place. Search and
 * hasItems are never saved. The `_pathRestored` flag decides whether a saved place may still be
 * applied, and syncFolders later fits the path to a freshly loaded folder list.
 */
#include "app/ui/vault/vault_nav.h"

#include "app/services/app_flags.h"
#include "app/services/shell_requests.h"
#include "app/services/vault_store.h"

#include <QHash>

namespace app {

std::optional<QString> vaultSectionKind(VaultSection section)
{
    switch (section) {
    case VaultSection::records:
        return std::nullopt;
    case VaultSection::totp:
        return QStringLiteral("totp");
    case VaultSection::passkey:
        return QStringLiteral("passkey");
    }
    return std::nullopt;
}

VaultSection vaultSectionOfKind(const std::optional<QString>& kind)
{
    for (const VaultSection section : kVaultSections) {
        if (kind && vaultSectionKind(section) == kind) {
            return section;
        }
    }
    return VaultSection::records;
}

VaultNav::VaultNav(AppFlags& flags, QObject* parent) : QObject(parent), _flags(flags)
{}

std::optional<QString> VaultNav::folderId() const
{
    return _path.isEmpty() ? std::nullopt : std::optional<QString>(_path.last().id());
}

std::optional<QString> VaultNav::folderName() const
{
    return _path.isEmpty() ? std::nullopt : std::optional<QString>(_path.last().name());
}

QStringList VaultNav::pathIds() const
{
    QStringList ids;
    for (const VaultFolder& folder : _path) {
        ids << folder.id();
    }
    return ids;
}

QStringList VaultNav::pathNames() const
{
    QStringList names;
    for (const VaultFolder& folder : _path) {
        names << folder.name();
    }
    return names;
}

void VaultNav::setSection(VaultSection section)
{
    if (section == _section) {
        return;
    }
    _section = section;
    // May emit searchQueryChanged before changed(); the new section is already set by then.
    closeSearch();
    persistPath();
    emit changed();
}

void VaultNav::openSearch()
{
    if (_searchMode) {
        return;
    }
    _searchMode = true;
    emit changed();
}

void VaultNav::setSearchQuery(const QString& query)
{
    if (query == _searchQuery) {
        return;
    }
    _searchQuery = query;
    emit searchQueryChanged();
}

bool VaultNav::up()
{
    // An open search counts as the top step: with two folders open and search on, the first call
    // only closes the search and the second drops the last folder.
    if (_searchMode) {
        closeSearch();
        emit changed();
        return true;
    }
    if (_path.isEmpty()) {
        return false;
    }
    _path.removeLast();
    persistPath();
    emit changed();
    return true;
}

void VaultNav::jumpTo(int depth)
{
    // With three folders open, depth 1 keeps the first and 0 or less leads to the root. Depth 3 or
    // more changes no folder, so it does something only when there is a search to close.
    depth = std::max(depth, 0);
    if (depth >= _path.size() && !_searchMode) {
        return;
    }
    closeSearch();
    if (depth < _path.size()) {
        _path = _path.mid(0, depth);
    }
    persistPath();
    emit changed();
}

void VaultNav::openFolderById(const QString& folderId, const QList<VaultFolder>& folders)
{
    // The map points into `folders`, so it must not outlive this call. If an id occurs twice, the
    // later folder wins.
    QHash<QString, const VaultFolder*> byId;
    for (const VaultFolder& folder : folders) {
        byId.insert(folder.id(), &folder);
    }
    QList<VaultFolder> path;
    const VaultFolder* current = byId.value(folderId);
    while (current) {
        path.prepend(*current);
        // A loop in the parent links ends the walk.
        if (path.size() > folders.size()) {
            break;
        }
        current = byId.value(current->parent().value_or(QString()));
    }
    // Counts as a move by the user: a restoreSavedPath that comes later must not replace this
    // place.
    _pathRestored = true;
    _section = VaultSection::records;
    _path = std::move(path);
    closeSearch();
    persistPath();
    emit changed();
}

void VaultNav::openFolder(const VaultFolder& folder)
{
    _section = VaultSection::records;
    // Appended below the current last folder without a check of its parent, so the caller must
    // pass a child of the folder now open.
    _path.append(folder);
    persistPath();
    emit changed();
}

void VaultNav::openKind(const QString& kind)
{
    _pathRestored = true;
    _path.clear();
    _section = vaultSectionOfKind(kind);
    closeSearch();
    persistPath();
    emit changed();
}

void VaultNav::goRoot()
{
    _pathRestored = true;
    _path.clear();
    _section = VaultSection::records;
    closeSearch();
    persistPath();
    emit changed();
}

void VaultNav::restoreSavedPath(const QList<VaultFolder>& folders)
{
    if (_pathRestored) {
        return;
    }
    // Set before the checks below, so the first call decides even when it restores nothing.
    _pathRestored = true;
    if (!_path.isEmpty() || _section != VaultSection::records) {
        return;
    }
    const QStringList saved = _flags.vaultPathIds();
    if (saved.isEmpty()) {
        // The saved section matters only without saved folders, since folders are shown in the
        // records section.
        if (const std::optional<QString> kind = _flags.vaultSectionKind()) {
            const VaultSection section = vaultSectionOfKind(kind);
            if (section != _section) {
                _section = section;
                emit changed();
            }
        }
        return;
    }
    const QList<VaultFolder> along = vaultFoldersAlongPath(folders, saved);
    if (along.isEmpty()) {
        // None of the saved folders was found: the stale ids are dropped, and with the place still
        // the root there is no change to announce.
        _flags.setVaultPathIds({});
        return;
    }
    _path = along;
    // Only part of the path was found, such as two of three ids; the shorter one replaces the
    // saved one.
    if (along.size() < saved.size()) {
        persistPath();
    }
    emit changed();
}

void VaultNav::setHasItems(bool value)
{
    if (value == _hasItems) {
        return;
    }
    _hasItems = value;
    emit changed();
}

void VaultNav::syncFolders(const QList<VaultFolder>& folders)
{
    if (_path.isEmpty()) {
        return;
    }
    QHash<QString, const VaultFolder*> byId;
    for (const VaultFolder& folder : folders) {
        byId.insert(folder.id(), &folder);
    }
    bool renamed = false;
    for (qsizetype i = 0; i < _path.size(); ++i) {
        const VaultFolder* loaded = byId.value(_path[i].id());
        if (!loaded) {
            // With A/B/C open and B gone, A stays. Names already taken over in the kept part are
            // announced by the same signal.
            _path = _path.mid(0, i);
            persistPath();
            emit changed();
            return;
        }
        if (loaded->name() != _path[i].name()) {
            _path[i] = *loaded;
            renamed = true;
        }
    }
    if (renamed) {
        persistPath();
        emit changed();
    }
}

void VaultNav::requestOpen(VaultOpenRequests& requests, const QString& folderId)
{
    requests.pendingOpen.request(folderId);
}

void VaultNav::requestOpenKind(VaultOpenRequests& requests, const QString& kind)
{
    requests.pendingOpenKind.request(kind);
}

// Leaves changed() to the caller, which emits it once after its own updates.
void VaultNav::closeSearch()
{
    _searchMode = false;
    if (!_searchQuery.isEmpty()) {
        _searchQuery.clear();
        emit searchQueryChanged();
    }
}

void VaultNav::persistPath()
{
    _flags.setVaultPathIds(pathIds());
    _flags.setVaultSectionKind(vaultSectionKind(_section));
}

QFuture<std::optional<QString>> vaultRecentFolderId(VaultStore& store, const AppFlags& flags)
{
    // The ids are copied now, so the continuation doesn't touch `flags`, which may be gone or
    // changed when the folders arrive.
    const QStringList saved = flags.vaultPathIds();
    return store.folders().then(QtFuture::Launch::Sync,
                                [saved](const QList<VaultFolder>& folders) -> std::optional<QString> {
                                    const QList<VaultFolder> along = vaultFoldersAlongPath(folders, saved);
                                    return along.isEmpty() ? std::nullopt : std::optional(along.last().id());
                                });
}

} // namespace app
