/*
 * Runs the sign-in and the data request against a scripted HTTPS site and checks what was sent,
 * how each answer becomes a result and what reaches the log. An exchange is a first POST answered
 * with a sealed challenge, a confirmation through a callback, and a second POST that returns the
 * challenge's code. The sid ties it together: it selects the site's scripted behaviour and is the
 * key under which the recorded requests are read back. The site starts once for the whole class,
 * so a test that counts requests needs a sid of its own. The last tests cover masking, refusal
 * parsing and the way back to the target.
 */
#include "app/services/qv_login_exchange.h"

#include "app/crypto/identity_keys.h"
#include "base/json.h"
#include "base/secret_bytes.h"
#include "tests/support/await_future.h"
#include "tests/support/captured_log.h"
#include "tests/support/fake_time.h"
#include "tests/support/login_site.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_main.h"
#include "tests/support/wait_until.h"

#include <QNetworkRequest>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using app::QvLoginResult;

namespace {

// The log check searches for this exact text, and the expected envelope in sendsData spells it out
// again; change them together.
const QString kPassword = QStringLiteral("hunter2-secret");

app::IdentityKeys user()
{
    // A fixed seed gives the same keys, and so the same address, on each run.
    return app::deriveIdentityKeysFromSeed(base::SecretBytes(QByteArray(64, char(0x42))));
}

// The scenarios of tests/peers/login_site.py, keyed by the sid each case uses.
base::Json scenarios()
{
    // The body may be an object or a plain string, which lets the same helper script both
    // structured refusals and bare text.
    auto answer = [](int status, const base::Json& body) {
        base::Json a = base::Json::object();
        a["status"] = status;
        a["body"] = body;
        return a;
    };
    // Without a message the member is left out altogether, which is a different case from an empty
    // one.
    auto refusal = [](const char* error, const char* message = nullptr) {
        base::Json body = base::Json::object();
        body["error"] = error;
        if (message) {
            body["message"] = message;
        }
        return body;
    };
    base::Json s = base::Json::object();
    s["foreign"]["challenge"]["sender"] = "other";
    // The two cancel cases differ only in the version the challenge announces; that alone decides
    // whether a cancel notice is sent.
    s["v1-cancel"]["challenge"]["version"] = nullptr;
    s["v2-cancel"]["challenge"]["version"] = 2;
    // Lists of pairs that start with a string become objects, so this is an array with one object:
    // name "Browser", value "Firefox on Linux".
    s["items"]["challenge"]["items"] = base::Json::array({{{"name", "Browser"}, {"value", "Firefox on Linux"}}});
    s["in-progress"]["first"] = answer(409, refusal("in-progress", "wait"));
    s["denied"]["first"] = answer(403, refusal("access-denied", "  Not this profile.  "));
    s["declined"]["first"] = answer(400, refusal("nope", "No thanks"));
    // The same status as plain-404 below but sent as an HTML page. The client reads the two
    // differently: a web server's error page is a server error, a bare text means that the
    // exchange is unknown.
    s["html-404"]["first"] = answer(404, "<html><head><title>Not Found</title></head><body>gone</body></html>");
    s["html-404"]["first"]["contentType"] = "text/html";
    s["plain-404"]["first"] = answer(404, "no such exchange");
    s["first-503"]["first"] = answer(503, "down");
    s["sent-false"]["second"] = answer(200, {{"sent", false}});
    s["sent-true"]["second"] = answer(200, {{"sent", true}});
    s["empty-2xx"]["second"] = answer(204, "");
    s["plain-2xx"]["second"] = answer(200, "thanks");
    s["second-503"]["second"] = answer(503, "down");
    s["second-expired"]["second"] = answer(409, refusal("code-invalid"));
    s["data-503"]["second"] = answer(503, "down");
    s["redirect"]["first"] = answer(302, "");
    // Points back at the same host, so a followed redirect would appear among the site's recorded
    // paths.
    s["redirect"]["first"]["location"] = "https://site.test/elsewhere";
    // 2097152 bytes, more than the client accepts as an answer.
    s["huge"]["first"]["bodyBytes"] = 2 * 1024 * 1024;
    s["hold"]["first"]["hold"] = true;
    // A sid without an entry here, such as data-ok, gets the site's normal behaviour and
    // completes.
    return s;
}

// Script and record of the person at the screen: answer is what they reply, asked counts the
// questions, and items keeps what was shown last.
struct Confirmations
{
    bool answer = true;
    int asked = 0;
    app::QvChallengeItems items;
};

app::QvLoginConfirm confirming(const std::shared_ptr<Confirmations>& c)
{
    // The shared pointer is captured by value, so the record stays valid however long the exchange
    // holds the callback. The answer is read when the question comes, so a test may still change
    // it after building the callback.
    return [c](const app::QvChallengeItems& items) {
        ++c->asked;
        c->items = items;
        return QtFuture::makeReadyFuture(c->answer);
    };
}

QString member(const base::Json& line, const char* name)
{
    // A missing member reads as empty text, so a comparison with an empty string does not tell
    // "absent" from "empty".
    return base::toQString(line.value(name, std::string()));
}

QString typeOf(const base::Json& line)
{
    return member(line, "type");
}

int resultOf(const app::QvLoginResponse& response)
{
    return int(response.result);
}

} // namespace

class QvLoginExchangeTest final : public QObject
{
    Q_OBJECT

    qvtest::FakeClock _clock;
    // Built from _clock, so it has to be declared after it.
    qvtest::FakeTimerService _timers{_clock};
    qvtest::LoginSite _site;
    app::IdentityKeys _keys = user();

    app::QvLoginResponse signIn(const QString& sid, const std::shared_ptr<Confirmations>& c)
    {
        // Waits for the end of the exchange. A test that must move the fake timers meanwhile
        // cannot use this helper, which is why timesOut makes the call itself.
        return qvtest::await(
            app::sendQvLogin(_site.network(_timers), confirming(c), _keys, QStringLiteral("en"), sid, _site.target()));
    }

    QFuture<app::QvLoginResponse> sendData(const QString& sid, const std::shared_ptr<Confirmations>& c, bool masked)
    {
        // The values are handed over as a function, not as a map, so the exchange asks for them
        // itself.
        const app::QvLoginFields fields = []() {
            return app::VaultFieldMap{{QStringLiteral("site"), QStringLiteral("shop.example")},
                                      {QStringLiteral("login"), QStringLiteral("ann")},
                                      {QStringLiteral("password"), kPassword}};
        };
        return app::sendQvData(_site.network(_timers), confirming(c), fields, _keys, QStringLiteral("login-password"),
                               QStringLiteral("en"), masked, sid, _site.target());
    }

private slots:
    void initTestCase()
    {
        if (!QSslSocket::supportsSsl()) {
            // Skipping in initTestCase skips the whole class, since no exchange here works without
            // TLS.
            QSKIP("no TLS back-end");
        }
        QVERIFY(_site.start(scenarios()));
    }

    void cleanupTestCase() { _site.stop(); }

    // The whole road: the envelopes' meta in order, the headers, the code in the
    // second envelope, and the items shown before the confirmation.
    void signsIn()
    {
        auto c = std::make_shared<Confirmations>();
        const app::QvLoginResponse response = signIn(QStringLiteral("items"), c);
        QCOMPARE(int(response.result), int(QvLoginResult::ok));
        QCOMPARE(c->asked, 1);
        QCOMPARE(c->items, (app::QvChallengeItems{{QStringLiteral("Browser"), QStringLiteral("Firefox on Linux")}}));

        const QList<base::Json> requests = _site.requests(QStringLiteral("items"));
        // Exactly the opening and the code; a repeated POST would show up here.
        QCOMPARE(requests.size(), 2);
        const base::Json& first = requests[0];
        QCOMPARE(member(first, "path"), QStringLiteral("/qv/login"));
        QCOMPARE(member(first, "acceptLanguage"), QStringLiteral("en"));
        QCOMPARE(member(first, "contentType"), QStringLiteral("text/plain; charset=utf-8"));
        QCOMPARE(member(first, "sender"), _keys.address());
        QCOMPARE(typeOf(first), QStringLiteral("qv-login"));
        // Compared as dumped text, which pins the member order as well as the values. The
        // "challenge" member appears only in the first envelope.
        QCOMPARE(first["data"].dump(), R"({"target":"site.test","v":1,"sid":"items","challenge":2})");
        QCOMPARE(typeOf(requests[1]), QStringLiteral("qv-login-code"));
        QCOMPARE(requests[1]["data"].dump(), R"({"target":"site.test","v":1,"sid":"items"})");
        // In a sign-in the code is the envelope's text and is not part of its meta.
        QCOMPARE(member(requests[1], "text"), QStringLiteral("4711"));
    }

    // A challenge sealed by anyone but the target's server is refused before the user is asked.
    void refusesForeignChallenge()
    {
        auto c = std::make_shared<Confirmations>();
        const app::QvLoginResponse response = signIn(QStringLiteral("foreign"), c);
        QCOMPARE(int(response.result), int(QvLoginResult::serverError));
        QVERIFY(response.detail->contains(u"challenge: challenge sender is not the target server"));
        QCOMPARE(c->asked, 0);
        // The exchange ends right there: no second POST, and so no code, goes out.
        QCOMPARE(_site.requests(QStringLiteral("foreign")).size(), 1);
    }

    // A version 1 server hears nothing of a cancel; a version 2 server gets the notice.
    void cancelNoticeOnlyForVersion2()
    {
        auto c = std::make_shared<Confirmations>();
        // Makes the callback decline in both exchanges below.
        c->answer = false;
        QCOMPARE(int(signIn(QStringLiteral("v1-cancel"), c).result), int(QvLoginResult::cancelled));
        QCOMPARE(int(signIn(QStringLiteral("v2-cancel"), c).result), int(QvLoginResult::cancelled));
        // The caller can have its result before the notice has reached the site, so the test polls
        // for it. The version 1 exchange ran first, so a wrongly sent notice would have had this
        // whole time to arrive.
        QVERIFY(qvtest::waitUntil([this]() { return _site.requests(QStringLiteral("v2-cancel")).size() == 2; }));
        const base::Json notice = _site.requests(QStringLiteral("v2-cancel"))[1];
        QCOMPARE(typeOf(notice), QStringLiteral("qv-login-cancel"));
        QCOMPARE(notice["data"].dump(), R"({"target":"site.test","v":1,"sid":"v2-cancel"})");
        // The notice carries no code.
        QCOMPARE(member(notice, "text"), QString());
        // The version 2 notice was the last request; the version 1 exchange still has only its first.
        QCOMPARE(_site.requests(QStringLiteral("v1-cancel")).size(), 1);
    }

    // Every answer of the sign-in's two POSTs that is not plain success.
    void mapsAnswers_data()
    {
        QTest::addColumn<QString>("sid");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("code");

        // Stands for an absent optional: the test reads both fields with an empty string as the
        // fallback.
        const QString none;
        const QString code = QStringLiteral("4711");
        // The site did send the message "wait", but an expired exchange drops it.
        QTest::newRow("in-progress") << "in-progress" << int(QvLoginResult::sidExpired) << none << none;
        // The scripted message has blanks around it, which are trimmed.
        QTest::newRow("access denied") << "denied" << int(QvLoginResult::accessDenied) << "Not this profile." << none;
        // The site's code "nope" is not a known one, so the refusal counts as a plain rejection
        // and its message is kept.
        QTest::newRow("other code") << "declined" << int(QvLoginResult::rejected) << "No thanks" << none;
        QTest::newRow("404 page") << "html-404" << int(QvLoginResult::serverError) << none << none;
        QTest::newRow("404 text") << "plain-404" << int(QvLoginResult::sidExpired) << none << none;
        QTest::newRow("503 first") << "first-503" << int(QvLoginResult::serverError) << none << none;
        QTest::newRow("redirect") << "redirect" << int(QvLoginResult::serverError) << none << none;
        QTest::newRow("2 MiB body") << "huge" << int(QvLoginResult::serverError) << none << none;
        // A 200 alone is not success: an explicit "sent": false means that the code was not taken,
        // so it is handed back to the caller.
        QTest::newRow("sent false") << "sent-false" << int(QvLoginResult::codeFallback) << none << code;
        QTest::newRow("sent true") << "sent-true" << int(QvLoginResult::ok) << none << none;
        // With no "sent" member to deny it, any body of a success status counts as done, even an
        // empty one.
        QTest::newRow("empty 2xx") << "empty-2xx" << int(QvLoginResult::ok) << none << none;
        QTest::newRow("plain 2xx") << "plain-2xx" << int(QvLoginResult::ok) << none << none;
        // The same 503 as in the "503 first" row, but by now the challenge has been opened and its
        // code is known, so the caller gets the code instead of a bare server error.
        QTest::newRow("503 second") << "second-503" << int(QvLoginResult::codeFallback) << none << code;
        // No fallback here: the site has declared the code itself invalid, so handing it back
        // would be pointless.
        QTest::newRow("code invalid") << "second-expired" << int(QvLoginResult::sidExpired) << none << none;
    }

    void mapsAnswers()
    {
        QFETCH(QString, sid);
        QFETCH(int, result);
        QFETCH(QString, message);
        QFETCH(QString, code);

        // A fresh record says yes, so any row whose first POST succeeds goes on to the second.
        const app::QvLoginResponse response = signIn(sid, std::make_shared<Confirmations>());
        QCOMPARE(resultOf(response), result);
        QCOMPARE(response.message.value_or(QString()), message);
        QCOMPARE(response.code.value_or(QString()), code);
        // With a fallback the detail has to explain both steps, one line for each POST.
        if (result == int(QvLoginResult::codeFallback)) {
            QVERIFY(response.detail->startsWith(u"POST 1: "));
            QVERIFY(response.detail->contains(u"\nPOST 2: "));
        }
    }

    // The site's redirect is its answer: nothing is sent where it points.
    void followsNoRedirect()
    {
        QCOMPARE(resultOf(signIn(QStringLiteral("redirect"), std::make_shared<Confirmations>())),
                 int(QvLoginResult::serverError));
        // Looks at the paths of all requests, since a followed redirect would not have to carry
        // the sid.
        QVERIFY(!_site.paths().contains(QStringLiteral("/elsewhere")));
    }

    // A site that does not answer: 15 s on the injected timers give a network error.
    void timesOut()
    {
        QFuture<app::QvLoginResponse> pending =
            app::sendQvLogin(_site.network(_timers), confirming(std::make_shared<Confirmations>()), _keys, QString(),
                             QStringLiteral("hold"), _site.target());
        // Time may move only after the site has the request; otherwise the connection attempt
        // would time out instead.
        QVERIFY(qvtest::waitUntil([this]() { return !_site.requests(QStringLiteral("hold")).isEmpty(); }));
        QVERIFY(qvtest::waitUntil([&]() {
            // Advanced by a full phase on each poll, because a phase may begin only after an
            // earlier advance, when its network event has been delivered.
            _timers.advance(app::kQvLoginPhaseTimeout);
            return pending.isFinished();
        }));
        QCOMPARE(int(pending.result().result), int(QvLoginResult::networkError));
        // The detail names the limit that ran out, in seconds.
        QVERIFY(pending.result().detail->contains(u"15"));
    }

    // The data request: its envelopes, a masked answer, and a 503 on the second POST;
    // the password never reaches the log.
    void sendsData()
    {
        // Created before the first request so that it covers all three exchanges, as the check at
        // the end goes through every line.
        qvtest::CapturedLog log;
        auto c = std::make_shared<Confirmations>();
        QCOMPARE(int(qvtest::await(sendData(QStringLiteral("data-ok"), c, false)).result), int(QvLoginResult::ok));
        QList<base::Json> requests = _site.requests(QStringLiteral("data-ok"));
        QCOMPARE(requests.size(), 2);
        QCOMPARE(member(requests[0], "path"), QStringLiteral("/qv/request"));
        QCOMPARE(requests[0]["data"].dump(),
                 R"({"target":"site.test","v":1,"sid":"data-ok","kind":"login-password","challenge":2})");
        QCOMPARE(typeOf(requests[1]), QStringLiteral("qv-data"));
        // Here the code travels in the meta, because the envelope's text is taken up by the
        // fields.
        QCOMPARE(requests[1]["data"].dump(),
                 R"({"target":"site.test","v":1,"sid":"data-ok","kind":"login-password","code":"4711"})");
        // The fields keep the order in which they were given; sorted by name, "login" would come
        // first.
        QCOMPARE(requests[1]["text"].get<std::string>(),
                 R"({"site":"shop.example","login":"ann","password":"hunter2-secret"})");

        QCOMPARE(int(qvtest::await(sendData(QStringLiteral("data-masked"), c, true)).result), int(QvLoginResult::ok));
        requests = _site.requests(QStringLiteral("data-masked"));
        // The flag goes into both envelopes, so the site knows before the data arrives that the
        // values will be masked.
        QVERIFY(requests[0]["data"].value("masked", false));
        QVERIFY(requests[1]["data"].value("masked", false));
        // shop.example keeps two letters at each end and its dot, ann is hidden completely, and
        // hunter2-secret keeps "hu", the hyphen and "et".
        QCOMPARE(requests[1]["text"].get<std::string>(),
                 R"({"site":"sh**.*****le","login":"***","password":"hu*****-****et"})");

        const app::QvLoginResponse failed = qvtest::await(sendData(QStringLiteral("data-503"), c, false));
        // In a sign-in the same 503 on the second POST gives codeFallback; a data request has no
        // such way out and reports a server error.
        QCOMPARE(int(failed.result), int(QvLoginResult::serverError));
        QVERIFY(failed.detail->startsWith(u"POST 1: "));

        QVERIFY(!log.linesStartingWith(u"[qv_login] POST https://site.test/qv/request -> 200").isEmpty());
        QVERIFY(!log.linesStartingWith(u"[qv_login] POST https://site.test/qv/request -> HTTP 503").isEmpty());
        // "down" is the body of the scripted 503. Neither the password nor what the site answered
        // may appear in a log line; the address and status are enough.
        for (const QString& line : log.lines()) {
            QVERIFY2(!line.contains(kPassword) && !line.contains(u"down"), qPrintable(line));
        }
    }

    void masksTestValues_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("masked");
        // The number of characters shown depends on the length: two at each end for eight, one at
        // each end for five, none for three.
        QTest::newRow("eight") << "abcdefgh"
                               << "ab****gh";
        QTest::newRow("five") << "abcde"
                              << "a***e";
        QTest::newRow("three") << "abc"
                               << "***";
        // Blanks and slashes stay in place, so the shape of the value remains readable while its
        // digits are hidden.
        QTest::newRow("card") << "4111 1111 1111 1234"
                              << "41** **** **** **34";
        QTest::newRow("expiry") << "12/29"
                                << "1*/*9";
        // Eight characters but ten UTF-16 units, as the first and last take two each. Counting and
        // cutting must go by code point, or a surrogate pair would be torn apart.
        QTest::newRow("beyond the BMP") << QStringLiteral("\U0001D400bcdefg\U0001D401")
                                        << QStringLiteral("\U0001D400b****g\U0001D401");
        QTest::newRow("empty") << ""
                               << "";
    }

    void masksTestValues()
    {
        QFETCH(QString, text);
        QFETCH(QString, masked);
        QCOMPARE(app::maskTestValue(text), masked);
    }

    void parsesRefusals_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("parsed");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("reason");
        // The blanks around the error code are trimmed before it is compared.
        QTest::newRow("expired codes drop the message")
            << R"({"error":" sid-expired ","message":"x"})" << true << int(QvLoginResult::sidExpired) << QString();
        QTest::newRow("blank message") << R"({"error":"access-denied","message":"  "})" << true
                                       << int(QvLoginResult::accessDenied) << QString();
        // A message of the wrong type is ignored and does not spoil the refusal, while an unknown
        // error code still means rejected.
        QTest::newRow("message not a string")
            << R"({"error":"teapot","message":3})" << true << int(QvLoginResult::rejected) << QString();
        // Without a usable error code there is no refusal at all; the result column is then only a
        // filler that the test does not read.
        QTest::newRow("blank error") << R"({"error":"  "})" << false << int(QvLoginResult::rejected) << QString();
        QTest::newRow("not an object") << R"(["error"])" << false << int(QvLoginResult::rejected) << QString();
    }

    void parsesRefusals()
    {
        QFETCH(QString, body);
        QFETCH(bool, parsed);
        QFETCH(int, result);
        QFETCH(QString, reason);
        const std::optional<app::QvLoginRefusal> refusal = app::QvLoginRefusal::parse(body);
        QCOMPARE(refusal.has_value(), parsed);
        if (refusal) {
            QCOMPARE(int(refusal->result()), result);
            QCOMPARE(refusal->shownReason().value_or(QString()), reason);
        }
    }

    // The hand-back: a site steps aside, the companion's link is opened, and a
    // launcher that takes nothing leaves the result standing.
    void returnsToTarget()
    {
        int minimised = 0;
        QList<QUrl> opened;
        // Captured by reference, so the same hooks can later play a launcher that declines.
        bool handled = true;
        const app::QvReturnHooks hooks{[&]() { ++minimised; },
                                       [&](const QUrl& url) {
                                           opened << url;
                                           return handled;
                                       }};
        // A site is returned to by minimising our own window; no link is opened.
        QVERIFY(app::returnToTargetApp(_site.target(), hooks));
        QCOMPARE(minimised, 1);
        const app::QvLoginTarget companion = *app::builtInQvLoginTarget(QStringLiteral("parlune"));
        QVERIFY(app::returnToTargetApp(companion, hooks));
        // Exactly one link so far: the site's return before it added none.
        QCOMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("parlune://qv-login"))});
        handled = false;
        QVERIFY(!app::returnToTargetApp(companion, hooks));

        qvtest::CapturedLog log;
        // Without hooks the return cannot work; it must end in false and one log line, not in a
        // call to an empty function.
        QVERIFY(!app::returnToTargetApp(_site.target(), app::QvReturnHooks{}));
        QCOMPARE(log.linesStartingWith(u"[qv_login] return to site.test failed: ").size(), 1);
    }
};

QV_TEST_CLASS(QvLoginExchangeTest)
#include "qv_login_exchange_test.moc"
