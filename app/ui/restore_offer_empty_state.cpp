/*
 * Shows an empty list's block and offers to restore a backup while the stored flag says the offer
 * is pending. The state object runs the import and signals changes; the widget listens and
 * rebuilds the block only when the offer appears or goes. Pressing the offer calls restore, which
 * marks the state busy, waits for the import, reads the flag again and then completes the caller's
 * future.
 */
#include "app/ui/restore_offer_empty_state.h"

#include "app/generated/localizations_scope.h"
#include "app/services/app_flags.h"
#include "app/ui/app_icons.h"
#include "app/ui/screen_services.h"

#include <QPromise>
#include <QVBoxLayout>

namespace app {

RestoreOfferState::RestoreOfferState(AppFlags& flags, Import import, QObject* parent)
    : QObject(parent), _flags(flags), _import(std::move(import)), _pending(flags.restoreOfferPending())
{}

void RestoreOfferState::refresh()
{
    const bool pending = _flags.restoreOfferPending();
    if (pending != _pending) {
        _pending = pending;
        emit changed();
    }
}

QFuture<void> RestoreOfferState::restore()
{
    // A second call during an import gets a finished future at once, not the running import's
    // result.
    if (_busy || !_import) {
        return QtFuture::makeReadyFuture();
    }
    _busy = true;
    emit changed();
    QFuture<void> running;
    // An import that throws before returning a future becomes a failed future, so the continuation
    // below still clears the busy mark.
    try {
        running = _import();
    } catch (...) {
        running = QtFuture::makeExceptionalFuture(std::current_exception());
    }
    // The state may go with its screen before the import ends; then nothing is refreshed.
    QPointer<RestoreOfferState> self(this);
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    QFuture<void> result = done->future();
    // Taking the future itself lets this step run after failure as well as success; a continuation
    // without it would be skipped on failure and leave the state busy. An import already finished
    // runs it before restore returns.
    running.then(QtFuture::Launch::Sync, [self, done](QFuture<void> f) {
        std::exception_ptr failure;
        try {
            f.waitForFinished();
        } catch (...) {
            failure = std::current_exception();
        }
        // The state is updated before the result completes, so a caller waiting on the result sees
        // the new offer and busy values.
        if (self) {
            self->_busy = false;
            emit self->changed();
            self->refresh();
        }
        if (failure) {
            done->setException(failure);
        }
        done->finish();
    });
    return result;
}

RestoreOfferEmptyState::RestoreOfferEmptyState(AppFlags& flags, Options options, QWidget* parent)
    : QWidget(parent), _o(std::move(options))
{
    setObjectName(QStringLiteral("RestoreOfferEmptyState"));
    QPointer<RestoreOfferEmptyState> self(this);
    // The services are looked up when the import starts, not here, because the view may not stand
    // in its window yet.
    _state = new RestoreOfferState(
        flags,
        [self]() -> QFuture<void> {
            const ScreenServices* services = self ? ScreenServices::find(self) : nullptr;
            if (!services || !services->importBackupWithSourceChoice) {
                return QtFuture::makeReadyFuture();
            }
            return services->importBackupWithSourceChoice(self);
        },
        this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Only the offer's presence changes the block; its busy look is the button's own.
    bool shownPending = _state->offerPending();
    // The lambda keeps the last seen value between calls. Before the first show there is no block
    // to replace; showEvent then builds it from the current state.
    connect(_state, &RestoreOfferState::changed, this, [this, shownPending]() mutable {
        if (_state->offerPending() != shownPending) {
            shownPending = _state->offerPending();
            if (_block) {
                rebuild();
            }
        }
    });
}

void RestoreOfferEmptyState::showEvent(QShowEvent* event)
{
    // Built once it stands in its window, where its texts come from.
    if (!_block) {
        rebuild();
    }
    QWidget::showEvent(event);
}

void RestoreOfferEmptyState::rebuild()
{
    // Deletion is deferred because the rebuild can be set off by the old block's own restore
    // button, whose handler may still be running.
    if (_block) {
        _block->deleteLater();
    }
    mosswick::EmptyListState::Options o;
    o.icon = _o.icon;
    o.title = _o.title;
    o.message = _o.message;
    o.actionIcon = _o.actionIcon;
    if (_o.onAction) {
        o.actionLabel = _o.actionLabel;
        o.onAction = _o.onAction;
    }
    // The offer goes in before the further actions, so it leads the secondary ones.
    if (_state->offerPending()) {
        QPointer<RestoreOfferState> state(_state);
        o.secondaryActions.push_back({icons::settingsBackupRestore(), l10n(this)->restoreFromBackup(),
                                      [state]() { return state ? state->restore() : QtFuture::makeReadyFuture(); }});
    }
    for (const auto& a : _o.furtherActions) {
        o.secondaryActions.push_back(a);
    }
    _block = new mosswick::EmptyListState(o);
    layout()->addWidget(_block);
}

} // namespace app
