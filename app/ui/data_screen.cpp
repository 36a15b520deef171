/*
 * Shows the storage figure, the data folder, restore, export and, when offered, the cloud copy
 * section. DataScreenState holds what the rows display and a busy flag; each change it announces
 * makes DataScreen::rebuild() replace the whole list. Export and import, whether started by a row
 * or a chord, pass through runExclusive(), which lets one flow run at a time and reloads the
 * figures before it frees the screen. The work is asynchronous, so callbacks hold guarded pointers
 * and do nothing to a screen or state that is gone.
 */
#include "app/ui/data_screen.h"

#include "app/generated/localizations_scope.h"
#include "app/utils/error_text.h"
#include "app/models/file_names.h"
#include "app/services/app_flags.h"
#include "app/services/backup_store.h"
#include "app/ui/app_icons.h"
#include "app/ui/shared_sheets.h"
#include "base/guarded_continuation.h"
#include "mosswick/src/desktop_window.h"
#include "mosswick/src/empty_states.h"
#include "mosswick/src/files/file_helpers.h"
#include "mosswick/src/settings_rows.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace app {

namespace {

constexpr int kListMaxWidth = 640;
constexpr int kCloudSectionGap = 16;
constexpr int kDotGap = 8;

// The key pill of a chord, with the pulsing dot in front when asked.
QWidget* chordTrailing(const QString& key, bool dot)
{
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kDotGap);
    if (dot) {
        auto* pulsing =
            new mosswick::PulsingDot({.size = 8, .color = std::nullopt, .borderColor = std::nullopt, .pulse = true});
        pulsing->setObjectName(QStringLiteral("backupDot"));
        row->addWidget(pulsing, 0, Qt::AlignVCenter);
    }
    row->addWidget(new mosswick::HotkeyPill(QStringLiteral("Ctrl+") + key), 0, Qt::AlignVCenter);
    return holder;
}

} // namespace

// -- The open chord's slot

void DataScreenImportSlot::set(QObject* owner, std::function<void()> run)
{
    // The latest owner replaces an earlier one without asking it.
    _owner = owner;
    _run = std::move(run);
}

void DataScreenImportSlot::clear(const QObject* owner)
{
    // Only the current owner can empty the slot. If a new screen registers before the old one is
    // destroyed, the old one's destructor leaves the new callback in place.
    if (_owner == owner) {
        _owner = nullptr;
        _run = nullptr;
    }
}

bool DataScreenImportSlot::run() const
{
    // False tells the caller that nobody took the chord.
    if (!_owner || !_run) {
        return false;
    }
    _run();
    return true;
}

// -- State

DataScreenState::DataScreenState(ArchiveStore& archive, BackupStore& backups, AppFlags& flags, QObject* parent)
    : QObject(parent), _archive(&archive), _backups(&backups)
{
    // A backup change rereads everything, while a cloud copy change can only alter the dot, so the
    // archive is not measured again for it.
    connect(&flags.backupRevision(), &Revision::changed, this, [this]() { (void)reload(); });
    connect(&flags.cloudCopy().revision(), &Revision::changed, this, [this]() { (void)refreshBackupDot(); });
}

QFuture<void> DataScreenState::reload()
{
    // Numbers this reload so that overlapping ones cannot apply stale figures: if reload 1
    // finishes after reload 2 has started, 1 no longer equals the counter and its result is
    // dropped.
    const int generation = ++_generation;
    if (!_archive || !_backups) {
        return QtFuture::makeReadyFuture();
    }
    // Holds the first step's figures until the second step has the dot, so both are applied
    // together and the list is rebuilt once.
    auto stats = std::make_shared<ArchiveStats>();
    QPointer<BackupStore> backups = _backups;
    return _archive->stats()
        .then(base::continuationContext(),
              [stats, backups](const ArchiveStats& read) {
                  *stats = read;
                  return backups ? backups->needsAttention() : QtFuture::makeReadyFuture(false);
              })
        .unwrap()
        .then(base::continuationContext(), base::whileAlive(this, [this, stats, generation](bool attention) {
                  if (generation != _generation) {
                      return; // a later reload applies its own
                  }
                  _stats = *stats;
                  _backupDot = attention;
                  emit changed();
              }));
}

QFuture<void> DataScreenState::refreshBackupDot()
{
    if (!_backups) {
        return QtFuture::makeReadyFuture();
    }
    return _backups->needsAttention().then(base::continuationContext(),
                                           base::whileAlive(this, [this](bool attention) {
                                               // Each changed() rebuilds the list, so an unchanged
                                               // answer stays silent.
                                               if (attention != _backupDot) {
                                                   _backupDot = attention;
                                                   emit changed();
                                               }
                                           }));
}

void DataScreenState::setBusy(bool busy)
{
    if (_busy != busy) {
        _busy = busy;
        emit changed();
    }
}

QFuture<void> DataScreenState::runExclusive(std::function<QFuture<bool>()> flow)
{
    // A second flow is dropped, not queued, and its caller gets a finished future. The chords rely
    // on this, since they do not test the busy flag themselves.
    if (_busy) {
        return QtFuture::makeReadyFuture();
    }
    setBusy(true);
    QFuture<bool> running;
    try {
        running = flow();
    } catch (...) {
        // A flow may throw before it returns a future. Turning that into a failed future sends it
        // down the same path, which clears the busy flag.
        running = QtFuture::makeExceptionalFuture<bool>(std::current_exception());
    }
    QPointer<DataScreenState> self(this);
    return running
        .then(base::continuationContext(),
              [self](QFuture<bool> done) {
                  // Taking the future instead of its value makes this step run after a failure as
                  // well; waitForFinished() rethrows the stored exception, which is kept until the
                  // reload is over. The flow's bool is not looked at: the figures are reread
                  // either way.
                  std::exception_ptr failure;
                  try {
                      done.waitForFinished();
                  } catch (...) {
                      failure = std::current_exception();
                  }
                  if (!self) {
                      return failure ? QtFuture::makeExceptionalFuture(failure) : QtFuture::makeReadyFuture();
                  }
                  // The flag falls only after the reload, so rows stay blocked until the new
                  // figures are in. This step also runs when the reload failed, otherwise the
                  // screen would stay busy.
                  return self->reload().then(base::continuationContext(), [self, failure](QFuture<void> reloaded) {
                      if (self) {
                          self->setBusy(false);
                      }
                      // The flow's own failure goes first; a failed reload is reported by the line
                      // below only if the flow succeeded.
                      if (failure) {
                          std::rethrow_exception(failure);
                      }
                      reloaded.waitForFinished();
                  });
              })
        .unwrap();
}

// -- Screen

DataScreen::DataScreen(DataScreenServices services, QWidget* parent)
    : QWidget(parent), _s(std::move(services)),
      _state(new DataScreenState(_s.archive, _s.flows.backups, _s.flows.flags, this))
{
    setObjectName(QStringLiteral("DataScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    connect(_state, &DataScreenState::changed, this, &DataScreen::rebuild);
    QPointer<DataScreen> self(this);
    _saveChord = _s.saveShortcuts.add([self]() {
        if (self) {
            (void)self->exportBackup();
        }
    });
    _s.importSlot.set(this, [self]() {
        if (self) {
            (void)self->importBackup();
        }
    });
}

void DataScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Built once it stands in its window, whose catalogue it reads.
    if (!_content) {
        // The list appears at once with the state's initial figures, and the reload then rebuilds
        // it with the real ones. Later shows skip both, as the content exists.
        rebuild();
        (void)_state->reload();
    }
}

DataScreen::~DataScreen()
{
    _s.importSlot.clear(this);
}

QFuture<void> DataScreen::exportBackup()
{
    QPointer<DataScreen> self(this);
    const BackupFlowServices flows = _s.flows;
    // The flow services are captured by value, so the running flow does not read them from a
    // screen that may be destroyed meanwhile.
    return _state->runExclusive([self, flows]() {
        return self ? app::exportBackup(self, flows) : QtFuture::makeReadyFuture(false);
    });
}

QFuture<void> DataScreen::importBackup()
{
    QPointer<DataScreen> self(this);
    const BackupFlowServices flows = _s.flows;
    return _state->runExclusive([self, flows]() {
        return self ? importBackupWithSourceChoice(self, flows) : QtFuture::makeReadyFuture(false);
    });
}

void DataScreen::openStorageUsage()
{
    if (_state->busy()) {
        return;
    }
    // Guards the state, not the screen, because only the state is used afterwards. The figures are
    // reread so that a change made in the storage view reaches the row.
    QPointer<DataScreenState> state(_state);
    (void)showStorageUsage(this, _s.storage).then(base::continuationContext(), [state]() {
        if (state) {
            (void)state->reload();
        }
    });
}

void DataScreen::openDataFolder()
{
    // Covers both reading the root and revealing it; a throw from either is logged with its trace
    // and shown as an error sheet.
    try {
        const QString root = _s.archive.root();
        if (_s.revealFolder) {
            _s.revealFolder(root);
        } else {
            mosswick::revealInFileManager(root);
        }
    } catch (...) {
        qDebug().noquote() << kOpenDataFolderFailed + errorTextWithTrace(std::current_exception());
        (void)showErrorSheet(this, l10n(this)->fileOpenFailed());
    }
}

void DataScreen::rebuild()
{
    if (_content) {
        if (_cloudSection) {
            // The cloud section outlives the list around it. Moving it to the screen keeps it from
            // being deleted with the old content, so it is carried over instead of created anew.
            _cloudSection->setParent(this);
        }
        // Deletion is deferred because this can run inside a tap on one of the old rows: the tap
        // starts a flow, setBusy() emits changed(), and that calls rebuild() before the row's
        // handler has returned. Hiding takes the old list out of view at once.
        _content->hide();
        _content->deleteLater();
    }
    const auto texts = l10n(this);
    QPointer<DataScreen> self(this);
    // Wraps a method as a row's action and tests the busy flag at the moment of the tap, not when
    // the row is built.
    const auto tap = [self](void (DataScreen::*action)()) {
        return [self, action]() {
            if (self && !self->_state->busy()) {
                (self.data()->*action)();
            }
        };
    };
    std::vector<QWidget*> rows;

    mosswick::SettingsListRow::Options used;
    used.title = texts->storageUsedOnDevice();
    used.value = formatFileSize(_state->stats().bytes);
    used.icon = icons::storage();
    used.chevron = true;
    used.onTap = tap(&DataScreen::openStorageUsage);
    rows.push_back(new mosswick::SettingsListRow(std::move(used)));
    rows.back()->setObjectName(QStringLiteral("dataStorageUsed"));

    mosswick::SettingsListRow::Options folder;
    folder.title = texts->openDataFolder();
    folder.icon = icons::folderOpen();
    // No busy test here: opening the folder stays possible while a flow runs.
    folder.onTap = [self]() {
        if (self) {
            self->openDataFolder();
        }
    };
    rows.push_back(new mosswick::SettingsListRow(std::move(folder)));
    rows.back()->setObjectName(QStringLiteral("dataOpenFolder"));

    mosswick::SettingsListRow::Options restore;
    restore.title = texts->restoreFromBackup();
    restore.icon = icons::settingsBackupRestore();
    restore.trailing = chordTrailing(QStringLiteral("O"), false);
    restore.onTap = [self]() {
        if (self && !self->_state->busy()) {
            (void)self->importBackup();
        }
    };
    rows.push_back(new mosswick::SettingsListRow(std::move(restore)));
    rows.back()->setObjectName(QStringLiteral("dataRestore"));

    mosswick::SettingsListRow::Options save;
    save.title = texts->backupExportAction();
    save.icon = icons::saveAlt();
    // The dot sits on the export row, the action it calls for; a change of the flag reaches it
    // through the next rebuild.
    save.trailing = chordTrailing(QStringLiteral("S"), _state->backupDot());
    save.onTap = [self]() {
        if (self && !self->_state->busy()) {
            (void)self->exportBackup();
        }
    };
    rows.push_back(new mosswick::SettingsListRow(std::move(save)));
    rows.back()->setObjectName(QStringLiteral("dataExport"));

    std::vector<QWidget*> children;
    for (QWidget* row : rows) {
        // Dividers go between rows only, so four rows get three.
        if (!children.empty()) {
            children.push_back(mosswick::settingsSectionDivider(true));
        }
        children.push_back(row);
    }
    _content = new QWidget;
    _content->setMaximumWidth(kListMaxWidth);
    auto* column = new QVBoxLayout(_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(mosswick::listSection(children));
    if (_s.cloud) {
        if (!_cloudSection) {
            _cloudSection = new CloudCopySection(*_s.cloud);
        }
        column->addSpacing(kCloudSectionGap);
        column->addWidget(_cloudSection);
        // Changing a widget's parent hides it, so a section carried over from the old content has
        // to be shown again.
        _cloudSection->show();
    }
    // Takes the spare height, which keeps the sections at the top.
    column->addStretch(1);
    layout()->addWidget(_content);
}

} // namespace app
