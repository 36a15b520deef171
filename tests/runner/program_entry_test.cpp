/*
 * Takes ProgramEntry through whole runs with a fake passkey provider and fake timers: start
 * chooses the normal or the passkey mode from the arguments, messages open, close or activate
 * windows, and shutdown ends the run. The fake provider lists the calls it receives in order,
 * which lets the tests check sequences such as mode, start, stop. start returns no value when the
 * program is to go on, and an exit code when it is to end. To see what arrived inside a window,
 * the tests put a question to the fixture program running there.
 */
#include "runner/forwarding_protocol.h"
#include "runner/program_entry.h"
#include "tests/runner/runner_test_support.h"
#include "tests/support/fake_time.h"
#include "tests/support/test_main.h"

#include <QTest>
#include <QThread>

using namespace runner;
using engine::EncodableList;
using engine::EncodableValue;

class ProgramEntryTest final : public QObject
{
    Q_OBJECT

private:
    qvtest::FixtureProgramFolder _folder;
    qvtest::FakeClock _clock;
    // Built on _clock, so it has to stay declared after it: members are initialised in the order
    // of their declaration.
    qvtest::FakeTimerService _timers{_clock};

private slots:
    void theMainWindowRunsMainWithTheArguments()
    {
        // Declared before the entry, so it is destroyed after it, and its call list can still be
        // read once the entry has shut down.
        qvtest::FakePasskeyProvider provider;
        NativeServices services{provider, nullptr, nullptr};
        ProgramEntry entry({QStringLiteral("a.qvf"), QString(), QStringLiteral("qv://x")}, services, _timers,
                           _folder.baseFolder());
        QCOMPARE(entry.start(), std::nullopt);
        // The mode has to be set before the provider starts; the list compares order as well as
        // content.
        QCOMPARE(provider.calls, (QStringList{QStringLiteral("mode:normal"), QStringLiteral("start")}));
        EngineWindow* window = entry.mainWindow();
        QVERIFY(window && !window->isPasskeyWindow());
        QVERIFY(window->quitOnClose());
        QCOMPARE(window->windowHandle()->windowTitle(), QStringLiteral("Quillvane"));
        QCOMPARE(window->windowHandle()->geometry().size(), QSize(1280, 720));
        QVERIFY(!entry.passkeyMode().isIdleTimerRunning());
        // The window exists as soon as start returns but may become visible later, hence the wait.
        QVERIFY(qvtest::waitUntil([window]() { return window->windowHandle()->isVisible(); }));
        // An argument that is not text arrives as an empty string.
        QCOMPARE(qvtest::askFixture(*window, QStringLiteral("args")),
                 EncodableValue(EncodableList{QStringLiteral("a.qvf"), QStringLiteral(""), QStringLiteral("qv://x")}));
        // After this, mainWindow() is null, and the window pointer taken above must not be used
        // again.
        QCOMPARE(entry.shutdown(), kExitNormal);
        QVERIFY(!entry.mainWindow());
        QCOMPARE(provider.calls.last(), QStringLiteral("stop"));
    }

    void aMainWindowThatFailsStopsTheProviderAndEndsWithOne()
    {
        qvtest::FakePasskeyProvider provider;
        NativeServices services{provider, nullptr, nullptr};
        // The program folder does not exist, which makes opening the main window fail.
        ProgramEntry entry({}, services, _timers, _folder.dir().filePath(QStringLiteral("nothing-here")));
        QCOMPARE(entry.start(), std::optional<int>(kExitWindowFailed));
        QVERIFY(!entry.mainWindow());
        // No shutdown is called here: start itself stops the provider it had already started
        // before it returns the exit code.
        QCOMPARE(provider.calls,
                 (QStringList{QStringLiteral("mode:normal"), QStringLiteral("start"), QStringLiteral("stop")}));
    }

    void passkeyModeOpensOnlyThePasskeyWindow()
    {
        qvtest::FakePasskeyProvider provider;
        NativeServices services{provider, nullptr, nullptr};
        // Written in capitals to show that the flag is recognised in that form too.
        ProgramEntry entry({QStringLiteral("--PASSKEY")}, services, _timers, _folder.baseFolder());
        QCOMPARE(entry.start(), std::nullopt);
        QCOMPARE(provider.calls.first(), QStringLiteral("mode:passkey"));
        QVERIFY(!entry.mainWindow());
        // With no window open yet, the idle timer is already running. Nothing in this test
        // advances the fake clock.
        QVERIFY(entry.passkeyMode().isIdleTimerRunning());

        // The provider posts from its own thread.
        std::unique_ptr<QThread> com(QThread::create([poster = provider.poster]() { poster(kMsgPasskeyOpen); }));
        com->start();
        // Returns once the message has been posted. The window opens later, when this thread gets
        // to handle the message, so the test still has to wait for it.
        com->wait();
        QVERIFY(qvtest::waitUntil([&entry]() {
            return entry.passkeyMode().window() && entry.passkeyMode().window()->windowHandle()->isVisible();
        }));
        EngineWindow* window = entry.passkeyMode().window();
        QVERIFY(window && window->isPasskeyWindow());
        // Closing this window must not end the program, which stays ready for another request, as
        // the checks after the close message show.
        QVERIFY(!window->quitOnClose());
        QCOMPARE(window->windowHandle()->geometry().size(), QSize(430, 640));
        QCOMPARE(window->windowHandle()->pos(), QPoint(240, 120));
        QVERIFY(window->windowHandle()->isVisible());
        QCOMPARE(qvtest::askFixture(*window, QStringLiteral("entry")), EncodableValue(QStringLiteral("passkeyMain")));

        provider.poster(kMsgPasskeyClose);
        QVERIFY(qvtest::waitUntil([&entry]() { return !entry.passkeyMode().window(); }));
        QVERIFY(entry.passkeyMode().isIdleTimerRunning());
        QCOMPARE(entry.shutdown(), kExitNormal);
    }

    void forwardedMessagesGoToTheMainWindow()
    {
        qvtest::FakePasskeyProvider provider;
        NativeServices services{provider, nullptr, nullptr};
        ProgramEntry entry({}, services, _timers, _folder.baseFolder());
        QCOMPARE(entry.start(), std::nullopt);
        // The window has to be shown first, so that the minimising below is a real change that
        // onActivate can undo.
        QVERIFY(qvtest::waitUntil([&entry]() { return entry.mainWindow()->windowHandle()->isVisible(); }));
        entry.mainWindow()->windowHandle()->showMinimized();
        QVERIFY(entry.onForwardedMessage(kOpenFileTag, encodeOpenFilePayload(QByteArrayLiteral("/w/a.qvf"))));
        entry.onActivate();
        QVERIFY(qvtest::waitUntil([&entry]() { return !entry.mainWindow()->windowHandle()->isMinimized(); }));
        // The list holds the path exactly once, decoded from the payload back to plain text.
        QCOMPARE(qvtest::askFixture(*entry.mainWindow(), QStringLiteral("opened")),
                 EncodableValue(EncodableList{QStringLiteral("/w/a.qvf")}));
        (void)entry.shutdown();
    }
};

QV_TEST_CLASS(ProgramEntryTest)
#include "program_entry_test.moc"
