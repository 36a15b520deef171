/*
 * Keeps the rows of a vault search or picker and decides which one is active. Each setter stores
 * its input, runs refilter and then emits changed, so a listener reads rows that match the new
 * input. Row numbers run through the found folders first and the found records after them, and
 * choosing a row emits an id instead of acting on it. With recents present, the records are also
 * ordered and the length of the top section is counted.
 */
#include "app/ui/vault/vault_search.h"

#include "app/ui/vault/vault_screen_state.h"

#include <algorithm>

namespace app {

QList<VaultRecord> orderVaultRecordsForPicker(const QList<VaultRecord>& records, const VaultRecentsMap& recents)
{
    QList<VaultRecord> favourites;
    QList<VaultRecord> recent;
    QList<VaultRecord> rest;
    for (const VaultRecord& record : records) {
        if (record.favorite()) {
            favourites.append(record);
        } else if (recents.contains(record.id())) {
            recent.append(record);
        } else {
            rest.append(record);
        }
    }
    if (favourites.isEmpty() && recent.isEmpty()) {
        return records;
    }
    // Stable, so records with the same send time keep the order they had in the input.
    std::stable_sort(recent.begin(), recent.end(), [&recents](const VaultRecord& a, const VaultRecord& b) {
        return recents.value(a.id()) > recents.value(b.id());
    });
    return favourites + recent + rest;
}

int vaultRecentSectionCount(const QList<VaultRecord>& ordered, const VaultRecentsMap& recents, int kindRecordCount)
{
    // Favourites have no cap here, recents do: 12 records of the kind with 2 favourites and 7
    // recents give 2 + 5 = 7, while 10 records give 0.
    if (kindRecordCount <= kVaultRecentSectionMinRecords) {
        return 0;
    }
    int count = 0;
    int recent = 0;
    for (const VaultRecord& record : ordered) {
        if (record.favorite()) {
            ++count;
            continue;
        }
        // Stopping at the first row that does not belong works only on a list from
        // orderVaultRecordsForPicker, where favourites and recents lead.
        if (!recents.contains(record.id()) || recent == kVaultRecentSectionMaxRecent) {
            break;
        }
        ++recent;
        ++count;
    }
    return count;
}

std::optional<int> vaultSearchScrollTarget(int active, int recentCount, int top, int viewportHeight, int maxScroll)
{
    const int headers = recentCount == 0 ? 0 : (active < recentCount ? 1 : 2);
    // With 7 section rows, row 7 has both headers above it: 7 * 61 + 2 * 24 = 475, bottom 536. A
    // 400 high viewport at 0 then scrolls to 136.
    const int rowTop = active * kVaultSearchRowHeight + headers * kVaultSearchHeaderHeight;
    const int rowBottom = rowTop + kVaultSearchRowHeight;
    int target = top;
    if (rowTop < top) {
        target = rowTop;
    } else if (rowBottom > top + viewportHeight) {
        target = rowBottom - viewportHeight;
    } else {
        return std::nullopt;
    }
    // std::clamp needs its lower bound not above the upper one, hence the inner max.
    return std::clamp(target, 0, std::max(0, maxScroll));
}

VaultSearchResultsState::VaultSearchResultsState(Inputs inputs, QObject* parent)
    : QObject(parent), _in(std::move(inputs))
{
    refilter();
    startFromSelected();
}

void VaultSearchResultsState::setRecords(QList<VaultRecord> records)
{
    _in.records = std::move(records);
    refilter();
    startFromSelected();
    emit changed();
}

void VaultSearchResultsState::setFolders(QList<VaultFolder> folders)
{
    _in.folders = std::move(folders);
    refilter();
    emit changed();
}

void VaultSearchResultsState::setRecents(std::optional<VaultRecentsMap> recents)
{
    _in.recents = std::move(recents);
    refilter();
    emit changed();
}

void VaultSearchResultsState::setQuery(const QString& query)
{
    if (query == _query) {
        return;
    }
    _query = query;
    _active = 0;
    refilter();
    emit changed();
}

int VaultSearchResultsState::active() const
{
    const int rows = rowCount();
    return rows == 0 ? 0 : std::clamp(_active, 0, rows - 1);
}

void VaultSearchResultsState::refilter()
{
    _foundFolders = filterVaultFolders(_in.folders, _query);
    _found = filterVaultRecords(_in.records, _query);
    _recentCount = 0;
    if (_in.recents) {
        _found = orderVaultRecordsForPicker(_found, *_in.recents);
        // Counts all records given, not the hits, so typing a query that leaves 3 of 12 keeps the
        // section.
        _recentCount = vaultRecentSectionCount(_found, *_in.recents, static_cast<int>(_in.records.size()));
    }
}

void VaultSearchResultsState::startFromSelected()
{
    // An empty list does not use up the start, since records may come later. Once used, a reload
    // leaves the active row where the user moved it.
    if (_started || !_in.startId || _in.records.isEmpty()) {
        return;
    }
    _started = true;
    for (qsizetype i = 0; i < _found.size(); ++i) {
        if (_found[i].id() == *_in.startId) {
            _active = static_cast<int>(_foundFolders.size() + i);
            emit activeMoved();
            return;
        }
    }
}

bool VaultSearchResultsState::handleKey(VaultSearchKey key)
{
    if (key == VaultSearchKey::escape) {
        if (!_in.closable) {
            return false;
        }
        emit closeRequested();
        return true;
    }
    if (key == VaultSearchKey::other) {
        return false;
    }
    const int rows = rowCount();
    if (rows == 0) {
        return true;
    }
    switch (key) {
    case VaultSearchKey::enter:
        openAt(active());
        break;
    case VaultSearchKey::down:
        // Goes on from the clamped row, as _active may lie past the end after the rows shrank; the
        // last row wraps to 0.
        _active = (active() + 1) % rows;
        emit changed();
        emit activeMoved();
        break;
    case VaultSearchKey::up:
        _active = (active() + rows - 1) % rows;
        emit changed();
        emit activeMoved();
        break;
    default:
        break;
    }
    return true;
}

void VaultSearchResultsState::openAt(int row)
{
    const int folders = static_cast<int>(_foundFolders.size());
    if (row < 0 || row >= rowCount()) {
        return;
    }
    if (row < folders) {
        emit folderChosen(_foundFolders[row].id());
    } else {
        emit recordChosen(_found[row - folders].id());
    }
}

} // namespace app
