/*
 * Runs engines on the fixture application and checks their life from start() through the deferred
 * entry to teardown, along with plug-in registrars and frame callbacks. startedEngine() brings an
 * engine to the point where its entry has finished, and callApp() then asks the application over
 * "fixture/echo" what it sees. Both have to wait, since the entry and the replies come on later
 * turns of the event loop. Tests that care about the moment between start() and the entry build
 * the Engine themselves.
 */
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "tests/support/test_main.h"
#include "tests/support/wait_until.h"

#include <QSignalSpy>
#include <QTest>

using namespace engine;

namespace {

// The macro has to expand to a string literal, because QStringLiteral accepts nothing else.
const QString kFixture = QStringLiteral(QV_FIXTURE_APP);

// Gives back an engine whose entry has already run, or null when start() fails or the wait runs
// out. The entry's result is not looked at, so a non-null engine says only that the entry
// finished.
std::unique_ptr<Engine> startedEngine(const QByteArray& entry, QList<QByteArray> arguments = {})
{
    auto e = std::make_unique<Engine>(kFixture, entry, std::move(arguments), QSize(400, 300));
    if (!e->start()) {
        return nullptr;
    }
    // Attaching the spy after start() loses nothing, because no turn of the event loop passes
    // before waitUntil().
    QSignalSpy finished(e.get(), &Engine::entryFinished); // the entry runs on a later turn
    if (!qvtest::waitUntil([&finished]() { return finished.count() > 0; })) {
        return nullptr;
    }
    return e;
}

// Calls the fixture's echo channel from the program's side.
MethodResponse callApp(Engine& e, const QString& method, EncodableValue arguments = {})
{
    // This start value is what the caller gets if no answer arrives in time.
    MethodResponse response = MethodResponse::noHandler();
    bool answered = false;
    // The channel is a temporary that is gone before the wait begins, so the reply has to find its
    // way to the lambda without it.
    MethodChannel(e.messenger(), QStringLiteral("fixture/echo"))
        .invokeMethod(method, std::move(arguments), [&](MethodResponse r) {
            response = std::move(r);
            answered = true;
        });
    [[maybe_unused]] const bool done = qvtest::waitUntil([&answered]() { return answered; });
    return response;
}

// Counts its live instances in an int owned by the test, which can therefore still be read after
// the engine and its plug-ins are gone. That int has to outlive every instance, so declare it
// before the engine.
class CountingPlugin final : public Plugin
{
public:
    explicit CountingPlugin(int& alive) : _alive(alive) { ++_alive; }
    ~CountingPlugin() override { --_alive; }

private:
    int& _alive;
};

} // namespace

class EngineTest final : public QObject
{
    Q_OBJECT

private slots:
    void theEntryRunsOnTheNextTurnInsideTheView()
    {
        // The empty entry name selects "main", as the "entry" reply below confirms. The second
        // argument is raw UTF-8: D0 96 gives (0x10 << 6) | 0x16 = 0x416, the character expected
        // back from "args".
        Engine e(kFixture, {}, {QByteArrayLiteral("a.qvf"), QByteArray("\xd0\x96", 2)}, QSize(400, 300));
        QVERIFY(e.start());
        QCOMPARE(e.appContext().rootWidget(), nullptr); // not yet: plug-ins and channels come first
        // The mark for "not finished" is -1 because 0 is the result of a successful entry.
        int finished = -1;
        connect(&e, &Engine::entryFinished, this, [&finished](int result) { finished = result; });
        QVERIFY(qvtest::waitUntil([&finished]() { return finished != -1; }));
        QCOMPARE(finished, 0);
        QCOMPARE(e.appContext().rootWidget()->objectName(), QStringLiteral("FixtureRoot"));
        QCOMPARE(e.appContext().rootWidget()->parentWidget(), e.view());
        QCOMPARE(callApp(e, QStringLiteral("entry")).value(), EncodableValue(QStringLiteral("main")));
        QCOMPARE(callApp(e, QStringLiteral("args")).value(),
                 EncodableValue(EncodableList{QStringLiteral("a.qvf"), QString(QChar(0x416))}));
    }

    void aMissingLibraryOrEntryFailsTheStart_data()
    {
        QTest::addColumn<QString>("library");
        QTest::addColumn<QByteArray>("entry");
        QTest::newRow("no library") << QStringLiteral("/nonexistent/app.so") << QByteArrayLiteral("main");
        // The library in this row is real and loads for other tests, so the failure comes from the
        // entry name alone.
        QTest::newRow("no entry") << kFixture << QByteArrayLiteral("passkeyDoneMain");
    }
    void aMissingLibraryOrEntryFailsTheStart()
    {
        QFETCH(QString, library);
        QFETCH(QByteArray, entry);
        Engine e(library, entry, {}, QSize(10, 10));
        // Both failures show at once in the return value and the error text, with no event loop
        // turn needed.
        QVERIFY(!e.start());
        QVERIFY(!e.isRunning());
        QVERIFY(!e.errorText().isEmpty());
    }

    void aFailingEntryIsReported()
    {
        Engine e(kFixture, QByteArrayLiteral("failing"), {}, QSize(10, 10));
        int finished = 0;
        connect(&e, &Engine::entryFinished, this, [&finished](int result) { finished = result; });
        // start() succeeds even though the entry will fail: it reports only that the library and
        // entry were found, and the result 3 follows through entryFinished. Waiting on 0 works
        // here because the expected result is not 0.
        QVERIFY(e.start());
        QVERIFY(qvtest::waitUntil([&finished]() { return finished != 0; }));
        QCOMPARE(finished, 3);
    }

    void twoEnginesShareNothingOnTheApplicationSide()
    {
        auto main = startedEngine(QByteArrayLiteral("main"));
        auto passkey = startedEngine(QByteArrayLiteral("passkeyMain"));
        QVERIFY(main && passkey);
        // Each entry run creates its own FixtureServices, so the counter goes 1, 2 in one engine
        // and begins at 1 again in the other, although both use the same library path.
        QCOMPARE(callApp(*main, QStringLiteral("count")).value(), EncodableValue(std::int64_t{1}));
        QCOMPARE(callApp(*main, QStringLiteral("count")).value(), EncodableValue(std::int64_t{2}));
        QCOMPARE(callApp(*passkey, QStringLiteral("count")).value(), EncodableValue(std::int64_t{1}));
        QCOMPARE(passkey->appContext().rootWidget()->objectName(), QStringLiteral("FixturePasskeyRoot"));
        QVERIFY(main->appContext().services() != passkey->appContext().services());
    }

    void registrarsArePerEngineAndNamed()
    {
        auto first = startedEngine(QByteArrayLiteral("main"));
        auto second = startedEngine(QByteArrayLiteral("main"));
        PluginRegistrar& a = first->registrarForPlugin(QStringLiteral("DorrivelPluginCApi"));
        // Registrars are compared by address: one name in one engine must give the same object
        // again, while the same name in another engine must give a different one.
        QCOMPARE(&first->registrarForPlugin(QStringLiteral("DorrivelPluginCApi")), &a);
        QVERIFY(&second->registrarForPlugin(QStringLiteral("DorrivelPluginCApi")) != &a);
        QCOMPARE(&a.messenger(), &first->messenger());
        QCOMPARE(&a.textureRegistry(), &first->textureRegistry());
        QCOMPARE(a.view(), first->view());
    }

    void stoppingReleasesTheApplicationThenThePlugins()
    {
        int alive = 0;
        auto e = startedEngine(QByteArrayLiteral("main"));
        // QPointer turns null when the widget is deleted, so it can still be asked once the engine
        // is gone.
        QPointer<QWidget> root = e->appContext().rootWidget();
        e->registrarForPlugin(QStringLiteral("a")).addPlugin(std::make_unique<CountingPlugin>(alive));
        e->registrarForPlugin(QStringLiteral("b")).addPlugin(std::make_unique<CountingPlugin>(alive));
        QVERIFY(e->registrarForPlugin(QStringLiteral("a")).findPlugin<CountingPlugin>());
        QCOMPARE(alive, 2);
        e.reset();
        QVERIFY(root.isNull());
        QCOMPARE(alive, 0);
    }

    void theNextFrameCallbackRunsOnceAfterTheEntry()
    {
        Engine e(kFixture, {}, {}, QSize(10, 10));
        QVERIFY(e.start());
        int frames = 0;
        bool rootWasThere = false;
        // Set before the entry has run, so the callback has to be held back until there is a root
        // to draw. It is also used up by its first frame: two redraws are requested, yet the count
        // must stay at 1.
        e.setNextFrameCallback([&]() {
            ++frames;
            rootWasThere = e.appContext().rootWidget() != nullptr;
        });
        e.forceRedraw();
        e.forceRedraw();
        QVERIFY(qvtest::waitUntil([&frames]() { return frames > 0; }));
        // A later frame's own callback shows that the frames after the first have been drawn.
        bool later = false;
        e.setNextFrameCallback([&later]() { later = true; });
        e.forceRedraw();
        QVERIFY(qvtest::waitUntil([&later]() { return later; }));
        QCOMPARE(frames, 1);
        QVERIFY(rootWasThere);
    }

    void aRelativeLibraryPathIsTakenFromTheProgramFolder()
    {
        Engine e(QStringLiteral("data/app.so"), {}, {}, QSize(10, 10));
        // The path is settled without start(), so no library needs to exist at that place.
        QCOMPARE(e.resolvedLibraryPath(), QCoreApplication::applicationDirPath() + QStringLiteral("/data/app.so"));
    }
};

QV_TEST_CLASS(EngineTest)
#include "engine_test.moc"
