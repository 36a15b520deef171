#include "app/ui/biometric_prompt_gate.h"
#include "base/errors.h"
#include "tests/support/await_future.h"
#include "tests/support/test_main.h"

#include <QSignalSpy>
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
        app::BiometricPromptGate& gate = app::BiometricPromptGate::of(child);
        QCOMPARE(&app::BiometricPromptGate::of(&window), &gate); // one per window
        QSignalSpy idle(&gate, &app::BiometricPromptGate::idle);

        QPromise<bool> first;
        QPromise<bool> second;
        first.start();
        second.start();
        QFuture<bool> a = gate.run<bool>([&first]() { return first.future(); });
        QFuture<bool> b = gate.run<bool>([&second]() { return second.future(); });
        QCOMPARE(gate.openPrompts(), 2);
        QFuture<void> waiting = gate.whenIdle();

        first.addResult(true);
        first.finish();
        QCOMPARE(qvtest::await(a), true);
        QCOMPARE(gate.openPrompts(), 1);
        QVERIFY(!waiting.isFinished());
        QCOMPARE(idle.size(), 0);

        second.setException(std::make_exception_ptr(base::Error(u"dialog failed"_s)));
        second.finish();
        QVERIFY_THROWS_EXCEPTION(base::Error, qvtest::await(b));
        QCOMPARE(gate.openPrompts(), 0);
        QCOMPARE(idle.size(), 1);
        qvtest::await(waiting);
        QVERIFY(gate.whenIdle().isFinished());
    }

    void actionThatThrowsAtOnceLowersTheCount()
    {
        QWidget window;
        app::BiometricPromptGate& gate = app::BiometricPromptGate::of(&window);
        QFuture<bool> answer = gate.run<bool>([]() -> QFuture<bool> { throw base::Error(u"no dialog"_s); });
        QVERIFY_THROWS_EXCEPTION(base::Error, qvtest::await(answer));
        QCOMPARE(gate.openPrompts(), 0);
    }
};

QV_TEST_CLASS(BiometricPromptGateTest)
#include "biometric_prompt_gate_test.moc"
