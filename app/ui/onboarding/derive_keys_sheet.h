#pragma once

#include "app/services/profile_scope.h"
#include "app/ui/onboarding/onboarding_state.h"

#include "base/secret_bytes.h"

#include <QFuture>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

namespace app {

class IdentityService;

// Derives the identity of a phrase (the words joined by single spaces) and
// stores it, with the phrase and the "onboarded" flag, in `slot` (none: the
// current profile), inside a sheet that cannot be closed while it works. On a
// failure the sheet shows what went wrong with its details, a retry and a report
// to support. True once stored; false when the user closed the sheet after a
// failure.
[[nodiscard]] QFuture<bool> deriveIdentityWithProgress(QWidget* context, IdentityService& identity,
                                                       const base::SecretBytes& phrase,
                                                       std::optional<ProfileSlot> slot = std::nullopt,
                                                       std::optional<QString> title = std::nullopt);

namespace detail {

// The sheet over any derivation run (deriveIdentityWithProgress gives the identity service's).
[[nodiscard]] QFuture<bool> showDeriveKeysSheet(QWidget* context, const base::SecretBytes& phrase,
                                                DeriveKeysState::Create create, std::optional<QString> title);

// The sheet's content over its derivation run: the spinner with the title while
// working, the failure with its details and actions after one. It holds its
// route and its drag lock while working.
class DeriveKeysSheet final : public QWidget
{
    Q_OBJECT

public:
    DeriveKeysSheet(DeriveKeysState* state, std::optional<QString> title, QWidget* parent = nullptr);
    ~DeriveKeysSheet() override;

    [[nodiscard]] DeriveKeysState& state() const { return *_state; }
    [[nodiscard]] bool detailsOpen() const noexcept { return _detailsOpen; }
    void setDetailsOpen(bool open);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void holdSheet(bool working);

    DeriveKeysState* _state;
    std::optional<QString> _title;
    QWidget* _content = nullptr;
    bool _detailsOpen = false;
    bool _dragHeld = false;
    bool _guarded = false;
};

} // namespace detail

} // namespace app
