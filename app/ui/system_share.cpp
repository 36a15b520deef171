/*
 * Copies text to the clipboard and hands content to the system's share service on behalf of a
 * screen. A share gives two answers at different times: the caller learns the outcome as soon as
 * the service reports it, while the prompt gate is released later, after a hold, if something was
 * shared. The anchor for the share is worked out before the service is called, from the last press
 * or the widget's own box.
 */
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

#include <QDebug>
#include <QPointer>
#include <QPromise>

#include <memory>

namespace app {

namespace detail {

// Ties a timer to a widget's lifetime: as a child object it is destroyed with its parent, and the
// timer it owns goes with it.
class HeldTimer final : public QObject
{
public:
    using QObject::QObject;
    std::unique_ptr<base::Timer> timer;
};

} // namespace detail

QFuture<void> copyToClipboard(QWidget* context, const QString& text, const QString& toastText,
                              std::optional<QRectF> toastCenterOver)
{
    copyTextMarkedSeen(ScreenServices::of(context).clipboardScan(), text);
    if (context && context->isVisible()) {
        mosswick::showAppToast(context, toastText, toastCenterOver);
    }
    // The copy is already done at this point, so the future is returned finished and does not wait
    // for the toast to fade.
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
        // Still in window coordinates. With no button under a press at (100, 40), the box starts
        // at (99.5, 39.5) and is 1 by 1, centred on the press. For a window at (200, 300) on the
        // screen, the shift below makes that (299.5, 339.5).
        const QRectF local =
            mosswick::buttonRectForPoint(context, point).value_or(QRectF(point - QPointF(0.5, 0.5), QSizeF(1, 1)));
        return local.translated(QPointF(window->mapToGlobal(QPoint(0, 0))));
    }
    // A hidden or empty widget has no useful box, so the share then goes out without an anchor.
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
    // With a relock time of zero the hold is 2000 ms, with another value 5000 ms.
    const int holdMs = services.flags().relockSeconds() == 0 ? kShareHoldMsAtOnceRelock : kShareHoldMs;
    ShareService& share = services.share();
    QPointer<QWidget> owner(context);
    (void)BiometricPromptGate::of(context).run<void>([&share, request, result, holdMs, owner]() -> QFuture<void> {
        // This second promise is what the gate waits for. Keeping it apart from the result lets
        // the caller continue while the relock is still held back.
        auto held = std::make_shared<QPromise<void>>();
        held->start();
        QFuture<void> leave = held->future();
        share.share(request).then(QtFuture::Launch::Sync, [result, held, holdMs, owner](QFuture<ShareResult> f) {
            try {
                const ShareResult r = f.result();
                qDebug().noquote() << QString::fromUtf16(kShareLog) + shareStatusName(r.status) +
                                          QStringLiteral(" raw=") + r.raw;
                // Any status other than dismissed counts as shared.
                const bool shared = r.status != ShareStatus::dismissed;
                result->addResult(shared);
                result->finish();
                // After a dismissal there is nothing to wait out, and without the window there is
                // no timer to use, so the gate is released at once.
                if (!shared || !owner) {
                    held->finish();
                    return;
                }
                // The hold's timer belongs to the window it was started for, so it never outlives the
                // window's timer service; it is dropped after its callback has returned.
                auto* keeper = new detail::HeldTimer(owner);
                keeper->timer = mosswick::KitContext::of(owner).timers().startOneShot(
                    std::chrono::milliseconds(holdMs), [held, keeper = QPointer<detail::HeldTimer>(keeper)] {
                        held->finish();
                        if (keeper) {
                            keeper->deleteLater();
                        }
                    });
            } catch (...) {
                // A failure of the service arrives here through f.result(). It is passed to the
                // caller, and the gate is released without a hold.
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
