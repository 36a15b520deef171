/*
 * Checks the steps that bring a window to the front and what is logged when one of them fails. The
 * table-driven test runs app::bringWindowFront against a scripted window manager that records its
 * calls and can throw at one chosen step, then compares calls and log lines with the row. The
 * other two tests go through app::TopLevelWindowManager, once with a real QWindow and once with a
 * null one. The CapturedLog is created before the call under test, so that what the call logs can
 * be compared afterwards.
 */
#include "app/services/bring_window_front.h"

#include "base/errors.h"
#include "tests/support/captured_log.h"
#include "tests/support/test_main.h"

#include <QTest>
#include <QWindow>

namespace {

// Records the operations and fails the one it is told to.
class ScriptedWindows final : public app::WindowManager
{
public:
    bool minimized = false;
    QString failAt;
    QStringList calls;

    bool isMinimized() override
    {
        step(QStringLiteral("isMinimized"));
        return minimized;
    }
    void restore() override { step(QStringLiteral("restore")); }
    void show() override { step(QStringLiteral("show")); }
    void focus() override { step(QStringLiteral("focus")); }

private:
    // Records the name before checking it, so a step that throws still appears in calls. An empty
    // failAt matches none of the names used here and lets the whole sequence run.
    void step(const QString& name)
    {
        calls.append(name);
        if (name == failAt) {
            throw base::Error(QStringLiteral("refused"));
        }
    }
};

} // namespace

class BringWindowFrontTest final : public QObject
{
    Q_OBJECT

private slots:
    void stepsInOrder_data()
    {
        QTest::addColumn<bool>("minimized");
        QTest::addColumn<QString>("failAt");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("lines");
        // The tail is the text of the base::Error thrown by step(). The line does not name the
        // step, so both failing rows expect the same one.
        const QString failed = QStringLiteral("[qv_login] bring window front failed: refused");
        QTest::newRow("already in front")
            << false << QString()
            << QStringList{QStringLiteral("isMinimized"), QStringLiteral("show"), QStringLiteral("focus")}
            << QStringList{};
        QTest::newRow("minimised") << true << QString()
                                   << QStringList{QStringLiteral("isMinimized"), QStringLiteral("restore"),
                                                  QStringLiteral("show"), QStringLiteral("focus")}
                                   << QStringList{};
        // A failure ends the sequence: once restore throws, neither show nor focus may be
        // recorded.
        QTest::newRow("restore fails") << true << QStringLiteral("restore")
                                       << QStringList{QStringLiteral("isMinimized"), QStringLiteral("restore")}
                                       << QStringList{failed};
        QTest::newRow("focus fails") << false << QStringLiteral("focus")
                                     << QStringList{QStringLiteral("isMinimized"), QStringLiteral("show"),
                                                    QStringLiteral("focus")}
                                     << QStringList{failed};
    }
    void stepsInOrder()
    {
        QFETCH(bool, minimized);
        QFETCH(QString, failAt);
        QFETCH(QStringList, calls);
        QFETCH(QStringList, lines);
        ScriptedWindows windows;
        windows.minimized = minimized;
        windows.failAt = failAt;
        qvtest::CapturedLog debug;
        // The failing rows also need this call to return normally, since an escaping exception
        // would end the test before the comparisons.
        app::bringWindowFront(windows, app::kBringFrontTagSiteLogin.toString());
        QCOMPARE(windows.calls, calls);
        QCOMPARE(debug.lines(), lines);
    }

    void restoresARealWindowKeepingMaximised()
    {
        QWindow window;
        // Both states are set together, so restoring has to clear the minimized flag alone. Going
        // back to the plain normal state would lose the maximized flag and fail the comparison
        // below.
        window.setWindowStates(Qt::WindowMaximized | Qt::WindowMinimized);
        app::TopLevelWindowManager windows([&window]() { return &window; });
        qvtest::CapturedLog debug;
        app::bringWindowFront(windows, app::kBringFrontTagMainShell.toString());
        QVERIFY(window.isVisible());
        QCOMPARE(window.windowStates(), Qt::WindowStates(Qt::WindowMaximized));
        QCOMPARE(debug.lines(), QStringList{});
    }

    void goneWindowIsOnlyLogged()
    {
        // The return type is spelled out because a bare nullptr would make the lambda return
        // std::nullptr_t instead of a window pointer.
        app::TopLevelWindowManager windows([]() -> QWindow* { return nullptr; });
        qvtest::CapturedLog debug;
        app::bringWindowFront(windows, app::kBringFrontTagMainShell.toString());
        QCOMPARE(debug.lines(), QStringList{QStringLiteral("[MainShell] bring window front failed: no window")});
    }
};

QV_TEST_CLASS(BringWindowFrontTest)
#include "bring_window_front_test.moc"
