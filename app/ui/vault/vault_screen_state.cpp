/*
 * Holds what the vault tab shows and acts on: the loaded records and folders, the selection, the
 * running drag and the flashed record. A load reads both lists, applyLoad() swaps them in, and
 * `changed` tells listeners to ask again for the body, the level and the marks. Taps, menus and
 * drops end in methods that write through the store or the clipboard, while questions, notices and
 * errors go out through VaultScreenPort. Those writes do not edit the lists in place: the lists
 * change through a later load, which the store's revision signal starts. start() makes the
 * connections and begins the first load.
 */
#include "app/ui/vault/vault_screen_state.h"

#include "app/generated/app_localizations.h"
#include "app/models/list_selection_controller.h"
#include "app/models/vault_kind_spec.h"
#include "app/services/vault_clipboard.h"
#include "app/services/vault_store.h"
#include "app/ui/vault/vault_presenters.h"
#include "app/ui/vault/vault_record_fields.h"
#include "app/ui/next_frame.h"
#include "app/utils/error_text.h"
#include "base/clock.h"
#include "base/guarded_continuation.h"

#include "mosswick/src/list_selection.h"

#include <QDebug>
#include <QSet>
#include <QTimer>

namespace app {

namespace {

const QString kTag = QStringLiteral("[Vault] ");

using Step = std::function<QFuture<void>()>;

// Each step starts when the one before it finished, while `owner` lives; the first
// failure ends the run.
QFuture<void> runInOrder(QObject* owner, std::shared_ptr<std::vector<Step>> steps, size_t index = 0)
{
    // Past the last step the run is done. An empty list ends here at once, so callers need no
    // check of their own for having nothing to do.
    if (index >= steps->size()) {
        return QtFuture::makeReadyFuture();
    }
    // With three steps, the continuation of step 0 calls this function with index 1, which starts
    // step 1, and so on until index 3 answers a ready future. A failed step skips its
    // continuation, so the later steps do not start and the exception reaches the caller. The
    // shared pointer keeps the steps alive between turns, and unwrap() makes the returned future
    // finish with the rest of the run, not with the first step.
    return (*steps)[index]()
        .then(base::continuationContext(),
              base::whileAlive(owner, [owner, steps, index]() { return runInOrder(owner, steps, index + 1); }))
        .unwrap();
}

// Keeps the id lists free of repeats. toggle() relies on this, since it takes out a single copy,
// and so does selectedCount(), which adds up the list sizes.
void addUnique(QStringList& list, const QString& id)
{
    if (!list.contains(id)) {
        list << id;
    }
}

// Adds every folder and record of a level to the selection, each once.
void selectLevelItems(QStringList& folderIds, QStringList& recordIds, const QList<VaultFolder>& folders,
                      const QList<VaultRecord>& records)
{
    for (const VaultFolder& folder : folders) {
        addUnique(folderIds, folder.id());
    }
    for (const VaultRecord& record : records) {
        addUnique(recordIds, record.id());
    }
}

// The kinds that scopeRecords() leaves out of the root's records section. Inside an open folder
// they are listed like other records.
bool isSectionKind(const QString& kind)
{
    return kind == kVaultKindTotp || kind == kVaultKindPasskey;
}

} // namespace

// A blank query keeps the whole list, while filterVaultFolders() answers none for it. Matching
// ignores case and finds the trimmed query anywhere in the title or in a value from
// vaultOpenFieldValues(), so " MAIL " finds "Webmail". The order of the input is kept.
QList<VaultRecord> filterVaultRecords(const QList<VaultRecord>& records, const QString& query)
{
    const QString q = query.trimmed().toLower();
    if (q.isEmpty()) {
        return records;
    }
    QList<VaultRecord> found;
    for (const VaultRecord& record : records) {
        bool match = record.title().toLower().contains(q);
        if (!match) {
            for (const QString& value : vaultOpenFieldValues(record)) {
                if (value.toLower().contains(q)) {
                    match = true;
                    break;
                }
            }
        }
        if (match) {
            found << record;
        }
    }
    return found;
}

// Matches on the folder's name alone, with the query trimmed and lowered as for records. A blank
// query finds nothing here.
QList<VaultFolder> filterVaultFolders(const QList<VaultFolder>& folders, const QString& query)
{
    const QString q = query.trimmed().toLower();
    QList<VaultFolder> found;
    if (q.isEmpty()) {
        return found;
    }
    for (const VaultFolder& folder : folders) {
        if (folder.name().toLower().contains(q)) {
            found << folder;
        }
    }
    return found;
}

// Splits at the last dot, and the suffix keeps the dot, so base + suffix gives the title back:
// "archive.tar.gz" becomes "archive.tar" and ".gz". A title without a dot (-1) or with its last
// dot in front (0), such as ".env", stays whole with an empty suffix, so the base is not empty
// unless the title is.
VaultTitleParts splitVaultRecordTitle(const QString& title)
{
    const qsizetype dot = title.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) {
        return {title, QString()};
    }
    return {title.left(dot), title.mid(dot)};
}

VaultScreenPort::~VaultScreenPort() = default;

// Connects and reads nothing yet; that waits for start(). The port is held by reference, so it has
// to outlive this object.
VaultScreenState::VaultScreenState(Services services, VaultScreenPort& port, QObject* parent)
    : QObject(parent), _s(services), _port(port), _selection(&services.selection)
{}

VaultScreenState::~VaultScreenState()
{
    for (const QMetaObject::Connection& connection : _connections) {
        disconnect(connection);
    }
    // The callbacks set in start() capture `this`, so they must go before the nav or the selection
    // controller can call them again. A state that was not started has set none and leaves the
    // nav's handlers alone, as they may belong to someone else.
    if (_started) {
        _s.nav.onRenameFolder = {};
        _s.nav.onDeleteFolder = {};
        if (_selection) {
            _selection->unbind(this);
        }
    }
}

void VaultScreenState::start()
{
    // A second call would connect the signals twice and run a load twice for one change.
    if (_started) {
        return;
    }
    _started = true;
    _connections.push_back(connect(&_s.store.revision(), &Revision::changed, this, [this]() { (void)load(); }));
    _connections.push_back(connect(&_s.nav, &VaultNav::changed, this, &VaultScreenState::onNavChanged));
    // Cut marks and the paste offer are computed from the clipboard on request, so passing its
    // signal on is enough to refresh them.
    _connections.push_back(connect(&_s.clipboard, &VaultClipboard::changed, this, &VaultScreenState::changed));
    _s.nav.onRenameFolder = [this]() { (void)renameFolder(); };
    _s.nav.onDeleteFolder = [this]() { (void)deleteFolder(); };
    ListSelectionController::Callbacks callbacks;
    callbacks.onDelete = [this]() { (void)deleteSelected(); };
    callbacks.onEnter = [this]() { enterSelection(); };
    callbacks.onExit = [this]() { exitSelection(); };
    callbacks.onToggleAll = [this]() { toggleSelectAll(); };
    callbacks.onCutSelected = [this]() { bufferSelected(true); };
    callbacks.onCopySelected = [this]() { bufferSelected(false); };
    _selection->bind(this, std::move(callbacks));
    (void)load();
}

// Before the first load there is no list to refer to, so the answer is a shared empty one. Use
// loaded() to tell "not read yet" from "read and empty".
const QList<VaultRecord>& VaultScreenState::records() const
{
    static const QList<VaultRecord> none;
    return _records ? *_records : none;
}

QFuture<void> VaultScreenState::load()
{
    // Only the newest load is applied: an older one finishing last would bring deleted records back.
    const int generation = ++_loadsStarted;
    // Say load 1 is slow and a store change starts load 2: when 1 finishes, _loadsStarted is 2 and
    // its result is dropped. A failed load is logged and leaves the lists as they were, so before
    // the first success body() keeps answering `loading`.
    return read()
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this, generation](const std::pair<QList<VaultRecord>, QList<VaultFolder>>& read) {
                                   if (generation == _loadsStarted) {
                                       applyLoad(read.first, read.second);
                                   }
                               }))
        .onFailed(base::continuationContext(), [self = QPointer<VaultScreenState>(this)](const QException& error) {
            if (self) {
                qDebug().noquote() << kTag + QStringLiteral("load failed: ") + errorText(error);
            }
        });
}

// A reader given in the services replaces the store. Otherwise the records are read first and the
// folders after them, with the records carried along in the inner continuation until both can be
// answered as a pair.
QFuture<std::pair<QList<VaultRecord>, QList<VaultFolder>>> VaultScreenState::read()
{
    if (_s.read) {
        return _s.read();
    }
    return _s.store.records()
        .then(base::continuationContext(), base::whileAlive(this, [this](const QList<VaultRecord>& records) {
                  return _s.store.folders().then(
                      base::continuationContext(),
                      [records](const QList<VaultFolder>& folders) { return std::make_pair(records, folders); });
              }))
        .unwrap();
}

// Replaces both lists and rebuilds what is derived from them. _folderIndex holds positions in
// _folders, so the two must change together or lookups would hit the wrong folder.
void VaultScreenState::applyLoad(const QList<VaultRecord>& records, const QList<VaultFolder>& folders)
{
    _records = records;
    _folders = folders;
    _folderIndex.clear();
    _childCounts.clear();
    for (qsizetype i = 0; i < _folders.size(); ++i) {
        _folderIndex.insert(_folders[i].id(), static_cast<int>(i));
    }
    // Counts direct children only: a folder holding one subfolder and two records gets 3, whatever
    // the subfolder itself contains.
    for (const VaultFolder& folder : _folders) {
        if (folder.parent()) {
            ++_childCounts[*folder.parent()];
        }
    }
    QSet<QString> recordIds;
    for (const VaultRecord& record : records) {
        recordIds.insert(record.id());
        if (record.folder()) {
            ++_childCounts[*record.folder()];
        }
    }
    // Ids that are gone from the lists leave the selection, so a later delete, share or cut does
    // not count them. If that empties the selection, the mode ends too.
    _selectedRecords.removeIf([&recordIds](const QString& id) { return !recordIds.contains(id); });
    _selectedFolders.removeIf([this](const QString& id) { return !_folderIndex.contains(id); });
    if (_selecting && selectedCount() == 0) {
        _selecting = false;
    }
    emit changed();
    // The nav gets the new folders after the lists and the index are in place, because its
    // `changed` signal leads back into this object. The selection is published last, since its
    // counts depend on the folder the nav has open by then.
    _s.nav.syncFolders(_folders);
    _s.nav.setHasItems(!records.isEmpty() || !folders.isEmpty());
    _s.nav.restoreSavedPath(_folders);
    publishSelection();
}

bool VaultScreenState::existsFolder(const QString& id) const
{
    return _folderIndex.contains(id);
}

QList<VaultFolder> VaultScreenState::scopeFolders(VaultSection section, const std::optional<QString>& folder) const
{
    QList<VaultFolder> out;
    if (section != VaultSection::records) {
        return out;
    }
    for (const VaultFolder& f : _folders) {
        // A folder whose parent is not in the list counts as a root folder; otherwise it would
        // show at no level and could not be reached.
        const bool atRoot = !f.parent() || !existsFolder(*f.parent());
        if (folder ? f.parent() == folder : atRoot) {
            out << f;
        }
    }
    return out;
}

// Three cases, in this order. A section with a kind lists the records of that kind from all
// folders and ignores `folder`. An open folder lists its own records of whatever kind. The root
// lists records without a known folder, minus the section kinds. A one-time code filed in a folder
// therefore shows both there and in its section, while an unfiled one shows in its section alone.
QList<VaultRecord> VaultScreenState::scopeRecords(VaultSection section, const std::optional<QString>& folder) const
{
    QList<VaultRecord> out;
    const std::optional<QString> kind = vaultSectionKind(section);
    for (const VaultRecord& r : records()) {
        if (kind) {
            if (r.kind() == *kind) {
                out << r;
            }
        } else if (folder) {
            if (r.folder() == folder) {
                out << r;
            }
        } else if ((!r.folder() || !existsFolder(*r.folder())) && !isSectionKind(r.kind())) {
            out << r;
        }
    }
    return out;
}

// Without a section, the nav's current one is meant. The folder comes from the nav in either case,
// as it does for scopedRecords().
QList<VaultFolder> VaultScreenState::scopedFolders(std::optional<VaultSection> section) const
{
    return scopeFolders(section.value_or(_s.nav.section()), _s.nav.folderId());
}

QList<VaultRecord> VaultScreenState::scopedRecords(std::optional<VaultSection> section) const
{
    return scopeRecords(section.value_or(_s.nav.section()), _s.nav.folderId());
}

// The order of the tests decides: nothing but `loading` before the first load, and search wins
// over an empty open folder, so searching from inside one still shows results.
VaultBody VaultScreenState::body() const
{
    if (!loaded()) {
        return VaultBody::loading;
    }
    const bool folderOpen = !_s.nav.path().isEmpty();
    if (!_s.nav.searchMode() && folderOpen && scopedFolders().isEmpty() && scopedRecords().isEmpty()) {
        return VaultBody::emptyFolder;
    }
    if (_s.nav.searchMode()) {
        return VaultBody::search;
    }
    return folderOpen ? VaultBody::level : VaultBody::rootPager;
}

bool VaultScreenState::rootRecordsEmpty() const
{
    return scopeFolders(VaultSection::records, std::nullopt).isEmpty() &&
           scopeRecords(VaultSection::records, std::nullopt).isEmpty();
}

// Answers false for a section without a kind, even when it has no records; rootRecordsEmpty()
// covers the records section.
bool VaultScreenState::sectionEmpty(VaultSection section) const
{
    return vaultSectionKind(section) && scopeRecords(section, std::nullopt).isEmpty();
}

// Hidden in search and wherever a root section is empty. An open folder does not hide it in the
// records section, even when that folder is empty.
bool VaultScreenState::wallpaperShown() const
{
    if (_s.nav.searchMode()) {
        return false;
    }
    const bool rootEmpty = _s.nav.path().isEmpty() && _s.nav.section() == VaultSection::records && rootRecordsEmpty();
    return !rootEmpty && !sectionEmpty(_s.nav.section());
}

// Uses the direct child count, so a folder that holds nothing but an empty subfolder still has
// content.
bool VaultScreenState::folderHasContent(const QString& folderId) const
{
    return _childCounts.value(folderId) > 0;
}

int VaultScreenState::folderItemCount(const QString& folderId) const
{
    return _childCounts.value(folderId);
}

// True for the ids put on the clipboard by a cut, not by a copy. What lies inside a cut folder is
// not marked by this test.
bool VaultScreenState::isCutFolder(const QString& folderId) const
{
    const auto& item = _s.clipboard.item();
    return item && item->cut && item->folderIds.contains(folderId);
}

bool VaultScreenState::isCutRecord(const QString& recordId) const
{
    const auto& item = _s.clipboard.item();
    return item && item->cut && item->recordIds.contains(recordId);
}

int VaultScreenState::selectedCount() const
{
    return static_cast<int>(_selectedFolders.size() + _selectedRecords.size());
}

// Called without ids it turns the mode on with nothing selected; with an id that item becomes the
// first one selected. An id already in the list is not added again.
void VaultScreenState::enterSelection(const std::optional<QString>& folderId, const std::optional<QString>& recordId)
{
    mosswick::listSelectionHaptic();
    _selecting = true;
    if (folderId) {
        addUnique(_selectedFolders, *folderId);
    }
    if (recordId) {
        addUnique(_selectedRecords, *recordId);
    }
    emit changed();
    publishSelection();
}

void VaultScreenState::toggleFolder(const QString& folderId)
{
    toggle(_selectedFolders, folderId);
}

void VaultScreenState::toggleRecord(const QString& recordId)
{
    toggle(_selectedRecords, recordId);
}

// removeOne() both tests and removes: when it finds nothing, the id is added. The mode ends when
// the two lists together are empty, so with one folder and one record selected, taking out the
// record keeps it on.
void VaultScreenState::toggle(QStringList& selected, const QString& id)
{
    if (!selected.removeOne(id)) {
        selected << id;
    } else if (selectedCount() == 0) {
        _selecting = false; // the last one went
    }
    emit changed();
    publishSelection();
}

void VaultScreenState::exitSelection()
{
    if (!_selecting) {
        return;
    }
    _selecting = false;
    _selectedFolders.clear();
    _selectedRecords.clear();
    emit changed();
    publishSelection();
}

// Turns the mode on and adds the level's items to what is already selected. It does nothing in
// search, where the level's items are not what is shown, or on an empty level.
void VaultScreenState::selectAll()
{
    if (_s.nav.searchMode()) {
        return;
    }
    const QList<VaultFolder> folders = scopedFolders();
    const QList<VaultRecord> records = scopedRecords();
    if (folders.isEmpty() && records.isEmpty()) {
        return;
    }
    _selecting = true;
    selectLevelItems(_selectedFolders, _selectedRecords, folders, records);
    emit changed();
    publishSelection();
}

// An empty level answers false, so "all selected" is not reported where there is nothing to
// select.
bool VaultScreenState::levelFullySelected() const
{
    const QList<VaultFolder> folders = scopedFolders();
    const QList<VaultRecord> records = scopedRecords();
    if (folders.isEmpty() && records.isEmpty()) {
        return false;
    }
    for (const VaultFolder& folder : folders) {
        if (!_selectedFolders.contains(folder.id())) {
            return false;
        }
    }
    for (const VaultRecord& record : records) {
        if (!_selectedRecords.contains(record.id())) {
            return false;
        }
    }
    return true;
}

// A partly selected level is filled up first, and only a full one is cleared: with 2 of 5 items
// selected, the first call selects 5 and the second leaves 0.
void VaultScreenState::toggleSelectAll()
{
    const QList<VaultFolder> folders = scopedFolders();
    const QList<VaultRecord> records = scopedRecords();
    if (folders.isEmpty() && records.isEmpty()) {
        return;
    }
    if (levelFullySelected()) {
        // Selection mode stays on with nothing selected.
        _selectedFolders.clear();
        _selectedRecords.clear();
    } else {
        selectLevelItems(_selectedFolders, _selectedRecords, folders, records);
    }
    emit changed();
    publishSelection();
}

// Sends the controller the mode, whether the level is fully selected, the count, and whether there
// is anything to select. Before the first load and in search the last is false, which makes "all"
// false as well. Callers change the lists first and then call this, as it reads the current state.
void VaultScreenState::publishSelection()
{
    const bool hasItems =
        loaded() && !_s.nav.searchMode() && (!scopedFolders().isEmpty() || !scopedRecords().isEmpty());
    const bool all = hasItems && levelFullySelected();
    if (_selection) {
        _selection->publish(_selecting, all, selectedCount(), hasItems);
    }
}

bool VaultScreenState::cutCopyOffered() const
{
    return _s.nav.section() == VaultSection::records;
}

// The ids have to reach the clipboard before exitSelection() clears both lists.
void VaultScreenState::bufferSelected(bool cut)
{
    if (selectedCount() == 0 || !cutCopyOffered()) {
        return;
    }
    if (cut) {
        _s.clipboard.cutItems(_selectedFolders, _selectedRecords);
    } else {
        _s.clipboard.copyItems(_selectedFolders, _selectedRecords);
    }
    exitSelection();
}

// Shares the selected records together with those inside the selected folders' trees. Walking the
// record list once means a record that is selected and also lies in a selected folder is taken
// once.
void VaultScreenState::shareSelected()
{
    if (selectedCount() == 0) {
        return;
    }
    QSet<QString> tree;
    for (const QString& id : _selectedFolders) {
        for (const QString& inside : vaultFolderTreeIds(_folders, id)) {
            tree.insert(inside);
        }
    }
    QList<VaultRecord> chosen;
    for (const VaultRecord& record : records()) {
        if (_selectedRecords.contains(record.id()) || (record.folder() && tree.contains(*record.folder()))) {
            chosen << record;
        }
    }
    const auto t = texts();
    if (chosen.isEmpty()) {
        _port.showNotice(t->vaultShareNothing());
        return;
    }
    // Files stay in `chosen` but do not count as shareable: two passwords and one file pass on
    // three records and the number 2. With files alone a notice is shown and nothing is shared.
    int shareable = 0;
    for (const VaultRecord& record : chosen) {
        if (record.kind() != kVaultKindFile) {
            ++shareable;
        }
    }
    if (shareable == 0) {
        _port.showNotice(t->vaultShareFilesOnly());
        return;
    }
    _port.shareRecords(chosen, shareable);
}

// Counts through the folder's whole tree, unlike folderItemCount(), for the message that asks
// before a folder is deleted.
int VaultScreenState::recordsInTree(const QString& folderId) const
{
    const QStringList ids = vaultFolderTreeIds(_folders, folderId);
    const QSet<QString> tree(ids.begin(), ids.end());
    int n = 0;
    for (const VaultRecord& record : records()) {
        if (record.folder() && tree.contains(*record.folder())) {
            ++n;
        }
    }
    return n;
}

QFuture<void> VaultScreenState::deleteSelected()
{
    if (selectedCount() == 0) {
        return QtFuture::makeReadyFuture();
    }
    QSet<QString> tree;
    for (const QString& id : _selectedFolders) {
        for (const QString& inside : vaultFolderTreeIds(_folders, id)) {
            tree.insert(inside);
        }
    }
    // The number of records that would go, each counted once even if it is selected and also
    // inside a selected folder. Folders are not part of the number.
    int n = 0;
    for (const VaultRecord& record : records()) {
        if (_selectedRecords.contains(record.id()) || (record.folder() && tree.contains(*record.folder()))) {
            ++n;
        }
    }
    const auto t = texts();
    QString title;
    QString message;
    // One record or one folder gets its own question. For a mixed or larger selection, the message
    // names the count only when a folder is included, since its contents are not visible in the
    // selection.
    if (_selectedRecords.size() == 1 && _selectedFolders.isEmpty()) {
        title = t->vaultDeleteQuestion();
        message = t->vaultDeleteMessage();
    } else if (_selectedFolders.size() == 1 && _selectedRecords.isEmpty()) {
        title = t->vaultDeleteFolderQuestion();
        message = t->vaultDeleteFolderTreeMessage(n);
    } else {
        title = t->vaultDeleteSelectedQuestion();
        message = _selectedFolders.isEmpty() ? t->vaultDeleteSelectedMessage() : t->vaultDeleteSelectedTreeMessage(n);
    }
    // Copies of the ids as they are when the question is asked. The selection can change while it
    // is open, and the answer has to apply to what was asked about.
    const QStringList recordIds = _selectedRecords;
    const QStringList folderIds = _selectedFolders;
    return _port.askDelete(title, message)
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this, recordIds, folderIds](const std::optional<bool>& yes) {
                                   // A dismissed question (no value) and a "no" both differ from
                                   // true, so neither deletes.
                                   if (yes != true) {
                                       return QtFuture::makeReadyFuture();
                                   }
                                   return runDeletes(recordIds, folderIds);
                               }))
        .unwrap();
}

// Deletes one item after the other, records before folders. The first failure stops the run and is
// reported; what was deleted before it stays deleted, and the selection mode is left on because
// exitSelection() is skipped.
QFuture<void> VaultScreenState::runDeletes(QStringList recordIds, QStringList folderIds)
{
    auto steps = std::make_shared<std::vector<Step>>();
    for (const QString& id : recordIds) {
        const auto it = std::find_if(records().begin(), records().end(),
                                     [&id](const VaultRecord& record) { return record.id() == id; });
        // The record may have gone while the question was open; then there is nothing to delete. A
        // found record is copied into its step, because a reload can replace the list before the
        // step runs.
        if (it == records().end()) {
            continue;
        }
        steps->push_back([store = &_s.store, record = *it]() { return store->deleteWithBlob(record); });
    }
    for (const QString& id : folderIds) {
        // The store answers the records that went with the tree, and their blobs are deleted after
        // that, one by one. The step finishes with the last blob, so the next folder waits for it,
        // and a failing blob ends the whole run.
        steps->push_back([this, store = &_s.store, id]() {
            return store->deleteFolderTree(id)
                .then(base::continuationContext(),
                      base::whileAlive(this,
                                       [this, store](const QList<VaultRecord>& removed) {
                                           auto blobs = std::make_shared<std::vector<Step>>();
                                           for (const VaultRecord& record : removed) {
                                               blobs->push_back([store, record]() { return store->deleteBlobOf(record); });
                                           }
                                           return runInOrder(this, blobs);
                                       }))
                .unwrap();
        });
    }
    QPointer<VaultScreenState> self(this);
    return runInOrder(this, steps)
        .then(base::continuationContext(),
              [self]() {
                  if (self) {
                      self->exitSelection();
                  }
              })
        .onFailed(base::continuationContext(), [self](const QException& error) {
            if (self) {
                self->reportFailure(QStringLiteral("delete"), error);
            }
        });
}

// Logs the failure and shows it to the user. `what` goes to the log alone; the text shown is the
// same storage message for each operation.
void VaultScreenState::reportFailure(const QString& what, const QException& error)
{
    const QString detail = errorText(error);
    qDebug().noquote() << kTag + what + QStringLiteral(" failed: ") + detail;
    _port.showError(texts()->storageAccessError(detail));
}

// Adds the item a menu is opened on to the selection without turning the mode on or taking
// anything out. Signals are sent only if something was added.
void VaultScreenState::selectForMenu(const std::optional<QString>& folderId, const std::optional<QString>& recordId)
{
    bool added = false;
    if (folderId && !_selectedFolders.contains(*folderId)) {
        _selectedFolders << *folderId;
        added = true;
    }
    if (recordId && !_selectedRecords.contains(*recordId)) {
        _selectedRecords << *recordId;
        added = true;
    }
    if (added) {
        emit changed();
        publishSelection();
    }
}

void VaultScreenState::tapRecord(const VaultRecord& record)
{
    if (_selecting) {
        toggleRecord(record.id());
    } else {
        _port.openRecordCard(record);
    }
}

void VaultScreenState::tapFolder(const VaultFolder& folder)
{
    if (_selecting) {
        toggleFolder(folder.id());
    } else {
        _s.nav.openFolder(folder);
    }
}

void VaultScreenState::longPressRecord(const VaultRecord& record)
{
    if (!_selecting && !_s.nav.searchMode()) {
        enterSelection(std::nullopt, record.id());
    }
}

void VaultScreenState::longPressFolder(const VaultFolder& folder)
{
    if (!_selecting) {
        enterSelection(folder.id());
    }
}

// Besides a filled clipboard and the records section, the open folder must be a place the
// clipboard allows, judged against the current folder list.
bool VaultScreenState::pasteOffered() const
{
    return _s.nav.section() == VaultSection::records && _s.clipboard.item().has_value() &&
           !_s.clipboard.blocksPasteInto(_folders, _s.nav.folderId());
}

// Pastes into the open folder, or the root when the nav has no folder id.
QFuture<void> VaultScreenState::paste()
{
    QPointer<VaultScreenState> self(this);
    return _s.clipboard.pasteInto(_s.nav.folderId())
        .onFailed(base::continuationContext(), [self](const QException& error) {
            if (self) {
                self->reportFailure(QStringLiteral("paste"), error);
            }
        });
}

// Takes back one thing at a time: a running selection ends first, and only the next call reaches
// the nav. The result says whether something was done. Keep the conditions in step with
// blocksBack().
bool VaultScreenState::back()
{
    if (_selecting) {
        exitSelection();
        return true;
    }
    return _s.nav.up();
}

bool VaultScreenState::blocksBack() const
{
    return !_s.nav.path().isEmpty() || _s.nav.searchMode() || _selecting;
}

QFuture<void> VaultScreenState::renameFolder()
{
    const std::optional<QString> id = _s.nav.folderId();
    // The check matters for the lookup below: value() answers 0 for an unknown id, which would
    // pick the first folder in the list.
    if (!id || !existsFolder(*id)) {
        return QtFuture::makeReadyFuture();
    }
    return renameFolderOf(_folders[_folderIndex.value(*id)]);
}

QFuture<void> VaultScreenState::renameFolderOf(const VaultFolder& folder)
{
    const auto t = texts();
    return _port.askName(t->vaultRenameFolder(), t->vaultTitleLabel(), folder.name(), std::nullopt)
        .then(base::continuationContext(),
              base::whileAlive(
                  this,
                  [this, folder](const std::optional<QString>& name) {
                      // A cancelled question, an empty name and an unchanged one write nothing.
                      if (!name || name->isEmpty() || *name == folder.name()) {
                          return QtFuture::makeReadyFuture();
                      }
                      QPointer<VaultScreenState> self(this);
                      return _s.store.upsertFolder(folder.copyWith(_s.clock.now(), VaultFolder::Changes{.name = *name}))
                          .onFailed(base::continuationContext(), [self](const QException& error) {
                              if (self) {
                                  self->reportFailure(QStringLiteral("rename"), error);
                              }
                          });
                  }))
        .unwrap();
}

QFuture<void> VaultScreenState::deleteFolder()
{
    const std::optional<QString> id = _s.nav.folderId();
    return id ? deleteFolderTree(*id) : QtFuture::makeReadyFuture();
}

QFuture<void> VaultScreenState::deleteFolderTree(const QString& folderId)
{
    const auto t = texts();
    return _port.askDelete(t->vaultDeleteFolderQuestion(), t->vaultDeleteFolderTreeMessage(recordsInTree(folderId)))
        .then(base::continuationContext(), base::whileAlive(this,
                                                            [this, folderId](const std::optional<bool>& yes) {
                                                                if (yes != true) {
                                                                    return QtFuture::makeReadyFuture();
                                                                }
                                                                return runDeletes({}, {folderId});
                                                            }))
        .unwrap();
}

// The base and the suffix are asked for separately, and the suffix is put back afterwards: for
// "scan.pdf" the answer "invoice" gives "invoice.pdf", while "scan" gives the old title and writes
// nothing. The store is watched while the question is open; `clock` is held by reference and has
// to live until the answer is handled.
QFuture<void> renameVaultRecord(VaultStore& store, const base::Clock& clock, const VaultRecord& record,
                                AskRecordName ask)
{
    const VaultTitleParts parts = splitVaultRecordTitle(record.title());
    const std::optional<QString> suffix = parts.suffix.isEmpty() ? std::nullopt : std::optional<QString>(parts.suffix);
    return ask(parts.base, suffix)
        .then(base::continuationContext(),
              base::whileAlive(&store, [&store, &clock, record, parts](const std::optional<QString>& answer) {
                  if (!answer || answer->isEmpty()) {
                      return QtFuture::makeReadyFuture();
                  }
                  const QString title = *answer + parts.suffix;
                  if (title == record.title()) {
                      return QtFuture::makeReadyFuture();
                  }
                  VaultFieldMap fields = record.fields();
                  const VaultKindSpec* spec = vaultKindSpec(record.kind());
                  // A file record carries its name in a field as well as in the title, so both are
                  // changed in the same write and stay equal.
                  if (spec && spec->isFile) {
                      fields.insert(QStringLiteral("name"), title);
                  }
                  return store.upsert(
                      record.copyWith(VaultRecord::Changes{.title = title, .fields = fields, .updatedAt = clock.now()}));
              }))
        .unwrap();
}

QFuture<void> VaultScreenState::renameRecord(const VaultRecord& record)
{
    const auto t = texts();
    QPointer<VaultScreenState> self(this);
    return renameVaultRecord(_s.store, _s.clock, record,
                             [self, t](const QString& base, const std::optional<QString>& suffix) {
                                 // The screen may be gone by the time the question is due. No name
                                 // is then answered, which renameVaultRecord() takes as a cancel.
                                 if (!self) {
                                     return QtFuture::makeReadyFuture(std::optional<QString>());
                                 }
                                 return self->_port.askName(t->rename(), t->vaultTitleLabel(), base, suffix);
                             })
        .onFailed(base::continuationContext(), [self](const QException& error) {
            if (self) {
                self->reportFailure(QStringLiteral("rename"), error);
            }
        });
}

// The item the drag began on comes first and gives the payload its name and start id; a record is
// used before a folder if both are given. In selection mode the selected items join it: starting
// on A with A and B selected gives A, B. Nothing in the state changes here; dragStarted() does
// that.
VaultDragPayload VaultScreenState::dragPayloadFor(const std::optional<VaultFolder>& folder,
                                                  const std::optional<VaultRecord>& record) const
{
    VaultDragPayload payload;
    if (record) {
        payload.recordIds << record->id();
        payload.name = record->title();
        payload.kind = record->kind();
        payload.startId = record->id();
    } else if (folder) {
        payload.folderIds << folder->id();
        payload.name = folder->name();
        payload.startedOnFolder = true;
        payload.startId = folder->id();
    }
    if (_selecting) {
        for (const QString& id : _selectedRecords) {
            addUnique(payload.recordIds, id);
        }
        for (const QString& id : _selectedFolders) {
            addUnique(payload.folderIds, id);
        }
    }
    return payload;
}

bool VaultScreenState::draggable(bool sectionItem) const
{
    return !sectionItem && !_s.nav.searchMode();
}

// In selection mode the dragged items become part of the selection, so starting on an unselected
// item selects it too. `changed` is sent in either case, because inDrag() now answers differently.
void VaultScreenState::dragStarted(const VaultDragPayload& payload)
{
    _drag = payload;
    if (_selecting) {
        for (const QString& id : payload.recordIds) {
            addUnique(_selectedRecords, id);
        }
        for (const QString& id : payload.folderIds) {
            addUnique(_selectedFolders, id);
        }
    }
    emit changed();
    if (_selecting) {
        publishSelection();
    }
}

// Can be called more than once: without a drag it sends no signal.
void VaultScreenState::dragEnded()
{
    if (_drag) {
        _drag.reset();
        emit changed();
    }
}

bool VaultScreenState::inDrag(const std::optional<QString>& folderId, const std::optional<QString>& recordId) const
{
    if (!_drag) {
        return false;
    }
    return (folderId && _drag->folderIds.contains(*folderId)) || (recordId && _drag->recordIds.contains(*recordId));
}

// Only the folders in the payload are tested against the target; the records are not passed to the
// check.
bool VaultScreenState::acceptsDrop(const VaultDragPayload& payload, const QString& targetFolderId) const
{
    return !VaultClipboard::blocksMoveInto(_folders, payload.folderIds, targetFolderId);
}

// Checks the target again, since the folders may have changed since the drag passed over it. The
// future answers true only when the items moved, and then the selection ends. A failure is
// reported and answered as false, so callers need no error path of their own.
QFuture<bool> VaultScreenState::drop(const VaultDragPayload& payload, const QString& targetFolderId)
{
    if (!acceptsDrop(payload, targetFolderId)) {
        return QtFuture::makeReadyFuture(false);
    }
    QPointer<VaultScreenState> self(this);
    return _s.clipboard.moveItems(payload.folderIds, payload.recordIds, targetFolderId)
        .then(base::continuationContext(),
              [self](bool moved) {
                  if (moved && self) {
                      self->exitSelection();
                  }
                  return moved;
              })
        .onFailed(base::continuationContext(), [self](const QException& error) {
            if (self) {
                self->reportFailure(QStringLiteral("move"), error);
            }
            return false;
        });
}

void VaultScreenState::afterFrame(std::function<void()> step)
{
    runAfterFrame(this, _s.nextFrame, std::move(step));
}

void VaultScreenState::flashRecord(const QString& recordId)
{
    awaitFlash(recordId, kVaultFlashWaitFrames);
}

// Looks for the record now and then once per frame, as a new record can arrive with a later load.
// With 3 tests left it tests, waits a frame, tests, waits, tests a last time and gives up quietly.
void VaultScreenState::awaitFlash(const QString& recordId, int testsLeft)
{
    const QList<VaultRecord>& all = records();
    const bool loadedIt =
        std::any_of(all.cbegin(), all.cend(), [&recordId](const VaultRecord& r) { return r.id() == recordId; });
    if (!loadedIt) {
        if (testsLeft > 1) {
            afterFrame([this, recordId, testsLeft]() { awaitFlash(recordId, testsLeft - 1); });
        }
        return;
    }
    const QList<VaultRecord> level = scopedRecords();
    // The record is loaded but not part of the level shown, so there is no row to highlight. The
    // navigation is left as it is.
    if (std::none_of(level.cbegin(), level.cend(), [&recordId](const VaultRecord& r) { return r.id() == recordId; })) {
        return;
    }
    _flashRecordId = recordId;
    // Marks this flash as the current one. When another starts within the highlight time, the
    // timer and the reveal tries of the earlier one see a different number and leave the new one
    // alone.
    const int generation = ++_flashGeneration;
    emit changed();
    _flashTimer = _s.timers.startOneShot(kVaultFlashMs, [this, generation]() {
        if (generation == _flashGeneration && _flashRecordId) {
            _flashRecordId.reset();
            emit changed();
        }
    });
    revealFlash(generation, kVaultFlashRevealTries);
}

// Tries after a frame, so that the rows asked for by `changed` had a chance to be laid out. It
// stops when the row is revealed, the highlight has ended, a newer flash has begun or the tries
// are used up.
void VaultScreenState::revealFlash(int generation, int triesLeft)
{
    afterFrame([this, generation, triesLeft]() {
        if (generation != _flashGeneration || !_flashRecordId || _port.revealRecord(*_flashRecordId)) {
            return;
        }
        // Not laid out yet: from the top the list lays out its first rows.
        _port.scrollListsToTop();
        if (triesLeft > 1) {
            revealFlash(generation, triesLeft - 1);
        }
    });
}

// Leaving a level ends its selection, so that a later delete or cut does not touch items the user
// no longer sees. `navigated` goes out before `changed`, so its listeners act before the general
// refresh.
void VaultScreenState::onNavChanged()
{
    if (_selecting) {
        _selecting = false;
        _selectedFolders.clear();
        _selectedRecords.clear();
        publishSelection();
    }
    emit navigated();
    emit changed();
}

} // namespace app
