/*
 * Checks how a token is matched to a stored client. A data table feeds tokens to a lookup over a
 * two-client list, and the app name of the match is compared with the expected one. The same token
 * is then put to a client stored with an empty token.
 */
#include "app/services/ipc_client.h"

#include "tests/support/test_main.h"

#include <QTest>

using app::IpcClient;

class IpcClientTest final : public QObject
{
    Q_OBJECT

private slots:
    // A token pairs only when it is the whole token, byte for byte.
    void tokenMatching_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("found");
        const QString a = QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
        const QString b = QStringLiteral("BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB=");
        QTest::newRow("first") << a << QStringLiteral("one");
        QTest::newRow("second") << b << QStringLiteral("two");
        // Only the last letter before the padding differs, so a comparison that stopped early
        // would wrongly find the first client.
        QTest::newRow("one character off")
            << QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAB=") << QString();
        QTest::newRow("prefix") << a.left(43) << QString();
        QTest::newRow("longer") << a + QLatin1Char('A') << QString();
        QTest::newRow("other case") << a.toLower() << QString();
        QTest::newRow("empty") << QString() << QString();
    }
    void tokenMatching()
    {
        QFETCH(QString, token);
        QFETCH(QString, found);
        const QList<IpcClient> clients{
            IpcClient(QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="), QStringLiteral("one"),
                      QStringLiteral("One"), QDateTime::fromMSecsSinceEpoch(1)),
            IpcClient(QStringLiteral("BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB="), QStringLiteral("two"),
                      QStringLiteral("Two"), QDateTime::fromMSecsSinceEpoch(2)),
        };
        const std::optional<IpcClient> client = app::findIpcClient(clients, token);
        // A miss becomes an empty string, which is what the rows without a match hold in found.
        QCOMPARE(client ? client->app() : QString(), found);
        // A client stored with an empty token (damaged) pairs nobody.
        const IpcClient empty(QString(), QStringLiteral("x"), QStringLiteral("X"), QDateTime::fromMSecsSinceEpoch(0));
        // The empty row matters most here: plain equality would call two empty strings a match.
        QVERIFY(!empty.hasToken(token));
    }
};

QV_TEST_CLASS(IpcClientTest)
#include "ipc_client_test.moc"
