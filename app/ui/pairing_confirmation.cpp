/*
 * Runs the confirmation of a pairing request, from bringing the window forward to the user's yes
 * or no. One shared run object travels through the chain of continuations and keeps the promise,
 * the lock and the window alive or guarded until an answer is set. The chain goes from the pending
 * relock decision, through an unlock on the lock screen if that is visible, to the question
 * itself. Its endings pass through finish() or fail(), which undo the biometric hold and the
 * always-on-top state before the caller hears the answer.
 */
#include "app/ui/pairing_confirmation.h"

#include "app/generated/localizations_scope.h"
#include "app/ui/lock_state.h"
#include "app/ui/shared_sheets.h"
#include "app/utils/error_text.h"

#include "base/errors.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QCoreApplication>
#include <QDebug>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPromise>
#include <QVBoxLayout>
#include <QWindow>

#include <exception>
#include <memory>

namespace app {

namespace {

// A picture in a circle.
class CircleImage final : public QWidget
{
public:
    // The widget is a fixed square as wide as the circle: a radius of 28 gives 56 by 56.
    CircleImage(QImage image, double radius) : _image(std::move(image)), _radius(radius)
    {
        setObjectName(QStringLiteral("pairingAvatar"));
        setFixedSize(QSize(int(radius * 2), int(radius * 2)));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath circle;
        circle.addEllipse(QRectF(0, 0, _radius * 2, _radius * 2));
        // The clip has to be set before the image is drawn; without it the corners of the square
        // would show.
        p.setClipPath(circle);
        p.drawImage(QRectF(0, 0, _radius * 2, _radius * 2), _image);
    }

private:
    QImage _image;
    double _radius;
};

// The picture the companion sent, when it is one.
QWidget* avatarView(const std::optional<QByteArray>& bytes, double radius)
{
    // No picture and bytes that don't decode as an image both give null, so callers must be ready
    // for a missing widget.
    if (!bytes) {
        return nullptr;
    }
    QImage image;
    if (!image.loadFromData(*bytes) || image.isNull()) {
        return nullptr;
    }
    return new CircleImage(std::move(image), radius);
}

// One run of the flow: its answer, and what it must undo on every path.
struct PairingRun
{
    PairingPrompts prompts;
    PairingRequest request;
    QPointer<LockState> lock;
    QPromise<bool> answer;
    // Set once the window has really been put on top, so a run that failed earlier does not try to
    // undo it.
    bool raised = false;
    bool holdLowered = false;

    // Can be called repeatedly: the hold is raised once per run and must be lowered once, though
    // afterVerdict() and the ending both come here. A lock that is already gone needs no lowering.
    void lowerHold()
    {
        if (!holdLowered && lock) {
            holdLowered = true;
            lock->lowerHoldBiometrics();
        }
    }

    void dropOnTop()
    {
        if (!raised) {
            return;
        }
        // Cleared before the call, so a failing window is not tried a second time. The exception
        // stays here because finish() and fail() still have to settle the promise after this.
        raised = false;
        try {
            prompts.window->setAlwaysOnTop(false);
        } catch (...) {
            qDebug().noquote() << QString(kDropOnTopFailedLine + errorText(std::current_exception()));
        }
    }

    // Both undo steps come before the result, so whoever waits for the answer finds the hold and
    // the window already restored. The promise takes one ending, either this or fail().
    void finish(bool value)
    {
        lowerHold();
        dropOnTop();
        answer.addResult(value);
        answer.finish();
    }

    void fail(const std::exception_ptr& error)
    {
        lowerHold();
        dropOnTop();
        answer.setException(error);
        answer.finish();
    }
};

// Puts the question to the user. The context is fetched at this moment, not at the start of the
// run, because the navigator may have gone during the waits; without one the answer is no.
void askNow(const std::shared_ptr<PairingRun>& run)
{
    QWidget* context = run->prompts.context ? run->prompts.context() : nullptr;
    if (context == nullptr) {
        run->finish(false);
        return;
    }
    QFuture<bool> asked;
    try {
        asked = run->prompts.ask(context, run->request);
    } catch (...) {
        run->fail(std::current_exception());
        return;
    }
    // Taking the future itself rather than its value lets the continuation run after a failure
    // too; result() then rethrows the error and it reaches fail().
    asked.then(QCoreApplication::instance(), [run](QFuture<bool> settled) {
        try {
            run->finish(settled.result());
        } catch (...) {
            run->fail(std::current_exception());
        }
    });
}

void afterVerdict(const std::shared_ptr<PairingRun>& run)
{
    // The lock screen may need its biometric prompt for the unlock that follows, so the hold ends
    // before the flow starts.
    run->lowerHold();
    if (!run->lock || !run->lock->isVisible()) {
        askNow(run);
        return;
    }
    QWidget* context = run->prompts.context ? run->prompts.context() : nullptr;
    if (context == nullptr) {
        run->finish(false);
        return;
    }
    const std::shared_ptr<const AppLocalizations> texts = l10n(context);
    const PairingRequest request = run->request;
    // The flow's future tells whether it was cancelled, so true ends the run with no, and false
    // leads on to the question. The texts and the request are captured by value, as the builder
    // may run after this function has returned.
    run->lock
        ->runFlow([texts, request](std::function<void()> cancel) {
            LockFlowContext flow;
            flow.kind = LockFlowKind::pairing;
            flow.title = texts->pairLockPrompt(request.clientName);
            flow.subtitle = request.clientName;
            if (request.avatar) {
                // A factory rather than a widget: each call decodes the bytes and makes a new
                // view, or null when they are no image.
                flow.avatar = [bytes = request.avatar]() { return avatarView(bytes, kPairingLockAvatarRadius); };
            }
            flow.reason = texts->pairBiometricReason(request.clientName);
            flow.onCancel = std::move(cancel);
            return flow;
        })
        .then(QCoreApplication::instance(), [run](QFuture<bool> settled) {
            bool cancelled = true; // a flow that ended without an answer asks nothing
            try {
                cancelled = settled.result();
            } catch (...) {
                run->fail(std::current_exception());
                return;
            }
            if (cancelled) {
                run->finish(false);
                return;
            }
            askNow(run);
        });
}

} // namespace

PairingWindow::~PairingWindow() = default;

QWidget& WidgetPairingWindow::window() const
{
    // The guarded pointer turns null when the view is deleted, and the callers above the window
    // get an exception instead of a dangling reference.
    if (!_view) {
        throw base::Error(QStringLiteral("The application window is gone"));
    }
    return *_view->window();
}

void WidgetPairingWindow::show()
{
    window().show();
}

void WidgetPairingWindow::setAlwaysOnTop(bool onTop)
{
    // The flag is set on the native window, because changing window flags on a QWidget hides it.
    // The native window exists once the widget has been shown, which is why runPairingFlow() calls
    // show() first.
    QWindow* handle = window().windowHandle();
    if (handle == nullptr) {
        throw base::Error(QStringLiteral("The application window has no native window"));
    }
    handle->setFlag(Qt::WindowStaysOnTopHint, onTop);
}

void WidgetPairingWindow::focus()
{
    QWidget& w = window();
    w.raise();
    w.activateWindow();
}

QFuture<bool> runPairingFlow(const PairingPrompts& prompts, const PairingRequest& request)
{
    auto run = std::make_shared<PairingRun>(PairingRun{prompts, request, &prompts.lock, {}, false, false});
    run->answer.start();
    QFuture<bool> answer = run->answer.future();
    // Raised before the window comes forward, so that the activation does not set off the
    // biometric prompt.
    prompts.lock.raiseHoldBiometrics();
    try {
        prompts.window->show();
        prompts.window->setAlwaysOnTop(true);
        run->raised = true;
        prompts.window->focus();
    } catch (...) {
        // Bringing the window forward is a help, not a condition: a failure is logged and the
        // question still follows.
        qDebug().noquote() << QString(kPairingFocusFailedLine + errorText(std::current_exception()));
    }
    const std::optional<QFuture<bool>> pending = prompts.lock.pendingRelockVerdict();
    // With no decision pending, a ready false takes its place and the same continuation serves
    // both cases.
    QFuture<bool> verdict = pending ? *pending : QtFuture::makeReadyFuture(false);
    verdict.then(QCoreApplication::instance(), [run](QFuture<bool> decided) {
        bool pushed = false;
        try {
            pushed = decided.result();
        } catch (...) {
        }
        // A verdict of true means the lock screen is on its way but may not be visible yet, so the
        // run waits for it; otherwise afterVerdict() would see no lock and go straight to the
        // question. A failed verdict counts as false.
        if (!pushed || !run->lock) {
            afterVerdict(run);
            return;
        }
        run->lock->waitUntilVisible()
            .then(QCoreApplication::instance(), [run](QFuture<void>) { afterVerdict(run); })
            .onCanceled(QCoreApplication::instance(), [run]() { afterVerdict(run); });
    });
    return answer;
}

// The join puts spaces between characters and none at the ends: "407" becomes "4 0 7", and an
// empty code stays empty.
QString spacedPairingCode(const QString& code)
{
    QStringList characters;
    for (const QChar c : code) {
        characters << QString(c);
    }
    return characters.join(QLatin1Char(' '));
}

QFuture<bool> askPairingConfirmation(QWidget* context, const PairingRequest& request)
{
    const std::shared_ptr<const AppLocalizations> texts = l10n(context);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("pairingContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (QWidget* avatar = avatarView(request.avatar, kPairingAvatarRadius)) {
        column->addWidget(avatar, 0, Qt::AlignHCenter);
        column->addSpacing(int(kPairingAvatarGap));
    }
    auto* code = new mosswick::TextView(spacedPairingCode(request.code));
    code->setObjectName(QStringLiteral("pairingCode"));
    // Keeps the characters in their order when the language runs from right to left.
    code->setForceLeftToRight(true);
    code->setAlignment(Qt::AlignCenter);
    code->setStyleProvider([](const QWidget* w) {
        const mosswick::AppTheme& theme = mosswick::AppTheme::of(w);
        mosswick::TextStyle style;
        style.size = kPairingCodeSize;
        style.weight = 600;
        style.letterSpacing = kPairingCodeLetterSpacing;
        style.color = QColor::fromRgba(theme.colorScheme.onSurface);
        return style;
    });
    column->addWidget(code);

    YesNoOptions options;
    // The name is outside text: the kit's text views draw it as it is, never as markup.
    options.message =
        texts->pairRequestMessage(request.clientName) + QStringLiteral("\n\n") + texts->pairRequestCode(request.clientName);
    options.content = content;
    options.isDismissible = false;
    // A sheet closed without an answer gives an empty optional, which is not equal to true and so
    // counts as no.
    return showYesNoSheet(context, texts->pairRequestTitle(), std::move(options))
        .then([](const std::optional<bool>& answer) { return answer == true; });
}

} // namespace app
