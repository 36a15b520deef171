#pragma once

#include "app/models/vault_record.h"
#include "app/services/qv_login_exchange.h"
#include "app/services/qv_login_link.h"

#include "mosswick/src/icons.h"

#include <QColor>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace base {
class Timer;
class TimerService;
} // namespace base

class QVBoxLayout;

// The modal sheet in which the user follows a sign-in or a data request: waiting
// while the application talks to the site, confirming what the site asks to
// approve, and the result. The sheet is a view over QvLoginSheetModel, which the
// flow drives and which carries the user's yes or no back to it.
namespace app {

// The waiting stage cannot be closed for this long; then it offers to close.
inline constexpr std::chrono::milliseconds kQvLoginSlowAfter{5000};
// A success closes by itself after 3 s; a final result after 10 s unless touched.
inline constexpr std::chrono::milliseconds kQvLoginSuccessClose{3000};
inline constexpr std::chrono::milliseconds kQvLoginFinalClose{10000};
inline constexpr int kQvLoginCodeTextSize = 32;
inline constexpr int kQvLoginCodeLetterSpacing = 4;
inline constexpr int kQvLoginDetailTextSize = 13;

enum class QvLoginStage
{
    sending,
    confirm,
    result,
};

// What the result stage shows; the flow makes it.
struct QvLoginOutcome
{
    mosswick::Icon icon;
    std::optional<QColor> iconColor; // none: the default colour
    QString message;
    std::optional<QString> reason; // the server's own words
    std::optional<QString> detail;
    std::optional<QString> code; // to type on the site
    std::optional<QString> copyAndReturnLabel;
    std::optional<QvLoginTarget> target; // where copy-and-return goes back to
    std::optional<QString> actionLabel;
    std::function<void()> onAction;
    bool final = false;   // closes by itself after 10 s unless the user touches the sheet
    bool success = false; // no buttons; closes by itself after 3 s
};

// The changing state of one flow's sheet. Every change emits changed().
class QvLoginSheetModel final : public QObject
{
    Q_OBJECT

public:
    struct Setup
    {
        mosswick::Icon sendingIcon;
        mosswick::Icon confirmIcon;
        QString consentTitle;
        QString confirmTitle;
        QString waitingText;
        bool maskData = false;
    };

    QvLoginSheetModel(Setup setup, base::TimerService& timers, QObject* parent = nullptr);
    ~QvLoginSheetModel() override;

    [[nodiscard]] const Setup& setup() const noexcept { return _setup; }
    [[nodiscard]] QvLoginStage stage() const noexcept { return _stage; }
    [[nodiscard]] const std::optional<QvLoginOutcome>& outcome() const noexcept { return _outcome; }
    [[nodiscard]] const QString& serviceName() const noexcept { return _serviceName; }
    [[nodiscard]] const std::optional<VaultRecord>& record() const noexcept { return _record; }
    [[nodiscard]] bool singleRecord() const noexcept { return _singleRecord; }
    [[nodiscard]] const QvChallengeItems& items() const noexcept { return _items; }
    [[nodiscard]] bool slow() const noexcept { return _slow; }
    [[nodiscard]] bool confirmed() const noexcept { return _confirmed; }
    [[nodiscard]] bool dismissedWhileSending() const noexcept { return _dismissedWhileSending; }
    [[nodiscard]] bool hasPendingAnswer() const noexcept { return _answer != nullptr; }
    // Closing by back, Escape or a tap outside: everywhere but the first 5 s of waiting.
    [[nodiscard]] bool canDismiss() const noexcept { return _stage != QvLoginStage::sending || _slow; }
    void runAddRecord() const;
    void runChangeRecord() const;

    // The waiting stage, its 5 s (re)started.
    void startSending();
    // The confirm stage; the answer comes with answerChallenge or when the sheet goes.
    QFuture<bool> showChallenge(std::function<void()> onAdd, std::function<void()> onChange,
                                std::optional<VaultRecord> record, bool single, QvChallengeItems items,
                                QString serviceName);
    // Ignored unless an answer is pending.
    void answerChallenge(bool yes);
    void setRecord(std::optional<VaultRecord> record, bool single);
    void showResult(QvLoginOutcome outcome);
    // The sheet went: a pending answer is no; during the waiting stage the flow shows no result.
    void sheetDismissed();
    // Closes the sheet, wherever its route stands.
    void close();

    // The sheet's own widget, set by the sheet while it shows.
    void setSheetContext(QWidget* context) { _sheetContext = context; }
    [[nodiscard]] QWidget* sheetContext() const { return _sheetContext; }

signals:
    void changed();

private:
    void stopTimer();

    Setup _setup;
    base::TimerService& _timers;
    QvLoginStage _stage = QvLoginStage::sending;
    std::optional<QvLoginOutcome> _outcome;
    QString _serviceName;
    std::optional<VaultRecord> _record;
    std::function<void()> _onChangeRecord;
    std::function<void()> _onAddRecord;
    bool _singleRecord = false;
    QvChallengeItems _items;
    std::shared_ptr<QPromise<bool>> _answer;
    QPointer<QWidget> _sheetContext;
    bool _slow = false;
    std::unique_ptr<base::Timer> _slowTimer;
    bool _confirmed = false;
    bool _dismissedWhileSending = false;
};

// The hand-back from a view: the window minimised, the companion's link through
// the window's link launcher.
[[nodiscard]] QvReturnHooks qvReturnHooks(QWidget* context);

// Shows the sheet over the model; completes when the sheet has gone, after the
// model heard of it (sheetDismissed).
QFuture<void> showQvLoginSheet(QWidget* context, QvLoginSheetModel* model);

} // namespace app
