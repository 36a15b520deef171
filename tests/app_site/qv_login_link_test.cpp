/*
 * Feeds link texts to the login link parser and tells apart three outcomes: no request, a request
 * without a target, which is a refused link, and a request with a usable target. Most cases are
 * rows that parsesLinks_data fills and Qt Test passes to parsesLinks one at a time. Small builders
 * supply a valid link to which a row appends parameters, so many refused rows differ from an
 * accepted one in a single point. The remaining tests check the fields of a site target and of the
 * built-in companion, and the length bound for an already parsed QUrl.
 */
#include "app/services/qv_login_link.h"
#include "jessamor/src/bech32.h"
#include "tests/support/test_main.h"

#include <QTest>

using app::QvLoginRequest;
using app::QvLoginTarget;

namespace {

QString address()
{
    // The key is a fixed 32 bytes encoded at run time, so prefix and checksum fit the library's
    // own encoder and repeated calls give equal strings, which the serverAddress comparison
    // further down relies on.
    return jessamor::encodeBech32(jessamor::kAddressHrp, QByteArray(32, '\x11'));
}

// A valid bech32 key under the storage prefix, not an identity address.
QString storageAddress()
{
    // The payload equals the one in address(), so the prefix is the only reason left for a link
    // with this address to be refused.
    return jessamor::encodeBech32(jessamor::kStorageIdHrp, QByteArray(32, '\x11'));
}

// A site link of the flow with `extra` appended to a valid query.
QString siteLink(const QString& flow, const QString& extra = {})
{
    // The text in extra must bring its own leading "&", because it is joined straight to the
    // address. Naming a parameter that the query already holds produces a duplicate, which some
    // rows want. The link's host differs from the site value, so a target built from the wrong one
    // fails the comparisons.
    return QStringLiteral("https://login.example.org/") + flow +
           QStringLiteral("?sid=s1&v=1&site=shop.example.com&address=") + address() + extra;
}

QString companionLink(const QString& extra = {})
{
    // A companion link names its target and carries neither site nor address. As in siteLink,
    // extra must start with "&".
    return QStringLiteral("qv://auth?sid=abc&v=1&target=parlune") + extra;
}

// Must differ from "?", which the parser reports for a data request with a missing or empty kind.
// Otherwise the table could not tell that case from a sign-in, whose kind is unset.
const QString kSignIn = QStringLiteral("-");
// Cannot collide with an expected key, since those are either "parlune" or host names containing a
// dot.
const QString kNone = QStringLiteral("none");

} // namespace

// Qt Test runs the private slots as tests, except that a slot ending in _data supplies the rows
// for the slot of the same name without that ending. The tests share no mutable state, so their
// order does not matter.
class QvLoginLinkTest final : public QObject
{
    Q_OBJECT

private slots:
    // Every text either gives nothing, or a request whose target, kind and mask
    // are checked. kind "-" is a sign-in; target "none" is a refused link.
    void parsesLinks_data()
    {
        // The order here is the order of the << values in each row, and QFETCH looks columns up by
        // these names and types. A plain literal such as "abc" fits a QString column because Qt
        // Test stores it as a QString. In rows where recognised is false the later columns are not
        // compared, but they must still be filled to complete the row.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("recognised");
        QTest::addColumn<QString>("sid");
        QTest::addColumn<QString>("targetKey");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("masked");

        const QString site = QStringLiteral("shop.example.com");
        const QString parlune = QStringLiteral("parlune");
        const QString auth = QStringLiteral("auth");
        const QString request = QStringLiteral("request");
        const QString cards = QStringLiteral("card-details");
        const QString addr = address();

        // Accepted sign-ins.
        QTest::newRow("companion qv://auth") << companionLink() << true << "abc" << parlune << kSignIn << false;
        QTest::newRow("companion qv://auth/") << QStringLiteral("qv://auth/?sid=abc&v=1&target=parlune") << true
                                              << "abc" << parlune << kSignIn << false;
        QTest::newRow("companion qv:auth") << QStringLiteral("qv:auth?sid=abc&v=1&target=parlune") << true << "abc"
                                           << parlune << kSignIn << false;
        QTest::newRow("scheme and host in capitals") << QStringLiteral("QV://AUTH?sid=abc&v=1&target=parlune") << true
                                                     << "abc" << parlune << kSignIn << false;
        QTest::newRow("padded text") << QStringLiteral("  \n") + companionLink() + QStringLiteral(" \t") << true
                                     << "abc" << parlune << kSignIn << false;
        // Test mode is accepted here but masks nothing; masking belongs to data requests, as the
        // matching row among those shows.
        QTest::newRow("mode test on a sign-in") << companionLink(QStringLiteral("&mode=test")) << true << "abc"
                                                << parlune << kSignIn << false;
        QTest::newRow("kind ignored on a sign-in") << companionLink(QStringLiteral("&kind=card-details")) << true
                                                   << "abc" << parlune << kSignIn << false;
        QTest::newRow("site over https with a slash and a port")
            << QStringLiteral("https://any.example:8443/auth/?sid=s1&v=1&site=shop.example.com&address=") + addr
            << true << "s1" << site << kSignIn << false;
        // The expected key comes from the site parameter and not from the link's own host, which
        // is just "x" here.
        QTest::newRow("site over http") << QStringLiteral("http://x/auth?sid=s1&v=1&site=shop.example.com&address=") +
                                               addr
                                        << true << "s1" << site << kSignIn << false;
        // The %20 sequences become spaces before trimming, so " Shop.Example.COM " ends up as
        // "shop.example.com". The address is trimmed in the same way.
        QTest::newRow("site and address trimmed, host lower-cased")
            << QStringLiteral("https://h/auth?sid=s1&v=1&site=%20Shop.Example.COM%20&address=%20") + addr +
                   QStringLiteral("%20")
            << true << "s1" << site << kSignIn << false;
        QTest::newRow("encoded sid decoded") << QStringLiteral("qv://auth?sid=a%2Fb%20c&v=1&target=parlune") << true
                                             << "a/b c" << parlune << kSignIn << false;
        QTest::newRow("sid of 256") << QStringLiteral("qv://auth?v=1&target=parlune&sid=") + QString(256, u'x')
                                    << true << QString(256, u'x') << parlune << kSignIn << false;
        // The sid bound counts whole characters, not UTF-16 units. Each of these takes two units,
        // so the accepted sid has a QString size of 512, and a check on size() against 256 would
        // wrongly refuse it.
        QTest::newRow("sid of 256 characters beyond the BMP")
            << QStringLiteral("qv://auth?v=1&target=parlune&sid=") + QStringLiteral("%F0%9F%94%91").repeated(256)
            << true << QString::fromUtf8("\xF0\x9F\x94\x91").repeated(256) << parlune << kSignIn << false;

        // Data requests.
        QTest::newRow("data request") << siteLink(request, QStringLiteral("&kind=card-details")) << true << "s1"
                                      << site << cards << false;
        QTest::newRow("data request, test mode")
            << siteLink(request, QStringLiteral("&kind=card-details&mode=test")) << true << "s1" << site << cards
            << true;
        // Masking is expected without mode=test, because this host alone is enough to switch it
        // on. The row also shows that a site may be named in a qv link, not only in an http one.
        QTest::newRow("data request, demonstration host")
            << QStringLiteral("qv://request?sid=s1&v=1&kind=login-password&site=demo.parlune.chat&address=") + addr
            << true << "s1" << "demo.parlune.chat" << "login-password" << true;
        QTest::newRow("data request, personal data") << siteLink(request, QStringLiteral("&kind=personal-data"))
                                                     << true << "s1" << site << "personal-data" << false;
        QTest::newRow("kind not requestable") << siteLink(request, QStringLiteral("&kind=totp")) << true << "s1"
                                              << kNone << "totp" << false;
        // A data request without a kind is still recognised, so that it can be refused. Its kind
        // reads "?" instead of being unset, which would make it look like a sign-in.
        QTest::newRow("no kind") << siteLink(request) << true << "s1" << kNone << "?" << false;
        QTest::newRow("empty kind") << siteLink(request, QStringLiteral("&kind=")) << true << "s1" << kNone << "?"
                                    << false;
        // The kind is one that the demonstration row accepts, so the refusal comes from the
        // target: the companion has no request URL.
        QTest::newRow("companion asks for no data")
            << QStringLiteral("qv:request?sid=abc&v=1&target=parlune&kind=login-password") << true << "abc" << kNone
            << "login-password" << false;
        // siteLink already holds v=1, so the link carries v twice and loses its target. Test mode
        // then no longer masks, although the kind is still reported.
        QTest::newRow("refused data request is not masked")
            << siteLink(request, QStringLiteral("&kind=card-details&mode=test&v=2")) << true << "s1" << kNone
            << cards << false;

        // Site-login links that cannot be honoured.
        QTest::newRow("version 2") << QStringLiteral("qv://auth?sid=abc&v=2&target=parlune") << true << "abc" << kNone
                                   << kSignIn << false;
        QTest::newRow("no version") << QStringLiteral("qv://auth?sid=abc&target=parlune") << true << "abc" << kNone
                                    << kSignIn << false;
        // Leaving mode out is fine, but a mode that is present has to be "test"; this row and the
        // next show that another value or an empty one refuses the link.
        QTest::newRow("mode live") << companionLink(QStringLiteral("&mode=live")) << true << "abc" << kNone << kSignIn
                                   << false;
        QTest::newRow("mode empty") << companionLink(QStringLiteral("&mode=")) << true << "abc" << kNone << kSignIn
                                    << false;
        QTest::newRow("empty sid") << QStringLiteral("qv://auth?sid=&v=1&target=parlune") << true << "" << kNone
                                   << kSignIn << false;
        // One character over the bound. The sid is still handed back whole, not cut to 256.
        QTest::newRow("sid of 257") << QStringLiteral("qv://auth?v=1&target=parlune&sid=") + QString(257, u'x')
                                    << true << QString(257, u'x') << kNone << kSignIn << false;
        QTest::newRow("target and site") << siteLink(auth, QStringLiteral("&target=parlune")) << true << "s1" << kNone
                                         << kSignIn << false;
        QTest::newRow("neither target nor site") << QStringLiteral("qv://auth?sid=abc&v=1") << true << "abc" << kNone
                                                 << kSignIn << false;
        QTest::newRow("unknown target") << QStringLiteral("qv://auth?sid=abc&v=1&target=other") << true << "abc"
                                        << kNone << kSignIn << false;
        // Target keys are compared with their case, unlike site hosts, which are lower-cased
        // first.
        QTest::newRow("target key in capitals") << QStringLiteral("qv://auth?sid=abc&v=1&target=Parlune") << true
                                                << "abc" << kNone << kSignIn << false;
        // The first value, "abc", is the one reported, but the link is refused instead of letting
        // either value win.
        QTest::newRow("parameter given twice") << companionLink(QStringLiteral("&sid=other")) << true << "abc"
                                               << kNone << kSignIn << false;
        QTest::newRow("site given twice") << siteLink(auth, QStringLiteral("&site=evil.example.net")) << true << "s1"
                                          << kNone << kSignIn << false;

        // The site parameter comes last, so each row below only appends the value under test to an
        // otherwise valid link.
        const QString siteAuth = QStringLiteral("https://h/auth?sid=s1&v=1&address=") + addr + QStringLiteral("&site=");
        QTest::newRow("site with a port") << siteAuth + QStringLiteral("shop.example.com:443") << true << "s1" << kNone
                                          << kSignIn << false;
        QTest::newRow("site as an IP address") << siteAuth + QStringLiteral("192.168.1.10") << true << "s1" << kNone
                                               << kSignIn << false;
        QTest::newRow("site of one label") << siteAuth + QStringLiteral("localhost") << true << "s1" << kNone
                                           << kSignIn << false;
        // The %40 here, and the %2F and %0A in the next rows, are decoded before the host is
        // checked. A check on the raw text would miss the "@", the slash and the line break.
        QTest::newRow("site with credentials") << siteAuth + QStringLiteral("user%40shop.example.com") << true << "s1"
                                               << kNone << kSignIn << false;
        QTest::newRow("site with a path") << siteAuth + QStringLiteral("shop.example.com%2Fx") << true << "s1" << kNone
                                          << kSignIn << false;
        QTest::newRow("site with a line break") << siteAuth + QStringLiteral("shop.example.com%0Aevil.net") << true
                                                << "s1" << kNone << kSignIn << false;
        QTest::newRow("site label with an outer hyphen") << siteAuth + QStringLiteral("-shop.example.com") << true
                                                         << "s1" << kNone << kSignIn << false;
        // A DNS label may hold 63 characters, so 64 is the first length to fail.
        QTest::newRow("site label of 64") << siteAuth + QString(64, u'a') + QStringLiteral(".com") << true << "s1"
                                          << kNone << kSignIn << false;
        // 125 times "a." gives 250 characters, and "com" brings the name to 253, the longest that
        // is accepted. Adding "x" in the row after makes 254 while the last label is still only
        // four long, so the total length is what fails.
        const QString host253 = QStringLiteral("a.").repeated(125) + QStringLiteral("com");
        QTest::newRow("site of 253") << siteAuth + host253 << true << "s1" << host253 << kSignIn << false;
        QTest::newRow("site of 254") << siteAuth + host253 + QStringLiteral("x") << true << "s1" << kNone << kSignIn
                                     << false;
        QTest::newRow("site not ASCII") << siteAuth + QStringLiteral("sh%C3%B6p.example.com") << true << "s1" << kNone
                                        << kSignIn << false;
        const QString siteNoAddress = QStringLiteral("https://h/auth?sid=s1&v=1&site=shop.example.com");
        QTest::newRow("no address") << siteNoAddress << true << "s1" << kNone << kSignIn << false;
        QTest::newRow("address of another prefix") << siteNoAddress + QStringLiteral("&address=") + storageAddress()
                                                   << true << "s1" << kNone << kSignIn << false;
        QString broken = addr;
        // Swaps the last character for a different one that still belongs to the bech32 alphabet.
        // The checksum detects a single substitution, so the address fails on that and not on an
        // illegal character. Testing for "q" first makes sure the text really changes.
        broken[broken.size() - 1] = broken.endsWith(u'q') ? u'p' : u'q';
        QTest::newRow("address with a bad checksum") << siteNoAddress + QStringLiteral("&address=") + broken << true
                                                     << "s1" << kNone << kSignIn << false;

        // Not site-login links.
        QTest::newRow("no sid, v, target or site") << QStringLiteral("https://h/auth/?mode=test&address=x") << false
                                                   << "" << kNone << kSignIn << false;
        QTest::newRow("no query") << QStringLiteral("qv://auth") << false << "" << kNone << kSignIn << false;
        // In a qv link the flow name is the host, or the path when there is no "//", as in
        // "qv:auth". An empty host followed by /auth is neither.
        QTest::newRow("qv without host, path /auth") << QStringLiteral("qv:///auth?sid=a&v=1&target=parlune") << false
                                                     << "" << kNone << kSignIn << false;
        QTest::newRow("qv host auth, path /x") << QStringLiteral("qv://auth/x?sid=a&v=1&target=parlune") << false << ""
                                               << kNone << kSignIn << false;
        QTest::newRow("https longer path") << QStringLiteral("https://h/auth/x?sid=a") << false << "" << kNone
                                           << kSignIn << false;
        QTest::newRow("https two slashes") << QStringLiteral("https://h/auth//?sid=a") << false << "" << kNone
                                           << kSignIn << false;
        QTest::newRow("https path in capitals") << QStringLiteral("https://h/AUTH?sid=a") << false << "" << kNone
                                                << kSignIn << false;
        QTest::newRow("other scheme") << QStringLiteral("ftp://h/auth?sid=a") << false << "" << kNone << kSignIn
                                      << false;
        QTest::newRow("qv host of another flow") << QStringLiteral("qv://passkey?sid=a") << false << "" << kNone
                                                 << kSignIn << false;
        QTest::newRow("plain text") << QStringLiteral("hello there") << false << "" << kNone << kSignIn << false;
        QTest::newRow("empty") << QString() << false << "" << kNone << kSignIn << false;
        // The raw space makes the text invalid as a link, while the same space written as %20 is
        // accepted in the encoded sid row.
        QTest::newRow("not a valid link") << QStringLiteral("qv://auth?sid=a b&v=1&target=parlune") << false << ""
                                          << kNone << kSignIn << false;
        // Overlong text gives no request at all. An overlong QUrl is treated differently, see
        // overlongParsedLinkIsRefused.
        QTest::newRow("text beyond the bound") << companionLink(QStringLiteral("&x=") + QString(8192, u'x')) << false
                                               << "" << kNone << kSignIn << false;
    }

    void parsesLinks()
    {
        QFETCH(QString, text);
        QFETCH(bool, recognised);

        const std::optional<QvLoginRequest> request = app::parseQvLoginText(text);
        // QCOMPARE leaves the function on a mismatch, so the code after the early return can
        // dereference the request without another check.
        QCOMPARE(request.has_value(), recognised);
        if (!recognised) {
            return;
        }
        QFETCH(QString, sid);
        QFETCH(QString, targetKey);
        QFETCH(QString, kind);
        QFETCH(bool, masked);
        QCOMPARE(request->sid, sid);
        QCOMPARE(request->target ? request->target->key : kNone, targetKey);
        // An unset kind turns into "-", so sign-ins and data requests can share one string column.
        QCOMPARE(request->kind.value_or(kSignIn), kind);
        QCOMPARE(request->masked, masked);
        if (request->target) {
            // A target that is present must also be complete enough to use; a link that cannot be
            // honoured has to come back without one.
            QVERIFY(request->target->ready());
        }
    }

    void siteTargetAnswersOverHttpsOnItsHost()
    {
        const std::optional<QvLoginRequest> request =
            app::parseQvLoginText(siteLink(QStringLiteral("request"), QStringLiteral("&kind=card-details")));
        // Stops the test before the dereference below if parsing failed. The reference points into
        // request, which has to stay alive as long as target is used.
        QVERIFY(request && request->target);
        const QvLoginTarget& target = *request->target;
        QCOMPARE(target.key, QStringLiteral("shop.example.com"));
        QCOMPARE(target.displayName, QStringLiteral("shop.example.com"));
        // Both URLs are built from the site value over https with fixed paths; nothing of
        // login.example.org, the link's host, may appear in them.
        QCOMPARE(target.loginUrl, QStringLiteral("https://shop.example.com/qv/login"));
        QCOMPARE(target.requestUrl, QStringLiteral("https://shop.example.com/qv/request"));
        QCOMPARE(target.serverAddress, address());
        QVERIFY(target.returnUrl.isEmpty());
        QVERIFY(target.stepAside);
        QVERIFY(!target.demoHost);
    }

    void companionTargetReturnsThroughItsLink()
    {
        const std::optional<QvLoginRequest> request = app::parseQvLoginText(companionLink());
        QVERIFY(request && request->target);
        const QvLoginTarget& target = *request->target;
        QCOMPARE(target.displayName, QStringLiteral("Parlune Chat"));
        QVERIFY(target.loginUrl.startsWith(QStringLiteral("https://")));
        QVERIFY(target.loginUrl.endsWith(QStringLiteral("/qv.ashx")));
        // The empty request URL goes with the table row in which the companion is refused a data
        // request.
        QVERIFY(target.requestUrl.isEmpty());
        QCOMPARE(target.returnUrl, QStringLiteral("parlune://qv-login"));
        QVERIFY(!target.stepAside);
        // The built-in address must decode, or the companion could never be answered.
        QCOMPARE(jessamor::decodeBech32(target.serverAddress).size(), jessamor::kAddressKeyBytes);
        QCOMPARE(app::builtInQvLoginTargets().size(), std::size_t{1});
    }

    // A parsed link too long to be real still has the shape: the user is told it
    // is not supported, and its query is never read.
    void overlongParsedLinkIsRefused()
    {
        // The padding alone is as long as the bound, so the rest of the link pushes it over.
        // Calling parseQvLoginUri directly skips the text entry point, which would give no request
        // here.
        const QUrl uri(companionLink(QStringLiteral("&x=") + QString(app::kMaxQvLoginLinkChars, u'x')));
        const std::optional<QvLoginRequest> request = app::parseQvLoginUri(uri);
        QVERIFY(request);
        QVERIFY(!request->target);
        // The link does contain sid=abc, so an empty sid shows that the query was left unread.
        QVERIFY(request->sid.isEmpty());
        QVERIFY(!request->isDataRequest());

        // 9000 must stay above kMaxQvLoginLinkChars. Below it the query would be read and the link
        // accepted as a card-details request.
        const std::optional<QvLoginRequest> data = app::parseQvLoginUri(QUrl(
            siteLink(QStringLiteral("request"), QStringLiteral("&kind=card-details&x=") + QString(9000, u'x'))));
        QVERIFY(data && !data->target);
        // The flow is known from the path, so this still counts as a data request, but the unread
        // kind is reported as "?".
        QCOMPARE(data->kind, std::optional<QString>(QStringLiteral("?")));
    }
};

// Because the Q_OBJECT class is declared in a .cpp file, the moc output has to be included after
// it; it holds the slot table through which Qt Test finds the tests.
QV_TEST_CLASS(QvLoginLinkTest)
#include "qv_login_link_test.moc"
