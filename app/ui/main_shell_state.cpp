/*
 * Decides what the shell does with user actions, key chords, links, shares, files, the clipboard,
 * locks and app state changes, and leaves the showing to a view port and a set of hooks. start()
 * wires the services and begins the key load; afterKeys() then opens the outside input handlers,
 * and detach() undoes the wiring. Input that comes while the app is locked or inactive is parked
 * in the held store and routed again on unlock or resume. Most slow steps are futures whose
 * continuations check again that the view and keys are still there, because both the lock and the
 * view can change in between. Changes reach the view through changed, tabChanged and keysChanged,
 * while opened chats and texts wait in pending slots.
 */
#include "app/ui/main_shell_state.h"

#include "app/services/app_flags.h"
#include "app/services/archive_startup.h"
#include "app/services/backup_store.h"
#include "app/services/chat_store.h"
#include "app/services/clipboard_scan.h"
#include "app/services/incoming_queues.h"
#include "app/services/main_shell_ready.h"
#include "app/services/passkey_service.h"
#include "app/services/secure_store.h"
#include "app/services/shell_held_input.h"
#include "app/services/shortcut_owners.h"
#include "app/services/vault_clipboard.h"
#include "app/services/vault_notes.h"
#include "app/ui/lock_state.h"
#include "app/ui/shell_input.h"
#include "app/utils/error_text.h"

#include "base/guarded_continuation.h"
#include "base/isolate_task.h"
#include "fenwold/src/update_check.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>

namespace app {

namespace {

// Prefix of each log line written here, both by log() and by the free helper below, which has no
// object to call log() on.
const QString kTag = QStringLiteral("[MainShell] ");

// A failure nobody awaits goes to the log.
template <typename T> void logFailures(QFuture<T> future, QObject* /*owner*/, const QString& what)
{
    // The continuation takes the finished future itself, not its value, so it also runs when the
    // work failed or was cancelled. It holds a copy of the text and nothing of the caller, which
    // lets it run after the caller has gone, as in detach().
    future.then(base::continuationContext(), [what](QFuture<T> done) {
        try {
            // Throws the stored exception again, which sorts a cancelled job from a real failure.
            done.waitForFinished();
        } catch (const base::CancelledError&) {
            // its owner went first
        } catch (...) {
            qDebug().noquote() << kTag + what + QStringLiteral(" failed: ") + errorText(std::current_exception());
        }
    });
}

} // namespace

ShellViewPort::~ShellViewPort() = default;

// Both selections are built on the same selections service but stay separate controllers, so chats
// and vault can each be in or out of selection mode. Nothing is connected or loaded before
// start().
MainShellState::MainShellState(MainShellServices services, ShellHooks hooks, QObject* parent)
    : QObject(parent), _s(services), _hooks(std::move(hooks)), _chatsSelection(services.selections),
      _vaultSelection(services.selections), _pull(services.timers)
{}

// Covers an owner that never called detach(). After an earlier detach() the call ends at once,
// since _view is null by then.
MainShellState::~MainShellState()
{
    detach();
}

void MainShellState::log(const QString& line) const
{
    qDebug().noquote() << kTag + line;
}

// Null before start() and after detach(). The hooks take this widget as the place to show their
// dialogs, so continuations check mounted() before they ask for it.
QWidget* MainShellState::context() const
{
    return _view ? _view->context() : nullptr;
}

// Until the first state report arrives the app counts as active. Otherwise a share or file that
// comes in at launch would be held with no resume to release it.
bool MainShellState::resumedOrUnknown() const
{
    return !_lifecycle || *_lifecycle == Qt::ApplicationActive;
}

// -- Set-up and tear-down

void MainShellState::start(ShellViewPort& view)
{
    // The flag is not cleared by detach(), so a state object serves one view for its lifetime and
    // a second start() does nothing.
    if (_started) {
        return;
    }
    _started = true;
    // Set before the connections and load() below, since the slots they run ask the view for its
    // width and its dialogs.
    _view = &view;
    log(QStringLiteral("initState %1").arg(quintptr(this), 0, 16));
    _s.ready.set(true);
    // Connections to services are kept in _connections because the services can outlive this view;
    // detach() cuts them one by one. The selections, the pull controller and the chats filter are
    // members, so their connections end with this object and are not kept.
    _connections.push_back(
        connect(&_s.lock, &LockState::visibleCountChanged, this, &MainShellState::onLockCountChanged));
    // Published once at the start because the lock signal reports changes only; without this call
    // the index would wait for the first lock or resume.
    republishPasskeys();
    _s.passkeys.listenProviderWrites();
    for (ListSelectionController* selection : {&_chatsSelection, &_vaultSelection}) {
        connect(selection, &ListSelectionController::changed, this, &MainShellState::changed);
    }
    connect(&_pull, &mosswick::PullToTitleController::changed, this, &MainShellState::changed);
    connect(&_chatsFilter, &ChatsFilterController::changed, this, &MainShellState::changed);
    _connections.push_back(
        connect(&_s.vaultIncoming, &VaultIncoming::itemsChanged, this, &MainShellState::onVaultIncoming));
    _connections.push_back(connect(&_s.vaultRequests.pendingOpen, &RequestSlotSignals::changed, this,
                                   &MainShellState::takeVaultFolderRequest));
    _connections.push_back(connect(&_s.vaultRequests.pendingOpenKind, &RequestSlotSignals::changed, this,
                                   &MainShellState::takeVaultKindRequest));
    _connections.push_back(
        connect(&_s.chatNav.pendingOpen, &RequestSlotSignals::changed, this, &MainShellState::takeChatRequest));
    _connections.push_back(connect(&_s.chats.revision(), &Revision::changed, this, &MainShellState::refreshUnread));
    _connections.push_back(
        connect(&_s.flags.backupRevision(), &Revision::changed, this, &MainShellState::refreshBackupBadge));
    _connections.push_back(
        connect(&_s.flags.cloudCopy().revision(), &Revision::changed, this, &MainShellState::refreshBackupBadge));
    // A second slot on the same signal: the one above refreshes the badge, this one may put the
    // cloud copy offer in the queue.
    _connections.push_back(
        connect(&_s.flags.backupRevision(), &Revision::changed, this, &MainShellState::onBackupRevision));
    _hooks.cloudSyncStart();
    if (fenwold::UpdateCheck* update = _s.updateCheck) {
        // A newly found update needs both an offer and a redraw, because updateAvailable() changes
        // with it. A dismissed build, connected next, needs just the redraw.
        _connections.push_back(connect(update, &fenwold::UpdateCheck::availableChanged, this, [this]() {
            requestOffers({ShellOffer::update});
            emit changed();
        }));
        _connections.push_back(
            connect(update, &fenwold::UpdateCheck::dismissedBuildChanged, this, &MainShellState::changed));
        logFailures(update->start(), this, QStringLiteral("update check"));
    }
    // After the first frame.
    QMetaObject::invokeMethod(
        this, [this]() { requestOffers(kAllShellOffers); }, Qt::QueuedConnection);
    // Comes after the connections, so that changes made while the keys load are already heard.
    load();
}

// Runs from the destructor or earlier, and does its work once. The view goes first, then the
// handlers, connections and offers that could call back into this object.
void MainShellState::detach()
{
    if (!_started || _view == nullptr) {
        return;
    }
    log(QStringLiteral("dispose %1").arg(quintptr(this), 0, 16));
    // Cleared before the rest, so that whatever the following calls set off finds no view and ends
    // early.
    _view = nullptr;
    // The three handlers capture this object, so they are replaced with empty ones before it can
    // go away.
    _s.links.setHandler({});
    _s.share.setHandler({});
    _s.files.setHandler({});
    for (const QMetaObject::Connection& connection : _connections) {
        disconnect(connection);
    }
    _connections.clear();
    _s.passkeys.stopListeningProviderWrites();
    // The clearing may finish after this object is destroyed. The application is named as owner
    // for that reason, and the log continuation touches no member.
    logFailures(_s.passkeys.clearIndex(), QCoreApplication::instance(), QStringLiteral("passkey index clear"));
    // The queue's callbacks capture this object too. requestOffers() makes a queue only while
    // mounted, so none comes back after this.
    _offers.reset();
}

// Restores the tab first, so the frame can show it while the keys are still loading, and then
// loads the keys. A failed load leaves _keys empty and stores the error text for the view.
void MainShellState::load()
{
    // Sets the field directly instead of calling selectTab(), which would write the same tab back
    // to the flags and start the offers tied to a tab before there are keys.
    if (const std::optional<ShellTab> saved = _s.flags.uiTab()) {
        _tab = *saved;
        emit tabChanged();
    }
    // The signal connected in start() reports later changes; a request placed before that is
    // picked up here.
    takeVaultKindRequest();
    _s.secureStore.loadKeyPair()
        .then(base::continuationContext(), base::whileAlive(this,
                                                            [this](const IdentityKeys& keys) {
                                                                // The view may have been detached during the load;
                                                                // then the keys are not kept and no handler is
                                                                // installed.
                                                                if (!mounted()) {
                                                                    return;
                                                                }
                                                                // Started but not awaited, so a slow or failing
                                                                // archive does not delay the chats. Its failure goes
                                                                // to the log.
                                                                logFailures(_s.archive.init(keys), this,
                                                                            QStringLiteral("archive start"));
                                                                // Must be set before afterKeys(), whose handlers and
                                                                // refreshes return without effect when there are no
                                                                // keys.
                                                                _keys = keys;
                                                                afterKeys();
                                                            }))
        .onFailed(base::continuationContext(), base::whileAlive(this, [this](const std::exception&) {
                      log(QStringLiteral("key load failed: ") + errorText(std::current_exception()));
                      if (mounted()) {
                          _keyError = errorText(std::current_exception());
                          emit keysChanged();
                          emit changed();
                      }
                  }));
}

// Runs once the keys are stored. It tells the view, lets outside input in, fills the two badges
// and queues the start-up steps.
void MainShellState::afterKeys()
{
    emit keysChanged();
    emit changed();
    // Installed this late on purpose: openFile(), envelopeIntake() and offerContact() drop their
    // input when there are no keys, so a handler set earlier could lose a link or file.
    _s.links.setHandler([this](const QString& link) { onDeepLink(link); });
    _s.share.setHandler([this](const QString& text) { onIncomingShare(text); });
    _s.files.setHandler(
        [this](const QString& path) { logFailures(onIncomingFile(path), this, QStringLiteral("file")); });
    refreshUnread();
    refreshBackupBadge();
    // After the next frame, in order, each awaited.
    QMetaObject::invokeMethod(
        this,
        [this]() {
            // Each step that returns a future is unwrapped; without that the next step would start
            // when the future is made, not when its work is done. A failure skips the remaining
            // steps and lands in the handler at the end. The clipboard comes last because held
            // input goes first and scanClipboard() refuses to run while the name question is open.
            flushDeferredInput()
                .then(base::continuationContext(), base::whileAlive(this, [this]() { return maybeOfferProfileName(); }))
                .unwrap()
                .then(base::continuationContext(), base::whileAlive(this,
                                                                    [this]() {
                                                                        return mounted() ? maybeOfferPasskeyProvider()
                                                                                         : QtFuture::makeReadyFuture();
                                                                    }))
                .unwrap()
                .then(base::continuationContext(), base::whileAlive(this,
                                                                    [this]() {
                                                                        if (mounted()) {
                                                                            scanClipboard();
                                                                        }
                                                                    }))
                .onFailed(base::continuationContext(), base::whileAlive(this, [](const std::exception&) {
                              qDebug().noquote() << kTag + QStringLiteral("deferred steps failed: ") +
                                                        errorText(std::current_exception());
                          }));
        },
        Qt::QueuedConnection);
}

// -- Tabs and layout

ShellTab MainShellState::shownTab() const
{
    // _tab is the stored choice, which can be profile even on a wide window, where the profile is
    // a popup; this is the tab really on screen. With no view the window is taken as wide, as in
    // selectTab() and bar().
    return shownShellTab(_tab, _view ? _view->wide() : true);
}

// On a wide window the profile is a popup over the current tab, not a tab. Choosing it there
// leaves _tab and the saved tab alone: with the vault open, _tab stays vault and the popup opens
// above it. Before the keys are loaded, or when the popup is already open, that choice has no
// effect.
void MainShellState::selectTab(ShellTab tab)
{
    const bool wide = _view ? _view->wide() : true;
    if (wide && tab == ShellTab::profile) {
        if (_view && _keys && !_view->profilePopupOpen()) {
            _view->openProfilePopup();
        }
        return;
    }
    _tab = tab;
    emit tabChanged();
    emit changed();
    // Written on each real selection, so the next load() starts on this tab.
    _s.flags.setUiTab(tab);
    if (tab == ShellTab::settings) {
        requestOffers({ShellOffer::update});
    } else if (tab == ShellTab::vault) {
        // The method checks the shown tab for itself, so _tab has to be set before this call.
        logFailures(maybeOfferPasskeyProvider(), this, QStringLiteral("passkey provider offer"));
    }
}

// The common end of the contact, search and import flows. The tab is switched first, then the peer
// is put in the slot.
void MainShellState::openChatWith(const QString& peer)
{
    selectTab(ShellTab::chats);
    _pendingOpen.request(peer);
}

// Called with the current width, this carries the profile across a change between popup and tab.
// The first call only records the width. Going from wide to narrow with the popup open closes it
// and makes profile the saved tab; going from narrow to wide on the profile tab opens the popup.
void MainShellState::layoutSeen(bool wide)
{
    // Stores the new width even when the method returns early, so the next call compares against
    // the latest layout and not an old one.
    const std::optional<bool> last = std::exchange(_lastWide, wide);
    if (!last || *last == wide || !_view) {
        return;
    }
    // The popup is closed before the tab changes, so the profile is not shown twice.
    if (!wide && _view->profilePopupOpen()) {
        _view->closeProfilePopup();
        _tab = ShellTab::profile;
        _s.flags.setUiTab(_tab);
        emit tabChanged();
    } else if (wide && _tab == ShellTab::profile && _keys && !_view->profilePopupOpen()) {
        // _tab stays profile here, so narrowing the window again leads back to the profile tab
        // even if the popup was closed meanwhile.
        _view->openProfilePopup();
    }
    emit changed();
}

// Gathers plain values and leaves the choice to shellBar(), which does not see this object. It
// gets the stored tab together with the width, not the result of shownTab().
ShellBar MainShellState::bar() const
{
    ShellBarInput in;
    in.currentTab = _tab;
    in.wide = _view ? _view->wide() : true;
    in.keysLoaded = _keys.has_value();
    in.chatsSelectionActive = _chatsSelection.active();
    in.vaultSelectionActive = _vaultSelection.active();
    in.vaultInFolder = _hooks.vault.inFolder();
    in.vaultSearching = _hooks.vault.searching();
    in.vaultHasItems = _hooks.vault.hasItems();
    in.chatsReportChats = _hooks.chatsReportChats();
    return shellBar(in);
}

// False when the services bring no update checker.
bool MainShellState::updateAvailable() const
{
    return _s.updateCheck && _s.updateCheck->available().has_value();
}

// -- Bar actions

void MainShellState::scan()
{
    // The scanner needs the user's own keys, so the action does nothing until they are loaded.
    if (_keys) {
        _hooks.addContactFromQr(context(), *_keys, [this](const QString& peer) { openChatWith(peer); });
    }
}

// The shown tab decides what is searched. The vault search opens even without keys, while the chat
// search needs them and opens the chat that was picked, if there was one.
void MainShellState::search()
{
    if (shownTab() == ShellTab::vault) {
        _hooks.vault.openSearch(context());
        return;
    }
    if (!_keys) {
        return;
    }
    _hooks.chatSearch(context(), *_keys)
        .then(base::continuationContext(), base::whileAlive(this, [this](const std::optional<QString>& peer) {
                  if (peer && mounted()) {
                      openChatWith(*peer);
                  }
              }));
}

// Goes through the pull controller, so a refresh by key chord runs the same way as one from the
// title, and the controller's changed signal redraws the view.
void MainShellState::refreshFromCloud()
{
    logFailures(_pull.run([this]() { return _hooks.refreshFromCloud(); }), this, QStringLiteral("refresh"));
}

void MainShellState::saveBackup()
{
    logFailures(_hooks.exportBackup(context()), this, QStringLiteral("backup"));
}

void MainShellState::enterSelection(ShellSelection which)
{
    (which == ShellSelection::chats ? _chatsSelection : _vaultSelection).enter();
}

void MainShellState::cutFolder()
{
    // At the vault root there is no current folder, so there is nothing to cut.
    if (const std::optional<QString> folder = _hooks.vault.currentFolderId()) {
        _s.vaultClipboard.cutFolder(*folder);
    }
}

void MainShellState::copyFolder()
{
    if (const std::optional<QString> folder = _hooks.vault.currentFolderId()) {
        _s.vaultClipboard.copyFolder(*folder);
    }
}

// -- Keys

ShellKeyContext MainShellState::keyContext(bool focusInTextField) const
{
    // A snapshot of what the chord rules depend on, taken anew for each key. Without a view
    // routeCurrent is false, unlike the width, which falls back to wide.
    ShellKeyContext c;
    c.keysLoaded = _keys.has_value();
    c.mounted = mounted();
    c.lockVisible = _s.lock.isVisible();
    c.routeCurrent = _view ? _view->routeCurrent() : false;
    c.focusInTextField = focusInTextField;
    c.shownTab = shownTab();
    c.vaultIncomingWaiting = _s.vaultIncoming.items().has_value();
    c.cutBufferHasItems = _s.vaultClipboard.item().has_value();
    c.vaultSelectionActive = _vaultSelection.active();
    c.vaultSelectionCount = _vaultSelection.count();
    // A search counts as a level of its own: the up chord can leave it even at the root.
    c.vaultCanGoUp = _hooks.vault.inFolder() || _hooks.vault.searching();
    c.vaultHasItems = _hooks.vault.hasItems();
    c.vaultSearching = _hooks.vault.searching();
    c.chatsReportChats = _hooks.chatsReportChats();
    c.hasSaveOwner = _s.saveShortcuts.size() > 0;
    c.hasAddOwner = _s.addShortcuts.size() > 0;
    return c;
}

// Returns true when the key was used up, so the caller can let other keys pass on. shellChord()
// alone decides whether a chord applies; the branches here carry it out without checking the
// conditions again.
bool MainShellState::handleKey(const ShellKey& key, bool focusInTextField)
{
    switch (shellChord(key, keyContext(focusInTextField))) {
    case ShellChord::none:
        return false;
    case ShellChord::appIntro:
        _hooks.showAppIntroSheet(context());
        return true;
    case ShellChord::clearVaultIncoming:
        _s.vaultIncoming.clear();
        return true;
    case ShellChord::clearCutBuffer:
        _s.vaultClipboard.clear();
        return true;
    case ShellChord::exitVaultSelection:
        _vaultSelection.exit();
        return true;
    case ShellChord::vaultUp:
        // The vault and the save owner report for themselves whether they did something, so a key
        // that had no effect is passed on.
        return _hooks.vault.up();
    case ShellChord::deleteSelection:
        _vaultSelection.deleteSelected();
        return true;
    case ShellChord::settingsTab:
        selectTab(ShellTab::settings);
        return true;
    case ShellChord::pasteIntoChats:
        pasteFromClipboard();
        return true;
    case ShellChord::save:
        return _s.saveShortcuts.trigger();
    case ShellChord::dataImport:
        _hooks.dataScreenImport();
        return true;
    case ShellChord::refresh:
        refreshFromCloud();
        return true;
    case ShellChord::focusVaultSearch:
        _hooks.vault.focusSearch();
        return true;
    case ShellChord::openVaultSearch:
        _hooks.vault.openSearch(context());
        return true;
    case ShellChord::openChatSearch:
        search();
        return true;
    case ShellChord::add:
        // A registered owner of the add shortcut goes first; the vault adds an item only when no
        // owner took it.
        if (!_s.addShortcuts.trigger()) {
            _hooks.vault.add();
        }
        return true;
    case ShellChord::vaultSelectAll:
        _hooks.vault.selectAll();
        return true;
    case ShellChord::cutSelection:
        _vaultSelection.cutSelected();
        return true;
    case ShellChord::copySelection:
        _vaultSelection.copySelected();
        return true;
    case ShellChord::pasteIntoFolder:
        // At the root the folder id is empty and is handed on as it is, so the paste still goes
        // ahead there.
        logFailures(_s.vaultClipboard.pasteInto(_hooks.vault.currentFolderId()), this, QStringLiteral("paste"));
        return true;
    case ShellChord::vaultPasteSystem:
        _hooks.vault.pasteFromSystem();
        return true;
    }
    // Reached only by a value outside the enumeration, since each case above returns.
    return false;
}

// -- Outside input

void MainShellState::onDeepLink(const QString& link)
{
    // routeLink() sorts the link and this method acts on the result. No lock check stands in
    // front: transfer text is checked in routeIncomingText(), and the polled queues deliver
    // through the share and file handlers, which make their own.
    const LinkRoute route = routeLink(link);
    switch (route.kind) {
    case LinkRouteKind::pollQueues:
        log(QStringLiteral("wake URL received: polling inbox"));
        logFailures(_s.share.poll(), this, QStringLiteral("share poll"));
        logFailures(_s.files.poll(), this, QStringLiteral("files poll"));
        return;
    case LinkRouteKind::awaitUnlock:
        // With the app unlocked there is nothing to wait for. When locked, the wait is started
        // just so that its failure is logged; no step follows it.
        _s.lock.lockedAfterVerdict().then(base::continuationContext(), base::whileAlive(this, [this](bool locked) {
                                              if (locked) {
                                                  logFailures(_s.lock.waitUntilUnlocked(), this,
                                                              QStringLiteral("mailbox ping"));
                                              }
                                          }));
        return;
    case LinkRouteKind::ignore:
        return;
    case LinkRouteKind::transferText:
        // The whole link is passed on as text, marked as coming from a link, so it keeps that mark
        // if it has to be held.
        routeIncomingText(link, true);
        return;
    case LinkRouteKind::contact:
        offerContact(route.address);
        return;
    case LinkRouteKind::notAnAddress:
        if (_view) {
            _view->showNotice(ShellNotice::linkNoValidAddress);
        }
        return;
    }
}

// Two gates, in order: an inactive app holds the text at once, and an active one waits for the
// lock's verdict and then holds or routes it. Held text comes back through flushDeferredInput() or
// onLockCountChanged().
void MainShellState::onIncomingShare(const QString& text)
{
    if (!resumedOrUnknown()) {
        _s.held.holdText(text, true);
        return;
    }
    _s.lock.lockedAfterVerdict().then(base::continuationContext(), base::whileAlive(this, [this, text](bool locked) {
                                          if (locked) {
                                              _s.held.holdText(text, true);
                                          } else {
                                              routeIncomingText(text, true);
                                          }
                                      }));
}

// The future ends when the file is opened or put on hold, which lets openFilesInOrder() await it.
QFuture<void> MainShellState::onIncomingFile(const QString& path)
{
    if (_view) {
        // Before the lock check, so the user also sees the window when it is the lock screen that
        // has to be answered.
        _view->bringToFront();
    }
    return _s.lock.lockedAfterVerdict()
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this, path](bool locked) -> QFuture<void> {
                                   // The app state is read after the verdict, not before it,
                                   // because the app may have gone to the background while
                                   // waiting.
                                   if (!locked && resumedOrUnknown()) {
                                       log(QStringLiteral("incoming file: opening now"));
                                       return openFile(path);
                                   }
                                   // holdFile() returns false for a path it already holds; the
                                   // result changes only the log line.
                                   log(_s.held.holdFile(path)
                                           ? QStringLiteral("incoming file deferred (lock/background)")
                                           : QStringLiteral("incoming file already deferred"));
                                   return QtFuture::makeReadyFuture();
                               }))
        .unwrap();
}

// Tells what kind of file it is in a worker and then starts the matching flow on the main side.
// Without keys or a view it ends at once. A file that is gone from disk counts as handled, not
// failed: the user gets a notice.
QFuture<void> MainShellState::openFile(const QString& path)
{
    if (!_keys || !mounted()) {
        return QtFuture::makeReadyFuture();
    }
    // Everything the worker needs, by value. The task function captures nothing, so it cannot
    // reach this object from the other thread.
    struct Probe
    {
        QString path;
        IdentityKeys keys;
    };
    // The file's beginning and a sealed file's header are read in a worker.
    return base::runIsolateTask<int>(
               [](const Probe& probe, const base::TaskProgress&) {
                   // The kind crosses back from the worker as an int and is cast to the
                   // enumeration again below.
                   return static_cast<int>(classifyOpenedFile(probe.path, &probe.keys));
               },
               Probe{path, *_keys})
        .then(base::continuationContext(),
              base::whileAlive(
                  this,
                  [this, path](int kindValue) -> QFuture<void> {
                      // Checked again because the view may have been detached while the worker
                      // read the file; the branches below use _view without a test of their own.
                      if (!mounted() || !_keys) {
                          return QtFuture::makeReadyFuture();
                      }
                      switch (static_cast<OpenedFileKind>(kindValue)) {
                      case OpenedFileKind::missing:
                          log(QStringLiteral("incoming file missing on disk"));
                          _view->showNotice(ShellNotice::fileOpenFailed);
                          return QtFuture::makeReadyFuture();
                      case OpenedFileKind::backup:
                          // Importing a backup needs a yes from the user first. Anything else ends
                          // the flow without touching data.
                          return _view->askBackupImport(droppedFileName(path))
                              .then(base::continuationContext(),
                                    base::whileAlive(this,
                                                     [this, path](bool yes) {
                                                         return yes && mounted() ? _hooks.importBackup(context(), path)
                                                                                 : QtFuture::makeReadyFuture();
                                                     }))
                              .unwrap();
                      case OpenedFileKind::sealedFile:
                          return _hooks.importQvf(context(), path, *_keys)
                              .then(base::continuationContext(),
                                    base::whileAlive(this, [this](const std::optional<QString>& peer) {
                                        if (peer && mounted()) {
                                            openChatWith(*peer);
                                        }
                                    }));
                      case OpenedFileKind::other:
                          log(QStringLiteral("incoming file: showing recipient picker"));
                          // The picker is started and not awaited, so with several files the next
                          // one can begin while this one still waits for a recipient.
                          _hooks.routeDroppedFilesOutsideChat(context(), *_keys, {path},
                                                              [this](const QString& peer) { openChatWith(peer); });
                          return QtFuture::makeReadyFuture();
                      }
                      return QtFuture::makeReadyFuture();
                  }))
        .unwrap();
}

// Opens the first path and calls itself with the rest. throughHandler applies to the first file
// alone; the rest go through onIncomingFile(). With a, b and c and false, a is opened directly,
// while b and c pass the lock check again, since the app may have been locked or left while a was
// open.
QFuture<void> MainShellState::openFilesInOrder(QStringList paths, bool throughHandler)
{
    if (paths.isEmpty() || !mounted()) {
        return QtFuture::makeReadyFuture();
    }
    // Shortens paths, so the copy captured below holds just the remaining files and the recursion
    // ends on an empty list.
    const QString first = paths.takeFirst();
    QFuture<void> opened = throughHandler ? onIncomingFile(first) : openFile(first);
    // One after another, each awaited; a failure is logged and the next one still opens.
    return opened
        .then(base::continuationContext(), base::whileAlive(this,
                                                            [this, paths](QFuture<void> done) {
                                                                try {
                                                                    done.waitForFinished();
                                                                } catch (...) {
                                                                    log(QStringLiteral("incoming file failed: ") +
                                                                        errorText(std::current_exception()));
                                                                }
                                                                return openFilesInOrder(paths, true);
                                                            }))
        .unwrap();
}

// Releases held input after start-up or resume. Files go before text, and a call that finds files
// leaves a held text where it is for a later call. While the lock is visible nothing is taken out.
QFuture<void> MainShellState::flushDeferredInput()
{
    if (_s.lock.isVisible() || !mounted()) {
        return QtFuture::makeReadyFuture();
    }
    if (_s.held.hasFiles()) {
        const QStringList files = _s.held.takeFiles();
        log(QStringLiteral("resumed: re-routing %1 files").arg(files.size()));
        // Through the handler, because isVisible() tells what is on screen now while the lock's
        // own verdict may still be open.
        return openFilesInOrder(files, true);
    }
    if (std::optional<HeldText> held = _s.held.takeText()) {
        // With its own flag: a clipboard text held during a lock stays a clipboard text.
        if (!resumedOrUnknown()) {
            // takeText() has already emptied the store, so the text must be put back or it would
            // be lost. The same goes for the locked case below.
            _s.held.holdText(held->text, held->fromLink);
            return QtFuture::makeReadyFuture();
        }
        return _s.lock.lockedAfterVerdict().then(base::continuationContext(),
                                                 base::whileAlive(this, [this, text = *held](bool locked) {
                                                     if (locked) {
                                                         _s.held.holdText(text.text, text.fromLink);
                                                     } else {
                                                         routeIncomingText(text.text, text.fromLink);
                                                     }
                                                 }));
    }
    return QtFuture::makeReadyFuture();
}

// The shared way in for texts from links, shares, the clipboard scan and the held store. The lock
// is read at this moment, so a text that arrives behind a visible lock is held again with its own
// flag.
void MainShellState::routeIncomingText(const QString& text, bool fromLink)
{
    const TextRoute route = routeText(text, fromLink, _s.lock.isVisible());
    switch (route.kind) {
    case TextRouteKind::hold:
        _s.held.holdText(text, fromLink);
        return;
    case TextRouteKind::vaultTransfer:
        logFailures(_hooks.vault.addFromTransfer(context(), text), this, QStringLiteral("vault transfer"));
        return;
    case TextRouteKind::envelope:
        // The route says whether the import counts as automatic; a paste by the user passes false
        // instead.
        envelopeIntake(text, route.automatic);
        return;
    case TextRouteKind::contact:
        offerContact(route.address);
        return;
    case TextRouteKind::nothing:
        return;
    case TextRouteKind::pendingShare:
        // Text that is none of the known kinds becomes a share waiting in its slot, with the chats
        // tab in front to choose where it goes.
        selectTab(ShellTab::chats);
        _pendingShare.request(text);
        return;
    }
}

// Imports an envelope with the user's keys and opens the chat it belongs to. No peer in the result
// leaves the current tab as it is.
void MainShellState::envelopeIntake(const QString& text, bool automatic)
{
    if (!_keys) {
        return;
    }
    _hooks.importEnvelope(context(), text, *_keys, automatic)
        .then(base::continuationContext(), base::whileAlive(this, [this](const std::optional<QString>& peer) {
                  if (peer && mounted()) {
                      openChatWith(*peer);
                  }
              }));
}

// Shows a preview of an address; the chat opens from the callback. The user's own address is
// ignored.
void MainShellState::offerContact(const ParsedAddress& address)
{
    if (!_keys) {
        return;
    }
    try {
        if (address.address == _keys->address()) {
            return;
        }
    } catch (const std::exception&) {
        return; // damaged own keys: nothing to compare
    }
    _hooks.previewParsedAddress(context(), address, [this](const QString& peer) { openChatWith(peer); });
}

// The paste the user asked for, so it answers with a notice where scanClipboard() would stay
// silent.
void MainShellState::pasteFromClipboard()
{
    if (!_view) {
        return;
    }
    // Trimmed the same way as in scanClipboard(), so both compare the same text. A clipboard with
    // nothing but spaces counts as empty.
    const QString text = _view->clipboardText().trimmed();
    const PasteRoute route = routePaste(text);
    if (route.kind != PasteRouteKind::empty) {
        // Marked before the text is acted on, so that the automatic scan on the next resume or
        // unlock does not offer the same content a second time.
        _s.clipboardScan.markSeen(text);
    }
    switch (route.kind) {
    case PasteRouteKind::empty:
        _view->showNotice(ShellNotice::clipboardEmpty);
        return;
    case PasteRouteKind::envelope:
        envelopeIntake(text, false);
        return;
    case PasteRouteKind::vaultTransfer:
        logFailures(_hooks.vault.addFromTransfer(context(), text), this, QStringLiteral("vault transfer"));
        return;
    case PasteRouteKind::unreadableArmor:
        _view->showNotice(ShellNotice::unreadableArmor);
        return;
    case PasteRouteKind::contact:
        offerContact(route.address);
        return;
    case PasteRouteKind::nothing:
        return;
    case PasteRouteKind::pendingPaste:
        selectTab(ShellTab::chats);
        // A slot of its own, apart from shared text, so the receiver can tell a paste from a
        // share.
        _pendingPaste.request(text);
        return;
    }
}

// Looks for something to import by itself, after start-up, on resume and on unlock. Cheap
// conditions come first, then the lock's verdict. It stays away while the name question is open,
// so that no second dialog lands on top of it.
void MainShellState::scanClipboard()
{
    if (!mounted() || !_keys || _s.lock.isVisible() || _nameOfferShowing) {
        return;
    }
    _s.lock.lockedAfterVerdict().then(base::continuationContext(), base::whileAlive(this, [this](bool locked) {
                                          // The view and lock are tested again after the wait. The
                                          // user's setting and the check for new content stand
                                          // before the clipboard is read, so its text is not
                                          // fetched when the scan is off or nothing changed.
                                          if (locked || !mounted() || !_s.flags.clipboardAutoDecrypt() ||
                                              !_s.clipboardScan.hasNewContent()) {
                                              return;
                                          }
                                          const QString text = _view->clipboardText().trimmed();
                                          if (text.isEmpty()) {
                                              return;
                                          }
                                          if (_s.clipboardScan.shouldProcess(text)) {
                                              // Passed as not from a link, and a text held at this
                                              // point keeps that mark until it is routed.
                                              routeIncomingText(text, false);
                                          }
                                      }));
}

// The tab on screen decides: a drop on the vault adds the files there and shows the card of the
// resulting record, while a drop on another tab goes to the choice of a recipient.
void MainShellState::onFilesDropped(const QStringList& paths)
{
    if (!_keys || paths.isEmpty()) {
        return;
    }
    if (shownTab() == ShellTab::vault) {
        log(QStringLiteral("vault drop: %1 file(s)").arg(paths.size()));
        _hooks.vault.addDroppedFiles(context(), paths)
            .then(base::continuationContext(), base::whileAlive(this, [this](const std::optional<QString>& record) {
                      if (record && mounted()) {
                          _hooks.vault.showRecordCard(context(), *record);
                      }
                  }));
        return;
    }
    _hooks.routeDroppedFilesOutsideChat(context(), *_keys, paths, [this](const QString& peer) { openChatWith(peer); });
}

// Handles leaving and coming back. Leaving publishes the passkey index once and tells the cloud
// sync; coming back polls for input, releases what was held and renews the offers.
void MainShellState::onLifecycle(Qt::ApplicationState lifecycle)
{
    // Read before the new state is stored. The has_value() test keeps a first report from counting
    // as leaving: inactive as the first state publishes nothing, active then inactive publishes
    // once, and a following hidden does not publish again.
    const bool wasResumed = resumedOrUnknown() && _lifecycle.has_value();
    _lifecycle = lifecycle;
    if (lifecycle != Qt::ApplicationActive) {
        if (wasResumed) {
            PasskeyPublishOptions options;
            options.justLeft = true;
            logFailures(_s.passkeys.publishIndex(options), this, QStringLiteral("passkey publish"));
        }
        _hooks.cloudSyncBackgrounded();
        return;
    }
    // Must follow the assignment above, since it reads _lifecycle to decide whether the app is in
    // the foreground.
    republishPasskeys();
    log(QStringLiteral("resumed: polling share/files inbox"));
    logFailures(_s.share.poll(), this, QStringLiteral("share poll"));
    logFailures(_s.files.poll(), this, QStringLiteral("files poll"));
    logFailures(flushDeferredInput(), this, QStringLiteral("deferred input"));
    scanClipboard();
    if (_s.updateCheck) {
        logFailures(_s.updateCheck->onUsed(), this, QStringLiteral("update check"));
    }
    requestOffers(kAllShellOffers);
}

// A count above zero means a lock is showing, so the passkey index is cleared. At zero it is
// published again and one thing is taken up: held files, else a held text, else the clipboard and
// the offers. The early returns keep offers from covering input the user is waiting for.
void MainShellState::onLockCountChanged(int count)
{
    if (count > 0) {
        logFailures(_s.passkeys.clearIndex(), this, QStringLiteral("passkey index clear"));
        return;
    }
    PasskeyPublishOptions foreground;
    foreground.foreground = true;
    logFailures(_s.passkeys.publishIndex(foreground), this, QStringLiteral("passkey publish"));
    if (_s.held.hasFiles()) {
        const QStringList files = _s.held.takeFiles();
        log(QStringLiteral("unlock: flushing %1 files").arg(files.size()));
        // The first file skips the handler, as the lock has just gone; the later ones are checked
        // again.
        logFailures(openFilesInOrder(files, false), this, QStringLiteral("held files"));
        return;
    }
    if (std::optional<HeldText> held = _s.held.takeText()) {
        routeIncomingText(held->text, held->fromLink);
        return;
    }
    scanClipboard();
    requestOffers(kAllShellOffers);
    logFailures(maybeOfferPasskeyProvider(), this, QStringLiteral("passkey provider offer"));
}

// Adds up the unread messages of the chats under the user's address, so counts of 2, 0 and 3 give
// 5. If the keys yield no address, the last count stays.
void MainShellState::refreshUnread()
{
    if (!_keys) {
        return;
    }
    QString own;
    try {
        own = _keys->address();
    } catch (const std::exception&) {
        return;
    }
    _s.chats.chats(own)
        .then(base::continuationContext(), base::whileAlive(this,
                                                            [this](const QList<ChatSummary>& chats) {
                                                                int sum = 0;
                                                                for (const ChatSummary& chat : chats) {
                                                                    sum += static_cast<int>(chat.unreadCount);
                                                                }
                                                                // Chat revisions can come often, and a redraw
                                                                // follows only when the sum really changed.
                                                                if (sum != _unread) {
                                                                    _unread = sum;
                                                                    emit changed();
                                                                }
                                                            }))
        .onFailed(base::continuationContext(), base::whileAlive(this, [this](const std::exception&) {
                      log(QStringLiteral("unread count failed: ") + errorText(std::current_exception()));
                  }));
}

// Needs no keys, so backup changes can update it before they are loaded. After a failure the badge
// keeps its last state.
void MainShellState::refreshBackupBadge()
{
    _s.backups.needsAttention()
        .then(base::continuationContext(), base::whileAlive(this,
                                                            [this](bool attention) {
                                                                if (attention != _backupAttention) {
                                                                    _backupAttention = attention;
                                                                    emit changed();
                                                                }
                                                            }))
        .onFailed(base::continuationContext(), base::whileAlive(this, [this](const std::exception&) {
                      log(QStringLiteral("backup badge failed: ") + errorText(std::current_exception()));
                  }));
}

void MainShellState::republishPasskeys()
{
    PasskeyPublishOptions options;
    // Counts as foreground only when the app is active, or not yet reported, and no lock is
    // visible.
    options.foreground = resumedOrUnknown() && !_s.lock.isVisible();
    logFailures(_s.passkeys.publishIndex(options), this, QStringLiteral("passkey publish"));
}

void MainShellState::takeChatRequest()
{
    // The value is looked at before it is taken, so a request that comes while there is no view
    // stays in its slot.
    if (!mounted() || !_s.chatNav.pendingOpen.value()) {
        return;
    }
    if (std::optional<QString> peer = _s.chatNav.pendingOpen.take()) {
        openChatWith(*peer);
    }
}

void MainShellState::takeVaultKindRequest()
{
    if (!mounted() || !_s.vaultRequests.pendingOpenKind.value()) {
        return;
    }
    if (std::optional<QString> kind = _s.vaultRequests.pendingOpenKind.take()) {
        // The vault is set to the kind before its tab comes forward, so the tab does not first
        // show its previous content.
        _hooks.vault.openKind(*kind);
        selectVaultUnlessCurrent();
    }
}

void MainShellState::takeVaultFolderRequest()
{
    if (!mounted() || !_s.vaultRequests.pendingOpen.value()) {
        return;
    }
    if (std::optional<QString> folder = _s.vaultRequests.pendingOpen.take()) {
        // Opening a folder by id takes time; the tab is switched when it is done, and only if the
        // view is still there.
        _hooks.vault.openFolderById(*folder).then(base::continuationContext(), base::whileAlive(this, [this]() {
                                                      if (mounted()) {
                                                          selectVaultUnlessCurrent();
                                                      }
                                                  }));
    }
}

// Brings waiting items to the vault: the root first if they ask for it, then the tab, then the
// save if it is wanted at once. Otherwise they stay waiting until the user pastes or clears them.
void MainShellState::onVaultIncoming()
{
    if (!mounted() || !_s.vaultIncoming.items()) {
        return;
    }
    if (_s.vaultIncoming.openRoot()) {
        _hooks.vault.goRoot();
    }
    selectVaultUnlessCurrent();
    if (_s.vaultIncoming.saveNow()) {
        _hooks.vault.saveIncoming(context()).then(base::continuationContext(),
                                                  base::whileAlive(this, [this](const std::optional<QString>& record) {
                                                      if (record && mounted()) {
                                                          _hooks.vault.showRecordCard(context(), *record);
                                                      }
                                                  }));
    }
}

// selectTab() on the tab already chosen would emit, save and ask for the passkey offer again, so
// that is skipped.
void MainShellState::selectVaultUnlessCurrent()
{
    if (_tab != ShellTab::vault) {
        selectTab(ShellTab::vault);
    }
}

void MainShellState::onBackupRevision()
{
    if (_s.flags.backupChangeCount() != 0 && _hooks.offers.cloudCopyCanShow()) {
        // Armed before the request, because the queue may run the offer as soon as it is asked
        // for.
        _s.flags.cloudCopy().setOfferArmed(true);
        requestOffers({ShellOffer::cloudCopy});
    }
}

// -- Offers

void MainShellState::requestOffers(const QList<ShellOffer>& offers)
{
    // The queue is made on the first request and reused after that. It gets three callbacks:
    // whether an offer may show now, how to show it, and where to report a failure.
    if (!mounted()) {
        return;
    }
    if (!_offers) {
        _offers = std::make_unique<OfferQueue<ShellOffer>>(
            [this]() { return shellOnTop(); }, [this](ShellOffer offer) { return showOffer(offer); },
            [this](const QString& failure) { log(QStringLiteral("offer failed: ") + failure); });
    }
    _offers->request(offers);
}

// Tells the queue whether an offer may appear: unlocked, still mounted and no other route on top.
// The order counts, since _view is used only after mounted() has passed.
QFuture<bool> MainShellState::shellOnTop()
{
    return _s.lock.lockedAfterVerdict().then(base::continuationContext(), base::whileAlive(this, [this](bool locked) {
                                                 return !locked && mounted() && _view->routeCurrent();
                                             }));
}

// Shows one offer and returns a future that lasts as long as the offer's own. An offer that no
// longer applies gives a finished future, so the queue can go on.
QFuture<void> MainShellState::showOffer(ShellOffer offer)
{
    if (!mounted()) {
        return QtFuture::makeReadyFuture();
    }
    QWidget* where = context();
    switch (offer) {
    case ShellOffer::update: {
        const fenwold::UpdateCheck* update = _s.updateCheck;
        // Tested at showing time, not at request time, because the build may have been dismissed
        // or a manual check begun while the offer waited in the queue.
        if (update && update->available() && !_hooks.offers.manualUpdateCheckRunning() &&
            update->shouldOffer(*update->available())) {
            return _hooks.offers.updateOffer(where);
        }
        return QtFuture::makeReadyFuture();
    }
    case ShellOffer::parlune:
        return _hooks.offers.parlune(where);
    case ShellOffer::cloudCopy:
        return _hooks.offers.cloudCopy(where);
    case ShellOffer::backupRefresh:
        return _hooks.offers.backupRefresh(where);
    case ShellOffer::cloudLegacy:
        return _hooks.offers.cloudLegacy(where);
    }
    return QtFuture::makeReadyFuture();
}

// Asks for a display name once, when none is set and the question was not asked before. It is the
// second start-up step, and the later ones wait for its answer.
QFuture<void> MainShellState::maybeOfferProfileName()
{
    if (!mounted() || _s.lock.isVisible() || _s.flags.displayName() || _s.flags.nameOfferAsked()) {
        return QtFuture::makeReadyFuture();
    }
    // Stored before the dialog opens, so a dismissed question or an app closed in the middle of it
    // does not bring it back at the next start.
    _s.flags.setNameOfferAsked();
    _nameOfferShowing = true;
    // The continuation takes the future itself, so it also runs when the dialog was cancelled.
    // Otherwise _nameOfferShowing would stay true and block the clipboard scan from then on.
    return _view->askProfileName().then(
        base::continuationContext(), base::whileAlive(this, [this](QFuture<std::optional<QString>> done) {
            _nameOfferShowing = false;
            const std::optional<QString> name = done.isCanceled() ? std::nullopt : done.result();
            // A name of spaces counts as no answer. Others are stored trimmed, so "  work "
            // becomes "work".
            if (name && !name->trimmed().isEmpty()) {
                _s.flags.setDisplayName(name->trimmed());
            }
        }));
}

// Called at start-up, on unlock and when the vault tab is chosen. The test of the shown tab lets
// the first two callers ask without knowing which tab is open.
QFuture<void> MainShellState::maybeOfferPasskeyProvider()
{
    if (!mounted() || !_keys || shownTab() != ShellTab::vault) {
        return QtFuture::makeReadyFuture();
    }
    return _hooks.offers.passkeyProvider(context());
}

} // namespace app
