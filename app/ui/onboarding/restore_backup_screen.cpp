/*
 * Offers to bring back a backup once an identity is stored: from a file, from another cloud
 * server, or later. The file and server actions share one busy flag, start the identity's archive
 * and then run their import; success moves on to the PIN set-up as restored, and anything else
 * frees the buttons again. Postponing records the offer as pending and moves on as not restored.
 * Once shown, the screen also receives incoming files and feeds them to the same file import. The
 * actions are coroutines that hold a guarded pointer, since the screen may disappear during a
 * wait.
 */
#include "app/ui/onboarding/restore_backup_screen.h"

#include "app/generated/app_localizations.h"
#include "app/generated/localizations_scope.h"
#include "app/services/app_flags.h"
#include "app/services/archive_startup.h"
#include "app/services/incoming_queues.h"
#include "app/services/secure_store.h"
#include "app/ui/app_icons.h"
#include "app/ui/backup_flows.h"
#include "app/ui/root_screens.h"
#include "app/utils/error_text.h"

#include "base/future_coroutine.h"
#include "base/futures.h"
#include "mosswick/src/app_screen_bar.h"
#include "mosswick/src/auth_scaffold.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/icons.h"
#include "mosswick/src/matrix_wallpaper.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QDebug>
#include <QFileInfo>
#include <QVBoxLayout>

namespace app {

namespace {

// The stored identity's archive, started again (the seed import started it; a
// later start finds it ready).
base::Async<void> startArchive(OnboardingServices s)
{
    // The services are taken by value, so the coroutine keeps its own copy across both waits. The
    // keys have to be loaded first because the archive is initialised with them; a failure of
    // either step reaches the awaiting caller.
    QFuture<IdentityKeys> loading = s.secureStore.loadKeyPair();
    const IdentityKeys keys = co_await base::awaitFuture(loading);
    co_await base::awaitFuture(s.archive.init(keys));
}

} // namespace

std::optional<QString> restoreCloudStatus(const AppLocalizations& texts, const std::optional<CloudProbeResult>& result)
{
    // No result means there is no probe to report on, which is different from a probe that found
    // nothing.
    if (!result) {
        return std::nullopt;
    }
    switch (result->outcome) {
    case CloudProbeOutcome::empty:
        return texts.restoreBackupCloudEmpty();
    case CloudProbeOutcome::failed:
        // A failure without an error text still gets its message, with an empty string in the
        // error's place.
        return texts.restoreBackupCloudFailed(result->error.value_or(QString()));
    // Neither outcome needs a line: a restored backup leaves this screen, and a cancelled probe
    // has nothing to tell.
    case CloudProbeOutcome::restored:
    case CloudProbeOutcome::cancelled:
        break;
    }
    return std::nullopt;
}

RestoreBackupScreen::RestoreBackupScreen(RestoreBackupServices services, std::optional<CloudProbeResult> result,
                                         QWidget* parent)
    : OnboardingPage(parent), _s(std::move(services)), _result(std::move(result))
{
    setObjectName(QStringLiteral("RestoreBackupScreen"));
}

RestoreBackupScreen::~RestoreBackupScreen()
{
    // Only a screen that installed the handler removes it; one that was never shown leaves the
    // present handler alone.
    if (_handling) {
        _s.files.setHandler({});
    }
}

void RestoreBackupScreen::showEvent(QShowEvent* event)
{
    OnboardingPage::showEvent(event);
    // Show events can come repeatedly, for instance after the window was hidden, but the handler
    // is installed only on the first.
    if (!_handling) {
        _handling = true;
        QPointer<RestoreBackupScreen> self(this);
        // A file delivered here goes straight to the import with its path, without the choose
        // button. The future can be dropped because importFrom catches and logs its own import
        // errors.
        _s.files.setHandler([self](const QString& path) {
            if (self) {
                (void)self->importFrom(path);
            }
        });
    }
}

QWidget* RestoreBackupScreen::build()
{
    const auto texts = l10n(this);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(24, 24, 24, 8);
    column->setSpacing(0);
    auto* keysOnly = new mosswick::TextView(texts->restoreBackupKeysOnlyTitle());
    keysOnly->setObjectName(QStringLiteral("restoreKeysOnly"));
    keysOnly->setStyleProvider([](const QWidget* w) { return mosswick::AppTheme::of(w).textTheme.titleMedium; });
    column->addWidget(keysOnly);
    column->addSpacing(12);
    auto* message = new mosswick::TextView(texts->restoreBackupOfferMessage());
    message->setObjectName(QStringLiteral("restoreMessage"));
    message->setStyleProvider([](const QWidget* w) { return mosswick::AppTheme::of(w).textTheme.titleLarge.withWeight(400); });
    column->addWidget(message);
    column->addSpacing(16);
    // Created empty; showStatus gives it text or hides it.
    auto* status = new mosswick::TextView(QString());
    status->setObjectName(QStringLiteral("restoreCloudStatus"));
    status->setStyleProvider([](const QWidget* w) {
        const mosswick::AppTheme& theme = mosswick::AppTheme::of(w);
        // fromRgba keeps the alpha part of the theme colour, which QColor's plain QRgb constructor
        // would ignore.
        return theme.textTheme.bodyMedium.withColor(QColor::fromRgba(theme.colorScheme.onSurfaceVariant));
    });
    _status = status;
    column->addWidget(status);
    column->addStretch(1);

    QPointer<RestoreBackupScreen> self(this);
    auto* choose = new mosswick::PrimaryButton(texts->restoreBackupChooseFile(), [self]() {
        if (self) {
            (void)self->importFrom(std::nullopt);
        }
    });
    choose->setObjectName(QStringLiteral("restoreChooseFile"));
    auto* other = new mosswick::SecondaryButton(texts->cloudCopyOtherServer(), [self]() {
        if (self) {
            (void)self->otherServer();
        }
    });
    other->setObjectName(QStringLiteral("restoreOtherServer"));
    auto* later = new mosswick::SecondaryButton(texts->notNow(), [self]() {
        if (self) {
            (void)self->notNow();
        }
    });
    later->setObjectName(QStringLiteral("restoreNotNow"));
    // Kept so that setBusy can switch all three together.
    _buttons = {choose, other, later};
    auto* bottom = new QWidget;
    auto* buttons = new QVBoxLayout(bottom);
    buttons->setContentsMargins(12, 0, 12, 12);
    buttons->setSpacing(8);
    buttons->addWidget(choose);
    buttons->addWidget(other);
    buttons->addWidget(later);

    mosswick::AppScreenBarOptions bar;
    bar.automaticallyImplyLeading = false;
    bar.leading = new mosswick::IconView(icons::settingsBackupRestore(), 24, mosswick::AppColors::primaryOf(this));
    auto* scaffold = new mosswick::AuthScaffold({.appBar = mosswick::appScreenBar(texts->restoreBackupOfferTitle(), bar),
                                                 .body = body,
                                                 .bottom = bottom,
                                                 .background = new mosswick::MatrixWallpaper});
    // Both calls apply state that may have been set before these widgets existed: the result given
    // to the constructor and the busy flag.
    showStatus();
    setBusy(_busy);
    return scaffold;
}

void RestoreBackupScreen::showStatus()
{
    // The cast gives null before build or after the label is destroyed, and the call then does
    // nothing.
    if (auto* status = qobject_cast<mosswick::TextView*>(_status.data())) {
        const std::optional<QString> text = restoreCloudStatus(*l10n(this), _result);
        status->setText(text.value_or(QString()));
        status->setVisible(text.has_value());
    }
}

void RestoreBackupScreen::setBusy(bool busy)
{
    // The flag matters beyond the buttons: an incoming file reaches importFrom without a click, so
    // only the flag can stop it during a run.
    _busy = busy;
    for (const QPointer<QWidget>& button : _buttons) {
        if (button) {
            button->setEnabled(!busy);
        }
    }
}

void RestoreBackupScreen::continueOnboarding(bool restored)
{
    // This replaces the screen, so after a success the callers leave it busy and do not touch it
    // again.
    replaceAllNearest(this, _s.onboarding.screens.pinSetup(restored));
}

// A path names the file to import; without one, importBackup gets no source, as when the choose
// button is pressed.
QFuture<void> RestoreBackupScreen::importFrom(const std::optional<QString>& path)
{
    // A request during a run is dropped, not queued, and its future is already finished.
    if (_busy || !isMounted(this)) {
        return base::readyFuture();
    }
    setBusy(true);
    struct Run
    {
        // A static function with parameters by value: the coroutine frame owns copies of them, so
        // nothing it uses after a wait depends on this or on a lambda's captures.
        static base::Async<void> go(QPointer<RestoreBackupScreen> self, RestoreBackupServices s,
                                    std::optional<QString> path)
        {
            bool imported = false;
            try {
                // An incoming file may have vanished since it was announced; checking first avoids
                // starting the archive for nothing.
                if (path && !QFileInfo::exists(*path)) {
                    throw base::FileSystemError(QStringLiteral("the file is gone"));
                }
                // The archive has to be ready before the import begins.
                co_await base::awaitFuture(startArchive(s.onboarding).future);
                if (!self || !isMounted(self)) {
                    // Thrown so that a lost screen skips the import and takes the same logged way
                    // out as other failures.
                    throw base::CancelledError(QStringLiteral("the screen went away"));
                }
                QFuture<bool> importing = importBackup(self, s.restore.flows, {.source = path});
                imported = co_await base::awaitFuture(importing);
            } catch (...) {
                // Errors stop here, so the returned future completes normally; imported is still
                // false, which leads to the branch that frees the buttons.
                qDebug().noquote() << kRestoreImportFailed + errorTextWithTrace(std::current_exception());
            }
            if (!self) {
                co_return;
            }
            if (imported && isMounted(self)) {
                self->continueOnboarding(true);
            } else {
                self->setBusy(false);
            }
        }
    };
    return Run::go(this, _s, path).future;
}

QFuture<void> RestoreBackupScreen::otherServer()
{
    if (_busy || !isMounted(this)) {
        return base::readyFuture();
    }
    setBusy(true);
    struct Run
    {
        static base::Async<void> go(QPointer<RestoreBackupScreen> self, RestoreBackupServices s)
        {
            try {
                // The picker is given the address of the present cloud copy.
                QFuture<bool> picking = pickCloudServer(self, s.cloud, s.cloud.flags.cloudCopy().url());
                const bool picked = co_await base::awaitFuture(picking);
                if (!self) {
                    co_return;
                }
                // Nothing was picked, so the buttons are freed and the earlier status line stays
                // as it was.
                if (!picked) {
                    self->setBusy(false);
                    co_return;
                }
                co_await base::awaitFuture(startArchive(s.onboarding).future);
                if (!self) {
                    co_return;
                }
                QFuture<CloudProbeResult> probing = probeAndRestoreFromCloud(self, s.restore);
                const CloudProbeResult result = co_await base::awaitFuture(probing);
                if (!self) {
                    co_return;
                }
                // Returns without clearing the busy flag, as the screen is being replaced.
                if (result.outcome == CloudProbeOutcome::restored) {
                    self->continueOnboarding(true);
                    co_return;
                }
                // The new result replaces the earlier one: empty or failed shows its message, and
                // cancelled hides the line.
                self->_result = result;
                self->showStatus();
            } catch (...) {
                // An exception is only logged, so the status line keeps its earlier text.
                qDebug().noquote() << kRestoreOtherServerFailed + errorTextWithTrace(std::current_exception());
            }
            if (self) {
                self->setBusy(false);
            }
        }
    };
    return Run::go(this, _s).future;
}

QFuture<void> RestoreBackupScreen::notNow()
{
    if (_busy) {
        return base::readyFuture();
    }
    struct Run
    {
        static base::Async<void> go(QPointer<RestoreBackupScreen> self, RestoreBackupServices s)
        {
            QFuture<bool> asking = showBackupProceedSheet(self, l10n(self)->restoreBackupLaterMessage());
            const bool proceed = co_await base::awaitFuture(asking);
            // Declining the sheet leaves the user on this screen with nothing recorded.
            if (!proceed) {
                co_return;
            }
            // Written through the copied services before the screen is checked, so the postponed
            // offer is remembered even if the screen has gone meanwhile.
            s.onboarding.flags.setRestoreOfferPending(true);
            if (self && isMounted(self)) {
                self->continueOnboarding(false);
            }
        }
    };
    return Run::go(this, _s).future;
}

} // namespace app
