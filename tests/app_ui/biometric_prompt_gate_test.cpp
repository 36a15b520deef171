/*
 * Checks a gate that counts the prompts running through it, passes on their answers, and tells a
 * hook and any waiters when the last one has ended. The tests hold the prompts open with promises
 * and finish them one at a time, so the count can be read between the steps.
 */
#include "app/ui/biometric_prompt_gate.h"
#include "base/errors.h"
#include "tests/support/await_future.h"
#include "tests/support/test_main.h"

#include <QTest>

using namespace Qt::StringLiterals;

class BiometricPromptGateTest final : public QObject
{
    Q_OBJECT

private slots:
    void countsOverlappingPromptsUntilTheLastEnds()
    {
        QWidget window;
        auto* child = new QWidget(&window);
        // Asked for with a child, the gate is still the one of the whole window.
        app::BiometricPromptGate& gate = app::BiometricPromptGate::of(child);
        QCOMPARE(&app::BiometricPromptGate::of(&window), &gate); // one per window
        int released = 0;
        // Starts as true, so the check at the end passes only if the hook ran and saw the waiter
        // still unfinished.
        bool waiterDoneWhenReleased = true;
        QFuture<void> waiting;
        gate.setOnReleased([&]() {
            ++released;
            waiterDoneWhenReleased = waiting.isFinished();
        });

        QPromise<bool> first;
        QPromise<bool> second;
        first.start();
        second.start();
        QFuture<bool> a = gate.run<bool>([&first]() { return first.future(); });
        QFuture<bool> b = gate.run<bool>([&second]() { return second.future(); });
        QCOMPARE(gate.activeCount(), 2);
        waiting = gate.whenIdle();

        first.addResult(true);
        first.finish();
        QCOMPARE(qvtest::await(a), true);
        QCOMPARE(gate.activeCount(), 1);
        QVERIFY(!waiting.isFinished());
        QCOMPARE(released, 0);

        // A prompt that fails has ended as well: it lowers the count, and its error goes to its
        // own caller.
        second.setException(std::make_exception_ptr(base::Error(u"dialog failed"_s)));
        second.finish();
        QVERIFY_THROWS_EXCEPTION(base::Error, qvtest::await(b));
        QCOMPARE(gate.activeCount(), 0);
        QCOMPARE(released, 1);
        QVERIFY(!waiterDoneWhenReleased); // the hook runs first, then the waiters
        qvtest::await(waiting);
        QVERIFY(gate.whenIdle().isFinished());
    }

    void actionThatThrowsAtOnceLowersTheCount()
    {
        QWidget window;
        app::BiometricPromptGate& gate = app::BiometricPromptGate::of(&window);
        // The action throws before there is a future. run() has to return a failed future, with
        // the count back at 0, or the gate would stay busy for good.
        QFuture<bool> answer = gate.run<bool>([]() -> QFuture<bool> { throw base::Error(u"no dialog"_s); });
        QVERIFY_THROWS_EXCEPTION(base::Error, qvtest::await(answer));
        QCOMPARE(gate.activeCount(), 0);
    }

    // The window may go while a prompt runs: the answer still arrives.
    void aGateThatGoesFirstStillPassesTheAnswer()
    {
        // Made directly and not through of(), so the test can destroy it while the prompt is open.
        auto gate = std::make_unique<app::BiometricPromptGate>();
        QPromise<bool> prompt;
        prompt.start();
        QFuture<bool> answer = gate->run<bool>([&prompt]() { return prompt.future(); });
        gate.reset();
        prompt.addResult(true);
        prompt.finish();
        QCOMPARE(qvtest::await(answer), true);
    }
};

QV_TEST_CLASS(BiometricPromptGateTest)
#include "biometric_prompt_gate_test.moc"
