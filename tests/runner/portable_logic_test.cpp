/*
 * Checks runner logic that needs no real window: scaling window placements, choosing a dark title
 * bar, the plugin table, and telling links from paths on a command line. The tests with a matching
 * _data slot are table-driven: QTest runs the slot once per row, and the column names given to
 * addColumn must match the variable names in QFETCH. The last test instead wires a LinkPlugin to a
 * message bus, then waits for a method reply and for events to come across it.
 */
#include "engine/encodable_value.h"
#include "engine/engine.h"
#include "runner/link_plugin.h"
#include "runner/plugin_registrations.h"
#include "runner/title_bar_theme.h"
#include "runner/window_placement.h"
#include "tests/support/test_main.h"
#include "tests/support/wait_until.h"

#include <QSet>
#include <QTest>

using namespace runner;
using engine::EncodableValue;

// QTest stores table cells by meta type, so a type outside Qt's own set has to be declared here
// before addColumn and QFETCH can use it.
Q_DECLARE_METATYPE(EncodableValue)
Q_DECLARE_METATYPE(std::optional<bool>)
Q_DECLARE_METATYPE(std::optional<std::uint32_t>)

class PortableLogicTest final : public QObject
{
    Q_OBJECT

private slots:
    void placementScalesForTheMonitor_data()
    {
        QTest::addColumn<bool>("passkey");
        QTest::addColumn<double>("dpi");
        QTest::addColumn<QRect>("device");
        QTest::newRow("main at 96") << false << 96.0 << QRect(10, 10, 1280, 720);
        // The scale is dpi / 96, so 120 gives 1.25, and fractions are cut off: 10 becomes 12.5 and
        // then 12, while 1280 x 720 becomes 1600 x 900. In the passkey row a width of 430 becomes
        // 537.5 and then 537; rounding to nearest would fail there.
        QTest::newRow("main at 120") << false << 120.0 << QRect(12, 12, 1600, 900);
        QTest::newRow("passkey at 120") << true << 120.0 << QRect(300, 150, 537, 800);
    }
    void placementScalesForTheMonitor()
    {
        QFETCH(bool, passkey);
        QFETCH(double, dpi);
        QFETCH(QRect, device);
        QCOMPARE(devicePixelRect(passkey ? passkeyWindowPlacement() : mainWindowPlacement(), dpi), device);
    }

    void titleBarFollowsTheColourScheme_data()
    {
        QTest::addColumn<std::optional<std::uint32_t>>("scheme");
        QTest::addColumn<std::optional<bool>>("dark");
        // An empty result differs from false: it means the scheme gives no answer. Both a missing
        // value and an unlisted number such as 7 end that way, while 0 and 2 are a definite "not
        // dark".
        QTest::newRow("unreadable") << std::optional<std::uint32_t>() << std::optional<bool>();
        QTest::newRow("no preference") << std::optional<std::uint32_t>(0) << std::optional<bool>(false);
        QTest::newRow("prefer dark") << std::optional<std::uint32_t>(1) << std::optional<bool>(true);
        QTest::newRow("prefer light") << std::optional<std::uint32_t>(2) << std::optional<bool>(false);
        QTest::newRow("unknown") << std::optional<std::uint32_t>(7) << std::optional<bool>();
    }
    void titleBarFollowsTheColourScheme()
    {
        QFETCH(std::optional<std::uint32_t>, scheme);
        QFETCH(std::optional<bool>, dark);
        QCOMPARE(titleBarDarkForScheme(scheme), dark);
    }

    void setDarkIsDarkOnlyForTrue_data()
    {
        QTest::addColumn<EncodableValue>("argument");
        QTest::addColumn<bool>("dark");
        QTest::newRow("true") << EncodableValue(true) << true;
        QTest::newRow("false") << EncodableValue(false) << false;
        QTest::newRow("null") << EncodableValue() << false;
        // There is no conversion to bool: the number 1 and the text "true" both count as not dark.
        QTest::newRow("number") << EncodableValue(std::int32_t{1}) << false;
        QTest::newRow("text") << EncodableValue(QStringLiteral("true")) << false;
    }
    void setDarkIsDarkOnlyForTrue()
    {
        QFETCH(EncodableValue, argument);
        QFETCH(bool, dark);
        QCOMPARE(setDarkArgumentIsDark(argument), dark);
    }

    void seventeenPluginsInTheirOrder()
    {
        const auto& rows = pluginRegistrations();
        // A failed QCOMPARE returns from the test, so the fixed indexes up to rows[16] below are
        // reached with 17 rows present.
        QCOMPARE(rows.size(), std::size_t{17});
        QSet<QString> names;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // Orders count from 1 without gaps and follow the position in the table, so inserting
            // a row means renumbering those after it.
            QCOMPARE(rows[i].order, int(i) + 1);
            names.insert(rows[i].registrarName);
        }
        // The set drops duplicates, so 17 entries left means that no two rows share a registrar
        // name.
        QCOMPARE(names.size(), 17);
        QCOMPARE(QString::fromLatin1(rows[0].kind), QStringLiteral("link handling"));
        QVERIFY(rows[0].registerWithRegistrar != nullptr);
        QCOMPARE(rows[1].registrarName, QStringLiteral("DorrivelPluginCApi"));
        QCOMPARE(QString::fromLatin1(rows[16].kind), QStringLiteral("window management"));
    }

    void linkArguments_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<bool>("link");
        QTest::newRow("qv") << QStringLiteral("qv://login?c=1") << true;
        QTest::newRow("https") << QStringLiteral("https://example.org/x") << true;
        QTest::newRow("mailto") << QStringLiteral("mailto:a@example.org") << true;
        QTest::newRow("path") << QStringLiteral("/home/a.qvf") << false;
        QTest::newRow("relative") << QStringLiteral("a.qvf") << false;
        // Having a scheme is not enough to be a link: file URLs are refused, and so is "c:/",
        // where the drive letter looks like a one-letter scheme.
        QTest::newRow("file") << QStringLiteral("file:///a.qvf") << false;
        QTest::newRow("drive letter") << QStringLiteral("c:/a.qvf") << false;
        QTest::newRow("flag") << QStringLiteral("--passkey") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void linkArguments()
    {
        QFETCH(QString, argument);
        QFETCH(bool, link);
        QCOMPARE(isLinkArgument(argument), link);
    }

    void linksReachTheApplication()
    {
        engine::MessageBus bus;
        engine::TextureRegistry textures;
        engine::PluginRegistrar registrar(QString::fromLatin1(kLinkRegistrarName), bus.host(), textures, nullptr);
        // The plugin gets the start arguments as raw bytes. The path in front is passed over, and
        // the first link becomes the answer to getInitialLink.
        LinkPlugin plugin(registrar, {QByteArrayLiteral("a.qvf"), QByteArrayLiteral("qv://first")});

        std::optional<engine::MethodResponse> initial;
        engine::MethodChannel(bus.app(), QStringLiteral("quillvane/links"))
            .invokeMethod(QStringLiteral("getInitialLink"), {}, [&](engine::MethodResponse r) { initial = r; });
        // Forwarded before anyone listens: held, then delivered in order.
        plugin.onForwardedCommandLine({QByteArrayLiteral("qv://held"), QByteArrayLiteral("b.qvf")});
        QList<EncodableValue> links;
        engine::EventChannel events(bus.app(), QStringLiteral("quillvane/links/events"));
        events.listen({}, {[&links](const EncodableValue& link) { links << link; }, nullptr, nullptr});
        QVERIFY(qvtest::waitUntil([&]() { return initial.has_value() && !links.isEmpty(); }));
        // Sent after the held link has arrived, so this one takes the route for a listener already
        // in place, and the order compared below is fixed.
        plugin.onForwardedCommandLine({QByteArrayLiteral("https://later.example")});
        QVERIFY(qvtest::waitUntil([&links]() { return links.size() > 1; }));
        QCOMPARE(initial->value(), EncodableValue(QStringLiteral("qv://first")));
        // Neither "b.qvf" nor the initial link shows up here: paths are dropped, and the initial
        // link is handed out by the method call, not repeated as an event.
        QCOMPARE(links, (QList<EncodableValue>{QStringLiteral("qv://held"), QStringLiteral("https://later.example")}));
    }
};

QV_TEST_CLASS(PortableLogicTest)
#include "portable_logic_test.moc"
