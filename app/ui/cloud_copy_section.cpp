/*
 * Shows and drives the cloud copy settings. Actions write to the flags or call the sync service; a
 * change of the flags' revision leads to reload, which copies the flags into `_state`, while sync
 * signals lead straight to rebuild, which replaces all the rows. The busy mark and the storage id
 * do not come from the flags, so they are set separately and carried across reloads. The longer
 * actions are coroutines that can outlive the section, so they hold a QPointer and check it after
 * waiting.
 */
#include "app/ui/cloud_copy_section.h"

#include "app/generated/app_localizations.h"
#include "app/generated/localizations_scope.h"
#include "app/services/app_flags.h"
#include "app/services/cloud_store.h"
#include "app/services/cloud_sync_service.h"
#include "app/ui/app_icons.h"
#include "app/ui/cloud_refresh.h"
#include "app/ui/external_links.h"
#include "app/ui/shared_sheets.h"
#include "app/ui/vault/vault_record_fields.h"

#include "base/future_coroutine.h"
#include "base/futures.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/settings_rows.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace app {

namespace {

constexpr QRgb kDestructiveColor = 0xFFDE3B3B;
const QLatin1String kStorageIdFailed{"[CloudCopy] storage id: "};

// A widget outside a localizations scope falls back to English, so the time in the last-sync row
// can still be formatted.
QString localeNameOf(const QWidget* context)
{
    if (const LocalizationsScope* scope = LocalizationsScope::find(context)) {
        return scope->locale().toString();
    }
    return QStringLiteral("en");
}

// Asks first, then switches the copy off, deletes the cloud data and resets the sync state, in
// that order. The texts are fetched before the first wait because the section may be gone by the
// time they are needed.
base::Async<void> runDeletion(QPointer<CloudCopySection> self, CloudCopyUiServices ui)
{
    const auto texts = l10n(self);
    mosswick::ConfirmSheetOptions options;
    options.title = texts->cloudCopyDelete();
    options.message = texts->cloudCopyDeleteConfirm();
    options.confirmColor = QColor::fromRgba(kDestructiveColor);
    QFuture<std::optional<bool>> asking =
        mosswick::showAppConfirmBottomSheet(self, texts->cancel(), texts->deleteAction(), std::move(options));
    const std::optional<bool> answer = co_await base::awaitFuture(asking);
    // A sheet closed without an answer gives an empty optional, which is not equal to true and so
    // counts as a cancel.
    if (answer != true || !self) {
        co_return;
    }
    // The copy is off before the deletion begins and stays off if it fails. In that case the sync
    // state is not reset, so a recorded last sync still makes rebuild offer the delete row for
    // another try.
    ui.flags.cloudCopy().setEnabled(false);
    try {
        co_await base::awaitWhileAlive(&ui.sync, ui.sync.deleteAll());
        ui.flags.cloudCopy().resetSyncState();
    } catch (...) {
        if (self) {
            (void)showErrorSheet(self, cloudErrorForUser(*texts, std::current_exception()));
        }
    }
}

} // namespace

CloudCopySection::CloudCopySection(CloudCopySectionServices services, QWidget* parent)
    : QWidget(parent), _s(std::move(services))
{
    setObjectName(QStringLiteral("CloudCopySection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Only a starting value: the stored server replaces it at the first reload, which waits until
    // the section is shown.
    _state.serverUrl = _s.ui.builtInEndpoint;
    connect(&_s.ui.flags.cloudCopy().revision(), &Revision::changed, this, [this]() { reload(); });
    // The sync signals need only a redraw, because rebuild asks the service itself for its state
    // and progress.
    connect(&_s.ui.sync, &CloudSyncService::syncingChanged, this, [this]() { rebuild(); });
    connect(&_s.ui.sync, &CloudSyncService::progressChanged, this, [this]() { rebuild(); });
}

void CloudCopySection::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The first show does the initial load. Showing the section again does not repeat it, since
    // later changes of the flags arrive through the revision signal.
    if (!_reloaded) {
        _reloaded = true;
        reload();
    }
}

// `busy` covers this section's own dialogs and deletions, and syncing() covers a sync no matter
// who started it.
bool CloudCopySection::locked() const
{
    return _state.busy || _s.ui.sync.syncing();
}

void CloudCopySection::reload()
{
    const AppFlags& flags = _s.ui.flags;
    State next;
    // `next` starts from defaults, so these two have to be copied. Without that, a change of the
    // flags in the middle of an action would unlock the rows and blank the storage id.
    next.busy = _state.busy;
    next.storageId = _state.storageId;
    next.serverUrl = flags.cloudCopy().url();
    // Without a server the copy cannot run, whatever was stored.
    next.enabled = flags.cloudCopy().enabled() && !next.serverUrl.isEmpty();
    next.lastSync = flags.cloudCopy().lastSync();
    next.lastError = flags.cloudCopy().lastError();
    next.mode = flags.cloudCopy().mode();
    next.legacyPresent = flags.cloudCopy().legacyPresent();
    const bool dual = next.mode == CloudCopyMode::dual;
    // In dual mode the row for deleting the legacy copy waits until the sealed copy is verified;
    // in other modes it depends on whether a legacy copy is present.
    next.showLegacyRow = dual ? flags.cloudCopy().sealedVerified() : next.legacyPresent;
    next.sealedError = dual ? flags.cloudCopy().sealedError() : std::nullopt;
    _state = next;
    // Which storage id is shown depends on the mode, so the keys are asked for again only when the
    // mode differs from the one last asked for, not on each change of the flags.
    if (_idMode != std::optional(next.mode)) {
        _idMode = next.mode;
        refreshStorageId();
    }
    rebuild();
}

// Dual mode shows the id of the legacy copy, other modes that of the sealed one. The keys arrive
// later, so reload draws first with the old id and the continuation redraws with the new one.
// After a failure the id is empty, and rebuild leaves its row out.
void CloudCopySection::refreshStorageId()
{
    const CloudCopyKind kind = _state.mode == CloudCopyMode::dual ? CloudCopyKind::legacy : CloudCopyKind::sealed;
    QPointer<CloudCopySection> self(this);
    currentStorageKeys(_s.seed, kind)
        .then(base::continuationContext(),
              [self](const jessamor::StorageKeys& keys) {
                  if (self) {
                      self->_state.storageId = keys.storageId();
                      self->rebuild();
                  }
              })
        .onFailed([self](const std::exception& e) {
            qDebug().noquote() << kStorageIdFailed + QString::fromUtf8(e.what());
            if (self) {
                self->_state.storageId.clear();
            }
        });
}

void CloudCopySection::setBusy(bool busy)
{
    _state.busy = busy;
    rebuild();
}

void CloudCopySection::setCopyEnabled(bool on)
{
    // Only switching on is refused without a server; switching off goes through regardless.
    if (_state.serverUrl.isEmpty() && on) {
        return;
    }
    _s.ui.flags.cloudCopy().setEnabled(on);
    if (on) {
        _s.ui.sync.start();
    }
}

QFuture<void> CloudCopySection::syncNow()
{
    // The coroutine is a static function with parameters by value, so its frame owns the guard and
    // the services. It can then go on after the section is destroyed, which a member coroutine
    // using `this` could not.
    struct Run
    {
        static base::Async<void> go(QPointer<CloudCopySection> self, CloudCopySectionServices s)
        {
            const CloudSyncResult result = co_await base::awaitFuture(s.ui.sync.sync());
            // The result sheet opens only for a sync that really ran and ended without an error.
            if (self && result.ran && !result.error) {
                co_await base::awaitFuture(showCloudMergeResultSheet(self, s.secureStore, result.pulled));
            }
        }
    };
    return Run::go(this, _s).future;
}

QFuture<void> CloudCopySection::changeServer()
{
    struct Run
    {
        static base::Async<void> go(QPointer<CloudCopySection> self, CloudCopySectionServices s, QString url)
        {
            self->setBusy(true);
            bool picked = false;
            try {
                picked = co_await base::awaitFuture(pickCloudServer(self, s.ui, url));
            } catch (...) {
            }
            // The section may have been closed while the picker was open, so this check has to
            // come before setBusy touches it.
            if (!self) {
                co_return;
            }
            self->setBusy(false);
            // The flag is read afresh after the picker instead of from `_state`. syncNow is called
            // directly and not through the lock check of the rows; while the service is syncing,
            // locked() still holds the other actions back.
            if (picked && s.ui.flags.cloudCopy().enabled()) {
                co_await base::awaitFuture(self->syncNow());
            }
        }
    };
    return Run::go(this, _s, _state.serverUrl).future;
}

QFuture<void> CloudCopySection::deleteFromCloud()
{
    struct Run
    {
        static base::Async<void> go(QPointer<CloudCopySection> self, CloudCopyUiServices ui)
        {
            // Busy is set before the question is asked, so the locked rows cannot start a second
            // action while the sheet is open. runDeletion handles a failed deletion itself, so
            // control comes back here to clear the mark.
            self->setBusy(true);
            co_await base::awaitFuture(runDeletion(self, ui).future);
            if (self) {
                self->setBusy(false);
            }
        }
    };
    return Run::go(this, _s.ui).future;
}

QFuture<void> CloudCopySection::deleteLegacy()
{
    struct Run
    {
        static base::Async<void> go(QPointer<CloudCopySection> self, CloudCopyUiServices ui)
        {
            // Holds the lock over both the question and the deletion, as deleteFromCloud does.
            self->setBusy(true);
            co_await base::awaitFuture(confirmCloudLegacyDelete(self, ui, false));
            if (self) {
                self->setBusy(false);
            }
        }
    };
    return Run::go(this, _s.ui).future;
}

void CloudCopySection::rebuild()
{
    // A tap on a row can lead here through setBusy, so the old content is only hidden now and
    // deleted once control returns to the event loop. Deleting it at once would destroy the row
    // whose handler is still running.
    if (_content) {
        _content->hide();
        _content->deleteLater();
    }
    const auto texts = l10n(this);
    QPointer<CloudCopySection> self(this);
    // Wraps an action so that the lock is checked at the moment of the tap, not when the row is
    // built. A row drawn before a sync began is therefore blocked too.
    const auto unlessLocked = [self](QFuture<void> (CloudCopySection::*action)()) {
        return [self, action]() {
            if (self && !self->locked()) {
                (void)(self.data()->*action)();
            }
        };
    };
    const bool noServer = _state.serverUrl.isEmpty();
    std::vector<QWidget*> rows;
    const auto add = [&rows](QWidget* row, const char* name) {
        row->setObjectName(QString::fromLatin1(name));
        rows.push_back(row);
    };

    auto* toggle = new mosswick::SettingsSwitch(_state.enabled, [self](bool on) {
        if (self) {
            self->setCopyEnabled(on);
        }
    });
    toggle->setObjectName(QStringLiteral("cloudCopySwitch"));
    toggle->setEnabled(!noServer);
    mosswick::SettingsListRow::Options enable;
    enable.title = texts->cloudCopyEnable();
    enable.icon = icons::cloudSync();
    enable.trailing = toggle;
    // Tapping the row flips the switch, using the state at the time of the tap. Without a server
    // the row gets no handler and the switch is disabled, so neither can turn the copy on.
    if (!noServer) {
        enable.onTap = [self]() {
            if (self) {
                self->setCopyEnabled(!self->_state.enabled);
            }
        };
    }
    add(new mosswick::SettingsListRow(std::move(enable)), "cloudCopyEnable");

    // While the copy is off, a card explains it and adds either an error text, if there is no
    // server, or a button that opens the server's address.
    if (!_state.enabled) {
        auto* hint = new mosswick::TextView(texts->cloudCopyOffHint());
        hint->setObjectName(QStringLiteral("cloudCopyOffHint"));
        hint->setStyleProvider([](const QWidget* w) {
            const mosswick::AppTheme& theme = mosswick::AppTheme::of(w);
            return theme.textTheme.bodyMedium.withColor(QColor::fromRgba(theme.colorScheme.onSurfaceVariant));
        });
        auto* card = new QWidget;
        auto* cardColumn = new QVBoxLayout(card);
        cardColumn->setContentsMargins(16, 12, 16, 12);
        cardColumn->addWidget(hint);
        if (noServer) {
            auto* none = new mosswick::TextView(texts->cloudCopyNoServer());
            none->setObjectName(QStringLiteral("cloudCopyNoServer"));
            none->setStyleProvider([](const QWidget* w) {
                const mosswick::AppTheme& theme = mosswick::AppTheme::of(w);
                return theme.textTheme.bodyMedium.withColor(QColor::fromRgba(theme.colorScheme.error));
            });
            cardColumn->addSpacing(8);
            cardColumn->addWidget(none);
        } else {
            auto* more = new mosswick::SecondaryButton(texts->learnMore());
            more->setObjectName(QStringLiteral("cloudCopyLearnMore"));
            const QString url = _state.serverUrl;
            more->setOnPressed([self, url]() {
                if (self) {
                    (void)openLinkExternally(self, url);
                }
            });
            cardColumn->addWidget(more);
        }
        add(card, "cloudCopyOffCard");
    }

    // This row is shown even when the copy is off, because a server has to be chosen before the
    // switch can be used.
    mosswick::SettingsListRow::Options server;
    server.title = texts->cloudCopyServer();
    if (!noServer) {
        server.subtitle = _state.serverUrl;
    }
    server.icon = icons::storage();
    server.chevron = true;
    server.onTap = unlessLocked(&CloudCopySection::changeServer);
    add(new mosswick::SettingsListRow(std::move(server)), "cloudCopyServer");

    const auto deleteRow = [&]() {
        mosswick::SettingsListRow::Options del;
        del.title = texts->cloudCopyDelete();
        del.danger = true;
        del.onTap = unlessLocked(&CloudCopySection::deleteFromCloud);
        add(new mosswick::SettingsListRow(std::move(del)), "cloudCopyDelete");
    };

    // A copy that is off offers deletion only if a last sync is recorded. One that is on gets the
    // same row at the end of the list, so the row never appears twice.
    if (!_state.enabled && _state.lastSync) {
        deleteRow();
    }
    if (_state.enabled) {
        if (!_state.storageId.isEmpty()) {
            mosswick::SettingsListRow::Options id;
            id.title = texts->cloudCopyStorageId();
            id.subtitle = _state.storageId;
            add(new mosswick::SettingsListRow(std::move(id)), "cloudCopyStorageId");
        }
        if (_state.lastError) {
            mosswick::SettingsListRow::Options failed;
            failed.title = texts->cloudCopyFailed();
            failed.subtitle = cloudErrorForUser(*texts, *_state.lastError);
            failed.danger = true;
            add(new mosswick::SettingsListRow(std::move(failed)), "cloudCopyFailed");
        }
        // reload fills this error only in dual mode, so it can stand beside the general failure
        // row above. The limit error is recognised by its prefix, whatever text follows it, and
        // gets its own wording.
        if (_state.sealedError) {
            mosswick::SettingsListRow::Options sealed;
            sealed.title = texts->cloudCopySealedFailed();
            sealed.subtitle = _state.sealedError->startsWith(u"ids-limit")
                                  ? texts->cloudCopySealedIdsLimit()
                                  : cloudErrorForUser(*texts, *_state.sealedError);
            sealed.danger = true;
            add(new mosswick::SettingsListRow(std::move(sealed)), "cloudCopySealedFailed");
        }
        mosswick::SettingsListRow::Options last;
        last.title = texts->cloudCopyLastSync();
        // During a sync the row shows the progress text, if there is some, and a spinner in place
        // of the last time. A tap is then ignored by the lock check.
        if (_s.ui.sync.syncing()) {
            if (!_s.ui.sync.progress().isEmpty()) {
                last.subtitle = _s.ui.sync.progress();
            }
            last.trailing = new mosswick::ListRowSpinner;
        } else {
            last.value = _state.lastSync ? vaultModifiedTime(localeNameOf(this), *_state.lastSync)
                                         : texts->cloudCopyNever();
            last.trailingIcon = icons::cloudSync();
        }
        last.onTap = unlessLocked(&CloudCopySection::syncNow);
        add(new mosswick::SettingsListRow(std::move(last)), "cloudCopyLastSync");
        if (_state.showLegacyRow) {
            mosswick::SettingsListRow::Options legacy;
            legacy.title = texts->cloudLegacyDeleteRow();
            // The second hint can appear only in dual mode, where a verified sealed copy shows the
            // row even if no legacy copy is marked present. In other modes the row itself requires
            // a present legacy copy.
            legacy.subtitle = _state.legacyPresent ? texts->cloudLegacyPresentHint() : texts->cloudLegacyRowHint();
            legacy.onTap = unlessLocked(&CloudCopySection::deleteLegacy);
            add(new mosswick::SettingsListRow(std::move(legacy)), "cloudLegacyDeleteRow");
        }
        deleteRow();
    }

    _content = mosswick::settingsListSection(texts->cloudCopySection(), rows);
    // The replaced content may still be in the layout until it is deleted, but a hidden widget
    // takes no space there.
    layout()->addWidget(_content);
}

} // namespace app
