#pragma once

#include "mosswick/src/empty_states.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

namespace app {

class AppFlags;

// The restore offer of an empty list: pending while the user postponed restoring
// a backup during onboarding, busy while an import runs.
class RestoreOfferState final : public QObject
{
    Q_OBJECT

public:
    using Import = std::function<QFuture<void>()>;
    RestoreOfferState(AppFlags& flags, Import import, QObject* parent = nullptr);

    [[nodiscard]] bool offerPending() const noexcept { return _pending; }
    [[nodiscard]] bool busy() const noexcept { return _busy; }
    // Reads the preference again; notifies when it changed.
    void refresh();
    // Runs the import unless one runs already; its failure is passed on after the
    // offer was refreshed.
    QFuture<void> restore();

signals:
    void changed();

private:
    AppFlags& _flags;
    Import _import;
    bool _pending = false;
    bool _busy = false;
};

// The empty-list block of the chats list and the vault, with the restore offer
// among its secondary actions while it is pending.
class RestoreOfferEmptyState final : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        mosswick::Icon icon = {};
        QString title = {};
        QString message = {};
        mosswick::Icon actionIcon = {};
        QString actionLabel = {};
        mosswick::PressHandler onAction = {};
        std::vector<mosswick::EmptyListAction> furtherActions = {};
    };

    // The import is the window's ScreenServices::importBackupWithSourceChoice. The
    // block is built when the view is first shown.
    RestoreOfferEmptyState(AppFlags& flags, Options options, QWidget* parent = nullptr);
    [[nodiscard]] RestoreOfferState& state() { return *_state; }
    [[nodiscard]] mosswick::EmptyListState* block() const { return _block; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();

    Options _o;
    RestoreOfferState* _state;
    QPointer<mosswick::EmptyListState> _block;
};

} // namespace app
