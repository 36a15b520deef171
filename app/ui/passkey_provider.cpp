#include "app/ui/passkey_provider.h"

#include "app/generated/localizations_scope.h"
#include "app/services/app_flags.h"
#include "app/services/passkey_channel.h"
#include "app/ui/lock_state.h"
#include "app/ui/shared_sheets.h"
#include "app/utils/error_text.h"

#include "base/futures.h"
#include "base/guarded_continuation.h"
#include "mosswick/src/icons.h"
#include "mosswick/src/standard_sheets.h"

#include <QDebug>

namespace app {

namespace {

QString providerRequestName(PasskeyProviderRequest answer)
{
    switch (answer) {
    case PasskeyProviderRequest::prompt:
        return QStringLiteral("prompt");
    case PasskeyProviderRequest::settings:
        return QStringLiteral("settings");
    case PasskeyProviderRequest::rejected:
        break;
    }
    return QStringLiteral("rejected");
}

} // namespace

bool isFidoHybridQr(const QString& text)
{
    return text.trimmed().toUpper().startsWith(kFidoHybridQrPrefix);
}

QFuture<void> maybeOfferPasskeyProvider(QWidget* context, const PasskeyProviderServices& services)
{
    if (services.lock.isVisible() || services.flags.passkeyProviderOfferAsked()) {
        return base::readyFuture();
    }
    QPointer<QWidget> guard(context);
    PasskeyChannel* channel = &services.channel;
    AppFlags* flags = &services.flags;
    const LockState* lock = &services.lock;
    auto supported = std::make_shared<bool>(false);
    return channel->isProviderSupported()
        .then(base::continuationContext(),
              [guard, channel, supported](bool answer) {
                  *supported = answer && guard;
                  return *supported ? channel->isDefaultProvider() : base::readyFuture(false);
              })
        .unwrap()
        .then(base::continuationContext(),
              [guard, channel, flags, lock, supported](bool isDefault) -> QFuture<void> {
                  if (!*supported || isDefault || !guard || lock->isVisible()) {
                      return base::readyFuture();
                  }
                  // Marked before anything shows, so that it is never shown twice whatever the answer.
                  flags->setPasskeyProviderOfferAsked();
                  const auto texts = l10n(guard);
                  mosswick::ConfirmSheetOptions o;
                  o.title = texts->passkeyProviderTitle();
                  o.message = texts->passkeyProviderOffer() + QStringLiteral("\n\n") +
                              passkeyProviderSettingsPath(guard);
                  o.icon = mosswick::icons::key();
                  return mosswick::showAppConfirmBottomSheet(guard, texts->notNow(),
                                                             texts->passkeyProviderGoToSettings(), o)
                      .then(base::continuationContext(),
                            [guard, channel](const std::optional<bool>& yes) {
                                if (yes == true && guard) {
                                    return openPasskeyProviderSettings(guard, *channel, false, true);
                                }
                                return base::readyFuture();
                            })
                      .unwrap();
              })
        .unwrap();
}

QFuture<void> openPasskeyProviderSettings(QWidget* context, PasskeyChannel& channel, bool enabled, bool explained)
{
    const bool deferPane = !enabled;
    QPointer<QWidget> guard(context);
    PasskeyChannel* ch = &channel;
    return channel.openProviderSettings(deferPane)
        .then(base::continuationContext(),
              [guard, ch, deferPane, explained](PasskeyProviderRequest answer) -> QFuture<void> {
                  qDebug().noquote() << kPasskeyProviderRequestLine + providerRequestName(answer);
                  if (!guard) {
                      return base::readyFuture();
                  }
                  const auto texts = l10n(guard);
                  if (answer == PasskeyProviderRequest::rejected) {
                      return showErrorSheet(guard, texts->passkeyRequestRejected());
                  }
                  if (answer != PasskeyProviderRequest::settings || !deferPane) {
                      return base::readyFuture();
                  }
                  QFuture<std::optional<bool>> go = base::readyFuture(std::optional<bool>(true));
                  if (!explained) {
                      mosswick::ConfirmSheetOptions o;
                      o.title = texts->passkeyProviderOpenSettingsTitle();
                      o.message = passkeyProviderSettingsPath(guard);
                      o.icon = mosswick::icons::key();
                      go = mosswick::showAppConfirmBottomSheet(guard, texts->closeLabel(),
                                                               texts->passkeyProviderGoToSettings(), o);
                  }
                  return go
                      .then(base::continuationContext(),
                            [guard, ch](const std::optional<bool>& yes) -> QFuture<void> {
                                if (yes != true || !guard) {
                                    return base::readyFuture();
                                }
                                return ch->openProviderPane().then(
                                    base::continuationContext(), [guard](bool opened) -> QFuture<void> {
                                        if (!opened && guard) {
                                            return showErrorSheet(guard, l10n(guard)->passkeyRequestRejected());
                                        }
                                        return base::readyFuture();
                                    }).unwrap();
                            })
                      .unwrap();
              })
        .unwrap()
        .onFailed(base::continuationContext(), [guard](const QException& e) {
            qDebug().noquote() << kPasskeyProviderRequestLine + errorText(e);
            if (guard) {
                (void)showErrorSheet(guard, l10n(guard)->passkeyRequestRejected());
            }
        });
}

QString passkeyProviderSettingsPath(const QWidget* context)
{
    return l10n(context)->passkeyProviderOpenSettingsWin();
}

QFuture<void> handOffPasskeyQr(QWidget* context)
{
    return showNoticeSheet(context, l10n(context)->qrPasskeyHybridHint());
}

} // namespace app
