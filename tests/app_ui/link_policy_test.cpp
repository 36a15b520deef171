/*
 * Checks how `app::foreignLinkAction` sorts a link by its scheme: open at once, ask first, or
 * refuse as invalid. It is a pure function, so a table of links is enough and no window is needed.
 */
#include "app/ui/external_links.h"
#include "tests/support/test_main.h"

#include <QTest>

using app::ForeignLinkAction;

// The test table stores its values by metatype, which is how the action gets from a row to QFETCH.
Q_DECLARE_METATYPE(ForeignLinkAction)

class LinkPolicyTest : public QObject
{
    Q_OBJECT

private slots:
    void foreignLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<ForeignLinkAction>("action");
        QTest::newRow("https") << QStringLiteral("https://example.com/a?b=c") << ForeignLinkAction::open;
        // Schemes are compared without regard to case.
        QTest::newRow("http, scheme in capitals") << QStringLiteral("HTTP://example.com") << ForeignLinkAction::open;
        QTest::newRow("mailto") << QStringLiteral("mailto:ann@example.org") << ForeignLinkAction::open;
        QTest::newRow("tel") << QStringLiteral("tel:+491701234567") << ForeignLinkAction::open;
        // A valid link with a scheme other than the four above is not refused, but needs the
        // user's consent.
        QTest::newRow("a share of the network") << QStringLiteral("smb://x") << ForeignLinkAction::ask;
        QTest::newRow("a local file") << QStringLiteral("file:///etc/passwd") << ForeignLinkAction::ask;
        QTest::newRow("a script") << QStringLiteral("javascript:alert(1)") << ForeignLinkAction::ask;
        QTest::newRow("the application's own scheme") << QStringLiteral("qv://login?x=1") << ForeignLinkAction::ask;
        // Without a scheme there is nothing to ask about, so these are invalid and not `ask`.
        QTest::newRow("no scheme") << QStringLiteral("example.com") << ForeignLinkAction::invalid;
        QTest::newRow("a path") << QStringLiteral("/home/ann") << ForeignLinkAction::invalid;
        QTest::newRow("empty") << QString() << ForeignLinkAction::invalid;
    }
    void foreignLinks()
    {
        QFETCH(QString, link);
        QFETCH(ForeignLinkAction, action);
        QCOMPARE(app::foreignLinkAction(link), action);
    }
};

QV_TEST_CLASS(LinkPolicyTest)
#include "link_policy_test.moc"
