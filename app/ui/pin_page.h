#pragma once

#include "base/secret_bytes.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace mosswick {
class AppBar;
class PinPadScaffold;
class WarningHintCard;
} // namespace mosswick

// What the PIN pages other than the lock screen share: the current PIN's road
// through the guard and the page pushed over a screen.
namespace app {

class PinGuard;

// Where a PIN page sends the outcomes of a current-PIN check.
struct PinPageRoutes
{
    // Both profiles were wiped: every route replaced by the welcome screen.
    std::function<void()> restartAtWelcome;
    // A wrong PIN: the last-attempt warning when exactly one attempt is left.
    std::function<void()> warnLastAttempt;
    // The check failed instead of answering: the storage error sheet.
    std::function<void(const QString& failure)> showStorageError;
};

// The routes over a page's view: the welcome screen by `welcome`, the warning and
// the error sheet over `view`; `tag` begins the log lines ("[ChangePin]").
[[nodiscard]] PinPageRoutes pinPageRoutes(QWidget* view, PinGuard& guard, std::function<QWidget*()> welcome,
                                          const QString& tag);

// The current profile's PIN through the guard, never switching profiles. True
// for the right PIN. A wrong one counts and warns, the threshold wipes and
// restarts at the welcome screen, a failing check shows the storage error and
// counts nothing. Once `owner` is gone the answer is false and nothing is routed.
[[nodiscard]] QFuture<bool> checkCurrentPin(PinGuard& guard, const base::SecretBytes& pin, QPointer<QObject> owner,
                                            const PinPageRoutes& routes, const QString& tag);

// The steps of setting a new PIN: the current PIN (through the guard), the new
// one, then its repeat. A repeat that differs goes back to the new PIN with the
// first one forgotten; a failing store shows the storage error and goes back to
// the new PIN too. What the new PIN is checked against and where it is saved is
// the screen's own. UI thread only.
class NewPinSteps : public QObject
{
    Q_OBJECT

public:
    enum class Step
    {
        current,
        fresh,
        confirm,
    };

    [[nodiscard]] Step step() const noexcept { return _step; }
    // The pad's verify callback: true empties it for the next entry.
    [[nodiscard]] QFuture<bool> pinCompleted(const base::SecretBytes& pin);

signals:
    void changed();

protected:
    NewPinSteps(PinGuard& guard, PinPageRoutes routes, QString tag, QObject* parent);

    // At the new PIN: nothing when it is refused (the screen said why), else true.
    [[nodiscard]] virtual QFuture<bool> checkNewPin(const base::SecretBytes& pin) = 0;
    // The repeat matched: saves the PIN; true once the screen is done.
    [[nodiscard]] virtual QFuture<bool> saveNewPin(const base::SecretBytes& pin) = 0;

    void goTo(Step step);
    // A failure that only goes to the log.
    void logFailure(const QString& what, const QException& e) const;
    [[nodiscard]] const QString& tag() const noexcept { return _tag; }

private:
    [[nodiscard]] QFuture<bool> confirmPin(const base::SecretBytes& pin);

    PinGuard& _guard;
    PinPageRoutes _routes;
    QString _tag;
    Step _step = Step::current;
    std::optional<base::SecretBytes> _first;
};

// The warning card a PIN page shows above the pad instead of the logo.
struct PinPageCard
{
    QString title;
    QString text;
    QString objectName;
};

// The frame of a PIN page: the app bar, the logo or a warning card, and the pad.
class PinPageFrame final : public QWidget
{
    Q_OBJECT

public:
    explicit PinPageFrame(const QString& title, QWidget* parent = nullptr);

    // None: the logo.
    void setCard(const std::optional<PinPageCard>& card);
    [[nodiscard]] mosswick::PinPadScaffold* scaffold() const { return _scaffold; }
    [[nodiscard]] mosswick::WarningHintCard* card() const { return _card; }

private:
    mosswick::PinPadScaffold* _scaffold;
    mosswick::AppBar* _appBar;
    QWidget* _content;
    QWidget* _logo;
    mosswick::WarningHintCard* _card = nullptr;
    std::optional<PinPageCard> _shown;
};

// Pushes `page` on the navigator nearest to `context`; true when it closes with true.
[[nodiscard]] QFuture<bool> pushPinPage(QWidget* context, QWidget* page);

} // namespace app
