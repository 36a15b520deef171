/*
 * Asks for and carries out the erasing of the current profile, for both deleting the account and
 * logging out. Both ways end in wipeProfileAndRestart, which puts the owner check in front of the
 * wipe and then restarts the sign-in flow. Each step continues the future of the one before and
 * tests the page through a guarded pointer: before the wipe a refusal, a closed sheet or a
 * vanished page ends the chain with nothing erased, while after it the page only decides whether a
 * screen can still be shown.
 */
#include "app/ui/settings/profile_deletion.h"

#include "app/generated/localizations_scope.h"
#include "app/services/main_shell_ready.h"
#include "app/services/profile_scope.h"
#include "app/services/profile_switch.h"
#include "app/ui/root_screens.h"
#include "app/ui/settings/settings_icons.h"
#include "app/ui/shared_sheets.h"
#include "app/utils/app_log.h"
#include "base/guarded_continuation.h"

#include "mosswick/src/auth_scaffold.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/error_description.h"
#include "mosswick/src/primary_action_shortcuts.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QPointer>
#include <QVBoxLayout>

#include <memory>

namespace app {

namespace {

// fromRgba keeps the alpha stored in the colour value; the QColor constructor that takes the same
// number would ignore it.
QColor danger()
{
    return QColor::fromRgba(mosswick::AppColors::danger);
}

void restartAfterWipe(QWidget* context, RootScreens& screens, bool decoy)
{
    // The decoy's wipe made the main profile the active one: its lock screen comes next.
    mosswick::restartAuthFlow(context, decoy ? screens.lock(LockScreenOptions{}) : screens.welcome());
}

// Offers a backup and the wipe, but erases nothing itself. Its result is true or nothing, and
// logOut still puts a second question and the owner check after a true.
class LogOutSheet final : public QWidget
{
public:
    LogOutSheet(const std::shared_ptr<const AppLocalizations>& texts,
                const std::function<QFuture<void>(QWidget*)>& exportBackup)
    {
        setObjectName(QStringLiteral("LogOutSheet"));
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(16, 0, 16, 8);
        column->setSpacing(12);
        column->addWidget(new mosswick::SheetTitleBar({.title = texts->logOutQuestion(),
                                                       .titleField = nullptr,
                                                       .subtitle = std::nullopt,
                                                       .actionIcon = {},
                                                       .onAction = {},
                                                       .actionLabel = {}}));
        auto* warning = new mosswick::TextView(texts->logOutWarning());
        warning->setObjectName(QStringLiteral("LogOutWarning"));
        warning->setAlignment(Qt::AlignCenter);
        warning->setStyleProvider([](const QWidget* w) { return mosswick::AppTheme::of(w).textTheme.bodyMedium; });
        column->addWidget(warning);
        QPointer<LogOutSheet> self(this);
        // An empty function leaves the button out. The function is copied into the callback
        // because the parameter is a reference that ends with the constructor.
        if (exportBackup) {
            // The sheet stays open; the button shows the export's progress.
            auto* backup = new mosswick::SecondaryButton(texts->backupSaveAction(), [self, exportBackup]() {
                // The button waits on a future, so a sheet that is already gone answers with a
                // finished one.
                return self ? exportBackup(self) : QtFuture::makeReadyFuture();
            });
            backup->setObjectName(QStringLiteral("LogOutBackup"));
            column->addWidget(backup);
        }
        auto* wipe = new mosswick::SecondaryButton(texts->logOutWipeAction(), [self]() {
            if (self) {
                self->answerYes();
            }
        });
        wipe->setObjectName(QStringLiteral("LogOutWipe"));
        wipe->setColor(danger());
        column->addWidget(wipe);
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        // The primary shortcut gives the same answer as the wipe button, and Space is switched off
        // for it. The secondary one closes the sheet without a value, which logOut takes as a no.
        outer->addWidget(new mosswick::PrimaryActionShortcuts(content, {.onPrimary =
                                                                            [self]() {
                                                                                if (self) {
                                                                                    self->answerYes();
                                                                                }
                                                                            },
                                                                        .enableSpace = false,
                                                                        .onSecondary =
                                                                            [self]() {
                                                                                if (self) {
                                                                                    mosswick::closeSheet(self);
                                                                                }
                                                                            },
                                                                        .autofocus = true}));
    }

private:
    void answerYes() { mosswick::closeSheetWith(this, true); }
};

} // namespace

QFuture<void> confirmDeleteAccount(QWidget* context, ProfileWipeServices services)
{
    const auto texts = l10n(context);
    QPointer<QWidget> guard(context);
    YesNoOptions o;
    o.message = texts->deleteProfileMessage();
    o.icon = icons::personOff();
    o.confirmColor = danger();
    // The continuations share this one copy. It holds references to the scope, the profile switch,
    // the shell flag and the screens, so those objects must outlive the whole chain, not just this
    // call.
    auto s = std::make_shared<ProfileWipeServices>(std::move(services));
    // The continuation returns a future of its own. unwrap flattens the two, so the caller's
    // future finishes after the wipe flow and not already when the question is answered.
    return showYesNoSheet(context, texts->deleteProfileQuestion(), std::move(o))
        .then(base::continuationContext(),
              [guard, s](const std::optional<bool>& yes) {
                  // An empty optional also differs from true, so closing the sheet counts the same
                  // as answering no.
                  if (!guard || yes != true) {
                      return QtFuture::makeReadyFuture();
                  }
                  return wipeProfileAndRestart(guard, *s, l10n(guard)->deleteProfileTitle());
              })
        .unwrap();
}

QFuture<void> wipeProfileAndRestart(QWidget* context, ProfileWipeServices services, const QString& title)
{
    QPointer<QWidget> guard(context);
    auto s = std::make_shared<ProfileWipeServices>(std::move(services));
    return confirmOwner(context, title, s->owner)
        .then(base::continuationContext(),
              [guard, s](bool owner) {
                  // Last stop before anything is erased. The check sits here, and not in the
                  // callers, so both ways in pass through it.
                  if (!owner || !guard) {
                      return QtFuture::makeReadyFuture();
                  }
                  // Read before the wipe, because wiping the decoy makes the main profile the
                  // current one and the scope would then give the wrong answer for the restart.
                  const bool decoy = s->scope.current() == ProfileSlot::decoy;
                  // The decoy names its own slot. The main profile passes no slot, which asks for
                  // the full wipe and not for that of a single profile.
                  return s->profileSwitch.wipe(decoy ? std::optional(ProfileSlot::decoy) : std::nullopt)
                      .then(base::continuationContext(),
                            [guard, s, decoy]() {
                                // Done before the page is tested, so the shell stops counting as
                                // ready even when no page is left to restart from.
                                s->shellReady.set(false);
                                if (guard) {
                                    restartAfterWipe(guard, s->screens, decoy);
                                }
                            })
                      .onFailed(base::continuationContext(), [guard, s, decoy](const QException& e) {
                          // What went stays gone; the marker left behind makes the next start finish the wipe,
                          // so the restart is the one after a wipe.
                          appLog(LogLabel::security, QStringLiteral("[Settings] wiping the profile failed"), e);
                          // The failed path resets the flag too, since part of the profile may
                          // already be erased.
                          s->shellReady.set(false);
                          if (!guard) {
                              return;
                          }
                          // The restart waits for this sheet to close so that the reason can be
                          // read. Its future is not passed on: the one returned to the caller
                          // finishes without waiting for the sheet, and as a success, because the
                          // failure was handled here.
                          showErrorSheet(guard, l10n(guard)->storageAccessError(mosswick::describeError(e).text))
                              .then(base::continuationContext(), [guard, s, decoy]() {
                                  if (guard) {
                                      restartAfterWipe(guard, s->screens, decoy);
                                  }
                              });
                      });
              })
        .unwrap();
}

QFuture<std::optional<bool>> showLogOutSheet(QWidget* context, std::function<QFuture<void>(QWidget*)> exportBackup)
{
    // The factory keeps its own copy of the export function and takes the texts from the sheet's
    // host, not from the page that opened it.
    return mosswick::showAppBottomSheet<bool>(context,
                                              [exportBackup](QWidget* host) { return new LogOutSheet(l10n(host), exportBackup); });
}

QFuture<void> logOut(QWidget* context, ProfileWipeServices services)
{
    QPointer<QWidget> guard(context);
    auto s = std::make_shared<ProfileWipeServices>(std::move(services));
    return showLogOutSheet(context, s->exportBackup)
        .then(base::continuationContext(),
              [guard](const std::optional<bool>& wipe) {
                  // Both branches must return the same future type, so a stop is passed on as an
                  // empty answer, which the next step reads as a no.
                  if (!guard || wipe != true) {
                      return QtFuture::makeReadyFuture(std::optional<bool>());
                  }
                  const auto texts = l10n(guard);
                  YesNoOptions o;
                  o.message = texts->logOutBackupOfferMessage();
                  o.confirmColor = danger();
                  return showYesNoSheet(guard, texts->logOutNoBackupQuestion(), std::move(o));
              })
        .unwrap()
        .then(base::continuationContext(),
              [guard, s](const std::optional<bool>& yes) {
                  // Reached after either stop above as well as after a real answer; only an
                  // explicit true goes on to the owner check and the wipe.
                  if (!guard || yes != true) {
                      return QtFuture::makeReadyFuture();
                  }
                  return wipeProfileAndRestart(guard, *s, l10n(guard)->logOut());
              })
        .unwrap();
}

} // namespace app
