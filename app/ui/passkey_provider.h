#pragma once

#include "mosswick/src/icons.h"

#include <QFuture>
#include <QPointer>
#include <QString>
#include <QStringView>
#include <QWidget>

#include <functional>
#include <optional>

class QStackedWidget;

namespace mosswick {
class PillSegmentedSwitcher;
} // namespace mosswick

namespace app {

class AppFlags;
class AppLocalizations;
class LockState;
class PasskeyChannel;

// The start of the code a browser shows to sign in with a phone.
inline constexpr QStringView kFidoHybridQrPrefix = u"FIDO:/";
inline constexpr QStringView kPasskeyProviderRequestLine = u"[Passkey] provider request: ";

// What the passkey screens ask of the program, and the offer's flag.
struct PasskeyProviderServices
{
    PasskeyChannel& channel;
    AppFlags& flags;
    const LockState& lock;
};

// Shows what its builder makes of the provider's status: whether the system can
// take passkeys from this application, and whether it does. Both are false until
// the program has answered; the first show and every return of the application to
// the foreground ask again, and a changed answer builds anew.
class PasskeyProviderStatus final : public QWidget
{
    Q_OBJECT

public:
    using Builder = std::function<QWidget*(QWidget* context, bool supported, bool isDefault)>;

    PasskeyProviderStatus(PasskeyChannel& channel, Builder builder, QWidget* parent = nullptr);

    [[nodiscard]] bool supported() const noexcept { return _supported; }
    [[nodiscard]] bool isDefault() const noexcept { return _isDefault; }
    // Whether the program has answered once.
    [[nodiscard]] bool answered() const noexcept { return _answered; }
    // What the builder made last; null when it made nothing.
    [[nodiscard]] QWidget* current() const { return _current; }
    // Asks the program again; an answer overtaken by a later question is dropped.
    QFuture<void> reload();

signals:
    // The program answered (whether or not anything changed).
    void reloaded();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();

    PasskeyChannel& _channel;
    Builder _builder;
    QPointer<QWidget> _current;
    bool _supported = false;
    bool _isDefault = false;
    bool _watching = false;
    bool _answered = false;
    int _generation = 0;
};

// An action of the guide: the screen it runs on is given when it runs.
struct PasskeyGuideAction
{
    mosswick::Icon icon;
    QString label;
    std::function<QFuture<void>(QWidget* context)> run;
};

// What the guide says for a provider status.
struct PasskeyGuide
{
    // "Keep passkeys here": supported, and not the provider yet.
    bool setDefaultShown = false;
    QString hint;
    // Why the system cannot take passkeys from here; none when it can.
    std::optional<QString> note;
    // The how-to for this computer; otherwise for a phone and a computer.
    bool howToOnThisComputer = false;
    std::optional<PasskeyGuideAction> primary;

    [[nodiscard]] static PasskeyGuide of(const AppLocalizations& texts, PasskeyChannel& channel, bool supported,
                                         bool isDefault);
    // The note in a warning card above the how-to, or the how-to alone.
    [[nodiscard]] QWidget* body(const AppLocalizations& texts) const;
};

// How passkeys are added and used: a switch between "How to add" and "How to sign
// in" over the page of the chosen one.
class PasskeyHowTo final : public QWidget
{
    Q_OBJECT

public:
    PasskeyHowTo(const AppLocalizations& texts, bool onThisComputer, QWidget* parent = nullptr);

    [[nodiscard]] mosswick::PillSegmentedSwitcher* switcher() const { return _switcher; }
    [[nodiscard]] int currentPage() const;

private:
    mosswick::PillSegmentedSwitcher* _switcher;
    QStackedWidget* _pages;
};

// The guide sheet of the vault's passkey section; its action runs after the sheet
// closed, on the calling screen when that is still there.
QFuture<void> showVaultPasskeyGuideSheet(QWidget* context, PasskeyChannel& channel);

// The passkey section when it holds no passkeys: the guide as an empty state whose
// action runs at once.
[[nodiscard]] PasskeyProviderStatus* vaultPasskeyEmptyState(PasskeyChannel& channel);

// The row (`tile` on two-pane windows: a tile) at the head of the passkey section
// that asks to turn the provider on; nothing shows while the system cannot take
// passkeys from here or already does.
[[nodiscard]] PasskeyProviderStatus* vaultPasskeyProviderRow(PasskeyChannel& channel, bool tile);

// Whether the trimmed text, in upper case, starts with "FIDO:/".
[[nodiscard]] bool isFidoHybridQr(const QString& text);

// Offers, once ever per profile, to turn the provider on; never under a lock
// screen, nor when the provider is unsupported or already on.
QFuture<void> maybeOfferPasskeyProvider(QWidget* context, const PasskeyProviderServices& services);

// Takes the user to the system's passkey provider settings; `enabled` when the
// provider is on already, `explained` when the user has read why.
QFuture<void> openPasskeyProviderSettings(QWidget* context, PasskeyChannel& channel, bool enabled = false,
                                          bool explained = false);

// The explanation of the system's settings page.
[[nodiscard]] QString passkeyProviderSettingsPath(const QWidget* context);

// Answers a scanned FIDO sign-in code: this computer cannot hand it to the system.
QFuture<void> handOffPasskeyQr(QWidget* context);

} // namespace app
