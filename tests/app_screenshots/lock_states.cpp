// The lock screen: idle, with a guarded operation's prompt, with the fingerprint
// key, after a wrong PIN, and with files dragged over it.
#include "app/entry/application_services.h"
#include "app/services/app_flags.h"
#include "app/services/pin_guard.h"
#include "app/generated/app_localizations.h"
#include "app/generated/localizations_scope.h"
#include "app/ui/chat/file_drop_target.h"
#include "app/ui/lock_screen.h"
#include "app/ui/widget_window_focus.h"
#include "tests/app_screenshots/screen_states.h"

#include "base/secret_bytes.h"
#include "mosswick/src/pin_pad.h"
#include "tests/support/application_fixture.h"
#include "tests/support/await_future.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPromise>
#include <QUrl>
#include <QWindow>

#include <memory>

namespace {

using namespace Qt::StringLiterals;

// A fingerprint reader whose prompt never ends, so that the key stays on screen.
class WaitingAuth final : public app::LocalAuthentication
{
public:
    QFuture<bool> authenticate(const QString&, const std::optional<QString>&) override
    {
        auto promise = std::make_shared<QPromise<bool>>();
        promise->start();
        // A QPromise destroyed before it is finished cancels its future, which would end the
        // prompt. Keeping it here leaves the future running for as long as this object lives.
        _pending.push_back(promise);
        return promise->future();
    }
    // Reports success at once but leaves the pending prompts as they are.
    QFuture<void> stopAuthentication() override { return QtFuture::makeReadyFuture(); }

private:
    std::vector<std::shared_ptr<QPromise<bool>>> _pending;
};

struct LockStage
{
    std::shared_ptr<qvtest::ApplicationFixture> f;
    // Owned by the page it is added to, so this pointer is good for as long as the page stands.
    app::LockScreen* screen = nullptr;
};

LockStage lockScreen(qvshots::Stage& stage, bool biometrics = false)
{
    LockStage s;
    s.f = std::make_shared<qvtest::ApplicationFixture>(true, false);
    stage.keep(s.f);
    app::ApplicationServices& a = s.f->s();
    // The onboarded flag, the PIN and the biometrics flag are all set before the screen is built,
    // so that it starts from them.
    a.flags().setOnboarded();
    qvtest::await(a.pinVerifier().savePin(base::SecretBytes(QByteArrayView("1234"))));
    a.flags().setBiometricsEnabled(biometrics);
    auto auth = std::make_shared<WaitingAuth>();
    // The screen's services get the reader by dereferencing this pointer, so the stage has to keep
    // it alive after the function returns.
    stage.keep(auth);
    app::LockScreenServices parts{a.lockState(),
                                  a.pinGuard(),
                                  a.pinVerifier(),
                                  a.flags(),
                                  *auth,
                                  a.windowFocus(),
                                  [](std::function<QFuture<bool>()> prompt) { return prompt(); }};
    s.screen = new app::LockScreen(std::move(parts), {}, a.rootScreens());
    stage.page()->addWidget(s.screen);
    return s;
}

// Turns the event loop until done() holds, for at most five seconds. It returns without a word in
// either case, so after a timeout the picture shows whatever is there. A condition that already
// holds returns before any event is handled.
void waitUntil(const std::function<bool()>& done)
{
    QDeadlineTimer patience(5000);
    while (!done() && !patience.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
}

} // namespace

QV_SCREEN_STATE(lockIdle, "lock-idle")
{
    lockScreen(stage);
}

QV_SCREEN_STATE(lockPairingPrompt, "lock-pairing-prompt")
{
    LockStage s = lockScreen(stage);
    const bool rtl = stage.variant().language == u"ar"_s;
    // The lock state calls this builder with the function that cancels the flow, and the context
    // passes it on as onCancel. Capturing rtl by value keeps the builder free of this function's
    // locals.
    auto flow = s.f->s().lockState().runFlow([rtl](std::function<void()> cancel) {
        app::LockFlowContext c;
        c.kind = app::LockFlowKind::pairing;
        c.title = rtl ? u"افتح القفل للاقتران مع Parlune Chat"_s : u"Unlock to pair with Parlune Chat"_s;
        c.subtitle = u"Parlune Chat"_s;
        c.onCancel = std::move(cancel);
        return c;
    });
    // The flow is still waiting for the unlock when this function returns, so the stage holds on
    // to its future.
    stage.keep(std::make_shared<QFuture<bool>>(flow));
}

QV_SCREEN_STATE(lockFingerprint, "lock-fingerprint")
{
    lockScreen(stage, true);
}

QV_SCREEN_STATE(lockWrongPin, "lock-wrong-pin")
{
    LockStage s = lockScreen(stage);
    mosswick::PinPadPanel* pad = s.screen->scaffold()->panel();
    // Four digits, as many as the saved PIN 1234 has, but 1111 doesn't match it.
    for (int d : {1, 1, 1, 1}) {
        pad->entry().appendDigit(d);
    }
    // The check of the PIN finishes later, in the event loop, so the picture has to wait for the
    // pad to show its error.
    waitUntil([pad]() { return pad->entry().showsError(); });
}

// The shell's drop area stood before the relock covered it; files dragged over the
// locked window show the hint over all of it.
QV_SCREEN_STATE(lockFileDropHint, "lock-file-drop-hint")
{
    LockStage s = lockScreen(stage);
    auto* target = new app::FileDropTarget(s.f->s().lockState(), new QWidget, {},
                                           app::l10n(stage.window())->dropFileHint(), stage.window());
    target->setGeometry(stage.window()->rect());
    target->show();
    target->hide();
    auto data = std::make_shared<QMimeData>();
    data->setUrls({QUrl::fromLocalFile(u"/home/ann/holiday.jpg"_s), QUrl::fromLocalFile(u"/home/ann/clip.mp4"_s)});
    // A drag event doesn't own its mime data, so the stage keeps the data for as long as the hint
    // may refer to it.
    stage.keep(data);
    // The drag has to come once the lock is up, since the hint over a locked window is what this
    // state shows.
    waitUntil([&]() { return s.f->s().lockState().isVisible(); });
    QDragEnterEvent enter(stage.window()->rect().center(), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    // The event goes to the native window's handle and not to a widget, so it takes the path of a
    // real drag. sendEvent delivers it before returning, which is why it can live on the stack.
    QCoreApplication::sendEvent(stage.window()->windowHandle(), &enter);
}
