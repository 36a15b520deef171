/*
 * Covers both halves of bringing a client's window to the front: reading the pid and package from
 * its hello parameters, and raising the main window of that process. The desktop is scripted.
 * FakeDesktop turns a list of WindowSpec into FakeWindow objects that write what is done to them
 * into one shared list, so a test can compare the returned flag and the exact order of actions.
 */
#include "app/services/qv_ipc_activation.h"
#include "base/errors.h"
#include "base/json.h"
#include "tests/support/test_main.h"

#include <QStringList>
#include <QTest>

using app::QvClientActivation;

namespace {

// One top-level window of a scripted desktop; what is done to it goes to `calls`.
struct WindowSpec
{
    // The defaults describe an ordinary main window, so a row names only what differs. Designated
    // initialisers must follow the order of these members.
    std::int64_t pid = 0;
    bool owned = false;
    bool visible = true;
    bool minimized = false;
    bool focusFails = false;
};

// Keeps its own copy of the spec but only a reference to the desktop's call list, so a window must
// not outlive the FakeDesktop that made it.
class FakeWindow final : public app::DesktopWindow
{
public:
    FakeWindow(const WindowSpec& spec, int index, QStringList& calls) : _spec(spec), _index(index), _calls(calls) {}

    std::int64_t processId() override { return _spec.pid; }
    bool hasOwner() override { return _spec.owned; }
    bool isVisible() override { return _spec.visible; }
    bool isMinimized() override { return _spec.minimized; }
    void restore() override { _calls << QStringLiteral("restore %1").arg(_index); }
    // No row expects a "show", so a call to it would turn up as a difference in the list.
    void show() override { _calls << QStringLiteral("show %1").arg(_index); }
    void focus() override
    {
        if (_spec.focusFails) {
            // Thrown before anything is recorded, so a refused focus leaves no entry.
            throw base::Error(QStringLiteral("refused"));
        }
        _calls << QStringLiteral("focus %1").arg(_index);
    }

private:
    WindowSpec _spec;
    int _index;
    QStringList& _calls;
};

class FakeDesktop final : public app::DesktopWindows
{
public:
    explicit FakeDesktop(const QList<WindowSpec>& specs) : _specs(specs) {}

    std::vector<std::shared_ptr<app::DesktopWindow>> topLevelWindows() override
    {
        // Counted so that a test can prove the desktop was not even asked.
        ++listed;
        std::vector<std::shared_ptr<app::DesktopWindow>> windows;
        for (int i = 0; i < _specs.size(); ++i) {
            // The index is the position in the spec list: "focus 2" means the third window.
            windows.push_back(std::make_shared<FakeWindow>(_specs[i], i, calls));
        }
        return windows;
    }

    QStringList calls;
    int listed = 0;

private:
    QList<WindowSpec> _specs;
};

constexpr std::int64_t kCompanion = 4242;

} // namespace

// Needed for the table column of this type. It stands outside the unnamed namespace because the
// macro specialises a Qt template, which has to happen at global scope.
Q_DECLARE_METATYPE(QList<WindowSpec>)

class QvIpcActivationTest final : public QObject
{
    Q_OBJECT

private slots:
    void readsHello_data()
    {
        QTest::addColumn<QByteArray>("params");
        QTest::addColumn<bool>("fails");
        // The result is compared as dumped text, so member order counts too. Rows that must fail
        // leave it empty, as it is not looked at.
        QTest::addColumn<QByteArray>("json");

        QTest::newRow("nothing") << QByteArray("{}") << false << QByteArray("{}");
        QTest::newRow("null members count as missing") << QByteArray(R"({"pid":null,"package":null})") << false
                                                       << QByteArray("{}");
        QTest::newRow("pid") << QByteArray(R"({"pid":4242})") << false << QByteArray(R"({"pid":4242})");
        QTest::newRow("fraction cut off") << QByteArray(R"({"pid":42.9})") << false << QByteArray(R"({"pid":42})");
        // Cut toward zero, not rounded down: -3.5 gives -3, where a floor would give -4.
        QTest::newRow("negative fraction cut toward zero") << QByteArray(R"({"pid":-3.5})") << false
                                                           << QByteArray(R"({"pid":-3})");
        // Inside the raw string \n is a JSON escape, so the parsed value ends in a real line break
        // that trimming removes. The output puts pid first, whatever order the input had.
        QTest::newRow("package trimmed") << QByteArray(R"({"package":" org.example.chat\n","pid":7})") << false
                                         << QByteArray(R"({"pid":7,"package":"org.example.chat"})");
        QTest::newRow("other members ignored") << QByteArray(R"({"name":"x","pid":1})") << false
                                               << QByteArray(R"({"pid":1})");
        QTest::newRow("pid as text") << QByteArray(R"({"pid":"42"})") << true << QByteArray();
        QTest::newRow("pid as a flag") << QByteArray(R"({"pid":true})") << true << QByteArray();
        // The value is 2^64 - 1: it fits an unsigned 64-bit integer but not the signed pid, and
        // must be refused rather than wrapped to -1.
        QTest::newRow("pid beyond 64 bits") << QByteArray(R"({"pid":18446744073709551615})") << true << QByteArray();
        // Far outside the 64-bit range, where converting the double would be undefined; the range
        // has to be checked before the cut.
        QTest::newRow("huge fraction") << QByteArray(R"({"pid":1e300})") << true << QByteArray();
        QTest::newRow("package as a number") << QByteArray(R"({"package":5})") << true << QByteArray();
        // Valid JSON, so the error must come from fromHello and not from the parser.
        QTest::newRow("params not an object") << QByteArray("[1]") << true << QByteArray();
    }

    void readsHello()
    {
        QFETCH(QByteArray, params);
        QFETCH(bool, fails);
        QFETCH(QByteArray, json);

        // Parsed outside the exception check, so that only a throw from fromHello satisfies a
        // failing row.
        const base::Json parsed = base::parseJson(params, QStringLiteral("params"));
        if (fails) {
            QVERIFY_THROWS_EXCEPTION(base::FormatError, (void)QvClientActivation::fromHello(parsed));
            return;
        }
        QCOMPARE(base::dumpJson(QvClientActivation::fromHello(parsed).toJson()), json);
    }

    void bringsProcessForward_data()
    {
        QTest::addColumn<QList<WindowSpec>>("windows");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("calls");

        const WindowSpec main{.pid = kCompanion};
        QTest::newRow("no windows") << QList<WindowSpec>{} << false << QStringList{};
        QTest::newRow("another process only") << QList<WindowSpec>{{.pid = 1}} << false << QStringList{};
        // The pid matches in both windows, yet a hidden window and an owned one, such as a dialog,
        // do not count as the main window.
        QTest::newRow("hidden and owned windows only")
            << QList<WindowSpec>{{.pid = kCompanion, .visible = false}, {.pid = kCompanion, .owned = true}} << false
            << QStringList{};
        QTest::newRow("main window after the others")
            << QList<WindowSpec>{{.pid = 1}, {.pid = kCompanion, .owned = true}, main} << true
            << QStringList{QStringLiteral("focus 2")};
        QTest::newRow("first main window wins") << QList<WindowSpec>{main, main} << true
                                                << QStringList{QStringLiteral("focus 0")};
        // Restoring has to come before the focus; the list would show the two in the wrong order.
        QTest::newRow("minimised restored first")
            << QList<WindowSpec>{{.pid = kCompanion, .minimized = true}} << true
            << QStringList{QStringLiteral("restore 0"), QStringLiteral("focus 0")};
        // The window's exception must not reach the caller: it becomes a plain false.
        QTest::newRow("focus refused") << QList<WindowSpec>{{.pid = kCompanion, .focusFails = true}} << false
                                       << QStringList{};
    }

    void bringsProcessForward()
    {
        QFETCH(QList<WindowSpec>, windows);
        QFETCH(bool, result);
        QFETCH(QStringList, calls);

        FakeDesktop desktop(windows);
        QCOMPARE(app::bringProcessToForeground(desktop, kCompanion), result);
        QCOMPARE(desktop.calls, calls);
    }

    void activationNeedsPid()
    {
        FakeDesktop desktop(QList<WindowSpec>{{.pid = kCompanion}});
        const app::QvIpcActivation activation(desktop);

        // A package name alone is not enough. Without a pid the answer is false, and the window
        // list is not fetched at all.
        QVERIFY(!activation.activate(QvClientActivation{.pid = std::nullopt, .package = QStringLiteral("x")}).result());
        QCOMPARE(desktop.listed, 0);

        QVERIFY(activation.activate(QvClientActivation{.pid = kCompanion, .package = std::nullopt}).result());
        QCOMPARE(desktop.calls, QStringList{QStringLiteral("focus 0")});
    }

    // Nothing on a Linux desktop lets us raise another process's window: the
    // answer is an honest false, never a claimed success.
    void linuxDesktopReportsFalse()
    {
        app::LinuxDesktopWindows desktop;
        const app::QvIpcActivation activation(desktop);
        QVERIFY(!activation.activate(QvClientActivation{.pid = kCompanion, .package = std::nullopt}).result());
    }
};

QV_TEST_CLASS(QvIpcActivationTest)
#include "qv_ipc_activation_test.moc"
