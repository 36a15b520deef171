/*
 * Checks how the colour scheme is read from the desktop portal, on a private D-Bus daemon so that
 * the user's own session plays no part. One connection plays the desktop and exports a fake
 * settings object; another belongs to the theme under test. Both are used from the test's thread,
 * so answers need a running event loop. The daemon starts once, before the tests, and the address
 * it prints serves each later connection.
 */
#include "runner/platform/linux/system_theme.h"
#include "tests/support/test_main.h"
#include "tests/support/wait_until.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using runner::platform::colorSchemeFromReply;
using runner::platform::PortalSystemTheme;

Q_DECLARE_METATYPE(std::optional<std::uint32_t>)

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");

// Puts a value inside depth nested D-Bus variants: 0 gives it back as it is, 2 gives the shape of
// the portal's Read reply.
QVariant wrapped(const QVariant& value, int depth)
{
    QVariant out = value;
    for (int i = 0; i < depth; ++i) {
        out = QVariant::fromValue(QDBusVariant(out));
    }
    return out;
}

} // namespace

// The desktop portal's settings, as a desktop serves them.
class FakePortal final : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    // Empty means the desktop has no such setting, which Read answers with an error.
    std::optional<uint> scheme;

public slots:
    QDBusVariant Read(const QString& settingsNamespace, const QString& key)
    {
        if (!scheme || settingsNamespace != QLatin1String("org.freedesktop.appearance") ||
            key != QLatin1String("color-scheme")) {
            // Once an error reply is sent, Qt ignores the slot's return value, so the empty
            // variant does not reach the caller.
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("no such setting"));
            return {};
        }
        // Read answers with the setting's variant inside one more.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(*scheme)));
    }
};

class SystemThemeTest final : public QObject
{
    Q_OBJECT

private:
    QProcess _bus;
    QString _address;

    // Qt keeps connections by name and gives back the existing one for a name in use, so two peers
    // need two names.
    [[nodiscard]] QDBusConnection connect(const QString& name) { return QDBusConnection::connectToBus(_address, name); }

private slots:
    void initTestCase()
    {
        // --nofork keeps the daemon as this process's child, so that terminate() reaches it. The
        // address goes to standard output, where readLine() below picks it up.
        _bus.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!_bus.waitForStarted() || !_bus.waitForReadyRead(10000)) {
            // A skip in initTestCase skips the whole class, so a machine without the daemon
            // reports no failures.
            QSKIP("no dbus-daemon to run a private bus");
        }
        _address = QString::fromUtf8(_bus.readLine()).trimmed();
    }
    void cleanupTestCase()
    {
        _bus.terminate();
        _bus.waitForFinished();
    }

    void theSettingIsReadThroughItsVariants_data()
    {
        QTest::addColumn<QVariant>("reply");
        QTest::addColumn<std::optional<std::uint32_t>>("scheme");
        QTest::newRow("bare") << QVariant(uint(1)) << std::optional<std::uint32_t>(1);
        QTest::newRow("one variant") << wrapped(uint(2), 1) << std::optional<std::uint32_t>(2);
        QTest::newRow("two variants") << wrapped(uint(0), 2) << std::optional<std::uint32_t>(0);
        // Text and negative numbers have to give no value at all; 0 would not do, since the row
        // above shows it is a setting of its own.
        QTest::newRow("text") << wrapped(QStringLiteral("dark"), 2) << std::optional<std::uint32_t>();
        QTest::newRow("negative") << QVariant(-1) << std::optional<std::uint32_t>();
    }
    void theSettingIsReadThroughItsVariants()
    {
        QFETCH(QVariant, reply);
        QFETCH(std::optional<std::uint32_t>, scheme);
        QCOMPARE(colorSchemeFromReply(reply), scheme);
    }

    void thePortalIsReadAndFollowed()
    {
        QDBusConnection desktop = connect(QStringLiteral("desktop"));
        FakePortal portal;
        portal.scheme = 1;
        QVERIFY(desktop.registerObject(kPath, &portal, QDBusConnection::ExportAllSlots));
        QVERIFY(desktop.registerService(kService));

        PortalSystemTheme theme(connect(QStringLiteral("program")));
        QSignalSpy changed(&theme, &PortalSystemTheme::changed);
        QCOMPARE(theme.colorScheme(), std::nullopt); // the read does not block
        QTRY_COMPARE_WITH_TIMEOUT(theme.colorScheme(), std::optional<std::uint32_t>(1), 10000);

        // The signal carries its value in one variant, where Read uses two. The portal's scheme
        // stays 1, so a 2 can only come from the signal.
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("SettingChanged"));
        signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
               << QVariant::fromValue(QDBusVariant(uint(2)));
        QVERIFY(desktop.send(signal));
        QTRY_COMPARE_WITH_TIMEOUT(theme.colorScheme(), std::optional<std::uint32_t>(2), 10000);
        // One change for the first read, from nothing to 1, and one for the signal, from 1 to 2.
        QCOMPARE(changed.count(), 2);

        desktop.unregisterObject(kPath);
        desktop.unregisterService(kService);
        QDBusConnection::disconnectFromBus(QStringLiteral("desktop"));
        QDBusConnection::disconnectFromBus(QStringLiteral("program"));
    }

    void withoutTheSettingNothingIsRead()
    {
        QDBusConnection desktop = connect(QStringLiteral("bare-desktop"));
        FakePortal portal;
        QVERIFY(desktop.registerObject(kPath, &portal, QDBusConnection::ExportAllSlots));
        QVERIFY(desktop.registerService(kService));
        QDBusConnection program = connect(QStringLiteral("bare-program"));
        PortalSystemTheme theme(program);
        QSignalSpy changed(&theme, &PortalSystemTheme::changed);
        // A second read on the same connection is answered after the theme's own.
        QDBusMessage probe = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
        probe << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
        // BlockWithGui keeps events running during the wait. The portal lives on this same thread,
        // so a plain block would keep it from answering.
        QCOMPARE(program.call(probe, QDBus::BlockWithGui).type(), QDBusMessage::ErrorMessage);
        // The theme's own read has ended once its watcher is gone.
        QVERIFY(qvtest::waitUntil([&theme]() { return theme.findChildren<QDBusPendingCallWatcher*>().isEmpty(); }));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(theme.colorScheme(), std::nullopt);
        desktop.unregisterService(kService);
        QDBusConnection::disconnectFromBus(QStringLiteral("bare-desktop"));
        QDBusConnection::disconnectFromBus(QStringLiteral("bare-program"));

        // No connection was opened under this name, so it is not connected; the theme still has to
        // be constructed and report no scheme.
        PortalSystemTheme noBus(QDBusConnection(QStringLiteral("not connected")));
        QCOMPARE(noBus.colorScheme(), std::nullopt);
    }
};

QV_TEST_CLASS(SystemThemeTest)
#include "system_theme_test.moc"
