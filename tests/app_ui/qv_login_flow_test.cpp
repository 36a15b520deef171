/*
 * Tests the sign-in flow at three depths: the bare model on a fake clock, the sheet shown over
 * that model, and whole flows started from links. Timers move when a test advances them, while
 * waitUntil gives queued UI work time to catch up, so most steps are an advance followed by a
 * wait. In the whole flows a link is parsed, stops at the lock or at a missing record, and then
 * runs into a network error. That error is the sign that the flow got past the earlier stops. A
 * test must hold the lock before it starts a flow if it wants to see the lock prompt.
 */
#include "app/ui/qv_login_flow.h"
#include "app/ui/qv_login_sheet.h"

#include "app/services/vault_notes.h"
#include "app/services/vault_store.h"
#include "app/ui/app_icons.h"
#include "app/ui/lock_state.h"
#include "app/ui/vault/vault_presenters.h"
#include "tests/app_ui/chat_import_fixture.h"
#include "tests/support/await_future.h"
#include "tests/support/fake_animation_driver.h"
#include "tests/support/test_main.h"
#include "tests/support/wait_until.h"

#include "mosswick/src/auto_close_scope.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/navigator.h"

#include <QMouseEvent>
#include <QNetworkRequest>
#include <QTest>
#include <QVariantAnimation>

using namespace std::chrono_literals;
using app::QvLoginStage;

namespace {

QString siteLink(const QString& flow, const QString& sid, const QString& address, const QString& extra = {})
{
    return QStringLiteral("https://site.test/") + flow + QStringLiteral("?v=1&site=site.test&sid=") + sid +
           QStringLiteral("&address=") + address + extra;
}

app::QvLoginSheetModel::Setup setup(bool masked = false)
{
    app::QvLoginSheetModel::Setup s;
    s.sendingIcon = mosswick::icons::key();
    s.confirmIcon = mosswick::icons::key();
    s.consentTitle = QStringLiteral("Sign in to site.test");
    s.confirmTitle = QStringLiteral("Confirm sign-in");
    s.waitingText = QStringLiteral("Waiting for site.test…");
    s.maskData = masked;
    return s;
}

// The flows over the stores of one profile in a shown window; the network goes
// to a local port nobody listens on, so every exchange ends in a network error.
struct FlowFixture
{
    // Comes first because the later members refer to parts of it. Members are destroyed in reverse
    // order, so flows goes first, while the lock, the stores and the editor promise still exist.
    qvtest::ChatImportFixture t;
    app::LockState lock;
    app::VaultRecents recents{t.x.f.flags, t.x.f.clock};
    std::optional<QString> pickedKind;
    // Null until the flow asks for a new record, so a test can take a non-null value as proof that
    // the editor was opened.
    std::shared_ptr<QPromise<std::optional<QString>>> editor;
    std::unique_ptr<app::QvLoginFlows> flows;

    FlowFixture()
    {
        app::QvLoginFlowServices s{lock, *t.x.f.store, *t.x.vault, recents, t.window.timers, {t.window.timers}};
        s.network.prepareRequest = [](QNetworkRequest& request) {
            QUrl url = request.url();
            url.setHost(QStringLiteral("127.0.0.1"));
            url.setPort(9);
            request.setUrl(url);
        };
        s.newRecord = [this](QWidget*, const QString& kind) {
            pickedKind = kind;
            editor = std::make_shared<QPromise<std::optional<QString>>>();
            // The future counts as running only once the promise is started. It then stays open
            // until a test adds a result and finishes it, which plays the part of the user saving
            // a record.
            editor->start();
            return editor->future();
        };
        // Answers at once with no value, so a flow that reaches the picker never hangs on it.
        s.pickRecord = [](QWidget*, const QString&, const std::optional<QString>&) {
            return QtFuture::makeReadyFuture(std::optional<QString>());
        };
        flows = std::make_unique<app::QvLoginFlows>(std::move(s));
    }

    [[nodiscard]] QWidget* context() const { return t.context(); }
    [[nodiscard]] QString address() const { return t.x.bob.address(); }
    // The parse result is dereferenced without a check, so the link must be one that
    // parseQvLoginText accepts.
    [[nodiscard]] app::QvLoginRequest request(const QString& link) const { return *app::parseQvLoginText(link); }
    // Starts a sign-in for alice and returns the flow's future. That future is finished on return
    // when the link was ignored, and otherwise finishes when the flow ends.
    QFuture<void> signIn(const QString& sid, bool back = false)
    {
        return flows->handleQvLoginRequest(context(), request(siteLink(QStringLiteral("auth"), sid, address())),
                                           t.x.alice, back);
    }
    [[nodiscard]] bool shows(const QString& text) const
    {
        // Polls because the sheet arrives later than the call that causes it. The top route can
        // still be null on early rounds, and text on routes below the top does not count.
        return qvtest::waitUntil([&]() { return t.window.top() && qvtest::showsText(t.window.top(), text); });
    }
};

} // namespace

// Each slot builds its own model or fixture, so no test depends on what an earlier one left
// behind.
class QvLoginFlowTest final : public QObject
{
    Q_OBJECT

private slots:
    // The waiting stage holds the sheet for 5 s, and each return to it starts
    // the 5 s again; a yes is remembered for the close label.
    void waitingStageBecomesClosableAfterFiveSeconds()
    {
        qvtest::FakeClock clock;
        qvtest::FakeTimerService timers(clock);
        app::QvLoginSheetModel model(setup(), timers);
        model.startSending();
        QVERIFY(!model.canDismiss());
        // Pins the limit from both sides: at 4999 ms the model is not yet slow, and one more
        // millisecond makes it 5000.
        timers.advance(4999ms);
        QVERIFY(!model.slow());
        timers.advance(1ms);
        QVERIFY(model.slow() && model.canDismiss());

        QFuture<bool> answer = model.showChallenge({}, {}, std::nullopt, false, {}, QStringLiteral("site.test"));
        QCOMPARE(model.stage(), QvLoginStage::confirm);
        QVERIFY(model.canDismiss());
        model.answerChallenge(true);
        model.answerChallenge(false); // given already: ignored
        QVERIFY(answer.isFinished() && answer.result());
        QVERIFY(model.confirmed());

        // slow() was still true from the first round, so the next check fails if startSending does
        // not clear it.
        model.startSending();
        QVERIFY(!model.canDismiss());
        timers.advance(5s);
        QVERIFY(model.slow());

        // Gone while waiting: the flow shows no result; a pending answer is no.
        QFuture<bool> second = model.showChallenge({}, {}, std::nullopt, false, {}, QStringLiteral("site.test"));
        // What a dismissal means depends on the stage it meets. Here a challenge is open, so it is
        // answered with no and does not count as leaving while waiting; after the next
        // startSending the same call does count.
        model.sheetDismissed();
        QVERIFY(second.isFinished() && !second.result());
        QVERIFY(!model.dismissedWhileSending());
        model.startSending();
        model.sheetDismissed();
        QVERIFY(model.dismissedWhileSending());
    }

    // The sheet over the model: only the progress during the first 5 s, then a
    // cancel button; the confirm stage shows the masked row; Enter says yes.
    void sheetFollowsTheModel()
    {
        qvtest::ChatImportFixture t;
        const auto texts = t.texts();
        // The model runs on the window's own timers, so one advance moves the model and the sheet
        // together.
        app::QvLoginSheetModel model(setup(true), t.window.timers);
        model.startSending();
        QFuture<void> closed = app::showQvLoginSheet(t.context(), &model);
        QVERIFY(qvtest::waitUntil([&]() { return t.window.top() && t.window.top()->isEntryCompleted(); }));
        QVERIFY(!qvtest::visibleButton(t.window.top(), texts->cancel()));
        // Whether the route may be popped follows the model's canDismiss: false at the start, true
        // after 5 s.
        QVERIFY(!t.window.top()->allowsPop());
        t.window.timers.advance(5s);
        QVERIFY(qvtest::waitUntil([&]() { return qvtest::visibleButton(t.window.top(), texts->cancel()); }));
        QVERIFY(t.window.top()->allowsPop());

        // The extra row handed over here is expected in plain text even though masking is on; the
        // masked value belongs to another row.
        QFuture<bool> answer =
            model.showChallenge({}, {}, std::nullopt, false, {{QStringLiteral("Browser"), QStringLiteral("Firefox")}},
                                QStringLiteral("site.test"));
        QVERIFY(qvtest::waitUntil([&]() { return qvtest::showsText(t.window.top(), texts->qvDataMaskedValue()); }));
        QVERIFY(qvtest::showsText(t.window.top(), QStringLiteral("Firefox")));
        // The key goes to the sheet itself and not to a button, so the answer does not depend on
        // which button has focus.
        QTest::keyClick(t.window.top(), Qt::Key_Return);
        QVERIFY(qvtest::waitUntil([&]() { return answer.isFinished(); }));
        QVERIFY(answer.result());

        model.close();
        QVERIFY(qvtest::waitUntil([&]() { return closed.isFinished(); }));
    }

    // Escape while waiting does nothing for the first 5 s; once the sheet offers to
    // close, it closes it and the flow hears that the sheet went while waiting.
    void escapeWhileSending()
    {
        qvtest::ChatImportFixture t;
        app::QvLoginSheetModel model(setup(), t.window.timers);
        model.startSending();
        QFuture<void> closed = app::showQvLoginSheet(t.context(), &model);
        QVERIFY(qvtest::waitUntil([&]() { return t.window.top() && t.window.top()->isEntryCompleted(); }));
        mosswick::Route* sheet = t.window.top();
        QTest::keyClick(sheet, Qt::Key_Escape);
        // Checked at once, without waiting, so a close that was merely queued would not show yet.
        // The later comparison of the top route with the kept pointer covers that case.
        QVERIFY(!closed.isFinished() && !model.dismissedWhileSending());

        t.window.timers.advance(5s);
        QVERIFY(qvtest::waitUntil([&]() { return qvtest::visibleButton(sheet, t.texts()->cancel()); }));
        QCOMPARE(t.window.top(), sheet); // the early Escape left it standing
        QTest::keyClick(sheet, Qt::Key_Escape);
        QVERIFY(qvtest::waitUntil([&]() { return closed.isFinished(); }));
        QVERIFY(model.dismissedWhileSending());
    }

    // A new stage starts with the old header's height and reaches its own in 200 ms
    // (ease-out); its actions fade in over 150 ms above the old ones fading out.
    void stageChangesAnimate()
    {
        // Declared before the fixture so that it outlives the window and the animations running in
        // it.
        qvtest::FakeAnimationDriver frames;
        qvtest::ChatImportFixture t;
        // The test inspects running animations, so they must be enabled for this window.
        mosswick::KitContext::of(t.context()).setDisableAnimations(false);
        app::QvLoginSheetModel model(setup(), t.window.timers);
        model.startSending();
        (void)app::showQvLoginSheet(t.context(), &model);
        // Unlike a plain waitUntil, each round also moves the animations on by 16 ms. The 200 ms
        // resize therefore needs 13 rounds (208 ms) and the 150 ms fade needs 10 (160 ms).
        const auto settled = [&](const auto& done) {
            return qvtest::waitUntil([&]() {
                frames.advanceBy(16ms);
                return done();
            });
        };
        // Goes through all headers of that name and returns the first visible one, as a hidden one
        // says nothing about what the user sees. Null means that none shows yet.
        const auto header = [&]() -> QWidget* {
            for (auto* w : t.context()->findChildren<QWidget*>(QStringLiteral("qvLoginHeader"))) {
                if (w->isVisible()) {
                    return w;
                }
            }
            return nullptr;
        };
        QVERIFY(settled([&]() { return t.window.top() && t.window.top()->isEntryCompleted() && header(); }));
        const int waitingHeight = header()->height();

        app::QvLoginOutcome outcome;
        outcome.icon = app::icons::checkCircle();
        // Has to wrap onto more than one line: the test ends by expecting a header taller than the
        // waiting one, which a short message might not give.
        outcome.message = QStringLiteral("The site refused the sign-in for a reason it gave at some length, "
                                         "which takes more than one line to tell.");
        model.showResult(outcome);
        QVariantAnimation* resize = nullptr;
        QVariantAnimation* fade = nullptr;
        // A plain waitUntil on purpose: no frames advance, so both animations are caught at their
        // start, before they can finish and disappear.
        QVERIFY(qvtest::waitUntil([&]() {
            resize = t.context()->findChild<QVariantAnimation*>(QStringLiteral("qvLoginHeaderResize"));
            fade = t.context()->findChild<QVariantAnimation*>(QStringLiteral("qvLoginActionsFade"));
            return resize && fade;
        }));
        QCOMPARE(resize->duration(), 200);
        QCOMPARE(resize->easingCurve().type(), QEasingCurve::OutCubic);
        QCOMPARE(fade->duration(), 150);
        QWidget* grown = header();
        QVERIFY(grown);
        // With no frame played yet, the new header must still report the old height for its width;
        // otherwise the sheet would jump when the stage changes.
        QCOMPARE(grown->heightForWidth(grown->width()), waitingHeight);
        // An animation counts as running while an object of that name exists. Once this turns
        // false the object is gone, so resize and fade must not be used after the wait below.
        const auto running = [&](const char* name) {
            return t.context()->findChild<QVariantAnimation*>(QLatin1String(name)) != nullptr;
        };
        QVERIFY(settled([&]() { return !running("qvLoginHeaderResize") && !running("qvLoginActionsFade"); }));
        QVERIFY(settled([&]() { return grown->height() > waitingHeight; }));
        QCOMPARE(grown->height(), grown->heightForWidth(grown->width()));
    }

    // A success closes after 3 s even under the pointer; a final result after 10 s
    // unless the user touches the sheet.
    void resultsCloseByThemselves_data()
    {
        QTest::addColumn<bool>("success");
        QTest::addColumn<bool>("touched");
        QTest::addColumn<int>("closesAfterSeconds"); // 0: stays
        QTest::newRow("success") << true << false << 3;
        QTest::newRow("success under the pointer") << true << true << 3;
        QTest::newRow("refusal") << false << false << 10;
        QTest::newRow("touched refusal") << false << true << 0;
    }

    void resultsCloseByThemselves()
    {
        QFETCH(bool, success);
        QFETCH(bool, touched);
        QFETCH(int, closesAfterSeconds);
        qvtest::ChatImportFixture t;
        mosswick::KitContext::of(t.context()).setDisableAnimations(false);
        app::QvLoginSheetModel model(setup(), t.window.timers);
        app::QvLoginOutcome outcome;
        outcome.icon = app::icons::checkCircle();
        outcome.message = QStringLiteral("It is done");
        outcome.success = success;
        outcome.final = !success;
        // Set before the sheet is shown, so the sheet opens straight on the result without a
        // waiting stage.
        model.showResult(outcome);
        QFuture<void> closed = app::showQvLoginSheet(t.context(), &model);
        auto* scope = t.sheet("qvLoginSheet") ? t.window.find<mosswick::AutoCloseScope>() : nullptr;
        QVERIFY(scope);
        // The advance below only counts for a countdown that has already begun, so the test waits
        // for the start first.
        QVERIFY(qvtest::waitUntil([&]() { return scope->isStarted(); }));
        if (touched) {
            // A move with no button pressed is enough to count as a touch. It is sent to a text
            // inside the scope, so the scope has to notice events that reach its children.
            QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton, Qt::NoButton, {});
            QApplication::sendEvent(scope->findChild<mosswick::TextView*>(), &move);
        }
        // The limit comes from the app's constants, and the row's seconds only tell whether a
        // close is expected. The two advances bracket it: a 3 s limit is checked at 2 s and 4 s, a
        // 10 s limit at 9 s and 11 s.
        const auto limit = success ? app::kQvLoginSuccessClose : app::kQvLoginFinalClose;
        t.window.timers.advance(limit - 1s);
        // Lets a close that came too early take effect before the check.
        QCoreApplication::processEvents();
        QVERIFY(!closed.isFinished());
        t.window.timers.advance(2s);
        if (closesAfterSeconds == 0) {
            QVERIFY(scope->isCancelled());
            QVERIFY(!closed.isFinished());
        } else {
            QVERIFY(qvtest::waitUntil([&]() { return closed.isFinished(); }));
        }
    }

    // One flow at a time: the same sid is ignored, another takes over; the older
    // flow's lock cancel reaches only it; once unlocked the newer one runs on.
    void newerLinksSupersede()
    {
        FlowFixture f;
        // While this is held, flows stop at the lock prompt; its release further down lets the
        // waiting flow continue.
        auto presence = f.lock.present(false);
        QFuture<void> first = f.signIn(QStringLiteral("a"));
        QVERIFY(qvtest::waitUntil([&]() { return f.lock.flowContext() != nullptr; }));
        // Keeping the pointer lets the test call the old prompt's onCancel after it was replaced.
        // It also keeps that address in use, so the comparison below cannot mistake a new prompt
        // for the old one.
        const std::shared_ptr<const app::LockFlowContext> firstPrompt = f.lock.flowContext();
        QCOMPARE(firstPrompt->kind, app::LockFlowKind::signIn);
        QCOMPARE(firstPrompt->subtitle, QStringLiteral("site.test"));

        // An ignored link gives a future that is already finished, and flowSeq stays at 1 because
        // no new flow was begun.
        QVERIFY(f.signIn(QStringLiteral("a")).isFinished());
        QCOMPARE(f.flows->flowSeq(), 1);

        QFuture<void> second = f.signIn(QStringLiteral("b"));
        QCOMPARE(f.flows->flowSeq(), 2);
        QCOMPARE(f.flows->activeSid(), std::optional<QString>(QStringLiteral("b")));
        QVERIFY(qvtest::waitUntil([&]() { return f.lock.flowContext() && f.lock.flowContext() != firstPrompt; }));
        const std::shared_ptr<const app::LockFlowContext> secondPrompt = f.lock.flowContext();

        // Cancelling the outdated prompt ends the first flow and must leave the prompt and sid of
        // the second untouched.
        firstPrompt->onCancel();
        QVERIFY(qvtest::waitUntil([&]() { return first.isFinished(); }));
        QCOMPARE(f.lock.flowContext(), secondPrompt);
        QCOMPARE(f.flows->activeSid(), std::optional<QString>(QStringLiteral("b")));

        presence->release();
        QVERIFY(f.shows(f.t.texts()->qvLoginNetworkError()));
        QVERIFY(!f.lock.flowContext());
        // The flow stays active while its error is on show; closing the sheet ends it and clears
        // the active sid.
        f.flows->activeSheet()->close();
        QVERIFY(qvtest::waitUntil([&]() { return second.isFinished(); }));
        QVERIFY(!f.flows->activeSid());
    }

    // Cancelling on the lock screen ends the flow and hands the user back: the
    // companion's return link is opened.
    void lockCancelReturnsToTarget()
    {
        FlowFixture f;
        auto presence = f.lock.present(false);
        // The link names a target and no site or address. "parlune" decides both the name in the
        // prompt's title and the return link that is launched after the cancel.
        const app::QvLoginRequest request = f.request(QStringLiteral("qv://auth?sid=abc&v=1&target=parlune"));
        QFuture<void> flow = f.flows->handleQvLoginRequest(f.context(), request, std::nullopt, true);
        QVERIFY(qvtest::waitUntil([&]() { return f.lock.flowContext() != nullptr; }));
        QCOMPARE(f.lock.flowContext()->title, f.t.texts()->qvLoginConsentTitle(QStringLiteral("Parlune Chat")));
        f.lock.flowContext()->onCancel();
        QVERIFY(qvtest::waitUntil([&]() { return flow.isFinished(); }));
        QCOMPARE(f.t.window.launched, QStringList{QStringLiteral("parlune://qv-login")});
        QVERIFY(!f.lock.flowContext());
        // A cancelled flow must leave no biometric hold behind.
        QCOMPARE(f.lock.holdBiometrics(), 0);
    }

    // A kind without records: the sheet offers to add one; while the editor shows,
    // new links are ignored; the new record lets the request go on.
    void noRecordsThenAddGoesOn()
    {
        FlowFixture f;
        const auto texts = f.t.texts();
        const app::QvLoginRequest request = f.request(siteLink(QStringLiteral("request"), QStringLiteral("d1"),
                                                               f.address(), QStringLiteral("&kind=login-password")));
        QFuture<void> flow = f.flows->handleQvLoginRequest(f.context(), request, f.t.x.alice);
        const QString add = texts->qvDataAddRecord(app::vaultKindTitleOne(*texts, QStringLiteral("login-password")));
        QVERIFY(qvtest::waitUntil([&]() { return f.t.window.top() && qvtest::visibleButton(f.t.window.top(), add); }));
        QVERIFY(f.t.window.top()->findChild<mosswick::TextView*>(QStringLiteral("qvLoginMessage")));
        qvtest::visibleButton(f.t.window.top(), add)->body()->click();
        QVERIFY(qvtest::waitUntil([&]() { return f.editor != nullptr; }));
        QCOMPARE(f.pickedKind, std::optional<QString>(QStringLiteral("login-password")));
        QVERIFY(f.flows->recordDialogOpen());

        // A different sid would normally take over, as in newerLinksSupersede. With the editor
        // open it is turned away instead, and flowSeq stays at 1.
        QVERIFY(f.signIn(QStringLiteral("other")).isFinished());
        QCOMPARE(f.flows->flowSeq(), 1);

        app::VaultRecord record(app::VaultRecord::Init{
            .id = QStringLiteral("r1"),
            .kind = QStringLiteral("login-password"),
            .title = QStringLiteral("Shop"),
            .fields = {{QStringLiteral("login"), QStringLiteral("ann")}},
            .createdAt = QDateTime::currentDateTimeUtc(),
            .updatedAt = QDateTime::currentDateTimeUtc(),
        });
        // Stored before the promise is finished, because the editor hands back only the id "r1"
        // and the record must exist by the time the flow goes on.
        qvtest::await(f.t.x.vault->upsert(record));
        f.editor->addResult(QStringLiteral("r1"));
        f.editor->finish();
        QVERIFY(qvtest::waitUntil([&]() { return !f.flows->recordDialogOpen(); }));
        // Reaching the network error shows that the flow accepted the new record and went on to
        // the exchange.
        QVERIFY(f.shows(texts->qvLoginNetworkError()));
        f.flows->activeSheet()->close();
        QVERIFY(qvtest::waitUntil([&]() { return flow.isFinished(); }));
    }
};

QV_TEST_CLASS(QvLoginFlowTest)
#include "qv_login_flow_test.moc"
