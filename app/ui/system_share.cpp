#include "app/ui/system_share.h"

#include "app/generated/localizations_scope.h"
#include "app/services/app_flags.h"
#include "app/services/share_service.h"
#include "app/ui/biometric_prompt_gate.h"
#include "app/ui/screen_services.h"
#include "base/clock.h"
#include "mosswick/src/app_toast.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/sheet_anchor.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>
#include <QPromise>

#include <memory>

namespace app {

QFuture<void> copyToClipboard(QWidget* context, const QString& text, const QString& toastText,
                              std::optional<QRectF> toastCenterOver)
{
    copyTextMarkedSeen(ScreenServices::of(context).clipboardScan(), text);
    if (context && context->isVisible()) {
        mosswick::showAppToast(context, toastText, toastCenterOver);
    }
    return QtFuture::makeReadyFuture();
}

QFuture<void> shareAddressText(QWidget* context, const QString& text)
{
    return copyToClipboard(context, text, l10n(context)->addressCopied());
}

std::optional<QRectF> shareAnchor(const QWidget* context)
{
    const mosswick::KitContext* kit = mosswick::KitContext::find(context);
    QWidget* window = context->window();
    if (kit && kit->lastPointerPosition() && context->isVisible()) {
        const QPointF point = *kit->lastPointerPosition();
        const QRectF local =
            mosswick::buttonRectForPoint(context, point).value_or(QRectF(point - QPointF(0.5, 0.5), QSizeF(1, 1)));
        return local.translated(QPointF(window->mapToGlobal(QPoint(0, 0))));
    }
    if (context->isVisible() && !context->size().isEmpty()) {
        return QRectF(QPointF(context->mapToGlobal(QPoint(0, 0))), QSizeF(context->size()));
    }
    return std::nullopt;
}

QFuture<bool> systemShare(QWidget* context, ShareContent content)
{
    ScreenServices& services = ScreenServices::of(context);
    ShareRequest request{content.text, content.files, shareAnchor(context), content.fileNameOverrides};
    auto result = std::make_shared<QPromise<bool>>();
    result->start();
    QFuture<bool> answer = result->future();
    const int holdMs = services.flags().relockSeconds() == 0 ? kShareHoldMsAtOnceRelock : kShareHoldMs;
    base::TimerService& timers = mosswick::KitContext::of(context).timers();
    ShareService& share = services.share();
    (void)BiometricPromptGate::of(context).run<void>([&share, request, result, holdMs, &timers]() -> QFuture<void> {
        auto held = std::make_shared<QPromise<void>>();
        held->start();
        QFuture<void> leave = held->future();
        share.share(request).then(QtFuture::Launch::Sync, [result, held, holdMs, &timers](QFuture<ShareResult> f) {
            try {
                const ShareResult r = f.result();
                qDebug().noquote() << QString::fromUtf16(kShareLog) + shareStatusName(r.status) +
                                          QStringLiteral(" raw=") + r.raw;
                const bool shared = r.status != ShareStatus::dismissed;
                result->addResult(shared);
                result->finish();
                if (!shared) {
                    held->finish();
                    return;
                }
                // The timer keeps itself until it has fired; it is dropped once its callback has returned.
                auto timer = std::make_shared<std::unique_ptr<base::Timer>>();
                *timer = timers.startOneShot(std::chrono::milliseconds(holdMs), [held, timer] {
                    held->finish();
                    QMetaObject::invokeMethod(
                        QCoreApplication::instance(), [timer] { timer->reset(); }, Qt::QueuedConnection);
                });
            } catch (...) {
                result->setException(std::current_exception());
                result->finish();
                held->finish();
            }
        });
        return leave;
    });
    return answer;
}

} // namespace app
