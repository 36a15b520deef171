/*
 * Shows how much room the profile's files take and lets the user open or delete a listed entry or
 * clear the orphans. A state object reads the report, the contacts and the folders one after
 * another and announces them with a single changed signal. The screen answers that signal by
 * building its whole content anew from the state, so no row is updated in place. A deletion goes
 * from a confirming sheet to the state, which stays busy until the report has been read again.
 * Callbacks that answer later hold guarded pointers and their own copy of the entry, because the
 * screen or its rows may be gone by then.
 */
#include "app/ui/storage_usage_screen.h"

#include "app/generated/localizations_scope.h"
#include "app/utils/error_text.h"
#include "app/models/file_names.h"
#include "app/services/secure_store.h"
#include "app/services/shell_requests.h"
#include "app/services/vault_store.h"
#include "app/ui/app_icons.h"
#include "app/ui/chat/chat_style.h"
#include "app/ui/shared_sheets.h"
#include "app/ui/vault/vault_presenters.h"
#include "base/guarded_continuation.h"
#include "mosswick/src/app_screen_bar.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/navigator.h"
#include "mosswick/src/settings_rows.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/sheet_menus.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/surface_painting.h"
#include "mosswick/src/theme.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace app {

namespace {

constexpr int kSectionGap = 6;
constexpr double kSpinnerSize = 36;
constexpr double kSpinnerStroke = 4;

void log(const QString& line)
{
    qDebug().noquote() << line;
}

// Dividers go between rows only, never before the first or after the last: three rows become five
// children, a single row stays alone.
QWidget* group(const std::vector<QWidget*>& rows)
{
    std::vector<QWidget*> children;
    for (QWidget* row : rows) {
        if (!children.empty()) {
            children.push_back(mosswick::settingsSectionDivider(true));
        }
        children.push_back(row);
    }
    return mosswick::listSection(children);
}

// The object name is read as Latin-1, so the callers pass plain ASCII names. The row gets no tap
// handler and only displays its size.
QWidget* sizeRow(const QString& title, std::int64_t bytes, bool danger, const char* name)
{
    mosswick::SettingsListRow::Options o;
    o.title = title;
    o.value = formatFileSize(bytes);
    o.danger = danger;
    auto* row = new mosswick::SettingsListRow(std::move(o));
    row->setObjectName(QString::fromLatin1(name));
    return row;
}

const mosswick::Icon& entryIcon(StorageEntryKind kind)
{
    // There is no default case, so a compiler can warn when a new kind is added. Chat files break
    // out to the shared return below, which also serves a value outside the enumeration.
    switch (kind) {
    case StorageEntryKind::orphan:
        return icons::linkOff();
    case StorageEntryKind::vaultFile:
        return vaultKindIcon(QStringLiteral("file"));
    case StorageEntryKind::chatFile:
        break;
    }
    return icons::attachFile();
}

} // namespace

// -- State

StorageUsageState::StorageUsageState(StorageUsageServices services, QObject* parent)
    : QObject(parent), _s(std::move(services))
{}

// Nothing is sorted here: the list is the front of the report's own order. With 120 entries mid()
// gives the first 50, with 12 it gives all 12, and without a report the result is empty.
QList<StorageEntry> StorageUsageState::listed() const
{
    return _report ? _report->entries.mid(0, kStorageListedEntries) : QList<StorageEntry>();
}

// Each read starts when the one before has answered, and only the last step touches the members.
// That step catches a failed read, so while this object lives the returned future completes
// normally and callers can chain on it without handling the error.
QFuture<void> StorageUsageState::reload()
{
    // Each call takes the next number and the last step compares it. If reload 1 is still reading
    // when reload 2 starts, the counter stands at 2 and the answer of 1 is dropped, whichever of
    // them arrives first.
    const int generation = ++_generation;
    struct Loaded
    {
        StorageReport report;
        QList<Contact> contacts;
        QList<VaultFolder> folders;
    };
    // The steps share this holder so that a half-read set never reaches the members: a new report
    // is not shown with the contacts or folders of an older one.
    auto loaded = std::make_shared<Loaded>();
    QPointer<SecureStore> store(&_s.secureStore);
    QPointer<VaultStore> vault(&_s.vault);
    return _s.reporter.buildStorageReport()
        .then(base::continuationContext(),
              [loaded, store](const StorageReport& report) {
                  loaded->report = report;
                  // The services are held as references, which cannot tell whether their object
                  // still lives; the guarded pointer can. The exception skips the next read and
                  // surfaces in the last step.
                  if (!store) {
                      throw base::CancelledError(QString::fromLatin1(base::kOwnerGoneMessage));
                  }
                  return store->loadContacts();
              })
        .unwrap()
        .then(base::continuationContext(),
              [loaded, vault](const QList<Contact>& contacts) {
                  loaded->contacts = contacts;
                  if (!vault) {
                      throw base::CancelledError(QString::fromLatin1(base::kOwnerGoneMessage));
                  }
                  return vault->folders();
              })
        .unwrap()
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this, loaded, generation](QFuture<QList<VaultFolder>> folders) {
                                   // This step takes the future rather than its value, so it also
                                   // runs after a failure. Calling result() then rethrows the
                                   // error of whichever read failed.
                                   try {
                                       loaded->folders = folders.result();
                                   } catch (...) {
                                       // The walk failed: the screen keeps showing that it loads.
                                       log(QStringLiteral("[StorageReport] report failed: ") +
                                           errorTextWithTrace(std::current_exception()));
                                       // The members stay as they were. A report from an earlier
                                       // reload therefore remains on screen, and the spinner stays
                                       // only when no load has succeeded yet.
                                       return;
                                   }
                                   if (generation != _generation) {
                                       return;
                                   }
                                   _report = loaded->report;
                                   _contacts = loaded->contacts;
                                   // Inserting alone would keep folders that have since left the
                                   // vault, so the map is emptied first.
                                   _folders.clear();
                                   for (const VaultFolder& folder : loaded->folders) {
                                       _folders.insert(folder.id(), folder);
                                   }
                                   // Emitted last, because the screen rebuilds inside this call
                                   // and reads the report, the contacts and the folders at once.
                                   emit changed();
                               }));
}

// The signal goes out only on a real change, since each one makes the screen rebuild its content.
void StorageUsageState::setBusy(bool busy)
{
    if (_busy != busy) {
        _busy = busy;
        emit changed();
    }
}

// Runs the work with the busy flag up, then reloads, then lowers the flag. On success the screen
// rebuilds three times: when the flag rises, when the new report arrives, and when the flag falls.
// When the work fails there is no reload and the old report stays.
QFuture<void> StorageUsageState::whileBusy(std::function<QFuture<void>()> work)
{
    setBusy(true);
    QFuture<void> done;
    try {
        done = work();
    } catch (...) {
        // Work that throws before it returns a future is turned into a failed future, so that both
        // kinds of failure take the path below and the busy flag is lowered.
        done = QtFuture::makeExceptionalFuture(std::current_exception());
    }
    return done
        .then(base::continuationContext(), base::whileAlive(this, [this](QFuture<void> finished) {
                  const auto settle = [this]() { setBusy(false); };
                  try {
                      // The future has already finished here, so this does not block; it is called
                      // to rethrow a stored exception.
                      finished.waitForFinished();
                  } catch (...) {
                      settle();
                      throw; // the store's failure passes to the caller
                  }
                  // The flag falls only after the reload. Lowered earlier, it would let the user
                  // tap a row for an entry that has just been deleted.
                  return reload().then(base::continuationContext(), base::whileAlive(this, settle));
              }))
        .unwrap();
}

QFuture<void> StorageUsageState::deleteEntry(const StorageEntry& entry)
{
    QPointer<StorageReporter> reporter(&_s.reporter);
    return whileBusy([reporter, entry]() {
        return reporter ? reporter->deleteStorageEntry(entry) : QtFuture::makeReadyFuture();
    });
}

QFuture<void> StorageUsageState::deleteOrphans()
{
    // A copy of the list, so the chain keeps its own entries even if the report is replaced while
    // it runs.
    const QList<StorageEntry> orphans = _report ? _report->orphans() : QList<StorageEntry>();
    // Without orphans the call ends before the busy flag is touched, so there is neither a rebuild
    // nor a reload.
    if (orphans.isEmpty()) {
        return QtFuture::makeReadyFuture();
    }
    QPointer<StorageReporter> reporter(&_s.reporter);
    return whileBusy([reporter, orphans]() {
        // One after another, in the list's order.
        QFuture<void> chain = QtFuture::makeReadyFuture();
        for (const StorageEntry& orphan : orphans) {
            // Each link starts its deletion only when the one before has succeeded. These
            // continuations take no future, so a failure skips the remaining orphans and comes out
            // at the end of the chain. With orphans A, B and C, a failure at B leaves C untouched.
            chain = chain
                        .then(base::continuationContext(),
                              [reporter, orphan]() {
                                  return reporter ? reporter->deleteStorageEntry(orphan) : QtFuture::makeReadyFuture();
                              })
                        .unwrap();
        }
        return chain;
    });
}

// -- Screen

StorageUsageScreen::StorageUsageScreen(StorageUsageServices services, bool inSheet, QWidget* parent)
    : QWidget(parent), _state(new StorageUsageState(std::move(services), this)), _inSheet(inSheet)
{
    setObjectName(QStringLiteral("StorageUsageScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The constructor builds no content itself; the layout stays empty until the first show event
    // or the first change of the state.
    connect(_state, &StorageUsageState::changed, this, &StorageUsageScreen::rebuild);
}

void StorageUsageScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Built once it stands in its window, whose catalogue it reads.
    if (!_content) {
        // The content is built before the reload starts, so the spinner is visible while it runs.
        // Later show events find the content in place and neither rebuild nor reload.
        rebuild();
        (void)_state->reload();
    }
}

// Needs a loaded report, which it dereferences without a check; rebuild() calls it only on the
// branch where one exists.
QWidget* StorageUsageScreen::usedSection()
{
    const auto texts = l10n(this);
    const StorageReport& report = *_state->report();
    std::vector<QWidget*> rows{sizeRow(texts->tabChats(), report.chatBytes, false, "storageChats"),
                               sizeRow(texts->tabVault(), report.vaultBytes, false, "storageVault")};
    // The orphan row and the delete button below depend on the same sum, so they appear and
    // disappear together.
    if (report.orphanBytes > 0) {
        rows.push_back(sizeRow(texts->storageOrphans(), report.orphanBytes, true, "storageOrphans"));
    }
    rows.push_back(sizeRow(texts->storageService(), report.serviceBytes, false, "storageService"));
    rows.push_back(sizeRow(texts->storageTotal(), report.totalBytes(), false, "storageTotal"));
    auto* section = new QWidget;
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(mosswick::listSectionHeader(texts->storageUsedOnDevice()));
    column->addWidget(group(rows));
    if (report.orphanBytes > 0) {
        QPointer<StorageUsageScreen> self(this);
        auto* button = new mosswick::SecondaryButton(texts->storageDeleteOrphans(), [self]() {
            if (self) {
                self->confirmDeleteOrphans();
            }
        });
        button->setObjectName(QStringLiteral("storageDeleteOrphans"));
        button->setColor(QColor::fromRgba(kStorageDanger));
        // Reading the flag once is enough, because a change of it rebuilds the section and creates
        // this button again.
        button->setEnabled(!_state->busy());
        auto* holder = new QWidget;
        auto* row = new QHBoxLayout(holder);
        row->setContentsMargins(12, 12, 12, 0);
        row->addWidget(button);
        column->addWidget(holder);
    }
    return section;
}

QWidget* StorageUsageScreen::largestSection()
{
    const auto texts = l10n(this);
    std::vector<QWidget*> rows;
    QPointer<StorageUsageScreen> self(this);
    for (const StorageEntry& entry : _state->listed()) {
        mosswick::SettingsListRow::Options o;
        o.title = entry.name;
        o.icon = entryIcon(entry.kind);
        o.value = formatFileSize(entry.size);
        switch (entry.kind) {
        case StorageEntryKind::orphan:
            o.subtitle = texts->storageOrphanSubtitle();
            o.danger = true;
            break;
        case StorageEntryKind::vaultFile:
            o.subtitle = vaultFolderPathLabel(*texts, _state->folders(), entry.folderId);
            break;
        case StorageEntryKind::chatFile:
            o.subtitle = chatTitle(_state->contacts(), entry.peer.value_or(QString()));
            break;
        }
        // The entry is captured by value, since a reload may replace the report while the row
        // still exists. The busy flag is read at the tap rather than when the row is built.
        o.onTap = [self, entry]() {
            if (self && !self->_state->busy()) {
                self->openMenu(entry);
            }
        };
        auto* row = new mosswick::SettingsListRow(std::move(o));
        row->setObjectName(QStringLiteral("storageEntry"));
        rows.push_back(row);
    }
    auto* section = new QWidget;
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(mosswick::listSectionHeader(texts->storageLargest()));
    column->addWidget(group(rows));
    return section;
}

// Replaces everything below the screen's own layout. It is called for the first show and for each
// change of the state, so the scroll area, and with it the scroll position, starts afresh each
// time.
void StorageUsageScreen::rebuild()
{
    if (_content) {
        // The old content may hold the button or row whose handler led here, so it is deleted
        // later, from the event loop. Hiding it first takes it out of the layout's space until
        // then.
        _content->hide();
        _content->deleteLater();
    }
    const auto texts = l10n(this);
    _content = new QWidget;
    auto* column = new QVBoxLayout(_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (_inSheet) {
        QPointer<StorageUsageScreen> self(this);
        const auto close = [self]() {
            if (self) {
                emit self->closeRequested();
            }
        };
        mosswick::SheetTitleBar::Options bar;
        bar.title = texts->storageUsageTitle();
        bar.actionIcon = mosswick::icons::check();
        bar.onAction = close;
        column->addWidget(new mosswick::SheetTitleBar(std::move(bar)));
    } else {
        column->addWidget(mosswick::appBarInColumn(mosswick::appScreenBar(texts->storageUsageTitle())));
    }
    if (!_state->report()) {
        auto* spinner = new mosswick::CircularSpinner(kSpinnerSize, kSpinnerStroke);
        spinner->setObjectName(QStringLiteral("storageLoading"));
        column->addStretch(1);
        column->addWidget(spinner, 0, Qt::AlignCenter);
        column->addStretch(1);
    } else {
        auto* list = new QWidget;
        // The spacers on both sides centre the list once it reaches its greatest width. In a row
        // 1000 pixels wide the list takes 640 and each spacer 180; in a row of 500 the list takes
        // it all.
        list->setMaximumWidth(kStorageListMaxWidth);
        auto* sections = new QVBoxLayout(list);
        sections->setContentsMargins(0, 8, 0, 16);
        sections->setSpacing(kSectionGap);
        sections->addWidget(usedSection());
        // An empty report gets no second section, which would otherwise be a header above an empty
        // group.
        if (!_state->report()->entries.isEmpty()) {
            sections->addWidget(largestSection());
        }
        sections->addStretch(1);
        auto* holder = new QWidget;
        auto* row = new QHBoxLayout(holder);
        row->setContentsMargins(0, 0, 0, 0);
        row->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
        row->addWidget(list, 1);
        row->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
        auto* scroll = new QScrollArea;
        scroll->setObjectName(QStringLiteral("storageScroll"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setWidget(holder);
        scroll->viewport()->setAutoFillBackground(false);
        // This has to follow setWidget(), which turns the background filling of its widget on. Set
        // earlier, it would be undone and the holder would paint over what lies behind the list.
        holder->setAutoFillBackground(false);
        column->addWidget(scroll, 1);
    }
    layout()->addWidget(_content);
}

void StorageUsageScreen::openMenu(const StorageEntry& entry)
{
    const auto texts = l10n(this);
    std::vector<QWidget*> items;
    const auto item = [](const mosswick::Icon& icon, const QString& label, StorageEntryAction action, bool danger) {
        mosswick::AppBottomSheetMenuItem::Options o;
        o.icon = icon;
        o.label = label;
        // The choice travels through the sheet as a plain int in a QVariant, matching the int that
        // the sheet is asked for below, and is cast back to the enumeration there.
        o.result = QVariant::fromValue(static_cast<int>(action));
        o.danger = danger;
        auto* widget = new mosswick::AppBottomSheetMenuItem(o);
        widget->setObjectName(label);
        return widget;
    };
    // An orphan matches neither branch, so its menu offers deletion alone.
    if (entry.kind == StorageEntryKind::chatFile) {
        items.push_back(item(mosswick::icons::chat(), texts->goToMessageAction(), StorageEntryAction::open, false));
    } else if (entry.kind == StorageEntryKind::vaultFile) {
        items.push_back(item(mosswick::icons::key(), texts->storageOpenRecord(), StorageEntryAction::open, false));
    }
    items.push_back(
        item(mosswick::icons::deleteOutline(), texts->deleteAction(), StorageEntryAction::remove, true));
    auto* menu = new mosswick::AppBottomSheetMenu(items);
    menu->setObjectName(QStringLiteral("storageEntryMenu"));
    QPointer<StorageUsageScreen> self(this);
    (void)mosswick::showAppBottomSheet<int>(this, [menu](QWidget*) { return menu; })
        .then(base::continuationContext(), [self, entry](const std::optional<int>& chosen) {
            // An empty choice means the sheet closed without a pick. The screen may also have gone
            // while the sheet was open.
            if (!self || !chosen) {
                return;
            }
            if (static_cast<StorageEntryAction>(*chosen) == StorageEntryAction::open) {
                self->open(entry);
            } else {
                self->confirmDelete(entry);
            }
        });
}

void StorageUsageScreen::open(const StorageEntry& entry)
{
    const StorageUsageServices& s = _state->services();
    // A vault file without a record id, or services without a card function, also fails the second
    // condition below, so the call then does nothing.
    if (entry.kind == StorageEntryKind::vaultFile && entry.recordId && s.showRecordCard) {
        QPointer<StorageUsageState> state(_state);
        (void)s.showRecordCard(this, *entry.recordId).then(base::continuationContext(), [state]() {
            // The record may have been changed or deleted in its card, so the report is read again
            // once the card closes.
            if (state) {
                (void)state->reload();
            }
        });
        return;
    }
    if (entry.kind == StorageEntryKind::chatFile && entry.peer && entry.messageId) {
        s.highlight.request(*entry.messageId, *entry.peer);
        s.chatNav.requestOpen(*entry.peer);
        // Popping comes last because it may take this screen away; nothing below it uses the
        // object.
        mosswick::Navigator::rootOf(this).popToFirst();
    }
}

void StorageUsageScreen::confirmDelete(const StorageEntry& entry)
{
    const auto texts = l10n(this);
    YesNoOptions options;
    options.message = texts->storageDeleteFileMessage(entry.name, formatFileSize(entry.size));
    options.icon = mosswick::icons::deleteOutline();
    options.confirmColor = QColor::fromRgba(kStorageDanger);
    QPointer<StorageUsageScreen> self(this);
    (void)showYesNoSheet(this, texts->storageDeleteFileQuestion(), std::move(options))
        .then(base::continuationContext(), [self, entry](const std::optional<bool>& yes) {
            // Comparing the optional with true covers both refusals at once: an answer of no, and
            // a sheet closed without an answer.
            if (yes == true && self) {
                (void)self->_state->deleteEntry(entry).then(base::continuationContext(), [](QFuture<void> done) {
                    // The continuation takes the future so that it runs after a failure too.
                    // Without this the error would stay unseen in the discarded result.
                    try {
                        done.waitForFinished();
                    } catch (...) {
                        log(QStringLiteral("[StorageReport] delete failed: ") + errorTextWithTrace(std::current_exception()));
                    }
                });
            }
        });
}

void StorageUsageScreen::confirmDeleteOrphans()
{
    // Guards the dereference of the report below and avoids asking about zero files.
    if (!_state->report() || _state->report()->orphans().isEmpty()) {
        return;
    }
    const auto texts = l10n(this);
    const StorageReport& report = *_state->report();
    YesNoOptions options;
    options.message = texts->storageDeleteOrphansMessage(report.orphans().size(), formatFileSize(report.orphanBytes));
    options.icon = icons::linkOff();
    options.confirmColor = QColor::fromRgba(kStorageDanger);
    QPointer<StorageUsageScreen> self(this);
    (void)showYesNoSheet(this, texts->storageDeleteOrphansQuestion(), std::move(options))
        .then(base::continuationContext(), [self](const std::optional<bool>& yes) {
            if (yes == true && self) {
                (void)self->_state->deleteOrphans();
            }
        });
}

// Both ways give a future that completes on closing. The services are copied into the screen, but
// the copy still holds references, so the objects behind them must outlive it.
QFuture<void> showStorageUsage(QWidget* context, const StorageUsageServices& services)
{
    if (mosswick::twoPaneLayout(context)) {
        return mosswick::showCenteredSheetDialog(context,
                                                 [services](QWidget*) -> QWidget* {
                                                     auto* screen = new StorageUsageScreen(services, true);
                                                     // The screen only asks to be closed; the sheet
                                                     // around it is closed here. The page form below has
                                                     // no such connection, as it emits no close request.
                                                     QObject::connect(screen, &StorageUsageScreen::closeRequested,
                                                                      screen, [screen]() { mosswick::closeSheet(screen); });
                                                     return screen;
                                                 })
            .then([](const std::optional<QVariant>&) {});
    }
    // A QPromise can only be moved, while the completion callback may need to be copied, so the
    // promise is held by a shared pointer.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    auto* route = new mosswick::PageRoute(new StorageUsageScreen(services, false));
    route->setCompletion([promise](const QVariant&) { promise->finish(); });
    mosswick::Navigator* navigator = mosswick::Navigator::of(context);
    (navigator ? *navigator : mosswick::Navigator::rootOf(context)).push(route);
    return promise->future();
}

} // namespace app
