/*
 * Drives an engine window from both sides: the tests call the window directly, and the fixture
 * application inside it calls channels and reports which files reached it. init() and cleanup()
 * install and remove the theme source and the quit function around each test, so a window takes
 * its theme from _theme and its quit codes end up in _quits. openWindow() returns once the window
 * shows, which means that the application is running by then. Many effects arrive through the
 * event loop, so the tests wait for a condition instead of checking at once.
 */
#include "runner/engine_window.h"
#include "runner/forwarding_protocol.h"
#include "runner/link_plugin.h"
#include "tests/runner/runner_test_support.h"
#include "tests/support/test_main.h"

#include <QProcess>
#include <QTest>

using namespace runner;
using engine::EncodableList;
using engine::EncodableValue;
using engine::MethodResponse;

// Lets a QVariant hold the value, which the EncodableValue columns of the data tables below need.
Q_DECLARE_METATYPE(EncodableValue)

namespace {

const QString kWindowTheme = QStringLiteral("quillvane/window_theme");
const QString kSystemInfo = QStringLiteral("quillvane/system_info");
const QString kOpenFile = QStringLiteral("quillvane/openfile");

// The answer comes from the application and not from the window, so it shows which paths really
// arrived there, beyond what handleCopyData() accepted.
EncodableValue openedByApp(EngineWindow& window)
{
    return qvtest::askFixture(window, QStringLiteral("opened"));
}

} // namespace

class EngineWindowTest final : public QObject
{
    Q_OBJECT

private:
    // The order of these members matters. They are built from top to bottom and destroyed in
    // reverse: _services needs _provider, and _window needs _folder and _services, so _window has
    // to stay below them.
    qvtest::FixtureProgramFolder _folder;
    qvtest::FakePasskeyProvider _provider;
    NativeServices _services{_provider, nullptr, nullptr};
    qvtest::FakeSystemTheme _theme;
    std::unique_ptr<EngineWindow> _window;
    // Exit codes in the order in which they were asked for. The function set by init() records
    // them here in place of ending the test run.
    QList<int> _quits;

    // Puts a new window into _window and returns it once it is visible. A second call destroys the
    // window of the first, so a reference from the earlier call must not be used afterwards.
    EngineWindow& openWindow(bool passkey = false)
    {
        _window = std::make_unique<EngineWindow>(_folder.project(passkey ? QByteArrayLiteral("passkeyMain") : ""),
                                                 passkey, _services);
        // QVERIFY cannot stand here, because on failure it returns without a value and this
        // function returns a reference. qFatal ends the whole run instead.
        if (!_window->create(QString::fromLatin1(kWindowTitle), QPoint(10, 10), QSize(1280, 720))) {
            qFatal("the engine window was not created");
        }
        // The window shows with the engine's first frame, after the entry.
        if (!qvtest::waitUntil([this]() { return _window->windowHandle()->isVisible(); })) {
            qFatal("the engine window did not show");
        }
        return *_window;
    }

private slots:
    void init()
    {
        // The theme and the provider belong to the test object and live through all its tests, so
        // what an earlier test left in them is cleared before a new window can see it.
        _theme.scheme.reset();
        _provider.cancels = 0;
        _provider.pending = false;
        _provider.cancelled.clear();
        _quits.clear();
        Win32Window::setSystemThemeSource(&_theme);
        Win32Window::setQuitFunction([this](int code) { _quits << code; });
    }
    void cleanup()
    {
        // The window goes first, while the theme source and the quit function it worked with are
        // still installed.
        _window.reset();
        Win32Window::setSystemThemeSource(nullptr);
        Win32Window::setQuitFunction(nullptr);
        // Windows closed by the test are deleted before the next one starts.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void theWindowShowsAfterTheEnginesFirstFrame()
    {
        // openWindow() does not fit here: it returns when the window is already visible, and this
        // test has to look at it before that.
        _window = std::make_unique<EngineWindow>(_folder.project(), false, _services);
        QVERIFY(_window->create(QString::fromLatin1(kWindowTitle), QPoint(10, 10), QSize(1280, 720)));
        QWidget* native = _window->windowHandle();
        // The test runs no event loop of its own before the wait below, so these checks see the
        // window as create() left it: hidden, but with its title, size and position set.
        QVERIFY(!native->isVisible());
        QCOMPARE(native->windowTitle(), QStringLiteral("Quillvane"));
        QCOMPARE(native->size(), QSize(1280, 720));
        QCOMPARE(native->pos(), QPoint(10, 10));
        QVERIFY(qvtest::waitUntil([native]() { return native->isVisible(); }));
        QCOMPARE(_window->engine()->view()->window(), native);
        QCOMPARE(_window->engine()->view()->size(), QSize(1280, 720));
        QVERIFY(native->findChild<QWidget*>(QStringLiteral("FixtureRoot")));
        // init() does not reset channels. The expected 1 relies on this being the first test to
        // create a window, and Qt Test runs the slots in the order of their declaration.
        QCOMPARE(_provider.channels, 1);
        // The link handling is registered with this engine.
        QVERIFY(
            _window->engine()->registrarForPlugin(QString::fromLatin1(kLinkRegistrarName)).findPlugin<LinkPlugin>());
    }

    void withoutTheApplicationThereIsNoWindow()
    {
        // Constructing a window for a folder without an application does not fail; the failure
        // comes as the false result of create().
        EngineWindow window(EngineProject::fromBaseFolder(_folder.dir().filePath(QStringLiteral("missing"))), false,
                            _services);
        QVERIFY(!window.create(QString::fromLatin1(kWindowTitle), QPoint(10, 10), QSize(1280, 720)));
    }

    void setDark_data()
    {
        QTest::addColumn<EncodableValue>("argument");
        QTest::addColumn<bool>("dark");
        QTest::newRow("true") << EncodableValue(true) << true;
        QTest::newRow("false") << EncodableValue(false) << false;
        // Values of another type are not converted. The number 1 and the text count as false, and
        // the call still succeeds.
        QTest::newRow("number") << EncodableValue(std::int32_t{1}) << false;
        QTest::newRow("text") << EncodableValue(QStringLiteral("dark")) << false;
    }
    void setDark()
    {
        QFETCH(EncodableValue, argument);
        QFETCH(bool, dark);
        EngineWindow& window = openWindow();
        QCOMPARE(qvtest::callFromApp(window, kWindowTheme, QStringLiteral("setDark"), argument),
                 MethodResponse::success());
        // A title bar that was never set would give std::nullopt, so false here proves that the
        // call did set it to light.
        QCOMPARE(window.titleBarDark(), std::optional<bool>(dark));
    }

    void otherMethodsAreNotImplemented()
    {
        EngineWindow& window = openWindow();
        QCOMPARE(qvtest::callFromApp(window, kWindowTheme, QStringLiteral("setLight"))->kind(),
                 MethodResponse::Kind::NotImplemented);
        QCOMPARE(qvtest::callFromApp(window, kSystemInfo, QStringLiteral("isInstalled"))->kind(),
                 MethodResponse::Kind::NotImplemented);
        // The program sets no handler on the openfile channel.
        QCOMPARE(qvtest::callFromApp(window, kOpenFile, QStringLiteral("takePendingFiles"))->kind(),
                 MethodResponse::Kind::NoHandler);
    }

    void theSystemThemeComesFirstAndReplacesAWish()
    {
        // Set before the window exists, so the first check covers the reading at opening and not
        // the later notification through set().
        _theme.scheme = kColorSchemePreferDark;
        EngineWindow& window = openWindow();
        QCOMPARE(window.titleBarDark(), std::optional<bool>(true));
        (void)qvtest::callFromApp(window, kWindowTheme, QStringLiteral("setDark"), false);
        // The application's wish lasts until the next report from the system: setting the same
        // dark value again below turns the title bar dark once more.
        QCOMPARE(window.titleBarDark(), std::optional<bool>(false));
        _theme.set(kColorSchemePreferDark); // the user changed the desktop's setting
        QCOMPARE(window.titleBarDark(), std::optional<bool>(true));
        _theme.set(std::nullopt); // nothing readable: the title bar stays
        QCOMPARE(window.titleBarDark(), std::optional<bool>(true));
    }

    void anUnreadableThemeLeavesTheTitleBarAlone()
    {
        // init() left the scheme without a value and the application asks for nothing, so the
        // title bar is still unset.
        EngineWindow& window = openWindow();
        QCOMPARE(window.titleBarDark(), std::nullopt);
    }

    void aForwardedFileReachesTheApplication_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<EncodableValue>("opened");
        QTest::newRow("path and zero") << encodeOpenFilePayload(QByteArrayLiteral("/home/u/a.qvf"))
                                       << EncodableValue(EncodableList{QStringLiteral("/home/u/a.qvf")});
        // The length is given because a plain C string would end at the zero: 6 bytes of path, the
        // zero and 4 further bytes make 11. The application gets the first 6.
        QTest::newRow("further bytes") << QByteArray("/b.qvb\0junk", 11)
                                       << EncodableValue(EncodableList{QStringLiteral("/b.qvb")});
        QTest::newRow("no zero") << QByteArrayLiteral("/c.qvf")
                                 << EncodableValue(EncodableList{QStringLiteral("/c.qvf")});
        QTest::newRow("empty") << QByteArray() << EncodableValue(EncodableList{});
    }
    void aForwardedFileReachesTheApplication()
    {
        QFETCH(QByteArray, payload);
        QFETCH(EncodableValue, opened);
        EngineWindow& window = openWindow();
        QVERIFY(window.handleCopyData(kOpenFileTag, payload)); // taken, also when empty
        // The question goes the same way as the file, so it is answered after the file arrived.
        QCOMPARE(openedByApp(window), opened);
    }

    void anotherTagIsNotTaken()
    {
        EngineWindow& window = openWindow();
        // The payload is a proper one, so the tag alone decides here.
        QVERIFY(!window.handleCopyData(kCommandLineTag, encodeOpenFilePayload(QByteArrayLiteral("/a.qvf"))));
        // This window was never created and has no running application to take the file, so even
        // the right tag is refused.
        EngineWindow unopened(_folder.project(), false, _services);
        QVERIFY(!unopened.handleCopyData(kOpenFileTag, encodeOpenFilePayload(QByteArrayLiteral("/a.qvf"))));
    }

    void thePasskeyWindowHasItsOwnOpenfileChannel()
    {
        EngineWindow& passkey = openWindow(true);
        // This window needs a variable of its own, since openWindow() would destroy the passkey
        // window. Both have to be alive to show that the file reaches one and not the other.
        EngineWindow main(_folder.project(), false, _services);
        QVERIFY(main.create(QString::fromLatin1(kWindowTitle), QPoint(10, 10), QSize(400, 300)));
        QVERIFY(qvtest::waitUntil([&main]() { return main.windowHandle()->isVisible(); }));
        QVERIFY(passkey.handleCopyData(kOpenFileTag, encodeOpenFilePayload(QByteArrayLiteral("/p.qvf"))));
        QCOMPARE(openedByApp(passkey), EncodableValue(EncodableList{QStringLiteral("/p.qvf")}));
        QCOMPARE(openedByApp(main), EncodableValue(EncodableList{}));
    }

    void closingAWindow()
    {
        // Parked before the window opens, because a passkey window answers for the request that is
        // pending at that time. The next test parks another one later.
        const QUuid request = _provider.park();
        EngineWindow& passkey = openWindow(true);
        passkey.windowHandle()->close();
        // Waits for both effects, so the checks below do not depend on which of them comes first.
        QVERIFY(qvtest::waitUntil([&]() { return _provider.cancels > 0 && !passkey.windowHandle(); }));
        QCOMPARE(_provider.cancels, 1); // the request of a closed passkey window ends as cancelled
        QCOMPARE(_provider.cancelled, QList<QUuid>{request});
        QVERIFY(!passkey.windowHandle());
        // setQuitOnClose(true) was not called on the passkey window, so closing it must not end
        // the program.
        QVERIFY(_quits.isEmpty());

        // The old window object is destroyed here, and passkey must not be used from now on. The
        // final count of 1 shows that neither this nor closing the main window cancels anything
        // more.
        EngineWindow& main = openWindow();
        main.setQuitOnClose(true);
        main.windowHandle()->close();
        QVERIFY(qvtest::waitUntil([this]() { return !_quits.isEmpty(); }));
        QCOMPARE(_quits, QList<int>{0});
        QCOMPARE(_provider.cancels, 1);
    }

    void aClosedWindowLeavesARequestParkedAfterItsOwn()
    {
        const QUuid first = _provider.park();
        EngineWindow& passkey = openWindow(true);
        // The provider now holds a request that the open window does not own. Closing the window
        // must cancel the first by its id and leave this one pending.
        const QUuid second = _provider.park();
        passkey.windowHandle()->close();
        QVERIFY(qvtest::waitUntil([&]() { return !passkey.windowHandle(); }));
        QCOMPARE(_provider.cancelled, QList<QUuid>{first});
        QVERIFY(_provider.pending);
        QCOMPARE(_provider.transaction, second);
    }

    void aSecondStartRestoresTheWindow()
    {
        EngineWindow& window = openWindow();
        window.windowHandle()->showMinimized();
        window.bringToFront();
        QVERIFY(!window.windowHandle()->isMinimized());
        QVERIFY(window.windowHandle()->isVisible());
        // Restoring is meant for a minimized window only. Showing the window at its normal size in
        // every case would pass the checks above and fail here.
        window.windowHandle()->showMaximized();
        window.bringToFront();
        QVERIFY(window.windowHandle()->isMaximized());
    }

    void typomendIsFoundByItsRunningExecutable()
    {
        EngineWindow& window = openWindow();
        std::optional<MethodResponse> response;
        auto ask = [&window, &response]() {
            // Without this reset the second wait would end at once with the answer to the first
            // question.
            response.reset();
            engine::MethodChannel(window.engine()->appContext().messenger(), kSystemInfo)
                .invokeMethod(QStringLiteral("isTypomendInstalled"), {},
                              [&response](MethodResponse r) { response = r; });
        };
        // The process list is read by a worker.
        ask();
        // This answer holds only on a machine where no program of that name is running already.
        QTRY_VERIFY_WITH_TIMEOUT(response.has_value(), 10000);
        QCOMPARE(response->value(), EncodableValue(false));

        qvtest::TempDir dir;
        // A copy of cat plays the program, as it keeps running while its input is open. The
        // capitals show that the name is compared without regard to case.
        const QString program = dir.filePath(QStringLiteral("TYPOMEND.EXE"));
        QVERIFY(QFile::copy(QStringLiteral("/bin/cat"), program));
        QProcess running;
        running.start(program, {});
        QVERIFY(running.waitForStarted());
        ask();
        QTRY_VERIFY_WITH_TIMEOUT(response.has_value(), 10000);
        QCOMPARE(response->value(), EncodableValue(true));
        running.closeWriteChannel(); // cat ends at the end of its input
        QVERIFY(running.waitForFinished());
    }
};

QV_TEST_CLASS(EngineWindowTest)
#include "engine_window_test.moc"
